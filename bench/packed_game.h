// What the benchmarks that pack a game of their own share: the executable's compiled entries as the
// game's first code entries (the runner binds code entries to them by index), and a scratch folder
// for the packed files, removed when the benchmark ends.
#pragma once
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/Code_Info.h"
#include "datapack/Manifest.h"

namespace packed_game {

// Code whose entries are the executable's compiled entries, in their order; the game's own follow.
inline datapack::CodeInfo CompiledEntries() {
  datapack::CodeInfo code;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo e;
    e.name = compiled.scripts[i].functionName;
    code.entries.push_back(std::move(e));
  }
  return code;
}

// A folder removed with everything in it when this goes (a static: when the benchmark ends).
struct TempFolder {
  std::filesystem::path path;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace packed_game
