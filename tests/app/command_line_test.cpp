// Command line: the start-up options and the switches they set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/CommandLine.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/Options_Main.h"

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

}  // namespace
