// What the benchmarks that run compiled objects share: the name binding of the compiled scripts, and
// finding a chunk in a packed game image.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"

namespace bench_game {

// Starts the memory manager and binds the executable's compiled names (globals sized for them).
inline void BindCompiledNames() {
  MemoryManager::Start();
  static CompiledScriptInfo info;
  Code_InitCompiledScriptInfo(&info);
  GC_InitGlobals(uint32_t(std::max(info.globalVariableCount, info.instanceVariableCount)));
  Code_BindGlobalVariableNames(&info);
  Code_BindCompiledNames(&info);
}

// The payload of the first chunk with `tag` and its size; null when there is none. Read the size
// after the call, not as another argument of the same call (`Load(FindChunk(.., &size), size)`):
// arguments are evaluated in no set order, so the size may be read before it is set.
inline uint8_t* FindChunk(std::vector<uint8_t>& image, const char (&tag)[5], uint32_t* size) {
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t n;
    std::memcpy(&n, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, tag, 4) == 0) {
      *size = n;
      return image.data() + pos + 8;
    }
    pos += 8 + n;
  }
  return nullptr;
}

}  // namespace bench_game
