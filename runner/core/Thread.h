// Engine threads: one start routine for all, a stop flag under "TermMutex", the thread-local slot.
#pragma once
#include <cstdint>

#include "core/Mutex.h"

namespace plat {
struct NativeThread;
}

struct ThreadInfo;
using ThreadRoutine = int (*)(ThreadInfo* info);

// One record per engine thread, made and owned by the code that starts it.
struct ThreadInfo {
  uint32_t handle = 0;        // id of the running thread
  uint32_t lastError = 0;     // system error code when the thread could not be created
  uint8_t stopRequested = 0;  // read and written under termMutex only
  uint8_t running = 0;        // 1 from Thread_Start until the routine returns; informational
  uint8_t spare = 0;
  void* data = nullptr;
  ThreadRoutine routine = nullptr;
  Mutex* termMutex = nullptr;  // "TermMutex"
  plat::NativeThread* native = nullptr;
  int exitCode = 0;
};

enum ThreadPriorityLevel : int { kThreadBelowNormal = 0, kThreadNormal = 1, kThreadTimeCritical = 2 };

// Starts routine(info) on a new thread. Priority 0 below normal, 1 normal,
// 2 time-critical; any other value keeps the default.
bool Thread_Start(ThreadInfo* info, ThreadRoutine routine, void* data, const char* label, int priority);
void Thread_Join(ThreadInfo* info);
void Thread_Sleep(uint32_t ms);

// Stop protocol shared by every owner of a thread.
ThreadInfo* Thread_NewInfo();  // record with its "TermMutex" created
void Thread_RequestStop(ThreadInfo* info);
bool Thread_StopRequested(ThreadInfo* info);
void Thread_StopAndFree(ThreadInfo* info);  // request, join, destroy the lock, free the record

void Thread_AllocTLS();
void Thread_SetTLS(void* value);
void* Thread_GetTLS();
