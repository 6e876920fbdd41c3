// Room_Run: the running rooms: one running copy per room index, the persistent instances carried
// between a room's end and the next start, what the frame loop reads of the current room, the
// running rooms of a saved game, and the room-change commands.
//
// Invariant between frames: Run_Room is the running copy in slot Run_RoomIndex of the running-room
// table (or null with index -1); the carried arrays are empty except between a room's end and the
// next room's start (and after a game's end until the next game starts or the runner stops).
#include "room/Room_Run.h"

#include <optional>
#include <string>
#include <vector>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "data/IBuffer.h"
#include "library/Function_Debug.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Object_Main.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"

namespace {

constexpr size_t kCarriedCapacity = 10;  // the carried arrays start at this capacity at every room end

std::vector<CRoom*> g_running;           // one slot per room index; owning
std::vector<CInstance*> g_carried;       // persistent instances between a room's end and the next start
std::vector<std::optional<std::string>> g_carriedLayers;  // a copy of each one's layer name, or none

// Rollback sessions: managed instances' destruction waits for the confirmed frame while active.
bool g_rollbackActive = false;
int64_t g_rollbackFrame = -1;
int64_t g_rollbackConfirmedFrame = -1;

// A carried instance dropped without entering a room (a merge into its copy, a restart, the end).
void DropCarried(CInstance* instance) {
  Instance_RemoveFromIdMap(instance);
  CollisionTree_Remove(instance);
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

}  // namespace

CRoom* Run_GetRunningRoom(int32_t index) {
  return index >= 0 && size_t(index) < g_running.size() ? g_running[size_t(index)] : nullptr;
}

void Run_SetRunningRoom(int32_t index, CRoom* room) {
  if (index < 0) return;
  if (size_t(index) >= g_running.size()) g_running.resize(size_t(index) + 1, nullptr);
  g_running[size_t(index)] = room;
}

void Run_ReserveRunningRooms(int32_t count) {
  if (count > 0 && g_running.size() < size_t(count)) g_running.resize(size_t(count), nullptr);
}

const std::vector<CInstance*>& Run_CarriedInstances() { return g_carried; }

void Run_BeginCarrying() {
  g_carried.clear();
  g_carriedLayers.clear();
  g_carried.reserve(kCarriedCapacity);
}

void Run_CarryInstance(CInstance* instance, const char* layerName) {
  g_carried.push_back(instance);
  g_carriedLayers.push_back(layerName != nullptr ? std::optional<std::string>(layerName) : std::nullopt);
}

void Run_FreeCarried() {
  for (CInstance* i : g_carried) DropCarried(i);
  g_carried.clear();
  g_carriedLayers.clear();
}

// Step 4 of room start: every carried instance joins the room, or merges into the instance with its
// id that a returning persistent room still holds.
void Run_InsertCarried(CRoom* room) {
  for (size_t k = 0; k < g_carried.size(); ++k) {
    CInstance* carried = g_carried[k];
    // Its layer here: the one of the carried name, else a new one of that name at its depth; without
    // a name, the layers' placement by depth at room start.
    int32_t layerId = -1;
    if (const std::optional<std::string>& name = g_carriedLayers[k]) {
      CLayer* layer = Layer_FindByName(room, name->c_str());
      if (layer == nullptr) layer = Layer_Create(room, int32_t(carried->i_depth), name->c_str());
      layerId = layer->id;
    }
    CInstance* same = nullptr;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (i->m_id == carried->m_id && i != carried) {
        same = i;
        break;
      }
    if (same != nullptr) {
      Layer_RemoveInstance(room, same);  // placed anew by the room's start
      same->CopyFrom(carried, true);
      same->m_Instflags |= kInstCarriedOver;
      same->m_Instflags &= ~kInstOnLayer;
      same->m_layerId = layerId;
      Instance_RemoveFromIdMap(same);
      DropCarried(carried);
      Instance_AddToIdMap(same);
      continue;
    }
    // An element this room kept for its id goes: the instance is placed by its layer name.
    if (CLayerElement* e = Layer_FindElementOfInstance(room, carried->m_id); e != nullptr && e->layer != nullptr)
      Layer_RemoveElementRecord(room, e->layer, e, false);
    carried->m_Instflags &= ~kInstOnLayer;
    carried->m_layerId = layerId;
    if (carried->m_pObject != nullptr) carried->m_pObject->AddInstance(carried);
    carried->MarkDirty();
    room->AppendInstance(carried);  // container, active list, id map, collision tree
    carried->m_Instflags |= kInstCarriedOver;
  }
  g_carried.clear();
  g_carriedLayers.clear();
}

void Run_SetRollbackActive(bool on) { g_rollbackActive = on; }
bool Run_RollbackActive() { return g_rollbackActive; }
void Run_SetRollbackFrame(int64_t frame) { g_rollbackFrame = frame; }
void Run_SetRollbackConfirmedFrame(int64_t frame) { g_rollbackConfirmedFrame = frame; }
int64_t Run_GetRollbackFrame() { return g_rollbackFrame; }
int64_t Run_GetRollbackConfirmedFrame() { return g_rollbackConfirmedFrame; }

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

void Room_RemoveDestroyedInstances() {
  if (Run_Room != nullptr) Run_Room->RemoveDestroyedInstances(false);
}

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
  Run_FreeCarried();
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
  // the old game is still in the id map when the saved instances are registered. The current room's
  // instances go before the rooms, with no Clean Up event: the saved instances that replace them
  // still name what those events would free (a list made in Create, say).
  if (Run_Room != nullptr) {
    Run_Room->ClearActive();
    Run_Room->ClearDeactivated();
  }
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
  Run_RoomIndex = Run_GetRunningRoom(current) != nullptr ? current : -1;
  Run_Room = Run_GetRunningRoom(Run_RoomIndex);
  g_ErrorContext.room = Run_RoomIndex;
  return ok;
}

// ---- room-change commands ----

namespace {
bool g_exiting = false;  // the end events of an ending or restarting game are running
}  // namespace

void Room_SetExiting(bool exiting) { g_exiting = exiting; }
bool Room_Exiting() { return g_exiting; }

void Command_RoomGoto(int32_t index) {
  if (g_RoomChange == kRoomChangeStop || g_RoomChange == kRoomChangeEnd || g_exiting) {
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
  if (g_exiting) {
    DebugConsole->Output("Unable to change room when exiting the game\n");
    return;
  }
  g_RoomChange = kRoomChangeRestart;
  if (g_DebugOutputNeighbours.debuggerRecordsEvents()) g_DebugOutputNeighbours.addDebuggerEvent(2, "Game restarted");
}
