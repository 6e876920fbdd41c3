// Platform window over SDL2, and its null form.
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/dialog.h"
#include "platform/dialog_display.h"
#include "platform/process.h"
#include "platform/window_x11.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {
// Gives the runner its windows, input, clipboard and GL contexts through a WindowOps table, one
// over SDL2 and one that keeps plain values in memory. Callers fetch the table in force with
// Window_Ops. Input runs from the SDL queue through Translate, or from the null form's own queue,
// to the one window procedure both forms share, and posted messages join the same queue to arrive
// at a later pump. RealInit has to succeed before the SDL form does its work. If the display's
// connection breaks, the window records take SDL's last sizes and places and the null table takes
// over with the same PlatWindow pointers.
struct PlatWindow {
  SDL_Window* sdl = nullptr;
  bool wallpaper = false;  // a desktop window: it goes to the bottom whenever it is shown
  // Null-form bookkeeping.
  int32_t width = 0, height = 0, x = 0, y = 0;
  bool fullscreen = false;
};

namespace {

// The real form's windows, kept so that they can hold their last size and place once the display
// is gone.
std::vector<PlatWindow*> g_realWindows;
// Both forms write their failures here. LastError hands out a pointer into this string, so the
// text holds only until the next failure is stored.
std::string g_error;
// Set as RealInit succeeds and not cleared afterwards, even when the display is lost;
// g_realDisplay is what changes then.
bool g_videoUp = false;
// False under SDL's offscreen and dummy drivers, where windows and GL can exist but nobody sees
// them.
bool g_realDisplay = false;
// Shared by both tables, so a procedure set on the SDL form still gets its messages after the
// switch to the null form.
WindowProcedure g_procedure = nullptr;

// ---- keys: SDL scancodes and the runner's virtual-key numbers ---------------------------------

struct KeyPair {
  SDL_Scancode scancode;
  // Not unique: 0x10, 0x11, 0x12, 0x0D and 0xDC each have two rows. ScancodeOf takes the first row
  // that fits, so the order of the rows decides which key a code gives back.
  int32_t vk;
  bool extended;  // the right-hand key of a pair that shares its virtual key, and keypad Enter
};
// Every key but the letters and the keypad's digits and point, by position.
constexpr KeyPair kKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08, false}, {SDL_SCANCODE_TAB, 0x09, false},
    {SDL_SCANCODE_CLEAR, 0x0C, false},     {SDL_SCANCODE_RETURN, 0x0D, false},
    {SDL_SCANCODE_KP_ENTER, 0x0D, true},   {SDL_SCANCODE_LSHIFT, 0x10, false},
    {SDL_SCANCODE_RSHIFT, 0x10, false},    {SDL_SCANCODE_LCTRL, 0x11, false},
    {SDL_SCANCODE_RCTRL, 0x11, true},      {SDL_SCANCODE_LALT, 0x12, false},
    {SDL_SCANCODE_RALT, 0x12, true},       {SDL_SCANCODE_PAUSE, 0x13, false},
    {SDL_SCANCODE_CAPSLOCK, 0x14, false},  {SDL_SCANCODE_ESCAPE, 0x1B, false},
    {SDL_SCANCODE_SPACE, 0x20, false},     {SDL_SCANCODE_PAGEUP, 0x21, false},
    {SDL_SCANCODE_PAGEDOWN, 0x22, false},  {SDL_SCANCODE_END, 0x23, false},
    {SDL_SCANCODE_HOME, 0x24, false},      {SDL_SCANCODE_LEFT, 0x25, false},
    {SDL_SCANCODE_UP, 0x26, false},        {SDL_SCANCODE_RIGHT, 0x27, false},
    {SDL_SCANCODE_DOWN, 0x28, false},      {SDL_SCANCODE_SELECT, 0x29, false},
    {SDL_SCANCODE_EXECUTE, 0x2B, false},   {SDL_SCANCODE_PRINTSCREEN, 0x2C, false},
    {SDL_SCANCODE_INSERT, 0x2D, false},    {SDL_SCANCODE_DELETE, 0x2E, false},
    {SDL_SCANCODE_HELP, 0x2F, false},      {SDL_SCANCODE_0, '0', false},
    {SDL_SCANCODE_1, '1', false},          {SDL_SCANCODE_2, '2', false},
    {SDL_SCANCODE_3, '3', false},          {SDL_SCANCODE_4, '4', false},
    {SDL_SCANCODE_5, '5', false},          {SDL_SCANCODE_6, '6', false},
    {SDL_SCANCODE_7, '7', false},          {SDL_SCANCODE_8, '8', false},
    {SDL_SCANCODE_9, '9', false},          {SDL_SCANCODE_LGUI, 0x5B, false},
    {SDL_SCANCODE_RGUI, 0x5C, false},      {SDL_SCANCODE_APPLICATION, 0x5D, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, false}, {SDL_SCANCODE_KP_PLUS, 0x6B, false},
    {SDL_SCANCODE_KP_MINUS, 0x6D, false},  {SDL_SCANCODE_KP_DIVIDE, 0x6F, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, false}, {SDL_SCANCODE_SCROLLLOCK, 0x91, false},
    {SDL_SCANCODE_SEMICOLON, 0xBA, false}, {SDL_SCANCODE_EQUALS, 0xBB, false},
    {SDL_SCANCODE_COMMA, 0xBC, false},     {SDL_SCANCODE_MINUS, 0xBD, false},
    {SDL_SCANCODE_PERIOD, 0xBE, false},    {SDL_SCANCODE_SLASH, 0xBF, false},
    {SDL_SCANCODE_GRAVE, 0xC0, false},     {SDL_SCANCODE_LEFTBRACKET, 0xDB, false},
    {SDL_SCANCODE_BACKSLASH, 0xDC, false}, {SDL_SCANCODE_NONUSHASH, 0xDC, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, false}, {SDL_SCANCODE_APOSTROPHE, 0xDE, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, false},
};
// The keypad's digits 0-9 and its point: their codes with Num Lock on, and off (Insert, End,
// Down, Page Down, Left, Clear, Right, Home, Up, Page Up; Delete).
constexpr SDL_Scancode kKeypad[11] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3,
                                      SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7,
                                      SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9, SDL_SCANCODE_KP_PERIOD};
// The index is the digit, with 10 for the point, and all three arrays must keep that order. Keypad
// 7 is 0x67 with Num Lock on and 0x24, the code of Home, with it off.
constexpr int32_t kKeypadNumLock[11] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6E};
constexpr int32_t kKeypadNavigation[11] = {0x2D, 0x23, 0x28, 0x22, 0x25, 0x0C, 0x27, 0x24, 0x26, 0x21, 0x2E};
// The virtual keys run on without a gap from F12 (0x7B) to F13 (0x7C), but SDL's scancodes do not,
// so the two groups are mapped apart.
constexpr int32_t kVKF1 = 0x70, kVKF13 = 0x7C;
constexpr int32_t kVKShift = 0x10, kVKControl = 0x11, kVKAlt = 0x12;
// The codes for one side of a pair. KeyOf does not return them, it gives the shared code; they are
// taken by ScancodeOf and kept by NullTrackKey.
constexpr int32_t kVKLeftShift = 0xA0, kVKRightShift = 0xA1, kVKLeftControl = 0xA2, kVKRightControl = 0xA3;
constexpr int32_t kVKLeftAlt = 0xA4, kVKRightAlt = 0xA5, kVKNumLock = 0x90, kVKCapsLock = 0x14, kVKScrollLock = 0x91;

// Tries the letter the layout gives, then the key's place, then the function keys, the keypad and
// the table. Returns 0 for a key without a virtual key, which Translate drops. The extended flag
// is written on every path, so the pointer must not be null.
int32_t KeyOf(SDL_Scancode scancode, SDL_Keycode keycode, bool numLock, bool* extended) {
  *extended = false;
  // The layout wins over the place: on a French keyboard the key in the place of Q reports SDLK_a
  // and gives 'A'.
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  // A letter key whose layout gives no Latin letter keeps the letter of its place.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
  // F5 is four past F1 and gives 0x74.
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return kVKF1 + (scancode - SDL_SCANCODE_F1);
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return kVKF13 + (scancode - SDL_SCANCODE_F13);
  // The extended flag stays false here, so keypad 4 with Num Lock off looks just like the Left
  // arrow: 0x25, not extended.
  for (int k = 0; k < 11; ++k)
    if (kKeypad[k] == scancode) return numLock ? kKeypadNumLock[k] : kKeypadNavigation[k];
  for (const KeyPair& k : kKeys)
    if (k.scancode == scancode) {
      *extended = k.extended;
      return k.vk;
    }
  return 0;
}

// The key that gives a virtual key (the first in the table), and whether Num Lock must be on.
SDL_Scancode ScancodeOf(int32_t vk, bool extended, bool* numLock) {
  *numLock = false;
  // Letters go by place, not by layout. RealPost also sets the letter's keycode, and KeyOf tests
  // that first, so a posted letter comes back unchanged on any layout.
  if (vk >= 'A' && vk <= 'Z') return SDL_Scancode(SDL_SCANCODE_A + (vk - 'A'));
  if (vk >= kVKF1 && vk < kVKF1 + 12) return SDL_Scancode(SDL_SCANCODE_F1 + (vk - kVKF1));
  if (vk >= kVKF13 && vk < kVKF13 + 12) return SDL_Scancode(SDL_SCANCODE_F13 + (vk - kVKF13));
  // Only the digit codes lead to the keypad. A navigation code such as 0x25 falls through to the
  // table and gives the arrow key, not keypad 4.
  for (int k = 0; k < 11; ++k)
    if (kKeypadNumLock[k] == vk) {
      *numLock = true;
      return kKeypad[k];
    }
  // These codes have no row in kKeys, so the search below would not find them.
  switch (vk) {
    case kVKLeftShift: return SDL_SCANCODE_LSHIFT;
    case kVKRightShift: return SDL_SCANCODE_RSHIFT;
    case kVKLeftControl: return SDL_SCANCODE_LCTRL;
    case kVKRightControl: return SDL_SCANCODE_RCTRL;
    case kVKLeftAlt: return SDL_SCANCODE_LALT;
    case kVKRightAlt: return SDL_SCANCODE_RALT;
    default: break;
  }
  // The flag picks the key within a pair: 0x0D gives Return, or keypad Enter when extended; 0x11
  // gives the left or the right Ctrl.
  for (const KeyPair& k : kKeys)
    if (k.vk == vk && k.extended == extended) return k.scancode;
  // A flag that fits no row is ignored rather than failing the search: 0x25 marked as extended
  // still gives the Left arrow.
  for (const KeyPair& k : kKeys)
    if (k.vk == vk) return k.scancode;
  return SDL_SCANCODE_UNKNOWN;
}

// SDL's KMOD_SHIFT, KMOD_ALT and KMOD_CTRL cover both sides, so the left and the right key give
// the same bit.
int32_t Modifiers(uint16_t mod) {
  return ((mod & KMOD_SHIFT) ? kWindowModShift : 0) | ((mod & KMOD_ALT) ? kWindowModAlt : 0) |
         ((mod & KMOD_CTRL) ? kWindowModControl : 0);
}

// Sets the left key's bits only. That is enough for the way back, since Modifiers tests both sides
// at once.
uint16_t SdlModifiers(int32_t mods) {
  return uint16_t(((mods & kWindowModShift) ? KMOD_LSHIFT : 0) | ((mods & kWindowModAlt) ? KMOD_LALT : 0) |
                  ((mods & kWindowModControl) ? KMOD_LCTRL : 0));
}

// SDL numbers the middle button 2 and the right one 3; the runner the other way round.
int32_t RunnerButton(uint8_t button) {
  // A button outside these five gives 0, and Translate then drops the event.
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
  }
}

// The reverse of RunnerButton: the index is the runner's number, so 2 gives SDL's right button.
// Numbers outside 1 to 5 give 0, which RunnerButton does not know either.
uint8_t SdlButton(int32_t button) {
  constexpr uint8_t kButtons[] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                  SDL_BUTTON_X2};
  return button >= 1 && button <= 5 ? kButtons[button] : 0;
}

// Reads the buttons as SDL knows them at the time of the call, not as they were when an event was
// queued. The two side buttons have no bit here.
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
  // n is the number of bytes that must follow the first. For the bytes C3 A9 it is 1: the first
  // byte gives 3, and (3 << 6) | 0x29 is 0xE9.
  const int n = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : s[0] >= 0xC0 ? 1 : -1;
  // A continuation byte with no lead byte before it is skipped alone, so that decoding can pick up
  // again at the next byte.
  if (n < 0) {
    *used = 1;
    return 0;
  }
  uint32_t c = s[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    // The text's closing zero fails this test too, so a cut sequence ends the read there. Only the
    // bytes before the bad one count as used; the bad one is then tried as the start of a new
    // character.
    if ((s[i] & 0xC0) != 0x80) {
      *used = size_t(i);
      return 0;
    }
    c = (c << 6) | (s[i] & 0x3F);
  }
  *used = size_t(n) + 1;
  return c;
}

// Messages that arrive before a procedure is set are dropped, not kept for later.
void Deliver(const WindowMessage& m) {
  if (g_procedure != nullptr) g_procedure(m);
}

// Turns one SDL event into at most one message through the Deliver at the end, apart from key
// presses that also type a character and text events, which deliver by themselves. A return
// without a delivery drops the event.
void Translate(const SDL_Event& e) {
  WindowMessage m;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      m.kind = e.type == SDL_KEYDOWN ? WindowMessageKind::kKeyDown : WindowMessageKind::kKeyUp;
      m.key = KeyOf(e.key.keysym.scancode, e.key.keysym.sym, (e.key.keysym.mod & KMOD_NUM) != 0, &m.extended);
      if (m.key == 0) return;
      m.repeat = e.key.repeat != 0;
      m.modifiers = Modifiers(e.key.keysym.mod);
      // Backspace, Tab, Return and Escape type characters too, as they do on a text console
      // (not with Alt held: those are system keys).
      if (e.type == SDL_KEYDOWN && (m.modifiers & kWindowModAlt) == 0 &&
          (m.key == 0x08 || m.key == 0x09 || m.key == 0x0D || m.key == 0x1B)) {
        // SDL sends no text event for these keys, so the character is made here, after the key
        // itself: Return gives a key press of 0x0D and then the character 0x0D. Repeated presses
        // go the same way.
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
      // One event can hold several characters, and each becomes its own message. FirstCodePoint
      // uses at least one byte before the closing zero, malformed text included, so the loop comes
      // to an end.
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
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Touch points other than the first also reach the game as mice 1 to 9; the first one's
      // mouse events (SDL makes them) are the system mouse's.
      m.kind = e.type == SDL_FINGERDOWN   ? WindowMessageKind::kTouchDown
               : e.type == SDL_FINGERUP ? WindowMessageKind::kTouchUp
                                        : WindowMessageKind::kTouchMove;
      // Finger ids start at 0 on some drivers; 0 marks a free touch record, so ids count from 1.
      m.pointer = int32_t(uint32_t(e.tfinger.fingerId) & 0x7FFFFFFF) + 1;
      // SDL gives touch places as fractions of the window: 0.5 in a window 800 wide is 400. When
      // the window is already gone the size stays 0 and the point becomes 0, 0.
      int w = 0, h = 0;
      if (SDL_Window* window = SDL_GetWindowFromID(e.tfinger.windowID)) SDL_GetWindowSize(window, &w, &h);
      m.x = int32_t(e.tfinger.x * float(w));
      m.y = int32_t(e.tfinger.y * float(h));
      break;
    }
    case SDL_MOUSEWHEEL:
      // A purely sideways scroll has no message of its own.
      if (e.wheel.y == 0) return;
      m.kind = WindowMessageKind::kWheel;
      // With reversed scrolling SDL flips the sign and says so in direction; negating it gives the
      // same sign for the same turn of the wheel.
      m.delta = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      // The wheel event brings no modifier keys, so keys, buttons and pointer are read as they
      // stand when the event is translated.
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
          // The event may have waited in the queue until after its window was destroyed.
          if (w == nullptr) return;
          const uint32_t flags = SDL_GetWindowFlags(w);
          m.kind = e.window.event == SDL_WINDOWEVENT_SHOWN ? WindowMessageKind::kShown : WindowMessageKind::kSize;
          // The state comes from the window's present flags, not from the event, so a late event
          // reports how the window is now. Minimized is tested first and wins when both flags are
          // set.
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
    case SDL_SYSWMEVENT:
      // These are raw window system messages for the X11 helper and do not reach the procedure.
      x11::NoteEvent(e.syswm.msg);
      return;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      m.kind = WindowMessageKind::kDeviceChange;
      break;
    default:
      return;
  }
  Deliver(m);
}


// --- real form over SDL2 -------------------------------------------------------------------

// Why the named display could not be opened, as lastError gives it: an X display's connection is
// tried again for the system's reason; otherwise SDL's.
std::string DisplayFailure(const std::string& named, const std::string& sdlError) {
  // Only X can be asked for a reason by name. The reason falls back in steps: the X connection's,
  // then SDL's text, then a fixed phrase, so the message is never left without one.
  const char* x = std::getenv("DISPLAY");
  std::string reason = x != nullptr && *x != '\0' ? x11::ConnectionFailure(x) : "";
  if (reason.empty()) reason = !sdlError.empty() ? sdlError : "the window system gave no reason";
  return "cannot open the display \"" + named + "\": " + reason;
}

bool RealInit(bool headless) {
  // A repeated call succeeds at once and does not look at headless again; the driver picked first
  // stays.
  if (g_videoUp) return true;
  const std::string named = Window_NamedDisplay();
  // A named display must open: a game nobody sees or can play is no fallback for one. Under
  // headless, with no display named, or with a windowless driver chosen by name (SDL_VIDEODRIVER),
  // the game runs without a window.
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool windowless =
      chosen != nullptr && (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0);
  // Decides what a failed start means: with mustOpen the caller gets an error, otherwise the
  // offscreen driver is tried.
  const bool mustOpen = !headless && !named.empty() && !windowless;
  if (headless || named.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_error = SDL_GetError();
    if (mustOpen) {
      g_error = DisplayFailure(named, g_error);
      return false;
    }
    // A display that cannot be opened falls back on the offscreen driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      g_error = SDL_GetError();
      return false;
    }
  }
  // The driver is read back because SDL may have settled on another one than the environment
  // suggests.
  const char* driver = SDL_GetCurrentVideoDriver();
  g_realDisplay = driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
  // SDL takes its offscreen driver by itself when the display does not answer.
  if (mustOpen && !g_realDisplay) {
    // Shuts SDL's video down again, so that a later call starts anew, as g_videoUp is still false.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_error = DisplayFailure(named, "");
    return false;
  }
  // The GL library stays loaded for the life of the process: device resets and window changes
  // do not reload the driver.
  SDL_GL_LoadLibrary(nullptr);
  // Set once the failing paths are behind, since the other functions take it as leave to call SDL.
  g_videoUp = true;
  if (g_realDisplay) {
    // Message boxes, questions and the error dialog appear on the display from now on.
    DialogDisplay_InstallMessageBoxes();
  }
  return true;
}

// True only for a display someone can see; under the offscreen driver video is up but this stays
// false.
bool RealHasDisplay() { return g_videoUp && g_realDisplay; }

// Makes a hidden window in the middle of the display that can carry an OpenGL 3.3 core context;
// RealShow puts it on screen. Returns null with the reason in g_error.
PlatWindow* RealCreate(const char* caption, int32_t width, int32_t height) {
  // The first window starts SDL when nobody has called init, and then as not headless.
  if (!g_videoUp && !RealInit(false)) return nullptr;
  // SDL keeps these attributes for the whole process and reads them when a window or context is
  // made, so values left by an earlier window must go first.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  const auto create = [&] {
    return SDL_CreateWindow(caption != nullptr ? caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                            height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  };
  SDL_Window* sdl = nullptr;
  if (!g_realDisplay) {
    // Without a display the window's framebuffer is an off-screen buffer that nobody composites:
    // with alpha, depth and stencil it can take the screen's drawing itself (the gpu layer checks
    // that its pixels stay from frame to frame).
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    sdl = create();
    // A driver without such a framebuffer gets a second try below with the plain attributes.
    if (sdl == nullptr) {
      SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
      SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
      SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    }
  }
  // The first try on a real display, the second one offscreen.
  if (sdl == nullptr) sdl = create();
  if (sdl == nullptr) {
    g_error = SDL_GetError();
    return nullptr;
  }
  x11::WatchWindow(sdl);
  auto* window = new PlatWindow;
  window->sdl = sdl;
  // The size asked for, not a live value: RealGetClientSize asks SDL, and these fields are
  // refreshed only when the display is lost.
  window->width = width;
  window->height = height;
  g_realWindows.push_back(window);
  return window;
}

void RealDestroy(PlatWindow* window) {
  if (window == nullptr) return;
  // The window leaves the list before it is deleted, or TakeDisplayLost would later write through
  // a dangling pointer.
  g_realWindows.erase(std::remove(g_realWindows.begin(), g_realWindows.end(), window), g_realWindows.end());
  // Done while the SDL window still exists, since the helper is handed that window.
  x11::UnwatchWindow(window->sdl);
  SDL_DestroyWindow(window->sdl);
  delete window;
}

void RealShow(PlatWindow* window) {
  SDL_ShowWindow(window->sdl);
  // Lowering has to follow the show, because showing a window can put it above others.
  if (window->wallpaper) x11::LowerWindow(window->sdl);
}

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
  // The desktop kind of fullscreen keeps the monitor's resolution and stretches the window over
  // it; 0 goes back to a normal window.
  if (SDL_SetWindowFullscreen(window->sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    g_error = SDL_GetError();
    return false;
  }
  return true;
}

bool RealGetFullscreen(PlatWindow* window) {
  // The desktop flag contains the plain fullscreen bit, so this test is true for both kinds.
  return (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

int32_t RealGetMonitorIndex(PlatWindow* window) {
  const int index = SDL_GetWindowDisplayIndex(window->sdl);
  // SDL answers with a negative number on failure; the first display stands in for it, so callers
  // can use the result as an index.
  return index < 0 ? 0 : index;
}

void RealGetMonitorSize(PlatWindow* window, int32_t* width, int32_t* height) {
  SDL_Rect bounds{0, 0, 0, 0};
  // Falls back on the desktop mode of the first display. When that fails too the size is 0 by 0.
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
  // 0 means that the rate is not known; SDL also puts 0 in the mode when the display does not
  // tell.
  if (SDL_GetCurrentDisplayMode(RealGetMonitorIndex(window), &mode) != 0) return 0;
  return mode.refresh_rate;
}

bool RealHasFocus(PlatWindow* window) {
  return (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}


// Once the connection to the display broke, nothing may be asked of it again (a request may never
// return): the windows take SDL's own record of their size and place, the null form takes over
// (the SDL windows and GL contexts are left as they are, the process ends without them), and the
// runner is told. True when that happened now.
bool TakeDisplayLost() {
  static bool told = false;
  // The switch happens once in the process; later calls return false even though the connection is
  // still broken.
  if (told || !x11::DisplayLost()) return false;
  told = true;
  for (PlatWindow* w : g_realWindows) {
    SDL_GetWindowSize(w->sdl, &w->width, &w->height);
    SDL_GetWindowPosition(w->sdl, &w->x, &w->y);
    // The null form reports its own monitor's size for a fullscreen window, so the flag is cleared
    // to let the size taken from SDL show through.
    w->fullscreen = false;
    w->sdl = nullptr;
  }
  g_realWindows.clear();
  g_realDisplay = false;
  DialogDisplay_DisplayLost();
  // The table changes before the message goes out, so a procedure that calls Window_Ops while
  // handling it already gets the null form.
  Window_SetOps(&Window_NullOps());
  WindowMessage m;
  m.kind = WindowMessageKind::kDisplayLost;
  Deliver(m);
  return true;
}

void RealPump() {
  // One turn of input: the check for a lost display, the waiting quit, the SDL queue, and then
  // what the X11 helper noted meanwhile.
  if (!g_videoUp || TakeDisplayLost()) return;
  SDL_Event e;
  // While an asynchronous dialog is on screen it takes the keys, text and pointer events.
  // A quit or close request that ended a modal dialog comes first.
  if (DialogDisplay_TakePendingQuit(&e)) Translate(e);
  // Each event is offered to the dialog first, and only what it does not take goes on to the
  // runner.
  while (SDL_PollEvent(&e) != 0)
    if (!DialogDisplay_TakeEvent(e)) Translate(e);
  // Asked again because the connection can break while events are read; the X11 calls below must
  // not run after that.
  if (TakeDisplayLost()) return;
  // A window another program destroyed ends the game as its close button does, so that the
  // runner's teardown runs.
  if (x11::TakeLostWindow()) {
    WindowMessage m;
    m.kind = WindowMessageKind::kClose;
    Deliver(m);
  }
  // A request the display refused reaches the runner, which ends the game over it.
  if (std::string refusal; x11::TakeRefusal(&refusal)) {
    WindowMessage m;
    m.kind = WindowMessageKind::kRefused;
    // The string lives to the end of this block, so the text is valid while the procedure runs.
    m.text = refusal.c_str();
    Deliver(m);
  }
}

void SetProcedure(WindowProcedure procedure) { g_procedure = procedure; }

// The reverse of Translate: it builds the SDL event that would give this message and queues it, so
// posted input takes the same path as real input at the next pump, dialogs included.
void RealPost(PlatWindow* window, const WindowMessage& m) {
  if (!g_videoUp) return;
  SDL_Event e{};
  // Id 0 stands for no window; a window that lost its display has a null sdl and gets it too.
  const uint32_t id = window != nullptr && window->sdl != nullptr ? SDL_GetWindowID(window->sdl) : 0;
  switch (m.kind) {
    case WindowMessageKind::kKeyDown:
    case WindowMessageKind::kKeyUp:
      e.type = m.kind == WindowMessageKind::kKeyDown ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = id;
      e.key.state = m.kind == WindowMessageKind::kKeyDown ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = m.repeat ? 1 : 0;
    {
      bool numLock = false;
      e.key.keysym.scancode = ScancodeOf(m.key, m.extended, &numLock);
      // The keycode is set to the letter itself, since KeyOf looks there first.
      e.key.keysym.sym = m.key >= 'A' && m.key <= 'Z' ? SDL_Keycode(SDLK_a + (m.key - 'A'))
                                                     : SDL_GetKeyFromScancode(e.key.keysym.scancode);
      // Keypad digits come with Num Lock on; other keys carry the keyboard's own lock state.
      e.key.keysym.mod = uint16_t(SdlModifiers(m.modifiers) | (numLock ? KMOD_NUM : (SDL_GetModState() & KMOD_NUM)));
      break;
    }
    case WindowMessageKind::kChar: {
      e.type = SDL_TEXTINPUT;
      e.text.windowID = id;
      char* out = e.text.text;
      const uint32_t c = m.code;
      // Writes the character as UTF-8, the reverse of FirstCodePoint: 0xE9 becomes C3 A9. The
      // event was zeroed at the start, so the text is already terminated after these one to four
      // bytes.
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
      // Only the amount travels. Pointer place and modifiers of the message are not carried over;
      // Translate reads the live ones at delivery.
      e.wheel.y = m.delta;
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      break;
    case WindowMessageKind::kTouchDown:
    case WindowMessageKind::kTouchMove:
    case WindowMessageKind::kTouchUp: {
      e.type = m.kind == WindowMessageKind::kTouchDown ? SDL_FINGERDOWN
               : m.kind == WindowMessageKind::kTouchUp ? SDL_FINGERUP
                                                       : SDL_FINGERMOTION;
      e.tfinger.windowID = id;
      // Takes off the 1 that Translate adds to finger ids, so the pointer number comes back the
      // same.
      e.tfinger.fingerId = SDL_FingerID(m.pointer - 1);
      int w = 1, h = 1;
      if (window != nullptr && window->sdl != nullptr) SDL_GetWindowSize(window->sdl, &w, &h);
      // Aims at the middle of the pixel, so that rounding down gives it back: 100 in a window 800
      // wide is 100.5 / 800, and times 800 that is 100.5, cut to 100.
      e.tfinger.x = w > 0 ? (float(m.x) + 0.5f) / float(w) : 0.0f;
      e.tfinger.y = h > 0 ? (float(m.y) + 0.5f) / float(h) : 0.0f;
      e.tfinger.pressure = 1.0f;
      break;
    }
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
  // SDL copies the event into its queue, so the local one may go out of scope.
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
  // Without a caption the line has no leading colon; a null text prints as empty.
  if (caption != nullptr && *caption != 0) std::fprintf(stderr, "%s: %s\n", caption, text != nullptr ? text : "");
  else std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
  std::fflush(stderr);
}

void RealMessageBox(const char* caption, const char* text) {
  BlockingScope blocked;  // a stop signal ends the process while the box is up
  // One OK button that Return and Escape both press, as SDL's simple box has it.
  constexpr uint32_t kOkKeys = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  const SDL_MessageBoxButtonData ok[] = {{kOkKeys, 0, "OK"}};
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.title = caption != nullptr ? caption : "";
  data.message = text != nullptr ? text : "";
  data.numbuttons = 1;
  data.buttons = ok;
  int pressed = -1;
  // The tests run from left to right, so the box is tried only with a real display. If it cannot
  // be shown, the text still reaches stderr.
  if (!g_videoUp || !g_realDisplay || DialogDisplay_ShowMessageBox(&data, &pressed) != 0) StderrMessageBox(caption, text);
}


void* RealCreateGL(PlatWindow* window) {
  SDL_GLContext context = SDL_GL_CreateContext(window->sdl);
  // The dialogs are attached only to a context that was really made; a failure returns null and
  // leaves its reason in g_error.
  if (context == nullptr) g_error = SDL_GetError();
  // The runner's dialogs are drawn into the window with its context.
  else DialogDisplay_Attach(window->sdl, context, g_realDisplay);
  return context;
}

void RealDeleteGL(void* context) {
  if (context == nullptr) return;
  // The dialogs let go of the context before it is deleted, as they draw with it.
  DialogDisplay_Detach(context);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool RealMakeCurrent(PlatWindow* window, void* context) {
  // A null window with a null context releases the current one.
  return SDL_GL_MakeCurrent(window != nullptr ? window->sdl : nullptr, static_cast<SDL_GLContext>(context)) == 0;
}

void RealSwap(PlatWindow* window) {
  // Drawn into the back buffer just before the swap, so that dialogs lie over the finished frame.
  DialogDisplay_DrawOverlay();
  SDL_GL_SwapWindow(window->sdl);
}

// SDL applies the interval to the current context, so RealMakeCurrent has to come first.
bool RealSetSwapInterval(int32_t interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

void RealGetDrawableSize(PlatWindow* window, int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->sdl, &w, &h);
  *width = w;
  *height = h;
}

const char* LastError() { return g_error.c_str(); }

constexpr int32_t kKeyStateHeld = int32_t(0xFFFFFF80);  // the "held" byte 0x80, sign-extended
// The lock bit adds to the held value: Num Lock on and pressed reads 0xFFFFFF81.
constexpr int32_t kKeyStateToggled = 1;

int32_t LockState(int32_t vk, uint32_t mod) {
  // Keys other than the three locks get no bit and so read 0.
  const uint32_t bit = vk == kVKNumLock ? KMOD_NUM : vk == kVKCapsLock ? KMOD_CAPS : vk == kVKScrollLock ? KMOD_SCROLL : 0;
  return (mod & bit) != 0 ? kKeyStateToggled : 0;
}

// Joins two answers: the lock state in the lowest bit and whether any key for this code is down. A
// code outside 1 to 255, or a call before video is up, reads 0.
int32_t RealKeyState(int32_t vk) {
  if (!g_videoUp || vk <= 0 || vk > 255) return 0;
  int count = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  // SDL tells how long its array is, and a scancode past the end counts as not held.
  auto held = [&](SDL_Scancode sc) { return sc > SDL_SCANCODE_UNKNOWN && int(sc) < count && keys[sc] != 0; };
  int32_t state = LockState(vk, uint32_t(SDL_GetModState()));
  bool down = false;
  switch (vk) {
    case kVKShift: down = held(SDL_SCANCODE_LSHIFT) || held(SDL_SCANCODE_RSHIFT); break;
    case kVKControl: down = held(SDL_SCANCODE_LCTRL) || held(SDL_SCANCODE_RCTRL); break;
    case kVKAlt: down = held(SDL_SCANCODE_LALT) || held(SDL_SCANCODE_RALT); break;
    default:
      // Every key that gives the code counts (the keypad's navigation keys share theirs).
      for (int k = 0; k < 11 && !down; ++k)
        if (kKeypadNavigation[k] == vk || kKeypadNumLock[k] == vk) down = held(kKeypad[k]);
      // Goes through all rows instead of stopping at the first, so 0x0D reads as held for Return
      // and for keypad Enter.
      for (const KeyPair& k : kKeys)
        if (k.vk == vk && held(k.scancode)) down = true;
      // Letters, function keys and the codes for one side have no row in the table, so they are
      // found through ScancodeOf, letters by their place on the keyboard.
      if (!down) {
        bool ignored = false;
        down = held(ScancodeOf(vk, false, &ignored));
      }
      break;
  }
  return down ? (state | kKeyStateHeld) : state;
}

void RealGlobalMouse(int32_t* x, int32_t* y) {
  int gx = 0, gy = 0;
  if (g_videoUp) SDL_GetGlobalMouseState(&gx, &gy);
  *x = gx;
  *y = gy;
}

void RealWarpMouseGlobal(int32_t x, int32_t y) {
  if (g_videoUp) SDL_WarpMouseGlobal(x, y);
}

void RealSetNumLock(bool on) {
  if (!g_videoUp) return;
  const uint32_t mod = uint32_t(SDL_GetModState());
  // This changes the state SDL reports, not the lock of the keyboard itself. RealKeyState and
  // RealPost see the new value.
  SDL_SetModState(SDL_Keymod(on ? (mod | KMOD_NUM) : (mod & ~uint32_t(KMOD_NUM))));
}

// --- null form -------------------------------------------------------------------------------

int32_t g_nullMonitorW = 1024, g_nullMonitorH = 768, g_nullRefresh = 60;

bool NullInit(bool) { return true; }
bool NullHasDisplay() { return false; }
PlatWindow* NullCreate(const char*, int32_t width, int32_t height) {
  auto* window = new PlatWindow;
  window->width = width;
  window->height = height;
  // Centred like the SDL form's windows: 640x480 on the 1024x768 monitor lands at 192, 144. A
  // window larger than the monitor gets a negative place.
  window->x = (g_nullMonitorW - width) / 2;
  window->y = (g_nullMonitorH - height) / 2;
  return window;
}
void NullDestroy(PlatWindow* window) { delete window; }
void NullShow(PlatWindow*) {}
// Fullscreen hides the stored size instead of overwriting it, so leaving fullscreen brings the old
// size back without any saving. NullGetPosition does the same for the place.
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
constexpr int32_t kNullMaxMonitors = 8;
int32_t g_nullMonitorCount = 0;  // 0: the one monitor of g_nullMonitorW x g_nullMonitorH
// Four numbers for each monitor: x, y, width, height.
int32_t g_nullMonitors[4 * kNullMaxMonitors] = {};
// The monitors Window_NullSetMonitors gave, else one display at the desktop's origin of the null
// monitor's size.
bool NullDisplayBounds(int32_t display, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  // Without a list only display 0 exists; any other index is refused, which is what ends the loop
  // in NullMonitors.
  if (g_nullMonitorCount == 0) {
    if (display != 0) return false;
    *x = *y = 0;
    *w = g_nullMonitorW;
    *h = g_nullMonitorH;
    return true;
  }
  if (display < 0 || display >= g_nullMonitorCount) return false;
  const int32_t* r = g_nullMonitors + 4 * display;
  *x = r[0];
  *y = r[1];
  *w = r[2];
  *h = r[3];
  return true;
}
int32_t NullGetRefreshRate(PlatWindow*) { return g_nullRefresh; }
// The null form's wallpaper is a window at the place asked for; it has no other windows above it.
PlatWindow* NullCreateWallpaper(const char* caption, int32_t x, int32_t y, int32_t width, int32_t height,
                                bool* desktop) {
  PlatWindow* window = NullCreate(caption, width, height);
  window->x = x;
  window->y = y;
  *desktop = true;
  return window;
}
int32_t NullWindowsAbove(PlatWindow*, std::vector<int32_t>* rects) {
  // Emptied even though there is nothing to report, so rectangles from an earlier call do not
  // remain. 0 means no window above, where the SDL form answers -1 for a null window.
  rects->clear();
  return 0;
}
void NullMonitors(std::vector<int32_t>* rects, int32_t* primary) {
  rects->clear();
  *primary = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  // Counts up until an index is refused. With no list set the result is the single rectangle 0, 0,
  // 1024, 768 at the default size.
  for (int32_t d = 0; NullDisplayBounds(d, &x, &y, &w, &h); ++d) rects->insert(rects->end(), {x, y, w, h});
}
bool NullHasFocus(PlatWindow*) { return true; }
// The null form queues posted messages and hands them to the window procedure at the next pump.
std::vector<WindowMessage> g_nullQueue;
bool g_nullKeys[256] = {};
bool g_nullNumLock = false;
// Records a key under its shared code and under a code for one side, so that both can be asked. An
// extended 0x11 sets 0x11 and 0xA3.
void NullTrackKey(const WindowMessage& m) {
  if (m.key <= 0 || m.key > 255) return;
  const bool down = m.kind == WindowMessageKind::kKeyDown;
  g_nullKeys[m.key] = down;
  // Shift has no extended form in the key table, so it is counted as the left one.
  if (m.key == kVKShift) g_nullKeys[kVKLeftShift] = down;
  if (m.key == kVKControl) g_nullKeys[m.extended ? kVKRightControl : kVKLeftControl] = down;
  if (m.key == kVKAlt) g_nullKeys[m.extended ? kVKRightAlt : kVKLeftAlt] = down;
}
void NullPump() {
  std::vector<WindowMessage> queue;
  // The queue is taken out whole before the loop. What the procedure posts meanwhile waits for the
  // next pump and cannot disturb the vector being walked.
  queue.swap(g_nullQueue);
  for (const WindowMessage& m : queue) {
    // Tracked before delivery, so the procedure already finds the key down when it asks for its
    // state.
    if (m.kind == WindowMessageKind::kKeyDown || m.kind == WindowMessageKind::kKeyUp) NullTrackKey(m);
    Deliver(m);
  }
}
int32_t NullKeyState(int32_t vk) {
  if (vk <= 0 || vk > 255) return 0;
  // Of the locks only Num Lock is kept here; Caps Lock and Scroll Lock have no toggled state in
  // the null form.
  const int32_t lock = vk == kVKNumLock && g_nullNumLock ? kKeyStateToggled : 0;
  return g_nullKeys[vk] ? (lock | kKeyStateHeld) : lock;
}
int32_t g_nullMouseX = 0, g_nullMouseY = 0;
void NullGlobalMouse(int32_t* x, int32_t* y) {
  *x = g_nullMouseX;
  *y = g_nullMouseY;
}
void NullWarpMouseGlobal(int32_t x, int32_t y) {
  g_nullMouseX = x;
  g_nullMouseY = y;
}
void NullSetNumLock(bool on) { g_nullNumLock = on; }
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

constexpr float kDefaultDPI = 96.0f;

void RealDisplayDPI(PlatWindow* window, float* x, float* y) {
  *x = *y = kDefaultDPI;
  if (!g_videoUp) return;
  // A window without an SDL window is measured by the first display.
  const int display = window != nullptr && window->sdl != nullptr ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
  float h = 0.0f, v = 0.0f;
  // The default stays unless SDL succeeds and both densities are above 0, so a caller can divide
  // by the result.
  if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &h, &v) == 0 && h > 0.0f && v > 0.0f) {
    *x = h;
    *y = v;
  }
}
bool RealGetClipboard(std::string* text) {
  text->clear();
  // Empties the result first, so a failed call does not leave old text behind. Empty text on the
  // clipboard also returns false.
  if (!g_videoUp || !SDL_HasClipboardText()) return false;
  char* got = SDL_GetClipboardText();
  if (got == nullptr) return false;
  *text = got;
  // SDL allocated the text, so SDL's own free has to release it, after the copy.
  SDL_free(got);
  return !text->empty();
}
bool RealHasClipboard() { return g_videoUp && SDL_HasClipboardText() == SDL_TRUE; }
void RealSetClipboard(const char* text) {
  if (g_videoUp) SDL_SetClipboardText(text != nullptr ? text : "");
}

// Made on first use and kept for reuse. The cursor number indexes this array and kSystem alike, so
// both must follow the order of the cursor constants.
SDL_Cursor* g_cursors[kCursorSizeAll + 1] = {};
void RealSetCursor(PlatWindow*, int32_t cursor) {
  if (!g_videoUp) return;
  if (cursor == kCursorHidden) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  // An unknown number changes nothing: neither the shape nor whether the pointer is visible.
  if (cursor < kCursorArrow || cursor > kCursorSizeAll) return;
  static constexpr SDL_SystemCursor kSystem[] = {
      SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_ARROW,
      SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,      SDL_SYSTEM_CURSOR_WAITARROW,
      SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_SIZEALL};
  if (g_cursors[cursor] == nullptr) g_cursors[cursor] = SDL_CreateSystemCursor(kSystem[cursor]);
  if (g_cursors[cursor] != nullptr) SDL_SetCursor(g_cursors[cursor]);
  // Needed after a hide, because setting a shape alone does not make the pointer visible again.
  SDL_ShowCursor(SDL_ENABLE);
}
void RealSetSizeLimits(PlatWindow* window, int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) {
  if (window == nullptr) return;
  // SDL takes only sizes above 0, and refuses a minimum above the maximum in force (and the
  // reverse): the maximum is lifted first, so that limits set one at a time all arrive.
  constexpr int kNoLimit = 16384;  // no maximum: as large as SDL allows
  SDL_SetWindowMaximumSize(window->sdl, kNoLimit, kNoLimit);
  // A minimum of 0 or less becomes 1, and a maximum of 0 or less below means no limit: 320, 240,
  // 0, 0 gives at least 320x240 and at most 16384 each way.
  SDL_SetWindowMinimumSize(window->sdl, std::max(minW, 1), std::max(minH, 1));
  SDL_SetWindowMaximumSize(window->sdl, maxW > 0 ? maxW : kNoLimit, maxH > 0 ? maxH : kNoLimit);
}
bool RealSetIcon(PlatWindow* window, int32_t width, int32_t height, const uint32_t* pixels) {
  // The pixels must be packed rows of 32-bit values with red in the lowest byte and alpha in the
  // highest: 0xFF0000FF is opaque red.
  if (window == nullptr || pixels == nullptr || width <= 0 || height <= 0) return false;
  // The surface only borrows the pixels; the window system copies them.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (surface == nullptr) {
    g_error = SDL_GetError();
    return false;
  }
  SDL_SetWindowIcon(window->sdl, surface);
  // Frees the surface only; the pixels remain the caller's.
  SDL_FreeSurface(surface);
  return true;
}
void RealBringToFront(PlatWindow* window) {
  if (window == nullptr) return;
  // Shown first, since raising does not make a hidden window visible.
  SDL_ShowWindow(window->sdl);
  SDL_RaiseWindow(window->sdl);
}
void RealWarpMouse(PlatWindow* window, int32_t x, int32_t y) {
  if (window != nullptr) SDL_WarpMouseInWindow(window->sdl, x, y);
}
bool RealDisplayBounds(int32_t display, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  // An index past the last display returns false and leaves the outputs alone; RealMonitors relies
  // on that to stop.
  if (!g_videoUp || display < 0 || display >= SDL_GetNumVideoDisplays()) return false;
  SDL_Rect r;
  if (SDL_GetDisplayBounds(display, &r) != 0) return false;
  *x = r.x;
  *y = r.y;
  *w = r.w;
  *h = r.h;
  return true;
}

PlatWindow* RealCreateWallpaper(const char* caption, int32_t x, int32_t y, int32_t width, int32_t height,
                                bool* desktop) {
  PlatWindow* window = RealCreate(caption, width, height);
  *desktop = false;
  if (window == nullptr) return nullptr;
  // The window is still hidden here, so it first appears without a border and in its place.
  SDL_SetWindowBordered(window->sdl, SDL_FALSE);
  SDL_SetWindowPosition(window->sdl, x, y);
  // If the window system does not accept a desktop window, it stays an ordinary borderless one,
  // and RealShow does not lower it. The caller learns which through desktop.
  window->wallpaper = *desktop = x11::MakeDesktopWindow(window->sdl);
  return window;
}

int32_t RealWindowsAbove(PlatWindow* window, std::vector<int32_t>* rects) {
  return window != nullptr ? x11::WindowsAbove(window->sdl, rects) : -1;
}

void RealMonitors(std::vector<int32_t>* rects, int32_t* primary) {
  // The X11 helper answers first; SDL's list is used when it returns false.
  if (x11::Monitors(rects, primary)) return;
  // SDL lists the primary display first.
  rects->clear();
  *primary = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  for (int32_t d = 0; RealDisplayBounds(d, &x, &y, &w, &h); ++d) rects->insert(rects->end(), {x, y, w, h});
}

// Holds what the last null calls asked for, so that a caller can check it through
// Window_NullRecord.
NullWindowRecord g_nullRecord;
void NullSetCursor(PlatWindow*, int32_t cursor) { g_nullRecord.cursor = cursor; }
// Kept as given, without the bounds the SDL form applies, so 0 stays 0 in the record.
void NullSetSizeLimits(PlatWindow*, int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) {
  g_nullRecord.minWidth = minW;
  g_nullRecord.minHeight = minH;
  g_nullRecord.maxWidth = maxW;
  g_nullRecord.maxHeight = maxH;
}
bool NullSetIcon(PlatWindow* window, int32_t width, int32_t height, const uint32_t* pixels) {
  // Refuses the same arguments as the SDL form. Only the size is recorded, not the pixels.
  if (window == nullptr || pixels == nullptr || width <= 0 || height <= 0) return false;
  g_nullRecord.iconWidth = width;
  g_nullRecord.iconHeight = height;
  return true;
}
void NullBringToFront(PlatWindow* window) {
  if (window != nullptr) ++g_nullRecord.broughtToFront;
}
void NullWarpMouse(PlatWindow*, int32_t x, int32_t y) {
  // The point inside the window goes to the record alone. NullGlobalMouse reports what
  // NullWarpMouseGlobal stored.
  g_nullRecord.mouseX = x;
  g_nullRecord.mouseY = y;
}

void NullDisplayDPI(PlatWindow*, float* x, float* y) { *x = *y = kDefaultDPI; }
std::string g_nullClipboard;
bool NullGetClipboard(std::string* text) {
  *text = g_nullClipboard;
  return !text->empty();
}
bool NullHasClipboard() { return !g_nullClipboard.empty(); }
void NullSetClipboard(const char* text) { g_nullClipboard = text != nullptr ? text : ""; }

// The entries are matched by position, so they must follow the order of the WindowOps fields. Many
// have the same signature, such as RealGetClientSize and RealGetPosition, and the compiler would
// not notice a swap.
constexpr WindowOps kRealOps = {RealInit,          RealHasDisplay,      RealCreate,         RealDestroy,
                                RealShow,          RealGetClientSize,   RealSetClientSize,  RealGetPosition,
                                RealSetPosition,   RealSetFullscreen,   RealGetFullscreen,  RealGetMonitorSize,
                                RealGetMonitorIndex, RealGetRefreshRate, RealHasFocus,      RealPump,
                                SetProcedure,      RealPost,            RealSetCaption,     RealSetStyle,
                                RealMessageBox,
                                RealCreateGL,      RealDeleteGL,        RealMakeCurrent,    RealSwap,
                                RealSetSwapInterval, RealGetDrawableSize, LastError,
                                RealKeyState,      RealGlobalMouse,     RealSetNumLock,
                                RealDisplayDPI,    RealGetClipboard,    RealHasClipboard,   RealSetClipboard,
                                RealSetCursor,     RealSetSizeLimits,   RealSetIcon,        RealBringToFront,
                                RealWarpMouse,      RealWarpMouseGlobal, RealDisplayBounds,
                                RealCreateWallpaper, RealWindowsAbove,  RealMonitors};
// Same order as kRealOps. SetProcedure and LastError are the same functions in both tables, and
// message boxes go to stderr here.
constexpr WindowOps kNullOps = {NullInit,          NullHasDisplay,      NullCreate,         NullDestroy,
                                NullShow,          NullGetClientSize,   NullSetClientSize,  NullGetPosition,
                                NullSetPosition,   NullSetFullscreen,   NullGetFullscreen,  NullGetMonitorSize,
                                NullGetMonitorIndex, NullGetRefreshRate, NullHasFocus,      NullPump,
                                SetProcedure,      NullPost,            NullSetCaption,     NullSetStyle,
                                StderrMessageBox,
                                NullCreateGL,      NullDeleteGL,        NullMakeCurrent,    NullSwap,
                                NullSetSwapInterval, NullGetDrawableSize, LastError,
                                NullKeyState,      NullGlobalMouse,     NullSetNumLock,
                                NullDisplayDPI,    NullGetClipboard,    NullHasClipboard,   NullSetClipboard,
                                NullSetCursor,     NullSetSizeLimits,   NullSetIcon,        NullBringToFront,
                                NullWarpMouse,      NullWarpMouseGlobal, NullDisplayBounds,
                                NullCreateWallpaper, NullWindowsAbove,  NullMonitors};
// Points at the table in force. The release store pairs with the acquire load in Window_Ops, so a
// thread that sees a new table also sees its contents. The table is not copied, so one handed in
// must outlive its use.
std::atomic<const WindowOps*> g_ops{&kRealOps};

}  // namespace

const WindowOps& Window_RealOps() { return kRealOps; }
const WindowOps& Window_NullOps() { return kNullOps; }

std::string Window_NamedDisplay() {
  // DISPLAY is looked at first and wins when both are set; a variable that is set but empty counts
  // as not set.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return "";
}
void Window_SetOps(const WindowOps* ops) { g_ops.store(ops != nullptr ? ops : &kRealOps, std::memory_order_release); }
// The reference keeps naming the table it was taken from, so code that holds on to it across
// Window_SetOps or a lost display goes on using the old form.
const WindowOps& Window_Ops() { return *g_ops.load(std::memory_order_acquire); }
// Clears the recorded state only. Key messages still in the null queue will mark their keys at the
// next pump.
void Window_NullResetKeys() {
  std::memset(g_nullKeys, 0, sizeof g_nullKeys);
  g_nullNumLock = false;
}

int32_t Window_TranslateKey(int32_t usage, int32_t character, bool numLock, bool* extended) {
  // The numbers are taken as SDL's scancode and keycode without any translation, so the result is
  // what a real key event with these values would give.
  return KeyOf(SDL_Scancode(usage), SDL_Keycode(character), numLock, extended);
}

// Unlike RealPost this starts from the raw key, so the whole of KeyOf is exercised. Num Lock is
// the only modifier the event can carry.
void Window_PushRawKey(PlatWindow* window, int32_t usage, int32_t character, bool down, bool repeat, bool numLock) {
  if (!g_videoUp) return;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window != nullptr && window->sdl != nullptr ? SDL_GetWindowID(window->sdl) : 0;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = SDL_Scancode(usage);
  e.key.keysym.sym = SDL_Keycode(character);
  e.key.keysym.mod = numLock ? KMOD_NUM : KMOD_NONE;
  SDL_PushEvent(&e);
}

bool Window_DefineMonitors(const std::vector<int32_t>& rects) { return x11::DefineMonitors(rects); }

bool Window_DestroyFromAnotherClient(PlatWindow* window) {
  return g_videoUp && window != nullptr && x11::DestroyFromAnotherClient(window->sdl);
}

void Window_PushText(PlatWindow* window, const char* text) {
  if (!g_videoUp || text == nullptr) return;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window != nullptr && window->sdl != nullptr ? SDL_GetWindowID(window->sdl) : 0;
  // The event's buffer is small and longer text is cut to fit, with its closing zero. If the cut
  // falls within a character, FirstCodePoint rejects the broken rest.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

NullWindowRecord& Window_NullRecord() { return g_nullRecord; }

// Existing windows keep their place; the new size counts for centring later ones and for windows
// that are fullscreen. Bounds set by Window_NullSetMonitors take precedence in NullDisplayBounds.
void Window_NullSetMonitor(int32_t width, int32_t height, int32_t refreshRate) {
  g_nullMonitorW = width;
  g_nullMonitorH = height;
  g_nullRefresh = refreshRate;
}

void Window_NullSetMonitors(int32_t count, const int32_t* rects) {
  // The count is held between 0 and 8, so no more than 32 numbers are read from rects. A count of
  // 0 reads none and goes back to the single monitor.
  g_nullMonitorCount = count < 0 ? 0 : (count > kNullMaxMonitors ? kNullMaxMonitors : count);
  for (int32_t i = 0; i < 4 * g_nullMonitorCount; ++i) g_nullMonitors[i] = rects[i];
}

}  // namespace plat
