// The display module on llvmpipe (SDL's offscreen driver) and on the null window: device
// creation and fallbacks, the reset path after removal, vsync pacing, display modes.
#include "core/capture_console.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "platform/gpu_device.h"

using namespace plat;

namespace {

using Recorder = testing_core::CaptureConsole;

// Microsecond counter that moves one microsecond per read; timer waits add their length.
struct TestClock {
  static inline int64_t counter = 0;
  static inline std::vector<int64_t> waits;
  static int64_t Frequency() { return 1000000; }
  static int64_t Counter() { return ++counter; }
  static int64_t TickMs() { return counter / 1000; }
  static void Wait(int64_t micros) {
    waits.push_back(micros);
    counter += micros;
  }
};
const ClockOps kTestClock = {TestClock::Frequency, TestClock::Counter, TestClock::TickMs, TestClock::Wait};

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DebugConsole;
    DebugConsole = &console_;
    g_Display = GR_DisplayRecord{};
    g_FrameTiming = GR_FrameTiming{};
    g_DisplayNeighbours = GR_DisplayNeighbours{};
    g_DisplayChangeCountdown = 0;
    Gpu_InjectDeviceRemoval(0);
    Gpu_SetOps(nullptr);
    Window_SetOps(nullptr);
  }
  void TearDown() override {
    GR_Surface_FreeAll();
    GR_D3D_Shutdown();
    GR_Texture_ClearTable();  // the runner's shut-down frees the table; these tests stop at the display
    Gpu_InjectDeviceRemoval(0);
    Gpu_InjectCreateFailure(kGpuDriverHardware, 0);
    Gpu_InjectCreateFailure(kGpuDriverWarp, 0);
    DebugConsole = saved_;
    Clock_SetOps(nullptr);
    Timing_Init();
    Window_SetOps(nullptr);
  }
  // Starts the display on an offscreen window; false when no GL context can be made here.
  bool StartOffscreen(int32_t w, int32_t h, uint32_t flags) {
    window_ = std::make_unique<gpu_test::OffscreenWindow>(w, h);
    if (window_->window == nullptr) return false;
    GR_D3D_Init(window_->window, w, h, flags);
    return GR_D3D_Device != nullptr && !GR_D3D_Device->IsNull();
  }
  Recorder console_;
  tagIConsole* saved_ = nullptr;
  std::unique_ptr<gpu_test::OffscreenWindow> window_;
};

#define START_OR_SKIP(w, h, flags) \
  if (!StartOffscreen(w, h, flags)) GTEST_SKIP() << "no OpenGL context on the offscreen driver"

TEST_F(DisplayTest, InitCreatesDeviceSwapChainAndLimits) {
  START_OR_SKIP(64, 48, kDisplayFlagVsync | kDisplayFlagInterpolate);
  EXPECT_EQ(Count(console_.text, "Graphics device: OpenGL, renderer "), 1u) << console_.text;
  EXPECT_EQ(g_Display.featureLevel, kGpuLevel11_0);
  EXPECT_EQ(g_Display.maxTextureSize, 16384);
  EXPECT_EQ(GR_D3D_Context, GR_D3D_Device);
  ASSERT_NE(g_SwapChain, nullptr);
  ASSERT_NE(g_Display.backBuffer, nullptr);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.width, 64u);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.height, 48u);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.format, kGpuFormatB8G8R8A8Unorm);
  EXPECT_EQ(g_Display.pendingWidth, -1);
  EXPECT_TRUE(g_Display.deviceReady);
  EXPECT_TRUE(g_Display.vsync);
  EXPECT_TRUE(g_Display.textureInterpolation);
  EXPECT_FALSE(g_Display.fullscreenActive);
  EXPECT_EQ(g_Display.deviceGeneration, 1u);
  EXPECT_NE(g_Display.msaaSupportMask & 4u, 0u);
  EXPECT_EQ(g_Display.msaaSupportMask & ~(2u | 4u | 8u | 16u), 0u);
  EXPECT_GT(g_Display.outputWidth, 0);
  EXPECT_NE(std::string(g_Display.adapter.description), "");
  // The white and screen textures and the white-pixel texture are made with the device, the
  // screen texture a render target with depth at the back buffer's size, current at once.
  ASSERT_NE(GR_WhiteTexture, nullptr);
  ASSERT_NE(GR_ScreenTexture, nullptr);
  EXPECT_EQ(GR_ScreenTexture->width, 64);
  EXPECT_NE(GR_ScreenTexture->flags & kTexHasDepth, 0u);
  ASSERT_NE(GR_ScreenTexture->resources, nullptr);
  EXPECT_EQ(GR_ScreenTexture->resources->generation, 1u);
  EXPECT_TRUE(GR_Texture_Exists(GR_WhitePixelTextureId()));
  // The state block is all dirty for the new device; the render states were handed over and the
  // 2D view of the back buffer set.
  EXPECT_EQ(g_StateManager.dirty, 0xFFFFFFFFu);
  EXPECT_EQ(g_StateBlock.blendEnable, 1);
  EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
  EXPECT_FLOAT_EQ(g_ViewRecord.width, 64.0f);
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixProjection][5], -2.0f / 48.0f);
  // The back buffer was cleared to black.
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(GR_D3D_Device, g_Display.backBuffer);
  ASSERT_EQ(pixels.size(), 64u * 48 * 4);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 0);
  EXPECT_EQ(pixels[2], 0);
}

// A frame draws into the screen texture, which the blit copies onto the back buffer unflipped.
TEST_F(DisplayTest, FramesDrawIntoTheScreenTextureAndTheBlitShowsIt) {
  START_OR_SKIP(16, 16, 0);
  ASSERT_TRUE(Start_Frame());
  ASSERT_NE(GR_ScreenTexture, nullptr);
  ASSERT_NE(GR_ScreenTexture->resources, nullptr);
  // Red in the top half, green in the bottom half of the frame.
  const float red[4] = {1, 0, 0, 1};
  GR_D3D_Context->ClearRenderTargetView(GR_ScreenTexture->resources->targetView, red);
  const uint32_t green[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
  uint32_t rows[16 * 8];
  std::fill(std::begin(rows), std::end(rows), green[0]);
  GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(rows), GR_ScreenTexture, 0, 8, 16, 8);
  GR_D3D_EndFrame();
  GR_D3D_BlitScreen();
  EXPECT_EQ(Graphics::RenderTargetLevel(), 0);
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(GR_D3D_Device, g_Display.backBuffer);
  ASSERT_EQ(pixels.size(), 16u * 16 * 4);
  // The back buffer is B8G8R8A8.
  EXPECT_EQ(pixels[(2 * 16 + 3) * 4 + 2], 255);
  EXPECT_EQ(pixels[(2 * 16 + 3) * 4 + 1], 0);
  EXPECT_EQ(pixels[(13 * 16 + 3) * 4 + 1], 255);
  EXPECT_EQ(pixels[(13 * 16 + 3) * 4 + 2], 0);
}

using ScreenRgba = std::array<uint8_t, 4>;

// One pixel of the screen as GR_Screen_ReadPixels gives it (R G B A).
ScreenRgba ScreenPixel(int32_t x, int32_t y) {
  uint8_t* bytes = GR_Screen_ReadPixels(x, y, 1, 1, nullptr);
  ScreenRgba rgba{};
  if (bytes != nullptr) std::copy(bytes, bytes + 4, rgba.begin());
  Code_Free(bytes);
  return rgba;
}

// On the offscreen window the screen is drawn straight into the back buffer, which keeps its
// pixels between presents: a frame that draws nothing shows the last one again, and the screen
// reads back top row first. Written with pixels from memory, the screen takes a texture of its
// own for the rest of the frame (the present copies it) and goes back into the back buffer after.
TEST_F(DisplayTest, TheScreenInTheBackBufferKeepsItsPixelsFromFrameToFrame) {
  START_OR_SKIP(16, 16, 0);
  g_FrameTiming.sleepTiming = true;  // no frame pacing between the presents
  EXPECT_TRUE(GR_ScreenInBackBuffer());
  ASSERT_TRUE(Start_Frame());
  const float red[4] = {1, 0, 0, 1};
  GR_D3D_Context->ClearRenderTargetView(GR_ScreenTexture->resources->targetView, red);
  EXPECT_EQ(ScreenPixel(3, 2), (ScreenRgba{255, 0, 0, 255}));
  std::vector<uint32_t> green(16 * 8, 0xFF00FF00u);
  GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(green.data()), GR_ScreenTexture, 0, 8, 16, 8);
  EXPECT_FALSE(GR_ScreenInBackBuffer());
  EXPECT_EQ(ScreenPixel(3, 13), (ScreenRgba{0, 255, 0, 255}));
  ASSERT_TRUE(End_Frame(true));
  EXPECT_TRUE(GR_ScreenInBackBuffer());
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
  }
  EXPECT_EQ(ScreenPixel(3, 2), (ScreenRgba{255, 0, 0, 255}));
  EXPECT_EQ(ScreenPixel(3, 13), (ScreenRgba{0, 255, 0, 255}));
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(GR_D3D_Device, g_Display.backBuffer);  // B G R A
  ASSERT_EQ(pixels.size(), 16u * 16 * 4);
  EXPECT_EQ(pixels[(2 * 16 + 3) * 4 + 2], 255);
  EXPECT_EQ(pixels[(13 * 16 + 3) * 4 + 1], 255);
  EXPECT_EQ(pixels[(13 * 16 + 3) * 4 + 2], 0);
}

// The back buffer takes no second colour target: a surface bound beside the screen gives the
// screen a texture of its own holding what it showed, both are drawn, and the present shows the
// screen and puts it back into the back buffer.
TEST_F(DisplayTest, ASurfaceBoundBesideTheScreenTakesTheScreenOutOfTheBackBufferForTheFrame) {
  START_OR_SKIP(16, 16, 0);
  g_FrameTiming.sleepTiming = true;
  ASSERT_TRUE(GR_ScreenInBackBuffer());
  ASSERT_TRUE(Start_Frame());
  const float red[4] = {1, 0, 0, 1};
  GR_D3D_Context->ClearRenderTargetView(GR_ScreenTexture->resources->targetView, red);
  const int32_t surface = GR_Surface_Create(16, 16, -1, kSurfaceRGBA8);
  ASSERT_TRUE(GR_Surface_PushTarget(1, surface));
  EXPECT_FALSE(GR_ScreenInBackBuffer());
  EXPECT_EQ(ScreenPixel(3, 2), (ScreenRgba{255, 0, 0, 255}));
  Graphics::Clear(0xFF00FF00u, 1.0f, 0, Graphics::kClearColour);  // green on both targets
  Graphics::SetRenderTarget(1, nullptr);
  ASSERT_TRUE(End_Frame(true));
  EXPECT_TRUE(GR_ScreenInBackBuffer());
  EXPECT_EQ(ScreenPixel(3, 2), (ScreenRgba{0, 255, 0, 255}));
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(GR_D3D_Device, g_Display.backBuffer);  // B G R A
  ASSERT_EQ(pixels.size(), 16u * 16 * 4);
  EXPECT_EQ(pixels[(2 * 16 + 3) * 4 + 1], 255);
  EXPECT_EQ(pixels[(2 * 16 + 3) * 4 + 2], 0);
  uint8_t* drawn = GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_Get(surface)->texture), 3, 2, 1, 1);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn[1], 255);
  Code_Free(drawn);
}

TEST_F(DisplayTest, DeviceCreationFallsBackThroughDriverTypes) {
  struct Case {
    int32_t hardware, warp;
    const char* trace;
    bool nullDevice;
    const char* stderrText;
  };
  const Case cases[] = {
      {kGpuErrInvalidArg, 0, "Graphics device: OpenGL, renderer [^\n]+\n", false, ""},
      {kGpuErrUnsupported, 0, "Graphics device: OpenGL, renderer [^\n]+ \\(second attempt\\)\n", false, ""},
      {kGpuErrUnsupported, kGpuErrUnsupported, "Graphics device: the null device \\(nothing is drawn\\)\n", true,
       "Win32 function failed: HRESULT: 0x887a0004\n\nCall:  at line"},
  };
  gpu_test::OffscreenWindow window(32, 32);
  for (const Case& c : cases) {
    console_.text.clear();
    Gpu_InjectCreateFailure(kGpuDriverHardware, c.hardware);
    Gpu_InjectCreateFailure(kGpuDriverWarp, c.warp);
    g_Display.window = window.window;
    ::testing::internal::CaptureStderr();
    GR_D3D_CreateDevice();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(GR_D3D_Device, nullptr);
    if (!c.nullDevice && GR_D3D_Device->IsNull()) GTEST_SKIP() << "no OpenGL context on the offscreen driver";
    EXPECT_THAT(console_.text, ::testing::MatchesRegex(c.trace));
    EXPECT_EQ(GR_D3D_Device->IsNull(), c.nullDevice);
    EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    if (c.nullDevice) {
      EXPECT_NE(err.find("in file /Graphics_DisplayM.cpp"), std::string::npos) << err;
    }
    GR_D3D_ReleaseDevice();
  }
}

TEST_F(DisplayTest, RemovalIsReportedOnceAndPresentRebuildsTheDevice) {
  START_OR_SKIP(40, 30, 0);
  StateManager_Apply(true);
  ASSERT_NE(g_StateManager.blend, nullptr);
  ASSERT_NE(g_StateManager.vertexBuffer0, nullptr);
  GpuDevice* first = GR_D3D_Device;
  GRTexture* drawn = Graphics::CreateTexture(4, 4, 0, 0, kSurfaceRGBA8);
  Graphics::PrefetchTexture(drawn);
  ASSERT_NE(drawn->resources, nullptr);
  const int32_t surface = GR_Surface_Create(4, 4, -1, kSurfaceRGBA8);
  Gpu_InjectDeviceRemoval(kGpuErrDeviceHung);
  uint32_t levels = 0;
  ::testing::internal::CaptureStderr();
  GR_D3D_CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(kGpuFormatR8G8B8A8Unorm, 2, &levels), "first");
  GR_D3D_CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(kGpuFormatR8G8B8A8Unorm, 2, &levels), "second");
  GR_D3D_CheckResult(kGpuErrFail, "third", "a/b.cpp", 3);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "Win32 function failed"), 1u) << err;
  EXPECT_NE(err.find("HRESULT: 0x887a0005\n\nCall: first at line"), std::string::npos) << err;
  EXPECT_NE(err.find("\nDevice lost - reason: 0x887a0006\n"), std::string::npos) << err;
  EXPECT_TRUE(g_Display.deviceLost);

  ASSERT_TRUE(Start_Frame());
  ASSERT_TRUE(End_Frame(true));
  EXPECT_NE(GR_D3D_Device, nullptr);
  EXPECT_FALSE(GR_D3D_Device->IsNull());
  EXPECT_FALSE(g_Display.deviceLost);
  EXPECT_TRUE(g_Display.deviceReady);
  EXPECT_EQ(g_Display.deviceGeneration, 2u);
  EXPECT_EQ(GR_D3D_Device->GetDeviceRemovedReason(), 0);
  EXPECT_FALSE(GR_Surface_Exists(surface)) << "the reset discards every surface";
  EXPECT_EQ(drawn->resources, nullptr);  // every texture's resources were released with the device
  EXPECT_EQ(g_StateManager.blend, nullptr);  // the old device's objects were released
  EXPECT_EQ(g_StateManager.vertexBuffer0, nullptr);
  ASSERT_NE(GR_ScreenTexture, nullptr);  // made again on the new device
  ASSERT_NE(GR_ScreenTexture->resources, nullptr);
  EXPECT_EQ(GR_ScreenTexture->resources->generation, 2u);
  Graphics::FreeTexture(drawn);
  EXPECT_EQ(g_StateManager.dirty, 0xFFFFFFFFu);
  ASSERT_NE(g_Display.backBuffer, nullptr);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.width, 40u);
  (void)first;
  // The new device draws: a clear of its back buffer reads back.
  const float white[4] = {1, 1, 1, 1};
  GR_D3D_Context->ClearRenderTargetView(g_Display.backBufferView, white);
  EXPECT_EQ(gpu_test::ReadBack(GR_D3D_Device, g_Display.backBuffer)[0], 255);
  // Reports are heard again.
  ::testing::internal::CaptureStderr();
  GR_D3D_CheckResult(kGpuErrFail, "again", "x\\y\\z.cpp", 9);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HRESULT: 0x80004005\n\nCall: again at line 9 in file \\z.cpp"), std::string::npos) << err;

  // Removal whose reason is the removal itself goes to the debug console only; a swap-chain
  // resize that finds the device removed rebuilds it.
  Gpu_InjectDeviceRemoval(kGpuErrDeviceRemoved);
  console_.text.clear();
  ::testing::internal::CaptureStderr();
  GR_D3D_CheckResult(kGpuErrDeviceRemoved, "gone", "f.cpp", 1);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_NE(console_.text.find("Device lost - reason: 0x887a0005"), std::string::npos);
  GR_D3D_ResizeSwapChain(g_Display.window, 50, 20, 0);
  EXPECT_EQ(g_Display.deviceGeneration, 3u);
  EXPECT_FALSE(g_Display.deviceLost);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.width, 50u);
}

TEST_F(DisplayTest, VsyncFallsBackToSleepTimingAndPacesOnTheSleepPath) {
  START_OR_SKIP(32, 32, kDisplayFlagVsync);
  TestClock::counter = 1000000;
  TestClock::waits.clear();
  Clock_SetOps(&kTestClock);
  Timing_Init();
  g_FrameTiming.targetSpeed = 60;
  g_FrameTiming.vsyncDivisor = 1;
  g_FrameTiming.displayRefreshRate = g_FrameTiming.dwmRefreshRate = 60.0f;
  const int64_t before = Timing_GetMicroseconds();
  ASSERT_TRUE(End_Frame(true));
  const int64_t slept = Timing_GetMicroseconds() - before;
  // 16666 - 1500: the timer covers all but the 10 ms margin, the clock is polled for the rest.
  EXPECT_EQ(TestClock::waits, std::vector<int64_t>{5000});
  EXPECT_GE(slept, 15166);
  EXPECT_LT(slept, 15166 + 1000);
  EXPECT_TRUE(g_FrameTiming.sleepFallback);
  EXPECT_GE(g_FrameTiming.vsyncWaitTime, 15166);
  EXPECT_EQ(Count(console_.text,
                  "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n"),
            1u);
  // On the fallback the present no longer waits.
  TestClock::waits.clear();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(End_Frame(true));
  EXPECT_TRUE(TestClock::waits.empty());
  EXPECT_EQ(g_FrameTiming.vsyncWaitTime, 0);
  EXPECT_EQ(Count(console_.text, "Vsync timing not supported"), 1u);
  // A display mode change tries the timed wait again.
  GR_D3D_HandleReset();
  EXPECT_FALSE(g_FrameTiming.sleepFallback);
}

TEST_F(DisplayTest, VsyncWaitCasesAndDriftBounds) {
  Clock_SetOps(&kTestClock);
  TestClock::counter = 0;
  Timing_Init();
  struct Case {
    int32_t divisor, countdown;
    int64_t elapsed;
    bool result;
    bool waited;
  };
  const Case cases[] = {
      {0, 0, 1000, true, false},    // the display does not pace the game
      {1, 1, 1000, false, false},   // the frame of the display change
      {1, 0, 20000, true, false},   // already late
  };
  for (const Case& c : cases) {
    g_FrameTiming = GR_FrameTiming{};
    g_FrameTiming.vsyncDivisor = c.divisor;
    g_DisplayChangeCountdown = c.countdown;
    g_FrameTiming.lastEnd = Timing_GetMicroseconds();
    TestClock::counter += c.elapsed;
    TestClock::waits.clear();
    EXPECT_EQ(GR_D3D_WaitForVsync(), c.result);
    EXPECT_EQ(!TestClock::waits.empty(), c.waited);
  }
  g_DisplayChangeCountdown = 0;
  // A long stall never pushes the drift past one refresh period.
  g_FrameTiming = GR_FrameTiming{};
  g_FrameTiming.vsyncDivisor = 0;
  GR_D3D_WaitForVsync();
  TestClock::counter += 5000000;
  GR_D3D_WaitForVsync();
  EXPECT_EQ(g_FrameTiming.drift, -16666);
  for (int i = 0; i < 50; ++i) GR_D3D_WaitForVsync();
  EXPECT_EQ(g_FrameTiming.drift, 16666);
}

TEST_F(DisplayTest, ResizeAndFullscreenToggleKeepTheRecordInStep) {
  START_OR_SKIP(64, 48, 0);
  const int32_t surface = GR_Surface_Create(4, 4, -1, kSurfaceRGBA8);
  int32_t mw = 0, mh = 0;
  GR_GetMonitorSize(&mw, &mh);
  ASSERT_GT(mw, 100);
  // The window procedure asks for 100 x 80; the frame loop applies it while counting down.
  g_Display.pendingWidth = 100;
  g_Display.pendingHeight = 80;
  GR_Window_ApplySize();
  int32_t cw = 0, ch = 0;
  Window_Ops().getClientSize(g_Display.window, &cw, &ch);
  EXPECT_EQ(cw, 100);
  EXPECT_EQ(ch, 80);
  EXPECT_EQ(g_Display.renderWidth, 64);  // clamped to the client size the record knows
  EXPECT_EQ(g_Display.pendingWidth, 100);
  g_DisplayChangeCountdown = 1;
  ASSERT_TRUE(GR_D3D_HandleReset());
  g_DisplayChangeCountdown = 0;
  EXPECT_EQ(g_Display.backBufferWidth, 100);
  EXPECT_EQ(g_Display.backBufferHeight, 80);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.width, 100u);
  EXPECT_EQ(g_Display.clientWidth, 100);
  EXPECT_EQ(g_Display.lastWindowedWidth, 100);
  EXPECT_EQ(g_Display.renderWidth, 100);
  EXPECT_EQ(g_Display.renderHeight, 80);
  EXPECT_EQ(g_Display.pendingWidth, -1);
  EXPECT_EQ(g_CurrentViewport.w, 100);
  EXPECT_NE(console_.text.find("Resizing swap chain...\n"), std::string::npos);
  EXPECT_NE(console_.text.find("Resizing window..."), std::string::npos);
  EXPECT_FALSE(GR_Surface_Exists(surface));

  // Fullscreen: everything takes the monitor size; the windowed size is kept for the way back.
  g_Display.fullscreenWanted = true;
  GR_D3D_HandleReset();
  EXPECT_TRUE(g_Display.fullscreenActive);
  EXPECT_TRUE(g_Display.windowFullscreen);
  EXPECT_TRUE(Window_Ops().getFullscreen(g_Display.window));
  EXPECT_EQ(g_Display.backBufferWidth, mw);
  EXPECT_EQ(g_Display.backBufferHeight, mh);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.width, static_cast<uint32_t>(mw));
  EXPECT_EQ(g_Display.outputWidth, mw);
  EXPECT_EQ(g_Display.lastWindowedWidth, 100);
  // While fullscreen a pending size does not change the buffers.
  g_Display.pendingWidth = 30;
  g_Display.pendingHeight = 20;
  GR_D3D_HandleReset();
  EXPECT_EQ(g_Display.backBufferWidth, mw);
  EXPECT_EQ(g_Display.lastWindowedWidth, 100);

  g_Display.fullscreenWanted = false;
  GR_D3D_HandleReset();
  EXPECT_FALSE(g_Display.fullscreenActive);
  EXPECT_FALSE(Window_Ops().getFullscreen(g_Display.window));
  EXPECT_EQ(g_Display.backBufferWidth, 100);
  EXPECT_EQ(g_Display.backBufferHeight, 80);
  EXPECT_EQ(g_Display.backBuffer->textureDesc.height, 80u);
  EXPECT_EQ(g_Display.renderWidth, 100);
}

class NullWindowDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    Window_SetOps(&Window_NullOps());
    Window_NullSetMonitor(1920, 1080, 60);
    window_ = Window_Ops().create("", 640, 480);
  }
  void TearDown() override {
    DisplayTest::TearDown();
    Window_SetOps(&Window_NullOps());
    Window_Ops().destroy(window_);
    Window_NullSetMonitor(1024, 768, 60);
    Window_SetOps(nullptr);
  }
  PlatWindow* window_ = nullptr;
};

TEST_F(NullWindowDisplayTest, StartingFullscreenThenWindowedRestoresTheStartSizeCentred) {
  ::testing::internal::CaptureStderr();
  GR_D3D_Init(window_, 640, 480, kDisplayFlagFullscreen);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("using the null device"), std::string::npos);
  ASSERT_NE(GR_D3D_Device, nullptr);
  EXPECT_TRUE(GR_D3D_Device->IsNull());
  EXPECT_EQ(g_Display.backBufferWidth, 1920);
  EXPECT_EQ(g_Display.clientHeight, 1080);
  EXPECT_EQ(g_Display.startWindowedWidth, 640);
  EXPECT_TRUE(g_Display.fullscreenActive);
  g_Display.fullscreenWanted = false;
  GR_D3D_HandleReset();
  EXPECT_EQ(g_Display.backBufferWidth, 640);
  EXPECT_EQ(g_Display.backBufferHeight, 480);
  EXPECT_EQ(g_Display.startWindowedWidth, -1);
  EXPECT_FALSE(g_Display.fullscreenActive);
  int32_t x = 0, y = 0;
  Window_Ops().getPosition(window_, &x, &y);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 300);
  // A mode change at the same size keeps the corner where it is.
  Window_Ops().setPosition(window_, 10, 20);
  GR_D3D_HandleReset();
  Window_Ops().getPosition(window_, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
}

TEST_F(NullWindowDisplayTest, RenderSizeClampsAndMsaaNeedsSupport) {
  ::testing::internal::CaptureStderr();
  GR_D3D_Init(window_, 640, 480, 0);
  ::testing::internal::GetCapturedStderr();
  GR_SetRenderSize(800, 300);
  EXPECT_EQ(g_Display.renderWidth, 640);
  EXPECT_EQ(g_Display.renderHeight, 300);
  EXPECT_FLOAT_EQ(g_ViewRecord.width, 640.0f);
  EXPECT_FLOAT_EQ(g_ViewRecord.height, 300.0f);
  g_ViewRecord.width = -1;
  GR_SetRenderSize(800, 300);
  EXPECT_FLOAT_EQ(g_ViewRecord.width, -1.0f);  // the same size twice sets the view once
  g_Display.msaaSupportMask = 2u | 4u;
  const std::pair<int32_t, int32_t> levels[] = {{4, 4}, {2, 2}, {8, 0}, {3, 0}, {6, 0}, {0, 0}, {-4, 0}};
  for (const auto& [asked, stored] : levels) {
    GR_D3D_SetMSAALevel(asked);
    EXPECT_EQ(g_Display.msaaLevel, stored) << asked;
  }
}

// Under "-headless" a report never waits on a message box, even with a dialog installed.
TEST_F(NullWindowDisplayTest, HeadlessReportsGoToStderr) {
  static int boxes = 0;
  static const DialogOps kBox = {[](const char*, const char*, bool) { ++boxes; },
                                 [](const char*, bool) { return 0; }};
  Dialog_SetOps(&kBox);
  const bool saved = g_bDialogsDisabled;
  g_bDialogsDisabled = true;
  ::testing::internal::CaptureStderr();
  GR_D3D_CheckResult(kGpuErrInvalidArg, "call", "p/q.cpp", 7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  g_bDialogsDisabled = saved;
  Dialog_SetOps(nullptr);
  EXPECT_EQ(boxes, 0);
  EXPECT_NE(err.find("Win32 function failed: HRESULT: 0x80070057\n\nCall: call at line 7 in file /q.cpp"),
            std::string::npos);
}

}  // namespace
