// LoadSaveFile: a file read whole into memory on open and written whole to the save area on close.
#pragma once
#include <cstdint>

// The contents follow the rules of a grow byte buffer: reads stop at the
// size, writes grow the contents to exactly what they need, the position may
// lie past the end, and the used size (what a save writes) is the highest byte
// written or loaded.
struct LoadSaveFile {
  uint8_t* data;
  int32_t size;
  int32_t position;
  int32_t usedSize;
  bool textMode;        // the open mode held a 't'
  char* writeBackName;  // set when the mode allows writing
  int32_t writeFlag;    // 1: saved under writeBackName on close
};

// Mode letters 't', 'r', 'w', 'a' and '+' count wherever they stand. 'r' and
// 'a' load the file (bundle first, then save area); 'w', 'a' and '+' write it
// back on close. Null when nothing was loaded and nothing is to be written,
// and for a writing mode whose name the save area refuses.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// A read-only file holding a copy of the bytes (no write-back).
LoadSaveFile* LoadSave_OpenFromMemory(const void* bytes, int32_t length, bool textMode);
// Saves when the write flag is set, then frees the file; false when that save failed.
bool LoadSave_fclose(LoadSaveFile* file);

// The byte at the position; at or past the end the position still moves on
// and 0xFF comes back.
int LoadSave_fgetc(LoadSaveFile* file);
int32_t LoadSave_fread(void* destination, int32_t elementSize, int32_t count, LoadSaveFile* file);
int32_t LoadSave_fwrite(const void* source, int32_t elementSize, int32_t count, LoadSaveFile* file);
// Writes the text with every line feed not preceded by a carriage return
// written as carriage return and line feed; returns the bytes written.
int32_t LoadSave_fputs(LoadSaveFile* file, const char* text);
// Origin 0 start, 1 current, 2 end; other origins leave the position. Returns the position.
int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int origin);
int32_t LoadSave_ftell(LoadSaveFile* file);
bool LoadSave_feof(LoadSaveFile* file);
bool LoadSave_AtEndOfLine(LoadSaveFile* file);
// Skips white space and reads a number by the strtod rules; without a number
// gives 0 and leaves the position.
void LoadSave_ReadReal(LoadSaveFile* file, double* value);
