// __zavadizi_gen_7_build_pages: step 7 of a model's build. Stacks the lines, cuts them into pages at
// the height limit and at page breaks, fills one page record per page, makes the glyphs' animation
// indexes start at 0 on every page (or shuffles them within the page) and sets the model's height.
// The file also holds the shuffle's comparator.
//
// Mended: with no line recorded (fit-to-box stopped by a word too wide at every scale) the page is
// closed empty instead of reading the line before line 0, which stopped the build with a runtime error.
#include <cstdint>

#include "textlib/zavadizi_generator.h"
#include "textlib/zavadizi_grid_calls.h"

using script::Call;
using script::Member;
using script::Value;
using zavadizi::CellReal;
using zavadizi::kInfinity;
using zavadizi::Lt;
using zavadizi::SetCell;

QVL_FUNCTION(ds_grid_get_max);
QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(array_resize);
QVL_FUNCTION(array_sort);
QVL_FUNCTION(choose);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(_animation_randomize_array);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__line_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__model_max_height);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__line_spacing_add);
QVL_VARIABLE(__line_spacing_multiply);
QVL_VARIABLE(__randomize_animation);
QVL_VARIABLE(__wrap_no_pages);
QVL_VARIABLE(__fit_scale);
QVL_VARIABLE(__valign);
QVL_VARIABLE(__new_page);
QVL_VARIABLE(__height);
// A page's members.
QVL_VARIABLE(__line_start);
QVL_VARIABLE(__line_end);
QVL_VARIABLE(__glyph_start);
QVL_VARIABLE(__glyph_end);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__character_count);
QVL_VARIABLE(__width);
QVL_VARIABLE(__min_y);
QVL_VARIABLE(__max_y);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_7_build_pages);

namespace {

// A valign equal to neither of these takes Close's last branch, where the page spans from 0 down
// to its height.
constexpr double kMiddle = 1, kBottom = 2;

// The shuffle's comparator: whatever it is given, before or after at random.
QVL_SCRIPT_SIGNATURE(RandomizeComparator) {
  // The two values being compared are not read. The sort still only reorders entries, so the array
  // keeps each index exactly once.
  QVL_FRAME;
  return script::Return(result, Call(self, other, fn_choose, -1, 1));
}

// Run walks the lines in order and places each on the open page; Close fills in that page's record
// once its last line is known. It relies on the finished line grid of step 6, with its word
// ranges, heights and page-break flags.
class Pages {
 public:
  Pages(TdObjectBase* self, TdObjectBase* other, TdObjectBase* statics)
      : self_(self), other_(other), statics_(statics) {}
  void Run(const Value& state);

 private:
  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self_, other_, f, args...);
  }
  Value NewPage() { return zavadizi::CallMember(self_, zavadizi::This(self_, other_), var___new_page); }
  void Close(double last);

  TdObjectBase* self_;
  TdObjectBase* other_;
  TdObjectBase* statics_;
  // The grids are held twice: these values are passed to the built-in grid functions, while the
  // views below read and write single cells.
  Value glyph_grid_, word_grid_, line_grid_;
  DsGridView glyphs_, words_, lines_;
  bool randomize_ = false;
  Value page_;
  // Both belong to the open page and are reset together when a page starts: its first line, and
  // the y at which the next line would go.
  double page_first_line_ = 0, line_y_ = 0;
};

void Pages::Close(double last) {
  TdObjectBase* page = page_.Object();
  const double lineStart = Member(page, var___line_start).Get().Real();
  Member(page, var___line_end) = last;
  Member(page, var___line_count) = last - lineStart + 1;
  const double glyphStart = Member(page, var___glyph_start).Get().Real();
  if (last < lineStart) {
    // No line at all (fit-to-box stopped at a word too wide for every scale): an empty page.
    Member(page, var___glyph_end) = glyphStart - 1;
    Member(page, var___glyph_count) = 0;
    Member(page, var___width) = 0;
    Member(page, var___height) = 0;
    Member(page, var___min_y) = 0;
    Member(page, var___max_y) = 0;
    Member(page, var___character_count) = 0;
    return;
  }
  // The page's last glyph is found through its last line's last word.
  const double glyphEnd = CellReal(words_, CellReal(lines_, last, kLineLastWord), kWordLastGlyph);
  Member(page, var___glyph_end) = glyphEnd;
  Member(page, var___glyph_count) = glyphEnd - glyphStart + 1;
  Member(page, var___width) = zavadizi::GridMaxCall(self_, other_, fn_ds_grid_get_max, line_grid_, page_first_line_, kLineWidth, last, kLineWidth);
  // line_y_ has already moved past the last line, so its spacing counts here. Two lines of 20 with
  // a multiplier of 1.5 and nothing added give 60, while modelHeight in Run reaches only 50.
  const double height = line_y_;
  Member(page, var___height) = height;
  const double valign = Member(self_, var___valign).Get().Real();
  if (valign == kMiddle) {
    // Whole-number halving keeps both edges on integers: a height of 45.7 becomes 45, then 22, so
    // the page runs from -22 to 22.
    const int64_t half = Real_TruncToInt64(height) / 2;
    Member(page, var___min_y) = Value::Int64(-half);
    Member(page, var___max_y) = Value::Int64(half);
  } else if (valign == kBottom) {
    Member(page, var___min_y) = -height;
    Member(page, var___max_y) = 0;
  } else {
    Member(page, var___min_y) = 0;
    Member(page, var___max_y) = height;
  }
  const double firstIndex = CellReal(glyphs_, glyphStart, kRecAnimationIndex);
  // Indexes are taken as running upwards through the page's glyphs: 12 on the first and 19 on the
  // last give 8 characters.
  const double characterCount = 1 + CellReal(glyphs_, glyphEnd, kRecAnimationIndex) - firstIndex;
  Member(page, var___character_count) = characterCount;

  if (!randomize_) {
    // Shifts the page's indexes as a block, so 12 to 19 become 0 to 7. Glyphs of later pages are
    // untouched, and their own first index is still the original one when they are closed.
    zavadizi::RegionCall<kDsCellAdd>(self_, other_, fn_ds_grid_add_region, glyph_grid_, glyphStart, kRecAnimationIndex, glyphEnd, kRecAnimationIndex, -firstIndex);
    return;
  }
  const Member shuffle(statics_, var__animation_randomize_array);
  // The array is shared by all pages, so it is cut or grown to this page's character count and
  // refilled with 0, 1, 2 and so on before each shuffle. Nothing from an earlier page remains.
  B(fn_array_resize, shuffle, characterCount);
  for (double j = 0; j < characterCount; ++j) shuffle[static_cast<int32_t>(j)] = j;
  B(fn_array_sort, shuffle, script::Method(RandomizeComparator));
  for (double j = 0; j < characterCount; ++j)
    SetCell(glyphs_, glyphStart + j, kRecAnimationIndex, shuffle[static_cast<int32_t>(j)].Get());
}

void Pages::Run(const Value& state) {
  TdObjectBase* s = state.Object();
  glyph_grid_ = Member(s, var___glyph_grid).Get();
  word_grid_ = Member(s, var___word_grid).Get();
  line_grid_ = Member(s, var___line_grid).Get();
  glyphs_ = DsGridView(glyph_grid_.ToInt32());
  words_ = DsGridView(word_grid_.ToInt32());
  lines_ = DsGridView(line_grid_.ToInt32());
  const Value element = Member(s, var___element).Get();
  TdObjectBase* e = element.Object();
  const double modelMaxHeight = Member(s, var___model_max_height).Get().Real();
  const double lineCount = Member(s, var___line_count).Get().Real();
  const double spacingAdd = Member(s, var___line_spacing_add).Get().Real();
  const double spacingMultiply = Member(s, var___line_spacing_multiply).Get().Real();
  randomize_ = Member(e, var___randomize_animation).Get().Bool();
  const bool noPages = Member(e, var___wrap_no_pages).Get().Bool();
  const double fitScale = Member(self_, var___fit_scale).Get().Real();

  // Line heights are unscaled, so the limit is converted to their units: 300 at a fit scale of 0.5
  // leaves room for 600. With no pages wanted the limit is infinite and only explicit page breaks
  // cut.
  const double heightLimit = noPages ? kInfinity : modelMaxHeight / fitScale;
  double modelHeight = 0;
  page_ = NewPage();
  Member(page_.Object(), var___line_start) = 0;
  Member(page_.Object(), var___glyph_start) = CellReal(words_, CellReal(lines_, 0, kLineFirstWord), kWordFirstGlyph);
  page_first_line_ = 0;
  line_y_ = 0;

  for (double i = 0; i < lineCount; ++i) {
    const double h = CellReal(lines_, i, kLineHeight);
    const bool pageBreak = zavadizi::Cell(lines_, i, kLinePageBreak).Bool();
    if (!pageBreak && (Lt(line_y_ + h, heightLimit) || i == page_first_line_)) {
      SetCell(lines_, i, kLineY, line_y_);
      // Tracks the lowest line bottom over all pages, without the spacing after it, so the model
      // is as tall as its tallest page needs.
      if (line_y_ + h > modelHeight) modelHeight = line_y_ + h;
      line_y_ += spacingAdd + h * spacingMultiply;
    } else {
      // The old page must be closed before page_, page_first_line_ and line_y_ are replaced,
      // because Close reads all three.
      Close(i - 1);
      page_ = NewPage();
      Member(page_.Object(), var___line_start) = i;
      Member(page_.Object(), var___glyph_start) =
          CellReal(words_, CellReal(lines_, i, kLineFirstWord), kWordFirstGlyph);
      page_first_line_ = i;
      // Line y is relative to the page, so the line that caused the cut goes to the top of the new
      // one, whatever its height.
      SetCell(lines_, i, kLineY, 0.0);
      if (h > modelHeight) modelHeight = h;
      line_y_ = spacingAdd + h * spacingMultiply;
    }
  }
  // No later line closes the final page, so it is done here. With no lines this is Close(-1)
  // against a line start of 0, which takes the empty-page branch.
  Close(lineCount - 1);
  Member(self_, var___height) = modelHeight;
}

}  // namespace

QVL_SCRIPT(__zavadizi_gen_7_build_pages) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_gen_7_build_pages);
  const Value generatorState = zavadizi::GeneratorState(entry, var__generator_state, self, other);
  // Close looks this array up in the same statics to resize it, so it has to be set up before Run.
  zavadizi::Static(entry, var__animation_randomize_array, [] { return zavadizi::EmptyArray(); });
  Pages(self, other, script::Statics(entry)).Run(generatorState);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_7_build_pages) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_7_build_pages, qvl_Script___zavadizi_gen_7_build_pages}});
  return result;
}
