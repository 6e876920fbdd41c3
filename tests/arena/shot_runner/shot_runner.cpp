// The runner's entry for the arena's window test, with the same compiled entries as the runner, so
// that it runs the data file ./run.sh packs. Two additions, through the window layer and the clock
// the runner takes from outside: the clock moves a sixtieth of a second per frame as the frame loop
// waits for it (a run takes the same steps on any machine, faster than real time), and once every
// frame of the "-playback" file has been played the message pump saves the window with screen_save
// as QVL_SHOT_NAME (in the game's save area) and closes it as its close button does. QVL_SHOT_LOG
// gets the frame of the first game-over screen and the frame of the shot; QVL_SHOT_PROGRESS, when
// set, this process's id and the frames drawn so far, rewritten every 30 frames, so that a test
// can wait for as long as the run goes on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "arena/arena.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "input/IO_InputRecord.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/window.h"
#include "script/Script.h"
#include "testing/test_clock.h"

namespace {

int32_t g_playbackFrames = -1;  // the playback file's frames
int32_t g_gameOverFrame = -1;
bool g_shot = false;
std::string g_shotName, g_logPath, g_progressPath;
int32_t g_progressFrame = -1;
constexpr int32_t kProgressFrames = 30;

// A builtin called with the global object, as compiled code calls it.
script::Value CallBuiltin(const char* name, const script::Value& argument) {
  script::Value result = script::Value::Undefined();
  int32_t id = -1;
  if (!Function_Find(name, &id)) return result;
  RValue* args[] = {const_cast<RValue*>(argument.Raw())};
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), 1, id, args);
  return result;
}

void Pump() {
  const int32_t frame = Run_GetDrawnFrames();
  if (!g_progressPath.empty() && frame != g_progressFrame && frame % kProgressFrames == 0) {
    g_progressFrame = frame;
    std::ofstream(g_progressPath) << plat::Process_Id() << " " << frame << "\n";
  }
  if (g_MainWindow != nullptr && !g_shot && GC_GetGlobalObject() != nullptr) {
    if (g_gameOverFrame < 0 && CallBuiltin("instance_number", arena::kObjGameOver).Real() > 0) g_gameOverFrame = frame;
    if (frame >= g_playbackFrames) {
      g_shot = true;
      CallBuiltin("screen_save", g_shotName.c_str());
      std::ofstream(g_logPath) << "gameover " << g_gameOverFrame << "\nshot " << frame << "\n";
      plat::WindowMessage close;
      close.kind = plat::WindowMessageKind::kClose;
      plat::Window_RealOps().postMessage(g_MainWindow, close);
    }
  }
  plat::Window_RealOps().pumpMessages();
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k + 1 < argc; ++k)
    if (std::strcmp(argv[k], "-playback") == 0) {
      std::error_code error;
      g_playbackFrames = int32_t(std::filesystem::file_size(argv[k + 1], error) / kInputRecordFrameSize);
    }
  const char* name = std::getenv("QVL_SHOT_NAME");
  const char* log = std::getenv("QVL_SHOT_LOG");
  const char* progress = std::getenv("QVL_SHOT_PROGRESS");
  g_progressPath = progress != nullptr ? progress : "";
  g_shotName = name != nullptr ? name : "shot.png";
  g_logPath = log != nullptr ? log : "shot.log";
  // A frame's time passes with each of the frame loop's waits.
  testing_clock::TestClock::Install({.waitsCoverThePacersMargin = true});
  static plat::WindowOps layer = plat::Window_RealOps();
  layer.pumpMessages = Pump;
  Runner_SetWindowLayer(&layer);
  return Runner_Main(argc, argv);
}
