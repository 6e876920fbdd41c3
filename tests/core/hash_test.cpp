// Hash maps: Robin Hood open map (growth, overwrite, backward-shift removal, shrink) and the chained map.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/Hash.h"
#include "core/Hash_Names.h"

namespace {

using IntMap = COpenHashMap<COpenHashIntKey, int>;
using PointerSet = COpenHashMap<COpenHashPointerKey, void>;

// Pins the exact hash values, because they decide slot positions. The product is computed unsigned
// so that it wraps at 32 bits, and the mask then keeps the result non-negative.
TEST(COpenHashMapTest, HashesAreTheDocumentedOnes) {
  EXPECT_EQ(IntMap::HashOf(0), 1);
  EXPECT_EQ(static_cast<uint32_t>(IntMap::HashOf(100000)), (100000u * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
  // Hash 0 marks an empty slot, so a key hashing to it cannot be stored. The mask drops the top
  // bit, so the second such key lies 2^31 away, at -244002641.
  EXPECT_EQ(IntMap::HashOf(1903481007), 0) << "one of the two integer keys the map cannot hold";
  EXPECT_EQ(PointerSet::HashOf(reinterpret_cast<void*>(0x40)), 8);
}

// Six tenths of 8 is 4.8, truncated to 4. The fill is checked before an insert: the fifth key sees
// 4 used and fits, the sixth sees 5 and doubles the table to 16.
TEST(COpenHashMapTest, GrowsOnTheInsertAfterPassingSixTenths) {
  IntMap map(8);
  int values[7] = {};
  for (int k = 0; k < 5; ++k) map.Insert(100000 + k, &values[k]);
  EXPECT_EQ(map.Capacity(), 8) << "threshold 4: five keys fit";
  map.Insert(100005, &values[5]);
  EXPECT_EQ(map.Capacity(), 16);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(map.Get(100000 + k), &values[k]);
  EXPECT_EQ(map.Get(100006), nullptr);
}

TEST(COpenHashMapTest, OverwriteCallsTheFreeCallbackOnce) {
  // Static, so that the lambda can count without a capture; reset by hand because it outlives a
  // repeated run of the test.
  static int freed;
  freed = 0;
  IntMap map(8, [](int32_t*, IntMap::Entry*) { ++freed; });
  int a = 1, b = 2;
  map.Insert(7, &a);
  map.Insert(7, &b);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(map.Used(), 1);
  EXPECT_EQ(map.Get(7), &b);
}

// Growth is decided before the key is looked up. With 5 used against a threshold of 4, even
// rewriting a present key doubles the table, while the count stays 5.
TEST(COpenHashMapTest, OverwriteOfAFullSetStillGrowsFirst) {
  PointerSet set(8);
  std::vector<char> objects(5 * 64);
  for (int i = 0; i < 5; ++i) set.Insert(&objects[i * 64], nullptr);
  set.Insert(&objects[0], nullptr);
  EXPECT_EQ(set.Capacity(), 16);
  EXPECT_EQ(set.Used(), 5);
}

// Runs the set beside a std::set as the model. The fixed seed makes a failure repeatable, and
// about one round in three removes, often a key that is absent.
TEST(COpenHashMapTest, RemovalKeepsEveryOtherKeyReachable) {
  std::mt19937 rng(7);
  std::vector<char> arena(4096 * 64);
  PointerSet set(16);
  std::set<const void*> present;
  for (int round = 0; round < 20000; ++round) {
    const void* key = &arena[(rng() % 4096) * 64];
    if (rng() % 3 == 0) {
      // erase returns 1 only if the key was present, so this also checks the answer Remove gives
      // for absent keys.
      EXPECT_EQ(set.Remove(key), present.erase(key) == 1);
    } else {
      set.Insert(key, nullptr);
      present.insert(key);
    }
  }
  EXPECT_EQ(set.Used(), static_cast<int32_t>(present.size()));
  for (const void* key : present) ASSERT_NE(set.Find(key), nullptr);
  auto* e = set.Entries();
  const int32_t mask = set.Capacity() - 1;
  for (int32_t i = 0; i < set.Capacity(); ++i) {
    if (e[i].hash != 0) continue;
    // The mask wraps the last slot round to slot 0, as probing does.
    int32_t next = (i + 1) & mask;
    // Lookups stop at an empty slot. An entry with ideal slot 3 left in slot 4 while 3 is empty
    // could never be found, so removal has to shift followers back.
    if (e[next].hash > 0) {
      // An entry right after an empty slot must sit at its ideal position.
      EXPECT_EQ(e[next].hash & mask, next);
    }
  }
}

// The one-probe find-or-add leaves the very table that a find and then an insert leave: names
// with a handful of hashes collide, share hashes with other names, and grow the map.
TEST(COpenHashMapTest, FindOrAddLeavesTheTableOfFindThenInsert) {
  using NameMap = COpenHashMap<COpenHashStringKey, void>;
  std::mt19937 rng(11);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("name_" + std::to_string(i));
  // Both maps start at the smallest size used here and see the same names in the same order, so
  // any difference in layout comes from the one-probe path.
  NameMap twoSteps(8), oneStep(8);
  int added = 0, skipped = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string& name = names[rng() % names.size()];
    // Gives 1 to 23, never the 0 of an empty slot. With 300 names, about 13 share each hash, so
    // only comparing the keys tells them apart.
    const int32_t hash = 1 + int32_t(std::hash<std::string>{}(name) % 23);  // forced collisions
    const bool enter = name.back() != '7';  // names ending in 7 are answered without an entry
    // A tag that is never dereferenced; adding 1 keeps it from being null in round 0.
    void* value = reinterpret_cast<void*>(intptr_t(round + 1));
    NameMap::Entry* found = twoSteps.FindHashed(name.c_str(), hash);
    // An insert may move entries, but it happens only when nothing was found, so a found entry is
    // still valid when compared below.
    if (found == nullptr && enter) twoSteps.InsertWithHash(name.c_str(), value, hash);
    bool asked = false;
    // The callback runs only for an absent name and fills in the value; returning false leaves the
    // name out of the table.
    NameMap::Entry* same = oneStep.FindOrAdd(name.c_str(), hash, [&](const char** key, void** v) {
      asked = true;
      EXPECT_EQ(*key, name.c_str());
      *v = value;
      return enter;
    });
    ASSERT_EQ(asked, found == nullptr);
    if (found != nullptr) {
      ASSERT_NE(same, nullptr);
      EXPECT_EQ(same->value, found->value);
    } else {
      // Null comes back for an absent name even when it has just been added, so the callback is
      // what tells the caller about it.
      EXPECT_EQ(same, nullptr);
      (enter ? added : skipped)++;
    }
  }
  // Guards against a run in which one of the two outcomes hardly occurred and the comparison
  // proved little.
  EXPECT_GT(added, 100);
  EXPECT_GT(skipped, 0);
  ASSERT_EQ(oneStep.Capacity(), twoSteps.Capacity());
  ASSERT_EQ(oneStep.Used(), twoSteps.Used());
  for (int32_t i = 0; i < oneStep.Capacity(); ++i) {
    EXPECT_EQ(oneStep.Entries()[i].hash, twoSteps.Entries()[i].hash) << i;
    // Compares addresses, not text: both maps were given the same c_str() pointers, and the vector
    // of names does not change after it is filled.
    EXPECT_EQ(oneStep.Entries()[i].key, twoSteps.Entries()[i].key) << i;
    EXPECT_EQ(oneStep.Entries()[i].value, twoSteps.Entries()[i].value) << i;
  }
}

TEST(COpenHashMapTest, ShrinkKeepsKeysAndReportsOldEntries) {
  static int freed;
  freed = 0;
  PointerSet set(16, [](const void**, PointerSet::Entry*) { ++freed; });
  std::vector<char> arena(200 * 64);
  for (int i = 0; i < 200; ++i) set.Insert(&arena[i * 64], nullptr);
  for (int i = 3; i < 200; ++i) set.Remove(&arena[i * 64]);
  // Clears whatever the removals above may have counted, so that only the calls made by Shrink
  // remain: one for each of the 3 surviving entries.
  freed = 0;
  set.Shrink(16);
  EXPECT_EQ(set.Capacity(), 16);
  EXPECT_EQ(freed, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(set.Find(&arena[i * 64]), nullptr);
}

TEST(CChainedHashMapTest, BucketsKeepInsertionOrderAndNeverGrow) {
  CChainedHashMap<int> map(4);
  int v[6] = {0, 1, 2, 3, 4, 5};
  std::vector<CChainedHashMap<int>::Node*> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(map.Insert(i * 2, &v[i]));  // buckets 0,2,0,2,0,2
  EXPECT_EQ(map.BucketCount(), 4);
  std::vector<int> order;
  map.ForEach([&](CChainedHashMap<int>::Node* n) { order.push_back(*n->entry); });
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3, 5}));
  // Takes the node with key 4 out of the middle of bucket 0, so its neighbours 0 and 8 have to be
  // joined without changing their order.
  map.Remove(nodes[2]);
  order.clear();
  map.ForEach([&](CChainedHashMap<int>::Node* n) { order.push_back(*n->entry); });
  EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 3, 5}));
  EXPECT_EQ(map.Get(6), &v[3]);
  EXPECT_EQ(map.Get(4), nullptr);
  int cleared = 0;
  // Six inserts less one removal leave 5 entries for the callback.
  map.Clear([&](int*) { ++cleared; });
  EXPECT_EQ(cleared, 5);
  EXPECT_EQ(map.Count(), 0);
}

}  // namespace
