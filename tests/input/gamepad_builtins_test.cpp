// The gamepad builtins as compiled scripts call them: the registration order, the slot count
// (12, and 4 with "-nodirectinput"), defaults and "device index out of range" for bad devices,
// constants and raw indices on an Xbox-type pad, GUIDs and mapping texts, the range errors
// (thrown, and reported on the console before the variable tables exist), the mapping builtins
// over the database, options, colours and the missing-support message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Code_Error.h"
#include "gamepad_fixture.h"

namespace {
namespace gamepad_builtins_test {

using script::Value;
using testing_input::GamepadTest;

// Calls the gamepad builtins directly as script functions, over either a null device layer or
// virtual devices. With virtual devices the path is: attach them, create the pad slots, change a
// button, axis or hat, call IO_Update to carry the change into the slots, then ask a builtin.
// Messages land in two captured consoles, the fixture's output and a debug one, and the tests
// clear the output where earlier messages would spoil a comparison. Attaching or changing a device
// without the following step leaves the slots with their old contents.
QVL_FUNCTION(gamepad_is_supported);
QVL_FUNCTION(gamepad_get_device_count);
QVL_FUNCTION(gamepad_is_connected);
QVL_FUNCTION(gamepad_get_description);
QVL_FUNCTION(gamepad_get_button_threshold);
QVL_FUNCTION(gamepad_set_button_threshold);
QVL_FUNCTION(gamepad_get_axis_deadzone);
QVL_FUNCTION(gamepad_set_axis_deadzone);
QVL_FUNCTION(gamepad_button_count);
QVL_FUNCTION(gamepad_button_check);
QVL_FUNCTION(gamepad_button_check_pressed);
QVL_FUNCTION(gamepad_button_check_released);
QVL_FUNCTION(gamepad_button_value);
QVL_FUNCTION(gamepad_axis_count);
QVL_FUNCTION(gamepad_axis_value);
QVL_FUNCTION(gamepad_hat_value);
QVL_FUNCTION(gamepad_hat_count);
QVL_FUNCTION(gamepad_remove_mapping);
QVL_FUNCTION(gamepad_test_mapping);
QVL_FUNCTION(gamepad_get_mapping);
QVL_FUNCTION(gamepad_get_guid);
QVL_FUNCTION(gamepad_set_vibration);
QVL_FUNCTION(gamepad_add_hardware_mapping_from_string);
QVL_FUNCTION(gamepad_add_hardware_mapping_from_file);
QVL_FUNCTION(gamepad_get_hardware_mappings);
QVL_FUNCTION(gamepad_set_color);
QVL_FUNCTION(gamepad_set_colour);
QVL_FUNCTION(gamepad_set_option);
QVL_FUNCTION(gamepad_get_option);

// The id holds the box's vendor and product with the low byte first: 0x0F30 appears as 300f and
// 0x010A as 0a01. An entry such as a:b2 binds face button a to raw button 2, and leftx:a0 binds an
// axis to raw axis 0.
constexpr const char* kBoxMapping =
    "03000000300f00000a01000000000000,Box,a:b2,b:b1,x:b3,y:b0,leftx:a0,lefty:a1,platform:Linux,";

// Adds a captured debug console to the shared gamepad fixture, and short helpers to call a builtin
// and read its result.
class GamepadBuiltinsTest : public GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    // Drops whatever the base set-up printed, so that tests can compare the whole text.
    output.text.clear();
  }
  void TearDown() override {
    // Put back before the base class tears down, and before the member console it pointed to is
    // destroyed.
    DebugConsole = savedDebug_;
    GamepadTest::TearDown();
  }
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    // Called with neither a self nor an other instance, so the results depend on the arguments and
    // the pad state alone.
    return script::Call(nullptr, nullptr, f, args...);
  }
  static double N(const Value& v) { return v.Real(); }
  // Copies the text into a string, so it outlives the temporary value and is compared by content.
  static std::string T(const Value& v) { return v.Text(); }

  // The real layer with a virtual Xbox-type pad and a virtual 0F30:010A box; their ids.
  void PlugBoth(int32_t* pad, int32_t* box) {
    Gamepad_LoadXInput();
    plat::VirtualPadDesc x;
    // This flag is what sets the pad apart as a controller; the box leaves it at its default and
    // lands in another group of slots.
    x.controller = true;
    x.vendor = 0x045E;
    x.product = 0x028E;
    x.name = "Virtual pad";
    x.buttons = 15;
    x.axes = 6;
    *pad = plat::Gamepad_AttachVirtual(x);
    plat::VirtualPadDesc b;
    b.vendor = 0x0F30;
    b.product = 0x010A;
    b.name = "Box";
    b.buttons = 4;
    b.axes = 2;
    b.hats = 1;
    *box = plat::Gamepad_AttachVirtual(b);
    // A failed attach gives a negative id. The assertion leaves only this helper, not the test
    // that called it.
    ASSERT_GE(*pad, 0);
    ASSERT_GE(*box, 0);
    // Runs after both devices are attached, so that both are found. The pad then sits in slot 0
    // and the box in slot 4, the numbers the tests use.
    CreateWindowPads();
    output.text.clear();
  }

  testing_core::CaptureConsole debug;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(GamepadBuiltinsTest, TheTwentyNineBuiltinsAreRegisteredInOrder) {
  const char* const names[] = {
      "gamepad_is_supported", "gamepad_get_device_count", "gamepad_is_connected", "gamepad_get_description",
      "gamepad_get_button_threshold", "gamepad_set_button_threshold", "gamepad_get_axis_deadzone",
      "gamepad_set_axis_deadzone", "gamepad_button_count", "gamepad_button_check", "gamepad_button_check_pressed",
      "gamepad_button_check_released", "gamepad_button_value", "gamepad_axis_count", "gamepad_axis_value",
      "gamepad_hat_value", "gamepad_hat_count", "gamepad_remove_mapping", "gamepad_test_mapping",
      "gamepad_get_mapping", "gamepad_get_guid", "gamepad_set_vibration", "gamepad_add_hardware_mapping_from_string",
      "gamepad_add_hardware_mapping_from_file", "gamepad_get_hardware_mappings", "gamepad_set_color",
      "gamepad_set_colour", "gamepad_set_option", "gamepad_get_option"};
  // Argument counts, parallel to the names: entry 21 is gamepad_set_vibration with 3. A builtin
  // added or moved needs the same change in both arrays.
  const int32_t counts[] = {0, 0, 1, 1, 1, 2, 1, 2, 1, 2, 2, 2, 2, 1, 2, 2, 1, 1, 2, 1, 1, 3, 1, 1, 0, 2, 2, 3, 2};
  int32_t first = -1;
  // Only the first builtin is looked up by name; the rest must follow it at consecutive indices.
  // Without a valid first index the loop would mean nothing, hence the fatal check.
  ASSERT_TRUE(Function_Find("gamepad_is_supported", &first));
  for (size_t k = 0; k < std::size(names); ++k) {
    // Reset on each pass, so an entry that isn't filled in fails instead of repeating the previous
    // one.
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = -1;
    Function_Get(first + int32_t(k), &name, &routine, &argc);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, names[k]);
    EXPECT_EQ(argc, counts[k]) << names[k];
  }
}

TEST_F(GamepadBuiltinsTest, BadDevicesGiveTheDefaultsAndTwoTextsSayOutOfRange) {
  // The null layer goes in before the slots are created, so that none of them finds a device.
  plat::Gamepad_SetOps(&plat::Gamepad_NullOps());
  CreateWindowPads();
  output.text.clear();
  EXPECT_EQ(N(B(fn_gamepad_get_device_count)), 12);
  // The nearest values outside the valid slots 0 to 11, one at each end.
  for (int32_t device : {-1, 12}) {
    const Value d(device);
    EXPECT_EQ(N(B(fn_gamepad_is_connected, d)), 0);
    EXPECT_EQ(T(B(fn_gamepad_get_description, d)), "");
    EXPECT_EQ(N(B(fn_gamepad_get_button_threshold, d)), 0);
    EXPECT_EQ(N(B(fn_gamepad_set_button_threshold, d, 7)), 0) << "no range error for a bad device";
    EXPECT_EQ(N(B(fn_gamepad_set_axis_deadzone, d, 7)), 0);
    EXPECT_EQ(N(B(fn_gamepad_button_check, d, 32769)), 0);
    EXPECT_EQ(N(B(fn_gamepad_axis_value, d, 32785)), 0);
    EXPECT_EQ(N(B(fn_gamepad_hat_count, d)), 0);
    // The failure value differs between builtins: undefined here, 0 or an empty text above, and a
    // bool for setting an option below.
    EXPECT_EQ(B(fn_gamepad_remove_mapping, d).Kind(), uint32_t(kKindUndefined));
    EXPECT_EQ(T(B(fn_gamepad_get_mapping, d)), "device index out of range");
    EXPECT_EQ(T(B(fn_gamepad_get_guid, d)), "device index out of range");
    EXPECT_EQ(N(B(fn_gamepad_set_vibration, d, 1, 1)), 0);
    EXPECT_EQ(B(fn_gamepad_set_option, d, "light", 1).Kind(), uint32_t(kKindBool));
    EXPECT_EQ(B(fn_gamepad_get_option, d, "light").Kind(), uint32_t(kKindUndefined));
  }
  EXPECT_EQ(output.text, "") << "bad devices are no errors";
  // The null layer has no controller support: the builtins that read pads say so once.
  EXPECT_EQ(N(B(fn_gamepad_is_supported)), 0);
  // Slot 0 is valid but empty, and its texts differ from those for a device number out of range.
  EXPECT_EQ(T(B(fn_gamepad_get_guid, 0)), "none");
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 0)), "no mapping");
  // Position 0 means the message is the first thing printed. The search from position 1 then finds
  // no second one, although many builtins were called.
  EXPECT_EQ(debug.text.find("!!!!! game controller support not found. Gamepad support disabled\n"), 0u);
  EXPECT_EQ(debug.text.find("!!!!!", 1), std::string::npos);

  // The slots are torn down and made again, because the flag is meant to be seen when they are
  // created; four remain.
  Gamepad_Shutdown();
  g_GamepadNoDirectInput = true;
  CreateWindowPads();
  EXPECT_EQ(N(B(fn_gamepad_get_device_count)), 4);
}

TEST_F(GamepadBuiltinsTest, ConstantsAndRawIndicesReadThePads) {
  int32_t pad = -1, box = -1;
  PlugBoth(&pad, &box);
  EXPECT_EQ(N(B(fn_gamepad_is_supported)), 1);
  plat::Gamepad_SetVirtualButton(pad, 0, true);     // A
  // The device reports up as negative. The constant keeps that sign below, while raw index 1 gives
  // it flipped, above 0.99.
  plat::Gamepad_SetVirtualAxis(pad, 1, -32768);     // left stick up
  plat::Gamepad_SetVirtualButton(box, 2, true);     // the box's "a" once mapped; raw button 2 now
  plat::Gamepad_SetVirtualHat(box, 0, 4);           // down
  // Carries the virtual states into the slots. The press check below relies on this being the
  // first update that sees the button down.
  IO_Update();
  EXPECT_EQ(N(B(fn_gamepad_is_connected, 0)), 1);
  EXPECT_EQ(T(B(fn_gamepad_get_description, 0)), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(N(B(fn_gamepad_button_check, 0, 32769)), 1);
  EXPECT_EQ(N(B(fn_gamepad_button_check, 0, 12)), 1) << "the raw index of A";
  EXPECT_EQ(N(B(fn_gamepad_button_check_pressed, 0, 32769)), 1);
  EXPECT_EQ(N(B(fn_gamepad_button_check, 0, 32785)), 0) << "an axis constant is no button";
  EXPECT_LT(N(B(fn_gamepad_axis_value, 0, 32786)), -0.99) << "up is negative through the constant";
  EXPECT_GT(N(B(fn_gamepad_axis_value, 0, 1)), 0.99);
  // The counts describe the slot's standard layout, not the virtual device, which was given 15
  // buttons and 6 axes.
  EXPECT_EQ(N(B(fn_gamepad_button_count, 0)), 16);
  EXPECT_EQ(N(B(fn_gamepad_axis_count, 0)), 4);
  EXPECT_EQ(T(B(fn_gamepad_get_guid, 0)), "none");

  // Unlike the pad, which answers "none", the box has an id, built from its vendor and product
  // numbers.
  EXPECT_EQ(T(B(fn_gamepad_get_guid, 4)), "03000000300f00000a01000000000000");
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)), "no mapping");
  EXPECT_EQ(N(B(fn_gamepad_hat_count, 4)), 1);
  EXPECT_EQ(N(B(fn_gamepad_hat_value, 4, 0)), 4);
  EXPECT_EQ(N(B(fn_gamepad_button_value, 4, 2)), 1);
  EXPECT_EQ(N(B(fn_gamepad_button_check, 4, 32769)), 0) << "unmapped: face button 1 is raw button 0";

  // A tested mapping belongs to the pad: it changes how the box is read, and no one else sees it.
  B(fn_gamepad_test_mapping, 4, kBoxMapping);
  IO_Update();
  EXPECT_EQ(N(B(fn_gamepad_button_check, 4, 32769)), 1);
  // The text is rebuilt rather than echoed: the platform moves to the front, in lower case, and
  // the bindings follow.
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)),
            "03000000300f00000a01000000000000,Box,platform:linux,a:b2,b:b1,x:b3,y:b0,leftx:a0,lefty:a1,");
  EXPECT_EQ(T(B(fn_gamepad_get_hardware_mappings)), "");
  // A text that can't be parsed doesn't leave the old mapping in place; the pad ends up with none.
  B(fn_gamepad_test_mapping, 4, "not a mapping");
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)), "no mapping");
  // Mapped again first, so that the removal has something to remove.
  B(fn_gamepad_test_mapping, 4, kBoxMapping);
  B(fn_gamepad_remove_mapping, 4);
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)), "no mapping");

  // Motors and colours.
  EXPECT_EQ(N(B(fn_gamepad_set_vibration, 0, 0.25, 2)), 0);
  // The rumble is read after an update, the step that follows every change made through a builtin
  // here.
  IO_Update();
  uint16_t left = 0, right = 0;
  int32_t requests = 0;
  plat::Gamepad_LastVirtualRumble(&left, &right, &requests);
  EXPECT_EQ(left, uint16_t(0.25 * 65535));
  EXPECT_EQ(right, 65535);
  EXPECT_EQ(N(B(fn_gamepad_set_colour, 0, 0xFF0000)), 0);
  EXPECT_EQ(N(B(fn_gamepad_set_color, 0, -1)), 0);
}

TEST_F(GamepadBuiltinsTest, ThresholdAndDeadZoneOutsideZeroToOneRaiseTheirErrors) {
  plat::Gamepad_SetOps(&plat::Gamepad_NullOps());
  CreateWindowPads();
  // Both ends of the range are accepted: 1.0 for the dead zone and 0.0 for the threshold. These
  // values also serve as the old settings that the rejected calls must leave alone.
  B(fn_gamepad_set_axis_deadzone, 1, 1.0);
  EXPECT_EQ(N(B(fn_gamepad_get_axis_deadzone, 1)), 1.0);
  B(fn_gamepad_set_button_threshold, 1, 0.0);
  EXPECT_EQ(N(B(fn_gamepad_get_button_threshold, 1)), 0.0);
  const struct {
    const script::Function& f;
    double value;
    const char* message;
  } cases[] = {{fn_gamepad_set_axis_deadzone, 1.01, "Axis dead zone is outside the accepted range"},
               {fn_gamepad_set_axis_deadzone, -0.5, "Axis dead zone is outside the accepted range"},
               {fn_gamepad_set_button_threshold, 1.5, "Button threshold is outside the accepted range"},
               {fn_gamepad_set_button_threshold, -0.01, "Button threshold is outside the accepted range"}};
  for (const auto& c : cases) {
    try {
      // Has to throw; if it returns, the next line records the failure and the loop goes on with
      // the next case.
      B(c.f, 1, c.value);
      ADD_FAILURE() << "no error for " << c.value;
    } catch (const TdQVLException& e) {
      ASSERT_NE(e.Details(), nullptr);
      EXPECT_EQ(e.Details()->message, c.message);
    }
  }
  // A rejected value must not be stored before the error is raised.
  EXPECT_EQ(N(B(fn_gamepad_get_axis_deadzone, 1)), 1.0) << "the old dead zone stays";
  EXPECT_EQ(N(B(fn_gamepad_get_button_threshold, 1)), 0.0);
  // Before the variable tables exist the error is reported on the console instead.
  g_bExceptionsEnabled = false;
  // With the dialog off as well, the report goes to the console alone and the test doesn't wait
  // for an answer.
  g_bShowErrorDialog = false;
  B(fn_gamepad_set_axis_deadzone, 1, 3);
  // Switched back on before the checks, so that a failing one can't leave later tests without
  // exceptions.
  g_bExceptionsEnabled = true;
  EXPECT_NE(output.text.find("ERROR!!! :: "), std::string::npos) << output.text;
  EXPECT_NE(output.text.find("Axis dead zone is outside the accepted range"), std::string::npos) << output.text;
  // The check also holds when the error only gets reported: the value 3 isn't stored.
  EXPECT_EQ(N(B(fn_gamepad_get_axis_deadzone, 1)), 1.0);
}

TEST_F(GamepadBuiltinsTest, HardwareMappingsJoinTheDatabaseButAConnectedPadKeepsItsOwn) {
  int32_t pad = -1, box = -1;
  PlugBoth(&pad, &box);
  EXPECT_EQ(T(B(fn_gamepad_get_hardware_mappings)), "");
  B(fn_gamepad_add_hardware_mapping_from_string, kBoxMapping);
  // The id is taken as plain text, so a single letter will do, and a missing platform is listed as
  // linux.
  B(fn_gamepad_add_hardware_mapping_from_string, "g,Second,b:b0");
  B(fn_gamepad_add_hardware_mapping_from_string, "broken");
  EXPECT_EQ(output.text, "Unable to parse mapping string - broken\n");
  output.text.clear();
  // Neither q1 nor b-2 is a usable binding. The entry still joins the database with its id and
  // name, but the listing shows no bindings for it.
  B(fn_gamepad_add_hardware_mapping_from_string, "g3,Third,a:q1,b:b-2");
  EXPECT_EQ(output.text, "Unable to parse gamepad mapping value - q1") << "added, without its bad values";
  // A prefix test, which also shows that the newest mapping is listed first.
  EXPECT_EQ(T(B(fn_gamepad_get_hardware_mappings)).rfind("g3,Third,platform:linux,\n", 0), 0u);
  // Emptied so that the full listing can be compared without the third mapping. The connected box
  // isn't affected.
  GamepadMapping_FreeDatabase();  // the listing below holds the first two only
  B(fn_gamepad_add_hardware_mapping_from_string, kBoxMapping);
  B(fn_gamepad_add_hardware_mapping_from_string, "g,Second,b:b0");
  // Newest first again: Second was added after Box and comes before it.
  EXPECT_EQ(T(B(fn_gamepad_get_hardware_mappings)),
            "g,Second,platform:linux,b:b0,\n"
            "03000000300f00000a01000000000000,Box,platform:linux,a:b2,b:b1,x:b3,y:b0,leftx:a0,lefty:a1,\n");
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)), "no mapping") << "the connected box keeps what it had";
  // Unplugged and plugged in again, it takes the new mapping.
  plat::Gamepad_DetachVirtual(box);
  plat::WindowMessage change;
  change.kind = plat::WindowMessageKind::kDeviceChange;
  // Detaching alone doesn't free the slot; the window's device-change message makes the runner
  // look again. The same message is sent once more after the box returns.
  MainWindowProc(change);
  plat::VirtualPadDesc b;
  // The same vendor and product numbers as before give the same id, which is what the database
  // lookup matches.
  b.vendor = 0x0F30;
  b.product = 0x010A;
  b.name = "Box";
  b.buttons = 4;
  b.axes = 2;
  ASSERT_GE(plat::Gamepad_AttachVirtual(b), 0);
  MainWindowProc(change);
  EXPECT_EQ(T(B(fn_gamepad_get_description, 4)), "Box");
  // The box is back in slot 4, and a prefix is enough to show that it now carries the database's
  // mapping.
  EXPECT_EQ(T(B(fn_gamepad_get_mapping, 4)).rfind("03000000300f00000a01000000000000,Box,", 0), 0u);
  // A file that can't be opened adds nothing and answers 0, without an exception.
  EXPECT_EQ(N(B(fn_gamepad_add_hardware_mapping_from_file, "no such file.txt")), 0);
}

TEST_F(GamepadBuiltinsTest, OptionsFailOnThisPlatformWithTheirMessages) {
  plat::Gamepad_SetOps(&plat::Gamepad_NullOps());
  CreateWindowPads();
  output.text.clear();
  // Setting reports failure as a false bool, while reading gives undefined, so a script can tell
  // them apart by kind.
  const Value set = B(fn_gamepad_set_option, 2, "light", 1);
  EXPECT_EQ(set.Kind(), uint32_t(kKindBool));
  EXPECT_FALSE(set.Bool());
  EXPECT_EQ(B(fn_gamepad_get_option, 2, "light").Kind(), uint32_t(kKindUndefined));
  B(fn_gamepad_set_option, 3, 17, 1);  // a name that is not a string names no option
  // Slots 2 and 3 are valid numbers with no pad, and each failed call prints a line, in call
  // order. A device number out of range fails silently instead, as the test for bad devices shows.
  EXPECT_EQ(output.text,
            "Failed to set option 'light' for gamepad 2.\nCould not get option 'light' for gamepad 2.\n"
            "Failed to set option '' for gamepad 3.\n");
}

}  // namespace gamepad_builtins_test
}  // namespace
