// Leaderboard answers through the jam client's leaderboard HTTP handler, as the login object's Async
// HTTP event calls it: the first byte picks the status (complete, downloading, failed) and whether
// the request was filed with a callback, the next two the HTTP status, the rest is the body.
// Whatever arrives, the handler ends without a script error, and a final answer's record is gone.
// The target writes answers of the service into its corpus folder as seeds.
#include "jam_fuzz.h"

namespace {

using jam_fuzz::Builtin;
using script::Value;

constexpr double kRequestId = 2000000;
int g_callbacks = 0;

std::string Head(uint8_t selector, uint16_t http) { return {char(selector), char(http >> 8), char(http & 255)}; }

}  // namespace

// The per-request callback: counts its calls.
QVL_SCRIPT(jam_fuzz_callback) {
  QVL_FRAME;
  ++g_callbacks;
  return result;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    std::filesystem::create_directories(folder);
    std::string rows;
    for (int i = 0; i < 30; ++i)
      rows += std::string(i > 0 ? ", " : "") + R"({"player": "p)" + std::to_string(i) + R"(", "value": )" +
              std::to_string(100 - i) + "}";
    jam_fuzz::WriteSeed(folder, "scores_200", Head(1, 200), R"({"data": {"scores": [)" + rows + "]}}");
    jam_fuzz::WriteSeed(folder, "stored_200", Head(1, 200), R"({"data": {"stored": true}})");
    jam_fuzz::WriteSeed(folder, "refused_401", Head(1, 401), R"({"error": "unauthorized"})");
    jam_fuzz::WriteSeed(folder, "proxy_html", Head(1, 200), "<html><body>proxy</body></html>");
    jam_fuzz::WriteSeed(folder, "progress", Head(4, 0), "");
  }
  jam_fuzz::StartGame();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TdObjectBase* global = GC_GetGlobalObject();
  const bool filed = (data[0] & 1) != 0;
  if (filed) {
    const Value record = Builtin("ds_map_create");
    if ((data[0] & 2) == 0) Builtin("ds_map_add", {record, "callback", Builtin("asset_get_index", {"qvl_Script_jam_fuzz_callback"})});
    script::CallScript(qvl_Script_nolt_add_leaderboards_request, global, global, kRequestId, record);
  }
  const double statuses[] = {0, 1, -1};
  const double status = statuses[(data[0] >> 2) % 3];
  const double http = double((data[1] << 8 | data[2]) % 600);
  const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);

  const Value map = Builtin("ds_map_create");
  Builtin("ds_map_add", {map, "id", kRequestId});
  Builtin("ds_map_add", {map, "status", status});
  Builtin("ds_map_add", {map, "http_status", http});
  Builtin("ds_map_add", {map, "result", body.c_str()});
  const int before = g_callbacks;
  Async_PostEvent(map.ToInt32(), kEventHttp);
  Run_Frame();

  const Value record = script::CallScript(qvl_Script_nolt_get_leaderboards_request, global, global, kRequestId);
  if (filed && status != 1 && !nolt::IsUndefined(record)) std::abort();
  // A callback only for a filed request's 2xx answer.
  if (g_callbacks != before && (!filed || status != 0 || http < 200 || http >= 300)) std::abort();
  if (!nolt::IsUndefined(record)) {
    Builtin("ds_map_destroy", {record});
    Builtin("ds_map_delete", {Builtin("variable_global_get", {"nolt_leaderboards_requests"}), kRequestId});
  }
  return 0;
}
