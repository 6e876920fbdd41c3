// Step 1 of a model build: the text area's limits, line heights, line spacing and the bezier curve's
// arc-length table, from the element's settings.
#include <cmath>

#include "layout_fixture.h"

namespace {
namespace layout_limits_test {

using namespace testing_textlib::layout;
using testing_textlib::ErrorOf;

// Checks step 1 alone, by giving it element settings and reading the limits, line heights, spacing
// and curve table it leaves in the generator state. The cases cover plain values, spacings that
// cannot be parsed, and curves whose length takes the place of the maximum width. The last test
// needs no model: it compares the steps' number equality with the runtime's own comparison.
constexpr double kInf = __builtin_inf();

class LimitsTest : public LayoutTest {
 public:
  // Starts from a fresh Begin each time, so a value left by an earlier case cannot pass for this
  // one's result.
  void Limits(const Settings& s) {
    Begin(s);
    Step(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves);
  }
};

// The padding is taken off twice, once per side: 300 - 20 - 20 = 260 and 200 - 40 = 160. With a
// wrap of 30 the result would be -10, and the limit becomes infinite instead.
TEST_F(LimitsTest, WidthsHeightsLineHeightsAndSpacings) {
  const struct {
    const char* name;
    double wrapWidth, wrapHeight, pad, lineHeightMin, lineHeightMax;
    Value spacing;
    double maxWidth, maxHeight, min, max, add, multiply;
  } cases[] = {
      {"defaults", -1, -1, 0, -1, -1, "100%", kInf, kInf, 1, kInf, 0, 1},
      {"padding off 300", 300, 200, 20, 0, 12, 24, 260, 160, 0, 12, 24, 0},
      {"padding past 30", 30, 30, 20, -5, 40, "150%", kInf, kInf, 1, 40, 0, 1.5},
      {"a wrap within the epsilon of the padding", 40.000001, -1, 20, 3, -1, 0, 0.000001, kInf, 3, kInf, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.wrapWidth = c.wrapWidth;
    s.wrapHeight = c.wrapHeight;
    s.padL = s.padR = s.padT = s.padB = c.pad;
    s.lineHeightMin = c.lineHeightMin;
    s.lineHeightMax = c.lineHeightMax;
    s.lineSpacing = c.spacing;
    Limits(s);
    // Infinity needs the exact comparison, since infinity minus infinity is NaN and EXPECT_NEAR
    // would fail. The finite case needs the tolerance: 40.000001 - 40 is not exactly 0.000001 in
    // binary.
    if (std::isinf(c.maxWidth))
      EXPECT_EQ(Count(v_max_width), c.maxWidth);
    else
      EXPECT_NEAR(Count(v_max_width), c.maxWidth, 1e-9);
    EXPECT_EQ(Count(v_max_height), c.maxHeight);
    EXPECT_EQ(Count(v_lh_min), c.min);
    EXPECT_EQ(Count(v_lh_max), c.max);
    EXPECT_EQ(Count(v_spacing_add), c.add);
    EXPECT_EQ(Count(v_spacing_multiply), c.multiply);
    EXPECT_EQ(StateMember(v_bezier_lengths).Kind(), uint32_t(kKindUndefined)) << "no curve, no table";
  }
}

TEST_F(LimitsTest, BadLineSpacingsAreFatalAndStoreNothing) {
  // Opens with the quote that closes the rejected value, so each expected message is prefix, value
  // and this tail.
  const char* kHelp = "\"\nLine spacing must be number or percentage strings e.g. \"200%\"\n ";
  Settings s;
  // A real limit, so that the 0 checked below shows the step failed before storing any width.
  s.wrapWidth = 100;
  s.lineSpacing = "150";
  Begin(s);
  EXPECT_EQ(ErrorOf([&] { Step(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves); }),
            std::string("Zavadizi:\nCould not parse line spacing \"150") + kHelp);
  EXPECT_EQ(Count(v_max_width), 0) << "nothing stored";

  // Fails by another route than "150", which has no percent sign: here the sign is present, but
  // converting "abc" raises an error that is caught, traced and then reported.
  s.lineSpacing = "abc%";
  Begin(s);
  EXPECT_EQ(ErrorOf([&] { Step(qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves); }),
            std::string("Zavadizi:\nCould not parse line spacing \"abc%") + kHelp);
  const std::vector<std::string> lines = console.Texts();
  // lines.size() stands for "not found". If the trace is missing, traced stays at the end and the
  // comparison below fails.
  size_t traced = lines.size(), fatal = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Zavadizi: {", 0) == 0 && traced == lines.size()) traced = i;
    if (lines[i].find("Could not parse line spacing \"abc%\"") != std::string::npos) fatal = i;
  }
  EXPECT_LT(traced, fatal) << "the caught error is traced first";
  EXPECT_GE(LinesWith("unable to convert string \"abc\" to number"), 1) << "the caught error's message";
  EXPECT_EQ(Count(v_spacing_multiply), 0);
}

TEST_F(LimitsTest, AStraightCurveReplacesTheWidthWithItsLength) {
  Settings s;
  // With the origin as P0, the control points lie 100 apart on the x axis, so the length is 300.
  s.bezier = {100, 0, 200, 0, 300, 0};
  s.wrapWidth = 500;
  Limits(s);
  Value table = StateMember(v_bezier_lengths);
  // Twenty entries bound 19 segments; entry 0 is the start, at length 0.
  ASSERT_EQ(Call("array_length", {table}).Real(), 20);
  EXPECT_EQ(script::At(table, 0).Get().Real(), 0);
  // Evenly spaced control points: B(t).x = 300 t, so entry k is 300 k / 19 (t summed, not k / 19).
  for (int k = 1; k < 20; ++k) EXPECT_NEAR(script::At(table, k).Get().Real(), 300.0 * k / 19, 1e-9) << k;
  EXPECT_NEAR(Count(v_max_width), 300, 1e-9);
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Maximum width (500) has been replaced with Bezier curve length (300.00). "
                      "Use -1 as the maximum width to turn off this warning"),
            1);

  // Without a limit there is nothing to override, so no warning is due; the count stays at 1 from
  // the first run.
  s.wrapWidth = -1;
  Limits(s);
  EXPECT_NEAR(Count(v_max_width), 300, 1e-9) << "replaced without a warning";
  EXPECT_EQ(LinesWith("Warning! Maximum width"), 1);

  // A curve that bends: the table is the polyline's length.
  s.bezier = {0, 100, 100, 100, 100, 0};
  // The points are (0, 0), (0, 100), (100, 100) and (100, 0). The loop omits the terms that are
  // zero and sums the chords between samples at t = k / 19.
  Limits(s);
  table = StateMember(v_bezier_lengths);
  double x = 0, y = 0, length = 0;
  for (int k = 1; k < 20; ++k) {
    const double t = k / 19.0;
    const double nx = 3 * (1 - t) * t * t * 100 + t * t * t * 100;
    const double ny = 3 * (1 - t) * (1 - t) * t * 100 + 3 * (1 - t) * t * t * 100;
    length += std::hypot(nx - x, ny - y);
    x = nx;
    y = ny;
    EXPECT_NEAR(script::At(table, k).Get().Real(), length, 1e-6) << k;
  }

  // P2 lies far away, yet no table is made and the width stays 500: only P1 and P3 decide.
  s.bezier = {50, 20, 999, 999, 50, 20};  // P1 equal to P3
  s.wrapWidth = 500;
  Limits(s);
  EXPECT_EQ(StateMember(v_bezier_lengths).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Count(v_max_width), 500);
}

// The steps' own number equality answers as the script's == does, at the edges of the epsilon, for
// infinities and for NaN.
TEST(StepNumbers, EqualityAnswersAsTheOperatorCompares) {
  const double nan = __builtin_nan("");
  const double e = g_CompareEpsilon;
  // 1 + e and 1 + 2 * e fall on either side of the tolerance around 1. The nested loops take each
  // pair in both orders, and each value with itself, which matters for NaN.
  const double values[] = {0, -0.0, 1, 1 + e, 1 + 2 * e, 1 - e, 1e300, -1e300, kInf, -kInf, nan, e, -e};
  for (double a : values)
    for (double b : values)
      EXPECT_EQ(zavadizi::Eq(a, b), Value_CompareReals(a, b, g_CompareEpsilon) == 0) << a << " == " << b;
}

}  // namespace layout_limits_test
}  // namespace
