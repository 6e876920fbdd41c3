// Locks and engine threads: re-entrancy, priorities, start failure, stop protocol, thread-local slot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Thread.h"
#include "platform/thread.h"

namespace {

// The lock counts how often its holder entered. Two locks need two unlocks before another thread
// can get in.
TEST(MutexTest, HolderMayReenterAndMustLeaveAsOften) {
  Mutex m;
  ASSERT_TRUE(Mutex_Create(&m, "test"));
  Mutex_Lock(&m);
  Mutex_Lock(&m);
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    Mutex_Lock(&m);
    acquired = true;
    Mutex_Unlock(&m);
  });
  Mutex_Unlock(&m);
  // Gives the other thread time to reach the lock. If it starts late, the check below still holds,
  // so a slow machine cannot make the test fail.
  Thread_Sleep(30);
  EXPECT_FALSE(acquired) << "one leave of two still holds the lock";
  Mutex_Unlock(&m);
  other.join();
  EXPECT_TRUE(acquired);
  Mutex_Destroy(&m);
  EXPECT_EQ(m.native, nullptr);
}

// A thread table that records priority changes and can refuse to create threads.
struct FakeThreads {
  // These fields are shared by all tests that use the fake table, so the fixture resets them in
  // SetUp.
  static inline int priorityCalls = 0;
  static inline int lastPriority = -1;
  static inline bool failCreate = false;
  static plat::NativeThread* Create(plat::ThreadEntry entry, void* arg, const char* label, int* error) {
    if (failCreate) {
      *error = 11;
      return nullptr;
    }
    return plat::Thread_RealOps().create(entry, arg, label, error);
  }
  // Records the request without passing it on, so the tests do not depend on the system's priority
  // rights.
  static void SetPriority(plat::NativeThread* t, int priority) {
    ++priorityCalls;
    lastPriority = priority;
  }
};
// Join and id stay the real functions, because Create makes real threads whose handles they must
// understand.
const plat::ThreadOps kFakeOps = {FakeThreads::Create, FakeThreads::SetPriority, plat::Thread_RealOps().join,
                                  plat::Thread_RealOps().id};

class ThreadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeThreads::priorityCalls = 0;
    FakeThreads::lastPriority = -1;
    FakeThreads::failCreate = false;
    plat::Thread_SetOps(&kFakeOps);
  }
  // Passing null ends the use of the fake table, so later tests do not start threads through it.
  void TearDown() override { plat::Thread_SetOps(nullptr); }
};

int ReturnAtOnce(ThreadInfo* info) { return 42; }

TEST_F(ThreadStartTest, PriorityIsSetOnlyForKnownLevels) {
  // Levels 0, 1 and 2 each cause one priority call. For 7 and -1 the call is left out, but the
  // thread still starts and runs.
  const struct {
    int priority;
    int calls;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {7, 0}, {-1, 0}};
  for (const auto& c : cases) {
    FakeThreads::priorityCalls = 0;
    ThreadInfo info;
    ASSERT_TRUE(Thread_Start(&info, ReturnAtOnce, nullptr, "prio", c.priority));
    // Joining comes first because running and exitCode are settled only after the thread has
    // ended.
    Thread_Join(&info);
    EXPECT_EQ(FakeThreads::priorityCalls, c.calls) << "priority " << c.priority;
    EXPECT_EQ(info.running, 0);
    EXPECT_EQ(info.exitCode, 42);
  }
}

TEST_F(ThreadStartTest, FailedCreationLeavesTheErrorInTheRecord) {
  FakeThreads::failCreate = true;
  ThreadInfo info;
  int data = 0;
  EXPECT_FALSE(Thread_Start(&info, ReturnAtOnce, &data, "fails", 1));
  EXPECT_EQ(info.lastError, 11u);
  EXPECT_EQ(info.running, 0);
  // The data pointer is stored even though no thread was created.
  EXPECT_EQ(info.data, &data);
  Thread_Join(&info);  // nothing to wait for
}

// Stores its round count plus one, so the caller sees a value above zero even if the stop request
// came before the first check.
int WaitForStop(ThreadInfo* info) {
  int rounds = 0;
  while (!Thread_StopRequested(info)) {
    ++rounds;
    Thread_Sleep(1);
  }
  *static_cast<std::atomic<int>*>(info->data) = rounds + 1;
  return 0;
}

TEST(ThreadTest, StopProtocolEndsAPollingThread) {
  std::atomic<int> seen{0};
  // The record comes from Thread_NewInfo and is released by Thread_StopAndFree, so info must not
  // be used after that call.
  ThreadInfo* info = Thread_NewInfo();
  ASSERT_TRUE(Thread_Start(info, WaitForStop, &seen, "poller", 1));
  EXPECT_NE(info->handle, 0u);
  Thread_StopAndFree(info);
  // The thread writes seen just before it returns, so this holds only if the stop call waited for
  // it to end.
  EXPECT_GT(seen.load(), 0);
}

int ReadTls(ThreadInfo* info) {
  *static_cast<void**>(info->data) = Thread_GetTLS();
  return 0;
}

TEST(ThreadTest, EngineThreadsSeeANullThreadLocalSlot) {
  Thread_AllocTLS();
  // The value 1 is a marker that is compared but never dereferenced.
  Thread_SetTLS(reinterpret_cast<void*>(1));
  // Starts as a non-null marker, so a null afterwards proves that the thread ran and wrote its own
  // slot's value.
  void* seen = reinterpret_cast<void*>(0x55);
  ThreadInfo info;
  ASSERT_TRUE(Thread_Start(&info, ReadTls, &seen, "tls", 1));
  Thread_Join(&info);
  EXPECT_EQ(seen, nullptr);
  // The new thread's empty slot must leave the slot of the starting thread as it was.
  EXPECT_EQ(Thread_GetTLS(), reinterpret_cast<void*>(1));
}

}  // namespace
