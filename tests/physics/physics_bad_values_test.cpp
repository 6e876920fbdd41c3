// Every physics builtin and every written phy_* variable given, argument by argument, the numbers a
// script can hold that a physics library must not see unchecked (negative, zero, NaN, infinite,
// huge), called and written as a compiled script does on a packed physics room that then runs frames:
// nothing stops the program, no body is left with a position, angle or speed that is not a number,
// and a body's number that is not finite is refused by name. The cases run in a child process, so
// that an assertion of the library that stops the program is this test's failure, not the end of the
// test executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Variable_BuiltIn.h"
#include "core/error_fixture.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Variables.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "script/Script.h"

namespace {
namespace physics_bad_values_test {

constexpr int32_t kBoxA = 100001, kBoxB = 100002, kFloor = 100003, kPlain = 100004;
// A case that has used this many seconds of processor time is taken as hung: the child's timer ends
// it. Processor time, not the clock's, so that a busy or paused machine does not end a case.
constexpr time_t kCaseSeconds = 60;

void LimitCase() {
  itimerval limit{};
  limit.it_value.tv_sec = kCaseSeconds;
  setitimer(ITIMER_PROF, &limit, nullptr);
}

// Runs `body` in a child process and gives the status waitpid reports; the child exits with 0 when
// `body` returns. Its standard output (console lines about refused values) is dropped; its error
// output, where a library assertion writes, stays.
int InChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
    body();
    _exit(0);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

// How a case's child ends when the case goes wrong without stopping the program.
constexpr int kNoRoom = 3, kPoisoned = 5, kNotNamed = 6;

std::string Describe(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == kPoisoned) return "a body's position, angle or speed is not a number";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotNamed) return "not refused with the builtin's and the argument's names";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

struct Row {
  const script::Function* function;  // null for a variable
  int32_t self;                      // the calling instance's id, 0 for none
  std::vector<double> args;          // a variable's one value
  // The arguments (bit k: argument k + 1) whose value, when not finite, is refused with a report that
  // names the builtin (or variable) and the argument.
  uint32_t named = 0;
  const char* variable = nullptr;  // a phy_* variable of the calling instance, written
  // The row sets a mass or the gravity: a body's weight then stays a number for every value (other
  // rows are held to that for the values that are not finite: a huge finite push tears the room's
  // joints apart, which is the joints' own affair).
  bool weighs = false;
  std::string Name() const { return variable != nullptr ? variable : function->name; }
};

// Every body of the room's world has a finite position, angle and speed.
bool BodiesAreNumbers() {
  const CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (world == nullptr) return true;
  for (const b2Body* b = world->m_world->GetBodyList(); b != nullptr; b = b->GetNext())
    if (!(b->GetPosition().IsValid() && std::isfinite(b->GetAngle()) && b->GetLinearVelocity().IsValid() &&
          std::isfinite(b->GetAngularVelocity())))
      return false;
  return true;
}

class PhysicsBadValuesTest : public testing_physics::PhysicsVariablesRoomTest {
 protected:

  // Two 20 x 20 dynamic boxes, a static floor and an instance without physics in a room with a
  // world; fixture definitions of each kind, joints of each kind, particles and a particle group.
  void Start() {
    ASSERT_TRUE(LoadSprites({Sprite("spr_bv", 20, 20)}));
    datapack::ObjectInfo plain = Object("obj_bv_plain");
    plain.sprite = 0;
    datapack::RoomInfo room = Room("rm_bv", {Place(0, kBoxA, 100, 100), Place(0, kBoxB, 200, 100),
                                             Place(1, kFloor, 0, 300), Place(2, kPlain, 50, 50)});
    room.physics = true;
    room.speed = 60;
    ASSERT_TRUE(Load({PhysicsObject("obj_bv_box", 0.5f, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}),
                      PhysicsObject("obj_bv_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}}), plain},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    const double a = kBoxA, b = kBoxB;
    box_ = N(0, fn_physics_fixture_create);
    Call(0, fn_physics_fixture_set_box_shape, box_, 10.0, 10.0);
    Call(0, fn_physics_fixture_set_density, box_, 1.0);
    polygon_ = N(0, fn_physics_fixture_create);
    Call(0, fn_physics_fixture_set_polygon_shape, polygon_);
    Call(0, fn_physics_fixture_add_point, polygon_, 0.0, 0.0);
    Call(0, fn_physics_fixture_add_point, polygon_, 10.0, 0.0);
    Call(0, fn_physics_fixture_set_density, polygon_, 1.0);
    chain_ = N(0, fn_physics_fixture_create);
    Call(0, fn_physics_fixture_set_chain_shape, chain_, 0.0);
    Call(0, fn_physics_fixture_add_point, chain_, 0.0, 0.0);
    revolute_ = N(0, fn_physics_joint_revolute_create, a, b, 150.0, 100.0, -45.0, 45.0, true, 10.0, 1.0, true, false);
    revolute2_ = N(0, fn_physics_joint_revolute_create, a, b, 120.0, 100.0, 0.0, 0.0, false, 0.0, 0.0, false, false);
    prismatic_ = N(0, fn_physics_joint_prismatic_create, a, b, 150.0, 100.0, 1.0, 0.0, -10.0, 20.0, true, 7.0, 2.0,
                   true, false);
    distance_ = N(0, fn_physics_joint_distance_create, a, b, 100.0, 100.0, 200.0, 100.0, false);
    rope_ = N(0, fn_physics_joint_rope_create, a, b, 100.0, 100.0, 200.0, 100.0, 120.0, false);
    wheel_ = N(0, fn_physics_joint_wheel_create, a, b, 150.0, 100.0, 0.0, 1.0, false, 5.0, 2.0, 4.0, 0.7, false);
    weld_ = N(0, fn_physics_joint_weld_create, a, b, 150.0, 100.0, 30.0, 3.0, 0.5, false);
    friction_ = N(0, fn_physics_joint_friction_create, a, b, 150.0, 100.0, 6.0, 8.0, false);
    for (double j : {revolute_, revolute2_, prismatic_, distance_, rope_, wheel_, weld_, friction_}) ASSERT_GT(j, 0);
    Call(0, fn_physics_particle_create, 0.0, 150.0, 200.0, 0.0, 0.0, 255.0, 1.0, 0.0);
    group_ = Group(250.0);
    group2_ = Group(200.0);
    // The pending definition is left a polygon of two points.
    Call(0, fn_physics_particle_group_polygon);
    Call(0, fn_physics_particle_group_add_point, 0.0, 0.0);
    Call(0, fn_physics_particle_group_add_point, 20.0, 0.0);
    list_ = DsList_Create();
    for (double v : {140.0, 190.0, 160.0, 190.0, 160.0, 210.0, 140.0, 210.0}) {
      RValue item;
      RValue_InitReal(&item, v);
      DsList_Get(int32_t(list_))->Add(&item);
    }
    buffer_ = Buffer_Create(64, eBuffer_Grow, 1);
  }

  static double Group(double x) {
    Call(0, fn_physics_particle_group_begin, 0.0, 0.0, x, 150.0, 0.0, 0.0, 0.0, 0.0, 255.0, 1.0, 1.0, 0.0);
    Call(0, fn_physics_particle_group_box, 10.0, 10.0);
    return N(0, fn_physics_particle_group_end);
  }

  // Each builtin and written variable with ordinary arguments; the cases replace one at a time.
  std::vector<Row> Rows() const {
    const double a = kBoxA, b = kBoxB;
    auto variable = [](const char* name, double value) { return Row{nullptr, kBoxA, {value}, 0b1, name}; };
    return {
        variable("phy_rotation", 30),
        variable("phy_position_x", 120),
        variable("phy_position_y", 80),
        variable("phy_speed_x", 2),
        variable("phy_speed_y", -2),
        variable("phy_linear_velocity_x", 60),
        variable("phy_linear_velocity_y", -60),
        variable("phy_angular_velocity", 90),
        variable("phy_linear_damping", 0.5),
        variable("phy_angular_damping", 0.5),
        {nullptr, kBoxA, {1}, 0, "phy_bullet"},
        {nullptr, kBoxA, {1}, 0, "phy_fixed_rotation"},
        {nullptr, kBoxA, {1}, 0, "phy_active"},
        {&fn_physics_world_create, 0, {0.1}},
        {&fn_physics_world_gravity, 0, {0, 10}, 0b11, nullptr, true},
        {&fn_physics_world_update_speed, 0, {60}},
        {&fn_physics_world_update_iterations, 0, {10}},
        {&fn_physics_world_draw_debug, 0, {1}},
        {&fn_physics_pause_enable, 0, {0}},
        {&fn_physics_fixture_set_kinematic, 0, {box_}},
        {&fn_physics_fixture_set_awake, 0, {box_, 1}},
        {&fn_physics_fixture_set_density, 0, {box_, 1}, 0b10, nullptr, true},
        {&fn_physics_fixture_set_restitution, 0, {box_, 0.5}, 0b10},
        {&fn_physics_fixture_set_friction, 0, {box_, 0.5}, 0b10},
        {&fn_physics_fixture_set_collision_group, 0, {box_, 1}},
        {&fn_physics_fixture_set_sensor, 0, {box_, 0}},
        {&fn_physics_fixture_set_linear_damping, 0, {box_, 0.1}, 0b10},
        {&fn_physics_fixture_set_angular_damping, 0, {box_, 0.1}, 0b10},
        {&fn_physics_fixture_set_circle_shape, 0, {box_, 10}},
        {&fn_physics_fixture_set_box_shape, 0, {box_, 10, 10}},
        {&fn_physics_fixture_set_edge_shape, 0, {box_, 0, 0, 10, 10}},
        {&fn_physics_fixture_set_polygon_shape, 0, {box_}},
        {&fn_physics_fixture_set_chain_shape, 0, {box_, 0}},
        {&fn_physics_fixture_add_point, 0, {polygon_, 10, 10}},
        {&fn_physics_fixture_add_point, 0, {chain_, 20, 20}},
        {&fn_physics_fixture_bind, kPlain, {box_, kPlain}},
        {&fn_physics_fixture_bind_ext, kPlain, {box_, kPlain, 5, 5}},
        {&fn_physics_fixture_delete, 0, {box_}},
        {&fn_physics_apply_force, kBoxA, {115, 100, 30, -40}, 0b1111},
        {&fn_physics_apply_impulse, kBoxA, {115, 100, 30, -40}, 0b1111},
        {&fn_physics_apply_angular_impulse, kBoxA, {1}, 0b1},
        {&fn_physics_apply_local_force, kBoxA, {5, 5, 30, -40}, 0b1111},
        {&fn_physics_apply_local_impulse, kBoxA, {5, 5, 30, -40}, 0b1111},
        {&fn_physics_apply_torque, kBoxA, {1}, 0b1},
        {&fn_physics_mass_properties, kBoxA, {2, 0, 0, 1}, 0b1111, nullptr, true},
        {&fn_physics_test_overlap, kBoxA, {100, 100, 0, -1}},
        {&fn_physics_remove_fixture, kBoxA, {a, 0}},
        {&fn_physics_get_friction, kBoxA, {0}},
        {&fn_physics_get_density, kBoxA, {0}},
        {&fn_physics_get_restitution, kBoxA, {0}},
        {&fn_physics_set_friction, kBoxA, {0, 0.5}, 0b10},
        {&fn_physics_set_density, kBoxA, {0, 1}, 0b10, nullptr, true},
        {&fn_physics_set_restitution, kBoxA, {0, 0.5}, 0b10},
        {&fn_physics_joint_distance_create, 0, {a, b, 100, 100, 200, 100, 0}},
        {&fn_physics_joint_rope_create, 0, {a, b, 100, 100, 200, 100, 120, 0}},
        {&fn_physics_joint_revolute_create, 0, {a, b, 150, 100, -45, 45, 1, 10, 1, 1, 0}},
        {&fn_physics_joint_prismatic_create, 0, {a, b, 150, 100, 1, 0, -10, 20, 1, 7, 2, 1, 0}},
        {&fn_physics_joint_pulley_create, 0, {a, b, 100, 0, 200, 0, 0, 0, 0, 0, 1, 0}},
        {&fn_physics_joint_wheel_create, 0, {a, b, 150, 100, 0, 1, 0, 5, 2, 4, 0.7, 0}},
        {&fn_physics_joint_gear_create, 0, {a, b, revolute_, revolute2_, 2}},
        {&fn_physics_joint_weld_create, 0, {a, b, 150, 100, 30, 3, 0.5, 0}},
        {&fn_physics_joint_friction_create, 0, {a, b, 150, 100, 6, 8, 0}},
        {&fn_physics_joint_enable_motor, 0, {revolute_, 1}},
        {&fn_physics_joint_get_value, 0, {revolute_, 8}},
        {&fn_physics_joint_set_value, 0, {revolute_, 7, 1}},
        {&fn_physics_joint_set_value, 0, {revolute_, 10, 5}},
        {&fn_physics_joint_set_value, 0, {revolute_, 19, -30}},
        {&fn_physics_joint_set_value, 0, {revolute_, 20, 30}},
        {&fn_physics_joint_set_value, 0, {prismatic_, 7, 1}},
        {&fn_physics_joint_set_value, 0, {prismatic_, 14, 5}},
        {&fn_physics_joint_set_value, 0, {distance_, 15, 5}},
        {&fn_physics_joint_set_value, 0, {distance_, 17, 0.5}},
        {&fn_physics_joint_set_value, 0, {distance_, 18, 2}},
        {&fn_physics_joint_set_value, 0, {rope_, 22, 10}},
        {&fn_physics_joint_set_value, 0, {wheel_, 10, 1}},
        {&fn_physics_joint_set_value, 0, {wheel_, 18, 2}},
        {&fn_physics_joint_set_value, 0, {weld_, 18, 1}},
        {&fn_physics_joint_set_value, 0, {friction_, 23, 1}},
        {&fn_physics_joint_set_value, 0, {friction_, 24, 1}},
        {&fn_physics_joint_delete, 0, {revolute_}},
        {&fn_physics_particle_create, 0, {0, 150, 200, 0, 0, 255, 1, 0}},
        {&fn_physics_particle_delete, 0, {0}},
        {&fn_physics_particle_delete_region_circle, 0, {150, 200, 10}},
        {&fn_physics_particle_delete_region_box, 0, {150, 200, 10, 10}},
        {&fn_physics_particle_delete_region_poly, 0, {list_}},
        {&fn_physics_particle_set_flags, 0, {0, 4}},
        {&fn_physics_particle_set_category_flags, 0, {0, 4}},
        {&fn_physics_particle_draw, 0, {1, 0, 0, 0}},
        {&fn_physics_particle_draw_ext, 0, {1, 0, 0, 0, 1, 1, 0, 255, 1}},
        {&fn_physics_particle_get_data, 0, {buffer_, 2}},
        {&fn_physics_particle_get_data_particle, 0, {0, buffer_, 2}},
        {&fn_physics_particle_group_begin, 0, {0, 0, 200, 150, 0, 0, 0, 0, 255, 1, 1, 0}},
        {&fn_physics_particle_group_circle, 0, {20}},
        {&fn_physics_particle_group_box, 0, {20, 20}},
        {&fn_physics_particle_group_add_point, 0, {20, 20}},
        {&fn_physics_particle_group_join, 0, {group_, group2_}},
        {&fn_physics_particle_group_delete, 0, {group_}},
        {&fn_physics_particle_group_count, 0, {group_}},
        {&fn_physics_particle_group_get_data, 0, {group_, buffer_, 2}},
        {&fn_physics_particle_group_get_mass, 0, {group_}},
        {&fn_physics_particle_group_get_inertia, 0, {group_}},
        {&fn_physics_particle_group_get_centre_x, 0, {group_}},
        {&fn_physics_particle_group_get_centre_y, 0, {group_}},
        {&fn_physics_particle_group_get_vel_x, 0, {group_}},
        {&fn_physics_particle_group_get_vel_y, 0, {group_}},
        {&fn_physics_particle_group_get_ang_vel, 0, {group_}},
        {&fn_physics_particle_group_get_x, 0, {group_}},
        {&fn_physics_particle_group_get_y, 0, {group_}},
        {&fn_physics_particle_group_get_angle, 0, {group_}},
        {&fn_physics_particle_set_group_flags, 0, {group_, 1}},
        {&fn_physics_particle_get_group_flags, 0, {group_}},
        {&fn_physics_particle_set_max_count, 0, {1000}},
        {&fn_physics_particle_set_radius, 0, {5}},
        {&fn_physics_particle_set_density, 0, {1}},
        {&fn_physics_particle_set_damping, 0, {1}},
        {&fn_physics_particle_set_gravity_scale, 0, {1}},
    };
  }

  static CInstance* I(int32_t id) { return id != 0 ? Instance_FindById(id) : nullptr; }
  template <class... A>
  static script::Value Call(int32_t self, const script::Function& f, const A&... args) {
    return script::Call(I(self), nullptr, f, args...);
  }
  template <class... A>
  static double N(int32_t self, const script::Function& f, const A&... args) {
    return Call(self, f, args...).Real();
  }

  // The builtin with these arguments as a compiled call makes it, or the variable written as a
  // compiled assignment does; the report it made, or "".
  static std::string CallRow(const Row& row, const std::vector<double>& values) {
    if (row.variable != nullptr) {
      const NameIdRecord name{row.variable, BuiltinVar_Find(row.variable)};
      return testing_core::ErrorOf([&] { script::Builtin(I(row.self), name) = values[0]; });
    }
    std::vector<RValue> args(values.size());
    std::vector<RValue*> pointers(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      RValue_InitReal(&args[k], values[k]);
      pointers[k] = &args[k];
    }
    RValue result;
    RValue_InitUndefined(&result);
    const std::string error = testing_core::ErrorOf([&] {
      Code_CallBuiltin(I(row.self), I(row.self), &result, int32_t(values.size()), row.function->Id(), pointers.data());
    });
    RValue_Free(&result);
    return error;
  }

  // Whether the report names the builtin (or variable) and the argument.
  static bool Named(const Row& row, size_t argument, const std::string& error) {
    const std::string start = row.Name() + ": The ";
    if (error.rfind(start, 0) != 0) return false;
    return row.variable != nullptr || error.find("(argument " + std::to_string(argument + 1) + ")") != std::string::npos;
  }

  // What makes a refused or accepted value reach the library: the fixture definitions bound, the
  // pending particle group made, and frames run.
  void UseEverything() const {
    for (double f : {box_, polygon_, chain_})
      testing_core::ErrorOf([&] { Call(kPlain, fn_physics_fixture_bind, f, double(kPlain)); });
    testing_core::ErrorOf([&] { Call(0, fn_physics_particle_group_end); });
    for (int32_t frame = 0; frame < 3; ++frame) testing_core::ErrorOf([] { Run_Update(); });
  }

  double box_ = -1, polygon_ = -1, chain_ = -1;
  double revolute_ = -1, revolute2_ = -1, prismatic_ = -1, distance_ = -1, rope_ = -1, wheel_ = -1, weld_ = -1,
         friction_ = -1;
  double group_ = -1, group2_ = -1, list_ = -1, buffer_ = -1;
};

// The reports of the numbers that would leave a body's position NaN from the next step: a body
// variable, force, impulse, torque or fixture number that is not finite is refused with the
// builtin's (or variable's) and the argument's names, and a density, mass or gravity whose weight is
// beyond a float is refused naming what it was given to (the fixture for one a script made).
TEST_F(PhysicsBadValuesTest, NumbersThatWouldPoisonABodyAreRefusedByName) {
  Start();
  const double plain = kPlain;
  const double heavy = N(0, fn_physics_fixture_create);
  Call(0, fn_physics_fixture_set_box_shape, heavy, 10.0, 10.0);
  const double late = N(0, fn_physics_fixture_create);
  const std::string lateName = std::to_string(int32_t(late));
  auto write = [](const char* variable, double value) {
    return CallRow(Row{nullptr, kBoxA, {value}, 0, variable}, {value});
  };
  auto err = [](int32_t self, const script::Function& f, auto... args) {
    return testing_core::ErrorOf([&] { Call(self, f, args...); });
  };
  const b2Vec2 before = I(kBoxA)->m_pPhysicsObject->m_body->GetPosition();
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {write("phy_rotation", NAN), "phy_rotation: The value must be a finite number, not nan"},
      {write("phy_position_x", INFINITY), "phy_position_x: The value must be a finite number, not inf"},
      {write("phy_position_y", NAN), "phy_position_y: The value must be a finite number, not nan"},
      // 1e38 pixels a step is beyond a float in metres a second: the number given is said as it is, and the
      // speed it makes worked out in double.
      {write("phy_speed_x", 1e38),
       "phy_speed_x: The value must be at most the world's range a second (100000 metres a second), not 1e+38 "
       "(5.9999999e+38 metres a second)"},
      {write("phy_speed_y", -INFINITY), "phy_speed_y: The value must be a finite number, not -inf"},
      {write("phy_linear_velocity_x", NAN), "phy_linear_velocity_x: The value must be a finite number, not nan"},
      {write("phy_linear_velocity_y", INFINITY), "phy_linear_velocity_y: The value must be a finite number, not inf"},
      {write("phy_angular_velocity", NAN), "phy_angular_velocity: The value must be a finite number, not nan"},
      {write("phy_linear_damping", -1), "phy_linear_damping: The value -1 must not be negative"},
      {write("phy_angular_damping", NAN), "phy_angular_damping: The value must be a finite number, not nan"},
      {err(kBoxA, fn_physics_apply_force, 115.0, 100.0, NAN, -40.0),
       "physics_apply_force: The force x (argument 3) must be a finite number, not nan"},
      {err(kBoxA, fn_physics_apply_impulse, 115.0, 100.0, 30.0, INFINITY),
       "physics_apply_impulse: The impulse y (argument 4) must be a finite number, not inf"},
      {err(kBoxA, fn_physics_apply_local_force, NAN, 5.0, 30.0, -40.0),
       "physics_apply_local_force: The local x (argument 1) must be a finite number, not nan"},
      {err(kBoxA, fn_physics_apply_local_impulse, 5.0, -INFINITY, 30.0, -40.0),
       "physics_apply_local_impulse: The local y (argument 2) must be a finite number, not -inf"},
      {err(kBoxA, fn_physics_apply_angular_impulse, NAN),
       "physics_apply_angular_impulse: The impulse (argument 1) must be a finite number, not nan"},
      {err(kBoxA, fn_physics_apply_torque, -INFINITY),
       "physics_apply_torque: The torque (argument 1) must be a finite number, not -inf"},
      {err(kBoxA, fn_physics_mass_properties, 2.0, 0.0, 0.0, NAN),
       "physics_mass_properties: The inertia (argument 4) must be a finite number, not nan"},
      {err(kBoxA, fn_physics_set_friction, 0.0, NAN),
       "physics_set_friction: The friction (argument 2) must be a finite number, not nan"},
      {err(kBoxA, fn_physics_set_restitution, 0.0, INFINITY),
       "physics_set_restitution: The restitution (argument 2) must be a finite number, not inf"},
      {err(0, fn_physics_fixture_set_density, heavy, 1e39),
       "physics_fixture_set_density: The density (argument 2) 1e+39 is beyond what a float holds"},
      {err(0, fn_physics_fixture_set_linear_damping, heavy, NAN),
       "physics_fixture_set_linear_damping: The damping (argument 2) must be a finite number, not nan"},
      {err(0, fn_physics_world_gravity, NAN, 10.0),
       "physics_world_gravity: The x (argument 1) must be a finite number, not nan"},
      // 2 kg boxes: 3e38 times 2 is beyond a float.
      {err(0, fn_physics_world_gravity, 0.0, 3e38),
       "physics_world_gravity: Gravity (0, 3e+38) gives the body of obj_bv_box (mass 2) a weight the physics library "
       "cannot hold"},
      {err(kBoxA, fn_physics_mass_properties, 1e38, 0.0, 0.0, 1.0),
       "physics_mass_properties: The mass (argument 1) 1e+38 gives its body a weight under the world's gravity beyond "
       "what a float holds"},
      {err(kBoxA, fn_physics_set_density, 0.0, 1e37),
       "physics_set_density: The density (argument 2) 1e+37 gives its body a mass the physics library cannot hold"},
      // A 2 x 2 metre box at 1e37 is refused by the setter; a density set before the shape is weighed at bind.
      {err(0, fn_physics_fixture_set_density, heavy, 1e37),
       "physics_fixture_set_density: The density (argument 2) 1e+37 gives its body a mass the physics library cannot "
       "hold"},
      {(Call(0, fn_physics_fixture_set_density, late, 1e37), Call(0, fn_physics_fixture_set_box_shape, late, 10.0, 10.0),
        err(kPlain, fn_physics_fixture_bind, late, plain)),
       "Physics fixture " + lateName + " for obj_bv_plain gives its body a mass the physics library cannot hold"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
  EXPECT_EQ(I(kPlain)->m_pPhysicsObject, nullptr);
  for (int32_t frame = 0; frame < 3; ++frame) Run_Update();
  EXPECT_TRUE(BodiesAreNumbers());
  const b2Vec2 after = I(kBoxA)->m_pPhysicsObject->m_body->GetPosition();
  EXPECT_LT((after - before).Length(), 1.0f);
}

// One child runs the cases in order, each on a fresh room; when a case stops it, that case is the
// failure and a new child goes on from the next.
TEST_F(PhysicsBadValuesTest, NoBuiltinStopsTheProgramOnAnyNumber) {
  Start();
  // 1e37 and 3e38: a density whose mass, times the gravity, is beyond a float.
  const double bad[] = {-1, 0, NAN, INFINITY, -INFINITY, 1e30, -1e30, 1e37, 3e38};
  struct Case {
    size_t row, argument;
    double value;
  };
  std::vector<Case> cases;
  const std::vector<Row> rows = Rows();
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < rows[r].args.size(); ++k)
      for (double value : bad) cases.push_back({r, k, value});
  // Where the child is, written by it and read after it ends.
  auto* current = static_cast<size_t*>(
      mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(current, MAP_FAILED);
  for (size_t from = 0; from < cases.size();) {
    *current = from;
    const int status = InChild([&] {
      for (size_t i = from; i < cases.size(); ++i) {
        *current = i;
        LimitCase();
        Run_FreeRunningRooms();
        Start();
        if (Run_Room == nullptr) _exit(kNoRoom);
        const Row row = Rows()[cases[i].row];
        std::vector<double> values = row.args;
        values[cases[i].argument] = cases[i].value;
        const std::string error = CallRow(row, values);
        if ((row.named >> cases[i].argument & 1) != 0 && !std::isfinite(cases[i].value) &&
            !Named(row, cases[i].argument, error))
          _exit(kNotNamed);
        UseEverything();
        if ((row.weighs || !std::isfinite(cases[i].value)) && !BodiesAreNumbers()) _exit(kPoisoned);
      }
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    const Case& c = cases[*current];
    ADD_FAILURE() << rows[c.row].Name() << " argument " << c.argument + 1 << " = " << c.value << ": "
                  << Describe(status);
    from = *current + 1;
  }
  munmap(current, sizeof(size_t));
}

}  // namespace physics_bad_values_test
}  // namespace
