// The text library's benchmarks: a game holding only the linked compiled entries, started headless with
// the collector on (its global scripts start the library), and builtins called as compiled scripts
// call them.
#pragma once
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_game.h"
#include "datapack/ShaderCompiler.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "textlib/zavadizi.h"

namespace textlib_bench {

using script::Value;
using compiled_game::Builtin;

// A game holding only the linked compiled entries (and what `manifest` adds), started headless with
// the collector on.
inline bool StartLibrary(
    const char* manifest = R"({ "header": { "version": 17, "name": "textlib_bench" }, "rooms": [{ "name": "rm" }] })") {
  const bool ok = compiled_game::Start(manifest, "textlib_bench");
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  return ok;
}

// `manifest` packed with the library's two text shaders at shader indexes 2 and 5 (the standard shader again
// in the other places), started headless with the collector on.
inline bool StartWithTextShaders(const char* manifest, const char* stem) {
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ParseManifest(manifest, &game, &error)) return false;
  auto source = [](const char* file) {
    std::ifstream in(std::string(QVL_SOURCE_DIR) + "/scripts/textlib/shaders/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  game.shaders.emplace();
  for (int k = 0; k < 6; ++k) {
    datapack::ShaderInfo shader;
    shader.name = "shd_" + std::to_string(k);
    if (!datapack::CompileShader(source("zavadizi_text.vsh"),
                                 source(k == 5 ? "zavadizi_text_msdf.fsh" : "zavadizi_text.fsh"), &shader, &error))
      return false;
    game.shaders->push_back(std::move(shader));
  }
  compiled_game::AddCompiledEntries(game);
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string(stem) + "_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file;
  file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  // The null window and its null device, as bench_text draws.
  plat::Window_SetOps(&plat::Window_NullOps());
  plat::Gpu_SetOps(&plat::Gpu_NullOps());
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  std::filesystem::remove(path);
  GC_SetHeadless(false);
  GC_SetEnabled(true);
  return ok;
}

// The manifest of a game named `name` holding one font, fnt_bench (DejaVu Sans 14), and one room.
inline std::string FontManifest(const std::string& name) {
  return R"({ "header": { "version": 17, "name": ")" + name + R"(" },
  "fonts": [{ "name": "fnt_bench", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 14 }],
  "rooms": [{ "name": "rm" }] })";
}

// A library script called as the global scripts call it, the global object its self and other.
template <class... A>
Value Lib(CompiledFunction function, const A&... args) {
  TdObjectBase* global = GC_GetGlobalObject();
  return script::CallScript(function, global, global, Value(args)...);
}

// The end of a frame's drawing: the vertex builder's batch flushed and its frame ended.
inline void EndFrame() {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
}

// `count` texts, a score or a line of dialogue each: label i (round the labels) followed by the
// number 1000 + 37 i.
inline std::vector<Value> NumberedTexts(std::initializer_list<const char*> labels, int count) {
  std::vector<Value> texts;
  for (int i = 0; i < count; ++i)
    texts.emplace_back((std::string(labels.begin()[size_t(i) % labels.size()]) + std::to_string(1000 + 37 * i)).c_str());
  return texts;
}

// The element's draw method, named at start-up as every script variable is.
inline script::Variable e_draw("draw");

// A game's first frame of `texts` in fnt_bench: the font made the library's default and the draw
// font, each text's element and its model made by drawing it once at (0, 0), the frame ended and
// the library's per-frame tick run.
inline void FirstFrame(const std::vector<Value>& texts) {
  Lib(qvl_Script_zavadizi_font_set_default, "fnt_bench");
  Builtin("draw_set_font", {Builtin("asset_get_index", {"fnt_bench"})});
  TdObjectBase* global = GC_GetGlobalObject();
  for (const Value& text : texts)
    zavadizi::CallMemberWith(global, script::CallScript(qvl_Script_zavadizi, global, global, text), e_draw, Value(0),
                             Value(0));
  EndFrame();
  script::CallScript(qvl_Script___zavadizi_tick, global, global);
}

// `characters` characters of words, as bench_text makes its 1,000.
inline std::string Paragraph(size_t characters) {
  static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs", "while",
                                       "seven", "wizards", "quietly", "hum", "AV", "Wave", "typography"};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < characters) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  text.resize(characters);
  return text;
}

// The element fields below, named at start-up as every script variable is.
inline script::Variable e_text("__text"), e_colour("__starting_colour"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_ignore("__ignore_command_tags"), e_scale("__pre_scale"),
    e_font("__starting_font"), e_bidi("__bidi_hint"), e_wrap_w("__wrap_max_width"), e_wrap_h("__wrap_max_height"),
    e_pad_l("__padding_l"), e_pad_r("__padding_r"), e_pad_t("__padding_t"), e_pad_b("__padding_b"),
    e_bezier("__bezier_array"), e_lh_min("__line_height_min"), e_lh_max("__line_height_max"),
    e_spacing("__line_spacing"), e_per_char("__wrap_per_char"), e_apply("__wrap_apply"),
    e_no_pages("__wrap_no_pages"), e_max_scale("__wrap_max_scale"), e_randomize("__randomize_animation"),
    e_freeze("__freeze");

// The fields of a text element that the build steps read: white, left and top aligned text in
// `font`, wrapped at `wrap` pixels, no padding, curve, line limits, pages or animation.
inline Value PlainElement(const char* text, const char* font, int32_t wrap) {
  using script::Target;
  Value element = script::NewStruct();
  Target(element, e_text) = text;
  Target(element, e_colour) = 0xFFFFFF;
  Target(element, e_halign) = 0;
  Target(element, e_valign) = 0;
  Target(element, e_ignore) = false;
  Target(element, e_scale) = 1;
  Target(element, e_font) = font;
  Target(element, e_bidi) = Value::Undefined();
  Target(element, e_wrap_w) = wrap;
  Target(element, e_wrap_h) = -1;
  for (const script::Variable* padding : {&e_pad_l, &e_pad_r, &e_pad_t, &e_pad_b}) Target(element, *padding) = 0;
  Target(element, e_bezier) = Builtin("array_create", {6, 0});
  Target(element, e_lh_min) = -1;
  Target(element, e_lh_max) = -1;
  Target(element, e_spacing) = "100%";
  Target(element, e_per_char) = false;
  Target(element, e_apply) = true;
  Target(element, e_no_pages) = false;
  Target(element, e_max_scale) = 1;
  Target(element, e_randomize) = false;
  Target(element, e_freeze) = false;
  return element;
}

}  // namespace textlib_bench
