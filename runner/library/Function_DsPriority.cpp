// Function_DsPriority: the ds_priority builtins over CDS_Priority and its handle table.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_Priority.h"
#include "library/Function_Data_Structures.h"

namespace {

using builtins::SetReal;

// Turns argument i into a container and reports a bad handle here, so the builtins below only test
// for null and return. Whatever they put in result before the lookup is then the answer for a bad
// handle.
CDS_Priority* PriorityArg(const RValue* args, int32_t i) {
  CDS_Priority* p = DsPriority_Find(Code_GetArgInt32(args, i));
  if (p == nullptr) DS_ReportBadHandle();
  return p;
}

// A null slot leaves result exactly as it was on entry, so a find that yields nothing writes
// nothing.
void CopyOutIf(RValue* result, const RValue* slot) {
  if (slot != nullptr) DS_CopyOut(result, slot);
}

}  // namespace

void F_DsPriorityCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, DsPriority_Create());
}

void F_DsPriorityDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The handle skips PriorityArg and goes straight to the destroy call, so this function itself
  // reports nothing about a bad one.
  DsPriority_DestroyHandle(Code_GetArgInt32(args, 0));
}

void F_DsPriorityClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->Clear();
}

void F_DsPriorityCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Priority* destination = PriorityArg(args, 0);
  // Stops before the source is looked up, so two bad handles in one call give one report, not two.
  if (destination == nullptr) return;
  if (CDS_Priority* source = PriorityArg(args, 1)) destination->Assign(source);
}

void F_DsPrioritySize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Written before the lookup so that a bad handle still answers 0; the emptiness test below has
  // no such default and leaves result alone.
  SetReal(result, 0.0);
  if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->Size());
}

void F_DsPriorityEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->Empty() ? 1.0 : 0.0);
}

void F_DsPriorityAdd(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Both values are passed by address without a look at the argument count, so the caller must
  // have supplied three arguments.
  if (CDS_Priority* p = PriorityArg(args, 0)) p->Add(&args[1], &args[2]);
}

void F_DsPriorityChangePriority(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->ChangePriority(&args[1], &args[2]);
}

void F_DsPriorityFindPriority(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOutIf(result, p->FindPriority(&args[1]));
}

void F_DsPriorityDeleteValue(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteValue(&args[1]);
}

void F_DsPriorityFindMin(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOutIf(result, p->FindMin());
}

void F_DsPriorityFindMax(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) CopyOutIf(result, p->FindMax());
}

void F_DsPriorityDeleteMin(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The container receives result itself instead of giving back a slot for CopyOutIf, so what
  // result holds after an empty container is decided there.
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteMin(result);
}

void F_DsPriorityDeleteMax(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteMax(result);
}

void F_DsPriorityWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Priority* p = PriorityArg(args, 0);
  if (p == nullptr) return;
  char* text = p->WriteToString();
  Code_SetString(result, text);
  // The buffer belongs to this function once WriteToString returns it. It is freed after
  // Code_SetString, which still has to read it.
  MemoryManager::Free(text);
}

void F_DsPriorityRead(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  CDS_Priority* p = PriorityArg(args, 0);
  if (p == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  // Unlike the stack and queue readers, the flag is read as a bool (0.7 counts).
  const bool legacy = argc > 2 && Code_GetArgBool(args, 2);
  // With a null text the reader is not called, and the container keeps its present contents.
  if (text != nullptr) p->ReadFromString(text, legacy);
}
