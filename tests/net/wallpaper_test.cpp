// The live-wallpaper link against a fake host on a test port, with a test clock: the schema and
// its errors, wallpaper_config, pings every ten seconds, reconnects, messages split over reads
// and several in one, updates raising Other event 79 once on a compiled test object, reset,
// "connected", what the host sends wrongly printed and dropped, and, in a running game, settings
// named like builtin variables set and reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Function.h"
#include "core/Object_Class.h"
#include "core/Variable_Names.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include <json-c/json.h>

#include "library/Json_DsMap.h"
#include "net/Wallpaper_Network.h"
#include "net_fixture.h"
#include "net_peer.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testing/test_clock.h"

namespace {
namespace wallpaper_test {

using testing_net::Listener;
using testing_net::NetTest;
using testing_net::Peer;

int g_configEvents = 0;

QVL_EVENT(obj_wallpaper, Other, 79) {
  QVL_FRAME;
  ++g_configEvents;
}

// The clock moves only by the test's Advance; waits return at once.
using testing_clock::TestClock;

const char kSchema[] =
    R"([{"type": "section", "name": "colors", "label": "Colours", "children": [{"name": "r", "value": 1}]},)"
    R"( {"name": "flag", "value": true}, {"name": "title", "value": "hi"}, {},)"
    R"( {"type": "section", "children": [{"name": "lost", "value": 2}]}])";

std::string Message(const std::string& json) { return testing_net::Words({uint32_t(json.size())}) + json; }

class WallpaperTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    static const bool registered = [] {
      InitWallpaperFunctions();
      InitWallpaperVariables();
      return true;
    }();
    (void)registered;
    ASSERT_TRUE(LoadObjects({Object("obj_wallpaper", -1,
                                    {testing_objects::Handler(kEventOther, 79, "qvl_Object_obj_wallpaper_Other_79")})}));
    Object_BuildEventLists();
    Create(0);
    g_configEvents = 0;
    TestClock::Install({.start = 1000000, .longestSleep = 0, .waitsMove = false});
    NetworkManager* m = NetworkManager::Instance();
    m->Disconnect();
    m->m_lastPing = 0;
    m->m_port = listener_.Port();
    g_wallpaper_mode = true;
  }
  void TearDown() override {
    NetworkManager::Instance()->Disconnect();
    g_wallpaper_mode = false;
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    NetTest::TearDown();
  }
  // wallpaper_set_config with the value of the JSON text.
  // JSON has no bool kind of the runner's: flagBool makes the second entry's value the bool true.
  static void SetConfig(const char* json, bool flagBool = false) {
    RValue schema, result;
    ASSERT_TRUE(Json_ParseToValue(&schema, json)) << json;
    if (flagBool) {
      TdObjectBase* entry = schema.pRefArray->GetItem(1)->pObj;
      RValue_InitBool(entry->GetSlot(Variable_FindSlot("value")), true);
    }
    RValue_InitUndefined(&result);
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("wallpaper_set_config", &id));
    RValue* args[] = {&schema};
    Code_CallBuiltin(nullptr, nullptr, &result, 1, id, args);
    RValue_Free(&schema);
    RValue_Free(&result);
  }
  // A member of wallpaper_config along a dotted path, as JSON text ("<none>" when absent).
  static std::string Config(const char* path = nullptr) {
    RValue v;
    RValue_InitUnset(&v);
    if (!BuiltinVar_Get(nullptr, BuiltinVar_Find("wallpaper_config"), kNoArrayIndex, &v)) return "<none>";
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
      const size_t dot = rest.find('.');
      const std::string name = rest.substr(0, dot);
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
      if (RValue_GetKind(&v) != kKindStruct) return "<none>";
      const int32_t id = Variable_FindSlot(name.c_str());
      const RValue* member = id >= 0 ? v.pObj->GetSlot(id) : nullptr;
      if (member == nullptr || RValue_GetKind(member) == kKindUnset) return "<none>";
      v = *member;
    }
    json_object* j = Json_FromValue(&v);
    char* text = Json_ToText(j, false);
    json_object_put(j);
    std::string out = text;
    MemoryManager::Free(text);
    return out;
  }
  // The next message the host received.
  static std::string Received(Peer& host) {
    const std::string prefix = host.Receive(4);
    if (prefix.size() < 4) return "<none>";
    const uint32_t n = uint8_t(prefix[0]) | uint8_t(prefix[1]) << 8 | uint8_t(prefix[2]) << 16 | uint32_t(uint8_t(prefix[3])) << 24;
    return host.Receive(n);
  }
  static void Advance(double seconds) { TestClock::counter += static_cast<int64_t>(seconds * 1e6); }
  // Frames until the host has bytes, then the next message.
  std::string Next(Peer& host) {
    FramesUntil([&] { return host.Waiting(); });
    return Received(host);
  }
  // Starts the link and takes the host's side of its connection.
  Peer Connect() {
    NetworkManager::Start();
    return listener_.Accept();
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = debug.text.find(text); at != std::string::npos; at = debug.text.find(text, at + 1)) ++n;
    return n;
  }

  Listener listener_;
};

TEST_F(WallpaperTest, TheSchemaMakesTheConfigurationAndBadSchemasAreRuntimeErrors) {
  g_wallpaper_mode = false;
  SetConfig(kSchema, true);
  EXPECT_EQ(g_configEvents, 1);
  EXPECT_EQ(Config("colors"), R"({"r":1.0})");
  EXPECT_EQ(Config("flag"), "1.0") << "true becomes the number 1";
  EXPECT_EQ(Config("title"), R"("hi")");
  EXPECT_EQ(Config("lost"), "<none>") << "a section without a name is skipped";

  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name": "x"})", "Error in LiveWallpaper config definition. Expected array."},
      {R"([1])", "Error in LiveWallpaper config definition. Array members should be objects."},
      {R"([{"type": "section", "name": "s", "children": 3}])",
       "Error in LiveWallpaper config definition. Expected array in children property in section."},
      {R"([{"type": "section", "name": "s", "children": [{"name": "deep", "value": [1]}]}])",
       "Error in LiveWallpaper config definition. Unsupported value of property 'deep' of kind '2'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing_core::ErrorOf([&] { SetConfig(c.json); }), c.error) << c.json;
  }
  EXPECT_EQ(Config("colors.r"), "1.0") << "a failed call leaves the configuration";
  EXPECT_EQ(g_configEvents, 1);
}

TEST_F(WallpaperTest, TheHostGetsPingsDefinitionAndConfigurationAndItsUpdatesRaiseTheEvent) {
  Peer host = Connect();
  ASSERT_GE(host.fd(), 0);
  EXPECT_TRUE(Printed("Connecting to localhost:" + std::to_string(listener_.Port()) + "...\n"));
  SetConfig(kSchema);
  const std::string definition = Received(host);
  // Members print in the order of the struct's member map: looked for one by one.
  EXPECT_NE(definition.find(R"("type":"config_definition")"), std::string::npos) << definition;
  EXPECT_NE(definition.find(R"("value":[{)"), std::string::npos) << definition;
  EXPECT_NE(definition.find(R"("label":"Colours")"), std::string::npos) << "entries reach the host unchanged";
  const std::string first = Received(host);
  EXPECT_NE(first.find(R"("type":"config")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("r":1.0)"), std::string::npos) << first;

  // Pings every ten seconds of the clock.
  SomeFrames(3);
  Advance(9.9);
  SomeFrames(3);
  EXPECT_FALSE(host.Waiting());
  Advance(0.1);
  Frame();
  EXPECT_EQ(host.Receive(20), std::string("\x10\0\0\0", 4) + R"({"type": "ping"})");
  Advance(10);
  Frame();
  EXPECT_EQ(Received(host), R"({"type": "ping"})");

  // An update changes only what it names and raises the event once.
  g_configEvents = 0;
  host.Send(Message(R"({"type": "config_update", "value": {"colors": {"r": 5}}})"));
  ASSERT_TRUE(FramesUntil([] { return g_configEvents == 1; }));
  EXPECT_EQ(Config("colors"), R"({"r":5.0})");
  EXPECT_EQ(Config("title"), R"("hi")");
  SomeFrames(3);
  EXPECT_EQ(g_configEvents, 1);

  // Two messages in one read; one message in two reads.
  host.Send(Message(R"({"type": "config_update", "value": {"colors": {"r": 6}}})") +
            Message(R"({"type": "config_update", "value": {"extra": "added"}})"));
  ASSERT_TRUE(FramesUntil([] { return g_configEvents == 3; }));
  EXPECT_EQ(Config("colors.r"), "6.0");
  EXPECT_EQ(Config("extra"), R"("added")");
  const std::string split = Message(R"({"type": "config_update", "value": {"title": "split"}})");
  host.Send(split.substr(0, 2));
  SomeFrames(3);
  host.Send(split.substr(2, 20));
  SomeFrames(3);
  EXPECT_EQ(g_configEvents, 3);
  host.Send(split.substr(22));
  ASSERT_TRUE(FramesUntil([] { return g_configEvents == 4; }));
  EXPECT_EQ(Config("title"), R"("split")");

  // Reset merges the first values back (added members stay) and sends the configuration.
  host.Send(Message(R"({"type": "config_reset"})"));
  ASSERT_TRUE(FramesUntil([] { return g_configEvents == 5; }));
  EXPECT_EQ(Config("colors.r"), "1.0");
  EXPECT_EQ(Config("title"), R"("hi")");
  EXPECT_EQ(Config("extra"), R"("added")");
  const std::string config = Received(host);
  EXPECT_NE(config.find(R"("type":"config")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("extra":"added")"), std::string::npos) << config;

  // "connected" without a value: the definition, then the configuration.
  host.Send(Message(R"({"type": "connected"})"));
  EXPECT_EQ(Next(host), definition);
  EXPECT_EQ(Received(host), config);
  EXPECT_EQ(g_configEvents, 5);
  // With a value, the update first.
  host.Send(Message(R"({"type": "connected", "value": {"flag": 0}})"));
  EXPECT_EQ(Next(host), definition);
  EXPECT_NE(Received(host).find(R"("flag":0.0)"), std::string::npos);
  EXPECT_EQ(g_configEvents, 6);
}

TEST_F(WallpaperTest, WhatTheHostSendsWronglyIsPrintedAndDropped) {
  Peer host = Connect();
  SetConfig(kSchema);
  Received(host);
  Received(host);
  g_configEvents = 0;
  struct Case {
    std::string json, printed;
  };
  const Case cases[] = {
      {"not json", "JSON parse error of packet.\n"},
      {"[1, 2]", "Unsupported structure of packet.\n"},
      {R"({"type": "config_update", "value": 3})", "Error in LiveWallpaper config update. Expected object as argument.\n"},
      {R"({"type": "config_update", "value": {"title": "changed", "colors": {"r": [1]}}})",
       "Error in LiveWallpaper config update. Unsupported value of property 'r' of kind '2'.\n"},
      {R"({"type": "something else", "value": {"title": "changed"}})", ""},
  };
  for (const Case& c : cases) {
    TakeDebug();
    host.Send(Message(c.json));
    ASSERT_TRUE(FramesUntil([&] { return Printed("processing message of"); })) << c.json;
    if (!c.printed.empty()) {
      EXPECT_TRUE(Printed(c.printed)) << c.json << "\n" << debug.text;
    }
  }
  EXPECT_EQ(g_configEvents, 0);
  EXPECT_EQ(Config("title"), R"("hi")") << "an update with a bad member changes nothing";

  // An update naming a section the configuration does not have stops that level there.
  host.Send(Message(R"({"type": "config_update", "value": {"colors": {"g": {"x": 1}, "r": 9}}})"));
  ASSERT_TRUE(FramesUntil([] { return g_configEvents == 1; }));
  EXPECT_EQ(Config("colors.g"), "<none>") << "no section is made for it";

  // A length above the largest message closes the link until the next ping, which reconnects.
  TakeDebug();
  host.Send(testing_net::Words({65537}) + "{}");
  ASSERT_TRUE(FramesUntil([&] { return Printed("too long, closing the connection"); }));
  EXPECT_TRUE(host.ClosedByPeer());
  Advance(10);
  Frame();
  Peer again = listener_.Accept();
  ASSERT_GE(again.fd(), 0);
  EXPECT_EQ(Received(again), R"({"type": "ping"})");
}

TEST_F(WallpaperTest, WithoutAHostTheLinkRetriesEveryTenSeconds) {
  NetworkManager::Instance()->m_port = testing_net::FreePort();
  const std::string connecting = "Connecting to localhost:" + std::to_string(NetworkManager::Instance()->m_port) + "...\n";
  NetworkManager::Start();
  SomeFrames(3);
  EXPECT_EQ(Count(connecting), 1u);
  // The first ping drops the connection that never came; each later one tries anew.
  Advance(10);
  SomeFrames(3);
  EXPECT_TRUE(Printed("Error sending packet. Error code:") || Printed("Error connecting socket to localhost")) << debug.text;
  const size_t first = Count(connecting);
  for (size_t i = 1; i <= 3; ++i) {
    Advance(9.9);
    SomeFrames(3);
    EXPECT_EQ(Count(connecting), first + i - 1);
    Advance(0.1);
    SomeFrames(3);
    EXPECT_EQ(Count(connecting), first + i);
  }
}

// The link in a running game, against a host on a test port: the game's schema names settings
// that builtin variables also name (depth, speed, x, y, and members of a section), the host sets
// every one and then resets them, and reads the configuration back after each.
const char kBuiltinNamesSchema[] =
    R"([{"name": "depth", "value": 1}, {"name": "speed", "value": 2}, {"name": "x", "value": 3},)"
    R"( {"name": "y", "value": 4}, {"type": "section", "name": "pos", "children": [{"name": "x", "value": 5},)"
    R"( {"name": "speed", "value": 6}]}, {"name": "plain", "value": 7}])";
const char kBuiltinNamesUpdate[] =
    R"({"type": "config_update", "value": {"depth": 10, "speed": 20, "x": 30, "y": 40, "pos": {"x": 50, "speed": 60},)"
    R"( "plain": 70}})";
std::atomic<bool> g_hostDone{false};
std::string g_hostFile;

// The number at a dotted path of a configuration message's value; NaN when it is not there.
double ConfigNumber(const std::string& message, const std::string& path) {
  json_object* root = json_tokener_parse(message.c_str());
  json_object* at = nullptr;
  double out = std::nan("");
  if (root != nullptr && json_object_object_get_ex(root, "value", &at)) {
    std::string rest = path;
    while (at != nullptr && !rest.empty()) {
      const size_t dot = rest.find('.');
      json_object* next = nullptr;
      if (!json_object_object_get_ex(at, rest.substr(0, dot).c_str(), &next)) next = nullptr;
      at = next;
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    if (at != nullptr && (json_object_is_type(at, json_type_double) || json_object_is_type(at, json_type_int)))
      out = json_object_get_double(at);
  }
  if (root != nullptr) json_object_put(root);
  return out;
}

}  // namespace wallpaper_test
}  // namespace

QVL_EVENT(obj_wallrun, Create, 0) {
  QVL_FRAME;
  const script::Value schema = testing_runner::CallBuiltin(self, "json_parse", {wallpaper_test::kBuiltinNamesSchema});
  testing_runner::CallBuiltin(self, "wallpaper_set_config", {schema});
}
QVL_EVENT(obj_wallrun, Step, 0) {
  QVL_FRAME;
  if (wallpaper_test::g_hostDone) testing_runner::CallBuiltin(self, "game_end", {});
}

namespace {
namespace wallpaper_test {

class WallpaperRunnerTest : public testing_runner::RunnerFolderTest {
 protected:
  WallpaperRunnerTest() : RunnerFolderTest("wallpaper_runner_test_") {}

  // The host: asks for the configuration ("connected"), sends the update and asks again, then the
  // reset; after each it reads messages until a configuration with the awaited depth comes (pings
  // and the definitions between are skipped), and writes the three to g_hostFile.
  static void Host(Listener* listener) {
    Peer host = listener->Accept(20000);
    std::ofstream out(g_hostFile);
    const auto awaitConfig = [&](double depth) {
      for (int i = 0; i < 50; ++i) {
        const std::string prefix = host.Receive(4, 10000);
        if (prefix.size() < 4) break;
        const uint32_t n = uint8_t(prefix[0]) | uint8_t(prefix[1]) << 8 | uint8_t(prefix[2]) << 16 |
                           uint32_t(uint8_t(prefix[3])) << 24;
        const std::string message = host.Receive(n, 10000);
        if (message.find(R"("type":"config")") != std::string::npos && ConfigNumber(message, "depth") == depth)
          return message;
      }
      return std::string("{}");
    };
    host.Send(Message(R"({"type": "connected"})"));
    out << awaitConfig(1) << '\n';
    host.Send(Message(kBuiltinNamesUpdate));
    host.Send(Message(R"({"type": "connected"})"));
    out << awaitConfig(10) << '\n';
    host.Send(Message(R"({"type": "config_reset"})"));
    out << awaitConfig(1) << '\n';
    out.close();
    g_hostDone = true;
  }
};

using WallpaperRunnerDeathTest = WallpaperRunnerTest;

TEST_F(WallpaperRunnerDeathTest, SettingsNamedLikeBuiltinVariablesAreSetAndReset) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "wallpaper.win", testing_runner::OneObjectGame("wallpaper_game", testing_runner::HandlerObject(
                                                                            "obj_wallrun", {{kEventCreate, 0}, {kEventStep, 0}})));
  g_hostFile = (dir_ / "host.txt").string();
  const auto run = [&] {
    Listener listener;
    NetworkManager::Instance()->m_port = listener.Port();
    std::thread host(Host, &listener);
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = testing_runner::RunRunner({"-game", game, "-wallpaper"});
    host.join();
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  std::vector<std::string> configs;
  std::ifstream in(g_hostFile);
  for (std::string line; std::getline(in, line);) configs.push_back(line);
  ASSERT_EQ(configs.size(), 3u) << "the host read three configurations";
  const struct {
    const char* path;
    double first, updated;
  } rows[] = {
      {"depth", 1, 10}, {"speed", 2, 20}, {"x", 3, 30}, {"y", 4, 40}, {"pos.x", 5, 50}, {"pos.speed", 6, 60}, {"plain", 7, 70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ConfigNumber(configs[0], row.path), row.first) << configs[0];
    EXPECT_EQ(ConfigNumber(configs[1], row.path), row.updated) << configs[1];
    EXPECT_EQ(ConfigNumber(configs[2], row.path), row.first) << configs[2];
  }
}

}  // namespace wallpaper_test
}  // namespace
