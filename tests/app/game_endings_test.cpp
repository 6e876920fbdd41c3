// Every way a game ends keeps what it wrote: a packed game run as a user runs it (audio on, a looping
// sound playing) writes a file in its Create event and one in its Game End event, and ends by
// game_end, by its window's close, by SIGTERM, or by losing its display (an X server of its own
// killed under it); in Room End it may also ask for a room change or a restart, which is refused
// as the game is ending. Every row runs Game End with the sound still playing, exits with the code
// Game End gave, and leaves both files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "datapack/SoundWriter.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"

namespace {
namespace game_endings_test {

namespace fs = std::filesystem;
using script::Value;

QVL_FUNCTION(game_end);
QVL_FUNCTION(game_restart);
QVL_FUNCTION(room_goto);
QVL_FUNCTION(file_text_open_write);
QVL_FUNCTION(file_text_write_string);
QVL_FUNCTION(file_text_close);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(audio_is_playing);
QVL_FUNCTION(string);

enum class Ending { kGameEnd, kClose, kSigterm, kDisplayLost };
enum class InRoomEnd { kNothing, kRoomGoto, kRestart };

// The row the child plays, set before it starts (the Xvfb child reads it from its arguments).
Ending g_ending = Ending::kGameEnd;
InRoomEnd g_inRoomEnd = InRoomEnd::kNothing;
int g_steps = 0;

constexpr int kEndStep = 3;           // the step that ends the game
constexpr int kStillRunningStep = 600;
constexpr int kStillRunning = 70;     // the child's exit code when the game ran on
constexpr int kGameEndCode = 9;       // what Game End passes to game_end

void WriteText(TdObjectBase* self, TdObjectBase* other, const char* name, const Value& text) {
  const Value file = script::Call(self, other, fn_file_text_open_write, name);
  script::Call(self, other, fn_file_text_write_string, file, text);
  script::Call(self, other, fn_file_text_close, file);
}

// The X server the child's display names is killed as a crashing server dies: its lock file holds
// its process id.
void KillOwnXServer() {
  std::string display;
  if (!plat::Env_Get("DISPLAY", &display) || display.size() < 2) std::_Exit(kStillRunning + 1);
  std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 1) std::_Exit(kStillRunning + 2);
  kill(pid_t(pid), SIGKILL);
}

QVL_EVENT(obj_gend, Create, 0) {
  QVL_FRAME;
  WriteText(self, other, "create.txt", "made in Create");
  script::Call(self, other, fn_audio_play_sound, 0, 1, true);
}

QVL_EVENT(obj_gend, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == kEndStep) {
    switch (g_ending) {
      case Ending::kGameEnd:
        script::Call(self, other, fn_game_end);
        break;
      case Ending::kClose: {
        plat::WindowMessage close;
        close.kind = plat::WindowMessageKind::kClose;
        plat::Window_Ops().postMessage(g_MainWindow, close);
        break;
      }
      case Ending::kSigterm:
        std::raise(SIGTERM);
        break;
      case Ending::kDisplayLost:
        KillOwnXServer();
        break;
    }
  } else if (g_steps > kStillRunningStep) {
    std::_Exit(kStillRunning);
  }
}

QVL_EVENT(obj_gend, Other, 5) {  // Room End
  QVL_FRAME;
  if (g_inRoomEnd == InRoomEnd::kRoomGoto) script::Call(self, other, fn_room_goto, 0);
  if (g_inRoomEnd == InRoomEnd::kRestart) script::Call(self, other, fn_game_restart);
}

QVL_EVENT(obj_gend, Other, 3) {  // Game End
  QVL_FRAME;
  const Value playing = script::Call(self, other, fn_audio_is_playing, 0);
  WriteText(self, other, "gameend.txt", Value("Game End, sound playing ") + script::Call(self, other, fn_string, playing));
  script::Call(self, other, fn_game_end, kGameEndCode);
}

std::vector<uint8_t> Game() {
  return testing_runner::OneObjectGame(
      "game_endings",
      testing_runner::HandlerObject(
          "obj_gend", {{kEventCreate, 0}, {kEventStep, 0}, {kEventOther, kOtherRoomEnd}, {kEventOther, kOtherGameEnd}}),
      [](datapack::GameDescription& g) {
        datapack::SoundInfo hum;
        hum.name = "snd_gend_hum";
        hum.data = datapack::MakeWav(1, 16, 22050, std::vector<int16_t>(22050, 1000));
        g.sounds = std::vector<std::optional<datapack::SoundInfo>>{hum};
        g.audioGroupNames = std::vector<std::string>{"audiogroup_default"};
        datapack::OptionsInfo options;
        options.optionBits |= uint64_t(1) << datapack::OptionBit::AudioGroups;  // audio on
        g.options = options;
      });
}

std::string ReadText(const fs::path& folder, const char* name) {
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename() == name) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
  return "(none)";
}

// The runner on the game with its save area in `xdg`; the process ends with the runner's code.
[[noreturn]] void RunGame(const std::string& game, const fs::path& xdg) {
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  std::vector<std::string> args = {"-game", game, "-outputdebugstring"};
  std::exit(testing_runner::RunRunner(args));
}

class GameEndingsTest : public testing_runner::RunnerFolderTest {
 protected:
  GameEndingsTest() : RunnerFolderTest("game_endings_test_") {}
};
using GameEndingsDeathTest = GameEndingsTest;

TEST_F(GameEndingsDeathTest, EveryEndingRunsGameEndWithTheSoundOnAndKeepsTheFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("game.win", Game());
  const struct {
    const char* name;
    Ending ending;
    InRoomEnd inRoomEnd;
  } rows[] = {
      {"game_end", Ending::kGameEnd, InRoomEnd::kNothing},
      {"game_end, room_goto in Room End", Ending::kGameEnd, InRoomEnd::kRoomGoto},
      {"game_end, game_restart in Room End", Ending::kGameEnd, InRoomEnd::kRestart},
      {"window closed", Ending::kClose, InRoomEnd::kNothing},
      {"window closed, room_goto in Room End", Ending::kClose, InRoomEnd::kRoomGoto},
      {"SIGTERM", Ending::kSigterm, InRoomEnd::kNothing},
      {"SIGTERM, game_restart in Room End", Ending::kSigterm, InRoomEnd::kRestart},
      {"display lost", Ending::kDisplayLost, InRoomEnd::kNothing},
      {"display lost, room_goto in Room End", Ending::kDisplayLost, InRoomEnd::kRoomGoto},
  };
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path xdg = dir_ / ("xdg" + std::to_string(row++));
    g_ending = r.ending;
    g_inRoomEnd = r.inRoomEnd;
    g_steps = 0;
    if (r.ending == Ending::kDisplayLost) {
      // A real window on an X server of the test's own, which the game kills.
      const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
          390, "640x480x24", "QVL_GAME_ENDINGS_CHILD",
          {"--gtest_filter=GameEndingsChild.DisplayLost", game, xdg.string(),
           std::to_string(int(r.inRoomEnd))});
      if (run.missing) {
        std::fprintf(stderr, "Xvfb is not installed (Debian package xvfb): the row \"%s\" is skipped\n", r.name);
        continue;
      }
      ASSERT_TRUE(run.failure.empty()) << run.failure;
      ASSERT_TRUE(run.ended) << "the runner did not end once its display was gone";
      EXPECT_EQ(run.code, kGameEndCode);
    } else {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      EXPECT_EXIT(RunGame(game, xdg), ::testing::ExitedWithCode(kGameEndCode), "");
    }
    EXPECT_EQ(ReadText(xdg, "create.txt"), "made in Create");
    EXPECT_EQ(ReadText(xdg, "gameend.txt"), "Game End, sound playing 1");
  }
}

// The display-lost row's child: the game on a real window of the server the parent started.
TEST(GameEndingsChild, DisplayLost) {
  std::string flag;
  if (!plat::Env_Get("QVL_GAME_ENDINGS_CHILD", &flag)) GTEST_SKIP() << "runs only inside the endings test";
  const std::vector<std::string> args = ::testing::internal::GetArgvs();
  if (args.size() < 4) std::_Exit(kStillRunning + 3);
  const std::string game = args[args.size() - 3];
  const fs::path xdg = args[args.size() - 2];
  g_ending = Ending::kDisplayLost;
  g_inRoomEnd = InRoomEnd(std::stoi(args.back()));
  g_steps = 0;
  RunGame(game, xdg);
}

}  // namespace game_endings_test
}  // namespace
