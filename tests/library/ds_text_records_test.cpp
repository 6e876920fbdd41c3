// Text form of stacks, queues, priority queues and grids: the exact bytes of each record,
// golden texts that decode and re-encode byte for byte, the legacy flag of the builtins,
// and damaged counts that must neither allocate wildly nor address missing slots.
#include <gtest/gtest.h>

#include <string>

#include "ds_fixture.h"
#include "library/DS_Grid.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"
#include "library/DS_TextFormat.h"
#include "library/Function_Data_Structures.h"

using namespace testing_ds;

namespace {

template <class T>
std::string Write(T& container) {
  char* text = container.WriteToString();
  std::string out = text;
  MemoryManager::Free(text);
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kZeroValue = "00000000" "0000000000000000";
// A queue that received 'a' and 'b' and dequeued once.
const std::string kQueueGolden = "CB000000" "02000000" "01000000" "10000000" "01000000" "01000000" "61"
                                 "01000000" "01000000" "62" + Repeat(kZeroValue, 14);
// A 2 x 1 grid holding 1 and 2.
const std::string kGridGolden = "5B020000020000000100000000000000000000000000F03F000000000000000000000040";
// A priority queue holding 'x' with priority 5 and 'y' with priority 1.
const std::string kPriorityGolden = "F7010000" "02000000" "00000000" "0000000000001440" "00000000"
                                    "000000000000F03F" "01000000" "01000000" "78" "01000000" "01000000" "79";
// A stack holding 1 (bottom) and 'ab' (top).
const std::string kStackGolden = "67000000" "02000000" "00000000" "000000000000F03F" "01000000" "02000000" "6162";

using TextRecordsTest = DsTest;

TEST_F(TextRecordsTest, RecordsHaveExactBytes) {
  CDS_Stack stack;
  EXPECT_EQ(Write(stack), "6700000000000000");
  stack.Push(R(Val(1)));
  stack.Push(R(Val("ab")));
  EXPECT_EQ(Write(stack), kStackGolden);

  CDS_Queue queue;
  queue.Enqueue(R(Val("a")));
  queue.Enqueue(R(Val("b")));
  queue.Dequeue();
  EXPECT_EQ(Write(queue), kQueueGolden) << "the dequeued slot and the spare slots are written";

  CDS_Grid grid(2, 1);
  grid.Store(0, 0, R(Val(1)));
  grid.Store(1, 0, R(Val(2)));
  EXPECT_EQ(Write(grid), kGridGolden);
  CDS_Grid tall(1, 2);  // cells go column after column: (0, 0), (0, 1)
  tall.Store(0, 1, R(Val(2)));
  EXPECT_EQ(Write(tall), "5B02000001000000020000000000000000000000000000000000000000000000000000" "40");

  CDS_Priority priority;
  priority.Add(R(Val("x")), R(Val(5)));
  priority.Add(R(Val("y")), R(Val(1)));
  EXPECT_EQ(Write(priority), kPriorityGolden) << "all priorities, then all values";
}

TEST_F(TextRecordsTest, GoldenTextsDecodeAndReencodeByteForByte) {
  CDS_Stack stack;
  ASSERT_TRUE(stack.ReadFromString(kStackGolden.c_str(), false));
  EXPECT_STREQ(RValue_GetStringText(stack.Top()), "ab");
  EXPECT_EQ(Write(stack), kStackGolden);

  CDS_Queue queue;
  ASSERT_TRUE(queue.ReadFromString(kQueueGolden.c_str(), false));
  EXPECT_STREQ(RValue_GetStringText(queue.Head()), "b");
  EXPECT_EQ(queue.Size(), 1);
  EXPECT_EQ(Write(queue), kQueueGolden);

  CDS_Grid grid(0, 0);
  ASSERT_TRUE(grid.ReadFromString(kGridGolden.c_str(), false));
  EXPECT_EQ(grid.Cell(1, 0)->val, 2);
  EXPECT_EQ(Write(grid), kGridGolden);

  CDS_Priority priority;
  ASSERT_TRUE(priority.ReadFromString(kPriorityGolden.c_str(), false));
  EXPECT_STREQ(RValue_GetStringText(priority.FindMin()), "y");
  EXPECT_EQ(Write(priority), kPriorityGolden);

  // Lower-case digits read the same.
  std::string lower = kGridGolden;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  CDS_Grid again(0, 0);
  ASSERT_TRUE(again.ReadFromString(lower.c_str(), false));
  EXPECT_EQ(Write(again), kGridGolden);
}

TEST_F(TextRecordsTest, WrongTagsLeaveTheContainers) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {{"tag 100", "64000000"}, {"tag 104", "68000000"}, {"a list tag", "2F01000000000000"}, {"empty", ""}};
  for (const Case& c : cases) {
    CDS_Stack stack;
    stack.Push(R(Val(1)));
    EXPECT_FALSE(stack.ReadFromString(c.text.c_str(), false)) << c.what;
    EXPECT_EQ(stack.Size(), 1) << c.what;
  }
  CDS_Queue queue;
  queue.Enqueue(R(Val(1)));
  EXPECT_FALSE(queue.ReadFromString("CC000000", false));
  EXPECT_EQ(queue.Size(), 1);
  CDS_Priority priority;
  priority.Add(R(Val(1)), R(Val(1)));
  EXPECT_FALSE(priority.ReadFromString("F8010000", false));
  EXPECT_EQ(priority.Size(), 1);
  CDS_Grid grid(1, 1);
  EXPECT_FALSE(grid.ReadFromString("5C020000", false));
  EXPECT_EQ(grid.m_width, 1);
}

TEST_F(TextRecordsTest, DamagedCountsStayInsideTheText) {
  // A grid of 2^31-1 × 2^31-1 cells with no cells in the text: refused, grid kept.
  CDS_Grid grid(1, 1);
  EXPECT_FALSE(grid.ReadFromString("5B020000FFFFFF7FFFFFFF7F", false));
  EXPECT_EQ(grid.m_width, 1);
  // 2 × 2 cells whose product in 32 bits would be small: refused as well.
  EXPECT_FALSE(grid.ReadFromString("5B020000" "00000100" "00000100" "00000000", false));
  // A size of 0 or less is no damage: the grid has no cells.
  ASSERT_TRUE(grid.ReadFromString("5B020000FDFFFFFF02000000", false));
  EXPECT_EQ(grid.m_width, -3);
  EXPECT_EQ(grid.m_cells, nullptr);

  // Counts larger than the text: as many values as the bytes can hold.
  CDS_Stack stack;
  ASSERT_TRUE(stack.ReadFromString("67000000FFFFFF7F00000000", false));
  EXPECT_LE(stack.Size(), 1);
  CDS_Priority priority;
  ASSERT_TRUE(priority.ReadFromString("F7010000FFFFFF7F0000000000000000", false));
  EXPECT_LE(priority.Size(), 1);

  struct QueueCase {
    const char* what;
    std::string text;
    int32_t head, tail, capacity;
  } queues[] = {
      {"head past tail", "CB000000" "01000000" "02000000" "02000000" + Repeat(kZeroValue, 2), 1, 1, 2},
      {"tail past the storage", "CB000000" "09000000" "00000000" "02000000" + Repeat(kZeroValue, 2), 0, 2, 2},
      {"negative head", "CB000000" "02000000" "F6FFFFFF" "02000000" + Repeat(kZeroValue, 2), 0, 2, 2},
      {"huge capacity", "CB000000" "05000000" "00000000" "FFFFFF7F" + Repeat(kZeroValue, 3), 0, 5, 9},  // 36 bytes: at most 9 values
  };
  for (const QueueCase& c : queues) {
    CDS_Queue queue;
    ASSERT_TRUE(queue.ReadFromString(c.text.c_str(), false)) << c.what;
    EXPECT_EQ(queue.m_head, c.head) << c.what;
    EXPECT_EQ(queue.m_tail, c.tail) << c.what;
    EXPECT_EQ(queue.m_capacity, c.capacity) << c.what;
    while (queue.Dequeue() != nullptr) {
    }
    queue.Enqueue(R(Val(1)));
    EXPECT_EQ(queue.Tail()->val, 1) << c.what;
  }
}

TEST_F(TextRecordsTest, BuiltinsWriteReadAndTheLegacyFlag) {
  const int32_t q = static_cast<int32_t>(Call(F_DsQueueCreate).Real());
  const int32_t p = static_cast<int32_t>(Call(F_DsPriorityCreate).Real());
  const int32_t g = static_cast<int32_t>(Call(F_DsGridCreate, {1, 1}).Real());
  const int32_t s = static_cast<int32_t>(Call(F_DsStackCreate).Real());
  Call(F_DsQueueEnqueue, {q, "a", "b"});
  Call(F_DsQueueDequeue, {q});
  EXPECT_EQ(Call(F_DsQueueWrite, {q}).Text(), kQueueGolden);
  Call(F_DsGridRead, {g, kGridGolden.c_str()});
  EXPECT_EQ(Call(F_DsGridWrite, {g}).Text(), kGridGolden);
  Call(F_DsStackRead, {s, kStackGolden.c_str()});
  EXPECT_EQ(Call(F_DsStackWrite, {s}).Text(), kStackGolden);

  // In the legacy encoding every value is a kind, a real and a text, and becomes a string.
  const std::string legacy = "F7010000" "01000000" "00000000" "0000000000001440" "01000000" "39"
                             "00000000" "0000000000000000" "01000000" "7A";
  Call(F_DsPriorityRead, {p, legacy.c_str(), 0.7});
  EXPECT_EQ(Call(F_DsPriorityFindMax, {p}).Text(), "z") << "0.7 is true for the priority reader";
  const std::string stackLegacy = "67000000" "01000000" "00000000" "0000000000001440" "01000000" "39";
  Call(F_DsStackRead, {s, stackLegacy.c_str(), 0.7});
  EXPECT_EQ(Call(F_DsStackTop, {s}).Kind(), kKindNumber) << "0.7 truncates to 0 for the stack reader";
  Call(F_DsStackRead, {s, stackLegacy.c_str(), 1});
  EXPECT_EQ(Call(F_DsStackTop, {s}).Text(), "9");
}

}  // namespace
