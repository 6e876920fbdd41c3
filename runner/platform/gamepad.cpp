// Platform gamepads: the real form over SDL2's joystick and game-controller API, the null form,
// and the real form's virtual devices.
#include "platform/gamepad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

namespace plat {
namespace {

// Reads controllers and joysticks through SDL2 behind a replaceable table of function pointers,
// which callers reach through Gamepad_Ops. The real form must be initialised first; after that, an
// update each frame refreshes the values that the state and joystick reads return. Xbox-type
// controllers are opened into four user places during a state read, while other joysticks are
// listed and then opened by instance id. Virtual devices join SDL's own device list, so they pass
// through the same paths as hardware. The null form answers every call without touching SDL.
constexpr int32_t kUserPlaces = 4;
// Motor requests are renewed every frame; each lasts long enough to bridge a slow frame and
// stops by itself soon after the game stops renewing it.
constexpr uint32_t kRumbleMs = 250;

// Set by RealInit and cleared by RealShutdown; most entry points check it before they call SDL.
bool g_up = false;
SDL_GameController* g_users[kUserPlaces] = {};
// Parallel to g_users: a free place has a null controller and the id -1, and FreeUser resets both
// together.
SDL_JoystickID g_userIds[kUserPlaces] = {-1, -1, -1, -1};
// Keyed by instance id because SDL's device indices shift when a device comes or goes.
std::map<SDL_JoystickID, SDL_Joystick*> g_open;      // joysticks the runner opened
std::map<SDL_JoystickID, SDL_Joystick*> g_virtuals;  // virtual devices, held open for their values
uint16_t g_rumbleLeft = 0, g_rumbleRight = 0;
int32_t g_rumbleRequests = 0;

bool IsXboxType(int32_t index) {
  if (!SDL_IsGameController(index)) return false;
  const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(index);
  return type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
}

// Turns a lasting instance id into SDL's current device index, or -1 if the device has left. The
// index holds only until the device list changes, so look it up again for each use.
int32_t IndexOf(SDL_JoystickID id) {
  const int32_t n = SDL_NumJoysticks();
  for (int32_t i = 0; i < n; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

void FreeUser(int32_t user) {
  if (g_users[user] != nullptr) SDL_GameControllerClose(g_users[user]);
  g_users[user] = nullptr;
  g_userIds[user] = -1;
}

// Frees the places of controllers that went and gives new controllers the first free places.
void SyncUsers() {
  // Places are freed before new ones are given out, so a controller that was replugged can take
  // its old place in the same call. The others keep theirs: if place 0 goes, the controller in
  // place 1 stays there.
  for (int32_t u = 0; u < kUserPlaces; ++u)
    if (g_users[u] != nullptr && !SDL_GameControllerGetAttached(g_users[u])) FreeUser(u);
  const int32_t n = SDL_NumJoysticks();
  for (int32_t i = 0; i < n; ++i) {
    if (!IsXboxType(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // Controllers that already hold a place are skipped. A device that vanished during the loop
    // has the id -1 and cannot be opened in any case.
    if (std::find(g_userIds, g_userIds + kUserPlaces, id) != g_userIds + kUserPlaces) continue;
    int32_t free = 0;
    while (free < kUserPlaces && g_users[free] != nullptr) ++free;
    // With all four places taken, further controllers wait until a later call finds one free.
    if (free == kUserPlaces) return;
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (c == nullptr) continue;
    g_users[free] = c;
    g_userIds[free] = id;
  }
}

bool RealInit() {
  if (g_up) return true;
  // The runner decides itself which pads it reads while the window is in the background.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // SDL starts its joystick support along with the controller support, so this one call serves
  // both families. The hint is set beforehand so that it is in force from the start.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
  g_up = true;
  return true;
}

void RealShutdown() {
  if (!g_up) return;
  // Every handle is closed before the subsystem quits, since SDL's devices do not outlive it.
  for (int32_t u = 0; u < kUserPlaces; ++u) FreeUser(u);
  for (auto& [id, j] : g_open) SDL_JoystickClose(j);
  g_open.clear();
  for (auto& [id, j] : g_virtuals) {
    // Looked up inside the loop because each detach shifts the indices of the devices after it.
    const int32_t index = IndexOf(id);
    SDL_JoystickClose(j);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
  g_virtuals.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  g_up = false;
}

const char* RealSupportName() { return "SDL2 game controller support"; }

void RealUpdate() {
  // This also refreshes plain joysticks, so RealReadJoystick needs no update of its own.
  if (g_up) SDL_GameControllerUpdate();
}

// -32768 has no positive counterpart in 16 bits, so it becomes 32767; any other value simply
// changes sign.
int16_t Negate(int16_t v) { return v == INT16_MIN ? INT16_MAX : int16_t(-v); }

bool RealGetState(int32_t user, PadState* out) {
  if (!g_up || user < 0 || user >= kUserPlaces) return false;
  // Places are brought up to date only here. RealGetSubtype and RealSetRumble use them as the last
  // state read left them.
  SyncUsers();
  SDL_GameController* c = g_users[user];
  if (c == nullptr) return false;
  struct Bit {
    SDL_GameControllerButton button;
    uint16_t bit;
  };
  static constexpr Bit kBits[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
      {SDL_CONTROLLER_BUTTON_START, kPadStart},          {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftStick},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightStick},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
      {SDL_CONTROLLER_BUTTON_A, kPadA},                  {SDL_CONTROLLER_BUTTON_B, kPadB},
      {SDL_CONTROLLER_BUTTON_X, kPadX},                  {SDL_CONTROLLER_BUTTON_Y, kPadY}};
  // Filled locally and copied out at the end, so a failed read leaves the caller's state
  // untouched.
  PadState s;
  for (const Bit& b : kBits)
    if (SDL_GameControllerGetButton(c, b.button) != 0) s.buttons |= b.bit;
  // Negative readings are raised to 0 to keep the trigger within 0..32767.
  s.leftTrigger = std::max<int16_t>(0, SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  s.rightTrigger = std::max<int16_t>(0, SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  s.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  s.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  // The controller's y grows downwards; the reading's grows upwards.
  s.leftY = Negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  s.rightY = Negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  *out = s;
  return true;
}

bool RealGetSubtype(int32_t user, int32_t* subtype) {
  if (!g_up || user < 0 || user >= kUserPlaces || g_users[user] == nullptr) return false;
  switch (SDL_JoystickGetType(SDL_GameControllerGetJoystick(g_users[user]))) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: *subtype = 1; break;
    case SDL_JOYSTICK_TYPE_WHEEL: *subtype = 2; break;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: *subtype = 3; break;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: *subtype = 4; break;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: *subtype = 5; break;
    case SDL_JOYSTICK_TYPE_GUITAR: *subtype = 6; break;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: *subtype = 8; break;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: *subtype = 19; break;
    default: *subtype = kPadSubtypeUnknown; break;
  }
  return true;
}

bool RealSetRumble(int32_t user, uint16_t left, uint16_t right) {
  if (!g_up || user < 0 || user >= kUserPlaces || g_users[user] == nullptr) return false;
  // SDL's result is not passed on: true means that a controller holds the place, not that it has
  // motors. Each request replaces the one before, so zero strengths stop the motors at once.
  SDL_GameControllerRumble(g_users[user], left, right, kRumbleMs);
  return true;
}

int32_t RealListJoysticks(JoystickInfo* out, int32_t max) {
  if (!g_up) return 0;
  const int32_t n = SDL_NumJoysticks();
  int32_t count = 0;
  for (int32_t i = 0; i < n && count < max; ++i) {
    // Xbox-type controllers are reached through user places, so leaving them out keeps a device
    // from appearing in both families.
    if (IsXboxType(i)) continue;
    JoystickInfo info;
    info.id = SDL_JoystickGetDeviceInstanceID(i);
    // A negative id means the device left while the list was being walked.
    if (info.id < 0) continue;
    info.vendor = SDL_JoystickGetDeviceVendor(i);
    info.product = SDL_JoystickGetDeviceProduct(i);
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), info.guid, sizeof info.guid);
    const char* name = SDL_JoystickNameForIndex(i);
    // A name longer than the field is cut to 255 characters and still ends in a null.
    std::snprintf(info.name, sizeof info.name, "%s", name != nullptr ? name : "");
    // The counts are known only once the device is open; a device the runner has not opened
    // is opened for the moment.
    const auto it = g_open.find(info.id);
    SDL_Joystick* j = it != g_open.end() ? it->second : SDL_JoystickOpen(i);
    if (j != nullptr) {
      // SDL reports an error as a negative count, which becomes 0 here. A device that cannot be
      // opened is still listed, with all its counts at 0.
      info.buttons = std::max(0, SDL_JoystickNumButtons(j));
      info.axes = std::max(0, SDL_JoystickNumAxes(j));
      info.hats = std::max(0, SDL_JoystickNumHats(j));
      // Only the temporary handle is closed; one found in g_open is still in use by the runner.
      if (it == g_open.end()) SDL_JoystickClose(j);
    }
    out[count++] = info;
  }
  return count;
}

bool RealOpenJoystick(int32_t id) {
  if (!g_up) return false;
  // SDL counts opens, so opening again would need a second close, while RealCloseJoystick makes
  // just one.
  if (g_open.count(id) != 0) return true;
  const int32_t index = IndexOf(id);
  if (index < 0) return false;
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (j == nullptr) return false;
  g_open[id] = j;
  return true;
}

void RealCloseJoystick(int32_t id) {
  const auto it = g_open.find(id);
  if (it == g_open.end()) return;
  SDL_JoystickClose(it->second);
  g_open.erase(it);
}

int32_t RealReadJoystick(int32_t id, uint8_t* buttons, int32_t buttonCount, float* axes, int32_t axisCount,
                         int32_t* hats, int32_t hatCount) {
  const auto it = g_open.find(id);
  // The loss is reported before any output array is written, so the caller's previous values stay
  // as they were.
  if (!g_up || it == g_open.end() || !SDL_JoystickGetAttached(it->second)) return kJoystickReadLost;
  SDL_Joystick* j = it->second;
  for (int32_t k = 0; k < buttonCount; ++k) buttons[k] = SDL_JoystickGetButton(j, k) != 0 ? 1 : 0;
  for (int32_t k = 0; k < axisCount; ++k) {
    // Each sign has its own divisor: -32768 gives -1, -16384 gives -0.5 and 32767 gives 1.
    // Dividing by 32768 throughout would stop just short of 1 at the top.
    const int16_t v = SDL_JoystickGetAxis(j, k);
    // Both ends reach 1 exactly, as a device read over a symmetric range does.
    axes[k] = v < 0 ? float(v) / 32768.0f : float(v) / 32767.0f;
  }
  // SDL's hat values are the same direction masks.
  for (int32_t k = 0; k < hatCount; ++k) hats[k] = SDL_JoystickGetHat(j, k) & 0xF;
  return kJoystickReadOk;
}

// The entries are matched by position, so their order must follow the fields of GamepadOps; the
// same holds for kNullOps.
constexpr GamepadOps kRealOps = {RealInit,         RealUpdate,       RealShutdown,      RealSupportName,
                                 RealGetState,     RealGetSubtype,   RealSetRumble,     RealListJoysticks,
                                 RealOpenJoystick, RealCloseJoystick, RealReadJoystick};

// ---- null form ----
bool NullInit() { return false; }
// Serves as both update and shutdown, which have the same signature.
void NullVoid() {}
const char* NullSupportName() { return "game controller support"; }
bool NullGetState(int32_t, PadState*) { return false; }
bool NullGetSubtype(int32_t, int32_t*) { return false; }
bool NullSetRumble(int32_t, uint16_t, uint16_t) { return false; }
int32_t NullList(JoystickInfo*, int32_t) { return 0; }
bool NullOpen(int32_t) { return false; }
void NullClose(int32_t) {}
int32_t NullRead(int32_t, uint8_t*, int32_t, float*, int32_t, int32_t*, int32_t) { return kJoystickReadLost; }
constexpr GamepadOps kNullOps = {NullInit,     NullVoid,       NullVoid,      NullSupportName, NullGetState, NullGetSubtype,
                                 NullSetRumble, NullList,      NullOpen,      NullClose,       NullRead};

// Starts as the real form, so it never holds null; Gamepad_SetOps also replaces null with the real
// table.
std::atomic<const GamepadOps*> g_ops{&kRealOps};

// ---- virtual devices ----
int RecordRumble(void*, Uint16 left, Uint16 right) {
  // SDL calls this in place of driving motors. The record is shared by all virtual devices, so the
  // latest request from any of them overwrites it.
  g_rumbleLeft = left;
  g_rumbleRight = right;
  ++g_rumbleRequests;
  return 0;
}

// Finds only devices attached through Gamepad_AttachVirtual, so the setters below return false for
// a real joystick's id.
SDL_Joystick* Virtual(int32_t id) {
  const auto it = g_virtuals.find(id);
  return it != g_virtuals.end() ? it->second : nullptr;
}

}  // namespace

const GamepadOps& Gamepad_RealOps() { return kRealOps; }
const GamepadOps& Gamepad_NullOps() { return kNullOps; }
// Only the pointer is stored, so a custom table must stay alive as long as it may be in use.
// Switching neither shuts down the old form nor starts the new one.
void Gamepad_SetOps(const GamepadOps* ops) { g_ops.store(ops != nullptr ? ops : &kRealOps); }
const GamepadOps& Gamepad_Ops() { return *g_ops.load(); }

int32_t Gamepad_SystemMappings(void (*row)(const char* text, void* user), void* user) {
  // Only the built-in list: no mappings from the environment or a file it names.
  SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG, "", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG_FILE, "", SDL_HINT_OVERRIDE);
  // SDL loads its mappings while the support starts, so the hints have to be set first. SDL counts
  // starts, and the matching quit below leaves support that was already running in place.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return -1;
  const int32_t n = SDL_GameControllerNumMappings();
  for (int32_t i = 0; i < n; ++i) {
    char* text = SDL_GameControllerMappingForIndex(i);
    if (text == nullptr) continue;
    row(text, user);
    // The text is freed as soon as row returns, so a callback that wants to keep it must copy it.
    SDL_free(text);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  return n;
}

int32_t Gamepad_SystemAddMappings(const char* text, int32_t size) {
  // Unlike Gamepad_SystemMappings, this leaves the support running, as the added rows would be
  // lost if it stopped.
  if (!g_up && !RealInit()) return -1;
  // The final 1 has SDL close the stream it reads from; the text itself remains the caller's.
  return SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(text, size), 1);
}

int32_t Gamepad_AttachVirtual(const VirtualPadDesc& desc) {
  // RealInit must have succeeded before this call; otherwise the result is -1.
  if (!g_up) return -1;
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  // The type decides the family: SDL treats the first as a game controller, the second as a plain
  // joystick.
  d.type = desc.controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  d.nbuttons = uint16_t(desc.buttons);
  d.naxes = uint16_t(desc.axes);
  d.nhats = uint16_t(desc.hats);
  d.vendor_id = desc.vendor;
  d.product_id = desc.product;
  d.name = desc.name;
  d.Rumble = RecordRumble;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) return -1;
  // The handle stays open until detach because SDL sets virtual values through an open joystick.
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (j == nullptr) return -1;
  const SDL_JoystickID id = SDL_JoystickInstanceID(j);
  g_virtuals[id] = j;
  return id;
}

bool Gamepad_DetachVirtual(int32_t id) {
  SDL_Joystick* j = Virtual(id);
  if (j == nullptr) return false;
  // The index is taken while the device is still listed, and the handle is closed before the
  // device is removed.
  const int32_t index = IndexOf(id);
  g_virtuals.erase(id);
  SDL_JoystickClose(j);
  return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}

bool Gamepad_SetVirtualButton(int32_t id, int32_t button, bool down) {
  SDL_Joystick* j = Virtual(id);
  // The value reaches readers only after the next update. SDL refuses a button number the device
  // does not have, and the result is then false.
  return j != nullptr && SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
}

bool Gamepad_SetVirtualAxis(int32_t id, int32_t axis, int16_t value) {
  SDL_Joystick* j = Virtual(id);
  return j != nullptr && SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}

bool Gamepad_SetVirtualHat(int32_t id, int32_t hat, uint8_t mask) {
  SDL_Joystick* j = Virtual(id);
  // The mask uses the same direction bits as the hat readings, so up and right together are 1 + 2
  // = 3.
  return j != nullptr && SDL_JoystickSetVirtualHat(j, hat, mask) == 0;
}

void Gamepad_LastVirtualRumble(uint16_t* left, uint16_t* right, int32_t* requests) {
  *left = g_rumbleLeft;
  *right = g_rumbleRight;
  *requests = g_rumbleRequests;
}

}  // namespace plat
