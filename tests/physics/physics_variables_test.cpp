// The phy_* instance variables read and written as compiled scripts do (the Builtin proxy) on the
// bodies of a packed physics room run by frames, the contact points read from a collision event, and
// the write errors.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "core/Code_Function.h"
#include "core/Variable_BuiltIn.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Variables.h"
#include "physics/Physics_World.h"

namespace {
namespace physics_variables_test {

using testing_objects::Handler;

script::Builtin B(TdObjectBase* self, const char* name, int32_t index = kNoArrayIndex) {
  const int32_t id = BuiltinVar_Find(name);
  EXPECT_GE(id, 0) << name;
  return script::Builtin(self, NameIdRecord{name, id}, index);
}

script::Variable v_points("pv_points");
script::Variable v_cx("pv_cx");
script::Variable v_cy("pv_cy");
script::Variable v_ny("pv_ny");
script::Variable v_missing("pv_missing");

// The box's collision event keeps what it read of the contact.
QVL_EVENT(obj_pv_box, Collision, 1) {
  QVL_FRAME;
  script::Member(self, v_points) = B(self, "phy_collision_points").Get();
  script::Member(self, v_cx) = B(self, "phy_collision_x", 0).Get();
  script::Member(self, v_cy) = B(self, "phy_collision_y", 0).Get();
  script::Member(self, v_ny) = B(self, "phy_col_normal_y", 0).Get();
  script::Member(self, v_missing) = B(self, "phy_collision_x", 99).Get().Kind() == kKindUnset ? 1.0 : 0.0;
}
QVL_EVENT(obj_pv_floor, Collision, 0) {}

class PhysicsVariablesTest : public testing_physics::PhysicsVariablesRoomTest {
 protected:
  void SetUp() override {
    PhysicsVariablesRoomTest::SetUp();
    ASSERT_TRUE(LoadSprites({Sprite("spr_pv", 20, 20)}));
    datapack::ObjectInfo plain = Object("obj_pv_plain");
    plain.sprite = 0;
    datapack::RoomInfo room = Room("rm_pv", {Place(0, 100001, 100, 260), Place(1, 100002, 0, 300), Place(2, 100003)});
    room.physics = true;
    room.speed = 60;
    ASSERT_TRUE(Load({PhysicsObject("obj_pv_box", 0.5f, {{0, 0}, {20, 0}, {20, 20}, {0, 20}},
                                   {Handler(kEventCollision, 1, "qvl_Object_obj_pv_box_Collision_1")}),
                      PhysicsObject("obj_pv_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}},
                                   {Handler(kEventCollision, 0, "qvl_Object_obj_pv_floor_Collision_0")}),
                      plain},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room->m_pPhysicsWorld, nullptr);
    box_ = Instance_FindById(100001);
    floor_ = Instance_FindById(100002);
    plain_ = Instance_FindById(100003);
  }
  static double Read(CInstance* i, const char* name) { return B(i, name).Get().Real(); }

  CInstance* box_ = nullptr;
  CInstance* floor_ = nullptr;
  CInstance* plain_ = nullptr;
};

TEST_F(PhysicsVariablesTest, BodyRowsReadInPixelsAndDegrees) {
  EXPECT_DOUBLE_EQ(Read(box_, "phy_position_x"), 100);
  EXPECT_NEAR(Read(box_, "phy_position_y"), 260, 1e-4);
  EXPECT_EQ(Read(box_, "phy_dynamic"), 1);
  EXPECT_EQ(Read(floor_, "phy_dynamic"), 0);
  EXPECT_EQ(Read(floor_, "phy_kinematic"), 0);
  // 2 x 2 metres at density 0.5: mass 2; its centre 10 pixels in from the origin.
  EXPECT_NEAR(Read(box_, "phy_mass"), 2, 1e-5);
  EXPECT_NEAR(Read(box_, "phy_com_x"), 110, 1e-4);
  for (int f = 0; f < 10; ++f) Run_Update();
  // Falling: pixels per second, and per frame at room speed 60.
  const double vy = Read(box_, "phy_linear_velocity_y");
  EXPECT_GT(vy, 0);
  EXPECT_NEAR(Read(box_, "phy_speed_y"), vy / 60, 1e-4);
  EXPECT_NEAR(Read(box_, "phy_speed"), vy / 60, 1e-4);
  EXPECT_LT(Read(box_, "phy_position_yprevious"), Read(box_, "phy_position_y"));
  // An instance without a body reads undefined.
  EXPECT_TRUE(B(plain_, "phy_mass").Get().Kind() == kKindUndefined);
}

// phy_inertia is the inertia about the body's origin as the library gives it, which already holds
// mass x (centre . centre): the object's box, whose points start at its origin, and a 4 kg box bound
// 2 m off an instance's origin through the builtins.
TEST_F(PhysicsVariablesTest, InertiaIsTheLibrarysAboutTheBodysOrigin) {
  // 2 x 2 m at density 0.5, centre (1, 1) m: 2 x 8 / 12 + 2 x 2.
  EXPECT_NEAR(Read(box_, "phy_inertia"), box_->m_pPhysicsObject->m_body->GetInertia(), 1e-5);
  EXPECT_NEAR(Read(box_, "phy_inertia"), 16.0 / 3, 1e-4);
  const double f = script::Call(nullptr, nullptr, fn_physics_fixture_create).Real();
  script::Call(nullptr, nullptr, fn_physics_fixture_set_box_shape, f, 10.0, 10.0);
  script::Call(nullptr, nullptr, fn_physics_fixture_set_density, f, 1.0);
  script::Call(plain_, plain_, fn_physics_fixture_bind_ext, f, -1.0, 20.0, 0.0);
  ASSERT_NE(plain_->m_pPhysicsObject, nullptr);
  EXPECT_NEAR(Read(plain_, "phy_mass"), 4, 1e-5);
  EXPECT_NEAR(Read(plain_, "phy_inertia"), 4 * 8.0 / 12 + 4 * 2 * 2, 1e-4);  // 18.667
  EXPECT_NEAR(Read(plain_, "phy_inertia"), plain_->m_pPhysicsObject->m_body->GetInertia(), 1e-5);
}

TEST_F(PhysicsVariablesTest, WritesMoveTurnAndSetBodiesGoing) {
  B(box_, "phy_rotation") = 90.0;
  EXPECT_NEAR(box_->m_pPhysicsObject->m_body->GetAngle(), 3.1415927f / 2, 1e-6);  // no sign change
  B(box_, "phy_position_x") = 50.0;
  EXPECT_NEAR(box_->m_pPhysicsObject->m_body->GetPosition().x, 5.0f, 1e-6);
  // A static body given a velocity becomes kinematic and moves.
  B(floor_, "phy_linear_velocity_x") = 60.0;
  EXPECT_EQ(Read(floor_, "phy_kinematic"), 1);
  Run_Update();
  EXPECT_NEAR(floor_->i_x, 1.0, 1e-4);
  // An angular velocity on a static body only wakes it.
  B(box_, "phy_angular_velocity") = 180.0;
  EXPECT_NEAR(box_->m_pPhysicsObject->m_body->GetAngularVelocity(), 3.1415927f, 1e-5);
}

TEST_F(PhysicsVariablesTest, WriteErrors) {
  EXPECT_EQ(testing_core::ErrorOf([&] { B(plain_, "phy_rotation") = 3.0; }),
            "Can not set the physics property for object \"obj_pv_plain\", as physics have not been enabled for this "
            "object.");
  EXPECT_EQ(testing_core::ErrorOf([&] { (void)B(box_, "phy_collision_x", -1).Get(); }),
            "Invalid index passed to phy_collision_x -1");
  Run_Room->DestroyPhysicsWorld();
  EXPECT_EQ(testing_core::ErrorOf([&] { B(box_, "phy_position_x") = 3.0; }),
            "Can not set any physics properties as physics has not been in this room.");
  EXPECT_EQ(box_->m_pPhysicsObject, nullptr);  // the world took the body with it
}

TEST_F(PhysicsVariablesTest, ACollisionEventReadsItsContactPoints) {
  for (int f = 0; f < 120 && script::Member(box_, v_points).IsUnset(); ++f) Run_Update();
  // The box's bottom edge on the floor's top: two points at y 300, the normal pointing down or up.
  EXPECT_EQ(script::Member(box_, v_points).Get().Real(), 2);
  EXPECT_NEAR(script::Member(box_, v_cy).Get().Real(), 300, 1.0);
  EXPECT_GE(script::Member(box_, v_cx).Get().Real(), 99);
  EXPECT_LE(script::Member(box_, v_cx).Get().Real(), 121);
  EXPECT_NEAR(std::fabs(script::Member(box_, v_ny).Get().Real()), 1, 1e-5);
  EXPECT_EQ(script::Member(box_, v_missing).Get().Real(), 1);
  // Outside a collision event there is no contact.
  EXPECT_EQ(Read(box_, "phy_collision_points"), 0);
}

}  // namespace physics_variables_test
}  // namespace
