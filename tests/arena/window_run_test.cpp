// The arena as ./run.sh packs it, played in a real window on an Xvfb server of the test's own by the
// runner's entry with the runner's compiled entries (arena_shot_runner): a "-playback" file skips
// the login with 'X', waits out the title and stands still in the arena until the first enemy has
// taken both lives; when the playback is over the window is saved with screen_save and closed, and
// the runner exits with 0. The saved window shows the game-over screen of a player who did not log
// in: "Game over!", the waves line and "Press Z to restart", and no leaderboard table. The run is
// waited for while its frame count goes on rising, however long the machine's load or the
// collector's torture mode make it.
#include <signal.h>
#include <sys/wait.h>

#include "arena/arena_screen.h"
#include "platform/xvfb_fixture.h"

namespace {
namespace window_run_test {

namespace fs = std::filesystem;

constexpr int32_t kKeyX = 88;
// The playback: 'X' held two frames from frame 10, then nothing up to the frame the window is saved
// in, well after the game over (frame 541 on the runner's clock here: the title's 180 steps and its
// fade, the first enemy at arena step 180 and its two hits).
constexpr int kSkipFrame = 10, kPlaybackFrames = 800;
// A run whose frame count has not moved for this long hangs; the server and the runner are bounded
// by "timeout" at kRunLimit in any case, so that neither outlives a test that stopped waiting.
constexpr std::chrono::seconds kStall{120};
constexpr int kRunLimit = 1800;

// The runner's id and frames drawn, from its progress file; false while there is none.
bool ReadProgress(const fs::path& file, int* pid, int* frame) {
  std::ifstream in(file);
  return bool(in >> *pid >> *frame);
}

// Ends the server on `display` when its last client did not end it (it writes its id into the
// display's lock file).
void EndServer(int display) {
  std::ifstream lock("/tmp/.X" + std::to_string(display) + "-lock");
  int pid = -1;
  if (lock >> pid && pid > 0) kill(pid, SIGTERM);
}

// Waits for the runner's end while it makes progress; a runner that stalls is killed. True with its
// exit code when it ended by itself.
bool WaitWhileItGoesOn(plat::ProcessHandle* runner, const fs::path& progress, int* code, std::string* why) {
  int pid = -1, frame = -1, seenFrame = -1;
  auto moved = std::chrono::steady_clock::now();
  while (plat::Process_Ops().running(runner, code)) {
    if (ReadProgress(progress, &pid, &frame) && frame != seenFrame) {
      seenFrame = frame;
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved > kStall) {
      *why = "no frame for " + std::to_string(kStall.count()) + " s after frame " + std::to_string(seenFrame);
      if (pid > 0) kill(pid, SIGKILL);
      xvfb_test::WaitEnd(runner, std::chrono::seconds(20), code);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(ArenaWindowRun, ThePackedGamePlayedBackInAWindowEndsOnTheGameOverScreen) {
  const fs::path dir = testing_arena::Folder() / "window_run";
  fs::create_directories(dir / "xdg");
  // Packed as ./run.sh packs it: the packer with the runner's code list beside the runner.
  const std::string pack = std::string(QVL_DATAPACK) + " -o " + (dir / "data.win").string() + " " +
                           testing_arena::ManifestPath() + " 2>&1";
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
  std::vector<std::vector<int32_t>> frames(kPlaybackFrames);
  frames[kSkipFrame] = frames[kSkipFrame + 1] = {kKeyX};
  testing_arena::WriteBytes(dir / "input.rec", testing_arena::PlaybackFrames(frames));

  const std::string xvfb = xvfb_test::FindOnPath("Xvfb"), timeout = xvfb_test::FindOnPath("timeout");
  if (xvfb.empty() || timeout.empty()) GTEST_SKIP() << "Xvfb is not installed";
  std::string failure;
  const xvfb_test::Server server = xvfb_test::StartServer(xvfb, timeout, 190, "1600x900x24", &failure, kRunLimit);
  ASSERT_NE(server.process, nullptr) << failure;
  std::string oldDisplay, oldXdg;
  const bool hadDisplay = plat::Env_Get("DISPLAY", &oldDisplay), hadXdg = plat::Env_Get("XDG_DATA_HOME", &oldXdg);
  setenv("DISPLAY", (":" + std::to_string(server.display)).c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  setenv("QVL_SHOT_NAME", "gameover.png", 1);
  setenv("QVL_SHOT_LOG", (dir / "shot.log").c_str(), 1);
  setenv("QVL_SHOT_PROGRESS", (dir / "progress").c_str(), 1);
  fs::remove(dir / "progress");
  int error = 0;
  plat::ProcessHandle* runner = plat::Process_Ops().spawn(
      xvfb_test::BoundedByTimeout(timeout,
                                  {QVL_SHOT_RUNNER, "-game", (dir / "data.win").string(), "-playback",
                                   (dir / "input.rec").string()},
                                  kRunLimit),
      "", &error);
  hadDisplay ? setenv("DISPLAY", oldDisplay.c_str(), 1) : unsetenv("DISPLAY");
  hadXdg ? setenv("XDG_DATA_HOME", oldXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  unsetenv("QVL_SHOT_NAME");
  unsetenv("QVL_SHOT_LOG");
  unsetenv("QVL_SHOT_PROGRESS");
  if (runner == nullptr) EndServer(server.display);
  ASSERT_NE(runner, nullptr) << error;
  int code = -1;
  std::string stalled;
  const bool ended = WaitWhileItGoesOn(runner, dir / "progress", &code, &stalled);
  plat::Process_Ops().release(runner);
  int serverCode = 0;
  if (!xvfb_test::WaitEnd(server.process, std::chrono::seconds(20), &serverCode)) {
    EndServer(server.display);
    xvfb_test::WaitEnd(server.process, std::chrono::seconds(20), &serverCode);
  }
  plat::Process_Ops().release(server.process);
  ASSERT_TRUE(ended) << stalled;
  EXPECT_EQ(code, 0);

  std::ifstream logFile(dir / "shot.log");
  const std::string log(std::istreambuf_iterator<char>(logFile), {});
  int gameOver = -1, shot = -1;
  ASSERT_EQ(std::sscanf(log.c_str(), "gameover %d shot %d", &gameOver, &shot), 2) << log;
  EXPECT_GT(gameOver, kSkipFrame + 180) << "after the title";
  EXPECT_LT(gameOver, shot);

  fs::path saved;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir / "xdg"))
    if (e.path().filename() == "gameover.png") saved = e.path();
  ASSERT_FALSE(saved.empty()) << "no saved window";
  datapack::PackImage screen;
  std::string readError;
  ASSERT_TRUE(datapack::ReadPngFile(saved.string(), &screen, &readError)) << readError;
  ASSERT_GT(screen.width, 0);
  // Near-white window pixels over the GUI rectangle [x0, x1) x [y0, y1) (the 640 x 360 GUI fills
  // the window), with the leftmost and rightmost columns holding one.
  struct Ink {
    int count = 0, left = 1 << 20, right = -1;
  };
  const auto bright = [&](int x0, int y0, int x1, int y1) {
    Ink ink;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int sx = int((x + 0.5) * screen.width / 640), sy = int((y + 0.5) * screen.height / 360);
        if (testing_arena::NearWhite(testing_arena::PixelAt(screen, sx, sy))) {
          ++ink.count;
          ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        }
      }
    return ink;
  };
  // "Game over!" from the top, the waves line from y 20 and "Press Z to restart" from y 328 (right of
  // the HUD's item slots), each centred on x 320; the waves line is the widest of the three.
  const Ink title = bright(0, 0, 640, 20), waves = bright(0, 20, 640, 40), restart = bright(140, 328, 640, 360);
  for (const Ink* line : {&title, &waves, &restart}) {
    EXPECT_GT(line->count, 30);
    EXPECT_NEAR((line->left + line->right) / 2.0, 320, 4) << line->left << ".." << line->right;
  }
  EXPECT_GT(waves.right - waves.left, title.right - title.left);
  // Not logged in: no table headers.
  EXPECT_EQ(bright(200, 50, 222, 64).count, 0) << "N.";
  EXPECT_EQ(bright(400, 50, 440, 64).count, 0) << "WAVE";
}

}  // namespace window_run_test
}  // namespace
