// Consoles: minimal standard-output consoles until the full console set lands.
#include "core/Console.h"

#include <cstdarg>
#include <cstdio>

namespace {

class TConsole final : public tagIConsole {
 public:
  constexpr explicit TConsole(bool debugLog) : debugLog_(debugLog) {}
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
  }

 private:
  bool debugLog_;
};

class DummyConsole final : public tagIConsole {
 public:
  constexpr DummyConsole() = default;
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

constinit TConsole g_debugConsole(true);
constinit TConsole g_outputConsole(false);
constinit DummyConsole g_loadConsole;

}  // namespace

tagIConsole* DebugConsole = &g_debugConsole;
tagIConsole* OutputConsole = &g_outputConsole;
tagIConsole* LoadConsole = &g_loadConsole;
