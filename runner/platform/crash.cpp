// Platform crash handling over POSIX signals and the C library's backtrace.
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
      std::snprintf(line, sizeof line, "CreateFile %s failed. Error: %u \n", g_reportPath.c_str(), unsigned(errno));
      WriteAll(STDOUT_FILENO, line, std::strlen(line));
    } else {
      WriteAll(fd, text.data(), text.size());
      close(fd);
      const std::string done = "Crash report created.\nCrash report filepath is " + g_reportPath + ".\n";
      WriteAll(STDOUT_FILENO, done.data(), done.size());
    }
  }
  _exit(1);
}

}  // namespace

void Crash_Install(CrashDescribe describe, const std::string& reportPath) {
  g_describe = describe;
  g_reportPath = reportPath;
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
}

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
