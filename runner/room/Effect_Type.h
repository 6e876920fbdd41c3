// Effect_Type: layer effect types (filters run a shader, effects are structs built by a
// constructor script), their JSON descriptions, the FEDS chunk that carries them and the
// name-keyed registry that holds them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/GameData_Image.h"

enum EffectTypeKind : int32_t { kEffectKindNone = 0, kEffectKindFilter = 1, kEffectKindEffect = 2 };
enum EffectParamType : int32_t {
  kEffectParamUnknown = 0,
  kEffectParamFloat = 1,
  kEffectParamInt = 2,
  kEffectParamBool = 3,
  kEffectParamSampler = 4,
};

// count values of the parameter's type; only the vector of that type is used. Unfilled values
// are zero (empty texts for samplers).
struct EffectValueBlock {
  int32_t count = 0;
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<uint8_t> bools;
  std::vector<std::string> texts;
};

// The most values a parameter's default or range block holds (a shader's uniform blocks hold at
// most 64 KiB, 16,384 floats); a parameter that claims more, or a negative count, gets no blocks.
constexpr int64_t kEffectMaxParameterValues = 16384;

struct EffectParameter {
  std::string name;
  std::string displayName;
  int32_t type = kEffectParamUnknown;
  int32_t elements = 0;
  int32_t arraySize = 0;
  bool hasDefaults = false, hasMin = false, hasMax = false;
  EffectValueBlock defaults, min, max;  // min and max are kept for tools; no range is enforced
  bool repeat = false;
  bool filter = false;
  // elements x max(arraySize, 1), as 64 bits: a description may give any two numbers.
  int64_t ValueCount() const { return int64_t(elements) * (arraySize > 1 ? arraySize : 1); }
};

struct EffectType {
  std::string name;
  std::string displayName;
  std::string programName;  // filters: name + "_shader"; effects: the constructor script's name
  int32_t kind = kEffectKindNone;
  std::vector<EffectParameter> parameters;
  int32_t ParameterCount() const { return int32_t(parameters.size()); }
};

// How a description that is not JSON is reported: as a script error (a description met at run
// time) or on the debug console (one met while the game data loads, which must not raise).
enum class EffectParseReport { RuntimeError, DebugConsole };

// Fills an empty record from its JSON description. A text that does not parse leaves the record
// empty after the "JSON parse error" report.
void EffectType_ParseInfo(EffectType* type, const char* text,
                          EffectParseReport report = EffectParseReport::RuntimeError);

// The FEDS reader: u32 (not read), u32 count, count u32 entry offsets (0 = empty slot); an entry
// is the offsets of its name and description texts. Each entry replaces a type of its name.
bool EffectType_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void EffectType_InstallLoader();

// ---- the registry (keys are exact, case-sensitive names) ----
EffectType* EffectType_Find(const char* name);
// Instances keep their type alive through a shared pointer: a name replaced in the registry (or a
// new game's registry) never frees a type that an instance still uses.
std::shared_ptr<EffectType> EffectType_Share(const char* name);
// Takes ownership; a type already stored under the name is freed.
void EffectType_Insert(const char* name, EffectType* type);
// Frees every type (a new game data load starts with an empty registry).
void EffectType_ClearRegistry();
int32_t EffectType_RegistryCount();
