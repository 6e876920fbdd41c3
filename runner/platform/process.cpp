// Platform processes over posix_spawnp and waitpid; the environment through getenv; the kernel's
// release through uname.
#include "platform/process.h"

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace plat {

struct ProcessHandle {
  pid_t pid = -1;
  bool ended = false;
  int exitCode = 0;
};

static ProcessHandle* RealSpawn(const std::vector<std::string>& argv, const std::string& workingFolder, int* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // The child inherits nothing of ours beyond the standard streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // A program named without a folder ("xdg-open") is looked for on PATH, as a shell would.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = rc;
    return nullptr;
  }
  auto* handle = new ProcessHandle();
  handle->pid = pid;
  return handle;
}

static bool RealRunning(ProcessHandle* process, int* exitCode) {
  if (!process->ended) {
    int status = 0;
    pid_t rc = waitpid(process->pid, &status, WNOHANG);
    if (rc == 0) return true;
    process->ended = true;
    if (rc == process->pid) {
      if (WIFEXITED(status)) process->exitCode = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) process->exitCode = 128 + WTERMSIG(status);
    } else {
      process->exitCode = -1;
    }
  }
  if (exitCode) *exitCode = process->exitCode;
  return false;
}

static void RealRelease(ProcessHandle* process) {
  if (!process) return;
  // A child we no longer wait for is collected when it ends so that it leaves no zombie.
  if (!process->ended) {
    int status = 0;
    if (waitpid(process->pid, &status, WNOHANG) == 0) {
      pid_t pid = process->pid;
      std::thread([pid] {
        int s = 0;
        while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  delete process;
}

static constexpr ProcessOps kRealOps = {RealSpawn, RealRunning, RealRelease};
static std::atomic<const ProcessOps*> g_ops{&kRealOps};

const ProcessOps& Process_RealOps() { return kRealOps; }
void Process_SetOps(const ProcessOps* ops) { g_ops.store(ops ? ops : &kRealOps); }
const ProcessOps& Process_Ops() { return *g_ops.load(); }

std::string Process_ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

int Process_Id() { return int(getpid()); }

namespace {

// Read by the signal handler: lock-free atomics only, and _exit, are safe there.
std::atomic<int> g_stopExitCode{1};
std::atomic<int> g_blocking{0};
std::atomic<bool> g_listening{false};
std::atomic<bool> g_stopRequested{false};  // stays set: a second signal exits at once
std::atomic<bool> g_stopTaken{false};
// The signals that stop the runner, one path for all: the user's Ctrl+C, a polite kill, and the
// terminal going away.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) {
  // A listening frame loop takes the first request; nothing else would see it, and a second
  // signal means the first was not enough.
  if (g_blocking.load() > 0 || !g_listening.load() || g_stopRequested.exchange(true)) _exit(g_stopExitCode.load());
}

}  // namespace

void Process_InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void Process_SetStopExitCode(int code) { g_stopExitCode.store(code); }
int Process_StopExitCode() { return g_stopExitCode.load(); }
void Process_ListenForStop(bool listening) { g_listening.store(listening); }
bool Process_StopRequested() { return g_stopRequested.load(); }
bool Process_TakeStopRequest() { return g_stopRequested.load() && !g_stopTaken.exchange(true); }

BlockingScope::BlockingScope() { g_blocking.fetch_add(1); }
BlockingScope::~BlockingScope() { g_blocking.fetch_sub(1); }

bool OS_KernelVersion(int32_t* major, int32_t* minor) {
  struct utsname name;
  if (::uname(&name) != 0) return false;
  int a = 0, b = 0;
  if (std::sscanf(name.release, "%d.%d", &a, &b) != 2) return false;
  *major = a;
  *minor = b;
  return true;
}

bool Env_Get(const char* name, std::string* value) {
  if (!name) return false;
  const char* v = std::getenv(name);
  if (!v) return false;
  if (value) *value = v;
  return true;
}

int64_t Process_PrivateBytes() {
  // The kernel's summary of this process's mappings: private pages in kB.
  std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kilobytes = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long value = 0;
    if (std::sscanf(line, "Private_Clean: %lld kB", &value) == 1 || std::sscanf(line, "Private_Dirty: %lld kB", &value) == 1) {
      kilobytes += value;
      found = true;
    }
  }
  std::fclose(f);
  return found ? kilobytes * 1024 : -1;
}

// By default the C runtime maps each block above a threshold on its own and gives freed memory at
// the top of its heap back at once (the threshold then follows the largest freed block). Work that
// makes and drops blocks of a few megabytes every frame (vertex buffers growing while they are
// filled, grids, byte buffers) then pays a page fault for every page of every block again, and
// every unmapping stops the process's other threads to flush their address translations: on a
// virtual machine that made a vertex buffer fill ten times slower, and slower with every run. Blocks
// up to kMapThreshold come from the heap, which keeps up to kTrimThreshold of free memory at its
// top; memory freed there is reused by the next blocks.
void Process_KeepFreedHeapMemory() {
  constexpr int kMapThreshold = 32 << 20;
  constexpr int kTrimThreshold = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void* Process_MapLargePageRegion(size_t bytes) {
  constexpr uintptr_t kLargePage = 2u << 20;
  // Map one large page more than asked, then give back what lies before the boundary and after
  // the region.
  const size_t mapped = bytes + kLargePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + bytes;
  if (start + mapped > end) munmap(reinterpret_cast<void*>(end), start + mapped - end);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint: failure leaves small pages
#if defined(__SANITIZE_ADDRESS__)
  // The leak check scans only the C runtime's blocks, stacks and globals: the pool blocks carved
  // here hold the only pointers to many heap blocks (an array's texts, a struct's members).
  __lsan_register_root_region(reinterpret_cast<void*>(aligned), bytes);
#endif
  return reinterpret_cast<void*>(aligned);
}

}  // namespace plat
