// A skeleton sprite whose speed is not the game's, in a packed game the runner plays: a 1 s animation
// on a sprite of 30 frames a second in a game of 60. Every frame the skeleton builtins give is counted
// at the sprite's rate, the one image_index moves at: the frame count is where image_index wraps, the
// event frames are where the events fire, the track frame follows image_index (posed by a collision
// query or by drawing) and the position is the track frame over the frame count, set and read back alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "core/Array_Class.h"
#include "core/Variable_BuiltIn.h"
#include "objects/Event_Class.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "script/Script.h"

namespace {
namespace skeleton_rate_game_test {

using script::Value;
using testing_runner::CallBuiltin;

constexpr const char kAtlas[] = "page body.png 16 16\nregion body 0 0 8 8\n";
// walk: 1 s, "step" keys at 0.25 and 0.75 s and a "land" key at 0.5 s. A bounding box gives the
// instance its collision box.
constexpr const char kSkeleton[] = R"({
  "rig": 1,
  "bones": [{"name": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"}, {"name": "hit", "bone": "root", "attachment": "hit"}],
  "skins": [{"name": "default", "attachments": [{"slot": "body", "name": "body", "type": "region"},
    {"slot": "hit", "name": "hit", "type": "box", "vertices": [0, 0, 10, 0, 10, 2, 0, 2]}]}],
  "defaultSkin": "default",
  "events": [{"name": "step"}, {"name": "land"}],
  "animations": [
    {"name": "walk", "duration": 1, "bones": [{"bone": "root", "rotate": [[0, 0], [1, 90]]}],
     "events": [{"time": 0.25, "event": "step"}, {"time": 0.5, "event": "land"}, {"time": 0.75, "event": "step"}]}
  ]
})";

int32_t g_step = 0;

double Real(const Value& v) { return RValue_ToReal(v.Raw()); }

// The Step event: the frame count and event frames first; then each step the image index, the track
// frame and the position; at step 50 the position set to 0.5 and read back; after it the collision box
// is read first each step (which poses the skeleton at image_index before it is drawn, events passing
// unseen); the game ends at step 70.
QVL_EVENT(obj_skrate, Step, 0) {
  QVL_FRAME;
  auto* instance = reinterpret_cast<CInstance*>(self);
  ++g_step;
  if (g_step == 1) {
    std::fprintf(stderr, "frames %g image_number %g\n", Real(CallBuiltin(self, "skeleton_animation_get_frames", {"walk"})),
                 double(instance->GetImageNumber()));
    const Value events = CallBuiltin(self, "skeleton_animation_get_event_frames", {"walk", "step"});
    std::string text;
    if (RValue_GetKind(events.Raw()) == kKindArray) {
      RefDynamicArrayOfRValue* array = events.Raw()->pRefArray;
      for (int32_t i = 0; i < array->m_length; ++i) text += (i ? " " : "") + std::to_string(RValue_ToReal(array->GetItem(i)));
    }
    std::fprintf(stderr, "event frames %s\n", text.c_str());
  }
  if (g_step > 50) script::Builtin(self, NameIdRecord{"bbox_left", BuiltinVar_Find("bbox_left")}).Get();
  std::fprintf(stderr, "step %d image %g frame %g position %g\n", g_step, double(instance->i_imageindex),
               Real(CallBuiltin(self, "skeleton_animation_get_frame", {0})),
               Real(CallBuiltin(self, "skeleton_animation_get_position", {0})));
  if (g_step == 50) {
    CallBuiltin(self, "skeleton_animation_set_position", {0, 0.5});
    std::fprintf(stderr, "set 0.5: frame %g position %g\n", Real(CallBuiltin(self, "skeleton_animation_get_frame", {0})),
                 Real(CallBuiltin(self, "skeleton_animation_get_position", {0})));
  }
  if (g_step == 70) CallBuiltin(self, "game_end", {});
}

// An event key passed while the instance is drawn: the image index it was drawn at.
QVL_EVENT(obj_skrate, Other, 59) {
  QVL_FRAME;
  auto* instance = reinterpret_cast<CInstance*>(self);
  const Value name = CallBuiltin(self, "ds_map_find_value", {double(g_EventData), "name"});
  std::fprintf(stderr, "%s event at image %g\n", RValue_GetKind(name.Raw()) == kKindString ? RValue_GetStringText(name.Raw()) : "?",
               double(instance->i_imageindex));
}

void Adjust(datapack::GameDescription& game) {
  datapack::SpriteInfo s;
  s.name = "spr_skrate";
  s.width = s.height = 16;
  s.bboxRight = s.bboxBottom = 15;
  s.frameCount = 1;
  s.extended = true;
  s.layoutVersion = 3;
  s.type = 2;  // skeleton
  s.playbackSpeed = 30;
  s.playbackSpeedType = 0;  // frames a second
  s.collisionKind = 3;      // the skeleton's bounds
  s.skeleton.emplace();
  s.skeleton->version = 0;
  s.skeleton->json = kSkeleton;
  s.skeleton->atlas = kAtlas;
  s.skeleton->imageWidth = s.skeleton->imageHeight = 16;
  s.skeleton->image.assign(16 + 16 * 16 * 4, 0xFF);
  const uint32_t words[4] = {0x20574152u, 16, 16, 0};  // "RAW "
  std::memcpy(s.skeleton->image.data(), words, sizeof words);
  game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{s};
  (*game.objects)[0]->sprite = 0;
  (*game.rooms)[0]->speed = 60;
}

struct Line {
  int step;
  double image, frame, position;
};

class SkeletonRateGameTest : public testing_runner::RunnerFolderTest {
 protected:
  SkeletonRateGameTest() : RunnerFolderTest("skeleton_rate_game_") {}
};
using SkeletonRateGameDeathTest = SkeletonRateGameTest;

TEST_F(SkeletonRateGameDeathTest, FramesEventsAndPositionsAreCountedAtTheSpritesRate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("rate.win", testing_runner::OneObjectGame(
                                                 "skeleton_rate", testing_runner::HandlerObject(
                                                                      "obj_skrate", {{kEventStep, 0}, {kEventOther, 59}}),
                                                 Adjust));
  const std::string said = (dir_ / "said.txt").string();
  const auto play = [&] {
    if (std::freopen(said.c_str(), "w", stderr) == nullptr) std::exit(3);
    testing_runner::RunOffscreen({"runner", "-game", game, "-outputdebugstring", "-noerrors"});
  };
  EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), "");
  std::ifstream in(said);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The issue's example: 30 frames and events at 7.5 and 22.5, where image_index wraps at 30.
  EXPECT_NE(text.find("frames 30 image_number 30\n"), std::string::npos) << text;
  EXPECT_NE(text.find("event frames 7.500000 22.500000\n"), std::string::npos) << text;
  // The events fire when the image index drawn reaches their frames: image_index moves by the sprite's
  // 30 frames a second over the game's 60, half a frame a step, so at 7.5 (step 15) and 22.5 (step 45),
  // or the step after where the time of the frame rounds below the key's.
  std::vector<double> fired;
  std::vector<Line> lines;
  double setFrame = -1, setPosition = -1;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    double a = 0, b = 0, c = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "step event at image %lf", &a) == 1) fired.push_back(a);
    if (std::sscanf(line.c_str(), "step %d image %lf frame %lf position %lf", &n, &a, &b, &c) == 4)
      lines.push_back({n, a, b, c});
    if (std::sscanf(line.c_str(), "set 0.5: frame %lf position %lf", &a, &b) == 2) setFrame = a, setPosition = b;
  }
  ASSERT_GE(fired.size(), 2u) << text;
  for (size_t k = 0; k < 2; ++k) {
    const double frame = k == 0 ? 7.5 : 22.5;
    EXPECT_GE(fired[k], frame) << text;
    EXPECT_LE(fired[k], frame + 0.5) << text;
  }
  // The track frame is the image index last drawn: it climbs by half a frame a step, as image_index
  // does, and the position is its whole part over the 30 frames, below 1 on every step.
  ASSERT_EQ(lines.size(), 70u) << text;
  const double lag = std::fmod(lines[4].image - lines[4].frame + 30, 30);
  EXPECT_TRUE(std::fabs(lag) < 1e-3 || std::fabs(lag - 0.5) < 1e-3) << lag;
  // Posed by drawing (steps 6 to 50) and by the collision box read first (steps 54 to 70).
  for (size_t k = 5; k < 70; ++k) {
    if (k >= 50 && k < 53) continue;
    const Line& l = lines[k];
    const Line& before = lines[k - 1];
    EXPECT_NEAR(std::fmod(l.frame - before.frame + 30, 30), 0.5, 1e-3) << "step " << l.step;
    if (k < 50) EXPECT_NEAR(std::fmod(l.image - l.frame + 30, 30), lag, 1e-3) << "step " << l.step;
    EXPECT_LE(l.position * 30, l.frame + 1e-3) << "step " << l.step;
    EXPECT_GE(l.position * 30, l.frame - 1 - 1e-3) << "step " << l.step;  // a whole frame, cut
  }
  // The issue's set_position(0, 0.5): frame 15 of 30, read back as 0.5.
  EXPECT_NEAR(setFrame, 15, 1e-3);
  EXPECT_DOUBLE_EQ(setPosition, 0.5);
}

}  // namespace skeleton_rate_game_test
}  // namespace
