// A runner stopped by a signal while a message box is up, on an Xvfb server of the test's own: the
// game opened the debug server and a network server, then show_message; the box runs in a process
// of its own, made from the runner's. That process holds none of the runner's sockets while the box
// is up, and ends with the runner, so both ports can be listened on again at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "net/net_peer.h"
#include "platform/process.h"
#include "platform/xvfb_fixture.h"
#include "script/Script.h"

namespace {
namespace debug_message_box_test {

script::Function fn_network_create_server("network_create_server");
script::Function fn_show_message("show_message");

}  // namespace debug_message_box_test
}  // namespace

// The game's one instance opens a server on the port the test names, then shows a message box.
QVL_EVENT(obj_boxed, Create, 0) {
  QVL_FRAME;
  using namespace debug_message_box_test;
  std::string port;
  plat::Env_Get("QVL_BOX_SERVER_PORT", &port);
  const script::Value server = script::Call(self, other, fn_network_create_server, 0.0, std::atof(port.c_str()), 4.0);
  std::fprintf(stderr, "server %g\n", server.Real());
  script::Call(self, other, fn_show_message, "held until the runner is stopped");
}

namespace {
namespace debug_message_box_test {

namespace fs = std::filesystem;

// Every process: its parent.
std::map<int, int> Parents() {
  std::map<int, int> parents;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state != 'Z')
      parents[std::atoi(name.c_str())] = parent;
  }
  return parents;
}

// A process that is still there (a zombie left to a parent that does not reap counts as gone).
bool Alive(int pid) { return Parents().count(pid) != 0; }

std::string ExeOf(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The socket inodes a process holds.
std::set<std::string> Sockets(int pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    const std::string target = fs::read_symlink(it->path(), e).string();
    if (target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

// The runner (this executable, below the test) and the box's process (this executable, below the
// runner); 0 for one not found.
void FindRunnerAndBox(int* runner, int* box) {
  *runner = *box = 0;
  const std::map<int, int> parents = Parents();
  const std::string self = ExeOf(getpid());
  const auto below = [&](int pid, int ancestor) {
    for (int p = pid, n = 0; p > 1 && n < 64; ++n) {
      const auto it = parents.find(p);
      if (it == parents.end()) return false;
      if (it->second == ancestor) return true;
      p = it->second;
    }
    return false;
  };
  for (const auto& [pid, parent] : parents) {
    if (pid == getpid() || !below(pid, getpid()) || ExeOf(pid) != self) continue;
    if (ExeOf(parent) == self && parent != getpid()) *box = pid;
    else *runner = pid;
  }
  if (*box != 0 && parents.at(*box) != *runner) *box = 0;
}

// True when a TCP socket can listen on 127.0.0.1:port (address reuse on, as every listener has it).
bool CanListen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = testing_net::Loopback(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

template <class Condition>
bool WaitFor(std::chrono::seconds limit, Condition&& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class DebugMessageBoxTest : public testing_runner::RunnerFolderTest {
 protected:
  DebugMessageBoxTest() : RunnerFolderTest("debug_message_box_test_") {}
};

// One run per way the runner is stopped: the stop signals it answers (a box up: it exits at once)
// and SIGKILL, which it never sees.
TEST_F(DebugMessageBoxTest, TheBoxOfARunnerStoppedBySignalHoldsNoPortAndEndsWithIt) {
  const std::string xvfb = xvfb_test::FindOnPath("Xvfb"), timeout = xvfb_test::FindOnPath("timeout");
  if (xvfb.empty() || timeout.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  const std::string game =
      Write("boxed.win", testing_runner::OneObjectGame("boxed", testing_runner::HandlerObject("obj_boxed", {{kEventCreate, 0}})));
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t debugPort = testing_net::FreePort(), serverPort = testing_net::FreePort();
    std::string failure;
    const xvfb_test::Server server = xvfb_test::StartServer(xvfb, timeout, 250, "320x240x24", &failure, 150);
    ASSERT_NE(server.process, nullptr) << failure;
    setenv("QVL_BOX_GAME", game.c_str(), 1);
    setenv("QVL_BOX_DEBUG_PORT", std::to_string(debugPort).c_str(), 1);
    setenv("QVL_BOX_SERVER_PORT", std::to_string(serverPort).c_str(), 1);
    plat::ProcessHandle* child =
        xvfb_test::SpawnChild(timeout, server.display, "QVL_BOX_CHILD", {"--gtest_filter=DebugMessageBoxChild.*"});
    unsetenv("QVL_BOX_GAME");
    unsetenv("QVL_BOX_DEBUG_PORT");
    unsetenv("QVL_BOX_SERVER_PORT");
    ASSERT_NE(child, nullptr);
    // The box is up once the game holds both its ports (it opens the server just before the box) and
    // a process of this executable runs below the runner. A process the runner forks for a moment
    // before the game is up (to start a helper program) is not taken for the box.
    int runner = 0, box = 0;
    const bool boxUp = WaitFor(std::chrono::seconds(60), [&] {
      FindRunnerAndBox(&runner, &box);
      return box != 0 && !CanListen(debugPort) && !CanListen(serverPort);
    });
    if (boxUp) {
      // The box's process begins as a fork holding all the runner holds, until its fork handler has
      // closed it: the test looks once that is done (a bound far above it on a busy machine).
      std::set<std::string> runnerSockets, boxSockets;
      WaitFor(std::chrono::seconds(60), [&] {
        runnerSockets = Sockets(runner);
        boxSockets = Sockets(box);
        for (const std::string& s : boxSockets)
          if (runnerSockets.count(s) != 0) return false;
        return true;
      });
      EXPECT_GE(runnerSockets.size(), 2u);
      for (const std::string& s : boxSockets) EXPECT_EQ(runnerSockets.count(s), 0u) << "the box holds the runner's " << s;
      kill(runner, c.signal);
    }
    int code = -1;
    const bool ended = xvfb_test::WaitEnd(child, std::chrono::seconds(boxUp ? 60 : 120), &code);
    plat::Process_Ops().release(child);
    const bool boxEnded = boxUp && WaitFor(std::chrono::seconds(60), [&] { return !Alive(box); });
    if (boxUp && !boxEnded) kill(box, SIGKILL);
    int serverCode = 0;
    if (!xvfb_test::WaitEnd(server.process, std::chrono::seconds(60), &serverCode)) {
      std::ifstream lock("/tmp/.X" + std::to_string(server.display) + "-lock");
      int pid = -1;
      if (lock >> pid && pid > 0) kill(pid, SIGTERM);
      xvfb_test::WaitEnd(server.process, std::chrono::seconds(20), &serverCode);
    }
    plat::Process_Ops().release(server.process);
    ASSERT_TRUE(boxUp) << "no message box process came up while the runner held its two ports (the runner ended: "
                       << ended << ", code " << code
                       << "); the display draws message boxes with its core fonts: Debian package xfonts-base";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(boxEnded) << "the box's process outlived the runner";
    EXPECT_TRUE(CanListen(debugPort)) << "the debug port is still held";
    EXPECT_TRUE(CanListen(serverPort)) << "the game server's port is still held";
  }
}

// Runs only as the child of the test above, on its Xvfb display: the runner as a user starts it,
// with the debug server on the test's port. SIGTERM ends it while its box is up.
TEST(DebugMessageBoxChild, Run) {
  std::string flag, game, port;
  if (!plat::Env_Get("QVL_BOX_CHILD", &flag)) GTEST_SKIP() << "runs only inside the message box test";
  ASSERT_TRUE(plat::Env_Get("QVL_BOX_GAME", &game));
  ASSERT_TRUE(plat::Env_Get("QVL_BOX_DEBUG_PORT", &port));
  std::exit(testing_runner::RunRunner({"-game", game, "-debugport", port}));
}

}  // namespace debug_message_box_test
}  // namespace
