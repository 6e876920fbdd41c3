// Window_Main: the main window, its window procedure over the window layer's messages, the
// message pump and the plain message box.
#include "app/Window_Main.h"

#include <algorithm>
#include <string>

#include "app/Run_Main.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "data/Options_Main.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/Function_Interaction.h"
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
  g_Display.pendingWidth = empty ? -1 : m.width;
  g_Display.pendingHeight = empty ? -1 : m.height;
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
      // Another program took the focus: os_is_paused answers true for one frame.
      if (!m.focused) OS_SignalPause();
      // Keys and buttons held while the focus moves would never see their release.
      IO_ClearKeyboardState();
      IO_MouseClearDevice(0);
      return;
    case Kind::kShown:
    case Kind::kSize:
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
    case Kind::kDeviceChange:
      Joystick_Probe();
      return;
  }
}

void ProcessMessages() {
  if (!Error_OnMainThread()) return;
  plat::Window_Ops().pumpMessages();
  if (g_quitPosted) {
    g_quitPosted = false;
    g_GameRunning = false;
    g_QuitRequested = true;
  }
}

void PostQuitToMainWindow() { g_quitPosted = true; }

void Window_CreateMain(int32_t width, int32_t height, uint32_t headerFlags) {
  const plat::WindowOps& ops = plat::Window_Ops();
  g_firstSize = true;
  g_userChangedSize = false;
  g_captureCount = 0;
  g_quitPosted = false;
  g_WindowFocus = false;
  if (width <= 0 || height <= 0) {
    width = 800;
    height = 480;
  }
  LoadConsole->Output("CreateWindowEx\n");
  g_MainWindow = ops.create(g_caption.c_str(), width, height);
  if (g_MainWindow == nullptr) {
    OutputConsole->Output("Failed to create mainwindow\n");
    return;
  }
  ops.setWindowProcedure(MainWindowProc);
  const bool borderless = (headerFlags & kHeaderBorderless) != 0;
  ops.setStyle(g_MainWindow, (headerFlags & kHeaderSizeable) != 0, borderless);
  // A window larger than the screen is fitted to it (keeping its aspect when the header asks).
  int32_t screenW = 0, screenH = 0;
  ops.getMonitorSize(g_MainWindow, &screenW, &screenH);
  const bool keepAspect = (headerFlags & kHeaderKeepAspect) != 0;
  if (screenW > 0 && screenW < width) {
    if (keepAspect) height = int32_t(int64_t(height) * screenW / width);
    width = screenW;
  }
  const int32_t usable = screenH - (borderless ? 0 : kCaptionAllowance);
  if (screenH > 0 && usable < height) {
    if (keepAspect) width = int32_t(int64_t(width) * usable / height);
    height = usable;
  }
  ops.setClientSize(g_MainWindow, width, height);
  if (screenW > 0 && screenH > 0) ops.setPosition(g_MainWindow, (screenW - width) / 2, (screenH - height) / 2);
  ops.setCaption(g_MainWindow, g_caption.c_str());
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

void ShowMessageBox(const char* text) { plat::Window_Ops().messageBox(g_caption.c_str(), text); }

void Window_SetCaption(const char* caption) {
  g_caption = caption != nullptr ? caption : "";
  Interaction_SetDialogCaption(g_caption.c_str());
  if (g_MainWindow != nullptr) plat::Window_Ops().setCaption(g_MainWindow, g_caption.c_str());
}

const char* Window_GetCaption() { return g_caption.c_str(); }
