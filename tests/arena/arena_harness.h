// The arena tests' harness: packs assets/arena/manifest.json with the packer's library and this
// executable's code list (its compiled entries are the runner's, the arena's among them), starts
// the packed game once per process with the runner's own start-up on the null devices and a test
// clock, and runs frames; the output console is captured and the save area is a folder of the
// test's own.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/CommandLine.h"
#include "arena/arena.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "audio/Audio_Main.h"
#include "platform/audio_device.h"
#include "core/capture_console.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "datapack/Manifest.h"
#include "input/IO_InputRecord.h"
#include "input/IO_Main.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/clock.h"
#include "testing/test_clock.h"
#include "platform/gpu.h"
#include "platform/window.h"
#include "platform/process.h"
#include "script/Script.h"

namespace testing_arena {

namespace fs = std::filesystem;
using script::Value;

// The test variant's own objects and room.
constexpr int32_t kObjProbe = 24, kObjWatcher = 25, kRoomCrowded = 3;
using arena::kLayerInstances;

inline const std::string& ManifestPath() {
  static const std::string path = std::string(QVL_SOURCE_DIR) + "/assets/arena/manifest.json";
  return path;
}

// This executable's compiled entries, as the build writes the runner's into code_list.txt.
inline datapack::CodeList OwnCodeList() {
  datapack::CodeList list;
  list.file = "test_arena";
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) list.names.push_back(compiled.scripts[i].functionName);
  return list;
}

inline bool ReadArena(datapack::GameDescription* game, std::string* error) {
  const datapack::CodeList list = OwnCodeList();
  return datapack::ReadManifestFile(ManifestPath(), game, error, &list);
}

// The arena's game data, packed as ./run.sh packs it.
inline std::vector<uint8_t> PackArena() {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(ReadArena(&game, &error)) << error;
  return datapack::BuildGameData(game);
}

// Whatever is asked of it, the clock says that a sixtieth of a second went by between two frames.
// Only the test's own thread moves it, so that the times the game reads (randomize's seed among
// them) are the same on every run.
using ArenaClock = testing_clock::TestClock;
constexpr int64_t kFrameMicros = 16667;

// The folder of this process's files (the game file, the save area).
inline const fs::path& Folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(plat::Process_ExecutablePath()).parent_path() / ("arena_test_" + std::to_string(getpid()));
    fs::create_directories(d / "xdg");
    std::atexit([] { fs::remove_all(fs::path(plat::Process_ExecutablePath()).parent_path() / ("arena_test_" + std::to_string(getpid()))); });
    return d;
  }();
  return dir;
}

// The audio device is closed when the tests are done, before the process's statics go (the
// end-of-playback list among them, made when the first sound played).
class ArenaEnvironment : public ::testing::Environment {
 public:
  // The runner's shut-down frees the game's tables, device objects among them, and stops the audio
  // device's thread before the process's statics are destroyed.
  void TearDown() override {
    if (started) Runner_Shutdown();
  }
  static inline bool started = false;
};
inline ::testing::Environment* const kArenaEnvironment = ::testing::AddGlobalTestEnvironment(new ArenaEnvironment);

// The compiled event of this executable with the given name, as an event of a packed object.
inline datapack::ObjectEventInfo CompiledEvent(const datapack::GameDescription& game, int32_t type, int32_t subtype,
                                               const std::string& name) {
  const std::vector<datapack::CodeEntryInfo>& entries = game.code->entries;
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return {type, subtype, i, true};
  ADD_FAILURE() << "no compiled entry " << name;
  return {type, subtype, 0, false};
}

// A 16 x 16 grid cell of the crowded room.
struct CrowdedCell {
  int32_t column, row, object;
};

// The test variant: the arena with two more objects, obj_arena_probe (index 24), whose Draw event
// is compiled into this executable only, and obj_arena_watcher (25), which logs the arena's events
// (tests/arena/record_test.cpp); and one more room, rm_crowded (3): 160 x 160 of walls and blockers around one free
// 64 x 48 area (x 48 to 111, y 48 to 95) holding a charge and a C4 charge, with a controller.
// With `startInArena` the game starts in the arena, where the watcher stands.
inline std::vector<uint8_t> PackArenaVariant(bool startInArena = false) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(ReadArena(&game, &error)) << error;
  datapack::ObjectInfo probe;
  probe.name = "obj_arena_probe";
  probe.events.push_back(CompiledEvent(game, 8, 0, "qvl_Object_obj_arena_probe_Draw_0"));
  game.objects->push_back(probe);
  datapack::ObjectInfo watcher;
  watcher.name = "obj_arena_watcher";
  watcher.events.push_back(CompiledEvent(game, 3, 1, "qvl_Object_obj_arena_watcher_Step_1"));
  watcher.events.push_back(CompiledEvent(game, 3, 0, "qvl_Object_obj_arena_watcher_Step_0"));
  game.objects->push_back(watcher);

  uint32_t& lastId = game.header.lastInstanceId;
  datapack::RoomInfo crowded = *(*game.rooms)[2];
  crowded.name = "rm_crowded";
  crowded.width = crowded.height = 160;
  crowded.instances.clear();
  datapack::RoomLayerInfo layer;
  for (const datapack::RoomLayerInfo& l : crowded.layers)
    if (l.name == kLayerInstances) layer = l;
  layer.instances.clear();
  const auto place = [&](int32_t x, int32_t y, int32_t object) {
    datapack::RoomInstanceInfo instance;
    instance.x = x;
    instance.y = y;
    instance.object = object;
    instance.id = int32_t(++lastId);
    crowded.instances.push_back(instance);
    layer.instances.push_back(instance.id);
  };
  place(0, 0, arena::kObjGame);
  for (int32_t row = 0; row < 10; ++row)
    for (int32_t column = 0; column < 10; ++column) {
      const bool border = row == 0 || row == 9 || column == 0 || column == 9;
      const bool free = column >= 3 && column <= 6 && row >= 3 && row <= 5;
      if (!free) place(column * 16, row * 16, border ? arena::kObjWall : arena::kObjSightBlocker);
    }
  place(80, 72, arena::kObjExplosive);
  place(56, 88, arena::kObjC4);
  crowded.layers = {layer};
  game.rooms->push_back(crowded);  // outside the room order: only gone to

  if (startInArena) {
    datapack::RoomInfo& arenaRoom = *(*game.rooms)[2];
    datapack::RoomInstanceInfo instance;
    instance.object = kObjWatcher;
    instance.id = int32_t(++lastId);
    arenaRoom.instances.push_back(instance);
    for (datapack::RoomLayerInfo& l : arenaRoom.layers)
      if (l.name == kLayerInstances) l.instances.push_back(instance.id);
    std::vector<uint32_t>& order = game.header.roomOrder;
    order.erase(std::find(order.begin(), order.end(), 2u));
    order.insert(order.begin(), 2u);
  }
  return datapack::BuildGameData(game);
}


// A "-playback" file as the runner records it: one record per frame, each frame given as the keys
// held down in it. A key held in a frame and not in the one before is pressed there, one held in
// the frame before and not in this one released; the last key pressed is keyboard_lastkey.
inline std::vector<uint8_t> PlaybackFrames(const std::vector<std::vector<int32_t>>& frames) {
  // The key tables' offsets in a record: after keyboard_lastchar, keyboard_string and the two keys.
  constexpr size_t kLastKey = 4 + (kIOKeyboardStringMax + 1) * 4, kKeyboardKey = kLastKey + 4,
                   kDown = kKeyboardKey + 4, kReleased = kDown + kIOKeyCount, kPressed = kReleased + kIOKeyCount;
  std::vector<uint8_t> out(frames.size() * kInputRecordFrameSize);
  const auto put = [](uint8_t* at, int32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = uint8_t(uint32_t(v) >> (8 * k));
  };
  int32_t last = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    uint8_t* record = &out[f * kInputRecordFrameSize];
    const std::vector<int32_t> none, &before = f > 0 ? frames[f - 1] : none;
    const auto held = [](const std::vector<int32_t>& keys, int32_t key) {
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    for (int32_t key : frames[f]) {
      record[kDown + size_t(key)] = 1;
      if (!held(before, key)) record[kPressed + size_t(key)] = 1, last = key;
    }
    for (int32_t key : before)
      if (!held(frames[f], key)) record[kReleased + size_t(key)] = 1;
    put(record + kLastKey, last);
    put(record + kKeyboardKey, frames[f].empty() ? 0 : frames[f].back());
  }
  return out;
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Whether the game runs on the offscreen OpenGL device (else on the null one).
inline bool& Drawn() {
  static bool drawn = false;
  return drawn;
}

// Starts the test variant once per process (in its first room, the login screen), on the null
// graphics device or, when `drawn` is asked by the process's first start, on the offscreen OpenGL
// device; false when it did not start.
inline bool StartArena(bool drawn = false) {
  static const bool started = [drawn] {
    Drawn() = drawn;
    const std::vector<uint8_t> image = PackArenaVariant();
    const fs::path path = Folder() / "data.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    setenv("XDG_DATA_HOME", (Folder() / "xdg").c_str(), 1);
    static std::string file = path.string();
    const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    ArenaClock::Install();
    // No window and the null graphics device, as the runner has them under "-headless"; or the
    // offscreen driver's OpenGL device that the runner opens without a display.
    if (!drawn) {
      plat::Window_SetOps(&plat::Window_NullOps());
      plat::Gpu_SetOps(&plat::Gpu_NullOps());
    }
    // The thread-less audio device: the frames below mix a sixtieth of a second each, so a sound
    // plays for as many frames on a busy machine as on a quiet one.
    plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
    plat::AudioDevice_TestConfigure(plat::AudioDeviceSpec{}, false);
    Runner_Init();
    const bool ok = Runner_LoadAndStart();
    ArenaEnvironment::started = true;
    // "-headless" switches the collector off; the frames run here need it as the runner has it.
    GC_SetHeadless(false);
    GC_SetEnabled(true);
    return ok;
  }();
  return started;
}

// A builtin by name, called as compiled code calls it with `self` (the global object by default).
inline Value CallAs(TdObjectBase* self, const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}
inline Value Call(const char* name, std::initializer_list<Value> args = {}) {
  return CallAs(GC_GetGlobalObject(), name, args);
}

class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartArena());
    saved_ = OutputConsole;
    OutputConsole = &console;
  }
  void TearDown() override { OutputConsole = saved_; }

  // n frames of the frame loop, each a sixtieth of a second long.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      ArenaClock::counter += kFrameMicros;
      Run_Frame();
      plat::AudioDevice_TestRender(plat::AudioDeviceSpec{}.frequency / 60);
    }
  }
  // The frames of a "-playback" file, played in this process as the runner plays the command
  // line's file: its records replace the live input, one a frame; the live input comes back after.
  static void Playback(const std::vector<std::vector<int32_t>>& frames) {
    const fs::path file = Folder() / "input.rec";
    WriteBytes(file, PlaybackFrames(frames));
    IO_InputRecordSetOptions(false, true, file.c_str());
    IO_InputRecordOpen();
    Frames(int(frames.size()));
    IO_InputRecordClose();
    IO_InputRecordSetOptions(false, false, nullptr);
  }
  // Goes to the room (the change takes effect at the end of the next frame).
  static void EnterRoom(int32_t room) {
    Call("room_goto", {room});
    Frames(1);
  }
  // The n-th instance of the object (null when there is none).
  static CInstance* Find(int32_t object, int32_t n = 0) {
    const Value id = Call("instance_find", {object, n});
    return Instance_FindById(id.ToInt32());
  }
  static int32_t Count(int32_t object) { return Call("instance_number", {object}).ToInt32(); }

  testing_core::CaptureConsole console;

 private:
  tagIConsole* saved_ = nullptr;
};

}  // namespace testing_arena
