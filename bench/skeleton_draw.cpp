// Skeleton drawing: a frame of 200 posed skeletons of 10 region slots each (one atlas page) drawn
// through CSkeletonSprite::DrawSkeleton at an image angle of 30 degrees, against SkeletonsByHand:
// the same triangles (the kit's world corners turned by the angle, the same texture coordinates
// and colour) written by hand into one array and drawn through the gpu layer with one map and one
// draw. Arg 0 runs on the null device (CPU cost alone), arg 1 on OpenGL over SDL's offscreen driver
// when one can be made; the label says which. Beside them, SkeletonEllipseWorstCase: an ellipse
// collision whose ellipse covers the whole bounds box between two far-apart boxes and touches
// neither, so that every point of the overlap is tested. Ends with the ratio of the arg-0 rows
// (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/SkeletonAnimation_Scramble.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Skeleton.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gpu_bench.h"
#include "gfx/Graphics_Matrix.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSkeletons = 200;
constexpr int kSlots = 10;
constexpr float kAngle = 30;

using gpu_bench::Vertex;

// Ten bones in a chain, one 8 x 8 region slot on each; two boxes 1,000 apart for the ellipse.
std::string SkeletonText() {
  std::string t = "{\"rig\": 1, \"bones\": [";
  for (int b = 0; b < kSlots; ++b) {
    t += b ? ", " : "";
    t += "{\"name\": \"b" + std::to_string(b) + "\", \"x\": 6, \"angle\": 10";
    if (b) t += ", \"parent\": \"b" + std::to_string(b - 1) + "\"";
    t += "}";
  }
  t += "], \"slots\": [";
  for (int b = 0; b < kSlots; ++b)
    t += "{\"name\": \"s" + std::to_string(b) + "\", \"bone\": \"b" + std::to_string(b) + "\", \"attachment\": \"r\"}, ";
  t += "{\"name\": \"left\", \"bone\": \"b0\", \"attachment\": \"left\"}, "
       "{\"name\": \"right\", \"bone\": \"b0\", \"attachment\": \"right\"}";
  t += "], \"skins\": [{\"name\": \"default\", \"attachments\": [";
  for (int b = 0; b < kSlots; ++b)
    t += "{\"slot\": \"s" + std::to_string(b) + "\", \"name\": \"r\", \"type\": \"region\"}, ";
  t += "{\"slot\": \"left\", \"name\": \"left\", \"type\": \"box\", \"vertices\": [0, 0, 4, 0, 4, 4, 0, 4]}, "
       "{\"slot\": \"right\", \"name\": \"right\", \"type\": \"box\", \"vertices\": [996, 200, 1000, 200, 1000, 204, "
       "996, 204]}";
  return t + "]}], \"defaultSkin\": \"default\", \"animations\": [{\"name\": \"still\", \"duration\": 1}]}";
}

// A "RAW " page image of white pixels.
std::vector<uint8_t> RawImage(uint32_t w, uint32_t h) {
  std::vector<uint8_t> image(16 + size_t(w) * h * 4, 0xFF);
  const uint32_t words[4] = {0x20574152u, w, h, 0};
  std::memcpy(image.data(), words, sizeof words);
  return image;
}

struct Rig {
  std::vector<uint8_t> json, atlas, image;
  CSkeletonSprite skeleton;
  std::vector<std::unique_ptr<CSkeletonInstance>> records;
  Rig() {
    const std::string j = SkeletonText(), a = "page p.png 64 64\nregion r 0 0 8 8\n";
    json.resize(j.size());
    atlas.resize(a.size());
    SkeletonText_Scramble(reinterpret_cast<const uint8_t*>(j.data()), json.data(), j.size());
    SkeletonText_Scramble(reinterpret_cast<const uint8_t*>(a.data()), atlas.data(), a.size());
    image = RawImage(64, 64);
    Skeleton_InstallNeighbours();  // the page textures
    SpriteSkeletonBlock block;
    block.json = json.data();
    block.jsonLength = uint32_t(json.size());
    block.atlas = atlas.data();
    block.atlasLength = uint32_t(atlas.size());
    block.imageWidth = block.imageHeight = 64;
    block.image = image.data();
    block.imageBytes = image.size();
    CSkeletonSprite::LoadFromData(&skeleton, block);
    Skel_SetYDown(true);
    for (int i = 0; i < kSkeletons; ++i) {
      records.push_back(std::make_unique<CSkeletonInstance>(&skeleton));
      records.back()->UpdatePose(0, float(20 + (i % 20) * 48), float(20 + (i / 20) * 48), 1, 1, kAngle, nullptr,
                                 nullptr);
    }
  }
};

struct Device {
  plat::GpuDevice* device = nullptr;
  const char* label = "null device";
  plat::GpuResource* buffer = nullptr;
  std::unique_ptr<Rig> rig;
};
Device g_devices[2];

Device& Use(int which) {
  Device& d = g_devices[which];
  if (d.device == nullptr) d.device = gpu_bench::OpenDevice(which, &d.label);
  if (GR_D3D_Device != d.device) {
    d.rig.reset();
    gpu_bench::MakeCurrent(d.device);
    Draw_InitState();
    GR_SetViewport(0, 0, 1024, 1024);
    GR_SetView(0, 0, 1024, 1024, 0);
    d.rig = std::make_unique<Rig>();
    d.buffer = gpu_bench::MakeVertexBuffer(d.device, size_t(kSkeletons) * kSlots * 6);
  }
  return d;
}

void Skeletons(benchmark::State& state) {
  Device& d = Use(int(state.range(0)));
  Rig& rig = *d.rig;
  for (auto _ : state) {
    for (const auto& r : rig.records)
      rig.skeleton.DrawSkeleton(r->skeleton, 0xFFFFFF, 1, kAngle, r->skeleton->x, r->skeleton->y);
    gpu_bench::EndFrame(d.device);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * kSkeletons);
}

void SkeletonsByHand(benchmark::State& state) {
  Device& d = Use(int(state.range(0)));
  Rig& rig = *d.rig;
  const auto* page = static_cast<const SkeletonPageTexture*>(rig.skeleton.atlas->pages[0]->rendererObject);
  GRTexture* texture = GR_Texture_Get(page->textureId)->object;
  std::vector<Vertex> vertices(size_t(kSkeletons) * kSlots * 6);
  const float a = -kAngle * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  const float z = GR_GetCurrentDepth();
  for (auto _ : state) {
    Vertex* v = vertices.data();
    for (const auto& r : rig.records) {
      const SkelSkeleton* k = r->skeleton;
      const float ox = k->x, oy = k->y;
      for (const SkelSlot* slot : k->drawOrder) {
        if (slot->attachment == nullptr || slot->attachment->kind != SkelAttachmentKind::Region) continue;
        const auto* region = static_cast<const SkelRegionAttachment*>(slot->attachment);
        float world[8];
        Skel_RegionWorldVertices(region, *slot->bone, world, 0, 2);
        for (int i : corner) {
          const float px = world[2 * i] - ox, py = world[2 * i + 1] - oy;
          *v++ = Vertex{region->uvs[2 * i], region->uvs[2 * i + 1], 0xFFFFFFFFu, ox + px * c - py * s,
                        oy + px * s + py * c, z};
        }
      }
    }
    gpu_bench::DrawByHand(d.device, d.buffer, vertices, texture);
  }
  state.SetLabel(d.label);
  state.SetItemsProcessed(state.iterations() * kSkeletons);
}

void SkeletonEllipseWorstCase(benchmark::State& state) {
  Device& d = Use(0);
  CSkeletonInstance* r = d.rig->records[0].get();
  const CSkeletonInstance::Pose pose{0, 0, 0, 1, 1, 0};
  bool hit = false;
  for (auto _ : state) {
    hit = r->CollisionEllipse(pose, 10, -500, 990, 700);
    benchmark::DoNotOptimize(hit);
  }
  state.SetLabel(hit ? "hit" : "no hit");
}

BENCHMARK(Skeletons)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SkeletonsByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SkeletonEllipseWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("Skeletons/0", "SkeletonsByHand/0"))
    PrintRatio("Skeletons / SkeletonsByHand (null device)", *ratio, 1.5);
  if (const auto ratio = reporter.Ratio("Skeletons/1", "SkeletonsByHand/1"))
    PrintRatio("Skeletons / SkeletonsByHand (OpenGL)", *ratio);
  benchmark::Shutdown();
  return 0;
}
