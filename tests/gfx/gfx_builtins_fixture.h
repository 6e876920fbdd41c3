// The builtins the graphics tests call, registered once per process before the test scripts'
// names are bound (every builtin a test executable calls must exist before that binding).
#pragma once
#include "data/Buffer_Manager.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/Function_D3D.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/VertexFormat.h"

namespace gfx_test {

inline void RegisterGfxBuiltins() {
  static const bool registered = [] {
    InitD3DFunctionsFor(true);
    InitBufferFunctions();
    InitVertexBufferFunctions();
    InitShaderFunctions();
    InitVertexFormatFunctions();
    InitSurfaceFunctions();
    return true;
  }();
  (void)registered;
}

}  // namespace gfx_test
