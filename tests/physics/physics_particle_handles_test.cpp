// The whole numbers the particle builtins read (particle indexes, group handles, flags, colours,
// categories, buffers, lists, the maximum count and the drawing's mask, sprite and subimage): a NaN, an
// infinity or a number past what a 32-bit reading holds is refused naming the builtin and the argument,
// where it was read as 0 and acted on the first particle, group or buffer; and the world's iteration
// count below one is refused. A compiled script of a packed physics game, played by the runner, calls
// every builtin with every bad value in each of those arguments, then shows that the group and the
// particles it holds are all still there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/Physics_Object.h"
#include "physics_table_game.h"

namespace {
namespace physics_particle_handles_test {

using namespace testing_physics;

constexpr int32_t kControl = 100001;
// Stand-ins in a row's arguments for what the script made first.
constexpr double kBuffer = -1001, kList = -1002;

// How an argument is read: a signed 32-bit number, or bits (flags, masks, colours) read unsigned.
enum class Reading { kInt, kBits };

struct Argument {
  int32_t index;  // from 0
  const char* name;
  Reading reading;
};

struct Builtin {
  const char* name;
  std::vector<double> args;  // a call the builtin takes
  std::vector<Argument> whole;
};

constexpr Reading kInt = Reading::kInt, kBits = Reading::kBits;

const std::vector<Builtin>& Builtins() {
  static const std::vector<Builtin> builtins = {
      {"physics_particle_create", {0, 100, 100, 0, 0, 255, 1, 0}, {{0, "flags", kBits}, {5, "colour", kBits}, {7, "category", kInt}}},
      {"physics_particle_delete", {0}, {{0, "index", kInt}}},
      {"physics_particle_delete_region_poly", {kList}, {{0, "list", kInt}}},
      {"physics_particle_set_flags", {0, 0}, {{0, "index", kInt}, {1, "flags", kBits}}},
      {"physics_particle_set_category_flags", {0, 0}, {{0, "category", kInt}, {1, "flags", kBits}}},
      {"physics_particle_draw",
       {1, 0, 0, 0},
       {{0, "type mask", kBits}, {1, "category", kInt}, {2, "sprite", kInt}, {3, "subimage", kInt}}},
      {"physics_particle_draw_ext",
       {1, 0, 0, 0, 1, 1, 0, 255, 1},
       {{0, "type mask", kBits}, {1, "category", kInt}, {2, "sprite", kInt}, {3, "subimage", kInt}, {7, "colour", kBits}}},
      {"physics_particle_get_data", {kBuffer, 2}, {{0, "buffer", kInt}, {1, "fields", kBits}}},
      {"physics_particle_get_data_particle",
       {0, kBuffer, 2},
       {{0, "index", kInt}, {1, "buffer", kInt}, {2, "fields", kBits}}},
      {"physics_particle_group_begin",
       {0, 0, 150, 100, 0, 0, 0, 0, 255, 1, 1, 0},
       {{0, "flags", kBits}, {1, "group flags", kBits}, {8, "colour", kBits}, {11, "category", kInt}}},
      {"physics_particle_group_join", {0, 0}, {{0, "to", kInt}, {1, "from", kInt}}},
      {"physics_particle_group_delete", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_count", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_data",
       {0, kBuffer, 2},
       {{0, "group", kInt}, {1, "buffer", kInt}, {2, "fields", kBits}}},
      {"physics_particle_group_get_mass", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_inertia", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_centre_x", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_centre_y", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_vel_x", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_vel_y", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_ang_vel", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_x", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_y", {0}, {{0, "group", kInt}}},
      {"physics_particle_group_get_angle", {0}, {{0, "group", kInt}}},
      {"physics_particle_set_group_flags", {0, 0}, {{0, "group", kInt}, {1, "group flags", kBits}}},
      {"physics_particle_get_group_flags", {0}, {{0, "group", kInt}}},
      {"physics_particle_set_max_count", {0}, {{0, "count", kInt}}},
  };
  return builtins;
}

const std::vector<double> kBadValues = {NAN, INFINITY, -INFINITY, 1e300, 1e20, -1e20, 4294967296.0};

// What the refusal of `bad` in the argument says.
std::string Refusal(const char* builtin, const Argument& a, double bad) {
  const std::string head = std::string(builtin) + ": The " + a.name + " (argument " + std::to_string(a.index + 1) + ") ";
  if (!std::isfinite(bad)) return head + "must be a finite number, not " + Physics_Given(bad).text;
  return head + "must lie within -2147483648 to " + (a.reading == kBits ? "4294967295" : "2147483647") + ", not " +
         Physics_Given(bad).text;
}

// Further single calls: what a value of the kind is taken, and the iteration count's lower bound.
struct Row {
  const char* builtin;
  std::vector<double> args;
  std::string expected;  // "taken" when the call is taken
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"physics_particle_set_max_count", {-1}, "physics_particle_set_max_count: The count (argument 1) -1 must not be negative"},
      {"physics_particle_set_max_count", {0}, "taken"},
      {"physics_particle_delete", {-1}, "taken"},  // an index past the particles does nothing
      // Every bit of the flags, on no particle: an index past the particles and a category none has.
      {"physics_particle_set_flags", {-1, 4294967295.0}, "taken"},
      {"physics_particle_set_category_flags", {12345, -1}, "taken"},
      {"physics_particle_set_flags", {0, 0}, "taken"},
      {"physics_particle_group_count", {2147483647.0}, "taken"},
      {"physics_world_update_iterations", {0}, "physics_world_update_iterations: The iterations (argument 1) 0 must be at least 1"},
      {"physics_world_update_iterations", {0.5}, "physics_world_update_iterations: The iterations (argument 1) 0.5 must be at least 1"},
      {"physics_world_update_iterations", {-1}, "physics_world_update_iterations: The iterations (argument 1) -1 must be at least 1"},
      {"physics_world_update_iterations", {-INFINITY}, "physics_world_update_iterations: The iterations (argument 1) -inf must be at least 1"},
      {"physics_world_update_iterations", {NAN}, "physics_world_update_iterations: The iterations (argument 1) must be a number, not nan"},
      {"physics_world_update_iterations", {1}, "taken"},
      {"physics_world_update_iterations", {10}, "taken"},
  };
  return rows;
}

// ---- the game's compiled scripts ----

int32_t g_steps = 0;

void SayCounts(TdObjectBase* self, const char* when) {
  std::fprintf(stderr, "%s: group 0 holds %g, the world %g, group 1 holds %g\n", when,
               CallBuiltin(self, "physics_particle_group_count", {0}), CallBuiltin(self, "physics_particle_count", {}),
               CallBuiltin(self, "physics_particle_group_count", {1}));
}

}  // namespace physics_particle_handles_test
}  // namespace

using namespace physics_particle_handles_test;

// Step 1 pours two groups and a single particle; step 2 runs the table; step 3, a step later (deletion
// takes effect at a step), says what is left and ends the game.
QVL_EVENT(obj_ph_control, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == 1) {
    for (double x : {150.0, 300.0}) {
      CallBuiltin(self, "physics_particle_group_begin", {0, 0, x, 100, 0, 0, 0, 0, 255, 1, 1, 0});
      CallBuiltin(self, "physics_particle_group_box", {10, 10});
      CallBuiltin(self, "physics_particle_group_end", {});
    }
    CallBuiltin(self, "physics_particle_create", {0, 500, 100, 0, 0, 255, 1, 0});
  } else if (g_steps == 2) {
    SayCounts(self, "before");
    const double buffer = CallBuiltin(self, "buffer_create", {64, 1, 1});  // grows
    const double list = CallBuiltin(self, "ds_list_create", {});
    const std::vector<double> made = {buffer, list};
    for (const Builtin& b : Builtins())
      for (const Argument& a : b.whole)
        for (double bad : kBadValues) {
          std::vector<double> values = WithMade(b.args, made);
          values[size_t(a.index)] = bad;
          const std::string said = ReportOf([&] { CallBuiltin(self, b.name, values); });
          std::fprintf(stderr, "call %s %d %s: %s\n", b.name, a.index, Physics_Given(bad).text, said.c_str());
        }
    for (size_t i = 0; i < Rows().size(); ++i) {
      const Row& row = Rows()[i];
      const std::string said = ReportOf([&] { CallBuiltin(self, row.builtin, row.args); });
      std::fprintf(stderr, "row %zu: %s\n", i, said.c_str());
    }
  } else if (g_steps == 3) {
    SayCounts(self, "after");
    CallBuiltin(self, "game_end", {});
  }
}

QVL_EVENT(obj_ph_body, Collision, 1) {}

namespace {
namespace physics_particle_handles_test {

void Adjust(datapack::GameDescription& game) { MakeTableRoom(game, "obj_ph_body", {{kControl, 0, 0, 0}}); }

class PhysicsParticleHandlesDeathTest : public PhysicsTableGameTest {
 protected:
  PhysicsParticleHandlesDeathTest() : PhysicsTableGameTest("physics_particle_handles_") {}
};

TEST_F(PhysicsParticleHandlesDeathTest, EveryWholeNumberOfTheParticleBuiltinsRefusesWhatIsNoValueOfItsKind) {
  const std::vector<std::string> lines = PlayAndRead(
      "handles.win", testing_runner::OneObjectGame("physics_particle_handles",
                                                   testing_runner::HandlerObject("obj_ph_control", {{kEventStep, 0}}),
                                                   Adjust));
  // Every call of the table, in the order the script made them.
  std::vector<std::string> expected;
  for (const Builtin& b : Builtins())
    for (const Argument& a : b.whole)
      for (double bad : kBadValues)
        expected.push_back(std::string("call ") + b.name + " " + std::to_string(a.index) + " " +
                           Physics_Given(bad).text + ": " + Refusal(b.name, a, bad));
  for (size_t i = 0; i < Rows().size(); ++i) expected.push_back("row " + std::to_string(i) + ": " + Rows()[i].expected);
  std::vector<std::string> said;
  std::string before, after;
  for (const std::string& line : lines) {
    if (line.rfind("call ", 0) == 0 || line.rfind("row ", 0) == 0) said.push_back(line);
    if (line.rfind("before: ", 0) == 0) before = line.substr(8);
    if (line.rfind("after: ", 0) == 0) after = line.substr(7);
  }
  ASSERT_EQ(said.size(), expected.size()) << "the table did not run to its end";
  for (size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i], expected[i]);
  // Nothing the bad numbers named was deleted, joined or moved: both groups and the single particle stay.
  EXPECT_NE(before.find("group 0 holds"), std::string::npos);
  EXPECT_EQ(before.find("group 0 holds 0,"), std::string::npos) << before;
  EXPECT_EQ(after, before);
}

}  // namespace physics_particle_handles_test
}  // namespace
