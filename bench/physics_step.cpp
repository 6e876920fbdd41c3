// A frame of the physics world's step (sub-step, instance synchronisation, collision events) for 500
// boxes falling onto a floor and settling, beside the library's own b2World::Step of an identical world
// (PhysicsStepByHand). Both run the same 300 frames from the same start, so they see the same scene.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_game.h"
#include "bench_physics.h"
#include "core/Code_Info.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kBoxes = 500;
constexpr int32_t kFrames = 300;

QVL_EVENT(obj_bench_body, Collision, 0) {}

std::vector<uint8_t> g_image;

// One 16 x 16 sprite, a dynamic 16 x 16 box object that collides with itself and the floor, and a
// static floor object.
void LoadGame() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  bench_game::BindCompiledNames();
  Physics_InstallNeighbours();
  const uint32_t code = uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_bench_body_Collision_0"));
  datapack::ObjectInfo box = bench_physics::Body("obj_bench_box", 1, {{0, 0}, {16, 0}, {16, 16}, {0, 16}});
  box.events = {{kEventCollision, 0, code, true}, {kEventCollision, 1, code, true}};
  datapack::ObjectInfo floor = bench_physics::Body("obj_bench_floor", 0, {{0, 0}, {2000, 0}, {2000, 20}, {0, 20}});
  bench_physics::LoadGame(&g_image, {box, floor});
  Object_BuildEventLists();
}

// A room whose world holds the floor and a 25-wide stack of boxes above it.
CRoom* MakeRoom() {
  LoadGame();
  auto* room = new CRoom();
  room->m_speed = 60;
  room->m_pPhysicsWorld = new CPhysicsWorld(0.1f, 60);
  Run_Room = room;
  room->AppendInstance(new CInstance(0, 900, 200000, 1, true));
  for (int32_t i = 0; i < kBoxes; ++i)
    room->AppendInstance(new CInstance(float(40 + (i % 25) * 20), float(880 - (i / 25) * 20 - (i % 3)),
                                       200001 + i, 0, true));
  return room;
}

void BM_PhysicsWorldUpdate(benchmark::State& state) {
  CRoom* room = MakeRoom();
  for (auto _ : state) PhysicsWorldUpdate(room->m_pPhysicsWorld, 60);
  state.SetItemsProcessed(state.iterations() * kBoxes);
  Run_Room = room;
  delete room;
  Run_Room = nullptr;
}

void BM_PhysicsStepByHand(benchmark::State& state) {
  CRoom* room = MakeRoom();
  b2World* world = room->m_pPhysicsWorld->m_world;
  world->SetContactListener(nullptr);  // the library alone: nothing recorded
  for (auto _ : state) world->Step(1.0f / 60, 10, 10);
  state.SetItemsProcessed(state.iterations() * kBoxes);
  Run_Room = room;
  delete room;
  Run_Room = nullptr;
}

BENCHMARK(BM_PhysicsWorldUpdate)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhysicsStepByHand)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"500 boxes: physics world step / the library's own step", "BM_PhysicsWorldUpdate/iterations:300", "BM_PhysicsStepByHand/iterations:300"},
  });
}
