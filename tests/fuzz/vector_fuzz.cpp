// Fuzz target: arbitrary bytes as a vector sprite block. The block is read as a run-time vector
// sprite and as one of the game data (which keeps its own box unless it is precise); what was read
// is drawn, every frame, with anti-aliasing on, into a sink that checks every vertex batch stays
// whole. The target seeds the first corpus folder it is given with blocks of formats 4 to 8 made by
// the datapack library (solid, gradient and bitmap fills, embedded bitmaps of every kind, masks).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Console.h"
#include "datapack/Chunks.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "draw/Sprite_Vector.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "seed_folder.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Checks each batch: whole triangles, and the bytes the vertices take.
class CheckingSink final : public VertexSink {
 public:
  void Draw(int32_t primitive, int32_t format, GRTexture*, const uint8_t* bytes, uint32_t count,
            uint32_t stride) override {
    if (primitive == kPrTriangleList && count % 3 != 0) std::abort();
    if (count > 0 && (bytes == nullptr || stride != uint32_t(format))) std::abort();
  }
};
CheckingSink g_sink;

void WriteSeed(const char* folder, int n, const std::vector<uint8_t>& bytes) {
  const std::string path = std::string(folder) + "/seed_" + std::to_string(n);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void Seed(const char* folder) {
  using namespace datapack;
  VectorMeshInfo mesh;
  mesh.styles = {0, 0, 0};
  mesh.fillPoints = {0, 0, 200, 0, 0, 200};
  mesh.fillEdges = {0, 1, 1, 2};
  mesh.fillTriangles = {0, 1, 2};
  mesh.linePoints = {0, 0, 20, 0, 0, 20};
  mesh.lineTriangles = {0, 1, 2};
  mesh.fillAAPairs = {0, 1};
  mesh.fillAAOffsets = {1, 0, 0, 1, -1, -1};
  mesh.lineAAPairs = {1, 2};
  mesh.lineAAOffsets = {1, 1, 1, 1, 1, 1};
  VectorFillInfo solid, gradient, radial, bitmap;
  solid.colour = 0xFF336699u;
  gradient.type = 2;
  gradient.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
  radial = gradient;
  radial.gradientKind = 1;
  bitmap.type = 3;
  bitmap.bitmapId = 5;
  int n = 0;
  for (uint32_t version : {4u, 5u, 6u, 8u}) {
    VectorBlockInfo b;
    b.version = version;
    b.jpegTables = {0xFF, 0xD8};
    VectorItemInfo pixels;
    pixels.type = 2;
    pixels.id = 5;
    pixels.bitmapKind = int32_t(version) == 8 ? 6 : int32_t(n % 10);
    pixels.bitmapWidth = 2;
    pixels.bitmapHeight = 2;
    pixels.data = std::vector<uint8_t>(16, 0x80);
    pixels.palette = {1, 2, 3, 4};
    VectorItemInfo shape;
    shape.id = 1;
    shape.subshapes.resize(1);
    shape.subshapes[0].fills = {solid, gradient, radial, bitmap};
    shape.subshapes[0].lineColours = {0xFF00FF00u};
    for (int32_t f = 0; f < 4; ++f) {
      mesh.styles[1] = f;
      shape.subshapes[0].meshes.push_back(mesh);
    }
    b.items = {pixels, shape};
    b.bounds = {0, 400, 0, 400};
    b.width = 8, b.height = 8;
    b.frames.resize(2);
    VectorInstanceInfo mask, body;
    mask.item = 1, mask.depth = 1, mask.clipDepth = 3;
    body.item = 1, body.depth = 2;
    b.frames[0].instances = {mask, body};
    b.frames[1].instances = {body};
    b.masks = {PackVectorMask({"##..####", "........"})};
    WriteSeed(folder, n++, WriteVectorBlock(b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  Sprite_InstallVectorDrawing();
  Vector_SetAntiAliasing(true);
  VertexBuilder_SetSink(&g_sink);
  g_CullingDisabled = 1;
  // The texture table keeps its entries for reuse while the process runs; it goes at exit.
  std::atexit([] { GR_Texture_ClearTable(); });
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) Seed(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool fromGameData : {false, true}) {
    CSprite sprite;
    sprite.fromGameData = fromGameData;
    sprite.collisionKind = kCollisionPrecise;
    if (!sprite.LoadVectorShapes(data, size, 3, 4)) {
      if (sprite.vectorItems != nullptr || sprite.vectorFrames != nullptr) std::abort();
      continue;
    }
    sprite.type = kSpriteVector;
    const int32_t frames = sprite.frameCount;
    for (int32_t f = -1; f < frames && f < 8; ++f) sprite.DrawExt(float(f), 10, 20, 1.5f, -2, 30, 0xFFFFFF, 0.5f);
    VertexBuilder_Flush();
  }
  return 0;
}
