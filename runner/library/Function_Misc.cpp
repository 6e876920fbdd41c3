// Function_Misc: the misc group's registrar.
#include "library/Function_Misc.h"

#include "data/GameData_Header.h"
#include "gfx/Function_Gif.h"
#include "library/Function_AlarmSpeed.h"
#include "library/Function_Clone.h"
#include "library/Function_Collector.h"
#include "library/Function_Date.h"
#include "library/Function_Debug.h"
#include "library/Function_Extension.h"
#include "library/Function_Variable.h"
#include "objects/Function_Event.h"

void InitMiscFunctions() { InitMiscFunctionsFor(GameData_Header().secondGeneration); }

// The parts in their fixed order; the misc group goes on with the clipboard's and the
// interpreter's registrars (app/QVL_Functions).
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
  InitGifFunctions(secondGeneration);
}
