// Script file slots over LoadSaveFile: open, read, write and close by slot; whole-file helpers.
#include "data/File_Slots.h"

#include <cstdio>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"
#include "data/LoadSaveFOpen.h"
#include "data/Support_FileM.h"
#include "platform/fs.h"

// Raise hands out these pointers themselves, not copies, so a caller may keep one but must not
// free it.
const char* const kFileErrMaxExceeded = "Cannot open another file (maximum exceeded).";
const char* const kFileErrCloseUnopenedText = "Trying to close text file that has not been opened.";
const char* const kFileErrNotForReading = "File is not opened for reading.";
const char* const kFileErrNotForWriting = "File not opened for writing.";
const char* const kFileErrCloseUnopened = "Trying to close unopened file.";
const char* const kFileErrRewriteUnopened = "Trying to rewrite unopened file.";
const char* const kFileErrNotOpened = "File is not opened.";
const char* const kFileErrReadingByte = "Error reading byte.";

namespace {

// The state decides which calls a slot takes: Reader wants kReading, Writer kWriting, and
// appending counts as writing. kClosed is 0, so the zero-initialised table starts with free slots.
enum TextState : int32_t { kClosed = 0, kReading = 1, kWriting = 2 };

// The slot owns its name and its file. A failed open can leave a name behind while the state is
// still kClosed; the next SetName on the slot frees it.
struct TextSlot {
  int32_t state;
  char* name;
  LoadSaveFile* file;
};

// A separate flag marks the slot as taken, since mode 0 is a real mode: reading. Mode 1 is
// writing, and other values allow both.
struct BinarySlot {
  bool open;
  char* name;
  int32_t mode;
  LoadSaveFile* file;
};

// Slot 0 is never handed out: the searches start at 1 and InRange refuses it.
TextSlot g_text[kFileSlotCount];
BinarySlot g_binary[kFileSlotCount];

// The error is written on failure and never cleared, so the caller has to set it to null
// beforehand to tell the two cases apart. A null error pointer is allowed.
void Raise(const char** error, const char* text) {
  if (error) *error = text;
}

bool InRange(int slot) { return slot >= 1 && slot < kFileSlotCount; }

void SetName(char** slotName, const std::string& name) {
  if (*slotName) QV_FREE(*slotName);
  *slotName = MemoryManager::StrDup(name.c_str());
}

void FreeName(char** slotName) {
  if (*slotName) QV_FREE(*slotName);
  *slotName = nullptr;
}

// Finds the lowest free slot without reserving it. The callers set the state only after opening
// the file, so their failure paths need not give the slot back.
int FreeTextSlot(const char** error) {
  for (int i = 1; i < kFileSlotCount; ++i)
    if (g_text[i].state == kClosed) return i;
  Raise(error, kFileErrMaxExceeded);
  return -1;
}

int FreeBinarySlot(const char** error) {
  for (int i = 1; i < kFileSlotCount; ++i)
    if (!g_binary[i].open) return i;
  Raise(error, kFileErrMaxExceeded);
  return -1;
}

// Where a file to read is: the save area first, then the bundle; with
// fallBackToSave, the save-area name when it is in neither.
std::string FindForReading(const char* name, bool fallBackToSave) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolvedSave(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolvedBundle(name);
  // FileBin_Open needs this name to create a file that does not exist yet; without the fallback an
  // empty text means not found.
  return fallBackToSave ? LoadSave_ResolvedSaveToRead(name) : std::string();
}

TextSlot* Reader(int slot, const char** error) {
  if (!InRange(slot) || g_text[slot].state != kReading) {
    Raise(error, kFileErrNotForReading);
    return nullptr;
  }
  return &g_text[slot];
}

TextSlot* Writer(int slot, const char** error) {
  if (!InRange(slot) || g_text[slot].state != kWriting) {
    Raise(error, kFileErrNotForWriting);
    return nullptr;
  }
  return &g_text[slot];
}

BinarySlot* OpenBinary(int slot, const char** error, const char* text) {
  if (!InRange(slot) || !g_binary[slot].open) {
    Raise(error, text);
    return nullptr;
  }
  return &g_binary[slot];
}

// A file that will not open is only logged: error stays untouched, unlike when the slots run out.
int FailedText(const char* shownName) {
  DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", shownName);
  return -1;
}

}  // namespace

// Drops a file without writing it back.
static void Discard(LoadSaveFile* file) {
  if (!file) return;
  file->writeFlag = 0;
  LoadSave_fclose(file);
}

// Unlike the CloseAll functions below, this throws pending writes away. It takes in slot 0 and
// closed slots too, which works because FreeName and Discard accept null.
void FileSlots_Reset() {
  for (int i = 0; i < kFileSlotCount; ++i) {
    FreeName(&g_text[i].name);
    Discard(g_text[i].file);
    g_text[i] = TextSlot{};
    FreeName(&g_binary[i].name);
    Discard(g_binary[i].file);
    g_binary[i] = BinarySlot{};
  }
}

int FileText_OpenRead(const char* name, const char** error) {
  int slot = FreeTextSlot(error);
  if (slot < 0) return -1;
  std::string resolved = FindForReading(name, false);
  if (resolved.empty()) return FailedText(name ? name : "");
  SetName(&g_text[slot].name, resolved);
  LoadSaveFile* f = LoadSave_fopen(resolved.c_str(), "rt");
  if (!f) return FailedText(resolved.c_str());
  g_text[slot].file = f;
  g_text[slot].state = kReading;
  return slot;
}

int FileText_OpenWrite(const char* name, const char** error) {
  int slot = FreeTextSlot(error);
  if (slot < 0) return -1;
  std::string resolved = LoadSave_ResolvedSave(name);
  // A refused name fails here: its bytes could never be written anywhere.
  if (resolved.empty()) return FailedText(name ? name : "");
  LoadSave_CreateFolderOf(resolved.c_str());
  SetName(&g_text[slot].name, resolved);
  LoadSaveFile* f = LoadSave_fopen(resolved.c_str(), "w");
  if (!f) return FailedText(resolved.c_str());
  g_text[slot].file = f;
  g_text[slot].state = kWriting;
  return slot;
}

int FileText_OpenAppend(const char* name, const char** error) {
  int slot = FreeTextSlot(error);
  if (slot < 0) return -1;
  std::string resolved = LoadSave_ResolvedSave(name);
  if (resolved.empty()) return FailedText(name ? name : "");
  // The copy has to come before the open, so that "a+" continues after the bundle's bytes. A file
  // already in the save area is left as it is.
  if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
    // Appending to a bundle file starts from a copy of it in the save area.
    int32_t size = 0;
    if (void* bytes = LoadSave_ReadBundleFile(name, &size)) {
      LoadSave_WriteSaveFile(resolved.c_str(), bytes, size);
      QV_FREE(bytes);
    }
  }
  LoadSave_CreateFolderOf(resolved.c_str());
  SetName(&g_text[slot].name, resolved);
  LoadSaveFile* f = LoadSave_fopen(resolved.c_str(), "a+");
  if (!f) return FailedText(resolved.c_str());
  g_text[slot].file = f;
  g_text[slot].state = kWriting;
  return slot;
}

int FileText_OpenFromString(const char* text, int32_t length, const char** error) {
  int slot = FreeTextSlot(error);
  if (slot < 0) return -1;
  g_text[slot].file = LoadSave_OpenFromMemory(text, text ? length : 0, true);
  SetName(&g_text[slot].name, "FileFromString");
  g_text[slot].state = kReading;
  return slot;
}

// Only a slot number out of range is an error; closing a slot that is already closed does nothing.
void FileText_Close(int slot, const char** error) {
  if (!InRange(slot)) {
    Raise(error, kFileErrCloseUnopenedText);
    return;
  }
  TextSlot& s = g_text[slot];
  if (s.state == kReading || s.state == kWriting) {
    FreeName(&s.name);
    LoadSave_fclose(s.file);
    s.file = nullptr;
  }
  s.state = kClosed;
}

// Reads up to the line break without taking it, so a second call in a row returns an empty text.
// For "ab\ncd" the order is FileText_ReadString "ab", FileText_ReadLn the break,
// FileText_ReadString "cd". Bytes of 0xFF are left out.
std::string FileText_ReadString(int slot, const char** error) {
  std::string out;
  TextSlot* s = Reader(slot, error);
  if (!s) return out;
  while (!LoadSave_feof(s->file)) {
    int c = LoadSave_fgetc(s->file);
    if (c == '\n' || c == '\r') {
      // The line break stays unread for file_text_readln.
      LoadSave_fseek(s->file, -1, 1);
      break;
    }
    if (c != 0xFF) out += static_cast<char>(c);
  }
  return out;
}

double FileText_ReadReal(int slot, const char** error) {
  double v = 0.0;
  if (TextSlot* s = Reader(slot, error)) LoadSave_ReadReal(s->file, &v);
  return v;
}

// The returned text includes its '\n'. A '\r' is an ordinary character here, though
// FileText_ReadString stops at it.
std::string FileText_ReadLn(int slot, const char** error) {
  std::string out;
  TextSlot* s = Reader(slot, error);
  if (!s) return out;
  while (!LoadSave_feof(s->file)) {
    int c = LoadSave_fgetc(s->file);
    out += static_cast<char>(c);
    if (c == '\n') break;
  }
  return out;
}

// A slot not open for reading gives false along with the error, so a loop that waits for true must
// check the error as well.
bool FileText_Eof(int slot, const char** error) {
  TextSlot* s = Reader(slot, error);
  return s ? LoadSave_feof(s->file) : false;
}

bool FileText_Eoln(int slot, const char** error) {
  TextSlot* s = Reader(slot, error);
  return s ? LoadSave_AtEndOfLine(s->file) : false;
}

void FileText_WriteString(int slot, const char* text, const char** error) {
  if (TextSlot* s = Writer(slot, error)) LoadSave_fputs(s->file, text ? text : "");
}

void FileText_WriteReal(int slot, double value, const char** error) {
  TextSlot* s = Writer(slot, error);
  if (!s) return;
  char text[64];
  // %g keeps six significant digits: 3.14159265 becomes "3.14159" and 1234567 becomes
  // "1.23457e+06". The space separates the number from whatever is written next.
  std::snprintf(text, sizeof(text), "%g ", value);
  LoadSave_fputs(s->file, text);
}

void FileText_WriteLn(int slot, const char** error) {
  if (TextSlot* s = Writer(slot, error)) LoadSave_fputs(s->file, "\n");
}

int FileBin_Open(const char* name, int mode, const char** error) {
  int slot = FreeBinarySlot(error);
  if (slot < 0) return -1;
  std::string resolved = FindForReading(name, true);
  SetName(&g_binary[slot].name, resolved);
  const char* openMode = mode == 0 ? "rb" : (mode == 1 ? "wb" : "rw");
  if (mode != 0 && !resolved.empty()) LoadSave_CreateFolderOf(resolved.c_str());
  LoadSaveFile* f = resolved.empty() ? nullptr : LoadSave_fopen(resolved.c_str(), openMode);
  if (!f) {
    FreeName(&g_binary[slot].name);
    DebugConsole->Output("Error opening binary file %s\n", name ? name : "");
    return -1;
  }
  g_binary[slot].file = f;
  g_binary[slot].mode = mode;
  g_binary[slot].open = true;
  return slot;
}

// Empties the file by closing and reopening it under the same slot number. The mode becomes 1, so
// FileBin_ReadByte raises its error from then on, even for a file opened for both.
void FileBin_Rewrite(int slot, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrRewriteUnopened);
  if (!s) return;
  LoadSave_fclose(s->file);
  s->file = LoadSave_fopen(s->name, "wb+");
  s->mode = 1;
  if (!s->file) {
    // The name no longer resolves for writing; the slot cannot stay half open.
    FreeName(&s->name);
    s->open = false;
  }
}

void FileBin_Close(int slot, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrCloseUnopened);
  if (!s) return;
  LoadSave_fclose(s->file);
  s->file = nullptr;
  FreeName(&s->name);
  s->open = false;
}

int32_t FileBin_Position(int slot, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrNotOpened);
  return s ? LoadSave_ftell(s->file) : 0;
}

// Relies on LoadSave_fseek returning the new position, where C's fseek returns 0. In a 10-byte
// file read up to 4, the seek to the end gives 10 and the last seek goes back to 4.
int32_t FileBin_Size(int slot, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrNotOpened);
  if (!s) return 0;
  int32_t here = LoadSave_ftell(s->file);
  int32_t size = LoadSave_fseek(s->file, 0, 2);
  LoadSave_fseek(s->file, here, 0);
  return size;
}

void FileBin_Seek(int slot, int32_t position, const char** error) {
  if (BinarySlot* s = OpenBinary(slot, error, kFileErrNotOpened)) LoadSave_fseek(s->file, position, 0);
}

// 0 is both a byte value and the failure result, so only error tells them apart. A file opened
// with mode 1 fails before a read is tried.
int FileBin_ReadByte(int slot, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrNotOpened);
  if (!s) return 0;
  uint8_t b = 0;
  if (s->mode == 1 || LoadSave_fread(&b, 1, 1, s->file) != 1) {
    Raise(error, kFileErrReadingByte);
    return 0;
  }
  return b;
}

// A write to a slot opened for reading is dropped without an error. Values wrap to one byte: 300
// is written as 44 and -1 as 255.
void FileBin_WriteByte(int slot, int value, const char** error) {
  BinarySlot* s = OpenBinary(slot, error, kFileErrNotOpened);
  if (!s || s->mode == 0) return;
  uint8_t b = static_cast<uint8_t>(value & 0xFF);
  LoadSave_fwrite(&b, 1, 1, s->file);
}

bool File_ExistsInAreas(const char* name) { return LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name); }

// Deleting and renaming write the save area: a name it refuses is reported even when it may be read.
bool File_DeleteInSave(const char* name) {
  const std::string path = LoadSave_ResolvedSave(name);
  if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
  return plat::Fs_RemoveFile(path.c_str());
}

// Returns 1 when renamed, -1 when the old name is refused or has no file in the save area, and 0
// when the new name is refused or the rename fails.
int File_RenameInSave(const char* oldName, const char* newName) {
  std::string from = LoadSave_ResolvedSave(oldName);
  if (from.empty() || !LoadSave_FileExists(from.c_str())) return -1;
  std::string to = LoadSave_ResolvedSave(newName);
  if (to.empty()) return 0;
  return File_Rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

// Returns 0 when written and -1 otherwise. The source may come from either area; the destination
// is checked first, so a refused name costs no read.
int File_CopyToSave(const char* source, const char* destination) {
  std::string from = FindForReading(source, true);
  std::string to = LoadSave_ResolvedSave(destination);
  if (to.empty()) {
    DebugConsole->Output("Unable to open destination file %s\n", destination ? destination : "");
    return -1;
  }
  LoadSave_CreateFolderOf(to.c_str());
  // The source is read whole before the destination is created: copying a file
  // onto itself must not truncate it first.
  int32_t size = 0;
  void* bytes = from.empty() ? nullptr : LoadSave_ReadWholeFile(from.c_str(), &size);
  if (!bytes) bytes = LoadSave_ReadBundleFile(source, &size);
  if (!bytes) {
    DebugConsole->Output("Unable to open source file %s\n", source ? source : "");
    return -1;
  }
  // Written as saves are: the previous destination stays whole when the copy cannot be finished
  // (a full disk), never cut short.
  const LoadSaveReplace written = LoadSave_ReplaceFile(to.c_str(), bytes, size);
  QV_FREE(bytes);
  if (written == LoadSaveReplace::kNotCreated)
    DebugConsole->Output("Unable to open destination file %s\n", destination ? destination : "");
  return written == LoadSaveReplace::kWritten ? 0 : -1;
}

// Closes through FileBin_Close with the write flag untouched, so written bytes are kept where
// FileSlots_Reset drops them. No error pointer is needed, as the slots closed are known to be
// open.
void BinaryFiles_CloseAll() {
  for (int i = 1; i < kFileSlotCount; ++i) {
    if (g_binary[i].open) FileBin_Close(i, nullptr);
    FreeName(&g_binary[i].name);
  }
}

// Leaves the whole table free, so the next text file opened gets slot 1 again.
void TextFiles_CloseAll() {
  for (int i = 1; i < kFileSlotCount; ++i)
    if (g_text[i].state != kClosed) FileText_Close(i, nullptr);
}
