// IO_Main: the pending and visible input tables, the window procedure's handlers, the per-frame
// merge, the partial clears and the queries.
#include "input/IO_Main.h"

#include <cstring>
#include <string>

#include "gfx/Graphics_DisplayM.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Instance_Lists.h"
#include "room/Room_AppSurface.h"
#include "room/View_Port.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_InputPlayback.h"
#include "input/IO_InputRecord.h"
#include "input/IO_VirtualKeys.h"
#include "platform/window.h"

// All zero at start, the key map the identity (as IO_Init leaves it).
IOVisibleState g_IO = [] {
  IOVisibleState v{};
  for (int32_t k = 0; k < kIOKeyCount; ++k) v.keyMap[k] = k;
  return v;
}();

namespace {

constexpr uint32_t kBackspace = 8;
constexpr uint32_t kFirstPrintable = 32;
// Typing restarts the string from its newest character once it holds this many.
constexpr int32_t kStringRestart = kIOKeyboardStringMax - 1;
constexpr int32_t kVKShift = 16, kVKLeftShift = 160, kVKRightShift = 161;
constexpr int32_t kKeyStateDownBit = 0x80;

// Device 0 of the mouse only; devices 1..9 come from the touch words.
struct IOPendingState {
  uint8_t keyDown[kIOKeyCount];
  uint8_t keyPressed[kIOKeyCount];
  uint8_t keyReleased[kIOKeyCount];
  int32_t keyboardKey, lastKey, previousKey;
  uint32_t lastChar;
  uint32_t keyboardString[kIOKeyboardStringMax + 1];
  int32_t stringLength;
  uint8_t mouseDown[kIOMouseButtons];
  uint8_t mousePressed[kIOMouseButtons];
  uint8_t mouseReleased[kIOMouseButtons];
  int32_t mouseButton, mouseLastButton;
  uint8_t wheelUp, wheelDown;
  int32_t mouseX, mouseY;
  int32_t touchWord[kIOMouseDevices];
  int32_t touchWordMerged[kIOMouseDevices];  // each word as it stood at the previous merge
  // Whether the word went to 1, or to 0, since the previous merge: a touch that goes down and up
  // between two merges leaves the word as it was, and is still pressed and released.
  uint8_t touchWentDown[kIOMouseDevices];
  uint8_t touchWentUp[kIOMouseDevices];
  bool firstMerge;
};
IOPendingState g_pending = [] {
  IOPendingState p{};
  p.firstMerge = true;
  return p;
}();

TouchPoint g_touchLive[kIOTouchPoints];
TouchPoint g_touchFrame[kIOTouchPoints];
// The live records that went down since the last frame copy, with the place they went down at: a
// record lifted again before the copy is copied as down, once, so that the virtual keys see a touch
// (or a click of the left button) shorter than a frame; the next copy has it up.
bool g_touchWentDown[kIOTouchPoints];
TouchPoint g_touchDownAt[kIOTouchPoints];
std::string g_utf8;  // IO_GetKeyboardString's answer

int32_t MouseIndex(int32_t button, int32_t device) { return device * kIOMouseButtons + (button - 1); }
bool KeyInRange(int32_t key) { return key >= 0 && key < kIOKeyCount; }
bool ButtonInRange(int32_t button) { return button >= 1 && button <= kIOMouseButtons; }
bool DeviceInRange(int32_t device) { return device >= 0 && device < kIOMouseDevices; }

// ---- stand-ins of the neighbours ----
bool AlwaysVisible() { return true; }
void NoOverlay(uint32_t) {}
void NoDebugBegin() {}
void FlushDebugEnd() { VertexBuilder_Flush(); }
void NoMessages() {}
constexpr InputNeighbours kDefaults = {AlwaysVisible, NoOverlay, AppSurface_GuiInverse, AppSurface_ShownRect,
                                       NoDebugBegin, FlushDebugEnd,
                                       NoMessages};

// The device's window position mapped through the views; when a mapping cannot scale (a minimised
// window) the window position stands.
void MouseRoom(int32_t device, int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (!DeviceInRange(device)) return;
  *x = g_IO.deviceX[device];
  *y = g_IO.deviceY[device];
  if (Run_Room != nullptr) View_WindowToRoomPoint(*x, *y, x, y);
}

}  // namespace

int32_t Mouse_GetRoomX(int32_t device) {
  int32_t x, y;
  MouseRoom(device, &x, &y);
  return x;
}
int32_t Mouse_GetRoomY(int32_t device) {
  int32_t x, y;
  MouseRoom(device, &x, &y);
  return y;
}

namespace {

// ---- keyboard string ----
void SetPendingString(const uint32_t* text, int32_t length) {
  std::memcpy(g_pending.keyboardString, text, sizeof g_pending.keyboardString);
  g_pending.stringLength = length;
}

// The three key tables of both copies, keyboard_key, keyboard_lastkey and the last character.
void ClearKeys() {
  IOPendingState& p = g_pending;
  std::memset(g_IO.keyDown, 0, sizeof g_IO.keyDown);
  std::memset(g_IO.keyPressed, 0, sizeof g_IO.keyPressed);
  std::memset(g_IO.keyReleased, 0, sizeof g_IO.keyReleased);
  std::memset(p.keyDown, 0, sizeof p.keyDown);
  std::memset(p.keyPressed, 0, sizeof p.keyPressed);
  std::memset(p.keyReleased, 0, sizeof p.keyReleased);
  g_IO.lastKey = g_IO.keyboardKey = p.lastKey = p.keyboardKey = p.previousKey = 0;
  g_IO.lastChar = p.lastChar = 0;
  g_IO.anyHeld = g_IO.anyPressed = g_IO.anyReleased = 0;
}

// Derived Shift sides: held while the generic Shift is held and the system reports that side down.
void MergeShiftSide(int32_t code) {
  IOPendingState& p = g_pending;
  const bool side = (plat::Window_Ops().keyState(code) & kKeyStateDownBit) != 0;
  if (side && p.keyDown[kVKShift] != 0) {
    p.keyDown[code] = 1;
    p.keyReleased[code] = 0;
    p.keyPressed[code] = g_IO.keyDown[code] == 0 ? 1 : 0;
  } else {
    p.keyDown[code] = 0;
    p.keyPressed[code] = 0;
    p.keyReleased[code] = g_IO.keyDown[code] == 1 ? 1 : 0;
  }
}

// Sets the touch word of a record below 10 and its device position.
void TouchDevice(int32_t record, int32_t x, int32_t y, int32_t word) {
  if (record >= kIOMouseDevices) return;
  g_IO.deviceX[record] = x;
  g_IO.deviceY[record] = y;
  int32_t& w = g_pending.touchWord[record];
  if (word != 0 && w == 0) g_pending.touchWentDown[record] = 1;
  if (word == 0 && w != 0) g_pending.touchWentUp[record] = 1;
  w = word;
}

// A live record goes down: noted for the next frame copy.
void NoteTouchDown(int32_t record) {
  g_touchWentDown[record] = true;
  g_touchDownAt[record] = g_touchLive[record];
}

int32_t FindPointer(int32_t pointerId) {
  for (int32_t k = 0; k < kIOTouchPoints; ++k)
    if (g_touchLive[k].pointerId == pointerId && g_touchLive[k].state < 0) return k;
  return -1;
}

bool AnyKey(const uint8_t* table, int32_t key) {
  if (key == kVKNoKey || key == kVKAnyKey) {
    bool any = false;
    for (int32_t k = 0; k < kIOKeyCount && !any; ++k) any = table[k] != 0;
    return key == kVKAnyKey ? any : !any;
  }
  return key >= 2 && key < kIOKeyCount && table[key] != 0;
}

bool CheckButton(const uint8_t* table, int32_t button, int32_t device) {
  if (!DeviceInRange(device)) return false;
  if (button == 0 || button == -1) {
    bool any = false;
    for (int32_t b = 1; b <= kIOMouseButtons; ++b) any = any || table[MouseIndex(b, device)] != 0;
    return button == -1 ? any : !any;
  }
  return ButtonInRange(button) && table[MouseIndex(button, device)] != 0;
}

}  // namespace

InputNeighbours g_InputNeighbours = kDefaults;
const InputNeighbours& IO_Neighbours_Defaults() { return kDefaults; }

void IO_Init() {
  // The live table is empty at start too; a second start (tests) begins without stale points.
  std::memset(g_touchLive, 0, sizeof g_touchLive);
  std::memset(g_touchFrame, 0, sizeof g_touchFrame);
  std::memset(g_pending.touchWord, 0, sizeof g_pending.touchWord);
  std::memset(g_pending.touchWordMerged, 0, sizeof g_pending.touchWordMerged);
  std::memset(g_pending.touchWentDown, 0, sizeof g_pending.touchWentDown);
  std::memset(g_pending.touchWentUp, 0, sizeof g_pending.touchWentUp);
  std::memset(g_touchWentDown, 0, sizeof g_touchWentDown);
  IO_Clear();
  for (int32_t k = 0; k < kIOKeyCount; ++k) g_IO.keyMap[k] = k;
  IO_AllocVirtualKeys();
  IO_InputRecordOpen();
}

void IO_End() {
  Gamepad_Shutdown();
  IO_InputRecordClose();
  InputPlayback_Reset();
  IO_FreeVirtualKeys();
}

void IO_Clear() {
  IOPendingState& p = g_pending;
  g_IO.keyboardString[0] = 0;
  SetPendingString(g_IO.keyboardString, 0);
  ClearKeys();
  std::memset(p.mouseDown, 0, sizeof p.mouseDown);
  std::memset(p.mousePressed, 0, sizeof p.mousePressed);
  std::memset(p.mouseReleased, 0, sizeof p.mouseReleased);
  p.mouseButton = p.mouseLastButton = 0;
  p.wheelUp = p.wheelDown = 0;
  for (int32_t b = 1; b <= kIOMouseButtons; ++b) {
    const int32_t i = MouseIndex(b, 0);
    g_IO.mouseDown[i] = g_IO.mousePressed[i] = g_IO.mouseReleased[i] = 0;
  }
  g_IO.mouseButton[0] = g_IO.mouseLastButton[0] = 0;
  g_IO.wheelUp[0] = g_IO.wheelDown[0] = 0;
}

void IO_ClearKeyboardState() { ClearKeys(); }

void IO_MouseClearDevice(int32_t device) {
  if (!DeviceInRange(device)) return;
  for (int32_t b = 1; b <= kIOMouseButtons; ++b) IO_MouseClearButton(b, device);
  g_IO.mouseButton[device] = g_IO.mouseLastButton[device] = 0;
  g_IO.wheelUp[device] = g_IO.wheelDown[device] = 0;
  if (device == 0) {
    g_pending.mouseButton = g_pending.mouseLastButton = 0;
    g_pending.wheelUp = g_pending.wheelDown = 0;
  }
}

void IO_KeyClear(int32_t key) {
  if (!KeyInRange(key)) return;
  g_IO.keyDown[key] = g_IO.keyPressed[key] = g_IO.keyReleased[key] = 0;
  g_pending.keyDown[key] = g_pending.keyPressed[key] = g_pending.keyReleased[key] = 0;
}

void IO_MouseClearButton(int32_t button, int32_t device) {
  if (!ButtonInRange(button) || !DeviceInRange(device)) return;
  const int32_t i = MouseIndex(button, device);
  g_IO.mouseDown[i] = g_IO.mousePressed[i] = g_IO.mouseReleased[i] = 0;
  if (device == 0)
    g_pending.mouseDown[button - 1] = g_pending.mousePressed[button - 1] = g_pending.mouseReleased[button - 1] = 0;
}

// ---- handlers ----

void IO_OnKeyDown(int32_t code, bool repeat) {
  const int32_t k = IO_GetKeyMap(code);
  if (!KeyInRange(k)) return;
  IOPendingState& p = g_pending;
  p.previousKey = p.keyboardKey;
  p.keyboardKey = k;
  p.lastKey = k;
  if (p.keyDown[k] == 0 && !repeat) p.keyPressed[k] = 1;
  p.keyDown[k] = 1;
}

void IO_OnKeyUp(int32_t code) {
  const int32_t k = IO_GetKeyMap(code);
  if (!KeyInRange(k)) return;
  IOPendingState& p = g_pending;
  if (k == p.keyboardKey) {
    const int32_t prev = p.previousKey;
    const bool prevHeld = KeyInRange(prev) && p.keyDown[prev] != 0;
    p.keyboardKey = prevHeld && prev != k ? prev : 0;
  }
  p.keyDown[k] = 0;
  p.keyReleased[k] = 1;  // a pressed flag of the same frame stays: both are reported
}

void IO_OnChar(uint32_t c) {
  g_InputNeighbours.overlayChar(c);
  IOPendingState& p = g_pending;
  p.lastChar = c;
  int32_t& n = p.stringLength;
  if (n >= kStringRestart) {
    p.keyboardString[0] = p.keyboardString[n - 1];
    n = 1;
  }
  if (c == kBackspace) {
    if (n > 0) --n;
  } else if (c >= kFirstPrintable) {
    p.keyboardString[n++] = c;
  }
  p.keyboardString[n] = 0;
}

void IO_OnMouseMove(int32_t x, int32_t y) {
  g_pending.mouseX = x;
  g_pending.mouseY = y;
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y) {
  if (!ButtonInRange(button)) return;
  IOPendingState& p = g_pending;
  p.mouseLastButton = button;
  p.mouseButton = button;
  if (p.mouseDown[button - 1] == 0) p.mousePressed[button - 1] = 1;
  p.mouseDown[button - 1] = 1;
  if (button == 1) {
    g_touchLive[0] = TouchPoint{kTouchStateDown, x, y, g_touchLive[0].spare, 0};
    NoteTouchDown(0);
  }
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y) {
  if (!ButtonInRange(button)) return;
  IOPendingState& p = g_pending;
  p.mouseButton = 0;
  p.mouseDown[button - 1] = 0;
  // A click that goes down and up between two merges reports pressed and released, as keys do.
  p.mouseReleased[button - 1] = 1;
  if (button == 1) g_touchLive[0] = TouchPoint{0, x, y, g_touchLive[0].spare, 0};
}

bool IO_OnWheelUp() {
  g_pending.wheelUp = 1;
  return true;
}

bool IO_OnWheelDown() {
  g_pending.wheelDown = 1;
  return true;
}

bool IO_OnTouchDown(int32_t pointerId, int32_t x, int32_t y) {
  for (int32_t k = 0; k < kIOTouchPoints; ++k) {
    if (g_touchLive[k].state < 0) continue;
    g_touchLive[k] = TouchPoint{kTouchStateDown, x, y, g_touchLive[k].spare, pointerId};
    NoteTouchDown(k);
    TouchDevice(k, x, y, 1);
    return true;
  }
  return false;
}

bool IO_OnTouchMove(int32_t pointerId, int32_t x, int32_t y) {
  const int32_t k = FindPointer(pointerId);
  if (k < 0) return false;
  g_touchLive[k].x = x;
  g_touchLive[k].y = y;
  g_touchLive[k].state = kTouchStateMoved;
  TouchDevice(k, x, y, 1);
  return true;
}

bool IO_OnTouchUp(int32_t pointerId, int32_t x, int32_t y) {
  const int32_t k = FindPointer(pointerId);
  if (k < 0) return false;
  g_touchLive[k] = TouchPoint{0, x, y, g_touchLive[k].spare, 0};
  TouchDevice(k, x, y, 0);
  return true;
}

void IO_CopyTouchFrame() {
  std::memcpy(g_touchFrame, g_touchLive, sizeof g_touchFrame);
  for (int32_t k = 0; k < kIOTouchPoints; ++k) {
    if (g_touchWentDown[k] && g_touchFrame[k].state >= 0) g_touchFrame[k] = g_touchDownAt[k];
    g_touchWentDown[k] = false;
  }
}
const TouchPoint* IO_TouchFrame() { return g_touchFrame; }
const TouchPoint* IO_TouchLive() { return g_touchLive; }

// ---- the merge ----

void IO_MergePendingInput() {
  IOPendingState& p = g_pending;
  IOVisibleState& v = g_IO;
  if (p.firstMerge) {
    // The visible state the game may have set before its first frame is the start; what the
    // window delivered since (a key keyboard_key_press sent in the first room's Create, a key
    // pressed while the game loaded) stays on top of it.
    const auto either = [](auto pending, auto visible) { return pending != 0 ? pending : visible; };
    p.lastChar = either(p.lastChar, v.lastChar);
    if (p.stringLength == 0) {
      int32_t n = 0;
      while (n < kIOKeyboardStringMax && v.keyboardString[n] != 0) ++n;
      SetPendingString(v.keyboardString, n);
    }
    p.lastKey = either(p.lastKey, v.lastKey);
    p.keyboardKey = either(p.keyboardKey, v.keyboardKey);
    for (int32_t k = 0; k < kIOKeyCount; ++k) {
      p.keyDown[k] = either(p.keyDown[k], v.keyDown[k]);
      p.keyPressed[k] |= v.keyPressed[k];
      p.keyReleased[k] |= v.keyReleased[k];
    }
    p.mouseLastButton = either(p.mouseLastButton, v.mouseLastButton[0]);
    p.mouseButton = either(p.mouseButton, v.mouseButton[0]);
    for (int32_t b = 0; b < kIOMouseButtons; ++b) {
      p.mouseDown[b] = either(p.mouseDown[b], v.mouseDown[b]);
      p.mousePressed[b] |= v.mousePressed[b];
      p.mouseReleased[b] |= v.mouseReleased[b];
    }
    p.wheelUp |= v.wheelUp[0];
    p.wheelDown |= v.wheelDown[0];
    p.firstMerge = false;
  }
  plat::Window_Ops().globalMouse(&v.cursorScreenX, &v.cursorScreenY);
  v.deviceX[0] = v.windowMouseX = g_touchLive[0].x = p.mouseX;
  v.deviceY[0] = v.windowMouseY = g_touchLive[0].y = p.mouseY;
  MergeShiftSide(kVKLeftShift);
  MergeShiftSide(kVKRightShift);

  v.lastChar = p.lastChar;
  std::memcpy(v.keyboardString, p.keyboardString, sizeof v.keyboardString);
  v.lastKey = p.lastKey;
  v.keyboardKey = p.keyboardKey;
  std::memcpy(v.keyDown, p.keyDown, sizeof v.keyDown);
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    v.keyPressed[k] |= p.keyPressed[k];
    v.keyReleased[k] |= p.keyReleased[k];
  }

  v.mouseLastButton[0] = p.mouseLastButton;
  v.mouseButton[0] = p.mouseButton;
  for (int32_t b = 0; b < kIOMouseButtons; ++b) {
    v.mouseDown[b] = p.mouseDown[b];
    v.mousePressed[b] |= p.mousePressed[b];
    v.mouseReleased[b] |= p.mouseReleased[b];
  }
  v.wheelUp[0] = p.wheelUp;
  v.wheelDown[0] = p.wheelDown;

  // Touch devices 1..9: bit 0 of the word drives button 1, bit 1 button 2.
  for (int32_t d = 1; d < kIOMouseDevices; ++d) {
    const int32_t w = p.touchWord[d];
    const int32_t changed = w ^ p.touchWordMerged[d];
    for (int32_t bit = 0; bit < 2; ++bit) {
      const int32_t i = MouseIndex(bit + 1, d);
      const bool set = (w >> bit & 1) != 0, moved = (changed >> bit & 1) != 0;
      v.mouseDown[i] = set ? 1 : 0;
      if (set && moved) v.mousePressed[i] = 1;
      if (!set && moved) v.mouseReleased[i] = 1;
    }
    // The word is 0 or 1 (bit 0): a touch down and up again since the previous merge is pressed
    // and released, as a click within one frame is.
    const int32_t contact = MouseIndex(1, d);
    if (p.touchWentDown[d]) v.mousePressed[contact] = 1;
    if (p.touchWentUp[d]) v.mouseReleased[contact] = 1;
    p.touchWentDown[d] = p.touchWentUp[d] = 0;
    p.touchWordMerged[d] = w;
  }

  std::memset(p.keyPressed, 0, sizeof p.keyPressed);
  std::memset(p.keyReleased, 0, sizeof p.keyReleased);
  std::memset(p.mousePressed, 0, sizeof p.mousePressed);
  std::memset(p.mouseReleased, 0, sizeof p.mouseReleased);
  p.wheelUp = p.wheelDown = 0;
}

void IO_Update() {
  std::memset(g_IO.keyPressed, 0, sizeof g_IO.keyPressed);
  std::memset(g_IO.keyReleased, 0, sizeof g_IO.keyReleased);
  std::memset(g_IO.mousePressed, 0, sizeof g_IO.mousePressed);
  std::memset(g_IO.mouseReleased, 0, sizeof g_IO.mouseReleased);
  std::memset(g_IO.wheelUp, 0, sizeof g_IO.wheelUp);
  std::memset(g_IO.wheelDown, 0, sizeof g_IO.wheelDown);
  // A command-line playback replaces the live input, the poll and the recorders.
  if (IO_InputRecordPlayFrame()) return;
  IO_MergePendingInput();
  Gamepad_Poll();
  IO_UpdateVirtualKeys();
  InputPlayback_Update();
  IO_InputRecordFrame();
}

// ---- queries ----

bool IO_KeyDown(int32_t key) { return KeyInRange(key) && g_IO.keyDown[key] != 0; }
bool IO_KeyPressed(int32_t key) { return KeyInRange(key) && g_IO.keyPressed[key] != 0; }
bool IO_KeyReleased(int32_t key) { return KeyInRange(key) && g_IO.keyReleased[key] != 0; }
bool IO_MouseButtonDown(int32_t button, int32_t device) {
  return ButtonInRange(button) && DeviceInRange(device) && g_IO.mouseDown[MouseIndex(button, device)] != 0;
}
bool IO_MouseButtonContact(int32_t button, int32_t device) {
  return IO_MouseButtonDown(button, device) || IO_MouseButtonPressed(button, device);
}
bool IO_MouseButtonPressed(int32_t button, int32_t device) {
  return ButtonInRange(button) && DeviceInRange(device) && g_IO.mousePressed[MouseIndex(button, device)] != 0;
}
bool IO_MouseButtonReleased(int32_t button, int32_t device) {
  return ButtonInRange(button) && DeviceInRange(device) && g_IO.mouseReleased[MouseIndex(button, device)] != 0;
}
bool IO_WheelUp(int32_t device) { return DeviceInRange(device) && g_IO.wheelUp[device] != 0; }
bool IO_WheelDown(int32_t device) { return DeviceInRange(device) && g_IO.wheelDown[device] != 0; }
int32_t IO_GetMouseButton(int32_t device) { return DeviceInRange(device) ? g_IO.mouseButton[device] : 0; }
int32_t IO_GetMouseLastButton(int32_t device) { return DeviceInRange(device) ? g_IO.mouseLastButton[device] : 0; }
int32_t IO_GetMouseX(int32_t device) { return DeviceInRange(device) ? g_IO.deviceX[device] : 0; }
int32_t IO_GetMouseY(int32_t device) { return DeviceInRange(device) ? g_IO.deviceY[device] : 0; }
int32_t IO_GetKeyMap(int32_t code) { return KeyInRange(code) ? g_IO.keyMap[code] : code; }
void IO_SetKeyMap(int32_t code, int32_t value) {
  if (KeyInRange(code)) g_IO.keyMap[code] = value;
}

bool IO_KeyboardCheck(int32_t key) { return AnyKey(g_IO.keyDown, key); }
bool IO_KeyboardCheckPressed(int32_t key) { return AnyKey(g_IO.keyPressed, key); }
bool IO_KeyboardCheckReleased(int32_t key) { return AnyKey(g_IO.keyReleased, key); }
bool IO_MouseCheckButton(int32_t button, int32_t device) { return CheckButton(g_IO.mouseDown, button, device); }
bool IO_MouseCheckButtonPressed(int32_t button, int32_t device) {
  return CheckButton(g_IO.mousePressed, button, device);
}
bool IO_MouseCheckButtonReleased(int32_t button, int32_t device) {
  return CheckButton(g_IO.mouseReleased, button, device);
}

// ---- variables ----

int32_t IO_GetKeyboardKey() { return g_IO.keyboardKey; }
void IO_SetKeyboardKey(int32_t value) {
  if (KeyInRange(value)) g_IO.keyboardKey = value;
}
int32_t IO_GetLastKey() { return g_IO.lastKey; }
void IO_SetLastKey(int32_t value) {
  g_IO.lastKey = g_pending.lastKey = value;
  g_pending.keyboardKey = 0;
}
uint32_t IO_GetLastChar() { return g_IO.lastChar; }
void IO_SetLastChar(uint32_t c) { g_IO.lastChar = g_pending.lastChar = c; }

const char* IO_GetKeyboardString() {
  g_utf8.clear();
  for (int32_t k = 0; k < kIOKeyboardStringMax && g_IO.keyboardString[k] != 0; ++k) {
    const uint32_t c = g_IO.keyboardString[k];
    if (c < 0x80) {
      g_utf8.push_back(char(c));
    } else if (c < 0x800) {
      g_utf8.push_back(char(0xC0 | (c >> 6)));
      g_utf8.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      g_utf8.push_back(char(0xE0 | (c >> 12)));
      g_utf8.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      g_utf8.push_back(char(0x80 | (c & 0x3F)));
    } else {
      g_utf8.push_back(char(0xF0 | ((c >> 18) & 0x07)));
      g_utf8.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      g_utf8.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      g_utf8.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return g_utf8.c_str();
}

void IO_SetKeyboardString(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  int32_t n = 0;
  while (*s != 0 && n < kIOKeyboardStringMax) {
    // Decodes one code point; a malformed byte stands for itself.
    uint32_t c = *s++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) {
      uint32_t value = c & (0x3F >> extra);
      int k = 0;
      for (; k < extra && (s[k] & 0xC0) == 0x80; ++k) value = (value << 6) | (s[k] & 0x3F);
      if (k == extra) {
        c = value;
        s += extra;
      }
    }
    g_IO.keyboardString[n++] = c;
  }
  g_IO.keyboardString[n] = 0;
  SetPendingString(g_IO.keyboardString, n);
}

void IO_SetMouseButton(int32_t button, int32_t device) {
  if (ButtonInRange(button) && DeviceInRange(device)) g_IO.mouseButton[device] = button;
}
void IO_SetMouseLastButton(int32_t button, int32_t device) {
  if (ButtonInRange(button) && DeviceInRange(device)) g_IO.mouseLastButton[device] = button;
}
