// Shared harness of the real-window tests: an Xvfb server of the test's own on a free display
// number, and a child run of the test executable pointed at that display.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace xvfb_test {

// The full path of `program` on PATH, or "" when it is not there.
inline std::string FindOnPath(const char* program) {
  namespace fs = std::filesystem;
  std::string path;
  if (!plat::Env_Get("PATH", &path)) path = "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Waits until the process ends or the time is up; true with its exit code when it ended.
inline bool WaitEnd(plat::ProcessHandle* process, std::chrono::milliseconds limit, int* code) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (plat::Process_Ops().running(process, code)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Server {
  plat::ProcessHandle* process = nullptr;
  int display = -1;
};

// Starts Xvfb on the first free display number of [first, first + 100) with a screen such as
// "640x480x24". "-terminate": the server ends when its last client leaves; "timeout" bounds it
// anyway, at `lifetime` seconds. On failure the server's process is null and *failure says why.
inline Server StartServer(const std::string& xvfb, const std::string& timeout, int first, const char* screen,
                          std::string* failure, int lifetime = 60) {
  namespace fs = std::filesystem;
  plat::Process_SetOps(nullptr);
  Server server;
  for (int n = first; n < first + 100 && server.process == nullptr; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    int error = 0;
    plat::ProcessHandle* p = plat::Process_Ops().spawn(
        {timeout, std::to_string(lifetime), xvfb, ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-terminate"}, "",
        &error);
    if (p == nullptr) {
      *failure = "cannot start Xvfb: error " + std::to_string(error);
      return server;
    }
    // The server's socket appears once it is up: a bound a busy machine's start stays far inside.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int code = 0;
    while (!fs::exists(socket) && plat::Process_Ops().running(p, &code) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(socket) && plat::Process_Ops().running(p, &code)) {
      server.process = p;
      server.display = n;
    } else {
      WaitEnd(p, std::chrono::seconds(2), &code);
      plat::Process_Ops().release(p);
    }
  }
  if (server.process == nullptr) *failure = "no free display number for Xvfb";
  return server;
}

// The longest a child on a test's server may run: "timeout" stops it a little after its test has
// stopped waiting, so that a child that hangs does not outlive the test.
constexpr std::chrono::seconds kChildWait{120};
inline std::vector<std::string> BoundedByTimeout(const std::string& timeout, std::vector<std::string> argv,
                                                 int seconds = int(kChildWait.count()) + 10) {
  argv.insert(argv.begin(), {timeout, std::to_string(seconds)});
  return argv;
}

// Runs this executable again (under `timeout`) with `args` after its path, DISPLAY on `display`
// and `marker` set to 1; both variables are restored afterwards. Null when the spawn failed.
inline plat::ProcessHandle* SpawnChild(const std::string& timeout, int display, const char* marker,
                                       const std::vector<std::string>& args) {
  std::string oldDisplay;
  const bool hadDisplay = plat::Env_Get("DISPLAY", &oldDisplay);
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv(marker, "1", 1);
  std::vector<std::string> argv = BoundedByTimeout(timeout, {plat::Process_ExecutablePath()});
  argv.insert(argv.end(), args.begin(), args.end());
  int error = 0;
  plat::ProcessHandle* child = plat::Process_Ops().spawn(argv, "", &error);
  unsetenv(marker);
  if (hadDisplay) setenv("DISPLAY", oldDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  return child;
}

// A child run on a server of its own, as the real-window tests make it.
struct ChildRun {
  bool missing = false;  // Xvfb or timeout is not installed: nothing ran
  std::string failure;   // the server or the child could not be started
  bool ended = false;    // the child ended within kChildWait
  int code = -1;         // its exit code when it ended
  bool serverEnded = false;  // the server ended within a minute after the child (its last client)
};

// Starts Xvfb (display numbers from `first`, `screen` as for StartServer), runs this executable's
// child tests with `marker` set and `args` on it, and waits for the child, then for the server.
inline ChildRun RunChildOnOwnServer(int first, const char* screen, const char* marker,
                                    const std::vector<std::string>& args) {
  ChildRun run;
  const std::string xvfb = FindOnPath("Xvfb");
  const std::string timeout = FindOnPath("timeout");
  if (xvfb.empty() || timeout.empty()) {
    run.missing = true;
    return run;
  }
  const Server xv = StartServer(xvfb, timeout, first, screen, &run.failure);
  if (xv.process == nullptr) return run;
  if (plat::ProcessHandle* child = SpawnChild(timeout, xv.display, marker, args); child != nullptr) {
    run.ended = WaitEnd(child, kChildWait, &run.code);
    plat::Process_Ops().release(child);
  } else {
    run.failure = "the child could not be started";
  }
  int serverCode = 0;
  run.serverEnded = WaitEnd(xv.process, std::chrono::seconds(60), &serverCode);
  plat::Process_Ops().release(xv.process);
  return run;
}

}  // namespace xvfb_test
