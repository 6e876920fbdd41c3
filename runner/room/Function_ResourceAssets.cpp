// Function_ResourceAssets: the script, object and room blocks of the resource builtins: scripts and
// builtins run by id, object types and room assets changed at run time.
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "data/GameData_Header.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Object_Main.h"
#include "room/Function_Resource.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"

using builtins::SetReal;

namespace {

// The builtins below share one signature: argument 0 names the asset (a callee, an object or a
// room), a helper looks it up, and the answer goes into result. Most setters pass over an unknown
// asset silently, while calls that cannot do their work at all report a code error. Scripts run
// through one path, Run; changes to the object tree end in a rebuild of the event lists; room
// calls only edit the room asset. The Init functions at the end register everything by name.
#define RESOURCE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

void SetText(RValue* result, const char* text) { Code_SetString(result, text); }

// ---- scripts ----

bool IsScriptId(int32_t id) {
  // The range test comes first, so the subtraction cannot go negative: id kFirstScriptFunctionId +
  // 3 asks for script 3 of the table. An id inside the range whose script slot is empty is no
  // script id.
  return id >= kFirstScriptFunctionId && id < kFirstExtensionFunctionId && Script_Get(id - kFirstScriptFunctionId) != nullptr;
}

// Runs what the callee names (a method, or a script, a builtin or an extension function by id) with
// count values; the callee's result ends in result. Builtins get undefined in the places between
// count and their registered count (as every builtin call does), so that no routine reads past the
// values given. False when the id names none of them.
bool Run(RValue* result, CInstance* self, CInstance* other, const CodeCallee& callee, int32_t count, RValue* values) {
  // The script branch hands the values on as one block, while the other branch needs an array of
  // pointers to them. Both leave the values to the caller, who still has to release them.
  auto* s = reinterpret_cast<TdObjectBase*>(self);
  auto* o = reinterpret_cast<TdObjectBase*>(other);
  if (count < 0) count = 0;
  if (callee.method == nullptr && IsScriptId(callee.id)) {
    // The script writes into a holder of its own, so result keeps its old value until the script
    // has finished.
    RValue holder;
    RValue_InitUndefined(&holder);
    const ScriptArguments arguments{count, values};
    // Script_Execute sets argument_count for the script and restores it afterwards.
    if (!Script_Execute(callee.id, s, o, count, &holder, &arguments)) return false;
    // The old value of result is released first, then the holder's bytes are moved over it. The
    // holder must not be freed afterwards, because result now owns whatever it referred to.
    RValue_FreeIfManaged(result);
    std::memcpy(static_cast<void*>(result), &holder, sizeof(RValue));
    return true;
  }
  // One element more than count keeps the vector from being empty, so data() points at real
  // storage even when no values are passed. The extra pointer stays null.
  std::vector<RValue*> pointers(size_t(count) + 1);
  for (int32_t i = 0; i < count; ++i) pointers[size_t(i)] = &values[i];
  return Code_CallCallee(s, o, result, callee, count, pointers.data());
}

// A method is a function, so it exists; a number is a plain script index or a script id.
RESOURCE_BUILTIN(F_ScriptExists) {
  // A method is tested before anything else in the condition below, so its argument is never read
  // as a number. An argument that names no callee leaves result as it was.
  CodeCallee callee;
  if (!Code_GetArgCallee(args, 0, &callee)) return;
  // An extension function's id names code that script_execute and the callbacks run, as a script's does.
  SetReal(result, callee.method != nullptr || Script_Exists(int32_t(Code_GetArgReal(args, 0))) ||
                          Code_IsExtensionFunction(callee.id)
                      ? 1
                      : 0);
}

RESOURCE_BUILTIN(F_ScriptGetName) {
  CodeCallee callee;
  if (!Code_GetArgCallee(args, 0, &callee)) return;
  if (CScriptRef* method = callee.method) {
    // The name of the method's script is looked up once and kept on the method.
    if (method->m_name == nullptr && method->m_compiled != nullptr)
      if (const CScript* script = Script_FindByFunction(method->m_compiled); script != nullptr && script->m_name != nullptr) {
        // Skipping the prefix only moves the pointer forward inside the script's own text. The
        // method therefore borrows its name and must not free it, and the name is good only as
        // long as the script's is.
        const char* name = script->m_name;
        if (std::strncmp(name, kCompiledScriptPrefix, kCompiledScriptPrefixLength) == 0) name += kCompiledScriptPrefixLength;
        method->m_name = name;
      }
    // A method without a name of its own or a script to take one from leaves result unchanged.
    if (method->m_name != nullptr) SetText(result, method->m_name);
    return;
  }
  // The order of the tests matters. Extension ids lie above the script ids, so they would fall
  // into the script branch if their name were not tried first. A negative id gives "<undefined>",
  // and an id below the scripts that has no builtin record keeps "<unknown>".
  const int32_t id = callee.id;
  const char* name = "<unknown>";
  const char* extension = Code_ExtensionFunctionName(id);
  if (id < 0) name = "<undefined>";
  else if (extension != nullptr) name = extension;
  else if (id >= kFirstScriptFunctionId) name = Script_GetName(id);
  else if (const BuiltinFunction* record = Function_Record(id)) name = record->name;
  SetText(result, name);
}

RESOURCE_BUILTIN(F_ScriptExecute) {
  // A call without an id has nothing to run (and no argument 0 to read).
  if (argc < 1) {
    Code_ReportError("Trying to execute non-existing script.");
    return;
  }
  CodeCallee callee;
  if (!Code_GetArgCallee(args, 0, &callee)) return;
  // Argument 0 is the callee and the rest are its arguments: a call with a callee and two values
  // has argc 3, so Run gets count 2 and a pointer to args[1].
  if (!Run(result, self, other, callee, argc - 1, args + 1)) Code_ReportError("Trying to execute non-existing script.");
}

RESOURCE_BUILTIN(F_ScriptExecuteExt) {
  // The kind is checked before pRefArray is read, since that member means something only for an
  // array. A missing or unsuitable argument gives null here and is reported further down, after
  // the offset check.
  const RefDynamicArrayOfRValue* array =
      argc >= 2 && RValue_GetKind(&args[1]) == kKindArray ? args[1].pRefArray : nullptr;
  const RValue* items = array != nullptr ? array->m_items : nullptr;
  // An array without storage counts as length 0, so items is never indexed while it is null.
  int32_t available = items != nullptr ? array->m_length : 0;
  if (argc >= 3) {
    const int32_t offset = Code_GetArgInt32(args, 2);
    // An offset equal to the length is allowed and passes no arguments. With 5 elements the
    // offsets 0 to 5 are accepted, and 6 is reported.
    if (offset < 0 || offset > available) {
      Code_ReportError("array base offset %d is out of range 0..%d", offset, available);
      return;
    }
    if (items != nullptr) items += offset;
    available -= offset;
  }
  if (argc >= 4) {
    // The count can only shorten what the offset left. With 5 elements and offset 2, 3 remain:
    // count 10 still passes 3, count 2 passes 2, and count -1 passes none.
    const int32_t count = Code_GetArgInt32(args, 3);
    // A negative count passes no arguments.
    if (count < available) available = count < 0 ? 0 : count;
  }
  if (array == nullptr) {
    Code_ReportError("script_execute_ext : argument 2 is not an array");
    return;
  }
  CodeCallee callee;
  if (!Code_GetArgCallee(args, 0, &callee)) return;
  std::vector<RValue> copies(size_t(available) + 1);
  // The callee works on copies, so a script that resizes or overwrites the array while it runs
  // does not disturb its own arguments.
  for (int32_t i = 0; i < available; ++i) RValue_InitCopy(&copies[size_t(i)], &items[i]);
  struct Release {
    std::vector<RValue>& values;
    int32_t count;
    ~Release() {
      // The destructor frees the copies on every way out, including after a failed Run. It is
      // declared after the vector, so it runs while the vector's storage still exists. Only the
      // first count elements were initialised, and the spare last one is left alone.
      for (int32_t i = 0; i < count; ++i) RValue_FreeIfManaged(&values[size_t(i)]);
    }
  } release{copies, available};
  if (!Run(result, self, other, callee, available, copies.data())) Code_ReportError("Trying to execute non-existing script.");
}

// ---- objects ----

template <class Get>
void ObjectGetter(RValue* result, const RValue* args, double missing, Get get) {
  // Callers choose the answer for an unknown object: -1 where the value is an index (sprite, mask,
  // parent) and 0 where it is a yes or no.
  const CObjectDef* object = Object_Get(Code_GetArgInt32(args, 0));
  SetReal(result, object != nullptr ? double(get(object)) : missing);
}

RESOURCE_BUILTIN(F_ObjectExists) { SetReal(result, Object_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0); }
RESOURCE_BUILTIN(F_ObjectGetName) {
  const char* name = Object_GetName(Code_GetArgInt32(args, 0));
  // An object without a name gives an empty string, so SetText is not handed null here.
  SetText(result, name != nullptr ? name : "");
}
RESOURCE_BUILTIN(F_ObjectGetSprite) { ObjectGetter(result, args, -1, [](const CObjectDef* o) { return o->m_spriteIndex; }); }
RESOURCE_BUILTIN(F_ObjectGetSolid) {
  ObjectGetter(result, args, 0, [](const CObjectDef* o) { return (o->m_flags & kObjectSolid) ? 1 : 0; });
}
RESOURCE_BUILTIN(F_ObjectGetVisible) {
  ObjectGetter(result, args, 0, [](const CObjectDef* o) { return (o->m_flags & kObjectVisible) ? 1 : 0; });
}
RESOURCE_BUILTIN(F_ObjectGetPersistent) {
  ObjectGetter(result, args, 0, [](const CObjectDef* o) { return (o->m_flags & kObjectPersistent) ? 1 : 0; });
}
RESOURCE_BUILTIN(F_ObjectGetMask) { ObjectGetter(result, args, -1, [](const CObjectDef* o) { return o->m_maskIndex; }); }
RESOURCE_BUILTIN(F_ObjectGetParent) { ObjectGetter(result, args, -1, [](const CObjectDef* o) { return o->m_parentIndex; }); }
RESOURCE_BUILTIN(F_ObjectGetPhysics) {
  ObjectGetter(result, args, 0, [](const CObjectDef* o) { return o->m_usesPhysics ? 1 : 0; });
}

RESOURCE_BUILTIN(F_ObjectIsAncestor) {
  const CObjectDef* object = Object_Get(Code_GetArgInt32(args, 0));
  const int32_t ancestor = Code_GetArgInt32(args, 1);
  bool found = false;
  // Bounded by the table size, so that no chain is walked for ever.
  for (int32_t steps = 0; object != nullptr && object->m_parentIndex >= 0 && steps <= Object_Count(); ++steps) {
    if (object->m_parentIndex == ancestor) {
      found = true;
      break;
    }
    object = Object_Get(object->m_parentIndex);
  }
  SetReal(result, found ? 1 : 0);
}

RESOURCE_BUILTIN(F_ObjectSetSprite) {
  if (CObjectDef* o = Object_Get(Code_GetArgInt32(args, 0))) o->m_spriteIndex = Code_GetArgInt32(args, 1);
}
RESOURCE_BUILTIN(F_ObjectSetMask) {
  if (CObjectDef* o = Object_Get(Code_GetArgInt32(args, 0))) o->m_maskIndex = Code_GetArgInt32(args, 1);
}
// Sets or clears one bit of the object's flags and leaves the others as they are; the three flag
// setters differ only in the bit they pass.
void SetObjectFlag(const RValue* args, uint32_t flag) {
  CObjectDef* o = Object_Get(Code_GetArgInt32(args, 0));
  if (o == nullptr) return;
  if (Code_GetArgBool(args, 1)) o->m_flags |= flag;
  else o->m_flags &= ~flag;
}
RESOURCE_BUILTIN(F_ObjectSetSolid) { SetObjectFlag(args, kObjectSolid); }
RESOURCE_BUILTIN(F_ObjectSetVisible) { SetObjectFlag(args, kObjectVisible); }
RESOURCE_BUILTIN(F_ObjectSetPersistent) { SetObjectFlag(args, kObjectPersistent); }

// Moves the instances of an object and of its descendants (its all-instances list) from the
// all-instances lists of its old ancestors to those of the new ones, and the object from its old
// parent's children to the new parent's: no ancestor keeps an instance or child that is no longer
// its descendant (deleting that ancestor, or destroying the instance, would leave it dangling).
void Relink(CObjectDef* object, CObjectDef* parent) {
  // With the same parent there is nothing to move, and the child and instance lists keep their
  // order.
  if (object->m_parent == parent) return;
  // This must run while m_parent still points at the old parent, because the walk up the old chain
  // starts there. The object's own list is only read, so walking it during the changes is sound.
  for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr; n = n->next)
    for (CObjectDef* a = object->m_parent; a != nullptr; a = a->m_parent) a->m_allInstances.Remove(n->item);
  if (object->m_parent != nullptr) object->m_parent->m_children->Remove(object->m_index);
  object->m_parent = parent;
  if (parent == nullptr) return;
  // The child is filed under its index, the same key that the removal above uses.
  parent->m_children->Insert(object->m_index, object);
  // Ancestors common to both chains lost the instances above and get them back here. Moving an
  // object from parent 3 to parent 4, both under 1, removes its instances from 3 and 1 and adds
  // them to 4 and 1. The walk ends only if the new chain has no cycle, which the caller checks
  // first.
  for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr; n = n->next)
    for (CObjectDef* a = parent; a != nullptr; a = a->m_parent) a->m_allInstances.Add(n->item);
}

RESOURCE_BUILTIN(F_ObjectSetParent) {
  const int32_t index = Code_GetArgInt32(args, 0);
  const int32_t parentIndex = Code_GetArgInt32(args, 1);
  // An object named as its own parent is ignored before any event is taken away, so nothing needs
  // to be rebuilt.
  if (parentIndex == index) return;
  CObjectDef* object = Object_Get(index);
  if (object == nullptr) return;
  // Inherited events must go while the old parent is still in place; those of the former chain
  // would otherwise stay on the object beside the new ones.
  object->RemoveInheritedEvents();
  // Whatever happens below, the object inherits again from the chain it ends up with, and the
  // event lists are rebuilt after that, so that its instances run the handlers it now inherits.
  struct Reinherit {
    CObjectDef* object;
    ~Reinherit() {
      // Inheriting comes before the rebuild, since the lists are made from the events the objects
      // hold at that moment. The error returns also pass through here and give the object back the
      // events of its unchanged parent.
      object->InheritEvents();
      Object_BuildEventLists();
    }
  } reinherit{object};
  if (parentIndex < 0) {
    // Any negative argument is stored as -1, the one value used for no parent. The index and the
    // m_parent pointer that Relink sets must change together.
    object->m_parentIndex = -1;
    Relink(object, nullptr);
    return;
  }
  CObjectDef* parent = Object_Get(parentIndex);
  if (parent == nullptr) {
    Code_ReportError("Setting a non-existing parent.");
    return;
  }
  // This runs before the index or the links are touched, so a refused call keeps the old parent.
  // If 5 is a child of 2, making 5 the parent of 2 is refused, as the walks up the parent chain
  // would otherwise never end.
  if (Object_IsDescendantOf(parent, index)) {
    Code_ReportError("Creating a cycle in the parent relation.");
    return;
  }
  object->m_parentIndex = parentIndex;
  Relink(object, parent);
}

RESOURCE_BUILTIN(F_ObjectAdd) { SetReal(result, Object_Add()); }

RESOURCE_BUILTIN(F_ObjectDelete) {
  const int32_t index = Code_GetArgInt32(args, 0);
  // The result is 0 from the start, so the error return below already has its answer.
  SetReal(result, 0);
  if (!Object_Exists(index)) {
    Code_ReportError("Trying to delete non-existing object.");
    return;
  }
  Object_Delete(index);
  // The rebuild follows the deletion, so that the event lists are made from the objects that
  // remain.
  Object_BuildEventLists();
  SetReal(result, 1);
}

RESOURCE_BUILTIN(F_ObjectEventClear) {
  const CObjectDef* o = Object_Get(Code_GetArgInt32(args, 0));
  if (o != nullptr && o->FindOwnEvent(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2)) != nullptr)
    Object_BuildEventLists();
}

RESOURCE_BUILTIN(F_ObjectEventAdd) { DebugConsole->Output("object_event_add :: deprecated function\n"); }

// ---- rooms ----

CRoom* RoomArg(const RValue* args) { return Room_Get(Code_GetArgInt32(args, 0)); }
// The view record vind (argument 1) of the room, null outside 0 to 7.
CView* ViewArg(CRoom* room, const RValue* args) {
  const int32_t v = Code_GetArgInt32(args, 1);
  return room != nullptr && v >= 0 && v < kRoomViews ? &room->m_views[v] : nullptr;
}

RESOURCE_BUILTIN(F_RoomExists) { SetReal(result, Room_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0); }
RESOURCE_BUILTIN(F_RoomGetName) { SetText(result, Room_GetName(Code_GetArgInt32(args, 0))); }
RESOURCE_BUILTIN(F_RoomSetWidth) {
  if (CRoom* r = RoomArg(args)) r->m_width = Code_GetArgInt32(args, 1);
}
RESOURCE_BUILTIN(F_RoomSetHeight) {
  if (CRoom* r = RoomArg(args)) r->m_height = Code_GetArgInt32(args, 1);
}
RESOURCE_BUILTIN(F_RoomSetCaption) {
  CRoom* r = RoomArg(args);
  if (r == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  const size_t n = std::strlen(text);
  // The room owns its caption as a new[] block, so it needs its own copy of the argument's text,
  // with the closing zero (n + 1 bytes). The copy is complete before the old caption is freed.
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  delete[] r->m_caption;
  r->m_caption = copy;
}
RESOURCE_BUILTIN(F_RoomSetPersistent) {
  if (CRoom* r = RoomArg(args)) r->m_persistent = Code_GetArgBool(args, 1);
}
RESOURCE_BUILTIN(F_RoomSetBackgroundColour) {
  CRoom* r = RoomArg(args);
  if (r == nullptr) return;
  r->m_colour = Code_GetArgInt32(args, 1);
  r->m_showColour = Code_GetArgBool(args, 2);
}
RESOURCE_BUILTIN(F_RoomSetViewport) {
  CView* view = ViewArg(RoomArg(args), args);
  if (view == nullptr) return;
  view->visible = Code_GetArgBool(args, 2);
  view->xport = Code_GetArgInt32(args, 3);
  view->yport = Code_GetArgInt32(args, 4);
  view->wport = Code_GetArgInt32(args, 5);
  view->hport = Code_GetArgInt32(args, 6);
}
RESOURCE_BUILTIN(F_RoomGetViewport) {
  const CView* view = ViewArg(RoomArg(args), args);
  // The order is visible, x, y, width, height, the same as arguments 2 to 6 of the setter. An
  // unknown room or a view outside the range gives five zeros, not an error.
  const double values[5] = {view != nullptr && view->visible ? 1.0 : 0.0, view != nullptr ? double(view->xport) : 0,
                            view != nullptr ? double(view->yport) : 0, view != nullptr ? double(view->wport) : 0,
                            view != nullptr ? double(view->hport) : 0};
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  // If the array cannot grow, result stays a valid empty array.
  if (!array->Grow(5)) return;
  for (int32_t i = 0; i < 5; ++i) RValue_InitReal(&array->m_items[i], values[i]);
}
RESOURCE_BUILTIN(F_RoomSetViewEnabled) {
  if (CRoom* r = RoomArg(args)) r->m_enableViews = Code_GetArgBool(args, 1);
}
RESOURCE_BUILTIN(F_RoomAdd) { SetReal(result, Room_Add()); }
RESOURCE_BUILTIN(F_RoomDuplicate) { SetReal(result, Room_Duplicate(Code_GetArgInt32(args, 0))); }
RESOURCE_BUILTIN(F_RoomAssign) {
  if (!Room_Assign(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1))) Code_ReportError("Error assigning a room.");
}
RESOURCE_BUILTIN(F_RoomInstanceAdd) {
  CRoom* r = RoomArg(args);
  const int32_t id = r != nullptr ? r->AddInstanceRecord(float(Code_GetArgFloat(args, 1)), float(Code_GetArgFloat(args, 2)),
                                                          Code_GetArgInt32(args, 3))
                                  : -1;
  // An instance reference, as the id variable gives one: 0x7FF8 in the top 16 bits over the id.
  RValue_FreeIfManaged(result);
  // The mask keeps the sign bits of a negative id out of the top 16 bits. Id 100001 becomes
  // 0x7FF80000000186A1, and the -1 of an unknown room becomes 0x7FF8FFFFFFFFFFFF.
  result->v64 = int64_t((uint64_t(0x7FF8) << 48) | (uint64_t(int64_t(id)) & 0x0000FFFFFFFFFFFFull));
  result->flags = 0;
  result->kind = kKindRef;
}
RESOURCE_BUILTIN(F_RoomInstanceClear) {
  if (CRoom* r = RoomArg(args)) r->ClearInstanceRecords();
}
RESOURCE_BUILTIN(F_RoomGetCamera) {
  const CView* view = ViewArg(RoomArg(args), args);
  // The answer is -1 when the room or the view does not exist.
  SetReal(result, view != nullptr ? view->cameraId : -1);
}
RESOURCE_BUILTIN(F_RoomSetCamera) {
  if (CView* view = ViewArg(RoomArg(args), args)) view->cameraId = Code_GetArgInt32(args, 2);
}

#undef RESOURCE_BUILTIN

}  // namespace

void InitScriptResourceFunctions() {
  Function_Add("script_exists", F_ScriptExists, 1, true);
  Function_Add("script_get_name", F_ScriptGetName, 1, true);
  // The two execute builtins take a varying number of arguments, so they are registered with -1
  // and check argc themselves.
  Function_Add("script_execute", F_ScriptExecute, -1, true);
  Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, true);
}

void InitObjectResourceFunctions() {
  // The counts cover the highest argument each routine reads; the routines here do not look at
  // argc, so a new argument needs its count raised too.
  Function_Add("object_exists", F_ObjectExists, 1, true);
  Function_Add("object_get_name", F_ObjectGetName, 1, true);
  Function_Add("object_get_sprite", F_ObjectGetSprite, 1, true);
  Function_Add("object_get_solid", F_ObjectGetSolid, 1, true);
  Function_Add("object_get_visible", F_ObjectGetVisible, 1, true);
  Function_Add("object_get_persistent", F_ObjectGetPersistent, 1, true);
  Function_Add("object_get_mask", F_ObjectGetMask, 1, true);
  Function_Add("object_get_parent", F_ObjectGetParent, 1, true);
  Function_Add("object_get_physics", F_ObjectGetPhysics, 1, true);
  Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2, true);
  Function_Add("object_set_sprite", F_ObjectSetSprite, 2, true);
  Function_Add("object_set_solid", F_ObjectSetSolid, 2, true);
  Function_Add("object_set_visible", F_ObjectSetVisible, 2, true);
  Function_Add("object_set_persistent", F_ObjectSetPersistent, 2, true);
  Function_Add("object_set_mask", F_ObjectSetMask, 2, true);
  Function_Add("object_set_parent", F_ObjectSetParent, 2, true);
  Function_Add("object_add", F_ObjectAdd, 0, true);
  Function_Add("object_delete", F_ObjectDelete, 1, true);
  Function_Add("object_event_clear", F_ObjectEventClear, 3, true);
  Function_Add("object_event_add", F_ObjectEventAdd, 4, true);
}

void InitRoomResourceFunctions() {
  // The header is read once, at registration, so it has to be loaded before this runs. Without
  // second-generation data the viewport and camera names are not registered at all.
  const bool second = GameData_Header().secondGeneration;
  Function_Add("room_exists", F_RoomExists, 1, true);
  Function_Add("room_get_name", F_RoomGetName, 1, true);
  Function_Add("room_set_width", F_RoomSetWidth, 2, true);
  Function_Add("room_set_height", F_RoomSetHeight, 2, true);
  Function_Add("room_set_caption", F_RoomSetCaption, 2, true);
  Function_Add("room_set_persistent", F_RoomSetPersistent, 2, true);
  // Both spellings run the same routine.
  Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3, true);
  Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3, true);
  if (second) Function_Add("room_set_viewport", F_RoomSetViewport, 7, true);
  if (second) Function_Add("room_get_viewport", F_RoomGetViewport, 2, true);
  Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2, true);
  Function_Add("room_add", F_RoomAdd, 0, true);
  Function_Add("room_duplicate", F_RoomDuplicate, 1, true);
  Function_Add("room_assign", F_RoomAssign, 2, true);
  Function_Add("room_instance_add", F_RoomInstanceAdd, 4, true);
  Function_Add("room_instance_clear", F_RoomInstanceClear, 1, true);
  if (second) Function_Add("room_get_camera", F_RoomGetCamera, 2, true);
  if (second) Function_Add("room_set_camera", F_RoomSetCamera, 3, true);
}
