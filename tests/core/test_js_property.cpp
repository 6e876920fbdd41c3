// The struct runtime's property protocol and conversions: attribute flags on define, put and delete,
// accessors, array-like objects, and the conversion and comparison tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Method.h"
#include "core/Function_Struct.h"
#include "core/JS_Property.h"
#include "core/Object_Types.h"
#include "error_fixture.h"
#include "script/Script.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace js_property_test {

using script::Value;
using testing_core::ErrorOf;

// Checks the property protocol and the conversions of script structs by calling the runtime's
// functions directly. Small helpers build values and native methods, and the fixture's static
// functions wrap the define, get, own-property and delete calls, so that tests can state
// attributes and results in one line. Value holds what the tests create, while raw RValue copies
// serve as descriptors and views. Most conversion tests walk a table in which a row gives the
// input and the expected result.
constexpr double kNaN = NAN;
constexpr double kInf = INFINITY;

Value Number(double d) { return Value(d); }
Value Text(const char* t) { return Value(t); }
// Filled in by hand field by field, then handed to Value::Adopt. The payload is cleared as well,
// so that the value has no undefined bits.
Value Null() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = kKindNull;
  return Value::Adopt(v);
}
Value Struct(TdObjectBase* object) {
  RValue v;
  v.pObj = object;
  v.flags = 0;
  v.kind = kKindStruct;
  return Value::Adopt(v);
}

// Shared between RecordArgument and the accessor test, which resets it before a put. A setter
// called without arguments stores -1, so a value still at 0 means that the setter did not run.
double g_setterArgument = 0;
void ReturnFive(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitReal(result, 5); }
void ReturnText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Code_SetString(result, "as text"); }
// Reads js_a from whatever self it is given, which lets a test tell whether a getter was called
// with the right struct. The cast is needed because native routines receive self as CInstance,
// even when it is a struct.
void ReturnSelfA(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  RValue_InitCopy(result, reinterpret_cast<TdObjectBase*>(self)->GetOrAddMemberByName("js_a"));
}
void RecordArgument(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  g_setterArgument = argc > 0 ? RValue_ToReal(&args[0]) : -1;
}

class JSPropertyTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    StructRuntime_Install();
  }
  static Value NewObject() {
    Value v = Value::Undefined();
    JS_NewObject(v.Raw());
    return v;
  }
  // The last argument says whether the function may be used with new; the instanceof test passes
  // true and shows the difference.
  static Value Function(NativeRoutine routine) { return Struct(JS_NewNativeFunction(routine, 0, false)); }
  // An accessor value as the struct-literal builtin makes it: getter and setter method objects.
  static Value Accessor(const Value& getter, const Value& setter) {
    Value v = Value::Undefined();
    // The builtin takes the setter first and the getter second, the reverse of this helper's
    // parameters. Swapping them would make a read call the setter.
    const RValue args[2] = {*setter.Raw(), *getter.Raw()};
    F_NewProperty(v.Raw(), nullptr, nullptr, 2, const_cast<RValue*>(args));
    return v;
  }
  static int32_t Define(const Value& object, const char* name, const Value& value, uint32_t flags, bool strict) {
    // The attributes travel in the flags field of the descriptor, so they are set on a copy and
    // the caller's value stays as it is. The result is 1 when the definition is accepted, 0 when
    // it is refused, and 2 when it is refused in strict mode.
    RValue desc = *value.Raw();
    desc.flags = flags;
    return JS_DefineOwnProperty(object.Object(), name, &desc, strict);
  }
  // The property seen along the chain, as a value of its own.
  static Value Get(const Value& object, const char* name) {
    // Goes through the prototype chain and runs a getter where it meets one, unlike Own below,
    // which returns the stored member itself.
    Value v = Value::Undefined();
    JS_GetPropertyValue(object.Object(), v.Raw(), name);
    return v;
  }
  static RValue Own(const Value& object, const char* name) {
    // Looks at the object alone and gives the stored value with its flags. For an accessor that is
    // the accessor, not the getter's result; for a missing member the kind is kKindUnset, which is
    // how the tests tell missing from undefined.
    RValue view;
    JS_GetOwnProperty(object.Object(), &view, name);
    return view;
  }
  static uint32_t OwnKind(const Value& object, const char* name) {
    const RValue view = Own(object, name);
    return RValue_GetKind(&view);
  }
  static bool Delete(const Value& object, const char* name, bool strict) {
    Value out = Value::Undefined();
    JS_DeleteProperty(object.Object(), out.Raw(), name, strict);
    return out.Bool();
  }
  static std::string ToText(const Value& v) {
    Value out = Value::Undefined();
    // Checks the status along with the text, so a failed conversion is reported even where a test
    // compares only strings.
    EXPECT_EQ(JS_ToString(out.Raw(), v.Raw()), kJSDone);
    return out.Text();
  }
};

// ---- attributes ----

TEST_F(JSPropertyTest, DefineHonoursExtensibleConfigurableAndWritable) {
  const Value object = NewObject();
  EXPECT_EQ(Define(object, "js_a", 1, kPropAll, false), 1);
  EXPECT_EQ(Own(object, "js_a").flags, kPropAll);
  EXPECT_EQ(Define(object, "js_fixed", 2, 0, false), 1) << "neither configurable nor writable";
  // Configurable and writable but not enumerable, so the table's last row can change both its
  // value and its flags, from 3 to 4 and to kPropAll.
  EXPECT_EQ(Define(object, "js_hidden", 3, kPropConfigurable | kPropWritable, false), 1);

  struct Case {
    const char* what;
    const char* name;
    double value;
    uint32_t flags;
    int32_t strict, lax;  // results with and without strict
  } cases[] = {
      {"same value and flags change nothing", "js_fixed", 2, 0, 1, 1},
      {"another value of a fixed member", "js_fixed", 9, 0, 2, 0},
      {"making a fixed member writable", "js_fixed", 2, kPropWritable, 2, 0},
      {"making a fixed member configurable", "js_fixed", 2, kPropConfigurable, 2, 0},
      {"making a fixed member enumerable", "js_fixed", 2, kPropEnumerable, 2, 0},
      {"a configurable member takes anything", "js_hidden", 4, kPropAll, 1, 1},
  };
  for (const Case& c : cases) {
    // Both calls of a row work on the same object. That is sound because a refused definition
    // leaves the member alone, and an accepted one repeated with the same value and flags is
    // accepted again. Setting js_fixed to 9, for instance, gives 2 here, 0 on the next line, and
    // the member still holds 2.
    EXPECT_EQ(Define(object, c.name, c.value, c.flags, true), c.strict) << c.what;
    EXPECT_EQ(Define(object, c.name, c.value, c.flags, false), c.lax) << c.what;
  }
  EXPECT_EQ(Get(object, "js_fixed").Real(), 2.0) << "refusals changed nothing";
  // The refused rows asked for one extra attribute each, so flags still at 0 show that none was
  // applied on the way to the refusal.
  EXPECT_EQ(Own(object, "js_fixed").flags, 0u);
  EXPECT_EQ(Get(object, "js_hidden").Real(), 4.0);
  EXPECT_EQ(Own(object, "js_hidden").flags, kPropAll);

  // A non-extensible struct takes no new members.
  object.Object()->m_flags &= ~kObjFlagExtensible;
  EXPECT_EQ(Define(object, "js_new", 1, kPropAll, true), 2);
  EXPECT_EQ(Define(object, "js_new", 1, kPropAll, false), 0);
  // The refused name was not even added as an undefined member.
  EXPECT_EQ(OwnKind(object, "js_new"), kKindUnset);
  EXPECT_EQ(Define(object, "js_a", 5, kPropAll, true), 1) << "existing members still change";
}

TEST_F(JSPropertyTest, PutWritesOnlyWritableMembers) {
  const Value prototype = NewObject();
  // Without kPropWritable the member is read-only, and that also blocks a put on an object that
  // merely inherits it.
  Define(prototype, "js_inherited", 1, kPropEnumerable, false);  // read-only
  Define(prototype, "js_open", 1, kPropAll, false);
  const Value object = NewObject();
  object.Object()->SetPrototype(prototype.Object());
  Define(object, "js_ro", 1, kPropEnumerable, false);

  EXPECT_FALSE(JS_CanPut(object.Object(), "js_ro"));
  EXPECT_FALSE(JS_CanPut(object.Object(), "js_inherited")) << "an inherited read-only member";
  EXPECT_TRUE(JS_CanPut(object.Object(), "js_open"));
  // A name found nowhere may be put as long as the object is extensible; the end of the test
  // clears that flag and expects the opposite.
  EXPECT_TRUE(JS_CanPut(object.Object(), "js_nothing"));

  JS_Put(object.Object(), Value(2).Raw(), "js_ro", false);
  EXPECT_EQ(Get(object, "js_ro").Real(), 1.0) << "silently ignored";
  // The strict form reports the refusal instead of ignoring it, and this is the message text it
  // carries.
  EXPECT_EQ(ErrorOf([&] { JS_Put(object.Object(), Value(2).Raw(), "js_ro", true); }), "NoMessage");
  JS_Put(object.Object(), Value(3).Raw(), "js_inherited", false);
  // The put neither wrote to the prototype's member nor shadowed it with an own one.
  EXPECT_EQ(OwnKind(object, "js_inherited"), kKindUnset);

  JS_Put(object.Object(), Value(4).Raw(), "js_open", false);
  // A writable inherited member does not receive the value. The object gets its own member, 4
  // here, while the prototype keeps 1.
  EXPECT_EQ(Own(object, "js_open").flags, kPropAll) << "a new own member with every attribute";
  EXPECT_EQ(Get(prototype, "js_open").Real(), 1.0) << "the prototype's member stays";
  Define(object, "js_enum_only", 1, kPropEnumerable | kPropWritable, false);
  JS_Put(object.Object(), Value(5).Raw(), "js_enum_only", false);
  EXPECT_EQ(Get(object, "js_enum_only").Real(), 5.0);
  // A put replaces the value and leaves the attributes alone, whereas a define carries attributes
  // of its own. The member is not configurable, yet being writable is enough.
  EXPECT_EQ(Own(object, "js_enum_only").flags, kPropEnumerable | kPropWritable) << "a put keeps the flags";

  object.Object()->m_flags &= ~kObjFlagExtensible;
  EXPECT_FALSE(JS_CanPut(object.Object(), "js_nothing"));
}

TEST_F(JSPropertyTest, DeleteRemovesConfigurableMembersOnly) {
  const Value prototype = NewObject();
  Define(prototype, "js_a", 1, kPropAll, false);
  const Value object = NewObject();
  object.Object()->SetPrototype(prototype.Object());
  // Text here and a number on the prototype, so the read after the delete shows which of the two
  // members was found.
  Define(object, "js_a", Text("own"), kPropAll, false);
  Define(object, "js_fixed", 2, kPropEnumerable, false);

  EXPECT_TRUE(Delete(object, "js_a", true));
  EXPECT_EQ(OwnKind(object, "js_a"), kKindUnset);
  EXPECT_EQ(Get(object, "js_a").Real(), 1.0) << "the prototype's member shows again";
  EXPECT_FALSE(JS_HasProperty(NewObject().Object(), "js_a"));
  EXPECT_TRUE(JS_HasProperty(object.Object(), "js_a"));
  // Deleting a name that is not there counts as success, even in strict mode.
  EXPECT_TRUE(Delete(object, "js_never_there", true));

  EXPECT_FALSE(Delete(object, "js_fixed", false));
  // The same refusal that returned false without strict becomes an error with it; the value below
  // shows that neither attempt removed the member.
  EXPECT_EQ(ErrorOf([&] { Delete(object, "js_fixed", true); }),
            "Trying to delete a non-configurable variable in a strict mode script.");
  EXPECT_EQ(Get(object, "js_fixed").Real(), 2.0);
}

TEST_F(JSPropertyTest, AccessorsRunTheirGetterAndSetter) {
  const Value object = NewObject();
  // The value that ReturnSelfA picks up: reading 11 through js_both proves that the getter got
  // this struct as self.
  object.Object()->AddReal("js_a", 11, kPropAll);
  Define(object, "js_both", Accessor(Function(ReturnSelfA), Function(RecordArgument)), kPropAll, false);
  Define(object, "js_getter", Accessor(Function(ReturnFive), Value::Undefined()), kPropAll, false);
  Define(object, "js_setter", Accessor(Value::Undefined(), Function(RecordArgument)), kPropAll, false);

  EXPECT_EQ(Get(object, "js_both").Real(), 11.0) << "the getter runs with the struct as self";
  EXPECT_EQ(Get(object, "js_getter").Real(), 5.0);
  EXPECT_EQ(Get(object, "js_setter").Kind(), kKindUndefined) << "no getter reads undefined";

  g_setterArgument = 0;
  JS_Put(object.Object(), Value(8).Raw(), "js_both", false);
  EXPECT_EQ(g_setterArgument, 8.0);
  const RValue own = Own(object, "js_both");
  // The put handed 8 to the setter and did not overwrite the member, so later reads still run the
  // getter.
  EXPECT_TRUE(JS_IsAccessorValue(&own)) << "the accessor itself stays";
  EXPECT_FALSE(JS_CanPut(object.Object(), "js_getter")) << "no setter";
  g_setterArgument = 0;
  JS_Put(object.Object(), Value(9).Raw(), "js_getter", false);
  // Still 0 after the reset: with no setter the put is dropped, and the getter goes on returning
  // 5.
  EXPECT_EQ(g_setterArgument, 0.0);
  EXPECT_EQ(Get(object, "js_getter").Real(), 5.0);

  // A struct whose prototype holds the accessor takes the value through the setter.
  const Value derived = NewObject();
  derived.Object()->SetPrototype(object.Object());
  JS_Put(derived.Object(), Value(3).Raw(), "js_setter", false);
  EXPECT_EQ(g_setterArgument, 3.0);
  // A setter found on the prototype takes the value, so the put makes no own member, in contrast
  // to the plain writable member in the put test.
  EXPECT_EQ(OwnKind(derived, "js_setter"), kKindUnset);
}

// ---- array-like objects ----

TEST_F(JSPropertyTest, ArgumentsObjectsExposeTheirElementsByIndex) {
  CScriptRef* method = JS_NewNativeFunction(ReturnFive, 3, false);
  const Value methodValue = Struct(method);
  const Value one = Text("one");
  Value out = Value::Undefined();
  // One argument for a method declared with three: length reports the 1 that was passed, while
  // indexes 1 and 2 exist as undefined and index 3 does not exist at all.
  JS_MakeArgumentsObject(out.Raw(), method, 1, const_cast<RValue*>(one.Raw()), false);
  TdObjectBase* arguments = out.Object();
  ASSERT_NE(arguments, nullptr);
  EXPECT_STREQ(arguments->m_className, "Arguments");
  EXPECT_EQ(Get(out, "length").Real(), 1.0);
  EXPECT_STREQ(Get(out, "0").Text(), "one");
  EXPECT_EQ(Own(out, "0").flags, kPropAll);
  EXPECT_EQ(Get(out, "2").Kind(), kKindUndefined) << "slots up to the declared length read undefined";
  EXPECT_EQ(OwnKind(out, "3"), kKindUnset);
  EXPECT_EQ(Get(out, "callee").Object(), method);
  EXPECT_EQ(Own(out, "callee").flags, kPropMethod);

  JS_Put(arguments, Text("uno").Raw(), "0", false);
  EXPECT_STREQ(Get(out, "0").Text(), "uno");
  EXPECT_TRUE(Delete(out, "0", false));
  // Deleting an element empties its slot and does not move the ones after it, so the index reads
  // undefined afterwards. Index 7 lies outside the store, and there the delete reports false.
  EXPECT_EQ(Get(out, "0").Kind(), kKindUndefined);
  EXPECT_FALSE(Delete(out, "7", false)) << "past the store";

  Value strict = Value::Undefined();
  JS_MakeArgumentsObject(strict.Raw(), method, 1, const_cast<RValue*>(one.Raw()), true);
  // The strict form of the object leaves out callee; the non-strict one above refers back to the
  // method.
  EXPECT_EQ(OwnKind(strict, "callee"), kKindUnset);
}

TEST_F(JSPropertyTest, ArrayObjectsGrowTheirNumberedSlots) {
  const Value array = NewObject();
  // The array is assembled by hand: the class name marks the struct as an array, and a second
  // struct, placed in the element store member, holds the items in its numbered slots.
  array.Object()->m_className = "Array";
  TdObjectBase* store = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  RValue* member = array.Object()->GetWriteSlot(kElementStoreMember);
  member->pObj = store;
  member->flags = 0;
  member->kind = kKindStruct;

  RValue desc = *Value(7).Raw();
  desc.flags = kPropAll;
  EXPECT_EQ(JS_ArrayDefine(array.Object(), "3", &desc, false), 1);
  // Defining index 3 on an empty store extends it to 3 + 1 = 4 slots, and slots 0 to 2 have to be
  // filled with undefined rather than left unset.
  EXPECT_EQ(store->m_slotCount, 4u);
  EXPECT_EQ(RValue_GetKind(&store->m_numberedSlots[1]), kKindUndefined) << "the gap reads undefined";
  EXPECT_EQ(store->m_numberedSlots[3].val, 7.0);
  // The element gets kPropMethod as its flags, although the descriptor asked for kPropAll.
  EXPECT_EQ(store->m_numberedSlots[3].flags, kPropMethod);
  Value element = Value::Undefined();
  EXPECT_TRUE(JS_GetIndexedValue(array.Raw(), Value(3).Raw(), element.Raw()));
  EXPECT_EQ(element.Real(), 7.0);
  // The result says whether the value could be indexed at all, not whether the element exists.
  // Index 10 of four succeeds with undefined, while indexing the number 1 below returns false.
  EXPECT_TRUE(JS_GetIndexedValue(array.Raw(), Value(10).Raw(), element.Raw()));
  EXPECT_EQ(element.Kind(), kKindUndefined) << "past the end";
  EXPECT_FALSE(JS_GetIndexedValue(Value(1).Raw(), Value(0).Raw(), element.Raw()));
  EXPECT_TRUE(Delete(array, "3", false));
  // The store still has four slots after the delete above, so index 4 is the first one past its
  // end.
  EXPECT_FALSE(Delete(array, "4", false));
}

// ---- conversions ----

TEST_F(JSPropertyTest, NumbersFromText) {
  struct Case {
    const char* text;
    double expected;  // NaN for NaN
    uint32_t kind;
  } cases[] = {
      {"  42  ", 42, kKindNumber},
      {"42abc", kNaN, kKindNumber},
      {"0x1F", 31, kKindNumber},
      {"0X1f", 31, kKindNumber},
      {"0x", kNaN, kKindNumber},
      {"0x1g", kNaN, kKindNumber},
      {"0x1FFFFFFFF", 8589934591.0, kKindInt64},
      {"", 0, kKindNumber},
      {" \t\r\n", 0, kKindNumber},
      {"Infinity", kInf, kKindNumber},
      {"+Infinity ", kInf, kKindNumber},
      {"-Infinity", -kInf, kKindNumber},
      {"-1.5e3", -1500, kKindNumber},
      {".5", 0.5, kKindNumber},
      {"1e", kNaN, kKindNumber},
      {"abc", kNaN, kKindNumber},
      {"+", kNaN, kKindNumber},
      {"\xE3\x80\x80" "12\xE2\x80\xA9", 12, kKindNumber},     // U+3000 and U+2029 around it
      {"\xE0\xA4\x83" "5\xEF\xBB\xBF", 5, kKindNumber},       // U+0903 and U+FEFF count as white space
      {"\xC2\xA0" "9", 9, kKindNumber},                       // U+00A0
      {"\xC2\x85" "9", kNaN, kKindNumber},                    // U+0085 is not among the white space below 161
  };
  for (const Case& c : cases) {
    Value out = Value::Undefined();
    // Text that is not a number still converts successfully, to NaN; the status does not tell the
    // two apart.
    EXPECT_EQ(JS_ToNumber(out.Raw(), Text(c.text).Raw(), false), kJSDone) << c.text;
    // The kind depends on the size of hexadecimal text: 0x1F stays a plain number, whereas
    // 0x1FFFFFFFF, which is 2^33 - 1 and needs 33 bits, comes back as int64.
    EXPECT_EQ(out.Kind(), c.kind) << c.text;
    // An int64 result keeps its value in v64, so reading val would reinterpret those bits as a
    // double.
    const double got = out.Kind() == kKindInt64 ? static_cast<double>(out.Raw()->v64) : out.Raw()->val;
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.text;
      // Checks the bits too, since isnan accepts many patterns and NaN does not compare equal to
      // itself. The runtime is expected to store this particular one.
      EXPECT_EQ(static_cast<uint64_t>(out.Raw()->v64), 0x7FFFFFFFFFFFFFFFull) << "the stored NaN of " << c.text;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
  Value out = Value::Undefined();
  // With the last argument true, even a small hexadecimal number gives int64; 0x10 would fit a
  // plain number.
  JS_ToNumber(out.Raw(), Text("0x10").Raw(), true);
  EXPECT_EQ(out.Kind(), kKindInt64) << "the int64 flag";
  EXPECT_EQ(out.Raw()->v64, 16);
}

TEST_F(JSPropertyTest, NumbersFromOtherKinds) {
  const Value withValueOf = NewObject();
  withValueOf.Object()->AddValue("valueOf", Function(ReturnFive).Raw(), kPropMethod);
  const Value withToString = NewObject();
  // Its toString returns 5, so a conversion that tried it would give 5. The NaN expected in the
  // table shows that it is not consulted.
  withToString.Object()->AddValue("toString", Function(ReturnFive).Raw(), kPropMethod);
  struct Case {
    const char* what;
    Value value;
    double expected;
  } cases[] = {
      {"undefined", Value::Undefined(), 0},
      {"null", Null(), 0},
      {"true", Value(true), 1},
      {"int32", Value::Int32(-7), -7},
      {"int64", Value::Int64(1ll << 40), 1099511627776.0},
      {"struct with valueOf", withValueOf, 5},
      {"struct with only toString: numbers try valueOf alone", withToString, kNaN},
      {"struct without an object", Struct(nullptr), 0},
  };
  for (const Case& c : cases) {
    Value out = Value::Undefined();
    EXPECT_EQ(JS_ToNumber(out.Raw(), c.value.Raw(), false), kJSDone) << c.what;
    // Other kinds end up as a plain number, including int64: 2^40 is stored as the double
    // 1099511627776.
    EXPECT_EQ(out.Kind(), kKindNumber) << c.what;
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(out.Real())) << c.what;
    else
      EXPECT_EQ(out.Real(), c.expected) << c.what;
  }
  // The value routines reach the same conversion for structs.
  EXPECT_EQ(RValue_ToReal(withValueOf.Raw()), 5.0);
}

TEST_F(JSPropertyTest, IntegerConversions) {
  struct Case {
    // Inputs are cut towards zero and then wrapped modulo 2^32. So 4294967301 = 2^32 + 5 gives 5
    // in both columns, 2^31 turns into -2^31 when read as signed, and -1.5 becomes -1, which is
    // 2^32 - 1 unsigned. NaN and the infinities give 0.
    double in;
    double int32;
    double uint32;
  } cases[] = {
      {2147483648.0, -2147483648.0, 2147483648.0},
      {4294967301.0, 5, 5},
      {-1.5, -1, 4294967295.0},
      {4294967295.0, -1, 4294967295.0},
      {kNaN, 0, 0},
      {kInf, 0, 0},
      {-kInf, 0, 0},
      {-0.0, 0, 0},
      {123.9, 123, 123},
  };
  for (const Case& c : cases) {
    Value out = Value::Undefined();
    JS_ToInt32(out.Raw(), Number(c.in).Raw());
    EXPECT_EQ(out.Real(), c.int32) << c.in;
    JS_ToUint32(out.Raw(), Number(c.in).Raw());
    EXPECT_EQ(out.Real(), c.uint32) << c.in;
  }
  Value out = Value::Undefined();
  // Text is converted to a number first, surrounding blanks included.
  JS_ToInt32(out.Raw(), Text(" 12 ").Raw());
  EXPECT_EQ(out.Real(), 12.0);
}

TEST_F(JSPropertyTest, TextOfValues) {
  const Value withToString = NewObject();
  withToString.Object()->AddValue("toString", Function(ReturnText).Raw(), kPropMethod);
  // Built by a lambda called on the spot, since RValue_MakeArray fills an existing value and the
  // constant could not be changed afterwards.
  const Value array = [] {
    Value v = Value::Undefined();
    RValue_MakeArray(v.Raw());
    return v;
  }();
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value::Int32(7), "7"},
      {Number(-0.0), "0"},
      {Number(kNaN), "NaN"},
      {Number(kInf), "Infinity"},
      {Number(-kInf), "-Infinity"},
      {Number(0.1), "0.1"},
      {Number(-123.456), "-123.456"},
      {Number(1234567), "1234567"},
      {Number(0.001), "0.001"},
      {Number(1e21), "1e21"},
      {Number(1e-7), "1e-07"},
      {Number(0.1 + 0.2), "0.30000000000000004"},
      {Value::Int64(1ll << 40), "1099511627776"},
      {Text("as is"), "as is"},
      {Value::Undefined(), "undefined"},
      {Null(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {withToString, "as text"},
      {array, "[[unknown]]"},
  };
  // Numbers use as few digits as identify the double: 0.1 stays short, while 0.1 + 0.2 is a
  // different double and needs seventeen. Negative zero loses its sign, and small exponents have
  // two digits, as in 1e-07.
  for (const Case& c : cases) EXPECT_EQ(ToText(c.value), c.text);
  // Every number text reads back to the same double.
  for (double d : {0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 123456789.125, 1e6}) {
    Value back = Value::Undefined();
    // The list includes the smallest positive double and the largest finite one. The comparison is
    // exact, so losing a single digit in the text would show. The temporary string lives until the
    // end of this statement, which covers the whole call.
    JS_ToNumber(back.Raw(), Text(ToText(Number(d)).c_str()).Raw(), false);
    EXPECT_EQ(back.Real(), d) << ToText(Number(d));
  }
}

TEST_F(JSPropertyTest, BooleansAndCallables) {
  const Value object = NewObject();
  struct Case {
    Value value;
    bool expected;
  } cases[] = {
      {Number(0), false}, {Number(kNaN), false}, {Number(-2), true}, {Value::Int32(0), false},
      {Value::Int64(3), true}, {Text(""), false}, {Text("0"), true}, {object, true},
      {Value(true), true}, {Value::Undefined(), false}, {Null(), false},
  };
  // Text is judged by whether it holds characters, not by its numeric meaning: "0" is true
  // although the number 0 is false. A struct is true whatever it contains, and NaN is false.
  for (const Case& c : cases) EXPECT_EQ(JS_ToBoolean(c.value.Raw()), c.expected) << "kind " << c.value.Kind();

  EXPECT_TRUE(JS_IsCallable(Function(ReturnFive).Raw()));
  // A struct without a call routine is not callable; being an object is not enough.
  EXPECT_FALSE(JS_IsCallable(object.Raw()));
  EXPECT_FALSE(JS_IsCallable(Value().Raw()));
  EXPECT_FALSE(JS_IsCallable(Number(3).Raw()));
}

TEST_F(JSPropertyTest, RelationalComparison) {
  struct Case {
    Value a, b;
    int expected;  // 1, 0, or -1 for undefined
  } cases[] = {
      {Text("ab"), Text("abc"), 1},
      {Text("abc"), Text("ab"), 0},
      {Text("ab"), Text("ab"), 0},
      {Text("a"), Text("b"), 1},
      {Text("\xC3\xA9"), Text("z"), 0},  // U+00E9 sorts after z by code point
      {Number(kNaN), Number(1), -1},
      {Number(1), Text("x"), -1},
      {Number(1), Number(2), 1},
      {Number(2), Number(1), 0},
      {Number(0), Number(-0.0), 0},
      {Number(-kInf), Number(0), 1},
      {Number(0), Number(kInf), 1},
      {Number(kInf), Number(kInf), 0},
      {Text("10"), Number(9), 0},
  };
  for (const Case& c : cases) {
    Value out = Value::Undefined();
    // Two texts are compared by code point, and other pairs as numbers. Text "10" against the
    // number 9 is therefore 10 < 9, false, whereas comparing the characters would have put "1"
    // before "9". Text that converts to NaN makes the result undefined rather than false.
    EXPECT_EQ(JS_LessThan(out.Raw(), c.a.Raw(), c.b.Raw(), true), kJSDone);
    // The undefined outcome is checked by kind, because reading it as a number could hide it
    // behind an ordinary false.
    if (c.expected < 0)
      EXPECT_EQ(out.Kind(), kKindUndefined) << ToText(c.a) << " < " << ToText(c.b);
    else
      EXPECT_EQ(out.Real(), c.expected) << ToText(c.a) << " < " << ToText(c.b);
  }
}

TEST_F(JSPropertyTest, LooseAndStrictEquality) {
  const Value object = NewObject();
  const Value withValueOf = NewObject();
  withValueOf.Object()->AddValue("valueOf", Function(ReturnFive).Raw(), kPropMethod);
  struct Case {
    const char* what;
    Value a, b;
    bool loose, strict;
  } cases[] = {
      {"int32 and int32", Value::Int32(7), Value::Int32(7), false, true},
      {"int32 and number", Value::Int32(7), Number(7), false, true},
      {"number and bool", Number(1), Value(true), true, true},
      {"undefined and null", Value::Undefined(), Null(), true, false},
      {"text and number", Text("1"), Number(1), true, false},
      {"NaN and NaN", Number(kNaN), Number(kNaN), false, false},
      {"zeros", Number(0), Number(-0.0), true, true},
      {"same struct", object, object, true, true},
      {"two structs", object, NewObject(), false, false},
      {"struct and its value", withValueOf, Number(5), true, false},
      {"texts", Text("a"), Text("a"), true, true},
      {"undefined and 0", Value::Undefined(), Number(0), false, false},
  };
  for (const Case& c : cases) {
    Value out = Value::Undefined();
    EXPECT_EQ(JS_LooseEquals(out.Raw(), c.a.Raw(), c.b.Raw()), kJSDone) << c.what;
    // Loose equality writes its answer as a number and returns a status, since converting a struct
    // runs script methods that can fail. The strict form converts nothing and returns the answer
    // directly: the struct whose valueOf gives 5 equals 5 only in the loose column.
    EXPECT_EQ(out.Real(), c.loose ? 1.0 : 0.0) << c.what;
    EXPECT_EQ(JS_StrictEquals(c.a.Raw(), c.b.Raw()), c.strict) << c.what;
  }
  // Two separately made texts, so the contents are compared and not the addresses.
  EXPECT_TRUE(JS_SameValue(Text("x").Raw(), Text("x").Raw()));
  EXPECT_FALSE(JS_SameValue(Value::Int32(1).Raw(), Number(1).Raw())) << "kinds differ";
}

TEST_F(JSPropertyTest, WhiteSpaceAndDigits) {
  struct Case {
    int32_t codePoint;
    bool space;
  } cases[] = {
      {32, true},      {9, true},       {13, true},     {160, true},    {0x2028, true}, {0x2029, true},
      {0x3000, true},  {0x0903, true},  {0x00AD, true}, {0xFEFF, true}, {0xE000, true}, {'a', false},
      {0x85, false},   {0x0378, false}, {0x4E00, false}, {0x110000, false}, {-1, false},
  };
  // Values outside the Unicode range, -1 and 0x110000, have to be answered with false as well. The
  // code point is printed in hexadecimal when a row fails.
  for (const Case& c : cases) EXPECT_EQ(JS_IsWhiteSpace(c.codePoint), c.space) << std::hex << c.codePoint;
  EXPECT_TRUE(JS_IsHexDigit('a', 16));
  EXPECT_TRUE(JS_IsHexDigit('F', 16));
  // The second argument is the number base, so the same character can be a digit in one base and
  // not in another: 8 is refused in base 8, a in base 10.
  EXPECT_FALSE(JS_IsHexDigit('a', 10));
  EXPECT_TRUE(JS_IsHexDigit('7', 8));
  EXPECT_FALSE(JS_IsHexDigit('8', 8));
  EXPECT_TRUE(JS_IsNonFinite(kNaN));
  EXPECT_TRUE(JS_IsNonFinite(-kInf));
  EXPECT_FALSE(JS_IsNonFinite(1e308));
}

TEST_F(JSPropertyTest, ToPrimitiveChoosesTheMethodByHint) {
  const Value both = NewObject();
  both.Object()->AddValue("valueOf", Function(ReturnFive).Raw(), kPropMethod);
  both.Object()->AddValue("toString", Function(ReturnText).Raw(), kPropMethod);
  Value out = Value::Undefined();
  EXPECT_EQ(F_JS_ToPrimitive(out.Raw(), both.Raw(), kHintNumber), kJSDone);
  EXPECT_EQ(out.Real(), 5.0);
  EXPECT_EQ(F_JS_ToPrimitive(out.Raw(), both.Raw(), kHintString), kJSDone);
  EXPECT_STREQ(out.Text(), "as text");
  // Changing the class name alone turns the same struct into a date for this function; its two
  // methods stay as they were.
  both.Object()->m_className = "Date";
  EXPECT_EQ(F_JS_ToPrimitive(out.Raw(), both.Raw(), 3), kJSDone);
  EXPECT_STREQ(out.Text(), "as text") << "dates prefer their text";

  // Allocated directly instead of through JS_NewObject, so that it finds neither conversion
  // method. That is a failed status for the caller to handle, while the array below is a kind the
  // function does not accept and raises an error.
  const Value bare = Struct(TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false));
  EXPECT_EQ(F_JS_ToPrimitive(out.Raw(), bare.Raw(), kHintString), kJSFailed) << "neither method";
  EXPECT_EQ(ErrorOf([&] {
              Value array = Value::Undefined();
              RValue_MakeArray(array.Raw());
              F_JS_ToPrimitive(out.Raw(), array.Raw(), kHintNumber);
            }),
            "unhandled type for F_JS_ToPrimitive (2)");
}

TEST_F(JSPropertyTest, InstanceofNeedsAPrototypeObject) {
  CScriptRef* function = JS_NewNativeFunction(ReturnFive, 0, true);
  const Value object = NewObject();
  // A left side that is not a struct gives 0 before the function's prototype is looked at: the
  // function has none yet, and for a struct that same state gives 2.
  EXPECT_EQ(JS_HasInstance(function, Number(1).Raw()), 0) << "no struct on the left";
  EXPECT_EQ(JS_HasInstance(function, object.Raw()), 2) << "the function has no prototype object";
  // Slot 0 of the function is where its prototype object is looked up. Once it holds the base
  // prototype, an object from JS_NewObject matches through its chain and a directly allocated
  // struct does not.
  RValue* member = function->GetWriteSlot(0);
  member->pObj = JS_GetBaseObjectPrototype();
  member->flags = 0;
  member->kind = kKindStruct;
  EXPECT_EQ(JS_HasInstance(function, object.Raw()), 1);
  EXPECT_EQ(JS_HasInstance(function, Struct(TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false)).Raw()), 0);

  // The bytecode new: constructible native functions build plain objects.
  Value made = Value::Undefined();
  // The thing to construct is passed as the first argument; there are no constructor arguments
  // here.
  const RValue args[1] = {*Struct(function).Raw()};
  F_New(made.Raw(), nullptr, nullptr, 1, const_cast<RValue*>(args));
  ASSERT_NE(made.Object(), nullptr);
  // The new object takes the prototype that was placed in the function's slot above.
  EXPECT_EQ(made.Object()->m_prototype, JS_GetBaseObjectPrototype());
  // The same routine made with false as its last argument. It is still an object, so the error is
  // about the missing constructor, unlike the one for a number below.
  const RValue plain[1] = {*Struct(JS_NewNativeFunction(ReturnFive, 0, false)).Raw()};
  EXPECT_EQ(ErrorOf([&] { F_New(made.Raw(), nullptr, nullptr, 1, const_cast<RValue*>(plain)); }),
            "Trying to construct something that does not have a constructor");
  const RValue number[1] = {*Number(1).Raw()};
  EXPECT_EQ(ErrorOf([&] { F_New(made.Raw(), nullptr, nullptr, 1, const_cast<RValue*>(number)); }),
            "Trying to construct something which isn't an object");
}

TEST_F(JSPropertyTest, StructTextStopsAtCycles) {
  const Value object = NewObject();
  // The struct becomes a member of itself. Its text opens the struct, opens it once more under
  // js_self and then puts the warning where the next level would start, so the recursion ends.
  object.Object()->AddValue("js_self", object.Raw(), kPropAll);
  Value out = Value::Undefined();
  JS_StructToString(out.Raw(), reinterpret_cast<CInstance*>(object.Object()), nullptr, 0, nullptr);
  EXPECT_STREQ(out.Text(), "{ js_self : { js_self : \"Warning: recursive struct found\" } }");
  const Value empty = NewObject();
  JS_StructToString(out.Raw(), reinterpret_cast<CInstance*>(empty.Object()), nullptr, 0, nullptr);
  // Two spaces: the one after the opening brace and the one before the closing brace are written
  // even with no members between them.
  EXPECT_STREQ(out.Text(), "{  }");
}

}  // namespace js_property_test
}  // namespace
