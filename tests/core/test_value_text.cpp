// Value to text: numbers, every kind, containers with quoting and cycles, the text builder.
#include <cmath>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Object_Class.h"
#include "core/TextBuilder.h"
#include "core/Value_Text.h"
#include "error_fixture.h"
#include "value_helpers.h"

using namespace testing_core;

namespace {

// The text is copied into s before Free, because Free drops the builder's data. The returned
// string therefore does not depend on the builder.
std::string TextOf(const RValue& v) {
  TextBuilder b;
  b.AppendValue(&v);
  std::string s = b.Text();
  b.Free();
  return s;
}

std::string NumberText(double d) { return TextOf(Num(d)); }

class ValueTextTest : public ErrorTest {};

TEST_F(ValueTextTest, Numbers) {
  // A whole value that fits a signed 64-bit integer prints without decimals, and other finite
  // values print with exactly two.
  EXPECT_EQ(NumberText(3), "3");
  EXPECT_EQ(NumberText(3.14159), "3.14");
  EXPECT_EQ(NumberText(2.5), "2.50");
  EXPECT_EQ(NumberText(-0.125), "-0.12");  // C rounding of the exact binary value
  // The nearest double to 0.005 lies slightly above it, so it rounds up, while -0.125 is an exact
  // tie and goes to the even digit.
  EXPECT_EQ(NumberText(0.005), "0.01");
  // 1e20 is whole but beyond the 64-bit range, so it takes the two-decimal form, unlike 1e18
  // below.
  EXPECT_EQ(NumberText(1e20), "100000000000000000000.00");
  EXPECT_EQ(NumberText(1e18), "1000000000000000000");
  // -2^63 is the smallest 64-bit integer and still prints as one. +2^63 is one past the largest,
  // so the next check expects decimals.
  EXPECT_EQ(NumberText(-9223372036854775808.0), "-9223372036854775808");
  EXPECT_EQ(NumberText(9223372036854775808.0), "9223372036854775808.00");
  EXPECT_EQ(NumberText(1e-9), "0.00");
  // The sign survives rounding to zero here because the value is not whole. -0.0 equals the whole
  // number 0 and prints as an integer, which has no negative zero.
  EXPECT_EQ(NumberText(-1e-9), "-0.00");
  EXPECT_EQ(NumberText(-0.0), "0");
  EXPECT_EQ(NumberText(std::nan("")), "NaN");
  EXPECT_EQ(NumberText(INFINITY), "inf");
  EXPECT_EQ(NumberText(-INFINITY), "-inf");
  // The largest double has 309 digits before the point, and ".00" adds three, so the text must not
  // be cut to a small number buffer.
  EXPECT_EQ(NumberText(1.7976931348623157e308).size(), 309u + 3u);
}

TEST_F(ValueTextTest, OtherKinds) {
  EXPECT_EQ(TextOf(I32(-12)), "-12");
  EXPECT_EQ(TextOf(I64(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(TextOf(Bool(true)), "1");
  EXPECT_EQ(TextOf(Bool(false)), "0");
  EXPECT_EQ(TextOf(Ref(42)), "ref 42");
  EXPECT_EQ(TextOf(Undef()), "undefined");
  EXPECT_EQ(TextOf(OfKind(kKindPtr, 0)), "null");
  EXPECT_EQ(TextOf(OfKind(kKindPtr, 0x1234)), "0x1234");
  // A pointer or struct with a zero payload reads "null", but the null kind itself and a string
  // without a payload give empty text.
  EXPECT_EQ(TextOf(OfKind(kKindStruct, 0)), "null");
  EXPECT_EQ(TextOf(OfKind(kKindNull)), "");
  EXPECT_EQ(TextOf(OfKind(kKindVec3)), "");
  Owned s("plain \"text\"");
  EXPECT_EQ(TextOf(s.v), "plain \"text\"");  // not quoted at the outermost level
  EXPECT_EQ(TextOf(OfKind(kKindString, 0)), "");
  // Unset has no text form: converting it raises an error, whereas undefined prints as a word.
  EXPECT_EQ(ErrorOf([] { TextOf(Unset()); }), "STRING argument is unset");
}

TEST_F(ValueTextTest, ArraysQuoteStringsAndStopCycles) {
  RValue arr;
  RValue_InitUndefined(&arr);
  // Asking for element 0 for writing turns the undefined value into an array, and later indexes
  // lengthen it. That is why arr has to be initialised first.
  RValue_InitReal(Code_ArrayGetForWrite(&arr, 0), 1);
  Code_InitString(Code_ArrayGetForWrite(&arr, 1), "ab");
  RValue_InitBool(Code_ArrayGetForWrite(&arr, 2), true);
  EXPECT_EQ(TextOf(arr), "[ 1,\"ab\",1 ]");

  RValue self;
  RValue_InitUndefined(&self);
  RValue_MakeArray(&self);
  RValue_InitCopy(Code_ArrayGetForWrite(&self, 0), &self);  // contains itself
  // The outer array is already on the visited list when its own element is reached, so the warning
  // takes that element's place instead of endless recursion.
  EXPECT_EQ(TextOf(self), "[ \"Warning: recursive array found\" ]");

  RValue pair;
  RValue_InitUndefined(&pair);
  RValue_InitCopy(Code_ArrayGetForWrite(&pair, 0), &arr);
  RValue_InitCopy(Code_ArrayGetForWrite(&pair, 1), &arr);  // the same array side by side prints twice
  // An array counts as visited only while its own text is being built. The second element is
  // therefore printed in full and not mistaken for a cycle.
  EXPECT_EQ(TextOf(pair), "[ [ 1,\"ab\",1 ],[ 1,\"ab\",1 ] ]");

  RValue empty;
  RValue_InitUndefined(&empty);
  RValue_MakeArray(&empty);
  // The opening "[ " and the closing " ]" each bring their own space, so an empty array shows two.
  EXPECT_EQ(TextOf(empty), "[  ]");
  EXPECT_EQ(TextOf(OfKind(kKindArray, 0)), "\"Warning: recursive array found\"");
  for (RValue* v : {&arr, &self, &pair, &empty}) RValue_FreeIfManaged(v);
}

TEST_F(ValueTextTest, StructsPrintTheirToString) {
  // The callback below captures nothing, so whatever it reads or counts has to be static.
  static TdObjectBase* loop = nullptr;
  // Inside a toString a string's text form is quoted, so string() may not hand back the string itself.
  static int quotedCalls = 0;
  g_ValueSeams.objectCallToString = [](TdObjectBase* object, RValue* out) {
    if (!ValueText_StringsUnquoted()) ++quotedCalls;
    if (object == loop) return false;  // no callable toString
    Code_InitString(out, "point(1,2)");
    return true;
  };
  TdObjectBase* point = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  loop = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  RValue p = OfKind(kKindStruct, reinterpret_cast<intptr_t>(point));
  RValue none = OfKind(kKindStruct, reinterpret_cast<intptr_t>(loop));
  EXPECT_EQ(TextOf(p), "point(1,2)");
  // When the callback returns false, the struct contributes empty text and no error.
  EXPECT_EQ(TextOf(none), "");
  RValue arr;
  RValue_InitUndefined(&arr);
  RValue_InitCopy(Code_ArrayGetForWrite(&arr, 0), &p);
  EXPECT_EQ(TextOf(arr), "[ point(1,2) ]");  // the toString text is never quoted
  RValue_FreeIfManaged(&arr);
  // One call comes from each TextOf above (p, none and arr), and each found strings set to be
  // quoted.
  EXPECT_EQ(quotedCalls, 3);
  // The unquoted state of the outermost level must be back once the conversions end, or later
  // top-level strings would gain quotes.
  EXPECT_TRUE(ValueText_StringsUnquoted());
}

TEST_F(ValueTextTest, VisitedList) {
  ValueText_VisitedClear();
  int objects[12];
  int32_t positions[12];
  // The entries are ordered by address. Adding from the highest address down puts each new one in
  // front, so objects[0], added last, gets position 0.
  for (int i = 11; i >= 0; --i) positions[i] = ValueText_VisitedAdd(&objects[i]);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Value_IsVisited(&objects[i]));
  EXPECT_EQ(ValueText_VisitedAdd(&objects[12 - 1] + 1), 12);  // after every entry
  // Removal takes the position that Add returned together with the pointer, and drops the entry
  // only if the two agree.
  ValueText_VisitedRemove(12, &objects[12 - 1] + 1);
  EXPECT_EQ(positions[0], 0);
  ValueText_VisitedRemove(0, &objects[5]);  // not the entry there: kept
  EXPECT_TRUE(Value_IsVisited(&objects[5]));
  ValueText_VisitedRemove(5, &objects[5]);
  EXPECT_FALSE(Value_IsVisited(&objects[5]));
  ValueText_VisitedClear();
  EXPECT_FALSE(Value_IsVisited(&objects[0]));
}

TEST_F(ValueTextTest, AppendTextGrowsTheCallersBuffer) {
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  Owned s("0123456789");
  // The first call starts from a null buffer with capacity 0. Both pointers are passed by address
  // because growing may move the text, and pos must then follow start.
  for (int i = 0; i < 50; ++i) RValue_AppendText(&pos, &start, &capacity, &s.v);
  EXPECT_EQ(pos - start, 500);
  EXPECT_EQ(std::string(start).size(), 500u);
  // 50 appends of 10 characters make 500, and the terminator needs one more byte.
  EXPECT_GE(capacity, 501);
  Code_Free(start);
}

TEST(TextBuilder, GrowthAndAppend) {
  TextBuilder b;
  EXPECT_EQ(b.Append("%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(b.Text(), "12-ab");
  EXPECT_EQ(b.capacity, 9);  // 6 needed from empty, x 3/2
  std::string big(5000, 'q');
  // One Append call formats at most kFormatBytes bytes including the terminator, so the 5000
  // characters are cut and the return value counts what was really added.
  EXPECT_EQ(b.Append("%s", big.c_str()), TextBuilder::kFormatBytes - 1);
  EXPECT_EQ(b.length, 5 + TextBuilder::kFormatBytes - 1);
  // Reserve returns the end of the present text and leaves length alone. The free room is counted
  // without the byte kept for the terminator.
  char* at = b.Reserve(10);
  EXPECT_EQ(at, b.data + b.length);
  EXPECT_GE(b.capacity - b.length - 1, 10);
  b.Free();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0);
  // After Free, Text() still gives an empty string and not a null pointer.
  EXPECT_STREQ(b.Text(), "");
}

}  // namespace
