// JobManager: worker queues, the main-thread queue, task tokens and the worker thread loop.
#include "core/JobManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "platform/thread.h"

JobManager* g_pJobManager = nullptr;

namespace {

constexpr size_t kReportBytes = 1024;

std::atomic<int64_t> g_nextJobId{0};

void DefaultReport(const char* text) { Code_ReportError("%s", text); }
std::atomic<JobManager::ReportFn> g_report{DefaultReport};

}  // namespace

static int32_t RefCountOf(const TaskTokenMap::Entry* e) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(e->value));
}
static void SetRefCount(TaskTokenMap::Entry* e, int32_t count) {
  e->value = reinterpret_cast<void*>(static_cast<intptr_t>(count));
}

// ---------------------------------------------------------------------------
// JobWorker

void JobWorker::Init(JobManager* manager, int32_t index, bool withThread) {
  m_manager = manager;
  m_index = index;
  m_thread = withThread ? Thread_NewInfo() : nullptr;
  m_wake = withThread ? plat::Event_New() : nullptr;
  m_capacity = kInitialCapacity;
  m_ring = static_cast<JobEntry**>(QV_CALLOC(sizeof(JobEntry*) * m_capacity));
  m_head = m_tail = 0;
  m_queued.store(0);
  m_highest = 0;
  m_state.store(kWorking);
  m_currentJob.store(-1);
  Mutex_Create(&m_lock, "JobWorker");
}

static void FreeEntry(JobEntry* entry) {
  if (entry->waitTokens) QV_FREE(entry->waitTokens);
  QV_FREE(entry);
}

void JobWorker::StopThread() {
  if (m_thread) {
    Thread_RequestStop(m_thread);
    Wake();
    Thread_StopAndFree(m_thread);
    m_thread = nullptr;
  }
}

void JobWorker::Wake() {
  if (m_wake) plat::Event_Set(m_wake);
}

void JobWorker::WaitForWork() {
  if (m_wake) plat::Event_Wait(m_wake);
}

void JobWorker::Free() {
  StopThread();
  for (int32_t n = m_queued.load(), i = m_head; n > 0; --n, i = (i + 1) % m_capacity) FreeEntry(m_ring[i]);
  QV_FREE(m_ring);
  m_ring = nullptr;
  m_queued.store(0);
  m_capacity = 0;
  plat::Event_Delete(m_wake);
  m_wake = nullptr;
  Mutex_Destroy(&m_lock);
}

int64_t JobWorker::PushJob(JobRoutine routine, int64_t reserved, void* data, int32_t holdToken,
                           const int32_t* waitTokens, int32_t waitCount) {
  if (!routine) return -1;
  auto* entry = static_cast<JobEntry*>(QV_ALLOC(sizeof(JobEntry)));
  entry->id = g_nextJobId.fetch_add(1);
  entry->routine = routine;
  entry->reserved = reserved;
  entry->data = data;
  entry->holdToken = holdToken;
  entry->waitTokens = nullptr;
  entry->waitCount = 0;
  // A missing token is reported once the job is queued: the report may throw.
  bool holdExists = holdToken < 0 || m_manager->TryAcquireTaskToken(holdToken);
  if (waitTokens && waitCount > 0) {
    entry->waitTokens = static_cast<int32_t*>(QV_ALLOC(sizeof(int32_t) * waitCount));
    std::memcpy(entry->waitTokens, waitTokens, sizeof(int32_t) * waitCount);
    entry->waitCount = waitCount;
  }

  // Once queued the entry belongs to the consumer, which may already have freed it.
  int64_t id = entry->id;
  {
    MutexLock hold(&m_lock);
    Enqueue(entry);
  }
  Wake();
  if (!holdExists) JobManager::Report("JobManager::AcquireTaskToken() - token %d doesn't exist\n", holdToken);
  return id;
}

void JobWorker::Enqueue(JobEntry* entry) {
  int32_t queued = m_queued.load();
  if (queued >= m_capacity - 1) {
    int32_t oldCapacity = m_capacity;
    m_capacity = oldCapacity ? oldCapacity * 2 : 2;
    m_ring = static_cast<JobEntry**>(QV_REALLOC(m_ring, sizeof(JobEntry*) * m_capacity));
    // Unwrap: the entries before head move up behind the old end.
    if (m_tail < m_head) {
      for (int32_t i = 0; i < m_tail; ++i) m_ring[oldCapacity + i] = m_ring[i];
      m_tail += oldCapacity;
    }
  }
  m_ring[m_tail] = entry;
  m_tail = (m_tail + 1) % m_capacity;
  queued = m_queued.fetch_add(1) + 1;
  if (queued > m_highest) m_highest = queued;
}

bool JobWorker::IsRunnable(const JobEntry* entry) {
  for (int32_t i = 0; i < entry->waitCount; ++i) {
    if (m_manager->TokenExists(entry->waitTokens[i])) return false;
  }
  return true;
}

bool JobWorker::RunNextJob() {
  if (m_queued.load() == 0) return false;
  JobEntry* job = nullptr;
  {
    MutexLock hold(&m_lock);
    int32_t pos = m_head;
    for (; pos != m_tail; pos = (pos + 1) % m_capacity) {
      if (IsRunnable(m_ring[pos])) break;
    }
    if (pos == m_tail) return false;
    job = m_ring[pos];
    // The overtaken head job takes the runner's place.
    if (pos != m_head) m_ring[pos] = m_ring[m_head];
    m_head = (m_head + 1) % m_capacity;
    m_queued.fetch_sub(1);
  }
  m_currentJob.store(job->id);
  job->routine(job->data);
  int32_t held = job->holdToken;
  m_currentJob.store(-1);
  FreeEntry(job);
  if (held >= 0) m_manager->ReleaseTaskToken(held);
  return true;
}

// A worker with nothing it may run sleeps on its event instead of polling its queue: six workers
// polling every 250 microseconds took a third of a core while the game did nothing. A push to its
// queue, the end of a token and a stop request set the event; a set that comes between the look at
// the queue and the wait makes the wait return at once, so none is missed.
int JobWorker_ThreadMain(ThreadInfo* info) {
  auto* worker = static_cast<JobWorker*>(info->data);
  for (;;) {
    if (Thread_StopRequested(info)) return 0;
    if (worker->Queued() > 0) {
      worker->SetState(JobWorker::kWorking);
      if (worker->RunNextJob()) continue;
    } else {
      worker->SetState(JobWorker::kIdle);
    }
    worker->WaitForWork();
  }
}

// ---------------------------------------------------------------------------
// JobManager

int32_t JobManager::WorkerCountFor(uint32_t processors) {
  return processors > 3 ? static_cast<int32_t>(processors - 2) : 1;
}

void JobManager::Init() { InitWithWorkers(WorkerCountFor(plat::Thread_ProcessorCount())); }

void JobManager::InitWithWorkers(int32_t n) {
  m_workerCount = n > 0 ? n : 0;
  m_workers = m_workerCount ? new JobWorker*[m_workerCount] : nullptr;
  for (int32_t i = 0; i < m_workerCount; ++i) {
    m_workers[i] = new JobWorker();
    m_workers[i]->Init(this, i, true);
  }
  m_mainWorker = new JobWorker();
  m_mainWorker->Init(this, -1, false);
  m_tokens = new TaskTokenMap(kTokenMapSlots);
  Mutex_Create(&m_lock, "JobManager");
}

void JobManager::StartWorkers() {
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker* w = m_workers[i];
    if (w->Thread()) Thread_Start(w->Thread(), JobWorker_ThreadMain, w, "Job Worker Thread", kThreadNormal);
  }
}

void JobManager::StopWorkerThreads() {
  // Every worker is asked first, so none takes a further job while another is being joined.
  for (int32_t i = 0; i < m_workerCount; ++i)
    if (ThreadInfo* thread = m_workers[i]->Thread()) {
      Thread_RequestStop(thread);
      m_workers[i]->Wake();
    }
  for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i]->StopThread();
}

void JobManager::WakeBlockedWorkers() {
  for (int32_t i = 0; i < m_workerCount; ++i)
    if (m_workers[i]->Queued() > 0) m_workers[i]->Wake();
}

void JobManager::FinishQueuedJobs() {
  // With the workers stopped the calling thread is every queue's only consumer.
  StopWorkerThreads();
  for (bool ran = true; ran;) {
    ran = false;
    for (int32_t i = -1; i < m_workerCount; ++i) {
      JobWorker* worker = i < 0 ? m_mainWorker : m_workers[i];
      while (worker->RunNextJob()) ran = true;
    }
  }
}

void JobManager::Shutdown() {
  // A running worker may still wake the others (a token its job releases): all stop before any
  // worker's event goes.
  StopWorkerThreads();
  for (int32_t i = 0; i < m_workerCount; ++i) {
    m_workers[i]->Free();
    delete m_workers[i];
  }
  delete[] m_workers;
  m_workers = nullptr;
  m_workerCount = 0;
  if (m_mainWorker) {
    m_mainWorker->Free();
    delete m_mainWorker;
    m_mainWorker = nullptr;
  }
  delete m_tokens;
  m_tokens = nullptr;
  Mutex_Destroy(&m_lock);
}

int64_t JobManager::AddJob(JobRoutine routine, int64_t reserved, void* data, int32_t holdToken,
                           const int32_t* waitTokens, int32_t waitCount, bool mainThread) {
  if (m_workerCount == 0 || mainThread)
    return m_mainWorker->PushJob(routine, reserved, data, holdToken, waitTokens, waitCount);
  int32_t n = m_workerCount < kMaxCandidates ? m_workerCount : kMaxCandidates;
  JobWorker* best = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    JobWorker* candidate = m_workerCount > kMaxCandidates ? m_workers[std::rand() % m_workerCount] : m_workers[i];
    int32_t queued = candidate->Queued();
    if (queued == 0) {
      best = candidate;
      break;
    }
    if (!best || queued < best->Queued()) best = candidate;
  }
  return best->PushJob(routine, reserved, data, holdToken, waitTokens, waitCount);
}

int32_t JobManager::CreateTaskToken() {
  MutexLock hold(&m_lock);
  int32_t token = m_tokenCounter.fetch_add(1);
  if (m_tokenCounter.load() < 0) m_tokenCounter.store(0);
  m_tokens->Insert(token, reinterpret_cast<void*>(intptr_t{1}));
  return token;
}

bool JobManager::TryAcquireTaskToken(int32_t token) {
  MutexLock hold(&m_lock);
  TaskTokenMap::Entry* e = m_tokens->Find(token);
  if (e) SetRefCount(e, RefCountOf(e) + 1);
  return e != nullptr;
}

void JobManager::AcquireTaskToken(int32_t token) {
  if (!TryAcquireTaskToken(token)) Report("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token) {
  int32_t count = 0;
  bool found = false;
  {
    MutexLock hold(&m_lock);
    if (TaskTokenMap::Entry* e = m_tokens->Find(token)) {
      found = true;
      count = RefCountOf(e);
      if (count == 1) m_tokens->Remove(token);
      else if (count > 1) SetRefCount(e, count - 1);
    }
  }
  // The jobs that waited for the token may run now.
  if (found && count == 1) WakeBlockedWorkers();
  // Reported outside the lock: the report may throw.
  if (!found) Report("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
  else if (count <= 0)
    Report("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n", token,
           count - 1);
}

bool JobManager::TokenExists(int32_t token) {
  MutexLock hold(&m_lock);
  return m_tokens->Find(token) != nullptr;
}

int64_t JobManager::RunMainThreadJobs(int64_t budgetMicros) {
  if (m_mainWorker->Queued() == 0) return budgetMicros;
  int64_t start = Timing_GetMicroseconds();
  int64_t now = start;
  while (now < start + budgetMicros) {
    if (m_mainWorker->Queued() == 0) break;
    m_mainWorker->SetState(JobWorker::kWorking);
    // The main thread never sleeps here: a blocked queue is simply tried again.
    if (!m_mainWorker->RunNextJob()) m_mainWorker->SetState(JobWorker::kIdle);
    now = Timing_GetMicroseconds();
  }
  int64_t left = budgetMicros - (now - start);
  return left > 0 ? left : 0;
}

void JobManager::SetReporter(ReportFn fn) { g_report.store(fn ? fn : DefaultReport); }

void JobManager::Report(const char* fmt, ...) {
  char text[kReportBytes];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  g_report.load()(text);
}
