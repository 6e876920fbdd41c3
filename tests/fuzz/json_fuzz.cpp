// Fuzz target: arbitrary bytes as json_parse text; whatever parses is written back with both
// writers and parsed again, and the maps of json_decode are made from the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json-c/json.h>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "library/DS_Handles.h"
#include "library/Json_DsMap.h"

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
  g_bErrorsSuppressed = true;
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RValue value;
  if (Json_ParseToValue(&value, text.c_str())) {
    for (bool pretty : {false, true}) {
      json_object* j = Json_FromValue(&value);
      char* written = Json_ToText(j, pretty);
      json_object_put(j);
      RValue again;
      Json_ParseToValue(&again, written);
      RValue_Free(&again);
      MemoryManager::Free(written);
    }
  }
  RValue_Free(&value);
  const int32_t map = Json_DecodeText(text.c_str());
  if (map >= 0) {
    char* encoded = Json_EncodeDsMapText(map, false);
    MemoryManager::Free(encoded);
    DsMap_DestroyHandle(map);
  }
  static int runs = 0;
  if (++runs % 256 == 0) GC_CollectNow();
  return 0;
}
