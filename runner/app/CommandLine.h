// Command line: the options the runner reads at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the next token of a whole command-line text from `position`: blanks and control
// characters separate tokens, a double quote toggles quoting and is dropped. Appends the token to
// `tokens` and returns the position behind it; at the end of the text (or for a null text) it
// returns `position` and appends nothing. Tokens have no length limit.
int32_t CommandLine_NextToken(int32_t position, const char* text, std::vector<std::string>* tokens);
// Every token of a text.
std::vector<std::string> CommandLine_Split(const char* text);

// Reads the options of every token (the first one included: a relaunch's command line starts with
// "-game") and keeps all tokens for the scripts (parameter_count, parameter_string). An option's
// argument is the next token whatever it looks like; a missing one is the empty text. Unknown
// tokens are skipped.
void ParseCommandLine(const std::vector<std::string>& tokens);
void ParseCommandLine(int argc, const char* const* argv);
// The whole text form.
void ParseCommandLine(const char* text);

// The switches and names the options set, for the start-up steps that consult them.
struct CommandLineSettings {
  std::string gameFile;           // "-game", or "data.win" beside the executable; empty when none
  bool headless = false;
  bool crashHandling = false;     // "-minidump", "-fullminidump", "-headless"
  bool fullDump = false;
  std::string dumpFolder;         // "-minidumpdir"
  std::string exitGame;           // "-exit": the game run next in the same process
  std::string dir, debugInfoPath; // "-dir", "-tddebugpath": kept, nothing else
  bool record = false, playback = false;
  std::string inputFile;          // "-record" and "-playback"
  std::string profileFile;        // "-profiledump FILE N": the profiler's report file
  long profileInterval = 0;       // N: seconds between reports; 0 (or not a number): only at exit
  bool noAudio = false, inAWindow = false, noDirectInput = false, wallpaper = false;
  bool extensionCallsOff = false, trace = false, vmTrace = false, networkDebug = false;
  int32_t debugPort = 0;           // "-debugport N": the debugger link listens on 127.0.0.1:N
  bool debugWait = false;          // "-debugwait": the game waits for the debugger first
  int32_t monitorMode = 0;        // "-monitor": 2 span, 0 main, 1 a number
  long monitorNumber = 0;
};
CommandLineSettings& CommandLine_Settings();

// The options the runner understands, one line each, and its exit codes (printed by "-h",
// "-help" and "--help", which take the place of a run).
const char* CommandLine_Usage();
// Whether the tokens (the executable's path first) ask for the usage text.
bool CommandLine_AsksForHelp(int argc, const char* const* argv);
// The file an option that writes a list and exits names ("-codelist FILE": the compiled entries,
// "-builtinlist FILE": the builtin functions), null when the tokens hold no such option; the empty
// text when FILE is missing.
const char* CommandLine_OptionFile(int argc, const char* const* argv, const char* option);

// When a log file given by "-output" or "-debugoutput" cannot be written, says so on stderr
// (once per file); the run goes on without that log.
void CommandLine_CheckLogFiles();

// "-headless": no frame loop, no dialogs, no collector.
bool CommandLine_Headless();
