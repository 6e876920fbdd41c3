// The runner's process entry on packed game files: a damaged file stops start-up with its load
// error and exit code 1, whichever pass finds the damage, and nothing of the game runs; a run in a
// window runs frames until the game ends (or the window is closed, which exits with 0), then Room
// End and Game End, while "-headless" only starts the game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/Run_Room.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Header.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "datapack/ShaderCompiler.h"
#include "datapack/TexturePacker.h"
#include "draw/Draw_Primitives.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/VertexFormat.h"
#include "library/DS_Handles.h"
#include "objects/Instance_Class.h"
#include "library/http_test_server.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/window.h"
#include "room/Room_AppSurface.h"
#include "room/View_Port.h"
#include "script/Script.h"
#include "vm/Debug_Link.h"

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

// The colour game's one object prints the draw colour as the game starts (the game's end puts the
// text and draw state back to their defaults).
QVL_EVENT(obj_colour, Create, 0) { std::fprintf(stderr, "draw colour %08x\n", Draw_GetColour()); }

// The first-use game's one object says which sprite and mask the packer gave it by name.
QVL_EVENT(obj_firstuse, Create, 0) {
  const CInstance* inst = static_cast<CInstance*>(self);
  std::fprintf(stderr, "sprite %d mask %d room %d\n", inst->i_spriteindex, inst->i_maskindex, Run_RoomIndex);
}

using testing_runner::CallBuiltin;

// Zips a file of the game's folder into the save area and ends the game in the same Create event:
// the save is still queued (its source load, then the build and write jobs) when the game ends.
QVL_EVENT(obj_zipend, Create, 0) {
  const script::Value zip = CallBuiltin(self, "zip_create", {});
  CallBuiltin(self, "zip_add_file", {zip, script::Value("inner.txt"), script::Value("source.txt")});
  CallBuiltin(self, "zip_save", {zip, script::Value("saved.zip")});
  CallBuiltin(self, "game_end", {});
}

// The game of the shutdown run: its one instance asks nine requests of a server that holds every
// answer, eight of them running and one waiting for a thread. The request threads connect in their
// own time, so the game ends at the first step after the server holds eight (or after 5 s without).
std::string g_mainHttpUrl;
testing_http::TestServer* g_mainHttpServer = nullptr;
std::chrono::steady_clock::time_point g_mainHttpStarted, g_mainHttpEnded;
QVL_FUNCTION(http_get);

QVL_EVENT(obj_mainhttp, Create, 0) {
  QVL_FRAME;
  g_mainHttpStarted = std::chrono::steady_clock::now();
  for (int i = 0; i < 9; ++i) script::Call(self, other, fn_http_get, (g_mainHttpUrl + std::to_string(i)).c_str());
}
QVL_EVENT(obj_mainhttp, Step, 0) {
  const auto now = std::chrono::steady_clock::now();
  if (g_mainHttpServer->Arrivals().size() >= 8 || now - g_mainHttpStarted > std::chrono::seconds(5)) {
    g_mainHttpEnded = now;
    g_RoomChange = kMainEndGameEnds;
  }
}

// Makes a vertex buffer and a vertex format and leaves them to the game's end.
int32_t g_mainVertexBuffer = -1;
int32_t g_mainVertexFormat = -1;
QVL_EVENT(obj_vbuffers, Create, 0) {
  g_mainVertexBuffer = int32_t(CallBuiltin(self, "vertex_create_buffer", {}).Real());
  CallBuiltin(self, "vertex_format_begin", {});
  CallBuiltin(self, "vertex_format_add_position", {});
  CallBuiltin(self, "vertex_format_add_colour", {});
  g_mainVertexFormat = int32_t(CallBuiltin(self, "vertex_format_end", {}).Real());
}

// Makes one structure of every kind, with texts and a list nested in a map, and leaves them all to
// the game's end; the tables and handles are noted. (A headless run ends without the last
// collection: what the collector holds stays to the process's end.)
std::vector<std::pair<DsHandleTable*, int32_t>> g_mainStructures;
QVL_EVENT(obj_dsleft, Create, 0) {
  const auto made = [&](DsHandleTable& table, const char* create, std::initializer_list<script::Value> args = {}) {
    const script::Value handle = CallBuiltin(self, create, args);
    g_mainStructures.emplace_back(&table, int32_t(handle.Real()));
    return handle;
  };
  const script::Value map = made(DS_MapTable(), "ds_map_create");
  CallBuiltin(self, "ds_map_add", {map, "text", "a text of the map"});
  CallBuiltin(self, "ds_map_add_list", {map, "nested", made(DS_ListTable(), "ds_list_create")});
  CallBuiltin(self, "ds_list_add", {made(DS_ListTable(), "ds_list_create"), "a text of the list", 2});
  CallBuiltin(self, "ds_stack_push", {made(DS_StackTable(), "ds_stack_create"), "a text of the stack"});
  CallBuiltin(self, "ds_queue_enqueue", {made(DS_QueueTable(), "ds_queue_create"), "a text of the queue"});
  CallBuiltin(self, "ds_grid_set", {made(DS_GridTable(), "ds_grid_create", {3, 2}), 1, 1, "a text of the grid"});
  CallBuiltin(self, "ds_priority_add", {made(DS_PriorityTable(), "ds_priority_create"), "a text of the queue", 1});
}

// Posts a map of one entry as asynchronous event 70 from script code: the Async event reads it
// through async_load, and the step after it finds the map destroyed.
double g_asyncMap = -1;
std::string g_asyncSeen;
int g_asyncSteps = 0;
QVL_EVENT(obj_asyncpost, Create, 0) {
  g_asyncMap = CallBuiltin(self, "ds_map_create", {}).Real();
  CallBuiltin(self, "ds_map_add", {g_asyncMap, "said", "hello"});
  CallBuiltin(self, "event_perform_async", {70, g_asyncMap});
}
QVL_EVENT(obj_asyncpost, Other, 70) {
  const script::Value load = script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")});
  g_asyncSeen += std::string(CallBuiltin(self, "ds_map_find_value", {load, "said"}).Text()) +
                 (load.Real() == g_asyncMap ? " (the posted map) " : " (another map) ");
}
QVL_EVENT(obj_asyncpost, Step, 0) {
  if (++g_asyncSteps < 3) return;
  std::fprintf(stderr, "async seen: %smap exists after: %g\n", g_asyncSeen.c_str(),
               CallBuiltin(self, "ds_exists", {g_asyncMap, 1}).Real());
  g_RoomChange = kMainEndGameEnds;
}

// Crashes the runner while the game starts.
QVL_EVENT(obj_crash, Create, 0) {
  QVL_FRAME;
  std::raise(SIGSEGV);
}

// Says what the gamepads hold at the game's start: the slot count and the newest database rows.
QVL_EVENT(obj_padmaps, Create, 0) {
  const std::string all = CallBuiltin(self, "gamepad_get_hardware_mappings", {}).Text();
  const double slots = CallBuiltin(self, "gamepad_get_device_count", {}).Real();
  std::fprintf(stderr, "slots %d newest %s\n", int(slots), all.substr(0, all.find('\n')).c_str());
}


// ---- What a relaunched game ("-exit") starts with ----
// Each row is a piece of the game state that start-up resets: the first game changes it (as it
// runs, or at its Game End for state the frames would put back themselves), the game run next by
// "-exit" reads it, in its Create event or after its first frame.
script::Value RelaunchVar(TdObjectBase* self, const char* name) {
  return script::Builtin(self, NameIdRecord{name, BuiltinVar_Find(name)}).Get();
}
void SetRelaunchVar(TdObjectBase* self, const char* name, const script::Value& value) {
  script::Builtin(self, NameIdRecord{name, BuiltinVar_Find(name)}) = value;
}
std::string RelaunchNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
int g_relaunchDraws = 0;
int g_relaunchSteps = 0;
enum class RelaunchWhen { kCreate, kGameEnd, kAfterFrame };
struct RelaunchRow {
  const char* item;
  RelaunchWhen changed;                         // in the first game
  void (*change)(TdObjectBase* self);
  RelaunchWhen read;                            // in the second game
  std::string (*value)(TdObjectBase* self);
  const char* startUp;                          // what a new process reads
};
const RelaunchRow kRelaunchRows[] = {
    {"Draw events", RelaunchWhen::kCreate, [](TdObjectBase* self) { CallBuiltin(self, "draw_enable_drawevent", {false}); },
     RelaunchWhen::kAfterFrame, [](TdObjectBase*) { return std::string(g_relaunchDraws > 0 ? "run" : "never run"); }, "run"},
    {"score", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "score", 42); }, RelaunchWhen::kCreate,
     [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "score").Real()); }, "0"},
    {"lives", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "lives", 3); }, RelaunchWhen::kCreate,
     [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "lives").Real()); }, "-1"},
    {"health", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "health", 7.5); }, RelaunchWhen::kCreate,
     [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "health").Real()); }, "100"},
    {"show_score", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "show_score", false); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "show_score").Real()); }, "1"},
    {"show_lives", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "show_lives", true); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "show_lives").Real()); }, "0"},
    {"show_health", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "show_health", true); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "show_health").Real()); }, "0"},
    {"caption_score", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "caption_score", "Points: "); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return "'" + std::string(RelaunchVar(self, "caption_score").Text()) + "'"; },
     "''"},
    {"caption_lives", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "caption_lives", "Tries: "); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return "'" + std::string(RelaunchVar(self, "caption_lives").Text()) + "'"; },
     "''"},
    {"caption_health", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "caption_health", "Energy: "); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return "'" + std::string(RelaunchVar(self, "caption_health").Text()) + "'"; },
     "'Health: '"},
    {"transition_kind", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "transition_kind", 5); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "transition_kind").Real()); }, "0"},
    {"cursor_sprite", RelaunchWhen::kCreate, [](TdObjectBase* self) { SetRelaunchVar(self, "cursor_sprite", 0); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "cursor_sprite").Real()); }, "-1"},
    // The room drawing puts view_current back to 0 after each frame: left at 3 as an error in a
    // view's Draw event would leave it.
    {"view_current", RelaunchWhen::kGameEnd, [](TdObjectBase*) { g_ViewCurrent = 3; }, RelaunchWhen::kCreate,
     [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "view_current").Real()); }, "0"},
    {"drawn frames", RelaunchWhen::kCreate, [](TdObjectBase*) {}, RelaunchWhen::kCreate,
     [](TdObjectBase*) { return RelaunchNumber(Run_GetDrawnFrames()); }, "0"},
    {"game_id", RelaunchWhen::kCreate, [](TdObjectBase*) {}, RelaunchWhen::kCreate,
     [](TdObjectBase* self) { return RelaunchNumber(RelaunchVar(self, "game_id").Real()); }, "0"},
    {"application surface", RelaunchWhen::kCreate, [](TdObjectBase* self) { CallBuiltin(self, "application_surface_enable", {false}); },
     RelaunchWhen::kCreate, [](TdObjectBase* self) { return RelaunchNumber(CallBuiltin(self, "application_surface_is_enabled", {}).Real()); },
     "1"},
    {"application surface drawing", RelaunchWhen::kCreate,
     [](TdObjectBase* self) { CallBuiltin(self, "application_surface_draw_enable", {false}); }, RelaunchWhen::kCreate,
     [](TdObjectBase*) { return RelaunchNumber(g_AppSurface.automaticDraw); }, "1"},
    // Left set as by a pass that ends without ending its game ("-headless"): the next game would
    // then not start its first room at all.
    {"game running", RelaunchWhen::kGameEnd, [](TdObjectBase*) { g_GameRunning = true; }, RelaunchWhen::kAfterFrame,
     [](TdObjectBase*) { return RelaunchNumber(g_GameRunning); }, "1"},
    {"debugger pause", RelaunchWhen::kGameEnd, [](TdObjectBase*) { g_DebugLink.paused = true; }, RelaunchWhen::kCreate,
     [](TdObjectBase*) { return RelaunchNumber(g_DebugLink.paused); }, "0"},
    {"quit requested", RelaunchWhen::kGameEnd, [](TdObjectBase*) { g_QuitRequested = true; }, RelaunchWhen::kCreate,
     [](TdObjectBase*) { return RelaunchNumber(g_QuitRequested); }, "0"},
};
std::string g_relaunchRead;
int g_relaunchMismatches = 0, g_relaunchRowsRead = 0;
void ChangeRelaunchRows(TdObjectBase* self, RelaunchWhen when) {
  for (const RelaunchRow& row : kRelaunchRows)
    if (row.changed == when) row.change(self);
}
void ReadRelaunchRows(TdObjectBase* self, RelaunchWhen when) {
  for (const RelaunchRow& row : kRelaunchRows) {
    if (row.read != when) continue;
    const std::string value = row.value(self);
    ++g_relaunchRowsRead;
    if (value != row.startUp) {
      ++g_relaunchMismatches;
      g_relaunchRead += std::string(row.item) + ": " + value + ", a new process has " + row.startUp + "\n";
    }
  }
}
// The first game changes the rows and ends after two frames.
QVL_EVENT(obj_relaunch_first, Create, 0) { ChangeRelaunchRows(self, RelaunchWhen::kCreate); }
QVL_EVENT(obj_relaunch_first, Step, 0) {
  if (++g_relaunchSteps == 2) g_RoomChange = kMainEndGameEnds;
}
QVL_EVENT(obj_relaunch_first, Other, 3) { ChangeRelaunchRows(self, RelaunchWhen::kGameEnd); }
// The game run next reads them, and ends after its second step.
QVL_EVENT(obj_relaunch_next, Create, 0) {
  g_relaunchSteps = 0;
  ReadRelaunchRows(self, RelaunchWhen::kCreate);
}
QVL_EVENT(obj_relaunch_next, Draw, 0) { ++g_relaunchDraws; }
QVL_EVENT(obj_relaunch_next, Step, 0) {
  if (++g_relaunchSteps < 2) return;
  ReadRelaunchRows(self, RelaunchWhen::kAfterFrame);
  std::fprintf(stderr, "%srows read %d of %zu, %d unlike a new process\n", g_relaunchRead.c_str(), g_relaunchRowsRead,
               std::size(kRelaunchRows), g_relaunchMismatches);
  g_RoomChange = kMainEndGameEnds;
}

// ---- Stop signals end the game with its files written ----
// Opens an ini file and a text file and writes to both, leaving them open for the game's end.
QVL_EVENT(obj_stopwrites, Create, 0) {
  CallBuiltin(self, "ini_open", {"stop.ini"});
  CallBuiltin(self, "ini_write_string", {"kept", "on", "the stop"});
  const script::Value file = CallBuiltin(self, "file_text_open_write", {"stop.txt"});
  CallBuiltin(self, "file_text_write_string", {file, "written at the stop"});
}
QVL_EVENT(obj_stopwrites, Other, 3) { std::fprintf(stderr, "game end ran\n"); }

// Says what the window's pointer is once the game runs.
QVL_EVENT(obj_cursorshow, Create, 0) {
  std::fprintf(stderr, "flags %u window_get_cursor %g pointer %s\n", GameData_Header().windowFlags,
               CallBuiltin(self, "window_get_cursor", {}).Real(),
               plat::Window_NullRecord().cursor == plat::kCursorHidden ? "hidden" : "shown");
}

namespace {

namespace fs = std::filesystem;
using testing_runner::CompiledEntries;
using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

constexpr uint32_t kAccessBits = 0xA0000000u;

uint32_t U32At(const std::vector<uint8_t>& image, size_t offset) {
  uint32_t v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}
void SetU32(std::vector<uint8_t>& image, size_t offset, uint32_t v) { std::memcpy(image.data() + offset, &v, 4); }

// File offset of a chunk's data.
size_t ChunkDataAt(const std::vector<uint8_t>& image, const char (&tag)[5]) {
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + U32At(image, pos + 4))
    if (std::memcmp(image.data() + pos, tag, 4) == 0) return pos + 8;
  ADD_FAILURE() << "no chunk " << tag;
  return 0;
}

// A room to start: a game that enters none did not start.
void AddRoom(datapack::GameDescription& game) {
  datapack::RoomInfo room;
  room.name = "rm_main";
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  game.header.roomOrder = {0};
}

// A game of the current layout: one code entry using x twice, y once and a builtin once.
datapack::GameDescription GameDescription() {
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
  AddRoom(game);
  return game;
}
std::vector<uint8_t> Game() { return datapack::BuildGameData(GameDescription()); }

// obj_mainend with its compiled handlers: it ends the game on its third step.
datapack::ObjectInfo MainEndObject() {
  return HandlerObject("obj_mainend", {{kEventCreate, 0}, {kEventStep, 0}, {kEventOther, kOtherGameStart},
                                       {kEventOther, kOtherGameEnd}, {kEventOther, kOtherRoomStart},
                                       {kEventOther, kOtherRoomEnd}});
}

std::vector<uint8_t> EndingGame() { return OneObjectGame("runner_main_end", MainEndObject()); }


// Places of the records in Game(): VARI records of 20 bytes after a 12-byte head, FUNC records
// of 12 bytes after a count; each record ends with its reference count and first reference.
size_t XCount(const std::vector<uint8_t>& im) { return ChunkDataAt(im, "VARI") + 12 + 12; }
size_t YCount(const std::vector<uint8_t>& im) { return XCount(im) + 20; }
size_t FCount(const std::vector<uint8_t>& im) { return ChunkDataAt(im, "FUNC") + 4 + 4; }

// Grows the last chunk (the strings) by four zero bytes.
void GrowStrings(std::vector<uint8_t>& im) {
  const size_t strg = ChunkDataAt(im, "STRG");
  im.insert(im.end(), 4, 0);
  SetU32(im, strg - 4, U32At(im, strg - 4) + 4);
  SetU32(im, 4, uint32_t(im.size() - 8));
}

class RunnerMainTest : public testing_runner::RunnerFolderTest {
 protected:
  RunnerMainTest() : RunnerFolderTest("runner_main_test_") {}

  // The runner as a user starts it, with the consoles copied to standard error.
  static int Run(const std::string& game) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless", "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return Runner_Main(int(argv.size()), argv.data());
  }
  // The full game of kFullManifest (its files written beside it) with this executable's compiled
  // code entries and one more instance of `object` in its room.
  datapack::GameDescription FullGameWith(const datapack::ObjectInfo& object);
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
    game.header.roomOrder = {0};
    game.options.emplace();
    if (c.constant != nullptr) game.options->constants = {{"@@DrawColour", c.constant}};
    datapack::CodeInfo code;
    code.entries = CompiledEntries();
    game.code = code;
    game.objects = std::vector<std::optional<datapack::ObjectInfo>>{HandlerObject("obj_colour", {{kEventCreate, 0}})};
    datapack::RoomInfo room;
    room.name = "rm_colour";
    datapack::RoomInstanceInfo instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances = {instance};
    game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
    const std::string file = Write("colour.win", datapack::BuildGameData(game));
    const auto run = [&] { std::exit(Run(file)); };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string("draw colour ") + c.colour);
  }
}

// Skeleton sprites whose skeleton files the skeleton runtime refuses are reported each with the
// reader's reason; once the game started, the count and the last of them come as one runtime
// error that stops the run. A skeleton block whose texts run past the chunk stops start-up with its
// load error.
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
  datapack::SpriteInfo cape = hero;
  cape.name = "spr_cape";
  game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{hero, cape};
  AddRoom(game);
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  const std::string refused = Write("skeleton.win", image);
  const std::string reason = "skeleton: line 1: the skeleton: needs \"rig\": 1 \\(the format version\\)";
  // No event runs when the count is reported: the report is headed by its text alone, as the load's
  // errors are, not by an event and object.
  EXPECT_EXIT(std::exit(Run(refused)), ::testing::ExitedWithCode(1),
              ::testing::AllOf(
                  ::testing::ContainsRegex(
                      "!{77}\r?\n!{77}\r?\nSpine Error Detected: spr_hero - " + reason + "\r?\n!{77}(.|\n)*" +
                      "Spine Error Detected: spr_cape - " + reason + "(.|\n)*Run_Start(.|\n)*" +
                      "ERROR!!! :: #{92}\r?\nSpine Errors Detected: 2 errors found - last error:\r?\nSpine Error Detected: "
                      "spr_cape - " + reason + "\r?\n\r?\n see console output for further errors"),
                  ::testing::Not(::testing::HasSubstr("for object"))));
  // The record: 60 bytes, version, type, speed, speed type, sequence and nine-slice offsets, the page
  // count (0), then the block's version, a reserved word and the description's length.
  const size_t record = U32At(image, ChunkDataAt(image, "SPRT") + 4);
  SetU32(image, record + 60 + 4 * 9, 0x7FFFFFF0u);
  const std::string bad = Write("damaged.win", image);
  EXPECT_EXIT(std::exit(Run(bad)), ::testing::ExitedWithCode(1),
              "Error on load\r?\nSPRT chunk: skeleton texts at [0-9]+ runs? past the end of the chunk(.|\n)*Failed to load the game");
}

// "-oldexec": no code entry runs, and each counts as having run: the game still starts.
TEST_F(RunnerMainDeathTest, OldExecRunsNoCodeOfTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("ending.win", EndingGame());
  const auto run = [&](bool oldExec) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless"};
    if (oldExec) args.push_back("-oldexec");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "ran: %s.\n", g_mainEndRan.c_str());
    std::exit(code);
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "ran: create game-start room-start \\.\n");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "ran: \\.\n");
}

// event_perform_async from a Create event: the next asynchronous pass gives the map to the Async
// event as async_load, once, and destroys it after.
TEST_F(RunnerMainDeathTest, AnAsyncEventPostedByScriptSeesItsMapOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("async.win", OneObjectGame("runner_main_async", HandlerObject("obj_asyncpost", {
      {kEventCreate, 0}, {kEventStep, 0}, {kEventOther, 70}})));
  const auto run = [&] {
    std::vector<std::string> args = {"runner", "-game", game};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "async seen: hello \\(the posted map\\) map exists after: 0\n");
}

// A crash while the game starts writes the report into "-minidumpdir"; "-fullminidump" adds every
// thread's backtrace (the job workers' among them) and the memory map beside it.
TEST_F(RunnerMainDeathTest, AFullDumpAddsTheThreadsAndTheMemoryMapBesideTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("crash.win", OneObjectGame("runner_main_crash", HandlerObject("obj_crash", {{kEventCreate, 0}})));
  for (const char* option : {"-fullminidump", "-minidump"}) {
    SCOPED_TRACE(option);
    const fs::path dumps = dir_ / option;
    const auto run = [&] {
      std::vector<std::string> args = {"runner", "-game", game, option, "-minidumpdir", dumps.string(), "-headless"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      std::exit(Runner_Main(int(argv.size()), argv.data()));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");  // the report's own lines go to standard output
    std::vector<std::string> names;
    if (fs::exists(dumps))
      for (const auto& e : fs::directory_iterator(dumps)) names.push_back(e.path().filename().string());
    const bool full = std::string(option) == "-fullminidump";
    ASSERT_EQ(names.size(), full ? 3u : 1u) << ::testing::PrintToString(names);
    std::string report;
    for (const std::string& n : names)
      if (n.find(".threads.") == std::string::npos && n.find(".maps.") == std::string::npos) report = n;
    ASSERT_FALSE(report.empty());
    std::ifstream in(dumps / report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("qvl_Object_obj_crash_Create_0"), std::string::npos) << text;
    if (!full) continue;
    const std::string stem = report.substr(0, report.size() - 4);
    std::ifstream threadsIn(dumps / (stem + ".threads.txt")), mapsIn(dumps / (stem + ".maps.txt"));
    const std::string threads((std::istreambuf_iterator<char>(threadsIn)), std::istreambuf_iterator<char>());
    const std::string maps((std::istreambuf_iterator<char>(mapsIn)), std::istreambuf_iterator<char>());
    size_t listed = 0;
    for (size_t at = threads.find("\nThread "); at != std::string::npos; at = threads.find("\nThread ", at + 1)) ++listed;
    EXPECT_GT(listed, 1u) << threads;
    EXPECT_NE(threads.find(" (crashed):\n"), std::string::npos) << threads;
    EXPECT_EQ(threads.find("(no answer)"), std::string::npos) << threads;
    EXPECT_NE(maps.find("[stack]"), std::string::npos);
  }
}

// A "-minidumpdir" that cannot be made (its parent is a file) leaves the report on standard output,
// and the threads' backtraces and the memory map of a full dump go there with it.
TEST_F(RunnerMainDeathTest, AFullDumpThatCannotBeWrittenGoesWhereTheReportGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("crash.win", OneObjectGame("runner_main_crash", HandlerObject("obj_crash", {{kEventCreate, 0}})));
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  const fs::path dumps = blocker / "dumps", out = dir_ / "stdout.txt";
  const auto run = [&] {
    std::FILE* file = std::fopen(out.c_str(), "w");
    if (file == nullptr || dup2(fileno(file), STDOUT_FILENO) < 0) std::_Exit(3);
    std::vector<std::string> args = {"runner", "-game", game, "-fullminidump", "-minidumpdir", dumps.string(), "-headless"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string failed = "CreateFile " + dumps.string() + "/";
  const size_t report = text.find("qvl_Object_obj_crash_Create_0");
  const size_t threads = text.find("Every thread:\n"), maps = text.find("Memory map:\n");
  ASSERT_NE(report, std::string::npos) << text;
  ASSERT_NE(threads, std::string::npos) << text;
  ASSERT_NE(maps, std::string::npos) << text;
  EXPECT_LT(report, threads);
  EXPECT_LT(threads, maps);
  EXPECT_NE(text.find(".threads.txt failed."), std::string::npos) << text;
  EXPECT_NE(text.find(".maps.txt failed."), std::string::npos) << text;
  size_t failures = 0;
  for (size_t at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1)) ++failures;
  EXPECT_EQ(failures, 3u) << "the report and both parts: " << text;
  EXPECT_NE(text.find(" (crashed):\n", threads), std::string::npos) << text;
  EXPECT_NE(text.find("[stack]", maps), std::string::npos) << text;
  EXPECT_EQ(text.find("Crash report part written"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dumps));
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
       [](auto& im) { SetU32(im, XCount(im) + 4, uint32_t(ChunkDataAt(im, "STRG"))); },
       "VARI chunk: reference 0 of 2 at offset [0-9]+ lies outside the code"},
      {"variable chain coming back to a place", [](auto& im) { SetU32(im, XCount(im), 3); },
       "VARI chunk: reference 2 of 3 at offset [0-9]+ comes back to a place the chain has visited"},
      {"two variable chains sharing a place", [](auto& im) { SetU32(im, YCount(im) + 4, U32At(im, XCount(im) + 4)); },
       "VARI chunk: reference 0 of 1 at offset [0-9]+ patches a word that another reference chain patches"},
      {"string length past its text",
       [](auto& im) {
         GrowStrings(im);
         const size_t strg = ChunkDataAt(im, "STRG");
         const uint32_t last = U32At(im, strg + 4 * U32At(im, strg));
         SetU32(im, last, U32At(im, last) + 2);
       },
       "STRG chunk: string [0-9]+ at offset [0-9]+: a NUL byte"},
      {"string entries overlapping",
       [](auto& im) {
         const size_t strg = ChunkDataAt(im, "STRG");
         SetU32(im, strg + 8, U32At(im, strg + 4));
       },
       "STRG chunk: string [0-9]+ at offset [0-9]+ overlaps string"},
      {"no header chunk", [](auto& im) { std::memcpy(im.data() + 8, "XXXX", 4); },
       "The game file has no header chunk"},
      // The walk then finds the room chunk's last word where the next tag should be.
      {"chunk size short of its data",
       [](auto& im) { SetU32(im, ChunkDataAt(im, "ROOM") - 4, U32At(im, ChunkDataAt(im, "ROOM") - 4) - 4); },
       "Chunk ROOM at offset [0-9]+: data size [0-9]+ does not end at a chunk header \\(no chunk tag at offset [0-9]+\\)"},
      // Second pass: function chains and code entries.
      {"function chain coming back to a place", [](auto& im) { SetU32(im, FCount(im), 2); },
       "FUNC chunk: reference 1 of 2 at offset [0-9]+ comes back to a place the chain has visited"},
      // The new layout patches the call's operand word itself: x's first operand is one word on.
      {"function place on a variable's word", [](auto& im) { SetU32(im, FCount(im) + 4, U32At(im, XCount(im) + 4) + 4); },
       "FUNC chunk: reference 0 of 1 at offset [0-9]+ patches a word that another reference chain patches"},
      {"bytecode cutting its last instruction",
       [](auto& im) {
         const uint32_t entry = U32At(im, ChunkDataAt(im, "CODE") + 4);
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

// A function name that cannot be bound stops the load after the device (its white-pixel texture)
// and the timelines were made: the message, then the failed start-up and its teardown, exit code
// 1. Under the sanitizers a run that skipped the teardown fails with the leak report.
TEST_F(RunnerMainDeathTest, AnUnboundFunctionNameStopsTheLoadAndTearsDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::GameDescription game = GameDescription();
  game.code->functions = {""};
  datapack::TimelineInfo timeline;
  timeline.name = "tl_once";
  timeline.moments = {datapack::TimelineMomentInfo{1, 0, true}};
  game.timelines = std::vector<std::optional<datapack::TimelineInfo>>{timeline};
  const std::string file = Write("game.win", datapack::BuildGameData(game));
  EXPECT_EXIT(std::exit(Run(file)), ::testing::ExitedWithCode(1),
              ::testing::AllOf(::testing::ContainsRegex("Error on load\r?\nUnable to find function \r?\n"),
                               ::testing::HasSubstr("Failed to load the game"),
                               ::testing::Not(::testing::HasSubstr("LeakSanitizer"))));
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

// The game that "-exit" runs next starts from the state a new process starts from, whatever the
// first game changed: its Draw events run though the first turned them off, and every other piece
// of the game state that start-up resets reads its start-up value.
TEST_F(RunnerMainDeathTest, AGameRunByExitStartsFromTheStartUpState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string first = Write("first.win", OneObjectGame("runner_main_relaunch_first",
                                                             HandlerObject("obj_relaunch_first", {{kEventCreate, 0},
                                                                                                  {kEventStep, 0},
                                                                                                  {kEventOther, kOtherGameEnd}}),
                                                             [](datapack::GameDescription& game) { game.header.gameId = 4242; }));
  const std::string next = Write("next.win", OneObjectGame("runner_main_relaunch_next",
                                                           HandlerObject("obj_relaunch_next", {{kEventCreate, 0},
                                                                                               {kEventStep, 0},
                                                                                               {kEventDraw, 0}})));
  const auto run = [&] {
    Runner_SetWindowLayer(&plat::Window_NullOps());  // frames run: no "-headless"
    std::vector<std::string> args = {"runner", "-game", first, "-exit", next};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "rows read " + std::to_string(std::size(kRelaunchRows)) + " of " +
                  std::to_string(std::size(kRelaunchRows)) + ", 0 unlike a new process\n");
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

// The user closes the window after the first frame: the runner prints the game-end line a
// launching tool reads, ends the game (Room End, Game End) and exits with 0, as after any quit.
const plat::WindowOps* g_closingBase = nullptr;
bool g_closePosted = false;
void ClosingPump() {
  if (!g_closePosted && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    plat::WindowMessage close;
    close.kind = plat::WindowMessageKind::kClose;
    g_closingBase->postMessage(g_MainWindow, close);
    g_closePosted = true;
  }
  g_closingBase->pumpMessages();
}

TEST_F(RunnerMainDeathTest, ClosingTheWindowPrintsTheGameEndLineAndExitsWith0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("closing.win", EndingGame());
  const auto run = [&] {
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    g_closingBase = &plat::Window_NullOps();
    static plat::WindowOps closing = *g_closingBase;
    closing.pumpMessages = ClosingPump;
    Runner_SetWindowLayer(&closing);
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "ran: %s\n", g_mainEndRan.c_str());
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "###game_end###254\n(.|\n)*ran: create game-start room-start step room-end game-end \n");
}

// A stop signal while the frame loop runs: the game ends as on a quit request (Room End, Game End)
// and the runner exits with the game's code.
const plat::WindowOps* g_stoppingBase = nullptr;
void StoppingPump() {
  static bool raised = false;
  if (!raised && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    raised = true;
    std::raise(SIGTERM);
  }
  g_stoppingBase->pumpMessages();
}

// A dialog that waits for a user who never comes: it asks for SIGTERM as it opens and gives up a
// second later, which shows as exit code 99.
void HangingBox(const char* caption, const char* text, bool) {
  std::fprintf(stderr, "dialog up: %s %s\n", caption, text);
  std::thread([] { kill(getpid(), SIGTERM); }).detach();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fprintf(stderr, "the dialog was still up a second after SIGTERM\n");
  std::_Exit(99);
}
int HangingErrorDialog(const char* text, bool) {
  HangingBox("Code Error", text, true);
  return plat::kErrorDialogAbort;
}

TEST_F(RunnerMainDeathTest, StopSignalsEndTheRunnerInDialogsAndInTheFrameLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = (dir_ / "missing.win").string();
  std::vector<uint8_t> damagedImage = Game();
  std::memcpy(damagedImage.data() + 8, "XXXX", 4);  // no header chunk
  const std::string damaged = Write("damaged.win", damagedImage);
  const auto run = [&](const std::string& game, bool noErrors) {
    static const plat::DialogOps hanging = {HangingBox, HangingErrorDialog};
    plat::Dialog_SetOps(&hanging);
    Runner_SetWindowLayer(&plat::Window_NullOps());  // not headless: errors are shown in dialogs
    std::vector<std::string> args = {"runner", "-game", game};
    if (noErrors) args.push_back("-noerrors");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  // The missing file's dialog and the damaged file's: SIGTERM ends either with a failed run's code.
  EXPECT_EXIT(run(missing, false), ::testing::ExitedWithCode(1), "dialog up:  Unable to find game!!: " + missing);
  EXPECT_EXIT(run(damaged, false), ::testing::ExitedWithCode(1), "dialog up: .*has no header chunk");
  // "-noerrors" shows neither: the missing file is said once on stderr, and the save area that
  // cannot hold it before the header is read says nothing.
  EXPECT_EXIT(
      {
        testing::internal::CaptureStderr();
        const auto say = [&]() {
          const std::string err = testing::internal::GetCapturedStderr();
          size_t count = 0;
          for (size_t at = err.find("Unable to find game"); at != std::string::npos; at = err.find("Unable to find game", at + 1))
            ++count;
          std::fprintf(stderr, "reported %zu times, refusals %d, dialogs %d\n", count,
                       int(err.find("not allowing file operation") != std::string::npos),
                       int(err.find("dialog up") != std::string::npos));
        };
        static std::function<void()> atExit;
        atExit = say;
        std::atexit([] { atExit(); });
        run(missing, true);
      },
      ::testing::ExitedWithCode(1), "reported 1 times, refusals 0, dialogs 0");
  EXPECT_EXIT(run(damaged, true), ::testing::ExitedWithCode(1), "");  // the error is printed on stdout

  // In the frame loop the first signal is a quit request: the game ends and exits with its code.
  const std::string game = Write("stopping.win", EndingGame());
  const auto frames = [&] {
    std::vector<std::string> args = {"runner", "-game", game};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    g_stoppingBase = &plat::Window_NullOps();
    static plat::WindowOps stopping = *g_stoppingBase;
    stopping.pumpMessages = StoppingPump;
    Runner_SetWindowLayer(&stopping);
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "ran: %s\n", g_mainEndRan.c_str());
    std::exit(code);
  };
  EXPECT_EXIT(frames(), ::testing::ExitedWithCode(0), "ran: create game-start room-start step (step )?room-end game-end \n");
}

// Every stop signal takes the same way out of a running game: Room End and Game End run, and the
// shut-down writes the ini changes and the text the game left open, as a window closed would.
int g_stopSignal = SIGTERM;
void SignallingPump() {
  static bool raised = false;
  if (!raised && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    raised = true;
    std::raise(g_stopSignal);
  }
  g_stoppingBase->pumpMessages();
}

TEST_F(RunnerMainDeathTest, EveryStopSignalWritesWhatTheGameLeftOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("stopwrites.win", OneObjectGame("runner_main_stopwrites",
                                                                 HandlerObject("obj_stopwrites", {{kEventCreate, 0},
                                                                                                  {kEventOther, kOtherGameEnd}})));
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGHUP (the terminal closed)", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path saves = dir_ / ("xdg" + std::to_string(c.signal));
    const auto run = [&] {
      setenv("XDG_DATA_HOME", saves.c_str(), 1);
      g_stopSignal = c.signal;
      g_stoppingBase = &plat::Window_NullOps();
      static plat::WindowOps signalling = *g_stoppingBase;
      signalling.pumpMessages = SignallingPump;
      Runner_SetWindowLayer(&signalling);
      std::vector<std::string> args = {"runner", "-game", game};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      std::exit(Runner_Main(int(argv.size()), argv.data()));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "game end ran\n");
    const fs::path folder = saves / "runner_main_stopwrites";
    std::ifstream ini(folder / "stop.ini"), text(folder / "stop.txt");
    const std::string iniText((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    const std::string written((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(iniText.find("on=\"the stop\""), std::string::npos) << iniText;
    EXPECT_NE(iniText.find("[kept]"), std::string::npos) << iniText;
    EXPECT_EQ(written, "written at the stop");
  }
}

// A manifest written as the README's steps write one gives no window flags: the packed header
// holds the cursor flag and the pointer shows (the options' showCursor being on by default). Flags
// a manifest gives are packed as they stand.
TEST_F(RunnerMainDeathTest, AManifestWithoutWindowFlagsShowsThePointer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  const struct {
    const char* name;
    const char* header;   // after the name, in the manifest's header
    const char* options;  // the manifest's "options", or none
    const char* says;
  } cases[] = {
      {"a size without flags", R"(, "window": {"width": 320, "height": 240})", nullptr,
       "flags 32 window_get_cursor 0 pointer shown"},
      {"no window", "", nullptr, "flags 32 window_get_cursor 0 pointer shown"},
      {"no flags, the options hide the pointer", "", R"({"showCursor": false})",
       "flags 32 window_get_cursor 0 pointer hidden"},
      {"flags 0", R"(, "window": {"flags": 0})", nullptr, "flags 0 window_get_cursor -1 pointer hidden"},
      {"flags without the cursor", R"(, "window": {"flags": 64})", nullptr, "flags 64 window_get_cursor -1 pointer hidden"},
      {"flags with the cursor", R"(, "window": {"flags": 96})", nullptr, "flags 96 window_get_cursor 0 pointer shown"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest =
        std::string(R"({"header": {"version": 17, "name": "cursor_game")") + c.header + "}" +
        (c.options != nullptr ? std::string(R"(, "options": )") + c.options : std::string()) + R"(,
      "objects": [{"name": "obj_cursorshow", "events": [{"type": "Create", "code": "qvl_Object_obj_cursorshow_Create_0"}]}],
      "rooms": [{"name": "rm_cursor", "instances": [{"object": "obj_cursorshow"}]}]})";
    const fs::path in = dir_ / ("cursor" + std::to_string(n) + ".json"), out = dir_ / ("cursor" + std::to_string(n) + ".win");
    ++n;
    std::ofstream(in) << manifest;
    const auto [code, errors] = testing_runner::PackWithCodeList(in.string(), out.string(), list);
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EXIT(std::exit(Run(out.string())), ::testing::ExitedWithCode(0), c.says);
  }
}

// The start-up's console says which graphics device draws, and opening the audio device writes
// none of ALSA's own lines, whether a sound card is there or the runner falls back on the null
// device (which it says).
TEST_F(RunnerMainDeathTest, TheStartUpSaysWhichDevicesItUsesWithoutAlsaLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ofstream(dir_ / "quiet.json") << R"({"header": {"version": 17, "name": "quiet"}, "rooms": [{"name": "rm_quiet"}]})";
  const std::string game = (dir_ / "quiet.win").string(), in = (dir_ / "quiet.json").string();
  const char* pack[] = {"datapack", "-o", game.c_str(), in.c_str()};
  testing::internal::CaptureStdout();
  ASSERT_EQ(datapack::RunCommand(4, pack), 0);
  testing::internal::GetCapturedStdout();
  const auto run = [&] {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = Run(game);
    const std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
    const std::string all = err + out;
    std::fprintf(stderr, "alsa lines %d, device line %d\n", int(all.find("ALSA lib") != std::string::npos),
                 int(all.find("Graphics device: ") != std::string::npos));
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "alsa lines 0, device line 1");
}

// A zip saved in the same event that ends the game is still written: the runner's shut-down finishes
// the jobs and the file work queued for it before freeing what they use.
TEST_F(RunnerMainDeathTest, ASaveQueuedWhenTheGameEndsIsWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("zipping.win", OneObjectGame("runner_main_zip", HandlerObject("obj_zipend", {{kEventCreate, 0}})));
  std::ofstream(dir_ / "source.txt") << "queued at the end";
  const fs::path saves = dir_ / "xdg";
  const auto run = [&] {
    setenv("XDG_DATA_HOME", saves.c_str(), 1);
    std::exit(Run(game));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  fs::path saved;
  if (fs::exists(saves))
    for (const auto& e : fs::recursive_directory_iterator(saves))
      if (e.path().filename() == "saved.zip") saved = e.path();
  ASSERT_FALSE(saved.empty()) << "no saved.zip under " << saves;
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.rfind("PK\x03\x04", 0), 0u) << "a zip archive";
  EXPECT_NE(bytes.find("inner.txt"), std::string::npos);
}

// A game with one of every asset the loader makes something for: objects with a parent, a room
// with an instance, a timeline with a moment, a path, a sprite of two frames with a mask each, an
// embedded image, a shader with a uniform block, and the texture group of the pages.
constexpr const char* kFullVertex = R"(layout(std140) uniform Placement { vec2 shift; };
in vec3 in_POSITION0;
void main() { gl_Position = vec4(in_POSITION0.xy + shift, 0.0, 1.0); }
)";
constexpr const char* kFullPixel = R"(layout(std140) uniform Tint { vec4 colour; };
out vec4 fragColour;
void main() { fragColour = colour; }
)";
constexpr const char* kFullManifest = R"({
  "header": { "version": 17, "name": "runner_main_full", "roomOrder": ["rm_full"] },
  "code": ["qvl_GlobalScript_a"],
  "sprites": [{ "name": "spr_box", "frames": ["box.png", "box.png"], "origin": [2, 2],
                "masks": [["##..", "##..", "....", "...."], ["....", "....", "..##", "..##"]] }],
  "embeddedImages": [{ "name": "img_logo", "image": "logo.png" }],
  "objects": [{ "name": "obj_base", "sprite": 0 }, { "name": "obj_child", "parent": "obj_base" }],
  "paths": [{ "name": "pth_line", "points": [[0, 0], [16, 16]] }],
  "timelines": [{ "name": "tl_once", "moments": [{ "time": 1, "code": "qvl_GlobalScript_a" }] }],
  "shaders": [{ "name": "sh_tint", "vertex": "tint.vsh", "pixel": "tint.fsh" }],
  "rooms": [{ "name": "rm_full", "width": 64, "height": 64, "instances": [{ "object": "obj_child", "x": 8, "y": 8 }] }],
  "textureGroups": [{ "name": "Default", "textures": [0], "sprites": ["spr_box"] }]
})";

// A CODE chunk whose count was cut below the entries the game's events name is refused as a
// mismatched code table is, whatever the count.
TEST_F(RunnerMainDeathTest, ACodeTableCutShortOfItsEventsIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t firstEvent = uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_mainend_Create_0"));
  for (const uint32_t count : {0u, 1u, 2u, firstEvent}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> image = EndingGame();
    SetU32(image, ChunkDataAt(image, "CODE"), count);
    const std::string game = Write("cut.win", image);
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
                "Error on load\r?\nCODE chunk: the game names code entry [0-9]+, but the chunk holds " +
                    std::to_string(count) + " entries(.|\n)*Failed to load the game");
  }
}

// The full game runs its frames in the null window until obj_mainend ends it; the same file with
// a shader record pointing past the file is refused with everything before SHDR made (sprites,
// objects, paths, timelines). Under the sanitizers either run leaking anything fails its exit.
datapack::GameDescription RunnerMainTest::FullGameWith(const datapack::ObjectInfo& object) {
  const auto png = [&](const char* name, int32_t size, uint8_t shade) {
    Write(name, datapack::EncodePngRGBA(size, size, std::vector<uint8_t>(size_t(size) * size * 4, shade)));
  };
  png("box.png", 4, 0xC0);
  png("logo.png", 8, 0x80);
  std::ofstream(dir_ / "tint.vsh") << kFullVertex;
  std::ofstream(dir_ / "tint.fsh") << kFullPixel;
  datapack::GameDescription full;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kFullManifest, &full, &error, dir_.string())) << error;
  full.code->entries = CompiledEntries();
  (*full.timelines)[0]->moments[0].codeIndex = uint32_t(CompiledCode_FindCodeIndex("qvl_GlobalScript_a"));
  full.objects->push_back(object);
  datapack::RoomInstanceInfo instance;
  instance.object = int32_t(full.objects->size() - 1);
  instance.id = (*full.rooms)[0]->instances[0].id + 1;
  (*full.rooms)[0]->instances.push_back(instance);
  return full;
}

TEST_F(RunnerMainDeathTest, AFullGameAndAGameRefusedAfterItsAssetsLeaveNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An obj_mainend in the room ends the game.
  datapack::GameDescription full = FullGameWith(MainEndObject());
  std::vector<uint8_t> image = datapack::BuildGameData(full);
  const auto run = [&](const std::string& game) {
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "ran: %s\n", g_mainEndRan.c_str());
    std::exit(code);
  };
  const auto noLeak = ::testing::Not(::testing::HasSubstr("LeakSanitizer"));
  EXPECT_EXIT(run(Write("full.win", image)), ::testing::ExitedWithCode(0),
              ::testing::AllOf(::testing::HasSubstr("ran: create game-start room-start step step step room-end game-end"), noLeak));
  const size_t shdr = ChunkDataAt(image, "SHDR");
  SetU32(image, shdr + 4, uint32_t(image.size()));
  EXPECT_EXIT(run(Write("refused.win", image)), ::testing::ExitedWithCode(1),
              ::testing::AllOf(::testing::ContainsRegex("Error on load\r?\nSHDR chunk"), noLeak));
}

// A runtime error nothing catches, at room start, under "-noerrors": the run ends with the error's
// exit code through the teardown, so under the sanitizers nothing the game loaded is reported left.
QVL_EVENT(obj_roomerror, Other, 4) { CallBuiltin(self, "show_error", {script::Value("room start failed"), script::Value(true)}); }

TEST_F(RunnerMainDeathTest, AnUncaughtErrorEndsTheRunThroughTheTeardown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("failing.win", datapack::BuildGameData(FullGameWith(HandlerObject("obj_roomerror", {{kEventOther, kOtherRoomStart}}))));
  const auto run = [&] {
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors", "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(Runner_Main(int(argv.size()), argv.data()) + 100);  // not reached: the error ends the run
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("room start failed"), ::testing::Not(::testing::HasSubstr("LeakSanitizer"))));
}

// Records whose sizes would make the loader or the first draw allocate or read far beyond the file
// are refused by name; an object whose parent index names no object loads without a parent.
TEST_F(RunnerMainDeathTest, HostileAssetRecordsAreRefusedByTheirChunk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::ShaderInfo tint;
  std::string error;
  ASSERT_TRUE(datapack::CompileShader(kFullVertex, kFullPixel, &tint, &error)) << error;
  tint.name = "sh_tint";
  const auto sprite = [](int32_t width, int32_t height, size_t masks) {
    datapack::SpriteInfo s;
    s.name = "spr_wide";
    s.width = width;
    s.height = height;
    s.masks.resize(masks);  // the count only: no mask bytes follow
    return std::vector<std::optional<datapack::SpriteInfo>>{s};
  };
  const struct {
    const char* name;
    std::function<void(datapack::GameDescription&)> edit;
    int exitCode;
    const char* expect;
  } cases[] = {
      // (2^31 - 7 + 7) / 8 overflows a 32-bit row size.
      {"a mask row of 2^28 bytes", [&](auto& g) { g.sprites = sprite(0x7FFFFFF9, 1, 1); }, 1,
       "SPRT chunk: sprite \"spr_wide\": 1 masks of 268435456 bytes do not fit the chunk"},
      // 64 masks of 2^58 bytes come to 2^64: zero in 64 bits.
      {"masks whose total wraps to nothing", [&](auto& g) { g.sprites = sprite(0x7FFFFFF9, 0x40000000, 64); }, 1,
       "SPRT chunk: sprite \"spr_wide\": 64 masks of 288230376151711744 bytes do not fit the chunk"},
      {"a constant buffer past its variables",
       [&](auto& g) {
         datapack::ShaderInfo big = tint;
         big.pixel->constantBuffers[0].size = 0xFFFFFFF0u;
         g.shaders = std::vector<std::optional<datapack::ShaderInfo>>{big};
       },
       1, "SHDR chunk: shader sh_tint: constant buffer \"Tint\" of 4294967280 bytes reaches past its variables \\(16 bytes\\)"},
      {"a constant buffer past the device's limit",
       [&](auto& g) {
         datapack::ShaderInfo big = tint;
         big.vertex->constantBuffers[0].size = 0x20000;
         big.vertex->variables[0].size = 0x20000;
         g.shaders = std::vector<std::optional<datapack::ShaderInfo>>{big};
       },
       1, "SHDR chunk: shader sh_tint: constant buffer \"Placement\" of 131072 bytes is larger than the device's 65536"},
      {"a tileset frame table past the end of the file",
       [&](auto& g) {
         datapack::BackgroundInfo tiles;
         tiles.name = "ts_big";
         tiles.tileCount = 0x10000000;
         tiles.framesPerTile = 4;  // no frame words follow
         g.backgrounds = std::vector<std::optional<datapack::BackgroundInfo>>{tiles};
       },
       1, "BGND chunk: tileset frame table of 268435456 x 4 entries does not fit the file"},
      {"a parent naming no object",
       [&](auto& g) {
         datapack::ObjectInfo orphan;
         orphan.name = "obj_orphan";
         orphan.parent = 5;
         g.objects = std::vector<std::optional<datapack::ObjectInfo>>{orphan};
         g.shaders = std::vector<std::optional<datapack::ShaderInfo>>{tint};
       },
       0, "Finished PrepareGame(.|\n)*Run_Start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    datapack::GameDescription description = GameDescription();
    c.edit(description);
    const std::string game = Write("hostile.win", datapack::BuildGameData(description));
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(c.exitCode), c.expect);
  }
}

// A font glyph whose kerning pairs run past the file stops the load at the FONT chunk.
TEST_F(RunnerMainDeathTest, AFontGlyphWithTooManyPairsIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  datapack::GameDescription description = GameDescription();
  datapack::FontInfo font;
  font.name = "fnt_hostile";
  font.faceName = "face";
  font.glyphs = {{'A', 0, 0, 4, 4, 5, 0, {{'B', -1}}}};
  description.fonts = std::vector<std::optional<datapack::FontInfo>>{font};
  std::vector<uint8_t> image = datapack::BuildGameData(description);
  // The only glyph record: character 'A', its kerning count after seven 16-bit fields.
  bool patched = false;
  for (size_t at = 8; at + 16 <= image.size() && !patched; ++at)
    if (image[at] == 'A' && image[at + 1] == 0 && image[at + 6] == 4 && image[at + 14] == 1 && image[at + 15] == 0 &&
        image[at + 16] == 'B') {
      image[at + 14] = image[at + 15] = 0xFF;
      patched = true;
    }
  ASSERT_TRUE(patched);
  const std::string game = Write("font.win", image);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
              "Error on load\r?\nFONT chunk: font glyph kerning offset [0-9]+ does not hold a 262156-byte record");
}

// Requests in flight when the game ends are stopped, not waited for: the server would hold their
// answers for 10 s. The one still waiting for a thread is never made.
TEST_F(RunnerMainDeathTest, ShutdownStopsRequestsInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("http.win", OneObjectGame("runner_main_http", HandlerObject("obj_mainhttp", {{kEventCreate, 0}, {kEventStep, 0}})));
  const auto run = [&] {
    testing_http::TestServer server;
    g_mainHttpServer = &server;
    g_mainHttpUrl = server.Url("/hold");
    std::vector<std::string> args = {"runner", "-game", game};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    const auto shutdown = std::chrono::steady_clock::now() - g_mainHttpEnded;
    std::fprintf(stderr, "requests made: %zu, shutdown: %s\n", server.Arrivals().size(),
                 shutdown < std::chrono::seconds(5) ? "prompt" : "slow");
    server.Release();
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "requests made: 8, shutdown: prompt\n");
}

// Shut-down frees the vertex buffers a game never deleted, with their device copies, and its
// vertex formats.
TEST_F(RunnerMainDeathTest, ShutdownFreesTheVertexBuffersAGameLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("vbuff.win", OneObjectGame("runner_main_vbuff", HandlerObject("obj_vbuffers", {{kEventCreate, 0}})));
  const auto run = [&] {
    const int code = Run(game);
    std::fprintf(stderr, "buffer %d %s\n", g_mainVertexBuffer,
                 g_mainVertexBuffer >= 0 && VertexBuffer_Get(g_mainVertexBuffer) == nullptr ? "freed" : "left");
    std::fprintf(stderr, "format %s\n",
                 g_mainVertexFormat >= 0 && VertexFormat_Get(g_mainVertexFormat) == nullptr ? "freed" : "left");
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "buffer [0-9]+ freed\nformat freed\n");
}

// Shut-down destroys the data structures a game never destroyed, of every kind.
TEST_F(RunnerMainDeathTest, ShutdownDestroysTheDataStructuresAGameLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("dsleft.win", OneObjectGame("runner_main_dsleft", HandlerObject("obj_dsleft", {{kEventCreate, 0}})));
  const auto run = [&] {
    const int code = Run(game);
    int32_t live = 0;
    for (const auto& [table, handle] : g_mainStructures) live += table->Get(handle) != nullptr ? 1 : 0;
    std::fprintf(stderr, "made %zu live %d\n", g_mainStructures.size(), live);
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "made 7 live 0\n");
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

// A manifest as a user first writes one: code entries in any order, sprites named, no room
// order. The packer sorts the code as the runner binds it, and the rooms play in listed order.
TEST_F(RunnerMainDeathTest, AManifestWithoutOrdersPlaysItsFirstListedRoom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int32_t create = CompiledCode_FindCodeIndex("qvl_Object_obj_firstuse_Create_0");
  ASSERT_GE(create, 0);
  std::string code;
  for (int32_t i = create; i >= 0; --i)
    code += std::string(i == create ? "" : ", ") + "\"" + CompiledCode_Tables().scripts[i].functionName + "\"";
  const std::string manifest = R"({"header": {"version": 17, "name": "first_use"}, "code": [)" + code + R"(],
    "sprites": [{"name": "spr_mask", "width": 4, "height": 4}, {"name": "spr_body", "width": 8, "height": 8}],
    "objects": [{"name": "obj_firstuse", "sprite": "spr_body", "mask": "spr_mask",
                 "events": [{"type": "Create", "code": "qvl_Object_obj_firstuse_Create_0"}]}],
    "rooms": [{"name": "rm_first_listed", "instances": [{"object": "obj_firstuse"}]}, {"name": "rm_second_listed"}]})";
  std::ofstream(dir_ / "manifest.json") << manifest;
  const std::string game = (dir_ / "first.win").string(), in = (dir_ / "manifest.json").string();
  const char* pack[] = {"datapack", "-o", game.c_str(), in.c_str()};
  ASSERT_EQ(datapack::RunCommand(4, pack), 0);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0), "sprite 1 mask 0 room 0\n");
}

// This executable holds the compiled entries of several games, as a runner does with scripts/ of
// more than one game. The list "-codelist" writes lets each manifest name only its own entries:
// both games run. A game packed against an older list (before the other game's entries joined)
// is refused with the list to repack it with.
TEST_F(RunnerMainDeathTest, GamesPackedAgainstTheCodeListRunBesideEachOther) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  const auto pack = [&](const char* name, const char* object, const std::string& codeList) {
    const std::string manifest = std::string(R"({"header": {"version": 17, "name": ")") + name + R"("},
      "objects": [{"name": ")" + object + R"(", "events": [{"type": "Create", "code": "qvl_Object_)" + object +
                                 R"(_Create_0"}]}],
      "rooms": [{"name": "rm_)" + name + R"(", "instances": [{"object": ")" + object + R"("}]}]})";
    const fs::path in = dir_ / (std::string(name) + ".json"), out = dir_ / (std::string(name) + ".win");
    std::ofstream(in) << manifest;
    const std::string inText = in.string(), outText = out.string();
    const char* argv[] = {"datapack", "-o", outText.c_str(), "--code-list", codeList.c_str(), inText.c_str()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(datapack::RunCommand(6, argv), 0);
    testing::internal::GetCapturedStdout();
    return outText;
  };
  EXPECT_EXIT(std::exit(Run(pack("first_game", "obj_firstuse", list))), ::testing::ExitedWithCode(0),
              "sprite -1 mask -1 room 0\n");
  EXPECT_EXIT(std::exit(Run(pack("colour_game", "obj_colour", list))), ::testing::ExitedWithCode(0),
              "draw colour ");

  // The list as it was before the entries that sort ahead of obj_colour's were compiled in.
  const std::string stale = (dir_ / "stale_list.txt").string();
  {
    std::ofstream out(stale);
    const CompiledScriptInfo& compiled = CompiledCode_Tables();
    for (int32_t i = CompiledCode_FindCodeIndex("qvl_Object_obj_colour_Create_0"); i < compiled.scriptCount; ++i)
      out << compiled.scripts[i].functionName << "\n";
  }
  const std::string beside = (plat::Process_ExecutablePath().substr(0, plat::Process_ExecutablePath().rfind('/') + 1)) +
                             kRunnerCodeListName;
  // The refusal is the message alone: no script error's header naming an event and an object.
  const std::string staleGame = pack("stale_game", "obj_colour", stale);
  const auto refuse = [&] {
    testing::internal::CaptureStderr();
    const int code = Run(staleGame);
    const std::string text = testing::internal::GetCapturedStderr();
    std::fprintf(stderr, "%s\nheader=%d\n", text.c_str(), int(text.find("action number") != std::string::npos));
    std::exit(code);
  };
  EXPECT_EXIT(refuse(), ::testing::ExitedWithCode(1),
              "Code entry 0 is [a-zA-Z_0-9]+, which this runner holds as code entry [0-9]+\r?\n"
              "Repack the game with this runner's code list: datapack --code-list " + beside + "(.|\n)*header=0\n");
}

// The game's folder may ship "gamecontrollerdb.txt": its rows win over the built-in ones, and a row
// that does not parse is reported and left out. "-nodirectinput" leaves the four Xbox-type slots.
TEST_F(RunnerMainDeathTest, AGamesControllerDatabaseIsLoadedFromItsFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("pads.win", OneObjectGame("runner_main_pads", HandlerObject("obj_padmaps", {{kEventCreate, 0}})));
  std::ofstream(dir_ / "gamecontrollerdb.txt")
      << "# shipped with the game\r\nbroken line\r\n"
         "03000000300f00000a01000000000000,Folder Box,a:b2,b:b1,platform:Linux,\r\n";
  const auto run = [&](bool noDirectInput) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless", "-outputdebugstring"};
    if (noDirectInput) args.push_back("-nodirectinput");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0),
              "Unable to parse mapping string - broken line\n(.|\n)*"
              "slots 12 newest 03000000300f00000a01000000000000,Folder Box,platform:linux,a:b2,b:b1,\n");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "slots 4 newest 03000000300f00000a01000000000000,Folder Box");
}

// A start-up that cannot enter a room is a failed run, and says why.
TEST_F(RunnerMainDeathTest, AStartWithoutARoomExitsNonZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ofstream(dir_ / "manifest.json") << R"({"header": {"version": 17, "name": "no_rooms"}})";
  const std::string game = (dir_ / "none.win").string(), in = (dir_ / "manifest.json").string();
  const char* pack[] = {"datapack", "-o", game.c_str(), in.c_str()};
  ASSERT_EQ(datapack::RunCommand(4, pack), 0);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1), "Unexisting room number: -1");
}

// "-h", "-help" and "--help" print the options, one per line, and run nothing.
TEST_F(RunnerMainTest, HelpListsTheOptionsAndExitsZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {"runner", "-game", "missing.win", flag};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* option : {"\n  -game FILE ", "\n  -headless ", "\n  -debugoutput FILE ", "\n  -monitor ", "Exit codes"})
      EXPECT_NE(out.find(option), std::string::npos) << option << " in\n" << out;
  }
}

// Without a display the runner says once that it runs with no window and how to stop it; a log
// file it cannot write is named, not silently dropped.
TEST_F(RunnerMainDeathTest, NoDisplayAndUnwritableLogsAreSaid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("ending.win", EndingGame());
  const auto run = [&](bool headless) {
    std::vector<std::string> args = {"runner", "-game", game, "-debugoutput", (dir_ / "no/such/folder.log").string()};
    if (headless) args.push_back("-headless");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0),
              "-debugoutput: cannot write \"[^\"]*folder.log\": No such file or directory(.|\n)*"
              "no display found: the game runs without a window until it ends; stop it with Ctrl\\+C");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "cannot write");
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
