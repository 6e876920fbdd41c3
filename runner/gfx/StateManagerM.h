// The device state block: the pipeline's fixed-function settings as the device wants them, a
// word of dirty flags, and the state objects and constant buffers built from them. Right before
// each draw StateManager_Apply rebuilds and binds exactly the objects whose flags are set.
//
// Constant buffers are std140 uniform blocks of the built-in GLSL shaders, bound to their
// slots; their byte layouts below are those blocks' layouts.
#pragma once
#include <cstdint>

namespace plat {
class GpuResource;
class GpuStateObject;
}  // namespace plat

// Dirty flags.
constexpr uint32_t kStateDirtyMatrices = 0x0001;     // vertex constant buffer 0
constexpr uint32_t kStateDirtyBlend = 0x0002;
constexpr uint32_t kStateDirtyDepthStencil = 0x0004;
constexpr uint32_t kStateDirtyRasterizer = 0x0008;
constexpr uint32_t kStateDirtySampler0 = 0x0010;     // << stage
constexpr uint32_t kStateDirtySamplers = 0x0FF0;
constexpr uint32_t kStateDirtyPixelMaterial = 0x1000;   // pixel constant buffer 0
constexpr uint32_t kStateDirtyVertexMaterial = 0x2000;  // vertex constant buffer 1
constexpr uint32_t kStateDirtyLights = 0x4000;          // vertex constant buffer 2
constexpr uint32_t kStateDirtyConstants = kStateDirtyMatrices | kStateDirtyPixelMaterial | kStateDirtyVertexMaterial |
                                          kStateDirtyLights;
// Everything but the matrices, as StateBlock_Reset and StateBlock_Restore mark it.
constexpr uint32_t kStateDirtyAllButMatrices = 0x3FFE;

struct StateBlock {
  int32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
  int32_t colourWriteMask;
  uint8_t blendEnable;
  uint8_t depthEnable;
  int32_t depthFunc;
  uint8_t depthWriteEnable;
  uint8_t lightingEnable;
  int32_t cullMode;
  int32_t fillMode;
  int32_t magFilter[8], minFilter[8], mipFilter[8], addressU[8], addressV[8];
  float minMip[8], maxMip[8], mipBias[8];
  int32_t maxAniso[8];
  uint8_t alphaTestEnable;
  int32_t alphaRef;
  uint8_t fogEnable;
  int32_t fogColour;
  float fogStart, fogEnd;
  uint8_t stencilEnable;
  int32_t stencilRef, stencilReadMask, stencilWriteMask, stencilFunc;
  int32_t stencilFail, stencilDepthFail, stencilPass;
};

extern StateBlock g_StateBlock;
// Mirrors the block's lighting enable for the vertex builder's choice of the lit shader pair.
extern bool g_StateLighting;

struct StateManager {
  uint32_t dirty = 0xFFFFFFFFu;
  plat::GpuStateObject* blend = nullptr;
  plat::GpuStateObject* rasterizer = nullptr;
  plat::GpuStateObject* depthStencil = nullptr;
  plat::GpuStateObject* samplers[8] = {};
  plat::GpuResource* vertexBuffer0 = nullptr;  // ModelViewProjectionConstantBuffer, 192 bytes
  plat::GpuResource* vertexBuffer2 = nullptr;  // LightingConstantBuffer, 528 bytes
  plat::GpuResource* pixelBuffer0 = nullptr;   // pixel MaterialConstantBuffer, 32 bytes
  plat::GpuResource* vertexBuffer1 = nullptr;  // vertex MaterialConstantBuffer, 16 bytes
};
extern StateManager g_StateManager;

// Constant-buffer layouts (std140; every field 32 bits, packed in this order).
struct ModelViewProjectionConstantBuffer {
  float worldmat[16];
  float worldviewmat[16];
  float worldviewprojmat[16];
};
struct VertexMaterialConstantBuffer {
  int32_t lightingenable;
  int32_t fogenable;
  float fogstart;
  float rcpfogrange;
};
struct ShaderLight {
  float posdir[3];
  float range;
  float diffusecol[4];
};
struct LightingConstantBuffer {
  float ambientcol[4];
  ShaderLight m_dirlights[8];
  ShaderLight m_pointlights[8];
};
// The GLSL block declares fogcol as three floats (fogcol_r, fogcol_g, fogcol_b) so that std140
// keeps them packed after fogenable.
struct PixelMaterialConstantBuffer {
  int32_t fogenable;
  float fogcol[3];
  int32_t alphatestenable;
  float alpharef;
  uint32_t reserved[2];
};
static_assert(sizeof(ModelViewProjectionConstantBuffer) == 192);
static_assert(sizeof(VertexMaterialConstantBuffer) == 16);
static_assert(sizeof(LightingConstantBuffer) == 528);
static_assert(sizeof(PixelMaterialConstantBuffer) == 32);

// Writes one render state into the block and marks what it feeds; states without a device
// effect (0, 3, 11, 14, 16, 19, 20, 22, 23, 33) are ignored.
void StateBlock_SetRenderState(int32_t state, uint32_t value);
// Writes sampler kinds 0..8 of stages 0..7; marks the stage only while a texture is bound to it.
void StateBlock_SetSamplerState(uint32_t stage, uint32_t kind, uint32_t value);
// The texture binding reports each stage's binding; binding a texture marks the stage's sampler.
void StateBlock_SetStageTexture(uint32_t stage, bool bound);
// Blend factors (one, zero, one, zero), no culling, lighting on, blending off, depth on, solid.
void StateBlock_Reset();
void StateBlock_Save();
void StateBlock_Restore();
void StateBlock_MarkDirty(uint32_t flags);
void StateBlock_MarkAllDirty();

// Called right before each draw; builtIn: the runner's own shaders are bound.
void StateManager_Apply(bool builtIn);
void StateManager_ReleaseAll();

// The contents each constant buffer gets at upload.
void StateManager_FillMatrices(ModelViewProjectionConstantBuffer* out);
void StateManager_FillVertexMaterial(VertexMaterialConstantBuffer* out);
void StateManager_FillPixelMaterial(PixelMaterialConstantBuffer* out);
