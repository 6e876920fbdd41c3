// The vertex-buffer step of a model's build (step 9) writing a page of a 5,000-character paragraph
// wrapped at 300 pixels in a packed font (DejaVu Sans 14; one page, every visible glyph a quad of six
// 44-byte vertices), against the same vertices computed from the same grids and written straight
// through the vertex builder from C++ (into a sink that drops them: VerticesByHand). The page's
// buffers are flushed and the collector takes its frame step between runs, outside the timing. The
// ratio is printed at the end (goal: at most 2x), in wall and in processor time, and for the step in
// release mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "app/Run_Main.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/VertexBuilderM.h"
#include "ratio_reporter.h"
#include "textlib/zavadizi_generator.h"
#include "textlib_game.h"

namespace {

using script::Target;
using script::Value;
using textlib_bench::Builtin;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "textlib_vbuffs" },
  "fonts": [{ "name": "fnt_bench", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 14 }],
  "rooms": [{ "name": "rm" }]
})";
constexpr int32_t kWrap = 300;
constexpr size_t kCharacters = 5000;

script::Variable m_pages_array("__pages_array"), m_pages("__pages"), p_flush("__flush"),
    p_buffers("__vertex_buffer_array"), v_glyph_grid("__glyph_grid"), v_vbuff_pos_grid("__vbuff_pos_grid"),
    v_glyph_count("__glyph_count");

struct Library {
  std::string text;
  Value model;
  int32_t format = -1;
};

const Library* Started() {
  static const Library* library = []() -> const Library* {
    if (!textlib_bench::StartLibrary(kManifest)) return nullptr;
    auto* lib = new Library;
    lib->text = textlib_bench::Paragraph(kCharacters);
    Value element = textlib_bench::PlainElement(lib->text.c_str(), "fnt_bench", kWrap);
    // The whole build once; the runs then write its pages again.
    lib->model = Builtin("@@NewQVLObject@@",
                         {Builtin("variable_global_get", {"__zavadizi_class_model"}), element, "bench"});
    Value pages = Target(lib->model, m_pages_array).Get();
    Value records = Target(script::At(pages, 0).Get(), p_buffers).Get();
    Value record = script::At(records, 0).Get();
    lib->format = VertexBuffer_Get(script::At(record, 0).Get().ToInt32())->committedFormat;
    return lib;
  }();
  return library;
}

void FlushPages(const Value& model) {
  TdObjectBase* global = GC_GetGlobalObject();
  Value pages = Target(model, m_pages_array).Get();
  const int32_t count = Target(model, m_pages).Get().ToInt32();
  for (int32_t p = 0; p < count; ++p) zavadizi::CallMember(global, script::At(pages, p).Get(), p_flush);
}

void BM_WriteVertexBuffers(benchmark::State& state) {
  const Library* lib = Started();
  if (lib == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    state.PauseTiming();
    FlushPages(lib->model);
    // The collector's step of the frame between two builds, as a game's frames run it: the last
    // run's garbage goes back instead of every run writing on fresh memory.
    Run_StepCollect(nullptr);
    state.ResumeTiming();
    script::CallScript(qvl_Script___zavadizi_gen_9_write_vbuffs, lib->model.Object(), global);
  }
  const Value generator = script::CallScript(qvl_Script___zavadizi_get_generator_state, global, global);
  state.counters["glyphs"] = Target(generator, v_glyph_count).Get().Real();
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}
BENCHMARK(BM_WriteVertexBuffers)->Unit(benchmark::kMicrosecond);

// The same in release mode (qvl_release_mode(1): the vertex writers and grid reads without their
// checks), as a game that asks for it runs.
void BM_WriteVertexBuffersRelease(benchmark::State& state) {
  if (Started() == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  Builtin("qvl_release_mode", {1});
  BM_WriteVertexBuffers(state);
  Builtin("qvl_release_mode", {0});
}
BENCHMARK(BM_WriteVertexBuffersRelease)->Unit(benchmark::kMicrosecond);

struct Drop final : VertexSink {
  void Draw(int32_t, int32_t, GRTexture*, const uint8_t*, uint32_t, uint32_t) override {}
};

// The anchor: the same quads from the same grids (corners from the position grid, the rest from the
// glyph grid), written as 44-byte vertices straight into the vertex builder.
void BM_VerticesByHand(benchmark::State& state) {
  const Library* lib = Started();
  if (lib == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value generator = script::CallScript(qvl_Script___zavadizi_get_generator_state, global, global);
  const int32_t glyphs = Target(generator, v_glyph_grid).Get().ToInt32();
  const int32_t positions = Target(generator, v_vbuff_pos_grid).Get().ToInt32();
  const int32_t count = Target(generator, v_glyph_count).Get().ToInt32();
  Drop drop;
  VertexBuilder_SetSink(&drop);
  using zavadizi::CellReal;
  for (auto _ : state) {
    for (int32_t i = 0; i < count; ++i) {
      const double code = CellReal(glyphs, i, kRecUnicode);
      if (!(code > 32 && code != 160 && code != 8203)) continue;
      const float L = float(CellReal(positions, i, 0)), T = float(CellReal(positions, i, 1)),
                  R = float(CellReal(positions, i, 2)), B = float(CellReal(positions, i, 3));
      const float uL = float(CellReal(glyphs, i, kRecULeft)), uR = float(CellReal(glyphs, i, kRecURight)),
                  vT = float(CellReal(glyphs, i, kRecVTop)), vB = float(CellReal(glyphs, i, kRecVBottom));
      const float hw = 0.5f * float(CellReal(glyphs, i, kRecWidth)), hh = 0.5f * float(CellReal(glyphs, i, kRecHeight));
      const float scale = float(CellReal(glyphs, i, kRecScale)), z = float(CellReal(glyphs, i, kRecAnimationIndex));
      struct V {
        float x, y, z, nx, ny, nz;
        uint32_t colour;
        float u, v, cx, cy;
      };
      const V quad[6] = {{L, T, z, hw, 0, 0, 0xFFFFFFFF, uL, vT, scale, hh},
                         {R, B, z, -hw, 0, 0, 0xFFFFFFFF, uR, vB, scale, -hh},
                         {L, B, z, hw, 0, 0, 0xFFFFFFFF, uL, vB, scale, -hh},
                         {R, B, z, -hw, 0, 0, 0xFFFFFFFF, uR, vB, scale, -hh},
                         {L, T, z, hw, 0, 0, 0xFFFFFFFF, uL, vT, scale, hh},
                         {R, T, z, -hw, 0, 0, 0xFFFFFFFF, uR, vT, scale, hh}};
      void* room = VertexBuilder_AllocVerts(kPrTriangleList, nullptr, lib->format, 6);
      if (room != nullptr) std::memcpy(room, quad, sizeof quad);
    }
    VertexBuilder_Flush();
  }
  VertexBuilder_SetSink(nullptr);
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}
BENCHMARK(BM_VerticesByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_WriteVertexBuffers", "BM_VerticesByHand"))
    PrintRatio("vertex-buffer step / vertices by hand", *ratio, 2);
  if (const auto ratio = reporter.Ratio("BM_WriteVertexBuffers", "BM_VerticesByHand", RatioReporter::kCpu))
    PrintRatio("vertex-buffer step / vertices by hand, processor time", *ratio);
  if (const auto ratio = reporter.Ratio("BM_WriteVertexBuffersRelease", "BM_VerticesByHand"))
    PrintRatio("vertex-buffer step in release mode / vertices by hand", *ratio);
  benchmark::Shutdown();
  return 0;
}
