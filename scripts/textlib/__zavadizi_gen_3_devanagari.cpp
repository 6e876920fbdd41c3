// __zavadizi_gen_3_devanagari: step 3 of a model's build. Rewrites the Unicode Devanagari of the glyph
// grid into the Krutidev codes its fonts draw (65535 + the Krutidev character): precomposed nukta
// letters are split, straight quotes curled, every i-sign moved before its consonant and every reph
// behind its syllable, sequences of up to four codes replaced through the lookup table, and every glyph
// record reloaded from the font in force. Glyphs move as blocks of whole rows through the scratch grid.
//
// Mended: the guard rows past the last glyph and every inserted glyph grow the glyph grid, the scratch
// grid and the grids sized from the glyph count first (they were written past their ends and dropped,
// garbling long texts); the i-sign's search stops at glyph 0 on text that starts with a virama or a
// nukta.
#include <algorithm>

#include "textlib/zavadizi_generator.h"

using script::Call;
using script::CallScript;
using script::Member;
using script::Value;
using zavadizi::Cell;
using zavadizi::CellReal;
using zavadizi::IsUndefined;
using zavadizi::SetCell;

QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_grid_set_grid_region);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_resize);
QVL_FUNCTION(array_length);
QVL_FUNCTION(string);
QVL_FUNCTION(chr);

QVL_VARIABLE(_krutidev_lookup_map);
QVL_VARIABLE(_krutidev_matra_lookup_map);
QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__has_devanagari);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__control_grid);
QVL_VARIABLE(__temp2_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__vbuff_pos_grid);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__glyph_data_grid);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_3_devanagari);
QVL_GLOBAL_VARIABLE(__zavadizi_debug_krutidev);

namespace {

// Krutidev characters are stored as this base plus their code.
constexpr double kKrutidevBase = 65535;
// The code written into the four glyphs past the last one while the step runs.
constexpr double kGuard = 65535;
constexpr double kRa = 2352, kNukta = 2364, kISign = 2367, kVirama = 2381;
constexpr double kSingleQuote = 39, kDoubleQuote = 34;
constexpr double kKrutidevISign = 65637, kKrutidevReph = 65625;
constexpr double kQuestionMark = 63;
// Glyph rows past the real glyphs that the step reads and moves.
constexpr double kGuardRows = 4;
// The last field of a glyph row.
constexpr double kLastField = kGeneratorGlyphFields - 1;

// The precomposed nukta letters and their bases.
double NuktaBase(double code) {
  switch (Real_TruncToInt32(code)) {
    case 2345: return 2344;
    case 2353: return 2352;
    case 2392: return 2325;
    case 2393: return 2326;
    case 2394: return 2327;
    case 2395: return 2332;
    case 2396: return 2337;
    case 2397: return 2338;
    case 2398: return 2347;
    case 2399: return 2351;
    default: return -1;
  }
}

class Devanagari {
 public:
  Devanagari(TdObjectBase* self, TdObjectBase* other) : self_(self), other_(other) {}

  void Run(const Value& lookup, const Value& matras, const Value& state);

 private:
  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self_, other_, f, args...);
  }
  double Code(double i) const { return CellReal(glyphs_, i, kRecUnicode); }
  void SetCode(double i, double code) { SetCell(glyphs_, i, kRecUnicode, code); }
  // The code packed into a lookup key: its low 16 bits.
  int64_t Unit(double i) const { return Real_TruncToInt64(Code(i)) & 0xFFFF; }

  // The glyph grid and the grids sized from it hold `rows` rows (grown by doubling).
  void Room(double rows);
  // Glyph rows first..last copied, through the scratch grid, to start at `to`.
  void MoveRows(double first, double last, double to) {
    if (last < first) return;
    B(fn_ds_grid_set_grid_region, temp2_grid_, glyph_grid_, first, 0, last, kLastField, 0, 0);
    B(fn_ds_grid_set_grid_region, glyph_grid_, temp2_grid_, 0, 0, last - first, kLastField, to, 0);
  }

  void QuotesAndNuktas();
  void ISigns();
  void Rephs();
  void Substitute();
  void Reload();

  TdObjectBase* self_;
  TdObjectBase* other_;
  Value lookup_, matras_, state_;
  Value glyph_grid_, control_grid_, temp2_grid_;
  int32_t glyphs_ = -1, controls_ = -1;
  double capacity_ = 0;
  // The real glyphs (the terminator excluded).
  double n_ = 0;
};

void Devanagari::Room(double rows) {
  if (rows <= capacity_) return;
  const double width = std::max(rows, capacity_ * 2);
  TdObjectBase* s = state_.Object();
  const struct {
    const script::Variable* grid;
    double fields;
  } grids[] = {{&var___glyph_grid, kGeneratorGlyphFields},
               {&var___temp2_grid, kGeneratorGlyphFields},
               {&var___word_grid, kGeneratorWordFields},
               {&var___vbuff_pos_grid, kGeneratorVbuffFields}};
  for (const auto& g : grids) {
    const Value grid = Member(s, *g.grid).Get();
    if (B(fn_ds_grid_width, grid).Real() < width) B(fn_ds_grid_resize, grid, width, g.fields);
  }
  capacity_ = std::min(B(fn_ds_grid_width, glyph_grid_).Real(), B(fn_ds_grid_width, temp2_grid_).Real());
}

// Step 1: straight quotes curl open and shut; a precomposed nukta letter becomes its base and a nukta.
void Devanagari::QuotesAndNuktas() {
  bool singleOpen = false, doubleOpen = false;
  const double visits = n_;
  double i = 0;
  for (double visit = 0; visit < visits; ++visit) {
    const double code = Code(i);
    if (code == kSingleQuote) {
      singleOpen = !singleOpen;
      SetCode(i, kKrutidevBase + (singleOpen ? 94 : 42));
    } else if (code == kDoubleQuote) {
      doubleOpen = !doubleOpen;
      SetCode(i, kKrutidevBase + (doubleOpen ? 223 : 222));
    } else {
      const double base = NuktaBase(code);
      if (base >= 0) {
        SetCode(i, base);
        Room(n_ + kGuardRows + 1);
        MoveRows(i + 1, n_ + kGuardRows - 1, i + 2);
        ++i;
        ++n_;
        SetCode(i, kNukta);
      }
    }
    ++i;
  }
}

// Step 2: every i-sign moves before its consonant (a consonant with a nukta, or after a virama, counts
// with what it is joined to).
void Devanagari::ISigns() {
  for (double i = 1; i < n_; ++i) {
    if (Code(i) != kISign) continue;
    double target = i - 1;
    while (target >= 0) {
      const double code = Code(target);
      if (code == kVirama)
        target -= 2;
      else if (code == kNukta)
        target -= 1;
      else
        break;
    }
    // A text that starts with a virama or a nukta: the search ends at the first glyph.
    target = std::max(target, 0.0);
    MoveRows(target, i - 1, target + 1);
    SetCode(target, kKrutidevISign);
    SetCell(glyphs_, target, kRecControlCount, Cell(glyphs_, target + 1, kRecControlCount));
  }
}

// Step 3: a reph (ra + virama) moves behind the vowel signs of the syllable that follows it.
void Devanagari::Rephs() {
  for (double i = 0; i < n_; ++i) {
    if (Code(i) != kRa || Code(i + 1) != kVirama) continue;
    const double start = i + 2;
    double k = start;
    while (B(fn_ds_map_exists, matras_, Cell(glyphs_, k + 1, kRecUnicode)).Bool()) ++k;
    const double m = k - start + 1;
    MoveRows(start, k, i);
    SetCode(i + m, kKrutidevReph);
    SetCell(glyphs_, i + m, kRecControlCount, Cell(glyphs_, i + m - 1, kRecControlCount));
    MoveRows(k + 1, n_ + kGuardRows - 1, i + m + 1);
    --n_;
  }
}

// Step 4: windows of four, three, two and one codes through the lookup table, longest first.
void Devanagari::Substitute() {
  constexpr int64_t kLow47 = (int64_t(1) << 47) - 1;
  int64_t window = 0;
  // The window holds glyphs first..first + 2 as its units 1 to 3; the next pass shifts them down.
  auto load = [&](double first) {
    window = (Unit(first) << 16) | (Unit(first + 1) << 32) | (Unit(first + 2) << 48);
  };
  load(0);
  for (double i = 0; i < n_; ++i) {
    window = ((window >> 16) & kLow47) | (Unit(i + 3) << 48);
    const int64_t keys[4] = {window & 0xFFFF, window & 0xFFFFFFFF, window & kLow47, window};
    Value replacement = Value::Undefined();
    double length = 0;
    for (int32_t k = 3; k >= 0; --k) {
      replacement = B(fn_ds_map_find_value, lookup_, Value::Int64(keys[k]));
      if (!IsUndefined(replacement)) {
        length = k + 1;
        break;
      }
    }
    if (length == 0) continue;
    const double r = B(fn_array_length, replacement).Real();
    if (length == 1 && r == 1) {
      SetCode(i, kKrutidevBase + script::At(replacement, 0).Get().Real());
      continue;
    }
    for (double j = 0; j < std::min(length, r); ++j)
      SetCode(i + j, kKrutidevBase + script::At(replacement, int32_t(j)).Get().Real());
    if (length > r) {
      MoveRows(i + length, n_, i + r);
    } else if (length < r) {
      const double inserted = r - length;
      if (inserted > 2) {
        CallScript(qvl_Script___zavadizi_error, self_, other_,
                   "Devanagari substring insertion length > 2. Please report this error");
        return;
      }
      const double p = i + length;
      Room(n_ + kGuardRows + inserted);
      MoveRows(p, n_, p + inserted);
      const Value controlCount = Cell(glyphs_, p - 1, kRecControlCount);
      if (inserted == 1) {
        SetCode(p, kKrutidevBase + script::At(replacement, int32_t(r - 1)).Get().Real());
        SetCell(glyphs_, p, kRecControlCount, controlCount);
      } else {
        SetCode(p, kKrutidevBase + script::At(replacement, int32_t(r - 2)).Get().Real());
        SetCode(p + 1, kKrutidevBase + script::At(replacement, int32_t(r - 1)).Get().Real());
        SetCell(glyphs_, p, kRecControlCount, controlCount);
        SetCell(glyphs_, p + 1, kRecControlCount, controlCount);
      }
    }
    i += r - 1;
    n_ += r - length;
    load(i + 1);
  }
}

// Step 5: every glyph's record again from the font in force at it.
void Devanagari::Reload() {
  double controlCursor = 0;
  Value fontName = Value::Undefined(), glyphsMap = Value::Undefined(), glyphDataGrid = Value::Undefined();
  for (double i = 0; i < n_; ++i) {
    const double controlsBefore = CellReal(glyphs_, i, kRecControlCount);
    while (controlCursor < controlsBefore) {
      if (Cell(controls_, controlCursor, 0) == Value::Int64(kControlFont)) {
        fontName = Cell(controls_, controlCursor, 1);
        const Value font = CallScript(qvl_Script___zavadizi_get_font_data, self_, other_, fontName);
        glyphsMap = Member(font.Object(), var___glyphs_map).Get();
        glyphDataGrid = Member(font.Object(), var___glyph_data_grid).Get();
      }
      ++controlCursor;
    }
    const double code = Code(i);
    if (code == kGuard) {
      CallScript(qvl_Script___zavadizi_trace, self_, other_,
                 "Warning! Devanagari parser extended beyond the end of the available characters");
      continue;
    }
    if (code < 32) continue;
    double lookupCode = code;
    Value row = B(fn_ds_map_find_value, glyphsMap, lookupCode);
    if (IsUndefined(row)) {
      CallScript(qvl_Script___zavadizi_trace, self_, other_,
                 Value("Couldn't find glyph data for character code ") + B(fn_string, lookupCode) + " (" +
                     B(fn_chr, lookupCode) + ") in font \"" + B(fn_string, fontName) + "\"");
      lookupCode = kQuestionMark;
      row = B(fn_ds_map_find_value, glyphsMap, lookupCode);
      if (IsUndefined(row)) {
        CallScript(qvl_Script___zavadizi_trace, self_, other_,
                   Value("Couldn't find glyph data for character code ") + B(fn_string, lookupCode) + " (" +
                       B(fn_chr, lookupCode) + ") in font \"" + B(fn_string, fontName) + "\"");
        continue;
      }
    }
    if (CellReal(glyphDataGrid.ToInt32(), row.Real(), 2) != 0)
      B(fn_ds_grid_set_grid_region, glyph_grid_, glyphDataGrid, row, 1, row, 18, i, 0);
  }
}

void Devanagari::Run(const Value& lookup, const Value& matras, const Value& state) {
  lookup_ = lookup;
  matras_ = matras;
  state_ = state;
  TdObjectBase* s = state.Object();
  glyph_grid_ = Member(s, var___glyph_grid).Get();
  control_grid_ = Member(s, var___control_grid).Get();
  temp2_grid_ = Member(s, var___temp2_grid).Get();
  glyphs_ = glyph_grid_.ToInt32();
  controls_ = control_grid_.ToInt32();
  capacity_ = std::min(B(fn_ds_grid_width, glyph_grid_).Real(), B(fn_ds_grid_width, temp2_grid_).Real());
  n_ = Member(s, var___glyph_count).Get().Real() - 1;

  Room(n_ + kGuardRows);
  for (double g = 0; g < kGuardRows; ++g) SetCode(n_ + g, kGuard);

  QuotesAndNuktas();
  ISigns();
  Rephs();
  Substitute();
  Reload();

  SetCell(glyphs_, n_, kRecUnicode, 0.0);
  SetCell(glyphs_, n_, kRecBidi, kBidiNewline);
  for (int32_t field = kRecXOffset; field <= kRecSeparation; ++field) SetCell(glyphs_, n_, field, 0.0);
  SetCell(glyphs_, n_, kRecControlCount, n_ > 0 ? Cell(glyphs_, n_ - 1, kRecControlCount) : Value(0));
  Member(s, var___glyph_count) = n_ + 1;
}

}  // namespace

QVL_SCRIPT(__zavadizi_gen_3_devanagari) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_gen_3_devanagari);
  const Value lookup = zavadizi::Static(entry, var__krutidev_lookup_map, [&] {
                         return CallScript(qvl_Script___zavadizi_get_krutidev_lookup_map, self, other);
                       }).Get();
  const Value matras = zavadizi::Static(entry, var__krutidev_matra_lookup_map, [&] {
                         return CallScript(qvl_Script___zavadizi_get_krutidev_matra_lookup_map, self, other);
                       }).Get();
  const Value generatorState = zavadizi::GeneratorState(entry, var__generator_state, self, other);
  if (!Member(self, var___has_devanagari).Get().Bool()) return result;
  Devanagari(self, other).Run(lookup, matras, generatorState);
  return result;
}

QVL_SCRIPT(__zavadizi_debug_krutidev) {
  QVL_FRAME;
  const int32_t grid = script::Arg(argc, argv, 0).ToInt32();
  Value text = "";
  for (double i = 0;; ++i) {
    double code = CellReal(grid, i, kRecUnicode);
    if (code >= kKrutidevBase) code -= kKrutidevBase;
    if (!(code > 0)) break;
    text += Call(self, other, fn_chr, code);
  }
  return script::Return(result, text);
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_3_devanagari) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_3_devanagari, qvl_Script___zavadizi_gen_3_devanagari},
                     {global___zavadizi_debug_krutidev, qvl_Script___zavadizi_debug_krutidev}});
  return result;
}
