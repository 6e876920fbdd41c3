// Function_Game: the instance builtins (create, destroy, count, find, activate), the room and game
// builtins (room_goto and its neighbours, game_end, game_restart, game_change, sleep) and the
// registrar of the game group.
#include "platform/process.h"
#include "app/Function_Game.h"

#include "app/Function_Collision.h"
#include "app/Function_Motion.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Budget.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Object_Class.h"
#include "core/Timing.h"
#include "draw/Sprite_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

using builtins::SetReal;

// Written as a real by the searches that find nothing, and as a reference by instance_create_layer
// when it creates nothing.
constexpr int32_t kNoone = -4;
// Numbers from here up are read as instance ids, lower ones as object indices or the special
// negative targets: 100005 names one instance, 12 names an object.
constexpr int32_t kFirstId = 100000;

// An instance reference value (kind ref, high word 0x7FF80000, the id in the low word).
void SetInstanceRef(RValue* result, int32_t id) {
  // The old value is released first, because the next lines overwrite the payload and kind that
  // describe it.
  RValue_FreeIfManaged(result);
  // The cast to uint32_t stops a negative id from sign-extending over the high word: -4 fills only
  // the low word, as 0xFFFFFFFC. Id 100005 gives 0x7FF80000000186A5.
  result->v64 = (int64_t(0x7FF80000) << 32) | uint32_t(id);
  result->flags = 0;
  result->kind = kKindRef;
}

// A hit and a miss differ in kind as well as value: a found instance is written as a reference, a
// null one as the plain real -4.
void SetFound(RValue* result, const CInstance* instance) {
  if (instance != nullptr)
    SetInstanceRef(result, instance->m_id);
  else
    SetReal(result, kNoone);
}

// The kind is tested before the downcast, since self, other and iterator items can be objects that
// are not instances. Null comes back for those and for null input, so the result can go straight
// into Live or Activatable.
CInstance* AsInstance(TdObjectBase* o) {
  return o != nullptr && o->m_kind == kObjInstance ? static_cast<CInstance*>(o) : nullptr;
}

// Null counts as not live, which lets callers wrap AsInstance or an id lookup without a check of
// their own.
bool Live(const CInstance* i) { return i != nullptr && !i->IsAbsent(); }

// ---- creation and destruction ----

TdObjectBase* CreateStructArg(int32_t argc, RValue* args) {
  // The struct is optional, so argc has to be checked before args[4] is touched.
  if (argc < 5) return nullptr;
  if (RValue_GetKind(&args[4]) != kKindStruct) {
    Code_ReportError("argument 5 needs to be a struct");
    return nullptr;
  }
  // The pointer is borrowed from the argument; no reference is taken here.
  return args[4].pObj;
}

// Arguments are x, y, depth, object and an optional struct. When no instance is made the result is
// still a reference, holding id -1.
void F_InstanceCreateDepth(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  const int32_t depth = Code_GetArgInt32(args, 2), object = Code_GetArgInt32(args, 3);
  TdObjectBase* createStruct = CreateStructArg(argc, args);
  CInstance* i = Command_InstanceCreateDepth(object, x, y, depth, nullptr, createStruct);
  SetInstanceRef(result, i != nullptr ? i->m_id : -1);
}

// Takes the same arguments as the depth form, except that the third one selects a layer. When no
// instance is made the result is a reference holding -4, not the -1 of the depth form.
void F_InstanceCreateLayer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  const int32_t object = Code_GetArgInt32(args, 3);
  TdObjectBase* createStruct = CreateStructArg(argc, args);
  // The kind of the layer argument picks the lookup: a string goes through as a layer name,
  // anything else is converted to an integer layer id.
  CInstance* i = RValue_GetKind(&args[2]) == kKindString
                     ? Command_InstanceCreateLayer(object, x, y, Code_GetArgString(args, 2), nullptr, createStruct)
                     : Command_InstanceCreateLayerId(object, x, y, Code_GetArgInt32(args, 2), nullptr, createStruct);
  SetInstanceRef(result, i != nullptr ? i->m_id : kNoone);
}

// Copies the calling instance. Having no current room and getting no copy both answer the real -1,
// so only success yields a reference.
void F_InstanceCopy(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const bool performEvents = Code_GetArgBool(args, 0);
  if (Run_Room == nullptr) return SetReal(result, -1);
  CInstance* copy = Command_InstanceCopy(self, performEvents);
  if (copy == nullptr) return SetReal(result, -1);
  SetInstanceRef(result, copy->m_id);
}

void F_InstanceChange(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  Command_InstanceChange(self, Code_GetArgInt32(args, 0), Code_GetArgBool(args, 1));
}

void F_PositionChange(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  Command_PositionChange(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgInt32(args, 2),
                         Code_GetArgBool(args, 3));
}

void F_PositionDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  Command_PositionDestroy(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

// The argument count varies, so argc and args go on unread, with self and other for the command to
// resolve its target against.
void F_InstanceDestroy(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  Command_InstanceDestroyArgs(self, other, argc, args);
}

// ---- counting and searching ----

void F_InstanceExists(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  const uint32_t kind = RValue_GetKind(&args[0]);
  // These two kinds can name no instance and answer 0 before the integer conversion below is tried
  // on them.
  if (kind == kKindUndefined || kind == kKindArray) return SetReal(result, 0);
  InstanceIterator it;
  it.Init(Code_GetArgInt32(args, 0), self, other, false);
  // The walk stops at the first live instance; absent instances and objects of other kinds are
  // passed over. Running out of items means 0.
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current())
    if (Live(AsInstance(o))) return SetReal(result, 1);
  SetReal(result, 0);
}

// Counts live instances for -3 (all), for one instance id, or for an object. An object's count is
// summed from three lists, and the flag tests keep an instance from being counted under the wrong
// object. No room or an unknown object gives 0.
int32_t InstanceNumber(int32_t object) {
  if (Run_Room == nullptr) return 0;
  int32_t n = 0;
  // The sum works because Live yields a bool, which adds 0 or 1.
  if (object == -3) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) n += Live(i);
    return n;
  }
  // An id names at most one instance, so the count is 1 or 0.
  if (object >= kFirstId) return Live(Instance_FindById(object)) ? 1 : 0;
  CObjectDef* def = Object_Get(object);
  if (def == nullptr) return 0;
  // Instances flagged kInstObjectChanged are left out here, because this list may not match their
  // present object; the next loop counts them by what they are now.
  for (SLinkedListNode* node = def->m_allInstances.first; node != nullptr; node = node->next) {
    const auto* i = static_cast<const CInstance*>(node->item);
    n += (i->m_Instflags & (kInstSkipMask | kInstObjectChanged)) == 0;
  }
  // Instance_IsOf tests the instance's present object, so one that changed from object 3 to object
  // 5 adds to the count for 5 here.
  for (int32_t k = 0; k < g_ChangedObjectList.count; ++k) {
    auto* i = AsInstance(g_ChangedObjectList.items[k]);
    n += Live(i) && Instance_IsOf(i, object);
  }
  // Adds instances that are live again but still flagged as being in the deactivated list. The
  // flag test leaves out entries of this change list that do not carry it.
  for (int32_t k = 0; k < g_ActivationChangeList.count; ++k) {
    auto* i = AsInstance(g_ActivationChangeList.items[k]);
    n += Live(i) && (i->m_Instflags & kInstInDeactivatedList) && Instance_IsOf(i, object);
  }
  return n;
}

void F_InstanceNumber(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  const int32_t object = Code_GetArgInt32(args, 0);
  // Self (-1) and other (-2) are settled here, because InstanceNumber has no case for them. A
  // struct as self counts 0.
  if (object == -1 || object == -2) return SetReal(result, Live(AsInstance(object == -1 ? self : other)) ? 1 : 0);
  SetReal(result, InstanceNumber(object));
}

// The index counts live instances only, from 0: with n = 2 the first two live ones are passed over
// and the third is returned. A negative or too large index gives -4.
void F_InstanceFind(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  const int32_t object = Code_GetArgInt32(args, 0);
  int32_t n = Code_GetArgInt32(args, 1);
  InstanceIterator it;
  it.Init(object, self, other, false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    CInstance* i = AsInstance(o);
    if (!Live(i)) continue;
    // The decrement comes after the comparison and only for live instances, so skipped ones use up
    // no index.
    if (n-- == 0) return SetFound(result, i);
  }
  SetReal(result, kNoone);
}

// The first instance in list order at the smallest (nearest) or largest (furthest) squared distance.
CInstance* Extreme(float x, float y, int32_t object, bool nearest) {
  // A single instance id is not searched for: it returns null, which the callers turn into -4.
  if (Run_Room == nullptr || object >= kFirstId) return nullptr;
  CInstance* best = nullptr;
  // Each start value loses to the first real candidate: a distance of 0 still beats -1 in the
  // furthest search, and any finite distance below the float maximum beats the nearest start.
  float bestDistance = nearest ? 3.4028235e38f : -1.0f;
  auto consider = [&](CInstance* i) {
    if (!Live(i)) return;
    const float dx = i->i_x - x, dy = i->i_y - y;
    // Squared distances order the same way as true ones, so no root is needed: from (0, 0) an
    // instance at (3, 4) scores 25.
    const float d = dx * dx + dy * dy;
    // Both comparisons are strict, which is what keeps the earlier instance on a tie.
    if (nearest ? d < bestDistance : d > bestDistance) {
      bestDistance = d;
      best = i;
    }
  };
  if (object == -3) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) consider(i);
    return best;
  }
  CObjectDef* def = Object_Get(object);
  if (def == nullptr) return nullptr;
  for (SLinkedListNode* node = def->m_allInstances.first; node != nullptr; node = node->next)
    consider(static_cast<CInstance*>(node->item));
  return best;
}

void F_InstanceNearest(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetFound(result, Extreme(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgInt32(args, 2), true));
}
void F_InstanceFurthest(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetFound(result, Extreme(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgInt32(args, 2), false));
}

// Indexes the room's active list from 0 without testing whether the entry is live, so positions
// here can differ from those of instance_find. The id is returned as a real, not a reference.
void F_InstanceIdGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  int32_t n = Code_GetArgInt32(args, 0);
  // The range is checked against the list's count before walking; the null test in the loop also
  // covers a list shorter than its count.
  if (Run_Room == nullptr || n < 0 || n >= Run_Room->m_Active.m_Count) return SetReal(result, kNoone);
  CInstance* i = Run_Room->m_Active.m_pFirst;
  while (n-- > 0 && i != nullptr) i = i->m_pNextRoom;
  SetReal(result, i != nullptr ? i->m_id : kNoone);
}

// ---- activation ----

bool Activatable(const CInstance* i) {
  // Only removal and pending destruction rule an instance out. Deactivation does not, since these
  // are the ones to bring back.
  return i != nullptr && (i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)) == 0;
}

void F_InstanceActivateAll(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  // A copy: activation dirties the cache being walked.
  const std::vector<CInstance*> list = Run_GetDeactivatedInstances(nullptr);
  // The masked comparison demands that kInstDeactivated is the only skip flag set, so an instance
  // that is also absent for another reason stays as it is.
  for (CInstance* i : list)
    if ((i->m_Instflags & kInstSkipMask) == kInstDeactivated) {
      // Recording the instance in the change list is what lets InstanceNumber and
      // instance_deactivate_region find it while it still sits in the deactivated list.
      InstanceList_AddUnique(&g_ActivationChangeList, i);
      i->SetDeactivated(false);
    }
}

// The target is resolved in order: self or other, then one instance id, then an object or -3 for
// all. Only the last case needs the list of deactivated instances.
void F_InstanceActivateObject(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
  const int32_t target = Code_GetArgInt32(args, 0);
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    if (Activatable(i)) i->Activate();
    return;
  }
  if (target >= kFirstId) {
    CInstance* i = Instance_FindById(target);
    if (Activatable(i) && (i->m_Instflags & kInstDeactivated)) i->Activate();
    return;
  }
  // The list is copied before the loop, as in F_InstanceActivateAll, so that Activate cannot
  // disturb the walk.
  const std::vector<CInstance*> list = Run_GetDeactivatedInstances(nullptr);
  for (CInstance* i : list)
    if (target == -3 || Instance_IsOf(i, target)) i->Activate();
}

// A rectangle by its two corners, plus whether the instances meeting it or those outside it are
// affected.
struct Region {
  float x1, y1, x2, y2;
  bool inside;
};
// Shared because the activation callback receives only an instance and has no other way to get the
// rectangle. Each region builtin must call ReadRegion before testing anything against it.
Region g_region;

// The script passes left, top, width and height, and the far corner is derived: 10, 20, 30, 40
// becomes (10, 20) to (40, 60).
void ReadRegion(RValue* args) {
  g_region.x1 = Code_GetArgFloat(args, 0);
  g_region.y1 = Code_GetArgFloat(args, 1);
  g_region.x2 = g_region.x1 + Code_GetArgFloat(args, 2);
  g_region.y2 = g_region.y1 + Code_GetArgFloat(args, 3);
  g_region.inside = Code_GetArgBool(args, 4);
}

// The box is ordered left, top, right, bottom. It is recomputed first when marked dirty, or the
// test would use an old position.
bool BoxOutside(CInstance* i) {
  if (i->m_Instflags & kInstBBoxDirty) i->ComputeBoundingBox(false);
  const Region& r = g_region;
  // Strict comparisons make a touching edge count as overlap: a box starting at x = 40 is not
  // outside a region ending at 40, one starting at 41 is.
  return i->i_bbox[1] > r.y2 || r.y1 > i->i_bbox[3] || i->i_bbox[0] > r.x2 || r.x1 > i->i_bbox[2];
}

// Callback for Run_GetDeactivatedInstances, applied to one instance against g_region.
void Instance_ActivateInRegion(CInstance* i) {
  const Region& r = g_region;
  bool outside;
  // With neither a sprite nor a mask there is no shape to take a box from, so the instance's
  // position is tested as a point.
  if (Sprite_Exists(i->i_spriteindex) || Sprite_Exists(i->i_maskindex))
    outside = BoxOutside(i);
  else
    outside = i->i_y > r.y2 || r.y1 > i->i_y || i->i_x > r.x2 || i->i_x < r.x1;
  // The inequality covers both modes: with inside true it picks those not outside, with inside
  // false those that are. The flag test then admits only instances whose sole skip flag is
  // deactivation.
  if (outside != r.inside && (i->m_Instflags & kInstSkipMask) == kInstDeactivated) i->Activate();
}

void F_InstanceActivateRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  ReadRegion(args);
  Run_GetDeactivatedInstances(Instance_ActivateInRegion);
}

// The caller is deactivated with the rest and then activated again when notMe is set, instead of
// being skipped in the loop.
void F_InstanceDeactivateAll(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  const bool notMe = Code_GetArgBool(args, 0);
  const std::vector<CInstance*> list = Run_GetActiveInstances(nullptr);
  for (CInstance* i : list)
    if (Live(i)) i->Deactivate();
  CInstance* caller = AsInstance(self);
  if (notMe && Activatable(caller)) caller->Activate();
}

void F_InstanceDeactivateObject(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
  InstanceIterator it;
  it.Init(Code_GetArgInt32(args, 0), self, other, false);
  // Targets are gathered before any is deactivated, so the iterator never walks lists that
  // Deactivate is changing.
  std::vector<CInstance*> targets;
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current())
    if (Live(AsInstance(o))) targets.push_back(static_cast<CInstance*>(o));
  for (CInstance* i : targets) i->Deactivate();
}

void F_InstanceDeactivateRegion(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  ReadRegion(args);
  const bool notMe = Code_GetArgBool(args, 5);
  if (Run_Room != nullptr) {
    std::vector<CInstance*> targets;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (Live(i)) targets.push_back(i);
    // Instances activated earlier may still sit in the deactivated list while the change list is
    // not empty. Live picks out just those, so they can be deactivated again.
    if (g_ActivationChangeList.count > 0)
      for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom)
        if (Live(i)) targets.push_back(i);
    for (CInstance* i : targets)
      if (BoxOutside(i) != g_region.inside) i->Deactivate();
  }
  CInstance* caller = AsInstance(self);
  // The caller is brought back only if the loop above really deactivated it or it was already
  // deactivated.
  if (notMe && Activatable(caller) && (caller->m_Instflags & kInstDeactivated)) caller->Activate();
}

// ---- rooms and the game ----

void F_RoomGoto(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Command_RoomGoto(Code_GetArgInt32(args, 0)); }
void F_RoomGotoNext(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoNext(); }
void F_RoomGotoPrevious(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGoto(Run_RoomIndex); }

void F_RoomNext(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  // The last room and an index that names no room both answer -1, and Room_Next is asked only when
  // a next room exists.
  SetReal(result, Room_Exists(index) && index != Room_Last() ? Room_Next(index) : -1);
}
void F_RoomPrevious(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  SetReal(result, Room_Exists(index) && index != Room_First() ? Room_Previous(index) : -1);
}

void F_GameEnd(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Without an argument the exit code set earlier stays in force.
  if (argc > 0) g_ExitCode = Code_GetArgInt32(args, 0);
  // Set before the in-progress test, so a second game_end during shutdown can still change the
  // exit code, though it neither ends the game nor prints again.
  plat::Process_SetStopExitCode(g_ExitCode);
  if (Command_GameEndInProgress()) return;
  Command_GameEnd();
  OutputConsole->Output("###game_end###%d\n", g_ExitCode);
}

void F_GameRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_GameRestart(); }

void F_GameChange(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Held as a std::string so that the folder does not depend on the argument's storage while the
  // second string is fetched.
  const std::string folder = Code_GetArgString(args, 0);
  Command_GameChange(folder.c_str(), Code_GetArgString(args, 1));
}

// Serves both transition_define and transition_exists: the arguments are ignored and the answer is
// -1.
void F_TransitionAnswer(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, -1); }

void F_Sleep(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The debugger's code waits no longer than its budget lets it, and then ends with the budget.
  Timing_WaitMicroseconds(Code_BudgetWaitMicroseconds(int64_t(Code_GetArgInt32(args, 0)) * 1000), false);
  Code_CheckBudget();
}
void F_SchedulerResolutionSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  SetSchedulerResolution(Code_GetArgInt32(args, 0));
}
void F_SchedulerResolutionGet(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, GetSchedulerResolution());
}

}  // namespace

// Ties script names to the handlers above and calls the three other registrars in between, so the
// order of registration follows the order of these calls.
void InitGameFunctions() {
  // Instances.
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4, false);
  Function_Add("instance_create_layer", F_InstanceCreateLayer, 4, false);
  Function_Add("instance_copy", F_InstanceCopy, 1, false);
  Function_Add("instance_change", F_InstanceChange, 2, false);
  // The count of -1 goes with a handler that takes a varying number of arguments; game_end below
  // is registered the same way.
  Function_Add("instance_destroy", F_InstanceDestroy, -1, false);
  Function_Add("position_change", F_PositionChange, 4, false);
  Function_Add("position_destroy", F_PositionDestroy, 2, false);
  Function_Add("instance_exists", F_InstanceExists, 1, false);
  Function_Add("instance_number", F_InstanceNumber, 1, false);
  Function_Add("instance_find", F_InstanceFind, 2, false);
  Function_Add("instance_nearest", F_InstanceNearest, 3, false);
  Function_Add("instance_furthest", F_InstanceFurthest, 3, false);
  Function_Add("instance_id_get", F_InstanceIdGet, 1, false);
  Function_Add("instance_activate_all", F_InstanceActivateAll, 0, false);
  Function_Add("instance_activate_object", F_InstanceActivateObject, 1, false);
  Function_Add("instance_activate_region", F_InstanceActivateRegion, 5, false);
  Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1, false);
  Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1, false);
  Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6, false);
  // Collision and position queries.
  InitCollisionFunctions();
  // Motion: the motion commands, then paths and motion planning.
  InitMoveFunctions();
  InitMotionFunctions();
  // Rooms and the game.
  Function_Add("room_goto", F_RoomGoto, 1, false);
  Function_Add("room_goto_next", F_RoomGotoNext, 0, false);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0, false);
  Function_Add("room_restart", F_RoomRestart, 0, false);
  Function_Add("room_next", F_RoomNext, 1, false);
  Function_Add("room_previous", F_RoomPrevious, 1, false);
  Function_Add("game_end", F_GameEnd, -1, false);
  Function_Add("game_restart", F_GameRestart, 0, false);
  Function_Add("game_change", F_GameChange, 2, false);
  Function_Add("transition_define", F_TransitionAnswer, 2, false);
  Function_Add("transition_exists", F_TransitionAnswer, 1, false);
  Function_Add("sleep", F_Sleep, 1, false);
  Function_Add("scheduler_resolution_set", F_SchedulerResolutionSet, 1, false);
  Function_Add("scheduler_resolution_get", F_SchedulerResolutionGet, 0, false);
  // Geometry and distances.
  InitGeometryFunctions();
}
