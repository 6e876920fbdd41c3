// Builtin argument readers: accepted kinds, conversions and each reader's error text.
#include <cmath>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Frames.h"
#include "core/Code_Scratch.h"
#include "core/Object_Class.h"
#include "error_fixture.h"
#include "value_helpers.h"

using namespace testing_core;

namespace {

// Fills the routine field of the record. The tests call the readers directly and never go through
// the routine.
void NoRoutine(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
// The name heads the expected error texts. The argument count of 2 does not limit the readers: the
// tests read positions well past it.
constexpr BuiltinFunction kBuiltin = {"draw_thing", NoRoutine, 2};

// Numbers from digit strings as the property protocol's conversion gives them.
int32_t StrtodNumber(RValue* out, const RValue* value, bool int64Flag) {
  const char* t = RValue_StringText(value);
  // A value without text becomes 6.0, a number that no test passes in, so a result of 6 shows that
  // the reader went through this conversion.
  double d = t != nullptr ? std::strtod(t, nullptr) : 6.0;
  if (int64Flag)
    RValue_InitInt64(out, static_cast<int64_t>(d));
  else
    RValue_InitReal(out, d);
  return 0;
}

class CodeArgsTest : public ErrorTest {
 protected:
  // The base set-up runs first so that nothing it does can replace the builtin record and the
  // conversion installed here.
  void SetUp() override {
    ErrorTest::SetUp();
    g_pCurrentBuiltin = &kBuiltin;
    g_ValueSeams.toNumber = StrtodNumber;
  }
  // Undoes the set-up in reverse. The current builtin goes back to null so that a later test
  // cannot report its errors under this name.
  void TearDown() override {
    g_pCurrentBuiltin = nullptr;
    ScratchMemory_Reset();
    ErrorTest::TearDown();
  }
};

// A string counts as a number here only when it begins with a digit: strtod would accept " 3" and
// "-5", yet both are refused before the conversion. Messages count arguments from one, so args[6]
// is reported as argument 7.
TEST_F(CodeArgsTest, Real) {
  Owned digits("12.5"), blank(" 3"), minus("-5");
  RValue args[] = {Num(1.5), Bool(true), I32(-3), I64(1LL << 40), Ref(7), digits.v, blank.v, minus.v, Undef()};
  EXPECT_EQ(Code_GetArgReal(args, 0), 1.5);
  EXPECT_EQ(Code_GetArgReal(args, 1), 1.0);
  EXPECT_EQ(Code_GetArgReal(args, 2), -3.0);
  EXPECT_EQ(Code_GetArgReal(args, 3), 1099511627776.0);
  EXPECT_EQ(Code_GetArgReal(args, 4), 7.0);
  EXPECT_EQ(Code_GetArgReal(args, 5), 12.5);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgReal(args, 6); }), "draw_thing argument 7 incorrect type (string) expecting a Number");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgReal(args, 7); }), "draw_thing argument 8 incorrect type (string) expecting a Number");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgReal(args, 8); }),
            "draw_thing argument 9 incorrect type (undefined) expecting a Number");
  // With errors suppressed the reader comes back to its caller, so it needs a fallback value, here
  // 0.0.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Code_GetArgReal(args, 8), 0.0);
}

// Unlike the Real reader, this one takes a string with a leading minus. A minus with nothing after
// it is still refused.
TEST_F(CodeArgsTest, Float) {
  Owned minus("-5"), dash("-"), word("x");
  RValue args[] = {Num(0.1), minus.v, dash.v, word.v};
  EXPECT_EQ(Code_GetArgFloat(args, 0), 0.1f);
  EXPECT_EQ(Code_GetArgFloat(args, 1), -5.0f);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgFloat(args, 2); }), "draw_thing argument 3 incorrect type (string) expecting a Number");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgFloat(args, 3); }), "draw_thing argument 4 incorrect type (string) expecting a Number");
}

TEST_F(CodeArgsTest, Int32AndUInt32) {
  Owned twelve("12"), minus("-5");
  RValue args[] = {Num(3000000000.0), twelve.v, minus.v, I64(0x1'0000'0009LL), Num(-1.9), Num(1e30), Num(4294967295.0)};
  // Numbers go through 64 bits and keep the low 32: 3000000000 - 4294967296 = -1294967296, and
  // 0x100000009 leaves 9. Fractions are cut toward zero, so -1.9 gives -1, which the unsigned
  // reader returns as 0xFFFFFFFF.
  EXPECT_EQ(Code_GetArgInt32(args, 0), -1294967296);
  EXPECT_EQ(Code_GetArgInt32(args, 1), 12);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgInt32(args, 2); }),
            "draw_thing argument 3 incorrect type (string) expecting a Number");
  EXPECT_EQ(Code_GetArgInt32(args, 3), 9);
  EXPECT_EQ(Code_GetArgInt32(args, 4), -1);
  EXPECT_EQ(Code_GetArgInt32(args, 5), 0);  // beyond the 64-bit range: range-checked, low bits of the lowest value
  EXPECT_EQ(Code_GetArgUInt32(args, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Code_GetArgUInt32(args, 6), 0xFFFFFFFFu);
  EXPECT_EQ(Code_GetArgUInt32(args, 0), 3000000000u);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgUInt32(args, 2); }),
            "draw_thing argument 3 incorrect type (string) expecting a Number");
}

TEST_F(CodeArgsTest, Int64) {
  Owned big("9000000000");
  // 9000000000 does not fit in 32 bits, so a narrowing step on the way would show. A ptr value is
  // refused although it carries an integer.
  RValue args[] = {Num(-2.5), I32(-4), big.v, OfKind(kKindPtr, 5)};
  EXPECT_EQ(Code_GetArgInt64(args, 0), -2);
  EXPECT_EQ(Code_GetArgInt64(args, 1), -4);
  EXPECT_EQ(Code_GetArgInt64(args, 2), 9000000000LL);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgInt64(args, 3); }), "draw_thing argument 4 incorrect type (ptr) expecting a Number");
}

TEST_F(CodeArgsTest, Bool) {
  Owned s("true");
  // Numbers are true only above one half: 0.6 is, 0.5 is not. Undefined reads as false without an
  // error and a non-null ptr as true, but a string is an error even when it says "true".
  RValue args[] = {Num(0.6), Num(0.5), Bool(true), OfKind(kKindBool, 0), I32(1), I64(0), Undef(), s.v, OfKind(kKindPtr, 8)};
  // A comparison such as NaN > 0.5 is false, so a bool cannot be read with the same test as a
  // number.
  args[3].val = std::nan("");
  EXPECT_TRUE(Code_GetArgBool(args, 0));
  EXPECT_FALSE(Code_GetArgBool(args, 1));
  EXPECT_TRUE(Code_GetArgBool(args, 2));
  EXPECT_TRUE(Code_GetArgBool(args, 3));  // a NaN bool counts as true
  EXPECT_TRUE(Code_GetArgBool(args, 4));
  EXPECT_FALSE(Code_GetArgBool(args, 5));
  EXPECT_FALSE(Code_GetArgBool(args, 6));
  EXPECT_TRUE(Code_GetArgBool(args, 8));
  EXPECT_EQ(ErrorOf([&] { Code_GetArgBool(args, 7); }), "draw_thing argument 8 incorrect type (string) expecting a Boolean");
}

TEST_F(CodeArgsTest, String) {
  Owned s("text");
  // Values that are not strings are converted: a fraction prints with two decimals, a bool as "1",
  // undefined as its name. A string value with a null payload gives an empty text instead of a
  // null pointer. Only the unset kind is an error.
  RValue args[] = {s.v, Num(3.5), Bool(true), I32(7), Undef(), OfKind(kKindString, 0), Unset()};
  EXPECT_STREQ(Code_GetArgString(args, 0), "text");
  EXPECT_STREQ(Code_GetArgString(args, 1), "3.50");
  EXPECT_STREQ(Code_GetArgString(args, 2), "1");
  EXPECT_STREQ(Code_GetArgString(args, 3), "7");
  EXPECT_STREQ(Code_GetArgString(args, 4), "undefined");
  EXPECT_STREQ(Code_GetArgString(args, 5), "");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgString(args, 6); }), "draw_thing argument 7 incorrect type (unset) expecting a String");
}

TEST_F(CodeArgsTest, PointerAndNumberOrPointer) {
  int x = 0;
  // Code_GetArgPointer takes the ptr kind alone, while Code_GetArgNumberOrPointer also takes
  // numbers and cuts their fraction, 12.9 to 12.
  RValue args[] = {OfKind(kKindPtr, reinterpret_cast<intptr_t>(&x)), Num(12.9), I32(-1), Undef()};
  EXPECT_EQ(Code_GetArgPointer(args, 0), &x);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgPointer(args, 1); }), "draw_thing argument 2 incorrect type (number) expecting a Pointer");
  EXPECT_EQ(Code_GetArgNumberOrPointer(args, 1), 12);
  EXPECT_EQ(Code_GetArgNumberOrPointer(args, 2), -1);
  EXPECT_EQ(Code_GetArgNumberOrPointer(args, 0), reinterpret_cast<intptr_t>(&x));
  EXPECT_EQ(ErrorOf([&] { Code_GetArgNumberOrPointer(args, 3); }),
            "draw_thing argument 4 incorrect type (undefined) expecting a Number or Pointer");
  g_bErrorsSuppressed = true;
  // The fallback here is -1, not the 0 of the Real reader. A valid argument of -1 gives the same
  // result, so a caller cannot tell the two apart by the value.
  EXPECT_EQ(Code_GetArgNumberOrPointer(args, 3), -1);
}

// An argument must be of the struct kind, hold an object, and that object must itself be a plain
// struct. The instance fails the last condition, the null payload the second and the number the
// first. The wording is the same for all three; only the position and the kind name differ.
TEST_F(CodeArgsTest, Struct) {
  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  TdObjectBase* instance = TdObjectBase::Alloc(0, kKindUnset, kObjInstance, false);
  RValue args[] = {OfKind(kKindStruct, reinterpret_cast<intptr_t>(plain)),
                   OfKind(kKindStruct, reinterpret_cast<intptr_t>(instance)), OfKind(kKindStruct, 0), Num(1)};
  EXPECT_EQ(Code_GetArgStruct(args, 0), plain);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgStruct(args, 1); }), "draw_thing argument 2 incorrect type (struct) needs to be a struct");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgStruct(args, 2); }), "draw_thing argument 3 incorrect type (struct) needs to be a struct");
  EXPECT_EQ(ErrorOf([&] { Code_GetArgStruct(args, 3); }), "draw_thing argument 4 incorrect type (number) needs to be a struct");
}

// A struct has no text of its own, so StrtodNumber answers 6.0. The result shows that the number
// readers pass structs to the toNumber seam instead of refusing them.
TEST_F(CodeArgsTest, StructsAndDigitStringsConvert) {
  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  RValue args[] = {OfKind(kKindStruct, reinterpret_cast<intptr_t>(plain))};
  EXPECT_EQ(Code_GetArgReal(args, 0), 6.0);
  EXPECT_EQ(Code_GetArgInt32(args, 0), 6);
  EXPECT_EQ(Code_GetArgInt64(args, 0), 6);
}

// These messages use the zero-based index, so args[0] is "argument 0", where the number and string
// readers would say 1. The last parameter asks for an array that may be written; only then does
// the immutable flag matter. An array value with a null payload gives null without an error.
TEST_F(CodeArgsTest, ArrayPositionsCountFromZero) {
  RValue arr;
  RValue_InitUndefined(&arr);
  RValue_InitReal(Code_ArrayGetForWrite(&arr, 0), 1);
  RValue args[] = {Num(1), arr, OfKind(kKindArray, 0)};
  EXPECT_EQ(ErrorOf([&] { Code_GetArgArray(args, 0, false); }), "draw_thing :: argument 0 is not an array");
  EXPECT_EQ(Code_GetArgArray(args, 1, true), arr.pRefArray);
  EXPECT_EQ(Code_GetArgArray(args, 2, false), nullptr);
  arr.pRefArray->m_arrayFlags |= 1;  // immutable
  EXPECT_EQ(Code_GetArgArray(args, 1, false), arr.pRefArray);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgArray(args, 1, true); }), "draw_thing :: argument 1 cannot be an immutable array");
  arr.pRefArray->m_arrayFlags &= ~1;
  RValue_FreeIfManaged(&arr);
}

TEST_F(CodeArgsTest, Callable) {
  // Static because a lambda that becomes a plain function pointer cannot capture a local. The
  // separate assignment resets it when the test is repeated in one process.
  static int made = 0;
  made = 0;
  g_ValueSeams.codeIsCallable = [](const RValue* v) {
    return RValue_GetKind(v) == kKindNumber ? v->val >= 0 : RValue_GetKind(v) == kKindStruct;
  };
  g_ValueSeams.methodFromFunctionIndex = [](RValue* out, CInstance*, CInstance*, int32_t index) {
    made = index;
    RValue_InitReal(out, index);  // stands in for a method value
  };
  int object = 0;
  RValue args[] = {Num(100002), OfKind(kKindStruct, reinterpret_cast<intptr_t>(&object)), Num(-1)};
  // A function index is first turned into a method value, so the result points to new storage and
  // not into args. A struct that is already callable comes back as the very same pointer.
  const RValue* method = Code_GetArgCallable(args, 0, nullptr, nullptr);
  EXPECT_EQ(made, 100002);
  EXPECT_NE(method, &args[0]);
  EXPECT_EQ(Code_GetArgCallable(args, 1, nullptr, nullptr), &args[1]);
  EXPECT_EQ(ErrorOf([&] { Code_GetArgCallable(args, 2, nullptr, nullptr); }),
            "draw_thing :: argument 2 is neither a method or a function");
}

// Readers may run with no current builtin. The error is still raised, with "<unknown>" in place of
// the name.
TEST_F(CodeArgsTest, NoCurrentBuiltinStillReports) {
  g_pCurrentBuiltin = nullptr;
  RValue args[] = {Undef()};
  EXPECT_EQ(ErrorOf([&] { Code_GetArgReal(args, 0); }), "<unknown> argument 1 incorrect type (undefined) expecting a Number");
}

}  // namespace
