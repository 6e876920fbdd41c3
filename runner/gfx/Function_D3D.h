// Function_D3D: the matrix, GPU-state and light builtins and InitD3DFunctions, the registrar of
// the "3D.." group, with the script-side matrix stack.
#pragma once
#include <cstdint>

// Registers matrix_get .. matrix_transform_vertex, draw_texture_flush and draw_flush; with
// second-generation game data also (after setting the draw colour to white) the matrix stack,
// every gpu_* builtin and the light builtins. The matrix stack is cleared.
void InitD3DFunctions();
void InitD3DFunctionsFor(bool secondGeneration);

// The script-side matrix stack: 51 entries, entry [depth] the top, entry 0 the identity after a clear.
constexpr int32_t kMatrixStackTop = 50;
void MatrixStack_Clear();
int32_t MatrixStack_Depth();
const float* MatrixStack_Top();
