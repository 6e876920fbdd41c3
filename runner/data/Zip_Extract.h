// Zip_Extract: zip archives unpacked into the save area, at once or, after an asynchronous buffer
// load, on a job worker that writes every file (one Save-Load event at the end), and the zip_unzip
// builtins.
#pragma once
#include <cstdint>

// Entry names that could leave the target folder are refused, and so are entries declaring more
// than this many bytes.
constexpr int64_t kZipMaxEntryBytes = int64_t{256} << 20;

// True when the name stays inside the folder it is unpacked to: relative, no ".." component and
// no drive letter.
bool Zip_EntryNameIsSafe(const char* name);
// Unpacks every entry of the archive file into the folder (both resolved paths); the number of
// entries, 0 when the archive cannot be opened. An entry that is not written whole is said on the
// console. When slots > 0 the output paths of the first
// entries are written into consecutive slots of slotSize bytes.
int32_t Zip_Unzip(const char* zipPath, const char* folder, int32_t slots, int32_t slotSize, char* slotMemory);
// Loads the archive (save area, else bundle) asynchronously, then unpacks it and writes every entry
// on a job worker; the id of the load request, or -1. The one Save-Load event says 0 when every
// non-empty entry was written whole, -1 when any was not (refused, unreadable, short, damaged or
// not writable: each is said on the console, and the other entries are still written).
int32_t Zip_UnzipAsync(const char* zipName, const char* folder);

// Registers zip_unzip and zip_unzip_async (called by the file registrar).
void InitZipUnzipFunctions();
