// __zavadizi_gen_6_build_lines: step 6 of a model's build. Groups the words into lines no wider than
// the wrap width, honouring line and page breaks and the alignment and indent commands, splitting a
// left-to-right word wider than the whole box into segments, and clamping line heights; in fit-to-box
// mode the layout is repeated (at most seven passes) with the scale searched until the text fits.
// Then the first word of each line moves by its first glyph's left offset, trailing spaces that hang
// past the box are squeezed, and the widest line becomes the model's width.
//
// Mended: with no line recorded the model's width is 0 (the maximum over no lines read whatever an
// earlier build left in line row 0); the scratch grid grows to hold the words after a split word; a
// word that overflows the line it starts (narrower than the box, wider than what the indent leaves of
// it) stays on that line instead of closing it with no word; the first line counts its first glyph's
// left offset in its width as the later lines do; and a trailing space is squeezed by at most its own
// width (a line whose words already pass the box left it with a negative width).
#include <algorithm>
#include <cmath>

#include "textlib/zavadizi_generator.h"
#include "textlib/zavadizi_grid_calls.h"

using script::Call;
using script::Member;
using script::Value;
using zavadizi::Cell;
using zavadizi::CellReal;
using zavadizi::Eq;
using zavadizi::Ge;
using zavadizi::Gt;
using zavadizi::kInfinity;
using zavadizi::Lt;
using zavadizi::SetCell;

QVL_FUNCTION(ds_grid_get_max);
QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(ds_grid_set_grid_region);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_resize);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__line_grid);
QVL_VARIABLE(__control_grid);
QVL_VARIABLE(__temp_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__word_count);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__line_height_min);
QVL_VARIABLE(__line_height_max);
QVL_VARIABLE(__line_spacing_add);
QVL_VARIABLE(__line_spacing_multiply);
QVL_VARIABLE(__model_max_width);
QVL_VARIABLE(__model_max_height);
QVL_VARIABLE(__uses_halign_left);
QVL_VARIABLE(__uses_halign_center);
QVL_VARIABLE(__uses_halign_right);
QVL_VARIABLE(__wrap_apply);
QVL_VARIABLE(__wrap_no_pages);
QVL_VARIABLE(__wrap_max_scale);
QVL_VARIABLE(__fit_scale);
QVL_VARIABLE(__wrapped);
QVL_VARIABLE(__width);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_6_build_lines);

namespace {

// Layout passes of fit-to-box mode: the scale is halved or bisected between them.
constexpr int32_t kMaxPasses = 7;
// From this pass on, the search settles on the largest scale known to fit.
constexpr int32_t kSettlePass = 6;
constexpr double kNewline = 10, kPageBreak = 0;
constexpr double kWordFields = kGeneratorWordFields - 1;

// Even when half of it equals (within the compare epsilon) its whole part halved without remainder.
bool IsEven(double v) { return Eq(v / 2, std::trunc(std::trunc(v) / 2)); }

class Lines {
 public:
  Lines(TdObjectBase* self, TdObjectBase* other) : self_(self), other_(other) {}
  void Run(const Value& state);

 private:
  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self_, other_, f, args...);
  }
  void LayOutWords();
  void LineStart(double s);
  void LineEnd(double last);
  void Split();

  TdObjectBase* self_;
  TdObjectBase* other_;
  TdObjectBase* state_ = nullptr;
  Value glyph_grid_, word_grid_, line_grid_, control_grid_, temp_grid_;
  DsGridView glyphs_, words_, lines_, controls_;
  double word_count_ = 0, line_height_min_ = 0, line_height_max_ = 0, spacing_add_ = 0, spacing_multiply_ = 0;
  bool no_pages_ = false;
  bool uses_[3] = {false, false, false};

  // One pass.
  double sim_width_ = 0, sim_height_ = 0, model_height_ = 0;
  double line_x_ = 0, line_y_ = 0, indent_x_ = 0, alignment_ = 0, control_cursor_ = 0;
  double i_ = 0, word_width_ = 0, line_first_ = 0, line_count_ = 0;
  bool too_wide_ = false;
};

void Lines::LineStart(double s) {
  // The line grid grows as the glyph, control and word grids do: doubled when a line finds no row.
  const double rows = B(fn_ds_grid_width, line_grid_).Real();
  if (line_count_ >= rows) B(fn_ds_grid_resize, line_grid_, std::max(line_count_ + 1, rows * 2), kGeneratorLineFields);
  SetCell(lines_, line_count_, kLineX, indent_x_);
  SetCell(lines_, line_count_, kLineFirstWord, s);
  SetCell(lines_, line_count_, kLineHalign, alignment_);
  SetCell(lines_, line_count_, kLinePageBreak, Value(false));
  line_first_ = s;
  if (CellReal(words_, s, kWordBidi) < kBidiR2L) {
    const double offset = CellReal(glyphs_, CellReal(words_, s, kWordFirstGlyph), kRecNegXOffset);
    if (Gt(offset, 0)) word_width_ += offset;
  }
  line_x_ = indent_x_;
}

void Lines::LineEnd(double last) {
  const double contentHeight = zavadizi::GridMaxCall(self_, other_, fn_ds_grid_get_max, word_grid_, line_first_, kWordHeight, last, kWordHeight).Real();
  double height = contentHeight;
  if (Lt(contentHeight, line_height_min_)) {
    height = IsEven(contentHeight) == IsEven(line_height_min_) ? line_height_min_ : line_height_min_ + 1;
  } else if (Gt(contentHeight, line_height_max_)) {
    height = IsEven(contentHeight) == IsEven(line_height_max_) ? line_height_max_ : line_height_max_ - 1;
  }
  SetCell(lines_, line_count_, kLineLastWord, last);
  SetCell(lines_, line_count_, kLineWidth, line_x_);
  SetCell(lines_, line_count_, kLineHeight, height);
  ++line_count_;
  if (Gt(line_y_ + height, model_height_)) model_height_ = line_y_ + height;
  line_y_ += spacing_add_ + height * spacing_multiply_;
}

// The word at i_, left to right and wider than the box, cut between glyphs into segments.
void Lines::Split() {
  const double saved = word_count_ - (i_ + 1);
  if (B(fn_ds_grid_width, temp_grid_).Real() < saved + 1)
    B(fn_ds_grid_resize, temp_grid_, saved + 1, kGeneratorWordFields);
  zavadizi::GridRegionCall<kDsCellSet>(self_, other_, fn_ds_grid_set_grid_region, temp_grid_, word_grid_, i_ + 1, 0, word_count_, kWordFields, 0, 0);

  const Value rawBidi = Cell(words_, i_, kWordBidiFound);
  const Value finalBidi = Cell(words_, i_, kWordBidi);
  const double wordFirst = CellReal(words_, i_, kWordFirstGlyph);
  const double wordLast = CellReal(words_, i_, kWordLastGlyph);
  const Value height = Cell(words_, i_, kWordHeight);
  double segmentStartX = line_x_;
  double segmentFirst = wordFirst;
  double g = wordFirst;

  const double firstAdvance = CellReal(glyphs_, g, kRecSeparation);
  if (Ge(line_x_ + firstAdvance, sim_width_) && i_ > line_first_) {
    LineEnd(i_ - 1);
    LineStart(i_);
    segmentStartX = line_x_;
  }
  line_x_ += firstAdvance;
  ++g;

  auto writeSegment = [&](double last) {
    SetCell(words_, i_, kWordBidiFound, rawBidi);
    SetCell(words_, i_, kWordBidi, finalBidi);
    SetCell(words_, i_, kWordFirstGlyph, segmentFirst);
    SetCell(words_, i_, kWordLastGlyph, last);
    SetCell(words_, i_, kWordWidth, line_x_ - segmentStartX);
    SetCell(words_, i_, kWordHeight, height);
  };
  for (; g <= wordLast; ++g) {
    const double advance = CellReal(glyphs_, g, kRecSeparation);
    if (Ge(line_x_ + advance, sim_width_)) {
      writeSegment(g - 1);
      zavadizi::RegionCall<kDsCellAdd>(self_, other_, fn_ds_grid_add_region, glyph_grid_, g, kRecXOffset, wordLast, kRecXOffset, -(line_x_ - segmentStartX));
      LineEnd(i_);
      LineStart(i_ + 1);
      segmentStartX = line_x_;
      segmentFirst = g;
      ++i_;
      ++word_count_;
    }
    line_x_ += advance;
  }
  writeSegment(wordLast);

  zavadizi::GridRegionCall<kDsCellSet>(self_, other_, fn_ds_grid_set_grid_region, word_grid_, temp_grid_, 0, 0, saved, kWordFields, i_ + 1, 0);
  word_width_ = 0;
}

void Lines::LayOutWords() {
  alignment_ = 0;
  control_cursor_ = 0;
  line_x_ = 0;
  line_y_ = 0;
  indent_x_ = 0;

  const double controlsBeforeFirst = CellReal(glyphs_, 0, kRecControlCount);
  for (; control_cursor_ < controlsBeforeFirst; ++control_cursor_)
    if (CellReal(controls_, control_cursor_, 0) == kControlHalign) alignment_ = CellReal(controls_, control_cursor_, 1);

  i_ = 0;
  word_width_ = 0;
  line_first_ = 0;
  LineStart(0);
  // The first word's left offset, which LineStart added to a word width that the first visit reloads.
  const double firstOffset = word_width_;

  const double visits = word_count_;
  for (double visit = 0; visit < visits; ++visit) {
    word_width_ = CellReal(words_, i_, kWordWidth);
    const double firstGlyph = CellReal(words_, i_, kWordFirstGlyph);

    const double controlsBefore = CellReal(glyphs_, firstGlyph, kRecControlCount);
    for (; control_cursor_ < controlsBefore; ++control_cursor_) {
      const double type = CellReal(controls_, control_cursor_, 0);
      if (type == kControlHalign)
        alignment_ = CellReal(controls_, control_cursor_, 1);
      else if (type == kControlIndentStart)
        indent_x_ = line_x_;
      else if (type == kControlIndentEnd)
        indent_x_ = 0;
    }

    for (int32_t a = 0; a < 3; ++a) {
      if (alignment_ == a && !uses_[a]) {
        uses_[a] = true;
        const script::Variable* flags[] = {&var___uses_halign_left, &var___uses_halign_center,
                                           &var___uses_halign_right};
        Member(state_, *flags[a]) = true;
      }
    }

    if (Gt(line_x_ + word_width_, sim_width_)) {
      Member(self_, var___wrapped) = true;
      if (Ge(word_width_, sim_width_)) {
        too_wide_ = true;
        if (no_pages_) break;
        if (CellReal(words_, i_, kWordBidi) >= kBidiR2L) {
          line_x_ += word_width_;
          LineEnd(i_);
          LineStart(i_ + 1);
          word_width_ = 0;
        } else {
          Split();
        }
      } else if (CellReal(words_, i_, kWordBidiFound) == kBidiSpace) {
        line_x_ += word_width_;
        LineEnd(i_);
        LineStart(i_ + 1);
        word_width_ = 0;
      } else if (i_ > line_first_) {
        LineEnd(i_ - 1);
        LineStart(i_);
      }
    } else {
      if (i_ == 0) word_width_ += firstOffset;
      const double code = CellReal(glyphs_, firstGlyph, kRecUnicode);
      if (code == kNewline) {
        LineEnd(i_);
        LineStart(i_ + 1);
      } else if (code == kPageBreak) {
        LineEnd(i_);
        line_y_ = 0;
        LineStart(i_ + 1);
        if (i_ < word_count_ - 1) SetCell(lines_, line_count_, kLinePageBreak, Value(true));
      }
    }

    line_x_ += word_width_;
    ++i_;
  }

  const double last = i_ - 1;
  if (last >= line_first_) LineEnd(last);
}

void Lines::Run(const Value& state) {
  state_ = state.Object();
  TdObjectBase* s = state_;
  glyph_grid_ = Member(s, var___glyph_grid).Get();
  word_grid_ = Member(s, var___word_grid).Get();
  line_grid_ = Member(s, var___line_grid).Get();
  control_grid_ = Member(s, var___control_grid).Get();
  temp_grid_ = Member(s, var___temp_grid).Get();
  glyphs_ = DsGridView(glyph_grid_.ToInt32());
  words_ = DsGridView(word_grid_.ToInt32());
  lines_ = DsGridView(line_grid_.ToInt32());
  controls_ = DsGridView(control_grid_.ToInt32());
  const Value element = Member(s, var___element).Get();
  TdObjectBase* e = element.Object();
  word_count_ = Member(s, var___word_count).Get().Real();
  line_height_min_ = Member(s, var___line_height_min).Get().Real();
  line_height_max_ = Member(s, var___line_height_max).Get().Real();
  spacing_add_ = Member(s, var___line_spacing_add).Get().Real();
  spacing_multiply_ = Member(s, var___line_spacing_multiply).Get().Real();
  const bool wrapApply = Member(e, var___wrap_apply).Get().Bool();
  no_pages_ = Member(e, var___wrap_no_pages).Get().Bool();
  const double maxScale = Member(e, var___wrap_max_scale).Get().Real();
  const double boxWidth = wrapApply ? Member(s, var___model_max_width).Get().Real() : kInfinity;
  const double boxHeight = wrapApply ? Member(s, var___model_max_height).Get().Real() : kInfinity;
  for (int32_t a = 0; a < 3; ++a) uses_[a] = false;

  int32_t passes = 0;
  bool hasLargestFit = false, hasSmallestFail = false;
  double largestFit = 0, smallestFail = 0;
  for (int32_t pass = 0; pass < std::max(1, kMaxPasses); ++pass) {
    const double fitScale = Member(self_, var___fit_scale).Get().Real();
    model_height_ = 0;
    sim_width_ = boxWidth / fitScale;
    sim_height_ = boxHeight / fitScale;
    line_count_ = 0;
    too_wide_ = false;
    if (word_count_ > 0) LayOutWords();
    if (!no_pages_) break;

    ++passes;
    if (Lt(model_height_, sim_height_) && !too_wide_) {
      if (Ge(fitScale, maxScale)) break;
      largestFit = fitScale;
      hasLargestFit = true;
    } else {
      smallestFail = fitScale;
      hasSmallestFail = true;
    }
    double next;
    if (passes >= kSettlePass) {
      if (hasLargestFit && Eq(fitScale, largestFit)) break;
      next = hasLargestFit ? largestFit : smallestFail;
    } else if (!hasLargestFit) {
      next = fitScale * 0.5;
    } else if (!hasSmallestFail) {
      next = std::min(maxScale, 2 * fitScale);
    } else {
      next = largestFit + 0.5 * (smallestFail - largestFit);
    }
    Member(self_, var___fit_scale) = next;
  }

  for (double line = 0; line < line_count_; ++line) {
    const double word = CellReal(lines_, line, kLineFirstWord);
    if (CellReal(words_, word, kWordBidi) >= kBidiR2L) continue;
    const double first = CellReal(words_, word, kWordFirstGlyph);
    const double offset = CellReal(glyphs_, first, kRecNegXOffset);
    if (!Gt(offset, 0)) continue;
    zavadizi::RegionCall<kDsCellAdd>(self_, other_, fn_ds_grid_add_region, glyph_grid_, first, kRecXOffset, CellReal(words_, word, kWordLastGlyph), kRecXOffset,
      offset);
    SetCell(words_, word, kWordWidth, CellReal(words_, word, kWordWidth) + offset);
  }

  if (wrapApply) {
    for (double line = 0; line < line_count_; ++line) {
      const double word = CellReal(lines_, line, kLineLastWord);
      const double width = CellReal(lines_, line, kLineWidth);
      if (CellReal(words_, word, kWordBidiFound) != kBidiSpace || !Gt(width, sim_width_)) continue;
      // Never narrower than nothing: the words before the space may pass the box already.
      const double d = std::max(sim_width_ - width, -CellReal(words_, word, kWordWidth));
      SetCell(lines_, line, kLineWidth, width + d);
      SetCell(words_, word, kWordWidth, CellReal(words_, word, kWordWidth) + d);
      const double first = CellReal(words_, word, kWordFirstGlyph);
      SetCell(glyphs_, first, kRecWidth, CellReal(glyphs_, first, kRecWidth) + d);
      SetCell(glyphs_, first, kRecSeparation, CellReal(glyphs_, first, kRecSeparation) + d);
    }
  }

  // No line recorded: no width (the maximum over no lines would read a stale row).
  Member(self_, var___width) =
      line_count_ > 0 ? zavadizi::GridMaxCall(self_, other_, fn_ds_grid_get_max, line_grid_, 0, kLineWidth, line_count_ - 1, kLineWidth) : Value(0);
  Member(s, var___word_count) = word_count_;
  Member(s, var___line_count) = line_count_;
}

}  // namespace

QVL_SCRIPT(__zavadizi_gen_6_build_lines) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_6_build_lines), var__generator_state, self, other);
  Lines(self, other).Run(generatorState);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_6_build_lines) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_6_build_lines, qvl_Script___zavadizi_gen_6_build_lines}});
  return result;
}
