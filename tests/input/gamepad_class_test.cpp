// The pad record: dead zones and negated axes, buttons over frames, the threshold, axes used as
// buttons, resizing and hats, the connection events that reach a compiled System Event handler
// (once per change, pad_index -1 off the table), the restart's rediscovery, and the pad table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamepad_fixture.h"

// Tests the pad record directly, with no device behind it: each test feeds Update arrays of raw
// values and reads back axes, buttons and edges. Connection changes take a longer path:
// SetConnected queues an event, PadEvents runs the asynchronous pass, and the handler below
// appends the event's type and slot to g_padEvents, which PadEvents returns. PadEvents empties
// that list first, so a test sees just the events posted since its last call.
QVL_FUNCTION(ds_map_find_value);

// The System Event handler of obj_gp_system, as a game would write it.
QVL_EVENT(obj_gp_system, Other, 75) {
  QVL_FRAME;
  const script::Value map = script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")}).Get();
  const script::Value type = script::Call(self, other, fn_ds_map_find_value, map, "event_type");
  const script::Value pad = script::Call(self, other, fn_ds_map_find_value, map, "pad_index");
  testing_input::g_padEvents.push_back(std::string(type.Text()) + " " + std::to_string(int(pad.Real())));
}

namespace {
namespace gamepad_class_test {

using testing_input::GamepadTest;
using Texts = std::vector<std::string>;

// A connected pad of 2 buttons and 2 axes, off the table.
struct Pad {
  Pad() {
    // Connect before the first Update, since a disconnected pad reports counts of 0. This also
    // queues a discovery event, which the next line drops.
    pad.SetConnected(true);
    Async_ClearList();
  }
  void Frame(float b0, float b1, float a0, float a1) {
    const float buttons[] = {b0, b1}, axes[] = {a0, a1};
    pad.Update(buttons, axes);
  }
  CGamepad pad{2, 2};
};

// Travel beyond the dead zone is stretched back to the full range, sign kept: with a zone of 0.25,
// 0.625 gives (0.625 - 0.25) / (1 - 0.25) = 0.5. A zone of 1 would make that divisor 0, yet a full
// -1 must still read -1.
TEST_F(GamepadTest, DeadZonesRescaleTheTravelAndBit15Negates) {
  const struct {
    float deadZone, value;
    int32_t index;
    float expected;
  } cases[] = {
      {0.25f, 0.2f, 0, 0.0f},  {0.25f, 0.25f, 0, 0.0f},  {0.25f, 0.625f, 0, 0.5f},     {0.25f, -1.0f, 0, -1.0f},
      {0.25f, 0.625f, 0x8000, -0.5f}, {1.0f, 0.99f, 0, 0.0f}, {1.0f, -1.0f, 0, -1.0f}, {0.0f, -0.3f, 0, -0.3f},
      {0.0f, 0.5f, 0x8001, 0.0f},  // axis 1 is at 0
      {0.0f, 0.5f, 2, 0.0f},       // beyond the axis count
      {0.0f, 0.5f, -1, 0.0f},
  };
  for (const auto& c : cases) {
    Pad p;
    p.pad.m_axisDeadZone = c.deadZone;
    p.Frame(0, 0, c.value, 0);
    EXPECT_FLOAT_EQ(p.pad.GetAxisValue(c.index), c.expected) << c.deadZone << " " << c.value << " " << c.index;
  }
  // Bit 12 reads a button as an axis.
  Pad p;
  p.Frame(0, 0.75f, 0, 0);
  EXPECT_FLOAT_EQ(p.pad.GetAxisValue(0x1000 | 1), 0.75f);
  EXPECT_FLOAT_EQ(p.pad.GetAxisValue(0x1000 | 2), 0.0f);
}

TEST_F(GamepadTest, ButtonEdgesComeOncePerTransitionAndThresholdZeroHoldsEveryButton) {
  Pad p;
  const float held[] = {0, 1, 1, 1, 0, 0};
  std::string trace;
  for (float v : held) {
    p.Frame(v, 0, 0, 0);
    // Each frame adds three digits: down, pressed, released. The first held frame gives 110, later
    // ones 100, and the frame of letting go 001.
    trace += std::to_string(p.pad.ButtonDown(0)) + std::to_string(p.pad.ButtonPressed(0)) +
             std::to_string(p.pad.ButtonReleased(0)) + " ";
  }
  EXPECT_EQ(trace, "000 110 100 100 001 000 ");
  EXPECT_FALSE(p.pad.ButtonDown(2)) << "beyond the button count";
  EXPECT_FALSE(p.pad.ButtonDown(-1));
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(-1), 0.0f);
  // No frame follows this change, so ButtonDown must compare with the threshold when asked, not at
  // Update.
  p.pad.m_buttonThreshold = 0.0f;
  EXPECT_TRUE(p.pad.ButtonDown(1)) << "a value of 0 reaches a threshold of 0";
  EXPECT_FALSE(p.pad.ButtonDown(5)) << "but a button that does not exist is never down";
}

TEST_F(GamepadTest, AnAxisActsAsAButtonBeyondTheDeadZoneInEachDirection) {
  Pad p;
  p.pad.m_axisDeadZone = 0.2f;
  // In a button index, bit 12 selects an axis, bit 13 its negative half, and the low bits the axis
  // number: 0x1001 and 0x3001 both read axis 1.
  const int32_t positive = 0x1000 | 1, negative = 0x1000 | 0x2000 | 1;
  p.Frame(0, 0, 0, 0.3f);
  // Past the dead zone the button value is the raw 0.3, not the rescaled (0.3 - 0.2) / 0.8 = 0.125
  // that an axis read would give.
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(positive), 0.3f);
  EXPECT_FALSE(p.pad.ButtonDown(positive));
  p.Frame(0, 0, 0, 0.6f);
  EXPECT_TRUE(p.pad.ButtonDown(positive));
  EXPECT_TRUE(p.pad.ButtonPressed(positive));
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(negative), 0.0f);
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(positive | 0x4000), 0.6f) << "bit 14 is cleared from the axis";
  p.Frame(0, 0, 0, -0.7f);
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(negative), 0.7f);
  // The positive half fell from 0.6 to 0 as the stick crossed to -0.7, which counts as a release.
  EXPECT_TRUE(p.pad.ButtonReleased(positive));
  EXPECT_FLOAT_EQ(p.pad.GetButtonValue(0x1000 | 2), 0.0f) << "beyond the axis count";
}

TEST_F(GamepadTest, ResizingKeepsValuesHatsReadInRangeAndSettingsClamp) {
  CGamepad pad(1, 1);
  pad.SetConnected(true);
  const float b[] = {1}, a[] = {0.5f};
  pad.Update(b, a);
  pad.ResizeWithHats(3, 2, 1);
  EXPECT_EQ(pad.ButtonCount(), 3);
  EXPECT_EQ(pad.AxisCount(), 2);
  EXPECT_EQ(pad.HatCount(), 1);
  EXPECT_FLOAT_EQ(pad.GetButtonValue(0), 1.0f);
  EXPECT_FLOAT_EQ(pad.GetButtonValue(2), 0.0f) << "added elements start at 0";
  const float b3[] = {0, 0, 1}, a2[] = {0, 0};
  const int32_t hats[] = {6};
  // The arrays must match the resized counts: 3 buttons, 2 axes, 1 hat. Button 0 drops from 1 to 0
  // here, so the release checked below depends on its old value surviving the resize.
  pad.UpdateWithHats(b3, a2, hats);
  EXPECT_EQ(pad.GetHatValue(0), 6);
  EXPECT_EQ(pad.GetHatValue(1), 0);
  EXPECT_EQ(pad.GetHatValue(-1), 0);
  EXPECT_TRUE(pad.ButtonReleased(0));
  pad.SetVibration(-0.5f, 2.0f);
  EXPECT_EQ(pad.VibrationLeft(), 0.0f);
  EXPECT_EQ(pad.VibrationRight(), 1.0f);
  const std::string longText(600, 'x');
  pad.SetDescription(longText.c_str());
  EXPECT_EQ(std::strlen(pad.GetDescription()), 512u);
  pad.SetDescription(nullptr);
  EXPECT_EQ(std::strlen(pad.GetDescription()), 512u) << "no text changes nothing";
  // No code of this platform makes options.
  RValue v;
  RValue_InitReal(&v, 1);
  EXPECT_EQ(pad.FindOption("light"), nullptr);
  EXPECT_FALSE(pad.SetOption("light", &v));
  Async_ClearList();
}

TEST_F(GamepadTest, ConnectionChangesReachTheSystemEventOnceWithTheSlot) {
  Gamepad_SetCount(3);
  EXPECT_NE(output.text.find("Attempting to set gamepadcount to 3\n"), std::string::npos);
  EXPECT_EQ(Gamepad_Get(1), nullptr) << "new entries are empty";
  g_Gamepads[2] = new CGamepad(2, 2);
  // The pad is in the table before it connects, because the event carries its slot; the stray pad
  // below, in no slot, reports -1.
  CGamepad* pad = g_Gamepads[2];
  pad->SetConnected(true);
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered 2"}));
  const float b[] = {1, 1}, a[] = {0.5f, -0.5f};
  pad->Update(b, a);
  // The second Update makes the previous frame held too, so a disconnect that cleared just the
  // current frame would show up as a release.
  pad->Update(b, a);
  pad->SetConnected(false);
  pad->SetConnected(false);
  EXPECT_EQ(PadEvents(), (Texts{"gamepad lost 2"})) << "setting it disconnected again posts nothing";
  EXPECT_FALSE(pad->ButtonDown(0));
  EXPECT_FALSE(pad->ButtonReleased(0)) << "both frames read 0";
  EXPECT_EQ(pad->GetAxisValue(1), 0.0f);
  EXPECT_EQ(pad->ButtonCount(), 0) << "counts read 0 while disconnected";

  CGamepad stray(1, 1);
  stray.SetConnected(true);
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered -1"}));

  // A restart tells the game of every connected pad again, in slot order.
  g_Gamepads[0] = new CGamepad(1, 1);
  // Slot 1 stays null, so the repeat below must step over an empty entry.
  g_Gamepads[0]->SetConnected(true);
  pad->SetConnected(true);
  PadEvents();
  Gamepad_PostDiscoveredForAll();
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered 0", "gamepad discovered 2"}));
}

}  // namespace gamepad_class_test
}  // namespace
