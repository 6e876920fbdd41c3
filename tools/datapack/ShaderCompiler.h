// ShaderCompiler: compiles a shader's GLSL 330 core stages and computes the reflection tables the
// SHDR record carries with them (uniform blocks, their variables, samplers, vertex inputs).
//
// What a stage may declare, so that the runner can feed it:
// - uniform values only inside uniform blocks declared layout(std140); each block is a constant
//   buffer, given the slots 0, 1, ... of its stage; its members are the variables, named without
//   the block's instance name (a member of a struct keeps its path, "light.colour");
// - textures as single sampler2D uniforms of the pixel stage; the base texture ("qv_BaseTexture")
//   takes slot 0, the others follow in name order;
// - vertex inputs named "in_<SEMANTIC><index>" with a semantic the vertex formats know
//   (in_POSITION0, in_COLOR0, in_TEXCOORD0, ...).
// A source without a "#version" line is compiled as "#version 330 core", as the runner does.
#pragma once
#include <cstdint>
#include <string>

#include "datapack/Chunks.h"

namespace datapack {

enum class ShaderStage { Vertex, Pixel };

// Type codes of the variable table; the runner transposes 4 x 4 matrices (code 5) of type-1 shaders.
constexpr uint32_t kShaderVarBool = 1, kShaderVarInt = 2, kShaderVarFloat = 3, kShaderVarUint = 4,
                   kShaderVarMatrix = 5;

// Compiles one stage into its part (tables and source); false with the reason in *error: the
// compiler's log for a source that does not compile.
bool CompileShaderPart(ShaderStage stage, const std::string& source, ShaderPartInfo* part, std::string* error);

// Both stages into the shader's parts; false with an error naming the shader and the stage.
bool CompileShader(const std::string& vertexSource, const std::string& pixelSource, ShaderInfo* shader,
                   std::string* error);

}  // namespace datapack
