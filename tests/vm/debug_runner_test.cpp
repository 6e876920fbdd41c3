// The debugger link of the runner as a user starts it: a packed game run with "-debugport N
// -debugwait" waits for a debugger on 127.0.0.1:N, answers its requests while it waits, and plays
// once the breakpoint list has come; without "-debugport" there is no link.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "datapack/Manifest.h"
#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "objects/Event_Class.h"
#include "vm/Debug_Link.h"
#include "vmasm/Assembler.h"

namespace {
namespace debug_runner_test {

using testing_net::Peer;
using testing_net::Words;

std::string Request(uint32_t command, const std::string& fields = "") {
  std::string body = fields;
  const size_t total = std::max<size_t>(16 + body.size(), 44);
  body.resize(total - 16, '\0');
  return Words({Debug_PacketMagic, 44, uint32_t(total), command}) + body;
}

class DebugRunnerTest : public testing_runner::RunnerFolderTest {
 protected:
  DebugRunnerTest() : RunnerFolderTest("debug_runner_test_") {}

  std::string Pack() {
    const vmasm::Result code = vmasm::Assemble(" push.i.e 1\n popz.i\n exit.i\n");
    EXPECT_TRUE(code.ok()) << code.error;
    datapack::CodeEntryInfo entry;
    entry.name = "qvl_Object_obj_bytecode_Create_0";
    entry.code.words = code.Words();
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    g_entry = entry;
    return Write("debugged.win", testing_runner::OneObjectGame("debugged_game", object, [](datapack::GameDescription& g) {
                   g.code->entries.push_back(g_entry);
                 }));
  }

  static int Run(const std::string& game, std::vector<std::string> extra) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless", "-outputdebugstring"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return Runner_Main(int(argv.size()), argv.data());
  }

  // The debugger: connects (the runner opens its server while it loads), completes the handshake,
  // checks the batch reply byte for byte, then sends an empty breakpoint list so the game plays.
  static void Debugger(uint16_t port) {
    Peer peer;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
      connected = peer.Connect(port);
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!connected) return (void)std::fprintf(stderr, "debug client: no server\n");
    if (peer.Receive(kHandshakeHelloSize, 5000) != std::string(kHandshakeHello, kHandshakeHelloSize))
      return (void)std::fprintf(stderr, "debug client: no hello\n");
    peer.Send(Words({kHandshakeSig1, kHandshakeSig2, 16, 0}));
    if (peer.Receive(kHandshakeReplySize, 5000) != Words({kHandshakeSig3, kHandshakeSig4, 12}))
      return (void)std::fprintf(stderr, "debug client: no handshake reply\n");
    peer.Send(Request(19, Words({2, 15, 99})));
    const std::string batch = peer.Receive(28, 5000);
    const bool same = batch == Words({Debug_PacketMagic, 28, 19, 2, 15, 0xFFFFFFFFu, 99});
    std::fprintf(stderr, "debug client: batch %s\n", same ? "answered" : "wrong");
    peer.Send(Request(9, Words({0})));
    // The game ends by itself; the connection ends with it.
    peer.ClosedByPeer(10000);
  }

  static inline datapack::CodeEntryInfo g_entry;
};

using DebugRunnerDeathTest = DebugRunnerTest;

TEST_F(DebugRunnerDeathTest, AGameWaitsForTheDebuggerAndAnswersIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  EXPECT_EXIT(
      {
        const uint16_t port = testing_net::FreePort();
        std::thread debugger(Debugger, port);
        const int code = Run(game, {"-debugport", std::to_string(port), "-debugwait"});
        debugger.join();
        std::exit(code);
      },
      ::testing::ExitedWithCode(0),
      "Debug server listening on 127\\.0\\.0\\.1:[0-9]+(.|\n)*Waiting for debugger to connect(.|\n)*Debugger connected(.|\n)*"
      "Debug_ReadCommand: unknown command 99(.|\n)*debug client: batch answered");
}

// "-debugwait" alone opens no server and waits for nobody: the game plays to its end.
TEST_F(DebugRunnerDeathTest, WithoutThePortThereIsNoLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  EXPECT_EXIT(std::exit(Run(game, {"-debugwait", "-debugport", "0"})), ::testing::ExitedWithCode(0),
              "Script_Prepare\\(\\)(.|\n)*Run_Start");
}

}  // namespace debug_runner_test
}  // namespace
