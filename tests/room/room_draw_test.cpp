// Room drawing: the order of the draw events with compiled test objects, views on and off,
// invisible layers, the single-instance shortcut, the unbalanced-surface error, and the tilemap's
// quads and texture coordinates as the vertex builder receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "app/room_fixture.h"
#include "core/error_fixture.h"
#include "draw/draw_fixture.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "gfx/Graphics_Matrix.h"
#include "room/Camera_Class.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "core/Timing.h"
#include "draw/Background_Class.h"
#include "draw/Draw_Primitives.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/View_Port.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace {

using testing_rooms::g_log;
using testing_rooms::Log;

bool g_leaveTarget = false;
bool g_logPortScale = false;
// Run by obj_rd_a's Draw event when set.
void (*g_onDraw)() = nullptr;

// The event's name, with the horizontal port scale it sees when asked.
std::string Scaled(const char* what) {
  if (!g_logPortScale) return what;
  char text[48];
  std::snprintf(text, sizeof text, "%s:%g", what, double(g_ViewFrame.portScaleX));
  return text;
}

QVL_EVENT(obj_rd_a, Draw, 76) { Log(self, Scaled("pre")); }
QVL_EVENT(obj_rd_a, Draw, 72) { Log(self, "begin"); }
QVL_EVENT(obj_rd_a, Draw, 0) {
  Log(self, Scaled("draw"));
  if (g_onDraw != nullptr) g_onDraw();
  if (g_leaveTarget) GR_Surface_PushTarget(0, GR_Surface_Create(8, 8, -1, 0));
}
QVL_EVENT(obj_rd_a, Draw, 73) { Log(self, "end"); }
QVL_EVENT(obj_rd_a, Draw, 77) { Log(self, Scaled("post")); }
QVL_EVENT(obj_rd_a, Draw, 74) { Log(self, "guibegin"); }
QVL_EVENT(obj_rd_a, Draw, 64) { Log(self, Scaled("gui")); }
QVL_EVENT(obj_rd_a, Draw, 75) { Log(self, "guiend"); }
QVL_EVENT(obj_rd_hud, Draw, 64) { Log(self, "hud"); }

class RoomDrawTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Layer_ResetIds();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    draw_.Start();
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) {
      *w = 200;
      *h = 100;
    };
    g_leaveTarget = false;
    g_logPortScale = false;
    g_onDraw = nullptr;
  }
  void TearDown() override {
    while (GR_Surface_StackCount() > 0) GR_Surface_PopTarget();
    GR_Surface_FreeAll();
    GR_Texture_FreeAll();  // the surfaces' table entries too
    g_RoomDrawNeighbours = RoomDrawNeighbours_Defaults();
    draw_.Stop();
    world_.reset();
    RoomTest::TearDown();
  }

  static std::vector<std::optional<datapack::ObjectInfo>> Objects() {
    using testing_objects::Handler;
    std::vector<datapack::ObjectEventInfo> events;
    for (int32_t n : {76, 72, 0, 73, 77, 74, 64, 75})
      events.push_back(Handler(kEventDraw, n, ("qvl_Object_obj_rd_a_Draw_" + std::to_string(n)).c_str()));
    return {Object("obj_rd_a", -1, events), Object("obj_rd_hud", -1, {Handler(kEventDraw, 64, "qvl_Object_obj_rd_hud_Draw_64")})};
  }
  static datapack::RoomLayerInfo Layer(const char* name, int32_t id, int32_t depth, std::vector<int32_t> ids,
                                       bool visible = true) {
    datapack::RoomLayerInfo l;
    l.name = name;
    l.id = id;
    l.type = 2;
    l.depth = depth;
    l.instances = std::move(ids);
    l.visible = visible;
    return l;
  }
  void Start(datapack::RoomInfo room) {
    room.format = 2;
    ASSERT_TRUE(Load(Objects(), {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    g_log.clear();
  }
  static std::string Joined() {
    std::string out;
    for (const std::string& s : g_log) out += (out.empty() ? "" : " ") + s;
    return out;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  testing_draw::DrawRecording draw_;
};

TEST_F(RoomDrawTest, EventsRunInTheirOrderPerViewAndLayer) {
  struct Case {
    const char* what;
    bool views;
    int32_t visibleViews;
    const char* log;
  };
  const Case cases[] = {
      {"views off", false, 0,
       "pre@100002 pre@100001 begin@100002 begin@100001 draw@100002 draw@100001 end@100002 end@100001 post@100002 "
       "post@100001 guibegin@100002 guibegin@100001 gui@100002 gui@100001 guiend@100002 guiend@100001"},
      {"two views", true, 2,
       "pre@100002 pre@100001 begin@100002 begin@100001 draw@100002 draw@100001 end@100002 end@100001 begin@100002 "
       "begin@100001 draw@100002 draw@100001 end@100002 end@100001 post@100002 post@100001 guibegin@100002 "
       "guibegin@100001 gui@100002 gui@100001 guiend@100002 guiend@100001"},
      // Views on but none visible: no layer drawn and no Draw Begin, Draw or Draw End.
      {"no visible view", true, 0,
       "pre@100002 pre@100001 post@100002 post@100001 guibegin@100002 guibegin@100001 gui@100002 gui@100001 "
       "guiend@100002 guiend@100001"},
  };
  for (const Case& c : cases) {
    datapack::RoomInfo room = Room("rm_draw", {Place(0, 100001), Place(0, 100002), Place(0, 100003)});
    room.enableViews = c.views;
    for (int32_t v = 0; v < c.visibleViews; ++v) {
      datapack::RoomViewInfo view;
      view.visible = true;
      room.views.push_back(view);
    }
    // The deepest layer first: "far" (100002) then "near" (100001); 100003 on an invisible layer.
    room.layers = {Layer("near", 1, 0, {100001}), Layer("far", 2, 100, {100002}), Layer("hidden", 3, 50, {100003}, false)};
    Start(room);
    DrawRoom();
    EXPECT_EQ(Joined(), c.log) << c.what;
    Run_FreeRunningRooms();
  }
}


// The debug overlay's clear time grows by what the view's clear took, and only when it clears.
TEST_F(RoomDrawTest, TheClearTimeCountsOnlyAViewThatClears) {
  // A clock that moves 7 microseconds at every reading.
  testing_clock::TestClock::Install({.start = 0, .stepPerRead = 7});
  for (const bool clears : {true, false}) {
    datapack::RoomInfo room = Room("rm_clear", {});
    room.showColour = clears;
    room.clearDisplay = clears;
    Start(room);
    DebugOverlay_ClearTime = 0;
    DrawTheRoom({0, 0, 100, 100});
    if (clears) EXPECT_GE(DebugOverlay_ClearTime, 7) << "the clock moved between the readings around the clear";
    else EXPECT_EQ(DebugOverlay_ClearTime, 0);
    Run_FreeRunningRooms();
  }
  testing_clock::TestClock::Uninstall();
}

TEST_F(RoomDrawTest, OneHudInstanceDrawsItsGuiAndAnInvisibleOneNothing) {
  datapack::RoomInfo room = Room("rm_hud", {Place(1, 100001)});
  room.layers = {Layer("hud", 1, 0, {100001})};
  Start(room);
  DrawRoom();
  EXPECT_EQ(Joined(), "hud@100001");
  // An invisible instance's layer is still visited, without the event.
  Instance_FindById(100001)->m_Instflags &= ~kInstVisible;
  g_log.clear();
  DrawRoom();
  EXPECT_EQ(Joined(), "");
}

TEST_F(RoomDrawTest, ThePortScaleIsOneOutsideTheViewsUntilPostDrawIsDone) {
  // A 100 x 50 port in the 200 x 100 window: port scale 2.
  datapack::RoomInfo room = Room("rm_scale", {Place(0, 100001)});
  room.enableViews = true;
  datapack::RoomViewInfo view;
  view.visible = true;
  view.wview = view.wport = 100;
  view.hview = view.hport = 50;
  room.views = {view};
  room.layers = {Layer("l", 1, 0, {100001})};
  Start(room);
  g_logPortScale = true;
  DrawRoom();
  // The second frame starts from the first one's scale.
  g_log.clear();
  DrawRoom();
  EXPECT_EQ(Joined(), "pre:1@100001 begin@100001 draw:2@100001 end@100001 post:1@100001 guibegin@100001 "
                      "gui:2@100001 guiend@100001");
  EXPECT_EQ(g_ViewFrame.portScaleX, 2);
  EXPECT_EQ(g_ViewFrame.portScaleY, 2);
}

// What the Draw event saw of the default camera.
struct SeenCamera {
  float x = 0;
  bool dirty = true;
  bool viewIsTheCameras = false;
};
SeenCamera g_seen;
CCamera* g_otherCamera = nullptr;

TEST_F(RoomDrawTest, WithoutViewsTheDefaultCameraIsAppliedAfterItsBeginScriptAndEndsTheRoom) {
  datapack::RoomInfo room = Room("rm_camera", {Place(0, 100001)});
  room.layers = {Layer("l", 1, 0, {100001})};
  Start(room);
  const int32_t savedDefault = g_DefaultCameraId;
  CCamera* camera = g_CM.CreateCamera();
  g_otherCamera = g_CM.CreateCamera();
  g_DefaultCameraId = camera->GetID();
  // The begin script moves the camera; the Draw event makes another camera active.
  auto method = [](NativeRoutine routine) {
    RValue v;
    v.pObj = JS_NewNativeFunction(routine, 0, false);
    v.flags = 0;
    v.kind = kKindStruct;
    return v;
  };
  RValue begin = method([](RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    CCamera* c = g_CM.GetCamera(g_DefaultCameraId);
    c->SetViewX(50);
    c->m_dirty = true;
  });
  ASSERT_TRUE(camera->SetBeginScript(&begin));
  RValue end = method([](RValue*, CInstance*, CInstance*, int32_t, RValue*) { testing_rooms::g_log.push_back("cameraend"); });
  ASSERT_TRUE(camera->SetEndScript(&end));
  g_seen = {};
  g_onDraw = [] {
    const CCamera* c = g_CM.GetCamera(g_DefaultCameraId);
    float view[16];
    GR_GetMatrix(kMatrixView, view);
    g_seen = {c->GetViewX(), c->IsDirty(), view[12] == c->ViewMatrix()[12]};
    g_CM.m_activeCamera = g_otherCamera;
  };
  DrawRoom();
  EXPECT_EQ(g_seen.x, 50);
  EXPECT_FALSE(g_seen.dirty) << "applied after the begin script";
  EXPECT_TRUE(g_seen.viewIsTheCameras);
  EXPECT_NE(Joined().find("draw@100001 end@100001 cameraend post@100001"), std::string::npos) << Joined();
  g_DefaultCameraId = savedDefault;
}

TEST_F(RoomDrawTest, ATargetLeftSetInADrawEventEndsTheFrameWithTheError) {
  datapack::RoomInfo room = Room("rm_target", {Place(0, 100001)});
  room.layers = {Layer("l", 1, 0, {100001})};
  Start(room);
  g_leaveTarget = true;
  const std::string error = testing_core::ErrorOf([] { DrawRoom(); });
  EXPECT_NE(error.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."), std::string::npos)
      << error;
  // No GUI after the error.
  EXPECT_EQ(Joined().find("gui"), std::string::npos) << Joined();
}

// ---- tilemaps ----

constexpr int32_t kTile = 16;
constexpr int32_t kPage = 64;  // 4 x 4 tiles of 16 pixels

int32_t g_texture = -1;
std::vector<int32_t> g_frames;
int32_t g_tileSize = kTile;

class TilemapDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    draw_.Start();
    GR_Texture_ClearTable();
    std::vector<uint8_t> pixels(size_t(kPage) * kPage * 4, 0xFF);
    g_texture = GR_Texture_CreateFromData(kPage, kPage, pixels.data(), pixels.size(), kSurfaceRGBA8);
    g_frames.clear();
    for (int32_t k = 0; k < 16; ++k) g_frames.push_back(k);
    g_tileSize = kTile;
    g_RoomDrawNeighbours.tileset = [](int32_t index, TilesetDrawInfo* out) {
      if (index != 0) return false;
      out->tileWidth = out->tileHeight = g_tileSize;
      out->columns = 4;
      out->framesPerTile = 1;
      out->tileCount = int32_t(g_frames.size());
      out->frameTable = g_frames.data();
      out->textureId = g_texture;
      return true;
    };
  }
  void TearDown() override {
    g_RoomDrawNeighbours = RoomDrawNeighbours_Defaults();
    GR_Texture_FreeAll();
    draw_.Stop();
    g_Display.deviceGeneration = 0;
    world_.reset();
  }

  // Draws a w x h tilemap at (x, 0) with the cells and returns its vertices.
  std::vector<testing_draw::DrawnVertex> Draw(std::vector<uint32_t> cells, int32_t w, float x, uint32_t mask = kTileDefaultMask,
                                              DrawViewRect view = {0, 0, 100, 100}) {
    CLayerTilemapElement map;
    map.tilesetIndex = 0;
    map.width = w;
    map.height = int32_t(cells.size()) / w;
    map.cells = cells.data();
    map.cellsInGameData = true;
    map.mask = mask;
    map.x = x;
    CLayer layer;
    SetCurrentDepth(5);
    Draw_LayerTilemap(view, &layer, &map, 0, 0, 0);
    std::vector<testing_draw::DrawnVertex> out;
    for (const testing_draw::DrawnShape& s : draw_.Drawn()) out.insert(out.end(), s.vertices.begin(), s.vertices.end());
    return out;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  testing_draw::DrawRecording draw_;
};

// u and v of a tile corner: tile t's column and row on the 4 x 4 page, in quarters.
float U(int32_t col) { return float(col) / 4.0f; }

TEST_F(TilemapDrawTest, QuadsSitAtTheExactOriginWithTheirTileCoordinates) {
  const auto v = Draw({1, 6}, 2, 10.5f);
  ASSERT_EQ(v.size(), 12u);
  // Tile 1 (column 1, row 0) at x 10.5: top-left, top-right, bottom-left, bottom-left, top-right, bottom-right.
  const float xs[6] = {10.5f, 26.5f, 10.5f, 10.5f, 26.5f, 26.5f}, ys[6] = {0, 0, 16, 16, 0, 16};
  const float us[6] = {U(1), U(2), U(1), U(1), U(2), U(2)}, vs[6] = {0, 0, U(1), U(1), 0, U(1)};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(v[k].x, xs[k]) << k;
    EXPECT_EQ(v[k].y, ys[k]) << k;
    EXPECT_FLOAT_EQ(v[k].u, us[k]) << k;
    EXPECT_FLOAT_EQ(v[k].v, vs[k]) << k;
    EXPECT_EQ(v[k].z, 5) << k;
    EXPECT_EQ(v[k].colour, 0xFFFFFFFFu) << k;
  }
  // Tile 6 (column 2, row 1) next to it.
  EXPECT_EQ(v[6].x, 26.5f);
  EXPECT_FLOAT_EQ(v[6].u, U(2));
  EXPECT_FLOAT_EQ(v[6].v, U(1));
}

TEST_F(TilemapDrawTest, MirrorFlipAndRotateTurnTheCoordinates) {
  struct Case {
    uint32_t bits;
    // u, v of the top-left, top-right, bottom-left and bottom-right corners (vertices 0, 1, 2, 5)
    float corners[4][2];
  };
  const float l = U(1), r = U(2), t = 0, b = U(1);
  const Case cases[] = {
      {kTileMirror, {{r, t}, {l, t}, {r, b}, {l, b}}},
      {kTileFlip, {{l, b}, {r, b}, {l, t}, {r, t}}},
      {kTileRotate, {{l, b}, {l, t}, {r, b}, {r, t}}},
      // Mirrored first (left and right swapped), then turned clockwise.
      {kTileMirror | kTileRotate, {{r, b}, {r, t}, {l, b}, {l, t}}},
  };
  for (const Case& c : cases) {
    const auto v = Draw({1 | c.bits}, 1, 0);
    ASSERT_EQ(v.size(), 6u);
    const int at[4] = {0, 1, 2, 5};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(v[at[k]].u, c.corners[k][0]) << std::hex << c.bits << " corner " << k;
      EXPECT_FLOAT_EQ(v[at[k]].v, c.corners[k][1]) << std::hex << c.bits << " corner " << k;
    }
  }
}

TEST_F(TilemapDrawTest, CellsThatNameNoTileDrawNothing) {
  // Index 0 with its bits set, an index masked to 1 by the element's mask 0x7, an index past the
  // tile count, and a blank frame-table entry.
  g_frames[3] = 0;
  const auto v = Draw({0 | kTileMirror | kTileRotate, 9, 3, 40}, 4, 0, 0x7);
  ASSERT_EQ(v.size(), 6u);  // only the 9 & 7 = 1
  EXPECT_FLOAT_EQ(v[0].u, U(1));
  EXPECT_EQ(v[0].x, 16);
  EXPECT_TRUE(Draw({40}, 1, 0).empty());  // past the tile count
  // A tile size of 0 draws nothing (no division by it).
  g_tileSize = 0;
  EXPECT_TRUE(Draw({1}, 1, 0).empty());
}

TEST_F(TilemapDrawTest, CullingUsesTheWholePixelOriginAndTheView) {
  std::vector<uint32_t> cells(10, 1);
  // View 32..48 wide: columns 2 (x 32) and, the end being inclusive of a partial tile, 3.
  const auto v = Draw(cells, 10, 0.5f, kTileDefaultMask, {32, 0, 48, 16});
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].x, 32.5f);
  EXPECT_EQ(v[6].x, 48.5f);
}


// A builtin by name as compiled scripts call it, with no self.
double CallBuiltin(const char* name, std::vector<double> args) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    Layer_RegisterBuiltins();
    EXPECT_TRUE(Function_Find(name, &id)) << name;
  }
  std::vector<RValue> values(args.size());
  std::vector<RValue*> pointers;
  for (size_t k = 0; k < args.size(); ++k) {
    RValue_InitReal(&values[k], args[k]);
    pointers.push_back(&values[k]);
  }
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallBuiltin(nullptr, nullptr, &result, int32_t(pointers.size()), id, pointers.data());
  const double out = RValue_ToReal(&result);
  RValue_FreeIfManaged(&result);
  return out;
}

TEST_F(TilemapDrawTest, DrawTileAndDrawTilemapFromScriptsPlaceExactQuads) {
  Draw_SetColour(0x00FF00);
  Draw_SetAlpha(0.5f);
  const uint32_t colour = Draw_GetColour();
  // Tile 6 (column 2, row 1) flipped at (10.5, 20); no instance: depth 0.
  CallBuiltin("draw_tile", {0, double(6 | kTileFlip), 0, 10.5, 20});
  std::vector<testing_draw::DrawnVertex> v;
  for (const testing_draw::DrawnShape& s : draw_.Drawn()) v.insert(v.end(), s.vertices.begin(), s.vertices.end());
  ASSERT_EQ(v.size(), 6u);
  const float xs[6] = {10.5f, 26.5f, 10.5f, 10.5f, 26.5f, 26.5f}, ys[6] = {20, 20, 36, 36, 20, 36};
  const float us[6] = {U(2), U(3), U(2), U(2), U(3), U(3)}, vs[6] = {U(2), U(2), U(1), U(1), U(2), U(1)};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(v[k].x, xs[k]) << k;
    EXPECT_EQ(v[k].y, ys[k]) << k;
    EXPECT_FLOAT_EQ(v[k].u, us[k]) << k;
    EXPECT_FLOAT_EQ(v[k].v, vs[k]) << k;
    EXPECT_EQ(v[k].z, 0) << k;
    EXPECT_EQ(v[k].colour, colour) << k;
  }
  // Forced depth; an index past the tile count and a missing tileset draw nothing and say so.
  g_LayerForceDepth = true;
  g_LayerForcedDepth = 300;
  CallBuiltin("draw_tile", {0, 1, 0, 0, 0});
  auto shapes = draw_.Drawn();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].vertices[0].z, 300);
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &debug;
  CallBuiltin("draw_tile", {0, 16, 0, 0, 0});
  CallBuiltin("draw_tile", {7, 1, 0, 0, 0});
  DebugConsole = saved;
  EXPECT_EQ(debug.text,
            "draw_tile() - tile index outside tile set count\ndraw_tile() - couldn't find specified tilemap\n");
  EXPECT_TRUE(draw_.Drawn().empty());

  // A 2 x 1 tilemap made and filled by builtins, drawn at (5, 7) in white at the forced depth.
  CRoom room;
  CRoom* savedRoom = Run_Room;
  Run_Room = &room;
  Layer_InitPools();
  const double layer = CallBuiltin("layer_create", {0});
  const double map = CallBuiltin("layer_tilemap_create", {layer, 100, 100, 0, 2, 1});
  CallBuiltin("tilemap_set", {map, 1, 0, 0});
  CallBuiltin("tilemap_set", {map, 5, 1, 0});
  CallBuiltin("draw_tilemap", {map, 5, 7});
  v.clear();
  for (const testing_draw::DrawnShape& s : draw_.Drawn()) v.insert(v.end(), s.vertices.begin(), s.vertices.end());
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].x, 5);
  EXPECT_EQ(v[0].y, 7);
  EXPECT_EQ(v[5].x, 21);
  EXPECT_EQ(v[5].y, 23);
  EXPECT_EQ(v[6].x, 21);
  EXPECT_FLOAT_EQ(v[6].u, U(1));  // tile 5: column 1, row 1
  EXPECT_FLOAT_EQ(v[6].v, U(1));
  EXPECT_EQ(v[6].z, 300);
  EXPECT_EQ(v[6].colour, 0xFFFFFFFFu);
  g_LayerForceDepth = false;
  g_LayerForcedDepth = 0;
  Layer_DestroyAll(&room);
  Run_Room = savedRoom;
}

TEST_F(TilemapDrawTest, DrawTileOnATrimmedPageTakesTheDrawColourAlphaAndTheTileDepth) {
  // The 64 x 64 tileset image trimmed to its lower-right 48 x 48, packed at the page's origin.
  static TPageEntry entry{};
  entry.x = entry.y = 0;
  entry.w = entry.h = 48;
  entry.xOffset = entry.yOffset = 16;
  entry.cropWidth = entry.cropHeight = 48;
  entry.oWidth = entry.oHeight = kPage;
  entry.tp = int16_t(g_texture);
  static CBackground background;
  background.pageEntry = &entry;
  g_RoomDrawNeighbours.tileset = [](int32_t index, TilesetDrawInfo* out) {
    if (index != 0) return false;
    out->tileWidth = out->tileHeight = kTile;
    out->columns = 4;
    out->tileCount = int32_t(g_frames.size());
    out->frameTable = g_frames.data();
    out->background = &background;
    out->page = &entry;
    return true;
  };
  Draw_SetColour(0x00FF00);
  Draw_SetAlpha(0.5f);
  const uint32_t colour = Draw_GetColour();
  SetCurrentDepth(5);
  // Tile 5 (column 1, row 1): the image's (16, 16), the page's (0, 0); no instance: depth 0.
  CallBuiltin("draw_tile", {0, 5, 0, 10, 20});
  std::vector<testing_draw::DrawnVertex> v;
  for (const testing_draw::DrawnShape& shape : draw_.Drawn()) v.insert(v.end(), shape.vertices.begin(), shape.vertices.end());
  ASSERT_FALSE(v.empty());
  float left = v[0].x, right = v[0].x, top = v[0].y, bottom = v[0].y, uMax = v[0].u;
  for (const testing_draw::DrawnVertex& p : v) {
    EXPECT_EQ(p.colour, colour);
    EXPECT_EQ(p.z, 0);
    left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    uMax = std::max(uMax, p.u);
  }
  EXPECT_EQ(left, 10);
  EXPECT_EQ(right, 26);
  EXPECT_EQ(top, 20);
  EXPECT_EQ(bottom, 36);
  EXPECT_FLOAT_EQ(uMax, U(1));
  EXPECT_EQ(GR_GetCurrentDepth(), 5) << "the current depth is left as it was";
  background.pageEntry = nullptr;
  Draw_SetColour(0xFFFFFF);
  Draw_SetAlpha(1);
}

}  // namespace
