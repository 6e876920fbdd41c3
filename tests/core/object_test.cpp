// Script objects: member slots, prototype reads, typed setters, weak references, the container, recycling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Frames.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Variable_Access.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "error_fixture.h"

namespace {

// Fixture for the object and array tests below. The base class SetUp runs first, and the current
// instance is then cleared, since array writes depend on which instance is current.
class ObjectTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    // The copy-on-write test points this at its own structs. Clearing it here means a test that
    // stops early cannot leave its instance behind for the next one.
    g_pCurrentSelf = nullptr;
  }
  // The struct kind given here also selects the free list, so a struct freed a moment earlier can
  // come back from this call at the same address.
  static TdObjectBase* NewStruct() { return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false); }
};

// Covers the outcomes of GetSlotForRead: a member found on the prototype is handed back as the
// prototype's own slot, and one found nowhere is created unset on the object. A read can therefore
// change the object.
TEST_F(ObjectTest, MissingMemberReadLeavesAnUnsetOwnMember) {
  TdObjectBase* proto = NewStruct();
  TdObjectBase* object = NewStruct();
  object->SetPrototype(proto);
  const int32_t inherited = Variable_FindOrAddName("obj_test_inherited");
  const int32_t missing = Variable_FindOrAddName("obj_test_missing");
  RValue_InitReal(proto->GetWriteSlot(inherited), 7.0);

  RValue* read = object->GetSlotForRead(inherited);
  EXPECT_EQ(read, proto->GetSlot(inherited)) << "found on the prototype, not copied";
  EXPECT_EQ(object->GetSlot(inherited), nullptr);

  RValue* fresh = object->GetSlotForRead(missing);
  EXPECT_EQ(fresh->kind, kKindUnset);
  EXPECT_EQ(object->GetSlot(missing), fresh) << "the read created the member on the object itself";
  // The second read must find the member made by the first and not create another.
  EXPECT_EQ(object->GetSlotForRead(missing), fresh);
  EXPECT_FALSE(object->HasValue("obj_test_missing")) << "unset members do not count";
  EXPECT_FALSE(object->HasValue("obj_test_never_seen"));
  // The pointer from the read is the live slot, so writing through it is enough to make HasValue
  // answer true.
  RValue_InitReal(fresh, 1.0);
  EXPECT_TRUE(object->HasValue("obj_test_missing"));
}

// Callers keep slot pointers across later writes. Growth may rearrange the map, but it must not
// move the slots it refers to.
TEST_F(ObjectTest, MemberSlotsStayPutWhileTheMapGrows) {
  TdObjectBase* object = NewStruct();
  std::vector<RValue*> slots;
  for (int i = 0; i < 40; ++i) {
    RValue* slot = object->GetWriteSlot(kFirstUserVariableId + 5000 + i);
    RValue_InitReal(slot, i);
    slots.push_back(slot);
  }
  // Shows that the map really grew past 8 entries, so the comparison below covers pointers taken
  // before the growth.
  EXPECT_GT(object->m_members->Capacity(), 8);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(object->GetSlot(kFirstUserVariableId + 5000 + i), slots[i]);
    EXPECT_EQ(slots[i]->val, i);
  }
}

TEST_F(ObjectTest, TypedSettersStoreKindsAndFlags) {
  TdObjectBase* object = NewStruct();
  TdObjectBase* other = NewStruct();
  // The last argument is stored as the slot's flags and is read back below as 7.
  object->AddString("t_str", "hello", 7);
  object->AddReal("t_real", 2.5, 0);
  object->AddInt("t_int", -3, 0);
  // 1 << 40 does not fit in 32 bits, so reading it back from v64 shows that no half of the value
  // was lost.
  object->AddInt64("t_i64", int64_t(1) << 40, 0);
  object->AddObject("t_obj", other, 6);
  // Only the low part of the argument decides: 0x101 is stored as 1.0, while 0x100 is stored as
  // 0.0 although it is not zero.
  object->AddBool("t_true", 0x101, 0);
  object->AddBool("t_false", 0x100, 0);
  struct {
    const char* name;
    uint32_t kind;
    double real;
  } cases[] = {{"t_real", kKindNumber, 2.5}, {"t_int", kKindNumber, -3}, {"t_true", kKindBool, 1.0},
               {"t_false", kKindBool, 0.0}};
  for (const auto& c : cases) {
    RValue* v = object->GetMemberByName(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    // AddInt has no kind of its own here: -3 ends up as an ordinary number in val, just as
    // AddReal's 2.5 does.
    EXPECT_EQ(RValue_GetKind(v), c.kind) << c.name;
    EXPECT_EQ(v->val, c.real) << c.name;
  }
  EXPECT_STREQ(RValue_StringText(object->GetMemberByName("t_str")), "hello");
  EXPECT_EQ(object->GetMemberByName("t_str")->flags, 7u);
  EXPECT_EQ(object->GetMemberByName("t_i64")->v64, int64_t(1) << 40);
  EXPECT_EQ(object->GetMemberByName("t_obj")->pObj, other);

  object->AddString("t_str", "again", 0);  // the old string is released
  EXPECT_STREQ(RValue_StringText(object->GetMemberByName("t_str")), "again");

  // Without the extensible flag a setter must not create a new member, and it does so silently,
  // with no error raised.
  object->m_flags &= ~kObjFlagExtensible;
  object->AddReal("t_sealed", 1.0, 0);
  // The refused setter may or may not have registered the name. A negative lookup counts as
  // absent, and a registered name must still have no slot on the object.
  EXPECT_EQ(Variable_FindSlot("t_sealed") >= 0 ? object->GetSlot(Variable_FindSlot("t_sealed")) : nullptr, nullptr);
}

// A target keeps an array of the weak references pointing at it. That list lets freeing the target
// reach them and clear their pointers.
TEST_F(ObjectTest, WeakReferencesSeeTheirTargetGo) {
  TdObjectBase* target = NewStruct();
  auto* a = new CWeakRef(target);
  auto* b = new CWeakRef(target);
  auto* c = new CWeakRef(target);
  ASSERT_EQ(target->m_weakRefCount, 3u);

  a->FreeWeakRefs();  // a's own release detaches it; the last one takes its place
  EXPECT_EQ(target->m_weakRefCount, 2u);
  // The array went from [a, b, c] to [c, b], so the order of registration is not kept after a
  // removal.
  EXPECT_EQ(target->m_weakRefs[0], c);
  EXPECT_EQ(target->m_weakRefs[1], b);

  RValue ref;
  b->GetRef(&ref);
  EXPECT_EQ(RValue_GetKind(&ref), kKindStruct);
  EXPECT_EQ(ref.pObj, target);
  // Freed structs are reused, so a weak reference that kept its pointer could later hand out an
  // unrelated object. Freeing must clear m_target, after which GetRef gives undefined.
  TdObjectBase::FreeObject(target, false);
  b->GetRef(&ref);
  EXPECT_EQ(RValue_GetKind(&ref), kKindUndefined);
  EXPECT_EQ(c->m_target, nullptr);
}

// weak.ref read in place answers as the member read does (live target, dead target), and declines a
// value that is no weak reference and a weak reference holding a "ref" member of its own.
TEST_F(ObjectTest, WeakRefReadInPlaceAnswersAsTheMemberRead) {
  // Both reads need the same id for "ref": the built-in one if there is one, otherwise the id of
  // an ordinary name.
  const int32_t builtin = BuiltinVar_Find("ref");
  const int32_t refId = builtin >= 0 ? builtin : Variable_FindOrAddName("ref");
  TdObjectBase* target = NewStruct();
  auto* weak = new CWeakRef(target);
  RValue weakValue;
  weakValue.pObj = weak;
  weakValue.flags = 0;
  weakValue.kind = kKindStruct;
  // Runs the in-place read and the general member read on the same value. Both outputs are reset
  // first, so a result from the earlier round cannot pass for a new one. Only the in-place answer
  // is returned; the member read must succeed on its own.
  auto bothReads = [&](RValue* inPlace, RValue* byMember) {
    RValue_InitUnset(inPlace);
    inPlace->flags = 0;
    RValue_InitUnset(byMember);
    byMember->flags = 0;
    // Set beforehand so that the check below proves the read cleared it.
    g_ArrayIndexError.failed = true;
    const bool answered = WeakRef_ReadRef(&weakValue, refId, inPlace);
    EXPECT_FALSE(g_ArrayIndexError.failed) << "the read's access flags are cleared";
    EXPECT_TRUE(Variable_GetByTarget(&weakValue, refId, kNoArrayIndex, byMember, false, false));
    return answered;
  };
  RValue inPlace, byMember;
  ASSERT_TRUE(bothReads(&inPlace, &byMember));
  EXPECT_EQ(RValue_GetKind(&inPlace), kKindStruct);
  EXPECT_EQ(inPlace.pObj, target);
  EXPECT_EQ(RValue_GetKind(&byMember), kKindStruct);
  EXPECT_EQ(byMember.pObj, target);

  TdObjectBase::FreeObject(target, false);
  // A dead target still counts as an answer: the read returns true and gives undefined, which is
  // different from declining.
  ASSERT_TRUE(bothReads(&inPlace, &byMember));
  EXPECT_EQ(RValue_GetKind(&inPlace), kKindUndefined);
  EXPECT_EQ(RValue_GetKind(&byMember), kKindUndefined);

  TdObjectBase* plain = NewStruct();
  RValue plainValue;
  plainValue.pObj = plain;
  plainValue.flags = 0;
  plainValue.kind = kKindStruct;
  // Shared by the three declined reads below and checked once at the end, so none of them may
  // write to its output.
  RValue untouched;
  RValue_InitUnset(&untouched);
  EXPECT_FALSE(WeakRef_ReadRef(&plainValue, refId, &untouched));
  RValue number;
  RValue_InitReal(&number, 3);
  EXPECT_FALSE(WeakRef_ReadRef(&number, refId, &untouched));
  // The same weak reference answered earlier. Giving it its own "ref" member is the only change,
  // and it must now decline so that the general read finds that member.
  RValue_InitReal(weak->GetWriteSlot(refId), 5);
  EXPECT_FALSE(WeakRef_ReadRef(&weakValue, refId, &untouched)) << "an own member shadows the property";
  EXPECT_EQ(RValue_GetKind(&untouched), kKindUnset);
}

TEST_F(ObjectTest, FreedStructsAreRecycledByKind) {
  TdObjectBase* object = NewStruct();
  // Exactly one member, so freeing the struct should release one slot: one more on the recycled
  // chain and 16 more free bytes.
  object->AddString("recycled_member", "x", 0);
  const int64_t recycledBefore = RValue_RecycledSlotCount();
  const uint64_t freeBytesBefore = RValue_GetSlotPoolFreeBytes();
  TdObjectBase::FreeObject(object, false);
  EXPECT_EQ(RValue_RecycledSlotCount(), recycledBefore + 1) << "the member's slot went onto the recycled chain";
  EXPECT_EQ(RValue_GetSlotPoolFreeBytes(), freeBytesBefore + 16);
  // -1 marks an object that has no place in the collector's table.
  EXPECT_EQ(object->m_gcSlot, -1);
  EXPECT_EQ(TdObjectBase::FreeListHead(kObjStruct), object);

  TdObjectBase* reused = NewStruct();
  EXPECT_EQ(reused, object);
  // The new table position need not be the old one; it only has to be valid and lead back to this
  // object.
  EXPECT_GE(reused->m_gcSlot, 0);
  EXPECT_EQ(GC_ObjectAt(reused->m_gcSlot), reused);
  TdObjectBase::FreeObject(reused, false);

  // Released slots come back last-in, first-out.
  RValue* first = RValue_AllocSlot();
  RValue* second = RValue_AllocSlot();
  RValue_RecycleSlot(first, nullptr);
  RValue_RecycleSlot(second, nullptr);
  EXPECT_EQ(RValue_AllocSlot(), second);
  EXPECT_EQ(RValue_AllocSlot(), first);
}

// A struct taken from the free list, with its old map kept (cleared) or ended, holds only what is
// written to it now, in the order a struct never used before gives, whatever size its map had grown to.
TEST_F(ObjectTest, RecycledStructsStartWithNoMembersInAFreshOrder) {
  // Lists keys in the order the map visits them. That order can depend on the map's capacity, so
  // comparing it reveals a recycled map that kept its grown size.
  const auto keysOf = [](TdObjectBase* object) {
    std::vector<int32_t> keys;
    object->m_members->ForEach([&](MemberMap::Entry& e) { keys.push_back(e.key); });
    return keys;
  };
  const int32_t base = kFirstUserVariableId + 6000;
  struct Case {
    int oldMembers;  // 3 stays in the first map; 30 grows it
    bool keepMap;
  };
  for (const Case c : {Case{3, true}, Case{3, false}, Case{30, true}, Case{30, false}}) {
    SCOPED_TRACE(testing::Message() << c.oldMembers << " old members, keepMap " << c.keepMap);
    TdObjectBase* old = NewStruct();
    for (int i = 0; i < c.oldMembers; ++i) RValue_InitReal(old->GetWriteSlot(base + 100 + i), i);
    TdObjectBase::FreeObject(old, c.keepMap);
    TdObjectBase* reused = NewStruct();
    ASSERT_EQ(reused, old);
    TdObjectBase* fresh = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    ASSERT_NE(fresh, reused);
    // The new keys run from base to base + 28 and the old ones start at base + 100, so an old key
    // found afterwards can only be a leftover.
    for (int i = 0; i < 5; ++i) {
      RValue_InitReal(reused->GetWriteSlot(base + 7 * i), 10.0 + i);
      RValue_InitReal(fresh->GetWriteSlot(base + 7 * i), 10.0 + i);
    }
    EXPECT_EQ(reused->m_members->Used(), 5);
    for (int i = 0; i < c.oldMembers; ++i) EXPECT_EQ(reused->GetSlot(base + 100 + i), nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reused->GetSlot(base + 7 * i)->val, 10.0 + i);
    EXPECT_EQ(keysOf(reused), keysOf(fresh));
    TdObjectBase::FreeObject(fresh, false);
    // Freed last, so this struct heads the free list when the next case allocates its old struct.
    TdObjectBase::FreeObject(reused, false);
  }
}

TEST_F(ObjectTest, ContainerShrinksWhenSparse) {
  // A private container keeps the exact counts and capacities below independent of objects added
  // elsewhere. The global is put back at the end.
  GCObjectContainer* saved = g_ObjectContainer;
  g_ObjectContainer = new GCObjectContainer();
  std::vector<TdObjectBase*> objects;
  for (int i = 0; i < 38; ++i) {
    objects.push_back(NewStruct());
    GCObjectContainer::Add(objects.back());
  }
  ASSERT_EQ(g_ObjectContainer->m_set->Capacity(), 64);
  for (int i = 0; i < 22; ++i) GCObjectContainer::Remove(objects[i]);
  EXPECT_EQ(g_ObjectContainer->m_set->Used(), 16);
  EXPECT_EQ(g_ObjectContainer->m_set->Capacity(), 64) << "16 of 64 is not below a quarter";
  // One more removal leaves 15, and 15 x 4 = 60 is below 64, so this is the call that shrinks the
  // set.
  GCObjectContainer::Remove(objects[22]);
  EXPECT_EQ(g_ObjectContainer->m_set->Capacity(), 32) << "15 used: (int)(15 x 5/3) = 24, rounded up to 32";
  // Shrinking moves the entries into a smaller table, so the 15 objects left, 23 to 37, must still
  // be found.
  for (int i = 23; i < 38; ++i) EXPECT_TRUE(GCObjectContainer::Contains(objects[i]));
  TdObjectBase::FreeObject(g_ObjectContainer, false);
  g_ObjectContainer = saved;
}

// ---- arrays ----

TEST_F(ObjectTest, WriteGrowsToIndexPlusOne) {
  RValue a;
  RValue_InitReal(&a, 3.0);
  // Writing through an index turns a plain number into an array. Index 5 gives length 6, with 9.0
  // in the last element.
  RValue_InitReal(Code_ArrayGetForWrite(&a, 5), 9.0);
  ASSERT_EQ(RValue_GetKind(&a), kKindArray);
  ASSERT_EQ(a.pRefArray->GetLength(), 6);
  // The gap is filled with the number 0.0, not with unset values, and the old 3.0 is dropped and
  // does not become element 0.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RValue_GetKind(a.pRefArray->GetItem(i)), kKindNumber);
    EXPECT_EQ(a.pRefArray->GetItem(i)->val, 0.0);
  }
  EXPECT_EQ(Code_ArrayGetForRead(&a, 5)->val, 9.0);
  RValue_Free(&a);
}

TEST_F(ObjectTest, ReadErrorsHaveTheExactTexts) {
  RValue a;
  RValue_InitReal(&a, 1.0);
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForRead(&a, 0); }), "trying to index variable that is not an array");
  // A write converts the number that the read above refused, and index 2 gives the length of 3
  // quoted in the messages below.
  Code_ArrayGetForWrite(&a, 2);
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForRead(&a, -1); }), "index out of bounds request -1 maximum size is 3");
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForRead(&a, 3); }), "index out of bounds request 3 maximum size is 3");
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForWrite(&a, -4); }), "index out of bounds request -4 maximum size is 3")
      << "a negative write never touches storage";
  // Bit 0 of the array flags makes the array immutable, so even index 0, which is in range, is
  // refused.
  a.pRefArray->m_arrayFlags |= 1;
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForWrite(&a, 0); }), "Unable to write to immutable array");
  RValue unset;
  RValue_InitUnset(&unset);
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayElementAt(&unset, 0); }), "ARRAY argument is unset");
  RValue_Free(&a);
}

// The last indexes once overflowed the grown length and wrote outside the storage.
TEST_F(ObjectTest, WritesPastWhatStorageCanHoldAreRefusedAndChangeNothing) {
  RValue a;
  RValue_InitReal(&a, 1.0);
  Code_ArrayGetForWrite(&a, 2);
  for (int32_t index : {INT32_MAX, INT32_MAX - 1, 268435455}) {
    SCOPED_TRACE(index);
    // The index is widened before 1 is added, because INT32_MAX + 1 overflows 32 bits. The message
    // must show 2147483648.
    const std::string expected = "array size " + std::to_string(int64_t(index) + 1) + " is too large";
    EXPECT_EQ(testing_core::ErrorOf([&] { Code_ArrayGetForWrite(&a, index); }), expected);
    RValue v;
    RValue_InitReal(&v, 8.0);
    EXPECT_EQ(testing_core::ErrorOf([&] { Code_SetValueIndexed(&a, &v, nullptr, index); }), expected);
    RValue result;
    RValue_InitUndefined(&result);
    // Write mode would also grow the array, so this read has to refuse the same indexes with the
    // same text.
    EXPECT_EQ(testing_core::ErrorOf([&] { Code_GetValueIndexed(&result, &a, nullptr, index, true, true); }), expected);
    EXPECT_EQ(a.pRefArray->GetLength(), 3);
  }
  RValue_Free(&a);
}

// An array shared by two values is copied when an instance other than its owner writes to it,
// provided copy-on-write is on. With it off, both values see the write.
TEST_F(ObjectTest, CopyOnWriteByOwner) {
  TdObjectBase* instA = NewStruct();
  TdObjectBase* instB = NewStruct();
  for (bool copyOnWrite : {true, false}) {
    g_ArrayCopyOnWrite = copyOnWrite;
    RValue held, shared;
    // The array is created while instA is current, which makes the later write under instB a write
    // by a different instance.
    g_pCurrentSelf = instA;
    RValue_InitUndefined(&held);
    RValue_InitReal(Code_ArrayGetForWrite(&held, 0), 1.0);
    RValue_InitCopy(&shared, &held);  // A's array, now held twice
    g_pCurrentSelf = instB;
    RValue_AssignReal(Code_ArrayGetForWrite(&shared, 0), 2.0);
    EXPECT_EQ(held.pRefArray->GetItem(0)->val, copyOnWrite ? 1.0 : 2.0) << "copy-on-write " << copyOnWrite;
    EXPECT_EQ(shared.pRefArray != held.pRefArray, copyOnWrite);
    RValue_Free(&shared);
    RValue_Free(&held);
  }
  // The loop ends with this global off, and the single-holder check below needs it on.
  g_ArrayCopyOnWrite = true;

  // Held by one value only: written in place even from another instance.
  RValue single;
  g_pCurrentSelf = instA;
  RValue_InitUndefined(&single);
  Code_ArrayGetForWrite(&single, 0);
  RefDynamicArrayOfRValue* before = single.pRefArray;
  g_pCurrentSelf = instB;
  RValue_AssignReal(Code_ArrayGetForWrite(&single, 0), 5.0);
  EXPECT_EQ(single.pRefArray, before);
  RValue_Free(&single);
  g_pCurrentSelf = nullptr;
}

struct PropertyLog {
  static inline int gets = 0, sets = 0;
  static inline double lastSet = 0;
  static inline int64_t lastIndex = 0;
};
// Getter stub: the index arrives as the first argument in v64, and the result is written into the
// slot supplied by the caller, which is also returned.
RValue* PropertyGetter(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  ++PropertyLog::gets;
  PropertyLog::lastIndex = args[0]->v64;
  RValue_InitReal(result, 42.0);
  return result;
}
// Setter stub: the value comes first and the index second, unlike the getter, where the index is
// the first argument.
RValue* PropertySetter(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  ++PropertyLog::sets;
  PropertyLog::lastSet = args[0]->val;
  PropertyLog::lastIndex = args[1]->v64;
  return result;
}

TEST_F(ObjectTest, NativePropertiesRunTheirGetterAndSetter) {
  PropertyLog::gets = PropertyLog::sets = 0;
  TdObjectBase* owner = NewStruct();
  // The casts to void* remove type checking, so both functions must match the expected call
  // signature by hand.
  TdObjectBase* property = Code_NewProperty(owner, reinterpret_cast<void*>(PropertyGetter),
                                            reinterpret_cast<void*>(PropertySetter));
  RValue slot;
  slot.pObj = property;
  slot.flags = 0;
  slot.kind = kKindStruct;

  RValue v;
  RValue_InitReal(&v, 3.0);
  // With a property in the slot, the write becomes a setter call with 3.0 and index 4. An ordinary
  // number there would have been turned into an array.
  Code_SetValueIndexed(&slot, &v, owner, 4);
  EXPECT_EQ(PropertyLog::sets, 1);
  EXPECT_EQ(PropertyLog::lastSet, 3.0);
  EXPECT_EQ(PropertyLog::lastIndex, 4);
  EXPECT_EQ(slot.pObj, property) << "the property object is not overwritten";

  RValue out;
  RValue_InitUndefined(&out);
  // The getter runs even when no index is given, so a plain read of the variable also yields 42.0.
  EXPECT_TRUE(Code_GetValueIndexed(&out, &slot, owner, kNoArrayIndex, false, false));
  EXPECT_EQ(out.val, 42.0);
  EXPECT_EQ(PropertyLog::gets, 1);

  // A member holding a property reads through the getter.
  const int32_t id = Variable_FindOrAddName("prop_member");
  *owner->GetWriteSlot(id) = slot;
  // The slot holds the property object, but the read must give back the getter's result and not
  // that object.
  EXPECT_EQ(owner->GetSlotForRead(id)->val, 42.0);
}

TEST_F(ObjectTest, IndexedReadsAndWritesOfVariables) {
  RValue slot, result;
  RValue_InitReal(&slot, 1.0);
  RValue_InitUndefined(&result);
  // Indexing a non-array raises an error, whereas an index past the end, tested below, only
  // returns false and records the details.
  EXPECT_EQ(testing_core::ErrorOf([&] { Code_GetValueIndexed(&result, &slot, nullptr, 0, false, false); }),
            "trying to index a variable which is not an array");

  RValue v;
  RValue_InitReal(&v, 8.0);
  Code_SetValueIndexed(&slot, &v, nullptr, 2);
  ASSERT_EQ(RValue_GetKind(&slot), kKindArray);
  EXPECT_EQ(slot.pRefArray->GetLength(), 3);
  EXPECT_TRUE(Code_GetValueIndexed(&result, &slot, nullptr, 2, false, false));
  EXPECT_EQ(result.val, 8.0);

  // Cleared first so that the failure seen below can only come from the next read.
  g_ArrayIndexError = {};
  EXPECT_FALSE(Code_GetValueIndexed(&result, &slot, nullptr, 7, false, false));
  EXPECT_TRUE(g_ArrayIndexError.failed);
  EXPECT_EQ(g_ArrayIndexError.index, 7);
  EXPECT_EQ(g_ArrayIndexError.length, 3);
  // The result held 8.0 from the previous read. A failed read overwrites it with 0.0, so no old
  // value is left for the caller.
  EXPECT_EQ(result.val, 0.0);

  // Write mode makes nested arrays on demand and hands back the element.
  EXPECT_TRUE(Code_GetValueIndexed(&result, &slot, nullptr, 0, true, true));
  ASSERT_EQ(RValue_GetKind(&result), kKindPtr);
  // This points at the element inside the slot's array and not at a copy, so it must not be used
  // once the slot is freed.
  auto* element = static_cast<RValue*>(result.ptr);
  EXPECT_EQ(RValue_GetKind(element), kKindArray);

  g_ArrayIndexError = {};
  RValue_InitReal(&v, 1.0);
  // A negative index is recorded in g_ArrayIndexError and raises no error here, unlike
  // Code_ArrayGetForWrite, which raises one for the same mistake.
  Code_SetValueIndexed(&slot, &v, nullptr, -2);
  EXPECT_TRUE(g_ArrayIndexError.failed);
  EXPECT_EQ(g_ArrayIndexError.index, -2);
  RValue_Free(&slot);
}

}  // namespace
