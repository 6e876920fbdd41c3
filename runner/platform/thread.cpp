// Platform threads, recursive locks, events and the thread-local slot over pthreads.
#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace plat {

// Builds the platform layer's locks, events and threads on pthreads. Locks and events come from
// malloc, and their New functions return null when it fails. Threads go through a replaceable
// table: RealCreate starts ThreadTrampoline, which publishes the kernel's thread id before it runs
// the entry, and that id serves RealSetPriority and RealId until RealJoin frees the record. A
// thread is therefore joined once and its pointer not used afterwards.
struct NativeMutex {
  pthread_mutex_t m;
};

NativeMutex* Mutex_New() {
  auto* nm = static_cast<NativeMutex*>(std::malloc(sizeof(NativeMutex)));
  if (!nm) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The recursive type counts entries, so an owner that enters again does not block on itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&nm->m, &attr);
  pthread_mutexattr_destroy(&attr);
  return nm;
}

void Mutex_Delete(NativeMutex* m) {
  if (!m) return;
  pthread_mutex_destroy(&m->m);
  std::free(m);
}

void Mutex_Enter(NativeMutex* m) { pthread_mutex_lock(&m->m); }
void Mutex_Leave(NativeMutex* m) { pthread_mutex_unlock(&m->m); }

struct NativeEvent {
  pthread_mutex_t m;
  pthread_cond_t wake;
  bool set;
};

NativeEvent* Event_New() {
  auto* e = static_cast<NativeEvent*>(std::malloc(sizeof(NativeEvent)));
  if (!e) return nullptr;
  pthread_mutex_init(&e->m, nullptr);
  pthread_cond_init(&e->wake, nullptr);
  e->set = false;
  return e;
}

void Event_Delete(NativeEvent* e) {
  if (!e) return;
  pthread_cond_destroy(&e->wake);
  pthread_mutex_destroy(&e->m);
  std::free(e);
}

void Event_Set(NativeEvent* e) {
  pthread_mutex_lock(&e->m);
  // The flag changes under the mutex, so a set cannot fall between a waiter's check and its sleep
  // and be missed.
  e->set = true;
  pthread_cond_signal(&e->wake);
  pthread_mutex_unlock(&e->m);
}

void Event_Wait(NativeEvent* e) {
  pthread_mutex_lock(&e->m);
  // The flag, not the wake-up, says whether the event was set: waits may wake for nothing.
  while (!e->set) pthread_cond_wait(&e->wake, &e->m);
  // Cleared before the mutex is released, so one set lets one wait through; two sets before a wait
  // leave a single true flag.
  e->set = false;
  pthread_mutex_unlock(&e->m);
}

struct NativeThread {
  pthread_t handle;
  ThreadEntry entry;
  void* arg;
  std::atomic<pid_t> tid{0};
  char label[16];
};

static void* ThreadTrampoline(void* p) {
  auto* t = static_cast<NativeThread*>(p);
  // RealCreate spins until this is nonzero, so it is stored before the entry, which may run for
  // long.
  t->tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
  pthread_setname_np(pthread_self(), t->label);
  t->entry(t->arg);
  return nullptr;
}

static NativeThread* RealCreate(ThreadEntry entry, void* arg, const char* label, int* error) {
  auto* t = static_cast<NativeThread*>(std::malloc(sizeof(NativeThread)));
  if (!t) {
    if (error) *error = ENOMEM;
    return nullptr;
  }
  new (t) NativeThread();
  t->entry = entry;
  t->arg = arg;
  // Thread names are limited to 15 bytes on Linux.
  std::strncpy(t->label, label ? label : "", sizeof(t->label) - 1);
  // strncpy adds no terminator when the label fills all 15 bytes copied.
  t->label[sizeof(t->label) - 1] = 0;
  int rc = pthread_create(&t->handle, nullptr, ThreadTrampoline, t);
  if (rc != 0) {
    if (error) *error = rc;
    t->~NativeThread();
    std::free(t);
    return nullptr;
  }
  // Wait until the thread has published its id, so that callers can name it at once.
  while (t->tid.load(std::memory_order_acquire) == 0) sched_yield();
  return t;
}

static void RealSetPriority(NativeThread* t, int priority) {
  // Linux schedules ordinary threads by nice value; raising priority needs
  // privileges, so a refused change simply leaves the default.
  int nice = 0;
  switch (priority) {
    case kPriorityBelowNormal: nice = 5; break;
    case kPriorityNormal: nice = 0; break;
    case kPriorityTimeCritical: nice = -10; break;
    default: return;
  }
  // On Linux a thread id given to PRIO_PROCESS changes that thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid.load(std::memory_order_acquire)), nice);
}

static void RealJoin(NativeThread* t) {
  if (!t) return;
  pthread_join(t->handle, nullptr);
  t->~NativeThread();
  std::free(t);
}

static uint32_t RealId(NativeThread* t) { return static_cast<uint32_t>(t->tid.load(std::memory_order_acquire)); }

static const ThreadOps kRealOps = {RealCreate, RealSetPriority, RealJoin, RealId};
static std::atomic<const ThreadOps*> g_ops{&kRealOps};

const ThreadOps& Thread_RealOps() { return kRealOps; }
// Only the pointer is kept, so the table must outlive its use.
void Thread_SetOps(const ThreadOps* ops) { g_ops.store(ops ? ops : &kRealOps); }
const ThreadOps& Thread_Ops() { return *g_ops.load(); }

void Thread_SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep writes the time left into ts and continues with that, so signals do not
  // restart the full wait; 1500 ms begins as 1 s and 500000000 ns.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

uint32_t Thread_CurrentId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

unsigned Thread_ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

static thread_local void* t_slot = nullptr;
void Tls_Set(void* value) { t_slot = value; }
void* Tls_Get() { return t_slot; }

}  // namespace plat
