// Every kind of struct the runner builds, read by a packed game's compiled script as a game reads one:
// the plain structs (a literal, parsed JSON, an info builtin's, a compiled script's new struct, their
// clones) share one prototype, so instanceof, static_get and string() read them alike; the engine's
// objects (a nine-slice, a sequence and its parts, an animation curve and its parts, an audio bus and
// effect, a weak reference) print and turn into JSON with their properties read as a script reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "platform/audio_device.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace struct_kinds_test {

using script::Value;

// A plain struct and how instanceof names it.
struct PlainRow {
  const char* kind;
  const char* instanceOf;
  const char* text;  // string() of it, "" when not checked
};

const std::vector<PlainRow>& PlainRows() {
  static const std::vector<PlainRow> rows = {
      {"literal", "Object", "{ a : 1 }"},
      {"json_parse", "struct", "{ a : 1 }"},
      {"sprite_get_info", "Object", ""},
      {"gc_get_stats", "Object", ""},
      {"new struct", "Object", "{ a : 1 }"},
      {"clone of literal", "Object", "{ a : 1 }"},
      {"clone of json_parse", "struct", "{ a : 1 }"},
  };
  return rows;
}

// An engine object: the builtin that makes it, with one number set where given (a member name and a
// value, through variable_struct_set as a script's write), and what its text and its JSON must hold.
struct EngineRow {
  const char* kind;
  const char* maker;
  std::vector<double> args;
  const char* set;  // nullptr: nothing set
  double value;
  const char* text;
  const char* json;
};

const std::vector<EngineRow>& EngineRows() {
  // Track, keyframe and keyframe data of type 1, a graphic track's; audio effect type 5, a reverb.
  static const std::vector<EngineRow> rows = {
      {"nine-slice", "sprite_nineslice_create", {}, "top", 4, "top : 4", "\"top\":4"},
      {"sequence", "sequence_create", {}, "length", 90, "length : 90", "\"length\":90"},
      {"sequence track", "sequence_track_new", {1}, nullptr, 0, "name : ", "\"name\":"},
      {"sequence keyframe", "sequence_keyframe_new", {1}, "frame", 12, "frame : 12", "\"frame\":12"},
      {"keyframe data", "sequence_keyframedata_new", {1}, nullptr, 0, "channel : ", "\"channel\":"},
      {"animation curve", "animcurve_create", {}, nullptr, 0, "channels : [ ", "\"channels\":["},
      {"curve channel", "animcurve_channel_new", {}, nullptr, 0, "points : [ ", "\"points\":["},
      {"curve point", "animcurve_point_new", {}, "posx", 0.25, "posx : 0.25", "\"posx\":0.25"},
      {"audio bus", "audio_bus_create", {}, "gain", 0.5, "gain : 0.50", "\"gain\":0.5"},
      {"audio effect", "audio_effect_create", {5}, "size", 0.25, "size : 0.25", "\"size\":0.25"},
  };
  return rows;
}

Value Builtin(TdObjectBase* self, const char* name, std::initializer_list<Value> args) {
  return testing_runner::CallBuiltin(self, name, args);
}

std::string Text(TdObjectBase* self, const Value& v) { return Builtin(self, "string", {v}).Text(); }

}  // namespace struct_kinds_test
}  // namespace

using namespace struct_kinds_test;

QVL_EVENT(obj_struct_kinds, Create, 0) {
  QVL_FRAME;
  using testing_runner::Note;
  // The structs are kept in an array in the instance while the script reads them.
  Value kept = Builtin(self, "array_create", {0});
  Builtin(self, "variable_global_set", {"kinds_kept", kept});
  const Value literal = Builtin(self, "@@NewObject@@", {"a", 1});
  const Value parsed = Builtin(self, "json_parse", {"{\"a\":1}"});
  Value made = script::NewStruct();
  Builtin(self, "variable_struct_set", {made, "a", 1});
  const Value plain[] = {literal,
                         parsed,
                         Builtin(self, "sprite_get_info", {0}),
                         Builtin(self, "gc_get_stats", {}),
                         made,
                         Builtin(self, "variable_clone", {literal}),
                         Builtin(self, "variable_clone", {parsed})};
  for (size_t i = 0; i < PlainRows().size(); ++i) {
    const Value& v = plain[i];
    Builtin(self, "array_push", {kept, v});
    const std::string kind = PlainRows()[i].kind;
    Note(kind + " instanceof", Builtin(self, "instanceof", {v}).Text());
    Note(kind + " static_get", Text(self, Builtin(self, "static_get", {v})));
    Note(kind + " string", Text(self, v));
  }
  for (const EngineRow& row : EngineRows()) {
    std::vector<Value> args(row.args.begin(), row.args.end());
    Value v;
    if (args.empty())
      v = Builtin(self, row.maker, {});
    else
      v = Builtin(self, row.maker, {args[0]});
    Builtin(self, "array_push", {kept, v});
    if (row.set != nullptr) Builtin(self, "variable_struct_set", {v, row.set, row.value});
    Note(std::string(row.kind) + " string", Text(self, v));
    Note(std::string(row.kind) + " json", Builtin(self, "json_stringify", {v}).Text());
  }
  const Value weak = Builtin(self, "weak_ref_create", {literal});
  Builtin(self, "array_push", {kept, weak});
  Note("weak reference string", Text(self, weak));
  Note("weak reference json", Builtin(self, "json_stringify", {weak}).Text());
  Builtin(self, "game_end", {});
}

namespace {
namespace struct_kinds_test {

void AddSprite(datapack::GameDescription& game) {
  datapack::SpriteInfo sprite;
  sprite.name = "spr_kinds";
  sprite.width = sprite.height = 8;
  game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{sprite};
  // Audio on (the audio groups' option), so that buses and effects are made.
  datapack::OptionsInfo options;
  options.optionBits |= uint64_t{1} << datapack::OptionBit::AudioGroups;
  game.options = options;
}

class StructKindsDeathTest : public testing_runner::RunnerFolderTest {
 protected:
  StructKindsDeathTest() : RunnerFolderTest("struct_kinds_") {}
};

TEST_F(StructKindsDeathTest, EveryKindOfStructReadsAsAStruct) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "kinds.win", testing_runner::OneObjectGame(
                       "struct_kinds", testing_runner::HandlerObject("obj_struct_kinds", {{kEventCreate, 0}}), AddSprite));
  const std::string out = (dir_ / "seen.txt").string();
  setenv(testing_runner::kSeenVariable, out.c_str(), 1);
  const auto play = [&] {
    Runner_SetWindowLayer(&plat::Window_NullOps());
    // A device that plays on the test's clock, whatever sound card the machine has.
    plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
    plat::AudioDeviceSpec spec;
    spec.frequency = 48000;
    spec.channels = 2;
    spec.format = plat::kAudioF32;
    spec.frames = 1024;
    plat::AudioDevice_TestConfigure(spec, false);
    std::exit(testing_runner::RunRunner({"-game", game}));  // with its audio, which -headless leaves off
  };
  EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), "");
  unsetenv(testing_runner::kSeenVariable);
  const std::map<std::string, std::string> seen = testing_runner::ReadSeen(out);
  const auto saw = [&](const std::string& key) {
    const auto it = seen.find(key);
    return it != seen.end() ? it->second : "<nothing>";
  };
  const std::string shared = saw("literal static_get");
  EXPECT_EQ(shared, "{ toString : function }");
  for (const PlainRow& row : PlainRows()) {
    const std::string kind = row.kind;
    EXPECT_EQ(saw(kind + " instanceof"), row.instanceOf) << kind;
    EXPECT_EQ(saw(kind + " static_get"), shared) << kind << ": one prototype for every plain struct";
    if (*row.text != 0) {
      EXPECT_EQ(saw(kind + " string"), row.text) << kind;
    }
    EXPECT_EQ(saw(kind + " string").rfind("{ ", 0), 0u) << kind << ": " << saw(kind + " string");
  }
  for (const EngineRow& row : EngineRows()) {
    const std::string kind = row.kind;
    const std::string text = saw(kind + " string"), json = saw(kind + " json");
    EXPECT_NE(text.find(row.text), std::string::npos) << kind << ": " << text;
    EXPECT_NE(json.find(row.json), std::string::npos) << kind << ": " << json;
    EXPECT_EQ(json.find("{}"), std::string::npos) << kind << ": a property written as {}: " << json;
  }
  EXPECT_EQ(saw("weak reference string"), "{ ref : { a : 1 } }");
  EXPECT_EQ(saw("weak reference json"), "{\"ref\":{\"a\":1.0}}");
}

}  // namespace struct_kinds_test
}  // namespace
