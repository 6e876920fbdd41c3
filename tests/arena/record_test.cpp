// The arena played by the runner's own entry, as a user starts it: a child run of this executable
// records the test variant (started in the arena, with the watcher) with "-record" while keys are
// pushed through the window, another plays the file back with "-playback" while other keys are
// pushed, and both logs are the same: the spawner at arena step 120, its enemy at 180, a mine sent
// across the enemy's way to the player that kills it, its money collected, the second wave's enemy
// walking to the player, two hits 60 steps apart at least, lives 1 then 0, one game-over screen and
// "2 " in "bestwave.save". In a real window on an Xvfb server of the test's own, a recording made
// from keys put into SDL's event queue plays back alike, and the window saved with screen_save
// shows the walls, the floor, the player and the enemy.
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/Run_Main.h"
#include "app/Window_Main.h"
#include "arena/arena_screen.h"
#include "core/Timing.h"
#include "input/IO_InputRecord.h"
#include "platform/xvfb_fixture.h"

// ---- the watcher: one log line per event of the arena, with the arena step ----

std::string g_watchLog;
std::string g_watchSaveArea;  // game_save_id, for the files the run leaves
int g_watchShotStep = -1;     // the step whose Begin Step saves the window (-1: none)
int g_watchSteps = 0;

namespace {
namespace record_test {

QVL_FUNCTION(instance_number);
QVL_FUNCTION(instance_find);
QVL_FUNCTION(screen_save);
QVL_FUNCTION(game_end);
QVL_FUNCTION(show_debug_message);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(lives);
QVL_VARIABLE(wave);
QVL_VARIABLE(selected);
QVL_VARIABLE(game_save_id);
QVL_GLOBAL_VARIABLE(money);

// What the watcher saw at the last step.
double g_wave = 0, g_lives = -1, g_selected = -1, g_money = -1;
int32_t g_gameOvers = 0, g_gameOverStep = -1;
std::set<int32_t> g_seen;

// Steps after the game-over screen before the game ends (and the end in any case).
constexpr int kStepsAfterGameOver = 30, kLastStep = 4000;

void Log(TdObjectBase* self, TdObjectBase* other, const std::string& what) {
  const std::string line = "step " + std::to_string(g_watchSteps) + ": " + what;
  g_watchLog += line + "\n";
  script::Call(self, other, fn_show_debug_message, line.c_str());
}

std::string Position(CInstance* inst) {
  std::ostringstream s;
  s << script::Builtin(inst, var_x).Get().Real() << "," << script::Builtin(inst, var_y).Get().Real();
  return s.str();
}

// New instances of the object since the last step, by id.
void LogNew(TdObjectBase* self, TdObjectBase* other, int32_t object, const char* name) {
  const int32_t n = script::Call(self, other, fn_instance_number, object).ToInt32();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t id = script::Call(self, other, fn_instance_find, object, i).ToInt32();
    if (!g_seen.insert(id).second) continue;
    if (CInstance* inst = Instance_FindById(id)) Log(self, other, std::string(name) + " at " + Position(inst));
  }
}

}  // namespace record_test
}  // namespace

// Begin Step: the positions the last frame drew, and the window saved at the shot step.
QVL_EVENT(obj_arena_watcher, Step, 1) {
  using namespace record_test;
  QVL_FRAME;
  if (g_watchSteps + 1 != g_watchShotStep) return;
  CInstance* player = Instance_FindById(script::Call(self, other, fn_instance_find, arena::kObjPlayer, 0).ToInt32());
  CInstance* enemy = Instance_FindById(script::Call(self, other, fn_instance_find, arena::kObjEnemy, 0).ToInt32());
  if (player == nullptr || enemy == nullptr) return;
  script::Call(self, other, fn_screen_save, "arena_shot.png");
  g_watchLog += "shot: player " + Position(player) + " enemy " + Position(enemy) + "\n";
}

QVL_EVENT(obj_arena_watcher, Step, 0) {
  using namespace record_test;
  QVL_FRAME;
  ++g_watchSteps;
  if (g_watchSteps == 1) g_watchSaveArea = script::Builtin(self, var_game_save_id).Get().Text();
  const double wave = script::Target(arena::kObjGame, var_wave).Get().Real();
  if (wave != g_wave) Log(self, other, "wave " + std::to_string(int(wave)));
  g_wave = wave;
  LogNew(self, other, arena::kObjEnemySpawner, "spawner");
  LogNew(self, other, arena::kObjEnemy, "enemy");
  LogNew(self, other, arena::kObjMine, "mine");
  LogNew(self, other, arena::kObjExplosion, "explosion");
  LogNew(self, other, arena::kObjMoney, "money");
  const double money = script::Global(global_money).Get().Real();
  if (money != g_money) Log(self, other, "$" + std::to_string(int(money)));
  g_money = money;
  const double lives = script::Builtin(self, var_lives).Get().Real();
  if (g_lives >= 0 && lives < g_lives) Log(self, other, "lives " + std::to_string(int(lives)));
  g_lives = lives;
  const double selected = script::Target(arena::kObjPlayer, var_selected).Get().Real();
  if (selected != g_selected) Log(self, other, "selected " + std::to_string(int(selected)));
  g_selected = selected;
  const int32_t overs = script::Call(self, other, fn_instance_number, arena::kObjGameOver).ToInt32();
  if (overs > g_gameOvers) {
    Log(self, other, "game-over screen");
    if (g_gameOverStep < 0) g_gameOverStep = g_watchSteps;
  }
  g_gameOvers = overs;
  if ((g_gameOverStep >= 0 && g_watchSteps == g_gameOverStep + kStepsAfterGameOver) || g_watchSteps == kLastStep)
    script::Call(self, other, fn_game_end);
}

namespace {
namespace record_test {

namespace fs = std::filesystem;


// The keys pushed, by frame: the recording selects the quick teleport ('3') and then the mine
// ('1'), and moves the mouse; playback pushes the walking keys, which must not reach the game. On
// the null window they are posted as window messages; in a real window they are put into SDL's
// event queue as a keyboard delivers them (USB usages, no mouse).
bool g_recording = true;
bool g_realWindow = false;
int g_lastFrame = -1;
void PushKeys() {
  const int frame = Run_GetDrawnFrames();
  if (g_MainWindow != nullptr && frame != g_lastFrame) {
    g_lastFrame = frame;
    const auto key = [](bool down, char code) {
      if (g_realWindow) {
        // USB usages: '1' to '3' are 30 to 32, 'D' 7, 'S' 22.
        const int32_t usage = code >= '1' && code <= '9' ? 30 + (code - '1') : code == 'D' ? 7 : 22;
        const int32_t character = code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
        plat::Window_PushRawKey(g_MainWindow, usage, character, down, false, false);
        return;
      }
      plat::WindowMessage m;
      m.kind = down ? plat::WindowMessageKind::kKeyDown : plat::WindowMessageKind::kKeyUp;
      m.key = code;
      plat::Window_NullOps().postMessage(g_MainWindow, m);
    };
    if (g_recording) {
      if (frame == 30) key(true, '3');
      if (frame == 32) key(false, '3');
      if (frame == 90) key(true, '1');
      if (frame == 91) key(false, '1');
      if (frame == 100 && !g_realWindow) {
        plat::WindowMessage m;
        m.kind = plat::WindowMessageKind::kMouseMove;
        m.x = 400;
        m.y = 300;
        plat::Window_NullOps().postMessage(g_MainWindow, m);
      }
      // A mine bought and sent towards (170, 144), across the enemy's last leg to the player; once it
      // has gone off, the walk left and up to the money the enemy dropped.
      if (frame >= 199 && frame <= 201 && !g_realWindow) {
        plat::WindowMessage m;
        m.kind = frame == 199   ? plat::WindowMessageKind::kMouseMove
                 : frame == 200 ? plat::WindowMessageKind::kMouseDown
                                : plat::WindowMessageKind::kMouseUp;
        m.button = 1;
        m.x = 170;
        m.y = 144;
        plat::Window_NullOps().postMessage(g_MainWindow, m);
      }
      if (!g_realWindow) {
        if (frame == 320) key(true, 'A'), key(true, 'W');
        if (frame == 333) key(false, 'W');
        if (frame == 362) key(false, 'A');
      }
    } else {
      if (frame == 20) key(true, 'D');
      if (frame == 40) key(false, 'D');
      if (frame == 50) key(true, '2');
      if (frame == 60) key(true, 'S');
    }
  }
  (g_realWindow ? plat::Window_RealOps() : plat::Window_NullOps()).pumpMessages();
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child: the runner on the game with "-record" or "-playback" on the null window ("record",
// "playback") or in a real one ("window-record", "window-playback"), then the log, the best-wave
// file's text and the saved window.
TEST(ArenaRecordChild, RunTheArena) {
  std::string mode, game, file, log, shot;
  if (!plat::Env_Get("QVL_ARENA_CHILD", &mode)) GTEST_SKIP() << "runs only inside the arena's record tests";
  plat::Env_Get("QVL_ARENA_GAME", &game);
  plat::Env_Get("QVL_ARENA_INPUT", &file);
  plat::Env_Get("QVL_ARENA_LOG", &log);
  plat::Env_Get("QVL_ARENA_SHOT", &shot);
  g_recording = mode == "record" || mode == "window-record";
  g_realWindow = mode.rfind("window-", 0) == 0;
  // A sixtieth of a second per frame as the frame loop waits for it.
  testing_clock::TestClock::Install({.waitsCoverThePacersMargin = true});
  static plat::WindowOps pushing = g_realWindow ? plat::Window_RealOps() : plat::Window_NullOps();
  pushing.pumpMessages = PushKeys;
  Runner_SetWindowLayer(&pushing);
  if (!shot.empty()) g_watchShotStep = 240;
  std::vector<std::string> args = {"runner", "-game", game, g_recording ? "-record" : "-playback", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const int code = Runner_Main(int(argv.size()), argv.data());
  g_watchLog += "bestwave.save: [" + ReadText(g_watchSaveArea + "bestwave.save") + "]\n";
  std::ofstream(log) << g_watchLog;
  if (!shot.empty()) {
    std::error_code ignored;
    fs::copy_file(g_watchSaveArea + "arena_shot.png", shot, fs::copy_options::overwrite_existing, ignored);
  }
  std::_Exit(code);
}

class ArenaRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> image = testing_arena::PackArenaVariant(true);
    game_ = testing_arena::Folder() / "arena_watched.win";
    std::ofstream(game_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }

  // The child's environment for one run: its own save area, so that no best wave is there yet.
  void Prepare(const char* mode, const fs::path& input, const fs::path& log, const fs::path& shot = {}) {
    const fs::path xdg = testing_arena::Folder() / ("xdg_" + std::to_string(++runs_));
    fs::create_directories(xdg);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("QVL_ARENA_CHILD", mode, 1);
    setenv("QVL_ARENA_GAME", game_.c_str(), 1);
    setenv("QVL_ARENA_INPUT", input.c_str(), 1);
    setenv("QVL_ARENA_LOG", log.c_str(), 1);
    if (!shot.empty()) setenv("QVL_ARENA_SHOT", shot.c_str(), 1);
    else unsetenv("QVL_ARENA_SHOT");
  }
  void Unprepare() {
    for (const char* name : {"QVL_ARENA_CHILD", "QVL_ARENA_GAME", "QVL_ARENA_INPUT", "QVL_ARENA_LOG", "QVL_ARENA_SHOT"})
      unsetenv(name);
  }

  // Runs the child on the null devices; its exit code (-1 when it did not end within two minutes).
  int Run(const char* mode, const fs::path& input, const fs::path& log) {
    Prepare(mode, input, log);
    int error = 0;
    plat::Process_SetOps(nullptr);
    plat::ProcessHandle* child =
        plat::Process_Ops().spawn({plat::Process_ExecutablePath(), "--gtest_filter=ArenaRecordChild.*"}, "", &error);
    Unprepare();
    EXPECT_NE(child, nullptr) << error;
    if (child == nullptr) return -1;
    int code = -1;
    if (!xvfb_test::WaitEnd(child, std::chrono::seconds(120), &code)) code = -1;
    plat::Process_Ops().release(child);
    return code;
  }

  fs::path game_;
  static inline int runs_ = 0;  // over all the tests of the process: each run starts with no best wave
};

// The step of the first log line holding `what` (-1 when there is none), and how many hold it.
int StepOf(const std::string& log, const std::string& what, int* count = nullptr) {
  std::istringstream in(log);
  std::string line;
  int first = -1, n = 0;
  while (std::getline(in, line))
    if (line.find(what) != std::string::npos && line.rfind("step ", 0) == 0) {
      if (first < 0) first = std::stoi(line.substr(5));
      ++n;
    }
  if (count != nullptr) *count = n;
  return first;
}

TEST_F(ArenaRecordTest, ARecordedArenaPlaysBackToTheSameGameOver) {
  const fs::path dir = testing_arena::Folder();
  ASSERT_EQ(Run("record", dir / "arena.rec", dir / "record.log"), 0);
  ASSERT_EQ(Run("playback", dir / "arena.rec", dir / "playback.log"), 0);
  const std::string recorded = ReadText(dir / "record.log"), replayed = ReadText(dir / "playback.log");
  EXPECT_EQ(fs::file_size(dir / "arena.rec") % kInputRecordFrameSize, 0u);

  EXPECT_EQ(StepOf(recorded, "wave 1"), 1) << recorded;
  EXPECT_EQ(StepOf(recorded, "spawner at"), 120) << recorded;
  EXPECT_EQ(StepOf(recorded, "enemy at"), 180) << recorded;
  // The recorded keys reached the game: the teleport, then the mine.
  EXPECT_EQ(StepOf(recorded, "selected 1"), 1) << recorded;
  EXPECT_GT(StepOf(recorded, "selected 3"), 30) << recorded;
  EXPECT_NE(recorded.find("selected 1", recorded.find("selected 3")), std::string::npos) << recorded;
  // The mine bought at the click (step 201, $100 to $50) slid towards the mouse, across the first
  // enemy's way: it armed and went off under the enemy alone, which died there and dropped its money
  // (wave 1 over), and the player walked over the money: $100 again.
  int mines = 0, blasts = 0;
  EXPECT_EQ(StepOf(recorded, "mine at", &mines), 201) << recorded;
  EXPECT_EQ(mines, 1);
  EXPECT_EQ(StepOf(recorded, "$50"), 201) << recorded;
  const int blast = StepOf(recorded, "explosion at", &blasts);
  EXPECT_EQ(blasts, 1);
  EXPECT_GE(blast, 201 + 60) << "armed before it went off\n" << recorded;
  EXPECT_EQ(StepOf(recorded, "money at"), blast) << recorded;
  EXPECT_EQ(StepOf(recorded, "wave 2"), blast) << recorded;
  const std::smatch where = [&] {
    std::smatch m;
    std::regex_search(recorded, m, std::regex("explosion at ([-0-9.]+),([-0-9.]+)"));
    return m;
  }();
  ASSERT_EQ(where.size(), 3u);
  const double bx = std::stod(where[1]), by = std::stod(where[2]);
  EXPECT_GT(std::hypot(bx - 320, by - 184), 100) << "slid away from the player";
  EXPECT_LT(std::abs(std::atan2(184 - by, 320 - bx) - std::atan2(184 - 144, 320 - 170)), 0.05) << "towards the mouse";
  int hundreds = 0;
  EXPECT_EQ(StepOf(recorded, "$100", &hundreds), 1) << recorded;
  EXPECT_EQ(hundreds, 2) << recorded;
  EXPECT_GT(StepOf(recorded.substr(recorded.find("money at")), "$100"), blast) << recorded;
  // The second wave's enemy ends the game.
  const int first = StepOf(recorded, "lives 1"), second = StepOf(recorded, "lives 0");
  ASSERT_GT(first, blast) << recorded;
  EXPECT_GE(second - first, 60) << recorded;
  int screens = 0;
  EXPECT_EQ(StepOf(recorded, "game-over screen", &screens), second) << recorded;
  EXPECT_EQ(screens, 1);
  EXPECT_NE(recorded.find("bestwave.save: [2 ]\n"), std::string::npos) << recorded;
  // The enemy walked from afar to the player, who stood at (320, 184).
  const std::smatch at = [&] {
    std::smatch m;
    std::regex_search(recorded, m, std::regex("enemy at ([-0-9.]+),([-0-9.]+)"));
    return m;
  }();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GT(std::hypot(std::stod(at[1]) - 320, std::stod(at[2]) - 184), 16);

  // Played back while other keys are pushed: the same game, step by step.
  EXPECT_EQ(replayed, recorded);
}

// In a real window on Xvfb servers of the test's own: a recording made from keys put into SDL's
// event queue plays back to the same game (in the window, and on the null devices), and the window
// saved at step 240 of the playback shows the walls, the floor, the standing player and the walking
// enemy where the watcher says they are, and the HUD's slots with the first one lit, its money and
// its wave counter.
TEST_F(ArenaRecordTest, AWindowRecordingPlaysBackAndTheSavedWindowShowsTheGame) {
  const fs::path dir = testing_arena::Folder();
  const auto inWindow = [&](const char* mode, const fs::path& log, const fs::path& shot) {
    Prepare(mode, dir / "window.rec", log, shot);
    const xvfb_test::ChildRun run =
        xvfb_test::RunChildOnOwnServer(170, "1600x900x24", "QVL_ARENA_XVFB", {"--gtest_filter=ArenaRecordChild.*"});
    Unprepare();
    return run;
  };
  const xvfb_test::ChildRun recording = inWindow("window-record", dir / "window-record.log", {});
  if (recording.missing) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(recording.failure.empty()) << recording.failure;
  ASSERT_TRUE(recording.ended);
  ASSERT_EQ(recording.code, 0);
  const std::string recorded = ReadText(dir / "window-record.log");
  EXPECT_EQ(StepOf(recorded, "spawner at"), 120) << recorded;
  EXPECT_EQ(StepOf(recorded, "enemy at"), 180) << recorded;
  EXPECT_GT(StepOf(recorded, "selected 3"), 30) << "the pushed keys reached the game\n" << recorded;
  EXPECT_NE(recorded.find("bestwave.save: [1 ]\n"), std::string::npos) << recorded;

  const xvfb_test::ChildRun playback = inWindow("window-playback", dir / "screen.log", dir / "shot.png");
  ASSERT_TRUE(playback.failure.empty()) << playback.failure;
  ASSERT_TRUE(playback.ended);
  ASSERT_EQ(playback.code, 0);
  const std::string log = ReadText(dir / "screen.log");
  std::string game = log;
  if (const size_t shotLine = game.find("shot:"); shotLine != std::string::npos)
    game.erase(shotLine, game.find('\n', shotLine) + 1 - shotLine);
  EXPECT_EQ(game, recorded) << "the same game in the window";
  ASSERT_EQ(Run("playback", dir / "window.rec", dir / "null.log"), 0);
  EXPECT_EQ(ReadText(dir / "null.log"), recorded) << "the same game on the null devices";

  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("shot: player ([-0-9.]+),([-0-9.]+) enemy ([-0-9.]+),([-0-9.]+)")))
      << log;
  const double px = std::stod(m[1]), py = std::stod(m[2]), ex = std::stod(m[3]), ey = std::stod(m[4]);

  datapack::PackImage screen;
  std::string error;
  ASSERT_TRUE(datapack::ReadPngFile((dir / "shot.png").string(), &screen, &error)) << error;
  ASSERT_GT(screen.width, 0);
  // The window pixel in the middle of room pixel (x, y) (the 640 x 360 view fills the window).
  const auto pixel = [&](double x, double y) {
    const int32_t sx = int32_t((std::floor(x) + 0.5) * screen.width / 640);
    const int32_t sy = int32_t((std::floor(y) + 0.5) * screen.height / 360);
    return testing_arena::Rgb(screen, sx, sy);
  };
  EXPECT_EQ(pixel(8, 8), 0x808080u) << "a border wall";
  EXPECT_EQ(pixel(170, 110), 0x808080u) << "a pillar";
  EXPECT_EQ(pixel(40, 40), 0x202020u) << "the floor";
  // The player's blue body (sprite rows 6 to 11, columns 4 to 11 around its origin at 8, 8).
  EXPECT_EQ(pixel(px - 2, py), 0x4080FFu) << px << "," << py;
  // The enemy's red body under its eyes, whichever way it faces.
  EXPECT_EQ(pixel(ex, ey + 2), 0xDC2828u) << ex << "," << ey;

  // The HUD's item slots (sprite 15's frames at GUI (4, 318), (36, 318) and (68, 318), the GUI the
  // room's size): the mine's, selected, in its own colours, the other two greyed by 0x808080. Each
  // is read at an inner pixel of its icon whose neighbours share its colour, so that the scaling to
  // the window does not blend it.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    datapack::PackImage icon;
    ASSERT_TRUE(datapack::ReadPngFile(
        std::string(QVL_SOURCE_DIR) + "/assets/arena/sprites/icon_" + std::to_string(k) + ".png", &icon, &error))
        << error;
    const auto at = [&](int32_t x, int32_t y) { return testing_arena::PixelAt(icon, x, y); };
    const auto even = [&](int32_t x, int32_t y) {
      if (at(x, y)[3] != 255) return false;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if (std::memcmp(at(x + dx, y + dy), at(x, y), 4) != 0) return false;
      return true;
    };
    int32_t ix = -1, iy = -1;
    for (int32_t y = 1; y + 1 < icon.height && ix < 0; ++y)
      for (int32_t x = 1; x + 1 < icon.width && ix < 0; ++x)
        if (even(x, y)) ix = x, iy = y;
    ASSERT_GE(ix, 0) << "no even inner pixel";
    const uint8_t* p = at(ix, iy);
    const uint32_t shown = pixel(4 + 32 * k + ix, 318 + iy);
    for (int c = 0; c < 3; ++c) {
      const int expected = k == 0 ? p[c] : p[c] * 128 / 255;
      EXPECT_NEAR(int(shown >> (16 - 8 * c) & 0xFF), expected, 2) << "channel " << c << " at " << ix << "," << iy;
    }
  }

  // The HUD's texts: the money in green from (0, 290), and the wave counter in white centred at the
  // top (over the border wall).
  struct Ink {
    int count = 0, left = 1 << 20, right = -1, top = 1 << 20;
  };
  const auto scan = [&](int x0, int y0, int x1, int y1, auto test) {
    Ink ink;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (test(pixel(x, y))) {
          ++ink.count;
          ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x), ink.top = std::min(ink.top, y);
        }
    return ink;
  };
  const Ink money = scan(0, 280, 120, 318, [](uint32_t c) {
    return (c >> 8 & 0xFF) >= 0x60 && (c >> 16) < 0x30 && (c & 0xFF) < 0x30;
  });
  EXPECT_GT(money.count, 20) << "the money in green";
  EXPECT_LE(money.left, 3);
  EXPECT_GE(money.top, 290);
  const Ink counter = scan(200, 0, 440, 20, [](uint32_t c) {
    return (c >> 16) > 0xD0 && (c >> 8 & 0xFF) > 0xD0 && (c & 0xFF) > 0xD0;
  });
  EXPECT_GT(counter.count, 20) << "the wave counter";
  EXPECT_NEAR((counter.left + counter.right) / 2.0, 320, 3) << counter.left << ".." << counter.right;
}

}  // namespace record_test
}  // namespace
