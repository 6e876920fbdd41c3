// The rollback state format: round trips of every value kind, shared and cyclic objects, the owner,
// methods, refs with and without an instance mapping, the refused kinds, and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "library/Function_Method.h"
#include "net/rollback/Rollback_Serialize.h"
#include "objects/objects_fixture.h"

namespace {

using testing_core::ErrorOf;

using Bytes = std::vector<uint8_t>;

// Struct and array values made and read by hand; the collector does not run inside a test.
RValue Struct() {
  RValue v;
  RValue_InitUndefined(&v);
  Code_CreateStruct(&v);
  return v;
}
RValue Array(std::initializer_list<double> items) {
  RValue v;
  RValue_InitUndefined(&v);
  RValue_MakeArray(&v);
  v.pRefArray->Grow(int64_t(items.size()));
  int32_t k = 0;
  for (double d : items) RValue_InitReal(&v.pRefArray->m_items[k++], d);
  return v;
}
RValue* Member(TdObjectBase* o, const char* name) { return o->GetSlot(Variable_FindSlot(name)); }

class RollbackFormat : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_rb_a"), Object("obj_rb_b")}));
    holder_ = Struct();
  }
  void TearDown() override {
    g_RollbackCurveNeighbours = RollbackCurveNeighbours_Defaults();
    ObjectsTest::TearDown();
  }

  Bytes Write(const RValue* v, CInstance* owner = nullptr, std::vector<CInstance*> list = {}) {
    IBuffer b(16, eBuffer_Grow, 1);
    Rollback_Serializer s(list.data(), int32_t(list.size()));
    Rollback_SerializeValue(&s, &b, owner, v);
    return Bytes(b.m_pData, b.m_pData + b.m_UsedSize);
  }
  // The value read back into out (raw storage), with the holder's write barrier; pending instance
  // references resolved.
  void Read(Bytes bytes, RValue* out, CInstance* owner = nullptr, std::vector<int32_t> ids = {}) {
    IBuffer b(bytes.data(), int32_t(bytes.size()), false, eBuffer_Fixed, 1);
    Rollback_Deserializer d(ids.data(), int32_t(ids.size()));
    d.ReadValue(&b, owner, holder_.pObj, out);
    d.ResolvePendingReferences();
    EXPECT_EQ(b.m_Position, int32_t(bytes.size()));
  }
  RValue RoundTrip(const RValue* v, CInstance* owner = nullptr, CInstance* readOwner = nullptr) {
    RValue out;
    Read(Write(v, owner), &out, readOwner);
    return out;
  }

  RValue holder_;
};

TEST_F(RollbackFormat, ScalarKindsRoundTripExactly) {
  std::vector<RValue> values(9);
  RValue_InitReal(&values[0], -1.25);
  RValue_InitReal(&values[1], std::nan(""));
  RValue_InitBool(&values[2], true);
  RValue_InitInt32(&values[3], -7);
  RValue_InitInt64(&values[4], int64_t(0x123456789ABCDEF1));  // more bits than a double keeps
  RValue_InitPointer(&values[5], reinterpret_cast<void*>(uintptr_t(0xFEDCBA9876543210ull)));
  RValue_InitUndefined(&values[6]);
  values[7].v64 = 0;
  values[7].flags = 0;
  values[7].kind = kKindNull;
  values[8].v64 = int64_t(0x7FF8000000000000ull | 100123);  // a ref, no mapping: the id itself
  values[8].flags = 0;
  values[8].kind = kKindRef;
  for (const RValue& v : values) {
    RValue out = RoundTrip(&v);
    EXPECT_EQ(out.kind, v.kind);
    EXPECT_EQ(std::memcmp(&out.v64, &v.v64, 8), 0) << "kind " << v.kind;
  }
  // Head of a number: its kind word, then the f64.
  const Bytes number = Write(&values[0]);
  ASSERT_EQ(number.size(), 12u);
  EXPECT_EQ(number[0], 0);
}

TEST_F(RollbackFormat, StringsStopAtTheirFirstNul) {
  RValue s;
  Code_InitString(&s, "h\xC3\xA9llo");
  RValue out = RoundTrip(&s);
  EXPECT_STREQ(RValue_GetStringText(&out), "h\xC3\xA9llo");
  RValue_FreeIfManaged(&out);
  RValue_FreeIfManaged(&s);
  // A record holding a NUL inside: only the bytes before it are kept.
  RefString* record = RefString_New("ab");
  const_cast<char*>(record->m_Thing)[1] = 0;
  s.pRefString = record;
  s.kind = kKindString;
  s.flags = 0;
  const Bytes bytes = Write(&s);
  EXPECT_EQ(bytes.size(), 4u + 2u);
  RValue back;
  Read(bytes, &back);
  EXPECT_STREQ(RValue_GetStringText(&back), "a");
  RValue_FreeIfManaged(&back);
  RValue_FreeIfManaged(&s);
}

TEST_F(RollbackFormat, ArraysNestAndANullArrayReadsBackEmpty) {
  RValue outer = Array({1, 2});
  RValue inner = Array({3});
  RValue_Assign(&outer.pRefArray->m_items[1], &inner);
  RValue out = RoundTrip(&outer);
  ASSERT_EQ(RValue_GetKind(&out), kKindArray);
  ASSERT_EQ(out.pRefArray->m_length, 2);
  EXPECT_NE(out.pRefArray, outer.pRefArray);
  EXPECT_EQ(out.pRefArray->m_items[0].val, 1.0);
  ASSERT_EQ(RValue_GetKind(&out.pRefArray->m_items[1]), kKindArray);
  EXPECT_EQ(out.pRefArray->m_items[1].pRefArray->m_items[0].val, 3.0);
  RValue none;
  none.pRefArray = nullptr;
  none.flags = 0;
  none.kind = kKindArray;
  const Bytes bytes = Write(&none);
  EXPECT_EQ(bytes, (Bytes{2, 0, 0, 0, kRefUnregistered, 0, 0, 0, 0}));
  RValue empty;
  Read(bytes, &empty);
  ASSERT_NE(empty.pRefArray, nullptr);
  EXPECT_EQ(empty.pRefArray->m_length, 0);
  RValue_FreeIfManaged(&inner);
}

TEST_F(RollbackFormat, SharedStructsAndCyclesStayShared) {
  RValue shared = Struct();
  shared.pObj->AddReal("rb_n", 4, 0);
  RValue top = Struct();
  top.pObj->AddValue("rb_one", &shared, 0);
  top.pObj->AddValue("rb_two", &shared, 0);
  top.pObj->AddValue("rb_me", &top, 0);  // a cycle
  const Bytes bytes = Write(&top);
  RValue out;
  Read(bytes, &out);
  TdObjectBase* o = out.pObj;
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o, top.pObj);
  EXPECT_STREQ(o->m_className, "___struct___");
  EXPECT_EQ(Member(o, "rb_me")->pObj, o);
  TdObjectBase* one = Member(o, "rb_one")->pObj;
  EXPECT_EQ(Member(o, "rb_two")->pObj, one);
  EXPECT_EQ(Member(one, "rb_n")->val, 4.0);
  // The shared struct's contents are in the bytes once: one member named rb_n.
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("rb_n"), text.rfind("rb_n"));
}

TEST_F(RollbackFormat, AConstructedStructReadsBackAsAPlainStruct) {
  RValue made = Struct();
  made.pObj->m_className = "Foo";
  made.pObj->m_flags |= kObjFlagConstructor;
  made.pObj->AddReal("rb_n", 2, 0);
  RValue out = RoundTrip(&made);
  EXPECT_STREQ(out.pObj->m_className, "___struct___");
  EXPECT_EQ(out.pObj->m_prototype, JS_GetBaseObjectPrototype());  // a plain struct, as json_parse makes one
  EXPECT_EQ(Member(out.pObj, "rb_n")->val, 2.0);
}

TEST_F(RollbackFormat, TheOwnerInstanceIsStoredAsMinusOneAndReadAsTheNewOwner) {
  CInstance* a = Create(0);
  CInstance* b = Create(1);
  RValue box = Struct();
  RValue self;
  self.pObj = a;
  self.flags = 0;
  self.kind = kKindStruct;
  box.pObj->AddValue("rb_me", &self, 0);
  RValue other;
  other.pObj = b;
  other.flags = 0;
  other.kind = kKindStruct;
  box.pObj->AddValue("rb_other", &other, 0);
  const Bytes bytes = Write(&box, a);
  RValue out;
  Read(bytes, &out, b);  // read for another owner
  EXPECT_EQ(Member(out.pObj, "rb_me")->pObj, b);
  EXPECT_EQ(Member(out.pObj, "rb_other")->pObj, b);  // found by id
  // An instance that is gone when the load ends: reported, the member stays null.
  const int32_t id = b->m_id;
  Release(b);
  RValue again;
  EXPECT_EQ(ErrorOf([&] { Read(bytes, &again, a); }),
            "Couldn't find instance " + std::to_string(id) + " of object 1 (obj_rb_b) referenced in rollback data.");
  Free(b);
}

TEST_F(RollbackFormat, RefsGoThroughTheInstanceMapping) {
  CInstance* a = Create(0);
  CInstance* b = Create(1);
  RValue ref;
  ref.flags = 0;
  ref.kind = kKindRef;
  ref.v64 = int64_t(0x7FF8000000000000ull | uint32_t(b->m_id));
  // In the mapping: its position; read back through another id list.
  const Bytes mapped = Write(&ref, a, {a, b});
  EXPECT_EQ(mapped, (Bytes{15, 0, 0, 0, 1, 0, 0, 0}));
  RValue out;
  Read(mapped, &out, a, {555, 777});
  EXPECT_EQ(uint32_t(out.v64), 777u);
  EXPECT_EQ(uint64_t(out.v64) >> 32, 0x7FF80000u);
  // Outside the mapping: undefined.
  EXPECT_EQ(Write(&ref, a, {a}), (Bytes{5, 0, 0, 0}));
  // An ordinal outside the list read: reported, the number taken as the id.
  EXPECT_EQ(ErrorOf([&] { Read(mapped, &out, a, {555}); }),
            "Instance mapping is enabled but we tried to deserialise an out of range index. 1 is not in [0, 1].");
}

TEST_F(RollbackFormat, MethodsKeepTheirFunctionAndBoundSelf) {
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("test_add", &index));
  RValue target = Struct();
  target.pObj->AddReal("rb_n", 9, 0);
  RValue args[2];
  args[0] = target;
  RValue_InitReal(&args[1], index);
  RValue bound;
  RValue_InitUndefined(&bound);
  F_Method(&bound, nullptr, nullptr, 2, args);
  ASSERT_EQ(bound.pObj->m_kind, kObjMethod);
  RValue out = RoundTrip(&bound);
  ASSERT_EQ(out.pObj->m_kind, kObjMethod);
  auto* m = static_cast<CScriptRef*>(out.pObj);
  EXPECT_EQ(Method_GetFunctionIndex(m), index);
  ASSERT_EQ(RValue_GetKind(&m->m_boundSelf), kKindStruct);
  EXPECT_NE(m->m_boundSelf.pObj, target.pObj);
  EXPECT_EQ(Member(m->m_boundSelf.pObj, "rb_n")->val, 9.0);
  // Unbound: no self stored, none read.
  auto* unbound = static_cast<CScriptRef*>(bound.pObj);
  RValue_InitUnset(&unbound->m_boundSelf);
  RValue back = RoundTrip(&bound);
  ASSERT_EQ(back.pObj->m_kind, kObjMethod);
  EXPECT_EQ(RValue_GetKind(&static_cast<CScriptRef*>(back.pObj)->m_boundSelf), kKindUnset);
}

TEST_F(RollbackFormat, RefusedKindsAreReportedOnWriteAndOnRead) {
  for (uint32_t kind : {uint32_t(kKindVec3), uint32_t(kKindVec4), uint32_t(kKindVec44), uint32_t(kKindAccessor),
                        uint32_t(kKindIterator), 16u}) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = kind;
    Bytes bytes;
    const std::string written = ErrorOf([&] { bytes = Write(&v); });
    EXPECT_EQ(written, "Can't serialize RValue with kind=" + std::to_string(kind) + " (" + RValue_KindName(&v) + ").");
    const uint8_t word[4] = {uint8_t(kind), 0, 0, 0};
    RValue out;
    EXPECT_EQ(ErrorOf([&] { Read(Bytes(word, word + 4), &out); }), "Invalid RValue in deserialisation.");
    EXPECT_EQ(RValue_GetKind(&out), kKindUndefined);
  }
}

TEST_F(RollbackFormat, MalformedHeadersAndCountsAreReported) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {{2, 0, 0, 0, 1, 5, 0, 0, 0}, "RefID 5 has no object (malformed input?)."},
      {{2, 0, 0, 0, 7}, "Invalid ReferenceKind 7 (malformed input?)."},
      {{2, 0, 0, 0, 2}, "Invalid ReferenceKind 2 (malformed input?)."},  // the owner is never an array
      {{6, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0, 0}, "No idea how to create OBJECT_KIND=26."},
      {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
       "Rollback data is malformed: a count of 2147483647 array items does not fit the 0 bytes left."},
      {{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0},
       "Rollback data is malformed: a count of 10 members does not fit the 1 bytes left."},
      {{6, 0, 0, 0, 0, 0}, "No idea how to create OBJECT_KIND=-3."},  // the fields past the end read -3
      {{1, 0}, "Rollback data is malformed: a count of 1 values does not fit the 2 bytes left."},
  };
  for (const Case& c : cases) {
    RValue out;
    EXPECT_EQ(ErrorOf([&] { Read(c.bytes, &out); }), c.error);
  }
  // An array slot never takes an object recorded as a struct.
  RValue s = Struct();
  RValue twice = Array({0, 0});
  RValue_Assign(&twice.pRefArray->m_items[0], &s);
  Bytes bytes = Write(&twice);
  // Turn the second item (the number 0) into an array referring to RefID 1, the struct.
  bytes.resize(bytes.size() - 12);
  for (uint8_t x : {2, 0, 0, 0, 1, 1, 0, 0, 0}) bytes.push_back(x);
  RValue out;
  EXPECT_EQ(ErrorOf([&] { Read(bytes, &out); }), "RefID 1 has no object (malformed input?).");
}

}  // namespace

namespace {

// Curves kept by the test: their contents beside fake curve objects.
struct FakeCurves {
  std::map<TdObjectBase*, RollbackCurve> curves;
  std::map<TdObjectBase*, RollbackCurveChannel> channels;
  std::map<TdObjectBase*, RollbackCurvePoint> points;
  int32_t made = 0;
};
FakeCurves g_curves;

TdObjectBase* NewFake(int32_t kind) {
  ++g_curves.made;
  return TdObjectBase::Alloc(0, kKindUnset, kind, false);
}
constexpr RollbackCurveNeighbours kFakeCurves = {
    [](TdObjectBase* o, RollbackCurve* out) { *out = g_curves.curves[o]; },
    [](TdObjectBase* o, RollbackCurveChannel* out) { *out = g_curves.channels[o]; },
    [](TdObjectBase* o, RollbackCurvePoint* out) { *out = g_curves.points[o]; },
    [] { return NewFake(kObjAnimCurve); },
    [] { return NewFake(kObjAnimCurveChannel); },
    [] { return NewFake(kObjAnimCurvePoint); },
    [](TdObjectBase* o, const RollbackCurve& in) { g_curves.curves[o] = in; },
    [](TdObjectBase* o, const RollbackCurveChannel& in) { g_curves.channels[o] = in; },
    [](TdObjectBase* o, const RollbackCurvePoint& in) { g_curves.points[o] = in; },
};

TEST_F(RollbackFormat, CurvesRoundTripAsNewCurvesAndWithoutCurvesAreReported) {
  g_curves = FakeCurves{};
  g_RollbackCurveNeighbours = kFakeCurves;
  TdObjectBase* point = NewFake(kObjAnimCurvePoint);
  g_curves.points[point] = RollbackCurvePoint{{1, 2, 3, 4, 5, 6}};
  TdObjectBase* channel = NewFake(kObjAnimCurveChannel);
  g_curves.channels[channel] = RollbackCurveChannel{"x", 2, 8, {point}};
  TdObjectBase* curve = NewFake(kObjAnimCurve);
  g_curves.curves[curve] = RollbackCurve{"wave", true, {channel}};
  curve->AddReal("rb_n", 1, 0);
  RValue value;
  value.pObj = curve;
  value.flags = 0;
  value.kind = kKindStruct;
  const Bytes bytes = Write(&value);
  g_curves.made = 0;
  RValue out;
  Read(bytes, &out);
  ASSERT_NE(out.pObj, curve);
  EXPECT_EQ(g_curves.made, 3);  // a new curve, channel and point
  const RollbackCurve& back = g_curves.curves[out.pObj];
  EXPECT_EQ(back.name, "wave");
  EXPECT_TRUE(back.fromGameData);
  ASSERT_EQ(back.channels.size(), 1u);
  const RollbackCurveChannel& ch = g_curves.channels[back.channels[0]];
  EXPECT_EQ(ch.name, "x");
  EXPECT_EQ(ch.curveType, 2);
  EXPECT_EQ(ch.iterations, 8);
  ASSERT_EQ(ch.points.size(), 1u);
  EXPECT_EQ(g_curves.points[ch.points[0]].values[5], 6.0f);
  EXPECT_EQ(Member(out.pObj, "rb_n")->val, 1.0);
  // Until the curves land nothing can make one: reported, the stream read to its end.
  g_RollbackCurveNeighbours = RollbackCurveNeighbours_Defaults();
  g_bErrorsSuppressed = true;
  RValue none;
  Read(bytes, &none);
  EXPECT_TRUE(g_bErrorHappened);
  EXPECT_EQ(none.pObj, nullptr);
  g_bErrorsSuppressed = false;
  g_bErrorHappened = false;
  EXPECT_EQ(ErrorOf([&] { Read(bytes, &none); }), "No idea how to create OBJECT_KIND=11.");
}

TEST_F(RollbackFormat, InstanceRecordsClampPathsKeepAbsentPathsAndTheObjectInPlace) {
  CInstance* a = Create(0, 3, 4);
  CInstance* b = Create(1);
  a->PathData()->i_pathposition = 1.5f;  // past what the setter allows
  a->i_bbox[0] = 1;
  a->i_bbox[1] = 2;
  a->i_bbox[2] = 3;
  a->i_bbox[3] = 4;
  a->m_Instflags &= ~kInstBBoxDirty;
  IBuffer out(64, eBuffer_Grow, 1);
  Rollback_Serializer s;
  Rollback_SerializeInstance(&s, &out, a);
  const Bytes record(out.m_pData, out.m_pData + out.m_UsedSize);
  // The box as left, right, top, bottom: four floats after the 28 fields before it.
  float box[4];
  std::memcpy(box, record.data() + 4 * 28, 16);
  EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{1, 3, 2, 4}));
  IBuffer in(const_cast<uint8_t*>(record.data()), int32_t(record.size()), false, eBuffer_Fixed, 1);
  Rollback_Deserializer d;
  d.ReadInstance(&in, b, false);
  EXPECT_EQ(in.m_Position, int32_t(record.size()));
  EXPECT_EQ(b->i_objectindex, 1);  // kept without rebind
  EXPECT_EQ(b->i_x, 3.0f);
  EXPECT_EQ(b->GetPathPosition(), 1.0f);
  EXPECT_EQ(b->i_bbox[1], 2.0f);
  // A record without a path record leaves the instance's own record as it is.
  CInstance* c = Create(0);
  IBuffer out2(64, eBuffer_Grow, 1);
  Rollback_SerializeInstance(&s, &out2, c);
  b->PathData()->i_pathspeed = 9;
  IBuffer in2(out2.m_pData, out2.m_UsedSize, false, eBuffer_Fixed, 1);
  Rollback_Deserializer d2;
  d2.ReadInstance(&in2, b, true);
  EXPECT_EQ(b->GetPathSpeed(), 9.0f);
  EXPECT_EQ(b->i_objectindex, 0);  // rebound to the stored object
}

}  // namespace
