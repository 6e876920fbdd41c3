// Consoles: the debug, output and load consoles that engine and script text go to.
#pragma once

class tagIConsole {
 public:
  virtual ~tagIConsole() = default;
  virtual bool IsReady() = 0;
  virtual void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Engine traces ("-debugoutput"), script output and warnings ("-output"), and
// the load console, which prints nothing.
extern tagIConsole* DebugConsole;
extern tagIConsole* OutputConsole;
extern tagIConsole* LoadConsole;
