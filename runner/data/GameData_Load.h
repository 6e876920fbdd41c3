// GameData_Load: finds and reads the game file, "options.ini" and the debug-information file,
// prepares the game after loading, and releases the loaded data at shutdown.
//
// Invariant while a game is loaded: the image is the whole game file followed by one NUL byte
// that no patch can reach (patches stay inside the CODE chunk), so a text read from the image
// always ends inside the block even when a hostile file points a string into patched code.
#pragma once
#include <cstddef>
#include <cstdint>

class IniFile;

// The game file named on the command line ("-game", or "data.win" beside the executable);
// null or empty when none was named.
void GameData_SetGameFileName(const char* name);
// "-headless": no dialog asks for a missing game file; the process ends instead.
void GameData_SetHeadless(bool headless);

// Chooses and reads the game file (kept as the image), "options.ini" beside it and the debug
// file; binds the compiled-code tables for the passes. When no game file can be read, shows
// "Unable to find game!!: %s" and ends the process with exit code 1 (headless and no file named:
// exit code 1 without a message).
void RunnerLoadGame();

// The loaded image and its size (without the guard byte); null before RunnerLoadGame.
uint8_t* GameData_Image();
size_t GameData_ImageSize();
// The full path of the game file that was read; empty before RunnerLoadGame.
const char* GameData_GameFile();
// The "options.ini" kept for the run, null when there was none beside the game file.
IniFile* GameData_OptionsIni();

// After a successful load: links and runs the scripts' global-init code; a failing step shows
// its message and gives false.
bool PrepareGame();

// Shutdown: forgets and frees the image, the debug file, "options.ini", the compiled-code
// tables' binding and every table read from the image.
void Runner_FreeGameData();
