// IO_Main: the keyboard, mouse and touch state. The window procedure's handlers write a pending
// copy between frames; IO_Update merges it into the visible copy once per frame, which the input
// builtins, the builtin variables and the keyboard and mouse passes read. So a script sees one
// stable picture for the whole frame, and "pressed" and "released" mean: since the previous merge.
//
// Key codes are virtual keys 0..255 after the key map (0 no key and 1 any key in queries; never
// stored). Mouse buttons 1 left, 2 right, 3 middle, 4 and 5 the side buttons; devices 0..9, where
// device 0 is the system mouse (and the primary touch) and devices 1..9 further touch points.
// Main thread only, no locks.
#pragma once
#include <cstdint>

constexpr int32_t kIOKeyCount = 256;
constexpr int32_t kIOMouseDevices = 10;
constexpr int32_t kIOMouseButtons = 5;
constexpr int32_t kIOKeyboardStringMax = 1024;  // code points kept in keyboard_string
constexpr int32_t kIOTouchPoints = 128;

constexpr int32_t kVKNoKey = 0;
constexpr int32_t kVKAnyKey = 1;

// One record of the touch table (20 bytes).
struct TouchPoint {
  int32_t state;      // 0 free; negative (bit 31) while down
  int32_t x, y;       // window client pixels
  int32_t spare;
  int32_t pointerId;  // the system's pointer identifier, 0 when free
};
static_assert(sizeof(TouchPoint) == 20);
constexpr int32_t kTouchStateDown = int32_t(0x80000003u);
constexpr int32_t kTouchStateMoved = int32_t(0x80000002u);

// The visible state. The command-line and scripted recorders read and write it whole, so it is
// public; everything else goes through the functions below.
struct IOVisibleState {
  uint8_t keyDown[kIOKeyCount];
  uint8_t keyPressed[kIOKeyCount];
  uint8_t keyReleased[kIOKeyCount];
  int32_t keyMap[kIOKeyCount];
  int32_t keyboardKey;
  int32_t lastKey;
  uint32_t lastChar;
  uint32_t keyboardString[kIOKeyboardStringMax + 1];
  uint8_t mouseDown[kIOMouseDevices * kIOMouseButtons];
  uint8_t mousePressed[kIOMouseDevices * kIOMouseButtons];
  uint8_t mouseReleased[kIOMouseDevices * kIOMouseButtons];
  int32_t mouseButton[kIOMouseDevices];
  int32_t mouseLastButton[kIOMouseDevices];
  uint8_t wheelUp[kIOMouseDevices];
  uint8_t wheelDown[kIOMouseDevices];
  int32_t deviceX[kIOMouseDevices];
  int32_t deviceY[kIOMouseDevices];
  int32_t windowMouseX, windowMouseY;
  int32_t cursorScreenX, cursorScreenY;
  // The keyboard pass starts from these; only ever cleared, except by a scripted playback.
  uint8_t anyHeld, anyPressed, anyReleased;
};
extern IOVisibleState g_IO;

// Room position of mouse device 0..9 through the views (mouse_x, mouse_y, device_mouse_x and
// device_mouse_y): the window position when no room runs; 0 for other devices.
int32_t Mouse_GetRoomX(int32_t device);
int32_t Mouse_GetRoomY(int32_t device);

// What the input code needs of neighbours above it. Every entry has a stand-in default;
// IO_Neighbours_Defaults gives them back.
struct InputNeighbours {
  // window_get_visible's flag: the mouse pass runs only while it is set (the window settings
  // fill it; the stand-in says visible).
  bool (*windowVisible)();
  // The debug overlay's text input sees every typed character (DebugOverlay_InstallNeighbours
  // fills it at start-up; the stand-in drops it).
  void (*overlayChar)(uint32_t c);
  // The window-to-GUI matrix (4 x 4 floats, row vectors) of the GUI transform (room drawing's).
  void (*guiMatrix)(float out[16]);
  // The rectangle of the window the application surface is shown in.
  void (*appSurfaceRect)(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
  // Screen-space drawing in window pixels with the render states saved and restored (the debug
  // overlay's DebugDraw_Begin and DebugDraw_End, filled at start-up; the stand-ins only flush the
  // vertex builder at the end).
  void (*debugDrawBegin)();
  void (*debugDrawEnd)();
  // Drains the window messages (the window procedure's module fills it; nothing by default).
  void (*processMessages)();
};
extern InputNeighbours g_InputNeighbours;
const InputNeighbours& IO_Neighbours_Defaults();

void IO_Init();
void IO_End();
// Once per frame: clears the one-frame flags, merges the pending input, polls the gamepads,
// updates the virtual keys.
void IO_Update();
void IO_MergePendingInput();
// The keys, characters and device 0's buttons of both copies (not the key map, the touch table or
// the virtual keys; other devices stay).
void IO_Clear();
void IO_ClearKeyboardState();
void IO_MouseClearDevice(int32_t device);
void IO_KeyClear(int32_t key);
void IO_MouseClearButton(int32_t button, int32_t device);

// ---- the window procedure's handlers (pending state) ----
void IO_OnKeyDown(int32_t code, bool repeat);
void IO_OnKeyUp(int32_t code);
void IO_OnChar(uint32_t c);
void IO_OnMouseMove(int32_t x, int32_t y);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
// Both report the wheel message as handled.
bool IO_OnWheelUp();
bool IO_OnWheelDown();
// Touch pointer messages over the live touch table; false when the pointer has no record (for a
// down: the table is full). Records 0..9 also drive device i's position and touch word.
bool IO_OnTouchDown(int32_t pointerId, int32_t x, int32_t y);
bool IO_OnTouchMove(int32_t pointerId, int32_t x, int32_t y);
bool IO_OnTouchUp(int32_t pointerId, int32_t x, int32_t y);
// Before every frame the main loop copies the live touch table into the frame copy.
void IO_CopyTouchFrame();
const TouchPoint* IO_TouchFrame();
const TouchPoint* IO_TouchLive();

// ---- queries of the visible state (0 outside their ranges) ----
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_MouseButtonDown(int32_t button, int32_t device);
bool IO_MouseButtonPressed(int32_t button, int32_t device);
// Down, or pressed since the previous frame: a click (or touch) that went down and up between two
// frames is down for no frame but is in contact for this one. What follows a button's contact over
// frames (the gestures of the left button and touches, the overlay's and debugger's clicks, rollback
// input) reads this, so that no click shorter than a frame is lost.
bool IO_MouseButtonContact(int32_t button, int32_t device);
bool IO_MouseButtonReleased(int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
int32_t IO_GetMouseButton(int32_t device);
int32_t IO_GetMouseLastButton(int32_t device);
int32_t IO_GetMouseX(int32_t device);  // window client pixels
int32_t IO_GetMouseY(int32_t device);
int32_t IO_GetKeyMap(int32_t code);  // the code itself outside 0..255
void IO_SetKeyMap(int32_t code, int32_t value);
// keyboard_check and its pressed and released forms: 0 none of 0..255, 1 any, 2..255 the key.
bool IO_KeyboardCheck(int32_t key);
bool IO_KeyboardCheckPressed(int32_t key);
bool IO_KeyboardCheckReleased(int32_t key);
// -1 any button, 0 no button, 1..5 that button; other codes 0.
bool IO_MouseCheckButton(int32_t button, int32_t device);
bool IO_MouseCheckButtonPressed(int32_t button, int32_t device);
bool IO_MouseCheckButtonReleased(int32_t button, int32_t device);

// ---- the builtin variables' accessors ----
int32_t IO_GetKeyboardKey();
void IO_SetKeyboardKey(int32_t value);  // kept unless 0..255
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t value);      // also the pending one; the pending keyboard_key becomes 0
uint32_t IO_GetLastChar();
void IO_SetLastChar(uint32_t c);        // visible and pending
const char* IO_GetKeyboardString();     // UTF-8, valid until the next call
void IO_SetKeyboardString(const char* text);  // null gives the empty text; at most 1024 code points
void IO_SetMouseButton(int32_t button, int32_t device);
void IO_SetMouseLastButton(int32_t button, int32_t device);
