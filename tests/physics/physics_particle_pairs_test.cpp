// The particle flags that link particles and the group flags, through the builtins compiled scripts
// call, in a packed physics room run by frames: each told from plain water by what it does (a spring
// pair hanging, an elastic square dropped, particles thrown at a barrier line or a solid group, a blob
// that a reactive flag sticks to a line of another group and two barrier lines it joins, a group that may
// be empty, destroying particles that ask to be reported), and flags changed on live particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "script/Script.h"

namespace {
namespace physics_particle_pairs_test {

using script::Value;

// The static box's inside: x 100 to 400, floor top at y 400. Particles have a radius of 4 pixels and
// groups fill their shape every 6 pixels.
constexpr float kFloorTop = 400;
constexpr double kRadius = 4;

class PhysicsParticlePairsTest : public testing_physics::PhysicsRoomTest {
 protected:
  void Start() {
    StartParticleBox("pq");
    if (HasFatalFailure()) return;
    Call(fn_physics_particle_set_radius, kRadius);
  }

  static CPhysicsWorld* World() { return Run_Room->m_pPhysicsWorld; }
  static ParticleSystem* System() { return World()->m_particles; }
  template <class... A>
  static double N(const script::Function& f, const A&... args) {
    return Call(f, args...).Real();
  }
  static double Particle(uint32_t flags, double x, double y, double vx = 0, double vy = 0, double category = 0) {
    return N(fn_physics_particle_create, double(flags), x, y, vx, vy, 0.0, 1.0, category);
  }
  static double Box(uint32_t flags, uint32_t groupFlags, double x, double y, double halfWidth, double halfHeight,
                    double category = 0, double strength = 1, double vy = 0) {
    Call(fn_physics_particle_group_begin, double(flags), double(groupFlags), x, y, 0.0, 0.0, vy, 0.0, 0.0, 1.0,
         strength, category);
    Call(fn_physics_particle_group_box, halfWidth, halfHeight);
    return N(fn_physics_particle_group_end);
  }
  static void Frames(int32_t n) {
    for (int32_t f = 0; f < n; ++f) Run_Update();
  }
  // A particle's place in room pixels.
  static b2Vec2 At(int32_t index) { return (1.0f / World()->m_scale) * System()->GetPositionBuffer()[index]; }
  // The group's particles' bounds in room pixels.
  static b2AABB Bounds(double group) {
    const ParticleGroup* g = World()->ParticleGroupAt(int32_t(group));
    b2AABB box;
    box.lowerBound.Set(1e30f, 1e30f);
    box.upperBound.Set(-1e30f, -1e30f);
    if (g == nullptr) return box;
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i) {
      box.lowerBound = b2Min(box.lowerBound, At(i));
      box.upperBound = b2Max(box.upperBound, At(i));
    }
    return box;
  }
};

// Water particles of no group whose centres lie inside the group's current bounds, a margin in from them.
int32_t LooseInside(const b2AABB& box, float margin) {
  const ParticleSystem* s = Run_Room->m_pPhysicsWorld->m_particles;
  const float inverse = 1.0f / Run_Room->m_pPhysicsWorld->m_scale;
  int32_t n = 0;
  for (int32_t i = 0; i < s->GetParticleCount(); ++i) {
    if (s->GetParticleGroup(i) != nullptr) continue;
    const b2Vec2 p = inverse * s->GetPositionBuffer()[i];
    if (p.x > box.lowerBound.x + margin && p.x < box.upperBound.x - margin && p.y > box.lowerBound.y + margin &&
        p.y < box.upperBound.y - margin)
      ++n;
  }
  return n;
}

// Two loose particles 6 pixels apart (within reach of each other): a fixed one and one hanging below it
// under gravity, or both thrown apart without gravity. A spring pair keeps its distance; water, and a
// spring particle beside a water one (loose particles pair only when both are springs), come apart.
TEST_F(PhysicsParticlePairsTest, ASpringPairKeepsItsDistanceWhereWaterComesApart) {
  struct Case {
    const char* name;
    uint32_t flagsA, flagsB;
    double gravity, speed;  // the speed each is thrown apart with, pixels per second
    bool held;
  } cases[] = {
      {"spring hanging from a fixed spring", kParticleSpring | kParticleWall, kParticleSpring, 1, 0, true},
      {"water hanging from a fixed spring", kParticleSpring | kParticleWall, 0, 1, 0, false},
      {"water hanging from a fixed water particle", kParticleWall, 0, 1, 0, false},
      {"springs thrown apart", kParticleSpring, kParticleSpring, 0, 300, true},
      {"springs of other flags too thrown apart", kParticleSpring | kParticleTensile,
       kParticleSpring | kParticleColourMixing, 0, 300, true},
      {"water thrown apart", 0, 0, 0, 300, false},
      {"a spring and water thrown apart", kParticleSpring, 0, 0, 300, false},
  };
  for (const Case& c : cases) {
    Start();
    Call(fn_physics_particle_set_gravity_scale, c.gravity);
    Particle(c.flagsA, 250, 200, -c.speed, 0);
    Particle(c.flagsB, c.gravity > 0 ? 250 : 256, c.gravity > 0 ? 206 : 200, c.speed, 0);
    Frames(150);
    const float distance = (At(1) - At(0)).Length();
    if (c.held) {
      EXPECT_NEAR(distance, 6, 0.5) << c.name;
    } else {
      EXPECT_GT(distance, 20) << c.name;
    }
    Run_FreeRunningRooms();
  }
}

// A 60 x 60 square group dropped 40 pixels onto the floor: elastic triads keep it a square, water
// spreads into a puddle.
TEST_F(PhysicsParticlePairsTest, AnElasticSquareKeepsItsShapeWhereWaterSpreads) {
  struct Case {
    uint32_t flags;
    bool keepsShape;
  } cases[] = {{kParticleElastic, true}, {kParticleElastic | kParticlePowder, true}, {0, false}};
  for (const Case& c : cases) {
    Start();
    const double g = Box(c.flags, 0, 250, 330, 30, 30);
    const b2AABB before = Bounds(g);
    Frames(180);
    const b2AABB after = Bounds(g);
    const float h0 = before.upperBound.y - before.lowerBound.y, w0 = before.upperBound.x - before.lowerBound.x;
    const float h = after.upperBound.y - after.lowerBound.y, w = after.upperBound.x - after.lowerBound.x;
    EXPECT_GT(after.upperBound.y, kFloorTop - 10) << c.flags;  // it fell onto the floor
    if (c.keepsShape) {
      EXPECT_GT(h, 0.8f * h0) << c.flags;
      EXPECT_LT(w, 1.2f * w0) << c.flags;
    } else {
      EXPECT_LT(h, 0.6f * h0) << c.flags;
      EXPECT_GT(w, 2.0f * w0) << c.flags;
    }
    Run_FreeRunningRooms();
  }
}

// Sixty loose particles dropped or thrown down onto a line of fixed particles across the box: a line of
// walls alone lets some through between its particles, a barrier line (a group, or loose barrier
// particles) none.
TEST_F(PhysicsParticlePairsTest, ABarrierLineStopsParticlesThatPassBetweenWalls) {
  struct Case {
    uint32_t flags;
    bool loose;
    double speed;
    bool stops;
  } cases[] = {
      {kParticleWall | kParticleBarrier, false, 0, true},
      {kParticleWall | kParticleBarrier, false, 300, true},
      {kParticleWall | kParticleBarrier, false, 1000, true},
      {kParticleWall | kParticleBarrier, true, 300, true},
      {kParticleWall, false, 0, false},
      {kParticleWall, false, 300, false},
      {kParticleWall, true, 300, false},
  };
  for (const Case& c : cases) {
    Start();
    if (c.loose) {
      for (double x = 103; x < 400; x += 6) Particle(c.flags, x, 300);
    } else {
      Box(c.flags, 0, 250, 300, 150, 1);
    }
    for (int32_t k = 0; k < 60; ++k) Particle(0, 208 + 6 * (k % 15), 280 - 6 * (k / 15), 0, c.speed);
    Frames(120);
    int32_t below = 0;
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i)
      if (!(System()->GetFlagsBuffer()[i] & kParticleWall) && At(i).y > 300) ++below;
    if (c.stops) {
      EXPECT_EQ(below, 0) << c.flags << (c.loose ? " loose" : " group") << " at " << c.speed;
    } else {
      EXPECT_GE(below, 5) << c.flags << (c.loose ? " loose" : " group") << " at " << c.speed;
    }
    Run_FreeRunningRooms();
  }
}

// Sixty loose particles thrown down onto a fixed 60 x 60 block on the floor: some stay inside a block of
// plain walls, none inside a solid one; a block made solid while they are in it pushes them out.
TEST_F(PhysicsParticlePairsTest, ASolidGroupIsNotEnteredByOtherParticles) {
  struct Case {
    uint32_t groupFlags;
    double speed;
    int32_t solidAfter;  // frames after which the block is made solid; 0: never
    bool entered;
  } cases[] = {
      {kParticleGroupSolid, 200, 0, false},
      {kParticleGroupSolid, 400, 0, false},
      {kParticleGroupSolid | kParticleGroupCanBeEmpty, 400, 0, false},
      {0, 200, 0, true},
      {0, 400, 0, true},
      {0, 400, 60, false},
  };
  for (const Case& c : cases) {
    Start();
    const double g = Box(kParticleWall, c.groupFlags, 250, 370, 30, 30);
    const b2AABB block = Bounds(g);
    for (int32_t k = 0; k < 60; ++k) Particle(0, 226 + 6 * (k % 10), 320 - 6 * (k / 10), 0, c.speed);
    if (c.solidAfter > 0) {
      Frames(c.solidAfter);
      EXPECT_GE(LooseInside(block, 3), 4);
      Call(fn_physics_particle_set_group_flags, g, double(c.groupFlags | kParticleGroupSolid));
      EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), double(c.groupFlags | kParticleGroupSolid));
    }
    Frames(180);
    if (c.entered) {
      EXPECT_GE(LooseInside(block, 3), 4) << c.groupFlags << " at " << c.speed;
    } else {
      EXPECT_EQ(LooseInside(block, 3), 0) << c.groupFlags << " at " << c.speed << " made solid after " << c.solidAfter;
    }
    Run_FreeRunningRooms();
  }
}

// A group whose every particle is destroyed keeps its handle when it may be empty, and lets it go at that
// step otherwise; deleting the group frees its handle at once either way.
TEST_F(PhysicsParticlePairsTest, AGroupThatMayBeEmptyIsKeptWhenItsParticlesGo) {
  enum Way { kRegion, kEachParticle, kCategoryFlags, kGroupDelete };
  struct Case {
    uint32_t groupFlags;
    Way way;
    bool kept;
  } cases[] = {
      {kParticleGroupCanBeEmpty, kRegion, true},
      {kParticleGroupCanBeEmpty, kEachParticle, true},
      {kParticleGroupCanBeEmpty | kParticleGroupRigid, kCategoryFlags, true},
      {kParticleGroupCanBeEmpty, kGroupDelete, false},
      {0, kRegion, false},
      {0, kEachParticle, false},
      {kParticleGroupRigid, kCategoryFlags, false},
      {0, kGroupDelete, false},
  };
  for (const Case& c : cases) {
    Start();
    Call(fn_physics_particle_set_gravity_scale, 0.0);
    const double g = Box(0, c.groupFlags, 250, 200, 12, 12, 5);
    const int32_t n = int32_t(N(fn_physics_particle_group_count, g));
    ASSERT_GT(n, 4);
    switch (c.way) {
      case kRegion:
        Call(fn_physics_particle_delete_region_box, 250.0, 200.0, 30.0, 30.0);
        break;
      case kEachParticle:
        for (int32_t i = 0; i < n; ++i) Call(fn_physics_particle_delete, double(i));
        break;
      case kCategoryFlags:
        Call(fn_physics_particle_set_category_flags, 5.0, double(kParticleZombie));
        break;
      case kGroupDelete:
        Call(fn_physics_particle_group_delete, g);
        break;
    }
    Frames(1);
    EXPECT_EQ(N(fn_physics_particle_count), 0);
    EXPECT_EQ(N(fn_physics_particle_group_count, g), 0);
    if (c.kept) {
      EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), double(c.groupFlags)) << c.way;
      EXPECT_NE(Box(0, 0, 250, 200, 6, 6), g) << c.way;  // the handle is still taken
      // The emptied group still takes particles joined into it.
      const double other = Box(0, 0, 300, 200, 6, 6);
      const double moved = N(fn_physics_particle_group_count, other);
      Call(fn_physics_particle_group_join, g, other);
      EXPECT_EQ(N(fn_physics_particle_group_count, g), moved) << c.way;
      Frames(1);
      EXPECT_EQ(N(fn_physics_particle_group_count, g), moved) << c.way;
    } else {
      EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), 0) << c.groupFlags << " " << c.way;
      EXPECT_EQ(Box(0, 0, 250, 200, 6, 6), g) << c.groupFlags << " " << c.way;  // the handle is free again
    }
    Run_FreeRunningRooms();
  }
}

// Particles that ask for their destruction to be reported go by every way of deleting them exactly as
// water does: at the next step, with nothing reported, since the world hears of no particle's removal.
TEST_F(PhysicsParticlePairsTest, DestroyingParticlesThatAskToBeReportedGoesAsWaterDoes) {
  const std::vector<std::pair<const char*, std::function<void(double group)>>> ways = {
      {"by index", [&](double) { Call(fn_physics_particle_delete, 2.0); }},
      {"by zombie flag", [&](double) { Call(fn_physics_particle_set_flags, 2.0, double(kParticleZombie)); }},
      {"in a circle", [&](double) { Call(fn_physics_particle_delete_region_circle, 150.0, 100.0, 3.0); }},
      {"in a box", [&](double) { Call(fn_physics_particle_delete_region_box, 150.0, 100.0, 3.0, 3.0); }},
      {"in a polygon",
       [&](double) {
         const double list = DsList_Create();
         for (double v : {146.0, 96.0, 154.0, 96.0, 154.0, 104.0, 146.0, 104.0}) {
           RValue item;
           RValue_InitReal(&item, v);
           DsList_Get(int32_t(list))->Add(&item);
         }
         Call(fn_physics_particle_delete_region_poly, list);
         DsList_DestroyHandle(int32_t(list));
       }},
      {"with their group", [&](double group) { Call(fn_physics_particle_group_delete, group); }},
  };
  for (const auto& [name, destroy] : ways) {
    int32_t left[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
      const uint32_t flags = k == 0 ? kParticleDestructionListener : 0;
      Start();
      Call(fn_physics_particle_set_gravity_scale, 0.0);
      Particle(flags, 150, 100);
      Particle(flags, 200, 100);
      Particle(flags, 300, 100);
      const double g = Box(flags, 0, 250, 200, 12, 12);
      const int32_t before = int32_t(N(fn_physics_particle_count));
      EXPECT_EQ(testing_core::ErrorOf([&] {
                  destroy(g);
                  Frames(1);
                }),
                "")
          << name;
      left[k] = int32_t(N(fn_physics_particle_count));
      EXPECT_LT(left[k], before) << name;
      Run_FreeRunningRooms();
    }
    EXPECT_EQ(left[0], left[1]) << name;
  }
}

// Flags changed on live particles: pairs are made at the next step for particles that gained a spring
// flag, and dropped when neither of their particles keeps one; joining a water group to a fixed spring
// line pairs the two where they touch. The group flag word keeps the solver's own bits to itself.
TEST_F(PhysicsParticlePairsTest, LinksFollowTheFlagsOfLiveParticles) {
  // A water particle under a fixed one, made springs by index and then by category after a step: held.
  for (bool byCategory : {false, true}) {
    Start();
    Particle(kParticleWall, 250, 200, 0, 0, 3);
    Particle(0, 250, 206, 0, 0, 3);
    Frames(1);
    if (byCategory) {
      Call(fn_physics_particle_set_category_flags, 3.0, double(kParticleSpring));
      Call(fn_physics_particle_set_flags, 0.0, double(kParticleSpring | kParticleWall));
    } else {
      Call(fn_physics_particle_set_flags, 0.0, double(kParticleSpring | kParticleWall));
      Call(fn_physics_particle_set_flags, 1.0, double(kParticleSpring));
    }
    Frames(150);
    EXPECT_LT((At(1) - At(0)).Length(), 7.0f) << byCategory;
    // Neither a spring any more: the pair goes and the particle falls.
    Call(fn_physics_particle_set_flags, 0.0, double(kParticleWall));
    Call(fn_physics_particle_set_flags, 1.0, 0.0);
    Frames(150);
    EXPECT_GT((At(1) - At(0)).Length(), 20.0f) << byCategory;
    Run_FreeRunningRooms();
  }
  // One of the two still a spring: the pair stays.
  Start();
  Particle(kParticleSpring | kParticleWall, 250, 200);
  Particle(kParticleSpring, 250, 206);
  Frames(1);
  Call(fn_physics_particle_set_flags, 1.0, 0.0);
  Frames(150);
  EXPECT_LT((At(1) - At(0)).Length(), 7.0f);
  Run_FreeRunningRooms();
  // A water group just under a fixed spring line: joined, its top row hangs from the line; apart, all
  // of it falls to the floor.
  for (bool join : {true, false}) {
    Start();
    const double line = Box(kParticleSpring | kParticleWall, 0, 250, 200, 30, 1);
    const double water = Box(0, 0, 250, 206, 30, 1);
    const int32_t inLine = int32_t(N(fn_physics_particle_group_count, line));
    Frames(1);
    if (join) Call(fn_physics_particle_group_join, line, water);
    Frames(150);
    int32_t hanging = 0;
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i)
      if (!(System()->GetFlagsBuffer()[i] & kParticleWall) && At(i).y < 220) ++hanging;
    if (join) {
      EXPECT_GE(hanging, inLine - 2);
    } else {
      EXPECT_EQ(hanging, 0);
    }
    Run_FreeRunningRooms();
  }
  // The group flag word: what a script sets reads back, without the solver's own bits.
  Start();
  const double g = Box(0, kParticleGroupSolid, 250, 200, 12, 12);
  EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), double(kParticleGroupSolid));
  Call(fn_physics_particle_set_group_flags, g, double(0xFFFFFFFFu));
  EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), double(0xFFFFFFFFu & ~kParticleGroupInternal));
  Frames(2);
  EXPECT_GT(N(fn_physics_particle_group_count, g), 0);  // a script's bits do not destroy the group
  Call(fn_physics_particle_set_group_flags, g, 0.0);
  EXPECT_EQ(N(fn_physics_particle_get_group_flags, g), 0);
}

// Every particle's flags and category as a script reads them back with physics_particle_get_data.
std::vector<std::pair<uint32_t, int32_t>> FlagsReadBack() {
  const int32_t buffer = Buffer_Create(8, eBuffer_Grow, 1);
  script::Call(nullptr, nullptr, fn_physics_particle_get_data, double(buffer), double(1 | 16));
  const IBuffer* b = Buffer_Get(buffer);
  const int32_t count = Run_Room->m_pPhysicsWorld->m_particles->GetParticleCount();
  std::vector<std::pair<uint32_t, int32_t>> read;
  for (int32_t k = 0; k + 8 <= b->m_Size && int32_t(read.size()) < count; k += 8) {
    std::pair<uint32_t, int32_t> one;
    std::memcpy(&one.first, b->m_pData + k, 4);
    std::memcpy(&one.second, b->m_pData + k + 4, 4);
    read.push_back(one);
  }
  Buffer_Delete(buffer);
  return read;
}

// A blob (a 24 x 24 group, or one loose particle) of category 7 just under a fixed line across the box, or
// thrown up at it from below, under gravity: a reactive blob links with the line particles it touches
// and hangs from them, where one that is not, or whose water particles cannot be linked, falls to the
// floor. The flag is spent at the step that links: a blob thrown from afar while reactive arrives without
// it and falls, unless the script makes it reactive again every frame; a script reads the flag back set
// until the step, and clear after it.
TEST_F(PhysicsParticlePairsTest, AReactiveBlobLinksOnceWithTheLineItTouches) {
  constexpr uint32_t kWallSpring = kParticleWall | kParticleSpring;
  struct Case {
    const char* name;
    bool loose;
    uint32_t lineFlags, blobFlags;
    double vy;   // the blob's speed upwards (pixels per second); 0: it starts touching the line
    bool rearm;  // the script sets the blob's flags with the reactive flag before every frame
    bool sticks;
  } cases[] = {
      {"a reactive spring blob under a fixed spring line", false, kWallSpring, kParticleSpring | kParticleReactive, 0,
       false, true},
      {"a spring blob under a fixed spring line", false, kWallSpring, kParticleSpring, 0, false, false},
      {"a reactive spring blob under a fixed line of walls", false, kParticleWall, kParticleSpring | kParticleReactive,
       0, false, true},
      {"a reactive elastic blob under a fixed elastic line", false, kParticleWall | kParticleElastic,
       kParticleElastic | kParticleReactive, 0, false, true},
      {"an elastic blob under a fixed elastic line", false, kParticleWall | kParticleElastic, kParticleElastic, 0,
       false, false},
      {"a reactive water blob under a fixed spring line", false, kWallSpring, kParticleReactive, 0, false, false},
      {"a loose reactive spring particle under a loose wall line", true, kParticleWall,
       kParticleSpring | kParticleReactive, 0, false, true},
      {"a loose spring particle under a loose wall line", true, kParticleWall, kParticleSpring, 0, false, false},
      {"a reactive spring blob thrown up at a fixed spring line", false, kWallSpring,
       kParticleSpring | kParticleReactive, 55, false, false},
      {"a spring blob thrown up at a fixed spring line, made reactive every frame", false, kWallSpring,
       kParticleSpring | kParticleReactive, 55, true, true},
      {"a spring blob thrown up at a fixed spring line", false, kWallSpring, kParticleSpring, 55, false, false},
  };
  for (const Case& c : cases) {
    Start();
    const double top = c.vy > 0 ? 220 : 206;  // the blob's top row
    if (c.loose) {
      for (double x = 220; x <= 280; x += 6) Particle(c.lineFlags, x, 200);
      Particle(c.blobFlags, 250, top, 0, -c.vy, 7);
    } else {
      Box(c.lineFlags, 0, 250, 200, 30, 1);
      Box(c.blobFlags, 0, 250, top + 12, 12, 12, 7, 1, -c.vy);
    }
    // Set as given until the step.
    int32_t blob = 0;
    for (const auto& [flags, category] : FlagsReadBack()) {
      if (category != 7) continue;
      ++blob;
      EXPECT_EQ(flags, c.blobFlags) << c.name;
    }
    ASSERT_GT(blob, 0) << c.name;
    for (int32_t f = 0; f < 150; ++f) {
      if (c.rearm) Call(fn_physics_particle_set_category_flags, 7.0, double(c.blobFlags));
      Frames(1);
    }
    int32_t hanging = 0, fallen = 0;
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i) {
      if (System()->GetUserDataBuffer()[i] != 7) continue;
      if (At(i).y < 260) ++hanging;
      if (At(i).y > kFloorTop - 40) ++fallen;
    }
    if (c.sticks) {
      EXPECT_EQ(hanging, blob) << c.name;
    } else {
      EXPECT_EQ(fallen, blob) << c.name;
    }
    // The flag is spent at every step, the others stay.
    for (const auto& [flags, category] : FlagsReadBack()) {
      if (category == 7) {
        EXPECT_EQ(flags, c.blobFlags & ~kParticleReactive) << c.name;
      }
    }
    Run_FreeRunningRooms();
  }
}

// Two fixed barrier lines of two groups across the box, 7 pixels apart where they meet, and sixty loose
// particles thrown down at the joint: the lines alone let some through the joint, but when the right one
// is reactive its end pairs with the left one's and the joint holds them all back.
TEST_F(PhysicsParticlePairsTest, AReactiveBarrierLineClosesTheJointWithAnotherGroup) {
  constexpr uint32_t kLine = kParticleWall | kParticleBarrier;
  struct Case {
    uint32_t rightFlags;
    double speed;
    bool stops;
  } cases[] = {
      {kLine | kParticleReactive, 300, true},
      {kLine | kParticleReactive, 1000, true},
      {kLine, 300, false},
      {kLine, 1000, false},
  };
  for (const Case& c : cases) {
    Start();
    Box(kLine, 0, 175, 300, 72, 1);         // x 103 to 241
    Box(c.rightFlags, 0, 326, 300, 80, 1);  // x 248 to 404, its end inside the box's side
    for (int32_t k = 0; k < 60; ++k) Particle(0, 221 + 6 * (k % 10), 280 - 6 * (k / 10), 0, c.speed);
    Frames(120);
    int32_t below = 0;
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i)
      if (!(System()->GetFlagsBuffer()[i] & kParticleWall) && At(i).y > 300) ++below;
    if (c.stops) {
      EXPECT_EQ(below, 0) << c.rightFlags << " at " << c.speed;
    } else {
      EXPECT_GE(below, 1) << c.rightFlags << " at " << c.speed;
    }
    Run_FreeRunningRooms();
  }
}

// A linked group's strength scales how much of its links' error is taken back per step: 0 holds
// nothing; past 1, and a strength that is no number, hold as 1 does, and nothing leaves the numbers.
TEST_F(PhysicsParticlePairsTest, AGroupsStrengthScalesItsLinksWithinBounds) {
  struct Case {
    double strength;
    bool keepsShape;
  } cases[] = {{1, true}, {0.5, true}, {1e30, true}, {0, false}, {-3, false}};  // a strength not finite is refused
  for (const Case& c : cases) {
    Start();
    const double g = Box(kParticleElastic | kParticleSpring, 0, 250, 330, 30, 30, 0, c.strength);
    const b2AABB before = Bounds(g);
    Frames(180);
    const b2AABB after = Bounds(g);
    for (int32_t i = 0; i < System()->GetParticleCount(); ++i) {
      ASSERT_TRUE(std::isfinite(At(i).x) && std::isfinite(At(i).y)) << c.strength << " particle " << i;
      ASSERT_LT(At(i).y, kFloorTop + 1) << c.strength << " particle " << i;
    }
    const float h0 = before.upperBound.y - before.lowerBound.y, h = after.upperBound.y - after.lowerBound.y;
    if (c.keepsShape) {
      EXPECT_GT(h, 0.7f * h0) << c.strength;
    } else {
      EXPECT_LT(h, 0.6f * h0) << c.strength;
    }
    Run_FreeRunningRooms();
  }
}

}  // namespace physics_particle_pairs_test
}  // namespace
