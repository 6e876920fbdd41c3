// File-system and process utilities of the file builtins, the loader and game_change.
#pragma once
#include <string>
#include <vector>

// Texts returned as char* are new memory-manager strings that the caller frees.

bool Directory_Exists(const char* path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool Directory_CreatePath(const char* path);
// Deletes the folder with everything in it. Symbolic links inside are removed
// as links, never followed; a path that is itself a link is refused. The first
// entry that cannot be deleted stops the walk. True when the folder is gone.
bool Directory_DeleteTree(const char* path);

// True when the path exists and is neither a folder nor a device.
bool File_Exists(const char* path);
int File_Rename(const char* oldName, const char* newName);  // 0 on success

// "X:" when the name starts with a drive letter and colon, else "".
char* Filename_GetDrive(const char* name);
// From the last '.' on, dot included; "" without a dot.
char* Filename_GetExtension(const char* name);
// The text after the last '\' or '/', or the whole name.
char* Filename_GetName(const char* name);

char* WorkingDirectory_Get();

// The temporary folder ($TMPDIR, else /tmp), read once at start-up.
void TempDirectory_Init();
char* TempDirectory_Get();

// Splits launch parameters as the command line is split: blanks separate
// tokens, a double quote toggles quoting and is dropped.
std::vector<std::string> LaunchProcess_SplitArguments(const char* arguments);

// Starts program with the arguments (never through a shell). An empty program
// starts this executable in the current folder followed by `folder`. With wait
// set, returns only when the process has ended. True when it started.
bool LaunchProcess(const char* program, const char* arguments, const char* folder, int wait);
