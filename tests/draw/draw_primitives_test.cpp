// 2D primitives: the exact vertices of each shape as the vertex builder receives them, the draw
// state's setters and clamps, and user primitives (whole primitives only, texture handles checked).
#include <cmath>
#include <string>

#include "core/error_fixture.h"
#include "draw_fixture.h"
#include "gfx/Graphics_Texture.h"

namespace {
namespace primitives_test {

using testing_draw::DrawnShape;
using testing_draw::DrawTest;
using Pairs = std::vector<std::pair<float, float>>;

// Consecutive batches of one list primitive and format as one: whether requests join a batch
// depends on how far the builder's staging array has grown, not on the shapes.
std::vector<DrawnShape> Joined(const std::vector<DrawnShape>& shapes) {
  // Appending is by value, so the caller's shapes stay as they were. The texture isn't compared:
  // batches of one primitive and format join even if their textures differ, and the result shows
  // the first one's.
  std::vector<DrawnShape> out;
  for (const DrawnShape& s : shapes) {
    // Strips and fans stay apart, because each of their vertices builds on earlier ones: appending
    // a second strip would add a segment between the two shapes.
    const bool list = s.primitive == kPrPointList || s.primitive == kPrLineList || s.primitive == kPrTriangleList;
    // Only the last output shape is a candidate, so drawing order is kept: points, lines, points
    // give three shapes, not two.
    if (list && !out.empty() && out.back().primitive == s.primitive && out.back().format == s.format)
      out.back().vertices.insert(out.back().vertices.end(), s.vertices.begin(), s.vertices.end());
    else
      out.push_back(s);
  }
  return out;
}

TEST_F(DrawTest, DrawStateSettersAndClamps) {
  // These two checks must come before any setter, as they read the state the fixture leaves.
  EXPECT_EQ(Draw_GetColour(), 0xFF000000u) << "the start value";
  EXPECT_EQ(Draw_GetCirclePrecision(), 24);
  struct {
    float alpha;
    uint32_t byte;
  } alphas[] = {{2.0f, 255}, {0.5f, 127}, {-1.0f, 0}, {1.0f, 255}, {0.999f, 254}};
  // Alpha is clamped to 0..1 and the byte is cut, not rounded: 0.5 * 255 = 127.5 gives 127, and
  // 0.999 * 255 = 254.7 gives 254.
  for (const auto& a : alphas) {
    Draw_SetAlpha(a.alpha);
    EXPECT_EQ(Draw_GetAlphaByte(), a.byte) << a.alpha;
    EXPECT_EQ(Draw_GetColour() >> 24, a.byte) << "the colour word's top byte follows";
    // The getter works from the stored byte, so 0.5 comes back as 127 / 255, about 0.498.
    EXPECT_FLOAT_EQ(Draw_GetAlpha(), float(a.byte) / 255.0f);
  }
  Draw_SetAlpha(0.5f);
  Draw_SetColour(0xAB123456);
  EXPECT_EQ(Draw_GetColour(), 0x7F123456u) << "the colour's top bits give way to the draw alpha";
  struct {
    int32_t asked, got;
  } precisions[] = {{3, 4}, {30, 28}, {100, 64}, {5, 4}, {64, 64}, {65, 64}, {-7, 4}, {24, 24}};
  // The request is rounded down to a multiple of 4 and held within 4 to 64: 30 gives 28, 5 gives
  // 4, and both 65 and 100 give 64.
  for (const auto& p : precisions) {
    Draw_SetCirclePrecision(p.asked);
    EXPECT_EQ(Draw_GetCirclePrecision(), p.got) << p.asked;
  }
  for (float depth : {20000.0f, -20000.0f, 12.5f}) {
    SetCurrentDepth(depth);
    EXPECT_EQ(GR_GetCurrentDepth(), std::fmin(std::fmax(depth, -16000.0f), 16000.0f));
  }
  // Game preparation puts back the default colour and a full alpha.
  Draw_SetAlpha(0.25f);
  // The alpha of 0.25 set just before makes the reset visible; with a full alpha already in place
  // the check of 255 would prove nothing.
  Draw_ResetColour();
  EXPECT_EQ(Draw_GetColour(), 0xFFFFFFFFu);
  EXPECT_EQ(Draw_GetAlphaByte(), 255u);
  // The render state's colour setter is this state's.
  g_RenderNeighbours.setDrawColour(0x11223344u);
  // This setter takes the top byte as well, where Draw_SetColour keeps the draw alpha: the alpha
  // was 255, yet 0x11 arrives.
  EXPECT_EQ(Draw_GetColour(), 0x11223344u);
}

TEST_F(DrawTest, RectanglesTakeTheOffsetOnTheSecondCornerAndNudgeWholeEdges) {
  struct Case {
    float x1, y1, x2, y2;
    // The second corner moves by 1, the corners are sorted, then a right or bottom edge on a whole
    // number gets 0.01 more. From 10 to 20: 21, then 21.01. From 20 to 10: the 10 becomes 11 and
    // ends up left, while the untouched 20 becomes 20.01. In the last row 9.5 becomes 10.5, which
    // isn't whole and gets no nudge.
    float left, top, right, bottom;
  } cases[] = {
      {10, 10, 20, 20, 10, 10, 21.01f, 21.01f},
      {20, 20, 10, 10, 11, 11, 20.01f, 20.01f},  // the offset goes to the second corner before the swap
      {0.5f, 0, 9.5f, 3.25f, 0.5f, 0, 10.5f, 4.25f},
  };
  Draw_SetAlpha(0.5f);
  for (const Case& c : cases) {
    Draw_RectangleColour(c.x1, c.y1, c.x2, c.y2, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
    const std::vector<DrawnShape> shapes = Drawn();
    // One shape in each round relies on Drawn() starting afresh after every call.
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].primitive, kPrTriangleFan);
    EXPECT_EQ(shapes[0].format, kVertexFormatTextured);
    EXPECT_EQ(Points(shapes[0]), Pairs({{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom},
                                        {c.left, c.top}}))
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    std::vector<uint32_t> colours;
    for (const auto& v : shapes[0].vertices) colours.push_back(v.colour);
    // The four colours go clockwise from the top left, each with the draw alpha's 0x7F on top; the
    // fifth vertex repeats the first in place and colour.
    EXPECT_EQ(colours, std::vector<uint32_t>({0x7F0000FF, 0x7F00FF00, 0x7FFF0000, 0x7FFFFFFF, 0x7F0000FF}));
  }
  // An outline is a line strip and the four corner points, through the centres of the filled
  // rectangle's border pixels (10 to 20).
  Draw_SetColour(0x00FF00);
  Draw_Rectangle(10, 10, 20, 20, true);
  const std::vector<DrawnShape> shapes = Drawn();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].primitive, kPrLineStrip);
  // Four corners and the return to the first one.
  EXPECT_EQ(shapes[0].vertices.size(), 5u);
  EXPECT_EQ(shapes[1].primitive, kPrPointList);
  EXPECT_EQ(Points(shapes[1]), Pairs({{10.5f, 10.5f}, {20.5f, 10.5f}, {20.5f, 20.5f}, {10.5f, 20.5f}}));
  EXPECT_EQ(shapes[1].vertices[2].colour, 0x7F00FF00u);
}

TEST_F(DrawTest, CirclesEllipsesAndRoundRectanglesFollowTheCirclePrecision) {
  SetCurrentDepth(7);
  Draw_Circle(100, 50, 10, false);
  std::vector<DrawnShape> s = Drawn();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].primitive, kPrTriangleList);
  EXPECT_EQ(s[0].format, kVertexFormatColour);
  // 24 triangles of three vertices, each with the centre first and then two rim points.
  ASSERT_EQ(s[0].vertices.size(), 72u);
  EXPECT_FLOAT_EQ(s[0].vertices[0].x, 101) << "the centre, with the offset";
  EXPECT_FLOAT_EQ(s[0].vertices[0].y, 51);
  EXPECT_FLOAT_EQ(s[0].vertices[1].x, 111);
  EXPECT_FLOAT_EQ(s[0].vertices[0].z, 7) << "the current depth";
  Draw_Circle(100, 50, 10, true);
  s = Drawn();
  // 24 segments need 25 points, the last one back at the start. Point 6 of 24 is at 90 degrees,
  // where y is 51 + 10 = 61, so the angle runs towards larger y.
  ASSERT_EQ(s[0].vertices.size(), 25u);
  EXPECT_EQ(s[0].primitive, kPrLineStrip);
  EXPECT_FLOAT_EQ(s[0].vertices[6].x, 101) << "a quarter round";
  EXPECT_NEAR(s[0].vertices[6].y, 61, 1e-4);
  EXPECT_NEAR(s[0].vertices[24].x, s[0].vertices[0].x, 1e-4);
  Draw_SetCirclePrecision(8);
  Draw_EllipseColour(0, 0, 20, 10, 0x0000FF, 0x00FF00, false);
  s = Drawn();
  // Precision 8 gives 8 triangles. The box 0..20 by 0..10 has its centre at (10, 5), which the
  // offset moves to (11, 6); the first colour goes to the centre, the second to the rim.
  ASSERT_EQ(s[0].vertices.size(), 24u);
  EXPECT_EQ(s[0].vertices[0].colour, 0xFF0000FFu);
  EXPECT_EQ(s[0].vertices[1].colour, 0xFF00FF00u);
  EXPECT_FLOAT_EQ(s[0].vertices[1].x, 21);  // centre 11 + radius 10
  EXPECT_FLOAT_EQ(s[0].vertices[1].y, 6);

  // Round rectangle at precision 8: centre, four quarters of 3 points, the first point again.
  Draw_RoundrectColourExt(0, 0, 20, 10, 8, 4, 0x0000FF, 0x00FF00, false);
  s = Drawn();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].primitive, kPrTriangleFan);
  // 1 centre + 4 * 3 arc points + 1 closing point = 14. A quarter has 8 / 4 + 1 = 3 points, since
  // both its ends are included.
  ASSERT_EQ(s[0].vertices.size(), 8u + 6);
  // W = 20.01, H = 10.01; arcs of radii 4, 2; corner centres at the centre +-(6.005, 3.005).
  const float cx = 10.005f + 1, cy = 5.005f + 1;
  EXPECT_NEAR(s[0].vertices[0].x, cx, 1e-4);
  EXPECT_EQ(s[0].vertices[0].colour, 0xFF0000FFu);
  EXPECT_NEAR(s[0].vertices[1].x, cx + 6.005f + 4, 1e-4) << "bottom-right arc, angle 0";
  EXPECT_NEAR(s[0].vertices[1].y, cy + 3.005f, 1e-4);
  EXPECT_NEAR(s[0].vertices[3].x, cx + 6.005f, 1e-4) << "bottom-right arc, angle 90";
  EXPECT_NEAR(s[0].vertices[3].y, cy + 3.005f + 2, 1e-4);
  // Neighbouring arcs share no vertex: the straight bottom side is the edge from vertex 3 to
  // vertex 4.
  EXPECT_NEAR(s[0].vertices[4].x, cx - 6.005f, 1e-4) << "bottom-left arc starts at 90";
  EXPECT_FLOAT_EQ(s[0].vertices[13].x, s[0].vertices[1].x) << "closed on the first arc point";
  EXPECT_EQ(s[0].vertices[13].colour, 0xFF00FF00u);
  Draw_RoundrectExt(0, 0, 20, 10, 8, 4, true);
  s = Drawn();
  EXPECT_EQ(s[0].primitive, kPrLineStrip);
  ASSERT_EQ(s[0].vertices.size(), 14u);
  // The count is the same 14 as for the filled form, with the first arc point doubled in the
  // centre's place. A centre would have x = 11.005 here, against 21.01 on the arc.
  EXPECT_FLOAT_EQ(s[0].vertices[0].x, s[0].vertices[1].x) << "an outline starts on the arc, not the centre";
}

TEST_F(DrawTest, LinesArrowsTrianglesPointsAndButtons) {
  Draw_SetColour(0x0000FF);
  Draw_LineWidth(0, 0, 10, 0, 4);
  std::vector<DrawnShape> s = Drawn();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].primitive, kPrTriangleFan);
  // Half the width goes to each side of the offset line: y = 1 + 2 and 1 - 2, while x runs from 1
  // to 11.
  EXPECT_EQ(Points(s[0]), Pairs({{1, 3}, {11, 3}, {11, -1}, {1, -1}}));
  Draw_LineWidthColour(0, 0, 0, 10, 2, 0x0000FF, 0x00FF00);
  s = Drawn();
  // Vertices 0 and 3 lie at the line's start and 1 and 2 at its end, which is why 0 and 3 carry
  // the first colour.
  EXPECT_EQ(Points(s[0]), Pairs({{0, 1}, {0, 11}, {2, 11}, {2, 1}}));
  EXPECT_EQ(s[0].vertices[0].colour, 0xFF0000FFu);
  EXPECT_EQ(s[0].vertices[1].colour, 0xFF00FF00u);
  EXPECT_EQ(s[0].vertices[3].colour, 0xFF0000FFu);

  Draw_Arrow(0, 0, 30, 0, 9);
  s = Drawn();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].primitive, kPrLineList);
  EXPECT_EQ(Points(s[0]), Pairs({{1, 1}, {31, 1}}));
  EXPECT_EQ(s[1].primitive, kPrTriangleList);
  // The head's base lies 9 back from the tip, 31 - 9 = 22, and reaches a third of the size to each
  // side: 1 + 3 and 1 - 3.
  EXPECT_EQ(Points(s[1]), Pairs({{22, 4}, {31, 1}, {22, -2}}));
  // A size beyond the length makes a head as long as the arrow.
  Draw_Arrow(0, 0, 0, 6, 60);
  s = Drawn();
  // The size of 60 is cut to the length of 6, so the base is at y = 7 - 6 = 1 and the half width
  // is 6 / 3 = 2: x from -1 to 3.
  EXPECT_EQ(Points(s[1]), Pairs({{-1, 1}, {1, 7}, {3, 1}}));

  // Zero lengths draw nothing.
  Draw_LineWidth(5, 5, 5, 5, 3);
  Draw_LineWidthColour(5, 5, 5, 5, 3, 0, 0);
  Draw_Arrow(5, 5, 5, 5, 3);
  // One check covers all three calls, and the arrow must leave out its shaft as well as its head.
  EXPECT_TRUE(Drawn().empty());

  Draw_Point(2, 3);
  Draw_PointColour(2, 3, 0x00FF00);
  Draw_Line(0, 0, 4, 4);
  Draw_LineColour(0, 0, 4, 4, 0x00FF00, 0xFF0000);
  // Joining is needed before counting, as the two points, like the two lines, may arrive in one
  // batch or in two.
  s = Joined(Drawn());
  ASSERT_EQ(s.size(), 2u) << "points, then lines";
  EXPECT_EQ(Points(s[0]), Pairs({{3, 4}, {3, 4}}));
  EXPECT_EQ(s[0].vertices[0].colour, 0xFF0000FFu);
  EXPECT_EQ(s[0].vertices[1].colour, 0xFF00FF00u);
  EXPECT_EQ(s[1].vertices.size(), 4u);
  EXPECT_EQ(s[1].vertices[3].colour, 0xFFFF0000u);

  Draw_Triangle(0, 0, 10, 0, 0, 10, true);
  s = Drawn();
  EXPECT_EQ(s[0].primitive, kPrLineStrip);
  EXPECT_EQ(Points(s[0]), Pairs({{1, 1}, {11, 1}, {1, 11}, {1, 1}}));

  Draw_Button(0, 0, 10, 10, true);
  s = Joined(Drawn());
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].vertices.size(), 6u) << "two triangles";
  EXPECT_EQ(s[0].vertices[0].colour, 0xFFFFFFFFu) << "light above";
  EXPECT_EQ(s[0].vertices[3].colour, 0xFF808080u) << "dark below";
  // These are the corners of a filled rectangle from 2 to 8 after the usual offset and nudge: 8 +
  // 1 + 0.01 = 9.01.
  EXPECT_EQ(Points(s[1]), Pairs({{2, 2}, {9.01f, 2}, {9.01f, 9.01f}, {2, 9.01f}, {2, 2}}));
  EXPECT_EQ(s[1].vertices[0].colour, 0xFF0000FFu) << "the face in the draw colour";
}

TEST_F(DrawTest, HealthBarsShortenAndMixTheirColours) {
  const uint32_t red = 0x0000FF, green = 0x00FF00, mid = Colour_Merge(red, green, 0.5f);
  // Half of 255 is 127.5 and becomes 0x80 here, unlike the draw alpha, which cuts it to 0x7F. The
  // expected bar colours below rest on this value.
  ASSERT_EQ(mid, 0x008080u);
  struct Case {
    float amount;
    // The direction picks the side the bar is fixed to: 0 left, 1 right, 2 top, 3 bottom. At 25
    // with direction 1 it covers 75 to 100.
    int32_t direction;
    float left, top, right, bottom;
    // Below 50 the colour runs from red to mid, above it from mid to green. At 25, halfway to mid,
    // the red byte is between 0xFF and 0x80, so 0xC0, and the green byte is 0x40. Amounts over 100
    // count as 100.
    uint32_t colour;
  } cases[] = {
      {75, 0, 0, 0, 76.01f, 11.01f, 0x00C040},  // mid and green at 0.5
      {75, 7, 0, 0, 76.01f, 11.01f, 0x00C040},  // unknown directions run left to right
      {25, 1, 75, 0, 101.01f, 11.01f, 0x0040C0},
      {50, 2, 0, 0, 101.01f, 6.01f, 0x008080},
      {50, 3, 0, 5, 101.01f, 11.01f, 0x008080},
      {250, 0, 0, 0, 101.01f, 11.01f, 0x00FF00},
  };
  for (const Case& c : cases) {
    Draw_Healthbar(0, 0, 100, 10, c.amount, 0x000000, red, mid, green, c.direction, false, false);
    const std::vector<DrawnShape> s = Drawn();
    ASSERT_EQ(s.size(), 1u) << c.amount;
    EXPECT_EQ(Points(s[0]), Pairs({{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom},
                                   {c.left, c.top}}))
        << c.amount << " direction " << c.direction;
    EXPECT_EQ(s[0].vertices[0].colour, 0xFF000000u | c.colour) << c.amount;
  }
  // The back and borders: back, its border, the bar, its border; at 0 only the back and its border.
  Draw_Healthbar(0, 0, 100, 10, 40, 0x202020, red, mid, green, 0, true, true);
  std::vector<DrawnShape> s = Drawn();
  // Each border is two shapes, a line strip and its corner points: 1 + 2 + 1 + 2 = 6. That puts
  // the bar at index 3, with its right edge at 40 + 1.01.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].vertices[0].colour, 0xFF202020u);
  EXPECT_EQ(s[1].primitive, kPrLineStrip);
  EXPECT_EQ(s[1].vertices[0].colour, 0xFF000000u);
  EXPECT_FLOAT_EQ(s[3].vertices[1].x, 41.01f);
  Draw_Healthbar(0, 0, 100, 10, -5, 0x202020, red, mid, green, 0, true, true);
  // An amount of -5 counts as 0, leaving the back and the two shapes of its border.
  EXPECT_EQ(Drawn().size(), 3u);
}

TEST_F(DrawTest, UserPrimitivesSubmitWholePrimitivesOnly) {
  struct Case {
    int32_t kind, vertices, drawn;
  } cases[] = {
      {kPrTriangleList, 1005, 999},  // 1,001 held; 333 triangles
      {kPrTriangleList, 6, 6},       {kPrLineList, 1001, 1000}, {kPrPointList, 1001, 1001},
      {kPrLineStrip, 1, 0},          {kPrLineStrip, 2, 2},      {kPrTriangleStrip, 1001, 1001},
      {kPrTriangleList, 2, 0},       {7, 6, 0},                 {0, 6, 0},
  };
  for (const Case& c : cases) {
    Draw_PrimitiveBegin(c.kind, -1);
    // Each x is the vertex's own index, so the last x drawn tells which vertices were kept, not
    // just how many.
    for (int32_t i = 0; i < c.vertices; ++i) Draw_Vertex(float(i), 0);
    Draw_PrimitiveEnd();
    const std::vector<DrawnShape> s = Drawn();
    size_t drawn = 0;
    // A long list may arrive in several batches, so the vertices are summed over all shapes.
    for (const DrawnShape& shape : s) drawn += shape.vertices.size();
    EXPECT_EQ(drawn, size_t(c.drawn)) << "kind " << c.kind << ", " << c.vertices << " vertices";
    if (c.drawn > 0) {
      // The guard matters: with nothing drawn, s may be empty and back() would be undefined.
      EXPECT_FLOAT_EQ(s.back().vertices.back().x, float(c.drawn - 1)) << "the first vertices are kept";
    }
  }
  // A fan is expanded by the builder; ending twice draws twice.
  Draw_PrimitiveBegin(kPrTriangleFan, -1);
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) Draw_VertexColour(x, 5, 0x00FF00, 0.5f);
  SetCurrentDepth(3);  // vertices keep the depth of their own call
  Draw_VertexTextureColour(4, 5, 0.25f, 0.75f, 0x0000FF, 2.0f);
  Draw_PrimitiveEnd();
  // Ending keeps the vertices, so this second call submits the same five again; only the next
  // begin empties the list.
  Draw_PrimitiveEnd();
  const std::vector<DrawnShape> s = Drawn();
  ASSERT_EQ(s.size(), 2u) << "fans are never joined";
  ASSERT_EQ(s[1].vertices.size(), 5u);
  EXPECT_EQ(s[0].primitive, kPrTriangleFan);
  EXPECT_EQ(s[0].vertices[0].colour, 0x7F00FF00u);
  // The alpha given with a vertex is clamped like the draw alpha: 2.0 becomes 0xFF, and 0.5 above
  // became 0x7F.
  EXPECT_EQ(s[0].vertices[4].colour, 0xFF0000FFu);
  EXPECT_FLOAT_EQ(s[0].vertices[4].u, 0.25f) << "no texture: coordinates as given";
  EXPECT_FLOAT_EQ(s[0].vertices[4].z, 3);
  EXPECT_FLOAT_EQ(s[0].vertices[3].z, 0);
  EXPECT_FLOAT_EQ(s[0].vertices[0].x, 0) << "no offset on user vertices";
}

class PrimitiveTextureTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    testing_core::ResetErrorState();
    GR_Texture_ClearTable();
  }
  void TearDown() override {
    // Teardown mirrors the setup: the textures go while the base fixture's state still stands.
    GR_Texture_FreeAll();
    testing_core::ResetErrorState();
    DrawTest::TearDown();
  }
};

TEST_F(PrimitiveTextureTest, TextureHandlesAreIdsOrKnownPageEntries) {
  std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
  const int32_t id = GR_Texture_CreateFromData(64, 32, pixels.data(), pixels.size(), kSurfaceRGBA8);
  ASSERT_GE(id, 0);
  // A page region of 16 x 8 at (32, 8) of the texture, as the texture table knows it.
  static TPageEntry entry{32, 8, 16, 8, 0, 0, 16, 8, 16, 8, 0};
  // The entry is static and initialised once, so the id of this run's texture has to be written in
  // before registering.
  entry.tp = int16_t(id);
  GR_Texture_RegisterPageEntry(&entry);
  const auto entryHandle = int64_t(reinterpret_cast<uintptr_t>(&entry));

  Draw_PrimitiveBegin(kPrTriangleList, entryHandle);
  Draw_VertexTexture(0, 0, 0, 0);
  Draw_VertexTexture(1, 0, 1, 0);
  Draw_VertexTexture(1, 1, 0.5f, 1);
  Draw_PrimitiveEnd();
  std::vector<DrawnShape> s = Drawn();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].texture, GR_Texture_GetEntry(id)->object);
  // Coordinates 0..1 span the region, not the texture: u becomes (32 + u * 16) / 64, so 0.5 gives
  // 40 / 64, and v = 1 gives (8 + 8) / 32.
  EXPECT_FLOAT_EQ(s[0].vertices[0].u, 32.0f / 64);
  EXPECT_FLOAT_EQ(s[0].vertices[1].u, 48.0f / 64);
  EXPECT_FLOAT_EQ(s[0].vertices[2].u, 40.0f / 64);
  EXPECT_FLOAT_EQ(s[0].vertices[2].v, 16.0f / 32);

  Draw_PrimitiveBegin(kPrTriangleList, id);
  for (int i = 0; i < 3; ++i) Draw_VertexTexture(0, 0, 0.5f, 0.5f);
  Draw_PrimitiveEnd();
  s = Drawn();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].texture, GR_Texture_GetEntry(id)->object);
  EXPECT_FLOAT_EQ(s[0].vertices[0].u, 0.5f) << "a whole texture takes coordinates as given";

  // Values that are neither a ready texture nor a known entry are refused, whatever their size:
  // an unknown address is never followed.
  static TPageEntry stranger = entry;
  // The third value is the address of an exact copy of the registered entry, so only a check of
  // the address itself can refuse it. The last is negative without being the -1 for no texture.
  for (int64_t bad : {int64_t(id + 1), int64_t(16384), int64_t(reinterpret_cast<uintptr_t>(&stranger)), int64_t(-2)}) {
    Draw_PrimitiveBegin(kPrTriangleList, -1);
    Draw_Vertex(0, 0);
    EXPECT_EQ(testing_core::ErrorOf([&] { Draw_PrimitiveBegin(kPrLineList, bad); }), "Illegal texture supplied.")
        << bad;
    // Had the vertex from before the failed begin stayed in the list, this one would complete a
    // line and something would be drawn.
    Draw_Vertex(0, 0);
    Draw_PrimitiveEnd();
    EXPECT_EQ(Drawn().size(), 0u) << "the list was emptied and the new kind kept: one line vertex draws nothing";
  }
  // The table knows the entry by its address and the entry names a texture about to be freed, so
  // it's taken out before teardown.
  GR_Texture_UnregisterPageEntry(&entry);
}

}  // namespace primitives_test
}  // namespace
