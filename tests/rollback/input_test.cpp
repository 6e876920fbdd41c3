// Rollback inputs through rollback_define_input and rollback_create_game: the default key map, bit
// packing of every field width and its reading back, edges of labels with several keys, duplicate
// codes, the 30-byte bound, mock inputs of the sync test and the definition errors; gamepad slot 0
// (a virtual controller of the platform layer) read in a running game as the gamepad builtins read it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "data/GameData_Header.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_Main.h"
#include "platform/gamepad.h"
#include "room/View_Port.h"
#include "rollback_game_fixture.h"

namespace {
namespace input_test {

using script::Value;
using testing_rollback::MemberReal;
using testing_rollback::ReadVariable;

// Values of a virtual controller: the standard numbering of its buttons and axes.
constexpr int32_t kVButtonA = 0, kVLeftX = 0, kVLeftY = 1, kVLeftTrigger = 4;

Value ArrayOf(std::vector<double> items) {
  Value v;
  RValue_MakeArray(v.Raw());
  v.Raw()->pRefArray->Grow(int64_t(items.size()));
  int32_t k = 0;
  for (double d : items) RValue_InitReal(&v.Raw()->pRefArray->m_items[k++], d);
  return v;
}
// 250 one-bit keys: 32 bytes, more than a player's record carries.
Value TooManyKeys() {
  std::vector<double> codes;
  for (int32_t c = 100; c < 350; ++c) codes.push_back(c);
  return ArrayOf(codes);
}

class RollbackInputs : public testing_rollback::RollbackGameTest {
 protected:
  void SetUp() override {
    RollbackGameTest::SetUp();
    std::memset(&g_IO, 0, sizeof g_IO);
    // The fixture's room has no views: room x is the window x less the letterbox (20 pixels at each
    // side of a 640 x 480 surface kept in its aspect in a 680 x 480 window), scaled to the room.
    g_ViewFrame.windowWidth = g_ViewFrame.backWidth = 680;
    g_ViewFrame.windowHeight = g_ViewFrame.backHeight = 480;
    g_ViewFrame.appWidth = 640;
    g_ViewFrame.appHeight = 480;
    g_ViewFrame.keepAspect = true;
  }
  void TearDown() override {
    Gamepad_Shutdown();
    Gamepad_UnloadXInput();
    g_ViewFrame = ViewMappingFrame{};
    std::memset(&g_IO, 0, sizeof g_IO);
    RollbackGameTest::TearDown();
  }

  // A virtual Xbox-type controller on slot 0 of a game whose header asks for gamepads (the header
  // of the packed game, else one of its own), as the window's start sets the pads up; its id.
  int32_t PlugPad() {
    if ((GameData_Header().featureFlags & kFeatureGamepads) == 0) {
      datapack::FormWriter form;
      datapack::HeaderInfo header;
      header.version = 17;
      header.gameName = "pads";
      header.featureFlags = kFeatureGamepads;
      datapack::WriteHeader(form.Add("GEN8"), header);
      form.AddStrings();
      header_ = form.Build();
      uint32_t size = 0;
      uint8_t* gen8 = testing_objects::ChunkAt(header_, "GEN8", &size);
      EXPECT_TRUE(GEN8_Load(gen8, size, GameDataImage{header_.data(), header_.size()}));
    }
    Gamepad_LoadXInput();
    plat::VirtualPadDesc x;
    x.controller = true;
    x.vendor = 0x045E;
    x.product = 0x028E;
    x.name = "Virtual pad";
    x.buttons = 15;
    x.axes = 6;
    const int32_t id = plat::Gamepad_AttachVirtual(x);
    EXPECT_GE(id, 0);
    Gamepad_CreateDirectInputPads();
    Gamepad_Init();
    EXPECT_TRUE(Gamepad_Get(0) != nullptr && Gamepad_Get(0)->IsConnected());
    return id;
  }

  // The struct of rollback_define_input from label -> code or array value pairs.
  static void Define(std::initializer_list<std::pair<const char*, Value>> members) {
    Value s = script::NewStruct();
    for (const auto& [label, value] : members) s.Object()->AddValue(label, value.Raw(), 0);
    Call("rollback_define_input", {s});
  }
  // One frame of player 0 sampled from the local devices and read back as rollback_get_input does.
  static TdObjectBase* Frame() {
    Rollback_ResizeInputBuffers(1);
    const uint8_t* local = Rollback_GatherLocalInput();
    std::memcpy(Rollback_GetFrameInputs(), local, size_t(Rollback_GetInputSize()));
    Rollback_DistributeInputs();
    return Rollback_GetInputStruct(0, false);
  }
  static std::vector<uint8_t> LocalBytes() {
    const uint8_t* local = Rollback_GatherLocalInput();
    return std::vector<uint8_t>(local, local + Rollback_GetInputSize());
  }

  std::vector<uint8_t> header_;
};

TEST_F(RollbackInputs, TheDefaultMapTakesTwoBytesWithSpaceFirstAndZLast) {
  Call("rollback_create_game", {Value(1.0), Value(false)});
  ASSERT_EQ(Rollback_GetInputSize(), 2);
  std::vector<std::string> order;
  for (const RollbackInputDef& d : Rollback_GetInputDefinitions()) order.push_back(d.label);
  EXPECT_EQ(order,
            (std::vector<std::string>{"space", "left", "up", "right", "down", "a", "c", "d", "s", "w", "x", "z"}));
  g_IO.keyDown[32] = 1;
  EXPECT_EQ(LocalBytes(), (std::vector<uint8_t>{0x01, 0x00}));
  g_IO.keyDown[32] = 0;
  g_IO.keyDown[90] = 1;
  EXPECT_EQ(LocalBytes(), (std::vector<uint8_t>{0x00, 0x08}));
}

TEST_F(RollbackInputs, WideFieldsEncodeAndReadBack) {
  const int32_t pad = PlugPad();
  struct Case {
    const char* what;
    int32_t code;
    int16_t leftX, leftTrigger;  // raw values of the virtual controller
    int32_t mouseX;
    uint32_t encoded;  // the field's value in the record
    double read;       // the label's value in rollback_get_input
  };
  const Case cases[] = {
      {"axis left", kRollbackPadAxisFirst, -32768, -32768, 0, 0, -1},
      {"axis centre", kRollbackPadAxisFirst, 0, -32768, 0, 250, 0},
      {"axis half right", kRollbackPadAxisFirst, 16384, -32768, 0, 375, 0.5},
      {"axis right", kRollbackPadAxisFirst, 32767, -32768, 0, 499, 0.996},  // 32767 / 32768 rounds down
      {"trigger half", kRollbackPadTriggerLeft, 0, 1, 0, 125, 0.5},
      {"trigger full", kRollbackPadTriggerLeft, 0, 32767, 0, 249, 0.996},
      {"room x -10", kRollbackMouseRoomX, 0, -32768, 10, uint32_t(-10), -10},
      {"window x 16384", kRollbackMouseWindowX, 0, -32768, 16384, 0, 0},
      {"window x 16385", kRollbackMouseWindowX, 0, -32768, 16385, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Define({{"v", Value(double(c.code))}});
    plat::Gamepad_SetVirtualAxis(pad, kVLeftX, c.leftX);
    plat::Gamepad_SetVirtualAxis(pad, kVLeftTrigger, c.leftTrigger);
    Gamepad_Poll();
    g_IO.deviceX[0] = c.mouseX;
    g_IO.windowMouseX = c.mouseX;
    ASSERT_EQ(IO_GetMouseX(0), c.mouseX);
    ASSERT_EQ(Rollback_GetInputSize(), (Rollback_InputWidth(c.code) + 7) / 8);
    const std::vector<uint8_t> bytes = LocalBytes();
    int32_t position = 0;
    EXPECT_EQ(Rollback_ReadInputBits(bytes.data(), c.code, &position), c.encoded);
    EXPECT_EQ(position, Rollback_InputWidth(c.code));
    EXPECT_FLOAT_EQ(MemberReal(Frame(), "v"), c.read);
  }
  // A field holds its value most significant bit first from the record's first bit.
  Define({{"v", Value(double(kRollbackPadAxisFirst))}});
  plat::Gamepad_SetVirtualAxis(pad, kVLeftX, 16384);  // 375 = 0b101110111 in 9 bits
  Gamepad_Poll();
  EXPECT_EQ(LocalBytes(), (std::vector<uint8_t>{0xDD, 0x01}));
}

// A mouse button's field is set in a frame that saw the button pressed, even when the click went
// down and up again before the frame (the button is down in no frame then).
TEST_F(RollbackInputs, AClickWithinOneFrameSetsItsButtonsFieldForThatFrame) {
  Define({{"click", Value(double(kRollbackMouseButtonFirst))}});
  const struct {
    const char* what;
    uint8_t down, pressed;
    uint8_t field;
  } rows[] = {
      {"a click within one frame: pressed, not down", 0, 1, 1},
      {"a button held", 1, 0, 1},
      {"the button just pressed and held", 1, 1, 1},
      {"no click", 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_IO.mouseDown[0] = row.down;
    g_IO.mousePressed[0] = row.pressed;
    EXPECT_EQ(LocalBytes(), (std::vector<uint8_t>{row.field}));
  }
  g_IO.mouseDown[0] = g_IO.mousePressed[0] = 0;
}

// A running single-player game samples slot 0 after each frame's input update: constants go through
// the slot's mapping (face button 1 is the controller's A, the left stick's y grows downwards) and
// axes through its dead zone, so the inputs agree with what the gamepad builtins read in the frame.
TEST_F(RollbackInputs, AGameReadsSlot0AsTheGamepadBuiltinsDo) {
  headerFeatureFlags_ = kFeatureGamepads;
  Start({Object("obj_rbi")}, {Room("rm_rbi")});
  const int32_t pad = PlugPad();
  Define({{"fire", Value(32769.0)}, {"aim", Value(32786.0)}, {"brake", Value(32775.0)}});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Call("gamepad_set_axis_deadzone", {Value(0.0), Value(0.25)});
  struct Step {
    bool a;
    int16_t leftY, leftTrigger;
    double fire, pressed, released, aim, brake;
  };
  const Step steps[] = {
      {true, -32768, 32767, 1, 1, 0, -1, 0.996},  // stick up; the trigger fully in
      {true, -4096, 1, 1, 0, 0, 0, 0.5},         // an eighth up is inside the dead zone
      {false, 20480, -32768, 0, 0, 1, 0.5, 0},    // 0.625 down: half of the range past the dead zone
  };
  int32_t n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    plat::Gamepad_SetVirtualButton(pad, kVButtonA, s.a);
    plat::Gamepad_SetVirtualAxis(pad, kVLeftY, s.leftY);
    plat::Gamepad_SetVirtualAxis(pad, kVLeftTrigger, s.leftTrigger);
    Frames(1);
    TdObjectBase* input = Call("rollback_get_input", {Value(0.0)}).Object();
    EXPECT_EQ(MemberReal(input, "fire"), s.fire);
    EXPECT_EQ(MemberReal(input, "fire_pressed"), s.pressed);
    EXPECT_EQ(MemberReal(input, "fire_released"), s.released);
    EXPECT_NEAR(MemberReal(input, "aim"), s.aim, 0.002);
    EXPECT_NEAR(MemberReal(input, "brake"), s.brake, 0.002);
    EXPECT_EQ(MemberReal(input, "fire"), Call("gamepad_button_check", {Value(0.0), Value(32769.0)}).Real());
    EXPECT_EQ(MemberReal(input, "fire_pressed"),
              Call("gamepad_button_check_pressed", {Value(0.0), Value(32769.0)}).Real());
    EXPECT_EQ(MemberReal(input, "fire_released"),
              Call("gamepad_button_check_released", {Value(0.0), Value(32769.0)}).Real());
    // The record keeps 1/250 of the axis range and 1/250 of the trigger's.
    EXPECT_NEAR(MemberReal(input, "aim"), Call("gamepad_axis_value", {Value(0.0), Value(32786.0)}).Real(), 0.008);
    EXPECT_NEAR(MemberReal(input, "brake"), Call("gamepad_button_value", {Value(0.0), Value(32775.0)}).Real(),
                0.004);
  }
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 3);
}

TEST_F(RollbackInputs, ALabelWithTwoKeysTakesEitherAndEdgesFollowTheFrames) {
  Define({{"left", ArrayOf({37, 65})}});
  ASSERT_EQ(Rollback_GetInputDefinitions().size(), 2u);
  struct Step {
    bool key37, key65;
    double left, pressed, released;
  };
  // Each key is a field of its own with its own edges: the first non-zero value among them wins.
  const Step steps[] = {{false, true, 1, 1, 0}, {false, true, 1, 0, 0}, {true, true, 1, 1, 0},
                        {true, false, 1, 0, 1}, {false, false, 0, 0, 1}};
  Rollback_ResizeInputBuffers(1);
  int32_t n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    g_IO.keyDown[37] = s.key37;
    g_IO.keyDown[65] = s.key65;
    TdObjectBase* input = Frame();
    EXPECT_EQ(MemberReal(input, "left"), s.left);
    EXPECT_EQ(MemberReal(input, "left_pressed"), s.pressed);
    EXPECT_EQ(MemberReal(input, "left_released"), s.released);
  }
}

TEST_F(RollbackInputs, DefinitionErrorsNameTheirProblem) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  Value text;
  Code_InitString(text.Raw(), "x");
  Value mixed = ArrayOf({37, 0});
  Code_InitString(&mixed.Raw()->pRefArray->m_items[1], "x");
  const Case cases[] = {
      {"duplicate", [] { Define({{"jump", Value(32.0)}, {"fire", Value(32.0)}}); },
       "Input definition contains constant 32 twice which is not allowed."},
      {"string label", [&] { Define({{"name", text}}); },
       "Input definition with label name is not a real value or array of reals."},
      {"string element", [&] { Define({{"move", mixed}}); },
       "Input definition with label move is not a real value or array of reals."},
      {"empty", [] { Call("rollback_define_input", {script::NewStruct()}); }, "Empty input definition."},
      {"over 30 bytes", [] { Define({{"keys", TooManyKeys()}}); },
       "Input definition needs 32 bytes per player, more than the 30 a player's input can carry."},
      {"mock not a number",
       [&] {
         Value s = script::NewStruct();
         s.Object()->AddValue("jump", text.Raw(), 0);
         Call("rollback_define_mock_input", {Value(1.0), s});
       },
       "Mock definition contains non-real value."},
      {"mock empty", [] { Call("rollback_define_mock_input", {Value(2.0), script::NewStruct()}); },
       "Empty mock input definition for player_id 2."},
      {"player out of range", [] { Rollback_GetInputStruct(1, false); }, "Input player_id 1 is out of range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(testing_core::ErrorOf(c.call), c.error);
  }
}

TEST_F(RollbackInputs, WhenTheReporterReturnsDuplicatesStayAndBadLabelsAddNothing) {
  g_bErrorsSuppressed = true;
  Define({{"jump", Value(32.0)}, {"fire", Value(32.0)}});
  EXPECT_TRUE(g_bErrorHappened);
  EXPECT_EQ(Rollback_GetInputDefinitions().size(), 2u);
  EXPECT_EQ(Rollback_GetInputSize(), 1);
  // Too wide: the definitions before stay.
  Define({{"keys", TooManyKeys()}});
  EXPECT_EQ(Rollback_GetInputDefinitions().size(), 2u);
  Value text;
  Code_InitString(text.Raw(), "x");
  Define({{"name", text}, {"go", Value(71.0)}});
  ASSERT_EQ(Rollback_GetInputDefinitions().size(), 1u);
  EXPECT_EQ(Rollback_GetInputDefinitions()[0].label, "go");
  g_bErrorsSuppressed = false;
}

TEST_F(RollbackInputs, MockInputsOfTheSyncTestComeFromTheLocalKeysAsBools) {
  Value mock = script::NewStruct();
  mock.Object()->AddReal("jump", 32, 0);
  Call("rollback_define_mock_input", {Value(1.0), mock});
  Define({{"jump", Value(88.0)}});
  Rollback_ResizeInputBuffers(2);
  // The session's record of player 1 holds noise.
  std::memset(Rollback_GetFrameInputs(), 0xFF, size_t(Rollback_GetFrameInputsSize()));
  Rollback_DistributeInputs();
  g_IO.keyDown[32] = 1;
  g_IO.keyPressed[32] = 1;
  TdObjectBase* input = Rollback_GetInputStruct(1, true);
  const RValue* jump = input->GetSlot(Variable_FindSlot("jump"));
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(RValue_GetKind(jump), uint32_t(kKindBool));
  EXPECT_EQ(MemberReal(input, "jump"), 1);
  EXPECT_EQ(MemberReal(input, "jump_pressed"), 1);
  EXPECT_EQ(MemberReal(input, "jump_released"), 0);
  // Outside the sync test the record counts.
  g_IO.keyDown[32] = 0;
  EXPECT_EQ(MemberReal(Rollback_GetInputStruct(1, false), "jump"), 1);
  TdObjectBase* recorded = Rollback_GetInputStruct(1, false);
  EXPECT_EQ(RValue_GetKind(recorded->GetSlot(Variable_FindSlot("jump"))), uint32_t(kKindNumber));
}

TEST_F(RollbackInputs, MockGamepadMembersOfTheSyncTestComeFromSlot0OnlyWhenThereIsOne) {
  headerFeatureFlags_ = kFeatureGamepads;
  Start({Object("obj_rbi")}, {Room("rm_rbi")});
  Value mock = script::NewStruct();
  mock.Object()->AddReal("fire", 32769, 0);
  mock.Object()->AddReal("aim", 32785, 0);
  Call("rollback_define_mock_input", {Value(1.0), mock});
  Call("rollback_create_game", {Value(2.0)});
  Frames(1);
  // No pad slots yet: the mock's gamepad labels are left out.
  TdObjectBase* input = Call("rollback_get_input", {Value(1.0)}).Object();
  EXPECT_TRUE(std::isnan(MemberReal(input, "fire")));
  EXPECT_TRUE(std::isnan(MemberReal(input, "aim")));
  const int32_t pad = PlugPad();
  plat::Gamepad_SetVirtualButton(pad, kVButtonA, true);
  plat::Gamepad_SetVirtualAxis(pad, kVLeftX, 16384);
  Frames(1);
  input = Call("rollback_get_input", {Value(1.0)}).Object();
  ASSERT_NE(input->GetSlot(Variable_FindSlot("fire")), nullptr);
  EXPECT_EQ(RValue_GetKind(input->GetSlot(Variable_FindSlot("fire"))), uint32_t(kKindBool));
  EXPECT_EQ(MemberReal(input, "fire"), 1);
  EXPECT_EQ(MemberReal(input, "fire_pressed"), 1);
  EXPECT_EQ(MemberReal(input, "fire_released"), 0);
  EXPECT_EQ(MemberReal(input, "aim"), 0.5) << "mock axes are not encoded";
  plat::Gamepad_SetVirtualButton(pad, kVButtonA, false);
  Frames(1);
  input = Call("rollback_get_input", {Value(1.0)}).Object();
  EXPECT_EQ(MemberReal(input, "fire"), 0);
  EXPECT_EQ(MemberReal(input, "fire_released"), 1);
}

}  // namespace input_test
}  // namespace
