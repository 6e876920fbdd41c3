// alarm_get and alarm_set on the calling instance, and the game speed in both units over the frame
// pacer, with the backwards-time error.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Timing.h"
#include "library/Function_AlarmSpeed.h"
#include "objects/Instance_Class.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// Calls the alarm and game-speed builtins by name and checks them both through their getters and
// in the state they write, the instance's timer array and the global g_GamePacer. CallWith turns a
// name into a builtin id, then runs that builtin with a chosen object as self and other, so one
// helper serves instances and plain structs. The pacer is global, so the fixture saves it before a
// test and puts it back afterwards; without that, a test's last speed would carry over.
class AlarmSpeedTest : public testing_library::StructBuiltinsTest {
 protected:
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    savedPacer_ = g_GamePacer;
  }
  void TearDown() override {
    g_GamePacer = savedPacer_;
    StructBuiltinsTest::TearDown();
  }
  Value CallWith(TdObjectBase* self, const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<const RValue*> pointers;
    // The builtin gets pointers to the vector's own elements, so args must outlive the call.
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(self, self, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  FramePacer savedPacer_;
};

TEST_F(AlarmSpeedTest, AlarmsOfTheCallingInstanceWithinZeroToEleven) {
  // Instances of no object type: alarms belong to every instance.
  CInstance* a = new CInstance(0, 0, 100000, -1, false);
  CInstance* b = new CInstance(0, 0, 100001, -1, false);
  CallWith(a, "alarm_set", {0, 30});
  CallWith(a, "alarm_set", {11, 5.7});
  CallWith(a, "alarm_set", {12, 5});
  CallWith(a, "alarm_set", {-1, 5});
  // An alarm never set and an index outside 0-11 both read as -1. The 5.7 stored at index 11 reads
  // back as 5, and b still has -1 at index 0 after a received 30 there.
  struct Case {
    CInstance* self;
    int index;
    double value;
  } cases[] = {{a, 0, 30}, {a, 11, 5}, {a, 12, -1}, {a, -1, -1}, {b, 0, -1}, {a, 1, -1}};
  for (const Case& c : cases) EXPECT_EQ(CallWith(c.self, "alarm_get", {c.index}).Real(), c.value) << c.index;
  for (int32_t i = 1; i < 11; ++i) EXPECT_EQ(a->timer[i], -1) << "indexes outside 0-11 write nothing";
  // A struct has no alarms.
  CallWith(caller_, "alarm_set", {0, 9});
  EXPECT_EQ(CallWith(caller_, "alarm_get", {0}).Real(), -1);
  // Left to the collector.
  (void)b;
}

TEST_F(AlarmSpeedTest, GameSpeedInFramesAndMicroseconds) {
  CallWith(caller_, "game_set_speed", {60, 0});
  EXPECT_EQ(g_GamePacer.fps, 60);
  EXPECT_EQ(CallWith(caller_, "game_get_speed", {0}).Real(), 60);
  // Unit 1 is the length of a frame in microseconds: 60 frames a second gives 1000000 / 60, about
  // 16666.67.
  EXPECT_EQ(CallWith(caller_, "game_get_speed", {1}).Real(), 1000000.0 / 60);
  CallWith(caller_, "game_set_speed", {16667, 1});
  EXPECT_EQ(CallWith(caller_, "game_get_speed", {0}).Real(), 1000000.0 / 16667);
  EXPECT_NEAR(CallWith(caller_, "game_get_speed", {0}).Real(), 59.998, 0.001);
  CallWith(caller_, "game_set_speed", {30, 2});
  EXPECT_EQ(g_GamePacer.fps, 1000000.0 / 16667) << "an unknown unit changes nothing";
  // Zero is accepted even with the unknown unit 5, and it then reads as 0 in either unit instead
  // of being divided into 1000000.
  CallWith(caller_, "game_set_speed", {0, 5});
  EXPECT_EQ(g_GamePacer.fps, 0);
  for (int unit : {0, 1, 7}) EXPECT_EQ(CallWith(caller_, "game_get_speed", {unit}).Real(), 0) << unit;

  EXPECT_EQ(ErrorOf([&] { CallWith(caller_, "game_set_speed", {-1, 0}); }),
            "game_set_speed() - game time can't run backwards");
  // With errors suppressed the refused call comes back here, so the pacer can be checked after it:
  // -30 must not replace the 30.
  g_bErrorsSuppressed = true;
  CallWith(caller_, "game_set_speed", {30, 0});
  CallWith(caller_, "game_set_speed", {-30, 0});
  EXPECT_EQ(g_GamePacer.fps, 30) << "a refused speed leaves the pacer alone";
}

}  // namespace
