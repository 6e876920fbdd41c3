// The physics builtins as compiled scripts call them in a packed physics room: every report (no room,
// no world, no body, missing fixture or joint, a wrong argument), fixture definitions bound through
// the builtins, and the joints: value codes after creation and after a set, their deaths with their
// bodies, a motor-driven pendulum and a weld pair run by frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "app/Run_Room.h"
#include "room/Room_Run.h"
#include "app/room_fixture.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "core/Code_Function.h"
#include "core/error_fixture.h"
#include "physics/Physics_Functions.h"
#include "physics/Physics_Joint.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"
#include "script/Script.h"

namespace {
namespace physics_builtins_test {

using script::Value;

constexpr int32_t kBoxA = 100001, kBoxB = 100002, kFloor = 100003, kPlain = 100004;

class PhysicsBuiltinsTest : public testing_physics::PhysicsRoomTest {
 protected:
  // Two 20 x 20 dynamic boxes at (100, 100) and (200, 100), a static floor at y 300 and an instance
  // without physics; the room has a world unless told otherwise.
  void Start(bool world = true) {
    ASSERT_TRUE(LoadSprites({Sprite("spr_pb", 20, 20)}));
    datapack::ObjectInfo plain = Object("obj_pb_plain");
    plain.sprite = 0;
    datapack::RoomInfo room = Room("rm_pb", {Place(0, kBoxA, 100, 100), Place(0, kBoxB, 200, 100),
                                             Place(1, kFloor, 0, 300), Place(2, kPlain, 50, 50)});
    room.physics = world;
    room.speed = 60;
    ASSERT_TRUE(Load({PhysicsObject("obj_pb_box", 0.5f, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}),
                      PhysicsObject("obj_pb_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}}), plain},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
  }

  static CInstance* I(int32_t id) { return Instance_FindById(id); }
  template <class... A>
  static Value Call(int32_t self, const script::Function& f, const A&... args) {
    return script::Call(self != 0 ? I(self) : nullptr, nullptr, f, args...);
  }
  template <class... A>
  static std::string Err(int32_t self, const script::Function& f, const A&... args) {
    return testing_core::ErrorOf([&] { Call(self, f, args...); });
  }
  template <class... A>
  static double N(int32_t self, const script::Function& f, const A&... args) {
    return Call(self, f, args...).Real();
  }
  static double Code(double joint, int32_t code) { return N(0, fn_physics_joint_get_value, joint, double(code)); }

};

const std::string kW = "The current room does not have a physics world representation";
const std::string kI = "The instance does not have an associated physics representation";
const std::string kF = "The physics fixture does not exist";
const std::string kJ = "A joint does not exist";

TEST_F(PhysicsBuiltinsTest, WithoutARoomTheWorldBuiltinsReport) {
  const std::string r = "No room is available to create a physics world for";
  EXPECT_EQ(Err(0, fn_physics_world_create, 0.1), r);
  EXPECT_EQ(Err(0, fn_physics_world_gravity, 0.0, 10.0), r);
  EXPECT_EQ(Err(0, fn_physics_world_update_speed, 60.0), r);
  EXPECT_EQ(Err(0, fn_physics_world_update_iterations, 8.0), r);
  EXPECT_EQ(Err(0, fn_physics_world_draw_debug, 1.0), kW);
}

TEST_F(PhysicsBuiltinsTest, WithoutAWorldEveryBuiltinReportsAndChangesNothing) {
  Start(false);
  const double f = N(0, fn_physics_fixture_create);
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {Err(0, fn_physics_world_gravity, 0.0, 10.0), kW},
      {Err(0, fn_physics_world_update_speed, 30.0), kW},
      {Err(0, fn_physics_world_update_iterations, 8.0), kW},
      {Err(kPlain, fn_physics_draw_debug), kW},
      {Err(0, fn_physics_fixture_set_box_shape, f, 8.0, 8.0), kW},
      {Err(0, fn_physics_fixture_set_edge_shape, f, 0.0, 0.0, 8.0, 8.0), kW},
      {Err(0, fn_physics_world_draw_debug, 1.0), kW},
      {Err(0, fn_physics_pause_enable, true), "physics_pause_enable() " + kW},
      {Err(0, fn_physics_fixture_set_circle_shape, f, 8.0), kW},
      {Err(0, fn_physics_fixture_add_point, f, 8.0, 8.0), kW},
      {Err(kPlain, fn_physics_fixture_bind, f, double(kPlain)),
       "Cannot bind a fixture if no physics world exists for the current room"},
      {Err(kPlain, fn_physics_remove_fixture, double(kPlain), 0.0), kW},
      {Err(0, fn_physics_joint_delete, 1.0), kW},
      {Err(0, fn_physics_joint_distance_create, double(kBoxA), double(kBoxB), 0.0, 0.0, 1.0, 1.0, false), kW},
      {Err(kPlain, fn_physics_apply_force, 0.0, 0.0, 1.0, 1.0), kI},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
  EXPECT_EQ(Run_Room->m_pPhysicsWorld, nullptr);
  EXPECT_EQ(I(kBoxA)->m_pPhysicsObject, nullptr);
}

TEST_F(PhysicsBuiltinsTest, MissingBodiesFixturesJointsAndWrongArgumentsReport) {
  Start();
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      // The calling instance has no body.
      {Err(kPlain, fn_physics_apply_force, 0.0, 0.0, 1.0, 1.0), kI},
      {Err(kPlain, fn_physics_apply_torque, 1.0), kI},
      {Err(kPlain, fn_physics_test_overlap, 0.0, 0.0, 0.0, -1.0), kI},
      {Err(kPlain, fn_physics_get_density, 0.0), kI},
      {Err(kPlain, fn_physics_set_density, 0.0, 1.0), kI},
      {Err(kPlain, fn_physics_mass_properties, 1.0, 0.0, 0.0, 1.0), kI},
      {Err(kPlain, fn_physics_apply_impulse, 0.0, 0.0, 1.0, 1.0), kI},
      {Err(kPlain, fn_physics_apply_angular_impulse, 1.0), kI},
      {Err(kPlain, fn_physics_apply_local_force, 0.0, 0.0, 1.0, 1.0), kI},
      {Err(kPlain, fn_physics_apply_local_impulse, 0.0, 0.0, 1.0, 1.0), kI},
      {Err(kPlain, fn_physics_get_friction, 0.0), kI},
      {Err(kPlain, fn_physics_get_restitution, 0.0), kI},
      {Err(kPlain, fn_physics_set_friction, 0.0, 1.0), kI},
      {Err(kPlain, fn_physics_set_restitution, 0.0, 1.0), kI},
      // No fixture definition with that id.
      {Err(0, fn_physics_fixture_set_density, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_box_shape, 999.0, 1.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_kinematic, 999.0), kF},
      {Err(0, fn_physics_fixture_set_awake, 999.0, true), kF},
      {Err(0, fn_physics_fixture_set_restitution, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_friction, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_collision_group, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_sensor, 999.0, true), kF},
      {Err(0, fn_physics_fixture_set_linear_damping, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_angular_damping, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_circle_shape, 999.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_edge_shape, 999.0, 0.0, 0.0, 1.0, 1.0), kF},
      {Err(0, fn_physics_fixture_set_polygon_shape, 999.0), kF},
      {Err(0, fn_physics_fixture_set_chain_shape, 999.0, false), kF},
      {Err(0, fn_physics_fixture_add_point, 999.0, 1.0, 1.0), kF},
      // A point before any shape.
      {Err(0, fn_physics_fixture_add_point, N(0, fn_physics_fixture_create), 1.0, 1.0),
       "physics_fixture_add_point called without shape having been set"},
      {Err(kBoxA, fn_physics_fixture_bind, 999.0, -1.0), kF},
      {Err(kBoxA, fn_physics_fixture_bind_ext, 999.0, -1.0, 0.0, 0.0), kF},
      // No joint with that id.
      {Err(0, fn_physics_joint_get_value, 999.0, 0.0), kJ},
      {Err(0, fn_physics_joint_set_value, 999.0, 7.0, 1.0), kJ},
      {Err(0, fn_physics_joint_enable_motor, 999.0, true), kJ},
      // Joints between instances that are missing, have no body, or are the same body.
      {Err(0, fn_physics_joint_distance_create, 123456.0, double(kBoxB), 0.0, 0.0, 1.0, 1.0, false),
       "Unable to find instance: 123456"},
      {Err(0, fn_physics_joint_revolute_create, double(kPlain), double(kBoxB), 0.0, 0.0, 0.0, 0.0, false, 0.0, 0.0,
           false, false),
       "physics_joint_revolute_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_weld_create, double(kBoxA), double(kBoxA), 0.0, 0.0, 0.0, 0.0, 0.0, false),
       "physics_joint_weld_create: A joint needs two different physics bodies"},
      {Err(0, fn_physics_joint_pulley_create, double(kBoxA), double(kBoxB), 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,
           0.0, false),
       "physics_joint_pulley_create: The ratio must be above 0"},
      {Err(0, fn_physics_joint_gear_create, double(kBoxA), double(kBoxB), 998.0, 999.0, 1.0), kJ},
      {Err(0, fn_physics_joint_rope_create, double(kBoxA), 123457.0, 0.0, 0.0, 1.0, 1.0, 5.0, false),
       "Unable to find instance: 123457"},
      {Err(0, fn_physics_joint_prismatic_create, double(kBoxA), double(kPlain), 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, false,
           0.0, 0.0, false, false),
       "physics_joint_prismatic_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_wheel_create, double(kPlain), double(kBoxB), 0.0, 0.0, 0.0, 1.0, false, 0.0, 0.0, 0.0,
           0.0, false),
       "physics_joint_wheel_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_friction_create, double(kPlain), double(kBoxB), 0.0, 0.0, 1.0, 1.0, false),
       "physics_joint_friction_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_pulley_create, double(kPlain), double(kBoxB), 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,
           1.0, false),
       "physics_joint_pulley_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_gear_create, double(kPlain), double(kBoxB), 1.0, 2.0, 1.0),
       "physics_joint_gear_create: An instance does not have an associated physics representation"},
      {Err(0, fn_physics_joint_distance_create, double(kPlain), double(kBoxB), 0.0, 0.0, 1.0, 1.0, false),
       "physics_joint_distance_create: An instance does not have an associated physics representation"},
      // The rope's text names it as the runner always has.
      {Err(0, fn_physics_joint_rope_create, double(kPlain), double(kBoxB), 0.0, 0.0, 1.0, 1.0, 5.0, false),
       "physics_rope_distance_create: An instance does not have an associated physics representation"},
      // An object index names the object's first instance: the box object's is a box, not the plain one.
      {Err(0, fn_physics_joint_friction_create, 0.0, 2.0, 0.0, 0.0, 1.0, 1.0, false),
       "physics_joint_friction_create: An instance does not have an associated physics representation"},
      // A wrong argument kind names the builtin and the argument.
      {Err(kBoxA, fn_physics_apply_force, "left", 0.0, 1.0, 1.0), "physics_apply_force argument 1 incorrect type"},
      // An inertia the library would assert on.
      {Err(kBoxA, fn_physics_mass_properties, 2.0, 10.0, 0.0, 0.01),
       "physics_mass_properties: The inertia (argument 4) 0.01 is too small for the mass about that centre: mass 2 "
       "about a centre at (1, 0) metres"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.substr(0, c.expected.size()), c.expected) << c.error;
}

TEST_F(PhysicsBuiltinsTest, FixturesBoundThroughTheBuiltins) {
  Start();
  const double f = N(0, fn_physics_fixture_create);
  EXPECT_EQ(Err(0, fn_physics_fixture_set_box_shape, f, 10.0, 5.0), "");
  EXPECT_EQ(Err(0, fn_physics_fixture_set_density, f, 2.0), "");
  // A second fixture on a box with a body: the next instance fixture id; on the plain instance: 0.
  EXPECT_EQ(N(kBoxA, fn_physics_fixture_bind, f, -1.0), 1);
  EXPECT_EQ(N(kPlain, fn_physics_fixture_bind_ext, f, -1.0, 5.0, 0.0), 0);
  ASSERT_NE(I(kPlain)->m_pPhysicsObject, nullptr);
  EXPECT_EQ(I(kPlain)->m_pPhysicsObject->m_body->GetType(), b2_dynamicBody);
  EXPECT_NEAR(N(kPlain, fn_physics_get_density, 0.0), 2, 1e-6);
  // An empty target binds nothing, without a report.
  EXPECT_EQ(Err(kPlain, fn_physics_fixture_bind, f, 99999.0), "");
  EXPECT_EQ(N(kPlain, fn_physics_fixture_bind, f, 99999.0), -1);
  // remove_fixture: 1 when removed, 0 when the body has no such fixture, -1 when no target has a body.
  EXPECT_EQ(N(kPlain, fn_physics_remove_fixture, double(kBoxA), 1.0), 1);
  EXPECT_EQ(N(kPlain, fn_physics_remove_fixture, double(kBoxA), 1.0), 0);
  EXPECT_EQ(N(kPlain, fn_physics_remove_fixture, double(kBoxA), -1.0), 0);
  EXPECT_EQ(N(kPlain, fn_physics_remove_fixture, 99999.0, 0.0), -1);
  // A polygon point past the eighth, or one making it concave, is reported.
  const double p = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_polygon_shape, p);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}}) EXPECT_EQ(Err(0, fn_physics_fixture_add_point, p, x, y), "");
  EXPECT_NE(Err(0, fn_physics_fixture_add_point, p, 20.0, -50.0), "");
  // Values the physics library would stop the program on are refused with a report.
  const double bad = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_box_shape, bad, 5.0, 5.0);
  // A negative density is refused when given, by the setter's name, not when the definition is bound.
  EXPECT_EQ(Err(0, fn_physics_fixture_set_density, bad, -1.0),
            "physics_fixture_set_density: The density (argument 2) -1 must not be negative");
  EXPECT_EQ(Err(kBoxA, fn_physics_set_density, 0.0, -2.0),
            "physics_set_density: The density (argument 2) -2 must not be negative");
  EXPECT_EQ(Err(0, fn_physics_fixture_set_circle_shape, bad, 1e9),
            "physics_fixture_set_circle_shape: The radius (argument 2) must lie within the world's range of 100000 "
            "metres, not 1e+09 (1e+08 metres)");
  // Deleting a definition leaves what it made in place.
  Call(0, fn_physics_fixture_delete, f);
  EXPECT_EQ(PhysicsFixture_Find(int32_t(f)), nullptr);
  EXPECT_NE(I(kPlain)->m_pPhysicsObject, nullptr);
  // The overlap test: the box against itself where it stands (-1 is the caller).
  EXPECT_EQ(N(kBoxA, fn_physics_test_overlap, 100.0, 100.0, 0.0, -1.0), 1);
  EXPECT_EQ(N(kBoxA, fn_physics_test_overlap, 900.0, 900.0, 0.0, -1.0), 0);
}

// A force through the builtin acts as the same force on the library body at the point in metres: a
// sleeping body is woken, and two twin boxes, one pushed each way, move alike; a static body stays.
TEST_F(PhysicsBuiltinsTest, AForceActsAtItsPointInMetresAndWakesTheBody) {
  Start();
  b2Body* a = I(kBoxA)->m_pPhysicsObject->m_body;
  b2Body* b = I(kBoxB)->m_pPhysicsObject->m_body;
  a->SetAwake(false);
  b->SetAwake(false);
  Call(kBoxA, fn_physics_apply_force, 115.0, 100.0, 30.0, -40.0);
  EXPECT_TRUE(a->IsAwake());
  b->ApplyForce(b2Vec2(30, -40), b2Vec2(21.5f, 10.0f), true);
  Call(kFloor, fn_physics_apply_force, 0.0, 300.0, 1000.0, 0.0);
  Run_Update();
  EXPECT_FLOAT_EQ(a->GetLinearVelocity().x, b->GetLinearVelocity().x);
  EXPECT_FLOAT_EQ(a->GetLinearVelocity().y, b->GetLinearVelocity().y);
  EXPECT_FLOAT_EQ(a->GetAngularVelocity(), b->GetAngularVelocity());
  EXPECT_NE(a->GetAngularVelocity(), 0);
  EXPECT_EQ(I(kFloor)->m_pPhysicsObject->m_body->GetLinearVelocity(), b2Vec2(0, 0));
}

// The force and impulse builtins reached three ways give the same body: compiled calls passing
// numbers (the number entry), the interpreter's call of the routine with reals, and the routine
// with other number kinds (each argument converted).
// A struct as the caller (a struct's method, a with-block over a struct) has no body: the builtins
// report as for an instance without one, and an instance argument of -1 names no instance.
TEST_F(PhysicsBuiltinsTest, AStructAsTheCallerHasNoBody) {
  Start();
  TdObjectBase* const structSelf = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  const auto err = [&](const script::Function& f, const auto&... args) {
    return testing_core::ErrorOf([&] { script::Call(structSelf, structSelf, f, args...); });
  };
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {err(fn_physics_apply_force, 0.0, 0.0, 1.0, 1.0), kI},
      {err(fn_physics_apply_impulse, "left", 0.0, 1.0, 1.0), kI},
      {err(fn_physics_apply_torque, 1.0), kI},
      {err(fn_physics_test_overlap, 0.0, 0.0, 0.0, -1.0), kI},
      {err(fn_physics_get_density, 0.0), kI},
      {err(fn_physics_draw_debug), ""},
      {err(fn_physics_joint_distance_create, -1.0, double(kBoxB), 0.0, 0.0, 1.0, 1.0, false),
       "Unable to find instance: -1"},
      {err(fn_physics_joint_weld_create, double(kBoxA), -2.0, 0.0, 0.0, 0.0, 0.0, 0.0, false),
       "Unable to find instance: -2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.substr(0, std::max(c.expected.size(), size_t(1))), c.expected) << c.error;
}

TEST_F(PhysicsBuiltinsTest, ForcesAndImpulsesAlikeThroughEveryCallPath) {
  Start();
  CInstance* a = I(kBoxA);
  CInstance* b = I(kBoxB);
  for (const script::Function* f : {&fn_physics_apply_force, &fn_physics_apply_impulse, &fn_physics_apply_local_force,
                                    &fn_physics_apply_local_impulse}) {
    for (int32_t path = 0; path < 2; ++path) {
      b2Body* ba = a->m_pPhysicsObject->m_body;
      b2Body* bb = b->m_pPhysicsObject->m_body;
      for (b2Body* body : {ba, bb}) {
        body->SetLinearVelocity(b2Vec2(0, 0));
        body->SetAngularVelocity(0);
        body->SetTransform(b2Vec2(body == ba ? 10.0f : 20.0f, 10.0f), 0);
      }
      // The same point relative to each box (a local point is that already).
      Call(kBoxA, *f, 115.0, 100.0, 30.0, -40.0);
      const int32_t x = f == &fn_physics_apply_local_force || f == &fn_physics_apply_local_impulse ? 115 : 215;
      RValue args[4];
      if (path == 0) {
        const double reals[4] = {double(x), 100, 30, -40};
        for (int32_t i = 0; i < 4; ++i) RValue_InitReal(&args[i], reals[i]);
      } else {
        RValue_InitInt32(&args[0], x);
        RValue_InitInt64(&args[1], 100);
        RValue_InitInt32(&args[2], 30);
        RValue_InitInt32(&args[3], -40);
      }
      RValue* pointers[4] = {&args[0], &args[1], &args[2], &args[3]};
      Value ignored;
      Code_CallBuiltin(b, b, ignored.Raw(), 4, f->Id(), pointers);
      Run_Update();
      EXPECT_FLOAT_EQ(ba->GetLinearVelocity().x, bb->GetLinearVelocity().x) << f->name << " " << path;
      EXPECT_FLOAT_EQ(ba->GetLinearVelocity().y, bb->GetLinearVelocity().y) << f->name << " " << path;
      EXPECT_FLOAT_EQ(ba->GetAngularVelocity(), bb->GetAngularVelocity()) << f->name << " " << path;
      EXPECT_NE(ba->GetLinearVelocity(), b2Vec2(0, 0)) << f->name << " " << path;
    }
  }
}

TEST_F(PhysicsBuiltinsTest, AWorldMadeAgainKeepsItsBodiesAndGravity) {
  Start();
  CPhysicsWorld* world = Run_Room->m_pPhysicsWorld;
  Call(0, fn_physics_world_gravity, 1.0, 2.0);
  Call(0, fn_physics_world_create, 0.5);
  EXPECT_EQ(Run_Room->m_pPhysicsWorld, world);
  EXPECT_FLOAT_EQ(world->m_scale, 0.5f);
  EXPECT_EQ(world->m_world->GetGravity(), b2Vec2(1, 2));
  EXPECT_NE(I(kBoxA)->m_pPhysicsObject, nullptr);
  // The bodies made before take a force's point in the new scale: (30, 24) pixels are (15, 12) m, the
  // point 5 m right of and 2 m below box A's origin, where box B, 10 m to its right, is pushed directly.
  b2Body* ba = I(kBoxA)->m_pPhysicsObject->m_body;
  b2Body* bb = I(kBoxB)->m_pPhysicsObject->m_body;
  for (b2Body* body : {ba, bb}) {
    body->SetLinearVelocity(b2Vec2(0, 0));
    body->SetAngularVelocity(0);
    body->SetTransform(b2Vec2(body == ba ? 10.0f : 20.0f, 10.0f), 0);
  }
  Call(kBoxA, fn_physics_apply_force, 30.0, 24.0, 30.0, -40.0);
  bb->ApplyForce(b2Vec2(30, -40), b2Vec2(25, 12), true);
  Run_Update();
  EXPECT_FLOAT_EQ(ba->GetLinearVelocity().x, bb->GetLinearVelocity().x);
  EXPECT_FLOAT_EQ(ba->GetLinearVelocity().y, bb->GetLinearVelocity().y);
  EXPECT_FLOAT_EQ(ba->GetAngularVelocity(), bb->GetAngularVelocity());
  EXPECT_NE(ba->GetAngularVelocity(), 0);
  // A refused scale becomes 0.1.
  Call(0, fn_physics_world_create, 0.0);
  EXPECT_FLOAT_EQ(world->m_scale, 0.1f);
}

TEST_F(PhysicsBuiltinsTest, JointValueCodesAfterCreationAndAfterASet) {
  Start();
  const double a = kBoxA, b = kBoxB;
  // Anchors 100 pixels apart at scale 0.1: 10 m; code 15 reads pixels and writes metres.
  const double distance = N(0, fn_physics_joint_distance_create, a, b, 100.0, 100.0, 200.0, 100.0, false);
  ASSERT_GT(distance, 0);
  EXPECT_NEAR(static_cast<b2DistanceJoint*>(PhysicsJoint_Find(int32_t(distance))->m_joint)->GetLength(), 10, 1e-5);
  const double revolute =
      N(0, fn_physics_joint_revolute_create, a, b, 150.0, 100.0, -45.0, 45.0, true, 10.0, 1.0, false, false);
  const double rope = N(0, fn_physics_joint_rope_create, a, b, 100.0, 100.0, 200.0, 100.0, 120.0, false);
  const double wheel =
      N(0, fn_physics_joint_wheel_create, a, b, 150.0, 100.0, 0.0, 1.0, false, 5.0, 2.0, 4.0, 0.7, false);
  const double weld = N(0, fn_physics_joint_weld_create, a, b, 150.0, 100.0, 30.0, 3.0, 0.5, false);
  const double prismatic =
      N(0, fn_physics_joint_prismatic_create, a, b, 150.0, 100.0, 1.0, 0.0, -10.0, 20.0, true, 7.0, 2.0, true, false);
  const double pulley = N(0, fn_physics_joint_pulley_create, a, b, 100.0, 0.0, 200.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0,
                          false);
  const double friction = N(0, fn_physics_joint_friction_create, a, b, 150.0, 100.0, 6.0, 8.0, false);
  struct Case {
    double joint;
    int32_t code;
    double created;
    double set = NAN;  // NAN: the code is read-only or not the kind's
    double after = NAN;
  } cases[] = {
      {distance, 0, 100},
      {distance, 3, 100},
      {distance, 15, 100, 5, 50},
      {distance, 18, 0, 4, 4},
      {distance, 17, 0, 0.5, 0.5},
      {distance, 22, 0, 9, 0},
      {distance, 25, 0, 9, 0},
      {revolute, 19, -45, -30, -30},
      {revolute, 20, 45, 60, 60},
      {revolute, 21, 1, 0, 0},
      {revolute, 10, 10, 12, 12},
      {revolute, 7, 1, 3, 3},
      {revolute, 8, 0},
      {revolute, 15, 0, 9, 0},
      {rope, 22, 120, 5, 50},
      {rope, 15, 0, 9, 0},
      {rope, 17, 0, 9, 0},
      {wheel, 18, 4, 6, 6},
      {wheel, 17, 0.7, 0.2, 0.2},
      {wheel, 10, 5, 1, 1},
      {wheel, 7, 2, -2, -2},
      {weld, 8, -30 * 3.1415927 / 180},
      {weld, 18, 3, 1, 1},
      {weld, 17, 0.5, 1, 1},
      {prismatic, 14, 7, 9, 9},
      {prismatic, 7, 2, 1, 1},
      {prismatic, 11, 0},
      {pulley, 15, 100},
      {pulley, 16, 100},
      {friction, 24, 6, 2, 2},
      {friction, 23, 8, 3, 3},
      {friction, 24, 2, -1, 2},  // a negative maximum is refused
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Code(c.joint, c.code), c.created, 1e-4) << "joint " << c.joint << " code " << c.code;
    if (std::isnan(c.set)) continue;
    Call(0, fn_physics_joint_set_value, c.joint, double(c.code), c.set);
    EXPECT_NEAR(Code(c.joint, c.code), c.after, 1e-4) << "joint " << c.joint << " code " << c.code << " set";
  }
  // A rigid distance joint holds its new length; a spring swings about it.
  auto* d = static_cast<b2DistanceJoint*>(PhysicsJoint_Find(int32_t(distance))->m_joint);
  EXPECT_GT(d->GetStiffness(), 0);
  Call(0, fn_physics_joint_set_value, distance, 18.0, 0.0);
  EXPECT_EQ(d->GetStiffness(), 0);
  EXPECT_NEAR(d->GetMinLength(), 5, 1e-5);
  EXPECT_NEAR(d->GetMaxLength(), 5, 1e-5);
  // Limits in the wrong order are not written.
  Call(0, fn_physics_joint_set_value, revolute, 19.0, 90.0);
  EXPECT_NEAR(Code(revolute, 19), -30, 1e-4);
  // A gear over a revolute and a weld joint is not made; over two revolutes it is.
  EXPECT_EQ(N(0, fn_physics_joint_gear_create, a, b, revolute, weld, 1.0), -1);
  const double revolute2 =
      N(0, fn_physics_joint_revolute_create, a, b, 120.0, 100.0, 0.0, 0.0, false, 0.0, 0.0, false, false);
  const double gear = N(0, fn_physics_joint_gear_create, a, b, revolute, revolute2, 2.0);
  EXPECT_GT(gear, revolute2);
  // Deleting a joint that a gear couples deletes the gear first.
  Call(0, fn_physics_joint_delete, revolute);
  EXPECT_EQ(Err(0, fn_physics_joint_get_value, revolute, 0.0), kJ);
  EXPECT_EQ(Err(0, fn_physics_joint_get_value, gear, 0.0), kJ);
  EXPECT_EQ(Err(0, fn_physics_joint_get_value, revolute2, 0.0), "");
  // A destroyed instance's joints die with its body: their ids report.
  I(kBoxB)->m_Instflags |= kInstRemoved;
  Run_Update();
  for (double j : {distance, rope, wheel, weld, prismatic, pulley, friction, revolute2})
    EXPECT_EQ(Err(0, fn_physics_joint_get_value, j, 0.0), kJ) << j;
  EXPECT_EQ(Run_Room->m_pPhysicsWorld->m_world->GetJointCount(), 0);
}

// A box hanging from the static floor on a motor-driven revolute joint, and a box welded to another.
TEST_F(PhysicsBuiltinsTest, APendulumWithAMotorAndAWeldPairRunTheSameEveryTime) {
  struct Run {
    float angle, dx, dy;
  } runs[2];
  for (Run& run : runs) {
    Start();
    const double pendulum = N(0, fn_physics_joint_revolute_create, double(kFloor), double(kBoxA), 110.0, 150.0, 0.0,
                              0.0, false, 50.0, 2.0, true, false);
    ASSERT_GT(pendulum, 0);
    const float dx0 = I(kBoxB)->i_x - I(kBoxA)->i_x;
    ASSERT_GT(N(0, fn_physics_joint_weld_create, double(kBoxA), double(kBoxB), 150.0, 100.0, 0.0, 0.0, 0.0, false), 0);
    for (int32_t f = 0; f < 120; ++f) Run_Update();
    run.angle = I(kBoxA)->i_imageangle;
    // The welded box keeps its place in the first box's frame.
    const float a = -I(kBoxA)->i_imageangle * 3.1415927f / 180;
    const float rx = I(kBoxB)->i_x - I(kBoxA)->i_x, ry = I(kBoxB)->i_y - I(kBoxA)->i_y;
    run.dx = std::cos(a) * rx + std::sin(a) * ry - dx0;
    run.dy = -std::sin(a) * rx + std::cos(a) * ry;
    EXPECT_FALSE(std::isnan(run.angle));
    Run_FreeRunningRooms();
  }
  EXPECT_EQ(runs[0].angle, runs[1].angle);
  EXPECT_NE(runs[0].angle, 0);  // the motor turned it
  EXPECT_LT(std::fabs(runs[0].dx), 0.5);
  EXPECT_LT(std::fabs(runs[0].dy), 0.5);
}

// A box from a mirrored sprite's size (a negative half-size) is the box of the sizes' magnitudes.
// Shapes the library would stop the program on are refused, naming the builtin and the argument
// that makes them empty, too large or not numbers; so is a box that keeps its area at the origin but loses it to rounding where it is
// bound, far off its body's origin.
TEST_F(PhysicsBuiltinsTest, ShapesTakeTheirSizesMagnitudesAndRefuseWhatTheLibraryCannotTake) {
  Start();
  const double f = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_density, f, 1.0);
  EXPECT_EQ(Err(0, fn_physics_fixture_set_box_shape, f, -10.0, 10.0), "");
  EXPECT_EQ(N(kPlain, fn_physics_fixture_bind, f, -1.0), 0);
  const b2Body* body = I(kPlain)->m_pPhysicsObject->m_body;
  EXPECT_NEAR(body->GetMass(), 4, 1e-5);          // 2 m x 2 m at density 1
  EXPECT_NEAR(body->GetInertia(), 8.0 / 3, 1e-5);  // m (w^2 + h^2) / 12
  Run_Update();
  const std::string box = "physics_fixture_set_box_shape: The ";
  struct Case {
    double halfWidth, halfHeight;
    std::string error;
  } cases[] = {
      {0, 10, box + "half width (argument 2) 0 leaves the box without area"},
      {1e-7, -10, box + "half width (argument 2) 1e-07 leaves the box without area"},
      {NAN, 10, box + "half width (argument 2) must be a finite number, not nan"},
      {10, -INFINITY, box + "half height (argument 3) must be a finite number, not -inf"},
      {1e7, 10, box + "half width (argument 2) must lie within the world's range of 100000 metres, not 1e+07 (1e+06 "
                      "metres)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Err(0, fn_physics_fixture_set_box_shape, f, c.halfWidth, c.halfHeight), c.error);
  EXPECT_EQ(Err(0, fn_physics_fixture_set_circle_shape, f, -1.0),
            "physics_fixture_set_circle_shape: The radius (argument 2) must be above 0, not -1");
  EXPECT_EQ(Err(0, fn_physics_fixture_set_edge_shape, f, 0.0, 0.0, NAN, 1.0),
            "physics_fixture_set_edge_shape: The x2 (argument 4) must be a finite number, not nan");
  // A 10-pixel box at a million metres a pixel is not empty but too large.
  Call(0, fn_physics_world_create, 1000000.0);
  EXPECT_EQ(Err(0, fn_physics_fixture_set_box_shape, f, 5.0, 5.0),
            box + "half width (argument 2) must lie within the world's range of 100000 metres, not 5 (5e+06 metres)");
  Call(0, fn_physics_world_create, 0.1);
  // 0.002 m wide at the origin; 99,990 m off it the two sides round to one x.
  Call(0, fn_physics_fixture_set_box_shape, f, 0.01, 10.0);
  EXPECT_EQ(Err(kBoxB, fn_physics_fixture_bind_ext, f, -1.0, 999900.0, 0.0),
            "Physics fixture " + std::to_string(int32_t(f)) + " for obj_pb_box has no area where it is placed on its body");
  EXPECT_EQ(N(kBoxB, fn_physics_fixture_bind_ext, f, -1.0, 0.0, 0.0), 1);
  // Polygon points too far for the library are refused as they are given, not when bound.
  const double p = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_polygon_shape, p);
  EXPECT_EQ(Err(0, fn_physics_fixture_add_point, p, 0.0, 0.0), "");
  EXPECT_EQ(Err(0, fn_physics_fixture_add_point, p, 1e7, 0.0),
            "physics_fixture_add_point: The x (argument 2) must lie within the world's range of 100000 metres, not "
            "1e+07 (1e+06 metres)");
  EXPECT_EQ(Err(0, fn_physics_fixture_add_point, p, 10.0, -1e7),
            "physics_fixture_add_point: The y (argument 3) must lie within the world's range of 100000 metres, not "
            "-1e+07 (-1e+06 metres)");
  EXPECT_EQ(Err(kPlain, fn_physics_fixture_bind, p, -1.0), "Too few vertices in polygon shape fixture for obj_pb_plain");
  Run_Update();
}

// Joint numbers the library would assert on (a NaN limit passes the swap of reversed limits) or
// turn into a world of NaN are refused by every joint builtin, naming the argument.
TEST_F(PhysicsBuiltinsTest, JointNumbersThatAreNotFiniteAreRefusedByName) {
  Start();
  const double a = kBoxA, b = kBoxB;
  const double r1 = N(0, fn_physics_joint_revolute_create, a, b, 150.0, 100.0, 0.0, 0.0, false, 0.0, 0.0, false, false);
  const double r2 = N(0, fn_physics_joint_revolute_create, a, b, 120.0, 100.0, 0.0, 0.0, false, 0.0, 0.0, false, false);
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {Err(0, fn_physics_joint_prismatic_create, a, b, 150.0, 100.0, 1.0, 0.0, NAN, 20.0, true, 7.0, 2.0, true, false),
       "physics_joint_prismatic_create: The lower translation (argument 7) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_revolute_create, a, b, 150.0, 100.0, -45.0, INFINITY, true, 10.0, 1.0, true, false),
       "physics_joint_revolute_create: The upper angle (argument 6) must be a finite number, not inf"},
      {Err(0, fn_physics_joint_revolute_create, a, b, 150.0, 100.0, -45.0, 45.0, true, 10.0, NAN, true, false),
       "physics_joint_revolute_create: The motor speed (argument 9) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_distance_create, a, b, NAN, 100.0, 200.0, 100.0, false),
       "physics_joint_distance_create: The anchor 1 x (argument 3) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_rope_create, a, b, 100.0, 100.0, 200.0, 100.0, 1e300, false),
       "physics_joint_rope_create: The maximum length (argument 7) must lie within the world's range of 100000 metres, "
       "not 1e+300 (inf metres)"},
      {Err(0, fn_physics_joint_pulley_create, a, b, 100.0, 0.0, 200.0, 0.0, 0.0, 0.0, 0.0, 0.0, INFINITY, false),
       "physics_joint_pulley_create: The ratio (argument 11) must be a finite number, not inf"},
      {Err(0, fn_physics_joint_wheel_create, a, b, 150.0, 100.0, 0.0, 1.0, false, 5.0, 2.0, NAN, 0.7, false),
       "physics_joint_wheel_create: The frequency (argument 10) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_weld_create, a, b, 150.0, 100.0, -INFINITY, 3.0, 0.5, false),
       "physics_joint_weld_create: The reference angle (argument 5) must be a finite number, not -inf"},
      {Err(0, fn_physics_joint_friction_create, a, b, 150.0, 100.0, NAN, 8.0, false),
       "physics_joint_friction_create: The maximum force (argument 5) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_gear_create, a, b, r1, r2, NAN),
       "physics_joint_gear_create: The ratio (argument 5) must be a finite number, not nan"},
      {Err(0, fn_physics_joint_set_value, r1, 7.0, NAN),
       "physics_joint_set_value: The value (argument 3) must be a finite number, not nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
  EXPECT_EQ(Run_Room->m_pPhysicsWorld->m_world->GetJointCount(), 2);
  EXPECT_EQ(Code(r1, 7), 0);
  for (int32_t f = 0; f < 3; ++f) Run_Update();
  EXPECT_FALSE(std::isnan(I(kBoxA)->i_x));
}

// A persistent instance leaves the room of a persistent world: room start rebuilds its body for the
// room it enters, none when that room has no world, so no body of the left room's world is joined to
// one of this room's (the library's step would stop on an island across two worlds). A body or joint
// of another world is refused by the joint builtins.
TEST_F(PhysicsBuiltinsTest, ACarriedInstanceLeavesItsBodyInTheWorldItLeft) {
  constexpr int32_t kKeep = 100011, kStay = 100012, kStay2 = 100013, kHere = 100014, kThere = 100015;
  ASSERT_TRUE(LoadSprites({Sprite("spr_pb", 20, 20)}));
  const std::vector<std::pair<float, float>> square = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  datapack::ObjectInfo keep = PhysicsObject("obj_pb_keep", 0.5f, square);
  keep.persistent = true;
  datapack::ObjectInfo plain = Object("obj_pb_plain");
  plain.sprite = 0;
  datapack::RoomInfo withWorld = Room("rm_pb_world", {Place(0, kKeep, 100, 100), Place(1, kStay, 200, 100),
                                                      Place(1, kStay2, 300, 100)}, true);
  withWorld.physics = true;
  datapack::RoomInfo without = Room("rm_pb_none", {Place(2, kHere, 200, 100)});
  datapack::RoomInfo another = Room("rm_pb_another", {Place(1, kThere, 200, 300)});
  another.physics = true;
  for (datapack::RoomInfo* r : {&withWorld, &without, &another}) r->speed = 60;
  ASSERT_TRUE(Load({keep, PhysicsObject("obj_pb_box", 0.5f, square), plain}, {withWorld, without, another}, {0, 1, 2}));
  Object_BuildEventLists();
  Run_InitGame();
  CInstance* keeper = I(kKeep);
  ASSERT_NE(keeper->m_pPhysicsObject, nullptr);
  const double left = N(0, fn_physics_joint_revolute_create, double(kStay), double(kStay2), 250.0, 100.0, 0.0, 0.0,
                        false, 0.0, 0.0, false, false);
  ASSERT_GT(left, 0);
  Command_RoomGoto(1);
  Run_HandleRoomChange();
  EXPECT_EQ(keeper->m_pPhysicsObject, nullptr);
  // A world made here and a body in it: the keeper has none to join.
  Call(0, fn_physics_world_create, 0.1);
  const double f = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_box_shape, f, 10.0, 10.0);
  Call(0, fn_physics_fixture_set_density, f, 1.0);
  EXPECT_EQ(N(kHere, fn_physics_fixture_bind, f, -1.0), 0);
  EXPECT_EQ(Err(0, fn_physics_joint_distance_create, double(kKeep), double(kHere), 0.0, 0.0, 1.0, 1.0, false),
            "physics_joint_distance_create: An instance does not have an associated physics representation");
  // A body left in another world, as the keeper's was, is refused.
  {
    CPhysicsWorld elsewhere(0.1f, 60);
    ASSERT_EQ(CPhysicsWorld_CreateBody(&elsewhere, PhysicsFixture_Find(int32_t(f)), keeper, 0, 0, false), 0);
    EXPECT_EQ(Err(0, fn_physics_joint_weld_create, double(kKeep), double(kHere), 0.0, 0.0, 0.0, 0.0, 0.0, false),
              "physics_joint_weld_create: An instance's physics body is not in the current room's physics world");
  }
  EXPECT_EQ(keeper->m_pPhysicsObject, nullptr);  // the world's end took the body
  for (int32_t frame = 0; frame < 3; ++frame) Run_Update();
  // Into a room with a world: a body from its object, in that world; joints of the left room's world
  // cannot be geared here.
  Command_RoomGoto(2);
  Run_HandleRoomChange();
  ASSERT_NE(keeper->m_pPhysicsObject, nullptr);
  EXPECT_EQ(keeper->m_pPhysicsObject->m_world, Run_Room->m_pPhysicsWorld);
  EXPECT_EQ(Err(0, fn_physics_joint_gear_create, double(kKeep), double(kThere), left, left, 1.0),
            "physics_joint_gear_create: A joint is not in the current room's physics world");
  EXPECT_EQ(Run_Room->m_pPhysicsWorld->m_world->GetJointCount(), 0);
  for (int32_t frame = 0; frame < 3; ++frame) Run_Update();
}

TEST(PhysicsRegistrationTest, TheBuiltinsAreAddedInTheirOrder) {
  const char* order[] = {"physics_world_create", "physics_pause_enable", "physics_fixture_create",
                         "physics_fixture_delete", "physics_apply_force", "physics_mass_properties",
                         "physics_draw_debug", "physics_set_restitution", "physics_joint_distance_create",
                         "physics_joint_friction_create", "physics_joint_delete"};
  int32_t previous = -1;
  for (const char* name : order) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    EXPECT_GT(id, previous) << name;
    previous = id;
  }
  int32_t first = 0, last = 0;
  Function_Find("physics_world_create", &first);
  Function_Find("physics_joint_delete", &last);
  EXPECT_EQ(last - first, 53);
}

}  // namespace physics_builtins_test
}  // namespace
