// Sprite drawing: the frame each operation picks, sequence-driven sprites, view culling on and off,
// the quads the frame emitters receive, the other types' dispatch and the error lines.
#include <cmath>
#include <map>
#include <string>

#include "core/Memory_Manager.h"
#include "draw/Sprite_Draw.h"
#include "draw_fixture.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "sprite_fixture.h"

namespace {
namespace sprite_draw_test {

using testing_draw::DrawnShape;

// Stand-in instances: the draw code sees them only through the accessor table.
struct FakeInstance {
  SpriteDrawInstance fields;
  float trackFrames = 0;
};
// The two casts are inverses. A pointer made by AsInstance must go back through Fake before it is
// read, because no real CInstance lies behind it.
FakeInstance* Fake(CInstance* i) { return reinterpret_cast<FakeInstance*>(i); }
CInstance* AsInstance(FakeInstance* f) { return reinterpret_cast<CInstance*>(f); }

// What the stand-in skeleton and vector drawing received.
struct Call {
  // Skeleton and vector calls share this record; the text tells them apart, and a vector's integer
  // frame is stored as a float.
  std::string what;
  float frame, x, y, xscale, yscale, angle;
  uint32_t colour;
  float alpha;
  // Holds g_DrawingInstance as it was during the call; afterwards it may have been reset.
  CInstance* drawing;
};
std::vector<Call> g_calls;
// Only its address is used, as a non-null sequence pointer. It must not be read as a CSequence.
int g_sequence;

constexpr int32_t kFrames = 4;
constexpr int32_t kPage = 64;  // the texture's side; frame k's region starts at x = 16k

class SpriteDrawTest : public testing_draw::SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    draw_.Start();
    GR_Texture_ClearTable();
    std::vector<uint8_t> pixels(size_t(kPage) * kPage * 4, 0xFF);
    texture_ = GR_Texture_CreateFromData(kPage, kPage, pixels.data(), pixels.size(), kSurfaceRGBA8);
    GR_SetView(0, 0, 100, 100, 0);
    g_CullingDisabled = 0;
    g_calls.clear();
    // Hands the draw code a copy of the fields, so a test may change its instance between two
    // draws.
    g_DrawInstanceNeighbours.read = [](CInstance* i, SpriteDrawInstance* out) {
      *out = Fake(i)->fields;
      return true;
    };
    g_DrawInstanceNeighbours.skeletonTrackFrames = [](CInstance* i) { return Fake(i)->trackFrames; };
    g_SpriteDrawNeighbours.drawSkeleton = [](CSprite*, float frame, float x, float y, float xs, float ys, float angle,
                                             uint32_t colour, float alpha) {
      g_calls.push_back({"skeleton", frame, x, y, xs, ys, angle, colour, alpha, g_DrawingInstance});
    };
    g_SpriteDrawNeighbours.skeletonAnimationFrames = [](const CSprite*) { return 10.0f; };
    // The x origin is written into the label, which lets a test distinguish a draw with the
    // sprite's own origin from one with origin 0.
    g_SpriteDrawNeighbours.drawVector = [](CSprite*, int32_t frame, float xo, float, float x, float y, float xs,
                                           float ys, float angle, uint32_t colour, float alpha) {
      g_calls.push_back({"vector o" + std::to_string(int(xo)), float(frame), x, y, xs, ys, angle, colour, alpha,
                         g_DrawingInstance});
    };
    g_SpriteDrawNeighbours.drawVectorTiled = [](CSprite*, int32_t frame, float x, float y, float xs, float ys, bool,
                                                bool, float, float, float, float, uint32_t colour, float alpha) {
      g_calls.push_back({"vector tiled", float(frame), x, y, xs, ys, 0, colour, alpha, g_DrawingInstance});
    };
    saved_ = DebugConsole;
    DebugConsole = &console_;
  }
  // The neighbour tables go back to their defaults, including g_SpriteNeighbours, which Load4
  // changes for sequences. The sprites are released before the textures, and the render state
  // world goes last because the other steps run inside it.
  void TearDown() override {
    DebugConsole = saved_;
    g_CullingDisabled = 0;
    g_DrawInstanceNeighbours = DrawInstanceNeighbours_Defaults();
    g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
    g_SpriteNeighbours = SpriteNeighbours_Defaults();
    SpriteTest::TearDown();
    GR_Texture_FreeAll();
    draw_.Stop();
    g_Display.deviceGeneration = 0;
    world_.reset();
  }

  // A 16 x 16 sprite of kFrames frames, origin (8, 8), frame k's region 16 x 16 at (16k, 0) of the
  // texture; optionally driven by a sequence.
  CSprite* Load4(bool sequenced = false) {
    // Has to be installed before Load, since the reader obtains the sequence and its origin while
    // it builds the sprite.
    if (sequenced) {
      g_SpriteNeighbours.readSequence = [](const uint8_t*, uint64_t, float* x, float* y) {
        *x = 8;
        *y = 8;
        return reinterpret_cast<CSequence*>(&g_sequence);
      };
    }
    datapack::SpriteInfo s = Sprite("spr_four", 16, 16, 1, kFrames);
    s.xOrigin = 8;
    s.yOrigin = 8;
    s.extended = true;
    s.layoutVersion = 2;
    if (sequenced) s.sequence.emplace();
    std::vector<datapack::TPageEntryInfo> entries;
    // The regions start at x = 0, 16, 32 and 48, filling the 64-pixel width exactly. Each frame
    // entry is the index of the page entry pushed in the same pass.
    for (int16_t k = 0; k < kFrames; ++k) {
      datapack::TPageEntryInfo e;
      e.x = int16_t(16 * k);
      e.width = e.height = e.targetWidth = e.targetHeight = e.frameWidth = e.frameHeight = 16;
      e.page = int16_t(texture_);
      entries.push_back(e);
      s.frameEntries.push_back(k);
    }
    // An expectation rather than an assertion: GoogleTest's ASSERT macros return without a value,
    // which does not compile in a function returning CSprite*.
    EXPECT_TRUE(Load({s}, 2, entries)) << GameData_LastLoadError();
    return Sprite_Data(0);
  }
  // The frame a drawn quad shows, from its texture coordinates; -1 when nothing was drawn.
  int32_t FrameDrawn() {
    const std::vector<DrawnShape> s = draw_.Drawn();
    if (s.empty()) return -1;
    EXPECT_EQ(s.size(), 1u);
    // Turns u back into a frame: frame 3 starts at pixel 48, so u = 0.75 and 0.75 * 64 / 16 = 3.
    // Rounding absorbs small float errors.
    return int32_t(std::lround(s[0].vertices[0].u * kPage / 16));
  }
  std::vector<DrawnShape> Drawn() { return draw_.Drawn(); }
  static std::vector<std::pair<float, float>> Points(const DrawnShape& s) { return testing_draw::DrawRecording::Points(s); }

  testing_draw::DrawRecording draw_;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  int32_t texture_ = -1;
  testing_core::CaptureConsole console_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SpriteDrawTest, FramesWrapAndRoundByOperation) {
  CSprite* s = Load4();
  // With 4 frames, -1 and -5 both wrap to 3, 9 to 1 and 6 to 2. The fraction separates the two
  // paths: -0.5 floored is -1 and wraps to 3, but truncated it is 0.
  struct Case {
    const char* what;
    void (*draw)(CSprite*, float);
    float index;
    int32_t frame;
  } cases[] = {
      {"DrawExt -1", [](CSprite* s, float i) { s->DrawExt(i, 50, 50, 1, 1, 0, 0xFFFFFF, 1); }, -1, 3},
      {"DrawExt -0.5 (floor)", [](CSprite* s, float i) { s->DrawExt(i, 50, 50, 1, 1, 0, 0xFFFFFF, 1); }, -0.5f, 3},
      {"DrawExt 5.7", [](CSprite* s, float i) { s->DrawExt(i, 50, 50, 1, 1, 0, 0xFFFFFF, 1); }, 5.7f, 1},
      {"DrawSimple -1", [](CSprite* s, float i) { s->DrawSimple(i, 50, 50); }, -1, 3},
      {"DrawSimple -0.5 (truncated)", [](CSprite* s, float i) { s->DrawSimple(i, 50, 50); }, -0.5f, 0},
      {"DrawSimple -5", [](CSprite* s, float i) { s->DrawSimple(i, 50, 50); }, -5, 3},
      {"DrawPart -2", [](CSprite* s, float i) { s->DrawPart(int32_t(i), 0, 0, 16, 16, 50, 50, 1, 1, 0xFFFFFF, 1); }, -2, 2},
      {"DrawStretched 9", [](CSprite* s, float i) { s->DrawStretched(int32_t(i), 50, 50, 8, 8, 0xFFFFFF, 1); }, 9, 1},
      {"DrawPos -1",
       [](CSprite* s, float i) { s->DrawPos(int32_t(i), 0, 0, 16, 0, 16, 16, 0, 16, 0xFFFFFF, 1); }, -1, 3},
      {"DrawGeneral 6",
       [](CSprite* s, float i) {
         s->DrawGeneral(int32_t(i), 0, 0, 16, 16, 50, 50, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
       },
       6, 2},
  };
  for (const Case& c : cases) {
    c.draw(s, c.index);
    // Drawn yields the shapes since the previous call, so each case is judged on its own quad.
    EXPECT_EQ(FrameDrawn(), c.frame) << c.what;
  }
  // The simple path puts the frame's top-left at (x - origin), untransformed.
  s->DrawSimple(0, 50, 50);
  std::vector<DrawnShape> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  // The origin (8, 8) is subtracted from (50, 50), giving 42; the opposite corner is 16 further
  // on, at 58.
  EXPECT_EQ(Points(d[0])[0], std::make_pair(42.0f, 42.0f));
  EXPECT_EQ(Points(d[0])[2], std::make_pair(58.0f, 58.0f));
}

TEST_F(SpriteDrawTest, SequenceDrivenSpritesSkipNegativeFramesExceptForInstances) {
  CSprite* s = Load4(true);
  ASSERT_NE(s->sequence, nullptr);
  // Seven operations get a negative frame and the recording is read once after them, so a quad
  // from one of them fails the test.
  s->DrawExt(-1, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
  s->DrawSimple(-1, 50, 50);
  s->DrawGeneral(-1, 0, 0, 16, 16, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1);
  s->DrawPart(-1, 0, 0, 16, 16, 50, 50, 1, 1, 0xFFFFFF, 1);
  s->DrawPos(-1, 0, 0, 16, 0, 16, 16, 0, 16, 0xFFFFFF, 1);
  s->DrawStretched(-1, 50, 50, 16, 16, 0xFFFFFF, 1);
  s->DrawTiled(-1, 0, 0, 1, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  FakeInstance instance;
  instance.fields.imageIndex = -1;
  instance.fields.x = instance.fields.y = 50;
  s->DrawForInstance(AsInstance(&instance));
  // The instance paths wrap before drawing: -1 becomes 3 of 4 frames, so the rule for negative
  // frames does not apply.
  EXPECT_EQ(FrameDrawn(), 3) << "an instance's -1 is its sprite's last frame";
  s->DrawForInstanceSimple(AsInstance(&instance));
  EXPECT_EQ(FrameDrawn(), 3);
  // Frame 0 is still drawn, which shows that it is the negative index that is skipped and not the
  // sequence-driven sprite.
  s->DrawExt(0, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(FrameDrawn(), 0);
  // Skipping is silent; it does not count as a failed draw.
  EXPECT_TRUE(console_.text.empty()) << console_.text;
}

TEST_F(SpriteDrawTest, SpritesOutsideTheViewAreCulledUnlessCullingIsOff) {
  CSprite* s = Load4();
  ASSERT_EQ(s->cullRadius, 12);  // ceil(sqrt(8^2 + 8^2))
  FakeInstance instance;
  // The radius of 12 explains the cases. At x = -13 the circle ends at -1, outside the view; at x
  // = -11 it ends at 1. At y = 120 a scale of 2 reaches up to 96, while the unscaled circle stops
  // at 108. For the scale -2 the size alone counts: -20 + 24 = 4 is inside.
  struct Case {
    const char* what;
    float x, y, scale;
    bool ext, simple;  // drawn by DrawExt at the scale, by DrawSimple
  } cases[] = {
      {"inside", 50, 50, 1, true, true},
      {"far outside", 1000, 50, 1, false, false},
      {"just outside on the left", -13, 50, 1, false, false},
      {"touching on the left", -11, 50, 1, true, true},
      {"below, reached by the scale only", 50, 120, 2, true, false},
      {"above, reached by a negative scale", 50, -20, -2, true, false},
  };
  for (bool off : {false, true}) {
    g_CullingDisabled = off ? 1 : 0;
    for (const Case& c : cases) {
      s->DrawExt(0, c.x, c.y, c.scale, c.scale, 0, 0xFFFFFF, 1);
      // FrameDrawn gives 0 for the drawn frame 0 and -1 for nothing, so comparing with 0 asks
      // whether the sprite was drawn.
      EXPECT_EQ(FrameDrawn() == 0, c.ext || off) << c.what << (off ? ", culling off" : "");
      s->DrawSimple(0, c.x, c.y);
      EXPECT_EQ(FrameDrawn() == 0, c.simple || off) << c.what << (off ? ", culling off" : "");
      // The fields return to their defaults first, so nothing carries over from the previous case.
      instance.fields = SpriteDrawInstance{};
      instance.fields.x = c.x;
      instance.fields.y = c.y;
      instance.fields.xscale = instance.fields.yscale = c.scale;
      s->DrawForInstance(AsInstance(&instance));
      EXPECT_EQ(FrameDrawn() == 0, c.ext || off) << c.what << (off ? ", culling off" : "") << ", instance";
      s->DrawForInstanceSimple(AsInstance(&instance));
      // The simple path ignores the instance's scale, so it shares its expectation with
      // DrawSimple.
      EXPECT_EQ(FrameDrawn() == 0, c.simple || off) << c.what << (off ? ", culling off" : "") << ", simple instance";
    }
  }
  // The general drawing tests the sphere around the turned part: a part 40 x 40 turned by 180
  // degrees about (110, 110) lies over (70..110, 70..110).
  g_CullingDisabled = 0;
  // Unturned, the part would span 110..150 and its sphere, centre 130 and radius about 28.3, would
  // miss the view. Turned, the centre is at 90 and the sphere reaches in.
  s->DrawGeneral(0, 0, 0, 40, 40, 110, 110, 1, 1, 180, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  EXPECT_EQ(FrameDrawn(), 0);
  s->DrawGeneral(0, 0, 0, 40, 40, 130, 130, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  EXPECT_EQ(FrameDrawn(), -1);
  // A world matrix moving the room into view brings the sprite back.
  float world[16];
  Matrix_Identity(world);
  // Element 12 is the x translation: 1000 - 950 = 50 puts the sprite in the middle of the view.
  world[12] = -950;
  GR_SetMatrix(kMatrixWorld, world);
  s->DrawExt(0, 1000, 50, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(FrameDrawn(), 0);
  Matrix_Identity(world);
  // Puts the identity back so that the shift does not affect later drawing.
  GR_SetMatrix(kMatrixWorld, world);
}

TEST_F(SpriteDrawTest, InstancesDrawnSimplyAreUntintedAtTheDrawAlpha) {
  CSprite* s = Load4();
  Draw_SetAlpha(0.5f);
  Draw_SetColour(0x0000FF);
  FakeInstance instance;
  instance.fields.x = instance.fields.y = 50;
  s->DrawForInstanceSimple(AsInstance(&instance));
  std::vector<DrawnShape> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  // Alpha is truncated: 0.5 * 255 = 127.5 becomes 0x7F. The colour is white although the draw
  // colour was set to something else.
  for (const auto& v : d[0].vertices) EXPECT_EQ(v.colour, 0x7FFFFFFFu);
  instance.fields.alpha = 0.99f;
  instance.fields.blend = 0x00FF00;
  // A quarter turn takes an offset (x, y) to (y, -x) with y pointing down. The x scale of 2 is
  // applied first, so the corner (-8, -8) is (-16, -8) before turning.
  instance.fields.angle = 90;
  instance.fields.xscale = 2;
  s->DrawForInstance(AsInstance(&instance));
  d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  // 0.99 * 255 = 252.45, truncated to 0xFC; the draw alpha of 0.5 set above plays no part.
  for (const auto& v : d[0].vertices) EXPECT_EQ(v.colour, 0xFC00FF00u) << "its own alpha, whatever the draw alpha";
  // Turned a quarter counter-clockwise about (50, 50): the top-left (-16, -8) goes to (50 - 8, 50 + 16).
  EXPECT_NEAR(d[0].vertices[0].x, 42, 1e-4);
  EXPECT_NEAR(d[0].vertices[0].y, 66, 1e-4);
}

TEST_F(SpriteDrawTest, StretchedFramesIgnoreTheOrigin) {
  CSprite* s = Load4();
  // A width of 0 or a negative height draws nothing.
  s->DrawStretched(0, 30, 40, 0, 16, 0xFFFFFF, 1);
  s->DrawStretched(0, 30, 40, 16, -1, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty());
  s->DrawStretched(0, 30, 40, 32, 16, 0x00FF00, 0.5f);
  const std::vector<DrawnShape> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(Points(d[0])[0], std::make_pair(30.0f, 40.0f));
  // 30 + 32 = 62 and 40 + 16 = 56: the size given is the size on screen, measured from the
  // position itself.
  EXPECT_EQ(Points(d[0])[2], std::make_pair(62.0f, 56.0f));
  EXPECT_EQ(d[0].vertices[0].colour, 0x7F00FF00u);
}

TEST_F(SpriteDrawTest, SkeletonAndVectorSpritesGoToTheirOwnDrawing) {
  datapack::SpriteInfo skeleton = Sprite("spr_skel", 16, 16, 1, 0);
  skeleton.extended = true;
  skeleton.type = kSpriteSkeleton;
  ASSERT_TRUE(Load({skeleton}));
  CSprite* k = Sprite_Data(0);
  FakeInstance instance;
  instance.fields.imageIndex = 13;
  instance.fields.x = 5000;  // skeletons are not culled
  instance.fields.xscale = 3;
  instance.trackFrames = 5;
  k->DrawForInstance(AsInstance(&instance));
  k->DrawForInstanceSimple(AsInstance(&instance));
  k->DrawExt(-3, 1, 2, 2, 2, 45, 0x00FF00, 0.5f);  // no instance being drawn: the first animation's 10 frames
  g_DrawingInstance = AsInstance(&instance);
  k->DrawExt(-3, 1, 2, 2, 2, 45, 0x00FF00, 0.5f);  // the instance's track: 5 frames
  // Cleared so that the next call runs without an instance and the final check for null means
  // something.
  g_DrawingInstance = nullptr;
  k->DrawSimple(-3, 1, 2);
  // An assertion, because the checks below index the records.
  ASSERT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[0].frame, 3) << "13 wrapped into the track's 5 frames";
  EXPECT_EQ(g_calls[0].xscale, 3);
  EXPECT_EQ(g_calls[0].drawing, AsInstance(&instance)) << "the instance is being drawn during the call";
  // The simple instance path wraps the frame as well, but replaces the scale by 1 and the colour
  // by white.
  EXPECT_EQ(g_calls[1].frame, 3);
  EXPECT_EQ(g_calls[1].xscale, 1);
  EXPECT_EQ(g_calls[1].colour, 0xFFFFFFu);
  // -3 wrapped into 10 frames is 7; with the instance's 5 frames below it is 2.
  EXPECT_EQ(g_calls[2].frame, 7);
  EXPECT_EQ(g_calls[2].angle, 45);
  EXPECT_EQ(g_calls[3].frame, 2);
  EXPECT_EQ(g_calls[4].frame, -3) << "the simple drawing passes the index as it is";
  // The instance draws above must not leave their instance behind as the current one.
  EXPECT_EQ(g_DrawingInstance, nullptr);
  EXPECT_TRUE(Drawn().empty());

  const int32_t v = Sprite_CreateNew();
  CSprite* vector = Sprite_Data(v);
  vector->type = kSpriteVector;
  vector->frameCount = 2;
  vector->width = vector->height = 10;
  vector->xOrigin = 4;
  // Set by hand, as the other fields here, since this sprite was not loaded. The draw at x = 5000
  // below lies far beyond it.
  vector->cullRadius = 10;
  g_calls.clear();
  vector->DrawExt(3, 50, 50, 2, 2, 30, 0x00FF00, 0.5f);
  vector->DrawSimple(3, 50, 50);
  vector->DrawStretched(1, 50, 50, 20, 5, 0x0000FF, 1);
  vector->DrawTiled(1, 50, 50, 1, 1, true, true, 0, 0, 100, 100, 0x0000FF, 1);
  vector->DrawPart(1, 0, 0, 5, 5, 50, 50, 1, 1, 0, 1);
  vector->DrawGeneral(1, 0, 0, 5, 5, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1);
  vector->DrawExt(0, 5000, 50, 1, 1, 0, 0, 1);  // culled
  // Seven draws leave four records: DrawPart and DrawGeneral do nothing for a vector sprite, and
  // the last DrawExt is culled.
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].what, "vector o4");
  // 3 wrapped into 2 frames is 1.
  EXPECT_EQ(g_calls[0].frame, 1);
  EXPECT_EQ(g_calls[0].angle, 30);
  EXPECT_EQ(g_calls[1].xscale, 1);
  EXPECT_EQ(g_calls[1].colour, 0xFFFFFFu);
  EXPECT_EQ(g_calls[2].what, "vector o0");
  // The target size becomes a scale: 20 / 10 = 2 and 5 / 10 = 0.5. The origin is passed as 0, so
  // the shape starts at the given position.
  EXPECT_EQ(g_calls[2].xscale, 2);
  EXPECT_EQ(g_calls[2].yscale, 0.5f);
  EXPECT_EQ(g_calls[3].what, "vector tiled");
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawTest, FramesThatCannotBeDrawnWriteTheirErrorLine) {
  // The page entries name a texture that does not exist; the run-time sprite a texture id that
  // does not either.
  datapack::SpriteInfo s = Sprite("spr_lost", 16, 16, 1, 1);
  s.frameEntries = {0};
  datapack::TPageEntryInfo entry;
  entry.width = entry.height = entry.targetWidth = entry.targetHeight = entry.frameWidth = entry.frameHeight = 16;
  entry.page = 99;
  ASSERT_TRUE(Load({s}, 2, std::vector<datapack::TPageEntryInfo>{entry}));
  CSprite* paged = Sprite_Data(0);
  // This sprite names its texture directly by id, while the loaded one goes through a page entry;
  // the two take different error paths.
  CSprite* runtime = Sprite_Data(Sprite_CreateNew());
  runtime->frameCount = 1;
  runtime->width = runtime->height = 16;
  // The sprite keeps this pointer beyond the test body, so a local array would be left dangling.
  runtime->textures = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t), __FILE__, __LINE__, false));
  runtime->textures[0] = 99;
  runtime->textureCount = 1;
  FakeInstance instance;
  instance.fields.x = instance.fields.y = 50;
  instance.fields.xscale = 2;
  // The number in the text identifies the path that failed, and it differs between paged and
  // run-time frames. An empty string means a line without a number; a null runtime means that no
  // line is written at all.
  struct Case {
    const char* what;
    void (*draw)(CSprite*, CInstance*);
    const char* paged;
    const char* runtime;  // "" for nothing
  } cases[] = {
      {"DrawExt", [](CSprite* s, CInstance*) { s->DrawExt(0, 50, 50, 1, 1, 0, 0xFFFFFF, 1); }, "", ""},
      {"DrawForInstance", [](CSprite* s, CInstance* i) { s->DrawForInstance(i); }, " (3)", " (4)"},
      {"DrawPos", [](CSprite* s, CInstance*) { s->DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1); }, " (5)", nullptr},
      {"DrawSimple", [](CSprite* s, CInstance*) { s->DrawSimple(0, 50, 50); }, " (7)", " (6)"},
      {"DrawForInstanceSimple", [](CSprite* s, CInstance* i) { s->DrawForInstanceSimple(i); }, " (9)", " (8)"},
      {"DrawStretched", [](CSprite* s, CInstance*) { s->DrawStretched(0, 50, 50, 8, 8, 0xFFFFFF, 1); }, " (10)", " (11)"},
      {"DrawPart", [](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 8, 8, 50, 50, 1, 1, 0xFFFFFF, 1); }, " (12)", " (13)"},
      {"DrawGeneral",
       [](CSprite* s, CInstance*) { s->DrawGeneral(0, 0, 0, 8, 8, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1); }, " (14)", " (15)"},
      {"DrawTiled",
       [](CSprite* s, CInstance*) { s->DrawTiled(0, 50, 50, 1, 1, false, false, 0, 0, 100, 100, 0xFFFFFF, 1); },
       " (16)", " (17)"},
  };
  // The console is cleared before each draw, so a second line from the same call would fail the
  // comparison too.
  for (const Case& c : cases) {
    console_.text.clear();
    c.draw(paged, AsInstance(&instance));
    EXPECT_EQ(console_.text, std::string("Error attempting to draw sprite") + c.paged + " spr_lost\n") << c.what;
    console_.text.clear();
    c.draw(runtime, AsInstance(&instance));
    EXPECT_EQ(console_.text,
              c.runtime == nullptr ? "" : std::string("Error attempting to draw sprite") + c.runtime + " __newsprite1\n")
        << c.what << ", run-time frames";
  }
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace sprite_draw_test
}  // namespace
