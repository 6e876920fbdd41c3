// User shaders on llvmpipe (SDL's offscreen driver): a custom pixel shader reading a uniform
// draws its colour through the vertex builder, and a pixel shader that does not compile leaves
// the compiler's log in the shader's error, raised when the shader is set, the game going on; a
// clear of part of the target draws past the shader, blending and the colour mask.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/error_fixture.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;

namespace {

// The target is 8 by 8 and is read back as rows of 4-byte pixels, so pixel (x, y) starts at byte
// (y * kSize + x) * 4; the checks below count on that.
constexpr uint32_t kSize = 8;

// Positions pass through as clip coordinates, so a quad from -1 to 1 fills the viewport without
// any matrix taking part.
constexpr const char* kVertex = R"(
in vec3 in_POSITION0;
in vec4 in_COLOR0;
void main() { gl_Position = vec4(in_POSITION0, 1.0); }
)";
constexpr const char* kPixel = R"(
layout(std140) uniform Tint { vec4 tint; };
out vec4 fragColour;
void main() { fragColour = tint; }
)";
// This variant reads three components and writes alpha itself, since a 12-byte buffer ends before
// tint's fourth float.
constexpr const char* kPixelRgb = R"(
layout(std140) uniform Tint { vec4 tint; };
out vec4 fragColour;
void main() { fragColour = vec4(tint.rgb, 1.0); }
)";

ShaderPart VertexPart() {
  ShaderPart p;
  p.inputs = {{"POSITION", 0}, {"COLOR", 0}};
  p.bytecode = kVertex;
  return p;
}
// tint is declared as 16 bytes at offset 0 whatever bufferSize says, so a size of 12 gives a
// variable that reaches 4 bytes past its own buffer.
ShaderPart PixelPart(const char* source, uint32_t bufferSize) {
  ShaderPart p;
  p.constantBuffers.push_back({"Tint", 0, bufferSize});
  p.variables.push_back({"tint", 0, 0, 16, 3, 4, 1, 0});
  p.bytecode = source;
  return p;
}

// Each test gets a device with a small colour target and no depth view. Entries made by Entry
// point into the fixture's two parts, so only the entry made last matches what they hold.
class ShaderPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_core::ResetErrorState();
    int32_t level = 0;
    // A skip returns from SetUp here, but TearDown still runs, which is why it checks the device,
    // target and view for null.
    if (const std::string skip = gpu_test::OpenOffscreenDevice(kSize, kSize, &window_, &device_, &level);
        !skip.empty())
      GTEST_SKIP() << skip;
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.featureLevel = level;
    target_ = gpu_test::MakeTarget(device_, kSize, kSize);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, 0, &view_), kGpuOk);
    device_->OMSetRenderTargets(1, &view_, nullptr);
    GR_SetViewport(0, 0, kSize, kSize);
    // With depth testing and culling off, neither the depth nor the winding of a test's triangles
    // decides whether they reach the target.
    g_RenderStateManager.SetRenderState(kRsZEnable, 0);
    g_RenderStateManager.SetRenderState(kRsCullMode, 0);
    g_RenderStateManager.ApplyAll();
  }
  // Programs, view, target and world go before the fixture's reference on the device they were
  // made from is released.
  void TearDown() override {
    ShaderProgram_FreeAll();
    if (view_ != nullptr) view_->Release();
    if (target_ != nullptr) target_->Release();
    world_.reset();
    if (device_ != nullptr) device_->Release();
  }
  // The result of Shader_Prepare is not checked here: a failed compile still yields an entry, and
  // the tests read its program and error.
  std::unique_ptr<ShaderEntry> Entry(const char* pixelSource, uint32_t bufferSize = 16) {
    auto e = std::make_unique<ShaderEntry>();
    e->name = "custom";
    vertex_ = VertexPart();
    pixel_ = PixelPart(pixelSource, bufferSize);
    e->vertexPart = &vertex_;
    e->pixelPart = &pixel_;
    e->hasVertex = e->hasPixel = true;
    Shader_Prepare(e.get());
    return e;
  }

  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  GpuDevice* device_ = nullptr;
  GpuResource* target_ = nullptr;
  GpuView* view_ = nullptr;
  ShaderPart vertex_, pixel_;
};

TEST_F(ShaderPixelsTest, CustomPixelShaderDrawsItsUniformColour) {
  // A buffer size short of a whole register (the game data's to give) is uploaded whole, from a
  // CPU copy of the device buffer's size.
  for (uint32_t bufferSize : {16u, 12u}) {
    SCOPED_TRACE(bufferSize);
    auto e = Entry(bufferSize == 16 ? kPixel : kPixelRgb, bufferSize);
    ASSERT_GE(e->program, 0) << e->error;
    const float black[4] = {0, 0, 0, 0};
    // The clear leaves all four channels at 0, so green and alpha of 255 can only come from the
    // draw.
    device_->ClearRenderTargetView(view_, black);
    Shader_SetPending(e.get());
    const float tint[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    ASSERT_TRUE(Shader_SetUniformF(Shader_GetUniformIndex(e.get(), "tint"), 4, tint));
    // Three floats and a packed colour make 16 bytes, the layout the vertex builder's room is
    // filled with by a plain memcpy.
    struct V {
      float x, y, z;
      uint32_t colour;
    };
    // Two triangles cover the whole target. The vertices are white while the tint is green, so a
    // draw that took the vertex colour would fail on red and blue.
    const V quad[6] = {{-1, -1, 0, ~0u}, {-1, 1, 0, ~0u}, {1, -1, 0, ~0u}, {1, -1, 0, ~0u}, {-1, 1, 0, ~0u}, {1, 1, 0, ~0u}};
    void* room = VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 6);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, quad, sizeof quad);
    // The vertices are only batched until the flush; a read back before it would show the clear.
    VertexBuilder_Flush();
    const std::vector<uint8_t> pixels = gpu_test::ReadBack(device_, target_);
    // The centre pixel (4, 4) starts at byte (4 * 8 + 4) * 4 = 144.
    const size_t at = (size_t{kSize / 2} * kSize + kSize / 2) * 4;
    EXPECT_EQ(world_->console.text, "");
    EXPECT_EQ(pixels[at + 0], 0);
    EXPECT_EQ(pixels[at + 1], 255);
    EXPECT_EQ(pixels[at + 2], 0);
    EXPECT_EQ(pixels[at + 3], 255);
    // The shader is unset before its program is freed and before the entry dies at the end of this
    // pass, so nothing current points at either.
    Shader_SetPending(nullptr);
    Shader_Apply();
    ShaderProgram_FreeAll();
  }
}

TEST_F(ShaderPixelsTest, CompileFailureKeepsTheCompilersLog) {
  auto e = Entry("out vec4 fragColour;\nvoid main() { fragColour = undefinedThing; }\n");
  EXPECT_EQ(e->program, -1);
  EXPECT_TRUE(e->hasError);
  EXPECT_EQ(e->errorStage, 1);
  // rfind with position 0 tests for a prefix: the fixed sentence comes first and the compiler's
  // log follows it. Stage 1 is the pixel stage; a vertex failure gives 0.
  EXPECT_EQ(e->error.rfind("Pixel shader not compatible with this device\n", 0), 0u) << e->error;
  EXPECT_NE(e->error.find("undefinedThing"), std::string::npos) << "the compiler's log: " << e->error;
  Shader_SetPending(e.get());
  // Preparing only stored the error; it is raised at this point, with the shader's name added.
  const std::string raised = testing_core::ErrorOf([] { Shader_Apply(); });
  EXPECT_NE(raised.find("custom"), std::string::npos);
  EXPECT_NE(raised.find("undefinedThing"), std::string::npos);
  // Draws under the broken shader do nothing and do not crash.
  void* room = VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 3);
  ASSERT_NE(room, nullptr);
  // 48 bytes are three vertices of 16.
  std::memset(room, 0, 48);
  VertexBuilder_Flush();
  Shader_SetPending(nullptr);
  Shader_Apply();
}

TEST_F(ShaderPixelsTest, AClearOfPartOfTheTargetCoversOnlyTheViewportWithoutShaderBlendingOrMasks) {
  VertexBuilder_CreateDefaultShaders();  // the clear draws with the built-in colour shaders
  auto e = Entry(kPixel);
  ASSERT_GE(e->program, 0) << e->error;
  const float black[4] = {0, 0, 0, 1};
  device_->ClearRenderTargetView(view_, black);
  Shader_SetPending(e.get());
  Shader_Apply();
  GR_SetBlendMode(3);  // subtract
  // With the mask at 0 an ordinary draw would write no channel, so red in the result shows that
  // the clear set the mask aside.
  g_RenderStateManager.SetRenderState(kRsColourWriteEnable, 0);
  // The viewport covers pixels 2 to 5 on both axes: (5, 5) is its last pixel and (6, 6) the first
  // one beyond the corner.
  GR_SetViewport(2, 2, 4, 4);
  float view[16];
  Matrix_Identity(view);
  // A view matrix that is not the identity lets the check after the clear tell whether it was put
  // back.
  view[12] = 5;
  GR_SetMatrix(kMatrixView, view);
  VertexBuilder_Flush();
  // Copied after every state change above and right before the clear, so a difference later on is
  // the clear's own doing.
  const StateBlock before = g_StateBlock;

  Graphics::Clear(0xFF0000FFu, 1.0f, 0, Graphics::kClearColour);
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(device_, target_);
  // Red is byte 0 of a pixel, as it is the lowest byte of the clear colour 0xFF0000FF.
  auto red = [&](uint32_t x, uint32_t y) { return pixels[(size_t{y} * kSize + x) * 4]; };
  EXPECT_EQ(red(3, 3), 255) << "inside the viewport: the clear colour, written whatever the mask";
  EXPECT_EQ(red(5, 5), 255);
  EXPECT_EQ(red(1, 3), 0) << "outside it: untouched";
  EXPECT_EQ(red(6, 6), 0);
  EXPECT_EQ(Shader_Current(), e.get());
  EXPECT_EQ(g_Matrices[kMatrixView][12], 5);
  EXPECT_EQ(g_StateBlock.blendEnable, before.blendEnable);
  EXPECT_EQ(g_StateBlock.colourWriteMask, before.colourWriteMask);
  Shader_SetPending(nullptr);
  Shader_Apply();
}

}  // namespace
