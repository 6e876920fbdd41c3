// Run_Room: the game and its rooms after loading: game start and end, room start and end with the
// persistent instances carried between rooms (the running-room table of room/Room_Run.h), and the
// room-change word acted on after a frame.
#include "app/Run_Room.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "anim/Particle_Effects.h"
#include "anim/Particle_Main.h"
#include "audio/Audio_Main.h"
#include "app/CommandLine.h"
#include "app/Game_Save.h"
#include "app/Run_Main.h"
#include "app/Window_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "draw/Draw_Primitives.h"
#include "input/Gamepad_Class.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_RenderState.h"
#include "input/IO_Main.h"
#include "input/IO_VirtualKeys.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room/Camera_Class.h"
#include "room/Effect_Manager.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_LayersRoom.h"
#include "room/Room_Main.h"
#include "room/View_Port.h"
#include "vm/Debug_Link.h"
#include "vm/Extension_Package.h"
#include "vm/Profiler.h"

namespace {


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
      Game_ResetStartState();
      // A restart the debugger asked for kept the code free of break words until now.
      Debug_ResumeBreakpoints();
      // The restarted game learns of the pads again.
      Gamepad_PostDiscoveredForAll();
      Run_InitGame();
      return false;
    default:
      if (g_RoomChange >= 0) SwitchRoom(g_RoomChange);
      else g_RoomChange = kRoomChangeNone;
      return false;
  }
}

void SwitchRoom(int32_t index) {
  if (Debug_RecordsEvents())
    Debug_AddEvent(Debug_Event_Game, "Room switch from %s to %s", Room_GetName(Run_RoomIndex), Room_GetName(index));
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
  {
    // The word reads -1 so that the end events run in full; while a game ends, a room change they
    // ask for would stop the Game End pass (and the saves games make there), so it is refused.
    struct ExitingScope {
      explicit ExitingScope(bool on) : on(on) { if (on) Room_SetExiting(true); }
      ~ExitingScope() { if (on) Room_SetExiting(false); }
      bool on;
    } exiting(gameEnding);
    if (GameData_Header().secondGeneration) EffectsManager::CallLayerMethods("room_end", room, false);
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
  }
  g_RoomChange = saved;
  for (const CView& view : room->m_views)
    if (view.cameraId != -1)
      if (CCamera* camera = g_CM.GetCamera(view.cameraId)) camera->m_keptWithRoom = room->m_persistent;
  if (GameData_Header().secondGeneration) g_CM.RoomEnd();
  room->ApplyActivation();
  IO_ResetVirtualKeys();  // virtual keys live for one room

  Run_BeginCarrying();
  constexpr uint32_t kCarryMask = kInstRemoved | kInstDeactivated | kInstPersistent | kInstMarkedForDestroy;
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    if ((i->m_Instflags & kCarryMask) != kInstPersistent) continue;
    // The next room puts it on its layer of the same name; a managed layer gives no name.
    const CLayer* layer = (i->m_Instflags & kInstOnLayer) ? Layer_Find(room, i->m_layerId) : nullptr;
    Run_CarryInstance(i, layer != nullptr && !layer->dynamic ? layer->name : nullptr);
  }
  ParticleSystem_RoomEnd();  // while the elements are on their layers
  if (room->m_persistent) {
    for (CInstance* i : Run_CarriedInstances()) room->DetachInstance(i);
    Flush();
    RemoveDestroyed(true);
  }
  g_InstanceListsChangedActive = true;
  g_InstanceListsChangedDeactivated = true;

  // The tree lives until the room ends, kept or not: nothing of this visit meets the next room's
  // instances, and the instances a room that is not kept releases (to the collector, which may keep
  // them a while) leave it first.
  CollisionTree_Reset();
  if (room->m_persistent) {
    constexpr uint32_t kAwayMask = kCarryMask;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      if (i->m_Instflags & kAwayMask) continue;
      if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
      Instance_RemoveFromIdMap(i);
    }
    Layer_RoomEnd(room);
  } else {
    Layer_RoomEnd(room);
    if (Run_GetRunningRoom(Run_RoomIndex) == room) {
      Run_SetRunningRoom(Run_RoomIndex, nullptr);
      delete room;  // carried instances leave it unfreed
    }
  }
  Run_Room = nullptr;
  Run_RoomIndex = -1;
  g_ActivationChangeList.count = 0;
}

void Run_StartRoom(int32_t index, bool firstRoom) {
  g_RoomChange = kRoomChangeNone;
  IO_Clear();
  const CRoom* asset = Room_Get(index);
  CRoom* running = Run_GetRunningRoom(index);
  if (asset == nullptr && running == nullptr) {
    // Nothing to enter (an empty room order, or an index that names no room): the game stops
    // after this frame instead of running without a room.
    char message[64];
    std::snprintf(message, sizeof message, "Unexisting room number: %d", index);
    Code_RaiseError(message, false, true);  // outside any script: shown, never thrown
    g_RoomChange = kRoomChangeStop;
    Run_FreeCarried();
    return;
  }
  Run_ReserveRunningRooms(index + 1);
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
    Run_SetRunningRoom(index, running);
    Run_Room = running;
    CRoom::CopyFrom(running, asset, false, true);
  }
  if (CollisionTree_Get() == nullptr) CollisionTree_Rebuild(false);
  if (GameData_Header().secondGeneration) g_CM.RoomStart();

  Run_InsertCarried(running);
  Layer_RoomStart(running);  // every instance on a layer before the Create events
  ParticleSystem_RoomStart();
  Effect_Clear();
  Room_SetScreenSize();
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
  if (GameData_Header().secondGeneration) EffectsManager::CallLayerMethods("room_start", running, false);
  Flush();
  RemoveDestroyed(false);
}

bool Run_Start() {
  // Header byte 0 set: the game runs without the debugger's services, the profiler among them.
  if (GameData_Header().quiet == 0) {
    const CommandLineSettings& options = CommandLine_Settings();
    Profiler_Init(options.profileFile.empty() ? nullptr : options.profileFile.c_str(),
                  int32_t(std::clamp<long>(options.profileInterval, INT32_MIN, INT32_MAX)));
  }
  // The debugger's pause starts clear; a debugger still awaited holds the game paused.
  g_DebugLink.paused = false;
  if (!g_GameRunning) {
    g_GameRunning = true;
    GC_SetGameRunning(true);
    Run_InitGame();
  }
  if (Debug_WaitRequested()) {
    g_DebugLink.paused = true;
    OutputConsole->Output("...Waiting for debugger to connect...\n");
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
  // The extensions' initialise functions run once, before the first room; a missing one ends the
  // start-up.
  if (!Extension_Initialize()) {
    g_GameRunning = false;
    GC_SetGameRunning(false);
    return;
  }
  Run_ReserveRunningRooms(Room_GetCount());
  if (!Run_CarriedInstances().empty()) {
    OutputConsole->Output("Doing Persistent Instances\n");
    Run_FreeCarried();
    OutputConsole->Output("Done Persistent Instances\n");
  }
  if (g_RoomChange == kRoomChangeEnd || g_RoomChange == kRoomChangeStop) {
    DebugConsole->Output("Game ended before loading first room\n");
    g_GameRunning = false;
    GC_SetGameRunning(false);
    return;
  }
  if (g_RoomChange < 0) g_RoomChange = Room_First();
  // Every room's layer effects exist before the first room starts.
  if (GameData_Header().secondGeneration) EffectsManager::Init();
  OutputConsole->Output("About to startroom\n");
  Run_StartRoom(g_RoomChange, true);
  if (g_RoomChange >= 0) SwitchRoom(g_RoomChange);
}

void Run_EndGame() {
  // The sounds play on through Room End and Game End: those events may ask about them.
  try {
    Run_EndRoom(true);
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
  // A restart is no game end; a finalise function that cannot be found skips the clean-up.
  if (g_RoomChange != kRoomChangeRestart && !Extension_CallFinal()) return;
  Audio_StopAll(true);  // every voice stops at once, before the rooms are freed
  AppSurface_Free();  // made again by the next frame of a restarted game
  Run_FreeRunningRooms();
  EffectsManager::Clear();
  CollisionTree_Reset();
  GR_Text_ResetState();
  GC_Collect(4);
}

void Game_Prepare() {
  // Second-generation games pace by the game pacer, from the header's game speed unless a script
  // set one already. (Score, lives and the cursor sprite belong to the global variables.)
  if (GameData_Header().secondGeneration && !(g_GamePacer.fps > 0.0)) FramePacer::SetFPS(&g_GamePacer, kGameDataGameSpeed);
  if (GameData_Header().secondGeneration) Draw_ResetColour();
  Game_ResetStartState();
  g_RoomChange = kRoomChangeNone;
}

void Game_ResetStartState() {
  Window_ResetCursor();
  // The render state's defaults, with the texture filter the display set-up was given.
  g_RenderStateManager.SetDefaults();
  GR_ResetState();
}

void Game_ResetState() {
  // Score, lives, health and their show switches and captions, cursor_sprite, transition_kind.
  Runner_InitGlobals();
  g_ViewCurrent = 0;
  Run_SetDrawnFrames(0);
  // A game that turned its Draw events off leaves them off for nobody: the next game draws.
  g_DrawEnabled = true;
  AppSurface_Reset(-1, -1);
  g_GameRunning = false;
  GC_SetGameRunning(false);
  g_DebugLink.paused = false;
  g_QuitRequested = false;
  Run_Room = nullptr;
  Run_RoomIndex = -1;
}
