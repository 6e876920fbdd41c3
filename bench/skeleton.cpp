// Skeleton kit: a frame of 100 skeletons of 50 bones each (animation state advanced, applied and
// the world transforms updated) against SkeletonByHand, the same key interpolations (a binary
// search and a lerp per rotate and translate key list) and the same affine products written as
// plain loops over arrays. Ends with the ratio of the two (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Json.h"
#include "anim/Skel_Skeleton.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSkeletons = 100;
constexpr int kBones = 50;
constexpr int kKeys = 8;
constexpr float kStep = 1 / 60.0f;
constexpr float kDuration = 2;

// The keys are 2/7 s apart, with the first at 0 and the last exactly at the duration, so looped
// times never run past the key list.
float KeyTime(int k) { return kDuration * float(k) / float(kKeys - 1); }
float KeyAngle(int bone, int k) { return float((bone * 7 + k * 13) % 90) - 45; }
float KeyX(int bone, int k) { return float((bone + k) % 5); }
float KeyY(int bone, int k) { return float((bone * 3 + k) % 7) - 3; }

// Bone k hangs from bone (k - 1) / 2: a tree five levels deep.
std::string SkeletonText() {
  std::string t = "{\"rig\": 1, \"bones\": [";
  for (int b = 0; b < kBones; ++b) {
    if (b) t += ", ";
    // The hand version's setup pose repeats these values (x 10, angle 5); change both together or
    // the two rows pose different skeletons.
    t += "{\"name\": \"b" + std::to_string(b) + "\", \"x\": 10, \"angle\": 5";
    if (b) t += ", \"parent\": \"b" + std::to_string((b - 1) / 2) + "\"";
    t += "}";
  }
  t += "], \"animations\": [{\"name\": \"wave\", \"bones\": [";
  for (int b = 0; b < kBones; ++b) {
    if (b) t += ", ";
    t += "{\"bone\": \"b" + std::to_string(b) + "\", \"rotate\": [";
    for (int k = 0; k < kKeys; ++k)
      t += (k ? ", [" : "[") + std::to_string(KeyTime(k)) + ", " + std::to_string(KeyAngle(b, k)) + "]";
    t += "], \"translate\": [";
    for (int k = 0; k < kKeys; ++k)
      t += (k ? ", [" : "[") + std::to_string(KeyTime(k)) + ", " + std::to_string(KeyX(b, k)) + ", " +
           std::to_string(KeyY(b, k)) + "]";
    t += "]}";
  }
  t += "]}]}";
  return t;
}

// Owns everything the kit row uses: one skeleton data and one state data shared by all, plus a
// skeleton and an animation state for each of the 100.
struct Kit {
  SkelSkeletonData* data = nullptr;
  SkelAnimationStateData* stateData = nullptr;
  std::vector<SkelSkeleton*> skeletons;
  std::vector<SkelAnimationState*> states;
  Kit() {
    const std::string text = SkeletonText();
    SkelJsonReader* reader = Skel_NewJsonReader(nullptr);
    data = Skel_ReadSkeletonData(reader, text.data(), text.size());
    if (!data) std::fprintf(stderr, "%s\n", reader->error.c_str());
    // Disposed only after the error text has been printed, since that text belongs to the reader.
    Skel_DisposeJsonReader(reader);
    stateData = Skel_NewAnimationStateData(data);
    for (int k = 0; k < kSkeletons; ++k) {
      skeletons.push_back(Skel_NewSkeleton(data));
      states.push_back(Skel_NewAnimationState(stateData));
      Skel_SetAnimation(states.back(), 0, data->animations[0], true);
      // Staggers the looping animations by 0.01 s, so skeleton 99 starts 0.99 s in and the key
      // searches don't all land on the same pair.
      Skel_UpdateState(states.back(), 0.01f * float(k));
    }
  }
  ~Kit() {
    // Teardown runs against the order of construction: the states and skeletons go before the
    // shared data they were made from, and the skeleton data goes last.
    for (SkelAnimationState* s : states) Skel_DisposeAnimationState(s);
    for (SkelSkeleton* s : skeletons) Skel_DisposeSkeleton(s);
    Skel_DisposeAnimationStateData(stateData);
    Skel_DisposeSkeletonData(data);
  }
};

void SkeletonKit(benchmark::State& st) {
  Kit kit;
  // A setting outside the kit object, so it is put back to false once the loop is done. The hand
  // version builds the same flip into its root bone.
  Skel_SetYDown(true);
  for (auto _ : st) {
    for (int k = 0; k < kSkeletons; ++k) {
      // The order matters: the state advances, its pose is applied to the skeleton, and only then
      // are the world transforms computed from that pose.
      Skel_UpdateState(kit.states[size_t(k)], kStep);
      Skel_ApplyState(kit.states[size_t(k)], kit.skeletons[size_t(k)]);
      Skel_UpdateWorldTransform(kit.skeletons[size_t(k)]);
    }
    benchmark::DoNotOptimize(kit.skeletons.back()->bones.back().worldX);
  }
  Skel_SetYDown(false);
}

// The same frame by hand: key lists as flat arrays, one struct of transforms per bone.
struct HandBone {
  int parent;
  float setupX, setupY, setupRotation;
  float a, b, c, d, worldX, worldY;
};
struct HandSkeleton {
  std::vector<HandBone> bones;
  float time;
};

// The stride steps over interleaved values: 1 for angles, 2 for the x, y pairs, where the caller
// picks x or y by the address it passes.
float Sample(const float* times, const float* values, int stride, float t) {
  if (t <= times[0]) return values[0];
  if (t >= times[kKeys - 1]) return values[(kKeys - 1) * stride];
  int lo = 0, hi = kKeys - 1;
  // Keeps times[lo] <= t < times[hi], which the two tests above establish. It stops when lo and hi
  // are neighbours, so the division below never has a zero span.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (times[mid] <= t) lo = mid;
    else hi = mid;
  }
  // At t = 0.5 the search narrows 0..7 to 0..3, 1..3 and 1..2, and p is 0.75. Bone 1's angles
  // there are -25 and -12, which gives -15.25.
  const float p = (t - times[lo]) / (times[hi] - times[lo]);
  return values[lo * stride] + (values[hi * stride] - values[lo * stride]) * p;
}

void SkeletonByHand(benchmark::State& st) {
  // One set of key tables serves all 100 skeletons; only the time and the computed transforms are
  // kept per skeleton.
  std::vector<float> times(kKeys), angles(size_t(kBones * kKeys)), moves(size_t(kBones * kKeys * 2));
  for (int k = 0; k < kKeys; ++k) times[size_t(k)] = KeyTime(k);
  for (int b = 0; b < kBones; ++b)
    for (int k = 0; k < kKeys; ++k) {
      angles[size_t(b * kKeys + k)] = KeyAngle(b, k);
      moves[size_t((b * kKeys + k) * 2)] = KeyX(b, k);
      moves[size_t((b * kKeys + k) * 2 + 1)] = KeyY(b, k);
    }
  std::vector<HandSkeleton> skeletons(kSkeletons);
  for (int k = 0; k < kSkeletons; ++k) {
    skeletons[size_t(k)].time = 0.01f * float(k);
    // The fields are the parent (-1 for the root), setup x, y and rotation, then an identity
    // matrix at the origin, which the first frame overwrites.
    for (int b = 0; b < kBones; ++b) skeletons[size_t(k)].bones.push_back({b ? (b - 1) / 2 : -1, 10, 0, 5, 1, 0, 0, 1, 0, 0});
  }
  const float degRad = 3.14159265358979323846f / 180;
  for (auto _ : st) {
    for (HandSkeleton& s : skeletons) {
      s.time = std::fmod(s.time + kStep, kDuration);
      // Going up by index works because each parent, (b - 1) / 2, is lower than its child. In
      // another order a child would use its parent's transform from the frame before.
      for (int b = 0; b < kBones; ++b) {
        HandBone& bone = s.bones[size_t(b)];
        // Keys are offsets from the setup pose: a sampled -15.25 on the setup angle 5 gives a
        // rotation of -10.25 degrees.
        const float rotation = bone.setupRotation + Sample(times.data(), &angles[size_t(b * kKeys)], 1, s.time);
        const float x = bone.setupX + Sample(times.data(), &moves[size_t(b * kKeys * 2)], 2, s.time);
        const float y = bone.setupY + Sample(times.data(), &moves[size_t(b * kKeys * 2 + 1)], 2, s.time);
        const float cr = std::cos(rotation * degRad), sr = std::sin(rotation * degRad);
        // The root has no parent matrix, so the y-down flip is made here by negating its second
        // row and its y. Children inherit it through the products below and must not flip again.
        if (bone.parent < 0) {
          bone.a = cr;
          bone.b = -sr;
          bone.c = -sr;
          bone.d = -cr;
          bone.worldX = x;
          bone.worldY = -y;
        } else {
          const HandBone& p = s.bones[size_t(bone.parent)];
          // The parent's 2 x 2 matrix times the bone's own rotation. The position below uses only
          // the parent's matrix and origin, since a bone's own rotation doesn't move its own
          // origin.
          bone.a = p.a * cr + p.b * sr;
          bone.b = -p.a * sr + p.b * cr;
          bone.c = p.c * cr + p.d * sr;
          bone.d = -p.c * sr + p.d * cr;
          bone.worldX = p.a * x + p.b * y + p.worldX;
          bone.worldY = p.c * x + p.d * y + p.worldY;
        }
      }
    }
    benchmark::DoNotOptimize(skeletons.back().bones.back().worldX);
  }
}

BENCHMARK(SkeletonKit)->Unit(benchmark::kMicrosecond);
BENCHMARK(SkeletonByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("SkeletonKit", "SkeletonByHand"))
    PrintRatio("SkeletonKit / SkeletonByHand", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
