// Fuzz target: arbitrary bytes as an effect type's JSON description, read by EffectType_ParseInfo
// as the game-data reader reads it (a broken text goes to the debug console) and as a run-time
// lookup does (errors reported without raising); every value block must hold exactly its count of
// values of its parameter's type, and a registry insert of the result under a name replaces the
// last one.
//
// json-c comes from the system and carries no coverage: the target writes description texts of
// its own into the first corpus folder it is given, and json.dict beside it holds JSON's tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "room/Effect_Type.h"
#include "seed_folder.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

constexpr const char* kSeeds[] = {
    R"({"name": "glow", "displayname": "Glow", "type": "filter", "parameters": [
      {"name": "colour", "displayname": "Colour", "type": "float", "elements": 3, "defaults": [1, 0.5], "min": [0, 0, 0], "max": [1, 1, 1]},
      {"name": "grid", "type": "int", "elements": 2, "arraysize": 4, "default": [1, 2, 3]},
      {"name": "on", "type": "bool", "elements": 1, "default": true},
      {"name": "pattern", "type": "sampler", "elements": 1, "default": "spr", "options": "repeat|filter"}]})",
    R"({"name": "effect_wave", "type": "effect", "parameters": [7, null, {"name": "x", "type": "float", "elements": 1, "defaults": 2, "min": -1}]})",
    R"({"name": "caps", "type": "Filter", "parameters": {"name": "x"}})",
    R"({"name": "big", "parameters": [{"name": "h", "type": "int", "elements": 70000, "arraysize": -2, "defaults": [1]}]})",
    R"([1, 2, 3])",
};

// Into a corpus folder only: run on single files (to replay an input) the target writes nothing.
void WriteSeeds(const char* folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  int n = 0;
  for (const char* seed : kSeeds)
    std::ofstream(std::string(folder) + "/seed_" + std::to_string(n++) + ".json", std::ios::binary) << seed;
}

template <class T>
void CheckBlock(bool has, const EffectValueBlock& b, const std::vector<T>& values, const EffectParameter& p) {
  if (!has) return;
  if (b.count != p.ValueCount() || b.count > kEffectMaxParameterValues || values.size() != size_t(b.count)) std::abort();
}

void Check(const EffectType& type) {
  for (const EffectParameter& p : type.parameters) {
    for (const auto& [has, block] : {std::pair{p.hasDefaults, &p.defaults}, std::pair{p.hasMin, &p.min},
                                     std::pair{p.hasMax, &p.max}}) {
      switch (p.type) {
        case kEffectParamFloat: CheckBlock(has, *block, block->floats, p); break;
        case kEffectParamInt: CheckBlock(has, *block, block->ints, p); break;
        case kEffectParamBool: CheckBlock(has, *block, block->bools, p); break;
        case kEffectParamSampler: CheckBlock(has, *block, block->texts, p); break;
        default: break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  g_bErrorsSuppressed = true;  // the run-time report returns instead of raising
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (EffectParseReport report : {EffectParseReport::DebugConsole, EffectParseReport::RuntimeError}) {
    auto* type = new EffectType();
    EffectType_ParseInfo(type, text.c_str(), report);
    Check(*type);
    EffectType_Insert(type->name.c_str(), type);
  }
  if (EffectType_RegistryCount() > 64) EffectType_ClearRegistry();
  return 0;
}
