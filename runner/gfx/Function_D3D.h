// Function_D3D: the matrix, GPU-state and light builtins and InitD3DFunctions, the registrar of
// the "3D.." group, with the script-side matrix stack.
#pragma once
#include <cstdint>

struct RValue;

// The debugger's event kind of graphics events.
constexpr int32_t kDebugEventGraphics = 4;

// What gpu_get_state, gpu_set_state, draw_texture_flush and the surface builtins need of the data
// structures and the debugger, which live above the graphics code (the data-structure registrar
// fills it); the defaults make no map, know no map and record no events.
struct D3DNeighbours {
  // A new ds_map holding count (name, number) entries, built under the data-structure lock;
  // its index, or -1 when none could be made.
  int32_t (*createNumberMap)(const char* const* names, const double* values, int32_t count);
  // Calls visit with every entry of the ds_map (key, value), under the data-structure lock;
  // false when the index names no ds_map.
  bool (*forEachMapEntry)(int32_t map, void (*visit)(const RValue* key, const RValue* value, void* user),
                          void* user);
  // The debugger's event list: whether it records events, and appending one (kind 4: graphics:
  // texture flushes and surface changes).
  bool (*debuggerRecordsEvents)();
  void (*addDebuggerEvent)(int32_t kind, const char* text);
};
extern D3DNeighbours g_D3DNeighbours;
const D3DNeighbours& D3DNeighbours_Defaults();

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
