// JobManager: short jobs on worker threads or in the main thread's spare frame time, ordered by task tokens.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Hash.h"
#include "core/Mutex.h"
#include "core/Thread.h"

namespace plat {
struct NativeEvent;
}

using JobRoutine = void (*)(void* data);

struct JobEntry {
  int64_t id;
  JobRoutine routine;
  int64_t reserved;  // kept, never passed to the routine
  void* data;
  int32_t holdToken;     // -1 none; released when the job has run
  int32_t* waitTokens;   // owned by the entry, or null
  int32_t waitCount;
};

// Token -> reference count; the count is held in the entry's value word.
using TaskTokenMap = COpenHashMap<COpenHashIntKey, void>;

class JobManager;

// One job queue: a ring of entries, consumed by one thread.
class JobWorker {
 public:
  static constexpr int32_t kInitialCapacity = 8;
  enum State : int32_t { kWorking = 1, kIdle = 2 };

  void Init(JobManager* manager, int32_t index, bool withThread);
  // Stops and joins the worker thread (it finishes the job it runs); the queue stays.
  void StopThread();
  void Free();

  int64_t PushJob(JobRoutine routine, int64_t reserved, void* data, int32_t holdToken, const int32_t* waitTokens,
                  int32_t waitCount);
  // Runs the first runnable job; false when none ran (empty, or every job blocked).
  bool RunNextJob();
  // The worker thread sleeps here while it has nothing it may run, until Wake.
  void WaitForWork();
  // Wakes the worker thread: a job was queued, a token went, or a stop was asked.
  void Wake();

  int32_t Queued() const { return m_queued.load(std::memory_order_acquire); }
  int32_t Highest() const { return m_highest; }
  int32_t Capacity() const { return m_capacity; }
  int32_t Index() const { return m_index; }
  int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  int64_t CurrentJob() const { return m_currentJob.load(std::memory_order_acquire); }
  ThreadInfo* Thread() const { return m_thread; }
  void SetState(State s) { m_state.store(s, std::memory_order_release); }

 private:
  bool IsRunnable(const JobEntry* entry);
  void Enqueue(JobEntry* entry);  // under m_lock

  JobManager* m_manager = nullptr;
  ThreadInfo* m_thread = nullptr;  // none for the main-thread worker
  plat::NativeEvent* m_wake = nullptr;  // set by Wake; only a worker with a thread has one
  JobEntry** m_ring = nullptr;
  int32_t m_head = 0;
  int32_t m_tail = 0;
  std::atomic<int32_t> m_queued{0};
  int32_t m_capacity = 0;
  int32_t m_highest = 0;
  int32_t m_index = -1;
  std::atomic<int32_t> m_state{kWorking};
  std::atomic<int64_t> m_currentJob{-1};
  Mutex m_lock;  // "JobWorker": ring, head, tail, capacity
};

int JobWorker_ThreadMain(ThreadInfo* info);

// Lock order: "JobWorker" before "JobManager"; "JobManager" is never held
// while a "JobWorker" lock is taken, and no lock is held while a job runs.
class JobManager {
 public:
  // max(processors - 2, 1) workers.
  static int32_t WorkerCountFor(uint32_t processors);
  // Candidates looked at when choosing a worker.
  static constexpr int32_t kMaxCandidates = 8;

  void Init();                       // workers for this machine's processor count
  void InitWithWorkers(int32_t n);   // n workers (0: every job runs on the main thread)
  void StartWorkers();
  // Stops the workers (each finishes the job it runs), then runs every queued job that may run on
  // the calling thread, jobs queued by those jobs included, until none is left that may run. Jobs
  // added later are queued and wait for the next call. The runner calls it when the game has
  // ended, before anything a job uses is freed, so that work such as a save still in the queues
  // is done rather than lost.
  void FinishQueuedJobs();
  // Stops and joins the workers and frees everything; jobs still queued (those waiting for tokens
  // that never went, or queued after FinishQueuedJobs) are dropped.
  void Shutdown();

  int64_t AddJob(JobRoutine routine, int64_t reserved, void* data, int32_t holdToken, const int32_t* waitTokens,
                 int32_t waitCount, bool mainThread);
  int32_t CreateTaskToken();
  void AcquireTaskToken(int32_t token);
  bool TryAcquireTaskToken(int32_t token);  // false, and nothing reported, when the token does not exist
  void ReleaseTaskToken(int32_t token);
  bool TokenExists(int32_t token);
  // Slots of the token map at first; it doubles above 0.6 load.
  static constexpr int32_t kTokenMapSlots = 128;
  int64_t RunMainThreadJobs(int64_t budgetMicros);

  int32_t WorkerCount() const { return m_workerCount; }
  JobWorker* Worker(int32_t i) const { return m_workers[i]; }
  JobWorker* MainThreadWorker() const { return m_mainWorker; }

  // Misuse reports ("token %d doesn't exist", ...) go to the runtime error
  // reporter; tests put a recorder in its place (null restores it).
  using ReportFn = void (*)(const char* text);
  static void SetReporter(ReportFn fn);
  static void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

 private:
  // Asks every worker thread to stop, then joins them all (each finishes the job it runs): no
  // worker is left to wake one that has gone.
  void StopWorkerThreads();
  // Wakes the workers that hold queued jobs: one of them may have waited for a token that went.
  void WakeBlockedWorkers();

  JobWorker** m_workers = nullptr;
  int32_t m_workerCount = 0;
  JobWorker* m_mainWorker = nullptr;
  std::atomic<int32_t> m_tokenCounter{0};
  TaskTokenMap* m_tokens = nullptr;
  Mutex m_lock;  // "JobManager": the token map
};

// The process's one job manager, made by start-up; null before.
extern JobManager* g_pJobManager;
