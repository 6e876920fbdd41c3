// Step 9 of a model build, the vertex-buffer writer: the 44-byte vertices of whole builds on the
// synthetic monospace font (every glyph 10 wide, 20 high, advancing 10), one buffer per texture, the
// regions' boxes, sprite frames, the curve parameter and the events by character and by line.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "gfx/Buffer_Vertex.h"
#include "layout_fixture.h"

namespace {
namespace model_vertices_test {

using namespace testing_textlib::layout;

inline script::Variable p_buffers("__vertex_buffer_array"), p_regions("__region_array"),
    p_char_events("__char_events"), p_line_events("__line_events"), p_get_vertex_buffer("__get_vertex_buffer"),
    r_name("__name"), r_bbox("__bbox_array"), r_start("__start_glyph"), r_end("__end_glyph"), b_x1("__x1"),
    b_y1("__y1"), b_x2("__x2"), b_y2("__y2"), ev_position("position"), ev_character("character_index"),
    ev_line("line_index"), ev_name("name");

struct Vtx {
  float x, y, z, nx, ny, nz;
  uint32_t colour;
  float u, v, cx, cy;
  bool operator==(const Vtx&) const = default;
};
static_assert(sizeof(Vtx) == 44);
std::ostream& operator<<(std::ostream& os, const Vtx& v) {
  return os << "{" << v.x << "," << v.y << "," << v.z << " | " << v.nx << "," << v.ny << "," << v.nz << " | "
            << std::hex << v.colour << std::dec << " | " << v.u << "," << v.v << " | " << v.cx << "," << v.cy << "}";
}

// The six vertices of a quad as the writer lays them out.
std::vector<Vtx> Quad(float L, float T, float R, float B, float z, float ny, float nz, uint32_t colour, float uL,
                      float vT, float uR, float vB, float scale) {
  const float hw = 0.5f * (R - L), hh = 0.5f * (B - T);
  return {{L, T, z, +hw, ny, nz, colour, uL, vT, scale, +hh}, {R, B, z, -hw, ny, nz, colour, uR, vB, scale, -hh},
          {L, B, z, +hw, ny, nz, colour, uL, vB, scale, -hh}, {R, B, z, -hw, ny, nz, colour, uR, vB, scale, -hh},
          {L, T, z, +hw, ny, nz, colour, uL, vT, scale, +hh}, {R, T, z, -hw, ny, nz, colour, uR, vT, scale, +hh}};
}
std::vector<Vtx> operator+(std::vector<Vtx> a, const std::vector<Vtx>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class VerticesTest : public LayoutTest {
 public:
  // The vertices of a buffer that was ended and not frozen.
  static std::vector<Vtx> Vertices(const Value& buffer) {
    VertexBuffer* vb = VertexBuffer_Get(buffer.ToInt32());
    std::vector<Vtx> out;
    if (vb == nullptr || vb->data == nullptr) return out;
    out.resize(size_t(vb->vertexCount));
    std::memcpy(out.data(), vb->data, out.size() * sizeof(Vtx));
    return out;
  }
  // Slot `slot` of record `r` of a page.
  static Value Record(const Value& page, int r, int slot) {
    Value records = Target(page, p_buffers).Get();
    Value record = script::At(records, r).Get();
    return script::At(record, slot).Get();
  }
  static int Records(const Value& page) {
    return int(Call("array_length", {Target(page, p_buffers).Get()}).Real());
  }
  // A whole build through the model class.
  Value Model(const Settings& s, const char* name = "vertices") {
    model_ = NewModel(MakeElement(s), name);
    return model_;
  }
  static Value Texture(const char* sprite, int frame = 0) {
    return Call("sprite_get_texture", {Call("asset_get_index", {sprite}), frame});
  }
};

// The page's __get_vertex_buffer, recorded: the texture of every call, then the page's own method.
std::vector<Value>& Asked() {
  static std::vector<Value> asked;
  return asked;
}
Value& RealGetVertexBuffer() {
  static Value real;
  return real;
}
QVL_SCRIPT_SIGNATURE(RecordingGetVertexBuffer) {
  Asked().push_back(script::Arg(argc, argv, 0));
  const Value buffer = script::CallValue(self, other, RealGetVertexBuffer(), script::Arg(argc, argv, 0),
                                         script::Arg(argc, argv, 1), script::Arg(argc, argv, 2),
                                         script::Arg(argc, argv, 3), script::Arg(argc, argv, 4));
  return script::Return(result, buffer);
}

TEST_F(VerticesTest, AWholeBuildsVerticesByteForByte) {
  Settings s;
  s.text = "ab\n[c_red]c [scale,2]d";
  Model(s);
  ASSERT_EQ(ModelMember(m_pages).Real(), 1);
  const Value page = Page(0);
  ASSERT_EQ(Records(page), 1) << "one texture, one buffer";
  EXPECT_EQ(Record(page, 0, 6).Real(), 2) << "the standard text shader";
  EXPECT_TRUE(ModelMember(m_uses_standard).Bool());
  EXPECT_FALSE(ModelMember(m_uses_msdf).Bool());
  const uint32_t white = 0xFFFFFFFF, red = 0xFF0000FF;
  // Line 0: a and b (characters 0 and 1); line 1: c (character 3), the space, and d at twice the size,
  // its line 40 high with c centred in it. Each glyph's place on the page rides above the effect flags
  // (2048 x place).
  const std::vector<Vtx> expected = Quad(0, 0, 10, 20, 0, 0, 0, white, 0, 0, 1, 1, 1) +
                                    Quad(10, 0, 20, 20, 1000, 0, 2048 * 1, white, 0, 0, 1, 1, 1) +
                                    Quad(0, 30, 10, 50, 3001, 0, 2048 * 3, red, 0, 0, 1, 1, 1) +
                                    Quad(20, 20, 40, 60, 5001, 0, 2048 * 5, red, 0, 0, 1, 1, 2);
  EXPECT_EQ(Vertices(Record(page, 0, 0)), expected);
}

TEST_F(VerticesTest, NoQuadLeavesTheStandardFontInUse) {
  Settings s;
  s.text = " \n[nbsp][zwsp]";
  Model(s);
  EXPECT_EQ(Records(Page(0)), 0);
  EXPECT_TRUE(ModelMember(m_uses_standard).Bool());
  EXPECT_FALSE(ModelMember(m_uses_msdf).Bool());
}

TEST_F(VerticesTest, BuffersForTexturesABAreAskedForOnEveryChange) {
  Settings s;
  s.text = "abcd";
  Build(s, 8);
  const Value a = Call("surface_get_texture", {Call("surface_create", {8, 8})}),
              b = Call("surface_get_texture", {Call("surface_create", {8, 8})});
  const Value textures[] = {a, a, b, a};
  for (int g = 0; g < 4; ++g) SetCell(v_glyph_grid, g, kRecTexture, textures[g]);
  const Value page = Page(0);
  RealGetVertexBuffer() = Target(page, p_get_vertex_buffer).Get();
  Target(page, p_get_vertex_buffer) = script::Method(RecordingGetVertexBuffer);
  Asked().clear();
  Step(qvl_Script___zavadizi_gen_9_write_vbuffs);
  ASSERT_EQ(Asked().size(), 3u);
  EXPECT_TRUE(Asked()[0] == a && Asked()[1] == b && Asked()[2] == a);
  ASSERT_EQ(Records(page), 2);
  EXPECT_TRUE(Record(page, 0, 1) == a);
  EXPECT_TRUE(Record(page, 1, 1) == b);
  const std::vector<Vtx> inA = Vertices(Record(page, 0, 0)), inB = Vertices(Record(page, 1, 0));
  ASSERT_EQ(inA.size(), 18u) << "a, b and d";
  ASSERT_EQ(inB.size(), 6u);
  EXPECT_EQ(inA[12].x, 30) << "d follows b in A's buffer";
  EXPECT_EQ(inB[0].x, 20);
}

struct RegionCase {
  const char* text;
  int pages;
  // Per page: the regions, each its name, start and end glyph and its boxes (x1, y1, x2, y2).
  struct Region {
    std::string name;
    double start, end;
    std::vector<std::array<double, 4>> boxes;
  };
  std::vector<std::vector<Region>> expected;
};

TEST_F(VerticesTest, RegionsGetOneBoxPerLine) {
  const RegionCase cases[] = {
      // Opened at glyph 3, ended at glyph 9, one line.
      {"abc[region,r]defghi[/region]jk", 1, {{{"r", 3, 8, {{30, 0, 90, 20}}}}}},
      // A newline at glyph 6 belongs to the first box.
      {"abc[region,r]def\ngh[/region]i", 1, {{{"r", 3, 8, {{30, 0, 60, 20}, {0, 20, 20, 40}}}}}},
      // A page break at glyph 6 ends the box at glyph 5; the region goes on on the next page.
      // (The page's end closes one more box, over the page-break glyph alone.)
      {"abc[region,r]def[/page]gh[/region]i", 2,
       {{{"r", 3, 6, {{30, 0, 60, 20}, {60, 0, 60, 20}}}}, {{"r", 0, 1, {{0, 0, 20, 20}}}}}},
      // A second region control at the same glyph: no record for the first.
      {"ab[region,x][region,y]cd[/region]", 1, {{{"y", 2, 3, {{20, 0, 40, 20}}}}}},
      // Open at the end of the text: closed with the last page, whose terminating glyph (code 0)
      // splits it like a page break.
      {"a[region,z]bc", 1, {{{"z", 1, 3, {{10, 0, 30, 20}, {30, 10, 30, 10}}}}}},
  };
  for (const RegionCase& c : cases) {
    Settings s;
    s.text = c.text;
    Model(s);
    ASSERT_EQ(ModelMember(m_pages).Real(), c.pages) << c.text;
    for (int p = 0; p < c.pages; ++p) {
      Value regions = Target(Page(p), p_regions).Get();
      const auto& want = c.expected[p];
      ASSERT_EQ(Call("array_length", {regions}).Real(), double(want.size())) << c.text << " page " << p;
      for (size_t r = 0; r < want.size(); ++r) {
        const Value region = script::At(regions, int(r)).Get();
        EXPECT_EQ(Target(region, r_name).Get().Text(), want[r].name) << c.text;
        EXPECT_EQ(Target(region, r_start).Get().Real(), want[r].start) << c.text << " page " << p;
        EXPECT_EQ(Target(region, r_end).Get().Real(), want[r].end) << c.text << " page " << p;
        Value boxes = Target(region, r_bbox).Get();
        ASSERT_EQ(Call("array_length", {boxes}).Real(), double(want[r].boxes.size())) << c.text << " page " << p;
        for (size_t b = 0; b < want[r].boxes.size(); ++b) {
          const Value box = script::At(boxes, int(b)).Get();
          const std::array<double, 4> got = {Target(box, b_x1).Get().Real(), Target(box, b_y1).Get().Real(),
                                             Target(box, b_x2).Get().Real(), Target(box, b_y2).Get().Real()};
          EXPECT_EQ(got, want[r].boxes[b]) << c.text << " page " << p << " box " << b;
        }
      }
    }
  }
}

TEST_F(VerticesTest, SpriteFramesCarryTheirDataInNormalY) {
  Settings s;
  s.text = "a[spr_five,2,0.5]b[spr_five,3,0]";
  Model(s);
  const Value page = Page(0);
  const Value sprite = Call("asset_get_index", {"spr_five"});
  // a and b in the font's buffer; the sprite's six quads in the buffer of its texture page.
  ASSERT_EQ(Records(page), 2);
  const std::vector<Vtx> glyphs = Vertices(Record(page, 0, 0)), frames = Vertices(Record(page, 1, 0));
  ASSERT_EQ(glyphs.size(), 6u * 2);
  ASSERT_EQ(frames.size(), 6u * 6);
  for (int f = 0; f < 5; ++f) {
    const Vtx& first = frames[6 * f];
    EXPECT_EQ(first.ny, 4096.0f * 512 + 320 + 2 + f) << f;
    EXPECT_EQ(first.nz, 1 + 2048 * 1) << "bit 0 set for an animated sprite's quads, glyph 1 above the flags";
    Value uvs = Call("sprite_get_uvs", {sprite, 2 + f});
    EXPECT_EQ(first.u, float(script::At(uvs, 0).Get().Real())) << f;
    EXPECT_EQ(first.v, float(script::At(uvs, 1).Get().Real())) << f;
    EXPECT_EQ(first.x, 10) << f;
    EXPECT_EQ(frames[6 * f + 1].x - first.x, 8) << f;
    EXPECT_EQ(first.z, 1000) << "the sprite is character 1";
  }
  EXPECT_EQ(glyphs[0].ny, 0);
  EXPECT_EQ(glyphs[6].ny, 0) << "b after the sprite";
  EXPECT_EQ(glyphs[0].nz, 0);
  EXPECT_EQ(glyphs[6].nz, 2048 * 2) << "the effect flags come back; b is glyph 2";
  EXPECT_EQ(frames[6 * 5].ny, 64 * 5 + 3) << "a static sprite: one quad of its own image";
  EXPECT_EQ(frames[6 * 5].nz, 2048 * 3);
  Value uvs = Call("sprite_get_uvs", {sprite, 3});
  EXPECT_EQ(frames[6 * 5].u, float(script::At(uvs, 0).Get().Real()));
}

// Above the effect flags each quad carries its glyph's place on the page, in text order however a
// shuffled animation numbers the characters; from the 8,192nd glyph of a page on, the place stays 8191.
TEST_F(VerticesTest, EachQuadCarriesItsGlyphsPlaceAboveTheEffectFlags) {
  Settings s;
  s.text = "[wave]abcdefgh";
  s.randomize = true;
  Model(s);
  const std::vector<Vtx> shuffled = Vertices(Record(Page(0), 0, 0));
  ASSERT_EQ(shuffled.size(), 6u * 8);
  std::set<float> characters;
  for (int g = 0; g < 8; ++g) {
    EXPECT_EQ(shuffled[6 * g].nz, 2 + 2048 * g) << g;
    characters.insert(shuffled[6 * g].z);
  }
  EXPECT_EQ(characters.size(), 8u) << "eight characters, numbered apart";

  s.text = std::string(8200, 'a');
  s.randomize = false;
  Model(s);
  const std::vector<Vtx> many = Vertices(Record(Page(0), 0, 0));
  ASSERT_EQ(many.size(), 6u * 8200);
  EXPECT_EQ(many[6 * 8190].nz, 2048 * 8190);
  EXPECT_EQ(many[6 * 8191].nz, 2048 * 8191);
  EXPECT_EQ(many[6 * 8199].nz, 2048 * 8191);
}

TEST_F(VerticesTest, TheCurveSearchOnlyMovesForwardAndRestartsOnALowerLine) {
  Settings s;
  s.text = "abcd";
  s.bezier = {100, 0, 200, 0, 300, 0};
  Build(s, 8);
  Value lengths = zavadizi::EmptyArray();
  for (int k = 0; k < 20; ++k) script::At(lengths, k) = 10.0 * k;
  Target(State(), v_bezier_lengths) = lengths;
  // Centres: -5 (left of the start), 25 (third span), 5 (behind the current span, same line), and 305
  // on a lower line (past the end).
  const double xs[] = {-10, 20, 0, 300}, ys[] = {0, 0, 0, 20};
  for (int g = 0; g < 4; ++g) {
    SetCell(v_glyph_grid, g, kRecXOffset, xs[g]);
    SetCell(v_glyph_grid, g, kRecYOffset, ys[g]);
  }
  Step(qvl_Script___zavadizi_gen_9_write_vbuffs);
  const std::vector<Vtx> v = Vertices(Record(Page(0), 0, 0));
  ASSERT_EQ(v.size(), 24u);
  const float ts[] = {float(-0.5 / 19), float(2.5 / 19), float(0.5 / 19), 1};
  const float cys[] = {10, 10, 10, 30};
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 6; ++k) {
      EXPECT_FLOAT_EQ(v[6 * q + k].x, ts[q]) << q;
      EXPECT_EQ(v[6 * q + k].y, cys[q]) << q;
    }
  EXPECT_EQ(v[0].nx, 5);
  EXPECT_EQ(v[1].cy, -10);
}

struct EventRow {
  int page;
  double character, line;
  std::string name;
  bool operator==(const EventRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const EventRow& e) {
  return os << "{" << e.page << "," << e.character << "," << e.line << "," << e.name << "}";
}

TEST_F(VerticesTest, EventsByCharacterAndByLine) {
  Settings s;
  s.text = "[delay,1]ab[delay,2]\ncd[/page]ef[delay,3]";
  Model(s);
  ASSERT_EQ(ModelMember(m_pages).Real(), 2);
  std::vector<EventRow> byCharacter, byLine;
  for (int p = 0; p < 2; ++p) {
    for (const script::Variable* v : {&p_char_events, &p_line_events}) {
      const Value events = Target(Page(p), *v).Get();
      Value names = Call("variable_struct_get_names", {events});
      for (int n = 0; n < int(Call("array_length", {names}).Real()); ++n) {
        Value list = Call("variable_struct_get", {events, script::At(names, n).Get()});
        for (int e = 0; e < int(Call("array_length", {list}).Real()); ++e) {
          const Value event = script::At(list, e).Get();
          const std::string key = script::At(names, n).Get().Text();
          const EventRow row{p, Target(event, ev_character).Get().Real(), Target(event, ev_line).Get().Real(),
                             Call("string", {Target(event, ev_name).Get()}).Text()};
          EXPECT_EQ(Target(event, ev_position).Get().Real(), row.character);
          EXPECT_EQ(std::stod(key), v == &p_char_events ? row.character : row.line);
          (v == &p_char_events ? byCharacter : byLine).push_back(row);
        }
      }
    }
  }
  std::sort(byCharacter.begin(), byCharacter.end(),
            [](const EventRow& a, const EventRow& b) { return a.page * 1e6 + a.character < b.page * 1e6 + b.character; });
  // Character indexes count from 0 on every page; the event after the text takes the terminating
  // glyph's index (character 2 of page 1).
  const std::vector<EventRow> want = {{0, 0, 0, "delay"}, {0, 2, 1, "delay"}, {1, 2, 1, "delay"}};
  EXPECT_EQ(byCharacter, want);
  EXPECT_EQ(byLine.size(), 3u);
}

TEST_F(VerticesTest, SpriteLimitsAreTracedAndClamped) {
  Settings s;
  s.text = "[spr_five,0,9][spr_five,0,-1]";
  Model(s);
  EXPECT_EQ(LinesWith("Zavadizi: Image speed cannot be more than 4.0 (9)"), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Image speed cannot be less than 0.0 (-1)"), 1);
  const std::vector<Vtx> frames = Vertices(Record(Page(0), 0, 0));
  ASSERT_EQ(frames.size(), 6u * 6) << "five frames, then one of the stopped sprite";
  EXPECT_EQ(frames[0].ny, 4096.0f * 4095 + 320) << "speed clamped to 4, the most its field holds";
  EXPECT_EQ(frames[6 * 5].ny, 320) << "speed clamped to 0";
}

// A long text's buffer grows many times on the way, and in release mode the writers write without
// their checks: the vertices come out the same either way.
TEST_F(VerticesTest, ALongBuildWritesTheSameVerticesInReleaseMode) {
  Settings s;
  const char* const parts[] = {"[c_red]abc de[/c] ", "[scale,2]fg[/scale] h ", "ijk "};
  for (int i = 0; i < 60; ++i) s.text += parts[i % 3];
  std::vector<Vtx> built[2];
  for (int release : {0, 1}) {
    Call("qvl_release_mode", {release});
    Model(s, release != 0 ? "release" : "checked");
    ASSERT_EQ(Records(Page(0)), 1);
    built[release] = Vertices(Record(Page(0), 0, 0));
  }
  Call("qvl_release_mode", {0});
  EXPECT_GT(built[0].size() * sizeof(Vtx), kVertexBufferDefaultBytes + kVertexBufferDefaultBytes / 2);
  EXPECT_EQ(built[1], built[0]);
}

}  // namespace model_vertices_test
}  // namespace
