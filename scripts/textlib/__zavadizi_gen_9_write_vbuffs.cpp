// __zavadizi_gen_9_write_vbuffs: step 9 of a model's build. Walks every page glyph by glyph, replays
// the control entries between the glyphs (colour, effect flags, cycle colours, regions, events) and
// writes one quad of six 44-byte vertices for every visible glyph, in-line surface and in-line sprite
// frame into the page's vertex buffer of the quad's texture. On the way it records the page's events
// by character and by line and the boxes of its regions, one box per line. A model with a curve
// stores the curve parameter and centre y of each quad in place of its corners; the shader lays the
// quad along the curve. Ends by closing every page's vertex buffers through the model.
//
// The packed index in the vertices' z is character index x 1000 + line within the page: a float32
// holds it exactly up to about 16,777 characters on a page, and a page of 1,000 lines or more spills
// its line number into the character part. The character index is the animation index, which a
// shuffled animation reorders; the glyph's own place on the page rides above the eleven effect bits
// of the normal's z (effect flags + 2048 x place, the place held at 8191 so the word stays exact in a
// float32), where the region highlight reads it.
//
// Sprite data packs three fields: the image speed in 1024ths (4096 values), the frame count (64) and
// the frame (64). A frame count of 64 is written as 0 (the shader reads 0 as 64), a frame number that
// would not fit below 64 is written modulo the frame count (the shader takes it modulo the count all
// the same), and the speed field holds at most 4095, so no field runs into the next and the word stays
// below 2^24, exact in a float32.
//
// Mended: a last page without glyphs that starts at glyph 0 (a text whose words fit no line) no
// longer reads glyph -1 for trailing events.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "gfx/Buffer_Vertex.h"
#include "textlib/zavadizi_generator.h"

using script::At;
using script::Call;
using script::Member;
using script::Target;
using script::Value;
using zavadizi::Cell;
using zavadizi::CellReal;
using zavadizi::IsUndefined;

QVL_FUNCTION(ds_grid_set_grid_region);
QVL_FUNCTION(ds_grid_add_grid_region);
QVL_FUNCTION(ds_grid_get_min);
QVL_FUNCTION(ds_grid_get_max);
QVL_FUNCTION(vertex_position_3d);
QVL_FUNCTION(vertex_normal);
QVL_FUNCTION(vertex_argb);
QVL_FUNCTION(vertex_texcoord);
QVL_FUNCTION(vertex_float2);
QVL_FUNCTION(sprite_get_width);
QVL_FUNCTION(sprite_get_height);
QVL_FUNCTION(sprite_get_number);
QVL_FUNCTION(sprite_get_name);
QVL_FUNCTION(sprite_get_texture);
QVL_FUNCTION(sprite_get_uvs);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(array_push);
QVL_FUNCTION(is_array);
QVL_FUNCTION(floor);
QVL_FUNCTION(string);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__control_grid);
QVL_VARIABLE(__vbuff_pos_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__bezier_lengths_array);
QVL_VARIABLE(__pages);
QVL_VARIABLE(__pages_array);
QVL_VARIABLE(__uses_standard_font);
QVL_VARIABLE(__uses_msdf_font);
QVL_VARIABLE(__finalize_vertex_buffers);
QVL_VARIABLE(__freeze);
QVL_VARIABLE(__glyph_start);
QVL_VARIABLE(__char_events);
QVL_VARIABLE(__line_events);
QVL_VARIABLE(__region_array);
QVL_VARIABLE(__get_vertex_buffer);
QVL_VARIABLE(position);
QVL_VARIABLE(character_index);
QVL_VARIABLE(line_index);
QVL_VARIABLE(__x1);
QVL_VARIABLE(__y1);
QVL_VARIABLE(__x2);
QVL_VARIABLE(__y2);
QVL_VARIABLE(__name);
QVL_VARIABLE(__bbox_array);
QVL_VARIABLE(__start_glyph);
QVL_VARIABLE(__end_glyph);
QVL_VARIABLE(os_type);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_9_write_vbuffs);

namespace {

constexpr double kWhite = 4294967295.0;
// Codes of the glyph grid's special glyphs.
constexpr double kCodeSprite = -1, kCodeSurface = -2, kCodePageBreak = 0, kCodeNewline = 10, kCodeSpace = 32,
                 kCodeNoBreakSpace = 160, kCodeZeroWidthSpace = 8203;
// The curve's arc-length table has 20 entries: 19 spans.
constexpr double kCurveSpans = 19;
constexpr double kCurveStep = 1.0 / 19;
constexpr double kMaxSpriteFrames = 64;
constexpr double kMaxImageSpeed = 4;
constexpr double kSpriteFrameField = 64;     // the frame count's and the frame's fields
constexpr double kSpriteSpeedField = 4095;   // the speed field's largest value (1024ths of a frame a time unit)
constexpr double kPlaceStep = 2048;          // above the effect flags' eleven bits
constexpr double kMaxPlace = 8191;           // the largest place that keeps the word exact in a float32

// k modulo n in [0, n); 0 when there is no frame to count.
double Modulo(double k, double n) {
  if (!(n > 0)) return 0;
  const double m = std::fmod(k, n);
  return m < 0 ? m + n : m;
}

// The writer's running state for one run.
struct Writer {
  Writer(TdObjectBase* s, TdObjectBase* o) : self(s), other(o) {}

  TdObjectBase* self;
  TdObjectBase* other;
  int32_t glyphs = 0, controls = 0;
  Value vbuffPosGrid;
  int32_t positions = 0;  // vbuffPosGrid's handle
  // The cells of the glyph grid and of the position grid, walked glyph after glyph.
  DsGridView glyphCells, positionCells;
  Value model;

  Value glyphColour = kWhite;
  Value writeColour = kWhite;
  Value cycleValue = 0;
  double effectFlags = 0;
  double normalZ = 0;  // the effect flags with the glyph's place above them, as written
  double spriteData = 0;
  double scaleValue = 1;
  double controlIndex = 0;
  Value regionName = Value::Undefined();
  double regionStart = 0, runStart = 0;
  Value bboxArray = Value::Undefined();

  bool curve = false;
  Value lengths;
  double curveK = 0, d0 = 0, d1 = 0, previousCentreY = -zavadizi::kInfinity;

  Value page;
  double glyphStart = 0;
  Value charEvents, lineEvents;
  Value vertexBuffer = Value::Undefined();
  Value lastTexture = Value::Undefined();
  double packedIndex = 0;

  // texture == lastTexture, as the comparison finds it: two pointers are the same texture when
  // they are equal, told without the comparison's classification of the pair.
  static bool SameTexture(const Value& a, const Value& b) {
    const RValue *x = a.Raw(), *y = b.Raw();
    if ((x->kind & kRValueKindMask) == kKindPtr && (y->kind & kRValueKindMask) == kKindPtr) return x->ptr == y->ptr;
    return a == b;
  }

  template <class... A>
  Value B(const script::Function& f, const A&... args) {
    return Call(self, other, f, args...);
  }

  double Length(double k) {
    return At(lengths, static_cast<int32_t>(k)).Get().Real();
  }

  // Colours are written as they stand on the platforms that take ARGB, byte-swapped elsewhere.
  Value Convert(const Value& colour) {
    const double os = script::Builtin(self, var_os_type).Get().Real();
    if (os == 0 || os == 7 || os == 9 || os == 15 || os == 18 || os == 23 || os == 24) return colour;
    return script::CallScript(qvl_Script_zavadizi_rgb_to_bgr, self, other, colour);
  }

  // Appends the record to the array of `events` under `key`, making the array when there is none.
  void AppendEvent(Value& events, const Value& key, const Value& record) {
    Value array = B(fn_variable_struct_get, events, key);
    if (!B(fn_is_array, array).Bool()) {
      array = zavadizi::EmptyArray();
      B(fn_variable_struct_set, events, key, array);
    }
    B(fn_array_push, array, record);
  }

  void RecordEvent(const Value& record, double packed) {
    const int64_t characterIndex = Real_TruncToInt64(packed) / 1000;
    const Value lineIndex = Value(packed) % Value(1000) + Value(characterIndex > 0 ? 1 : 0);
    Target(record, var_position) = Value::Int64(characterIndex);
    Target(record, var_character_index) = Value::Int64(characterIndex);
    Target(record, var_line_index) = lineIndex;
    AppendEvent(charEvents, Value::Int64(characterIndex), record);
    AppendEvent(lineEvents, lineIndex, record);
  }

  // Closes the region's run of glyphs up to `e` into one box.
  void CloseRun(double e) {
    Value box = script::NewStruct();
    Target(box, var___x1) = B(fn_ds_grid_get_min, vbuffPosGrid, runStart, 0, e, 0);
    Target(box, var___y1) = B(fn_ds_grid_get_min, vbuffPosGrid, runStart, 1, e, 1);
    Target(box, var___x2) = B(fn_ds_grid_get_max, vbuffPosGrid, runStart, 2, e, 2);
    Target(box, var___y2) = B(fn_ds_grid_get_max, vbuffPosGrid, runStart, 3, e, 3);
    B(fn_array_push, bboxArray, box);
  }

  void WriteRegion(double e) {
    Value record = script::NewStruct();
    Target(record, var___name) = regionName;
    Target(record, var___bbox_array) = bboxArray;
    Target(record, var___start_glyph) = regionStart - glyphStart;
    Target(record, var___end_glyph) = e - glyphStart;
    Value regions = Target(page, var___region_array).Get();
    B(fn_array_push, regions, record);
  }

  void ApplyControl(double i) {
    const int64_t type = Cell(controls, controlIndex, 0).ToInt64();
    const Value data = Cell(controls, controlIndex, 1);
    switch (type) {
      case kControlColour:
        glyphColour = data;
        writeColour = Convert(glyphColour);
        break;
      case kControlEffectFlags:
        effectFlags = data.Real();
        break;
      case kControlCycle:
        cycleValue = data;
        writeColour = IsUndefined(data) ? Convert(glyphColour) : Convert(cycleValue);
        break;
      case kControlEvent:
        RecordEvent(data, packedIndex);
        break;
      case kControlRegion:
        if (!IsUndefined(regionName)) {
          const double e = i - 1;
          if (regionStart <= e) {
            CloseRun(e);
            WriteRegion(e);
          }
        }
        regionName = data;
        regionStart = i;
        runStart = i;
        bboxArray = zavadizi::EmptyArray();
        break;
      default:
        break;
    }
  }

  // How the five writer calls of a vertex would be made: kJoinedChecked or kJoinedRelease when each
  // goes to its writer's number entry of that mode (numbers only, the records keeping the writers'
  // own entries, the profiler idle), so that a quad's vertices may be written by runs of those writes;
  // else kSeparate.
  enum Joined { kSeparate, kJoinedChecked, kJoinedRelease };
  static constexpr const script::Function* kVertexWriters[5] = {&fn_vertex_position_3d, &fn_vertex_normal,
                                                                &fn_vertex_argb, &fn_vertex_texcoord,
                                                                &fn_vertex_float2};
  Joined VertexCalls() const {
    static_assert(kKindNumber == 0);
    if ((((vertexBuffer.Raw()->kind | writeColour.Raw()->kind) & kRValueKindMask) != kKindNumber) ||
        g_DebugMarks.collecting)
      return kSeparate;
    static const auto entries = [] {
      constexpr VertexWriter kinds[5] = {VertexWriter::kPosition3d, VertexWriter::kNormal, VertexWriter::kArgb,
                                         VertexWriter::kTexcoord, VertexWriter::kFloat2};
      std::array<std::array<void (*)(), 5>, 2> e{};
      for (size_t k = 0; k < 5; ++k) {
        e[0][k] = VertexBuffer_NumberEntry(kinds[k], true);
        e[1][k] = VertexBuffer_NumberEntry(kinds[k], false);
      }
      return e;
    }();
    // Each writer's entry is kept in its record's slot for the count of numbers Vertex passes it.
    constexpr size_t kCounts[5] = {4, 4, 2, 3, 3};
    for (size_t mode = 0; mode < 2; ++mode) {
      bool all = true;
      for (size_t k = 0; k < 5; ++k) all &= kVertexWriters[k]->numberEntries[kCounts[k] - 1] == entries[mode][k];
      if (all) return mode == 0 ? kJoinedChecked : kJoinedRelease;
    }
    return kSeparate;
  }

  // One vertex: five writer calls, laid out here with their dispatch (flatten), as they run for
  // every vertex of every page; the calls from the `from`th writer on.
  [[gnu::flatten]] void Vertex(int32_t from, const double (&c)[6]) {
    const double x = c[0], y = c[1], nx = c[2], u = c[3], v = c[4], cy = c[5];
    if (from < 1) B(fn_vertex_position_3d, vertexBuffer, x, y, packedIndex);
    if (from < 2) B(fn_vertex_normal, vertexBuffer, nx, spriteData, normalZ);
    if (from < 3) B(fn_vertex_argb, vertexBuffer, writeColour);
    if (from < 4) B(fn_vertex_texcoord, vertexBuffer, u, v);
    B(fn_vertex_float2, vertexBuffer, scaleValue, cy);
  }

  // The six vertices of a quad, each corner's x, y, normal x, u, v and centre y. Joined, the writes
  // are made by runs as far as they go, and the calls make the rest.
  void Quad(const double (&corners)[6][6]) {
    constexpr int32_t kCalls = 5;
    int32_t made = 0;
    if (const Joined joined = VertexCalls(); joined != kSeparate) {
      double numbers[6][11];
      for (size_t k = 0; k < 6; ++k) {
        const double(&c)[6] = corners[k];
        const double n[11] = {c[0], c[1], packedIndex, c[2], spriteData, normalZ, writeColour.Raw()->val,
                              c[3], c[4], scaleValue,  c[5]};
        std::copy(std::begin(n), std::end(n), numbers[k]);
      }
      using enum VertexWriter;
      made = joined == kJoinedChecked
                 ? VertexBuffer_WriteRun<true, kPosition3d, kNormal, kArgb, kTexcoord, kFloat2>(
                       vertexBuffer.Raw()->val, &numbers[0][0], 6)
                 : VertexBuffer_WriteRun<false, kPosition3d, kNormal, kArgb, kTexcoord, kFloat2>(
                       vertexBuffer.Raw()->val, &numbers[0][0], 6);
    }
    for (int32_t k = made / kCalls; k < 6; ++k) Vertex(std::max(made - k * kCalls, 0), corners[k]);
  }

  void WriteQuad(double i, const Value& texture, double L, double T, double R, double Bm, double uL, double uR,
                 double vT, double vB, double hw, double hh) {
    if (!SameTexture(texture, lastTexture)) {
      lastTexture = texture;
      vertexBuffer = zavadizi::CallMemberWith(self, page, var___get_vertex_buffer, texture,
                                              Cell(glyphs, i, kRecMsdfPxrange),
                                              Cell(glyphs, i, kRecMsdfThicknessOffset), Cell(glyphs, i, kRecBilinear),
                                              model);
    }
    normalZ = effectFlags + kPlaceStep * std::min(i - glyphStart, kMaxPlace);
    if (curve) {
      const double cx = L + hw, cy = T + hh;
      if (cy > previousCentreY) {
        curveK = 0;
        d0 = 0;
        d1 = Length(1);
      }
      previousCentreY = cy;
      double t;
      for (;;) {
        if (cx <= d1) {
          t = (curveK + (cx - d0) / (d1 - d0)) * kCurveStep;
          break;
        }
        curveK += 1;
        if (curveK >= kCurveSpans) {
          t = 1;
          break;
        }
        d0 = d1;
        d1 = Length(curveK + 1);
      }
      L = R = t;
      T = Bm = cy;
    }
    Quad({{L, T, +hw, uL, vT, +hh},
          {R, Bm, -hw, uR, vB, -hh},
          {L, Bm, +hw, uL, vB, -hh},
          {R, Bm, -hw, uR, vB, -hh},
          {L, T, +hw, uL, vT, +hh},
          {R, T, -hw, uR, vT, +hh}});
  }

  void GlyphQuad(double i) {
    DsGridView& pos = positionCells;
    const double L = CellReal(pos, i, 0), T = CellReal(pos, i, 1), R = CellReal(pos, i, 2),
                 Bm = CellReal(pos, i, 3);
    const Value texture = Cell(glyphs, i, kRecTexture);
    DsGridView& g = glyphCells;
    const double uL = CellReal(g, i, kRecULeft), uR = CellReal(g, i, kRecURight), vT = CellReal(g, i, kRecVTop),
                 vB = CellReal(g, i, kRecVBottom);
    const double hw = 0.5 * CellReal(g, i, kRecWidth);
    const double hh = 0.5 * CellReal(g, i, kRecHeight);
    scaleValue = CellReal(g, i, kRecScale);
    WriteQuad(i, texture, L, T, R, Bm, uL, uR, vT, vB, hw, hh);
  }

  void SpriteFrames(double i) {
    const double x = CellReal(glyphs, i, kRecXOffset), y = CellReal(glyphs, i, kRecYOffset),
                 w = CellReal(glyphs, i, kRecWidth), h = CellReal(glyphs, i, kRecHeight);
    packedIndex = CellReal(glyphs, i, kRecAnimationIndex);
    const Value sprite = Cell(glyphs, i, kRecSpriteIndex);
    const double image = CellReal(glyphs, i, kRecImageIndex);
    double speed = CellReal(glyphs, i, kRecImageSpeed);
    const double xRatio = B(fn_sprite_get_width, sprite).Real() / w;
    const double yRatio = B(fn_sprite_get_height, sprite).Real() / h;
    const double savedFlags = effectFlags;
    if (speed > 0) effectFlags = static_cast<double>(Real_TruncToInt64(effectFlags) | 1);
    double n = B(fn_sprite_get_number, sprite).Real();
    if (n > kMaxSpriteFrames) {
      script::CallScript(qvl_Script___zavadizi_trace, self, other, "In-line sprites cannot have more than 64 frames (",
                         B(fn_sprite_get_name, sprite), ")");
      n = kMaxSpriteFrames;
    }
    if (speed >= kMaxImageSpeed) {
      script::CallScript(qvl_Script___zavadizi_trace, self, other,
                         Value("Image speed cannot be more than 4.0 (") + B(fn_string, speed) + ")");
      speed = kMaxImageSpeed;
    }
    if (speed < 0) {
      script::CallScript(qvl_Script___zavadizi_trace, self, other,
                         Value("Image speed cannot be less than 0.0 (") + B(fn_string, speed) + ")");
      speed = 0;
    }
    const double speedField = std::min(B(fn_floor, 1024 * speed).Real(), kSpriteSpeedField);
    const double countField = std::fmod(n, kSpriteFrameField);
    double k = image;
    const double repeats = speed > 0 ? n : 1;
    for (double r = 0; r < repeats; ++r) {
      const double frameField = k >= 0 && k < kSpriteFrameField ? k : Modulo(k, n);
      spriteData = 4096 * speedField + kSpriteFrameField * countField + frameField;
      const Value texture = B(fn_sprite_get_texture, sprite, k);
      Value uvs = B(fn_sprite_get_uvs, sprite, k);
      auto uv = [&](int32_t slot) { return At(uvs, slot).Get().Real(); };
      const double uL = uv(0), vT = uv(1), uR = uv(2), vB = uv(3);
      const double L = B(fn_floor, x + uv(4) / xRatio).Real();
      const double T = B(fn_floor, y + uv(5) / yRatio).Real();
      const double R = L + uv(6) * w;
      const double Bm = T + uv(7) * h;
      const double hw = 0.5 * (R - L), hh = 0.5 * (Bm - T);
      WriteQuad(i, texture, L, T, R, Bm, uL, uR, vT, vB, hw, hh);
      k += 1;
    }
    effectFlags = savedFlags;
    spriteData = 0;
  }

  // A newline or page break splits an open region into one box per line.
  void SplitRegion(double i, double code) {
    if (IsUndefined(regionName)) return;
    const double e = code == kCodeNewline ? i : i - 1;
    if (regionStart <= e) CloseRun(e);
    runStart = e + 1;
  }
};

}  // namespace

QVL_SCRIPT(__zavadizi_gen_9_write_vbuffs) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_9_write_vbuffs), var__generator_state, self, other);
  TdObjectBase* s = generatorState.Object();
  Writer w(self, other);
  const Value glyphGrid = Member(s, var___glyph_grid).Get();
  const Value controlGrid = Member(s, var___control_grid).Get();
  w.vbuffPosGrid = Member(s, var___vbuff_pos_grid).Get();
  w.positions = w.vbuffPosGrid.ToInt32();
  const Value element = Member(s, var___element).Get();
  const double glyphCount = Member(s, var___glyph_count).Get().Real();
  w.glyphs = glyphGrid.ToInt32();
  w.controls = controlGrid.ToInt32();
  w.model = zavadizi::This(self, other);

  // Corners of every glyph at once: left and top, then right and bottom from the size.
  w.B(fn_ds_grid_set_grid_region, w.vbuffPosGrid, glyphGrid, 0, kRecXOffset, glyphCount - 1, kRecYOffset, 0, 0);
  w.B(fn_ds_grid_set_grid_region, w.vbuffPosGrid, glyphGrid, 0, kRecXOffset, glyphCount - 1, kRecYOffset, 0, 2);
  w.B(fn_ds_grid_add_grid_region, w.vbuffPosGrid, glyphGrid, 0, kRecWidth, glyphCount - 1, kRecWidth, 0, 2);
  w.B(fn_ds_grid_add_grid_region, w.vbuffPosGrid, glyphGrid, 0, kRecHeight, glyphCount - 1, kRecHeight, 0, 3);

  const Value lengths = Member(s, var___bezier_lengths_array).Get();
  if (w.B(fn_is_array, lengths).Bool()) {
    w.curve = true;
    w.lengths = lengths;
    w.curveK = 0;
    w.d0 = 0;
    w.d1 = w.Length(1);
    w.previousCentreY = -zavadizi::kInfinity;
  }

  w.glyphCells = DsGridView(w.glyphs);
  w.positionCells = DsGridView(w.positions);

  const double pages = Member(self, var___pages).Get().Real();
  Value pagesArray = Member(self, var___pages_array).Get();
  double i = 0;
  for (double p = 0; p < pages; ++p) {
    w.page = At(pagesArray, static_cast<int32_t>(p)).Get();
    w.glyphStart = Target(w.page, var___glyph_start).Get().Real();
    w.charEvents = Target(w.page, var___char_events).Get();
    w.lineEvents = Target(w.page, var___line_events).Get();
    w.vertexBuffer = Value::Undefined();
    w.lastTexture = Value::Undefined();
    w.packedIndex = 0;

    i = w.glyphStart;
    const double count = Target(w.page, var___glyph_count).Get().Real();
    for (double round = 0; round < count; ++round, ++i) {
      w.packedIndex = CellReal(w.glyphCells, i, kRecAnimationIndex);
      const double controlsBefore = CellReal(w.glyphCells, i, kRecControlCount);
      for (double c = w.controlIndex, end = controlsBefore; c < end; ++c) {
        w.ApplyControl(i);
        w.controlIndex += 1;
      }
      const double code = CellReal(w.glyphCells, i, kRecUnicode);
      if (code == kCodeSprite) {
        w.SpriteFrames(i);
      } else if (code == kCodeSurface) {
        w.GlyphQuad(i);
      } else if (code == kCodePageBreak || code == kCodeNewline) {
        w.SplitRegion(i, code);
      } else if (code > kCodeSpace && code != kCodeNoBreakSpace && code != kCodeZeroWidthSpace) {
        w.GlyphQuad(i);
      }
    }

    // A region still open at the page's end gets its record here and goes on on the next page.
    if (!IsUndefined(w.regionName)) {
      const double e = i - 1;
      if (w.regionStart <= e) {
        w.CloseRun(e);
        w.WriteRegion(e);
      }
      w.regionStart = i;
      w.runStart = i;
      w.bboxArray = zavadizi::EmptyArray();
    }
  }

  // Events after the last glyph land on the last page with the last glyph's packed index. A last
  // page without glyphs at the start of the grid has no glyph before it to read (the grid read failed
  // the build): nothing is recorded there.
  if (pages > 0 && i >= 1) {
    const double packed = CellReal(w.glyphs, i - 1, kRecAnimationIndex);
    const double controlsBefore = CellReal(w.glyphs, i - 1, kRecControlCount);
    for (double c = w.controlIndex; c < controlsBefore; ++c) {
      if (Cell(w.controls, w.controlIndex, 0).ToInt64() == kControlEvent)
        w.RecordEvent(Cell(w.controls, w.controlIndex, 1), packed);
      w.controlIndex += 1;
    }
  }

  if (!Member(self, var___uses_standard_font).Get().Bool() && !Member(self, var___uses_msdf_font).Get().Bool())
    Member(self, var___uses_standard_font) = true;
  zavadizi::CallMemberWith(self, w.model, var___finalize_vertex_buffers, Target(element, var___freeze).Get());
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_9_write_vbuffs) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_9_write_vbuffs, qvl_Script___zavadizi_gen_9_write_vbuffs}});
  return result;
}
