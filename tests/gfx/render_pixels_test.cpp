// Render states on llvmpipe (SDL's offscreen driver): blend modes, colour writes, the depth
// test, stencil, culling, viewport and scissor, the built-in constant buffers, and sampler filters
// and addressing, each seen in pixels read back. A small position-and-colour shader stands in for the built-in shaders.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gpu_device.h"
#include "render_fixture.h"

using namespace plat;

namespace {

// Checks render states by their visible result: small triangles are drawn on a 16 x 16 target and
// single pixels are compared with colours worked out by hand. The fixture builds the device,
// target, depth buffer and shaders. A test then sets wanted states on the manager, clears, and
// draws; the draw helper commits those states to the state block, binds the state objects and only
// then issues the draw call. The manager and the block are globals, so a state set in a test holds
// for its later draws until it is changed.
constexpr uint32_t kSize = 16;

// Positions go out with w = 1, so a test gives clip-space coordinates directly: x and y from -1 to
// 1 span the viewport. The inputs are named after the semantic and index in the input layout,
// POSITION 0 and COLOR 0.
constexpr const char* kVertexShader = R"(
in vec3 in_POSITION0;
in vec4 in_COLOR0;
out vec4 colour;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0);
  colour = in_COLOR0;
}
)";
// The same through the world/view/projection buffer, as the built-in shaders transform.
constexpr const char* kMatrixVertexShader = R"(
layout(std140, row_major) uniform ModelViewProjectionConstantBuffer {
  mat4 worldmat;
  mat4 worldviewmat;
  mat4 worldviewprojmat;
};
in vec3 in_POSITION0;
in vec4 in_COLOR0;
out vec4 colour;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0) * worldviewprojmat;
  colour = in_COLOR0;
}
)";
// The colour passes through unchanged, so a shape whose vertices share one colour feeds the same
// source value to the blend at every pixel it covers.
constexpr const char* kPixelShader = R"(
in vec4 colour;
out vec4 fragColour;
void main() { fragColour = colour; }
)";
// Shows the pixel material buffer: the fog colour when fog is on.
constexpr const char* kFogPixelShader = R"(
layout(std140) uniform PixelMaterialConstantBuffer {
  int fogenable;
  float fogcol_r, fogcol_g, fogcol_b;
  int alphatestenable;
  float alpharef;
};
in vec4 colour;
out vec4 fragColour;
void main() { fragColour = fogenable != 0 ? vec4(fogcol_r, fogcol_g, fogcol_b, 1.0) : colour; }
)";

// The input layout in SetUp reads this struct by byte offset: three floats fill bytes 0 to 11 and
// the colour starts at 12, for a stride of 16. A change to the fields needs the same change there.
struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
};
using Colour = std::array<uint8_t, 4>;

class RenderPixelsTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion leaves this method early, and the members not reached yet stay
  // null. GoogleTest still runs TearDown after that, which is why the releases there test for
  // null.
  void SetUp() override {
    int32_t level = 0;
    if (const std::string skip = gpu_test::OpenOffscreenDevice(kSize, kSize, &window_, &device_, &level);
        !skip.empty())
      GTEST_SKIP() << skip;
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    // The world fills in the feature level only when it makes its own null device; for a device
    // handed to it, the level has to be set here.
    g_Display.featureLevel = level;
    target_ = gpu_test::MakeTarget(device_, kSize, kSize);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, 0, &targetView_), kGpuOk);
    // The format carries 24 bits of depth and 8 of stencil, so one buffer serves the depth tests
    // and the stencil tests.
    GpuTexture2DDesc desc;
    desc.width = desc.height = kSize;
    desc.format = kGpuFormatD24UnormS8Uint;
    desc.bindFlags = kGpuBindDepthStencil;
    ASSERT_EQ(device_->CreateTexture2D(desc, nullptr, &depth_), kGpuOk);
    ASSERT_EQ(device_->CreateDepthStencilView(depth_, &depthView_), kGpuOk);
    // The clear and read-back helpers name this target and depth view themselves, while a draw
    // goes to whatever is bound here. A test that binds other targets therefore needs its own
    // clears and reads.
    device_->OMSetRenderTargets(1, &targetView_, depthView_);
    // This sets the scissor rectangle together with the viewport, so both start out covering the
    // whole target.
    GR_SetViewport(0, 0, kSize, kSize);
    ASSERT_EQ(device_->CreateVertexShader(kVertexShader, nullptr, &vs_), kGpuOk);
    ASSERT_EQ(device_->CreatePixelShader(kPixelShader, nullptr, &ps_), kGpuOk);
    // The Unorm format turns the colour bytes 0 to 255 into 0.0 to 1.0 for the shader, so alpha
    // 128 arrives as about 0.502.
    const GpuInputElement elements[] = {{"POSITION", 0, kGpuFormatR32G32B32Float, 0, 0},
                                        {"COLOR", 0, kGpuFormatR8G8B8A8Unorm, 0, 12}};
    ASSERT_EQ(device_->CreateInputLayout(elements, 2, vs_, &layout_), kGpuOk);
    UseShaders(vs_, ps_);
    device_->IASetInputLayout(layout_);
    device_->IASetPrimitiveTopology(kGpuTopologyTriangleList);
    // Commits the manager's defaults to the state block, so the first draw of a test differs from
    // them only in what the test sets.
    g_RenderStateManager.ApplyAll();
  }
  // The order matters: the views, textures and shaders go first, then the world, which releases
  // the state objects and clears the global device pointers, and the device they were made from
  // goes last. The window is a member and is destroyed later still.
  void TearDown() override {
    for (GpuObject* o : std::initializer_list<GpuObject*>{targetView_, target_, depthView_, depth_, vs_, ps_, layout_})
      if (o != nullptr) o->Release();
    world_.reset();
    if (device_ != nullptr) device_->Release();
  }

  // Shaders are bound on the device directly, not through the state block. A test with shaders of
  // its own puts the fixture's pair back before it releases them.
  void UseShaders(GpuShader* vs, GpuShader* ps) {
    device_->VSSetShader(vs);
    device_->PSSetShader(ps);
  }
  // Clears depth and stencil along with the colour, so a draw after it meets depth 1 and stencil 0
  // unless the test asks for other values.
  void Clear(const Colour& c, float depth = 1.0f, uint8_t stencil = 0) {
    const float f[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
    device_->ClearRenderTargetView(targetView_, f);
    device_->ClearDepthStencilView(depthView_, kGpuClearDepth | kGpuClearStencil, depth, stencil);
  }
  // Applies the wanted states as a flush does, then draws the triangles.
  void Draw(const std::vector<Vertex>& vertices, bool builtIn = false) {
    GpuBufferDesc desc;
    desc.byteWidth = static_cast<uint32_t>(vertices.size() * sizeof(Vertex));
    desc.bindFlags = kGpuBindVertexBuffer;
    GpuResource* buffer = nullptr;
    // A failed assertion returns from this helper alone, not from the test, which would go on and
    // compare pixels without the draw.
    ASSERT_EQ(device_->CreateBuffer(desc, vertices.data(), &buffer), kGpuOk);
    const uint32_t stride = sizeof(Vertex), offset = 0;
    device_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    // The manager has to go first: it hands the changed values to the state block and marks what
    // they touch, and the next call binds objects for those marks. The other way round, the draw
    // would run with the states of the draw before.
    g_RenderStateManager.Apply();
    // With false the constant buffers stay pending, as the position-and-colour shader does not
    // read them; with true they are uploaded as for a built-in shader.
    StateManager_Apply(builtIn);
    device_->Draw(static_cast<uint32_t>(vertices.size()), 0);
    buffer->Release();
  }
  // Two triangles over the clip-space rectangle (x0, y0)-(x1, y1), clockwise on screen.
  static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, const Colour& c) {
    // The corners are a bottom-left, b top-left, d bottom-right and e top-right.
    const Vertex a{x0, y0, z, c[0], c[1], c[2], c[3]}, b{x0, y1, z, c[0], c[1], c[2], c[3]},
        d{x1, y0, z, c[0], c[1], c[2], c[3]}, e{x1, y1, z, c[0], c[1], c[2], c[3]};
    // Both triangles run clockwise and share the edge b-d. A pixel on a shared edge belongs to one
    // triangle only, so blending is not applied twice along the diagonal.
    return {a, b, d, d, b, e};
  }
  static std::vector<Vertex> Full(float z, const Colour& c) { return Quad(-1, -1, 1, 1, z, c); }
  Colour Pixel(uint32_t x, uint32_t y) {
    // The whole target is read back for one pixel, with rows taken as tightly packed, four bytes
    // to a pixel. Pixel (5, 5) starts at byte (5 * 16 + 5) * 4 = 340.
    const std::vector<uint8_t> pixels = gpu_test::ReadBack(device_, target_);
    const size_t at = (size_t{y} * kSize + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }
  // A difference of 2 in 255 is allowed, because blending gives fractions that are rounded to 8
  // bits: the alpha of the normal mode works out at 191.25.
  static void ExpectNear(const Colour& actual, const Colour& expected, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 2) << what << " channel " << i;
  }

  // Resetting the world assigns a new value to the global manager and does not move it, so this
  // reference stays good throughout the test.
  RenderStateManager& m = g_RenderStateManager;
  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  // The test holds one reference to each object behind these raw pointers, and TearDown gives it
  // back.
  GpuDevice* device_ = nullptr;
  GpuResource* target_ = nullptr;
  GpuView* targetView_ = nullptr;
  GpuResource* depth_ = nullptr;
  GpuView* depthView_ = nullptr;
  GpuShader* vs_ = nullptr;
  GpuShader* ps_ = nullptr;
  GpuInputLayout* layout_ = nullptr;
};

constexpr Colour kBlue = {0, 0, 255, 255};
constexpr Colour kHalfRed = {255, 0, 0, 128};
constexpr Colour kRed = {255, 0, 0, 255};
constexpr Colour kGreen = {0, 255, 0, 255};
// Alpha is 0 here and 255 in the opaque colours, so a pixel left untouched differs from a drawn
// one in alpha too.
constexpr Colour kBlack = {0, 0, 0, 0};

// The source is red at alpha 128 (0.502) over opaque blue. Normal mode gives red 255 * 0.502 =
// 128, blue 255 * 0.498 = 127 and alpha 128 * 0.502 + 255 * 0.498 = 191. Add keeps the whole
// destination, so blue stays 255 and alpha, 64 + 255, is cut off at 255.
TEST_F(RenderPixelsTest, BlendModesAndColourWrites) {
  struct Case {
    const char* what;
    void (*set)();
    // Max scales the destination by one minus the source colour: blue keeps 255 * (1 - 0), while
    // alpha uses one minus the source alpha, 64 + 127 = 191. Subtract uses the same destination
    // factors but drops the source: red is 0, blue 255, and alpha 255 * 0.498 = 127.
    Colour expected;
  } cases[] = {
      {"normal", [] { GR_SetBlendMode(0); }, {128, 0, 127, 191}},
      {"add", [] { GR_SetBlendMode(1); }, {128, 0, 255, 255}},
      {"max", [] { GR_SetBlendMode(2); }, {128, 0, 255, 191}},
      {"subtract", [] { GR_SetBlendMode(3); }, {0, 0, 255, 127}},
      {"blending off", [] { g_RenderStateManager.SetRenderState(kRsBlendEnable, 0); }, {255, 0, 0, 128}},
      {"red only", [] {
         // Blending is off so that red arrives unscaled as 255 and not 128. Mask bit 1 lets red
         // alone through, and green, blue and alpha keep the values of the clear.
         g_RenderStateManager.SetRenderState(kRsBlendEnable, 0);
         g_RenderStateManager.SetRenderState(kRsColourWriteEnable, 1);
       }, {255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    // Going back to the defaults keeps the factors and switches of one case out of the next.
    m.SetDefaults();
    c.set();
    Clear(kBlue);
    Draw(Full(0.5f, kHalfRed));
    ExpectNear(Pixel(5, 5), c.expected, c.what);
  }
}

// One clear serves the whole test, so each step meets the depth left by the one before: 1.0 from
// the clear, 0.5 from red, still 0.5 after the refused 0.7, then 0.3 from blue.
TEST_F(RenderPixelsTest, DepthTest) {
  Clear(kBlack);
  m.SetRenderState(kRsZEnable, 1);  // depth writes follow outside second-generation mode
  m.SetRenderState(kRsZFunc, 2);    // less
  Draw(Full(0.5f, kRed));
  Draw(Full(0.7f, kGreen));
  ExpectNear(Pixel(3, 3), kRed, "farther is hidden");
  Draw(Full(0.3f, kBlue));
  ExpectNear(Pixel(3, 3), kBlue, "nearer is drawn");
  // The buffer holds 0.3 from the blue draw, so 0.7 passes as greater, where the earlier function
  // would have refused it.
  m.SetRenderState(kRsZFunc, 5);  // greater
  Draw(Full(0.7f, kGreen));
  ExpectNear(Pixel(3, 3), kGreen, "greater passes");
  m.SetRenderState(kRsZEnable, 0);
  Draw(Full(0.9f, kRed));
  ExpectNear(Pixel(3, 3), kRed, "test off");
}

// A depth or stencil clear takes effect for the first draw that tests the buffer, however many
// draws without a test and later clears come between (the device makes it only when needed).
TEST_F(RenderPixelsTest, DepthAndStencilClearsHoldUntilTheBufferIsTested) {
  Clear(kBlack);
  m.SetRenderState(kRsZEnable, 1);
  m.SetRenderState(kRsZFunc, 2);  // less
  Draw(Full(0.5f, kRed));         // depth 0.5 written
  m.SetRenderState(kRsZEnable, 0);
  // The buffer held 0.5 from the red draw. Were this clear lost, the blue draw at 0.3 below would
  // pass against 0.5 and show; against 0.2 it is hidden.
  device_->ClearDepthStencilView(depthView_, kGpuClearDepth, 0.2f, 0);
  Draw(Full(0.9f, kGreen));
  ExpectNear(Pixel(3, 3), kGreen, "no test: drawn over the pending clear");
  m.SetRenderState(kRsZEnable, 1);
  Draw(Full(0.3f, kBlue));
  ExpectNear(Pixel(3, 3), kGreen, "the clear to 0.2 hides 0.3");
  device_->ClearDepthStencilView(depthView_, kGpuClearDepth, 0.1f, 0);
  // The flags choose what is cleared: this call touches the stencil alone, and the depth clears
  // around it ignore their stencil argument of 0. If the last one did not, the stencil would no
  // longer be 7 and the final draw would fail.
  device_->ClearDepthStencilView(depthView_, kGpuClearStencil, 0.0f, 7);
  device_->ClearDepthStencilView(depthView_, kGpuClearDepth, 0.6f, 0);
  // Depth 0.5 passes against 0.6 but would fail against the earlier 0.2 or 0.1, so a blue pixel
  // shows which clear counted.
  Draw(Full(0.5f, kBlue));
  ExpectNear(Pixel(3, 3), kBlue, "the last depth clear, 0.6, wins");
  // With the depth test off, the stencil compare alone decides the last draw.
  m.SetRenderState(kRsZEnable, 0);
  m.SetRenderState(kRsStencilEnable, 1);
  m.SetRenderState(kRsStencilFunc, 3);  // equal
  m.SetRenderState(kRsStencilPass, 1);  // keep
  m.SetRenderState(kRsStencilRef, 7);
  Draw(Full(0.5f, kRed));
  ExpectNear(Pixel(3, 3), kRed, "the stencil cleared to 7 between the depth clears");
}

// The offscreen window keeps its pixels from one present to the next and has a depth-stencil
// buffer of its own: with the window as colour target and that buffer as depth, the depth test,
// pending depth clears and the stencil work as they do on textures, and a present leaves what was
// drawn in place (the screen is drawn straight into such a window).
TEST_F(RenderPixelsTest, TheWindowsOwnDepthStencilAndKeptPixels) {
  GpuSwapChainDesc desc;
  desc.width = desc.height = kSize;
  // The window stores blue first, unlike the fixture's target, so the pixel lambda below swaps red
  // and blue back.
  desc.format = kGpuFormatB8G8R8A8Unorm;
  desc.window = window_->window;
  GpuSwapChain* chain = nullptr;
  ASSERT_EQ(device_->CreateSwapChain(desc, &chain), kGpuOk);
  // The checks after the presents rest on this property of the offscreen window.
  EXPECT_TRUE(chain->KeepsContents());
  GpuResource *back = nullptr, *depth = nullptr;
  GpuView *backView = nullptr, *depthView = nullptr;
  ASSERT_EQ(chain->GetBuffer(&back), kGpuOk);
  ASSERT_EQ(chain->GetDepthBuffer(&depth), kGpuOk);
  ASSERT_EQ(device_->CreateRenderTargetView(back, 0, &backView), kGpuOk);
  ASSERT_EQ(device_->CreateDepthStencilView(depth, &depthView), kGpuOk);
  // From here the draw helper paints into the window. The fixture's clear and pixel helpers still
  // work on the texture target, so the test clears these views itself and reads through its own
  // lambda.
  device_->OMSetRenderTargets(1, &backView, depthView);
  const auto pixel = [&](uint32_t x, uint32_t y) {
    const std::vector<uint8_t> pixels = gpu_test::ReadBack(device_, back);  // B G R A
    const size_t at = (size_t{y} * kSize + x) * 4;
    return Colour{pixels[at + 2], pixels[at + 1], pixels[at], pixels[at + 3]};
  };
  const float black[4] = {0, 0, 0, 0};
  device_->ClearRenderTargetView(backView, black);
  device_->ClearDepthStencilView(depthView, kGpuClearDepth | kGpuClearStencil, 1.0f, 0);
  m.SetRenderState(kRsZEnable, 1);
  m.SetRenderState(kRsZFunc, 2);  // less
  Draw(Full(0.5f, kRed));
  Draw(Full(0.7f, kGreen));
  ExpectNear(pixel(3, 3), kRed, "farther is hidden in the window");
  // The red draw left 0.5, which 0.3 would beat; the red pixel stays only if the clear to 0.2
  // reached the window's own depth buffer.
  device_->ClearDepthStencilView(depthView, kGpuClearDepth, 0.2f, 0);
  Draw(Full(0.3f, kBlue));
  ExpectNear(pixel(3, 3), kRed, "the pending clear to 0.2 hides 0.3");
  m.SetRenderState(kRsZEnable, 0);
  m.SetRenderState(kRsStencilEnable, 1);
  m.SetRenderState(kRsStencilFunc, 8);  // always
  m.SetRenderState(kRsStencilPass, 3);  // replace
  m.SetRenderState(kRsStencilRef, 1);
  Draw(Quad(-1, -1, 0, 1, 0.5f, kHalfRed));  // left half: stencil 1, the colour blended over red
  m.SetRenderState(kRsStencilFunc, 3);       // equal
  m.SetRenderState(kRsStencilPass, 1);       // keep
  // The stencil is 1 in columns 0 to 7 and 0 from column 8 on, so opaque green replaces the left
  // half and the right half keeps its red.
  Draw(Full(0.5f, kGreen));
  m.SetRenderState(kRsStencilEnable, 0);
  ExpectNear(pixel(2, 8), kGreen, "stencil 1: drawn");
  ExpectNear(pixel(13, 8), kRed, "stencil 0: kept");
  // Presents keep the pixels, and a draw after them adds to them.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(chain->Present(0), kGpuOk);
  device_->OMSetRenderTargets(1, &backView, depthView);
  // Clip y from -1 to 0 covers rows 8 to 15, since row 0 is the top. Row 12 must turn blue, while
  // row 3 still shows what was there before the presents.
  Draw(Quad(-1, -1, 1, 0, 0.5f, kBlue));  // the lower half of the window
  ExpectNear(pixel(13, 3), kRed, "red kept");
  ExpectNear(pixel(2, 3), kGreen, "green kept");
  ExpectNear(pixel(2, 12), kBlue, "drawn after the presents");
  ExpectNear(pixel(13, 12), kBlue, "drawn after the presents");
  // The fixture's targets are bound again before the window's views are released.
  device_->OMSetRenderTargets(1, &targetView_, depthView_);
  for (GpuObject* o : std::initializer_list<GpuObject*>{depthView, backView, depth, back, chain}) o->Release();
}

TEST_F(RenderPixelsTest, Stencil) {
  Clear(kBlack);
  m.SetRenderState(kRsStencilEnable, 1);
  // Always with replace writes the reference value 1 wherever the quad covers, which marks columns
  // 0 to 7. The depth test is off by default, so z plays no part.
  m.SetRenderState(kRsStencilFunc, 8);  // always
  m.SetRenderState(kRsStencilPass, 3);  // replace
  m.SetRenderState(kRsStencilRef, 1);
  Draw(Quad(-1, -1, 0, 1, 0.5f, kRed));  // left half
  // The reference is still 1, so the full-target draw passes on the marked half and fails on the
  // half where the clear left 0.
  m.SetRenderState(kRsStencilFunc, 3);  // equal
  m.SetRenderState(kRsStencilPass, 1);  // keep
  Draw(Full(0.5f, kGreen));
  ExpectNear(Pixel(2, 8), kGreen, "stencil 1 passes");
  ExpectNear(Pixel(13, 8), kBlack, "stencil 0 fails");
  m.SetRenderState(kRsStencilReadMask, 0);  // ref & 0 == 0 & 0 everywhere
  Draw(Full(0.5f, kBlue));
  ExpectNear(Pixel(13, 8), kBlue, "masked compare");
}

TEST_F(RenderPixelsTest, CullModes) {
  // Clockwise on screen (y up in clip space): bottom-left, top-left, bottom-right.
  const std::vector<Vertex> clockwise = {{-1, -1, 0.5f, 255, 0, 0, 255}, {-1, 3, 0.5f, 255, 0, 0, 255},
                                         {3, -1, 0.5f, 255, 0, 0, 255}};
  // Swapping the last two corners turns the winding round without moving the triangle. It reaches
  // out to 3 so that a single triangle covers the whole target.
  const std::vector<Vertex> anticlockwise = {clockwise[0], clockwise[2], clockwise[1]};
  struct Case {
    uint32_t cull;
    bool clockwiseDrawn, anticlockwiseDrawn;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  for (const Case& c : cases) {
    m.SetRenderState(kRsCullMode, c.cull);
    Clear(kBlack);
    Draw(clockwise);
    ExpectNear(Pixel(8, 8), c.clockwiseDrawn ? kRed : kBlack, c.clockwiseDrawn ? "clockwise drawn" : "clockwise culled");
    // Without a clear between the two windings, red left by the first would pass for a draw of the
    // second.
    Clear(kBlack);
    Draw(anticlockwise);
    ExpectNear(Pixel(8, 8), c.anticlockwiseDrawn ? kRed : kBlack,
               c.anticlockwiseDrawn ? "anticlockwise drawn" : "anticlockwise culled");
  }
}

TEST_F(RenderPixelsTest, ViewportAndScissor) {
  Clear(kBlack);
  // The rectangle covers pixels 4 to 11 both ways, so 4 and 11 are the last ones inside and 3 and
  // 12 the first ones outside.
  GR_SetViewport(4, 4, 8, 8);
  EXPECT_EQ(g_CurrentViewport.x, 4);
  Draw(Full(0.5f, kRed));
  ExpectNear(Pixel(4, 4), kRed, "inside");
  ExpectNear(Pixel(11, 11), kRed, "inside corner");
  ExpectNear(Pixel(3, 8), kBlack, "left of it");
  ExpectNear(Pixel(12, 8), kBlack, "right of it");
  // The viewport alone made wider: the scissor rectangle still cuts the draw.
  const GpuViewport full{0, 0, kSize, kSize, 0, 1};
  // Setting the viewport on the device leaves the scissor at 4 to 11. The quad now spans all 16
  // columns, so the black pixels at 1 and 14 are the scissor's doing.
  device_->RSSetViewports(1, &full);
  Clear(kBlack);
  Draw(Full(0.5f, kGreen));
  ExpectNear(Pixel(8, 8), kGreen, "inside the scissor");
  ExpectNear(Pixel(1, 1), kBlack, "outside the scissor");
  ExpectNear(Pixel(14, 8), kBlack, "outside the scissor, right");
}

TEST_F(RenderPixelsTest, BuiltInBuffersReachTheirSlots) {
  // The names follow the order of the state manager's vertex buffers 0 to 2: matrices, material,
  // lighting. The shader declares the first block alone.
  const char* vertexBlocks[] = {"ModelViewProjectionConstantBuffer", "MaterialConstantBuffer", "LightingConstantBuffer"};
  const char* pixelBlocks[] = {"PixelMaterialConstantBuffer"};
  const GpuShaderBindings vertexBindings{vertexBlocks, 3, nullptr, 0};
  const GpuShaderBindings pixelBindings{pixelBlocks, 1, nullptr, 0};
  GpuShader* vs = nullptr;
  GpuShader* ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kMatrixVertexShader, &vertexBindings, &vs), kGpuOk);
  ASSERT_EQ(device_->CreatePixelShader(kFogPixelShader, &pixelBindings, &ps), kGpuOk);
  UseShaders(vs, ps);
  // The world matrix moves the left half to the right half (translation in the last row).
  const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  // Positions are row vectors, so the 1 in the last row is added to x: the quad from -1 to 0 lands
  // on 0 to 1, columns 8 to 15.
  GR_SetMatrices(world, nullptr, nullptr);
  m.SetRenderState(kRsFogEnable, 1);
  m.SetRenderState(kRsFogColour, 0x00FF00);  // 0xBBGGRR: green
  Clear(kBlack);
  // The vertices are red, so a green pixel at column 12 needs both the matrix buffer, which moves
  // the quad, and the pixel material buffer, which holds the fog colour.
  Draw(Quad(-1, -1, 0, 1, 0.5f, kRed), true);
  ExpectNear(Pixel(12, 8), kGreen, "moved and fogged");
  ExpectNear(Pixel(3, 8), kBlack, "left half empty");
  EXPECT_EQ(g_StateManager.dirty, 0u);
  // Fog off: the vertex colour; only the pixel buffer was uploaded again.
  m.SetRenderState(kRsFogEnable, 0);
  // Applied by hand so that the marks can be seen before the draw uploads the buffers and clears
  // them. The fog switch is a field of both material buffers, so both are marked.
  m.Apply();
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyPixelMaterial | kStateDirtyVertexMaterial);
  Clear(kBlack);
  Draw(Quad(-1, -1, 0, 1, 0.5f, kRed), true);
  ExpectNear(Pixel(12, 8), kRed, "fog off");
  UseShaders(vs_, ps_);
  vs->Release();
  ps->Release();
}

constexpr const char* kTexturedVertexShader = R"(
in vec3 in_POSITION0;
in vec2 in_TEXCOORD0;
out vec2 uv;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0);
  uv = in_TEXCOORD0;
}
)";
// The texel is written as it is sampled, so the red channel read back shows directly what the
// filter and address mode chose.
constexpr const char* kTexturedPixelShader = R"(
uniform sampler2D tex0;
in vec2 uv;
out vec4 fragColour;
void main() { fragColour = texture(tex0, uv); }
)";

// A 2 x 1 texture (black, white) stretched over the target: magnification shows the mag filter,
// and u running to 2 shows wrap against clamp.
TEST_F(RenderPixelsTest, SamplerFilterAndAddress) {
  // Texture coordinates start at byte 12 and the stride is 20, as the layout below expects.
  struct TexturedVertex {
    float x, y, z, u, v;
  };
  GpuShader* vs = nullptr;
  GpuShader* ps = nullptr;
  GpuInputLayout* layout = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kTexturedVertexShader, nullptr, &vs), kGpuOk);
  ASSERT_EQ(device_->CreatePixelShader(kTexturedPixelShader, nullptr, &ps), kGpuOk);
  const GpuInputElement elements[] = {{"POSITION", 0, kGpuFormatR32G32B32Float, 0, 0},
                                      {"TEXCOORD", 0, kGpuFormatR32G32Float, 0, 12}};
  ASSERT_EQ(device_->CreateInputLayout(elements, 2, vs, &layout), kGpuOk);
  const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  GpuTexture2DDesc desc;
  desc.width = 2;
  desc.height = 1;
  desc.format = kGpuFormatR8G8B8A8Unorm;
  desc.bindFlags = kGpuBindShaderResource;
  const GpuSubresourceData data{texels, 8};
  GpuResource* texture = nullptr;
  GpuView* view = nullptr;
  ASSERT_EQ(device_->CreateTexture2D(desc, &data, &texture), kGpuOk);
  ASSERT_EQ(device_->CreateShaderResourceView(texture, 0, 0, &view), kGpuOk);
  UseShaders(vs, ps);
  device_->IASetInputLayout(layout);
  device_->PSSetShaderResources(0, 1, &view);
  // The view is bound on the device directly, so the state block has to be told that stage 0 has a
  // texture; without that, it would not mark the stage's sampler when its states change.
  StateBlock_SetStageTexture(0, true);

  auto draw = [&](float uMax) {
    // The texture is one row high, so v has no effect and u alone picks the texel.
    const TexturedVertex q[6] = {{-1, -1, 0.5f, 0, 1}, {-1, 1, 0.5f, 0, 0}, {1, -1, 0.5f, uMax, 1},
                                 {1, -1, 0.5f, uMax, 1}, {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, uMax, 0}};
    GpuBufferDesc bd;
    bd.byteWidth = sizeof q;
    bd.bindFlags = kGpuBindVertexBuffer;
    GpuResource* buffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(bd, q, &buffer), kGpuOk);
    const uint32_t stride = sizeof(TexturedVertex), offset = 0;
    device_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    m.Apply();
    StateManager_Apply(false);
    Clear(kBlack);
    device_->Draw(6, 0);
    buffer->Release();
  };
  // Column 8 has its centre at 8.5 / 16 = 0.531, or 1.06 in texels. Point sampling takes texel 1,
  // which is white. Linear lies 0.56 of the way between the texel centres at 0.5 and 1.5, about
  // 143. The texture is magnified, so the min filter must make no difference.
  struct Case {
    uint32_t mag, min;
    bool linear;
  } filters[] = {{0, 0, false}, {1, 1, true}, {1, 0, true}, {0, 1, false}};
  // Mip filter 2 would make the whole filter anisotropic and hide the mag and min settings.
  m.SetSamplerState(0, kSsMipFilter, 0);
  for (const Case& c : filters) {
    m.SetSamplerState(0, kSsMagFilter, c.mag);
    m.SetSamplerState(0, kSsMinFilter, c.min);
    draw(1);
    const uint8_t middle = Pixel(8, 8)[0];
    if (c.linear) {
      EXPECT_GT(middle, 100) << c.mag << c.min;
      EXPECT_LT(middle, 200) << c.mag << c.min;
    } else {
      EXPECT_EQ(middle, 255) << c.mag << c.min;
    }
  }
  m.SetSamplerState(0, kSsMagFilter, 0);
  m.SetSamplerState(0, kSsAddressU, 0);  // wrap: u 1.31 reads texel 0
  // Column 10 has u = 10.5 / 16 * 2 = 1.3125. Wrapping leaves 0.3125, in the black left texel;
  // clamping stops at the edge, in the white right one.
  draw(2);
  EXPECT_EQ(Pixel(10, 8)[0], 0);
  m.SetSamplerState(0, kSsAddressU, 1);  // clamp: texel 1
  draw(2);
  EXPECT_EQ(Pixel(10, 8)[0], 255);

  // The stage flag and the device slot were set separately, so both are put back before the
  // texture and its view are released.
  StateBlock_SetStageTexture(0, false);
  GpuView* none = nullptr;
  device_->PSSetShaderResources(0, 1, &none);
  UseShaders(vs_, ps_);
  device_->IASetInputLayout(layout_);
  for (GpuObject* o : std::initializer_list<GpuObject*>{view, texture, layout, vs, ps}) o->Release();
}

}  // namespace
