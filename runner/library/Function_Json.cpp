// Function_Json: json_encode, json_decode, json_stringify and json_parse, and the ds_map entries
// the asynchronous list uses; both are installed by the data-structure registrar.
#include "library/Function_Json.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "data/Function_Http.h"
#include "data/Http_Request.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Json_DsMap.h"

namespace {

// Takes over text: it is freed here after result has been set, so callers must not use or free it
// again. A null text gives an empty string.
void SetOwnedText(RValue* result, char* text) {
  Code_InitString(result, text != nullptr ? text : "");
  MemoryManager::Free(text);
}

void F_JsonEncode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 1) {
    Code_InitString(result, "");
    return;
  }
  const bool pretty = argc > 1 && Code_GetArgBool(args, 1);
  SetOwnedText(result, Json_EncodeDsMapText(Code_GetArgInt32(args, 0), pretty));
}

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

void F_JsonDecode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Stays the answer when a string argument has no text; otherwise the map handle replaces it at
  // the end.
  builtins::SetReal(result, -1);
  std::string text;
  if (RValue_GetKind(&args[0]) == kKindString) {
    const char* t = RValue_GetStringText(&args[0]);
    if (t == nullptr) return;
    text = t;
  } else {
    char number[512];
    // A non-string argument becomes an object with one text entry of two decimals: 2.5 gives {
    // "default" : "2.50" }. The largest double prints 309 digits before the point, which 512 bytes
    // can hold.
    std::snprintf(number, sizeof number, "{ \"default\" : \"%.2f\" }", Code_GetArgReal(args, 0));
    text = number;
  }
  // Searching back from position 0 matches only at the very start. The byte order mark has to go
  // before the test for an opening bracket.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // The trimmed copy serves only the bracket tests; the text that is wrapped or parsed keeps its
  // outer spaces.
  const std::string t = Trimmed(text);
  // Only the outermost characters decide: [1,2] becomes { "default" : [1,2] } and hello becomes {
  // "default" : "hello" }. A lone { is too short to count as an object and is wrapped as text.
  if (!(t.size() >= 2 && t.front() == '{' && t.back() == '}')) {
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
      text = "{ \"default\" : " + text + " }";
    else
      text = "{ \"default\" : \"" + text + "\" }";
  }
  int32_t map = Json_DecodeText(text.c_str());
  // Text that has the right brackets but does not parse gets a second try as a quoted string. If
  // that fails too, the negative number is the result.
  if (map < 0) map = Json_DecodeText(("{ \"default\" : \"" + text + "\" }").c_str());
  builtins::SetReal(result, map);
}

void F_JsonStringify(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 1) {
    Code_ReportError("json_stringify expects a parameter");
    return;
  }
  const bool pretty = argc > 1 && Code_GetArgBool(args, 1);
  json_object* j = Json_FromValue(&args[0]);
  SetOwnedText(result, Json_ToText(j, pretty));
  // Releases this function's reference to the json-c tree, which must last until the text has been
  // made.
  json_object_put(j);
}

void F_JsonParse(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetUndefined(result);
  if (RValue_GetKind(&args[0]) != kKindString) {
    Code_ReportError("json_parse : expects a string argument");
    return;
  }
  const char* text = RValue_GetStringText(&args[0]);
  // Parsed into a local so that a failure leaves result undefined. On success the assignment hands
  // the value over, which is why it is not freed here.
  RValue value;
  if (!Json_ParseToValue(&value, text)) {
    Code_ReportError("JSON parse error");
    return;
  }
  RValue_Free(result);
  *result = value;
}

// ---- ds_map entries of the asynchronous list ----

CDS_Map* MapOf(int32_t handle) { return static_cast<CDS_Map*>(DS_MapTable().Get(handle)); }

int32_t CreateMap() {
  DsLock lock;
  return DsMap_Create(CDS_Map::kDefaultBuckets);
}

void AddReal(int32_t handle, const char* key, double value) {
  // Taken before the lookup and held until return, so it covers both finding the map and using it.
  DsLock lock;
  if (CDS_Map* map = MapOf(handle)) map->AddNamed(key, value, nullptr);
}

void AddString(int32_t handle, const char* key, const char* value) {
  DsLock lock;
  CDS_Map* map = MapOf(handle);
  if (map == nullptr) return;
  RValue k;
  Code_InitString(&k, key);
  // A key already present keeps its value, whereas AddReal makes no such test. The temporary key
  // serves only this check, as AddNamed takes the plain text.
  if (!map->Exists(&k)) map->AddNamed(key, 0, value);
  RValue_Free(&k);
}

void AddStringOwned(int32_t handle, const char* key, char* text, int32_t length) {
  RValue value;
  // The string object takes over text, so the caller must not free it after this call, whether or
  // not the map exists.
  value.pRefString = RefString_Adopt(text, length);
  value.flags = 0;
  value.kind = kKindString;
  DsLock lock;
  if (CDS_Map* map = MapOf(handle)) {
    RValue k;
    Code_InitString(&k, key);
    map->Add(&k, &value);
    RValue_Free(&k);
  }
  // Drops this function's own reference, and it runs for a missing map too, so the text is not
  // leaked then.
  RValue_Free(&value);
}

void DestroyMap(int32_t handle) {
  DsLock lock;
  // Looking first makes an unknown handle a silent no-op.
  if (MapOf(handle) != nullptr) DsMap_DestroyHandle(handle);
}

std::string TextOf(const RValue* v) {
  // Strings are returned as they are, with null read as empty; other kinds are formatted into a
  // buffer that is copied and then freed.
  if (RValue_GetKind(v) == kKindString) return RValue_GetStringText(v) != nullptr ? RValue_GetStringText(v) : "";
  char* buffer = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&pos, &buffer, &capacity, v);
  std::string out = buffer != nullptr ? buffer : "";
  MemoryManager::Free(buffer);
  return out;
}

bool ForEachEntry(int32_t handle, void (*visit)(void*, const char*, bool, const char*), void* user) {
  DsLock lock;
  CDS_Map* map = MapOf(handle);
  if (map == nullptr) return false;
  map->ForEachEntry([&](DsMapEntry* e) {
    // The texts are temporaries that last only until visit returns, so a visitor must copy what it
    // keeps. The flag tells a string key "1" from a number that prints alike. The visit runs with
    // the lock held.
    visit(user, TextOf(&e->key).c_str(), RValue_GetKind(&e->key) == kKindString, TextOf(&e->value).c_str());
  });
  return true;
}

}  // namespace

void Json_InstallBuiltins() {
  // Filled by position, so the order must match the members of the table.
  g_JsonBuiltins = {F_JsonEncode, F_JsonDecode, F_JsonStringify, F_JsonParse};
  g_AsyncNeighbours.createMap = CreateMap;
  g_AsyncNeighbours.addReal = AddReal;
  g_AsyncNeighbours.addString = AddString;
  g_AsyncNeighbours.addStringOwned = AddStringOwned;
  g_AsyncNeighbours.destroyMap = DestroyMap;
  g_AsyncNeighbours.forEachEntry = ForEachEntry;
  // The entries above lock for the length of one call; these two hand out the table lock itself.
  g_AsyncNeighbours.lockMaps = DS_LockTables;
  g_AsyncNeighbours.unlockMaps = DS_UnlockTables;
}
