// Highscore: the ten-place table of names and scores behind the highscore builtins, kept in
// "hiscore.dat" in the save area.
//
// File: "HISC", u32 total size, ten entries (u32 name length L, the L bytes padded with 0xF0 to a
// multiple of 4, s32 score). Loading refuses a file shorter than its size field, reads
// nothing past that size, and stops at a name longer than 256 bytes or an entry past the end.
#pragma once
#include <cstdint>

constexpr int32_t kHighscorePlaces = 10;
constexpr const char* kHighscoreFile = "hiscore.dat";

// Every name becomes the default name ("<nobody>"), every score 0; the changed flag is kept.
void Highscore_Clear();
// Reads the file over the table; the changed flag becomes false.
void Highscore_Load();
// Writes the file when the table changed since the last load or save; false when that failed.
bool Highscore_Save();
// Inserts above the first lower score (equal scores go below); nothing when no score is lower.
void Highscore_Add(const char* name, int32_t score);
// Places 1 to 10; "" and 0 outside them.
const char* Highscore_GetName(int32_t place);
int32_t Highscore_GetValue(int32_t place);
bool Highscore_Changed();

