// __zavadizi_gen_8_position_glyphs: step 8 of a model's build. Moves every glyph to its final place,
// line by line and page by page: centred vertically in its line by its own font height, aligned
// (left, centre, right, pinned, justified; either paragraph direction), with the runs of words of one
// direction ordered within the line; drops one trailing space's width on lines not aligned left;
// packs each glyph's line within its page into its animation index; and records the horizontal extent
// of every page and the model's bounding box and size. Glyphs move only by grid region operations.
//
// Mended: the scratch grid grows to hold a line longer than its 1,000 entries (the shifts of the
// glyphs past them were dropped, leaving them at the top of the page); a line's width runs from the
// box's left edge and holds the line's start x (its indent): the extents count the glyphs alone, the
// width less the start x (the start x was counted twice), while the alignments place the whole width,
// so that indented lines aligned right, pinned right or justified end where unindented ones do and
// centred ones are centred in the room the indent leaves; in a right-to-left paragraph the indent
// stands at the line's right end, inside the width, so the line starts from 0, not from the negated
// start x (which counted it twice).
#include <algorithm>
#include <cstdint>

#include "textlib/zavadizi_generator.h"
#include "textlib/zavadizi_grid_calls.h"

using script::Call;
using script::Member;
using script::Value;
using zavadizi::CellReal;
using zavadizi::Eq;
using zavadizi::kInfinity;
using zavadizi::Ne;
using zavadizi::SetCell;

QVL_FUNCTION(ds_grid_clear);
QVL_FUNCTION(ds_grid_multiply_region);
QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(ds_grid_set_grid_region);
QVL_FUNCTION(ds_grid_add_grid_region);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_height);
QVL_FUNCTION(ds_grid_resize);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__stretch_grid);
QVL_VARIABLE(__line_grid);
QVL_VARIABLE(__temp_grid);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__overall_bidi);
QVL_VARIABLE(__model_max_width);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__pages);
QVL_VARIABLE(__pages_array);
QVL_VARIABLE(__fit_scale);
QVL_VARIABLE(__width);
QVL_VARIABLE(__height);
QVL_VARIABLE(__min_x);
QVL_VARIABLE(__min_y);
QVL_VARIABLE(__max_x);
QVL_VARIABLE(__max_y);
QVL_VARIABLE(__line_start);
QVL_VARIABLE(__line_end);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_8_position_glyphs);

namespace {

// Animation indexes carry the glyph's line within its page in their last three digits.
constexpr double kLinePacking = 1000;
// The scratch column of a line's vertical shifts.
constexpr double kLineYShift = 0;
constexpr double kFaLeft = 0, kFaCenter = 1, kFaRight = 2, kPinLeft = 3, kPinCentre = 4, kPinRight = 5,
                 kFaJustify = 6;

// x truncated toward zero to a whole number, then halved with the quotient truncated toward zero.
double HalfWhole(double x) { return static_cast<double>(Real_TruncToInt64(x) / 2); }

}  // namespace

QVL_SCRIPT(__zavadizi_gen_8_position_glyphs) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_8_position_glyphs), var__generator_state, self, other);
  TdObjectBase* s = generatorState.Object();
  const Value glyphGrid = Member(s, var___glyph_grid).Get();
  const Value wordGrid = Member(s, var___word_grid).Get();
  const Value stretchGrid = Member(s, var___stretch_grid).Get();
  const Value lineGrid = Member(s, var___line_grid).Get();
  const Value tempGrid = Member(s, var___temp_grid).Get();
  const double lineCount = Member(s, var___line_count).Get().Real();
  const double overallBidi = Member(s, var___overall_bidi).Get().Real();
  const double modelMaxWidth = Member(s, var___model_max_width).Get().Real();
  const double glyphCount = Member(s, var___glyph_count).Get().Real();
  DsGridView glyphs(glyphGrid.ToInt32()), words(wordGrid.ToInt32()), stretches(stretchGrid.ToInt32()),
      lines(lineGrid.ToInt32());
  const bool rightToLeft = Eq(overallBidi, kBidiR2L);
  auto B = [&](const script::Function& f, auto&&... args) { return Call(self, other, f, args...); };

  B(fn_ds_grid_clear, tempGrid, 0);
  zavadizi::RegionCall<kDsCellMultiply>(self, other, fn_ds_grid_multiply_region, glyphGrid, 0, kRecAnimationIndex, glyphCount - 1, kRecAnimationIndex, kLinePacking);

  double modelMinX = kInfinity, modelMinY = kInfinity, modelMaxX = -kInfinity, modelMaxY = -kInfinity;

  const double pages = Member(self, var___pages).Get().Real();
  Value pagesArray = Member(self, var___pages_array).Get();
  for (double p = 0; p < pages; ++p) {
    const Value page = script::At(pagesArray, static_cast<int32_t>(p)).Get();
    TdObjectBase* pg = page.Object();
    double alignWidth = Eq(modelMaxWidth, kInfinity) ? Member(self, var___width).Get().Real() : modelMaxWidth;
    alignWidth = alignWidth / Member(self, var___fit_scale).Get().Real();
    double pageMinX = kInfinity, pageMaxX = -kInfinity;

    const double lineStart = Member(pg, var___line_start).Get().Real();
    const double lineEnd = Member(pg, var___line_end).Get().Real();
    const double pageMinY = Member(pg, var___min_y).Get().Real();
    double line = lineStart;
    for (double round = 0; round < 1 + lineEnd - lineStart; ++round, ++line) {
      const double lineX = CellReal(lines, line, kLineX);
      const double lineY = CellReal(lines, line, kLineY);
      const double firstWord = CellReal(lines, line, kLineFirstWord);
      const double lastWord = CellReal(lines, line, kLineLastWord);
      const double lineWidth = CellReal(lines, line, kLineWidth);
      const double lineHeight = CellReal(lines, line, kLineHeight);
      double halign = CellReal(lines, line, kLineHalign);
      const double g0 = CellReal(words, firstWord, kWordFirstGlyph);
      const double g1 = CellReal(words, lastWord, kWordLastGlyph);
      const double n = 1 + g1 - g0;

      zavadizi::RegionCall<kDsCellAdd>(self, other, fn_ds_grid_add_region, glyphGrid, g0, kRecAnimationIndex, g1, kRecAnimationIndex, line - lineStart);

      if (B(fn_ds_grid_width, tempGrid).Real() < n) B(fn_ds_grid_resize, tempGrid, n, B(fn_ds_grid_height, tempGrid));
      zavadizi::GridRegionCall<kDsCellSet>(self, other, fn_ds_grid_set_grid_region, tempGrid, glyphGrid, g0, kRecFontHeight, g1, kRecFontHeight, 0, kLineYShift);
      zavadizi::RegionCall<kDsCellMultiply>(self, other, fn_ds_grid_multiply_region, tempGrid, 0, kLineYShift, n - 1, kLineYShift, -0.5);
      zavadizi::RegionCall<kDsCellAdd>(self, other, fn_ds_grid_add_region, tempGrid, 0, kLineYShift, n - 1, kLineYShift, 0.5 * lineHeight + lineY);
      zavadizi::GridRegionCall<kDsCellAdd>(self, other, fn_ds_grid_add_grid_region, glyphGrid, tempGrid, 0, kLineYShift, n - 1, kLineYShift, g0, kRecYOffset);

      if (Ne(pageMinY, 0)) zavadizi::RegionCall<kDsCellAdd>(self, other, fn_ds_grid_add_region, glyphGrid, g0, kRecYOffset, g1, kRecYOffset, pageMinY);

      // The line's stretches: runs of words of one direction.
      double stretchCount = 0;
      double direction = CellReal(words, firstWord, kWordBidi);
      double start = firstWord;
      double w = firstWord;
      for (double r = 0; r < 1 + lastWord - firstWord; ++r, ++w) {
        const double bidi = CellReal(words, w, kWordBidi);
        if (Ne(bidi, direction)) {
          SetCell(stretches, stretchCount, kStretchFirstWord, start);
          SetCell(stretches, stretchCount, kStretchLastWord, w - 1);
          SetCell(stretches, stretchCount, kStretchBidi, direction);
          ++stretchCount;
          start = w;
          direction = bidi;
        }
      }
      if (w > 0) {
        SetCell(stretches, stretchCount, kStretchFirstWord, start);
        SetCell(stretches, stretchCount, kStretchLastWord, w - 1);
        SetCell(stretches, stretchCount, kStretchBidi, direction);
        ++stretchCount;
      }

      if (Eq(halign, kFaJustify) && line >= lineCount - 1) halign = kPinLeft;

      double justifyGap = 0;
      double effectiveWidth = lineWidth;

      if (Ne(halign, kFaLeft) && Ne(halign, kPinLeft) && lastWord >= 1 &&
          Eq(CellReal(words, lastWord, kWordBidiFound), kBidiSpace) &&
          Ne(CellReal(words, lastWord - 1, kWordBidiFound), kBidiSpace)) {
        effectiveWidth -= CellReal(words, lastWord, kWordWidth);
        SetCell(words, lastWord, kWordWidth, 0.0);
        const double space = CellReal(words, lastWord, kWordFirstGlyph);
        SetCell(glyphs, space, kRecWidth, 0.0);
        SetCell(glyphs, space, kRecSeparation, 0.0);
      }

      // The width holds the start x: the glyphs alone are that much narrower. Right to left, the
      // indent stands at the line's right end, inside the width, and the line starts from 0.
      const double glyphsWidth = effectiveWidth - lineX;

      double x = rightToLeft ? 0 : lineX;
      if (Eq(halign, kFaLeft) || Eq(halign, kPinLeft)) {
        if (rightToLeft) x += alignWidth - effectiveWidth;
      } else if (Eq(halign, kFaCenter)) {
        x -= HalfWhole(effectiveWidth);
      } else if (Eq(halign, kFaRight)) {
        x -= effectiveWidth;
      } else if (Eq(halign, kPinCentre)) {
        x += HalfWhole(alignWidth - effectiveWidth);
      } else if (Eq(halign, kPinRight)) {
        x += alignWidth - effectiveWidth;
      } else if (Eq(halign, kFaJustify)) {
        const double wordsInLine = 1 + lastWord - firstWord;
        if (Ne(line, lineEnd) && wordsInLine > 1) justifyGap = (alignWidth - effectiveWidth) / (wordsInLine - 1);
      }

      pageMinX = std::min(pageMinX, x);
      pageMaxX = std::max(pageMaxX, x + glyphsWidth);
      modelMinX = std::min(modelMinX, x);
      modelMaxX = std::max(modelMaxX, x + glyphsWidth);

      auto place = [&](double word) __attribute__((always_inline)) {
        zavadizi::RegionCall<kDsCellAdd>(self, other, fn_ds_grid_add_region, glyphGrid, CellReal(words, word, kWordFirstGlyph), kRecXOffset,
          CellReal(words, word, kWordLastGlyph), kRecXOffset, x);
        x += CellReal(words, word, kWordWidth) + justifyGap;
      };
      auto visit = [&](double row) __attribute__((always_inline)) {
        const double first = CellReal(stretches, row, kStretchFirstWord);
        const double last = CellReal(stretches, row, kStretchLastWord);
        if (CellReal(stretches, row, kStretchBidi) < kBidiR2L) {
          for (double word = first; word <= last; ++word) place(word);
        } else {
          for (double word = last; word >= first; --word) place(word);
        }
      };
      if (overallBidi < kBidiR2L) {
        for (double row = 0; row < stretchCount; ++row) visit(row);
      } else {
        for (double row = stretchCount - 1; row >= 0; --row) visit(row);
      }
    }

    if (pageMinX == kInfinity) pageMinX = 0;
    Member(pg, var___min_x) = pageMinX;
    Member(pg, var___max_x) = std::max(pageMinX, pageMaxX);
    modelMinY = std::min(modelMinY, pageMinY);
    modelMaxY = std::max(modelMaxY, Member(pg, var___max_y).Get().Real());
  }

  if (modelMinX == kInfinity) modelMinX = 0;
  Member(self, var___min_x) = modelMinX;
  Member(self, var___min_y) = modelMinY;
  Member(self, var___max_x) = std::max(modelMinX, modelMaxX);
  Member(self, var___max_y) = modelMaxY;
  Member(self, var___width) = 1 + Member(self, var___max_x) - Member(self, var___min_x);
  Member(self, var___height) = 1 + Member(self, var___max_y) - Member(self, var___min_y);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_8_position_glyphs) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_8_position_glyphs, qvl_Script___zavadizi_gen_8_position_glyphs}});
  return result;
}
