// Breakpoints and stepping through the debugger link: a client on 127.0.0.1 sets breakpoints in an
// assembled two-script program with line tables, and answers each pause with the next step or
// run; the stops it sees are checked line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_Names.h"
#include "data/GameData_Header.h"
#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "debug_request.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Run.h"
#include "vm/Debug_Link.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Listing.h"
#include "vm_assembled.h"
#include "vmasm/Assembler.h"
#include "vmasm/Snippet.h"

namespace {
namespace debug_break_test {

using testing_net::Peer;
using testing_net::Words;

using debug_request::Request;
using debug_request::U64;
// Command 9: {address, set} pairs, with an empty condition each for second-generation data.
std::string Breakpoints(const std::vector<std::pair<const uint8_t*, bool>>& list) {
  std::string fields = Words({uint32_t(list.size())});
  for (const auto& [address, set] : list) {
    fields += U64(reinterpret_cast<uintptr_t>(address)) + Words({set ? 1u : 0u});
    if (GameData_Header().secondGeneration) fields += Words({0});
  }
  return Request(9, fields);
}
// One breakpoint with a condition of the given bytes.
std::string ConditionalBreakpoint(const uint8_t* address, const std::string& condition) {
  return Request(9, Words({1}) + U64(reinterpret_cast<uintptr_t>(address)) + Words({1, uint32_t(condition.size())}) +
                        condition);
}

// main calls callee on its line 2; each script has a source text of its own.
constexpr const char* kProgram =
    "#| a = 1\n#| callee()\n#| b = 3\n#| return 4\n#| \n#| \n#| \n#| \n#| \n#| c = 10\n#| return 11\n"
    ".function qvl_Script_main\n"
    ".line 1\n push.i.e 1\n conv.i.v\n pop.v.v local.$dbg_a$\n"
    ".line 2\n call.i qvl_Script_callee argc=0\n popz.v\n"
    ".line 3\n push.i.e 3\n popz.i\n"
    ".line 4\n push.i.e 4\n conv.i.v\n ret.v\n"
    ".function qvl_Script_callee\n"
    ".line 10\n push.i.e 10\n popz.i\n"
    ".line 11\n push.i.e 11\n conv.i.v\n ret.v\n";
constexpr int32_t kCallOffset = 16;  // main's call instruction, line 2

struct Stop {
  std::string script;
  int32_t line;
  bool operator==(const Stop& o) const { return script == o.script && line == o.line; }
};
std::ostream& operator<<(std::ostream& os, const Stop& s) { return os << s.script << ":" << s.line; }

// The test's debugger: at every pause it notes where the game stands and sends the next request.
Peer* g_client = nullptr;
std::vector<std::string> g_plan;
size_t g_next = 0;
std::vector<Stop> g_stops;
int g_pauses = 0, g_handled = 0;
void (*g_pause)(VMFrame*) = nullptr;

void AnswerPause() {
  if (g_pauses == g_handled) return;
  g_handled = g_pauses;
  const VMFrame* frame = g_pCurrentVMFrame;
  Stop stop{"", -1};
  if (frame != nullptr && frame->buffer != nullptr) {
    stop.script = frame->buffer->m_name;
    const VMBuffer* b = frame->buffer;
    if (b->m_lineTable != nullptr)
      stop.line = VM_GetLineNumber(VM_FindLineEntry(static_cast<const VMLineEntry*>(b->m_lineTable), b->m_lineCount,
                                                    uint32_t(frame->executingOffset)),
                                   b->m_source, nullptr);
  }
  g_stops.push_back(stop);
  // With the plan used up the game runs on.
  g_client->Send(g_next < g_plan.size() ? g_plan[g_next++] : Request(4));
}

class DebugBreakTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vmtest::LoadStrings({"x"}, &Image(), &Strings()); }
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }

  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
    ObjectModel_InstallValueSeams();
    Debug_InstallLink();
    g_pause = g_VMBreakpointNeighbours.pause;
    g_VMBreakpointNeighbours.pause = [](VMFrame* f) {
      ++g_pauses;
      g_pause(f);
    };
    g_DebugLinkNeighbours.processMessages = AnswerPause;
    g_plan.clear();
    g_next = 0;
    g_stops.clear();
    g_pauses = g_handled = 0;
    ASSERT_TRUE(Debug_InitRemoteInterface(-1, false));
    Load();
    Connect();
    g_client = &client_;
  }
  void TearDown() override {
    Debug_Shutdown();
    g_DebugLinkNeighbours = {};
    g_VMBreakpointNeighbours = {};
    g_VMDebugNeighbours = {};
    Script_Free();
    g_client = nullptr;
  }

  void Load() {
    vmasm::Symbols symbols;
    symbols.strings = Strings();
    symbols.functions["qvl_Script_main"] = 100000;
    symbols.functions["qvl_Script_callee"] = 100001;
    symbols.variables["dbg_a"] = Variable_FindOrAddName("dbg_a");
    code_ = vmasm::Assemble(kProgram, symbols);
    ASSERT_TRUE(code_.ok()) << code_.error << " at line " << code_.errorLine;
    static const char* const kNames[] = {"qvl_Script_main", "qvl_Script_callee"};
    std::vector<ScriptLoadRecord> records = {{true, kNames[0], 0}, {true, kNames[1], 1}};
    Script_Load(records.data(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      sources_[i] = code_.source;  // a text of each script's own: steps tell the scripts apart by it
      auto buffer = std::make_unique<VMBuffer>();
      buffer->m_code = code_.code.data();
      buffer->m_size = int32_t(code_.code.size());
      buffer->m_startOffset = int32_t(code_.functions[size_t(i)].offset);
      buffer->m_name = kNames[i];
      buffer->m_lineTable = code_.lines.data();
      buffer->m_lineCount = uint32_t(code_.lines.size());
      buffer->m_source = sources_[i].c_str();
      ASSERT_TRUE(buffer->Prepare()) << buffer->PrepareError();
      auto* entry = new CCode(-1, 0);
      entry->m_name = buffer->m_name;
      entry->m_bytecode = buffer.get();
      Script_Get(i)->m_code = entry;
      buffers_.push_back(std::move(buffer));
    }
  }

  std::string Exchange(size_t count) {
    return debug_request::ServeAndReceive(client_, count, [] { Debug_Update(); });
  }
  void Connect() {
    ASSERT_TRUE(client_.Connect(uint16_t(Debug_ServerPort())));
    ASSERT_EQ(Exchange(kHandshakeHelloSize).size(), size_t(kHandshakeHelloSize));
    ASSERT_TRUE(client_.Send(Words({kHandshakeSig1, kHandshakeSig2, 16, 0})));
    ASSERT_EQ(Exchange(kHandshakeReplySize).size(), size_t(kHandshakeReplySize));
    for (int i = 0; i < 50 && !Debug_IsConnected(); ++i) Debug_Update();
    ASSERT_TRUE(Debug_IsConnected());
  }
  // Sends a request and serves the link until it has been handled.
  void Send(const std::string& packet) {
    ASSERT_TRUE(client_.Send(packet));
    for (int i = 0; i < 20; ++i) Debug_Update();
  }
  uint8_t* At(int32_t function, int32_t offset) { return code_.code.data() + code_.functions[size_t(function)].offset + offset; }
  uint32_t WordAt(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  double RunMain() {
    RValue result;
    RValue_InitUndefined(&result);
    Code_Execute(nullptr, nullptr, Script_Get(0)->m_code, &result, 0);
    return RValue_GetKind(&result) == kKindNumber ? result.val : -1;
  }

  Peer client_;
  vmasm::Result code_;
  std::string sources_[2];
  std::vector<std::unique_ptr<VMBuffer>> buffers_;
};

TEST_F(DebugBreakTest, TheBreakpointTableKeepsTheFirstEntryAndIgnoresAddressesOutsideTheCode) {
  uint8_t* call = At(0, kCallOffset);
  const uint32_t callWord = WordAt(call);
  Send(Breakpoints({{call, true}, {call, true}}));
  EXPECT_EQ(Breakpoints_Count(), 1);
  EXPECT_EQ(g_Breakpoints[0].savedWord, callWord);
  EXPECT_EQ(WordAt(call), kDebugBreakWord);
  // Clearing an address without an entry changes nothing.
  Send(Breakpoints({{At(0, 0), false}}));
  EXPECT_EQ(Breakpoints_Count(), 1);
  // Outside the code, or the call's operand word: no entry, no byte written.
  uint8_t outside[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t operand = WordAt(call + 4);
  Send(Breakpoints({{outside, true}, {call + 4, true}, {call + 2, true}}));
  EXPECT_EQ(Breakpoints_Count(), 1);
  EXPECT_EQ(outside[0], 1);
  EXPECT_EQ(outside[3], 4);
  EXPECT_EQ(WordAt(call + 4), operand);
  // A count above what the packet carries reads only the entries it holds.
  Send(Request(9, Words({1000}) + U64(reinterpret_cast<uintptr_t>(At(1, 0))) + Words({1, 0})));
  EXPECT_EQ(Breakpoints_Count(), 2);
  // Cleared: the word comes back at the next service.
  Send(Breakpoints({{call, false}, {At(1, 0), false}}));
  EXPECT_EQ(Breakpoints_Count(), 0);
  EXPECT_EQ(WordAt(call), callWord);
  EXPECT_TRUE(g_DebugLink.breakpointsReceived);
}

// At most 255 breakpoints at a time: the 256th is refused and entry 255 stays free. Entries
// whose words lie in no code block (a block that has gone) are dropped without a write.
TEST_F(DebugBreakTest, TheTableHoldsTwoHundredFiftyFive) {
  std::vector<uint32_t> words(300, 0x12345678u);
  for (int32_t i = 0; i < 256; ++i) Breakpoint_Set(reinterpret_cast<uint8_t*>(&words[size_t(i)]), 0, nullptr);
  EXPECT_EQ(Breakpoints_Count(), kBreakpointUsable);
  EXPECT_EQ(g_Breakpoints[kBreakpointUsable].address, nullptr);
  Breakpoints_Apply();
  EXPECT_EQ(Breakpoints_Count(), 0);
  for (uint32_t w : words) ASSERT_EQ(w, 0x12345678u);
}

TEST_F(DebugBreakTest, StepsStopWhereTheirModeSays) {
  const struct {
    const char* what;
    std::vector<std::string> plan;
    std::vector<Stop> stops;
  } cases[] = {
      {"step over stays in the caller",
       {Request(6, Words({1}))},
       {{"qvl_Script_main", 2}, {"qvl_Script_main", 3}}},
      {"step into stops at the callee's first line, step out back in the caller",
       {Request(6, Words({0})), Request(6, Words({2}))},
       {{"qvl_Script_main", 2}, {"qvl_Script_callee", 10}, {"qvl_Script_main", 2}}},
      {"run goes on to the end", {Request(4)}, {{"qvl_Script_main", 2}}},
  };
  Send(Breakpoints({{At(0, kCallOffset), true}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_plan = c.plan;
    g_next = 0;
    g_stops.clear();
    EXPECT_EQ(RunMain(), 4);
    EXPECT_EQ(g_stops, c.stops);
    EXPECT_EQ(g_StepMode, -1);
    // The breakpoint is in the code again for the next run.
    EXPECT_EQ(WordAt(At(0, kCallOffset)), kDebugBreakWord);
  }
}

// A condition pauses when its number is above 0.5 or its evaluation fails (a runtime error, a
// name that binds to nothing, a snippet that is not one).
TEST_F(DebugBreakTest, ConditionsDecideWhetherABreakpointPauses) {
  ASSERT_TRUE(GameData_Header().secondGeneration);
  vmasm::Symbols symbols;
  symbols.referenceUnknownFunctions = true;
  const auto condition = [&](const std::string& text) {
    const vmasm::Result code = vmasm::Assemble(text, symbols);
    EXPECT_TRUE(code.ok()) << code.error;
    return vmasm::SnippetPacket(code, true, "condition");
  };
  const struct {
    const char* what;
    std::string bytes;
    size_t stops;
  } cases[] = {
      {"true", condition(" push.i.e 1\n conv.i.v\n ret.v\n"), 1},
      {"false", condition(" push.i.e 0\n conv.i.v\n ret.v\n"), 0},
      {"0.5 is not above 0.5", condition(" push.d 0.5\n conv.d.v\n ret.v\n"), 0},
      {"0.51", condition(" push.d 0.51\n conv.d.v\n ret.v\n"), 1},
      {"an int32 division by 0 fails", condition(" push.i.e 7\n push.i.e 0\n div.i.i\n conv.i.v\n ret.v\n"), 1},
      {"a function that binds to nothing", condition(" call.i no_such_function argc=0\n ret.v\n"), 1},
      {"not a snippet", "cond", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send(ConditionalBreakpoint(At(0, kCallOffset), c.bytes));
    ASSERT_EQ(Breakpoints_Count(), 1);
    g_stops.clear();
    EXPECT_EQ(RunMain(), 4);
    EXPECT_EQ(g_stops.size(), c.stops);
    EXPECT_FALSE(g_bErrorHappened);
    Send(Breakpoints({{At(0, kCallOffset), false}}));
  }
  // Setting the address again keeps the first entry and its condition.
  Send(ConditionalBreakpoint(At(0, kCallOffset), "cond"));
  Send(Breakpoints({{At(0, kCallOffset), true}}));
  EXPECT_EQ(g_Breakpoints[0].conditionSize, 4);
}

TEST_F(DebugBreakTest, StepsRequestedBetweenFrames) {
  // Step into with no frame current stops at the first instruction with a line.
  Send(Request(3));
  ASSERT_TRUE(Debug_IsPaused());
  Send(Request(6, Words({0})));
  EXPECT_FALSE(Debug_IsPaused());
  EXPECT_EQ(RunMain(), 4);
  EXPECT_EQ(g_stops, (std::vector<Stop>{{"qvl_Script_main", 1}}));
  // Step over and step out never stop: every depth is above the step depth 0.
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    g_stops.clear();
    Send(Request(6, Words({mode})));
    EXPECT_EQ(RunMain(), 4);
    EXPECT_TRUE(g_stops.empty());
    Debug_SetStepMode(-1);
  }
}

TEST_F(DebugBreakTest, RestartLeavesNoBreakWordUntilTheOldGameHasEnded) {
  uint8_t* call = At(0, kCallOffset);
  const uint32_t callWord = WordAt(call);
  Send(Breakpoints({{call, true}}));
  ASSERT_EQ(WordAt(call), kDebugBreakWord);
  Send(Request(14));
  EXPECT_EQ(g_RoomChange, kRoomChangeRestart);
  EXPECT_EQ(WordAt(call), callWord);  // served again and again: still clean
  g_RoomChange = kRoomChangeNone;
  // The old game has ended: the new one keeps the breakpoints.
  Debug_ResumeBreakpoints();
  EXPECT_EQ(WordAt(call), kDebugBreakWord);
  EXPECT_EQ(Breakpoints_Count(), 1);
  EXPECT_EQ(RunMain(), 4);
  EXPECT_EQ(g_stops, (std::vector<Stop>{{"qvl_Script_main", 2}}));
}

TEST_F(DebugBreakTest, ADisconnectFreesTheTableAndRestoresTheCode) {
  uint8_t* call = At(0, kCallOffset);
  const uint32_t callWord = WordAt(call);
  Send(Breakpoints({{call, true}}));
  client_.Close();
  for (int i = 0; i < 200 && Debug_IsConnected(); ++i) Debug_Update();
  EXPECT_EQ(Breakpoints_Count(), 0);
  EXPECT_EQ(WordAt(call), callWord);
  EXPECT_EQ(RunMain(), 4);
  EXPECT_TRUE(g_stops.empty());
}

// A long run of code serves the link from inside while the debugger is attached (every 4,096th
// branch looks whether half a second has passed; the clock here moves a second at each look): a
// pause sent before the run is taken while it runs, with no service between frames, and the run
// gives its result.
TEST_F(DebugBreakTest, ALongRunServesTheLinkFromInside) {
  const vmasm::Result loop = vmasm::Assemble(
      ".function qvl_Script_loop\n push.i 100000\ntop:\n push.i.e 1\n sub.i.i\n dup.i\n push.i.e 0\n"
      " set.i.i gt\n bt top\n popz.i\n push.i.e 7\n conv.i.v\n ret.v\n");
  ASSERT_TRUE(loop.ok()) << loop.error;
  VMBuffer buffer;
  buffer.m_code = loop.code.data();
  buffer.m_size = int32_t(loop.code.size());
  buffer.m_name = "qvl_Script_loop";
  ASSERT_TRUE(buffer.Prepare()) << buffer.PrepareError();
  CCode entry(-1, 0);
  entry.m_name = buffer.m_name;
  entry.m_bytecode = &buffer;
  g_VMDebugNeighbours.clock = [] {
    static int64_t ahead = 0;
    return Timing_GetMicroseconds() + (ahead += 1000000);
  };
  ASSERT_FALSE(Debug_IsPaused());
  ASSERT_TRUE(client_.Send(Request(3)));
  RValue result;
  RValue_InitUndefined(&result);
  Code_Execute(nullptr, nullptr, &entry, &result, 0);
  EXPECT_EQ(RValue_GetKind(&result), kKindNumber);
  EXPECT_EQ(result.val, 7);
  EXPECT_TRUE(Debug_IsPaused());
  entry.m_bytecode = nullptr;
  buffer.FreeCache();
  Send(Request(4));
  EXPECT_FALSE(Debug_IsPaused());
}

// Watches and the state while the game stands at a breakpoint: the watch reads the paused frame's
// Locals, the state names the frame, and from inside the callee the call stack holds the caller.
TEST_F(DebugBreakTest, WatchesAndTheStateSeeThePausedFrame) {
  vmasm::Symbols symbols;
  symbols.variables["dbg_a"] = Variable_FindOrAddName("dbg_a");
  const vmasm::Result watch = vmasm::Assemble(" push.v local.$dbg_a$\n ret.v\n", symbols);
  ASSERT_TRUE(watch.ok()) << watch.error;
  const std::string watchRequest = Request(10, Words({1, 5}) + vmasm::SnippetPacket(watch, false));
  const uint32_t id = uint32_t(symbols.variables["dbg_a"]);
  // Reads one reply from the client: its payload after the command word.
  const auto reply = [&](uint32_t command) {
    const std::string head = Exchange(12);
    EXPECT_EQ(head.size(), 12u);
    uint32_t length = 0, got = 0;
    if (head.size() == 12) {
      std::memcpy(&length, head.data() + 4, 4);
      std::memcpy(&got, head.data() + 8, 4);
    }
    EXPECT_EQ(got, command);
    return length > 12 ? Exchange(length - 12) : std::string();
  };
  const auto word = [](const std::string& s, size_t at) {
    uint32_t w = 0;
    if (at + 4 <= s.size()) std::memcpy(&w, s.data() + at, 4);
    return w;
  };
  const std::string number1 = Words({0, 0, 0x3FF00000u});  // kind 0, then 1.0

  // At main's call: the watch reads main's local; the state with every part asked for.
  Send(Breakpoints({{At(0, kCallOffset), true}}));
  g_plan = {watchRequest + Request(11, Words({0x7F})) + Request(11, Words({0})) + Request(4)};
  EXPECT_EQ(RunMain(), 4);
  ASSERT_EQ(g_stops.size(), 1u);
  EXPECT_EQ(reply(10), Words({1, 5}) + number1);
  const std::string all = reply(11);
  EXPECT_EQ(word(all, 0), 1u);  // paused
  const size_t frame = 4 + 4 + 8;
  EXPECT_EQ(all.substr(frame, 8), U64(reinterpret_cast<uintptr_t>(code_.code.data())));
  // self and other: no object (0xFFFFFFFF and the unset kind), then the Locals struct's one member.
  EXPECT_EQ(all.substr(frame + 12, 16), Words({0xFFFFFFFFu, 0xFFFFFF, 0xFFFFFFFFu, 0xFFFFFF}));
  EXPECT_EQ(all.substr(frame + 28, 20), Words({1, id}) + number1);
  EXPECT_EQ(word(all, frame + 48), 0u);  // self is no instance
  // The call stack: the arguments, then no frame (main is the outermost code).
  EXPECT_EQ(all.substr(frame + 52, 8), Words({0, 0}));
  // Flags 0: no locals, no instance record, the call stack as 0xFFFFFFFF.
  const std::string none = reply(11);
  EXPECT_EQ(none.substr(frame + 28, 12), Words({0, 0, 0xFFFFFFFFu}));

  // Inside the callee: main's own state is the one frame of the call stack, with its local.
  Send(Breakpoints({{At(0, kCallOffset), false}, {At(1, 0), true}}));
  g_stops.clear();
  g_plan = {watchRequest + Request(11, Words({0x40})) + Request(4)};
  g_next = 0;
  EXPECT_EQ(RunMain(), 4);
  ASSERT_EQ(g_stops, (std::vector<Stop>{{"qvl_Script_callee", 10}}));
  // The callee has no such local: the watch cannot be evaluated.
  const std::string inCallee = reply(10);
  EXPECT_EQ(inCallee.substr(0, 12), Words({1, 5, 1}));
  EXPECT_NE(inCallee.find("Unable to evaluate"), std::string::npos);
  const std::string stack = reply(11);
  const size_t calls = frame + 12 + 16 + 4 + 4;  // code, pc, self, other, no locals, no record
  EXPECT_EQ(word(stack, calls), 0u);             // arguments
  EXPECT_EQ(word(stack, calls + 4), 1u);         // one frame: main
  EXPECT_EQ(stack.substr(calls + 8, 8), U64(reinterpret_cast<uintptr_t>(code_.code.data())));
  EXPECT_EQ(word(stack, calls + 16), uint32_t(code_.functions[0].offset + kCallOffset + 8));  // after the call
  EXPECT_EQ(stack.substr(calls + 20, 16), Words({0xFFFFFFFFu, 0xFFFFFF, 0xFFFFFFFFu, 0xFFFFFF}));
  EXPECT_EQ(stack.substr(calls + 36, 24), Words({0, 1, id}) + number1);
  EXPECT_FALSE(g_bErrorsSuppressed);
}

// All code the debugger runs in one frame shares one instruction budget: a condition that loops
// runs out of its share of it (a quarter) at its first hit, is reported and disabled (its
// instruction given back), and the game's code goes on, the rest of the frame's budget left to the
// debugger's other code; the watches of every pass of a frame and the conditions hit in it draw on
// the same budget, which the service between two frames renews; the paused game's passes have one
// each. Frames here: Debug_Update with no code running ends one; Debug_ServeServer alone is a
// pass inside the frame, as the interpreter's service of a long run makes it.
TEST_F(DebugBreakTest, TheDebuggersCodeSharesOneBudgetPerFrame) {
  ASSERT_TRUE(GameData_Header().secondGeneration);
  const auto snippet = [](const char* text, bool condition) {
    const vmasm::Result code = vmasm::Assemble(text);
    EXPECT_TRUE(code.ok()) << code.error;
    return vmasm::SnippetPacket(code, condition, condition ? "condition" : "watch");
  };
  const char* const kEndless = "top:\n push.i.e 1\n popz.i\n b top\n";
  const char* const kTrue = " push.i.e 1\n conv.i.v\n ret.v\n";
  const std::string endlessWatch = Request(10, Words({1, 1}) + snippet(kEndless, false));
  const std::string cheapWatch = Request(10, Words({1, 2}) + snippet(" push.i.e 5\n conv.i.v\n ret.v\n", false));
  // Serves passes of the current frame until the client holds a reply; its payload after the
  // command word.
  const auto watchInFrame = [&](const std::string& request) {
    EXPECT_TRUE(client_.Send(request));
    const std::string got = debug_request::ServeAndReceive(client_, 12, [] { Debug_ServeServer(); });
    uint32_t length = 0;
    if (got.size() == 12) std::memcpy(&length, got.data() + 4, 4);
    return length > 12 ? client_.Receive(length - 12, debug_request::kWaitMs) : std::string();
  };
  const std::string unable = Words({1, 2, 1, 19}) + "Unable to evaluate" + std::string(1, '\0');
  const std::string five = Words({1, 2, 0, 0, 0x40140000u});

  // The example: a condition that loops, on an instruction each run of main meets.
  Debug_Update();  // a new frame
  Debug_TakeOutput();
  Send(ConditionalBreakpoint(At(0, kCallOffset), snippet(kEndless, true)));
  ASSERT_EQ(Breakpoints_Count(), 1);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(RunMain(), 4);  // three hits in one frame
  EXPECT_TRUE(g_stops.empty());
  EXPECT_EQ(Breakpoints_Count(), 0);
  EXPECT_NE(WordAt(At(0, kCallOffset)), kDebugBreakWord);
  const std::string out = Debug_TakeOutput();
  EXPECT_NE(out.find("ran out of the debugger's instruction budget: the breakpoint is disabled"), std::string::npos) << out;
  EXPECT_EQ(out.find("disabled", out.find("disabled") + 1), std::string::npos);  // reported once
  EXPECT_EQ(watchInFrame(cheapWatch), five);  // the frame's budget is not spent
  Debug_Update();
  EXPECT_EQ(RunMain(), 4);  // the next frame: nothing left of it
  EXPECT_EQ(Breakpoints_Count(), 0);

  const struct {
    const char* what;
    const std::string& first;  // a watch request served in a pass of the frame first
    bool newFrame;             // the service between two frames runs after it
    bool condition;            // then a true condition is hit (else a cheap watch is asked)
    bool answered;             // the condition pauses / the watch evaluates
  } rows[] = {
      {"an endless watch, then a cheap one in a later pass of the frame", endlessWatch, false, false, false},
      {"an endless watch, then a cheap one in the next frame", endlessWatch, true, false, true},
      {"an endless watch, then a condition hit in the same frame", endlessWatch, false, true, false},
      {"an endless watch, then a condition hit in the next frame", endlessWatch, true, true, true},
      {"a cheap watch leaves the frame's budget to a condition", cheapWatch, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.condition) Send(ConditionalBreakpoint(At(0, kCallOffset), snippet(kTrue, true)));
    Debug_Update();
    EXPECT_NE(watchInFrame(row.first), "");
    if (row.newFrame) Debug_Update();
    if (!row.condition) {
      EXPECT_EQ(watchInFrame(cheapWatch), row.answered ? five : unable);
      continue;
    }
    g_stops.clear();
    g_plan.clear();
    g_next = 0;
    EXPECT_EQ(RunMain(), 4);
    EXPECT_EQ(g_stops.size(), row.answered ? 1u : 0u);
    EXPECT_EQ(Breakpoints_Count(), 1);  // kept either way: it did not run out
    Send(Breakpoints({{At(0, kCallOffset), false}}));
  }

  // While paused each pass of the paused loop has a budget of its own: an endless watch, then,
  // once it is answered, a cheap one, at the same pause.
  static std::string s_cheap;
  static std::string s_replies;
  static int s_passes;
  s_cheap = cheapWatch;
  s_replies.clear();
  s_passes = 0;
  g_DebugLinkNeighbours.processMessages = [] {
    AnswerPause();  // the pause's first pass sends the endless watch
    s_replies += g_client->Receive(4096, 1);
    const bool endlessAnswered = s_replies.find("Unable to evaluate") != std::string::npos;
    if ((endlessAnswered && g_next == 1) || ++s_passes == 5000) {
      g_next = 2;
      g_client->Send(s_cheap + Request(4));
    }
  };
  Send(Breakpoints({{At(0, kCallOffset), true}}));
  g_stops.clear();
  g_plan = {endlessWatch};
  g_next = 0;
  EXPECT_EQ(RunMain(), 4);
  EXPECT_EQ(g_stops.size(), 1u);
  debug_request::WaitUntil([&] {
    Debug_Update();
    s_replies += client_.Receive(4096, 5);
    return s_replies.find(five) != std::string::npos;
  });
  EXPECT_NE(s_replies.find(unable.substr(8)), std::string::npos);
  EXPECT_NE(s_replies.find(five), std::string::npos);
  g_DebugLinkNeighbours.processMessages = AnswerPause;
  Send(Breakpoints({{At(0, kCallOffset), false}}));
}

// The description's scripts: each with its code index, its code block's address and the address
// of its first instruction; a script without code is 0xFFFFFFFF followed directly by its name.
TEST_F(DebugBreakTest, TheDescriptionGivesEachScriptItsCode) {
  CCode* calleeCode = Script_Get(1)->m_code;
  Script_Get(1)->m_code = nullptr;
  ASSERT_TRUE(client_.Send(Request(2)));
  const std::string head = Exchange(12);
  Script_Get(1)->m_code = calleeCode;
  ASSERT_EQ(head.size(), 12u);
  uint32_t length;
  std::memcpy(&length, head.data() + 4, 4);
  const std::string d = head + Exchange(length - 12);
  ASSERT_EQ(d.size(), length);
  auto word = [&](size_t at) { return WordAt(reinterpret_cast<const uint8_t*>(d.data()) + at); };
  auto text = [&](size_t* at) {
    const uint32_t n = word(*at);
    std::string t = d.substr(*at + 4, n - 1);
    *at += 4 + n;
    return t;
  };
  size_t at = 24;  // after the header section
  ASSERT_EQ(word(at), 0x434F4445u);
  const uint32_t codes = word(at + 4);
  at += 8;
  for (uint32_t i = 0; i < codes; ++i) {
    at += 4;
    text(&at);
  }
  ASSERT_EQ(word(at), 0x4F424A5Fu);
  ASSERT_EQ(word(at + 4), 0u);  // no objects loaded
  at += 8;
  ASSERT_EQ(word(at), 0x53435254u);
  ASSERT_EQ(word(at + 4), 2u);
  at += 8;
  const uint64_t block = reinterpret_cast<uintptr_t>(code_.code.data());
  std::string main = d.substr(at, 20);
  const uint32_t index = uint32_t(Script_Get(0)->m_code->m_codeIndex) & 0x7FFFFFFFu;
  EXPECT_EQ(main, Words({index}) + U64(block) + U64(block + code_.functions[0].offset));
  at += 20;
  EXPECT_EQ(text(&at), "qvl_Script_main");
  EXPECT_EQ(word(at), 0xFFFFFFFFu);
  at += 4;
  EXPECT_EQ(text(&at), "qvl_Script_callee");
  EXPECT_EQ(word(at), 0x46554E43u);
}

}  // namespace debug_break_test
}  // namespace
