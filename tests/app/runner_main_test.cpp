// The runner's process entry on packed game files: a damaged file stops start-up with its load
// error and exit code 1, whichever pass finds the damage, and nothing of the game runs; a run in a
// window runs frames until the game ends, then Room End and Game End, while "-headless" only
// starts the game.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Room_Run.h"
#include "app/Runner_Main.h"
#include "core/Code_Info.h"
#include "core/Script.h"
#include "datapack/Manifest.h"
#include "draw/Draw_Primitives.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/process.h"
#include "platform/window.h"

// The compiled form of the game's one code entry: the frame-loop tests of this executable
// compile scripts in, so the loader binds the entry by name at its index (names sort, and this
// one sorts before every object event).
QVL_GLOBAL_SCRIPT(a) {
  QVL_FRAME;
  return result;
}

constexpr int32_t kMainEndGameEnds = -100;  // the room-change word that game_end sets

// What the game of the frame-loop runs did, in order; printed by the child that ran it.
std::string g_mainEndRan;
int g_mainEndSteps = 0;

QVL_EVENT(obj_mainend, Create, 0) { g_mainEndRan += "create "; }
QVL_EVENT(obj_mainend, Other, 2) { g_mainEndRan += "game-start "; }
QVL_EVENT(obj_mainend, Other, 4) { g_mainEndRan += "room-start "; }
// The third step ends the game, as game_end does.
QVL_EVENT(obj_mainend, Step, 0) {
  g_mainEndRan += "step ";
  if (++g_mainEndSteps == 3) g_RoomChange = kMainEndGameEnds;
}
QVL_EVENT(obj_mainend, Other, 5) { g_mainEndRan += "room-end "; }
QVL_EVENT(obj_mainend, Other, 3) { g_mainEndRan += "game-end "; }

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAccessBits = 0xA0000000u;

uint32_t U32At(const std::vector<uint8_t>& image, size_t offset) {
  uint32_t v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}
void SetU32(std::vector<uint8_t>& image, size_t offset, uint32_t v) { std::memcpy(image.data() + offset, &v, 4); }

// File offset of a chunk's data.
size_t ChunkData(const std::vector<uint8_t>& image, const char (&tag)[5]) {
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + U32At(image, pos + 4))
    if (std::memcmp(image.data() + pos, tag, 4) == 0) return pos + 8;
  ADD_FAILURE() << "no chunk " << tag;
  return 0;
}

// A game of the current layout: one code entry using x twice, y once and a builtin once.
std::vector<uint8_t> Game() {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "runner_main_test";
  datapack::CodeInfo code;
  datapack::CodeEntryInfo entry;
  entry.name = "qvl_GlobalScript_a";
  entry.code.EmitVariable(0x45010000, kAccessBits, 0);
  entry.code.EmitCall(0x4D020000, 0);
  entry.code.EmitVariable(0x45010000, kAccessBits, 0);
  entry.code.EmitVariable(0x45010000, kAccessBits, 1);
  code.entries = {entry};
  code.variables = {{"x", -1, 0}, {"y", -1, 0}};
  code.functions = {"show_debug_message"};
  game.code = code;
  return datapack::BuildGameData(game);
}

// One room holding one obj_mainend; the code entries are this executable's compiled ones, in its
// order, as the packer writes them.
std::vector<uint8_t> EndingGame() {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "runner_main_end";
  game.header.roomOrder = {0};
  datapack::CodeInfo code;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = compiled.scripts[i].functionName;
    code.entries.push_back(entry);
  }
  game.code = code;
  datapack::ObjectInfo object;
  object.name = "obj_mainend";
  const auto handler = [](int32_t type, int32_t subtype, const char* name) {
    return datapack::ObjectEventInfo{type, subtype, uint32_t(CompiledCode_FindCodeIndex(name)), true};
  };
  object.events = {handler(kEventCreate, 0, "qvl_Object_obj_mainend_Create_0"),
                   handler(kEventStep, 0, "qvl_Object_obj_mainend_Step_0"),
                   handler(kEventOther, kOtherGameStart, "qvl_Object_obj_mainend_Other_2"),
                   handler(kEventOther, kOtherGameEnd, "qvl_Object_obj_mainend_Other_3"),
                   handler(kEventOther, kOtherRoomStart, "qvl_Object_obj_mainend_Other_4"),
                   handler(kEventOther, kOtherRoomEnd, "qvl_Object_obj_mainend_Other_5")};
  game.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_mainend";
  room.speed = 60;
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  return datapack::BuildGameData(game);
}

// Places of the records in Game(): VARI records of 20 bytes after a 12-byte head, FUNC records
// of 12 bytes after a count; each record ends with its reference count and first reference.
size_t XCount(const std::vector<uint8_t>& im) { return ChunkData(im, "VARI") + 12 + 12; }
size_t YCount(const std::vector<uint8_t>& im) { return XCount(im) + 20; }
size_t FCount(const std::vector<uint8_t>& im) { return ChunkData(im, "FUNC") + 4 + 4; }

// Grows the last chunk (the strings) by four zero bytes.
void GrowStrings(std::vector<uint8_t>& im) {
  const size_t strg = ChunkData(im, "STRG");
  im.insert(im.end(), 4, 0);
  SetU32(im, strg - 4, U32At(im, strg - 4) + 4);
  SetU32(im, 4, uint32_t(im.size() - 8));
}

// Files live beside the test executable, named after the test: a death test's child runs the test
// again and writes the same file, and only the parent, which outlives it, removes the folder.
class RunnerMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path exe = plat::Process_ExecutablePath();
    dir_ = exe.parent_path() / (std::string("runner_main_test_") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  // The runner as a user starts it, with the consoles copied to standard error.
  static int Run(const std::string& game) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless", "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return Runner_Main(int(argv.size()), argv.data());
  }

  fs::path dir_;
};

using RunnerMainDeathTest = RunnerMainTest;

TEST_F(RunnerMainDeathTest, TheUndamagedGameLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("game.win", Game());
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0), "Finished PrepareGame(.|\n)*Run_Start");
}

// The draw colour a started game has: the options' "@@DrawColour" when given; second-generation
// games are then prepared with the default colour (that constant, else white).
TEST_F(RunnerMainDeathTest, TheDrawColourComesFromTheOptions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int32_t generation;
    const char* constant;
    const char* colour;
  } cases[] = {{1, nullptr, "ff000000"}, {1, "0xFF00FF00", "ff00ff00"}, {2, nullptr, "ffffffff"},
               {2, "0x8000FF00", "8000ff00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    datapack::GameDescription game;
    game.header.version = 17;
    game.header.gameName = "runner_main_colour";
    game.header.secondGeneration = c.generation;
    game.options.emplace();
    if (c.constant != nullptr) game.options->constants = {{"@@DrawColour", c.constant}};
    const std::string file = Write("colour.win", datapack::BuildGameData(game));
    const auto run = [&] {
      const int code = Run(file);
      std::fprintf(stderr, "draw colour %08x\n", Draw_GetColour());
      std::exit(code);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string("draw colour ") + c.colour);
  }
}

// A skeleton sprite without a skeleton runtime is reported and the game starts; a skeleton block
// whose texts run past the chunk stops start-up with its load error.
TEST_F(RunnerMainDeathTest, SkeletonSpritesAreReportedOrRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "runner_main_skeleton";
  datapack::SpriteInfo hero;
  hero.name = "spr_hero";
  hero.width = hero.height = 8;
  hero.extended = true;
  hero.layoutVersion = 3;
  hero.type = 2;
  hero.skeleton.emplace();
  hero.skeleton->json = "{}";
  game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{hero};
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  const std::string good = Write("skeleton.win", image);
  EXPECT_EXIT(std::exit(Run(good)), ::testing::ExitedWithCode(0),
              "!{77}\r?\n!{77}\r?\nSpine Error Detected: spr_hero - [^\n]+\r?\n!{77}(.|\n)*Run_Start");
  // The record: 60 bytes, version, type, speed, speed type, sequence and nine-slice offsets, the page
  // count (0), then the block's version, a reserved word and the description's length.
  const size_t record = U32At(image, ChunkData(image, "SPRT") + 4);
  SetU32(image, record + 60 + 4 * 9, 0x7FFFFFF0u);
  const std::string bad = Write("damaged.win", image);
  EXPECT_EXIT(std::exit(Run(bad)), ::testing::ExitedWithCode(1),
              "Error on load\r?\nSPRT chunk: skeleton texts at [0-9]+ runs? past the end of the chunk(.|\n)*Failed to load the game");
}

TEST_F(RunnerMainDeathTest, ALoadErrorInEitherPassStopsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*damage)(std::vector<uint8_t>& image);
    const char* expect;  // the reason after "Error on load"
  } cases[] = {
      // First pass: variable chains and strings.
      {"variable reference outside the code",
       [](auto& im) { SetU32(im, XCount(im) + 4, uint32_t(ChunkData(im, "STRG"))); },
       "VARI chunk: reference 0 of 2 at offset [0-9]+ lies outside the code"},
      {"variable chain coming back to a place", [](auto& im) { SetU32(im, XCount(im), 3); },
       "VARI chunk: reference 2 of 3 at offset [0-9]+ comes back to a place the chain has visited"},
      {"two variable chains sharing a place", [](auto& im) { SetU32(im, YCount(im) + 4, U32At(im, XCount(im) + 4)); },
       "VARI chunk: reference 0 of 1 at offset [0-9]+ patches a word that another reference chain patches"},
      {"string length past its text",
       [](auto& im) {
         GrowStrings(im);
         const size_t strg = ChunkData(im, "STRG");
         const uint32_t last = U32At(im, strg + 4 * U32At(im, strg));
         SetU32(im, last, U32At(im, last) + 2);
       },
       "STRG chunk: string [0-9]+ at offset [0-9]+: a NUL byte"},
      {"string entries overlapping",
       [](auto& im) {
         const size_t strg = ChunkData(im, "STRG");
         SetU32(im, strg + 8, U32At(im, strg + 4));
       },
       "STRG chunk: string [0-9]+ at offset [0-9]+ overlaps string"},
      {"no header chunk", [](auto& im) { std::memcpy(im.data() + 8, "XXXX", 4); },
       "The game file has no header chunk"},
      // Second pass: function chains and code entries.
      {"function chain coming back to a place", [](auto& im) { SetU32(im, FCount(im), 2); },
       "FUNC chunk: reference 1 of 2 at offset [0-9]+ comes back to a place the chain has visited"},
      // The new layout patches the call's operand word itself: x's first operand is one word on.
      {"function place on a variable's word", [](auto& im) { SetU32(im, FCount(im) + 4, U32At(im, XCount(im) + 4) + 4); },
       "FUNC chunk: reference 0 of 1 at offset [0-9]+ patches a word that another reference chain patches"},
      {"bytecode cutting its last instruction",
       [](auto& im) {
         const uint32_t entry = U32At(im, ChunkData(im, "CODE") + 4);
         SetU32(im, entry + 4, U32At(im, entry + 4) - 4);
       },
       "CODE chunk: code entry at [0-9]+: operand at [0-9]+ runs past the end of its bytecode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = Game();
    c.damage(image);
    const std::string game = Write("game.win", image);
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
                std::string("Error on load\r?\n") + c.expect + ".*Failed to load the game");
  }
}

TEST_F(RunnerMainDeathTest, ExitRunsTheNextGameInTheSameProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string first = Write("first.win", Game());
  const std::string second = Write("second game.win", Game());
  const auto run = [&] {
    std::vector<std::string> args = {"runner", "-game", first, "-headless", "-outputdebugstring", "-exit", second};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  // The second pass reads "-game" and the quoted name as its whole command line, and does not
  // relaunch again.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "Finished PrepareGame(.|\n)*Run_Start(.|\n)*Finished PrepareGame(.|\n)*Run_Start");
}

// Without a display the window is the null one, and the frames still run until the game ends;
// the end runs Room End, then Game End. "-headless" starts the game and ends the pass at once:
// no frame, and nothing ends the game.
TEST_F(RunnerMainDeathTest, FramesRunUntilTheGameEndsExceptHeadless) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("ending.win", EndingGame());
  const auto run = [&](bool headless) {
    std::vector<std::string> args = {"runner", "-game", game};
    if (headless) args.push_back("-headless");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "ran: %s\n", g_mainEndRan.c_str());
    std::exit(code);
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0),
              "ran: create game-start room-start step step step room-end game-end \n");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "ran: create game-start room-start \n");
}

TEST_F(RunnerMainDeathTest, WithoutAGameTheRunnerSaysHowToNameOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    std::vector<std::string> args = {"runner", "-headless"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "No game to run: start the runner with -game <game file>");
}

TEST(RunnerFolders, GameNamesBecomeOneSafeFolderName) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {{"Dezor", "Dezor"}, {"../../etc", ".._.._etc"}, {"..", "_.."}, {"", "_"},
               {"a\\b:c\n", "a_b_c_"}, {"My Game 2", "My Game 2"}};
  for (const auto& c : cases) EXPECT_EQ(Runner_SanitiseFolderName(c.name), c.folder) << c.name;
}

TEST_F(RunnerMainTest, AtNamedFilesMoveIntoFoldersButNeverOutOfTheWorkingFolder) {
  const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "_outside");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dir_ / "link");
  const auto make = [&](const std::string& name) { std::ofstream(dir_ / name) << name; };
  const struct {
    const char* name;
    const char* movedTo;  // null: stays
  } cases[] = {
      {"a@b@c.txt", "a/b/c.txt"},
      {"top@file.bin", "top/file.bin"},
      {"@lead.txt", nullptr},     // an empty first part would name the folder itself
      {"trail@", nullptr},
      {"x@@y", nullptr},
      {"..@up.txt", nullptr},
      {"d@..@..@esc.txt", nullptr},
      {"d@.@dot.txt", nullptr},
      {"link@through.txt", nullptr},  // "link" leads out of the working folder
      {".hidden@x.txt", nullptr},
      {"taken@y.txt", nullptr},  // its target exists already
      {"plain.txt", nullptr},
  };
  fs::create_directories(dir_ / "taken");
  std::ofstream(dir_ / "taken" / "y.txt") << "first";
  for (const auto& c : cases) make(c.name);
  make("ro@z.txt");
  fs::permissions(dir_ / "ro@z.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  EXPECT_EQ(Runner_RelocateAtFiles(dir_.string()), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.movedTo != nullptr) {
      EXPECT_FALSE(fs::exists(dir_ / c.name));
      std::ifstream in(dir_ / c.movedTo);
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, c.name);
    } else {
      EXPECT_TRUE(fs::exists(dir_ / c.name));
    }
  }
  EXPECT_TRUE(fs::exists(dir_ / "ro@z.txt")) << "read-only files stay";
  EXPECT_TRUE(fs::is_empty(outside));
  std::ifstream taken(dir_ / "taken" / "y.txt");
  std::string first;
  std::getline(taken, first);
  EXPECT_EQ(first, "first");
  fs::permissions(dir_ / "ro@z.txt", fs::perms::owner_write, fs::perm_options::add);
  fs::remove_all(outside);
}

}  // namespace
