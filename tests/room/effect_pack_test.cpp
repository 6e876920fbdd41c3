// The datapack command with "effects": descriptions read beside the manifest into the FEDS chunk,
// which the runner's reader takes back; entries it cannot pack stop it with the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "data/GameData_Image.h"
#include "datapack/Command.h"
#include "objects/objects_fixture.h"
#include "room/Effect_Type.h"

namespace {
namespace effect_pack_test {

namespace fs = std::filesystem;

// Runs the datapack command on a small manifest in a directory of its own, then checks either the
// refusal text or the FEDS chunk that was written. SetUp writes the description files, Pack writes
// game.json beside them, runs the command and leaves its error output in errors_. The successful
// result goes back through EffectType_Load into the effect-type registry, which outlives a test
// and is therefore cleared in TearDown.
class EffectPackTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("effect_pack_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "glow.json", std::ios::binary) << R"({"name": "glow", "type": "effect"})";
    std::ofstream(dir_ / "glow2.json", std::ios::binary) << R"({"name": "glow", "type": "filter"})";
    std::ofstream(dir_ / "broken.json", std::ios::binary) << R"({"name": "glow", )";
  }
  void TearDown() override {
    EffectType_ClearRegistry();
    fs::remove_all(dir_);
  }
  int Pack(const std::string& effects) {
    // The effects text is spliced into the manifest unquoted, so it must be a JSON value itself.
    // The temporary stream closes at the end of this statement, which puts the file on disk before
    // RunCommand opens it.
    std::ofstream(dir_ / "game.json", std::ios::binary) << R"({"header": {}, "effects": )" + effects + "}";
    // Both paths need named strings: argv keeps only their c_str() pointers, which must stay valid
    // during RunCommand.
    const std::string out = (dir_ / "out.win").string(), in = (dir_ / "game.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = datapack::RunCommand(4, argv);
    errors_ = testing::internal::GetCapturedStderr();
    // The text is dropped, but the capture has to end here: gtest aborts when a second stdout
    // capture starts while one is open, as the next Pack would do.
    testing::internal::GetCapturedStdout();
    return code;
  }
  fs::path dir_;
  std::string errors_;
};

TEST_F(EffectPackTest, DescriptionsArePackedAndReadBackTheLastOfANameWinning) {
  const struct {
    const char* effects;
    std::string error;
  } refused[] = {
      {R"([{"description": "glow.json"}])", "datapack: effects[0]: needs a name"},
      {R"([{"name": "glow"}])", "datapack: effects[0]: needs a \"description\" file"},
      {R"([{"name": "glow", "description": "missing.json"}])",
       "datapack: effects[0].description: cannot open \"" + (dir_ / "missing.json").string() + "\""},
      {R"([null, {"name": "glow", "description": "broken.json"}])",
       "datapack: effects[1].description: not valid JSON: the text ends before the JSON value is complete"},
      {R"([{"name": "glow", "description": "glow.json", "shader": "x"}])", "datapack: effects[0]: unknown key \"shader\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.effects);
    EXPECT_EQ(Pack(c.effects), 1);
    // rfind from position 0 is a prefix test, so text after the expected message, such as a
    // position, does not matter.
    EXPECT_EQ(errors_.rfind(c.error, 0), 0u) << errors_;
    // Holds only because the refusals run before the one successful Pack, which leaves an out.win
    // in the same directory.
    EXPECT_FALSE(fs::exists(dir_ / "out.win"));
  }
  ASSERT_EQ(Pack(R"([{"name": "glow", "description": "glow.json"}, null, {"name": "glow", "description": "glow2.json"}])"),
            0)
      << errors_;
  std::ifstream in(dir_ / "out.win", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  uint32_t size = 0;
  uint8_t* feds = testing_objects::ChunkAt(image, "FEDS", &size);
  ASSERT_NE(feds, nullptr);
  ASSERT_TRUE(EffectType_Load(feds, size, GameDataImage{image.data(), image.size()}));
  // Three entries went in: two named glow and a null, which is accepted. One type remains, and its
  // kind is that of glow2.json (filter), not of glow.json (effect).
  EXPECT_EQ(EffectType_RegistryCount(), 1);
  ASSERT_NE(EffectType_Find("glow"), nullptr);
  EXPECT_EQ(EffectType_Find("glow")->kind, kEffectKindFilter);
}

}  // namespace effect_pack_test
}  // namespace
