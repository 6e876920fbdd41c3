// The logic members (and, or, xor, shl, shr, neg, not), conv, set and dup, written with vmasm and run
// by the interpreter: results by kind and value, and the runtime errors by their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vm_assembled.h"

namespace {
namespace operators_test {

// Turns short assembly programs into expectations: most tests hand a table of programs to a shared
// loop that runs each one and compares either the error text or the kind and payload of the value
// left behind. The string store is set up once for the whole suite and reused by each run, so the
// programs push only strings that were loaded beforehand. The error state and the interpreter are
// set up afresh before each test, but not between the rows of a table. The loose-equality test
// builds its programs from a list of item kinds instead, to cover each pairing of them.
class VMOperatorsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Each string literal that the programs push with
  // push.s is in this list, so a new case with a new string needs its text added here as well.
  static void SetUpTestSuite() {
    vmtest::LoadStrings({"ab", "2", "x", "true", "TRUE", "a", "b", "0b101", "5", "1", "", "3"}, &Image(), &Strings());
  }
  // Runs once after the last test, so the loaded strings stay available to all tests in between.
  // Freeing them per test would leave the next one without them, since only the suite setup loads
  // them.
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  // A function-local static: built on first use and the same object on each call, so the buffer
  // handed to LoadStrings lives on through all tests rather than ending with the setup function.
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }
  // GoogleTest calls this before each test, on a fresh fixture object. It keeps an error raised by
  // one test from reaching the next; rows within one table follow each other without passing
  // through here.
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
  }

 public:
  // Public because the tests form the pointer &VMOperatorsTest::Run. A TEST_F body belongs to a
  // derived class, and C++ does not let it name a protected base member in that way.
  vmtest::Outcome Run(const std::string& body) { return vmtest::RunAssembled(body, Strings()); }
};

// Rows are filled by position, so the field order matters. The kind decides which of the last
// three fields is read; the others are placeholders (0 or nullptr) and are not compared.
struct Case {
  const char* what;
  // Instructions in vmasm, one to a line. A body that is meant to succeed has to leave a value
  // item as its result, which is why many end in a conv to v: operators on raw operands leave a
  // raw item.
  const char* body;
  uint32_t kind;       // of the result value
  double number;       // numbers and bools
  int64_t integer;     // int64 values
  const char* text;    // strings; for an error case, a part of its text
};
// Stands in the kind field to mark a row that expects a runtime error. It is tested before the
// result's kind is looked at, so it is not compared with a real kind.
constexpr uint32_t kError = 0xFFFFFFFF;

// Runs the rows in order. A failed error-text or payload check is reported and the loop goes on,
// while an unexpected error or a wrong kind ends the function and skips the remaining rows.
void RunCases(VMOperatorsTest* test, const std::vector<Case>& cases,
              vmtest::Outcome (VMOperatorsTest::*run)(const std::string&)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vmtest::Outcome out = (test->*run)(c.body);
    if (c.kind == kError) {
      // A substring search, so a row gives only the telling part of the message. A program that
      // runs without an error fails here too, because the text is not found in an empty string.
      EXPECT_NE(out.error.find(c.text), std::string::npos) << out.error;
      continue;
    }
    ASSERT_EQ(out.error, "");
    // Has to hold before the payload is read, since the kind tells which member of the value is
    // the live one.
    ASSERT_EQ(RValue_GetKind(&out.value), c.kind);
    // Int64 results are compared as integers because a double has 53 bits of precision and would
    // round 0x7FFFFFFFFFFFFFFC. A NaN expectation needs isnan, as NaN does not equal itself.
    // Numbers and bools share the last branch and must match exactly.
    if (c.kind == kKindString) EXPECT_STREQ(RValue_GetStringText(&out.value), c.text);
    else if (c.kind == kKindInt64) EXPECT_EQ(out.value.v64, c.integer);
    else if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(out.value.val));
    else EXPECT_EQ(out.value.val, c.number);
    // Comes after the comparison, which still reads the string's text.
    RValue_FreeIfManaged(&out.value);
  }
}

TEST_F(VMOperatorsTest, LogicMembers) {
  // The first type suffix names the top item, the right operand, and the second the item below:
  // push.d 12.7, push.i.e 10, and.i.d computes 12 & 10 = 8. Shift counts wrap at the width of the
  // left operand, so 33 on an int32 shifts by 1 and gives 2, as does 65 on an int64. With
  // low=0x8000 the right shift fills with zeros: -8 is 0xFFFFFFF8 and becomes 0x7FFFFFFC. Negating
  // INT32_MIN gives INT32_MIN again. Under not, mode 1 is logical (0 gives true) and mode 2
  // bitwise (5 gives -6).
  RunCases(this, {
      {"int32 and", " push.i.e 12\n push.i.e 10\n and.i.i\n conv.i.v\n", kKindNumber, 8, 0, nullptr},
      {"int32 or", " push.i.e 12\n push.i.e 10\n or.i.i\n conv.i.v\n", kKindNumber, 14, 0, nullptr},
      {"int32 xor", " push.i.e 12\n push.i.e 10\n xor.i.i\n conv.i.v\n", kKindNumber, 6, 0, nullptr},
      {"double and truncates", " push.d 12.7\n push.i.e 10\n and.i.d\n conv.d.v\n", kKindNumber, 8, 0, nullptr},
      {"int64 or int32: int64", " push.l 4294967296\n push.i.e 1\n or.i.l\n conv.l.v\n", kKindInt64, 0, 4294967297, nullptr},
      {"bool and bool", " push.b true\n push.b false\n and.b.b\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"bool or bool", " push.b true\n push.b false\n or.b.b\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"bool xor bool", " push.b true\n push.b true\n xor.b.b\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"bool and double", " push.b true\n push.d 3.0\n and.d.b\n conv.d.v\n", kKindNumber, 1, 0, nullptr},
      {"double or bool", " push.d 4.0\n push.b true\n or.b.d\n conv.d.v\n", kKindNumber, 5, 0, nullptr},
      {"bool xor double", " push.b true\n push.d 3.0\n xor.d.b\n conv.d.v\n", kError, 0, 0, "DoXor :: Execution Error"},
      {"bool and int32", " push.b true\n push.i.e 3\n and.i.b\n conv.i.v\n", kError, 0, 0, "DoAnd :: Execution Error"},
      {"string and number", " push.s \"x\"\n push.i.e 1\n and.i.s\n conv.i.v\n", kError, 0, 0,
       "unable to convert string \"x\" to float"},
      {"undefined or", " push.i.e 1\n or.u.i\n conv.i.v\n", kError, 0, 0, "DoOr :1: undefined value"},
      {"value and values", " push.i.e 6\n conv.i.v\n push.s \"3\"\n conv.s.v\n and.v.v\n", kKindNumber, 2, 0, nullptr},
      // shifts
      {"-8 shr 1", " push.i.e -8\n push.i.e 1\n shr.i.i\n conv.i.v\n", kKindNumber, -4, 0, nullptr},
      {"-8 shr 1 unsigned", " push.i.e -8\n push.i.e 1\n shr.i.i low=0x8000\n conv.i.v\n", kKindNumber, 0x7FFFFFFC, 0,
       nullptr},
      {"int32 shl count modulo 32", " push.i.e 1\n push.i.e 33\n shl.i.i\n conv.i.v\n", kKindNumber, 2, 0, nullptr},
      {"int64 shl count modulo 64", " push.l 1\n push.i.e 65\n shl.i.l\n conv.l.v\n", kKindInt64, 0, 2, nullptr},
      {"double shl: number", " push.d 1.0\n push.i.e 3\n shl.i.d\n conv.d.v\n", kKindNumber, 8, 0, nullptr},
      {"int64 shr unsigned", " push.l -8\n push.i.e 1\n shr.i.l low=0x8000\n conv.l.v\n", kKindInt64, 0,
       0x7FFFFFFFFFFFFFFC, nullptr},
      {"shr of a value", " push.i.e -8\n conv.i.v\n push.i.e 1\n shr.i.v\n", kKindNumber, -4, 0, nullptr},
      {"shl of a string", " push.s \"x\"\n push.i.e 1\n shl.i.s\n conv.i.v\n", kError, 0, 0,
       "unable to convert string \"x\" to float"},
      // neg and not
      {"neg of a bool value", " push.b true\n conv.b.v\n neg.v.v\n", kKindBool, -1, 0, nullptr},
      {"neg.i", " push.i.e 5\n neg.i.i\n conv.i.v\n", kKindNumber, -5, 0, nullptr},
      {"neg of INT32_MIN", " push.i -2147483648\n neg.i.i\n conv.i.v\n", kKindNumber, -2147483648.0, 0, nullptr},
      {"neg.l", " push.l 7\n neg.l.l\n conv.l.v\n", kKindInt64, 0, -7, nullptr},
      {"neg.s", " push.s \"2\"\n neg.s.s\n", kKindNumber, -2, 0, nullptr},
      {"neg.s unparsable", " push.s \"x\"\n neg.s.s\n", kError, 0, 0, "unable to convert string \"x\" to float"},
      {"neg.d", " push.d 2.5\n neg.d.d\n conv.d.v\n", kKindNumber, -2.5, 0, nullptr},
      {"neg.f", " push.f 2.5\n neg.f.f\n conv.f.v\n", kKindNumber, -2.5, 0, nullptr},
      {"not.b", " push.b false\n not.b.b\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"not.i", " push.i.e 0\n not.i.i\n conv.i.v\n", kKindNumber, -1, 0, nullptr},
      {"not.d", " push.d 5.9\n not.d.d\n conv.d.v\n", kKindNumber, -6, 0, nullptr},
      {"not.v of a number", " push.i.e 0\n conv.i.v\n not.v.v\n", kKindNumber, -1, 0, nullptr},
      {"not.s", " push.s \"5\"\n not.s.s\n", kKindNumber, -6, 0, nullptr},
      {"neg mode 1", " push.s \"3\"\n conv.s.v\n neg.v.v mode=1\n", kKindNumber, -3, 0, nullptr},
      {"neg mode 2", " push.s \"3\"\n conv.s.v\n neg.v.v mode=2\n", kKindNumber, 3, 0, nullptr},
      {"not mode 1", " push.i.e 0\n conv.i.v\n not.v.v mode=1\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"not mode 2", " push.d 5.0\n conv.d.v\n not.v.v mode=2\n", kKindNumber, -6, 0, nullptr},
  }, &VMOperatorsTest::Run);
}

// The script-runtime modes convert both operands the struct runtime's way, whatever their types.
TEST_F(VMOperatorsTest, ScriptRuntimeModes) {
  // With a mode, the operators here leave a value item, so no conv follows them. Mode 1 add joins
  // as text when an operand is a string, while mode 2 adds numbers: "5" + 1 is 6. Division of two
  // int32 items keeps its fraction (7 / 2 is 3.5), and the remainder takes the dividend's sign (-7
  // % 3 is -1). An unparsable string becomes NaN here, where the same string without a mode raises
  // an error.
  RunCases(this, {
      {"\"ab\" + 1 concatenates", " push.s \"ab\"\n conv.s.v\n push.i.e 1\n add.i.v mode=1\n", kKindString, 0, 0, "ab1"},
      {"\"5\" + 1 in mode 2 adds", " push.s \"5\"\n conv.s.v\n push.i.e 1\n add.i.v mode=2\n", kKindNumber, 6, 0, nullptr},
      {"1 + 2 in mode 1", " push.d 1.0\n push.d 2.0\n add.d.d mode=1\n", kKindNumber, 3, 0, nullptr},
      {"\"5\" - \"2\"", " push.s \"5\"\n push.s \"2\"\n sub.s.s mode=1\n", kKindNumber, 3, 0, nullptr},
      {"\"x\" * 2: NaN", " push.s \"x\"\n push.i.e 2\n mul.i.s mode=1\n", kKindNumber, std::nan(""), 0, nullptr},
      {"7 / 2 in mode 1", " push.i.e 7\n push.i.e 2\n div.i.i mode=1\n", kKindNumber, 3.5, 0, nullptr},
      {"-7 % 3 in mode 1", " push.d -7.0\n push.i.e 3\n mod.i.d mode=1\n", kKindNumber, -1, 0, nullptr},
      {"6.9 & 3", " push.d 6.9\n push.i.e 3\n and.i.d mode=1\n", kKindNumber, 2, 0, nullptr},
      {"true | 4", " push.b true\n push.i.e 4\n or.i.b mode=1\n", kKindNumber, 5, 0, nullptr},
      {"5 ^ 1", " push.i.e 5\n push.i.e 1\n xor.i.i mode=1\n", kKindNumber, 4, 0, nullptr},
      {"1 << 33: count modulo 32", " push.i.e 1\n push.i.e 33\n shl.i.i mode=1\n", kKindNumber, 2, 0, nullptr},
      {"-8 >> 1", " push.i.e -8\n push.i.e 1\n shr.i.i mode=1\n", kKindNumber, -4, 0, nullptr},
      {"-8 >>> 1", " push.i.e -8\n push.i.e 1\n shr.i.i mode=1 low=0x8100\n", kKindNumber, 2147483644, 0, nullptr},
      {"rem has no mode", " push.i.e 7\n push.i.e 2\n rem.i.i mode=1\n", kError, 0, 0, "DoRem :: Execution Error"},
  }, &VMOperatorsTest::Run);
}

TEST_F(VMOperatorsTest, Conversions) {
  // Used for the expected results only; the programs spell nan out in their own text.
  const double nan = std::nan("");
  // Truth of a number is not a test for nonzero: -3 and 0.5 are false, 0.51 is true. As a string,
  // "true" counts but "TRUE" does not. Going from f to d drops the fraction (2.75 gives 2), while
  // f to v keeps it. Out-of-range input gives the smallest integer of the target: NaN becomes
  // -2147483648 and 1e300 becomes INT64_MIN. An int64 narrowed to int32 keeps its low 32 bits, so
  // 4294967297, which is 2^32 + 1, becomes 1.
  RunCases(this, {
      {"conv.i.b of -3", " push.i.e -3\n conv.i.b\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"conv.d.b of 0.5", " push.d 0.5\n conv.d.b\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"conv.d.b of 0.51", " push.d 0.51\n conv.d.b\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"conv.v.b of true", " push.s \"true\"\n conv.s.v\n conv.v.b\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"conv.v.b of TRUE", " push.s \"TRUE\"\n conv.s.v\n conv.v.b\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"conv.f.d of 2.75", " push.f 2.75\n conv.f.d\n conv.d.v\n", kKindNumber, 2.0, 0, nullptr},
      {"conv.f.v of 2.75", " push.f 2.75\n conv.f.v\n", kKindNumber, 2.75, 0, nullptr},
      {"true to int32", " push.b true\n conv.b.i\n conv.i.v\n", kKindNumber, 1, 0, nullptr},
      {"true to double", " push.b true\n conv.b.d\n conv.d.v\n", kKindNumber, 1, 0, nullptr},
      {"NaN to int32", " push.d nan\n conv.d.i\n conv.i.v\n", kKindNumber, -2147483648.0, 0, nullptr},
      {"1e300 to int64", " push.d 1e300\n conv.d.l\n conv.l.v\n", kKindInt64, 0, INT64_MIN, nullptr},
      {"int64 to int32: low bits", " push.l 4294967297\n conv.l.i\n conv.i.v\n", kKindNumber, 1, 0, nullptr},
      {"int32 to int64", " push.i.e -2\n conv.i.l\n conv.l.v\n", kKindInt64, 0, -2, nullptr},
      {"double to string", " push.d 2.5\n conv.d.s\n conv.s.v\n", kKindString, 0, 0, "2.5"},
      {"int64 to string", " push.l -9000000000\n conv.l.s\n conv.s.v\n", kKindString, 0, 0, "-9000000000"},
      {"bool to string", " push.b true\n conv.b.s\n conv.s.v\n", kKindString, 0, 0, "true"},
      {"binary string to int32", " push.s \"0b101\"\n conv.s.i\n conv.i.v\n", kKindNumber, 5, 0, nullptr},
      {"string to double", " push.s \"5\"\n conv.s.d\n conv.d.v\n", kKindNumber, 5, 0, nullptr},
      {"unparsable string to double", " push.s \"x\"\n conv.s.d\n conv.d.v\n", kError, 0, 0,
       "unable to convert string \"x\" to float"},
      {"unparsable string to int64", " push.s \"x\"\n conv.s.l\n conv.l.v\n", kError, 0, 0,
       "unable to convert string \"x\" to int64"},
      {"string to bool", " push.s \"true\"\n conv.s.b\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"value to string", " push.i.e 3\n conv.i.v\n conv.v.s\n conv.s.v\n", kKindString, 0, 0, "3"},
      {"string value to string", " push.s \"ab\"\n conv.s.v\n conv.v.s\n conv.s.v\n", kKindString, 0, 0, "ab"},
      {"value to int32", " push.d 7.9\n conv.d.v\n conv.v.i\n conv.i.v\n", kKindNumber, 7, 0, nullptr},
      {"bool value to variable: a number", " push.b true\n conv.b.v\n conv.v.v\n", kKindNumber, 1, 0, nullptr},
      {"int64 value to variable", " push.l 5\n conv.l.v\n conv.v.v\n", kKindInt64, 0, 5, nullptr},
      {"truth of an empty string", " push.s \"\"\n conv.s.v\n conv.v.b mode=1\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"number of a string", " push.s \"5\"\n conv.s.v\n conv.v.d mode=2\n", kKindNumber, 5, 0, nullptr},
      {"undefined source", " conv.u.d\n conv.d.v\n", kError, 0, 0, "DoConv :: Execution Error"},
      {"debugger string target", " push.i.e 1\n conv.i.ds\n", kError, 0, 0, "DoConv :: Execution Error"},
      {"NaN stays NaN", " push.d nan\n conv.d.v\n", kKindNumber, nan, 0, nullptr},
  }, &VMOperatorsTest::Run);
}

TEST_F(VMOperatorsTest, Comparisons) {
  // The item pushed first is the left operand. Equality of doubles has a tolerance: 0.1 + 0.2 is
  // 0.30000000000000004, yet it equals 0.3. Infinity must still equal itself, although the
  // difference of two infinities is NaN. The NaN rows pin results that cannot be derived from IEEE
  // rules: ne is true for two NaNs but false for NaN and 1. An unparsable string simply differs
  // from a number under eq and ne, but lt raises an error.
  RunCases(this, {
      {"0.1 + 0.2 eq 0.3", " push.d 0.1\n push.d 0.2\n add.d.d\n push.d 0.3\n set.d.d eq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"a lt b", " push.s \"a\"\n push.s \"b\"\n set.s.s lt\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"b le a", " push.s \"b\"\n conv.s.v\n push.s \"a\"\n conv.s.v\n set.v.v le\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"0 ne undefined", " push.i.e 0\n set.u.i ne\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"0 eq undefined", " push.i.e 0\n set.u.i eq\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"NaN eq NaN", " push.d nan\n push.d nan\n set.d.d eq\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"NaN ne NaN", " push.d nan\n push.d nan\n set.d.d ne\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"NaN ne 1: every kind false", " push.d nan\n push.d 1.0\n set.d.d ne\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"inf eq inf", " push.d inf\n push.d inf\n set.d.d eq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"2 gt 1 (values)", " push.i.e 2\n conv.i.v\n push.i.e 1\n conv.i.v\n set.v.v gt\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"int64 ge int32", " push.l 3\n push.i.e 3\n set.i.l ge\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"string 5 eq int32 5", " push.s \"5\"\n push.i.e 5\n set.i.s eq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"string x eq 1", " push.s \"x\"\n push.d 1.0\n set.d.s eq\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"string x ne 1", " push.s \"x\"\n push.d 1.0\n set.d.s ne\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"string x lt 1", " push.s \"x\"\n push.d 1.0\n set.d.s lt\n conv.b.v\n", kError, 0, 0,
       "unable to convert string \"x\" to float"},
      {"string true eq bool", " push.s \"true\"\n push.b true\n set.b.s eq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"loose 1 == \"1\"", " push.s \"1\"\n conv.s.v\n push.i.e 1\n conv.i.v\n set.v.v jseq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"strict 1 === \"1\"", " push.s \"1\"\n conv.s.v\n push.i.e 1\n conv.i.v\n set.v.v jsseq\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"strict !==", " push.s \"1\"\n conv.s.v\n push.i.e 1\n conv.i.v\n set.v.v jssne\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"script 1 < 2", " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n set.v.v jslt\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"script 1 > 2", " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n set.v.v jsgt\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"script 2 <= 2", " push.i.e 2\n conv.i.v\n push.i.e 2\n conv.i.v\n set.v.v jsle\n conv.b.v\n", kKindBool, 1, 0, nullptr},
      {"script 1 >= 2", " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n set.v.v jsge\n conv.b.v\n", kKindBool, 0, 0, nullptr},
      {"in a number", " push.s \"a\"\n conv.s.v\n push.i.e 2\n conv.i.v\n set.v.v in\n conv.b.v\n", kError, 0, 0,
       "right-hand side of in operator must be an object"},
      {"a float operand", " push.f 1.5\n push.d 1.5\n set.d.f eq\n conv.b.v\n", kKindBool, 1, 0, nullptr},
  }, &VMOperatorsTest::Run);
}

// The loose kinds (jseq, jsne) over every pair of numeric stack items: raw int32 and int64 items
// are numbers there, equal to the same number of any other kind (a bool is 1 or 0).
TEST_F(VMOperatorsTest, LooseEqualityComparesNumbersOfEveryKind) {
  // The i and e rows are separate kinds with separate set suffixes, though both push integers. The
  // last row converts its double, so that a value item takes part beside the raw ones.
  const struct {
    const char* type;  // set's suffix for the item
    const char* form;  // pushes the item; %d is the number
  } kinds[] = {
      {"d", " push.d %d.0\n"}, {"f", " push.f %d.0\n"}, {"i", " push.i %d\n"}, {"e", " push.i.e %d\n"},
      {"l", " push.l %d\n"},   {"b", " push.b %s\n"},   {"v", " push.d %d.0\n conv.d.v\n"},
  };
  // Fills the single placeholder of a form. The bool form holds %s, since push.b is written with
  // true or false, and the others hold %d; the argument passed to snprintf must match, as a
  // mismatch is undefined behaviour. In "%d.0" the ".0" is literal text, so 7 becomes 7.0.
  const auto push = [](const char* form, int n) {
    char text[64];
    if (std::string(form).find("%s") != std::string::npos) std::snprintf(text, sizeof text, form, n != 0 ? "true" : "false");
    else std::snprintf(text, sizeof text, form, n);
    return std::string(text);
  };
  for (const auto& left : kinds) {
    // Seven kinds on each side give 49 ordered pairs, so each mixed pair is tried both ways round.
    // With two right-hand numbers and two comparison kinds that makes 196 programs.
    for (const auto& right : kinds) {
      // A bool holds 1 or 0: pairs with one compare 1 with 1 and with 0, the others 7 with 7 and with 5.
      const bool withBool = left.type[0] == 'b' || right.type[0] == 'b';
      // A bool cannot carry 7: it would be pushed as true, count as 1, and differ from a 7 on the
      // other side.
      const int same = withBool ? 1 : 7, other = withBool ? 0 : 5;
      for (const int r : {same, other}) {
        for (const char* kind : {"jseq", "jsne"}) {
          // The right operand is pushed last and is on top, so its suffix comes first. Left l,
          // right i and r = 5 give push.l 7, push.i 5, set.i.l jseq, which must be false.
          const std::string body = push(left.form, same) + push(right.form, r) + " set." + right.type + "." + left.type +
                                   " " + kind + "\n conv.b.v\n";
          SCOPED_TRACE(body);
          vmtest::Outcome out = Run(body);
          // A failure here ends the whole test at this combination; the trace above prints the
          // program that caused it.
          ASSERT_EQ(out.error, "");
          ASSERT_EQ(RValue_GetKind(&out.value), kKindBool);
          // The result must be true when equal numbers meet jseq or unequal ones meet jsne. For 7
          // and 5 under jsne both inner comparisons are false, and false == false expects true.
          EXPECT_EQ(out.value.val != 0, (r == same) == (std::string(kind) == "jseq"));
        }
      }
    }
  }
}

TEST_F(VMOperatorsTest, DupAndSwap) {
  // A plain dup copies one item and low=1 copies two, keeping their order. Items 1 2 become 1 2 1
  // 2, and three subtractions give 1 - 2 = -1, 2 - (-1) = 3 and 1 - 3 = -2. The swap low=0x9001
  // moves the top item below the two under it: 1 2 3 becomes 3 1 2, then 1 - 2 = -1 and 3 - (-1) =
  // 4; without the swap the result would be 2. The underflow row asks for more items than the
  // single one it pushed.
  RunCases(this, {
      // Each duplicate is a string of its own: add releases both without freeing one twice.
      {"dup of a string", " push.s \"ab\"\n dup.s\n add.s.s\n conv.s.v\n", kKindString, 0, 0, "abab"},
      {"dup of two strings", " push.s \"a\"\n push.s \"b\"\n dup.s low=1\n add.s.s\n add.s.s\n add.s.s\n conv.s.v\n",
       kKindString, 0, 0, "abab"},
      {"dup of two values", " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n dup.v low=1\n sub.v.v\n sub.v.v\n sub.v.v\n",
       kKindNumber, -2, 0, nullptr},
      {"dup of string values", " push.s \"ab\"\n conv.s.v\n dup.v\n add.v.v\n", kKindString, 0, 0, "abab"},
      {"swap one item below two", " push.i.e 1\n push.i.e 2\n push.i.e 3\n dup.i low=0x9001\n sub.i.i\n sub.i.i\n conv.i.v\n",
       kKindNumber, 4, 0, nullptr},
      {"swap of doubles", " push.d 1.0\n push.d 2.0\n dup.d low=0x8801\n", kError, 0, 0,
       "Argument type 0 currently unhandled by DoDup swap mode"},
      {"dup below the activation", " push.i.e 1\n dup.i low=2\n", kError, 0, 0, "Stack underflow: dup"},
  }, &VMOperatorsTest::Run);
}

}  // namespace operators_test
}  // namespace
