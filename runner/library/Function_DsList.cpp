// Function_DsList: the ds_list builtins over CDS_List and the list handle table.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/Function_Data_Structures.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;
using builtins::SetBool;

// The list named by argument i, or null after the handle report.
CDS_List* ListArg(const RValue* args, int32_t i) { return DsList_Get(Code_GetArgInt32(args, i)); }

// The nested-structure marks are bits in an item's kind, next to its type, so one bit test answers
// the question. A position with no item gives undefined instead of false; a bad handle leaves the
// result untouched.
void IsMarked(RValue* result, RValue* args, uint32_t mark) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  const RValue* item = list->GetItem(Code_GetArgInt32(args, 1));
  if (item == nullptr)
    SetUndefined(result);
  else
    SetBool(result, (item->kind & mark) != 0);
}

// Marks an item in place so that its number counts as the handle of a nested list or map. No check
// is made here that the number names a live structure.
void MarkAs(RValue* result, RValue* args, uint32_t mark) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  RValue* item = list->GetItem(Code_GetArgInt32(args, 1));
  if (item == nullptr) {
    // The result is -1 when there is no item at that position.
    SetReal(result, -1.0);
    return;
  }
  // Or-ing adds the mark and keeps the type and any mark already there; nothing is cleared.
  item->kind |= mark;
  DS_CopyOut(result, item);
}

}  // namespace

// The handle is returned as a real, which ListArg reads back as an int32 in later calls.
void F_DsListCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, DsList_Create()); }

void F_DsListDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsList_DestroyHandle(Code_GetArgInt32(args, 0));
}

void F_DsListClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Taken before the lookup and held until the function returns, so finding the list and clearing
  // it happen under one lock.
  DsLock lock;
  if (CDS_List* list = ListArg(args, 0)) list->Clear();
}

// Both handles must be live before Assign runs; a bad source leaves the destination unchanged.
void F_DsListCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_List* destination = ListArg(args, 0);
  if (destination == nullptr) return;
  CDS_List* source = ListArg(args, 1);
  if (source == nullptr) return;
  destination->Assign(source);
}

// A bad handle gives size 0, because the default is written before the lookup.
void F_DsListSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  if (CDS_List* list = ListArg(args, 0)) SetReal(result, list->Size());
}

// Answers with the numbers 1 or 0, not a bool. No default is written, so a bad handle leaves the
// result as it was.
void F_DsListEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) SetReal(result, list->Empty() ? 1.0 : 0.0);
}

void F_DsListAdd(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The count is tested before args[0] is read. DsList_Find is used here instead of ListArg so
  // that the test below makes the one report for both kinds of bad call.
  CDS_List* list = argc >= 1 ? DsList_Find(Code_GetArgInt32(args, 0)) : nullptr;
  // A call with the list alone adds nothing and is reported like a bad handle.
  if (list == nullptr || argc < 2) {
    DS_ReportBadHandle();
    return;
  }
  // Values are appended in argument order: a call with a list and 4, 5, 6 has argc 4 and adds
  // three items, 4 first.
  for (int32_t i = 1; i < argc; ++i) list->Add(&args[i]);
}

void F_DsListInsert(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) list->Insert(Code_GetArgInt32(args, 1), &args[2]);
}

void F_DsListReplace(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) list->Replace(Code_GetArgInt32(args, 1), &args[2]);
}

void F_DsListDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) list->Delete(Code_GetArgInt32(args, 1));
}

// The value is passed as an RValue, so items of other types than numbers can be looked for; the
// index found is returned as a real.
void F_DsListFindIndex(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) SetReal(result, list->FindIndex(&args[1]));
}

// A position without an item gives undefined, so a script can't tell it from a stored undefined by
// the result alone.
void F_DsListFindValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  if (const RValue* item = list->GetItem(Code_GetArgInt32(args, 1)))
    DS_CopyOut(result, item);
  else
    SetUndefined(result);
}

void F_DsListIsList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IsMarked(result, args, kDsMarkList);
}
void F_DsListIsMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IsMarked(result, args, kDsMarkMap);
}
void F_DsListMarkAsList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  MarkAs(result, args, kDsMarkList);
}
void F_DsListMarkAsMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  MarkAs(result, args, kDsMarkMap);
}

// The second argument is read as a bool and handed on as the sort direction.
void F_DsListSort(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) list->Sort(Code_GetArgBool(args, 1));
}

void F_DsListShuffle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_List* list = ListArg(args, 0)) list->Shuffle();
}

void F_DsListWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  // The caller owns this text: it is released through MemoryManager once the result has been set
  // from it.
  char* text = list->WriteToString();
  Code_SetString(result, text);
  MemoryManager::Free(text);
}

void F_DsListRead(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  // The legacy flag needs a third argument above 0; argc is tested first so a missing one is not
  // read.
  const bool legacy = argc > 2 && Code_GetArgInt32(args, 2) > 0;
  if (text != nullptr) list->ReadFromString(text, legacy);
}

void F_DsListSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  CDS_List* list = DsList_Get(handle);
  if (list == nullptr) return;
  const int32_t pos = Code_GetArgInt32(args, 1);
  // A negative index is refused here because the message names the handle, which the list itself
  // is not given.
  if (pos < 0) {
    OutputConsole->Output("LIST %d index is negative (%d)\n", handle, pos);
    return;
  }
  list->Set(pos, &args[2], nullptr);
}

void F_DsListSetPre(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  const int32_t pos = Code_GetArgInt32(args, 1);
  // The new value is returned only if Set accepted the position; otherwise the result stays
  // untouched.
  if (list->Set(pos, &args[2], nullptr)) DS_CopyOut(result, &args[2]);
}

void F_DsListSetPost(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_List* list = ListArg(args, 0);
  if (list == nullptr) return;
  const int32_t pos = Code_GetArgInt32(args, 1);
  // Handled before the local below exists, so the path that stores nothing has no old value to
  // copy or free.
  if (pos < 0) {
    list->Set(pos, &args[2], nullptr);  // reports the negative index
    return;
  }
  RValue previous;
  // The old value is used only after Set returns true; on failure it is neither read nor freed.
  if (!list->Set(pos, &args[2], &previous)) return;
  DS_CopyOut(result, &previous);
  // Released only after the copy, since the result is made from it.
  RValue_Free(&previous);
}
