// 100,000 render-state sets per iteration through the render-state manager and the device state
// block as a batch flush runs them (set, RenderStateManager::Apply, StateManager_Apply), once with
// no change on any set and once with blending switched on every set; beside them, the anchor: the
// same 100,000 sets made straight on the gpu layer's device (a blend state object built and bound
// per set, as without the manager). The device is OpenGL on SDL's offscreen driver when one can be
// made, else the null device; the label says which.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/Memory_Manager.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/StateManagerM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSets = 100000;

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
};

const Device& Setup() {
  static Device d;
  if (d.device != nullptr) return d;
  MemoryManager::Start();
  int32_t level = 0;
  plat::PlatWindow* window = nullptr;
  if (plat::Window_Ops().init(true)) window = plat::Window_Ops().create("bench", 16, 16);
  if (window != nullptr &&
      plat::Gpu_RealOps().createDevice(window, plat::kGpuDriverHardware, 0, nullptr, 0, &d.device, &level) ==
          plat::kGpuOk) {
    d.label = "OpenGL device";
  } else {
    plat::Gpu_NullOps().createDevice(nullptr, plat::kGpuDriverNull, 0, nullptr, 0, &d.device, &level);
  }
  GR_D3D_Device = GR_D3D_Context = d.device;
  g_Display.featureLevel = level;
  g_RenderStateManager.ApplyAll();
  StateManager_Apply(true);
  return d;
}

void SetThroughManager(benchmark::State& state, bool change) {
  const Device& d = Setup();
  RenderStateManager& m = g_RenderStateManager;
  uint32_t value = 1;
  for (auto _ : state) {
    for (int i = 0; i < kSets; ++i) {
      if (change) value ^= 1;
      m.SetRenderState(kRsBlendEnable, value);
      if (m.AnyDirty() != 0) m.Apply();
      StateManager_Apply(true);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSets);
  state.SetLabel(d.label);
}

void SetStraightOnDevice(benchmark::State& state, bool change) {
  const Device& d = Setup();
  plat::GpuBlendDesc desc;
  desc.blendEnable = true;
  const float factor[4] = {0, 0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < kSets; ++i) {
      if (change) desc.blendEnable = !desc.blendEnable;
      plat::GpuStateObject* blend = nullptr;
      d.device->CreateBlendState(desc, &blend);
      d.device->OMSetBlendState(blend, factor);
      blend->Release();
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSets);
  state.SetLabel(d.label);
}

void BM_ManagerNoChange(benchmark::State& state) { SetThroughManager(state, false); }
void BM_ManagerChangeEverySet(benchmark::State& state) { SetThroughManager(state, true); }
void BM_AnchorStraightToDeviceNoChange(benchmark::State& state) { SetStraightOnDevice(state, false); }
void BM_AnchorStraightToDeviceChangeEverySet(benchmark::State& state) { SetStraightOnDevice(state, true); }

BENCHMARK(BM_ManagerNoChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorStraightToDeviceNoChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerChangeEverySet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorStraightToDeviceChangeEverySet)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"100,000 sets, no change: state manager / straight to the device", "BM_ManagerNoChange", "BM_AnchorStraightToDeviceNoChange"},
      {"100,000 sets, blending switched on each: state manager / straight to the device", "BM_ManagerChangeEverySet", "BM_AnchorStraightToDeviceChangeEverySet"},
  });
}
