// Instance iteration by target, with-blocks and target access over real instances, and instances
// kept alive by the room through full collections.
#include <gtest/gtest.h>

#include "core/Code_With.h"
#include "core/Object_Types.h"
#include "core/Variable_Access.h"
#include "objects/Instance_Iterator.h"
#include "objects_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace instance_iterator_test {

using script::Value;
using testing_objects::ObjectsTest;
using testing_objects::Tags;

script::Function f_note("test_note");
script::Variable v_hp("it_hp");
script::Variable v_keep("it_keep");

// Notes every instance a with-block over argument 0 visits, then sets its hp through the target.
QVL_SCRIPT(it_visit) {
  QVL_FRAME;
  const Value target = script::Arg(argc, argv, 0);
  QVL_WITH(target) { script::Call(self, other, f_note, "with"); }
  script::Target(target, v_hp) = 7.0;
  return result;
}

enum : int32_t { kParent, kChild, kOther };

class IteratorTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_it_parent"), Object("obj_it_child", kParent), Object("obj_it_other")}));
  }
  static std::vector<TdObjectBase*> Walk(int32_t target, TdObjectBase* self, TdObjectBase* other, bool deactivated) {
    std::vector<TdObjectBase*> out;
    InstanceIterator it;
    it.Init(target, self, other, deactivated);
    for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) out.push_back(o);
    return out;
  }
};

TEST_F(IteratorTest, TargetsNameTheirObjects) {
  CInstance* a = Create(kParent);
  CInstance* b = Create(kChild);
  CInstance* c = Create(kParent);
  CInstance* d = Create(kOther);
  using V = std::vector<TdObjectBase*>;
  const struct {
    const char* name;
    int32_t target;
    V expect;
  } cases[] = {
      {"self", kTargetSelf, {d}},
      {"other", kTargetOther, {a}},
      {"global", kTargetGlobal, {GC_GetGlobalObject()}},
      {"all", kTargetAll, {a, b, c, d}},
      {"noone", kTargetNoone, {}},
      {"parent with descendants", kParent, {a, b, c}},
      {"child", kChild, {b}},
      {"no such object", 44, {}},
      {"instance id", 100002, {c}},
      {"unknown instance id", 100999, {}},
      {"other negative", -20, {}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(Walk(t.target, d, a, false), t.expect) << t.name;
    // The runtime core's target lookups reach the same objects.
    EXPECT_EQ(Code_ResolveInstance(t.target, d, a), t.expect.empty() ? nullptr : t.expect[0]) << t.name;
  }
  // Without a room, all names nothing.
  Run_Room = nullptr;
  EXPECT_TRUE(Walk(kTargetAll, d, a, false).empty());
  Run_Room = room_;
}

TEST_F(IteratorTest, PendingListsAndDeactivatedInstances) {
  CInstance* a = Create(kParent);
  CInstance* moved = Create(kOther);
  CInstance* parked = Create(kChild);
  // An instance changed into a child this frame is found before the lists are flushed (and may be
  // yielded twice when it also stands in the object's list).
  moved->SetObjectIndex(kChild, false);
  InstanceList_AddUnique(&g_ChangedObjectList, moved);
  InstanceList_AddUnique(&g_ChangedObjectList, a);
  // An instance in the room's deactivated list whose activation changed this frame.
  parked->m_Instflags |= kInstInDeactivatedList | kInstDeactivated;
  InstanceList_AddUnique(&g_ActivationChangeList, parked);
  using V = std::vector<TdObjectBase*>;
  EXPECT_EQ(Walk(kParent, nullptr, nullptr, false), (V{a, parked, moved, a, parked}));
  // Deactivated instances in the room's deactivated list come last, only when asked for.
  // (ApplyActivation parks it: out of the active list and its object's lists.)
  parked->m_Instflags &= ~kInstInDeactivatedList;
  room_->ApplyActivation();
  Run_ClearPendingLists();
  EXPECT_EQ(Walk(kParent, nullptr, nullptr, false), (V{a}));
  EXPECT_EQ(Walk(kParent, nullptr, nullptr, true), (V{a, parked}));
  EXPECT_EQ(Walk(kOther, nullptr, nullptr, true), (V{}));
  parked->m_Instflags &= ~kInstDeactivated;
  room_->ApplyActivation();
}

TEST_F(IteratorTest, WithBlocksAndTargetsReachRealInstances) {
  CInstance* caller = Create(kOther);
  CInstance* a = Create(kParent);
  CInstance* b = Create(kChild);
  CInstance* c = Create(kParent);
  CInstance* off = Create(kChild);
  off->Deactivate();
  Value result;
  // Over an object: its instances and its descendants', the last collected first; deactivated ones skipped.
  script::CallScript(qvl_Script_it_visit, caller, caller, double(kParent));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"with@100003", "with@100002", "with@100001"}));
  for (CInstance* i : {a, b, c}) EXPECT_EQ(script::Member(i, v_hp).Get().Real(), 7.0);
  EXPECT_TRUE(script::Member(off, v_hp).IsUnset());
  // Over all, over an instance id, over a destroyed instance.
  testing_objects::g_notes.clear();
  script::CallScript(qvl_Script_it_visit, caller, caller, double(kTargetAll));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"with@100003", "with@100002", "with@100001", "with@100000"}));
  testing_objects::g_notes.clear();
  script::CallScript(qvl_Script_it_visit, caller, caller, double(b->m_id));
  b->m_Instflags |= kInstRemoved;
  script::CallScript(qvl_Script_it_visit, caller, caller, double(b->m_id));
  EXPECT_EQ(Tags(), (std::vector<std::string>{"with@100002"}));
}

TEST_F(IteratorTest, InstancesInARoomSurviveFullCollections) {
  CInstance* kept = Create(kParent);
  CInstance* dropped = Create(kParent);
  // Each instance holds a struct that only it references.
  for (CInstance* i : {kept, dropped}) {
    script::Member(i, v_keep) = script::NewStruct();
    script::Member(script::Member(i, v_keep).Get().Object(), v_hp) = double(i->m_id);
  }
  auto* weak = new CWeakRef(dropped);
  GCObjectContainer::Add(weak);
  Release(dropped);  // out of the room: the collector may free it now
  GC_Collect(4);
  GC_Collect(4);
  EXPECT_EQ(weak->m_target, nullptr) << "the dropped instance was collected";
  EXPECT_EQ(Object_Get(kParent)->m_exactInstances.count, 1) << "and left its object's lists";
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  // The kept instance and what it references are intact.
  EXPECT_EQ(script::Member(script::Member(kept, v_keep).Get().Object(), v_hp).Get().Real(), 100000.0);
  std::string failure;
  EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  GCObjectContainer::Remove(weak);
}

}  // namespace instance_iterator_test
}  // namespace
