// The debugger link of the runner as a user starts it: a packed game run with "-debugport N
// -debugwait" waits for a debugger on 127.0.0.1:N, answers its requests while it waits, and plays
// once the breakpoint list has come; without "-debugport" there is no link. The description names
// the rooms' instance creation codes as the debug-information file beside the game lists them, and
// the frame updates carry every event a scripted game makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "data/GameData_Header.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/gc_fixture.h"
#include "core/Object_Class.h"
#include "core/Value.h"
#include "core/Variable_Names.h"
#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "debug_request.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/window.h"
#include "vm/Debug_Link.h"
#include "vmasm/Assembler.h"
#include "vmasm/Snippet.h"
#include "testing/document_blocks.h"

namespace {
namespace debug_runner_test {

using testing_net::Peer;
using testing_net::Words;

using debug_request::Handshake;
using debug_request::kWaitMs;
using debug_request::WaitUntil;
using debug_request::Request;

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

  // The runner on game, "-headless", or with a window on the given window layer.
  static int Run(const std::string& game, std::vector<std::string> extra, const plat::WindowOps* window = nullptr) {
    std::vector<std::string> args = {"runner", "-game", game};
    if (window == nullptr) args.push_back("-headless");
    args.push_back("-outputdebugstring");
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    if (window != nullptr) Runner_SetWindowLayer(window);
    return Runner_Main(int(argv.size()), argv.data());
  }

  // The runner on game (as Run has it) with the debug server on a free port, for the debugger that
  // debugger(port) runs on a thread; held at start-up for it when wait.
  static int RunUnderDebugger(const std::string& game, void (*debugger)(uint16_t),
                              const plat::WindowOps* window = nullptr, bool wait = true) {
    const uint16_t port = testing_net::FreePort();
    std::atomic<bool> ended{false};
    std::thread client([&] {
      debugger(port);
      // A debugger that gave up early (no server, no reply) would leave the game playing for ever:
      // once the client's wait has passed after it, a stop signal ends the game, and the test fails
      // on the client's complaint rather than on its time limit.
      if (!WaitUntil([&] { return ended.load(); })) kill(getpid(), SIGTERM);
    });
    std::vector<std::string> extra = {"-debugport", std::to_string(port)};
    if (wait) extra.push_back("-debugwait");
    const int code = Run(game, extra, window);
    ended = true;
    client.join();
    return code;
  }

  // The debugger: connects (the runner opens its server while it loads), completes the handshake,
  // checks the batch reply byte for byte, then sends an empty breakpoint list so the game plays.
  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    peer.Send(Request(19, Words({2, 15, 99})));
    const std::string batch = peer.Receive(28, kWaitMs);
    const bool same = batch == Words({Debug_PacketMagic, 28, 19, 2, 15, 0xFFFFFFFFu, 99});
    std::fprintf(stderr, "debug client: batch %s\n", same ? "answered" : "wrong");
    peer.Send(Request(9, Words({0})));
    // The game ends by itself; the connection ends with it.
    peer.ClosedByPeer(kWaitMs);
  }

  static inline datapack::CodeEntryInfo g_entry;

  // The worked example of docs/running-games.md's "Debugger link": its lines "runner: HEX" and
  // "debugger: HEX", one send each, in order.
  static inline std::vector<std::pair<bool, std::string>> g_exchange;  // (the runner sends, the bytes)

  static std::vector<std::pair<bool, std::string>> DocumentExchange() {
    std::vector<std::pair<bool, std::string>> sends;
    std::istringstream in(testing_docs::DocumentBlockOf("running-games.md", "```debug-link", "runner:"));
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream hex(line.substr(colon + 1));
      std::string bytes, pair;
      while (hex >> pair) bytes.push_back(char(std::stoul(pair, nullptr, 16)));
      sends.emplace_back(line.substr(0, colon) == "runner", bytes);
    }
    return sends;
  }

  // The debugger of the worked example: every line sent or awaited as the document has it; then,
  // the game playing, a stop signal ends it.
  static void DocumentDebugger(uint16_t port) {
    Peer peer;
    const bool connected = WaitUntil([&] { return peer.Connect(port); });
    bool same = connected;
    for (size_t i = 0; same && i < g_exchange.size(); ++i) {
      const auto& [fromRunner, bytes] = g_exchange[i];
      if (!fromRunner) {
        peer.Send(bytes);
        continue;
      }
      const std::string got = peer.Receive(bytes.size(), kWaitMs);
      same = got == bytes;
      if (!same) std::fprintf(stderr, "debug client: line %zu differs (%zu bytes came)\n", i + 1, got.size());
    }
    std::fprintf(stderr, "debug client: %s\n", same ? "the exchange went as documented" : "the exchange differs");
    // The empty breakpoint list let the game play; a few of its frames go by, then a stop signal
    // ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  }
};

using DebugRunnerDeathTest = DebugRunnerTest;

// docs/running-games.md's worked example of the debugger link, as written: its manifest packed with
// datapack, the runner started on it with "-debugport N -debugwait", and its bytes exchanged line
// by line.
TEST_F(DebugRunnerDeathTest, TheDocumentsWorkedExampleGoesAsWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string manifest = testing_docs::DocumentBlockOf("running-games.md", "```json", "\"debugged\"");
  ASSERT_FALSE(manifest.empty());
  g_exchange = DocumentExchange();
  ASSERT_EQ(g_exchange.size(), 6u);
  const std::string in = Write("debugged.json", std::vector<uint8_t>(manifest.begin(), manifest.end()));
  const std::string out = (dir_ / "debugged.win").string();
  const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int packed = datapack::RunCommand(4, argv);
  testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(packed, 0) << errors;
  EXPECT_EXIT(std::exit(RunUnderDebugger(out, DocumentDebugger)), ::testing::ExitedWithCode(0),
              "Debugger connected(.|\n)*Debug_ReadCommand: unknown command 99(.|\n)*debug client: the exchange went as "
              "documented");
}

TEST_F(DebugRunnerDeathTest, AGameWaitsForTheDebuggerAndAnswersIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  EXPECT_EXIT(
      std::exit(RunUnderDebugger(game, Debugger)),
      ::testing::ExitedWithCode(0),
      "Debug server listening on 127\\.0\\.0\\.1:[0-9]+(.|\n)*Waiting for debugger to connect(.|\n)*Debugger connected(.|\n)*"
      "Debug_ReadCommand: unknown command 99(.|\n)*debug client: batch answered");
}

// A watch while the game waits for its breakpoints runs on the debugger's stand-in instance, which
// names an object: the game then plays until a stop signal, and the shut-down (with its final
// collection, as a run with a window has it) frees the instance and the objects in an order that
// leaves no freed object behind (the sanitizer build reports any).
TEST_F(DebugRunnerDeathTest, AWatchLeavesNothingForTheShutDownToTrip) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  const auto debugger = [](uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    const vmasm::Result one = vmasm::Assemble(" push.i.e 1\n conv.i.v\n ret.v\n");
    peer.Send(Request(10, Words({1, 7}) + vmasm::SnippetPacket(one, false)));
    const std::string reply = peer.Receive(12 + 8 + 12, kWaitMs);
    std::fprintf(stderr, "debug client: watch %s\n", reply.size() == 32 ? "answered" : "not answered");
    peer.Send(Request(9, Words({0})));
    // The game plays; a stop signal ends it as closing its window does.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(getpid(), SIGTERM);
    peer.ClosedByPeer(kWaitMs);
  };
  EXPECT_EXIT(std::exit(RunUnderDebugger(game, debugger, &plat::Window_NullOps())), ::testing::ExitedWithCode(0),
              "debug client: watch answered");
}

// The stand-in instance of a watch while the game plays: objects made before it die, so the
// collections after the watch move it to a lower slot of the collector's table; then the game ends
// in each of the ways a run ends. The shut-down (with its final collection) must still let go of
// the instance before the object it names is freed (the sanitizer build reports any use after free).
enum class Ending { kSigterm, kSigint, kWindowClose, kGameEnd };
const plat::WindowOps* g_movingBase = nullptr;
Ending g_ending = Ending::kSigterm;
std::atomic<int> g_movingPhase{0};  // 1: the objects below are made; 2: the watch was answered
std::chrono::steady_clock::time_point g_movingSince;

void MovingPump() {
  if (g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    if (g_movingPhase == 0) {
      // Structs nothing holds: they take the slots below the stand-in the watch will make.
      for (int i = 0; i < 64; ++i) TdObjectBase::Alloc(4, kKindUnset, kObjStruct, false);
      g_movingPhase = 1;
      g_movingSince = std::chrono::steady_clock::now();
    } else if (g_movingPhase == 2) {
      g_movingPhase = 3;
      CInstance* dummy = Debug_SnippetInstance();
      const int32_t before = dummy != nullptr ? dummy->m_gcSlot : -1;
      GC_CollectNow();
      GC_CollectNow();
      dummy = Debug_SnippetInstance();
      const int32_t after = dummy != nullptr ? dummy->m_gcSlot : -1;
      std::fprintf(stderr, "stand-in %s\n", after >= 0 && after < before ? "moved down" : "did not move");
      switch (g_ending) {
        case Ending::kSigterm: std::raise(SIGTERM); break;
        case Ending::kSigint: std::raise(SIGINT); break;
        case Ending::kWindowClose: {
          plat::WindowMessage close;
          close.kind = plat::WindowMessageKind::kClose;
          g_movingBase->postMessage(g_MainWindow, close);
          break;
        }
        case Ending::kGameEnd: testing_runner::CallBuiltin(nullptr, "game_end", {}); break;
      }
    } else if (g_movingPhase == 1 && std::chrono::steady_clock::now() - g_movingSince > std::chrono::milliseconds(kWaitMs)) {
      g_movingPhase = 4;
      std::fprintf(stderr, "no watch came\n");
      std::raise(SIGTERM);
    }
  }
  g_movingBase->pumpMessages();
}

TEST_F(DebugRunnerDeathTest, AWatchsStandInThatMovedIsLetGoOnEveryEnding) {
  SKIP_UNDER_GC_TORTURE("dead structs that live below the stand-in until a later collection moves it down");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  const auto debugger = [](uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    WaitUntil([] { return g_movingPhase >= 1; });
    const vmasm::Result one = vmasm::Assemble(" push.i.e 1\n conv.i.v\n ret.v\n");
    peer.Send(Request(10, Words({1, 7}) + vmasm::SnippetPacket(one, false)));
    const std::string reply = peer.Receive(12 + 8 + 12, kWaitMs);
    std::fprintf(stderr, "debug client: watch %s\n", reply.size() == 32 ? "answered" : "not answered");
    g_movingPhase = 2;
    peer.ClosedByPeer(kWaitMs);
  };
  const struct {
    const char* what;
    Ending ending;
  } rows[] = {
      {"SIGTERM", Ending::kSigterm},
      {"SIGINT", Ending::kSigint},
      {"the window's close", Ending::kWindowClose},
      {"game_end", Ending::kGameEnd},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto run = [&] {
      g_ending = row.ending;
      g_movingBase = &plat::Window_NullOps();
      static plat::WindowOps moving = *g_movingBase;
      moving.pumpMessages = MovingPump;
      std::exit(RunUnderDebugger(game, debugger, &moving, /*wait=*/false));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "debug client: watch answered(.|\n)*stand-in moved down");
  }
}

// "-debugwait" alone opens no server and waits for nobody: the game plays to its end.
TEST_F(DebugRunnerDeathTest, WithoutThePortThereIsNoLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  EXPECT_EXIT(std::exit(Run(game, {"-debugwait", "-debugport", "0"})), ::testing::ExitedWithCode(0),
              "Script_Prepare\\(\\)(.|\n)*Run_Start");
}

// The debugger's reads of a running game: the description names the Create event and its code
// address; a breakpoint there with a condition on x pauses the game inside the event; the state,
// the instance and a watch then describe the room's instance as the game has it.
class DebugRunnerDataTest : public DebugRunnerTest {
 protected:
  std::string PackPlaced() {
    const std::string game = Pack();
    // The same game with its instance at (48, 16).
    const vmasm::Result code = vmasm::Assemble(" push.i.e 1\n popz.i\n exit.i\n");
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    return Write("placed.win", testing_runner::OneObjectGame("debugged_game", object, [](datapack::GameDescription& g) {
                   g.code->entries.push_back(g_entry);
                   g.rooms->front()->instances.front().x = 48;
                   g.rooms->front()->instances.front().y = 16;
                 }));
  }

  // Reads one reply: its payload after the magic, the length and the command word.
  static std::string Reply(Peer& peer, uint32_t command) {
    const std::string head = peer.Receive(12, kWaitMs);
    if (head.size() < 12) return "";
    uint32_t length, got;
    std::memcpy(&length, head.data() + 4, 4);
    std::memcpy(&got, head.data() + 8, 4);
    if (got != command || length < 12) return "";
    return peer.Receive(length - 12, kWaitMs);
  }
  static uint32_t Word(const std::string& s, size_t at) {
    uint32_t w = 0;
    if (at + 4 <= s.size()) std::memcpy(&w, s.data() + at, 4);
    return w;
  }
  static uint64_t Quad(const std::string& s, size_t at) {
    uint64_t w = 0;
    if (at + 8 <= s.size()) std::memcpy(&w, s.data() + at, 8);
    return w;
  }
  static float Real(const std::string& s, size_t at) {
    float f = 0;
    if (at + 4 <= s.size()) std::memcpy(&f, s.data() + at, 4);
    return f;
  }
  static std::string Text(const std::string& s, size_t* at) {
    const uint32_t n = Word(s, *at);
    if (n == 0 || *at + 4 + n > s.size()) {
      *at = s.size();
      return "";
    }
    std::string t = s.substr(*at + 4, n - 1);
    *at += 4 + n;
    return t;
  }
  static void Say(const char* what, bool ok) { std::fprintf(stderr, "debug client: %s %s\n", what, ok ? "ok" : "wrong"); }

  // The description's address of the Create event of obj_bytecode; 0 when the code section does not
  // name the event or the objects section does not give it.
  static uint64_t CreateEventAddress(Peer& peer) {
    peer.Send(Request(2));
    const std::string d = Reply(peer, 2);
    size_t at = 12;
    bool codeNamed = false;
    if (Word(d, at) == 0x434F4445u) {
      const uint32_t n = Word(d, at + 4);
      at += 8;
      for (uint32_t i = 0; i < n && at < d.size(); ++i) {
        at += 4;
        codeNamed |= Text(d, &at) == "qvl_Object_obj_bytecode_Create_0";
      }
    }
    uint64_t create = 0;
    if (Word(d, at) == 0x4F424A5Fu) {
      const uint32_t objects = Word(d, at + 4);
      at += 8;
      for (uint32_t o = 0; o < objects && at < d.size(); ++o) {
        at += 24;
        const std::string name = Text(d, &at);
        for (int type = 0; type < 15; ++type) {
          const uint32_t n = Word(d, at);
          at += 4;
          for (uint32_t e = 0; e < n; ++e) {
            const uint64_t address = Quad(d, at + 8);
            at += 16;
            const std::string code = Text(d, &at);
            if (name == "obj_bytecode" && type == 0 && code == "qvl_Object_obj_bytecode_Create_0") create = address;
          }
        }
      }
    }
    return codeNamed ? create : 0;
  }

  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;

    const uint64_t create = CreateEventAddress(peer);
    Say("description", create != 0);

    // A breakpoint on the event's second instruction, with the condition x > 40 when conditions
    // are sent.
    uint64_t where = create + 4;
    std::string fields = Words({1}) + std::string(reinterpret_cast<const char*>(&where), 8) + Words({1});
    if (GameData_Header().secondGeneration) {
      const vmasm::Result condition =
          vmasm::Assemble(" push.v self.$x$\n push.d 40.0\n set.v.d gt\n conv.b.v\n ret.v\n");
      const std::string bytes = vmasm::SnippetPacket(condition, true, "condition");
      fields += Words({uint32_t(bytes.size())}) + bytes;
    }
    peer.Send(Request(9, fields));

    // The state, asked until the game stands at the breakpoint (the pc names the next instruction):
    // self's record comes with it.
    std::string state;
    WaitUntil([&] {
      peer.Send(Request(11, Words({0x20})));
      state = Reply(peer, 11);
      return Word(state, 0) == 1;
    });
    const size_t frame = 4 + 4 + 8;
    Say("paused at the create event", Word(state, 0) == 1 && Quad(state, frame) == create && Word(state, frame + 8) == 8 &&
                                          Word(state, frame + 12) == 100001);
    // self 100001 (4 bytes), other (4 bytes), no locals (4), then 1 and the record.
    const size_t record = frame + 12 + 4 + 4 + 4 + 4;
    Say("self's record", Word(state, record - 4) == 1 && Word(state, record) == 100001 && Word(state, record + 4) == 0 &&
                             Real(state, record + 8) == 48 && Real(state, record + 12) == 16 &&
                             Word(state, record + 34 * 4) == 0xFFFFFFFFu && Real(state, record + 38 * 4) == 1);

    // The instance by id, and an id that names none.
    peer.Send(Request(7, Words({2, 100001, 5})));
    const std::string inst = Reply(peer, 7);
    Say("instances", Word(inst, 0) == 2 && Word(inst, 4) == 100001 && Word(inst, 8) == 1 && Real(inst, 12 + 8) == 48 &&
                         Word(inst, inst.size() - 8) == 5 && Word(inst, inst.size() - 4) == 0);

    // A watch on self's x, and one that cannot be evaluated.
    const vmasm::Result x = vmasm::Assemble(" push.v self.$x$\n ret.v\n");
    const vmasm::Result bad = vmasm::Assemble(" push.i.e 1\n push.i.e 0\n div.i.i\n conv.i.v\n ret.v\n");
    peer.Send(Request(10, Words({2, 1}) + vmasm::SnippetPacket(x, false) + Words({2}) + vmasm::SnippetPacket(bad, false)));
    const std::string watches = Reply(peer, 10);
    double value = 0;
    if (watches.size() >= 20) std::memcpy(&value, watches.data() + 12, 8);
    Say("watches", Word(watches, 0) == 2 && Word(watches, 4) == 1 && Word(watches, 8) == 0 && value == 48 &&
                       watches.find("Unable to evaluate") != std::string::npos);
    // Things that do not exist, in one batch: a struct and an array at an address never sent, a
    // list, a buffer and a queue that are not there; each answered with its form for nothing.
    const uint64_t nowhere = 12345;
    const std::string address(reinterpret_cast<const char*>(&nowhere), 8);
    const std::string none = Words({5, 8, 1}) + address + Words({12, 1}) + address + Words({0, 13, 1, 0, 99, 0, 16, 1, 99, 0}) +
                             Words({17, 3, 99, 0, 0, 0, 0, 0});
    peer.Send(Request(19, none));
    Say("absent things", Reply(peer, 19) == Words({5, 8, 1}) + address + Words({0, 12, 1}) + address +
                                                Words({0, 0, 0, 13, 1, 0, 99, 0, 0xFFFFFFFFu, 16, 1, 99, 0xFFFFFFFFu, 17, 0}));
    peer.Send(Request(9, Words({1}) + std::string(reinterpret_cast<const char*>(&where), 8) +
                             Words({0}) + (GameData_Header().secondGeneration ? Words({0}) : std::string())));
    peer.Send(Request(4));
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerDataDeathTest = DebugRunnerDataTest;

TEST_F(DebugRunnerDataDeathTest, TheDebuggerReadsThePausedGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackPlaced();
  EXPECT_EXIT(
      std::exit(RunUnderDebugger(game, Debugger)),
      ::testing::ExitedWithCode(0),
      "debug client: description ok(.|\n)*debug client: paused at the create event ok(.|\n)*"
      "debug client: self's record ok(.|\n)*debug client: instances ok(.|\n)*debug client: watches ok(.|\n)*"
      "debug client: absent things ok");
}

// A loop of the debugger's code around two builtins that each do much work per call: a grid of a
// million cells made and destroyed, eight instructions a turn.
const char* const kGridLoop =
    "top:\n push.d 1000.0\n conv.d.v\n push.d 1000.0\n conv.d.v\n call.i ds_grid_create argc=2\n"
    " call.i ds_grid_destroy argc=1\n popz.v\n b top\n";
const char* const kCheapLoop = "top:\n push.i.e 1\n popz.i\n b top\n";

// A snippet's code, its calls naming builtins the runner binds.
vmasm::Result Snippet(const char* text) {
  vmasm::Symbols symbols;
  symbols.referenceUnknownFunctions = true;
  const vmasm::Result code = vmasm::Assemble(text, symbols);
  if (!code.ok()) std::fprintf(stderr, "debug client: %s\n", code.error.c_str());
  return code;
}

// A breakpoint condition that loops, set on the Create event of the runner's game: it runs out of
// the budget the debugger's code has in that frame (its instructions, or its time when each turn
// calls builtins that work long), the console says the breakpoint is disabled, the game does not
// pause and plays to its end.
class DebugRunnerConditionTest : public DebugRunnerDataTest {
 protected:
  static inline const char* g_condition = kCheapLoop;
  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    const uint64_t create = CreateEventAddress(peer);
    Say("description", create != 0 && GameData_Header().secondGeneration);
    const vmasm::Result loop = Snippet(g_condition);
    const std::string bytes = vmasm::SnippetPacket(loop, true, "condition");
    const uint64_t where = create + 4;
    peer.Send(Request(9, Words({1}) + std::string(reinterpret_cast<const char*>(&where), 8) +
                             Words({1, uint32_t(bytes.size())}) + bytes));
    // The game ends by itself, never paused.
    Say("the game ended", peer.ClosedByPeer(kWaitMs));
  }
};

using DebugRunnerConditionDeathTest = DebugRunnerConditionTest;

TEST_F(DebugRunnerConditionDeathTest, AConditionThatLoopsIsDisabled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackPlaced();
  const struct {
    const char* what;
    const char* condition;
  } rows[] = {
      {"a loop of cheap instructions", kCheapLoop},
      // Four million instructions of this would hold the game for about an hour: the time ends it.
      {"a loop around ds_grid_create(1000, 1000) and ds_grid_destroy", kGridLoop},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_condition = row.condition;
    EXPECT_EXIT(std::exit(RunUnderDebugger(game, Debugger)), ::testing::ExitedWithCode(0),
                "debug client: description ok(.|\n)*"
                "Breakpoint condition at [^\n]* ran out of the debugger's instruction budget: the breakpoint is disabled"
                "(.|\n)*debug client: the game ended ok");
  }
}

// Watches sent to a playing game that loop: each request is answered within the client's usual
// wait ("Unable to evaluate"), frames go on between the requests, and a stop signal that comes
// while the debugger's code runs ends the game as closing its window does.
const plat::WindowOps* g_playingBase = nullptr;
std::atomic<bool> g_playing{false};

void PlayingPump() {
  if (g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) g_playing = true;
  g_playingBase->pumpMessages();
}

// A watch that runs the game's script whose code loops, again and again, through a builtin: the
// script's code runs out of the budget and ends, and the watch's own code after it, as every later
// instruction under the spent budget.
const char* const kScriptLoop =
    "top:\n push.d 100000.0\n conv.d.v\n call.i script_execute argc=1\n popz.v\n b top\n";

// Watches whose loop is a builtin's own, calling back into code again and again ("@name@" stands
// for the function id of name): array_create_ext with sleep (each call first waits as long as the
// element's index says), with the game's script whose code loops, and array_sort with sleep as its
// comparator.
const char* const kSleepCallbacks =
    " push.d @sleep@\n conv.d.v\n push.d 1000000.0\n conv.d.v\n call.i array_create_ext argc=2\n ret.v\n";
const char* const kScriptCallbacks =
    " push.d 100000.0\n conv.d.v\n push.d 1000000.0\n conv.d.v\n call.i array_create_ext argc=2\n ret.v\n";
const char* const kSortCallbacks =
    " push.d @sleep@\n conv.d.v\n push.d 1.0\n conv.d.v\n push.d 100000.0\n conv.d.v\n call.i array_create argc=2\n"
    " call.i array_sort argc=2\n ret.v\n";
// Watches that open a dialog: the debugger's code is refused it.
const char* const kMessageBox = " push.s \"held\"\n conv.s.v\n call.i show_message argc=1\n ret.v\n";
const char* const kFileDialog =
    " push.s \"\"\n conv.s.v\n push.s \"text|*.txt\"\n conv.s.v\n call.i get_open_filename argc=2\n ret.v\n";

// The snippet's text with each "@name@" replaced by name's function id in the running game.
std::string WithFunctionIds(std::string text) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    const size_t end = text.find('@', at + 1);
    if (end == std::string::npos) break;
    int32_t id = -1;
    Function_Find(text.substr(at + 1, end - at - 1).c_str(), &id);
    text.replace(at, end - at + 1, std::to_string(id) + ".0");
  }
  return text;
}

class DebugRunnerWatchTest : public DebugRunnerDataTest {
 protected:
  // The game with script 0 (function id 100000), qvl_Script_dbg_spin, a loop in bytecode.
  std::string PackSpinning() {
    Pack();
    const vmasm::Result spin = vmasm::Assemble(kCheapLoop);
    EXPECT_TRUE(spin.ok()) << spin.error;
    g_spin.name = "qvl_Script_dbg_spin";
    g_spin.code.words = spin.Words();
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    return Write("spinning.win", testing_runner::OneObjectGame("debugged_game", object, [](datapack::GameDescription& g) {
                   g.code->entries.push_back(g_entry);
                   g.code->entries.push_back(g_spin);
                   g.scripts = std::vector<std::optional<datapack::ScriptInfo>>{
                       datapack::ScriptInfo{"qvl_Script_dbg_spin", uint32_t(g.code->entries.size() - 1), false}};
                 }));
  }
  static inline datapack::CodeEntryInfo g_spin;

  static inline const char* g_watch = kCheapLoop;
  static inline bool g_signal = false;

  // Reads what the game still sends until it closes the connection: false when it did not within
  // the client's wait.
  static bool Ends(Peer& peer) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{peer.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[65536];
      if (recv(peer.fd(), buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }

  // Waits for the game to draw `more` frames beyond those it has drawn now.
  static bool FramesGoOn(int32_t more) {
    const int32_t from = Run_GetDrawnFrames();
    return WaitUntil([&] { return Run_GetDrawnFrames() >= from + more; });
  }

  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    WaitUntil([] { return g_playing.load(); });
    const vmasm::Result code = Snippet(WithFunctionIds(g_watch).c_str());
    const std::string watch = Request(10, Words({1, 7}) + vmasm::SnippetPacket(code, false));
    if (g_signal) {
      // Watches keep coming, one every few milliseconds, and the signal comes while they run.
      for (int i = 0; i < 20; ++i) {
        peer.Send(watch);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(getpid(), SIGTERM);
      for (int i = 0; i < 20; ++i) peer.Send(watch);
      Say("the game ended", Ends(peer));
      return;
    }
    bool answered = true, playing = true;
    for (int round = 0; round < 3; ++round) {
      // Two watches in one request, both ended by the frame's budget.
      peer.Send(Request(10, Words({2, 7}) + vmasm::SnippetPacket(code, false) + Words({8}) +
                                vmasm::SnippetPacket(code, false)));
      const std::string reply = Reply(peer, 10);
      answered = answered && Word(reply, 0) == 2 && Word(reply, 4) == 7 && reply.find("Unable to evaluate") != std::string::npos;
      playing = playing && FramesGoOn(2);
    }
    Say("the watches were answered", answered);
    Say("frames went on", playing);
    kill(getpid(), SIGTERM);
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerWatchDeathTest = DebugRunnerWatchTest;

// An address on loopback that never answers: a listener whose one place in its queue is taken,
// so the system drops a further connect's first packets and tries again for minutes. The port.
uint16_t SilentListener() {
  static uint16_t port = [] {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 0) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return uint16_t(0);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return uint16_t(0);
    return ntohs(at.sin_port);
  }();
  return port;
}

TEST_F(DebugRunnerWatchDeathTest, WatchesThatLoopLeaveTheGamePlaying) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackSpinning();
  // A watch connecting to the silent address: its wait ends at the frame's budget, and a stop
  // signal ends it.
  const uint16_t silent = SilentListener();
  ASSERT_NE(silent, 0);
  static std::string connect;
  connect = " push.d " + std::to_string(silent) +
            ".0\n conv.d.v\n push.s \"127.0.0.1\"\n conv.s.v\n push.d 0.0\n conv.d.v\n"
            " call.i network_create_socket argc=1\n call.i network_connect_raw argc=3\n ret.v\n";
  const struct {
    const char* what;
    const char* watch;
    bool signal;
    const char* expected;
  } rows[] = {
      {"a watch looping around ds_grid_create(1000, 1000) and ds_grid_destroy", kGridLoop, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch looping on cheap instructions", kCheapLoop, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch looping around script_execute of a script that loops", kScriptLoop, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch running array_create_ext(1000000, sleep)", kSleepCallbacks, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch running array_create_ext(1000000, a script that loops)", kScriptCallbacks, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch running array_sort(array_create(100000, 1), sleep)", kSortCallbacks, false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"a watch calling show_message", kMessageBox, false,
       "show_message: the debugger's code opens no dialog(.|\n)*debug client: the watches were answered ok(.|\n)*"
       "debug client: frames went on ok"},
      {"a watch calling get_open_filename", kFileDialog, false,
       "get_open_filename: the debugger's code opens no dialog(.|\n)*debug client: the watches were answered ok(.|\n)*"
       "debug client: frames went on ok"},
      {"SIGTERM while watches run array_create_ext(1000000, sleep)", kSleepCallbacks, true, "debug client: the game ended ok"},
      {"SIGTERM while watches loop around the grid builtins", kGridLoop, true, "debug client: the game ended ok"},
      {"SIGTERM while watches loop on cheap instructions", kCheapLoop, true, "debug client: the game ended ok"},
      {"a watch connecting to an address that never answers", connect.c_str(), false,
       "debug client: the watches were answered ok(.|\n)*debug client: frames went on ok"},
      {"SIGTERM while watches connect to an address that never answers", connect.c_str(), true,
       "debug client: the game ended ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_watch = row.watch;
    g_signal = row.signal;
    const auto run = [&] {
      g_playingBase = &plat::Window_NullOps();
      static plat::WindowOps playing = *g_playingBase;
      playing.pumpMessages = PlayingPump;
      std::exit(RunUnderDebugger(game, Debugger, &playing, /*wait=*/false));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), row.expected);
  }
}

// The runner's game holding a 100,000-entry map (the test's window layer makes it at the first
// frame, on the main thread): a debugger's 12 KB request of 1,000 windows near the map's end, and a
// batch of 1,000 writes into its last entries, are each answered whole within the client's usual
// wait; then a stop signal ends the game.
const plat::WindowOps* g_bigMapBase = nullptr;
std::atomic<int32_t> g_bigMap{-1};
constexpr int32_t kBigMapEntries = 100000;

void BigMapPump() {
  if (g_bigMap < 0 && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    const int32_t map = DsMap_Create(CDS_Map::kDefaultBuckets);
    for (int32_t i = 0; i < kBigMapEntries; ++i) {
      RValue key, value;
      RValue_InitReal(&key, i);
      RValue_InitReal(&value, -i);
      DsMap_Get(map)->Add(&key, &value);
    }
    g_bigMap = map;
  }
  g_bigMapBase->pumpMessages();
}

TEST_F(DebugRunnerDataDeathTest, WindowsAndWritesNearTheEndOfALargeMapAreAnsweredAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  const auto debugger = [](uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    WaitUntil([] { return g_bigMap >= 0; });
    const uint32_t map = uint32_t(g_bigMap.load());
    constexpr uint32_t kNearEnd = kBigMapEntries - 50;
    std::string windows = Words({1000});
    for (int i = 0; i < 1000; ++i) windows += Words({1, map, kNearEnd});
    peer.Send(Request(13, windows));
    const std::string w = Reply(peer, 13);
    bool ok = w.size() == 4 + 1000 * (20 + 50 * 24) && Word(w, 0) == 1000;
    for (size_t at = 4; ok && at < w.size(); at += 20 + 50 * 24)
      ok = Word(w, at) == 1 && Word(w, at + 4) == map && Word(w, at + 8) == kNearEnd &&
           Word(w, at + 12) == uint32_t(kBigMapEntries) && Word(w, at + 16) == 50;
    Say("1,000 windows near the end", ok);
    std::string writes = Words({1000});
    for (uint32_t i = 0; i < 1000; ++i) {
      const double d = i;
      writes += Words({17, 1, map, uint32_t(kBigMapEntries - 1000) + i, 0, 0}) + std::string(reinterpret_cast<const char*>(&d), 8);
    }
    peer.Send(Request(19, writes));
    const std::string b = Reply(peer, 19);
    ok = b.size() == 4 + 1000 * 8 && Word(b, 0) == 1000;
    for (size_t at = 4; ok && at < b.size(); at += 8) ok = Word(b, at) == 17 && Word(b, at + 4) == 1;
    Say("1,000 writes near the end", ok);
    kill(getpid(), SIGTERM);
    peer.ClosedByPeer(kWaitMs);
  };
  const auto run = [&] {
    const uint16_t port = testing_net::FreePort();
    std::thread client(debugger, port);
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring", "-debugport", std::to_string(port)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    g_bigMapBase = &plat::Window_NullOps();
    static plat::WindowOps withMap = *g_bigMapBase;
    withMap.pumpMessages = BigMapPump;
    Runner_SetWindowLayer(&withMap);
    const int code = Runner_Main(int(argv.size()), argv.data());
    client.join();
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "debug client: 1,000 windows near the end ok(.|\n)*debug client: 1,000 writes near the end ok");
}

// A pass of the link over many objects: the runner's game holds what a row needs (the test's window
// layer makes it at the first frame, on the main thread), the debugger's requests of that row go in
// one write, and every reply comes within the client's usual wait; frames go on after them. Every
// step of every walk is the pass's work, and a pass finds what it walked in one look-up.
enum class Hoard { kOneEntryMaps, kDeepChain, kGlobals, kInstanceVariables };
const plat::WindowOps* g_hoardBase = nullptr;
Hoard g_hoard = Hoard::kOneEntryMaps;
std::atomic<bool> g_hoardReady{false};
std::vector<int32_t> g_hoardMaps;  // written before g_hoardReady
constexpr int32_t kOneEntryMaps = 100000;
constexpr int32_t kChainLevels = 20000;
constexpr int32_t kManyVariables = 1000000;

void HoardPump() {
  if (!g_hoardReady && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    switch (g_hoard) {
      case Hoard::kOneEntryMaps:
        for (int32_t i = 0; i < kOneEntryMaps; ++i) {
          const int32_t map = DsMap_Create(8);
          RValue key, value;
          RValue_InitReal(&key, i);
          RValue_InitReal(&value, -i);
          DsMap_Get(map)->Add(&key, &value);
          g_hoardMaps.push_back(map);
        }
        break;
      case Hoard::kDeepChain: {
        // Empty structs, each the prototype of the next; the global holds the newest, so the
        // collector keeps the whole chain while it grows.
        TdObjectBase* global = GC_GetGlobalObject();
        RValue level;
        Code_CreateStruct(&level);
        global->AddObject("dbg_chain_end", level.pObj, 0);
        for (int32_t i = 1; i < kChainLevels; ++i) {
          RValue next;
          Code_CreateStruct(&next);
          next.pObj->SetPrototype(level.pObj);
          global->AddObject("dbg_chain_end", next.pObj, 0);
          level = next;
        }
        break;
      }
      case Hoard::kGlobals:
      case Hoard::kInstanceVariables: {
        TdObjectBase* owner = g_hoard == Hoard::kGlobals ? GC_GetGlobalObject() : Instance_FindById(100001);
        for (int32_t i = 0; owner != nullptr && i < kManyVariables; ++i)
          RValue_InitReal(owner->GetWriteSlot(kFirstUserVariableId + 1000 + i), i);
        break;
      }
    }
    g_hoardReady = true;
  }
  g_hoardBase->pumpMessages();
}

class DebugRunnerHoardTest : public DebugRunnerDataTest {
 protected:
  // Reads n replies of command; false when one did not come.
  static bool Replies(Peer& peer, uint32_t command, int32_t n, std::string* first) {
    for (int32_t i = 0; i < n; ++i) {
      const std::string reply = Reply(peer, command);
      if (reply.empty()) return false;
      if (i == 0 && first != nullptr) *first = reply;
    }
    return true;
  }

  static bool FramesGoOn() {
    const int32_t from = Run_GetDrawnFrames();
    return WaitUntil([&] { return Run_GetDrawnFrames() >= from + 2; });
  }

  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    WaitUntil([] { return g_hoardReady.load(); });
    bool ok = false;
    switch (g_hoard) {
      case Hoard::kOneEntryMaps: {
        // A window on each map in one request: each holds its map's one entry.
        std::string fields = Words({uint32_t(kOneEntryMaps)});
        for (int32_t map : g_hoardMaps) fields += Words({1, uint32_t(map), 0});
        peer.Send(Request(13, fields));
        const std::string w = Reply(peer, 13);
        constexpr size_t kWindow = 20 + 24;
        ok = w.size() == 4 + kOneEntryMaps * kWindow && Word(w, 0) == uint32_t(kOneEntryMaps);
        for (size_t i = 0; ok && i < size_t(kOneEntryMaps); ++i) {
          const size_t at = 4 + i * kWindow;
          double key = 0;
          std::memcpy(&key, w.data() + at + 24, 8);
          ok = Word(w, at) == 1 && Word(w, at + 4) == uint32_t(g_hoardMaps[i]) && Word(w, at + 12) == 1 &&
               Word(w, at + 16) == 1 && key == double(i);
        }
        Say("a window on each of 100,000 maps", ok);
        // A write into each map's entry, in one batch.
        std::string writes = Words({uint32_t(kOneEntryMaps)});
        for (int32_t map : g_hoardMaps) writes += Words({17, 1, uint32_t(map), 0, 0, 0}) + debug_request::U64(0);
        peer.Send(Request(19, writes));
        const std::string b = Reply(peer, 19);
        ok = b.size() == 4 + kOneEntryMaps * 8 && Word(b, 0) == uint32_t(kOneEntryMaps);
        for (size_t at = 4; ok && at < b.size(); at += 8) ok = Word(b, at) == 17 && Word(b, at + 4) == 1;
        Say("a write into each of 100,000 maps", ok);
        break;
      }
      case Hoard::kDeepChain: {
        // The globals hand out the chain's end; then 1,000 reads of it in one 8 KB request. Each
        // struct's chain is 20,000 levels without members: the pass's work ends the list.
        peer.Send(Request(11, Words({8})));
        const std::string state = Reply(peer, 11);
        uint64_t end = 0;
        for (size_t at = 8, n = 0; n < Word(state, 4) && at + 8 <= state.size(); ++n) {
          const uint32_t kind = Word(state, at + 4) & 0x0FFFFFFFu;
          if (kind == 6) end = Quad(state, at + 8);
          at += 8 + (kind == 6                                                 ? 12
                     : kind == 0 || kind == 13 || kind == 2 || kind == 3 || kind == 10 || kind == 15 ? 8
                     : kind == 7                                                ? 4
                     : kind == 1                                                ? 4 + Word(state, at + 8)
                                                                                : 0);
        }
        std::string addresses = Words({1000});
        for (int i = 0; i < 1000; ++i) addresses += debug_request::U64(end);
        peer.Send(Request(8, addresses));
        const std::string structs = Reply(peer, 8);
        const uint32_t n = Word(structs, 0);
        ok = end != 0 && n >= 1 && n <= 1000 && structs.size() == 4 + size_t(n) * 16;
        for (size_t at = 4; ok && at < structs.size(); at += 16)
          ok = Quad(structs, at) == end && Word(structs, at + 8) == 1 && Word(structs, at + 12) == 0;
        Say("1,000 reads of a struct at the end of a 20,000-deep chain", ok);
        break;
      }
      case Hoard::kGlobals: {
        // The running game's state with its globals, 1,000 requests in one write.
        std::string requests;
        for (int i = 0; i < 1000; ++i) requests += Request(11, Words({8}));
        peer.Send(requests);
        std::string first;
        ok = Replies(peer, 11, 1000, &first) && Word(first, 4) > 0;
        Say("1,000 states of a game with 1,000,000 globals", ok);
        break;
      }
      case Hoard::kInstanceVariables: {
        std::string requests;
        for (int i = 0; i < 1000; ++i) requests += Request(7, Words({1, 100001}));
        peer.Send(requests);
        std::string first;
        ok = Replies(peer, 7, 1000, &first) && Word(first, 0) == 1 && Word(first, 4) == 100001;
        Say("1,000 reads of an instance with 1,000,000 variables", ok);
        break;
      }
    }
    Say("frames went on", FramesGoOn());
    kill(getpid(), SIGTERM);
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerHoardDeathTest = DebugRunnerHoardTest;

TEST_F(DebugRunnerHoardDeathTest, APassOverManyObjectsIsAnsweredAtOnce) {
  SKIP_UNDER_GC_TORTURE("a million members and twenty thousand structs made in one frame");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack();
  const struct {
    const char* what;
    Hoard hoard;
    const char* expected;
  } rows[] = {
      {"windows on and writes into 100,000 distinct one-entry maps", Hoard::kOneEntryMaps,
       "debug client: a window on each of 100,000 maps ok(.|\n)*debug client: a write into each of 100,000 maps ok"},
      {"a struct at the end of a 20,000-deep chain of empty structs, x1,000", Hoard::kDeepChain,
       "debug client: 1,000 reads of a struct at the end of a 20,000-deep chain ok"},
      {"the state of a game with 1,000,000 globals, x1,000", Hoard::kGlobals,
       "debug client: 1,000 states of a game with 1,000,000 globals ok"},
      {"an instance with 1,000,000 variables, x1,000", Hoard::kInstanceVariables,
       "debug client: 1,000 reads of an instance with 1,000,000 variables ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_hoard = row.hoard;
    const auto run = [&] {
      g_hoardBase = &plat::Window_NullOps();
      static plat::WindowOps hoarding = *g_hoardBase;
      hoarding.pumpMessages = HoardPump;
      std::exit(RunUnderDebugger(game, Debugger, &hoarding, /*wait=*/false));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string(row.expected) + "(.|\n)*debug client: frames went on ok");
  }
}

// The description's room section names each room instance's creation code as the debug-information
// file beside the game lists them; a name the file does not have is "<null>".
class DebugRunnerNamesTest : public DebugRunnerDataTest {
 protected:
  std::string PackNamed(const std::vector<std::string>& names) {
    Pack();
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    // Two placed instances, both running the bytecode entry as their creation code.
    const std::string game =
        Write("named.win", testing_runner::OneObjectGame("debugged_game", object, [](datapack::GameDescription& g) {
                g.code->entries.push_back(g_entry);
                const int32_t entry = int32_t(g.code->entries.size() - 1);
                datapack::RoomInstanceInfo second = g.rooms->front()->instances.front();
                second.id = 100002;
                g.rooms->front()->instances.push_back(second);
                for (datapack::RoomInstanceInfo& i : g.rooms->front()->instances) i.creationCode = entry;
              }));
    datapack::DebugFileInfo debug;
    debug.records.emplace_back();
    debug.instanceCodeNames = names;
    Write("named.tddebug", datapack::BuildDebugFile(debug));
    return game;
  }

  // Reads the description up to its room section and says what the instances' codes are named.
  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    peer.Send(Request(2));
    const std::string d = Reply(peer, 2);
    // Past the version words to the code, objects, scripts, functions and variables sections.
    size_t at = 12;
    if (Word(d, at) == 0x434F4445u) {
      const uint32_t n = Word(d, at + 4);
      at += 8;
      for (uint32_t i = 0; i < n && at < d.size(); ++i) {
        at += 4;
        Text(d, &at);
      }
    }
    if (Word(d, at) == 0x4F424A5Fu) {
      const uint32_t objects = Word(d, at + 4);
      at += 8;
      for (uint32_t o = 0; o < objects && at < d.size(); ++o) {
        at += 24;
        Text(d, &at);
        for (int type = 0; type < 15; ++type) {
          const uint32_t n = Word(d, at);
          at += 4;
          for (uint32_t e = 0; e < n; ++e) {
            at += 16;
            Text(d, &at);
          }
        }
      }
    }
    if (Word(d, at) == 0x53435254u) {
      const uint32_t scripts = Word(d, at + 4);
      at += 8;
      for (uint32_t i = 0; i < scripts && at < d.size(); ++i) {
        const uint32_t index = Word(d, at);
        at += index != 0xFFFFFFFFu ? 4 + 16 : 4;
        Text(d, &at);
      }
    }
    if (Word(d, at) == 0x46554E43u) {
      const uint32_t functions = Word(d, at + 4);
      at += 8;
      for (uint32_t i = 0; i < functions && at < d.size(); ++i) Text(d, &at);
    }
    const uint32_t variables = Word(d, at);
    at += 4;
    for (uint32_t i = 0; i < variables && at < d.size(); ++i) {
      at += 4;
      Text(d, &at);
    }
    std::string named;
    if (Word(d, at) == 0x43434F44u) {
      const uint32_t rooms = Word(d, at + 4);
      at += 8;
      for (uint32_t r = 0; r < rooms && at < d.size(); ++r) {
        Text(d, &at);
        at += Word(d, at) != 0xFFFFFFFFu ? 12 : 4;
        const uint32_t n = Word(d, at);
        at += 4;
        for (uint32_t i = 0; i < n && at < d.size(); ++i) {
          at += 12;
          named += Text(d, &at);
          named += "#" + std::to_string(Word(d, at)) + " ";
          at += 4;
        }
      }
    }
    std::fprintf(stderr, "debug client: creation codes %s\n", named.c_str());
    peer.Send(Request(9, Words({0})));
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerNamesDeathTest = DebugRunnerNamesTest;

TEST_F(DebugRunnerNamesDeathTest, TheRoomSectionNamesCreationCodesFromTheDebugFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool both : {true, false}) {
    SCOPED_TRACE(both);
    const std::string game = PackNamed(both ? std::vector<std::string>{"qvl_RoomCC_rm_0", "qvl_RoomCC_rm_1"}
                                            : std::vector<std::string>{"qvl_RoomCC_rm_0"});
    const std::string expected = both ? "qvl_RoomCC_rm_0#100001 qvl_RoomCC_rm_1#100002 "
                                      : "qvl_RoomCC_rm_0#100001 <null>#100002 ";
    EXPECT_EXIT(
        std::exit(RunUnderDebugger(game, Debugger)),
        ::testing::ExitedWithCode(0), "debug client: creation codes " + expected);
  }
}

// Stepping by line over the link: the event's code comes with a line table and a source text in the
// debug-information file beside the game; paused at a breakpoint on its first line, each step over
// stops at the first instruction of the next line.
class DebugRunnerStepTest : public DebugRunnerDataTest {
 protected:
  std::string PackLined() {
    const vmasm::Result code = vmasm::Assemble(
        "#| a = 1\n#| b = 2\n#| c = 3\n"
        ".line 1\n push.i.e 1\n popz.i\n"     // offsets 0 and 4
        ".line 2\n push.i.e 2\n popz.i\n"     // 8 and 12
        ".line 3\n push.i.e 3\n popz.i\n exit.i\n");
    EXPECT_TRUE(code.ok()) << code.error;
    g_entry = datapack::CodeEntryInfo{};
    g_entry.name = "qvl_Object_obj_bytecode_Create_0";
    g_entry.code.words = code.Words();
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    const std::string game = Write("stepped.win", testing_runner::OneObjectGame("debugged_game", object, [](datapack::GameDescription& g) {
                                     g.code->entries.push_back(g_entry);
                                   }));
    datapack::DebugFileInfo debug;
    debug.entryIndexes.assign(index + 1, 0);
    debug.entryIndexes[index] = 1;
    std::vector<uint32_t> lines;
    for (const vmasm::LineEntry& e : code.lines) lines.insert(lines.end(), {e.codeOffset, e.sourcePosition});
    debug.records = {std::nullopt, lines};
    debug.sources = {std::nullopt, code.source};
    Write("stepped.tddebug", datapack::BuildDebugFile(debug));
    return game;
  }

  // Asks for the state until the game stands paused; the code address and pc of its frame.
  static std::pair<uint64_t, uint32_t> PausedAt(Peer& peer) {
    std::pair<uint64_t, uint32_t> at{0, 0};
    WaitUntil([&] {
      peer.Send(Request(11, Words({0})));
      const std::string state = Reply(peer, 11);
      if (Word(state, 0) == 1) at = {Quad(state, 16), Word(state, 24)};
      return Word(state, 0) == 1;
    });
    return at;
  }

  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    const uint64_t create = CreateEventAddress(peer);
    const std::string where(reinterpret_cast<const char*>(&create), 8);
    const std::string unconditional = GameData_Header().secondGeneration ? Words({0}) : std::string();
    peer.Send(Request(9, Words({1}) + where + Words({1}) + unconditional));
    const auto [code, first] = PausedAt(peer);
    Say("paused on line 1", create != 0 && code == create);
    peer.Send(Request(6, Words({1})));  // step over
    const auto [code2, second] = PausedAt(peer);
    Say("stepped to line 2", code2 == create && second == first + 8);
    peer.Send(Request(6, Words({1})));
    const auto [code3, third] = PausedAt(peer);
    Say("stepped to line 3", code3 == create && third == first + 16);
    peer.Send(Request(9, Words({1}) + where + Words({0}) + unconditional));
    peer.Send(Request(4));
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerStepDeathTest = DebugRunnerStepTest;

TEST_F(DebugRunnerStepDeathTest, StepsGoLineByLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackLined();
  EXPECT_EXIT(
      std::exit(RunUnderDebugger(game, Debugger)),
      ::testing::ExitedWithCode(0),
      "debug client: paused on line 1 ok(.|\n)*debug client: stepped to line 2 ok(.|\n)*debug client: stepped to line 3 ok");
}

// The event list of the frame updates: one scripted game makes every event the debugger is told
// of. Its instance's Step event, in the first room: a surface made, resized and freed, the textures
// flushed, a debug_event text, a modal dialog, show_error, game_save and room_goto_next; in the
// second room game_load; after the load game_restart; then the game waits for the debugger to
// have read them all and ends.
std::atomic<int> g_eventPhase{0};
std::atomic<bool> g_eventsRead{false};

QVL_EVENT(obj_dbgevents, Step, 0) {
  QVL_FRAME;
  using testing_runner::CallBuiltin;
  switch (g_eventPhase++) {
    case 0: {
      const script::Value surface = CallBuiltin(self, "surface_create", {8, 8});
      CallBuiltin(self, "surface_resize", {surface, 16, 16});
      CallBuiltin(self, "surface_free", {surface});
      CallBuiltin(self, "draw_texture_flush", {});
      CallBuiltin(self, "debug_event", {"events of the test"});
      CallBuiltin(self, "show_message", {"a modal dialog"});
      // show_error's report throws in a running game; the event follows a report that comes back,
      // as one does while reports are suppressed.
      g_bErrorsSuppressed = true;
      CallBuiltin(self, "show_error", {"an error", false});
      g_bErrorsSuppressed = false;
      g_bErrorHappened = false;
      CallBuiltin(self, "game_save", {"events.sav"});
      CallBuiltin(self, "room_goto_next", {});
      break;
    }
    case 1:
      CallBuiltin(self, "game_load", {"events.sav"});
      break;
    case 2:
      CallBuiltin(self, "game_restart", {});
      break;
    default:
      if (g_eventsRead) CallBuiltin(self, "game_end", {});
      break;
  }
}

class DebugRunnerEventsTest : public DebugRunnerDataTest {
 protected:
  // The texts of the event table, each with its kind: the issue's Step first.
  struct Row {
    uint16_t kind;
    const char* text;  // a regular expression
  };
  static constexpr Row kRows[] = {
      {4, "Create 8x8 surface \\(id [0-9]+\\)"},
      {4, "Resize surface to 16x16 \\(id [0-9]+\\)"},
      {4, "Free surface \\(id [0-9]+\\)"},
      {2, "Save game"},
      {2, "Room switch from rm_mainend to rm_second"},
      {2, "Load game"},
      {2, "Game restarted"},
      {4, "Flushed all textures"},
      {1, "events of the test"},
      {1, "Show modal dialog"},
      {1, "Show error"},
  };
  static bool Matches(const Row& row, const std::pair<uint16_t, std::string>& event) {
    return event.first == row.kind && std::regex_match(event.second, std::regex(row.text));
  }

  std::string PackEvents() {
    return Write("events.win",
                 testing_runner::OneObjectGame("events_game", testing_runner::HandlerObject("obj_dbgevents", {{kEventStep, 0}}),
                                               [](datapack::GameDescription& g) {
                                                 datapack::RoomInfo second = *g.rooms->front();
                                                 second.name = "rm_second";
                                                 second.instances.front().id = 100002;
                                                 g.rooms->push_back(second);
                                                 g.header.roomOrder = {0, 1};
                                               }));
  }

  // The debugger: releases the game, then asks for frame updates until every row's event came
  // (resuming the game should anything pause it), writes what it read to g_eventsFile, and lets
  // the game end.
  static inline std::string g_eventsFile;
  static void Debugger(uint16_t port) {
    Peer peer;
    if (!Handshake(peer, port)) return;
    peer.Send(Request(9, Words({0})));
    std::vector<std::pair<uint16_t, std::string>> events;
    const auto allRead = [&] {
      for (const Row& row : kRows)
        if (std::none_of(events.begin(), events.end(), [&](const auto& e) { return Matches(row, e); })) return false;
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (uint32_t token = 0; !allRead() && std::chrono::steady_clock::now() < until; ++token) {
      peer.Send(Request(1, Words({token, 0})));
      const std::string r = Reply(peer, 1);
      if (r.size() < 12) break;
      if (Word(r, 0) == 1) peer.Send(Request(4));
      // paused, token, frame-rate samples, fps, used memory, pool memory, then the events.
      size_t at = 8;
      at += 4 + 4 * size_t(Word(r, at)) + 4 + 4 + 8;
      uint16_t count = 0;
      if (at + 2 <= r.size()) std::memcpy(&count, r.data() + at, 2);
      at += 2;
      for (uint16_t i = 0; i < count && at + 2 <= r.size(); ++i) {
        uint16_t kind = 0;
        std::memcpy(&kind, r.data() + at, 2);
        at += 2;
        events.emplace_back(kind, Text(r, &at));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream out(g_eventsFile);
    for (const auto& [kind, text] : events) out << kind << ' ' << text << '\n';
    out.close();
    g_eventsRead = true;
    peer.ClosedByPeer(kWaitMs);
  }
};

using DebugRunnerEventsDeathTest = DebugRunnerEventsTest;

TEST_F(DebugRunnerEventsDeathTest, TheFrameUpdatesCarryEveryEventOfTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackEvents();
  g_eventsFile = (dir_ / "events.txt").string();
  const auto run = [&] {
    setenv("XDG_DATA_HOME", (dir_ / "saves").c_str(), 1);
    std::exit(RunUnderDebugger(game, Debugger, &plat::Window_NullOps()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "Debugger connected");
  std::vector<std::pair<uint16_t, std::string>> events;
  std::ifstream in(g_eventsFile);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) events.emplace_back(uint16_t(std::stoi(line.substr(0, space))), line.substr(space + 1));
  }
  std::string read;
  for (const auto& [kind, text] : events) read += std::to_string(kind) + " " + text + "\n";
  for (const Row& row : kRows)
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const auto& e) { return Matches(row, e); }), 1)
        << row.kind << " " << row.text << " in\n" << read;
}

}  // namespace debug_runner_test
}  // namespace
