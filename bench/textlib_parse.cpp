// The markup parser (step 2 of a model's build) over a 5,000-character paragraph with a tag every 20
// characters (colours, effects, alignment and a reset in turn), on a synthetic font of the printable
// ASCII glyphs with a stand-in element and model, against a hand-written loop that decodes the same
// UTF-8, skips the tags, looks each glyph up in a std::unordered_map and copies its 18 fields into a
// flat array (ParseByHand). The ratio is printed at the end (goal: at most 6x), in wall and in processor
// time (on a busy machine the anchor's short rounds lose most to waiting).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "ratio_reporter.h"
#include "textlib/zavadizi_generator.h"
#include "textlib_game.h"

namespace {

using script::Target;
using script::Value;
using textlib_bench::Builtin;

script::Variable v_grid("__glyph_data_grid");
script::Variable v_glyphs("__glyphs_map");
script::Variable v_element("__element");
script::Variable v_overall_bidi("__overall_bidi");
script::Variable v_reset("__Reset");
script::Variable v_glyph_count("__glyph_count");
script::Variable e_text("__text"), e_colour("__starting_colour"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_ignore("__ignore_command_tags"), e_scale("__pre_scale"), e_font("__starting_font");
script::Variable m_valign("__valign"), m_arabic("__has_arabic"), m_hebrew("__has_hebrew"), m_thai("__has_thai"),
    m_r2l("__has_r2l"), m_devanagari("__has_devanagari"), m_animation("__has_animation");

constexpr int kFields = 18;

// 5,000 characters of words, a tag after every 20.
std::string Paragraph() {
  static const char* const kTags[] = {"[c_red]", "[/c]", "[wave]", "[/wave]", "[fa_left]", "[alpha,0.5]", "[/]"};
  const std::string words = "The quick brown fox jumps over the lazy dog, again and again. ";
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0 && i % 20 == 0) text += kTags[(i / 20) % 7];
    text += words[size_t(i) % words.size()];
  }
  return text;
}

// The font's rows: code, then fields 1 to 18 as the loaders fill them.
std::array<double, kFields + 1> Row(int code) {
  const bool space = code == 32;
  return {double(code), double(code), 4, 1, 2, space ? 5.0 : 10.0, 20, 20, space ? 5.0 : 10.0, -1, 1, 9,
          0.25, 0.5, 0.125, 0.75, 0, 0, 0};
}

struct Library {
  Value element, model;
};

// The library, started once for both rows, with the font and the stand-in element and model.
const Library* Started() {
  static const Library* library = [] () -> const Library* {
    if (!textlib_bench::StartLibrary()) return nullptr;
    auto* lib = new Library;
    const Value font = Builtin("@@NewQVLObject@@", {Builtin("variable_global_get", {"__zavadizi_class_font"}),
                                                    "bench_parse", 95, false});
    for (int code = 32; code < 127; ++code) {
      const auto row = Row(code);
      for (int field = 1; field <= kFields; ++field) Builtin("ds_grid_set", {Target(font, v_grid), code - 32, field, row[size_t(field)]});
      Builtin("ds_map_set", {Target(font, v_glyphs), code, code - 32});
    }
    lib->element = script::NewStruct();
    Target(lib->element, e_text) = Paragraph().c_str();
    Target(lib->element, e_colour) = 0xFFFFFF;
    Target(lib->element, e_halign) = 0;
    Target(lib->element, e_valign) = 0;
    Target(lib->element, e_ignore) = false;
    Target(lib->element, e_scale) = 1;
    Target(lib->element, e_font) = "bench_parse";
    lib->model = script::NewStruct();
    for (const script::Variable* flag : {&m_arabic, &m_hebrew, &m_thai, &m_r2l, &m_devanagari, &m_animation})
      Target(lib->model, *flag) = false;
    return lib;
  }();
  return library;
}

void BM_Parse(benchmark::State& state) {
  const Library* lib = Started();
  if (lib == nullptr) {
    state.SkipWithError("the library did not start");
    return;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  const Value generator = script::CallScript(qvl_Script___zavadizi_get_generator_state, global, global);
  for (auto _ : state) {
    zavadizi::CallMember(global, generator, v_reset);
    Target(generator, v_element) = lib->element;
    Target(generator, v_overall_bidi) = 4;
    Target(lib->model, m_valign) = Value::Undefined();
    script::CallScript(qvl_Script___zavadizi_gen_2_parser, lib->model.Object(), global);
  }
  state.counters["records"] = Target(generator, v_glyph_count).Get().Real();
}
BENCHMARK(BM_Parse);

void BM_ParseByHand(benchmark::State& state) {
  const std::string text = Paragraph();
  std::unordered_map<int64_t, std::array<double, kFields>> glyphs;
  for (int code = 32; code < 127; ++code) {
    const auto row = Row(code);
    std::array<double, kFields> fields{};
    for (int f = 0; f < kFields; ++f) fields[size_t(f)] = row[size_t(f) + 1];
    glyphs[code] = fields;
  }
  std::vector<double> records(text.size() * kFields);
  for (auto _ : state) {
    size_t count = 0;
    bool inTag = false;
    for (size_t i = 0; i < text.size();) {
      const auto c = static_cast<uint8_t>(text[i++]);
      int64_t code = c;
      if ((c & 0xE0) == 0xC0) {
        code = ((c & 0x1F) << 6) | (text[i++] & 0x3F);
      } else if ((c & 0xF0) == 0xE0) {
        code = ((c & 0x0F) << 12) | ((text[i] & 0x3F) << 6) | (text[i + 1] & 0x3F);
        i += 2;
      } else if ((c & 0xF8) == 0xF0) {
        code = ((c & 0x07) << 18) | ((text[i] & 0x3F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        i += 3;
      }
      if (inTag) {
        inTag = code != ']';
        continue;
      }
      if (code == '[') {
        inTag = true;
        continue;
      }
      const auto found = glyphs.find(code);
      if (found == glyphs.end()) continue;
      std::copy(found->second.begin(), found->second.end(), records.begin() + std::ptrdiff_t(count * kFields));
      ++count;
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_ParseByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Parse", "BM_ParseByHand"))
    PrintRatio("parse / by hand", *ratio, 6);
  if (const auto ratio = reporter.Ratio("BM_Parse", "BM_ParseByHand", RatioReporter::kCpu))
    PrintRatio("parse / by hand, processor time", *ratio);
  benchmark::Shutdown();
  return 0;
}
