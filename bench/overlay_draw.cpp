// One frame of the debug overlay's menu bar and its FPS, Log and Audio windows drawn through the
// runner's renderer (the vertex builder on the device), and beside it the anchor: the same draw
// data, its font texture swapped for the anchor's own, drawn by Dear ImGui's stock OpenGL 3 back end
// that the dialogs use. Both draw on OpenGL over SDL's offscreen driver when it opens (else the
// rows say so and the ratio means nothing). Goal: at most 1.5x the stock back end.
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu_bench.h"
#include "ratio_reporter.h"
#include "core/Console.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "vm/DebugOverlay.h"
#include "vm/overlay/DebugOverlay_Backend.h"
#include "vm/overlay/DebugOverlay_Windows.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int32_t kSettleFrames = 12;  // past the FPS window's first silent calls, histories filled
constexpr int32_t kLogLines = 400;

struct Scene {
  plat::GpuDevice* device = nullptr;
  const char* label = "";
  ImDrawData* ours = nullptr;                // the overlay context's last frame
  ImDrawData stock;                          // a copy with the anchor's font texture
  std::vector<ImDrawList*> stockLists;
  ImGuiContext* stockContext = nullptr;
  bool ready = false;
};
Scene g_scene;

void MakeScene() {
  if (g_scene.ready) return;
  g_scene.ready = true;
  g_scene.device = gpu_bench::OpenDevice(1, &g_scene.label);
  gpu_bench::MakeCurrent(g_scene.device);
  EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
  const int32_t target = GR_Texture_CreateTarget(kWidth, kHeight, true, 0, 6);
  Graphics::SetRenderTarget(0, GR_Texture_GetObject(target));
  GR_D3D_SetViewportRect(0, 0, kWidth, kHeight);
  g_Display.clientWidth = kWidth;
  g_Display.clientHeight = kHeight;
  DebugOverlay_Init();
  for (int32_t i = 0; i < kLogLines; ++i) DebugOverlay_AppendLog(("console line " + std::to_string(i) + "\n").c_str());
  DebugOverlayFlags = kDebugOverlayOn | kDebugOverlayFPSWindow | kDebugOverlayAudioWindow;
  DebugOverlay_Windows()->next->visible = true;  // the Log window
  // Spread the windows as a user would, so that each is drawn whole.
  for (int32_t f = 0; f < kSettleFrames; ++f) {
    DebugOverlay_BeginFrame();
    DebugOverlay_BeginTiming(kTimingUpdate, "Update");
    DebugOverlay_EndTiming();
    DebugOverlay_BeginTiming(kTimingDraw, "Draw");
    DebugOverlay_EndTiming();
    if (f == 2) {
      ImGuiContext* previous = ImGui::GetCurrentContext();
      ImGui::SetCurrentContext(DebugOverlay_Context());
      ImGui::SetWindowPos("###FPS", ImVec2(10, 30));
      ImGui::SetWindowPos("console", ImVec2(10, 320));
      ImGui::SetWindowPos("Audio", ImVec2(700, 320));
      ImGui::SetCurrentContext(previous);
    }
    DebugOverlay_EndFrame();
    gpu_bench::EndFrame(g_scene.device);
  }
  ImGui::SetCurrentContext(DebugOverlay_Context());
  g_scene.ours = ImGui::GetDrawData();
  // The anchor: a context of its own for the stock back end (one renderer back end a context).
  g_scene.stockContext = ImGui::CreateContext();
  ImGui::SetCurrentContext(g_scene.stockContext);
  ImGui::GetIO().IniFilename = nullptr;
  if (!g_scene.device->IsNull()) {
    ImGui_ImplOpenGL3_Init("#version 330 core");
    ImGui_ImplOpenGL3_CreateDeviceObjects();  // its shaders, buffers and font texture
  }
  const ImTextureID stockFont = ImGui::GetIO().Fonts->TexID;
  g_scene.stock = *g_scene.ours;
  for (int32_t l = 0; l < g_scene.ours->CmdListsCount; ++l) {
    ImDrawList* copy = g_scene.ours->CmdLists[l]->CloneOutput();
    for (ImDrawCmd& c : copy->CmdBuffer) c.TextureId = stockFont;
    g_scene.stockLists.push_back(copy);
  }
  g_scene.stock.CmdLists = g_scene.stockLists.data();
}

void OverlayDrawData(benchmark::State& state) {
  MakeScene();
  ImGui::SetCurrentContext(DebugOverlay_Context());
  for (auto _ : state) {
    DebugOverlay_RenderDrawData(g_scene.ours);
    gpu_bench::EndFrame(g_scene.device);
  }
  state.SetLabel(g_scene.label);
  state.counters["vertices"] = double(g_scene.ours->TotalIdxCount);
}

void OverlayDrawDataByHand(benchmark::State& state) {
  MakeScene();
  ImGui::SetCurrentContext(g_scene.stockContext);
  for (auto _ : state) {
    if (!g_scene.device->IsNull()) ImGui_ImplOpenGL3_RenderDrawData(&g_scene.stock);
    g_scene.device->Flush();
  }
  state.SetLabel(g_scene.label);
}

BENCHMARK(OverlayDrawData)->Unit(benchmark::kMicrosecond);
BENCHMARK(OverlayDrawDataByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("OverlayDrawData", "OverlayDrawDataByHand"))
    PrintRatio("a frame of the overlay's three windows: our renderer / the stock OpenGL 3 back end", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
