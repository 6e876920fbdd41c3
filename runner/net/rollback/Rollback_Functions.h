// Rollback_Functions: the registrars of the rollback builtins (the "Multiplayer.." group) and of the
// six read-only rollback variables, and what rollback needs of the frame loop above it.
#pragma once
#include <cstdint>

class TdObjectBase;

void Rollback_RegisterFunctions();
void Rollback_RegisterVariables();

// The frame loop's routines that the rollback step, the session set-up and the session listener call.
// The runner's start-up fills every entry (Runner_InstallRollbackNeighbours, app/Runner_Main.cpp);
// until then each behaves as if there were no frame loop: no step is installed, the phases do
// nothing, no room changes and nothing is destroyed.
struct RollbackNeighbours {
  // The phases of the main loop's step, each given the step context (app: Run_StepBegin,
  // Run_StepInput, Run_UpdateThunk, Run_StepDraw, Run_StepCollect).
  void (*stepBegin)(void* context);
  bool (*stepInput)(void* context);
  void (*update)(void* context);
  void (*stepDraw)(void* context);
  void (*stepCollect)(void* context);
  // The context the main loop hands its step routine (app: Run_GetStepContext).
  void* (*stepContext)();
  // Installs the routine that replaces the main loop's step, null for none (app: Run_SetStepCallback).
  void (*setStepCallback)(void (*callback)(void* context));
  // Acts on the room-change word; true when the frame loop must stop (app: Run_HandleRoomChange).
  bool (*handleRoomChange)();
  // Ends the current room and starts the room at `index` (app: SwitchRoom).
  void (*switchRoom)(int32_t index);
  // instance_destroy's command: the instances `target` names, with or without their Destroy event,
  // now or at the frame's removal (app: Command_InstanceDestroy).
  void (*destroyInstances)(TdObjectBase* self, TdObjectBase* other, int32_t target, bool destroyEvent,
                           bool immediate);
};
extern RollbackNeighbours g_RollbackNeighbours;
const RollbackNeighbours& RollbackNeighbours_Defaults();
