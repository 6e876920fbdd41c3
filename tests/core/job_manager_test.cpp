// Tests of the job manager: worker and main-thread queues, task tokens, queue order, reports and
// the finish of queued jobs at a game's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "core/Timing.h"
#include "platform/clock.h"

namespace {

// A hand-driven microsecond clock; with autoStep every reading advances it,
// so that a main-thread loop that runs nothing still reaches its budget.
std::atomic<int64_t> g_fakeNow{0};
std::atomic<int64_t> g_autoStep{0};
int64_t FakeFrequency() { return 1000000; }
int64_t FakeCounter() { return g_fakeNow.fetch_add(g_autoStep.load()); }
int64_t FakeTickMs() { return g_fakeNow.load() / 1000; }
void FakeWait(int64_t micros) { g_fakeNow.fetch_add(micros); }
const plat::ClockOps kFakeClock = {FakeFrequency, FakeCounter, FakeTickMs, FakeWait};

std::vector<std::string> g_reports;
void CaptureReport(const char* text) { g_reports.emplace_back(text); }

// Everything on the main-thread queue, on a clock the test drives.
class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock_SetOps(&kFakeClock);
    g_fakeNow = 1000000;
    g_autoStep = 0;
    Timing_Init();
    g_reports.clear();
    JobManager::SetReporter(CaptureReport);
    jm.InitWithWorkers(0);
  }
  void TearDown() override {
    jm.Shutdown();
    JobManager::SetReporter(nullptr);
    plat::Clock_SetOps(nullptr);
    Timing_Init();
  }
  JobManager jm;
};

struct Recorder {
  std::vector<int>* order;
  int tag;
};
void RecordJob(void* data) {
  auto* r = static_cast<Recorder*>(data);
  r->order->push_back(r->tag);
}

TEST(JobManagerWorkers, WorkerCountFollowsProcessorCount) {
  struct Case {
    uint32_t processors;
    int32_t workers;
  };
  for (Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{10, 8}})
    EXPECT_EQ(JobManager::WorkerCountFor(c.processors), c.workers) << c.processors << " processors";
}

TEST_F(MainQueueTest, NullRoutineIsRefused) {
  EXPECT_EQ(jm.AddJob(nullptr, 0, nullptr, -1, nullptr, 0, true), -1);
  EXPECT_EQ(jm.MainThreadWorker()->Queued(), 0);
}

TEST_F(MainQueueTest, BudgetIsReturnedWhenNothingIsQueued) { EXPECT_EQ(jm.RunMainThreadJobs(5000), 5000); }

void TakesMicros(void* data) { g_fakeNow.fetch_add(*static_cast<int64_t*>(data)); }

TEST_F(MainQueueTest, RunningJobsSpendsTheBudget) {
  int64_t shortJob = 1200;
  jm.AddJob(TakesMicros, 0, &shortJob, -1, nullptr, 0, true);
  EXPECT_EQ(jm.RunMainThreadJobs(5000), 3800);

  int64_t longJob = 10000;
  jm.AddJob(TakesMicros, 0, &longJob, -1, nullptr, 0, true);
  jm.AddJob(TakesMicros, 0, &longJob, -1, nullptr, 0, true);
  EXPECT_EQ(jm.RunMainThreadJobs(5000), 0);
  // The budget ran out after the first long job; the second waits for the next frame.
  EXPECT_EQ(jm.MainThreadWorker()->Queued(), 1);
  EXPECT_EQ(jm.RunMainThreadJobs(20000), 10000);
}

TEST_F(MainQueueTest, JobsKeepTheirOrderWhileTheRingGrowsAndWraps) {
  std::vector<int> order;
  std::vector<Recorder> recs(40);
  for (int i = 0; i < 40; ++i) recs[i] = Recorder{&order, i};
  for (int i = 0; i < 5; ++i) jm.AddJob(RecordJob, 0, &recs[i], -1, nullptr, 0, true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(jm.MainThreadWorker()->RunNextJob());
  // Head is now at 3: these pushes wrap around the end of the ring before it grows.
  for (int i = 5; i < 40; ++i) jm.AddJob(RecordJob, 0, &recs[i], -1, nullptr, 0, true);
  EXPECT_GE(jm.MainThreadWorker()->Capacity(), 38);
  EXPECT_EQ(jm.MainThreadWorker()->Highest(), 37);
  while (jm.MainThreadWorker()->RunNextJob()) {
  }
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST_F(MainQueueTest, BlockedJobIsOvertakenAndTakesTheOvertakersPlace) {
  std::vector<int> order;
  Recorder a{&order, 0}, b{&order, 1}, c{&order, 2};
  int32_t t = jm.CreateTaskToken();
  jm.AddJob(RecordJob, 0, &a, -1, &t, 1, true);
  jm.AddJob(RecordJob, 0, &b, -1, nullptr, 0, true);
  jm.AddJob(RecordJob, 0, &c, -1, nullptr, 0, true);
  EXPECT_TRUE(jm.MainThreadWorker()->RunNextJob());
  EXPECT_TRUE(jm.MainThreadWorker()->RunNextJob());
  EXPECT_FALSE(jm.MainThreadWorker()->RunNextJob());  // only the blocked job is left
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  jm.ReleaseTaskToken(t);
  EXPECT_TRUE(jm.MainThreadWorker()->RunNextJob());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(MainQueueTest, WaitingForATokenThatDoesNotExistRunsAtOnce) {
  std::vector<int> order;
  Recorder r{&order, 7};
  int32_t neverMade = 424242;
  int32_t released = jm.CreateTaskToken();
  jm.ReleaseTaskToken(released);
  int32_t waits[] = {neverMade, released};
  jm.AddJob(RecordJob, 0, &r, -1, waits, 2, true);
  jm.RunMainThreadJobs(1000);
  EXPECT_EQ(order, (std::vector<int>{7}));
}

TEST_F(MainQueueTest, WaiterRunsOnlyAfterCreatorAndEveryHolderReleased) {
  std::vector<int> order;
  Recorder holders[3] = {{&order, 1}, {&order, 2}, {&order, 3}};
  Recorder waiter{&order, 9};
  int32_t t = jm.CreateTaskToken();
  // The waiter is queued first so that it is tried before every holder.
  jm.AddJob(RecordJob, 0, &waiter, -1, &t, 1, true);
  for (Recorder& h : holders) jm.AddJob(RecordJob, 0, &h, t, nullptr, 0, true);

  g_autoStep = 100;  // the loop spins on the blocked waiter until the budget is spent
  EXPECT_EQ(jm.RunMainThreadJobs(5000), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(jm.TokenExists(t));  // the creator still holds it
  EXPECT_EQ(jm.MainThreadWorker()->GetState(), JobWorker::kIdle);

  jm.ReleaseTaskToken(t);
  EXPECT_FALSE(jm.TokenExists(t));
  jm.RunMainThreadJobs(5000);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 9}));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(MainQueueTest, TokenMisuseIsReported) {
  int32_t t = jm.CreateTaskToken();
  jm.ReleaseTaskToken(t);
  jm.ReleaseTaskToken(t);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "JobManager::ReleaseTaskToken() - token " + std::to_string(t) + " doesn't exist\n");

  // Holding a token that does not exist is reported, and the job still runs.
  std::vector<int> order;
  Recorder r{&order, 5};
  EXPECT_GE(jm.AddJob(RecordJob, 0, &r, 777777, nullptr, 0, true), 0);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1], "JobManager::AcquireTaskToken() - token 777777 doesn't exist\n");
  jm.RunMainThreadJobs(1000);
  EXPECT_EQ(order, (std::vector<int>{5}));
  // Its automatic release then finds no token either.
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[2], "JobManager::ReleaseTaskToken() - token 777777 doesn't exist\n");
}

TEST_F(MainQueueTest, TokensCountUpAndSurviveTheMapGrowing) {
  std::vector<int32_t> tokens;
  for (int i = 0; i < 500; ++i) tokens.push_back(jm.CreateTaskToken());
  for (int i = 1; i < 500; ++i) ASSERT_EQ(tokens[i], tokens[i - 1] + 1);
  // Remove every other token; the rest must still be found after the gaps close.
  for (int i = 0; i < 500; i += 2) jm.ReleaseTaskToken(tokens[i]);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(jm.TokenExists(tokens[i]), i % 2 == 1) << i;
  for (int i = 1; i < 500; i += 2) jm.ReleaseTaskToken(tokens[i]);
  EXPECT_TRUE(g_reports.empty());
}

// Worker threads, real clock.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_Init();
    g_reports.clear();
    JobManager::SetReporter(CaptureReport);
    jm.InitWithWorkers(3);
    jm.StartWorkers();
  }
  void TearDown() override {
    jm.Shutdown();
    JobManager::SetReporter(nullptr);
  }
  JobManager jm;
};

// Shared state of the threaded tests; waits are bounded so a fault fails instead of hanging.
struct Board {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  bool gateOpen = false;
  std::vector<std::thread::id> threads;
  int holdersDoneWhenWaiterRan = -1;
  bool creatorReleasedWhenWaiterRan = false;
  bool creatorReleased = false;

  bool WaitDone(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done >= n; });
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(m);
    ++done;
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
};

void CountJob(void* data) { static_cast<Board*>(data)->Finish(); }

TEST_F(WorkerTest, JobsRunOnWorkerThreads) {
  Board board;
  for (int i = 0; i < 64; ++i) ASSERT_GE(jm.AddJob(CountJob, 0, &board, -1, nullptr, 0, false), 0);
  ASSERT_TRUE(board.WaitDone(64));
  for (std::thread::id id : board.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(WorkerTest, MainThreadJobRunsOnlyInsideRunMainThreadJobs) {
  Board mainBoard, workerBoard;
  jm.AddJob(CountJob, 0, &mainBoard, -1, nullptr, 0, true);
  // Once a later worker job has finished, the workers had every chance to take it.
  jm.AddJob(CountJob, 0, &workerBoard, -1, nullptr, 0, false);
  ASSERT_TRUE(workerBoard.WaitDone(1));
  EXPECT_EQ(mainBoard.done, 0);
  EXPECT_EQ(jm.MainThreadWorker()->Queued(), 1);
  jm.RunMainThreadJobs(1000000);
  ASSERT_EQ(mainBoard.done, 1);
  EXPECT_EQ(mainBoard.threads[0], std::this_thread::get_id());
}

void GatedHolder(void* data) {
  auto* b = static_cast<Board*>(data);
  {
    std::unique_lock<std::mutex> lock(b->m);
    b->cv.wait_for(lock, std::chrono::seconds(20), [&] { return b->gateOpen; });
  }
  b->Finish();
}

void Waiter(void* data) {
  auto* b = static_cast<Board*>(data);
  {
    std::lock_guard<std::mutex> lock(b->m);
    b->holdersDoneWhenWaiterRan = b->done;
    b->creatorReleasedWhenWaiterRan = b->creatorReleased;
  }
  b->Finish();
}

TEST_F(WorkerTest, WaiterStartsAfterTheCreatorAndThreeHolders) {
  Board board;
  int32_t t = jm.CreateTaskToken();
  for (int i = 0; i < 3; ++i) jm.AddJob(GatedHolder, 0, &board, t, nullptr, 0, false);
  jm.AddJob(Waiter, 0, &board, -1, &t, 1, false);
  {
    std::lock_guard<std::mutex> lock(board.m);
    board.gateOpen = true;
    board.cv.notify_all();
  }
  ASSERT_TRUE(board.WaitDone(3));
  {
    std::lock_guard<std::mutex> lock(board.m);
    board.creatorReleased = true;
  }
  jm.ReleaseTaskToken(t);
  ASSERT_TRUE(board.WaitDone(4));
  EXPECT_EQ(board.holdersDoneWhenWaiterRan, 3);
  EXPECT_TRUE(board.creatorReleasedWhenWaiterRan);
  EXPECT_TRUE(g_reports.empty());
}

// An idle worker sleeps until a job is pushed: each job pushed to a worker that has gone idle again
// runs (a lost wake-up would leave it queued until the bounded wait fails), a burst runs in queue
// order, and sleeping workers stop when the manager shuts down.
struct Numbered {
  Board* board;
  std::vector<int>* order;
  int n;
};
void RunNumbered(void* data) {
  auto* job = static_cast<Numbered*>(data);
  {
    std::lock_guard<std::mutex> lock(job->board->m);
    job->order->push_back(job->n);
  }
  job->board->Finish();
}

TEST(JobManagerIdle, ASleepingWorkerWakesForEachJobAndKeepsTheirOrder) {
  Timing_Init();
  JobManager jm;
  jm.InitWithWorkers(1);
  jm.StartWorkers();
  Board board;
  std::vector<int> order, expected;
  std::vector<Numbered> jobs;
  constexpr int kOneByOne = 20, kBurst = 200;
  for (int i = 0; i < kOneByOne + kBurst; ++i) jobs.push_back({&board, &order, i});
  for (int i = 0; i < kOneByOne; ++i) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (jm.Worker(0)->GetState() != JobWorker::kIdle && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    jm.AddJob(RunNumbered, 0, &jobs[size_t(i)], -1, nullptr, 0, false);
    ASSERT_TRUE(board.WaitDone(i + 1)) << "job " << i;
  }
  for (int i = kOneByOne; i < kOneByOne + kBurst; ++i) jm.AddJob(RunNumbered, 0, &jobs[size_t(i)], -1, nullptr, 0, false);
  ASSERT_TRUE(board.WaitDone(kOneByOne + kBurst));
  for (int i = 0; i < kOneByOne + kBurst; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  for (std::thread::id id : board.threads) EXPECT_NE(id, std::this_thread::get_id());
  jm.Shutdown();
}

// The end of a game: every queued job that may run is run on the calling thread, also those the
// jobs queue; a job waiting for a token that never goes stays queued for Shutdown to drop. (The
// runner's tests end a game with running workers.)
struct Chain {
  JobManager* jm;
  Board* board;
};
void QueueAnother(void* data) {
  auto* c = static_cast<Chain*>(data);
  c->board->Finish();
  c->jm->AddJob(CountJob, 0, c->board, -1, nullptr, 0, false);
}

TEST(JobManagerFinish, QueuedJobsRunOnTheCallerAndTheBlockedOnesStay) {
  g_reports.clear();
  JobManager::SetReporter(CaptureReport);
  JobManager jm;
  jm.InitWithWorkers(2);  // not started: every job waits in its queue
  Board board, blocked;
  const int32_t never = jm.CreateTaskToken();
  Chain chain{&jm, &board};
  jm.AddJob(QueueAnother, 0, &chain, -1, nullptr, 0, false);
  jm.AddJob(CountJob, 0, &board, -1, nullptr, 0, true);
  jm.AddJob(CountJob, 0, &blocked, -1, &never, 1, false);
  jm.AddJob(CountJob, 0, &board, -1, nullptr, 0, false);
  jm.FinishQueuedJobs();
  // The chain, the job it queued, the main-thread job and the last worker job, all on the caller.
  EXPECT_EQ(board.done, 4);
  for (std::thread::id id : board.threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(blocked.done, 0);
  int32_t queued = jm.MainThreadWorker()->Queued();
  for (int32_t i = 0; i < jm.WorkerCount(); ++i) queued += jm.Worker(i)->Queued();
  EXPECT_EQ(queued, 1);
  jm.Shutdown();
  EXPECT_EQ(blocked.done, 0);
  EXPECT_TRUE(g_reports.empty());
  JobManager::SetReporter(nullptr);
}

}  // namespace
