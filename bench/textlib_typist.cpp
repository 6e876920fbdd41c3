// A frame of 20 dialogue lines (20 to 26 characters each) in a packed font (DejaVu Sans 14), each
// drawn through its cached text element with a typist of its own typing it in, element.draw(x, y,
// typist) (the typist's tick and its shader uniforms on every draw), against the same 20 elements
// drawn without typists (`ElementsWithoutTypistsByHand`), on the null device with the library's
// per-frame tick after each frame. The ratio is printed at the end (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datapack/ShaderCompiler.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::Builtin;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "textlib_typist" },
  "fonts": [{ "name": "fnt_bench", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 14 }],
  "rooms": [{ "name": "rm" }]
})";
constexpr int kTexts = 20;

script::Variable v_draw("draw"), v_in("in");

template <class... A>
Value Lib(CompiledFunction function, const A&... args) {
  TdObjectBase* global = GC_GetGlobalObject();
  return script::CallScript(function, global, global, Value(args)...);
}

void EndFrame() {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
}

struct Scene {
  std::vector<Value> texts, typists;
};

// The game with the library's two text shaders at shader indexes 2 and 5 (the standard shader again
// in the other places), started headless with the collector on.
bool StartWithShaders() {
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ParseManifest(kManifest, &game, &error)) return false;
  auto source = [](const char* file) {
    std::ifstream in(std::string(QVL_SOURCE_DIR) + "/scripts/textlib/shaders/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  game.shaders.emplace();
  for (int k = 0; k < 6; ++k) {
    datapack::ShaderInfo shader;
    shader.name = "shd_" + std::to_string(k);
    if (!datapack::CompileShader(source("zavadizi_text.vsh"),
                                 source(k == 5 ? "zavadizi_text_msdf.fsh" : "zavadizi_text.fsh"), &shader, &error))
      return false;
    game.shaders->push_back(std::move(shader));
  }
  compiled_game::AddCompiledEntries(game);
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const auto path = std::filesystem::temp_directory_path() /
                    ("textlib_typist_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file;
  file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  // The null window and its null device, as bench_text draws.
  plat::Window_SetOps(&plat::Window_NullOps());
  plat::Gpu_SetOps(&plat::Gpu_NullOps());
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  std::filesystem::remove(path);
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  return ok;
}

const Scene* Started() {
  static const Scene* scene = []() -> const Scene* {
    if (!StartWithShaders()) return nullptr;
    auto* s = new Scene;
    const char* const kLines[] = {"The gate is locked. ", "You found a rusty key ", "Speak to the keeper ",
                                  "Gold: ", "The wave is coming "};
    for (int i = 0; i < kTexts; ++i)
      s->texts.emplace_back((std::string(kLines[i % 5]) + std::to_string(1000 + 37 * i)).c_str());
    Lib(qvl_Script_zavadizi_font_set_default, "fnt_bench");
    Builtin("draw_set_font", {Builtin("asset_get_index", {"fnt_bench"})});
    // The elements and their models are made once, as in a game's first frame.
    TdObjectBase* global = GC_GetGlobalObject();
    for (const Value& text : s->texts)
      zavadizi::CallMemberWith(global, script::CallScript(qvl_Script_zavadizi, global, global, text), v_draw, Value(0),
                               Value(0));
    EndFrame();
    script::CallScript(qvl_Script___zavadizi_tick, global, global);
    // Typists typing in slowly enough to stay mid-page for the whole run, a fade of three glyphs.
    for (int i = 0; i < kTexts; ++i) {
      s->typists.push_back(script::CallScript(qvl_Script_zavadizi_typist, global, global));
      zavadizi::CallMemberWith(global, s->typists.back(), v_in, Value(0.0001), Value(3));
    }
    return s;
  }();
  return scene;
}

template <bool kTypists>
void DrawFrames(benchmark::State& state) {
  const Scene* scene = Started();
  if (scene == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const Value element = script::CallScript(qvl_Script_zavadizi, global, global, scene->texts[size_t(i)]);
      if constexpr (kTypists)
        zavadizi::CallMemberWith(global, element, v_draw, Value(10), Value(10 + i * 20), scene->typists[size_t(i)]);
      else
        zavadizi::CallMemberWith(global, element, v_draw, Value(10), Value(10 + i * 20));
    }
    EndFrame();
    script::CallScript(qvl_Script___zavadizi_tick, global, global);
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_TypistsDraw(benchmark::State& state) { DrawFrames<true>(state); }
BENCHMARK(BM_TypistsDraw)->Unit(benchmark::kMicrosecond);

// The anchor: the same elements drawn without typists.
void BM_ElementsWithoutTypistsByHand(benchmark::State& state) { DrawFrames<false>(state); }
BENCHMARK(BM_ElementsWithoutTypistsByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_TypistsDraw", "BM_ElementsWithoutTypistsByHand"))
    std::printf("element.draw with a typist / without: %.2fx (goal: at most 1.5x)\n", *ratio);
  benchmark::Shutdown();
  return 0;
}
