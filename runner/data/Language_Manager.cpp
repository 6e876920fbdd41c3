// Language_Manager: reads the LANG chunk into the language table.
#include "data/Language_Manager.h"

namespace {

// Turns the chunk's bytes into a table of entry names and per-language texts, held in one global.
// Language_Load empties that global, checks the counts, fills a local table and moves it in at the
// end, so a failed load leaves an empty table.
LanguageTable g_languages;

constexpr uint64_t kHeaderBytes = 12;

}  // namespace

const LanguageTable& Language_Table() { return g_languages; }

void Language_Free() { g_languages = LanguageTable{}; }

bool Language_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("LANG"), data, size, image);
  Language_Free();
  if (!chunk.Has(0, kHeaderBytes, "language header")) return false;
  const int32_t languageCount = chunk.S32(4);
  const int32_t entryCount = chunk.S32(8);
  if (languageCount <= 0 || entryCount <= 0) return true;

  // Check both counts against the chunk before sizing anything by them.
  const uint64_t e = uint64_t(entryCount);
  const uint64_t room = size - kHeaderBytes;
  const uint64_t recordBytes = (e + 2) * 4;
  // The first test keeps room - e * 4 from wrapping below zero. With size 60, 3 entries and 2
  // languages, 48 - 12 = 36 bytes remain and a record takes 20, so only one fits and the load
  // fails.
  if (e > room / 4 || uint64_t(languageCount) > (room - e * 4) / recordBytes)
    return chunk.Fail("%d languages of %d entries do not fit in the chunk (%u bytes)\n", languageCount, entryCount,
                      size);

  LanguageTable table;
  table.entryNames.resize(e);
  for (uint64_t i = 0; i < e; ++i)
    if (!chunk.Text(chunk.U32(kHeaderBytes + i * 4), "entry name", &table.entryNames[i])) return false;
  table.languages.resize(uint64_t(languageCount));
  uint64_t pos = kHeaderBytes + e * 4;
  for (LanguageRecord& lang : table.languages) {
    if (!chunk.Text(chunk.U32(pos), "language name", &lang.name)) return false;
    if (!chunk.Text(chunk.U32(pos + 4), "language second text", &lang.secondText)) return false;
    lang.texts.resize(e);
    for (uint64_t i = 0; i < e; ++i)
      if (!chunk.Text(chunk.U32(pos + 8 + i * 4), "language text", &lang.texts[i])) return false;
    pos += recordBytes;
  }
  table.current = 0;
  g_languages = std::move(table);
  return true;
}
