// Highscore: the high-score table, its file and its builtins.
#include "data/Highscore.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "data/LoadSave.h"

namespace {

constexpr int32_t kMaxNameLength = 256;   // a longer name is taken for a damaged file
constexpr uint8_t kNamePadding = 0xF0;    // fills a name up to the next multiple of 4
constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr int32_t kFileHeaderBytes = 8;

struct Entry {
  std::string name;
  bool hasName = false;  // an entry read with length 0 has no name
  int32_t score = 0;
};

Entry g_table[kHighscorePlaces];
bool g_changed = false;
const char* const kDefaultName = "<nobody>";

int32_t Padded(int32_t n) { return (n + 3) & ~3; }

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

uint32_t GetU32(const uint8_t* at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(at[k]) << (8 * k);
  return v;
}

}  // namespace

void Highscore_Clear() {
  for (Entry& e : g_table) {
    e.name = kDefaultName;
    e.hasName = true;
    e.score = 0;
  }
}

void Highscore_Load() {
  g_changed = false;
  int32_t size = 0;
  auto* data = static_cast<uint8_t*>(LoadSave_ReadSaveFile(kHighscoreFile, &size));
  if (data == nullptr) return;
  // A size field past the file's length is a truncated file; bytes after the field's end are not
  // part of the table and are never read.
  const int64_t total = size >= kFileHeaderBytes ? int64_t(GetU32(data + 4)) : 0;
  if (size >= kFileHeaderBytes && std::memcmp(data, kMagic, 4) == 0 && total >= kFileHeaderBytes && total <= size) {
    size = int32_t(total);
    int64_t at = kFileHeaderBytes;
    for (Entry& e : g_table) {
      if (at + 4 > size) break;
      const uint32_t length = GetU32(data + at);
      if (length > uint32_t(kMaxNameLength)) break;
      const int64_t scoreAt = at + 4 + Padded(int32_t(length));
      // An entry past the end of the file is refused with the ones after it.
      if (scoreAt + 4 > size) break;
      e.hasName = length > 0;
      e.name.assign(reinterpret_cast<const char*>(data + at + 4), length);
      e.score = int32_t(GetU32(data + scoreAt));
      at = scoreAt + 4;
    }
  }
  MemoryManager::Free(data);
}

bool Highscore_Save() {
  if (!g_changed) return true;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU32(&out, 0);
  for (const Entry& e : g_table) {
    const int32_t length = e.hasName ? int32_t(e.name.size()) : 0;
    PutU32(&out, uint32_t(length));
    out.insert(out.end(), e.name.begin(), e.name.begin() + length);
    out.insert(out.end(), size_t(Padded(length) - length), kNamePadding);
    PutU32(&out, uint32_t(e.hasName ? e.score : 0));
  }
  const uint32_t total = uint32_t(out.size());
  for (int k = 0; k < 4; ++k) out[size_t(4 + k)] = uint8_t(total >> (8 * k));
  g_changed = false;
  return LoadSave_WriteSaveFile(kHighscoreFile, out.data(), int32_t(out.size()));
}

void Highscore_Add(const char* name, int32_t score) {
  int32_t place = 0;
  while (place < kHighscorePlaces && g_table[place].score >= score) ++place;
  if (place == kHighscorePlaces) return;
  for (int32_t k = kHighscorePlaces - 1; k > place; --k) g_table[k] = g_table[k - 1];
  // Names longer than a file entry may hold are cut so the table always reads back.
  std::string text = name != nullptr ? name : "";
  if (text.size() > size_t(kMaxNameLength)) text.resize(size_t(kMaxNameLength));
  g_table[place] = Entry{text, true, score};
  g_changed = true;
}

const char* Highscore_GetName(int32_t place) {
  if (place < 1 || place > kHighscorePlaces || !g_table[place - 1].hasName) return "";
  return g_table[place - 1].name.c_str();
}

int32_t Highscore_GetValue(int32_t place) {
  return place >= 1 && place <= kHighscorePlaces ? g_table[place - 1].score : 0;
}

bool Highscore_Changed() { return g_changed; }
