// Engine threads over the platform thread layer.
#include "core/Thread.h"

#include <atomic>

#include "platform/thread.h"

// Runs engine threads on the platform layer and stops them by request. Thread_Start hands a
// ThreadInfo to one shared start routine, which clears the thread-local slot, runs the record's
// routine, keeps its exit code and then stores running as 0 with release order. A stop is only a
// flag under termMutex: the routine has to poll Thread_StopRequested and return by itself.
static void Thread_StartRoutine(void* arg) {
  auto* info = static_cast<ThreadInfo*>(arg);
  // Only the main thread carries a non-null thread-local value.
  plat::Tls_Set(nullptr);
  info->exitCode = info->routine(info);
  std::atomic_ref<uint8_t>(info->running).store(0, std::memory_order_release);
}

bool Thread_Start(ThreadInfo* info, ThreadRoutine routine, void* data, const char* label, int priority) {
  info->data = data;
  info->routine = routine;
  // Set before create, because the new thread may finish and store 0 before create returns.
  info->running = 1;
  int error = 0;
  const plat::ThreadOps& ops = plat::Thread_Ops();
  info->native = ops.create(Thread_StartRoutine, info, label, &error);
  if (!info->native) {
    info->lastError = static_cast<uint32_t>(error);
    info->running = 0;
    return false;
  }
  info->handle = ops.id(info->native);
  if (priority == kThreadBelowNormal || priority == kThreadNormal || priority == kThreadTimeCritical)
    ops.setPriority(info->native, priority);
  return true;
}

void Thread_Join(ThreadInfo* info) {
  if (!info->native) return;
  plat::Thread_Ops().join(info->native);
  // Makes a second join on the same record return at once.
  info->native = nullptr;
}

void Thread_Sleep(uint32_t ms) { plat::Thread_SleepMs(ms); }

ThreadInfo* Thread_NewInfo() {
  auto* info = new ThreadInfo();
  info->termMutex = new Mutex();
  Mutex_Create(info->termMutex, "TermMutex");
  return info;
}

void Thread_RequestStop(ThreadInfo* info) {
  MutexLock hold(info->termMutex);
  info->stopRequested = 1;
}

bool Thread_StopRequested(ThreadInfo* info) {
  MutexLock hold(info->termMutex);
  return info->stopRequested != 0;
}

void Thread_StopAndFree(ThreadInfo* info) {
  if (!info) return;
  Thread_RequestStop(info);
  Thread_Join(info);
  // Only after the join, since a running routine may still lock termMutex to poll the flag.
  Mutex_Destroy(info->termMutex);
  delete info->termMutex;
  delete info;
}

void Thread_AllocTLS() {}  // thread_local storage needs no reservation on Linux
void Thread_SetTLS(void* value) { plat::Tls_Set(value); }
void* Thread_GetTLS() { return plat::Tls_Get(); }
