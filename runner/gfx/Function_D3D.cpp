// Function_D3D: matrix builtins over script arrays, the script-side matrix stack, every render and
// sampler state by name, state snapshots as a stack or a ds_map, the flush commands and the light
// builtins; InitD3DFunctions registers them in the "3D.." group.
//
// Script matrices are arrays of 16 numbers in the runner's matrix order. Every builtin that reads
// one checks first that the array holds at least 16 elements (the exact-16 rules of the table
// stay where they are), so no read goes past an array's end.
#include "gfx/Function_D3D.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "data/GameData_Header.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Lights.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Matrix_FastPaths.h"
#include "gfx/VertexBuilderM.h"

using builtins::ArgOrUndefined;
using builtins::SetBool;
using builtins::SetReal;

namespace {

constexpr int32_t kMatrixValues = 16;

int32_t NoNumberMap(const char* const*, const double*, int32_t) { return -1; }
bool NoMap(int32_t, void (*)(const RValue*, const RValue*, void*), void*) { return false; }
bool NoDebuggerEvents() { return false; }
void DropDebuggerEvent(int32_t, const char*) {}
constexpr D3DNeighbours kD3DDefaults = {NoNumberMap, NoMap, NoDebuggerEvents, DropDebuggerEvent};

// ---- helpers ------------------------------------------------------------------------------------

RValue g_undefinedArg = {{0.0}, 0, kKindUndefined};

// Argument i read as the routine reads it, or the undefined value when fewer were passed.
const RValue* ArgAt(int32_t argc, RValue* args, int32_t i) { return i < argc ? &args[i] : &g_undefinedArg; }
double Real(int32_t argc, RValue* args, int32_t i) {
  return i < argc ? Code_GetArgReal(args, i) : RValue_ToReal(&g_undefinedArg);
}
float Float(int32_t argc, RValue* args, int32_t i) { return static_cast<float>(Real(argc, args, i)); }
int32_t Int(int32_t argc, RValue* args, int32_t i) { return i < argc ? Code_GetArgInt32(args, i) : 0; }
bool Bool(int32_t argc, RValue* args, int32_t i) { return i < argc && Code_GetArgBool(args, i); }

bool IsArray(const RValue* v) { return RValue_GetKind(v) == kKindArray && v->pRefArray != nullptr; }
int32_t LengthOf(const RValue* v) { return IsArray(v) ? v->pRefArray->m_length : 0; }
const RValue* Element(const RValue* array, int32_t i) { return &array->pRefArray->m_items[i]; }

// A state word from a script number: the integer part as 32 bits (non-finite values give 0).
uint32_t Word(double d) {
  if (!std::isfinite(d)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0)));
}

// Reads the first 16 elements of a matrix array; the caller has checked the length.
void ReadMatrix(const RValue* array, float* out) {
  for (int32_t i = 0; i < kMatrixValues; ++i) {
    const RValue* v = Element(array, i);
    out[i] = static_cast<float>(RValue_GetKind(v) == kKindNumber ? v->val : RValue_ToReal(v));
  }
}

// The result becomes a new array of the values (Array_CreateReals).
template <typename T>
void SetReals(RValue* result, const T* values, int32_t count) {
  RValue_MakeResultArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  if (count == 0 || !array->Grow(count)) return;
  for (int32_t i = 0; i < count; ++i) RValue_InitReal(&array->m_items[i], static_cast<double>(values[i]));
}
void SetMatrixResult(RValue* result, const float* m) { SetReals(result, m, kMatrixValues); }

void FlushBatch() {
  VertexBuilder_Flush();
}

RenderStateManager& States() { return g_RenderStateManager; }
uint32_t State(int32_t s) { return g_RenderStateManager.GetRenderState(static_cast<uint32_t>(s)); }
void SetState(int32_t s, uint32_t v) { g_RenderStateManager.SetRenderState(s, v); }

// ---- matrices -----------------------------------------------------------------------------------

void F_MatrixGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t kind = Int(argc, args, 0);
  if (kind < kMatrixView || kind > kMatrixWorld) {
    Code_ReportError("Illegal matrix type");
    return;
  }
  float m[kMatrixValues];
  GR_GetMatrix(kind, m);
  SetMatrixResult(result, m);
}

void F_MatrixSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t kind = Int(argc, args, 0);
  if (kind < kMatrixView || kind > kMatrixWorld) {
    Code_ReportError("Illegal matrix type");
    return;
  }
  const RValue* array = ArgAt(argc, args, 1);
  if (!IsArray(array)) {
    Code_ReportError("Illegal argument type, expecting matrix");
    return;
  }
  if (LengthOf(array) != kMatrixValues) {
    Code_ReportError("Illegal matrix");
    return;
  }
  float m[kMatrixValues];
  ReadMatrix(array, m);
  if (kind == kMatrixView) {
    // The projection as the view derivation expects it: y turned back up.
    static constexpr float kFlipY[kMatrixValues] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projection[kMatrixValues];
    Matrix_Multiply(projection, g_Matrices[kMatrixProjection], kFlipY);
    GR_SetMatrix(kMatrixView, m);
    GR_SetViewFromMatrices(m, projection, nullptr, nullptr);
  } else if (kind == kMatrixProjection) {
    float view[kMatrixValues];
    GR_GetMatrix(kMatrixView, view);
    GR_SetMatrix(kMatrixProjection, m);
    GR_SetViewFromMatrices(view, m, nullptr, nullptr);
  } else {
    GR_SetMatrix(kMatrixWorld, m);
  }
}

void F_MatrixBuildIdentity(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  float m[kMatrixValues];
  Matrix_Identity(m);
  SetMatrixResult(result, m);
}

void F_MatrixBuild(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 9) {
    Code_ReportError("Illegal argument count or type");
    return;
  }
  float v[9];
  for (int32_t i = 0; i < 9; ++i) v[i] = Float(argc, args, i);
  const float s1 = std::sin(-v[3] * kDegToRad), c1 = std::cos(-v[3] * kDegToRad);
  const float s2 = std::sin(-v[4] * kDegToRad), c2 = std::cos(-v[4] * kDegToRad);
  const float s3 = std::sin(-v[5] * kDegToRad), c3 = std::cos(-v[5] * kDegToRad);
  const float sx = v[6], sy = v[7], sz = v[8];
  const float m[kMatrixValues] = {
      (c3 * c2 - s1 * s3 * s2) * sx, (s3 * c2 + s1 * c3 * s2) * sy, -s2 * c1 * sz, 0,
      -s3 * c1 * sx,                 c3 * c1 * sy,                  s1 * sz,       0,
      (s1 * s3 * c2 + c3 * s2) * sx, (s3 * s2 - s1 * c3 * c2) * sy, c2 * c1 * sz,  0,
      v[0],                          v[1],                          v[2],          1,
  };
  SetMatrixResult(result, m);
}

void F_MatrixBuildLookAt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  float v[9];
  for (int32_t i = 0; i < 9; ++i) v[i] = Float(argc, args, i);
  float m[kMatrixValues];
  Matrix_BuildLookAt(m, v, v + 3, v + 6);
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionOrtho(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  float m[kMatrixValues];
  Matrix_BuildOrtho(m, Float(argc, args, 0), Float(argc, args, 1), Float(argc, args, 2), Float(argc, args, 3));
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspective(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const float w = Float(argc, args, 0), h = Float(argc, args, 1);
  if (w == 0 || h == 0) {
    Code_ReportError("matrix_build_projection_perspective() - can't have width or height of zero");
    return;
  }
  float m[kMatrixValues];
  Matrix_BuildPerspective(m, w, h, Float(argc, args, 2), Float(argc, args, 3));
  SetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspectiveFov(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const float fov = Float(argc, args, 0), aspect = Float(argc, args, 1);
  if (fov == 0 || aspect == 0) {
    Code_ReportError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    return;
  }
  float m[kMatrixValues];
  Matrix_BuildPerspectiveFov(m, fov * kDegToRad, aspect, Float(argc, args, 2), Float(argc, args, 3));
  SetMatrixResult(result, m);
}

void F_MatrixMultiply(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 2) {
    Code_ReportError("Illegal argument count expected 2 got %d", argc);
    return;
  }
  if (!IsArray(&args[0]) || !IsArray(&args[1])) {
    Code_ReportError("Illegal argument type expected array");
    return;
  }
  if (LengthOf(&args[0]) != kMatrixValues || LengthOf(&args[1]) != kMatrixValues) {
    Code_ReportError("Illegal matrix expected array with 16 elements");
    return;
  }
  float a[kMatrixValues], b[kMatrixValues], m[kMatrixValues];
  ReadMatrix(&args[0], a);
  ReadMatrix(&args[1], b);
  Matrix_Multiply(m, a, b);
  SetMatrixResult(result, m);
}

void F_MatrixTransformVertex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* array = ArgAt(argc, args, 0);
  if (!IsArray(array)) {
    Code_ReportError("Illegal argument type");
    return;
  }
  if (LengthOf(array) < kMatrixValues) {
    Code_ReportError("matrix_transform_vertex() - matrix not valid (needs 16 elements)");
    return;
  }
  float m[kMatrixValues];
  ReadMatrix(array, m);
  const float x = Float(argc, args, 1), y = Float(argc, args, 2), z = Float(argc, args, 3);
  if (argc >= 5) {
    const float w = Float(argc, args, 4);
    float out[4];
    for (int c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + w * m[12 + c];
    SetReals(result, out, 4);
    return;
  }
  float out[3];
  for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
  SetReals(result, out, 3);
}

// ---- matrix stack -------------------------------------------------------------------------------

float g_matrixStack[kMatrixStackTop + 1][kMatrixValues];
int32_t g_matrixDepth = 0;

// A push with a matrix checks its first argument, however many were passed.
void F_MatrixStackPush(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (g_matrixDepth >= kMatrixStackTop) {
    Code_ReportError("matrix_stack_push() - stack is full");
    return;
  }
  float* next = g_matrixStack[g_matrixDepth + 1];
  if (argc >= 1) {
    if (!IsArray(&args[0])) {
      Code_ReportError("matrix_stack_push() - argument must be matrix");
      return;
    }
    if (LengthOf(&args[0]) != kMatrixValues) {
      Code_ReportError("matrix_stack_push() - matrix not valid");
      return;
    }
    float m[kMatrixValues];
    ReadMatrix(&args[0], m);
    Matrix_Multiply(next, m, g_matrixStack[g_matrixDepth]);
  } else {
    std::memcpy(next, g_matrixStack[g_matrixDepth], sizeof g_matrixStack[0]);
  }
  ++g_matrixDepth;
}

void F_MatrixStackPop(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  if (--g_matrixDepth < 0) MatrixStack_Clear();
}

void F_MatrixStackSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1 || !IsArray(&args[0])) {
    Code_ReportError("matrix_stack_set() - expects matrix");
    return;
  }
  if (LengthOf(&args[0]) != kMatrixValues) {
    Code_ReportError("matrix_stack_set() - Illegal matrix");
    return;
  }
  ReadMatrix(&args[0], g_matrixStack[g_matrixDepth]);
}

void F_MatrixStackClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) { MatrixStack_Clear(); }

void F_MatrixStackTop(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetMatrixResult(result, g_matrixStack[g_matrixDepth]);
}

void F_MatrixStackIsEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetBool(result, g_matrixDepth == 0);
}

// ---- flushes ------------------------------------------------------------------------------------

void F_DrawFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  FlushBatch();
  SetReal(result, 0);
}

void F_DrawTextureFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  FlushBatch();
  g_RenderNeighbours.flushTextures();
  if (g_D3DNeighbours.debuggerRecordsEvents())
    g_D3DNeighbours.addDebuggerEvent(kDebugEventGraphics, "Flushed all textures");
  SetReal(result, 0);
}

// ---- render-state getters -----------------------------------------------------------------------

// A getter of no arguments: any argument reports the message and leaves the default result.
bool NoArguments(RValue* result, int32_t argc, double fallback, const char* message) {
  SetReal(result, fallback);
  if (argc == 0) return true;
  Code_ReportError("%s", message);
  return false;
}

#define STATE_FLAG_GETTER(fn, state, name)                                              \
  void fn(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {              \
    if (NoArguments(result, argc, 0, name "() - shouldn't take any arguments"))         \
      SetReal(result, State(state) != 0 ? 1 : 0);                                       \
  }
#define STATE_VALUE_GETTER(fn, state, name)                                             \
  void fn(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {              \
    if (NoArguments(result, argc, 0, name "() - shouldn't take any arguments"))         \
      SetReal(result, State(state));                                                    \
  }
STATE_FLAG_GETTER(F_GpuGetBlendEnable, kRsBlendEnable, "gpu_get_blendenable")
STATE_FLAG_GETTER(F_GpuGetZTestEnable, kRsZEnable, "gpu_get_ztestenable")
STATE_VALUE_GETTER(F_GpuGetZFunc, kRsZFunc, "gpu_get_zfunc")
STATE_FLAG_GETTER(F_GpuGetZWriteEnable, kRsZWriteEnable, "gpu_get_zwriteenable")
STATE_VALUE_GETTER(F_GpuGetCullMode, kRsCullMode, "gpu_get_cullmode")
STATE_VALUE_GETTER(F_GpuGetBlendModeSrc, kRsSrcBlend, "gpu_get_blendmode_src")
STATE_VALUE_GETTER(F_GpuGetBlendModeDest, kRsDestBlend, "gpu_get_blendmode_dest")
STATE_VALUE_GETTER(F_GpuGetBlendModeSrcAlpha, kRsSrcBlendAlpha, "gpu_get_blendmode_srcalpha")
STATE_VALUE_GETTER(F_GpuGetBlendModeDestAlpha, kRsDestBlendAlpha, "gpu_get_blendmode_destalpha")
STATE_FLAG_GETTER(F_GpuGetAlphaTestEnable, kRsAlphaTestEnable, "gpu_get_alphatestenable")
STATE_VALUE_GETTER(F_GpuGetAlphaTestRef, kRsAlphaRef, "gpu_get_alphatestref")
#undef STATE_FLAG_GETTER
#undef STATE_VALUE_GETTER

void F_GpuGetFog(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  const double values[4] = {State(kRsFogEnable) != 0 ? 1.0 : 0.0, static_cast<double>(State(kRsFogColour)),
                            RenderState_BitsFloat(State(kRsFogStart)), RenderState_BitsFloat(State(kRsFogEnd))};
  SetReals(result, values, 4);
}

void F_GpuGetBlendMode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
  if (!NoArguments(result, argc, -1, "gpu_get_blendmode() - shouldn't take any arguments")) return;
  const uint32_t source = State(kRsSrcBlend), destination = State(kRsDestBlend);
  if (State(kRsSrcBlendAlpha) != source || State(kRsDestBlendAlpha) != destination) return;
  for (int32_t mode = 0; mode <= 3; ++mode) {
    uint32_t s = 0, d = 0;
    GR_BlendModeFactors(mode, &s, &d);
    if (s == source && d == destination) {
      SetReal(result, mode);
      return;
    }
  }
}

void F_GpuGetBlendModeExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
  if (!NoArguments(result, argc, -1, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
  const double values[2] = {static_cast<double>(State(kRsSrcBlend)), static_cast<double>(State(kRsDestBlend))};
  SetReals(result, values, 2);
}

void F_GpuGetBlendModeExtSepAlpha(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
  if (!NoArguments(result, argc, -1, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
  const double values[4] = {static_cast<double>(State(kRsSrcBlend)), static_cast<double>(State(kRsDestBlend)),
                            static_cast<double>(State(kRsSrcBlendAlpha)), static_cast<double>(State(kRsDestBlendAlpha))};
  SetReals(result, values, 4);
}

void F_GpuGetColourWriteEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
  if (argc != 0) {
    Code_ReportError("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
    return;
  }
  const uint32_t mask = State(kRsColourWriteEnable);
  const double values[4] = {(mask & 1) ? 1.0 : 0.0, (mask & 2) ? 1.0 : 0.0, (mask & 4) ? 1.0 : 0.0,
                            (mask & 8) ? 1.0 : 0.0};
  SetReals(result, values, 4);
}

// ---- render-state setters -----------------------------------------------------------------------

// A setter of exactly one argument; returns -1.
bool OneArgument(RValue* result, int32_t argc, const char* message) {
  SetReal(result, -1);
  if (argc == 1) return true;
  Code_ReportError("%s", message);
  return false;
}

#define TRUE_FALSE "true\false"
void F_GpuSetBlendEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_blendenable() - wrong number of parameters (takes a single " TRUE_FALSE " parameter)"))
    SetState(kRsBlendEnable, static_cast<uint32_t>(Code_GetArgInt32(args, 0)));
}
void F_GpuSetZTestEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_ztestenable() - wrong number of parameters (takes a single " TRUE_FALSE " parameter)"))
    SetState(kRsZEnable, static_cast<uint32_t>(Code_GetArgInt32(args, 0)));
}
void F_GpuSetZFunc(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_zfunc() - should be passed a single parameter"))
    SetState(kRsZFunc, static_cast<uint32_t>(Code_GetArgInt32(args, 0)));
}
void F_GpuSetZWriteEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_zwriteenable() - wrong number of parameters (takes a single " TRUE_FALSE " parameter)"))
    SetState(kRsZWriteEnable, Code_GetArgBool(args, 0) ? 1 : 0);
}
void F_GpuSetCullMode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_cullmode() - should be passed a single parameter"))
    SetState(kRsCullMode, static_cast<uint32_t>(Code_GetArgInt32(args, 0)));
}
void F_GpuSetAlphaTestEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc, "gpu_set_alphatestenable() - wrong number of parameters (takes a single " TRUE_FALSE " parameter)"))
    SetState(kRsAlphaTestEnable, Code_GetArgBool(args, 0) ? 1 : 0);
}
void F_GpuSetAlphaTestRef(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (OneArgument(result, argc,
                  "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"))
    SetState(kRsAlphaRef, static_cast<uint32_t>(Code_GetArgInt32(args, 0)));
}
#undef TRUE_FALSE

// The values of a setter that takes n arguments or one array: out gets the n argument or
// element values; false after reporting the count or array message. atLeast: an array may be longer.
bool ReadValues(int32_t argc, RValue* args, int32_t n, bool atLeast, double* out, const char* countMessage,
                const char* arrayMessage) {
  if (argc == n) {
    for (int32_t i = 0; i < n; ++i) out[i] = Code_GetArgReal(args, i);
    return true;
  }
  if (argc == 1 && IsArray(&args[0])) {
    const int32_t length = LengthOf(&args[0]);
    if (atLeast ? length < n : length != n) {
      Code_ReportError("%s", arrayMessage);
      return false;
    }
    for (int32_t i = 0; i < n; ++i) out[i] = RValue_ToReal(Element(&args[0], i));
    return true;
  }
  Code_ReportError("%s", countMessage);
  return false;
}

void F_GpuSetFog(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  double v[4];
  if (!ReadValues(argc, args, 4, false, v,
                  "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                  "gpu_set_fog() - invalid array (must be 4 values)"))
    return;
  const uint32_t enable = Word(v[0]);
  SetState(kRsFogEnable, enable);
  if (enable == 0) return;
  SetState(kRsFogColour, (0xFFu << 24) | (Word(v[1]) & 0xFFFFFFu));
  States().SetRenderStateFloat(kRsFogStart, static_cast<float>(v[2]));
  States().SetRenderStateFloat(kRsFogEnd, static_cast<float>(v[3]));
}

void F_GpuSetBlendMode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (!OneArgument(result, argc, "gpu_set_blendmode() - should be passed a single parameter")) return;
  GR_SetBlendMode(Code_GetArgInt32(args, 0));
  SetState(kRsSepAlphaEnable, 0);
}

void SetBlendFactors(uint32_t source, uint32_t destination, uint32_t sourceAlpha, uint32_t destinationAlpha) {
  SetState(kRsSrcBlend, source);
  SetState(kRsDestBlend, destination);
  SetState(kRsSrcBlendAlpha, sourceAlpha);
  SetState(kRsDestBlendAlpha, destinationAlpha);
}

void F_GpuSetBlendModeExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  double v[2];
  if (!ReadValues(argc, args, 2, true, v, "gpu_set_blendmode_ext() - should be passed two parameters",
                  "gpu_set_blendmode_ext() - invalid array (must be 2 values)"))
    return;
  SetBlendFactors(Word(v[0]), Word(v[1]), Word(v[0]), Word(v[1]));
  SetState(kRsSepAlphaEnable, 0);
}

void F_GpuSetBlendModeExtSepAlpha(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  double v[4];
  if (!ReadValues(argc, args, 4, false, v, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"))
    return;
  SetBlendFactors(Word(v[0]), Word(v[1]), Word(v[2]), Word(v[3]));
  SetState(kRsSepAlphaEnable, 1);
}

void F_GpuSetColourWriteEnable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  double v[4];
  if (!ReadValues(argc, args, 4, false, v, "gpu_set_colourwriteenable() - should be passed four parameters",
                  "gpu_set_colourwriteenable() - invalid array (must be 4 values)"))
    return;
  uint32_t mask = 0;
  for (int32_t i = 0; i < 4; ++i)
    if (v[i] != 0) mask |= 1u << i;
  SetState(kRsColourWriteEnable, mask);
}

// ---- sampler builtins ---------------------------------------------------------------------------

using SamplerValue = uint32_t (*)(const RValue* arg);
uint32_t IntegerValue(const RValue* a) { return static_cast<uint32_t>(RValue_ToInt32(a)); }
uint32_t FloatValue(const RValue* a) { return RenderState_FloatBits(static_cast<float>(RValue_ToReal(a))); }

void SetSampler(int32_t stage, int32_t kind, uint32_t value) {
  if (stage < 0) {
    for (uint32_t s = 0; s < kSamplerStageCount; ++s) States().SetSamplerState(s, static_cast<uint32_t>(kind), value);
  } else {
    States().SetSamplerState(static_cast<uint32_t>(stage), static_cast<uint32_t>(kind), value);
  }
}

// Plain form: (value) on all stages; ext form: (stage, value) on one stage 0..7.
bool SamplerArgs(RValue* result, int32_t argc, RValue* args, bool ext, const char* plain, const char* extMessage,
                 int32_t* stage, const RValue** value) {
  SetReal(result, -1);
  if (argc != (ext ? 2 : 1)) {
    Code_ReportError("%s", ext ? extMessage : plain);
    return false;
  }
  *stage = ext ? Code_GetArgInt32(args, 0) : -1;
  *value = &args[ext ? 1 : 0];
  return !ext || (*stage >= 0 && *stage < kSamplerStageCount);
}

#define SAMPLER_SETTER(fn, fnExt, plainMessage, extMessage, ...)                                        \
  void fn##Impl(RValue* result, int32_t argc, RValue* args, bool ext) {                                   \
    int32_t stage = -1;                                                                                   \
    const RValue* value = nullptr;                                                                        \
    if (!SamplerArgs(result, argc, args, ext, plainMessage, extMessage, &stage, &value)) return;          \
    __VA_ARGS__                                                                                           \
  }                                                                                                       \
  void fn(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) { fn##Impl(r, argc, args, false); } \
  void fnExt(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) { fn##Impl(r, argc, args, true); }

SAMPLER_SETTER(F_GpuSetTexFilter, F_GpuSetTexFilterExt, "gpu_set_texfilter() - should be passed a single parameter",
               "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", {
                 const uint32_t on = RValue_ToBool(value) ? 1 : 0;
                 SetSampler(stage, kSsMagFilter, on);
                 SetSampler(stage, kSsMinFilter, on);
               })
SAMPLER_SETTER(F_GpuSetTexRepeat, F_GpuSetTexRepeatExt, "gpu_set_texrepeat() - should be passed a single parameter",
               "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", {
                 const uint32_t clamp = RValue_ToBool(value) ? 0 : 1;
                 SetSampler(stage, kSsAddressU, clamp);
                 SetSampler(stage, kSsAddressV, clamp);
               })
SAMPLER_SETTER(F_GpuSetTexMipFilter, F_GpuSetTexMipFilterExt, "gpu_set_texmipfilter() - should be passed a single parameter",
               "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
               { SetSampler(stage, kSsMipFilter, IntegerValue(value)); })
SAMPLER_SETTER(F_GpuSetTexMipBias, F_GpuSetTexMipBiasExt, "gpu_set_texmipbias() - should be passed a single parameter",
               "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
               { SetSampler(stage, kSsMipBias, FloatValue(value)); })
SAMPLER_SETTER(F_GpuSetTexMinMip, F_GpuSetTexMinMipExt, "gpu_set_texminmip() - should be passed a single parameter",
               "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
               { SetSampler(stage, kSsMinMip, FloatValue(value)); })
SAMPLER_SETTER(F_GpuSetTexMaxMip, F_GpuSetTexMaxMipExt, "gpu_set_texmaxmip() - should be passed a single parameter",
               "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
               { SetSampler(stage, kSsMaxMip, FloatValue(value)); })
SAMPLER_SETTER(F_GpuSetTexMipEnable, F_GpuSetTexMipEnableExt, "gpu_set_texmipenable() - should be passed a single parameter",
               "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
               { SetSampler(stage, kSsMipEnable, IntegerValue(value)); })
#undef SAMPLER_SETTER

// Max anisotropy checks its value (1..16) before the stage.
void SetTexMaxAniso(RValue* result, int32_t argc, RValue* args, bool ext) {
  SetReal(result, -1);
  if (argc != (ext ? 2 : 1)) {
    Code_ReportError("%s", ext ? "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"
                               : "gpu_set_texmaxaniso() - should be passed a single parameter");
    return;
  }
  const int32_t value = Code_GetArgInt32(args, ext ? 1 : 0);
  if (value < 1 || value > 16) {
    if (DebugConsole != nullptr) DebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
    return;
  }
  const int32_t stage = ext ? Code_GetArgInt32(args, 0) : -1;
  if (ext && (stage < 0 || stage >= kSamplerStageCount)) return;
  SetSampler(stage, kSsMaxAniso, static_cast<uint32_t>(value));
}
void F_GpuSetTexMaxAniso(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) { SetTexMaxAniso(r, argc, args, false); }
void F_GpuSetTexMaxAnisoExt(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) { SetTexMaxAniso(r, argc, args, true); }

// Getters: plain reads stage 0; ext takes the stage and gives the default outside 0..7.
enum class SamplerRead { kIsOne, kIsZero, kInteger, kFloat };
void GetSampler(RValue* result, int32_t argc, RValue* args, bool ext, int32_t kind, SamplerRead read, double fallback,
                const char* plain, const char* extMessage) {
  SetReal(result, fallback);
  if (argc != (ext ? 1 : 0)) {
    Code_ReportError("%s", ext ? extMessage : plain);
    return;
  }
  const int32_t stage = ext ? Code_GetArgInt32(args, 0) : 0;
  if (stage < 0 || stage >= kSamplerStageCount) return;
  const uint32_t v = States().GetSamplerState(static_cast<uint32_t>(stage), static_cast<uint32_t>(kind));
  switch (read) {
    case SamplerRead::kIsOne: SetReal(result, v == 1 ? 1 : 0); break;
    case SamplerRead::kIsZero: SetReal(result, v == 0 ? 1 : 0); break;
    case SamplerRead::kInteger: SetReal(result, v); break;
    case SamplerRead::kFloat: SetReal(result, RenderState_BitsFloat(v)); break;
  }
}

#define SAMPLER_GETTER(fn, fnExt, kind, read, fallback, plainMessage, extMessage)                        \
  void fn(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) {                                \
    GetSampler(r, argc, args, false, kind, read, fallback, plainMessage, extMessage);                     \
  }                                                                                                       \
  void fnExt(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) {                             \
    GetSampler(r, argc, args, true, kind, read, fallback, plainMessage, extMessage);                      \
  }
SAMPLER_GETTER(F_GpuGetTexFilter, F_GpuGetTexFilterExt, kSsMagFilter, SamplerRead::kIsOne, 0,
               "gpu_get_texfilter() - shouldn't take any arguments",
               "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index")
SAMPLER_GETTER(F_GpuGetTexRepeat, F_GpuGetTexRepeatExt, kSsAddressU, SamplerRead::kIsZero, 0,
               "gpu_get_texrepeat() - shouldn't take any arguments",
               "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index")
SAMPLER_GETTER(F_GpuGetTexMipFilter, F_GpuGetTexMipFilterExt, kSsMipFilter, SamplerRead::kInteger, -1,
               "gpu_get_texmipfilter() - shouldn't take any arguments",
               "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index")
SAMPLER_GETTER(F_GpuGetTexMipBias, F_GpuGetTexMipBiasExt, kSsMipBias, SamplerRead::kFloat, -1,
               "gpu_get_texmipbias() - shouldn't take any parameters",
               "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index")
SAMPLER_GETTER(F_GpuGetTexMinMip, F_GpuGetTexMinMipExt, kSsMinMip, SamplerRead::kFloat, -1,
               "gpu_get_texminmip() - shouldn't take any parameters",
               "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index")
SAMPLER_GETTER(F_GpuGetTexMaxMip, F_GpuGetTexMaxMipExt, kSsMaxMip, SamplerRead::kFloat, -1,
               "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index")
SAMPLER_GETTER(F_GpuGetTexMaxAniso, F_GpuGetTexMaxAnisoExt, kSsMaxAniso, SamplerRead::kInteger, -1,
               "gpu_get_texmaxaniso() - shouldn't take any parameters",
               "gpu_get_texmaxaniso_ext() - should take stage index")
SAMPLER_GETTER(F_GpuGetTexMipEnable, F_GpuGetTexMipEnableExt, kSsMipEnable, SamplerRead::kInteger, -1,
               "gpu_get_texmipenable() - shouldn't take any parameters",
               "gpu_get_texmipenable_ext() - should take stage index")
#undef SAMPLER_GETTER

// ---- snapshots ----------------------------------------------------------------------------------

struct NamedState {
  const char* name;
  int32_t state;
  bool isFloat;
};
// The named render states in the order gpu_get_state writes them.
constexpr NamedState kNamedRenderStates[] = {
    {"blendenable", kRsBlendEnable, false},     {"ztestenable", kRsZEnable, false},
    {"zfunc", kRsZFunc, false},                 {"zwriteenable", kRsZWriteEnable, false},
    {"fogenable", kRsFogEnable, false},         {"fogcolor", kRsFogColour, false},
    {"fogstart", kRsFogStart, true},            {"fogend", kRsFogEnd, true},
    {"cullmode", kRsCullMode, false},           {"srcblend", kRsSrcBlend, false},
    {"destblend", kRsDestBlend, false},         {"srcblendalpha", kRsSrcBlendAlpha, false},
    {"destblendalpha", kRsDestBlendAlpha, false}, {"sepalphaenable", kRsSepAlphaEnable, false},
    {"colorwriteenable", kRsColourWriteEnable, false}, {"alphatestenable", kRsAlphaTestEnable, false},
    {"alphatestref", kRsAlphaRef, false},       {"alphatestfunc", kRsAlphaFunc, false},
};
// The sampler key prefixes in order (the key adds the stage number).
constexpr NamedState kNamedSamplerKinds[] = {
    {"magfilter", kSsMagFilter, false}, {"minfilter", kSsMinFilter, false}, {"mipfilter", kSsMipFilter, false},
    {"addressu", kSsAddressU, false},   {"addressv", kSsAddressV, false},   {"mipmip", kSsMinMip, true},
    {"maxmip", kSsMaxMip, true},        {"mipbias", kSsMipBias, true},      {"maxaniso", kSsMaxAniso, false},
    {"mipenable", kSsMipEnable, false},
};

double StateValue(uint32_t bits, bool isFloat) { return isFloat ? RenderState_BitsFloat(bits) : static_cast<double>(bits); }
uint32_t StateBits(const RValue* value, bool isFloat) {
  const double d = RValue_ToReal(value);
  return isFloat ? RenderState_FloatBits(static_cast<float>(d)) : Word(d);
}

void F_GpuPushState(RValue*, CInstance*, CInstance*, int32_t, RValue*) { States().PushState(); }
void F_GpuPopState(RValue*, CInstance*, CInstance*, int32_t, RValue*) { States().PopState(false); }

void F_GpuGetState(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, -1);
  // Every render state by name, then every sampler kind for each stage.
  constexpr size_t kRender = sizeof kNamedRenderStates / sizeof kNamedRenderStates[0];
  constexpr size_t kSampler = sizeof kNamedSamplerKinds / sizeof kNamedSamplerKinds[0];
  constexpr size_t kCount = kRender + kSampler * kSamplerStageCount;
  char keys[kSampler * kSamplerStageCount][32];
  const char* names[kCount];
  double values[kCount];
  size_t n = 0;
  for (const NamedState& s : kNamedRenderStates) {
    names[n] = s.name;
    values[n++] = StateValue(State(s.state), s.isFloat);
  }
  size_t k = 0;
  for (const NamedState& s : kNamedSamplerKinds) {
    for (uint32_t stage = 0; stage < kSamplerStageCount; ++stage, ++k) {
      std::snprintf(keys[k], sizeof keys[k], "%s%d", s.name, static_cast<int32_t>(stage));
      names[n] = keys[k];
      values[n++] = StateValue(States().GetSamplerState(stage, static_cast<uint32_t>(s.state)), s.isFloat);
    }
  }
  const int32_t handle = g_D3DNeighbours.createNumberMap(names, values, static_cast<int32_t>(n));
  if (handle >= 0) SetReal(result, handle);
}

// Entries whose key is not a string, or names no state, are skipped.
void SetStateFromEntry(const RValue* keyValue, const RValue* value, void*) {
  if (RValue_GetKind(keyValue) != kKindString) return;
  const char* key = RValue_GetStringText(keyValue);
  if (key == nullptr) return;
  for (const NamedState& n : kNamedRenderStates) {
    if (std::strcmp(key, n.name) == 0) {
      SetState(n.state, StateBits(value, n.isFloat));
      return;
    }
  }
  for (const NamedState& n : kNamedSamplerKinds) {
    const size_t length = std::strlen(n.name);
    if (std::strncmp(key, n.name, length) != 0) continue;
    const long stage = std::atol(key + length);
    if (stage >= 0 && stage < kSamplerStageCount)
      States().SetSamplerState(static_cast<uint32_t>(stage), static_cast<uint32_t>(n.state), StateBits(value, n.isFloat));
    return;
  }
}

void F_GpuSetState(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Code_ReportError("gpu_set_state() - wrong number of arguments - should take ds_map");
    return;
  }
  if (!g_D3DNeighbours.forEachMapEntry(Code_GetArgInt32(args, 0), SetStateFromEntry, nullptr))
    Code_ReportError("gpu_set_state() - ds_map index is invalid");
}

// ---- lights -------------------------------------------------------------------------------------

constexpr const char* kLightIndexMessage = "Light index out of range - must be between 0 and 7 (inclusive)";

uint32_t Colour(int32_t argc, RValue* args, int32_t i) { return Word(Real(argc, args, i)); }

void F_DrawLightDefineAmbient(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Lights_DefineAmbient(static_cast<int32_t>(Colour(argc, args, 0)));
}

void F_DrawLightDefineDirection(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (!Lights_DefineDirection(Int(argc, args, 0), Float(argc, args, 1), Float(argc, args, 2), Float(argc, args, 3),
                              Colour(argc, args, 4)))
    Code_ReportError("%s", kLightIndexMessage);
}

void F_DrawLightDefinePoint(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (!Lights_DefinePoint(Int(argc, args, 0), Float(argc, args, 1), Float(argc, args, 2), Float(argc, args, 3),
                          Float(argc, args, 4), Colour(argc, args, 5)))
    Code_ReportError("%s", kLightIndexMessage);
}

void F_DrawLightEnable(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (!Lights_Enable(Int(argc, args, 0), Bool(argc, args, 1))) Code_ReportError("%s", kLightIndexMessage);
}

void F_DrawSetLighting(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const bool on = Bool(argc, args, 0);
  g_Lights.lighting = on;
  GR_SetLighting(on);
}

void F_DrawLightGetAmbient(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, static_cast<uint32_t>(g_Lights.ambient));
}

void F_DrawLightGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Code_ReportError("draw_light_get() - wrong number of arguments - should take light index");
    return;
  }
  const int32_t index = Code_GetArgInt32(args, 0);
  if (index < 0 || index >= kLightCount) {
    Code_ReportError("draw_light_get() - light index out of range");
    return;
  }
  const ScriptLight& l = g_Lights.script[index];
  const float* xyzw = l.type == 0 ? l.direction : l.position;
  auto byte = [](float f) { return static_cast<uint32_t>(static_cast<int32_t>(f * 255.0f)) & 0xFF; };
  const uint32_t colour = byte(l.colour[0]) | byte(l.colour[1]) << 8 | byte(l.colour[2]) << 16 | byte(l.colour[3]) << 24;
  const double values[7] = {l.enabled, static_cast<double>(l.type), xyzw[0], xyzw[1], xyzw[2], xyzw[3],
                            static_cast<double>(colour)};
  SetReals(result, values, 7);
}

void F_DrawGetLighting(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, g_Lights.lighting ? 1 : 0); }

}  // namespace

D3DNeighbours g_D3DNeighbours = kD3DDefaults;
const D3DNeighbours& D3DNeighbours_Defaults() { return kD3DDefaults; }

void MatrixWorld_Save(float* saved) { GR_GetMatrix(kMatrixWorld, saved); }

bool MatrixWorld_SetProduct(const RValue* matrix, const float* saved) {
  if (!IsArray(matrix) || LengthOf(matrix) != kMatrixValues) return false;
  float a[kMatrixValues], m[kMatrixValues];
  ReadMatrix(matrix, a);
  Matrix_Multiply(m, a, saved);
  GR_SetMatrix(kMatrixWorld, m);
  return true;
}

void MatrixWorld_Restore(const float* saved) { GR_SetMatrix(kMatrixWorld, saved); }

// ---- matrix stack -------------------------------------------------------------------------------

void MatrixStack_Clear() {
  g_matrixDepth = 0;
  Matrix_Identity(g_matrixStack[0]);
}
int32_t MatrixStack_Depth() { return g_matrixDepth; }
const float* MatrixStack_Top() { return g_matrixStack[g_matrixDepth]; }

// ---- registrar ----------------------------------------------------------------------------------

void InitD3DFunctions() { InitD3DFunctionsFor(GameData_Header().secondGeneration); }

void InitD3DFunctionsFor(bool secondGeneration) {
  MatrixStack_Clear();
  Function_Add("matrix_get", F_MatrixGet, 1, true);
  Function_Add("matrix_set", F_MatrixSet, 2, true);
  Function_Add("matrix_build_identity", F_MatrixBuildIdentity, 0, true);
  Function_Add("matrix_build", F_MatrixBuild, 9, true);
  Function_Add("matrix_build_lookat", F_MatrixBuildLookAt, 9, true);
  Function_Add("matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4, true);
  Function_Add("matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4, true);
  Function_Add("matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4, true);
  Function_Add("matrix_multiply", F_MatrixMultiply, 2, true);
  Function_Add("matrix_transform_vertex", F_MatrixTransformVertex, 4, true);
  Function_Add("draw_texture_flush", F_DrawTextureFlush, 0, true);
  Function_Add("draw_flush", F_DrawFlush, 0, true);
  if (!secondGeneration) return;

  g_RenderNeighbours.setDrawColour(0xFFFFFFFFu);
  Function_Add("matrix_stack_push", F_MatrixStackPush, 0, true);
  Function_Add("matrix_stack_pop", F_MatrixStackPop, 0, true);
  Function_Add("matrix_stack_set", F_MatrixStackSet, 1, true);
  Function_Add("matrix_stack_clear", F_MatrixStackClear, 0, true);
  Function_Add("matrix_stack_top", F_MatrixStackTop, 0, true);
  Function_Add("matrix_stack_is_empty", F_MatrixStackIsEmpty, 0, true);

  Function_Add("gpu_get_blendenable", F_GpuGetBlendEnable, 0, true);
  Function_Add("gpu_get_ztestenable", F_GpuGetZTestEnable, 0, true);
  Function_Add("gpu_get_zfunc", F_GpuGetZFunc, 0, true);
  Function_Add("gpu_get_zwriteenable", F_GpuGetZWriteEnable, 0, true);
  Function_Add("gpu_get_fog", F_GpuGetFog, 0, true);
  Function_Add("gpu_get_cullmode", F_GpuGetCullMode, 0, true);
  Function_Add("gpu_get_blendmode", F_GpuGetBlendMode, 0, true);
  Function_Add("gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0, true);
  Function_Add("gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0, true);
  Function_Add("gpu_get_blendmode_src", F_GpuGetBlendModeSrc, 0, true);
  Function_Add("gpu_get_blendmode_dest", F_GpuGetBlendModeDest, 0, true);
  Function_Add("gpu_get_blendmode_srcalpha", F_GpuGetBlendModeSrcAlpha, 0, true);
  Function_Add("gpu_get_blendmode_destalpha", F_GpuGetBlendModeDestAlpha, 0, true);
  Function_Add("gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0, true);
  Function_Add("gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0, true);
  Function_Add("gpu_get_alphatestenable", F_GpuGetAlphaTestEnable, 0, true);
  Function_Add("gpu_get_alphatestref", F_GpuGetAlphaTestRef, 0, true);

  Function_Add("gpu_set_blendenable", F_GpuSetBlendEnable, 1, true);
  Function_Add("gpu_set_ztestenable", F_GpuSetZTestEnable, 1, true);
  Function_Add("gpu_set_zfunc", F_GpuSetZFunc, 1, true);
  Function_Add("gpu_set_zwriteenable", F_GpuSetZWriteEnable, 1, true);
  Function_Add("gpu_set_fog", F_GpuSetFog, -1, true);
  Function_Add("gpu_set_cullmode", F_GpuSetCullMode, 1, true);
  Function_Add("gpu_set_blendmode", F_GpuSetBlendMode, 1, true);
  Function_Add("gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1, true);
  Function_Add("gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1, true);
  Function_Add("gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1, true);
  Function_Add("gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1, true);
  Function_Add("gpu_set_alphatestenable", F_GpuSetAlphaTestEnable, 1, true);
  Function_Add("gpu_set_alphatestref", F_GpuSetAlphaTestRef, 1, true);

  Function_Add("gpu_set_texfilter", F_GpuSetTexFilter, 1, true);
  Function_Add("gpu_set_texfilter_ext", F_GpuSetTexFilterExt, 2, true);
  Function_Add("gpu_set_tex_filter", F_GpuSetTexFilter, 1, true);
  Function_Add("gpu_set_tex_filter_ext", F_GpuSetTexFilterExt, 2, true);
  Function_Add("gpu_set_texrepeat", F_GpuSetTexRepeat, 1, true);
  Function_Add("gpu_set_texrepeat_ext", F_GpuSetTexRepeatExt, 2, true);
  Function_Add("gpu_set_tex_repeat", F_GpuSetTexRepeat, 1, true);
  Function_Add("gpu_set_tex_repeat_ext", F_GpuSetTexRepeatExt, 2, true);
  Function_Add("gpu_set_tex_mip_filter", F_GpuSetTexMipFilter, 1, true);
  Function_Add("gpu_set_tex_mip_filter_ext", F_GpuSetTexMipFilterExt, 2, true);
  Function_Add("gpu_set_tex_mip_bias", F_GpuSetTexMipBias, 1, true);
  Function_Add("gpu_set_tex_mip_bias_ext", F_GpuSetTexMipBiasExt, 2, true);
  Function_Add("gpu_set_tex_min_mip", F_GpuSetTexMinMip, 1, true);
  Function_Add("gpu_set_tex_min_mip_ext", F_GpuSetTexMinMipExt, 2, true);
  Function_Add("gpu_set_tex_max_mip", F_GpuSetTexMaxMip, 1, true);
  Function_Add("gpu_set_tex_max_mip_ext", F_GpuSetTexMaxMipExt, 2, true);
  Function_Add("gpu_set_tex_max_aniso", F_GpuSetTexMaxAniso, 1, true);
  Function_Add("gpu_set_tex_max_aniso_ext", F_GpuSetTexMaxAnisoExt, 2, true);
  Function_Add("gpu_set_tex_mip_enable", F_GpuSetTexMipEnable, 1, true);
  Function_Add("gpu_set_tex_mip_enable_ext", F_GpuSetTexMipEnableExt, 2, true);

  Function_Add("gpu_get_texfilter", F_GpuGetTexFilter, 0, true);
  Function_Add("gpu_get_texfilter_ext", F_GpuGetTexFilterExt, 1, true);
  Function_Add("gpu_get_tex_filter", F_GpuGetTexFilter, 0, true);
  Function_Add("gpu_get_tex_filter_ext", F_GpuGetTexFilterExt, 1, true);
  Function_Add("gpu_get_texrepeat", F_GpuGetTexRepeat, 0, true);
  Function_Add("gpu_get_texrepeat_ext", F_GpuGetTexRepeatExt, 1, true);
  Function_Add("gpu_get_tex_repeat", F_GpuGetTexRepeat, 0, true);
  Function_Add("gpu_get_tex_repeat_ext", F_GpuGetTexRepeatExt, 1, true);
  Function_Add("gpu_get_tex_mip_filter", F_GpuGetTexMipFilter, 0, true);
  Function_Add("gpu_get_tex_mip_filter_ext", F_GpuGetTexMipFilterExt, 1, true);
  Function_Add("gpu_get_tex_mip_bias", F_GpuGetTexMipBias, 0, true);
  Function_Add("gpu_get_tex_mip_bias_ext", F_GpuGetTexMipBiasExt, 1, true);
  Function_Add("gpu_get_tex_min_mip", F_GpuGetTexMinMip, 0, true);
  Function_Add("gpu_get_tex_min_mip_ext", F_GpuGetTexMinMipExt, 1, true);
  Function_Add("gpu_get_tex_max_mip", F_GpuGetTexMaxMip, 0, true);
  Function_Add("gpu_get_tex_max_mip_ext", F_GpuGetTexMaxMipExt, 1, true);
  Function_Add("gpu_get_tex_max_aniso", F_GpuGetTexMaxAniso, 0, true);
  Function_Add("gpu_get_tex_max_aniso_ext", F_GpuGetTexMaxAnisoExt, 1, true);
  Function_Add("gpu_get_tex_mip_enable", F_GpuGetTexMipEnable, 0, true);
  Function_Add("gpu_get_tex_mip_enable_ext", F_GpuGetTexMipEnableExt, 1, true);

  Function_Add("gpu_push_state", F_GpuPushState, 0, true);
  Function_Add("gpu_pop_state", F_GpuPopState, 0, true);
  Function_Add("gpu_get_state", F_GpuGetState, 0, true);
  Function_Add("gpu_set_state", F_GpuSetState, 1, true);

  Function_Add("draw_light_define_ambient", F_DrawLightDefineAmbient, 1, true);
  Function_Add("draw_light_define_direction", F_DrawLightDefineDirection, 5, true);
  Function_Add("draw_light_define_point", F_DrawLightDefinePoint, 6, true);
  Function_Add("draw_light_enable", F_DrawLightEnable, 2, true);
  Function_Add("draw_set_lighting", F_DrawSetLighting, 1, true);
  Function_Add("draw_light_get_ambient", F_DrawLightGetAmbient, 0, true);
  Function_Add("draw_light_get", F_DrawLightGet, 1, true);
  Function_Add("draw_get_lighting", F_DrawGetLighting, 0, true);
}
