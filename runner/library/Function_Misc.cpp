// Function_Misc: the misc group's registrar.
#include "library/Function_Misc.h"

#include "data/GameData_Header.h"
#include "library/Function_AlarmSpeed.h"
#include "library/Function_Clone.h"
#include "library/Function_Collector.h"
#include "library/Function_Date.h"
#include "library/Function_Debug.h"
#include "library/Function_Extension.h"
#include "library/Function_Variable.h"

void InitMiscFunctions() { InitMiscFunctionsFor(GameData_Header().secondGeneration); }

// The parts in their fixed order. The event builtins join between the alarm and game-speed
// builtins when the event dispatcher lands; the GIF builtins, then window_handle, window_device,
// the clipboard builtins and debug_get_callstack follow the extension builtins when their
// subsystems land.
void InitMiscFunctionsFor(bool secondGeneration) {
  InitDebugOutputFunctions();
  InitVariableFunctions();
  InitCloneFunctions();
  InitDateFunctions();
  InitAlarmFunctions();
  InitGameSpeedFunctions();
  InitCollectorFunctions(secondGeneration);
  InitExtensionFunctions();
}
