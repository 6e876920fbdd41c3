// Platform crash handling over POSIX signals and the C library's backtrace.
#include "platform/crash.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

CrashDescribe g_describe = nullptr;
std::string g_reportPath;
volatile sig_atomic_t g_inHandler = 0;

// The full report's parts, found and written inside the handler without allocating: the threads
// are listed from /proc/self/task and each one is asked, by a signal of its own, to take its
// backtrace into its slot.
bool g_full = false;
std::string g_threadsPath, g_mapsPath;
constexpr int kMaxThreads = 512;
constexpr int kTraceWaitSteps = 200;     // answers are awaited 1 ms a step: a thread that blocks
constexpr long kTraceWaitStepNs = 1000000;  // the signal or hangs costs the report 200 ms at most

struct ThreadTrace {
  std::atomic<pid_t> tid{0};
  std::atomic<int> done{0};
  int count = 0;
  void* frames[kMaxFrames];
};
ThreadTrace g_traces[kMaxThreads];

pid_t CurrentTid() { return pid_t(syscall(SYS_gettid)); }
int TraceSignal() { return SIGRTMIN + 2; }

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

void MakeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0755);
}

// Runs on the thread asked: its backtrace into the slot that names it (a late answer still finds
// its own slot).
void TraceHandler(int, siginfo_t*, void*) {
  const pid_t self = CurrentTid();
  for (ThreadTrace& t : g_traces) {
    if (t.tid.load() != self) continue;
    t.count = backtrace(t.frames, kMaxFrames);
    t.done.store(1);
    return;
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// The thread's name from /proc/self/task/<tid>/comm, without its line end.
void ThreadName(pid_t tid, char* out, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", int(tid));
  out[0] = 0;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  const ssize_t n = read(fd, out, size - 1);
  close(fd);
  out[n > 0 ? size_t(n) : 0] = 0;
  if (char* end = std::strchr(out, '\n')) *end = 0;
}

// The ids of the process's threads (getdents64 on /proc/self/task, which allocates nothing).
int ListThreads(pid_t* tids, int capacity) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return 0;
  int count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9') continue;
      if (count < capacity) tids[count++] = pid_t(std::atoi(name));
    }
  }
  close(fd);
  return count;
}

void WriteThreadHead(int fd, pid_t tid, const char* note) {
  char name[64], line[160];
  ThreadName(tid, name, sizeof name);
  std::snprintf(line, sizeof line, "\nThread %d \"%s\"%s:\n", int(tid), name, note);
  WriteText(fd, line);
}

// Every thread's backtrace: the crashing one's taken here, the others' by the trace signal.
void WriteThreads(int fd, void* const* crashFrames, int crashCount) {
  static pid_t tids[kMaxThreads];
  const pid_t self = CurrentTid();
  const int count = ListThreads(tids, kMaxThreads);
  char line[96];
  std::snprintf(line, sizeof line, "Threads: %d\n", count);
  WriteText(fd, line);
  WriteThreadHead(fd, self, " (crashed)");
  backtrace_symbols_fd(crashFrames, crashCount, fd);
  struct sigaction action {};
  action.sa_sigaction = TraceHandler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(TraceSignal(), &action, nullptr);
  for (int i = 0; i < count; ++i) {
    if (tids[i] == self) continue;
    ThreadTrace& slot = g_traces[i];
    slot.done.store(0);
    slot.tid.store(tids[i]);
    bool answered = false;
    if (syscall(SYS_tgkill, getpid(), tids[i], TraceSignal()) == 0) {
      const timespec step{0, kTraceWaitStepNs};
      for (int wait = 0; wait < kTraceWaitSteps && !(answered = slot.done.load() != 0); ++wait) nanosleep(&step, nullptr);
    }
    WriteThreadHead(fd, tids[i], answered ? "" : " (no answer)");
    if (answered) backtrace_symbols_fd(slot.frames, slot.count, fd);
  }
}

void CopyMaps(int fd) {
  const int maps = open("/proc/self/maps", O_RDONLY);
  if (maps < 0) return;
  char buffer[4096];
  for (ssize_t n; (n = read(maps, buffer, sizeof buffer)) > 0;) WriteAll(fd, buffer, size_t(n));
  close(maps);
}

// The line for a report file that cannot be made, whole however long its path.
void ReportCreateFailed(const std::string& path, int error) {
  const std::string line = "CreateFile " + path + " failed. Error: " + std::to_string(unsigned(error)) + " \n";
  WriteAll(STDOUT_FILENO, line.data(), line.size());
}

// Opens a part of the full report; standard output, where the report itself goes too, when there
// is no report file or the part's file cannot be made.
int OpenPart(const std::string& path) {
  if (path.empty()) return STDOUT_FILENO;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    ReportCreateFailed(path, errno);
    return STDOUT_FILENO;
  }
  return fd;
}
void ClosePart(int fd, const std::string& path) {
  if (fd < 0 || fd == STDOUT_FILENO) return;
  close(fd);
  const std::string done = "Crash report part written: " + path + "\n";
  WriteAll(STDOUT_FILENO, done.data(), done.size());
}

void WriteFullReport(void* const* crashFrames, int crashCount) {
  const int threads = OpenPart(g_threadsPath);
  if (threads == STDOUT_FILENO) WriteText(threads, "Every thread:\n");
  WriteThreads(threads, crashFrames, crashCount);
  ClosePart(threads, g_threadsPath);
  const int maps = OpenPart(g_mapsPath);
  if (maps == STDOUT_FILENO) WriteText(maps, "Memory map:\n");
  CopyMaps(maps);
  ClosePart(maps, g_mapsPath);
}

void Handler(int signal, siginfo_t* info, void*) {
  if (g_inHandler) _exit(1);
  g_inHandler = 1;
  std::string text = "\nException detected during headless!\nQVL stack frame is!\n";
  if (g_describe != nullptr) g_describe(&text);
  char line[128];
  std::snprintf(line, sizeof line, "Exception happened code=%08x address=%p\n", unsigned(signal),
                info != nullptr ? info->si_addr : nullptr);
  text += line;
  text += "Backtrace:\n";
  text += Crash_Backtrace();
  WriteAll(STDOUT_FILENO, text.data(), text.size());
  if (!g_reportPath.empty()) {
    MakeParents(g_reportPath);
    const int fd = open(g_reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      ReportCreateFailed(g_reportPath, errno);
    } else {
      WriteAll(fd, text.data(), text.size());
      close(fd);
      const std::string done = "Crash report created.\nCrash report filepath is " + g_reportPath + ".\n";
      WriteAll(STDOUT_FILENO, done.data(), done.size());
    }
  }
  if (g_full) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    WriteFullReport(frames, count);
  }
  _exit(1);
}

}  // namespace

void Crash_Install(CrashDescribe describe, const std::string& reportPath, bool full) {
  g_describe = describe;
  g_reportPath = reportPath;
  g_full = full;
  g_threadsPath = reportPath.empty() ? std::string() : Crash_ThreadsPath(reportPath);
  g_mapsPath = reportPath.empty() ? std::string() : Crash_MapsPath(reportPath);
  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* frames[1];
  backtrace(frames, 1);
  struct sigaction action {};
  action.sa_sigaction = Handler;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

void Crash_Uninstall() {
  for (int s : kSignals) signal(s, SIG_DFL);
  g_describe = nullptr;
  g_reportPath.clear();
  g_full = false;
  g_threadsPath.clear();
  g_mapsPath.clear();
}

namespace {
// The report's path without the extension of its file name.
std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}
}  // namespace

std::string Crash_ThreadsPath(const std::string& reportPath) { return Stem(reportPath) + ".threads.txt"; }
std::string Crash_MapsPath(const std::string& reportPath) { return Stem(reportPath) + ".maps.txt"; }

std::string Crash_NewId() {
  std::random_device device;
  std::mt19937_64 random(uint64_t(device()) << 32 ^ device());
  const uint64_t a = random(), b = random();
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32), unsigned(a >> 16) & 0xFFFF,
                unsigned(a) & 0xFFF, unsigned(0x8000 | (b >> 48 & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

std::string Crash_Backtrace() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::string out;
  char** symbols = backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "#%-2d %p ", i, frames[i]);
    out += line;
    if (symbols != nullptr) out += symbols[i];
    out += '\n';
  }
  std::free(symbols);
  return out;
}

}  // namespace plat
