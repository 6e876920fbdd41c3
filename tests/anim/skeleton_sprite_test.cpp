// Skeleton sprites: packer-made skeleton blocks of every version read through the SPRT reader (page
// tables, page entries and page images, refused blocks reported), and skeleton files added at run
// time through sprite_add (folders and base names, save area before bundle, page images that
// override the atlas's size, files that are missing or refused).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/Skel_Animation.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Data.h"
#include "anim_builtins.h"
#include "core/Code_Args.h"
#include "core/capture_console.h"
#include "core/script_world.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/sprite_runtime_fixture.h"
#include "script/Script.h"

namespace {
namespace skeleton_sprite_test {

using testing_draw::Pixels;
using testing_draw::Png;

// The page name counts as well as the size: tests that add files at run time write body.png beside
// the atlas so that the page finds its image. The region "body" is the one the skeletons below
// attach.
constexpr const char kAtlas[] = "page body.png 16 16\nregion body 0 0 8 8\n";
// Only the animation's name varies, so a test can tell which of several files was read by looking
// at animations[0]->name.
std::string SkeletonText(const char* animation) {
  return std::string(R"({"rig": 1, "bones": [{"name": "root"}], "slots": [{"name": "body", "bone": "root", "attachment": "body"}],
    "skins": [{"name": "default", "attachments": [{"slot": "body", "name": "body", "type": "region"}]}],
    "defaultSkin": "default", "animations": [{"name": ")") +
         animation + R"(", "duration": 1}]})";
}

// A skeleton whose one slot holds a convex clipping polygon of `vertices` points and `meshes` meshes
// of 4,096 triangles each (the most indexes a mesh takes).
std::string ClippedMeshes(int vertices, int meshes) {
  std::string polygon;
  for (int i = 0; i < vertices; ++i) {
    // The points lie evenly spaced on a circle of radius 100 about the origin, which keeps the
    // polygon convex for any count from 3 up.
    const double a = 6.283185307179586 * i / vertices;
    polygon += (i > 0 ? ", " : "") + std::to_string(100 * std::cos(a)) + ", " + std::to_string(100 * std::sin(a));
  }
  std::string triangles;
  // One triangle repeated 4,096 times gives 12,288 indexes from only three vertices, so the
  // triangle count grows while the vertex data stays tiny.
  for (int t = 0; t < 4096; ++t) triangles += t > 0 ? ", 0, 1, 2" : "0, 1, 2";
  std::string attachments = R"({"slot": "body", "name": "clip", "type": "clip", "vertices": [)" + polygon + "]}";
  // Each mesh needs its own name, because they share one slot in one skin. With 5 meshes the skin
  // holds 5 x 4,096 = 20,480 triangles, the number the refusal quotes.
  for (int m = 0; m < meshes; ++m)
    attachments += R"(, {"slot": "body", "name": "mesh)" + std::to_string(m) +
                   R"(", "type": "mesh", "region": "body", "vertices": [0, 0, 8, 0, 0, 8], "uvs": [0, 0, 1, 0, 0, 1], "triangles": [)" +
                   triangles + "]}";
  // The slot names no starting attachment, so a refusal of this skeleton rests on what the skin
  // holds and not on what is shown at first.
  return R"({"rig": 1, "bones": [{"name": "root"}], "slots": [{"name": "body", "bone": "root"}], "skins": [{"name": "default", "attachments": [)" +
         attachments + "]}]}";
}

// A "RAW " image of w x h 32-bit pixels.
std::vector<uint8_t> RawImage(uint32_t w, uint32_t h) {
  // A header of four 32-bit words comes first, then 4 bytes a pixel: 2 x 2 makes 16 + 16 = 32
  // bytes. Widening w first keeps the product out of 32-bit arithmetic, and the 0xFF fill leaves
  // each pixel opaque white.
  std::vector<uint8_t> image(16 + size_t(w) * h * 4, 0xFF);
  const uint32_t words[4] = {0x20574152u, w, h, 0};  // "RAW "
  std::memcpy(image.data(), words, sizeof words);
  return image;
}

// Runs skeleton sprites through both ways in: Load packs them into a game image and reads it back,
// while the run-time tests write files under the inherited bundle and save folders. Reports from
// the packed reader land in output_, and those from sprite_add in the inherited console, so each
// test has to look in the right one.
class SkeletonSpriteTest : public testing_draw::RuntimeSpriteTest {
 protected:
  void SetUp() override {
    RuntimeSpriteTest::SetUp();
    testing_anim::RegisterAnimBuiltins();
    Skeleton_InstallNeighbours();
    // The previous console is kept before the swap, since the tests read the reader's error
    // reports from output_ and TearDown has to put the old pointer back.
    savedOutput_ = OutputConsole;
    OutputConsole = &output_;
  }
  void TearDown() override {
    // Restored first because output_ belongs to this fixture: a pointer left in the global would
    // dangle once the fixture is destroyed.
    OutputConsole = savedOutput_;
    RuntimeSpriteTest::TearDown();
    testing_anim::ResetSkeletonNeighbours();
  }

  // Packs the sprites behind a header and TPAG entries whose page words are the given texture
  // pages, and reads them; the game data must come out of the read as it went in.
  bool Load(const std::vector<std::optional<datapack::SpriteInfo>>& sprites, const std::vector<int16_t>& pages) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "skeletons";
    datapack::WriteHeader(form.Add("GEN8"), header);
    std::vector<datapack::TPageEntryInfo> infos(pages.size());
    // Entry k stands for texture page pages[k]. A sprite's own page list holds entry numbers, so
    // with {5, 6} here a sprite that lists entry 1 ends up on texture 6.
    for (size_t k = 0; k < pages.size(); ++k) infos[k].page = pages[k];
    // The entries are written before the sprites because WriteSprites takes their labels to refer
    // to them. With no pages the TPAG chunk is left out altogether.
    const std::vector<datapack::Label> entries =
        !infos.empty() ? datapack::WriteTPageEntries(form.Add("TPAG"), infos) : std::vector<datapack::Label>{};
    datapack::WriteSprites(form.Add("SPRT"), sprites, true, entries);
    form.AddStrings();
    // Held in a member, so the packed bytes outlive this call and Chunk can search them.
    image_ = form.Build();
    // A full copy, compared after the read to show that loading wrote nothing into the game data.
    const std::vector<uint8_t> before = image_;
    const GameDataImage image{image_.data(), image_.size()};
    uint8_t* gen8 = Chunk("GEN8");
    // The header is read before the sprites, and a refusal there ends the load without touching
    // SPRT.
    if (!GEN8_Load(gen8, ChunkSize(gen8), image)) return false;
    uint8_t* sprt = Chunk("SPRT");
    const bool ok = Sprite_Load(sprt, ChunkSize(sprt), image);
    EXPECT_EQ(image_, before) << "the texts are unscrambled into a copy";
    return ok;
  }
  uint8_t* Chunk(const char (&tag)[5]) {
    // Starts past the 8-byte outer header, then goes from chunk to chunk; each has a 4-byte tag, a
    // 4-byte length and its body. The bound leaves room for a whole tag and length before either
    // is read.
    for (size_t pos = 8; pos + 8 <= image_.size();) {
      uint32_t n;
      std::memcpy(&n, image_.data() + pos + 4, 4);
      if (std::memcmp(image_.data() + pos, tag, 4) == 0) return image_.data() + pos + 8;
      // The length leaves out the tag and itself, so a 20-byte body moves the position on by 28.
      pos += 8 + n;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return nullptr;
  }
  static uint32_t ChunkSize(const uint8_t* chunk) {
    // The length sits in the four bytes just before the body, so this works only on a pointer that
    // Chunk returned.
    uint32_t n;
    std::memcpy(&n, chunk - 4, 4);
    return n;
  }
  // Builds a block in the form its version calls for. The text parameters are there for tests that
  // need a broken skeleton or an atlas with more pages; the defaults give a block that loads.
  static datapack::SpriteInfo Skeleton(const char* name, uint32_t version, std::string json = SkeletonText("walk"),
                                       std::string atlas = kAtlas) {
    datapack::SpriteInfo s;
    s.name = name;
    s.width = s.height = 16;
    s.extended = true;
    s.layoutVersion = 3;
    s.type = kSpriteSkeleton;
    s.skeleton.emplace();
    s.skeleton->version = version;
    s.skeleton->json = std::move(json);
    s.skeleton->atlas = std::move(atlas);
    // Versions 0 and 1 carry one page image inside the block. It is only 2 x 2 while the stated
    // size is 16 x 16, so a page width of 16 shows that the size is not taken from the pixels.
    if (version <= 1) {
      s.skeleton->imageWidth = s.skeleton->imageHeight = 16;
      s.skeleton->image = RawImage(2, 2);
    } else {
      // Later versions carry no pixels: 0 is the number of a TPAG entry, not of a texture, and the
      // size is recorded next to it.
      s.skeleton->pages = {0};
      s.skeleton->pageSizes = {{16, 16, 0}};
    }
    return s;
  }
  static const SkelAtlasPage* Page(const CSprite* s, size_t n) { return s->skeleton->atlas->pages[n]; }

  testing_core::CaptureConsole output_;
  tagIConsole* savedOutput_ = nullptr;
  std::vector<uint8_t> image_;
};

TEST_F(SkeletonSpriteTest, BlocksOfEveryVersionLoadAndALaterOneIsReported) {
  std::vector<std::optional<datapack::SpriteInfo>> sprites;
  // The version doubles as the sprite's index, which is how the loop below finds each one. Version
  // 4 is the one too new to read.
  for (uint32_t version : {0u, 1u, 2u, 3u, 4u}) sprites.push_back(Skeleton("spr_skel", version));
  // The load as a whole succeeds even though one block is refused: the fault stays with that
  // sprite.
  ASSERT_TRUE(Load(sprites, {7})) << GameData_LastLoadError();
  for (int32_t version = 0; version <= 3; ++version) {
    const CSprite* s = Sprite_Data(version);
    ASSERT_NE(s->skeleton, nullptr) << version;
    EXPECT_TRUE(s->skeleton->IsValid());
    EXPECT_EQ(s->skeleton->data->animations[0]->name, "walk");
    EXPECT_EQ(s->skeleton->GetAtlasPageCount(), 1);
    EXPECT_EQ(Page(s, 0)->width, 16);
    if (version <= 1) {
      // The page image after the atlas text is the page's own texture.
      EXPECT_GE(s->skeleton->GetAtlasPageTexture(0), 0) << version;
      // Texture 7 belongs to the TPAG entry. Any other valid number means the embedded image got a
      // texture of its own.
      EXPECT_NE(s->skeleton->GetAtlasPageTexture(0), 7) << version;
    } else {
      EXPECT_EQ(s->skeleton->GetAtlasPageTexture(0), 7) << "the frame entry's texture page";
    }
    EXPECT_FALSE(s->skeleton->IsPremultiplied());
  }
  // The sprite itself is still there, only without a skeleton, so code that uses sprites has to
  // check the pointer.
  EXPECT_EQ(Sprite_Data(4)->skeleton, nullptr);
  EXPECT_NE(output_.text.find("Spine Error Detected: spr_skel - "), std::string::npos) << output_.text;
}

TEST_F(SkeletonSpriteTest, PagesPastThePageRecordsReuseTheLastAndLookupsFallBackToTheFirst) {
  datapack::SpriteInfo s = Skeleton("spr_three", 3, SkeletonText("walk"),
                                    "page a.png 64 32\npage b.png 16 16\npage c.png 8 8\nregion body 0 0 4 4\n");
  // Two records for three atlas pages. The second one says 24 x 12 where the atlas says 16 x 16,
  // so the sizes checked below show that the record wins, and that page c takes 24 x 12 in place
  // of its own 8 x 8.
  s.skeleton->pages = {0, 1};
  s.skeleton->pageSizes = {{64, 32, 0}, {24, 12, 0}};
  ASSERT_TRUE(Load({s}, {5, 6})) << GameData_LastLoadError();
  const CSkeletonSprite* k = Sprite_Data(0)->skeleton;
  ASSERT_NE(k, nullptr) << output_.text;
  ASSERT_EQ(k->GetAtlasPageCount(), 3);
  const int32_t sizes[3][2] = {{64, 32}, {24, 12}, {24, 12}};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(Page(Sprite_Data(0), n)->width, sizes[n][0]) << n;
    EXPECT_EQ(Page(Sprite_Data(0), n)->height, sizes[n][1]) << n;
  }
  EXPECT_EQ(k->GetAtlasPageTexture(1), 6);
  EXPECT_EQ(k->GetAtlasPageTexture(2), 6) << "the third page reuses the second entry";
  EXPECT_EQ(k->GetAtlasPageTexture(5), 5) << "past the pages: the first";
  EXPECT_EQ(k->GetAtlasPageTexture(-1), 5);
  // A sprite object that never loaded anything has no first page to fall back to, so it answers -1
  // and a count of 0.
  const CSkeletonSprite none;
  EXPECT_EQ(none.GetAtlasPageTexture(0), -1);
  EXPECT_EQ(none.GetAtlasPageCount(), 0);
}

TEST_F(SkeletonSpriteTest, RefusedTextsAreReportedWithTheKitsReason) {
  // Each reason is matched as the start of the report's text, so the entry for text that is not
  // JSON can stop at "skeleton: " and leave the parser's wording open.
  const struct {
    const char* what;
    std::string json, atlas;
    const char* reason;  // after "Spine Error Detected: spr_bad - "
  } cases[] = {
      {"bad skeleton", R"({"rig": 1, "bones": [{"name": "a", "parent": "b"}]})", kAtlas,
       "skeleton: line 1: bone \"a\": parent \"b\" is not listed before it"},
      {"bad atlas", SkeletonText("walk"), "page body.png 16 16\nregion body 0 0 80 8\n",
       "atlas: line 2: region \"body\": lies outside its page"},
      {"not JSON", "{\"rig\": ", kAtlas, "skeleton: "},
      {"a clip over more triangles than a frame can clip", ClippedMeshes(256, 5),
       "page body.png 16 16\nregion body 0 0 8 8\n",
       "skeleton: line 1: skin \"default\" attachment \"clip\": a clipping polygon of 256 vertices over the "
       "skeleton's 20480 triangles is more clipping than a frame allows"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or an earlier report could satisfy the search below.
    output_.text.clear();
    // A refused text does not fail the load; it shows only as a null skeleton and a line in
    // output_.
    ASSERT_TRUE(Load({Skeleton("spr_bad", 3, c.json, c.atlas)}, {0})) << c.what;
    EXPECT_EQ(Sprite_Data(0)->skeleton, nullptr) << c.what;
    EXPECT_NE(output_.text.find(std::string("Spine Error Detected: spr_bad - ") + c.reason), std::string::npos)
        << c.what << ": " << output_.text;
  }
}

// Follows sprite_add through its file lookups. Each step writes just the files it needs, and those
// from earlier steps stay on disk, which the save area check relies on.
TEST_F(SkeletonSpriteTest, SkeletonFilesAddedAtRunTime) {
  Write(bundle / "art/hero.v2.json", SkeletonText("bundle"));
  // The atlas says 64 x 64; the page image is 32 x 32.
  Write(bundle / "art/hero.v2.atlas", "page hero.png 64 64\nregion body 0 0 8 8\n");
  Write(bundle / "art/hero.png", Png(32, 32, Pixels(32, 32, 0xFF0000FFu)));
  console.text.clear();
  // The second dot in hero.v2.json matters: the atlas is found only if nothing but the last
  // extension is dropped. The 3 and 4 are the origin.
  const int32_t hero = Sprite_Add("art/hero.v2.json", 0, false, false, false, false, 3, 4, false);
  ASSERT_GE(hero, 0) << console.text;
  const CSprite* s = Sprite_Data(hero);
  EXPECT_EQ(s->type, kSpriteSkeleton);
  EXPECT_EQ(s->frameCount, kSkeletonFrameCount);
  EXPECT_EQ(s->xOrigin, 3);
  EXPECT_EQ(s->skeleton->data->animations[0]->name, "bundle");
  EXPECT_EQ(Page(s, 0)->width, 32) << "the image's size replaces the atlas's";
  EXPECT_EQ(Page(s, 0)->height, 32);
  EXPECT_GE(s->skeleton->GetAtlasPageTexture(0), 0);
  // Compared whole, so any extra message fails. The page size printed is already the image's 32 x
  // 32, not the atlas's 64 x 64.
  EXPECT_EQ(console.text,
            "First region name: body, x: 0, y: 0\nFirst page name: hero.png, size: 32, 32\nDefault skin name: default\n");
  // The save area's copy wins over the bundle's.
  Write(save / "art/hero.v2.json", SkeletonText("saved"));
  // Only the json was written to the save area, and a skeleton without an atlas builds nothing, so
  // the atlas still came from the bundle: each file is looked up by itself.
  const int32_t saved = Sprite_Add("art/hero.v2.json", 0, false, false, false, false, 0, 0, false);
  ASSERT_GE(saved, 0);
  EXPECT_EQ(Sprite_Data(saved)->skeleton->data->animations[0]->name, "saved");
  // Without a folder: the current one, the stem as the base name.
  Write(bundle / "plain.json", SkeletonText("plain"));
  Write(bundle / "plain.atlas", kAtlas);
  const int32_t plain = Sprite_Add("plain.json", 0, false, false, false, false, 0, 0, false);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(Sprite_Data(plain)->skeleton->data->animations[0]->name, "plain");
  EXPECT_EQ(Sprite_Data(plain)->skeleton->GetAtlasPageTexture(0), -1) << "no page image: no texture";
  // A "RAW " page whose pixels would run past its file gives its page no texture.
  std::vector<uint8_t> raw = RawImage(4, 4);
  const uint32_t tall = 400;
  // Byte 8 is the height word. The header now claims 4 x 400 pixels, 6,400 bytes, while only 64
  // follow it.
  std::memcpy(raw.data() + 8, &tall, 4);
  Write(bundle / "raw.json", SkeletonText("raw"));
  Write(bundle / "raw.atlas", "page raw.bin 16 16\nregion body 0 0 8 8\n");
  Write(bundle / "raw.bin", std::string(raw.begin(), raw.end()));
  const int32_t short_raw = Sprite_Add("raw.json", 0, false, false, false, false, 0, 0, false);
  ASSERT_GE(short_raw, 0);
  EXPECT_EQ(Sprite_Data(short_raw)->skeleton->GetAtlasPageTexture(0), -1);
  // A refused page image does not refuse the sprite: the page keeps the size the atlas gives.
  EXPECT_EQ(Page(Sprite_Data(short_raw), 0)->width, 16);
  raw = RawImage(4, 4);
  Write(bundle / "raw.bin", std::string(raw.begin(), raw.end()));
  const int32_t whole_raw = Sprite_Add("raw.json", 0, false, false, false, false, 0, 0, false);
  ASSERT_GE(whole_raw, 0);
  EXPECT_GE(Sprite_Data(whole_raw)->skeleton->GetAtlasPageTexture(0), 0);
  // The same file with an honest header replaces the atlas's 16 with its own width of 4.
  EXPECT_EQ(Page(Sprite_Data(whole_raw), 0)->width, 4);
  // A skeleton file without its atlas builds nothing.
  Write(bundle / "lonely.json", SkeletonText("lonely"));
  EXPECT_EQ(Sprite_Add("lonely.json", 0, false, false, false, false, 0, 0, false), -1);
}

// The states the background load reached, as the load manager's steps hand them on.
std::vector<int32_t> g_states;
// Wraps three steps of the load so that each notes the request's state and then does its real
// work. Comparing the notes with the expected list shows which steps ran and in what order.
TEST_F(SkeletonSpriteTest, BackgroundLoadsReachEachStateAndEndWithTheirEvent) {
  Write(bundle / "art/hero.json", SkeletonText("walk"));
  Write(bundle / "art/hero.atlas", "page hero.png 64 64\nregion body 0 0 8 8\n");
  Write(bundle / "art/hero.png", Png(8, 8, Pixels(8, 8, 0xFF00FF00u)));
  Write(bundle / "art/bad.json", "{\"rig\": 2}");
  Write(bundle / "art/bad.atlas", kAtlas);
  Write(bundle / "art/alone.json", SkeletonText("walk"));
  const SpriteLoadNeighbours real = g_SpriteLoadNeighbours;
  // The lambdas capture nothing, so they cannot reach the local copy; the static one gives them
  // the real functions to call.
  static SpriteLoadNeighbours s_real;
  s_real = real;
  g_SpriteLoadNeighbours.readSkeletonPages = [](SpriteLoadRequest* r) {
    // Noted before the real step runs, since that step may move the request on to its next state.
    g_states.push_back(r->state.load());
    s_real.readSkeletonPages(r);
  };
  g_SpriteLoadNeighbours.decodeSkeletonPages = [](SpriteLoadRequest* r) {
    g_states.push_back(r->state.load());
    s_real.decodeSkeletonPages(r);
  };
  g_SpriteLoadNeighbours.buildSprite = [](SpriteLoadRequest* r) {
    g_states.push_back(r->state.load());
    return s_real.buildSprite(r);
  };
  // An empty states list means that none of the three wrapped steps was reached, so the load ended
  // before any page was read.
  struct Case {
    const char* file;
    bool prefetch;
    std::vector<int32_t> states;
    const char* status;
    const char* debug;
  } cases[] = {
      {"art/hero.json", false, {kSprReqReadPages, kSprReqBuild}, "0", ""},
      {"art/hero.json", true, {kSprReqReadPages, kSprReqDecodePages, kSprReqBuild}, "0", ""},
      // Refused, and without an atlas: state 13.
      {"art/bad.json", false, {}, "-4", "Error: line 1: the skeleton: only \"rig\" 1 is read\n"},
      {"art/alone.json", false, {}, "-4", ""},
  };
  for (const Case& c : cases) {
    g_states.clear();
    Events().clear();
    console.text.clear();
    // A valid index comes back at once even for a file that will be refused; success or failure is
    // known only from the event's status.
    const int32_t index = Sprite_AddExt(c.file, 0, 1, 2, c.prefetch);
    ASSERT_GE(index, 0) << c.file;
    FramesUntil(1);
    ASSERT_EQ(Events().size(), 1u) << c.file;
    EXPECT_EQ(Events()[0]["status"], c.status) << c.file << " " << console.text;
    EXPECT_EQ(g_states, c.states) << c.file;
    EXPECT_EQ(console.text, c.debug) << c.file;
    const CSprite* s = Sprite_Data(index);
    if (std::string(c.status) == "0") {
      ASSERT_NE(s->skeleton, nullptr);
      EXPECT_EQ(s->type, kSpriteSkeleton);
      EXPECT_EQ(s->yOrigin, 2);
      // Holds without prefetch too, where the separate decode step is never entered, so the
      // texture does not depend on that step.
      EXPECT_GE(s->skeleton->GetAtlasPageTexture(0), 0) << "the page file's texture";
      EXPECT_EQ(s->skeleton->atlas->rendererObject, nullptr);
    }
  }
  g_SpriteLoadNeighbours = real;
  // What reaches a request that is gone is freed (the leak checker sees it otherwise).
  Skeleton_OnAtlasFileRead(Code_Alloc(8), 8, reinterpret_cast<void*>(intptr_t(987654)));
  Skeleton_FinishAsyncLoad(reinterpret_cast<void*>(intptr_t(987654)));
  EXPECT_FALSE(SkeletonSprite_CreatePageTextures(987654));
}

QVL_FUNCTION(sprite_add);
QVL_FUNCTION(sprite_prefetch);
QVL_FUNCTION(sprite_flush);
// Calls sprite_add from inside a script, the way a game does, so that a refusal also goes through
// the script-level error text. Only the file name varies.
QVL_SCRIPT(skeleton_sprite_add) {
  QVL_FRAME;
  return script::Return(result, script::Call(self, other, fn_sprite_add, script::Arg(argc, argv, 0), 0, false,
                                             false, 0, 0));
}
// skeleton_sprite_pages(sprite, prefetch)
QVL_SCRIPT(skeleton_sprite_pages) {
  QVL_FRAME;
  const script::Value sprite = script::Arg(argc, argv, 0);
  // Any nonzero second argument picks prefetch and zero picks flush, so one script serves both
  // halves of the test.
  return script::Return(result, script::Call(self, other, script::Arg(argc, argv, 1).Real() != 0 ? fn_sprite_prefetch
                                                                                                 : fn_sprite_flush,
                                             sprite));
}

TEST_F(SkeletonSpriteTest, PrefetchAndFlushWalkTheAtlasPages) {
  testing_core::LoadTestScripts();
  Write(bundle / "hero.json", SkeletonText("walk"));
  Write(bundle / "hero.atlas", kAtlas);
  Write(bundle / "body.png", Png(16, 16, Pixels(16, 16, 0xFFFFFFFFu)));
  Write(bundle / "bare.json", SkeletonText("walk"));
  Write(bundle / "bare.atlas", kAtlas);
  const int32_t hero = Sprite_Add("hero.json", 0, false, false, false, false, 0, 0, false);
  // Both atlases name body.png, so it has to go after hero is built and before bare is: hero
  // already has its texture, and bare finds no image.
  fs::remove(bundle / "body.png");
  const int32_t bare = Sprite_Add("bare.json", 0, false, false, false, false, 0, 0, false);
  ASSERT_GE(hero, 0);
  ASSERT_GE(bare, 0);
  for (const bool prefetch : {true, false}) {
    console.text.clear();
    const auto pages = [&](int32_t sprite) {
      return script::CallScript(qvl_Script_skeleton_sprite_pages, nullptr, nullptr, double(sprite), prefetch ? 1.0 : 0.0)
          .Real();
    };
    // Both sprites give -1, so the return value cannot tell success from failure here; the console
    // text is what separates them.
    EXPECT_EQ(pages(hero), -1);
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(pages(bare), -1);
    EXPECT_EQ(console.text, std::string(prefetch ? "sprite_prefetch" : "sprite_flush") +
                                ": spine sprite atlas texture not valid (sprite id " + std::to_string(bare) + ")\n");
  }
}

// An atlas naming one page image on many lines, in any spelling or through a link, reads and decodes
// it once: every page shares the first one's texture.
TEST_F(SkeletonSpriteTest, APageImageNamedOnManyLinesIsDecodedOnce) {
  testing_core::LoadTestScripts();
  // The folder has to exist for "sub/../many.png" to resolve, although nothing is put in it.
  fs::create_directories(bundle / "sub");
  // The link's target is relative to the link's own folder, so it leads to bundle/many.png, which
  // is written further down.
  fs::create_symlink("many.png", bundle / "link.png");
  const char* spellings[] = {"many.png", "./many.png", ".//many.png", "sub/../many.png", "link.png"};
  std::string atlas;
  // Thirty pages go through the five spellings six times. The first region must be called "body"
  // for the skeleton's attachment to find it, and the others get names of their own, r1 to r29.
  for (int i = 0; i < 30; ++i)
    atlas += std::string("page ") + spellings[i % 5] + " 16 16\nregion " + (i ? "r" + std::to_string(i) : "body") + " 0 0 8 8\n";
  Write(bundle / "many.json", SkeletonText("walk"));
  Write(bundle / "many.atlas", atlas);
  Write(bundle / "many.png", Png(16, 16, Pixels(16, 16, 0xFFFFFFFFu)));
  const script::Value index = script::CallScript(qvl_Script_skeleton_sprite_add, nullptr, nullptr, "many.json");
  ASSERT_GE(index.Real(), 0) << console.text;
  const CSprite* s = Sprite_Data(index.ToInt32());
  ASSERT_EQ(s->skeleton->GetAtlasPageCount(), 30);
  const int32_t first = s->skeleton->GetAtlasPageTexture(0);
  EXPECT_GE(first, 0);
  for (int32_t n = 1; n < 30; ++n) EXPECT_EQ(s->skeleton->GetAtlasPageTexture(n), first) << spellings[n % 5];
  EXPECT_EQ(Page(s, 29)->width, 16);
}

// A PNG whose header claims width x height; nothing after the header decodes.
std::string ClaimedPng(uint32_t width, uint32_t height) {
  std::string png = Png(1, 1, Pixels(1, 1, 0xFFFFFFFFu));
  // The width is at byte 16 and the height at byte 20, after the 8-byte signature and the first
  // chunk's length and type. PNG stores them high byte first, so 8192 (0x2000) becomes 00 00 20
  // 00.
  for (int i = 0; i < 4; ++i) png[size_t(16 + i)] = char(width >> (24 - 8 * i)), png[size_t(20 + i)] = char(height >> (24 - 8 * i));
  return png;
}

// The pages of one skeleton decode 2^27 pixels at most in all, read from their headers before
// anything is decoded: past it the skeleton is refused naming the atlas file and the page's line,
// whether added at once or in the background; as many pixels in one file named again pass.
TEST_F(SkeletonSpriteTest, PagesPastThePixelBudgetAreRefusedWithTheirLine) {
  testing_core::LoadTestScripts();
  for (int i = 0; i < 3; ++i) Write(bundle / ("big" + std::to_string(i) + ".png"), ClaimedPng(8192, 8192));
  fs::create_directories(bundle / "sub");
  Write(bundle / "small.png", Png(16, 16, Pixels(16, 16, 0xFFFFFFFFu)));
  const struct {
    const char* atlas;
    const char* error;  // empty: loads
  } cases[] = {
      {"page big0.png 16 16\nregion body 0 0 8 8\npage big1.png 16 16\nregion b 0 0 8 8\n"
       "page big2.png 16 16\nregion c 0 0 8 8\n",
       "line 5: page \"big2.png\": the atlas's pages would decode more than 134217728 pixels"},
      // Counted twice, big0.png would pass the budget by small.png's pixels.
      {"page big0.png 16 16\nregion body 0 0 8 8\npage ./big0.png 16 16\nregion b 0 0 8 8\n"
       "page sub/../big0.png 16 16\nregion d 0 0 8 8\npage small.png 16 16\nregion e 0 0 8 8\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atlas);
    Write(bundle / "budget.json", SkeletonText("walk"));
    Write(bundle / "budget.atlas", c.atlas);
    console.text.clear();
    const script::Value index = script::CallScript(qvl_Script_skeleton_sprite_add, nullptr, nullptr, "budget.json");
    if (*c.error == 0) {
      // Loading succeeds although big0.png cannot really be decoded: a page image that fails to
      // decode does not refuse the skeleton, only the claimed size can.
      EXPECT_GE(index.Real(), 0) << console.text;
    } else {
      EXPECT_EQ(index.Real(), -1);
      EXPECT_NE(console.text.find(std::string("Error: ") + c.error + "\n"), std::string::npos) << console.text;
      // The stored error names the atlas file, while the console line of the direct call gives
      // only the line and the reason.
      EXPECT_NE(std::string(Skeleton_LastError()).find(std::string("budget.atlas: ") + c.error), std::string::npos)
          << Skeleton_LastError();
    }
    // In the background the page files are read first, then measured before their decode.
    Events().clear();
    console.text.clear();
    // Asks for prefetch, so this run includes the separate decode step. The index is valid in
    // either case, and a refusal shows up as status -4.
    const int32_t later = Sprite_AddExt("budget.json", 0, 0, 0, true);
    ASSERT_GE(later, 0);
    FramesUntil(1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0]["status"], *c.error == 0 ? "0" : "-4") << console.text;
    if (*c.error != 0) {
      EXPECT_EQ(console.text, std::string("Error: budget.atlas: ") + c.error + "\n");
    }
  }
}

TEST_F(SkeletonSpriteTest, ARefusedSkeletonFileThroughSpriteAddGivesTheReaderError) {
  testing_core::LoadTestScripts();
  Write(bundle / "bad.json", "{\"rig\": 1,\n \"bones\": [{\"name\": \"a\", \"parent\": \"b\"}]}");
  Write(bundle / "bad.atlas", kAtlas);
  console.text.clear();
  const script::Value index = script::CallScript(qvl_Script_skeleton_sprite_add, nullptr, nullptr, "bad.json");
  EXPECT_EQ(index.Real(), -1);
  // The reason comes without the "skeleton: " prefix that the packed reader's reports carry, so
  // the two messages have to be matched differently.
  EXPECT_NE(console.text.find("Error: line 2: bone \"a\": parent \"b\" is not listed before it\n"), std::string::npos)
      << console.text;
}

}  // namespace skeleton_sprite_test
}  // namespace
