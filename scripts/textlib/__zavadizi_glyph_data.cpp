// __zavadizi_glyph_data: the library's Unicode tables, one struct of ds_maps keyed by code point: the
// bidi class of each code point, the Arabic presentation forms and joining, and the Thai groups that
// place Thai marks. __zavadizi_get_glyph_data makes the struct (empty maps) on its first call;
// __zavadizi_glyph_data_initialize fills it at start-up, and nothing writes to it afterwards.
//
// The tables below are the source: block ranges are written as runs and expanded into one entry per
// code point, so that every question the parser asks per character is one map lookup.
#include "textlib/zavadizi.h"

using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_keys_to_array);
QVL_FUNCTION(array_length);
QVL_VARIABLE(_struct);
QVL_VARIABLE(__bidi_map);
QVL_VARIABLE(__arabic_isolated_map);
QVL_VARIABLE(__arabic_initial_map);
QVL_VARIABLE(__arabic_medial_map);
QVL_VARIABLE(__arabic_final_map);
QVL_VARIABLE(__arabic_join_prev_map);
QVL_VARIABLE(__arabic_join_next_map);
QVL_VARIABLE(__thai_base_map);
QVL_VARIABLE(__thai_base_descender_map);
QVL_VARIABLE(__thai_base_ascender_map);
QVL_VARIABLE(__thai_top_map);
QVL_VARIABLE(__thai_lower_map);
QVL_VARIABLE(__thai_upper_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_glyph_data);
QVL_GLOBAL_VARIABLE(__zavadizi_glyph_data_initialize);

namespace {

struct BidiRun {
  int64_t first, last;
  double bidiClass;
};
// 1,385 entries. -1 and -2 are the glyph grid's code points of an in-line sprite and surface. U+060C
// and U+066B..U+066C are cut out of the Arabic block: their own classes win.
const BidiRun kBidiRuns[] = {
    {-2, 0x0009, kBidiNeutral},      {0x000A, 0x000A, kBidiNewline},  {0x000B, 0x000D, kBidiNeutral},
    {0x0020, 0x0020, kBidiSpace},    {0x0021, 0x0022, kBidiNeutral},  {0x0026, 0x002A, kBidiNeutral},
    {0x002C, 0x002F, kBidiNeutral},  {0x003A, 0x0040, kBidiNeutral},  {0x005B, 0x0060, kBidiNeutral},
    {0x007B, 0x007E, kBidiNeutral},  {0x00A0, 0x00A0, kBidiNeutral},  {0x0590, 0x05FF, kBidiR2L},
    {0x0600, 0x060B, kBidiArabic},   {0x060C, 0x060C, kBidiNeutral},  {0x060D, 0x066A, kBidiArabic},
    {0x066B, 0x066C, kBidiR2L},      {0x066D, 0x06FF, kBidiArabic},   {0x0900, 0x097F, kBidiDevanagari},
    {0x200E, 0x200E, kBidiL2R},      {0x200F, 0x200F, kBidiR2L},      {0x202A, 0x202E, kBidiSpace},
    {0x2066, 0x2069, kBidiSpace},    {0xFB50, 0xFDFF, kBidiArabic},   {0xFE70, 0xFEFF, kBidiArabic},
};

// The 45 keys of the four Arabic form maps in ascending order: key, isolated, final, initial, medial
// (Arabic Presentation Forms-B). A letter that never joins forward has its isolated form as its
// initial form and its final form as its medial form.
struct ArabicForms {
  int64_t key, isolated, final, initial, medial;
};
const ArabicForms kArabicForms[] = {
    {0x0621, 0xFE80, 0xFE80, 0xFE80, 0xFE80},  // non-joining
    {0x0622, 0xFE81, 0xFE82, 0xFE81, 0xFE82},  // right
    {0x0623, 0xFE83, 0xFE84, 0xFE83, 0xFE84},  // right
    {0x0624, 0xFE85, 0xFE86, 0xFE85, 0xFE86},  // right
    {0x0625, 0xFE87, 0xFE88, 0xFE87, 0xFE88},  // right
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},  // dual
    {0x0627, 0xFE8D, 0xFE8E, 0xFE8D, 0xFE8E},  // right
    {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},  // dual
    {0x0629, 0xFE93, 0xFE94, 0xFE93, 0xFE94},  // right
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},  // dual
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},  // dual
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},  // dual
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},  // dual
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},  // dual
    {0x062F, 0xFEA9, 0xFEAA, 0xFEA9, 0xFEAA},  // right
    {0x0630, 0xFEAB, 0xFEAC, 0xFEAB, 0xFEAC},  // right
    {0x0631, 0xFEAD, 0xFEAE, 0xFEAD, 0xFEAE},  // right
    {0x0632, 0xFEAF, 0xFEB0, 0xFEAF, 0xFEB0},  // right
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},  // dual
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},  // dual
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},  // dual
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},  // dual
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},  // dual
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},  // dual
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},  // dual
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},  // dual
    {0x0640, 0x0640, 0x0640, 0x0640, 0x0640},  // tatweel
    {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},  // dual
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8},  // dual
    {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},  // dual
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},  // dual
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},  // dual
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8},  // dual
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},  // dual
    {0x0648, 0xFEED, 0xFEEE, 0xFEED, 0xFEEE},  // right
    {0x0649, 0xFEEF, 0xFEF0, 0xFEEF, 0xFEF0},  // right
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},  // dual
    {0xFEF5, 0xFEF5, 0xFEF6, 0xFEF5, 0xFEF6},  // lam-alef
    {0xFEF6, 0xFEF5, 0xFEF6, 0xFEF5, 0xFEF6},  // lam-alef
    {0xFEF7, 0xFEF7, 0xFEF8, 0xFEF7, 0xFEF8},  // lam-alef
    {0xFEF8, 0xFEF7, 0xFEF8, 0xFEF7, 0xFEF8},  // lam-alef
    {0xFEF9, 0xFEF9, 0xFEFA, 0xFEF9, 0xFEFA},  // lam-alef
    {0xFEFA, 0xFEF9, 0xFEFA, 0xFEF9, 0xFEFA},  // lam-alef
    {0xFEFB, 0xFEFB, 0xFEFC, 0xFEFB, 0xFEFC},  // lam-alef
    {0xFEFC, 0xFEFB, 0xFEFC, 0xFEFB, 0xFEFC},  // lam-alef
};
constexpr int64_t kTatweel = 0x0640;

struct CodeRun {
  int64_t first, last;
};
const CodeRun kThaiBase[] = {{0x0E01, 0x0E2F}, {0x0E30, 0x0E30}, {0x0E40, 0x0E41}};
const CodeRun kThaiBaseDescender[] = {{0x0E0E, 0x0E0F}};
const CodeRun kThaiBaseAscender[] = {{0x0E1B, 0x0E1B}, {0x0E1D, 0x0E1D}, {0x0E1F, 0x0E1F}, {0x0E2C, 0x0E2C}};
const CodeRun kThaiTop[] = {{0x0E48, 0x0E4C}};
const CodeRun kThaiLower[] = {{0x0E38, 0x0E3A}};
const CodeRun kThaiUpper[] = {{0x0E31, 0x0E31}, {0x0E34, 0x0E37}, {0x0E47, 0x0E47}, {0x0E4D, 0x0E4D}};

}  // namespace

QVL_SCRIPT(__zavadizi_get_glyph_data) {
  QVL_FRAME;
  const Member glyphData = zavadizi::Static(QVL_ENTRY(__zavadizi_get_glyph_data), var__struct, [&] {
    const Value literal = script::NewStruct();
    TdObjectBase* s = literal.Object();
    for (const script::Variable* map :
         {&var___bidi_map, &var___arabic_isolated_map, &var___arabic_initial_map, &var___arabic_medial_map,
          &var___arabic_final_map, &var___arabic_join_prev_map, &var___arabic_join_next_map, &var___thai_base_map,
          &var___thai_base_descender_map, &var___thai_base_ascender_map, &var___thai_top_map, &var___thai_lower_map,
          &var___thai_upper_map})
      Member(s, *map) = Call(self, other, fn_ds_map_create);
    return literal;
  });
  return script::Return(result, glyphData);
}

QVL_SCRIPT(__zavadizi_glyph_data_initialize) {
  QVL_FRAME;
  const Value glyphData = script::CallScript(qvl_Script___zavadizi_get_glyph_data, self, other);
  TdObjectBase* g = glyphData.Object();
  const auto set = [&](const script::Variable& map, int64_t key, const Value& value) {
    Call(self, other, fn_ds_map_set, Member(g, map), Value::Int64(key), value);
  };

  for (const BidiRun& run : kBidiRuns)
    for (int64_t code = run.first; code <= run.last; ++code) set(var___bidi_map, code, Value::Int64(int64_t(run.bidiClass)));

  for (const ArabicForms& f : kArabicForms) {
    set(var___arabic_isolated_map, f.key, double(f.isolated));
    set(var___arabic_final_map, f.key, double(f.final));
    set(var___arabic_medial_map, f.key, double(f.medial));
    set(var___arabic_initial_map, f.key, double(f.initial));
  }

  // The join maps follow from the forms: a letter joins the one before it when its initial and medial
  // forms differ, the one after it when its initial and isolated forms differ.
  Value keys = Call(self, other, fn_ds_map_keys_to_array, Member(g, var___arabic_isolated_map));
  const int32_t count = Call(self, other, fn_array_length, keys).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value key = script::At(keys, i);
    const auto form = [&](const script::Variable& map) { return Call(self, other, fn_ds_map_find_value, Member(g, map), key); };
    const Value initial = form(var___arabic_initial_map);
    Call(self, other, fn_ds_map_set, Member(g, var___arabic_join_prev_map), key, initial != form(var___arabic_medial_map));
    Call(self, other, fn_ds_map_set, Member(g, var___arabic_join_next_map), key, initial != form(var___arabic_isolated_map));
  }
  // The tatweel has one form, yet joins both ways.
  set(var___arabic_join_prev_map, kTatweel, true);
  set(var___arabic_join_next_map, kTatweel, true);

  const auto setRuns = [&](const script::Variable& map, const auto& runs) {
    for (const CodeRun& run : runs)
      for (int64_t code = run.first; code <= run.last; ++code) set(map, code, true);
  };
  setRuns(var___thai_base_map, kThaiBase);
  setRuns(var___thai_base_descender_map, kThaiBaseDescender);
  setRuns(var___thai_base_ascender_map, kThaiBaseAscender);
  setRuns(var___thai_top_map, kThaiTop);
  setRuns(var___thai_lower_map, kThaiLower);
  setRuns(var___thai_upper_map, kThaiUpper);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_glyph_data) {
  QVL_FRAME;
  zavadizi::Publish({
      {global___zavadizi_get_glyph_data, qvl_Script___zavadizi_get_glyph_data},
      {global___zavadizi_glyph_data_initialize, qvl_Script___zavadizi_glyph_data_initialize},
  });
  return result;
}
