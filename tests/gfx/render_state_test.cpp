// The render-state manager and the device state block on the null device: dirty masks and the
// one-compare rule, the snapshot stack and its limits, apply into the block, the value maps into
// state objects, sampler marking by bound textures, constant-buffer contents and the lights.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "core/Code_Error.h"
#include "data/IBuffer.h"
#include "render_fixture.h"

using namespace plat;

namespace {

// Checks the render-state path without looking at pixels, by reading the dirty masks, the state
// block's fields, the descriptions of the bound state objects and the constant-buffer contents. A
// test sets wanted values on the manager; applying the manager hands the changed ones to the
// block, which marks what they affect; flushing the state manager then builds or finds the state
// objects and, for a built-in shader, uploads the buffers. These stages share globals, which the
// world member resets for every test. It does not reset the data-generation flag, so the set-up
// does.
class RenderStateTest : public ::testing::Test {
 protected:
  // Depth writes follow the loaded game's data generation: start from first-generation data
  // whatever game an earlier test of the process loaded.
  void SetUp() override { g_bSecondGenerationData = false; }

  // Built as a member, so the globals are already reset when SetUp runs. Its console collects the
  // messages that the snapshot tests compare.
  gfx_test::RenderStateWorld world_;
  RenderStateManager& m = g_RenderStateManager;
};

TEST_F(RenderStateTest, DirtyMasksTrackCommittedValues) {
  EXPECT_NE(m.AnyDirty(), 0u);  // the defaults are all dirty until applied
  m.ApplyAll();
  EXPECT_EQ(m.RenderDirtyMask(), 0u);
  EXPECT_EQ(m.AnyDirty(), 0u);

  // Off and on again before a flush: every mask clear, the batch unbroken.
  m.SetRenderState(kRsBlendEnable, 0);
  // A render state's bit in the mask is its own number.
  EXPECT_EQ(m.RenderDirtyMask(), uint64_t{1} << kRsBlendEnable);
  EXPECT_EQ(m.AnyDirty(), uint64_t{1} << kRsBlendEnable);
  m.SetRenderState(kRsBlendEnable, 1);
  EXPECT_EQ(m.RenderDirtyMask(), 0u);
  EXPECT_EQ(m.AnyDirty(), 0u);

  // Sampler bits: stage 5 magfilter is bit 50 of word 0, stage 7 mipenable bit 15 of word 1.
  m.SetSamplerState(5, kSsMagFilter, 0);
  // The bit is stage * 10 + state number, counted on through the 64-bit words: stage 5's first
  // state is bit 50, and stage 7's last is 79, which is 64 + 15.
  EXPECT_EQ(m.SamplerDirtyMask(0), uint64_t{1} << 50);
  // The sampler change shows up here as 1 and not as bit 50, so a non-zero result says that
  // something is dirty but not which sampler state.
  EXPECT_EQ(m.AnyDirty(), 1u);
  m.SetSamplerState(7, kSsMipEnable, 0);
  EXPECT_EQ(m.SamplerDirtyMask(1), uint64_t{1} << 15);
  m.SetSamplerState(8, kSsMagFilter, 0);  // ignored
  m.SetSamplerState(0, 10, 0);            // ignored
  // The getters answer 0 for a stage or state out of range, as the setters above ignore one.
  EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
  EXPECT_EQ(m.GetRenderState(36), 0u);
  // The wanted value is already 0, but the committed one stays at the default 1 until the next
  // apply.
  EXPECT_EQ(m.GetCommittedSamplerState(5, kSsMagFilter), 1u);

  // Clears the marks left by the first apply, so that those checked below come from this one
  // alone.
  g_StateManager.dirty = 0;
  m.SetRenderState(kRsCullMode, 2);
  m.Apply();
  EXPECT_EQ(m.AnyDirty(), 0u);
  EXPECT_EQ(m.SamplerDirtyMask(0) | m.SamplerDirtyMask(1), 0u);
  EXPECT_EQ(m.GetCommittedSamplerState(5, kSsMagFilter), 0u);
  EXPECT_EQ(g_StateBlock.magFilter[5], 0);
  EXPECT_EQ(g_StateBlock.cullMode, 2);
  // Only the rasterizer was marked: no texture is bound, so the samplers were not.
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyRasterizer);
}

TEST_F(RenderStateTest, DefaultsReachTheBlockOnApplyAll) {
  // Unlike the plain apply, this hands over the unchanged values too, so the block matches the
  // defaults whatever it held before.
  m.ApplyAll();
  const StateBlock& b = g_StateBlock;
  EXPECT_EQ(b.srcBlend, 5);
  EXPECT_EQ(b.destBlend, 6);
  EXPECT_EQ(b.srcBlendAlpha, 5);
  EXPECT_EQ(b.destBlendAlpha, 6);
  EXPECT_EQ(b.colourWriteMask, 15);
  EXPECT_EQ(b.blendEnable, 1);
  EXPECT_EQ(b.depthEnable, 0);
  EXPECT_EQ(b.depthFunc, 4);
  EXPECT_EQ(b.fillMode, 3);
  EXPECT_EQ(b.stencilFunc, 8);
  EXPECT_EQ(b.stencilReadMask, -1);
  EXPECT_FLOAT_EQ(b.fogEnd, 1.0f);
  EXPECT_FLOAT_EQ(b.maxMip[7], 16.0f);
  EXPECT_EQ(b.maxAniso[3], 16);
  EXPECT_EQ(m.GetSamplerState(0, kSsMipEnable), 2u);
  EXPECT_EQ(b.depthWriteEnable, 1);  // state 4 is handed over after state 1

  uint32_t src = 0, dest = 0;
  // Each row holds the mode, source factor and destination factor. Modes outside the known range,
  // here 7 and -1, fall back to the pair of mode 0.
  const uint32_t modes[][3] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}, {static_cast<uint32_t>(-1), 5, 6}};
  for (const auto& c : modes) {
    GR_SetBlendMode(static_cast<int32_t>(c[0]));
    EXPECT_EQ(m.GetRenderState(kRsSrcBlend), c[1]) << c[0];
    // A blend mode sets the alpha factors to the same numbers as the colour factors.
    EXPECT_EQ(m.GetRenderState(kRsSrcBlendAlpha), c[1]) << c[0];
    EXPECT_EQ(m.GetRenderState(kRsDestBlend), c[2]) << c[0];
    EXPECT_EQ(m.GetRenderState(kRsDestBlendAlpha), c[2]) << c[0];
    GR_BlendModeFactors(static_cast<int32_t>(c[0]), &src, &dest);
    EXPECT_EQ(src, c[1]);
  }
  GR_SetTextureInterpolation(false);
  EXPECT_FALSE(GR_GetTextureInterpolation());
  // The switch is global but is kept as sampler states, so the last stage is checked to have
  // received it.
  EXPECT_EQ(m.GetSamplerState(7, kSsMinFilter), 0u);
  GR_SetTextureInterpolation(true);
  EXPECT_TRUE(GR_GetTextureInterpolation());

  IBuffer buffer(256, eBuffer_Grow, 1);
  // The return value is the number of states written, one 32-bit word each. States count from 1,
  // so state n is word n - 1 and the 35 words take 140 bytes.
  EXPECT_EQ(m.WriteStates(&buffer), 35);
  uint32_t words[35] = {};
  // Writing left the position at the end of the data; reading has to start from the beginning
  // again.
  buffer.Seek(0, 0);
  buffer.ReadData(words, 4, 35);
  EXPECT_EQ(words[0], 0u);      // state 1
  EXPECT_EQ(words[5], 5u);      // state 6
  EXPECT_EQ(words[34], 6u);     // state 35
}

TEST_F(RenderStateTest, SnapshotStackLimits) {
  m.ApplyAll();
  // Snapshot i holds the depth function i, so a later peek or pop shows by its number which entry
  // it used.
  for (int i = 0; i < 31; ++i) {
    m.SetRenderState(kRsZFunc, static_cast<uint32_t>(i));
    m.PushState();
  }
  EXPECT_EQ(m.Depth(), 31);
  EXPECT_EQ(world_.console.text, "");
  // The stack takes 31 entries. One more push is refused with a message and must not overwrite the
  // top, which still holds 30.
  m.PushState();
  EXPECT_EQ(m.Depth(), 31);
  EXPECT_EQ(world_.console.text, "GPU state stack has run out of space\n");
  EXPECT_EQ(m.PeekPrevState(kRsZFunc), 30u);
  EXPECT_EQ(m.PeekPrevState(36), 0u);

  // The last of these pops takes entry 0, pushed when the value was 0, so the wanted value ends up
  // at 0.
  for (int i = 0; i < 31; ++i) m.PopState(false);
  EXPECT_EQ(m.Depth(), 0);
  EXPECT_EQ(m.GetRenderState(kRsZFunc), 0u);  // entry 0 held the first push
  world_.console.text.clear();
  // A value different from entry 0 is set first, so the 0 read after the underflow proves that the
  // entry was applied again.
  m.SetRenderState(kRsZFunc, 7);
  m.PopState(false);  // underflow: entry 0 applied again
  EXPECT_EQ(world_.console.text, "Attempting to drop below bottom of GPU state stack\n");
  EXPECT_EQ(m.GetRenderState(kRsZFunc), 0u);
  EXPECT_EQ(m.Depth(), 0);
  // The captured text is emptied between steps because each check compares the whole text with one
  // message.
  world_.console.text.clear();
  EXPECT_EQ(m.PeekPrevState(kRsZFunc), 0u);
  EXPECT_EQ(world_.console.text, "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");

  // A pop back to the committed values leaves nothing dirty.
  m.Apply();
  m.PushState();
  m.SetRenderState(kRsCullMode, 1);
  m.SetSamplerState(3, kSsAddressU, 0);
  // The pop compares the restored values with the committed ones and does not mark whatever it
  // writes. The two changes above were never applied, so nothing is left to flush.
  m.PopState(false);
  EXPECT_EQ(m.AnyDirty(), 0u);
}

TEST_F(RenderStateTest, ForgottenTexturesLeaveNullsInSnapshots) {
  // The hook below is a lambda without captures, which cannot reach local variables; these are
  // static for that reason. They outlive the test body, so the count is set to 0 on every run.
  static GRTexture* bound[8];
  static int binds = 0;
  binds = 0;
  g_RenderNeighbours.bindStageTexture = [](uint32_t stage, GRTexture* t) {
    bound[stage] = t;
    ++binds;
    // Passes the bind on to the manager, so its own record of bound textures follows what the
    // restore asks for.
    g_RenderStateManager.SetTexture(stage, t);
  };
  // Made-up addresses that serve as identities: the test compares them and does not read through
  // them.
  auto* a = reinterpret_cast<GRTexture*>(0x1000);
  auto* b = reinterpret_cast<GRTexture*>(0x2000);
  m.SetTexture(2, a);
  m.SetTexture(3, b);
  m.SetTexture(9, a);  // ignored
  m.PushState();
  m.SetTexture(2, b);
  // Stage 2 holds b by now, so this leaves the current binding alone and clears a from the
  // snapshot, where stage 2 still had it.
  m.ForgetTexture(a);
  m.ForgetTexture(nullptr);
  EXPECT_EQ(m.GetTexture(2), b);
  m.PopState(false);
  EXPECT_EQ(binds, 0);
  EXPECT_EQ(m.GetTexture(2), b);  // textures are restored only when asked
  m.PushState();
  m.ForgetTexture(b);
  // A restoring pop binds all eight stages, empty ones included. The snapshot had b on stages 2
  // and 3, and both come back as null.
  m.PopState(true);
  EXPECT_EQ(binds, 8);
  EXPECT_EQ(bound[2], nullptr);
  EXPECT_EQ(bound[3], nullptr);
  m.SetTexture(2, a);
  // The same for a texture that is both bound and in the snapshot at the moment it is forgotten.
  m.PushState();
  m.ForgetTexture(a);
  m.PopState(true);
  EXPECT_EQ(bound[2], nullptr);
}

TEST_F(RenderStateTest, StateObjectsFollowTheValueMaps) {
  m.ApplyAll();
  // This first flush is for a user shader: the blend object is built all the same, and the
  // constant buffers wait for a built-in draw.
  StateManager_Apply(false);
  ASSERT_NE(g_StateManager.blend, nullptr);
  EXPECT_EQ(g_StateManager.blend->blend.srcBlend, kGpuBlendSrcAlpha);
  EXPECT_EQ(g_StateManager.blend->blend.destBlend, kGpuBlendInvSrcAlpha);
  EXPECT_TRUE(g_StateManager.blend->blend.blendEnable);
  // A user shader leaves the buffers pending.
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyPixelMaterial | kStateDirtyVertexMaterial);

  // One number can map to different factors for colour and alpha. The alpha side has no colour
  // factors, so 3 becomes source colour on one side and source alpha on the other. Numbers without
  // a factor of their own, such as 0 and 12, give zero.
  struct Case {
    uint32_t src, srcAlpha;
    GpuBlend colour, alpha;
  } blends[] = {
      {3, 3, kGpuBlendSrcColor, kGpuBlendSrcAlpha},   {4, 4, kGpuBlendInvSrcColor, kGpuBlendInvSrcAlpha},
      {9, 9, kGpuBlendDestColor, kGpuBlendDestAlpha}, {10, 10, kGpuBlendInvDestColor, kGpuBlendInvDestAlpha},
      {12, 12, kGpuBlendZero, kGpuBlendZero},         {14, 15, kGpuBlendFactor, kGpuBlendInvFactor},
      {1, 0, kGpuBlendZero, kGpuBlendZero},           {11, 2, kGpuBlendSrcAlphaSat, kGpuBlendOne},
  };
  for (const Case& c : blends) {
    m.SetRenderState(kRsSrcBlend, c.src);
    m.SetRenderState(kRsSrcBlendAlpha, c.srcAlpha);
    m.Apply();
    StateManager_Apply(true);
    EXPECT_EQ(g_StateManager.blend->blend.srcBlend, c.colour) << c.src;
    EXPECT_EQ(g_StateManager.blend->blend.srcBlendAlpha, c.alpha) << c.srcAlpha;
  }
  // Switching back to an earlier description binds the object built for it then.
  GpuStateObject* const first = g_StateManager.blend;
  m.SetRenderState(kRsBlendEnable, 0);
  m.Apply();
  StateManager_Apply(true);
  // The blend switch is part of the description that picks the object, so changing it has to bind
  // a different one.
  EXPECT_NE(g_StateManager.blend, first);
  EXPECT_FALSE(g_StateManager.blend->blend.blendEnable);
  m.SetRenderState(kRsBlendEnable, 1);
  m.Apply();
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.blend, first);
  // The value has five bits set, but there are four colour channels, so the description keeps the
  // low four.
  m.SetRenderState(kRsColourWriteEnable, 0x1F);
  m.Apply();
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.blend->blend.writeMask, 0xF);

  // Fill values 1 and 2 both give wireframe. The last row has values outside the maps, which end
  // as no culling and solid fill.
  struct Raster {
    uint32_t cull, fill;
    GpuCull expectCull;
    GpuFill expectFill;
  } rasters[] = {{0, 3, kGpuCullNone, kGpuFillSolid}, {1, 1, kGpuCullFront, kGpuFillWireframe},
                 {2, 2, kGpuCullBack, kGpuFillWireframe}, {5, 0, kGpuCullNone, kGpuFillSolid}};
  for (const Raster& r : rasters) {
    m.SetRenderState(kRsCullMode, r.cull);
    m.SetRenderState(kRsFillMode, r.fill);
    m.Apply();
    StateManager_Apply(true);
    // Fetched anew in each round, because a changed description binds another object.
    const GpuRasterizerDesc& d = g_StateManager.rasterizer->rasterizer;
    EXPECT_EQ(d.cull, r.expectCull) << r.cull;
    EXPECT_EQ(d.fill, r.expectFill) << r.fill;
    EXPECT_FALSE(d.frontCounterClockwise);
    EXPECT_TRUE(d.scissorEnable);
    EXPECT_TRUE(d.depthClip);
  }

  m.SetRenderState(kRsZWriteEnable, 0);
  m.Apply();
  EXPECT_EQ(g_StateBlock.depthWriteEnable, 0);
  // Some values are out of range on purpose: depth function 0 becomes always and stencil operation
  // 9 becomes keep. Masks are cut to their low byte, so 0x1234 gives 0x34 and 0xFF0F gives 0x0F.
  const uint32_t states[][2] = {{kRsZEnable, 1}, {kRsZFunc, 0},       {kRsStencilEnable, 1}, {kRsStencilFail, 3},
                                {kRsStencilDepthFail, 9}, {kRsStencilPass, 8}, {kRsStencilFunc, 6},
                                {kRsStencilReadMask, 0x1234}, {kRsStencilWriteMask, 0xFF0F}, {kRsStencilRef, 7}};
  // State 4 was set to 0 and committed just above, so the depth write seen after this flush comes
  // from turning the depth test on.
  for (const auto& s : states) m.SetRenderState(static_cast<int32_t>(s[0]), s[1]);
  m.Apply();
  StateManager_Apply(true);
  const GpuDepthStencilDesc& ds = g_StateManager.depthStencil->depthStencil;
  EXPECT_TRUE(ds.depthEnable);
  EXPECT_TRUE(ds.depthWrite);  // follows the depth test outside second-generation mode
  EXPECT_EQ(ds.depthFunc, kGpuCmpAlways);
  EXPECT_TRUE(ds.stencilEnable);
  EXPECT_EQ(ds.stencilReadMask, 0x34);
  EXPECT_EQ(ds.stencilWriteMask, 0x0F);
  EXPECT_EQ(ds.front.failOp, kGpuStencilReplace);
  EXPECT_EQ(ds.front.depthFailOp, kGpuStencilKeep);
  EXPECT_EQ(ds.front.passOp, kGpuStencilDecr);
  EXPECT_EQ(ds.front.func, kGpuCmpNotEqual);
  // There is one set of stencil states, and it describes both faces.
  EXPECT_EQ(ds.back.func, kGpuCmpNotEqual);

  // In this mode, turning the depth test off leaves the block's write flag at the 1 it got above;
  // in the other mode the flag would follow to 0.
  g_bSecondGenerationData = true;
  m.SetRenderState(kRsZEnable, 0);
  m.Apply();
  EXPECT_EQ(g_StateBlock.depthWriteEnable, 1);  // second-generation mode keeps state 4's value
  // The flag is a global that the world does not reset.
  g_bSecondGenerationData = false;
}

TEST_F(RenderStateTest, SamplersAreMarkedOnlyWithABoundTexture) {
  m.ApplyAll();
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.dirty, 0u);
  // The new values reach the block here although nothing is marked, so the sampler built after the
  // texture is bound already has them.
  m.SetSamplerState(2, kSsMipFilter, 2);
  m.SetSamplerState(2, kSsMagFilter, 0);
  m.Apply();
  EXPECT_EQ(g_StateManager.dirty, 0u);  // no texture on stage 2
  StateBlock_SetStageTexture(2, true);
  // Each stage has a mark bit of its own, counted up from that of stage 0.
  EXPECT_EQ(g_StateManager.dirty, kStateDirtySampler0 << 2);
  StateManager_Apply(true);
  ASSERT_NE(g_StateManager.samplers[2], nullptr);
  // Mip filter 2 makes the whole filter anisotropic, even with the mag filter at 0.
  EXPECT_EQ(g_StateManager.samplers[2]->sampler.filter, kGpuFilterAnisotropic);

  // The expected number adds up 0x1 for linear mip, 0x4 for linear mag and 0x10 for linear min, so
  // all three give 0x15. Mip filter 2 gives 0x55 whatever the other two are.
  struct Case {
    uint32_t mag, min, mip;
    int32_t filter;
  } filters[] = {{0, 0, 0, 0}, {1, 1, 1, 0x15}, {1, 0, 0, 0x4}, {0, 1, 0, 0x10}, {0, 0, 1, 0x1}, {0, 0, 2, 0x55}};
  for (const Case& c : filters) {
    m.SetSamplerState(2, kSsMagFilter, c.mag);
    m.SetSamplerState(2, kSsMinFilter, c.min);
    m.SetSamplerState(2, kSsMipFilter, c.mip);
    m.Apply();
    StateManager_Apply(true);
    EXPECT_EQ(g_StateManager.samplers[2]->sampler.filter, c.filter) << c.mag << c.min << c.mip;
  }
  // Address value 3 ends as clamp. W is not set here and shows the default, also clamp.
  m.SetSamplerState(2, kSsAddressU, 0);
  m.SetSamplerState(2, kSsAddressV, 3);
  // States are stored as 32-bit words, so a float is passed by its bit pattern; converting it to
  // an integer would lose the fraction.
  m.SetSamplerState(2, kSsMipBias, RenderState_FloatBits(-1.5f));
  m.SetSamplerState(2, kSsMaxAniso, 4);
  m.Apply();
  StateManager_Apply(true);
  const GpuSamplerDesc& d = g_StateManager.samplers[2]->sampler;
  EXPECT_EQ(d.addressU, kGpuAddressWrap);
  EXPECT_EQ(d.addressV, kGpuAddressClamp);
  EXPECT_EQ(d.addressW, kGpuAddressClamp);
  EXPECT_FLOAT_EQ(d.mipLodBias, -1.5f);
  EXPECT_EQ(d.maxAnisotropy, 4u);
  EXPECT_FLOAT_EQ(d.maxLod, 16.0f);
  g_Display.featureLevel = kGpuLevel9_3;
  // The feature level is not a state, so changing it marks nothing. Announcing the texture again
  // marks the sampler, and the rebuilt one has no upper limit on the mip level.
  StateBlock_SetStageTexture(2, true);
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.samplers[2]->sampler.maxLod, FLT_MAX);
  g_Display.featureLevel = kGpuLevel11_0;
  // Stage 8 has no place in the block's arrays.
  StateBlock_SetSamplerState(8, kSsMagFilter, 5);
  EXPECT_EQ(g_StateManager.dirty, 0u);
}

TEST_F(RenderStateTest, ConstantBufferContents) {
  m.ApplyAll();
  // Fog start and end are equal at first, a range of 0 whose reciprocal does not exist; the buffer
  // then gets 1. With the end moved to 14 the range is 4 and the reciprocal 0.25.
  m.SetRenderState(kRsFogEnable, 1);
  m.SetRenderStateFloat(kRsFogStart, 10.0f);
  m.SetRenderStateFloat(kRsFogEnd, 10.0f);
  // Red is the lowest byte of the colour, so 0x336699 gives red 0x99, green 0x66 and blue 0x33.
  m.SetRenderState(kRsFogColour, 0x336699);
  m.SetRenderState(kRsAlphaTestEnable, 1);
  // The reference is given from 0 to 255 and stored as a fraction: 51 / 255 = 0.2.
  m.SetRenderState(kRsAlphaRef, 51);
  m.SetRenderState(kRsLighting, 1);
  m.Apply();
  EXPECT_TRUE(g_StateLighting);
  VertexMaterialConstantBuffer vm;
  StateManager_FillVertexMaterial(&vm);
  EXPECT_EQ(vm.lightingenable, 1);
  EXPECT_EQ(vm.fogenable, 1);
  EXPECT_FLOAT_EQ(vm.fogstart, 10.0f);
  EXPECT_FLOAT_EQ(vm.rcpfogrange, 1.0f);  // end equal to start
  m.SetRenderStateFloat(kRsFogEnd, 14.0f);
  m.Apply();
  StateManager_FillVertexMaterial(&vm);
  EXPECT_FLOAT_EQ(vm.rcpfogrange, 0.25f);
  PixelMaterialConstantBuffer pm;
  StateManager_FillPixelMaterial(&pm);
  EXPECT_EQ(pm.fogenable, 1);
  EXPECT_FLOAT_EQ(pm.fogcol[0], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(pm.fogcol[1], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(pm.fogcol[2], 0x33 / 255.0f);
  EXPECT_EQ(pm.alphatestenable, 1);
  EXPECT_FLOAT_EQ(pm.alpharef, 0.2f);

  // A draw with a user shader leaves the four buffers pending (the vertex builder marks them);
  // the next built-in draw uploads all.
  StateBlock_MarkDirty(kStateDirtyConstants);
  StateManager_Apply(false);
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyConstants);
  EXPECT_EQ(g_StateManager.vertexBuffer0, nullptr);
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.dirty, 0u);
  ASSERT_NE(g_StateManager.vertexBuffer0, nullptr);
  // Three matrices of 64 bytes make 192. The lighting buffer has 16 bytes of ambient colour and
  // two arrays of eight 32-byte lights: 16 + 2 * 8 * 32 = 528. The pixel material fills 24 bytes,
  // and constant buffers come in steps of 16, hence 32.
  EXPECT_EQ(g_StateManager.vertexBuffer0->bufferDesc.byteWidth, 192u);
  EXPECT_EQ(g_StateManager.vertexBuffer1->bufferDesc.byteWidth, 16u);
  EXPECT_EQ(g_StateManager.vertexBuffer2->bufferDesc.byteWidth, 528u);
  EXPECT_EQ(g_StateManager.pixelBuffer0->bufferDesc.byteWidth, 32u);
  EXPECT_EQ(g_StateManager.pixelBuffer0->bufferDesc.bindFlags, kGpuBindConstantBuffer);

  // The world-view-projection product is made at upload.
  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  GR_SetMatrices(world, nullptr, projection);
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyMatrices);
  // World scales by 2 and moves z by 3, and projection halves z. The product therefore has 2 * 0.5
  // = 1 at element 10 and 3 * 0.5 = 1.5 at element 14, while the plain world matrix keeps its
  // translation.
  ModelViewProjectionConstantBuffer mvp;
  StateManager_FillMatrices(&mvp);
  EXPECT_FLOAT_EQ(mvp.worldmat[12], 1.0f);
  EXPECT_FLOAT_EQ(mvp.worldviewprojmat[10], 1.0f);
  EXPECT_FLOAT_EQ(mvp.worldviewprojmat[14], 1.5f);

  // Save and restore around temporary drawing.
  StateBlock_Save();
  // The block's own start values, blending off with factors 2 and 1, differ from the manager's
  // defaults 5 and 6, so the checks can tell a reset from a restore.
  StateBlock_Reset();
  EXPECT_EQ(g_StateBlock.srcBlend, 2);
  EXPECT_EQ(g_StateBlock.destBlend, 1);
  EXPECT_EQ(g_StateBlock.blendEnable, 0);
  StateBlock_Restore();
  EXPECT_EQ(g_StateBlock.blendEnable, 1);
  EXPECT_TRUE(g_StateLighting);
  // The restore marks everything but the matrices, so the next flush binds the restored states
  // again in place of those of the temporary drawing.
  EXPECT_EQ(g_StateManager.dirty & kStateDirtyAllButMatrices, kStateDirtyAllButMatrices);
}

TEST_F(RenderStateTest, CreationFailuresAreReportedAndBindNothing) {
  m.ApplyAll();
  // Marks everything, so the flush below has to create buffers and state objects and meets the
  // failure.
  StateBlock_MarkAllDirty();
  const bool saved = g_bDialogsDisabled;
  // With dialogs disabled the error text goes to stderr, where the test can capture it.
  g_bDialogsDisabled = true;
  g_Display.deviceLost = false;
  Gpu_InjectDeviceRemoval(kGpuErrDeviceHung);
  ::testing::internal::CaptureStderr();
  StateManager_Apply(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Ends the injected failure before the checks, so a failed check cannot leave it on for later
  // tests.
  Gpu_InjectDeviceRemoval(0);
  g_bDialogsDisabled = saved;
  EXPECT_NE(err.find("Call: GR_D3D_Device->CreateBuffer at line 425 in file /StateManagerM.cpp"), std::string::npos)
      << err;
  EXPECT_EQ(g_StateManager.vertexBuffer0, nullptr);
  EXPECT_EQ(g_StateManager.blend, nullptr);
  EXPECT_EQ(g_StateManager.dirty, 0u);  // the flags are cleared as usual
  g_Display.deviceLost = false;
}

TEST_F(RenderStateTest, LightsFillTheirBufferEntries) {
  // After a reset the light entries are neutral, not zero: the vector is (0, 1, 0), the range 1
  // and the colour black.
  LightingConstantBuffer b;
  Lights_FillBuffer(&b);
  EXPECT_FLOAT_EQ(b.ambientcol[3], 1.0f);
  for (const ShaderLight& l : b.m_dirlights) {
    EXPECT_FLOAT_EQ(l.posdir[1], 1.0f);
    EXPECT_FLOAT_EQ(l.range, 1.0f);
    EXPECT_FLOAT_EQ(l.diffusecol[3], 0.0f);
  }
  g_StateManager.dirty = 0;
  ASSERT_TRUE(Lights_DefinePoint(1, 4, 5, 6, 50, 0x0000FF));
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyLights);
  // Turns light 1 from a point light into a directional one, so its colour must move to the other
  // array. The length of 10 is scaled to 1.
  ASSERT_TRUE(Lights_DefineDirection(1, 0, 0, 10, 0x00FF00));
  ASSERT_TRUE(Lights_Enable(1, true));
  // Lights are numbered 0 to 7; 8 and -1 are refused by a false return.
  EXPECT_FALSE(Lights_Enable(8, true));
  EXPECT_FALSE(Lights_DefinePoint(-1, 0, 0, 0, 1, 0));
  Lights_DefineAmbient(0x804020);
  Lights_FillBuffer(&b);
  EXPECT_FLOAT_EQ(b.ambientcol[0], 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(b.ambientcol[2], 0x80 / 255.0f);
  const ShaderLight& d = b.m_dirlights[1];
  EXPECT_FLOAT_EQ(d.posdir[2], 1.0f);
  EXPECT_FLOAT_EQ(d.range, 50.0f);  // kept from the point definition
  EXPECT_FLOAT_EQ(d.diffusecol[1], 1.0f);
  EXPECT_FLOAT_EQ(b.m_pointlights[1].diffusecol[1], 0.0f);  // neutral in the other array
  // The values kept for scripts hold the unit vector with its sign turned: -1 here against 1 in
  // the buffer.
  EXPECT_FLOAT_EQ(g_Lights.script[1].direction[2], -1.0f);
  EXPECT_FLOAT_EQ(g_Lights.script[1].position[3], 0.0f);
  // A zero-length direction stays zero instead of becoming NaN.
  ASSERT_TRUE(Lights_DefineDirection(2, 0, 0, 0, 0));
  // An exact comparison is enough, because a NaN equals nothing and would fail it.
  EXPECT_EQ(g_Lights.device[2].vector[0], 0.0f);
}

TEST_F(RenderStateTest, PixelReadsGiveUnsignedNumbers) {
  RValue result;
  RValue_InitUndefined(&result);
  EXPECT_FALSE(GR_GetPixel(1, 2, &result));  // nothing to read from
  EXPECT_EQ(RValue_ToReal(&result), 0);
  g_Display.renderWidth = 640;
  g_RenderNeighbours.readPixel = [](int32_t x, int32_t y, int32_t w, int32_t, uint32_t* pixel, int32_t* format) {
    *pixel = 0xFF000000u | static_cast<uint32_t>(x + y + w);
    *format = 6;
    return true;
  };
  EXPECT_TRUE(GR_GetPixel(1, 2, &result));
  // The top bit is set, so as a signed number the pixel would read -16776573.
  EXPECT_EQ(RValue_ToReal(&result), 4278190723.0);  // 0xFF000283
  // A converter giving a negative number still yields the unsigned pixel.
  g_RenderNeighbours.pixelToValue = [](RValue* r, uint32_t pixel, int32_t) {
    RValue_InitReal(r, static_cast<int32_t>(pixel));
  };
  EXPECT_TRUE(GR_GetPixel(1, 2, &result));
  EXPECT_EQ(RValue_ToReal(&result), 4278190723.0);
  // The world does not reset the display's width, so the test puts it back itself.
  g_Display.renderWidth = 0;
}

}  // namespace
