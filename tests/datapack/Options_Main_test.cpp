// Options chunk: both forms written and read back, constants, and the options that a form does not carry.
#include "GameDataTest.h"
#include "core/Timing.h"

namespace {

using datapack::OptionsInfo;

// Builds small data images in memory, loads them and compares the global options, and the switches
// fed from them, with what was written. A test fills an OptionsInfo, resets or plants values in
// Options_Get(), calls LoadOptions and then reads the same global object, so the state before the
// load matters. The damage test patches bytes of a finished image instead and expects Load to
// fail. The sleep margin outlives a test and a constant in the chunk can change it, so the fixture
// saves and restores it.
class OptionsTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    savedMargin_ = Timing_GetSleepMargin();
  }
  void TearDown() override {
    Timing_SetSleepMargin(savedMargin_);
    GameDataTest::TearDown();
  }

  // Header of the given version, then OPTN; both passes.
  bool LoadOptions(const OptionsInfo& options, uint8_t version = 15) {
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), Header(version));
    datapack::WriteOptions(form.Add("OPTN"), options);
    return Load(form.Build());
  }

  int32_t savedMargin_ = 10;
};

// Every option the runner reads, against its bit.
const struct {
  const char* name;
  // A shift count, not a mask: 4 means 1 << 4 = 16 in optionBits.
  uint32_t bit;
  // A pointer to member lets one loop read any of these switches from the global options.
  bool GameOptions::*field;
  bool oldForm;  // the old form carries it too
} kReadOptions[] = {
    {"fullScreen", 0, &GameOptions::fullScreen, true},
    {"audioGroups", 2, &GameOptions::audioGroupsEnabled, true},
    {"showCursor", 4, &GameOptions::showCursor, true},
    {"altEnter", 9, &GameOptions::altEnterSwitch, true},
    {"pause", 15, &GameOptions::pauseInBackground, true},
    {"errorsAbort", 21, &GameOptions::errorsAbort, true},
    {"collisionCompatibility", 27, &GameOptions::collisionCompatibility, false},
    {"unrestrictedFileAccess", 28, &GameOptions::unrestrictedFileAccess, false},
    {"arrayCopyOnWrite", 29, &GameOptions::arrayCopyOnWrite, false},
};

// Sets a single bit per load and checks all the switches the form carries, so a swapped or shared
// bit fails as well as a missing one. The new form runs nine rows, the old form the six marked
// oldForm.
TEST_F(OptionsTest, EachOptionReadsItsOwnBitInBothForms) {
  for (bool newForm : {true, false}) {
    for (const auto& o : kReadOptions) {
      if (!newForm && !o.oldForm) continue;
      SCOPED_TRACE(std::string(o.name) + (newForm ? " new" : " old"));
      OptionsInfo info;
      info.newForm = newForm;
      info.optionBits = uint64_t(1) << o.bit;
      // Start from fresh options, so a value left by the previous row cannot satisfy the checks.
      Options_Get() = GameOptions{};
      ASSERT_TRUE(LoadOptions(info));
      for (const auto& other : kReadOptions) {
        // A load of the old form leaves these switches as they were, so they say nothing about the
        // bit under test.
        if (!newForm && !other.oldForm) continue;
        // The addresses are equal for the row under test alone: its switch must be true and the
        // others false.
        EXPECT_EQ(Options_Get().*other.field, &other == &o) << other.name;
      }
    }
  }
}

TEST_F(OptionsTest, StoredFieldsRoundTripInBothForms) {
  for (bool newForm : {true, false}) {
    SCOPED_TRACE(newForm ? "new" : "old");
    OptionsInfo info;
    info.newForm = newForm;
    // Bits that kReadOptions does not list: 0x01800102 in all, and 0x00800102 once the old form
    // drops bit 24. Bit 23 also needs the default version 15 of LoadOptions, since version 4 would
    // clear it.
    info.optionBits = (1u << 1) | (1u << 8) | (1u << 23) | (1u << 24);
    info.windowColour = 0x123456;
    // The numbers differ from field to field, so two fields read in the wrong order would show.
    info.storedNumber = 7;
    info.storedNumber2 = 8;
    info.storedNumber3 = 9;
    info.storedFileOffset = 1234;
    info.storedFlag = true;
    Options_Get() = GameOptions{};
    ASSERT_TRUE(LoadOptions(info));
    const GameOptions& o = Options_Get();
    EXPECT_TRUE(o.windowColourSet);
    EXPECT_EQ(o.windowColour, 0xFF123456u);  // applied with alpha 0xFF
    EXPECT_EQ(o.storedNumber, 7u);
    EXPECT_EQ(o.storedNumber2, 8u);
    EXPECT_EQ(o.storedNumber3, 9u);
    EXPECT_EQ(o.storedFileOffset, 1234u);
    EXPECT_TRUE(o.storedFlag);
    // Stored bit 24 has no old-form field: an old-form chunk clears it.
    EXPECT_EQ(o.storedBits, newForm ? info.optionBits : (1u << 1) | (1u << 8) | (1u << 23));
  }
}

TEST_F(OptionsTest, OldFormKeepsTheOptionsItDoesNotCarry) {
  GameOptions& o = Options_Get();
  o.collisionCompatibility = true;
  o.unrestrictedFileAccess = true;
  o.arrayCopyOnWrite = false;
  OptionsInfo info;
  info.newForm = false;
  // With no bits set, a reader that took the uncarried options from the bits would turn the first
  // two off.
  info.optionBits = 0;
  ASSERT_TRUE(LoadOptions(info));
  EXPECT_TRUE(o.collisionCompatibility);
  EXPECT_TRUE(o.unrestrictedFileAccess);
  EXPECT_FALSE(o.arrayCopyOnWrite);
}

TEST_F(OptionsTest, VersionFiveOptionNeedsBytecodeVersionFive) {
  OptionsInfo info;
  info.optionBits = 1u << 23;
  // The two versions lie on either side of the limit: 4 must drop the bit, 5 must keep it.
  for (const auto& [version, expected] : {std::pair<uint8_t, bool>{4, false}, {5, true}}) {
    Options_Get() = GameOptions{};
    ASSERT_TRUE(LoadOptions(info, version));
    // The version is a uint8_t, which would print as a character without the cast to int.
    EXPECT_EQ((Options_Get().storedBits >> 23) & 1u, expected ? 1u : 0u) << int(version);
  }
}

TEST_F(OptionsTest, InAWindowForcesFullScreenOff) {
  OptionsInfo info;
  // Bit 0 asks for full screen, so a false result can come from the window setting alone.
  info.optionBits = 1;
  GameData_SetInAWindow(true);
  ASSERT_TRUE(LoadOptions(info));
  EXPECT_FALSE(Options_Get().fullScreen);
}

TEST_F(OptionsTest, UnknownNewFormVersionIsIgnoredAndLoadingGoesOn) {
  OptionsInfo info;
  info.formVersion = 3;
  info.optionBits = 0;  // would turn the cursor off
  // A constant is added to show that the whole chunk is skipped, not just its bits: the margin
  // must stay 10 rather than become 42.
  info.constants = {{"@@SleepMargin", "42"}};
  Timing_SetSleepMargin(10);
  ASSERT_TRUE(LoadOptions(info));
  EXPECT_TRUE(Options_Get().showCursor);
  EXPECT_FALSE(Options_Get().windowColourSet);
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
}

TEST_F(OptionsTest, ConstantsApplyOrAreKeptInOrder) {
  OptionsInfo info;
  // Names with a special meaning are mixed with plain ones: the former are applied and left out of
  // the lists, the latter keep their relative order. The last one has an empty value, which must
  // still be stored so that both lists stay the same length.
  info.constants = {{"@@VersionMajor", "2"},     {"level", "7"},
                    {"@@SleepMargin", "3"},      {"@@VersionMinor", "5"},
                    {"@@DrawColour", "0xFF00FF00"}, {"@@VersionBuild", "11"},
                    {"@@VersionRevision", "13"}, {"name", ""}};
  Timing_SetSleepMargin(10);
  ASSERT_TRUE(LoadOptions(info));
  const GameOptions& o = Options_Get();
  EXPECT_EQ(Timing_GetSleepMargin(), 3);
  EXPECT_EQ(o.drawColour, 0xFF00FF00u);
  EXPECT_EQ(o.defaultDrawColour, 0xFF00FF00u);
  EXPECT_EQ(o.versionMajor, 2);
  EXPECT_EQ(o.versionMinor, 5);
  EXPECT_EQ(o.versionBuild, 11);
  EXPECT_EQ(o.versionRevision, 13);
  EXPECT_EQ(o.constantNames, (std::vector<std::string>{"level", "name"}));
  EXPECT_EQ(o.constantValues, (std::vector<std::string>{"7", ""}));

  // A decimal colour works the same way.
  info.constants = {{"@@DrawColour", "4278255360"}};
  ASSERT_TRUE(LoadOptions(info));
  // 4278255360 is 0xFF00FF00 in decimal.
  EXPECT_EQ(Options_Get().drawColour, 4278255360u);
  // The names kept by the first load must be gone, as the only constant this time is applied and
  // not kept.
  EXPECT_TRUE(Options_Get().constantNames.empty());
}

TEST_F(OptionsTest, OptionsReachTheSwitchesOfTheirConsumers) {
  // Running on and then off makes a switch that the load never writes fail in at least one pass.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    OptionsInfo info;
    info.optionBits = on ? (1u << OptionBit::ErrorsAbort) | (1u << OptionBit::UnrestrictedFileAccess) : 0;
    g_ArrayCopyOnWrite = on;  // the chunk's bit (set when off, clear when on) must win
    // In the off pass the global starts false and the bit is set, so it must end true; the on pass
    // is the reverse.
    if (!on) info.optionBits |= 1u << OptionBit::ArrayCopyOnWrite;
    ASSERT_TRUE(LoadOptions(info));
    EXPECT_EQ(g_bAbortOnEveryError, on);
    EXPECT_EQ(LoadSave_UnrestrictedFiles, on);
    EXPECT_EQ(g_ArrayCopyOnWrite, !on);
  }
}

TEST_F(OptionsTest, WithoutTheChunkTheResetDefaultsStay) {
  GameOptions& o = Options_Get();
  // Plant values that differ from the expected defaults, so that the checks prove a reset took
  // place.
  o.showCursor = false;
  o.versionMajor = 9;
  o.constantNames = {"stale"};
  o.constantValues = {"1"};
  // The form is built by hand because LoadOptions would add an OPTN chunk.
  datapack::FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), Header());
  ASSERT_TRUE(Load(form.Build()));
  EXPECT_TRUE(o.showCursor);
  EXPECT_FALSE(o.audioGroupsEnabled);
  EXPECT_EQ(o.versionMajor, 0);
  EXPECT_TRUE(o.constantNames.empty());
}

TEST_F(OptionsTest, DamagedChunksAreRefused) {
  const struct {
    const char* name;
    bool newForm;
    // Patches the finished image. The chunk's size field is the four bytes before at.data, and
    // offsets from at.data reach into its content.
    void (*damage)(std::vector<uint8_t>& image, const ChunkAt& at);
    const char* expect;
  } cases[] = {
      {"new form cut short", true, [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data - 4, 40); },
       "option fields"},
      {"old form cut short", false, [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data - 4, 100); },
       "option fields"},
      {"constant count too large", true,
       [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data + 60, 1000); }, "constant count"},
      {"constant name outside the file", true,
       [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data + 64, 0xFFFFFFF0); }, "constant name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptionsInfo info;
    info.newForm = c.newForm;
    // One constant gives the last two cases a count and a name offset to overwrite, at 60 and 64
    // bytes into the new form's data.
    info.constants = {{"a", "b"}};
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), Header());
    datapack::WriteOptions(form.Add("OPTN"), info);
    // Pad so that a shortened chunk size still leaves a valid container.
    form.Add("DAFL").Zeros(200);
    std::vector<uint8_t> image = form.Build();
    const ChunkAt at = FindChunk(image, "OPTN");
    c.damage(image, at);
    if (U32At(image, at.data - 4) != at.size) {
      // The chunk shrank: turn the freed bytes into a chunk of their own.
      const uint32_t newSize = U32At(image, at.data - 4);
      std::memcpy(image.data() + at.data + newSize, "DAFL", 4);
      // The new chunk must end where the old one did: newSize bytes, 8 of tag and size, then the
      // rest. At newSize 40 the rest is at.size - 48. The subtraction is unsigned, so a case must
      // cut off at least 8 bytes or it wraps.
      SetU32(image, at.data + newSize + 4, at.size - newSize - 8);
    }
    Errors().clear();
    EXPECT_FALSE(Load(image));
    // This has to stop the test, since back() on an empty list is undefined.
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find(c.expect), std::string::npos) << Errors().back();
  }
}

}  // namespace
