// The datapack command on manifest files: refused manifests name the key (and the place in the
// text for JSON errors) and leave no file; what it writes is what the runner reads.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "PackCommandTest.h"
#include "datapack/Manifest.h"

namespace {

namespace fs = std::filesystem;

class CommandTest : public PackCommandTest {
};

TEST_F(CommandTest, RefusedManifestsNameTheKeyAndWriteNothing) {
  const struct {
    const char* manifest;
    const char* expect;
  } cases[] = {
      // Texts the runner would read only up to the NUL, and numbers that do not fit.
      {R"({"header": {"name": "ar\u0000ena"}})", "datapack: header.name: must not contain a NUL character"},
      {R"({"header": {}, "options": {"constants": {"a\u0000b": "1"}}})",
       "datapack: options.constants: a key holds a NUL character (\\u0000) at line 1, column 42"},
      {R"({"header": {"featureFlags": 18446744073709551615}})", "datapack: header.featureFlags: out of range"},
      {R"({"header": {}, "variables": {"localMaximum": 3000000000}})", "datapack: variables.localMaximum: out of range"},
      // Code indexes that name no code entry.
      {R"({"header": {}, "code": ["a"], "scripts": [null, {"name": "s", "code": 1}]})",
       "datapack: scripts[1].code: names no code entry (\"code\" lists 1)"},
      {R"({"header": {}, "globalInit": [0]})", "datapack: globalInit[0]: names no code entry (\"code\" lists 0)"},
      {R"({"header": {}, "code": ["a"], "gameEnd": [0, 3]})", "datapack: gameEnd[1]: names no code entry"},
      // Variable counts the game data cannot carry.
      {R"({"header": {}, "variables": {"instances": 3, "names": []}})",
       "datapack: variables.instances: 3 is more than the 0 variable names can hold"},
      {R"({"header": {}, "variables": {"globals": 2, "names": ["a"]}})",
       "datapack: variables.globals: 2 is more than the 1 variable names can hold"},
      {R"({"header": {"version": 14}, "variables": {"globals": 1, "names": ["a"]}})",
       "datapack: variables.globals: bytecode versions below 15 store no variable counts"},
      // Sprites whose masks would not fit their size, and sizes the runner refuses.
      {R"({"header": {}, "sprites": [{"name": "s", "width": 3, "height": 2, "masks": [["###"]]}]})",
       "datapack: sprites[0].masks[0]: must hold 2 rows"},
      {R"({"header": {}, "sprites": [{"name": "s", "width": 3, "height": 1, "masks": [["#x#"]]}]})",
       "datapack: sprites[0].masks[0][0]: must be 3 characters of '#' and '.'"},
      {R"({"header": {}, "sprites": [{"name": "s", "width": 0, "height": 1}]})",
       "datapack: sprites[0]: width and height must be above 0"},
      {R"({"header": {}, "sprites": [{"name": "s", "origin": [1]}]})", "datapack: sprites[0].origin: must hold 2 integers"},
      // Texture groups: a load type the runner does not know, an unknown sprite, a repeated name.
      {R"({"header": {}, "textureGroups": [{"name": "g", "loadType": 2}]})",
       "datapack: textureGroups[0].loadType: must be 0 (in the game data) or 1 (external files)"},
      {R"({"header": {}, "textureGroups": [{"name": "g", "sprites": ["nope"]}]})",
       "datapack: textureGroups[0].sprites[0]: no sprite named \"nope\""},
      {R"({"header": {}, "textureGroups": [{"name": "g"}, {"name": "g"}]})",
       "datapack: textureGroups[1].name: \"g\" is used twice"},
      // Objects name their sprite and mask as they name their parent.
      {R"({"header": {}, "sprites": [{"name": "s"}], "objects": [{"name": "o", "sprite": "nope"}]})",
       "datapack: objects[0].sprite: no sprite named \"nope\""},
      {R"({"header": {}, "objects": [{"name": "o", "mask": "s"}]})", "datapack: objects[0].mask: no sprite named \"s\""},
      // Particle systems: their templates' sprites, colours and ranges, and the layers that place them.
      {R"({"header": {}, "particleSystems": [{"name": "p", "emitters": [{"type": {"sprite": "nope"}}]}]})",
       "datapack: particleSystems[0].emitters[0].type.sprite: no sprite named \"nope\""},
      {R"({"header": {}, "particleSystems": [{"name": "p", "emitters": [{"type": {"colours": [1, 2]}}]}]})",
       "datapack: particleSystems[0].emitters[0].type.colours: must hold three colours (0xAABBGGRR)"},
      {R"({"header": {}, "particleSystems": [{"name": "p", "emitters": [{"type": {"size": [1, 2]}}]}]})",
       "datapack: particleSystems[0].emitters[0].type.size: must hold 4 numbers"},
      {R"({"header": {}, "particleSystems": [{"emitters": []}]})", "datapack: particleSystems[0]: needs a name"},
      {R"({"header": {}, "particleSystems": [{"name": "p", "origin": [0, 1e20], "emitters": []}]})",
       "datapack: particleSystems[0].origin: must lie in the int range"},
      {R"({"header": {}, "rooms": [{"name": "r", "layers": [{"type": "assets", "assets": {"particles": [{"system": "q"}]}}]}]})",
       "datapack: rooms[0].layers[0].assets.particles[0].system: no particle system named \"q\""},
      // Duplicate keys, however they are spelt, and JSON errors with their place.
      {"{\"header\": {\"name\": \"a\",\n  \"name\": \"b\"}}", "datapack: header.name: duplicate key at line 2, column 3"},
      {R"({"header": {"window": {"width": 1, 'w\u0069dth': 2}}})",
       "datapack: header.window.width: duplicate key at line 1, column 36"},
      {"{\"header\": {}, \"code\": [],\n\"code\": []}", "datapack: code: duplicate key at line 2, column 1"},
      {"{\"header\": {\"name\": \"a\",\n  \"version\" 3}}",
       "datapack: manifest: not valid JSON at line 2, column 13: object property name separator"},
      {R"({"header": {})", "datapack: manifest: not valid JSON at line 1, column 14: the text ends"},
      {"{\"header\": {}}\n\nx", "datapack: manifest: text after the JSON object at line 3, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(Pack(c.manifest), 1);
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_FALSE(fs::exists(Out() + ".tmp"));
  }
}

// -o into a folder that is not there: the file that could not be written is named with the -o file and
// the system's reason, the debug-information file (written first when the game has bytecode) as beside it.
TEST_F(CommandTest, AnUnwritableOutputNamesTheOutputFileAndTheReason) {
  std::ofstream(dir_ / "rule.asm") << ".function qvl_Script_rule\n push.i.e 1\n popz.i\n exit.i\n";
  const std::string out = (dir_ / "missing" / "rhythm.win").string();
  const std::string debug = (dir_ / "missing" / "rhythm.tddebug").string();
  const struct {
    const char* manifest;
    std::string expect;
  } cases[] = {
      {R"({"header": {}, "bytecode": ["rule.asm"]})",
       "datapack: cannot write " + debug + " (beside the -o file " + out + "): No such file or directory\n"},
      {R"({"header": {}})", "datapack: cannot write " + out + " (the -o file): No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(Pack(c.manifest, {"-o", out}), 1);
    EXPECT_EQ(errors_, c.expect);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  }
}

// Shaders name their GLSL files beside the manifest; a stage that does not compile or a file that
// is not there stops the pack with the key, the shader and the compiler's log.
TEST_F(CommandTest, ShadersThatDoNotCompileStopThePack) {
  std::ofstream(dir_ / "plain.vsh", std::ios::binary) << "in vec3 in_POSITION0;\nvoid main() { gl_Position = vec4(in_POSITION0, 1.0); }\n";
  std::ofstream(dir_ / "plain.fsh", std::ios::binary) << "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  std::ofstream(dir_ / "broken.fsh", std::ios::binary) << "out vec4 c;\nvoid main() { c = undefinedThing; }\n";
  const struct {
    const char* shader;
    std::string expect;
  } cases[] = {
      {R"({"name": "glow", "vertex": "plain.vsh", "pixel": "broken.fsh"})",
       "datapack: shaders[0]: shader \"glow\", pixel stage: does not compile:\nERROR: 0:2: 'undefinedThing' : "
       "undeclared identifier"},
      {R"({"name": "glow", "vertex": "missing.vsh", "pixel": "plain.fsh"})",
       "datapack: shaders[0].vertex: cannot open \"" + (dir_ / "missing.vsh").string() + "\""},
      {R"({"name": "glow", "vertex": "plain.vsh"})", "datapack: shaders[0]: needs a \"pixel\" source file"},
      {R"({"vertex": "plain.vsh", "pixel": "plain.fsh"})", "datapack: shaders[0]: needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shader);
    EXPECT_EQ(Pack(std::string(R"({"header": {}, "shaders": [)") + c.shader + "]}"), 1);
    EXPECT_EQ(errors_.rfind(c.expect, 0), 0u) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
  }
  EXPECT_EQ(Pack(R"({"header": {}, "shaders": [{"name": "plain", "vertex": "plain.vsh", "pixel": "plain.fsh"}]})"), 0)
      << errors_;
  ASSERT_TRUE(Load(Packed())) << LastError();
  EXPECT_NE(FindChunk(image_, "SHDR").size, 0u);
}

TEST_F(CommandTest, HelpPrintsTheUsageAndExitsZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    const char* argv[] = {"datapack", flag};
    testing::internal::CaptureStdout();
    EXPECT_EQ(datapack::RunCommand(2, argv), 0) << flag;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("usage: datapack [-o OUTPUT] [--code-list FILE] [--builtins FILE] MANIFEST"), std::string::npos)
        << out;
    EXPECT_NE(out.find("default: data.win"), std::string::npos) << out;
  }
  const char* wrong[] = {"datapack", "-x", "m.json"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(datapack::RunCommand(3, wrong), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: datapack"), std::string::npos);
}

// "--debug-font" writes the debug overlay's glyph table and coverage image; a font it cannot open
// or render, or an output it cannot write, is refused with the reason and leaves nothing.
TEST_F(CommandTest, TheDebugFontIsWrittenOrRefusedWithItsReason) {
  std::ofstream(dir_ / "not_a_font.ttf", std::ios::binary) << "plain text";
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  const struct {
    std::string font, output;
    int code;
    std::string expect;
  } cases[] = {
      {(dir_ / "missing.ttf").string(), (dir_ / "a.inc").string(), 1,
       "datapack: cannot open \"" + (dir_ / "missing.ttf").string() + "\""},
      {(dir_ / "not_a_font.ttf").string(), (dir_ / "b.inc").string(), 1,
       "datapack: \"" + (dir_ / "not_a_font.ttf").string() + "\" is not a font FreeType can open"},
      {font, (dir_ / "no_folder" / "c.inc").string(), 1, "datapack: cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    const char* argv[] = {"datapack", "--debug-font", c.font.c_str(), c.output.c_str()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(datapack::RunCommand(4, argv), c.code);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind(c.expect, 0), 0u) << errors;
    EXPECT_FALSE(fs::exists(c.output));
  }
  const char* missing[] = {"datapack", "--debug-font", font.c_str()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(datapack::RunCommand(3, missing), 2) << "no output named";
  testing::internal::GetCapturedStderr();

  const std::string out = (dir_ / "DebugFont.inc").string();
  const char* argv[] = {"datapack", "--debug-font", font.c_str(), out.c_str()};
  ASSERT_EQ(datapack::RunCommand(4, argv), 0);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("    {0, 2, 7, 13},\n    {9, 2, 9, 13},\n"), std::string::npos) << "the space, then '!'";
  EXPECT_NE(text.find("static const unsigned char kDebugFontAlpha[] = {"), std::string::npos);
}

// Code entries are written in the order the runner binds them (by name), whatever order the
// manifest lists them in; the indexes of scripts, globalInit and gameEnd follow their entries.
TEST_F(CommandTest, CodeEntriesAreWrittenInNameOrderWithTheirIndexesFollowing) {
  ASSERT_EQ(Pack(R"({"header": {"version": 17}, "code": ["qvl_Script_c", "qvl_Script_a", "qvl_Script_b"],
                     "scripts": [{"name": "c", "code": 0}, {"name": "a", "code": 1}],
                     "globalInit": [2], "gameEnd": [0, 1]})"),
            0)
      << errors_;
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ReadManifestFile((dir_ / "manifest.json").string(), &game, &error)) << error;
  ASSERT_EQ(game.code->entries.size(), 3u);
  EXPECT_EQ(game.code->entries[0].name, "qvl_Script_a");
  EXPECT_EQ(game.code->entries[1].name, "qvl_Script_b");
  EXPECT_EQ(game.code->entries[2].name, "qvl_Script_c");
  EXPECT_EQ((*game.scripts)[0]->codeIndex, 2u);
  EXPECT_EQ((*game.scripts)[1]->codeIndex, 0u);
  EXPECT_EQ(*game.globalInit, std::vector<uint32_t>{1});
  EXPECT_EQ(*game.gameEnd, (std::vector<uint32_t>{2, 0}));
}

// With the runner's code list the game data holds every entry of the list, in its order, and the
// manifest names only the entries it uses: by name anywhere, or by index into the list when it
// has no "code". A list named on the command line wins over the default one, which is used when
// it exists; entries outside the list and lists that cannot be read are refused.
TEST_F(CommandTest, TheCodeListFillsAndChecksTheCodeEntries) {
  const std::string list = (dir_ / "code_list.txt").string();
  std::ofstream(list) << "# the runner's entries\nqvl_GlobalScript_g\nqvl_Object_o_Create_0\nqvl_Script_a\nqvl_Script_b\n";
  const std::string game = R"({"header": {"version": 17},
      "scripts": [{"name": "b", "code": "qvl_Script_b"}], "globalInit": ["qvl_GlobalScript_g"], "gameEnd": [2],
      "objects": [{"name": "o", "events": [{"type": "Create", "code": "qvl_Object_o_Create_0"}]}]})";
  const auto check = [&] {
    datapack::GameDescription packed;
    datapack::CodeList codes;
    std::string error;
    ASSERT_TRUE(datapack::ReadCodeListFile(list, &codes, &error)) << error;
    ASSERT_TRUE(datapack::ReadManifestFile((dir_ / "manifest.json").string(), &packed, &error, &codes)) << error;
    ASSERT_EQ(packed.code->entries.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(packed.code->entries[i].name, codes.names[i]);
    EXPECT_EQ((*packed.scripts)[0]->codeIndex, 3u);
    EXPECT_EQ(*packed.globalInit, std::vector<uint32_t>{0});
    EXPECT_EQ(*packed.gameEnd, std::vector<uint32_t>{2});
    EXPECT_EQ((*packed.objects)[0]->events[0].codeIndex, 1u);
  };
  ASSERT_EQ(Pack(game, {"--code-list", list}), 0) << errors_;
  check();
  ASSERT_EQ(Pack(game, {}, list.c_str()), 0) << errors_;
  check();
  // A "code" list of some entries: its indexes count in it.
  ASSERT_EQ(Pack(R"({"header": {"version": 17}, "code": ["qvl_Script_b", "qvl_Script_a"], "gameEnd": [1]})", {},
                 list.c_str()),
            0)
      << errors_;

  std::ofstream(dir_ / "bad_list.txt") << "qvl_Script_a\nqvl Script b\n";
  const struct {
    std::string manifest;
    std::vector<std::string> options;
    std::string expect;
  } cases[] = {
      {R"({"header": {}, "code": ["qvl_Script_a", "qvl_Script_gone"]})", {"--code-list", list},
       "datapack: code[1]: \"qvl_Script_gone\" is not a compiled entry of the runner (code list " + list + ")"},
      {R"({"header": {}, "objects": [{"name": "o", "events": [{"type": "Step", "code": "qvl_Object_o_Step_0"}]}]})",
       {"--code-list", list},
       "datapack: objects[0].events[0].code: \"qvl_Object_o_Step_0\" is not a compiled entry of the runner"},
      {R"({"header": {}, "globalInit": ["qvl_GlobalScript_h"]})", {"--code-list", list},
       "datapack: globalInit[0]: \"qvl_GlobalScript_h\" is not a compiled entry"},
      {R"({"header": {}, "gameEnd": [4]})", {"--code-list", list},
       "datapack: gameEnd[0]: names no code entry (\"code\" lists 4)"},
      // Without a list, "code" is the whole list.
      {R"({"header": {}, "globalInit": ["qvl_GlobalScript_g"]})", {},
       "datapack: globalInit[0]: \"qvl_GlobalScript_g\" is not in \"code\""},
      {R"({"header": {}})", {"--code-list", (dir_ / "missing.txt").string()},
       "datapack: cannot open the code list " + (dir_ / "missing.txt").string()},
      {R"({"header": {}})", {"--code-list", (dir_ / "bad_list.txt").string()},
       "datapack: " + (dir_ / "bad_list.txt").string() + ":2: not a code entry name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    fs::remove(Out());
    EXPECT_EQ(Pack(c.manifest, c.options, (dir_ / "no_default.txt").c_str()), 1);
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// Counts and names that would make a chunk too short to read are written in a form that keeps them.
TEST_F(CommandTest, ShortVariableChunksKeepTheirCountsAndNames) {
  ASSERT_EQ(Pack(R"({"header": {"version": 17}, "variables": {"instances": 1, "localMaximum": 4, "names": []}})"), 0)
      << errors_;
  ASSERT_TRUE(Load(Packed())) << LastError();
  EXPECT_EQ(GameData_VariableCounts().instanceCount, 1);
  EXPECT_EQ(GameData_VariableCounts().localMaximum, 4);

  ASSERT_EQ(Pack(R"({"header": {"version": 14}, "variables": {"names": ["hp", "wave"]}})"), 0) << errors_;
  ASSERT_TRUE(Load(Packed())) << LastError();
  const ChunkAt at = FindChunk(image_, "VARI");
  VariableChunkRecord vars;
  ASSERT_TRUE(GameData_ReadVariables(
      ChunkData(GameData_Tag("VARI"), image_.data() + at.data, at.size, GameDataImage{image_.data(), image_.size()}),
      false, GameDataRange{}, &vars));
  EXPECT_FALSE(vars.tooShort);
  ASSERT_GE(vars.variables.size(), 2u);
  EXPECT_STREQ(vars.variables[0].name, "hp");
  EXPECT_STREQ(vars.variables[1].name, "wave");
  for (size_t i = 2; i < vars.variables.size(); ++i) EXPECT_EQ(vars.variables[i].referenceCount, 0u);
}

// The names of a chunk's records that begin with their name (SHDR, FONT), "" for a hole.
std::vector<std::string> RecordNames(const std::vector<uint8_t>& image, const char (&tag)[5]) {
  const ChunkAt at = FindChunk(image, tag);
  std::vector<std::string> names;
  for (uint32_t i = 0, n = U32At(image, at.data); i < n; ++i) {
    const uint32_t record = U32At(image, at.data + 4 + 4 * size_t(i));
    names.push_back(record == 0 ? "" : reinterpret_cast<const char*>(image.data() + U32At(image, record)));
  }
  return names;
}

class LibraryCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The runner's code list as the build writes it: the text library's entries and the game's.
    std::ifstream in(library_);
    std::ostringstream text;
    text << in.rdbuf();
    std::set<std::string> names{"qvl_Script_npc_talk", "qvl_GlobalScript_npc_talk"};
    const std::string fragment = text.str();
    const std::regex entry("qvl_[A-Za-z0-9_]+");
    for (auto it = std::sregex_iterator(fragment.begin(), fragment.end(), entry); it != std::sregex_iterator(); ++it)
      names.insert(it->str());
    list_ = (dir_ / "code_list.txt").string();
    std::ofstream out(list_);
    for (const std::string& name : names) out << name << "\n";
    std::ofstream(dir_ / "glow.vsh") << "in vec3 in_POSITION0;\nvoid main() { gl_Position = vec4(in_POSITION0, 1.0); }\n";
    std::ofstream(dir_ / "glow.fsh") << "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  }
  // The manifest's "libraries" entry: the fragment named relative to the manifest's folder.
  std::string Libraries() const {
    return "\"libraries\": [\"" + fs::relative(library_, dir_).string() + "\"]";
  }
  int PackGame(const std::string& rest) {
    return Pack(R"({"header": {"version": 17}, )" + Libraries() + rest + "}", {"--code-list", list_});
  }

  const std::string library_ = std::string(QVL_SOURCE_DIR) + "/scripts/textlib/library.json";
  std::string list_;
};

// A game names the text library once and gets its 144 scripts after its own, its 109 global scripts
// before its own, its shaders at 0, 1, 2, 3, 5 and 6 around the game's shader 4 (or the library's
// spare shader there when the game has none) and its fallback font after the game's fonts.
TEST_F(LibraryCommandTest, AManifestNamingTheLibraryPacksItsEntriesShadersAndFont) {
  const std::string own = R"(, "scripts": [{"name": "npc_talk", "code": "qvl_Script_npc_talk"}],
      "globalInit": ["qvl_GlobalScript_npc_talk"],
      "fonts": [{"name": "fnt_npc", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 8, "last": 90}])";
  ASSERT_EQ(PackGame(own + R"(, "shaders": [null, null, null, null, {"name": "glow", "vertex": "glow.vsh", "pixel": "glow.fsh"}])"), 0)
      << errors_;
  ASSERT_TRUE(Load(Packed())) << LastError();
  const auto entryName = [](uint32_t code) { return std::string(GameData_CodeEntries().at(code).name); };
  const ChunkAt scpt = FindChunk(image_, "SCPT");
  std::vector<ScriptRecord> scripts;
  ASSERT_TRUE(GameData_ReadScripts(
      ChunkData(GameData_Tag("SCPT"), image_.data() + scpt.data, scpt.size, GameDataImage{image_.data(), image_.size()}),
      &scripts));
  ASSERT_EQ(scripts.size(), 1u + 144u);
  EXPECT_STREQ(scripts[0].name, "npc_talk");
  EXPECT_STREQ(scripts[1].name, "qvl_Script___zavadizi_array_find_index");
  EXPECT_STREQ(scripts[144].name, "qvl_Script_zavadizi_font_bake_shadow");
  const std::vector<uint32_t>& inits = GameData_GlobalInitCodes();
  ASSERT_EQ(inits.size(), 109u + 1u);
  EXPECT_EQ(entryName(inits[0]), "qvl_GlobalScript___zavadizi_class_event");
  EXPECT_EQ(entryName(inits[109]), "qvl_GlobalScript_npc_talk");
  EXPECT_EQ(RecordNames(image_, "SHDR"),
            (std::vector<std::string>{"shd_zavadizi_outline_4dir", "shd_zavadizi_shadow", "shd_zavadizi_text",
                                      "shd_zavadizi_outline_8dir", "glow", "shd_zavadizi_text_msdf",
                                      "shd_zavadizi_outline_8dir_2px"}));
  EXPECT_EQ(RecordNames(image_, "FONT"), (std::vector<std::string>{"fnt_npc", "zavadizi_fallback_font"}));

  // No shader of the game's own: the spare holds index 4, so the runner, which numbers only the
  // shaders it reads, still finds the library's at theirs. A font of the game's own named as the
  // library's fallback font stands for it.
  ASSERT_EQ(PackGame(R"(, "fonts": [{"name": "zavadizi_fallback_font", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 8, "last": 90}])"), 0)
      << errors_;
  ASSERT_TRUE(Load(Packed())) << LastError();
  const std::vector<std::string> shaders = RecordNames(image_, "SHDR");
  ASSERT_EQ(shaders.size(), 7u);
  EXPECT_EQ(shaders[4], "shd_zavadizi_spare_4");
  EXPECT_EQ(shaders[5], "shd_zavadizi_text_msdf");
  EXPECT_EQ(RecordNames(image_, "FONT"), (std::vector<std::string>{"zavadizi_fallback_font"}));
  EXPECT_EQ(GameData_GlobalInitCodes().size(), 109u);
}

// A game shader where the library's must go, a library entry the game lists as well, and broken
// fragments are refused, each with its reason, and nothing is written.
TEST_F(LibraryCommandTest, ClashesAndBrokenFragmentsAreRefusedWithTheirReason) {
  std::ofstream(dir_ / "odd.json") << R"({"scripts": [], "extra": 1})";
  std::ofstream(dir_ / "holey.json") << R"({"shaders": [null, {"name": "shd_lib", "vertex": "glow.vsh", "pixel": "glow.fsh"}]})";
  std::ofstream(dir_ / "rival.json") << R"({"shaders": [null, null, {"name": "shd_rival", "vertex": "glow.vsh", "pixel": "glow.fsh"}]})";
  const std::string missing = (dir_ / "missing.json").string();
  const struct {
    std::string manifest;
    std::string expect;
  } cases[] = {
      {R"({"header": {}, )" + Libraries() + R"(, "shaders": [null, null, {"name": "glow", "vertex": "glow.vsh", "pixel": "glow.fsh"}]})",
       "datapack: shaders[2]: \"glow\" is where the library \"" + fs::relative(library_, dir_).string() +
           "\" places its shader \"shd_zavadizi_text\": leave index 2 null (the libraries' shaders take indices 0, 1, 2, "
           "3, 5, 6)"},
      {R"({"header": {}, )" + Libraries() + R"(, "shaders": [{"name": "glow", "vertex": "glow.vsh", "pixel": "glow.fsh"}]})",
       "datapack: shaders[0]: \"glow\" is where the library"},
      {R"({"header": {}, )" + Libraries() + R"(, "scripts": [{"name": "qvl_Script_zavadizi", "code": "qvl_Script_zavadizi"}]})",
       "datapack: scripts[0]: \"qvl_Script_zavadizi\" is the library's"},
      {R"({"header": {}, )" + Libraries() + R"(, "globalInit": ["qvl_GlobalScript_zavadizi"]})",
       "datapack: globalInit[0]: \"qvl_GlobalScript_zavadizi\" is the library's"},
      {R"({"header": {}, "libraries": [")" + missing + R"("]})",
       "datapack: libraries[0]: cannot open the library \"" + missing + "\""},
      {R"({"header": {}, "libraries": ["odd.json"]})",
       "datapack: libraries[0] (" + (dir_ / "odd.json").string() + "): library: unknown key \"extra\""},
      {R"({"header": {}, "libraries": [5]})", "datapack: libraries[0]: must be a string"},
      {R"({"header": {}, "libraries": ["holey.json"]})",
       "datapack: shaders[0]: needs a shader: the runner numbers only the shaders the game data holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    fs::remove(Out());
    EXPECT_EQ(Pack(c.manifest, {"--code-list", list_}), 1);
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
  }
  // Two libraries that place a shader at one index.
  fs::remove(Out());
  EXPECT_EQ(Pack(R"({"header": {}, "libraries": [")" + fs::relative(library_, dir_).string() + R"(", "rival.json"]})",
                 {"--code-list", list_}),
            1);
  EXPECT_NE(errors_.find("datapack: libraries[1]: \"rival.json\" places its shader \"shd_rival\" at index 2, where \"" +
                         fs::relative(library_, dir_).string() + "\" places \"shd_zavadizi_text\""),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(fs::exists(Out()));
}

// A second-generation game (the default) paces by its game speed, and its rooms' physics worlds step
// at it: the packer warns of a room's "speed", which such a game does not use, but packs.
TEST_F(CommandTest, ARoomSpeedASecondGenerationGameDoesNotUseIsWarnedOf) {
  const std::string warning =
      "datapack: warning: rooms[1].speed: not used: a second-generation game (\"header.secondGeneration\" 2 or more, "
      "the default) runs at its game speed, 60 frames a second until a script sets another (game_set_speed, "
      "room_speed), and its physics worlds step at it\n";
  const struct {
    const char* manifest;
    bool warned;
  } cases[] = {
      {R"({"header": {"version": 17}, "rooms": [{"name": "a"}, {"name": "b", "speed": 30}]})", true},
      {R"({"header": {"version": 17, "secondGeneration": 2}, "rooms": [{"name": "a"}, {"name": "b", "speed": 60}]})", true},
      {R"({"header": {"version": 17, "secondGeneration": 1}, "rooms": [{"name": "a"}, {"name": "b", "speed": 30}]})", false},
      {R"({"header": {"version": 17}, "rooms": [{"name": "a"}, {"name": "b"}]})", false},
      {R"({"header": {"version": 17}, "rooms": [{"name": "a"}, {"name": "b", "speed": 30, "physics": {"world": true}}]})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    fs::remove(Out());
    EXPECT_EQ(Pack(c.manifest), 0) << errors_;
    EXPECT_EQ(errors_, c.warned ? warning : "");
    ASSERT_TRUE(Load(Packed())) << LastError();
  }
}

}  // namespace
