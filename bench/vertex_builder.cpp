// A frame of 10,000 and 50,000 coloured quads (two triangles, six 16-byte vertices each) batched
// through the vertex builder: one request per quad written in place, the flushes the builder
// makes, and the frame end. Beside it, the anchor: the same vertices written into one array by
// hand and drawn through the gpu layer with one map of a dynamic buffer and one draw. Arg 0 runs
// on the null device (CPU cost alone), arg 1 on OpenGL over SDL's offscreen driver when one can
// be made; the label says which.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Memory_Manager.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"

namespace {

struct Vertex {
  float x, y, z;
  uint32_t colour;
};

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffer = nullptr;  // the anchor's dynamic buffer
};

Device g_devices[2];

const Device& Use(int which) {
  Device& d = g_devices[which];
  if (d.device == nullptr) {
    MemoryManager::Start();
    int32_t level = 0;
    plat::PlatWindow* window = nullptr;
    if (which == 1 && plat::Window_Ops().init(true)) window = plat::Window_Ops().create("bench", 64, 64);
    if (window != nullptr && plat::Gpu_RealOps().createDevice(window, plat::kGpuDriverHardware, 0, nullptr, 0, &d.device,
                                                              &level) == plat::kGpuOk) {
      d.label = "OpenGL device";
    } else {
      plat::Gpu_NullOps().createDevice(nullptr, plat::kGpuDriverNull, 0, nullptr, 0, &d.device, &level);
    }
    g_Display.featureLevel = level;
    plat::GpuBufferDesc desc;
    desc.byteWidth = 50000 * 6 * sizeof(Vertex);
    desc.usage = plat::kGpuUsageDynamic;
    desc.bindFlags = plat::kGpuBindVertexBuffer;
    desc.cpuAccess = plat::kGpuCpuWrite;
    d.device->CreateBuffer(desc, nullptr, &d.buffer);
  }
  if (GR_D3D_Device != d.device) {
    VertexBuilder_ReleaseAll();
    StateManager_ReleaseAll();
    GR_D3D_Device = GR_D3D_Context = d.device;
    VertexBuilder_CreateDefaultShaders();
    g_RenderStateManager.ApplyAll();
    StateBlock_MarkAllDirty();
  }
  return d;
}

inline void WriteQuad(Vertex* v, float x, float y, uint32_t colour) {
  v[0] = {x, y, 0, colour};
  v[1] = {x, y + 1, 0, colour};
  v[2] = {x + 1, y, 0, colour};
  v[3] = {x + 1, y, 0, colour};
  v[4] = {x, y + 1, 0, colour};
  v[5] = {x + 1, y + 1, 0, colour};
}

void ThroughBuilder(benchmark::State& state) {
  const Device& d = Use(static_cast<int>(state.range(0)));
  const auto quads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    for (int i = 0; i < quads; ++i) {
      auto* v = static_cast<Vertex*>(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 6));
      WriteQuad(v, static_cast<float>(i & 255), static_cast<float>(i >> 8), 0xFF0000FFu);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    if (!d.device->IsNull()) d.device->Flush();
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * quads);
}

void ByHand(benchmark::State& state) {
  const Device& d = Use(static_cast<int>(state.range(0)));
  const auto quads = static_cast<int>(state.range(1));
  std::vector<Vertex> vertices(static_cast<size_t>(quads) * 6);
  // The builder's first draw bound the shaders and layout; the anchor draws with them.
  auto* v = static_cast<Vertex*>(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 6));
  WriteQuad(v, 0, 0, 0);
  VertexBuilder_Flush();
  for (auto _ : state) {
    for (int i = 0; i < quads; ++i)
      WriteQuad(&vertices[static_cast<size_t>(i) * 6], static_cast<float>(i & 255), static_cast<float>(i >> 8), 0xFF0000FFu);
    plat::GpuMapped mapped;
    const uint32_t bytes = static_cast<uint32_t>(vertices.size() * sizeof(Vertex));
    if (d.device->Map(d.buffer, 0, plat::kGpuMapWriteDiscard, &mapped) == plat::kGpuOk) {
      std::memcpy(mapped.data, vertices.data(), bytes);
      d.device->Unmap(d.buffer, 0);
    }
    const uint32_t stride = sizeof(Vertex), offset = 0;
    d.device->IASetVertexBuffers(0, 1, &d.buffer, &stride, &offset);
    d.device->IASetPrimitiveTopology(plat::kGpuTopologyTriangleList);
    StateManager_Apply(true);
    d.device->Draw(static_cast<uint32_t>(vertices.size()), 0);
    if (!d.device->IsNull()) d.device->Flush();
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * quads);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int device : {0, 1})
    for (int quads : {10000, 50000}) b->Args({device, quads});
}

}  // namespace

BENCHMARK(ThroughBuilder)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(ByHand)->Apply(Args)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"10,000 quads: vertex builder / by hand (null device)", "ThroughBuilder/0/10000", "ByHand/0/10000"},
      {"50,000 quads: vertex builder / by hand (OpenGL)", "ThroughBuilder/1/50000", "ByHand/1/50000"},
  });
}
