// Shared set-up of the graphics tests: a hidden window on SDL's offscreen driver and a device on
// its OpenGL context (Mesa llvmpipe without a display).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu.h"
#include "platform/window.h"

namespace gpu_test {

struct OffscreenWindow {
  plat::PlatWindow* window = nullptr;
  OffscreenWindow(int32_t width, int32_t height) {
    plat::Window_SetOps(nullptr);
    if (plat::Window_Ops().init(true)) window = plat::Window_Ops().create("test", width, height);
  }
  ~OffscreenWindow() {
    if (window != nullptr) plat::Window_Ops().destroy(window);
  }
};

// A hidden window of the size and a device on its OpenGL context; "" when both are there, else
// the reason the test skips itself.
inline std::string OpenOffscreenDevice(int32_t width, int32_t height, std::unique_ptr<OffscreenWindow>* window,
                                       plat::GpuDevice** device, int32_t* level) {
  *window = std::make_unique<OffscreenWindow>(width, height);
  if ((*window)->window == nullptr) return "no offscreen window";
  *level = 0;
  if (plat::Gpu_RealOps().createDevice((*window)->window, plat::kGpuDriverHardware, 0, nullptr, 0, device, level) !=
      plat::kGpuOk)
    return "no OpenGL context on the offscreen driver";
  return "";
}

// Reads a render target back through a staging copy, rows top-first, 4 bytes a pixel.
inline std::vector<uint8_t> ReadBack(plat::GpuDevice* device, plat::GpuResource* target) {
  plat::GpuTexture2DDesc desc = target->textureDesc;
  desc.usage = plat::kGpuUsageStaging;
  desc.bindFlags = 0;
  desc.cpuAccess = plat::kGpuCpuRead;
  desc.miscFlags = 0;
  desc.sampleCount = 1;
  plat::GpuResource* staging = nullptr;
  EXPECT_EQ(device->CreateTexture2D(desc, nullptr, &staging), plat::kGpuOk);
  if (staging == nullptr) return {};
  device->CopyResource(staging, target);
  plat::GpuMapped mapped;
  std::vector<uint8_t> pixels;
  if (device->Map(staging, 0, plat::kGpuMapRead, &mapped) == plat::kGpuOk) {
    for (uint32_t y = 0; y < desc.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(mapped.data) + size_t{y} * mapped.rowPitch;
      pixels.insert(pixels.end(), row, row + desc.width * 4);
    }
    device->Unmap(staging, 0);
  }
  staging->Release();
  return pixels;
}

inline plat::GpuResource* MakeTarget(plat::GpuDevice* device, uint32_t w, uint32_t h, uint32_t samples = 1,
                                     plat::GpuFormat format = plat::kGpuFormatR8G8B8A8Unorm) {
  plat::GpuTexture2DDesc desc;
  desc.width = w;
  desc.height = h;
  desc.format = format;
  desc.sampleCount = samples;
  desc.bindFlags = plat::kGpuBindRenderTarget | (samples == 1 ? plat::kGpuBindShaderResource : 0u);
  plat::GpuResource* texture = nullptr;
  EXPECT_EQ(device->CreateTexture2D(desc, nullptr, &texture), plat::kGpuOk);
  return texture;
}

}  // namespace gpu_test
