// Layer_Functions: the builtins on layers as such and the conventions shared by every layer builtin.
#include "room/Layer_Functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Object_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

using builtins::SetBool;
using builtins::SetReal;
using builtins::SetUndefined;

namespace {
// Implements the script builtins that create, find, change and query layers, and holds the
// argument helpers in layer_args that other layer builtins share. A typical builtin stores its
// default answer in result, checks argc, takes the room from Layer_GetTargetRoom, resolves the
// layer by name or id, and only then reads the other arguments and acts, so an early return still
// leaves a defined answer. The target room and the forced draw depth are state that outlives a
// call: one builtin sets them and later ones read them. At the end a table ties script names to
// routines, and Layer_RegisterBuiltins hands it to Function_Add before registering the other
// groups.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

namespace layer_args {

// The kind of the value picks the lookup, so the string "12" is searched as a name and the number
// 12 as an id. A null room gives null, which lets callers pass the result of Layer_GetTargetRoom
// unchecked.
CLayer* FindLayer(CRoom* room, const RValue* args, int32_t index) {
  if (room == nullptr) return nullptr;
  if (RValue_GetKind(&args[index]) == kKindString) return Layer_FindByName(room, Code_GetArgString(args, index));
  return Layer_Find(room, Code_GetArgInt32(args, index));
}

void SayOnce(const std::string& line) { Layer_SayOnce(line); }

// The quotes keep the two forms apart in a message: a layer named 12 appears as "12" and the id 12
// without quotes.
std::string LayerArgText(const RValue* args, int32_t index) {
  if (RValue_GetKind(&args[index]) == kKindString) return "\"" + std::string(Code_GetArgString(args, index)) + "\"";
  return std::to_string(Code_GetArgInt32(args, index));
}

// The leading space belongs to the result, so a caller can append it straight after other text and
// gets nothing extra when there is no room or no room name.
std::string InRoomText(const CRoom* room) {
  return room != nullptr && room->m_name != nullptr ? std::string(" in room ") + room->m_name : std::string();
}

void ReportWrongCount(const char* name) { Code_ReportError("%s() - wrong number of arguments", name); }

// Walks the layer's list in order, so with duplicate names the earliest element wins, whatever its
// kind; callers check the type themselves. The name is dereferenced at once and must not be null.
CLayerElement* FindNamedElement(const CLayer* layer, const char* name) {
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    // Elements may have no name; they can't match, not even an empty search text.
    if (e->name == nullptr) continue;
    const char* a = e->name;
    const char* b = name;
    while (*a != 0 && *b != 0 && AsciiLower(*a) == AsciiLower(*b)) ++a, ++b;
    // The loop above stops at the first difference or at the end of either text, so both must have
    // ended for a match. "Tree" against "trees" stops with an s left over and fails.
    if (*a == 0 && *b == 0) return e;
  }
  return nullptr;
}

// Searches this one layer only, where FindElement covers the whole room, and returns an element of
// any kind.
CLayerElement* FirstWithId(const CLayer* layer, int32_t id) {
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next)
    if (e->id == id) return e;
  return nullptr;
}

// The builtins can be pointed at a room other than the running one through layer_set_target_room,
// so the comparison with Run_Room is made for each element added.
int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  return Layer_AddElement(room, layer, element, room == Run_Room);
}

// The caller's result may already hold a default such as -1, so it is reset before it becomes an
// array. The values are copied into the array, and the caller keeps its buffer.
void SetRealArray(RValue* result, const double* values, int32_t count) {
  SetUndefined(result);
  RValue_MakeArray(result);
  // With no values the result stays an empty array, and the values pointer, which may be null for
  // an empty vector, is not read.
  if (count == 0) return;
  RefDynamicArrayOfRValue* array = result->pRefArray;
  // If the array can't grow, the result is still an array, but no item is written.
  if (!array->Grow(count)) return;
  for (int32_t i = 0; i < count; ++i) RValue_InitReal(array->GetItem(i), values[i]);
}

}  // namespace layer_args

namespace {

using layer_args::FindLayer;
using layer_args::WrongCount;

// Bound on both sides of zero for the depth that layer_force_draw_depth stores: 20000 becomes
// 16000 and -20000 becomes -16000.
constexpr float kMaxForcedDepth = 16000;

// Gives the builtins the one signature that the routine field of the table expects. The two
// instance parameters have no names because no builtin here uses them.
#define LAYER_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// A new script array of the numbers, length exactly ids.size().
void SetIdArray(RValue* result, const std::vector<int32_t>& ids) {
  // A double holds any int32 exactly, so the ids reach the script unchanged.
  std::vector<double> values(ids.begin(), ids.end());
  layer_args::SetRealArray(result, values.data(), int32_t(values.size()));
}

// The layer of the one-argument-and-layer builtins: the default stored, the count checked, the
// layer looked up in the target room. Null when the builtin has nothing more to do.
CLayer* LayerFor(const char* name, RValue* result, double fallback, int32_t argc, const RValue* args,
                 int32_t expected, const char* missing = nullptr) {
  // The fallback goes in before any check, so a null return leaves the builtin's answer already
  // complete.
  SetReal(result, fallback);
  // A wrong count raises its own error and skips the `missing` text, so the two messages don't
  // appear together.
  if (WrongCount(name, argc, expected)) return nullptr;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) {
    // A missing room and a missing layer print the same text. Builtins that pass no text, such as
    // layer_exists, stay silent in both cases.
    if (missing != nullptr) DebugConsole->Output("%s", missing);
    return nullptr;
  }
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr && missing != nullptr) DebugConsole->Output("%s", missing);
  return layer;
}

LAYER_BUILTIN(F_LayerCreate) {
  SetReal(result, -1);
  // The name is optional, so this checks for a minimum instead of using WrongCount, although the
  // table registers two arguments.
  if (argc < 1) {
    Code_ReportError("layer_create() - must have at least 1 argument");
    return;
  }
  const int32_t depth = Code_GetArgInt32(args, 0);
  // Null stands for an omitted name and later triggers the generated one. An empty string given by
  // the script is not null and is passed on as it is.
  const char* name = argc >= 2 ? Code_GetArgString(args, 1) : nullptr;
  CRoom* room = Layer_GetTargetRoom();
  // A layer needs a room to belong to: before any room there is nothing to create.
  if (room == nullptr) return;
  CLayer* layer = Layer_Create(room, depth, name);
  // The generated name contains the layer's id, which exists only after Layer_Create, so the name
  // is set in a second step.
  if (name == nullptr) {
    // Sixteen bytes are exactly enough: "_layer_" takes 7, a 32-bit id at most 8 hex digits, and
    // the terminator 1. Id 26 gives "_layer_1a". A longer prefix needs a larger buffer.
    char generated[16];
    std::snprintf(generated, sizeof generated, "%s_%x", "_layer", uint32_t(layer->id));
    Layer_SetName(layer, generated);
  }
  SetReal(result, layer->id);
}

LAYER_BUILTIN(F_LayerDestroy) {
  CLayer* layer =
      LayerFor("layer_destroy", result, -1, argc, args, 1, "layer_destroy() - layer not found in current room\n");
  // The argument may have been a name, so the id is taken from the layer that was found. The
  // result stays -1 after a successful destroy too.
  if (layer != nullptr) Layer_Destroy(Layer_GetTargetRoom(), layer->id);
}

LAYER_BUILTIN(F_LayerExists) {
  // Passes no text for a missing layer, because absence is an ordinary answer here.
  CLayer* layer = LayerFor("layer_exists", result, 0, argc, args, 1);
  if (layer != nullptr) SetReal(result, 1);
}

LAYER_BUILTIN(F_LayerGetId) {
  SetReal(result, -1);
  if (WrongCount("layer_get_id", argc, 1)) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  // Goes to the name lookup directly instead of through FindLayer, so a number is not treated as
  // an id.
  CLayer* layer = Layer_FindByName(room, Code_GetArgString(args, 0));
  if (layer != nullptr)
    SetReal(result, layer->id);
  else
    layer_args::SayOnce("layer_get_id() - no layer named " + layer_args::LayerArgText(args, 0) + layer_args::InRoomText(room) + "; the answer is -1\n");
}

LAYER_BUILTIN(F_LayerGetIdAtDepth) {
  // The default is an array holding -1, not a plain -1, so a script can read item 0 in every case.
  // Layers 3 and 7 at the depth give [3, 7]; no match gives [-1].
  SetIdArray(result, {-1});
  if (argc != 1) {
    Code_ReportError("layer_get_id_at_depth() - takes a single argument");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const int32_t depth = Code_GetArgInt32(args, 0);
  std::vector<int32_t> ids;
  // Dynamic layers are left out, so a depth occupied only by them counts as having no layer. The
  // ids follow the order of the room's layer list.
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    if (!l->dynamic && l->depth == depth) ids.push_back(l->id);
  if (!ids.empty()) SetIdArray(result, ids);
}

LAYER_BUILTIN(F_LayerGetDepth) {
  CLayer* layer =
      LayerFor("layer_get_depth", result, -1, argc, args, 1, "layer_get_depth() - layer not found in current room\n");
  // A layer at depth -1 gives the same answer as a missing one; only the console line tells them
  // apart.
  if (layer != nullptr) SetReal(result, layer->depth);
}

LAYER_BUILTIN(F_LayerDepth) {
  SetReal(result, -1);
  if (argc != 2) {
    Code_ReportError("layer_depth() - wrong number of parameters");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    DebugConsole->Output("layer_depth() - can't find specified layer\n");
    return;
  }
  const int32_t depth = Code_GetArgInt32(args, 1);
  // An unchanged depth ends the call here, before the layer is touched or any instance is queued.
  if (depth == layer->depth) return;
  Layer_SetDepth(room, layer, depth, false);
  // Instances carry a depth of their own, so moving the layer alone would leave them at the old
  // one. Each instance on the layer gets the new depth and is queued.
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    if (e->type != eLayerElementType_Instance) continue;
    CInstance* instance = static_cast<CLayerInstanceElement*>(e)->instance;
    if (instance == nullptr) continue;
    instance->i_depth = float(depth);
    // The instance is only put on the change list here, and AddUnique keeps it from being listed
    // twice when its depth changes again.
    InstanceList_AddUnique(&g_InstanceDepthChangeList, instance);
  }
}

LAYER_BUILTIN(F_LayerGetAll) {
  SetReal(result, -1);
  if (argc != 0) {
    Code_ReportError("layer_get_all() - doesn't take any arguments");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  // A room without listed layers answers with an empty array, while a wrong count or no room
  // leaves the -1.
  std::vector<int32_t> ids;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    if (!l->dynamic) ids.push_back(l->id);
  SetIdArray(result, ids);
}

LAYER_BUILTIN(F_LayerGetAllElements) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("layer_get_all_elements() - takes one argument");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    DebugConsole->Output("layer_get_all_elements() - can't find specified layer\n");
    return;
  }
  std::vector<int32_t> ids;
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    if (e->type == eLayerElementType_Instance) {
      const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      // Instances that are removed or marked for destruction can still have an element on the
      // layer, so they are filtered out here. An instance element whose pointer is null is still
      // listed.
      if (i != nullptr && (i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)) != 0) continue;
    }
    ids.push_back(e->id);
  }
  SetIdArray(result, ids);
}

LAYER_BUILTIN(F_LayerGetName) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("layer_get_name() - takes a layer name or ID");
    return;
  }
  // No room check is needed, since FindLayer returns null for a null room.
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  // A layer without a name answers with an empty string, which keeps it distinct from the -1 of a
  // missing layer.
  if (layer != nullptr) Code_SetString(result, layer->name != nullptr ? layer->name : "");
}

LAYER_BUILTIN(F_LayerSetVisible) {
  CLayer* layer = LayerFor("layer_set_visible", result, -1, argc, args, 2,
                           "layer_set_visible() - could not find specified layer in current room\n");
  // The result stays -1 whether or not the layer was found.
  if (layer != nullptr) layer->visible = Code_GetArgBool(args, 1);
}

LAYER_BUILTIN(F_LayerGetVisible) {
  CLayer* layer = LayerFor("layer_get_visible", result, 0, argc, args, 1,
                           "layer_get_visible() - could not find specified layer in current room\n");
  // A missing layer reads as 0, the same as a hidden one, with a console line to mark the
  // difference.
  if (layer != nullptr) SetReal(result, layer->visible ? 1 : 0);
}

// The float setters and getters of a layer's offset and scroll speed.
template <float CLayer::*Field>
void SetFloat(const char* name, RValue* result, int32_t argc, RValue* args) {
  CLayer* layer = LayerFor(name, result, -1, argc, args, 2);
  // The field is a template argument, so one body serves all four setters. The value is stored
  // without a range check, and the result stays -1 even on success.
  if (layer != nullptr) layer->*Field = Code_GetArgFloat(args, 1);
}
// The fallback is 0, so a missing layer reads as having no offset and no speed, without a message.
template <float CLayer::*Field>
void GetFloat(const char* name, RValue* result, int32_t argc, RValue* args) {
  CLayer* layer = LayerFor(name, result, 0, argc, args, 1);
  if (layer != nullptr) SetReal(result, layer->*Field);
}
// The name passed in these eight wrappers is used only for the wrong-count error, and must be kept
// in step with the table below by hand.
LAYER_BUILTIN(F_LayerX) { SetFloat<&CLayer::xOffset>("layer_x", result, argc, args); }
LAYER_BUILTIN(F_LayerY) { SetFloat<&CLayer::yOffset>("layer_y", result, argc, args); }
LAYER_BUILTIN(F_LayerHSpeed) { SetFloat<&CLayer::hSpeed>("layer_hspeed", result, argc, args); }
LAYER_BUILTIN(F_LayerVSpeed) { SetFloat<&CLayer::vSpeed>("layer_vspeed", result, argc, args); }
LAYER_BUILTIN(F_LayerGetX) { GetFloat<&CLayer::xOffset>("layer_get_x", result, argc, args); }
LAYER_BUILTIN(F_LayerGetY) { GetFloat<&CLayer::yOffset>("layer_get_y", result, argc, args); }
LAYER_BUILTIN(F_LayerGetHSpeed) { GetFloat<&CLayer::hSpeed>("layer_get_hspeed", result, argc, args); }
LAYER_BUILTIN(F_LayerGetVSpeed) { GetFloat<&CLayer::vSpeed>("layer_get_vspeed", result, argc, args); }

LAYER_BUILTIN(F_LayerShader) {
  CLayer* layer = LayerFor("layer_shader", result, -1, argc, args, 2);
  // The id is stored as given; nothing here checks that such a shader exists.
  if (layer != nullptr) layer->shaderId = Code_GetArgInt32(args, 1);
}
LAYER_BUILTIN(F_LayerGetShader) {
  CLayer* layer = LayerFor("layer_get_shader", result, -1, argc, args, 1);
  if (layer != nullptr) SetReal(result, layer->shaderId);
}

// A script reference: a number, int32, int64, bool or method value.
bool IsScriptRef(const RValue& v) {
  // Only the kind is tested. Whether a number really refers to a script is not checked here.
  switch (RValue_GetKind(&v)) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    case kKindBool:
      return true;
    default: {
      // Of the remaining kinds only a method object passes; a value that yields no object, or an
      // object of another sort, is refused.
      const TdObjectBase* object = RValue_AsObject(&v);
      return object != nullptr && object->IsMethod();
    }
  }
}

// The member pointer chooses the begin or the end script, so both setters share the check and the
// error text.
void SetScript(const char* name, RValue CLayer::*field, RValue* result, int32_t argc, RValue* args) {
  CLayer* layer = LayerFor(name, result, -1, argc, args, 2);
  if (layer == nullptr) return;
  // The layer is looked up first, so a missing layer returns silently even when the script value
  // is invalid too. A refused value leaves the old script in place.
  if (!IsScriptRef(args[1])) {
    Code_ReportError("%s :: invalid script reference", name);
    return;
  }
  layer->SetScript(field, &args[1]);
}
void GetScript(const char* name, RValue CLayer::*field, RValue* result, int32_t argc, RValue* args) {
  CLayer* layer = LayerFor(name, result, -1, argc, args, 1);
  // Replaces the default -1 with the stored value, which may be a number or a method.
  if (layer != nullptr) RValue_Assign(result, &(layer->*field));
}
LAYER_BUILTIN(F_LayerScriptBegin) { SetScript("layer_script_begin", &CLayer::beginScript, result, argc, args); }
LAYER_BUILTIN(F_LayerScriptEnd) { SetScript("layer_script_end", &CLayer::endScript, result, argc, args); }
LAYER_BUILTIN(F_LayerGetScriptBegin) { GetScript("layer_get_script_begin", &CLayer::beginScript, result, argc, args); }
LAYER_BUILTIN(F_LayerGetScriptEnd) { GetScript("layer_get_script_end", &CLayer::endScript, result, argc, args); }

LAYER_BUILTIN(F_LayerGetElementLayer) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("layer_get_element_layer() - takes a single parameter");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) {
    DebugConsole->Output("layer_get_element_layer() - room is invalid\n");
    return;
  }
  // No kind is given, so an element of any kind is accepted.
  CLayerElement* e = layer_args::FindElement(room, args, 0);
  if (e == nullptr) {
    DebugConsole->Output("layer_get_element_layer() - can't find specified element\n");
    return;
  }
  // Being found in the room does not guarantee a layer, so the pointer is checked before its id is
  // read.
  if (e->layer == nullptr) {
    DebugConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
    return;
  }
  SetReal(result, e->layer->id);
}

LAYER_BUILTIN(F_LayerGetElementType) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("layer_get_element_type() - takes a single parameter");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) {
    DebugConsole->Output("layer_get_element_type() - room is invalid\n");
    return;
  }
  CLayerElement* e = layer_args::FindElement(room, args, 0);
  if (e == nullptr) {
    DebugConsole->Output("layer_get_element_type() - can't find specified element\n");
    return;
  }
  // The enum's numeric value goes to the script as it is, so renumbering the element types would
  // change what scripts see.
  SetReal(result, e->type);
}

LAYER_BUILTIN(F_LayerForceDrawDepth) {
  SetUndefined(result);
  if (argc != 2) {
    Code_ReportError("layer_force_draw_depth() - takes two parameters");
    return;
  }
  g_LayerForceDepth = Code_GetArgBool(args, 0);
  // The depth is stored even when the flag is false, so layer_get_forced_depth reports it while
  // forcing is off.
  g_LayerForcedDepth = std::clamp(float(Code_GetArgInt32(args, 1)), -kMaxForcedDepth, kMaxForcedDepth);
}
LAYER_BUILTIN(F_LayerIsDrawDepthForced) { SetReal(result, g_LayerForceDepth ? 1 : 0); }
LAYER_BUILTIN(F_LayerGetForcedDepth) { SetReal(result, g_LayerForcedDepth); }

LAYER_BUILTIN(F_LayerSetTargetRoom) {
  SetUndefined(result);
  // Redirects later builtins as well, since they ask Layer_GetTargetRoom on every call; it lasts
  // until another call changes it.
  Layer_SetTargetRoom(Code_GetArgInt32(args, 0));
}
LAYER_BUILTIN(F_LayerGetTargetRoom) { SetReal(result, Layer_GetTargetRoomIndex()); }
LAYER_BUILTIN(F_LayerResetTargetRoom) {
  SetUndefined(result);
  // Goes through the same setter with -1, so a script calling layer_set_target_room(-1) gets the
  // same effect.
  Layer_SetTargetRoom(-1);
}

struct Entry {
  const char* name;
  BuiltinRoutine routine;
  // The count given to Function_Add. The routines that check argc do so on their own, so changing
  // a count means editing both places.
  int32_t argc;
};

// Entries are registered from top to bottom, so a new builtin's place here decides its place in
// the registration order.
constexpr Entry kLayerBuiltins[] = {
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_hspeed", F_LayerHSpeed, 2},
    {"layer_vspeed", F_LayerVSpeed, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
};

}  // namespace

// Registers the layer table first, then the element, sequence, instance and tilemap groups.
// Reordering these calls changes the order in which Function_Add sees the builtins.
void Layer_RegisterBuiltins() {
  for (const Entry& e : kLayerBuiltins) Function_Add(e.name, e.routine, e.argc, false);
  Layer_RegisterElementBuiltins();
  Layer_RegisterSequenceBuiltins();
  Layer_RegisterInstanceBuiltins();
  Tilemap_RegisterElementBuiltins();
  Tilemap_RegisterBuiltins();
}
