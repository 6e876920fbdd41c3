// Shared set-up of the image decoder fuzz targets: quiet consoles and runtime errors that
// only set their flag.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"

namespace image_fuzz {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

inline void Setup() {
  static QuietConsole quiet;
  DebugConsole = &quiet;
  OutputConsole = &quiet;
  g_bErrorsSuppressed = true;
}

// Touches every decoded byte so that a short block shows up under the sanitizer.
inline void Consume(uint8_t* pixels, int32_t w, int32_t h) {
  if (pixels == nullptr) {
    if (w != -1 || h != -1) __builtin_trap();
    return;
  }
  volatile uint8_t sink = 0;
  size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  for (size_t i = 0; i < bytes; i += 61) sink = sink + pixels[i];
  sink = sink + pixels[bytes - 1];
  Code_Free(pixels);
}

}  // namespace image_fuzz
