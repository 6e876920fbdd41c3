// One frame of a single-player rollback session (Rollback_Step: poll, input, the frame advance with
// the inputs packed and spread, drawing on the runner's generator) over a room of 200 managed
// instances with a Step event, against the main loop's own Run_Step on the same room (the goal: at
// most 1.2 times Run_Step). Compare the rows of one run.
#include <benchmark/benchmark.h>

#include <vector>

#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "room/Room_Layers.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "bench_game.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "input/IO_Main.h"
#include "net/rollback/Rollback_Game.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kInstances = 200;

script::Variable v_ticks("bench_rollback_ticks");

// ticks += 1;
QVL_EVENT(obj_bench_rb, Step, 0) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Member(self, v_ticks) += 1.0;
}

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;
std::vector<uint8_t> g_image;

// A managed object with a Step event, its room entered with the instances.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  bench_game::BindCompiledNames();
  DebugConsole = OutputConsole = LoadConsole = &g_quiet;
  g_bExceptionsEnabled = true;
  GC_SetEnabled(false);
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "rollbackstep";
  header.version = 17;
  header.roomOrder = {0};
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo managed;
  managed.name = "obj_bench_rb";
  managed.managed = true;
  managed.events.push_back(
      {kEventStep, 0, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_bench_rb_Step_0")), true});
  datapack::WriteObjects(form.Add("OBJT"), {managed}, header.version);
  datapack::RoomInfo room;
  room.name = "rm_bench_rb";
  datapack::WriteRooms(form.Add("ROOM"), {room});
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(g_image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  Object_Init();
  uint8_t* objt = bench_game::FindChunk(g_image, "OBJT", &size);
  Object_Load(objt, size, image);
  Object_BuildEventLists();
  Room_Init();
  uint8_t* rooms = bench_game::FindChunk(g_image, "ROOM", &size);
  Room_Load(rooms, size, image);
  Room_LoadOrder(GameData_Header());
  Run_StartRoom(0, true);
  // The Step event adds to ticks: each instance starts with it set.
  for (int32_t k = 0; k < kInstances; ++k) {
    CInstance* instance = Run_Room->AddInstance(float(k), float(k * 2), 0);
    script::Member(instance, v_ticks) = 0.0;
  }
  Runner_InstallRollbackNeighbours();
  Rollback_RegisterFunctions();
  Layer_Create(Run_Room, 0, "Instances");  // the players' layer
}

void BM_RunStep(benchmark::State& state) {
  Setup();
  Run_SetStepCallback(nullptr);
  for (auto _ : state) Run_Step();
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_RollbackStep(benchmark::State& state) {
  Setup();
  Rollback_ResetContext();
  int32_t create = -1;
  Function_Find("rollback_create_game", &create);
  script::Value players(1.0);
  script::Value synctest(false);
  RValue* args[] = {const_cast<RValue*>(players.Raw()), const_cast<RValue*>(synctest.Raw())};
  script::Value result;
  Code_CallBuiltin(nullptr, nullptr, result.Raw(), 2, create, args);
  Run_Step();  // the session starts running
  const int64_t first = Rollback_Context().currentFrame;
  for (auto _ : state) Run_Step();
  state.SetItemsProcessed(state.iterations() * kInstances);
  // Every step advanced the session by a frame.
  if (Rollback_Context().currentFrame - first != int64_t(state.iterations()))
    state.SkipWithError("frames not advanced");
  Rollback_ResetContext();
}

BENCHMARK(BM_RunStep);
BENCHMARK(BM_RollbackStep);
BENCHMARK(BM_RunStep);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"Rollback_Step / Run_Step, 200 instances", "BM_RollbackStep", "BM_RunStep", 1.2},
  });
}
