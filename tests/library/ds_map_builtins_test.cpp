// ds_map builtins: the add/set/replace families and their results, nested maps and lists,
// look-ups and walks, arrays of keys and values, copies, text form.
#include <gtest/gtest.h>

#include "ds_fixture.h"
#include "library/Function_Data_Structures.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// Every test starts with one map made through the builtin, so its table has the usual bucket
// count. Where no second map is made, map + 1 serves as a handle that names nothing.
class MapBuiltinTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    map = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  }
  // It copies the elements of a script array into values that are easy to compare. The argument
  // must hold an array, since its array pointer is followed without a check.
  static std::vector<Val> Items(const Val& array) {
    std::vector<Val> out;
    for (int32_t i = 0; i < array.v.pRefArray->GetLength(); ++i) out.push_back(Val::Of(*array.v.pRefArray->GetItem(i)));
    return out;
  }
  int32_t map = -1;
};

TEST_F(MapBuiltinTest, CreateTakesAnOptionalBucketCount) {
  const int32_t sized = static_cast<int32_t>(Call(F_DsMapCreate, {64}).Real());
  EXPECT_EQ(Map(sized)->m_table->BucketCount(), 64);
  EXPECT_EQ(Map(map)->m_table->BucketCount(), 256);
  // Zero and negative counts are not errors: they fall back to the same 256 buckets as a call
  // without the argument.
  for (double count : {0.0, -5.0}) {
    const int32_t h = static_cast<int32_t>(Call(F_DsMapCreate, {count}).Real());
    EXPECT_EQ(Map(h)->m_table->BucketCount(), 256) << count;
  }
}

TEST_F(MapBuiltinTest, AddSetAndReplaceResults) {
  EXPECT_EQ(Call(F_DsMapAdd, {map, "k", 1.0}).Real(), 1.0);
  // Add answers 1 when it stores and 0 when the key is present, and in the second case the old
  // value stays, as the look-up below shows.
  EXPECT_EQ(Call(F_DsMapAdd, {map, "k", 2.0}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "k"}).Real(), 1.0);
  // Replace answers whether the key was there before, so the first call gives 0 although it does
  // store the new key.
  EXPECT_EQ(Call(F_DsMapReplace, {map, "new", 1.0}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapReplace, {map, "new", 2.0}).Real(), 1.0);
  // The post form has no earlier value to give for a new key and answers the value just stored. On
  // the next call it answers the 5 that was replaced.
  EXPECT_EQ(Call(F_DsMapSetPost, {map, "fresh", 5.0}).Real(), 5.0);
  EXPECT_EQ(Call(F_DsMapSetPost, {map, "fresh", 6.0}).Real(), 5.0);
  EXPECT_EQ(Call(F_DsMapSetPre, {map, "fresh", 7.0}).Real(), 7.0);
  EXPECT_EQ(Call(F_DsMapSetPre, {map, "other", 7.0}).Real(), 7.0);
  Call(F_DsMapSet, {map, "fresh", 8.0});
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "fresh"}).Real(), 8.0);
  // The keys so far are k, new, fresh and other.
  EXPECT_EQ(Call(F_DsMapSize, {map}).Real(), 4);
  EXPECT_EQ(Call(F_DsMapExists, {map, "other"}).Real(), 1.0);
  Call(F_DsMapDelete, {map, "other"});
  EXPECT_EQ(Call(F_DsMapExists, {map, "other"}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "other"}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsMapEmpty, {map}).Real(), 0.0);
  Call(F_DsMapClear, {map});
  EXPECT_EQ(Call(F_DsMapEmpty, {map}).Real(), 1.0);
  const Val nullKey = Val::Raw(kKindNull, 0);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsMapSet, {map, nullKey, 1.0}); }), "Illegal key type for ds_map");
}

TEST_F(MapBuiltinTest, BadHandlesAndWhatTheResultHoldsAfterwards) {
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Call(F_DsMapAdd, {map + 1, "k", 1.0}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapReplace, {map + 1, "k", 1.0}).Real(), 0.0);
  // The pre form gives back the value passed in even though the map does not exist, unlike add and
  // replace above, which answer 0.
  EXPECT_EQ(Call(F_DsMapSetPre, {map + 1, "k", 3.0}).Real(), 3.0) << "the value was copied first";
  EXPECT_EQ(Call(F_DsMapKeysToArray, {map + 1}).Kind(), kKindUndefined);
  // The checks below read the error message, so errors have to be raised again first.
  g_bErrorsSuppressed = false;
  const BuiltinRoutine routines[] = {
      F_DsMapClear,   F_DsMapSize,       F_DsMapEmpty,     F_DsMapExists,       F_DsMapAdd,
      F_DsMapSet,     F_DsMapSetPre,     F_DsMapSetPost,   F_DsMapAddList,      F_DsMapAddMap,
      F_DsMapReplace, F_DsMapReplaceList, F_DsMapReplaceMap, F_DsMapDelete,     F_DsMapFindValue,
      F_DsMapIsList,  F_DsMapIsMap,      F_DsMapFindFirst, F_DsMapFindLast,     F_DsMapFindNext,
      F_DsMapFindPrevious, F_DsMapKeysToArray, F_DsMapValuesToArray, F_DsMapWrite, F_DsMapRead,
  };
  // A key and a value follow the handle for all the routines, including those that use fewer
  // arguments, so the handle is the only wrong part.
  for (BuiltinRoutine r : routines) EXPECT_EQ(ErrorOf([&] { Call(r, {map + 1, "k", 0.0}); }), kBadHandle);
  // Copy has two handles, and either one being bad must be reported.
  EXPECT_EQ(ErrorOf([&] { Call(F_DsMapCopy, {map + 1, map}); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsMapCopy, {map, map + 1}); }), kBadHandle);
}

// ds_map_find_value's number entry (a compiled call passing a real map and a real key) finds what
// the routine finds: numbers, texts, a nested map's handle without its mark, a key within the
// data-structure precision, nothing for a missing key, and the same report for a dead handle.
TEST_F(MapBuiltinTest, FindValueNumberEntryFindsWhatTheRoutineFinds) {
  const int32_t inner = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  Call(F_DsMapSet, {map, 65, 3.5});
  Call(F_DsMapSet, {map, -2, "text"});
  Call(F_DsMapAddMap, {map, 7.25, inner});
  // This key is a text that looks like the number 65. Neither way of looking up the number may
  // return its value.
  Call(F_DsMapSet, {map, "65", "a string key"});
  // The keys 66 and 0 were not stored, so the loop covers misses as well as hits.
  for (const double key : {65.0, -2.0, 7.25, 65.000000001, 66.0, 0.0}) {
    const Val viaRoutine = Call(F_DsMapFindValue, {map, key});
    Val viaEntry;
    F_DsMapFindValueNumbers(&viaEntry.v, nullptr, nullptr, map, key);
    EXPECT_EQ(viaEntry.Kind(), viaRoutine.Kind()) << key;
    // Strings are compared by their text. Other results are compared by all 64 stored bits, which
    // lets no rounding difference through.
    if (viaRoutine.Kind() == kKindString)
      EXPECT_EQ(viaEntry.Text(), viaRoutine.Text()) << key;
    else
      EXPECT_EQ(viaEntry.v.v64, viaRoutine.v.v64) << key;
  }
  EXPECT_EQ(ErrorOf([&] {
              Val r;
              // The inner map was made after the outer one and may have the handle map + 1, so the
              // test goes one further to find an unused handle.
              F_DsMapFindValueNumbers(&r.v, nullptr, nullptr, map + 2, 65);
            }),
            kBadHandle);
}

// ds_map_set's number entry (a compiled call passing a real map, key and value) leaves a map as the
// routine leaves it: new keys in order, a present key replaced in place, a nested map's mark dropped
// with its value; the same report for a dead handle.
TEST_F(MapBuiltinTest, SetNumberEntrySetsWhatTheRoutineSets) {
  const int32_t viaEntry = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  // Both maps start with a nested map of their own under 7.25, so that the later store at that key
  // has a mark to remove in each.
  for (const int32_t m : {map, viaEntry}) {
    const int32_t inner = static_cast<int32_t>(Call(F_DsMapCreate).Real());
    Call(F_DsMapAddMap, {m, 7.25, inner});
  }
  // 65 appears twice to test replacing in place, while 65.000000001 has other bytes and so becomes
  // a key of its own. 7.25 overwrites the nested map's handle with a plain 5.
  const std::pair<double, double> sets[] = {{65, 1}, {-2, 2}, {65, 3}, {65.000000001, 4}, {7.25, 5}, {0, -0.5}, {1e9, 6}};
  for (const auto& [key, value] : sets) {
    Call(F_DsMapSet, {map, key, value});
    Val ignored;
    F_DsMapSetNumbers(&ignored.v, nullptr, nullptr, viaEntry, key, value);
    EXPECT_EQ(ignored.Kind(), kKindUndefined) << "no result, as the routine gives none";
  }
  // The written texts cover keys, values and order together. They can be equal because the two
  // different inner handles under 7.25 have both been overwritten by 5.
  EXPECT_EQ(Call(F_DsMapWrite, {viaEntry}).Text(), Call(F_DsMapWrite, {map}).Text());
  EXPECT_EQ(Call(F_DsMapIsMap, {viaEntry, 7.25}).Real(), 0.0);
  // The six keys are 7.25, 65, -2, 65.000000001, 0 and 1e9.
  EXPECT_EQ(Call(F_DsMapSize, {viaEntry}).Real(), 6);
  const int32_t dead = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  // This handle did name a map once, so the entry must notice that the map has been destroyed and
  // not merely that the number is out of range.
  Call(F_DsMapDestroy, {dead});
  EXPECT_EQ(ErrorOf([&] {
              Val r;
              F_DsMapSetNumbers(&r.v, nullptr, nullptr, dead, 65, 1);
            }),
            kBadHandle);
}

TEST_F(MapBuiltinTest, NestedMapsAndListsAreOwnedAndReadBackPlain) {
  const int32_t inner = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  const int32_t list = static_cast<int32_t>(Call(F_DsListCreate).Real());
  EXPECT_EQ(Call(F_DsMapAddMap, {map, "m", inner}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapAddList, {map, "l", list}).Real(), 1.0);
  // The key is taken already, so the second add changes nothing and answers 0, just as the plain
  // add does.
  EXPECT_EQ(Call(F_DsMapAddList, {map, "l", list}).Real(), 0.0);
  const Val value = Call(F_DsMapFindValue, {map, "m"});
  // The stored value carries a map mark in its kind word, but the look-up gives the bare handle as
  // an ordinary number.
  EXPECT_EQ(value.Kind(), kKindNumber);
  EXPECT_EQ(value.Real(), inner);
  EXPECT_EQ(Call(F_DsMapIsMap, {map, "m"}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapIsMap, {map, "m"}).Kind(), kKindBool);
  EXPECT_EQ(Call(F_DsMapIsList, {map, "m"}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapIsList, {map, "l"}).Real(), 1.0);
  // An absent key answers undefined and not false, so a script can tell it from a key whose value
  // is no list.
  EXPECT_EQ(Call(F_DsMapIsList, {map, "absent"}).Kind(), kKindUndefined);
  // The outer map owns both structures through its marks, so destroying it must take the list and
  // the inner map with it.
  Call(F_DsMapDestroy, {map});
  EXPECT_EQ(Call(F_DsExists, {inner, kDsMap}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsExists, {list, kDsList}).Real(), 0.0);
}

TEST_F(MapBuiltinTest, NestedArgumentRules) {
  const int32_t list = static_cast<int32_t>(Call(F_DsListCreate).Real());
  const int32_t other = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  // This is the handle of a live list, but held as an int32 and not as a real.
  const Val int32List = Val::Int32(list);
  struct Case {
    BuiltinRoutine routine;
    Val value;
    const char* error;
  };
  // The rows run in order against one map and one key. All but the last are refused, and the empty
  // text in the last row means that no error is raised.
  const Case cases[] = {
      {F_DsMapAddList, int32List, "Invalid list index for value"},  // kind word must be exactly 0
      {F_DsMapAddList, Val(list + 5), "Invalid list index for value"},
      {F_DsMapAddMap, Val(other + 5), "Invalid map index for value"},
      {F_DsMapReplaceList, Val(list + 5), "Invalid list index for value"},
      {F_DsMapReplaceMap, Val(map), "Unable to use same map for replace"},
      {F_DsMapReplaceMap, Val(other + 5), "Invalid map index for value"},
      {F_DsMapReplaceList, int32List, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Call(c.routine, {map, "k", c.value}); }), c.error);
  // Only the last row stored anything, so the refused calls must have left no entry behind.
  EXPECT_EQ(Map(map)->Size(), 1);
  // The entry is reached through the first key of the walk, which is the only key in the map.
  const DsMapEntry* e = Map(map)->FindFirst() != nullptr ? Map(map)->Find(Map(map)->FindFirst()) : nullptr;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value.kind, kKindInt32 | kDsMarkList) << "replace keeps the low kind bits";
  // The key exists since the last row, so this replace answers 1 and changes the list mark into a
  // map mark.
  EXPECT_EQ(Call(F_DsMapReplaceMap, {map, "k", other}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapIsMap, {map, "k"}).Real(), 1.0);
  // Replacing gives up the ownership of the old value without destroying it, so the list lives on
  // without an owner.
  EXPECT_EQ(Call(F_DsExists, {list, kDsList}).Real(), 1.0) << "replacing a marked value keeps its structure";
}

TEST_F(MapBuiltinTest, WalkBuiltins) {
  // An empty map has neither a first nor a last key, and both walks answer undefined.
  EXPECT_EQ(Call(F_DsMapFindFirst, {map}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsMapFindLast, {map}).Kind(), kKindUndefined);
  Call(F_DsMapAdd, {map, "abc", 0.0});
  Call(F_DsMapAdd, {map, 1.0, 0.0});
  // Walks follow the buckets and not the order of adding: with 256 buckets the key 1 lies in
  // bucket 22 and abc in bucket 61.
  EXPECT_EQ(Call(F_DsMapFindFirst, {map}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapFindNext, {map, 1.0}).Text(), "abc");
  // A step beyond either end answers undefined, which is how a script's loop over the keys knows
  // it is done.
  EXPECT_EQ(Call(F_DsMapFindNext, {map, "abc"}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsMapFindPrevious, {map, "abc"}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapFindPrevious, {map, 1.0}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsMapFindLast, {map}).Text(), "abc");
}

TEST_F(MapBuiltinTest, KeysAndValuesToArrays) {
  Call(F_DsMapAdd, {map, "abc", 10.0});
  Call(F_DsMapAdd, {map, 1.0, 20.0});
  const Val keys = Call(F_DsMapKeysToArray, {map});
  ASSERT_EQ(keys.Kind(), kKindArray);
  std::vector<Val> k = Items(keys);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].Real(), 1.0);
  EXPECT_EQ(k[1].Text(), "abc");

  Val existing;
  // An array with the three elements 0, 1 and 2 is built first, to see what happens to elements
  // that are already there.
  RValue_MakeArray(&existing.v);
  for (int i = 0; i < 3; ++i) {
    Val x(i);
    Code_ArraySetElement(&existing.v, &x.v, nullptr, i);
  }
  // The values are added behind the existing elements, so they land at positions 3 and 4 in the
  // walk order of their keys: 20 belongs to key 1 and 10 to abc.
  const Val values = Call(F_DsMapValuesToArray, {map, existing});
  std::vector<Val> v = Items(values);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[3].Real(), 20.0);
  EXPECT_EQ(v[4].Real(), 10.0);

  // An optional second argument that is no array is an error and is not silently replaced by a new
  // array.
  EXPECT_EQ(ErrorOf([&] { Call(F_DsMapKeysToArray, {map, 7.0}); }), "expected array got number\n");
  const int32_t empty = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  // An empty map gives an array of length 0, unlike a bad handle, which leaves the result
  // undefined.
  const Val none = Call(F_DsMapKeysToArray, {empty});
  ASSERT_EQ(none.Kind(), kKindArray);
  EXPECT_EQ(none.v.pRefArray->GetLength(), 0);
}

TEST_F(MapBuiltinTest, CopyWriteAndRead) {
  const int32_t other = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  Call(F_DsMapAdd, {map, "a", 1.0});
  Call(F_DsMapAdd, {map, "b", "text"});
  // The destination begins with a key the source does not have. A size of 2 after the copy shows
  // that the old content was dropped and not merged.
  Call(F_DsMapAdd, {other, "old", 1.0});
  Call(F_DsMapCopy, {other, map});
  EXPECT_EQ(Call(F_DsMapSize, {other}).Real(), 2);
  EXPECT_EQ(Call(F_DsMapFindValue, {other, "b"}).Text(), "text");
  Call(F_DsMapCopy, {map, map});
  EXPECT_EQ(Call(F_DsMapSize, {map}).Real(), 2) << "copying a map onto itself keeps it";

  const Val text = Call(F_DsMapWrite, {map});
  // The destination is emptied first, so all that is compared afterwards must have come out of the
  // text.
  Call(F_DsMapClear, {other});
  Call(F_DsMapRead, {other, text, 1.0});
  EXPECT_EQ(Call(F_DsMapWrite, {other}).Text(), text.Text());
  // A map is emptied even when the text turns out to be unreadable. The list builtin behaves
  // differently and keeps its items.
  Call(F_DsMapRead, {other, "9001000000"});
  EXPECT_EQ(Call(F_DsMapSize, {other}).Real(), 0) << "a wrong tag leaves the map empty";
}
}  // namespace

namespace {

// A copy of an owned entry keeps the entry's mark, but ownership goes through the handle tables:
// whichever owner is destroyed first destroys the nested structure, and the other finds its handle
// free and passes over it, so a nested structure copied into two containers is freed once.
TEST_F(MapBuiltinTest, CopiesOfOwnedEntriesFreeTheNestedStructureOnce) {
  // This map takes no part in the copying. It would show if the destruction below acted on a
  // handle it should have passed over.
  const int32_t bystander = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  const int32_t innerMap = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  const int32_t innerList = static_cast<int32_t>(Call(F_DsListCreate).Real());
  Call(F_DsMapAdd, {innerMap, "deep", "text"});
  Call(F_DsListAdd, {innerList, "item"});
  Call(F_DsMapAddMap, {map, "m", innerMap});
  Call(F_DsMapAddList, {map, "l", innerList});
  const int32_t copy = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  // From here on two maps hold marked values that name the same inner map and inner list.
  Call(F_DsMapCopy, {copy, map});
  EXPECT_EQ(Call(F_DsMapIsMap, {copy, "m"}).Real(), 1.0) << "the copy keeps the marks";
  EXPECT_EQ(Call(F_DsMapIsList, {copy, "l"}).Real(), 1.0);

  // A list copied with its marks, and a grid cell and a list item given a marked entry's value.
  const int32_t list = static_cast<int32_t>(Call(F_DsListCreate).Real());
  Call(F_DsListAdd, {list, innerMap, innerList});
  Call(F_DsListMarkAsMap, {list, 0});
  Call(F_DsListMarkAsList, {list, 1});
  const int32_t listCopy = static_cast<int32_t>(Call(F_DsListCreate).Real());
  Call(F_DsListCopy, {listCopy, list});
  const int32_t grid = static_cast<int32_t>(Call(F_DsGridCreate, {2, 1}).Real());
  // What the look-up returns has lost its mark, so the grid cells hold plain numbers and own
  // nothing.
  Call(F_DsGridSet, {grid, 0, 0, Call(F_DsMapFindValue, {map, "m"})});
  Call(F_DsGridSet, {grid, 1, 0, Call(F_DsListFindValue, {list, 1})});
  const int32_t plain = static_cast<int32_t>(Call(F_DsListCreate).Real());
  // The pre form stores an unmarked handle over the marked entry, so the copy stops owning the
  // inner map but keeps its mark on the list. The value it returns goes into the plain list.
  Call(F_DsListAdd, {plain, Call(F_DsMapSetPre, {copy, "m", innerMap})});
  EXPECT_EQ(Call(F_DsListIsMap, {plain, 0}).Real(), 0.0) << "a value taken out carries no mark";

  // The first owner to go destroys both inner structures. All the containers destroyed after it
  // still hold one or both of these handles, which are free by then.
  Call(F_DsMapDestroy, {map});
  EXPECT_EQ(Call(F_DsExists, {innerMap, kDsMap}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsExists, {innerList, kDsList}).Real(), 0.0);
  Call(F_DsMapDestroy, {copy});
  Call(F_DsListDestroy, {list});
  Call(F_DsListDestroy, {listCopy});
  Call(F_DsGridDestroy, {grid});
  Call(F_DsListDestroy, {plain});
  EXPECT_EQ(Call(F_DsExists, {bystander, kDsMap}).Real(), 1.0) << "no other structure is destroyed";
  EXPECT_EQ(Call(F_DsMapSize, {bystander}).Real(), 0);
  // No structure is created between the destruction and these checks, so a freed handle cannot
  // have been given to something new.
  for (int32_t h : {copy, innerMap}) EXPECT_EQ(Call(F_DsExists, {h, kDsMap}).Real(), 0.0) << h;
  for (int32_t h : {list, listCopy, plain, innerList}) EXPECT_EQ(Call(F_DsExists, {h, kDsList}).Real(), 0.0) << h;
}

}  // namespace
