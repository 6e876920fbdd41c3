// The gamepad slots over real device paths: virtual devices of the platform layer stand for an
// Xbox-type controller (slot 0: layout, triggers, stick up through the constant, motors every frame,
// values frozen without focus or without the header's gamepad bit) and raw joysticks (slot 4 with
// the derived GUID, hats, a mapping's layout, replugging into a free slot, a lost device, a ninth
// joystick waiting for a slot, "-nodirectinput").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamepad_fixture.h"

namespace {
namespace gamepad_devices_test {

using testing_input::GamepadTest;
using Texts = std::vector<std::string>;

// Standard controller numbering of the virtual devices.
constexpr int32_t kVA = 0, kVLeftY = 1, kVLeftTrigger = 4;
constexpr int32_t kRightShift = 2;  // hat mask: right

plat::VirtualPadDesc XboxPad() {
  plat::VirtualPadDesc d;
  d.controller = true;
  d.vendor = 0x045E;
  d.product = 0x028E;
  d.name = "Virtual pad";  // (a name with the maker's product name in it would take another layout)
  d.buttons = 15;
  d.axes = 6;
  return d;
}

plat::VirtualPadDesc Box(const char* name = "Conversion box", int32_t buttons = 11, int32_t axes = 2) {
  plat::VirtualPadDesc d;
  d.vendor = 0x0F30;
  d.product = 0x010A;
  d.name = name;
  d.buttons = buttons;
  d.axes = axes;
  d.hats = 1;
  return d;
}

class GamepadDevicesTest : public GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    Gamepad_LoadXInput();
    ASSERT_TRUE(Gamepad_HasXInput()) << "the SDL joystick support starts without devices or a display";
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    GamepadTest::TearDown();
  }
  static void DeviceChange() {
    plat::WindowMessage m;
    m.kind = plat::WindowMessageKind::kDeviceChange;
    MainWindowProc(m);
  }
  testing_core::CaptureConsole debug;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(GamepadDevicesTest, AnXboxTypeControllerTakesSlot0InTheStandardLayout) {
  const int32_t x = plat::Gamepad_AttachVirtual(XboxPad());
  ASSERT_GE(x, 0);
  CreateWindowPads();
  ASSERT_EQ(g_GamepadCount, 12);
  CGamepad* pad = Gamepad_Get(0);
  ASSERT_TRUE(pad->IsConnected());
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered 0"}));
  EXPECT_STREQ(pad->GetDescription(), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(pad->GetGUID(), nullptr);
  EXPECT_EQ(pad->ButtonCount(), 16);
  EXPECT_EQ(pad->AxisCount(), 4);
  for (int32_t s = 4; s < 12; ++s) EXPECT_FALSE(Gamepad_Get(s)->IsConnected()) << "never also a raw joystick";

  plat::Gamepad_SetVirtualButton(x, kVA, true);
  plat::Gamepad_SetVirtualAxis(x, kVLeftY, -32768);  // pushed fully up
  plat::Gamepad_SetVirtualAxis(x, kVLeftTrigger, 32767);
  IO_Update();
  EXPECT_TRUE(pad->ButtonPressed(Gamepad_MapButton(0, 32769))) << "face button 1 is A";
  EXPECT_TRUE(pad->ButtonDown(12));
  EXPECT_FLOAT_EQ(pad->GetButtonValue(10), 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(pad->GetAxisValue(1), 32767.0f / 32768.0f) << "the raw y grows upwards";
  EXPECT_FLOAT_EQ(pad->GetAxisValue(Gamepad_MapAxis(0, 32786)), -32767.0f / 32768.0f) << "up reads negative";
  plat::Gamepad_SetVirtualAxis(x, kVLeftTrigger, 1);  // half pressed: 16384 of 32767
  IO_Update();
  EXPECT_FLOAT_EQ(pad->GetButtonValue(10), 0.5f);
  EXPECT_TRUE(pad->ButtonDown(10)) << "half a trigger counts as down";

  // The motors get the strengths every frame.
  pad->SetVibration(0.5f, 1.0f);
  IO_Update();
  uint16_t left = 0, right = 0;
  int32_t requests = 0;
  plat::Gamepad_LastVirtualRumble(&left, &right, &requests);
  EXPECT_EQ(left, 32767);
  EXPECT_EQ(right, 65535);

  // Without focus the values stay and pressed is not renewed.
  g_GamepadNeighbours.windowActive = [] { return false; };
  plat::Gamepad_SetVirtualButton(x, kVA, false);
  IO_Update();
  EXPECT_TRUE(pad->ButtonDown(12));
  EXPECT_FALSE(pad->ButtonReleased(12));
  g_GamepadNeighbours.windowActive = Gamepad_Neighbours_Defaults().windowActive;
  IO_Update();
  EXPECT_TRUE(pad->ButtonReleased(12));

  // Unplugged, the slot is lost at the next device change; plugged again it comes back.
  plat::Gamepad_DetachVirtual(x);
  DeviceChange();
  EXPECT_FALSE(pad->IsConnected());
  EXPECT_STREQ(pad->GetDescription(), "");
  const int32_t again = plat::Gamepad_AttachVirtual(XboxPad());
  ASSERT_GE(again, 0);
  DeviceChange();
  EXPECT_EQ(PadEvents(), (Texts{"gamepad lost 0", "gamepad discovered 0"}));
}

TEST_F(GamepadDevicesTest, WithoutTheHeadersGamepadBitTheXboxSlotsStayEmpty) {
  testing_core::CaptureConsole output;
  tagIConsole* savedOutput = OutputConsole;
  OutputConsole = &output;
  const std::string line =
      "Gamepad: an Xbox-type controller is connected but not read: the game's header does not set bit 2 of its "
      "feature flags (\"featureFlags\": 4 in the manifest's header enables these controllers, slots 0-3)\n";
  const auto said = [&] {
    size_t n = 0;
    for (size_t at = output.text.find(line); at != std::string::npos; at = output.text.find(line, at + 1)) ++n;
    return n;
  };
  // A new run of the pad layer, its console output forgotten.
  const auto restartPads = [&] {
    Gamepad_Shutdown();
    Gamepad_UnloadXInput();
    Gamepad_LoadXInput();
    output.text.clear();
  };
  LoadHeader(0);
  const int32_t pad = plat::Gamepad_AttachVirtual(XboxPad());
  ASSERT_GE(pad, 0);
  CreateWindowPads();
  IO_Update();
  DeviceChange();
  EXPECT_FALSE(Gamepad_Get(0)->IsConnected());
  EXPECT_EQ(PadEvents(), Texts{});
  EXPECT_EQ(said(), 1u) << "the console names the flag, once a run: " << output.text;
  plat::Gamepad_DetachVirtual(pad);
  DeviceChange();
  ASSERT_GE(plat::Gamepad_AttachVirtual(XboxPad()), 0);
  DeviceChange();
  EXPECT_EQ(said(), 1u);

  // A pad connected only after the start is named when its device change comes.
  restartPads();
  CreateWindowPads();
  EXPECT_EQ(said(), 0u);
  ASSERT_GE(plat::Gamepad_AttachVirtual(XboxPad()), 0);
  DeviceChange();
  EXPECT_EQ(said(), 1u);

  // With the bit set the pad is read and nothing is said.
  restartPads();
  LoadHeader(kFeatureGamepads);
  ASSERT_GE(plat::Gamepad_AttachVirtual(XboxPad()), 0);
  CreateWindowPads();
  EXPECT_TRUE(Gamepad_Get(0)->IsConnected());
  EXPECT_EQ(said(), 0u);
  OutputConsole = savedOutput;
}

TEST_F(GamepadDevicesTest, ARawJoystickTakesSlot4WithItsDerivedGuidAndRawValues) {
  const int32_t box = plat::Gamepad_AttachVirtual(Box());
  ASSERT_GE(box, 0);
  CreateWindowPads();
  CGamepad* pad = Gamepad_Get(4);
  EXPECT_STREQ(pad->GetGUID(), "03000000300f00000a01000000000000");
  EXPECT_STREQ(pad->GetDescription(), "Conversion box");
  EXPECT_NE(debug.text.find("No gamepad mapping found for GUID 03000000300f00000a01000000000000\n"), std::string::npos);
  EXPECT_FALSE(pad->IsConnected()) << "connected at its first read";
  plat::Gamepad_SetVirtualButton(box, 10, true);
  plat::Gamepad_SetVirtualAxis(box, 1, -32768);
  plat::Gamepad_SetVirtualHat(box, 0, kRightShift);
  IO_Update();
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered 4"}));
  EXPECT_EQ(pad->ButtonCount(), 11);
  EXPECT_EQ(pad->AxisCount(), 2);
  EXPECT_EQ(pad->HatCount(), 1);
  EXPECT_TRUE(pad->ButtonPressed(10));
  EXPECT_FLOAT_EQ(pad->GetAxisValue(1), -1.0f);
  EXPECT_EQ(pad->GetHatValue(0), 2);
  plat::Gamepad_SetVirtualHat(box, 0, 1 | 2);
  IO_Update();
  EXPECT_EQ(pad->GetHatValue(0), 3) << "up and right";
  plat::Gamepad_SetVirtualHat(box, 0, 0);
  IO_Update();
  EXPECT_EQ(pad->GetHatValue(0), 0);

  // A device that stops answering is lost every frame until the device change drops it.
  output.text.clear();
  plat::Gamepad_DetachVirtual(box);
  IO_Update();
  EXPECT_EQ(output.text, "Lost device -> Conversion box - 8007001e\n");
  EXPECT_EQ(PadEvents(), (Texts{"gamepad lost 4"}));
  EXPECT_FALSE(pad->ButtonDown(10));
}

TEST_F(GamepadDevicesTest, AMappedJoystickShowsTheStandardLayoutThenItsUnusedInputs) {
  GamepadMapping_Add(GamepadMapping_Parse(
      "03000000300f00000a01000000000000,3 In 1 Conversion Box,a:b2,b:b1,back:b9,dpdown:h0.4,dpleft:h0.8,"
      "dpright:h0.2,dpup:h0.1,leftshoulder:b6,leftstick:b4,lefttrigger:b5,leftx:a0,lefty:a1,rightshoulder:b10,"
      "rightx:a3,righty:a2,"
      "start:b8,x:b3,y:b0,platform:Linux,"));
  const int32_t box = plat::Gamepad_AttachVirtual(Box("Conversion box", 11, 6));
  CreateWindowPads();
  CGamepad* pad = Gamepad_Get(4);
  EXPECT_STREQ(pad->GetDescription(), "3 In 1 Conversion Box") << "the mapping names it";
  plat::Gamepad_SetVirtualButton(box, 2, true);  // "a"
  plat::Gamepad_SetVirtualButton(box, 7, true);  // unused by the mapping
  plat::Gamepad_SetVirtualAxis(box, 5, 32767);   // unused
  plat::Gamepad_SetVirtualHat(box, 0, 8);        // left
  IO_Update();
  EXPECT_EQ(pad->ButtonCount(), 18) << "17 standard buttons and the unused raw one";
  EXPECT_EQ(pad->AxisCount(), 6) << "4 sticks and the two unused raw axes";
  EXPECT_TRUE(pad->ButtonDown(Gamepad_MapButton(4, 32769)));
  EXPECT_TRUE(pad->ButtonDown(14)) << "d-pad left from the hat";
  EXPECT_TRUE(pad->ButtonDown(17)) << "raw button 7 follows the standard ones";
  EXPECT_FLOAT_EQ(pad->GetAxisValue(5), 1.0f);
  EXPECT_EQ(pad->HatCount(), 0) << "a mapped slot's hats are not read";
}

TEST_F(GamepadDevicesTest, ReplugsTakeFreeSlotsAndANinthJoystickWaitsForOne) {
  std::vector<int32_t> ids;
  for (int k = 0; k < 9; ++k) {
    const std::string name = "box " + std::to_string(k);
    ids.push_back(plat::Gamepad_AttachVirtual(Box(name.c_str())));
  }
  CreateWindowPads();
  IO_Update();
  EXPECT_EQ(PadEvents().size(), 8u);
  // The device listed last takes record 0 (slot 4), and so on; the first one listed waits.
  EXPECT_STREQ(Gamepad_Get(4)->GetDescription(), "box 8");
  EXPECT_STREQ(Gamepad_Get(11)->GetDescription(), "box 1");
  // Another device found while every record is taken waits too.
  const int32_t tenth = plat::Gamepad_AttachVirtual(Box("box 9"));
  DeviceChange();
  IO_Update();
  EXPECT_EQ(PadEvents(), Texts{});
  // Unplugging slot 6's device frees its record; a waiting device takes it.
  plat::Gamepad_DetachVirtual(ids[6]);
  DeviceChange();
  EXPECT_EQ(PadEvents(), (Texts{"gamepad lost 6"}));
  IO_Update();
  EXPECT_EQ(PadEvents(), (Texts{"gamepad discovered 6"}));
  const std::string taken = Gamepad_Get(6)->GetDescription();
  EXPECT_TRUE(taken == "box 0" || taken == "box 9") << taken;
  (void)tenth;
}

TEST_F(GamepadDevicesTest, NoDirectInputLeavesTheFourXboxSlots) {
  ASSERT_GE(plat::Gamepad_AttachVirtual(Box()), 0);
  g_GamepadNoDirectInput = true;
  CreateWindowPads();
  EXPECT_EQ(g_GamepadCount, 4);
  IO_Update();
  DeviceChange();
  EXPECT_EQ(PadEvents(), Texts{});
  EXPECT_EQ(Gamepad_Init(), -1);
}

TEST_F(GamepadDevicesTest, TheNullLayerHasNoControllersAndTwelveEmptySlots) {
  Gamepad_UnloadXInput();
  plat::Gamepad_SetOps(&plat::Gamepad_NullOps());
  Gamepad_LoadXInput();
  EXPECT_FALSE(Gamepad_HasXInput());
  CreateWindowPads();
  EXPECT_EQ(g_GamepadCount, 12);
  IO_Update();
  DeviceChange();
  for (int32_t s = 0; s < 12; ++s) EXPECT_FALSE(Gamepad_Get(s)->IsConnected());
  Gamepad_WarnNoXInput();
  Gamepad_WarnNoXInput();
  EXPECT_EQ(debug.text, "!!!!! game controller support not found. Gamepad support disabled\n");
}

}  // namespace gamepad_devices_test
}  // namespace
