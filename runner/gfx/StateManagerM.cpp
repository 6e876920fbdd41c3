// The device state block and the state objects and constant buffers built from it.
//
// What the built-in shaders do with these buffers (they live with the vertex builder; the
// decisions are fixed here, next to the buffers they read):
// - Alpha test: with `alphatestenable` set, a pixel is discarded unless its alpha is greater
//   than `alpharef` (alpha reference / 255), i.e. "greater", the default of the stored-only
//   alpha function state 11. A reference of 0 so discards only fully transparent pixels.
// - Lighting (the lit vertex shader, `lightingenable` set): normals are taken through the
//   world matrix (w = 0) and normalised; positions through the world matrix. For directional
//   light i, `posdir` is the direction the light travels, so it adds
//   max(0, dot(N, -posdir)) * diffusecol. For point light i, with L = posdir - P and d = |L|,
//   it adds max(0, dot(N, L / d)) * max(0, 1 - d / range) * diffusecol (nothing when d is 0 or
//   range is not above 0). The lit colour is vertex colour * min(ambientcol + sum, 1) for red,
//   green and blue; alpha is the vertex alpha unchanged. Neutral entries (black) add nothing,
//   so both arrays are always summed in full.
// - Matrices are declared layout(row_major) and positions transformed as `vec4(p, 1) * M`.
#include "gfx/StateManagerM.h"

#include <cfloat>
#include <cstring>
#include <type_traits>

#include "core/Console.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Lights.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "platform/gpu.h"

using namespace plat;

StateBlock g_StateBlock{};
bool g_StateLighting = false;
StateManager g_StateManager;

namespace {

constexpr const char* kSourcePath = "Files/Graphics_API/WinMetro/StateManagerM.cpp";
// The lines the creation reports name, one per call site.
constexpr int32_t kLineBuffer0 = 425, kLineBuffer1 = 708, kLineBuffer2 = 745, kLinePixelBuffer = 671;
constexpr int32_t kLineBlend = 469, kLineDepthStencil = 507, kLineRasterizer = 534;

StateBlock g_savedBlock{};
bool g_stageTextureBound[kSamplerStageCount] = {};

template <typename T>
void ReleaseObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Built state objects by description, so that switching between a few states (blending off and
// on around some drawing, say) binds objects built before instead of building one per change,
// as the device itself does for equal descriptions. Descriptions are compared byte for byte, so
// each is built over zeroed bytes. Bounded; emptied with every other device object.
template <typename Desc>
class StateCache {
 public:
  // Each kind keeps this many; past it, objects are built without being kept.
  static constexpr int kEntries = 16;

  static void Zero(Desc* d) { std::memset(static_cast<void*>(d), 0, sizeof(Desc)); }
  // The kept object of an equal description (a new reference), else null.
  GpuStateObject* Find(const Desc& d) {
    for (int i = 0; i < m_count; ++i) {
      if (std::memcmp(&m_descs[i], &d, sizeof(Desc)) == 0) {
        m_objects[i]->AddRef();
        return m_objects[i];
      }
    }
    return nullptr;
  }
  void Keep(const Desc& d, GpuStateObject* object) {
    if (object == nullptr || m_count == kEntries) return;
    std::memcpy(static_cast<void*>(&m_descs[m_count]), &d, sizeof(Desc));
    object->AddRef();
    m_objects[m_count++] = object;
  }
  void Clear() {
    for (int i = 0; i < m_count; ++i) m_objects[i]->Release();
    m_count = 0;
  }

 private:
  static_assert(std::is_trivially_copyable_v<Desc>);
  Desc m_descs[kEntries];
  GpuStateObject* m_objects[kEntries] = {};
  int m_count = 0;
};
StateCache<GpuBlendDesc> g_blendCache;
StateCache<GpuDepthStencilDesc> g_depthStencilCache;
StateCache<GpuRasterizerDesc> g_rasterizerCache;
StateCache<GpuSamplerDesc> g_samplerCache;

// Binds the kept object of the description, or builds (reporting a failure) and keeps one.
template <typename Desc, typename Create>
GpuStateObject* Build(StateCache<Desc>& cache, const Desc& desc, Create create, const char* call, const char* path,
                      int32_t line) {
  if (GpuStateObject* kept = cache.Find(desc)) return kept;
  GpuStateObject* object = nullptr;
  const int32_t r = create(desc, &object);
  if (r < 0) object = nullptr;
  GR_D3D_CheckResult(r, call, path, line);
  cache.Keep(desc, object);
  return object;
}

// Colour blend map: 2..11, 14 and 15 keep their number; anything else is zero.
GpuBlend ColourBlend(int32_t code) {
  if ((code >= 2 && code <= 11) || code == 14 || code == 15) return static_cast<GpuBlend>(code);
  return kGpuBlendZero;
}
// Alpha blend map: the colour factors become their alpha counterparts.
GpuBlend AlphaBlend(int32_t code) {
  switch (code) {
    case 3: return kGpuBlendSrcAlpha;
    case 4: return kGpuBlendInvSrcAlpha;
    case 9: return kGpuBlendDestAlpha;
    case 10: return kGpuBlendInvDestAlpha;
    case 2: case 5: case 6: case 7: case 8: case 11: case 14: case 15: return static_cast<GpuBlend>(code);
    default: return kGpuBlendZero;
  }
}
GpuComparison Comparison(int32_t code) {
  return code >= 1 && code <= 7 ? static_cast<GpuComparison>(code) : kGpuCmpAlways;
}
GpuStencilOp StencilOp(int32_t code) {
  return code >= 2 && code <= 8 ? static_cast<GpuStencilOp>(code) : kGpuStencilKeep;
}

// Creates a constant buffer of the given size when missing; false when there is none after.
bool EnsureBuffer(GpuResource*& buffer, uint32_t bytes, int32_t line) {
  if (buffer != nullptr) return true;
  GpuBufferDesc desc;
  desc.byteWidth = bytes;
  desc.usage = kGpuUsageDefault;
  desc.bindFlags = kGpuBindConstantBuffer;
  const int32_t r = GR_D3D_Device->CreateBuffer(desc, nullptr, &buffer);
  if (r < 0) buffer = nullptr;
  GR_D3D_CheckResult(r, "GR_D3D_Device->CreateBuffer", kSourcePath, line);
  return buffer != nullptr;
}

template <typename T>
void Upload(GpuResource* buffer, const T& contents) {
  if (buffer != nullptr) GR_D3D_Context->UpdateSubresource(buffer, 0, nullptr, &contents, 0);
}

void BuildSampler(uint32_t s) {
  const StateBlock& b = g_StateBlock;
  GpuSamplerDesc desc;
  StateCache<GpuSamplerDesc>::Zero(&desc);
  if (b.mipFilter[s] == 2) {
    desc.filter = kGpuFilterAnisotropic;
  } else {
    desc.filter = static_cast<GpuFilter>((b.minFilter[s] == 1 ? kGpuFilterMinLinear : 0) |
                                         (b.magFilter[s] == 1 ? kGpuFilterMagLinear : 0) |
                                         (b.mipFilter[s] == 1 ? kGpuFilterMipLinear : 0));
  }
  desc.addressU = b.addressU[s] == 0 ? kGpuAddressWrap : kGpuAddressClamp;
  desc.addressV = b.addressV[s] == 0 ? kGpuAddressWrap : kGpuAddressClamp;
  desc.addressW = kGpuAddressClamp;
  desc.mipLodBias = b.mipBias[s];
  desc.maxAnisotropy = static_cast<uint32_t>(b.maxAniso[s]);
  desc.minLod = b.minMip[s];
  desc.maxLod = g_Display.featureLevel <= kGpuLevel9_3 ? FLT_MAX : b.maxMip[s];
  ReleaseObject(g_StateManager.samplers[s]);
  g_StateManager.samplers[s] = Build(
      g_samplerCache, desc, [](const GpuSamplerDesc& d, GpuStateObject** out) { return GR_D3D_Device->CreateSamplerState(d, out); },
      "", "", 0);
}

}  // namespace

// ---- the block ----------------------------------------------------------------------------------

void StateBlock_SetRenderState(int32_t state, uint32_t value) {
  StateBlock& b = g_StateBlock;
  StateManager& m = g_StateManager;
  const auto i = static_cast<int32_t>(value);
  const uint8_t on = value != 0 ? 1 : 0;
  switch (state) {
    case kRsZEnable:
      b.depthEnable = on;
      if (!g_bSecondGenerationData) b.depthWriteEnable = on;
      m.dirty |= kStateDirtyDepthStencil;
      break;
    case kRsFillMode: b.fillMode = i, m.dirty |= kStateDirtyRasterizer; break;
    case kRsZWriteEnable: b.depthWriteEnable = on, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsAlphaTestEnable: b.alphaTestEnable = on, m.dirty |= kStateDirtyPixelMaterial; break;
    case kRsSrcBlend: b.srcBlend = i, m.dirty |= kStateDirtyBlend; break;
    case kRsDestBlend: b.destBlend = i, m.dirty |= kStateDirtyBlend; break;
    case kRsCullMode: b.cullMode = i, m.dirty |= kStateDirtyRasterizer; break;
    case kRsZFunc: b.depthFunc = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsAlphaRef: b.alphaRef = i, m.dirty |= kStateDirtyPixelMaterial; break;
    case kRsBlendEnable: b.blendEnable = on, m.dirty |= kStateDirtyBlend; break;
    case kRsFogEnable: b.fogEnable = on, m.dirty |= kStateDirtyPixelMaterial | kStateDirtyVertexMaterial; break;
    case kRsFogColour: b.fogColour = i, m.dirty |= kStateDirtyPixelMaterial; break;
    case kRsFogStart: b.fogStart = RenderState_BitsFloat(value), m.dirty |= kStateDirtyVertexMaterial; break;
    case kRsFogEnd: b.fogEnd = RenderState_BitsFloat(value), m.dirty |= kStateDirtyVertexMaterial; break;
    case kRsLighting:
      b.lightingEnable = on;
      g_StateLighting = on != 0;
      m.dirty |= kStateDirtyVertexMaterial;
      break;
    case kRsColourWriteEnable: b.colourWriteMask = i, m.dirty |= kStateDirtyBlend; break;
    case kRsStencilEnable: b.stencilEnable = on, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilFail: b.stencilFail = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilDepthFail: b.stencilDepthFail = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilPass: b.stencilPass = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilFunc: b.stencilFunc = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilRef: b.stencilRef = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilReadMask: b.stencilReadMask = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsStencilWriteMask: b.stencilWriteMask = i, m.dirty |= kStateDirtyDepthStencil; break;
    case kRsSrcBlendAlpha: b.srcBlendAlpha = i, m.dirty |= kStateDirtyBlend; break;
    case kRsDestBlendAlpha: b.destBlendAlpha = i, m.dirty |= kStateDirtyBlend; break;
    default: break;  // no device effect
  }
}

void StateBlock_SetSamplerState(uint32_t stage, uint32_t kind, uint32_t value) {
  // The arrays hold stages 0..7; a stage of 8 would write past them, so it is ignored too.
  if (stage >= kSamplerStageCount) return;
  StateBlock& b = g_StateBlock;
  const auto i = static_cast<int32_t>(value);
  switch (kind) {
    case kSsMagFilter: b.magFilter[stage] = i; break;
    case kSsMinFilter: b.minFilter[stage] = i; break;
    case kSsAddressU: b.addressU[stage] = i; break;
    case kSsAddressV: b.addressV[stage] = i; break;
    case kSsMipFilter: b.mipFilter[stage] = i; break;
    case kSsMinMip: b.minMip[stage] = RenderState_BitsFloat(value); break;
    case kSsMaxMip: b.maxMip[stage] = RenderState_BitsFloat(value); break;
    case kSsMipBias: b.mipBias[stage] = RenderState_BitsFloat(value); break;
    case kSsMaxAniso: b.maxAniso[stage] = i; break;
    default: return;
  }
  if (g_stageTextureBound[stage]) g_StateManager.dirty |= kStateDirtySampler0 << stage;
}

void StateBlock_SetStageTexture(uint32_t stage, bool bound) {
  if (stage >= kSamplerStageCount) return;
  g_stageTextureBound[stage] = bound;
  if (bound) g_StateManager.dirty |= kStateDirtySampler0 << stage;
}

void StateBlock_Reset() {
  StateBlock& b = g_StateBlock;
  b.srcBlend = kBlendOne;
  b.destBlend = kBlendZero;
  b.srcBlendAlpha = kBlendOne;
  b.destBlendAlpha = kBlendZero;
  b.cullMode = 0;
  b.lightingEnable = 1;
  g_StateLighting = true;
  b.blendEnable = 0;
  b.depthEnable = 1;
  b.fillMode = 3;
  g_StateManager.dirty |= kStateDirtyAllButMatrices;
}

void StateBlock_Save() { g_savedBlock = g_StateBlock; }

void StateBlock_Restore() {
  g_StateBlock = g_savedBlock;
  g_StateManager.dirty |= kStateDirtyAllButMatrices;
  g_StateLighting = g_StateBlock.lightingEnable != 0;
}

void StateBlock_MarkDirty(uint32_t flags) { g_StateManager.dirty |= flags; }
void StateBlock_MarkAllDirty() { g_StateManager.dirty = 0xFFFFFFFFu; }

// ---- constant-buffer contents -------------------------------------------------------------------

void StateManager_FillMatrices(ModelViewProjectionConstantBuffer* out) {
  std::memcpy(out->worldmat, g_Matrices[kMatrixWorld], sizeof out->worldmat);
  std::memcpy(out->worldviewmat, g_Matrices[kMatrixWorldView], sizeof out->worldviewmat);
  Matrix_Multiply(out->worldviewprojmat, g_Matrices[kMatrixWorldView], g_Matrices[kMatrixProjection]);
}

void StateManager_FillVertexMaterial(VertexMaterialConstantBuffer* out) {
  const StateBlock& b = g_StateBlock;
  out->lightingenable = b.lightingEnable;
  out->fogenable = b.fogEnable;
  out->fogstart = b.fogStart;
  const float range = b.fogEnd - b.fogStart;
  out->rcpfogrange = range > 0 ? 1.0f / range : 1.0f;
}

void StateManager_FillPixelMaterial(PixelMaterialConstantBuffer* out) {
  const StateBlock& b = g_StateBlock;
  out->fogenable = b.fogEnable;
  constexpr float kByte = 1.0f / 255.0f;
  out->fogcol[0] = static_cast<float>(b.fogColour & 0xFF) * kByte;
  out->fogcol[1] = static_cast<float>((b.fogColour >> 8) & 0xFF) * kByte;
  out->fogcol[2] = static_cast<float>((b.fogColour >> 16) & 0xFF) * kByte;
  out->alphatestenable = b.alphaTestEnable;
  out->alpharef = static_cast<float>(b.alphaRef) / 255.0f;
  out->reserved[0] = out->reserved[1] = 0;
}

// ---- apply --------------------------------------------------------------------------------------

void StateManager_Apply(bool builtIn) {
  StateManager& m = g_StateManager;
  if (m.dirty == 0 || GR_D3D_Device == nullptr) return;
  const StateBlock& b = g_StateBlock;
  GpuDevice* context = GR_D3D_Context;
  if (builtIn) {
    if ((m.dirty & kStateDirtyMatrices) != 0 && EnsureBuffer(m.vertexBuffer0, 192, kLineBuffer0)) {
      ModelViewProjectionConstantBuffer contents;
      StateManager_FillMatrices(&contents);
      Upload(m.vertexBuffer0, contents);
      context->VSSetConstantBuffers(0, 1, &m.vertexBuffer0);
    }
    if ((m.dirty & kStateDirtyVertexMaterial) != 0 && EnsureBuffer(m.vertexBuffer1, 16, kLineBuffer1)) {
      VertexMaterialConstantBuffer contents;
      StateManager_FillVertexMaterial(&contents);
      Upload(m.vertexBuffer1, contents);
      context->VSSetConstantBuffers(1, 1, &m.vertexBuffer1);
    }
    if ((m.dirty & kStateDirtyLights) != 0 && EnsureBuffer(m.vertexBuffer2, 528, kLineBuffer2)) {
      LightingConstantBuffer contents;
      Lights_FillBuffer(&contents);
      Upload(m.vertexBuffer2, contents);
      context->VSSetConstantBuffers(2, 1, &m.vertexBuffer2);
    }
    if ((m.dirty & kStateDirtyPixelMaterial) != 0 && EnsureBuffer(m.pixelBuffer0, 32, kLinePixelBuffer)) {
      PixelMaterialConstantBuffer contents;
      StateManager_FillPixelMaterial(&contents);
      Upload(m.pixelBuffer0, contents);
      context->PSSetConstantBuffers(0, 1, &m.pixelBuffer0);
    }
  }
  if ((m.dirty & kStateDirtyBlend) != 0) {
    ReleaseObject(m.blend);
    GpuBlendDesc desc;
    StateCache<GpuBlendDesc>::Zero(&desc);
    desc.blendEnable = b.blendEnable != 0;
    desc.srcBlend = ColourBlend(b.srcBlend);
    desc.destBlend = ColourBlend(b.destBlend);
    desc.blendOp = kGpuBlendOpAdd;
    desc.srcBlendAlpha = AlphaBlend(b.srcBlendAlpha);
    desc.destBlendAlpha = AlphaBlend(b.destBlendAlpha);
    desc.blendOpAlpha = kGpuBlendOpAdd;
    desc.writeMask = static_cast<uint8_t>(b.colourWriteMask & 0xF);
    m.blend = Build(
        g_blendCache, desc, [](const GpuBlendDesc& d, GpuStateObject** out) { return GR_D3D_Device->CreateBlendState(d, out); },
        "GR_D3D_Device->CreateBlendState", kSourcePath, kLineBlend);
    const float factor[4] = {0, 0, 0, 0};
    context->OMSetBlendState(m.blend, factor);
  }
  if ((m.dirty & kStateDirtyDepthStencil) != 0) {
    ReleaseObject(m.depthStencil);
    GpuDepthStencilDesc desc;
    StateCache<GpuDepthStencilDesc>::Zero(&desc);
    desc.depthEnable = b.depthEnable != 0;
    desc.depthWrite = b.depthWriteEnable != 0;
    desc.depthFunc = Comparison(b.depthFunc);
    desc.stencilEnable = b.stencilEnable != 0;
    desc.stencilReadMask = static_cast<uint8_t>(b.stencilReadMask & 0xFF);
    desc.stencilWriteMask = static_cast<uint8_t>(b.stencilWriteMask & 0xFF);
    desc.front.failOp = StencilOp(b.stencilFail);
    desc.front.depthFailOp = StencilOp(b.stencilDepthFail);
    desc.front.passOp = StencilOp(b.stencilPass);
    desc.front.func = Comparison(b.stencilFunc);
    desc.back = desc.front;
    m.depthStencil = Build(
        g_depthStencilCache, desc,
        [](const GpuDepthStencilDesc& d, GpuStateObject** out) { return GR_D3D_Device->CreateDepthStencilState(d, out); },
        "GR_D3D_Device->CreateDepthStencilState", kSourcePath, kLineDepthStencil);
    context->OMSetDepthStencilState(m.depthStencil, static_cast<uint32_t>(b.stencilRef));
  }
  if ((m.dirty & kStateDirtyRasterizer) != 0) {
    ReleaseObject(m.rasterizer);
    GpuRasterizerDesc desc;
    StateCache<GpuRasterizerDesc>::Zero(&desc);
    desc.fill = b.fillMode == 1 || b.fillMode == 2 ? kGpuFillWireframe : kGpuFillSolid;
    desc.cull = b.cullMode == 1 ? kGpuCullFront : b.cullMode == 2 ? kGpuCullBack : kGpuCullNone;
    desc.frontCounterClockwise = false;
    desc.depthBias = 0;
    desc.slopeScaledDepthBias = 0;
    desc.depthClip = true;
    desc.scissorEnable = true;
    desc.multisample = false;
    m.rasterizer = Build(
        g_rasterizerCache, desc,
        [](const GpuRasterizerDesc& d, GpuStateObject** out) { return GR_D3D_Device->CreateRasterizerState(d, out); },
        "GR_D3D_Device->CreateRasterizerState", kSourcePath, kLineRasterizer);
    context->RSSetState(m.rasterizer);
  }
  if ((m.dirty & kStateDirtySamplers) != 0) {
    int32_t highest = -1;
    for (uint32_t s = 0; s < kSamplerStageCount; ++s) {
      const uint32_t flag = kStateDirtySampler0 << s;
      if ((m.dirty & flag) == 0) continue;
      BuildSampler(s);
      m.dirty &= ~flag;
      highest = static_cast<int32_t>(s);
    }
    context->PSSetSamplers(0, static_cast<uint32_t>(highest + 1), m.samplers);
  }
  m.dirty = builtIn ? (m.dirty & kStateDirtySamplers) : (m.dirty & kStateDirtyConstants);
}

void StateManager_ReleaseAll() {
  StateManager& m = g_StateManager;
  ReleaseObject(m.blend);
  ReleaseObject(m.rasterizer);
  ReleaseObject(m.depthStencil);
  for (GpuStateObject*& s : m.samplers) ReleaseObject(s);
  ReleaseObject(m.vertexBuffer0);
  ReleaseObject(m.vertexBuffer1);
  ReleaseObject(m.vertexBuffer2);
  ReleaseObject(m.pixelBuffer0);
  g_blendCache.Clear();
  g_depthStencilCache.Clear();
  g_rasterizerCache.Clear();
  g_samplerCache.Clear();
}
