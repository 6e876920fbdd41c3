// Folders in the save area, file search over the save area and the bundle, file names and the environment.
#pragma once
#include <cstdint>
#include <string>

bool Directory_ExistsInAreas(const char* name);  // directory_exists: save area, then bundle
bool Directory_CreateInSave(const char* name);   // directory_create
void Directory_DestroyInSave(const char* name);  // directory_destroy: bundle folders are never touched

// The attribute bits (read-only 1, hidden 2, system 4, folder 16, archive 32)
// of the save-area file, else of the bundle file; 0 when neither exists.
uint32_t File_GetAttributes(const char* name);

// One search at a time. The pattern's last component may hold wildcards; the
// save area is searched first, then the bundle, each folder's names in byte
// order, a name found in both listed once. A folder is listed only when the
// mask has the folder bit; other entries when the mask has no other bit, or
// one of their own bits.
std::string FileFind_First(const char* pattern, uint32_t mask);  // "" when nothing matched
std::string FileFind_Next();                                     // "" once used up
void FileFind_Close();

// File-name texts; the file system is consulted only for names without a separator.
std::string Filename_Path(const char* path);  // folder with its trailing separator
std::string Filename_Dir(const char* path);   // folder without it
std::string Filename_ChangeExt(const char* path, const char* extension);

// The variable's value, or "" when it is not set.
std::string Environment_GetVariable(const char* name);
