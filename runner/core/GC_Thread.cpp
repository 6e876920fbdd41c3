// Collector thread: the "GC Thread" frees what a sweep hands over; the main thread drains what it leaves behind.
//
// Hand-over protocol (no lock): the main thread writes the hand-over list and
// the release list only while done == posted and publishes a list with
// posted + 1 (release order); the thread touches them only while done != posted
// (acquire order) and finishes a pass with done + 1 (release order). The
// counters are atomics so that each side sees the other's writes to the lists;
// every other piece of collector state belongs to the main thread alone.
#include <atomic>
#include <thread>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/GC_State.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Thread.h"
#include "core/Timing.h"

namespace {

constexpr const char* kSourcePath = "core/GC_Thread.cpp";
// The thread passes at least this often even when frames are long.
constexpr int64_t kMaxPassInterval = 40000;
// The sleep approaches this share of the time left before the next deadline ...
constexpr double kSleepShare = 0.7;
// ... by this share of the remaining gap per pass.
constexpr double kSleepApproach = 0.02;
// In torture mode the main thread waits for every pass: keep the thread near.
constexpr int64_t kTortureSleepCap = 200;

struct HandOver {
  TdObjectBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t handed = 0;  // count published with the last post
};

HandOver g_handOver;
GCReleaseList g_releaseList;
std::atomic<uint32_t> g_posted{0};
std::atomic<uint32_t> g_done{0};
std::atomic<int32_t> g_collectionTime{0};
std::atomic<double> g_frameRate{30.0};
std::atomic<bool> g_fastPolling{false};
ThreadInfo* g_thread = nullptr;
bool g_threadRunning = false;

int GC_ThreadMain(ThreadInfo* info) {
  int64_t previous = 0;
  bool havePrevious = false;
  GCSleepState sleep;
  while (!Thread_StopRequested(info)) {
    const int64_t now = Timing_GetMicroseconds();
    const bool hasWork = g_done.load(std::memory_order_relaxed) != g_posted.load(std::memory_order_acquire);
    int64_t deadline = 0;
    if (havePrevious)
      deadline = now + GC_ThreadDeadlineOffset(now - previous, g_frameRate.load(std::memory_order_relaxed), hasWork);
    previous = now;
    if (hasWork) {
      GC_ThreadPass();
      g_done.fetch_add(1, std::memory_order_release);
    }
    // The first pass never sleeps.
    if (havePrevious) {
      const int64_t after = Timing_GetMicroseconds();
      g_collectionTime.store(static_cast<int32_t>(after - now), std::memory_order_relaxed);
      int64_t s = GC_AdaptSleep(&sleep, deadline - after);
      if (g_fastPolling.load(std::memory_order_relaxed) && s > kTortureSleepCap) s = kTortureSleepCap;
      if (s > 0) Timing_Sleep(s, false);
    }
    havePrevious = true;
  }
  return 0;
}

}  // namespace

int64_t GC_ThreadDeadlineOffset(int64_t elapsedSincePrevious, double framesPerSecond, bool hasWork) {
  int64_t fps = static_cast<int64_t>(framesPerSecond);
  if (fps < 2) fps = 1;
  const int64_t frame = 1000000 / fps;
  int64_t c = frame;
  if (hasWork && elapsedSincePrevious < frame) c = elapsedSincePrevious;
  return c < kMaxPassInterval ? c : kMaxPassInterval;
}

int64_t GC_AdaptSleep(GCSleepState* state, int64_t left) {
  if (!state->adapted) {
    state->adapted = true;
    state->sleep = 0.0;
  } else if (state->sleep > static_cast<double>(left) * kSleepShare) {
    state->sleep = static_cast<double>(left) * kSleepShare;
  } else {
    state->sleep += (static_cast<double>(left) - state->sleep) * kSleepApproach;
  }
  if (state->sleep < 0.0) state->sleep = 0.0;
  return static_cast<int64_t>(state->sleep);
}

void GC_Start() {
  if (g_thread) return;
  g_thread = Thread_NewInfo();
  g_threadRunning = Thread_Start(g_thread, GC_ThreadMain, nullptr, "GC Thread", kThreadNormal);
}

bool GC_ThreadStarted() { return g_threadRunning; }

bool GC_ThreadIdle() {
  return g_done.load(std::memory_order_acquire) == g_posted.load(std::memory_order_relaxed);
}

void GC_HandOverAppend(TdObjectBase* object) {
  if (g_handOver.count == g_handOver.capacity) {
    const int32_t capacity = g_handOver.capacity ? g_handOver.capacity * 2 : 1;
    g_handOver.items = static_cast<TdObjectBase**>(MemoryManager::Realloc(
        g_handOver.items, sizeof(TdObjectBase*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    g_handOver.capacity = capacity;
  }
  g_handOver.items[g_handOver.count++] = object;
}

void GC_HandOverPost() {
  if (g_handOver.count == 0) {
    g_collectionTime.store(0, std::memory_order_relaxed);
    return;
  }
  g_handOver.handed = g_handOver.count;
  g_posted.fetch_add(1, std::memory_order_release);
}

void GC_WaitForThread() {
  // The thread settles at sleeps of a fraction of a frame, so this wait is short.
  while (!GC_ThreadIdle()) std::this_thread::yield();
  GC_ProcessDecrefList();
}

void GC_ThreadPass() {
  // Arrays queued by the previous pass: the main thread has released their items since.
  for (int32_t i = g_releaseList.arrayCount - 1; i >= 0; --i) {
    if (RefDynamicArrayOfRValue* array = g_releaseList.arrays[i])
      delete array;
    else
      DebugConsole->Output("NULL array found in free list\n");
  }
  g_releaseList.arrayCount = 0;
  for (int32_t i = 0; i < g_handOver.handed; ++i) TdObjectBase::ReleaseOnThread(g_handOver.items[i], false, &g_releaseList);
}

void GC_ProcessDecrefList() {
  TdObjectBase::SpliceReturnedObjects();
  GCReleaseList* list = &g_releaseList;
  for (int32_t i = list->queueCount - 1; i >= 0; --i) {
    RValue* value = list->queued[i];
    switch (RValue_GetKind(value)) {
      case kKindArray:
        // The count only drives copy-on-write; the collector frees arrays.
        if (value->pRefArray) value->pRefArray->DecRef();
        break;
      case kKindString:
        RValue_Free(value);
        break;
      default:
        DebugConsole->Output("Invalid rval found in decref list\n");
        break;
    }
    value->v64 = 0;
    value->flags = 0;
    value->kind = kKindUnset;
    if (list->recycleFlags[i]) RValue_RecycleSlot(value, list);
  }
  RValue_SpliceRecycledSlots(list);
  list->recycledHead = list->recycledTail = nullptr;
  list->queueCount = 0;
  g_handOver.count = 0;
  g_handOver.handed = 0;
}

void GC_DeletePendingArrays() {
  for (int32_t i = g_releaseList.arrayCount - 1; i >= 0; --i) delete g_releaseList.arrays[i];
  g_releaseList.arrayCount = 0;
}

GCReleaseList* GC_GetReleaseList() { return &g_releaseList; }
int32_t GC_HandOverCount() { return g_handOver.count; }

int32_t GC_CollectionTime() { return g_collectionTime.load(std::memory_order_relaxed); }

void GC_PublishFrameRate() { g_frameRate.store(FramePacer::GetFPS(&g_GamePacer), std::memory_order_relaxed); }

void GC_SetThreadFastPolling(bool on) { g_fastPolling.store(on, std::memory_order_relaxed); }
