// The interpreter's activations run through Code_Execute of a bytecode code entry: results,
// branches, stack growth, the refusal of unsafe code and runtime errors through VM_Error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Variable_Names.h"
#include "core/error_fixture.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm_words.h"

namespace {
namespace exec_test {

using vmtest::Branch;
using vmtest::Code;
using vmtest::Word;

// A code entry holding a copy of the code.
struct Entry {
  explicit Entry(const Code& code, const char* name = "qvl_Script_test", int32_t start = 0) : bytes(code.bytes) {
    buffer.m_code = bytes.data();
    buffer.m_size = int32_t(bytes.size());
    buffer.m_startOffset = start;
    buffer.m_name = name;
    entry.m_name = name;
    entry.m_bytecode = &buffer;
  }
  std::vector<uint8_t> bytes;
  VMBuffer buffer;
  CCode entry{-1, 0};
};

class VMExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
  }
  // Runs the entry as a game's event or script runs it; the result starts as the number -1.
  RValue Run(Entry& e) {
    RValue result;
    RValue_InitReal(&result, -1);
    Code_Execute(nullptr, nullptr, &e.entry, &result, 0);
    return result;
  }
  std::string RunExpectingError(Entry& e) {
    try {
      Run(e);
    } catch (const TdQVLException& ex) {
      return ex.Details() != nullptr ? ex.Details()->message : std::string();
    }
    return "(no error)";
  }
};

Code ReturnSeven() {
  return Code()
      .Add(Word(kOpPushI, kVMImmediate, 0, 7))
      .Add(Word(kOpConv, kVMInt32, kVMVariable))
      .Add(Word(kOpRet, kVMVariable));
}

TEST_F(VMExecTest, ReturnsTheValueOnTopAndFreesItsStack) {
  Entry e(ReturnSeven());
  const int32_t before = VM_StackBlocksInUse();
  RValue r = Run(e);
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(kKindNumber));
  EXPECT_EQ(r.val, 7.0);
  EXPECT_EQ(VM_StackBlocksInUse(), before);
  EXPECT_EQ(g_pCurrentVMFrame, nullptr);
}

TEST_F(VMExecTest, EmptyCodeLeavesTheResultUntouched) {
  Entry e{Code()};
  RValue r = Run(e);
  EXPECT_EQ(r.val, -1.0);
}

TEST_F(VMExecTest, ExitAndRunningOffTheEndLeaveTheResultUntouched) {
  Entry exits(Code().Add(Word(kOpExit, kVMInt32)).Add(Word(kOpPushI, kVMImmediate, 0, 1)));
  EXPECT_EQ(Run(exits).val, -1.0);
  // The int32 left on the stack is not a whole value: it is not handed out as one.
  Entry runsOff(Code().Add(Word(kOpPushI, kVMImmediate, 0, 1)));
  EXPECT_EQ(Run(runsOff).val, -1.0);
  // Four int32 items fill 16 bytes: still no value, and nothing the caller would free.
  Code four;
  for (int i = 0; i < 4; ++i) four.Add(Word(kOpPushI, kVMImmediate, 0, 2));
  Entry exitsOverInts(four.Add(Word(kOpExit, kVMInt32)));
  RValue r = Run(exitsOverInts);
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(kKindNumber));
  EXPECT_EQ(r.val, -1.0);
}

TEST_F(VMExecTest, RetOfTypeFifteenReturnsUndefined) {
  Entry e(Code().Add(Word(kOpRet, kVMImmediate)));
  RValue r = Run(e);
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(kKindUndefined));
}

TEST_F(VMExecTest, BranchesSkipForwardAndPopzDropsItems) {
  // push.i 1; b +3 (over push.i 2 and popz); push.i 2; popz; conv.i.v; ret.v
  Code code;
  code.Add(Word(kOpPushI, kVMImmediate, 0, 1))
      .Add(Branch(kOpBranch, 3))
      .Add(Word(kOpPushI, kVMImmediate, 0, 2))
      .Add(Word(kOpPopZ, kVMInt32))
      .Add(Word(kOpConv, kVMInt32, kVMVariable))
      .Add(Word(kOpRet, kVMVariable));
  Entry e(code);
  EXPECT_EQ(Run(e).val, 1.0);
  // push.i 1; push.i 2; popz.i; conv.i.v; ret.v: popz drops the 2
  Entry pops(Code()
                 .Add(Word(kOpPushI, kVMImmediate, 0, 1))
                 .Add(Word(kOpPushI, kVMImmediate, 0, 2))
                 .Add(Word(kOpPopZ, kVMInt32))
                 .Add(Word(kOpConv, kVMInt32, kVMVariable))
                 .Add(Word(kOpRet, kVMVariable)));
  EXPECT_EQ(Run(pops).val, 1.0);
}

TEST_F(VMExecTest, DeepStacksGrowTheBlockAndKeepTheirItems) {
  // 20,000 pushes (80,000 bytes) outgrow the first 32 KB block several times; the first item pushed
  // is still there after them.
  Code code;
  code.Add(Word(kOpPushI, kVMImmediate, 0, uint16_t(-5)));
  for (int i = 0; i < 20000; ++i) code.Add(Word(kOpPushI, kVMImmediate, 0, 3));
  for (int i = 0; i < 20000; ++i) code.Add(Word(kOpPopZ, kVMInt32));
  code.Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpRet, kVMVariable));
  Entry e(code);
  const int32_t before = VM_StackBlocksInUse();
  EXPECT_EQ(Run(e).val, -5.0);
  EXPECT_EQ(VM_StackBlocksInUse(), before);
}

TEST_F(VMExecTest, PopsBelowTheActivationAreRuntimeErrors) {
  Entry popz(Code().Add(Word(kOpPopZ, kVMVariable)));
  EXPECT_NE(RunExpectingError(popz).find("Stack underflow: popz at offset 0"), std::string::npos);
  Entry ret(Code().Add(Word(kOpRet, kVMVariable)));
  EXPECT_NE(RunExpectingError(ret).find("Stack underflow: ret at offset 0"), std::string::npos);
  // A stack that holds another item, too short for a value, is the item's wrong type: refused.
  Entry raw(Code().Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpRet, kVMVariable)));
  EXPECT_NE(RunExpectingError(raw).find("instruction at offset 4 takes a value item where the stack holds another (a "
                                        "raw number)"),
            std::string::npos);
  EXPECT_EQ(g_pCurrentVMFrame, nullptr);
}

TEST_F(VMExecTest, SuppressedErrorsEndTheCodeQuietly) {
  Entry e(Code()
              .Add(Word(kOpPopZ, kVMVariable))
              .Add(Word(kOpPushI, kVMImmediate, 0, 4))
              .Add(Word(kOpConv, kVMInt32, kVMVariable))
              .Add(Word(kOpRet, kVMVariable)));
  g_bErrorsSuppressed = true;
  RValue r = Run(e);
  g_bErrorsSuppressed = false;
  EXPECT_TRUE(g_bErrorHappened);
  EXPECT_EQ(r.val, -1.0);
}

TEST_F(VMExecTest, UnknownBreakOperationsAreReportedWithTheirWord) {
  Entry e(Code().Add(Word(kOpBreak, kVMImmediate, kVMImmediate, 0xFFF5)));
  EXPECT_NE(RunExpectingError(e).find("Unhandled break instruction fffffff5"), std::string::npos);
}

TEST_F(VMExecTest, ErrorTextsAreCutAt1024Bytes) {
  const std::string longText(3000, 'x');
  std::string message;
  try {
    VM_Error(nullptr, "%s", longText.c_str());
  } catch (const TdQVLException& ex) {
    message = ex.Details()->message;
  }
  EXPECT_EQ(message.size(), kErrorMessageBytes - 1);
}

// Code the loops could not run safely is refused before it runs, with a text naming the entry.
TEST_F(VMExecTest, UnsafeCodeIsRefused) {
  struct Case {
    const char* what;
    Code code;
    const char* text;
  };
  const Case cases[] = {
      {"unknown type", Code().Add(Word(kOpPopZ, 12)), "has type 12"},
      {"operand of unknown type", Code().Add(Word(kOpPush, 11)), "operand of unknown type 11"},
      {"cut off operand", Code().Add(Word(kOpPush, kVMDouble)).Add(0), "is cut off"},
      {"branch out", Code().Add(Branch(kOpBranch, 5)), "leaves the code"},
      {"branch back out", Code().Add(Branch(kOpBranch, -1)), "leaves the code"},
      {"branch into an operand",
       Code().Add(Branch(kOpBranch, 2)).Add(Word(kOpPush, kVMInt32)).Add(7),
       "misses an instruction"},
      {"pushenv without popenv", Code().Add(Branch(kOpPushEnv, 1)).Add(Word(kOpExit, kVMInt32)),
       "has no popenv"},
      {"popenv without pushenv", Code().Add(Word(kOpExit, kVMInt32)).Add(Branch(kOpPopEnv, -1)),
       "does not return to a pushenv"},
      {"call of no function", Code().Add(Word(kOpCallId, kVMInt32)).Add(0xFFFFFFFFu), "names no function (id -1)"},
      // A script id naming no script, and a builtin variable past the table: the texts their
      // handlers would give.
      {"call of no script", Code().Add(Word(kOpCallId, kVMInt32)).Add(100005u),
       "refused: call to non-existent script (call at offset 0, id 100005)"},
      {"break without type 15", Code().Add(0xFF000000u), "does not carry type 15"},
      // The interpreter would answer it with an error before taking its operands.
      // pop's swap form moving half of a value below the other half, or dropping half of one.
      {"swap cutting a value",
       Code().Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpPopV, kVMImmediate, kVMDouble, 0x0101)),
       "moves part of an item"},
      {"swap dropping part of a value",
       Code().Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpPushI, kVMImmediate, 0, 2))
           .Add(Word(kOpPopV, kVMImmediate, kVMInt32, 0x0204)),
       "moves part of an item"},
      {"set of no comparison",
       Code().Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpPushI, kVMImmediate, 0, 2)).Add(Word(kOpSet, kVMInt32, kVMInt32)),
       "set at offset 8 names no comparison"},
      // 0x96 dispatches like b (low five bits 22) but is no instruction: its target is never checked.
      {"unknown opcode", Code().Add(0x966F6E02u).Add(Word(kOpExit, kVMInt32)), "has the unknown opcode 0x96"},
      // No game data is loaded here: its string table holds nothing.
      {"string index outside the table", Code().Add(Word(kOpPush, kVMString)).Add(5),
       "string at offset 0 names no string of the game data (index 5)"},
      {"user variable the tables do not hold", Code().Add(Word(kOpPush, kVMVariable, kVMVariable)).Add(0xA0000000u | 0x07FFFFFFu),
       "variable at offset 0 names no variable (slot 134217727)"},
      {"builtin variable past the table", Code().Add(Word(kOpPushBuiltin, kVMVariable)).Add(0xA0000000u | 99999u),
       "refused: DoPushBuiltin :: variable index is out of range 99999 max is"},
      {"pop with no operand bytes", Code().Add(Word(kOpPop, kVMUndefined, kVMVariable)), "pop at offset 0 carries no variable reference"},
      {"push.l with no operand bytes", Code().Add(Word(kOpPushLocal, kVMImmediate)),
       "push at offset 0 carries no variable reference"},
      {"push.b with no operand bytes", Code().Add(Word(kOpPushBuiltin, kVMUndefined)).Add(Word(kOpExit, kVMInt32)),
       "push at offset 0 carries no variable reference"},
      {"pop.i.v of no variable", Code().Add(Word(kOpPop, kVMInt32, kVMVariable)).Add(0xA0000000u | 0x07FFFFFFu),
       "variable at offset 0 names no variable"},
  };
  for (const Case& c : cases) {
    Entry e(c.code, "qvl_Script_bad");
    const std::string message = RunExpectingError(e);
    EXPECT_NE(message.find("Bytecode of qvl_Script_bad refused"), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << c.what << ": " << message;
  }
}

TEST_F(VMExecTest, PairedWithBlocksAndExtensionCallsPassTheChecks) {
  VMBuffer b;
  // Pushenv at 0 targets the popenv at 12 (3 words); the popenv returns to offset 4. Extension
  // function 0 (id 500000) is callable.
  Code code;
  code.Add(Branch(kOpPushEnv, 3)).Add(Word(kOpCallId, kVMInt32)).Add(500000).Add(Branch(kOpPopEnv, -2));
  b.m_code = code.bytes.data();
  b.m_size = code.Size();
  EXPECT_TRUE(b.Prepare()) << b.PrepareError();
}

TEST_F(VMExecTest, EntriesOfOneBlockShareOneHandlerTable) {
  Code code = ReturnSeven();
  code.Add(Word(kOpPushI, kVMImmediate, 0, 9)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpRet, kVMVariable));
  VMBuffer first, second;
  first.m_code = second.m_code = code.bytes.data();
  first.m_size = second.m_size = code.Size();
  second.m_startOffset = 12;
  const int32_t blocks = VMBuffer_CachedBlocks();
  ASSERT_TRUE(first.Prepare());
  EXPECT_EQ(VMBuffer_CachedBlocks(), blocks + 1);
  ASSERT_TRUE(second.Prepare());
  EXPECT_EQ(VMBuffer_CachedBlocks(), blocks + 1);
  EXPECT_EQ(first.m_handlers, second.m_handlers);
  EXPECT_EQ(first.m_offsetToIndex, second.m_offsetToIndex);
  EXPECT_TRUE(first.OwnsTables());
  EXPECT_FALSE(second.OwnsTables());
  EXPECT_EQ(second.m_offsetToIndex[12 / 4], 3);
  EXPECT_EQ(first.m_handlers[1], DoConvIntToVar);
}

// The buffer that built a block's tables may go first: the others keep using them, and the
// tables go with the last buffer.
TEST_F(VMExecTest, SharedTablesOutliveTheBufferThatBuiltThem) {
  Code code = ReturnSeven();
  code.Add(Word(kOpPushI, kVMImmediate, 0, 9)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpRet, kVMVariable));
  const int32_t blocks = VMBuffer_CachedBlocks();
  auto first = std::make_unique<VMBuffer>();
  first->m_code = code.bytes.data();
  first->m_size = code.Size();
  ASSERT_TRUE(first->Prepare());
  Entry second(code, "qvl_Script_second", 12);
  second.bytes = code.bytes;  // the same block as the first buffer's
  second.buffer.m_code = code.bytes.data();
  ASSERT_TRUE(second.buffer.Prepare());
  first.reset();
  EXPECT_EQ(VMBuffer_CachedBlocks(), blocks + 1);
  EXPECT_EQ(Run(second).val, 9.0);
  second.buffer.FreeCache();
  EXPECT_EQ(VMBuffer_CachedBlocks(), blocks);
}

// A breakpoint written over the second instruction of a pair the fast loop does in one step (a
// comparison and its branch, an int32 push and its conversion) pauses there, and the pair goes
// on giving the same result once the word is back.
uint8_t* g_breakAddress = nullptr;
uint32_t g_displacedWord = 0;
int g_breakPauses = 0;
constexpr uint32_t kBreakpointWord = 0xFF0F0000u;

TEST_F(VMExecTest, BreakpointsOnTheSecondWordOfAPairPause) {
  Code code;
  code.Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpConv, kVMInt32, kVMVariable));     // 0, 4
  code.Add(Word(kOpPushI, kVMImmediate, 0, 2)).Add(Word(kOpConv, kVMInt32, kVMVariable));     // 8, 12
  code.Add(Word(kOpSet, kVMVariable, kVMVariable, 1 << 8)).Add(Branch(kOpBranchFalse, 4));  // 16 lt, 20
  code.Add(Word(kOpPushI, kVMImmediate, 0, 7)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpRet, kVMVariable));
  code.Add(Word(kOpPushI, kVMImmediate, 0, 8)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(Word(kOpRet, kVMVariable));
  Entry e(code);
  ASSERT_TRUE(e.buffer.Prepare());
  g_VMBreakpointNeighbours.pause = [](VMFrame*) { ++g_breakPauses; };
  g_VMBreakpointNeighbours.restoreWords = [] { VMBuffer_PatchWord(g_breakAddress, g_displacedWord); };
  g_VMBreakpointNeighbours.replaceWords = [] { VMBuffer_PatchWord(g_breakAddress, kBreakpointWord); };
  for (const int32_t offset : {20, 4, 12}) {
    SCOPED_TRACE(offset);
    g_breakAddress = e.bytes.data() + offset;
    std::memcpy(&g_displacedWord, g_breakAddress, 4);
    g_breakPauses = 0;
    ASSERT_TRUE(VMBuffer_PatchWord(g_breakAddress, kBreakpointWord));
    EXPECT_EQ(Run(e).val, 7.0);
    EXPECT_EQ(Run(e).val, 7.0);
    EXPECT_EQ(g_breakPauses, 2);
    ASSERT_TRUE(VMBuffer_PatchWord(g_breakAddress, g_displacedWord));
    EXPECT_EQ(Run(e).val, 7.0);
    EXPECT_EQ(g_breakPauses, 2);
  }
  g_VMBreakpointNeighbours = {};
}

// The same for the runs a loop over a local compiles to (the local compared with a constant and the
// branch, the local increased by a constant and stored back): a breakpoint on any instruction of a
// run pauses each time the instruction runs.
TEST_F(VMExecTest, BreakpointsInsideALoopsRunsPause) {
  const uint32_t local = uint32_t(Variable_FindOrAddName("fast_run_local"));
  const uint32_t ref = 0xA0000000u | local;  // no index, scope in the word
  const uint32_t store = Word(kOpPop, kVMVariable, kVMVariable, 0xFFF9);  // pop.v.v local
  const uint32_t pushLocal = Word(kOpPushLocal, kVMVariable);
  Code code;
  code.Add(Word(kOpPushI, kVMImmediate, 0, 0)).Add(Word(kOpConv, kVMInt32, kVMVariable)).Add(store).Add(ref);  // 0
  code.Add(pushLocal).Add(ref).Add(Word(kOpPushI, kVMImmediate, 0, 3)).Add(Word(kOpConv, kVMInt32, kVMVariable));  // 16
  code.Add(Word(kOpSet, kVMVariable, kVMVariable, 1 << 8)).Add(Branch(kOpBranchFalse, 9));  // 32 lt, 36 to 72
  code.Add(pushLocal).Add(ref).Add(Word(kOpPushI, kVMImmediate, 0, 1)).Add(Word(kOpConv, kVMInt32, kVMVariable));  // 40
  code.Add(Word(kOpAdd, kVMVariable, kVMVariable)).Add(store).Add(ref).Add(Branch(kOpBranch, -13));  // 56, 60, 68 to 16
  code.Add(pushLocal).Add(ref).Add(Word(kOpRet, kVMVariable));  // 72
  Entry e(code);
  ASSERT_TRUE(e.buffer.Prepare()) << e.buffer.PrepareError();
  EXPECT_EQ(Run(e).val, 3.0);
  g_VMBreakpointNeighbours.pause = [](VMFrame*) { ++g_breakPauses; };
  g_VMBreakpointNeighbours.restoreWords = [] { VMBuffer_PatchWord(g_breakAddress, g_displacedWord); };
  g_VMBreakpointNeighbours.replaceWords = [] { VMBuffer_PatchWord(g_breakAddress, kBreakpointWord); };
  const struct {
    int32_t offset;
    int pauses;
  } cases[] = {{24, 4}, {28, 4}, {32, 4}, {36, 4}, {48, 3}, {52, 3}, {56, 3}, {60, 3}, {16, 4}, {40, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    g_breakAddress = e.bytes.data() + c.offset;
    std::memcpy(&g_displacedWord, g_breakAddress, 4);
    g_breakPauses = 0;
    ASSERT_TRUE(VMBuffer_PatchWord(g_breakAddress, kBreakpointWord));
    EXPECT_EQ(Run(e).val, 3.0);
    EXPECT_EQ(g_breakPauses, c.pauses);
    ASSERT_TRUE(VMBuffer_PatchWord(g_breakAddress, g_displacedWord));
    EXPECT_EQ(Run(e).val, 3.0);
    EXPECT_EQ(g_breakPauses, c.pauses);
  }
  g_VMBreakpointNeighbours = {};
}

// A breakpoint word the code itself holds (no debugger gave an instruction back for it) ends the
// code with an error: the load check does not follow the stack past one, so what comes after it
// (here a conversion and a neg that would take the double as a string) never runs.
TEST_F(VMExecTest, ABreakpointOfTheCodeItselfEndsTheCode) {
  const Code pushDouble = Code().Add(Word(kOpPush, kVMDouble)).Add(0x75FFFF00u).Add(0x0700FFFDu);
  const struct {
    const char* what;
    uint32_t after;
  } cases[] = {
      {"conv.ds.ds in mode 15", 0x07770F00u},
      {"neg.s.s", Word(kOpNeg, kVMString, kVMString)},
      {"conv.s.b", Word(kOpConv, kVMString, kVMBool)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Code code = pushDouble;
    code.Add(kBreakpointWord).Add(c.after).Add(Word(kOpPopZ, kVMInt32));
    Entry e(code);
    EXPECT_NE(RunExpectingError(e).find("Breakpoint at offset 12 has no instruction to run"), std::string::npos);
    g_bErrorsSuppressed = true;
    g_bErrorHappened = false;
    const RValue r = Run(e);
    g_bErrorsSuppressed = false;
    EXPECT_TRUE(g_bErrorHappened);
    EXPECT_EQ(r.val, -1.0);
  }
}

}  // namespace exec_test
}  // namespace
