// Platform window over SDL2, and its null form.
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/dialog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
WindowProcedure g_procedure = nullptr;

// ---- keys: SDL key codes and the runner's virtual-key numbers -------------------------------

struct KeyPair {
  SDL_Keycode sdl;
  int32_t vk;
  bool extended;  // the right-hand key of a pair that shares its virtual key
};
constexpr KeyPair kKeys[] = {
    {SDLK_BACKSPACE, 0x08, false}, {SDLK_TAB, 0x09, false},      {SDLK_RETURN, 0x0D, false},
    {SDLK_KP_ENTER, 0x0D, true},   {SDLK_LSHIFT, 0x10, false},   {SDLK_RSHIFT, 0x10, true},
    {SDLK_LCTRL, 0x11, false},     {SDLK_RCTRL, 0x11, true},     {SDLK_LALT, 0x12, false},
    {SDLK_RALT, 0x12, true},       {SDLK_PAUSE, 0x13, false},    {SDLK_CAPSLOCK, 0x14, false},
    {SDLK_ESCAPE, 0x1B, false},    {SDLK_SPACE, 0x20, false},    {SDLK_PAGEUP, 0x21, false},
    {SDLK_PAGEDOWN, 0x22, false},  {SDLK_END, 0x23, false},      {SDLK_HOME, 0x24, false},
    {SDLK_LEFT, 0x25, false},      {SDLK_UP, 0x26, false},       {SDLK_RIGHT, 0x27, false},
    {SDLK_DOWN, 0x28, false},      {SDLK_PRINTSCREEN, 0x2C, false}, {SDLK_INSERT, 0x2D, false},
    {SDLK_DELETE, 0x2E, false},    {SDLK_LGUI, 0x5B, false},     {SDLK_RGUI, 0x5C, false},
    {SDLK_APPLICATION, 0x5D, false}, {SDLK_KP_0, 0x60, false},   {SDLK_KP_1, 0x61, false},
    {SDLK_KP_2, 0x62, false},      {SDLK_KP_3, 0x63, false},     {SDLK_KP_4, 0x64, false},
    {SDLK_KP_5, 0x65, false},      {SDLK_KP_6, 0x66, false},     {SDLK_KP_7, 0x67, false},
    {SDLK_KP_8, 0x68, false},      {SDLK_KP_9, 0x69, false},     {SDLK_KP_MULTIPLY, 0x6A, false},
    {SDLK_KP_PLUS, 0x6B, false},   {SDLK_KP_MINUS, 0x6D, false}, {SDLK_KP_PERIOD, 0x6E, false},
    {SDLK_KP_DIVIDE, 0x6F, false}, {SDLK_NUMLOCKCLEAR, 0x90, false}, {SDLK_SCROLLLOCK, 0x91, false},
    {SDLK_SEMICOLON, 0xBA, false}, {SDLK_EQUALS, 0xBB, false},   {SDLK_COMMA, 0xBC, false},
    {SDLK_MINUS, 0xBD, false},     {SDLK_PERIOD, 0xBE, false},   {SDLK_SLASH, 0xBF, false},
    {SDLK_BACKQUOTE, 0xC0, false}, {SDLK_LEFTBRACKET, 0xDB, false}, {SDLK_BACKSLASH, 0xDC, false},
    {SDLK_RIGHTBRACKET, 0xDD, false}, {SDLK_QUOTE, 0xDE, false},
};

// The virtual key of an SDL key code (0 for a key the runner has no number for).
int32_t VirtualKey(SDL_Keycode key, bool* extended) {
  *extended = false;
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
  for (const KeyPair& k : kKeys)
    if (k.sdl == key) {
      *extended = k.extended;
      return k.vk;
    }
  return 0;
}

SDL_Keycode SdlKey(int32_t vk, bool extended) {
  if (vk >= 'A' && vk <= 'Z') return SDLK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return SDLK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x7B) return SDLK_F1 + (vk - 0x70);
  for (const KeyPair& k : kKeys)
    if (k.vk == vk && k.extended == extended) return k.sdl;
  return SDLK_UNKNOWN;
}

int32_t Modifiers(uint16_t mod) {
  return ((mod & KMOD_SHIFT) ? kWindowModShift : 0) | ((mod & KMOD_ALT) ? kWindowModAlt : 0) |
         ((mod & KMOD_CTRL) ? kWindowModControl : 0);
}

uint16_t SdlModifiers(int32_t mods) {
  return uint16_t(((mods & kWindowModShift) ? KMOD_LSHIFT : 0) | ((mods & kWindowModAlt) ? KMOD_LALT : 0) |
                  ((mods & kWindowModControl) ? KMOD_LCTRL : 0));
}

// SDL numbers the middle button 2 and the right one 3; the runner the other way round.
int32_t RunnerButton(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
  }
}

uint8_t SdlButton(int32_t button) {
  constexpr uint8_t kButtons[] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                  SDL_BUTTON_X2};
  return button >= 1 && button <= 5 ? kButtons[button] : 0;
}

int32_t HeldButtonMask() {
  const uint32_t state = SDL_GetMouseState(nullptr, nullptr);
  return ((state & SDL_BUTTON_LMASK) ? kWindowModLeftButton : 0) |
         ((state & SDL_BUTTON_RMASK) ? kWindowModRightButton : 0) |
         ((state & SDL_BUTTON_MMASK) ? kWindowModMiddleButton : 0);
}

// Decodes the first code point of a UTF-8 text (SDL's text input); 0 when it is malformed.
uint32_t FirstCodePoint(const char* text, size_t* used) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (s[0] < 0x80) {
    *used = s[0] ? 1 : 0;
    return s[0];
  }
  const int n = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : s[0] >= 0xC0 ? 1 : -1;
  if (n < 0) {
    *used = 1;
    return 0;
  }
  uint32_t c = s[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *used = size_t(i);
      return 0;
    }
    c = (c << 6) | (s[i] & 0x3F);
  }
  *used = size_t(n) + 1;
  return c;
}

void Deliver(const WindowMessage& m) {
  if (g_procedure != nullptr) g_procedure(m);
}

void Translate(const SDL_Event& e) {
  WindowMessage m;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      m.kind = e.type == SDL_KEYDOWN ? WindowMessageKind::kKeyDown : WindowMessageKind::kKeyUp;
      m.key = VirtualKey(e.key.keysym.sym, &m.extended);
      if (m.key == 0) return;
      m.repeat = e.key.repeat != 0;
      m.modifiers = Modifiers(e.key.keysym.mod);
      // Backspace, Tab, Return and Escape type characters too, as they do on a text console
      // (not with Alt held: those are system keys).
      if (e.type == SDL_KEYDOWN && (m.modifiers & kWindowModAlt) == 0 &&
          (m.key == 0x08 || m.key == 0x09 || m.key == 0x0D || m.key == 0x1B)) {
        Deliver(m);
        WindowMessage c;
        c.kind = WindowMessageKind::kChar;
        c.code = uint32_t(m.key);
        Deliver(c);
        return;
      }
      break;
    }
    case SDL_TEXTINPUT: {
      const char* text = e.text.text;
      while (*text != 0) {
        size_t used = 0;
        WindowMessage c;
        c.kind = WindowMessageKind::kChar;
        c.code = FirstCodePoint(text, &used);
        if (c.code != 0) Deliver(c);
        text += used;
      }
      return;
    }
    case SDL_MOUSEMOTION:
      m.kind = WindowMessageKind::kMouseMove;
      m.x = e.motion.x;
      m.y = e.motion.y;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      m.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowMessageKind::kMouseDown : WindowMessageKind::kMouseUp;
      m.button = RunnerButton(e.button.button);
      if (m.button == 0) return;
      m.x = e.button.x;
      m.y = e.button.y;
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.y == 0) return;
      m.kind = WindowMessageKind::kWheel;
      m.delta = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      m.modifiers = Modifiers(uint16_t(SDL_GetModState())) | HeldButtonMask();
      SDL_GetMouseState(&m.x, &m.y);
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          m.kind = WindowMessageKind::kFocus;
          m.focused = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: {
          SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
          if (w == nullptr) return;
          const uint32_t flags = SDL_GetWindowFlags(w);
          m.kind = e.window.event == SDL_WINDOWEVENT_SHOWN ? WindowMessageKind::kShown : WindowMessageKind::kSize;
          m.sizeKind = (flags & SDL_WINDOW_MINIMIZED) ? 1 : (flags & SDL_WINDOW_MAXIMIZED) ? 2 : 0;
          SDL_GetWindowSize(w, &m.width, &m.height);
          break;
        }
        case SDL_WINDOWEVENT_CLOSE:
          m.kind = WindowMessageKind::kClose;
          break;
        default:
          return;
      }
      break;
    case SDL_QUIT:
      m.kind = WindowMessageKind::kQuit;
      break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      m.kind = WindowMessageKind::kDeviceChange;
      break;
    default:
      return;
  }
  Deliver(m);
}

void DialogMessageBox(const char* caption, const char* text, bool topmost);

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
  if (g_realDisplay) {
    // Message boxes appear on the display from now on; the error dialog stays the plain one.
    static DialogOps ops = {DialogMessageBox, Dialog_NullOps().errorDialog};
    Dialog_SetOps(&ops);
  }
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
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) Translate(e);
}

void SetProcedure(WindowProcedure procedure) { g_procedure = procedure; }

void RealPost(PlatWindow* window, const WindowMessage& m) {
  if (!g_videoUp) return;
  SDL_Event e{};
  const uint32_t id = window != nullptr && window->sdl != nullptr ? SDL_GetWindowID(window->sdl) : 0;
  switch (m.kind) {
    case WindowMessageKind::kKeyDown:
    case WindowMessageKind::kKeyUp:
      e.type = m.kind == WindowMessageKind::kKeyDown ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = id;
      e.key.state = m.kind == WindowMessageKind::kKeyDown ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = m.repeat ? 1 : 0;
      e.key.keysym.sym = SdlKey(m.key, m.extended);
      e.key.keysym.scancode = SDL_GetScancodeFromKey(e.key.keysym.sym);
      e.key.keysym.mod = SdlModifiers(m.modifiers);
      break;
    case WindowMessageKind::kChar: {
      e.type = SDL_TEXTINPUT;
      e.text.windowID = id;
      char* out = e.text.text;
      const uint32_t c = m.code;
      if (c < 0x80) {
        out[0] = char(c);
      } else if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
      } else {
        out[0] = char(0xF0 | (c >> 18));
        out[1] = char(0x80 | ((c >> 12) & 0x3F));
        out[2] = char(0x80 | ((c >> 6) & 0x3F));
        out[3] = char(0x80 | (c & 0x3F));
      }
      break;
    }
    case WindowMessageKind::kMouseMove:
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = id;
      e.motion.x = m.x;
      e.motion.y = m.y;
      break;
    case WindowMessageKind::kMouseDown:
    case WindowMessageKind::kMouseUp:
      e.type = m.kind == WindowMessageKind::kMouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.windowID = id;
      e.button.button = SdlButton(m.button);
      e.button.state = m.kind == WindowMessageKind::kMouseDown ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = m.x;
      e.button.y = m.y;
      break;
    case WindowMessageKind::kWheel:
      e.type = SDL_MOUSEWHEEL;
      e.wheel.windowID = id;
      e.wheel.y = m.delta;
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      break;
    case WindowMessageKind::kClose:
      e.type = SDL_WINDOWEVENT;
      e.window.windowID = id;
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      break;
    case WindowMessageKind::kQuit:
      e.type = SDL_QUIT;
      break;
    default:
      return;  // focus, size and device changes come from the window system only
  }
  SDL_PushEvent(&e);
}

void RealSetCaption(PlatWindow* window, const char* caption) {
  if (window != nullptr) SDL_SetWindowTitle(window->sdl, caption != nullptr ? caption : "");
}

void RealSetStyle(PlatWindow* window, bool resizable, bool borderless) {
  if (window == nullptr) return;
  SDL_SetWindowResizable(window->sdl, resizable ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowBordered(window->sdl, borderless ? SDL_FALSE : SDL_TRUE);
}

void StderrMessageBox(const char* caption, const char* text) {
  if (caption != nullptr && *caption != 0) std::fprintf(stderr, "%s: %s\n", caption, text != nullptr ? text : "");
  else std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
  std::fflush(stderr);
}

void RealMessageBox(const char* caption, const char* text) {
  if (!g_videoUp || !g_realDisplay ||
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption != nullptr ? caption : "",
                               text != nullptr ? text : "", nullptr) != 0)
    StderrMessageBox(caption, text);
}

void DialogMessageBox(const char* caption, const char* text, bool) { RealMessageBox(caption, text); }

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
// The null form queues posted messages and hands them to the window procedure at the next pump.
std::vector<WindowMessage> g_nullQueue;
void NullPump() {
  std::vector<WindowMessage> queue;
  queue.swap(g_nullQueue);
  for (const WindowMessage& m : queue) Deliver(m);
}
void NullPost(PlatWindow*, const WindowMessage& m) { g_nullQueue.push_back(m); }
void NullSetCaption(PlatWindow*, const char*) {}
void NullSetStyle(PlatWindow*, bool, bool) {}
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
                                SetProcedure,      RealPost,            RealSetCaption,     RealSetStyle,
                                RealMessageBox,
                                RealCreateGL,      RealDeleteGL,        RealMakeCurrent,    RealSwap,
                                RealSetSwapInterval, RealGetDrawableSize, LastError};
constexpr WindowOps kNullOps = {NullInit,          NullHasDisplay,      NullCreate,         NullDestroy,
                                NullShow,          NullGetClientSize,   NullSetClientSize,  NullGetPosition,
                                NullSetPosition,   NullSetFullscreen,   NullGetFullscreen,  NullGetMonitorSize,
                                NullGetMonitorIndex, NullGetRefreshRate, NullHasFocus,      NullPump,
                                SetProcedure,      NullPost,            NullSetCaption,     NullSetStyle,
                                StderrMessageBox,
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
