// A frame of 100 sequence elements whose sequence holds 10 graphic tracks, each placed by a position
// track, drawn through the layer draw of sequence elements (node matrices composed onto the world
// matrix, keyframe, frame and tint per track), on the null device. Beside it, the anchor: the same
// 1,000 CSprite::DrawExt calls made by hand at the positions the tracks give (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Draw.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"
#include "bench_game.h"
#include "bench_sprite.h"
#include "core/Timing.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Texture.h"
#include "gpu_bench.h"
#include "platform/gpu.h"
#include "ratio_reporter.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

namespace {

// Times two ways of putting the same sprites on the screen, both fed by one scene that MakeScene
// builds on first use and hands out again afterwards. The sequence is described in memory, packed
// into game data, loaded from its chunk and then evaluated once per element, so the timed loop
// only draws. While placing the elements, MakeScene also records where each track's sprite lands,
// and the anchor draws from that record. Both rows end each pass with EndFrame, which needs the
// scene to exist.
constexpr int32_t kElements = 100;
constexpr int32_t kTracks = 10;
constexpr int32_t kRoom = 1024;
constexpr int32_t kFrame = 16;

struct Scene {
  std::vector<uint8_t> sprites, sequences;
  std::vector<CLayerSequenceElement> elements;
  CLayer layer;
  std::vector<float> x, y;  // where each track puts its sprite, for the anchor
  plat::GpuDevice* device = nullptr;
};
Scene* g_scene = nullptr;

// Used for the position tracks and for the anchor's record, which keeps both at the same places.
// Track 3 lies at (140, 41) from its element.
float TrackX(int32_t t) { return float(t * 40 + 20); }
float TrackY(int32_t t) { return float(t * 7 + 20); }

Scene& MakeScene() {
  if (g_scene != nullptr) return *g_scene;
  // Never freed, so the layer pointers that the elements hold into it stay good for the whole run.
  g_scene = new Scene();
  bench_game::BindCompiledNames();
  bench_sprite::OneSprite shape;
  shape.side = kFrame;
  shape.origin = kFrame / 2;
  g_scene->sprites = bench_sprite::Load(shape);
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "sequence_draw";
  datapack::SequenceInfo sequence;
  sequence.name = "seq_bench";
  sequence.playbackSpeed = 30;
  sequence.length = 60;
  for (int32_t t = 0; t < kTracks; ++t) {
    datapack::SequenceTrackInfo graphic;
    graphic.type = "GraphicTrack";
    graphic.name = "track" + std::to_string(t);
    datapack::SequenceKeyframeInfo key;
    key.key = 0;
    // The key runs from 0 for 60, the full sequence length, so the head position of 5 set below
    // falls inside it.
    key.length = 60;
    datapack::SequenceKeyInfo sprite;
    sprite.index = 0;
    key.channels = {sprite};
    graphic.keyframes = {key};
    datapack::SequenceTrackInfo position;
    position.type = "RealTrack";
    position.name = "position";
    position.parameterKind = 14;
    datapack::SequenceKeyframeInfo value;
    value.key = 0;
    // One keyframe carries both coordinates: channel 0 is x and channel 1 is y.
    datapack::SequenceKeyInfo x, y;
    x.channel = 0;
    x.value = TrackX(t);
    y.channel = 1;
    y.value = TrackY(t);
    value.channels = {x, y};
    position.keyframes = {value};
    graphic.tracks = {position};
    // The descriptions are stored by value, so each one is filled in completely before it is
    // copied into its parent.
    sequence.tracks.push_back(graphic);
  }
  game.sequences = std::vector<std::optional<datapack::SequenceInfo>>{sequence};
  g_scene->sequences = datapack::BuildGameData(game);
  uint32_t size = 0;
  uint8_t* seqn = bench_game::FindChunk(g_scene->sequences, "SEQN", &size);
  // Without the sequence the draw row would have nothing to measure against the anchor, so the
  // program stops with exit code 1.
  if (seqn == nullptr ||
      !Sequence_Load(seqn, size, GameDataImage{g_scene->sequences.data(), g_scene->sequences.size()})) {
    std::fprintf(stderr, "the benchmark's sequence did not load\n");
    std::exit(1);
  }
  FramePacer::SetFPS(&g_GamePacer, 60);
  Draw_InitState();
  const char* label = nullptr;
  g_scene->device = gpu_bench::OpenDevice(0, &label);
  gpu_bench::MakeCurrent(g_scene->device);
  std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
  const int32_t texture = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), kSurfaceRGBA8);
  GR_Texture_Preload(texture);
  // Points the sprite's first frame at the texture just made, which both rows then draw from.
  Sprite_Data(0)->frameTpes[0]->tp = int16_t(texture);
  GR_SetViewport(0, 0, kRoom, kRoom);
  GR_SetView(0, 0, kRoom, kRoom, 0);
  // Each element evaluated once at its head (standing still): drawing reads the nodes.
  g_scene->elements.resize(kElements);
  for (int32_t i = 0; i < kElements; ++i) {
    CSequenceInstance* instance = Sequence_CreateInstance();
    instance->m_sequence = 0;
    instance->m_headPosition = 5;
    instance->m_speedScale = 0;
    CLayerSequenceElement& e = g_scene->elements[size_t(i)];
    e.sequenceIndex = 0;
    e.instanceId = instance->m_id;
    e.layer = &g_scene->layer;
    // The wrap keeps everything inside the 1024 view: the largest x is 594 + 380 = 974 and the
    // largest y is 395 + 83 = 478, which leaves room for a 16-pixel sprite.
    e.x = float(i * 9 % 600);
    e.y = float(i * 5 % 400);
    Sequence_UpdateInstance(&e, false);
    for (int32_t t = 0; t < kTracks; ++t) {
      // Adds one entry per element and track, 1,000 in all. Element 2, track 3 gives (18 + 140, 10
      // + 41) = (158, 51).
      g_scene->x.push_back(e.x + TrackX(t));
      g_scene->y.push_back(e.y + TrackY(t));
    }
  }
  return *g_scene;
}

void EndFrame() { gpu_bench::EndFrame(g_scene->device); }

void BM_SequenceDraw(benchmark::State& state) {
  Scene& s = MakeScene();
  const DrawViewRect rect{0, 0, float(kRoom), float(kRoom)};
  for (auto _ : state) {
    for (CLayerSequenceElement& e : s.elements) Sequence_DrawElement(rect, &s.layer, &e);
    EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_SequenceDraw)->Unit(benchmark::kMicrosecond);

void BM_SequenceDrawByHand(benchmark::State& state) {
  Scene& s = MakeScene();
  CSprite* sprite = Sprite_Data(0);
  for (auto _ : state) {
    // s.x and s.y are filled in pairs, so one index serves both. Their 1,000 entries match the
    // kElements * kTracks items reported below.
    for (size_t k = 0; k < s.x.size(); ++k) sprite->DrawExt(0, s.x[k], s.y[k], 1, 1, 0, 0xFFFFFF, 1);
    EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_SequenceDrawByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio is optional: nothing is printed when the reporter has none to give. The 1.5 passed
  // along is the goal.
  if (const auto ratio = reporter.Ratio("BM_SequenceDraw", "BM_SequenceDrawByHand"))
    PrintRatio("100 sequence elements of 10 graphic tracks / 1,000 DrawExt by hand", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
