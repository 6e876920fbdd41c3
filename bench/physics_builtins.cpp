// 10,000 physics_apply_force calls a frame as compiled scripts make them (script::Call by the function
// record with four number arguments, self one of 100 instances with dynamic bodies, in turn), beside the
// anchor: the same forces applied with b2Body::ApplyForce directly on the body each instance holds,
// read from the instance as the builtin reads it (PhysicsApplyForceByHand). The forces are cleared
// after each frame in both. The calls go round the bodies as the instances' own events would: on one
// body alone the anchor keeps the body's force sums in registers across the loop, which no call can.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench_game.h"
#include "bench_physics.h"
#include "ratio_reporter.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "script/Script.h"

namespace {

constexpr int32_t kCalls = 10000;
constexpr int32_t kBodies = 100;

script::Function f_physics_apply_force("physics_apply_force");

struct Scene {
  std::vector<uint8_t> image;
  CRoom* room = nullptr;
  std::vector<CInstance*> selves;
  std::vector<b2Body*> bodies;
  std::vector<float> x, y, fx, fy;
};
Scene g_scene;

// One 16 x 16 sprite and a dynamic box object; a room whose world holds 100 instances of it.
void MakeScene() {
  if (g_scene.room != nullptr) return;
  InitPhysicsFunctions();  // before the names are bound
  bench_game::BindCompiledNames();
  bench_physics::LoadGame(&g_scene.image,
                          {bench_physics::Body("obj_bench_box", 1, {{0, 0}, {16, 0}, {16, 16}, {0, 16}})});
  g_scene.room = new CRoom();
  g_scene.room->m_speed = 60;
  g_scene.room->m_pPhysicsWorld = new CPhysicsWorld(0.1f, 60);
  Run_Room = g_scene.room;
  for (int32_t i = 0; i < kBodies; ++i) {
    auto* self = new CInstance(float(100 + (i % 10) * 40), float(100 + (i / 10) * 40), 200000 + i, 0, true);
    g_scene.room->AppendInstance(self);
    g_scene.selves.push_back(self);
    g_scene.bodies.push_back(self->m_pPhysicsObject->m_body);
  }
  std::mt19937 rng{7};
  std::uniform_real_distribution<float> pos(90, 500);
  std::uniform_real_distribution<float> force(-5, 5);
  for (int32_t i = 0; i < kCalls; ++i) {
    g_scene.x.push_back(pos(rng));
    g_scene.y.push_back(pos(rng));
    g_scene.fx.push_back(force(rng));
    g_scene.fy.push_back(force(rng));
  }
}

void PhysicsApplyForceBuiltin(benchmark::State& state) {
  MakeScene();
  for (auto _ : state) {
    for (size_t i = 0; i < size_t(kCalls); ++i) {
      TdObjectBase* self = reinterpret_cast<TdObjectBase*>(g_scene.selves[i % kBodies]);
      script::Value result =
          script::Call(self, self, f_physics_apply_force, g_scene.x[i], g_scene.y[i], g_scene.fx[i], g_scene.fy[i]);
      benchmark::DoNotOptimize(result);
    }
    g_scene.room->m_pPhysicsWorld->m_world->ClearForces();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// The anchor: the same forces (points in metres) on the same instances' bodies directly. The builtin is
// handed the instance, not its body: the anchor takes the body and the world's scale from it too.
void PhysicsApplyForceByHand(benchmark::State& state) {
  MakeScene();
  for (auto _ : state) {
    for (size_t i = 0; i < size_t(kCalls); ++i) {
      const CPhysicsObject* body = g_scene.selves[i % kBodies]->m_pPhysicsObject;
      const float s = body->m_scale;
      body->m_body->ApplyForce(b2Vec2(g_scene.fx[i], g_scene.fy[i]), b2Vec2(g_scene.x[i] * s, g_scene.y[i] * s), true);
    }
    benchmark::ClobberMemory();
    g_scene.room->m_pPhysicsWorld->m_world->ClearForces();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(PhysicsApplyForceBuiltin)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsApplyForceByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("PhysicsApplyForceBuiltin", "PhysicsApplyForceByHand"))
    // The builtin's refusals before the library takes a push: see bench/README.md.
    PrintRatio("10,000 physics_apply_force: builtin calls / direct calls", *ratio, 2.5);
  benchmark::Shutdown();
  return 0;
}
