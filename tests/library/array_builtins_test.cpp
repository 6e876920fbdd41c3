// Array builtins called as compiled code calls them: the range rule through array_delete and
// array_shuffle, indexed and 2D access with their messages, creation, copy, insert, resize,
// pop and shift, concatenation, equality (self-holding arrays included), and sorting with
// comparators that truncate, sort again or change the array under the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "core/gc_builtin_results.h"
#include "core/Code_Args.h"
#include "library/Array_Support.h"
#include "library/Function_Array.h"

namespace {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

// Runs array builtins on small arrays and compares the outcome, mostly as the text Show renders,
// so one string such as [1,2,0,7] checks length, order and values together. Each handle here names
// one builtin, which the tests run through the fixture's Call or CallAs and the callback scripts
// through script::Call. The callbacks exchange data with the tests through globals: a test sets
// the answer or the array to shrink before it sorts, and afterwards reads what the callback
// logged. Errors are caught by ErrorOf and compared word for word, or suppressed to see what a
// builtin returns and leaves behind after reporting.
script::Function f_length("array_length");
script::Function f_height2d("array_height_2d");
script::Function f_length2d("array_length_2d");
script::Function f_get("array_get");
script::Function f_set("array_set");
script::Function f_setPre("array_set_pre");
script::Function f_setPost("array_set_post");
script::Function f_get2d("array_get_2D");
script::Function f_set2d("array_set_2D");
script::Function f_set2dPre("array_set_2D_pre");
script::Function f_set2dPost("array_set_2D_post");
script::Function f_equals("array_equals");
script::Function f_create("array_create");
script::Function f_createExt("array_create_ext");
script::Function f_copy("array_copy");
script::Function f_resize("array_resize");
script::Function f_push("array_push");
script::Function f_pop("array_pop");
script::Function f_shift("array_shift");
script::Function f_insert("array_insert");
script::Function f_delete("array_delete");
script::Function f_first("array_first");
script::Function f_last("array_last");
script::Function f_concat("array_concat");
script::Function f_sort("array_sort");
script::Function f_shuffle("array_shuffle");
script::Function f_shuffleExt("array_shuffle_ext");
script::Function f_split("string_split");

// What the callbacks saw, in order.
std::string g_seen;
// The array a comparator shrinks while it is being sorted.
RValue* g_victim = nullptr;

// function (i) { log; return i * 10; }
QVL_SCRIPT(arr_tenfold) {
  QVL_FRAME;
  // Appending keeps the order of the calls, which the finished array alone could not show.
  g_seen += "f(" + std::to_string(int(Arg(argc, argv, 0).Real())) + ")";
  return script::Return(result, Arg(argc, argv, 0) * 10);
}

// function (a, b) { return a - b; }
QVL_SCRIPT(arr_minus) {
  QVL_FRAME;
  return script::Return(result, Arg(argc, argv, 0) - Arg(argc, argv, 1));
}

// function (a, b) { array_sort(inner copy, true); return b - a; }: a comparator that sorts.
QVL_SCRIPT(arr_nested_desc) {
  QVL_FRAME;
  Value inner = Value::Undefined();
  RValue_MakeArray(inner.Raw());
  // Fills inner with 3, 2, 1, so the ascending sort below has real work to do and must leave
  // [1,2,3].
  for (int i = 0; i < 3; ++i) script::At(inner, i) = 3 - i;
  script::Call(self, other, f_sort, inner, true);
  // Assigned rather than appended: the outer sort may call this several times, and the text must
  // not depend on how often.
  g_seen = testing_library::ArrayBuiltinsTest::Show(inner.Raw());
  // The operands are swapped, b - a, so the outer sort runs in descending order while the inner
  // one ascends.
  return script::Return(result, Arg(argc, argv, 1) - Arg(argc, argv, 0));
}

// A comparator that cuts the array it sorts to two elements on its first call.
QVL_SCRIPT(arr_shrinker) {
  QVL_FRAME;
  // Clearing g_victim makes the cut happen once per sort; later calls only compare. A test that
  // sorts again has to set it again.
  if (g_victim != nullptr) {
    script::Call(self, other, f_resize, Value(*g_victim), 2);
    g_victim = nullptr;
  }
  return script::Return(result, Arg(argc, argv, 0) - Arg(argc, argv, 1));
}

// function (a, b) { return <the answer the test sets>; }, noting its self.
double g_answerNumber = 0;
// A text answer takes precedence over g_answerNumber, so it must be null for the number to be
// used.
const char* g_answerText = nullptr;
TdObjectBase* g_comparatorSelf = nullptr;
QVL_SCRIPT(arr_answer) {
  QVL_FRAME;
  g_comparatorSelf = self;
  if (g_answerText != nullptr) return script::Return(result, Value(g_answerText));
  return script::Return(result, Value(g_answerNumber));
}

class ArrayTest : public testing_library::ArrayBuiltinsTest {
 protected:
  // Errors left suppressed would make later ErrorOf checks miss their messages, and g_victim would
  // point at a Value whose test has ended. g_answerNumber keeps its last value, so a test that
  // depends on the number has to set it.
  void TearDown() override {
    g_bErrorsSuppressed = false;
    g_seen.clear();
    g_victim = nullptr;
    g_answerText = nullptr;
    g_comparatorSelf = nullptr;
    ArrayBuiltinsTest::TearDown();
  }
  // The parameter is a copy of the Value, but the flag goes on the array it refers to, so any
  // other Value holding that array sees it as immutable too. Pass a fresh array.
  static Value Immutable(Value array) {
    array.Raw()->pRefArray->m_arrayFlags |= 1;
    return array;
  }
};

TEST_F(ArrayTest, TheRangeRule) {
  // A negative offset counts from the end and stops at the first element: in five elements -2
  // starts at 3, and -9 at 0. A negative n walks backwards from the start, which is included.
  // Offset 10 with n -2 gives one element, not two: the walk begins past the end and only index 4
  // is real. Fractions are cut, 2.9 and 1.9 becoming 2 and 1, and a huge n such as 1e300 is
  // limited to the two elements left after index 3.
  struct Case {
    int32_t length;
    double offset, n;
    int32_t start, count, step;
  } cases[] = {
      {5, 0, 5, 0, 5, 1},     {5, -1, 5, 4, 1, 1},   {5, -2, 5, 3, 2, 1},  {5, 1, -1, 1, 1, -1},
      {5, 10, -2, 4, 1, -1},  {5, 5, -9, 4, 5, -1},  {5, -9, 2, 0, 2, 1},  {5, 2.9, 1.9, 2, 1, 1},
      {0, 0, -1, -1, 0, -1},  {5, 0, 0, 0, 0, 1},    {5, 3, 1e300, 3, 2, 1},
  };
  for (const Case& c : cases) {
    const ArrayWalk w = Array_Range(c.length, c.offset, c.n);
    EXPECT_EQ(w.count, c.count) << c.length << " " << c.offset << " " << c.n;
    // An empty walk has no meaningful start or step, so those columns are ignored in the rows
    // whose count is 0.
    if (w.count > 0) {
      EXPECT_EQ(w.start, c.start) << c.offset << " " << c.n;
      EXPECT_EQ(w.step, c.step) << c.offset << " " << c.n;
    }
  }
}

TEST_F(ArrayTest, DeleteInsertCopyAndResize) {
  struct Case {
    const char* what;
    std::function<Value()> run;
    std::string expected;
  };
  // Each row gets a new array because array_delete works in place; the array is returned so that
  // Show sees what is left.
  auto deleted = [&](double i, double n) {
    Value a = Numbers({1, 2, 3, 4, 5});
    Call(f_delete, {a, i, n});
    return a;
  };
  // Inserting at -1 lands before the last element, -9 is held at the front, and an index past the
  // end fills the gap with zeros. Copying to -1 overwrites from the last element on and grows the
  // target. The copy within one array must act as if the source were read first: 1, 2, 3 moved up
  // by one gives [1,1,2,3], where a plain forward loop would spread the first 1 over everything.
  const Case cases[] = {
      {"delete -2, 5", [&] { return deleted(-2, 5); }, "[1,2,3]"},
      {"delete 1, -1", [&] { return deleted(1, -1); }, "[1,3,4,5]"},
      {"delete 10, -2", [&] { return deleted(10, -2); }, "[1,2,3,4]"},
      {"delete 1, 2", [&] { return deleted(1, 2); }, "[1,4,5]"},
      {"insert -1", [&] { Value a = Numbers({1, 2}); Call(f_insert, {a, -1, 9}); return a; }, "[1,9,2]"},
      {"insert past the end", [&] { Value a = Numbers({1}); Call(f_insert, {a, 3, 7}); return a; }, "[1,0,0,7]"},
      {"insert several", [&] { Value a = Numbers({1, 2}); Call(f_insert, {a, -9, 7, 8}); return a; }, "[7,8,1,2]"},
      {"copy to -1", [&] { Value d = Numbers({1, 2, 3}); Call(f_copy, {d, -1, Numbers({8, 9}), 0, 2}); return d; },
       "[1,2,8,9]"},
      {"copy backward", [&] { Value d = Numbers({}); Call(f_copy, {d, 0, Numbers({1, 2, 3}), 2, -3}); return d; },
       "[3,2,1]"},
      {"copy within one array", [&] { Value d = Numbers({1, 2, 3, 4}); Call(f_copy, {d, 1, d, 0, 3}); return d; },
       "[1,1,2,3]"},
      {"resize 0", [&] { Value a = Numbers({1, 2}); Call(f_resize, {a, 0}); return a; }, "[]"},
      {"resize -5", [&] { Value a = Numbers({1, 2}); Call(f_resize, {a, -5}); return a; }, "[]"},
      {"resize up", [&] { Value a = Numbers({1}); Call(f_resize, {a, 3}); return a; }, "[1,0,0]"},
      {"push", [&] { Value a = Numbers({1}); Call(f_push, {a, 2, "x"}); return a; }, "[1,2,'x']"},
      {"create 3", [&] { return Call(f_create, {3}); }, "[0,0,0]"},
      {"create -1", [&] { return Call(f_create, {-1}); }, "[]"},
      {"create none", [&] { return Call(f_create, {}); }, "[]"},
      {"concat", [&] { return Call(f_concat, {Numbers({1}), Numbers({}), Numbers({2, 3})}); }, "[1,2,3]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.run()), c.expected) << c.what;

  // The fill value is not cloned: both elements refer to the same inner array, so a change made
  // through one shows in the other.
  Value shared = Call(f_create, {2, Numbers({1})});
  EXPECT_EQ(shared.Raw()->pRefArray->m_items[0].pRefArray, shared.Raw()->pRefArray->m_items[1].pRefArray);
  // Pop takes 3 from the end, then shift takes 1 from the front, leaving [2]. On an empty array
  // both give undefined rather than an error.
  Value a = Numbers({1, 2, 3});
  EXPECT_EQ(Show(Call(f_pop, {a})), "3");
  EXPECT_EQ(Show(Call(f_shift, {a})), "1");
  EXPECT_EQ(Show(a), "[2]");
  EXPECT_EQ(Show(Call(f_pop, {Numbers({})})), "undefined");
  EXPECT_EQ(Show(Call(f_shift, {Numbers({})})), "undefined");
  EXPECT_EQ(Show(Call(f_first, {Numbers({4, 5})})), "4");
  EXPECT_EQ(Show(Call(f_last, {Numbers({4, 5})})), "5");
  EXPECT_EQ(Show(Call(f_first, {Numbers({})})), "undefined");
}

TEST_F(ArrayTest, CreateExtCountsDown) {
  // The callback runs for the highest index first, yet each answer lands at its own index: f(2)
  // yields 20, which is the last element.
  const Value made = Call(f_createExt, {3, script::Method(qvl_Script_arr_tenfold)});
  EXPECT_EQ(g_seen, "f(2)f(1)f(0)");
  EXPECT_EQ(Show(made), "[0,10,20]");
  EXPECT_EQ(ErrorOf([&] { Call(f_createExt, {3, "nope"}); }),
            "array_create_ext :: argument 1 is neither a method or a function");
}

// An array a builtin returns lives exactly while an older struct holds it (see the check's header).
TEST_F(ArrayTest, ResultArraysLiveExactlyWhileAnOlderStructHoldsThem) {
  // Each row makes its array with the given struct as the builtin's self, which is why CallAs is
  // used here instead of Call.
  struct Case {
    const char* name;
    std::function<Value(TdObjectBase*)> make;
    const char* shown;
  } cases[] = {
      {"array_create", [](TdObjectBase* self) { return CallAs(self, f_create, {3, 7}); }, "[7,7,7]"},
      {"array_concat",
       [](TdObjectBase* self) { return CallAs(self, f_concat, {Numbers({1, 2}), Numbers({3})}); }, "[1,2,3]"},
      {"string_split", [](TdObjectBase* self) { return CallAs(self, f_split, {Value("a,b"), Value(",")}); }, "['a','b']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Contents are compared as well, so an array that stays alive but loses its elements still
    // fails.
    testing_core::ExpectResultArraysLiveWhileHeld(c.make, [&](const Value& kept) { EXPECT_EQ(Show(kept), c.shown); });
  }
}

TEST_F(ArrayTest, LengthsAndIndexedAccess) {
  // A value that is no array has an undefined length but a 2D height of 0.
  EXPECT_EQ(Show(Call(f_length, {5})), "undefined");
  EXPECT_EQ(Show(Call(f_length, {Numbers({1, 2})})), "2");
  EXPECT_EQ(Show(Call(f_height2d, {5})), "0");
  Value nested = Numbers({1, 2});
  // Writing column 2 of a row that was the number 2 discards that number and pads columns 0 and 1
  // with zeros.
  Call(f_set2d, {nested, 1, 2, 9});
  EXPECT_EQ(Show(nested), "[1,[0,0,9]]") << "element 1 became an array";
  EXPECT_EQ(Show(Call(f_length2d, {nested, 1})), "3");
  // A row that is a number and a row past the end both count as length 0, without an error.
  EXPECT_EQ(Show(Call(f_length2d, {nested, 0})), "0");
  EXPECT_EQ(Show(Call(f_length2d, {nested, 7})), "0");
  EXPECT_EQ(Show(Call(f_get2d, {nested, 1, 2})), "9");
  // The post form returns the value it replaces, 9, and the pre form the value it stores, 5. Both
  // writes show in the array printed below.
  EXPECT_EQ(Show(Call(f_set2dPost, {nested, 1, 2, 4})), "9");
  EXPECT_EQ(Show(Call(f_set2dPre, {nested, 1, 0, 5})), "5");
  EXPECT_EQ(Show(nested), "[1,[5,0,4]]");

  Value a = Numbers({1, 2});
  EXPECT_EQ(Show(Call(f_get, {a, 1})), "2");
  // Index 3 in a two-element array is allowed: the array grows to four and index 2 is filled with
  // 0.
  EXPECT_EQ(Show(Call(f_setPre, {a, 3, 7})), "7");
  EXPECT_EQ(Show(a), "[1,2,0,7]") << "array_set grows the array";
  EXPECT_EQ(Show(Call(f_setPost, {a, 0, 6})), "1");
  Call(f_set, {a, 1, "s"});
  EXPECT_EQ(Show(a), "[6,'s',0,7]");
  const Value pointer = Call(f_get, {nested, 1, true});
  EXPECT_EQ(pointer.Kind(), kKindPtr) << "write mode gives the element's address";
}

TEST_F(ArrayTest, AccessErrors) {
  const Value a = Numbers({1, 2});
  // Wording is compared exactly, down to 2D against 2d, which varies between messages of the same
  // builtin. array_set_post refuses index 2 of a two-element array, where array_set would grow it,
  // since there is no old value to return. In the array_set_2d row with column -1, the range [0]
  // is that of the inner row, not of the outer array's two elements; that row uses its own array
  // so that a stays as it was for the check after the loop.
  struct Case {
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {[&] { Call(f_get, {a, 5}); }, "array_get :: Index [5] out of range [2]"},
      {[&] { Call(f_get, {3, 0}); }, "array_get :: argument 0 is not an array 0(00000000)"},
      {[&] { Call(f_set, {a, 0}); }, "array_set :: takes 3 arguments"},
      {[&] { Call(f_set, {"s", 0, 1}); }, "array_set :: argument 0 is not an array"},
      {[&] { Call(f_set, {a, -1, 1}); }, "array_set :: variable Index [-1] out of range [2]"},
      {[&] { Call(f_setPre, {a, -3, 1}); }, "array_set_pre :: variable Index [-3] out of range [2]"},
      {[&] { Call(f_setPost, {a, 2, 1}); }, "array_set_post :: variable Index [2] out of range [2]"},
      {[&] { Call(f_get2d, {a, 0}); }, "array_get_2D :: takes 3 arguments"},
      {[&] { Call(f_get2d, {1, 0, 0}); }, "array_get_2D :: argument 0 is not an array"},
      {[&] { Call(f_get2d, {a, 0, 0}); }, "array_get_2D :: first referenced entry is not an array"},
      {[&] { Call(f_get2d, {a, 9, 0}); }, "array_get_2d :: variable Index [9] out of range [2]"},
      {[&] { Call(f_set2d, {a, 0, 0}); }, "array_set_2d :: takes 4 arguments"},
      {[&] { Call(f_set2dPre, {7, 0, 0, 0}); }, "array_set_2d_pre :: argument 0 is not an array"},
      {[&] { Call(f_set2dPost, {a, 0, 0}); }, "array_set_2d_post :: takes 4 arguments"},
      {[&] { Call(f_set2d, {Numbers({1, 2}), 0, -1, 0}); }, "array_set_2d :: variable Index [-1] out of range [0]"},
      {[&] { Call(f_equals, {a}); }, "array_equals :: takes 2 arguments"},
      {[&] { Call(f_copy, {a, 0, a, 0}); }, "array_copy :: takes 5 arguments"},
      {[&] { Call(f_delete, {a, 0}); }, "array_delete :: takes 3 arguments."},
      {[&] { Call(f_concat, {a}); }, "array_concat :: needs at least 2 arguments to operate on"},
      {[&] { Call(f_concat, {a, 4}); }, "array_concat :: argument 1 is not an array"},
      {[&] { Call(f_push, {Immutable(Numbers({1})), 2}); }, "array_push :: argument 0 cannot be an immutable array"},
      {[&] { Call(f_sort, {Immutable(Numbers({1})), true}); },
       "array_sort :: argument 0 cannot be an immutable array"},
      {[&] { Call(f_sort, {Numbers({1, 2}), "x"}); }, "array_sort :: argument 1 is neither a method or a function"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.run), c.message);
  EXPECT_EQ(Show(a), "[1,2]");

  // From here a reported error returns to the builtin, so these checks cover its fallback:
  // array_get gives 0, array_set_post leaves the array alone, and array_concat returns an empty
  // array, dropping the elements of its valid first argument.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Show(Call(f_get, {a, 5})), "0") << "the number 0 when the reporter returns";
  Value b = Numbers({1, 2});
  Call(f_setPost, {b, 5, 1});
  EXPECT_EQ(Show(b), "[1,2]") << "array_set_post never grows";
  EXPECT_EQ(Show(Call(f_concat, {a, 4})), "[]");
}

TEST_F(ArrayTest, Equality) {
  // Nested arrays are compared by content, not by reference: the first row builds two separate
  // inner arrays. Numbers match within a small tolerance, wide enough for 0.000001 against 0 but
  // not for 0.001.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Call(f_create, {1, Numbers({2})}), Call(f_create, {1, Numbers({2})}), true},
      {Numbers({1}), Numbers({1, 1}), false},
      {Numbers({0.000001}), Numbers({0}), true},
      {Numbers({0.001}), Numbers({0}), false},
      {Numbers({}), Numbers({}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(f_equals, {c.a, c.b}).Bool(), c.equal) << Show(c.a) << Show(c.b);
  // Arrays that hold themselves compare without end-less recursion.
  Value x = Numbers({1, 0}), y = Numbers({1, 0});
  // Each array now holds itself at index 1, so comparing element by element would descend forever
  // unless pairs already under comparison are recognised.
  Call(f_set, {x, 1, x});
  Call(f_set, {y, 1, y});
  EXPECT_TRUE(Call(f_equals, {x, y}).Bool());
  // A difference beside the cycle must still be found: element 0 is now 1 in x and 2 in y.
  Call(f_set, {y, 0, 2});
  EXPECT_FALSE(Call(f_equals, {x, y}).Bool());
  Call(f_resize, {x, 0});  // break the cycles for the collector's sake
  Call(f_resize, {y, 0});
}

TEST_F(ArrayTest, SortOrdersAndComparators) {
  Value a = Numbers({1, 3, 2});
  // A boolean in place of a comparator picks the direction: true ascends, false descends.
  Call(f_sort, {a, false});
  EXPECT_EQ(Show(a), "[3,2,1]");
  Call(f_sort, {a, true});
  EXPECT_EQ(Show(a), "[1,2,3]");
  Value b = Numbers({5, 1, 4, 2, 3});
  Call(f_sort, {b, script::Method(qvl_Script_arr_minus)});
  EXPECT_EQ(Show(b), "[1,2,3,4,5]");
  Value c = Numbers({0.5, 0.25});
  Call(f_sort, {c, script::Method(qvl_Script_arr_minus)});
  EXPECT_EQ(Show(c), "[0.5,0.25]") << "0.25 truncates to 0: the two are equal";
  Value d = Numbers({1, 3, 2});
  Call(f_sort, {d, script::Method(qvl_Script_arr_nested_desc)});
  EXPECT_EQ(Show(d), "[3,2,1]");
  EXPECT_EQ(g_seen, "[1,2,3]") << "a comparator may sort too";
}

// A comparator that always answers "a first" reverses [1, 2, 3] (the sort moves a later element
// ahead only on that answer); any other answer keeps it.
TEST_F(ArrayTest, ComparatorAnswersAreTruncatedToInt32) {
  const double nan = std::nan("");
  // The fraction is dropped before the sign is looked at, so -0.99 becomes 0 and keeps the order.
  // NaN, 3e9 and -3e9 do not fit an int32 and all count as negative, even the positive one. The
  // two values near the limits do fit once cut: -2147483648.5 becomes -2147483648 and reverses,
  // 2147483647.5 becomes 2147483647 and does not. Text is converted to a number first, so "-2"
  // reverses.
  struct Case {
    double number;
    const char* text;
    const char* sorted;
  } cases[] = {
      {-1, nullptr, "[3,2,1]"},          {-0.99, nullptr, "[1,2,3]"},      {0.99, nullptr, "[1,2,3]"},
      {nan, nullptr, "[3,2,1]"},         {3e9, nullptr, "[3,2,1]"},        {-3e9, nullptr, "[3,2,1]"},
      {-2147483648.5, nullptr, "[3,2,1]"}, {2147483647.5, nullptr, "[1,2,3]"}, {0, "-2", "[3,2,1]"},
      {0, "5", "[1,2,3]"},
  };
  for (const Case& c : cases) {
    g_answerNumber = c.number;
    g_answerText = c.text;
    Value a = Numbers({1, 2, 3});
    Call(f_sort, {a, script::Method(qvl_Script_arr_answer)});
    EXPECT_EQ(Show(a), c.sorted) << "answer " << (c.text != nullptr ? c.text : std::to_string(c.number));
  }
}

TEST_F(ArrayTest, AComparatorRunsWithItsBoundSelf) {
  // Two elements are the fewest that force a comparison; the resulting order does not matter, only
  // the self the comparator noted.
  Call(f_sort, {Numbers({1, 2}), script::Method(qvl_Script_arr_answer)});
  EXPECT_EQ(g_comparatorSelf, caller_) << "an unbound comparator runs as the builtin's self";
  Value bound = StructValue(NewStruct());
  Call(f_sort, {Numbers({1, 2}), script::Method(qvl_Script_arr_answer, bound.Object())});
  EXPECT_EQ(g_comparatorSelf, bound.Object());
}

TEST_F(ArrayTest, AComparatorThatShrinksTheArrayCannotCorruptIt) {
  // Nine elements are cut to two during the first comparison. Sorting only the survivors would
  // give [8,9]; the result [1,2] shows that all nine values were sorted and that just the first
  // two were written back.
  Value a = Numbers({9, 8, 7, 6, 5, 4, 3, 2, 1});
  g_victim = a.Raw();
  Call(f_sort, {a, script::Method(qvl_Script_arr_shrinker)});
  EXPECT_EQ(Show(a), "[1,2]") << "the sorted values only fill what is left";
  Value b = Numbers({3, 1, 2});
  // The first sort cleared g_victim, so it is set again. It points at the variable b, not at the
  // element storage, and so stays valid when the push below enlarges the array.
  g_victim = b.Raw();
  Call(f_push, {b, 7, 7});  // more to lose
  Call(f_sort, {b, script::Method(qvl_Script_arr_shrinker)});
  EXPECT_EQ(Show(b), "[1,2]");
}

TEST_F(ArrayTest, Shuffles) {
  // Offset 0 with n -1 covers only element 0, so the result is certain despite the shuffle.
  EXPECT_EQ(Show(Call(f_shuffle, {Numbers({1, 2, 3}), 0, -1})), "[1]");
  Value a = Numbers({1, 2, 3, 4});
  // Offset -2 without a count takes the last two elements. Their order is random, so they are
  // sorted before the comparison.
  Value tail = Call(f_shuffle, {a, -2});
  std::vector<double> got;
  for (int i = 0; i < 2; ++i) got.push_back(tail.Raw()->pRefArray->m_items[i].val);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<double>{3, 4}));
  EXPECT_EQ(Show(a), "[1,2,3,4]") << "array_shuffle leaves its argument";
  // array_shuffle_ext works in place on indexes 1 and 2 only: the ends must keep 1 and 4, and the
  // middle pair adds up to 5 in either order.
  Call(f_shuffleExt, {a, 1, 2});
  EXPECT_EQ(a.Raw()->pRefArray->m_items[0].val, 1);
  EXPECT_EQ(a.Raw()->pRefArray->m_items[3].val, 4);
  EXPECT_EQ(a.Raw()->pRefArray->m_items[1].val + a.Raw()->pRefArray->m_items[2].val, 5);
}

TEST_F(ArrayTest, CompiledCodeReadsElements) {
  Value a = Numbers({4, 5});
  Value result = Value::Undefined();
  EXPECT_EQ(Array_GetElement(result.Raw(), a.Raw(), 1, false)->val, 5);
  // Reading an element of something that is no array gives undefined here, whereas the array_get
  // builtin reports an error for it. An index out of range is still an error, with array_get's own
  // message.
  EXPECT_EQ(RValue_GetKind(Array_GetElement(result.Raw(), Value(3).Raw(), 0, false)), kKindUndefined);
  EXPECT_EQ(ErrorOf([&] { Array_GetElement(result.Raw(), a.Raw(), 2, false); }),
            "array_get :: Index [2] out of range [2]");
}

}  // namespace
