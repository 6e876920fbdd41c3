// A frame of 10,000 and 50,000 particles of one disk-shaped type: one update of the system (age,
// motion, size, colour and alpha) and its drawing through the vertex builder. Beside it the anchor
// (`ParticlesByHand`): the same motion over a plain array of structs, the same quads with the same
// corner colours written into one array and drawn through the gpu layer with one map and one draw.
// Arg 0 runs on the null device (CPU cost alone), arg 1 on OpenGL over SDL's offscreen driver when
// one can be made; the label says which. Ends with the ratio per count (goal: 2 at most).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "anim/Particle_Main.h"
#include "draw/Draw_Colour.h"
#include "draw/Draw_Primitives.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Matrix.h"
#include "gpu_bench.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kRoom = 1024;
constexpr int32_t kCounts[2] = {10000, 50000};
constexpr int32_t kLife = 1000000000;  // nothing dies during the run
constexpr double kDegToRadD = 3.14159265358979323846 / 180.0;

using gpu_bench::Vertex;

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffer = nullptr;  // the anchor's, for the most quads
};
Device g_devices[2];

// The hand-written particle: what the motion and the quad need.
struct Plain {
  float x, y, speed, direction, size, alpha;
  int32_t age;
};

struct Scene {
  int32_t type = -1;
  int32_t systems[2] = {-1, -1};  // one per count
  std::vector<Plain> plain[2];
};
Scene g_scene;

void MakeScene() {
  if (g_scene.type != -1) return;
  Draw_InitState();
  EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
  g_scene.type = ParticleType_Create();
  const int32_t t = g_scene.type;
  ParticleType_SetShape(t, 1);
  ParticleType_SetSize(t, 0.2f, 0.4f, 0, 0);
  ParticleType_SetSpeed(t, 0.5f, 2, 0, 0);
  ParticleType_SetDirection(t, 0, 360, 0, 0);
  ParticleType_SetLife(t, kLife, kLife);
  ParticleType_SetColour1(t, 0x40A0FF);
  ParticleType_SetAlpha2(t, 1, 0);
  for (int k = 0; k < 2; ++k) {
    const int32_t s = ParticleSystem_Create(-1, true, nullptr);
    g_scene.systems[k] = s;
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_SetRegion(s, e, 100, float(kRoom - 100), 100, float(kRoom - 100), 0, 0);
    ParticleSystem_Emit(s, e, t, kCounts[k]);
    for (const CParticle& p : ParticleSystem_Get(s)->emitters[0]->particles)
      g_scene.plain[k].push_back({p.x, p.y, p.speed, p.direction, p.size, p.alpha, p.age});
  }
}

const Device& Use(int which) {
  MakeScene();
  Device& d = g_devices[which];
  if (d.device == nullptr) {
    d.device = gpu_bench::OpenDevice(which, &d.label);
    d.buffer = gpu_bench::MakeVertexBuffer(d.device, size_t(kCounts[1]) * 6);
  }
  if (GR_D3D_Device != d.device) {
    gpu_bench::MakeCurrent(d.device);
    Particle_CreateShapeTextures();
    GR_SetViewport(0, 0, kRoom, kRoom);
    GR_SetView(0, 0, kRoom, kRoom, 0);
  }
  return d;
}

void Particles(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  const int32_t s = g_scene.systems[state.range(1) == kCounts[0] ? 0 : 1];
  for (auto _ : state) {
    ParticleSystem_Update(s);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    gpu_bench::EndFrame(d.device);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void ParticlesByHand(benchmark::State& state) {
  const Device& d = Use(int(state.range(0)));
  std::vector<Plain>& plain = g_scene.plain[state.range(1) == kCounts[0] ? 0 : 1];
  std::vector<Vertex> vertices(plain.size() * 6);
  GRTexture* texture = Particle_ShapeTexture(1);
  // The builder's first draw bound the textured shaders and layout; the anchor draws with them.
  ParticleSystem_Draw(g_scene.systems[0], 0xFFFFFF, 1);
  VertexBuilder_Flush();
  for (auto _ : state) {
    Vertex* v = vertices.data();
    for (Plain& p : plain) {
      ++p.age;
      const double m = double(p.direction) * kDegToRadD;
      p.x += float(std::cos(m) * p.speed);
      p.y -= float(std::sin(m) * p.speed);
      const float f = 2.0f * float(p.age) / float(kLife);
      p.alpha = (1 - f) * 1 + f * 0.5f;
      const uint32_t* c = Draw_GetCornerColours(0x40A0FF, p.alpha);
      const float cx = std::trunc(p.x), cy = std::trunc(p.y), h = 32 * p.size;
      const Vertex tl{0, 0, c[0], cx - h, cy - h, 0}, tr{1, 0, c[1], cx + h, cy - h, 0},
          br{1, 1, c[2], cx + h, cy + h, 0}, bl{0, 1, c[3], cx - h, cy + h, 0};
      v[0] = tl;
      v[1] = tr;
      v[2] = br;
      v[3] = br;
      v[4] = bl;
      v[5] = tl;
      v += 6;
    }
    gpu_bench::DrawByHand(d.device, d.buffer, vertices, texture);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void Args(benchmark::internal::Benchmark* b) {
  for (int device : {0, 1})
    for (int count : kCounts) b->Args({device, count});
}

}  // namespace

BENCHMARK(Particles)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParticlesByHand)->Apply(Args)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int device : {0, 1})
    for (int count : kCounts) {
      const std::string args = "/" + std::to_string(device) + "/" + std::to_string(count);
      if (const auto ratio = reporter.Ratio("Particles" + args, "ParticlesByHand" + args))
        PrintRatio("Particles / ParticlesByHand" + args, *ratio, 2);
    }
  benchmark::Shutdown();
  return 0;
}
