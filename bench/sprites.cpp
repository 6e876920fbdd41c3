// A frame of 10,000 and 50,000 sprites: instances drawn by the room's simple path
// (CSprite::DrawForInstanceSimple: accessor, culling, the page-entry emitter, the vertex builder)
// and sprites drawn scaled and turned (CSprite::DrawExt). Beside each, the anchor: the same quads
// (the same positions, texture coordinates and colours, turned with the same sine and cosine)
// written by hand into one array and drawn through the gpu layer with one map of a dynamic buffer
// of their size and one draw. Arg 0 runs on the null device (CPU cost alone), arg 1 on OpenGL over SDL's
// offscreen driver when one can be made; the label says which.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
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
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kRoom = 1024;  // the view: every sprite is on screen
constexpr int32_t kFrame = 16;   // frame side; origin in its middle
constexpr int32_t kSpriteCounts[2] = {10000, 50000};
constexpr int32_t kMostSprites = kSpriteCounts[1];
constexpr float kScale = 1.5f;
constexpr float kPiOver180 = 3.1415927f / 180.0f;

using gpu_bench::Vertex;

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffers[2] = {};  // the anchor's dynamic buffers, sized for 10,000 and 50,000 quads
};
Device g_devices[2];

struct Scene {
  std::vector<uint8_t> image;  // the packed sprite (its page entry lives here)
  int32_t texture = -1;
  CSprite* sprite = nullptr;
  std::vector<CInstance*> instances;  // untransformed, at whole positions
  std::vector<float> angles;          // one per sprite for the turned frames
};
Scene g_scene;

void MakeScene() {
  if (g_scene.sprite != nullptr) return;
  bench_game::BindCompiledNames();
  bench_sprite::OneSprite spec;
  spec.side = kFrame;
  spec.pageX = 16;
  spec.origin = kFrame / 2;
  spec.object = true;
  g_scene.image = bench_sprite::Load(spec);
  g_scene.sprite = Sprite_Data(0);
  std::mt19937 rng{7};
  std::uniform_int_distribution<int32_t> pos(kFrame, kRoom - kFrame);
  std::uniform_real_distribution<float> angle(0, 360);
  for (int32_t i = 0; i < kMostSprites; ++i) {
    auto* instance = new CInstance(float(pos(rng)), float(pos(rng)), 100000 + i, 0, false);
    instance->i_spriteindex = 0;
    g_scene.instances.push_back(instance);
    g_scene.angles.push_back(angle(rng));
  }
  Draw_InitState();
}

const Device& Use(int which) {
  MakeScene();
  Device& d = g_devices[which];
  if (d.device == nullptr) {
    d.device = gpu_bench::OpenDevice(which, &d.label);
    for (int k = 0; k < 2; ++k) d.buffers[k] = gpu_bench::MakeVertexBuffer(d.device, size_t(kSpriteCounts[k]) * 6);
  }
  if (GR_D3D_Device != d.device) {
    gpu_bench::MakeCurrent(d.device);
    // The page: a 64 x 64 texture; the sprite's entry names it.
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    g_scene.texture = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), kSurfaceRGBA8);
    GR_Texture_Preload(g_scene.texture);
    g_scene.sprite->frameTpes[0]->tp = int16_t(g_scene.texture);
    GR_SetViewport(0, 0, kRoom, kRoom);
    GR_SetView(0, 0, kRoom, kRoom, 0);
  }
  return d;
}

void EndFrame(const Device& d) { gpu_bench::EndFrame(d.device); }

void SimpleSprites(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  const auto count = size_t(state.range(1));
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) g_scene.sprite->DrawForInstanceSimple(g_scene.instances[i]);
    EndFrame(d);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}

void TurnedSprites(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  const auto count = size_t(state.range(1));
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      const CInstance* o = g_scene.instances[i];
      g_scene.sprite->DrawExt(0, o->i_x, o->i_y, kScale, kScale, g_scene.angles[i], 0xFFFFFF, 1);
    }
    EndFrame(d);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}

// The anchor's frame: the quads written by hand, one map, one draw.
void ByHand(benchmark::State& state, bool turned) {
  const Device& d = Use(int(state.range(0)));
  const auto count = size_t(state.range(1));
  std::vector<Vertex> vertices(count * 6);
  TextureEntry* page = GR_Texture_Get(g_scene.texture);
  GRTexture* texture = page->object;
  const float uL = 16 * page->texelWidth, uR = 32 * page->texelWidth, vB = 16 * page->texelHeight;
  // The builder's first draw bound the textured shaders and layout; the anchor draws with them.
  g_scene.sprite->DrawSimple(0, 100, 100);
  VertexBuilder_Flush();
  const uint32_t white = 0xFFFFFFFFu;
  const float half = kFrame / 2.0f;
  for (auto _ : state) {
    Vertex* v = vertices.data();
    for (size_t i = 0; i < count; ++i, v += 6) {
      const CInstance* o = g_scene.instances[i];
      float px[4], py[4];
      if (turned) {
        const float a = g_scene.angles[i] * kPiOver180, c = std::cos(a), s = std::sin(a);
        const float l = -half * kScale, t = -half * kScale, r = half * kScale, b = half * kScale;
        const float cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
        for (int k = 0; k < 4; ++k) {
          px[k] = o->i_x + cx[k] * c + cy[k] * s;
          py[k] = o->i_y - cx[k] * s + cy[k] * c;
        }
      } else {
        const float l = o->i_x - half, t = o->i_y - half, r = l + kFrame, b = t + kFrame;
        px[0] = l, px[1] = r, px[2] = r, px[3] = l;
        py[0] = t, py[1] = t, py[2] = b, py[3] = b;
      }
      const Vertex tl{uL, 0, white, px[0], py[0], 0}, tr{uR, 0, white, px[1], py[1], 0},
          br{uR, vB, white, px[2], py[2], 0}, bl{uL, vB, white, px[3], py[3], 0};
      v[0] = tl;
      v[1] = tr;
      v[2] = br;
      v[3] = br;
      v[4] = bl;
      v[5] = tl;
    }
    plat::GpuResource* buffer = d.buffers[count == size_t(kMostSprites) ? 1 : 0];
    gpu_bench::DrawByHand(d.device, buffer, vertices, texture);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * int64_t(count));
}
void SimpleByHand(benchmark::State& state) { ByHand(state, false); }
void TurnedByHand(benchmark::State& state) { ByHand(state, true); }

void Args(benchmark::internal::Benchmark* b) {
  for (int device : {0, 1})
    for (int sprites : kSpriteCounts) b->Args({device, sprites});
}

}  // namespace

BENCHMARK(SimpleSprites)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(SimpleByHand)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(TurnedSprites)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(TurnedByHand)->Apply(Args)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"10,000 instances, simple path / by hand (null device)", "SimpleSprites/0/10000", "SimpleByHand/0/10000"},
      {"50,000 instances, simple path / by hand (OpenGL)", "SimpleSprites/1/50000", "SimpleByHand/1/50000"},
      {"10,000 sprites scaled and turned / by hand (null device)", "TurnedSprites/0/10000", "TurnedByHand/0/10000"},
      {"50,000 sprites scaled and turned / by hand (OpenGL)", "TurnedSprites/1/50000", "TurnedByHand/1/50000"},
  });
}
