// Consoles: standard output, log files, the system debugger stream and in-memory report texts.
#include "core/Console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Memory_Manager.h"

namespace {

// Sends formatted text to standard output and the optional destinations, or collects it in memory.
// TConsole::Output passes its arguments to OutputV, which formats the text and offers it to each
// destination that the global settings enable. TErrStreamConsole instead appends to a buffer that
// grows as needed. HexDump builds whole lines and prints them through the virtual Output, so it
// works with either kind.
constexpr const char* kSourcePath = "core/Console.cpp";

// Writes text to standard output with every CR LF and LF CR pair folded into one LF.
void WriteFolded(const char* text) {
  // Folding never lengthens text, so this holds whatever OutputV passes, which is already cut to
  // the same size. For example, "a\r\nb" becomes three bytes.
  char folded[kConsoleLineBytes];
  size_t n = 0;
  for (const char* p = text; *p != 0; ++p) {
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
      folded[n++] = '\n';
      ++p;
    } else {
      folded[n++] = *p;
    }
  }
  std::fwrite(folded, 1, n, stdout);
}

void AppendToLog(const char* fileName, const char* text) {
  if (fileName == nullptr) return;
  // Opened and closed for each text, so nothing waits in a buffer between calls. A file that
  // cannot be opened drops the text silently.
  FILE* f = std::fopen(fileName, "a+");
  if (f == nullptr) return;
  std::fputs(text, f);
  std::fclose(f);
}

// constinit makes these ready before any dynamic initialiser runs, so early start-up code can
// already print.
constinit TConsole g_debugConsole(true);
constinit TConsole g_outputConsole(false);
constinit DummyConsole g_loadConsole;

}  // namespace

tagIConsole* DebugConsole = &g_debugConsole;
tagIConsole* OutputConsole = &g_outputConsole;
tagIConsole* LoadConsole = &g_loadConsole;

void Console_RestoreDefaults() {
  // Only the pointers change; a console that was put in their place is not deleted.
  DebugConsole = &g_debugConsole;
  OutputConsole = &g_outputConsole;
  LoadConsole = &g_loadConsole;
}

const char* g_pDebugLogFileName = nullptr;
bool g_bDebugLogOn = false;
const char* g_pOutputLogFileName = nullptr;
bool g_bOutputLogOn = false;
bool g_bOutputDebugString = false;
bool g_bSecondGenerationData = false;
void (*g_pConsoleTextCallback)(const char* text) = nullptr;
bool (*g_pfnDebuggerConnected)() = nullptr;
void (*g_pfnDebuggerSendText)(const char* text) = nullptr;

bool Console_DebuggerConnected() { return g_pfnDebuggerConnected != nullptr && g_pfnDebuggerConnected(); }

void TConsole::Output(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  OutputV(fmt, ap);
  va_end(ap);
}

void TConsole::OutputV(const char* fmt, va_list ap) {
  if (fmt == nullptr) return;
  // Without the flag, standard output gets the text unfolded and uncut, straight from the format.
  // The copy is needed because vfprintf uses up its argument list and vsnprintf below reads it
  // again.
  if (!g_bSecondGenerationData) {
    va_list raw;
    va_copy(raw, ap);
    std::vfprintf(stdout, fmt, raw);
    va_end(raw);
  }
  char text[kConsoleLineBytes];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  if (Console_DebuggerConnected() && g_pfnDebuggerSendText != nullptr) g_pfnDebuggerSendText(text);
  if (g_pConsoleTextCallback != nullptr) g_pConsoleTextCallback(text);
  // The system debugger stream is standard error here.
  if (g_bOutputDebugString) std::fputs(text, stderr);
  // Both the flag and a file name are needed: AppendToLog ignores a null name.
  if (m_debugLog ? g_bDebugLogOn : g_bOutputLogOn) AppendToLog(m_debugLog ? g_pDebugLogFileName : g_pOutputLogFileName, text);
  if (g_bSecondGenerationData) WriteFolded(text);
  std::fflush(stdout);
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kInitialCapacity),
      m_buffer(static_cast<char*>(MemoryManager::Alloc(kInitialCapacity, kSourcePath, __LINE__, false))) {
  // Text() must give a valid empty string before the first append.
  m_buffer[0] = 0;
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager::Free(m_buffer); }

void TErrStreamConsole::Output(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  AppendV(fmt, ap);
  va_end(ap);
}

const char* TErrStreamConsole::Append(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char* start = AppendV(fmt, ap);
  va_end(ap);
  return start;
}

const char* TErrStreamConsole::AppendV(const char* fmt, va_list ap) {
  char piece[kPieceBytes];
  int written = std::vsnprintf(piece, sizeof(piece), fmt != nullptr ? fmt : "", ap);
  // vsnprintf returns the full length even when it cuts: 20000 becomes 16383 here, and an error
  // counts as 0.
  size_t n = written < 0 ? 0 : (static_cast<size_t>(written) < sizeof(piece) ? static_cast<size_t>(written) : sizeof(piece) - 1);
  if (m_length + n + 2 >= m_capacity) {
    // With 102000 bytes held and 500 more to add, 102502 passes the capacity of 102400, so it
    // doubles to 204800. Growth may move the buffer, so pointers returned by earlier appends may
    // no longer be valid.
    m_capacity = std::max(m_capacity * 2, m_length + n + kGrowSlack);
    m_buffer = static_cast<char*>(MemoryManager::Realloc(m_buffer, m_capacity, kSourcePath, __LINE__));
  }
  char* start = m_buffer + m_length;
  // The terminator is copied but not counted, so the next append overwrites it.
  std::memcpy(start, piece, n + 1);
  m_length += n;
  return start;
}

void tagIConsole::HexDump(const void* data, int32_t length) {
  constexpr int32_t kBytesPerLine = 16;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int32_t offset = 0; offset < length; offset += kBytesPerLine) {
    // A length of 20 gives lines of 16 and 4 bytes; zero or less prints nothing.
    const int32_t n = length - offset < kBytesPerLine ? length - offset : kBytesPerLine;
    // A full line takes 8 offset digits, 4 for the separator, 48 for hex, a tab, 32 for characters
    // and the terminator: 94 of these 95 bytes.
    char line[8 + 4 + 3 * kBytesPerLine + 1 + 2 * kBytesPerLine + 2];
    int32_t at = std::snprintf(line, sizeof line, "%08x :: ", static_cast<unsigned>(offset));
    for (int32_t i = 0; i < n; ++i) at += std::snprintf(line + at, sizeof line - at, " %02x", bytes[offset + i]);
    line[at++] = '\t';
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char c = bytes[offset + i];
      // Explicit ranges keep the result independent of the C locale.
      const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      line[at++] = ' ';
      line[at++] = shown ? static_cast<char>(c) : '.';
    }
    line[at] = '\0';
    Output("%s\n", line);
  }
}
