// Platform gamepads: the joysticks and game controllers attached to the machine, behind one
// table of operations.
//
// Two families, as the runner's pad slots see them:
// - Xbox-type game controllers sit in four user places 0..3, which the layer hands out in the
//   order it first sees the controllers and frees when one goes; each is read as one state
//   (a button word, two triggers, two sticks) and takes motor strengths.
// - Every other joystick is listed with an identity that holds while it stays attached, its
//   vendor and product ids, its GUID text and name, and its counts of buttons, axes and hats;
//   the runner opens the ones it gives a slot and reads their raw values once per frame.
//
// The real form is over SDL2's joystick and game-controller API; the null form has no devices
// and reports no controller support. The real form also attaches virtual devices, so tests
// (and tools) drive real device paths without hardware.
#pragma once
#include <cstdint>

namespace plat {

// Button bits of an Xbox-type controller's state word.
constexpr uint16_t kPadDpadUp = 0x0001, kPadDpadDown = 0x0002, kPadDpadLeft = 0x0004, kPadDpadRight = 0x0008;
constexpr uint16_t kPadStart = 0x0010, kPadBack = 0x0020, kPadLeftStick = 0x0040, kPadRightStick = 0x0080;
constexpr uint16_t kPadLeftShoulder = 0x0100, kPadRightShoulder = 0x0200;
constexpr uint16_t kPadA = 0x1000, kPadB = 0x2000, kPadX = 0x4000, kPadY = 0x8000;

// One reading of an Xbox-type controller. Triggers run 0..32767; stick axes -32768..32767 with
// y growing upwards.
struct PadState {
  uint16_t buttons = 0;
  int16_t leftTrigger = 0, rightTrigger = 0;
  int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};

// Kind of device of an Xbox-type controller (the description table's numbers): 1 gamepad,
// 2 wheel, 3 arcade stick, 4 flight stick, 5 dance pad, 6 guitar, 8 drum kit, 19 arcade pad,
// 0 anything else.
constexpr int32_t kPadSubtypeUnknown = 0;

constexpr int32_t kJoystickNameMax = 256;

// One attached joystick that is not an Xbox-type controller.
struct JoystickInfo {
  int32_t id = -1;  // holds while the device stays attached; a replugged device gets a new one
  uint16_t vendor = 0, product = 0;
  char guid[33] = {};  // the layer's own GUID text (32 lower-case hexadecimal characters)
  char name[kJoystickNameMax] = {};
  int32_t buttons = 0, axes = 0, hats = 0;
};

// Result codes of a joystick read.
constexpr int32_t kJoystickReadOk = 0;
constexpr int32_t kJoystickReadLost = int32_t(0x8007001Eu);  // the device is gone or not open

struct GamepadOps {
  // Starts joystick and controller support once (idempotent); false when there is none.
  bool (*init)();
  // Brings the device list and every open device's values up to date; once per frame, before
  // the reads.
  void (*update)();
  // Closes every device and stops the support.
  void (*shutdown)();
  // A name for the controller support, for the message printed when it is missing.
  const char* (*supportName)();

  // Xbox-type controllers by user place 0..3. getState is false when no controller holds the
  // place (a controller that came since the last call may take a free place now).
  bool (*getState)(int32_t user, PadState* out);
  bool (*getSubtype)(int32_t user, int32_t* subtype);
  // Motor strengths 0..65535 (low-frequency left, high-frequency right); false without a
  // controller at the place.
  bool (*setRumble)(int32_t user, uint16_t left, uint16_t right);

  // Attached joysticks other than Xbox-type controllers, in the order the system lists them;
  // returns how many were written (at most max).
  int32_t (*listJoysticks)(JoystickInfo* out, int32_t max);
  // Opens a listed joystick for reading; false when it cannot be opened.
  bool (*openJoystick)(int32_t id);
  void (*closeJoystick)(int32_t id);
  // Reads the current values of an open joystick: buttons 0 or 1, axes -1..1, hats as masks
  // (1 up, 2 right, 4 down, 8 left). Returns kJoystickReadOk or a failure code.
  int32_t (*readJoystick)(int32_t id, uint8_t* buttons, int32_t buttonCount, float* axes, int32_t axisCount,
                          int32_t* hats, int32_t hatCount);
};
const GamepadOps& Gamepad_RealOps();
const GamepadOps& Gamepad_NullOps();
void Gamepad_SetOps(const GamepadOps* ops);  // null restores the real form
const GamepadOps& Gamepad_Ops();

// ---- the platform's own controller database (build tools and benchmarks) ----
// Calls row(text, user) for every mapping row the platform's controller support knows by
// itself (its built-in list only: the environment's additions are left out); the row count,
// or -1 when the support cannot start.
int32_t Gamepad_SystemMappings(void (*row)(const char* text, void* user), void* user);
// Adds a mapping file text to the platform's own database; the number of rows it took, or -1.
// The support is started first when it is not running.
int32_t Gamepad_SystemAddMappings(const char* text, int32_t size);

// ---- virtual devices of the real form (tests and tools) ----
struct VirtualPadDesc {
  bool controller = false;  // a game controller (its layout is the standard one) or a plain joystick
  uint16_t vendor = 0, product = 0;
  const char* name = "";
  int32_t buttons = 0, axes = 0, hats = 0;
};
// Attaches a virtual device (the real form starts first): its identity (as listJoysticks gives
// it), or -1.
int32_t Gamepad_AttachVirtual(const VirtualPadDesc& desc);
bool Gamepad_DetachVirtual(int32_t id);
// Sets a value of a virtual device. Controller buttons and axes
// follow the standard controller numbering (buttons a, b, x, y, back, guide, start, left stick,
// right stick, left shoulder, right shoulder, d-pad up, down, left, right; axes left x, left y,
// right x, right y, left trigger, right trigger; y grows downwards, as on the device).
bool Gamepad_SetVirtualButton(int32_t id, int32_t button, bool down);
bool Gamepad_SetVirtualAxis(int32_t id, int32_t axis, int16_t value);
bool Gamepad_SetVirtualHat(int32_t id, int32_t hat, uint8_t mask);
// The last motor strengths any virtual device was asked for, and how many requests came.
void Gamepad_LastVirtualRumble(uint16_t* left, uint16_t* right, int32_t* requests);

}  // namespace plat
