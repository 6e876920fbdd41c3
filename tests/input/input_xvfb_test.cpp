// The runner on a packed game under an Xvfb server of the test's own: a key and a click reach a
// compiled object's Key Press and global Left Pressed events through the real SDL window, the
// window procedure and the per-frame merge, and the object ends the game with its own code.
// Skips itself when Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "core/Code_Info.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"

// SDL's X11 driver keeps a D-Bus connection buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
namespace input_xvfb_test {

namespace fs = std::filesystem;
using plat::WindowMessage;
using plat::WindowMessageKind;

// Exit codes of the child besides the game's own.
constexpr int kChildNoDisplay = 3;
constexpr int kChildNoInput = 4;
constexpr int kGameEndCode = 42;

QVL_FUNCTION(game_end);
bool g_keySeen = false;

QVL_EVENT(obj_xv_input, KeyPress, 65) {
  QVL_FRAME;
  g_keySeen = true;
}
QVL_EVENT(obj_xv_input, Mouse, 53) {
  QVL_FRAME;
  if (g_keySeen) script::Call(self, other, fn_game_end, double(kGameEndCode));
}

TEST(InputXvfb, AKeyAndAClickOnARealWindowBecomeEvents) {
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(390, "640x480x24", "QVL_INPUT_XVFB_CHILD",
                                                                  {"--gtest_filter=InputXvfbChild.*"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window input test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_NE(run.code, kChildNoInput) << "the key or the click never became events";
  EXPECT_EQ(run.code, kGameEndCode) << "the object's events end the game with its code";
  // The server ends with its last client (-terminate); it is not waited for beyond 20 s.
}

// The child's window layer: the real one, whose pump also plays the user once frames run: the
// A key, then (a frame later) a left click.
plat::WindowOps g_userOps;
int g_step = 0;

void UserPump() {
  plat::Window_RealOps().pumpMessages();
  const int32_t frames = Run_GetDrawnFrames();
  if (g_MainWindow == nullptr || frames < 3) return;
  WindowMessage m;
  switch (g_step) {
    case 0:
      m.kind = WindowMessageKind::kKeyDown;
      m.key = 'A';
      plat::Window_RealOps().postMessage(g_MainWindow, m);
      g_step = 1;
      break;
    case 1:
      m.kind = WindowMessageKind::kMouseDown;
      m.button = 1;
      m.x = 10;
      m.y = 10;
      plat::Window_RealOps().postMessage(g_MainWindow, m);
      m.kind = WindowMessageKind::kMouseUp;
      plat::Window_RealOps().postMessage(g_MainWindow, m);
      g_step = 2;
      break;
    default:
      if (frames > 300) std::_Exit(kChildNoInput);
      break;
  }
}

TEST(InputXvfbChild, KeyAndClick) {
  std::string flag;
  if (!plat::Env_Get("QVL_INPUT_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the Xvfb input test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  g_userOps = plat::Window_RealOps();
  g_userOps.pumpMessages = UserPump;
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "input_xvfb";
  game.header.windowWidth = 320;
  game.header.windowHeight = 240;
  game.header.roomOrder = {0};
  // The code entries are the compiled ones up to the two events, in code-index order.
  const CompiledScriptInfo& tables = CompiledCode_Tables();
  const int32_t key = CompiledCode_FindCodeIndex("qvl_Object_obj_xv_input_KeyPress_65");
  const int32_t click = CompiledCode_FindCodeIndex("qvl_Object_obj_xv_input_Mouse_53");
  if (key < 0 || click < 0) std::_Exit(5);
  datapack::CodeInfo code;
  for (int32_t i = 0; i <= std::max(key, click); ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = tables.scripts[i].functionName;
    code.entries.push_back(entry);
  }
  game.code = code;
  datapack::ObjectInfo object;
  object.name = "obj_xv_input";
  object.events = {datapack::ObjectEventInfo{kEventKeyPress, 65, uint32_t(key), true},
                   datapack::ObjectEventInfo{kEventMouse, 53, uint32_t(click), true}};
  game.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_input";
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const fs::path file = fs::temp_directory_path() / ("input_xvfb_" + std::to_string(getpid()) + ".win");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::string path = file.string();
  std::vector<std::string> args = {"runner", "-game", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Runner_SetWindowLayer(&g_userOps);
  const int exitCode = Runner_Main(int(argv.size()), argv.data());
  fs::remove(file);
  std::_Exit(exitCode);
}

}  // namespace input_xvfb_test
}  // namespace
