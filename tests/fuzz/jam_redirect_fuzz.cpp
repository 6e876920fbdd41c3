// Bytes on the jam client's loopback listener, cut into data events at points the input chooses and
// spread over two connections, through the listener's handler as the login object's Async
// Networking event calls it, while a flow waits for its redirect. The first byte picks how many cuts
// there are; each cut's position comes from the next bytes. Whatever arrives, the handler ends
// without a script error and the flow is waiting, exchanging or idle. The target writes redirect
// requests, whole and split, into its corpus folder as seeds.
#include "jam_fuzz.h"

namespace {

using jam_fuzz::Builtin;
using script::Value;

constexpr int32_t kEventNetworking = 68;
const std::string kNonce(64, 'N');

// A fresh flow waiting for its redirect: the state value above, the listener's request map, no
// listener socket (nothing is opened on the machine) and no service address (nothing is sent).
void WaitingFlow() {
  Builtin("variable_global_set", {"nolt_oauth2_state", nolt::StateAuthorizing()});
  Builtin("variable_global_set", {"nolt_oauth2_nonce", kNonce.c_str()});
  Builtin("variable_global_set", {"nolt_oauth2_expires", 1e12});
  Builtin("variable_global_set", {"nolt_oauth2_localhost_server", -1});
  const Value pending = Builtin("variable_global_get", {"nolt_oauth2_listener_requests"});
  if (Builtin("is_real", {pending}).Bool() && Builtin("ds_exists", {pending, 1}).Bool()) Builtin("ds_map_destroy", {pending});
  Builtin("variable_global_set", {"nolt_oauth2_listener_requests", Builtin("ds_map_create")});
}

void PostData(double socket, const uint8_t* bytes, size_t n) {
  const Value buffer = Builtin("buffer_create", {double(n > 0 ? n : 1), 1, 1});
  for (size_t i = 0; i < n; ++i) Builtin("buffer_write", {buffer, 1, double(bytes[i])});
  Builtin("buffer_seek", {buffer, 0, 0});
  const Value map = Builtin("ds_map_create");
  Builtin("ds_map_add", {map, "type", 3});
  Builtin("ds_map_add", {map, "id", socket});
  Builtin("ds_map_add", {map, "buffer", buffer});
  Builtin("ds_map_add", {map, "size", double(n)});
  Async_PostEventWithBuffer(map.ToInt32(), buffer.ToInt32(), kEventNetworking);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    std::filesystem::create_directories(folder);
    const std::string request = "GET /?code=abc%2Fd&state=" + kNonce + " HTTP/1.1\r\nHost: localhost:8888\r\n\r\n";
    jam_fuzz::WriteSeed(folder, "whole", std::string(1, '\0'), request);
    jam_fuzz::WriteSeed(folder, "split", std::string("\1\x10", 2), request);
    jam_fuzz::WriteSeed(folder, "favicon", std::string(1, '\0'), "GET /favicon.ico HTTP/1.1\r\n\r\n");
    jam_fuzz::WriteSeed(folder, "denied", std::string(1, '\0'),
                        "GET /?error=access_denied&state=" + kNonce + " HTTP/1.1\r\n\r\n");
  }
  jam_fuzz::StartGame();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  WaitingFlow();
  const size_t cuts = std::min<size_t>(data[0] % 8, size - 1);
  std::vector<size_t> points;
  for (size_t i = 0; i < cuts; ++i) points.push_back(data[1 + i]);
  const uint8_t* bytes = data + 1 + cuts;
  const size_t n = size - 1 - cuts;
  size_t at = 0;
  for (size_t k = 0; k <= cuts; ++k) {
    const size_t end = k < cuts ? std::min(n, at + points[k]) : n;
    // Odd pieces go to a second connection.
    PostData(k % 2 == 0 ? 500 : 501, bytes + at, end - at);
    Run_Frame();
    at = end;
  }
  const int64_t state = Builtin("variable_global_get", {"nolt_oauth2_state"}).ToInt64();
  if (state != 0 && state != 1 && state != 2) std::abort();
  return 0;
}
