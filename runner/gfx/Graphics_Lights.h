// Lights: one ambient colour and 8 lights (directional or point with a range), kept twice:
// the script-side records that draw_light_get reads back, and the device-side tables that
// fill the lighting constant buffer of the built-in vertex shaders.
#pragma once
#include <cstdint>

struct LightingConstantBuffer;

constexpr int32_t kLightCount = 8;

struct ScriptLight {
  float enabled;      // 1.0 or 0.0 as last given to draw_light_enable
  int32_t type;       // 0 directional, 1 point
  float direction[4];  // directional: (-nx, -ny, -nz, 1); point: 0
  float position[4];   // point: (x, y, z, range); directional: 0
  float colour[4];     // bytes / 255, alpha 1
};
struct DeviceLight {
  bool enabled;
  int32_t type;
  float vector[3];  // normalised direction, or position
  float range;      // the last range a point definition gave this index
  float colour[4];
};
struct LightState {
  ScriptLight script[kLightCount];
  DeviceLight device[kLightCount];
  bool lighting;              // as last given to draw_set_lighting
  int32_t ambient;            // as given to draw_light_define_ambient; -1 until then
  float deviceAmbient[4];
};
extern LightState g_Lights;

// Back to the start: every light disabled, directional and zero; ambient -1 and (0, 0, 0, 1).
void Lights_Reset();
// False (changing nothing) for an index outside 0..7.
bool Lights_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour);
bool Lights_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
bool Lights_Enable(int32_t index, bool enable);
void Lights_DefineAmbient(int32_t colour);
// The lighting buffer's contents: each light at its index in the array of its type when
// enabled, the neutral entry everywhere else.
void Lights_FillBuffer(LightingConstantBuffer* out);
