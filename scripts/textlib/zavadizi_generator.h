// The model generator's shared vocabulary: the generator state's scripts, the field numbers of its
// glyph and control grids, and the control record kinds the layout steps replay.
#pragma once
#include "library/DS_GridCells.h"
#include "textlib/zavadizi.h"

QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_generator_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_generator_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_2_parser);

// Fields (y) of the generator's grids; one entry per x.
inline constexpr double kGeneratorGlyphFields = 23;
inline constexpr double kGeneratorWordFields = 6;
inline constexpr double kGeneratorVbuffFields = 4;
inline constexpr double kGeneratorControlFields = 2;
inline constexpr double kGeneratorLineFields = 8;
inline constexpr double kGeneratorStretchFields = 3;

// The glyph grid's fields: 0 to 17 are the font glyph row's fields 1 to 18 in the same order.
inline constexpr int32_t kRecUnicode = 0, kRecBidi = 1, kRecXOffset = 2, kRecYOffset = 3, kRecWidth = 4,
                         kRecHeight = 5, kRecFontHeight = 6, kRecSeparation = 7, kRecNegXOffset = 8, kRecScale = 9,
                         kRecTexture = 10, kRecULeft = 11, kRecURight = 12, kRecVTop = 13, kRecVBottom = 14,
                         kRecMsdfPxrange = 15, kRecMsdfThicknessOffset = 16, kRecBilinear = 17,
                         kRecControlCount = 18, kRecAnimationIndex = 19, kRecSpriteIndex = 20, kRecImageIndex = 21,
                         kRecImageSpeed = 22;

// Control record kinds (stored as 64-bit integers).
inline constexpr int64_t kControlEvent = 0, kControlHalign = 1, kControlColour = 2, kControlEffectFlags = 3,
                         kControlCycle = 4, kControlRegion = 5, kControlFont = 6, kControlIndentStart = 7,
                         kControlIndentEnd = 8;

// The layout steps of a model build, in the build's order.
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_3_devanagari);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_debug_krutidev);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_4_build_words);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_5_finalize_bidi);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_6_build_lines);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_7_build_pages);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_8_position_glyphs);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_9_write_vbuffs);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_10_set_padding_flags);
// The model's page: one screenful and its vertex buffers.
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_page);
// The model: the ten steps' self.
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_model);

// The word grid's fields.
inline constexpr int32_t kWordBidiFound = 0, kWordBidi = 1, kWordFirstGlyph = 2, kWordLastGlyph = 3, kWordWidth = 4,
                         kWordHeight = 5;
// The line grid's fields.
inline constexpr int32_t kLineX = 0, kLineY = 1, kLineFirstWord = 2, kLineLastWord = 3, kLineWidth = 4,
                         kLineHeight = 5, kLineHalign = 6, kLinePageBreak = 7;
// The stretch grid's fields (one row per run of words of one direction in the line being placed).
inline constexpr int32_t kStretchFirstWord = 0, kStretchLastWord = 1, kStretchBidi = 2;

namespace zavadizi {

// The script constant `infinity`.
inline constexpr double kInfinity = __builtin_inf();

// grid[# x, y] of a grid handle, as the grid accessor reads and writes it (no builtin call; x truncated
// as builtins truncate their arguments).
inline Value Cell(int32_t grid, double x, int32_t y) {
  Value v = Value::Undefined();
  DsGrid_Get(v.Raw(), grid, Real_TruncToInt32(x), y);
  return v;
}
// The cell as a number (what arithmetic on it sees).
inline double CellReal(int32_t grid, double x, int32_t y) { return DsGrid_GetReal(grid, Real_TruncToInt32(x), y); }
inline void SetCell(int32_t grid, double x, int32_t y, const Value& v) {
  DsGrid_Set(grid, Real_TruncToInt32(x), y, v.Raw());
}
inline void SetCell(int32_t grid, double x, int32_t y, double number) {
  DsGrid_SetReal(grid, Real_TruncToInt32(x), y, number);
}
// The same through a view of the grid, for the steps that walk a grid cell after cell.
inline Value Cell(const DsGridView& grid, double x, int32_t y) { return Cell(grid.Handle(), x, y); }
[[gnu::always_inline]] inline double CellReal(DsGridView& grid, double x, int32_t y) {
  return grid.GetReal(Real_TruncToInt32(x), y);
}
inline void SetCell(DsGridView& grid, double x, int32_t y, const Value& v) {
  grid.Set(Real_TruncToInt32(x), y, v.Raw());
}
[[gnu::always_inline]] inline void SetCell(DsGridView& grid, double x, int32_t y, double number) {
  grid.SetReal(Real_TruncToInt32(x), y, number);
}

// Two numbers compared as the script's operators compare them: within the compare epsilon they are
// equal.
// Value_CompareReals(a, b, g_CompareEpsilon) == 0 with the usual case first: a difference within the
// epsilon is equal; otherwise only a NaN difference of two infinities is.
inline bool Eq(double a, double b) {
  const double t = a - b;
  if (__builtin_fabs(t) <= g_CompareEpsilon) return true;
  return __builtin_isnan(t) && __builtin_isinf(a) && __builtin_isinf(b);
}
inline bool Ne(double a, double b) { return !Eq(a, b); }
inline bool Lt(double a, double b) { return a - b < -g_CompareEpsilon; }
inline bool Ge(double a, double b) { return !Lt(a, b); }
inline bool Gt(double a, double b) { return Value_CompareReals(a, b, g_CompareEpsilon) > 0; }
inline bool Le(double a, double b) { return Value_CompareReals(a, b, g_CompareEpsilon) <= 0; }

// static _generator_state = __zavadizi_get_generator_state(): the step's cached generator state.
inline Value GeneratorState(const script::ScriptEntry& entry, const script::Variable& name, TdObjectBase* self,
                            TdObjectBase* other) {
  return Static(entry, name, [&] {
           return script::CallScript(qvl_Script___zavadizi_get_generator_state, self, other);
         }).Get();
}

}  // namespace zavadizi
