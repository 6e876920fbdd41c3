// Sprite keys of the packer's manifest ("layout", "speed", "speedType", "skeleton", "vector",
// "nineSlice") through the
// datapack command, read back by the runner's SPRT reader; misuse refused with the key's path.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "anim/SkeletonAnimation_Scramble.h"
#include "datapack/Command.h"
#include "datapack/TexturePacker.h"
#include "draw/Sprite_NineSlice.h"
#include "gfx/Graphics_Texture.h"
#include "sprite_fixture.h"

namespace {
namespace manifest_test {

namespace fs = std::filesystem;

// Runs the datapack command in-process on small manifests, then checks either the sprites that the
// runner's reader makes of the packed file or the error that the command prints. Each test first
// writes its input files to a temporary directory. Pack turns the manifest into image_, and
// ReadSprites loads whatever image_ holds at that moment, so it has to follow the Pack it is meant
// to check. The createSkeleton lambda captures nothing, so it reports through these globals.
SpriteSkeletonBlock g_block;
std::string g_texts;
// No skeleton is built; the lambda hands back the address of this int, and the test only compares
// it with what the sprite kept.
int g_skeleton;

class SpriteManifestTest : public testing_draw::SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // The random number keeps the directories of tests running at the same time apart, since they
    // write files of the same names.
    dir_ = fs::temp_directory_path() / ("sprite_manifest_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SpriteTest::TearDown();
    // Done after the base class has cleared the sprites, so the hooks they were loaded with are
    // still installed when they go. Without this line the createSkeleton lambda would stay in
    // place for later tests.
    g_SpriteNeighbours = SpriteNeighbours_Defaults();
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps PNG bytes and line ends as given. The stream is a temporary that closes at
    // the end of the statement, so the file is complete before the command opens it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Runs the datapack command; the exit code, stderr kept in errors_ and the file in image_.
  int Pack(const std::string& manifest) {
    Write("manifest.json", manifest);
    // These strings must outlive the command, because argv holds only pointers to their
    // characters.
    const std::string out = (dir_ / "out.win").string(), in = (dir_ / "manifest.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    const int code = datapack::RunCommand(4, argv);
    errors_ = testing::internal::GetCapturedStderr();
    std::ifstream file(out, std::ios::binary);
    // If the output file cannot be opened, the iterator is at its end from the start and image_
    // becomes empty.
    image_.assign(std::istreambuf_iterator<char>(file), {});
    return code;
  }
  // Loads GEN8 before SPRT, as the fixture's Load does: Sprite_Load is passed no generation, and
  // how a record is read depends on the one in the header. Returns false when either chunk is
  // refused; the reason is then in GameData_LastLoadError.
  bool ReadSprites() {
    const GameDataImage image{image_.data(), image_.size()};
    uint32_t size = 0;
    uint8_t* gen8 = Chunk("GEN8", &size);
    if (!GEN8_Load(gen8, size, image)) return false;
    uint8_t* sprt = Chunk("SPRT", &size);
    return Sprite_Load(sprt, size, image);
  }

  fs::path dir_;
  std::string errors_;
};

TEST_F(SpriteManifestTest, LayoutSpeedAndSkeletonKeysArePackedAndReadBack) {
  // The image is 4 x 2 to agree with the page line of hero.atlas; the same two numbers are
  // expected from pageSizes at the end.
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(4, 2, std::vector<uint8_t>(4 * 2 * 4, 0xFF));
  Write("page.png", std::string(png.begin(), png.end()));
  Write("hero.json", "{\"rig\": 1, \"bones\": [{\"name\": \"root\"}]}");
  Write("hero.atlas", "page page.png 4 2\n");
  ASSERT_EQ(Pack(R"({"header": {"secondGeneration": 2},
      "sprites": [
        {"name": "spr_basic", "width": 4, "height": 4, "frames": 2},
        {"name": "spr_fast", "width": 4, "height": 4, "frames": 3, "layout": 2, "speed": 15, "speedType": 1},
        {"name": "spr_hero", "width": 32, "height": 48,
         "skeleton": {"json": "hero.json", "atlas": "hero.atlas", "pages": ["page.png"]}}]})"),
            0)
      << errors_;
  // The hook must be in place before ReadSprites, which is when the skeleton block is handed over.
  g_SpriteNeighbours.createSkeleton = [](const SpriteSkeletonBlock& block, CSprite*) -> CSkeletonSprite* {
    g_block = block;
    // Both texts are stored scrambled, one after the other.
    g_texts.assign(block.jsonLength + block.atlasLength, '\0');
    auto* out = reinterpret_cast<uint8_t*>(g_texts.data());
    SkeletonText_Unscramble(block.json, out, block.jsonLength);
    // The atlas goes right behind the description, so g_texts ends up as both files joined without
    // a separator.
    SkeletonText_Unscramble(block.atlas, out + block.jsonLength, block.atlasLength);
    return reinterpret_cast<CSkeletonSprite*>(&g_skeleton);
  };
  ASSERT_TRUE(ReadSprites()) << GameData_LastLoadError();
  EXPECT_EQ(Sprite_Data(0)->frameCount, 2);
  // The manifest gives spr_basic no speed, so this is the reader's default of 30.
  EXPECT_EQ(Sprite_Data(0)->playbackSpeed, 30.0f);
  const CSprite* fast = Sprite_Data(1);
  EXPECT_EQ(fast->frameCount, 3);
  EXPECT_EQ(fast->playbackSpeed, 15.0f);
  EXPECT_EQ(fast->playbackSpeedType, 1);
  const CSprite* hero = Sprite_Data(2);
  EXPECT_EQ(hero->type, kSpriteSkeleton);
  EXPECT_EQ(hero->skeleton, reinterpret_cast<CSkeletonSprite*>(&g_skeleton));
  EXPECT_EQ(g_block.version, 3u);
  // The files come back byte for byte, with the atlas's closing line break included in its length.
  EXPECT_EQ(g_texts, "{\"rig\": 1, \"bones\": [{\"name\": \"root\"}]}page page.png 4 2\n");
  ASSERT_EQ(g_block.pageCount, 1u);
  // A page's size begins with its width in the first four bytes and its height in the next four.
  EXPECT_EQ(GameData_ReadU32(g_block.pageSizes), 4u);
  EXPECT_EQ(GameData_ReadU32(g_block.pageSizes + 4), 2u);
  ASSERT_NE(hero->GetFrameTPE(0), -1) << "the page's region on a texture page";
  EXPECT_EQ(int(hero->FrameEntry(0)->oWidth), 4);  // a copy: the entry is packed
}

TEST_F(SpriteManifestTest, VectorAndNineSliceKeysArePackedAndReadBack) {
  datapack::VectorBlockInfo block;
  // The first pair spans x and the second y, at 20 units to the pixel: 600 / 20 = 30 and 200 / 20
  // = 10. These replace the manifest's width and height of 1 when the sprite is read.
  block.bounds = {0, 20 * 30, 0, 20 * 10};  // 30 x 10 pixels
  block.frames.resize(2);
  const std::vector<uint8_t> tds = datapack::WriteVectorBlock(block);
  Write("shape.tds", std::string(tds.begin(), tds.end()));
  std::vector<uint8_t> broken = tds;
  broken.erase(broken.end() - 4, broken.end());  // the frame table's last frame cut short
  Write("broken.tds", std::string(broken.begin(), broken.end()));
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(48, 48, std::vector<uint8_t>(48 * 48 * 4, 0xFF));
  Write("panel.png", std::string(png.begin(), png.end()));
  ASSERT_EQ(Pack(R"({"header": {"secondGeneration": 2},
      "sprites": [
        {"name": "spr_shape", "width": 1, "height": 1, "vector": "shape.tds", "origin": [3, 4]},
        {"name": "spr_panel", "frames": ["panel.png"],
         "nineSlice": {"left": 16, "top": 8, "right": 4, "bottom": 2, "enabled": true, "modes": [0, 1, 2, 3, 4]}}]})"),
            0)
      << errors_;
  ASSERT_TRUE(ReadSprites()) << GameData_LastLoadError();
  const CSprite* shape = Sprite_Data(0);
  EXPECT_EQ(shape->type, kSpriteVector);
  // The count comes from the block's two frames; the manifest names none for this sprite.
  EXPECT_EQ(shape->frameCount, 2);
  EXPECT_EQ(shape->width, 30);
  EXPECT_EQ(shape->height, 10);
  EXPECT_EQ(shape->xOrigin, 3);
  const CSprite* panel = Sprite_Data(1);
  ASSERT_NE(panel->nineSlice, nullptr);
  EXPECT_TRUE(panel->HasNineSlice());
  EXPECT_EQ(panel->nineSlice->left, 16);
  EXPECT_EQ(panel->nineSlice->bottom, 2);
  EXPECT_EQ(panel->nineSlice->tileModes[4], 4);
  EXPECT_TRUE(panel->nineSlice->changed);
  // A block that does not hold together stops the load with the sprite's name.
  ASSERT_EQ(Pack(R"({"header": {"secondGeneration": 2},
      "sprites": [{"name": "spr_broken", "width": 1, "height": 1, "vector": "broken.tds"}]})"),
            0)
      << errors_;
  // The pack of the shortened block ended with code 0, so it is the reader that finds the damage.
  EXPECT_FALSE(ReadSprites());
  EXPECT_NE(std::string(GameData_LastLoadError()).find("spr_broken"), std::string::npos) << GameData_LastLoadError();
}

TEST_F(SpriteManifestTest, MisusedKeysAreRefused) {
  Write("hero.json", "{\"rig\": 1}");
  Write("hero.atlas", "page hero.png 8 8\n");
  // Skeleton files the skeleton kit refuses: the pack stops with its error and line.
  Write("bad.json", "{\"rig\": 1,\n\"bones\": [{\"name\": \"a\", \"parent\": \"b\"}]}");
  // The region starts at 4 and is 8 long, so it ends at 12 on a page of 8.
  Write("bad.atlas", "page hero.png 8 8\nregion arm 4 4 8 8\n");
  const struct {
    const char* sprite;
    // Looked for anywhere in stderr, so a row may give just the part of the message that matters.
    const char* expect;
  } cases[] = {
      {R"({"name": "s", "speed": 10})", "sprites[0]: \"speed\" and \"speedType\" need the extended layout"},
      {R"({"name": "s", "layout": 0, "speedType": 1})", "need the extended layout"},
      {R"({"name": "s", "layout": 4})", "sprites[0].layout: must be 0 (basic) or 1 to 3 (extended)"},
      {R"({"name": "s", "layout": 1, "speedType": 2})", "sprites[0].speedType: must be 0"},
      {R"({"name": "s", "layout": 1, "speed": "fast"})", "sprites[0].speed"},
      {R"({"name": "s", "layout": 0, "skeleton": {"json": "hero.json", "atlas": "hero.atlas"}})",
       "sprites[0].layout: a skeleton sprite needs the extended layout"},
      {R"({"name": "s", "skeleton": {"json": "hero.json"}})", "sprites[0].skeleton: needs a \"json\" and an \"atlas\""},
      {R"({"name": "s", "skeleton": {"json": "hero.json", "atlas": "none.atlas"}})",
       "sprites[0].skeleton.atlas: cannot open"},
      {R"({"name": "s", "skeleton": {"json": "hero.json", "atlas": "hero.atlas", "bones": 1}})",
       "sprites[0].skeleton: unknown key \"bones\""},
      {R"({"name": "s", "skeleton": {"json": "hero.json", "atlas": "hero.atlas", "pages": ["none.png"]}})",
       "sprites[0].skeleton.pages[0]: cannot open"},
      {R"({"name": "s", "skeleton": {"json": "bad.json", "atlas": "hero.atlas"}})",
       "sprites[0].skeleton.json: \"bad.json\" line 2: bone \"a\": parent \"b\" is not listed before it"},
      {R"({"name": "s", "skeleton": {"json": "hero.json", "atlas": "bad.atlas"}})",
       "sprites[0].skeleton.atlas: \"bad.atlas\" line 2: region \"arm\": lies outside its page"},
      {R"({"name": "s", "skeleton": {"json": "hero.atlas", "atlas": "hero.atlas"}})",
       "sprites[0].skeleton.json: \"hero.atlas\" line 1: not JSON"},
      {R"({"name": "s", "vector": "none.tds"})", "sprites[0].vector: cannot open"},
      {R"({"name": "s", "nineSlice": {"left": 1, "modes": [0, 1]}})", "sprites[0].nineSlice.modes: must hold 5 modes"},
      {R"({"name": "s", "nineSlice": {"modes": [0, 1, 2, 3, 5]}})", "sprites[0].nineSlice.modes[4]"},
      {R"({"name": "s", "layout": 2, "nineSlice": {}})", "sprites[0].nineSlice: nine-slice settings need the extended"},
      {R"({"name": "s", "nineSlice": {"middle": 1}})", "sprites[0].nineSlice: unknown key \"middle\""},
  };
  for (const auto& c : cases) {
    // Each row is the sole sprite of its manifest, which is why the key paths start with
    // sprites[0]. The exit code must be exactly 1.
    EXPECT_EQ(Pack(std::string(R"({"header": {}, "sprites": [)") + c.sprite + "]}"), 1) << c.sprite;
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << c.sprite << ": " << errors_;
  }
}

}  // namespace manifest_test
}  // namespace
