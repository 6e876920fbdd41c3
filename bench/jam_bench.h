// Shared pieces of the jam client's benchmarks: builtin calls, and a game holding only the linked
// compiled entries (the client's among them), started headless once per process with the client
// initialised and debug mode off, as a released game runs.
#pragma once
#include "compiled_game.h"
#include "jam/nolt.h"

namespace jam_bench {

using script::Value;
using compiled_game::Builtin;

inline bool StartClientOnce() {
  if (!compiled_game::Start(
          R"({ "header": { "version": 17, "name": "jam_bench", "quiet": true }, "rooms": [{ "name": "rm" }] })",
          "jam_bench"))
    return false;
  TdObjectBase* global = GC_GetGlobalObject();
  script::CallScript(qvl_Script_nolt_oauth2_init, global, global, "client id", "client secret");
  script::CallScript(qvl_Script_nolt_leaderboards_init, global, global, Value::Undefined());
  return true;
}

inline bool Started() {
  static const bool started = StartClientOnce();
  return started;
}

}  // namespace jam_bench
