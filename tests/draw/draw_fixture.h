// Shared set-up of the drawing tests: the draw state at its start values, the vertex builder's
// batches recorded instead of drawn, and what was drawn read back as shapes (fans and strips as the
// caller wrote them, before the builder expands fans).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "draw/Draw_Colour.h"
#include "draw/Draw_Primitives.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"

namespace testing_draw {

struct DrawnVertex {
  float x, y, z;
  uint32_t colour;
  float u = 0, v = 0;
};

struct DrawnShape {
  int32_t primitive;
  int32_t format;
  GRTexture* texture;
  std::vector<DrawnVertex> vertices;
};

// Records what the vertex builder draws between Start and Stop, with the draw state at its start.
class DrawRecording {
 public:
  void Start() {
    Draw_InitState();
    SetCurrentDepth(0);
    Draw_SetCornerIds(false);
    VertexBuilder_SetSink(&recorder);
  }
  void Stop() {
    VertexBuilder_SetSink(nullptr);
    VertexBuilder_ReleaseAll();
    Draw_InitState();
    Draw_SetCornerIds(false);
    g_TextureDrawNeighbours = TextureDrawNeighbours_Defaults();
    g_RenderNeighbours = GR_RenderNeighbours_Defaults();
  }

  // Every batch drawn since the last call; a fan's triangles are folded back into its vertices.
  std::vector<DrawnShape> Drawn() {
    VertexBuilder_Flush();
    std::vector<DrawnShape> out;
    for (const VertexRecorder::Record& r : recorder.records) {
      DrawnShape shape{r.primitive, r.format, r.texture, {}};
      for (uint32_t i = 0; i < r.vertexCount; ++i) {
        const uint8_t* b = r.bytes.data() + size_t(i) * r.stride;
        DrawnVertex v{};
        if (r.format == kVertexFormatColour) {
          std::memcpy(&v.x, b, 12);
          std::memcpy(&v.colour, b + 12, 4);
        } else {
          std::memcpy(&v.u, b, 8);
          std::memcpy(&v.colour, b + 8, 4);
          std::memcpy(&v.x, b + 12, 12);
        }
        shape.vertices.push_back(v);
      }
      if (r.primitive == kPrTriangleFan && !shape.vertices.empty()) {
        std::vector<DrawnVertex> fan{shape.vertices[0], shape.vertices[1]};
        for (size_t t = 0; t + 2 < shape.vertices.size(); t += 3) fan.push_back(shape.vertices[t + 2]);
        shape.vertices = fan;
      }
      out.push_back(shape);
    }
    recorder.records.clear();
    return out;
  }
  // The (x, y) pairs of a shape.
  static std::vector<std::pair<float, float>> Points(const DrawnShape& s) {
    std::vector<std::pair<float, float>> out;
    for (const DrawnVertex& v : s.vertices) out.emplace_back(v.x, v.y);
    return out;
  }

  VertexRecorder recorder;
};

// Draws over a fresh render-state world on the null device, so that batches join as they do after
// start-up whichever tests ran before.
class DrawTest : public ::testing::Test, public DrawRecording {
 protected:
  void SetUp() override {
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    Start();
  }
  void TearDown() override {
    Stop();
    world_.reset();
  }
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

}  // namespace testing_draw
