// Game folders: the bundle folder of the game file, the per-game save folder and working_directory.
#pragma once

// Sets the game file whose folder is the bundle; forgets the cached bundle folder.
void GameFolders_SetGameFile(const char* gameFile);
// The game's save name (game header) and its save-under-roaming flag (header flag 0x2000);
// forgets the cached save folder.
void GameFolders_SetSaveName(const char* saveName, bool roaming);

// The folder of the game file with a trailing '/', made absolute against the
// current folder; cached until the game file changes. Empty before a game file is set.
const char* GetBundleDirectory();

// The save folder: the local application-data folder (roaming: the
// configuration folder), '/', the save name and '/'; cached after the first
// success. Empty when the game has no usable save name or no such folder exists:
// the save area is then absent and resolution refuses save names.
const char* GetSavePrePend();

// The builtin variable working_directory: the game file's folder with its
// trailing separator, set by the loader before any script runs.
void GameFolders_SetWorkingDirectory(const char* folder);
const char* GameFolders_GetWorkingDirectory();
