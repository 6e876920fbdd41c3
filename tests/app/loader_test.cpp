// Start-up loading: the game file named on the command line, "options.ini" beside it with the
// command line's precedence, the debug file, the builtin registrars' group order, and a missing game.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/QVL_Functions.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "core/saved_builtins.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Header.h"
#include "data/GameData_Load.h"
#include "data/Options_Main.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "net/Network_Socket.h"
#include "net/Wallpaper_Network.h"

namespace {

namespace fs = std::filesystem;

// Drives the real start-up calls against a private temporary directory. A test writes its files
// there first, calls Start, then reads the results through the process-wide accessors. Options,
// sleep margin, game file name and the headless flag outlive a test, so they are reset both before
// and after it.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("loader_test_" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Reset();
  }
  void TearDown() override {
    // Also runs after tests that have already freed the game themselves, so freeing with nothing
    // loaded has to stay harmless.
    Runner_FreeGameData();
    Reset();
    fs::remove_all(dir_);
  }
  // Puts back the process-wide settings a start changes; 10 is the margin the "defaults" case
  // expects. It leaves loaded game data alone, so callers free that separately.
  static void Reset() {
    Options_CommandLine() = OptionsCommandLine{};
    Options_Ini() = IniOptions{};
    Timing_SetSleepMargin(10);
    GameData_SetGameFileName(nullptr);
    GameData_SetHeadless(false);
  }

  // data.win with a header and, when given, an options chunk constant "@@SleepMargin".
  std::string WriteGame(const char* sleepMarginConstant = nullptr) {
    datapack::FormWriter form;
    datapack::HeaderInfo h;
    h.version = 17;
    h.gameName = "loader_test";
    datapack::WriteHeader(form.Add("GEN8"), h);
    datapack::OptionsInfo options;
    // Without a constant the options chunk is still written, just with no constants in it.
    if (sleepMarginConstant) options.constants = {{"@@SleepMargin", sleepMarginConstant}};
    datapack::WriteOptions(form.Add("OPTN"), options);
    form.AddStrings();
    WriteFile("data.win", form.Build());
    return (dir_ / "data.win").string();
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before Start reads it.
  void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void WriteText(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // The start-up path up to the second pass, with the command line given.
  bool Start(std::vector<const char*> args) {
    // Parsing expects the program name at index 0, as in main's argv. The vector is a copy, but
    // its pointers are the caller's, so the strings behind them must live through the call.
    args.insert(args.begin(), "runner");
    ParseCommandLine(int(args.size()), args.data());
    // The order matters: parsing supplies the file name, loading fills the image, and both passes
    // read that image. A missing game ends the process here instead of returning false.
    RunnerLoadGame();
    if (!GameData_FirstPass(GameData_Image(), GameData_ImageSize())) return false;
    return LoadGameData();
  }

  fs::path dir_;
};

TEST_F(LoaderTest, TheNamedGameFileIsReadWhole) {
  const std::string game = WriteGame();
  ASSERT_TRUE(Start({"-game", game.c_str()}));
  // The loader keeps the resolved path, so the expected one is made canonical too; a temporary
  // directory reached through a symbolic link would otherwise differ.
  EXPECT_EQ(std::string(GameData_GameFile()), fs::canonical(game).string());
  EXPECT_EQ(GameData_ImageSize(), fs::file_size(game));
  EXPECT_STREQ(GameData_Header().gameName, "loader_test");
  // This index is one past the file's last byte, so the image buffer must be at least one byte
  // longer than the size it reports.
  EXPECT_EQ(GameData_Image()[GameData_ImageSize()], 0) << "the guard byte after the image";
  EXPECT_EQ(GameData_OptionsIni(), nullptr);
  EXPECT_EQ(DebugInfo_Image(), nullptr);
}

// Command line over "options.ini" over the defaults; the options chunk's "@@SleepMargin" last of all.
TEST_F(LoaderTest, OptionPrecedence) {
  // Each row states all three results, so a row about one key also checks that the others keep
  // their defaults. In the "-manualvsync" row the ini field is expected to stay false even though
  // the file sets AlternateSyncMethod=1.
  const struct {
    const char* name;
    std::vector<const char*> args;
    const char* ini;       // null: no options.ini
    const char* constant;  // null: no "@@SleepMargin"
    int32_t sleepMargin;
    VertexBufferMethod vertexBuffers;
    bool manualVSync;
  } cases[] = {
      {"defaults", {}, nullptr, nullptr, 10, VertexBufferMethod::Shared, false},
      {"ini", {}, "[Windows]\nSleepMargin=7\nVertexBufferMethod=1\nAlternateSyncMethod=1\n", nullptr, 7,
       VertexBufferMethod::Several, true},
      {"command line over ini", {"-sleepmargin", "5", "-novb", "-manualvsync"},
       "[Windows]\nSleepMargin=7\nVertexBufferMethod=1\nAlternateSyncMethod=1\n", nullptr, 5, VertexBufferMethod::None,
       false},
      {"-multivb over ini", {"-multivb"}, "[Windows]\nVertexBufferMethod=2\n", nullptr, 10,
       VertexBufferMethod::Several, false},
      {"negative margin reads 0", {}, "[Windows]\nSleepMargin=-3\n", nullptr, 0, VertexBufferMethod::Shared, false},
      {"unknown method ignored, margin without digits 0", {}, "[Windows]\nVertexBufferMethod=5\nSleepMargin=abc\n", nullptr, 0,
       VertexBufferMethod::Shared, false},
      {"keys outside [Windows] ignored", {}, "[DEFAULT]\nSleepMargin=7\n", nullptr, 10, VertexBufferMethod::Shared,
       false},
      {"chunk constant over ini", {}, "[Windows]\nSleepMargin=7\n", "12", 12, VertexBufferMethod::Shared, false},
      {"chunk constant over command line", {"-sleepmargin", "5"}, "[Windows]\nSleepMargin=7\n", "12", 12,
       VertexBufferMethod::Shared, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case clears the options and the previous case's
    // ini file itself.
    Reset();
    fs::remove(dir_ / "options.ini");
    if (c.ini) WriteText("options.ini", c.ini);
    const std::string game = WriteGame(c.constant);
    std::vector<const char*> args = {"-game", game.c_str()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(Start(args));
    EXPECT_EQ(Timing_GetSleepMargin(), c.sleepMargin);
    EXPECT_EQ(Options_Ini().vertexBufferMethod, c.vertexBuffers);
    EXPECT_EQ(Options_Ini().manualVSync, c.manualVSync);
    EXPECT_EQ(GameData_OptionsIni() != nullptr, c.ini != nullptr);
    // Each case starts with no game loaded, as a new process would.
    Runner_FreeGameData();
  }
}

TEST_F(LoaderTest, OrientationAndDebugKeys) {
  // These keys are read from [DEFAULT], unlike the sleep margin, which counts only under
  // [Windows]. A non-zero number such as 2 reads as 1, while words are case-sensitive: "True"
  // gives 1, "true" gives 0.
  WriteText("options.ini",
            "[DEFAULT]\nOrientLandscape=False\nOrientLandscapeFlipped=2\nOrientPortrait=true\n"
            "OrientPortraitFlipped=True\nDebug=1\nTrace=0\n");
  const std::string game = WriteGame();
  ASSERT_TRUE(Start({"-game", game.c_str()}));
  const IniOptions& o = Options_Ini();
  EXPECT_EQ(o.orientLandscape, 0);
  EXPECT_EQ(o.orientLandscapeFlipped, 1);
  EXPECT_EQ(o.orientPortrait, 0) << "only \"True\" is true";
  EXPECT_EQ(o.orientPortraitFlipped, 1);
  EXPECT_TRUE(o.debug);
  EXPECT_FALSE(o.trace);
}

TEST_F(LoaderTest, DebugFileBesideTheGameIsRead) {
  datapack::DebugFileInfo info;
  info.entryIndexes = {0};
  info.records = {std::vector<uint32_t>{7, 8}};
  // The debug file is found by sharing the game file's stem, data, with no argument naming it.
  WriteFile("data.tddebug", datapack::BuildDebugFile(info));
  const std::string game = WriteGame();
  ASSERT_TRUE(Start({"-game", game.c_str()}));
  EXPECT_TRUE(DebugInfo_HasTables());
  ASSERT_NE(DebugInfo_FindForCode(0), nullptr);
  // One call must drop both the debug image and the game image.
  Runner_FreeGameData();
  EXPECT_EQ(DebugInfo_Image(), nullptr);
  EXPECT_EQ(GameData_Image(), nullptr);
}

// The children end inside the statement, so nothing here makes files that a tear-down would remove.
TEST(LoaderDeathTest, WithoutAGameFileTheProcessEnds) {
  // In this style the child runs the test again from its start and draws its own random directory
  // name, so the pattern below matches only the end of the path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing =
      (fs::temp_directory_path() / ("loader_test_absent_" + std::to_string(std::random_device{}())) / "missing.win")
          .string();
  const char* argv[] = {"runner", "-game", missing.c_str()};
  EXPECT_EXIT(
      {
        ParseCommandLine(3, argv);
        RunnerLoadGame();
      },
      ::testing::ExitedWithCode(1), "Unable to find game!!: .*missing\\.win");
  // Headless with no game named: nothing asks for one, and nothing is shown.
  EXPECT_EXIT(
      {
        GameData_SetGameFileName(nullptr);
        GameData_SetHeadless(true);
        RunnerLoadGame();
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(QVLFunctionsTest, RegistrarsRunInTheirGroupOrder) {
  // Held for the whole test, so its destructor runs after the closing Function_FreeTable has
  // emptied the table.
  const testing_core::SavedBuiltinFunctions saved;
  const std::vector<std::string> expected = {
      "HighScore..", "Game..",    "Math..",    "Graphic..", "Action..",     "File..",       "Resource..",
      "Interaction..", "3D..",    "Particle..", "Misc..",   "Time..",       "DS..",         "Sound..",
      "Physics..",   "Gamepad..", "Buffers..", "Networking..", "Shaders..", "Tandry..",     "Multiplayer.."};
  std::vector<std::string> groups;
  // The count and the null name one past the end must agree, so a group added to one needs the
  // other.
  for (int i = 0; i < QVL_GroupCount(); ++i) groups.emplace_back(QVL_GroupName(i));
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(QVL_GroupName(QVL_GroupCount()), nullptr);

  // No game data is loaded here: the header a test before this one loaded goes first.
  GameData_ResetHeader();
  // Emptying the table first makes the indexes below come from this registration alone.
  Function_FreeTable();
  // The networking group applies "-networkdebug" before it registers, the multiplayer group
  // "-wallpaper".
  CommandLine_Settings().networkDebug = true;
  // Both settings must be in place before InitQVLFunctions, since the groups read them while
  // registering.
  CommandLine_Settings().wallpaper = true;
  InitQVLFunctions();
  EXPECT_TRUE(g_network_trace);
  EXPECT_TRUE(g_wallpaper_mode);
  int32_t wallpaperSetConfig = -1;
  EXPECT_TRUE(Function_Find("wallpaper_set_config", &wallpaperSetConfig));
  // This test has no fixture to reset anything, so the settings and the flags they switched on are
  // put back by hand.
  CommandLine_Settings().networkDebug = false;
  CommandLine_Settings().wallpaper = false;
  g_network_trace = false;
  g_wallpaper_mode = false;
  // The groups' order fixes the builtin indexes: maths (its parts in their order), files, 3D, misc (its
  // parts in their order), data structures, then the language's internal builtins at the end of the
  // platform group.
  const char* inOrder[] = {"abs",          "math_set_epsilon",  "random",         "randomise",
                           "string",       "string_hash_to_newline", "string_concat", "string_foreach",
                           "is_real",      "method",            "file_exists",    "matrix_get",
                           "matrix_transform_vertex", "draw_texture_flush", "draw_flush", "show_debug_message",
                           "variable_global_exists", "variable_clone", "date_current_datetime", "date_get_timezone",
                           "alarm_get",    "alarm_set",         "event_perform",  "event_perform_object",
                           "event_user",   "event_inherited",   "event_perform_async", "game_get_speed", "game_set_speed",
                           "debug_event",  "extension_exists",  "external_free",  "ds_list_create",
                           "network_create_socket", "network_set_config", "@@NewQVLObject@@"};
  // Starting at -1 lets the first builtin have index 0. Only a strict rise is required, so
  // builtins may be added between the listed names without breaking the test.
  int32_t previous = -1;
  for (const char* name : inOrder) {
    int32_t index = -1;
    // Stops at a name that is not registered, since its index would mean nothing in the
    // comparison.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_GT(index, previous) << name;
    previous = index;
  }
  // The collector and GIF builtins come only with second-generation game data (none is loaded here).
  int32_t index = -1;
  EXPECT_FALSE(Function_Find("gc_collect", &index));
  EXPECT_FALSE(Function_Find("gif_open", &index));
  EXPECT_FALSE(Function_Find("gpu_get_state", &index));
  Function_FreeTable();
}

}  // namespace
