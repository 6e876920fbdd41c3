// The builtin instance variables, read and written as compiled scripts do through the Builtin proxy
// on real instances.
#include <functional>
#include <string>

#include "objects/Variable_BuiltIn_Instance.h"
#include "objects_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace variable_builtin_instance_test {

using namespace testing_objects;
using script::Value;

// Exercises the instance variables on real instances of one object, obj_a, through the same proxy
// that compiled scripts use. Each test gets a table holding just the instance rows, and B looks a
// name up there and binds it to an instance or struct. The large test writes one variable and
// observes another, a flag or the depth queue, because many writes have coupled effects. The
// remaining tests cover values that are not numbers, boxes worked out from the sprite, and the
// errors for read-only variables and plain structs.
class BuiltinInstanceVariablesTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    BuiltinVar_ClearTable();
    BuiltinVar_RegisterInstanceVariables();
    // The global rows are not registered here, so the end of the instance rows is marked
    // explicitly.
    BuiltinVar_MarkInstanceBoundary();
    ASSERT_TRUE(LoadObjects({Object("obj_a")}));
  }
  void TearDown() override {
    BuiltinVar_Free();
    ObjectsTest::TearDown();
  }

  // A missing name is reported without stopping the test, and the proxy is still built with the
  // negative id. An index is given only for array variables such as alarm.
  static script::Builtin B(TdObjectBase* self, const char* name, int32_t index = kNoArrayIndex) {
    const int32_t id = BuiltinVar_Find(name);
    EXPECT_GE(id, 0) << name;
    return script::Builtin(self, NameIdRecord{name, id}, index);
  }
};

// `want` is a plain double, so these rows check numbers and not value kinds. A row with two things
// to check folds both into one number.
struct Case {
  const char* what;
  std::function<void(CInstance*)> act;      // what the script does
  std::function<double(CInstance*)> seen;   // what it then observes
  double want;
};

TEST_F(BuiltinInstanceVariablesTest, ReadsWritesAndSideEffects) {
  auto b = [](CInstance* i, const char* name, int32_t index = kNoArrayIndex) { return B(i, name, index); };
  // Captures b by value, so the readers stored in the table do not depend on the local lambda.
  auto r = [b](const char* name, int32_t index = kNoArrayIndex) {
    return [b, name, index](CInstance* i) { return b(i, name, index).Get().Real(); };
  };
  // Folded rows: y gives 7 + 1000 = 1007 if the box flag is set too; depth gives 1 queued entry ×
  // 100 + depth 2 = 102 after two writes; image_single gives index 2 × 10 + speed 0 = 20, and
  // after -1 it gives -1 × 10 + 1 = -9. Motion is in degrees with y pointing down: direction 180
  // at speed 4 makes hspeed -4, and hspeed 0 with vspeed 2 makes direction 270.
  const Case cases[] = {
      {"x narrows to float", [b](CInstance* i) { b(i, "x") = 0.1; }, r("x"), double(0.1f)},
      {"y moves and marks the box", [b](CInstance* i) { i->m_Instflags &= ~kInstBBoxDirty; b(i, "y") = 7; },
       [](CInstance* i) { return i->i_y + ((i->m_Instflags & kInstBBoxDirty) ? 1000 : 0); }, 1007},
      {"xstart stores", [b](CInstance* i) { b(i, "xstart") = 3.5; }, r("xstart"), 3.5},
      {"speed couples hspeed", [b](CInstance* i) { b(i, "direction") = 180; b(i, "speed") = 4; }, r("hspeed"), -4},
      {"vspeed couples speed", [b](CInstance* i) { b(i, "vspeed") = -3; }, r("speed"), 3},
      {"direction from hspeed", [b](CInstance* i) { b(i, "hspeed") = 0; b(i, "vspeed") = 2; }, r("direction"), 270},
      {"gravity_direction unwrapped", [b](CInstance* i) { b(i, "gravity_direction") = 400; }, r("gravity_direction"), 400},
      {"friction stores", [b](CInstance* i) { b(i, "friction") = 0.25; }, r("friction"), 0.25},
      {"object_index", [](CInstance*) {}, r("object_index"), 0},
      {"alarm out of range acts on 0", [b](CInstance* i) { b(i, "alarm", 15) = 30; }, r("alarm"), 30},
      {"alarm truncates", [b](CInstance* i) { b(i, "alarm", 2) = 7.9; }, r("alarm", 2), 7},
      {"alarm truncates toward zero", [b](CInstance* i) { b(i, "alarm", 2) = -3.5; }, r("alarm", 2), -3},
      {"solid 0.4 rounds to clear", [b](CInstance* i) { b(i, "solid") = 1; b(i, "solid") = 0.4; }, r("solid"), 0},
      {"solid sets the box flag", [b](CInstance* i) { i->m_Instflags &= ~kInstBBoxDirty; b(i, "solid") = 0.6; },
       [](CInstance* i) { return double(i->m_Instflags & (kInstSolid | kInstBBoxDirty)); }, kInstSolid | kInstBBoxDirty},
      {"visible 0.5 rounds to even", [b](CInstance* i) { b(i, "visible") = 0.5; }, r("visible"), 0},
      {"visible 1.5 sets", [b](CInstance* i) { b(i, "visible") = 0; b(i, "visible") = 1.5; }, r("visible"), 1},
      {"persistent", [b](CInstance* i) { b(i, "persistent") = 1; }, r("persistent"), 1},
      {"managed reads the flag", [](CInstance* i) { i->m_Instflags |= kInstManaged; }, r("managed"), 1},
      {"in_collision_tree reads the flag", [](CInstance* i) { i->m_Instflags |= kInstInTree; }, r("in_collision_tree"), 1},
      {"same depth queues nothing", [b](CInstance* i) { b(i, "depth") = b(i, "depth").Get(); },
       [](CInstance*) { return double(g_InstanceDepthChangeList.count); }, 0},
      {"new depth queues once", [b](CInstance* i) { b(i, "depth") += 1; b(i, "depth") += 1; },
       [](CInstance* i) { return g_InstanceDepthChangeList.count * 100 + i->i_depth; }, 102},
      {"image_single stops at a frame", [b](CInstance* i) { b(i, "image_single") = 2; },
       [b](CInstance* i) { return b(i, "image_index").Get().Real() * 10 + b(i, "image_speed").Get().Real(); }, 20},
      {"image_single negative restarts", [b](CInstance* i) { b(i, "image_single") = 2; b(i, "image_single") = -1; },
       [b](CInstance* i) { return b(i, "image_single").Get().Real() * 10 + b(i, "image_speed").Get().Real(); }, -9},
      {"image_number without a sprite", [](CInstance*) {}, r("image_number"), 0},
      {"image_xscale", [b](CInstance* i) { b(i, "image_xscale") = -2; }, r("image_xscale"), -2},
      {"image_angle", [b](CInstance* i) { b(i, "image_angle") = 45; }, r("image_angle"), 45},
      {"image_alpha updates untransformed", [b](CInstance* i) { b(i, "image_alpha") = 0.5; },
       [](CInstance* i) { return i->i_imagealpha + ((i->m_Instflags & kInstUntransformed) ? 10 : 0); }, 0.5},
      {"image_blend", [b](CInstance* i) { b(i, "image_blend") = 255; }, r("image_blend"), 255},
      {"mask_index 2.5 to even", [b](CInstance* i) { b(i, "mask_index") = 2.5; }, r("mask_index"), 2},
      {"mask_index 3.5 to even", [b](CInstance* i) { b(i, "mask_index") = 3.5; }, r("mask_index"), 4},
      {"path_index without a record", [](CInstance*) {}, r("path_index"), -1},
      {"path_scale without a record", [](CInstance*) {}, r("path_scale"), 1},
      {"path_scale after a path write", [b](CInstance* i) { b(i, "path_speed") = 3; }, r("path_scale"), 0},
      {"path_position clamps", [b](CInstance* i) { b(i, "path_position") = 4; }, r("path_position"), 1},
      {"path_endaction rounds", [b](CInstance* i) { b(i, "path_endaction") = 2.5; }, r("path_endaction"), 2},
      {"timeline_speed without a record", [](CInstance*) {}, r("timeline_speed"), -1},
      {"timeline_index rounds", [b](CInstance* i) { b(i, "timeline_index") = 3.6; }, r("timeline_index"), 4},
      {"timeline_running 0.6 sets", [b](CInstance* i) { b(i, "timeline_running") = 0.6; }, r("timeline_running"), 1},
      {"timeline_loop 0.5 clears", [b](CInstance* i) { b(i, "timeline_loop") = 0.5; }, r("timeline_loop"), 0},
      {"drawn_by_sequence above 0.5", [b](CInstance* i) { b(i, "drawn_by_sequence") = 0.5; }, r("drawn_by_sequence"), 0},
      {"drawn_by_sequence bool", [b](CInstance* i) { b(i, "drawn_by_sequence") = true; }, r("drawn_by_sequence"), 1},
      {"in_sequence", [](CInstance*) {}, r("in_sequence"), 0},
      {"webgl_enabled", [](CInstance*) {}, r("webgl_enabled"), 1},
  };
  for (const Case& c : cases) {
    // A new instance per case matters where a first write creates state: path_scale reads 1 on an
    // untouched instance but 0 once path_speed has been written.
    CInstance* i = Create(0);
    // The depth queue is shared by all instances, so it is emptied after creation and before the
    // act; the counts of 0 and 1 then belong to this case alone.
    Run_ClearPendingLists();
    c.act(i);
    // Allows a few units in the last place, which the sines and cosines behind speed and direction
    // may need.
    EXPECT_DOUBLE_EQ(c.seen(i), c.want) << c.what;
  }
}

TEST_F(BuiltinInstanceVariablesTest, IdAndSequenceInstanceValues) {
  CInstance* i = Create(0);
  const Value id = B(i, "id").Get();
  EXPECT_EQ(id.Kind(), uint32_t(kKindRef));
  // The value is a reference, not a plain number: the low 32 bits hold the instance id beneath a
  // fixed upper word.
  EXPECT_EQ(id.Raw()->v64, (int64_t(0x7FF80000) << 32) | i->m_id);
  EXPECT_EQ(B(i, "sequence_instance").Get().Kind(), uint32_t(kKindUndefined));
  TdObjectBase* seq = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // Set directly on the field, so only the reading of sequence_instance is tested; without it the
  // variable is undefined.
  i->m_pSequenceInstance = seq;
  const Value s = B(i, "sequence_instance").Get();
  EXPECT_EQ(s.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(s.Raw()->pObj, seq);
  // Detached again so that the instance is not left pointing at a struct made only for this test.
  i->m_pSequenceInstance = nullptr;
  // Reading id on a struct gives -1, while x and alarm on a struct raise an error.
  EXPECT_EQ(B(seq, "id").Get().Real(), -1) << "a plain struct has no id";
}

TEST_F(BuiltinInstanceVariablesTest, BoxesAndSpriteSizes) {
  ASSERT_TRUE(LoadSprites({Sprite("spr_a", 16, 8, 4, 2)}));
  // Registered in their places: the boxes after depth, the sprite sizes after image_number.
  EXPECT_EQ(BuiltinVar_Find("bbox_left"), BuiltinVar_Find("depth") + 1);
  EXPECT_EQ(BuiltinVar_Find("bbox_bottom"), BuiltinVar_Find("sprite_index") - 1);
  EXPECT_EQ(BuiltinVar_Find("sprite_width"), BuiltinVar_Find("image_number") + 1);
  EXPECT_EQ(BuiltinVar_Find("sprite_yoffset"), BuiltinVar_Find("image_xscale") - 1);
  CInstance* i = Create(0, 100, 50);
  EXPECT_EQ(B(i, "sprite_width").Get().Real(), 0) << "no sprite";
  // Without a sprite the box shrinks to the position, so its right edge is x itself, 100.
  EXPECT_EQ(B(i, "bbox_right").Get().Real(), 100) << "no sprite: the point box";
  B(i, "sprite_index") = 0;
  B(i, "image_xscale") = 2;
  B(i, "image_yscale") = -1;
  // The sprite is 16 by 8 with its origin at 4, 2, the instance at 100, 50, scaled by 2 and -1.
  // Width is 16 × 2 = 32 and height 8 × -1 = -8. Left is 100 - 4 × 2 = 92 and right 100 + 12 × 2 =
  // 124. The negative scale flips the vertical edges to 50 + 2 = 52 and 50 - 6 = 44, and the box
  // still reports the smaller one as top.
  const struct {
    const char* name;
    double want;
  } reads[] = {{"sprite_width", 32}, {"sprite_height", -8}, {"sprite_xoffset", 8}, {"sprite_yoffset", -2},
               {"bbox_left", 92},   {"bbox_right", 124},   {"bbox_top", 44},     {"bbox_bottom", 52}};
  for (const auto& r : reads) EXPECT_EQ(B(i, r.name).Get().Real(), r.want) << r.name;
  // Read right after a move, the box is the recomputed one.
  B(i, "x") = 10;
  // Moving x from 100 to 10 shifts the right edge from 124 to 10 + 24 = 34.
  EXPECT_EQ(B(i, "bbox_right").Get().Real(), 34);
  // The read itself recomputed the box and cleared the flag, so a second read need not work it out
  // again.
  EXPECT_FALSE(i->m_Instflags & kInstBBoxDirty);
  // With neither a mask nor a sprite, the point box at the position.
  B(i, "mask_index") = -1;
  B(i, "sprite_index") = -1;
  EXPECT_EQ(B(i, "bbox_left").Get().Real(), 10);
  EXPECT_EQ(testing_core::ErrorOf([&] { B(i, "bbox_left") = 3; }), "unable to set built in variable bbox_left\n");
}

TEST_F(BuiltinInstanceVariablesTest, Errors) {
  CInstance* i = Create(0);
  EXPECT_EQ(testing_core::ErrorOf([&] { B(i, "id") = 3; }), "unable to set built in variable id\n");
  EXPECT_EQ(testing_core::ErrorOf([&] { B(i, "image_number") = 3; }), "unable to set built in variable image_number\n");
  TdObjectBase* s = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // The struct is held only by a local pointer, so it is rooted to keep the collector from freeing
  // it during the calls; the pop at the end must match this one push.
  GC_PushRoot(s);
  EXPECT_EQ(testing_core::ErrorOf([&] { B(s, "x") = 3; }), "built in variable x needs an instance, not a struct");
  // The cast only discards the result: reading must fail in the same way as writing, also with an
  // array index.
  EXPECT_EQ(testing_core::ErrorOf([&] { (void)B(s, "alarm", 1).Get(); }),
            "built in variable alarm needs an instance, not a struct");
  GC_PopRoots(1);
}

}  // namespace variable_builtin_instance_test
}  // namespace
