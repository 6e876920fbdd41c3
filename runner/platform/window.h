// Platform window: the game window and its display, behind one table of operations.
//
// This is the least surface the graphics device needs: a window that can carry an OpenGL
// context (hidden until shown; on SDL's "offscreen" video driver when there is no display),
// its client size and position, the fullscreen switch, the size of the monitor it is on,
// the display's refresh rate, focus, the message pump, and the GL context itself (used only
// by the gpu layer). The real form is over SDL2; the null form keeps the same bookkeeping
// with no display and no GL context.
//
// The message pump translates the window system's events into WindowMessages for the runner's
// window procedure: keys as virtual-key codes (Windows numbering, the runner's key numbers),
// mouse buttons 1 left, 2 right, 3 middle, 4 and 5 the side buttons, wheel notches, touch
// points, focus, size changes, the close button and quit requests. A real message box goes on
// the dialog layer once a display exists.
//
// Key table: letters follow the key's character (the layout's letter), every other key its
// position (the digit row and the punctuation keys give the codes of their place on a US board,
// whatever the layout prints on them); keypad digits and its point are 96-105 and 110 with Num
// Lock on and the navigation codes with it off; F1-F24 are 112-135; the extra key beside the
// left Shift of ISO boards is 0xE2.
//
// The live wallpaper's window sits below every other; the frame loop asks which windows cover it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct PlatWindow;  // opaque; owned by the window layer

enum class WindowMessageKind : int32_t {
  kKeyDown,      // key, extended (right-hand Alt or Control), repeat, modifiers
  kKeyUp,        // key, extended, modifiers
  kChar,         // code: one Unicode code point typed
  kMouseMove,    // x, y in client coordinates
  kMouseDown,    // button, x, y
  kMouseUp,      // button, x, y
  kWheel,        // delta: notches, positive away from the user; x, y; modifiers
  kFocus,        // focused: the window got (true) or lost the keyboard focus
  kShown,        // the window appeared: width, height
  kSize,         // sizeKind (0 restored, 1 minimised, 2 maximised), width, height of the client area
  kClose,        // the close button (or the window manager's close)
  kQuit,         // the process was asked to quit (last window gone, a signal)
  kDeviceChange, // a joystick or game controller came or went
  kTouchDown,    // pointer (never 0), x, y in client coordinates
  kTouchMove,    // pointer, x, y
  kTouchUp,      // pointer, x, y
  kRefused,      // text: a request of the window that the display refused, as a sentence
  kDisplayLost,  // the connection to the display broke: from then on the layer is the null form,
                 // the windows keeping their last size and place (nothing is asked of the display)
};

// Modifier bits of key and wheel messages.
constexpr int32_t kWindowModShift = 1, kWindowModAlt = 2, kWindowModControl = 4;
constexpr int32_t kWindowModLeftButton = 8, kWindowModRightButton = 16, kWindowModMiddleButton = 32;

struct WindowMessage {
  WindowMessageKind kind = WindowMessageKind::kQuit;
  int32_t key = 0;
  bool extended = false;
  bool repeat = false;
  int32_t modifiers = 0;
  uint32_t code = 0;
  int32_t button = 0;
  int32_t x = 0, y = 0;
  int32_t delta = 0;
  bool focused = false;
  int32_t sizeKind = 0;
  int32_t width = 0, height = 0;
  int32_t pointer = 0;  // touch messages: the touch point's identifier (1 and up)
  const char* text = nullptr;  // kRefused: valid while the message is delivered
};
using WindowProcedure = void (*)(const WindowMessage& message);

struct WindowOps {
  // Starts the video layer once (idempotent). With no display named (Window_NamedDisplay), or
  // when headless is asked for, SDL's "offscreen" driver is chosen. False when no video driver at
  // all could start, or when a display is named (and no driver is chosen through SDL_VIDEODRIVER)
  // but cannot be opened; lastError then names the display and gives the window system's reason.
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
  // Drains pending window-system events, handing each to the window procedure when one is set.
  void (*pumpMessages)();
  void (*setWindowProcedure)(WindowProcedure procedure);
  // Puts a message in the event queue as the window system would deliver it (keys, buttons,
  // wheel, close, quit): the next pump translates it like any other event. For tests and tools.
  void (*postMessage)(PlatWindow* window, const WindowMessage& message);
  // Window caption (UTF-8) and style: resizable by the user, without a border.
  void (*setCaption)(PlatWindow* window, const char* caption);
  void (*setStyle)(PlatWindow* window, bool resizable, bool borderless);
  // A message box with an OK button (a real one on a display; a line on stderr otherwise).
  void (*messageBox)(const char* caption, const char* text);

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

  // The key's state now, shaped like the system's key-state byte read sign-extended: negative
  // (bit 7 and every bit above it set) while the key is held, bit 0 while a lock key (Num, Caps,
  // Scroll) is on. Codes
  // are virtual keys; 160/161 and 162/163 name the left and right Shift and Control.
  int32_t (*keyState)(int32_t vk);
  // The cursor's position in desktop pixels.
  void (*globalMouse)(int32_t* x, int32_t* y);
  // Turns Num Lock on or off for this process's keyboard state only (never system-wide).
  void (*setNumLock)(bool on);

  // Dots per inch of the display the window is on (of the first display for a null window);
  // 96 both ways when the system does not say.
  void (*displayDPI)(PlatWindow* window, float* x, float* y);
  // Clipboard text as UTF-8: false (and "") when the clipboard holds no text; setting "" empties
  // it. The null form keeps a clipboard of its own in the process.
  bool (*getClipboardText)(std::string* text);
  bool (*hasClipboardText)();
  void (*setClipboardText)(const char* text);

  // The pointer over the window: one of the system cursors, or hidden (kCursorHidden).
  void (*setCursor)(PlatWindow* window, int32_t cursor);
  // Limits of the client size the user may drag the window to; 0 or less is no limit.
  void (*setSizeLimits)(PlatWindow* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                        int32_t maxHeight);
  // The window's icon: width x height pixels, 32 bits each with red in the low byte, then green,
  // blue and alpha, rows top first; false when the window system refused it.
  bool (*setIcon)(PlatWindow* window, int32_t width, int32_t height, const uint32_t* pixels);
  // Shows the window and raises it above the others, asking for the input focus.
  void (*bringToFront)(PlatWindow* window);
  // Moves the pointer to a point of the client area.
  void (*warpMouse)(PlatWindow* window, int32_t x, int32_t y);
  // Moves the pointer to a desktop position.
  void (*warpMouseGlobal)(int32_t x, int32_t y);
  // Desktop rectangle of display n (0 up); false past the last.
  bool (*displayBounds)(int32_t display, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

  // The live wallpaper: a hidden borderless window covering the desktop rectangle, made the desktop
  // window that stays below every other where the window system has such windows (X11); elsewhere
  // an ordinary window of the same place and size, and *desktop is false. Null when none was made.
  PlatWindow* (*createWallpaper)(const char* caption, int32_t x, int32_t y, int32_t width, int32_t height,
                                 bool* desktop);
  // Rectangles (left, top, right, bottom; 4 numbers each) of the visible top-level windows stacked
  // above the window, topmost first, leaving out see-through ones and stopping at another desktop
  // window; their count, or -1 when the window system does not tell.
  int32_t (*windowsAbove)(PlatWindow* window, std::vector<int32_t>* rects);
  // The desktop's monitors (x, y, width, height; 4 numbers each) and the index of the primary one.
  void (*monitors)(std::vector<int32_t>* rects, int32_t* primary);
};

// The system cursors of setCursor.
enum WindowCursor : int32_t {
  kCursorHidden = -1,
  kCursorArrow = 0,
  kCursorCross,
  kCursorIBeam,
  kCursorSizeNESW,
  kCursorSizeNS,
  kCursorSizeNWSE,
  kCursorSizeWE,
  kCursorUpArrow,
  kCursorWait,
  kCursorHand,
  kCursorNo,
  kCursorAppStarting,
  kCursorHelp,
  kCursorSizeAll,
};

// The display the environment names for windows: DISPLAY, else WAYLAND_DISPLAY; "" when neither
// names one.
std::string Window_NamedDisplay();

const WindowOps& Window_RealOps();
const WindowOps& Window_NullOps();
void Window_SetOps(const WindowOps* ops);  // null restores the real form
const WindowOps& Window_Ops();

// The null form's last cursor, size limits, icon size and pointer position (what it was asked
// for), and how often it was brought to the front.
struct NullWindowRecord {
  int32_t cursor = kCursorArrow;
  int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  int32_t mouseX = 0, mouseY = 0;  // client coordinates of the last warp
  int32_t iconWidth = 0, iconHeight = 0;
  int32_t broughtToFront = 0;
};
NullWindowRecord& Window_NullRecord();
// The null form's monitor size and refresh rate (tests set them; 1024 x 768 at 60 Hz at start).
void Window_NullSetMonitor(int32_t width, int32_t height, int32_t refreshRate);
// The null form's monitors: count rectangles (left, top, width, height) in rects; a count of 0
// restores the one monitor at (0, 0) of Window_NullSetMonitor's size. At most 8 are kept.
void Window_NullSetMonitors(int32_t count, const int32_t* rects);
// The null form's key states follow the key messages its pump delivers; this forgets them (and
// turns Num Lock off).
void Window_NullResetKeys();

// The virtual key of a key event as the pump translates it: the key's position (a USB HID usage
// number, as keyboards report it), the character its layout gives it (lower-case for letters;
// 0 when none) and the Num Lock state. 0 for a key without a code; extended is set for the
// right-hand Control and Alt and the keypad's Enter.
int32_t Window_TranslateKey(int32_t usage, int32_t character, bool numLock, bool* extended);
// Puts a raw key event into the real form's event queue as a keyboard would deliver it (tests).
void Window_PushRawKey(PlatWindow* window, int32_t usage, int32_t character, bool down, bool repeat, bool numLock);
// Gives the real form's X11 display these monitors (x, y, width, height; the first the primary), as
// a desktop of several monitors reports them (test servers); false where there is no X11 display.
bool Window_DefineMonitors(const std::vector<int32_t>& rects);
// Destroys the real form's window on its X11 display from another connection, as another program
// may (test servers); false where there is no X11 display.
bool Window_DestroyFromAnotherClient(PlatWindow* window);
// Puts typed text (UTF-8, up to 31 bytes) into the real form's event queue (tests).
void Window_PushText(PlatWindow* window, const char* text);

}  // namespace plat
