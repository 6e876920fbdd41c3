// A packed game run as a user runs it (audio on) saves, loads, and three frames later ends,
// restarts or changes room: the game goes on and ends cleanly every run, the globals hold what the
// save held, and the files it left open after the load (ini, text, binary) are written at its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/Buffer_Value.h"
#include "data/IBuffer.h"
#include "datapack/Chunks.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace game_load_run_test {

namespace fs = std::filesystem;
using script::Value;

QVL_FUNCTION(game_save);
QVL_FUNCTION(game_load);
QVL_FUNCTION(game_save_buffer);
QVL_FUNCTION(game_load_buffer);
QVL_FUNCTION(buffer_create);
QVL_FUNCTION(game_end);
QVL_FUNCTION(game_restart);
QVL_FUNCTION(room_goto);
QVL_FUNCTION(ini_open);
QVL_FUNCTION(ini_write_string);
QVL_FUNCTION(file_text_open_write);
QVL_FUNCTION(file_text_write_string);
QVL_FUNCTION(file_bin_open);
QVL_FUNCTION(file_bin_write_byte);
QVL_FUNCTION(gc_collect);
QVL_GLOBAL_VARIABLE(glr_score);
QVL_GLOBAL_VARIABLE(glr_name);
QVL_GLOBAL_VARIABLE(glr_bag);
QVL_GLOBAL_VARIABLE(glr_method);

enum class Way { kGameEnd, kGameRestart, kRoomChange };

// The row the child process plays, set before it starts; the steps run, across rooms and restarts.
Way g_way = Way::kGameEnd;
bool g_fromBuffer = false;
bool g_earlierSave = false;  // the buffer holds the save as runners before this one wrote it
const char* g_wayName = "";
int g_steps = 0;

constexpr int kLoadStep = 1;       // saves, changes the globals and asks for the load
constexpr int kLoadedStep = 2;     // the load was applied at this step's start
constexpr int kWayStep = 5;        // three frames after the load: the game ends, restarts or leaves
constexpr int kLastStep = 8;       // a restarted game or the next room runs three frames, then ends

// Runners before this one wrote every member of the global object the save walks, the object
// container's ("ObjectContainer") too, as a record of kind struct: the saved buffer is made so.
void AsAnEarlierRunnerSaved(const Value& index) {
  // A save this helper cannot read ends the run with its own code.
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(5);
  };
  IBuffer* b = Buffer_Get(int32_t(index.Raw()->val));
  if (b == nullptr) fail("no save buffer");
  b->Seek(0, 0);
  // The header: eight integers, a caption, two integers, a caption, the health, an integer, a
  // caption and three integers.
  const auto skipText = [b] { MemoryManager::Free(b->ReadString()); };
  for (int k = 0; k < 8; ++k) b->ReadInt32Value();
  skipText();
  b->ReadInt32Value();
  b->ReadInt32Value();
  skipText();
  RValue health;
  b->Read(eBuffer_F64, &health);
  b->ReadInt32Value();
  skipText();
  for (int k = 0; k < 3; ++k) b->ReadInt32Value();
  const int32_t count = b->ReadInt32Value();
  const int32_t container = Variable_FindName("ObjectContainer") - kFirstUserVariableId;
  if (container < 0 || container >= count) fail("the saved globals do not reach the container's member");
  for (int32_t k = 0; k < container; ++k) {
    RValue skipped;
    RValue_ReadFromBuffer(&skipped, b);
    RValue_FreeIfManaged(&skipped);
  }
  RValue kind;
  RValue_InitReal(&kind, kKindStruct);
  b->Poke(b->m_Position, eBuffer_U32, &kind);
}

QVL_SCRIPT(glr_nothing) {
  QVL_FRAME;
  return result;
}

QVL_EVENT(obj_glr, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == kLoadStep) {
    script::Global(global_glr_score) = 5;
    script::Global(global_glr_name) = "saved";
    script::Global(global_glr_bag) = script::NewStruct();
    script::Global(global_glr_method) = script::Method(qvl_Script_glr_nothing);
    Value buffer = Value::Undefined();
    if (g_fromBuffer) {
      buffer = script::Call(self, other, fn_buffer_create, 1024, 1, 1);  // buffer_grow
      script::Call(self, other, fn_game_save_buffer, buffer);
      if (g_earlierSave) AsAnEarlierRunnerSaved(buffer);
    } else {
      script::Call(self, other, fn_game_save, "glr.sav");
    }
    script::Global(global_glr_score) = 9;
    script::Global(global_glr_name) = "changed";
    if (g_fromBuffer) script::Call(self, other, fn_game_load_buffer, buffer);
    else script::Call(self, other, fn_game_load, "glr.sav");
  } else if (g_steps == kLoadedStep) {
    const auto kind = [](const Value& v) { return RValue_KindName(v.Raw()); };
    const Value name = script::Global(global_glr_name);
    std::fprintf(stderr, "after the load: score %g, name %s, bag %s, method %s\n",
                 script::Global(global_glr_score).Get().Raw()->val, RValue_StringText(name.Raw()),
                 kind(script::Global(global_glr_bag)), kind(script::Global(global_glr_method)));
    // Left open: the game's end writes them.
    script::Call(self, other, fn_ini_open, "progress.ini");
    script::Call(self, other, fn_ini_write_string, "game", "way", g_wayName);
    const Value text = script::Call(self, other, fn_file_text_open_write, "notes.txt");
    script::Call(self, other, fn_file_text_write_string, text, g_wayName);
    const Value bytes = script::Call(self, other, fn_file_bin_open, "scores.bin", 1);  // write
    script::Call(self, other, fn_file_bin_write_byte, bytes, 42);
    script::Call(self, other, fn_gc_collect);
  } else if (g_steps == kWayStep) {
    switch (g_way) {
      case Way::kGameEnd: script::Call(self, other, fn_game_end); break;
      case Way::kGameRestart: script::Call(self, other, fn_game_restart); break;
      case Way::kRoomChange: script::Call(self, other, fn_room_goto, 1); break;
    }
  } else if (g_steps == kLastStep) {
    script::Call(self, other, fn_game_end);
  }
  std::fflush(stderr);
}

// Two rooms holding the object; the audio groups, and with them the audio engine, on.
std::vector<uint8_t> Game() {
  return testing_runner::OneObjectGame(
      "game_load_run", testing_runner::HandlerObject("obj_glr", {{kEventStep, 0}}), [](datapack::GameDescription& g) {
        datapack::OptionsInfo options;
        options.optionBits |= uint64_t(1) << datapack::OptionBit::AudioGroups;
        g.options = options;
        datapack::RoomInfo next = *(*g.rooms)[0];
        next.name = "rm_glr_next";
        next.instances[0].id = 100002;
        g.rooms->push_back(next);
        g.header.roomOrder = {0, 1};
      });
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path FindFile(const fs::path& folder, const char* name) {
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename() == name) return e.path();
  return {};
}

class GameLoadRunTest : public testing_runner::RunnerFolderTest {
 protected:
  GameLoadRunTest() : RunnerFolderTest("game_load_run_test_") {}

  // The runner in a window on the offscreen driver, its save area in the test's folder; once it has
  // returned, what the files the game left open in the save area hold.
  [[noreturn]] void Run(const std::string& game, bool noAudio) {
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<std::string> args = {"-game", game, "-outputdebugstring"};
    if (noAudio) args.push_back("-noaudio");
    const int code = testing_runner::RunRunner(args);
    for (const char* name : {"progress.ini", "notes.txt", "scores.bin"}) {
      const fs::path file = FindFile(dir_ / "xdg", name);
      std::fprintf(stderr, "%s: %s\n", name, file.empty() ? "none" : ReadText(file).c_str());
    }
    std::fflush(stderr);
    std::exit(code);
  }
};

using GameLoadRunDeathTest = GameLoadRunTest;

// A global keeps the number and the text the save held; a struct comes back undefined, a method
// stays; what the runner itself keeps on the global object is left as it is, so nothing it holds
// is lost to the collector. Each row runs several times: what goes wrong may go wrong in some runs.
TEST_F(GameLoadRunDeathTest, AGameEndsRestartsAndChangesRoomAfterALoadAndWritesTheFilesLeftOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("game.win", Game());
  const struct {
    const char* name;
    Way way;
    bool fromBuffer;
    bool earlierSave;
    bool noAudio;
  } rows[] = {
      {"game_end", Way::kGameEnd, false, false, false},
      {"game_restart", Way::kGameRestart, false, false, false},
      {"room_goto", Way::kRoomChange, false, false, false},
      {"game_end, loaded from a buffer", Way::kGameEnd, true, false, false},
      {"game_restart, loaded from a buffer", Way::kGameRestart, true, false, false},
      {"game_end, an earlier runner's save", Way::kGameEnd, true, true, false},
      {"game_end, no audio", Way::kGameEnd, false, false, true},
  };
  constexpr int kRuns = 3;
  for (const auto& row : rows) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run + 1));
      g_way = row.way;
      g_fromBuffer = row.fromBuffer;
      g_earlierSave = row.earlierSave;
      g_wayName = row.name;
      g_steps = 0;
      fs::remove_all(dir_ / "xdg");
      EXPECT_EXIT(Run(game, row.noAudio), ::testing::ExitedWithCode(0),
                  std::string("after the load: score 5, name saved, bag undefined, method method\n(.|\n)*"
                              "progress.ini: \\[game\\]\r?\nway=\"") + row.name + "\"(.|\n)*notes.txt: " + row.name +
                      "\nscores.bin: \\*\n");
    }
  }
}

}  // namespace game_load_run_test
}  // namespace
