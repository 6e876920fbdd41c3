// Garbage collector: the object table, generations, remembered sets, write barrier and holder stack.
#pragma once
#include <cstdint>

#include "core/Hash.h"

class TdObjectBase;
class RefDynamicArrayOfRValue;
struct RValue;

constexpr int kGCGenerationCount = 5;
constexpr int kGCOldestGeneration = 4;

using GCPointerSet = COpenHashMap<COpenHashPointerKey, void>;

// One collector generation: a range of table slots and the remembered set of
// objects that act as roots when generations 0 to this one are collected.
struct GCGeneration {
  GCPointerSet* rememberedSet = nullptr;
  TdObjectBase** extraRoots = nullptr;
  int32_t extraRootCount = 0;
  int32_t extraRootCapacity = 0;
  int32_t index = 0;
  int32_t lowestSlot = 0x7FFFFFFF;
  int32_t highestSlot = -1;
  int32_t lastCollectedFrame = -1;
  int32_t baselineMarked = 0;
  int32_t baselineFreed = 0;
  int32_t marked = 0;
  int32_t freed = 0;
  float freeRatio = 4096.0f;
  int64_t traversalTime = 0;

  static void AddSlot(GCGeneration* g, int32_t slot) {
    if (slot < g->lowestSlot) g->lowestSlot = slot;
    if (slot > g->highestSlot) g->highestSlot = slot;
  }
  static void Remove(GCGeneration* g, TdObjectBase* object);
  static void AddRoot(GCGeneration* g, TdObjectBase* object, bool force);
  static void ClearRoots(GCGeneration* g) { g->extraRootCount = 0; }
};

GCGeneration* GC_Generation(int index);

// Work that the collector thread leaves for the main thread: string and array
// references to drop, value slots to recycle, arrays to delete afterwards.
struct GCReleaseList {
  RValue* recycledHead = nullptr;
  RValue* recycledTail = nullptr;
  RValue** queued = nullptr;
  uint8_t* recycleFlags = nullptr;
  int32_t queueCapacity = 0;
  int32_t queueCount = 0;
  RefDynamicArrayOfRValue** arrays = nullptr;
  int32_t arrayCapacity = 0;
  int32_t arrayCount = 0;
};
void ReleaseList_Queue(GCReleaseList* list, RValue* value, bool recycle);
void ReleaseList_QueueArray(GCReleaseList* list, RefDynamicArrayOfRValue* array);

// ---- object table ----
int32_t GC_AddObject(TdObjectBase* object);
// Gives a slot back (entry null, slot on the free stack, hint lowered, live count - 1).
void GC_ReleaseSlot(int32_t slot);
TdObjectBase* GC_ObjectAt(int32_t slot);
int32_t GC_TableCapacity();
int32_t GC_LiveCount();

// Generation of new objects: the oldest while game data loads, else 0.
int32_t GC_GetAllocationGeneration();
void GC_SetAllocationGeneration(int32_t generation);

// ---- marking state read by the object model ----
uint32_t GC_CollectionNumber();
int32_t GC_HighestGenerationMarked();
// Reads and clears the flag that lets the next Mark ignore the generation bound.
bool GC_TakeForceMark();
void GC_CountMarked();

// ---- barrier and holder stack ----
// Every store of a reference to object into holder calls the barrier.
void GC_WriteBarrier(TdObjectBase* holder, TdObjectBase* object);
void GC_PushRoot(TdObjectBase* object);
void GC_PopRoots(int32_t n);
TdObjectBase* GC_TopRoot();
// The barrier for a reference stored by a value copy: the holder is the top of
// the holder stack, or the global object when the stack is empty.
void GC_BarrierFromTop(TdObjectBase* object);

void GC_RememberYoung(int32_t generation, TdObjectBase* object);
void GC_RemoveFromGenerations(TdObjectBase* object);

void GC_PushMark(TdObjectBase* object, bool force, TdObjectBase* holder = nullptr);
// Pushes the object of an array, struct or accessor value.
void GC_MarkValue(const RValue* value, TdObjectBase* holder = nullptr);

// The global object (root of full collections) and the engine-held container.
TdObjectBase* GC_GetGlobalObject();
void GC_SetGlobalObject(TdObjectBase* object);

// Whether the game's main loop runs (dispose methods are only looked up then).
bool GC_GameRunning();
void GC_SetGameRunning(bool running);
