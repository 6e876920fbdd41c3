// Runner_Main: the process entry and start-up and shutdown of the runner around one game: the
// '@' relocation, the outer loop of game passes with relaunch ("-exit"), early initialisation,
// loading and starting the game, the frame loop, the teardown and the crash report.
#pragma once
#include <string>
#include <vector>

// Early initialisation before the game file is read: the out-of-memory handler, the clock, the
// CRC-32 table, the memory manager and the builtin-variable table. True (every step returns).
bool Runner_Init();
// Gives the error reports the runner's event names, input clearing and game stop (Runner_Init
// does it; tests of the error paths call it on its own).
void Runner_InstallErrorNeighbours();
// Gives the rollback step, session set-up and listener the frame loop's phases, step routine, room
// changes and instance destruction (Runner_Init does it; the rollback tests call it on their own).
void Runner_InstallRollbackNeighbours();
// Gives the video player the audio engine's sample streams for a video's sound (Runner_Init does it;
// the video sound tests call it on their own).
void Runner_InstallVideoAudio();
// Gives the engine's mark sites the profiler and the debug overlay's timing markers, and the
// graphics device's frame begin and end the overlay's (Runner_Init does it; tests of the frame
// services call it on their own).
void Runner_InstallDebugNeighbours();
// Gives the resource builtins the sounds of the audio routines and the tag store the asset names
// (Runner_Init does it; tests of the resource builtins call it on their own).
void Runner_InstallResourceNeighbours();
// Gives the display set-up the window's way of staying on a display (Runner_Init does it; the
// window tests call it on their own).
void Runner_InstallDisplayNeighbours();
// The window builtins' services (g_WindowServices): the runner's window (Runner_Init calls it).
void Runner_InstallWindowServices();

// Job workers, the game file, the first pass (which registers the builtins), the main window and
// the graphics device, input, the second pass, Variable_Global_Init, PrepareGame and Run_Start.
// False when the game data did not load (any load error of either pass; "Failed to load the
// game\n" on the debug console) or a preparation step failed; the game is then not started.
bool Runner_LoadAndStart();

// The process entry: '@' relocation in the working folder, then one pass per game: the default
// game file ("data.win" beside the executable), the command line, crash handling, Runner_Init,
// Runner_LoadAndStart, the frame loop (not with "-headless"), Runner_FinishRun, Runner_Shutdown and
// the relaunch decision. Returns the exit code: game_end's argument, 1 when a game could not be
// loaded or prepared (or no game was named), else 0 (also after the window was closed).
int Runner_Main(int argc, char** argv);

// "-codelist FILE": writes the names of the compiled entries, one a line in code-index order after
// a comment line, to FILE (through a temporary file beside it). Returns the exit code: 0, or 1
// when the file cannot be written.
int Runner_WriteCodeList(const std::string& path);
// The name of the code list the build writes beside the runner; a game whose code entries do not
// match the runner's is repacked with it.
inline constexpr const char* kRunnerCodeListName = "code_list.txt";
// "-builtinlist FILE": writes the builtin functions a game's scripts may call, in the order of
// their ids (the builtin table a game load makes), one a line after comment lines: the name and
// its argument count (-1: any number); a second-generation game's first, then, after the line
// kBuiltinListFirstGenerationLine, a first-generation game's. Returns the exit code as Runner_WriteCodeList does.
int Runner_WriteBuiltinList(const std::string& path);
// Its name beside the runner, where the build writes it (vmasm reads it).
inline constexpr const char* kRunnerBuiltinListName = "builtin_list.txt";
// The list holds a second-generation game's builtins; this line starts those of a first-generation
// game, which follow in their own order.
inline constexpr const char* kBuiltinListFirstGenerationLine = "[first generation]";

// The window layer a pass uses when not headless (null: the real one over SDL2). Tests put a
// layer of their own here; under "-headless" the null layer is used whatever is set.
namespace plat {
struct WindowOps;
}
void Runner_SetWindowLayer(const plat::WindowOps* ops);

// Moves every plain file of `folder` whose name holds '@' to the path read with each '@' as a
// folder separator, creating the folders. A name with an empty, "." or ".." part, or a target
// that exists or would lie outside the folder, is left where it is. Returns the files moved.
int Runner_RelocateAtFiles(const std::string& folder);

// A game name made safe as one folder name: separators, ':' and control characters become '_',
// and an empty name or one of dots only gets a leading '_'.
std::string Runner_SanitiseFolderName(const std::string& name);

// The command line of the next pass when "-exit" named a game ("-game" and that file); empty
// when there is none. Clears the "-exit" name.
std::vector<std::string> Runner_PrepareRelaunch();

// Prints what was loaded: the game's names, the chunks, code entries, variables, functions,
// scripts and options.
void Runner_PrintLoaded();

// Input end at the end of a pass, and the profiler's last report in "-profiledump" runs.
void Runner_FinishRun();
// Frees the tables of the game and stops the job workers and the collector.
void Runner_Shutdown();
