// Skeleton instances: a frame of 500 instances' skeletons (30 bones each) advanced one image_index
// step and posed through CSkeletonInstance::UpdatePose (the time-advance rule, the state's update
// and apply, the world transforms and the bounds) against SkeletonInstancesByHand, the same kit
// calls made directly with the step known. Ends with the ratio of the two (goal: at most 1.2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/SkeletonAnimation_Scramble.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Skeleton.h"
#include "draw/Sprite_Class.h"
#include "ratio_reporter.h"

namespace {

constexpr int kInstances = 500;
constexpr int kBones = 30;
constexpr int kFrames = 30;  // the animation's length at the sprite's 30 frames a second

// Bone k hangs from bone (k - 1) / 2; one 1 s animation turns and moves every bone.
std::string SkeletonText() {
  std::string t = "{\"rig\": 1, \"bones\": [";
  for (int b = 0; b < kBones; ++b) {
    t += b ? ", " : "";
    t += "{\"name\": \"b" + std::to_string(b) + "\", \"x\": 10";
    if (b) t += ", \"parent\": \"b" + std::to_string((b - 1) / 2) + "\"";
    t += "}";
  }
  t += "], \"animations\": [{\"name\": \"wave\", \"duration\": 1, \"bones\": [";
  for (int b = 0; b < kBones; ++b) {
    t += b ? ", " : "";
    t += "{\"bone\": \"b" + std::to_string(b) + "\", \"rotate\": [[0, 0], [0.5, " + std::to_string(b % 40) +
         "], [1, 0]], \"translate\": [[0, 0, 0], [1, 3, " + std::to_string(b % 5) + "]]}";
  }
  return t + "]}]}";
}

// The skeleton sprite, read from a skeleton block as the game data stores it.
struct Sprite {
  std::vector<uint8_t> json, atlas;
  CSkeletonSprite skeleton;
  CSprite sprite;
  Sprite() {
    const std::string j = SkeletonText(), a = "page p.png 64 64\nregion r 0 0 8 8\n";
    json.resize(j.size());
    atlas.resize(a.size());
    SkeletonText_Scramble(reinterpret_cast<const uint8_t*>(j.data()), json.data(), j.size());
    SkeletonText_Scramble(reinterpret_cast<const uint8_t*>(a.data()), atlas.data(), a.size());
    SpriteSkeletonBlock block;
    block.json = json.data();
    block.jsonLength = uint32_t(json.size());
    block.atlas = atlas.data();
    block.atlasLength = uint32_t(atlas.size());
    block.imageWidth = block.imageHeight = 64;
    CSkeletonSprite::LoadFromData(&skeleton, block);
    sprite.playbackSpeed = kFrames;
  }
};

void SkeletonInstances(benchmark::State& state) {
  Sprite s;
  std::vector<std::unique_ptr<CSkeletonInstance>> instances;
  for (int i = 0; i < kInstances; ++i) instances.push_back(std::make_unique<CSkeletonInstance>(&s.skeleton));
  int frame = 0;
  for (auto _ : state) {
    frame = (frame + 1) % kFrames;
    for (int i = 0; i < kInstances; ++i)
      instances[size_t(i)]->UpdatePose(float(frame), float(i), 100, 1, 1, 0, nullptr, &s.sprite);
  }
  benchmark::DoNotOptimize(instances.back()->skeleton->bones.back().worldX);
}

void SkeletonInstancesByHand(benchmark::State& state) {
  Sprite s;
  SkelAnimationStateData* stateData = Skel_NewAnimationStateData(s.skeleton.data);
  std::vector<SkelSkeleton*> skeletons;
  std::vector<SkelAnimationState*> states;
  std::vector<SkelBounds*> bounds;
  for (int i = 0; i < kInstances; ++i) {
    skeletons.push_back(Skel_NewSkeleton(s.skeleton.data));
    states.push_back(Skel_NewAnimationState(stateData));
    Skel_SetAnimation(states.back(), 0, s.skeleton.data->animations[0], true);
    bounds.push_back(Skel_NewBounds());
  }
  for (auto _ : state) {
    for (int i = 0; i < kInstances; ++i) {
      Skel_UpdateState(states[size_t(i)], 1.0f / kFrames);
      Skel_ApplyState(states[size_t(i)], skeletons[size_t(i)]);
      skeletons[size_t(i)]->x = float(i);
      skeletons[size_t(i)]->y = 100;
      Skel_UpdateWorldTransform(skeletons[size_t(i)]);
      Skel_UpdateBounds(bounds[size_t(i)], skeletons[size_t(i)], true);
    }
  }
  benchmark::DoNotOptimize(skeletons.back()->bones.back().worldX);
  for (int i = 0; i < kInstances; ++i) {
    Skel_DisposeBounds(bounds[size_t(i)]);
    Skel_DisposeAnimationState(states[size_t(i)]);
    Skel_DisposeSkeleton(skeletons[size_t(i)]);
  }
  Skel_DisposeAnimationStateData(stateData);
}

BENCHMARK(SkeletonInstances)->Unit(benchmark::kMicrosecond);
BENCHMARK(SkeletonInstancesByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("SkeletonInstances", "SkeletonInstancesByHand"))
    PrintRatio("SkeletonInstances / SkeletonInstancesByHand", *ratio, 1.2);
  benchmark::Shutdown();
  return 0;
}
