// The text library's benchmarks: a game holding only the linked compiled entries, started headless with
// the collector on (its global scripts start the library), and builtins called as compiled scripts
// call them.
#pragma once
#include "compiled_game.h"
#include "textlib/zavadizi.h"

namespace textlib_bench {

using script::Value;
using compiled_game::Builtin;

// A game holding only the linked compiled entries (and what `manifest` adds), started headless with
// the collector on.
inline bool StartLibrary(
    const char* manifest = R"({ "header": { "version": 17, "name": "textlib_bench" }, "rooms": [{ "name": "rm" }] })") {
  const bool ok = compiled_game::Start(manifest, "textlib_bench");
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  return ok;
}

}  // namespace textlib_bench
