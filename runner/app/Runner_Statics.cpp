// Runner_Statics: puts the static tables of the core, data and object modules in their start-up state.
#include "app/Runner_Statics.h"

#include "app/Game_Save.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/File_Slots.h"
#include "data/Highscore.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Lists.h"
#include "objects/TimeSource_Class.h"
#include "objects/Variable_BuiltIn_Global.h"

void Runner_ResetStaticTables() {
  // Runtime core.
  Console_RestoreDefaults();
  g_GamePacer = FramePacer{};
  Random_SetSeed(0);
  // Objects made by an earlier pass that are still registered keep their slots and their member
  // ids: these two tables start over only when nothing refers to them.
  const bool noScriptObjects = GC_LiveCount() == 0 && GC_GetGlobalObject() == nullptr;
  if (noScriptObjects) {
    GC_ResetObjectTable();
    Variable_InitNameTables(0, 0);
  }

  // Game data and files.
  Game_ClearPendingLoad();  // before the buffers: a queued file load deletes its own
  Highscore_Clear();
  Buffer_FreeAll();
  FileSlots_Reset();

  // Objects, instances and events.
  Instance_ClearIdMap();
  Run_ClearPendingLists();
  g_InstanceListsChangedActive = false;
  g_InstanceListsChangedDeactivated = false;
  Object_FreeEventLists();
  TimeSource_FreeAll();
  Runner_InitGlobals();
}
