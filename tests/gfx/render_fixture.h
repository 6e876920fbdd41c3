// Shared set-up of the render-state tests: a fresh render-state manager, device state block,
// vertex builder, matrices and lights over the null device (or a given one), and the debug console captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/Console.h"
#include "core/capture_console.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Lights.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/gpu_device.h"

namespace gfx_test {

// Puts every render-state global back to its start and makes `device` (null: a null device) the
// graphics device; the destructor releases what the state block built and the device.
class RenderStateWorld {
 public:
  explicit RenderStateWorld(plat::GpuDevice* device = nullptr) {
    saved_ = DebugConsole;
    DebugConsole = &console;
    if (device == nullptr) {
      int32_t level = 0;
      plat::Gpu_NullOps().createDevice(nullptr, plat::kGpuDriverNull, 0, nullptr, 0, &device, &level);
      g_Display.featureLevel = level;
      owned_ = device;
    }
    GR_D3D_Device = GR_D3D_Context = device;
    Reset();
  }
  ~RenderStateWorld() {
    VertexBuilder_SetSink(nullptr);
    VertexBuilder_ReleaseAll();
    StateManager_ReleaseAll();
    if (owned_ != nullptr) owned_->Release();
    GR_D3D_Device = GR_D3D_Context = nullptr;
    g_DisplayNeighbours = GR_DisplayNeighbours{};
    g_RenderNeighbours = GR_RenderNeighbours_Defaults();
    DebugConsole = saved_;
  }
  RenderStateWorld(const RenderStateWorld&) = delete;
  RenderStateWorld& operator=(const RenderStateWorld&) = delete;

  static void Reset() {
    VertexBuilder_SetSink(nullptr);
    VertexBuilder_ReleaseAll();
    g_VertexBuilderStats = VertexBuilderStats{};
    StateManager_ReleaseAll();
    g_RenderStateManager = RenderStateManager{};
    g_StateBlock = StateBlock{};
    g_StateManager.dirty = 0;
    for (uint32_t s = 0; s < 8; ++s) StateBlock_SetStageTexture(s, false);
    g_StateManager.dirty = 0;
    Lights_Reset();
    float identity[16];
    Matrix_Identity(identity);
    for (float* m : g_Matrices) std::copy(identity, identity + 16, m);
    g_DisplayNeighbours = GR_DisplayNeighbours{};
    g_RenderNeighbours = GR_RenderNeighbours_Defaults();
  }

  testing_core::CaptureConsole console;

 private:
  tagIConsole* saved_ = nullptr;
  plat::GpuDevice* owned_ = nullptr;
};

// Tests on an 8x8 offscreen window and its device, with the render-state world over them and the
// display's device generation at 1; skipped where no display can be opened.
class OffscreenWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t level = 0;
    if (const std::string skip = gpu_test::OpenOffscreenDevice(8, 8, &window_, &device_, &level); !skip.empty())
      GTEST_SKIP() << skip;
    world_ = std::make_unique<RenderStateWorld>(device_);
    g_Display.deviceGeneration = 1;
  }
  void TearDown() override {
    world_.reset();
    g_Display.deviceGeneration = 0;
    if (device_ != nullptr) device_->Release();
  }
  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  plat::GpuDevice* device_ = nullptr;
  std::unique_ptr<RenderStateWorld> world_;
};

}  // namespace gfx_test
