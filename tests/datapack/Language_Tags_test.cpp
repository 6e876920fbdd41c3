// Language table and asset tags: chunk round trips, damaged chunks and the tag operations.
#include <algorithm>

#include "GameDataTest.h"
#include "data/Language_Manager.h"

namespace {

// Language tests go through a full Load and then look at the table that Language_Table returns, so
// they cover the chunk reader and the state it leaves behind.
class LanguageTest : public GameDataTest {
 protected:
  // Puts a header in front of the LANG chunk and hands back the result of Load, leaving it to the
  // caller to assert on it.
  bool LoadLanguages(const datapack::LanguagesInfo& info) {
    datapack::FormWriter form;
    AddHeader(form);
    datapack::WriteLanguages(form.Add("LANG"), info);
    return Load(form.Build());
  }
};

TEST_F(LanguageTest, TableRoundTrips) {
  datapack::LanguagesInfo info;
  info.entries = {"title", "start", "quit"};
  info.languages = {{"English", "en", {"Arena", "Start", "Quit"}}, {"Deutsch", "de", {"Arena", "Los", "Ende"}}};
  ASSERT_TRUE(LoadLanguages(info));
  const LanguageTable& t = Language_Table();
  // With at least one language loaded the first one becomes current; the next test has the
  // contrast, -1 for none.
  EXPECT_EQ(t.current, 0);
  ASSERT_EQ(t.entryNames.size(), 3u);
  EXPECT_STREQ(t.entryNames[2], "quit");
  ASSERT_EQ(t.languages.size(), 2u);
  EXPECT_STREQ(t.languages[1].name, "Deutsch");
  EXPECT_STREQ(t.languages[1].secondText, "de");
  ASSERT_EQ(t.languages[1].texts.size(), 3u);
  EXPECT_STREQ(t.languages[1].texts[1], "Los");
  // The same text is one string: both languages point at it.
  EXPECT_EQ(t.languages[0].texts[0], t.languages[1].texts[0]);
}

TEST_F(LanguageTest, EmptyCountsLeaveNoCurrentLanguage) {
  datapack::LanguagesInfo info;
  info.entries = {"title"};
  ASSERT_TRUE(LoadLanguages(info));  // entries but no language
  EXPECT_EQ(Language_Table().current, -1);
  // The one entry name is dropped as well, so the table is empty as a whole and not half filled.
  EXPECT_TRUE(Language_Table().entryNames.empty());
}

TEST_F(LanguageTest, CountsPastTheChunkAreRefused) {
  datapack::LanguagesInfo info;
  info.entries = {"title"};
  info.languages = {{"English", "en", {"Arena"}}};
  // The sample has one entry and one language. A count of 2 is just one too many, while 0x7FFFFFFF
  // times four bytes no longer fits in 32 bits, so it also tries the size arithmetic of the check.
  for (const auto& [at, value] : {std::pair<size_t, uint32_t>{4, 2}, {8, 0x7FFFFFFF}, {4, 0x7FFFFFFF}}) {
    datapack::FormWriter form;
    AddHeader(form);
    datapack::WriteLanguages(form.Add("LANG"), info);
    std::vector<uint8_t> image = form.Build();
    // Patching the finished image keeps the other chunks and the string offsets valid, so the
    // changed count is the sole reason for the refusal.
    SetU32(image, FindChunk(image, "LANG").data + at, value);
    Errors().clear();
    EXPECT_FALSE(Load(image));
    EXPECT_NE(LastError().find("do not fit in the chunk"), std::string::npos) << LastError();
    // A refused table must not leave a current language that points into nothing.
    EXPECT_EQ(Language_Table().current, -1);
  }
}

// ---- Tags ------------------------------------------------------------------------------------

constexpr int32_t kSprite = int32_t(TagAssetType::Sprite);
// The tag functions take the asset type as a plain int32_t, so the enum values are converted once
// here.
constexpr int32_t kSound = int32_t(TagAssetType::Sound);
constexpr int32_t kRoom = int32_t(TagAssetType::Room);

class TagsTest : public GameDataTest {
 protected:
  bool LoadTags(const datapack::TagsInfo& info) {
    datapack::FormWriter form;
    AddHeader(form);
    datapack::WriteTags(form.Add("TAGS"), info);
    return Load(form.Build());
  }
  // sprite 0: enemy, boss; sprite 3: enemy; sound 1: ui; room 2: (empty list)
  bool LoadSample() {
    datapack::TagsInfo info;
    info.tags = {"enemy", "boss", "ui"};
    info.assets = {{datapack::AssetKey(kSprite, 0), {"enemy", "boss"}},
                   {datapack::AssetKey(kSprite, 3), {"enemy"}},
                   {datapack::AssetKey(kSound, 1), {"ui"}},
                   {datapack::AssetKey(kRoom, 2), {}}};
    return LoadTags(info);
  }
  // Copies the texts out so that lists compare by content. A null list and an empty one both give
  // an empty vector, so tests that care about the difference check the pointer itself.
  static std::vector<std::string> Texts(const TagList* list) {
    std::vector<std::string> out;
    if (list)
      for (const char* t : list->tags) out.emplace_back(t);
    return out;
  }
};

TEST_F(TagsTest, ChunkRoundTripsWithInternedTags) {
  ASSERT_TRUE(LoadSample());
  EXPECT_EQ(Texts(Tags_GetForAsset(0, kSprite)), (std::vector<std::string>{"enemy", "boss"}));
  EXPECT_EQ(Texts(Tags_GetForAsset(3, kSprite)), (std::vector<std::string>{"enemy"}));
  ASSERT_NE(Tags_GetForAsset(2, kRoom), nullptr);
  EXPECT_TRUE(Tags_GetForAsset(2, kRoom)->tags.empty());
  // Sprite 1 has no record in the chunk and gives null, unlike room 2 above, whose empty list is
  // kept.
  EXPECT_EQ(Tags_GetForAsset(1, kSprite), nullptr);
  // Both assets hold the one interned pointer of "enemy".
  const char* probe[] = {"enemy"};
  // Tags_Intern overwrites probe[0] with the table's own pointer, so the two lines below can
  // compare addresses.
  ASSERT_EQ(Tags_Intern(probe, 1, false), 1);
  EXPECT_EQ(Tags_GetForAsset(0, kSprite)->tags[0], probe[0]);
  EXPECT_EQ(Tags_GetForAsset(3, kSprite)->tags[0], probe[0]);
}

TEST_F(TagsTest, WrongVersionLeavesBothTablesEmpty) {
  datapack::TagsInfo info;
  info.version = 2;
  info.tags = {"enemy"};
  info.assets = {{datapack::AssetKey(kSprite, 0), {"enemy"}}};
  ASSERT_TRUE(LoadTags(info));  // loading goes on
  // The mismatch is reported through the output text and not as a load error.
  EXPECT_EQ(output.text, "unknown TAGS_VERSION:2 expected:1\n");
  EXPECT_EQ(Tags_GetForAsset(0, kSprite), nullptr);
  const char* probe[] = {"enemy"};
  // With adding switched off, a result of 0 shows that the tag table is empty too, not just the
  // asset lists.
  EXPECT_EQ(Tags_Intern(probe, 1, false), 0);
}

TEST_F(TagsTest, InternDropsUnknownTextsAndAddsOnRequest) {
  ASSERT_TRUE(LoadSample());
  const char* tags[] = {"nope", "boss", nullptr, "", "new"};
  // Known tags are moved to the front of the array and their number is returned. Here "nope",
  // null, the empty text and "new" fall out, so "boss" moves from place 1 to place 0.
  EXPECT_EQ(Tags_Intern(tags, 5, false), 1);
  EXPECT_STREQ(tags[0], "boss");
  const char* more[] = {"nope", "", "new"};
  EXPECT_EQ(Tags_Intern(more, 3, true), 2);  // the empty text creates no tag
  EXPECT_STREQ(more[0], "nope");
  EXPECT_STREQ(more[1], "new");
  const char* again[] = {"new"};
  // "new" is found without adding because the call before created it, and it comes back as the
  // same pointer.
  EXPECT_EQ(Tags_Intern(again, 1, false), 1);
  EXPECT_EQ(again[0], more[1]);
}

TEST_F(TagsTest, AddingTags) {
  ASSERT_TRUE(LoadSample());
  const char* has[] = {"enemy"};
  EXPECT_FALSE(Tags_AddToAsset(3, kSprite, has, 1));  // already there: nothing changes
  EXPECT_EQ(Texts(Tags_GetForAsset(3, kSprite)), (std::vector<std::string>{"enemy"}));
  const char* empty[] = {""};
  EXPECT_FALSE(Tags_AddToAsset(3, kSprite, empty, 1));
  // "boss" appears twice in one request and must be added once: the list grows from one tag to
  // three, not four.
  const char* fresh[] = {"boss", "flying", "boss"};
  EXPECT_TRUE(Tags_AddToAsset(3, kSprite, fresh, 3));
  EXPECT_EQ(Texts(Tags_GetForAsset(3, kSprite)), (std::vector<std::string>{"enemy", "boss", "flying"}));
  EXPECT_TRUE(Tags_AddToAsset(7, kSound, fresh, 1));  // an asset without a list gets one
  EXPECT_FALSE(Tags_AddToAsset(-1, kSound, fresh, 1));
}

TEST_F(TagsTest, AssetHasAllOrAny) {
  ASSERT_TRUE(LoadSample());
  const char* neverHeld[] = {"ghost"};
  // "ghost" was never interned. If it were simply dropped from the request, asking sprite 0 for
  // all of {"ghost", "boss"} would shrink to "boss" and succeed; it has to count as a tag the
  // asset lacks.
  const char* neverAndHeld[] = {"ghost", "boss"};
  const char* bothHeld[] = {"enemy", "boss"};
  EXPECT_FALSE(Tags_AssetHas(0, kSprite, neverHeld, 1, true));
  EXPECT_TRUE(Tags_AssetHas(0, kSprite, neverAndHeld, 2, false));
  EXPECT_FALSE(Tags_AssetHas(0, kSprite, neverAndHeld, 2, true));
  EXPECT_TRUE(Tags_AssetHas(0, kSprite, bothHeld, 2, true));
  EXPECT_FALSE(Tags_AssetHas(3, kSprite, bothHeld, 2, true));
  EXPECT_TRUE(Tags_AssetHas(3, kSprite, bothHeld, 2, false));
  // The last argument chooses all (true) or any (false). No tags asked for is met by an asset with
  // a list, but an asset without a list fails even then.
  EXPECT_TRUE(Tags_AssetHas(0, kSprite, bothHeld, 0, true));   // empty request
  EXPECT_FALSE(Tags_AssetHas(5, kSprite, bothHeld, 0, true));  // no list
}

TEST_F(TagsTest, RemovingAndClearing) {
  datapack::TagsInfo info;
  info.tags = {"a", "b", "c"};
  info.assets = {{datapack::AssetKey(kSprite, 0), {"a", "b", "c"}}};
  ASSERT_TRUE(LoadTags(info));
  const char* first[] = {"a", "unknown"};
  EXPECT_TRUE(Tags_RemoveFromAsset(0, kSprite, first, 2));
  // The last tag fills the gap: removing "a" from a, b, c moves "c" to the front, so the order of
  // a list is not kept.
  EXPECT_EQ(Texts(Tags_GetForAsset(0, kSprite)), (std::vector<std::string>{"c", "b"}));
  // Neither text is on the list now, so nothing changes and the result is false.
  EXPECT_FALSE(Tags_RemoveFromAsset(0, kSprite, first, 2));
  EXPECT_FALSE(Tags_RemoveFromAsset(1, kSprite, first, 1));

  // Kept to check that clearing and refilling work on the same TagList, so a pointer held across
  // both calls still sees the current tags.
  const TagList* list = Tags_GetForAsset(0, kSprite);
  EXPECT_TRUE(Tags_ClearAsset(0, kSprite));
  EXPECT_EQ(Tags_GetForAsset(0, kSprite), list);  // the entry stays
  EXPECT_TRUE(list->tags.empty());
  const char* again[] = {"b"};
  EXPECT_TRUE(Tags_AddToAsset(0, kSprite, again, 1));
  EXPECT_EQ(Tags_GetForAsset(0, kSprite), list);
  EXPECT_FALSE(Tags_ClearAsset(-1, kSprite));
  EXPECT_FALSE(Tags_ClearAsset(9, kSprite));
}

TEST_F(TagsTest, FindingAssetsByTag) {
  ASSERT_TRUE(LoadSample());
  const char* enemyOrUi[] = {"enemy", "ui", "boss"};
  // Type -1 searches all asset types. Sprite 0 matches through both "enemy" and "boss" and must
  // still appear once. The result is sorted first so that the test does not depend on the order of
  // the table.
  std::vector<int32_t> all = Tags_GetAssetIds(enemyOrUi, -1, 3);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int32_t>{0, 1, 3}));  // each asset once
  std::vector<int32_t> sprites = Tags_GetAssetIds(enemyOrUi, kSprite, 3);
  std::sort(sprites.begin(), sprites.end());
  EXPECT_EQ(sprites, (std::vector<int32_t>{0, 3}));
  const char* unknown[] = {"ghost"};
  EXPECT_TRUE(Tags_GetAssetIds(unknown, -1, 1).empty());

  // Names come from the asset tables; sprite 3 no longer exists and is passed over.
  Tags_SetAssetNameLookup([](int32_t type, int32_t index) -> const char* {
    if (type == kSprite && index == 0) return "spr_boss";
    if (type == kSound && index == 1) return "snd_click";
    return nullptr;
  });
  std::vector<const char*> names = Tags_GetAssets(enemyOrUi, 3);
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"snd_click", "spr_boss"}));
  EXPECT_TRUE(Tags_GetAssets(unknown, 1).empty());
}

TEST_F(TagsTest, ManyAssetsSurviveTableGrowth) {
  ASSERT_TRUE(LoadSample());
  const char* tag[] = {"crowd"};
  // "crowd" is not in the sample, so the first call also creates the tag. Room 2 already has its
  // empty list and is filled; the other 999 rooms need new entries, which forces the table to
  // grow.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(Tags_AddToAsset(i, kRoom, tag, 1)) << i;
  for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(Tags_AssetHas(i, kRoom, tag, 1, true)) << i;
  EXPECT_EQ(Tags_GetAssetIds(tag, kRoom, 1).size(), 1000u);
  // Sprite 0 and room 0 share an index, so this also shows that the type is part of the key.
  EXPECT_EQ(Texts(Tags_GetForAsset(0, kSprite)), (std::vector<std::string>{"enemy", "boss"}));
}

TEST_F(TagsTest, DamagedChunksAreRefused) {
  const struct {
    const char* name;
    // With one tag the words are: version at 0, tag count at 4, the tag at 8, asset count at 12
    // and the first record's file offset at 16. The record's own tag count is at its byte 4. An
    // offset of size - 4 starts inside the file but leaves too little room for the record, and
    // 0x40000000 tags of four bytes wrap to 0 in 32 bits.
    void (*damage)(std::vector<uint8_t>& image, const ChunkAt& at);
    const char* expect;
  } cases[] = {
      {"tag count too large", [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data + 4, 1000); },
       "tag count"},
      {"asset count too large", [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data + 12, 1000); },
       "tagged asset count"},
      {"asset record outside the file",
       [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, at.data + 16, uint32_t(im.size() - 4)); },
       "tagged asset offset"},
      {"asset tag count too large",
       [](std::vector<uint8_t>& im, const ChunkAt& at) { SetU32(im, U32At(im, at.data + 16) + 4, 0x40000000); },
       "tags run past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    datapack::TagsInfo info;
    // Exactly one tag and one asset: the byte positions in the table above depend on it.
    info.tags = {"enemy"};
    info.assets = {{datapack::AssetKey(kSprite, 0), {"enemy"}}};
    datapack::FormWriter form;
    AddHeader(form);
    datapack::WriteTags(form.Add("TAGS"), info);
    std::vector<uint8_t> image = form.Build();
    c.damage(image, FindChunk(image, "TAGS"));
    Errors().clear();
    EXPECT_FALSE(Load(image));
    EXPECT_NE(LastError().find(c.expect), std::string::npos) << LastError();
    // A refused chunk must leave no list behind, even when its earlier parts were readable.
    EXPECT_EQ(Tags_GetForAsset(0, kSprite), nullptr);
  }
}

}  // namespace
