// Window_Main: the main window, its window procedure over the window layer's messages, the
// message pump and the plain message box.
#include "app/Window_Main.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "platform/process.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "data/GameData_Header.h"
#include "data/Options_Main.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/Function_Interaction.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"
#include "objects/Event_Passes.h"

plat::PlatWindow* g_MainWindow = nullptr;
bool g_WindowFocus = false;

namespace {

// Header window flags.
constexpr uint32_t kHeaderKeepAspect = 0x10;
constexpr uint32_t kHeaderSizeable = 0x40;
constexpr uint32_t kHeaderBorderless = 0x4000;
// Frames the window size is re-applied after a size change before the device is reset.
constexpr int32_t kDisplayChangeFrames = 10;
// Room kept for the caption and frame when the window is fitted to the screen.
constexpr int32_t kCaptionAllowance = 32;

constexpr int32_t kVKReturn = 0x0D, kVKShift = 0x10, kVKControl = 0x11, kVKAlt = 0x12, kVKF4 = 0x73;
constexpr int32_t kVKLeftControl = 0xA2, kVKRightControl = 0xA3, kVKLeftAlt = 0xA4, kVKRightAlt = 0xA5;

std::string g_caption;
// Window settings: the colour (alpha always 0xFF), the cursor constant, the size limits and the
// style of the window as the game last asked for them.
constexpr uint32_t kOpaque = 0xFF000000u;
uint32_t g_colour = kOpaque;
int32_t g_cursorConstant = 0;
int32_t g_startCursor = 0;  // the cursor constant every game start sets
int32_t g_minWidth = 0, g_minHeight = 0, g_maxWidth = 0, g_maxHeight = 0;
bool g_bordered = true;
bool g_resizable = false;
bool g_minimised = false;
bool g_firstSize = true;
bool g_userChangedSize = false;
int32_t g_captureCount = 0;
int32_t g_rawMouseX = 0, g_rawMouseY = 0;
bool g_quitPosted = false;

// Alt and Control are reported as the shared key and as their left or right key; Shift only shared.
template <typename Handler>
void ForEachKeyCode(const plat::WindowMessage& m, Handler handler) {
  switch (m.key) {
    case kVKAlt:
      handler(kVKAlt);
      handler(m.extended ? kVKRightAlt : kVKLeftAlt);
      break;
    case kVKControl:
      handler(kVKControl);
      handler(m.extended ? kVKRightControl : kVKLeftControl);
      break;
    default:
      handler(m.key);
      break;
  }
}

void FitToDisplay(int32_t* width, int32_t* height, bool keepAspect, bool captionRoom = true);

void OnSize(const plat::WindowMessage& m) {
  if (g_Display.fullscreenActive || g_Display.windowFullscreen || g_Display.resizing) return;
  if (m.sizeKind != 0 && m.sizeKind != 2) return;
  if (g_firstSize) {
    g_firstSize = false;
    return;
  }
  if (g_DisplayChangeCountdown > 0) return;
  // The window system also reports sizes the runner set itself (creation, showing): nothing to do.
  if (m.width == g_Display.clientWidth && m.height == g_Display.clientHeight) return;
  g_userChangedSize = true;
  const bool empty = m.width == 0 || m.height == 0;
  // A size from outside is bounded as the game's own are (the back buffer and the application
  // surface follow it): the monitor, whole, since a window manager may give its window all of it.
  int32_t width = m.width, height = m.height;
  if (!empty) FitToDisplay(&width, &height, false, false);
  g_Display.pendingWidth = empty ? -1 : width;
  g_Display.pendingHeight = empty ? -1 : height;
  g_DisplayChangeCountdown = kDisplayChangeFrames;
}

}  // namespace

void MainWindowProc(const plat::WindowMessage& m) {
  using Kind = plat::WindowMessageKind;
  switch (m.kind) {
    case Kind::kKeyDown:
      // Alt+F4 is the window manager's: it closes the window, which ends the game.
      if (m.key == kVKF4 && (m.modifiers & plat::kWindowModAlt) != 0) return;
      // Alt+Enter switches full screen when the options allow it; the key goes no further.
      if (m.key == kVKReturn && (m.modifiers & plat::kWindowModAlt) != 0 && !m.repeat) {
        if (Options_Get().altEnterSwitch) Window_SetFullscreen(!g_Display.fullscreenWanted);
        return;
      }
      ForEachKeyCode(m, [&](int32_t key) { IO_OnKeyDown(key, m.repeat); });
      return;
    case Kind::kKeyUp:
      ForEachKeyCode(m, [&](int32_t key) { IO_OnKeyUp(key); });
      return;
    case Kind::kChar:
      IO_OnChar(m.code);
      return;
    case Kind::kMouseMove:
      g_rawMouseX = m.x;
      g_rawMouseY = m.y;
      IO_OnMouseMove(m.x, m.y);
      return;
    case Kind::kMouseDown:
      ++g_captureCount;
      IO_OnMouseDown(m.button, m.x, m.y);
      return;
    case Kind::kMouseUp:
      g_captureCount = std::max(0, g_captureCount - 1);
      IO_OnMouseUp(m.button, m.x, m.y);
      return;
    case Kind::kWheel:
      if (m.delta > 0) IO_OnWheelUp();
      else IO_OnWheelDown();
      return;
    case Kind::kTouchDown:
      IO_OnTouchDown(m.pointer, m.x, m.y);
      return;
    case Kind::kTouchMove:
      IO_OnTouchMove(m.pointer, m.x, m.y);
      return;
    case Kind::kTouchUp:
      IO_OnTouchUp(m.pointer, m.x, m.y);
      return;
    case Kind::kFocus:
      g_WindowFocus = m.focused;
      if (m.focused) return;
      // Another program took the focus: os_is_paused answers true for one frame.
      OS_SignalPause();
      // Keys and buttons held while the focus leaves would never see their release. What came
      // before the focus arrives (a key the game pressed in its first Create, the click that
      // gave the window the focus) stays.
      IO_ClearKeyboardState();
      IO_MouseClearDevice(0);
      return;
    case Kind::kShown:
    case Kind::kSize:
      g_minimised = m.sizeKind == 1;
      OnSize(m);
      return;
    case Kind::kClose:
      // The line tells a launching tool that the user closed the window; the game then ends as
      // on any quit request, and the process exits with the code game_end gave, or 0.
      OutputConsole->Output("###game_end###254\n");
      PostQuitToMainWindow();
      return;
    case Kind::kQuit:
      PostQuitToMainWindow();
      return;
    case Kind::kRefused:
      // The window is no longer what the game and the display set-up take it to be: the game ends
      // as on an error that aborts it, its Game End events and the shut-down's writes included,
      // and the run is a failed one.
      Error_Show(m.text != nullptr ? m.text : "", true);
      g_ExitCode = 1;
      return;
    case Kind::kDisplayLost:
      // The window is gone with its display: the game ends as on an error that stops it, its Game
      // End events and the shut-down's writes included, without a window; the run is a failed one.
      DebugConsole->Output("The connection to the display was lost: the game ends\n");
      g_ExitCode = 1;
      PostQuitToMainWindow();
      return;
    case Kind::kDeviceChange:
      Joystick_Probe();
      Gamepad_RescanXInput();
      if (!g_GamepadNoDirectInput) Gamepad_OnDeviceChange();
      return;
  }
}

void ProcessMessages() {
  if (!Error_OnMainThread()) return;
  plat::Window_Ops().pumpMessages();
  // A stop signal (SIGINT, SIGTERM, SIGHUP) while the frame loop runs: a quit request, as from the
  // window system.
  if (plat::Process_TakeStopRequest()) g_quitPosted = true;
  if (g_quitPosted) {
    g_quitPosted = false;
    g_GameRunning = false;
    g_QuitRequested = true;
  }
}

void PostQuitToMainWindow() { g_quitPosted = true; }

namespace {

// The last size the debug console said was cut down: a size asked for again and again (a window
// manager that keeps offering it) is said once.
int32_t g_saidWidth = -1, g_saidHeight = -1;

// The window's client size bounded by what the display takes: the monitor the window is on (less
// the caption's room when the window has a border and `captionRoom`) and the device's largest
// render target. A size cut down keeps its aspect when asked, and the debug console says so.
void FitToDisplay(int32_t* width, int32_t* height, bool keepAspect, bool captionRoom) {
  int32_t maxW = 0, maxH = 0;
  if (g_MainWindow != nullptr) {
    plat::Window_Ops().getMonitorSize(g_MainWindow, &maxW, &maxH);
  } else {
    // Before the window exists: the first display, where it is made.
    int32_t x = 0, y = 0;
    plat::Window_Ops().displayBounds(0, &x, &y, &maxW, &maxH);
  }
  if (maxH > 0 && g_bordered && captionRoom) maxH = std::max(1, maxH - kCaptionAllowance);
  if (const int32_t side = GR_DisplayMaximumSide(); side > 0) {
    maxW = maxW > 0 ? std::min(maxW, side) : side;
    maxH = maxH > 0 ? std::min(maxH, side) : side;
  }
  int64_t w = *width, h = *height;
  if (maxW > 0 && w > maxW) {
    if (keepAspect) h = std::max<int64_t>(1, h * maxW / w);
    w = maxW;
  }
  if (maxH > 0 && h > maxH) {
    if (keepAspect) w = std::max<int64_t>(1, w * maxH / h);
    h = maxH;
  }
  if (w == *width && h == *height) return;
  if (*width != g_saidWidth || *height != g_saidHeight)
    DebugConsole->Output("Window size %d x %d is larger than the display takes: the window is made %d x %d\n", *width,
                         *height, int32_t(w), int32_t(h));
  g_saidWidth = *width;
  g_saidHeight = *height;
  *width = int32_t(w);
  *height = int32_t(h);
}

// Live-wallpaper mode: the monitors (left, top, right, bottom) and the occlusion test's state.
bool g_wallpaper = false;
std::vector<int32_t> g_monitors;
uint64_t g_wallpaperFrames = 0;
bool g_wallpaperHidden = false;
// Frames between occlusion tests while the wallpaper shows, and while it is hidden.
constexpr uint64_t kShownTestFrames = 60, kHiddenTestFrames = 10;

// The wallpaper window over the "-monitor" choice's area; the area's size in *width, *height.
plat::PlatWindow* CreateWallpaper(int32_t* width, int32_t* height) {
  const plat::WindowOps& ops = plat::Window_Ops();
  std::vector<int32_t> monitors;
  int32_t primary = 0;
  ops.monitors(&monitors, &primary);
  const CommandLineSettings& s = CommandLine_Settings();
  int32_t area[4] = {0, 0, 800, 480};
  Window_MonitorArea(monitors, primary, s.monitorMode, s.monitorNumber, area);
  g_monitors.clear();
  for (size_t m = 0; m + 3 < monitors.size(); m += 4)
    g_monitors.insert(g_monitors.end(), {monitors[m], monitors[m + 1], monitors[m] + monitors[m + 2],
                                         monitors[m + 1] + monitors[m + 3]});
  LoadConsole->Output("CreateWindowEx\n");
  bool desktop = false;
  plat::PlatWindow* window = ops.createWallpaper(g_caption.c_str(), area[0], area[1], area[2], area[3], &desktop);
  if (window != nullptr && !desktop)
    OutputConsole->Output("Live wallpaper: the display server has no desktop window; an ordinary window covers the "
                          "monitor area instead\n");
  *width = area[2];
  *height = area[3];
  GameData_SetWindowSize(uint32_t(area[2]), uint32_t(area[3]));
  return window;
}

// A rectangle (left, top, right, bottom) less another: the up to four rectangles left of it.
void Subtract(const std::array<int32_t, 4>& r, const int32_t* a, std::vector<std::array<int32_t, 4>>* out) {
  if (a[0] >= r[2] || a[2] <= r[0] || a[1] >= r[3] || a[3] <= r[1]) {
    out->push_back(r);
    return;
  }
  const int32_t top = std::max(r[1], a[1]), bottom = std::min(r[3], a[3]);
  if (a[1] > r[1]) out->push_back({r[0], r[1], r[2], a[1]});
  if (a[3] < r[3]) out->push_back({r[0], a[3], r[2], r[3]});
  if (a[0] > r[0]) out->push_back({r[0], top, a[0], bottom});
  if (a[2] < r[2]) out->push_back({a[2], top, r[2], bottom});
}

}  // namespace

void Window_MonitorArea(const std::vector<int32_t>& monitors, int32_t primary, int32_t mode, long number,
                        int32_t area[4]) {
  const auto count = int32_t(monitors.size() / 4);
  if (count == 0) return;
  if (primary < 0 || primary >= count) primary = 0;
  if (mode == 2) {
    int32_t left = monitors[0], top = monitors[1], right = left + monitors[2], bottom = top + monitors[3];
    for (int32_t m = 1; m < count; ++m) {
      const int32_t* r = &monitors[size_t(m) * 4];
      left = std::min(left, r[0]);
      top = std::min(top, r[1]);
      right = std::max(right, r[0] + r[2]);
      bottom = std::max(bottom, r[1] + r[3]);
    }
    area[0] = left;
    area[1] = top;
    area[2] = right - left;
    area[3] = bottom - top;
    return;
  }
  const int32_t chosen = mode == 1 && number >= 0 && number < count ? int32_t(number) : primary;
  for (int k = 0; k < 4; ++k) area[k] = monitors[size_t(chosen) * 4 + size_t(k)];
}

bool Window_Occluded(const int32_t window[4], const std::vector<int32_t>& monitors, const std::vector<int32_t>& above) {
  // One region per monitor the window is on: the part of the window there, as rectangles.
  std::vector<std::vector<std::array<int32_t, 4>>> regions;
  for (size_t m = 0; m + 3 < monitors.size(); m += 4) {
    const std::array<int32_t, 4> part = {std::max(window[0], monitors[m]), std::max(window[1], monitors[m + 1]),
                                         std::min(window[2], monitors[m + 2]), std::min(window[3], monitors[m + 3])};
    if (part[0] < part[2] && part[1] < part[3]) regions.push_back({part});
  }
  if (regions.empty()) return false;
  size_t visible = regions.size();
  std::vector<std::array<int32_t, 4>> left;
  for (size_t a = 0; a + 3 < above.size() && visible > 0; a += 4) {
    for (std::vector<std::array<int32_t, 4>>& region : regions) {
      if (region.empty()) continue;
      left.clear();
      for (const std::array<int32_t, 4>& r : region) Subtract(r, &above[a], &left);
      region.swap(left);
      if (region.empty()) --visible;
    }
  }
  return visible == 0;
}

bool Window_WallpaperHidden() {
  if (!g_wallpaper || g_MainWindow == nullptr) return false;
  ++g_wallpaperFrames;
  if (g_wallpaperFrames % (g_wallpaperHidden ? kHiddenTestFrames : kShownTestFrames) == 0)
    g_wallpaperHidden = Window_WallpaperOccluded();
  return g_wallpaperHidden;
}

bool Window_WallpaperOccluded() {
  if (g_MainWindow == nullptr) return false;
  const plat::WindowOps& ops = plat::Window_Ops();
  int32_t x = 0, y = 0, w = 0, h = 0;
  ops.getPosition(g_MainWindow, &x, &y);
  ops.getClientSize(g_MainWindow, &w, &h);
  std::vector<int32_t> above;
  if (ops.windowsAbove(g_MainWindow, &above) < 0) return false;
  const int32_t rect[4] = {x, y, x + w, y + h};
  return Window_Occluded(rect, g_monitors, above);
}

void Window_CreateMain(int32_t width, int32_t height, uint32_t headerFlags) {
  const plat::WindowOps& ops = plat::Window_Ops();
  g_firstSize = true;
  g_userChangedSize = false;
  g_captureCount = 0;
  g_quitPosted = false;
  g_WindowFocus = false;
  g_wallpaper = CommandLine_Settings().wallpaper;
  g_wallpaperFrames = 0;
  g_wallpaperHidden = false;
  if (width <= 0 || height <= 0) {
    width = 800;
    height = 480;
  }
  // The wallpaper is borderless whatever the header asks.
  const bool borderless = g_wallpaper || (headerFlags & kHeaderBorderless) != 0;
  const bool keepAspect = (headerFlags & kHeaderKeepAspect) != 0;
  g_resizable = !g_wallpaper && (headerFlags & kHeaderSizeable) != 0;
  g_bordered = !borderless;
  g_MainWindow = nullptr;
  Gamepad_CreateDirectInputPads();
  if (g_wallpaper) {
    g_MainWindow = CreateWallpaper(&width, &height);
  } else {
    // A window larger than the screen is fitted to it (keeping its aspect when the header asks):
    // the window system may not make a larger one at all.
    FitToDisplay(&width, &height, keepAspect);
    LoadConsole->Output("CreateWindowEx\n");
    g_MainWindow = ops.create(g_caption.c_str(), width, height);
  }
  if (g_MainWindow == nullptr) {
    OutputConsole->Output("Failed to create mainwindow\n");
    return;
  }
  ops.setWindowProcedure(MainWindowProc);
  g_colour = kOpaque;
  g_minWidth = g_minHeight = g_maxWidth = g_maxHeight = 0;
  g_minimised = false;
  if (!g_wallpaper) {
    ops.setStyle(g_MainWindow, g_resizable, borderless);
    // Fitted again to the monitor the window came on.
    FitToDisplay(&width, &height, keepAspect);
    ops.setClientSize(g_MainWindow, width, height);
    int32_t screenW = 0, screenH = 0;
    ops.getMonitorSize(g_MainWindow, &screenW, &screenH);
    if (screenW > 0 && screenH > 0) ops.setPosition(g_MainWindow, (screenW - width) / 2, (screenH - height) / 2);
  }
  ops.setCaption(g_MainWindow, g_caption.c_str());
  if (!ops.setIcon(g_MainWindow, kWindowIconSize, kWindowIconSize, Window_IconPixels()))
    OutputConsole->Output("Unable to load icon\n");
  // The arrow only when the header asks for the cursor (the show-cursor option decides at once).
  g_startCursor = (headerFlags & kWindowFlagShowCursor) != 0 ? 0 : -1;
  g_cursorConstant = g_startCursor;
  Window_ApplyCursor();
  Gamepad_Init();
}

const uint32_t* Window_IconPixels() {
  // Drawn once: a white ring on a rounded dark-blue square, transparent outside it.
  static const std::array<uint32_t, size_t(kWindowIconSize) * kWindowIconSize> pixels = [] {
    std::array<uint32_t, size_t(kWindowIconSize) * kWindowIconSize> p{};
    constexpr uint32_t kBack = 0xFF803010u, kRing = 0xFFFFFFFFu;  // alpha, blue, green, red from the top byte
    constexpr float kCentre = (kWindowIconSize - 1) / 2.0f;
    for (int32_t y = 0; y < kWindowIconSize; ++y) {
      for (int32_t x = 0; x < kWindowIconSize; ++x) {
        const float dx = float(x) - kCentre, dy = float(y) - kCentre;
        const float cornerX = std::max(0.0f, std::abs(dx) - 11.0f), cornerY = std::max(0.0f, std::abs(dy) - 11.0f);
        if (cornerX * cornerX + cornerY * cornerY > 25.0f) continue;  // outside the rounded corners
        const float r = std::sqrt(dx * dx + dy * dy);
        p[size_t(y) * kWindowIconSize + size_t(x)] = r >= 7.0f && r <= 11.0f ? kRing : kBack;
      }
    }
    return p;
  }();
  return pixels.data();
}

void Window_BringToFront() {
  if (g_MainWindow != nullptr) plat::Window_Ops().bringToFront(g_MainWindow);
}

void Window_DestroyMain() {
  if (g_MainWindow == nullptr) return;
  plat::Window_Ops().setWindowProcedure(nullptr);
  plat::Window_Ops().destroy(g_MainWindow);
  g_MainWindow = nullptr;
}

void Window_SetFullscreen(bool fullscreen) {
  if (fullscreen == g_Display.fullscreenWanted) return;
  g_Display.fullscreenWanted = fullscreen;
  // The mode changes between frames, with the device reset of the display change.
  g_DisplayChangeCountdown = 1;
}

// ---- window settings ----

namespace {

// The cursor of a window_set_cursor constant; false when the constant changes no cursor.
bool CursorOf(int32_t constant, int32_t* cursor) {
  switch (constant) {
    case 0: case -2: *cursor = plat::kCursorArrow; return true;
    case -1: case -5: *cursor = plat::kCursorHidden; return true;
    case -3: *cursor = plat::kCursorCross; return true;
    case -4: *cursor = plat::kCursorIBeam; return true;
    case -6: *cursor = plat::kCursorSizeNESW; return true;
    case -7: *cursor = plat::kCursorSizeNS; return true;
    case -8: *cursor = plat::kCursorSizeNWSE; return true;
    case -9: *cursor = plat::kCursorSizeWE; return true;
    case -10: *cursor = plat::kCursorUpArrow; return true;
    case -11: *cursor = plat::kCursorWait; return true;
    case -12: case -21: *cursor = plat::kCursorHand; return true;
    case -19: *cursor = plat::kCursorAppStarting; return true;
    case -22: *cursor = plat::kCursorSizeAll; return true;
    default:
      if (constant <= -13 && constant >= -18) {
        *cursor = plat::kCursorNo;
        return true;
      }
      return false;  // -20 and every other value
  }
}

bool InFullscreen() { return g_Display.fullscreenWanted || g_Display.fullscreenActive; }

void ApplySizeLimits() {
  if (g_MainWindow != nullptr)
    plat::Window_Ops().setSizeLimits(g_MainWindow, g_minWidth, g_minHeight, g_maxWidth, g_maxHeight);
}

}  // namespace

void Window_SetSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  FitToDisplay(&width, &height, false);
  g_Display.pendingWidth = width;
  g_Display.pendingHeight = height;
  if (g_MainWindow == nullptr) return;
  int32_t w = 0, h = 0;
  plat::Window_Ops().getClientSize(g_MainWindow, &w, &h);
  if (w == width && h == height) {
    g_Display.pendingWidth = g_Display.pendingHeight = -1;
    return;
  }
  if (InFullscreen()) return;  // applied on the return to a window
  // A reset due next frame stays due; a longer countdown is kept.
  if (g_DisplayChangeCountdown != 1 && g_DisplayChangeCountdown <= kDisplayChangeFrames)
    g_DisplayChangeCountdown = kDisplayChangeFrames;
  GR_Window_ApplySize();
  g_Display.clientWidth = width;
  g_Display.clientHeight = height;
}

void Window_SetPosition(int32_t x, int32_t y) {
  if (g_MainWindow == nullptr || InFullscreen()) return;
  plat::Window_Ops().setPosition(g_MainWindow, x, y);
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  Window_SetPosition(x, y);
  Window_SetSize(width, height);
}

void Window_Center() {
  if (g_MainWindow == nullptr || InFullscreen()) return;
  int32_t mw = 0, mh = 0, w = 0, h = 0;
  plat::Window_Ops().getMonitorSize(g_MainWindow, &mw, &mh);
  plat::Window_Ops().getClientSize(g_MainWindow, &w, &h);
  plat::Window_Ops().setPosition(g_MainWindow, (mw - w) / 2, (mh - h) / 2);
}

int32_t Window_GetX() {
  int32_t x = 0, y = 0;
  if (g_MainWindow != nullptr) plat::Window_Ops().getPosition(g_MainWindow, &x, &y);
  return x;
}
int32_t Window_GetY() {
  int32_t x = 0, y = 0;
  if (g_MainWindow != nullptr) plat::Window_Ops().getPosition(g_MainWindow, &x, &y);
  return y;
}
int32_t Window_GetClientWidth() {
  int32_t w = 0, h = 0;
  if (g_MainWindow != nullptr) plat::Window_Ops().getClientSize(g_MainWindow, &w, &h);
  return w;
}
int32_t Window_GetClientHeight() {
  int32_t w = 0, h = 0;
  if (g_MainWindow != nullptr) plat::Window_Ops().getClientSize(g_MainWindow, &w, &h);
  return h;
}
bool Window_GetFullscreen() { return g_Display.fullscreenWanted; }

void Window_SetShowBorder(bool show) {
  if (show == g_bordered) return;
  g_bordered = show;
  // In full screen the style waits for the return to a window.
  if (g_MainWindow == nullptr || InFullscreen()) return;
  // The window layer keeps the client area where it is on screen.
  const int32_t x = Window_GetX(), y = Window_GetY();
  plat::Window_Ops().setStyle(g_MainWindow, g_resizable, !show);
  plat::Window_Ops().setPosition(g_MainWindow, x, y);
  g_DisplayChangeCountdown = kDisplayChangeFrames;
}
bool Window_GetShowBorder() { return g_bordered; }

void Window_SetColour(uint32_t colour) { g_colour = (colour & 0xFFFFFFu) | kOpaque; }
uint32_t Window_GetColour() { return g_colour & 0xFFFFFFu; }

void Window_SetCursor(int32_t constant) {
  g_cursorConstant = constant;
  int32_t cursor = 0;
  if (!CursorOf(constant, &cursor)) return;
  // With the game's show-cursor option off the pointer stays hidden; only the constant changes.
  if (!Options_Get().showCursor || g_MainWindow == nullptr) return;
  plat::Window_Ops().setCursor(g_MainWindow, cursor);
}

void Window_ApplyCursor() {
  if (g_MainWindow == nullptr) return;
  int32_t cursor = plat::kCursorHidden;
  if (Options_Get().showCursor && !CursorOf(g_cursorConstant, &cursor)) cursor = plat::kCursorArrow;
  plat::Window_Ops().setCursor(g_MainWindow, cursor);
}
int32_t Window_GetCursor() { return g_cursorConstant; }
void Window_ResetCursor() { Window_SetCursor(g_startCursor); }

void Window_SetMinWidth(int32_t value) {
  g_minWidth = value;
  ApplySizeLimits();
}
void Window_SetMinHeight(int32_t value) {
  g_minHeight = value;
  ApplySizeLimits();
}
void Window_SetMaxWidth(int32_t value) {
  g_maxWidth = value;
  ApplySizeLimits();
}
void Window_SetMaxHeight(int32_t value) {
  g_maxHeight = value;
  ApplySizeLimits();
}

void Window_MouseSet(int32_t x, int32_t y) {
  if (g_MainWindow == nullptr || !g_WindowFocus) return;
  plat::Window_Ops().warpMouse(g_MainWindow, x, y);
}

bool Window_HasFocus() { return g_MainWindow != nullptr && g_WindowFocus; }
bool Window_IsVisible() { return !g_minimised; }

int32_t Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out) {
  out->clear();
  int32_t count = 0;
  for (int32_t d = 0;; ++d) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!plat::Window_Ops().displayBounds(d, &x, &y, &w, &h)) break;
    const double mx = x, my = y, right = double(x) + w, bottom = double(y) + h;
    // Strict comparisons: a rectangle that only touches the display has no part on it.
    const bool overlaps = x2 > mx && right > x1 && y2 > my && bottom > y1;
    if (overlaps) {
      out->insert(out->end(), {std::max(x1, mx), std::max(y1, my), std::min(x2, right), std::min(y2, bottom)});
    } else {
      out->insert(out->end(), {0, 0, 0, 0});
    }
    out->insert(out->end(), {mx, my, right, bottom});
    ++count;
  }
  return count;
}

void Window_NotifySize() {
  if (g_MainWindow == nullptr || InFullscreen()) return;
  int32_t w = 0, h = 0;
  plat::Window_Ops().getClientSize(g_MainWindow, &w, &h);
  if (w <= 0 || h <= 0) return;
  g_Display.clientWidth = w;
  g_Display.clientHeight = h;
}

void Window_KeepOnScreen() {
  if (g_MainWindow == nullptr || InFullscreen()) return;
  const int32_t x = Window_GetX(), y = Window_GetY();
  const int32_t w = Window_GetClientWidth(), h = Window_GetClientHeight();
  std::vector<double> numbers;
  const int32_t count = Window_GetVisibleRects(x, y, double(x) + w, double(y) + h, &numbers);
  if (count == 0) return;
  // Display rectangles are whole pixels.
  const std::vector<int32_t> rects(numbers.begin(), numbers.end());
  int64_t bestDistance = -1;
  int32_t nearest = -1;
  for (int32_t d = 0; d < count; ++d) {
    const int32_t* r = &rects[size_t(d) * 8];
    if (r[2] > r[0] && r[3] > r[1]) return;  // partly on a display: left where it is
    // The distance between the rectangles, per axis.
    const int64_t dx = std::max<int64_t>({0, int64_t(r[4]) - (x + w), int64_t(x) - r[6]});
    const int64_t dy = std::max<int64_t>({0, int64_t(r[5]) - (y + h), int64_t(y) - r[7]});
    const int64_t distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      nearest = d;
    }
  }
  const int32_t* m = &rects[size_t(nearest) * 8];
  int32_t nx = x, ny = y;
  if (m[4] > x + w) nx = m[4];
  else if (x > m[6]) nx = m[6] - w;
  if (m[5] > y + h) ny = m[5];
  else if (y > m[7]) ny = m[7] - h;
  plat::Window_Ops().setPosition(g_MainWindow, nx, ny);
}

void ShowMessageBox(const char* text) { plat::Window_Ops().messageBox(g_caption.c_str(), text); }

void Window_SetCaption(const char* caption) {
  g_caption = caption != nullptr ? caption : "";
  Interaction_SetDialogCaption(g_caption.c_str());
  if (g_MainWindow != nullptr) plat::Window_Ops().setCaption(g_MainWindow, g_caption.c_str());
}

const char* Window_GetCaption() { return g_caption.c_str(); }
