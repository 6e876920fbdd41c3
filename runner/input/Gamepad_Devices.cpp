// Gamepad_Devices: slot assignment, the per-frame poll, device-change rescans and the constant
// tables over the platform gamepad layer.
#include "input/Gamepad_Devices.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Console.h"
#include "data/GameData_Header.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Mapping.h"
#include "platform/gamepad.h"

bool g_GamepadNoDirectInput = false;

namespace {

// One attached raw joystick, kept across rescans by its identity.
struct RawDevice {
  int32_t id = -1;
  uint8_t guid[16] = {};
  std::string name;
  CGamepad* pad = nullptr;
  int32_t buttons = 0, axes = 0, hats = 0;
};

bool WindowActive() { return true; }
constexpr GamepadNeighbours kDefaults = {WindowActive};

// The platform's controller support started (it serves both families).
bool g_xinput = false;
bool g_warned = false;
// The raw joysticks, newest first (the head is the device listed last).
std::vector<RawDevice*> g_devices;
// The eight raw pad records in creation order, and the stack of free ones (top at the back).
CGamepad* g_rawPads[kRawPadRecords] = {};
std::vector<CGamepad*> g_freePads;

// Scratch of one joystick read.
std::vector<uint8_t> g_rawButtonBytes;
std::vector<float> g_rawButtons, g_rawAxes;
std::vector<int32_t> g_rawHats;

bool XInputInUse() { return g_xinput && (GameData_Header().featureFlags & kFeatureGamepads) != 0; }

// An Xbox-type controller of a game whose header leaves its family off is never read: the console
// says once a run which flag turns it on, the first time one is connected.
bool g_disabledFamilySaid = false;
void SayWhenDisabledFamilyConnected() {
  if (!g_xinput || XInputInUse() || g_disabledFamilySaid) return;
  const plat::GamepadOps& ops = plat::Gamepad_Ops();
  for (int32_t slot = 0; slot < kXPadSlots; ++slot) {
    plat::PadState state;
    if (!ops.getState(slot, &state)) continue;
    g_disabledFamilySaid = true;
    OutputConsole->Output("Gamepad: an Xbox-type controller is connected but not read: the game's header does not set "
                          "bit 2 of its feature flags (\"featureFlags\": 4 in the manifest's header enables these "
                          "controllers, slots 0-3)\n");
    return;
  }
}

const char* SubtypeDescription(int32_t subtype) {
  switch (subtype) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: case 7: case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

void ScanXSlot(int32_t slot) {
  CGamepad* pad = Gamepad_Get(slot);
  if (pad == nullptr) return;
  const plat::GamepadOps& ops = plat::Gamepad_Ops();
  plat::PadState state;
  if (!ops.getState(slot, &state)) {
    if (pad->IsConnected()) pad->SetDescription("");
    pad->SetConnected(false);
    return;
  }
  if (pad->IsConnected()) return;
  pad->SetConnected(true);
  int32_t subtype = 0;
  if (ops.getSubtype(slot, &subtype)) pad->SetDescription(SubtypeDescription(subtype));
}

// Gives a raw joystick a pad record from the free stack; false when none is free (the device
// then waits without a slot until a record comes free).
bool GivePad(RawDevice* d) {
  if (g_freePads.empty()) return false;
  d->pad = g_freePads.back();
  g_freePads.pop_back();
  d->pad->AssignGUID(d->guid);
  const GamepadMapping* mapping = d->pad->GetMapping();
  d->pad->SetDescription(mapping != nullptr ? mapping->name.c_str() : d->name.c_str());
  return true;
}

// The attached raw joysticks as new records, newest first (the device listed last at the head).
std::vector<RawDevice*> ListDevices() {
  std::vector<plat::JoystickInfo> infos(64);
  int32_t n = 0;
  const plat::GamepadOps& ops = plat::Gamepad_Ops();
  for (;;) {
    n = ops.listJoysticks(infos.data(), int32_t(infos.size()));
    if (n < int32_t(infos.size())) break;
    infos.resize(infos.size() * 2);
  }
  std::vector<RawDevice*> list;
  for (int32_t k = n - 1; k >= 0; --k) {
    const plat::JoystickInfo& info = infos[size_t(k)];
    auto* d = new RawDevice;
    d->id = info.id;
    Gamepad_DeriveGUID(info.vendor, info.product, info.guid, d->guid);
    d->name = info.name;
    d->buttons = info.buttons;
    d->axes = info.axes;
    d->hats = info.hats;
    list.push_back(d);
  }
  return list;
}

void ReleaseDevice(RawDevice* d) {
  plat::Gamepad_Ops().closeJoystick(d->id);
  delete d;
}

// Opens the joysticks of a fresh list; the ones that do not open are dropped.
void SetUpDevices(std::vector<RawDevice*>* list) {
  auto& v = *list;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [](RawDevice* d) {
                           if (plat::Gamepad_Ops().openJoystick(d->id)) return false;
                           delete d;
                           return true;
                         }),
          v.end());
}

void ApplyMapping(RawDevice* d, const GamepadMapping* m) {
  constexpr int32_t kMappedAxes = 4;
  constexpr int32_t kAxisKeys[kMappedAxes] = {kKeyLeftX, kKeyLeftY, kKeyRightX, kKeyRightY};
  const float* axes = g_rawAxes.data();
  const float* buttons = g_rawButtons.data();
  const int32_t* hats = g_rawHats.data();
  std::vector<uint8_t> buttonMarks(size_t(d->buttons)), axisMarks(size_t(d->axes));
  GamepadMapping_MarkButtons(m, buttonMarks.data(), d->buttons);
  GamepadMapping_MarkAxes(m, axisMarks.data(), d->axes);
  std::vector<float> outButtons, outAxes;
  for (int32_t k = 0; k < 16; ++k)
    outButtons.push_back(getMappedPadValueForMappingInput(m, k, axes, d->axes, buttons, d->buttons, hats, d->hats));
  outButtons.push_back(getMappedPadValueForMappingInput(m, kKeyBack, axes, d->axes, buttons, d->buttons, hats, d->hats));
  for (int32_t key : kAxisKeys)
    outAxes.push_back(getMappedPadValueForMappingInput(m, key, axes, d->axes, buttons, d->buttons, hats, d->hats));
  for (int32_t b = 0; b < d->buttons; ++b)
    if (buttonMarks[size_t(b)] == 0) outButtons.push_back(buttons[b]);
  for (int32_t a = 0; a < d->axes; ++a)
    if (axisMarks[size_t(a)] == 0) outAxes.push_back(axes[a]);
  d->pad->Resize(int32_t(outButtons.size()), int32_t(outAxes.size()));
  d->pad->Update(outButtons.data(), outAxes.data());
}

void PollRawDevices() {
  const plat::GamepadOps& ops = plat::Gamepad_Ops();
  for (RawDevice* d : g_devices) {
    g_rawButtonBytes.assign(size_t(d->buttons), 0);
    g_rawAxes.assign(size_t(d->axes), 0.0f);
    g_rawHats.assign(size_t(d->hats), 0);
    const int32_t code = ops.readJoystick(d->id, g_rawButtonBytes.data(), d->buttons, g_rawAxes.data(), d->axes,
                                          g_rawHats.data(), d->hats);
    if (code != plat::kJoystickReadOk) {
      if (d->pad != nullptr) d->pad->SetConnected(false);
      OutputConsole->Output("Lost device -> %s - %08x\n", d->name.c_str(), uint32_t(code));
      continue;
    }
    if (d->pad == nullptr) continue;
    g_rawButtons.resize(g_rawButtonBytes.size());
    for (size_t b = 0; b < g_rawButtonBytes.size(); ++b) g_rawButtons[b] = g_rawButtonBytes[b] != 0 ? 1.0f : 0.0f;
    if (const GamepadMapping* m = d->pad->GetMapping()) {
      ApplyMapping(d, m);
    } else {
      d->pad->ResizeWithHats(d->buttons, d->axes, d->hats);
      d->pad->UpdateWithHats(g_rawButtons.data(), g_rawAxes.data(), g_rawHats.data());
    }
    d->pad->SetConnected(true);
  }
}

void PollXSlots() {
  const plat::GamepadOps& ops = plat::Gamepad_Ops();
  for (int32_t slot = 0; slot < kXPadSlots; ++slot) {
    CGamepad* pad = Gamepad_Get(slot);
    if (pad == nullptr || !pad->IsConnected()) continue;
    plat::PadState s;
    if (!ops.getState(slot, &s)) {
      pad->SetDescription("");
      pad->SetConnected(false);
      continue;
    }
    float buttons[kXPadButtons];
    for (int32_t k = 0; k < kXPadButtons; ++k) buttons[k] = (s.buttons >> k & 1) != 0 ? 1.0f : 0.0f;
    // Triggers arrive as 0..32767.
    buttons[10] = float(s.leftTrigger) / 32768.0f;
    buttons[11] = float(s.rightTrigger) / 32768.0f;
    const float axes[kXPadAxes] = {float(s.leftX) / 32768.0f, float(s.leftY) / 32768.0f, float(s.rightX) / 32768.0f,
                                   float(s.rightY) / 32768.0f};
    pad->Update(buttons, axes);
    ops.setRumble(slot, uint16_t(pad->VibrationLeft() * 65535.0f), uint16_t(pad->VibrationRight() * 65535.0f));
  }
}

// Deletes the raw pad records, taking them out of the table and off their devices.
void DeleteRawPads() {
  for (CGamepad*& pad : g_rawPads) {
    if (pad == nullptr) continue;
    for (int32_t s = 0; s < g_GamepadCount; ++s)
      if (g_Gamepads[s] == pad) g_Gamepads[s] = nullptr;
    for (RawDevice* d : g_devices)
      if (d->pad == pad) d->pad = nullptr;
    delete pad;
    pad = nullptr;
  }
  g_freePads.clear();
}

}  // namespace

GamepadNeighbours g_GamepadNeighbours = kDefaults;
const GamepadNeighbours& Gamepad_Neighbours_Defaults() { return kDefaults; }

void Gamepad_LoadXInput() { g_xinput = plat::Gamepad_Ops().init(); }
bool Gamepad_HasXInput() { return g_xinput; }

void Gamepad_WarnNoXInput() {
  if (g_xinput || g_warned) return;
  g_warned = true;
  DebugConsole->Output("!!!!! %s not found. Gamepad support disabled\n", plat::Gamepad_Ops().supportName());
}

void Gamepad_UnloadXInput() {
  plat::Gamepad_Ops().shutdown();
  g_xinput = false;
  g_warned = false;
  g_disabledFamilySaid = false;
}

void Gamepad_CreateDirectInputPads() {
  DeleteRawPads();
  for (int32_t k = 0; k < kRawPadRecords; ++k) g_rawPads[k] = new CGamepad(kRawPadButtons, kRawPadAxes);
  // Record 0 on top.
  for (int32_t k = kRawPadRecords - 1; k >= 0; --k) g_freePads.push_back(g_rawPads[k]);
}

int32_t Gamepad_Init() {
  if (g_GamepadNoDirectInput) {
    Gamepad_SetupSlots(0);
    return -1;
  }
  int32_t count = 0;
  if (g_xinput) {
    for (RawDevice* d : g_devices) ReleaseDevice(d);
    g_devices = ListDevices();
    SetUpDevices(&g_devices);
    count = int32_t(g_devices.size());
  }
  Gamepad_SetupSlots(kRawPadRecords);
  return count;
}

void Gamepad_SetupSlots(int32_t rawSlots) {
  Gamepad_SetCount(rawSlots + kXPadSlots);
  for (int32_t s = 0; s < kXPadSlots; ++s) {
    delete g_Gamepads[s];
    g_Gamepads[s] = new CGamepad(kXPadButtons, kXPadAxes);
  }
  if (!g_GamepadNoDirectInput) {
    int32_t given = 0;
    for (RawDevice* d : g_devices)
      if (given < rawSlots && GivePad(d)) ++given;
    for (int32_t k = 0; k < rawSlots && k < kRawPadRecords; ++k) g_Gamepads[kXPadSlots + k] = g_rawPads[k];
  }
  if (XInputInUse())
    for (int32_t s = 0; s < kXPadSlots; ++s) ScanXSlot(s);
  SayWhenDisabledFamilyConnected();
}

void Gamepad_Poll() {
  plat::Gamepad_Ops().update();
  if (!g_GamepadNoDirectInput) PollRawDevices();
  if (XInputInUse() && g_GamepadNeighbours.windowActive()) PollXSlots();
}

void Gamepad_RescanXInput() {
  if (!XInputInUse()) {
    if (g_xinput && !g_disabledFamilySaid) {
      plat::Gamepad_Ops().update();
      SayWhenDisabledFamilyConnected();
    }
    return;
  }
  plat::Gamepad_Ops().update();
  for (int32_t s = 0; s < kXPadSlots; ++s) ScanXSlot(s);
}

void Gamepad_OnDeviceChange() {
  if (g_GamepadNoDirectInput || !g_xinput) return;
  plat::Gamepad_Ops().update();
  std::vector<RawDevice*> fresh = ListDevices();
  std::vector<RawDevice*> old = g_devices;
  std::vector<RawDevice*> list;
  for (RawDevice* d : fresh) {
    const auto match = std::find_if(old.begin(), old.end(), [&](RawDevice* o) { return o->id == d->id; });
    if (match != old.end()) {
      list.push_back(*match);  // unchanged, with its pad
      old.erase(match);
      delete d;
    } else if (plat::Gamepad_Ops().openJoystick(d->id)) {
      list.push_back(d);
      GivePad(d);
    } else {
      delete d;
    }
  }
  // Removed devices give their records back; the records keep their slots.
  for (RawDevice* d : old) {
    if (d->pad != nullptr) {
      d->pad->SetConnected(false);
      d->pad->SetDescription("");
      g_freePads.push_back(d->pad);
    }
    ReleaseDevice(d);
  }
  g_devices = list;
  // Devices that found every record taken get one as records come free.
  for (RawDevice* d : g_devices)
    if (d->pad == nullptr && !GivePad(d)) break;
}

void Gamepad_Shutdown() {
  DeleteRawPads();
  for (int32_t s = 0; s < g_GamepadCount; ++s) {
    delete g_Gamepads[s];
    g_Gamepads[s] = nullptr;
  }
  Gamepad_SetCount(0);
  for (RawDevice* d : g_devices) ReleaseDevice(d);
  g_devices.clear();
}

int32_t Gamepad_MapButton(int32_t slot, int32_t value) {
  if (value < 32768) return value;
  if (slot >= kXPadSlots) {
    // The standard layout of a mapped joystick: face buttons, shoulders, triggers, guide, start,
    // stick presses, d-pad.
    if (value >= kGamepadFirstButtonConstant && value <= kGamepadLastButtonConstant)
      return value - kGamepadFirstButtonConstant;
    return value;
  }
  // Face buttons 1-4, shoulders, triggers, select, start, stick presses, d-pad.
  static constexpr int32_t kXButtons[] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
  if (value >= kGamepadFirstButtonConstant && value <= kGamepadLastButtonConstant)
    return kXButtons[value - kGamepadFirstButtonConstant];
  return 0;
}

int32_t Gamepad_MapAxis(int32_t slot, int32_t value) {
  if (value < 32768) return value;
  if (slot >= kXPadSlots) {
    // The standard layout of a mapped joystick puts the sticks on axes 0..3.
    if (value >= kGamepadFirstAxisConstant && value <= kGamepadLastAxisConstant) return value - kGamepadFirstAxisConstant;
    return value;
  }
  // The y axes grow upwards on these pads: they are read negated so every slot's y grows downwards.
  static constexpr int32_t kXAxes[] = {0, 0x8000 | 1, 2, 0x8000 | 3};
  if (value >= kGamepadFirstAxisConstant && value <= kGamepadLastAxisConstant)
    return kXAxes[value - kGamepadFirstAxisConstant];
  return 0;
}

void Gamepad_DeriveGUID(uint16_t vendor, uint16_t product, const char* platformGuid, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (vendor == 0 && product == 0) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (int k = 0; k < 16 && platformGuid != nullptr; ++k) {
      const int hi = nibble(platformGuid[2 * k]);
      if (hi < 0) break;
      const int lo = nibble(platformGuid[2 * k + 1]);
      if (lo < 0) break;
      out[k] = uint8_t(hi << 4 | lo);
    }
    return;
  }
  out[0] = 3;
  out[4] = uint8_t(vendor & 0xFF);
  out[5] = uint8_t(vendor >> 8);
  out[8] = uint8_t(product & 0xFF);
  out[9] = uint8_t(product >> 8);
}
