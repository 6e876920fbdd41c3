// Platform threads, recursive locks, events and the thread-local slot (pthreads).
#pragma once
#include <cstdint>

namespace plat {

// A re-entrant lock: the owning thread may enter it again and leaves it as
// often as it entered.
struct NativeMutex;
NativeMutex* Mutex_New();  // from the C heap, never from the memory manager
void Mutex_Delete(NativeMutex* m);
void Mutex_Enter(NativeMutex* m);
void Mutex_Leave(NativeMutex* m);

// An event one thread waits on and others set, resetting itself as the wait takes it: a set
// wakes the waiting thread, or, when none waits, lets the next wait return at once; sets that
// come before one wait count as one.
struct NativeEvent;
NativeEvent* Event_New();  // from the C heap, never from the memory manager
void Event_Delete(NativeEvent* e);
void Event_Set(NativeEvent* e);
void Event_Wait(NativeEvent* e);

// Thread creation goes through a table so that tests can put a failing or
// recording implementation in place of the real one.
struct NativeThread;
using ThreadEntry = void (*)(void* arg);
enum ThreadPriority : int { kPriorityBelowNormal = 0, kPriorityNormal = 1, kPriorityTimeCritical = 2 };

struct ThreadOps {
  // Starts entry(arg); on failure returns null and stores the system error code.
  NativeThread* (*create)(ThreadEntry entry, void* arg, const char* label, int* error);
  void (*setPriority)(NativeThread* t, int priority);
  void (*join)(NativeThread* t);  // waits for the end and releases the handle
  uint32_t (*id)(NativeThread* t);
};
const ThreadOps& Thread_RealOps();
void Thread_SetOps(const ThreadOps* ops);  // null restores the real table
const ThreadOps& Thread_Ops();

void Thread_SleepMs(uint32_t ms);
uint32_t Thread_CurrentId();
unsigned Thread_ProcessorCount();

// The engine's one thread-local slot.
void Tls_Set(void* value);
void* Tls_Get();

}  // namespace plat
