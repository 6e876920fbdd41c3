// The animcurve builtins and the members of curves, channels and points as compiled scripts use them:
// a curve built from new channels and points and evaluated, lookups of channels by index and name, the
// curve table through animcurve_exists and animcurve_destroy, and every error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/AnimCurve_Function.h"
#include "anim_builtins.h"
#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "core/Function_Struct.h"
#include "objects/objects_fixture.h"
#include "room/Function_Resource.h"
#include "script/Script.h"

namespace {
namespace animcurve_builtins_test {

using script::Value;
using testing_core::ErrorOf;

// Each entry here gives the scripts below a handle, fn_ plus the name for a builtin and var_ plus
// the name for a member. A builtin or member has to be listed before a script can use it.
QVL_FUNCTION(animcurve_get);
QVL_FUNCTION(animcurve_get_channel);
QVL_FUNCTION(animcurve_get_channel_index);
QVL_FUNCTION(animcurve_channel_evaluate);
QVL_FUNCTION(animcurve_create);
QVL_FUNCTION(animcurve_destroy);
QVL_FUNCTION(animcurve_exists);
QVL_FUNCTION(animcurve_channel_new);
QVL_FUNCTION(animcurve_point_new);
QVL_VARIABLE(name);
QVL_VARIABLE(channels);
QVL_VARIABLE(points);
QVL_VARIABLE(posx);
QVL_VARIABLE(value);
QVL_VARIABLE(iterations);
QVL_VARIABLE(type);

// The value starts undefined and is turned into an array before the first write. Items go in by
// ascending index, so the array's length ends equal to the number of items.
Value ArrayOf(const std::vector<Value>& items) {
  Value array = Value::Undefined();
  RValue_MakeArray(array.Raw());
  for (size_t i = 0; i < items.size(); ++i) script::At(array, int32_t(i)) = items[i];
  return array;
}

// make_curve(name): a curve named name with channels "x" (linear through (0, 0) and (1, 10)) and "y"
// (linear through (0, 4) and (1, 4)).
QVL_SCRIPT(make_curve) {
  QVL_FRAME;
  Value curve = script::Call(self, other, fn_animcurve_create);
  std::vector<Value> made;
  // Row c belongs to channel c and column p is the value at posx p. Row 0 climbs from 0 to 10, and
  // row 1 stays at 4.
  const double values[2][2] = {{0, 10}, {4, 4}};
  for (int c = 0; c < 2; ++c) {
    Value channel = script::Call(self, other, fn_animcurve_channel_new);
    script::Target(channel, var_name) = Value(c == 0 ? "x" : "y");
    std::vector<Value> pts;
    for (int p = 0; p < 2; ++p) {
      Value point = script::Call(self, other, fn_animcurve_point_new);
      script::Target(point, var_posx) = Value(double(p));
      script::Target(point, var_value) = Value(values[c][p]);
      pts.push_back(point);
    }
    // The points go in as one whole array once both are filled, because the points member refuses
    // writes to a single element.
    script::Target(channel, var_points) = ArrayOf(pts);
    made.push_back(channel);
  }
  script::Target(curve, var_channels) = ArrayOf(made);
  // AnimCurve_Find looks a curve up by this name, so the tests that search the table depend on the
  // argument being stored here.
  script::Target(curve, var_name) = script::Arg(argc, argv, 0);
  return script::Return(result, curve);
}

// call(k, a, b): one builtin with the given arguments (argument count by k's table below).
QVL_SCRIPT(call_builtin) {
  QVL_FRAME;
  // Each odd k calls the same builtin as the even k before it with the last argument left out,
  // which is how the argument count errors are reached.
  const int32_t k = int32_t(script::Arg(argc, argv, 0).Real());
  const Value a = script::Arg(argc, argv, 1), b = script::Arg(argc, argv, 2);
  switch (k) {
    case 0: return script::Return(result, script::Call(self, other, fn_animcurve_get, a));
    case 1: return script::Return(result, script::Call(self, other, fn_animcurve_get));
    case 2: return script::Return(result, script::Call(self, other, fn_animcurve_get_channel, a, b));
    case 3: return script::Return(result, script::Call(self, other, fn_animcurve_get_channel, a));
    case 4: return script::Return(result, script::Call(self, other, fn_animcurve_get_channel_index, a, b));
    case 5: return script::Return(result, script::Call(self, other, fn_animcurve_get_channel_index, a));
    case 6: return script::Return(result, script::Call(self, other, fn_animcurve_channel_evaluate, a, b));
    case 7: return script::Return(result, script::Call(self, other, fn_animcurve_channel_evaluate, a));
    case 8: return script::Return(result, script::Call(self, other, fn_animcurve_destroy, a));
    case 9: return script::Return(result, script::Call(self, other, fn_animcurve_destroy));
    case 10: return script::Return(result, script::Call(self, other, fn_animcurve_exists, a));
    case 11: return script::Return(result, script::Call(self, other, fn_animcurve_exists));
    // No test expects -99, so a wrong k shows up as a failed comparison instead of passing for a
    // builtin's -1 or 0.
    default: return script::Return(result, Value(-99.0));
  }
}

// get_member(object, k, index): name (0), channels (1), points (2), iterations (3), value (4); index < 0
// reads the whole member.
QVL_SCRIPT(get_member) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real());
  const int32_t index = int32_t(script::Arg(argc, argv, 2).Real());
  // The position in this table is the member number k, and k is not checked, so it must be 0 to 4.
  // set_member has its own copy, which must keep the same order.
  const NameIdRecord* vars[] = {&var_name, &var_channels, &var_points,
                                 &var_iterations, &var_value};
  const int32_t i = index < 0 ? kNoArrayIndex : index;
  return script::Return(result, script::Target(o, *vars[k], i).Get());
}

// set_member(object, k, value, index): as get_member, writing.
QVL_SCRIPT(set_member) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real());
  const int32_t index = int32_t(script::Arg(argc, argv, 3).Real());
  const NameIdRecord* vars[] = {&var_name, &var_channels, &var_points,
                                 &var_iterations, &var_value};
  // The index is argument 3 here and the value argument 2, whereas get_member takes the index as
  // argument 2.
  script::Target(o, *vars[k], index < 0 ? kNoArrayIndex : index) = script::Arg(argc, argv, 2);
  return script::Return(result, Value(0.0));
}

// Calls a compiled script directly, with null for self and other. The pointers are taken after
// args is complete and args lives until the return, so they stay valid for the whole call. The
// result starts undefined.
Value RunScript(CompiledFunction f, std::vector<Value> args) {
  std::vector<RValue*> pointers;
  for (Value& a : args) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  f(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}
// Both arguments are always passed on, as the number 0 when left out, so call_builtin finds all
// three of its arguments whatever k needs.
Value Call(int32_t k, Value a = Value(0.0), Value b = Value(0.0)) {
  return RunScript(qvl_Script_call_builtin, {Value(double(k)), a, b});
}
Value Get(const Value& o, int32_t k, int32_t index = -1) {
  return RunScript(qvl_Script_get_member, {o, Value(double(k)), Value(double(index))});
}
void Set(const Value& o, int32_t k, const Value& v, int32_t index = -1) {
  RunScript(qvl_Script_set_member, {o, Value(double(k)), v, Value(double(index))});
}

// The builtins are registered before the objects fixture is set up. The curve table is cleared
// before that fixture is torn down, so curves made by one test are not found by name or index in
// the next.
class AnimCurveBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    testing_anim::RegisterAnimBuiltins();
    ObjectsTest::SetUp();
  }
  void TearDown() override {
    CAnimCurveManager::Clear();
    ObjectsTest::TearDown();
  }
};

TEST_F(AnimCurveBuiltinsTest, ACurveBuiltFromNewChannelsAndPointsEvaluates) {
  Value curve = RunScript(qvl_Script_make_curve, {Value("bounce")});
  // The kind is asserted first because the cast of pObj on the next line is only meaningful for a
  // struct value.
  ASSERT_EQ(RValue_GetKind(curve.Raw()), kKindStruct);
  const auto* c = static_cast<CAnimCurve*>(curve.Raw()->pObj);
  EXPECT_EQ(c->m_kind, kObjAnimCurve);
  EXPECT_EQ(AnimCurve_Find("bounce"), c->m_index);
  EXPECT_STREQ(AnimCurve_GetName(c->m_index), "bounce");
  EXPECT_EQ(Get(curve, 0).Text(), std::string("bounce"));
  Value x = Call(2, curve, Value("x"));
  Value y = Call(2, curve, Value(1.0));
  // Channel x runs from (0, 0) to (1, 10), so 0.25 gives 0.25 * 10 = 2.5.
  EXPECT_EQ(Call(6, x, Value(0.25)).Real(), 2.5);
  // Left of the first point the first point's value holds; continuing the line would have given
  // -30.
  EXPECT_EQ(Call(6, x, Value(-3.0)).Real(), 0.0);
  EXPECT_EQ(Call(6, y, Value(0.7)).Real(), 4.0);
  EXPECT_EQ(Call(4, curve, Value("y")).Real(), 1.0);
  EXPECT_EQ(Call(4, curve, Value("z")).Real(), -1.0);
  EXPECT_EQ(Call(2, curve, Value("z")).Real(), -1.0);  // no channel of that name: no error
  EXPECT_TRUE(Call(0, Value(double(c->m_index))) == curve);
  // Members read back: the channel list, one point of it, and a point's value.
  Value list = Get(curve, 1);
  ASSERT_EQ(RValue_GetKind(list.Raw()), kKindArray);
  EXPECT_EQ(list.Raw()->pRefArray->m_length, 2);
  Value point = Get(x, 2, 1);
  EXPECT_EQ(Get(point, 4).Real(), 10.0);
  // A point's change is seen by the next evaluation; iterations empty the cache.
  Set(point, 4, Value(20.0));
  // With the end point raised to 20 the middle is 10. Samples kept from before the change would
  // still give 5.
  EXPECT_EQ(Call(6, x, Value(0.5)).Real(), 10.0);
  Set(x, 3, Value(4.0));
  // The count is read from the object before the channel is evaluated again, since an evaluation
  // may fill the cache anew.
  EXPECT_EQ(static_cast<CAnimCurveChannel*>(x.Raw()->pObj)->m_sampleCount, 0);
  EXPECT_EQ(Get(x, 3).Real(), 4.0);
}

TEST_F(AnimCurveBuiltinsTest, TheCurveTableThroughExistsAndDestroy) {
  Value first = RunScript(qvl_Script_make_curve, {Value("a")});
  Value second = RunScript(qvl_Script_make_curve, {Value("b")});
  // The index is noted while the curve is still in the table. The value first keeps its reference
  // after the destroy, so the test can ask about both the struct and the bare index.
  const int32_t index = static_cast<CAnimCurve*>(first.Raw()->pObj)->m_index;
  EXPECT_EQ(Call(10, first).Real(), 1.0);
  EXPECT_EQ(Call(10, Value(double(index))).Real(), 1.0);
  // Here -1 is the answer of a successful destroy, not a failure code; the two exists checks that
  // follow show that the curve is gone.
  EXPECT_EQ(Call(8, Value(double(index))).Real(), -1.0);
  EXPECT_EQ(Call(10, first).Real(), 0.0);
  EXPECT_EQ(Call(10, Value(double(index))).Real(), 0.0);
  EXPECT_EQ(AnimCurve_Find("a"), -1);
  // The freed slot is taken again.
  Value third = RunScript(qvl_Script_make_curve, {Value("c")});
  // Curve b still holds its own slot, so c gets the one a left. An index kept after a destroy can
  // therefore come to name a different curve.
  EXPECT_EQ(static_cast<CAnimCurve*>(third.Raw()->pObj)->m_index, index);
  // A channel lookup on an index that names no curve returns -1 quietly.
  EXPECT_EQ(Call(2, Value(40.0), Value(0.0)).Real(), -1.0);
  // The flag is set by hand to stand for a curve from the game data. The destroy must fail and
  // leave the curve in the table, as the last check confirms.
  static_cast<CAnimCurve*>(second.Raw()->pObj)->m_fromGameData = true;
  EXPECT_EQ(ErrorOf([&] { Call(8, second); }),
            "animcurve_destroy() - can't delete a curve loaded from the game data");
  EXPECT_EQ(Call(10, second).Real(), 1.0);
}

TEST_F(AnimCurveBuiltinsTest, ErrorsOfTheBuiltins) {
  Value curve = RunScript(qvl_Script_make_curve, {Value("e")});
  // One valid curve, channel and point are enough for the type errors: the table passes a point
  // where a curve is wanted and a curve where a channel is wanted.
  Value channel = Call(2, curve, Value(0.0));
  Value point = Get(channel, 2, 0);
  const struct {
    int32_t k;
    Value a, b;
    const char* error;
  } cases[] = {
      {1, Value(0.0), Value(0.0), "animcurve_get() - requires a curve ID"},
      {0, Value(40.0), Value(0.0), "animcurve_get() - specified curve not valid"},
      {0, point, Value(0.0), "animcurve_get() - specified curve not valid"},
      {3, curve, Value(0.0), "animcurve_get_channel() - wrong number of arguments"},
      {2, point, Value(0.0),
       "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
      {2, curve, Value(5.0), "animcurve_get_channel() - specified channel index out of range"},
      {2, curve, Value(-1.0), "animcurve_get_channel() - specified channel index out of range"},
      {5, curve, Value(0.0), "animcurve_get_channel_index() - wrong number of arguments"},
      {4, Value(40.0), Value("x"), "animcurve_get_channel_index() - specified curve not valid"},
      {4, curve, Value(1.0), "animcurve_get_channel_index() - second parameter must be a channel name"},
      {7, channel, Value(0.0), "animcurvechannel_evaluate() - wrong number of arguments"},
      {6, curve, Value(0.5), "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
      {6, Value(3.0), Value(0.5), "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
      {9, curve, Value(0.0), "animcurve_destroy() - requires a curve ID or object"},
      {8, Value(40.0), Value(0.0), "animcurve_destroy() - specified curve not valid"},
      {11, curve, Value(0.0), "animcurve_exists() - requires an animcurve ID or struct"},
  };
  // Where k is odd, b is not passed on, and for 1, 9 and 11 neither is a, so those columns are
  // fillers. Index 40 is an error for animcurve_get, yet animcurve_get_channel answers it with -1.
  // A failure prints k to identify the row.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Call(c.k, c.a, c.b); }), c.error) << c.k;
}

TEST_F(AnimCurveBuiltinsTest, MemberErrorsLeaveTheObjectsUnchanged) {
  Value curve = RunScript(qvl_Script_make_curve, {Value("m")});
  Value channel = Call(2, curve, Value(0.0));
  Value point = Get(channel, 2, 0);
  auto* c = static_cast<CAnimCurve*>(curve.Raw()->pObj);
  auto* ch = static_cast<CAnimCurveChannel*>(channel.Raw()->pObj);
  // Two channels have indexes 0 and 1, so 2 is the smallest index out of range.
  EXPECT_EQ(ErrorOf([&] { Get(curve, 1, 2); }), "Trying to access entry 2 in an array with 2 elements");
  // The index works out as 5. A negative one would not reach the range check, because get_member
  // turns it into a read of the whole member.
  EXPECT_EQ(ErrorOf([&] { Get(channel, 2, -2 + 7); }), "Trying to access entry 5 in an array with 2 elements");
  // Index 0 is in range and the value is a real channel, so the refusal concerns element writes as
  // such; a channel list is replaced whole.
  EXPECT_EQ(ErrorOf([&] { Set(curve, 1, channel, 0); }),
            "Can't currently set an individual element of the channels property");
  EXPECT_EQ(ErrorOf([&] { Set(channel, 2, point, 0); }),
            "Can't currently set an individual element of the points property");
  // Entry 0 is valid and entry 1 is a point, so the message shows that entries are counted from 0
  // and checked one by one.
  EXPECT_EQ(ErrorOf([&] { Set(curve, 1, ArrayOf({channel, point})); }),
            "Entry 1 in array passed to channels property is not an animation curve channel");
  EXPECT_EQ(ErrorOf([&] { Set(channel, 2, ArrayOf({point, channel})); }),
            "Entry 1 in array passed to points property is not a point");
  EXPECT_EQ(ErrorOf([&] { Get(curve, 0, 1); }), "trying to index a property which is not an array");
  EXPECT_EQ(c->m_channelCount, 2);
  EXPECT_EQ(ch->m_pointCount, 2);
  // A value that is not an array is ignored.
  Set(curve, 1, Value(3.0));
  EXPECT_EQ(c->m_channelCount, 2);
  // A valid array replaces the list instead of adding to it, so the count drops from 2 to 1.
  Set(curve, 1, ArrayOf({channel}));
  EXPECT_EQ(c->m_channelCount, 1);
}

}  // namespace animcurve_builtins_test
}  // namespace
