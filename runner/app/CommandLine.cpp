// Command line: tokens of the whole command line and the switches of the error reporter, consoles, collector, loader, options and start-up.
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "data/GameData_Load.h"
#include "data/Options_Main.h"
#include "data/Support.h"
#include "objects/Event_Passes.h"

namespace {

constexpr long kMaxSleepMarginMs = 1000;  // a margin longer than a second is a typing slip, not a setting
constexpr uint32_t kDebugFlagsDebug = 0x40000002;
constexpr uint32_t kDebugFlagsAudio = 0x40000010;

CommandLineSettings g_settings;
// The console globals keep pointers to these texts.
std::string g_outputLog;
std::string g_debugLog;

// Whole text a number from 0 to kMaxSleepMarginMs; anything else leaves the margin as it is.
void SetSleepMargin(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long ms = std::strtol(text, &end, 10);
  if (errno == 0 && end != text && *end == 0 && ms >= 0 && ms <= kMaxSleepMarginMs) Timing_SetSleepMargin(int(ms));
}

bool IsSeparator(char c) { return c >= 1 && c <= 32; }

}  // namespace

CommandLineSettings& CommandLine_Settings() { return g_settings; }
bool CommandLine_Headless() { return g_settings.headless; }

int32_t CommandLine_NextToken(int32_t position, const char* text, std::vector<std::string>* tokens) {
  if (text == nullptr || text[position] == 0) return position;
  while (IsSeparator(text[position])) ++position;
  if (text[position] == 0) return position;
  std::string token;
  bool quoted = false;
  for (char c; (c = text[position]) != 0 && (quoted || !IsSeparator(c)); ++position) {
    if (c == '"') quoted = !quoted;
    else token.push_back(c);
  }
  tokens->push_back(std::move(token));
  return position;
}

std::vector<std::string> CommandLine_Split(const char* text) {
  std::vector<std::string> tokens;
  if (text == nullptr) return tokens;
  for (int32_t at = 0; text[at] != 0;) {
    const int32_t next = CommandLine_NextToken(at, text, &tokens);
    if (next == at) break;
    at = next;
  }
  return tokens;
}

void ParseCommandLine(const char* text) {
  if (text == nullptr) return;
  ParseCommandLine(CommandLine_Split(text));
}

void ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> tokens;
  for (int i = 0; i < argc; ++i) tokens.emplace_back(argv[i] != nullptr ? argv[i] : "");
  ParseCommandLine(tokens);
}

void ParseCommandLine(const std::vector<std::string>& tokens) {
  CommandLineSettings& s = g_settings;
  s.debugFlags = 0;
  s.extensionCallsOff = s.record = s.playback = s.noAudio = s.inAWindow = false;
  s.oldExec = false;
  GameData_SetInAWindow(false);

  std::vector<const char*> pointers;
  for (const std::string& t : tokens) pointers.push_back(t.c_str());
  CommandLine_SetParams(int(pointers.size()), pointers.data());

  const size_t count = tokens.size();
  auto argument = [&](size_t* i) -> const std::string& {
    static const std::string kEmpty;
    return *i + 1 < count ? tokens[++*i] : kEmpty;
  };
  for (size_t i = 0; i < count; ++i) {
    const std::string& t = tokens[i];
    if (t == "-game") {
      s.gameFile = argument(&i);
      GameData_SetGameFileName(s.gameFile.c_str());
    } else if (t == "-debug") {
      if (s.gameFile.empty()) s.debugFlags = kDebugFlagsDebug;
    } else if (t == "-trace") {
      s.trace = true;
    } else if (t == "-vmtrace") {
      s.vmTrace = true;
    } else if (t == "-ext") {
      s.extensionCallsOff = true;
    } else if (t == "-noerrors") {
      g_bShowErrorDialog = false;
    } else if (t == "-oldexec") {
      s.oldExec = true;
    } else if (t == "-noaudio") {
      s.noAudio = true;
    } else if (t == "-inawindow") {
      s.inAWindow = true;
      GameData_SetInAWindow(true);
    } else if (t == "-minidump") {
      s.crashHandling = true;
      s.fullDump = false;
    } else if (t == "-fullminidump") {
      s.crashHandling = true;
      s.fullDump = true;
    } else if (t == "-outputdebugstring") {
      g_bOutputDebugString = true;
    } else if (t == "-minidumpdir") {
      s.dumpFolder = argument(&i);
    } else if (t == "-exit") {
      s.exitGame = argument(&i);
    } else if (t == "-dir") {
      s.dir = argument(&i);
    } else if (t == "-tddebugpath") {
      s.debugInfoPath = argument(&i);
    } else if (t == "-record") {
      s.record = true;
      s.inputFile = argument(&i);
    } else if (t == "-playback") {
      s.playback = true;
      s.inputFile = argument(&i);
    } else if (t == "-audiodebug") {
      s.debugFlags |= kDebugFlagsAudio;
    } else if (t == "-networkdebug") {
      s.networkDebug = true;
    } else if (t == "-output") {
      g_outputLog = argument(&i);
      g_pOutputLogFileName = g_outputLog.c_str();
      g_bOutputLogOn = true;
    } else if (t == "-debugoutput") {
      g_debugLog = argument(&i);
      g_pDebugLogFileName = g_debugLog.c_str();
      g_bDebugLogOn = true;
      LoadConsole = DebugConsole;  // start-up traces print from now on
    } else if (t == "-headless") {
      s.headless = true;
      s.crashHandling = true;
      g_bDialogsDisabled = true;
      GameData_SetHeadless(true);
      GC_SetHeadless(true);
    } else if (t == "-profiledump") {
      s.profileFile = argument(&i);
      s.profileFrames = std::atol(argument(&i).c_str());
    } else if (t == "-sleepmargin") {
      SetSleepMargin(argument(&i).c_str());
      Options_CommandLine().sleepMargin = true;
    } else if (t == "-multivb") {
      Options_CommandLine().multiVB = true;
      Options_Ini().vertexBufferMethod = VertexBufferMethod::Several;
    } else if (t == "-novb") {
      Options_CommandLine().noVB = true;
      Options_Ini().vertexBufferMethod = VertexBufferMethod::None;
    } else if (t == "-manualvsync") {
      Options_CommandLine().manualVSync = true;
    } else if (t == "-nodirectinput") {
      s.noDirectInput = true;
      g_EventPassesNoDirectInput = true;
    } else if (t == "-wallpaper") {
      s.wallpaper = true;
    } else if (t == "-monitor") {
      const std::string& which = argument(&i);
      if (which == "span") {
        s.monitorMode = 2;
      } else if (which == "main") {
        s.monitorMode = 0;
      } else {
        s.monitorMode = 1;
        s.monitorNumber = std::atol(which.c_str());
      }
    }
    // "-software", "-intel", "-vanillaGFX", "-compresstextures" and "-runTest" are accepted and
    // change nothing, as any unknown token.
  }
}
