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
