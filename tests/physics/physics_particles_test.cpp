// The world's particles through the builtins compiled scripts call, in a packed physics room: the
// reports without a world, the group table and the pending group shape, deletion taking effect at the
// next step, particle data written into buffers, and a fluid poured into a static box run by frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "core/Code_Function.h"
#include "core/error_fixture.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "script/Script.h"

namespace {
namespace physics_particles_test {

using script::Value;

constexpr int32_t kBox = 100004;  // the floor and walls take 100001 to 100003
// The static box's inside: x 100 to 400, floor top at y 400.
constexpr float kInsideLeft = 100, kInsideRight = 400, kFloorTop = 400;

class PhysicsParticlesTest : public testing_physics::PhysicsRoomTest {
 protected:
  // A room (with a world unless told otherwise) holding a static box open at the top: a floor and
  // two walls; with `box`, a 40 x 40 dynamic box of that density above it.
  void Start(bool world = true, float box = 0) {
    if (box > 0)
      StartParticleBox("pp", world, {PhysicsObject("obj_pp_box", box, {{0, 0}, {40, 0}, {40, 40}, {0, 40}})},
                       {Place(2, kBox, 230, 250)});
    else
      StartParticleBox("pp", world);
  }

  static CPhysicsWorld* World() { return Run_Room->m_pPhysicsWorld; }
  static ParticleSystem* System() { return World()->m_particles; }
  template <class... A>
  static std::string Err(const script::Function& f, const A&... args) {
    return testing_core::ErrorOf([&] { Call(f, args...); });
  }
  template <class... A>
  static double N(const script::Function& f, const A&... args) {
    return Call(f, args...).Real();
  }
  // The builtin's result when it reports: the routine run directly, its report caught.
  static double ResultAfterReport(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* found = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = 0;
    Function_Get(id, &found, &routine, &argc);
    RValue result;
    RValue_InitReal(&result, 12345);
    args.resize(std::max<size_t>(args.size(), 12));
    for (RValue& a : args)
      if (a.kind != kKindNumber) RValue_InitReal(&a, 0);
    const std::string error =
        testing_core::ErrorOf([&] { routine(&result, nullptr, nullptr, int32_t(args.size()), args.data()); });
    EXPECT_NE(error, "") << name;
    return result.val;
  }
  static double Group(double x, double y, double halfWidth, double halfHeight, double groupFlags = 0,
                      double category = 0) {
    Call(fn_physics_particle_group_begin, 0.0, groupFlags, x, y, 0.0, 0.0, 0.0, 0.0, double(0x0000FF), 1.0, 1.0,
         category);
    Call(fn_physics_particle_group_box, halfWidth, halfHeight);
    return N(fn_physics_particle_group_end);
  }
  static void Frames(int32_t n) {
    for (int32_t f = 0; f < n; ++f) Run_Update();
  }
};

const std::string kW = "The current room does not have a physics world representation";

TEST_F(PhysicsParticlesTest, WithoutAWorldEveryParticleBuiltinReportsAndTheQueriesGiveMinusOne) {
  Start(false);
  const double list = DsList_Create();
  const double buffer = Buffer_Create(64, eBuffer_Grow, 1);
  struct Case {
    std::string error;
    std::string prefix;  // "": the plain text
  } cases[] = {
      {Err(fn_physics_particle_create, 0.0, 1.0, 1.0, 0.0, 0.0, 255.0, 1.0, 0.0), "physics_particle_create()"},
      {Err(fn_physics_particle_delete, 0.0), "physics_particle_delete()"},
      {Err(fn_physics_particle_delete_region_circle, 0.0, 0.0, 5.0), "physics_particle_delete_region_circle()"},
      {Err(fn_physics_particle_delete_region_box, 0.0, 0.0, 5.0, 5.0), "physics_particle_delete_region_box()"},
      {Err(fn_physics_particle_delete_region_poly, list), "physics_particle_delete_region_poly()"},
      {Err(fn_physics_particle_set_flags, 0.0, 4.0), ""},
      {Err(fn_physics_particle_set_category_flags, 0.0, 4.0), ""},
      {Err(fn_physics_particle_draw, 1.0, 0.0, 0.0, 0.0), "physics_particles_draw()"},
      {Err(fn_physics_particle_draw_ext, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 255.0, 1.0), "physics_particles_draw()"},
      {Err(fn_physics_particle_count), "physics_particle_count()"},
      {Err(fn_physics_particle_get_data, buffer, 2.0), "physics_particle_data()"},
      {Err(fn_physics_particle_get_data_particle, 0.0, buffer, 2.0), "physics_particle_get_data_particle()"},
      {Err(fn_physics_particle_group_begin, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0),
       "physics_particle_group_begin()"},
      {Err(fn_physics_particle_group_circle, 5.0), "physics_particle_group_circle()"},
      {Err(fn_physics_particle_group_box, 5.0, 5.0), "physics_particle_group_box()"},
      {Err(fn_physics_particle_group_polygon), "physics_particle_group_polygon()"},
      {Err(fn_physics_particle_group_add_point, 1.0, 1.0), "physics_particle_group_add_point()"},
      {Err(fn_physics_particle_group_end), "physics_particle_group_end()"},
      {Err(fn_physics_particle_group_join, 0.0, 1.0), "physics_particle_group_join()"},
      {Err(fn_physics_particle_group_delete, 0.0), "physics_particle_group_delete()"},
      {Err(fn_physics_particle_group_count, 0.0), "physics_particle_group_count()"},
      {Err(fn_physics_particle_group_get_data, 0.0, buffer, 2.0), "physics_particle_group_get_data()"},
      {Err(fn_physics_particle_group_get_mass, 0.0), "physics_particle_group_get_mass()"},
      {Err(fn_physics_particle_group_get_inertia, 0.0), "physics_particle_group_get_inertia()"},
      {Err(fn_physics_particle_group_get_centre_x, 0.0), "physics_particle_group_get_centre_x()"},
      {Err(fn_physics_particle_group_get_centre_y, 0.0), "physics_particle_group_get_centre_y()"},
      {Err(fn_physics_particle_group_get_vel_x, 0.0), "physics_particle_group_get_vel_x()"},
      {Err(fn_physics_particle_group_get_vel_y, 0.0), "physics_particle_group_get_vel_y()"},
      {Err(fn_physics_particle_group_get_ang_vel, 0.0), ""},
      {Err(fn_physics_particle_group_get_x, 0.0), "physics_particle_group_get_x()"},
      {Err(fn_physics_particle_group_get_y, 0.0), "physics_particle_group_get_y()"},
      {Err(fn_physics_particle_group_get_angle, 0.0), "physics_particle_group_get_angle()"},
      {Err(fn_physics_particle_set_group_flags, 0.0, 1.0), ""},
      {Err(fn_physics_particle_get_group_flags, 0.0), ""},
      {Err(fn_physics_particle_get_max_count), "physics_particle_max_count()"},
      {Err(fn_physics_particle_get_radius), "physics_particle_radius()"},
      {Err(fn_physics_particle_get_density), "physics_particle_density()"},
      {Err(fn_physics_particle_get_damping), "physics_particle_damping()"},
      {Err(fn_physics_particle_get_gravity_scale), "physics_particle_gravity_scale()"},
      {Err(fn_physics_particle_set_max_count, 10.0), "physics_particle_set_max_count()"},
      {Err(fn_physics_particle_set_radius, 4.0), "physics_particle_set_radius()"},
      {Err(fn_physics_particle_set_density, 2.0), ""},
      {Err(fn_physics_particle_set_damping, 2.0), "physics_particle_set_damping()"},
      {Err(fn_physics_particle_set_gravity_scale, 2.0), "physics_particle_set_gravity_scale()"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.prefix.empty() ? kW : c.prefix + " " + kW);
  // Every query and maker gives -1 after its report.
  for (const char* name :
       {"physics_particle_create", "physics_particle_count", "physics_particle_get_data",
        "physics_particle_get_data_particle", "physics_particle_group_end", "physics_particle_group_count",
        "physics_particle_group_get_data", "physics_particle_group_get_mass", "physics_particle_group_get_inertia",
        "physics_particle_group_get_centre_x", "physics_particle_group_get_centre_y",
        "physics_particle_group_get_vel_x", "physics_particle_group_get_vel_y", "physics_particle_group_get_ang_vel",
        "physics_particle_group_get_x", "physics_particle_group_get_y", "physics_particle_group_get_angle",
        "physics_particle_get_group_flags", "physics_particle_get_max_count", "physics_particle_get_radius",
        "physics_particle_get_density", "physics_particle_get_damping", "physics_particle_get_gravity_scale"})
    EXPECT_EQ(ResultAfterReport(name, {}), -1) << name;
  EXPECT_EQ(Run_Room->m_pPhysicsWorld, nullptr);
  DsList_DestroyHandle(int32_t(list));
  Buffer_Delete(int32_t(buffer));
}

TEST_F(PhysicsParticlesTest, GroupHandlesTheTableAndThePendingShape) {
  Start();
  CPhysicsWorld* w = World();
  // Handles 0 then 1, the table 1 then 3 long; a freed handle is taken again at once.
  EXPECT_EQ(Group(200, 200, 10, 10), 0);
  EXPECT_EQ(w->m_particleGroupCount, 1);
  EXPECT_EQ(Group(300, 200, 10, 10), 1);
  EXPECT_EQ(w->m_particleGroupCount, 3);
  Call(fn_physics_particle_group_delete, 0.0);
  EXPECT_EQ(N(fn_physics_particle_group_count, 0.0), 0);
  EXPECT_EQ(Group(200, 300, 10, 10), 0);
  EXPECT_EQ(w->m_particleGroupCount, 3);
  EXPECT_EQ(N(fn_physics_particle_group_end), 2);
  EXPECT_EQ(N(fn_physics_particle_group_end), 3);
  EXPECT_EQ(w->m_particleGroupCount, 6);
  // A half width of 0 is 1 pixel: 0.1 m at scale 0.1.
  Call(fn_physics_particle_group_box, 0.0, 20.0);
  EXPECT_FLOAT_EQ(w->m_groupDef.points[1].x, 0.1f);
  EXPECT_FLOAT_EQ(w->m_groupDef.points[2].y, 2.0f);
  // A polygon takes 8 points; the ninth is dropped.
  Call(fn_physics_particle_group_polygon);
  for (int32_t k = 0; k < 9; ++k) {
    const double a = k * 2 * 3.14159265 / 9;
    Call(fn_physics_particle_group_add_point, 50 * std::cos(a), 50 * std::sin(a));
  }
  EXPECT_EQ(w->m_groupDef.pointCount, 8);
  const double angle = 2 * 3.14159265 * 7 / 9;
  EXPECT_NEAR(w->m_groupDef.points[7].x, 5 * std::cos(angle), 1e-4);
  // The definition stays: the polygon group fills the octagon, the next reuses it.
  const double octagon = N(fn_physics_particle_group_end);
  EXPECT_GT(N(fn_physics_particle_group_count, octagon), 0);
  EXPECT_EQ(N(fn_physics_particle_group_count, N(fn_physics_particle_group_end)),
            N(fn_physics_particle_group_count, octagon));
  // A point on a circle shape does nothing; a circle's radius is taken whole.
  Call(fn_physics_particle_group_circle, -30.0);
  Call(fn_physics_particle_group_add_point, 1.0, 1.0);
  EXPECT_EQ(w->m_groupDef.shape, ParticleShapeKind::Circle);
  EXPECT_FLOAT_EQ(w->m_groupDef.radius, 3.0f);
  // Queries of unknown or free handles give 0; group flags read back.
  for (double h : {-1.0, 99.0})
    for (const script::Function* f : {&fn_physics_particle_group_count, &fn_physics_particle_group_get_mass,
                                       &fn_physics_particle_group_get_x, &fn_physics_particle_get_group_flags})
      EXPECT_EQ(N(*f, h), 0) << h;
  Call(fn_physics_particle_set_group_flags, 1.0, 6.0);
  EXPECT_EQ(N(fn_physics_particle_get_group_flags, 1.0), 6);
  // A group's place, centre and mass in room units.
  EXPECT_NEAR(N(fn_physics_particle_group_get_x, 1.0), 300, 1e-3);
  EXPECT_NEAR(N(fn_physics_particle_group_get_centre_y, 1.0), 200, 3);
  EXPECT_NEAR(N(fn_physics_particle_group_get_mass, 1.0),
              N(fn_physics_particle_group_count, 1.0) * System()->GetParticleMass(), 1e-4);
}

TEST_F(PhysicsParticlesTest, SystemParametersReadBackInRoomUnits) {
  Start();
  struct Case {
    const script::Function& set;
    const script::Function& get;
    double value;
  } cases[] = {
      {fn_physics_particle_set_radius, fn_physics_particle_get_radius, 4},
      {fn_physics_particle_set_density, fn_physics_particle_get_density, 2.5},
      {fn_physics_particle_set_damping, fn_physics_particle_get_damping, 0.25},
      {fn_physics_particle_set_gravity_scale, fn_physics_particle_get_gravity_scale, -1},
      {fn_physics_particle_set_max_count, fn_physics_particle_get_max_count, 3},
  };
  for (const Case& c : cases) {
    Call(c.set, c.value);
    EXPECT_NEAR(N(c.get), c.value, 1e-5);
  }
  EXPECT_NEAR(System()->GetRadius(), 0.4f, 1e-6);
  // The maximum count holds: the fourth particle is not made.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(N(fn_physics_particle_create, 0.0, 200.0, 200.0 + k, 0.0, 0.0, 0.0, 1.0, 0.0), k);
  EXPECT_EQ(N(fn_physics_particle_create, 0.0, 200.0, 210.0, 0.0, 0.0, 0.0, 1.0, 0.0), -1);
  // 0 means the fixed limit, not unbounded: a loop of creations stops there.
  Call(fn_physics_particle_set_max_count, 0.0);
  EXPECT_EQ(System()->CountLimit(), kParticleCountLimit);
  double made = 0;
  for (int32_t k = 3; k <= kParticleCountLimit; ++k)
    made = N(fn_physics_particle_create, 0.0, 200.0, 200.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  EXPECT_EQ(made, -1);
  EXPECT_EQ(N(fn_physics_particle_count), kParticleCountLimit);
}

// A rigid group dropped onto the floor keeps its shape; its place and angle follow it.
TEST_F(PhysicsParticlesTest, ARigidGroupMovesAsOne) {
  Start();
  Call(fn_physics_particle_set_radius, 4.0);
  Call(fn_physics_particle_group_begin, 0.0, double(kParticleGroupRigid), 250.0, 200.0, 30.0, 0.0, 0.0, 40.0, 0.0,
       1.0, 1.0, 0.0);
  Call(fn_physics_particle_group_box, 30.0, 12.0);
  const double g = N(fn_physics_particle_group_end);
  const ParticleGroup* group = World()->ParticleGroupAt(int32_t(g));
  ASSERT_NE(group, nullptr);
  const int32_t first = group->GetBufferIndex(), last = first + group->GetParticleCount() - 1;
  const float before = (System()->GetPositionBuffer()[last] - System()->GetPositionBuffer()[first]).Length();
  EXPECT_NEAR(N(fn_physics_particle_group_get_angle, g), -30, 1e-3);
  EXPECT_NEAR(N(fn_physics_particle_group_get_ang_vel, g), 40, 0.5);
  Frames(120);
  const float after = (System()->GetPositionBuffer()[last] - System()->GetPositionBuffer()[first]).Length();
  EXPECT_NEAR(after, before, before * 0.01f);
  EXPECT_GT(N(fn_physics_particle_group_get_y, g), 300);  // it fell
  EXPECT_LT(N(fn_physics_particle_group_get_centre_y, g), kFloorTop);
  EXPECT_NE(N(fn_physics_particle_group_get_angle, g), -30);  // and turned
}

// A group's particles' places in pixels.
std::vector<b2Vec2> GroupPlaces(const ParticleSystem* system, const ParticleGroup* group, float scale) {
  std::vector<b2Vec2> places;
  for (int32_t i = group->GetBufferIndex(); i < group->GetBufferIndex() + group->GetParticleCount(); ++i)
    places.push_back((1.0f / scale) * system->GetPositionBuffer()[i]);
  return places;
}

// The largest change of a distance between two of the particles.
float MostPairChange(const std::vector<b2Vec2>& before, const std::vector<b2Vec2>& after) {
  float most = 0;
  for (size_t a = 0; a < before.size(); ++a)
    for (size_t b = a + 1; b < before.size(); ++b)
      most = std::max(most, std::fabs((after[a] - after[b]).Length() - (before[a] - before[b]).Length()));
  return most;
}

// The example first: a rigid group 60 x 54 dropped in a closed box lands whole (its pair
// distances and its height unchanged: it lands flat) and rests on the floor; then rigid
// and plain groups thrown at a wall side by side: the rigid one goes no further into it.
TEST_F(PhysicsParticlesTest, ARigidGroupLandsAsOneBodyAndGoesNoFurtherIntoAWallThanOthers) {
  StartParticleBox("pp", true, {}, {Place(0, 100005, 80, 80)});  // a lid: the inside is x 100-400, y 100-400
  Call(fn_physics_particle_set_radius, 4.0);
  const double g = Group(250, 200, 30, 27, double(kParticleGroupRigid));
  const ParticleGroup* group = World()->ParticleGroupAt(int32_t(g));
  ASSERT_NE(group, nullptr);
  const float scale = World()->m_scale;
  const std::vector<b2Vec2> start = GroupPlaces(System(), group, scale);
  const auto height = [](const std::vector<b2Vec2>& places) {
    float top = places[0].y, bottom = places[0].y;
    for (const b2Vec2& p : places) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    return bottom - top;
  };
  Frames(180);
  const std::vector<b2Vec2> landed = GroupPlaces(System(), group, scale);
  EXPECT_LT(MostPairChange(start, landed), 0.1f);
  EXPECT_NEAR(height(landed), height(start), 0.1f);
  float lowest = 0;
  for (const b2Vec2& p : landed) lowest = std::max(lowest, p.y);
  EXPECT_NEAR(lowest, kFloorTop, 4.5f) << "rests on the floor";
  EXPECT_LE(lowest, kFloorTop + 0.1f);
  Call(fn_physics_particle_group_delete, g);

  // Thrown at the right wall (inside face x 400) without gravity, one row apart.
  Call(fn_physics_particle_set_gravity_scale, 0.0);
  const auto thrown = [&](double y, double flags) {
    Call(fn_physics_particle_group_begin, 0.0, flags, 300.0, y, 0.0, 3000.0, 0.0, 0.0, double(0x0000FF), 1.0, 1.0,
         0.0);
    Call(fn_physics_particle_group_box, 20.0, 20.0);
    return N(fn_physics_particle_group_end);
  };
  const double rigid = thrown(150, double(kParticleGroupRigid)), plain = thrown(300, 0);
  const std::vector<b2Vec2> rigidStart = GroupPlaces(System(), World()->ParticleGroupAt(int32_t(rigid)), scale);
  float rigidDepth = -1e9f, plainDepth = -1e9f;
  for (int32_t f = 0; f < 90; ++f) {
    Frames(1);
    for (const b2Vec2& p : GroupPlaces(System(), World()->ParticleGroupAt(int32_t(rigid)), scale))
      rigidDepth = std::max(rigidDepth, p.x - kInsideRight);
    for (const b2Vec2& p : GroupPlaces(System(), World()->ParticleGroupAt(int32_t(plain)), scale))
      plainDepth = std::max(plainDepth, p.x - kInsideRight);
  }
  EXPECT_GT(plainDepth, -4.0f) << "the plain group reached the wall";
  EXPECT_LE(rigidDepth, std::max(plainDepth, 0.0f) + 0.1f);
  EXPECT_LT(MostPairChange(rigidStart, GroupPlaces(System(), World()->ParticleGroupAt(int32_t(rigid)), scale)), 0.1f);
}

// Every group's particles name it and lie in its range, and its range is whole.
void ExpectGroupsContiguous(const ParticleSystem* system) {
  for (int32_t i = 0; i < system->GetParticleCount(); ++i) {
    const ParticleGroup* g = system->GetParticleGroup(i);
    if (g == nullptr) continue;
    EXPECT_GE(i, g->GetBufferIndex());
    EXPECT_LT(i, g->GetBufferIndex() + g->GetParticleCount());
  }
}

TEST_F(PhysicsParticlesTest, DeletionsTakeEffectAtTheNextStepWithIndexesCompacted) {
  Start();
  // Small particles far apart and no gravity: nothing moves by itself.
  Call(fn_physics_particle_set_radius, 1.0);
  Call(fn_physics_particle_set_gravity_scale, 0.0);
  for (double x : {150.0, 160.0, 170.0}) Call(fn_physics_particle_create, 0.0, x, 100.0, 0.0, 0.0, 0.0, 1.0, 7.0);
  const double a = Group(250, 150, 6, 6);
  const double b = Group(320, 150, 6, 6);
  const double last = N(fn_physics_particle_create, 0.0, 180.0, 100.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  const int32_t inA = int32_t(N(fn_physics_particle_group_count, a));
  const int32_t inB = int32_t(N(fn_physics_particle_group_count, b));
  ASSERT_GT(inA, 8);
  ASSERT_EQ(inA, inB);
  EXPECT_EQ(last, 3 + inA + inB);
  const int32_t total = int32_t(last) + 1;
  // Indexes -1 and the count name nothing.
  Call(fn_physics_particle_delete, -1.0);
  Call(fn_physics_particle_delete, double(total));
  Frames(1);
  EXPECT_EQ(N(fn_physics_particle_count), total);
  // Marked now, gone at the next step: the middle loose particle and a circle out of group a.
  Call(fn_physics_particle_delete, 1.0);
  Call(fn_physics_particle_delete_region_circle, 250.0, 150.0, 2.5);
  EXPECT_EQ(N(fn_physics_particle_count), total);
  Frames(1);
  const int32_t leftInA = int32_t(N(fn_physics_particle_group_count, a));
  EXPECT_LT(leftInA, inA);
  EXPECT_EQ(N(fn_physics_particle_count), total - 1 - (inA - leftInA));
  // The third loose particle moved down to index 1; b follows a directly.
  EXPECT_NEAR(System()->GetPositionBuffer()[1].x, 17.0f, 1e-4);
  EXPECT_EQ(System()->GetParticleGroup(2), World()->ParticleGroupAt(int32_t(a)));
  EXPECT_EQ(World()->ParticleGroupAt(int32_t(b))->GetBufferIndex(), 2 + leftInA);
  ExpectGroupsContiguous(System());
  // Joining moves b's particles into a and frees b's handle; a stays whole.
  Call(fn_physics_particle_group_join, a, b);
  EXPECT_EQ(N(fn_physics_particle_group_count, a), leftInA + inB);
  EXPECT_EQ(N(fn_physics_particle_group_count, b), 0);
  EXPECT_EQ(World()->ParticleGroupAt(int32_t(b)), nullptr);
  ExpectGroupsContiguous(System());
  // A box and a polygon region, and the zombie flag, each at the next step.
  const int32_t before = int32_t(N(fn_physics_particle_count));
  Call(fn_physics_particle_delete_region_box, 150.0, 100.0, 2.0, 2.0);   // the first loose particle
  const double list = DsList_Create();
  for (double v : {176.0, 96.0, 184.0, 96.0, 184.0, 104.0, 176.0, 104.0, 999.0}) {
    RValue item;
    RValue_InitReal(&item, v);
    DsList_Get(int32_t(list))->Add(&item);
  }
  Call(fn_physics_particle_delete_region_poly, list);                     // the last one
  Call(fn_physics_particle_set_flags, 1.0, double(kParticleZombie));       // the one left
  EXPECT_EQ(N(fn_physics_particle_count), before);
  Frames(1);
  EXPECT_EQ(N(fn_physics_particle_count), before - 3);
  for (int32_t i = 0; i < System()->GetParticleCount(); ++i)
    EXPECT_EQ(System()->GetParticleGroup(i), World()->ParticleGroupAt(int32_t(a))) << i;
  // A missing list reports; deleting the group empties it at the next step and frees its handle.
  EXPECT_EQ(Err(fn_physics_particle_delete_region_poly, 999.0), "Data structure with index does not exist.");
  Call(fn_physics_particle_group_delete, a);
  EXPECT_EQ(World()->ParticleGroupAt(int32_t(a)), nullptr);
  Frames(1);
  EXPECT_EQ(N(fn_physics_particle_count), 0);
  // A group emptied by a region lets its handle go at that step: no query reaches a group that is gone,
  // and the next group takes the handle.
  const double c = Group(250, 150, 6, 6);
  Call(fn_physics_particle_delete_region_box, 250.0, 150.0, 20.0, 20.0);
  Frames(1);
  EXPECT_EQ(World()->ParticleGroupAt(int32_t(c)), nullptr);
  EXPECT_EQ(N(fn_physics_particle_group_get_mass, c), 0);
  EXPECT_EQ(Group(250, 150, 6, 6), c);
  DsList_DestroyHandle(int32_t(list));
}

TEST_F(PhysicsParticlesTest, CategoryFlagsReachTheirParticlesOnly) {
  Start();
  Call(fn_physics_particle_set_gravity_scale, 0.0);
  for (double category : {1.0, 2.0, 1.0}) Call(fn_physics_particle_create, 0.0, 200.0, 100.0, 0.0, 0.0, 0.0, 1.0, category);
  Call(fn_physics_particle_set_category_flags, 1.0, 4.0);
  const uint32_t* flags = System()->GetFlagsBuffer();
  EXPECT_EQ(flags[0], 4u);
  EXPECT_EQ(flags[1], 0u);
  EXPECT_EQ(flags[2], 4u);
  Call(fn_physics_particle_set_category_flags, 0.0, 64.0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(flags[i], 64u) << i;
  Call(fn_physics_particle_set_flags, 5.0, 4.0);  // out of range: nothing
  Call(fn_physics_particle_set_flags, 2.0, 0x12345678u);
  EXPECT_EQ(flags[2], 0x12345678u);
}

TEST_F(PhysicsParticlesTest, ParticleDataIsWrittenAtThePositionWhichStaysWhereItWas) {
  Start();
  Call(fn_physics_particle_set_gravity_scale, 0.0);
  Call(fn_physics_particle_create, 4.0, 150.0, 120.0, 5.0, -6.0, double(0x332211), 0.5, 9.0);
  Call(fn_physics_particle_create, 0.0, 250.0, 140.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  const int32_t grow = Buffer_Create(4, eBuffer_Grow, 1);
  IBuffer* g = Buffer_Get(grow);
  g->Seek(0, 4);
  EXPECT_EQ(N(fn_physics_particle_get_data, double(grow), double(2 | 8)), -1);  // -1 even when written
  EXPECT_EQ(g->m_Position, 4);
  ASSERT_GE(g->m_Size, 4 + 24);
  struct Expected {
    float x, y;
    uint32_t colour;
  } expected[] = {{150, 120, 0x7F112233u}, {250, 140, 0xFF000000u}};
  for (int32_t k = 0; k < 2; ++k) {
    Expected got;
    std::memcpy(&got.x, g->m_pData + 4 + 12 * k, 4);
    std::memcpy(&got.y, g->m_pData + 8 + 12 * k, 4);
    std::memcpy(&got.colour, g->m_pData + 12 + 12 * k, 4);
    EXPECT_NEAR(got.x, expected[k].x, 1e-3) << k;
    EXPECT_NEAR(got.y, expected[k].y, 1e-3) << k;
    EXPECT_EQ(got.colour, expected[k].colour) << k;
  }
  // Every field of one particle in order: flags, position, velocity, colour, category.
  const int32_t one = Buffer_Create(28, eBuffer_Fixed, 1);
  EXPECT_EQ(N(fn_physics_particle_get_data_particle, 0.0, double(one), 31.0), -1);
  const uint8_t* d = Buffer_Get(one)->m_pData;
  uint32_t flags, colour;
  int32_t category;
  float v[4];
  std::memcpy(&flags, d, 4);
  std::memcpy(v, d + 4, 16);
  std::memcpy(&colour, d + 20, 4);
  std::memcpy(&category, d + 24, 4);
  EXPECT_EQ(flags, 4u);
  EXPECT_NEAR(v[2], 5, 1e-4);
  EXPECT_NEAR(v[3], -6, 1e-4);
  EXPECT_EQ(colour, 0x7F112233u);
  EXPECT_EQ(category, 9);
  // A fixed buffer too small for all of it keeps every byte and the builtin reports; bad indexes report.
  const int32_t small = Buffer_Create(20, eBuffer_Fixed, 1);
  std::memset(Buffer_Get(small)->m_pData, 0xAB, 20);
  EXPECT_EQ(Err(fn_physics_particle_get_data, double(small), double(2 | 8)),
            "physics_particle_data() The buffer is too small for the particle data");
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(Buffer_Get(small)->m_pData[k], 0xAB) << k;
  EXPECT_EQ(Err(fn_physics_particle_get_data, 999.0, 2.0), "Illegal Buffer Index");
  EXPECT_EQ(Err(fn_physics_particle_get_data_particle, 0.0, -1.0, 2.0), "Illegal Buffer Index");
  EXPECT_EQ(Err(fn_physics_particle_group_get_data, 0.0, 999.0, 2.0), "Illegal Buffer Index");
  // A particle or group that does not exist writes nothing and reports nothing.
  EXPECT_EQ(Err(fn_physics_particle_get_data_particle, 7.0, double(small), 2.0), "");
  EXPECT_EQ(Err(fn_physics_particle_group_get_data, 3.0, double(small), 2.0), "");
  for (int32_t b : {grow, one, small}) Buffer_Delete(b);
}

// 500 particles poured into the static box, 49 to a row at the particle spacing from just above the
// floor: after 300 frames every one is inside and at rest.
TEST_F(PhysicsParticlesTest, AFluidPouredIntoAStaticBoxSettlesTheSameEveryRun) {
  std::vector<b2Vec2> runs[2];
  for (std::vector<b2Vec2>& run : runs) {
    Start();
    Call(fn_physics_particle_set_radius, 4.0);
    for (int32_t k = 0; k < 500; ++k)
      Call(fn_physics_particle_create, 0.0, 104.0 + 6 * (k % 49), 397.0 - 6 * (k / 49), 0.0, 0.0, 0.0, 1.0, 0.0);
    Frames(300);
    ASSERT_EQ(N(fn_physics_particle_count), 500);
    const ParticleSystem* s = System();
    float fastest = 0;
    for (int32_t i = 0; i < 500; ++i) {
      const b2Vec2 p = 10.0f * s->GetPositionBuffer()[i];
      EXPECT_GT(p.x, kInsideLeft) << i;
      EXPECT_LT(p.x, kInsideRight) << i;
      EXPECT_LT(p.y, kFloorTop) << i;
      fastest = std::max(fastest, 10.0f * s->GetVelocityBuffer()[i].Length());
      run.push_back(p);
    }
    EXPECT_LT(fastest, 1.0f);
    Run_FreeRunningRooms();
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].x, runs[1][i].x) << i;
    EXPECT_EQ(runs[0][i].y, runs[1][i].y) << i;
  }
}

// A 40 x 40 box dropped into a settled fluid: a light one floats at the top, a heavy one sinks.
TEST_F(PhysicsParticlesTest, ADynamicBoxFloatsOrSinksByItsDensity) {
  struct Case {
    float density;
    bool floats;
  } cases[] = {{0.2f, true}, {8.0f, false}};
  for (const Case& c : cases) {
    Start(true, c.density);
    Call(fn_physics_particle_set_radius, 4.0);
    // A fluid about 80 pixels deep.
    for (int32_t k = 0; k < 900; ++k)
      Call(fn_physics_particle_create, 0.0, 104.0 + 6 * (k % 49), 395.0 - 6 * (k / 49), 0.0, 0.0, 0.0, 1.0, 0.0);
    Frames(400);
    float top = kFloorTop;
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i)
      top = std::min(top, 10.0f * System()->GetPositionBuffer()[i].y);
    const CInstance* box = Instance_FindById(kBox);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->m_pPhysicsObject, nullptr);
    const float bottom = 10.0f * box->m_pPhysicsObject->m_body->GetWorldCenter().y + 20;
    if (c.floats) {
      EXPECT_LT(bottom, top + 20) << "a box of density " << c.density << " should float; fluid top " << top;
    } else {
      EXPECT_GT(bottom, kFloorTop - 12) << "a box of density " << c.density << " should sink; fluid top " << top;
    }
    Run_FreeRunningRooms();
  }
}

TEST(PhysicsParticleRegistrationTest, TheParticleBuiltinsFollowTheJointsInTheirOrder) {
  const char* order[] = {"physics_joint_delete", "physics_particle_create", "physics_particle_get_data_particle",
                         "physics_particle_group_begin", "physics_particle_group_get_angle",
                         "physics_particle_get_group_flags", "physics_particle_get_max_count",
                         "physics_particle_set_gravity_scale"};
  int32_t previous = -1;
  for (const char* name : order) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    EXPECT_GT(id, previous) << name;
    previous = id;
  }
  int32_t first = 0, last = 0;
  Function_Find("physics_world_create", &first);
  Function_Find("physics_particle_set_gravity_scale", &last);
  EXPECT_EQ(last - first + 1, 98);  // every physics builtin
}

}  // namespace physics_particles_test
}  // namespace
