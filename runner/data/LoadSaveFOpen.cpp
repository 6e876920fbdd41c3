// LoadSaveFile: in-memory files with C-style operations over the whole-file reads and writes.
#include "data/LoadSaveFOpen.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Memory_Manager.h"
#include "data/LoadSave.h"

namespace {

// Holds a file as one heap block and gives it stdio-like operations. LoadSave_fopen or
// LoadSave_OpenFromMemory builds the record; reads, writes and seeks then work only on data, size,
// position and usedSize, and nothing is stored until LoadSave_fclose saves the first usedSize
// bytes and frees the lot. A write runs GrowTo, the copy, then NoteWrite, so the room exists
// before it is filled and usedSize follows the new position. Only LoadSave_fclose accepts a null
// handle.
LoadSaveFile* NewFile() {
  auto* f = static_cast<LoadSaveFile*>(QV_CALLOC(sizeof(LoadSaveFile)));
  return f;
}

// Grows the contents to exactly n bytes; new bytes are 0.
void GrowTo(LoadSaveFile* f, int32_t n) {
  // A write inside the contents must not cut off the bytes behind it, so a smaller n changes
  // nothing.
  if (n <= f->size) return;
  f->data = static_cast<uint8_t*>(QV_REALLOC(f->data, static_cast<uint64_t>(n)));
  // This also fills the gap left by seeking past the end: with size 4 and position 10, a 2-byte
  // write grows to 12 and bytes 4 to 9 read as 0.
  std::memset(f->data + f->size, 0, static_cast<size_t>(n - f->size));
  f->size = n;
}

// Raises usedSize to the position if that is higher, capped at size because a seek may put the
// position past the bytes that exist.
void NoteWrite(LoadSaveFile* f) {
  int32_t used = f->usedSize > f->position ? f->usedSize : f->position;
  f->usedSize = used < f->size ? used : f->size;
}

}  // namespace

LoadSaveFile* LoadSave_fopen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  bool t = std::strchr(mode, 't'), r = std::strchr(mode, 'r'), w = std::strchr(mode, 'w'),
       a = std::strchr(mode, 'a'), plus = std::strchr(mode, '+');
  bool writes = w || a || plus;
  // The bytes of a writing file can only ever land in the save area: a name
  // the save area refuses fails now instead of losing the bytes on close.
  if (writes) {
    char resolved[kLoadSavePathMax];
    if (LoadSave_ResolveSavePath(resolved, sizeof(resolved), name) != 0 || !resolved[0]) return nullptr;
  }
  LoadSaveFile* f = nullptr;
  // Mode "w" skips loading and so starts empty. "r+" or "a" on a name found in neither place falls
  // through to a new empty file below.
  if (r || a) {
    int32_t size = 0;
    void* bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) bytes = LoadSave_ReadSaveFile(name, &size);
    if (bytes) {
      f = NewFile();
      f->data = static_cast<uint8_t*>(bytes);  // the NUL after the bytes is spare room
      f->size = size;
      f->usedSize = size;
      const uint8_t* b = f->data;
      // Text mode starts reading after a UTF-8 byte order mark. The mark stays in data, so a
      // write-back keeps it.
      if (t && size > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) f->position = 3;
    }
  }
  if (writes) {
    if (f) {
      // Appending only sets the starting position; a later seek can move writes to earlier bytes.
      if (a) f->position = f->size;
    } else {
      f = NewFile();
    }
    NoteWrite(f);
    f->writeBackName = MemoryManager::StrDup(name);
    f->writeFlag = 1;
  }
  if (!f) return nullptr;
  f->textMode = t;
  return f;
}

LoadSaveFile* LoadSave_OpenFromMemory(const void* bytes, int32_t length, bool textMode) {
  // The zeroed record has writeFlag 0 and no name, so closing it saves nothing. A length of 0 or
  // less leaves data null and size 0.
  LoadSaveFile* f = NewFile();
  if (length > 0) {
    f->data = static_cast<uint8_t*>(QV_ALLOC(static_cast<uint64_t>(length)));
    std::memcpy(f->data, bytes, static_cast<size_t>(length));
    f->size = length;
    f->usedSize = length;
  }
  f->textMode = textMode;
  return f;
}

bool LoadSave_fclose(LoadSaveFile* file) {
  if (!file) return false;
  bool ok = true;
  if (file->writeFlag == 1 && file->writeBackName)
    ok = LoadSave_WriteSaveFile(file->writeBackName, file->data, file->usedSize);
  if (file->writeBackName) QV_FREE(file->writeBackName);
  if (file->data) QV_FREE(file->data);
  QV_FREE(file);
  return ok;
}

int LoadSave_fgetc(LoadSaveFile* file) {
  if (file->position >= 0 && file->position < file->size) return file->data[file->position++];
  // Stops at INT32_MAX to avoid signed overflow. A stored 0xFF byte returns the same value as the
  // end, so callers need LoadSave_feof to tell them apart.
  if (file->position < INT32_MAX) ++file->position;
  return 0xFF;
}

int32_t LoadSave_fread(void* destination, int32_t elementSize, int32_t count, LoadSaveFile* file) {
  int64_t n = static_cast<int64_t>(elementSize) * count;
  if (n <= 0 || file->position >= file->size) return 0;
  int32_t left = file->size - file->position;
  // The cut is in bytes, not whole elements: 3 elements of 4 bytes with 10 bytes left copy 10 and
  // return 10.
  if (n > left) n = left;
  std::memcpy(destination, file->data + file->position, static_cast<size_t>(n));
  file->position += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t LoadSave_fwrite(const void* source, int32_t elementSize, int32_t count, LoadSaveFile* file) {
  int64_t n = static_cast<int64_t>(elementSize) * count;
  if (n <= 0) {
    NoteWrite(file);
    return 0;
  }
  int64_t end = static_cast<int64_t>(file->position) + n;
  if (end > INT32_MAX) return 0;  // sizes are 32-bit
  GrowTo(file, static_cast<int32_t>(end));
  std::memcpy(file->data + file->position, source, static_cast<size_t>(n));
  file->position = static_cast<int32_t>(end);
  NoteWrite(file);
  return static_cast<int32_t>(n);
}

int32_t LoadSave_fputs(LoadSaveFile* file, const char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  // Counts the line feeds that need a carriage return, so text without any is written directly.
  // "a\nb\r\n" has one, and its 5 bytes become 6.
  size_t bare = 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
  if (bare == 0) return LoadSave_fwrite(text, 1, static_cast<int32_t>(n), file);
  std::string out;
  out.reserve(n + bare);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return LoadSave_fwrite(out.data(), 1, static_cast<int32_t>(out.size()), file);
}

int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int origin) {
  switch (origin) {
    case 0: file->position = offset > 0 ? offset : 0; break;
    case 1: {
      int64_t p = static_cast<int64_t>(file->position) + offset;
      file->position = p < 0 ? 0 : (p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p));
      break;
    }
    case 2: {
      // From the end, a positive offset counts backwards: size 10 and offset 3 give position 7.
      // Negative offsets give the end itself, and offsets beyond the size give 0.
      int32_t back = offset > 0 ? offset : 0;
      file->position = file->size - (back < file->size ? back : file->size);
      break;
    }
    default: break;
  }
  return file->position;
}

int32_t LoadSave_ftell(LoadSaveFile* file) { return file->position; }

bool LoadSave_feof(LoadSaveFile* file) { return file->position >= file->size; }

bool LoadSave_AtEndOfLine(LoadSaveFile* file) {
  if (LoadSave_feof(file)) return true;
  uint8_t c = file->data[file->position];
  return c == '\r' || c == '\n';
}

void LoadSave_ReadReal(LoadSaveFile* file, double* value) {
  *value = 0.0;
  int32_t p = file->position < 0 ? 0 : file->position;
  while (p < file->size && std::isspace(file->data[p])) ++p;
  // Every character strtod can take is alphanumeric or one of "+-.()_", so the
  // number is parsed from that run alone instead of from the rest of the file.
  int32_t end = p;
  while (end < file->size) {
    uint8_t c = file->data[end];
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_')) break;
    ++end;
  }
  // The copy supplies the terminating NUL that strtod needs, which data need not have. For "12abc"
  // the run is all five characters, but strtod stops after two and the position moves just past
  // "12".
  std::string run(reinterpret_cast<const char*>(file->data) + p, static_cast<size_t>(end - p));
  char* stop = nullptr;
  double v = std::strtod(run.c_str(), &stop);
  if (stop == run.c_str()) return;
  *value = v;
  file->position = p + static_cast<int32_t>(stop - run.c_str());
}
