// IniFile: parsing, lookups, changes and write-back of ini text; the scripts' current ini.
#include "data/IniFile.h"

#include <cstring>
#include <string>

#include "core/Memory_Manager.h"
#include "data/LoadSave.h"

namespace {

// Parses ini text into linked lists of sections and keys, answers lookups, applies changes and
// writes the result back. InitIni or LoadFromString supplies the text; Parse walks it with one
// shared cursor, m_position, through SkipSpace, ParseSection and ParseKey, then frees it. After
// that the lists hold the data, and changes reach a file only when Flush runs on a dirty ini that
// has a name. The Ini_ functions keep one such object in g_current and flush it before replacing
// or ending it.
IniFile* g_current = nullptr;

char* CopyRange(const char* from, size_t n) {
  auto* out = static_cast<char*>(QV_ALLOC(n + 1));
  std::memcpy(out, from, n);
  out[n] = 0;
  return out;
}

// Null becomes an empty string, so names and values stored through here are never null.
char* Copy(const char* text) { return CopyRange(text ? text : "", text ? std::strlen(text) : 0); }

bool IsSpaceChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }
bool IsBreak(char c) { return c == '\r' || c == '\n'; }

void FreeKey(IniKey* k) {
  QV_FREE(k->name);
  QV_FREE(k->value);
  delete k;
}

void FreeSection(IniSection* s) {
  while (IniKey* k = s->keys) {
    s->keys = k->next;
    FreeKey(k);
  }
  QV_FREE(s->name);
  delete s;
}

}  // namespace

IniFile* IniFile::InitIni(const char* fileName, bool preload) {
  auto* ini = new IniFile();
  ini->m_name = Copy(fileName);
  // Loading early or inside the parse reads the same sources.
  if (preload) ini->LoadText();
  ini->Parse();
  return ini;
}

void IniFile::LoadText() {
  if (m_text) return;
  int32_t size = 0;
  // The save area's copy wins; the bundle is tried when there is none or when reading it gives
  // null.
  void* bytes = LoadSave_SaveFileExists(m_name) ? LoadSave_ReadSaveFile(m_name, &size) : nullptr;
  if (!bytes) bytes = LoadSave_ReadBundleFile(m_name, &size);
  m_text = static_cast<char*>(bytes);
  m_textLength = bytes ? size : 0;
}

void IniFile::LoadFromString(const char* text) {
  if (m_text) QV_FREE(m_text);
  m_text = Copy(text);
  m_textLength = static_cast<int32_t>(std::strlen(m_text));
  Parse();
}

bool IniFile::IsSpace() const { return m_position < m_textLength && IsSpaceChar(m_text[m_position]); }

void IniFile::SkipSpace() {
  while (IsSpace()) {
    char c = m_text[m_position];
    // '#' and ';' count as space characters, which is how a comment gets into this loop.
    if (c == '#' || c == ';') {
      while (m_position < m_textLength && !IsBreak(m_text[m_position])) ++m_position;
      if (m_position + 1 < m_textLength && m_text[m_position] == '\r' && m_text[m_position + 1] == '\n') {
        m_position += 2;
        ++m_line;
      } else if (m_position < m_textLength && m_text[m_position] == '\n') {
        ++m_position;
        ++m_line;
      }
    } else {
      ++m_position;
      if (c == '\n') ++m_line;
    }
  }
}

IniSection* IniFile::ParseSection() {
  SkipSpace();
  while (m_position < m_textLength && m_text[m_position] != '[') ++m_position;
  if (m_position >= m_textLength) return nullptr;
  int32_t start = m_position + 1;
  int32_t end = start;
  while (end < m_textLength && m_text[end] != ']') ++end;
  if (end >= m_textLength) {
    m_position = m_textLength;
    return nullptr;
  }
  m_position = end + 1;
  // The name is the raw text between the brackets: "[ a ]" gives " a " with its spaces.
  auto* s = new IniSection{nullptr, nullptr, CopyRange(m_text + start, static_cast<size_t>(end - start))};
  return s;
}

IniKey* IniFile::ParseKey() {
  SkipSpace();
  // Stops on '[' without moving past it, so that Parse sees the bracket and starts the next
  // section.
  if (m_position >= m_textLength || m_text[m_position] == '[') return nullptr;
  int32_t start = m_position;
  int32_t eq = start;
  while (eq < m_textLength && m_text[eq] != '=') ++eq;
  if (eq >= m_textLength) {
    m_position = m_textLength;
    return nullptr;
  }
  int32_t nameEnd = eq;
  while (nameEnd > start && IsSpaceChar(m_text[nameEnd - 1])) --nameEnd;

  m_position = eq + 1;
  int32_t lineBefore = m_line;
  int32_t from = m_position;
  SkipSpace();
  bool crossedBreak = m_line != lineBefore;
  // m_line does not count a lone '\r', so the skipped characters are searched as well. A "key="
  // that ends the whole text crosses no break and gets an empty value.
  for (int32_t i = from; i < m_position && !crossedBreak; ++i) crossedBreak = IsBreak(m_text[i]);
  // A value never starts on the next line: "key=" at the end of a line is dropped.
  if (crossedBreak) return nullptr;

  int32_t valueStart = m_position, valueEnd = m_position;
  if (m_position < m_textLength && (m_text[m_position] == '"' || m_text[m_position] == '\'')) {
    char quote = m_text[m_position];
    // Inside quotes '#' and ';' belong to the value, and a missing closing quote ends it at the
    // line break. The rest of the line after a closing quote is dropped: a="1;2" x gives 1;2.
    valueStart = valueEnd = m_position + 1;
    while (valueEnd < m_textLength && m_text[valueEnd] != quote && !IsBreak(m_text[valueEnd])) ++valueEnd;
    m_position = valueEnd;
    if (m_position < m_textLength && m_text[m_position] == quote) {
      ++m_position;
      while (m_position < m_textLength && !IsBreak(m_text[m_position])) ++m_position;
    }
  } else {
    // For "a=1 ; note" the scan stops at ';' and the trailing space is trimmed, leaving "1".
    while (valueEnd < m_textLength) {
      char c = m_text[valueEnd];
      if (c == '#' || c == ';' || IsBreak(c)) break;
      ++valueEnd;
    }
    m_position = valueEnd;
    while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
  }
  auto* k = new IniKey{nullptr, CopyRange(m_text + start, static_cast<size_t>(nameEnd - start)),
                       CopyRange(m_text + valueStart, static_cast<size_t>(valueEnd - valueStart))};
  return k;
}

void IniFile::Parse() {
  if (m_name) LoadText();
  m_position = 0;
  m_line = 0;
  if (m_text && m_textLength > 2 && static_cast<uint8_t>(m_text[0]) == 0xEF && static_cast<uint8_t>(m_text[1]) == 0xBB)
    m_position = static_cast<uint8_t>(m_text[2]) == 0xBF ? 3 : 0;
  if (m_text) {
    // Text before the first '[' is passed over, so keys placed there are not stored.
    IniSection* current = ParseSection();
    if (current) {
      current->next = m_sections;
      m_sections = current;
      while (m_position < m_textLength) {
        // A null key means the end of the text, a '[' or a dropped key. Only '[' needs handling
        // here; in the other cases ParseKey has already moved the cursor, so the loop cannot
        // stall.
        if (IniKey* k = ParseKey()) {
          k->next = current->keys;
          current->keys = k;
        } else if (m_position < m_textLength && m_text[m_position] == '[') {
          IniSection* s = ParseSection();
          if (!s) break;
          s->next = m_sections;
          m_sections = s;
          current = s;
        }
      }
    }
  }
  if (m_text) QV_FREE(m_text);
  m_text = nullptr;
  m_textLength = 0;
}

IniSection* IniFile::FindSection(const char* section) {
  if (!section) return nullptr;
  for (IniSection* s = m_sections; s; s = s->next)
    if (std::strcmp(s->name, section) == 0) return s;
  return nullptr;
}

// Only the first section of that name is searched, even when an older one with the same name holds
// the key. The result stays owned by the list: WriteString replaces its value and DeleteKey frees
// it.
IniKey* IniFile::FindKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (!s || !key) return nullptr;
  for (IniKey* k = s->keys; k; k = k->next)
    if (std::strcmp(k->name, key) == 0) return k;
  return nullptr;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
  // Set before the command check, so the flush command writes a named ini even when nothing has
  // changed.
  m_dirty = true;
  if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (key && value && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0) QV_FREE(Flush());
    return true;
  }
  if (!section || !key) return false;
  if (IniKey* k = FindKey(section, key)) {
    QV_FREE(k->value);
    k->value = Copy(value);
    return true;
  }
  IniSection* s = FindSection(section);
  if (!s) {
    s = new IniSection{m_sections, nullptr, Copy(section)};
    m_sections = s;
  }
  s->keys = new IniKey{s->keys, Copy(key), Copy(value)};
  return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (!s || !key) return false;
  // link is the pointer that leads to the key, so unlinking the head needs no special case. Only
  // the first match goes; an older duplicate is then the one FindKey returns.
  for (IniKey** link = &s->keys; *link; link = &(*link)->next) {
    if (std::strcmp((*link)->name, key) == 0) {
      IniKey* k = *link;
      *link = k->next;
      FreeKey(k);
      m_dirty = true;
      return true;
    }
  }
  return false;
}

bool IniFile::DeleteSection(const char* section) {
  if (!section) return false;
  for (IniSection** link = &m_sections; *link; link = &(*link)->next) {
    if (std::strcmp((*link)->name, section) == 0) {
      IniSection* s = *link;
      *link = s->next;
      FreeSection(s);
      m_dirty = true;
      return true;
    }
  }
  return false;
}

char* IniFile::Flush() {
  std::string text;
  for (IniSection* s = m_sections; s; s = s->next) {
    text += '[';
    text += s->name;
    text += "]\r\n";
    for (IniKey* k = s->keys; k; k = k->next) {
      text += k->name;
      // The quotes keep a '#' or ';' in the value from being read as a comment next time.
      text += "=\"";
      text += k->value;
      text += "\"\r\n";
    }
  }
  if (m_dirty && m_name) {
    // A failed write leaves the ini dirty, so a later flush tries again.
    if (LoadSave_WriteSaveFile(m_name, text.data(), static_cast<int32_t>(text.size()))) m_dirty = false;
  }
  return CopyRange(text.data(), text.size());
}

// Unsaved changes are discarded, so callers flush first. The pointers are reset, which lets the
// destructor run after an explicit Free without freeing twice.
void IniFile::Free() {
  while (IniSection* s = m_sections) {
    m_sections = s->next;
    FreeSection(s);
  }
  if (m_name) QV_FREE(m_name);
  m_name = nullptr;
  if (m_text) QV_FREE(m_text);
  m_text = nullptr;
  m_textLength = 0;
  m_dirty = false;
}

IniFile* Ini_Current() { return g_current; }

static void EndCurrent() {
  if (!g_current) return;
  QV_FREE(g_current->Flush());
  delete g_current;
  g_current = nullptr;
}

void Ini_Open(const char* fileName) {
  if (!fileName || !*fileName) return;
  // The old ini is written before the new one is read, so reopening the same file sees the changes
  // just saved.
  EndCurrent();
  g_current = IniFile::InitIni(fileName, true);
}

void Ini_OpenFromString(const char* text) {
  EndCurrent();
  g_current = new IniFile();
  g_current->LoadFromString(text ? text : "");
}

char* Ini_Close() {
  // Even the empty result is a fresh allocation, so the caller frees it the same way in both
  // cases.
  if (!g_current) return Copy("");
  char* text = g_current->Flush();
  delete g_current;
  g_current = nullptr;
  return text;
}

void Ini_GameEnd() { EndCurrent(); }
