// Skeleton drawing through the vertex builder: the corners of a turned region slot, mesh and
// clipped slots, vertex colours, the blend-mode switch, a pose at a time, and bounds lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/Skel_Bounds.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Shader.h"
#include "skeleton_fixture.h"

namespace {
namespace skeleton_draw_test {

using testing_draw::DrawnShape;
using testing_draw::DrawnVertex;
using testing_skeleton::SkeletonTest;

constexpr float kPi = 3.14159265f;

class SkeletonDrawTest : public SkeletonTest {
 protected:
  // Every vertex drawn, in order.
  std::vector<DrawnVertex> Vertices() {
    std::vector<DrawnVertex> out;
    for (const DrawnShape& s : Drawn()) out.insert(out.end(), s.vertices.begin(), s.vertices.end());
    return out;
  }
};

TEST_F(SkeletonDrawTest, ARegionSlotIsTwoTrianglesTurnedAboutThePositionByTheImageAngle) {
  // Only the body shows: the corners of the 8 x 8 picture about (100, 50), y down, then turned a
  // twelfth of a turn counter-clockwise on the screen.
  auto record = std::make_unique<CSkeletonInstance>(rig_);
  for (SkelSlot& s : record->skeleton->slots)
    if (s.data->name != "body") s.attachment = nullptr;
  Skel_SetYDown(true);
  record->UpdatePose(0, 100, 50, 1, 1, 30, nullptr, nullptr);
  rig_->DrawSkeleton(record->skeleton, 0xFFFFFF, 1, 30, 100, 50);
  const std::vector<DrawnVertex> v = Vertices();
  ASSERT_EQ(v.size(), 6u);
  // Kit corners (bottom-left, top-left, top-right, bottom-right with y up) on the y-down screen.
  const float corners[4][2] = {{-4, 4}, {-4, -4}, {4, -4}, {4, 4}};
  const float uvs[4][2] = {{0, 0.125f}, {0, 0}, {0.125f, 0}, {0.125f, 0.125f}};
  const float c = std::cos(30 * kPi / 180), s = std::sin(30 * kPi / 180);
  const int order[6] = {0, 1, 2, 2, 3, 0};
  for (int k = 0; k < 6; ++k) {
    const float px = corners[order[k]][0], py = corners[order[k]][1];
    // Counter-clockwise on a y-down screen: (1, 0) goes to (cos, -sin).
    EXPECT_NEAR(v[k].x, 100 + px * c + py * s, 1e-4) << k;
    EXPECT_NEAR(v[k].y, 50 - px * s + py * c, 1e-4) << k;
    EXPECT_FLOAT_EQ(v[k].u, uvs[order[k]][0]) << k;
    EXPECT_FLOAT_EQ(v[k].v, uvs[order[k]][1]) << k;
    EXPECT_EQ(v[k].colour, 0xFFFFFFFFu);
  }
}

TEST_F(SkeletonDrawTest, SlotsDrawInOrderWithClippingColoursAndTheBlendSwitch) {
  CInstance* inst = Rig(40, 30);
  g_DrawingInstance = inst;
  // A first batch applies the state the fixture left pending and grows the staging room, so that
  // batches end only where the draw ends them.
  VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatTextured, 256);
  Drawn();
  // Half alpha and a blue tint: red and green drop out, alpha is halved.
  sprite_->DrawExt(0, 40, 30, 1, 1, 0, 0xFF0000, 0.5f);
  std::vector<DrawnShape> shapes = Drawn();
  ASSERT_EQ(shapes.size(), 1u) << "one page, one blend: one batch; " << shapes[0].vertices.size() << " then " << (shapes.size() > 1 ? shapes[1].vertices.size() : 0);
  const std::vector<DrawnVertex>& v = shapes[0].vertices;
  // body 6, the arm mesh clipped to the band |y| <= 2 from x 10 to 18 (4 triangles of a strip at
  // least), glow 6 (after the clip's end slot, unclipped).
  ASSERT_GE(v.size(), 6u + 6u + 6u);
  for (const DrawnVertex& d : v) EXPECT_EQ(d.colour, 0x7FFF0000u) << "tint and alpha";
  // The clipped mesh stays inside x 50..58 (arm at 10, the clip 8 long) and y 28..32.
  for (size_t k = 6; k + 6 < v.size(); ++k) {
    EXPECT_GE(v[k].x, 50 - 1e-3);
    EXPECT_LE(v[k].x, 58 + 1e-3);
    EXPECT_GE(v[k].y, 28 - 1e-3);
    EXPECT_LE(v[k].y, 32 + 1e-3);
  }
  // The glow quad: 8 x 8 about (40 + 10 + 12, 30), not clipped.
  float minX = 1e9f, maxX = -1e9f;
  for (size_t k = v.size() - 6; k < v.size(); ++k) minX = std::min(minX, v[k].x), maxX = std::max(maxX, v[k].x);
  EXPECT_FLOAT_EQ(minX, 58);
  EXPECT_FLOAT_EQ(maxX, 66);

  // With the switch on the additive slot changes the blend factors: its triangles are a batch of
  // their own, and the states come back afterwards.
  const uint32_t before = g_RenderStateManager.GetRenderState(kRsDestBlend);
  g_SkeletonBlendModes = true;
  sprite_->DrawExt(0, 40, 30, 1, 1, 0, 0xFFFFFF, 1);
  shapes = Drawn();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[1].vertices.size(), 6u) << "the glow";
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRsDestBlend), before);
}

TEST_F(SkeletonDrawTest, DrawTimePosesTheFrameOfThatTime) {
  // 0.5 s of walk at 30 frames a second is frame 15: the arm at 45 degrees. The glow's centre is
  // 12 along the arm from (10, 0).
  rig_->DrawTime("walk", nullptr, 0.5f, 0, 0, 1, 1, 0, 0xFFFFFF, 1, sprite_);
  const std::vector<DrawnVertex> v = Vertices();
  ASSERT_GE(v.size(), 6u);
  // The quad's corners 0, 1, 2 and 3 are vertices 0, 1, 2 and 4 of its six.
  const DrawnVertex* q = &v[v.size() - 6];
  const float cx = (q[0].x + q[1].x + q[2].x + q[4].x) / 4;
  const float cy = (q[0].y + q[1].y + q[2].y + q[4].y) / 4;
  EXPECT_NEAR(cx, 10 + 12 * std::cos(kPi / 4), 1e-3);
  EXPECT_NEAR(cy, -12 * std::sin(kPi / 4), 1e-3) << "y down: a turn up the screen";
}

TEST_F(SkeletonDrawTest, BoundsAreDrawnAsTheBoxThenEachPolygonClosed) {
  CInstance* inst = Rig(100, 100);
  g_DrawingInstance = inst;
  auto vertices = [&] {
    sprite_->DrawExt(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    size_t n = 0;
    for (const DrawnShape& s : Drawn()) n += s.vertices.size();
    return n;
  };
  const size_t plain = vertices();
  inst->GetSkeletonInstance()->drawCollision = true;
  const size_t withBounds = vertices();
  // Four box edges and four edges of each of the two boxes, in the drawing colour.
  EXPECT_GT(withBounds, plain);
  EXPECT_EQ((withBounds - plain) % 12, 0u) << withBounds - plain;
  const SkelBounds* b = inst->GetSkeletonInstance()->bounds;
  ASSERT_EQ(b->count, 2);
  EXPECT_FLOAT_EQ(b->minX, 90);
  EXPECT_FLOAT_EQ(b->maxX, 132);
  EXPECT_FLOAT_EQ(b->minY, 95);
  EXPECT_FLOAT_EQ(b->maxY, 105);
}

// A user shader whose pixel part declares the tint-black uniform (or another one).
struct TintShader {
  ShaderPart vertex, pixel;
  ShaderEntry entry;
  explicit TintShader(const char* uniform) {
    vertex.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    vertex.bytecode = "in vec3 in_POSITION0;\nvoid main() { gl_Position = vec4(in_POSITION0, 1.0); }\n";
    pixel.constantBuffers.push_back({"Tint", 0, 16});
    pixel.variables.push_back({uniform, 0, 0, 16, 3, 4, 1, 0});
    pixel.bytecode = std::string("layout(std140) uniform Tint { vec4 ") + uniform +
                     "; };\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    entry.name = "tint";
    entry.vertexPart = &vertex;
    entry.pixelPart = &pixel;
    entry.hasVertex = entry.hasPixel = true;
    Shader_Prepare(&entry);
  }
};

TEST_F(SkeletonDrawTest, TheTintBlackUniformIsSentAfterAFlushOnlyWhenItChanges) {
  CInstance* inst = Rig(40, 30);
  g_DrawingInstance = inst;
  auto batches = [&] {
    sprite_->DrawExt(0, 40, 30, 1, 1, 0, 0xFFFFFF, 1);
    return Drawn().size();
  };
  // Without a shader (and so with the cache pointing at none), one batch.
  VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatTextured, 256);
  Drawn();
  EXPECT_EQ(batches(), 1u);

  TintShader tint(kSkeletonTintBlackUniform);
  ASSERT_GE(tint.entry.program, 0) << tint.entry.error;
  ASSERT_GE(Shader_GetUniformIndex(&tint.entry, kSkeletonTintBlackUniform), 0);
  Shader_SetPending(&tint.entry);
  Shader_Apply();
  // The boxes after glow would send a value of their own (no dark colour).
  for (const char* box : {"hit", "spot"})
    Skel_FindSlot(inst->GetSkeletonInstance()->skeleton, box)->attachment = nullptr;
  // body (no dark colour), arm (0.5, 0.25, 0) and glow (0.25, 0, 0): three values, three batches.
  EXPECT_EQ(batches(), 3u);
  // The last value sent: glow's dark red times the white tint, and the alpha argument.
  float sent[4] = {};
  std::memcpy(sent, ShaderProgram_Get(tint.entry.program)->constantBuffers[0].copy.data(), sizeof sent);
  EXPECT_EQ(std::vector<float>(sent, sent + 4), (std::vector<float>{0.25f, 0, 0, 1}));
  // glow's dark colour made the arm's: they share a batch.
  SkelSlot* glow = Skel_FindSlot(inst->GetSkeletonInstance()->skeleton, "glow");
  glow->darkR = 0.5f, glow->darkG = 0.25f;
  EXPECT_EQ(batches(), 2u);

  // A shader without the uniform: no uniform traffic, no extra batches.
  TintShader other("u_other");
  ASSERT_GE(other.entry.program, 0) << other.entry.error;
  Shader_SetPending(&other.entry);
  Shader_Apply();
  EXPECT_EQ(batches(), 1u);
  Shader_SetPending(nullptr);
  Shader_Apply();
  ShaderProgram_FreeAll();
}

}  // namespace skeleton_draw_test
}  // namespace
