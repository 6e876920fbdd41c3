// The window procedure and a real window: keys reach the input tables as the virtual-key codes of
// the runner (Alt and Control twice, Shift once), focus loss clears held keys, a size change asks
// for a display change; and under an Xvfb server of the test's own, the runner opens a real SDL2
// window, runs frames, receives a key and a mouse button, and ends with exit code 0 when the
// window is closed. In live-wallpaper mode the window covers the "-monitor" choice's area of a
// server with two monitors and is hidden once other windows cover all of it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "data/GameData_Header.h"
#include "datapack/Manifest.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_Main.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"

// Last: Xlib's macros (Bool, Status, None) would change the names of the headers above.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

// SDL's X11 driver keeps a D-Bus connection buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

namespace fs = std::filesystem;
using plat::WindowMessage;
using plat::WindowMessageKind;

WindowMessage Key(WindowMessageKind kind, int32_t key, bool extended = false) {
  WindowMessage m;
  m.kind = kind;
  m.key = key;
  m.extended = extended;
  return m;
}

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IO_Clear();
    IO_Update();  // the first merge takes the visible state over whatever was pending
    plat::Window_SetOps(&plat::Window_NullOps());
  }
  void TearDown() override {
    plat::Window_SetOps(nullptr);
    IO_Clear();
    g_DisplayChangeCountdown = 0;
    g_Display.pendingWidth = g_Display.pendingHeight = -1;
  }
};

TEST_F(WindowProcTest, KeysReachTheTablesAsVirtualKeys) {
  const struct {
    int32_t key;
    bool extended;
    std::vector<int32_t> down;
    std::vector<int32_t> up;  // not down
  } cases[] = {
      {0x12, true, {0x12, 0xA5}, {0xA4}},   // right Alt
      {0x11, false, {0x11, 0xA2}, {0xA3}},  // left Control
      {0x10, false, {0x10}, {0xA0, 0xA1}},  // Shift only as itself
      {'A', false, {'A'}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    IO_Clear();
    MainWindowProc(Key(WindowMessageKind::kKeyDown, c.key, c.extended));
    IO_Update();
    for (int32_t k : c.down) EXPECT_TRUE(IO_KeyDown(k) && IO_KeyPressed(k)) << k;
    for (int32_t k : c.up) EXPECT_FALSE(IO_KeyDown(k)) << k;
    EXPECT_EQ(IO_GetLastKey(), c.down.back());
    MainWindowProc(Key(WindowMessageKind::kKeyUp, c.key, c.extended));
    IO_Update();
    for (int32_t k : c.down) EXPECT_TRUE(!IO_KeyDown(k) && IO_KeyReleased(k)) << k;
  }
  // Alt+F4 belongs to the window manager.
  IO_Clear();
  WindowMessage f4 = Key(WindowMessageKind::kKeyDown, 0x73);
  f4.modifiers = plat::kWindowModAlt;
  MainWindowProc(f4);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown(0x73));
  // Alt+Enter asks for full screen between frames, and back.
  WindowMessage enter = Key(WindowMessageKind::kKeyDown, 0x0D);
  enter.modifiers = plat::kWindowModAlt;
  g_Display.fullscreenWanted = false;
  MainWindowProc(enter);
  EXPECT_TRUE(g_Display.fullscreenWanted);
  EXPECT_EQ(g_DisplayChangeCountdown, 1);
  MainWindowProc(enter);
  EXPECT_FALSE(g_Display.fullscreenWanted);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown(0x0D));
}

TEST_F(WindowProcTest, FocusLossClearsHeldKeysAndASizeChangeAsksForADisplayChange) {
  MainWindowProc(Key(WindowMessageKind::kKeyDown, 'W'));
  WindowMessage button;
  button.kind = WindowMessageKind::kMouseDown;
  button.button = 2;
  MainWindowProc(button);
  WindowMessage focus;
  focus.kind = WindowMessageKind::kFocus;
  MainWindowProc(focus);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown('W'));
  EXPECT_FALSE(IO_MouseButtonDown(2, 0));

  g_DisplayChangeCountdown = 0;
  WindowMessage size;
  size.kind = WindowMessageKind::kSize;
  size.width = 640;
  size.height = 360;
  MainWindowProc(size);  // the first size message only marks the window as sized
  Window_CreateMain(64, 48, 0);  // resets the first-size flag (null or offscreen window)
  MainWindowProc(size);
  EXPECT_EQ(g_DisplayChangeCountdown, 0);
  MainWindowProc(size);
  EXPECT_EQ(g_DisplayChangeCountdown, 10);
  EXPECT_EQ(g_Display.pendingWidth, 640);
  EXPECT_EQ(g_Display.pendingHeight, 360);
  Window_DestroyMain();
  Gamepad_Shutdown();  // the pads the window made, freed as the runner's input shut-down frees them
}

// ---- live-wallpaper mode ----

TEST(WallpaperTest, TheMonitorChoiceGivesItsArea) {
  // The primary (index 1 here) at the right, a taller one at the left.
  const std::vector<int32_t> monitors = {-1024, -100, 1024, 868, 0, 0, 1920, 1080};
  const struct {
    int32_t mode;
    long number;
    std::array<int32_t, 4> area;
  } cases[] = {
      {2, 0, {-1024, -100, 2944, 1180}},  // span: the union of all
      {0, 0, {0, 0, 1920, 1080}},         // main: the primary
      {1, 0, {-1024, -100, 1024, 868}},   // a number that names a monitor
      {1, 1, {0, 0, 1920, 1080}},
      {1, 2, {0, 0, 1920, 1080}},         // past the last: the primary
      {1, -1, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.number);
    int32_t area[4] = {};
    Window_MonitorArea(monitors, 1, c.mode, c.number, area);
    EXPECT_EQ((std::array<int32_t, 4>{area[0], area[1], area[2], area[3]}), c.area);
  }
  int32_t untouched[4] = {1, 2, 3, 4};
  Window_MonitorArea({}, 0, 2, 0, untouched);
  EXPECT_EQ(untouched[2], 3) << "no monitors: the area stays";
}

TEST(WallpaperTest, TheWindowIsHiddenOnlyWhenEveryMonitorsPartIsCovered) {
  // Two monitors side by side; the window spans both.
  const std::vector<int32_t> monitors = {0, 0, 100, 100, 100, 0, 200, 100};
  const int32_t window[4] = {0, 0, 200, 100};
  const struct {
    const char* what;
    std::vector<int32_t> above;
    bool hidden;
  } cases[] = {
      {"nothing above", {}, false},
      {"one monitor covered", {0, 0, 100, 100}, false},
      {"both, by one window", {-5, -5, 205, 105}, true},
      {"both, by one window each", {100, 0, 200, 100, 0, 0, 100, 100}, true},
      {"four quarters", {0, 0, 100, 50, 0, 50, 100, 100, 100, 0, 200, 60, 100, 50, 200, 100}, true},
      {"a one-pixel gap", {0, 0, 200, 100 - 1}, false},
      {"a hole in the middle", {0, 0, 200, 40, 0, 60, 200, 100, 0, 0, 90, 100, 110, 0, 200, 100}, false},
      {"windows elsewhere", {300, 0, 400, 100, 0, 200, 100, 300}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Window_Occluded(window, monitors, c.above), c.hidden) << c.what;
  const int32_t offscreen[4] = {500, 500, 600, 600};
  EXPECT_FALSE(Window_Occluded(offscreen, monitors, {0, 0, 1000, 1000})) << "on no monitor: never hidden";
}

// Exit codes of the wallpaper child: no display, and a check that failed (its line on stderr).
constexpr int kWallpaperNoDisplay = 3, kWallpaperWrong = 5;

TEST(WallpaperXvfb, TheWindowCoversTheChosenMonitorsAndKnowsWhatCoversIt) {
  // A screen of two monitors' width: the primary 800 wide at the right, another 640 wide at the left.
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(290, "1440x480x24", "QVL_WALLPAPER_XVFB_CHILD",
                                                                  {"--gtest_filter=WallpaperXvfbChild.*"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the wallpaper test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kWallpaperNoDisplay) << "the child found no display";
  EXPECT_EQ(run.code, 0) << "see the child's lines above";
  EXPECT_TRUE(run.serverEnded);
}

TEST(WallpaperXvfbChild, GeometryAndOcclusion) {
  std::string flag;
  if (!plat::Env_Get("QVL_WALLPAPER_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the wallpaper test";
  plat::Window_SetOps(nullptr);
  const plat::WindowOps& ops = plat::Window_Ops();
  if (!ops.init(false) || !ops.hasDisplay()) std::_Exit(kWallpaperNoDisplay);
  bool ok = true;
  const auto check = [&ok](bool good, const std::string& what) {
    if (!good) std::fprintf(stderr, "wallpaper child: %s\n", what.c_str());
    ok = ok && good;
  };
  check(plat::Window_DefineMonitors({640, 0, 800, 480, 0, 0, 640, 480}), "the monitors could not be defined");
  const struct {
    const char* choice;
    int32_t x, y, w, h;
  } cases[] = {
      {"span", 0, 0, 1440, 480}, {"main", 640, 0, 800, 480}, {"1", 0, 0, 640, 480}, {"7", 640, 0, 800, 480}};
  for (const auto& c : cases) {
    const char* argv[] = {"runner", "-wallpaper", "-monitor", c.choice};
    ParseCommandLine(4, argv);
    Window_CreateMain(320, 240, 0);
    if (g_MainWindow == nullptr) {
      check(false, std::string("no window for ") + c.choice);
      continue;
    }
    ops.show(g_MainWindow);
    ops.pumpMessages();
    int32_t x = -1, y = -1, w = -1, h = -1;
    ops.getPosition(g_MainWindow, &x, &y);
    ops.getClientSize(g_MainWindow, &w, &h);
    check(x == c.x && y == c.y && w == c.w && h == c.h,
          std::string(c.choice) + ": " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
              std::to_string(h));
    check(GameData_Header().windowWidth == uint32_t(c.w) && GameData_Header().windowHeight == uint32_t(c.h),
          std::string(c.choice) + ": the header's window size is not the area's");
    check(!ops.getFullscreen(g_MainWindow), std::string(c.choice) + ": full screen");
    if (std::string(c.choice) == "main") {
      // Windows opened later stack above the wallpaper: half of it covered, then all of it.
      check(!Window_WallpaperOccluded(), "main: hidden with nothing above it");
      plat::PlatWindow* cover = ops.create("cover", 400, 480);
      ops.setStyle(cover, false, true);
      ops.setPosition(cover, 640, 0);
      ops.show(cover);
      ops.pumpMessages();
      check(!Window_WallpaperOccluded(), "main: hidden with half of it covered");
      plat::PlatWindow* rest = ops.create("rest", 400, 480);
      ops.setStyle(rest, false, true);
      ops.setPosition(rest, 1040, 0);
      ops.show(rest);
      ops.pumpMessages();
      check(Window_WallpaperOccluded(), "main: shown with all of it covered");
      // The frame loop's test runs every 60th frame while the wallpaper shows.
      bool hidden = false;
      for (int frame = 0; frame < 60; ++frame) hidden = Window_WallpaperHidden();
      check(hidden, "main: the frames' test did not find it hidden");
      ops.destroy(rest);
      ops.pumpMessages();
      check(!Window_WallpaperOccluded(), "main: hidden once a cover went");
      ops.destroy(cover);
    }
    Window_DestroyMain();
  }
  CommandLine_Settings().wallpaper = false;
  CommandLine_Settings().monitorMode = 0;
  GameData_ResetHeader();
  std::_Exit(ok ? 0 : kWallpaperWrong);
}

// ---- the real window under Xvfb ----

// Exit codes of the child besides the runner's own.
constexpr int kChildNoDisplay = 3;
constexpr int kChildNoInput = 4;

TEST(MainLoopXvfb, ARealWindowRunsFramesTakesInputAndClosesWithExitCode0) {
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(190, "640x480x24", "QVL_MAINLOOP_XVFB_CHILD",
                                                                  {"--gtest_filter=MainLoopXvfbChild.*"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window smoke test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_NE(run.code, kChildNoInput) << "the key or the button never reached the input tables";
  EXPECT_EQ(run.code, 0) << "closing the window ends the game as a quit request does";
  EXPECT_TRUE(run.serverEnded);
}

// The child's window layer: the real one, whose pump also plays the user: a key and a right
// button once frames run, and the close button once both were seen.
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
      m.kind = WindowMessageKind::kMouseDown;
      m.button = 2;
      plat::Window_RealOps().postMessage(g_MainWindow, m);
      g_step = 1;
      break;
    case 1:
      if (IO_KeyDown('A') && IO_MouseButtonDown(2, 0)) {
        m.kind = WindowMessageKind::kClose;
        plat::Window_RealOps().postMessage(g_MainWindow, m);
        g_step = 2;
      } else if (frames > 300) {
        std::_Exit(kChildNoInput);
      }
      break;
    default:
      break;
  }
}

// Runs the runner's entry on a packed game of one empty room (a 320 x 240 window), the real window
// layer's messages pumped by pump; the runner's exit code.
int RunEmptyRoomGame(const char* name, void (*pump)()) {
  g_userOps = plat::Window_RealOps();
  g_userOps.pumpMessages = pump;
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = name;
  game.header.windowWidth = 320;
  game.header.windowHeight = 240;
  datapack::RoomInfo room;
  room.name = "rm_window";
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  game.header.roomOrder = {0};
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const fs::path file = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()) + ".win");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::string path = file.string();
  std::vector<std::string> args = {"runner", "-game", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Runner_SetWindowLayer(&g_userOps);
  const int code = Runner_Main(int(argv.size()), argv.data());
  fs::remove(file);
  return code;
}

TEST(MainLoopXvfbChild, KeyButtonAndClose) {
  std::string flag;
  if (!plat::Env_Get("QVL_MAINLOOP_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the Xvfb smoke test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  const int code = RunEmptyRoomGame("mainloop_xvfb", UserPump);
  std::_Exit(code);
}

// ---- a window that another program destroys ----

constexpr int kChildStillRunning = 5;
constexpr int kChildNoTeardown = 6;

TEST(MainLoopXvfb, AWindowDestroyedByAnotherProgramEndsTheGameThroughItsTeardown) {
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(290, "640x480x24", "QVL_DESTROYED_XVFB_CHILD",
                                                                  {"--gtest_filter=MainLoopXvfbChild.WindowDestroyed"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_NE(run.code, kChildStillRunning) << "the game ran on without its window";
  EXPECT_NE(run.code, kChildNoTeardown) << "the runner returned with its window still held";
  EXPECT_EQ(run.code, 0) << "the lost window ends the game as a quit request does";
  EXPECT_TRUE(run.serverEnded);
}

int32_t g_destroyedAt = -1;

void DestroyingPump() {
  plat::Window_RealOps().pumpMessages();
  const int32_t frames = Run_GetDrawnFrames();
  if (g_MainWindow == nullptr || frames < 3) return;
  if (g_destroyedAt < 0) {
    if (!plat::Window_DestroyFromAnotherClient(g_MainWindow)) std::_Exit(kChildNoDisplay);
    g_destroyedAt = frames;
  } else if (frames > g_destroyedAt + 300) {
    std::_Exit(kChildStillRunning);
  }
}

TEST(MainLoopXvfbChild, WindowDestroyed) {
  std::string flag;
  if (!plat::Env_Get("QVL_DESTROYED_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the destroyed-window test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  const int code = RunEmptyRoomGame("destroyed_xvfb", DestroyingPump);
  if (g_MainWindow != nullptr) std::_Exit(kChildNoTeardown);
  std::exit(code);  // an ordinary exit: the leak check of a sanitizer build runs
}

// ---- the window manager's close, whenever it comes ----

constexpr int kCloseIgnored = 7;
constexpr int kCloseRuns = 36;

// The moment of the close in this run: the frame after which it is sent, and how long the sender
// waits from there (so that it lands anywhere in a frame: in the game's events, its drawing, the
// buffer swap, the wait for the next frame).
int32_t g_closeFrame = 0;
int g_closeDelayMicroseconds = 0;
int32_t g_closeSentAt = -1;
std::thread g_closer;

// WM_DELETE_WINDOW as a window manager sends it: a client message from a connection of its own.
void SendWindowManagersClose(unsigned long window, int delayMicroseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

void ClosingPump() {
  plat::Window_RealOps().pumpMessages();
  const int32_t frames = Run_GetDrawnFrames();
  if (g_MainWindow == nullptr || frames < g_closeFrame) return;
  if (g_closeSentAt < 0) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* sdl = SDL_GL_GetCurrentWindow();
    if (sdl == nullptr || SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
      std::_Exit(kChildNoDisplay);
    const auto window = static_cast<unsigned long>(info.info.x11.window);
    g_closeSentAt = frames;
    if (frames == 0) {
      // While the game loads: the close is there for the pump of the loading itself to take.
      SendWindowManagersClose(window, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      plat::Window_RealOps().pumpMessages();
      return;
    }
    g_closer = std::thread(SendWindowManagersClose, window, g_closeDelayMicroseconds);
  } else if (frames > g_closeSentAt + 600) {
    std::_Exit(kCloseIgnored);
  }
}

TEST(MainLoopXvfb, EveryCloseAWindowManagerSendsEndsTheGame) {
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
      340, "640x480x24", "QVL_CLOSE_XVFB_CHILD", {"--gtest_filter=MainLoopXvfbChild.ClosedAtManyMoments"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_NE(run.code, kCloseIgnored) << "a close was ignored: the game ran on";
  EXPECT_EQ(run.code, 0) << "every close ends the game as a quit request does";
}

TEST(MainLoopXvfbChild, ClosedAtManyMoments) {
  std::string flag;
  if (!plat::Env_Get("QVL_CLOSE_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the close test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  for (int run = 0; run < kCloseRuns; ++run) {
    // Frame 0: while the game loads and starts, before its first frame.
    g_closeFrame = run % 6;
    g_closeDelayMicroseconds = (run * 2711) % 25000;
    g_closeSentAt = -1;
    const int code = RunEmptyRoomGame("close_xvfb", ClosingPump);
    if (g_closer.joinable()) g_closer.join();
    if (code != 0) std::_Exit(code);
  }
  std::_Exit(0);
}

}  // namespace
