// Packed rooms drawn on llvmpipe (SDL's offscreen driver) and read back: background, tilemap, sprite
// element and instance through two views into the application surface, then the application surface
// letterboxed into a wider window; each view's clear kept to its port; a view drawing into a surface
// of its own; the states of the copy to the window; the cursor sprite; a layer's shader.
#include <gtest/gtest.h>

#include <memory>

#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "datapack/ShaderCompiler.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Bitmap.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room/Layer_Functions.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/room_gl_fixture.h"
#include "script/Script.h"

namespace {

// Pixels as read back: 0xAABBGGRR.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u, kBlue = 0xFFFF0000u;
constexpr int32_t kRoomW = 800, kRoomH = 600, kWindowW = 1000;

QVL_FUNCTION(layer_shader);
QVL_FUNCTION(layer_get_shader);
QVL_FUNCTION(shader_current);

// The layer builtins are in the table before any test binds the names (once per process).
class LayerRegistration : public testing::Environment {
 public:
  void SetUp() override {
    if (int32_t id; !Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
    if (int32_t id; !Function_Find("shader_set", &id)) InitShaderFunctions();
  }
};
[[maybe_unused]] testing::Environment* const kLayerRegistration =
    testing::AddGlobalTestEnvironment(new LayerRegistration);

// A shader that swaps the red and green channels of what it draws. Its matrices come transposed
// (a type-1 shader), so points multiply them from the left, as row vectors.
constexpr const char* kSwapVertex = R"(#version 330 core
layout(std140) uniform qv_MatrixBlock { mat4 qv_Matrices[5]; };
in vec3 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD0;
out vec2 v_uv;
out vec4 v_colour;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0) * qv_Matrices[4];
  v_uv = in_TEXCOORD0;
  v_colour = in_COLOR0;
}
)";
constexpr const char* kSwapPixel = R"(#version 330 core
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv) * v_colour;
  out_colour = vec4(c.g, c.r, c.b, c.a);
}
)";

int32_t g_tileTexture = -1;
const int32_t kFrames[2] = {0, 1};

class RoomPixelsGl : public testing_rooms::RoomGlTest {
 protected:
  void SetUp() override {
    SetUpGl(kRoomW, kRoomH, kWindowW, kRoomH);
    if (world_ == nullptr) return;
    g_AppSurface.keepAspect = true;
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) {
      *w = kWindowW;
      *h = kRoomH;
    };
    // Tile 0 black, tile 1 red, each 16 x 16.
    std::vector<uint32_t> tiles(32 * 16);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 32; ++x) tiles[size_t(y * 32 + x)] = x < 16 ? kBlack : kRed;
    g_tileTexture = GR_Texture_CreateFromData(32, 16, tiles.data(), tiles.size() * 4, kSurfaceRGBA8);
    g_RoomDrawNeighbours.tileset = [](int32_t index, TilesetDrawInfo* out) {
      if (index != 0) return false;
      out->tileWidth = out->tileHeight = 16;
      out->columns = 2;
      out->tileCount = 2;
      out->frameTable = kFrames;
      out->textureId = g_tileTexture;
      return true;
    };
  }
  // An 8 x 8 run-time sprite, index 0, one frame of each colour (green by default).
  static void MakeSprite(std::vector<uint32_t> frames = {kGreen}) { RoomGlTest::MakeSprite(frames); }
  // A packed room of the test's size with an assets layer holding the sprite at (x, y), started.
  void StartRoomWithSprite(datapack::RoomInfo room, int32_t x, int32_t y) {
    room.width = kRoomW;
    room.height = kRoomH;
    room.format = 2;
    datapack::RoomLayerInfo assets;
    assets.name = "assets";
    assets.id = 3;
    assets.type = 3;
    assets.depth = 100;
    assets.sprites.push_back({});
    assets.sprites.back().sprite = 0;
    assets.sprites.back().x = x;
    assets.sprites.back().y = y;
    room.layers = {assets};
    ASSERT_TRUE(Load({Object("obj_px")}, {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
  }
  static datapack::RoomViewInfo View(float x, float y, float w, float h, int32_t px, int32_t py, int32_t pw,
                                     int32_t ph) {
    datapack::RoomViewInfo v;
    v.visible = true;
    v.xview = x;
    v.yview = y;
    v.wview = w;
    v.hview = h;
    v.xport = px;
    v.yport = py;
    v.wport = pw;
    v.hport = ph;
    return v;
  }

  // The red-green swap packed as shader 0 and read with the runner's reader.
  void LoadSwapShader() {
    std::vector<std::optional<datapack::ShaderInfo>> shaders(1);
    shaders[0].emplace();
    shaders[0]->name = "sh_swap";
    std::string error;
    ASSERT_TRUE(datapack::CompileShader(kSwapVertex, kSwapPixel, &*shaders[0], &error)) << error;
    datapack::FormWriter form;
    datapack::WriteShaders(form.Add("SHDR"), shaders);
    form.AddStrings();
    shaderImage_ = form.Build();
    uint32_t size = 0;
    uint8_t* data = testing_objects::ChunkAt(shaderImage_, "SHDR", &size);
    ASSERT_TRUE(Shader_Load(data, size, GameDataImage{shaderImage_.data(), shaderImage_.size()}));
  }

  std::vector<uint8_t> shaderImage_;
};

TEST_F(RoomPixelsGl, ARoomWithTwoViewsDrawsThroughTheApplicationSurfaceLetterboxed) {
  MakeSprite();
  datapack::ObjectInfo object = Object("obj_px");
  object.sprite = 0;
  datapack::RoomInfo room = Room("rm_px", {Place(0, 100001, 100, 300)});
  room.width = kRoomW;
  room.height = kRoomH;
  room.format = 2;
  room.enableViews = true;
  // The background layer fills each view (no room colour).
  room.showColour = false;
  // Both views show the room's left half: view 0 on the surface's left, view 1 on its right.
  for (int32_t v = 0; v < 2; ++v) {
    datapack::RoomViewInfo view;
    view.visible = true;
    view.xview = view.yview = 0;
    view.wview = 400;
    view.hview = 600;
    view.xport = 400 * v;
    view.yport = 0;
    view.wport = 400;
    view.hport = 600;
    room.views.push_back(view);
  }
  datapack::RoomLayerInfo back;
  back.name = "back";
  back.id = 1;
  back.type = 1;
  back.depth = 300;
  back.background.sprite = -1;           // no sprite: the colour fills the view
  back.background.colour = 0xFFFF0000u;  // blue, opaque
  datapack::RoomLayerInfo tiles;
  tiles.name = "tiles";
  tiles.id = 2;
  tiles.type = 4;
  tiles.depth = 200;
  tiles.tilemap = {0, 2, 1, {1, 0}};  // a red tile at (0, 0), an empty cell beside it
  datapack::RoomLayerInfo assets;
  assets.name = "assets";
  assets.id = 3;
  assets.type = 3;
  assets.depth = 100;
  assets.sprites.push_back({});
  assets.sprites.back().sprite = 0;
  assets.sprites.back().x = 200;
  assets.sprites.back().y = 100;
  datapack::RoomLayerInfo instances;
  instances.name = "instances";
  instances.id = 4;
  instances.type = 2;
  instances.instances = {100001};
  room.layers = {back, tiles, assets, instances};
  ASSERT_TRUE(Load({object}, {room}, {0}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);

  DrawRoom();
  ASSERT_TRUE(GR_Surface_Exists(g_ApplicationSurface));
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kRoomW, kRoomH);
  ASSERT_EQ(p.size(), size_t(kRoomW * kRoomH));
  auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kRoomW + x)]; };
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {
      {8, 8, kRed},       {408, 8, kRed},       // the tile in both views
      {24, 8, kBlue},     {424, 8, kBlue},      // the empty cell shows the background
      {204, 104, kGreen}, {604, 104, kGreen},   // the sprite element
      {104, 304, kGreen}, {504, 304, kGreen},   // the instance's sprite
      {300, 500, kBlue},  {700, 500, kBlue},
  };
  for (const Probe& q : probes) EXPECT_EQ(at(q.x, q.y), q.colour) << q.x << "," << q.y;

  // The surface copied into a 1000 x 600 window keeps its aspect: bars of 100 on both sides.
  const int32_t window = GR_Surface_Create(kWindowW, kRoomH, -1, kSurfaceRGBA8);
  ASSERT_GE(window, 0);
  ASSERT_TRUE(GR_Surface_PushTarget(0, window));
  Draw_Clear(kBlack);
  GR_SetView(0, 0, kWindowW, kRoomH, 0);
  Draw_ApplicationSurface(g_ApplicationSurface, 0, 0, kWindowW, kRoomH, true, true);
  const std::vector<uint32_t> w = Read(window, kWindowW, kRoomH);
  GR_Surface_PopTarget();
  ASSERT_EQ(w.size(), size_t(kWindowW * kRoomH));
  auto win = [&](int32_t x, int32_t y) { return w[size_t(y * kWindowW + x)]; };
  EXPECT_EQ(win(50, 300), kBlack);
  EXPECT_EQ(win(950, 300), kBlack);
  EXPECT_EQ(win(108, 8), kRed);
  EXPECT_EQ(win(204, 304), kGreen);
  EXPECT_EQ(win(400, 500), kBlue);
}

// Placement order is drawing order: of two overlapping instances, and of two overlapping sprites of
// an assets layer, the one placed later is on top.
TEST_F(RoomPixelsGl, TheLaterPlacedInstanceAndSpriteDrawOnTop) {
  MakeSprite({kGreen, kRed});
  datapack::ObjectInfo object = Object("obj_px");
  object.sprite = 0;
  datapack::RoomInstanceInfo first = Place(0, 100001, 100, 300), second = Place(0, 100002, 104, 304);
  first.imageSpeed = second.imageSpeed = 0;
  second.imageIndex = 1;  // red over green
  datapack::RoomInfo room = Room("rm_order", {first, second});
  room.width = kRoomW;
  room.height = kRoomH;
  room.format = 2;
  datapack::RoomLayerInfo assets;
  assets.name = "assets";
  assets.id = 3;
  assets.type = 3;
  assets.depth = 100;
  for (const auto& [x, frame] : {std::pair{200, 1}, std::pair{204, 0}}) {  // green over red
    assets.sprites.push_back({});
    assets.sprites.back().sprite = 0;
    assets.sprites.back().x = x;
    assets.sprites.back().y = x - 100;
    assets.sprites.back().imageIndex = float(frame);
    assets.sprites.back().imageSpeed = 0;
  }
  datapack::RoomLayerInfo instances;
  instances.name = "instances";
  instances.id = 4;
  instances.type = 2;
  instances.depth = 0;
  instances.instances = {100001, 100002};
  room.layers = {assets, instances};
  ASSERT_TRUE(Load({object}, {room}, {0}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);

  DrawRoom();
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kRoomW, kRoomH);
  ASSERT_EQ(p.size(), size_t(kRoomW * kRoomH));
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {
      {102, 302, kGreen}, {106, 306, kRed},  // the first instance, then the second over it
      {202, 102, kRed},   {206, 106, kGreen},  // the first sprite, then the second over it
  };
  for (const Probe& q : probes) EXPECT_EQ(p[size_t(q.y * kRoomW + q.x)], q.colour) << q.x << "," << q.y;
}

TEST_F(RoomPixelsGl, EachViewClearsOnlyItsOwnPortToTheRoomColour) {
  MakeSprite();
  datapack::RoomInfo room = Room("rm_clear");
  room.enableViews = true;
  room.clearWindow = true;   // the window colour (black) first, over the whole surface
  room.colour = 0xFF0000;    // blue
  // The room's left part in two ports with a gap between them: 0..300 and 500..800.
  room.views = {View(0, 0, 300, 600, 0, 0, 300, 600), View(0, 0, 300, 600, 500, 0, 300, 600)};
  StartRoomWithSprite(room, 100, 100);

  DrawRoom();
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kRoomW, kRoomH);
  ASSERT_EQ(p.size(), size_t(kRoomW * kRoomH));
  struct Probe {
    int32_t x, y;
    uint32_t colour;
  } probes[] = {
      {104, 104, kGreen}, {604, 104, kGreen},  // the sprite in both views: the second clear kept the first view
      {200, 300, kBlue},  {700, 300, kBlue},   // each port cleared to the room colour
      {400, 300, kBlack}, {301, 10, kBlack},   // the gap between the ports keeps the window colour
  };
  for (const Probe& q : probes) EXPECT_EQ(p[size_t(q.y * kRoomW + q.x)], q.colour) << q.x << "," << q.y;
}

TEST_F(RoomPixelsGl, AViewWithASurfaceOfItsOwnDrawsTheRoomIntoTheWholeSurface) {
  MakeSprite();
  datapack::RoomInfo room = Room("rm_own");
  room.enableViews = true;
  room.clearWindow = true;
  room.colour = 0xFF0000;
  // View 0 on the surface's top-left 600 x 400; view 1 shows the room's top-left 400 x 300 and owns
  // a 200 x 150 surface (its port, bottom-right on the application surface, stays untouched).
  room.views = {View(0, 0, 600, 400, 0, 0, 600, 400), View(0, 0, 400, 300, 600, 400, 200, 200)};
  StartRoomWithSprite(room, 200, 100);
  const int32_t own = GR_Surface_Create(200, 150, -1, kSurfaceRGBA8);
  ASSERT_GE(own, 0);
  Run_Room->m_views[1].surfaceId = own;

  DrawRoom();
  EXPECT_EQ(GR_Surface_StackCount(), 0);
  const std::vector<uint32_t> s = Read(own, 200, 150);
  ASSERT_EQ(s.size(), size_t(200 * 150));
  // Half scale: the sprite's 8 x 8 at (200, 100) lands as 4 x 4 at (100, 50).
  EXPECT_EQ(s[size_t(51 * 200 + 101)], kGreen);
  EXPECT_EQ(s[size_t(51 * 200 + 106)], kBlue);
  EXPECT_EQ(s[size_t(140 * 200 + 190)], kBlue) << "the whole surface is the view's";
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kRoomW, kRoomH);
  ASSERT_EQ(p.size(), size_t(kRoomW * kRoomH));
  EXPECT_EQ(p[size_t(104 * kRoomW + 204)], kGreen);
  EXPECT_EQ(p[size_t(300 * kRoomW + 300)], kBlue);
  EXPECT_EQ(p[size_t(500 * kRoomW + 700)], kBlack) << "nothing drawn into the own-surface view's port";
}

TEST_F(RoomPixelsGl, ALayersShaderDrawsItsElementsAndOnlyThem) {
  MakeSprite();
  LoadSwapShader();
  // Blue behind; the shaded layer's sprite at (100, 100), a nearer plain layer's at (200, 100).
  datapack::RoomInfo room = Room("rm_shader");
  room.width = kRoomW;
  room.height = kRoomH;
  room.format = 2;
  room.showColour = false;
  datapack::RoomLayerInfo back;
  back.name = "back";
  back.id = 1;
  back.type = 1;
  back.depth = 300;
  back.background.sprite = -1;
  back.background.colour = 0xFFFF0000u;
  auto spriteLayer = [](const char* name, int32_t id, int32_t depth, int32_t x) {
    datapack::RoomLayerInfo l;
    l.name = name;
    l.id = id;
    l.type = 3;
    l.depth = depth;
    l.sprites.push_back({});
    l.sprites.back().sprite = 0;
    l.sprites.back().x = x;
    l.sprites.back().y = 100;
    return l;
  };
  room.layers = {back, spriteLayer("shaded", 2, 100, 100), spriteLayer("plain", 3, 50, 200)};
  ASSERT_TRUE(Load({Object("obj_px")}, {room}, {0}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);
  script::Call(nullptr, nullptr, fn_layer_shader, "shaded", 0.0);
  ASSERT_EQ(script::Call(nullptr, nullptr, fn_layer_get_shader, "shaded").Real(), 0);

  DrawRoom();
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kRoomW, kRoomH);
  ASSERT_EQ(p.size(), size_t(kRoomW * kRoomH));
  auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kRoomW + x)]; };
  EXPECT_EQ(at(104, 104), kRed) << "green through the swap";
  EXPECT_EQ(at(204, 104), kGreen) << "the shader was reset after its layer";
  EXPECT_EQ(at(400, 400), kBlue) << "layers beneath it drew without it";
  EXPECT_EQ(script::Call(nullptr, nullptr, fn_shader_current).Real(), -1);
}

TEST_F(RoomPixelsGl, TheCopyToTheWindowResetsTheStatesAScriptLeftSet) {
  // A surface of one colour copied over black with subtractive blending left on: not its colour
  // unless the copy switches blending off; the script's states come back afterwards.
  const int32_t source = GR_Surface_Create(8, 8, -1, kSurfaceRGBA8);
  const int32_t target = GR_Surface_Create(8, 8, -1, kSurfaceRGBA8);
  ASSERT_TRUE(source >= 0 && target >= 0);
  ASSERT_TRUE(GR_Surface_PushTarget(0, source));
  Draw_Clear(kGreen);
  GR_Surface_PopTarget();
  for (bool reset : {false, true}) {
    ASSERT_TRUE(GR_Surface_PushTarget(0, target));
    Draw_Clear(kBlack);
    GR_SetBlendMode(3);  // subtract
    g_RenderStateManager.SetRenderState(kRsFogEnable, 1);
    VertexBuilder_Flush();
    Draw_ApplicationSurface(source, 0, 0, 8, 8, false, reset);
    const std::vector<uint32_t> w = Read(target, 8, 8);
    GR_Surface_PopTarget();
    ASSERT_EQ(w.size(), 64u);
    if (reset) EXPECT_EQ(w[36], kGreen);
    else EXPECT_NE(w[36], kGreen) << "the control: subtracted";
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRsBlendEnable), 1u) << reset;
    EXPECT_EQ(g_StateBlock.blendEnable, 1) << "the block has the script's states again";
    EXPECT_EQ(g_StateBlock.fogEnable, 1);
    g_RenderStateManager.SetRenderState(kRsFogEnable, 0);
    GR_SetBlendMode(0);
  }
}

TEST_F(RoomPixelsGl, TheCursorSpriteFollowsTheMouseUnculledAndStepsOnceEveryFrame) {
  MakeSprite({kGreen, kRed, kBlue});
  StartRoomWithSprite(Room("rm_cursor"), 0, 0);
  // The window's back buffer: a 1000 x 600 screen texture.
  g_Display.backBufferWidth = kWindowW;
  g_Display.backBufferHeight = kRoomH;
  GR_CreateScreenTexture();
  Graphics::SetRenderTarget(0, GR_ScreenTexture);
  g_RoomDrawNeighbours.mouseWindowPosition = [](int32_t* x, int32_t* y) {
    *x = 950;  // in the letterbox bar, outside the GUI's visible rectangle
    *y = 20;
  };
  g_RunnerGlobals.cursorSprite = 0;
  g_RunnerGlobals.cursorImage = 0;
  auto cursorPixel = [&] {
    const std::vector<uint32_t> p = ReadTexture(GR_ScreenTexture, kWindowW, kRoomH);
    return p.size() == size_t(kWindowW * kRoomH) ? std::pair{p[size_t(24 * kWindowW + 954)], p[size_t(24 * kWindowW + 960)]}
                                                 : std::pair{0u, 0u};
  };
  Run_StepDraw(nullptr);
  EXPECT_EQ(cursorPixel(), std::pair(kGreen, kBlack)) << "image 0 at the mouse, 8 pixels wide";
  EXPECT_EQ(g_RunnerGlobals.cursorImage, 1);
  // Draw events off: nothing drawn, the image still steps.
  g_DrawEnabled = false;
  Run_StepDraw(nullptr);
  g_DrawEnabled = true;
  EXPECT_EQ(g_RunnerGlobals.cursorImage, 2);
  Run_StepDraw(nullptr);
  EXPECT_EQ(cursorPixel().first, kBlue);
}

}  // namespace
