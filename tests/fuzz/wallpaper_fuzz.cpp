// Fuzz target: arbitrary bytes as the stream a live-wallpaper host sends, through
// NetworkManager::Process over a make-believe connection: the first byte picks the read size,
// the rest is the stream (length prefixes and JSON messages, split and joined as the reads fall).
// Before the stream, a schema gives the link a configuration, so that updates and resets reach
// the merge. Each input gets a fresh connection; the clock moves a second a frame, so pings
// and reconnects run too. Runtime errors are suppressed: they return instead of raising.
#include <cstddef>
#include <cstdint>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "library/Json_DsMap.h"
#include "net/Wallpaper_Network.h"
#include "platform/clock.h"
#include "stream_socket.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

int64_t g_nowUs = 0;
const plat::ClockOps kClock = {[] { return int64_t(1000000); }, [] { return g_nowUs; },
                               [] { return g_nowUs / 1000; }, [](int64_t) {}};

constexpr int kMaxFrames = 100000;

const char kSchema[] =
    R"([{"type": "section", "name": "colors", "children": [{"name": "r", "value": 1}, {"name": "g", "value": "x"}]},)"
    R"( {"name": "speed", "value": 2}, {"type": "section", "name": "deep", "children": [{"type": "section",)"
    R"( "name": "inner", "children": [{"name": "n", "value": 3}]}]}])";

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  g_bErrorsSuppressed = true;
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);
  GC_SetThreadedFreeRequested(false);
  plat::Clock_SetOps(&kClock);
  Timing_Init();
  InitWallpaperFunctions();
  g_wallpaper_mode = true;
  RValue schema, result;
  Json_ParseToValue(&schema, kSchema);
  RValue_InitUndefined(&result);
  int32_t id = -1;
  Function_Find("wallpaper_set_config", &id);
  RValue* args[] = {&schema};
  Code_CallBuiltin(nullptr, nullptr, &result, 1, id, args);
  RValue_Free(&schema);
  RValue_Free(&result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  fuzz_stream::Begin(data, size);
  NetworkManager* manager = NetworkManager::Instance();
  manager->Disconnect();
  manager->m_lastPing = g_nowUs;
  manager->Connect();
  for (int frame = 0; frame < kMaxFrames && !fuzz_stream::Exhausted(); ++frame) {
    g_nowUs += 1000000;
    NetworkManager::Process();
    if (manager->m_socket == nullptr) manager->Connect();  // a dropped link: the rest goes to the next one
  }
  manager->Disconnect();
  plat::Socket_SetOps(nullptr);
  return 0;
}
