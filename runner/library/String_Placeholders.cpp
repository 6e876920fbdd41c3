// String_Placeholders: the placeholder table and the filling of "{i}" placeholders in a format.
#include "library/String_Placeholders.h"

#include <cstdio>
#include <cstring>

#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "library/UTF8_Text.h"

namespace {

constexpr const char* kSourcePath = "library/String_Placeholders.cpp";
// Room for "{" + the decimal digits of any int32 + "}" + NUL; a narrower buffer would cut the closing
// brace from placeholders of four or more digits, which then match the start of longer numbers.
constexpr size_t kPlaceholderBytes = 16;

struct PlaceholderTable {
  char (*texts)[kPlaceholderBytes] = nullptr;
  int32_t count = 0;
};
PlaceholderTable g_table;  // main thread only

void EnsurePlaceholders(int32_t count) {
  if (count <= g_table.count) return;
  auto* grown = static_cast<char(*)[kPlaceholderBytes]>(MemoryManager::Realloc(
      g_table.texts, kPlaceholderBytes * static_cast<uint64_t>(count), kSourcePath, __LINE__));
  for (int32_t i = g_table.count; i < count; ++i) std::snprintf(grown[i], kPlaceholderBytes, "{%d}", i);
  g_table.texts = grown;
  g_table.count = count;
}

// A growing text in memory from the memory manager; Release hands the block to the caller.
class TextOut {
 public:
  ~TextOut() { MemoryManager::Free(m_data); }
  void Append(const char* text, size_t n) {
    if (m_length + n + 1 > m_capacity) {
      size_t capacity = m_capacity == 0 ? 64 : m_capacity;
      while (m_length + n + 1 > capacity) capacity *= 2;
      m_data = static_cast<char*>(MemoryManager::Realloc(m_data, capacity, kSourcePath, __LINE__));
      m_capacity = capacity;
    }
    std::memcpy(m_data + m_length, text, n);
    m_length += n;
    m_data[m_length] = 0;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  char* Release() {
    if (m_data == nullptr) Append("", 0);
    char* data = m_data;
    m_data = nullptr;
    return data;
  }

 private:
  char* m_data = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
};

}  // namespace

const char* String_PlaceholderText(int32_t i) {
  if (i < 0) return "";
  EnsurePlaceholders(i + 1);
  return g_table.texts[i];
}

char* String_FillPlaceholders(const char* format, const char* const* texts, int32_t count) {
  if (format == nullptr) format = "";
  if (count <= 0) return String_Duplicate(format);
  EnsurePlaceholders(count);
  TextOut out;
  const char* copied = format;  // start of the text not yet copied
  const char* p = std::strchr(format, '{');
  while (p != nullptr && *p != 0) {
    int32_t matched = -1;
    size_t matchedLength = 0;
    for (int32_t i = 0; i < count; ++i) {
      const size_t n = std::strlen(g_table.texts[i]);
      if (std::strncmp(p, g_table.texts[i], n) == 0) {
        matched = i;
        matchedLength = n;
        break;
      }
    }
    if (matched >= 0) {
      out.Append(copied, static_cast<size_t>(p - copied));
      out.Append(texts[matched] != nullptr ? texts[matched] : "");
      p += matchedLength;
      copied = p;
    } else {
      p = UTF8_Next(p);  // never steps over the terminating NUL, whatever the first byte claims
    }
    p = std::strchr(p, '{');
  }
  out.Append(copied);
  return out.Release();
}
