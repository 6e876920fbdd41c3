// Shared pieces of the jam client's fuzz targets: a small game whose login object forwards its
// Async HTTP event to both HTTP handlers and its Async Networking event to the listener's handler,
// as the game's login screen does, started headless once per process; builtin calls and seeds.
// Included by one fuzz target per executable (it defines the login object's events).
#pragma once
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "data/Http_Request.h"
#include "datapack/Manifest.h"
#include "jam/nolt.h"
#include "seed_folder.h"

namespace jam_fuzz {

using script::Value;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
inline QuietConsole g_quiet;


inline Value Builtin(const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) std::abort();
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// A game of one login object whose Async HTTP and Networking events call the client's handlers
// (below), started headless, and the client initialised without a service address.
inline void StartGame() {
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  std::string names;
  for (int32_t i = 0; i < compiled.scriptCount; ++i)
    names += std::string(i > 0 ? ", \"" : "\"") + compiled.scripts[i].functionName + "\"";
  const std::string manifest = R"({ "header": { "version": 17, "name": "jam_fuzz", "secondGeneration": 2 },
    "code": [)" + names + R"(],
    "objects": [{ "name": "obj_jam_fuzz", "events": [{ "type": "Other", "subtype": 62, "code": "qvl_Object_obj_jam_fuzz_Other_62" },
                                                { "type": "Other", "subtype": 68, "code": "qvl_Object_obj_jam_fuzz_Other_68" }] }],
    "rooms": [{ "name": "rm", "instances": [{ "object": "obj_jam_fuzz" }] }] })";
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ParseManifest(manifest, &game, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  std::vector<uint32_t> globalInit;
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    const char* name = compiled.scripts[i].functionName;
    if (std::strncmp(name, "qvl_Script_", 11) == 0) scripts.push_back(datapack::ScriptInfo{name, uint32_t(i), false});
    if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) globalInit.push_back(uint32_t(i));
  }
  game.scripts = scripts;
  game.globalInit = globalInit;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const auto path = std::filesystem::temp_directory_path() / ("jam_fuzz_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless", "-noaudio"};
  ParseCommandLine(5, argv);
  // The game stays loaded for the whole run: what it holds is no leak of an input.
  __lsan_disable();
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  __lsan_enable();
  std::filesystem::remove(path);
  if (!ok) std::abort();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  TdObjectBase* global = GC_GetGlobalObject();
  script::CallScript(qvl_Script_nolt_oauth2_init, global, global, "client id", "client secret");
  script::CallScript(qvl_Script_nolt_leaderboards_init, global, global, Value::Undefined());
}

// A seed: the given bytes, then the body.
inline void WriteSeed(const char* folder, const char* name, const std::string& head, const std::string& body) {
  std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << head + body;
}

}  // namespace jam_fuzz

QVL_EVENT(obj_jam_fuzz, Other, 62) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_http, self, other);
  script::CallScript(qvl_Script_nolt_leaderboards_http, self, other);
}

QVL_EVENT(obj_jam_fuzz, Other, 68) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_networking, self, other);
}
