// Json_DsMap: value to json-c conversion with the marker strings for NaN, infinities and
// wide 64-bit integers, and json-c objects to maps and lists.
#include "library/Json_DsMap.h"

#include <json-c/json.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Memory_Manager.h"
#include "core/Code_Calls.h"
#include "core/Code_Method.h"
#include "core/JS_Property.h"
#include "core/Object_Class.h"
#include "core/Value_Text.h"
#include "core/Variable_Names.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"

namespace {

// JSON has no literal for NaN or the infinities, so FromValue writes these strings in their place
// and ScalarToValue turns them back into numbers.
constexpr const char* kNanMarker = "@@nan$$";
constexpr const char* kInfinityMarker = "@@infinity$$";
constexpr const char* kNegInfinityMarker = "@@-infinity$$";
// Prefix and suffix are five characters each. ScalarToValue repeats those lengths as 5 and 10 and
// spells the prefix again in its sscanf format, so a change here must be made there too.
constexpr const char* kInt64Prefix = "@i64@";
constexpr const char* kInt64Suffix = "$i64$";
// Integers in this range are written as JSON integers (not the full 32-bit range).
constexpr int64_t kNarrowIntLow = -2147483647;
constexpr int64_t kNarrowIntHigh = 2147483646;

// Containers nested deeper than this become JSON null, so the conversion and json-c's writer
// cannot exhaust the stack.
constexpr size_t kJsonMaxDepth = 256;

// Containers being converted further up: met again, they become JSON null.
class Visited {
 public:
  // False means that nothing was pushed, so the caller must skip Leave as well as the conversion.
  // Only the current path is searched: a list held twice side by side is written out twice, while
  // one that contains itself ends in null.
  bool Enter(const void* p) {
    if (m_items.size() >= kJsonMaxDepth) return false;
    if (std::find(m_items.begin(), m_items.end(), p) != m_items.end()) return false;
    m_items.push_back(p);
    return true;
  }
  // Removes the newest item, so calls must nest: one Leave for each Enter that returned true,
  // after the container's contents are done.
  void Leave() { m_items.pop_back(); }

 private:
  std::vector<const void*> m_items;
};

json_object* FromValue(const RValue* v, Visited* visited);

// The caller must already have entered the map in visited, otherwise a map that holds itself would
// be expanded once more before the loop is noticed.
json_object* FromDsMap(CDS_Map* map, Visited* visited) {
  json_object* object = json_object_new_object();
  map->ForEachEntry([&](DsMapEntry* e) {
    // Either branch leaves a separate block from the memory manager in name, which is why one Free
    // below serves both string keys and keys turned into text.
    char* name = nullptr;
    if (RValue_GetKind(&e->key) == kKindString) {
      name = String_Duplicate(RValue_GetStringText(&e->key));
    } else {
      char* pos = nullptr;
      int32_t capacity = 0;
      RValue_AppendText(&pos, &name, &capacity, &e->key);
    }
    // json-c copies the key and takes over the value, so only name is freed here. A null from
    // FromValue is stored as JSON null, and of two keys with the same text the later one replaces
    // the earlier.
    json_object_object_add(object, name != nullptr ? name : "", FromValue(&e->value, visited));
    MemoryManager::Free(name);
  });
  return object;
}

json_object* FromDsList(CDS_List* list, Visited* visited) {
  json_object* array = json_object_new_array();
  // Items that convert to null are still added, so each item keeps its index.
  for (int32_t i = 0; i < list->m_count; ++i) json_object_array_add(array, FromValue(&list->m_items[i], visited));
  return array;
}

// The members of holder (the struct self or a prototype on its chain), each read as a script's read of
// self reads it: a native property of an engine class (a sequence's "name", a curve's "channels") and
// an accessor through its getter.
void AddStructMembers(json_object* object, TdObjectBase* self, TdObjectBase* holder, Visited* visited) {
  if (holder->m_members == nullptr) return;
  // Ids first: a getter may add members while the object is made.
  std::vector<int32_t> ids;
  holder->m_members->ForEach([&](MemberMap::Entry& e) { ids.push_back(e.key); });
  for (int32_t id : ids) {
    // Looked up afresh for each id, because a getter run for an earlier member may have removed
    // this one or moved its storage.
    RValue* value = holder->GetSlot(id);
    if (value == nullptr) continue;
    const uint32_t kind = RValue_GetKind(value);
    if (kind == kKindUnset) continue;
    // Methods are left out only as struct members; one inside an array or a map reaches the struct
    // case of FromValue.
    if (kind == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjMethod) continue;
    const char* name = Variable_GetName(id);
    // A member of the struct itself hides the prototype's member of that name.
    if (json_object_object_get_ex(object, name, nullptr)) continue;
    // Plain values are converted in place. Only native properties and accessors need the temporary
    // value below.
    if (!JS_IsNativeProperty(value) && !JS_IsAccessorValue(value)) {
      json_object_object_add(object, name, FromValue(value, visited));
      continue;
    }
    RValue read;
    RValue_InitUndefined(&read);
    // The read goes through self and not holder, so a getter found on a prototype works on the
    // struct being converted.
    if (!JS_ReadMemberValue(self, value, &read)) continue;  // a property without a getter
    json_object_object_add(object, name, FromValue(&read, visited));
    RValue_FreeIfManaged(&read);
  }
}

// Prototype chains are followed this deep at most (a chain that loops back on itself ends there).
constexpr int32_t kMostPrototypeLevels = 256;

// Goes from the struct outwards along its prototypes. The order matters, since AddStructMembers
// keeps the first member written under a name.
json_object* FromStruct(TdObjectBase* o, Visited* visited) {
  json_object* object = json_object_new_object();
  int32_t level = 0;
  for (TdObjectBase* p = o; p != nullptr && level < kMostPrototypeLevels; p = p->m_prototype, ++level)
    AddStructMembers(object, o, p, visited);
  return object;
}

// Picks the plainest form that loses nothing: 5 is written as an integer, 2147483647 is outside
// the narrow range and becomes a double, and 9007199254740993 has no exact double and becomes
// "@i64@20000000000001$i64$".
json_object* FromInt64(int64_t v) {
  if (v >= kNarrowIntLow && v <= kNarrowIntHigh) return json_object_new_int(static_cast<int32_t>(v));
  const double d = static_cast<double>(v);
  // The range test must come before the cast back: values near the int64 maximum round up to 2 to
  // the power 63, which does not fit an int64, and casting that is undefined.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == v)
    return json_object_new_double(d);
  char text[64];
  std::snprintf(text, sizeof text, "%s%" PRIx64 "%s", kInt64Prefix, static_cast<uint64_t>(v), kInt64Suffix);
  return json_object_new_string(text);
}

// Converts any value, calling itself through the container helpers. A null result is JSON null and
// not an error, so callers add it like any other value.
json_object* FromValue(const RValue* v, Visited* visited) {
  // The mark bits are tested before the kind, because a marked value carries a handle that stands
  // for a whole map or list.
  if ((v->kind & kDsMarkBits) != 0) {
    int32_t handle = -1;
    DS_MarkedHandle(v, &handle);
    void* structure = (v->kind & kDsMarkMap) != 0 ? DS_MapTable().Get(handle) : DS_ListTable().Get(handle);
    // A handle whose structure no longer exists becomes null, as does a loop or too deep a
    // nesting. The null test comes first so that visited holds real structures only.
    if (structure == nullptr || !visited->Enter(structure)) return nullptr;
    json_object* j = (v->kind & kDsMarkMap) != 0 ? FromDsMap(static_cast<CDS_Map*>(structure), visited)
                                                 : FromDsList(static_cast<CDS_List*>(structure), visited);
    visited->Leave();
    return j;
  }
  switch (RValue_GetKind(v)) {
    case kKindNumber:
      if (std::isnan(v->val)) return json_object_new_string(kNanMarker);
      if (std::isinf(v->val)) return json_object_new_string(v->val > 0 ? kInfinityMarker : kNegInfinityMarker);
      return json_object_new_double(v->val);
    case kKindString:
      return json_object_new_string(RValue_GetStringText(v));
    case kKindArray: {
      RefDynamicArrayOfRValue* array = v->pRefArray;
      // An array value without storage is written as an empty array, whereas a struct value
      // without an object becomes null.
      if (array == nullptr) return json_object_new_array();
      if (!visited->Enter(array)) return nullptr;
      json_object* j = json_object_new_array();
      for (int32_t i = 0; i < array->m_length; ++i) json_object_array_add(j, FromValue(&array->m_items[i], visited));
      visited->Leave();
      return j;
    }
    // The address is written as text, so reading the JSON back gives a string and not a pointer.
    case kKindPtr: {
      if (v->ptr == nullptr) return nullptr;
      char text[32];
      std::snprintf(text, sizeof text, "%p", v->ptr);
      return json_object_new_string(text);
    }
    case kKindStruct: {
      if (v->pObj == nullptr || !visited->Enter(v->pObj)) return nullptr;
      json_object* j = FromStruct(v->pObj, visited);
      visited->Leave();
      return j;
    }
    case kKindInt32:
    // Only the 32-bit part of a reference is written; reading it back gives a plain number.
    case kKindRef:
      return json_object_new_int(v->v32);
    case kKindInt64:
      return FromInt64(v->v64);
    case kKindBool:
      return json_object_new_boolean(v->val != 0.0);  // NaN counts as true
    default:
      return nullptr;  // undefined and the kinds JSON has no form for
  }
}

// ---- JSON to maps and lists (under "DsMutex") ----

void ScalarToValue(json_object* j, RValue* out) {
  switch (json_object_get_type(j)) {
    case json_type_boolean:
      RValue_InitReal(out, json_object_get_boolean(j) ? 1.0 : 0.0);
      return;
    case json_type_double:
      RValue_InitReal(out, json_object_get_double(j));
      return;
    case json_type_int:
      RValue_InitReal(out, json_object_get_int(j));  // clamped to 32 bits
      return;
    case json_type_string: {
      const char* s = json_object_get_string(j);
      const size_t n = std::strlen(s);
      // More than 10 characters means at least one between prefix and suffix, so "@i64@$i64$"
      // itself stays a string.
      if (n > 10 && std::strncmp(s, kInt64Prefix, 5) == 0 && std::strcmp(s + n - 5, kInt64Suffix) == 0) {
        unsigned long long bits = 0;
        std::sscanf(s, "@i64@%llx", &bits);
        // The digits are the unsigned bit pattern FromInt64 wrote, so the cast brings negative
        // numbers back.
        RValue_InitInt64(out, static_cast<int64_t>(bits));
      } else if (std::strcmp(s, kNanMarker) == 0) {
        RValue_InitReal(out, std::nan(""));
      } else if (std::strcmp(s, kInfinityMarker) == 0) {
        RValue_InitReal(out, INFINITY);
      } else if (std::strcmp(s, kNegInfinityMarker) == 0) {
        RValue_InitReal(out, -INFINITY);
      } else {
        Code_InitString(out, s);
      }
      return;
    }
    default:
      RValue_InitUndefined(out);
      return;
  }
}

int32_t ToDsList(json_object* array);
void FillDsMap(json_object* object, CDS_Map* map);

// Expects the caller to hold the DsLock, like the other functions that build maps and lists here.
int32_t ToDsMap(json_object* object) {
  const int32_t handle = DsMap_Create(CDS_Map::kDefaultBuckets);
  FillDsMap(object, static_cast<CDS_Map*>(DS_MapTable().Get(handle)));
  return handle;
}

// A nested object or array as a marked handle; JSON null as the null pointer (map values)
// or undefined (list items); anything else through the scalar rule.
void ToValue(json_object* j, RValue* out, bool nullIsPointer) {
  switch (json_object_get_type(j)) {
    case json_type_object:
      RValue_InitReal(out, ToDsMap(j));
      // Set after RValue_InitReal, which writes a kind of its own. The number stays in the value
      // as the handle, and the mark is what FromValue later recognises.
      out->kind = kDsMarkMap;
      return;
    case json_type_array:
      RValue_InitReal(out, ToDsList(j));
      out->kind = kDsMarkList;
      return;
    case json_type_null:
      if (nullIsPointer)
        RValue_InitPointer(out, nullptr);
      else
        RValue_InitUndefined(out);
      return;
    default:
      ScalarToValue(j, out);
      return;
  }
}

// Keys already in the map keep their values, so filling an existing map adds what is missing and
// overwrites nothing.
void FillDsMap(json_object* object, CDS_Map* map) {
  json_object_object_foreach(object, name, member) {
    RValue key, value;
    Code_InitString(&key, name);
    // The key is looked up first so that a repeated key makes no orphan nested structure.
    if (!map->Exists(&key)) {
      ToValue(member, &value, true);
      map->Add(&key, &value);
      RValue_Free(&value);
    }
    RValue_Free(&key);
  }
}

// JSON nulls are added as undefined items and not skipped, so list positions match the array's.
int32_t ToDsList(json_object* array) {
  const int32_t handle = DsList_Create();
  auto* list = static_cast<CDS_List*>(DS_ListTable().Get(handle));
  const size_t n = json_object_array_length(array);
  for (size_t i = 0; i < n; ++i) {
    RValue value;
    ToValue(json_object_array_get_idx(array, i), &value, false);
    list->Add(&value);
    RValue_Free(&value);
  }
  return handle;
}

// The parsed object when the whole text (blanks aside) is one JSON object, else null.
json_object* ParseObject(const char* text) {
  if (text == nullptr) return nullptr;
  json_tokener* tok = json_tokener_new();
  const size_t length = std::strlen(text);
  json_object* j = json_tokener_parse_ex(tok, text, static_cast<int>(length));
  const bool complete = json_tokener_get_error(tok) == json_tokener_success;
  // The parser stops after the first complete value, so its end position is needed to find
  // trailing text: in {"a":1} x the blank is passed over, the x remains, and the text is refused.
  size_t end = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  while (end < length && std::strchr(" \t\r\n", text[end]) != nullptr) ++end;
  if (!complete || j == nullptr || end != length || !json_object_is_type(j, json_type_object)) {
    // json_object_put accepts null, so this serves both a failed parse and a value that is
    // refused.
    json_object_put(j);
    return nullptr;
  }
  return j;
}

}  // namespace

void Json_EncodeDsMap(int32_t handle, char** text) {
  *text = nullptr;
  DsLock lock;
  auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(handle));
  if (map == nullptr) return;
  Visited visited;
  // The outermost map is entered by hand, since FromDsMap leaves that to its caller.
  visited.Enter(map);
  json_object* j = FromDsMap(map, &visited);
  *text = String_Duplicate(json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN));
  // The text json-c returns belongs to j, so it has to be duplicated before this release.
  json_object_put(j);
}

int32_t Json_DecodeToDsMap(const char* text, int32_t handle) {
  // Parsing touches no map or list, so it is done before the lock is taken.
  json_object* j = ParseObject(text);
  if (j == nullptr) return -1;
  DsLock lock;
  int32_t result = -1;
  if (handle < 0) {
    result = ToDsMap(j);
  } else if (auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(handle))) {
    FillDsMap(j, map);
  }
  json_object_put(j);
  return result;
}

json_object* Json_FromValue(const RValue* value) {
  DsLock lock;
  Visited visited;
  return FromValue(value, &visited);
}

// Unlike ToValue, this builds script structs and arrays instead of maps and lists, so it creates
// no handles and takes no lock.
void Json_ToValue(json_object* j, RValue* out) {
  switch (json_object_get_type(j)) {
    case json_type_null:
      RValue_InitPointer(out, nullptr);
      return;
    case json_type_int: {
      const int64_t v = json_object_get_int64(j);
      // Reads the full 64 bits: 3000000000 arrives as an int64 here, while ScalarToValue would
      // clamp it to 2147483647.
      if (v > 2147483647 || v < -2147483647)
        RValue_InitInt64(out, v);
      else
        RValue_InitReal(out, static_cast<double>(v));
      return;
    }
    case json_type_object: {
      Code_CreateStruct(out);
      TdObjectBase* object = out->pObj;
      object->m_className = "___struct___";
      json_object_object_foreach(j, name, member) {
        RValue value;
        Json_ToValue(member, &value);
        object->AddValue(name, &value, kPropAll);
        RValue_Free(&value);
      }
      return;
    }
    case json_type_array: {
      RValue_InitUndefined(out);
      RValue_MakeArray(out);
      const size_t n = json_object_array_length(j);
      if (n > 0) out->pRefArray->Grow(static_cast<int32_t>(n));
      // The test comes before the decrement, so the unsigned index ends correctly after item 0 and
      // an empty array runs no step.
      for (size_t i = n; i-- > 0;) Json_ToValue(json_object_array_get_idx(j, i), out->pRefArray->GetItem(static_cast<int32_t>(i)));
      return;
    }
    default:
      ScalarToValue(j, out);
      return;
  }
}

// Copies the text because json-c's own buffer lives only as long as j; j stays the caller's to
// release.
char* Json_ToText(json_object* j, bool pretty) {
  return String_Duplicate(json_object_to_json_string_ext(j, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN));
}

bool Json_ParseToValue(RValue* out, const char* text) {
  RValue_InitUndefined(out);
  if (text == nullptr) return true;
  json_object* j = json_tokener_parse(text);
  if (j == nullptr) return false;
  Json_ToValue(j, out);
  json_object_put(j);
  return true;
}

char* Json_EncodeDsMapText(int32_t handle, bool pretty) {
  DsLock lock;
  auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(handle));
  if (map == nullptr) return nullptr;
  Visited visited;
  visited.Enter(map);
  json_object* j = FromDsMap(map, &visited);
  char* text = Json_ToText(j, pretty);
  json_object_put(j);
  return text;
}

// Looser than Json_DecodeToDsMap: json_tokener_parse does not report where it stopped, so text
// after the object is ignored.
int32_t Json_DecodeText(const char* text) {
  if (text == nullptr) return -1;
  json_object* j = json_tokener_parse(text);
  if (j == nullptr || !json_object_is_type(j, json_type_object)) {
    json_object_put(j);
    return -1;
  }
  DsLock lock;
  const int32_t handle = ToDsMap(j);
  json_object_put(j);
  return handle;
}
