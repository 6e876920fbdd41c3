// Handle tables: lowest-slot reuse, growth by 16, validity per kind, the destroy rules,
// precision, nested ownership through marks (including cycles) and shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ds_fixture.h"
#include "library/Function_Data_Structures.h"
#include "struct_builtins_fixture.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

class HandleTest : public DsTest {
 protected:
  static double Exists(int32_t h, int32_t type) { return Call(F_DsExists, {h, type}).Real(); }
};

TEST_F(HandleTest, NewStructuresTakeTheLowestFreeHandle) {
  struct Step {
    std::vector<int32_t> destroy;
    int32_t expected;
  };
  // Starting from lists 0, 1 and 2 each time.
  const Step steps[] = {{{1}, 1}, {{2}, 2}, {{0, 2}, 0}, {{}, 3}};
  for (const Step& s : steps) {
    DS_DestroyAll();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(F_DsListCreate).Real(), i);
    for (int32_t h : s.destroy) Call(F_DsListDestroy, {h});
    EXPECT_EQ(Call(F_DsListCreate).Real(), s.expected);
  }
}

// A full table doubles (the 17th structure of a kind makes its table 32 slots long), and no other
// table changes.
TEST_F(HandleTest, AFullTableDoublesAndOnlyThatTable) {
  DsHandleTable& lists = DS_ListTable();
  const int32_t mapCapacity = DS_MapTable().Capacity();
  // Fill every slot the table has, then one more.
  const int32_t capacity = lists.Capacity();
  for (int32_t i = 0; i < std::max(capacity, 16); ++i) DsList_Create();
  const int32_t full = lists.Capacity();
  ASSERT_EQ(lists.Count(), full);
  EXPECT_EQ(DsList_Create(), full);
  EXPECT_EQ(lists.Capacity(), full * 2);
  EXPECT_EQ(DS_MapTable().Capacity(), mapCapacity);
}

TEST_F(HandleTest, KindsHaveIndependentTables) {
  ASSERT_EQ(Call(F_DsMapCreate).Real(), 0);
  ASSERT_EQ(Call(F_DsListCreate).Real(), 0);
  Call(F_DsListDestroy, {0});
  EXPECT_EQ(Exists(0, kDsMap), 1.0);
  EXPECT_EQ(Exists(0, kDsList), 0.0);
  for (int32_t type : {0, 3, 4, 5, 6, 7}) EXPECT_EQ(Exists(0, type), 0.0) << type;
  EXPECT_EQ(Exists(-1, kDsMap), 0.0);
  EXPECT_EQ(Exists(99, kDsMap), 0.0);
}

TEST_F(HandleTest, HandlesAreTruncatedTowardZero) {
  Call(F_DsListCreate);
  Call(F_DsListCreate);
  Call(F_DsListCreate);
  Call(F_DsListAdd, {2.9, 7.0});
  Call(F_DsListAdd, {-0.5, 8.0});
  EXPECT_EQ(List(2)->Size(), 1);
  EXPECT_EQ(List(0)->Size(), 1);
}

TEST_F(HandleTest, DestroyRules) {
  Call(F_DsListCreate);
  Call(F_DsListDestroy, {0});
  EXPECT_EQ(ErrorOf([] { Call(F_DsListDestroy, {0}); }), "") << "a free slot in range is ignored";
  EXPECT_EQ(ErrorOf([] { Call(F_DsListDestroy, {DS_ListTable().Count()}); }), kBadHandle) << "past the count";
  EXPECT_EQ(ErrorOf([] { Call(F_DsListDestroy, {-1}); }), kBadHandle);
  Call(F_DsMapCreate);
  Call(F_DsMapDestroy, {0});
  EXPECT_EQ(ErrorOf([] { Call(F_DsMapDestroy, {0}); }), "");
  EXPECT_EQ(ErrorOf([] { Call(F_DsMapDestroy, {DS_MapTable().Count()}); }), kBadHandle);
}

TEST_F(HandleTest, PrecisionIsStoredAsItsAbsoluteValue) {
  Call(F_DsSetPrecision, {-0.001});
  EXPECT_EQ(g_DsPrecision, 0.001);
  EXPECT_EQ(DS_SetPrecision(-2.0), 2.0);
}

TEST_F(HandleTest, ReservedHandlesAreNeitherFreeNorValid) {
  const int32_t reserved = DsMap_ReserveIndex();
  EXPECT_EQ(Exists(reserved, kDsMap), 0.0);
  EXPECT_EQ(DsMap_Get(reserved), nullptr);
  const int32_t next = DsMap_Create(CDS_Map::kDefaultBuckets);
  EXPECT_NE(next, reserved);
  DsMap_FillIndex(reserved, new CDS_Map());
  EXPECT_EQ(Exists(reserved, kDsMap), 1.0);
  {
    DsLock lock;
    const int32_t list = DsList_ReserveIndex();
    EXPECT_EQ(DsList_Find(list), nullptr);
    DsList_FillIndex(list, new CDS_List());
    EXPECT_NE(DsList_Find(list), nullptr);
  }
}

TEST_F(HandleTest, StructuresThatOwnEachOtherAreDestroyedOnceEach) {
  // List 0 owns map 0 which owns list 0 and itself; list 1 owns itself.
  const int32_t list = DsList_Create(), map = DsMap_Create(256), self = DsList_Create();
  Val m(map), l(list), s(self), k1("back"), k2("me");
  List(list)->Add(&m.v);
  List(list)->m_items[0].kind |= kDsMarkMap;
  Val back = l, me = m;
  back.v.kind = kDsMarkList;
  me.v.kind = kDsMarkMap;
  Map(map)->Add(&k1.v, &back.v);
  Map(map)->Add(&k2.v, &me.v);
  List(self)->Add(&s.v);
  List(self)->m_items[0].kind |= kDsMarkList;

  Call(F_DsListClear, {self});
  EXPECT_TRUE(ListExists(self)) << "a list is not destroyed by its own clearing";
  Call(F_DsListDestroy, {list});
  EXPECT_FALSE(ListExists(list));
  EXPECT_FALSE(MapExists(map));

  // A map marked inside itself survives its clearing.
  const int32_t lone = DsMap_Create(256);
  Val handle(lone), key("self");
  handle.v.kind = kDsMarkMap;
  Map(lone)->Add(&key.v, &handle.v);
  Call(F_DsMapClear, {lone});
  EXPECT_TRUE(MapExists(lone));
  EXPECT_EQ(Map(lone)->Size(), 0);
}

TEST_F(HandleTest, StampsFollowEveryNestedDestruction) {
  const DsStamps before = g_DsStamps;
  const int32_t owner = DsList_Create(), nested = DsMap_Create(256);
  Val n(nested);
  List(owner)->Add(&n.v);
  List(owner)->m_items[0].kind |= kDsMarkMap;
  Call(F_DsListClear, {owner});
  EXPECT_EQ(g_DsStamps.counter, before.counter + 1);
  EXPECT_EQ(g_DsStamps.map, g_DsStamps.counter);
  EXPECT_EQ(g_DsStamps.list, before.list);
}

TEST_F(HandleTest, DestroyAllEmptiesBothTables) {
  const int32_t owner = DsList_Create();
  const int32_t nested = DsMap_Create(256);
  Val n(nested);
  List(owner)->Add(&n.v);
  List(owner)->m_items[0].kind |= kDsMarkMap;
  DsMap_Create(256);
  DS_DestroyAll();
  for (int32_t h = 0; h < DS_MapTable().Count(); ++h) EXPECT_FALSE(MapExists(h));
  for (int32_t h = 0; h < DS_ListTable().Count(); ++h) EXPECT_FALSE(ListExists(h));
}

TEST_F(HandleTest, DestroyEntryPointCallsTheBuiltin) {
  const int32_t h = DsMap_Create(256);
  DsMap_Destroy(h);
  EXPECT_FALSE(MapExists(h));
  EXPECT_EQ(ErrorOf([] { DsMap_Destroy(1000); }), kBadHandle);
}
// The table lock: the owner enters again as often as it likes, and another thread gets in only once
// the owner has left as often as it entered; increments under it from several threads all land.
TEST_F(HandleTest, TheTableLockIsReentrantAndExcludesOtherThreads) {
  std::atomic<bool> workerIn{false};
  DS_LockTables();
  DS_LockTables();
  {
    DsLock nested;
  }
  std::thread worker([&] {
    DsLock lock;
    workerIn = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  DS_UnlockTables();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(workerIn) << "the owner still holds one level";
  DS_UnlockTables();
  worker.join();
  EXPECT_TRUE(workerIn);

  constexpr int kThreads = 4, kEach = 20000;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&counter] {
      for (int i = 0; i < kEach; ++i) {
        DsLock outer;
        DsLock inner;
        counter = counter + 1;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t(kThreads) * kEach);
}
}  // namespace

namespace ds_handles_script_test {

QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_destroy);

// What the script below saw: each handle ds_map_create gave it, in order.
std::vector<double> g_created;

// Makes 2,000 maps, destroys maps 1,500, 7, 600 and 0 (in that order) and makes five more: the
// new ones take the lowest free handles, 0, 7, 600 and 1,500, then the next after the last.
QVL_SCRIPT(dsh_lowest_free) {
  QVL_FRAME;
  g_created.clear();
  for (int i = 0; i < 2000; ++i) g_created.push_back(script::Call(self, other, fn_ds_map_create).Real());
  for (double h : {1500.0, 7.0, 600.0, 0.0}) script::Call(self, other, fn_ds_map_destroy, h);
  for (int i = 0; i < 5; ++i) g_created.push_back(script::Call(self, other, fn_ds_map_create).Real());
  return script::Return(result, 0);
}

class HandleScriptTest : public testing_library::StructBuiltinsTest {
 protected:
  void TearDown() override {
    DS_DestroyAll();
    StructBuiltinsTest::TearDown();
  }
};

TEST_F(HandleScriptTest, ACompiledScriptGetsTheLowestFreeHandlesAfterFrees) {
  DS_DestroyAll();
  const int32_t count = DS_MapTable().Count();
  RValue result;
  RValue_InitUndefined(&result);
  qvl_Script_dsh_lowest_free(nullptr, nullptr, &result, 0, nullptr);
  RValue_Free(&result);
  ASSERT_EQ(g_created.size(), 2005u);
  // A table that held maps before starts its numbering at 0 again, its slots all free.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(g_created[size_t(i)], i) << i;
  const std::vector<double> after(g_created.begin() + 2000, g_created.end());
  EXPECT_EQ(after, (std::vector<double>{0, 7, 600, 1500, double(std::max(count, 2000))}));
}

}  // namespace ds_handles_script_test

