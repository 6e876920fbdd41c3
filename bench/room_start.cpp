// Room start with 10,000 instances placed in the room record (the running copy, the instances, their
// Create events and Room Start), beside creating the same instances directly into a started empty
// room with their Create events. The room end after each iteration is not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_game.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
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
constexpr int32_t kFirstId = 100001;

script::Variable v_ticks("bench_room_ticks");

// ticks = 0;
QVL_EVENT(obj_room_bench, Create, 0) {
  QVL_FRAME;
  script::Member(self, v_ticks) = 0.0;
}

// Room 0 places the instances; room 1 is empty.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  bench_game::BindCompiledNames();
  // Freed at once when they go, so that iterations do not pile up instances for a collection.
  GC_SetEnabled(false);
  g_ObjectContainer = new GCObjectContainer();

  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  header.version = 17;
  header.roomOrder = {0, 1};
  header.lastInstanceId = 200000;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo object;
  object.name = "obj_room_bench";
  object.events.push_back(
      {kEventCreate, 0, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_room_bench_Create_0")), true});
  datapack::WriteObjects(form.Add("OBJT"), {object}, header.version);
  datapack::RoomInfo placed;
  placed.name = "rm_placed";
  for (int32_t i = 0; i < kInstances; ++i) {
    datapack::RoomInstanceInfo entry;
    entry.object = 0;
    entry.id = kFirstId + i;
    entry.x = i % 1000;
    entry.y = i / 1000;
    placed.instances.push_back(entry);
  }
  datapack::RoomInfo empty;
  empty.name = "rm_empty";
  datapack::WriteRooms(form.Add("ROOM"), {placed, empty});
  form.AddStrings();
  static std::vector<uint8_t> image = form.Build();
  const GameDataImage view{image.data(), image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(image, "GEN8", &size);
  GEN8_Load(gen8, size, view);
  uint8_t* objt = bench_game::FindChunk(image, "OBJT", &size);
  Object_Init();
  Object_Load(objt, size, view);
  uint8_t* room = bench_game::FindChunk(image, "ROOM", &size);
  Room_Load(room, size, view);
  Object_BuildEventLists();
}

// The timed part is measured by hand: pausing the benchmark's timers around the untimed room end
// costs more than the work measured on this machine.
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_RoomStartFromRecord(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Run_StartRoom(0, false);
    state.SetIterationTime(Seconds(start));
    Run_EndRoom(false);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_CreateDirectly(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    Run_StartRoom(1, false);
    const Clock::time_point start = Clock::now();
    for (int32_t i = 0; i < kInstances; ++i) {
      CInstance* instance = Run_Room->AddInstance(float(i % 1000), float(i / 1000), 0);
      Event_Perform(instance, instance, kEventCreate, 0);
      instance->m_Instflags |= kInstCreated;
    }
    state.SetIterationTime(Seconds(start));
    Run_EndRoom(false);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

BENCHMARK(BM_CreateDirectly)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomStartFromRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"room start with 10,000 placed instances / creating them directly", "BM_RoomStartFromRecord/manual_time", "BM_CreateDirectly/manual_time"},
  });
}
