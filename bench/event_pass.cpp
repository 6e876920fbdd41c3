// One Step pass over 10,000 instances of two objects (one inheriting the other's handler) through the
// per-event list and the dispatcher, beside a plain loop calling the same compiled handlers directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_game.h"
#include "room/Room_Class.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kInstances = 10000;

script::Variable v_ticks("bench_ticks");

// ticks += 1;
QVL_EVENT(obj_bench, Step, 0) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Member(self, v_ticks) += 1.0;
}

struct World {
  CRoom room;
  std::vector<CInstance*> instances;
  // Backs the GameDataImage handed to the loaders, which holds a raw pointer into these bytes, so
  // it is kept as long as the world.
  std::vector<uint8_t> image;
};

// Binds the compiled names, loads obj_bench and its child from OBJT, and fills a room.
World& Setup() {
  // Built on the first call and never deleted. Both benchmarks share it, so ticks keeps counting
  // from one benchmark into the next.
  static World* world = nullptr;
  if (world != nullptr) return *world;
  world = new World();
  bench_game::BindCompiledNames();

  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo parent;
  parent.name = "obj_bench";
  // The event carries the index of the compiled handler, looked up by name, so BindCompiledNames
  // has to run before this.
  parent.events.push_back(
      {kEventStep, 0, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_bench_Step_0")), true});
  datapack::ObjectInfo child;
  child.name = "obj_bench_child";
  // Index 0 is obj_bench, the first entry in the list given to WriteObjects. The child has no
  // events of its own, so its Step comes from the parent.
  child.parent = 0;
  datapack::WriteObjects(form.Add("OBJT"), {parent, child}, header.version);
  form.AddStrings();
  world->image = form.Build();
  const GameDataImage image{world->image.data(), world->image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(world->image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  uint8_t* objt = bench_game::FindChunk(world->image, "OBJT", &size);
  Object_Init();
  Object_Load(objt, size, image);
  Object_BuildEventLists();

  Run_Room = &world->room;
  for (int32_t i = 0; i < kInstances; ++i) {
    // Ids run from 100000 to 109999, and i % 2 alternates the object index, giving 5,000 instances
    // of each: i = 0 is an obj_bench, i = 1 a child.
    auto* instance = new CInstance(0, 0, 100000 + i, i % 2, true);
    world->room.AppendInstance(instance);
    // The handler adds to ticks, so the variable needs a number before the first pass.
    script::Member(instance, v_ticks) = 0.0;
    world->instances.push_back(instance);
  }
  return *world;
}

void BM_RawLoop(benchmark::State& state) {
  World& world = Setup();
  for (auto _ : state)
    for (CInstance* instance : world.instances) qvl_Object_obj_bench_Step_0(instance, instance);
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_EventPass(benchmark::State& state) {
  Setup();
  // No instances are passed in: the call works from the room and event lists that Setup put in
  // place.
  for (auto _ : state) Event_PerformList(kEventStep, 0);
  state.SetItemsProcessed(state.iterations() * kInstances);
}

BENCHMARK(BM_RawLoop);
BENCHMARK(BM_EventPass);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"Step pass over 10,000 instances / plain loop of the handlers", "BM_EventPass", "BM_RawLoop"},
  });
}
