// A frame of 8 views: every view camera updated and applied and a window point mapped through the
// views, 1,000 times per iteration. Once with 1,000 script cameras in the table before the views'
// cameras (so the view cameras sit in high slots), once with only the views' cameras; the two are
// measured in the same run and should stay within 1.1x of each other (no lookup scans the table).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_game.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "objects/Instance_Lists.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/View_Port.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kFrames = 1000;
constexpr int32_t kScriptCameras = 1000;

void LoadHeader() {
  static bool done = false;
  if (done) return;
  done = true;
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "bench";
  datapack::WriteHeader(form.Add("GEN8"), header);
  form.AddStrings();
  static std::vector<uint8_t> image = form.Build();
  const GameDataImage view{image.data(), image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(image, "GEN8", &size);
  GEN8_Load(gen8, size, view);
}

// A 2560 x 1440 room with 8 visible views of 320 x 180 in a 4 x 2 grid of ports.
void StartRoom(CRoom* room, int32_t scriptCameras) {
  LoadHeader();
  g_CM.Clear();
  for (int32_t i = 0; i < scriptCameras; ++i) g_CM.CreateCamera();
  room->m_width = 2560;
  room->m_height = 1440;
  room->m_enableViews = true;
  for (int32_t v = 0; v < kRoomViews; ++v) {
    CView& view = room->m_views[v];
    view.visible = true;
    view.xview = float(v * 300);
    view.yview = float(v * 100);
    view.wview = 320;
    view.hview = 180;
    view.xport = (v % 4) * 320;
    view.yport = (v / 4) * 180;
    view.wport = 320;
    view.hport = 180;
    view.cameraId = g_CM.CreateCameraForViewDef(view);
  }
  Run_Room = room;
  g_CM.RoomStart();
}

void Frame(CRoom* room, int32_t frame) {
  View_UpdateAll(1280, 360, 1280, 360, true, false);
  for (const CView& view : room->m_views) {
    g_CM.SetActiveCamera(view.cameraId);
    CCamera* camera = g_CM.m_activeCamera;
    camera->SetViewX(camera->GetViewX() + 1);  // moved, so every frame rebuilds
    camera->m_dirty = true;
    camera->Apply();
  }
  int32_t x = 0, y = 0;
  View_WindowToRoomPoint(frame % 1280, frame % 360, &x, &y);
  benchmark::DoNotOptimize(x + y);
}

void Run(benchmark::State& state, int32_t scriptCameras) {
  CRoom room;
  StartRoom(&room, scriptCameras);
  for (auto _ : state)
    for (int32_t f = 0; f < kFrames; ++f) Frame(&room, f);
  state.SetItemsProcessed(state.iterations() * kFrames);
  g_CM.RoomEnd();
  g_CM.Clear();
  Run_Room = nullptr;
}

void BM_ViewFrameBoundCamerasOnly(benchmark::State& state) { Run(state, 0); }
void BM_ViewFrameWith1000ScriptCameras(benchmark::State& state) { Run(state, kScriptCameras); }

BENCHMARK(BM_ViewFrameBoundCamerasOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewFrameWith1000ScriptCameras)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"views with 1,000 script cameras / with the views' cameras only", "BM_ViewFrameWith1000ScriptCameras", "BM_ViewFrameBoundCamerasOnly", 1.1},
  });
}
