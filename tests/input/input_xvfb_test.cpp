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

std::string FindOnPath(const char* program) {
  std::string path;
  if (!plat::Env_Get("PATH", &path)) path = "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool WaitEnd(plat::ProcessHandle* process, std::chrono::milliseconds limit, int* code) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (plat::Process_Ops().running(process, code)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(InputXvfb, AKeyAndAClickOnARealWindowBecomeEvents) {
  const std::string xvfb = FindOnPath("Xvfb");
  const std::string timeout = FindOnPath("timeout");
  if (xvfb.empty() || timeout.empty())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window input test is skipped";
  plat::Process_SetOps(nullptr);
  plat::ProcessHandle* server = nullptr;
  int display = -1;
  for (int n = 390; n < 490 && server == nullptr; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    int error = 0;
    plat::ProcessHandle* p = plat::Process_Ops().spawn(
        {timeout, "60", xvfb, ":" + std::to_string(n), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-terminate"},
        "", &error);
    ASSERT_NE(p, nullptr) << "cannot start Xvfb: error " << error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int code = 0;
    while (!fs::exists(socket) && plat::Process_Ops().running(p, &code) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(socket) && plat::Process_Ops().running(p, &code)) {
      server = p;
      display = n;
    } else {
      WaitEnd(p, std::chrono::seconds(2), &code);
      plat::Process_Ops().release(p);
    }
  }
  ASSERT_NE(server, nullptr) << "no free display number for Xvfb";

  std::string oldDisplay;
  const bool hadDisplay = plat::Env_Get("DISPLAY", &oldDisplay);
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QVL_INPUT_XVFB_CHILD", "1", 1);
  int error = 0;
  plat::ProcessHandle* child = plat::Process_Ops().spawn(
      {plat::Process_ExecutablePath(), "--gtest_filter=InputXvfbChild.*"}, "", &error);
  unsetenv("QVL_INPUT_XVFB_CHILD");
  if (hadDisplay) setenv("DISPLAY", oldDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  ASSERT_NE(child, nullptr);
  int code = -1;
  const bool ended = WaitEnd(child, std::chrono::seconds(120), &code);
  plat::Process_Ops().release(child);
  EXPECT_TRUE(ended);
  EXPECT_NE(code, kChildNoDisplay) << "the child found no display";
  EXPECT_NE(code, kChildNoInput) << "the key or the click never became events";
  EXPECT_EQ(code, kGameEndCode) << "the object's events end the game with its code";
  int serverCode = 0;
  // The server ends with its last client (-terminate); stop waiting after a while either way.
  WaitEnd(server, std::chrono::seconds(20), &serverCode);
  plat::Process_Ops().release(server);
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
