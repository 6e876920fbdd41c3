// CDS_Map: key hashing and bucket order, key equality, the add/set/replace family, walks,
// copying, clearing with nested structures and maps built for other subsystems.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/Checksum.h"
#include "core/Value_Compare.h"
#include "ds_fixture.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// These tests use CDS_Map directly and look into its bucket table, since walk order and look-up
// results both depend on where a key is stored.
class MapTest : public DsTest {
 protected:
  static int32_t BucketOf(const CDS_Map& map, const Val& key) {
    // The bucket is the hash masked by the bucket count less one. For abc the hash 0xCADBBE3D
    // masked by 255 leaves 0x3D, which is 61.
    return static_cast<int32_t>(CDS_Map::HashKey(&key.v)) & (map.m_table->BucketCount() - 1);
  }
  // The keys of the walk order as text.
  static std::vector<std::string> Walk(CDS_Map& map) {
    // The map has no iterator here, so the loop asks for the key after the current one until it
    // gets null. Numbers are cut to three characters, so 1.000000 becomes 1.0.
    std::vector<std::string> keys;
    for (RValue* k = map.FindFirst(); k != nullptr; k = map.FindNext(k)) {
      if (RValue_GetKind(k) == kKindString)
        keys.push_back(RValue_GetStringText(k));
      else
        keys.push_back(std::to_string(RValue_ToReal(k)).substr(0, 3));
    }
    return keys;
  }
};

TEST_F(MapTest, KeysHashWithTheCrcRegister) {
  struct Case {
    Val key;
    uint32_t hash;
    int32_t bucket;
  };
  // With 256 buckets the last two hex digits of the hash give the bucket: 0x16 is 22 and 0xFF is
  // 255. An empty text leaves the register at its starting value, and undefined hashes to 0.
  const Case cases[] = {
      {Val("abc"), 0xCADBBE3Du, 61},
      {Val(1.0), 0x3807EC16u, 22},
      {Val(""), 0xFFFFFFFFu, 255},
      {Val(), 0u, 0},
  };
  CDS_Map map;
  for (const Case& c : cases) {
    EXPECT_EQ(CDS_Map::HashKey(&c.key.v), c.hash);
    EXPECT_EQ(BucketOf(map, c.key), c.bucket);
  }
  // int32, int64 and bool keys hash as the real they convert to.
  const Val i32 = Val::Int32(1), i64 = Val::Int64(1);
  EXPECT_EQ(CDS_Map::HashKey(&i32.v), 0x3807EC16u);
  EXPECT_EQ(CDS_Map::HashKey(&i64.v), 0x3807EC16u);
  // A string kind with no text behind it must hash like the empty text instead of following a null
  // pointer.
  Val string_without_text = Val::Raw(kKindString, 0);
  EXPECT_EQ(CDS_Map::HashKey(&string_without_text.v), 0xFFFFFFFFu);
  // Reals of every sign and size hash as the register over their eight stored bytes.
  for (double d : {0.0, -0.0, 0.5, -1.0, 3.0e300, -7.25e-300, 123456789.125}) {
    // 0.0 and -0.0 compare equal as doubles but have different stored bytes, so both are in the
    // list.
    const Val real(d);
    EXPECT_EQ(CDS_Map::HashKey(&real.v), CRC32_Buffer(&d, sizeof d)) << d;
  }
}

// A map made with no bucket count takes the usual one instead of failing at its first entry.
TEST_F(MapTest, AMapMadeWithNoBucketsTakesTheUsualCount) {
  // The entry is added and found again because a table without buckets would have no place to put
  // it.
  for (int32_t buckets : {0, -3}) {
    const int32_t handle = DsMap_Create(buckets);
    CDS_Map* map = DsMap_Get(handle);
    ASSERT_NE(map, nullptr);
    Val key("k"), v(2.0);
    EXPECT_TRUE(map->Add(&key.v, &v.v)) << buckets;
    EXPECT_TRUE(map->Exists(&key.v));
    EXPECT_EQ(map->Size(), 1);
    DsMap_DestroyHandle(handle);
  }
}

TEST_F(MapTest, WalksFollowBucketOrder) {
  CDS_Map map;
  Val abc("abc"), one(1.0), v(0.0);
  // abc goes in first on purpose: the walk must still give 1 before it.
  map.Add(&abc.v, &v.v);
  map.Add(&one.v, &v.v);
  EXPECT_EQ(map.FindFirst()->val, 1.0) << "bucket 22 before bucket 61";
  EXPECT_STREQ(RValue_GetStringText(map.FindNext(&one.v)), "abc");
  EXPECT_EQ(map.FindNext(&abc.v), nullptr);
  EXPECT_EQ(map.FindPrevious(&one.v), nullptr);
  EXPECT_EQ(map.FindPrevious(&abc.v)->val, 1.0);
  EXPECT_STREQ(RValue_GetStringText(map.FindLast()), "abc");
  Val absent("zzz");
  // A key that is not in the map has no neighbours, so both directions give null.
  EXPECT_EQ(map.FindNext(&absent.v), nullptr);
  EXPECT_EQ(map.FindPrevious(&absent.v), nullptr);

  CDS_Map empty;
  EXPECT_EQ(empty.FindFirst(), nullptr);
  EXPECT_EQ(empty.FindLast(), nullptr);
}

TEST_F(MapTest, ABucketKeepsInsertionOrderThroughDeletesAndSets) {
  // With one bucket every key shares it: the walk is the insertion order.
  CDS_Map map(1);
  Val a("a"), b("b"), c("c"), d("d"), v(1.0), w(2.0);
  for (Val* k : {&a, &b, &c, &d}) map.Add(&k->v, &v.v);
  // The deleted key comes back later and goes to the end, while setting a changes its value and
  // leaves its place alone. The walk is therefore a, c, d, b.
  map.Delete(&b.v);
  map.Set(&a.v, &w.v, nullptr);
  map.Add(&b.v, &v.v);
  EXPECT_EQ(Walk(map), (std::vector<std::string>{"a", "c", "d", "b"}));
  EXPECT_EQ(map.Find(&a.v)->value.val, 2.0);
}

TEST_F(MapTest, AMaskThatIsNotAPowerOfTwoLeavesBucketsUnused) {
  CDS_Map map(100);
  EXPECT_EQ(map.m_table->BucketCount(), 100);
  Val v(0.0);
  for (int i = 0; i < 2000; ++i) {
    Val k(i);
    map.Add(&k.v, &v.v);
  }
  ASSERT_EQ(map.Size(), 2000);
  // 100 - 1 is 99, or 1100011 in binary. The bits for 4, 8 and 16 are missing from the mask, so no
  // hash can select a bucket from 4 to 31.
  for (int b = 4; b <= 31; ++b) EXPECT_EQ(map.m_table->BucketAt(b).head, nullptr) << b;
}

TEST_F(MapTest, KeyEqualityNeedsTheSameHashAndACloseValue) {
  CDS_Map map;
  Val five(5.0), v(1.0), w(2.0);
  ASSERT_TRUE(map.Add(&five.v, &v.v));
  const Val i32 = Val::Int32(5), i64 = Val::Int64(5);
  // Integer kinds hash as the real of the same value, so 5 as an int32 or int64 meets the stored
  // real 5 and the add is refused.
  EXPECT_FALSE(map.Add(&i32.v, &w.v));
  EXPECT_FALSE(map.Add(&i64.v, &w.v));
  // Unlike Add, Set goes through for a key that is present, and it overwrites the stored key
  // together with the value.
  map.Set(&i32.v, &w.v, nullptr);
  EXPECT_EQ(map.Size(), 1);
  EXPECT_EQ(map.FindFirst()->kind, kKindInt32) << "the stored key takes the new key's kind";
  EXPECT_EQ(map.Find(&five.v)->value.val, 2.0);

  Val sum(0.1 + 0.2), third(0.3);
  // Both numbers would pass the precision test, but their hashes differ and the hash is compared
  // first, so they become two entries.
  EXPECT_TRUE(map.Add(&sum.v, &v.v));
  EXPECT_TRUE(map.Add(&third.v, &v.v)) << "equal within the precision, but different bytes";
  EXPECT_EQ(map.Size(), 3);
}

// FindNext and FindPrevious against a plain walk for every stored key, and Find against a
// walk of the key's bucket, while keys of many kinds come and go.
TEST_F(MapTest, KeyedWalksAndFindsMatchPlainWalksThroughChanges) {
  auto check = [](CDS_Map& map, const char* stage) {
    std::vector<DsMapTable::Node*> walk;
    // The nodes are collected once in table order, and this plain list is what the keyed functions
    // are measured against.
    map.m_table->ForEach([&walk](DsMapTable::Node* n) { walk.push_back(n); });
    for (DsMapTable::Node* node : walk) {
      const RValue* key = &node->entry->key;
      // The position counted is that of the first node that compares equal, which need not be the
      // node itself. When several stored keys lie within the precision, the neighbours are those
      // of the first one.
      size_t first = 0;
      while (Value_Compare(key, &walk[first]->entry->key, g_DsPrecision, false) != 0) ++first;
      RValue* next = first + 1 < walk.size() ? &walk[first + 1]->entry->key : nullptr;
      RValue* previous = first > 0 ? &walk[first - 1]->entry->key : nullptr;
      ASSERT_EQ(map.FindNext(key), next) << stage;
      ASSERT_EQ(map.FindPrevious(key), previous) << stage;
      DsMapEntry* found = nullptr;
      const int32_t hash = static_cast<int32_t>(CDS_Map::HashKey(key));
      // The expected result of Find is the first node in the key's own bucket with the same hash
      // and an equal key.
      for (DsMapTable::Node* n = map.m_table->BucketOf(hash).head; n != nullptr && found == nullptr; n = n->next)
        if (n->hash == hash && Value_Compare(&n->entry->key, key, g_DsPrecision, false) == 0) found = n->entry;
      ASSERT_EQ(map.Find(key), found) << stage;
    }
  };
  CDS_Map map;
  Val v(0.0);
  // The keys are 0, 0.5, 1 and so on up to 1499.5, so neighbouring values are 0.5 apart.
  for (int i = 0; i < 3000; ++i) {
    Val k(i * 0.5);
    map.Add(&k.v, &v.v);
  }
  check(map, "distinct reals");
  for (int i = 0; i < 3000; i += 3) {
    Val k(i * 0.5);
    map.Delete(&k.v);
  }
  check(map, "after deletes");
  // Set replaces a stored real by the int32 of the same value and back again.
  Val four_int = Val::Int32(4), four(4.0);
  // The real 4 survived the deletes above, so this store replaces its key by an int32 in place and
  // does not add an entry.
  map.Set(&four_int.v, &v.v, nullptr);
  check(map, "an int32 key among reals");
  map.Set(&four.v, &v.v, nullptr);
  check(map, "the real again");
  // 1 + 1e-9 has other bytes than the stored 1 and gets an entry of its own, yet the walk's
  // comparison treats the two as equal.
  Val near(1.0 + 1e-9), far(7777.25);
  map.Add(&near.v, &v.v);
  check(map, "a real within the precision of another");
  map.Delete(&near.v);
  map.Add(&far.v, &v.v);
  check(map, "apart again");
  const double saved = g_DsPrecision;
  // 0.6 is more than the 0.5 between the keys, so a key now equals its neighbours too. The
  // precision is global and must be put back before the checks that follow.
  g_DsPrecision = 0.6;
  check(map, "a wider precision joins neighbours");
  g_DsPrecision = saved;
  // The text 5 joins a map that already has the number 5, and the int32 9 takes a place freed by
  // the deletes.
  Val five_text("5"), word("word"), i32 = Val::Int32(9);
  map.Add(&five_text.v, &v.v);
  map.Add(&word.v, &v.v);
  map.Add(&i32.v, &v.v);
  check(map, "mixed kinds");

  CDS_Map texts;
  for (int i = 0; i < 500; ++i) {
    Val k(("k" + std::to_string(i)).c_str());
    texts.Add(&k.v, &v.v);
  }
  CDS_Map copy;
  copy.Assign(&texts);
  // Copying a map onto itself must keep its entries, and the check that follows covers the order
  // and the look-ups after both copies.
  copy.Assign(&copy);
  check(copy, "texts");
  Val gone("k7"), absent("nothing"), real_absent(-3.0);
  copy.Delete(&gone.v);
  EXPECT_EQ(copy.Find(&gone.v), nullptr);
  EXPECT_EQ(copy.FindNext(&absent.v), nullptr);
  EXPECT_EQ(map.FindNext(&real_absent.v), nullptr);
  check(copy, "texts after a delete");
  copy.Clear();
  EXPECT_EQ(copy.Find(&absent.v), nullptr);
}

// Entries of one key appended under one hash (as copies may hold them) stay in walk order when the
// look-up index grows, its probe run wrapping past the end of the table included: a find gives the
// first. The key is one whose hash starts every probe at the index's last slot.
TEST_F(MapTest, AGrowingIndexKeepsEntriesOfOneHashInWalkOrder) {
  double wrapping = 0;
  for (double k = 1;; ++k) {
    const Val key(k);
    // The product wraps at 32 bits, and a key is taken when the top sixteen bits are all ones. Any
    // smaller number of top bits is then all ones too, so the key starts at the last slot whatever
    // size the index has.
    if ((CDS_Map::HashKey(&key.v) * 0x9E3779B1u) >> 16 == 0xFFFF) {
      wrapping = k;
      break;
    }
  }
  const Val key(wrapping);
  const uint32_t hash = CDS_Map::HashKey(&key.v);
  CDS_Map map;
  int32_t appended = 0;
  for (int i = 0; i < 4000; ++i) {
    if (i % 500 == 0) {
      const Val value(appended++);
      // AppendEntry puts in an entry without refusing a repeated key as Add does. It runs at 0,
      // 500 and so on up to 3500, so eight entries get the values 0 to 7.
      map.AppendEntry(hash, &key.v, &value.v);
    }
    // The other keys are negative and cannot equal the searched key, which is at least 1. They are
    // there to make the index grow.
    const Val other(-1.0 - i), value(0.0);
    map.Add(&other.v, &value.v);
    // The check runs after every add, so a growth that changes the order shows at the step where
    // it happens.
    ASSERT_EQ(map.Find(&key.v)->value.val, 0.0) << i;
  }
  std::vector<double> order;
  map.ForEachEntry([&](DsMapEntry* e) {
    if (e->key.val == wrapping) order.push_back(e->value.val);
  });
  EXPECT_EQ(order, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
  map.Delete(&key.v);
  // Delete removes only the first entry of the key, and the next one in walk order, with value 1,
  // takes over.
  EXPECT_EQ(map.Find(&key.v)->value.val, 1.0);
}

// Integer keys are found by reals of the same value, as by a walk of the key's bucket: int32 and
// int64 keys, an int64 beyond what a real holds exactly, a real key of the same hash beside them.
TEST_F(MapTest, IntegerKeysAreFoundByRealsOfTheSameValue) {
  CDS_Map map;
  // This is 2 to the power 53 plus one, 9007199254740993, which a double cannot hold. As a real it
  // becomes 9007199254740992, and the key is searched by that value below.
  const int64_t big = (int64_t{1} << 53) + 1;
  const Val keys[] = {Val::Int64(65), Val::Int32(-7), Val::Int64(big), Val::Int64(-(int64_t{1} << 53)), Val(0.5)};
  for (int i = 0; i < 5; ++i) {
    const Val value(i);
    map.Add(&keys[i].v, &value.v);
  }
  for (const double real : {65.0, 65.5, -7.0, 0.5, 9007199254740992.0, -9007199254740992.0, 1.0}) {
    const Val key(real);
    DsMapEntry* expected = nullptr;
    const int32_t hash = static_cast<int32_t>(CDS_Map::HashKey(&key.v));
    // The expected entry comes from walking the bucket by hand, so the test does not rely on Find
    // for its own answer.
    for (DsMapTable::Node* n = map.m_table->BucketOf(hash).head; n != nullptr && expected == nullptr; n = n->next)
      if (n->hash == hash && Value_Compare(&n->entry->key, &key.v, g_DsPrecision, false) == 0) expected = n->entry;
    EXPECT_EQ(map.Find(&key.v), expected) << real;
    // Without this line two null results would count as a match. Only 65.5 and 1 may be missing.
    EXPECT_EQ(expected != nullptr, real != 65.5 && real != 1.0) << real;
  }
}

TEST_F(MapTest, AddSetAndReplaceResults) {
  CDS_Map map;
  Val k("k"), one(1.0), two(2.0);
  EXPECT_FALSE(map.Replace(&k.v, &one.v)) << "a missing key is added";
  EXPECT_EQ(map.Find(&k.v)->value.val, 1.0);
  EXPECT_FALSE(map.Add(&k.v, &two.v));
  EXPECT_EQ(map.Find(&k.v)->value.val, 1.0);
  EXPECT_TRUE(map.Replace(&k.v, &two.v));
  EXPECT_EQ(map.Find(&k.v)->value.val, 2.0);

  RValue previous;
  // The last argument receives the value being replaced. With an absent key there is none, and it
  // receives the new value, as the second call shows.
  map.Set(&k.v, &one.v, &previous);
  EXPECT_EQ(previous.val, 2.0);
  Val other("other");
  map.Set(&other.v, &two.v, &previous);
  EXPECT_EQ(previous.val, 2.0) << "an absent key gives the new value";
  map.Delete(&k.v);
  // Deleting a key that is already gone does nothing.
  map.Delete(&k.v);
  EXPECT_FALSE(map.Exists(&k.v));
  EXPECT_EQ(map.Size(), 1);
}

TEST_F(MapTest, SetRefusesIllegalKeyKinds) {
  CDS_Map map;
  Val v(1.0);
  // The keys are raw kinds with an empty payload, so the refusal depends on the kind alone.
  for (uint32_t kind : std::vector<uint32_t>{kKindVec3, kKindVec4, kKindVec44, kKindAccessor, kKindNull, kKindIterator, 16u, kKindUnset}) {
    Val key = Val::Raw(kind, 0);
    EXPECT_EQ(ErrorOf([&] { map.Set(&key.v, &v.v, nullptr); }), "Illegal key type for ds_map") << kind;
  }
  EXPECT_EQ(map.Size(), 0);
  // These kinds are accepted even with a payload of 0, and the empty text means that no error was
  // raised.
  for (uint32_t kind : std::vector<uint32_t>{kKindUndefined, kKindBool, kKindPtr, kKindRef}) {
    Val key = Val::Raw(kind, 0);
    EXPECT_EQ(ErrorOf([&] { map.Set(&key.v, &v.v, nullptr); }), "") << kind;
  }
}

TEST_F(MapTest, AssignCopiesEntriesInOrderAndKeepsOwnedStructures) {
  const int32_t owned = DsList_Create();
  CDS_Map source, copy;
  Val a("a"), b("b"), c("c"), v(1.0);
  source.Add(&c.v, &v.v);
  source.Add(&a.v, &v.v);
  Val handle(owned);
  copy.Add(&b.v, &handle.v);
  // The destination owns a list through its own entry for b before the copy drops that entry.
  copy.Find(&b.v)->value.kind |= kDsMarkList;
  Val marked(owned);
  // The kind of a number is 0, so the bare mark is the complete kind word of a marked handle.
  marked.v.kind = kDsMarkList;
  source.Add(&b.v, &marked.v);
  copy.Assign(&source);
  EXPECT_TRUE(ListExists(owned)) << "dropped entries do not destroy what they owned";
  EXPECT_EQ(Walk(copy), Walk(source));
  // The mark is copied with the value, so source and copy both name the list as their own.
  EXPECT_EQ(copy.Find(&b.v)->value.kind, kDsMarkList);
  copy.Assign(&copy);
  EXPECT_EQ(copy.Size(), 3);
  copy.Find(&b.v)->value.kind = kKindNumber;  // the source keeps the mark
}

TEST_F(MapTest, ClearDestroysStructuresNamedByMarkedValuesOnly) {
  const int32_t valueList = DsList_Create();
  const int32_t keyList = DsList_Create();
  CDS_Map map;
  // The key is a number equal to a live list's handle. If clearing looked at keys as well as
  // values, that list would be gone.
  Val key(keyList), value(valueList);
  value.v.kind = kDsMarkList;
  map.Add(&key.v, &value.v);
  map.Clear();
  EXPECT_FALSE(ListExists(valueList));
  EXPECT_TRUE(ListExists(keyList)) << "keys never act as marks";
  EXPECT_EQ(map.Size(), 0);
  // Clearing leaves a table with the usual bucket count, so the map can be used again.
  EXPECT_EQ(map.m_table->BucketCount(), 256);
}

TEST_F(MapTest, CreateFromPairsKeepsTheFirstOfARepeatedKey) {
  // The arguments after the count come in threes: key, real and text. The text is used when it is
  // not null and the real otherwise, so url gets its text and the first a gets 1.
  const int32_t h = DsMap_CreateFromPairs(3, "a", 1.0, nullptr, "a", 2.0, nullptr, "url", 0.0, "http://x");
  CDS_Map* map = Map(h);
  ASSERT_NE(map, nullptr);
  // Of the three entries passed, the second a is dropped.
  EXPECT_EQ(map->Size(), 2);
  Val a("a"), url("url");
  EXPECT_EQ(map->Find(&a.v)->value.val, 1.0);
  EXPECT_STREQ(RValue_GetStringText(&map->Find(&url.v)->value), "http://x");
  EXPECT_EQ(map->m_proxy, nullptr);
}

TEST_F(MapTest, CreateFromPairsOnWorkerThreadsGivesDistinctHandles) {
  constexpr int kThreads = 4, kEach = 50;
  // The outer vector gets its full size before the threads start and a thread appends only to its
  // own inner vector, so the test needs no lock for the results.
  std::vector<std::vector<int32_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &handles] {
      // The value t * 1000 + i differs for all 200 maps, since i stays below 50, and it later
      // shows whose map a handle names.
      for (int i = 0; i < kEach; ++i) handles[t].push_back(DsMap_CreateFromPairs(1, "id", double(t * 1000 + i), nullptr));
    });
  for (auto& th : threads) th.join();
  std::vector<int32_t> all;
  for (auto& v : handles) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Sorting brings equal handles side by side, so one look at neighbours proves them distinct.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  Val id("id");
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(Map(handles[t][i])->Find(&id.v)->value.val, t * 1000 + i);
}

TEST_F(MapTest, TryAddEntryPoints) {
  const int32_t h = DsMap_Create(CDS_Map::kDefaultBuckets);
  EXPECT_TRUE(DsMap_TryAddReal(h, "n", 1.0));
  // The answer true does not mean the value was stored, as the value read below is still 1.
  EXPECT_TRUE(DsMap_TryAddReal(h, "n", 2.0)) << "a present key still answers true";
  EXPECT_TRUE(DsMap_TryAddBool(h, "b", true));
  // A missing key text, an unused handle and a negative handle are all answered with false.
  EXPECT_FALSE(DsMap_TryAddReal(h, nullptr, 1.0));
  EXPECT_FALSE(DsMap_TryAddReal(h + 1, "n", 1.0));
  EXPECT_FALSE(DsMap_TryAddBool(-1, "n", true));
  Val n("n"), b("b");
  EXPECT_EQ(Map(h)->Find(&n.v)->value.val, 1.0);
  // The bool entry point keeps the bool kind, with true held as the real 1.
  EXPECT_EQ(Map(h)->Find(&b.v)->value.kind, kKindBool);
  EXPECT_EQ(Map(h)->Find(&b.v)->value.val, 1.0);
}
}  // namespace
