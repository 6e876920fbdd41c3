// Consoles: the debug, output and load consoles that engine and script text go to, and
// the in-memory console that report texts are built in.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

class tagIConsole {
 public:
  virtual ~tagIConsole() = default;
  virtual bool IsReady() = 0;
  virtual void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Sixteen bytes a line: "%08x :: " offset, " %02x" per byte, a tab, " %c" per byte (a byte that
  // is neither a letter nor a digit as '.').
  void HexDump(const void* data, int32_t length);
};

// Writes to standard output and to every enabled destination (debugger link, overlay
// callback, system debugger, the log file of its kind). Safe to call from any thread:
// each destination is an independent write.
class TConsole final : public tagIConsole {
 public:
  constexpr explicit TConsole(bool debugLog) : m_debugLog(debugLog) {}
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
  void OutputV(const char* fmt, va_list ap);
  bool IsDebugLog() const { return m_debugLog; }

 private:
  bool m_debugLog;  // true: the debug log ("-debugoutput"); false: the output log ("-output")
};

// Prints nothing: the load console.
class DummyConsole final : public tagIConsole {
 public:
  constexpr DummyConsole() = default;
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

// Collects text in memory (report texts). One console must not be used by two threads at once.
class TErrStreamConsole final : public tagIConsole {
 public:
  static constexpr size_t kInitialCapacity = 102400;
  static constexpr size_t kPieceBytes = 16384;  // one Output call is cut to this
  // A full buffer grows to twice its size (or to what the new text needs, with this slack): a
  // report of many appends is copied a few times, not once per append.
  static constexpr size_t kGrowSlack = 1024;

  TErrStreamConsole();
  ~TErrStreamConsole() override;
  TErrStreamConsole(const TErrStreamConsole&) = delete;
  TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
  // Appends the formatted text and returns where the new text starts.
  const char* Append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const char* AppendV(const char* fmt, va_list ap);
  const char* Text() const { return m_buffer; }
  size_t Length() const { return m_length; }
  size_t Capacity() const { return m_capacity; }

 private:
  size_t m_capacity;
  char* m_buffer;
  size_t m_length = 0;
};

// Engine traces ("-debugoutput"), script output and warnings ("-output"), and
// the load console, which prints nothing.
extern tagIConsole* DebugConsole;
extern tagIConsole* OutputConsole;
extern tagIConsole* LoadConsole;
// Points the three consoles back at the process's constant ones (debug log on, off, and the dummy).
void Console_RestoreDefaults();

// Console settings, set by the command line, the game data header, the debug overlay and
// the debugger link. Plain globals: set them before the consoles are used from other threads.
constexpr size_t kConsoleLineBytes = 4096;  // one TConsole::Output text is cut to this
extern const char* g_pDebugLogFileName;     // "-debugoutput <file>"
extern bool g_bDebugLogOn;
extern const char* g_pOutputLogFileName;    // "-output <file>"
extern bool g_bOutputLogOn;
extern bool g_bOutputDebugString;           // "-outputdebugstring": text also goes to stderr
extern bool g_bSecondGenerationData;        // game data header flag: fold line breaks on stdout
extern void (*g_pConsoleTextCallback)(const char* text);  // the debug overlay
extern bool (*g_pfnDebuggerConnected)();                  // the debugger link, null when absent
extern void (*g_pfnDebuggerSendText)(const char* text);
bool Console_DebuggerConnected();
