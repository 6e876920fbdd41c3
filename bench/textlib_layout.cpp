// The layout steps of a model's build (steps 1 to 8: limits, the markup parser, Devanagari, words,
// bidi, lines, pages, glyph positions) over a 5,000-character paragraph wrapped at 300 pixels, in a
// packed font (DejaVu Sans 14 rendered by the packer; the library converts it at start-up), on a
// stand-in element and model, against the runner's own split and measure of the same text in the same
// font (GR_Text_Width, as bench_text's TextMeasurePacked row calls it: TextMeasureByHand). The ratio is
// printed at the end (goal: at most 10x, for the grids the layout fills: bench/README.md), in wall
// and in processor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "draw/Graphics_Text.h"
#include "ratio_reporter.h"
#include "textlib/zavadizi_generator.h"
#include "textlib_game.h"

namespace {

using script::Target;
using script::Value;
using textlib_bench::Builtin;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "textlib_layout" },
  "fonts": [{ "name": "fnt_bench", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 14 }],
  "rooms": [{ "name": "rm" }]
})";
constexpr int32_t kWrap = 300;
constexpr size_t kCharacters = 5000;

script::Variable v_element("__element"), v_overall_bidi("__overall_bidi"), v_reset("__Reset"),
    v_line_count("__line_count");
script::Variable m_valign("__valign"), m_arabic("__has_arabic"), m_hebrew("__has_hebrew"), m_thai("__has_thai"),
    m_r2l("__has_r2l"), m_devanagari("__has_devanagari"), m_animation("__has_animation"),
    m_fit_scale("__fit_scale"), m_wrapped("__wrapped"), m_width("__width"), m_height("__height"),
    m_pages("__pages"), m_pages_array("__pages_array"), m_new_page("__new_page");

// The model's __new_page: a page struct appended to the model's pages.
QVL_SCRIPT_SIGNATURE(NewPage) {
  const Value page = script::NewStruct();
  const int32_t index = script::Member(self, m_pages).Get().ToInt32();
  script::Member(self, m_pages_array)[index] = page;
  script::Member(self, m_pages) = index + 1;
  return script::Return(result, page);
}

struct Library {
  std::string text;
  Value element, model;
};

const Library* Started() {
  static const Library* library = []() -> const Library* {
    if (!textlib_bench::StartLibrary(kManifest)) return nullptr;
    auto* lib = new Library;
    lib->text = textlib_bench::Paragraph(kCharacters);
    Value element = textlib_bench::PlainElement(lib->text.c_str(), "fnt_bench", kWrap);
    lib->element = element;
    lib->model = script::NewStruct();
    Target(lib->model, m_new_page) = script::Method(NewPage);
    return lib;
  }();
  return library;
}

void BM_Layout(benchmark::State& state) {
  const Library* lib = Started();
  if (lib == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value generator = script::CallScript(qvl_Script___zavadizi_get_generator_state, global, global);
  const Value& model = lib->model;
  const CompiledFunction steps[] = {
      qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves, qvl_Script___zavadizi_gen_2_parser,
      qvl_Script___zavadizi_gen_3_devanagari,                    qvl_Script___zavadizi_gen_4_build_words,
      qvl_Script___zavadizi_gen_5_finalize_bidi,                 qvl_Script___zavadizi_gen_6_build_lines,
      qvl_Script___zavadizi_gen_7_build_pages,                   qvl_Script___zavadizi_gen_8_position_glyphs};
  for (auto _ : state) {
    // What the model constructor sets before the steps.
    Target(model, m_valign) = Value::Undefined();
    for (const script::Variable* flag : {&m_arabic, &m_hebrew, &m_thai, &m_r2l, &m_devanagari, &m_animation,
                                         &m_wrapped})
      Target(model, *flag) = false;
    Target(model, m_fit_scale) = 1;
    Target(model, m_width) = 0;
    Target(model, m_height) = 0;
    Target(model, m_pages) = 0;
    Target(model, m_pages_array) = Builtin("array_create", {0});
    zavadizi::CallMember(global, generator, v_reset);
    Target(generator, v_element) = lib->element;
    Target(generator, v_overall_bidi) = 4;
    for (CompiledFunction step : steps) script::CallScript(step, model.Object(), global);
  }
  state.counters["lines"] = Target(generator, v_line_count).Get().Real();
  state.counters["height"] = Target(model, m_height).Get().Real();
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}
BENCHMARK(BM_Layout);

// The anchor: the runner's split of the same text at 300 pixels and its measure, in the same font.
void BM_TextMeasureByHand(benchmark::State& state) {
  const Library* lib = Started();
  if (lib == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  GR_Text_SetFont(0);
  for (auto _ : state) benchmark::DoNotOptimize(GR_Text_Width(lib->text.c_str(), kWrap));
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}
BENCHMARK(BM_TextMeasureByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Layout", "BM_TextMeasureByHand"))
    PrintRatio("layout / GR_Text split and measure", *ratio, 10);
  if (const auto ratio = reporter.Ratio("BM_Layout", "BM_TextMeasureByHand", RatioReporter::kCpu))
    PrintRatio("layout / GR_Text split and measure, processor time", *ratio);
  benchmark::Shutdown();
  return 0;
}
