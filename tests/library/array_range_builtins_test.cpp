// Range, callback and set builtins called as compiled code calls them: walk order and
// indexes seen by callbacks, in-place forms, reduce's accumulator, the initial results of
// bad arguments, sameness in the set builtins, and callbacks that change the array they walk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "array_fixture.h"

namespace {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

// Tests the array builtins that take a range, a callback or several arrays, by calling them and
// comparing the printed result. The script functions below act as callbacks. Some of them append
// what they receive to g_calls, which is how a test sees the order of the walk. One callback
// empties the array during the walk, using g_walked and g_countdown, which a test must set before
// the call. TearDown clears the log and the pointer between tests.
script::Function f_foreach("array_foreach");
script::Function f_map("array_map");
script::Function f_mapExt("array_map_ext");
script::Function f_filter("array_filter");
script::Function f_filterExt("array_filter_ext");
script::Function f_reduce("array_reduce");
script::Function f_any("array_any");
script::Function f_all("array_all");
script::Function f_findIndex("array_find_index");
script::Function f_copyWhile("array_copy_while");
script::Function f_contains("array_contains");
script::Function f_containsExt("array_contains_ext");
script::Function f_getIndex("array_get_index");
script::Function f_reverse("array_reverse");
script::Function f_reverseExt("array_reverse_ext");
script::Function f_unique("array_unique");
script::Function f_uniqueExt("array_unique_ext");
script::Function f_union("array_union");
script::Function f_intersection("array_intersection");
script::Function f_resizeArray("array_resize");

std::string g_calls;
int g_countdown = 0;

// The callbacks are free functions outside the fixture, so they reach its printing through the
// public static Show.
std::string Num(const Value& v) { return testing_library::ArrayBuiltinsTest::Show(v.Raw()); }

// function (x, i) { log "f(x,i)"; return x * 10; }
QVL_SCRIPT(rng_log) {
  QVL_FRAME;
  g_calls += "f(" + Num(Arg(argc, argv, 0)) + "," + Num(Arg(argc, argv, 1)) + ")";
  return script::Return(result, Arg(argc, argv, 0) * 10);
}

// function (x) { return x % 2 == 0; }
QVL_SCRIPT(rng_even) {
  QVL_FRAME;
  const int x = static_cast<int>(Arg(argc, argv, 0).Real());
  return script::Return(result, x % 2 == 0);
}

// function (x) { return x < 3; }
QVL_SCRIPT(rng_small) {
  QVL_FRAME;
  return script::Return(result, Arg(argc, argv, 0).Real() < 3);
}

// Lets a test tell "no element passed" from "no callback ran": array_all over an empty array is
// true even with this callback.
QVL_SCRIPT(rng_never) {
  QVL_FRAME;
  return script::Return(result, false);
}

// function (acc, x, i) { log; return acc + x; }
QVL_SCRIPT(rng_sum) {
  QVL_FRAME;
  // Logged before adding, so the first entry shows which accumulator the fold started from.
  g_calls += "r(" + Num(Arg(argc, argv, 0)) + "," + Num(Arg(argc, argv, 1)) + "," + Num(Arg(argc, argv, 2)) + ")";
  return script::Return(result, Arg(argc, argv, 0) + Arg(argc, argv, 1));
}

// Empties the walked array (through the captured array value) once g_countdown reaches 0.
Value* g_walked = nullptr;
// Argument 1 is the index for most builtins here, but for array_reduce it is the element, because
// the accumulator comes first.
QVL_SCRIPT(rng_emptier) {
  QVL_FRAME;
  g_calls += "e" + Num(Arg(argc, argv, 1));
  // The counter goes on below zero after the emptying call, so the array is resized once per test
  // set-up. With a countdown of 2, the second call empties it.
  if (--g_countdown == 0 && g_walked != nullptr) script::Call(self, other, f_resizeArray, *g_walked, 0);
  return script::Return(result, true);
}

class ArrayRangeTest : public testing_library::ArrayBuiltinsTest {
 protected:
  void TearDown() override {
    g_calls.clear();
    // The pointer refers to a local Value of the finished test, so it must not outlive that test.
    g_walked = nullptr;
    ArrayBuiltinsTest::TearDown();
  }
  static Value Fn(CompiledFunction f) { return script::Method(f); }
};

TEST_F(ArrayRangeTest, CallbacksSeeTheWalkInOrder) {
  const Value log = Fn(qvl_Script_rng_log);
  // Offset -1 counts from the end, index 3 here, and length -3 walks three elements backward:
  // indexes 3, 2, 1. Element 1 at index 0 is not visited.
  Call(f_foreach, {Numbers({1, 2, 3, 4}), log, -1, -3});
  EXPECT_EQ(g_calls, "f(4,3)f(3,2)f(2,1)");
  g_calls.clear();
  // The callback gets the index in the source array (1, 2), while the mapped values fill the new
  // array from index 0.
  EXPECT_EQ(Show(Call(f_map, {Numbers({1, 2, 3}), log, 1})), "[20,30]");
  EXPECT_EQ(g_calls, "f(2,1)f(3,2)");
  g_calls.clear();
  Call(f_foreach, {Numbers({1, 2}), log, 0, 0});
  EXPECT_EQ(g_calls, "") << "a count of 0 calls nothing";

  Value a = Numbers({1, 2, 3});
  // Starts at index 2 and goes back over two elements, writing 30 and then 20 in place. The result
  // is the number of elements walked, and index 0 stays 1.
  EXPECT_EQ(Show(Call(f_mapExt, {a, log, 2, -2})), "2");
  EXPECT_EQ(Show(a), "[1,20,30]");
}

TEST_F(ArrayRangeTest, FiltersAndSearchesWithCallbacks) {
  const Value even = Fn(qvl_Script_rng_even), small = Fn(qvl_Script_rng_small), never = Fn(qvl_Script_rng_never);
  EXPECT_EQ(Show(Call(f_filter, {Numbers({1, 2, 3, 4}), even})), "[2,4]");
  EXPECT_EQ(Show(Call(f_filter, {Numbers({1, 2, 3, 4}), even, -1, -4})), "[4,2]") << "walk order";
  Value a = Numbers({1, 2, 3, 4});
  // The kept 2 and 4 move to indexes 0 and 1, and the result is how many were kept. The array is
  // not shortened, so the old 3 and 4 remain behind them.
  EXPECT_EQ(Show(Call(f_filterExt, {a, even})), "2");
  EXPECT_EQ(Show(a), "[2,4,3,4]");
  Value b = Numbers({1, 2, 3, 4});
  // The walk sees 4, 3, 2, 1. The kept 4 is stored at index 3 and the kept 2 at index 2, so index
  // 1 still holds its old 2.
  EXPECT_EQ(Show(Call(f_filterExt, {b, even, -1, -4})), "2");
  EXPECT_EQ(Show(b), "[1,2,2,4]") << "kept elements go backward from the walk's start";

  EXPECT_EQ(Show(Call(f_any, {Numbers({}), even})), "false");
  EXPECT_EQ(Show(Call(f_all, {Numbers({}), never})), "true");
  EXPECT_EQ(Show(Call(f_any, {Numbers({1, 3, 4}), even})), "true");
  EXPECT_EQ(Show(Call(f_all, {Numbers({2, 3}), even})), "false");
  EXPECT_EQ(Show(Call(f_findIndex, {Numbers({5, 6}), never})), "-1");
  EXPECT_EQ(Show(Call(f_findIndex, {Numbers({1, 3, 4, 6}), even})), "2");
  // The answer is the index in the array, not the step of the walk: 6 at index 3 is the first
  // element tried.
  EXPECT_EQ(Show(Call(f_findIndex, {Numbers({1, 2, 4, 6}), even, -1, -4})), "3");
  // Copying ends at the first refusal, so the final 1 is left out although it would pass.
  EXPECT_EQ(Show(Call(f_copyWhile, {Numbers({1, 2, 3, 1}), small})), "[1,2]");
  EXPECT_EQ(Show(Call(f_copyWhile, {Numbers({5}), small})), "[]");
}

TEST_F(ArrayRangeTest, ReduceStartsFromTheInitialValueOrTheFirstElement) {
  const Value sum = Fn(qvl_Script_rng_sum);
  EXPECT_EQ(ErrorOf([&] { Call(f_reduce, {Numbers({}), sum}); }),
            "array_reduce :: called with both empty array and no initial value");
  EXPECT_EQ(Show(Call(f_reduce, {Numbers({}), sum, 5})), "5");
  // The only element becomes the accumulator and the callback does not run.
  EXPECT_EQ(Show(Call(f_reduce, {Numbers({7}), sum})), "7");
  EXPECT_EQ(g_calls, "") << "nothing left to fold";
  EXPECT_EQ(Show(Call(f_reduce, {Numbers({1, 2, 3}), sum})), "6");
  // Without an initial value, element 0 seeds the accumulator and the walk begins at index 1:
  // 1+2=3, then 3+3=6.
  EXPECT_EQ(g_calls, "r(1,2,1)r(3,3,2)");
  g_calls.clear();
  // The range follows the initial value in the argument list. From the last element back over two:
  // 10+3=13, then 13+2=15.
  EXPECT_EQ(Show(Call(f_reduce, {Numbers({1, 2, 3}), sum, 10, -1, -2})), "15");
  EXPECT_EQ(g_calls, "r(10,3,2)r(13,2,1)");
}

TEST_F(ArrayRangeTest, SearchesAndReversal) {
  // Numbers are compared with a tolerance, so 2.000001 finds the 2.
  EXPECT_EQ(Show(Call(f_contains, {Numbers({1, 2, 3}), 2.000001})), "true");
  EXPECT_EQ(Show(Call(f_contains, {Numbers({1, 2, 3}), 1, 1})), "false");
  EXPECT_EQ(Show(Call(f_containsExt, {Numbers({1, 2}), Numbers({})})), "true");
  // Without the third argument one match is enough. With true, every wanted value must be present,
  // so the missing 9 makes the next call false.
  EXPECT_EQ(Show(Call(f_containsExt, {Numbers({1, 2}), Numbers({9, 2})})), "true");
  EXPECT_EQ(Show(Call(f_containsExt, {Numbers({1, 2}), Numbers({9, 2}), true})), "false");
  EXPECT_EQ(Show(Call(f_containsExt, {Numbers({1, 2, 3}), Numbers({3, 1}), true})), "true");
  // Offset 1 leaves only 2 and 3 to search, so the wanted 1 is not found.
  EXPECT_EQ(Show(Call(f_containsExt, {Numbers({1, 2, 3}), Numbers({3, 1}), true, 1})), "false");
  EXPECT_EQ(Show(Call(f_getIndex, {Numbers({4, 5, 4}), 4})), "0");
  EXPECT_EQ(Show(Call(f_getIndex, {Numbers({4, 5, 4}), 4, -1, -3})), "2");
  EXPECT_EQ(Show(Call(f_getIndex, {Numbers({4}), 7})), "-1");
  EXPECT_EQ(Show(Call(f_reverse, {Numbers({1, 2, 3, 4}), 1, 2})), "[3,2]");
  // The range walked backward is 4, 3, and reversing that walk gives back 3, 4.
  EXPECT_EQ(Show(Call(f_reverse, {Numbers({1, 2, 3, 4}), -1, -2})), "[3,4]");
  Value a = Numbers({1, 2, 3, 4, 5});
  // Only indexes 1 to 3 are swapped around. The result is the number of elements in the range.
  EXPECT_EQ(Show(Call(f_reverseExt, {a, 1, 3})), "3");
  EXPECT_EQ(Show(a), "[1,4,3,2,5]");
}

TEST_F(ArrayRangeTest, SetsBySameness) {
  EXPECT_EQ(Show(Call(f_unique, {Numbers({1, 1.000001, 2, 1})})), "[1,2]");
  // These two are closer to each other than 1 and 1.000001 above, yet both stay: tolerance alone
  // does not make values the same here. Both print as 1 because Show rounds to six digits.
  EXPECT_EQ(Show(Call(f_unique, {Numbers({0.9999999, 1})})), "[1,1]") << "different hashes";
  Value a = Numbers({3, 3, 1, 3});
  // The distinct values 3 and 1 are packed at the front and counted, while the tail keeps its old
  // 1 and 3.
  EXPECT_EQ(Show(Call(f_uniqueExt, {a})), "2");
  EXPECT_EQ(Show(a), "[3,1,1,3]");
  EXPECT_EQ(Show(Call(f_union, {Numbers({1, 2}), Numbers({2, 3})})), "[1,2,3]");
  // The result follows the first array's order and holds each shared value once. 1 is dropped
  // because the other arrays lack it.
  EXPECT_EQ(Show(Call(f_intersection, {Numbers({1, 2, 2, 3}), Numbers({2, 3, 3}), Numbers({3, 2})})), "[2,3]");
  EXPECT_EQ(Show(Call(f_intersection, {Numbers({1, 2}), Numbers({})})), "[]");
  Value strings = Value::Undefined();
  RValue_MakeArray(strings.Raw());
  script::At(strings, 0) = "x";
  script::At(strings, 1) = "y";
  script::At(strings, 2) = "x";
  EXPECT_EQ(Show(Call(f_union, {strings, strings})), "['x','y']");
}

TEST_F(ArrayRangeTest, BadArgumentsGiveTheInitialResults) {
  const Value even = Fn(qvl_Script_rng_even);
  struct Case {
    const script::Function* f;
    std::vector<Value> args;
    const char* message;
    const char* initial;
  } cases[] = {
      {&f_foreach, {5, even}, "array_foreach :: argument 0 is not an array", "undefined"},
      {&f_any, {Numbers({1}), Numbers({})}, "array_any :: argument 1 is neither a method or a function", "false"},
      {&f_all, {Numbers({1}), "f"}, "array_all :: argument 1 is neither a method or a function", "true"},
      {&f_findIndex, {5, even}, "array_find_index :: argument 0 is not an array", "-1"},
      {&f_map, {5, even}, "array_map :: argument 0 is not an array", "[]"},
      {&f_mapExt, {5, even}, "array_map_ext :: argument 0 is not an array", "0"},
      {&f_contains, {5, 1}, "array_contains :: argument 0 is not an array", "false"},
      {&f_getIndex, {5, 1}, "array_get_index :: argument 0 is not an array", "-1"},
      {&f_union, {Numbers({1})}, "array_union :: needs at least 2 arguments to operate on", "undefined"},
      {&f_intersection, {Numbers({1})}, "array_intersection :: needs at least 2 arguments to operate on", "undefined"},
      {&f_union, {Numbers({1}), 4}, "array_union :: argument 1 is not an array", "[]"},
  };
  // Each case runs twice, once to see the error and once with errors suppressed to see the result
  // left behind. array_union shows the order of its checks: too few arguments leave undefined, but
  // a bad argument type already finds an empty array as the result.
  for (const Case& c : cases) {
    auto run = [&] {
      std::vector<const RValue*> pointers;
      // The pointers borrow from c.args, which outlives the call.
      for (const Value& v : c.args) pointers.push_back(v.Raw());
      Value result = Value::Undefined();
      Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), c.f->Id(),
                       const_cast<RValue**>(pointers.data()));
      return result;
    };
    EXPECT_EQ(ErrorOf([&] { run(); }), c.message);
    g_bErrorsSuppressed = true;
    EXPECT_EQ(Show(run()), c.initial) << c.message;
    // Must be switched back before the next case, whose first run expects an error to be raised.
    g_bErrorsSuppressed = false;
  }
  // Immutable arrays are refused by the in-place forms and left as they were.
  Value frozen = Numbers({2, 1});
  // Sets the immutable bit directly on the array's flags, after its elements have been stored.
  frozen.Raw()->pRefArray->m_arrayFlags |= 1;
  EXPECT_EQ(ErrorOf([&] { Call(f_reverseExt, {frozen}); }),
            "array_reverse_ext :: argument 0 cannot be an immutable array");
  EXPECT_EQ(Show(frozen), "[2,1]");
}

TEST_F(ArrayRangeTest, ACallbackThatEmptiesTheArrayEndsTheWalk) {
  const Value emptier = Fn(qvl_Script_rng_emptier);
  // Every row makes two calls, since the second one empties the array. What differs is whether the
  // second result is still stored: array_map keeps it, while array_filter and array_copy_while
  // keep only the 1 from the first call.
  struct Case {
    const script::Function* f;
    const char* calls;
    const char* result;
    const char* after;
  } cases[] = {
      {&f_foreach, "e0e1", "undefined", "[]"},
      {&f_map, "e0e1", "[true,true]", "[]"},
      // The store after the second call writes index 1 of the emptied array.
      {&f_mapExt, "e0e1", "2", "[0,true]"},
      {&f_filter, "e0e1", "[1]", "[]"},
      {&f_filterExt, "e0e1", "1", "[]"},
      {&f_all, "e0e1", "true", "[]"},
      {&f_copyWhile, "e0e1", "[1]", "[]"},
  };
  for (const Case& c : cases) {
    Value a = Numbers({1, 2, 3, 4});
    // Points at this iteration's array, so it has to be set again for each case.
    g_walked = &a;
    g_countdown = 2;
    g_calls.clear();
    const Value result = Call(*c.f, {a, emptier});
    EXPECT_EQ(g_calls, c.calls) << c.f->name;
    EXPECT_EQ(Show(result), c.result) << c.f->name;
    EXPECT_EQ(Show(a), c.after) << c.f->name;
  }
  Value a = Numbers({1, 2, 3});
  g_walked = &a;
  g_countdown = 1;
  g_calls.clear();
  // The initial 0 makes the fold start at element 1. The callback's true becomes the accumulator,
  // and the walk ends with it.
  EXPECT_EQ(Show(Call(f_reduce, {a, Fn(qvl_Script_rng_emptier), 0})), "true");
  EXPECT_EQ(g_calls, "e1") << "one call (with the element 1), then the array is gone";
}

}  // namespace
