// Runner_Main: start-up and shutdown of the runner around one game: early initialisation, loading
// the game data, and the teardown.
#pragma once

// Early initialisation before the game file is read: the out-of-memory handler, the clock, the
// CRC-32 table, the memory manager and the builtin-variable table. True (every step returns).
bool Runner_Init();

// Job workers, the game file (ending the process when there is none), the first pass (which
// registers the builtins), the second pass, Variable_Global_Init and PrepareGame. False when the
// game data did not load (any load error of either pass; "Failed to load the game\n" on the debug
// console) or a preparation step failed; the game is then not started.
bool Runner_LoadAndStart();

// The process entry's work: the default game file ("data.win" beside the executable), the command
// line, Runner_Init, Runner_LoadAndStart, the summary and Runner_Shutdown. Returns the exit code:
// 0 when the game was loaded and prepared, 1 when it was not.
int Runner_Main(int argc, char** argv);

// Prints what was loaded: the game's names, the chunks, code entries, variables, functions,
// scripts and options.
void Runner_PrintLoaded();

// Frees the tables of the game and stops the job workers and the collector.
void Runner_Shutdown();
