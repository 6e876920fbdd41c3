// The vertex builder: which requests join one batch and which split it, fan expansion, the
// staging and request limits, the ring's node sizes and reuse across frames (null device), and
// coloured, fogged and alpha-tested geometry, and batches written across ring nodes, drawn with
// the built-in shaders and read back pixel-exact on llvmpipe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gfx/VertexFormat.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;

namespace {

struct V16 {
  float x, y, z;
  uint32_t colour;  // 0xAABBGGRR
};
static_assert(sizeof(V16) == 16);

void Put(int32_t primitive, GRTexture* texture, int32_t format, const std::vector<V16>& vertices) {
  void* out = VertexBuilder_AllocVerts(primitive, texture, format, static_cast<int32_t>(vertices.size()));
  ASSERT_NE(out, nullptr);
  std::memcpy(out, vertices.data(), vertices.size() * sizeof(V16));
}
std::vector<V16> Tri(float base) { return {{base, 0, 0, 1}, {base + 1, 0, 0, 2}, {base, 1, 0, 3}}; }

class VertexBuilderTest : public ::testing::Test {
 protected:
  // The staging array only grows for a batch that ran out of room, so it is grown once first.
  void SetUp() override {
    VertexBuilder_SetSink(&recorder_);
    g_RenderStateManager.Apply();
    ASSERT_NE(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatFull, 1024), nullptr);
    VertexBuilder_Flush();
    recorder_.records.clear();
  }
  void TearDown() override { VertexBuilder_SetSink(nullptr); }

  gfx_test::RenderStateWorld world_;
  VertexRecorder recorder_;
};

TEST_F(VertexBuilderTest, BatchesJoinOnEqualKeysAndSplitOnChanges) {
  GRTexture* const a = reinterpret_cast<GRTexture*>(uintptr_t{0x1000});
  GRTexture* const b = reinterpret_cast<GRTexture*>(uintptr_t{0x2000});
  struct Case {
    const char* what;
    void (*between)();
    int32_t firstPrimitive, secondPrimitive;
    GRTexture *firstTexture, *secondTexture;
    size_t draws;
  } cases[] = {
      {"same key", [] {}, kPrTriangleList, kPrTriangleList, a, a, 1},
      {"render state changed", [] { g_RenderStateManager.SetRenderState(kRsCullMode, 2); }, kPrTriangleList,
       kPrTriangleList, a, a, 2},
      {"state changed and back", [] {
         g_RenderStateManager.SetRenderState(kRsCullMode, 2);
         g_RenderStateManager.SetRenderState(kRsCullMode, 0);
       }, kPrTriangleList, kPrTriangleList, a, a, 1},
      {"texture changed", [] {}, kPrTriangleList, kPrTriangleList, a, b, 2},
      {"primitive changed", [] {}, kPrTriangleList, kPrLineList, a, a, 2},
      {"strips never join", [] {}, kPrTriangleStrip, kPrTriangleStrip, a, a, 2},
      {"fans never join", [] {}, kPrTriangleFan, kPrTriangleFan, a, a, 2},
  };
  for (const Case& c : cases) {
    recorder_.records.clear();
    g_RenderStateManager.SetRenderState(kRsCullMode, 0);
    VertexBuilder_Flush();
    Put(c.firstPrimitive, c.firstTexture, kVertexFormatColour, Tri(0));
    c.between();
    Put(c.secondPrimitive, c.secondTexture, kVertexFormatColour, Tri(5));
    VertexBuilder_Flush();
    ASSERT_EQ(recorder_.records.size(), c.draws) << c.what;
    if (c.draws == 1) {
      EXPECT_EQ(recorder_.records[0].vertexCount, 6u) << c.what;
      EXPECT_EQ(recorder_.records[0].texture, a) << c.what;
    }
  }
  // A format change splits too, and the second batch carries its own stride.
  recorder_.records.clear();
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(0));
  ASSERT_NE(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatTextured, 3), nullptr);
  VertexBuilder_Flush();
  ASSERT_EQ(recorder_.records.size(), 2u);
  EXPECT_EQ(recorder_.records[1].stride, 24u);
}

TEST_F(VertexBuilderTest, PendingStateIsAppliedByTheFlushThatEndsTheOldBatch) {
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(0));
  g_RenderStateManager.SetRenderState(kRsCullMode, 2);
  EXPECT_NE(g_RenderStateManager.AnyDirty(), 0u);
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(1));
  EXPECT_EQ(recorder_.records.size(), 1u);  // the old batch, drawn under the old state
  EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
  EXPECT_EQ(g_StateBlock.cullMode, 2);
}

TEST_F(VertexBuilderTest, FansAreExpandedToTriangleLists) {
  std::vector<V16> fan;
  for (uint32_t i = 0; i < 5; ++i) fan.push_back({static_cast<float>(i), 0, 0, i});
  Put(kPrTriangleFan, nullptr, kVertexFormatColour, fan);
  VertexBuilder_Flush();
  ASSERT_EQ(recorder_.records.size(), 1u);
  const VertexRecorder::Record& r = recorder_.records[0];
  EXPECT_EQ(r.primitive, kPrTriangleFan);
  ASSERT_EQ(r.vertexCount, 9u);
  const uint32_t expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  for (uint32_t i = 0; i < 9; ++i) {
    V16 v;
    std::memcpy(&v, r.bytes.data() + i * 16, 16);
    EXPECT_EQ(v.colour, expected[i]) << "vertex " << i;
  }
  // Fewer than three vertices close the batch without drawing.
  Put(kPrTriangleFan, nullptr, kVertexFormatColour, {fan[0], fan[1]});
  VertexBuilder_Flush();
  EXPECT_EQ(recorder_.records.size(), 1u);
  EXPECT_EQ(VertexBuilder_OpenPrimitive(), -1);
}

TEST_F(VertexBuilderTest, RequestLimitsDropAndUnknownFormats) {
  EXPECT_EQ(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, -1), nullptr);
  // Bytes are computed in 64 bits: 2^31 vertices of 36 bytes are refused, not wrapped.
  EXPECT_EQ(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatFull, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(VertexBuilder_OpenPrimitive(), -1);

  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(0));
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(1));
  VertexBuilder_DropVerts(3);
  EXPECT_EQ(VertexBuilder_OpenCount(), 3u);
  VertexBuilder_Flush();
  ASSERT_EQ(recorder_.records.size(), 1u);
  EXPECT_EQ(recorder_.records[0].vertexCount, 3u);

  world_.console.text.clear();
  ASSERT_NE(VertexBuilder_AllocVerts(kPrPointList, nullptr, 0x1000005, 4), nullptr);
  EXPECT_EQ(world_.console.text, "Invalid vertex format: 0x1000005\n");
  VertexBuilder_Flush();
  EXPECT_EQ(recorder_.records.back().stride, 1u);
}

TEST_F(VertexBuilderTest, TheFrameEndDrawsTheOpenBatchAndEndsTheFrame) {
  VertexBuilder_EndFrame();  // the set-up's frame
  g_FrameTiming.frameOpen = 1;
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(0));
  GR_D3D_EndFrame();
  EXPECT_EQ(g_FrameTiming.frameOpen, 0);
  ASSERT_EQ(recorder_.records.size(), 1u);
  EXPECT_EQ(VertexBuilder_OpenPrimitive(), -1);
  EXPECT_EQ(g_VertexBuilderStats.frameVertices, 3u);
}

// The ring on the null device: a node of 589,824 bytes, a node of exactly a larger batch's
// size, and nodes reused in a later frame instead of new ones.
TEST(VertexBuilderRing, NodeSizesAndReuseAcrossFrames) {
  gfx_test::RenderStateWorld world;
  VertexBuilder_CreateDefaultShaders();
  g_RenderStateManager.Apply();
  Put(kPrTriangleList, nullptr, kVertexFormatColour, Tri(0));
  VertexBuilder_Flush();
  EXPECT_EQ(VertexBuilder_RingSizes(), std::vector<uint32_t>{kRingNodeBytes});
  constexpr uint32_t kBig = 40000;  // 640,000 bytes
  auto big = [] {
    ASSERT_NE(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, kBig - 1), nullptr);
    VertexBuilder_Flush();
  };
  big();
  EXPECT_EQ(VertexBuilder_RingSizes(), (std::vector<uint32_t>{kRingNodeBytes, (kBig - 1) * 16}));
  big();  // same frame: the second node is still in use, the first too small
  EXPECT_EQ(VertexBuilder_RingSizes().size(), 3u);
  VertexBuilder_EndFrame();
  big();
  big();
  EXPECT_EQ(VertexBuilder_RingSizes().size(), 3u);
  EXPECT_EQ(g_VertexBuilderStats.batches, 5u);
}

// ---- pixels ---------------------------------------------------------------------------------------

constexpr uint32_t kSize = 16;
using Colour = std::array<uint8_t, 4>;

class VertexBuilderPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t level = 0;
    if (const std::string skip = gpu_test::OpenOffscreenDevice(kSize, kSize, &window_, &device_, &level);
        !skip.empty())
      GTEST_SKIP() << skip;
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.featureLevel = level;
    target_ = gpu_test::MakeTarget(device_, kSize, kSize);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, 0, &view_), kGpuOk);
    device_->OMSetRenderTargets(1, &view_, nullptr);
    GR_SetViewport(0, 0, kSize, kSize);
    VertexBuilder_CreateDefaultShaders();
    g_RenderStateManager.ApplyAll();
    StateBlock_MarkAllDirty();
    // Grows the staging array for the batches below, and draws nothing.
    ASSERT_NE(VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatFull, 1024), nullptr);
    VertexBuilder_DropVerts(1024);
    VertexBuilder_Flush();
    g_VertexBuilderStats.batches = 0;
  }
  void TearDown() override {
    world_.reset();
    if (view_ != nullptr) view_->Release();
    if (target_ != nullptr) target_->Release();
    if (device_ != nullptr) device_->Release();
  }
  void Clear(const Colour& c) {
    const float f[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
    device_->ClearRenderTargetView(view_, f);
  }
  // Two triangles over the clip-space rectangle, in one request.
  static void Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour) {
    Put(kPrTriangleList, nullptr, kVertexFormatColour,
        {{x0, y0, z, colour}, {x0, y1, z, colour}, {x1, y0, z, colour}, {x1, y0, z, colour}, {x0, y1, z, colour},
         {x1, y1, z, colour}});
  }
  Colour Pixel(uint32_t x, uint32_t y) {
    const std::vector<uint8_t> pixels = gpu_test::ReadBack(device_, target_);
    const size_t at = (size_t{y} * kSize + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }

  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  GpuDevice* device_ = nullptr;
  GpuResource* target_ = nullptr;
  GpuView* view_ = nullptr;
};

constexpr Colour kBlue = {0, 0, 255, 255};
constexpr uint32_t kRedWord = 0xFF0000FF, kGreenWord = 0xFF00FF00;

TEST_F(VertexBuilderPixels, ColouredTrianglesInOneBatch) {
  Clear(kBlue);
  Quad(-1, -1, 0, 1, 0.5f, kRedWord);   // left half (rows are top-first, y up in clip space)
  Quad(0, 0, 1, 1, 0.5f, kGreenWord);   // top right quarter
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.batches, 1u);
  EXPECT_EQ(Pixel(2, 2), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(2, 13), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(12, 2), (Colour{0, 255, 0, 255}));
  EXPECT_EQ(Pixel(12, 13), kBlue);
}

TEST_F(VertexBuilderPixels, FogBlendsTowardsTheFogColour) {
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(kRsFogEnable, 1);
  m.SetRenderState(kRsFogColour, 0x00FF00);  // green
  m.SetRenderStateFloat(kRsFogStart, 0.25f);
  m.SetRenderStateFloat(kRsFogEnd, 0.5f);
  Clear(kBlue);
  Quad(-1, -1, 0, 1, 0.5f, kRedWord);  // factor 1: all fog
  Quad(0, -1, 1, 1, 0.1f, kRedWord);   // factor below 0: no fog
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(3, 8), (Colour{0, 255, 0, 255}));
  EXPECT_EQ(Pixel(12, 8), (Colour{255, 0, 0, 255}));
}

TEST_F(VertexBuilderPixels, AlphaTestDiscardsWhatFailsTheReference) {
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(kRsBlendEnable, 0);
  m.SetRenderState(kRsAlphaTestEnable, 1);
  m.SetRenderState(kRsAlphaRef, 128);
  Clear(kBlue);
  Quad(-1, -1, 0, 1, 0.5f, 0x800000FF);  // alpha 128: not greater, discarded
  Quad(0, -1, 1, 1, 0.5f, 0x810000FF);   // alpha 129: kept
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(3, 8), kBlue);
  EXPECT_EQ(Pixel(12, 8), (Colour{255, 0, 0, 129}));
  m.SetRenderState(kRsAlphaTestEnable, 0);
  Quad(-1, -1, 0, 1, 0.5f, 0x000000FF);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(3, 8), (Colour{255, 0, 0, 0}));
}

// Batches are written straight into the ring's nodes: a batch dropped at the frame's end lets go
// of its node, and a frame of more quads than one node holds is drawn as two batches, in order.
TEST_F(VertexBuilderPixels, BatchesWrittenIntoRingNodesSpanNodesAndFrameEnds) {
  Clear(kBlue);
  Quad(0, -1, 1, 1, 0.5f, 0xFFFFFFFF);  // dropped, never drawn
  VertexBuilder_EndFrame();
  constexpr int kQuadsPerNode = int(kRingNodeBytes / (6 * sizeof(V16)));
  for (int i = 0; i < kQuadsPerNode + 100; ++i) Quad(-1, -1, 0, 1, 0.5f, kRedWord);
  Quad(0, -1, 1, 1, 0.5f, kGreenWord);
  VertexBuilder_Flush();
  EXPECT_EQ(g_VertexBuilderStats.batches, 2u);
  EXPECT_EQ(VertexBuilder_RingSizes().size(), 2u);
  EXPECT_EQ(Pixel(3, 8), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(12, 8), (Colour{0, 255, 0, 255}));
}

}  // namespace
