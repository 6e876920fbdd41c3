// The jam client's test harness: a small game whose login object forwards its Step event to
// nolt_oauth2_keepalive, its Async HTTP event to nolt_oauth2_http and nolt_leaderboards_http and
// its Async Networking event to nolt_oauth2_networking, as the game's login screen does, started
// once per process by the runner's start-up (the client's global scripts publish its functions);
// a test clock that only the main thread moves, and a make-believe browser. It reuses the text
// library harness's console and call helpers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/Audio_Main.h"
#include "data/GameData_Header.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "jam/fake_jam_service.h"
#include "jam/loopback_peers.h"
#include "jam/nolt.h"
#include "testing/test_clock.h"
#include "textlib/textlib_harness.h"

namespace testing_jam {

namespace fs = std::filesystem;
using script::Value;
using testing_textlib::Builtin;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

// The test clock: the main thread's waits move it on at once; other threads (the null audio
// device's among them) sleep at most 2 ms for real and leave it alone, so that current_time moves
// only with the frames and the test's own steps.
using TestClock = testing_clock::TestClock;

constexpr const char* kJamGame = R"({
  "header": { "version": 17, "name": "jam_test", "displayName": "Jam Test", "secondGeneration": 2 },
  "objects": [{ "name": "obj_jam_login", "events": [
    { "type": "Step", "subtype": 0, "code": "qvl_Object_obj_jam_login_Step_0" },
    { "type": "Other", "subtype": 62, "code": "qvl_Object_obj_jam_login_Other_62" },
    { "type": "Other", "subtype": 68, "code": "qvl_Object_obj_jam_login_Other_68" }] }],
  "rooms": [{ "name": "rm_jam", "width": 64, "height": 64, "speed": 60, "instances": [{ "object": "obj_jam_login" }] }]
})";

// What the login object and the test callback saw (numbers and texts only: no script object is
// kept across frames).
struct CallbackCall {
  char which = 'a';  // 'a' jam_test_callback, 'b' jam_test_other_callback
  int32_t argc = 0;
  double scores = -1;       // the length of the struct's data.scores, -1 without one
  bool isStruct = false;
  double members = -1;      // the struct's member count
  std::string accessToken;  // the struct's access_token, "" without one
  double second = -1;       // the second argument (the request id), -1 without one
  double first = -1;        // the first argument when it is a number (reset's map id)
  std::string third;        // the third argument when it is a text (a failure's why)
};
std::vector<CallbackCall>& Callbacks();
// The Async HTTP events the login object handled, in order: id, status and current_time.
struct HttpEvent {
  double id = -1, status = 0, time = 0;
};
std::vector<HttpEvent>& HttpEvents();

// The packed game: its code entries, in the order of "code", are this executable's compiled entries.
inline std::vector<uint8_t> PackedJamGame() {
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  std::string manifest = kJamGame;
  std::string names;
  for (int32_t i = 0; i < compiled.scriptCount; ++i)
    names += std::string(i > 0 ? ", \"" : "\"") + compiled.scripts[i].functionName + "\"";
  manifest.insert(manifest.find("\"objects\""), "\"code\": [" + names + "],\n  ");
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(manifest, &game, &error)) << error;
  compiled_game::AddCompiledEntries(game);
  return datapack::BuildGameData(game);
}

inline bool StartJamGame() {
  static const bool started = [] {
    const std::vector<uint8_t> image = PackedJamGame();
    const fs::path path = fs::temp_directory_path() / ("jam_" + std::to_string(std::random_device{}()) + ".win");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    static std::string file = path.string();
    // The game's own save folder (jam.ini among its files): ctest runs the tests of this file as
    // processes side by side, which must not read one another's half-written files.
    static const fs::path home = fs::temp_directory_path() / ("jam_home_" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    TestClock::Install({.longestSleep = 2000});
    Runner_Init();
    const bool ok = Runner_LoadAndStart();
    // The runner's shut-down frees the game's tables and stops the audio device's thread before the
    // process's statics are destroyed.
    std::atexit([] {
      Runner_Shutdown();
      std::error_code ignored;
      fs::remove_all(home, ignored);
    });
    fs::remove(path);
    GC_SetHeadless(false);
    GC_SetEnabled(true);
    return ok;
  }();
  return started;
}

// debug_mode reads the loaded header's quiet bit.
inline void SetDebugMode(bool on) { const_cast<GameHeader&>(GameData_Header()).quiet = on ? 0 : 1; }

class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartJamGame());
    SetDebugMode(true);
    saved_ = OutputConsole;
    OutputConsole = &console;
    // As the login screen's Create event does: both halves' HTTP handlers see every answer.
    Lib(qvl_Script_nolt_leaderboards_init, Value::Undefined());
    console.lines.clear();
    Callbacks().clear();
    HttpEvents().clear();
  }
  void TearDown() override {
    // Whatever a test left open is closed before the next one starts.
    if (Builtin("variable_global_exists", {"nolt_oauth2_localhost_server"}).Bool())
      Lib(qvl_Script_nolt_oauth2_localhost_destroy);
    OutputConsole = saved_;
    SetDebugMode(true);
    if (HasFailure())
      for (const std::string& line : console.Texts()) std::printf("console: %s\n", line.c_str());
  }

  static Value Call(const char* name, std::initializer_list<Value> args = {}) { return Builtin(name, args); }
  static Value GlobalGet(const char* name) { return Call("variable_global_get", {name}); }
  static void GlobalSet(const char* name, const Value& v) { Call("variable_global_set", {name, v}); }

  // The service address in jam.ini, written as a game would write it.
  static void WriteJamIni(const std::string& baseUrl) {
    Call("ini_open", {"jam.ini"});
    Call("ini_write_string", {"jam", "base_url", baseUrl.c_str()});
    Call("ini_close");
  }
  // jam.ini naming the service, then init with the client's credentials.
  static void Init(const FakeJamService& service) {
    WriteJamIni(service.BaseUrl());
    Lib(qvl_Script_nolt_oauth2_init, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "client&secret=1+2%");
  }
  // One frame, a sixtieth of a second after the previous one.
  static void Frame() {
    TestClock::counter += testing_textlib::kFrameMicros;
    Run_Frame();
  }
  // Frames until the login object has handled the final HTTP event of `id` (30 s at most: a busy
  // machine runs the tests side by side); its record, or null.
  static const HttpEvent* FramesUntilHandled(const Value& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      Frame();
      for (const HttpEvent& e : HttpEvents())
        if (e.id == id.Real() && e.status != 1) return &e;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }
  // Moves the test clock so that current_time reads `ms`.
  static void SetCurrentTime(double ms) {
    TestClock::counter += int64_t(ms) * 1000 - Timing_GetMicroseconds();
  }
  // current_time as the scripts read it.
  static double CurrentTime() { return double(Timing_GetMicroseconds() / 1000); }
  // The script index of the test callback.
  static Value CallbackScript() { return Call("asset_get_index", {"qvl_Script_jam_test_callback"}); }
  static Value OtherCallbackScript() { return Call("asset_get_index", {"qvl_Script_jam_test_other_callback"}); }
  // The forms a game gives a callback in: the script's index, a method of it (as method(undefined,
  // cb) makes one, and as a script's function value is) and a method made of that method.
  // The methods are kept in a global array of the game for the test's length: the collector sees the
  // game's roots only, never a test's locals.
  static std::vector<std::pair<const char*, Value>> CallbackForms(const Value& index) {
    const Value method = Call("method", {Value::Undefined(), index});
    const Value rebound = Call("method", {Value::Undefined(), method});
    const Value kept = Call("array_create", {0});
    Call("array_push", {kept, method, rebound});
    GlobalSet(("test_kept_callbacks_" + std::to_string(index.ToInt64())).c_str(), kept);
    return {{"index", index}, {"method", method}, {"rebound", rebound}};
  }
  // The state value as a number.
  static int64_t State() { return GlobalGet("nolt_oauth2_state").ToInt64(); }

  // A flow waiting for the code exchange: authorizing with a code, deadline and callback.
  static void Authorizing(const char* code) {
    GlobalSet("nolt_oauth2_state", Value::Int64(1));
    GlobalSet("nolt_oauth2_auth_code", code);
    GlobalSet("nolt_oauth2_expires", CurrentTime() + 600000);
    GlobalSet("nolt_oauth2_callback", CallbackScript());
  }

  testing_textlib::LineConsole console;

 private:
  tagIConsole* saved_ = nullptr;
};

}  // namespace testing_jam
