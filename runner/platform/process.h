// Platform processes and environment: launching programs by argument vector, the executable's path, variables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ProcessHandle;

// Process launch goes through a table so that tests can record launches
// instead of starting programs. The program never passes through a shell:
// argv[0] is the program (looked for on PATH when it names no folder) and each
// further element one argument.
struct ProcessOps {
  // Starts the program in `workingFolder` (the current folder when empty);
  // null on failure with the system error code in *error.
  ProcessHandle* (*spawn)(const std::vector<std::string>& argv, const std::string& workingFolder, int* error);
  // True while the process runs; once it has ended, false with its exit code.
  bool (*running)(ProcessHandle* process, int* exitCode);
  void (*release)(ProcessHandle* process);  // forgets the handle; a running process goes on
};
const ProcessOps& Process_RealOps();
void Process_SetOps(const ProcessOps* ops);  // null restores the real table
const ProcessOps& Process_Ops();

// Full path of the running executable; empty when it cannot be read.
std::string Process_ExecutablePath();

// Bytes of memory private to this process (its own clean and dirty pages); -1 when the system
// does not say.
int64_t Process_PrivateBytes();

// The id of the running process.
int Process_Id();

// Asks the C runtime heap to keep the memory of freed large blocks for reuse instead of giving it
// back to the system at once (see process.cpp for the bounds).
void Process_KeepFreedHeapMemory();

// Maps bytes (a multiple of 2 MB) of zeroed memory starting on a 2 MB boundary, which the system
// may back with huge pages, so that first touching it costs one fault per 2 MB rather than one per
// page. Never unmapped. Null when the system has no memory to map.
void* Process_MapLargePageRegion(size_t bytes);

// ---- stop signals ----
// SIGINT, SIGTERM and SIGHUP (the terminal the runner runs in closed) stop the runner at any time,
// all three alike. While the frame loop listens, the first one is a quit request that the loop
// takes (the game then ends as when its window is closed, and the shut-down writes what the game
// left open); before and outside the loop, while a modal dialog waits for the user (a BlockingScope
// is open) and on a second signal, the process exits at once with the stop exit code. Installed
// before any library that would take the signals for itself (SDL leaves handlers it finds in place).
void Process_InstallStopSignals();
// The code the process exits with when a signal ends it at once: the code the run would end
// with now (1 while no game has started, then the game's).
void Process_SetStopExitCode(int code);
int Process_StopExitCode();
void Process_ListenForStop(bool listening);
// True once when a stop signal asked the listening frame loop to quit.
bool Process_TakeStopRequest();
// Whether a stop signal came (the runner then plays no further game).
bool Process_StopRequested();
// Marks the thread as waiting in a modal dialog for as long as it lives.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;
};

// The running kernel's release as major and minor numbers ("6.1.0-13-amd64" gives 6 and 1);
// false when it cannot be read.
bool OS_KernelVersion(int32_t* major, int32_t* minor);

// The value of an environment variable; false when it is not set.
bool Env_Get(const char* name, std::string* value);

}  // namespace plat
