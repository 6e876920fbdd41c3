// Effect_Type: effect-type descriptions read with json-c, the FEDS chunk reader and the registry.
#include "room/Effect_Type.h"

#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Value.h"
#include "data/GameData_Chunks.h"

namespace {

// Turns effect descriptions into EffectType records and keeps them by name. EffectType_Load walks
// the chunk's offset table, has EffectType_ParseInfo read each JSON text, and passes the record to
// EffectType_Insert, which owns it from then on. Parsing works through small readers that turn an
// absent member into an empty text or 0, so a sparse description still gives a usable record. The
// map is a function-local static, built on first use, so callers do not depend on the order of
// static initialisation.
std::unordered_map<std::string, std::shared_ptr<EffectType>>& Registry() {
  static std::unordered_map<std::string, std::shared_ptr<EffectType>> registry;
  return registry;
}

// The result is borrowed: json_object_object_get_ex adds no reference, so it lives only as long as
// o and must not be put. Null means either an absent key or a JSON null, as json-c stores null as
// a null pointer.
json_object* Member(json_object* o, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// A member as text; empty when absent or JSON null.
std::string Text(json_object* o, const char* key) {
  json_object* v = Member(o, key);
  if (v == nullptr) return {};
  // A value that is not a string comes back as its JSON text, so a name given as 5 reads "5". The
  // buffer belongs to v, which is why the text is copied out.
  const char* t = json_object_get_string(v);
  return t != nullptr ? t : "";
}

// An absent member gives 0, so a parameter without "elements" has a ValueCount of 0 and its blocks
// hold no values.
int32_t Integer(json_object* o, const char* key) {
  json_object* v = Member(o, key);
  return v != nullptr ? Real_TruncToInt32(json_object_get_double(v)) : 0;
}

// The match is exact and case-sensitive. An unknown type keeps its parameter, but Zeroed sizes no
// vector for it and Convert stores nothing.
int32_t ParamType(const std::string& t) {
  if (t == "float") return kEffectParamFloat;
  if (t == "int") return kEffectParamInt;
  if (t == "bool") return kEffectParamBool;
  if (t == "sampler") return kEffectParamSampler;
  return kEffectParamUnknown;
}

// The truthiness of a JSON value as a script value has it.
bool Truthy(json_object* v) {
  switch (json_object_get_type(v)) {
    case json_type_boolean:
      return json_object_get_boolean(v) != 0;
    case json_type_double:
    case json_type_int:
      // Numbers need more than one half: 0.5 and -1 are false, 0.51 is true. Strings go by length
      // alone, so the text "false" is true.
      return json_object_get_double(v) > 0.5;
    case json_type_string:
      return json_object_get_string_len(v) > 0;
    case json_type_null:
      return false;
    default:
      return true;
  }
}

// A block of n zeroed values of the type.
void Zeroed(EffectValueBlock* b, int32_t type, int32_t n) {
  // Convert writes by index without a check, so this sizing must come first. n must not be
  // negative, since the cast to size_t would make it huge; ReadBlock refuses such counts.
  b->count = n;
  switch (type) {
    case kEffectParamFloat: b->floats.assign(size_t(n), 0.0f); break;
    case kEffectParamInt: b->ints.assign(size_t(n), 0); break;
    case kEffectParamBool: b->bools.assign(size_t(n), 0); break;
    case kEffectParamSampler: b->texts.assign(size_t(n), std::string()); break;
    default: break;
  }
}

// v may be null for a JSON null in an array; json-c then reads it as 0 or as no text. With
// numbersOnly, bools and texts keep the zero values from Zeroed.
void Convert(EffectValueBlock* b, int32_t type, int32_t i, json_object* v, bool numbersOnly) {
  switch (type) {
    case kEffectParamFloat: b->floats[size_t(i)] = float(json_object_get_double(v)); break;
    case kEffectParamInt: b->ints[size_t(i)] = Real_TruncToInt32(json_object_get_double(v)); break;
    case kEffectParamBool:
      if (!numbersOnly) b->bools[size_t(i)] = Truthy(v) ? 1 : 0;
      break;
    case kEffectParamSampler:
      if (!numbersOnly) {
        const char* t = json_object_get_string(v);
        b->texts[size_t(i)] = t != nullptr ? t : "";
      }
      break;
    default: break;
  }
}

// Reads a value block from the first key holding an array, else (a plain single value only) from
// the first key holding anything. Range blocks convert numbers only.
bool ReadBlock(json_object* p, const char* first, const char* second, const EffectParameter& param, bool numbersOnly,
               EffectValueBlock* out) {
  // The check runs on the 64-bit count before it is narrowed: 65536 elements by an array size of
  // 65536 is 2^32, which would become 0 as an int32.
  if (param.ValueCount() < 0 || param.ValueCount() > kEffectMaxParameterValues) return false;
  const auto n = int32_t(param.ValueCount());
  json_object* array = Member(p, first);
  if (array == nullptr || !json_object_is_type(array, json_type_array)) array = second ? Member(p, second) : nullptr;
  if (array != nullptr && json_object_is_type(array, json_type_array)) {
    Zeroed(out, param.type, n);
    const int32_t length = int32_t(json_object_array_length(array));
    // A short array leaves the tail at zero and surplus items are ignored: four floats given as
    // [1, 0.5] become 1, 0.5, 0, 0.
    for (int32_t i = 0; i < n && i < length; ++i)
      Convert(out, param.type, i, json_object_array_get_idx(array, size_t(i)), numbersOnly);
    return true;
  }
  // A plain value stands for exactly one element outside an array. An arraySize of 1 also counts
  // one value, yet it needs the array form.
  if (param.elements != 1 || param.arraySize != 0) return false;
  json_object* single = Member(p, second ? second : first);
  if (single == nullptr && second != nullptr) single = Member(p, first);
  if (single == nullptr) return false;
  Zeroed(out, param.type, 1);
  Convert(out, param.type, 0, single, numbersOnly);
  return true;
}

// Type, elements and arraySize must be set before the ReadBlock calls, which size and convert
// their values by them.
void ReadParameter(json_object* p, const char* typeName, EffectParameter* param) {
  param->name = Text(p, "name");
  param->displayName = Text(p, "displayname");
  param->type = ParamType(Text(p, "type"));
  param->elements = Integer(p, "elements");
  param->arraySize = Integer(p, "arraysize");
  // Defaults: "defaults" or "default" as an array; a plain value takes "default" before "defaults".
  param->hasDefaults = ReadBlock(p, "defaults", "default", *param, false, &param->defaults);
  param->hasMin = ReadBlock(p, "min", nullptr, *param, true, &param->min);
  param->hasMax = ReadBlock(p, "max", nullptr, *param, true, &param->max);
  // Mended: a count no block can hold (negative, or past the bound) is refused instead of sized.
  if (param->ValueCount() < 0 || param->ValueCount() > kEffectMaxParameterValues)
    DebugConsole->Output("Parameter %s of filter/effect %s claims %lld values: no defaults or range\n",
                         param->name.c_str(), typeName, static_cast<long long>(param->ValueCount()));
  if (param->type == kEffectParamSampler) {
    const std::string options = Text(p, "options");
    // The <= lets the last word through and still ends the loop. For "repeat|filter" (13
    // characters) the words start at 0 and 7, then start becomes 14. Words are compared whole, so
    // a space beside the bar prevents a match.
    for (size_t start = 0; start <= options.size();) {
      size_t bar = options.find('|', start);
      if (bar == std::string::npos) bar = options.size();
      const std::string word = options.substr(start, bar - start);
      if (word == "repeat") param->repeat = true;
      if (word == "filter") param->filter = true;
      start = bar + 1;
    }
  }
}

}  // namespace

void EffectType_ParseInfo(EffectType* type, const char* text, EffectParseReport report) {
  json_tokener* tok = json_tokener_new();
  json_object* root = text != nullptr ? json_tokener_parse_ex(tok, text, int(std::strlen(text))) : nullptr;
  // The tokener's error must be read before it is freed; root has its own reference and outlives
  // it. Null text, and the JSON literal null, give no root and count as failures.
  const bool parsed = root != nullptr && json_tokener_get_error(tok) == json_tokener_success;
  json_tokener_free(tok);
  if (!parsed) {
    json_object_put(root);
    if (report == EffectParseReport::DebugConsole) DebugConsole->Output("JSON parse error\n");
    else Code_ReportError("JSON parse error");
    return;
  }
  if (json_object_is_type(root, json_type_object)) {
    type->name = Text(root, "name");
    type->displayName = Text(root, "displayname");
    const std::string kind = Text(root, "type");
    type->kind = kind == "filter" ? kEffectKindFilter : kind == "effect" ? kEffectKindEffect : kEffectKindNone;
    // Every kind but effect gets the suffix: a filter "blur" runs "blur_shader", while an effect
    // "blur" names its constructor directly.
    type->programName = type->kind == kEffectKindEffect ? type->name : type->name + "_shader";
    json_object* list = Member(root, "parameters");
    if (list != nullptr && json_object_is_type(list, json_type_array)) {
      const size_t count = json_object_array_length(list);
      for (size_t i = 0; i < count; ++i) {
        json_object* p = json_object_array_get_idx(list, i);
        // A malformed entry is dropped and the rest still load, so later parameters move up one
        // index.
        if (p == nullptr || !json_object_is_type(p, json_type_object)) {
          DebugConsole->Output("Malformed parameter in filter/effect %s\n", type->name.c_str());
          continue;
        }
        EffectParameter param;
        ReadParameter(p, type->name.c_str(), &param);
        type->parameters.push_back(std::move(param));
      }
    }
  }
  // Frees the whole tree. Nothing in the record points into it, because Text copies each string.
  json_object_put(root);
}

// The first bad entry ends the load with false; types inserted before it stay in the registry.
bool EffectType_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("FEDS"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Has(0, 4, "chunk head") || !chunk.Count(4, 4, "effect type", &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // The offsets start at byte 8, so slot 3 is at byte 20. The 64-bit sum keeps a large index
    // from wrapping round.
    const uint32_t offset = chunk.U32(8 + uint64_t(i) * 4);
    if (offset == 0) continue;
    uint8_t* entry = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    if (!chunk.Record(offset, 8, "effect type entry", &entry) ||
        !chunk.Text(GameData_ReadU32(entry), "effect type name", &name) ||
        !chunk.Text(GameData_ReadU32(entry + 4), "effect type description", &description))
      return false;
    auto* type = new EffectType();
    // A broken description leaves an empty type and a console line; it never raises here.
    EffectType_ParseInfo(type, description, EffectParseReport::DebugConsole);
    // The key is the entry's own name text, not the "name" inside the description, so a type whose
    // description failed can still be found.
    EffectType_Insert(name != nullptr ? name : "", type);
  }
  return true;
}

void EffectType_InstallLoader() { GameData_SetChunkReader(GameData_Tag("FEDS"), EffectType_Load); }

// The pointer is borrowed and may dangle once the name is replaced or the registry is cleared; use
// EffectType_Share to hold a type longer. A null name means the empty key, as it does in
// EffectType_Insert.
EffectType* EffectType_Find(const char* name) {
  auto& registry = Registry();
  const auto it = registry.find(name != nullptr ? name : "");
  return it != registry.end() ? it->second.get() : nullptr;
}

std::shared_ptr<EffectType> EffectType_Share(const char* name) {
  auto& registry = Registry();
  const auto it = registry.find(name != nullptr ? name : "");
  return it != registry.end() ? it->second : nullptr;
}

// reset starts a new reference count, so a given pointer may be inserted only once; storing it
// under two names would free it twice.
void EffectType_Insert(const char* name, EffectType* type) { Registry()[name != nullptr ? name : ""].reset(type); }

void EffectType_ClearRegistry() { Registry().clear(); }

int32_t EffectType_RegistryCount() { return int32_t(Registry().size()); }
