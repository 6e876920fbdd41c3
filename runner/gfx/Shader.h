// User shaders: entries of the game data's shader table, their device programs (GLSL 330 core
// vertex and pixel sources with reflection tables), uniform storage in CPU copies of the
// constant buffers uploaded before a draw, and the current / pending shader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/VertexFormat.h"

namespace plat {
class GpuShader;
class GpuResource;
}  // namespace plat

// One compiled stage and its reflection tables.
struct ShaderPart {
  struct ConstantBuffer {
    std::string name;
    uint32_t slot = 0, size = 0;
  };
  struct Variable {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t slot = 0;
  };
  struct Input {
    std::string semantic;
    uint32_t index = 0;
  };
  uint32_t word0 = 0;
  std::vector<ConstantBuffer> constantBuffers;
  std::vector<Variable> variables;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::string bytecode;  // GLSL source text
};

// Copies a part blob of `size` bytes out; false when a table, name or the source lies outside it.
bool ShaderPart_Read(const uint8_t* blob, uint32_t size, ShaderPart* out);

struct ShaderProgram {
  plat::GpuShader* vertexShader = nullptr;
  plat::GpuShader* pixelShader = nullptr;
  ShaderPart vertexPart, pixelPart;
  int32_t program = 0;
  struct ConstantBuffer {
    uint32_t slot = 0, size = 0;
    bool pixel = false;
    std::vector<uint8_t> copy;
    plat::GpuResource* buffer = nullptr;
    bool dirty = true;
  };
  struct Sampler {
    std::string name;
    uint32_t slot = 0;
    bool pixel = false;
  };
  struct Uniform {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  std::vector<ConstantBuffer> constantBuffers;
  std::vector<Sampler> samplers;
  std::vector<Uniform> uniforms;
  std::vector<ShaderInput> inputs;
  InputLayoutCache layouts;
};

struct ShaderEntry {
  int32_t index = -1;
  std::string name;
  int32_t type = 0;
  uint32_t otherRefs[6] = {};
  std::vector<uint32_t> extension;  // extension words, kept
  const ShaderPart* vertexPart = nullptr;  // the record's parts (either may be null)
  const ShaderPart* pixelPart = nullptr;
  std::string vertexMessage, pixelMessage;  // a lone part's text (the compiler's message)
  bool hasVertex = false, hasPixel = false;
  bool hasError = false;
  std::string error;
  int32_t errorStage = 0;
  std::vector<std::string> attributes;
  int32_t program = -1;
  int32_t baseTextureSlot = -1;
  int32_t uMatrices = -1, uLightsDirection = -1, uLightsPosRange = -1, uLightsColour = -1, uAmbient = -1,
          uLightingEnabled = -1;
};

// Builds the device program of an entry from its parts; true when a program exists.
bool Shader_Prepare(ShaderEntry* entry);
// Program index; -1 when the vertex shader cannot be created, -2 when the pixel shader cannot.
// The compiler's log of a failure is left in *log when given.
int32_t ShaderProgram_Create(const ShaderPart& vertex, const ShaderPart& pixel, std::string* log = nullptr);
ShaderProgram* ShaderProgram_Get(int32_t index);
// Writes b bytes to a uniform following the packing rules (arrays by 16-byte register,
// transposed 4 x 4 matrices for type-1 shaders); false after a too-little / too-much report.
bool ShaderProgram_SetUniformData(ShaderProgram* program, int32_t type, uint32_t uniform, const void* data, uint32_t b);
void ShaderProgram_ApplyConstantBuffers(ShaderProgram* program);
void ShaderProgram_ReleaseAll();
void ShaderProgram_RecreateAll();
// Drops every program (shut-down and tests).
void ShaderProgram_FreeAll();

int32_t Shader_GetUniformIndex(const ShaderEntry* entry, const char* name);
int32_t Shader_GetSamplerIndex(const ShaderEntry* entry, const char* name);
bool Shader_SetUniformF(int32_t handle, int32_t count, const float* values);
bool Shader_SetUniformI(int32_t handle, int32_t count, const int32_t* values);
void Shader_SetUniformFArray(int32_t handle, int32_t count, const float* values);
void Shader_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values);
void Shader_SetUniformMatrices(int32_t handle, int32_t n, const float* values);

void Shader_SetPending(ShaderEntry* entry);
void Shader_Apply();
ShaderEntry* Shader_Current();
// The five matrices (view, projection, world, world-view, world-view-projection) to the current
// user shader's qv_Matrices uniform; nothing without a current user shader (a matrix change calls it).
void Shader_UploadMatrices();
ShaderEntry* Shader_Pending();
bool Shader_PendingDiffers();
// The sampler stage of the current shader's base texture (0 without a shader).
uint32_t Shader_BaseTextureStage();
// For the vertex builder: a user shader is current; bind it (program, constant buffers, input
// layout for the format) for a draw, false when its layout is missing.
bool Shader_UserShaderCurrent();
bool Shader_BindForDraw(int32_t format);
// Back to no shader without flushing (tests and game restart).
void Shader_ResetState();
