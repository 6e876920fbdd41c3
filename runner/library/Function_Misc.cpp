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
#include "objects/Function_Event.h"

void InitMiscFunctions() { InitMiscFunctionsFor(GameData_Header().secondGeneration); }

// The parts in their fixed order. event_perform_async joins the event builtins when the
// asynchronous event list lands; the GIF builtins, then window_handle, window_device,
// the clipboard builtins follow the extension builtins (then the interpreter's
// debug_get_callstack), each group's own registrar.
void InitMiscFunctionsFor(bool secondGeneration) {
  InitDebugOutputFunctions();
  InitVariableFunctions();
  InitCloneFunctions();
  InitDateFunctions();
  InitAlarmFunctions();
  InitEventFunctions();
  InitGameSpeedFunctions();
  InitCollectorFunctions(secondGeneration);
  InitExtensionFunctions();
}
