// The display module: the graphics device and its immediate context, the swap chain on the game
// window with its back buffer, the display record with every size and mode that goes with them,
// frame begin/end and presentation with the vertical-sync pacing, and the display-mode changes
// applied between frames.
//
// The device, context and swap chain are those of the platform gpu layer (one object serves as
// device and immediate context). Without any device the null device of that layer is used, so a
// run with no display still goes through every call.
//
// Device generation: `g_Display.deviceGeneration` starts at 1 with the first device and is
// incremented by every `GR_D3D_ResetDevice`. Records that cache device objects keep the
// generation they were made under; a record with an older generation is stale.
#pragma once
#include <cstdint>

#include "platform/gpu.h"

namespace plat {
struct PlatWindow;
}

// Display flags of GR_D3D_Init.
constexpr uint32_t kDisplayFlagFullscreen = 1u << 0;
constexpr uint32_t kDisplayFlagVsync = 1u << 1;
constexpr uint32_t kDisplayFlagInterpolate = 1u << 3;
constexpr uint32_t kDisplayFlagAppSurface = 1u << 4;
constexpr uint32_t kDisplayFlagQuickShow = 1u << 14;

struct GR_DisplayRecord {
  int32_t featureLevel = 0;
  plat::GpuResource* backBuffer = nullptr;
  plat::GpuView* backBufferView = nullptr;
  // The back buffer's own depth-stencil buffer, when it has one and keeps its pixels from one
  // present to the next: then the screen is drawn straight into the back buffer (see
  // GR_ScreenInBackBuffer) and Present has nothing to copy.
  plat::GpuResource* backBufferDepth = nullptr;
  plat::GpuView* backBufferDepthView = nullptr;
  plat::GpuAdapterDesc adapter;
  plat::PlatWindow* window = nullptr;
  uint32_t displayFlags = 0;
  int32_t backBufferWidth = 0, backBufferHeight = 0;
  int32_t renderWidth = 0, renderHeight = 0;
  int32_t clientWidth = 0, clientHeight = 0;  // shared with the window
  int32_t lastWindowedWidth = 0, lastWindowedHeight = 0;
  int32_t startWindowedWidth = -1, startWindowedHeight = -1;
  int32_t pendingWidth = -1, pendingHeight = -1;
  int32_t outputWidth = 0, outputHeight = 0;
  bool fullscreenWanted = false;
  bool fullscreenActive = false;
  bool keepPosition = false;
  bool resizing = false;     // the window ignores size messages while set
  bool deviceLost = false;   // a call reported removal; silences reports until the next device
  bool deviceReady = false;
  bool vsync = false;
  int32_t msaaLevel = 0;
  uint32_t msaaSupportMask = 0;  // bit n: n samples work for colour and depth
  bool textureInterpolation = false;
  bool appSurfaceFlag = false;   // display flag bit 4, kept for the application surface
  bool windowFullscreen = false; // the window's own fullscreen flag
  uint32_t deviceGeneration = 0;
  int32_t maxTextureSize = 0;
  int32_t screenWidth = 0, screenHeight = 0;  // the screen size a room asked for (GR_SetScreenSize)
};

extern GR_DisplayRecord g_Display;
extern plat::GpuDevice* GR_D3D_Device;
extern plat::GpuDevice* GR_D3D_Context;  // the same object as the device
extern plat::GpuSwapChain* g_SwapChain;

// Frame and vsync timing state.
struct GR_FrameTiming {
  int32_t frameOpen = 0;
  bool firstPresentation = true;
  float dwmRefreshRate = 60.0f;
  float displayRefreshRate = 60.0f;  // the frame loop paces with it
  int32_t targetSpeed = 60;          // written by the frame loop
  int32_t vsyncDivisor = 0;          // written by the frame loop
  bool sleepTiming = false;          // display_set_timing_method
  bool sleepFallback = false;
  int32_t lastMonitor = -1;
  int64_t previousEnd = -1, lastEnd = -1;
  int64_t drift = 0;
  int64_t waitRing[60] = {};
  int32_t writeIndex = 0, readIndex = 0;
  int32_t longWaitCount = 0;
  int64_t vsyncWaitTime = 0;
  int64_t presentTime = 0;
};
extern GR_FrameTiming g_FrameTiming;

// The frame loop's display-change countdown: 10 after a window size change, 1 from display_reset;
// at 1 the frame loop runs GR_D3D_HandleReset and nothing is presented in that frame.
extern int32_t g_DisplayChangeCountdown;

// Neighbours of the display module: surfaces, the debug overlay and the frame loop's sleep margin. Each entry may be null
// (nothing to do). The runner's start-up fills them from the modules above.
struct GR_DisplayNeighbours {
  void (*clearTargets)(uint32_t colour, float depth, uint8_t stencil);  // null: clears the back buffer
  void (*initDebugOverlay)();
  void (*overlayFrameStart)();
  void (*overlayRender)();
  int64_t (*sleepMargin)(int64_t micros);      // the frame loop's sleep-margin adjustment
  void (*windowNotifySize)();                  // Window_NotifySize
  void (*windowKeepOnScreen)();                // Window_KeepOnScreen, after a windowed window is placed
};
extern GR_DisplayNeighbours g_DisplayNeighbours;

// Device and swap chain.
bool GR_D3D_Init(plat::PlatWindow* window, int32_t width, int32_t height, uint32_t flags);
bool GR_D3D_CreateDisplay(plat::PlatWindow* window, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_CreateDevice();
void GR_D3D_ResizeSwapChain(plat::PlatWindow* window, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_ResetDevice();
void GR_D3D_ReleaseDevice();
void GR_D3D_Shutdown();
void GR_D3D_CheckResult(int32_t result, const char* call, const char* sourcePath, int32_t line);
#define GR_D3D_CHECK(result, call) GR_D3D_CheckResult((result), (call), __FILE__, __LINE__)

// Frames.
bool Start_Frame();
bool End_Frame(bool present);
void GR_D3D_BeginFrame();
void GR_D3D_EndFrame();
bool GR_D3D_Present();
void GR_D3D_BlitScreen();
bool GR_D3D_WaitForVsync();

// Display modes and sizes.
bool GR_D3D_HandleReset();
void GR_D3D_ApplyDisplayMode();
void GR_Window_ApplySize();
void GR_SetRenderSize(int32_t width, int32_t height);
// The largest screen side the display takes: the device's largest render-target side (0 with no
// device: no limit).
int32_t GR_DisplayMaximumSide();
// The screen size a room asks for: each side limited to the display maximum and recorded; with a
// device, the viewport and a 2D view of (0, 0, width, height).
void GR_SetScreenSize(int32_t width, int32_t height);
void GR_GetMonitorSize(int32_t* width, int32_t* height);
void GR_D3D_SetMSAALevel(int32_t level);
void GR_D3D_SetVsync(bool vsync);
void GR_Display_Nop();
// The viewport and scissor (GR_D3D_SetViewportRect) remembered as the current viewport.
void GR_D3D_SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height);
struct GR_Rect {
  int32_t x, y, w, h;
};
extern GR_Rect g_CurrentViewport;
// The scissor rectangle alone, the viewport unchanged (the debug overlay's clip rectangles);
// remembered in g_CurrentScissor, as the viewport's scissor is.
void GR_SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height);
extern GR_Rect g_CurrentScissor;
