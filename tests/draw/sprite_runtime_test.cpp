// Sprites added at run time: downloads behind sprite_add, sprite_add_ext and sprite_replace against a
// loopback server (an image, a body that is no image, a 404 with a body, silence), their Image Loaded
// maps, files present and missing, strips cut into frames, the entries of background loads, and the
// editing operations (merge, alpha from brightness, copies of shared and owned frames).
#include <cstring>

#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "draw/Function_SpriteResource.h"
#include "platform/http.h"
#include "gfx/Bitmap.h"
#include "sprite_fixture.h"
#include "sprite_runtime_fixture.h"

namespace {
namespace sprite_runtime_test {

using testing_draw::Pixels;
using testing_draw::Png;
using testing_draw::SetPixel;

constexpr uint32_t kOpaqueRed = 0xFF0000FFu;  // RGBA bytes R, G, B, A as a little-endian word

// Image Loaded events are recorded only inside Frame, so a test sees the outcome of a load only
// after it has called Frame or FramesUntil. The base SetUp runs first because it clears the
// recorded events and puts the neighbours and the job queue in place.
class SpriteRuntime : public testing_draw::RuntimeSpriteTest {
 protected:
  void SetUp() override {
    RuntimeSpriteTest::SetUp();
    server_.AddRoute("/image.png", Png(6, 4, Pixels(6, 4, kOpaqueRed)));
  }
  // Bitmaps are read as rows of 32-bit words without padding: in a 33-pixel-wide frame, (7, 3) is
  // word 3 * 33 + 7 = 106. There is no range check, so the caller makes sure that the frame and
  // the coordinates exist.
  uint32_t Pixel(const CSprite* s, int32_t frame, int x, int y) {
    int32_t bytes = 0;
    const uint32_t* p = s->bitmaps[frame]->GetData(&bytes);
    return p[size_t(y) * size_t(s->bitmaps[frame]->GetWidth()) + size_t(x)];
  }
};

enum class Entry { kAdd, kAddExt, kReplace };

// All cases run in one fixture, so sprites from earlier cases stay in their slots while the events
// and the console text are cleared for each case. Every case must end in exactly one map that
// carries the index handed out at the start.
TEST_F(SpriteRuntime, DownloadsReportEachOutcomeInOneImageLoadedMap) {
  struct Case {
    Entry entry;
    const char* path;
    const char* httpStatus;
    int status;
  };
  // sprite_add's map says -1 for a reply that is not 200 or is no image; sprite_add_ext's
  // statuses tell the cases apart.
  const Case cases[] = {
      {Entry::kAdd, "/image.png", "200", 0},          {Entry::kAdd, "/ok", "200", -1},
      {Entry::kAdd, "/missing", "404", -1},           {Entry::kAddExt, "/image.png", "200", 0},
      {Entry::kAddExt, "/ok", "200", -5},             {Entry::kAddExt, "/missing", "404", -4},
      {Entry::kReplace, "/image.png", "200", 0},      {Entry::kReplace, "/ok", "200", -1},
      {Entry::kReplace, "/missing", "404", -1},
  };
  for (const Case& c : cases) {
    // The chosen suffix is wrapped in a std::string so that adding it to the plain character
    // pointer joins text; the second case, for example, is traced as "/ok add".
    SCOPED_TRACE(c.path + std::string(c.entry == Entry::kAdd ? " add" : c.entry == Entry::kAddExt ? " ext" : " replace"));
    Events().clear();
    console.text.clear();
    const std::string url = server_.Url(c.path);
    int32_t index = -1;
    if (c.entry == Entry::kAdd) {
      index = Sprite_Add(url.c_str(), 2, false, false, false, false, 1, 2, false);
    } else if (c.entry == Entry::kAddExt) {
      index = Sprite_AddExt(url.c_str(), 2, 1, 2, false);
    } else {
      index = Sprite_CreateNew();
      // Replacing from an address returns false even for the image that later loads, because the
      // result is known only when the map arrives. The index therefore comes from Sprite_CreateNew
      // and not from this call.
      EXPECT_FALSE(Sprite_Replace(index, url.c_str(), 2, true, false, false, true, 1, 2));
    }
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Sprite_Exists(index)) << "the slot exists while the download runs";
    // No frame has been run yet, so the slot must still be empty here, whatever the server
    // answers.
    EXPECT_EQ(Sprite_Data(index)->frameCount, 0);
    FramesUntil(1);
    ASSERT_EQ(Events().size(), 1u);
    const testing_draw::ImageLoadedMap& e = Events()[0];
    EXPECT_EQ(e.at("filename"), url);
    EXPECT_EQ(e.at("id"), std::to_string(index));
    EXPECT_EQ(e.at("http_status"), c.httpStatus);
    EXPECT_EQ(e.at("status"), std::to_string(c.status));
    const CSprite* s = Sprite_Data(index);
    ASSERT_NE(s, nullptr);
    // The 6 x 4 image cut into 2 frames gives a width of 6 / 2 = 3 and leaves the height at 4.
    // After a failure the slot remains, but with no frames.
    EXPECT_EQ(s->frameCount, c.status == 0 ? 2 : 0);
    if (c.status == 0) {
      EXPECT_EQ(s->width, 3);
      EXPECT_EQ(s->height, 4);
      EXPECT_EQ(s->xOrigin, 1);
      EXPECT_EQ(s->yOrigin, 2);
      // Filling the slot must leave its name registered, so looking the name up leads back to the
      // same index.
      EXPECT_EQ(Sprite_Find(Sprite_GetName(index)), index);
    }
    // Only sprite_add and sprite_replace write the decoding message; sprite_add_ext tells of the
    // same body through status -5 alone. The comparison below checks both directions, so a message
    // in any other case fails too.
    const bool undecodable = std::string(c.path) == "/ok" && c.entry != Entry::kAddExt;
    EXPECT_EQ(console.text.find("Failed to decode data in Sprite_Add " + url) != std::string::npos, undecodable);
  }
}

// Both sprites are deleted while their requests are still held, and only then does the server let
// go. Releasing first could let a reply arrive before the deletion and change the statuses.
TEST_F(SpriteRuntime, ASilentServerEndsAsCancelledWhenTheSpriteIsDeleted) {
  const std::string url = server_.Url("/hold/sprite.png");
  const int32_t ext = Sprite_AddExt(url.c_str(), 1, 0, 0, false);
  const int32_t add = Sprite_Add(url.c_str(), 1, false, false, false, false, 0, 0, false);
  // Each Frame sleeps 2 ms, so this waits at least 40 ms to show that a held request posts nothing
  // by itself.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Sprite_Delete(ext));
  EXPECT_TRUE(Sprite_Delete(add));
  server_.Release();
  FramesUntil(2);
  ASSERT_EQ(Events().size(), 2u);
  // The two requests may finish in either order, so the statuses are looked up by sprite id and
  // not by position in the event list.
  std::map<std::string, std::string> statusById;
  for (const auto& e : Events()) statusById[e.at("id")] = e.at("status");
  EXPECT_EQ(statusById[std::to_string(ext)], "-2");
  EXPECT_EQ(statusById[std::to_string(add)], "-1") << "sprite_add's slot went: nothing was loaded";
  // The late reply must not bring the deleted slot back.
  EXPECT_FALSE(Sprite_Exists(add));
}

TEST_F(SpriteRuntime, ThePlaceholderFormPostsOnlyForAnswersOf200) {
  // The last argument, true, selects the placeholder form; the rest matches the plain call, so the
  // difference in posting comes from that flag.
  const int32_t missing = Sprite_Add(server_.Url("/missing").c_str(), 1, false, false, false, false, 0, 0, true);
  const int32_t image = Sprite_Add(server_.Url("/image.png").c_str(), 1, false, false, false, false, 0, 0, true);
  FramesUntil(1);
  for (int i = 0; i < 50; ++i) Frame();  // both loopback answers are in by now
  ASSERT_EQ(Events().size(), 1u) << "a failed download fills the placeholder instead of posting";
  EXPECT_EQ(Events()[0].at("id"), std::to_string(image));
  EXPECT_EQ(Sprite_Data(image)->width, 6);
  EXPECT_TRUE(Sprite_Exists(missing));
}

// sprite_add from a URL when no HTTP session can be opened: the failure is reported and posted at
// once (status -1), the request freed; the placeholder form fills its placeholder instead.
TEST_F(SpriteRuntime, AddressesFailAtOnceWithoutAnHttpSession) {
  // The static initialiser runs once per process, so repeating this test does not register the
  // functions a second time.
  static const bool registered = [] {
    InitSpriteResourceFunctions();
    return true;
  }();
  (void)registered;
  // The first operation reports that no session could be opened. The table is handed over by
  // address, and being static it stays valid after the test returns.
  static const plat::HttpOps kNoSession = {[] { return false; }, plat::Http_NullOps().perform};
  plat::Http_SetOps(&kNoSession);
  const std::string url = server_.Url("/image.png");
  int32_t id = -1;
  ASSERT_TRUE(Function_Find("sprite_add", &id));
  // The call goes through the script function table with six arguments: the address, a frame count
  // of 1, and zeros for the rest.
  RValue args[6];
  Code_InitString(&args[0], url.c_str());
  for (int i = 1; i < 6; ++i) RValue_InitReal(&args[i], i == 1 ? 1 : 0);
  RValue* pointers[6] = {&args[0], &args[1], &args[2], &args[3], &args[4], &args[5]};
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallBuiltin(nullptr, nullptr, &result, 6, id, pointers);
  const int32_t index = static_cast<int32_t>(result.val);
  // The arguments are released before any frame runs, so the filename in the event delivered later
  // cannot depend on this array.
  for (RValue& a : args) RValue_Free(&a);
  // The default operations come back before the first assertion that follows, since a failed
  // ASSERT leaves the test at once and would carry the missing session into later tests.
  plat::Http_SetOps(nullptr);
  ASSERT_GE(index, 0);
  EXPECT_NE(console.text.find("InternetOpen: the HTTP session could not be opened"), std::string::npos);
  EXPECT_NE(console.text.find("Sprite_Add: " + url + " cannot be downloaded"), std::string::npos);
  FramesUntil(1);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("filename"), url);
  EXPECT_EQ(Events()[0].at("id"), std::to_string(index));
  // No reply was ever received, so the HTTP status is 0, while the load status is the same -1 that
  // sprite_add gives for a bad reply.
  EXPECT_EQ(Events()[0].at("http_status"), "0");
  EXPECT_EQ(Events()[0].at("status"), "-1");
  EXPECT_EQ(Sprite_Data(index)->frameCount, 0);

  Events().clear();
  plat::Http_SetOps(&kNoSession);
  const int32_t placeholder = Sprite_Add(url.c_str(), 1, false, false, false, false, 0, 0, true);
  plat::Http_SetOps(nullptr);
  // A fixed number of frames is used because waiting for an event that must not come would run
  // into the 10 s limit of FramesUntil.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Events().empty()) << "the placeholder form posts nothing for a failed download";
  EXPECT_GT(Sprite_Data(placeholder)->frameCount, 0) << "the placeholder is drawn";
}

// A placeholder's drawing surface and the sprite's own texture give their table entries back: a
// thousand placeholders made and deleted leave as many entries in use as before, and the table
// keeps one freed record for reuse instead of growing with them.
TEST_F(SpriteRuntime, AThousandPlaceholdersLeaveTheTextureTableAsTheyFoundIt) {
  // GR_Texture_Count also covers freed records, so the entries in use have to be counted by asking
  // for each id.
  const auto inUse = [] {
    int32_t n = 0;
    for (int32_t id = 0; id < GR_Texture_Count(); ++id) n += GR_Texture_Exists(id) ? 1 : 0;
    return n;
  };
  const int32_t entries = GR_Texture_Count();
  const int32_t used = inUse();
  for (int32_t k = 0; k < 1000; ++k) {
    const int32_t sprite = Sprite_MakePlaceholder(Sprite_CreateNew());
    const CSprite* made = Sprite_Data(sprite);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->frameCount, 1) << "placeholder " << k;
    ASSERT_TRUE(Sprite_Delete(sprite));
  }
  EXPECT_EQ(inUse(), used);
  // With 5 records at the start, at most 6 may exist after the thousand rounds. A table that did
  // not reuse freed records would pass the check above and fail this one.
  EXPECT_LE(GR_Texture_Count(), entries + 1);
}

TEST_F(SpriteRuntime, LocalFilesMissingUnreadableAndUndecodable) {
  Write(bundle / "junk.png", "not an image at all");
  const int32_t before = Sprite_Count();
  EXPECT_EQ(Sprite_Add("absent.png", 1, false, false, false, false, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Add("junk.png", 1, false, false, false, false, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Add(nullptr, 1, false, false, false, false, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Count(), before) << "failed loads drop their slot again";
  EXPECT_EQ(Sprite_Find("__newsprite0"), -1);
  // A missing file gives -1 at once and still posts a map, with id -1 and status -3. An
  // undecodable file is noticed only in the background, so that call returns a real slot and
  // reports -5 later.
  EXPECT_EQ(Sprite_AddExt("absent.png", 1, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Count(), before);
  const int32_t junk = Sprite_AddExt("junk.png", 1, 0, 0, false);
  EXPECT_GE(junk, 0);
  // Two events are expected from the two sprite_add_ext calls; the three failed sprite_add calls
  // before them must post none.
  FramesUntil(2);
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[0].at("filename"), "absent.png");
  EXPECT_EQ(Events()[0].at("id"), "-1");
  EXPECT_EQ(Events()[0].at("http_status"), "0");
  EXPECT_EQ(Events()[0].at("status"), "-3");
  EXPECT_EQ(Events()[1].at("status"), "-5");
  // Replacing from a missing file leaves the slot as it was.
  WriteImage("one.png", 2, 2, Pixels(2, 2, kOpaqueRed));
  const int32_t one = Sprite_Add("one.png", 1, false, false, false, false, 0, 0, false);
  EXPECT_FALSE(Sprite_Replace(one, "absent.png", 1, false, false, false, false, 0, 0));
  EXPECT_EQ(Sprite_Data(one)->width, 2);
  // Sprite_Count() is one past the last slot, so this checks the upper limit of the index with a
  // file that does load.
  EXPECT_FALSE(Sprite_Replace(Sprite_Count(), "one.png", 1, false, false, false, false, 0, 0));
}

TEST_F(SpriteRuntime, AStripIsCutIntoEqualFramesAndTheRestDropped) {
  std::vector<uint8_t> strip = Pixels(100, 10, 0);
  // 100 / 3 is 33 in whole pixels, so three frames take columns 0 to 98 and column 99 belongs to
  // none. Were it kept, this pixel would widen the box checked below.
  SetPixel(strip, 100, 99, 0, kOpaqueRed);  // in the dropped column
  // Frame 1 starts at column 33, and 40 - 33 = 7.
  SetPixel(strip, 100, 40, 3, kOpaqueRed);  // frame 1 at (7, 3)
  WriteImage("strip.png", 100, 10, strip);
  struct Case {
    int32_t frames;
    int32_t width, count;
  };
  // Counts of 0 and below are taken as one frame, which then keeps the full width of 100.
  for (const Case c : {Case{3, 33, 3}, Case{0, 100, 1}, Case{-4, 100, 1}}) {
    // Removing the background keeps the sprite transparent, so it gets a box and masks of its pixels.
    const int32_t i = Sprite_Add("strip.png", c.frames, true, true, false, false, 0, 0, false);
    ASSERT_GE(i, 0);
    const CSprite* s = Sprite_Data(i);
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, 10);
    EXPECT_EQ(s->frameCount, c.count);
    EXPECT_EQ(s->bitmapCount, c.count);
    EXPECT_EQ(s->collisionKind, kCollisionPrecise);
    EXPECT_TRUE(s->ownsTpes);
    if (c.count == 3) {
      EXPECT_EQ(Pixel(s, 1, 7, 3), kOpaqueRed);
      // The box covers the opaque pixels of every frame; the masks are the frames' own.
      EXPECT_EQ(s->bboxLeft, 7);
      EXPECT_EQ(s->bboxTop, 3);
      EXPECT_EQ(s->bboxRight, 7);
      EXPECT_EQ(s->bboxBottom, 3);
      ASSERT_EQ(s->maskCount, 3);
      EXPECT_TRUE(s->GetMaskBit(7, 3, s->GetFrameMask(1)));
      EXPECT_FALSE(s->GetMaskBit(7, 3, s->GetFrameMask(0)));
    }
  }
  // The extension test ignores letter case: ".TDS" is a vector file (here one that does not read).
  Write(bundle / "shape.TDS", "abc");
  EXPECT_EQ(Sprite_Add("shape.TDS", 1, false, false, false, false, 0, 0, false), -1);
}

TEST_F(SpriteRuntime, BackgroundLoadsCutEntriesToTheOpaquePixelsOfEachFrame) {
  std::vector<uint8_t> image = Pixels(30, 10, 0);
  SetPixel(image, 30, 15, 7, kOpaqueRed);  // frame 1 (columns 10-19) at (5, 7)
  WriteImage("dot.png", 30, 10, image);
  const int32_t i = Sprite_AddExt("dot.png", 3, 4, 5, false);
  ASSERT_GE(i, 0);
  FramesUntil(1);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("status"), "0");
  const CSprite* s = Sprite_Data(i);
  ASSERT_EQ(s->frameCount, 3);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->xOrigin, 4);
  EXPECT_EQ(s->collisionKind, kCollisionBox);
  const TPageEntry* e = s->FrameEntry(1);
  // x and y are the place on the texture, 10 * 1 + 5 = 15 and 7, while the offsets give the place
  // inside the 10 x 10 frame, 5 and 7. Drawing needs both to put the cropped pixel back where it
  // was.
  EXPECT_EQ(e->x, 15);
  EXPECT_EQ(e->y, 7);
  EXPECT_EQ(e->w, 1);
  EXPECT_EQ(e->h, 1);
  EXPECT_EQ(e->xOffset, 5);
  EXPECT_EQ(e->yOffset, 7);
  EXPECT_EQ(e->oWidth, 10);
  EXPECT_EQ(e->oHeight, 10);
  // Frame 1 points to the first texture and its x of 15 lies beyond one frame's width, so the
  // frames are cut from a shared strip.
  EXPECT_EQ(e->tp, s->textures[0]);
  // Frames without an opaque pixel get a 1 x 1 entry of their first (transparent) pixel.
  for (int32_t f : {0, 2}) {
    EXPECT_EQ(s->FrameEntry(f)->x, 10 * f);
    EXPECT_EQ(s->FrameEntry(f)->w, 1);
    EXPECT_EQ(s->FrameEntry(f)->cropWidth, 1);
  }
  // The box comes from the single opaque pixel; the 1 x 1 entries of the empty frames must not
  // stretch it to (0, 0).
  EXPECT_EQ(s->bboxLeft, 5);
  EXPECT_EQ(s->bboxTop, 7);
  EXPECT_EQ(s->bboxRight, 5);
  EXPECT_EQ(s->bboxBottom, 7);
  // A frame count of 0 loads one frame.
  Events().clear();
  const int32_t whole = Sprite_AddExt("dot.png", 0, 0, 0, true);
  FramesUntil(1);
  EXPECT_EQ(Sprite_Data(whole)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(whole)->width, 30);
}

TEST_F(SpriteRuntime, MergingStretchesFramesToTheDestinationSize) {
  WriteImage("big.png", 64, 64, Pixels(64, 64, kOpaqueRed));
  std::vector<uint8_t> small = Pixels(32, 32, 0);
  SetPixel(small, 32, 31, 31, 0xFF00FF00u);
  WriteImage("small.png", 32, 32, small);
  const int32_t big = Sprite_Add("big.png", 1, true, true, false, false, 0, 0, false);
  const int32_t little = Sprite_Add("small.png", 1, true, false, false, false, 0, 0, false);
  // The destination keeps its 64 x 64 size and the 32 x 32 source is doubled. Source pixel (31,
  // 31) covers 62 to 63 both ways, so (61, 61) comes from the transparent pixel (30, 30).
  Sprite_Data(big)->AddFromSprite(Sprite_Data(little));
  const CSprite* s = Sprite_Data(big);
  ASSERT_EQ(s->frameCount, 2);
  ASSERT_EQ(s->bitmapCount, 2);
  EXPECT_EQ(s->bitmaps[1]->GetWidth(), 64);
  EXPECT_EQ(s->bitmaps[1]->GetHeight(), 64);
  EXPECT_EQ(Pixel(s, 1, 63, 63), 0xFF00FF00u) << "the source's last pixel covers the stretched corner";
  EXPECT_EQ(Pixel(s, 1, 61, 61), 0u);
  // Textures, masks and entries have to grow together with the bitmaps, one for each frame.
  EXPECT_EQ(s->textureCount, 2);
  EXPECT_EQ(s->maskCount, 2);
  EXPECT_EQ(s->tpeCount, 2);
}

TEST_F(SpriteRuntime, AlphaComesFromTheBrightnessOfTheSourceFrame) {
  WriteImage("two.png", 6, 2, Pixels(6, 2, kOpaqueRed));
  std::vector<uint8_t> shade = Pixels(3, 2, 0xFFFFFFFFu);  // white
  SetPixel(shade, 3, 1, 0, 0xFF000000u);                   // black
  SetPixel(shade, 3, 2, 0, 0xFF5A5A5Au);                   // grey 90
  SetPixel(shade, 3, 0, 1, 0xFF30C060u);                   // (96 + 192 + 48) / 3 = 112
  WriteImage("shade.png", 3, 2, shade);
  // Cutting 6 x 2 into two frames gives 3 x 2 each, the size of the shade image, so brightness
  // maps pixel to pixel without scaling.
  const int32_t dst = Sprite_Add("two.png", 2, false, false, false, false, 0, 0, false);
  const int32_t src = Sprite_Add("shade.png", 1, false, false, false, false, 0, 0, false);
  Sprite_Data(dst)->SetAlphaFromSprite(Sprite_Data(src));
  const CSprite* s = Sprite_Data(dst);
  for (int32_t f = 0; f < 2; ++f) {  // the one source frame serves every destination frame
    EXPECT_EQ(Pixel(s, f, 0, 0) >> 24, 255u);
    EXPECT_EQ(Pixel(s, f, 1, 0) >> 24, 0u);
    EXPECT_EQ(Pixel(s, f, 2, 0) >> 24, 90u);
    EXPECT_EQ(Pixel(s, f, 0, 1) >> 24, 112u);
    EXPECT_EQ(Pixel(s, f, 0, 1) & 0xFFFFFF, kOpaqueRed & 0xFFFFFF) << "the colour stays";
  }
}

// These tests start from sprites loaded as game data, whose frames belong to the loaded data and
// not to the sprite.
class SpriteRuntimeShared : public testing_draw::SpriteTest {};

TEST_F(SpriteRuntimeShared, CopiesOfGameDataFramesShareThemAndHaveNoMasks) {
  datapack::SpriteInfo info = Sprite("spr_shared", 4, 4, kCollisionPrecise, 2);
  info.frameEntries = {0, 1};
  // The source gets masks of its own, so their absence in the copy below can only come from the
  // assignment.
  info.masks = {Solid(4, 4), Solid(4, 4)};
  ASSERT_TRUE(Load({info}, 2, 2)) << GameData_LastLoadError();
  const CSprite* source = Sprite_Data(0);
  const int32_t copy = Sprite_CreateNew();
  ASSERT_TRUE(Sprite_Assign(copy, 0));
  const CSprite* c = Sprite_Data(copy);
  EXPECT_EQ(c->name, Sprite_GetName(copy)) << "the copy keeps its own slot name";
  EXPECT_EQ(c->index, copy);
  EXPECT_EQ(c->frameCount, 2);
  EXPECT_FALSE(c->ownsTpes);
  // The pointers themselves are compared: the copy refers to the same entry, which fits ownsTpes
  // being false.
  EXPECT_EQ(c->FrameEntry(1), source->FrameEntry(1));
  EXPECT_EQ(c->GetFrameMask(0), nullptr) << "masks are not copied: the whole box is solid";
  EXPECT_FALSE(Sprite_Assign(copy, 99));
  EXPECT_FALSE(Sprite_Assign(-1, 0));
  // Merging into a game-data sprite is refused with the runtime error.
  g_bErrorHappened = false;
  const bool wasSuppressed = g_bErrorsSuppressed;
  // Errors are suppressed only around the refused call, and g_bErrorHappened is still set. The
  // flag is cleared again afterwards so that it does not reach other tests.
  g_bErrorsSuppressed = true;
  Sprite_Data(0)->AddFromSprite(c);
  g_bErrorsSuppressed = wasSuppressed;
  EXPECT_TRUE(g_bErrorHappened);
  g_bErrorHappened = false;
  EXPECT_EQ(Sprite_Data(0)->frameCount, 2);
}

TEST_F(SpriteRuntimeShared, DuplicatesReadGameDataFramesBackIntoTheirOwnBitmaps) {
  // Reading frames back needs a graphics device, which this test sets up for itself with the same
  // steps as the run-time fixture.
  gfx_test::RenderStateWorld world;
  g_Display.deviceGeneration = 1;
  GR_Texture_ClearTable();
  // An 8 x 4 page: frame 0 is its left half, frame 1 its right half.
  std::vector<uint8_t> page = Pixels(8, 4, 0xFF0000FFu);
  // Page column 5 is the second column of frame 1 (4 + 1), so a read that ignored the entry's x
  // would find red there.
  for (int y = 0; y < 4; ++y) SetPixel(page, 8, 5, y, 0xFF00FF00u);
  const int32_t texture = GR_Texture_CreateFromData(8, 4, page.data(), page.size(), kSurfaceRGBA8);
  std::vector<datapack::TPageEntryInfo> entries(2);
  for (int16_t k = 0; k < 2; ++k) {
    // The frames start at x = 0 and x = 4. Source, target and frame sizes are all 4 x 4, so no
    // scaling takes part in the read.
    entries[size_t(k)].x = int16_t(4 * k);
    entries[size_t(k)].width = 4, entries[size_t(k)].height = 4;
    entries[size_t(k)].targetWidth = 4, entries[size_t(k)].targetHeight = 4;
    entries[size_t(k)].frameWidth = 4, entries[size_t(k)].frameHeight = 4;
    entries[size_t(k)].page = int16_t(texture);
  }
  datapack::SpriteInfo info = Sprite("spr_page", 4, 4, kCollisionPrecise, 2);
  info.frameEntries = {0, 1};
  ASSERT_TRUE(Load({info}, 2, entries)) << GameData_LastLoadError();
  const int32_t copy = Sprite_Duplicate(0);
  ASSERT_GT(copy, 0);
  const CSprite* c = Sprite_Data(copy);
  ASSERT_EQ(c->bitmapCount, 2);
  EXPECT_TRUE(c->ownsTpes);
  EXPECT_NE(c->FrameEntry(0), Sprite_Data(0)->FrameEntry(0));
  int32_t bytes = 0;
  // Word 1 is row 0, column 1 of the bitmap: page column 5 for frame 1, which is green, and page
  // column 1 for frame 0, which is red.
  EXPECT_EQ(c->bitmaps[1]->GetData(&bytes)[1], 0xFF00FF00u) << "frame 1's second column";
  EXPECT_EQ(c->bitmaps[0]->GetData(&bytes)[1], 0xFF0000FFu);
  EXPECT_EQ(c->maskCount, 2) << "a precise copy with its own frames gets masks";
  EXPECT_EQ(Sprite_Duplicate(99), -1);
  // Sprites are dropped before the textures they use, and both before the local graphics world
  // goes out of scope.
  Sprite_Init();
  GR_Texture_FreeAll();
  g_Display.deviceGeneration = 0;
}

}  // namespace sprite_runtime_test
}  // namespace
