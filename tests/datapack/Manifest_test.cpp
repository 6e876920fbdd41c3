// Packer manifest: parsed, packed into an image and loaded by the runner; bad manifests are refused.
#include "GameDataTest.h"
#include "data/GameData_Code.h"
#include "data/Language_Manager.h"
#include "data/Options_Main.h"
#include "datapack/Manifest.h"

namespace {

// Chosen so that packing has work to do: the code names are not in sorted order, an asset uses a
// tag missing from the tag list, one script slot is null, and variables come both as plain strings
// and as objects. Several options are left out on purpose to show the defaults.
constexpr const char* kManifest = R"({
  "header": {
    "version": 15, "name": "arena", "displayName": "Arena", "config": "Release", "gameId": 42,
    "lastInstanceId": 100500, "lastTileId": 10000100, "secondGeneration": 2, "featureFlags": 4,
    "window": { "width": 1280, "height": 720, "flags": 96 }, "roomOrder": [2, 0, 1]
  },
  "options": {
    "audioGroups": true, "showCursor": false, "windowColour": 1193046,
    "constants": { "@@VersionMajor": "1", "difficulty": "hard" }
  },
  "languages": {
    "entries": ["title"],
    "languages": [{ "name": "English", "second": "en", "texts": ["Arena"] }]
  },
  "tags": {
    "tags": ["enemy"],
    "assets": [{ "type": "sprite", "index": 4, "tags": ["enemy", "boss"] }]
  },
  "code": ["qvl_Script_spawn", "qvl_GlobalScript_init"],
  "variables": { "globals": 1, "instances": 3, "names": ["hp", { "name": "wave", "instanceType": -5, "id": 0 }, "speed"] },
  "functions": ["instance_create_layer"],
  "scripts": [{ "name": "spawn", "code": 0 }, null, { "name": "Vec2", "code": 1, "constructor": true }],
  "globalInit": [1],
  "gameEnd": []
})";

class ManifestTest : public GameDataTest {};

// Follows one manifest the whole way: ParseManifest fills the description, BuildGameData turns it
// into an image, and Load reads that as the runner would. The checks then compare the loaded state
// with the JSON text above.
TEST_F(ManifestTest, PackedManifestLoads) {
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(kManifest, &game, &error)) << error;
  ASSERT_TRUE(Load(datapack::BuildGameData(game)));

  const GameHeader& h = GameData_Header();
  EXPECT_EQ(h.bytecodeVersion, 15);
  EXPECT_STREQ(h.gameName, "arena");
  EXPECT_STREQ(h.displayName, "Arena");
  EXPECT_STREQ(h.configName, "Release");
  EXPECT_EQ(h.gameId, 42u);
  EXPECT_EQ(h.lastInstanceId, 100500u);
  EXPECT_EQ(h.windowWidth, 1280u);
  EXPECT_EQ(h.windowFlags, 96u);
  EXPECT_EQ(h.featureFlags, 4u);
  EXPECT_EQ(h.roomOrder, (std::vector<uint32_t>{2, 0, 1}));

  const GameOptions& o = Options_Get();
  EXPECT_TRUE(o.audioGroupsEnabled);
  EXPECT_FALSE(o.showCursor);
  EXPECT_TRUE(o.altEnterSwitch);  // absent keys keep the runner's defaults
  EXPECT_TRUE(o.arrayCopyOnWrite);
  // 1193046 is 0x123456; the top byte comes back as 0xFF although the manifest does not give it.
  EXPECT_EQ(o.windowColour, 0xFF123456u);
  // "@@VersionMajor" is taken out of the constants and parsed into its own number, so "difficulty"
  // is the one name left in the list.
  EXPECT_EQ(o.versionMajor, 1);
  EXPECT_EQ(o.constantNames, (std::vector<std::string>{"difficulty"}));

  EXPECT_STREQ(Language_Table().languages.at(0).texts.at(0), "Arena");
  // "boss" was not in the tag list: the packer adds it so that the runner can match it.
  const char* boss[] = {"boss"};
  // The runner counts a tag it does not know as not held, so without the packer's addition this
  // would be false.
  EXPECT_TRUE(Tags_AssetHas(4, int32_t(TagAssetType::Sprite), boss, 1, true));
  // Code entries are written sorted by name, as the runner binds them; globalInit follows its entry.
  EXPECT_EQ(GameData_GlobalInitCodes(), (std::vector<uint32_t>{0}));
  // An empty gameEnd list is accepted and gives no codes.
  EXPECT_TRUE(GameData_GameEndCodes().empty());
  ASSERT_EQ(GameData_CodeEntries().size(), 2u);
  EXPECT_STREQ(GameData_CodeEntries()[0].name, "qvl_GlobalScript_init");

  // The variable and script chunks are read directly with their own readers, on the image that
  // Load left in image_, to get at the records themselves.
  const GameDataImage image{image_.data(), image_.size()};
  const ChunkAt vari = FindChunk(image_, "VARI");
  VariableChunkRecord vars;
  ASSERT_TRUE(GameData_ReadVariables(ChunkData(GameData_Tag("VARI"), image_.data() + vari.data, vari.size, image),
                                     true, GameData_FindCodeRange(image), &vars));
  EXPECT_EQ(vars.globalCount, 1u);
  EXPECT_EQ(vars.instanceCount, 3u);
  // The three names keep the order of the manifest, with the plain string form and the object form
  // mixed.
  ASSERT_EQ(vars.variables.size(), 3u);
  EXPECT_STREQ(vars.variables[1].name, "wave");
  EXPECT_EQ(vars.variables[1].instanceType, -5);

  const ChunkAt scpt = FindChunk(image_, "SCPT");
  std::vector<ScriptRecord> scripts;
  ASSERT_TRUE(GameData_ReadScripts(ChunkData(GameData_Tag("SCPT"), image_.data() + scpt.data, scpt.size, image),
                                   &scripts));
  ASSERT_EQ(scripts.size(), 3u);
  // A null script still takes up its slot. Were it skipped, "Vec2" would slide from index 2 to 1
  // and references by index would hit the wrong script.
  EXPECT_FALSE(scripts[1].present);
  EXPECT_STREQ(scripts[2].name, "Vec2");
  EXPECT_TRUE(scripts[2].constructor);
}

// The header, the default options (audio groups on) and the strings.
TEST_F(ManifestTest, MinimalManifestHasHeaderOptionsAndStringsOnly) {
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(R"({"header": {"name": "x"}})", &game, &error)) << error;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  ASSERT_TRUE(Load(image));
  EXPECT_STREQ(GameData_Header().gameName, "x");
  // The form's tag and size take the first 8 bytes, so the word at 8 is the tag of the first
  // chunk: the header leads.
  EXPECT_EQ(U32At(image, 8), GameData_Tag("GEN8"));
  EXPECT_TRUE(Options_Get().audioGroupsEnabled);
  EXPECT_TRUE(Options_Get().showCursor);
  // "x" is the one string written; names left empty add nothing to the string chunk.
  EXPECT_EQ(GameData_State().stringCount, 1u);
  // No "featureFlags": every feature on, as the runner reads a header without the flags word (the
  // gamepads of slots 0-3 among them); given ones are written as they stand.
  EXPECT_EQ(GameData_Header().featureFlags, ~uint64_t(0));
  // Zero is the case that matters: a manifest that states 0 must not be treated like one without
  // the key, which gives all bits set.
  for (const uint64_t flags : {uint64_t(0), uint64_t(4)}) {
    datapack::GameDescription given;
    // A fresh description per round, so flags from the earlier parse cannot carry over. The number
    // is pasted into the JSON, and the last piece closes both objects.
    ASSERT_TRUE(datapack::ParseManifest(R"({"header": {"name": "x", "featureFlags": )" + std::to_string(flags) + "}}",
                                        &given, &error))
        << error;
    ASSERT_TRUE(Load(datapack::BuildGameData(given)));
    EXPECT_EQ(GameData_Header().featureFlags, flags);
  }
}

// Runs broken manifests through the parser alone; nothing is packed. A misspelt key such as
// "verison" must be refused, since ignoring it would silently pack the default instead.
TEST_F(ManifestTest, BadManifestsAreRefusedWithAReason) {
  const struct {
    const char* json;
    // A part of the expected message. Many of these contain the path to the value, index included,
    // such as header.roomOrder[0], so the test also holds the parser to saying where the mistake
    // is. The limits are tried from outside: version 300 does not fit in 8 bits, and asset index
    // 16777216 is 2^24, the first number that needs a 25th bit.
    const char* expect;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "manifest: must be an object"},
      {R"({"header": {}} x)", "text after the JSON object"},
      {R"({})", "needs a \"header\""},
      {R"({"header": {}, "extra": 1})", "unknown key \"extra\""},
      {R"({"header": {"verison": 15}})", "header: unknown key \"verison\""},
      {R"({"header": {"version": 300}})", "header.version: out of range"},
      {R"({"header": {"name": 5}})", "header.name: must be a string"},
      {R"({"header": {"roomOrder": [-1]}})", "header.roomOrder[0]: out of range"},
      {R"({"header": {}, "options": {"form": "odd"}})", "options.form"},
      {R"({"header": {}, "options": {"showCursor": 1}})", "options.showCursor: must be true or false"},
      {R"({"header": {}, "languages": {"entries": ["a"], "languages": [{"name": "x", "texts": []}]}})",
       "needs one text per entry"},
      {R"({"header": {}, "tags": {"assets": [{"type": "banana", "index": 0}]}})", "unknown asset type"},
      {R"({"header": {}, "tags": {"assets": [{"type": "room", "index": 16777216}]}})", "index: out of range"},
      {R"({"header": {}, "variables": {"names": [""]}})", "needs a name"},
      {R"({"header": {}, "scripts": [{"name": "a", "code": -1}]})", "scripts[0].code: out of range"},
      {R"({"header": {}, "objects": [{"depth": 1}]})", "objects[0]: needs a name"},
      {R"({"header": {}, "objects": [{"name": "a", "parent": "b"}]})", "objects[0].parent: no object named \"b\""},
      {R"({"header": {}, "objects": [{"name": "a", "events": [{"type": "Stepp", "code": "x"}]}]})",
       "objects[0].events[0].type: unknown event type"},
      {R"({"header": {}, "objects": [{"name": "a", "events": [{"type": "Step"}]}]})", "needs a \"code\" entry"},
      {R"({"header": {}, "code": ["x"], "objects": [{"name": "a", "events": [{"type": "Step", "code": "y"}]}]})",
       "objects[0].events[0].code: \"y\" is not in \"code\""},
      {R"({"header": {}, "code": ["x"], "objects": [{"name": "a", "events": [{"type": "Step", "other": "a", "code": "x"}]}]})",
       "only collision handlers name another object"},
      {R"({"header": {}, "objects": [{"name": "a", "physics": {"vertices": [[1]]}}]})", "must be [x, y]"},
      {R"({"header": {}, "objects": [{"name": "a", "solid": 1}]})", "objects[0].solid: must be true or false"},
      {R"({"header": {}, "paths": [{"kind": "smooth"}]})", "paths[0]: needs a name"},
      {R"({"header": {}, "paths": [{"name": "p", "kind": "curvy"}]})", "paths[0].kind: must be"},
      {R"({"header": {}, "paths": [{"name": "p", "precision": 9}]})", "paths[0].precision: out of range"},
      {R"({"header": {}, "paths": [{"name": "p", "points": [[1, 2, 3, 4]]}]})", "paths[0].points[0]: must be [x, y]"},
      {R"({"header": {}, "paths": [{"name": "p", "speed": 1}]})", "paths[0]: unknown key \"speed\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    datapack::GameDescription game;
    // Declared inside the loop, so a case that fails without a message cannot pass on the text of
    // the one before.
    std::string error;
    EXPECT_FALSE(datapack::ParseManifest(c.json, &game, &error));
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

// Objects name their parents, collision partners and handler code by name; the packer writes indexes.
TEST_F(ManifestTest, ObjectsResolveTheirNames) {
  // obj_a names obj_b, which comes later in the list, so names can be looked up only once all
  // objects are known. The null between them keeps index 1, which makes obj_b number 2. The code
  // names are listed in reverse of their sorted order.
  constexpr const char* kObjects = R"({
    "header": { "version": 17 },
    "code": ["qvl_Object_obj_b_Step_0", "qvl_Object_obj_a_Collision_1"],
    "objects": [
      { "name": "obj_a", "sprite": 3, "mask": 1, "depth": -2, "visible": false, "solid": true, "persistent": true,
        "managed": true,
        "physics": { "uses": true, "density": 2, "friction": 0.5, "vertices": [[0, 1], [2.5, 3]] },
        "events": [{ "type": "Collision", "other": "obj_b", "code": "qvl_Object_obj_a_Collision_1" }] },
      null,
      { "name": "obj_b", "parent": "obj_a",
        "events": [{ "type": "Step", "subtype": 2, "code": "qvl_Object_obj_b_Step_0" },
                   { "type": "KeyPress", "subtype": 200, "code": "qvl_Object_obj_b_Step_0" }] }
    ]
  })";
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(kObjects, &game, &error)) << error;
  ASSERT_TRUE(game.objects.has_value());
  const auto& objects = *game.objects;
  ASSERT_EQ(objects.size(), 3u);
  // Empty slots stay in the vector as empty optionals, so positions equal object indexes. Check
  // them before taking the value, as done here for slot 1.
  EXPECT_FALSE(objects[1].has_value());
  const datapack::ObjectInfo& a = *objects[0];
  EXPECT_EQ(a.sprite, 3);
  EXPECT_EQ(a.mask, 1);
  EXPECT_EQ(a.depth, -2);
  EXPECT_TRUE(!a.visible && a.solid && a.persistent && a.managed && a.physics.uses);
  // 2, 0.5 and 2.5 are exact in binary, so comparing floats with EXPECT_EQ is sound here.
  EXPECT_EQ(a.physics.density, 2.0f);
  EXPECT_EQ(a.physics.friction, 0.5f);
  EXPECT_EQ(a.physics.vertices, (std::vector<std::pair<float, float>>{{0, 1}, {2.5f, 3}}));
  ASSERT_EQ(a.events.size(), 1u);
  // "Collision" becomes type 4. For this type the subtype comes from the name in "other" and not
  // from a number: obj_b is object 2.
  EXPECT_EQ(a.events[0].type, 4);
  EXPECT_EQ(a.events[0].subtype, 2) << "the collision partner's index";
  // Listed second in "code" but first once sorted, hence 0 and not 1.
  EXPECT_EQ(a.events[0].codeIndex, 0u) << "code entries sorted by name";
  const datapack::ObjectInfo& b = *objects[2];
  // The parent is stored as an index too: obj_a is object 0.
  EXPECT_EQ(b.parent, 0);
  ASSERT_EQ(b.events.size(), 2u);
  EXPECT_EQ(b.events[1].type, 9);
  // For a key press the subtype is passed on as given, unlike the collision above.
  EXPECT_EQ(b.events[1].subtype, 200);
  // Both handlers of obj_b name the same code entry, which is allowed; they share index 1.
  EXPECT_EQ(b.events[1].codeIndex, 1u);
  // The object chunk is written.
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  // The chunk starts with the object count, followed by one offset per slot: slot 0 at byte 4,
  // slot 1 at byte 8. An offset of 0 marks the null object.
  const ChunkAt objt = FindChunk(image, "OBJT");
  EXPECT_EQ(U32At(image, objt.data), 3u);
  EXPECT_EQ(U32At(image, objt.data + 8), 0u) << "the empty slot";
}

// Reads the packed bytes by hand instead of through a loader, so this test pins down the layout of
// the path chunk.
TEST_F(ManifestTest, PathsArePackedWithTheirPoints) {
  constexpr const char* kPaths = R"({
    "header": { "version": 17 },
    "paths": [ null, { "name": "pth_loop", "kind": "smooth", "closed": true, "precision": 6,
                       "points": [[0, 0], [32, 0, 50], [32, 32]] } ]
  })";
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(kPaths, &game, &error)) << error;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const ChunkAt chunk = FindChunk(image, "PATH");
  EXPECT_EQ(U32At(image, chunk.data), 2u);
  EXPECT_EQ(U32At(image, chunk.data + 4), 0u) << "the empty slot";
  // Offsets count from the start of the file, not of the chunk, so the record is read from image
  // directly. Slot 1 has its offset at byte 8, after the count and the empty slot.
  const uint32_t record = U32At(image, chunk.data + 8);
  // The name word leads straight to the characters, which end in a zero byte; building the string
  // relies on that.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + U32At(image, record))), "pth_loop");
  EXPECT_EQ(U32At(image, record + 4), 1u) << "smooth";
  EXPECT_EQ(U32At(image, record + 8), 1u) << "closed";
  EXPECT_EQ(U32At(image, record + 12), 6u);
  EXPECT_EQ(U32At(image, record + 16), 3u);
  float speeds[3];
  // Points start 20 bytes into the record and take 12 bytes each: x, y and speed as floats, with
  // the speed at byte 8. For point 1 that is 20 + 12 + 8 = 40, the 50 of [32, 0, 50]. The bytes
  // are copied with memcpy because a float pointer into a byte buffer could be misaligned.
  for (int i = 0; i < 3; ++i) std::memcpy(&speeds[i], image.data() + record + 20 + 12 * i + 8, 4);
  EXPECT_EQ(std::vector<float>(speeds, speeds + 3), (std::vector<float>{100, 50, 100})) << "speed 100 when left out";
}

TEST_F(ManifestTest, MissingFileIsReported) {
  datapack::GameDescription game;
  std::string error;
  // Reading from a file reports failure in the same way as parsing does: false, with the reason in
  // error. The test relies on this path not existing.
  EXPECT_FALSE(datapack::ReadManifestFile("/nonexistent/manifest.json", &game, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
