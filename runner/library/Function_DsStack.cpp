// Function_DsStack: the ds_stack and ds_queue builtins over CDS_Stack, CDS_Queue and their
// handle tables.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"
#include "library/Function_Data_Structures.h"

namespace {

using builtins::SetReal;

// Turns argument i into a stack and reports a handle that finds none. A null return therefore
// means the report has been made, and the caller just stops.
CDS_Stack* StackArg(const RValue* args, int32_t i) {
  CDS_Stack* s = DsStack_Find(Code_GetArgInt32(args, i));
  if (s == nullptr) DS_ReportBadHandle();
  return s;
}

// Works as StackArg does, but looks among the queues: handles are plain integers, so it is the
// builtin called, not the number, that decides which kind is meant.
CDS_Queue* QueueArg(const RValue* args, int32_t i) {
  CDS_Queue* q = DsQueue_Find(Code_GetArgInt32(args, i));
  if (q == nullptr) DS_ReportBadHandle();
  return q;
}

// The text form as the string result.
template <class T>
void WriteText(RValue* result, const T* container) {
  // The write builtins look the handle up while forming this call's argument, so a null has
  // already been reported and result is simply left alone.
  if (container == nullptr) return;
  char* text = container->WriteToString();
  Code_SetString(result, text);
  // Released only after Code_SetString has read it; the buffer came from WriteToString and has no
  // other owner here.
  MemoryManager::Free(text);
}

}  // namespace

// ---- stacks ----

void F_DsStackCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, DsStack_Create()); }

void F_DsStackDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // No StackArg here, so a bad handle draws no report from this function; it is left to the
  // destroy call.
  DsStack_DestroyHandle(Code_GetArgInt32(args, 0));
}

void F_DsStackClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Stack* s = StackArg(args, 0)) s->Clear();
}

void F_DsStackCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Stack* destination = StackArg(args, 0);
  // Leaving here keeps a call with two bad handles to a single report.
  if (destination == nullptr) return;
  if (CDS_Stack* source = StackArg(args, 1)) destination->Assign(source);
}

void F_DsStackSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Gives a bad handle the answer 0, because the line below writes only when the stack is found.
  SetReal(result, 0.0);
  if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->Size());
}

void F_DsStackEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->Empty() ? 1.0 : 0.0);
}

void F_DsStackPush(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Looked up without StackArg so that a bad handle and a missing value share the one report
  // below. The count is tested first because args[0] exists only when argc is at least 1.
  CDS_Stack* s = argc >= 1 ? DsStack_Find(Code_GetArgInt32(args, 0)) : nullptr;
  // A call with the stack alone pushes nothing and is reported like a bad handle.
  if (s == nullptr || argc < 2) {
    DS_ReportBadHandle();
    return;
  }
  // Values go on in argument order: after the handle, 1, 2, 3 are pushed as 1, then 2, then 3.
  for (int32_t i = 1; i < argc; ++i) s->Push(&args[i]);
}

void F_DsStackPop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (s == nullptr) return;
  RValue popped;
  // Popping into a local first means that an empty stack leaves result untouched.
  if (!s->Pop(&popped)) return;
  // The old value of result must be released before it is overwritten. The popped value is not
  // freed afterwards, since its ownership passes to result with the assignment.
  RValue_FreeIfManaged(result);
  *result = popped;
}

void F_DsStackTop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (s == nullptr) return;
  // The element stays in the stack, so it is copied out rather than moved as in the pop above; an
  // empty stack leaves result alone.
  if (const RValue* top = s->Top()) DS_CopyOut(result, top);
}

void F_DsStackWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  WriteText(result, StackArg(args, 0));
}

void F_DsStackRead(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  CDS_Stack* s = StackArg(args, 0);
  if (s == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  // Needs a third argument whose integer reading is above zero: 1 turns it on, while 0, -1 or no
  // argument leaves it off.
  const bool legacy = argc > 2 && Code_GetArgInt32(args, 2) > 0;
  if (text != nullptr) s->ReadFromString(text, legacy);
}

// ---- queues ----

void F_DsQueueCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, DsQueue_Create()); }

void F_DsQueueDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsQueue_DestroyHandle(Code_GetArgInt32(args, 0));
}

void F_DsQueueClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Queue* q = QueueArg(args, 0)) q->Clear();
}

void F_DsQueueCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Queue* destination = QueueArg(args, 0);
  if (destination == nullptr) return;
  // The source is reported separately if bad, and the destination then keeps its contents.
  if (CDS_Queue* source = QueueArg(args, 1)) destination->Assign(source);
}

void F_DsQueueSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Size());
}

void F_DsQueueEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Empty() ? 1.0 : 0.0);
}

void F_DsQueueEnqueue(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Unlike the push builtin, a call with the queue alone passes without a report: the loop below
  // starts at 1 and runs zero times.
  CDS_Queue* q = QueueArg(args, 0);
  if (q == nullptr) return;
  for (int32_t i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}

void F_DsQueueDequeue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q == nullptr) return;
  // The dequeued slot keeps its own reference until it is overwritten or cleared: the
  // text form writes those slots, so they must stay valid values.
  if (const RValue* slot = q->Dequeue()) DS_CopyOut(result, slot);
}

void F_DsQueueHead(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q == nullptr) return;
  // Null means there is no element to give, and result then keeps what it held.
  if (const RValue* slot = q->Head()) DS_CopyOut(result, slot);
}

void F_DsQueueTail(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q == nullptr) return;
  if (const RValue* slot = q->Tail()) DS_CopyOut(result, slot);
}

void F_DsQueueWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  WriteText(result, QueueArg(args, 0));
}

void F_DsQueueRead(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  CDS_Queue* q = QueueArg(args, 0);
  if (q == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  const bool legacy = argc > 2 && Code_GetArgInt32(args, 2) > 0;
  // A null text leaves the queue as it is, because the reader is not entered.
  if (text != nullptr) q->ReadFromString(text, legacy);
}
