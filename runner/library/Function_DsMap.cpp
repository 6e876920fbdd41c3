// Function_DsMap: the ds_map builtins over CDS_Map; each holds "DsMutex" for its whole run,
// since worker threads create maps too.
#include "core/Builtin_Results.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Memory_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/Function_Data_Structures.h"

namespace {

// A bucket array larger than this (16 bytes a bucket) is a script's mistake, not a map:
// bigger counts are cut to it rather than exhausting memory.
constexpr int32_t kMaxMapBuckets = 1 << 24;

using builtins::SetReal;
using builtins::SetUndefined;

// The map named by argument i, or null after the handle report.
CDS_Map* MapArg(const RValue* args, int32_t i) {
  // The report is made here, once, when the lookup gives null; callers only have to return. They
  // take DsLock before calling, so the map is looked up and used under the same lock.
  CDS_Map* map = DsMap_Get(Code_GetArgInt32(args, i));
  if (map == nullptr) DS_ReportBadHandle();
  return map;
}

// Result: a copy of the key slot, or undefined for none.
void KeyResult(RValue* result, const RValue* key) {
  // Serves values as well as keys: the value lookups pass the address of an entry's value, or null
  // when there is no entry.
  if (key != nullptr)
    DS_CopyOut(result, key);
  else
    SetUndefined(result);
}

// Tests a mark bit in the kind of the value stored under a key. A missing key gives undefined,
// which differs from false for a value that has no mark.
void IsMarked(RValue* result, RValue* args, uint32_t mark) {
  DsLock lock;
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  const DsMapEntry* e = map->Find(&args[1]);
  if (e == nullptr) {
    SetUndefined(result);
    return;
  }
  // The old contents of the result are released before the bool is written over them.
  RValue_Free(result);
  RValue_InitBool(result, (e->value.kind & mark) != 0);
}

// ds_map_add_list and ds_map_add_map: the value must be a plain real naming a live structure.
void AddNested(RValue* result, RValue* args, uint32_t mark) {
  DsLock lock;
  // Written first, so each refusal below returns 0 without setting it again.
  SetReal(result, 0.0);
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  const bool isList = mark == kDsMarkList;
  // Compares the whole kind, so a number of another type, or a real that already carries a mark,
  // is turned down even if its handle is live.
  const bool plainReal = args[2].kind == kKindNumber;
  const int32_t handle = Code_GetArgInt32(args, 2);
  const bool exists = isList ? DsList_Find(handle) != nullptr : DsMap_Get(handle) != nullptr;
  if (!plainReal || !exists) {
    Code_ReportError(isList ? "Invalid list index for value" : "Invalid map index for value");
    return;
  }
  // Works on a copy so that the script's own argument does not gain the mark.
  RValue value = args[2];
  value.kind = mark;
  // The result is 1 if the map took the pair and 0 if Add refused it.
  SetReal(result, map->Add(&args[1], &value) ? 1.0 : 0.0);
}

// ds_map_replace_list and ds_map_replace_map: the value keeps its low 28 kind bits.
void ReplaceNested(RValue* result, RValue* args, uint32_t mark) {
  DsLock lock;
  SetReal(result, 0.0);
  // Kept as a number because it is compared with the nested handle below.
  const int32_t self = Code_GetArgInt32(args, 0);
  CDS_Map* map = DsMap_Get(self);
  if (map == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  const bool isList = mark == kDsMarkList;
  const int32_t handle = Code_GetArgInt32(args, 2);
  // A map may not be stored inside itself. The test is skipped for lists, which have a handle
  // table of their own: list 3 and map 3 are different structures.
  if (!isList && handle == self) {
    Code_ReportError("Unable to use same map for replace");
    return;
  }
  const bool exists = isList ? DsList_Find(handle) != nullptr : DsMap_Get(handle) != nullptr;
  if (!exists) {
    Code_ReportError(isList ? "Invalid list index for value" : "Invalid map index for value");
    return;
  }
  RValue value = args[2];
  // The mask clears the top four bits, so a mark held there from earlier use is dropped before the
  // new one is set. A kind of 0x40000001 becomes 1 and then gains the mark.
  value.kind = (value.kind & 0x0FFFFFFFu) | mark;
  SetReal(result, map->Replace(&args[1], &value) ? 1.0 : 0.0);
}

// ds_map_keys_to_array and ds_map_values_to_array.
void ToArray(RValue* result, int32_t argc, RValue* args, bool keys) {
  DsLock lock;
  // Stands as the result if the map handle is bad or the second argument is not an array.
  SetUndefined(result);
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  int32_t index = 0;
  if (argc >= 2) {
    if (RValue_GetKind(&args[1]) != kKindArray) {
      Code_ReportError("expected array got %s\n", RValue_KindName(&args[1]));
      return;
    }
    RValue_InitCopy(result, &args[1]);
    // Appends after what the array already holds: with three elements present, the first new one
    // goes to index 3. An array value without storage starts at 0.
    if (result->pRefArray != nullptr) index = result->pRefArray->GetLength();
  } else {
    RValue_MakeArray(result);
  }
  // Keys and values use the same walk over the entries; only the field copied differs.
  map->ForEachEntry([&](DsMapEntry* e) {
    RValue item;
    // DS_CopyOut writes over an existing value, so the local must be a valid one first.
    RValue_InitUndefined(&item);
    DS_CopyOut(&item, keys ? &e->key : &e->value);
    Code_SetValueIndexed(result, &item, g_pCurrentSelf, index++);
    // Each pass holds a value of its own, which has to be released or a string key would leak on
    // each entry.
    RValue_Free(&item);
  });
}

}  // namespace

void F_DsMapCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  DsLock lock;
  // The bucket count is optional, so argc is tested before args[0] is read.
  int32_t buckets = argc >= 1 ? Code_GetArgInt32(args, 0) : CDS_Map::kDefaultBuckets;
  // Zero and negative counts fall back to the default; then the cap applies. A request for
  // 100,000,000 buckets is cut to 16,777,216, which at 16 bytes each is 256 MiB.
  if (buckets <= 0) buckets = CDS_Map::kDefaultBuckets;
  if (buckets > kMaxMapBuckets) buckets = kMaxMapBuckets;
  SetReal(result, DsMap_Create(buckets));
}

void F_DsMapDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsMap_DestroyHandle(Code_GetArgInt32(args, 0));
}

// Lets native code destroy a map by number: it wraps the handle as a one-argument call and runs
// the builtin, so both take the same path. The result is discarded.
void DsMap_Destroy(int32_t handle) {
  RValue result, arg;
  RValue_InitUndefined(&result);
  RValue_InitReal(&arg, handle);
  F_DsMapDestroy(&result, nullptr, nullptr, 1, &arg);
}

void F_DsMapClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) map->Clear();
}

void F_DsMapCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // One lock covers both lookups and the copy, so neither map changes hands between them for
  // others that take the same lock.
  DsLock lock;
  CDS_Map* destination = MapArg(args, 0);
  if (destination == nullptr) return;
  CDS_Map* source = MapArg(args, 1);
  if (source == nullptr) return;
  destination->Assign(source);
}

// No default is written, so a bad handle leaves the result untouched, whereas the list version
// gives 0.
void F_DsMapSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) SetReal(result, map->Size());
}

void F_DsMapEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) SetReal(result, map->Empty() ? 1.0 : 0.0);
}

void F_DsMapExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) SetReal(result, map->Exists(&args[1]) ? 1.0 : 0.0);
}

// Returns 1 when Add accepted the pair. A bad handle and a refused Add both give 0; only the first
// is reported here.
void F_DsMapAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  SetReal(result, 0.0);
  if (CDS_Map* map = MapArg(args, 0)) SetReal(result, map->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) map->Set(&args[1], &args[2], nullptr);
}

void F_DsMapSetNumbers(RValue*, CInstance*, CInstance*, double map, double key, double value) {
  DsLock lock;
  // Truncates to 64 bits and keeps the low 32, going through unsigned types so that the narrowing
  // wraps. 3.7 names map 3, and 4294967299.0, which is 2^32 + 3, names map 3 too.
  CDS_Map* m = DsMap_Get(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(map)))));
  if (m == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  // Key and value are wrapped as plain reals, which own no memory, so they need no release.
  RValue k, v;
  RValue_InitReal(&k, key);
  RValue_InitReal(&v, value);
  m->Set(&k, &v, nullptr);
}

void F_DsMapSetPre(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  // The new value is copied out before the handle is looked up, so the result is the same even
  // when the map doesn't exist and nothing is stored.
  DS_CopyOut(result, &args[2]);
  if (CDS_Map* map = MapArg(args, 0)) map->Set(&args[1], &args[2], nullptr);
}

void F_DsMapSetPost(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  RValue previous;
  // Starts as undefined so that it can be copied and freed below even if Set does not fill it in.
  RValue_InitUndefined(&previous);
  map->Set(&args[1], &args[2], &previous);
  DS_CopyOut(result, &previous);
  // Freed after the copy, as the result is made from it.
  RValue_Free(&previous);
}

void F_DsMapAddList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  AddNested(result, args, kDsMarkList);
}
void F_DsMapAddMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  AddNested(result, args, kDsMarkMap);
}

// Gives 1 if Replace succeeded, and 0 if it did not or the handle is bad.
void F_DsMapReplace(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  SetReal(result, 0.0);
  if (CDS_Map* map = MapArg(args, 0)) SetReal(result, map->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapReplaceList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ReplaceNested(result, args, kDsMarkList);
}
void F_DsMapReplaceMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ReplaceNested(result, args, kDsMarkMap);
}

void F_DsMapDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) map->Delete(&args[1]);
}

void F_DsMapFindValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  const DsMapEntry* e = map->Find(&args[1]);
  // A missing key gives undefined, but a bad handle returned earlier and left the result alone.
  KeyResult(result, e != nullptr ? &e->value : nullptr);
}

void F_DsMapFindValueNumbers(RValue* result, CInstance*, CInstance*, double map, double key) {
  DsLock lock;
  // Same conversion as in F_DsMapSetNumbers, so both number entries resolve a given double to the
  // same map.
  CDS_Map* m = DsMap_Get(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(map)))));
  if (m == nullptr) {
    DS_ReportBadHandle();
    return;
  }
  RValue k;
  RValue_InitReal(&k, key);
  const DsMapEntry* e = m->Find(&k);
  KeyResult(result, e != nullptr ? &e->value : nullptr);
}

void F_DsMapIsList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IsMarked(result, args, kDsMarkList);
}
void F_DsMapIsMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IsMarked(result, args, kDsMarkMap);
}

// Returns a key, not a value. When the map has no first key the result is undefined, which a
// script can use to end its walk.
void F_DsMapFindFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindFirst());
}

void F_DsMapFindLast(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindLast());
}

// Continues from the key given in argument 1. No position is stored between calls here, so a
// script walks a map by passing each returned key back in.
void F_DsMapFindNext(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindNext(&args[1]));
}

void F_DsMapFindPrevious(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  if (CDS_Map* map = MapArg(args, 0)) KeyResult(result, map->FindPrevious(&args[1]));
}

void F_DsMapKeysToArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  ToArray(result, argc, args, true);
}
void F_DsMapValuesToArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  ToArray(result, argc, args, false);
}

void F_DsMapWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  // Built while the lock is held and owned by this function; it is freed once the result has been
  // set.
  char* text = map->WriteToString();
  Code_SetString(result, text);
  MemoryManager::Free(text);
}

// The lock spans the whole read, so others that take it do not see a half-filled map.
void F_DsMapRead(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsLock lock;
  CDS_Map* map = MapArg(args, 0);
  if (map == nullptr) return;
  // A third (legacy) argument is accepted and has no effect on maps.
  map->ReadFromString(Code_GetArgString(args, 1));
}
