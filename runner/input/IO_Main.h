// IO_Main: the keyboard and mouse state tables. The window procedure writes key and button changes
// into a pending copy; IO_Update merges it into the visible tables once per frame, which the input
// builtin variables and the keyboard and mouse passes read.
#pragma once
#include <cstdint>

constexpr int32_t kIOKeyCount = 256;
constexpr int32_t kIOMouseDevices = 10;
constexpr int32_t kIOMouseButtons = 6;  // 1 left, 2 right, 3 middle, 4 and 5 the side buttons
constexpr int32_t kIOKeyboardStringMax = 1024;  // code points kept in keyboard_string

// Virtual keys the passes use.
constexpr int32_t kVKNoKey = 0;
constexpr int32_t kVKAnyKey = 1;

// Modifier mask of the window procedure: bit 0 shift, bit 1 alt, bit 2 control, then the left,
// right and middle buttons (wheel messages).
constexpr int32_t kIOModShift = 1, kIOModAlt = 2, kIOModControl = 4;

void IO_Init();
void IO_End();
// Merges the pending input of the window procedure into the visible tables (once per frame).
void IO_Update();
// Clears every input state (keyboard string, key tables, mouse buttons, wheel).
void IO_Clear();
// Clears the key tables (focus changes) and one mouse device.
void IO_ClearKeyboard();
void IO_MouseClearDevice(int32_t device);

// ---- window procedure side (pending state) ----
void IO_OnKeyDown(int32_t key, int32_t modifiers, bool repeat);
void IO_OnKeyUp(int32_t key, int32_t modifiers);
// A character typed: appended to keyboard_string (backspace removes the last one); UTF-32 code.
void IO_OnChar(uint32_t code);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnMouseMove(int32_t x, int32_t y);
// Wheel notches; handled is set when the wheel was taken (always here).
void IO_OnWheelUp(int32_t modifiers, int32_t x, int32_t y, bool* handled);
void IO_OnWheelDown(int32_t modifiers, int32_t x, int32_t y, bool* handled);

// ---- visible state, the builtin variables' getters and setters ----
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
int32_t IO_GetKey();              // keyboard_key: the key held (last pressed that is still down), 0 none
void IO_SetKey(int32_t code);     // codes of 256 or more keep the previous key
int32_t IO_GetLastKey();          // keyboard_lastkey
void IO_SetLastKey(int32_t code);
int32_t IO_GetLastChar();         // keyboard_lastchar (a code point)
void IO_SetLastChar(int32_t byte);  // the byte is sign-extended
const char* IO_GetKeyboardString();  // keyboard_string (UTF-8)
void IO_SetKeyboardString(const char* text);  // null gives the empty text; at most 1024 code points
int32_t IO_GetMouseButton(int32_t device);      // mouse_button: the button held on the device, 0 none
void IO_SetMouseButton(int32_t button, int32_t device);
int32_t IO_GetMouseLastButton(int32_t device);  // mouse_lastbutton
void IO_SetMouseLastButton(int32_t button, int32_t device);
bool IO_ButtonDown(int32_t button, int32_t device);
bool IO_ButtonPressed(int32_t button, int32_t device);
bool IO_ButtonReleased(int32_t button, int32_t device);
bool IO_WheelUp();
bool IO_WheelDown();
// Window position of the mouse (device 0) as last reported.
int32_t IO_GetMouseWindowX();
int32_t IO_GetMouseWindowY();

// ---- the passes ----
// Keyboard, Key Press and Key Release events for the keys that are held, pressed or released.
void IO_DispatchKeyboardEvents();
// The global mouse-button and wheel events (instance mouse events need collision shapes).
void IO_DispatchMouseEvents();
