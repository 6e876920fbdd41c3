// Split, join, concat over array ranges, trim by affixes and string_foreach: exact pieces, the
// range rule's directions, the reported errors and the per-character callback order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "struct_builtins_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace string_split_builtins_test {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

script::Function f_foreach("string_foreach");
// Log shared by the callback and Visits: the callback appends one "character position;" entry per
// call, and Visits clears it first and reads it afterwards.
script::GlobalVariable g_visits("lib_visits");
script::Function f_concat("string_concat");

// function (ch, pos) { global.lib_visits = string_concat(global.lib_visits, ch, pos, ";"); }
QVL_SCRIPT(lib_record_char) {
  QVL_FRAME;
  QVL_LINE(1);
  // Rebuilds the whole log with the new entry at its end, so the text keeps the order of the calls
  // as well as their arguments: "c" at position 3 adds "c3;".
  script::Global(g_visits) = script::Call(self, other, f_concat, script::Global(g_visits).Get(), Arg(argc, argv, 0), Arg(argc, argv, 1), Value::Const(";"));
  return result;
}

// The tables below keep builtin names and argument lists of differing lengths as data, so this
// class adds a call that takes a plain name and a vector.
class StringSplitTest : public testing_library::StructBuiltinsTest {
 protected:
  Value CallNamed(const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    // These pointers only borrow the values in args, which must stay alive and unmoved until the
    // builtin returns.
    std::vector<const RValue*> pointers;
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  // Runs string_foreach with the recording callback and returns its log. Rows leave the callback
  // out: {"abc", 0, 1} is called as "abc", callback, 0, 1. The string must be present, because the
  // insertion point is the place just after it.
  std::string Visits(const std::vector<Value>& args) {
    // Without this reset, entries from the previous row would lead the next row's text.
    script::Global(g_visits) = Value("");
    std::vector<Value> all = args;
    all.insert(all.begin() + 1, Value(QVL_ENTRY(lib_record_char).Id()));
    CallNamed("string_foreach", all);
    return Text(script::Global(g_visits).Get());
  }
};

// Arguments are the text, the delimiter, whether to drop empty pieces, and the largest number of
// splits. For ",,a,," with dropping on and a limit of 2, the two leading commas use up both
// splits, their empty pieces vanish, and the rest stays whole as "a,,".
TEST_F(StringSplitTest, SplitPieces) {
  struct Case {
    std::vector<Value> args;
    std::string pieces;
  } cases[] = {
      {{Value("a,,b"), Value(",")}, "[ \"a\",\"\",\"b\" ]"},
      {{Value("a,,b"), Value(","), true}, "[ \"a\",\"b\" ]"},
      {{Value("a,b,c"), Value(","), false, 1}, "[ \"a\",\"b,c\" ]"},
      {{Value("a,b,c"), Value(","), false, 0}, "[ \"a,b,c\" ]"},
      {{Value("abc"), Value("")}, "[ \"abc\" ]"},
      {{Value(","), Value(",")}, "[ \"\",\"\" ]"},
      {{Value(""), Value(",")}, "[ \"\" ]"},
      {{Value(""), Value(","), true}, "[  ]"},
      {{Value(",,a,,"), Value(","), true, 2}, "[ \"a,,\" ]"},  // dropped empty pieces still count as splits
      {{Value("x<>y<>"), Value("<>")}, "[ \"x\",\"y\",\"\" ]"},
      {{Value("\xC3\xA9,\xC3\xA9"), Value(",")}, "[ \"\xC3\xA9\",\"\xC3\xA9\" ]"},
  };
  // The printed array puts quotes around strings, so one empty piece, [ "" ], can be told from no
  // pieces at all, [  ].
  for (const Case& c : cases) EXPECT_EQ(Text(CallNamed("string_split", c.args)), c.pieces) << Text(c.args[0]);

  // Here the delimiters come as an array. With "-" listed before "--", the text "a--b-c" is cut at
  // each single dash, which leaves an empty piece; with only "" and "--", the empty one is passed
  // over and "b-c" stays whole. The number 1 works as the delimiter "1".
  struct ExtCase {
    std::vector<Value> args;
    std::string pieces;
  } extCases[] = {
      {{Value("a;b c"), Array({Value(";"), Value(" ")})}, "[ \"a\",\"b\",\"c\" ]"},
      {{Value("a;b"), Array({})}, "[ \"a;b\" ]"},
      {{Value("a--b-c"), Array({Value("-"), Value("--")})}, "[ \"a\",\"\",\"b\",\"c\" ]"},  // first in array order
      {{Value("a--b-c"), Array({Value(""), Value("--")})}, "[ \"a\",\"b-c\" ]"},
      {{Value("a1b1c"), Array({1}), false, 1}, "[ \"a\",\"b1c\" ]"},
      {{Value("a;b"), Array({Value(";")}), false, -1}, "[ \"a;b\" ]"},
  };
  for (const ExtCase& c : extCases) EXPECT_EQ(Text(CallNamed("string_split_ext", c.args)), c.pieces) << Text(c.args[0]);
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_split_ext", {Value("a"), Value(";")}); }),
            "string_split_ext :: argument 1 is not an array");
  // Set last, because the flag stays on for the rest of the test. The bad argument then yields an
  // empty array instead of a reported error.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Text(CallNamed("string_split_ext", {Value("a"), 5})), "[  ]");
}

// The optional numbers are a start and a count. A negative start counts from the end and a
// negative count walks backward: -1, -2 begins at index 4 and gives "54". Start 10 becomes 5, so
// of the indexes 5 and 4 only the latter exists, giving "5".
TEST_F(StringSplitTest, ConcatAndJoinWalkArrayRanges) {
  const Value a = Array({1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::string text;
  } cases[] = {
      {"string_concat_ext", {a}, "12345"},
      {"string_concat_ext", {a, 1, 2}, "23"},
      {"string_concat_ext", {a, -1}, "5"},
      {"string_concat_ext", {a, -1, -2}, "54"},
      {"string_concat_ext", {a, 10, -2}, "5"},  // a backward start clamped to the length leaves it out
      {"string_concat_ext", {a, 2, -99}, "321"},
      {"string_concat_ext", {a, 0, 0}, ""},
      {"string_concat_ext", {Array({})}, ""},
      {"string_join_ext", {Value("+"), a}, "1+2+3+4+5"},
      {"string_join_ext", {Value("+"), a, 3}, "4+5"},
      {"string_join_ext", {Value("+"), a, 1, -5}, "2+1"},
      {"string_join_ext", {Value("+")}, ""},
      {"string_join_ext", {Value("+"), Array({Value("x"), 0.5})}, "x+0.50"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallNamed(c.name, c.args).Text(), c.text) << c.name << " " << Text(c.args.back());

  EXPECT_EQ(ErrorOf([&] { CallNamed("string_concat", {}); }), "string_concat :: needs at least 1 argument to operate on");
  // Both _ext builtins report under the name string_build_ext. The argument number differs because
  // join takes its separator first.
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_concat_ext", {5}); }), "string_build_ext :: argument 0 is not an array");
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_join_ext", {Value(","), 5}); }),
            "string_build_ext :: argument 1 is not an array");
}

// Trimming repeats until no listed affix fits: "abab" loses "ab" twice and ends empty. string_trim
// tries the whole list at both ends, while the start form leaves the closing "ab" of "abcab"
// alone.
TEST_F(StringSplitTest, TrimByAffixesAndItsErrors) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::string text;
  } cases[] = {
      {"string_trim", {Value("--x--"), Array({Value("-")})}, "x"},
      {"string_trim_end", {Value("abab"), Array({Value("ab")})}, ""},
      {"string_trim_start", {Value("abcab"), Array({Value("x"), Value("ab")})}, "cab"},
      {"string_trim", {Value("<<x>>"), Array({Value("<"), Value(">")})}, "x"},
      {"string_trim", {Value("aXa"), Array({Value(""), Value("a")})}, "X"},  // an empty affix never loops
      {"string_trim", {Value("x"), Array({})}, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallNamed(c.name, c.args).Text(), c.text) << c.name << " " << Text(c.args[0]);

  // One element that is not a string is enough to refuse the whole list, even after a valid one.
  struct Error {
    const char* name;
    std::vector<Value> args;
    std::string message;
  } errors[] = {
      {"string_trim", {Value("x"), Array({1})}, "string_trim :: argument1 should be an array of strings"},
      {"string_trim_start", {Value("x"), Array({Value("a"), 1})},
       "string_trim_start :: argument1 should be an array of strings"},
      {"string_trim_end", {Value("x"), Array({Value::Undefined()})},
       "string_trim_end :: argument1 should be an array of strings"},
      {"string_trim", {Value("x"), 5}, "string_trim :: argument 1 is not an array"},
      {"string_trim", {}, "string_trim :: function expects either 1 or 2 arguments"},
      {"string_trim_start", {Value("x"), Array({}), 1}, "string_trim_start:: function expects either 1 or 2 arguments"},
      {"string_trim_end", {}, "string_trim_end :: function expects either 1 or 2 arguments"},
  };
  // Messages are compared whole, so their spacing and wording are part of the check.
  for (const Error& e : errors) EXPECT_EQ(ErrorOf([&] { CallNamed(e.name, e.args); }), e.message) << e.name;
  g_bErrorsSuppressed = true;
  // With errors suppressed a refused trim returns undefined, not the text it was given.
  EXPECT_EQ(CallNamed("string_trim", {Value("x"), Array({1})}).Kind(), kKindUndefined);
}

// Positions start at 1 and count characters, not bytes: the two-byte \xC3\xA9 is position 2 and
// the following "l" is 3. A start of 0 acts as 1, and one past the end visits nothing when walking
// forward.
TEST_F(StringSplitTest, ForeachVisitsTheRangeInOrder) {
  struct Case {
    std::vector<Value> args;
    // The literals break after \xA9 because a hex escape takes in every hex digit that follows,
    // and the position "2" would become part of it.
    std::string visits;
  } cases[] = {
      {{Value("h\xC3\xA9llo")}, "h1;\xC3\xA9" "2;l3;l4;o5;"},
      {{Value("h\xC3\xA9llo"), -1, -2}, "o5;l4;"},
      {{Value("h\xC3\xA9llo"), 2, 2}, "\xC3\xA9" "2;l3;"},
      {{Value("abc"), 0, 1}, "a1;"},
      {{Value("abc"), 3, -99}, "c3;b2;a1;"},
      {{Value("abc"), 9, 1}, ""},
      {{Value("abc"), 1, 0}, ""},
      {{Value("")}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Visits(c.args), c.visits) << Text(c.args[0]);
  // Called directly, since Visits would put a valid callback in the place under test.
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_foreach", {Value("ab"), 123456}); }),
            "string_foreach :: argument 1 is neither a method or a function");
}

}  // namespace string_split_builtins_test
}  // namespace
