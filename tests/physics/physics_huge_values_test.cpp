// Finite numbers a script gives the physics builtins that the physics library cannot carry: a push
// whose torque at its lever is beyond a float or whose speed is beyond the world's range a second,
// places and anchors beyond the world's range, springs, ratios and frictions whose products
// overflow. A compiled script of a packed physics game, played by
// the runner, calls every such builtin and joint value from a table and notes what each reports; the
// table's bodies stay numbers. A body that a path no check catches leaves not a number (a restitution
// of 1000 under a gravity of 5e37) is said once on the console, naming its instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "physics_table_game.h"

namespace {
namespace physics_huge_values_test {

using namespace testing_physics;

// The controller, two jointed boxes, their floor, a box resting on a floor of its own far off, and a
// box of 4e-30 kg further off.
constexpr int32_t kControl = 100001, kA = 100002, kB = 100003, kFloor = 100004, kP = 100005, kFloor2 = 100006,
                  kLight = 100007;
constexpr double A = kA, B = kB;
// Stand-ins in a row's arguments for what the script made first.
constexpr double kRevolute = -1001, kPrismatic = -1002, kDistance = -1003, kRope = -1004, kWheel = -1005,
                 kWeld = -1006, kFriction = -1007, kPulley = -1008, kBox = -1009, kPolygon = -1010, kRevolute2 = -1011;

struct Row {
  const char* builtin;
  int32_t self;  // the instance whose own body the builtin acts on; else the controller
  std::vector<double> args;
  std::string expected;  // the report, "" when the call is taken
};

const std::string kRange = "must lie within the world's range of 100000 metres, not ";
const std::string kFloat = " beyond what a float holds";
const std::string kFast = " gives a speed beyond the world's range a second";

// The examples first, then every push with a lever, every setter and every joint builtin and
// value; the scale is 0.1 (pixels to metres), the boxes 2 x 2 metres of 4 kg at (10, 10) and (20, 10)
// metres, the light one of 4e-30 kg at (600, 0), the world's update speed 60.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"physics_apply_local_force", kA, {300, 300, 1e38, 1},
       "physics_apply_local_force: The force x (argument 3) 1e+38 gives a torque" + kFloat},
      {"physics_set_restitution", kA, {0, 1e36},
       "physics_set_restitution: The restitution (argument 2) 1e+36 gives a rebound speed" + kFloat},
      {"physics_joint_distance_create", kControl, {A, B, 1e10, 100, 200, 100, 0},
       "physics_joint_distance_create: The anchor 1 x (argument 3) " + kRange + "1e+10 (1e+09 metres)"},
      {"physics_joint_revolute_create", kControl, {A, B, 150, 1e25, -45, 45, 1, 10, 1, 1, 0},
       "physics_joint_revolute_create: The anchor y (argument 4) " + kRange + "1e+25 (9.9999994e+23 metres)"},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 1, 0, 5, 2, 1e20, 0.7, 0},
       "physics_joint_wheel_create: The frequency (argument 10) 1e+20 gives a spring stiffness" + kFloat},
      {"physics_joint_weld_create", kControl, {A, B, 150, 100, 0, 1e20, 0.5, 0},
       "physics_joint_weld_create: The frequency (argument 6) 1e+20 gives a spring stiffness" + kFloat},
      // Pushes: the lever times the push, the speed it leaves, the place it is given at.
      {"physics_apply_force", kA, {400, 100, 0, 1e38}, "physics_apply_force: The force y (argument 4) 1e+38 gives a torque" + kFloat},
      {"physics_apply_force", kLight, {6000, 0, 1e10, 0},
       "physics_apply_force: The force x (argument 3) 1e+10 gives an acceleration" + kFloat},
      {"physics_apply_force", kA, {2e6, 100, 1, 1}, "physics_apply_force: The x (argument 1) " + kRange + "2e+06 (200000 metres)"},
      {"physics_apply_force", kA, {110, 100, 0, 10}, ""},
      {"physics_apply_impulse", kA, {100, 400, 1e38, 0},
       "physics_apply_impulse: The impulse x (argument 3) 1e+38 gives an angular impulse" + kFloat},
      {"physics_apply_impulse", kA, {100, 100, 0, 1e6}, "physics_apply_impulse: The impulse y (argument 4) 1e+06" + kFast},
      {"physics_apply_impulse", kA, {100, -1e7, 0, 1}, "physics_apply_impulse: The y (argument 2) " + kRange + "-1e+07 (-1e+06 metres)"},
      {"physics_apply_impulse", kA, {110, 100, 0, 1}, ""},
      {"physics_apply_local_impulse", kA, {0, 300, 1e38, 0},
       "physics_apply_local_impulse: The impulse x (argument 3) 1e+38 gives an angular impulse" + kFloat},
      {"physics_apply_local_impulse", kA, {0, 300, 1e5, 0},
       "physics_apply_local_impulse: The impulse x (argument 3) 100000 gives an angular speed beyond the world's range "
       "in radians a second"},
      {"physics_apply_local_impulse", kA, {5, 0, 0, 1}, ""},
      {"physics_apply_local_force", kA, {-3e6, 0, 1, 0},
       "physics_apply_local_force: The local x (argument 1) " + kRange + "-3e+06 (-300000 metres)"},
      {"physics_apply_local_force", kLight, {0, 0, 0, 1e10},
       "physics_apply_local_force: The force y (argument 4) 1e+10 gives an acceleration" + kFloat},
      {"physics_apply_local_force", kA, {5, 5, 100, 0}, ""},
      {"physics_apply_torque", kLight, {1e10},
       "physics_apply_torque: The torque (argument 1) 1e+10 gives an angular acceleration" + kFloat},
      {"physics_apply_torque", kA, {10}, ""},
      {"physics_apply_angular_impulse", kA, {1e38},
       "physics_apply_angular_impulse: The impulse (argument 1) 1e+38 gives an angular speed beyond the world's range "
       "in radians a second"},
      {"physics_apply_angular_impulse", kA, {1}, ""},
      // The body's setters.
      {"physics_set_friction", kA, {0, 1e20}, "physics_set_friction: The friction (argument 2) 1e+20 gives a mixed friction" + kFloat},
      {"physics_set_friction", kA, {0, 0.5}, ""},
      {"physics_set_restitution", kA, {0, 0.5}, ""},
      {"physics_set_density", kA, {0, 1e37},
       "physics_set_density: The density (argument 2) 1e+37 gives its body a mass the physics library cannot hold"},
      {"physics_set_density", kA, {0, -1}, "physics_set_density: The density (argument 2) -1 must not be negative"},
      {"physics_mass_properties", kA, {1e38, 0, 0, 1},
       "physics_mass_properties: The mass (argument 1) 1e+38 gives its body a weight under the world's gravity" + kFloat},
      {"physics_mass_properties", kA, {4, 1e7, 0, 1},
       "physics_mass_properties: The local centre x (argument 2) " + kRange + "1e+07 (1e+06 metres)"},
      {"physics_mass_properties", kA, {4, 0, 0, 3}, ""},
      // The fixture definitions' setters, shapes and binding.
      {"physics_fixture_set_restitution", kControl, {kBox, 1e34},
       "physics_fixture_set_restitution: The restitution (argument 2) 1e+34 gives a rebound speed" + kFloat},
      {"physics_fixture_set_friction", kControl, {kBox, -1e30},
       "physics_fixture_set_friction: The friction (argument 2) -1e+30 gives a mixed friction" + kFloat},
      {"physics_fixture_set_circle_shape", kControl, {kBox, 1e7},
       "physics_fixture_set_circle_shape: The radius (argument 2) " + kRange + "1e+07 (1e+06 metres)"},
      {"physics_fixture_set_box_shape", kControl, {kBox, 10, 2e6},
       "physics_fixture_set_box_shape: The half height (argument 3) " + kRange + "2e+06 (200000 metres)"},
      {"physics_fixture_set_edge_shape", kControl, {kBox, 0, 0, 0, 1e30},
       "physics_fixture_set_edge_shape: The y2 (argument 5) " + kRange + "1e+30 (1e+29 metres)"},
      {"physics_fixture_add_point", kControl, {kPolygon, 1e9, 0},
       "physics_fixture_add_point: The x (argument 2) " + kRange + "1e+09 (1e+08 metres)"},
      {"physics_fixture_bind_ext", kControl, {kBox, A, 0, 1e15},
       "physics_fixture_bind_ext: The y offset (argument 4) " + kRange + "1e+15 (1e+14 metres)"},
      // Joints, argument by argument.
      {"physics_joint_distance_create", kControl, {A, B, 100, 100, 200, -5e6, 0},
       "physics_joint_distance_create: The anchor 2 y (argument 6) " + kRange + "-5e+06 (-500000 metres)"},
      {"physics_joint_rope_create", kControl, {A, B, 100, 100, 200, 100, 1e12, 0},
       "physics_joint_rope_create: The maximum length (argument 7) " + kRange + "1e+12 (1e+11 metres)"},
      // An axis of any length is made a unit axis.
      {"physics_joint_prismatic_create", kControl, {A, B, 150, 100, 1e20, 1e20, -10, 20, 1, 7, 2, 1, 0}, ""},
      {"physics_joint_prismatic_create", kControl, {A, B, 150, 100, 1, 0, -10, 3e7, 1, 7, 2, 1, 0},
       "physics_joint_prismatic_create: The upper translation (argument 8) " + kRange + "3e+07 (3e+06 metres)"},
      {"physics_joint_pulley_create", kControl, {A, B, 100, 0, 200, 0, 0, 0, 0, 0, 2e19, 0},
       "physics_joint_pulley_create: The ratio (argument 11) 2e+19 gives a joint mass" + kFloat},
      {"physics_joint_pulley_create", kControl, {A, B, 100, 0, 200, 0, 0, 2e5, 0, 0, 1, 0},
       "physics_joint_pulley_create: The local anchor 1 y (argument 8) " + kRange + "200000 (200000 metres)"},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 1, 0, 5, 2, 4, 1e38, 0},
       "physics_joint_wheel_create: The damping ratio (argument 11) 1e+38 gives a spring damping" + kFloat},
      {"physics_joint_weld_create", kControl, {A, B, 1e8, 100, 0, 3, 0.5, 0},
       "physics_joint_weld_create: The anchor x (argument 3) " + kRange + "1e+08 (1e+07 metres)"},
      {"physics_joint_gear_create", kControl, {A, B, kRevolute, kRevolute2, 2e19},
       "physics_joint_gear_create: The ratio (argument 5) 2e+19 gives a joint mass" + kFloat},
      {"physics_joint_distance_create", kControl, {A, B, 100, 100, 200, 100, 0}, ""},
      // Joint values.
      {"physics_joint_set_value", kControl, {kDistance, 15, 1e6},
       "physics_joint_set_value: The value (argument 3) " + kRange + "1e+06 (1e+06 metres)"},
      {"physics_joint_set_value", kControl, {kDistance, 18, 1e20},
       "physics_joint_set_value: The frequency (argument 3) 1e+20 gives a spring stiffness" + kFloat},
      {"physics_joint_set_value", kControl, {kWheel, 18, 1e20},
       "physics_joint_set_value: The frequency (argument 3) 1e+20 gives a spring stiffness" + kFloat},
      {"physics_joint_set_value", kControl, {kWeld, 18, 1e20},
       "physics_joint_set_value: The frequency (argument 3) 1e+20 gives a spring stiffness" + kFloat},
      {"physics_joint_set_value", kControl, {kWeld, 17, 1e38},
       "physics_joint_set_value: The damping ratio (argument 3) 1e+38 gives a spring damping" + kFloat},
      {"physics_joint_set_value", kControl, {kRope, 22, 2e5},
       "physics_joint_set_value: The value (argument 3) " + kRange + "200000 (200000 metres)"},
      {"physics_joint_set_value", kControl, {kWheel, 18, 3}, ""},
      {"physics_joint_set_value", kControl, {kRevolute, 7, 2}, ""},
      {"physics_joint_set_value", kControl, {kFriction, 24, 1e30}, ""},
      {"physics_joint_set_value", kControl, {kPulley, 7, 1}, ""},
  };
  return rows;
}

// ---- the game's compiled scripts ----

int32_t g_steps = 0;
std::vector<double> g_made;  // what the stand-ins name, by -1001 - stand-in

CInstance* Find(int32_t id) { return Instance_FindById(id); }

// The fixtures and joints the rows name, the boxes' bodies and the floors'.
void Build(TdObjectBase* self) {
  const double box = CallBuiltin(self, "physics_fixture_create", {});
  CallBuiltin(self, "physics_fixture_set_box_shape", {box, 10, 10});
  CallBuiltin(self, "physics_fixture_set_density", {box, 1});
  for (int32_t id : {kA, kB, kP}) CallBuiltin(Find(id), "physics_fixture_bind", {box, -1});
  const double floor = CallBuiltin(self, "physics_fixture_create", {});
  CallBuiltin(self, "physics_fixture_set_box_shape", {floor, 200, 10});
  for (int32_t id : {kFloor, kFloor2}) CallBuiltin(Find(id), "physics_fixture_bind", {floor, -1});
  const double light = CallBuiltin(self, "physics_fixture_create", {});
  CallBuiltin(self, "physics_fixture_set_box_shape", {light, 10, 10});
  CallBuiltin(self, "physics_fixture_set_density", {light, 1e-30});
  CallBuiltin(Find(kLight), "physics_fixture_bind", {light, -1});
  // Before the far box's contact with its floor is made: the contact takes the restitution then.
  CallBuiltin(Find(kFloor2), "physics_set_restitution", {0, 1000});
  const double polygon = CallBuiltin(self, "physics_fixture_create", {});
  CallBuiltin(self, "physics_fixture_set_polygon_shape", {polygon});
  g_made.assign(11, -1);
  g_made[0] = CallBuiltin(self, "physics_joint_revolute_create", {A, B, 150, 100, -45, 45, 1, 10, 1, 1, 0});
  g_made[1] = CallBuiltin(self, "physics_joint_prismatic_create", {A, B, 150, 100, 1, 0, -10, 20, 1, 7, 2, 1, 0});
  g_made[2] = CallBuiltin(self, "physics_joint_distance_create", {A, B, 100, 100, 200, 100, 0});
  g_made[3] = CallBuiltin(self, "physics_joint_rope_create", {A, B, 100, 100, 200, 100, 120, 0});
  g_made[4] = CallBuiltin(self, "physics_joint_wheel_create", {A, B, 150, 100, 0, 1, 0, 5, 2, 4, 0.7, 0});
  g_made[5] = CallBuiltin(self, "physics_joint_weld_create", {A, B, 150, 100, 30, 3, 0.5, 0});
  g_made[6] = CallBuiltin(self, "physics_joint_friction_create", {A, B, 150, 100, 6, 8, 0});
  g_made[7] = CallBuiltin(self, "physics_joint_pulley_create", {A, B, 100, 0, 200, 0, 0, 0, 0, 0, 1, 0});
  g_made[8] = box;
  g_made[9] = polygon;
  g_made[10] = CallBuiltin(self, "physics_joint_revolute_create", {A, B, 120, 100, 0, 0, 0, 0, 0, 0, 0});
}

// Each row called as the script's code calls it, inside try/catch; its report (or "taken") noted.
void RunRows() {
  const std::vector<Row>& rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<double> values = WithMade(rows[i].args, g_made);
    const std::string said = ReportOf([&] { CallBuiltin(Find(rows[i].self), rows[i].builtin, values); });
    std::fprintf(stderr, "row %zu: %s\n", i, said.c_str());
  }
}

}  // namespace physics_huge_values_test
}  // namespace

using namespace physics_huge_values_test;

// Step 1 builds and runs the table; step 40 says whether the table's bodies are numbers and takes them
// away; step 41 sets a gravity of 5e37, under which the far box's floor (restitution 1000, each taken
// alone) throws the resting box back at a speed beyond a float; step 80 ends the game.
QVL_EVENT(obj_hv_control, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == 1) {
    Build(self);
    RunRows();
  } else if (g_steps == 40) {
    std::fprintf(stderr, "table bodies are numbers: %d\n", BodiesAreNumbers({kA, kB, kFloor}) ? 1 : 0);
    for (int32_t id : {kA, kB, kFloor}) CallBuiltin(Find(id), "instance_destroy", {});
  } else if (g_steps == 41) {
    CallBuiltin(self, "physics_world_gravity", {0, 5e37});
    std::fprintf(stderr, "bounce\n");
  } else if (g_steps == 80) {
    std::fprintf(stderr, "end\n");
    CallBuiltin(self, "game_end", {});
  }
}

// The bodies' object meets itself, so that its fixtures collide.
QVL_EVENT(obj_hv_body, Collision, 1) {}

namespace {
namespace physics_huge_values_test {

void Adjust(datapack::GameDescription& game) {
  MakeTableRoom(game, "obj_hv_body",
                {{kControl, 0, 0, 0}, {kA, 1, 100, 100}, {kB, 1, 200, 100}, {kFloor, 1, 200, 300},
                 {kP, 1, 3000, 40}, {kFloor2, 1, 3000, 60}, {kLight, 1, 6000, 0}});
}

class PhysicsHugeValuesDeathTest : public PhysicsTableGameTest {
 protected:
  PhysicsHugeValuesDeathTest() : PhysicsTableGameTest("physics_huge_values_") {}
};

TEST_F(PhysicsHugeValuesDeathTest, ValuesTheLibraryCannotCarryAreRefusedByNameAndAPoisonedBodyIsSaidOnce) {
  const std::vector<std::string> lines = PlayAndRead(
      "huge.win", testing_runner::OneObjectGame("physics_huge_values",
                                                testing_runner::HandlerObject("obj_hv_control", {{kEventStep, 0}}), Adjust));
  const std::vector<Row>& rows = Rows();
  size_t row = 0, table = 0, bounce = 0, end = 0;
  std::vector<size_t> reports;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::string head = "row " + std::to_string(row) + ": ";
    if (row < rows.size() && line.rfind(head, 0) == 0) {
      const std::string got = line.substr(head.size());
      const Row& r = rows[row];
      EXPECT_EQ(got, r.expected.empty() ? "taken" : r.expected) << "row " << row << ": " << r.builtin;
      ++row;
    }
    if (line == "table bodies are numbers: 1") table = k;
    if (line == "bounce") bounce = k;
    if (line == "end") end = k;
    if (line.find("is not a number after the world's step") != std::string::npos) reports.push_back(k);
  }
  EXPECT_EQ(row, rows.size()) << "the table did not run to its end";
  EXPECT_NE(table, 0u) << "a body of the table is not a number";
  ASSERT_NE(bounce, 0u);
  ASSERT_NE(end, 0u);
  // Once each, after the bounce: the far box, and its static floor, whose speed the contact's infinite
  // impulse times its inverse mass of 0 made not a number.
  auto report = [](int32_t id) {
    return "Physics: the body of obj_hv_body (instance " + std::to_string(id) + ") is not a number after the world's step";
  };
  std::vector<std::string> reported;
  for (size_t k : reports) {
    EXPECT_GT(k, bounce);
    reported.push_back(lines[k]);
  }
  EXPECT_EQ(reported, (std::vector<std::string>{report(kFloor2), report(kP)}));
}

}  // namespace physics_huge_values_test
}  // namespace
