// VM_Lines: offsets of bytecode to source lines through line tables and line indexes.
#include "vm/VM_Lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Decodes the code point at text[*i] and advances *i (a bad byte counts as one code point).
uint32_t NextCodePoint(const unsigned char* text, size_t length, size_t* i) {
  const unsigned char c = text[*i];
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  ++*i;
  while (extra-- > 0 && *i < length && (text[*i] & 0xC0) == 0x80) cp = (cp << 6) | (text[(*i)++] & 0x3F);
  return cp;
}

struct LineRecord {
  int32_t position;
  int32_t line;
  std::string file;  // empty: no "#line" file
};
struct LineIndex {
  std::vector<LineRecord> records;  // record 0, one per newline, then the sentinel
};

LineIndex BuildLineIndex(const char* source) {
  LineIndex index;
  const auto* text = reinterpret_cast<const unsigned char*>(source);
  const size_t length = std::strlen(source);
  index.records.push_back({0, 1, {}});
  int32_t line = 1;
  std::string file;
  int32_t k = 0;
  for (size_t i = 0; i < length; ++k) {
    const uint32_t cp = NextCodePoint(text, length, &i);
    if (cp != '\n') continue;
    if (std::strncmp(source + i, "#line ", 6) == 0) {
      const char* p = source + i + 6;
      const char* end = p;
      while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
      file.assign(p, end);
      line = int32_t(std::atol(end)) - 1;
    }
    index.records.push_back({k, line + 1, file});
    ++line;
  }
  index.records.push_back({k, line, {}});
  return index;
}

const LineIndex& LineIndexOf(const char* source) {
  static auto* cache = new std::unordered_map<const char*, LineIndex>();
  auto it = cache->find(source);
  if (it == cache->end()) it = cache->emplace(source, BuildLineIndex(source)).first;
  return it->second;
}

// The record of a source position: the last whose position is not above it; a position past the
// sentinel belongs to the last line. Null before the first record.
const LineRecord* RecordAt(const std::vector<LineRecord>& records, uint32_t sourcePosition) {
  const int32_t position = int32_t(sourcePosition);
  size_t lo = 0, hi = records.size() - 1;
  if (position < records[0].position) return nullptr;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (records[mid].position <= position) lo = mid;
    else hi = mid - 1;
  }
  if (lo == records.size() - 1 && lo > 0) --lo;  // the sentinel closes the last line
  return &records[lo];
}

}  // namespace

const VMLineEntry* VM_FindLineEntry(const VMLineEntry* table, uint32_t count, uint32_t offset) {
  if (table == nullptr) return nullptr;
  const VMLineEntry* found = nullptr;
  for (uint32_t i = 0; i < count && table[i].codeOffset <= offset; ++i) found = &table[i];
  return found;
}

int32_t VM_GetLineNumber(const VMLineEntry* entry, const char* source, char** file) {
  if (entry == nullptr || source == nullptr) return -1;
  const LineRecord* r = RecordAt(LineIndexOf(source).records, entry->sourcePosition);
  if (r == nullptr) return -1;
  if (file != nullptr && !r->file.empty()) *file = strdup(r->file.c_str());
  return r->line;
}

int32_t VM_LineNumberOf(const VMLineEntry* entry, const char* source, std::string* file) {
  if (entry == nullptr || source == nullptr) return -1;
  const LineIndex index = BuildLineIndex(source);
  const LineRecord* r = RecordAt(index.records, entry->sourcePosition);
  if (r == nullptr) return -1;
  if (file != nullptr) *file = r->file;
  return r->line;
}

const char* VM_GetSourceLine(const VMLineEntry* entry, const char* source) {
  static char buffer[256];
  if (entry == nullptr || source == nullptr) return "<unknown source line>";
  const auto* text = reinterpret_cast<const unsigned char*>(source);
  const size_t length = std::strlen(source);
  size_t count = 0;
  for (size_t i = 0; i < length; ++count) NextCodePoint(text, length, &i);
  const size_t stop = std::min<size_t>(entry->sourcePosition, count == 0 ? 0 : count - 1);
  size_t i = 0, lineStart = 0;
  for (size_t k = 0; k < stop && i < length; ++k)
    if (NextCodePoint(text, length, &i) == '\n') lineStart = i;
  size_t end = lineStart;
  while (end < length && source[end] != '\n') ++end;
  size_t n = std::min<size_t>(end - lineStart, sizeof(buffer) - 1);
  // Do not cut a character in two.
  while (n > 0 && n < end - lineStart && (text[lineStart + n] & 0xC0) == 0x80) --n;
  std::memcpy(buffer, source + lineStart, n);
  buffer[n] = '\0';
  return buffer;
}
