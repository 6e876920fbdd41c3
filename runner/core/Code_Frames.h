// Code_Frames: the runner's record of running script code: the stack-trace frames that
// error call stacks are built from, the current self and the current builtin.
//
// Every compiled function pushes one StackTraceFrame on entry and pops it on every exit,
// normal or by exception, so g_pStackTraceHead always names the innermost running frame.
#pragma once
#include <cstdint>

class TdObjectBase;
class CInstance;
struct RValue;

struct StackTraceFrame {
  StackTraceFrame* next;  // the caller's frame
  const char* name;       // compiled function name (qvl_Script_..., qvl_Object_..., qvl_GlobalScript_...)
  int32_t line;           // current source line; a negative line is printed without a number
};

// Innermost running frame, null when no script code runs. Main thread only.
extern StackTraceFrame* g_pStackTraceHead;

inline void StackTrace_Push(StackTraceFrame* frame, const char* name, int32_t line) {
  frame->next = g_pStackTraceHead;
  frame->name = name;
  frame->line = line;
  g_pStackTraceHead = frame;
}
// The last argument a compiled function read past the count it was called with (it reads as
// undefined): an error about an undefined value raised while that frame runs names it. The note
// goes with its frame.
struct MissingArgumentNote {
  const StackTraceFrame* frame;  // null: none
  int32_t highest;               // the highest argument read that was not given, counted from 0
  int32_t given;                 // the arguments the call passed
};
extern MissingArgumentNote g_MissingArgument;
// Notes argument `index` of the innermost frame as not given.
void Code_NoteMissingArgument(int32_t index, int32_t given);

inline void StackTrace_Pop(StackTraceFrame* frame) {
  g_pStackTraceHead = frame->next;
  if (__builtin_expect(g_MissingArgument.frame == frame, 0)) g_MissingArgument.frame = nullptr;
}

// The object (instance or struct) whose code runs.
extern TdObjectBase* g_pCurrentSelf;
inline void Code_SaveCurrentSelf(TdObjectBase** slot) { *slot = g_pCurrentSelf; }
inline void Code_RestoreCurrentSelf(TdObjectBase* const* slot) { g_pCurrentSelf = *slot; }

// A builtin routine: (result, self, other, argument count, arguments).
using BuiltinRoutine = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// One record of the builtin-function table.
struct BuiltinFunction {
  const char* name;
  BuiltinRoutine routine;
  int32_t argumentCount;  // -1: any
  // A builtin of a fixed count of numbers may also have a number entry, a NumberRoutine of
  // numberCount doubles (-1 and null: none). Compiled scripts passing that many numbers call it in
  // place of the routine; the routine reads its arguments and calls the same entry. The entry reads
  // no argument array, so it runs without being made the current builtin.
  int32_t numberCount = -1;
  void (*numberRoutine)() = nullptr;
};
// A number entry: (result, self, other, the arguments as doubles).
template <class... Numbers>
using NumberRoutine = void (*)(RValue* result, CInstance* self, CInstance* other, Numbers... numbers);

// The argument array and count of the script call being run (argument, argument0..15,
// argument_count read them); script calls and the interpreter save, set and restore them.
extern RValue* g_pCurrentArgs;
extern int32_t g_CurrentArgCount;

// The record whose routine runs (set around each builtin call); argument readers name it.
extern const BuiltinFunction* g_pCurrentBuiltin;
