// What the text shaders draw, read back from the offscreen device and compared with the same text drawn
// without the feature: a typist's reveal once it is complete, typed out, held at a pause and half way
// through with each ease method; a region's highlight under a shuffled animation; in-line sprites of
// up to 64 frames and more. Each table runs through the text paths that draw it: standard fonts, MSDF
// fonts and fonts baked with an outline or a shadow.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/Timing.h"
#include "element_fixture.h"
#include "scripts/textlib/zavadizi_super.h"

namespace {
namespace reveal_pixels_test {

using namespace testing_textlib::element;
using testing_textlib::Lib;
using Pixels = testing_textlib::TextPixels;

script::Variable v_draw("draw"), v_in("in"), v_out("out"), v_ease("ease"), v_unpause("unpause"),
    v_get_state("get_state"), v_get_paused("get_paused"), v_starting_format("starting_format"),
    v_randomize_animation("randomize_animation"), v_region_set_active("region_set_active");

constexpr int kWidth = 256, kHeight = 48;

// The text paths of a table row: the font the element starts in (none: the default font).
enum class Path { kStandard, kMsdf, kOutline, kShadow };
const char* FontOf(Path path) {
  switch (path) {
    case Path::kStandard:
      return nullptr;
    case Path::kMsdf:
      return "spr_msdf";
    case Path::kOutline:
      return "reveal_outline";
    case Path::kShadow:
      return "reveal_shadow";
  }
  return nullptr;
}

class RevealPixelsTest : public ElementTest {
 public:
  void SetUp() override {
    ElementTest::SetUp();
    Call("variable_global_set", {"reveal_pixels_kept", zavadizi::EmptyArray()});
    // The two baked fonts, from the proportional font: a black outline, a black shadow 2 pixels down
    // and right.
    if (!Lib(qvl_Script_zavadizi_font_exists, "reveal_outline").Bool())
      Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "fnt_sans", "reveal_outline", 0, false, 512);
    if (!Lib(qvl_Script_zavadizi_font_exists, "reveal_shadow").Bool())
      Lib(qvl_Script_zavadizi_font_bake_shadow, "fnt_sans", "reveal_shadow", 2, 2, 0, 1, 0, false);
  }
  void TearDown() override {
    Call("variable_global_set", {"reveal_pixels_kept", Value::Undefined()});
    ElementTest::TearDown();
  }

  // An element of the text in the row's font; `id` keeps apart elements of one text.
  Value Element(const std::string& text, Path path, const std::string& id = "") {
    const Value e = Z(text.c_str(), (id + "_" + std::to_string(int(path))).c_str());
    if (const char* font = FontOf(path)) M(e, v_starting_format, font, Value::Undefined());
    return e;
  }
  Value Typist(bool perLine = false) {
    const Value t = Lib(qvl_Script_zavadizi_typist, perLine);
    Call("array_push", {Call("variable_global_get", {"reveal_pixels_kept"}), t});
    return t;
  }
  // One frame of the game (its delta time one speed unit), the element drawn with the typist; Frame
  // reads the picture back, Step does not.
  void Step(const Value& e, const Value& t) {
    Frames(1);
    g_DeltaTime = 16666;
    const Value surface = Call("surface_create", {kWidth, kHeight});
    Call("surface_set_target", {surface});
    M(e, v_draw, 4, 4, t);
    Call("surface_reset_target");
    Call("surface_free", {surface});
  }
  Pixels Frame(const Value& e, const Value& t) {
    Step(e, t);
    return Drawn(e, t);
  }
  // The element drawn with the typist again in this frame (the typist moves once a frame).
  Pixels Drawn(const Value& e, const Value& t) {
    return DrawnOnSurface(kWidth, kHeight, [&] { M(e, v_draw, 4, 4, t); });
  }
  Pixels Plain(const Value& e) {
    return DrawnOnSurface(kWidth, kHeight, [&] { M(e, v_draw, 4, 4); });
  }
  double State(const Value& t) { return M(t, v_get_state).Real(); }
  // Frames until the typist's state reaches `state` (at most 400); the picture of the first frame that
  // reaches it.
  Pixels RunTo(const Value& e, const Value& t, double state) {
    Step(e, t);
    for (int i = 0; i < 400 && State(t) < state; ++i) Step(e, t);
    EXPECT_EQ(State(t), state);
    return Drawn(e, t);
  }
  // Pixels whose channels differ by more than 2 between the two pictures.
  static int Differing(const Pixels& a, const Pixels& b) {
    int n = 0;
    for (size_t i = 0; i < a.abgr.size() && i < b.abgr.size(); ++i)
      for (int c = 0; c < 4; ++c)
        if (std::abs(int((a.abgr[i] >> (8 * c)) & 0xFF) - int((b.abgr[i] >> (8 * c)) & 0xFF)) > 2) {
          ++n;
          break;
        }
    return n;
  }
  // The sum of the alpha channel over the picture.
  static long AlphaSum(const Pixels& p) {
    long sum = 0;
    for (uint32_t px : p.abgr) sum += px >> 24;
    return sum;
  }
};

// A typist that types in with a fade over three glyphs (the document's typist.in(1, 3)) ends, as its
// state reaches 1, with the text as it is drawn without a typist; typed out, its state reaches 2 with
// nothing drawn. Per line and typing out backwards as well.
TEST_F(RevealPixelsTest, ACompleteRevealDrawsTheWholeTextAndTypingOutHidesIt) {
  struct Row {
    Path path;
    const char* text;
    bool perLine = false, backwards = false;
  };
  const Row rows[] = {
      {Path::kStandard, "Elder: the [wave]river[/wave] is [shake]rising[/shake]! [scale,2]Run![/scale]"},
      {Path::kMsdf, "ABBA AB"},
      {Path::kOutline, "AVA VA"},
      {Path::kShadow, "AVA VA"},
      {Path::kStandard, "One line\nthen two\nthen three", true},
      {Path::kMsdf, "ABBA AB", false, true},
      {Path::kStandard, "One line\nthen two\nthen three", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + std::string(" path ") + std::to_string(int(row.path)) + (row.perLine ? " per line" : "") +
                 (row.backwards ? " backwards" : ""));
    const Value e = Element(row.text, row.path, std::string("complete") + (row.perLine ? "_lines" : "") +
                                                    (row.backwards ? "_backwards" : ""));
    const Value t = Typist(row.perLine);
    M(t, v_in, row.perLine ? 0.25 : 1, row.perLine ? 1 : 3);
    const Pixels early = Frame(e, t);
    const Pixels shown = RunTo(e, t, 1);
    const Pixels plain = Plain(e);
    ASSERT_GT(plain.Lit(), 20);
    EXPECT_LT(early.Lit(), plain.Lit() / 2) << "typing in";
    EXPECT_EQ(Differing(shown, plain), 0) << "the last glyphs are fully shown";
    M(t, v_out, row.perLine ? 0.25 : 1, row.perLine ? 1 : 3, row.backwards);
    Step(e, t);
    const Pixels leaving = Frame(e, t);
    EXPECT_GT(AlphaSum(leaving), AlphaSum(plain) / 2) << "typing out";
    EXPECT_LT(AlphaSum(leaving), AlphaSum(plain) - 255);
    const Pixels hidden = RunTo(e, t, 2);
    EXPECT_EQ(hidden.MaxAlpha(), 0u) << "every glyph typed out";
  }
}

// Held at a pause, the glyphs before it finish their fade: the text up to the pause is drawn as that
// text alone without a typist, for the whole pause; unpaused, the rest types in to the end.
TEST_F(RevealPixelsTest, GlyphsBeforeAPauseFinishTheirFade) {
  struct Row {
    Path path;
    const char* text;
    const char* before;
  };
  const Row rows[] = {
      {Path::kStandard, "ABCD[pause]EFGH", "ABCD"},
      {Path::kMsdf, "ABBA[pause]BAAB", "ABBA"},
      {Path::kOutline, "AVAV[pause]VAVA", "AVAV"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Value e = Element(row.text, row.path, "paused");
    const Value before = Element(row.before, row.path, "before");
    const Value t = Typist();
    M(t, v_in, 1, 3);
    for (int i = 0; i < 10; ++i) Step(e, t);
    ASSERT_TRUE(M(t, v_get_paused).Bool());
    const Pixels held = Frame(e, t);
    EXPECT_EQ(Differing(held, Plain(before)), 0);
    for (int i = 0; i < 30; ++i) Step(e, t);
    EXPECT_EQ(Differing(Frame(e, t), held), 0) << "the pause holds";
    M(t, v_unpause);
    EXPECT_EQ(Differing(RunTo(e, t, 1), Plain(e)), 0);
  }
}

// Half way through the reveal, each ease method draws its own picture (methods 1, 7 and 12 first),
// and each ends with the whole text.
TEST_F(RevealPixelsTest, EachEaseMethodDrawsItsOwnCurve) {
  const int methods[] = {1, 7, 12, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14};
  for (Path path : {Path::kStandard, Path::kMsdf}) {
    SCOPED_TRACE(int(path));
    std::set<long> sums;
    for (int method : methods) {
      SCOPED_TRACE(method);
      const Value e = Element("ABABABAB", path, "ease" + std::to_string(method));
      const Value t = Typist();
      M(t, v_in, 1, 8);
      M(t, v_ease, method, 0, 0, 1, 1, 0, 1);
      for (int i = 0; i < 3; ++i) Step(e, t);
      const long sum = AlphaSum(Frame(e, t));
      for (long seen : sums) EXPECT_GT(std::abs(sum - seen), 200) << "a picture of its own";
      sums.insert(sum);
      EXPECT_EQ(Differing(RunTo(e, t, 1), Plain(e)), 0);
    }
  }
}

// A region's highlight under a shuffled animation lands on the region's own glyphs: the picture is
// the one the same text draws unshuffled, red on "AB" only.
TEST_F(RevealPixelsTest, ARegionHighlightsItsOwnGlyphsUnderAShuffledAnimation) {
  struct Row {
    Path path;
    const char* text;
    const char* region;
  };
  const Row rows[] = {
      {Path::kStandard, "[region,r]AB[/region]CDEFGHIJ", "AB"},
      {Path::kMsdf, "[region,r]AB[/region]BABABABA", "AB"},
      {Path::kOutline, "[region,r]AV[/region]AVAVAVAV", "AV"},
      {Path::kShadow, "[region,r]AV[/region]AVAVAVAV", "AV"},
  };
  auto red = [](uint32_t r, uint32_t g, uint32_t b) { return r > 2 * g + 60 && r > 2 * b + 60; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Value ordered = Element(row.text, row.path, "ordered");
    const Value shuffled = Element(row.text, row.path, "shuffled");
    M(shuffled, v_randomize_animation, true);
    for (const Value& e : {ordered, shuffled}) M(e, v_region_set_active, "r", 0xFF, 1);
    const Pixels straight = Plain(ordered), mixed = Plain(shuffled);
    const int regionEnd = Plain(Element(row.region, row.path, "region")).RightMost() + 1;
    ASSERT_GT(regionEnd, 4);
    EXPECT_GT(straight.Count(0, regionEnd, red), 10);
    EXPECT_EQ(straight.Count(regionEnd + 2, kWidth, red), 0);
    EXPECT_EQ(Differing(mixed, straight), 0);
  }
}

// An animated in-line sprite draws one frame at a time whatever its frame count, first frame and
// speed; more than 64 frames are traced and the first 64 drawn.
TEST_F(RevealPixelsTest, AnInlineSpriteDrawsOneFrameAtATime) {
  struct Row {
    const char* text;
    bool traced;
  };
  const Row rows[] = {
      {"[spr_dots_64]", false},
      {"[spr_dots_63]", false},
      {"[spr_dots_65]", true},
      {"[spr_dots_63,40,1]", false},
      {"[spr_dots_64,63,1]", false},
      {"[spr_dots_63,1,100]", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    console.lines.clear();
    const Value e = Z(row.text);
    std::set<int> frames;
    for (int i = 0; i < 8; ++i) {
      Frames(1);
      const Pixels p = Plain(e);
      EXPECT_EQ(p.Lit(), 4) << "one 2 x 2 dot";
      frames.insert(p.LeftMost() + 1000 * p.Top());
    }
    EXPECT_GT(frames.size(), 1u) << "the frames take turns";
    std::vector<std::string> traced;
    for (const testing_textlib::Line& line : console.lines)
      if (line.text.find("In-line sprites cannot have") != std::string::npos) traced.push_back(line.text);
    EXPECT_EQ(traced, row.traced ? std::vector<std::string>{"Zavadizi: In-line sprites cannot have more than 64 frames "
                                                            "(spr_dots_65)"}
                                 : std::vector<std::string>{});
  }
}

// A decimal colour of infinity is white: the largest integer's low 24 bits.
TEST_F(RevealPixelsTest, ADecimalColourOfInfinityDrawsWhite) {
  const Pixels infinite = Plain(Z("[d#inf]AB")), white = Plain(Z("[d#16777215]AB"));
  ASSERT_GT(white.Lit(), 20);
  EXPECT_GT(white.Mean(0), 200);
  EXPECT_EQ(Differing(infinite, white), 0);
}

}  // namespace reveal_pixels_test
}  // namespace
