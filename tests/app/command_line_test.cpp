// Command line: the start-up options and the switches they set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Header.h"
#include "data/Support.h"
#include "input/Gamepad_Devices.h"
#include "objects/Event_Passes.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/Options_Main.h"
#include "vm/DebugOverlay.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { Save(); }
  void TearDown() override { Restore(); }

  void Save() {
    loadConsole_ = LoadConsole;
    showDialog_ = g_bShowErrorDialog;
    dialogsDisabled_ = g_bDialogsDisabled;
    gcEnabled_ = GC_IsEnabled();
  }
  void Restore() {
    LoadConsole = loadConsole_;
    g_bShowErrorDialog = showDialog_;
    g_bDialogsDisabled = dialogsDisabled_;
    GC_SetHeadless(false);
    GC_SetEnabled(gcEnabled_);
    g_bOutputLogOn = g_bDebugLogOn = g_bOutputDebugString = false;
    g_pOutputLogFileName = g_pDebugLogFileName = nullptr;
    Options_CommandLine() = OptionsCommandLine{};
    Options_Ini() = IniOptions{};
    Timing_SetSleepMargin(10);
  }

  tagIConsole* loadConsole_ = nullptr;
  bool showDialog_ = true, dialogsDisabled_ = false, gcEnabled_ = true;
};

TEST_F(CommandLineTest, SleepMargin) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"4", 4}, {"0", 0}, {"abc", 10}, {"-3", 10}, {"12x", 10}};
  for (const auto& c : cases) {
    Timing_SetSleepMargin(10);
    const char* argv[] = {"runner", "-game", "x.win", "-sleepmargin", c.value};
    ParseCommandLine(5, argv);
    EXPECT_EQ(Timing_GetSleepMargin(), c.expected) << c.value;
    EXPECT_TRUE(Options_CommandLine().sleepMargin) << "the options.ini key is ignored either way";
  }
  Timing_SetSleepMargin(10);
  const char* dangling[] = {"runner", "-sleepmargin"};
  ParseCommandLine(2, dangling);
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
}

TEST_F(CommandLineTest, OptionsSetTheirSwitches) {
  const struct {
    std::vector<const char*> args;
    bool (*check)();
  } cases[] = {
      {{"-noerrors"}, [] { return !g_bShowErrorDialog && !g_bDialogsDisabled; }},
      {{"-headless"}, [] { return CommandLine_Headless() && g_bDialogsDisabled && !GC_IsEnabled(); }},
      {{"-output", "out.log"},
       [] { return g_bOutputLogOn && g_pOutputLogFileName && std::strcmp(g_pOutputLogFileName, "out.log") == 0; }},
      {{"-debugoutput", "debug.log"},
       [] {
         return g_bDebugLogOn && std::strcmp(g_pDebugLogFileName, "debug.log") == 0 && LoadConsole == DebugConsole;
       }},
      {{"-outputdebugstring"}, [] { return g_bOutputDebugString; }},
      {{"-multivb"},
       [] { return Options_CommandLine().multiVB && Options_Ini().vertexBufferMethod == VertexBufferMethod::Several; }},
      {{"-novb"},
       [] { return Options_CommandLine().noVB && Options_Ini().vertexBufferMethod == VertexBufferMethod::None; }},
      {{"-manualvsync"}, [] { return Options_CommandLine().manualVSync && !Options_Ini().manualVSync; }},
      // An argument is taken whatever it looks like; unknown tokens and "-Debug" are no options.
      {{"-output", "-noerrors"}, [] { return g_bShowErrorDialog && std::strcmp(g_pOutputLogFileName, "-noerrors") == 0; }},
      {{"-Noerrors", "stray"}, [] { return g_bShowErrorDialog; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Restore();
    std::vector<const char*> argv = {"runner"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ParseCommandLine(int(argv.size()), argv.data());
    EXPECT_TRUE(c.check());
  }
}

// "-debug" shows the overlay's FPS window (only before a game is named) and "-audiodebug" adds its
// Audio window; every parse starts the overlay's flags from 0.
TEST_F(CommandLineTest, DebugOptionsSetTheOverlayFlags) {
  const std::string savedGame = CommandLine_Settings().gameFile;
  CommandLine_Settings().gameFile.clear();
  DebugOverlayFlags = 0x80;
  ParseCommandLine("runner -debug -audiodebug");
  EXPECT_EQ(DebugOverlayFlags, 0x40000012u);
  ParseCommandLine("runner -game g.win -debug");
  EXPECT_EQ(DebugOverlayFlags, 0u);
  ParseCommandLine("runner -audiodebug");
  EXPECT_EQ(DebugOverlayFlags, 0x40000010u);
  DebugOverlayFlags = 0;
  CommandLine_Settings().gameFile = savedGame;
}

TEST_F(CommandLineTest, TokensOfAWholeCommandLine) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"runner -game \"/my games/a.win\" -noaudio", {"runner", "-game", "/my games/a.win", "-noaudio"}},
      {"  a\tb\r\nc  ", {"a", "b", "c"}},
      {"x\"y z\"w \"\"", {"xy zw", ""}},  // quotes open and close inside a token
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine_Split(c.text), c.tokens) << c.text;
  EXPECT_TRUE(CommandLine_Split(nullptr).empty());
  std::vector<std::string> tokens;
  EXPECT_EQ(CommandLine_NextToken(3, "abc", &tokens), 3);
  EXPECT_TRUE(tokens.empty());

  // Neither the number of tokens nor their length is bounded.
  std::string text;
  for (int i = 0; i < 250; ++i) text += "t" + std::to_string(i) + " ";
  const std::string longToken(10000, 'x');
  text += longToken;
  const std::vector<std::string> many = CommandLine_Split(text.c_str());
  ASSERT_EQ(many.size(), 251u);
  EXPECT_EQ(many.back(), longToken);
}

TEST_F(CommandLineTest, TheWholeCommandLineIsReadIncludingItsFirstToken) {
  // A relaunch's command line starts with the option itself; every token goes to the scripts.
  ParseCommandLine("-game \"next game.win\" -profiledump prof.txt 120 -noaudio -nodirectinput -exit after.win");
  const CommandLineSettings& s = CommandLine_Settings();
  EXPECT_EQ(s.gameFile, "next game.win");
  EXPECT_EQ(s.profileFile, "prof.txt");
  EXPECT_EQ(s.profileInterval, 120);
  EXPECT_TRUE(s.noAudio);
  EXPECT_TRUE(s.noDirectInput);
  EXPECT_TRUE(g_GamepadNoDirectInput) << "the gamepads keep to slots 0-3";
  EXPECT_EQ(s.exitGame, "after.win");
  EXPECT_EQ(CommandLine_ParamCount(), 9);
  char* third = CommandLine_GetParam(1);
  EXPECT_STREQ(third, "next game.win");
  MemoryManager::Free(third);
  // "-noaudio" is reset by the next parse; "-exit" is taken by the relaunch.
  EXPECT_EQ(Runner_PrepareRelaunch(), (std::vector<std::string>{"-game", "after.win"}));
  EXPECT_TRUE(Runner_PrepareRelaunch().empty());
  ParseCommandLine("-monitor span -inawindow");
  EXPECT_TRUE(GameData_InAWindow()) << "the header's full-screen flag is cleared";
  EXPECT_FALSE(CommandLine_Settings().noAudio);
  EXPECT_EQ(CommandLine_Settings().monitorMode, 2);
  ParseCommandLine("runner");
  EXPECT_FALSE(GameData_InAWindow());
  CommandLine_Settings() = CommandLineSettings{};
  g_EventPassesNoDirectInput = false;
  g_GamepadNoDirectInput = false;
}

}  // namespace
