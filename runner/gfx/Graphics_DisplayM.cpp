// The display module: device, swap chain, frames, presentation and display modes.
#include "gfx/Graphics_DisplayM.h"

#include "gfx/Graphics_Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "core/DebugMarks.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/VertexBuilderM.h"
#include "platform/dialog.h"
#include "platform/window.h"

using namespace plat;

// Owns the graphics device, swap chain and back buffer, and carries frames from their opening
// through to presentation. Start-up creates the device, then the swap chain, then the objects made
// on the device; a reset tears these down and rebuilds them under a new generation number. A frame
// runs from Start_Frame to End_Frame, which flushes the batched vertices, copies the screen into
// the back buffer if it was drawn elsewhere, paces itself and presents. Sizes and modes meet in
// g_Display and pacing state in g_FrameTiming. Display-mode changes resize the swap chain and then
// rebuild what depends on its size.
GR_DisplayRecord g_Display;
GpuDevice* GR_D3D_Device = nullptr;
// Device and context point at one object, so the teardown code releases it through GR_D3D_Device
// and merely nulls this pointer. Releasing both would drop the same object twice.
GpuDevice* GR_D3D_Context = nullptr;
GpuSwapChain* g_SwapChain = nullptr;
GR_FrameTiming g_FrameTiming;
int32_t g_DisplayChangeCountdown = 0;
GR_DisplayNeighbours g_DisplayNeighbours{};
// Both rectangles are recorded even when there is no context, so readers see the last requested
// values either way.
GR_Rect g_CurrentViewport{0, 0, 0, 0};
GR_Rect g_CurrentScissor{0, 0, 0, 0};

namespace {

constexpr const char* kSourcePath = "Files/Graphics_API/WinMetro/Graphics_DisplayM.cpp";
// The line number is taken where the macro is expanded, so a report points at the checked call
// rather than at the checking function.
#define CHECK_RESULT(result, call) GR_D3D_CheckResult((result), (call), kSourcePath, __LINE__)

// Lets the optional neighbour hooks be called without a null test at each place; a null hook is
// skipped and its arguments are dropped.
template <typename F, typename... A>
void Call(F* hook, A... args) {
  if (hook != nullptr) hook(args...);
}

void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

// Takes the pointer by reference and nulls it after the release, so a second call on the same
// pointer does nothing. The teardown paths overlap and depend on this.
void ReleaseObject(auto*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Releases views before the resources they look into. This has to happen before the swap chain's
// buffers are resized, because a remaining reference to a back buffer makes ResizeBuffers fail in
// Direct3D.
void ReleaseBackBuffer() {
  ReleaseObject(g_Display.backBufferDepthView);
  ReleaseObject(g_Display.backBufferDepth);
  ReleaseObject(g_Display.backBufferView);
  ReleaseObject(g_Display.backBuffer);
}

// A bound render target is a reference held by the context, so targets are unbound before the back
// buffer is released.
void UnbindTargets() {
  if (GR_D3D_Context != nullptr) GR_D3D_Context->OMSetRenderTargets(0, nullptr, nullptr);
}

// Clears the bound targets (colour 0, depth 1, stencil 0).
void ClearBound() {
  if (g_DisplayNeighbours.clearTargets != nullptr) {
    g_DisplayNeighbours.clearTargets(0, 1.0f, 0);
  } else if (GR_D3D_Context != nullptr && g_Display.backBufferView != nullptr) {
    const float black[4] = {0, 0, 0, 0};
    GR_D3D_Context->ClearRenderTargetView(g_Display.backBufferView, black);
  }
}

void CreateDeviceObjects() {
  GR_CreateDefaultTextures();
  VertexBuilder_CreateDefaultShaders();
  ShaderProgram_RecreateAll();
}

// Drops what was built on the device: default textures, vertex builder objects, shader programs,
// textures and cached state objects. It runs while the old device still exists, and
// CreateDeviceObjects is the counterpart that runs once a new one is in place.
void ReleaseDeviceObjects() {
  GR_FreeDefaultTextures();
  VertexBuilder_ReleaseAll();
  ShaderProgram_ReleaseAll();
  Graphics::FlushAllTextures(true);
  StateManager_ReleaseAll();
}

// Reports go to a message box; without a display or under "-headless" they go to stderr and
// never wait for anybody.
void ShowReport(const char* text) {
  if (g_bDialogsDisabled || !Window_Ops().hasDisplay()) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    return;
  }
  Dialog_Ops().messageBox("", text, true);
}

int32_t MonitorOf(PlatWindow* window) { return window != nullptr ? Window_Ops().getMonitorIndex(window) : 0; }

// Equal read and write indices mean an empty ring, so the old entries in waitRing need no
// clearing. The long-wait count must be zeroed along with them, since it counts entries that are
// no longer in the ring.
void ZeroVsyncStatistics() {
  g_FrameTiming.longWaitCount = 0;
  g_FrameTiming.writeIndex = 0;
  g_FrameTiming.readIndex = 0;
}

}  // namespace

// ---- device and swap chain ----------------------------------------------------------------------

void GR_D3D_CheckResult(int32_t result, const char* call, const char* sourcePath, int32_t line) {
  // Success codes are zero or positive, so statuses such as occlusion pass silently. Once the
  // device is lost, later failures are consequences of that and are not reported until
  // GR_D3D_CreateDevice clears the flag.
  if (result >= 0 || g_Display.deviceLost) return;
  const char* path = sourcePath != nullptr ? sourcePath : "";
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  // Both pointers lie in the same string, so the greater one is the later separator and either
  // path style works. The name keeps its leading separator: "a/b.cpp" is reported as "/b.cpp".
  const char* name = std::max(slash != nullptr ? slash : path, back != nullptr ? back : path);
  char text[1024];
  int n = std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                        static_cast<uint32_t>(result), call != nullptr ? call : "", line, name);
  // The flag is set before the reason is queried and the report is shown, so failures met from
  // here on stay quiet. The reason is appended only if the first part fitted the buffer, as
  // snprintf returns the length it wanted rather than the length it wrote.
  if (result == kGpuErrDeviceRemoved) {
    g_Display.deviceLost = true;
    const int32_t reason = GR_D3D_Device != nullptr ? GR_D3D_Device->GetDeviceRemovedReason() : 0;
    if (n > 0 && static_cast<size_t>(n) < sizeof text)
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\nDevice lost - reason: 0x%x\n",
                    static_cast<uint32_t>(reason));
    // A plain removal goes to the debug console without a message box, since the callers that meet
    // it can recover through GR_D3D_ResetDevice. Another reason, such as a hang, falls through to
    // ShowReport.
    if (reason == kGpuErrDeviceRemoved) {
      Trace(text);
      return;
    }
  }
  ShowReport(text);
}

constexpr const char* kNullDeviceLine = "Graphics device: the null device (nothing is drawn)\n";

void GR_D3D_CreateDevice() {
  // Cleared first so that a failure to create this device is reported even when the previous
  // device was lost.
  g_Display.deviceLost = false;
  static constexpr int32_t kLevels[] = {kGpuLevel11_1, kGpuLevel11_0, kGpuLevel10_1, kGpuLevel10_0,
                                        kGpuLevel9_3,  kGpuLevel9_2,  kGpuLevel9_1};
  static constexpr GpuDriverType kDrivers[] = {kGpuDriverHardware, kGpuDriverWarp};
  int32_t result = kGpuErrFail;
  GpuDevice* device = nullptr;
  int32_t level = 0;
  GpuDriverType used = kGpuDriverHardware;
  // Tries the hardware driver first and WARP second, and stops at the first success. The level
  // list runs from highest to lowest.
  for (GpuDriverType driver : kDrivers) {
    result = Gpu_Ops().createDevice(g_Display.window, driver, kGpuCreateBgraSupport, kLevels, 7, &device, &level);
    // A runtime that doesn't know level 11.1 rejects the whole list as an invalid argument. The
    // second try starts one entry later and passes 6 levels instead of 7, so it begins at 11.0.
    if (result == kGpuErrInvalidArg)
      result = Gpu_Ops().createDevice(g_Display.window, driver, kGpuCreateBgraSupport, kLevels + 1, 6, &device, &level);
    if (result >= 0) {
      used = driver;
      break;
    }
  }
  CHECK_RESULT(result, "");
  if (result < 0) {
    // No OpenGL context could be made: the null device keeps every later call harmless.
    std::fprintf(stderr, "Graphics device: %s; using the null device\n", Window_Ops().lastError());
    result = Gpu_NullOps().createDevice(g_Display.window, kGpuDriverNull, 0, kLevels + 1, 6, &device, &level);
    if (result < 0) device = nullptr;
    else Trace(kNullDeviceLine);
  } else if (device->IsNull()) {
    Trace(kNullDeviceLine);  // no window ("-headless"): the null layer was chosen
  } else {
    // Which device and renderer draw: the driver's own name for it ("llvmpipe ..." is software).
    GpuAdapterDesc desc;
    device->GetAdapterDesc(&desc);
    std::string line = std::string("Graphics device: OpenGL, renderer ") + desc.description;
    if (used != kGpuDriverHardware) line += " (second attempt)";
    Trace((line + "\n").c_str());
  }
  GR_D3D_Device = GR_D3D_Context = device;
  g_Display.featureLevel = device != nullptr ? level : 0;
  g_Display.deviceLost = false;
}

void GR_D3D_ResizeSwapChain(PlatWindow* window, int32_t width, int32_t height, uint32_t flags) {
  // The window, flags and size are recorded before the device test, so the record is right without
  // a device. GR_D3D_ResetDevice also reads them back to rebuild the swap chain at this size.
  g_Display.window = window;
  g_Display.displayFlags = flags;
  g_Display.backBufferWidth = width;
  g_Display.backBufferHeight = height;
  if (GR_D3D_Device == nullptr) return;
  if (g_SwapChain != nullptr) {
    Trace("Resizing swap chain...\n");
    g_Display.resizing = true;
    // The screen may be living in the back buffer, so it has to move out before that buffer is
    // released below.
    GR_ScreenLeavesBackBuffer(true);
    UnbindTargets();
    ReleaseBackBuffer();
    // The buffers are resized before the fullscreen switch and again after it, because the switch
    // can change the window's size. The result of the second call is the one that is checked.
    g_SwapChain->ResizeBuffers(2, static_cast<uint32_t>(width), static_cast<uint32_t>(height), kGpuFormatB8G8R8A8Unorm);
    if (g_Display.fullscreenWanted) {
      if (g_SwapChain->SetFullscreenState(true) == kGpuErrNotCurrentlyAvailable) {
        Trace("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        g_Display.fullscreenActive = false;
      } else {
        g_Display.fullscreenActive = true;
      }
    } else {
      g_SwapChain->SetFullscreenState(false);
      g_Display.fullscreenActive = false;
    }
    const int32_t result =
        g_SwapChain->ResizeBuffers(2, static_cast<uint32_t>(width), static_cast<uint32_t>(height), kGpuFormatB8G8R8A8Unorm);
    g_Display.resizing = false;
    // The reset builds a new device and comes back into this function with no swap chain, taking
    // the creation path. That nested call has already fetched the new back buffer, so this one
    // must return without doing it again.
    if (result == kGpuErrDeviceRemoved) {
      GR_D3D_ResetDevice();
      return;
    }
    CHECK_RESULT(result, "");
  } else {
    // The creation path runs at start-up and from GR_D3D_ResetDevice. By then the old back buffer
    // has been released, so its pointers are cleared here without another release.
    UnbindTargets();
    g_Display.backBuffer = nullptr;
    g_Display.backBufferView = nullptr;
    GR_D3D_Context->Flush();
    GR_D3D_Device->GetAdapterDesc(&g_Display.adapter);
    GpuOutputDesc output;
    if (GR_D3D_Device->EnumOutput(0, &output) != kGpuErrNotFound) {
      g_Display.outputWidth = output.right - output.left;
      g_Display.outputHeight = output.bottom - output.top;
    }
    GpuSwapChainDesc desc;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.format = kGpuFormatB8G8R8A8Unorm;
    desc.bufferCount = 1;
    desc.window = window;
    desc.windowed = !g_Display.fullscreenWanted;
    const int32_t result = GR_D3D_Device->CreateSwapChain(desc, &g_SwapChain);
    if (result < 0) g_SwapChain = nullptr;
    CHECK_RESULT(result, "pDXGIFactory->CreateSwapChain");
    // Occlusion is a success status, so the swap chain exists but is not fullscreen. Wanted and
    // active then differ, which is how GR_D3D_ApplyDisplayMode knows that the switch still has to
    // be made.
    if (g_Display.fullscreenWanted && result == kGpuStatusOccluded) {
      Trace("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
      g_Display.fullscreenActive = false;
    } else {
      g_Display.fullscreenActive = g_Display.fullscreenWanted;
    }
    if (g_SwapChain == nullptr) return;
  }
  CHECK_RESULT(g_SwapChain->GetBuffer(&g_Display.backBuffer), "g_SwapChain->GetBuffer");
  if (g_Display.backBuffer == nullptr) return;
  CHECK_RESULT(GR_D3D_Device->CreateRenderTargetView(g_Display.backBuffer, 0, &g_Display.backBufferView),
               "GR_D3D_Device->CreateRenderTargetView");
  // A back buffer that keeps its pixels between presents, with a depth-stencil buffer of its own,
  // can hold the screen itself (GR_CreateScreenTexture).
  if (g_SwapChain->KeepsContents() && g_SwapChain->GetDepthBuffer(&g_Display.backBufferDepth) >= 0 &&
      GR_D3D_Device->CreateDepthStencilView(g_Display.backBufferDepth, &g_Display.backBufferDepthView) < 0)
    ReleaseObject(g_Display.backBufferDepth);
  const GpuTexture2DDesc& desc = g_Display.backBuffer->textureDesc;
  const GpuViewport viewport{0, 0, static_cast<float>(desc.width), static_cast<float>(desc.height), 0, 1};
  GR_D3D_Context->RSSetViewports(1, &viewport);
  GR_D3D_Context->OMSetRenderTargets(1, &g_Display.backBufferView, nullptr);
  const float black[4] = {0, 0, 0, 1};
  if (g_Display.backBufferView != nullptr) GR_D3D_Context->ClearRenderTargetView(g_Display.backBufferView, black);
  // Reaching this point uses up the pending size. GR_D3D_ApplyDisplayMode therefore copies what it
  // needs from it before calling here.
  g_Display.pendingWidth = g_Display.pendingHeight = -1;
}

bool GR_D3D_CreateDisplay(PlatWindow* window, int32_t width, int32_t height, uint32_t flags) {
  g_Display.window = window;
  // Fullscreen start takes the monitor's size for the back buffer and client area. The requested
  // size is kept as the start windowed size, which GR_D3D_ApplyDisplayMode uses the first time the
  // game leaves fullscreen. The window is stored above because GR_GetMonitorSize reads it from the
  // record.
  if ((flags & kDisplayFlagFullscreen) != 0) {
    int32_t mw = 0, mh = 0;
    GR_GetMonitorSize(&mw, &mh);
    g_Display.startWindowedWidth = width;
    g_Display.startWindowedHeight = height;
    width = mw;
    height = mh;
    g_Display.backBufferWidth = g_Display.clientWidth = mw;
    g_Display.backBufferHeight = g_Display.clientHeight = mh;
    g_Display.fullscreenWanted = g_Display.fullscreenActive = g_Display.windowFullscreen = true;
  } else {
    g_Display.fullscreenWanted = g_Display.fullscreenActive = g_Display.windowFullscreen = false;
  }
  g_Display.msaaLevel = 0;
  g_Display.vsync = (flags & kDisplayFlagVsync) != 0;
  GR_D3D_CreateDevice();
  GR_D3D_ResizeSwapChain(window, width, height, flags);
  // The monitor the window starts on counts as the one of the last presentation.
  g_FrameTiming.lastMonitor = MonitorOf(window);
  g_Display.maxTextureSize = GR_D3D_Device != nullptr ? static_cast<int32_t>(GR_D3D_Device->MaxTexture2DSize()) : 0;
  // The generation is the new device's before anything is made on it, so what is made now is current.
  g_Display.deviceGeneration = 1;
  CreateDeviceObjects();
  StateBlock_MarkAllDirty();
  g_Display.deviceReady = true;
  g_Display.textureInterpolation = (flags & kDisplayFlagInterpolate) != 0;
  g_Display.appSurfaceFlag = (flags & kDisplayFlagAppSurface) != 0;
  // The mask is built in two passes: the first adds the counts that work for colour, the second
  // removes those that fail for depth-stencil. Each count is a power of two and serves as its own
  // bit. If colour takes 2, 4 and 8 but depth takes only 2 and 4, the mask goes from 14 to 6.
  g_Display.msaaSupportMask = 0;
  if (GR_D3D_Device != nullptr) {
    for (uint32_t count : {2u, 4u, 8u, 16u}) {
      uint32_t levels = 0;
      CHECK_RESULT(GR_D3D_Device->CheckMultisampleQualityLevels(kGpuFormatR8G8B8A8Unorm, count, &levels),
                   "GR_D3D_Device->CheckMultisampleQualityLevels");
      if (levels > 0) g_Display.msaaSupportMask |= count;
    }
    for (uint32_t count : {2u, 4u, 8u, 16u}) {
      uint32_t levels = 0;
      CHECK_RESULT(GR_D3D_Device->CheckMultisampleQualityLevels(kGpuFormatD24UnormS8Uint, count, &levels),
                   "GR_D3D_Device->CheckMultisampleQualityLevels");
      if (levels == 0) g_Display.msaaSupportMask &= ~count;
    }
  }
  return true;
}

bool GR_D3D_Init(PlatWindow* window, int32_t width, int32_t height, uint32_t flags) {
  if (window != nullptr) Window_Ops().getClientSize(window, &g_Display.clientWidth, &g_Display.clientHeight);
  // The windowed size is taken before GR_D3D_CreateDisplay, which replaces the client size with
  // the monitor's when starting in fullscreen.
  g_Display.lastWindowedWidth = g_Display.clientWidth;
  g_Display.lastWindowedHeight = g_Display.clientHeight;
  g_Display.renderWidth = std::min(width, g_Display.clientWidth);
  g_Display.renderHeight = std::min(height, g_Display.clientHeight);
  const bool result = GR_D3D_CreateDisplay(window, width, height, flags);
  float identity[16];
  Matrix_Identity(identity);
  GR_SetMatrix(kMatrixWorld, identity);
  GR_Texture_ClearTable();
  g_RenderStateManager.SetDefaults();
  GR_ResetState();
  ClearBound();
  if (GR_D3D_Device != nullptr) {
    VertexBuilder_Flush();
    GR_D3D_SetViewportRect(0, 0, g_Display.backBufferWidth, g_Display.backBufferHeight);
  }
  GR_SetView(0, 0, static_cast<float>(g_Display.backBufferWidth), static_cast<float>(g_Display.backBufferHeight), 0.0f);
  Call(g_DisplayNeighbours.initDebugOverlay);
  GR_CreateWhitePixelTexture();
  return result;
}

// Rebuilds everything after the device was removed or reset, in the order swap chain, back buffer,
// surfaces, device objects, device. The window, size and flags come from the record, so the new
// swap chain matches the old one.
void GR_D3D_ResetDevice() {
  ReleaseObject(g_SwapChain);
  UnbindTargets();
  ReleaseBackBuffer();
  // Direct3D puts off destroying released objects until the context is flushed, so the flush lets
  // the swap chain and its buffers really go before a new chain is made for the same window.
  if (GR_D3D_Context != nullptr) GR_D3D_Context->Flush();
  GR_Surface_FreeAll();
  ReleaseDeviceObjects();
  g_Display.deviceReady = false;
  ReleaseObject(GR_D3D_Device);
  GR_D3D_Context = nullptr;
  GR_D3D_CreateDevice();
  GR_D3D_ResizeSwapChain(g_Display.window, g_Display.backBufferWidth, g_Display.backBufferHeight, g_Display.displayFlags);
  // Raised before the device objects are made, so that they carry the new generation while records
  // from the old device become stale.
  ++g_Display.deviceGeneration;
  CreateDeviceObjects();
  StateBlock_MarkAllDirty();
  g_Display.deviceReady = true;
}

void GR_D3D_ReleaseDevice() {
  ReleaseDeviceObjects();
  ReleaseObject(g_SwapChain);
  if (GR_D3D_Device != nullptr) {
    UnbindTargets();
    ReleaseBackBuffer();
    GR_D3D_Context->Flush();
    GR_Surface_FreeAll();
    ReleaseObject(GR_D3D_Device);
    GR_D3D_Context = nullptr;
    ReleaseDeviceObjects();
  }
  g_Display.deviceReady = false;
}

// Frees what lives on the device while the device still exists, then releases the device itself.
void GR_D3D_Shutdown() {
  GR_FreeWhitePixelTexture();
  GR_Surface_FreeAll();
  VertexBuffer_ReleaseDeviceCopies();
  GR_D3D_ReleaseDevice();
}

// ---- frames --------------------------------------------------------------------------------------

void GR_D3D_BeginFrame() {
  // The open flag makes a second begin within one frame harmless. It is cleared in
  // GR_D3D_EndFrame, so the two must be paired.
  if (g_FrameTiming.frameOpen != 0 || GR_D3D_Device == nullptr) return;
  GR_ResetTextureStages();
  Graphics::SetRenderTarget(0, GR_ScreenTexture);
  g_FrameTiming.frameOpen = 1;
  Call(g_DisplayNeighbours.overlayFrameStart);
}

void GR_D3D_EndFrame() {
  if (g_FrameTiming.frameOpen == 0) return;
  // The overlay draws before the flush so that its vertices still go out with this frame.
  Call(g_DisplayNeighbours.overlayRender);
  if (GR_D3D_Device != nullptr) {
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
    g_FrameTiming.frameOpen = 0;
  }
}

bool Start_Frame() {
  const ProfilerPhaseMark mark(kPhaseStartFrame);
  if (GR_D3D_Device == nullptr) return false;
  GR_D3D_BeginFrame();
  return true;
}

bool End_Frame(bool present) {
  const ProfilerPhaseMark mark(kPhaseEndFrame);
  if (GR_D3D_Device == nullptr) return false;
  GR_D3D_EndFrame();
  if (present) {
    const int64_t before = Timing_GetMicroseconds();
    GR_D3D_Present();
    // The time spent waiting for vertical sync is taken out, leaving the cost of presenting: 9000
    // microseconds in all with 7000 of waiting gives 2000.
    g_FrameTiming.presentTime = Timing_GetMicroseconds() - before - g_FrameTiming.vsyncWaitTime;
  } else {
    // A frame that isn't presented is still paced, so skipping the present doesn't make the game
    // run faster.
    GR_D3D_WaitForVsync();
    g_FrameTiming.presentTime = 0;
  }
  return true;
}

void GR_D3D_BlitScreen() {
  if (GR_D3D_Device == nullptr || GR_ScreenTexture == nullptr) return;
  if (GR_ScreenInBackBuffer()) {
    // The screen was drawn into the back buffer: there is nothing to copy.
    VertexBuilder_Flush();
    return;
  }
  // No colour target on a new level binds the back buffer.
  Graphics::PushRenderTarget();
  for (uint32_t slot = 0; slot < 4; ++slot) Graphics::SetRenderTarget(slot, nullptr);
  // The quad is given directly in clip space, so all three matrices become identity for the draw.
  // The caller's matrices are copied out first and put back after the flush.
  float saved[3][16], identity[16];
  std::copy(g_Matrices[kMatrixWorld], g_Matrices[kMatrixWorld] + 16, saved[0]);
  std::copy(g_Matrices[kMatrixView], g_Matrices[kMatrixView] + 16, saved[1]);
  std::copy(g_Matrices[kMatrixProjection], g_Matrices[kMatrixProjection] + 16, saved[2]);
  Matrix_Identity(identity);
  GR_SetMatrices(identity, identity, identity);
  // Blending is switched off before the save, so the saved block holds it as off. That is why it
  // is set explicitly again after the restore, and it ends up on whatever it was before the blit.
  StateBlock_SetRenderState(kRsBlendEnable, 0);
  StateBlock_Save();
  StateBlock_SetRenderState(kRsColourWriteEnable, 15);
  StateBlock_SetRenderState(kRsAlphaTestEnable, 0);
  StateBlock_SetRenderState(kRsCullMode, 0);
  StateBlock_SetRenderState(kRsZEnable, 0);
  GR_D3D_SetViewportRect(0, 0, g_Display.backBufferWidth, g_Display.backBufferHeight);
  struct BlitVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  static_assert(sizeof(BlitVertex) == 24);
  if (auto* v = static_cast<BlitVertex*>(VertexBuilder_AllocVerts(kPrTriangleStrip, GR_ScreenTexture, kVertexFormatTextured, 4))) {
    // The strip runs bottom left, top left, bottom right, top right. Clip space has y pointing up
    // while texture v points down, so v is 1 at y = -1.
    v[0] = {0, 1, 0xFFFFFFFFu, -1, -1, 0};
    v[1] = {0, 0, 0xFFFFFFFFu, -1, 1, 0};
    v[2] = {1, 1, 0xFFFFFFFFu, 1, -1, 0};
    v[3] = {1, 0, 0xFFFFFFFFu, 1, 1, 0};
  }
  // The vertices are only batched until this flush, so it must come before the matrices and states
  // are put back, or the quad would be drawn with the restored ones.
  VertexBuilder_Flush();
  GR_SetMatrices(saved[0], saved[1], saved[2]);
  StateBlock_Restore();
  StateBlock_SetRenderState(kRsBlendEnable, 1);
  GR_D3D_SetViewportRect(0, 0, g_Display.backBufferWidth, g_Display.backBufferHeight);
  Graphics::PopRenderTarget();
}

// Paces a frame against the target speed and returns true when no wait was needed, either because
// pacing is off or because the frame is already due. Present uses the answer to choose its sync
// interval. Times are in microseconds.
bool GR_D3D_WaitForVsync() {
  GR_FrameTiming& t = g_FrameTiming;
  const int64_t previousEnd = t.lastEnd;
  const int64_t now = Timing_GetMicroseconds();
  // On the first call there is no earlier frame, so the elapsed time counts as zero. previousEnd
  // keeps the -1, which makes the drift update below skip this call.
  if (t.lastEnd == -1) t.lastEnd = now;
  const int64_t frameLength =
      static_cast<int64_t>(1000000.0f / static_cast<float>(std::max(1, t.targetSpeed)));
  const float refreshPeriod = 1000000.0f / (t.displayRefreshRate > 0 ? t.displayRefreshRate : 60.0f);
  bool result = false;
  if (g_DisplayChangeCountdown == 1) {
    result = false;
  } else if (t.vsyncDivisor <= 0) {
    result = true;
  } else if (now - t.lastEnd - t.drift >= frameLength) {
    // The frame is already due. At 60 per second a frame is 16666; with 16400 elapsed and a drift
    // of -300, 16400 + 300 = 16700 reaches it, so no sleep is made.
    result = true;
  } else {
    const int64_t elapsed = now - t.lastEnd;
    // Sleeps for most of the remainder and leaves 1500 microseconds in hand. At 60 per second with
    // 5000 elapsed and no drift, this is 16666 - 1500 - 5000 = 10166. The clamp turns a negative
    // remainder into zero and caps the sleep at one second.
    int64_t sleep = static_cast<int64_t>(static_cast<float>(frameLength) - 1500.0f - static_cast<float>(elapsed) +
                                         static_cast<float>(t.drift));
    sleep = std::clamp<int64_t>(sleep, 0, 1000000);
    if (g_DisplayNeighbours.sleepMargin != nullptr) sleep = g_DisplayNeighbours.sleepMargin(sleep);
    Timing_Sleep(sleep, true);
    if (g_SwapChain == nullptr || g_SwapChain->GetContainingOutput() < 0) {
      Trace("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
      t.sleepFallback = true;
      ZeroVsyncStatistics();
    } else {
      // The output's vertical-blank wait is timed into the ring of the last 59 waits.
      const int64_t t0 = Timing_GetMicroseconds();
      const int64_t wait = Timing_GetMicroseconds() - t0;
      const int32_t next = (t.writeIndex + 1) % 60;
      // One slot stays empty to tell a full ring from an empty one. When the ring is full the
      // oldest entry is dropped, and if it was a long wait it leaves the count too, so
      // longWaitCount matches the entries held.
      if (next == t.readIndex) {
        if (static_cast<float>(t.waitRing[t.readIndex]) > 1.1f * refreshPeriod) --t.longWaitCount;
        t.readIndex = (t.readIndex + 1) % 60;
      }
      t.waitRing[t.writeIndex] = wait;
      if (static_cast<float>(wait) > 1.1f * refreshPeriod) ++t.longWaitCount;
      t.writeIndex = next;
      // A wait is long when it exceeds 1.1 refresh periods, about 18333 microseconds at 60 Hz. Ten
      // of these in the ring switch to sleep-based timing, which lasts until the window changes
      // monitor or a display mode is applied.
      if (t.longWaitCount >= 10) {
        Trace("Vsync wait times out of bounds - reverting to sleep based timing\n");
        t.sleepFallback = true;
        ZeroVsyncStatistics();
      }
    }
  }
  t.lastEnd = Timing_GetMicroseconds();
  if (previousEnd != -1) {
    const int64_t bound = static_cast<int64_t>(refreshPeriod);
    // Carries the error of this frame into the next one. A frame of 17000 against 16666 moves the
    // drift by -334, so the next frame is due sooner. The limit of one refresh period either way
    // keeps a long stall from being repaid by a burst of short frames.
    t.drift = std::clamp<int64_t>(t.drift + frameLength - (t.lastEnd - previousEnd), -bound, bound);
  }
  return result;
}

bool GR_D3D_Present() {
  GR_FrameTiming& t = g_FrameTiming;
  if (t.firstPresentation) {
    const int n = (g_Display.displayFlags & kDisplayFlagQuickShow) != 0 ? 1 : 10;
    for (int i = 0; i < n && g_Display.window != nullptr; ++i) {
      Window_Ops().show(g_Display.window);
      Window_Ops().pumpMessages();
    }
    t.firstPresentation = false;
  }
  // Asked before the blit and remembered, because it decides at the end whether the screen can
  // move back into the back buffer.
  const bool copied = !GR_ScreenInBackBuffer();
  GR_D3D_BlitScreen();
  t.vsyncWaitTime = 0;
  if (g_DisplayChangeCountdown != 1) {
    uint32_t interval = 0;
    if (t.sleepTiming || t.sleepFallback) {
      interval = g_Display.vsync ? 1 : 0;
    } else {
      const int64_t before = Timing_GetMicroseconds();
      const bool r = GR_D3D_WaitForVsync();
      t.vsyncWaitTime = Timing_GetMicroseconds() - before;
      // The interval is 0 only when no wait was needed and the divisor is 0; otherwise the present
      // syncs to the display.
      interval = !r ? 1 : (t.vsyncDivisor != 0 ? 1 : 0);
    }
    const int32_t result = g_SwapChain != nullptr ? g_SwapChain->Present(interval) : kGpuOk;
    if (result == kGpuErrDeviceRemoved || result == kGpuErrDeviceReset) {
      GR_D3D_ResetDevice();
    } else if (result == kGpuErrInvalidCall) {
      if (g_Display.window != nullptr && Window_Ops().hasFocus(g_Display.window)) {
        GR_D3D_ResizeSwapChain(g_Display.window, g_Display.backBufferWidth, g_Display.backBufferHeight,
                               g_Display.displayFlags);
        GR_RecreateScreenTexture();
        Timing_Sleep(1000000, false);
      }
    } else {
      CHECK_RESULT(result, "");
    }
  }
  // Refresh rates: the window's monitor mode stands in for the compositor's rate.
  const int32_t rate = g_Display.window != nullptr ? Window_Ops().getRefreshRate(g_Display.window) : 0;
  if (rate > 0) t.dwmRefreshRate = t.displayRefreshRate = static_cast<float>(rate);
  const int32_t monitor = MonitorOf(g_Display.window);
  // Another monitor may support vertical-sync timing where the last one did not, so the fallback
  // and its statistics start afresh.
  if (monitor != t.lastMonitor) {
    t.lastMonitor = monitor;
    t.sleepFallback = false;
    ZeroVsyncStatistics();
  }
  if (t.dwmRefreshRate <= t.displayRefreshRate) t.displayRefreshRate = t.dwmRefreshRate;
  // A screen that had to leave the back buffer (read from or written with pixels as a texture) goes
  // back into it once shown: the back buffer now holds its pixels and keeps them.
  if (copied) GR_ScreenEntersBackBuffer(false);
  return true;
}

// ---- display modes and sizes --------------------------------------------------------------------

void GR_GetMonitorSize(int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (g_Display.window != nullptr) Window_Ops().getMonitorSize(g_Display.window, width, height);
}

void GR_SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  g_CurrentScissor = GR_Rect{x, y, width, height};
  if (GR_D3D_Context == nullptr) return;
  // The device takes edges rather than a size, so x 10 with width 100 becomes left 10 and right
  // 110.
  const GpuRect scissor{x, y, x + width, y + height};
  GR_D3D_Context->RSSetScissorRects(1, &scissor);
}

void GR_D3D_SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  g_CurrentViewport = GR_Rect{x, y, width, height};
  g_CurrentScissor = g_CurrentViewport;
  if (GR_D3D_Context == nullptr) return;
  const GpuViewport viewport{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                             static_cast<float>(height), 0, 1};
  GR_D3D_Context->RSSetViewports(1, &viewport);
  const GpuRect scissor{x, y, x + width, y + height};
  GR_D3D_Context->RSSetScissorRects(1, &scissor);
}

void GR_SetRenderSize(int32_t width, int32_t height) {
  width = std::min(width, g_Display.clientWidth);
  height = std::min(height, g_Display.clientHeight);
  if (width == g_Display.renderWidth && height == g_Display.renderHeight) return;
  g_Display.renderWidth = width;
  g_Display.renderHeight = height;
  if (GR_D3D_Device != nullptr) {
    // Vertices batched so far belong to the old viewport, so they are drawn before it changes.
    VertexBuilder_Flush();
    GR_D3D_SetViewportRect(0, 0, width, height);
  }
  GR_SetView(0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

int32_t GR_DisplayMaximumSide() { return GR_D3D_Device != nullptr ? std::max(0, g_Display.maxTextureSize) : 0; }

void GR_SetScreenSize(int32_t width, int32_t height) {
  if (const int32_t side = GR_DisplayMaximumSide(); side > 0) {
    // Each side is limited on its own, so the shape can change: with a maximum of 4096, a request
    // of 5000 x 2000 becomes 4096 x 2000.
    width = std::min(width, side);
    height = std::min(height, side);
  }
  g_Display.screenWidth = width;
  g_Display.screenHeight = height;
  if (GR_D3D_Device == nullptr) return;
  VertexBuilder_Flush();
  GR_D3D_SetViewportRect(0, 0, width, height);
  GR_SetView(0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

void GR_Window_ApplySize() {
  // In fullscreen the pending size is left in the record, where GR_D3D_ApplyDisplayMode finds it
  // later.
  if (g_Display.fullscreenWanted || g_Display.fullscreenActive) return;
  if (g_Display.pendingWidth < 0 || g_Display.pendingHeight < 0 || g_Display.window == nullptr) return;
  // The window keeps its top-left corner; the window layer adds the frame.
  Window_Ops().setClientSize(g_Display.window, g_Display.pendingWidth, g_Display.pendingHeight);
  GR_SetRenderSize(g_Display.pendingWidth, g_Display.pendingHeight);
}

namespace {

void PlaceCentred() {
  int32_t mw = 0, mh = 0;
  GR_GetMonitorSize(&mw, &mh);
  Window_Ops().setPosition(g_Display.window, (mw - g_Display.backBufferWidth) / 2, (mh - g_Display.backBufferHeight) / 2);
}

}  // namespace

// Brings window, swap chain and screen texture in line with fullscreenWanted and the pending size.
// The decisions are made from the old sizes first, then the record is updated, then the swap chain
// is resized from it.
void GR_D3D_ApplyDisplayMode() {
  GR_DisplayRecord& d = g_Display;
  g_FrameTiming.sleepFallback = false;
  const bool alreadyFullscreen = d.fullscreenWanted && d.fullscreenActive;
  bool restoreStyle = false;
  // This is the first time windowed after a fullscreen start, so the size requested at start-up is
  // used unless another is pending. Setting it back to -1 makes this happen once.
  if (!d.fullscreenWanted && d.startWindowedWidth != -1) {
    if (d.pendingWidth == -1) {
      d.pendingWidth = d.startWindowedWidth;
      d.pendingHeight = d.startWindowedHeight;
    }
    d.startWindowedWidth = d.startWindowedHeight = -1;
    restoreStyle = true;
  } else {
    restoreStyle = d.fullscreenActive;
  }
  const bool pending = d.pendingWidth != -1 && d.pendingHeight != -1;
  const int32_t targetW = pending && !alreadyFullscreen ? d.pendingWidth : d.backBufferWidth;
  const int32_t targetH = pending && !alreadyFullscreen ? d.pendingHeight : d.backBufferHeight;
  const bool sameSize = targetW == d.backBufferWidth && targetH == d.backBufferHeight;
  // Position is kept when the size stays the same, so a window the user has moved doesn't jump.
  // Starting fullscreen at 1920 x 1080 with 800 x 600 requested and then going windowed does
  // change the size, and the window is centred at (560, 240).
  if (sameSize || alreadyFullscreen) d.keepPosition = true;
  const bool sizeChanged = !sameSize && !alreadyFullscreen;
  if (!d.fullscreenWanted) {
    if (restoreStyle && d.window != nullptr) Window_Ops().setFullscreen(d.window, false);
    d.windowFullscreen = false;
    if (!pending && sizeChanged) {
      d.clientWidth = d.lastWindowedWidth;
      d.clientHeight = d.lastWindowedHeight;
    }
  } else if (!d.fullscreenActive) {
    d.windowFullscreen = true;
    int32_t mw = 0, mh = 0;
    GR_GetMonitorSize(&mw, &mh);
    d.backBufferWidth = d.clientWidth = d.outputWidth = mw;
    d.backBufferHeight = d.clientHeight = d.outputHeight = mh;
  }
  if (!d.fullscreenWanted) {
    // Without a pending size the window returns to its last windowed size; a pending one replaces
    // that and is remembered for the next return.
    int32_t w = d.lastWindowedWidth, h = d.lastWindowedHeight;
    if (pending) {
      w = d.lastWindowedWidth = d.pendingWidth;
      h = d.lastWindowedHeight = d.pendingHeight;
    }
    if (w != d.backBufferWidth || h != d.backBufferHeight || pending) {
      d.clientWidth = d.backBufferWidth = w;
      d.clientHeight = d.backBufferHeight = h;
    }
    if (d.window != nullptr) Window_Ops().setClientSize(d.window, d.backBufferWidth, d.backBufferHeight);
    GR_D3D_ResizeSwapChain(d.window, d.backBufferWidth, d.backBufferHeight, d.displayFlags);
    if (d.window != nullptr && !d.keepPosition) {
      Trace("Resizing window...");
      PlaceCentred();
    }
    // A window left where it was (or placed on a display that has gone) is brought back onto one.
    if (d.window != nullptr) Call(g_DisplayNeighbours.windowKeepOnScreen);
    Call(g_DisplayNeighbours.windowNotifySize);
  } else {
    // A size requested together with the switch to fullscreen can't apply now, so it is stored as
    // the size to use on going back to a window.
    if (pending && !alreadyFullscreen) {
      d.lastWindowedWidth = d.pendingWidth;
      d.lastWindowedHeight = d.pendingHeight;
    }
    if (!d.keepPosition && d.window != nullptr) {
      Trace("Resizing fullscreen window...");
      PlaceCentred();
    }
    GR_D3D_ResizeSwapChain(d.window, d.backBufferWidth, d.backBufferHeight, d.displayFlags);
  }
  d.keepPosition = false;
  GR_RecreateScreenTexture();
  // Comes after the client size has been updated, because GR_SetRenderSize caps the render size to
  // it.
  GR_SetRenderSize(d.backBufferWidth, d.backBufferHeight);
  ClearBound();
  if (!alreadyFullscreen) d.pendingWidth = d.pendingHeight = -1;
}

bool GR_D3D_HandleReset() {
  GR_Surface_FreeAll();
  GR_D3D_ApplyDisplayMode();
  ClearBound();
  if (g_bSecondGenerationData) g_RenderStateManager.ApplyAll();
  else GR_ResetState();
  return true;
}

void GR_D3D_SetMSAALevel(int32_t level) {
  // The level must be a single known count before the mask is tested. With a mask of 6, a level of
  // 6 would otherwise pass the bit test. Level 4 is kept, while 8 falls back to 0, meaning no
  // multisampling.
  const bool known = level == 2 || level == 4 || level == 8 || level == 16;
  g_Display.msaaLevel = known && (g_Display.msaaSupportMask & static_cast<uint32_t>(level)) != 0 ? level : 0;
}

void GR_D3D_SetVsync(bool vsync) { g_Display.vsync = vsync; }

void GR_Display_Nop() {}
