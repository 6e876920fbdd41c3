// Game files for tests that run the runner as a user starts it: the code entries of the test
// executable's compiled scripts, objects whose events are those scripts, a game of one room
// holding one instance of such an object, a folder of the test's own for the files, and the colour
// of a screen pixel as the games that draw read it back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/Runner_Main.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "gfx/Graphics_Texture.h"
#include "objects/Event_Class.h"
#include "platform/process.h"
#include "platform/window.h"
#include "script/Script.h"

namespace testing_runner {

// The code entries of this executable's compiled scripts, in its order, as the packer writes them.
inline std::vector<datapack::CodeEntryInfo> CompiledEntries() {
  std::vector<datapack::CodeEntryInfo> entries;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = compiled.scripts[i].functionName;
    entries.push_back(entry);
  }
  return entries;
}

// An object with the given compiled handlers, qvl_Object_<object>_<Event>_<subtype>.
inline datapack::ObjectInfo HandlerObject(const char* objectName,
                                          const std::vector<std::pair<int32_t, int32_t>>& handlers) {
  datapack::ObjectInfo object;
  object.name = objectName;
  static const char* const kEventNames[] = {"Create", "Destroy", "Alarm",    "Step", "Collision", "Keyboard",
                                            "Mouse",  "Other",   "Draw",     "KeyPress", "KeyRelease"};
  for (const auto& [type, subtype] : handlers) {
    const std::string name = std::string("qvl_Object_") + objectName + "_" + kEventNames[type] + "_" +
                             std::to_string(subtype);
    object.events.push_back(
        datapack::ObjectEventInfo{type, subtype, uint32_t(CompiledCode_FindCodeIndex(name.c_str())), true});
  }
  return object;
}

// A builtin by name, as the game's code calls it.
inline script::Value CallBuiltin(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue*> pointers;
  for (const script::Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  script::Value result;
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// Runner_Main on the tokens, as a user starts the runner ("runner" goes first): "-codelist FILE"
// and "-builtinlist FILE" write the lists the build writes beside the runner.
inline int RunRunner(std::vector<std::string> args) {
  args.insert(args.begin(), "runner");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Runner_Main(int(argv.size()), argv.data());
}

// The runner on the tokens with no window, playing frames until the game ends (-headless plays none).
inline int RunRunnerWithoutWindow(std::vector<std::string> args) {
  Runner_SetWindowLayer(&plat::Window_NullOps());
  return RunRunner(std::move(args));
}

// "datapack -o OUT --code-list LIST IN", as a user packs a game, its console output kept out of
// the test's: the packer's exit code and what it wrote on standard error. Beside the code list lies
// the runner's builtin list, as the build writes the two (written here when it is missing).
inline std::pair<int, std::string> PackWithCodeList(const std::string& in, const std::string& out,
                                                    const std::string& codeList) {
  const std::filesystem::path builtins = std::filesystem::path(codeList).parent_path() / kRunnerBuiltinListName;
  if (!std::filesystem::exists(builtins)) {
    EXPECT_EQ(RunRunner({"-builtinlist", builtins.string()}), 0);
  }
  const char* argv[] = {"datapack", "-o", out.c_str(), "--code-list", codeList.c_str(), in.c_str()};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = datapack::RunCommand(6, argv);
  testing::internal::GetCapturedStdout();
  return {code, testing::internal::GetCapturedStderr()};
}

// One room (speed 60) holding one instance of the object; the code entries are this executable's
// compiled ones. `adjust` may change the description before it is packed.
inline std::vector<uint8_t> OneObjectGame(const char* gameName, const datapack::ObjectInfo& object,
                                          void (*adjust)(datapack::GameDescription&) = nullptr) {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = gameName;
  game.header.roomOrder = {0};
  datapack::CodeInfo code;
  code.entries = CompiledEntries();
  game.code = code;
  game.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_mainend";
  room.speed = 60;
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  if (adjust != nullptr) adjust(game);
  return datapack::BuildGameData(game);
}

// The runner as a user starts it with the arguments (the executable's name first), in a window of
// SDL's offscreen driver whatever display the test has, so that the device draws on llvmpipe; the
// process ends with the runner's exit code (for death tests).
[[noreturn]] inline void RunOffscreen(std::vector<std::string> args) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::exit(Runner_Main(int(argv.size()), argv.data()));
}

// The screen's pixel as a letter: r (red), b (blue), k (black), ? (anything else), - (none read).
inline char ScreenLetter(int32_t x, int32_t y) {
  uint8_t* p = GR_Screen_ReadPixels(x, y, 1, 1, nullptr);
  if (p == nullptr) return '-';
  const char c = p[0] > 200 && p[1] < 50 && p[2] < 50   ? 'r'
                 : p[0] < 50 && p[1] < 50 && p[2] > 200 ? 'b'
                 : p[0] < 50 && p[1] < 50 && p[2] < 50  ? 'k'
                                                        : '?';
  Code_Free(p);
  return c;
}

// ---- what a child run saw ----

// The file a child run writes what it saw into, named by the parent in this variable: one
// "key<TAB>value" line per note.
constexpr const char kSeenVariable[] = "QVL_RUNNER_SEEN_OUT";

inline std::map<std::string, std::string>& SeenNotes() {
  static std::map<std::string, std::string> notes;
  return notes;
}

// Each note is written at once (with the ones before it), so that a run that stops at an error
// still shows what came before; it is echoed on standard error too.
inline void Note(const std::string& key, const std::string& value) {
  SeenNotes()[key] = value;
  std::fprintf(stderr, "seen %s: %s\n", key.c_str(), value.c_str());
  std::string path;
  if (!plat::Env_Get(kSeenVariable, &path)) return;
  std::ofstream out(path);
  for (const auto& [k, v] : SeenNotes()) out << k << '\t' << v << '\n';
}

inline std::map<std::string, std::string> ReadSeen(const std::string& path) {
  std::map<std::string, std::string> seen;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return seen;
}

// A number as the notes write it.
inline std::string NoteNumber(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", d);
  return text;
}

struct SeenRow {
  const char* behaviour;
  const char* key;
  const char* expected;
};

// Each row's key has its expected value among what the run saw.
inline void ExpectSeen(const std::map<std::string, std::string>& seen, std::span<const SeenRow> rows) {
  for (const SeenRow& row : rows) {
    const auto it = seen.find(row.key);
    EXPECT_TRUE(it != seen.end() && it->second == row.expected)
        << row.behaviour << ": wanted " << row.expected << ", saw " << (it != seen.end() ? it->second : "nothing");
  }
}

// The runner as RunOffscreen starts it on the arguments (after the executable's name), in a death
// test's child that must end with `code` and print what matches `pattern` on standard error; what
// the run noted, from the file `out`, which then goes.
inline std::map<std::string, std::string> RunOffscreenSeen(const std::vector<std::string>& args, const std::string& out,
                                                           int code = 0, const char* pattern = "") {
  setenv(kSeenVariable, out.c_str(), 1);
  std::vector<std::string> argv = {"runner"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EXIT(RunOffscreen(argv), ::testing::ExitedWithCode(code), pattern);
  unsetenv(kSeenVariable);
  std::map<std::string, std::string> seen = ReadSeen(out);
  std::filesystem::remove(out);
  return seen;
}

// Files live beside the test executable in a folder named after the prefix and the test: a death
// test's child runs the test again and writes the same files, and only the parent, which outlives
// it, removes the folder.
class RunnerFolderTest : public ::testing::Test {
 protected:
  explicit RunnerFolderTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    const std::filesystem::path exe = plat::Process_ExecutablePath();
    dir_ = exe.parent_path() / (prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  std::string prefix_;
  std::filesystem::path dir_;
};

}  // namespace testing_runner
