// Collector state shared by the collector's modules (main thread unless noted).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Value.h"

struct GCMarkEntry {
  void* pointer;  // object, or value when isValue is set; null once dropped
  uint8_t isValue;
  uint8_t force;
};

struct GCState {
  // Object table.
  TdObjectBase** table = nullptr;
  int32_t tableCapacity = 0;
  int32_t liveCount = 0;
  int32_t lowestFreeHint = 0;
  int32_t* freeSlots = nullptr;
  int32_t freeSlotCount = 0;

  GCGeneration generations[kGCGenerationCount];

  uint32_t collectionNumber = 1;
  int32_t highestGenerationMarked = 5;  // 5 while idle
  bool forceMark = false;
  int32_t markedCount = 0;
  bool inProgress = false;
  int32_t collectingGeneration = 0;
  int32_t processedIndex = 0;
  int32_t sweepStart = 0;
  int32_t sweepEnd = 0;
  float workMinimum = 0.0f;
  int32_t previousLiveCount = -1;
  int32_t nextGenerations = 0;
  int32_t generationCollected = 0;
  int32_t collectorFrame = 0;
  bool collectRequested = false;
  bool statisticsValid = false;
  bool enabled = true;
  bool headless = false;
  bool threadedFree = true;
  bool threadedFreeRequested = true;
  int64_t budgetMicros = 100;

  GCMarkEntry* markStack = nullptr;
  int32_t markStackCount = 0;
  int32_t markStackCapacity = 0;
  uint32_t* bitmap = nullptr;
  int32_t bitmapWords = 0;

  int32_t allocationGeneration = 0;

  // Moves on whenever a remembered set loses an entry or is cleared; shrankAt[g] is its value at the
  // last such change of generation g's set. An object's record of the sets it is in
  // (m_rememberedIn, as of m_rememberedStamp) holds for set g while shrankAt[g] <= its stamp.
  uint32_t rememberedStamp = 1;
  uint32_t shrankAt[kGCGenerationCount] = {};

  // Timing of the step in progress.
  int64_t stepStart = 0;
  int64_t stepDeadline = 0;
  int32_t liveAtStepStart = 0;
  // Set when the last collection ended in a dispose pass instead of a sweep.
  bool abandonedByDispose = false;

  // Arrays freed on the main thread are deleted only after the whole sweep, so
  // that releasing one dead object's references never touches a deleted array.
  RefDynamicArrayOfRValue** deferredArrays = nullptr;
  int32_t deferredArrayCount = 0;
  int32_t deferredArrayCapacity = 0;

  // While set, GC_PushMark hands every object to this routine instead of the
  // mark stack (the heap verifier lists an object's children this way).
  void (*captureChild)(TdObjectBase* child, void* user) = nullptr;
  void* captureUser = nullptr;

  bool torture = false;
  bool tortureChecked = false;  // the environment switch has been read
};

extern GCState g_GC;

// Called after entries left generation g's remembered set (removed or cleared). When the stamp
// wraps, every registered object forgets its record, so that no old record can match again.
void GC_ForgetRememberedRecords();
inline void GC_RememberedSetShrank(int32_t g) {
  if (++g_GC.rememberedStamp == 0) GC_ForgetRememberedRecords();
  g_GC.shrankAt[g] = g_GC.rememberedStamp;
}

// ---- marking, inline where every marked object's values pass ----
// Room for one more mark-stack entry.
void GC_GrowMarkStack();
// GC_PushMark's body.
[[gnu::always_inline]] inline void GC_QueueForMarking(TdObjectBase* object, bool force) {
  if (!object) return;
  if (g_GC.captureChild) {
    g_GC.captureChild(object, g_GC.captureUser);
    return;
  }
  if ((object->m_flags & kObjFlagQueued) || object->m_markStamp == g_GC.collectionNumber) return;
  if (!force && object->m_generation > g_GC.highestGenerationMarked) return;
  object->m_flags |= kObjFlagQueued;
  if (g_GC.markStackCount >= g_GC.markStackCapacity) GC_GrowMarkStack();
  g_GC.markStack[g_GC.markStackCount++] = GCMarkEntry{object, 0, static_cast<uint8_t>(force ? 1 : 0)};
}
// GC_MarkValue's body: the object of an array, struct or accessor value.
[[gnu::always_inline]] inline void GC_QueueValue(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case kKindArray:
      GC_QueueForMarking(value->pRefArray, false);
      break;
    case kKindStruct:
    case kKindAccessor:
      GC_QueueForMarking(value->pObj, false);
      break;
    default:
      break;
  }
}

// ---- collector thread side (GC_Thread.cpp) ----
// True once GC_Start made the thread.
bool GC_ThreadStarted();
// True when the thread has finished every posted hand-over.
bool GC_ThreadIdle();
// Appends a dead object to the hand-over list (main thread, thread idle).
void GC_HandOverAppend(TdObjectBase* object);
// Publishes the hand-over list when it holds anything; an empty list sets the
// collection time to 0.
void GC_HandOverPost();
// Busy-waits until the thread is idle, then processes the release list.
void GC_WaitForThread();
// Deletes the arrays that a processed release list still holds (main thread,
// thread idle): nothing else would delete them once no further pass comes.
void GC_DeletePendingArrays();
// One pass of the thread's work over the published list; also callable on the
// main thread while the thread is idle.
void GC_ThreadPass();
GCReleaseList* GC_GetReleaseList();
int32_t GC_HandOverCount();
// Frames per second of the game pacer, published by the main thread for the collector thread.
void GC_PublishFrameRate();
// Microseconds of the thread's last pass (0 after a sweep that handed over nothing).
int32_t GC_CollectionTime();
// Keeps the thread's sleeps short (torture mode waits for every pass).
void GC_SetThreadFastPolling(bool on);

// Sleep adaptation of the collector thread between passes.
struct GCSleepState {
  bool adapted = false;
  double sleep = 0.0;
};
// Deadline offset of a pass: min(c, 40 ms) with c = min(elapsed, frame) when the
// thread has work, else the frame time.
int64_t GC_ThreadDeadlineOffset(int64_t elapsedSincePrevious, double framesPerSecond, bool hasWork);
// Next sleep for the time left before the deadline.
int64_t GC_AdaptSleep(GCSleepState* state, int64_t left);
