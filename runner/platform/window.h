// Platform window: the game window and its display, behind one table of operations.
//
// This is the least surface the graphics device needs: a window that can carry an OpenGL
// context (hidden until shown; on SDL's "offscreen" video driver when there is no display),
// its client size and position, the fullscreen switch, the size of the monitor it is on,
// the display's refresh rate, focus, the message pump, and the GL context itself (used only
// by the gpu layer). The real form is over SDL2; the null form keeps the same bookkeeping
// with no display and no GL context.
//
// Left for the start-up and window issue to add here: the window procedure's events (keys,
// mouse, size and focus messages fed to the runner), caption and icons, cursor, minimum and
// maximum sizes, clipboard, DPI, and a real message box on Dialog_SetOps once a display exists.
#pragma once
#include <cstdint>

namespace plat {

struct PlatWindow;  // opaque; owned by the window layer

struct WindowOps {
  // Starts the video layer once (idempotent). With no display, or when headless is asked for,
  // SDL's "offscreen" driver is chosen. False when no video driver at all could start.
  bool (*init)(bool headless);
  // True when windows appear on a real display (false on the offscreen driver and the null form).
  bool (*hasDisplay)();
  // A hidden window whose client area is width x height, able to carry a GL context.
  PlatWindow* (*create)(const char* caption, int32_t width, int32_t height);
  void (*destroy)(PlatWindow* window);
  void (*show)(PlatWindow* window);
  void (*getClientSize)(PlatWindow* window, int32_t* width, int32_t* height);
  void (*setClientSize)(PlatWindow* window, int32_t width, int32_t height);
  // Top-left corner of the client area in desktop coordinates.
  void (*getPosition)(PlatWindow* window, int32_t* x, int32_t* y);
  void (*setPosition)(PlatWindow* window, int32_t x, int32_t y);
  // Desktop-sized borderless fullscreen on the window's monitor; false when the switch failed.
  bool (*setFullscreen)(PlatWindow* window, bool fullscreen);
  bool (*getFullscreen)(PlatWindow* window);
  // Size of the monitor the window is on; its index (changes when the window moves).
  void (*getMonitorSize)(PlatWindow* window, int32_t* width, int32_t* height);
  int32_t (*getMonitorIndex)(PlatWindow* window);
  // Refresh rate of the window's monitor in Hz; 0 when the driver does not know it.
  int32_t (*getRefreshRate)(PlatWindow* window);
  bool (*hasFocus)(PlatWindow* window);
  // Drains pending window-system events.
  void (*pumpMessages)();

  // OpenGL 3.3 core context on the window, made current; null when none can be made.
  void* (*createGLContext)(PlatWindow* window);
  void (*deleteGLContext)(void* context);
  bool (*makeCurrent)(PlatWindow* window, void* context);
  void (*swapBuffers)(PlatWindow* window);
  // Sync interval of the buffer swap (0 immediate, 1 vertical sync); false when refused.
  bool (*setSwapInterval)(int32_t interval);
  // Drawable size in pixels of the window's default framebuffer.
  void (*getDrawableSize)(PlatWindow* window, int32_t* width, int32_t* height);
  // Last error text of the layer ("" when none).
  const char* (*lastError)();
};

const WindowOps& Window_RealOps();
const WindowOps& Window_NullOps();
void Window_SetOps(const WindowOps* ops);  // null restores the real form
const WindowOps& Window_Ops();

// The null form's monitor size and refresh rate (tests set them; 1024 x 768 at 60 Hz at start).
void Window_NullSetMonitor(int32_t width, int32_t height, int32_t refreshRate);

}  // namespace plat
