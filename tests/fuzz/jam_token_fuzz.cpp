// Token answers through the jam client's HTTP handler, as the login object's Async HTTP event
// calls it: the first byte picks the state (and whether the answer's request was filed), the
// second the status (complete, downloading, failed), the next two the HTTP status, the rest is the
// body. Whatever arrives, the handler ends in one of the five states without a script error, the
// request's record is gone after a final answer, and a stored access token is always text. The
// target writes token answers into its corpus folder as seeds.
#include "jam_fuzz.h"

namespace {

using jam_fuzz::Builtin;
using script::Value;

constexpr double kRequestId = 1000000;

std::string Head(uint8_t state, uint8_t status, uint16_t http) {
  return {char(state), char(status), char(http >> 8), char(http & 255)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    std::filesystem::create_directories(folder);
    const std::string tokens =
        R"({"access_token": "a", "token_type": "Bearer", "expires_in": 3600, "refresh_token": "r"})";
    jam_fuzz::WriteSeed(folder, "exchange_200", Head(2, 0, 200), tokens);
    jam_fuzz::WriteSeed(folder, "refresh_200", Head(4, 0, 200), tokens);
    jam_fuzz::WriteSeed(folder, "exchange_400", Head(2, 0, 400), R"({"error": "invalid_grant"})");
    jam_fuzz::WriteSeed(folder, "html_502", Head(2, 0, 502), "<html><body>502</body></html>");
    jam_fuzz::WriteSeed(folder, "progress", Head(2, 1, 0), "");
    jam_fuzz::WriteSeed(folder, "failed", Head(4, 2, 0), "");
    jam_fuzz::WriteSeed(folder, "array", Head(3, 0, 200), "[1, 2]");
  }
  jam_fuzz::StartGame();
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
