// __zavadizi_gen_4_build_words: step 4 of a model's build. Groups the glyphs into words (the runs that
// lines break between), each with one direction class, a width and a height; lays every glyph out
// within its word, left to right or right to left; and gives every glyph its animation index. One pass
// over the glyphs; per-word updates use the grid region operations.
//
// Mended: the text's terminating record joins a line or page break just before it (as it joins a last
// word of its own class), so that a text ending in a break gets no extra line or page for it alone.
#include <cmath>

#include "textlib/zavadizi_generator.h"
#include "textlib/zavadizi_grid_calls.h"

using script::Call;
using script::Member;
using script::Value;
using zavadizi::CellReal;
using zavadizi::SetCell;

QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(ds_grid_set_region);
QVL_FUNCTION(ds_grid_get_max);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__overall_bidi);
QVL_VARIABLE(__wrap_per_char);
QVL_VARIABLE(__word_count);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_4_build_words);

namespace {

class Words {
 public:
  Words(TdObjectBase* self, TdObjectBase* other) : self_(self), other_(other) {}
  void Run(const Value& state);

 private:
  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self_, other_, f, args...);
  }
  [[gnu::always_inline]] inline void Place(double i);
  double PlaceRun(double i, double glyphCount, bool afterSpace, bool wrapPerChar);
  void TakeOver(double i, double bidi);
  void Close(double last);
  [[gnu::always_inline]] inline void Open(double i);

  TdObjectBase* self_;
  TdObjectBase* other_;
  Value glyph_grid_, word_grid_;
  DsGridView glyphs_, words_;
  double word_count_ = 0, word_start_ = 0, word_bidi_ = 0, word_width_ = 0;
};

// The glyph's x within its open word, and its animation index.
inline void Words::Place(double i) {
  if (word_bidi_ < kBidiR2L) {
    SetCell(glyphs_, i, kRecXOffset, CellReal(glyphs_, i, kRecXOffset) + word_width_);
    word_width_ += CellReal(glyphs_, i, kRecSeparation);
    SetCell(glyphs_, i, kRecAnimationIndex, i);
  } else {
    word_width_ -= CellReal(glyphs_, i, kRecSeparation);
    SetCell(glyphs_, i, kRecXOffset, CellReal(glyphs_, i, kRecXOffset) + word_width_);
    if (word_bidi_ == kBidiR2L) SetCell(glyphs_, i, kRecAnimationIndex, i);
  }
}

// The glyphs from i on for which Run's loop only places the glyph in its open word (no branch of the
// loop's chain applies, or the one that applies keeps the word open), while that word runs left to
// right: Place's left-to-right way, done on the glyph grid's rows with the cells looked at as the
// view looks at them. Nothing between the glyphs can change the grid, so the rows are taken once.
// Stops, giving back the glyph it leaves untouched, at the first glyph that does more, or whose
// cells the view would not read or write the quick way (the loop then takes that glyph as it is).
double Words::PlaceRun(double i, double glyphCount, bool afterSpace, bool wrapPerChar) {
  const double w = word_bidi_;
  if (!(w < kBidiR2L)) return i;
  const RValue* const bidiRow = glyphs_.Row(kRecBidi);
  RValue* const xRow = glyphs_.Row(kRecXOffset);
  const RValue* const separationRow = glyphs_.Row(kRecSeparation);
  RValue* const animationRow = glyphs_.Row(kRecAnimationIndex);
  if (bidiRow == nullptr || xRow == nullptr || separationRow == nullptr || animationRow == nullptr) return i;
  const double width = double(glyphs_.Width());
  const bool plain = glyphs_.Plain();
  // A strong glyph of the word's own class keeps the word open only in this case.
  const bool sameClassStays = !afterSpace && !wrapPerChar;
  double wordWidth = word_width_;
  for (; i < glyphCount && i < width; ++i) {
    const int32_t x = Real_TruncToInt32(i);
    if (x < 0) break;
    const RValue& bidi = bidiRow[x];
    if (bidi.kind != kKindNumber) break;
    const double c = bidi.val;
    bool stays;
    if (c == kBidiSpace || c == kBidiNewline || c == kBidiCjk)
      stays = false;
    else if (c == kBidiNeutral)
      stays = !(w == kBidiSpace || w == kBidiNewline);
    else if (c >= kBidiL2R && c <= kBidiArabic)
      stays = sameClassStays && c == w;
    else
      stays = true;
    if (!stays) break;
    RValue& offset = xRow[x];
    const RValue& separation = separationRow[x];
    RValue& animation = animationRow[x];
    if (offset.kind != kKindNumber || separation.kind != kKindNumber ||
        !(plain || (animation.kind & kRValueKindMask) - 1u > 2u))
      break;
    DsCell_StoreReal(&offset, offset.val + wordWidth);
    wordWidth += separation.val;
    DsCell_StoreReal(&animation, i);
  }
  word_width_ = wordWidth;
  return i;
}

// A run of neutral glyphs becomes the word of the strong glyph that follows it.
void Words::TakeOver(double i, double bidi) {
  word_bidi_ = bidi;
  SetCell(words_, word_count_, kWordBidiFound, bidi);
  SetCell(words_, word_count_, kWordBidi, bidi);
  if (bidi >= kBidiR2L) {
    word_width_ = 0;
    for (double j = word_start_; j < i; ++j) {
      double x = CellReal(glyphs_, j, kRecXOffset) + word_width_;
      word_width_ -= CellReal(glyphs_, j, kRecSeparation);
      x += word_width_;
      SetCell(glyphs_, j, kRecXOffset, x);
    }
  }
}

void Words::Close(double last) {
  const double first = word_start_;
  if (word_bidi_ == kBidiArabic) {
    zavadizi::RegionCall<kDsCellAdd>(self_, other_, fn_ds_grid_add_region, glyph_grid_, first, kRecXOffset, last, kRecXOffset, std::fabs(word_width_));
    zavadizi::RegionCall<kDsCellSet>(self_, other_, fn_ds_grid_set_region, glyph_grid_, first, kRecAnimationIndex, last, kRecAnimationIndex, first);
    SetCell(words_, word_count_, kWordBidi, kBidiR2L);
  } else if (word_bidi_ == kBidiDevanagari) {
    zavadizi::RegionCall<kDsCellSet>(self_, other_, fn_ds_grid_set_region, glyph_grid_, first, kRecAnimationIndex, last, kRecAnimationIndex, first);
  } else if (word_bidi_ == kBidiR2L) {
    zavadizi::RegionCall<kDsCellAdd>(self_, other_, fn_ds_grid_add_region, glyph_grid_, first, kRecXOffset, last, kRecXOffset, std::fabs(word_width_));
  }
  SetCell(words_, word_count_, kWordLastGlyph, last);
  SetCell(words_, word_count_, kWordWidth, std::fabs(word_width_));
  SetCell(words_, word_count_, kWordHeight,
          zavadizi::GridMaxCall(self_, other_, fn_ds_grid_get_max, glyph_grid_, first, kRecFontHeight, last, kRecFontHeight));
}

inline void Words::Open(double i) {
  ++word_count_;
  word_width_ = 0;
  word_start_ = i;
  word_bidi_ = CellReal(glyphs_, i, kRecBidi);
  SetCell(words_, word_count_, kWordFirstGlyph, i);
  SetCell(words_, word_count_, kWordBidiFound, word_bidi_);
  SetCell(words_, word_count_, kWordBidi,
          word_bidi_ == kBidiNewline || word_bidi_ == kBidiCjk ? kBidiL2R : word_bidi_);
}

void Words::Run(const Value& state) {
  TdObjectBase* s = state.Object();
  glyph_grid_ = Member(s, var___glyph_grid).Get();
  word_grid_ = Member(s, var___word_grid).Get();
  const Value element = Member(s, var___element).Get();
  const double glyphCount = Member(s, var___glyph_count).Get().Real();
  const double overallBidi = Member(s, var___overall_bidi).Get().Real();
  const bool wrapPerChar = Member(element.Object(), var___wrap_per_char).Get().Bool();
  glyphs_ = DsGridView(glyph_grid_.ToInt32());
  words_ = DsGridView(word_grid_.ToInt32());

  word_count_ = 0;
  word_width_ = 0;
  word_start_ = 0;
  bool afterSpace = overallBidi == kBidiSpace;

  // Word 0 opens at glyph 0 without counting.
  word_bidi_ = CellReal(glyphs_, 0, kRecBidi);
  SetCell(words_, 0, kWordFirstGlyph, 0.0);
  SetCell(words_, 0, kWordBidiFound, word_bidi_);
  SetCell(words_, 0, kWordBidi, word_bidi_ == kBidiNewline || word_bidi_ == kBidiCjk ? kBidiL2R : word_bidi_);
  Place(0);

  for (double i = 1; i < glyphCount; ++i) {
    i = PlaceRun(i, glyphCount, afterSpace, wrapPerChar);
    if (!(i < glyphCount)) break;
    const double c = CellReal(glyphs_, i, kRecBidi);
    const double w = word_bidi_;
    if (c == kBidiSpace) {
      Close(i - 1);
      Open(i);
      if (!wrapPerChar) afterSpace = true;
    } else if (c == kBidiNeutral) {
      if (w == kBidiSpace || w == kBidiNewline) {
        Close(i - 1);
        Open(i);
        afterSpace = false;
      }
    } else if (c == kBidiNewline) {
      Close(i - 1);
      Open(i);
      afterSpace = false;
    } else if (c == kBidiCjk) {
      if (afterSpace) {
        Close(i - 1);
        Open(i);
        afterSpace = false;
      } else if (w == kBidiNeutral) {
        TakeOver(i, c);
      } else {
        Close(i - 1);
        Open(i);
      }
    } else if (c >= kBidiL2R && c <= kBidiArabic) {
      if (w == kBidiNewline && i == glyphCount - 1) {
        // The terminator after a break stays in the break's word.
      } else if (afterSpace) {
        Close(i - 1);
        Open(i);
        afterSpace = false;
      } else if (w == kBidiNeutral) {
        TakeOver(i, c);
      } else if (wrapPerChar || c != w) {
        Close(i - 1);
        Open(i);
      }
    }
    Place(i);
  }

  Close(glyphCount - 1);
  ++word_count_;
  SetCell(words_, word_count_, kWordFirstGlyph, glyphCount);
  SetCell(words_, word_count_, kWordLastGlyph, glyphCount);
  SetCell(words_, word_count_, kWordWidth, 0.0);
  SetCell(words_, word_count_, kWordHeight, 0.0);
  SetCell(words_, word_count_, kWordBidiFound, kBidiNeutral);
  SetCell(words_, word_count_, kWordBidi, kBidiNeutral);
  Member(s, var___word_count) = word_count_;
}

}  // namespace

QVL_SCRIPT(__zavadizi_gen_4_build_words) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_4_build_words), var__generator_state, self, other);
  Words(self, other).Run(generatorState);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_4_build_words) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_4_build_words, qvl_Script___zavadizi_gen_4_build_words}});
  return result;
}
