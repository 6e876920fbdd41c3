// What the runner's own start-up connects for the window and the application surface, seen on
// packed games run through the runner's entry: application_surface names the surface the room is
// drawn into (its size, surface_resize on it, drawing it in the game's own Post-Draw); the window
// builtins' size limits, border and cursor and the runner's icon reach the window (read back with
// xprop on an Xvfb server of the test's own); a size asked right after a position keeps that
// position until the display set-up centres the resized window; resuming from the debugger brings
// the window to the front; window_set_colour and the options give the colour the room is cleared
// to; and with no game named the open-file dialog asks for one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "data/GameData_Header.h"
#include "gfx/Graphics_Texture.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"
#include "net/Network_Socket.h"
#include "vm/debug_request.h"
#include "core/Variable_BuiltIn.h"

namespace {
namespace runner_window_hooks_test {

namespace fs = std::filesystem;
using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;
using testing_runner::ScreenLetter;

using testing_runner::ExpectSeen;
using testing_runner::Note;
using testing_runner::ReadSeen;
using Row = testing_runner::SeenRow;
constexpr const char* kOutVariable = testing_runner::kSeenVariable;

std::string Str(double d) { return testing_runner::NoteNumber(d); }

// Files of the test beside the test executable (a death test's child, or a child on an Xvfb
// server, finds them under the same names).
fs::path Beside(const std::string& name) { return fs::path(plat::Process_ExecutablePath()).parent_path() / name; }

// Writes the game image to a file of its own; its path.
std::string WriteGame(const char* name, const std::vector<uint8_t>& image) {
  const fs::path file = Beside(std::string(name) + ".win");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return file.string();
}

// A child run's output file, beside the test executable.
std::string OutFile(const char* name) { return Beside(std::string("window_hooks_") + name + ".txt").string(); }

constexpr double kRed = 0x0000FF;  // 0xBBGGRR
int32_t g_frame = 0;

}  // namespace runner_window_hooks_test
}  // namespace

// ---- the application surface: a 64 x 32 game drawn red ----

namespace {
namespace runner_window_hooks_test {

double AppSurface(TdObjectBase* self) {
  return script::Builtin(self, NameIdRecord{"application_surface", BuiltinVar_Find("application_surface")})
      .Get()
      .Real();
}

}  // namespace runner_window_hooks_test
}  // namespace

// Frame 1 runs before any drawing; frame 2 after the first; then the surface is halved and its
// automatic drawing switched off, so that only the game's own Post-Draw shows it.
QVL_EVENT(obj_hooks_appsurface, Step, 0) {
  using namespace runner_window_hooks_test;
  ++g_frame;
  const double surface = AppSurface(self);
  if (g_frame == 1) Note("marker", Str(surface));
  if (g_frame == 2) {
    Note("exists", Str(CallBuiltin(self, "surface_exists", {surface}).Real()));
    Note("size", Str(CallBuiltin(self, "surface_get_width", {surface}).Real()) + "x" +
                     Str(CallBuiltin(self, "surface_get_height", {surface}).Real()));
    Note("resize", Str(CallBuiltin(self, "surface_resize", {surface, 32, 16}).Real()));
    CallBuiltin(self, "application_surface_draw_enable", {false});
  }
  if (g_frame == 3)
    Note("resized", Str(CallBuiltin(self, "surface_get_width", {surface}).Real()) + "x" +
                        Str(CallBuiltin(self, "surface_get_height", {surface}).Real()));
}

QVL_EVENT(obj_hooks_appsurface, Draw, 0) {
  using namespace runner_window_hooks_test;
  CallBuiltin(self, "draw_set_colour", {kRed});
  CallBuiltin(self, "draw_rectangle", {0, 0, 64, 32, false});
}

QVL_EVENT(obj_hooks_appsurface, Draw, 77) {
  using namespace runner_window_hooks_test;
  if (g_frame >= 3) CallBuiltin(self, "draw_surface", {AppSurface(self), 0, 0});
}

// The back buffer after the Post-Draw: the halved surface at the top left, nothing beside it.
QVL_EVENT(obj_hooks_appsurface, Draw, 75) {
  using namespace runner_window_hooks_test;
  if (g_frame < 4) return;
  Note("post-draw", std::string{ScreenLetter(4, 4), ScreenLetter(40, 24)});
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace runner_window_hooks_test {

void AppSurfaceShape(datapack::GameDescription& game) {
  game.header.windowWidth = 64;
  game.header.windowHeight = 32;
  datapack::RoomInfo& room = *(*game.rooms)[0];
  room.width = 64;
  room.height = 32;
  room.colour = 0;
}

// The runner on the game in an offscreen window, which must end with code 0; what the run saw,
// from the output file named after `name`. The game's file and the output go.
std::map<std::string, std::string> RunOffscreenSeen(const std::string& game, const char* name) {
  std::map<std::string, std::string> seen = testing_runner::RunOffscreenSeen({"-game", game}, OutFile(name));
  fs::remove(game);
  return seen;
}

// The runner on a packed game in a window of the offscreen driver (the device draws on llvmpipe).
TEST(RunnerWindowHooksDeathTest, ApplicationSurfaceIsTheSurfaceTheRoomIsDrawnInto) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = WriteGame(
      "window_hooks_appsurface",
      OneObjectGame("window_hooks_appsurface",
                    HandlerObject("obj_hooks_appsurface",
                                  {{kEventStep, 0}, {kEventDraw, 0}, {kEventDraw, kDrawPost}, {kEventDraw, kDrawGuiEnd}}),
                    AppSurfaceShape));
  const std::map<std::string, std::string> seen = RunOffscreenSeen(game, "appsurface");
  const Row rows[] = {
      {"before the first frame is drawn there is none: the marker 0xFEEEDEAD", "marker", "-17899859"},
      {"after it, surface_exists on it", "exists", "1"},
      {"its size is the game's window size", "size", "64x32"},
      {"surface_resize on it is accepted", "resize", "1"},
      {"and applied by the next frame's drawing", "resized", "32x16"},
      {"with its automatic drawing off, the game's Post-Draw draws it", "post-draw", "rk"},
  };
  ExpectSeen(seen, rows);
}

// ---- the window colour: a game whose options give blue ----

}  // namespace runner_window_hooks_test
}  // namespace

// The room is drawn straight into the window, over the colour it was cleared to.
QVL_EVENT(obj_hooks_colour, Create, 0) { CallBuiltin(self, "application_surface_enable", {false}); }

// Frame 1 shows the options' colour and then asks for red; frame 2 shows red.
QVL_EVENT(obj_hooks_colour, Draw, 75) {
  using namespace runner_window_hooks_test;
  ++g_frame;
  if (g_frame == 1) {
    Note("options colour", std::string{ScreenLetter(2, 2)});
    Note("get colour", Str(CallBuiltin(self, "window_get_colour", {}).Real()));
    CallBuiltin(self, "window_set_colour", {kRed});
    return;
  }
  Note("set colour", std::string{ScreenLetter(2, 2)});
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace runner_window_hooks_test {

constexpr uint32_t kBlue = 0xFF0000;  // 0xBBGGRR

void BlueOptions(datapack::GameDescription& game) {
  AppSurfaceShape(game);
  (*game.rooms)[0]->showColour = false;  // no background of the room's own over the window's
  datapack::OptionsInfo options;
  options.windowColour = kBlue;
  game.options = options;
}

TEST(RunnerWindowHooksDeathTest, TheRoomIsClearedToTheWindowColour) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = WriteGame(
      "window_hooks_colour",
      OneObjectGame("window_hooks_colour", HandlerObject("obj_hooks_colour", {{kEventCreate, 0}, {kEventDraw, kDrawGuiEnd}}),
                    BlueOptions));
  const std::map<std::string, std::string> seen = RunOffscreenSeen(game, "colour");
  const std::string blue = std::to_string(kBlue);
  const Row rows[] = {
      {"the options' window colour clears the room", "options colour", "b"},
      {"window_get_colour answers it", "get colour", blue.c_str()},
      {"window_set_colour changes the colour the room is cleared to", "set colour", "r"},
  };
  ExpectSeen(seen, rows);
}

// ---- the window under Xvfb: a 320 x 240 sizeable game ----

// The real window layer, whose cursor requests are also noted.
plat::WindowOps g_recordingOps;
std::vector<int32_t> g_cursors;

// The window's properties as xprop lists them ("" when xprop could not run).
std::string XProp(const char* caption, const char* properties) {
  const std::string command = std::string("xprop -name '") + caption + "' " + properties + " 2>&1";
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr const char kWindowCaption[] = "window_hooks_window";
// The screen of the test's server, and the size and place the game asks for.
constexpr int32_t kScreenW = 640, kScreenH = 480, kAskedX = 40, kAskedY = 30, kAskedW = 400, kAskedH = 300;

}  // namespace runner_window_hooks_test
}  // namespace

// Frame 2 asks for the limits, no border, the cross cursor, then a place and a size; frame 5 reads
// the window's properties and its place (the display set-up has not run yet); frame 20 its place
// after the display set-up.
QVL_EVENT(obj_hooks_window, Step, 0) {
  using namespace runner_window_hooks_test;
  ++g_frame;
  if (g_frame == 2) {
    // One at a time, as games set them: each must reach the window on its own.
    CallBuiltin(self, "window_set_min_width", {300});
    CallBuiltin(self, "window_set_min_height", {200});
    CallBuiltin(self, "window_set_max_width", {600});
    CallBuiltin(self, "window_set_max_height", {400});
    CallBuiltin(self, "window_set_showborder", {false});
    CallBuiltin(self, "window_set_cursor", {-3});  // cr_cross
    CallBuiltin(self, "window_set_position", {kAskedX, kAskedY});
    CallBuiltin(self, "window_set_size", {kAskedW, kAskedH});
  }
  if (g_frame == 5) {
    const std::string hints = XProp(kWindowCaption, "WM_NORMAL_HINTS");
    Note("limits", std::string(Has(hints, "program specified minimum size: 300 by 200") ? "min" : "-") +
                       (Has(hints, "program specified maximum size: 600 by 400") ? "max" : "-"));
    const std::string motif = XProp(kWindowCaption, "_MOTIF_WM_HINTS");
    Note("border", Has(motif, "= 0x2, 0x0, 0x0, 0x0, 0x0") ? "none" : motif);
    Note("icon", Has(XProp(kWindowCaption, "_NET_WM_ICON"), "Icon (32 x 32)") ? "32x32" : "-");
    Note("cursor", !g_cursors.empty() && g_cursors.back() == plat::kCursorCross ? "cross" : "-");
    Note("place before", Str(CallBuiltin(self, "window_get_x", {}).Real()) + "," +
                             Str(CallBuiltin(self, "window_get_y", {}).Real()));
    Note("get border", Str(CallBuiltin(self, "window_get_showborder", {}).Real()));
  }
  if (g_frame == 20) {
    Note("place after", Str(CallBuiltin(self, "window_get_x", {}).Real()) + "," +
                            Str(CallBuiltin(self, "window_get_y", {}).Real()) + " " +
                            Str(CallBuiltin(self, "window_get_width", {}).Real()) + "x" +
                            Str(CallBuiltin(self, "window_get_height", {}).Real()));
    CallBuiltin(self, "game_end", {});
  }
}

namespace {
namespace runner_window_hooks_test {

constexpr const char kWindowMarker[] = "QVL_WINDOW_HOOKS_XVFB_CHILD";
constexpr int kChildNoDisplay = 3;

TEST(RunnerWindowHooksXvfb, TheWindowBuiltinsAndTheIconReachTheWindow) {
  if (xvfb_test::FindOnPath("xprop").empty())
    GTEST_SKIP() << "xprop is not installed (Debian package x11-utils): the window-properties test is skipped";
  const std::string out = OutFile("window");
  setenv(kOutVariable, out.c_str(), 1);
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
      590, "640x480x24", kWindowMarker, {"--gtest_filter=RunnerWindowHooksXvfbChild.Window"});
  unsetenv(kOutVariable);
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the window-properties test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_EQ(run.code, 0);
  const std::map<std::string, std::string> seen = ReadSeen(out);
  fs::remove(out);
  const std::string centred =
      std::to_string((kScreenW - kAskedW) / 2) + "," + std::to_string((kScreenH - kAskedH) / 2) + " " +
      std::to_string(kAskedW) + "x" + std::to_string(kAskedH);
  const Row rows[] = {
      {"window_set_min_width/height and max_width/height give the window its size hints", "limits", "minmax"},
      {"window_set_showborder(false) takes the window's decorations away", "border", "none"},
      {"window_get_showborder answers the border asked for", "get border", "0"},
      {"the runner's icon is the window's", "icon", "32x32"},
      {"window_set_cursor(cr_cross) sets the cross over the window", "cursor", "cross"},
      {"window_set_size right after window_set_position keeps the place until the display set-up", "place before",
       "40,30"},
      {"the display set-up then centres the resized window on the monitor", "place after", centred.c_str()},
  };
  ExpectSeen(seen, rows);
}

void SizeableWindow(datapack::GameDescription& game) {
  game.header.windowWidth = 320;
  game.header.windowHeight = 240;
  game.header.windowFlags |= kWindowFlagSizeable;
  game.header.displayName = kWindowCaption;
}

TEST(RunnerWindowHooksXvfbChild, Window) {
  std::string flag;
  if (!plat::Env_Get(kWindowMarker, &flag)) GTEST_SKIP() << "runs only inside the window-properties test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  g_recordingOps = plat::Window_RealOps();
  g_recordingOps.setCursor = [](plat::PlatWindow* window, int32_t cursor) {
    g_cursors.push_back(cursor);
    plat::Window_RealOps().setCursor(window, cursor);
  };
  Runner_SetWindowLayer(&g_recordingOps);
  // A desktop's window manager reads the decorations from this property, which it has defined;
  // on the bare server the test defines it as the window manager would.
  if (std::system("xprop -root -f _MOTIF_WM_HINTS 32c -set _MOTIF_WM_HINTS 0") != 0) std::_Exit(kChildNoDisplay);
  const std::string game = WriteGame(
      "window_hooks_window",
      OneObjectGame("window_hooks_window", HandlerObject("obj_hooks_window", {{kEventStep, 0}}), SizeableWindow));
  const int code = testing_runner::RunRunner({"-game", game});
  fs::remove(game);
  std::_Exit(code);
}

}  // namespace runner_window_hooks_test
}  // namespace

// ---- resuming from the debugger ----

// The game ends once its window was brought to the front, or after ten seconds.
QVL_EVENT(obj_hooks_debug, Step, 0) {
  using namespace runner_window_hooks_test;
  ++g_frame;
  if (plat::Window_NullRecord().broughtToFront > 0 || g_frame > 600) {
    Note("front", std::to_string(plat::Window_NullRecord().broughtToFront));
    CallBuiltin(self, "game_end", {});
  }
}

namespace {
namespace runner_window_hooks_test {

using debug_request::Request;
using testing_net::Peer;
using testing_net::Words;

// The debugger: connects, sends an empty breakpoint list so the game plays, pauses it, then runs it.
void PauseAndResume(uint16_t port) {
  Peer peer;
  if (!debug_request::Handshake(peer, port)) return;
  peer.Send(Request(9, Words({0})));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  peer.Send(Request(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  peer.Send(Request(4));
  peer.ClosedByPeer(15000);
}

TEST(RunnerWindowHooksDeathTest, ResumingFromTheDebuggerBringsTheWindowToTheFront) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = WriteGame(
      "window_hooks_debug",
      OneObjectGame("window_hooks_debug", HandlerObject("obj_hooks_debug", {{kEventStep, 0}})));
  const auto run = [&] {
    const uint16_t port = testing_net::FreePort();
    std::thread client(PauseAndResume, port);
    // A window nobody sees: the null window layer, with the frames running.
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = testing_runner::RunRunner(
        {"-game", game, "-outputdebugstring", "-debugport", std::to_string(port), "-debugwait"});
    client.join();
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "seen front: [1-9]");
  fs::remove(game);
}

// ---- no game named ----

// (Under "-headless" the same: RunnerMainDeathTest.WithoutAGameTheRunnerSaysHowToNameOne.)
TEST(RunnerWindowHooksDeathTest, WithoutADisplayNoGameEndsTheRunWithCode1) {
  ASSERT_FALSE(fs::exists(Beside("data.win")));
  EXPECT_EXIT(testing_runner::RunOffscreen({"runner"}), ::testing::ExitedWithCode(1),
              "No game to run: start the runner with -game");
}

// The dialog's answer, typed into it as the user would once it is up: a path and Return, or
// Escape. It goes into the window system's queue when the dialog's window gets its context.
std::string g_typed;
bool g_dialogOpened = false;
plat::WindowOps g_dialogOps;

QVL_EVENT(obj_hooks_dialog, Create, 0) {
  using namespace runner_window_hooks_test;
  Note("game", "started");
  CallBuiltin(self, "game_end", {});
}

constexpr const char kDialogMarker[] = "QVL_WINDOW_HOOKS_DIALOG_CHILD";
constexpr int32_t kUsageReturn = 0x28, kUsageEscape = 0x29;
// The window layer's typed-text events carry up to this many bytes.
constexpr size_t kTextEventBytes = 31;

void* AnswerWhenTheDialogOpens(plat::PlatWindow* window) {
  void* context = plat::Window_RealOps().createGLContext(window);
  if (g_dialogOpened || context == nullptr) return context;
  g_dialogOpened = true;
  Note("dialog", "opened");
  if (g_typed.empty()) {
    plat::Window_PushRawKey(window, kUsageEscape, 27, true, false, false);
    plat::Window_PushRawKey(window, kUsageEscape, 27, false, false, false);
    return context;
  }
  for (size_t at = 0; at < g_typed.size(); at += kTextEventBytes)
    plat::Window_PushText(window, g_typed.substr(at, kTextEventBytes).c_str());
  plat::Window_PushRawKey(window, kUsageReturn, '\r', true, false, false);
  plat::Window_PushRawKey(window, kUsageReturn, '\r', false, false, false);
  return context;
}

struct DialogCase {
  const char* name;
  bool choose;  // type the game's path, else Escape
  int code;     // the runner's exit code
  const char* game;
};

TEST(RunnerWindowHooksXvfb, WithNoGameNamedTheOpenFileDialogAsksForOne) {
  const DialogCase cases[] = {
      {"Cancel", false, 1, "nothing"},
      {"Choose", true, 0, "started"},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = OutFile(c.name);
    setenv(kOutVariable, out.c_str(), 1);
    const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
        690, "640x480x24", kDialogMarker, {std::string("--gtest_filter=RunnerWindowHooksXvfbChild.Dialog") + c.name});
    unsetenv(kOutVariable);
    if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialog test is skipped";
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_TRUE(run.ended);
    EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
    std::map<std::string, std::string> seen = ReadSeen(out);
    fs::remove(out);
    EXPECT_EQ(seen["dialog"], "opened") << "no game named and none beside the runner: the open-file dialog";
    EXPECT_EQ(run.code, c.code) << (c.choose ? "the chosen game runs and ends" : "a cancelled dialog ends the run");
    EXPECT_EQ(seen.count("game") != 0 ? seen["game"] : "nothing", c.game);
  }
}

void RunDialogChild(bool choose) {
  std::string flag;
  if (!plat::Env_Get(kDialogMarker, &flag)) GTEST_SKIP() << "runs only inside the dialog test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  std::string game;
  if (choose) {
    game = WriteGame("window_hooks_dialog",
                     OneObjectGame("window_hooks_dialog", HandlerObject("obj_hooks_dialog", {{kEventCreate, 0}})));
    g_typed = game;
  }
  g_dialogOps = plat::Window_RealOps();
  g_dialogOps.createGLContext = AnswerWhenTheDialogOpens;
  Runner_SetWindowLayer(&g_dialogOps);
  // std::exit ends a cancelled run inside the runner: the game file goes with the process's end.
  const int code = testing_runner::RunRunner({});
  if (!game.empty()) fs::remove(game);
  std::_Exit(code);
}

TEST(RunnerWindowHooksXvfbChild, DialogCancel) { RunDialogChild(false); }
TEST(RunnerWindowHooksXvfbChild, DialogChoose) { RunDialogChild(true); }

}  // namespace runner_window_hooks_test
}  // namespace
