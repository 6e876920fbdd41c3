// Language_Manager: the language table of the LANG chunk (translations by entry).
#pragma once
#include <cstdint>
#include <vector>

#include "data/GameData_Image.h"

// Texts stay in the game data image; the table holds pointers (null for offset 0).
struct LanguageRecord {
  const char* name = nullptr;
  const char* secondText = nullptr;
  std::vector<const char*> texts;  // one per entry
};
struct LanguageTable {
  std::vector<const char*> entryNames;
  std::vector<LanguageRecord> languages;
  int32_t current = -1;  // 0 after a load with languages and entries, else -1
};

const LanguageTable& Language_Table();
// LANG reader: u32 (not read), u32 language count L, u32 entry count E, E entry names,
// then L records of (E + 2) string references.
bool Language_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void Language_Free();
