// A frame of room layers under a 1920 x 1080 view: a tilemap layer of 100 x 100 cells of 16-pixel
// tiles and a layer of 10,000 sprite elements, drawn by Draw_Layers (the tilemap fast path and the
// sprite elements' DrawExt through the vertex builder). Beside it, the anchor: the same quads (the
// tiles the view shows and every sprite, with the same positions and texture coordinates) written by
// hand into one array and drawn through the gpu layer with one map and one draw. Arg 0 runs on the
// null device (CPU cost alone), arg 1 on OpenGL over SDL's offscreen driver when one can be made.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_game.h"
#include "bench_sprite.h"
#include "gpu_bench.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Instance_Lists.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kViewW = 1920, kViewH = 1080;
constexpr int32_t kCells = 100;    // the tilemap's side in cells
constexpr int32_t kTile = 16;      // tile side in pixels; the tileset page holds 4 x 4 tiles
constexpr int32_t kSprites = 10000;
constexpr int32_t kFrame = 16;
constexpr int32_t kMostQuads = kCells * kCells + kSprites;

using gpu_bench::Vertex;

struct Scene {
  std::vector<uint8_t> image;
  int32_t texture = -1;
  CSprite* sprite = nullptr;
  CRoom* room = nullptr;
  std::vector<uint32_t> cells;
  std::vector<int32_t> frames;
};
Scene g_scene;

void MakeScene() {
  if (g_scene.room != nullptr) return;
  bench_game::BindCompiledNames();
  bench_sprite::OneSprite spec;
  spec.side = kFrame;
  spec.pageX = 16;
  g_scene.image = bench_sprite::Load(spec);
  g_scene.sprite = Sprite_Data(0);

  Layer_InitPools();
  g_scene.room = new CRoom();
  Run_Room = g_scene.room;
  std::mt19937 rng{7};
  std::uniform_int_distribution<uint32_t> tile(1, 15);
  g_scene.cells.resize(size_t(kCells) * kCells);
  for (uint32_t& c : g_scene.cells) c = tile(rng);
  for (int32_t k = 0; k < 16; ++k) g_scene.frames.push_back(k);
  CLayer* tiles = Layer_Create(g_scene.room, 100, "tiles");
  auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
  map->tilesetIndex = 0;
  map->width = map->height = kCells;
  map->cells = g_scene.cells.data();
  map->cellsInGameData = true;
  Layer_AddElement(g_scene.room, tiles, map, true);
  CLayer* sprites = Layer_Create(g_scene.room, 0, "sprites");
  std::uniform_int_distribution<int32_t> x(0, kViewW - kFrame), y(0, kViewH - kFrame);
  for (int32_t k = 0; k < kSprites; ++k) {
    auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
    s->spriteIndex = 0;
    s->x = float(x(rng));
    s->y = float(y(rng));
    Layer_AddElement(g_scene.room, sprites, s, true);
  }
  g_RoomDrawNeighbours.tileset = [](int32_t, TilesetDrawInfo* out) {
    out->tileWidth = out->tileHeight = kTile;
    out->columns = 4;
    out->framesPerTile = 1;
    out->tileCount = 16;
    out->frameTable = g_scene.frames.data();
    out->textureId = g_scene.texture;
    return true;
  };
  Draw_InitState();
}

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffer = nullptr;  // the anchor's dynamic buffer
};
Device g_devices[2];

const Device& Use(int which) {
  MakeScene();
  Device& d = g_devices[which];
  if (d.device == nullptr) {
    d.device = gpu_bench::OpenDevice(which, &d.label);
    d.buffer = gpu_bench::MakeVertexBuffer(d.device, size_t(kMostQuads) * 6);
  }
  if (GR_D3D_Device != d.device) {
    gpu_bench::MakeCurrent(d.device);
    // The page: a 64 x 64 texture; the sprite's entry names it.
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    g_scene.texture = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), kSurfaceRGBA8);
    GR_Texture_Preload(g_scene.texture);
    g_scene.sprite->frameTpes[0]->tp = int16_t(g_scene.texture);
    GR_SetViewport(0, 0, kViewW, kViewH);
    GR_SetView(0, 0, kViewW, kViewH, 0);
  }
  return d;
}

void EndFrame(const Device& d) { gpu_bench::EndFrame(d.device); }


constexpr DrawViewRect kView{0, 0, float(kViewW), float(kViewH)};

// Quads one frame of Draw_Layers gives the vertex builder.
int64_t QuadsDrawn() {
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  Draw_Layers(kView);
  VertexBuilder_Flush();
  VertexBuilder_SetSink(nullptr);
  int64_t vertices = 0;
  for (const VertexRecorder::Record& r : recorder.records) vertices += r.vertexCount;
  return vertices / 6;
}

void LayersFrame(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  const int64_t quads = QuadsDrawn();
  for (auto _ : state) {
    Draw_Layers(kView);
    EndFrame(d);
  }
  state.SetLabel(std::string(d.label) + ", " + std::to_string(quads) + " quads");
}

// The anchor's frame: the visible tiles and every sprite written by hand, one map, one draw.
void LayersByHand(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  std::vector<Vertex> vertices;
  vertices.reserve(size_t(kMostQuads) * 6);
  TextureEntry* page = GR_Texture_Get(g_scene.texture);
  GRTexture* texture = page->object;
  g_scene.sprite->DrawSimple(0, 100, 100);
  VertexBuilder_Flush();
  const uint32_t white = 0xFFFFFFFFu;
  const float tu = 1.0f / 64, tv = 1.0f / 64;
  auto quad = [&](float l, float t, float r, float b, float ul, float vt, float ur, float vb) {
    vertices.push_back({ul, vt, white, l, t, 0});
    vertices.push_back({ur, vt, white, r, t, 0});
    vertices.push_back({ul, vb, white, l, b, 0});
    vertices.push_back({ul, vb, white, l, b, 0});
    vertices.push_back({ur, vt, white, r, t, 0});
    vertices.push_back({ur, vb, white, r, b, 0});
  };
  const int32_t rows = std::min(kCells, (kViewH + kTile) / kTile), cols = std::min(kCells, (kViewW + kTile) / kTile);
  for (auto _ : state) {
    vertices.clear();
    for (int32_t row = 0; row < rows; ++row)
      for (int32_t col = 0; col < cols; ++col) {
        const uint32_t t = g_scene.cells[size_t(row) * kCells + size_t(col)];
        const float pl = float(int32_t(t % 4) * kTile), pt = float(int32_t(t / 4) * kTile);
        const float x0 = float(col * kTile), y0 = float(row * kTile);
        quad(x0, y0, x0 + kTile, y0 + kTile, pl * tu, pt * tv, (pl + kTile) * tu, (pt + kTile) * tv);
      }
    const float uL = 16 * page->texelWidth, uR = 32 * page->texelWidth, vB = 16 * page->texelHeight;
    for (CLayerElement* e = g_scene.room->m_layers.first->elements.first; e != nullptr; e = e->next) {
      const auto* s = static_cast<CLayerSpriteElement*>(e);
      quad(s->x, s->y, s->x + kFrame, s->y + kFrame, uL, 0, uR, vB);
    }
    gpu_bench::DrawByHand(d.device, d.buffer, vertices, texture);
  }
  state.SetLabel(d.label);
}

}  // namespace

BENCHMARK(LayersFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayersByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"room layers frame / by hand (null device)", "LayersFrame/0", "LayersByHand/0"},
      {"room layers frame / by hand (OpenGL)", "LayersFrame/1", "LayersByHand/1"},
  });
}
