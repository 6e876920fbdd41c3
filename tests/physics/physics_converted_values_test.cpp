// Numbers a script gives the physics builtins and phy_* variables that are finite as given but that the
// physics library cannot carry once the runner converts them (degrees to radians, a density to a
// mass, an axis of any length) or that it cannot take at all (a negative density, damping or spring
// number, an axis without direction), the world's iteration count, and how a refusal prints the
// number given. A compiled script of a packed physics game, played by the runner, works through one
// table for each and notes what each row reports and says on the console; the bodies stay numbers
// and the game keeps its pace with two boxes resting on each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Variable_BuiltIn.h"
#include "physics_table_game.h"

namespace {
namespace physics_converted_values_test {

using namespace testing_physics;

// The controller, two boxes to join, a floor with a box resting on it and a second box on that one.
constexpr int32_t kControl = 100001, kA = 100002, kB = 100003, kFloor = 100004, kLower = 100005, kUpper = 100006;
constexpr double A = kA, B = kB;
// Stand-ins in a row's arguments for what the script made first.
constexpr double kBox = -1001, kDistance = -1002, kWheel = -1003, kWeld = -1004, kRevolute = -1005;

struct Row {
  const char* call;  // a builtin, or a phy_* variable written
  int32_t self;      // the instance whose own body it acts on; else the controller
  std::vector<double> args;
  std::string expected;  // the report, "" when the call is taken
  std::vector<std::string> said = {};  // the console's lines during the call
};

const std::string kFloat = " beyond what a float holds";
const std::string kRange = "must lie within the world's range of 100000 metres, not ";
const std::string kNotNegative = " must not be negative";
const std::string kHeavy = " gives its body a mass the physics library cannot hold";

// The world's iteration count: a count beyond the most is cut to it, with a line.
const std::vector<Row>& IterationRows() {
  static const std::vector<Row> rows = {
      {"physics_world_update_iterations", kControl, {1e10}, "",
       {"physics_world_update_iterations: 1e+10 iterations capped at 1000"}},
      {"physics_world_update_iterations", kControl, {2147483648.0}, "",
       {"physics_world_update_iterations: 2147483648 iterations capped at 1000"}},
      {"physics_world_update_iterations", kControl, {1001}, "",
       {"physics_world_update_iterations: 1001 iterations capped at 1000"}},
      {"physics_world_update_iterations", kControl, {1000}, ""},
      {"physics_world_update_iterations", kControl, {20}, ""},
      // The world steps on with the most while the boxes rest on each other.
      {"physics_world_update_iterations", kControl, {1e10}, "",
       {"physics_world_update_iterations: 1e+10 iterations capped at 1000"}},
  };
  return rows;
}

// Accepted as given, beyond the library once converted or never taken by it: refused, or an axis made
// a unit axis. The scale is 0.1, the boxes 2 x 2 metres of 4 kg.
const std::vector<Row>& ConvertedRows() {
  static const std::vector<Row> rows = {
      {"phy_rotation", kA, {1.09e38}, "phy_rotation: The value 1.09e+38 gives an angle in radians" + kFloat},
      {"phy_angular_velocity", kA, {1.09e38},
       "phy_angular_velocity: The value must be at most the world's range in radians a second (100000 radians a "
       "second), not 1.09e+38 (1.9024089e+36 radians a second)"},
      {"physics_set_density", kLower, {0, 1e20}, "physics_set_density: The density (argument 2) 1e+20" + kHeavy},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 100, 0, 5, 2, 4, 0.7, 0}, ""},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 100, 1, 0, 5, 2, 1e10, 0.7, 0}, ""},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 1e10, 1e10, 0, 5, 2, 4, 0.7, 0}, ""},
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 1, 0, 5, 2, 4, -1000001, 0},
       "physics_joint_wheel_create: The damping ratio (argument 11) -1000001" + kNotNegative},
      // Angles and angular speeds within a float's reach are taken.
      {"phy_rotation", kA, {1e30}, ""},
      {"phy_rotation", kA, {30}, ""},
      {"phy_angular_velocity", kA, {5.7e6}, ""},
      {"phy_angular_velocity", kA, {-5.8e6},
       "phy_angular_velocity: The value must be at most the world's range in radians a second (100000 radians a "
       "second), not -5.8e+06 (-101229.09 radians a second)"},
      {"phy_angular_velocity", kA, {0}, ""},
      // Densities and masses: the heaviest body, and a mass or inertia whose inverse is no float.
      {"physics_set_density", kLower, {0, 3e8}, "physics_set_density: The density (argument 2) 3e+08" + kHeavy},
      {"physics_set_density", kLower, {0, 1e-45}, "physics_set_density: The density (argument 2) 1e-45" + kHeavy},
      {"physics_set_density", kLower, {0, 2}, ""},
      {"physics_mass_properties", kA, {1e10, 0, 0, 1e10}, "physics_mass_properties: The mass (argument 1) 1e+10" + kHeavy},
      {"physics_mass_properties", kA, {4, 0, 0, 1e-40},
       "physics_mass_properties: The inertia (argument 4) 1e-40 is too small for the mass about that centre: mass 4 "
       "about a centre at (0, 0) metres"},
      {"physics_mass_properties", kA, {4, 0, 0, 3}, ""},
      // The fixture definitions' setters refuse when given, not when bound.
      {"physics_fixture_set_density", kControl, {kBox, -1},
       "physics_fixture_set_density: The density (argument 2) -1" + kNotNegative},
      {"physics_fixture_set_linear_damping", kControl, {kBox, -0.5},
       "physics_fixture_set_linear_damping: The damping (argument 2) -0.5" + kNotNegative},
      {"physics_fixture_set_angular_damping", kControl, {kBox, -2},
       "physics_fixture_set_angular_damping: The damping (argument 2) -2" + kNotNegative},
      {"physics_fixture_set_density", kControl, {kBox, 1}, ""},
      {"phy_linear_damping", kA, {-1}, "phy_linear_damping: The value -1" + kNotNegative},
      // Axes: any length, made a unit axis; none without direction.
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 0, 0, 5, 2, 4, 0.7, 0},
       "physics_joint_wheel_create: The axis (argument 5) (0, 0) has no direction"},
      {"physics_joint_prismatic_create", kControl, {A, B, 150, 100, 0, 0, -10, 20, 1, 7, 2, 1, 0},
       "physics_joint_prismatic_create: The axis (argument 5) (0, 0) has no direction"},
      {"physics_joint_prismatic_create", kControl, {A, B, 150, 100, 1e20, 1e20, -10, 20, 1, 7, 2, 1, 0}, ""},
      {"physics_joint_prismatic_create", kControl, {A, B, 150, 100, 1e-30, 0, -10, 20, 1, 7, 2, 1, 0}, ""},
      // Springs: neither number negative.
      {"physics_joint_wheel_create", kControl, {A, B, 150, 100, 0, 1, 0, 5, 2, -4, 0.7, 0},
       "physics_joint_wheel_create: The frequency (argument 10) -4" + kNotNegative},
      {"physics_joint_weld_create", kControl, {A, B, 150, 100, 0, 3, -0.5, 0},
       "physics_joint_weld_create: The damping ratio (argument 7) -0.5" + kNotNegative},
      {"physics_joint_weld_create", kControl, {A, B, 150, 100, 0, -3, 0.5, 0},
       "physics_joint_weld_create: The frequency (argument 6) -3" + kNotNegative},
      {"physics_joint_set_value", kControl, {kWheel, 17, -1000001},
       "physics_joint_set_value: The damping ratio (argument 3) -1000001" + kNotNegative},
      {"physics_joint_set_value", kControl, {kDistance, 17, -1},
       "physics_joint_set_value: The damping ratio (argument 3) -1" + kNotNegative},
      {"physics_joint_set_value", kControl, {kWeld, 18, -2},
       "physics_joint_set_value: The frequency (argument 3) -2" + kNotNegative},
      {"physics_joint_set_value", kControl, {kWheel, 17, 0.5}, ""},
      // Bodies just below the heaviest stay numbers: the lower box under the upper one, and the two
      // joined boxes.
      {"physics_set_density", kLower, {0, 2.4e8}, ""},
      {"physics_mass_properties", kA, {9e8, 0, 0, 6e8}, ""},
      {"physics_mass_properties", kB, {9e8, 0, 0, 6e8}, ""},
  };
  return rows;
}

// A refusal prints the number the script gave, as the double it is.
const std::vector<Row>& PrintedRows() {
  static const std::vector<Row> rows = {
      {"physics_joint_distance_create", kControl, {A, B, 1000001, 100, 200, 100, 0},
       "physics_joint_distance_create: The anchor 1 x (argument 3) " + kRange + "1000001 (100000.1 metres)"},
      {"physics_apply_force", kA, {1e300, 100, 0, 1},
       "physics_apply_force: The x (argument 1) " + kRange + "1e+300 (inf metres)"},
      {"physics_set_friction", kA, {0, 1e300}, "physics_set_friction: The friction (argument 2) 1e+300 is" + kFloat},
      {"physics_world_gravity", kControl, {1e300, 10}, "physics_world_gravity: The x (argument 1) 1e+300 is" + kFloat},
      {"physics_apply_impulse", kA, {100, 100, 0, 1000001},
       "physics_apply_impulse: The impulse y (argument 4) 1000001 gives a speed beyond the world's range a second"},
      {"physics_apply_torque", kA, {0.1 + 0.2}, ""},
      {"physics_fixture_set_restitution", kControl, {kBox, 1.0000001e34},
       "physics_fixture_set_restitution: The restitution (argument 2) 1.0000001e+34 gives a rebound speed" + kFloat},
      {"physics_joint_set_value", kControl, {kDistance, 15, 1000001},
       "physics_joint_set_value: The value (argument 3) " + kRange + "1000001 (1000001 metres)"},
      {"phy_position_x", kA, {1000001}, "phy_position_x: The value " + kRange + "1000001 (100000.1 metres)"},
      {"phy_speed_x", kA, {1e300}, "phy_speed_x: The value 1e+300 is" + kFloat},
      {"phy_rotation", kA, {std::nan("")}, "phy_rotation: The value must be a finite number, not nan"},
      {"physics_world_create", kControl, {1e300}, "", {"Physics world scale 1e+300 refused: using 0.1 pixels to metres"}},
      {"physics_joint_set_value", kControl, {kRevolute, 19, 1000001}, "",
       {"Joint 4: lower angle limit 1000001 above upper limit 45 ignored"}},
  };
  return rows;
}

// ---- the game's compiled scripts ----

int32_t g_steps = 0;
std::vector<double> g_made;  // what the stand-ins name, by -1001 - stand-in

CInstance* Find(int32_t id) { return Instance_FindById(id); }

double Call(TdObjectBase* self, const char* name, const std::vector<double>& values) {
  if (std::string(name).rfind("phy_", 0) == 0) {  // a write of the instance's variable, as compiled code does it
    script::Builtin(self, NameIdRecord{name, BuiltinVar_Find(name)}, kNoArrayIndex) = script::Value(values[0]);
    return 0;
  }
  return CallBuiltin(self, name, values);
}

void Build(TdObjectBase* self) {
  const double box = Call(self, "physics_fixture_create", {});
  Call(self, "physics_fixture_set_box_shape", {box, 10, 10});
  Call(self, "physics_fixture_set_density", {box, 1});
  for (int32_t id : {kA, kB, kLower, kUpper}) Call(Find(id), "physics_fixture_bind", {box, -1});
  const double floor = Call(self, "physics_fixture_create", {});
  Call(self, "physics_fixture_set_box_shape", {floor, 200, 10});
  Call(Find(kFloor), "physics_fixture_bind", {floor, -1});
  g_made.assign(5, -1);
  g_made[0] = box;
  g_made[1] = Call(self, "physics_joint_distance_create", {A, B, 100, 100, 200, 100, 0});
  g_made[2] = Call(self, "physics_joint_wheel_create", {A, B, 150, 100, 0, 1, 0, 5, 2, 4, 0.7, 0});
  g_made[3] = Call(self, "physics_joint_weld_create", {A, B, 150, 100, 30, 3, 0.5, 0});
  g_made[4] = Call(self, "physics_joint_revolute_create", {A, B, 150, 100, -45, 45, 0, 0, 0, 0, 0});  // joint 4
}

// Each row called as the script's code calls it, inside try/catch; its report (or "taken") noted after
// whatever the console said during the call.
void RunRows(const char* table, const std::vector<Row>& rows, TdObjectBase* control) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<double> values = WithMade(rows[i].args, g_made);
    std::fprintf(stderr, "%s %zu\n", table, i);
    const std::string said =
        ReportOf([&] { Call(rows[i].self == kControl ? control : Find(rows[i].self), rows[i].call, values); });
    std::fprintf(stderr, "%s %zu: %s\n", table, i, said.c_str());
  }
}

}  // namespace physics_converted_values_test
}  // namespace

using namespace physics_converted_values_test;

// Step 1 builds and runs the tables; step 120 (well after the resting boxes' 73rd frame) says whether
// every body is a number and where the upper box rests, and ends the game.
QVL_EVENT(obj_cv_control, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == 1) {
    Build(self);
    RunRows("printed", PrintedRows(), self);
    RunRows("converted", ConvertedRows(), self);
    RunRows("iterations", IterationRows(), self);
  } else if (g_steps == 120) {
    std::fprintf(stderr, "bodies are numbers: %d\n", BodiesAreNumbers({kA, kB, kFloor, kLower, kUpper}) ? 1 : 0);
    std::fprintf(stderr, "upper box above the lower: %d\n", Find(kUpper)->i_y < Find(kLower)->i_y - 15 ? 1 : 0);
    Call(self, "game_end", {});
  }
}

// The bodies' object meets itself, so that its fixtures collide.
QVL_EVENT(obj_cv_body, Collision, 1) {}

namespace {
namespace physics_converted_values_test {

// The lower box rests on the floor (top at y 290), the upper one on it.
void Adjust(datapack::GameDescription& game) {
  MakeTableRoom(game, "obj_cv_body",
                {{kControl, 0, 0, 0}, {kA, 1, 100, 100}, {kB, 1, 200, 100}, {kFloor, 1, 800, 300},
                 {kLower, 1, 800, 280}, {kUpper, 1, 800, 260}});
}

class PhysicsConvertedValuesDeathTest : public PhysicsTableGameTest {
 protected:
  PhysicsConvertedValuesDeathTest() : PhysicsTableGameTest("physics_converted_values_") {}
};

// Each row of a table: what it reported, and the console lines between its start and its report.
void CheckTable(const char* table, const std::vector<Row>& rows, const std::vector<std::string>& lines) {
  size_t k = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string start = std::string(table) + " " + std::to_string(i);
    while (k < lines.size() && lines[k] != start) ++k;
    ASSERT_LT(k, lines.size()) << start << " never ran";
    std::vector<std::string> said;
    for (++k; k < lines.size() && lines[k].rfind(start + ": ", 0) != 0; ++k) said.push_back(lines[k]);
    ASSERT_LT(k, lines.size()) << start << " never ended";
    const Row& r = rows[i];
    EXPECT_EQ(lines[k].substr(start.size() + 2), r.expected.empty() ? "taken" : r.expected) << start << ": " << r.call;
    EXPECT_EQ(said, r.said) << start << ": " << r.call;
  }
}

TEST_F(PhysicsConvertedValuesDeathTest, ConvertedNumbersAreRefusedAsGivenAndIterationsAreBounded) {
  const std::vector<std::string> lines = PlayAndRead(
      "converted.win",
      testing_runner::OneObjectGame("physics_converted_values",
                                    testing_runner::HandlerObject("obj_cv_control", {{kEventStep, 0}}), Adjust));
  CheckTable("printed", PrintedRows(), lines);
  CheckTable("converted", ConvertedRows(), lines);
  CheckTable("iterations", IterationRows(), lines);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("bodies are numbers: 1"));
  EXPECT_TRUE(has("upper box above the lower: 1"));
  for (const std::string& line : lines) EXPECT_EQ(line.find("is not a number after the world's step"), std::string::npos) << line;
}

}  // namespace physics_converted_values_test
}  // namespace
