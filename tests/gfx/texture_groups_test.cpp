// Texture groups: TGIN written by the manifest and read back, group status through its
// transitions with a job queue run on the test's thread, one request step a frame, group loads as
// the load builtin makes them, missing and escaping group files, save-area files first, unloading,
// implicit loading off, empty groups loaded synchronously, and the overlay's group information display.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "data/GameFolders.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/builtin_fixture.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "datapack/Manifest.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/Graphics_TextureGroups.h"
#include "image_encoders.h"
#include "render_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace texture_groups_test {

using gfx_test::Bytes;

std::string Png(int w, int h) {
  Bytes rows(static_cast<size_t>(w) * h * 4, 200);
  const Bytes png = gfx_test::EncodePng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows);
  return std::string(png.begin(), png.end());
}

// Pages: 0 in the game data, 1 and 2 of group "ext", 3 of "missing", 4 of "escape".
constexpr const char* kManifest = R"({
  "header": {},
  "sprites": [{"name": "spr_a", "width": 4, "height": 4}],
  "textureGroups": [
    {"name": "Default", "loadType": 0, "textures": [0], "sprites": ["spr_a"], "fonts": [2], "tilesets": [5, 6]},
    {"name": "ext", "directory": "grp", "extension": ".png", "loadType": 1, "textures": [1, 2]},
    {"name": "empty", "loadType": 1},
    {"name": "missing", "directory": "nowhere", "extension": ".png", "loadType": 1, "textures": [3]},
    {"name": "escape", "directory": "../outside", "extension": ".png", "loadType": 1, "textures": [4]},
    {"name": "__TD__internal", "loadType": 1}
  ]
})";

class TextureGroupsTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    jobs_.InitWithWorkers(0);  // every job waits for the test to run it
    savedJobs_ = g_pJobManager;
    g_pJobManager = &jobs_;
    manager_.Init();
    g_TextureLoadManager = &manager_;
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Texture_InstallLoader();
    TextureGroup_InstallLoader();
  }
  void TearDown() override {
    g_TextureLoadManager = nullptr;
    jobs_.Shutdown();
    g_pJobManager = savedJobs_;
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    Sprite_Shutdown();
    GameData_FreeLoadState();
    GameData_ResetChunkReaders();
    g_Display.deviceGeneration = 0;
    FileBuiltinTest::TearDown();
  }

  void Load(uint32_t tginVersion = 1) {
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(kManifest, &game, &error)) << error;
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), game.header);
    datapack::WriteSprites(form.Add("SPRT"), *game.sprites, true);
    datapack::TexturePageInfo inData;
    const std::string png = Png(2, 2);
    inData.image.assign(png.begin(), png.end());
    std::vector<datapack::TexturePageInfo> pages(5);
    pages[0] = inData;
    for (uint32_t i = 1; i < 5; ++i) {
      pages[i].width = pages[i].height = 16;
      pages[i].indexWithinGroup = i == 2 ? 1 : 0;
    }
    // The groups come first, as a packer may write them: the pages map them once read.
    datapack::WriteTextureGroups(form.Add("TGIN"), *game.textureGroups, tginVersion);
    datapack::WriteTexturePages(form.Add("TXTR"), pages);
    form.AddStrings();
    image_ = form.Build();
    const bool loaded =
        GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size());
    ASSERT_TRUE(loaded);
    GameFolders_SetSaveName("TestGame", false);  // the header named none
  }
  int32_t Page(int i) { return GR_Texture_PageTextureIds()[static_cast<size_t>(i)]; }
  // One frame: the manager's step, then the jobs it queued.
  void Frame() {
    manager_.Update();
    jobs_.RunMainThreadJobs(1000000);
  }
  static int32_t Index(const char* group) {
    int32_t index = -1;
    TextureGroup_Find(group, &index);
    return index;
  }
  int Status(const char* group) { return TextureGroup_GetStatus(Index(group)); }
  // A group load as texturegroup_load asks for it: 0 when it is done at once, else -1.
  int LoadGroup(const char* group, bool prefetch = true) {
    const int32_t index = Index(group);
    if (index < 0) return -1;
    return manager_.LoadGroup(index, prefetch, manager_.asynchronous != 0) ? 0 : -1;
  }

  gfx_test::RenderStateWorld world_;
  JobManager jobs_;
  JobManager* savedJobs_ = nullptr;
  TextureLoadManager manager_;
  std::vector<uint8_t> image_;
};

TEST_F(TextureGroupsTest, ManifestGroupsAreReadBackAndMapped) {
  Load();
  ASSERT_EQ(TextureGroup_Count(), 6);
  int32_t index = -1;
  const TextureGroupInfo* g = TextureGroup_Find("ext", &index);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(g->directory, "grp");
  EXPECT_STREQ(g->extension, ".png");
  EXPECT_EQ(g->loadType, kGroupExternal);
  EXPECT_EQ(g->loaded, 0);
  EXPECT_EQ(g->textures, (std::vector<int32_t>{Page(1), Page(2)}));
  EXPECT_EQ(TextureGroup_Find("Ext", nullptr), nullptr) << "names match exactly";
  EXPECT_EQ(TextureGroup_Get(0)->loaded, 1) << "a group inside the game data starts loaded";
  EXPECT_EQ(TextureGroup_AssetList(0, 0), std::vector<int32_t>{0});
  EXPECT_EQ(TextureGroup_AssetList(0, 1), std::vector<int32_t>{2});
  EXPECT_EQ(TextureGroup_AssetList(0, 2), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(GR_Texture_GetEntry(Page(2))->group, 1);
  EXPECT_EQ(TextureGroup_FindByTexture(Page(2)), g);
  EXPECT_EQ(TextureGroup_FileName(GR_Texture_GetEntry(Page(2))), "grp/ext_1.png");
  EXPECT_EQ(TextureGroup_FileName(GR_Texture_GetEntry(Page(0))), "Default_0");
  EXPECT_EQ(GR_Texture_GetEntry(Page(0))->internalGroup, 0);
}

TEST_F(TextureGroupsTest, ANewerChunkVersionFailsTheLoad) {
  Load(2);
  EXPECT_EQ(TextureGroup_Count(), 0) << "a newer chunk is not read";
  EXPECT_EQ(GR_Texture_GetEntry(Page(1))->group, -1);
}

TEST_F(TextureGroupsTest, DrawingQueuesOneGroupLoadThatAdvancesAStepAFrame) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(8, 4));
  EXPECT_EQ(Status("ext"), kGroupUnloaded);
  EXPECT_EQ(GR_Texture_Get(Page(1)), nullptr) << "no fallback to draw with yet";
  GR_Texture_Get(Page(2));  // the same frame: the queued request is found again
  EXPECT_EQ(manager_.GroupRequestCount(), 1);
  EXPECT_EQ(manager_.TextureRequestCount(), 2);
  EXPECT_EQ(Status("ext"), kGroupLoading);

  // Read on the job queue, decode on the job queue, make the texture, finish: a step a frame.
  std::vector<int> seen;
  for (int frame = 0; frame < 8 && Status("ext") != kGroupFetched; ++frame) {
    Frame();
    seen.push_back(Status("ext"));
  }
  // Frame 1 reads (the job runs after the step), frame 2 decodes, frame 3 makes and uploads.
  EXPECT_EQ(seen, (std::vector<int>{kGroupLoading, kGroupLoading, kGroupFetched}));
  const TextureEntry* e = GR_Texture_GetEntry(Page(2));
  ASSERT_NE(e->object, nullptr);
  EXPECT_EQ(e->borrowed, 0);
  EXPECT_EQ(e->width, 8);
  EXPECT_EQ(e->height, 4);
  EXPECT_NE(console.text.find("Loaded texture - grp/ext_1.png - "), std::string::npos);
  Frame();
  Frame();
  EXPECT_EQ(manager_.GroupRequestCount() + manager_.TextureRequestCount(), 0) << "finished requests are removed";
  EXPECT_NE(GR_Texture_Get(Page(1)), nullptr);

  // texturegroup_load on a loaded group has nothing to do; unloading takes it back.
  EXPECT_EQ(LoadGroup("ext"), -1);
  EXPECT_TRUE(manager_.UnloadGroup(Index("ext")));
  EXPECT_EQ(Status("ext"), kGroupUnloaded);
  EXPECT_EQ(GR_Texture_GetEntry(Page(1))->object, nullptr);
  EXPECT_TRUE(GR_Texture_Exists(Page(1))) << "page entries stay for the next load";
}

TEST_F(TextureGroupsTest, TextureGroupLoadQueuesOrRunsAtOnce) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(16, 16));
  EXPECT_EQ(LoadGroup("ext"), -1) << "queued: the answer comes later";
  EXPECT_EQ(LoadGroup("ext"), -1) << "already queued";
  EXPECT_EQ(manager_.GroupRequestCount(), 1);
  for (int frame = 0; frame < 8; ++frame) Frame();
  EXPECT_EQ(Status("ext"), kGroupFetched);

  manager_.UnloadGroup(Index("ext"));
  manager_.asynchronous = 0;
  EXPECT_EQ(LoadGroup("ext", false), 0) << "run at once";
  EXPECT_EQ(Status("ext"), kGroupLoaded);
  // A group without pages completes at once instead of waiting for ever.
  EXPECT_EQ(LoadGroup("empty"), 0);
  EXPECT_EQ(Status("empty"), kGroupFetched);
  EXPECT_FALSE(manager_.LoadGroup(42, false, false));
  EXPECT_NE(console.text.find("TextureLoadManager::LoadGroup(): Texture group with index 42 not found\n"),
            std::string::npos);
}

TEST_F(TextureGroupsTest, MissingAndEscapingFilesLeaveTheGroupUnloadedWithItsError) {
  Load();
  // A file beside the game folder that the escaping group names: it must not be read.
  Write(outside / "escape_0.png", Png(16, 16));
  manager_.asynchronous = 0;
  for (const char* group : {"missing", "escape"}) {
    EXPECT_EQ(LoadGroup(group), -1) << group;
    EXPECT_EQ(Status(group), kGroupUnloaded) << group;
    int32_t index = -1;
    EXPECT_EQ(TextureGroup_Find(group, &index)->error, 1) << group;
  }
  EXPECT_EQ(GR_Texture_GetEntry(Page(3))->loadError, -1);
  EXPECT_EQ(GR_Texture_GetEntry(Page(4))->object, nullptr);
  EXPECT_NE(console.text.find("Texture file ../outside/escape_0.png refused: it lies outside the game folder"),
            std::string::npos);
  EXPECT_EQ(manager_.TextureRequestCount() + manager_.GroupRequestCount(), 0);
}

TEST_F(TextureGroupsTest, TheSaveAreaFileIsPreferred) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(16, 16));
  Write(save / "grp" / "ext_1.png", Png(4, 2));
  manager_.asynchronous = 0;
  ASSERT_EQ(Save("grp/ext_1.png"), (save / "grp" / "ext_1.png").string());
  EXPECT_EQ(LoadGroup("ext", false), 0);
  EXPECT_EQ(GR_Texture_GetEntry(Page(2))->width, 4);
  EXPECT_EQ(GR_Texture_GetEntry(Page(1))->width, 16);
}

TEST_F(TextureGroupsTest, GroupsInTheGameDataCannotBeUnloaded) {
  Load();
  EXPECT_FALSE(manager_.UnloadGroup(Index("Default")));
  EXPECT_NE(console.text.find("TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be "
                              "unloaded\n"),
            std::string::npos);
  EXPECT_FALSE(manager_.UnloadGroup(-1));
  EXPECT_NE(console.text.find("TextureLoadManager::UnloadGroup(): Texture group with index -1 not found\n"),
            std::string::npos);
}

TEST_F(TextureGroupsTest, RegionDrawersPrepareTheirPageAsTheTableDoes) {
  // The page drawers take a loaded page in place; every other page goes through the preparation,
  // so drawing a region of an unloaded external group still queues its load.
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(8, 4));
  auto region = [&](int page) {
    TPageEntry e{};
    e.w = e.h = e.cropWidth = e.cropHeight = e.oWidth = e.oHeight = 2;
    e.tp = int16_t(Page(page));
    return e;
  };
  TPageEntry inData = region(0), external = region(1);
  EXPECT_TRUE(GR_TPE_DrawSimple(&inData, 0, 0));
  EXPECT_EQ(manager_.GroupRequestCount() + manager_.TextureRequestCount(), 0);
  EXPECT_FALSE(GR_TPE_DrawSimple(&external, 0, 0)) << "no fallback to draw with yet";
  EXPECT_EQ(manager_.GroupRequestCount(), 1);
  for (int frame = 0; frame < 8 && Status("ext") != kGroupFetched; ++frame) Frame();
  ASSERT_EQ(Status("ext"), kGroupFetched);
  Frame();
  Frame();
  EXPECT_TRUE(GR_TPE_DrawSimple(&external, 0, 0));
  EXPECT_EQ(manager_.GroupRequestCount() + manager_.TextureRequestCount(), 0);
  // Unloaded again, with implicit loading on: the next draw asks for the group once more.
  EXPECT_TRUE(manager_.UnloadGroup(Index("ext")));
  EXPECT_FALSE(GR_TPE_DrawSimple(&external, 0, 0));
  EXPECT_EQ(manager_.GroupRequestCount(), 1);
}

TEST_F(TextureGroupsTest, ImplicitLoadingOffQueuesNothingForDrawing) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(16, 16));
  manager_.implicitLoading = 0;  // texturegroup_set_mode(true)
  GR_Texture_Get(Page(1));
  EXPECT_EQ(manager_.GroupRequestCount(), 0);
  // Loading it by name still works.
  EXPECT_EQ(LoadGroup("ext"), -1);
  EXPECT_EQ(manager_.GroupRequestCount(), 1);
}

TEST_F(TextureGroupsTest, CancelledRequestsEndAtTheirNextStep) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(16, 16));
  LoadGroup("ext");
  manager_.CancelGroup(1, true);
  for (int frame = 0; frame < 6; ++frame) Frame();
  EXPECT_EQ(manager_.TextureRequestCount() + manager_.GroupRequestCount(), 0);
  EXPECT_EQ(Status("ext"), kGroupUnloaded);
}

// The display's lines as the overlay would draw them: 20 pixels a character, lines 15 apart.
struct ShownLine {
  float x, y;
  std::string text;
  bool operator==(const ShownLine& o) const { return x == o.x && y == o.y && text == o.text; }
};
std::vector<ShownLine> g_shown;
std::vector<ShownLine> ShowInfo() {
  g_shown.clear();
  TextureGroupInfoText text;
  text.draw = [](float x, float y, const char* t) { g_shown.push_back({x, y, t}); };
  text.width = [](const char* t) { return int32_t(std::strlen(t)) * 20; };
  text.lineHeight = 15;
  TextureGroup_ShowInfo(text);
  return g_shown;
}
void PrintTo(const ShownLine& l, std::ostream* os) { *os << "(" << l.x << ", " << l.y << ") " << l.text; }

TEST_F(TextureGroupsTest, TheInfoDisplayListsEachGroupButTheInternalOnesWithItsStatus) {
  Load();
  Write(bundle / "grp" / "ext_0.png", Png(16, 16));
  Write(bundle / "grp" / "ext_1.png", Png(16, 16));
  LoadGroup("ext");
  // The widest name ("__TD__internal", 280 pixels) sets the status column: 280 + 20 + 10.
  constexpr float c = 310;
  EXPECT_EQ(ShowInfo(), (std::vector<ShownLine>{{10, 100, "Texture Group Info"},
                                                {10, 130, "Name:"},
                                                {c, 130, "Status:"},
                                                {10, 145, "Default"},
                                                {c, 145, "Loaded"},
                                                {10, 160, "ext"},
                                                {c, 160, "Loading"},
                                                {10, 175, "empty"},
                                                {c, 175, "Unloaded"},
                                                {10, 190, "missing"},
                                                {c, 190, "Unloaded"},
                                                {10, 205, "escape"},
                                                {c, 205, "Unloaded"}}));
  for (int frame = 0; frame < 8 && Status("ext") != kGroupFetched; ++frame) Frame();
  ASSERT_EQ(Status("ext"), kGroupFetched);
  EXPECT_EQ(ShowInfo()[6].text, "Fetched");
  // Without a manager no status is known.
  g_TextureLoadManager = nullptr;
  EXPECT_EQ(ShowInfo()[4].text, "Unknown");
  // With no groups at all only the heads are drawn, the status column at its least (200 + 10).
  TextureGroup_FreeAll();
  EXPECT_EQ(ShowInfo(), (std::vector<ShownLine>{{10, 100, "Texture Group Info"}, {10, 130, "Name:"}, {210, 130, "Status:"}}));
}

}  // namespace texture_groups_test
}  // namespace
