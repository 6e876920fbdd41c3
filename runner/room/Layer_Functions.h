// Layer_Functions: the layer builtins (layers as such, their elements of each kind, instances on
// layers) and the conventions every one of them follows: the room addressed, a layer named by name
// or id, an element named by id, the wrong-count report.
#pragma once
#include <cstdint>
#include <string>

#include "core/Code_Args.h"
#include "core/Value.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

// Registers every layer builtin in its order.
void Layer_RegisterBuiltins();

namespace layer_args {
// A layer argument: a string names the first layer of that name in depth order (ASCII case
// ignored); any other value is an id.
CLayer* FindLayer(CRoom* room, const RValue* args, int32_t index);
// An element argument (an id); null when missing or, with a kind given, of another kind. Scripts
// mostly work on one element at a time, so the room's last-found element is tried here inline
// before the element map.
inline CLayerElement* FindElement(CRoom* room, const RValue* args, int32_t index, int32_t kind = 0) {
  if (room == nullptr) return nullptr;
  const int32_t id = Code_GetArgInt32(args, index);
  CLayerElement* e = room->m_lastElement;
  if (e == nullptr || e->id != id) e = Layer_FindElement(room, id);
  if (e == nullptr || (kind != 0 && e->type != kind)) return nullptr;
  return e;
}
// The runtime error "<name>() - wrong number of arguments".
[[gnu::cold]] void ReportWrongCount(const char* name);
// The wrong-count runtime error when argc differs; true then. Every layer builtin checks its
// count first, so the check is inline and only the report is a call.
inline bool WrongCount(const char* name, int32_t argc, int32_t expected) {
  if (argc == expected) return false;
  ReportWrongCount(name);
  return true;
}
// Layer_SayOnce.
void SayOnce(const std::string& line);
// A layer argument as a script gave it: a name in double quotes, or the id.
std::string LayerArgText(const RValue* args, int32_t index);
// " in room <name>" for the room the layer builtins address ("" when it has no name).
std::string InRoomText(const CRoom* room);
// The first element of the layer whose name equals the text (ASCII case ignored); null when none.
CLayerElement* FindNamedElement(const CLayer* layer, const char* name);
// The first element of the layer with the id; null when none.
CLayerElement* FirstWithId(const CLayer* layer, int32_t id);
// Adds a new element to the layer (next element id, placed after the leading active instances) and
// builds its run-time data when the room is the current one; the element id.
int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* element);
// A new script array of the reals.
void SetRealArray(RValue* result, const double* values, int32_t count);
}  // namespace layer_args

// The element builtins of each kind (backgrounds, sprites, tiles), in that order.
void Layer_RegisterElementBuiltins();
// The builtins on the instances of layers.
void Layer_RegisterInstanceBuiltins();
// The sequence element builtins and sequence_instance_exists.
void Layer_RegisterSequenceBuiltins();
// The tilemap element builtins, and the tilemap cell, tile word and mask builtins.
void Tilemap_RegisterElementBuiltins();
void Tilemap_RegisterBuiltins();
