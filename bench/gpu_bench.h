// Shared set-up of the drawing benchmarks: a device on the null driver or on OpenGL over SDL's
// offscreen driver, the drawing state made current on it, and the hand-written anchor's upload and
// single draw of a batch of textured quads.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"

namespace gpu_bench {

// The vertex layout of the builder's textured shaders.
struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Which 0: the null device (CPU cost alone); which 1: OpenGL when a hidden window and a device can
// be made there, else the null device. *label names the one made.
inline plat::GpuDevice* OpenDevice(int which, const char** label) {
  plat::GpuDevice* device = nullptr;
  int32_t level = 0;
  plat::PlatWindow* window = nullptr;
  *label = "null device";
  if (which == 1 && plat::Window_Ops().init(true)) window = plat::Window_Ops().create("bench", 64, 64);
  if (window != nullptr && plat::Gpu_RealOps().createDevice(window, plat::kGpuDriverHardware, 0, nullptr, 0, &device,
                                                            &level) == plat::kGpuOk) {
    *label = "OpenGL device";
  } else {
    plat::Gpu_NullOps().createDevice(nullptr, plat::kGpuDriverNull, 0, nullptr, 0, &device, &level);
  }
  g_Display.featureLevel = level;
  return device;
}

// A dynamic vertex buffer the CPU writes, for `vertices` vertices.
inline plat::GpuResource* MakeVertexBuffer(plat::GpuDevice* device, size_t vertices) {
  plat::GpuBufferDesc desc;
  desc.byteWidth = uint32_t(vertices * sizeof(Vertex));
  desc.usage = plat::kGpuUsageDynamic;
  desc.bindFlags = plat::kGpuBindVertexBuffer;
  desc.cpuAccess = plat::kGpuCpuWrite;
  plat::GpuResource* buffer = nullptr;
  device->CreateBuffer(desc, nullptr, &buffer);
  return buffer;
}

// Drops the objects made on the previous device (textures too) and makes `device` the one drawn on.
inline void MakeCurrent(plat::GpuDevice* device) {
  VertexBuilder_ReleaseAll();
  StateManager_ReleaseAll();
  GR_Texture_FreeAll();
  GR_D3D_Device = GR_D3D_Context = device;
  g_Display.deviceGeneration += 1;
  VertexBuilder_CreateDefaultShaders();
  g_RenderStateManager.ApplyAll();
  StateBlock_MarkAllDirty();
}

inline void EndFrame(plat::GpuDevice* device) {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
  if (!device->IsNull()) device->Flush();
}

// The anchor's upload and draw: one map of `buffer`, one draw of the triangle list with `texture`
// and the shaders the builder bound last.
inline void DrawByHand(plat::GpuDevice* device, plat::GpuResource* buffer, const std::vector<Vertex>& vertices,
                       GRTexture* texture) {
  plat::GpuMapped mapped;
  const auto bytes = uint32_t(vertices.size() * sizeof(Vertex));
  if (device->Map(buffer, 0, plat::kGpuMapWriteDiscard, &mapped) == plat::kGpuOk) {
    std::memcpy(mapped.data, vertices.data(), bytes);
    device->Unmap(buffer, 0);
  }
  const uint32_t stride = sizeof(Vertex), offset = 0;
  device->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  device->IASetPrimitiveTopology(plat::kGpuTopologyTriangleList);
  g_RenderNeighbours.bindStageTexture(0, texture);
  StateManager_Apply(true);
  device->Draw(uint32_t(vertices.size()), 0);
  if (!device->IsNull()) device->Flush();
}

}  // namespace gpu_bench
