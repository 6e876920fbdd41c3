// Layer_Functions_Instances: the builtins on the instances of a layer: adding an instance to a layer,
// asking whether a layer holds an instance or an instance of an object, destroying a layer's
// instances, moving elements between layers, and activating or deactivating a layer's instances.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

using builtins::SetBool;
using builtins::SetReal;
using layer_args::FindLayer;
using layer_args::WrongCount;

namespace {

// Script builtins that add, find, move, destroy and switch on or off the instances standing on a
// room's layers. Each routine first writes a default result, then checks the argument count, then
// resolves room and layer, so an early return leaves that default in place. The target room need
// not be the running one, and layer_add_instance takes a different path for each case. The
// routines are reachable from scripts once Layer_RegisterInstanceBuiltins has handed their table
// to Function_Add.
#define LAYER_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

constexpr int32_t kFirstInstanceId = 100000;  // smaller values name objects
constexpr int32_t kNoone = -4;

// Null comes back both for a null element and for an element of another kind, so a caller can pass
// a lookup result or a list node straight in and test once.
CLayerInstanceElement* AsInstance(CLayerElement* e) {
  return e != nullptr && e->type == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e) : nullptr;
}

// Records the instance id on a layer of a stored room: no instance is bound until the room starts.
void AddIdToStoredRoom(CRoom* room, CLayer* layer, int32_t instanceId) {
  // The room may already hold a record for this instance id; it is taken off its layer first so
  // the id does not end up on two layers.
  CLayerElement* old = Layer_FindElementOfInstance(room, instanceId);
  if (old != nullptr && old->layer != nullptr) {
    // The element's own layer pointer is cross-checked by looking its id up in the room. On a
    // mismatch nothing is removed and a console line names the layer found, or -1 when there is
    // none; the new record is still inserted below.
    CLayer* holder = Layer_Find(room, old->layer->id);
    if (holder == old->layer) {
      Layer_RemoveElementRecord(room, holder, old, false);
      if (holder->dynamic && holder->elements.count == 0) Layer_Destroy(room, holder->id);
    } else {
      DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                           holder != nullptr ? holder->id : -1);
    }
  }
  auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
  e->instanceId = instanceId;
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
}

// The result is -1 on success too; a missing layer or instance shows only through the reported
// error.
LAYER_BUILTIN(F_LayerAddInstance) {
  SetReal(result, -1);
  if (WrongCount("layer_add_instance", argc, 2)) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    Code_ReportError("layer_add_instance() - could not find specified layer in current room");
    return;
  }
  const int32_t id = Code_GetArgInt32(args, 1);
  // Outside the running room the id is recorded as given, with no check that such an instance
  // exists.
  if (room != Run_Room) {
    AddIdToStoredRoom(room, layer, id);
    return;
  }
  CInstance* instance = Instance_FindById(id);
  if (instance == nullptr) {
    Code_ReportError("layer_add_instance() - could not find specified instance");
    return;
  }
  // Already there: it stays where it is.
  if ((instance->m_Instflags & kInstOnLayer) && instance->m_layerId == layer->id) return;
  // The id is copied out now because the layer pointer may no longer be valid after the removal
  // below.
  const int32_t layerId = layer->id;
  Layer_RemoveInstance(room, instance);
  // Taking the instance off its old layer may have destroyed a dynamic layer: look the target up again.
  layer = Layer_Find(room, layerId);
  // When the target itself went away with the removal, the instance is handed to
  // Layer_AssignInstance, so it is not left without a layer.
  if (layer != nullptr) Layer_AddInstanceToLayer(room, layer, instance);
  else Layer_AssignInstance(room, instance);
}

LAYER_BUILTIN(F_LayerHasInstance) {
  SetBool(result, false);
  if (WrongCount("layer_has_instance", argc, 2)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    DebugConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
    return;
  }
  const int32_t x = Code_GetArgInt32(args, 1);
  // One argument serves two meanings: 100005 is looked up as an instance and answered from its own
  // layer fields without a walk, while 7 goes on to the loop as an object index.
  if (x >= kFirstInstanceId) {
    CInstance* instance = Instance_FindById(x);
    if (instance == nullptr) {
      DebugConsole->Output("layer_has_instance() - could not find specified instance\n");
      return;
    }
    SetBool(result, (instance->m_Instflags & kInstOnLayer) && instance->m_layerId == layer->id);
    return;
  }
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    CLayerInstanceElement* ie = AsInstance(e);
    // Elements of other kinds, and instance elements with nothing bound to them yet, cannot match
    // an object and are passed over.
    if (ie == nullptr || ie->instance == nullptr) continue;
    const CInstance* i = ie->instance;
    // An instance counts when its object is the one asked for or descends from it, so asking for a
    // parent object also finds its children. The first match ends the walk.
    if (i->i_objectindex == x || (i->m_pObject != nullptr && Object_IsDescendantOf(i->m_pObject, x))) {
      SetBool(result, true);
      return;
    }
  }
}

LAYER_BUILTIN(F_LayerInstanceGetInstance) {
  SetReal(result, kNoone);
  if (WrongCount("layer_instance_get_instance", argc, 1)) return;
  CLayerInstanceElement* ie = AsInstance(layer_args::FindElement(Layer_GetTargetRoom(), args, 0));
  if (ie == nullptr) return;
  // The value is built by hand as a reference: a fixed upper half and the id in the lower one, so
  // id 100001 (0x186A1) gives 0x7FF80000000186A1. The unsigned cast keeps a negative id from
  // spreading its sign into the upper half.
  result->v64 = (int64_t(0x7FF80000) << 32) | uint32_t(ie->instanceId);
  result->flags = 0;
  result->kind = kKindRef;
}

LAYER_BUILTIN(F_LayerDestroyInstances) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("layer_destroy_instances() - takes one argument");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    DebugConsole->Output("layer_destroy_instances() - can't find specified layer\n");
    return;
  }
  CLayerElement* e = layer->elements.first;
  while (e != nullptr) {
    if (e->type != eLayerElementType_Instance) {
      e = e->next;
      continue;
    }
    // The removed element must not be read again, so the walk resumes after its predecessor, or at
    // the list's new head when it had none. With A, B, C all instances, removing A leaves no
    // predecessor and the walk goes on at B. Removal has to unlink the element, or the loop would
    // meet it again.
    CLayerElement* before = e->prev;
    Layer_RemoveElement(room, e->id, false, true);
    e = before != nullptr ? before->next : layer->elements.first;
  }
}

LAYER_BUILTIN(F_LayerElementMove) {
  SetReal(result, -1);
  if (argc != 2) {
    Code_ReportError("layer_element_move() - takes two parameters");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) {
    DebugConsole->Output("layer_element_move() - room is invalid\n");
    return;
  }
  CLayerElement* e = layer_args::FindElement(room, args, 0);
  if (e == nullptr) {
    DebugConsole->Output("layer_element_move() - can't find specified element\n");
    return;
  }
  // The target is read as a plain integer layer id, not through FindLayer as in the builtins
  // above.
  CLayer* target = Layer_Find(room, Code_GetArgInt32(args, 1));
  if (target == nullptr) {
    DebugConsole->Output("layer_element_move() - can't find target layer\n");
    return;
  }
  Layer_MoveElementToLayer(room, e, target);
}

// Deactivates the active instances from the front of the layer (where they stand), or activates
// the deactivated ones from the back; each change goes on the pending activation list.
void SetLayerActivation(RValue* result, int32_t argc, const RValue* args, const char* name, bool deactivate) {
  SetReal(result, 0);
  if (WrongCount(name, argc, 1)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  for (CLayerElement* e = deactivate ? layer->elements.first : layer->elements.last; e != nullptr;
       e = deactivate ? e->next : e->prev) {
    CLayerInstanceElement* ie = AsInstance(e);
    if (ie == nullptr || ie->instance == nullptr) continue;
    CInstance* i = ie->instance;
    // The walk ends at the first instance already in the wanted state, which relies on active
    // instances standing ahead of deactivated ones. With A and B active and C deactivated,
    // deactivating changes A and B and stops at C; activating starts at C and stops at B.
    if (((i->m_Instflags & kInstDeactivated) != 0) == deactivate) break;
    i->SetDeactivated(deactivate);
    InstanceList_AddUnique(&g_ActivationChangeList, i);
  }
}
LAYER_BUILTIN(F_InstanceActivateLayer) { SetLayerActivation(result, argc, args, "instance_activate_layer", false); }
LAYER_BUILTIN(F_InstanceDeactivateLayer) { SetLayerActivation(result, argc, args, "instance_deactivate_layer", true); }

// One registration row; argc has to agree with the count the routine itself checks.
struct Entry {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};

constexpr Entry kInstanceBuiltins[] = {
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
};

}  // namespace

// The routines are local to this source, so the names registered here are the way in for scripts.
void Layer_RegisterInstanceBuiltins() {
  for (const Entry& e : kInstanceBuiltins) Function_Add(e.name, e.routine, e.argc, false);
}
