// A single-layer filter over a 1920 x 1080 target, once per frame: the layer (64 coloured
// rectangles) captured into a temporary surface and drawn back through a GLSL filter by the filter
// host, with the effect step that sweeps the temporary surfaces. The anchor, FilterByHand: the same
// layer drawn into a surface made once, then one full-screen quad with the same shader written by
// hand on the gpu layer. Each frame ends with a one-pixel read-back, so the GPU's work is measured
// too. Ends with the ratio of the two (goal: at most 1.2) and the surfaces the filter created after
// its first frame (goal: none). On OpenGL over SDL's offscreen driver; nothing runs without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_game.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Object_Types.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "datapack/ShaderCompiler.h"
#include "draw/Draw_Primitives.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gpu_bench.h"
#include "ratio_reporter.h"
#include "room/Effect_Manager.h"
#include "room/Effect_Type.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRectangles = 64;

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
constexpr const char* kPixel = R"(#version 330 core
layout(std140) uniform FxParams { float gain; vec2 qv_pSurfaceTexelSize; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv) + texture(qv_BaseTexture, v_uv + qv_pSurfaceTexelSize);
  out_colour = vec4(c.gbr * 0.5 * gain, c.a * 0.5);
}
)";

struct Scene {
  plat::GpuDevice* device = nullptr;
  const char* label = "";
  int32_t target = -1;
  int32_t handCapture = -1;
  FilterHost* host = nullptr;
  plat::GpuResource* quad = nullptr;
  int32_t firstTemp = -1;
  int32_t newSurfaces = 0;
};
Scene g_scene;

bool Prepare() {
  static bool ready = false, tried = false;
  if (tried) return ready;
  tried = true;
  g_scene.device = gpu_bench::OpenDevice(1, &g_scene.label);
  if (g_scene.device == nullptr || g_scene.device->IsNull()) return false;
  gpu_bench::MakeCurrent(g_scene.device);
  GR_CreateWhiteTexture();
  Draw_InitState();
  // The filter's shader, packed and read as the game data carries it.
  std::vector<std::optional<datapack::ShaderInfo>> shaders(1);
  shaders[0].emplace();
  shaders[0]->name = "fx_bench_shader";
  std::string error;
  if (!datapack::CompileShader(kVertex, kPixel, &*shaders[0], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  datapack::FormWriter form;
  datapack::WriteShaders(form.Add("SHDR"), shaders);
  form.AddStrings();
  static std::vector<uint8_t> image = form.Build();
  uint32_t size = 0;
  uint8_t* shdr = bench_game::FindChunk(image, "SHDR", &size);
  if (!Shader_Load(shdr, size, GameDataImage{image.data(), image.size()})) return false;
  auto* type = new EffectType();
  EffectType_ParseInfo(type, R"({"name": "fx_bench", "type": "filter", "parameters": [
    {"name": "gain", "type": "float", "elements": 1, "default": 1}]})");
  EffectType_Insert("fx_bench", type);
  EffectInstance* instance = EffectsManager::CreateEffectInstance("fx_bench");
  if (instance == nullptr) return false;
  GCObjectContainer::Add(instance);  // kept for the whole run
  const uint8_t on = 1;
  instance->SetParamFromData("qvAffectsSingleLayerOnly", kEffectParamBool, 1, &on);
  g_scene.host = static_cast<FilterHost*>(instance->hosted);
  g_scene.target = GR_Surface_Create(kWidth, kHeight, -1, kSurfaceRGBA8);
  g_scene.handCapture = GR_Surface_Create(kWidth, kHeight, -1, kSurfaceRGBA8);
  g_scene.quad = gpu_bench::MakeVertexBuffer(g_scene.device, 6);
  g_ErrorContext.eventType = 8;  // the normal draw event: filters work there only
  g_ErrorContext.eventSubtype = 0;
  ready = g_scene.target >= 0 && g_scene.handCapture >= 0 && g_scene.quad != nullptr;
  return ready;
}

void DrawLayer() {
  for (int32_t i = 0; i < kRectangles; ++i) {
    const float x = float((i % 8) * 240), y = float((i / 8) * 135);
    Draw_RectangleColour(x, y, x + 200, y + 100, 0xFF0000FFu + uint32_t(i) * 0x300, 0xFF00FF00u, 0xFFFF0000u,
                         0xFF00FFFFu, false);
  }
}

// Waits for the GPU: one pixel of the target read back.
void Sync() {
  VertexBuilder_Flush();
  void* p = GR_Texture_ReadPixels(GR_Texture_GetObject(GR_Surface_GetTexture(g_scene.target)), 0, 0, 1, 1);
  Code_Free(p);
}

void Begin(benchmark::State& state) {
  if (!Prepare()) state.SkipWithError("no OpenGL device over SDL's offscreen driver");
  state.SetLabel(g_scene.label);
}

void FilteredLayer(benchmark::State& state) {
  Begin(state);
  if (state.error_occurred()) return;
  int64_t frame = 0;
  for (auto _ : state) {
    GR_Surface_PushTarget(0, g_scene.target);
    Draw_Clear(0xFF000000u);
    g_scene.host->LayerBegin(0);
    DrawLayer();
    g_scene.host->LayerEnd(0);
    GR_Surface_PopTarget();
    EffectsManager::Step(nullptr);
    Sync();
    const std::vector<TempSurface>& temps = EffectsManager::TempSurfaces();
    const int32_t id = temps.empty() ? -1 : temps[0].surfaceId;
    if (frame++ == 0 && g_scene.firstTemp < 0) g_scene.firstTemp = id;
    else if (id != g_scene.firstTemp || temps.size() != 1) ++g_scene.newSurfaces;
  }
}

void FilterByHand(benchmark::State& state) {
  Begin(state);
  if (state.error_occurred()) return;
  ShaderEntry* shader = Shader_Get(Shader_Find("fx_bench_shader"));
  const int32_t uGain = Shader_GetUniformIndex(shader, "gain");
  const int32_t uTexel = Shader_GetUniformIndex(shader, "qv_pSurfaceTexelSize");
  const uint32_t white = 0xFFFFFFFFu;
  const std::vector<gpu_bench::Vertex> quad = {{0, 0, white, -1, 1, 0}, {1, 0, white, 1, 1, 0},  {1, 1, white, 1, -1, 0},
                                               {1, 1, white, 1, -1, 0}, {0, 1, white, -1, -1, 0}, {0, 0, white, -1, 1, 0}};
  GRTexture* capture = GR_Texture_GetObject(GR_Surface_GetTexture(g_scene.handCapture));
  float identity[16];
  Matrix_Identity(identity);
  for (auto _ : state) {
    GR_Surface_PushTarget(0, g_scene.target);
    Draw_Clear(0xFF000000u);
    GR_Surface_PushTarget(0, g_scene.handCapture);
    Draw_ClearAlpha(0, 0);
    DrawLayer();
    GR_Surface_PopTarget();
    float world[16], view[16], projection[16];
    GR_GetMatrix(kMatrixWorld, world);
    GR_GetMatrix(kMatrixView, view);
    GR_GetMatrix(kMatrixProjection, projection);
    GR_SetMatrices(identity, identity, identity);
    Shader_SetPending(shader);
    Shader_Apply();
    const float gain = 1, texel[2] = {1.0f / kWidth, 1.0f / kHeight};
    Shader_SetUniformF(uGain, 1, &gain);
    Shader_SetUniformF(uTexel, 2, texel);
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(kRsZEnable, 0);
    g_RenderStateManager.SetRenderState(kRsCullMode, 0);
    g_RenderStateManager.SetRenderState(kRsBlendEnable, 1);
    g_RenderStateManager.SetRenderState(kRsSrcBlend, kBlendOne);
    g_RenderStateManager.SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    // The quad by hand: one map, the user shader's program and layout, the capture on stage 0, one draw.
    plat::GpuMapped mapped;
    if (g_scene.device->Map(g_scene.quad, 0, plat::kGpuMapWriteDiscard, &mapped) == plat::kGpuOk) {
      std::memcpy(mapped.data, quad.data(), quad.size() * sizeof quad[0]);
      g_scene.device->Unmap(g_scene.quad, 0);
    }
    const uint32_t stride = sizeof(gpu_bench::Vertex), offset = 0;
    g_scene.device->IASetVertexBuffers(0, 1, &g_scene.quad, &stride, &offset);
    g_scene.device->IASetPrimitiveTopology(plat::kGpuTopologyTriangleList);
    g_RenderNeighbours.bindStageTexture(0, capture);
    StateManager_Apply(false);
    Shader_BindForDraw(kVertexFormatTextured);
    g_scene.device->Draw(uint32_t(quad.size()), 0);
    g_RenderStateManager.PopState(false);
    Shader_SetPending(nullptr);
    Shader_Apply();
    GR_SetMatrices(world, view, projection);
    GR_Surface_PopTarget();
    Sync();
  }
}

}  // namespace

BENCHMARK(FilteredLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterByHand)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("FilteredLayer", "FilterByHand"))
  {
    PrintRatio("single-layer filter / by hand", *ratio, 1.2);
    std::printf("surfaces created after the first frame: %d (goal: 0)\n", g_scene.newSurfaces);
  }
  benchmark::Shutdown();
  return 0;
}
