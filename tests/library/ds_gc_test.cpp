// Collector proxy: when a structure gets and loses its proxy, and that arrays and structs
// held only by lists and maps survive collections (young ones stored into an old proxy's
// structure included) until the structure lets them go.
#include <gtest/gtest.h>

#include "core/gc_fixture.h"
#include "ds_fixture.h"
#include "library/DS_GCProxy.h"
#include "library/Function_Data_Structures.h"

using namespace testing_ds;

namespace {

// Runs real collections over values held by data structures. Values go into lists, maps, grids,
// stacks, queues and priority queues through the builtin routines, weak references watch them, and
// after GC_Collect the tests ask which are still alive. A list or map gets its proxy with the
// first collectable value it takes, and its clear gives the proxy up. The handle tables outlive a
// test, so both SetUp and TearDown empty them.
class DsCollectorTest : public testing_core::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    DS_DestroyAll();
  }
  void TearDown() override {
    // The structures go first, while what the base fixture set up still stands: the reverse of the
    // order in SetUp.
    DS_DestroyAll();
    GCTest::TearDown();
  }
  static Val StructValue(TdObjectBase* o) { return Val::Raw(kKindStruct, reinterpret_cast<int64_t>(o)); }
  static Val ArrayValue() {
    Val v;
    RValue_MakeArray(&v.v);
    return v;
  }
  static CDS_List* List(int32_t h) { return DsList_Find(h); }
  static CDS_Map* Map(int32_t h) { return DsMap_Get(h); }
  static int32_t NewList() { return static_cast<int32_t>(Call(F_DsListCreate).Real()); }
  static int32_t NewMap() { return static_cast<int32_t>(Call(F_DsMapCreate).Real()); }
};

TEST_F(DsCollectorTest, AProxyComesWithTheFirstCollectableValueAndGoesWithClear) {
  const int32_t list = NewList();
  Call(F_DsListAdd, {list, 1.0, "text"});
  EXPECT_EQ(List(list)->m_proxy, nullptr);
  Call(F_DsListAdd, {list, ArrayValue()});
  // Kept for the checks after the clear, when the list no longer leads to this proxy.
  DS_GCProxy* proxy = List(list)->m_proxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_dsKind, kDsList);
  EXPECT_EQ(proxy->m_kind, kObjContainer);
  EXPECT_EQ(proxy->m_structure, List(list));
  EXPECT_TRUE(GCObjectContainer::Contains(proxy));

  Call(F_DsListClear, {list});
  EXPECT_EQ(List(list)->m_proxy, nullptr);
  EXPECT_TRUE(proxy->IsReleased());
  EXPECT_FALSE(GCObjectContainer::Contains(proxy));
  Call(F_DsListAdd, {list, 2.0});
  EXPECT_EQ(List(list)->m_proxy, nullptr);
  Call(F_DsListAdd, {list, StructValue(NewStruct())});
  EXPECT_NE(List(list)->m_proxy, nullptr);

  // A map: a collectable key is enough.
  const int32_t map = NewMap();
  Call(F_DsMapAdd, {map, "k", 1.0});
  EXPECT_EQ(Map(map)->m_proxy, nullptr);
  Call(F_DsMapAdd, {map, StructValue(NewStruct()), 1.0});
  ASSERT_NE(Map(map)->m_proxy, nullptr);
  EXPECT_EQ(Map(map)->m_proxy->m_dsKind, kDsMap);
}

TEST_F(DsCollectorTest, CopiesOfAStructureWithAProxyGetOne) {
  const int32_t source = NewList(), copy = NewList();
  Call(F_DsListAdd, {source, ArrayValue()});
  Call(F_DsListReplace, {source, 0, 1.0});  // numbers only now, proxy kept
  // The copy goes by the source's proxy and not by its contents: the source holds just the number
  // 1 here, yet the copy is expected to have a proxy.
  Call(F_DsListCopy, {copy, source});
  EXPECT_NE(List(copy)->m_proxy, nullptr);

  const int32_t mapSource = NewMap(), mapCopy = NewMap();
  Call(F_DsMapAdd, {mapSource, "a", ArrayValue()});
  Call(F_DsMapReplace, {mapSource, "a", 1.0});
  Call(F_DsMapCopy, {mapCopy, mapSource});
  EXPECT_NE(Map(mapCopy)->m_proxy, nullptr);
}

TEST_F(DsCollectorTest, ValuesHeldOnlyByStructuresSurviveFullCollections) {
  TdObjectBase* key = NewStruct();
  TdObjectBase* value = NewStruct();
  TdObjectBase* inList = NewStruct();
  TdObjectBase* loose = NewStruct();
  const Val array = ArrayValue();
  CWeakRef* wKey = Watch(key);
  CWeakRef* wValue = Watch(value);
  CWeakRef* wList = Watch(inList);
  CWeakRef* wArray = Watch(array.v.pRefArray);
  CWeakRef* wLoose = Watch(loose);

  const int32_t map = NewMap(), list = NewList();
  Call(F_DsMapAdd, {map, StructValue(key), 1.0});
  Call(F_DsMapAdd, {map, "v", StructValue(value)});
  Call(F_DsMapAdd, {map, "a", array});
  Call(F_DsListAdd, {list, StructValue(inList)});

  // Several rounds, since a survivor can move to an older generation and must be found there as
  // well.
  for (int round = 0; round < 3; ++round) {
    GC_Collect(4);
    ExpectHeapValid();
  }
  EXPECT_TRUE(Alive(wKey));
  EXPECT_TRUE(Alive(wValue));
  EXPECT_TRUE(Alive(wList));
  EXPECT_TRUE(Alive(wArray));
  // Without an object that does die, the checks above would also pass if the collector freed
  // nothing.
  EXPECT_FALSE(Alive(wLoose)) << "the control object held by nothing is freed";

  // One entry is deleted and one structure destroyed, so the two ways of letting go are seen
  // apart; the key stays, held by its own entry in the same map.
  Call(F_DsMapDelete, {map, "v"});
  Call(F_DsListDestroy, {list});
  GC_Collect(4);
  EXPECT_TRUE(Alive(wKey));
  EXPECT_FALSE(Alive(wValue));
  EXPECT_FALSE(Alive(wList));
  Call(F_DsMapDestroy, {map});
  GC_Collect(4);
  EXPECT_FALSE(Alive(wKey));
  ExpectHeapValid();
}

TEST_F(DsCollectorTest, AYoungValueStoredInAnOldStructureSurvivesAYoungCollection) {
  const int32_t map = NewMap(), list = NewList();
  Call(F_DsMapAdd, {map, "first", StructValue(NewStruct())});
  Call(F_DsListAdd, {list, StructValue(NewStruct())});
  for (int round = 0; round < 6; ++round) GC_Collect(4);  // the proxies grow old
  // If a proxy were still in generation 0, a young collection would visit it anyway, and the test
  // would say nothing about stores into old proxies.
  ASSERT_GT(Map(map)->m_proxy->m_generation, 0);
  ASSERT_GT(List(list)->m_proxy->m_generation, 0);

  TdObjectBase* young = NewStruct();
  TdObjectBase* youngInList = NewStruct();
  CWeakRef* wYoung = Watch(young);
  CWeakRef* wYoungInList = Watch(youngInList);
  Call(F_DsMapSet, {map, "second", StructValue(young)});
  // Position 3 lies past the single item at position 0, so this store also has to lengthen the
  // list before it can hold the value.
  Call(F_DsListSet, {list, 3, StructValue(youngInList)});
  GC_Collect(0);
  EXPECT_TRUE(Alive(wYoung));
  EXPECT_TRUE(Alive(wYoungInList));
  ExpectHeapValid();
}

TEST_F(DsCollectorTest, TortureModeKeepsEveryStoredValue) {
  GC_SetTortureMode(true);
  const int32_t map = NewMap(), list = NewList();
  std::vector<CWeakRef*> watched;
  for (int i = 0; i < 20; ++i) {
    TdObjectBase* o = NewStruct();
    watched.push_back(Watch(o));
    // Even numbers become map keys and odd ones go to the front of the list, so each insertion
    // shifts the items already held while collections keep running.
    if (i % 2 == 0)
      Call(F_DsMapSet, {map, i, StructValue(o)});
    else
      Call(F_DsListInsert, {list, 0, StructValue(o)});
    GC_Collect(-1);
  }
  for (CWeakRef* w : watched) EXPECT_TRUE(Alive(w));
  GC_SetTortureMode(false);
}

TEST_F(DsCollectorTest, GridsStacksQueuesAndPriorityQueuesHoldTheirValues) {
  const int32_t grid = static_cast<int32_t>(Call(F_DsGridCreate, {2, 2}).Real());
  const int32_t stack = static_cast<int32_t>(Call(F_DsStackCreate).Real());
  const int32_t queue = static_cast<int32_t>(Call(F_DsQueueCreate).Real());
  const int32_t priority = static_cast<int32_t>(Call(F_DsPriorityCreate).Real());
  struct Held {
    const char* where;
    CWeakRef* watch;
  };
  std::vector<Held> held;
  // The struct is handed on as a plain value and remembered just by a weak reference, so the
  // structure that takes it is what must keep it alive.
  auto fresh = [&](const char* where) {
    TdObjectBase* o = NewStruct();
    held.push_back({where, Watch(o)});
    return StructValue(o);
  };
  Call(F_DsGridSet, {grid, 1, 1, fresh("grid cell")});
  // Column 0, rows 0 to 1: one struct stored in two cells, clear of the cell (1, 1) set above.
  Call(F_DsGridSetRegion, {grid, 0, 0, 0, 1, fresh("grid region")});
  Call(F_DsStackPush, {stack, fresh("stack")});
  Call(F_DsQueueEnqueue, {queue, fresh("dequeued queue slot"), fresh("queue")});
  // Takes out the value enqueued first. It is still expected to be alive below, because the
  // emptied slot holds it until the queue is destroyed.
  Call(F_DsQueueDequeue, {queue});
  Call(F_DsPriorityAdd, {priority, fresh("priority value"), fresh("priority")});
  for (int round = 0; round < 3; ++round) GC_Collect(4);
  for (const Held& h : held) EXPECT_TRUE(Alive(h.watch)) << h.where;
  ExpectHeapValid();

  // Two structures are destroyed and two just cleared: either way must let go of the values.
  Call(F_DsGridDestroy, {grid});
  Call(F_DsStackClear, {stack});
  Call(F_DsQueueDestroy, {queue});
  Call(F_DsPriorityClear, {priority});
  GC_Collect(4);
  for (const Held& h : held) EXPECT_FALSE(Alive(h.watch)) << h.where;
  ExpectHeapValid();
}
}  // namespace
