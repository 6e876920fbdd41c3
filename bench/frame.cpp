// A whole frame in an 800 x 600 window on OpenGL over SDL's offscreen driver (Mesa llvmpipe): a
// clear, N 32 x 32 sprites from one atlas, the present and a glFinish, with N = 1, 1,000, 10,000
// and 50,000. `RunnerFrame` goes through the runner's own frame (Start_Frame, Draw_Clear,
// CSprite::DrawSimple, End_Frame with its present). Beside it, the anchor `FrameByHand`: the same
// frame written by hand on SDL2 and OpenGL 3.3 in a second window of the same process, drawing
// straight into that window: one clear, the quads written into one array, one upload, one draw,
// one swap. Before the runs both sides draw one frame and the two windows' pictures are compared
// byte for byte; the result is printed, and a difference is reported as a failure of the bench.
// The runs measure wall time (llvmpipe rasterises on threads of its own). At the end the ratio
// runner / by hand is printed per N (the median over the repetitions, each paired with its
// anchor's).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_game.h"
#include "bench_sprite.h"
#include "ratio_reporter.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "platform/window.h"

namespace {

constexpr int32_t kWidth = 800, kHeight = 600;
constexpr int32_t kSide = 32;                 // the sprite's side
constexpr int32_t kAtlas = 128;               // the atlas page's side; the sprite sits at (kSide, kSide)
constexpr int32_t kCounts[] = {1, 1000, 10000, 50000};
constexpr int32_t kMostSprites = 50000;
constexpr uint32_t kClearWord = 0xFF402010u;  // 0xAABBGGRR

struct Runner {
  std::vector<uint8_t> image;  // the packed sprite (its page entry lives here)
  CSprite* sprite = nullptr;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

struct Hand {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint program = 0, vao = 0, vbo = 0, texture = 0;
  std::vector<float> vertices;  // per vertex: u, v, colour bits, x, y, z
};

Runner g_runner;
Hand g_hand;
std::vector<float> g_x, g_y;  // the sprites' places, the same for both sides
std::vector<uint8_t> g_atlas;
bool g_ready = false;

// The atlas: a colour ramp with every fourth pixel half transparent, so blending shows.
void MakeAtlas() {
  g_atlas.assign(size_t(kAtlas) * kAtlas * 4, 0);
  for (int32_t y = 0; y < kAtlas; ++y)
    for (int32_t x = 0; x < kAtlas; ++x) {
      uint8_t* p = &g_atlas[(size_t(y) * kAtlas + x) * 4];
      p[0] = uint8_t(x * 2);
      p[1] = uint8_t(y * 2);
      p[2] = uint8_t(x ^ y);
      p[3] = (x + y) % 4 == 0 ? 128 : 255;
    }
}

bool StartRunner() {
  bench_game::BindCompiledNames();
  plat::Window_SetOps(nullptr);
  if (!plat::Window_Ops().init(true)) return false;
  plat::PlatWindow* window = plat::Window_Ops().create("bench", kWidth, kHeight);
  if (window == nullptr) return false;
  GR_D3D_Init(window, kWidth, kHeight, kDisplayFlagQuickShow);
  if (GR_D3D_Device == nullptr || GR_D3D_Device->IsNull()) return false;
  g_runner.window = SDL_GL_GetCurrentWindow();
  g_runner.context = SDL_GL_GetCurrentContext();
  bench_sprite::OneSprite spec;
  spec.side = kSide;
  spec.pageX = spec.pageY = kSide;
  g_runner.image = bench_sprite::Load(spec);
  g_runner.sprite = Sprite_Data(0);
  const int32_t page = GR_Texture_CreateFromData(kAtlas, kAtlas, g_atlas.data(), g_atlas.size(), kSurfaceRGBA8);
  GR_Texture_Preload(page);
  g_runner.sprite->frameTpes[0]->tp = int16_t(page);
  Draw_InitState();
  return true;
}

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

bool StartHand() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  g_hand.window = SDL_CreateWindow("by hand", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (g_hand.window == nullptr) return false;
  g_hand.context = SDL_GL_CreateContext(g_hand.window);
  if (g_hand.context == nullptr) return false;
  SDL_GL_MakeCurrent(g_hand.window, g_hand.context);
  SDL_GL_SetSwapInterval(0);
  const GLuint vs = Compile(GL_VERTEX_SHADER,
                            "#version 330 core\n"
                            "in vec2 uv; in vec4 colour; in vec3 position;\n"
                            "out vec2 v_uv; out vec4 v_colour;\n"
                            "void main() {\n"
                            "  gl_Position = vec4(position.x * (2.0 / 800.0) - 1.0, 1.0 - position.y * (2.0 / 600.0), 0.0, 1.0);\n"
                            "  v_uv = uv; v_colour = colour;\n"
                            "}\n");
  const GLuint fs = Compile(GL_FRAGMENT_SHADER,
                            "#version 330 core\n"
                            "uniform sampler2D atlas;\n"
                            "in vec2 v_uv; in vec4 v_colour; out vec4 fragColour;\n"
                            "void main() { fragColour = texture(atlas, v_uv) * v_colour; }\n");
  g_hand.program = glCreateProgram();
  glAttachShader(g_hand.program, vs);
  glAttachShader(g_hand.program, fs);
  glBindAttribLocation(g_hand.program, 0, "uv");
  glBindAttribLocation(g_hand.program, 1, "colour");
  glBindAttribLocation(g_hand.program, 2, "position");
  glLinkProgram(g_hand.program);
  GLint ok = 0;
  glGetProgramiv(g_hand.program, GL_LINK_STATUS, &ok);
  if (!ok) return false;
  glUseProgram(g_hand.program);
  glGenVertexArrays(1, &g_hand.vao);
  glBindVertexArray(g_hand.vao);
  glGenBuffers(1, &g_hand.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, g_hand.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kMostSprites) * 6 * 24, nullptr, GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<const void*>(8));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
  glGenTextures(1, &g_hand.texture);
  glBindTexture(GL_TEXTURE_2D, g_hand.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kAtlas, kAtlas, 0, GL_RGBA, GL_UNSIGNED_BYTE, g_atlas.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, kWidth, kHeight);
  g_hand.vertices.resize(size_t(kMostSprites) * 6 * 6);
  return glGetError() == GL_NO_ERROR;
}

void UseRunner() { SDL_GL_MakeCurrent(g_runner.window, g_runner.context); }
void UseHand() { SDL_GL_MakeCurrent(g_hand.window, g_hand.context); }

void DrawRunnerFrame(int32_t count) {
  Start_Frame();
  Draw_Clear(kClearWord);
  for (int32_t i = 0; i < count; ++i) g_runner.sprite->DrawSimple(0, g_x[size_t(i)], g_y[size_t(i)]);
  End_Frame(true);
  glFinish();
}

void DrawHandFrame(int32_t count) {
  glClearColor(0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const float texel = 1.0f / kAtlas;
  const float uL = kSide * texel, vT = kSide * texel, uR = 2 * kSide * texel, vB = 2 * kSide * texel;
  float white;
  const uint32_t whiteBits = 0xFFFFFFFFu;
  std::memcpy(&white, &whiteBits, 4);
  float* v = g_hand.vertices.data();
  for (int32_t i = 0; i < count; ++i, v += 36) {
    const float l = g_x[size_t(i)], t = g_y[size_t(i)], r = l + kSide, b = t + kSide;
    const float quad[36] = {uL, vT, white, l, t, 0, uR, vT, white, r, t, 0, uR, vB, white, r, b, 0,
                            uR, vB, white, r, b, 0, uL, vB, white, l, b, 0, uL, vT, white, l, t, 0};
    std::memcpy(v, quad, sizeof quad);
  }
  // The frame's vertices replace the buffer's storage: the driver never waits for the last frame.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count) * 6 * 24, g_hand.vertices.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, count * 6);
  SDL_GL_SwapWindow(g_hand.window);
  glFinish();
}

std::vector<uint8_t> ReadWindow() {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// Both sides draw one frame of the most sprites; their windows must hold the same bytes.
bool ComparePictures() {
  UseRunner();
  DrawRunnerFrame(kMostSprites);
  const std::vector<uint8_t> runner = ReadWindow();
  UseHand();
  DrawHandFrame(kMostSprites);
  const std::vector<uint8_t> hand = ReadWindow();
  size_t differing = 0, first = runner.size();
  for (size_t i = 0; i < runner.size(); ++i)
    if (runner[i] != hand[i]) {
      ++differing;
      if (first == runner.size()) first = i;
    }
  if (differing == 0) {
    std::printf("pictures of %d sprites: identical, byte for byte\n", kMostSprites);
    return true;
  }
  const size_t pixel = first / 4;
  std::printf("pictures of %d sprites DIFFER: %zu bytes, first at window pixel (%zu, %zu from the bottom): runner "
              "%u,%u,%u,%u by hand %u,%u,%u,%u\n",
              kMostSprites, differing, pixel % kWidth, pixel / kWidth, runner[pixel * 4], runner[pixel * 4 + 1],
              runner[pixel * 4 + 2], runner[pixel * 4 + 3], hand[pixel * 4], hand[pixel * 4 + 1], hand[pixel * 4 + 2],
              hand[pixel * 4 + 3]);
  return false;
}

void RunnerFrame(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("no OpenGL context on the offscreen driver");
  const auto count = int32_t(state.range(0));
  UseRunner();
  for (auto _ : state) DrawRunnerFrame(count);
  state.SetItemsProcessed(state.iterations() * count);
}

void FrameByHand(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("no OpenGL context on the offscreen driver");
  const auto count = int32_t(state.range(0));
  UseHand();
  for (auto _ : state) DrawHandFrame(count);
  state.SetItemsProcessed(state.iterations() * count);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int32_t n : kCounts) b->Arg(n);
}

BENCHMARK(RunnerFrame)->Apply(Args)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameByHand)->Apply(Args)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;  // before anything prints: it settles where standard output goes
  MakeAtlas();
  std::mt19937 rng{11};
  std::uniform_int_distribution<int32_t> x(0, kWidth - kSide), y(0, kHeight - kSide);
  for (int32_t i = 0; i < kMostSprites; ++i) {
    g_x.push_back(float(x(rng)));
    g_y.push_back(float(y(rng)));
  }
  g_ready = StartRunner() && StartHand();
  bool same = true;
  if (g_ready) same = ComparePictures();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int32_t n : kCounts) {
    const std::string arg = "/" + std::to_string(n) + "/real_time";
    if (const auto ratio = reporter.Ratio("RunnerFrame" + arg, "FrameByHand" + arg))
      PrintRatio(std::to_string(n) + " sprites: runner frame / frame by hand", *ratio, 1.1);
  }
  benchmark::Shutdown();
  return same ? 0 : 1;
}
