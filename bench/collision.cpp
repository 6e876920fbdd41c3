// The collision pass and point queries over 1,000 and 10,000 instances scattered at a constant
// density, through the collision tree beside a brute-force scan of every instance (every pair for the
// pass) running the same shape tests and events.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench_game.h"
#include "room/Room_Class.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/RTree.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

// With 1,000 instances the side is about 1,265 and with 10,000 it is 4,000, so each instance has
// 1,600 square units in both and the larger world is no more crowded.
constexpr float kSpacing = 40.0f;  // room side = sqrt(count) x spacing: about one neighbour per 16 x 16 box
constexpr int32_t kPoints = 1000;  // points per query batch

// Empty on purpose: the passes then pay for finding pairs and dispatching events, not for work
// inside the handler.
QVL_EVENT(obj_bench_crowd, Collision, 0) {}

// The instances are in the room and also in a plain vector, which the brute-force loops walk and
// the tree pass queues from. The points are drawn once, so both query benchmarks ask about the
// same places.
struct World {
  CRoom room;
  std::vector<CInstance*> instances;
  std::vector<std::pair<float, float>> points;
};

// Global, so the bytes whose chunk pointers go to the loaders stay in place after LoadGame
// returns.
std::vector<uint8_t> g_image;
// The world that Run_Room and the one shared collision tree currently stand for; null until the
// first Use.
World* g_current = nullptr;

// Binds the compiled names and loads one 16 x 16 box sprite and obj_bench_crowd, which collides with
// itself.
void LoadGame() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  bench_game::BindCompiledNames();
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::SpriteInfo sprite;
  sprite.name = "spr_bench";
  sprite.width = sprite.height = 16;
  // Box edges are pixel positions counted from 0, so a sprite 16 wide ends at 15.
  sprite.bboxRight = sprite.bboxBottom = 15;
  sprite.collisionKind = 0;
  datapack::WriteSprites(form.Add("SPRT"), {sprite}, true);
  datapack::ObjectInfo crowd;
  crowd.name = "obj_bench_crowd";
  crowd.sprite = 0;
  // The second field is the object collided with, index 0, which is this object itself. The code
  // is looked up by the name of the QVL_EVENT entry above, so renaming the object means changing
  // both.
  crowd.events.push_back(
      {kEventCollision, 0, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_bench_crowd_Collision_0")), true});
  datapack::WriteObjects(form.Add("OBJT"), {crowd}, header.version);
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(g_image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  uint8_t* sprt = bench_game::FindChunk(g_image, "SPRT", &size);
  // Sprites are loaded before the object that refers to sprite 0, and the event lists are built
  // last, once the object and its event are in.
  Sprite_Load(sprt, size, image);
  uint8_t* objt = bench_game::FindChunk(g_image, "OBJT", &size);
  Object_Init();
  Object_Load(objt, size, image);
  Object_BuildEventLists();
}

// The world of count instances, made once, made current (its tree rebuilt) when it is not.
World& Use(int32_t count) {
  LoadGame();
  static std::map<int32_t, World*> worlds;
  // A reference to the map's slot: a count not seen before yields null here, and the assignment
  // below stores the new world in the map.
  World*& world = worlds[count];
  if (world == nullptr) {
    world = new World();
    // Seeded by the count, so a world has the same layout in every run and timings can be
    // compared.
    std::mt19937 rng{uint32_t(count)};
    const float side = std::sqrt(float(count)) * kSpacing;
    std::uniform_real_distribution<float> pos(0, side);
    for (int32_t i = 0; i < count; ++i) {
      // Ids start at 100000 plus twice the count, which keeps the worlds apart: 102000 to 102999
      // for 1,000 instances, 120000 to 129999 for 10,000.
      auto* instance = new CInstance(pos(rng), pos(rng), 100000 + int32_t(world->instances.size()) + count * 2, 0, true);
      world->room.AppendInstance(instance);
      world->instances.push_back(instance);
    }
    for (int32_t i = 0; i < kPoints; ++i) world->points.emplace_back(pos(rng), pos(rng));
  }
  // Repeated calls for the same count skip this. On a switch, Run_Room is set before the rebuild,
  // which is given no room of its own, and pending tree changes are flushed here so that they do
  // not fall into the timed loop.
  if (g_current != world) {
    g_current = world;
    Run_Room = &world->room;
    CollisionTree_Reset();
    CollisionTree_Rebuild(false);
    CollisionTree_FlushDirty();
  }
  return *world;
}

// Every instance looks for partners, as after a frame in which all of them moved.
void BM_CollisionPassTree(benchmark::State& state) {
  World& world = Use(int32_t(state.range(0)));
  int64_t pairs = 0;
  for (auto _ : state) {
    // All instances are queued before any event is processed. Nothing moves between iterations, so
    // the same pairs are there to find each time.
    for (CInstance* i : world.instances) CollisionTree_QueueEvents(i);
    Collision_ProcessEvents();
    pairs = Collision_FoundPairCount();
  }
  state.counters["pairs"] = double(pairs);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every unordered pair through the same shape test and events.
void BM_CollisionPassBruteForce(benchmark::State& state) {
  World& world = Use(int32_t(state.range(0)));
  const size_t n = world.instances.size();
  for (auto _ : state) {
    // Starting b after a visits each pair once: n(n-1)/2 tests, which is 499,500 for 1,000
    // instances and 49,995,000 for 10,000.
    for (size_t a = 0; a < n; ++a)
      for (size_t b = a + 1; b < n; ++b) {
        CInstance* s = world.instances[a];
        CInstance* o = world.instances[b];
        if (!s->Collision_Instance(o, false)) continue;
        // A touching pair gets two events, one with each instance as self, under the other's
        // object index.
        Event_Perform(s, o, kEventCollision, o->i_objectindex);
        Event_Perform(o, s, kEventCollision, s->i_objectindex);
      }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Carries the point and the count through the search's void pointer, since the callback captures
// nothing.
struct PointQuery {
  float x, y;
  int32_t hits;
};

void BM_PointQueryTree(benchmark::State& state) {
  World& world = Use(int32_t(state.range(0)));
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& [x, y] : world.points) {
      PointQuery q{x, y, 0};
      // The point goes in as a rectangle of no size. The tree only narrows down the candidates;
      // Collision_Point then decides each hit, as in the brute-force version.
      CollisionTree_Get()->Search(
          RTreeRect{x, y, x, y},
          [](CInstance* i, void* c) {
            auto* q = static_cast<PointQuery*>(c);
            if (i->Collision_Point(q->x, q->y, true)) ++q->hits;
            return true;
          },
          &q);
      hits += q.hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_PointQueryBruteForce(benchmark::State& state) {
  World& world = Use(int32_t(state.range(0)));
  int64_t hits = 0;
  // Reset per iteration, so the counter reports one batch of points and can be compared with the
  // tree's count.
  for (auto _ : state) {
    hits = 0;
    for (const auto& [x, y] : world.points)
      for (CInstance* i : world.instances)
        if (i->Collision_Point(x, y, true)) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

// Each size is an argument, and the switch from one world to the other happens in Use, ahead of
// the timed loop.
BENCHMARK(BM_CollisionPassTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollisionPassBruteForce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointQueryTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointQueryBruteForce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The names carry the "/1000" or "/10000" that Arg appends. Point queries among 1,000 instances
  // are run too but have no ratio here.
  return RunBenchmarksWithRatios(argc, argv, {
      {"collision pass of 1,000 instances: tree / brute force", "BM_CollisionPassTree/1000", "BM_CollisionPassBruteForce/1000"},
      {"collision pass of 10,000 instances: tree / brute force", "BM_CollisionPassTree/10000", "BM_CollisionPassBruteForce/10000"},
      {"point queries among 10,000 instances: tree / brute force", "BM_PointQueryTree/10000", "BM_PointQueryBruteForce/10000"},
  });
}
