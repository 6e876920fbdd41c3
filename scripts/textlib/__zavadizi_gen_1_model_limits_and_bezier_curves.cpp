// __zavadizi_gen_1_model_limits_and_bezier_curves: step 1 of a model's build. Turns the element's
// layout settings into the numbers the later steps lay text out with: the text area's largest width and
// height, the bounds of a line's height, the line spacing as an amount to add and a factor, and the
// arc-length table of the element's bezier curve when it has one.
#include <cmath>

#include "textlib/zavadizi_generator.h"

using script::Call;
using script::CallScript;
using script::Member;
using script::Value;
using zavadizi::kInfinity;

QVL_FUNCTION(array_create);
QVL_FUNCTION(array_copy);
QVL_FUNCTION(sqrt);
QVL_FUNCTION(is_infinity);
QVL_FUNCTION(is_string);
QVL_FUNCTION(string_length);
QVL_FUNCTION(string_char_at);
QVL_FUNCTION(string_copy);
QVL_FUNCTION(real);
QVL_FUNCTION(string);

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__element);
QVL_VARIABLE(__wrap_max_width);
QVL_VARIABLE(__wrap_max_height);
QVL_VARIABLE(__padding_l);
QVL_VARIABLE(__padding_r);
QVL_VARIABLE(__padding_t);
QVL_VARIABLE(__padding_b);
QVL_VARIABLE(__bezier_array);
QVL_VARIABLE(__line_height_min);
QVL_VARIABLE(__line_height_max);
QVL_VARIABLE(__line_spacing);
QVL_VARIABLE(__model_max_width);
QVL_VARIABLE(__model_max_height);
QVL_VARIABLE(__line_spacing_add);
QVL_VARIABLE(__line_spacing_multiply);
QVL_VARIABLE(__bezier_lengths_array);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_1_model_limits_and_bezier_curves);

namespace {

// Entries of the arc-length table: the polyline through 20 points of the curve.
constexpr int32_t kBezierTableLength = 20;
// Twenty points bound 19 equal steps of t, so adding this 19 times takes t from 0 to 1, apart from
// rounding.
constexpr double kBezierStep = 1.0 / 19;

}  // namespace

// Reads the element, works in locals, and stores the limits in the generator state only once the
// line spacing has parsed. The curve comes before the line spacing because its length overrides
// the width computed first.
QVL_SCRIPT(__zavadizi_gen_1_model_limits_and_bezier_curves) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_1_model_limits_and_bezier_curves), var__generator_state,
                               self, other);
  const Value element = Member(generatorState.Object(), var___element).Get();
  TdObjectBase* e = element.Object();

  // The wrap width includes the padding: 200 with 10 on each side leaves 180. A negative result
  // means no limit, so -1 without padding becomes infinity, while exactly 0 stays 0. The height
  // follows the same rule.
  Value modelMaxWidth = Member(e, var___wrap_max_width) - (Member(e, var___padding_l) + Member(e, var___padding_r));
  if (modelMaxWidth < 0) modelMaxWidth = kInfinity;

  Value modelMaxHeight = Member(e, var___wrap_max_height) - (Member(e, var___padding_t) + Member(e, var___padding_b));
  if (modelMaxHeight < 0) modelMaxHeight = kInfinity;

  Value bezierArray = Member(e, var___bezier_array).Get();
  // Entries 0 and 1 are the first control point, 4 and 5 the end point. When the two coincide, as
  // in an array of six zeros, the element counts as having no curve.
  if ((script::At(bezierArray, 0) != script::At(bezierArray, 4)) ||
      (script::At(bezierArray, 1) != script::At(bezierArray, 5))) {
    Value bezier = Call(self, other, fn_array_create, 6);
    Call(self, other, fn_array_copy, bezier, 0, bezierArray, 0, 6);
    const double bx1 = script::At(bezier, 0).Get().Real(), by1 = script::At(bezier, 1).Get().Real();
    const double bx2 = script::At(bezier, 2).Get().Real(), by2 = script::At(bezier, 3).Get().Real();
    const double bx3 = script::At(bezier, 4).Get().Real(), by3 = script::At(bezier, 5).Get().Real();

    // Entry 0 keeps this zero, the distance at the curve's start; the loop fills entries 1 to 19.
    Value lengths = Call(self, other, fn_array_create, kBezierTableLength, 0);
    // The curve starts at the origin, so the cubic formula below has no term for a start point and
    // the three stored points are relative to it.
    double x = 0, y = 0, prevX = 0, prevY = 0;
    double length = 0;
    double t = kBezierStep;
    int32_t i = 1;
    // Each entry is the summed length of the chords so far, so the table never decreases and ends
    // with the total. For 57,0,114,0,171,0 x is 171t, each chord is 9, and the entries run 0, 9,
    // 18 up to 171.
    for (int32_t repeat = 0; repeat < kBezierTableLength - 1; ++repeat) {
      prevX = x;
      prevY = y;
      x = 3 * (1 - t) * (1 - t) * t * bx1 + 3 * (1 - t) * t * t * bx2 + t * t * t * bx3;
      y = 3 * (1 - t) * (1 - t) * t * by1 + 3 * (1 - t) * t * t * by2 + t * t * t * by3;
      const double dx = x - prevX, dy = y - prevY;
      length += Call(self, other, fn_sqrt, dy * dy + dx * dx).Real();
      script::At(lengths, i) = length;
      t += kBezierStep;
      ++i;
    }

    // An unlimited width is already infinity here, so only a finite one that is about to be
    // discarded gives the warning.
    if (modelMaxWidth >= 0 && !Call(self, other, fn_is_infinity, modelMaxWidth).Bool()) {
      CallScript(qvl_Script___zavadizi_trace, self, other,
                 Value("Warning! Maximum width (") + Call(self, other, fn_string, modelMaxWidth) +
                     ") has been replaced with Bezier curve length (" + Call(self, other, fn_string, length) +
                     "). Use -1 as the maximum width to turn off this warning");
    }
    // No padding is taken off the curve's length.
    modelMaxWidth = length;
    Member(generatorState.Object(), var___bezier_lengths_array) = lengths;
  }

  Value lineHeightMin = Member(e, var___line_height_min).Get();
  Value lineHeightMax = Member(e, var___line_height_max).Get();
  // Negative means unset: the minimum falls back to 1 and the maximum to infinity. Zero is kept as
  // given.
  if (lineHeightMin < 0) lineHeightMin = 1;
  if (lineHeightMax < 0) lineHeightMax = kInfinity;

  const Value lineSpacing = Member(e, var___line_spacing).Get();
  Value lineSpacingAdd = 0;
  Value lineSpacingMultiply = 0;
  bool failed = false;
  // A percentage becomes a factor with nothing to add; a plain number becomes an amount to add
  // with a factor of 0.
  if (Call(self, other, fn_is_string, lineSpacing).Bool()) {
    const Value length = Call(self, other, fn_string_length, lineSpacing);
    // String positions count from 1, so the length is also the last character's position.
    if (Call(self, other, fn_string_char_at, lineSpacing, length) != "%") {
      failed = true;
    } else {
      // For "150%" the length is 4, the first 3 characters are read as 150, and the factor is 1.5.
      // Text that real cannot convert raises an error; the handler can only set the flag, since a
      // return inside it would not leave the script.
      script::TryCatch(
          [&] {
            lineSpacingAdd = 0;
            lineSpacingMultiply =
                Call(self, other, fn_real, Call(self, other, fn_string_copy, lineSpacing, 1, length - 1)) / 100;
          },
          [&](const Value& error) {
            CallScript(qvl_Script___zavadizi_trace, self, other, error);
            failed = true;
          });
    }
  } else {
    lineSpacingAdd = lineSpacing;
    lineSpacingMultiply = 0;
  }
  if (failed) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Could not parse line spacing \"", lineSpacing,
               "\"\nLine spacing must be number or percentage strings e.g. \"200%\"");
    return result;
  }

  // Inside this block self is the generator state, so the resolved line heights go there and the
  // element keeps its own settings, negative values included.
  QVL_WITH(generatorState) {
    Member(self, var___model_max_width) = modelMaxWidth;
    Member(self, var___model_max_height) = modelMaxHeight;
    Member(self, var___line_height_min) = lineHeightMin;
    Member(self, var___line_height_max) = lineHeightMax;
    Member(self, var___line_spacing_add) = lineSpacingAdd;
    Member(self, var___line_spacing_multiply) = lineSpacingMultiply;
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_1_model_limits_and_bezier_curves) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_1_model_limits_and_bezier_curves,
                      qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves}});
  return result;
}
