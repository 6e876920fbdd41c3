// CSV loading: whole-file read from the save area or the bundle, line split, quote rules, grid fill.
#include "data/Support_CSV.h"

#include <cstring>

#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"

namespace {

constexpr const char* kSourcePath = "data/Support_CSV.cpp";

const CsvGridSink* g_sink = nullptr;

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// 1 plus the commas of the line that lie outside quotes.
int32_t CountColumns(const char* line) {
  int32_t columns = 1;
  bool quoted = false;
  for (const char* p = line; *p; ++p) {
    if (*p == '"')
      quoted = !quoted;
    else if (*p == ',' && !quoted)
      ++columns;
  }
  return columns;
}

}  // namespace

void Csv_SetGridSink(const CsvGridSink* sink) { g_sink = sink; }

bool Support_CSVFillRows(char** lines, int32_t count, int32_t grid) {
  for (int32_t r = 0; r < count; ++r) {
    const char* line = lines[r];
    const size_t length = std::strlen(line);
    char* cell = static_cast<char*>(MemoryManager::Alloc(length + 1, kSourcePath, __LINE__, false));
    size_t n = 0;
    int32_t column = 0;
    bool quoted = false;
    bool afterSeparator = true;  // the start of a line counts as just after a separator
    bool pendingQuote = false;
    bool ok = true;
    auto store = [&] {
      cell[n] = 0;
      ok = g_sink->setCellString(grid, column++, r, cell) && ok;
      n = 0;
    };
    for (size_t i = 0; i < length; ++i) {
      const char c = line[i];
      if (c == ',' && !quoted) {
        store();
        afterSeparator = true;
        pendingQuote = false;
        continue;
      }
      if (c == '"') {
        const char next = line[i + 1];
        if (quoted && (next == ',' || next == 0)) {
          quoted = false;
        } else if (afterSeparator) {
          quoted = true;
        } else if (pendingQuote) {
          // The second quote of a pair writes one quote character.
          cell[n++] = '"';
          pendingQuote = false;
        } else {
          pendingQuote = true;
        }
        afterSeparator = false;
        continue;
      }
      // A quote held back and not followed by another disappears.
      pendingQuote = false;
      afterSeparator = false;
      cell[n++] = c;
    }
    store();
    MemoryManager::Free(cell);
    if (!ok) return false;
  }
  return true;
}

int32_t Support_LoadCSV(const char* name) {
  if (!g_sink || !name) return -1;
  int32_t size = 0;
  char* text = nullptr;
  if (LoadSave_SaveFileExists(name))
    text = static_cast<char*>(LoadSave_ReadSaveFile(name, &size));
  else if (LoadSave_BundleFileExists(name))
    text = static_cast<char*>(LoadSave_ReadBundleFile(name, &size));
  if (!text) return -1;
  if (size <= 0) {
    MemoryManager::Free(text);
    return -1;
  }
  // A break ends a line; a CR LF pair is one break; empty lines do not count.
  int32_t count = 0;
  for (int32_t i = 0; i < size; ++i)
    if (!IsBreak(text[i]) && (i == 0 || IsBreak(text[i - 1]))) ++count;
  auto** lines = static_cast<char**>(
      MemoryManager::Alloc(sizeof(char*) * static_cast<uint64_t>(count > 0 ? count : 1), kSourcePath, __LINE__, false));
  // The same rule as the count, so the array is filled exactly (a NUL byte in
  // the text must not start a line of its own).
  bool atLineStart = true;
  int32_t line = 0;
  for (int32_t i = 0; i < size; ++i) {
    if (IsBreak(text[i])) {
      text[i] = 0;
      atLineStart = true;
    } else {
      if (atLineStart) lines[line++] = &text[i];
      atLineStart = false;
    }
  }
  int32_t grid = -1;
  if (count > 0) {
    grid = g_sink->create(CountColumns(lines[0]), count);
    if (grid >= 0 && !Support_CSVFillRows(lines, count, grid)) {
      g_sink->destroy(grid);
      grid = -1;
    }
  }
  MemoryManager::Free(lines);
  MemoryManager::Free(text);
  return grid;
}

void F_LoadCSV(RValue* result, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/, RValue* args) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, -1.0);
  if (RValue_GetKind(&args[0]) != kKindString) {
    Code_ReportError("load_csv - parameter should be a filename");
    return;
  }
  RValue_InitReal(result, Support_LoadCSV(RValue_GetStringText(&args[0])));
}
