// Token answers through the jam client's HTTP handler, as the login object's Async HTTP event
// calls it: the first byte picks the state (and whether the answer's request was filed), the
// second the status (complete, downloading, failed), the next two the HTTP status, the rest is the
// body. Whatever arrives, the handler ends in one of the five states without a script error, the
// request's record is gone after a final answer, and a stored access token is always text. The
// target writes token answers into its corpus folder as seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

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

namespace {

using script::Value;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

constexpr double kRequestId = 1000000;

Value Builtin(const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) std::abort();
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// A game of one login object whose Async HTTP event calls the handler, started headless.
void StartGame() {
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  std::string names;
  for (int32_t i = 0; i < compiled.scriptCount; ++i)
    names += std::string(i > 0 ? ", \"" : "\"") + compiled.scripts[i].functionName + "\"";
  const std::string manifest = R"({ "header": { "version": 17, "name": "jam_fuzz", "secondGeneration": 2 },
    "code": [)" + names + R"(],
    "objects": [{ "name": "obj_jam_fuzz", "events": [{ "type": "Other", "subtype": 62, "code": "qvl_Object_obj_jam_fuzz_Other_62" }] }],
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
}

void WriteSeed(const char* folder, const char* name, uint8_t state, uint8_t status, uint16_t http, const std::string& body) {
  std::string bytes = {char(state), char(status), char(http >> 8), char(http & 255)};
  std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << bytes + body;
}

}  // namespace

QVL_EVENT(obj_jam_fuzz, Other, 62) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_http, self, other);
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    std::filesystem::create_directories(folder);
    const std::string tokens =
        R"({"access_token": "a", "token_type": "Bearer", "expires_in": 3600, "refresh_token": "r"})";
    WriteSeed(folder, "exchange_200", 2, 0, 200, tokens);
    WriteSeed(folder, "refresh_200", 4, 0, 200, tokens);
    WriteSeed(folder, "exchange_400", 2, 0, 400, R"({"error": "invalid_grant"})");
    WriteSeed(folder, "html_502", 2, 0, 502, "<html><body>502</body></html>");
    WriteSeed(folder, "progress", 2, 1, 0, "");
    WriteSeed(folder, "failed", 4, 2, 0, "");
    WriteSeed(folder, "array", 3, 0, 200, "[1, 2]");
  }
  StartGame();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TdObjectBase* global = GC_GetGlobalObject();
  const bool filed = (data[0] & 0x80) == 0;
  Builtin("variable_global_set", {"nolt_oauth2_state", Value::Int64((data[0] & 0x7F) % 5)});
  Builtin("variable_global_set", {"nolt_oauth2_expires", 1e12});
  if (filed) script::CallScript(qvl_Script_nolt_add_oauth2_request, global, global, kRequestId, Builtin("ds_map_create"));
  const double statuses[] = {0, 1, -1};
  const double status = statuses[data[1] % 3];
  const double http = double((data[2] << 8 | data[3]) % 600);
  const std::string body(reinterpret_cast<const char*>(data + 4), size - 4);

  const Value map = Builtin("ds_map_create");
  Builtin("ds_map_add", {map, "id", kRequestId});
  Builtin("ds_map_add", {map, "status", status});
  Builtin("ds_map_add", {map, "http_status", http});
  Builtin("ds_map_add", {map, "result", body.c_str()});
  Async_PostEvent(map.ToInt32(), kEventHttp);
  Run_Frame();

  const int64_t state = Builtin("variable_global_get", {"nolt_oauth2_state"}).ToInt64();
  if (state < 0 || state > 4) std::abort();
  const Value record = script::CallScript(qvl_Script_nolt_get_oauth2_request, global, global, kRequestId);
  if (filed && status != 1 && !nolt::IsUndefined(record)) std::abort();
  const Value token = Builtin("variable_global_get", {"nolt_oauth2_access_token"});
  if (!nolt::IsUndefined(token) && !Builtin("is_string", {token}).Bool()) std::abort();
  // The next input starts with an empty registry.
  if (!nolt::IsUndefined(record)) {
    Builtin("ds_map_destroy", {record});
    Builtin("ds_map_delete", {Builtin("variable_global_get", {"nolt_oauth2_requests"}), kRequestId});
  }
  return 0;
}
