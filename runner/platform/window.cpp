// Platform window over SDL2, and its null form.
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {
struct PlatWindow {
  SDL_Window* sdl = nullptr;
  // Null-form bookkeeping.
  int32_t width = 0, height = 0, x = 0, y = 0;
  bool fullscreen = false;
};

namespace {

std::string g_error;
bool g_videoUp = false;
bool g_realDisplay = false;

// --- real form over SDL2 -------------------------------------------------------------------

bool RealInit(bool headless) {
  if (g_videoUp) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool noDisplay = (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
  if (headless || noDisplay) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_error = SDL_GetError();
    // A display that cannot be opened falls back on the offscreen driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      g_error = SDL_GetError();
      return false;
    }
  }
  // The GL library stays loaded for the life of the process: device resets and window changes
  // do not reload the driver.
  SDL_GL_LoadLibrary(nullptr);
  const char* driver = SDL_GetCurrentVideoDriver();
  g_realDisplay = driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
  g_videoUp = true;
  return true;
}

bool RealHasDisplay() { return g_videoUp && g_realDisplay; }

PlatWindow* RealCreate(const char* caption, int32_t width, int32_t height) {
  if (!g_videoUp && !RealInit(false)) return nullptr;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_Window* sdl = SDL_CreateWindow(caption != nullptr ? caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (sdl == nullptr) {
    g_error = SDL_GetError();
    return nullptr;
  }
  auto* window = new PlatWindow;
  window->sdl = sdl;
  window->width = width;
  window->height = height;
  return window;
}

void RealDestroy(PlatWindow* window) {
  if (window == nullptr) return;
  SDL_DestroyWindow(window->sdl);
  delete window;
}

void RealShow(PlatWindow* window) { SDL_ShowWindow(window->sdl); }

void RealGetClientSize(PlatWindow* window, int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window->sdl, &w, &h);
  *width = w;
  *height = h;
}

void RealSetClientSize(PlatWindow* window, int32_t width, int32_t height) { SDL_SetWindowSize(window->sdl, width, height); }

void RealGetPosition(PlatWindow* window, int32_t* x, int32_t* y) {
  int px = 0, py = 0;
  SDL_GetWindowPosition(window->sdl, &px, &py);
  *x = px;
  *y = py;
}

void RealSetPosition(PlatWindow* window, int32_t x, int32_t y) { SDL_SetWindowPosition(window->sdl, x, y); }

bool RealSetFullscreen(PlatWindow* window, bool fullscreen) {
  if (SDL_SetWindowFullscreen(window->sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    g_error = SDL_GetError();
    return false;
  }
  return true;
}

bool RealGetFullscreen(PlatWindow* window) {
  return (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

int32_t RealGetMonitorIndex(PlatWindow* window) {
  const int index = SDL_GetWindowDisplayIndex(window->sdl);
  return index < 0 ? 0 : index;
}

void RealGetMonitorSize(PlatWindow* window, int32_t* width, int32_t* height) {
  SDL_Rect bounds{0, 0, 0, 0};
  if (SDL_GetDisplayBounds(RealGetMonitorIndex(window), &bounds) != 0) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      bounds.w = mode.w;
      bounds.h = mode.h;
    }
  }
  *width = bounds.w;
  *height = bounds.h;
}

int32_t RealGetRefreshRate(PlatWindow* window) {
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(RealGetMonitorIndex(window), &mode) != 0) return 0;
  return mode.refresh_rate;
}

bool RealHasFocus(PlatWindow* window) {
  return (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void RealPump() {
  if (!g_videoUp) return;
  SDL_PumpEvents();
  // The start-up issue's window procedure takes these over; until then they are dropped.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void* RealCreateGL(PlatWindow* window) {
  SDL_GLContext context = SDL_GL_CreateContext(window->sdl);
  if (context == nullptr) g_error = SDL_GetError();
  return context;
}

void RealDeleteGL(void* context) {
  if (context != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool RealMakeCurrent(PlatWindow* window, void* context) {
  return SDL_GL_MakeCurrent(window != nullptr ? window->sdl : nullptr, static_cast<SDL_GLContext>(context)) == 0;
}

void RealSwap(PlatWindow* window) { SDL_GL_SwapWindow(window->sdl); }

bool RealSetSwapInterval(int32_t interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

void RealGetDrawableSize(PlatWindow* window, int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->sdl, &w, &h);
  *width = w;
  *height = h;
}

const char* LastError() { return g_error.c_str(); }

// --- null form -------------------------------------------------------------------------------

int32_t g_nullMonitorW = 1024, g_nullMonitorH = 768, g_nullRefresh = 60;

bool NullInit(bool) { return true; }
bool NullHasDisplay() { return false; }
PlatWindow* NullCreate(const char*, int32_t width, int32_t height) {
  auto* window = new PlatWindow;
  window->width = width;
  window->height = height;
  window->x = (g_nullMonitorW - width) / 2;
  window->y = (g_nullMonitorH - height) / 2;
  return window;
}
void NullDestroy(PlatWindow* window) { delete window; }
void NullShow(PlatWindow*) {}
void NullGetClientSize(PlatWindow* window, int32_t* width, int32_t* height) {
  *width = window->fullscreen ? g_nullMonitorW : window->width;
  *height = window->fullscreen ? g_nullMonitorH : window->height;
}
void NullSetClientSize(PlatWindow* window, int32_t width, int32_t height) {
  window->width = width;
  window->height = height;
}
void NullGetPosition(PlatWindow* window, int32_t* x, int32_t* y) {
  *x = window->fullscreen ? 0 : window->x;
  *y = window->fullscreen ? 0 : window->y;
}
void NullSetPosition(PlatWindow* window, int32_t x, int32_t y) {
  window->x = x;
  window->y = y;
}
bool NullSetFullscreen(PlatWindow* window, bool fullscreen) {
  window->fullscreen = fullscreen;
  return true;
}
bool NullGetFullscreen(PlatWindow* window) { return window->fullscreen; }
void NullGetMonitorSize(PlatWindow*, int32_t* width, int32_t* height) {
  *width = g_nullMonitorW;
  *height = g_nullMonitorH;
}
int32_t NullGetMonitorIndex(PlatWindow*) { return 0; }
int32_t NullGetRefreshRate(PlatWindow*) { return g_nullRefresh; }
bool NullHasFocus(PlatWindow*) { return true; }
void NullPump() {}
void* NullCreateGL(PlatWindow*) {
  g_error = "no display";
  return nullptr;
}
void NullDeleteGL(void*) {}
bool NullMakeCurrent(PlatWindow*, void*) { return false; }
void NullSwap(PlatWindow*) {}
bool NullSetSwapInterval(int32_t) { return false; }
void NullGetDrawableSize(PlatWindow* window, int32_t* width, int32_t* height) { NullGetClientSize(window, width, height); }

constexpr WindowOps kRealOps = {RealInit,          RealHasDisplay,      RealCreate,         RealDestroy,
                                RealShow,          RealGetClientSize,   RealSetClientSize,  RealGetPosition,
                                RealSetPosition,   RealSetFullscreen,   RealGetFullscreen,  RealGetMonitorSize,
                                RealGetMonitorIndex, RealGetRefreshRate, RealHasFocus,      RealPump,
                                RealCreateGL,      RealDeleteGL,        RealMakeCurrent,    RealSwap,
                                RealSetSwapInterval, RealGetDrawableSize, LastError};
constexpr WindowOps kNullOps = {NullInit,          NullHasDisplay,      NullCreate,         NullDestroy,
                                NullShow,          NullGetClientSize,   NullSetClientSize,  NullGetPosition,
                                NullSetPosition,   NullSetFullscreen,   NullGetFullscreen,  NullGetMonitorSize,
                                NullGetMonitorIndex, NullGetRefreshRate, NullHasFocus,      NullPump,
                                NullCreateGL,      NullDeleteGL,        NullMakeCurrent,    NullSwap,
                                NullSetSwapInterval, NullGetDrawableSize, LastError};
std::atomic<const WindowOps*> g_ops{&kRealOps};

}  // namespace

const WindowOps& Window_RealOps() { return kRealOps; }
const WindowOps& Window_NullOps() { return kNullOps; }
void Window_SetOps(const WindowOps* ops) { g_ops.store(ops != nullptr ? ops : &kRealOps, std::memory_order_release); }
const WindowOps& Window_Ops() { return *g_ops.load(std::memory_order_acquire); }
void Window_NullSetMonitor(int32_t width, int32_t height, int32_t refreshRate) {
  g_nullMonitorW = width;
  g_nullMonitorH = height;
  g_nullRefresh = refreshRate;
}

}  // namespace plat
