// The render-state manager: defaults, apply, the snapshot stack, and the functions on top of it.
#include "gfx/Graphics_RenderState.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Console.h"
#include "data/IBuffer.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"

// Keeps render and sampler states in two copies, the current one that callers change and the
// committed one that Apply brings level, with a dirty bit for each state. Apply sends just the
// marked states to the state block. PushState and PopState save and restore whole blocks on a
// fixed stack, taking textures from the committed side. The GR_ functions turn blend modes,
// filtering and the like into states, and reach texture binding and pixel reading through the
// replaceable table g_RenderNeighbours.
RenderStateManager g_RenderStateManager;

namespace {

void BindStageTexture(uint32_t stage, GRTexture* texture) { Graphics::SetTexture(stage, texture); }
void FlushTextures() { Graphics::FlushAllTextures(false); }
bool DefaultAppliedCameraSize(float*, float*) { return false; }
void DefaultSetDrawColour(uint32_t) {}
// One pixel of the frame being drawn; false when nothing comes back.
bool ReadScreenPixel(int32_t x, int32_t y, int32_t, int32_t, uint32_t* pixel, int32_t* format) {
  uint8_t* bytes = GR_Screen_ReadPixels(x, y, 1, 1, format);
  if (bytes == nullptr) return false;
  // At most 4 bytes fit in pixel. A narrower format fills only the first ones, so the caller
  // clears pixel beforehand.
  std::memcpy(pixel, bytes, static_cast<size_t>(std::min(GR_Surface_BytesPerPixel(*format), 4)));
  Code_Free(bytes);
  return true;
}
// Format 6 (rgba8unorm) gives the 32-bit pixel itself; the surface module knows the others.
void DefaultPixelToValue(RValue* result, uint32_t pixel, int32_t) { builtins::SetReal(result, pixel); }

constexpr GR_RenderNeighbours kDefaults = {BindStageTexture, FlushTextures, DefaultAppliedCameraSize,
                                           DefaultSetDrawColour, ReadScreenPixel, DefaultPixelToValue};
// The pixel format GR_GetPixel asks for: rgba8unorm.
constexpr int32_t kPixelFormatRgba8 = 6;

void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

void FlushBatch() {
  VertexBuilder_Flush();
}

// Render-state defaults; state 0 has none (SetDefaults keeps its value).
constexpr uint32_t kFloatOne = 0x3F800000u;
// The bit pattern of 16.0f; float states travel as raw 32-bit words.
constexpr uint32_t kFloat16 = 0x41800000u;
constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    0,          0, 3, 2, 1, 0, 5, 6, 0, 4,  // 0..9
    0,          5, 1, 0, 0, 0, 1, 0, kFloatOne, 0,  // 10..19 (17 fogstart 0.0, 18 fogend 1.0)
    0,          0, 0, 3, 15, 0, 1, 1, 1, 8,  // 20..29
    0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6,    // 30..35
};
constexpr uint32_t kSamplerDefaults[kSamplerKindCount] = {1, 1, 1, 1, 1, 0, kFloat16, 0, 16, 2};

}  // namespace

GR_RenderNeighbours g_RenderNeighbours = kDefaults;
const GR_RenderNeighbours& GR_RenderNeighbours_Defaults() { return kDefaults; }

uint32_t RenderState_FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
float RenderState_BitsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

void RenderStateManager::ForgetTexture(GRTexture* texture) {
  if (texture == nullptr) return;
  // Clears the pointer in the committed set and in the saved entries below m_depth, so that a
  // later PopState does not bind a texture that is gone.
  for (GRTexture*& t : m_committed.textures)
    if (t == texture) t = nullptr;
  for (int32_t e = 0; e < m_depth; ++e)
    for (GRTexture*& t : m_stack[e].textures)
      if (t == texture) t = nullptr;
}

void RenderStateManager::Apply() {
  if (m_renderDirty != 0) {
    // Bits above 35 (set wholesale by ApplyAll) have no state.
    uint64_t bits = m_renderDirty & ((uint64_t{1} << kRenderStateCount) - 1);
    // Takes the lowest set bit, then clears it: with bits 3 and 5 set, state 3 is sent first, then
    // state 5.
    while (bits != 0) {
      const int32_t s = std::countr_zero(bits);
      bits &= bits - 1;
      StateBlock_SetRenderState(s, m_current.render[s]);
      m_committed.render[s] = m_current.render[s];
    }
    m_renderDirty = 0;
  }
  if ((m_samplerDirty[0] | m_samplerDirty[1]) != 0) {
    for (int32_t word = 0; word < 2; ++word) {
      uint64_t bits = m_samplerDirty[word];
      while (bits != 0) {
        const int32_t j = word * 64 + std::countr_zero(bits);
        bits &= bits - 1;
        // Bits come out in rising order, so once j is past the last sampler state the rest of the
        // word is too.
        if (j >= kSamplerStateCount) break;
        // With ten kinds a stage, j 13 is stage 1, kind 3.
        StateBlock_SetSamplerState(static_cast<uint32_t>(j / kSamplerKindCount),
                                   static_cast<uint32_t>(j % kSamplerKindCount), m_current.sampler[j]);
        m_committed.sampler[j] = m_current.sampler[j];
      }
    }
    m_samplerDirty[0] = m_samplerDirty[1] = 0;
  }
  m_anyDirty = 0;
}

void RenderStateManager::ApplyAll() {
  // Marks each state so that it is sent again even where current and committed agree, as is needed
  // once the device's own states have been reset.
  m_renderDirty = ~uint64_t{0};
  m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
  Apply();
}

void RenderStateManager::SetDefaults() {
  m_renderDirty = ~uint64_t{0};
  m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
  // Both copies get the default, so comparing them would show no change; the masks set above are
  // what make the next Apply send them.
  for (int32_t s = 1; s < kRenderStateCount; ++s) m_committed.render[s] = m_current.render[s] = kRenderDefaults[s];
  m_current.render[0] = m_committed.render[0];
  for (int32_t j = 0; j < kSamplerStateCount; ++j)
    m_committed.sampler[j] = m_current.sampler[j] = kSamplerDefaults[j % kSamplerKindCount];
  for (GRTexture*& t : m_committed.textures) t = nullptr;
  UpdateAnyDirty();
}

void RenderStateManager::PushState() {
  RenderStateBlock& entry = m_stack[m_depth];
  std::memcpy(entry.render, m_current.render, sizeof entry.render);
  std::memcpy(entry.sampler, m_current.sampler, sizeof entry.sampler);
  std::memcpy(entry.textures, m_committed.textures, sizeof entry.textures);
  // The entry is written before this check. m_depth stops at the last index, so a push on a full
  // stack reuses that slot and does not run past the array.
  if (m_depth > kRenderStateStackSize - 2) {
    Trace("GPU state stack has run out of space\n");
  } else {
    ++m_depth;
  }
}

void RenderStateManager::PopState(bool restoreTextures) {
  if (m_depth < 1) {
    Trace("Attempting to drop below bottom of GPU state stack\n");
  } else {
    --m_depth;
  }
  const RenderStateBlock& entry = m_stack[m_depth];
  // Restored through the setters, not by memcpy as in PushState: a plain copy would change the
  // values without marking them dirty, and Apply would not send them.
  for (int32_t s = 0; s < kRenderStateCount; ++s) SetRenderState(s, entry.render[s]);
  for (uint32_t j = 0; j < kSamplerStateCount; ++j) SetSamplerIndex(j, entry.sampler[j]);
  if (restoreTextures) {
    // Queued vertices still need the old textures, so they are drawn before any stage is rebound.
    FlushBatch();
    for (uint32_t stage = 0; stage < kSamplerStageCount; ++stage)
      g_RenderNeighbours.bindStageTexture(stage, entry.textures[stage]);
  }
}

uint32_t RenderStateManager::PeekPrevState(uint32_t s) const {
  if (m_depth < 1) {
    Trace("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (s >= kRenderStateCount) return 0;
  return m_stack[m_depth - 1].render[s];
}

int32_t RenderStateManager::WriteStates(IBuffer* buffer) const {
  // State 0 is left out: 35 values of 4 bytes are written, starting at state 1. The count is
  // returned even for a null buffer.
  if (buffer != nullptr) buffer->WriteData(&m_current.render[1], 4, kRenderStateCount - 1);
  return kRenderStateCount - 1;
}

// ---- functions on top of the manager ------------------------------------------------------------

void GR_BlendModeFactors(int32_t mode, uint32_t* source, uint32_t* destination) {
  // Mode 1 adds the source scaled by its alpha, 2 and 3 weight the destination by one minus the
  // source colour, and any other value, 0 included, gives normal alpha blending.
  switch (mode) {
    case 1: *source = kBlendSrcAlpha, *destination = kBlendOne; break;
    case 2: *source = kBlendSrcAlpha, *destination = kBlendInvSrcColour; break;
    case 3: *source = kBlendZero, *destination = kBlendInvSrcColour; break;
    default: *source = kBlendSrcAlpha, *destination = kBlendInvSrcAlpha; break;
  }
}

void GR_SetBlendMode(int32_t mode) {
  uint32_t source = 0, destination = 0;
  GR_BlendModeFactors(mode, &source, &destination);
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(kRsSrcBlend, source);
  m.SetRenderState(kRsSrcBlendAlpha, source);
  m.SetRenderState(kRsDestBlend, destination);
  m.SetRenderState(kRsDestBlendAlpha, destination);
}

void GR_SetLighting(bool on) { g_RenderStateManager.SetRenderState(kRsLighting, on ? 1 : 0); }

void GR_SetTextureInterpolation(bool on) {
  for (uint32_t stage = 0; stage < kSamplerStageCount; ++stage) {
    g_RenderStateManager.SetSamplerState(stage, kSsMagFilter, on ? 1 : 0);
    g_RenderStateManager.SetSamplerState(stage, kSsMinFilter, on ? 1 : 0);
  }
}

// Stage 0 answers for all stages, which holds while they are set together by
// GR_SetTextureInterpolation.
bool GR_GetTextureInterpolation() { return g_RenderStateManager.GetSamplerState(0, kSsMagFilter) == 1; }

void GR_ResetState() {
  if (GR_D3D_Device == nullptr) return;
  StateBlock_Reset();
  g_RenderStateManager.SetRenderState(kRsBlendEnable, 1);
  g_RenderNeighbours.bindStageTexture(0, nullptr);
  GR_SetTextureInterpolation(g_Display.textureInterpolation);
  FlushBatch();
  // Comes last, so that the whole set, including the values just changed, goes out after the
  // reset.
  g_RenderStateManager.ApplyAll();
}

void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (GR_D3D_Device == nullptr) return;
  // Vertices queued so far belong to the old viewport.
  FlushBatch();
  GR_D3D_SetViewportRect(x, y, width, height);
}

void GR_GetRenderSize(int32_t* width, int32_t* height) {
  *width = g_Display.renderWidth;
  *height = g_Display.renderHeight;
}

bool GR_GetPixel(int32_t x, int32_t y, RValue* result) {
  uint32_t pixel = 0;
  // Both a request and an answer: the reader may put another format here, and pixelToValue then
  // gets that one.
  int32_t format = kPixelFormatRgba8;
  if (!g_RenderNeighbours.readPixel(x, y, g_Display.renderWidth, g_Display.renderHeight, &pixel, &format)) {
    builtins::SetReal(result, 0);
    return false;
  }
  g_RenderNeighbours.pixelToValue(result, pixel, format);
  // Brings a number into the unsigned 32-bit range: -1 becomes 4294967295. Other kinds pass
  // unchanged.
  if (RValue_GetKind(result) == kKindNumber)
    builtins::SetReal(result, static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(result->val))));
  return true;
}
