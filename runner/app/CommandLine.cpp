// Command line: reads the start-up options into the switches of the error reporter, consoles, collector, loader and options.
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/GameData_Load.h"
#include "data/Options_Main.h"

namespace {

constexpr long kMaxSleepMarginMs = 1000;  // a margin longer than a second is a typing slip, not a setting

bool g_headless = false;
// The console globals keep pointers to these texts.
std::string g_outputLog;
std::string g_debugLog;

bool Is(const char* token, const char* option) { return std::strcmp(token, option) == 0; }

// Whole text a number from 0 to kMaxSleepMarginMs; anything else leaves the margin as it is.
void SetSleepMargin(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long ms = std::strtol(text, &end, 10);
  if (errno == 0 && end != text && *end == 0 && ms >= 0 && ms <= kMaxSleepMarginMs) Timing_SetSleepMargin(int(ms));
}

}  // namespace

void ParseCommandLine(int argc, const char* const* argv) {
  // An option's argument is the next token whatever it looks like; a missing one is empty.
  auto argument = [&](int* i) -> const char* { return *i + 1 < argc ? argv[++*i] : ""; };
  for (int i = 1; i < argc; ++i) {
    const char* t = argv[i];
    if (Is(t, "-game")) {
      GameData_SetGameFileName(argument(&i));
    } else if (Is(t, "-noerrors")) {
      g_bShowErrorDialog = false;
    } else if (Is(t, "-headless")) {
      g_headless = true;
      g_bDialogsDisabled = true;
      GameData_SetHeadless(true);
      GC_SetHeadless(true);
    } else if (Is(t, "-output")) {
      g_outputLog = argument(&i);
      g_pOutputLogFileName = g_outputLog.c_str();
      g_bOutputLogOn = true;
    } else if (Is(t, "-debugoutput")) {
      g_debugLog = argument(&i);
      g_pDebugLogFileName = g_debugLog.c_str();
      g_bDebugLogOn = true;
      LoadConsole = DebugConsole;  // start-up traces print from now on
    } else if (Is(t, "-outputdebugstring")) {
      g_bOutputDebugString = true;
    } else if (Is(t, "-sleepmargin")) {
      SetSleepMargin(argument(&i));
      Options_CommandLine().sleepMargin = true;
    } else if (Is(t, "-multivb")) {
      Options_CommandLine().multiVB = true;
      Options_Ini().vertexBufferMethod = VertexBufferMethod::Several;
    } else if (Is(t, "-novb")) {
      Options_CommandLine().noVB = true;
      Options_Ini().vertexBufferMethod = VertexBufferMethod::None;
    } else if (Is(t, "-manualvsync")) {
      Options_CommandLine().manualVSync = true;
    }
  }
}

bool CommandLine_Headless() { return g_headless; }
