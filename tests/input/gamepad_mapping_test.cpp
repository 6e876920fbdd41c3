// The controller-mapping database: texts that do not parse, values (signs, inversion, hats, short
// and long numbers, bare letters, negative indices, unknown letters), platforms and the lookup that
// finds only this platform's rows, a field without a colon, line ends and comments, precedence by
// age, the mapping text back in key order, and the values of the standard controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gamepad_fixture.h"

namespace {
namespace gamepad_mapping_test {

using testing_input::GamepadTest;

constexpr uint8_t kBoxGuid[16] = {3, 0, 0, 0, 0x30, 0x0f, 0, 0, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};
constexpr const char* kBoxText = "03000000300f00000a01000000000000";

class GamepadMappingTest : public GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    output.text.clear();
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    GamepadTest::TearDown();
  }
  static std::unique_ptr<GamepadMapping> Parse(const std::string& text) {
    return std::unique_ptr<GamepadMapping>(GamepadMapping_Parse(text.c_str()));
  }
  static int32_t Add(const std::string& text) { return GamepadMapping_AddLines(text.data(), int32_t(text.size())); }

  testing_core::CaptureConsole debug;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(GamepadMappingTest, TextsWithoutTwoCommasDoNotParse) {
  for (const char* text : {"", "abc", "guid,name"}) EXPECT_EQ(Parse(text), nullptr) << text;
  EXPECT_EQ(GamepadMapping_Parse(nullptr), nullptr);
  const auto m = Parse("guid,name,a:b0");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->guid, "guid");
  EXPECT_EQ(m->name, "name");
  EXPECT_EQ(m->platform, kGamepadPlatformLinux) << "a new mapping has this platform";
  EXPECT_FALSE(m->ownedByDatabase);
  EXPECT_EQ(m->entries[kKeyA].type, kMappingButton);
  EXPECT_EQ(m->entries[kKeyA].index, 0);
  EXPECT_EQ(m->entries[kKeyB].type, kMappingUnbound);
  EXPECT_EQ(m->entries[kKeyB].index, -1);
  EXPECT_EQ(m->entries[kKeyB].hatMask, -1);
}

TEST_F(GamepadMappingTest, ValuesParseWithBoundsAndNegativeIndicesStayUnbound) {
  const struct {
    const char* pair;
    int32_t key, type, index, mask, flags;
  } cases[] = {
      {"a:b0", kKeyA, kMappingButton, 0, -1, 0},
      {"A:b12", kKeyA, kMappingButton, 12, -1, 0},  // keys ignore case
      {"leftx:a0", kKeyLeftX, kMappingAxis, 0, -1, 0},
      {"righty:a3~", kKeyRightY, kMappingAxis, 3, -1, kMappingInverted},
      {"righty:a10~", kKeyRightY, kMappingAxis, 10, -1, kMappingInverted},  // a two-digit axis keeps its mark
      {"dpup:h0.1", kKeyDpadUp, kMappingHat, 0, 1, 0},
      {"dpup:h10.4", kKeyDpadUp, kMappingHat, 10, 4, 0},  // the mask after a two-digit hat
      {"dpup:h2", kKeyDpadUp, kMappingHat, 2, 0, 0},      // no point: no direction
      {"a:b", kKeyA, kMappingButton, 0, -1, 0},           // a bare letter reads number 0, nothing past it
      {"+leftx:+a0", kKeyPlusLeftX, kMappingAxis, 0, -1, kMappingPositiveHalf},
      {"-leftx:-a1", kKeyMinusLeftX, kMappingAxis, 1, -1, kMappingNegativeHalf},
      {"dpleft:-a0~", kKeyDpadLeft, kMappingAxis, 0, -1, kMappingNegativeHalf | kMappingInverted},
      {"a:b-1", kKeyA, kMappingUnbound, -1, -1, 0},  // a negative index names nothing
      {"a:a-3", kKeyA, kMappingUnbound, -1, -1, 0},
      {"a:h-1.4", kKeyA, kMappingUnbound, -1, -1, 0},
      {"a:b99999999999", kKeyA, kMappingButton, 2147483647, -1, 0},
      {"a:", kKeyA, kMappingUnbound, -1, -1, 0},  // an empty value is skipped
      {"misc1:b3", kKeyA, kMappingUnbound, -1, -1, 0},  // an unknown key is skipped
  };
  for (const auto& c : cases) {
    const auto m = Parse(std::string("g,n,") + c.pair);
    ASSERT_NE(m, nullptr) << c.pair;
    const GamepadMappingEntry& e = m->entries[c.key];
    EXPECT_EQ(e.type, c.type) << c.pair;
    EXPECT_EQ(e.index, c.index) << c.pair;
    EXPECT_EQ(e.hatMask, c.mask) << c.pair;
    EXPECT_EQ(e.flags, c.flags) << c.pair;
  }
  EXPECT_EQ(output.text, "");
  // An unknown letter is reported and its key stays unbound; the rest is used.
  const auto m = Parse("g,n,x:q3,y:+,b:b1");
  EXPECT_EQ(output.text, "Unable to parse gamepad mapping value - q3Unable to parse gamepad mapping value - +");
  EXPECT_EQ(m->entries[kKeyX].type, kMappingUnbound);
  EXPECT_EQ(m->entries[kKeyY].type, kMappingUnbound);
  EXPECT_EQ(m->entries[kKeyB].type, kMappingButton);
}

TEST_F(GamepadMappingTest, PlatformsAndAFieldWithoutAColon) {
  const struct {
    const char* platform;
    int32_t expected;
  } platforms[] = {{"Linux", kGamepadPlatformLinux},     {"windows", kGamepadPlatformWindows},
                   {"Mac OS X", kGamepadPlatformMac},    {"ANDROID", kGamepadPlatformAndroid},
                   {"Plan 9", kGamepadPlatformWindows}};
  for (const auto& p : platforms)
    EXPECT_EQ(Parse(std::string("g,n,a:b0,platform:") + p.platform + ",")->platform, p.expected) << p.platform;
  // Only rows of this platform are ever found.
  Add(std::string(kBoxText) + ",Windows box,a:b1,platform:Windows,\n" + kBoxText + ",Android box,platform:Android,\n");
  EXPECT_EQ(GamepadMapping_FindByGUID(kBoxGuid), nullptr);
  Add(std::string("03000000300F00000A01000000000000,Linux box,a:b2,platform:Linux,"));
  const GamepadMapping* found = GamepadMapping_FindByGUID(kBoxGuid);
  ASSERT_NE(found, nullptr) << "GUIDs compare without regard to case";
  EXPECT_EQ(found->name, "Linux box");

  const auto m = Parse("g,n,a:b0,oops,b:b1,platform:Windows");
  EXPECT_EQ(m->entries[kKeyA].type, kMappingButton) << "the pairs before it are kept";
  EXPECT_EQ(m->entries[kKeyB].type, kMappingUnbound) << "the pairs after it are ignored";
  EXPECT_EQ(m->platform, kGamepadPlatformLinux);
}

TEST_F(GamepadMappingTest, FileTextsParseTheSameWhateverTheLineEnds) {
  const std::string rows[] = {"g1,one,a:b0", "# a comment,with,commas", "g2,two,b:b1", "g3,three,x:b2"};
  for (const char* end : {"\r\n", "\n", "\r", "\n\n\r\n"}) {
    GamepadMapping_FreeDatabase();
    debug.text.clear();
    std::string text;
    for (const std::string& r : rows) text += r + end;
    text.pop_back();  // the last line may end without a line end
    EXPECT_EQ(Add(text), 3) << int(end[0]);
    EXPECT_EQ(debug.text, "") << "blank lines and comments produce no messages";
    ASSERT_NE(GamepadMapping_Database(), nullptr);
    EXPECT_EQ(GamepadMapping_Database()->name, "three") << "newest first";
    EXPECT_TRUE(GamepadMapping_Database()->ownedByDatabase);
  }
  EXPECT_EQ(GamepadMapping_AddLines(nullptr, 10), 0);
  EXPECT_EQ(Add(""), 0);
  EXPECT_EQ(Add("one field only\nguid,name\ng4,four,"), 1);
  EXPECT_EQ(debug.text, "Unable to parse mapping string - one field only\nUnable to parse mapping string - guid,name\n");
  // A NUL inside the data ends a line, as a line end does.
  EXPECT_EQ(GamepadMapping_AddLines("g5,five,\0g6,six,", 16), 2);
}

TEST_F(GamepadMappingTest, NewerMappingsWinAndTheEnvironmentWinsOverTheBuiltInText) {
  Add(std::string(kBoxText) + ",old,a:b0,platform:Linux,");
  Add(std::string(kBoxText) + ",new,a:b1,platform:Linux,");
  EXPECT_EQ(GamepadMapping_FindByGUID(kBoxGuid)->name, "new");

  GamepadMapping_FreeDatabase();
  setenv("SDL_GAMECONTROLLERCONFIG", (std::string(kBoxText) + ",from the environment,a:b3,platform:Linux").c_str(), 1);
  GamepadMapping_LoadAtStart();
  EXPECT_EQ(GamepadMapping_FindByGUID(kBoxGuid)->name, "from the environment");
  // (The test process has no game folders: the file's name is refused there.)
  EXPECT_EQ(debug.text.find("Unable to parse"), std::string::npos) << "the built-in text parses whole";
  int32_t count = 0;
  for (const GamepadMapping* m = GamepadMapping_Database(); m != nullptr; m = m->next) {
    ++count;
    EXPECT_EQ(m->platform, kGamepadPlatformLinux) << m->guid;
    EXPECT_EQ(m->guid.size(), 32u) << m->guid;
  }
  int32_t rows = 0;
  for (int32_t k = 0; k < kGamepadMappingBuiltinSize; ++k) rows += kGamepadMappingBuiltin[k] == '\n';
  EXPECT_EQ(count, rows - 1 + 1) << "every row but the comment, and the environment's mapping";
  EXPECT_GT(rows, 100);
  // An environment value that does not parse is ignored silently.
  GamepadMapping_FreeDatabase();
  setenv("SDL_GAMECONTROLLERCONFIG", "nonsense", 1);
  GamepadMapping_LoadAtStart();
  EXPECT_EQ(debug.text.find("Unable to parse"), std::string::npos);
  EXPECT_EQ(GamepadMapping_FindByGUID(kBoxGuid), nullptr);
  // The built-in rows are found by the GUID a joystick of that vendor and product gets.
  const std::string first(kGamepadMappingBuiltin + std::string(kGamepadMappingBuiltin).find('\n') + 1, 32);
  const uint16_t vendor = uint16_t(std::stoul(first.substr(10, 2) + first.substr(8, 2), nullptr, 16));
  const uint16_t product = uint16_t(std::stoul(first.substr(18, 2) + first.substr(16, 2), nullptr, 16));
  uint8_t guid[16];
  Gamepad_DeriveGUID(vendor, product, "", guid);
  const GamepadMapping* builtIn = GamepadMapping_FindByGUID(guid);
  ASSERT_NE(builtIn, nullptr) << first;
  EXPECT_EQ(builtIn->guid, first);
}

TEST_F(GamepadMappingTest, JoystickGuidsComeFromVendorAndProductOrThePlatformsText) {
  uint8_t guid[16];
  Gamepad_DeriveGUID(0x0F30, 0x010A, "ffffffffffffffffffffffffffffffff", guid);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), std::vector<uint8_t>(kBoxGuid, kBoxGuid + 16));
  // Without either id the platform's own GUID text stands.
  Gamepad_DeriveGUID(0, 0, "0500c0de00000000000000000000ab01", guid);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16),
            (std::vector<uint8_t>{5, 0, 0xc0, 0xde, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 1}));
  Gamepad_DeriveGUID(0, 0, "05z0", guid);
  EXPECT_EQ(guid[0], 5);
  EXPECT_EQ(guid[1], 0) << "the text stops at its first non-hexadecimal character";
}

TEST_F(GamepadMappingTest, TheMappingTextComesBackInKeyOrder) {
  EXPECT_EQ(Parse("guid,Pad,leftx:a0,a:b0,dpup:h0.1,+lefty:-a1~")->ToString(),
            "guid,Pad,platform:linux,a:b0,dpup:h0.1,leftx:a0,+lefty:a1,");
  EXPECT_EQ(Parse("guid,Pad,a:b0,platform:Windows")->ToString(), "guid,Pad,platform:Windows,a:b0,");
  EXPECT_EQ(Parse(",,platform:mac os x")->ToString(), ",,platform:Mac OS X,");
  EXPECT_EQ(Parse(",,platform:android")->ToString(), ",,platform:android,");
}

TEST_F(GamepadMappingTest, ControlValuesThroughAMapping) {
  const auto m = Parse("g,n,lefttrigger:a2,+leftx:+a0,-leftx:-a0,rightx:a1,dpleft:-a3,a:b1,dpup:h0.1,"
                       "+righty:b0,-lefty:b0,b:b7,x:h3.1,leftshoulder:a9");
  const auto value = [&](int32_t key, std::vector<float> axes, std::vector<float> buttons = {0, 0},
                         std::vector<int32_t> hats = {0}) {
    return getMappedPadValueForMappingInput(m.get(), key, axes.data(), int32_t(axes.size()), buttons.data(),
                                            int32_t(buttons.size()), hats.data(), int32_t(hats.size()));
  };
  // A full axis on a trigger: rest 0, middle 0.5, fully pressed 1.
  EXPECT_FLOAT_EQ(value(kKeyLeftTrigger, {0, 0, -1, 0}), 0.0f);
  EXPECT_FLOAT_EQ(value(kKeyLeftTrigger, {0, 0, 0, 0}), 0.5f);
  EXPECT_FLOAT_EQ(value(kKeyLeftTrigger, {0, 0, 1, 0}), 1.0f);
  // Two halves of one axis give the raw value over its whole travel.
  for (float v : {-1.0f, -0.5f, 0.0f, 0.25f, 1.0f}) EXPECT_FLOAT_EQ(value(kKeyLeftX, {v, 0, 0, 0}), v) << v;
  EXPECT_FLOAT_EQ(value(kKeyRightX, {0, -0.4f, 0, 0}), -0.4f) << "a full axis passes through";
  // A "-" half on a button key runs from rest (1) to full deflection (0).
  EXPECT_FLOAT_EQ(value(kKeyDpadLeft, {0, 0, 0, 0}), 1.0f);
  EXPECT_FLOAT_EQ(value(kKeyDpadLeft, {0, 0, 0, -1}), 0.0f);
  EXPECT_FLOAT_EQ(value(kKeyDpadLeft, {0, 0, 0, 0.5f}), 0.0f) << "the other half is not usable";
  EXPECT_FLOAT_EQ(value(kKeyA, {0}, {0, 1}), 1.0f);
  EXPECT_FLOAT_EQ(value(kKeyB, {0}, {1, 1}), 0.0f) << "a button beyond the count reads 0";
  EXPECT_FLOAT_EQ(value(kKeyLeftShoulder, {0}), 0.0f) << "an axis beyond the count reads low";
  EXPECT_FLOAT_EQ(value(kKeyDpadUp, {0}, {0, 0}, {3}), 1.0f);
  EXPECT_FLOAT_EQ(value(kKeyDpadUp, {0}, {0, 0}, {4}), 0.0f);
  EXPECT_FLOAT_EQ(value(kKeyX, {0}, {0, 0}, {1}), 0.0f) << "a hat beyond the count reads 0";
  // A "+" key on a button decides its stick axis alone; a "-" key on a button gives -1 released.
  EXPECT_FLOAT_EQ(value(kKeyRightY, {0}, {1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(value(kKeyRightY, {0}, {0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(value(kKeyMinusLeftY, {0}, {0, 0}), -1.0f);
  EXPECT_FLOAT_EQ(value(kKeyStart, {0}), 0.0f) << "an unbound key";

  uint8_t marks[8];
  GamepadMapping_MarkButtons(m.get(), marks, 8);
  EXPECT_EQ(std::vector<uint8_t>(marks, marks + 8), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 1}));
  GamepadMapping_MarkAxes(m.get(), marks, 4);
  EXPECT_EQ(std::vector<uint8_t>(marks, marks + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
}

}  // namespace gamepad_mapping_test
}  // namespace
