// The GLSL attribute naming convention of the gpu layer: a vertex input with semantic S and
// semantic index i is the attribute "in_" S i (in_POSITION0, in_COLOR0, in_TEXCOORD1, ...).
// Input layouts are matched to shaders by these names; shaders written for the runner declare
// their inputs with them.
#pragma once

#define GPU_ATTRIBUTE(semantic, index) "in_" semantic #index

namespace plat {
constexpr const char* kGpuAttributePrefix = "in_";
}  // namespace plat
