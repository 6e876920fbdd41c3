// Job workers at rest, as a game that does little keeps them: the latency from pushing a job to a
// sleeping worker to the job's start, and the processor time the idle workers take in a second of
// wall time, for the job manager's workers (asleep on their events until a push) against the same
// queues served by the former worker loop, which polled its queue every 250 microseconds
// (PollingByHand). As many workers as the runner starts on this machine. Ends with the latency
// ratio (goal: at most 2) and the idle workers' share of a core and processor time per idle minute
// (goal: under 1% of a core).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "core/Thread.h"
#include "core/Timing.h"
#include "platform/thread.h"
#include "ratio_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The former worker loop: an idle worker looked at its queue every 250 microseconds.
constexpr int64_t kPollMicros = 250;
int PollingMain(ThreadInfo* info) {
  auto* worker = static_cast<JobWorker*>(info->data);
  for (;;) {
    if (Thread_StopRequested(info)) return 0;
    if (worker->Queued() > 0) {
      worker->SetState(JobWorker::kWorking);
      if (worker->RunNextJob()) continue;
    } else {
      worker->SetState(JobWorker::kIdle);
    }
    Timing_WaitMicroseconds(kPollMicros, false);
  }
}

int32_t Workers() { return JobManager::WorkerCountFor(plat::Thread_ProcessorCount()); }

// The job manager with the runner's worker count, its workers started with their own loop or with
// the polling one; shut down when it goes.
struct Workforce {
  explicit Workforce(bool polling) {
    jm.InitWithWorkers(Workers());
    if (!polling) {
      jm.StartWorkers();
      return;
    }
    for (int32_t i = 0; i < jm.WorkerCount(); ++i)
      Thread_Start(jm.Worker(i)->Thread(), PollingMain, jm.Worker(i), "Job Worker Thread", kThreadNormal);
  }
  ~Workforce() { jm.Shutdown(); }
  JobManager jm;
};

std::atomic<int64_t> g_started{0};
void MarkStart(void*) { g_started.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }

// One iteration: the workers rest for 2 ms (untimed), then one job is pushed; the time from the
// push to the job's first instruction.
void JobStart(benchmark::State& state, bool polling) {
  Workforce force(polling);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_started.store(0);
    const int64_t pushed = Clock::now().time_since_epoch().count();
    force.jm.AddJob(MarkStart, 0, nullptr, -1, nullptr, 0, false);
    int64_t started = 0;
    while ((started = g_started.load(std::memory_order_acquire)) == 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(started - pushed)).count());
  }
}
void BM_JobStart(benchmark::State& state) { JobStart(state, false); }
void BM_JobStartPollingByHand(benchmark::State& state) { JobStart(state, true); }

// One iteration: a second of wall time with every worker idle; the time reported is the process's
// processor time in it (the sleeping main thread takes next to none).
void IdleSecond(benchmark::State& state, bool polling) {
  Workforce force(polling);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the workers reach their rest
  for (auto _ : state) {
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.SetIterationTime(double(std::clock() - before) / CLOCKS_PER_SEC);
  }
}
void BM_IdleSecond(benchmark::State& state) { IdleSecond(state, false); }
void BM_IdleSecondPollingByHand(benchmark::State& state) { IdleSecond(state, true); }

BENCHMARK(BM_JobStart)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobStartPollingByHand)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleSecondPollingByHand)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MemoryManager::Start();  // the pools, as in the runner
  Timing_Init();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio lines in the one form the bench tools gather: "ratio: <what> = <value> (goal: at most <goal>)".
  std::printf("%d workers\n", int(Workers()));
  if (const auto ratio = reporter.Ratio("BM_JobStart/iterations:200/manual_time",
                                        "BM_JobStartPollingByHand/iterations:200/manual_time"))
    PrintRatio("push to start, waking workers / polling workers", *ratio, 2);
  // Milliseconds of processor time per second of wall time: tenths of a per cent of a core.
  const auto idle = reporter.Median("BM_IdleSecond/iterations:1/manual_time");
  const auto polling = reporter.Median("BM_IdleSecondPollingByHand/iterations:1/manual_time");
  if (idle && polling) {
    std::printf("idle workers: %.2f s of processor time per idle minute (polling: %.1f s)\n", *idle * 60 / 1000,
                *polling * 60 / 1000);
    PrintRatio("idle workers' processor time per wall time, in per cent", *idle / 10, 1);
    PrintRatio("polling workers' processor time per wall time, in per cent", *polling / 10);
  }
  benchmark::Shutdown();
  return 0;
}
