// The numbers a script gives the particle builtins: every place, size, speed, angle, scale, alpha,
// strength and system parameter is checked as the body builtins check theirs and refused naming the
// builtin and the argument (a NaN damping or gravity scale would make every particle NaN, a place
// beyond the world's range or an absurd gravity scale leave particles where the solver cannot move
// them); a fixture definition's density that gives its shape a mass the library cannot hold is
// refused by the setter. A compiled script of a packed physics game, played by the runner, calls each
// row and notes what it reports; the particles stay numbers and keep falling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "physics_table_game.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"

namespace {
namespace physics_particle_values_test {

using namespace testing_physics;

constexpr int32_t kControl = 100001;
// Stand-ins in a row's arguments for what the script made first.
constexpr double kBoxFixture = -1001, kList = -1002;

struct Row {
  const char* builtin;
  std::vector<double> args;
  std::string expected;  // the report, "" when the call is taken
};

const std::string kRange = "must lie within the world's range of 100000 metres, not ";
const std::string kFinite = "must be a finite number, not ";

// The examples first, then every particle builtin that takes a number, argument by argument
// (the scale is 0.1, pixels to metres; gravity 10 down; the radius 0.4 metres).
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"physics_particle_set_damping", {NAN}, "physics_particle_set_damping: The damping (argument 1) " + kFinite + "nan"},
      {"physics_particle_set_gravity_scale", {NAN},
       "physics_particle_set_gravity_scale: The gravity scale (argument 1) " + kFinite + "nan"},
      {"physics_particle_create", {0, 1e20, 100, 0, 0, 255, 1, 0},
       "physics_particle_create: The x (argument 2) " + kRange + "1e+20 (1e+19 metres)"},
      {"physics_particle_set_gravity_scale", {1e30},
       "physics_particle_set_gravity_scale: The gravity scale (argument 1) 1e+30 gives the particles an acceleration "
       "beyond the world's range a second each second (1e+31 metres a second each second)"},
      {"physics_fixture_set_density", {kBoxFixture, 1e20},
       "physics_fixture_set_density: The density (argument 2) 1e+20 gives its body a mass the physics library cannot "
       "hold"},
      // Single particles.
      {"physics_particle_create", {0, 100, NAN, 0, 0, 255, 1, 0}, "physics_particle_create: The y (argument 3) " + kFinite + "nan"},
      {"physics_particle_create", {0, 100, 100, 1e7, 0, 255, 1, 0},
       "physics_particle_create: The x velocity (argument 4) must be at most the world's range a second (100000 metres "
       "a second), not 1e+07 (1e+06 metres a second)"},
      {"physics_particle_create", {0, 100, 100, 0, -INFINITY, 255, 1, 0},
       "physics_particle_create: The y velocity (argument 5) " + kFinite + "-inf"},
      {"physics_particle_create", {0, 100, 100, 0, 0, 255, NAN, 0}, "physics_particle_create: The alpha (argument 7) " + kFinite + "nan"},
      {"physics_particle_create", {0, 100, 100, 10, 0, 255, 1, 0}, ""},
      // Deletion by region.
      {"physics_particle_delete_region_circle", {NAN, 100, 10},
       "physics_particle_delete_region_circle: The x (argument 1) " + kFinite + "nan"},
      {"physics_particle_delete_region_circle", {100, 100, 1e7},
       "physics_particle_delete_region_circle: The radius (argument 3) " + kRange + "1e+07 (1e+06 metres)"},
      {"physics_particle_delete_region_circle", {500, 500, 10}, ""},
      {"physics_particle_delete_region_box", {100, 100, 10, INFINITY},
       "physics_particle_delete_region_box: The half height (argument 4) " + kFinite + "inf"},
      {"physics_particle_delete_region_box", {500, 500, 10, 10}, ""},
      {"physics_particle_delete_region_poly", {kList},
       "physics_particle_delete_region_poly: The list's item 3 (argument 1) " + kRange + "1e+20 (1e+19 metres)"},
      // Drawing.
      {"physics_particle_draw_ext", {1, 0, 0, 0, NAN, 1, 0, 255, 1},
       "physics_particle_draw_ext: The x scale (argument 5) " + kFinite + "nan"},
      {"physics_particle_draw_ext", {1, 0, 0, 0, 1, 1, 3e38, 255, 1},
       "physics_particle_draw_ext: The angle (argument 7) 3e+38 gives an angle in radians beyond what a float holds"},
      {"physics_particle_draw_ext", {1, 0, 0, 0, 1, 1, 0, 255, INFINITY},
       "physics_particle_draw_ext: The alpha (argument 9) " + kFinite + "inf"},
      // Groups.
      {"physics_particle_group_begin", {0, 0, 1e20, 100, 0, 0, 0, 0, 255, 1, 1, 0},
       "physics_particle_group_begin: The x (argument 3) " + kRange + "1e+20 (1e+19 metres)"},
      {"physics_particle_group_begin", {0, 0, 100, 100, 3e38, 0, 0, 0, 255, 1, 1, 0},
       "physics_particle_group_begin: The angle (argument 5) 3e+38 gives an angle in radians beyond what a float holds"},
      {"physics_particle_group_begin", {0, 0, 100, 100, 0, NAN, 0, 0, 255, 1, 1, 0},
       "physics_particle_group_begin: The x velocity (argument 6) " + kFinite + "nan"},
      {"physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 1.09e38, 255, 1, 1, 0},
       "physics_particle_group_begin: The angular velocity (argument 8) must be at most the world's range in radians a "
       "second (100000 radians a second), not 1.09e+38 (1.9024089e+36 radians a second)"},
      {"physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 255, 1, INFINITY, 0},
       "physics_particle_group_begin: The strength (argument 11) " + kFinite + "inf"},
      {"physics_particle_group_begin", {0, 0, 150, 100, 0, 0, 0, 0, 255, 1, 1, 0}, ""},
      {"physics_particle_group_circle", {NAN}, "physics_particle_group_circle: The radius (argument 1) " + kFinite + "nan"},
      {"physics_particle_group_box", {1e7, 10},
       "physics_particle_group_box: The half width (argument 1) " + kRange + "1e+07 (1e+06 metres)"},
      {"physics_particle_group_add_point", {0, -INFINITY},
       "physics_particle_group_add_point: The y (argument 2) " + kFinite + "-inf"},
      {"physics_particle_group_box", {10, 10}, ""},
      {"physics_particle_group_end", {}, ""},
      // The system's parameters.
      {"physics_particle_set_radius", {0}, "physics_particle_set_radius: The radius (argument 1) 0 must be above 0"},
      {"physics_particle_set_radius", {-4}, "physics_particle_set_radius: The radius (argument 1) -4 must be above 0"},
      {"physics_particle_set_radius", {1e-40},
       "physics_particle_set_radius: The radius (argument 1) 1e-40 gives a particle mass the particle solver cannot "
       "hold"},
      {"physics_particle_set_radius", {1e7},
       "physics_particle_set_radius: The radius (argument 1) " + kRange + "1e+07 (1e+06 metres)"},
      {"physics_particle_set_radius", {4}, ""},
      {"physics_particle_set_density", {NAN}, "physics_particle_set_density: The density (argument 1) " + kFinite + "nan"},
      {"physics_particle_set_density", {0}, "physics_particle_set_density: The density (argument 1) 0 must be above 0"},
      {"physics_particle_set_density", {1e38},
       "physics_particle_set_density: The density (argument 1) 1e+38 gives a particle mass the particle solver cannot "
       "hold"},
      {"physics_particle_set_density", {2}, ""},
      {"physics_particle_set_damping", {-1}, "physics_particle_set_damping: The damping (argument 1) -1 must not be negative"},
      {"physics_particle_set_damping", {0.5}, ""},
      {"physics_particle_set_gravity_scale", {-2}, ""},
      {"physics_particle_set_gravity_scale", {2}, ""},
  };
  return rows;
}

// ---- the game's compiled scripts ----

int32_t g_steps = 0;
std::vector<double> g_made;

// Whether every particle's place and speed are numbers.
bool ParticlesAreNumbers() {
  const ParticleSystem* system = Run_Room->m_pPhysicsWorld->m_particles;
  for (int32_t i = 0; i < system->GetParticleCount(); ++i) {
    const b2Vec2 p = system->GetPositionBuffer()[i], v = system->GetVelocityBuffer()[i];
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(v.x) && std::isfinite(v.y))) return false;
  }
  return system->GetParticleCount() > 0;
}

double FirstParticleY() { return Run_Room->m_pPhysicsWorld->m_particles->GetPositionBuffer()[0].y; }

}  // namespace physics_particle_values_test
}  // namespace

using namespace physics_particle_values_test;

// Step 1 makes what the rows name and runs the table; step 30 says whether the particles are numbers
// and still fall; step 31 ends the game.
QVL_EVENT(obj_pv_control, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == 1) {
    const double box = CallBuiltin(self, "physics_fixture_create", {});
    CallBuiltin(self, "physics_fixture_set_box_shape", {box, 10, 10});
    const double list = CallBuiltin(self, "ds_list_create", {});
    for (double v : {0.0, 0.0, 10.0, 1e20, 10.0, 10.0}) CallBuiltin(self, "ds_list_add", {list, v});
    g_made = {box, list};
    const std::vector<Row>& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::vector<double> values = WithMade(rows[i].args, g_made);
      const std::string said = ReportOf([&] { CallBuiltin(self, rows[i].builtin, values); });
      std::fprintf(stderr, "row %zu: %s\n", i, said.c_str());
    }
    std::fprintf(stderr, "first y %.6f\n", FirstParticleY());
  } else if (g_steps == 30) {
    std::fprintf(stderr, "particles are numbers: %d\n", ParticlesAreNumbers() ? 1 : 0);
    std::fprintf(stderr, "first y %.6f\n", FirstParticleY());
  } else if (g_steps == 31) {
    CallBuiltin(self, "game_end", {});
  }
}

QVL_EVENT(obj_pv_body, Collision, 1) {}

namespace {
namespace physics_particle_values_test {

void Adjust(datapack::GameDescription& game) { MakeTableRoom(game, "obj_pv_body", {{kControl, 0, 0, 0}}); }

class PhysicsParticleValuesDeathTest : public PhysicsTableGameTest {
 protected:
  PhysicsParticleValuesDeathTest() : PhysicsTableGameTest("physics_particle_values_") {}
};

TEST_F(PhysicsParticleValuesDeathTest, EveryNumberOfTheParticleBuiltinsIsCheckedAndRefusedByName) {
  const std::vector<std::string> lines = PlayAndRead(
      "values.win", testing_runner::OneObjectGame("physics_particle_values",
                                                  testing_runner::HandlerObject("obj_pv_control", {{kEventStep, 0}}),
                                                  Adjust));
  const std::vector<Row>& rows = Rows();
  size_t row = 0;
  bool numbers = false;
  std::vector<double> heights;
  for (const std::string& line : lines) {
    const std::string head = "row " + std::to_string(row) + ": ";
    if (row < rows.size() && line.rfind(head, 0) == 0) {
      EXPECT_EQ(line.substr(head.size()), rows[row].expected.empty() ? "taken" : rows[row].expected)
          << "row " << row << ": " << rows[row].builtin;
      ++row;
    }
    if (line == "particles are numbers: 1") numbers = true;
    double y = 0;
    if (std::sscanf(line.c_str(), "first y %lf", &y) == 1) heights.push_back(y);
  }
  EXPECT_EQ(row, rows.size()) << "the table did not run to its end";
  EXPECT_TRUE(numbers);
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_GT(heights[1], heights[0]) << "the particles fall at the gravity scale taken";
}

}  // namespace physics_particle_values_test
}  // namespace
