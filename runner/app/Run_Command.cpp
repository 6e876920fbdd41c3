// Run_Command: instance creation and destruction in the current room, the instance caches, the game
// end and game_change.
#include "app/Run_Command.h"

#include <filesystem>
#include <string>

#include "room/Room_Class.h"
#include "app/Run_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "data/GameData_Chunks.h"
#include "data/GameFolders.h"
#include "data/Support_FileM.h"
#include "library/Function_Clone.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "platform/fs.h"
#include "room/Room_Layers.h"
#include "room/Room_Run.h"

namespace {

// Finishes a new instance: owner, Pre-Create, the creation struct, Create, the created flag.
CInstance* FinishCreation(CInstance* instance, TdObjectBase* owner, TdObjectBase* createStruct) {
  if (owner != nullptr) {
    // With no owner given, the flags and the owner field stay as the instance was built, and the
    // caller's chain of events goes on the same way.
    instance->m_Instflags |= 0x830000;
    instance->m_pSequenceInstance = owner;
    // The instance now refers to another collected object, so the collector is told of the new
    // reference right after the store.
    GC_WriteBarrier(instance, owner);
  }
  Event_Perform(instance, instance, kEventPreCreate, 0);
  // The struct goes in between the two events: its values replace whatever Pre-Create set under
  // the same ids, and the Create event can already read them.
  if (createStruct != nullptr) Instance_ApplyCreateStruct(instance, createStruct);
  Event_Perform(instance, instance, kEventCreate, 0);
  instance->m_Instflags |= kInstCreated;
  return instance;
}

// Gate shared by the three create commands and run before they touch the room. Without a room it
// refuses silently, while an unknown object is reported. The existence test has to stay ahead of
// the managed test, which dereferences Object_Get.
bool CanCreate(int32_t object) {
  if (Run_Room == nullptr) return false;
  if (!Object_Exists(object)) {
    Code_ReportError("Creating instance for non-existing object: %d", object);
    return false;
  }
  // A rollback game keeps its managed instances unchanged while drawing and before it starts.
  if (g_CodeNeighbours.rollbackReadOnlyDepth() > 0 && (Object_Get(object)->m_flags & kObjectManaged)) {
    Code_ReportError(
        "Unable to create managed object during draw or destroy event and before the rollback start event. %s",
        g_CodeNeighbours.rollbackReason());
    return false;
  }
  return true;
}

// Destroying a managed instance is refused where creating one is; true when refused.
bool ManagedDestroyRefused(const CInstance* instance) {
  // Looks at the instance's own managed flag, whereas CanCreate has to ask the object because no
  // instance exists yet. Outside the read-only depth nothing is refused.
  if (g_CodeNeighbours.rollbackReadOnlyDepth() <= 0 || !(instance->m_Instflags & kInstManaged)) return false;
  Code_ReportError("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
  return true;
}

// Backing stores of Run_GetActiveInstances and Run_GetDeactivatedInstances, which return them by
// reference: a later rebuild or Command_ResetGameState changes the vector a caller is still
// holding.
std::vector<CInstance*> g_activeCache;
std::vector<CInstance*> g_deactivatedCache;

int32_t g_gameEndCount = 0;  // -1 once the game-end scripts ran
bool g_gameEndInProgress = false;
bool g_debuggerQuit = false;

}  // namespace

// ---- creation ----

CInstance* Command_InstanceCreateDepth(int32_t object, float x, float y, int32_t depth, TdObjectBase* owner,
                                       TdObjectBase* createStruct) {
  if (!CanCreate(object)) return nullptr;
  CInstance* instance = Run_Room->AddInstanceAtDepth(x, y, float(depth), object);
  Layer_AssignInstance(Run_Room, instance);  // on a managed layer at its depth
  return FinishCreation(instance, owner, createStruct);
}

// The layer is looked up before the instance is added, so an unknown name leaves nothing in the
// room to undo. The instance takes the layer's depth.
CInstance* Command_InstanceCreateLayer(int32_t object, float x, float y, const char* layerName, TdObjectBase* owner,
                                       TdObjectBase* createStruct) {
  if (!CanCreate(object)) return nullptr;
  CLayer* layer = Layer_FindByName(Run_Room, layerName);
  if (layer == nullptr) {
    Code_ReportError("instance_create_layer :: specified layer \"%s\" does not exist", layerName);
    return nullptr;
  }
  CInstance* instance = Run_Room->AddInstanceAtDepth(x, y, float(layer->depth), object);
  Layer_AddInstanceToLayer(Run_Room, layer, instance);
  return FinishCreation(instance, owner, createStruct);
}

CInstance* Command_InstanceCreateLayerId(int32_t object, float x, float y, int32_t layerId, TdObjectBase* owner,
                                         TdObjectBase* createStruct) {
  if (!CanCreate(object)) return nullptr;
  CLayer* layer = Layer_Find(Run_Room, layerId);
  if (layer == nullptr) {
    // An unknown id is only written to the console and gives null, unlike an unknown name, which
    // is raised as a code error.
    DebugConsole->Output("Specified layer does not exist\n");
    return nullptr;
  }
  CInstance* instance = Run_Room->AddInstanceAtDepth(x, y, float(layer->depth), object);
  Layer_AddInstanceToLayer(Run_Room, layer, instance);
  return FinishCreation(instance, owner, createStruct);
}

namespace {

// A method of the creation struct bound to the struct is bound to the instance in its copy.
void RebindMethod(CInstance* instance, TdObjectBase* createStruct, int32_t id) {
  // Works on the value the instance has just received, so it must run after SetVariable has stored
  // it under this id.
  RValue* stored = instance->GetSlot(id);
  if (stored == nullptr || RValue_GetKind(stored) != kKindStruct || stored->pObj == nullptr ||
      stored->pObj->m_kind != kObjMethod)
    return;
  auto* method = static_cast<CScriptRef*>(stored->pObj);
  // Only a method bound to the creation struct itself is copied. One bound to another object, or
  // to nothing, keeps its binding and stays shared with the struct.
  if (RValue_GetKind(&method->m_boundSelf) != kKindStruct || method->m_boundSelf.pObj != createStruct) return;
  CScriptRef* copy = Method_CopyBoundTo(method, instance);
  // Until SetVariable stores it, the new method is referenced only from this function, so it is
  // held against collection meanwhile.
  GCHolderScope holder(copy);
  RValue value;
  value.pObj = copy;
  value.flags = 0;
  value.kind = kKindStruct;
  instance->SetVariable(id, kNoArrayIndex, &value);
}

}  // namespace

void Instance_ApplyCreateStruct(CInstance* instance, TdObjectBase* createStruct) {
  auto copy = [&](int32_t id, RValue* value) {
    // Unset values are passed over, so the instance keeps what it had. With slots 0 = 5, 1 = unset
    // and 2 = a method, ids 0 and 2 are written and id 1 is left alone.
    if (value == nullptr || RValue_GetKind(value) == kKindUnset) return;
    RValue v = *value;  // SetVariable takes its own copy
    instance->SetVariable(id, kNoArrayIndex, &v);
    RebindMethod(instance, createStruct, id);
  };
  // A struct can hold values in numbered slots, where the index is the variable id, and in a
  // member map keyed by id. Either may be missing, hence both null tests.
  for (uint32_t i = 0; createStruct->m_numberedSlots != nullptr && i < createStruct->m_slotCount; ++i)
    copy(int32_t(i), &createStruct->m_numberedSlots[i]);
  if (createStruct->m_members != nullptr)
    createStruct->m_members->ForEach([&](auto& entry) { copy(entry.key, entry.value); });
}

CInstance* Command_InstanceCopy(TdObjectBase* self, bool performEvents) {
  if (Run_Room == nullptr) return nullptr;
  if (self == nullptr || self->m_kind != kObjInstance) {
    Code_ReportError("not an instance");
    return nullptr;
  }
  auto* source = static_cast<CInstance*>(self);
  // Incremented before use, so g_RoomMaxId holds the last id handed out: from 100005 the copy gets
  // 100006.
  const int32_t id = ++g_RoomMaxId;
  auto* copy = new CInstance(source->i_x, source->i_y, id, source->i_objectindex, true);
  copy->CopyFrom(source, true);
  // Set after CopyFrom so that the copy ends with its own id, whatever was brought over from the
  // source.
  copy->m_id = id;
  // The source may have been on a layer, but the copy has not been put on one here, so the flag
  // must not carry over.
  copy->m_Instflags &= ~kInstOnLayer;
  Run_Room->AppendInstance(copy);
  if (performEvents) {
    Event_Perform(copy, copy, kEventPreCreate, 0);
    Event_Perform(copy, copy, kEventCreate, 0);
    copy->m_Instflags |= kInstCreated;
  }
  return copy;
}

// ---- object change ----

namespace {

void ChangeChecked(TdObjectBase* target, int32_t object, bool performEvents) {
  // Changing into the object it already is does nothing: no events run, even when performEvents is
  // set. A null target falls through to the error below.
  if (target != nullptr && target->m_kind == kObjInstance &&
      static_cast<CInstance*>(target)->i_objectindex == object)
    return;
  if (target == nullptr || target->m_kind != kObjInstance) {
    Code_ReportError("not an instance");
    return;
  }
  auto* instance = static_cast<CInstance*>(target);
  // An instance already in its destruction does not get Destroy and Clean Up a second time, but it
  // is still changed and gets the creation events.
  if (performEvents && !(instance->m_Instflags & kInstDestroying)) {
    Event_Perform(instance, instance, kEventDestroy, 0);
    Event_Perform(instance, instance, kEventCleanUp, 0);
  }
  // The events above run as the old object and those below as the new one. Going from object 3 to
  // 7 gives Destroy and Clean Up of 3, then Pre-Create and Create of 7.
  instance->ChangeObject(object);
  if (performEvents) {
    Event_Perform(instance, instance, kEventPreCreate, 0);
    Event_Perform(instance, instance, kEventCreate, 0);
  }
}

// Called once before any target is looked at, so a position change over several instances reports
// a bad object once and changes none of them.
bool ChangeTargetExists(int32_t object) {
  if (Object_Exists(object)) return true;
  Code_ReportError("Asking to change into non-existing object: %d", object);
  return false;
}

// The instances of the room's active list whose mask contains the point, collected before any
// event runs (the events may add or remove instances).
std::vector<CInstance*> InstancesAtPoint(float x, float y) {
  std::vector<CInstance*> found;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
    if (i->Collision_Point(x, y, true)) found.push_back(i);
  return found;
}

}  // namespace

void Command_InstanceChange(TdObjectBase* target, int32_t object, bool performEvents) {
  if (!ChangeTargetExists(object)) return;
  ChangeChecked(target, object, performEvents);
}

void Command_PositionChange(float x, float y, int32_t object, bool performEvents) {
  if (Run_Room == nullptr || !ChangeTargetExists(object)) return;
  for (CInstance* instance : InstancesAtPoint(x, y)) ChangeChecked(instance, object, performEvents);
}

void Command_PositionDestroy(float x, float y) {
  if (Run_Room == nullptr) return;
  // If the Destroy event of one instance destroys another in this list, the loop still reaches the
  // second, and Instance_Destroy returns at once on its destroying flag.
  for (CInstance* instance : InstancesAtPoint(x, y)) Instance_Destroy(instance);
}

// ---- destruction ----

namespace {
// In a rollback session a managed instance is only marked with the frame of its destruction: a
// rollback to an earlier frame takes the mark back, and the room removes it once the frame is
// confirmed. True when the destruction was deferred.
bool DeferManagedDestroy(CInstance* instance, bool destroyEvent) {
  if (!Run_RollbackActive() || !(instance->m_Instflags & kInstManaged)) return false;
  // A repeated request counts as handled, but the first one stands: its frame and its choice about
  // the Destroy event are kept, and the instance is counted once in g_MarkedInstanceCount.
  if (instance->m_Instflags & kInstMarkedForDestroy) return true;
  instance->m_Instflags |= kInstMarkedForDestroy | (destroyEvent ? kInstDestroyEventDeferred : 0u);
  instance->m_destroyFrame = Run_GetRollbackFrame();
  ++g_MarkedInstanceCount;
  g_InstanceListsChangedActive = true;
  return true;
}
}  // namespace

void Instance_Destroy(TdObjectBase* target) {
  if (target == nullptr || target->m_kind != kObjInstance) {
    Code_ReportError("not an instance");
    return;
  }
  auto* instance = static_cast<CInstance*>(target);
  if (instance->m_Instflags & kInstDestroying) return;
  // Refusal and deferral come before the destroying flag is set. Otherwise a managed instance that
  // stays alive would ignore every later attempt to destroy it.
  if (ManagedDestroyRefused(instance)) return;
  if (DeferManagedDestroy(instance, true)) return;
  // Set before the events, so that a Destroy or Clean Up event that destroys its own instance
  // returns above instead of recursing.
  instance->m_Instflags |= kInstDestroying;
  Event_Perform(instance, instance, kEventDestroy, 0);
  Event_Perform(instance, instance, kEventCleanUp, 0);
  Room_MarkRemoved(instance);
  // Read after the events, which may have changed the flag, to pick the cache that has to be
  // rebuilt.
  if (instance->m_Instflags & kInstDeactivated)
    g_InstanceListsChangedDeactivated = true;
  else
    g_InstanceListsChangedActive = true;
}

void Command_InstanceDestroy(TdObjectBase* self, TdObjectBase* other, int32_t target, bool destroyEvent,
                             bool immediate) {
  InstanceIterator it;
  it.Init(target, self, other, false);
  // The walk collects first: the events may create or destroy instances of the lists walked.
  std::vector<CInstance*> targets;
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    if (o->m_kind != kObjInstance) {
      // Only targets -1 and -2 report something that is not an instance. For any other target it
      // is skipped without a word.
      if (target == -1 || target == -2) Code_ReportError("not an instance");
      continue;
    }
    targets.push_back(static_cast<CInstance*>(o));
  }
  for (CInstance* instance : targets) {
    // Tested again here because the events of an earlier target may have removed or deactivated
    // this one since it was collected.
    if (instance->m_Instflags & (kInstRemoved | kInstDeactivated)) continue;
    // Done here as well as in Instance_Destroy because the branch without the Destroy event does
    // not go through it. Passing destroyEvent lets a deferred destruction remember whether that
    // event is owed.
    if (!immediate && (ManagedDestroyRefused(instance) || DeferManagedDestroy(instance, destroyEvent))) continue;
    if (destroyEvent) {
      Instance_Destroy(instance);
    } else {
      // Leaving out the Destroy event does not leave out Clean Up, which still runs before the
      // instance is marked removed.
      Event_Perform(instance, instance, kEventCleanUp, 0);
      Room_MarkRemoved(instance);
      g_InstanceListsChangedActive = true;
    }
  }
}

void Command_InstanceDestroyArgs(TdObjectBase* self, TdObjectBase* other, int32_t argc, const RValue* args) {
  // Without arguments the target is -1 and the Destroy event runs. With one argument the event
  // still runs, and only a second argument can turn it off.
  const int32_t target = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
  const bool destroyEvent = argc > 1 ? RValue_ToBool(&args[1]) : true;
  Command_InstanceDestroy(self, other, target, destroyEvent, false);
}

// ---- caches ----

const std::vector<CInstance*>& Run_GetActiveInstances(InstanceCacheVisitor visitor) {
  // A visitor has to be called for each instance taken, so passing one forces a fresh walk even
  // when the cache is current.
  if (!g_InstanceListsChangedActive && visitor == nullptr) return g_activeCache;
  g_activeCache.clear();
  // Cleared before the walk, so that a change made by the visitor sets it again and the next call
  // rebuilds.
  g_InstanceListsChangedActive = false;
  if (Run_Room == nullptr) return g_activeCache;
  auto take = [&](CInstance* i) {
    if (i->IsAbsent()) return;
    if (visitor != nullptr) visitor(i);
    g_activeCache.push_back(i);
  };
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) take(i);
  // While activation changes are pending, an instance can have its flag changed and still be
  // linked in the list it is leaving. A reactivated one is then found only in the deactivated
  // list, so both are walked and the filter decides.
  if (g_ActivationChangeList.count > 0)
    for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom) take(i);
  return g_activeCache;
}

const std::vector<CInstance*>& Run_GetDeactivatedInstances(InstanceCacheVisitor visitor) {
  if (!g_InstanceListsChangedDeactivated && visitor == nullptr) return g_deactivatedCache;
  g_deactivatedCache.clear();
  g_InstanceListsChangedDeactivated = false;
  if (Run_Room == nullptr) return g_deactivatedCache;
  auto take = [&](CInstance* i) {
    // The whole mask is compared, not one bit: an instance that is deactivated and also has
    // another bit of the mask set is left out.
    if ((i->m_Instflags & kInstSkipMask) != kInstDeactivated) return;
    if (visitor != nullptr) visitor(i);
    g_deactivatedCache.push_back(i);
  };
  if (g_ActivationChangeList.count > 0)
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) take(i);
  for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom) take(i);
  return g_deactivatedCache;
}

// ---- game ----

void Command_GameEnd() {
  // Once the debugger has quit, neither the game-end scripts run nor the room-change word is set.
  if (g_debuggerQuit) return;
  g_gameEndInProgress = true;
  // After the scripts have run the count is -1, so a later call skips them but still asks for the
  // end of the game below.
  if (g_gameEndCount >= 0) {
    for (uint32_t index : GameData_GameEndCodes()) {
      CCode* code = new CCode(int32_t(index), 0);
      RValue result = {};
      Code_ExecuteOrReport(GC_GetGlobalObject(), GC_GetGlobalObject(), code, &result, 0);
      RValue_FreeIfManaged(&result);
      delete code;
    }
  }
  g_gameEndCount = -1;
  g_gameEndInProgress = false;
  // In the end events of a game already ending the word stays: the rest of them still run.
  if (!Room_Exiting()) g_RoomChange = kRoomChangeEnd;
}

bool Command_GameEndInProgress() { return g_gameEndInProgress; }
void Command_SetDebuggerQuit(bool quit) { g_debuggerQuit = quit; }

void Command_ResetGameState() {
  // Back to 0 so that the next game runs its own game-end scripts; left at -1 they would be
  // skipped. The caches are emptied because their pointers belong to the game that ended.
  g_gameEndCount = 0;
  g_gameEndInProgress = false;
  g_debuggerQuit = false;
  g_activeCache.clear();
  g_deactivatedCache.clear();
}

namespace {

// Options of the runner's command line whose next argument names a file or a folder.
bool NamesAFile(const std::string& option) {
  static const char* const kOptions[] = {"-game", "-output", "-debugoutput", "-minidumpdir", "-exit", "-dir",
                                         "-tddebugpath", "-record", "-playback", "-profiledump"};
  for (const char* o : kOptions)
    if (option == o) return true;
  return false;
}

// True when `path` (relative to `base`) lies inside `root`, lexically and through its links.
std::string Normalised(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

bool InsideFolder(const std::string& path, const std::string& base, const std::string& root) {
  if (root.empty()) return false;
  // A relative path is taken from the base and then folded: "../save/a.txt" from "/g/bin" becomes
  // "/g/save/a.txt". An empty path stands for the base folder itself.
  const std::string full = Normalised(path.empty() || path[0] != '/' ? base + "/" + path : path);
  std::string r = Normalised(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // The slash is part of the comparison so that a sibling sharing the prefix does not match:
  // "/g/saves/a" is not inside "/g/save", while "/g/save/a" and "/g/save" itself are.
  if (full != r && full.compare(0, r.size() + 1, r + "/") != 0) return false;
  // The text comparison cannot see links, so a path that passes it is also checked against the
  // file system.
  return plat::Fs_StaysInside(full.c_str(), r.c_str());
}

}  // namespace

std::vector<std::string> Command_GameChangeArguments(const char* workingFolder, const char* parameters) {
  const std::vector<std::string> split = LaunchProcess_SplitArguments(parameters);
  std::vector<std::string> out;
  for (size_t i = 0; i < split.size(); ++i) {
    if (!NamesAFile(split[i])) {
      out.push_back(split[i]);
      continue;
    }
    // "-profiledump" takes a file and a number of seconds.
    const size_t count = split[i] == "-profiledump" ? 2 : 1;
    // An option at the very end has no file, and the empty name is then judged as the working
    // folder.
    const std::string file = i + 1 < split.size() ? split[i + 1] : std::string();
    if (InsideFolder(file, workingFolder, GetBundleDirectory()) || InsideFolder(file, workingFolder, GetSavePrePend())) {
      // Copies the option together with its values, stopping at the end of the list. For
      // "-profiledump out.txt 5" at index 2 that is entries 2 to 4.
      for (size_t k = 0; k <= count && i + k < split.size(); ++k) out.push_back(split[i + k]);
    } else {
      DebugConsole->Output("game_change: %s \"%s\" names a file outside the game and save folders: dropped\n",
                           split[i].c_str(), file.c_str());
    }
    // Skips the values whether kept or dropped, so that a dropped option does not leave its file
    // name behind as a loose argument. With the loop's own step, index 2 with two values goes on
    // at 5.
    i += count;
  }
  return out;
}

bool Command_GameChange(const char* folder, const char* parameters) {
  // The two parts are joined without adding a separator, and the result is the base for relative
  // file names in the parameters.
  const std::string workingFolder = plat::Fs_CurrentDirectory() + (folder != nullptr ? folder : "");
  std::string line;
  for (const std::string& a : Command_GameChangeArguments(workingFolder.c_str(), parameters))
    line += (line.empty() ? "\"" : " \"") + a + "\"";
  // This game ends only after the new process was launched. On failure it returns false and the
  // current game keeps running.
  if (!LaunchProcess("", line.c_str(), folder != nullptr ? folder : "", 0)) return false;
  Command_GameEnd();
  return true;
}
