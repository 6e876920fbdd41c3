// Json_DsMap: a ds_map with its nested maps and lists as JSON text and back, over json-c;
// the JSON steps of the secure map files.
#pragma once
#include <cstdint>

// Sets *text (memory-manager memory, the caller frees it) to the map's JSON; values marked
// as nested maps become objects and values marked as nested lists arrays. Leaves *text
// null when the handle names no map. Takes "DsMutex".
void Json_EncodeDsMap(int32_t handle, char** text);
// Parses JSON text whose whole content is one object. With a handle below 0 a new map is
// made and its handle returned; otherwise the given map is filled and -1 returned. -1 when
// the text does not parse. Nested objects and arrays become marked nested maps and lists.
int32_t Json_DecodeToDsMap(const char* text, int32_t handle);

struct json_object;
struct RValue;
// A script value as json-c's value (null for JSON null); the caller puts it. Takes "DsMutex".
json_object* Json_FromValue(const RValue* value);
// JSON to a script value: objects become "___struct___" structs, arrays arrays, null the null
// pointer, large integers int64, marker strings their numbers.
void Json_ToValue(json_object* j, RValue* out);
// json-c's text of the value (plain, or pretty with two-blank indentation); the caller frees it.
char* Json_ToText(json_object* j, bool pretty);
// False when the text does not parse (out is then undefined); true for a missing text.
bool Json_ParseToValue(RValue* out, const char* text);
// The map's JSON text, or null when the handle names no map; the caller frees it.
char* Json_EncodeDsMapText(int32_t handle, bool pretty);
// A new map from JSON text that is one object; -1 otherwise.
int32_t Json_DecodeText(const char* text);
