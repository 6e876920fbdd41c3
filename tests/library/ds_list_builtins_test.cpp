// ds_list builtins: argument rules, results, marks and the three set forms.
#include <gtest/gtest.h>

#include "ds_fixture.h"
#include "library/Function_Data_Structures.h"

using namespace testing_ds;
using testing_core::ErrorOf;

namespace {

// The fixture makes one list through the creation builtin for every test and keeps its handle.
// Tests that make no second list can then use list + 1 as a handle that names nothing.
class ListBuiltinTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    list = static_cast<int32_t>(Call(F_DsListCreate).Real());
  }
  int32_t list = -1;
};

TEST_F(ListBuiltinTest, AddAppendsEveryArgumentInOrder) {
  // The first argument is the handle and the remaining three are values, so one call leaves three
  // items, at positions 0, 1 and 2.
  Call(F_DsListAdd, {list, 1.0, "a", 3.0});
  ASSERT_EQ(Call(F_DsListSize, {list}).Real(), 3);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 0}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 1}).Text(), "a");
  EXPECT_EQ(Call(F_DsListFindValue, {list, 2}).Real(), 3.0);
  // Naming a live list is not enough: a call with no value to add gives the same report as a
  // handle that names no list.
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListAdd, {list}); }), kBadHandle) << "the list alone";
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListAdd, {list + 1, 1.0}); }), kBadHandle);
}

TEST_F(ListBuiltinTest, EveryBuiltinReportsABadHandle) {
  // These routines all take the list handle first. Copy is checked apart below because either of
  // its two handles may be the bad one.
  const BuiltinRoutine routines[] = {
      F_DsListClear,     F_DsListSize,   F_DsListEmpty,     F_DsListInsert,     F_DsListReplace,
      F_DsListDelete,    F_DsListFindIndex, F_DsListFindValue, F_DsListIsList,  F_DsListIsMap,
      F_DsListMarkAsList, F_DsListMarkAsMap, F_DsListSort,    F_DsListShuffle,    F_DsListWrite,
      F_DsListRead,      F_DsListSet,    F_DsListSetPre,    F_DsListSetPost,
  };
  // The two zeros stand in for a position and a value, so the handle is the only thing wrong with
  // the call.
  for (BuiltinRoutine r : routines) EXPECT_EQ(ErrorOf([&] { Call(r, {list + 1, 0.0, 0.0}); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListCopy, {list + 1, list}); }), kBadHandle);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListCopy, {list, list + 1}); }), kBadHandle);
  // With errors suppressed the call comes back after its report, which lets the test look at the
  // result it leaves behind.
  g_bErrorsSuppressed = true;
  const Val size = Call(F_DsListSize, {list + 1});
  EXPECT_EQ(size.Kind(), kKindNumber) << "ds_list_size answers 0 after the report";
  EXPECT_EQ(size.Real(), 0.0);
  EXPECT_EQ(Call(F_DsListFindValue, {list + 1, 0}).Kind(), kKindUndefined);
}

TEST_F(ListBuiltinTest, PositionsOutsideTheListAreNoErrors) {
  Call(F_DsListAdd, {list, 1.0, 2.0});
  // The list holds two items, so position 2 equals the count and the insert appends, giving 1, 2,
  // 3.
  Call(F_DsListInsert, {list, 2, 3.0});
  // Position 4 is past the count of 3, so nothing is inserted. Replace is stricter still: position
  // 3 equals the count and is already outside its range.
  Call(F_DsListInsert, {list, 4, 9.0});
  Call(F_DsListReplace, {list, 3, 9.0});
  Call(F_DsListDelete, {list, -1});
  EXPECT_EQ(Call(F_DsListSize, {list}).Real(), 3);
  EXPECT_EQ(Call(F_DsListFindValue, {list, -1}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 3}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsListIsMap, {list, 10}).Kind(), kKindUndefined);
  // Out of range, the marking builtin answers -1, while the question whether an item is marked
  // answers undefined.
  EXPECT_EQ(Call(F_DsListMarkAsMap, {list, 10}).Real(), -1.0);
  EXPECT_EQ(Call(F_DsListFindIndex, {list, 3.0}).Real(), 2.0);
  EXPECT_EQ(Call(F_DsListFindIndex, {list, 7.0}).Real(), -1.0);
  EXPECT_EQ(Call(F_DsListEmpty, {list}).Real(), 0.0);
  Call(F_DsListClear, {list});
  EXPECT_EQ(Call(F_DsListEmpty, {list}).Real(), 1.0);
}

TEST_F(ListBuiltinTest, MarksStayInsideTheList) {
  Call(F_DsListAdd, {list, 4.0});
  // Marking hands back the item's own value. The mark is a bit in the stored kind word and must
  // not show in results, so the kind read here and by the look-up below is a plain number.
  const Val marked = Call(F_DsListMarkAsList, {list, 0});
  EXPECT_EQ(marked.Kind(), kKindNumber);
  EXPECT_EQ(marked.Real(), 4.0);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 0}).Kind(), kKindNumber);
  const Val isList = Call(F_DsListIsList, {list, 0});
  EXPECT_EQ(isList.Kind(), kKindBool);
  EXPECT_EQ(isList.Real(), 1.0);
  EXPECT_EQ(Call(F_DsListIsMap, {list, 0}).Real(), 0.0);
  // Writing the plain kind into storage takes the mark off again, so that clearing the list does
  // not act on the 4 as a nested list.
  List(list)->m_items[0].kind = kKindNumber;  // handle 4 names no list
}

TEST_F(ListBuiltinTest, ClearDestroysAMarkedMapAndDeleteDoesNot) {
  const int32_t kept = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  const int32_t dropped = static_cast<int32_t>(Call(F_DsMapCreate).Real());
  Call(F_DsListAdd, {list, kept, dropped});
  Call(F_DsListMarkAsMap, {list, 0});
  Call(F_DsListMarkAsMap, {list, 1});
  // Deleting position 0 takes out the first marked handle without touching its map. The second
  // item moves down with its mark, and the clear that follows destroys the map it names.
  Call(F_DsListDelete, {list, 0});
  Call(F_DsListClear, {list});
  EXPECT_EQ(Call(F_DsExists, {kept, kDsMap}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsExists, {dropped, kDsMap}).Real(), 0.0);
}

TEST_F(ListBuiltinTest, SetFormsAndNegativePositions) {
  CaptureConsole console;
  // The console pointer is global and is aimed at a local object here, so it has to be put back
  // before that object goes out of scope.
  tagIConsole* saved = OutputConsole;
  OutputConsole = &console;
  // The plain set form prints its complaint to the console and carries on, whereas the pre and
  // post forms below raise an error with a different text.
  Call(F_DsListSet, {list, -1, 5.0});
  OutputConsole = saved;
  EXPECT_EQ(console.text, "LIST " + std::to_string(list) + " index is negative (-1)\n");
  EXPECT_EQ(Call(F_DsListSize, {list}).Real(), 0);
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListSetPre, {list, -1, 5.0}); }), "DS_LIST index is negative (-1)\n");
  EXPECT_EQ(ErrorOf([&] { Call(F_DsListSetPost, {list, -1, 5.0}); }), "DS_LIST index is negative (-1)\n");

  Call(F_DsListSet, {list, 0, 2.0});
  // The post form gives the content from before the store, here 2, and leaves 5 in place. The pre
  // form on the next line gives the new value, 6.
  EXPECT_EQ(Call(F_DsListSetPost, {list, 0, 5.0}).Real(), 2.0);
  EXPECT_EQ(Call(F_DsListSetPre, {list, 0, 6.0}).Real(), 6.0);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 0}).Real(), 6.0);
  // The list has one item, so storing at position 3 makes the count 4 and takes in slots 1 and 2
  // as well. The result is what slot 3 held before the store.
  const Val grown = Call(F_DsListSetPost, {list, 3, 1.0});
  EXPECT_EQ(grown.Kind(), kKindNumber) << "the never-used slot reads as the real 0";
  EXPECT_EQ(Call(F_DsListSize, {list}).Real(), 4);
}

// The last positions once overflowed the count and wrote through freed storage.
TEST_F(ListBuiltinTest, PositionsNoStorageCanHoldAreRefusedAndChangeNothing) {
  Call(F_DsListAdd, {list, 1.0, 2.0});
  const BuiltinRoutine forms[] = {F_DsListSet, F_DsListSetPre, F_DsListSetPost};
  // 2147483647 is the largest int32, so the count it would need, one more, does not fit in an
  // int32.
  const double positions[] = {2147483647.0, 2147483646.0, 268435455.0};
  for (BuiltinRoutine form : forms)
    for (double pos : positions) {
      SCOPED_TRACE(pos);
      // The sum is made in int64 so that the expected text itself does not overflow: position
      // 2147483647 gives size 2147483648.
      const std::string expected = "DS_LIST size " + std::to_string(static_cast<int64_t>(pos) + 1) + " is too large\n";
      EXPECT_EQ(ErrorOf([&] { Call(form, {list, pos, 5.0}); }), expected);
      // The count and the last item are read after every refused store, so a form that changed the
      // list before giving up is caught at the position that did it.
      EXPECT_EQ(Call(F_DsListSize, {list}).Real(), 2);
      EXPECT_EQ(Call(F_DsListFindValue, {list, 1}).Real(), 2.0);
    }
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Call(F_DsListSetPost, {list, 2147483647.0, 5.0}).Kind(), kKindUndefined) << "no previous value";
  EXPECT_EQ(Call(F_DsListSetPre, {list, 2147483647.0, 5.0}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsListSize, {list}).Real(), 2);
  // An ordinary store past the end still has to grow the list after the refusals: position 3 on
  // two items makes four.
  Call(F_DsListSet, {list, 3, 7.0});
  EXPECT_EQ(Call(F_DsListFindValue, {list, 3}).Real(), 7.0) << "the list still works";
}

TEST_F(ListBuiltinTest, CopySortShuffleWriteAndRead) {
  const int32_t other = static_cast<int32_t>(Call(F_DsListCreate).Real());
  Call(F_DsListAdd, {list, 3.0, 1.0, 2.0});
  // The destination comes first and the source second.
  Call(F_DsListCopy, {other, list});
  // A second argument of 1 sorts upwards and 0 sorts downwards, which puts 1 and then 3 at the
  // front.
  Call(F_DsListSort, {other, 1.0});
  EXPECT_EQ(Call(F_DsListFindValue, {other, 0}).Real(), 1.0);
  Call(F_DsListSort, {other, 0.0});
  EXPECT_EQ(Call(F_DsListFindValue, {other, 0}).Real(), 3.0);
  EXPECT_EQ(Call(F_DsListFindValue, {list, 0}).Real(), 3.0) << "the source is untouched";
  // The order after a shuffle depends on the random state, so the count alone is checked.
  Call(F_DsListShuffle, {other});
  EXPECT_EQ(Call(F_DsListSize, {other}).Real(), 3);

  const Val text = Call(F_DsListWrite, {list});
  Call(F_DsListClear, {other});
  Call(F_DsListRead, {other, text});
  // Writing the list that was read back and comparing the two texts checks all its items in one
  // step.
  EXPECT_EQ(Call(F_DsListWrite, {other}).Text(), text.Text());
  // Text that cannot be read leaves the three items from the earlier read where they are.
  Call(F_DsListRead, {other, "not hex", 1.0});
  EXPECT_EQ(Call(F_DsListSize, {other}).Real(), 3) << "a wrong tag leaves the list";
}
}  // namespace
