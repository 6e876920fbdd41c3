// With-blocks: which objects a target names, in which order they are visited, and how self and
// other are switched and restored.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Code_With.h"
#include "script_world.h"

namespace {

using testing_core::ErrorOf;
using testing_core::TestInstance;
using testing_core::TestWorld;

// Runs with-blocks over a small world of instances and compares which objects become self, in what
// order, and what other holds meanwhile. RunWith plays the part of a compiled block: it begins,
// loops, ends and returns the recorded passes in a Visit. The fixture supplies a caller, a second
// instance of the same object, and a parent and a child object to which the tests add their own
// instances. TheListIsASnapshot drives the iterator by hand instead, because it has to change the
// world between two passes.
struct Visit {
  int32_t begin = 0;
  std::vector<TdObjectBase*> selves;
  std::vector<TdObjectBase*> others;
};

// Runs a with-block as compiled code does and records every pass.
Visit RunWith(TdObjectBase* self, TdObjectBase* other, const RValue& target) {
  Visit v;
  WithIterator it;
  // self and other are this function's own copies, so a test can run one block after another from
  // the same self_ and other_. A positive result is the number of passes, and self is by then the
  // first object; 0 and -1 both skip the body.
  v.begin = Code_WithBegin(&it, &self, &other, &target);
  if (v.begin > 0) {
    // The condition comes last because Code_WithBegin has already chosen the first object; calling
    // Code_WithNext before the first pass would lose it.
    do {
      v.selves.push_back(self);
      v.others.push_back(other);
    } while (Code_WithNext(&it, &self));
  }
  // Copied out before Code_WithEnd, so the comparison does not rest on what that call leaves in
  // the iterator.
  TdObjectBase* const savedSelf = it.savedSelf;
  TdObjectBase* const savedOther = it.savedOther;
  // Runs for 0 and -1 as well, so Code_WithBegin has to fill in the saved pointers even when it
  // finds nothing to visit.
  Code_WithEnd(&it, &self, &other);
  EXPECT_EQ(self, savedSelf) << "self restored";
  EXPECT_EQ(other, savedOther) << "other restored";
  return v;
}

RValue Number(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

class WithTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    world_ = std::make_unique<TestWorld>();
    // The first object added has index 0, so Create(0) below makes a second instance of
    // obj_caller. Adding another object before this one would break that and the digit string
    // case.
    self_ = world_->Create(world_->AddObject("obj_caller"));
    other_ = world_->Create(0);
    parent_ = world_->AddObject("obj_parent");
    child_ = world_->AddObject("obj_child", parent_);
  }
  void TearDown() override {
    world_.reset();
    ErrorTest::TearDown();
  }

  std::unique_ptr<TestWorld> world_;
  TestInstance* self_ = nullptr;
  TestInstance* other_ = nullptr;
  int32_t parent_ = 0;
  int32_t child_ = 0;
};

TEST_F(WithTest, AnObjectsInstancesAreVisitedLastFirst) {
  TestInstance* a = world_->Create(parent_);
  TestInstance* b = world_->Create(child_);
  TestInstance* c = world_->Create(parent_);
  TestInstance* off = world_->Create(parent_);
  off->flags = kInstanceFlagDeactivated;
  Visit v = RunWith(self_, other_, Number(parent_));
  EXPECT_EQ(v.begin, 3);
  // Creation order is a, b, c, off. The deactivated one drops out and the rest come back to front;
  // b belongs to the child object but counts as an instance of the parent.
  EXPECT_EQ(v.selves, (std::vector<TdObjectBase*>{c, b, a}));
  EXPECT_EQ(v.others, (std::vector<TdObjectBase*>(3, self_))) << "other is the caller's self";
  EXPECT_EQ(RunWith(self_, other_, Number(child_)).selves, (std::vector<TdObjectBase*>{b}));
}

TEST_F(WithTest, TargetsAndWhatTheyName) {
  TestInstance* x = world_->Create(child_);
  // This instance and the next two share x's object and differ from it by one flag each, so the
  // rows for a single id and the row for "all" both show that such an instance is left out.
  TestInstance* removed = world_->Create(child_);
  removed->flags = kInstanceFlagRemoved;
  TestInstance* marked = world_->Create(child_);
  marked->flags = kInstanceFlagMarkedForDestroy;
  TestInstance* deactivated = world_->Create(child_);
  deactivated->flags = kInstanceFlagDeactivated;
  TdObjectBase* structObject = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  RValue structValue;
  structValue.pObj = structObject;
  structValue.flags = 0;
  structValue.kind = kKindStruct;
  RValue undefined;
  RValue_InitUndefined(&undefined);
  RValue text;
  Code_InitString(&text, "0");  // a digit string names object 0, the caller's

  struct Case {
    const char* what;
    RValue target;
    int32_t begin;
    std::vector<TdObjectBase*> selves;
    std::vector<TdObjectBase*> others;
  } cases[] = {
      {"self", Number(kTargetSelf), 1, {self_}, {self_}},
      {"self alias", Number(kTargetSelfAlias), 1, {self_}, {self_}},
      {"other", Number(kTargetOther), 1, {other_}, {self_}},
      {"all", Number(kTargetAll), 3, {x, other_, self_}, {self_, self_, self_}},
      {"noone", Number(kTargetNoone), -1, {}, {}},
      {"global", Number(kTargetGlobal), -1, {}, {}},
      {"local", Number(kTargetLocal), -1, {}, {}},
      {"other negative", Number(-8), 0, {}, {}},
      {"live instance", Number(x->id), 1, {x}, {self_}},
      {"removed instance", Number(removed->id), 0, {}, {}},
      {"instance marked for destroy", Number(marked->id), 0, {}, {}},
      {"deactivated instance", Number(deactivated->id), 0, {}, {}},
      {"unknown instance", Number(100999), 0, {}, {}},
      {"unknown object", Number(77), 0, {}, {}},
      {"struct", structValue, 1, {structObject}, {self_}},
      {"undefined", undefined, -1, {}, {}},
      {"digit string", text, 2, {other_, self_}, {self_, self_}},
  };
  for (const Case& c : cases) {
    Visit v = RunWith(self_, other_, c.target);
    EXPECT_EQ(v.begin, c.begin) << c.what;
    EXPECT_EQ(v.selves, c.selves) << c.what;
    EXPECT_EQ(v.others, c.others) << c.what;
  }
  // Released after the loop, since the digit string row was copied from this value.
  RValue_FreeIfManaged(&text);

  // Nothing eligible in the room: the body does not run.
  for (TestInstance* i : world_->active) i->flags |= kInstanceFlagRemoved;
  // self_ and other_ carry the flag by now too. A valid target without a match gives 0, not the -1
  // of targets such as noone.
  EXPECT_EQ(RunWith(self_, other_, Number(kTargetAll)).begin, 0);
}

TEST_F(WithTest, InvalidReferencesReportAndSkipTheBody) {
  RValue pointer;
  RValue_InitPointer(&pointer, self_);
  RValue minusNine = Number(kTargetStructPayload);
  for (const RValue& target : {pointer, minusNine}) {
    Visit v;
    EXPECT_EQ(ErrorOf([&] { v = RunWith(self_, other_, target); }), "invalid with reference");
  }
  g_bErrorsSuppressed = true;  // the report returns: the body still does not run
  EXPECT_EQ(RunWith(self_, other_, pointer).begin, -1);
}

TEST_F(WithTest, PendingInstancesOfTheObjectJoinTheList) {
  TestInstance* a = world_->Create(parent_);
  // Changed into a child this frame: not yet in the object lists.
  auto* changed = new TestInstance(100500, child_);
  world_->all.push_back(changed);
  world_->changed.push_back(changed);
  // Already listed, and also in the activation-change list: it moves to the end.
  TestInstance* b = world_->Create(child_);
  world_->activation.push_back(b);
  auto* unrelated = new TestInstance(100501, 0);
  world_->all.push_back(unrelated);
  world_->activation.push_back(unrelated);
  auto* gone = new TestInstance(100502, child_);
  gone->flags = kInstanceFlagRemoved;
  world_->all.push_back(gone);
  world_->changed.push_back(gone);

  Visit v = RunWith(self_, other_, Number(parent_));
  EXPECT_EQ(v.begin, 3);
  // The object lists give a, b. The changed list appends its instance (a, b, changed), then the
  // activation list moves b to the end (a, changed, b), and the visit runs backwards. Count 3
  // shows that b is not listed twice; unrelated fails on its object and gone on its flag.
  EXPECT_EQ(v.selves, (std::vector<TdObjectBase*>{b, changed, a}));
}

TEST_F(WithTest, TheListIsASnapshot) {
  TestInstance* a = world_->Create(parent_);
  TestInstance* b = world_->Create(parent_);
  TdObjectBase* self = self_;
  TdObjectBase* other = other_;
  WithIterator it;
  RValue target = Number(parent_);
  ASSERT_EQ(Code_WithBegin(&it, &self, &other, &target), 2);
  EXPECT_EQ(self, b);
  world_->Create(parent_);              // made by the body: not visited
  a->flags = kInstanceFlagRemoved;  // destroyed by the body: still visited
  ASSERT_TRUE(Code_WithNext(&it, &self));
  EXPECT_EQ(self, a);
  EXPECT_FALSE(Code_WithNext(&it, &self));
  // The unwind path frees the list without touching self and other.
  Code_WithFreeList(&it);
  EXPECT_EQ(it.list, nullptr);
  // The failed Code_WithNext left self at the last object visited, and releasing the list did not
  // put the caller back; that is the work of Code_WithEnd.
  EXPECT_EQ(self, a);
  Code_WithFreeList(&it);  // a second release does nothing
}

}  // namespace
