// Layer builtins as compiled scripts call them, one frame's churn: 10,000 layer_sprite_create and
// 10,000 layer_sprite_destroy calls, then 100,000 tilemap_set and 100,000 tilemap_get calls on a
// 100 x 100 tilemap. Beside it, the anchor: the same churn on a std::unordered_map of sprite
// records keyed by id and a plain array of cells, with the same argument reading left out. A third
// row, the call floor, makes the cell calls to a builtin that does no work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "bench_game.h"
#include "ratio_reporter.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "objects/Instance_Lists.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "script/Script.h"

namespace {

constexpr int32_t kSprites = 10000;
constexpr int32_t kCellOps = 100000;
constexpr int32_t kSide = 100;

struct World {
  CRoom* room = nullptr;
  double layer = 0;
  double map = 0;
  NameIdRecord create{"layer_sprite_create", -1}, destroy{"layer_sprite_destroy", -1};
  NameIdRecord set{"tilemap_set", -1}, get{"tilemap_get", -1};
};
World g_world;

NameIdRecord Find(const char* name) {
  NameIdRecord record{name, -1};
  Function_Find(name, &record.id);
  return record;
}

// The calls as compiled scripts make them: script::Call by the function record, self and other
// null (a room's creation code), the result read back as a number.
template <class... A>
double Call(const NameIdRecord& fn, const A&... args) {
  return script::Call(nullptr, nullptr, fn, args...).Real();
}

void MakeWorld() {
  if (g_world.room != nullptr) return;
  bench_game::BindCompiledNames();
  Layer_InitPools();
  Layer_RegisterBuiltins();
  g_RoomDrawNeighbours.tileset = [](int32_t, TilesetDrawInfo* out) {
    out->tileWidth = out->tileHeight = 16;
    out->tileCount = 1024;
    return true;
  };
  g_world.room = new CRoom();
  Run_Room = g_world.room;
  g_world.create = Find("layer_sprite_create");
  g_world.destroy = Find("layer_sprite_destroy");
  g_world.set = Find("tilemap_set");
  g_world.get = Find("tilemap_get");
  g_world.layer = Call(Find("layer_create"), 0);
  g_world.map = Call(Find("layer_tilemap_create"), g_world.layer, 0, 0, 0, kSide, kSide);
}

void BM_LayerBuiltins(benchmark::State& state) {
  MakeWorld();
  std::vector<double> ids(kSprites);
  double sum = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < kSprites; ++k) ids[size_t(k)] = Call(g_world.create, g_world.layer, double(k), 5, 1);
    for (int32_t k = 0; k < kSprites; ++k) Call(g_world.destroy, ids[size_t(k)]);
    for (int32_t k = 0; k < kCellOps; ++k)
      Call(g_world.set, g_world.map, double(k & 1023), double(k % kSide), double((k / kSide) % kSide));
    for (int32_t k = 0; k < kCellOps; ++k)
      sum += Call(g_world.get, g_world.map, double(k % kSide), double((k / kSide) % kSide));
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LayerBuiltins)->Unit(benchmark::kMillisecond);

// The floor under the cell calls: the same 200,000 calls with the same arguments made to a
// builtin that only writes its result, so that the call path's own share of BM_LayerBuiltins shows.
void NoWork(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitReal(result, 0); }

void BM_CallFloor(benchmark::State& state) {
  MakeWorld();
  static const NameIdRecord noWork = [] {
    NameIdRecord record{"bench_no_work", Function_Count()};
    Function_Add(record.name, NoWork, 3, false);
    return record;
  }();
  double sum = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < kCellOps; ++k)
      Call(noWork, g_world.map, double(k & 1023), double(k % kSide), double((k / kSide) % kSide));
    for (int32_t k = 0; k < kCellOps; ++k)
      sum += Call(noWork, g_world.map, double(k % kSide), double((k / kSide) % kSide));
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CallFloor)->Unit(benchmark::kMillisecond);

struct SpriteRecord {
  int32_t sprite;
  float x, y, xScale, yScale, angle, alpha, imageIndex, imageSpeed;
  int32_t blend;
};

void BM_Anchor(benchmark::State& state) {
  std::unordered_map<int32_t, SpriteRecord> records;
  std::vector<uint32_t> cells(size_t(kSide) * kSide);
  int32_t nextId = 0;
  std::vector<int32_t> ids(kSprites);
  double sum = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < kSprites; ++k) {
      ids[size_t(k)] = nextId;
      records.emplace(nextId++, SpriteRecord{1, float(k), 5, 1, 1, 0, 1, 0, 1, -1});
    }
    for (int32_t k = 0; k < kSprites; ++k) records.erase(ids[size_t(k)]);
    for (int32_t k = 0; k < kCellOps; ++k) cells[size_t(k % kSide) + size_t((k / kSide) % kSide) * kSide] = uint32_t(k & 1023);
    for (int32_t k = 0; k < kCellOps; ++k) sum += cells[size_t(k % kSide) + size_t((k / kSide) % kSide) * kSide];
    benchmark::DoNotOptimize(cells.data());
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_LayerBuiltins", "BM_Anchor"))
    // The call path alone (the floor row) is 1.4 to 1.8 times the anchor: 1.5 for the work on top.
    PrintRatio("layer sprite churn and tilemap cells: builtins / anchor", *ratio, 3);
  if (const auto ratio = reporter.Ratio("BM_CallFloor", "BM_Anchor"))
    PrintRatio("the cell calls made to a builtin that does nothing / anchor", *ratio);
  benchmark::Shutdown();
  return 0;
}
