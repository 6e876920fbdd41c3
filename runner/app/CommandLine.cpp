// Command line: the options the runner reads at start-up.
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Timing.h"

void ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-sleepmargin") == 0 && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      long ms = std::strtol(argv[++i], &end, 10);
      if (errno == 0 && end != argv[i] && *end == 0 && ms >= 0 && ms <= 1000) Timing_SetSleepMargin(static_cast<int>(ms));
    }
  }
}
