// The debug-output builtins: the exact console text of every value kind, placeholder filling, the pieces
// of long lines, show_debug_message_ext's checks, debugger events and the overlay switch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/String_Placeholders.h"
#include "struct_builtins_fixture.h"
#include "vm/DebugOverlay.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace debug_output_builtins_test {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;
using testing_library::OutputCapture;

// Checks the text that the debug-message builtins send to the console, together with their type
// errors, debugger events and the overlay flags. A call goes through a builtin handle or a
// compiled script while an OutputCapture collects the console pieces, which are then compared with
// the expected line or lengths. The debugger hooks and the overlay flags are global, so whatever a
// test changes there has to be put back. The placeholder functions are also tested directly,
// without the script runtime.
script::Function f_show("show_debug_message");
script::Function f_showExt("show_debug_message_ext");
script::Function f_overlay("show_debug_overlay");
// Builds a struct from a name followed by its value: "lib_score" and 1 print as { lib_score : 1 }.
script::Function f_object("@@NewObject@@");
// The test writes this variable on caller_ and the script reads it back through self, so both must
// use the same name.
script::Variable v_score("lib_score");

// show_debug_message("Score: {0}/{1}", lib_score, 10);
QVL_SCRIPT(lib_show_score) {
  // The body uses self, other and result without declaring them: they come from the QVL macros,
  // which also give the function its callable name, qvl_Script_lib_show_score.
  QVL_FRAME;
  QVL_LINE(1);
  script::Call(self, other, f_show, Value::Const("Score: {0}/{1}"), script::Member(self, v_score), 10);
  return result;
}

// show_debug_message_ext("{0}-{1}", argument0);
QVL_SCRIPT(lib_show_pair) {
  QVL_FRAME;
  QVL_LINE(1);
  // The script's own argument is passed on as the array of values, so an array of 1 and 2 fills
  // the format as "1-2".
  script::Call(self, other, f_showExt, Value::Const("{0}-{1}"), Arg(argc, argv, 0));
  return result;
}

class DebugOutputTest : public testing_library::StructBuiltinsTest {
 protected:
  // Puts the default hooks back, or later tests would still report to the lambdas of the
  // debugger-event test.
  void TearDown() override {
    g_DebugOutputNeighbours = DebugOutputNeighbours_Defaults();
    StructBuiltinsTest::TearDown();
  }
  // The console pieces one call writes.
  std::vector<std::string> Show(std::initializer_list<Value> args) {
    // The capture has to exist before the call and lasts until the pieces have been copied out.
    OutputCapture capture;
    Call(f_show, args);
    return capture.console.pieces;
  }
  // For messages that must arrive in one piece. A call that wrote nothing fails the count and
  // gives an empty string, so pieces[0] is not read from an empty vector.
  std::string Line(std::initializer_list<Value> args) {
    const std::vector<std::string> pieces = Show(args);
    EXPECT_EQ(pieces.size(), 1u);
    return pieces.empty() ? std::string() : pieces[0];
  }
};

TEST_F(DebugOutputTest, EveryValueKindPrintsItsTextOnOneLine) {
  int marker = 0;
  const Value object = Call(f_object, {Value::Const("lib_score"), 1});
  // Whole numbers print without decimals and others with two, rounded: -0.126 becomes -0.13.
  // Strings are bare at the top level but quoted inside an array. The text of a non-null pointer
  // depends on the address of marker, so its expected line is made at run time by Text.
  struct Case {
    Value value;
    std::string line;
  } cases[] = {
      {Value(12), "12\n"},
      {Value(1.5), "1.50\n"},
      {Value(-0.126), "-0.13\n"},
      {Value(1e300 * 1e300), "inf\n"},
      {Value(-1e300 * 1e300), "-inf\n"},
      {Value(std::nan("")), "NaN\n"},
      {Value("plain text"), "plain text\n"},
      {Value("100% %s %n"), "100% %s %n\n"},
      {Value(""), "\n"},
      {Value::Undefined(), "undefined\n"},
      {Value(true), "1\n"},
      {Value::Int32(-7), "-7\n"},
      {Value::Int64(1234567890123LL), "1234567890123\n"},
      {Raw(kKindRef, 100003), "ref 100003\n"},
      {Raw(kKindPtr, 0), "null\n"},
      {Raw(kKindPtr, reinterpret_cast<int64_t>(&marker)), Text(Raw(kKindPtr, reinterpret_cast<int64_t>(&marker))) + "\n"},
      {Array({1, Value("a"), Array({2.5})}), "[ 1,\"a\",[ 2.50 ] ]\n"},
      {Array({}), "[  ]\n"},
      {object, "{ lib_score : 1 }\n"},
      {StructValue(nullptr), "null\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line({c.value}), c.line) << "kind " << c.value.Kind();
}

TEST_F(DebugOutputTest, AStringFirstWithMoreArgumentsIsAFormat) {
  // The arguments are a vector because their number varies, and that number decides whether a
  // string is treated as a format at all.
  struct Case {
    std::vector<Value> args;
    std::string line;
  } cases[] = {
      {{Value("Score: {0}/{1}"), 5, 10}, "Score: 5/10\n"},
      {{Value("{0}")}, "{0}\n"},                       // one argument: nothing is filled
      {{Value("{0}{0}"), Value("ab")}, "abab\n"},      // a placeholder may repeat
      {{Value("{2}"), 1}, "{2}\n"},                    // no value for it: stays
      {{Value("{1}{10}"), 0, 1}, "1{10}\n"},           // "{1}" is not the start of "{10}"
      {{Value("{ {0} }"), 1.5}, "{ 1.50 }\n"},         // other braces stay
      {{Value("no placeholders"), 1, 2}, "no placeholders\n"},
      {{Value("é{0}ü"), Value::Undefined()}, "éundefinedü\n"},
      {{Value("{0}"), Array({1, 2})}, "[ 1,2 ]\n"},
      {{Value("%s%d{0}"), Value("%n")}, "%s%d%n\n"},  // texts are data, never formats
      {{12, 13}, "12\n"},                              // a first argument that is no string: itself only
  };
  // Show takes an initializer list, which cannot be made from a vector, so the builtin is called
  // directly here.
  for (const Case& c : cases) {
    OutputCapture capture;
    std::vector<const RValue*> pointers;
    for (const Value& a : c.args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), f_show.Id(),
                     const_cast<RValue**>(pointers.data()));
    EXPECT_EQ(capture.console.Joined(), c.line) << c.line;
    EXPECT_EQ(result.Kind(), kKindUndefined) << "no result";
  }
  // More values than placeholders of one digit.
  std::vector<Value> many{Value("{11}|{0}|{10}|{1}")};
  // Value i is i * 10, so {11} gives 110 and {10} gives 100. A filler that took "{1" for a whole
  // placeholder would spoil both.
  for (int i = 0; i < 12; ++i) many.push_back(Value(i * 10));
  OutputCapture capture;
  std::vector<const RValue*> pointers;
  for (const Value& a : many) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), f_show.Id(),
                   const_cast<RValue**>(pointers.data()));
  EXPECT_EQ(capture.console.Joined(), "110|0|100|10\n");
}

TEST_F(DebugOutputTest, ACompiledScriptFormatsItsMessage) {
  // Must be set before the script runs, since the script reads it from caller_ to print "Score:
  // 5/10".
  script::Member(caller_, v_score) = 5;
  OutputCapture capture;
  script::CallScript(qvl_Script_lib_show_score, caller_, caller_);
  script::CallScript(qvl_Script_lib_show_pair, caller_, caller_, Array({1, 2}));
  EXPECT_EQ(capture.console.pieces, (std::vector<std::string>{"Score: 5/10\n", "1-2\n"}));
}

TEST_F(DebugOutputTest, LongLinesArriveInPiecesOf1023Bytes) {
  // The letters repeat after 26 bytes, which does not divide 1023, so the second piece starts with
  // 'j' and not 'a'. A piece that was lost, doubled or swapped would therefore show in the joined
  // text.
  auto text = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  };
  // Up to 1024 bytes go out whole with the line break added. Longer texts are cut after 1023 bytes
  // at a time, and the last piece carries the rest and the break: 1025 gives 1023 and 2 + 1 = 3,
  // and 5000 gives four full pieces and 908 + 1 = 909.
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // lengths of the pieces, the line break included in the last
  } cases[] = {
      {0, {1}}, {1023, {1024}}, {1024, {1025}}, {1025, {1023, 3}}, {2046, {1023, 1024}},
      {2047, {1023, 1023, 2}}, {5000, {1023, 1023, 1023, 1023, 909}},
  };
  for (const Case& c : cases) {
    const std::string message = text(c.length);
    const std::vector<std::string> pieces = Show({Value(message.c_str())});
    std::vector<size_t> lengths;
    for (const std::string& p : pieces) lengths.push_back(p.size());
    EXPECT_EQ(lengths, c.pieces) << c.length << " bytes";
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    EXPECT_EQ(joined, message + "\n") << c.length << " bytes";
  }
  // A long text form (here of an array) goes out the same way.
  const Value array = Array({Value(text(600).c_str()), Value(text(600).c_str())});
  // Two quoted texts of 602 bytes, a comma and the brackets with their spaces make 1209 bytes,
  // enough for two pieces.
  const std::vector<std::string> pieces = Show({array});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 1023u);
  EXPECT_EQ(pieces[0] + pieces[1], Text(array) + "\n");
}

TEST_F(DebugOutputTest, TheExtFormTakesItsValuesFromAnArray) {
  // A row has either a line or an error: when a type check fails, nothing reaches the console. The
  // messages name string_build_ext and count arguments from 0.
  struct Case {
    Value format;
    Value values;
    const char* line;
    const char* error;
  } cases[] = {
      {Value("{0}-{1}"), Array({1, 2}), "1-2\n", ""},
      {Value("{0}-{1}"), Array({Value("x")}), "x-{1}\n", ""},
      {Value("{0}"), Array({}), "{0}\n", ""},
      {Value("{1}{0}"), Array({Array({1}), Value::Undefined()}), "undefined[ 1 ]\n", ""},
      {Value(5), Array({1}), "", "string_build_ext :: argument 0 is not a string"},
      {Value("{0}"), Value(1), "", "string_build_ext :: argument 1 is not an array"},
      {Value("{0}"), Value("[1]"), "", "string_build_ext :: argument 1 is not an array"},
  };
  for (const Case& c : cases) {
    OutputCapture capture;
    EXPECT_EQ(ErrorOf([&] { Call(f_showExt, {c.format, c.values}); }), c.error) << c.line;
    EXPECT_EQ(capture.console.Joined(), c.line);
  }
  OutputCapture capture;
  EXPECT_EQ(ErrorOf([&] { Call(f_showExt, {Value("{0}")}); }), "string_build_ext :: argument 1 is not an array")
      << "a missing array is no array";
}

// Every value used to be read as the first argument, so every message said "argument 1".
TEST_F(DebugOutputTest, TypeErrorsNameTheRealArgumentPosition) {
  // A default Value is unset, which is an error here, unlike Value::Undefined(), which prints as
  // "undefined".
  const Value unset;
  // Positions count from 1 and include the format, so the second value to fill in is argument 3.
  EXPECT_EQ(ErrorOf([&] { Call(f_show, {Value("{0}{1}"), 1, unset}); }),
            "show_debug_message argument 3 incorrect type (unset) expecting a String");
  EXPECT_EQ(ErrorOf([&] { Call(f_show, {Value("{0}"), unset, 2}); }),
            "show_debug_message argument 2 incorrect type (unset) expecting a String");
  EXPECT_EQ(ErrorOf([&] { Call(f_showExt, {Value("{0}{1}"), Array({1, unset})}); }),
            "show_debug_message_ext argument 2 incorrect type (unset) expecting a String")
      << "an element is reported as the array argument";
}

// The line break still arrives, as a piece of its own.
TEST_F(DebugOutputTest, NoArgumentShowsAnEmptyLine) { EXPECT_EQ(Line({}), "\n"); }

TEST_F(DebugOutputTest, RecordedDebuggerEventsGetTheTextAsAUserEvent) {
  // Static because the hooks are lambdas without captures, which can reach static variables but
  // not ordinary locals. Statics also outlive the call, so they are reset below for a repeated
  // run.
  static std::vector<std::pair<int32_t, std::string>> events;
  static bool recording = false;
  recording = false;  // as every run of the test starts
  events.clear();
  g_DebugOutputNeighbours.debuggerRecordsEvents = [] { return recording; };
  g_DebugOutputNeighbours.addDebuggerEvent = [](int32_t kind, const char* text) { events.emplace_back(kind, text); };
  // The hook says no, so the message must not reach addDebuggerEvent.
  Show({Value("quiet")});
  EXPECT_TRUE(events.empty()) << "not recorded";
  recording = true;
  Show({Value("Score: {0}"), 3});
  Show({Value(2.25)});
  const std::string longText(3000, 'x');
  Show({Value(longText.c_str())});
  ASSERT_EQ(events.size(), 3u);
  // The event text is the filled message without the line break that the console gets.
  EXPECT_EQ(events[0], std::make_pair(1, std::string("Score: 3")));
  EXPECT_EQ(events[1], std::make_pair(1, std::string("2.25")));
  EXPECT_EQ(events[2].second, longText) << "the whole text, not its pieces";
}

TEST_F(DebugOutputTest, TheOverlaySwitchKeepsTheOpenedBit) {
  // Read before the first change and written back at the end, as TearDown does not restore these
  // flags.
  const uint32_t saved = DebugOverlayFlags;
  // Starts with an unrelated bit set, to show that the switch leaves other bits alone: 0x100 with
  // 0x40000000 and 0x2 added is 0x40000102.
  DebugOverlayFlags = 0x100;
  Call(f_overlay, {true});
  EXPECT_EQ(DebugOverlayFlags, 0x40000102u);
  Call(f_overlay, {false});
  EXPECT_EQ(DebugOverlayFlags, 0x40000100u) << "bit 0x40000000 stays, bit 0x2 goes";
  // Cutting 0.7 to an integer would give 0 and leave the overlay off, but read as a bool it is
  // true.
  Call(f_overlay, {Value(0.7)});
  EXPECT_EQ(DebugOverlayFlags & 0x2u, 0x2u) << "read as a bool";
  EXPECT_NE(ErrorOf([&] { Call(f_overlay, {Value("yes")}); }).find("expecting a Boolean"), std::string::npos);
  DebugOverlayFlags = saved;
}

TEST(PlaceholderTest, PlaceholderTextsKeepTheirClosingBraceAtAnyNumber) {
  EXPECT_STREQ(String_PlaceholderText(0), "{0}");
  EXPECT_STREQ(String_PlaceholderText(12345), "{12345}");
  std::vector<std::string> owned;
  // The strings must all be in place before their c_str pointers are taken, because a growing
  // vector moves its strings and would leave earlier pointers dangling.
  for (int i = 0; i <= 1001; ++i) owned.push_back("v" + std::to_string(i));
  std::vector<const char*> texts;
  for (const std::string& s : owned) texts.push_back(s.c_str());
  // There are 1002 texts, so 1000 and 1001 are the last valid numbers and {10000} stays as
  // written. The result is a new block that the caller gives back with MemoryManager::Free.
  char* filled = String_FillPlaceholders("{1000}{1001}{100}{10000}", texts.data(), static_cast<int32_t>(texts.size()));
  EXPECT_STREQ(filled, "v1000v1001v100{10000}");
  MemoryManager::Free(filled);
  // An opening brace at the very end has neither digits nor a closing brace after it, so it is
  // copied as plain text.
  filled = String_FillPlaceholders("{", texts.data(), 1);
  EXPECT_STREQ(filled, "{");
  MemoryManager::Free(filled);
  // A cut UTF-8 sequence right after a brace never walks past the end.
  filled = String_FillPlaceholders("{\xF0", texts.data(), 1);
  EXPECT_STREQ(filled, "{\xF0");
  MemoryManager::Free(filled);
}

}  // namespace debug_output_builtins_test
}  // namespace
