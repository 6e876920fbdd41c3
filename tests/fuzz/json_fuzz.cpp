// Fuzz target: arbitrary bytes as the text of json_parse and json_decode, called as builtins the
// way scripts call them; whatever json_parse makes is written back by json_stringify (plain and
// pretty) and parsed again, and the map of json_decode is written back by json_encode.
//
// json-c itself comes from the system and carries no coverage: the seed corpus beside this file
// (json_seeds/) and its dictionary (json.dict) start the run from texts that parse.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "data/Function_Http.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Function_Json.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  g_bErrorsSuppressed = true;  // reported errors return instead of raising
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);
  GC_SetThreadedFreeRequested(false);  // a collection per run: no hand-over to the free thread
  Json_InstallBuiltins();
}

// A builtin call as the builtin table makes it: the result starts undefined.
RValue Call(JsonBuiltin builtin, std::initializer_list<RValue> arguments) {
  RValue args[2];
  int32_t n = 0;
  for (const RValue& a : arguments) args[n++] = a;
  RValue result;
  RValue_InitUndefined(&result);
  builtin(&result, nullptr, nullptr, n, args);
  return result;
}

RValue Bool(bool b) {
  RValue v;
  RValue_InitBool(&v, b);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  RValue text;
  Code_InitString(&text, std::string(reinterpret_cast<const char*>(data), size).c_str());
  RValue value = Call(g_JsonBuiltins.parse, {text});
  if (RValue_GetKind(&value) != kKindUndefined) {
    for (bool pretty : {false, true}) {
      RValue written = Call(g_JsonBuiltins.stringify, {value, Bool(pretty)});
      RValue again = Call(g_JsonBuiltins.parse, {written});
      RValue_Free(&again);
      RValue_Free(&written);
    }
  }
  RValue_Free(&value);
  RValue map = Call(g_JsonBuiltins.decode, {text});
  const int32_t handle = static_cast<int32_t>(RValue_ToReal(&map));
  if (handle >= 0) {
    RValue encoded = Call(g_JsonBuiltins.encode, {map});
    RValue_Free(&encoded);
    DsMap_DestroyHandle(handle);
  }
  RValue_Free(&text);
  // Structs and arrays go with the collector: collected after every run, so that a run leaves
  // nothing behind that the leak check would have to tell from a leak.
  GC_CollectNow();
  return 0;
}
