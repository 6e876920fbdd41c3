// Garbage collector: the object table, generations, remembered sets, write barrier and holder stack.
#pragma once
#include <cstdint>
#include <string>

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
// Puts the empty object table back in its start-up form: 128 null slots and the free-slot stack
// holding 127 down to 0, slot 0 handed out first. False (nothing changed) while any object is
// registered or a collection is in progress.
bool GC_ResetObjectTable();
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
// The holder stack: the objects being written by the code now running, innermost last. Pushes
// and pops bracket every call and write, so they are inline; growth is not.
struct GCHolderStack {
  TdObjectBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
extern GCHolderStack g_GCHolderStack;
void GC_GrowHolderStack();  // room for one more holder
inline void GC_PushRoot(TdObjectBase* object) {
  if (g_GCHolderStack.count >= g_GCHolderStack.capacity) GC_GrowHolderStack();
  g_GCHolderStack.items[g_GCHolderStack.count++] = object;
}
inline void GC_PopRoots(int32_t n) { g_GCHolderStack.count = n >= g_GCHolderStack.count ? 0 : g_GCHolderStack.count - n; }
inline TdObjectBase* GC_TopRoot() {
  return g_GCHolderStack.count > 0 ? g_GCHolderStack.items[g_GCHolderStack.count - 1] : nullptr;
}
// The barrier for a reference stored by a value copy: the holder is the top of
// the holder stack, or the global object when the stack is empty.
void GC_BarrierFromTop(TdObjectBase* object);

void GC_RememberYoung(int32_t generation, TdObjectBase* object);
void GC_RemoveFromGenerations(TdObjectBase* object);
// Takes an object that is about to be freed off the mark stack of the
// collection in progress (an engine routine may free a struct it made itself).
void GC_DropQueuedMark(TdObjectBase* object);

void GC_PushMark(TdObjectBase* object, bool force, TdObjectBase* holder = nullptr);
// Pushes the object of an array, struct or accessor value.
void GC_MarkValue(const RValue* value, TdObjectBase* holder = nullptr);

// The global object (root of full collections) and the engine-held container.
TdObjectBase* GC_GetGlobalObject();
void GC_SetGlobalObject(TdObjectBase* object);

// Whether the game's main loop runs (dispose methods are only looked up then).
bool GC_GameRunning();
void GC_SetGameRunning(bool running);

// ---- collection ----
// One per-frame step with -1; a full collection run to completion with 4; any
// n >= 0 collects generations 0..n to completion.
void GC_Collect(int32_t generations);
// The collection step proper: starts or continues a collection of generations
// 0..n and, unless finish is set, stops when the step budget is used up.
void GC_CollectGenerations(int32_t n, int32_t frame, bool finish);
// Full collection for the end of a game run and shut-down (not when headless).
void GC_CollectNow();
// Ends a run: waits for the collector thread and resets the generation records.
void GC_Reset();
// Waits for the collector thread and forgets the global object, the container
// and the runtime's own roots, so that the next full collection frees everything.
void GC_Shutdown();
// Routines run by GC_Shutdown that forget roots held by later runtime layers
// (struct and function prototypes, global scope, cached member ids).
void GC_AddShutdownHook(void (*forget)());
// Chooses the generations of the next collection from generation n's record.
int32_t GC_ChooseNextGenerations(int32_t n);
bool GC_CollectionInProgress();

// Extra roots of every step: the routine adds objects with GCGeneration::AddRoot
// to the record of the collection in progress. The room code installs one that
// adds the engine's private instances while a room is current.
using GCExtraRootsHook = void (*)(GCGeneration* rec);
void GC_SetExtraRootsHook(GCExtraRootsHook hook);

// Makes the global object (a plain struct of slotCount numbered-slot capacity)
// and the object container in the oldest generation, records the global object
// as a root of full collections and starts the collector thread when enabled.
TdObjectBase* GC_InitGlobals(uint32_t slotCount);

// ---- settings and statistics read and written by the gc_* builtins ----
void GC_SetEnabled(bool enabled);
bool GC_IsEnabled();
// Headless mode: the collector starts disabled and GC_CollectNow does nothing.
void GC_SetHeadless(bool headless);
// gc_collect: the next step collects generations 0..3 to completion.
void GC_RequestCollect();
bool GC_CollectRequested();
// Step budget in microseconds; negative values store 0.
void GC_SetTargetFrameTime(int64_t micros);
int64_t GC_GetTargetFrameTime();
// "MultithreadGCOn" / "MultithreadGCOff": applied after the next marking phase.
void GC_SetThreadedFreeRequested(bool on);
bool GC_ThreadedFree();

struct GCStats {
  bool valid;
  int32_t objectsTouched;
  int32_t objectsCollected;
  int64_t traversalTime;
  int32_t collectionTime;  // microseconds of the collector thread's last pass
  int32_t gcFrame;
  int32_t generationCollected;
  int32_t numGenerations;
  int32_t objectsInGeneration[kGCGenerationCount];
};
void GC_GetStats(GCStats* stats);

// ---- collector thread ----
// Starts the "GC Thread" once per process.
void GC_Start();
// Main thread, collector thread idle: moves returned objects onto the free
// lists, drops queued string and array references, recycles value slots.
void GC_ProcessDecrefList();

// ---- torture mode and heap verification ----
// In torture mode (also RUNNER_GC_TORTURE=1 in the environment) every collection
// step is a full collection followed by a heap verification; a failed
// verification stops the process with the reason.
void GC_SetTortureMode(bool on);
bool GC_TortureMode();
// Checks the collector's invariants; on failure returns false and describes the
// first broken one in failure (when given).
bool GC_VerifyHeap(std::string* failure);
