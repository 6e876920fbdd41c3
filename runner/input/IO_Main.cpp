// IO_Main: pending and visible keyboard and mouse tables, their merge, and the keyboard and global
// mouse passes.
#include "input/IO_Main.h"

#include <cstring>
#include <string>

#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Lists.h"

namespace {

// Global mouse subtypes: held 50-52, pressed 53-55, released 56-58 (left, right, middle); wheel 60, 61.
constexpr int32_t kMouseGlobalHeld = 50, kMouseGlobalPressed = 53, kMouseGlobalReleased = 56;
constexpr int32_t kMouseWheelUp = 60, kMouseWheelDown = 61;
constexpr uint32_t kBackspace = 8;

// What the window procedure wrote since the last merge.
struct Pending {
  bool down[kIOKeyCount] = {};
  bool pressed[kIOKeyCount] = {};
  bool released[kIOKeyCount] = {};
  bool button[kIOMouseDevices][kIOMouseButtons] = {};
  bool buttonPressed[kIOMouseDevices][kIOMouseButtons] = {};
  bool buttonReleased[kIOMouseDevices][kIOMouseButtons] = {};
  bool wheelUp = false, wheelDown = false;
  int32_t mouseX = 0, mouseY = 0;
};

// What the game sees during a frame.
struct Visible {
  bool down[kIOKeyCount] = {};
  bool pressed[kIOKeyCount] = {};
  bool released[kIOKeyCount] = {};
  bool button[kIOMouseDevices][kIOMouseButtons] = {};
  bool buttonPressed[kIOMouseDevices][kIOMouseButtons] = {};
  bool buttonReleased[kIOMouseDevices][kIOMouseButtons] = {};
  bool wheelUp = false, wheelDown = false;
  int32_t mouseX = 0, mouseY = 0;
};

Pending g_pending;
Visible g_visible;
int32_t g_key = 0;
int32_t g_lastKey = 0;
int32_t g_lastChar = 0;
int32_t g_mouseButton[kIOMouseDevices] = {};
int32_t g_mouseLastButton[kIOMouseDevices] = {};
std::string g_keyboardString;

bool KeyInRange(int32_t key) { return key >= 0 && key < kIOKeyCount; }
bool ButtonInRange(int32_t button, int32_t device) {
  return button >= 1 && button < kIOMouseButtons && device >= 0 && device < kIOMouseDevices;
}

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps the text within kIOKeyboardStringMax code points by dropping its oldest ones.
void LimitKeyboardString() {
  size_t points = 0;
  for (char c : g_keyboardString) points += !IsContinuation(c);
  size_t cut = 0;
  while (points > size_t(kIOKeyboardStringMax) && cut < g_keyboardString.size()) {
    ++cut;
    while (cut < g_keyboardString.size() && IsContinuation(g_keyboardString[cut])) ++cut;
    --points;
  }
  g_keyboardString.erase(0, cut);
}

void RemoveLastCodePoint() {
  while (!g_keyboardString.empty()) {
    const char c = g_keyboardString.back();
    g_keyboardString.pop_back();
    if (!IsContinuation(c)) return;
  }
}

// The button held on a device: the lowest-numbered one still down.
int32_t HeldButton(const bool (&buttons)[kIOMouseButtons]) {
  for (int32_t b = 1; b < kIOMouseButtons; ++b)
    if (buttons[b]) return b;
  return 0;
}

}  // namespace

void IO_Init() { IO_Clear(); }
void IO_End() { IO_Clear(); }

void IO_Update() {
  Visible& v = g_visible;
  Pending& p = g_pending;
  std::memcpy(v.down, p.down, sizeof v.down);
  std::memcpy(v.pressed, p.pressed, sizeof v.pressed);
  std::memcpy(v.released, p.released, sizeof v.released);
  std::memcpy(v.button, p.button, sizeof v.button);
  std::memcpy(v.buttonPressed, p.buttonPressed, sizeof v.buttonPressed);
  std::memcpy(v.buttonReleased, p.buttonReleased, sizeof v.buttonReleased);
  v.wheelUp = p.wheelUp;
  v.wheelDown = p.wheelDown;
  v.mouseX = p.mouseX;
  v.mouseY = p.mouseY;
  // Presses and releases are seen for one frame.
  std::memset(p.pressed, 0, sizeof p.pressed);
  std::memset(p.released, 0, sizeof p.released);
  std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
  std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
  p.wheelUp = p.wheelDown = false;
  if (g_key != 0 && !v.down[g_key]) g_key = 0;
  for (int32_t d = 0; d < kIOMouseDevices; ++d) g_mouseButton[d] = HeldButton(v.button[d]);
}

void IO_ClearKeyboard() {
  std::memset(g_pending.down, 0, sizeof g_pending.down);
  std::memset(g_pending.pressed, 0, sizeof g_pending.pressed);
  std::memset(g_pending.released, 0, sizeof g_pending.released);
  std::memset(g_visible.down, 0, sizeof g_visible.down);
  std::memset(g_visible.pressed, 0, sizeof g_visible.pressed);
  std::memset(g_visible.released, 0, sizeof g_visible.released);
  g_key = 0;
}

void IO_MouseClearDevice(int32_t device) {
  if (device < 0 || device >= kIOMouseDevices) return;
  for (auto* table : {&g_pending.button, &g_pending.buttonPressed, &g_pending.buttonReleased, &g_visible.button,
                      &g_visible.buttonPressed, &g_visible.buttonReleased})
    std::memset((*table)[device], 0, sizeof((*table)[device]));
  g_mouseButton[device] = 0;
}

void IO_Clear() {
  IO_ClearKeyboard();
  for (int32_t d = 0; d < kIOMouseDevices; ++d) IO_MouseClearDevice(d);
  g_pending.wheelUp = g_pending.wheelDown = g_visible.wheelUp = g_visible.wheelDown = false;
  g_keyboardString.clear();
  g_lastKey = g_lastChar = 0;
}

void IO_OnKeyDown(int32_t key, int32_t, bool repeat) {
  if (!KeyInRange(key)) return;
  if (!repeat && !g_pending.down[key]) g_pending.pressed[key] = true;
  g_pending.down[key] = true;
  g_key = key;
  g_lastKey = key;
}

void IO_OnKeyUp(int32_t key, int32_t) {
  if (!KeyInRange(key)) return;
  if (g_pending.down[key]) g_pending.released[key] = true;
  g_pending.down[key] = false;
}

void IO_OnChar(uint32_t code) {
  if (code == kBackspace) {
    RemoveLastCodePoint();
    return;
  }
  if (code < 32 || code > 0x10FFFF) return;
  g_lastChar = int32_t(code);
  AppendUtf8(&g_keyboardString, code);
  LimitKeyboardString();
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y) {
  IO_OnMouseMove(x, y);
  if (!ButtonInRange(button, 0)) return;
  if (!g_pending.button[0][button]) g_pending.buttonPressed[0][button] = true;
  g_pending.button[0][button] = true;
  g_mouseLastButton[0] = button;
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y) {
  IO_OnMouseMove(x, y);
  if (!ButtonInRange(button, 0)) return;
  if (g_pending.button[0][button]) g_pending.buttonReleased[0][button] = true;
  g_pending.button[0][button] = false;
}

void IO_OnMouseMove(int32_t x, int32_t y) {
  g_pending.mouseX = x;
  g_pending.mouseY = y;
}

void IO_OnWheelUp(int32_t, int32_t, int32_t, bool* handled) {
  g_pending.wheelUp = true;
  if (handled != nullptr) *handled = true;
}

void IO_OnWheelDown(int32_t, int32_t, int32_t, bool* handled) {
  g_pending.wheelDown = true;
  if (handled != nullptr) *handled = true;
}

bool IO_KeyDown(int32_t key) { return KeyInRange(key) && g_visible.down[key]; }
bool IO_KeyPressed(int32_t key) { return KeyInRange(key) && g_visible.pressed[key]; }
bool IO_KeyReleased(int32_t key) { return KeyInRange(key) && g_visible.released[key]; }

int32_t IO_GetKey() { return g_key; }
void IO_SetKey(int32_t code) {
  if (code >= 0 && code < kIOKeyCount) g_key = code;
}
int32_t IO_GetLastKey() { return g_lastKey; }
void IO_SetLastKey(int32_t code) { g_lastKey = code; }
int32_t IO_GetLastChar() { return g_lastChar; }
void IO_SetLastChar(int32_t byte) { g_lastChar = int32_t(int8_t(byte)); }
const char* IO_GetKeyboardString() { return g_keyboardString.c_str(); }
void IO_SetKeyboardString(const char* text) {
  g_keyboardString = text != nullptr ? text : "";
  LimitKeyboardString();
}

int32_t IO_GetMouseButton(int32_t device) {
  return device >= 0 && device < kIOMouseDevices ? g_mouseButton[device] : 0;
}
void IO_SetMouseButton(int32_t button, int32_t device) {
  if (ButtonInRange(button, device)) g_mouseButton[device] = button;
}
int32_t IO_GetMouseLastButton(int32_t device) {
  return device >= 0 && device < kIOMouseDevices ? g_mouseLastButton[device] : 0;
}
void IO_SetMouseLastButton(int32_t button, int32_t device) {
  if (ButtonInRange(button, device)) g_mouseLastButton[device] = button;
}
bool IO_ButtonDown(int32_t button, int32_t device) {
  return ButtonInRange(button, device) && g_visible.button[device][button];
}
bool IO_ButtonPressed(int32_t button, int32_t device) {
  return ButtonInRange(button, device) && g_visible.buttonPressed[device][button];
}
bool IO_ButtonReleased(int32_t button, int32_t device) {
  return ButtonInRange(button, device) && g_visible.buttonReleased[device][button];
}
bool IO_WheelUp() { return g_visible.wheelUp; }
bool IO_WheelDown() { return g_visible.wheelDown; }
int32_t IO_GetMouseWindowX() { return g_visible.mouseX; }
int32_t IO_GetMouseWindowY() { return g_visible.mouseY; }

void IO_DispatchKeyboardEvents() {
  if (Run_Room == nullptr) return;
  struct Table {
    int32_t type;
    const bool* keys;
  };
  const Table tables[] = {{kEventKeyboard, g_visible.down},
                          {kEventKeyPress, g_visible.pressed},
                          {kEventKeyRelease, g_visible.released}};
  for (const Table& t : tables) {
    bool any = false;
    for (int32_t key = 2; key < kIOKeyCount; ++key) {
      if (!t.keys[key]) continue;
      any = true;
      if (Event_GetList(t.type, key).count > 0) Event_PerformList(t.type, key);
      if (g_RoomChange != kRoomChangeNone) return;
    }
    Event_PerformList(t.type, any ? kVKAnyKey : kVKNoKey);
  }
}

void IO_DispatchMouseEvents() {
  if (Run_Room == nullptr) return;
  // Left, right and middle in the event numbering; buttons 1, 2 and 3 of the tables.
  for (int32_t b = 0; b < 3; ++b) {
    if (g_visible.button[0][b + 1]) IO_RaiseMouseEvent(kMouseGlobalHeld + b);
    if (g_visible.buttonPressed[0][b + 1]) IO_RaiseMouseEvent(kMouseGlobalPressed + b);
    if (g_visible.buttonReleased[0][b + 1]) IO_RaiseMouseEvent(kMouseGlobalReleased + b);
  }
  if (g_visible.wheelUp) IO_RaiseMouseEvent(kMouseWheelUp);
  if (g_visible.wheelDown) IO_RaiseMouseEvent(kMouseWheelDown);
}
