// Room_Run: the game and its rooms after loading: game start and end, room start and end with the
// persistent instances carried between rooms, and the room-change word acted on after a frame.
//
// Invariant between frames: Run_Room is the running copy in slot Run_RoomIndex of the running-room
// table (or null with index -1); the carried arrays are empty except between a room's end and the
// next room's start (and after a game's end until the next game starts or the runner stops).
#include "app/Room_Run.h"

#include <cstdio>
#include <vector>

#include "app/Room_Class.h"
#include "app/Room_Main.h"
#include "app/Run_Main.h"
#include "app/Game_Save.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "draw/Draw_Primitives.h"
#include "draw/Graphics_Text.h"
#include "input/IO_Main.h"
#include "input/IO_VirtualKeys.h"
#include "library/Function_Debug.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Object_Main.h"

namespace {

constexpr int32_t kRoomChangeEnd = -100;
constexpr int32_t kRoomChangeRestart = -200;
constexpr int32_t kRoomChangeLoad = -300;
constexpr int32_t kRoomChangeStop = -400;
constexpr size_t kCarriedCapacity = 10;
constexpr double kDefaultGameSpeed = 60;  // frames per second of a game without a speed setting  // the carried arrays start at this capacity at every room end

std::vector<CRoom*> g_running;           // one slot per room index; owning
std::vector<CInstance*> g_carried;       // persistent instances between a room's end and the next start
std::vector<const char*> g_carriedLayers;  // the name of each one's layer (layers are not built: null)

CRoom* RunningSlot(int32_t index) {
  return index >= 0 && size_t(index) < g_running.size() ? g_running[size_t(index)] : nullptr;
}

// The flush of the pending lists after a pass (activation, object and depth changes).
void Flush() { Run_FlushPendingLists(); }

void RemoveDestroyed(bool atRoomEnd) {
  if (Run_Room != nullptr) Run_Room->RemoveDestroyedInstances(atRoomEnd);
}

// Every live instance of the current room with the room-change word held at -1, so that the events
// run in full although a change is under way; the word comes back afterwards.
void PerformAllInFull(int32_t type, int32_t subtype) {
  const int32_t saved = g_RoomChange;
  g_RoomChange = kRoomChangeNone;
  Event_PerformAll(type, subtype);
  if (g_RoomChange == kRoomChangeNone) g_RoomChange = saved;
}

void RunCode(CCode* code, TdObjectBase* self) {
  if (code == nullptr) return;
  RValue result;
  RValue_InitUndefined(&result);
  Code_ExecuteOrReport(self, self, code, &result, 0);
  RValue_FreeIfManaged(&result);
}

// A carried instance dropped without entering a room (a merge into its copy, a restart, the end).
void DropCarried(CInstance* instance) {
  Instance_RemoveFromIdMap(instance);
  Run_RemoveFromPendingLists(instance);
  if (GC_IsEnabled()) {
    // Out of its object's lists now: the collector frees it later, perhaps after its object.
    if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
    instance->m_pObject = nullptr;
    GCObjectContainer::Remove(instance);
  } else {
    Room_FreeInstanceNow(instance);
  }
}

void FreeCarried() {
  for (CInstance* i : g_carried) DropCarried(i);
  g_carried.clear();
  g_carriedLayers.clear();
}

// Step 4 of room start: every carried instance joins the room, or merges into the instance with its
// id that a returning persistent room still holds.
void InsertCarried(CRoom* room) {
  for (CInstance* carried : g_carried) {
    CInstance* same = nullptr;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (i->m_id == carried->m_id && i != carried) {
        same = i;
        break;
      }
    if (same != nullptr) {
      same->CopyFrom(carried, true);
      same->m_Instflags |= kInstCarriedOver;
      Instance_RemoveFromIdMap(same);
      DropCarried(carried);
      Instance_AddToIdMap(same);
      continue;
    }
    if (carried->m_pObject != nullptr) carried->m_pObject->AddInstance(carried);
    carried->MarkDirty();
    room->AppendInstance(carried);  // container, active list, id map, collision tree
    carried->m_Instflags |= kInstCarriedOver;
  }
  g_carried.clear();
  g_carriedLayers.clear();
}

// Step 5 of room start: the creation events of the instances made from the room's record, in record
// order.
void CreateRecordInstances(CRoom* room) {
  const std::vector<int32_t> ids = std::move(room->m_instanceIds);
  room->m_instanceIds.clear();
  for (int32_t id : ids) {
    CInstance* i = Instance_FindById(id);
    if (i == nullptr) continue;
    if (i->m_Instflags & kInstCarriedOver) {
      i->m_Instflags &= ~kInstCarriedOver;
      continue;
    }
    if (i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)) continue;
    Event_Perform(i, i, kEventPreCreate, 0);
    RunCode(i->m_pPreCreationCode, i);
    Event_Perform(i, i, kEventCreate, 0);
    RunCode(i->m_pCreationCode, i);
    i->m_Instflags |= kInstCreated;
  }
}

// Room creation code runs with a new empty struct as self and other, outside any object's event.
void RunRoomCreationCode(CRoom* room) {
  if (room->m_pCreationCode == nullptr) return;
  TdObjectBase* self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GCHolderScope holder(self);
  const ErrorContext saved = g_ErrorContext;
  g_ErrorContext.objectIndex = -1;
  g_ErrorContext.eventType = -2;
  g_ErrorContext.eventSubtype = -1;
  RunCode(room->m_pCreationCode, self);
  g_ErrorContext.objectIndex = saved.objectIndex;
  g_ErrorContext.eventType = saved.eventType;
  g_ErrorContext.eventSubtype = saved.eventSubtype;
}

}  // namespace

int32_t Run_RoomIndex = -1;

bool Run_CarriesInstance(const CInstance* instance) {
  for (CInstance* i : g_carried)
    if (i == instance) return true;
  return false;
}

bool Run_CarriesInstanceId(int32_t id) {
  for (CInstance* i : g_carried)
    if (i->m_id == id) return true;
  return false;
}

// ---- what the frame loop asks of the current room ----

bool Room_CurrentSpeed(int32_t* speed) {
  if (Run_Room == nullptr) return false;
  if (Run_Room->m_speed < 1) Run_Room->m_speed = 1;
  *speed = Run_Room->m_speed;
  return true;
}

bool Room_HasPhysicsWorld() { return Run_Room != nullptr && Run_Room->m_pPhysicsWorld != nullptr; }

void Room_ApplyActivation() {
  if (Run_Room != nullptr) Run_Room->ApplyActivation();
  else g_ActivationChangeList.count = 0;
}

void Room_RemoveDestroyedInstances() { RemoveDestroyed(false); }

void Room_ScrollBackgrounds() {
  if (Run_Room == nullptr) return;
  for (CRoomBackground& b : Run_Room->m_backgrounds) {
    b.x += b.hspeed;
    b.y += b.vspeed;
  }
}

// The passes read the current room's size and views.
bool Room_ReadForPasses(EventRoomInfo* out) {
  if (Run_Room == nullptr) return false;
  out->width = Run_Room->m_width;
  out->height = Run_Room->m_height;
  out->viewsEnabled = Run_Room->m_enableViews;
  for (int32_t v = 0; v < kRoomViews && v < kRoomViewCount; ++v) {
    const CView& view = Run_Room->m_views[v];
    EventRoomView& to = out->views[v];
    to.visible = view.visible;
    to.x = view.xview;
    to.y = view.yview;
    to.w = view.wview;
    to.h = view.hview;
    to.angle = view.angle;
    to.cameraId = view.cameraId;
  }
  return true;
}

bool Run_HandleRoomChange() {
  if (g_RoomChange == kRoomChangeNone) return false;
  // Keys and buttons of the old room do not leak into the next one.
  IO_Clear();
  switch (g_RoomChange) {
    case kRoomChangeNone:
      return false;
    case kRoomChangeStop:
    case kRoomChangeEnd:
      g_GameRunning = false;
      GC_SetGameRunning(false);
      return true;
    case kRoomChangeLoad:
      // The load itself is queued and applied at the start of the next step.
      g_RoomChange = kRoomChangeNone;
      Game_Load(Game_RoomChangeLoadName());
      return false;
    case kRoomChangeRestart:
      Run_EndGame();
      Run_InitGame();
      return false;
    default:
      if (g_RoomChange >= 0) SwitchRoom(g_RoomChange);
      else g_RoomChange = kRoomChangeNone;
      return false;
  }
}

void SwitchRoom(int32_t index) {
  DebugConsole->Output("SwitchRoom to %s\n", Room_GetName(index));
  Run_EndRoom(false);
  Run_StartRoom(index, false);
}

void Run_EndRoom(bool gameEnding) {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  Flush();
  RemoveDestroyed(true);

  const int32_t saved = g_RoomChange;
  g_RoomChange = kRoomChangeNone;
  Event_PerformAll(kEventOther, kOtherRoomEnd);
  Flush();
  RemoveDestroyed(true);
  if (gameEnding) {
    Event_PerformAll(kEventOther, kOtherGameEnd);
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNextRoom;
      if ((i->m_Instflags & kInstPersistent) && !i->IsAbsent()) Event_Perform(i, i, kEventCleanUp, 0);
      i = next;
    }
    Flush();
    RemoveDestroyed(true);
  }
  g_RoomChange = saved;
  room->ApplyActivation();
  IO_ResetVirtualKeys();  // virtual keys live for one room

  g_carried.clear();
  g_carriedLayers.clear();
  g_carried.reserve(kCarriedCapacity);
  constexpr uint32_t kCarryMask = kInstRemoved | kInstDeactivated | kInstPersistent | kInstMarkedForDestroy;
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    if ((i->m_Instflags & kCarryMask) != kInstPersistent) continue;
    g_carried.push_back(i);
    g_carriedLayers.push_back(nullptr);
  }
  if (room->m_persistent) {
    for (CInstance* i : g_carried) room->DetachInstance(i);
    Flush();
    RemoveDestroyed(true);
  }
  g_InstanceListsChangedActive = true;
  g_InstanceListsChangedDeactivated = true;

  if (room->m_persistent) {
    constexpr uint32_t kAwayMask = kCarryMask;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      if (i->m_Instflags & kAwayMask) continue;
      if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
      Instance_RemoveFromIdMap(i);
    }
    CollisionTree_Reset();
  } else if (RunningSlot(Run_RoomIndex) == room) {
    g_running[size_t(Run_RoomIndex)] = nullptr;
    delete room;  // carried instances leave it unfreed
  }
  Run_Room = nullptr;
  Run_RoomIndex = -1;
  g_ActivationChangeList.count = 0;
}

void Run_StartRoom(int32_t index, bool firstRoom) {
  g_RoomChange = kRoomChangeNone;
  IO_Clear();
  const CRoom* asset = Room_Get(index);
  CRoom* running = RunningSlot(index);
  if (asset == nullptr && running == nullptr) {
    // Nothing to enter (an empty room order, or an index that names no room): the game stops
    // after this frame instead of running without a room.
    char message[64];
    std::snprintf(message, sizeof message, "Unexisting room number: %d", index);
    Code_RaiseError(message, false, true);  // outside any script: shown, never thrown
    g_RoomChange = kRoomChangeStop;
    FreeCarried();
    return;
  }
  if (size_t(index) >= g_running.size()) g_running.resize(size_t(index) + 1, nullptr);
  Run_RoomIndex = index;
  g_ErrorContext.room = index;
  const bool revisited = running != nullptr;
  if (revisited) {
    Run_Room = running;
    for (CInstance* i = running->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
      Instance_AddToIdMap(i);
    }
    CollisionTree_Rebuild(false);  // every active instance enters it again
  } else {
    running = new CRoom();
    g_running[size_t(index)] = running;
    Run_Room = running;
    CRoom::CopyFrom(running, asset, false, true);
  }
  if (CollisionTree_Get() == nullptr) CollisionTree_Rebuild(false);

  InsertCarried(running);
  if (!revisited) CreateRecordInstances(running);
  Flush();
  RemoveDestroyed(false);

  // Game Start and Room Start reach every instance even when a Create event asked for another room;
  // the room change then follows (Run_InitGame, or the frame's end).
  if (firstRoom) {
    PerformAllInFull(kEventOther, kOtherGameStart);
    Flush();
    RemoveDestroyed(false);
  }
  if (!revisited) RunRoomCreationCode(running);
  PerformAllInFull(kEventOther, kOtherRoomStart);
  Flush();
  RemoveDestroyed(false);
}

bool Run_Start() {
  if (!g_GameRunning) {
    g_GameRunning = true;
    GC_SetGameRunning(true);
    Run_InitGame();
  }
  if (g_GameRunning && Run_Room == nullptr) {
    // The first room could not be entered ("Unexisting room number"): the game did not start.
    g_GameRunning = false;
    GC_SetGameRunning(false);
    return false;
  }
  Run_ResetFrameTiming();
  OutputConsole->Output("**********************************.\n");
  OutputConsole->Output("Entering main loop.\n");
  OutputConsole->Output("**********************************.\n");
  return g_GameRunning;
}

void Run_InitGame() {
  Object_BuildEventLists();
  OutputConsole->Output("Done ObjectLists\n");
  if (g_running.size() < size_t(Room_GetCount())) g_running.resize(size_t(Room_GetCount()), nullptr);
  if (!g_carried.empty()) {
    OutputConsole->Output("Doing Persistent Instances\n");
    FreeCarried();
    OutputConsole->Output("Done Persistent Instances\n");
  }
  g_carriedLayers.clear();
  if (g_RoomChange == kRoomChangeEnd || g_RoomChange == kRoomChangeStop) {
    DebugConsole->Output("Game ended before loading first room\n");
    g_GameRunning = false;
    GC_SetGameRunning(false);
    return;
  }
  if (g_RoomChange < 0) g_RoomChange = Room_First();
  OutputConsole->Output("About to startroom\n");
  Run_StartRoom(g_RoomChange, true);
  if (g_RoomChange >= 0) SwitchRoom(g_RoomChange);
}

void Run_EndGame() {
  try {
    Run_EndRoom(true);
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
  Run_FreeRunningRooms();
  CollisionTree_Reset();
  GR_Text_ResetState();
  GC_Collect(4);
}

void Run_FreeRunningRooms() {
  for (size_t k = 0; k < g_running.size(); ++k) {
    CRoom* room = g_running[k];
    g_running[k] = nullptr;
    if (room == Run_Room) {
      Run_Room = nullptr;
      Run_RoomIndex = -1;
    }
    delete room;
  }
  g_running.clear();
  FreeCarried();
}

void Game_Prepare() {
  // Second-generation games pace by the game pacer; until the header's game speed is read it runs
  // at the default speed. (Score, lives and the cursor belong to the global variables.)
  if (GameData_Header().secondGeneration && !(g_GamePacer.fps > 0.0)) FramePacer::SetFPS(&g_GamePacer, kDefaultGameSpeed);
  if (GameData_Header().secondGeneration) Draw_ResetColour();
  g_RoomChange = kRoomChangeNone;
}

void Game_ResetState() {
  g_GameRunning = false;
  GC_SetGameRunning(false);
  Run_Room = nullptr;
  Run_RoomIndex = -1;
}

// ---- saved games ----

namespace {

void PutInt(IBuffer* b, int32_t v) { b->WriteNumber(eBuffer_S32, v); }

}  // namespace

bool Run_SerialiseRooms(IBuffer* b) {
  // Checked before anything is written: one room that cannot be saved fails the whole save.
  for (CRoom* room : g_running)
    if (room != nullptr && (room->m_physics || room->m_pPhysicsWorld != nullptr)) {
      Code_ReportError("ERROR: game_save unavailable for rooms using physics");
      return false;
    }
  PutInt(b, int32_t(g_running.size()));
  PutInt(b, g_RoomMaxId);
  PutInt(b, g_RoomMaxTileId);
  for (CRoom* room : g_running) {
    PutInt(b, room != nullptr ? 1 : 0);
    if (room != nullptr && !room->Serialise(b)) return false;
  }
  return true;
}

bool Run_CheckSavedRooms(IBuffer* b, int32_t current) {
  const int32_t count = b->ReadInt32Value();
  b->ReadInt32Value();
  b->ReadInt32Value();
  // Every slot needs at least its presence word.
  if (count < 0 || int64_t(count) * 4 > int64_t(b->m_UsedSize) - b->m_Position) return false;
  for (int32_t k = 0; k < count; ++k) {
    if (b->m_UsedSize - b->m_Position < 4) return false;
    const bool present = b->ReadInt32Value() != 0;
    if (k == current && !present) return false;  // the saved current room must come back
    if (present && !CRoom::CheckSaved(b)) return false;
  }
  if (current >= count) return false;
  return b->m_Position <= b->m_UsedSize;
}

bool Run_DeserialiseRooms(IBuffer* b, int32_t current) {
  // The whole game is replaced: the running rooms and their instances go first, so that no id of
  // the old game is still in the id map when the saved instances are registered.
  Run_FreeRunningRooms();
  const int32_t count = b->ReadInt32Value();
  Room_SetInstanceIdCounter(b->ReadInt32Value());
  Room_SetTileIdCounter(b->ReadInt32Value());
  if (count < 0 || int64_t(count) * 4 > int64_t(b->m_UsedSize) - b->m_Position) return false;
  g_running.assign(size_t(count), nullptr);
  bool ok = true;
  for (int32_t k = 0; k < count && ok; ++k) {
    if (b->ReadInt32Value() == 0) continue;
    g_running[size_t(k)] = new CRoom();
    ok = g_running[size_t(k)]->Deserialise(b, k == current);
  }
  Run_RoomIndex = RunningSlot(current) != nullptr ? current : -1;
  Run_Room = RunningSlot(Run_RoomIndex);
  g_ErrorContext.room = Run_RoomIndex;
  return ok;
}

// ---- room-change commands ----

void Command_RoomGoto(int32_t index) {
  if (g_RoomChange == kRoomChangeStop || g_RoomChange == kRoomChangeEnd) {
    DebugConsole->Output("Unable to change room when exiting the game\n");
    return;
  }
  g_RunnerGlobals.transitionKind = 0;
  g_RoomChange = index;
  if (!Room_Exists(index)) {
    Code_ReportError("Unexisting room number: %d", index);
    g_RoomChange = kRoomChangeStop;
  }
}

void Command_RoomGotoNext() {
  if (Run_RoomIndex != Room_Last()) {
    Command_RoomGoto(Room_Next(Run_RoomIndex));
    return;
  }
  Code_ReportError("Moving to next room after the last room.");
  g_RoomChange = kRoomChangeStop;
}

void Command_RoomGotoPrevious() {
  if (Run_RoomIndex != Room_First()) {
    Command_RoomGoto(Room_Previous(Run_RoomIndex));
    return;
  }
  Code_ReportError("Moving to previous room before the first room.");
  g_RoomChange = kRoomChangeStop;
}

void Command_GameRestart() {
  g_RoomChange = kRoomChangeRestart;
  if (g_DebugOutputNeighbours.debuggerRecordsEvents()) g_DebugOutputNeighbours.addDebuggerEvent(2, "Game restarted");
}
