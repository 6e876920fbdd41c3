// Code_Frames: the globals naming the running script frame, self and builtin.
#include "core/Code_Frames.h"

// Holds the record of the running script code as plain globals and notes, for the innermost frame,
// the highest argument read past the passed count, so a lower index read later is ignored.
StackTraceFrame* g_pStackTraceHead = nullptr;
TdObjectBase* g_pCurrentSelf = nullptr;
const BuiltinFunction* g_pCurrentBuiltin = nullptr;
RValue* g_pCurrentArgs = nullptr;
int32_t g_CurrentArgCount = 0;
MissingArgumentNote g_MissingArgument = {nullptr, 0, 0};

void Code_NoteMissingArgument(int32_t index, int32_t given) {
  if (g_pStackTraceHead == nullptr) return;
  if (g_MissingArgument.frame == g_pStackTraceHead && g_MissingArgument.highest > index) return;
  g_MissingArgument = {g_pStackTraceHead, index, given};
}
