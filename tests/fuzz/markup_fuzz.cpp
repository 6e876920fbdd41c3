// libFuzzer target: bytes as a text element's markup through the generator state's reset and the
// layout steps of a model's build (1 to 8 and 10: limits, the markup parser, Devanagari, words, bidi,
// lines, pages, glyph positions, padding flags), on a stand-in model with a synthetic font (printable
// ASCII, Hebrew, Arabic with its presentation forms, Thai with its shifted marks, Devanagari and the
// Krutidev characters, and a bold style) and a macro that echoes its arguments.
//
// Input: byte 0 switches (bit 0 direction left to the pre-scan, bit 1 command tags ignored, bit 2
// starting scale 2, bit 3 wrapped at 100, bit 4 fit to box, bit 5 wrap per character, bit 6 shuffled
// animation, bit 7 pages 60 high), the rest the text. Library errors and runtime errors raised by bad tags end an
// input; the grids, buffers and statics must stay sound for the next one.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/compiled_game.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/JS_Exception.h"
#include "seed_folder.h"
#include "textlib/zavadizi_generator.h"

namespace {

using compiled_game::Builtin;
using script::Target;
using script::Value;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

script::Variable v_grid("__glyph_data_grid");
script::Variable v_glyphs("__glyphs_map");
script::Variable v_kerning("__kerning_map");
script::Variable v_style_bold("__style_bold");
script::Variable v_element("__element");
script::Variable v_overall_bidi("__overall_bidi");
script::Variable v_reset("__Reset");
script::Variable v_glyph_count("__glyph_count");
script::Variable e_text("__text"), e_colour("__starting_colour"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_ignore("__ignore_command_tags"), e_scale("__pre_scale"), e_font("__starting_font"),
    e_bidi("__bidi_hint");
script::Variable m_valign("__valign"), m_arabic("__has_arabic"), m_hebrew("__has_hebrew"), m_thai("__has_thai"),
    m_r2l("__has_r2l"), m_devanagari("__has_devanagari"), m_animation("__has_animation");
// The layout steps' element and model members.
script::Variable e_wrap_w("__wrap_max_width"), e_wrap_h("__wrap_max_height"), e_pad_l("__padding_l"),
    e_pad_r("__padding_r"), e_pad_t("__padding_t"), e_pad_b("__padding_b"), e_bezier("__bezier_array"),
    e_lh_min("__line_height_min"), e_lh_max("__line_height_max"), e_spacing("__line_spacing"),
    e_per_char("__wrap_per_char"), e_apply("__wrap_apply"), e_no_pages("__wrap_no_pages"),
    e_max_scale("__wrap_max_scale"), e_randomize("__randomize_animation");
script::Variable m_fit_scale("__fit_scale"), m_wrapped("__wrapped"), m_width("__width"), m_height("__height"),
    m_pages("__pages"), m_pages_array("__pages_array"), m_new_page("__new_page");
script::Variable v_word_count("__word_count"), v_line_count("__line_count");

// The model's __new_page: a page struct appended to the model's pages.
QVL_SCRIPT_SIGNATURE(NewPage) {
  const Value page = script::NewStruct();
  const int32_t index = script::Member(self, m_pages).Get().ToInt32();
  script::Member(self, m_pages_array)[index] = page;
  script::Member(self, m_pages) = index + 1;
  return script::Return(result, page);
}

// The macro: its arguments joined.
QVL_SCRIPT_SIGNATURE(Echo) {
  Value text = "";
  for (int32_t i = 0; i < argc; ++i) text += script::Arg(argc, argv, i);
  return script::Return(result, text);
}

void MakeFont(const char* name, const std::vector<double>& codes) {
  const Value font = Builtin("@@NewQVLObject@@", {Builtin("variable_global_get", {"__zavadizi_class_font"}), name,
                                                  double(codes.size()), false});
  int row = 0;
  for (double code : codes) {
    const double fields[] = {0, code, 4, 1, 2, 10, 20, 20, 10, -1, 1, 9, 0.25, 0.5, 0.125, 0.75, 0, 0, 0};
    for (int field = 1; field < 19; ++field) Builtin("ds_grid_set", {Target(font, v_grid), row, field, fields[field]});
    Builtin("ds_map_set", {Target(font, v_glyphs), code, row});
    Builtin("ds_map_set", {Target(font, v_kerning), zavadizi::KerningKey(Value(code), Value(code)), -1});
    ++row;
  }
}

void Start() {
  __lsan_disable();
  const bool ok = compiled_game::Start(
      R"({ "header": { "version": 17, "name": "markup_fuzz" }, "rooms": [{ "name": "rm" }] })", "markup_fuzz");
  __lsan_enable();
  if (!ok) std::abort();
  // The runner's shut-down stops its threads before the process's statics are destroyed.
  std::atexit([] { Runner_Shutdown(); });
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  g_bExceptionsEnabled = true;
  g_bShowErrorDialog = false;
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  std::vector<double> codes;
  for (double c = 32; c < 127; ++c) codes.push_back(c);
  for (double c = 0x0590; c <= 0x06FF; ++c) codes.push_back(c);
  for (double c = 0x0E00; c <= 0x0E7F; ++c) codes.push_back(c);
  for (double c = 0xF700; c <= 0xF71A; ++c) codes.push_back(c);
  for (double c = 0xFE70; c <= 0xFEFF; ++c) codes.push_back(c);
  for (double c = 0x0900; c <= 0x097F; ++c) codes.push_back(c);
  for (double c = 0; c < 256; ++c) codes.push_back(65535 + c);
  __lsan_disable();
  MakeFont("fuzz_font", codes);
  MakeFont("fuzz_bold", {32, 'a', 'b', '?'});
  Target(Builtin("ds_map_find_value", {script::CallScript(qvl_Script___zavadizi_get_font_data_map, GC_GetGlobalObject(),
                                                           GC_GetGlobalObject()),
                                       "fuzz_font"}),
         v_style_bold) = "fuzz_bold";
  TdObjectBase* global = GC_GetGlobalObject();
  script::CallScript(qvl_Script_zavadizi_add_macro, global, global, "echo", script::Method(Echo));
  __lsan_enable();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Start();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    const std::string seeds[] = {
        std::string(1, '\0') + "plain text, with [b]bold[/b] and [c_red]red[/c]\n[fa_center]centred",
        std::string(1, '\1') + "\xD9\x84\xD8\xA7 \xD8\xA8\xD9\x8E\xD8\xA8 [echo,[wave]x,y]",
        std::string(1, '\4') + "\xE0\xB8\x9B\xE0\xB9\x88\xE0\xB8\xB3[nbsp,3][scaleStack,2]a[/]",
        std::string(1, '\2') + "[[escaped]] [#FF0000][d#255][cycle,1,300][region,r][/region][alpha,0.5]",
        std::string(1, '\x48') + "\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95\xE0\xA4\xBE '\xE0\xA4\xA8\xE0\xA4\xBF' "
                                  "\xE0\xA5\x98 [indent]abcdefghijklmnop qr[/indent]\n[fa_justify]a b c[/page]d",
        std::string(1, '\xD1') + "\xD7\x90\xD7\x91 ab \xD8\xA8\xD8\xA8! [pin_right]x\n\ny"};
    std::error_code error;
    for (size_t k = 0; k < std::size(seeds); ++k) {
      const std::filesystem::path path = std::filesystem::path(folder) / ("seed-" + std::to_string(k));
      if (std::filesystem::is_directory(folder, error) && !std::filesystem::exists(path, error))
        std::ofstream(path, std::ios::binary) << seeds[k];
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static uint64_t runs = 0;
  const uint8_t switches = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TdObjectBase* global = GC_GetGlobalObject();
  try {
    const Value element = script::NewStruct();
    Target(element, e_text) = text.c_str();
    Target(element, e_colour) = 0x112233;
    Target(element, e_halign) = 0;
    Target(element, e_valign) = 0;
    Target(element, e_ignore) = (switches & 2) != 0;
    Target(element, e_scale) = (switches & 4) != 0 ? 2 : 1;
    Target(element, e_font) = "fuzz_font";
    Target(element, e_bidi) = (switches & 1) != 0 ? Value::Undefined() : Value(4);
    Target(element, e_wrap_w) = (switches & 8) != 0 ? 100 : -1;
    Target(element, e_wrap_h) = (switches & 128) != 0 ? 60 : -1;
    for (const script::Variable* padding : {&e_pad_l, &e_pad_r, &e_pad_t, &e_pad_b}) Target(element, *padding) = 0;
    Value bezier = Builtin("array_create", {6, 0});
    Target(element, e_bezier) = bezier;
    Target(element, e_lh_min) = -1;
    Target(element, e_lh_max) = -1;
    Target(element, e_spacing) = "100%";
    Target(element, e_per_char) = (switches & 32) != 0;
    Target(element, e_apply) = true;
    Target(element, e_no_pages) = (switches & 16) != 0;
    Target(element, e_max_scale) = 1;
    Target(element, e_randomize) = (switches & 64) != 0;
    const Value model = script::NewStruct();
    Target(model, m_valign) = Value::Undefined();
    for (const script::Variable* flag :
         {&m_arabic, &m_hebrew, &m_thai, &m_r2l, &m_devanagari, &m_animation, &m_wrapped})
      Target(model, *flag) = false;
    Target(model, m_fit_scale) = 1;
    Target(model, m_width) = 0;
    Target(model, m_height) = 0;
    Target(model, m_pages) = 0;
    Target(model, m_pages_array) = Builtin("array_create", {0});
    Target(model, m_new_page) = script::Method(NewPage);
    const Value state = script::CallScript(qvl_Script___zavadizi_get_generator_state, global, global);
    zavadizi::CallMember(global, state, v_reset);
    Target(state, v_element) = element;
    Target(state, v_overall_bidi) = Target(element, e_bidi).Get();
    script::CallScript(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves, model.Object(), global);
    const Value parsed = script::CallScript(qvl_Script___zavadizi_gen_2_parser, model.Object(), global);
    // The counts bound the records: the terminator is there.
    const double count = Target(state, v_glyph_count).Get().Real();
    if (count < 1) std::abort();
    if (parsed.Kind() == kKindUndefined) {
      for (CompiledFunction step : {qvl_Script___zavadizi_gen_3_devanagari, qvl_Script___zavadizi_gen_4_build_words,
                                    qvl_Script___zavadizi_gen_5_finalize_bidi, qvl_Script___zavadizi_gen_6_build_lines,
                                    qvl_Script___zavadizi_gen_7_build_pages, qvl_Script___zavadizi_gen_8_position_glyphs,
                                    qvl_Script___zavadizi_gen_10_set_padding_flags})
        script::CallScript(step, model.Object(), global);
      // Words and word segments never outnumber the glyphs, nor lines the words; only fit-to-box with a word
      // too wide at every scale leaves no line.
      const double words = Target(state, v_word_count).Get().Real();
      const double lines = Target(state, v_line_count).Get().Real();
      if (words < 1 || words > Target(state, v_glyph_count).Get().Real() || lines > words ||
          (lines < 1 && (switches & 16) == 0) || Target(model, m_pages).Get().Real() < 1)
        std::abort();
    }
  } catch (const TdQVLException&) {
    // A library error or a bad tag argument ends the text; the next one starts afresh.
  }
  if (++runs % 256 == 0) GC_Collect(4);
  return 0;
}
