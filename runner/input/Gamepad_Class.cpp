// Gamepad_Class: the pad record's value rules, identity and options, and the pad table.
#include "input/Gamepad_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Console.h"
#include "data/Http_Request.h"
#include "input/Gamepad_Mapping.h"
#include "library/DS_Map.h"

// Keeps the pad table and the rules by which a pad's raw readings become button, axis and hat
// answers. Each update moves the current readings to the previous ones, and presses and releases
// are found by comparing the two against the threshold. Mapped indexes carry flag bits that let an
// axis act as a button and a button as an axis. A change of connection posts an event with the
// pad's slot, and losing the pad wipes its readings and option values.
CGamepad** g_Gamepads = nullptr;
int32_t g_GamepadCount = 0;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// The lengths must match as well, so a prefix is no match. Case is ignored for A to Z only, and b
// must not be null, which FindOption checks beforehand.
bool SameName(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if (Lower(a[k]) != Lower(b[k])) return false;
  return true;
}

// Gives -1 for a pad that is not in the table, so a pad should be placed there before its
// connection changes if the event is to name its slot.
int32_t SlotOf(const CGamepad* pad) {
  for (int32_t s = 0; s < g_GamepadCount; ++s)
    if (g_Gamepads[s] == pad) return s;
  return -1;
}

void PostPadEvent(const char* type, int32_t slot) {
  // Each pair is given as key, number and text: event_type uses the text, while pad_index uses the
  // number and passes null as its text.
  const int32_t map =
      DsMap_CreateFromPairs(2, "event_type", 0.0, type, "pad_index", static_cast<double>(slot), nullptr);
  Async_PostEvent(map, kGamepadSystemEvent);
}

template <class T>
void Fill(std::vector<T>& v) {
  std::fill(v.begin(), v.end(), T(0));
}

}  // namespace

// Negative counts become 0 first; cast to size_t they would turn into enormous sizes.
CGamepad::CGamepad(int32_t buttonCount, int32_t axisCount)
    : m_buttonCount(std::max(0, buttonCount)), m_axisCount(std::max(0, axisCount)) {
  m_prevButtons.assign(size_t(m_buttonCount), 0.0f);
  m_buttons.assign(size_t(m_buttonCount), 0.0f);
  m_axes.assign(size_t(m_axisCount), 0.0f);
  m_prevAxes.assign(size_t(m_axisCount), 0.0f);
}

CGamepad::~CGamepad() {
  FreeMapping();
  for (GamepadOption& o : m_options) RValue_Free(&o.value);
}

void CGamepad::Update(const float* buttons, const float* axes) {
  // The old readings must be saved before the new ones are copied in, or a press would never show
  // as a change. With a null source the readings stay, and previous and current become equal.
  m_prevButtons = m_buttons;
  if (m_axisCount > 0) m_prevAxes = m_axes;
  // The source must hold at least m_buttonCount values, as no length is passed.
  if (buttons != nullptr) std::copy(buttons, buttons + m_buttonCount, m_buttons.begin());
  if (m_axisCount > 0 && axes != nullptr) std::copy(axes, axes + m_axisCount, m_axes.begin());
}

void CGamepad::UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats) {
  Update(buttons, axes);
  m_prevHats = m_hats;
  if (m_hatCount > 0 && hats != nullptr) std::copy(hats, hats + m_hatCount, m_hats.begin());
}

void CGamepad::Resize(int32_t buttons, int32_t axes) {
  buttons = std::max(0, buttons);
  axes = std::max(0, axes);
  if (buttons != m_buttonCount) {
    m_buttonCount = buttons;
    // Current and previous lists are resized together, because ButtonValue checks an index against
    // one count for both. Kept entries hold their values and new ones start at 0.
    m_buttons.resize(size_t(buttons), 0.0f);
    m_prevButtons.resize(size_t(buttons), 0.0f);
  }
  if (axes != m_axisCount) {
    m_axisCount = axes;
    m_axes.resize(size_t(axes), 0.0f);
    m_prevAxes.resize(size_t(axes), 0.0f);
  }
}

void CGamepad::ResizeWithHats(int32_t buttons, int32_t axes, int32_t hats) {
  Resize(buttons, axes);
  hats = std::max(0, hats);
  if (hats != m_hatCount) {
    m_hatCount = hats;
    m_hats.resize(size_t(hats), 0);
    m_prevHats.resize(size_t(hats), 0);
  }
}

void CGamepad::SetConnected(bool connected) {
  const bool changed = connected != m_connected;
  m_connected = connected;
  // Posted only on a real change, so repeating the same state sends no second event.
  if (changed) PostPadEvent(connected ? "gamepad discovered" : "gamepad lost", SlotOf(this));
  // Connecting stops here. The wiping below runs on each call with false, even if the pad was
  // already disconnected.
  if (connected) return;
  Fill(m_buttons);
  Fill(m_prevButtons);
  Fill(m_axes);
  Fill(m_prevAxes);
  Fill(m_hats);
  Fill(m_prevHats);
  for (GamepadOption& o : m_options) {
    // The option stays in the list and can be set again; only its value becomes undefined.
    RValue_Free(&o.value);
    RValue_InitUndefined(&o.value);
    o.changed = false;
  }
}

void CGamepad::SetDescription(const char* text) {
  if (text == nullptr || std::strncmp(text, m_description, kPadDescriptionMax) == 0) return;
  std::strncpy(m_description, text, kPadDescriptionMax);
  // strncpy adds no terminator when the text fills the whole limit, so it is written here.
  m_description[kPadDescriptionMax] = '\0';
}

void CGamepad::FreeMapping() {
  GamepadMapping_Release(m_mapping);
  // Cleared so that a later call does not release the same mapping twice.
  m_mapping = nullptr;
}

void CGamepad::AssignGUID(const uint8_t guid[16]) {
  FreeMapping();
  static constexpr char kHex[] = "0123456789abcdef";
  m_guid.assign(32, '0');
  // Writes each byte as two digits, high half first: 0x5e gives "5e".
  for (int k = 0; k < 16; ++k) {
    m_guid[size_t(2 * k)] = kHex[guid[k] >> 4];
    m_guid[size_t(2 * k + 1)] = kHex[guid[k] & 15];
  }
  m_mapping = GamepadMapping_FindByGUID(guid);
  if (m_mapping == nullptr) DebugConsole->Output("No gamepad mapping found for GUID %s\n", m_guid.c_str());
}

void CGamepad::TestMapping(const char* text) {
  FreeMapping();
  m_mapping = GamepadMapping_Parse(text);
}

void CGamepad::RemoveMapping() { FreeMapping(); }

std::string CGamepad::GetMappingString() const { return m_mapping != nullptr ? m_mapping->ToString() : std::string(); }

int32_t CGamepad::GetHatValue(int32_t index) const {
  return index >= 0 && index < m_hatCount ? m_hats[size_t(index)] : 0;
}

void CGamepad::SetVibration(float left, float right) {
  m_vibrationLeft = std::clamp(left, 0.0f, 1.0f);
  m_vibrationRight = std::clamp(right, 0.0f, 1.0f);
}

GamepadOption* CGamepad::FindOption(const char* name) {
  if (name == nullptr) return nullptr;
  for (GamepadOption& o : m_options)
    if (SameName(o.name, name)) return &o;
  return nullptr;
}

bool CGamepad::SetOption(const char* name, const RValue* value) {
  GamepadOption* o = FindOption(name);
  if (o == nullptr) return false;
  // The old value is freed before the copy, so the new value must not be the stored one itself.
  RValue_Free(&o->value);
  RValue_InitCopy(&o->value, value);
  o->changed = true;
  return true;
}

bool CGamepad::ButtonValue(int32_t index, const std::vector<float>& buttons, const std::vector<float>& axes,
                           float* value) const {
  *value = 0.0f;
  if (index < 0) return false;
  // An index that names no button or axis reads 0 and never counts as down, whatever the threshold.
  if ((index & kPadIndexAxisAsButton) == 0) {
    if (index >= m_buttonCount) return false;
    *value = buttons[size_t(index)];
    return true;
  }
  // Removes the flag bits to leave the plain axis number, which is then checked against the axis
  // count.
  const int32_t axis = index & ~(kPadIndexAxisAsButton | kPadIndexNegative | kPadIndexSpare);
  if (axis >= m_axisCount) return false;
  const float v = axes[size_t(axis)];
  const float d = m_axisDeadZone;
  // Each half of an axis is its own button and reads as positive. With a dead zone of 0.2, -0.6
  // gives 0.6 on the negative half and 0 on the other, without rescaling.
  if ((index & kPadIndexNegative) != 0) *value = v < -d ? std::fabs(v) : 0.0f;
  else *value = v > d ? v : 0.0f;
  return true;
}

bool CGamepad::ButtonDown(int32_t index) const {
  float now = 0.0f;
  return ButtonValue(index, m_buttons, m_axes, &now) && now >= m_buttonThreshold;
}

bool CGamepad::ButtonPressed(int32_t index) const {
  float now = 0.0f, before = 0.0f;
  // With a threshold of 0.5, going from 0.3 to 0.7 is a press; staying at 0.7 is not.
  return ButtonValue(index, m_buttons, m_axes, &now) && ButtonValue(index, m_prevButtons, m_prevAxes, &before) &&
         now >= m_buttonThreshold && before < m_buttonThreshold;
}

bool CGamepad::ButtonReleased(int32_t index) const {
  float now = 0.0f, before = 0.0f;
  return ButtonValue(index, m_buttons, m_axes, &now) && ButtonValue(index, m_prevButtons, m_prevAxes, &before) &&
         now < m_buttonThreshold && before >= m_buttonThreshold;
}

float CGamepad::GetButtonValue(int32_t index) const {
  float now = 0.0f;
  // The return value can be ignored, since ButtonValue sets 0 for an index it refuses.
  ButtonValue(index, m_buttons, m_axes, &now);
  return now;
}

float CGamepad::GetAxisValue(int32_t index) const {
  if (index < 0) return 0.0f;
  if ((index & kPadIndexAxisAsButton) != 0) {
    const int32_t button = index & ~kPadIndexAxisAsButton;
    return button < m_buttonCount ? m_buttons[size_t(button)] : 0.0f;
  }
  const float sign = (index & kPadIndexNegate) != 0 ? -1.0f : 1.0f;
  const int32_t axis = index & ~kPadIndexNegate;
  if (axis >= m_axisCount) return 0.0f;
  const float v = m_axes[size_t(axis)];
  const float d = m_axisDeadZone;
  float result = v;
  if (d > 0.0f) {
    const float vs = v < 0.0f ? -1.0f : 1.0f;
    if (std::fabs(v) < d) result = 0.0f;
    else if (d >= 1.0f) result = vs;
    else result = (std::fabs(v) - d) / (1.0f - d) * vs;
  }
  return result * sign;
}

void Gamepad_SetCount(int32_t n) {
  OutputConsole->Output("Attempting to set gamepadcount to %d\n", n);
  n = std::max(0, n);
  if (n == g_GamepadCount) return;
  auto** table = n > 0 ? new CGamepad*[size_t(n)] : nullptr;
  // Records keep their slot numbers, and added slots start as null, so users of the table must
  // check for it.
  for (int32_t s = 0; s < n; ++s) table[s] = s < g_GamepadCount ? g_Gamepads[s] : nullptr;
  delete[] g_Gamepads;
  g_Gamepads = table;
  g_GamepadCount = n;
}

CGamepad* Gamepad_Get(int32_t slot) { return slot >= 0 && slot < g_GamepadCount ? g_Gamepads[slot] : nullptr; }

void Gamepad_PostDiscoveredForAll() {
  for (int32_t s = 0; s < g_GamepadCount; ++s)
    if (g_Gamepads[s] != nullptr && g_Gamepads[s]->IsConnected()) PostPadEvent("gamepad discovered", s);
}
