// Saved games through the builtins: a save applied at the next step's pending-load point, damaged
// and truncated saves refused with the game left as it was, an interrupted save that leaves the
// previous one readable, and the load queue's warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "app/Game_Save.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Value.h"
#include "core/Variable_Names.h"
#include "core/saved_builtins.h"
#include "data/Buffer_Manager.h"
#include "data/Buffer_Value.h"
#include "data/GameFolders.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/IO_VirtualKeys.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room/Room_AppSurface.h"
#include "room_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace game_save_test {

namespace fs = std::filesystem;
using testing_rooms::RoomTest;

script::Variable v_hp("gs_hp");
script::GlobalVariable g_level("gs_level");

class GameSaveTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    root_ = fs::temp_directory_path() / ("game-save-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle");
    root_ = fs::canonical(root_);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr) savedXdg_ = xdg;
    hadXdg_ = xdg != nullptr;
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    GameFolders_SetGameFile((root_ / "bundle" / "data.win").c_str());
    GameFolders_SetWorkingDirectory((root_.string() + "/bundle/").c_str());
    GameFolders_SetSaveName("SaveTest", false);
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    // Kept after the base set-up, which registers the process's builtins the first time it runs.
    savedBuiltins_.emplace();
    Function_FreeTable();
    InitSaveGameFunctions();
    savedGlobals_ = g_RunnerGlobals;
    g_RunnerGlobals.captionScore = nullptr;  // the fixture's own captions, released in TearDown
    g_RunnerGlobals.captionLives = nullptr;
    g_RunnerGlobals.captionHealth = nullptr;
  }
  void TearDown() override {
    Game_ClearPendingLoad();
    LoadSave_BeforeReplaceHook = nullptr;
    for (RefString** c : {&g_RunnerGlobals.captionScore, &g_RunnerGlobals.captionLives, &g_RunnerGlobals.captionHealth})
      if (*c != nullptr) RefString::Release(*c);
    g_RunnerGlobals = savedGlobals_;
    DebugConsole = savedDebug_;
    if (hadXdg_) setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    GameFolders_SetSaveName(nullptr, false);
    fs::remove_all(root_);
    savedBuiltins_.reset();
    RoomTest::TearDown();
  }

  static double Call(const char* name, RValue arg) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    RValue_InitUndefined(&result);
    RValue* args[] = {&arg};
    Code_CallBuiltin(nullptr, nullptr, &result, 1, id, args);
    RValue_FreeIfManaged(&arg);
    const double d = RValue_GetKind(&result) == kKindUndefined ? -1 : RValue_ToReal(&result);
    RValue_FreeIfManaged(&result);
    return d;
  }
  static RValue Text(const char* s) {
    RValue v;
    Code_InitString(&v, s);
    return v;
  }
  static RValue Number(double d) {
    RValue v;
    RValue_InitReal(&v, d);
    return v;
  }
  std::string TakeDebug() {
    std::string t = debug_.text;
    debug_.text.clear();
    return t;
  }
  fs::path SaveFile(const char* name) const { return root_ / "xdg" / "SaveTest" / name; }
  static std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // A started room with two instances, a member, a global and the header values set.
  void StartGame() {
    ASSERT_TRUE(Load({Object("obj_gs_a")}, {Room("rm_gs", {Place(0, 100001, 4, 5), Place(0, 100002, 7, 8)})}, {0}));
    Run_StartRoom(0, false);
    script::Member(Instance_FindById(100001), v_hp) = 12.0;
    script::Global(g_level) = script::Value("cave");
    g_RunnerGlobals.score = 300;
    g_RunnerGlobals.lives = 3;
    g_RunnerGlobals.health = 62.5;
    g_RunnerGlobals.captionScore = RefString_New("Points: ");
  }
  // Moves the game away from what StartGame saved.
  void ChangeGame() {
    g_RunnerGlobals.score = 5;
    g_RunnerGlobals.lives = 0;
    Instance_FindById(100001)->i_x = 99;
    script::Member(Instance_FindById(100001), v_hp) = 1.0;
    script::Global(g_level) = script::Value("town");
    Room_MarkRemoved(Instance_FindById(100002));
    Run_Room->RemoveDestroyedInstances(false);
  }
  // The state ChangeGame left, unchanged by a refused load.
  void ExpectChangedGame() {
    EXPECT_EQ(g_RunnerGlobals.score, 5);
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001}));
    EXPECT_EQ(Instance_FindById(100001)->i_x, 99);
    EXPECT_EQ(script::Global(g_level).Get().Text(), std::string("town"));
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  fs::path root_;
  std::string savedXdg_;
  bool hadXdg_ = false;
  RunnerGlobals savedGlobals_;
  std::optional<testing_core::SavedBuiltinFunctions> savedBuiltins_;
};

TEST_F(GameSaveTest, SaveThenLoadRestoresRoomsInstancesAndVariablesAtTheNextStep) {
  StartGame();
  ASSERT_EQ(Call("game_save", Text("slot1.sav")), 1.0);
  EXPECT_FALSE(fs::exists(SaveFile("slot1.sav.tmp")));
  ChangeGame();

  Call("game_load", Text("slot1.sav"));
  // Nothing changes until the step's pending-load point.
  ExpectChangedGame();
  g_Display.screenWidth = g_Display.screenHeight = 0;
  g_AppSurface.baseWidth = g_AppSurface.baseHeight = 0;
  ASSERT_TRUE(Game_ApplyPendingLoad());
  EXPECT_FALSE(Game_ApplyPendingLoad());  // applied once
  // The restored room sized the screen.
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_EQ(g_Display.screenWidth, Run_Room->m_width);
  EXPECT_EQ(g_Display.screenHeight, Run_Room->m_height);

  EXPECT_EQ(g_RunnerGlobals.score, 300);
  EXPECT_EQ(g_RunnerGlobals.lives, 3);
  EXPECT_EQ(g_RunnerGlobals.health, 62.5);
  ASSERT_NE(g_RunnerGlobals.captionScore, nullptr);
  EXPECT_STREQ(g_RunnerGlobals.captionScore->Text(), "Points: ");
  EXPECT_EQ(script::Global(g_level).Get().Text(), std::string("cave"));
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
  CInstance* first = Instance_FindById(100001);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->i_x, 4);
  EXPECT_EQ(script::Member(first, v_hp).Get().Real(), 12.0);
  EXPECT_EQ(TimesListed(first), 1);
  EXPECT_EQ(TimesListed(Instance_FindById(100002)), 1);
}

TEST_F(GameSaveTest, DamagedOrTruncatedSavesAreRefusedWholeWithTheGameLeftAsItWas) {
  StartGame();
  ASSERT_EQ(Call("game_save", Text("good.sav")), 1.0);
  const std::string good = ReadBytes(SaveFile("good.sav"));
  ChangeGame();
  ASSERT_GT(good.size(), 200u);

  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t cut : {size_t(0), size_t(3), size_t(40), good.size() / 2, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  std::string mark = good;
  mark[0] = 0x53;
  cases.push_back({"format mark", mark});
  // The last byte before the virtual keys ends the last member's value record: without it the
  // record runs out.
  const size_t keysBlock = 8 + size_t(IO_VirtualKeyCount()) * sizeof(VirtualKeyRecord);
  std::string tail = good;
  tail[good.size() - keysBlock - 1] = '\x7f';
  cases.push_back({"last byte", tail});
  // The rooms block's slot count, past the header and the globals, made huge.
  IBuffer head(64, eBuffer_Grow, 1);
  Game_SaveHeader(&head);
  Variable_SaveGlobals(&head);
  // The camera block comes before the rooms: its slot count made huge, then negative.
  const size_t cameras = size_t(head.m_Position);
  g_CM.Save(&head);
  for (const char* count : {"\xff\xff\xff\x7f", "\xfe\xff\xff\xff"}) {
    std::string bad = good;
    bad.replace(cameras, 4, count, 4);
    cases.push_back({"camera count", bad});
  }
  std::string huge = good;
  huge.replace(size_t(head.m_Position), 4, "\xff\xff\xff\x7f", 4);
  cases.push_back({"room count", huge});
  std::string noRoom = good;
  noRoom.replace(size_t(head.m_Position) + 12, 4, "\x00\x00\x00\x00", 4);  // the current room's slot empty
  cases.push_back({"current room missing", noRoom});
  cases.push_back({"bytes after the stream", good + "x"});
  for (const auto& [what, bytes] : cases) {
    WriteBytes(SaveFile("bad.sav"), bytes);
    Call("game_load", Text("bad.sav"));
    EXPECT_FALSE(Game_ApplyPendingLoad()) << what;
    ExpectChangedGame();
    if (!bytes.empty()) {
      EXPECT_NE(TakeDebug().find("WARNING: Game load failed"), std::string::npos) << what;
    }
    TakeDebug();
  }
  // The good save still loads after the refusals.
  Call("game_load", Text("good.sav"));
  EXPECT_TRUE(Game_ApplyPendingLoad());
  EXPECT_EQ(g_RunnerGlobals.score, 300);
}

TEST_F(GameSaveTest, VirtualKeysAreSavedAndAnOversizedKeyCountRefusesTheWholeSave) {
  IO_AllocVirtualKeys();
  StartGame();
  ASSERT_EQ(IO_AddVirtualKey(10, 20, 30, 40, 65), 1);
  ASSERT_EQ(Call("game_save", Text("keys.sav")), 1.0);
  const std::string good = ReadBytes(SaveFile("keys.sav"));
  IO_DeleteVirtualKey(0);
  ASSERT_EQ(IO_AddVirtualKey(1, 1, 1, 1, 90), 1);
  ChangeGame();
  // The key count of the last block made 129: more than the table holds, so nothing is loaded.
  std::string bad = good;
  const int32_t count = kVirtualKeySlots + 1;
  bad.replace(good.size() - size_t(kVirtualKeySlots) * sizeof(VirtualKeyRecord) - 4, 4,
              reinterpret_cast<const char*>(&count), 4);
  WriteBytes(SaveFile("bad.sav"), bad);
  Call("game_load", Text("bad.sav"));
  EXPECT_FALSE(Game_ApplyPendingLoad());
  ExpectChangedGame();
  EXPECT_EQ(IO_GetVirtualKey(0)->keyCode, 90);
  Call("game_load", Text("keys.sav"));
  ASSERT_TRUE(Game_ApplyPendingLoad());
  EXPECT_EQ(IO_GetVirtualKey(0)->keyCode, 65);
  EXPECT_EQ(IO_GetVirtualKey(0)->bottom, 60);
  EXPECT_EQ(g_RunnerGlobals.score, 300);
  // Virtual keys live for one room.
  Run_EndRoom(false);
  EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
  EXPECT_EQ(IO_GetVirtualKey(0)->flags, 0);
  Run_StartRoom(0, false);
  IO_FreeVirtualKeys();
}

TEST_F(GameSaveTest, ASaveInterruptedBeforeTheRenameLeavesThePreviousSaveReadable) {
  StartGame();
  ASSERT_EQ(Call("game_save", Text("slot.sav")), 1.0);
  const std::string before = ReadBytes(SaveFile("slot.sav"));
  g_RunnerGlobals.score = 777;
  LoadSave_BeforeReplaceHook = [](const char* temp) {
    EXPECT_TRUE(fs::exists(temp));  // the new save is whole on the disk, under its own name
    return false;
  };
  EXPECT_EQ(Call("game_save", Text("slot.sav")), 0.0);
  LoadSave_BeforeReplaceHook = nullptr;
  EXPECT_NE(TakeDebug().find("WARNING: Game save failed"), std::string::npos);
  EXPECT_EQ(ReadBytes(SaveFile("slot.sav")), before);
  EXPECT_FALSE(fs::exists(SaveFile("slot.sav.tmp")));
  // A leftover temporary file of a crashed save does not stop the next one.
  WriteBytes(SaveFile("slot.sav.tmp"), "partial");
  g_RunnerGlobals.score = 1;
  Call("game_load", Text("slot.sav"));
  ASSERT_TRUE(Game_ApplyPendingLoad());
  EXPECT_EQ(g_RunnerGlobals.score, 300);
  EXPECT_EQ(Call("game_save", Text("slot.sav")), 1.0);
  EXPECT_FALSE(fs::exists(SaveFile("slot.sav.tmp")));
}

TEST_F(GameSaveTest, TheLoadQueueWarnsAndKeepsTheFirstRequest) {
  StartGame();
  ASSERT_EQ(Call("game_save", Text("a.sav")), 1.0);
  g_RunnerGlobals.score = 400;
  ASSERT_EQ(Call("game_save", Text("b.sav")), 1.0);
  TakeDebug();

  Call("game_load", Text("missing.sav"));
  EXPECT_NE(TakeDebug().find("WARNING: Game load failed, "), std::string::npos);
  EXPECT_FALSE(Game_ApplyPendingLoad());

  Call("game_load", Text("a.sav"));
  Call("game_load", Text("b.sav"));
  EXPECT_EQ(TakeDebug(), "WARNING: Load game being ignored due to load game already queued\n");
  EXPECT_EQ(Call("game_load_buffer", Number(0)), 0.0);
  TakeDebug();
  ASSERT_TRUE(Game_ApplyPendingLoad());
  EXPECT_EQ(g_RunnerGlobals.score, 300);

  EXPECT_EQ(Call("game_load_buffer", Number(4567)), 0.0);
  EXPECT_EQ(TakeDebug(), "WARNING: No buffer available for 4567\n");
}

TEST_F(GameSaveTest, BufferSavesWriteAtThePositionAndLoadsReadFromTheStart) {
  StartGame();
  const int32_t index = Buffer_Create(64, eBuffer_Grow, 1);
  ASSERT_EQ(Call("game_save_buffer", Number(index)), 1.0);
  EXPECT_GT(Buffer_Get(index)->m_Position, 0);
  ChangeGame();
  ASSERT_EQ(Call("game_load_buffer", Number(index)), 1.0);
  ASSERT_TRUE(Game_ApplyPendingLoad());
  EXPECT_EQ(g_RunnerGlobals.score, 300);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
  ASSERT_NE(Buffer_Get(index), nullptr);  // a script's buffer is the script's to delete

  // A buffer deleted between the request and the step is noticed, not read.
  ChangeGame();
  ASSERT_EQ(Call("game_load_buffer", Number(index)), 1.0);
  Buffer_Delete(index);
  EXPECT_FALSE(Game_ApplyPendingLoad());
  ExpectChangedGame();
  EXPECT_EQ(Call("game_save_buffer", Number(index)), 0.0);
}

TEST_F(GameSaveTest, PointersAreSavedWithoutTheirAddresses) {
  StartGame();
  // A member and a global holding addresses of this run, as buffer_get_address gives them.
  uint8_t first[8] = {}, second[8] = {};
  const auto holdPointer = [](void* p) {
    RValue v;
    RValue_InitPointer(&v, p);
    return script::Value::Adopt(v);
  };
  const auto save = [&](void* p) {
    script::Member(Instance_FindById(100001), v_hp) = holdPointer(p);
    script::Global(g_level) = holdPointer(p);
    const int32_t index = Buffer_Create(64, eBuffer_Grow, 1);
    EXPECT_EQ(Call("game_save_buffer", Number(index)), 1.0);
    const IBuffer* b = Buffer_Get(index);
    std::string bytes(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_UsedSize));
    Buffer_Delete(index);
    return bytes;
  };
  const std::string a = save(first), b = save(second);
  EXPECT_EQ(a, b) << "the same game saves the same bytes";
  const uintptr_t address = reinterpret_cast<uintptr_t>(first);
  EXPECT_EQ(a.find(std::string(reinterpret_cast<const char*>(&address), sizeof address)), std::string::npos);
}

TEST_F(GameSaveTest, AFailedBufferSaveLeavesTheBufferAsItWas) {
  StartGame();
  Run_Room->m_physics = true;  // a room that cannot be saved: the save fails after its header
  for (const bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "growing buffer" : "wrapping buffer");
    // Bytes a script wrote, with the position inside them.
    const int32_t index = Buffer_Create(grows ? 16 : 64, grows ? eBuffer_Grow : eBuffer_Wrap, 1);
    IBuffer* b = Buffer_Get(index);
    for (int32_t k = 0; k < 12; ++k) b->m_pData[k] = uint8_t(0xA0 + k);
    b->m_UsedSize = 12;
    b->m_Position = 4;
    const std::vector<uint8_t> before(b->m_pData, b->m_pData + 12);
    // Whether the report throws into the script or is only shown.
    for (const bool throws : {true, false}) {
      g_bExceptionsEnabled = throws;
      double result = -1;
      EXPECT_EQ(testing_core::ErrorOf([&] { result = Call("game_save_buffer", Number(index)); }),
                throws ? "ERROR: game_save unavailable for rooms using physics" : "");
      if (!throws) {
        EXPECT_EQ(result, 0.0);
      }
      b = Buffer_Get(index);
      EXPECT_EQ(b->m_Position, 4);
      EXPECT_EQ(b->m_UsedSize, 12);
      EXPECT_EQ(std::vector<uint8_t>(b->m_pData, b->m_pData + 12), before);
    }
    g_bExceptionsEnabled = true;
    Buffer_Delete(index);
  }
  Run_Room->m_physics = false;
}

TEST_F(GameSaveTest, ASaveOfAGameWithOtherGlobalsReportsTheChangeAndEmptiesTheQueue) {
  StartGame();
  const int32_t other = Buffer_Create(64, eBuffer_Grow, 1);
  Game_SaveHeader(Buffer_Get(other));
  RValue count;
  RValue_InitReal(&count, Variable_GlobalNameCount() + 1);
  Buffer_Get(other)->Write(eBuffer_S32, &count);
  ChangeGame();
  ASSERT_EQ(Call("game_load_buffer", Number(other)), 1.0);
  EXPECT_EQ(testing_core::ErrorOf([] { Game_ApplyPendingLoad(); }), "Save game format has changed");
  ExpectChangedGame();
  // The next step meets no load, and a new request is taken rather than refused as queued.
  EXPECT_FALSE(Game_ApplyPendingLoad());
  const int32_t good = Buffer_Create(64, eBuffer_Grow, 1);
  ASSERT_EQ(Call("game_save_buffer", Number(good)), 1.0);
  TakeDebug();
  EXPECT_EQ(Call("game_load_buffer", Number(good)), 1.0);
  EXPECT_EQ(TakeDebug(), "");
  EXPECT_TRUE(Game_ApplyPendingLoad());
}

}  // namespace game_save_test
}  // namespace
