// JobPass: tests that drive the asynchronous pass while job workers run. A job manager of the
// test's own stands in for the runner's, and every pass runs the way the frame does: under the
// buffers' frame lock, main-thread jobs first, then the asynchronous list.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"

class JobPass {
 public:
  // Workers are made at once; they take jobs only after StartWorkers.
  void Install(int32_t workers, bool start = true) {
    saved_ = g_pJobManager;
    jobs_.InitWithWorkers(workers);
    if (start) jobs_.StartWorkers();
    g_pJobManager = &jobs_;
  }
  void StartWorkers() { jobs_.StartWorkers(); }
  void Remove() {
    jobs_.Shutdown();
    g_pJobManager = saved_;
  }
  static void Pass(AsyncDeliver deliver) {
    MutexLock lock(Buffer_FrameMutex());
    if (g_pJobManager != nullptr) g_pJobManager->RunMainThreadJobs(1000000);
    Async_ProcessList(deliver);
  }
  // Passes until done() holds (checked under the frame lock) or ten seconds passed.
  static bool PassUntil(AsyncDeliver deliver, const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      Pass(deliver);
      {
        MutexLock lock(Buffer_FrameMutex());
        if (done()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  JobManager& Jobs() { return jobs_; }

 private:
  JobManager jobs_;
  JobManager* saved_ = nullptr;
};

// The maps the asynchronous records build, kept as plain maps that the tests read: index m of
// AsyncMaps() is the map the record named m.
inline std::vector<std::map<std::string, double>>& AsyncMaps() {
  static std::vector<std::map<std::string, double>> maps;
  return maps;
}
inline void CaptureAsyncMaps() {
  AsyncMaps().clear();
  g_AsyncNeighbours.createMap = [] {
    AsyncMaps().emplace_back();
    return static_cast<int32_t>(AsyncMaps().size() - 1);
  };
  g_AsyncNeighbours.addReal = [](int32_t m, const char* k, double v) { AsyncMaps().at(m)[k] = v; };
}
