// A frame of 1,000 nine-slice sprites in repeat mode (a 48 x 48 frame with 16-pixel borders drawn at
// 96 x 48), drawn from the nine-slice object's geometry cache through CSprite::DrawExt. Beside it, the
// anchor: the same triangles (the cached positions moved to each sprite's place, the same texture
// coordinates and colour) written by hand into one array and drawn through the gpu layer with one
// map of a dynamic buffer and one draw. Arg 0 runs on the null device (CPU cost alone), arg 1 on
// OpenGL over SDL's offscreen driver when one can be made; the label says which.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gpu_bench.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kRoom = 1024;
constexpr int32_t kSprites = 1000;
constexpr int32_t kFrame = 48, kBorder = 16;
constexpr float kWidth = 96, kHeight = 48;

using gpu_bench::Vertex;

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffer = nullptr;
};
Device g_devices[2];
int32_t g_sprite = -1;
std::vector<float> g_x, g_y;

CSprite* MakeSprite() {
  Sprite_Init();
  g_sprite = Sprite_CreateNew();
  std::vector<uint8_t> pixels(size_t(kFrame) * kFrame * 4, 0xFF);
  CBitmap32* b = Sprite_BitmapOfPixels(pixels.data(), kFrame, kFrame);
  CSprite* s = Sprite_Data(g_sprite);
  s->CreateFromBitmap(b, false, false, false, true, 0, 0, true);
  delete b;
  auto* n = new CNineSliceData();
  n->left = n->top = n->right = n->bottom = kBorder;
  n->enabled = true;
  for (int32_t& mode : n->tileModes) mode = kNineSliceRepeat;
  s->SetNineSlice(n);
  return s;
}

const Device& Use(int which) {
  Device& d = g_devices[which];
  if (d.device == nullptr) {
    d.device = gpu_bench::OpenDevice(which, &d.label);
  }
  if (GR_D3D_Device != d.device) {
    gpu_bench::MakeCurrent(d.device);
    Draw_InitState();
    MakeSprite();
    GR_SetViewport(0, 0, kRoom, kRoom);
    GR_SetView(0, 0, kRoom, kRoom, 0);
    g_CullingDisabled = 1;
    if (g_x.empty()) {
      std::mt19937 rng{11};
      std::uniform_real_distribution<float> pos(0, kRoom - kWidth);
      for (int32_t i = 0; i < kSprites; ++i) g_x.push_back(pos(rng)), g_y.push_back(pos(rng));
    }
    // The cache is built by the first draw.
    Sprite_Data(g_sprite)->DrawExt(0, 0, 0, kWidth / kFrame, kHeight / kFrame, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    const CNineSliceData* n = Sprite_Data(g_sprite)->nineSlice;
    d.buffer = gpu_bench::MakeVertexBuffer(d.device, size_t(n->vertexCount) * kSprites);
  }
  return d;
}

void EndFrame(const Device& d) { gpu_bench::EndFrame(d.device); }

void NineSliceSprites(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  CSprite* s = Sprite_Data(g_sprite);
  for (auto _ : state) {
    for (int32_t i = 0; i < kSprites; ++i) s->DrawExt(0, g_x[size_t(i)], g_y[size_t(i)], kWidth / kFrame, kHeight / kFrame, 0, 0xFFFFFF, 1);
    EndFrame(d);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * kSprites);
}

void NineSliceByHand(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  CSprite* s = Sprite_Data(g_sprite);
  const CNineSliceData* n = s->nineSlice;
  GRTexture* texture = GR_Texture_Get(s->textures[0])->object;
  std::vector<Vertex> vertices(size_t(n->vertexCount) * kSprites);
  const uint32_t white = 0xFFFFFFFFu;
  for (auto _ : state) {
    Vertex* v = vertices.data();
    for (int32_t i = 0; i < kSprites; ++i) {
      const float x = g_x[size_t(i)], y = g_y[size_t(i)];
      for (int32_t k = 0; k < n->vertexCount; ++k, ++v)
        *v = Vertex{n->vertexAttributes[k * 2], n->vertexAttributes[k * 2 + 1], white, n->vertexPositions[k * 2] + x,
                    n->vertexPositions[k * 2 + 1] + y, 0};
    }
    gpu_bench::DrawByHand(d.device, d.buffer, vertices, texture);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * kSprites);
}

}  // namespace

BENCHMARK(NineSliceSprites)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(NineSliceByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"1,000 nine-slice sprites / by hand (null device)", "NineSliceSprites/0", "NineSliceByHand/0"},
      {"1,000 nine-slice sprites / by hand (OpenGL)", "NineSliceSprites/1", "NineSliceByHand/1"},
  });
}
