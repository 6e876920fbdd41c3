// The render-state manager: every fixed-function state of the pipeline (blending, depth,
// culling, fog, alpha test, stencil, colour writes, lighting, and the sampling of 8 texture
// stages) as the runner's own small numbers, the values wanted now against the values last
// handed to the device state block, the dirty masks between them, and a stack of snapshots.
//
// Invariants between calls:
// - a state whose current and committed values differ has its dirty bit set; apart from the
//   wholesale marks of SetDefaults and ApplyAll, a set bit means the two values differ;
// - m_anyDirty is non-zero exactly when some dirty bit is set (the vertex builder ends its
//   batch on it);
// - 0 <= m_depth <= 31.
//
// Setting a state to its current value costs one comparison; setting it back to its committed
// value clears its bit, so a change undone before the next flush costs the device nothing.
#pragma once
#include <cstdint>

class IBuffer;
struct RValue;
// The device texture object of a texture entry; defined by the texture module.
struct GRTexture;

constexpr int32_t kRenderStateCount = 36;
constexpr int32_t kSamplerStageCount = 8;
constexpr int32_t kSamplerKindCount = 10;
constexpr int32_t kSamplerStateCount = kSamplerStageCount * kSamplerKindCount;
// Snapshots on the stack; a push at depth 31 overwrites the top entry and keeps the depth.
constexpr int32_t kRenderStateStackSize = 32;

// Render-state numbers.
enum RenderStateId : int32_t {
  kRsZEnable = 1,
  kRsFillMode = 2,
  kRsZWriteEnable = 4,
  kRsAlphaTestEnable = 5,
  kRsSrcBlend = 6,
  kRsDestBlend = 7,
  kRsCullMode = 8,
  kRsZFunc = 9,
  kRsAlphaRef = 10,
  kRsAlphaFunc = 11,
  kRsBlendEnable = 12,
  kRsFogEnable = 13,
  kRsFogColour = 15,
  kRsFogStart = 17,
  kRsFogEnd = 18,
  kRsLighting = 21,
  kRsColourWriteEnable = 24,
  kRsStencilEnable = 25,
  kRsStencilFail = 26,
  kRsStencilDepthFail = 27,
  kRsStencilPass = 28,
  kRsStencilFunc = 29,
  kRsStencilRef = 30,
  kRsStencilReadMask = 31,
  kRsStencilWriteMask = 32,
  kRsSepAlphaEnable = 33,
  kRsSrcBlendAlpha = 34,
  kRsDestBlendAlpha = 35,
};

// Sampler kinds (the same 10 for every stage).
enum SamplerKind : int32_t {
  kSsMagFilter = 0,
  kSsMinFilter = 1,
  kSsAddressU = 2,
  kSsAddressV = 3,
  kSsMipFilter = 4,
  kSsMinMip = 5,   // float
  kSsMaxMip = 6,   // float
  kSsMipBias = 7,  // float
  kSsMaxAniso = 8,
  kSsMipEnable = 9,
};

// Blend codes.
enum BlendCode : uint32_t {
  kBlendZero = 1, kBlendOne = 2, kBlendSrcColour = 3, kBlendInvSrcColour = 4, kBlendSrcAlpha = 5,
  kBlendInvSrcAlpha = 6, kBlendDestAlpha = 7, kBlendInvDestAlpha = 8, kBlendDestColour = 9,
  kBlendInvDestColour = 10, kBlendSrcAlphaSat = 11, kBlendFactor = 14, kBlendInvFactor = 15,
};

// Every value is stored as 32 bits; float states hold the bits of a float32.
struct RenderStateBlock {
  uint32_t render[kRenderStateCount];
  uint32_t sampler[kSamplerStateCount];  // stage * 10 + kind
  GRTexture* textures[kSamplerStageCount];
};

uint32_t RenderState_FloatBits(float f);
float RenderState_BitsFloat(uint32_t bits);

class RenderStateManager {
 public:
  RenderStateManager() { SetDefaults(); }

  // The caller keeps s in 0..35.
  void SetRenderState(int32_t s, uint32_t v) {
    if (v == m_current.render[s]) return;
    const uint64_t bit = uint64_t{1} << s;
    if (v != m_committed.render[s]) m_renderDirty |= bit;
    else m_renderDirty &= ~bit;
    m_current.render[s] = v;
    UpdateAnyDirty();
  }
  void SetRenderStateFloat(int32_t s, float v) { SetRenderState(s, RenderState_FloatBits(v)); }
  // Ignored when stage > 7 or kind > 9.
  void SetSamplerState(uint32_t stage, uint32_t kind, uint32_t v) {
    if (stage >= kSamplerStageCount || kind >= kSamplerKindCount) return;
    SetSamplerIndex(stage * kSamplerKindCount + kind, v);
  }
  uint32_t GetRenderState(uint32_t s) const { return s < kRenderStateCount ? m_current.render[s] : 0; }
  uint32_t GetSamplerState(uint32_t stage, uint32_t kind) const {
    return stage < kSamplerStageCount && kind < kSamplerKindCount ? m_current.sampler[stage * kSamplerKindCount + kind] : 0;
  }
  uint32_t GetCommittedSamplerState(uint32_t stage, uint32_t kind) const {
    return stage < kSamplerStageCount && kind < kSamplerKindCount ? m_committed.sampler[stage * kSamplerKindCount + kind]
                                                                  : 0;
  }
  // Records the texture bound to a stage (the texture binding also binds it on the device).
  void SetTexture(uint32_t stage, GRTexture* texture) {
    if (stage < kSamplerStageCount) m_committed.textures[stage] = texture;
  }
  GRTexture* GetTexture(uint32_t stage) const { return stage < kSamplerStageCount ? m_committed.textures[stage] : nullptr; }
  // A destroyed texture leaves no pointer behind: in the texture array and in every snapshot.
  void ForgetTexture(GRTexture* texture);

  // Hands the dirty states to the device state block, in state order.
  void Apply();
  // Marks everything dirty and applies it.
  void ApplyAll();
  void SetDefaults();

  void PushState();
  void PopState(bool restoreTextures);
  uint32_t PeekPrevState(uint32_t s) const;
  // Writes current render states 1..35 as 35 unsigned 32-bit values; returns 35.
  int32_t WriteStates(IBuffer* buffer) const;

  uint64_t RenderDirtyMask() const { return m_renderDirty; }
  uint64_t SamplerDirtyMask(int32_t word) const { return m_samplerDirty[word & 1]; }
  uint64_t AnyDirty() const { return m_anyDirty; }
  int32_t Depth() const { return m_depth; }
  const RenderStateBlock& Committed() const { return m_committed; }
  const RenderStateBlock& Current() const { return m_current; }

 private:
  void SetSamplerIndex(uint32_t j, uint32_t v) {
    if (v == m_current.sampler[j]) return;
    const uint64_t bit = uint64_t{1} << (j & 63);
    uint64_t& word = m_samplerDirty[j >> 6];
    if (v != m_committed.sampler[j]) word |= bit;
    else word &= ~bit;
    m_current.sampler[j] = v;
    UpdateAnyDirty();
  }
  void UpdateAnyDirty() { m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) != 0 ? 1 : 0); }

  uint64_t m_renderDirty = 0;
  uint64_t m_samplerDirty[2] = {0, 0};
  RenderStateBlock m_committed{};
  RenderStateBlock m_current{};  // its texture slots are not used
  uint64_t m_anyDirty = 0;
  RenderStateBlock m_stack[kRenderStateStackSize]{};
  int32_t m_depth = 0;
};

extern RenderStateManager g_RenderStateManager;

// Blend modes: 0 normal (5, 6), 1 add (5, 2), 2 max (5, 4), 3 subtract (1, 4); others normal.
void GR_BlendModeFactors(int32_t mode, uint32_t* source, uint32_t* destination);
void GR_SetBlendMode(int32_t mode);
void GR_SetLighting(bool on);
void GR_SetTextureInterpolation(bool on);
bool GR_GetTextureInterpolation();
// With a device: the state block's defaults, blending on, no texture on stage 0, the display's
// interpolation, a flush and a full apply.
void GR_ResetState();
// With a device: flush, then viewport and scissor (remembered as the current viewport).
void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_GetRenderSize(int32_t* width, int32_t* height);
// The pixel at (x, y) of the current render target as a number (format 6: the 32-bit pixel read
// as unsigned); false and the number 0 when no pixel comes back.
bool GR_GetPixel(int32_t x, int32_t y, RValue* result);

// Neighbours of the render state, matrices and the GPU-state builtins that are built by later
// modules; each entry has a working default.
struct GR_RenderNeighbours {
  // Binds a texture object to a pixel-shader stage on the device and records it in the manager
  // (Graphics::SetTexture).
  void (*bindStageTexture)(uint32_t stage, GRTexture* texture);
  // Releases the device resources of every texture object not marked keep (draw_texture_flush).
  void (*flushTextures)();
  // The view width and height of the camera being applied; false when there is none.
  bool (*appliedCameraSize)(float* width, float* height);
  // Sets the draw colour (0xAABBGGRR). Default: nothing.
  void (*setDrawColour)(uint32_t colour);
  // Reads a 1 x 1 rectangle of the current render target (GR_Screen_ReadPixels) asking for pixel
  // format 6; gives the pixel and the format delivered.
  bool (*readPixel)(int32_t x, int32_t y, int32_t targetWidth, int32_t targetHeight, uint32_t* pixel,
                    int32_t* format);
  // Surface_PixelToValue: the value of one pixel of a surface format.
  void (*pixelToValue)(RValue* result, uint32_t pixel, int32_t format);
};
extern GR_RenderNeighbours g_RenderNeighbours;
const GR_RenderNeighbours& GR_RenderNeighbours_Defaults();
