// Gamepad_Class: one pad slot (CGamepad) with its buttons, axes and hats of this frame and the
// previous one, the rules that turn them into held, pressed and released, its identity and its
// motor request; and the pad table that holds the slots.
//
// Values: buttons 0.0 (up) to 1.0, axes -1.0 to 1.0, hats as direction masks (1 up, 2 right,
// 4 down, 8 left). Pressed and released compare this frame with the previous one, so each is
// true in exactly one frame per transition as long as the pad is updated once per frame.
// A disconnected pad reads 0 everywhere. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Value.h"

struct GamepadMapping;

// Flag bits of a button or axis index.
constexpr int32_t kPadIndexAxisAsButton = 0x1000;  // button operations: the index names an axis;
                                                   // axis operations: it names a button
constexpr int32_t kPadIndexNegative = 0x2000;      // with the above in a button operation: negative direction
constexpr int32_t kPadIndexSpare = 0x4000;         // cleared from an axis used as a button
constexpr int32_t kPadIndexNegate = 0x8000;        // axis operations: the result is negated

constexpr int32_t kPadDescriptionMax = 512;

struct GamepadOption {
  std::string name;  // compared without regard to case
  RValue value{};
  bool changed = false;
};

class CGamepad {
 public:
  CGamepad(int32_t buttonCount, int32_t axisCount);
  ~CGamepad();
  CGamepad(const CGamepad&) = delete;
  CGamepad& operator=(const CGamepad&) = delete;

  // Previous values take the current ones; then the new ones (each when given) come in.
  void Update(const float* buttons, const float* axes);
  void UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats);
  // A count that changes reallocates its two arrays; added elements start at 0.
  void Resize(int32_t buttons, int32_t axes);
  void ResizeWithHats(int32_t buttons, int32_t axes, int32_t hats);
  // A change posts "gamepad discovered" or "gamepad lost"; a disconnected pad reads 0.
  void SetConnected(bool connected);
  bool IsConnected() const { return m_connected; }
  void SetDescription(const char* text);
  const char* GetDescription() const { return m_description; }
  // The 16 GUID bytes as 32 lower-case hexadecimal characters; looks the mapping up.
  void AssignGUID(const uint8_t guid[16]);
  void TestMapping(const char* text);
  void RemoveMapping();
  // The mapping's text; empty without a mapping.
  std::string GetMappingString() const;
  const GamepadMapping* GetMapping() const { return m_mapping; }
  const char* GetGUID() const { return m_guid.empty() ? nullptr : m_guid.c_str(); }
  int32_t ButtonCount() const { return m_connected ? m_buttonCount : 0; }
  int32_t AxisCount() const { return m_connected ? m_axisCount : 0; }
  int32_t HatCount() const { return m_connected ? m_hatCount : 0; }
  int32_t GetHatValue(int32_t index) const;
  void SetVibration(float left, float right);
  float VibrationLeft() const { return m_vibrationLeft; }
  float VibrationRight() const { return m_vibrationRight; }
  GamepadOption* FindOption(const char* name);
  bool SetOption(const char* name, const RValue* value);
  bool ButtonDown(int32_t index) const;
  bool ButtonPressed(int32_t index) const;
  bool ButtonReleased(int32_t index) const;
  float GetButtonValue(int32_t index) const;
  float GetAxisValue(int32_t index) const;

  float m_buttonThreshold = 0.5f;
  float m_axisDeadZone = 0.0f;

 private:
  // The value of a button index in one frame's arrays; false when the index names nothing.
  bool ButtonValue(int32_t index, const std::vector<float>& buttons, const std::vector<float>& axes,
                   float* value) const;
  void FreeMapping();

  bool m_connected = false;
  int32_t m_buttonCount = 0, m_axisCount = 0, m_hatCount = 0;
  std::vector<float> m_prevButtons, m_buttons, m_axes, m_prevAxes;
  std::vector<int32_t> m_hats, m_prevHats;
  GamepadMapping* m_mapping = nullptr;
  std::string m_guid;  // empty for a slot without one
  float m_vibrationLeft = 0.0f, m_vibrationRight = 0.0f;
  char m_description[kPadDescriptionMax + 1] = {};
  std::vector<GamepadOption> m_options;
};

// The pad table: slot number to record (null for an empty slot).
extern CGamepad** g_Gamepads;
extern int32_t g_GamepadCount;
// Records in dropped entries are not freed here.
void Gamepad_SetCount(int32_t n);
// The record of a slot, or null (slot out of range or empty).
CGamepad* Gamepad_Get(int32_t slot);
// "gamepad discovered" for every connected slot in slot order (the game restarts).
void Gamepad_PostDiscoveredForAll();

// Sub-event of the asynchronous System event the pad changes are posted with.
constexpr int32_t kGamepadSystemEvent = 75;
