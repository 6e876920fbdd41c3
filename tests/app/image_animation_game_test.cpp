// Sprites animating in a packed second-generation game the runner plays: image_index moves by the
// sprite's own speed (frames a second over the game speed, or frames a game frame) times
// image_speed; a sprite played by its own sequence follows the sequence's head (its frames, a wrap
// raising Animation End, its moments run on the instance and its messages broadcast, an image_index
// set by a script moving the head there), on an instance and on a layer's sprite element alike; a
// fractional game speed keeps its fraction for the layers; a game speed below one frame a second
// waits a second a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "core/Value.h"
#include "objects/Event_Class.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace image_animation_game_test {

using script::Value;
using testing_runner::CallBuiltin;
using testing_runner::Note;
using testing_runner::NoteNumber;

// The animated instances the controller made, by case name, in making order.
struct Made {
  std::string name;
  int32_t id;
};
std::vector<Made> g_made;
int g_step = 0;
constexpr int kLastStep = 8;

double Real(const Value& v) { return RValue_ToReal(v.Raw()); }

CInstance* Make(TdObjectBase* self, const char* name, const char* sprite, float imageSpeed) {
  const Value object = CallBuiltin(self, "asset_get_index", {"obj_ia_anim"});
  const int32_t id = int32_t(Real(CallBuiltin(self, "instance_create_depth", {0, 0, 0, object})));
  CInstance* made = Instance_FindById(id);
  made->SetSpriteIndex(int32_t(Real(CallBuiltin(self, "asset_get_index", {sprite}))));
  made->i_imagespeed = imageSpeed;
  g_made.push_back({name, id});
  return made;
}

std::string NameOf(int32_t id) {
  for (const Made& m : g_made)
    if (m.id == id) return m.name;
  return "?";
}

// Appends to a note: "a b c".
void NoteMore(const std::string& key, const std::string& value) {
  const auto it = testing_runner::SeenNotes().find(key);
  Note(key, it == testing_runner::SeenNotes().end() ? value : it->second + " " + value);
}

// A moment of the sprite's sequence: self is the instance the sprite animates. Moments and messages
// run after the Step events, Animation End before them: each notes the step it belongs to.
QVL_SCRIPT(ia_moment) {
  QVL_FRAME;
  NoteMore("moment " + NameOf(reinterpret_cast<CInstance*>(self)->m_id), std::to_string(g_step));
  return result;
}

// One instance per case: sprites of 15, 30, 60 and 120 frames a second and of 0.5 and 2 frames a game
// frame, 8 frames each, in a game of 60 frames a second; one at half its image_speed; two of the
// sprite its sequence plays.
QVL_EVENT(obj_ia_ctl, Create, 0) {
  QVL_FRAME;
  Make(self, "fps15", "spr_ia_f15", 1);
  Make(self, "fps30", "spr_ia_f30", 1);
  Make(self, "fps60", "spr_ia_f60", 1);
  Make(self, "fps120", "spr_ia_f120", 1);
  Make(self, "frame0.5", "spr_ia_g05", 1);
  Make(self, "frame2", "spr_ia_g2", 1);
  Make(self, "fps60 at image_speed 0.5", "spr_ia_f60", 0.5f);
  Make(self, "sequence", "spr_ia_seq", 1);
  Make(self, "sequence set to 2", "spr_ia_seq", 1);
}

// Each step, after the animation step: every instance's image_index, and the layer's sprite
// element's; the second sequence instance has its image_index set to 2 after step 1.
QVL_EVENT(obj_ia_ctl, Step, 0) {
  QVL_FRAME;
  ++g_step;
  for (const Made& m : g_made) NoteMore(m.name, NoteNumber(Instance_FindById(m.id)->i_imageindex));
  const Value layer = CallBuiltin(self, "layer_get_id", {"lay_ia"});
  const Value element = CallBuiltin(self, "layer_sprite_get_id", {layer, "el_ia"});
  NoteMore("element", NoteNumber(Real(CallBuiltin(self, "layer_sprite_get_index", {element}))));
  if (g_step == 1) Instance_FindById(g_made.back().id)->i_imageindex = 2;
  if (g_step == kLastStep) CallBuiltin(self, "game_end", {});
}

// The messages of the sprite sequences: which one (the instance's id or the element's) and when.
QVL_EVENT(obj_ia_ctl, Other, 76) {
  QVL_FRAME;
  const Value id = CallBuiltin(self, "ds_map_find_value", {double(g_EventData), "element_id"});
  const Value text = CallBuiltin(self, "ds_map_find_value", {double(g_EventData), "message"});
  const int32_t from = int32_t(Real(id));
  const std::string who = NameOf(from) != "?" ? NameOf(from) : "element";
  NoteMore("message " + who, std::string(RValue_GetStringText(text.Raw())) + "@" + std::to_string(g_step));
}

QVL_EVENT(obj_ia_anim, Other, 7) {
  QVL_FRAME;
  NoteMore("end " + NameOf(reinterpret_cast<CInstance*>(self)->m_id), std::to_string(g_step + 1));
}

// A three-frame sprite played by its own looping sequence at 30 frames a second: one key a frame
// long per image, a moment at frame 1 and a message at frame 2.
constexpr const char* kAnimationManifest = R"({"header": {"version": 17, "name": "ia"},
  "scripts": [{"name": "ia_moment", "code": "qvl_Script_ia_moment"}],
  "sprites": [
    {"name": "spr_ia_f15", "frames": 8, "layout": 1, "speed": 15, "speedType": 0},
    {"name": "spr_ia_f30", "frames": 8, "layout": 1, "speed": 30, "speedType": 0},
    {"name": "spr_ia_f60", "frames": 8, "layout": 1, "speed": 60, "speedType": 0},
    {"name": "spr_ia_f120", "frames": 8, "layout": 1, "speed": 120, "speedType": 0},
    {"name": "spr_ia_g05", "frames": 8, "layout": 1, "speed": 0.5, "speedType": 1},
    {"name": "spr_ia_g2", "frames": 8, "layout": 1, "speed": 2, "speedType": 1},
    {"name": "spr_ia_seq", "frames": 3, "layout": 2, "sequence": "seq_ia"}],
  "sequences": [{"name": "seq_ia", "length": 3, "playbackMode": 1, "playbackSpeed": 30, "playbackSpeedType": 0,
    "moments": [{"key": 1, "channels": [{"channel": 0, "function": "ia_moment"}]}],
    "messages": [{"key": 2, "channels": [{"channel": 0, "messages": ["two"]}]}],
    "tracks": [{"type": "SpriteFramesTrack", "name": "frames", "keyframes": [
      {"key": 0, "length": 1, "channels": [{"channel": 0, "image": 0}]},
      {"key": 1, "length": 1, "channels": [{"channel": 0, "image": 1}]},
      {"key": 2, "length": 1, "channels": [{"channel": 0, "image": 2}]}]}]}],
  "objects": [
    {"name": "obj_ia_ctl", "events": [{"type": "Create", "code": "qvl_Object_obj_ia_ctl_Create_0"},
                                      {"type": "Step", "code": "qvl_Object_obj_ia_ctl_Step_0"},
                                      {"type": "Other", "subtype": 76, "code": "qvl_Object_obj_ia_ctl_Other_76"}]},
    {"name": "obj_ia_anim", "events": [{"type": "Other", "subtype": 7, "code": "qvl_Object_obj_ia_anim_Other_7"}]}],
  "rooms": [{"name": "rm_ia", "instances": [{"object": "obj_ia_ctl"}],
    "layers": [{"name": "lay_ia", "type": "assets", "depth": 0,
                "assets": {"sprites": [{"name": "el_ia", "sprite": "spr_ia_seq", "imageSpeed": 1}]}},
               {"name": "lay_ia_instances", "type": "instances", "depth": 10}]}]})";

// ---- the game speed ----

std::vector<double> g_times;  // get_timer at each Step event

// Step 1 at 45.5 frames a second: the background's index; then the game speed goes to 0.5 frames a
// second and the next steps' times are taken.
QVL_EVENT(obj_ia_speed, Create, 0) {
  QVL_FRAME;
  CallBuiltin(self, "game_set_speed", {45.5, 0});
}
QVL_EVENT(obj_ia_speed, Step, 0) {
  QVL_FRAME;
  ++g_step;
  if (g_step == 1) {
    const Value layer = CallBuiltin(self, "layer_get_id", {"lay_ia_back"});
    const Value back = CallBuiltin(self, "layer_background_get_id", {layer});
    Note("background", NoteNumber(Real(CallBuiltin(self, "layer_background_get_index", {back}))));
    Note("image", NoteNumber(reinterpret_cast<CInstance*>(self)->i_imageindex));
    CallBuiltin(self, "game_set_speed", {0.5, 0});
  }
  g_times.push_back(Real(CallBuiltin(self, "get_timer", {})));
  if (g_step == 4) {
    std::string gaps;
    for (size_t k = 2; k < g_times.size(); ++k) gaps += (gaps.empty() ? "" : " ") + NoteNumber(g_times[k] - g_times[k - 1]);
    Note("gaps", gaps);
    CallBuiltin(self, "game_end", {});
  }
}

// A background of 8 frames at 30 frames a second, and the instance's sprite alike.
constexpr const char* kSpeedManifest = R"({"header": {"version": 17, "name": "ia_speed"},
  "sprites": [{"name": "spr_ia_back", "frames": 8, "layout": 1, "speed": 30, "speedType": 0}],
  "objects": [{"name": "obj_ia_speed", "sprite": "spr_ia_back", "visible": false,
               "events": [{"type": "Create", "code": "qvl_Object_obj_ia_speed_Create_0"},
                          {"type": "Step", "code": "qvl_Object_obj_ia_speed_Step_0"}]}],
  "rooms": [{"name": "rm_ia_speed", "instances": [{"object": "obj_ia_speed"}],
    "layers": [{"name": "lay_ia_back", "type": "background", "depth": 100,
                "background": {"sprite": "spr_ia_back", "imageSpeed": 30, "speedType": 0}},
               {"name": "lay_ia_speed", "type": "instances", "depth": 0}]}]})";

class ImageAnimationGameTest : public testing_runner::RunnerFolderTest {
 protected:
  ImageAnimationGameTest() : RunnerFolderTest("image_animation_game_") {}
  void SetUp() override {
    RunnerFolderTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    list_ = (dir_ / "code_list.txt").string();
    ASSERT_EQ(testing_runner::RunRunner({"-codelist", list_}), 0);
    // The builtin list the packer reads beside the code list, written by a child: writing it empties
    // the builtin table of the process, which the other tests of this executable call through.
    const std::string builtins = (dir_ / kRunnerBuiltinListName).string();
    EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-builtinlist", builtins})), ::testing::ExitedWithCode(0), "");
  }
  // The manifest packed as a user packs it, then played without a window: what the game noted.
  std::map<std::string, std::string> PackAndPlay(const std::string& manifest) {
    const std::string in = (dir_ / "ia.json").string(), game = (dir_ / "ia.win").string();
    std::ofstream(in, std::ios::binary) << manifest;
    const auto [code, errors] = testing_runner::PackWithCodeList(in, game, list_);
    EXPECT_EQ(code, 0) << errors;
    const std::string seen = (dir_ / "seen.txt").string();
    setenv(testing_runner::kSeenVariable, seen.c_str(), 1);
    EXPECT_EXIT(
        {
          Runner_SetWindowLayer(&plat::Window_NullOps());
          std::exit(testing_runner::RunRunner({"-game", game, "-outputdebugstring"}));
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(testing_runner::kSeenVariable);
    return testing_runner::ReadSeen(seen);
  }
  std::string list_;
};
using ImageAnimationGameDeathTest = ImageAnimationGameTest;

TEST_F(ImageAnimationGameDeathTest, SpritesAnimateAtTheirOwnSpeedAndSequenceSpritesFollowTheirHead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::map<std::string, std::string> seen = PackAndPlay(kAnimationManifest);
  const testing_runner::SeenRow rows[] = {
      // image_index after steps 1 to 8: 4 steps give 1, 2, 4, 0, 2, 0 of 8 frames.
      {"15 frames a second", "fps15", "0.25 0.5 0.75 1 1.25 1.5 1.75 2"},
      {"30 frames a second", "fps30", "0.5 1 1.5 2 2.5 3 3.5 4"},
      {"60 frames a second", "fps60", "1 2 3 4 5 6 7 0"},
      {"120 frames a second", "fps120", "2 4 6 0 2 4 6 0"},
      {"0.5 frames a game frame", "frame0.5", "0.5 1 1.5 2 2.5 3 3.5 4"},
      {"2 frames a game frame", "frame2", "2 4 6 0 2 4 6 0"},
      {"image_speed scales the sprite's speed", "fps60 at image_speed 0.5", "0.5 1 1.5 2 2.5 3 3.5 4"},
      {"wraps raise Animation End", "end fps120", "4 8"},
      // The sequence's head moves half a frame a step: the frame of the key under it.
      {"a sequence sprite's frames", "sequence", "0 1 1 2 2 0 0 1"},
      {"its wrap raises Animation End", "end sequence", "6"},
      {"its moment runs on the instance when the head crosses it", "moment sequence", "3"},
      {"its message is broadcast when the head crosses it", "message sequence", "two@5"},
      // Set to 2 after step 1: the head goes to frame 2's key and moves on from there.
      {"image_index set by a script moves the head", "sequence set to 2", "0 2 0 0 1 1 2 2"},
      {"and it wraps from there", "end sequence set to 2", "3"},
      {"with its moment and messages where the head crosses them", "moment sequence set to 2", "6"},
      // (the game ends in step 8's Step event, before that step's messages would go)
      {"its messages", "message sequence set to 2", "two@2"},
      {"a layer's sprite element follows the head too", "element", "0 1 1 2 2 0 0 1"},
      {"the element's message is broadcast", "message element", "two@5"},
  };
  testing_runner::ExpectSeen(seen, rows);
}

TEST_F(ImageAnimationGameDeathTest, AFractionalGameSpeedKeepsItsFractionAndASlowOneWaitsASecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::map<std::string, std::string> seen = PackAndPlay(kSpeedManifest);
  const std::string step = NoteNumber(float(30 / 45.5));
  const testing_runner::SeenRow rows[] = {
      {"a background of 30 frames a second at 45.5: 30 / 45.5", "background", step.c_str()},
      {"a sprite likewise", "image", step.c_str()},
  };
  testing_runner::ExpectSeen(seen, rows);
  // At half a frame a second the frame waits the longest wait, a second (none before).
  const auto it = seen.find("gaps");
  ASSERT_NE(it, seen.end());
  double a = 0, b = 0;
  ASSERT_EQ(std::sscanf(it->second.c_str(), "%lf %lf", &a, &b), 2) << it->second;
  EXPECT_GE(a, 900000) << it->second;
  EXPECT_GE(b, 900000) << it->second;
}

}  // namespace image_animation_game_test
}  // namespace
