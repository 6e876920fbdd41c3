// What the display allows a packed game run as a user runs it: window_set_size and
// window_set_rectangle with sizes beyond the screen get the largest size the screen takes, with a
// line on the debug console, and the game goes on; a request the display refuses ends the game as
// an error does (its Game End events run, the files it left open are written, the run fails); and a
// display that is named but cannot be opened ends the run naming it, where -headless, or naming no
// display, runs the game without a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "data/GameData_Header.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"

// Last: Xlib's macros (Bool, Status, None) would change the names of the headers above.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace {
namespace window_limits_test {

namespace fs = std::filesystem;
using testing_runner::CallBuiltin;
using testing_runner::HandlerObject;
using testing_runner::Note;
using testing_runner::NoteNumber;
using testing_runner::OneObjectGame;

// Files of the test beside the test executable, where the child on the test's server finds them.
fs::path Beside(const std::string& name) { return fs::path(plat::Process_ExecutablePath()).parent_path() / name; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- sizes beyond the screen, on an Xvfb server of 640 x 480 ----

// The window's size as the game reads it.
std::string WindowSize(TdObjectBase* self) {
  return NoteNumber(CallBuiltin(self, "window_get_width", {}).Real()) + "x" +
         NoteNumber(CallBuiltin(self, "window_get_height", {}).Real());
}

// What the game asks for, and at which frame; each asked size is read 15 frames later (after the
// display set-up's ten frames of size changes and its reset).
struct Ask {
  const char* key;
  int32_t frame;
  void (*ask)(TdObjectBase* self);
};
const Ask kAsks[] = {
    {"window_set_size(300, 1e9)", 2, [](TdObjectBase* self) { CallBuiltin(self, "window_set_size", {300, 1e9}); }},
    {"window_set_size(1e8, 1e8)", 20, [](TdObjectBase* self) { CallBuiltin(self, "window_set_size", {1e8, 1e8}); }},
    {"window_set_rectangle(10, 10, 30000, 200)", 40,
     [](TdObjectBase* self) { CallBuiltin(self, "window_set_rectangle", {10, 10, 30000, 200}); }},
};
constexpr int32_t kReadAfter = 15, kRefuseFrame = 80, kLastFrame = 110;
// A size from outside (a window manager's, a user's tool): the window made 20000 x 20000 on three
// frames running.
constexpr int32_t kOutsideFrame = 55, kOutsideTimes = 3;
int32_t g_frame = 0;

// The X connection and window the runner's window is on.
bool XHandles(Display** display, Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  if (sdl == nullptr || SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *window = info.info.x11.window;
  return true;
}

}  // namespace window_limits_test
}  // namespace

// A file left open from the start: the shut-down writes it, however the game ends.
QVL_EVENT(obj_wl_sizes, Create, 0) {
  const script::Value file = testing_runner::CallBuiltin(self, "file_text_open_write", {"left_open.txt"});
  testing_runner::CallBuiltin(self, "file_text_write_string", {file, "written"});
}

QVL_EVENT(obj_wl_sizes, Step, 0) {
  using namespace window_limits_test;
  if (++g_frame == 1) Note("start", WindowSize(self));
  for (const Ask& a : kAsks) {
    if (g_frame == a.frame) a.ask(self);
    if (g_frame == a.frame + kReadAfter) Note(a.key, WindowSize(self));
  }
  if (g_frame >= kOutsideFrame && g_frame < kOutsideFrame + kOutsideTimes) {
    Display* display = nullptr;
    Window window = 0;
    if (XHandles(&display, &window)) {
      XResizeWindow(display, window, 20000, 20000);
      XFlush(display);
    }
  }
  if (g_frame == kOutsideFrame + kOutsideTimes + kReadAfter) Note("resized from outside", WindowSize(self));
  // Another client of the game's own display connection asks for what the display refuses (a
  // window of no size), as a driver or a library of the game's may.
  if (g_frame == kRefuseFrame) {
    Display* display = nullptr;
    Window window = 0;
    if (XHandles(&display, &window)) {
      XResizeWindow(display, window, 0, 0);
      XFlush(display);
      Note("refused", "asked");
    }
  }
  if (g_frame == kLastFrame) {
    Note("game", "went on after the refusal");
    CallBuiltin(self, "game_end", {});
  }
}

QVL_EVENT(obj_wl_sizes, Other, 3) { window_limits_test::Note("game end", "ran"); }

namespace {
namespace window_limits_test {

constexpr const char kSizesMarker[] = "QVL_WINDOW_LIMITS_XVFB_CHILD";
constexpr int kChildNoDisplay = 3;

TEST(WindowLimitsXvfb, SizesBeyondTheScreenAreBoundedAndARefusedRequestEndsTheGameAsAnErrorDoes) {
  const std::string out = Beside("window_limits_seen.txt").string(), log = Beside("window_limits_debug.txt").string(),
                    output = Beside("window_limits_output.txt").string();
  const fs::path xdg = Beside("window_limits_xdg");
  fs::remove_all(xdg);
  setenv(testing_runner::kSeenVariable, out.c_str(), 1);
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
      640, "640x480x24", kSizesMarker, {"--gtest_filter=WindowLimitsXvfbChild.Sizes"});
  unsetenv(testing_runner::kSeenVariable);
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the window-size test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_NE(run.code, kChildNoDisplay) << "the child found no display";
  EXPECT_EQ(run.code, 1) << "a game ended by a refused request is a failed run";
  const std::map<std::string, std::string> seen = testing_runner::ReadSeen(out);
  const std::string debug = ReadText(log), console = ReadText(output);
  fs::remove(out);
  fs::remove(log);
  fs::remove(output);
  // The screen is 640 x 480; the window has a border, which keeps 32 pixels for its caption.
  const testing_runner::SeenRow rows[] = {
      {"the game's own size beyond the screen gives the screen's", "start", "640x100"},
      {"a height beyond the screen is cut to the screen's", "window_set_size(300, 1e9)", "300x448"},
      {"both sides beyond it", "window_set_size(1e8, 1e8)", "640x448"},
      {"window_set_rectangle the same way", "window_set_rectangle(10, 10, 30000, 200)", "640x200"},
      {"a size from outside is bounded by the whole screen", "resized from outside", "640x480"},
      {"the test asked the display for a window of no size", "refused", "asked"},
      {"the refusal ended the game: its Game End events ran", "game end", "ran"},
  };
  testing_runner::ExpectSeen(seen, rows);
  EXPECT_EQ(seen.count("game"), 0u) << "the game went on after the refusal";
  for (const char* line : {"Window size 17000 x 100 is larger than the display takes: the window is made 640 x 100",
                           "Window size 300 x 1000000000 is larger than the display takes: the window is made 300 x 448",
                           "Window size 100000000 x 100000000 is larger than the display takes: the window is made "
                           "640 x 448",
                           "Window size 30000 x 200 is larger than the display takes: the window is made 640 x 200"})
    EXPECT_NE(debug.find(line), std::string::npos) << line << "\n" << debug;
  // The size from outside, asked for three times, is said once.
  const std::string outside =
      "Window size 20000 x 20000 is larger than the display takes: the window is made 640 x 480";
  const size_t first = debug.find(outside);
  EXPECT_NE(first, std::string::npos) << debug;
  if (first != std::string::npos) {
    EXPECT_EQ(debug.find(outside, first + 1), std::string::npos) << "said more than once";
  }
  EXPECT_NE(console.find("ERROR!!! :: The display refused a request of the window: BadValue (integer parameter out of "
                         "range for operation) in request 12 (X_ConfigureWindow)"),
            std::string::npos)
      << console;
  // The file the game left open was written by the shut-down.
  fs::path written;
  if (fs::exists(xdg))
    for (const auto& e : fs::recursive_directory_iterator(xdg))
      if (e.path().filename() == "left_open.txt") written = e.path();
  EXPECT_EQ(written.empty() ? "none" : ReadText(written), "written");
  fs::remove_all(xdg);
}

// The game's own window is wider than the screen too, and than the window system makes windows.
void Wide(datapack::GameDescription& game) {
  game.header.windowWidth = 17000;
  game.header.windowHeight = 100;
}

TEST(WindowLimitsXvfbChild, Sizes) {
  std::string flag;
  if (!plat::Env_Get(kSizesMarker, &flag)) GTEST_SKIP() << "runs only inside the window-size test";
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(false) || !plat::Window_Ops().hasDisplay()) std::_Exit(kChildNoDisplay);
  setenv("XDG_DATA_HOME", Beside("window_limits_xdg").c_str(), 1);
  const fs::path game = Beside("window_limits_sizes.win");
  const std::vector<uint8_t> image = OneObjectGame(
      "window_limits_sizes",
      HandlerObject("obj_wl_sizes", {{kEventCreate, 0}, {kEventStep, 0}, {kEventOther, kOtherGameEnd}}), Wide);
  std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const int code = testing_runner::RunRunner(
      {"-game", game.string(), "-noerrors", "-debugoutput", Beside("window_limits_debug.txt").string(), "-output",
       Beside("window_limits_output.txt").string()});
  fs::remove(game);
  std::_Exit(code);
}

// ---- a named display that cannot be opened ----

// A display number no server holds.
std::string FreeDisplay() {
  for (int n = 77; n < 177; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  return ":177";
}

class WindowLimitsTest : public testing_runner::RunnerFolderTest {
 protected:
  WindowLimitsTest() : RunnerFolderTest("window_limits_test_") {}
};
using WindowLimitsDeathTest = WindowLimitsTest;

}  // namespace window_limits_test
}  // namespace

QVL_EVENT(obj_wl_display, Create, 0) {
  window_limits_test::Note("started", "yes");
  testing_runner::CallBuiltin(self, "game_end", {});
}

namespace {
namespace window_limits_test {

TEST_F(WindowLimitsDeathTest, ANamedDisplayThatCannotBeOpenedEndsTheRunNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("display.win", OneObjectGame("window_limits_display", HandlerObject("obj_wl_display", {{kEventCreate, 0}})));
  const std::string free = FreeDisplay();
  struct Case {
    const char* name;
    std::string display;  // "" leaves DISPLAY unset
    const char* driver;   // SDL_VIDEODRIVER, or null
    bool headless;
    int code;
    std::string pattern;  // on standard error
    bool started;
  };
  const std::string refused = "runner: cannot open the display \"" + free + "\": [^;\n]+; start a display there";
  const Case cases[] = {
      {"a display named and not running", free, nullptr, false, 1, refused, false},
      {"a name that is no display's", "no display here", nullptr, false, 1,
       "runner: cannot open the display \"no display here\": [^;\n]+;", false},
      {"-headless with that display named", free, nullptr, true, 0, "", true},
      {"a windowless driver chosen by name", free, "offscreen", false, 0, "", true},
      {"no display named", "", nullptr, false, 0, "runner: no display found: the game runs without a window", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir_ / "seen.txt").string();
    setenv(testing_runner::kSeenVariable, out.c_str(), 1);
    const auto run = [&] {
      unsetenv("WAYLAND_DISPLAY");
      c.display.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", c.display.c_str(), 1);
      if (c.driver != nullptr) setenv("SDL_VIDEODRIVER", c.driver, 1);
      std::vector<std::string> args = {"-game", game};
      if (c.headless) args.push_back("-headless");
      std::exit(testing_runner::RunRunner(args));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.code), c.pattern);
    unsetenv(testing_runner::kSeenVariable);
    EXPECT_EQ(testing_runner::ReadSeen(out).count("started"), c.started ? 1u : 0u);
    fs::remove(out);
  }
}

}  // namespace window_limits_test
}  // namespace
