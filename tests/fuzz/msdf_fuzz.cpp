// libFuzzer target over MSDF font descriptions: the bytes become the included file that describes a
// fixture atlas sprite, which the text library's MSDF loader reads into a font record; the record is
// then used (has_character, scale, bilinear filtering, a kerning pair) and deleted. A library error or
// a runtime error is an answer, not a fault. The target writes the fixture's own description and a
// hand-made one with every optional part into the corpus folder as seeds.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "datapack/Manifest.h"
#include "input/Function_Interaction.h"
#include "seed_folder.h"
#include "textlib/font_fixtures.h"
#include "textlib/zavadizi.h"

namespace {

namespace fs = std::filesystem;
using script::Value;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

fs::path g_folder;
Value* g_sprite = nullptr;

// A game of every linked compiled entry (the library's start-up runs) and the atlas sprite, whose
// description the inputs replace, packed into a folder of its own and started headless.
void StartGame(const char* seeds) {
  g_folder = fs::temp_directory_path() / ("msdf_fuzz_" + std::to_string(std::random_device{}()));
  fs::create_directories(g_folder);
  font_fixtures::WriteMsdfAtlas(g_folder, "spr_fuzz");
  if (seeds != nullptr) {
    fs::create_directories(seeds);
    fs::copy_file(g_folder / "spr_fuzz.json", fs::path(seeds) / "atlas.json", fs::copy_options::overwrite_existing);
    std::ofstream(fs::path(seeds) / "parts.json", std::ios::binary)
        << R"({ "atlas": { "size": 32, "distanceRange": 4 }, "metrics": { "lineHeight": 1.25 },
  "glyphs": [ { "unicode": 65, "advance": 0.6, "planeBounds": { "left": -0.05, "top": 0.8 },
                "atlasBounds": { "left": 10, "right": 30, "top": 50, "bottom": 20 } },
              { "unicode": 86, "advance": 0.5 }, { "unicode": 32, "advance": 0.25 } ],
  "kerning": [ { "unicode1": 65, "unicode2": 86, "advance": -0.05 } ] })";
  }
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  std::string names;
  for (int32_t i = 0; i < compiled.scriptCount; ++i)
    names += std::string(i > 0 ? ", \"" : "\"") + compiled.scripts[i].functionName + "\"";
  const std::string manifest = R"({ "header": { "version": 17, "name": "msdf_fuzz", "secondGeneration": 2 },
    "code": [)" + names + R"(],
    "sprites": [{ "name": "spr_fuzz", "width": 128, "height": 128, "frames": ["msdf_atlas.png"] }],
    "rooms": [{ "name": "rm" }] })";
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ParseManifest(manifest, &game, &error, g_folder.string())) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  std::vector<uint32_t> globalInit;
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    const char* name = compiled.scripts[i].functionName;
    if (std::strncmp(name, "qvl_Script_", 11) == 0)
      scripts.push_back(datapack::ScriptInfo{name, uint32_t(i), std::strncmp(name, "qvl_Script___zavadizi_class_", 28) == 0});
    if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) globalInit.push_back(uint32_t(i));
  }
  game.scripts = scripts;
  game.globalInit = globalInit;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const fs::path path = g_folder / "msdf_fuzz.win";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless", "-noaudio"};
  ParseCommandLine(5, argv);
  // The game stays loaded for the whole run: what it holds is no leak of an input.
  __lsan_disable();
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  __lsan_enable();
  if (!ok) std::abort();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  // The library's errors raise a message box first: none here.
  g_InteractionNeighbours.showMessageBox = [](const char*, const char*) {};
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  int32_t id = -1;
  if (!Function_Find("asset_get_index", &id)) std::abort();
  g_sprite = new Value(Value::Undefined());
  TdObjectBase* global = GC_GetGlobalObject();
  Value name("spr_fuzz");
  RValue* args[] = {name.Raw()};
  Code_CallBuiltin(global, global, g_sprite->Raw(), 1, id, args);
  std::atexit([] { fs::remove_all(g_folder); });
}

template <class F>
void Quietly(F&& f) {
  try {
    f();
  } catch (const TdQVLException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartGame(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(g_folder / "spr_fuzz.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  TdObjectBase* global = GC_GetGlobalObject();
  Quietly([&] { script::CallScript(qvl_Script___zavadizi_font_add_msdf_from_project, global, global, *g_sprite); });
  if (script::CallScript(qvl_Script_zavadizi_font_exists, global, global, "spr_fuzz").Bool()) {
    Quietly([&] { script::CallScript(qvl_Script_zavadizi_font_has_character, global, global, "spr_fuzz", "A"); });
    Quietly([&] { script::CallScript(qvl_Script_zavadizi_kerning_pair_get, global, global, "spr_fuzz", "A", "V"); });
    Quietly([&] { script::CallScript(qvl_Script_zavadizi_font_scale, global, global, "spr_fuzz", 2); });
    Quietly([&] { script::CallScript(qvl_Script_zavadizi_font_force_bilinear_filtering, global, global, "spr_fuzz", false); });
    Quietly([&] { script::CallScript(qvl_Script_zavadizi_font_get_glyph_ranges, global, global, "spr_fuzz"); });
  }
  Quietly([&] { script::CallScript(qvl_Script_zavadizi_font_delete, global, global, "spr_fuzz"); });
  // The records are script objects: the collector frees them, as the frame loop would.
  static int inputs = 0;
  if (++inputs % 64 == 0) GC_CollectNow();
  return 0;
}
