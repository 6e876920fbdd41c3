// __zavadizi_gen_2_parser: step 2 of a model's build. Turns the element's markup into glyph records
// (one per character that takes space, in-line sprite or surface) and control records (one per change
// of drawing state) in the generator state's grids; every glyph record counts the control records
// written before it. The text is written once into a byte buffer and read a byte at a time; command
// tags are collected in place (their commas and closing bracket become zero bytes) and dispatched on
// the tag number of one map, and names outside it go down the chain of open tags. Arabic letters are
// shaped and Thai marks moved here; Devanagari letters are only recorded, for step 3.
//
// Mended: every grid grows before a write that would not fit (extra Thai records, the line breaks of
// alignment changes, [nbsp,n], macro text and control records beyond the grids' first entries), up
// to a limit of records beyond the text's own characters: an [nbsp] count past it warns and writes
// nothing, any other record past it is a library error; [alpha] and [surface] without an argument
// warn as [scale] does; a macro that keeps expanding stops at a limit with a library error, and a
// build started while another is parsing (from a macro) is a library error. The pre-scan reads "["
// by the character loop's rule (three in a row are a "[" glyph and a tag, not three brackets of text
// whose tag's letters could decide the direction). A hexadecimal colour literal's digits are checked
// before they are read as a number: one that is not all hexadecimal digits is a conversion error,
// traced, and the colour goes back to the starting colour (a number's prefix read silently as the
// colour before). A decimal literal is read by real alone, which refuses what it cannot read.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "data/Buffer_FastPaths.h"
#include "data/Buffer_Manager.h"
#include "textlib/zavadizi_generator.h"

using script::Call;
using script::CallScript;
using script::Member;
using script::Value;
using zavadizi::IsUndefined;
using zavadizi::Static;
using namespace script::constants;

QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_size);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_resize);
QVL_FUNCTION(ds_grid_set_grid_region);
QVL_FUNCTION(ds_grid_multiply_region);
QVL_FUNCTION(buffer_seek);
QVL_FUNCTION(buffer_tell);
QVL_FUNCTION(buffer_write);
QVL_FUNCTION(buffer_poke);
QVL_FUNCTION(buffer_read);
QVL_FUNCTION(buffer_copy);
QVL_FUNCTION(buffer_get_size);
QVL_FUNCTION(buffer_resize);
QVL_FUNCTION(string_byte_length);
QVL_FUNCTION(string_length);
QVL_FUNCTION(string);
QVL_FUNCTION(string_copy);
QVL_FUNCTION(string_delete);
QVL_FUNCTION(chr);
QVL_FUNCTION(real);
QVL_FUNCTION(clamp);
QVL_FUNCTION(max);
QVL_FUNCTION(variable_struct_exists);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(asset_get_type);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(sprite_get_width);
QVL_FUNCTION(sprite_get_height);
QVL_FUNCTION(sprite_get_number);
QVL_FUNCTION(surface_get_width);
QVL_FUNCTION(surface_get_height);
QVL_FUNCTION(surface_get_texture);
QVL_FUNCTION(qvl_Script___zavadizi_class_event);

// Statics.
QVL_VARIABLE(_command_tag_lookup_accelerator_map);
QVL_VARIABLE(_effects_map);
QVL_VARIABLE(_effects_slash_map);
QVL_VARIABLE(_typewriter_events_map);
QVL_VARIABLE(_external_sound_map);
QVL_VARIABLE(_macros_map);
QVL_VARIABLE(_string_buffer);
QVL_VARIABLE(_other_string_buffer);
QVL_VARIABLE(_colors_struct);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(_generator_state);
QVL_VARIABLE(_glyph_data_struct);
QVL_VARIABLE(_global_glyph_bidi_map);
QVL_VARIABLE(_arabic_join_next_map);
QVL_VARIABLE(_arabic_join_prev_map);
QVL_VARIABLE(_arabic_isolated_map);
QVL_VARIABLE(_arabic_initial_map);
QVL_VARIABLE(_arabic_medial_map);
QVL_VARIABLE(_arabic_final_map);
QVL_VARIABLE(_thai_base_map);
QVL_VARIABLE(_thai_base_descender_map);
QVL_VARIABLE(_thai_base_ascender_map);
QVL_VARIABLE(_thai_top_map);
QVL_VARIABLE(_thai_lower_map);
QVL_VARIABLE(_thai_upper_map);
// The glyph data struct's members.
QVL_VARIABLE(__bidi_map);
QVL_VARIABLE(__arabic_join_next_map);
QVL_VARIABLE(__arabic_join_prev_map);
QVL_VARIABLE(__arabic_isolated_map);
QVL_VARIABLE(__arabic_initial_map);
QVL_VARIABLE(__arabic_medial_map);
QVL_VARIABLE(__arabic_final_map);
QVL_VARIABLE(__thai_base_map);
QVL_VARIABLE(__thai_base_descender_map);
QVL_VARIABLE(__thai_base_ascender_map);
QVL_VARIABLE(__thai_top_map);
QVL_VARIABLE(__thai_lower_map);
QVL_VARIABLE(__thai_upper_map);
// The generator state's members.
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__control_grid);
QVL_VARIABLE(__vbuff_pos_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__overall_bidi);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__control_count);
// The element's members.
QVL_VARIABLE(__text);
QVL_VARIABLE(__starting_colour);
QVL_VARIABLE(__starting_halign);
QVL_VARIABLE(__starting_valign);
QVL_VARIABLE(__ignore_command_tags);
QVL_VARIABLE(__pre_scale);
QVL_VARIABLE(__starting_font);
// The model's members.
QVL_VARIABLE(__has_arabic);
QVL_VARIABLE(__has_hebrew);
QVL_VARIABLE(__has_r2l);
QVL_VARIABLE(__has_thai);
QVL_VARIABLE(__has_devanagari);
QVL_VARIABLE(__has_animation);
QVL_VARIABLE(__valign);
// A font data record's members.
QVL_VARIABLE(__is_krutidev);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__kerning_map);
QVL_VARIABLE(__style_regular);
QVL_VARIABLE(__style_bold);
QVL_VARIABLE(__style_italic);
QVL_VARIABLE(__style_bold_italic);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_2_parser);

namespace {

// Code points the loop tests.
constexpr double kLineFeed = 10, kTab = 9, kSpace = 32, kNbsp = 160, kZwsp = 8203, kOpenBracket = 91,
                 kCloseBracket = 93, kComma = 44, kQuestionMark = 63, kRlm = 8207, kLrm = 8206;
constexpr double kSpriteCode = -1, kSurfaceCode = -2;
// Expansions of macros in one build before the library gives up (a macro whose text names itself
// would expand for ever).
constexpr int32_t kMacroExpansionLimit = 1000;
// Glyph records one build may write beyond the text's own characters (the grids hold 33 values per
// record): an [nbsp] count that would pass it writes nothing, and any other record past it is a
// library error.
constexpr double kGlyphRecordLimit = 262144;

// The tag numbers of the fixed vocabulary, in the order the map is filled.
struct TagNumber {
  const char* name;
  int number;
};
constexpr TagNumber kTagNumbers[] = {
    {"", 0},           {"/", 0},           {"/font", 1},        {"/f", 1},           {"/colour", 2},
    {"/color", 2},     {"/c", 2},          {"/alpha", 3},       {"/a", 3},           {"/scale", 4},
    {"/s", 4},         {"/page", 6},       {"scale", 7},        {"scaleStack", 8},   {"alpha", 10},
    {"fa_left", 11},   {"fa_center", 12},  {"fa_centre", 12},   {"fa_right", 13},    {"fa_top", 14},
    {"fa_middle", 15}, {"fa_bottom", 16},  {"pin_left", 17},    {"pin_center", 18},  {"pin_centre", 18},
    {"pin_right", 19}, {"fa_justify", 20}, {"nbsp", 21},        {"&nbsp", 21},       {"nbsp;", 21},
    {"&nbsp;", 21},    {"cycle", 22},      {"/cycle", 23},      {"r", 24},           {"/b", 24},
    {"/i", 24},        {"/bi", 24},        {"b", 25},           {"i", 26},           {"bi", 27},
    {"surface", 28},   {"region", 29},     {"/region", 30},     {"zwsp", 31},        {"typistSound", 32},
    {"typistSoundPerChar", 33}, {"r2l", 34}, {"l2r", 35},      {"indent", 36},      {"/indent", 37},
};

// A build in progress: a second one started from inside it (a macro building a model) would write
// over the shared buffers and grids.
bool g_parsing = false;
struct ParsingGuard {
  ParsingGuard() { g_parsing = true; }
  ~ParsingGuard() { g_parsing = false; }
  ParsingGuard(const ParsingGuard&) = delete;
  ParsingGuard& operator=(const ParsingGuard&) = delete;
};

// A map value used as a flag: a missing key (undefined) counts as false.
bool Flag(const Value& v) { return !IsUndefined(v) && v.Bool(); }

Value Int64(int64_t i) { return Value::Int64(i); }

// One cell of a grid, read and written without the builtin call.
inline Value CellGet(int32_t grid, double x, int32_t y) {
  Value v = Value::Undefined();
  DsGrid_Get(v.Raw(), grid, static_cast<int32_t>(x), y);
  return v;
}
inline void CellSet(int32_t grid, double x, int32_t y, const Value& v) {
  DsGrid_Set(grid, static_cast<int32_t>(x), y, v.Raw());
}
// A number into a grid that holds nothing to give up is a plain store: the old cell is not read (a
// record's fields sit a grid row apart, each on a cache line the store would otherwise wait for).
inline void CellSet(int32_t grid, double x, int32_t y, double number) {
  const auto cx = static_cast<int32_t>(x);
  CDS_Grid* g = DsGrid_Find(grid);
  if (g != nullptr && g->Plain() && g->Contains(cx, y)) {
    RValue_InitReal(g->m_cells + cx + int64_t(y) * g->m_width, number);
    return;
  }
  DsGrid_SetReal(grid, cx, y, number);
}

// A number as the grid builtins take a position or handle.
inline int32_t GridInt32(double d) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(d))));
}

// A number as a value's ToInt64 reads it: NaN as 0, infinities clamped, the rest cut toward zero.
inline int64_t NumberToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
  return Real_TruncToInt64(d);
}
// A number as the builtins read an integer argument.
int32_t ArgInt32(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return Code_GetArgInt32(&v, 0);
}

// Whether a map handle names a live map (a look-up in a dead one reports, every time).
bool LiveMap(const Value& map) {
  if (map.Kind() != kKindNumber) return false;
  DsLock lock;
  return DsMap_Get(GridInt32(map.Real())) != nullptr;
}

// zavadizi::KerningKey of two code points held as numbers, without making a value of each.
inline Value KerningKeyOf(double first, double second) {
  return Value::Int64(((NumberToInt64(second) & 0xFFFF) << 16) | (NumberToInt64(first) & 0xFFFF));
}

// The current font's rows by character, in front of its glyphs map: only script code changes a map
// or a grid, and the only script code a parse runs is a macro's, so the rows are forgotten after
// every macro, whenever a font is selected and at the start of every parse (an entry counts only in
// the generation that wrote it). Direct-mapped; only rows held as numbers are kept, with whether the
// row's fields were all values without a reference when it was looked up.
struct CachedRow {
  uint64_t generation = 0;
  int64_t code = -1;
  double row = 0;
  bool plain = false;
};
constexpr size_t kRowCacheSize = 512;
std::array<CachedRow, kRowCacheSize> g_rowCache;
// The current font's kerning by pair of characters, forgotten with the rows: what the kerning map
// holds for the pair when that is a number, or that it holds nothing.
struct CachedKern {
  uint64_t generation = 0;
  int64_t pair = -1;
  double kern = 0;
  bool found = false;
};
constexpr size_t kKernCacheSize = 1024;
std::array<CachedKern, kKernCacheSize> g_kernCache;
// A pair's entry: the pair's bits mixed, so that the pairs one character starts spread over the
// table rather than share the entry of its low bits.
inline CachedKern& KernEntry(int64_t pair) {
  const uint64_t mixed = static_cast<uint64_t>(pair) * 0x9E3779B97F4A7C15ull;
  return g_kernCache[static_cast<size_t>(mixed >> 54) % kKernCacheSize];
}
uint64_t g_cacheGeneration = 0;

// A glyph record's fields in the font grid: rows 1 to 18 of the glyph's column.
constexpr int32_t kGlyphRecordFields = 18;
static_assert(kRecControlCount == kGlyphRecordFields);

// A space or line record's number cells in a plain glyph grid, from its first row's cell (rows step
// cells apart), as CellSet stores numbers there.
inline void StoreSpecialRecord(RValue* cell, int64_t step, double unicode, double bidi, double width, double height,
                               double separation, double controlCount) {
  RValue_InitReal(cell + kRecUnicode * step, unicode);
  RValue_InitReal(cell + kRecBidi * step, bidi);
  RValue_InitReal(cell + kRecXOffset * step, 0.0);
  RValue_InitReal(cell + kRecYOffset * step, 0.0);
  RValue_InitReal(cell + kRecWidth * step, width);
  RValue_InitReal(cell + kRecHeight * step, height);
  RValue_InitReal(cell + kRecFontHeight * step, height);
  RValue_InitReal(cell + kRecSeparation * step, separation);
  RValue_InitReal(cell + kRecNegXOffset * step, 0.0);
  RValue_InitReal(cell + kRecControlCount * step, controlCount);
}

// The parser's state for one call, and its steps.
class Parser {
 public:
  Parser(TdObjectBase* self, TdObjectBase* other, const script::ScriptEntry& entry)
      : self_(self), other_(other), entry_(entry) {}

  // The whole step; false when a font check failed.
  bool Run();

 private:
  // ---- helpers ----
  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self_, other_, f, args...);
  }
  Value Find(const Value& map, const Value& key) { return B(fn_ds_map_find_value, map, key); }
  void Trace(std::initializer_list<Value> parts) {
    std::vector<RValue*> pointers;
    for (const Value& p : parts) pointers.push_back(const_cast<RValue*>(p.Raw()));
    Value r = Value::Undefined();
    qvl_Script___zavadizi_trace(self_, other_, r.Raw(), int32_t(pointers.size()), pointers.data());
  }
  template <class... A>
  void Error(const A&... parts) {
    CallScript(qvl_Script___zavadizi_error, self_, other_, parts...);
  }
  Member Model(const script::Variable& v) { return Member(self_, v); }
  // The text buffer as the buffer builtins find it, for calling its operations without the builtin
  // call; null when its handle is not a number or names no buffer (the builtins then run, and
  // report).
  IBuffer* TextBuffer() const {
    if (string_buffer_.Kind() != kKindNumber) return nullptr;
    return Buffer_Get(Code_GetArgInt32(string_buffer_.Raw(), 0));
  }
  double Tell() {
    if (const IBuffer* b = TextBuffer()) return b->m_Position;
    return B(fn_buffer_tell, string_buffer_).Real();
  }
  void Seek(double base, double offset) {
    if (IBuffer* b = TextBuffer())
      b->Seek(static_cast<int32_t>(base), ArgInt32(offset));
    else
      B(fn_buffer_seek, string_buffer_, base, offset);
  }
  // buffer_poke(text buffer, at, buffer_u8, 0).
  void PokeZero(double at) {
    if (IBuffer* b = TextBuffer()) {
      RValue zero;
      RValue_InitReal(&zero, 0);
      b->Poke(ArgInt32(at), static_cast<int32_t>(buffer_u8), &zero);
      return;
    }
    B(fn_buffer_poke, string_buffer_, at, buffer_u8, 0);
  }
  // buffer_read(text buffer, type). A text read from a fixed or grow buffer of alignment 1 whose
  // terminating zero lies inside is read here: the same text and position, with the texts of the
  // tags already read in this parse shared rather than made again.
  Value ReadText(double type) {
    last_text_ = SIZE_MAX;
    IBuffer* b = TextBuffer();
    if (type == buffer_string && b != nullptr && (b->m_Type == eBuffer_Fixed || b->m_Type == eBuffer_Grow) &&
        b->m_Alignment == 1 && b->m_Position >= 0 && b->m_Position < b->m_Size) {
      const int32_t pos = b->m_Position;
      const auto* from = reinterpret_cast<const char*>(b->m_pData + pos);
      if (const void* nul = std::memchr(from, 0, static_cast<size_t>(b->m_Size - pos))) {
        const auto length = static_cast<size_t>(static_cast<const char*>(nul) - from);
        b->m_Position = pos + static_cast<int32_t>(length) + 1;
        return SharedText(from, length);
      }
    }
    RValue typeValue;
    RValue_InitReal(&typeValue, type);
    Value v = Value::Undefined();
    *v.Raw() = Buffer_ReadValue(string_buffer_.Raw(), &typeValue);
    return v;
  }
  double PeekUnicode(double at);
  // The text of `length` bytes at `from` (a zero follows them) as a script string.
  Value SharedText(const char* from, size_t length) {
    const size_t filled = std::min(next_read_text_, read_texts_.size());
    for (size_t i = 0; i < filled; ++i) {
      const ReadTextEntry& e = read_texts_[i];
      if (e.text.size() == length && std::memcmp(e.text.data(), from, length) == 0) {
        last_text_ = i;
        return e.value;
      }
    }
    last_text_ = next_read_text_++ % read_texts_.size();
    if (last_text_ == command_text_) command_text_ = SIZE_MAX;
    ReadTextEntry& slot = read_texts_[last_text_];
    slot.text.assign(from, length);
    slot.value = Value(from);
    slot.numberGeneration = 0;
    slot.openGeneration = 0;
    return slot.value;
  }
  // The tag map's number of the command just read (undefined for names outside it), kept with the
  // shared text until a macro runs.
  Value CommandNumber(const Value& command) {
    ReadTextEntry* e = last_text_ < read_texts_.size() ? &read_texts_[last_text_] : nullptr;
    if (e != nullptr && e->numberGeneration == generation_) return e->number;
    Value number = Find(tag_map_, command);
    if (e != nullptr) {
      e->number = number;
      e->numberGeneration = generation_;
    }
    return number;
  }

  // The glyph, word and vertex-position grids hold an entry at index; false when they cannot.
  bool GlyphRoom(double index);
  bool GrowGlyphGrids(double width);
  void ControlRoom(double index);

  // ---- the steps ----
  void Statics();
  bool Setup();
  void PreScan();
  // A "[" outside a tag while tags are read: the first of a doubled pair is a glyph (and sets
  // `escaped`), the second is dropped (and clears it), any other opens a tag.
  enum class Bracket { kGlyph, kDropped, kTag };
  Bracket ReadBracket(bool& escaped);
  void Loop();
  bool SelectFont();
  void Dispatch();
  void SpecialRecord(double unicode, double bidi, double width, double height, double separation);
  void Visible();
  void GlyphWrite(double writeUnicode);
  void PlainRun(IBuffer* text);
  void AfterTag();
  void Finish();
  void WriteControl(int64_t kind, const Value& data);
  void CopyGlyphFields(double row);
  bool WriteGlyphRecord(double row, bool plainRow);
  bool PlainRow(double row);
  void GlyphWritten(double writeUnicode);
  void ForgetRows() { generation_ = ++g_cacheGeneration; }
  void Arabic();
  void Thai();
  void TagClose();
  void FixedTag(int number);
  void CloseScaleRun();
  void Reset();
  void Nbsp();
  void Style(const script::Variable& member, const char* word, const char* notSet);
  void Cycle();
  void Surface();
  void OpenTag();
  void Effect(const Value& bit);
  void EffectEnd(const Value& bit);
  void Colour(const Value& colour);
  void Macro();
  void Sprite();
  void ColourLiteral();
  bool HexDigits(const Value& digits, const Value& number);
  void ColourChange();
  void Unrecognised();
  // A new array of the tag's parameters from index `from` on.
  Value ParametersArray(size_t from) {
    Value array = zavadizi::EmptyArray();
    for (size_t i = from; i < tag_parameters_.size(); ++i) script::At(array, int32_t(i - from)) = tag_parameters_[i];
    return array;
  }
  Value NewEvent(const Value& name, const Value& data) {
    return B(zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_event.Id(), name, data);
  }

  TdObjectBase* self_;
  TdObjectBase* other_;
  const script::ScriptEntry& entry_;
  TdObjectBase* statics_ = nullptr;

  // Statics, read once.
  Value tag_map_, effects_map_, effects_slash_map_, typewriter_events_map_, external_sound_map_, macros_map_;
  Value string_buffer_, colors_struct_, font_data_map_, generator_state_;
  Value bidi_map_, arabic_join_next_map_, arabic_join_prev_map_, arabic_isolated_map_, arabic_initial_map_,
      arabic_medial_map_, arabic_final_map_, thai_base_map_, thai_base_descender_map_, thai_base_ascender_map_,
      thai_top_map_, thai_lower_map_, thai_upper_map_;

  // Output grids.
  Value glyph_grid_, word_grid_, control_grid_, vbuff_pos_grid_;
  int32_t glyph_handle_ = -1, control_handle_ = -1;
  double glyph_capacity_ = 0, control_capacity_ = 0;

  Value element_, text_, starting_colour_, starting_halign_, starting_valign_, starting_scale_, starting_font_;
  bool ignore_command_tags_ = false;
  Value overall_bidi_;
  Value font_name_, font_data_, font_glyph_grid_, font_glyphs_map_, font_kerning_map_;
  Value space_width_, line_height_;
  // The current font has no kerning pairs: the per-glyph look-up would find nothing (checked again
  // after every macro, which may add pairs).
  bool kerning_empty_ = false;
  // The glyph grid's and the current font grid's handles as the grid builtins read them, or -1 when
  // a handle is not a number (the builtin is called then).
  int32_t region_target_ = -1, region_source_ = -1;
  // The generation of g_rowCache and g_kernCache entries this parse may use.
  uint64_t generation_ = ++g_cacheGeneration;
  double glyph_count_ = 0, control_count_ = 0;
  double character_ = 0, write_unicode_ = 0, source_unicode_ = 0, last_unicode_ = 0, previous_unicode_ = 0;
  bool arabic_joins_next_ = false;
  Value colour_, new_colour_rgb_, halign_, pending_halign_, pending_valign_, effect_flags_, scale_;
  double scale_start_ = 0;
  bool in_tag_ = false;
  double tag_start_ = 0;
  double tag_parameter_count_ = 0;
  // The current tag's parameters, read back from the buffer; a script array of them is made only
  // for the records that keep it (events).
  std::vector<Value> tag_parameters_;
  // Texts of tags read in this parse, shared by later reads of the same bytes.
  struct ReadTextEntry {
    std::string text;
    Value value;
    uint64_t numberGeneration = 0;
    Value number;
    // What the chain of open tags found for the name, when it was an effect, the end of an effect
    // or a colour: the effect's bit or the colour.
    uint64_t openGeneration = 0;
    int32_t openKind = 0;
    Value openValue;
  };
  static constexpr int32_t kOpenEffect = 1, kOpenEffectEnd = 2, kOpenColour = 3;
  std::array<ReadTextEntry, 16> read_texts_;
  size_t next_read_text_ = 0;
  // The entry of the last text read, or past the end when the last read was not shared; and the
  // entry of the current tag's command while it holds that text.
  size_t last_text_ = SIZE_MAX;
  size_t command_text_ = SIZE_MAX;
  Value tag_command_;
  bool escaped_bracket_ = false;
  double buffer_end_ = 0;
  int32_t expansions_ = 0;
  // A font check failed: the parse stops and the step returns false.
  bool failed_ = false;
};

// ---- statics (1) ----

void Parser::Statics() {
  const script::ScriptEntry& entry = entry_;
  statics_ = script::Statics(entry);
  auto get = [&](const script::Variable& name, CompiledFunction getter) {
    return Static(entry, name, [&] { return CallScript(getter, self_, other_); }).Get();
  };
  Member tagMap = Static(entry, var__command_tag_lookup_accelerator_map, Value::Undefined());
  effects_map_ = get(var__effects_map, qvl_Script___zavadizi_get_effects_map);
  effects_slash_map_ = get(var__effects_slash_map, qvl_Script___zavadizi_get_effects_slash_map);
  typewriter_events_map_ = get(var__typewriter_events_map, qvl_Script___zavadizi_get_typewriter_events_map);
  external_sound_map_ = get(var__external_sound_map, qvl_Script___zavadizi_get_external_sound_map);
  macros_map_ = get(var__macros_map, qvl_Script___zavadizi_get_macros_map);
  string_buffer_ = get(var__string_buffer, qvl_Script___zavadizi_get_buffer_a);
  get(var__other_string_buffer, qvl_Script___zavadizi_get_buffer_b);
  colors_struct_ = get(var__colors_struct, qvl_Script___zavadizi_config_colours);
  font_data_map_ = get(var__font_data_map, qvl_Script___zavadizi_get_font_data_map);
  generator_state_ = get(var__generator_state, qvl_Script___zavadizi_get_generator_state);
  const Value glyphData = get(var__glyph_data_struct, qvl_Script___zavadizi_get_glyph_data);
  TdObjectBase* g = glyphData.Object();
  auto member = [&](const script::Variable& name, const script::Variable& source) {
    return Static(entry, name, [&] { return Member(g, source).Get(); }).Get();
  };
  bidi_map_ = member(var__global_glyph_bidi_map, var___bidi_map);
  arabic_join_next_map_ = member(var__arabic_join_next_map, var___arabic_join_next_map);
  arabic_join_prev_map_ = member(var__arabic_join_prev_map, var___arabic_join_prev_map);
  arabic_isolated_map_ = member(var__arabic_isolated_map, var___arabic_isolated_map);
  arabic_initial_map_ = member(var__arabic_initial_map, var___arabic_initial_map);
  arabic_medial_map_ = member(var__arabic_medial_map, var___arabic_medial_map);
  arabic_final_map_ = member(var__arabic_final_map, var___arabic_final_map);
  thai_base_map_ = member(var__thai_base_map, var___thai_base_map);
  thai_base_descender_map_ = member(var__thai_base_descender_map, var___thai_base_descender_map);
  thai_base_ascender_map_ = member(var__thai_base_ascender_map, var___thai_base_ascender_map);
  thai_top_map_ = member(var__thai_top_map, var___thai_top_map);
  thai_lower_map_ = member(var__thai_lower_map, var___thai_lower_map);
  thai_upper_map_ = member(var__thai_upper_map, var___thai_upper_map);

  if (IsUndefined(tagMap)) {
    tagMap = B(fn_ds_map_create);
    for (const TagNumber& t : kTagNumbers) B(fn_ds_map_set, tagMap, t.name, t.number);
  }
  tag_map_ = tagMap.Get();
  // The text buffer is read after the statics: a macro may have swapped the two.
  string_buffer_ = Member(statics_, var__string_buffer).Get();
}

// ---- the text buffer ----

// __zavadizi_buffer_peek_unicode(text buffer, at): the character whose bytes start at `at`. Read
// here from a fixed or grow buffer when every byte it could take lies inside; otherwise the script.
double Parser::PeekUnicode(double at) {
  const IBuffer* b = TextBuffer();
  if (b != nullptr && (b->m_Type == eBuffer_Fixed || b->m_Type == eBuffer_Grow) && at >= 0 &&
      at + 4 <= b->m_Size && double(static_cast<int32_t>(at)) == at) {
    const uint8_t* p = b->m_pData + static_cast<int32_t>(at);
    const int64_t lead = p[0];
    if ((lead & 0xE0) == 0xC0) return double(((lead & 0x1F) << 6) + (p[1] & 0x3F));
    if ((lead & 0xF0) == 0xE0) return double(((lead & 0x0F) << 12) + ((p[1] & 0x3F) << 6) + (p[2] & 0x3F));
    if ((lead & 0xF8) == 0xF0)
      return double(((lead & 0x07) << 18) + ((p[1] & 0x3F) << 12) + ((p[2] & 0x3F) << 6) + (p[3] & 0x3F));
    return double(lead);
  }
  return CallScript(qvl_Script___zavadizi_buffer_peek_unicode, self_, other_, string_buffer_, at).Real();
}

// ---- grid room ----

bool Parser::GrowGlyphGrids(double width) {
  for (const Value* grid : {&glyph_grid_, &word_grid_, &vbuff_pos_grid_}) {
    if (B(fn_ds_grid_width, *grid).Real() < width) {
      const Value fields = grid == &glyph_grid_ ? kGeneratorGlyphFields
                           : grid == &word_grid_ ? kGeneratorWordFields
                                                 : kGeneratorVbuffFields;
      B(fn_ds_grid_resize, *grid, width, fields);
    }
  }
  glyph_capacity_ = B(fn_ds_grid_width, glyph_grid_).Real();
  return glyph_capacity_ >= width;
}

bool Parser::GlyphRoom(double index) {
  if (index < glyph_capacity_) return true;
  const double limit = std::max(kGlyphRecordLimit, glyph_capacity_);
  if (index + 1 > limit) {
    Error("A text needs more than ", B(fn_string, limit), " glyph records (does a macro keep adding text?)");
    failed_ = true;
    return false;
  }
  return GrowGlyphGrids(std::min(std::max(index + 1, glyph_capacity_ * 2), limit));
}

void Parser::ControlRoom(double index) {
  if (index < control_capacity_) return;
  B(fn_ds_grid_resize, control_grid_, std::max(index + 1, control_capacity_ * 2), kGeneratorControlFields);
  control_capacity_ = B(fn_ds_grid_width, control_grid_).Real();
}

// ---- set-up (2) ----

bool Parser::Setup() {
  TdObjectBase* state = generator_state_.Object();
  glyph_grid_ = Member(state, var___glyph_grid).Get();
  word_grid_ = Member(state, var___word_grid).Get();
  control_grid_ = Member(state, var___control_grid).Get();
  vbuff_pos_grid_ = Member(state, var___vbuff_pos_grid).Get();
  element_ = Member(state, var___element).Get();
  glyph_handle_ = glyph_grid_.ToInt32();
  control_handle_ = control_grid_.ToInt32();
  region_target_ = glyph_grid_.Kind() == kKindNumber ? GridInt32(glyph_grid_.Real()) : -1;
  glyph_capacity_ = B(fn_ds_grid_width, glyph_grid_).Real();
  control_capacity_ = B(fn_ds_grid_width, control_grid_).Real();

  TdObjectBase* e = element_.Object();
  text_ = Member(e, var___text).Get();
  starting_colour_ = Member(e, var___starting_colour).Get();
  starting_halign_ = Member(e, var___starting_halign).Get();
  starting_valign_ = Member(e, var___starting_valign).Get();
  ignore_command_tags_ = Flag(Member(e, var___ignore_command_tags).Get());
  starting_scale_ = Member(e, var___pre_scale).Get();
  starting_font_ = Member(e, var___starting_font).Get();
  if (IsUndefined(starting_font_)) {
    Error("The default font has not been set\nCheck that you've added fonts to Zavadizi (zavadizi_font_add() / "
          "zavadizi_font_add_from_sprite() etc.)");
    return false;
  }
  font_name_ = starting_font_;

  B(fn_buffer_seek, string_buffer_, buffer_seek_start, 0);
  B(fn_buffer_write, string_buffer_, buffer_string, text_);
  B(fn_buffer_write, string_buffer_, buffer_u64, 0);
  buffer_end_ = Tell();
  B(fn_buffer_seek, string_buffer_, buffer_seek_start, 0);

  overall_bidi_ = Member(state, var___overall_bidi).Get();
  PreScan();

  const double neededSize = B(fn_string_length, text_).Real() + 2;
  for (const Value* grid : {&glyph_grid_, &word_grid_, &vbuff_pos_grid_}) {
    if (B(fn_ds_grid_width, *grid).Real() < neededSize) {
      const Value fields = grid == &glyph_grid_ ? kGeneratorGlyphFields
                           : grid == &word_grid_ ? kGeneratorWordFields
                                                 : kGeneratorVbuffFields;
      B(fn_ds_grid_resize, *grid, neededSize, fields);
    }
  }
  glyph_capacity_ = B(fn_ds_grid_width, glyph_grid_).Real();

  in_tag_ = false;
  tag_parameter_count_ = 0;
  tag_parameters_.clear();
  tag_command_ = "";
  glyph_count_ = 0;
  control_count_ = 0;
  character_ = 0;
  last_unicode_ = 0;
  previous_unicode_ = 0;
  arabic_joins_next_ = false;
  pending_halign_ = Value::Undefined();
  pending_valign_ = Value::Undefined();

  if (!SelectFont()) return false;

  effect_flags_ = 0;
  colour_ = starting_colour_ | Int64(0xFF000000);
  halign_ = starting_halign_;
  escaped_bracket_ = false;
  scale_ = starting_scale_;
  scale_start_ = 0;

  WriteControl(kControlHalign, halign_);
  WriteControl(kControlColour, colour_);
  return true;
}

// ---- overall direction (3) ----

void Parser::PreScan() {
  if (overall_bidi_ == kBidiL2R || overall_bidi_ == kBidiR2L) return;
  bool inTag = false;
  bool escaped = false;
  const double limit = B(fn_string_byte_length, text_).Real();
  for (double i = 0; i < limit; ++i) {
    const double code = CallScript(qvl_Script___zavadizi_buffer_read_unicode, self_, other_, string_buffer_).Real();
    if (code == 0) break;
    if (inTag) {
      if (code == kCloseBracket) inTag = false;
      continue;
    }
    if (code == kOpenBracket && !ignore_command_tags_) {
      const Bracket bracket = ReadBracket(escaped);
      if (bracket == Bracket::kDropped) continue;
      if (bracket == Bracket::kTag) {
        inTag = true;
        continue;
      }
    }
    const Value found = Find(bidi_map_, code);
    const double bidi = IsUndefined(found) ? kBidiL2R : found.Real();
    if (bidi == kBidiL2R) {
      overall_bidi_ = Int64(static_cast<int64_t>(kBidiL2R));
      break;
    }
    if (bidi >= kBidiR2L) {
      overall_bidi_ = Int64(static_cast<int64_t>(kBidiR2L));
      break;
    }
  }
  B(fn_buffer_seek, string_buffer_, buffer_seek_start, 0);
  if (!(overall_bidi_ == kBidiL2R || overall_bidi_ == kBidiR2L)) overall_bidi_ = Int64(static_cast<int64_t>(kBidiL2R));
  Member(generator_state_.Object(), var___overall_bidi) = overall_bidi_;
}

Parser::Bracket Parser::ReadBracket(bool& escaped) {
  if (!escaped && PeekUnicode(Tell()) == kOpenBracket) {
    escaped = true;
    return Bracket::kGlyph;
  }
  if (escaped) {
    escaped = false;
    return Bracket::kDropped;
  }
  return Bracket::kTag;
}

// ---- character loop (4) ----

void Parser::Loop() {
  // A fixed or grow buffer of alignment 1 is read here a byte at a time, as buffer_read(buffer_u8)
  // reads it inside the buffer (its position kept in the buffer, where every other step finds it);
  // the buffer is found again after every tag, whose macro may swap, resize or delete buffers.
  IBuffer* direct = nullptr;
  auto findDirect = [&] {
    direct = TextBuffer();
    if (direct != nullptr &&
        ((direct->m_Type != eBuffer_Fixed && direct->m_Type != eBuffer_Grow) || direct->m_Alignment != 1))
      direct = nullptr;
  };
  findDirect();
  auto readByte = [&]() __attribute__((always_inline)) -> double {
    if (direct != nullptr) {
      const int32_t pos = direct->m_Position;
      if (pos >= 0 && pos < direct->m_Size) {
        direct->m_Position = pos + 1;
        return direct->m_pData[pos];
      }
    }
    return Buffer_ReadReal(string_buffer_.Raw(), eBuffer_U8);
  };
  while (!failed_) {
    if (direct != nullptr && !in_tag_) PlainRun(direct);
    const double c = readByte();
    if (c == 0) break;
    character_ = c;
    const auto lead = static_cast<int64_t>(c);
    if ((lead & 0xE0) == 0xC0) {
      const auto b2 = static_cast<int64_t>(readByte());
      character_ = static_cast<double>(((lead & 0x1F) << 6) | (b2 & 0x3F));
    } else if ((lead & 0xF0) == 0xE0) {
      const auto b2 = static_cast<int64_t>(readByte());
      const auto b3 = static_cast<int64_t>(readByte());
      character_ = static_cast<double>(((lead & 0x0F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F));
    } else if ((lead & 0xF8) == 0xF0) {
      const auto b2 = static_cast<int64_t>(readByte());
      const auto b3 = static_cast<int64_t>(readByte());
      const auto b4 = static_cast<int64_t>(readByte());
      character_ = static_cast<double>(((lead & 0x07) << 18) | ((b2 & 0x3F) << 12) | ((b3 & 0x3F) << 6) | (b4 & 0x3F));
    }

    if (in_tag_) {
      if (character_ == kCloseBracket) {
        TagClose();
        if (failed_) break;
        AfterTag();
        findDirect();
      } else if (character_ == kComma) {
        tag_parameter_count_ += 1;
        PokeZero(Tell() - 1);
      }
      continue;
    }

    if (character_ == kOpenBracket && !ignore_command_tags_) {
      const Bracket bracket = ReadBracket(escaped_bracket_);
      if (bracket == Bracket::kGlyph) {
        Dispatch();
      } else if (bracket == Bracket::kTag) {
        in_tag_ = true;
        tag_start_ = Tell();
        tag_parameter_count_ = 0;
        tag_parameters_.clear();
      }
      continue;
    }
    Dispatch();
  }
}

// A run of spaces and printable ASCII characters other than "[" read from the text buffer's memory
// and written as Dispatch writes them, while every glyph's row and kerning are already remembered in
// this generation and the records go straight into a plain glyph grid: nothing here runs script
// code, so the grids, the font and the buffer stay as they were found at the start. Stops, with the
// buffer's position at the first character it leaves, at anything else (a tag, a line break, a
// character outside ASCII, the end) and wherever the general path has more to do (a row or pair to
// look up, a row with references, a full grid, a separation that is not a number); the character
// loop then takes that character.
void Parser::PlainRun(IBuffer* text) {
  CDS_Grid* target = DsGrid_Find(region_target_);
  const CDS_Grid* source = DsGrid_Find(region_source_);
  if (target == nullptr || source == nullptr || source == target || region_target_ < 0 || region_source_ < 0 ||
      !target->Plain() || target->m_proxy != nullptr || source->m_proxy != nullptr ||
      target->m_height <= kRecControlCount || source->m_height <= kGlyphRecordFields)
    return;
  if (space_width_.Kind() != kKindNumber || line_height_.Kind() != kKindNumber) return;
  const double space = space_width_.Real(), height = line_height_.Real();
  const int64_t targetStep = target->m_width, sourceStep = source->m_width;
  // The records that fit: the grid's width and the room the parse knows of.
  const double room = std::min(glyph_capacity_, double(target->m_width));
  int32_t pos = text->m_Position;
  const int32_t size = text->m_Size;
  if (pos < 0) return;
  const uint8_t* data = text->m_pData;
  double count = glyph_count_, last = last_unicode_, previous = previous_unicode_;
  // The low half of the kerning key: the last character as the key takes it.
  int64_t lastKey = NumberToInt64(last) & 0xFFFF;
  double visible = -1;
  for (; pos < size; ++pos) {
    const uint8_t c = data[pos];
    if (c < 32 || c > 126 || c == '[' || !(count < room)) break;
    const auto at = static_cast<int64_t>(count);
    RValue* cell = target->m_cells + at;
    if (c == 32) {
      StoreSpecialRecord(cell, targetStep, kSpace, kBidiSpace, space, height, space, control_count_);
    } else {
      const CachedRow& cached = g_rowCache[c % kRowCacheSize];
      if (cached.generation != generation_ || cached.code != c || !cached.plain) break;
      const int32_t x = GridInt32(cached.row);
      if (x < 0 || x >= source->m_width) break;
      RValue* kernCell = nullptr;
      double kern = 0;
      if (!kerning_empty_) {
        const int64_t pair = (int64_t(c) << 16) | lastKey;
        const CachedKern& k = KernEntry(pair);
        if (k.generation != generation_ || k.pair != pair) break;
        if (k.found && count > 0) {
          kernCell = cell - 1 + kRecSeparation * targetStep;
          if (RValue_GetKind(kernCell) != kKindNumber) break;
          kern = k.kern;
        }
      }
      const RValue* from = source->m_cells + x + sourceStep;
      RValue* to = cell;
#pragma GCC unroll 18
      for (int32_t n = 0; n < kGlyphRecordFields; ++n, from += sourceStep, to += targetStep)
        std::memcpy(static_cast<void*>(to), from, sizeof(RValue));
      RValue_InitReal(to, control_count_);
      if (kernCell != nullptr) kernCell->val += kern;
      visible = c;
    }
    count += 1;
    previous = last;
    last = c;
    lastKey = c;
  }
  if (count == glyph_count_) return;
  text->m_Position = pos;
  glyph_count_ = count;
  previous_unicode_ = previous;
  last_unicode_ = last;
  arabic_joins_next_ = false;
  character_ = last;
  if (visible >= 0) write_unicode_ = source_unicode_ = visible;
}

// ---- font selection (5) ----

bool Parser::SelectFont() {
  font_data_ = CallScript(qvl_Script___zavadizi_get_font_data, self_, other_, font_name_);
  if (IsUndefined(font_data_)) {  // the error reported it and returned
    failed_ = true;
    return false;
  }
  TdObjectBase* f = font_data_.Object();
  if (Flag(Member(f, var___is_krutidev).Get())) Model(var___has_devanagari) = true;
  font_glyph_grid_ = Member(f, var___glyph_data_grid).Get();
  font_glyphs_map_ = Member(f, var___glyphs_map).Get();
  font_kerning_map_ = Member(f, var___kerning_map).Get();
  kerning_empty_ = B(fn_ds_map_size, font_kerning_map_) == 0;
  region_source_ = font_glyph_grid_.Kind() == kKindNumber ? GridInt32(font_glyph_grid_.Real()) : -1;
  ForgetRows();
  const Value row = Find(font_glyphs_map_, kSpace);
  if (IsUndefined(row)) {
    Error("The space character is missing from font definition for ", "\"", font_name_, "\"");
    failed_ = true;
    return false;
  }
  space_width_ = CellGet(font_glyph_grid_.ToInt32(), row.Real(), static_cast<int32_t>(kGlyphWidth));
  line_height_ = CellGet(font_glyph_grid_.ToInt32(), row.Real(), static_cast<int32_t>(kGlyphFontHeight));
  WriteControl(kControlFont, font_name_);
  return true;
}

// ---- records ----

void Parser::WriteControl(int64_t kind, const Value& data) {
  ControlRoom(control_count_);
  CellSet(control_handle_, control_count_, 0, Int64(kind));
  CellSet(control_handle_, control_count_, 1, data);
  control_count_ += 1;
}

// A special glyph record: the fields named, the rest as the grid holds them.
void Parser::SpecialRecord(double unicode, double bidi, double width, double height, double separation) {
  if (!GlyphRoom(glyph_count_)) return;
  const int32_t g = glyph_handle_;
  CDS_Grid* grid = DsGrid_Find(g);
  const auto at = static_cast<int32_t>(glyph_count_);
  if (grid != nullptr && grid->Plain() && at >= 0 && at < grid->m_width && grid->m_height > kRecControlCount) {
    // The cells as CellSet stores numbers in a plain grid, with one look-up of the grid.
    StoreSpecialRecord(grid->m_cells + at, grid->m_width, unicode, bidi, width, height, separation, control_count_);
  } else {
    CellSet(g, glyph_count_, kRecUnicode, unicode);
    CellSet(g, glyph_count_, kRecBidi, bidi);
    CellSet(g, glyph_count_, kRecXOffset, 0.0);
    CellSet(g, glyph_count_, kRecYOffset, 0.0);
    CellSet(g, glyph_count_, kRecWidth, width);
    CellSet(g, glyph_count_, kRecHeight, height);
    CellSet(g, glyph_count_, kRecFontHeight, height);
    CellSet(g, glyph_count_, kRecSeparation, separation);
    CellSet(g, glyph_count_, kRecNegXOffset, 0.0);
    CellSet(g, glyph_count_, kRecControlCount, control_count_);
  }
  glyph_count_ += 1;
  arabic_joins_next_ = false;
  previous_unicode_ = last_unicode_;
  last_unicode_ = unicode;
}

// ---- character dispatch (6) ----

void Parser::Dispatch() {
  const double space = space_width_.Real(), height = line_height_.Real();
  if (character_ > 32 && character_ != kNbsp && character_ != kZwsp) {
    Visible();
    return;
  }
  if (character_ == kLineFeed) {
    SpecialRecord(kLineFeed, kBidiNewline, 0, height, 0);
  } else if (character_ == kTab) {
    SpecialRecord(kTab, kBidiSpace, 4 * space, height, 4 * space);
  } else if (character_ == kSpace) {
    SpecialRecord(kSpace, kBidiSpace, space, height, space);
  } else if (character_ == kNbsp) {
    SpecialRecord(kNbsp, kBidiNeutral, space, height, space);
  } else if (character_ == kZwsp) {
    SpecialRecord(kZwsp, kBidiSpace, 0, height, 0);
  } else if (character_ > 32) {
    Visible();
  }
}

// ---- visible characters (7) ----

void Parser::Visible() {
  write_unicode_ = source_unicode_ = character_;
  if (write_unicode_ >= 1536 && write_unicode_ <= 1791) {
    Arabic();
  } else {
    arabic_joins_next_ = false;
    if (write_unicode_ >= 2304 && write_unicode_ <= 2431) {
      Model(var___has_devanagari) = true;
      if (GlyphRoom(glyph_count_)) {
        CellSet(glyph_handle_, glyph_count_, kRecUnicode, write_unicode_);
        CellSet(glyph_handle_, glyph_count_, kRecControlCount, control_count_);
        glyph_count_ += 1;
        previous_unicode_ = last_unicode_;
        last_unicode_ = write_unicode_;
      }
    } else if (write_unicode_ >= 3584 && write_unicode_ <= 3711) {
      Model(var___has_thai) = true;
      Thai();
      GlyphWrite(write_unicode_);
    } else if (write_unicode_ >= 1424 && write_unicode_ <= 1535) {
      Model(var___has_hebrew) = true;
      GlyphWrite(write_unicode_);
    } else {
      GlyphWrite(write_unicode_);
    }
  }
  if (character_ == kOpenBracket) escaped_bracket_ = true;
}

// ---- glyph write (8) ----

// ds_grid_set_grid_region(glyph grid, font grid, row, 1, row, 18, glyph count, 0) without the
// builtin call while both handles name grids.
void Parser::CopyGlyphFields(double row) {
  CDS_Grid* target = DsGrid_Find(region_target_);
  CDS_Grid* source = DsGrid_Find(region_source_);
  if (target != nullptr && source != nullptr && region_target_ >= 0 && region_source_ >= 0) {
    const int32_t x = GridInt32(row);
    target->GridRegionOp(kDsCellSet, source, x, 1, x, 18, GridInt32(glyph_count_), 0);
    return;
  }
  B(fn_ds_grid_set_grid_region, glyph_grid_, font_glyph_grid_, row, 1, row, 18, glyph_count_, 0);
}

// The record of a glyph in one pass: its 18 fields from the font grid's row and its control count,
// stored as the region copy and the cell store store them when the glyph grid holds nothing to give
// up, neither grid has a collector proxy and every field is a value without a reference (a number,
// undefined, a pointer the grid does not own). False, with nothing or only some fields written,
// when any of that does not hold: the caller writes the record the general way, from its start.

// Whether every field of the font grid's row is a value without a reference.
bool Parser::PlainRow(double row) {
  const CDS_Grid* source = DsGrid_Find(region_source_);
  const int32_t x = GridInt32(row);
  if (source == nullptr || region_source_ < 0 || x < 0 || x >= source->m_width ||
      source->m_height <= kGlyphRecordFields)
    return false;
  const RValue* from = source->m_cells + x + int64_t(source->m_width);
  for (int32_t n = 0; n < kGlyphRecordFields; ++n, from += source->m_width)
    if (RValue_IsManaged(from) || DS_NeedsRelease(from)) return false;
  return true;
}

// plainRow: PlainRow held for the row when it was looked up, and nothing has changed the font grid
// since: its cells are copied without looking at them.
bool Parser::WriteGlyphRecord(double row, bool plainRow) {
  constexpr int32_t kFields = kGlyphRecordFields;
  CDS_Grid* target = DsGrid_Find(region_target_);
  const CDS_Grid* source = DsGrid_Find(region_source_);
  if (target == nullptr || source == nullptr || source == target || region_target_ < 0 || region_source_ < 0 ||
      !target->Plain() || target->m_proxy != nullptr || source->m_proxy != nullptr)
    return false;
  const int32_t x = GridInt32(row), at = GridInt32(glyph_count_);
  if (x < 0 || x >= source->m_width || source->m_height <= kFields || at < 0 || at >= target->m_width ||
      target->m_height <= kRecControlCount)
    return false;
  const int64_t sourceStep = source->m_width, targetStep = target->m_width;
  const RValue* from = source->m_cells + x + sourceStep;
  RValue* cell = target->m_cells + at;
  if (plainRow) {
#pragma GCC unroll 18
    for (int32_t n = 0; n < kFields; ++n, from += sourceStep, cell += targetStep)
      std::memcpy(static_cast<void*>(cell), from, sizeof(RValue));
  } else {
    for (int32_t n = 0; n < kFields; ++n, from += sourceStep, cell += targetStep) {
      if (RValue_IsManaged(from) || DS_NeedsRelease(from)) return false;
      std::memcpy(static_cast<void*>(cell), from, sizeof(RValue));
    }
  }
  RValue_InitReal(cell, control_count_);
  return true;
}

void Parser::GlyphWrite(double writeUnicode) {
  // Characters are whole numbers (floor is a library call on the baseline processor).
  const bool whole = writeUnicode >= 0 && writeUnicode < 2147483648.0 &&
                     double(static_cast<int64_t>(writeUnicode)) == writeUnicode;
  const double code = whole ? writeUnicode : std::floor(writeUnicode);
  CachedRow* cached = nullptr;
  if (code >= 0 && code < 2147483648.0) {
    cached = &g_rowCache[static_cast<size_t>(code) % kRowCacheSize];
    if (cached->generation != generation_ || cached->code != static_cast<int64_t>(code)) cached = nullptr;
  }
  if (cached != nullptr) {
    if (!GlyphRoom(glyph_count_)) return;
    if (WriteGlyphRecord(cached->row, cached->plain)) {
      GlyphWritten(writeUnicode);
      return;
    }
  }
  Value row = Value::Undefined();
  if (cached != nullptr) {
    row = cached->row;
  } else {
    row = Find(font_glyphs_map_, code);
    if (IsUndefined(row)) {
      Trace({"Couldn't find glyph data for character code ", B(fn_string, writeUnicode), " (", B(fn_chr, writeUnicode),
             ") in font ", "\"", B(fn_string, font_name_), "\""});
      row = Find(font_glyphs_map_, kQuestionMark);
      if (IsUndefined(row)) {
        Trace({"Couldn't find ", "\"", "missing character", "\"", " glyph data, character code ", "63", " (", "?",
               ") in font ", "\"", font_name_, "\""});
        return;
      }
    } else if (row.Kind() == kKindNumber && code >= 0 && code < 2147483648.0) {
      g_rowCache[static_cast<size_t>(code) % kRowCacheSize] = {generation_, static_cast<int64_t>(code), row.Real(),
                                                              PlainRow(row.Real())};
    }
  }
  if (!GlyphRoom(glyph_count_)) return;
  const bool numberRow = row.Kind() == kKindNumber;
  if (!numberRow || !WriteGlyphRecord(row.Real(), false)) {
    if (numberRow)
      CopyGlyphFields(row.Real());
    else
      B(fn_ds_grid_set_grid_region, glyph_grid_, font_glyph_grid_, row, 1, row, 18, glyph_count_, 0);
    CellSet(glyph_handle_, glyph_count_, kRecControlCount, control_count_);
  }
  GlyphWritten(writeUnicode);
}

// After a glyph's record: the kerning of the pair it ends added to the glyph before, and the counters.
void Parser::GlyphWritten(double writeUnicode) {
  if (!kerning_empty_) {
    const Value key = KerningKeyOf(last_unicode_, writeUnicode);
    const int64_t pair = key.ToInt64();
    CachedKern& cached = KernEntry(pair);
    Value kern = Value::Undefined();
    if (cached.generation == generation_ && cached.pair == pair) {
      if (cached.found) kern = cached.kern;
    } else {
      kern = Find(font_kerning_map_, key);
      if (kern.Kind() == kKindNumber)
        cached = {generation_, pair, kern.Real(), true};
      else if (IsUndefined(kern) && LiveMap(font_kerning_map_))
        cached = {generation_, pair, 0.0, false};
    }
    if (!IsUndefined(kern) && glyph_count_ > 0)
      CellSet(glyph_handle_, glyph_count_ - 1, kRecSeparation,
              CellGet(glyph_handle_, glyph_count_ - 1, kRecSeparation) + kern);
  }
  glyph_count_ += 1;
  previous_unicode_ = last_unicode_;
  last_unicode_ = writeUnicode;
}

// ---- after a tag (9) ----

void Parser::AfterTag() {
  if (!IsUndefined(pending_halign_) && pending_halign_ != halign_) {
    halign_ = pending_halign_;
    pending_halign_ = Value::Undefined();
    WriteControl(kControlHalign, halign_);
    if (glyph_count_ > 0) {
      if (last_unicode_ != 0 && last_unicode_ != kLineFeed) {
        SpecialRecord(kLineFeed, kBidiNewline, 0, line_height_.Real(), 0);
      } else {
        CellSet(glyph_handle_, glyph_count_ - 1, kRecControlCount,
                CellGet(glyph_handle_, glyph_count_ - 1, kRecControlCount) + 1);
      }
    }
  }
  if (!IsUndefined(pending_valign_)) {
    const Value valign = Model(var___valign).Get();
    if (IsUndefined(valign)) {
      Model(var___valign) = pending_valign_;
    } else if (valign != pending_valign_) {
      Error("In-line vertical alignment cannot be set more than once");
    }
    pending_valign_ = Value::Undefined();
  }
}

// ---- finish (10) ----

void Parser::Finish() {
  if (scale_ != 1) B(fn_ds_grid_multiply_region, glyph_grid_, scale_start_, 2, glyph_count_, 9, scale_);
  if (Flag(Model(var___has_arabic).Get()) || Flag(Model(var___has_hebrew).Get())) Model(var___has_r2l) = true;
  if (IsUndefined(Model(var___valign).Get())) Model(var___valign) = starting_valign_;
  if (GlyphRoom(glyph_count_)) {
    const int32_t g = glyph_handle_;
    CellSet(g, glyph_count_, kRecUnicode, 0.0);
    CellSet(g, glyph_count_, kRecBidi, overall_bidi_);
    for (int32_t field = kRecXOffset; field <= kRecNegXOffset; ++field) CellSet(g, glyph_count_, field, 0.0);
    CellSet(g, glyph_count_, kRecControlCount, control_count_);
  }
  TdObjectBase* state = generator_state_.Object();
  Member(state, var___glyph_count) = glyph_count_ + 1;
  Member(state, var___control_count) = control_count_;
}

// ---- Arabic shaping ----

void Parser::Arabic() {
  Model(var___has_arabic) = true;
  double peekPos = Tell();
  double nextUnicode = PeekUnicode(peekPos);
  if (write_unicode_ == 1604) {
    double ligature = 0;
    if (nextUnicode == 1570) ligature = 65269;
    else if (nextUnicode == 1571) ligature = 65271;
    else if (nextUnicode == 1573) ligature = 65273;
    else if (nextUnicode == 1575) ligature = 65275;
    if (ligature != 0) {
      write_unicode_ = source_unicode_ = ligature;
      Seek(buffer_seek_relative, 2);
    }
  }
  while (nextUnicode >= 1611 && nextUnicode <= 1618) {
    peekPos += 2;
    nextUnicode = PeekUnicode(peekPos);
  }
  const bool nextJoinsPrevious = Flag(Find(arabic_join_prev_map_, nextUnicode));
  Value form;
  if (arabic_joins_next_)
    form = Find(nextJoinsPrevious ? arabic_medial_map_ : arabic_final_map_, write_unicode_);
  else
    form = Find(nextJoinsPrevious ? arabic_initial_map_ : arabic_isolated_map_, write_unicode_);
  if (!IsUndefined(form)) write_unicode_ = form.Real();
  if (!(character_ >= 1611 && character_ <= 1618)) arabic_joins_next_ = Flag(Find(arabic_join_next_map_, source_unicode_));
  GlyphWrite(write_unicode_);
  if (last_unicode_ == 1617 && (previous_unicode_ == 1604 || (previous_unicode_ >= 65245 && previous_unicode_ <= 65248))) {
    const double raised = CellGet(glyph_handle_, glyph_count_ - 1, kRecYOffset).Real() -
                          0.17 * CellGet(glyph_handle_, glyph_count_ - 1, kRecFontHeight).Real();
    CellSet(glyph_handle_, glyph_count_ - 1, kRecYOffset, raised);
  }
}

// ---- Thai substitution ----

void Parser::Thai() {
  if (Flag(Find(thai_top_map_, write_unicode_)) && glyph_count_ >= 1) {
    double base = last_unicode_;
    if (Flag(Find(thai_lower_map_, base)) && glyph_count_ >= 2) base = previous_unicode_;
    if (!Flag(Find(thai_base_map_, base))) return;
    const double next = PeekUnicode(Tell());
    const bool saraAmFollows = next == 3635 || next == 3661;
    const bool ascender = Flag(Find(thai_base_ascender_map_, base));
    if (ascender && saraAmFollows) {
      write_unicode_ += 59595;
      GlyphWrite(write_unicode_);
      write_unicode_ = 63249;
      if (next == 3635) {
        GlyphWrite(63249);
        write_unicode_ = 3634;
      }
      Seek(buffer_seek_relative, 3);
    } else if (ascender) {
      write_unicode_ += 59581;
    } else if (!saraAmFollows) {
      write_unicode_ += 59586;
    }
    return;
  }
  if (glyph_count_ > 0 && Flag(Find(thai_upper_map_, write_unicode_)) && Flag(Find(thai_base_ascender_map_, last_unicode_))) {
    static constexpr double kUpper[][2] = {{3633, 63248}, {3636, 63233}, {3637, 63234}, {3638, 63235},
                                           {3639, 63236}, {3661, 63249}, {3655, 63250}};
    for (const auto& pair : kUpper)
      if (write_unicode_ == pair[0]) write_unicode_ = pair[1];
  } else if (glyph_count_ > 0 && Flag(Find(thai_lower_map_, write_unicode_)) &&
             Flag(Find(thai_base_descender_map_, last_unicode_))) {
    write_unicode_ += 59616;
  } else {
    const double next = PeekUnicode(Tell());
    if (write_unicode_ == 3597 && Flag(Find(thai_lower_map_, next)))
      write_unicode_ = 63247;
    else if (write_unicode_ == 3600 && Flag(Find(thai_lower_map_, next)))
      write_unicode_ = 63232;
  }
}

// ---- tag close ----

void Parser::TagClose() {
  tag_parameter_count_ += 1;
  PokeZero(Tell() - 1);
  Seek(buffer_seek_start, tag_start_);
  // The command's number is looked up as soon as it is read, while its shared text is known.
  Value number = Value::Undefined();
  for (int32_t i = 0; i < static_cast<int32_t>(tag_parameter_count_); ++i) {
    tag_parameters_.push_back(ReadText(buffer_string));
    if (i == 0) {
      number = CommandNumber(tag_parameters_[0]);
      command_text_ = last_text_;
    }
  }
  in_tag_ = false;
  tag_command_ = tag_parameters_[0];
  pending_halign_ = Value::Undefined();
  pending_valign_ = Value::Undefined();
  if (IsUndefined(number))
    OpenTag();
  else
    FixedTag(number.ToInt32());
}

void Parser::CloseScaleRun() {
  if (scale_ != 1) B(fn_ds_grid_multiply_region, glyph_grid_, scale_start_, 2, glyph_count_, 9, scale_);
  scale_start_ = glyph_count_;
}

void Parser::Reset() {
  CloseScaleRun();
  if (font_name_ != starting_font_) {
    font_name_ = starting_font_;
    if (!SelectFont()) return;
  }
  effect_flags_ = 0;
  scale_ = starting_scale_;
  colour_ = starting_colour_ | Int64(0xFF000000);
  WriteControl(kControlEffectFlags, 0);
  WriteControl(kControlColour, colour_);
}

void Parser::FixedTag(int number) {
  const double height = line_height_.Real();
  switch (number) {
    case 0:
      Reset();
      break;
    case 1:
      if (font_name_ != starting_font_) {
        font_name_ = starting_font_;
        SelectFont();
      }
      break;
    case 2:
      colour_ = (colour_ & Int64(0xFF000000)) | starting_colour_;
      WriteControl(kControlColour, colour_);
      break;
    case 3:
      colour_ = colour_ | Int64(0xFF000000);
      WriteControl(kControlColour, colour_);
      break;
    case 4:
      CloseScaleRun();
      scale_ = starting_scale_;
      break;
    case 6:
      SpecialRecord(0, kBidiNewline, 0, height, 0);
      break;
    case 7:
    case 8:
      if (tag_parameter_count_ < 2) {
        Trace({number == 7 ? "Not enough parameters for [scale] tag!" : "Not enough parameters for [scaleStack] tag!"});
        break;
      }
      CloseScaleRun();
      scale_ = (number == 7 ? starting_scale_ : scale_) * B(fn_real, tag_parameters_[1]);
      break;
    case 10: {
      if (tag_parameter_count_ < 2) {
        Trace({"Not enough parameters for [alpha] tag!"});
        break;
      }
      const Value alpha = B(fn_clamp, B(fn_real, tag_parameters_[1]), 0, 1);
      colour_ = (Int64(Value(std::floor(255 * alpha.Real())).ToInt64()) << Value(24)) | (colour_ & Int64(0xFFFFFF));
      WriteControl(kControlColour, colour_);
      break;
    }
    case 11: pending_halign_ = 0; break;
    case 12: pending_halign_ = 1; break;
    case 13: pending_halign_ = 2; break;
    case 14: pending_valign_ = 0; break;
    case 15: pending_valign_ = 1; break;
    case 16: pending_valign_ = 2; break;
    case 17: pending_halign_ = 3; break;
    case 18: pending_halign_ = 4; break;
    case 19: pending_halign_ = 5; break;
    case 20: pending_halign_ = 6; break;
    case 21:
      Nbsp();
      break;
    case 22:
      Cycle();
      break;
    case 23: {
      const Value bit = Find(effects_slash_map_, "/cycle");
      effect_flags_ = effect_flags_ & ~(Int64(1) << bit);
      WriteControl(kControlEffectFlags, effect_flags_);
      WriteControl(kControlCycle, Value::Undefined());
      break;
    }
    case 24: Style(var___style_regular, "regular style", "Regular style not set for font "); break;
    case 25: Style(var___style_bold, "bold style", "Bold style not set for font "); break;
    case 26: Style(var___style_italic, "italic style", "Italic style not set for font "); break;
    case 27: Style(var___style_bold_italic, "bold-italic style", "Bold-Italic style not set for font "); break;
    case 28:
      Surface();
      break;
    case 29:
      if (double(tag_parameters_.size()) != 2) {
        Error("[region] tags must contain a name e.g. [region,This is a region]");
        break;
      }
      WriteControl(kControlRegion, tag_parameters_[1]);
      break;
    case 30:
      WriteControl(kControlRegion, Value::Undefined());
      break;
    case 31:
      SpecialRecord(kZwsp, kBidiSpace, 0, height, 0);
      break;
    case 32:
      if (double(tag_parameters_.size()) != 5) {
        Error("[typistSound] tags must use the same arguments as .sound()");
        break;
      }
      WriteControl(kControlEvent, NewEvent("__zavadizi_typist_sound__", ParametersArray(0)));
      break;
    case 33: {
      const double length = double(tag_parameters_.size());
      if (length != 4 && length != 5) {
        Error("[typistSoundPerChar] tags must use the same arguments as .sound_per_char()");
        break;
      }
      WriteControl(kControlEvent, NewEvent("__zavadizi_typist_sound_per_char__", ParametersArray(0)));
      break;
    }
    case 34:
      SpecialRecord(kRlm, kBidiR2L, 0, height, 0);
      break;
    case 35:
      SpecialRecord(kLrm, kBidiL2R, 0, height, 0);
      break;
    case 36:
      WriteControl(kControlIndentStart, Value::Undefined());
      break;
    case 37:
      WriteControl(kControlIndentEnd, Value::Undefined());
      break;
    default:
      break;
  }
}

void Parser::Nbsp() {
  double count = 1;
  if (double(tag_parameters_.size()) == 2) count = B(fn_real, tag_parameters_[1]).Real();
  count = std::trunc(count);
  if (!(count > 0)) return;
  // Room for every record and the terminator, before the first is written.
  if (glyph_count_ + count + 1 > std::max(kGlyphRecordLimit, glyph_capacity_) || !GlyphRoom(glyph_count_ + count)) {
    Trace({"Warning! [nbsp] count ", B(fn_string, count), " is more than the text can hold; no space written"});
    return;
  }
  const double space = space_width_.Real(), height = line_height_.Real();
  for (double i = 0; i < count; ++i) SpecialRecord(kNbsp, kBidiNeutral, space, height, space);
}

void Parser::Style(const script::Variable& member, const char* word, const char* notSet) {
  const Value styleFont = Member(font_data_.Object(), member).Get();
  if (IsUndefined(styleFont)) {
    Trace({Value(notSet) + "\"" + font_name_ + "\""});
    return;
  }
  if (B(fn_ds_map_exists, font_data_map_, styleFont)) {
    font_name_ = styleFont;
    SelectFont();
    return;
  }
  Trace({Value("Font \"") + styleFont + "\" not found (" + word + " for \"" + font_name_ + "\")"});
}

void Parser::Cycle() {
  Value cycles[4];
  for (int k = 1; k <= 4; ++k)
    cycles[k - 1] = tag_parameter_count_ > k ? B(fn_max, 1, B(fn_real, tag_parameters_[size_t(k)])) : Value(0);
  effect_flags_ = effect_flags_ | (Int64(1) << Find(effects_map_, "cycle"));
  WriteControl(kControlEffectFlags, effect_flags_);
  // Each value as the runtime makes a 64-bit integer of it (fraction dropped, values out of range
  // included), not masked: a value above 255 spills into the next byte.
  const auto bits = [&](int k) { return static_cast<uint64_t>(cycles[k].ToInt64()); };
  const auto packed = static_cast<int64_t>(bits(0) | (bits(1) << 8) | (bits(2) << 16) | (bits(3) << 24));
  WriteControl(kControlCycle, Int64(packed));
  Model(var___has_animation) = true;
}

void Parser::Surface() {
  if (tag_parameter_count_ < 2) {
    Trace({"Not enough parameters for [surface] tag!"});
    return;
  }
  const Value surface = B(fn_real, tag_parameters_[1]);
  const double width = B(fn_surface_get_width, surface).Real();
  const double height = B(fn_surface_get_height, surface).Real();
  const Value texture = B(fn_surface_get_texture, surface);
  if (!GlyphRoom(glyph_count_)) return;
  const int32_t g = glyph_handle_;
  CellSet(g, glyph_count_, kRecScale, 1.0);
  CellSet(g, glyph_count_, kRecTexture, texture);
  CellSet(g, glyph_count_, kRecULeft, 0.0);
  CellSet(g, glyph_count_, kRecVTop, 0.0);
  CellSet(g, glyph_count_, kRecURight, 1.0);
  CellSet(g, glyph_count_, kRecVBottom, 1.0);
  CellSet(g, glyph_count_, kRecMsdfPxrange, Value::Undefined());
  CellSet(g, glyph_count_, kRecBilinear, Value::Undefined());
  SpecialRecord(kSurfaceCode, kBidiNeutral, width, height, width);
}

// ---- open tags ----

void Parser::Effect(const Value& bit) {
  effect_flags_ = effect_flags_ | (Int64(1) << bit);
  WriteControl(kControlEffectFlags, effect_flags_);
  Model(var___has_animation) = true;
}

void Parser::EffectEnd(const Value& bit) {
  effect_flags_ = effect_flags_ & ~(Int64(1) << bit);
  WriteControl(kControlEffectFlags, effect_flags_);
}

void Parser::Colour(const Value& colour) {
  colour_ = (colour_ & Int64(0xFF000000)) | (colour & Int64(0xFFFFFF));
  WriteControl(kControlColour, colour_);
}

void Parser::OpenTag() {
  const Value& name = tag_command_;
  // The first three links of the chain are looked up once per name in a parse (until a macro runs):
  // an effect, its end or a colour, found in maps that only script code changes. An answer found
  // past a look-up in a map that names no live map is not kept (that look-up reports every time).
  ReadTextEntry* entry = command_text_ < read_texts_.size() ? &read_texts_[command_text_] : nullptr;
  if (entry != nullptr && entry->openGeneration == generation_) {
    switch (entry->openKind) {
      case kOpenEffect: Effect(entry->openValue); return;
      case kOpenEffectEnd: EffectEnd(entry->openValue); return;
      case kOpenColour: Colour(entry->openValue); return;
      default: break;
    }
  }
  auto remember = [&](int32_t kind, const Value& value) {
    if (entry == nullptr) return;
    entry->openGeneration = generation_;
    entry->openKind = kind;
    entry->openValue = value;
  };
  if (B(fn_ds_map_exists, effects_map_, name)) {
    const Value bit = Find(effects_map_, name);
    Effect(bit);
    remember(kOpenEffect, bit);
  } else if (B(fn_ds_map_exists, effects_slash_map_, name)) {
    const Value bit = Find(effects_slash_map_, name);
    EffectEnd(bit);
    if (LiveMap(effects_map_)) remember(kOpenEffectEnd, bit);
  } else if (B(fn_variable_struct_exists, colors_struct_, name)) {
    const Value colour = B(fn_variable_struct_get, colors_struct_, name);
    Colour(colour);
    if (LiveMap(effects_map_) && LiveMap(effects_slash_map_)) remember(kOpenColour, colour);
  } else if (B(fn_ds_map_exists, typewriter_events_map_, name)) {
    // The name is deleted from the array: the arguments move down.
    WriteControl(kControlEvent, NewEvent(tag_command_, ParametersArray(1)));
  } else if (B(fn_ds_map_exists, macros_map_, name)) {
    Macro();
  } else if (B(fn_ds_map_exists, font_data_map_, name)) {
    font_name_ = tag_command_;
    SelectFont();
  } else if (B(fn_asset_get_type, name) == asset_sprite) {
    Sprite();
  } else if (B(fn_asset_get_type, name) == asset_sound) {
    WriteControl(kControlEvent, NewEvent("__zavadizi_audio_playback__", ParametersArray(0)));
  } else if (B(fn_ds_map_exists, external_sound_map_, name)) {
    Value alias = zavadizi::EmptyArray();
    script::At(alias, 0) = Find(external_sound_map_, name);
    WriteControl(kControlEvent, NewEvent("__zavadizi_audio_playback__", alias));
  } else {
    ColourLiteral();
  }
}

void Parser::Macro() {
  if (++expansions_ > kMacroExpansionLimit) {
    Error("Macro \"", tag_command_, "\" was expanded more than ", kMacroExpansionLimit,
          " times in one text; does a macro's result hold its own tag?");
    failed_ = true;
    return;
  }
  const Value macroFunction = Find(macros_map_, tag_command_);
  Value macroResult = "";
  const int32_t count = static_cast<int32_t>(tag_parameter_count_);
  if (count >= 10) {
    Error("Macro argument count ", B(fn_string, tag_parameter_count_), " unsupported");
    failed_ = true;
    return;
  }
  {
    std::vector<Value> arguments;
    for (int32_t i = 1; i < count; ++i) arguments.push_back(tag_parameters_[size_t(i)]);
    std::vector<RValue*> pointers;
    for (Value& a : arguments) pointers.push_back(a.Raw());
    Value returned = Value::Undefined();
    Code_CallValue(self_, other_, returned.Raw(), int32_t(pointers.size()), macroFunction.Raw(), pointers.data());
    macroResult = returned;
  }
  macroResult = B(fn_string, macroResult);
  kerning_empty_ = B(fn_ds_map_size, font_kerning_map_) == 0;
  ForgetRows();

  Member otherBuffer(statics_, var__other_string_buffer);
  const Value other = otherBuffer.Get();
  const double remainingLength = buffer_end_ - Tell();
  buffer_end_ = B(fn_string_byte_length, macroResult).Real() + remainingLength;
  if (buffer_end_ > B(fn_buffer_get_size, other).Real()) B(fn_buffer_resize, other, buffer_end_);
  B(fn_buffer_seek, other, buffer_seek_start, 0);
  B(fn_buffer_write, other, buffer_text, macroResult);
  B(fn_buffer_copy, string_buffer_, Tell(), remainingLength, other, B(fn_buffer_tell, other));
  B(fn_buffer_seek, other, buffer_seek_start, 0);
  otherBuffer = string_buffer_;
  Member(statics_, var__string_buffer) = other;
  string_buffer_ = other;
}

void Parser::Sprite() {
  const Value spriteAsset = B(fn_asset_get_index, tag_command_);
  const double spriteWidth = B(fn_sprite_get_width, spriteAsset).Real();
  const double spriteHeight = B(fn_sprite_get_height, spriteAsset).Real();
  Value spriteImage = 0, spriteSpeed = 1;
  if (tag_parameter_count_ == 2) {
    spriteImage = B(fn_real, tag_parameters_[1]);
    spriteSpeed = 0;
  } else if (tag_parameter_count_ >= 3) {
    spriteImage = B(fn_real, tag_parameters_[1]);
    spriteSpeed = B(fn_real, tag_parameters_[2]);
  }
  spriteSpeed = spriteSpeed * CallScript(qvl_Script___zavadizi_image_speed_get, self_, other_, spriteAsset);
  if (spriteSpeed != 0 && B(fn_sprite_get_number, spriteAsset) > 1) Model(var___has_animation) = true;
  if (!GlyphRoom(glyph_count_)) return;
  const int32_t g = glyph_handle_;
  CellSet(g, glyph_count_, kRecScale, 1.0);
  CellSet(g, glyph_count_, kRecMsdfPxrange, Value::Undefined());
  CellSet(g, glyph_count_, kRecBilinear, Value::Undefined());
  CellSet(g, glyph_count_, kRecSpriteIndex, spriteAsset);
  CellSet(g, glyph_count_, kRecImageIndex, spriteImage);
  CellSet(g, glyph_count_, kRecImageSpeed, spriteSpeed);
  SpecialRecord(kSpriteCode, kBidiNeutral, spriteWidth, spriteHeight, spriteWidth);
}

// Whether a hexadecimal colour literal's digits (at least one) are all hexadecimal digits. real reads
// a number's prefix and drops the rest, so a literal that is not is reported here with the conversion
// error that real raises for a text with no number at all; false after the report (errors may be
// suppressed).
bool Parser::HexDigits(const Value& digits, const Value& number) {
  const char* text = digits.Kind() == kKindString ? digits.Text() : nullptr;
  bool valid = text != nullptr && *text != 0;
  for (const char* c = text; valid && *c != 0; ++c) valid = std::isxdigit(static_cast<unsigned char>(*c)) != 0;
  if (!valid) Code_ReportError("unable to convert string \"%s\" to number", number.Text());
  return valid;
}

void Parser::ColourLiteral() {
  const Value& name = tag_command_;
  const Value firstCharacter = B(fn_string_copy, name, 1, 1);
  if (B(fn_string_length, name) <= 7 && (firstCharacter == "$" || firstCharacter == "#")) {
    script::TryCatch(
        [&] {
          const Value digits = B(fn_string_delete, name, 1, 1);
          const Value number = Value("0x") + digits;
          new_colour_rgb_ = HexDigits(digits, number)
                                ? CallScript(qvl_Script_zavadizi_rgb_to_bgr, self_, other_, B(fn_real, number))
                                : starting_colour_;
        },
        [&](const Value& error) {
          Trace({error});
          Trace({Value("Error! \"") + B(fn_string_delete, name, 1, 1) + "\" could not be converted into a hexcode"});
          new_colour_rgb_ = starting_colour_;
        });
    ColourChange();
    return;
  }
  const Value secondCharacter = B(fn_string_copy, name, 2, 1);
  if ((firstCharacter == "d" || firstCharacter == "D") && (secondCharacter == "$" || secondCharacter == "#")) {
    script::TryCatch(
        [&] {
          new_colour_rgb_ = B(fn_real, B(fn_string_delete, name, 1, 2));
        },
        [&](const Value& error) {
          Trace({error});
          Trace({Value("Error! \"") + B(fn_string_delete, name, 1, 2) + "\" could not be converted into a decimal"});
          new_colour_rgb_ = starting_colour_;
        });
    ColourChange();
    return;
  }
  Unrecognised();
}

// The new colour's bits are its 64-bit integer by the runtime's conversion (infinity is the largest
// integer, so "[d#inf]" is white), masked as the bitwise operator masks: a number stays a number.
void Parser::ColourChange() {
  const int64_t rgb = new_colour_rgb_.ToInt64() & 0xFFFFFF;
  const Value masked = new_colour_rgb_.Kind() == kKindNumber ? Value(static_cast<double>(rgb)) : Int64(rgb);
  colour_ = (colour_ & Int64(0xFF000000)) | masked;
  WriteControl(kControlColour, colour_);
}

void Parser::Unrecognised() {
  Value tagText = B(fn_string, tag_command_);
  for (int32_t i = 1; i < static_cast<int32_t>(tag_parameter_count_); ++i)
    tagText = tagText + "," + B(fn_string, tag_parameters_[size_t(i)]);
  Trace({Value("Warning! Unrecognised command tag [") + tagText + "]"});
}

// ---- the step ----

bool Parser::Run() {
  Statics();
  if (!Setup()) return false;
  Loop();
  if (failed_) return false;
  Finish();
  return true;
}

}  // namespace

QVL_SCRIPT(__zavadizi_gen_2_parser) {
  QVL_FRAME;
  if (g_parsing) {
    CallScript(qvl_Script___zavadizi_error, self, other,
               "A text cannot be built while another text is being built (was a text model made inside a macro?)");
    return script::Return(result, false);
  }
  ParsingGuard guard;
  Parser parser(self, other, QVL_ENTRY(__zavadizi_gen_2_parser));
  if (!parser.Run()) return script::Return(result, false);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_2_parser) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_2_parser, qvl_Script___zavadizi_gen_2_parser}});
  return result;
}
