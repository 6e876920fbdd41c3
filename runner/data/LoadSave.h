// LoadSave: path confinement to the bundle and the save area, allow-lists and whole-file reads and writes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// A name is first made absolute. A name under the current folder or the
// game's working directory is re-rooted into the area of the operation; a name
// already inside that area stays; anything else is refused unless file access
// is unrestricted or the name was allowed. Folder prefixes only match at a
// separator, and a symbolic link inside an area must not lead out of it.

// Set from the options (flag bit 28): absolute names outside the areas are used as they are.
extern bool LoadSave_UnrestrictedFiles;

struct AllowedPath {
  AllowedPath* next;
  char* path;      // private copy
  int32_t prefix;  // 0: one file, compared exactly; 1: a folder prefix
};
extern AllowedPath* LoadSave_ReadAllowList;
extern AllowedPath* LoadSave_WriteAllowList;

// Adds an entry at the head of the list; returns the copied text.
const char* LoadSave_AllowPath(AllowedPath** list, const char* path, int32_t prefix);
bool LoadSave_IsPathAllowed(const AllowedPath* list, const char* fullPath);
bool LoadSave_IsPathAllowedPrefix(const AllowedPath* list, const char* fullPath);
// Empties both lists (process end and tests).
void LoadSave_ClearAllowLists();

// Resolve into `out` (capacity bytes). 0, or -1 when the name is missing (or,
// for the save area, empty) or the result does not fit; a refused name gives
// an empty result. Save resolution prints its refusals on the debug console unless `report` is
// false.
int LoadSave_ResolveBundlePath(char* out, int capacity, const char* name);
int LoadSave_ResolveSavePath(char* out, int capacity, const char* name, bool report = true);
// The same as strings; empty when the name is refused or does not resolve.
std::string LoadSave_ResolvedBundle(const char* name);
std::string LoadSave_ResolvedSave(const char* name);
// The save-area resolution of a read that goes on to the bundle: its refusal is printed only when
// the bundle refuses the name too. LoadSave_SaveFileExists and LoadSave_ReadSaveFile resolve so.
std::string LoadSave_ResolvedSaveToRead(const char* name);
// The file a name reads, the save area's when it is there, else the bundle's, as a text that is the
// same for every spelling of the name and every link to that file; empty when neither area holds it.
std::string LoadSave_LocalFileIdentity(const char* name);

// Resolved paths are held in buffers of this size.
constexpr int kLoadSavePathMax = 2048;

bool LoadSave_FileExists(const char* path);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
// A C stream on the path; null when it does not open or names no regular file (a folder, a FIFO, a
// device), which is never opened.
FILE* LoadSave_OpenCrtFile(const char* path, const char* mode);
// The whole file plus a NUL byte in memory-manager memory, or null.
void* LoadSave_ReadWholeFile(const char* path, int32_t* size);
void* LoadSave_ReadBundleFile(const char* name, int32_t* size);
void* LoadSave_ReadSaveFile(const char* name, int32_t* size);
// Reads a bundle file on a job worker and calls callback(data or null, size, user)
// there; the data then belongs to the callback. False when nothing was queued.
using LoadSaveReadCallback = void (*)(void* data, int32_t size, void* user);
bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, void* user);
// Writes the save-area file (making its folders): the bytes go to "<name>.tmp" in the same folder,
// are flushed to the disk and renamed over the name. False when the name is refused or any step
// fails; the previous file is then untouched.
bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int32_t length);
// The same for a path resolved already (any thread: nothing is resolved or printed): the bytes go
// to "<path>.tmp", are flushed to the disk and renamed over the path; missing folders are made.
// On failure the previous file is untouched and no temporary file is left.
enum class LoadSaveReplace { kWritten, kNotCreated, kFailed };
LoadSaveReplace LoadSave_ReplaceFile(const char* path, const void* bytes, int32_t length);
// Tests: called with the written temporary file just before the rename; false fails the write there.
extern bool (*LoadSave_BeforeReplaceHook)(const char* tempPath);
bool LoadSave_DeleteSaveFile(const char* name);
// Creates the folder part of the path with every missing parent.
void LoadSave_CreateFolderOf(const char* path);
