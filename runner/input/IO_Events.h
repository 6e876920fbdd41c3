// IO_Events: the keyboard and mouse event passes, which turn the visible input state into
// Keyboard (5), Key Press (9), Key Release (10) and Mouse (6) events on instances once per frame.
//
// Every dispatch takes its own pass number, so an instance created by one event of a pass takes
// part in the later dispatches of the same frame, never in the one that made it.
#pragma once
#include <cstdint>

// Mouse subtypes raised by the mouse pass.
constexpr int32_t kMouseNoButton = 3;
constexpr int32_t kMouseEnter = 10, kMouseLeave = 11;
constexpr int32_t kMouseAnyPressed = 12, kMouseAnyReleased = 13;
constexpr int32_t kMouseWheelUp = 60, kMouseWheelDown = 61;

// From code 8 upwards: Keyboard for held or pressed keys, Key Press, Key Release; then the
// any-key (1) or no-key (0) events of each kind.
void IO_DispatchKeyboardEvents();
// Only while the window is visible: gestures, held, pressed and released buttons (under the
// cursor and global), Mouse Enter and Leave, the wheel. The held block runs before the pressed
// block, or after it in second-generation mode.
void IO_DispatchMouseEvents();

void IO_KeyboardEventAll(int32_t key);
void IO_KeyPressEventAll(int32_t key);
void IO_KeyReleaseEventAll(int32_t key);
void IO_MouseEventAll(int32_t subtype);
// Mouse event n on the instances whose mask holds the mouse's room position (precise test).
void IO_MouseEventUnderCursor(int32_t subtype);
void IO_MouseEnterLeave();
// The mouse's room position the current mouse pass uses.
int32_t IO_MouseRoomX();
int32_t IO_MouseRoomY();
