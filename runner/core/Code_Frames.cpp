// Code_Frames: the globals naming the running script frame, self and builtin.
#include "core/Code_Frames.h"

StackTraceFrame* g_pStackTraceHead = nullptr;
TdObjectBase* g_pCurrentSelf = nullptr;
const BuiltinFunction* g_pCurrentBuiltin = nullptr;
RValue* g_pCurrentArgs = nullptr;
int32_t g_CurrentArgCount = 0;
