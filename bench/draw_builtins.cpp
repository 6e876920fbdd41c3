// 10,000 draw_sprite_ext calls a frame as compiled scripts make them (script::Call by the function
// record with nine number arguments, self an instance drawing its own sprite), and
// beside them the anchor: the same 10,000 CSprite::DrawExt calls made directly. Both run on the
// null device, so the ratio is the builtin layer's CPU cost (goal: at most 1.3x the direct calls).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench_game.h"
#include "bench_sprite.h"
#include "gpu_bench.h"
#include "ratio_reporter.h"
#include "core/Code_Calls.h"
#include "draw/Draw_Primitives.h"
#include "draw/Function_Graphics.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "platform/gpu.h"
#include "script/Script.h"

namespace {

constexpr int32_t kRoom = 1024;  // the view: every sprite is on screen
constexpr int32_t kFrame = 16;
constexpr int32_t kCalls = 10000;
constexpr float kScale = 1.5f;

script::Function f_draw_sprite_ext("draw_sprite_ext");

struct Scene {
  std::vector<uint8_t> image;
  CSprite* sprite = nullptr;
  CInstance* self = nullptr;
  std::vector<float> x, y, angles;
  plat::GpuDevice* device = nullptr;
};
Scene g_scene;

void MakeScene() {
  if (g_scene.sprite != nullptr) return;
  InitGraphicsFunctions();  // before the names are bound
  bench_game::BindCompiledNames();
  Objects_InstallNeighbours();
  bench_sprite::OneSprite spec;
  spec.side = kFrame;
  spec.origin = kFrame / 2;
  spec.object = true;
  g_scene.image = bench_sprite::Load(spec);
  g_scene.sprite = Sprite_Data(0);
  g_scene.self = new CInstance(100, 100, 100000, 0, false);
  g_scene.self->i_spriteindex = 0;
  std::mt19937 rng{7};
  std::uniform_int_distribution<int32_t> pos(kFrame, kRoom - kFrame);
  std::uniform_real_distribution<float> angle(0, 360);
  for (int32_t i = 0; i < kCalls; ++i) {
    g_scene.x.push_back(float(pos(rng)));
    g_scene.y.push_back(float(pos(rng)));
    g_scene.angles.push_back(angle(rng));
  }
  Draw_InitState();
  const char* label = nullptr;
  g_scene.device = gpu_bench::OpenDevice(0, &label);
  gpu_bench::MakeCurrent(g_scene.device);
  std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
  const int32_t texture = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), kSurfaceRGBA8);
  GR_Texture_Preload(texture);
  g_scene.sprite->frameTpes[0]->tp = int16_t(texture);
  GR_SetViewport(0, 0, kRoom, kRoom);
  GR_SetView(0, 0, kRoom, kRoom, 0);
}

void EndFrame() { gpu_bench::EndFrame(g_scene.device); }

// draw_sprite_ext(spr_bench, 0, x, y, 1.5, 1.5, angle, c_white, 1) from self's draw event.
void DrawSpriteExtBuiltin(benchmark::State& state) {
  MakeScene();
  TdObjectBase* self = reinterpret_cast<TdObjectBase*>(g_scene.self);
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i) {
      script::Value result = script::Call(self, self, f_draw_sprite_ext, 0, 0, g_scene.x[size_t(i)],
                                          g_scene.y[size_t(i)], kScale, kScale, g_scene.angles[size_t(i)],
                                          0xFFFFFF, 1);
      benchmark::DoNotOptimize(result);
    }
    EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// The anchor: the same sprites through CSprite::DrawExt directly.
void DrawExtByHand(benchmark::State& state) {
  MakeScene();
  for (auto _ : state) {
    for (int32_t i = 0; i < kCalls; ++i)
      g_scene.sprite->DrawExt(0, g_scene.x[size_t(i)], g_scene.y[size_t(i)], kScale, kScale,
                              g_scene.angles[size_t(i)], 0xFFFFFF, 1);
    EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(DrawSpriteExtBuiltin)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawExtByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("DrawSpriteExtBuiltin", "DrawExtByHand"))
    PrintRatio("10,000 draw_sprite_ext: builtin calls / direct calls", *ratio, 1.3);
  benchmark::Shutdown();
  return 0;
}
