// Script file slots: text and binary files by slot number, and whole-file exists, delete, rename and copy.
#pragma once
#include <cstdint>
#include <string>

// Slots 1 to 31 of each kind; slot 0 is never used.
constexpr int kFileSlotCount = 32;

// Operations that the builtins must raise as runtime errors set *error to the
// exact text and leave their result as given; printed failures go to the debug
// console here. `error` may be null.
extern const char* const kFileErrMaxExceeded;       // "Cannot open another file (maximum exceeded)."
extern const char* const kFileErrCloseUnopenedText;  // "Trying to close text file that has not been opened."
extern const char* const kFileErrNotForReading;     // "File is not opened for reading."
extern const char* const kFileErrNotForWriting;     // "File not opened for writing."
extern const char* const kFileErrCloseUnopened;     // "Trying to close unopened file."
extern const char* const kFileErrRewriteUnopened;   // "Trying to rewrite unopened file."
extern const char* const kFileErrNotOpened;         // "File is not opened."
extern const char* const kFileErrReadingByte;       // "Error reading byte."

// Empties both slot tables (start-up); files still open are dropped without being written.
void FileSlots_Reset();

// Text files. The open functions give the slot, or -1.
int FileText_OpenRead(const char* name, const char** error);
int FileText_OpenWrite(const char* name, const char** error);
int FileText_OpenAppend(const char* name, const char** error);
int FileText_OpenFromString(const char* text, int32_t length, const char** error);
void FileText_Close(int slot, const char** error);
std::string FileText_ReadString(int slot, const char** error);
double FileText_ReadReal(int slot, const char** error);
std::string FileText_ReadLn(int slot, const char** error);
bool FileText_Eof(int slot, const char** error);
bool FileText_Eoln(int slot, const char** error);
void FileText_WriteString(int slot, const char* text, const char** error);
void FileText_WriteReal(int slot, double value, const char** error);
void FileText_WriteLn(int slot, const char** error);

// Binary files; mode 0 read, 1 write, anything else read and write.
int FileBin_Open(const char* name, int mode, const char** error);
void FileBin_Rewrite(int slot, const char** error);
void FileBin_Close(int slot, const char** error);
int32_t FileBin_Position(int slot, const char** error);
int32_t FileBin_Size(int slot, const char** error);
void FileBin_Seek(int slot, int32_t position, const char** error);
int FileBin_ReadByte(int slot, const char** error);
void FileBin_WriteByte(int slot, int value, const char** error);

// Whole files by name.
bool File_ExistsInAreas(const char* name);  // file_exists
bool File_DeleteInSave(const char* name);   // file_delete: save-area files only
// file_rename: 1 renamed, 0 failed, -1 when the old file is not in the save area
// (the builtin then leaves its result undefined).
int File_RenameInSave(const char* oldName, const char* newName);
int File_CopyToSave(const char* source, const char* destination);  // file_copy: 0, or -1

// Game end: every open binary file is closed, written back when open for
// writing. Text files open for writing are written back too, so that a game
// that ends without closing them keeps what it wrote.
void BinaryFiles_CloseAll();
void TextFiles_CloseAll();
