// A console that keeps everything written to it, for tests that check what was printed.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/Console.h"

namespace testing_core {

class CaptureConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override {
    char buffer[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    text += buffer;
  }
  std::string text;
};

}  // namespace testing_core
