// IniFile: "[section]" and "key=value" text parsed into memory, queried, changed and written back to the save area.
#pragma once
#include <cstdint>

struct IniKey {
  IniKey* next;
  char* name;
  char* value;
};

struct IniSection {
  IniSection* next;
  IniKey* keys;
  char* name;
};

// Sections, and the keys inside each, are kept newest first; lookups take the
// first match, so of two equal keys the later one in the text wins. Names
// compare exactly. Writing the text back lists everything in list order, so
// a file read and flushed comes out reversed.
class IniFile {
 public:
  IniFile() = default;
  ~IniFile() { Free(); }
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // A new ini for the file: its text comes from the save area when the file is
  // there, else from the bundle; a file found nowhere gives no sections.
  static IniFile* InitIni(const char* fileName, bool preload);

  void LoadFromString(const char* text);
  IniSection* FindSection(const char* section);
  IniKey* FindKey(const char* section, const char* key);
  // Section "SYSTEM_COMMAND", key "INI_FILE_FLUSH", value "NOW" flushes at once.
  bool WriteString(const char* section, const char* key, const char* value);
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* section);
  // The text form (memory-manager string, the caller frees it); written to the
  // save area first when there are changes and the ini has a name.
  char* Flush();
  void Free();

  const char* Name() const { return m_name; }
  bool IsDirty() const { return m_dirty; }
  IniSection* Sections() const { return m_sections; }

 private:
  void LoadText();
  void Parse();
  bool IsSpace() const;
  void SkipSpace();
  IniSection* ParseSection();
  IniKey* ParseKey();

  char* m_name = nullptr;  // null for an ini made from a string
  int32_t m_textLength = 0;
  IniSection* m_sections = nullptr;
  int32_t m_position = 0;
  char* m_text = nullptr;  // only while parsing
  int32_t m_line = 0;
  bool m_dirty = false;
};

// The scripts' one current ini file.
IniFile* Ini_Current();
// An empty name does nothing; otherwise the current ini is flushed and replaced.
void Ini_Open(const char* fileName);
// Flushes and replaces the current ini with one parsed from the text; it is never written to a file.
void Ini_OpenFromString(const char* text);
// Flushes and ends the current ini; its text form ("" when none was open), which the caller frees.
char* Ini_Close();
// Game end: the current ini is flushed and ended so that unsaved changes reach the file.
void Ini_GameEnd();
