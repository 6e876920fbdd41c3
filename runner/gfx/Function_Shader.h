// The shader table read from the game data's SHDR chunk, the shader builtins and the direct
// routines compiled scripts call.
#pragma once
#include <cstdint>

#include "core/Value.h"
#include "data/GameData_Image.h"

struct ShaderEntry;

// Reads the SHDR chunk (every entry of the last read is freed first); false for a damaged chunk.
bool Shader_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
void Shader_InstallLoader();
// Frees every entry and program and forgets the current shader.
void Shader_FreeAll();
int32_t Shader_Find(const char* name);
const char* Shader_GetName(int32_t handle);
bool Shader_IsValid(int32_t handle);
ShaderEntry* Shader_Get(int32_t handle);
int32_t Shader_Count();

void Shader_SetDirect(int32_t handle);
void Shader_ResetDirect();
void Shader_SetUniformFDirect(int32_t argc, RValue* args);
void Shader_SetUniformIDirect(int32_t argc, RValue* args);

// Registers the shader builtins and the texture-stage builtins (the "Shaders.." group, before the
// vertex-format builtins).
void InitShaderFunctions();
