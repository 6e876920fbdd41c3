// Layer_Functions: the layer builtins (layers as such, their elements of each kind, instances on
// layers) and the conventions every one of them follows: the room addressed, a layer named by name
// or id, an element named by id, the wrong-count report.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CRoom;
struct CLayer;
struct CLayerElement;

// Registers every layer builtin in its order.
void Layer_RegisterBuiltins();

namespace layer_args {
// A layer argument: a string names the first layer of that name in depth order (ASCII case
// ignored); any other value is an id.
CLayer* FindLayer(CRoom* room, const RValue* args, int32_t index);
// An element argument (an id); null when missing or, with a kind given, of another kind.
CLayerElement* FindElement(CRoom* room, const RValue* args, int32_t index, int32_t kind = 0);
// The wrong-count runtime error "<name>() - wrong number of arguments" when argc differs; true then.
bool WrongCount(const char* name, int32_t argc, int32_t expected);
}  // namespace layer_args
