// Room_Run_Standin: the stand-in of the rooms module for the frame loop: the least of the game
// and room framing so that the runner starts, runs frames over the current room's instances and
// ends. The rooms module replaces this file (and deletes it) when it lands.
#include "app/Room_Run.h"

#include "app/Run_Main.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"

namespace {
constexpr int32_t kRoomChangeGameEnd = -100;
constexpr int32_t kRoomChangeStop = -400;
constexpr int32_t kStandinSpeed = 60;
}  // namespace

bool Run_HandleRoomChange() {
  const int32_t change = g_RoomChange;
  if (change == kRoomChangeNone) return false;
  g_RoomChange = kRoomChangeNone;
  if (change == kRoomChangeGameEnd || change == kRoomChangeStop) {
    Run_EndGame();
    return true;
  }
  // No rooms to go to, restart or load yet: the game goes on in the room it has.
  return false;
}

void SwitchRoom(int32_t) {}
void Run_EndRoom(bool) {}
void Run_StartRoom(int32_t, bool) {}

bool Run_Start() {
  Run_InitGame();
  Run_ResetFrameTiming();
  g_GameRunning = true;
  return true;
}

// The per-event object lists are built once the objects are prepared.
void Run_InitGame() { Object_BuildEventLists(); }

void Run_EndGame() { g_GameRunning = false; }

// In second-generation mode the game pacer paces the frames: without a game speed read from the
// game data the stand-in runs the game at 60 frames per second.
void Game_Prepare() {
  if (GameData_Header().word11 >= 2 && !(g_GamePacer.fps > 0.0)) FramePacer::SetFPS(&g_GamePacer, kStandinSpeed);
}
void Game_ResetState() {}

bool Room_CurrentSpeed(int32_t* speed) {
  if (g_pCurrentRoomInstances == nullptr) return false;
  *speed = kStandinSpeed;
  return true;
}

bool Room_HasPhysicsWorld() { return false; }

void Room_ApplyActivation() {
  RoomInstances* room = g_pCurrentRoomInstances;
  if (room == nullptr) return;
  // Moves each listed instance to the list its deactivated flag asks for (append keeps order).
  for (int32_t k = 0; k < g_ActivationChangeList.count; ++k) {
    auto* instance = static_cast<CInstance*>(g_ActivationChangeList.items[k]);
    const bool wantDeactivated = (instance->m_Instflags & kInstDeactivated) != 0;
    const bool inDeactivated = (instance->m_Instflags & kInstInDeactivatedList) != 0;
    if (wantDeactivated == inDeactivated) continue;
    CInstance** first = inDeactivated ? &room->deactivatedFirst : &room->activeFirst;
    CInstance** last = inDeactivated ? &room->deactivatedLast : &room->activeLast;
    int32_t* count = inDeactivated ? &room->deactivatedCount : &room->activeCount;
    if (instance->m_pPrevRoom != nullptr) instance->m_pPrevRoom->m_pNextRoom = instance->m_pNextRoom;
    else *first = instance->m_pNextRoom;
    if (instance->m_pNextRoom != nullptr) instance->m_pNextRoom->m_pPrevRoom = instance->m_pPrevRoom;
    else *last = instance->m_pPrevRoom;
    --*count;
    CInstance** toFirst = wantDeactivated ? &room->deactivatedFirst : &room->activeFirst;
    CInstance** toLast = wantDeactivated ? &room->deactivatedLast : &room->activeLast;
    instance->m_pPrevRoom = *toLast;
    instance->m_pNextRoom = nullptr;
    if (*toLast != nullptr) (*toLast)->m_pNextRoom = instance;
    else *toFirst = instance;
    *toLast = instance;
    ++*(wantDeactivated ? &room->deactivatedCount : &room->activeCount);
    if (wantDeactivated) instance->m_Instflags |= kInstInDeactivatedList;
    else instance->m_Instflags &= ~kInstInDeactivatedList;
  }
}

// Destroyed instances stay in the lists until the rooms module removes them; the passes skip them.
void Room_RemoveDestroyedInstances() {}
void Room_ScrollBackgrounds() {}
