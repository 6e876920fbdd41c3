// Stacks, queues and priority queues: growth, the queue's moving head and compaction,
// what cleared and dequeued slots hold, priority choice and ties, copies, and the
// builtins with their handle and empty-structure rules.
#include <gtest/gtest.h>

#include <string>

#include "ds_fixture.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"
#include "library/Function_Data_Structures.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// Tests the stack, queue and priority queue first as plain classes, where head, tail, capacity and
// slots can be inspected, and then through their builtins, where a handle comes first and results
// are script values. On the class level an empty structure mostly answers with a null pointer or
// false, which the builtins turn into undefined. The helpers create a structure through its
// builtin and return the handle, so the builtin tests run through the handle tables.
class StackQueueTest : public DsTest {
 protected:
  static int32_t NewStack() { return static_cast<int32_t>(Call(F_DsStackCreate).Real()); }
  static int32_t NewQueue() { return static_cast<int32_t>(Call(F_DsQueueCreate).Real()); }
  static int32_t NewPriority() { return static_cast<int32_t>(Call(F_DsPriorityCreate).Real()); }
};

TEST_F(StackQueueTest, QueueHeadMovesAndCompactsPastHalf) {
  CDS_Queue q;
  // Value i lies in slot i - 1, which makes the slot numbers below easy to follow.
  for (int i = 1; i <= 40; ++i) q.Enqueue(R(Val(i)));
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(q.Dequeue()->val, i);
  EXPECT_EQ(q.m_head, 20) << "20 is not above 40 / 2: no compaction";
  EXPECT_EQ(q.m_tail, 40);
  // The 21st dequeue moves the head to 21, above 40 / 2, so the 19 remaining items move to slots 0
  // to 18. The returned pointer is to slot 20, beyond them, and keeps its value. It points into
  // the queue's own storage, so it should be read before the queue is changed again.
  const RValue* slot = q.Dequeue();
  EXPECT_EQ(slot->val, 21) << "the returned slot still holds the value after compaction";
  EXPECT_EQ(q.m_head, 0);
  EXPECT_EQ(q.m_tail, 19);
  EXPECT_EQ(q.Head()->val, 22);
  EXPECT_EQ(q.Tail()->val, 40);
  EXPECT_EQ(q.Size(), 19);
}

TEST_F(StackQueueTest, ClearedQueueReusesItsStorage) {
  CDS_Queue q;
  // Strings in 20 slots, more than the 16 of the first growth step, so anything left behind by
  // Clear would show up as a string later.
  for (int i = 0; i < 20; ++i) q.Enqueue(R(Val("s")));
  q.Clear();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.m_capacity, 0);
  q.Enqueue(R(Val(1)));
  EXPECT_EQ(q.m_head, 0);
  EXPECT_EQ(q.m_tail, 1);
  EXPECT_EQ(q.m_capacity, 16);
  // Slots 1 to 15 held strings before Clear. When the capacity comes back they must read as
  // undefined, not as the old values.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(RValue_GetKind(&q.m_items[i]), kKindUndefined) << i;
  EXPECT_EQ(CDS_Queue().Head(), nullptr);
  EXPECT_EQ(CDS_Queue().Tail(), nullptr);
  EXPECT_EQ(CDS_Queue().Dequeue(), nullptr);
}

TEST_F(StackQueueTest, StackGrowsBySixteenAndEmptyGivesNothing) {
  CDS_Stack s;
  RValue out;
  EXPECT_FALSE(s.Pop(&out));
  EXPECT_EQ(s.Top(), nullptr);
  // The 17th push no longer fits in 16 slots and takes the capacity to 32.
  for (int i = 0; i < 17; ++i) s.Push(R(Val(i)));
  EXPECT_EQ(s.m_capacity, 32);
  EXPECT_EQ(s.Top()->val, 16);
}

// Values and priorities are parallel arrays, so an entry's two halves must move together. The
// entries are unsorted; among equal extremes the one in the lowest slot is chosen.
TEST_F(StackQueueTest, PriorityChoosesTheFirstOfEqualExtremes) {
  CDS_Priority p;
  p.Add(R(Val("a")), R(Val(5)));
  p.Add(R(Val("b")), R(Val(9)));
  p.Add(R(Val("c")), R(Val(9)));
  EXPECT_STREQ(RValue_GetStringText(p.FindMax()), "b");
  EXPECT_STREQ(RValue_GetStringText(p.FindMin()), "a");
  Val taken;
  // Removes "b" from slot 1. The last entry, "c" with priority 9, fills the hole, so removal does
  // not keep the order of insertion and can affect later ties.
  p.DeleteMax(&taken.v);
  EXPECT_EQ(taken.Text(), "b");
  ASSERT_EQ(p.Size(), 2);
  EXPECT_STREQ(RValue_GetStringText(&p.m_values[0]), "a");
  EXPECT_EQ(p.m_priorities[0].val, 5);
  EXPECT_STREQ(RValue_GetStringText(&p.m_values[1]), "c") << "the last entry moved into the hole";
  EXPECT_EQ(p.m_priorities[1].val, 9);

  p.ChangePriority(R(Val("zz")), R(Val(1)));  // absent: nothing
  p.ChangePriority(R(Val("c")), R(Val(1)));
  EXPECT_STREQ(RValue_GetStringText(p.FindMin()), "c");
  p.DeleteValue(R(Val("a")));
  // The second removal finds no "a" and leaves the rest alone; only "c" remains.
  p.DeleteValue(R(Val("a")));
  EXPECT_EQ(p.Size(), 1);

  CDS_Priority q;
  q.Add(R(Val(1)), R(Val(4)));
  // Values are compared with the data-structure precision: a difference of 0.000000001 counts as
  // equal, while 0.1 does not.
  EXPECT_EQ(q.FindPriority(R(Val(1.000000001)))->val, 4) << "within the precision";
  EXPECT_EQ(q.FindPriority(R(Val(1.1))), nullptr);

  CDS_Priority empty;
  // Starts out holding a string, to show that deleting from an empty queue overwrites the result
  // with the number 0 and does not leave it untouched.
  Val result("old");
  empty.DeleteMin(&result.v);
  EXPECT_EQ(result.Kind(), kKindNumber);
  EXPECT_EQ(result.Real(), 0);
  EXPECT_EQ(empty.FindMax(), nullptr);
}

TEST_F(StackQueueTest, StackAndQueueBuiltins) {
  const int32_t s = NewStack();
  // The arguments are pushed from left to right, so the last one, 3, ends on top.
  Call(F_DsStackPush, {s, 1, 2, 3});
  EXPECT_EQ(Call(F_DsStackPop, {s}).Real(), 3);
  EXPECT_EQ(Call(F_DsStackTop, {s}).Real(), 2);
  EXPECT_EQ(Call(F_DsStackSize, {s}).Real(), 2);
  // A push without values is reported as a bad handle, whereas the queue accepts the same call
  // below and adds nothing.
  EXPECT_EQ(ErrorOf([&] { Call(F_DsStackPush, {s}); }), kBadHandle) << "the stack alone";
  Call(F_DsStackClear, {s});
  EXPECT_EQ(Call(F_DsStackPop, {s}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsStackTop, {s}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsStackSize, {s}).Real(), 0);
  EXPECT_EQ(Call(F_DsStackEmpty, {s}).Real(), 1);

  const int32_t q = NewQueue();
  Call(F_DsQueueEnqueue, {q, 1, 2, 3});
  Call(F_DsQueueEnqueue, {q});  // nothing to add
  EXPECT_EQ(Call(F_DsQueueHead, {q}).Real(), 1);
  EXPECT_EQ(Call(F_DsQueueTail, {q}).Real(), 3);
  EXPECT_EQ(Call(F_DsQueueDequeue, {q}).Real(), 1);
  EXPECT_EQ(Call(F_DsQueueSize, {q}).Real(), 2);
  EXPECT_EQ(Call(F_DsQueueEmpty, {q}).Real(), 0);

  // A popped or dequeued string belongs to the result.
  Call(F_DsStackPush, {s, "kept"});
  const Val popped = Call(F_DsStackPop, {s});
  EXPECT_EQ(popped.Text(), "kept");
  // A count of 1 means the stack gave up its reference when popping, so the result is the only
  // owner.
  EXPECT_EQ(popped.v.pRefString->m_refCount, 1);

  const int32_t copy = NewQueue();
  // The destination comes first. One item was already dequeued from the source, so the copy has to
  // begin at the source's head, with 2, and not at its first slot.
  Call(F_DsQueueCopy, {copy, q});
  EXPECT_EQ(Call(F_DsQueueDequeue, {copy}).Real(), 2);
  EXPECT_EQ(Call(F_DsQueueSize, {q}).Real(), 2) << "the source keeps its items";
  const int32_t scopy = NewStack();
  // The stack is empty again after the pop above, so 8 and 9 are its whole contents.
  Call(F_DsStackPush, {s, 8, 9});
  Call(F_DsStackCopy, {scopy, s});
  EXPECT_EQ(Call(F_DsStackPop, {scopy}).Real(), 9);
  EXPECT_EQ(Call(F_DsStackSize, {s}).Real(), 2);
}

TEST_F(StackQueueTest, PriorityBuiltins) {
  const int32_t p = NewPriority();
  EXPECT_EQ(Call(F_DsPriorityFindMin, {p}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsPriorityFindMax, {p}).Kind(), kKindUndefined);
  // Deleting from an empty priority queue answers 0, while the find builtins above answer
  // undefined.
  EXPECT_EQ(Call(F_DsPriorityDeleteMax, {p}).Real(), 0);
  Call(F_DsPriorityAdd, {p, "low", 1});
  Call(F_DsPriorityAdd, {p, "high", 10});
  Call(F_DsPriorityAdd, {p, "mid", 5});
  EXPECT_EQ(Call(F_DsPriorityFindMax, {p}).Text(), "high");
  EXPECT_EQ(Call(F_DsPriorityFindPriority, {p, "mid"}).Real(), 5);
  EXPECT_EQ(Call(F_DsPriorityFindPriority, {p, "none"}).Kind(), kKindUndefined);
  // Lowers "mid" from 5 to 0, below the 1 of "low", so the next DeleteMin must take it.
  Call(F_DsPriorityChangePriority, {p, "mid", 0});
  EXPECT_EQ(Call(F_DsPriorityDeleteMin, {p}).Text(), "mid");
  Call(F_DsPriorityDeleteValue, {p, "low"});
  EXPECT_EQ(Call(F_DsPrioritySize, {p}).Real(), 1);
  const int32_t copy = NewPriority();
  Call(F_DsPriorityCopy, {copy, p});
  // Takes the copy's only entry. The source must still hold its own, which the last check before
  // the clear shows.
  EXPECT_EQ(Call(F_DsPriorityDeleteMax, {copy}).Text(), "high");
  EXPECT_EQ(Call(F_DsPriorityEmpty, {copy}).Real(), 1);
  EXPECT_EQ(Call(F_DsPriorityEmpty, {p}).Real(), 0);
  Call(F_DsPriorityClear, {p});
  EXPECT_EQ(Call(F_DsPrioritySize, {p}).Real(), 0);
}

TEST_F(StackQueueTest, EveryBuiltinReportsABadHandle) {
  const int32_t s = NewStack(), q = NewQueue(), p = NewPriority();
  Call(F_DsStackDestroy, {s});
  Call(F_DsQueueDestroy, {q});
  Call(F_DsPriorityDestroy, {p});
  // Each routine gets the same three arguments, the handle first, which covers the longest
  // argument list here. The copy builtins take two handles and are checked separately below.
  const BuiltinRoutine routines[] = {
      F_DsStackDestroy,    F_DsStackClear,     F_DsStackSize,      F_DsStackEmpty,       F_DsStackPush,
      F_DsStackPop,        F_DsStackTop,       F_DsStackWrite,     F_DsStackRead,        F_DsQueueDestroy,
      F_DsQueueClear,      F_DsQueueSize,      F_DsQueueEmpty,     F_DsQueueEnqueue,     F_DsQueueDequeue,
      F_DsQueueHead,       F_DsQueueTail,      F_DsQueueWrite,     F_DsQueueRead,        F_DsPriorityDestroy,
      F_DsPriorityClear,   F_DsPrioritySize,   F_DsPriorityEmpty,  F_DsPriorityAdd,      F_DsPriorityChangePriority,
      F_DsPriorityFindPriority, F_DsPriorityDeleteValue, F_DsPriorityFindMin, F_DsPriorityFindMax,
      F_DsPriorityDeleteMin, F_DsPriorityDeleteMax, F_DsPriorityWrite, F_DsPriorityRead,
  };
  // Destroyed handles, free slots included (destroying twice reports the second time).
  for (BuiltinRoutine r : routines) EXPECT_EQ(ErrorOf([&] { Call(r, {0, 1, 1}); }), kBadHandle);
  const int32_t s2 = NewStack(), q2 = NewQueue(), p2 = NewPriority();
  EXPECT_EQ(s2, s) << "the lowest free handle is reused";
  // The copies are tried with the bad handle as source and, for the queue, as destination; -1
  // covers a negative handle.
  EXPECT_EQ(ErrorOf([&] { Call(F_DsStackCopy, {s2, 5}); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsQueueCopy, {5, q2}); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsPriorityCopy, {p2, -1}); }), kBadHandle);
  EXPECT_EQ(Call(F_DsExists, {s2, kDsStack}).Real(), 1);
  EXPECT_EQ(Call(F_DsExists, {q2, kDsQueue}).Real(), 1);
  EXPECT_EQ(Call(F_DsExists, {p2, kDsPriority}).Real(), 1);
  // Asking about a handle that was not created is no error; ds_exists simply answers 0.
  EXPECT_EQ(Call(F_DsExists, {p2 + 1, kDsPriority}).Real(), 0);
}

}  // namespace
