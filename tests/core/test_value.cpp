// Script values: kinds, strings and their counts, copies, assignment and conversions.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Value_Seams.h"
#include "error_fixture.h"

using testing_core::ErrorOf;
using testing_core::ErrorTest;

namespace {

// This builder and the four after it return values that hold no counted record, so a test can drop
// them without a free call. Tests that need a string use Code_InitString or Str, which do have
// something to release.
RValue Num(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}
RValue I32(int32_t i) {
  RValue v;
  RValue_InitInt32(&v, i);
  return v;
}
RValue I64(int64_t i) {
  RValue v;
  RValue_InitInt64(&v, i);
  return v;
}
RValue Bool(bool b) {
  RValue v;
  RValue_InitBool(&v, b);
  return v;
}
RValue Undef() {
  RValue v;
  RValue_InitUndefined(&v);
  return v;
}
RValue Unset() {
  RValue v;
  // Cleared by hand so that flags holds a known value whatever RValue_InitUnset writes to it.
  v.flags = 0;
  RValue_InitUnset(&v);
  return v;
}
// Writes the fields directly instead of calling an init function, so a test can build a managed
// kind with a null payload or a kind number outside the table, such as 99. A pointer passed as
// payload gains no reference here, so the test must balance any counts itself.
RValue OfKind(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}

// A string value that releases itself.
struct Str {
  RValue v;
  // The value holds one reference from here until the destructor, which gives it back when the
  // test body ends. An expectation that fails without leaving the test early therefore leaks
  // nothing.
  explicit Str(const char* text) { Code_InitString(&v, text); }
  ~Str() { RValue_FreeIfManaged(&v); }
  // Taking the address of a Str yields the inner value as const, so it can go straight to the
  // conversion functions but not to those that write to the value.
  const RValue* operator&() const { return &v; }
};

class ValueTest : public ErrorTest {};

TEST_F(ValueTest, LayoutIsSixteenBytes) {
  // The payload takes the first 8 bytes, then flags and kind take 4 each, which fills the 16 bytes
  // with no padding.
  EXPECT_EQ(sizeof(RValue), 16u);
  EXPECT_EQ(offsetof(RValue, flags), 8u);
  EXPECT_EQ(offsetof(RValue, kind), 12u);
  EXPECT_EQ(sizeof(RefString), 16u);
}

TEST_F(ValueTest, KindTestsMaskTheDataStructureMarks) {
  RValue s;
  Code_InitString(&s, "hi");
  // These are the top two bits, so the string kind 1 becomes 0xC0000001. A direct compare of the
  // field with kKindString would now fail, which is why kinds have to be read through
  // RValue_GetKind.
  s.kind |= 0xC0000000u;  // nested list and nested map marks
  EXPECT_EQ(RValue_GetKind(&s), kKindString);
  EXPECT_TRUE(RValue_IsManaged(&s));
  EXPECT_STREQ(RValue_KindName(&s), "string");
  EXPECT_STREQ(RValue_GetStringText(&s), "hi");
  RValue_FreeIfManaged(&s);
  // The free must see through the marks as well: had it compared the raw field, it would have
  // skipped the value and left the payload in place.
  EXPECT_EQ(s.v64, 0);

  RValue n = Num(2.5);
  n.kind |= 0x40000000u;
  EXPECT_EQ(RValue_AsReal(&n), 2.5);
  EXPECT_EQ(RValue_ToInt32(&n), 2);
  EXPECT_FALSE(RValue_IsManaged(&n));
}

TEST_F(ValueTest, ManagedKindsAreStringArrayStruct) {
  for (uint32_t k = 0; k <= 15; ++k) {
    RValue v = OfKind(k);
    // By the name table in the next test, 1, 2 and 6 are string, array and struct. The payloads
    // are all zero here, so the answer depends on the kind and not on whether there is something
    // to release.
    EXPECT_EQ(RValue_IsManaged(&v), k == 1 || k == 2 || k == 6) << k;
  }
  RValue unset = Unset();
  EXPECT_FALSE(RValue_IsManaged(&unset));
}

TEST_F(ValueTest, KindNames) {
  // The position in this list is the kind number, so the order matters: index 5 is undefined and
  // index 12 is null. The same numbers show up in error texts such as "incorrect type 12".
  const char* expected[] = {"number", "string", "array", "ptr",   "vec3",  "undefined", "struct",   "int32",
                            "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator", "ref"};
  for (uint32_t k = 0; k <= 15; ++k) {
    RValue v = OfKind(k);
    EXPECT_STREQ(RValue_KindName(&v), expected[k]);
  }
  // A number past the end of the table must give a fixed name rather than index out of bounds.
  RValue odd = OfKind(99);
  EXPECT_STREQ(RValue_KindName(&odd), "unknown");
}

TEST_F(ValueTest, StructHoldingAMethodObjectIsNamedMethod) {
  // The stub answers "method" for whatever pointer it gets and never reads through it, so the
  // address of a plain int can serve as the object.
  g_ValueSeams.objectKind = [](const TdObjectBase*) { return int32_t{kObjectKindMethod}; };
  int dummy = 0;
  RValue m = OfKind(kKindStruct, reinterpret_cast<intptr_t>(&dummy));
  EXPECT_STREQ(RValue_KindName(&m), "method");
  // The stub would still answer "method", so the plain name here shows that a null object is dealt
  // with without relying on the seam.
  RValue none = OfKind(kKindStruct, 0);
  EXPECT_STREQ(RValue_KindName(&none), "struct");
}

// ---- strings and counts ----

TEST_F(ValueTest, StringCopiesShareOneRecord) {
  RValue a;
  Code_InitString(&a, "hello");
  RefString* rec = a.pRefString;
  EXPECT_EQ(rec->m_refCount, 1);
  EXPECT_EQ(rec->Length(), 5);
  EXPECT_TRUE(rec->OwnsText());
  RValue b;
  // RValue_InitCopy may write over raw memory, as b has never been set. RValue_Assign releases
  // what its target held, so c has to start as a valid value; a stray kind there could make it
  // release garbage.
  RValue_InitCopy(&b, &a);
  EXPECT_EQ(b.pRefString, rec);
  EXPECT_EQ(rec->m_refCount, 2);
  RValue c = Num(1);
  RValue_Assign(&c, &a);
  EXPECT_EQ(rec->m_refCount, 3);
  // Three holders share the record at this point. Two frees bring the count from 3 to 1, and the
  // text must still be readable through c.
  RValue_FreeIfManaged(&a);
  RValue_FreeIfManaged(&b);
  EXPECT_EQ(rec->m_refCount, 1);
  EXPECT_STREQ(RValue_GetStringText(&c), "hello");
  RValue_FreeIfManaged(&c);  // the record and text go here; the asan build checks nothing leaks
}

TEST_F(ValueTest, SelfAssignmentKeepsTheString) {
  RValue a;
  Code_InitString(&a, "self");
  // The value is its own source and the count is 1. Releasing the target before securing the
  // source would destroy the text that is about to be copied.
  RValue_Assign(&a, &a);
  EXPECT_EQ(a.pRefString->m_refCount, 1);
  EXPECT_STREQ(RValue_GetStringText(&a), "self");
  RValue_FreeIfManaged(&a);
}

TEST_F(ValueTest, AssignmentReleasesTheOldString) {
  RValue a, b;
  Code_InitString(&a, "one");
  Code_InitString(&b, "two");
  RefString* two = b.pRefString;
  // This extra reference makes the count 2, so the record survives the assignment below and its
  // count can still be read afterwards. Without it, the check would touch freed memory.
  two->AddRef();  // watch the record
  RValue_Assign(&b, &a);
  EXPECT_EQ(two->m_refCount, 1);
  RefString::Release(two);
  // Both a and b hold "one" by now. Turning a into a number must give back its share, which leaves
  // b as the last holder with a count of 1.
  RValue_AssignReal(&a, 3.0);
  EXPECT_EQ(RValue_GetKind(&a), kKindNumber);
  EXPECT_EQ(b.pRefString->m_refCount, 1);
  RValue_FreeIfManaged(&b);
}

TEST_F(ValueTest, StringConstantsAreNeverFreed) {
  static const char kText[] = "constant";
  RValue constant;
  Code_InitStringConst(&constant, kText);
  RefString* rec = constant.pRefString;
  EXPECT_FALSE(rec->OwnsText());
  EXPECT_EQ(rec->Length(), 8);
  // The record points at the caller's array and makes no copy, so the array must outlive every
  // value that uses it. That is why kText is static.
  EXPECT_EQ(rec->m_Thing, kText);
  for (int i = 0; i < 100; ++i) {
    RValue copy;
    RValue_InitCopy(&copy, &constant);
    RValue_FreeIfManaged(&copy);
  }
  EXPECT_EQ(rec->m_refCount, 1);
  EXPECT_STREQ(RValue_GetStringText(&constant), "constant");
  RValue_FreeIfManaged(&constant);  // a static holder never does this; the text itself is not freed
}

TEST_F(ValueTest, NullStringsReadAsEmpty) {
  RValue a;
  // A null text still gets a record, whose text pointer is null. The value built further down has
  // no record at all, and readers must cope with both forms.
  Code_InitString(&a, nullptr);
  EXPECT_EQ(a.pRefString->m_Thing, nullptr);
  EXPECT_STREQ(RValue_GetStringText(&a), "");
  EXPECT_EQ(RValue_ToReal(&a), 0.0);
  EXPECT_FALSE(RValue_ToBool(&a));
  RValue_FreeIfManaged(&a);
  RValue none = OfKind(kKindString, 0);
  EXPECT_STREQ(RValue_GetStringText(&none), "");
  EXPECT_EQ(RValue_Hash(&none), 0u);
  RValue_FreeIfManaged(&none);
}

TEST_F(ValueTest, SetStringFromItsOwnText) {
  RValue a;
  Code_InitString(&a, "keep me");
  // The new text has to be copied before the old record is released, because that release frees
  // the memory the argument points into.
  Code_SetString(&a, a.pRefString->m_Thing);  // the old record is the only holder of that text
  EXPECT_STREQ(RValue_GetStringText(&a), "keep me");
  EXPECT_EQ(a.flags, 0u);
  RValue_FreeIfManaged(&a);
}

TEST_F(ValueTest, SetStringFromRefSharesTheRecord) {
  RefString* rec = RefString_New("shared");
  RValue a = Num(1);
  Code_SetStringFromRef(&a, rec);
  // One reference belongs to the test from RefString_New and one to the value. Freeing the value
  // gives back its own, and the test must still release the first.
  EXPECT_EQ(rec->m_refCount, 2);
  RValue_FreeIfManaged(&a);
  EXPECT_EQ(rec->m_refCount, 1);
  RefString::Release(rec);
}

TEST_F(ValueTest, ManyCopiesAndReleases) {
  RValue base;
  Code_InitString(&base, "x");
  RValue copies[64];
  for (RValue& c : copies) RValue_InitCopy(&c, &base);
  // The 64 copies plus the base make 65 holders of a single record.
  EXPECT_EQ(base.pRefString->m_refCount, 65);
  for (RValue& c : copies) RValue_FreeIfManaged(&c);
  EXPECT_EQ(base.pRefString->m_refCount, 1);
  RValue_FreeIfManaged(&base);
}

// ---- array seams ----

struct ArrayCounts {
  int inc = 0, dec = 0, addRef = 0, release = 0;
};
ArrayCounts g_arrays;

TEST_F(ValueTest, ArrayReferencesGoThroughTheSeams) {
  // The stubs capture nothing and count into this global, so it is reset first to keep totals from
  // an earlier run out of the checks.
  g_arrays = {};
  g_ValueSeams.arrayIncRef = [](RefDynamicArrayOfRValue*) { ++g_arrays.inc; };
  g_ValueSeams.arrayDecRef = [](RefDynamicArrayOfRValue*) { ++g_arrays.dec; };
  g_ValueSeams.arrayAddRef = [](RefDynamicArrayOfRValue*) { ++g_arrays.addRef; };
  g_ValueSeams.arrayRelease = [](RefDynamicArrayOfRValue*) { ++g_arrays.release; };
  int storage = 0;
  // The address of a plain int stands in for an array. This works because the four stubs above
  // only count and never look inside it.
  RValue arr = OfKind(kKindArray, reinterpret_cast<intptr_t>(&storage));
  RValue copy;
  RValue_InitCopy(&copy, &arr);
  EXPECT_EQ(g_arrays.addRef, 1);
  RValue dest = Num(0);
  RValue_Assign(&dest, &arr);  // pinned while dest is released, then copied
  EXPECT_EQ(g_arrays.inc, 1);
  EXPECT_EQ(g_arrays.dec, 1);
  EXPECT_EQ(g_arrays.addRef, 2);
  RValue_FreeIfManaged(&copy);
  RValue_FreeIfManaged(&dest);
  // The two releases match the two addRef calls, from the copy and from the assignment. The pin is
  // a separate inc and dec pair that has already cancelled out, and arr itself never took a
  // reference.
  EXPECT_EQ(g_arrays.release, 2);
}

struct OwnedThing : RValueOwnedObject {
  static inline int destroyed = 0;
  // Deleting through the base pointer reaches this destructor because the base destructor is
  // virtual, as override requires.
  ~OwnedThing() override { ++destroyed; }
};

TEST_F(ValueTest, OwnedPointerIsDeletedOnFree) {
  OwnedThing::destroyed = 0;
  RValue p;
  RValue_InitPointer(&p, new OwnedThing);
  p.flags = kRValueFlagOwnsPointer;
  RValue_FreeIfManaged(&p);  // not a managed kind: nothing happens
  EXPECT_EQ(OwnedThing::destroyed, 0);
  // RValue_FreeIfManaged acts on strings, arrays and structs, so an owned pointer needs this
  // unconditional call to be deleted.
  RValue_Free(&p);
  EXPECT_EQ(OwnedThing::destroyed, 1);
}

// ---- conversions ----

struct RealCase {
  RValue v;
  double expected;
};

TEST_F(ValueTest, ToRealTable) {
  // Text is read as far as it makes a number: "12abc" gives 12, "0x10" gives 16, "0b101" gives 4 +
  // 1 = 5, and "ref 7" gives the number after the word. These objects are declared before the
  // table, so they outlive the entries that use their strings.
  Str s12("12abc"), sHex("0x10"), sBin("0b101"), sRef("ref 7"), sSpace("  4.5");
  RealCase cases[] = {
      {Num(1.5), 1.5},       {Bool(true), 1.0},         {I32(-7), -7.0},          {I64(1LL << 40), 1099511627776.0},
      {OfKind(kKindRef, 9), 9.0}, {s12.v, 12.0},      {sHex.v, 16.0},           {sBin.v, 5.0},
      {sRef.v, 7.0},         {sSpace.v, 4.5},
  };
  for (const RealCase& c : cases) EXPECT_EQ(RValue_ToReal(&c.v), c.expected) << RValue_KindName(&c.v);
}

TEST_F(ValueTest, ToRealErrors) {
  Str abc("abc");
  EXPECT_EQ(ErrorOf([&] { RValue_ToReal(&abc.v); }), "unable to convert string \"abc\" to number");
  RValue unset = Unset();
  EXPECT_EQ(ErrorOf([&] { RValue_ToReal(&unset); }), "REAL argument is unset");
  RValue arr = OfKind(kKindArray);
  EXPECT_EQ(ErrorOf([&] { RValue_ToReal(&arr); }), "REAL argument incorrect type array");
  RValue undef = Undef();
  EXPECT_EQ(ErrorOf([&] { RValue_ToReal(&undef); }), "REAL argument incorrect type undefined");
  // Suppressed: the fallback result.
  g_bErrorsSuppressed = true;
  // With errors suppressed the call returns instead of raising. Since 0 is also a valid result,
  // g_bErrorHappened is what tells a failure apart.
  EXPECT_EQ(RValue_ToReal(&abc.v), 0.0);
  EXPECT_TRUE(g_bErrorHappened);
}

TEST_F(ValueTest, ToInt32Table) {
  Str s("  42"), bin("0b11"), big("99999999999"), neg("-12");
  RValue nan = Num(std::nan(""));
  EXPECT_EQ(RValue_ToInt32(&nan), INT32_MIN);
  RValue huge = Num(3000000000.0);
  // A real out of range gives the lowest value, whatever its sign. A string out of range is
  // clamped to the nearer end instead, as "99999999999" shows below.
  EXPECT_EQ(RValue_ToInt32(&huge), INT32_MIN);
  RValue trunc = Num(-2.9);
  EXPECT_EQ(RValue_ToInt32(&trunc), -2);
  RValue b = Bool(true);
  EXPECT_EQ(RValue_ToInt32(&b), 1);
  RValue wide = I64(0x1'0000'0005LL);
  // A 64-bit integer is neither clamped nor rejected: the low 32 bits are kept, so 0x100000005
  // becomes 5. Pointers follow the same rule.
  EXPECT_EQ(RValue_ToInt32(&wide), 5);
  RValue ptr = OfKind(kKindPtr, 0x1'0000'0007LL);
  EXPECT_EQ(RValue_ToInt32(&ptr), 7);
  EXPECT_EQ(RValue_ToInt32(&s.v), 42);
  EXPECT_EQ(RValue_ToInt32(&bin.v), 3);
  EXPECT_EQ(RValue_ToInt32(&big.v), INT32_MAX);  // saturates as a 32-bit long
  EXPECT_EQ(RValue_ToInt32(&neg.v), -12);
}

// Truncation toward zero; NaN, the infinities and anything outside the range give its lowest value.
TEST_F(ValueTest, TruncationEdges) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // The range applies after the fraction is dropped, so 2147483647.9 and -2147483648.9 still fit
  // in 32 bits. The value 9223372036854774784 is 2^63 - 1024, the largest double below 2^63; the
  // next one up is already out of range for 64 bits.
  struct Case {
    double d;
    int32_t i32;
    int64_t i64;
  } cases[] = {
      {-2.9, -2, -2},
      {2147483647.9, INT32_MAX, 2147483647},
      {2147483648.0, INT32_MIN, 2147483648LL},
      {-2147483648.9, INT32_MIN, -2147483648LL},
      {-2147483649.0, INT32_MIN, -2147483649LL},
      {9223372036854774784.0, INT32_MIN, 9223372036854774784LL},
      {9223372036854775808.0, INT32_MIN, INT64_MIN},
      {-9223372036854775808.0, INT32_MIN, INT64_MIN},
      {-1e300, INT32_MIN, INT64_MIN},
      {inf, INT32_MIN, INT64_MIN},
      {-inf, INT32_MIN, INT64_MIN},
      {nan, INT32_MIN, INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Real_TruncToInt32(c.d), c.i32) << c.d;
    EXPECT_EQ(Real_TruncToInt64(c.d), c.i64) << c.d;
  }
  // Values only known at run time take the same path as the constants above.
  volatile double big = 1e19;
  EXPECT_EQ(Real_TruncToInt64(big), INT64_MIN);
  EXPECT_EQ(Real_TruncToInt32(big), INT32_MIN);
}

TEST_F(ValueTest, ToInt32Errors) {
  Str abc("abc");
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt32(&abc.v); }), "unable to convert string \"abc\" to integer");
  RValue arr = OfKind(kKindArray);
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt32(&arr); }), "I32 argument is array");
  RValue undef = Undef();
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt32(&undef); }), "I32 argument is undefined");
  RValue unset = Unset();
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt32(&unset); }), "I32 argument is unset");
  RValue null = OfKind(kKindNull);
  // Kinds without a wording of their own are reported by number, here 12 for null, whereas
  // RValue_ToReal prints the kind's name.
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt32(&null); }), "I32 argument incorrect type 12");
}

TEST_F(ValueTest, ToInt64Table) {
  RValue pinf = Num(INFINITY), ninf = Num(-INFINITY), nan = Num(std::nan(""));
  // Infinities go to the end that matches their sign and NaN gives 0, unlike Real_TruncToInt64,
  // which returns INT64_MIN for all three. Finite values out of range do get INT64_MIN, even the
  // positive 1e19.
  EXPECT_EQ(RValue_ToInt64(&pinf), INT64_MAX);
  EXPECT_EQ(RValue_ToInt64(&ninf), INT64_MIN);
  EXPECT_EQ(RValue_ToInt64(&nan), 0);
  RValue beyond = Num(1e19), below = Num(-1e19);
  EXPECT_EQ(RValue_ToInt64(&beyond), INT64_MIN);
  EXPECT_EQ(RValue_ToInt64(&below), INT64_MIN);
  RValue edge = Num(-9223372036854775808.0);
  EXPECT_EQ(RValue_ToInt64(&edge), INT64_MIN);
  RValue neg = I32(-5);
  EXPECT_EQ(RValue_ToInt64(&neg), -5);
  Str s("9000000000"), bin("0b1000");
  // Nine billion does not fit in 32 bits, so this fails if the text is parsed through a narrower
  // type.
  EXPECT_EQ(RValue_ToInt64(&s.v), 9000000000LL);
  EXPECT_EQ(RValue_ToInt64(&bin.v), 8);
  Str abc("abc");
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt64(&abc.v); }), "unable to convert string \"abc\" to int64");
  RValue arr = OfKind(kKindArray);
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt64(&arr); }), "INT64 argument is array");
  RValue undef = Undef();
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt64(&undef); }), "I64 argument is undefined");
  RValue unset = Unset();
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt64(&unset); }), "I64 argument is unset");
  RValue acc = OfKind(kKindAccessor);
  EXPECT_EQ(ErrorOf([&] { RValue_ToInt64(&acc); }), "I64 argument incorrect type 11");
}

TEST_F(ValueTest, ToBoolTable) {
  Str tru("TRUE"), fal("false"), num("0.7"), yes("yes");
  RValue a = Num(0.6), b = Num(0.5), c = I32(1), d = I32(0), e = I64(-1), u = Undef();
  RValue p = OfKind(kKindPtr, 8), np = OfKind(kKindPtr, 0);
  EXPECT_TRUE(RValue_ToBool(&a));
  // Exactly one half is false; a real has to be greater than 0.5 to count as true.
  EXPECT_FALSE(RValue_ToBool(&b));
  EXPECT_TRUE(RValue_ToBool(&c));
  EXPECT_FALSE(RValue_ToBool(&d));
  // A negative integer is false, so this is not a plain test for nonzero. Pointers differ: a
  // nonzero address is true.
  EXPECT_FALSE(RValue_ToBool(&e));
  EXPECT_FALSE(RValue_ToBool(&u));
  EXPECT_TRUE(RValue_ToBool(&p));
  EXPECT_FALSE(RValue_ToBool(&np));
  EXPECT_TRUE(RValue_ToBool(&tru.v));
  EXPECT_FALSE(RValue_ToBool(&fal.v));
  EXPECT_TRUE(RValue_ToBool(&num.v));
  EXPECT_EQ(ErrorOf([&] { RValue_ToBool(&yes.v); }), "unable to convert string \"yes\" to bool");
  RValue arr = OfKind(kKindArray), unset = Unset(), null = OfKind(kKindNull);
  EXPECT_EQ(ErrorOf([&] { RValue_ToBool(&arr); }), "bool argument is array");
  EXPECT_EQ(ErrorOf([&] { RValue_ToBool(&unset); }), "bool argument is unset");
  EXPECT_EQ(ErrorOf([&] { RValue_ToBool(&null); }), "bool argument incorrect type 12");
}

TEST_F(ValueTest, ToPointerTable) {
  Str hex("ff"), hex64("1234567890abcdef");
  RValue n = Num(4096.7), i = I32(-1), big = Num(1e30);
  EXPECT_EQ(RValue_ToPointer(&n), 4096);
  // The 32-bit value is sign-extended, so -1 stays -1 and does not turn into 0xFFFFFFFF.
  EXPECT_EQ(RValue_ToPointer(&i), -1);
  EXPECT_EQ(RValue_ToPointer(&big), INT64_MIN);  // range-checked, never a trap
  // Pointer text is read as hexadecimal without needing a prefix: "ff" is 15 * 16 + 15 = 255.
  EXPECT_EQ(RValue_ToPointer(&hex.v), 255);
  EXPECT_EQ(RValue_ToPointer(&hex64.v), 0x1234567890abcdefLL);
  RValue u = Undef(), unset = Unset(), null = OfKind(kKindNull);
  EXPECT_EQ(ErrorOf([&] { RValue_ToPointer(&u); }), "PTR argument is undefined");
  EXPECT_EQ(ErrorOf([&] { RValue_ToPointer(&unset); }), "PTR argument is unset");
  EXPECT_EQ(ErrorOf([&] { RValue_ToPointer(&null); }), "PTR argument incorrect type 12");
}

TEST_F(ValueTest, HashTable) {
  RValue n = Num(42.9), u = Undef(), i = I32(77);
  // A number hashes to its integer part, so 42.9 and 42 share a hash.
  EXPECT_EQ(RValue_Hash(&n), 42u);
  EXPECT_EQ(RValue_Hash(&u), 1u);
  EXPECT_EQ(RValue_Hash(&i), 77u);
  Str abc("abc");
  // Pinning the result for a fixed text makes a change to the string hash show up here.
  EXPECT_EQ(RValue_Hash(&abc.v), 0xCADBBE3Du);
  RValue unset = Unset();
  EXPECT_EQ(ErrorOf([&] { RValue_Hash(&unset); }), "HASH argument is unset");
  RValue nullArray = OfKind(kKindArray, 0);
  EXPECT_EQ(RValue_Hash(&nullArray), 0u);
}

TEST_F(ValueTest, StructConversionsUseToNumber) {
  // The stub gives a different number for each setting of int64Flag, so the results below reveal
  // which one a conversion asked for.
  g_ValueSeams.toNumber = [](RValue* out, const RValue*, bool int64Flag) {
    if (int64Flag)
      RValue_InitInt64(out, 1LL << 40);
    else
      RValue_InitReal(out, 6.5);
    return int32_t{0};
  };
  int dummy = 0;
  RValue s = OfKind(kKindStruct, reinterpret_cast<intptr_t>(&dummy));
  EXPECT_EQ(RValue_ToReal(&s), 6.5);
  // The 6 comes from 6.5 truncated. Had the 64-bit form been requested, the low 32 bits of 1 << 40
  // would have given 0.
  EXPECT_EQ(RValue_ToInt32(&s), 6);
  EXPECT_EQ(RValue_ToInt64(&s), 1LL << 40);
  EXPECT_TRUE(RValue_ToBool(&s));
}

// ---- string parsing ----

TEST_F(ValueTest, ParseNumber) {
  double d = 0;
  EXPECT_TRUE(String_ParseNumber("0b101", &d));
  EXPECT_EQ(d, 5.0);
  EXPECT_TRUE(String_ParseNumber("12abc", &d));
  EXPECT_EQ(d, 12.0);
  EXPECT_TRUE(String_ParseNumber("ref 7", &d));
  EXPECT_EQ(d, 7.0);
  EXPECT_TRUE(String_ParseNumber("inf", &d));
  EXPECT_TRUE(std::isinf(d));
  EXPECT_TRUE(String_ParseNumber("-1e3", &d));
  EXPECT_EQ(d, -1000.0);
  EXPECT_FALSE(String_ParseNumber("abc", &d));
  EXPECT_FALSE(String_ParseNumber("", &d));
  // A binary prefix with no digits after it fails as a whole; it does not fall back to reading the
  // leading 0.
  EXPECT_FALSE(String_ParseNumber("0b", &d));
  EXPECT_FALSE(String_ParseNumber("ref x", &d));
}

TEST_F(ValueTest, ParseBoolAndIntegers) {
  bool b = false;
  EXPECT_TRUE(String_ParseBool("TrUe", &b));
  EXPECT_TRUE(b);
  // The return value says whether the text could be parsed, and the result goes to b. Here parsing
  // succeeds and 0.2 yields false, replacing the true left by the call above.
  EXPECT_TRUE(String_ParseBool("0.2", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(String_ParseBool("yes", &b));
  int32_t i = 0;
  // One below the 32-bit minimum still counts as parsed and is clamped, as is the 20-digit text in
  // the 64-bit case.
  EXPECT_TRUE(String_ParseInt32("-2147483649", &i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_TRUE(String_ParseInt32("0b111", &i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(String_ParseInt32("x1", &i));
  int64_t l = 0;
  EXPECT_TRUE(String_ParseInt64("99999999999999999999", &l));
  EXPECT_EQ(l, INT64_MAX);
  bool failed = false;
  // With false as the second argument nothing is raised: the caller gets 0 and must look at
  // failed. With true, the same kind of bad text raises the error, as the checks below show.
  EXPECT_EQ(String_ToInt64("zz", false, &failed), 0);
  EXPECT_TRUE(failed);
  failed = false;
  EXPECT_EQ(ErrorOf([&] { String_ToReal("q", true, &failed); }), "unable to convert string \"q\" to float");
  EXPECT_EQ(ErrorOf([&] { String_ToBool("q", true, &failed); }), "unable to convert string \"q\" to bool");
  EXPECT_EQ(ErrorOf([&] { String_ToInt64("q", true, &failed); }), "unable to convert string \"q\" to int64");
}

TEST_F(ValueTest, ConversionTextIsNeverAFormat) {
  // The text must come back unchanged inside the message. If it were used as the format itself, %s
  // would read and %n would write through arguments that nobody passed.
  Str tricky("%s%n%d");
  EXPECT_EQ(ErrorOf([&] { RValue_ToReal(&tricky.v); }), "unable to convert string \"%s%n%d\" to number");
}

// ---- C-string helpers ----

TEST_F(ValueTest, CStringHelpers) {
  char* d = String_Duplicate("abc");
  EXPECT_STREQ(d, "abc");
  // String_Concat returns a new block and leaves its inputs alone, so d and c are freed separately
  // below.
  char* c = String_Concat(d, "def");
  EXPECT_STREQ(c, "abcdef");
  char* only = String_Concat(nullptr, "x");
  EXPECT_STREQ(only, "x");
  // Two null inputs give null rather than an empty string, so there is no block to free.
  EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
  EXPECT_EQ(String_Duplicate(nullptr), nullptr);
  MemoryManager::Free(d);
  MemoryManager::Free(c);
  MemoryManager::Free(only);
  // The longest text for a 32-bit value is 32 binary digits plus the terminator, which fits.
  char buf[40];
  EXPECT_STREQ(Support_IntToText(-42, buf, 10), "-42");
  EXPECT_STREQ(Support_IntToText(255, buf, 16), "ff");
  // A minus sign appears in base 10, while base 16 shows the 32-bit pattern of a negative number,
  // so -1 becomes eight f digits.
  EXPECT_STREQ(Support_IntToText(-1, buf, 16), "ffffffff");
  EXPECT_STREQ(Support_IntToText(5, buf, 2), "101");
}

}  // namespace
