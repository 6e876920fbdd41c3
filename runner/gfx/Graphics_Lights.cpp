// Lights: the script-side and device-side light tables and the lighting buffer's contents.
#include "gfx/Graphics_Lights.h"

#include <cmath>
#include <cstring>

#include "gfx/StateManagerM.h"

namespace {

// Keeps each light twice, once in the form scripts read back and once in the form the shaders
// take. The define and enable calls check the index, write both records and mark the lights dirty;
// Lights_FillBuffer later builds the constant buffer from the device records alone. Type and
// vector are stored whether or not a light is enabled, so defining and enabling may come in either
// order.
LightState Initial() {
  LightState s{};
  s.ambient = -1;
  s.deviceAmbient[3] = 1.0f;
  return s;
}

constexpr float kByte = 1.0f / 255.0f;
// Fills the slots that no enabled light of the array's type uses; its colour is zero, while its
// direction keeps unit length.
constexpr ShaderLight kNeutral = {{0, 1, 0}, 1.0f, {0, 0, 0, 0}};

// A negative index wraps to a huge unsigned value, -1 to 4294967295, so one comparison rejects
// both ends.
bool ValidIndex(int32_t index) { return static_cast<uint32_t>(index) < kLightCount; }

void ScriptColour(float* out, uint32_t colour) {
  // The lowest byte comes out first: 0x0000FF gives (1, 0, 0, 1), the top byte being forced to
  // 255.
  const uint32_t c = colour | 0xFF000000u;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) * kByte;
}
void DeviceColour(float* out, uint32_t colour) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>((colour >> (8 * i)) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

}  // namespace

LightState g_Lights = Initial();

void Lights_Reset() { g_Lights = Initial(); }

bool Lights_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour) {
  if (!ValidIndex(index)) return false;
  // A zero-length direction has no direction: it stays zero instead of becoming NaN.
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float n[3] = {length > 0 ? dx / length : 0.0f, length > 0 ? dy / length : 0.0f, length > 0 ? dz / length : 0.0f};
  ScriptLight& s = g_Lights.script[index];
  // The script record holds the reversed direction, the device record the direction itself: (0, 0,
  // 2) is stored as z -1 here and z 1 there.
  s.direction[0] = -n[0];
  s.direction[1] = -n[1];
  s.direction[2] = -n[2];
  s.direction[3] = 1.0f;
  std::memset(s.position, 0, sizeof s.position);
  s.type = 0;
  ScriptColour(s.colour, colour);
  DeviceLight& d = g_Lights.device[index];
  d.type = 0;
  DeviceColour(d.colour, colour);
  std::memcpy(d.vector, n, sizeof n);
  StateBlock_MarkDirty(kStateDirtyLights);
  return true;
}

bool Lights_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (!ValidIndex(index)) return false;
  ScriptLight& s = g_Lights.script[index];
  s.type = 1;
  std::memset(s.direction, 0, sizeof s.direction);
  s.position[0] = x;
  s.position[1] = y;
  s.position[2] = z;
  s.position[3] = range;
  ScriptColour(s.colour, colour);
  DeviceLight& d = g_Lights.device[index];
  d.type = 1;
  DeviceColour(d.colour, colour);
  d.vector[0] = x;
  d.vector[1] = y;
  d.vector[2] = z;
  d.range = range;
  StateBlock_MarkDirty(kStateDirtyLights);
  return true;
}

bool Lights_Enable(int32_t index, bool enable) {
  if (!ValidIndex(index)) return false;
  g_Lights.script[index].enabled = enable ? 1.0f : 0.0f;
  g_Lights.device[index].enabled = enable;
  StateBlock_MarkDirty(kStateDirtyLights);
  return true;
}

void Lights_DefineAmbient(int32_t colour) {
  g_Lights.ambient = colour;
  DeviceColour(g_Lights.deviceAmbient, static_cast<uint32_t>(colour));
  StateBlock_MarkDirty(kStateDirtyLights);
}

void Lights_FillBuffer(LightingConstantBuffer* out) {
  std::memcpy(out->ambientcol, g_Lights.deviceAmbient, sizeof out->ambientcol);
  for (int32_t i = 0; i < kLightCount; ++i) {
    const DeviceLight& d = g_Lights.device[i];
    ShaderLight lit;
    std::memcpy(lit.posdir, d.vector, sizeof lit.posdir);
    lit.range = d.range;
    std::memcpy(lit.diffusecol, d.colour, sizeof lit.diffusecol);
    // Both arrays get an entry for each index: an enabled point light 3 fills m_pointlights[3] and
    // leaves m_dirlights[3] neutral.
    out->m_dirlights[i] = d.enabled && d.type == 0 ? lit : kNeutral;
    out->m_pointlights[i] = d.enabled && d.type == 1 ? lit : kNeutral;
  }
}
