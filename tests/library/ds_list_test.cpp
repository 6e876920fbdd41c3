// CDS_List: growth, stores past the end, insertion and deletion, search with the
// precision, sorting, shuffling, copying and clearing with nested structures.
#include <gtest/gtest.h>

#include "core/Random.h"
#include "ds_fixture.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// These tests work on CDS_List objects directly, without the builtins. The class adds nothing to
// the shared fixture except a suite name of its own.
class ListTest : public DsTest {};

// It copies out the real field of the items without looking at their kinds, so its answer has a
// meaning for lists of plain numbers only.
std::vector<double> Reals(CDS_List& list) {
  std::vector<double> out;
  for (int32_t i = 0; i < list.Size(); ++i) out.push_back(list.GetItem(i)->val);
  return out;
}

TEST_F(ListTest, AddGrowsByAnEighthAndAtLeastSixteen) {
  CDS_List list;
  Val one(1.0);
  std::vector<std::pair<int, int>> seen;  // (count after add, capacity)
  for (int i = 1; i <= 205; ++i) {
    list.Add(&one.v);
    // Apart from the first, the sampled counts are one more than the capacity before them, such as
    // 17 after 16 and 145 after 144, so they are the adds that force a growth.
    if (i == 1 || i == 17 || i == 129 || i == 145 || i == 163 || i == 183 || i == 205)
      seen.emplace_back(i, list.m_capacity);
  }
  // The step is the larger of 16 and an eighth of the capacity, rounded down. From 128 an eighth
  // is just 16, giving 144; then 144 + 18 = 162, 162 + 20 = 182, 182 + 22 = 204 and 204 + 25 =
  // 229.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 16}, {17, 32}, {129, 144}, {145, 162}, {163, 182},
                                                    {183, 204}, {205, 204 + 25}}));
}

TEST_F(ListTest, SetPastTheEndExposesTheUnusedSlotsAsTheyAre) {
  Val v(9.0);
  CDS_List fresh;
  // The null last argument means the caller does not want the previous content. Storing at 5 in an
  // empty list makes the count 6.
  fresh.Set(5, &v.v, nullptr);
  ASSERT_EQ(fresh.Size(), 6);
  EXPECT_EQ(fresh.m_capacity, 22) << "count 6 >= capacity 0 grows to count + 16";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fresh.GetItem(i)->kind, kKindNumber);
    EXPECT_EQ(fresh.GetItem(i)->val, 0.0);
  }
  EXPECT_EQ(fresh.GetItem(5)->val, 9.0);

  CDS_List cleared;
  Val text("x");
  for (int i = 0; i < 10; ++i) cleared.Add(&text.v);
  cleared.Clear();
  // Ten adds gave a capacity of 16, so this store reuses storage instead of growing. The slots
  // below it show the undefined values that clearing left, not the real 0 of new storage.
  cleared.Set(5, &v.v, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cleared.GetItem(i)->kind, kKindUndefined);
}

TEST_F(ListTest, SetWithANegativeIndexReportsAndChangesNothing) {
  CDS_List list;
  Val v(1.0);
  list.Add(&v.v);
  // At this level a negative index raises the error itself. The printed console message belongs to
  // the plain set builtin.
  EXPECT_EQ(ErrorOf([&] { list.Set(-1, &v.v, nullptr); }), "DS_LIST index is negative (-1)\n");
  EXPECT_EQ(list.Size(), 1);
}

TEST_F(ListTest, SetGivesThePreviousContent) {
  CDS_List list;
  Val two(2.0), five(5.0);
  list.Add(&two.v);
  RValue previous;
  // The last argument receives what the slot held before the store.
  list.Set(0, &five.v, &previous);
  EXPECT_EQ(previous.val, 2.0);
  EXPECT_EQ(list.GetItem(0)->val, 5.0);
}

TEST_F(ListTest, InsertReplaceAndDeleteRespectTheirRanges) {
  CDS_List list;
  Val a(1.0), b(2.0), c(3.0), x(9.0);
  list.Add(&a.v);
  list.Add(&b.v);
  list.Insert(2, &c.v);  // at count: appends
  EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
  // Insert accepts positions from 0 to the count, whereas Replace and Delete stop one short of it.
  // With three items, 4 is too far for Insert and 3 is too far for the other two.
  list.Insert(4, &x.v);  // past count: nothing
  list.Insert(-1, &x.v);
  list.Replace(3, &x.v);
  list.Delete(3);
  EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
  list.Insert(0, &x.v);
  EXPECT_EQ(Reals(list), (std::vector<double>{9, 1, 2, 3}));
  // Position 1 holds the value 1, since the 9 was put in front of it, and the items behind it move
  // down by one.
  list.Delete(1);
  EXPECT_EQ(Reals(list), (std::vector<double>{9, 2, 3}));
  // The count is 3 now, so this reads the storage behind the last item, which GetItem is not used
  // for.
  EXPECT_EQ(list.m_items[3].kind, kKindNumber) << "the slot vacated at the end holds the real 0";
  EXPECT_EQ(list.m_items[3].val, 0.0);
  list.Replace(0, &a.v);
  EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
}

TEST_F(ListTest, StringsKeepExactlyTheirReferences) {
  CDS_List list;
  Val s("shared");
  RefString* record = s.v.pRefString;
  list.Add(&s.v);
  list.Insert(0, &s.v);
  list.Set(5, &s.v, nullptr);
  // One reference belongs to the local value and three to the items at positions 0, 1 and 5. The
  // slots between them hold no string.
  EXPECT_EQ(record->m_refCount, 4);
  // Old and new value are the same string, so the reference taken and the one given up must cancel
  // out.
  list.Replace(0, list.GetItem(0));  // its own value
  EXPECT_EQ(record->m_refCount, 4);
  list.Delete(0);
  EXPECT_EQ(record->m_refCount, 3);
  list.Clear();
  // Only the local value's own reference is left once the list has let go of its items.
  EXPECT_EQ(record->m_refCount, 1);
}

TEST_F(ListTest, FindIndexUsesThePrecision) {
  CDS_List list;
  // In doubles 0.1 + 0.2 comes out slightly above 0.3, so the two match only if the comparison
  // allows a small difference.
  Val sum(0.1 + 0.2), third(0.3);
  list.Add(&sum.v);
  EXPECT_EQ(list.FindIndex(&third.v), 0);
  // With a precision of 0 that small difference counts, and the same search finds nothing.
  DS_SetPrecision(0);
  EXPECT_EQ(list.FindIndex(&third.v), -1);
  Val s("a");
  EXPECT_EQ(list.FindIndex(&s.v), -1);
}

TEST_F(ListTest, SortBothWaysAndWithMixedKinds) {
  CDS_List list;
  for (double d : {3.0, 1.0, 2.0}) {
    Val v(d);
    list.Add(&v.v);
  }
  list.Sort(true);
  EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
  list.Sort(false);
  EXPECT_EQ(Reals(list), (std::vector<double>{3, 2, 1}));

  // Kinds that do not order consistently must still leave every item in the list once.
  CDS_List mixed;
  Val s1("b"), s2("a"), u, n(4.0);
  RValue array;
  RValue_InitUndefined(&array);
  RValue_MakeArray(&array);
  // Each round adds two strings and one each of number, undefined and array, so twenty rounds give
  // the counts 40, 20, 20 and 20 checked below.
  for (int i = 0; i < 20; ++i) {
    mixed.Add(&s1.v);
    mixed.Add(&n.v);
    mixed.Add(&u.v);
    mixed.Add(&array);
    mixed.Add(&s2.v);
  }
  mixed.Sort(true);
  int strings = 0, numbers = 0, undefineds = 0, arrays = 0;
  for (int i = 0; i < mixed.Size(); ++i) switch (mixed.GetItem(i)->kind) {
      case kKindString: ++strings; break;
      case kKindNumber: ++numbers; break;
      case kKindUndefined: ++undefineds; break;
      case kKindArray: ++arrays; break;
    }
  EXPECT_EQ(strings, 40);
  EXPECT_EQ(numbers, 20);
  EXPECT_EQ(undefineds, 20);
  EXPECT_EQ(arrays, 20);
  // The array is held in a bare RValue, so the test gives back its reference by hand.
  RValue_Free(&array);
}

TEST_F(ListTest, SortThatRaisesLeavesTheListAsItWas) {
  CDS_List list;
  Val a(2.0), unset = Val::Raw(kKindUnset, 0), b(1.0);
  list.Add(&a.v);
  list.Add(&unset.v);
  list.Add(&b.v);
  // The error comes out of a comparison while the sort is under way, so the list must not be left
  // half ordered. The three checks below find 2, unset and 1 in their first places.
  EXPECT_EQ(ErrorOf([&] { list.Sort(true); }), "Cannot compare unset variables");
  EXPECT_EQ(list.GetItem(0)->val, 2.0);
  EXPECT_EQ(list.GetItem(1)->kind, kKindUnset);
  EXPECT_EQ(list.GetItem(2)->val, 1.0);
}

TEST_F(ListTest, ShuffleKeepsTheItemsAndDrawsSixteenPerItem) {
  CDS_List empty;
  // Seeding twice with the same number restarts the same sequence. If the shuffle drew anything,
  // the value after it would no longer be the first one.
  Random_SetSeed(7);
  const uint32_t before = Random_Next();
  Random_SetSeed(7);
  empty.Shuffle();
  EXPECT_EQ(Random_Next(), before) << "an empty list draws nothing";

  CDS_List one;
  Val v(5.0);
  one.Add(&v.v);
  one.Shuffle();
  EXPECT_EQ(Reals(one), std::vector<double>{5});

  CDS_List list;
  for (int i = 0; i < 10; ++i) {
    Val x(i);
    list.Add(&x.v);
  }
  Random_SetSeed(3);
  list.Shuffle();
  Random_SetSeed(3);
  // 8 * 10 * 2 is 160 draws, sixteen for each of the ten items. The value drawn next serves as a
  // mark for how far the generator has moved.
  for (int i = 0; i < 8 * 10 * 2; ++i) Random_IRandom(10);
  const uint32_t afterShuffle = Random_Next();
  Random_SetSeed(3);
  CDS_List again;
  for (int i = 0; i < 10; ++i) {
    Val x(i);
    again.Add(&x.v);
  }
  again.Shuffle();
  // Starting from the same seed, a shuffle of ten items must leave the generator at the same point
  // as the 160 draws above.
  EXPECT_EQ(Random_Next(), afterShuffle);
  std::vector<double> sorted = Reals(list);
  // The shuffled order itself is not checked. Sorting a copy shows that no item was lost or
  // doubled.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ListTest, AssignCopiesCapacityCountAndMarks) {
  CDS_List source, copy;
  for (double d : {1.0, 2.0, 3.0}) {
    Val v(d);
    source.Add(&v.v);
  }
  // The mark is set straight in the stored kind word. The kind of a number is 0, so the copied
  // word is compared with the bare mark further down.
  source.m_items[1].kind |= kDsMarkMap;
  Val s("long gone");
  // Forty strings need more storage than the source has, so taking over its capacity of 16 cuts
  // slots off.
  for (int i = 0; i < 40; ++i) copy.Add(&s.v);
  copy.Assign(&source);
  EXPECT_EQ(copy.Size(), 3);
  EXPECT_EQ(copy.m_capacity, 16);
  EXPECT_EQ(copy.m_items[1].kind, kDsMarkMap);
  EXPECT_EQ(s.v.pRefString->m_refCount, 1) << "slots cut off give up their references";
  copy.Assign(&copy);
  EXPECT_EQ(copy.Size(), 3);
  copy.m_items[1].kind = kKindNumber;  // the marked handle 2 names no map; keep clearing quiet
  source.m_items[1].kind = kKindNumber;
  // Assigning from no list at all empties the destination.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Size(), 0);
}

TEST_F(ListTest, ClearDestroysMarkedStructuresOnce) {
  const int32_t map = DsMap_Create(CDS_Map::kDefaultBuckets);
  const int32_t nested = DsList_Create();
  CDS_List owner;
  // The 40 is meant as a handle that names nothing, and the unmarked last value names the same map
  // as the first, to show that a handle without a mark is just a number.
  Val m(map), n(nested), missing(40.0), plain(map);
  owner.Add(&m.v);
  owner.Add(&n.v);
  owner.Add(&missing.v);
  owner.Add(&plain.v);
  owner.Add(&m.v);  // the same map a second time
  owner.m_items[0].kind |= kDsMarkMap;
  owner.m_items[1].kind |= kDsMarkList;
  owner.m_items[2].kind |= kDsMarkMap;  // a free handle: skipped
  owner.m_items[4].kind |= kDsMarkMap | kDsMarkList;  // map wins; already gone
  // Items are handled one after another: the first destroys the map and gives up its handle, so
  // the last one finds the handle free and passes over it.
  owner.Clear();
  EXPECT_FALSE(MapExists(map));
  EXPECT_FALSE(ListExists(nested));
  EXPECT_EQ(owner.Size(), 0);
  EXPECT_EQ(owner.m_items[0].kind, kKindUndefined);
  EXPECT_EQ(DsMap_Create(CDS_Map::kDefaultBuckets), map) << "the map's handle was given back";
}
}  // namespace
