// Layer filters drawn on llvmpipe (SDL's offscreen driver): a packed room whose layers carry a GLSL
// filter, in single-layer mode (the layer captured and filtered over the target) and in
// whole-target mode (an effect layer filtering everything beneath it), read back from the
// application surface; and the temporary surfaces the filters draw through, pooled by size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "datapack/ShaderCompiler.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Bitmap.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "room/Effect_Manager.h"
#include "room/Effect_Type.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/room_gl_fixture.h"

namespace {
namespace effect_pixels_test {

// Pixels as read back: 0xAABBGGRR.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
constexpr int32_t kSide = 64;

constexpr const char* kVertex = R"(#version 330 core
layout(std140) uniform qv_MatrixBlock { mat4 qv_Matrices[5]; };
in vec3 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD0;
out vec2 v_uv;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0) * qv_Matrices[4];
  v_uv = in_TEXCOORD0;
}
)";
// Rotates the channels (red from green, green from blue, blue from red) scaled by "gain".
constexpr const char* kPixel = R"(#version 330 core
layout(std140) uniform FxParams { float gain; float qv_pPreMultiplyAlpha; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv);
  out_colour = vec4(c.g * gain, c.b * gain, c.r * gain, c.a);
}
)";
constexpr const char* kDescription =
    R"({"name": "fx_rot", "type": "filter", "parameters": [{"name": "gain", "type": "float", "elements": 1, "default": 0.5}]})";

// Channels within 2 of each other (a half-strength channel lands on 127 or 128).
bool Near(uint32_t got, uint32_t want) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int32_t((got >> shift) & 0xFF) - int32_t((want >> shift) & 0xFF)) > 2) return false;
  return true;
}

class EffectPixelsGl : public testing_rooms::RoomGlTest {
 protected:
  void SetUp() override {
    SetUpGl(kSide, kSide, kSide, kSide);
    if (world_ == nullptr) return;
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) { *w = *h = kSide; };
  }
  void TearDown() override {
    if (world_ != nullptr) {
      EffectsManager::Clear();
      EffectType_ClearRegistry();
    }
    RoomGlTest::TearDown();
  }

  // A room of kSide x kSide: a blue background layer and a layer with the sprite at its top-left
  // corner, then the given layer (if any); packed with the filter's shader and effect type and read
  // with the runner's readers, its effects set up and the room started.
  void StartRoom(const datapack::RoomLayerInfo& assets, const datapack::RoomLayerInfo* extra) {
    MakeSprite({kGreen});
    datapack::RoomInfo room = Room("rm_fx");
    room.width = room.height = kSide;
    room.format = 2;
    datapack::RoomLayerInfo back;
    back.name = "back";
    back.id = 1;
    back.type = 1;
    back.depth = 300;
    back.background.sprite = -1;
    back.background.colour = 0xFFFF0000u;
    room.layers = {back, assets};
    if (extra != nullptr) room.layers.push_back(*extra);
    std::vector<std::optional<datapack::ShaderInfo>> shaders(1);
    shaders[0].emplace();
    shaders[0]->name = "fx_rot_shader";
    std::string error;
    ASSERT_TRUE(datapack::CompileShader(kVertex, kPixel, &*shaders[0], &error)) << error;
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "effects";
    header.roomOrder = {0};
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteObjects(form.Add("OBJT"), {}, header.version);
    datapack::WriteShaders(form.Add("SHDR"), shaders);
    datapack::WriteEffects(form.Add("FEDS"), {datapack::EffectTypeInfo{"fx_rot", kDescription}});
    datapack::WriteRooms(form.Add("ROOM"), {room});
    form.AddStrings();
    image_ = form.Build();
    const GameDataImage image{image_.data(), image_.size()};
    uint32_t size = 0;
    uint8_t* data = testing_objects::ChunkAt(image_, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(data, size, image));
    Object_Init();
    data = testing_objects::ChunkAt(image_, "OBJT", &size);
    ASSERT_TRUE(Object_Load(data, size, image));
    data = testing_objects::ChunkAt(image_, "SHDR", &size);
    ASSERT_TRUE(Shader_Load(data, size, image));
    data = testing_objects::ChunkAt(image_, "FEDS", &size);
    ASSERT_TRUE(EffectType_Load(data, size, image));
    data = testing_objects::ChunkAt(image_, "ROOM", &size);
    ASSERT_TRUE(Room_Load(data, size, image));
    Object_BuildEventLists();
    EffectsManager::Init();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
  }

  std::vector<uint32_t> Read(int32_t surface) { return RoomGlTest::Read(surface, kSide, kSide); }
  uint32_t At(int32_t x, int32_t y) {
    const std::vector<uint32_t> p = Read(g_ApplicationSurface);
    return p.empty() ? 0 : p[size_t(y * kSide + x)];
  }

  static datapack::RoomLayerInfo SpriteLayer() {
    datapack::RoomLayerInfo assets;
    assets.name = "assets";
    assets.id = 2;
    assets.type = 3;
    assets.depth = 100;
    assets.sprites.push_back({});
    assets.sprites.back().sprite = 0;
    return assets;
  }

};

TEST_F(EffectPixelsGl, ASingleLayerFilterRunsOverItsLayerOnlyAndBlendsItOverTheTarget) {
  datapack::RoomLayerInfo assets = SpriteLayer();
  assets.effectType = "fx_rot";
  assets.properties.push_back({0, "gain", std::string("1")});
  StartRoom(assets, nullptr);
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_EQ(Run_Room->m_effectLayers, std::vector<int32_t>{2});
  DrawRoom();
  ASSERT_TRUE(GR_Surface_Exists(g_ApplicationSurface));
  const std::vector<uint32_t> p = Read(g_ApplicationSurface);
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(p[4 * kSide + 4], kRed) << "the green sprite, rotated, at the top-left corner";
  EXPECT_EQ(p[4 * kSide + 40], kBlue) << "the background is not filtered";
  EXPECT_EQ(p[40 * kSide + 4], kBlue);

  // One capture surface of the target's size, back in the pool after the frame; a second frame
  // takes the same surface again.
  ASSERT_EQ(EffectsManager::TempSurfaces().size(), 1u);
  const TempSurface first = EffectsManager::TempSurfaces()[0];
  EXPECT_EQ(first.width, kSide);
  EXPECT_FALSE(first.inUse);
  EffectsManager::Step(nullptr);
  DrawRoom();
  ASSERT_EQ(EffectsManager::TempSurfaces().size(), 1u);
  EXPECT_EQ(EffectsManager::TempSurfaces()[0].surfaceId, first.surfaceId);

  // Released while frame n draws: kept through the steps of n + 1 and n + 2, freed at n + 3.
  for (int32_t step = 0; step < 2; ++step) {
    EffectsManager::Step(nullptr);
    EXPECT_EQ(EffectsManager::TempSurfaces().size(), 1u) << step;
  }
  EffectsManager::Step(nullptr);
  EXPECT_TRUE(EffectsManager::TempSurfaces().empty());
  EXPECT_FALSE(GR_Surface_Exists(first.surfaceId));
}

TEST_F(EffectPixelsGl, AnEffectLayerFiltersEverythingBeneathItWithItsDefaults) {
  datapack::RoomLayerInfo fx;
  fx.name = "fx";
  fx.id = 3;
  fx.type = 6;
  fx.depth = 50;
  fx.effectType = "fx_rot";
  StartRoom(SpriteLayer(), &fx);
  ASSERT_NE(Run_Room, nullptr);
  DrawRoom();
  const std::vector<uint32_t> p = Read(g_ApplicationSurface);
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  // gain defaults to 0.5: green becomes half red, blue half green, both opaque.
  EXPECT_TRUE(Near(p[4 * kSide + 4], 0xFF000080u)) << std::hex << p[4 * kSide + 4];
  EXPECT_TRUE(Near(p[40 * kSide + 40], 0xFF008000u)) << std::hex << p[40 * kSide + 40];
  EXPECT_TRUE(Near(p[60 * kSide + 4], 0xFF008000u)) << std::hex << p[60 * kSide + 4];

  // Switched off, the layer is drawn as it is from the next step on.
  CLayer* layer = Layer_Find(Run_Room, 3);
  ASSERT_NE(layer, nullptr);
  layer->effectToBeEnabled = false;
  DrawRoom();
  EXPECT_TRUE(Near(At(4, 4), 0xFF000080u)) << "not before the step";
  EffectsManager::Step(nullptr);
  DrawRoom();
  EXPECT_EQ(At(4, 4), kGreen);
  EXPECT_EQ(At(40, 40), kBlue);
}

// Mended: a filter's "cleanup" gives a capture left behind back to the pool, whose sweep then frees
// it; without that its record stayed in use and the surface was never freed.
TEST_F(EffectPixelsGl, CleanupReleasesACaptureLeftBehind) {
  datapack::RoomLayerInfo assets = SpriteLayer();
  assets.effectType = "fx_rot";
  StartRoom(assets, nullptr);
  ASSERT_NE(Run_Room, nullptr);
  CLayer* layer = Layer_Find(Run_Room, 2);
  ASSERT_NE(layer, nullptr);
  TdObjectBase* host = EffectInstance_GetHostedObject(&layer->effect);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->m_kind, kObjFilterHost);
  // "layer_begin" in the draw event with no "layer_end" after it.
  const int32_t target = GR_Surface_Create(kSide, kSide, -1, kSurfaceRGBA8);
  ASSERT_TRUE(GR_Surface_PushTarget(0, target));
  EffectsManager::CallLayerEffect(layer, "layer_begin", 8, 0);
  const int32_t capture = static_cast<FilterHost*>(host)->captureSurface;
  ASSERT_GE(capture, 0);
  ASSERT_EQ(GR_Surface_GetTarget(), capture);
  GR_Surface_PopTarget();
  g_RenderStateManager.PopState(false);
  GR_Surface_PopTarget();
  ASSERT_TRUE(EffectsManager::TempSurfaces()[0].inUse);
  EffectsManager::CallMethod(host, "cleanup", 0, nullptr);
  EXPECT_EQ(static_cast<FilterHost*>(host)->captureSurface, -1);
  EXPECT_FALSE(EffectsManager::TempSurfaces()[0].inUse);
  for (int32_t step = 0; step < 3; ++step) EffectsManager::Step(nullptr);
  EXPECT_TRUE(EffectsManager::TempSurfaces().empty());
  EXPECT_FALSE(GR_Surface_Exists(capture));
  // "@@Dispose@@" is the same routine: a second capture goes the same way.
  ASSERT_TRUE(GR_Surface_PushTarget(0, target));
  EffectsManager::CallLayerEffect(layer, "layer_begin", 8, 0);
  GR_Surface_PopTarget();
  g_RenderStateManager.PopState(false);
  GR_Surface_PopTarget();
  EffectsManager::CallMethod(host, "@@Dispose@@", 0, nullptr);
  ASSERT_EQ(EffectsManager::TempSurfaces().size(), 1u);
  EXPECT_FALSE(EffectsManager::TempSurfaces()[0].inUse);
  GR_Surface_Free(target, true);
}

}  // namespace effect_pixels_test
}  // namespace
