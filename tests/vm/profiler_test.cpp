// The profiler on the test clock: the figures the debugger link gets (nothing while a frame is open,
// the exact bytes of two frames with their item tree and sample stream, then a fresh start), the
// time spent opening blocks kept out of the blocks around them, and no frames counted while paused
// or disabled, and compiled calls of numbers timed through the builtin's routine while collecting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/DebugMarks.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "vm/Profiler.h"
#include "script/Script.h"
#include "testing/test_clock.h"

namespace {
namespace profiler_test {

using testing_clock::TestClock;

// The bytes a little-endian writer of s32, u32 and f32 values makes.
class Bytes {
 public:
  Bytes& S32(int32_t v) { return Put(&v); }
  Bytes& U32(uint32_t v) { return Put(&v); }
  Bytes& F32(float v) { return Put(&v); }
  const std::vector<uint8_t>& Get() const { return bytes_; }

 private:
  template <typename T>
  Bytes& Put(const T* v) {
    const auto* p = reinterpret_cast<const uint8_t*>(v);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::Install();
    Profiler_Free();
    Profiler_InstallMarks();
    Profiler_Init(nullptr, 0);  // the debugger's profiler: idle until enabled, with its sample stream
    Profiler_SetEnabled(true);
    TestClock::Advance(1000);
  }
  void TearDown() override {
    Profiler_Free();
    TestClock::Uninstall();
  }

  // What Profiler_WriteToDebugger writes into a new buffer.
  static std::vector<uint8_t> Figures() {
    const int32_t index = Buffer_Create(64, eBuffer_Grow, 1);
    IBuffer* buffer = Buffer_Get(index);
    Profiler_WriteToDebugger(buffer);
    std::vector<uint8_t> bytes(buffer->m_pData, buffer->m_pData + buffer->m_Position);
    Buffer_Delete(index);
    return bytes;
  }
  static std::vector<uint8_t> Nothing() { return Bytes().S32(0).Get(); }

  // A block of `micros` on the test clock.
  static void Block(uint32_t kind, uint32_t id, int64_t micros) {
    Profiler_Begin(kind, id);
    TestClock::Advance(micros);
    Profiler_End();
  }
};

TEST_F(ProfilerTest, TheDebuggerGetsTwoFramesOfFiguresThenAFreshStart) {
  EXPECT_EQ(Figures(), Nothing()) << "no frame has ended";

  // Frame 1 (from 1,000 to 1,200): a wait, then the step with builtin 7 (50) and code entry 3 (20).
  Profiler_FrameBegin();
  TestClock::Advance(100);
  Profiler_BeginFrameBlock();
  Block(kProfilerKindBuiltin, 7, 50);
  Block(kProfilerKindCode, 3, 20);
  TestClock::Advance(5);
  Profiler_EndFrameBlock();
  EXPECT_EQ(Figures(), Nothing()) << "a frame is open";
  TestClock::Advance(25);
  Profiler_FrameEnd();

  // Frame 2 (from 1,200 to 1,300): builtin 7 again (30), found below the same "DoAStep".
  Profiler_FrameBegin();
  TestClock::Advance(10);
  Profiler_BeginFrameBlock();
  Block(kProfilerKindBuiltin, 7, 30);
  Profiler_EndFrameBlock();
  TestClock::Advance(60);
  Profiler_FrameEnd();

  // Items: the root, "DoAStep" (6 x 100000 + 21) below it, and below that builtin 7 followed by
  // code entry 3 (100000 + 3). Links in the samples: next sibling << 16 | first child, 16 bits each.
  Bytes expected;
  expected.S32(2).F32(0.3f).F32(0.105f).F32(0.2f).S32(4);
  expected.U32(0).U32(0).U32(0).S32(1).S32(-1);
  expected.U32(600021).U32(2).U32(105).S32(2).S32(-1);
  expected.U32(7).U32(2).U32(80).S32(-1).S32(3);
  expected.U32(100003).U32(1).U32(20).S32(-1).S32(-1);
  expected.U32(1);
  for (const auto& frame : {std::vector<uint32_t>{200, 75, 4, 0, 0, 0xFFFF0001, 600021, 75, 0xFFFF0002, 7, 50, 0x0003FFFF,
                                                   100003, 20, 0xFFFFFFFF},
                            std::vector<uint32_t>{100, 30, 4, 0, 0, 0xFFFF0001, 600021, 30, 0xFFFF0002, 7, 30, 0x0003FFFF,
                                                   100003, 0, 0xFFFFFFFF}})
    for (uint32_t v : frame) expected.U32(v);
  EXPECT_EQ(Figures(), expected.Get());
  EXPECT_EQ(Figures(), Nothing()) << "the figures were sent: the count starts again";

  // The tree starts again too: a new frame holds the root and its one new block.
  Profiler_FrameBegin();
  Block(kProfilerKindPhase, kPhaseDrawRoom, 40);
  Profiler_FrameEnd();
  const std::vector<uint8_t> after = Figures();
  int32_t items = 0;
  ASSERT_GE(after.size(), 20u);
  std::memcpy(&items, after.data() + 16, 4);
  EXPECT_EQ(items, 2);
}

// Every read of the clock moves it by 10: the reads inside an inner block's begin are overhead,
// kept out of the outer block, and each block keeps only the read that closes it.
TEST_F(ProfilerTest, TheTimeSpentOpeningBlocksIsKeptOutOfTheBlocksAroundThem) {
  TestClock::step = 10;
  Profiler_FrameBegin();
  Profiler_Begin(kProfilerKindBuiltin, 1);
  Profiler_Begin(kProfilerKindBuiltin, 2);
  Profiler_End();
  Profiler_End();
  Profiler_End();  // no open block: nothing happens
  Profiler_FrameEnd();
  TestClock::step = 0;
  const std::vector<uint8_t> bytes = Figures();
  // Header of 20 bytes, then 20 bytes per item: key code, calls, total, first child, next sibling.
  auto total = [&](int item) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + 20 + 20 * item + 8, 4);
    return v;
  };
  ASSERT_GE(bytes.size(), 20u + 3 * 20u);
  EXPECT_EQ(total(2), 10u) << "the inner block: its closing read";
  EXPECT_EQ(total(1), 30u) << "the outer block: 40 on the clock less the inner begin's 10";
}

TEST_F(ProfilerTest, APausedOrDisabledProfilerCountsNoFrames) {
  Profiler_SetPaused(true);
  for (int i = 0; i < 2; ++i) {
    Profiler_FrameBegin();
    EXPECT_FALSE(Profiler_IsCollecting());
    Block(kProfilerKindBuiltin, 1, 10);
    Profiler_FrameEnd();
  }
  EXPECT_EQ(Profiler_FrameCount(), 0);
  EXPECT_EQ(Figures(), Nothing());

  Profiler_SetPaused(false);
  Profiler_FrameBegin();
  EXPECT_TRUE(Profiler_IsCollecting());
  Profiler_SetPaused(true);  // a breakpoint in the middle of the frame stops it at once
  EXPECT_FALSE(Profiler_IsCollecting());
  Profiler_FrameEnd();
  EXPECT_EQ(Profiler_FrameCount(), 0);

  Profiler_SetPaused(false);
  Profiler_FrameBegin();
  Profiler_SetEnabled(false);
  EXPECT_FALSE(Profiler_IsCollecting());
  Profiler_FrameEnd();
  Profiler_SetEnabled(true);
  Profiler_FrameBegin();
  Profiler_FrameEnd();
  EXPECT_EQ(Profiler_FrameCount(), 1) << "enabling takes effect at the next frame begin";

  // A profiler that was never started (a game whose header turns the debugger's services off)
  // does not collect, whatever asks it to.
  Profiler_Free();
  Profiler_SetEnabled(true);
  Profiler_FrameBegin();
  EXPECT_FALSE(Profiler_IsCollecting());
  Profiler_FrameEnd();
}

// A mark site costs a flag test while idle, and opens and closes a block while collecting, an
// exception leaving the scope included.
TEST_F(ProfilerTest, MarkScopesCloseTheirBlockOnEveryWayOut) {
  Profiler_FrameBegin();
  try {
    const ProfilerPhaseMark mark(kPhaseHandleStep);
    TestClock::Advance(15);
    throw 1;
  } catch (int) {
  }
  { const ProfilerPhaseMark mark(kPhaseHandleStep); }
  Profiler_FrameEnd();
  const std::vector<uint8_t> bytes = Figures();
  uint32_t calls = 0, total = 0;
  ASSERT_GE(bytes.size(), 60u);
  std::memcpy(&calls, bytes.data() + 20 + 20 + 4, 4);
  std::memcpy(&total, bytes.data() + 20 + 20 + 8, 4);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(total, 15u);
}

// A compiled unit's call of numbers reaches the builtin's number entry while the profiler is idle,
// and its routine, which the profiler times as a builtin block, while it collects.
const char* g_numbersRan = "";
script::Function f_profiled_numbers("profiler_test_numbers");

TEST_F(ProfilerTest, CompiledCallsOfNumbersAreTimedWhileCollecting) {
  static const int32_t index = [] {
    const int32_t i = Function_Count();
    Function_AddWithNumbers(
        "profiler_test_numbers",
        [](RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
          g_numbersRan = "routine";
          RValue_AssignReal(result, 1);
        },
        NumberRoutine<double>([](RValue* result, CInstance*, CInstance*, double) {
          g_numbersRan = "entry";
          RValue_AssignReal(result, 2);
        }));
    return i;
  }();
  f_profiled_numbers.id = index;
  CompiledCode_ForgetNumberEntries();  // bound as loading binds
  const auto call = [] {
    g_numbersRan = "";
    return script::Call(nullptr, nullptr, f_profiled_numbers, 3.0).Real();
  };
  EXPECT_EQ(call(), 2);
  EXPECT_STREQ(g_numbersRan, "entry") << "idle";

  Profiler_FrameBegin();
  EXPECT_EQ(call(), 1);
  EXPECT_STREQ(g_numbersRan, "routine") << "collecting, the entry kept while idle";
  Profiler_FrameEnd();
  const std::vector<uint8_t> bytes = Figures();
  int32_t items = 0;
  uint32_t key = 0;
  ASSERT_GE(bytes.size(), 40u);
  std::memcpy(&items, bytes.data() + 16, 4);
  std::memcpy(&key, bytes.data() + 20 + 20, 4);
  EXPECT_EQ(items, 2);
  EXPECT_EQ(key, uint32_t(index)) << "the builtin's block below the root";

  Profiler_SetPaused(true);
  EXPECT_EQ(call(), 2);
  EXPECT_STREQ(g_numbersRan, "entry") << "idle again";
}

}  // namespace profiler_test
}  // namespace
