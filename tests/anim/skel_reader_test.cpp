// The kit's readers: the atlas text (pages, regions, page callbacks, disposal, an atlas built in
// code) and the skeleton file (what the arm holds, and every refused case with its item and line).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/Skel_Animation.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Json.h"
#include "skel_fixture.h"

namespace {
namespace skel_reader_test {

using skel_test::ArmTest;
using skel_test::kArmAtlas;

// Log of the page callbacks in call order. The callbacks are plain functions without a context
// argument, so it sits at namespace scope, and SetUp clears it for each test.
std::vector<std::string> g_pageCalls;

// Gets the path with the directory already put in front. It overwrites the page's width with a
// value the text does not give, so the test can tell which size is used where.
void CreatePage(SkelAtlasPage* page, const char* path) {
  g_pageCalls.push_back(std::string("create ") + path);
  page->width = 256;  // the image says otherwise
  page->rendererObject = page;
}
// Logs the page's name, which has no directory, so the same page reads "create dir/a.png" and
// later "dispose a.png".
void DisposePage(SkelAtlasPage* page) {
  g_pageCalls.push_back(std::string("dispose ") + page->name.c_str());
  page->rendererObject = nullptr;
}

// Hooks belong to the whole kit and not to one atlas, so they are installed before each test and
// put back to the defaults after it.
class HooksTest : public testing::Test {
 protected:
  void SetUp() override {
    g_pageCalls.clear();
    // Starts from the current hooks so that only the two page callbacks change.
    SkelHooks hooks = Skel_GetHooks();
    hooks.createPageTexture = CreatePage;
    hooks.disposePageTexture = DisposePage;
    Skel_SetHooks(hooks);
  }
  void TearDown() override { Skel_SetHooks(SkelHooks{}); }
};

// The text mixes line ends, a line of blanks only and a quoted name with a space. A region belongs
// to the last page given before it.
TEST_F(HooksTest, AtlasPagesAndRegionsInOrderWithTheirCallbacks) {
  const char text[] =
      "page a.png 64 32\r\n"
      "region one 0 0 16 16 index=3\n"
      "  \t\n"
      "page \"b c.png\" 32 32\n"
      "region two 8 4 8 16 rotate orig=10,20 offset=1,2\n";
  int host = 0;
  SkelString error;
  // The length leaves out the literal's terminating null. The address of host is an opaque pointer
  // that the atlas only has to hand back.
  SkelAtlas* atlas = Skel_ReadAtlas(text, sizeof text - 1, "dir/", &host, &error);
  ASSERT_NE(atlas, nullptr) << error;
  EXPECT_EQ(atlas->rendererObject, &host);
  EXPECT_EQ(g_pageCalls, (std::vector<std::string>{"create dir/a.png", "create dir/b c.png"}));
  ASSERT_EQ(atlas->pages.size(), 2u);
  EXPECT_EQ(atlas->pages[0]->width, 256) << "the callback may set the page's size";
  EXPECT_EQ(atlas->pages[1]->index, 1);
  ASSERT_EQ(atlas->regions.size(), 2u);
  const SkelAtlasRegion* one = Skel_FindRegion(atlas, "one");
  EXPECT_EQ(one->page, atlas->pages[0]);
  EXPECT_EQ(one->index, 3);
  // 16 of the 64 the text gives: texture coordinates use the width from the text, not the 256 set
  // by the callback, which would give 0.0625.
  EXPECT_FLOAT_EQ(one->u2, 0.25f);
  EXPECT_FLOAT_EQ(one->v2, 0.5f);
  const SkelAtlasRegion* two = Skel_FindRegion(atlas, "two");
  EXPECT_EQ(two->page, atlas->pages[1]);
  EXPECT_TRUE(two->rotate);
  EXPECT_EQ(two->originalWidth, 10);
  EXPECT_EQ(two->offsetY, 2);
  // -1 marks a region whose line has no index= option.
  EXPECT_EQ(two->index, -1);
  // Turned: 16 x 8 on the page from 8, 4.
  EXPECT_FLOAT_EQ(two->u, 0.25f);
  // Width and height swap for a turned region: (8 + 16) / 32 = 0.75 across and (4 + 8) / 32 =
  // 0.375 down. Unswapped they would be 0.5 and 0.625.
  EXPECT_FLOAT_EQ(two->u2, 0.75f);
  EXPECT_FLOAT_EQ(two->v2, 0.375f);
  Skel_DisposeAtlas(atlas);
  // Four calls in all, two creates and two disposals, with the second page disposed last.
  EXPECT_EQ(g_pageCalls.back(), "dispose b c.png");
  EXPECT_EQ(g_pageCalls.size(), 4u);
}

// Nothing is read from text here, so the caller fills in sizes and texture coordinates itself: 20
// / 100 and 10 / 50 both give 0.2.
TEST_F(HooksTest, AnAtlasBuiltInCodeHoldsItsPageAndRegion) {
  SkelAtlasPage page;
  page.name = "custom";
  page.width = 100;
  page.height = 50;
  int texture = 0;
  page.rendererObject = &texture;
  SkelAtlasRegion region;
  region.name = "pic";
  region.width = region.originalWidth = 20;
  region.height = region.originalHeight = 10;
  region.u2 = 0.2f;
  region.v2 = 0.2f;
  // The region was never given a page; building the atlas links its region to its page.
  SkelAtlas* atlas = Skel_MakeAtlas(page, region);
  EXPECT_TRUE(g_pageCalls.empty()) << "nothing to load";
  ASSERT_EQ(atlas->regions.size(), 1u);
  EXPECT_EQ(atlas->regions[0]->page, atlas->pages[0]);
  EXPECT_EQ(atlas->pages[0]->rendererObject, &texture);
  SkelAtlasAttachmentLoader* loader = Skel_NewAttachmentLoader(atlas);
  // The attachment takes its size from the region found by name. A name the atlas lacks gives
  // null, and the loader's error then holds that name.
  SkelRegionAttachment* a = Skel_NewRegionAttachment(loader, "pic", nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 20);
  // Index 4 is the x or u of the third corner, top-right. The picture is centred on the
  // attachment's origin, so that corner's x is 20 / 2 = 10.
  EXPECT_FLOAT_EQ(a->uvs[4], 0.2f);
  EXPECT_FLOAT_EQ(a->offsets[4], 10) << "top-right corner";
  EXPECT_EQ(Skel_NewRegionAttachment(loader, "nothing", nullptr), nullptr);
  EXPECT_NE(loader->error.find("nothing"), SkelString::npos);
  // An attachment points at its region, so it is let go while the atlas still holds that region.
  Skel_RetainAttachment(a);
  Skel_ReleaseAttachment(a);
  Skel_DisposeAttachmentLoader(loader);
  Skel_DisposeAtlas(atlas);
  // Disposal runs the callback even for a page whose texture the caller supplied and for which no
  // create was called.
  EXPECT_EQ(g_pageCalls, (std::vector<std::string>{"dispose custom"}));
}

TEST(SkelAtlasText, RefusedTextsNameTheLineAndItem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"region a 0 0 1 1\n", "line 1: region \"a\": no page is given before it"},
      {"page p 10 10\n\nregion a 5 5 6 1\n", "line 3: region \"a\": lies outside its page"},
      {"page p 10 10\nregion a 0 0 4 8 rotate\nregion b 3 0 4 8 rotate\n", "line 3: region \"b\": lies outside its page"},
      {"page p 0 10\n", "line 1: page \"p\": width and height must be whole numbers of 1 to 65536"},
      {"page p 10 10\nregion a 0 0 1 1 shiny\n", "line 2: region \"a\": unknown option \"shiny\""},
      {"page p 10 10\nregion a 0 0 1 1 index=1 index=2\n", "line 2: region \"a\": an option is given twice"},
      {"page p 10 10\nregion a 0 0 1.5 1\n", "line 2: region \"a\": width and height must be whole numbers"},
      {"page p 10 10\nregion a 0 0 1 1 orig=1\n", "line 2: region \"a\": orig= takes two whole numbers"},
      {"page \"p 10 10\n", "line 1: a quoted field has no closing quote"},
      {"page p 10\n", "line 1: \"page\" takes a name, a width and a height"},
      {"page p 10 10\natlas 1\n", "line 2: \"atlas\" must be the first record"},
      {"atlas 2\n", "line 1: only atlas version 1 is read"},
      {"image p\n", "line 1: unknown record \"image\""},
  };
  for (const Case& c : cases) {
    SkelString error;
    EXPECT_EQ(Skel_ReadAtlas(c.text, std::strlen(c.text), "", nullptr, &error), nullptr) << c.text;
    // rfind with position 0 matches only at the start, so each row gives the beginning of the
    // message and may leave out its tail.
    EXPECT_EQ(std::string(error.c_str()).rfind(c.error, 0), 0u) << error.c_str();
  }
  // Only the length given is read: the rest of the buffer would be a bad record.
  const char longer[] = "page p 10 10\nbad";
  SkelString error;
  // 13 is "page p 10 10" and its line end.
  SkelAtlas* atlas = Skel_ReadAtlas(longer, 13, "", nullptr, &error);
  ASSERT_NE(atlas, nullptr) << error;
  Skel_DisposeAtlas(atlas);
  // With a length of 0 the text may be null, and so may the directory and the error string. The
  // result is an empty atlas, not a failure.
  atlas = Skel_ReadAtlas(nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(atlas, nullptr) << "an empty atlas";
  EXPECT_TRUE(atlas->pages.empty());
  Skel_DisposeAtlas(atlas);
}

// Checks the loaded arm item by item; the assertions on sizes come before the indexing that relies
// on them.
TEST_F(ArmTest, TheArmIsReadWhole) {
  EXPECT_EQ(data->name, "arm");
  ASSERT_EQ(data->bones.size(), 3u);
  EXPECT_EQ(data->bones[2]->parent, data->bones[1]);
  EXPECT_EQ(data->bones[0]->length, 40);
  ASSERT_EQ(data->slots.size(), 5u);
  EXPECT_EQ(data->slots[3]->attachmentName, "palm");
  ASSERT_EQ(data->skins.size(), 2u);
  // The default skin is also an entry of the skin list, so both pointers lead to the same object.
  EXPECT_EQ(data->defaultSkin, data->skins[0]);
  EXPECT_EQ(data->skins[0]->entries.size(), 5u);
  ASSERT_EQ(data->events.size(), 1u);
  EXPECT_EQ(data->events[0]->stringValue, "left");
  ASSERT_EQ(data->animations.size(), 2u);
  const SkelTimeline* events = Skel_FirstEventTimeline(data->animations[0]);
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->events.size(), 2u);
  EXPECT_EQ(events->frames[1], 0.75f);
  EXPECT_EQ(events->events[1]->intValue, 2);
  EXPECT_EQ(events->events[1]->floatValue, 0.5f) << "the event's own where the key gives none";
  // This key carries no text of its own, although the event it refers to has "left".
  EXPECT_FALSE(events->events[0]->hasString);
  // Null is the normal answer for an animation without events.
  EXPECT_EQ(Skel_FirstEventTimeline(data->animations[1]), nullptr);
  const auto* mask = static_cast<SkelClippingAttachment*>(Skel_SkinGetAttachment(data->defaultSkin, 1, "mask"));
  ASSERT_NE(mask, nullptr);
  // The end slot is stored as an index into the slots, not as a name.
  EXPECT_EQ(mask->endSlot, 2);
}

// A skeleton text of one bone per line; "%" is replaced by the line under test.
std::string Text(const std::string& body) {
  return "{\n\"rig\": 1,\n\"bones\": [{\"name\": \"root\"}],\n" + body + "\n}";
}

// Messages name the line where the item at fault starts, and keys count from 0. In the triangle
// row, index 2 is the position in the list; the value there is 3, with only vertices 0 to 2
// present. 1e39 is finite as a double but beyond a float's range. NaN gets through as a token and
// is refused as a value.
TEST(SkelSkeletonFile, RefusedFilesNameTheItemAndLine) {
  // Leaves the attachments list, the skin and the skins list open, so each row that uses it closes
  // them with "]}]".
  const std::string box = R"("skins": [{"name": "s", "attachments": [)";
  // Holds its text by value because many rows are strings put together on the spot.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{\n\"bones\": []\n}", "line 1: the skeleton: needs \"rig\": 1"},
      {"{\"rig\": 2}", "line 1: the skeleton: only \"rig\" 1 is read"},
      {"[1]", "line 1: the skeleton: must be an object"},
      {"{\n\"rig\": 1,\n\"bones\": [\n{\"name\": \"a\", \"parent\": \"b\"},\n{\"name\": \"b\"}]}",
       "line 4: bone \"a\": parent \"b\" is not listed before it"},
      {"{\n\"rig\": 1,\n\"bones\": [\n{\"name\": \"a\", \"parent\": \"a\"}]}", "line 4: bone \"a\": parent \"a\" is not listed"},
      {"{\n\"rig\": 1,\n\"bones\": [\n{\"name\": \"a\"},\n{\"name\": \"a\"}]}", "line 5: bone \"a\": the name is listed before"},
      {Text("\"slots\": [\n{\"name\": \"s\", \"bone\": \"arm\"}]"), "line 5: slot \"s\": bone \"arm\" names no bone"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\", \"blend\": 4}]"), "line 4: slot \"s\": \"blend\" must be a whole number of 0 to 3"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\", \"colour\": [1, 1e39, 1, 1]}]"),
       "line 4: slot \"s\": a colour channel is not a finite number"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"t\", \"name\": \"b\", \"type\": \"box\", \"vertices\": [0, 0]}]}]"),
       "line 6: skin \"s\" attachment \"b\": slot \"t\" names no slot"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"m\", \"type\": \"mesh\", \"region\": \"r\", \"vertices\": [0, 0, 1, 0, 0, 1],"
            " \"uvs\": [0, 0, 1, 0, 0, 1], \"triangles\": [0, 1, 3]}]}]"),
       "line 6: skin \"s\" attachment \"m\": triangle index 2 names no vertex"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"m\", \"type\": \"mesh\", \"vertices\": [0, 0, 1, 0, 0, 1],"
            " \"uvs\": [0, 0, 1, 0, 0, 1], \"triangles\": [0, 1, 2], \"weights\": [1]}]}]"),
       "line 6: skin \"s\" attachment \"m\": weighted meshes are not part of the format"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"c\", \"type\": \"clip\",\n\"vertices\": [0, 0, 10, 0, 5, 2, 10, 10, 0, 10]}]}]"),
       "line 7: skin \"s\" attachment \"c\": the clipping polygon is not convex"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"c\", \"type\": \"clip\", \"vertices\": [0, 0, 10, 0, 0, 10, 10, 10]}]}]"),
       "line 6: skin \"s\" attachment \"c\": the clipping polygon is not convex"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"c\", \"type\": \"clip\", \"vertices\": [0, 0, 1, 0, 0, 1], \"end\": \"x\"}]}]"),
       "line 6: skin \"s\" attachment \"c\": end slot \"x\" names no slot"},
      {Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n" + box +
            "\n{\"slot\": \"s\", \"name\": \"p\", \"type\": \"point\"}]}]"),
       "line 6: skin \"s\" attachment \"p\": type \"point\" is not region, mesh, box or clip"},
      {Text("\"defaultSkin\": \"none\""), "line 4: the skeleton: \"defaultSkin\" names no skin"},
      {Text("\"constraints\": []"), "line 1: the skeleton: constraints are not part of the format"},
      {Text("\"animations\": [\n{\"name\": \"a\", \"deform\": []}]"), "line 5: animation \"a\": deformation is not part of the format"},
      {Text("\"animations\": [{\"name\": \"a\",\n\"bones\": [{\"bone\": \"arm\", \"rotate\": []}]}]"),
       "line 5: animation \"a\" bone \"arm\": names no bone"},
      {Text("\"animations\": [{\"name\": \"a\", \"bones\": [{\"bone\": \"root\", \"rotate\": [\n[0, 1],\n[1, 2, 3]]}]}]"),
       "line 6: animation \"a\" bone \"root\" rotate key 1: must be a list of a time and 1 value"},
      {Text("\"animations\": [{\"name\": \"a\", \"bones\": [{\"bone\": \"root\", \"translate\": [\n[1, 0, 0],\n[0.5, 1, 1]]}]}]"),
       "line 6: animation \"a\" bone \"root\" translate key 1: the time is before the key before it"},
      {Text("\"animations\": [{\"name\": \"a\", \"events\": [\n{\"time\": 0, \"event\": \"boom\"}]}]"),
       "line 5: animation \"a\" events key 0: event \"boom\" names no event"},
      {Text("\"animations\": [{\"name\": \"a\", \"bones\": [{\"bone\": \"root\", \"rotate\": [[0, NaN]]}]}]"),
       "line 4: animation \"a\" bone \"root\" rotate key 0: a value is not a finite number"},
      {Text("\"bone\": 1"), "line 1: the skeleton: unknown key \"bone\""},
      {"{\"rig\": 1,\n\"bones\": [\n", "line 3: not JSON: the text ends too early"},
      {"{\"rig\": 1}\n{}", "line 2: not JSON"},
  };
  for (const Case& c : cases) {
    // A new reader for each row, so an error cannot be left over from the row before.
    SkelJsonReader* reader = Skel_NewJsonReader(nullptr);
    SkelSkeletonData* data = Skel_ReadSkeletonData(reader, c.text.data(), c.text.size());
    EXPECT_EQ(data, nullptr) << c.text;
    EXPECT_EQ(std::string(reader->error.c_str()).rfind(c.error, 0), 0u) << reader->error.c_str() << "\n" << c.text;
    // Null whenever the row passes, so disposal has to accept null. If a text is read after all,
    // the data is still released.
    Skel_DisposeSkeletonData(data);
    Skel_DisposeJsonReader(reader);
  }
}

// Uses the fixture's reader, which has an atlas to search. The attachment gives no "region", so
// its own name "leg" is the one looked up.
TEST_F(ArmTest, ARegionMissingFromTheAtlasIsRefused) {
  const std::string text = Text("\"slots\": [{\"name\": \"s\", \"bone\": \"root\"}],\n\"skins\": [{\"name\": \"k\", \"attachments\": [\n"
                                "{\"slot\": \"s\", \"name\": \"leg\", \"type\": \"region\"}]}]");
  EXPECT_EQ(Skel_ReadSkeletonData(reader, text.data(), text.size()), nullptr);
  EXPECT_STREQ(reader->error.c_str(), "line 6: skin \"k\" attachment \"leg\": region \"leg\" is not in the atlas");
}

// The loops run to the bound inclusive, which makes 4097 items, one more than allowed. Key times
// count upwards so that the rule on time order is not what refuses the text.
TEST(SkelSkeletonFile, CountsBeyondTheirBoundAreRefused) {
  std::string bones = "{\"rig\": 1, \"bones\": [";
  for (int k = 0; k <= kSkelMaxItems; ++k) bones += (k ? ", {\"name\": \"b" : "{\"name\": \"b") + std::to_string(k) + "\"}";
  bones += "]}";
  std::string keys = Text("\"animations\": [{\"name\": \"a\", \"bones\": [{\"bone\": \"root\", \"rotate\": [");
  // Drops the closing "\n}" that Text added; the lists left open are closed by hand after the
  // loop.
  keys.resize(keys.size() - 2);  // reopen the text's end
  for (int k = 0; k <= kSkelMaxItems; ++k) keys += (k ? ", [" : "[") + std::to_string(k) + ", 0]";
  keys += "]}]}]\n}";
  struct Case {
    // Refers to the two long strings above, which outlive the table, and so avoids copying them.
    const std::string& text;
    const char* error;
  } cases[] = {
      {bones, "line 1: the skeleton: \"bones\" holds more than 4096 items"},
      {keys, "line 4: animation \"a\" bone \"root\" rotate: \"rotate\" holds more than 4096 items"},
  };
  for (const Case& c : cases) {
    SkelJsonReader* reader = Skel_NewJsonReader(nullptr);
    EXPECT_EQ(Skel_ReadSkeletonData(reader, c.text.data(), c.text.size()), nullptr);
    EXPECT_EQ(std::string(reader->error.c_str()).rfind(c.error, 0), 0u) << reader->error.c_str();
    Skel_DisposeJsonReader(reader);
  }
}

TEST(SkelSkeletonFile, OnlyTheLengthGivenIsRead) {
  const char text[] = "{\"rig\": 1}garbage";
  SkelJsonReader* reader = Skel_NewJsonReader(nullptr);
  // 10 is exactly {"rig": 1}, so the rest is never seen and bones may be missing. With 9 the
  // closing brace is cut off and the same reader refuses the text.
  SkelSkeletonData* data = Skel_ReadSkeletonData(reader, text, 10);
  ASSERT_NE(data, nullptr) << reader->error;
  EXPECT_TRUE(data->bones.empty());
  Skel_DisposeSkeletonData(data);
  EXPECT_EQ(Skel_ReadSkeletonData(reader, text, 9), nullptr);
  Skel_DisposeJsonReader(reader);
}

}  // namespace skel_reader_test
}  // namespace
