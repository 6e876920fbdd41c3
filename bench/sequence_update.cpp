// One update of 100 playing instances of a 20-track sequence (each track a graphic track of 16
// keyframes with a position track of 16 keys under it): the head steps, every node reads its position
// and rebuilds its local and world matrices, and every graphic track finds its keyframe. Beside it,
// the anchor: a hand-written loop doing the same bisections (key times, and both position channels
// with their interpolation) and the same matrix products over flat arrays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"
#include "bench_game.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "gfx/Graphics_Matrix.h"
#include "ratio_reporter.h"
#include "room/Room_Layers.h"

namespace {

constexpr int32_t kInstances = 100;
constexpr int32_t kTracks = 20;
constexpr int32_t kKeys = 16;
constexpr float kKeySpacing = 40;
// 16 keys 40 apart make 640 frames. The last key starts at 600, so heads from 600 up to 640 have
// no later key to interpolate towards.
constexpr float kLength = kKeys * kKeySpacing;

struct World {
  std::vector<uint8_t> image;
  std::vector<CLayerSequenceElement> elements;
  // The anchor's flat arrays: per track the key times and the position samples (x, y per key).
  std::vector<float> keyTimes;
  // Track t starts at t * 32 and its key k at 2k beyond that, so track 2, key 3 has its x at 70
  // and its y at 71.
  std::vector<float> positions;  // per track, per key: x, y
  std::vector<float> heads;
};
World* g_world = nullptr;

float PositionX(int32_t track, int32_t key) { return float(track * 3 + key); }
float PositionY(int32_t track, int32_t key) { return float(track - key * 2); }

// Takes the benchmark's sequence through the real data path: a description is built into a game
// data image, its SEQN chunk is found, and Sequence_Load reads that. The flat arrays are filled in
// the same loops, so both rows work on equal numbers.
World& MakeWorld() {
  if (g_world != nullptr) return *g_world;
  bench_game::BindCompiledNames();
  g_world = new World();
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "sequence_update";
  datapack::SequenceInfo sequence;
  sequence.name = "seq_bench";
  sequence.playbackMode = 1;
  sequence.playbackSpeed = 1;
  sequence.playbackSpeedType = 1;
  sequence.length = kLength;
  for (int32_t t = 0; t < kTracks; ++t) {
    datapack::SequenceTrackInfo graphic;
    graphic.type = "GraphicTrack";
    graphic.name = "track" + std::to_string(t);
    datapack::SequenceTrackInfo position;
    position.type = "RealTrack";
    position.name = "position";
    position.parameterKind = 14;
    position.interpolation = 1;
    for (int32_t k = 0; k < kKeys; ++k) {
      datapack::SequenceKeyframeInfo key;
      key.key = float(k) * kKeySpacing;
      // As long as the spacing, so the graphic keyframes abut and every head from 0 up to 640
      // falls in one of them.
      key.length = kKeySpacing;
      datapack::SequenceKeyInfo sprite;
      sprite.index = -1;
      key.channels = {sprite};
      graphic.keyframes.push_back(key);
      datapack::SequenceKeyframeInfo value;
      value.key = float(k) * kKeySpacing;
      value.length = 1;
      datapack::SequenceKeyInfo x, y;
      x.channel = 0;
      x.value = PositionX(t, k);
      y.channel = 1;
      y.value = PositionY(t, k);
      value.channels = {x, y};
      position.keyframes.push_back(value);
      // Stored once per key, since the graphic and the position keys start at the same times. The
      // hand loop uses this list for both searches.
      g_world->keyTimes.push_back(key.key);
      g_world->positions.push_back(x.value);
      g_world->positions.push_back(y.value);
    }
    graphic.tracks = {position};
    sequence.tracks.push_back(graphic);
  }
  game.sequences = std::vector<std::optional<datapack::SequenceInfo>>{sequence};
  g_world->image = datapack::BuildGameData(game);
  uint32_t size = 0;
  uint8_t* seqn = bench_game::FindChunk(g_world->image, "SEQN", &size);
  // The null test comes first, so a missing chunk never reaches the loader. Either failure ends
  // the run, because there would be no sequence to measure.
  if (seqn == nullptr || !Sequence_Load(seqn, size, GameDataImage{g_world->image.data(), g_world->image.size()})) {
    std::fprintf(stderr, "the benchmark's sequence did not load\n");
    std::exit(1);
  }
  FramePacer::SetFPS(&g_GamePacer, 60);
  g_world->elements.resize(kInstances);
  for (int32_t i = 0; i < kInstances; ++i) {
    CSequenceInstance* instance = Sequence_CreateInstance();
    instance->m_sequence = 0;
    // Heads start 3 frames apart, from 0 to 297, so the instances are spread over several keys:
    // instance 50 starts at 150, within key 3 (120 to 160).
    instance->m_headPosition = float(i * 3);
    CLayerSequenceElement& e = g_world->elements[size_t(i)];
    e.sequenceIndex = 0;
    e.instanceId = instance->m_id;
    e.x = float(i);
    e.y = 100;
    // The hand loop gets its own copy of the starting heads, so neither row moves the other's.
    g_world->heads.push_back(float(i * 3));
  }
  return *g_world;
}

void BM_SequenceUpdate(benchmark::State& state) {
  World& w = MakeWorld();
  for (auto _ : state)
    for (CLayerSequenceElement& e : w.elements) Sequence_UpdateInstance(&e, false);
  benchmark::DoNotOptimize(Sequence_GetInstance(0)->m_headPosition);
}
BENCHMARK(BM_SequenceUpdate)->Unit(benchmark::kMicrosecond);

// The value of a linear-interpolated channel at t over samples (x_k = key time, y_k) of one track.
float Sample(const float* times, const float* values, int32_t channel, float t) {
  // Outside the key times the nearest end value holds, with no extrapolation. Past 600 that is the
  // last key's value.
  if (t < times[0]) return values[channel];
  if (t > times[kKeys - 1]) return values[2 * (kKeys - 1) + channel];
  const int32_t m = int32_t(std::upper_bound(times, times + kKeys, t) - times) - 1;
  // Reached when t is exactly 600: the test above lets it through, upper_bound returns the end and
  // m is 15. Without this line the interpolation would read a 17th key.
  if (m + 1 >= kKeys) return values[2 * m + channel];
  const float w = (t - times[m]) / (times[m + 1] - times[m]);
  // For track 2 at t = 150, m is 3 and w is 30 / 40 = 0.75. The x goes from 9 to 10 and gives
  // 9.75, and the y from -4 to -6 and gives -5.5.
  return values[2 * m + channel] + w * (values[2 * (m + 1) + channel] - values[2 * m + channel]);
}

void BM_SequenceUpdateByHand(benchmark::State& state) {
  World& w = MakeWorld();
  // Sized once before the timed loop, so its allocation isn't measured. It keeps one 4 x 4 local
  // matrix per track of each instance.
  std::vector<float> locals(size_t(kInstances) * kTracks * 16);
  int64_t keys = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kInstances; ++i) {
      // A reference, so the head moves on from one iteration to the next.
      float& head = w.heads[size_t(i)];
      head += 1;
      // One subtraction is enough, because a head below 640 moves by 1 at a time: 639 becomes 640
      // and wraps to 0.
      if (head >= kLength) head -= kLength;
      float world[16];
      Matrix_Identity(world);
      // Elements 12 and 13 carry the translation, here the same x and y that the instance's layer
      // element has.
      world[12] = float(i);
      world[13] = 100;
      for (int32_t t = 0; t < kTracks; ++t) {
        const float* times = &w.keyTimes[size_t(t) * kKeys];
        const float* values = &w.positions[size_t(t) * kKeys * 2];
        const int32_t k = int32_t(std::upper_bound(times, times + kKeys, head) - times) - 1;
        keys += k >= 0 && head < times[k] + kKeySpacing ? k : -1;
        const float x = Sample(times, values, 0, head), y = Sample(times, values, 1, head);
        float m[16], f[16], out[16];
        float* local = &locals[(size_t(i) * kTracks + size_t(t)) * 16];
        Matrix_Identity(m);
        Matrix_Identity(f);
        // The scale, rotation and last products change nothing numerically, but they are carried
        // out in full so that the matrix work is part of the measured cost. The results alternate
        // between m and out, so no product writes over its own input.
        Matrix_Multiply(out, m, f);  // scale 1
        Matrix_BuildRotationZ(f, 0);
        Matrix_Multiply(m, out, f);
        Matrix_Identity(f);
        f[12] = x;
        f[13] = y;
        Matrix_Multiply(out, m, f);
        Matrix_Identity(f);
        Matrix_Multiply(local, out, f);
        // The track's local matrix comes first and the instance's world matrix second, so the
        // instance's offset is added to the track's position.
        Matrix_Multiply(out, local, world);
        benchmark::DoNotOptimize(out);
      }
    }
  benchmark::DoNotOptimize(keys);
}
BENCHMARK(BM_SequenceUpdateByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_SequenceUpdate", "BM_SequenceUpdateByHand"))
    PrintRatio("Sequence update / flat arrays by hand", *ratio, 2);
  benchmark::Shutdown();
  return 0;
}
