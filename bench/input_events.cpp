// One frame of input with 200 listening instances: the merge (IO_Update) and both event passes
// over a held key, a held left button and a wheel notch, beside Event_PerformList raising the same
// events directly. The ratio of the two is the passes' own cost (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <vector>

#include "room/Room_Class.h"
#include "bench_game.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "input/IO_Events.h"
#include "input/IO_Main.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "platform/window.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kInstances = 200;

script::Variable v_ticks("bench_input_ticks");

#define BENCH_INPUT_EVENT(event, n)                \
  QVL_EVENT(obj_bench_input, event, n) {           \
    QVL_FRAME;                                     \
    script::Member(self, v_ticks) += 1.0;          \
  }
BENCH_INPUT_EVENT(Keyboard, 65)
BENCH_INPUT_EVENT(Keyboard, 1)
BENCH_INPUT_EVENT(KeyPress, 0)
BENCH_INPUT_EVENT(KeyRelease, 0)
BENCH_INPUT_EVENT(Mouse, 50)
BENCH_INPUT_EVENT(Mouse, 60)

// The events one frame raises on the listeners: (type, subtype).
constexpr int32_t kRaised[][2] = {{kEventKeyboard, 65}, {kEventKeyboard, 1}, {kEventKeyPress, 0},
                                  {kEventKeyRelease, 0}, {kEventMouse, 50}, {kEventMouse, 60}};

struct World {
  CRoom room;
  std::vector<uint8_t> image;
};

void Setup() {
  static World* world = nullptr;
  if (world != nullptr) return;
  world = new World();
  bench_game::BindCompiledNames();
  plat::Window_SetOps(&plat::Window_NullOps());

  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench_input";
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo object;
  object.name = "obj_bench_input";
  const char* names[] = {"qvl_Object_obj_bench_input_Keyboard_65", "qvl_Object_obj_bench_input_Keyboard_1",
                         "qvl_Object_obj_bench_input_KeyPress_0", "qvl_Object_obj_bench_input_KeyRelease_0",
                         "qvl_Object_obj_bench_input_Mouse_50", "qvl_Object_obj_bench_input_Mouse_60"};
  for (int k = 0; k < 6; ++k)
    object.events.push_back({kRaised[k][0], kRaised[k][1], uint32_t(CompiledCode_FindCodeIndex(names[k])), true});
  datapack::WriteObjects(form.Add("OBJT"), {object}, header.version);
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
    auto* instance = new CInstance(0, 0, 100000 + i, 0, true);
    world->room.AppendInstance(instance);
    script::Member(instance, v_ticks) = 0.0;
  }
  IO_Init();
  IO_Update();
  IO_OnKeyDown(65, false);
  IO_OnMouseDown(1, 500, 500);
  IO_Update();
}

void BM_InputFrame(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    IO_OnWheelUp();
    IO_Update();
    IO_DispatchKeyboardEvents();
    IO_DispatchMouseEvents();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_PerformListSameEvents(benchmark::State& state) {
  Setup();
  for (auto _ : state)
    for (const auto& e : kRaised) Event_PerformList(e[0], e[1]);
  state.SetItemsProcessed(state.iterations() * kInstances);
}

BENCHMARK(BM_InputFrame);
BENCHMARK(BM_PerformListSameEvents);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"input frame with 200 listeners / Event_PerformList of the same events", "BM_InputFrame", "BM_PerformListSameEvents", 1.3},
  });
}
