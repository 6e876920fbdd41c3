// The gpu layer on llvmpipe (offscreen) and its null form: creation and limits, validation
// failures, clears read back pixel-exact, flipped drawing, multisampling, removal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gpu.h"
#include "platform/window.h"
#include "platform/gpu_device.h"

using namespace plat;
using gpu_test::MakeTarget;
using gpu_test::ReadBack;

namespace {

// Runs one set of device checks against both the OpenGL device and the null device, and the pixel
// checks against OpenGL alone. The bool parameter picks the form: SetUp creates a device on the
// fixture's hidden window, the test body drives it, and TearDown releases it. The pixel tests all
// end the same way, copying a result into a staging resource and mapping that to compare bytes.
// Injected failures are set through free functions, not on a device, so the fixture clears an
// injected removal both before and after each test.
class GpuTest : public ::testing::TestWithParam<bool> {  // true: the OpenGL device
 protected:
  // The parameter selects the ops table, and the rest of the set-up is shared. Passing no level
  // list leaves the choice of feature level to createDevice.
  void SetUp() override {
    Gpu_InjectDeviceRemoval(0);
    const GpuOps& ops = GetParam() ? Gpu_RealOps() : Gpu_NullOps();
    int32_t level = 0;
    const int32_t r = ops.createDevice(window.window, kGpuDriverHardware, kGpuCreateBgraSupport, nullptr, 0, &device, &level);
    // Only the OpenGL form may skip, since a machine can lack a usable context. The null form
    // depends on no driver, so a failure there falls through to the assertion below.
    if (GetParam() && r != kGpuOk) GTEST_SKIP() << "no OpenGL 3.3 context: " << Window_Ops().lastError();
    ASSERT_EQ(r, kGpuOk);
  }
  // GoogleTest calls this even when SetUp skipped or failed, so device may still be null here.
  void TearDown() override {
    Gpu_InjectDeviceRemoval(0);
    // The device goes before the window it was created on: the window is a fixture member,
    // destroyed only after TearDown has returned.
    if (device != nullptr) device->Release();
  }
  bool Real() const { return GetParam(); }
  gpu_test::OffscreenWindow window{64, 64};
  GpuDevice* device = nullptr;
};

// The first level in the list that the device can offer wins. With 11_1, 11_0, 10_0 the first
// entry is passed over and 11_0 is returned; a list holding nothing but 11_1 is unsupported. The
// size limit follows the level granted, not what the driver could do, so a 9_1 device reports
// 2048.
TEST(GpuCreate, FeatureLevelsAndLimitsFollowTheRequestedList) {
  gpu_test::OffscreenWindow window(32, 32);
  struct Case {
    std::vector<int32_t> levels;
    int32_t result, level;
    uint32_t maxSize;
  };
  const Case cases[] = {
      {{kGpuLevel11_1, kGpuLevel11_0, kGpuLevel10_0}, kGpuOk, kGpuLevel11_0, 16384},
      {{kGpuLevel10_1, kGpuLevel10_0}, kGpuOk, kGpuLevel10_1, 8192},
      {{kGpuLevel9_3}, kGpuOk, kGpuLevel9_3, 4096},
      {{kGpuLevel9_1}, kGpuOk, kGpuLevel9_1, 2048},
      {{kGpuLevel11_1}, kGpuErrUnsupported, 0, 0},
  };
  for (const Case& c : cases) {
    GpuDevice* device = nullptr;
    int32_t level = 0;
    const int32_t r = Gpu_RealOps().createDevice(window.window, kGpuDriverHardware, 0, c.levels.data(),
                                                 static_cast<uint32_t>(c.levels.size()), &device, &level);
    // Unsupported where success was expected means the machine has no context. The last case
    // expects unsupported, so it is compared below instead of skipping the test.
    if (r == kGpuErrUnsupported && c.result == kGpuOk) GTEST_SKIP() << "no OpenGL 3.3 context: " << Window_Ops().lastError();
    EXPECT_EQ(r, c.result) << std::hex << c.levels[0];
    // The case that expects a failure has no device to ask, so its level and size of 0 are never
    // compared.
    if (device == nullptr) continue;
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(device->FeatureLevel(), c.level);
    EXPECT_EQ(device->MaxTexture2DSize(), c.maxSize);
    EXPECT_FALSE(device->IsNull());
    device->Release();
  }
}

TEST(GpuCreate, InjectedFailuresAndUnknownDriverTypes) {
  gpu_test::OffscreenWindow window(16, 16);
  const int32_t levels[] = {kGpuLevel11_1, kGpuLevel11_0};
  GpuDevice* device = nullptr;
  // An invalid-argument failure stands for a runtime without level 11_1: the shorter list works.
  Gpu_InjectCreateFailure(kGpuDriverHardware, kGpuErrInvalidArg);
  EXPECT_EQ(Gpu_NullOps().createDevice(nullptr, kGpuDriverHardware, 0, levels, 2, &device, nullptr), kGpuErrInvalidArg);
  // levels + 1 with a count of 1 passes 11_0 alone, the retry a caller makes after the longer list
  // was refused.
  EXPECT_EQ(Gpu_NullOps().createDevice(nullptr, kGpuDriverHardware, 0, levels + 1, 1, &device, nullptr), kGpuOk);
  ASSERT_NE(device, nullptr);
  device->Release();
  Gpu_InjectCreateFailure(kGpuDriverHardware, kGpuErrUnsupported);
  EXPECT_EQ(Gpu_RealOps().createDevice(window.window, kGpuDriverHardware, 0, levels + 1, 1, &device, nullptr),
            kGpuErrUnsupported);
  // Code 0 takes the injected failure away, so the refusal on the next line is caused by the
  // driver type itself.
  Gpu_InjectCreateFailure(kGpuDriverHardware, 0);
  EXPECT_EQ(Gpu_RealOps().createDevice(window.window, kGpuDriverReference, 0, levels, 2, &device, nullptr), kGpuErrInvalidArg);
  // No GL context on the null window: the real form says unsupported.
  Window_SetOps(&Window_NullOps());
  PlatWindow* nullWindow = Window_Ops().create("", 8, 8);
  EXPECT_EQ(Gpu_RealOps().createDevice(nullWindow, kGpuDriverHardware, 0, levels, 2, &device, nullptr), kGpuErrUnsupported);
  // The null window is destroyed while the null ops are still installed, because destroy must go
  // to the ops that created it.
  Window_Ops().destroy(nullWindow);
  // The default ops have to be back before the test ends: the destructor of the offscreen window
  // calls destroy through Window_Ops().
  Window_SetOps(nullptr);
}

TEST_P(GpuTest, InvalidDescriptionsFailWithInvalidArg) {
  // Builds a 16 x 16 RGBA shader resource and lets edit change it. The bind flag matters to later
  // cases: the staging case and the depth format case are invalid because they keep it.
  auto texture = [](auto edit) {
    GpuTexture2DDesc d;
    d.width = d.height = 16;
    d.format = kGpuFormatR8G8B8A8Unorm;
    d.bindFlags = kGpuBindShaderResource;
    edit(d);
    return d;
  };
  // Some values sit just past a limit: 16385 is one more than the 16384 allowed at level 11_0, and
  // a 16 x 16 texture has five levels (16, 8, 4, 2, 1), so six is one too many. The immutable case
  // is wrong only because the loop passes no initial data.
  const std::pair<const char*, GpuTexture2DDesc> cases[] = {
      {"zero width", texture([](GpuTexture2DDesc& d) { d.width = 0; })},
      {"past the level's size", texture([](GpuTexture2DDesc& d) { d.width = 16385; })},
      {"more mips than the chain", texture([](GpuTexture2DDesc& d) { d.mipLevels = 6; })},
      {"unknown format", texture([](GpuTexture2DDesc& d) { d.format = kGpuFormatUnknown; })},
      {"multisampled with mips", texture([](GpuTexture2DDesc& d) { d.sampleCount = 4; d.mipLevels = 2; })},
      {"three samples", texture([](GpuTexture2DDesc& d) { d.sampleCount = 3; })},
      {"depth as shader resource", texture([](GpuTexture2DDesc& d) { d.format = kGpuFormatD24UnormS8Uint; })},
      {"colour as depth", texture([](GpuTexture2DDesc& d) { d.bindFlags = kGpuBindDepthStencil; })},
      {"staging with bind flags", texture([](GpuTexture2DDesc& d) { d.usage = kGpuUsageStaging; d.cpuAccess = kGpuCpuRead; })},
      {"immutable without data", texture([](GpuTexture2DDesc& d) { d.usage = kGpuUsageImmutable; })},
      {"dynamic without write access", texture([](GpuTexture2DDesc& d) { d.usage = kGpuUsageDynamic; })},
  };
  for (const auto& [name, desc] : cases) {
    GpuResource* out = nullptr;
    EXPECT_EQ(device->CreateTexture2D(desc, nullptr, &out), kGpuErrInvalidArg) << name;
    // A failed creation must leave the output null, so there is nothing to release in this loop.
    EXPECT_EQ(out, nullptr) << name;
  }
  // Constant buffers come in multiples of 16 bytes, which 20 is not. The mixed-flags case uses 32
  // so that its size is valid and only the combination of flags is at fault; the limit case adds
  // 16 to stay on a multiple.
  const std::pair<const char*, GpuBufferDesc> buffers[] = {
      {"empty", {0, kGpuUsageDefault, kGpuBindVertexBuffer, 0}},
      {"constant buffer of 20 bytes", {20, kGpuUsageDefault, kGpuBindConstantBuffer, 0}},
      {"constant buffer also vertices", {32, kGpuUsageDefault, kGpuBindConstantBuffer | kGpuBindVertexBuffer, 0}},
      {"constant buffer past the device's limit",
       {device->MaxConstantBufferBytes() + 16, kGpuUsageDefault, kGpuBindConstantBuffer, 0}},
      {"immutable without data", {16, kGpuUsageImmutable, kGpuBindVertexBuffer, 0}},
  };
  for (const auto& [name, desc] : buffers) {
    GpuResource* out = nullptr;
    EXPECT_EQ(device->CreateBuffer(desc, nullptr, &out), kGpuErrInvalidArg) << name;
  }
  // Views need the matching bind flag.
  GpuResource* plain = nullptr;
  // The unedited description succeeds, which also shows that the failures above come from the
  // edits and not from the base.
  ASSERT_EQ(device->CreateTexture2D(texture([](GpuTexture2DDesc&) {}), nullptr, &plain), kGpuOk);
  GpuView* view = nullptr;
  // The texture was bound as a shader resource only, so the render target and depth views are
  // refused and the shader view is granted.
  EXPECT_EQ(device->CreateRenderTargetView(plain, 0, &view), kGpuErrInvalidArg);
  EXPECT_EQ(device->CreateDepthStencilView(plain, &view), kGpuErrInvalidArg);
  EXPECT_EQ(device->CreateShaderResourceView(plain, 0, 0, &view), kGpuOk);
  view->Release();
  plain->Release();
}

// An unusable sample count is not an error for the quality query: the call succeeds and reports 0
// levels. The format query differs, failing outright for R16Uint.
TEST_P(GpuTest, MultisampleQueriesAndFormatSupport) {
  struct Case {
    GpuFormat format;
    uint32_t count, levels;
  };
  const Case cases[] = {{kGpuFormatR8G8B8A8Unorm, 1, 1}, {kGpuFormatR8G8B8A8Unorm, 4, 1}, {kGpuFormatD24UnormS8Uint, 4, 1},
                        {kGpuFormatR8G8B8A8Unorm, 3, 0}, {kGpuFormatR8G8B8A8Unorm, 64, 0}, {kGpuFormatR16Uint, 4, 0}};
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that forgot to write its result would be
    // noticed.
    uint32_t levels = 99;
    EXPECT_EQ(device->CheckMultisampleQualityLevels(c.format, c.count, &levels), kGpuOk);
    EXPECT_EQ(levels, c.levels) << c.format << " x" << c.count;
  }
  uint32_t support = 0;
  EXPECT_EQ(device->CheckFormatSupport(kGpuFormatB8G8R8A8Unorm, &support), kGpuOk);
  EXPECT_NE(support & kGpuSupportRenderTarget, 0u);
  EXPECT_EQ(device->CheckFormatSupport(kGpuFormatD24UnormS8Uint, &support), kGpuOk);
  EXPECT_NE(support & kGpuSupportDepthStencil, 0u);
  EXPECT_EQ(support & kGpuSupportRenderTarget, 0u);
  EXPECT_EQ(device->CheckFormatSupport(kGpuFormatR16Uint, &support), kGpuErrFail);
}

// Calls on a removed device report the general removed code, while GetDeviceRemovedReason gives
// the specific cause that was injected, here a hang.
TEST_P(GpuTest, RemovalFailsCallsUntilANewDevice) {
  Gpu_InjectDeviceRemoval(kGpuErrDeviceHung);
  GpuResource* out = nullptr;
  EXPECT_EQ(device->CreateTexture2D(GpuTexture2DDesc{4, 4, 1, 1, kGpuFormatR8G8B8A8Unorm}, nullptr, &out), kGpuErrDeviceRemoved);
  uint32_t levels = 0;
  EXPECT_EQ(device->CheckMultisampleQualityLevels(kGpuFormatR8G8B8A8Unorm, 2, &levels), kGpuErrDeviceRemoved);
  EXPECT_EQ(device->GetDeviceRemovedReason(), kGpuErrDeviceHung);
  device->Release();
  // Cleared so that TearDown does not release the old device a second time if the creation below
  // fails.
  device = nullptr;
  const GpuOps& ops = Real() ? Gpu_RealOps() : Gpu_NullOps();
  // The injection is not reset by hand here: creating a new device on the same window is enough to
  // get working calls and a removed reason of 0.
  ASSERT_EQ(ops.createDevice(window.window, kGpuDriverHardware, 0, nullptr, 0, &device, nullptr), kGpuOk);
  EXPECT_EQ(device->GetDeviceRemovedReason(), 0);
  EXPECT_EQ(device->CreateTexture2D(GpuTexture2DDesc{4, 4, 1, 1, kGpuFormatR8G8B8A8Unorm}, nullptr, &out), kGpuOk);
  out->Release();
}

// Runs each GpuTest case twice, with the form's name as the suffix of the test's name. GpuPixels
// needs its own instantiation, as a derived fixture does not take over this one.
INSTANTIATE_TEST_SUITE_P(Forms, GpuTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OpenGL" : "Null"; });

// ---- pixels (OpenGL only) ---------------------------------------------------------------------

class GpuPixels : public GpuTest {};

// Reads the pixel at column x of row y from tightly packed rows of 4-byte pixels. On a
// little-endian machine the first byte in memory is the lowest of the result, so opaque blue in
// RGBA order (00 00 FF FF) reads as 0xFFFF0000. The caller checks the buffer's size first, since
// nothing here does.
uint32_t Pixel(const std::vector<uint8_t>& p, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t v = 0;
  std::memcpy(&v, p.data() + (size_t{y} * width + x) * 4, 4);
  return v;
}

// OpenGL's own clears obey the scissor box and the colour mask, so the device has to keep both out
// of the way. If the mask leaked through, nothing would be written; if the scissor did, only part
// of the 8 x 4 target would be.
TEST_P(GpuPixels, ClearIgnoresScissorAndWriteMasks) {
  GpuResource* target = MakeTarget(device, 8, 4);
  GpuView* rtv = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(target, 0, &rtv), kGpuOk);
  GpuRasterizerDesc raster;
  raster.scissorEnable = true;
  GpuBlendDesc blend;
  blend.writeMask = 0;
  GpuStateObject* rs = nullptr;
  GpuStateObject* bs = nullptr;
  ASSERT_EQ(device->CreateRasterizerState(raster, &rs), kGpuOk);
  ASSERT_EQ(device->CreateBlendState(blend, &bs), kGpuOk);
  device->RSSetState(rs);
  device->OMSetBlendState(bs, nullptr);
  const GpuRect scissor{1, 1, 2, 2};
  device->RSSetScissorRects(1, &scissor);
  device->OMSetRenderTargets(1, &rtv, nullptr);
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  device->ClearRenderTargetView(rtv, colour);
  const std::vector<uint8_t> pixels = ReadBack(device, target);
  // ReadBack returns an empty vector when it fails, so the size is asserted before any pixel is
  // indexed.
  ASSERT_EQ(pixels.size(), 8u * 4 * 4);
  for (uint32_t i = 0; i < 32; ++i) {
    ASSERT_EQ(pixels[i * 4 + 0], 255) << i;
    // 0.5 becomes 127.5 on the 0 to 255 scale and is stored as 128.
    ASSERT_EQ(pixels[i * 4 + 1], 128) << i;
    ASSERT_EQ(pixels[i * 4 + 2], 0) << i;
    ASSERT_EQ(pixels[i * 4 + 3], 255) << i;
  }
  // Unbinds the target before its view and texture are released.
  device->OMSetRenderTargets(0, nullptr, nullptr);
  rs->Release();
  bs->Release();
  rtv->Release();
  target->Release();
}

// A triangle strip over the upper half of clip space lands in the first rows, a constant buffer
// gives its colour, and a BGRA target reads back in its own byte order.
TEST_P(GpuPixels, DrawingIsFlippedSoRowsAreTopFirst) {
  // The attribute's name is the semantic name and index of the input element below, "POSITION" and
  // 0, behind the prefix in_. That is how the layout finds it.
  const char* vs =
      "#version 330 core\nin vec2 in_POSITION0;\nvoid main() { gl_Position = vec4(in_POSITION0, 0.5, 1.0); }\n";
  const char* ps =
      "#version 330 core\nlayout(std140) uniform cb0 { vec4 colour; };\nout vec4 fragColour;\n"
      "void main() { fragColour = colour; }\n";
  GpuShader* vertex = nullptr;
  GpuShader* pixel = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vs, nullptr, &vertex), kGpuOk);
  ASSERT_EQ(device->CreatePixelShader(ps, nullptr, &pixel), kGpuOk);
  GpuShader* broken = nullptr;
  // A shader that does not compile is reported as an invalid argument, not as a general failure.
  EXPECT_EQ(device->CreatePixelShader("#version 330 core\nvoid main() { nonsense }\n", nullptr, &broken), kGpuErrInvalidArg);
  const GpuInputElement element{"POSITION", 0, kGpuFormatR32G32Float, 0, 0};
  GpuInputLayout* layout = nullptr;
  ASSERT_EQ(device->CreateInputLayout(&element, 1, vertex, &layout), kGpuOk);
  // Strip order: top left, top right, middle left, middle right, with y from 1 down to 0. On a 4 x
  // 4 viewport that covers rows 0 and 1.
  const float quad[] = {-1, 1, 1, 1, -1, 0, 1, 0};
  GpuResource* vb = nullptr;
  ASSERT_EQ(device->CreateBuffer({sizeof quad, kGpuUsageImmutable, kGpuBindVertexBuffer, 0}, quad, &vb), kGpuOk);
  const float green[4] = {0, 1, 0, 1};
  GpuResource* cb = nullptr;
  // Created without data, so the colour reaches it through the map below. Its 16 bytes are the
  // single vec4 of the cb0 block.
  ASSERT_EQ(device->CreateBuffer({16, kGpuUsageDynamic, kGpuBindConstantBuffer, kGpuCpuWrite}, nullptr, &cb), kGpuOk);
  GpuMapped mapped;
  ASSERT_EQ(device->Map(cb, 0, kGpuMapWriteDiscard, &mapped), kGpuOk);
  std::memcpy(mapped.data, green, 16);
  device->Unmap(cb, 0);
  GpuStateObject* noCull = nullptr;
  GpuRasterizerDesc raster;
  // With culling off, the strip's winding cannot decide whether it is drawn, so the test depends
  // on position alone.
  raster.cull = kGpuCullNone;
  ASSERT_EQ(device->CreateRasterizerState(raster, &noCull), kGpuOk);

  GpuResource* target = MakeTarget(device, 4, 4, 1, kGpuFormatB8G8R8A8Unorm);
  GpuView* rtv = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(target, 0, &rtv), kGpuOk);
  const float red[4] = {1, 0, 0, 1};
  // Red marks the rows the strip leaves alone. An unflipped draw would show green in the last two
  // rows instead.
  device->ClearRenderTargetView(rtv, red);
  device->OMSetRenderTargets(1, &rtv, nullptr);
  const GpuViewport viewport{0, 0, 4, 4, 0, 1};
  device->RSSetViewports(1, &viewport);
  device->RSSetState(noCull);
  device->VSSetShader(vertex);
  device->PSSetShader(pixel);
  device->PSSetConstantBuffers(0, 1, &cb);
  device->IASetInputLayout(layout);
  // A vertex is two floats, hence 8 bytes.
  const uint32_t stride = 8, offset = 0;
  device->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  device->IASetPrimitiveTopology(kGpuTopologyTriangleStrip);
  device->Draw(4, 0);
  const std::vector<uint8_t> pixels = ReadBack(device, target);
  ASSERT_EQ(pixels.size(), 64u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Bytes B, G, R, A.
      EXPECT_EQ(Pixel(pixels, 4, x, y), y < 2 ? 0xFF00FF00u : 0xFFFF0000u) << x << "," << y;
    }
  }
  device->OMSetRenderTargets(0, nullptr, nullptr);
  // The list's type is spelled out because the objects have different classes and are released
  // through their common base.
  for (GpuObject* o : std::initializer_list<GpuObject*>{vertex, pixel, layout, vb, cb, noCull, rtv, target}) o->Release();
}

// A multisampled target cannot be read back directly, so its clear is resolved into a
// single-sample one first. The second half checks that each mip level gets its own initial data.
TEST_P(GpuPixels, MultisampledClearResolvesAndMipsUpload) {
  GpuResource* msaa = MakeTarget(device, 8, 8, 4);
  GpuResource* single = MakeTarget(device, 8, 8);
  GpuView* rtv = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(msaa, 0, &rtv), kGpuOk);
  const float blue[4] = {0, 0, 1, 1};
  device->ClearRenderTargetView(rtv, blue);
  device->ResolveSubresource(single, msaa, kGpuFormatR8G8B8A8Unorm);
  const std::vector<uint8_t> pixels = ReadBack(device, single);
  ASSERT_EQ(pixels.size(), 256u);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(Pixel(pixels, 8, i % 8, i / 8), 0xFFFF0000u) << i;

  // A full mip chain from initial data reads back level by level.
  GpuTexture2DDesc desc;
  desc.width = 4;
  desc.height = 2;
  // 0 asks for the full chain: 4 x 2, 2 x 1 and 1 x 1, three levels of 8, 2 and 1 pixels. The
  // created texture reports the real count.
  desc.mipLevels = 0;
  desc.format = kGpuFormatR8G8B8A8Unorm;
  desc.bindFlags = kGpuBindShaderResource;
  const std::vector<uint32_t> level0(8, 0x11223344u), level1(2, 0x55667788u), level2(1, 0x99AABBCCu);
  // The second value is the row pitch, the level's width times 4 bytes.
  const GpuSubresourceData data[3] = {{level0.data(), 16}, {level1.data(), 8}, {level2.data(), 4}};
  GpuResource* mips = nullptr;
  ASSERT_EQ(device->CreateTexture2D(desc, data, &mips), kGpuOk);
  EXPECT_EQ(mips->textureDesc.mipLevels, 3u);
  // The same description is reused with its mip count still 0, so the staging copy gets the same
  // three levels and CopyResource can match them one to one.
  desc.usage = kGpuUsageStaging;
  desc.bindFlags = 0;
  desc.cpuAccess = kGpuCpuRead;
  GpuResource* staging = nullptr;
  ASSERT_EQ(device->CreateTexture2D(desc, nullptr, &staging), kGpuOk);
  device->CopyResource(staging, mips);
  const uint32_t expected[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};
  for (uint32_t m = 0; m < 3; ++m) {
    GpuMapped mapped;
    ASSERT_EQ(device->Map(staging, m, kGpuMapRead, &mapped), kGpuOk);
    uint32_t first = 0;
    std::memcpy(&first, mapped.data, 4);
    EXPECT_EQ(first, expected[m]) << "level " << m;
    device->Unmap(staging, m);
  }
  GpuMapped mapped;
  // The staging texture was created for reading only, so a map for writing is refused.
  EXPECT_EQ(device->Map(staging, 0, kGpuMapWriteDiscard, &mapped), kGpuErrInvalidArg);
  for (GpuObject* o : std::initializer_list<GpuObject*>{rtv, msaa, single, mips, staging}) o->Release();
}

TEST_P(GpuPixels, BuffersCopyToStagingAndBack) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GpuResource* vb = nullptr;
  GpuResource* staging = nullptr;
  ASSERT_EQ(device->CreateBuffer({16, kGpuUsageDefault, kGpuBindVertexBuffer, 0}, bytes, &vb), kGpuOk);
  ASSERT_EQ(device->CreateBuffer({16, kGpuUsageStaging, 0, kGpuCpuRead}, nullptr, &staging), kGpuOk);
  const uint8_t patch[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  // The box runs from byte 4 up to but not including byte 8, one row high and one deep, so exactly
  // the four patch bytes are replaced and their neighbours must survive.
  const GpuBox box{4, 0, 0, 8, 1, 1};
  device->UpdateSubresource(vb, 0, &box, patch, 0);
  device->CopyResource(staging, vb);
  GpuMapped mapped;
  ASSERT_EQ(device->Map(staging, 0, kGpuMapRead, &mapped), kGpuOk);
  const auto* out = static_cast<const uint8_t*>(mapped.data);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
            (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD, 9, 10, 11, 12, 13, 14, 15, 16}));
  device->Unmap(staging, 0);
  vb->Release();
  staging->Release();
}

// Dynamic buffers are written through maps: a write-discard map fills the buffer, a later
// write-no-overwrite map changes only what it writes, and two buffers mapped at once both keep
// what was written into them.
TEST_P(GpuPixels, DynamicBufferMapsKeepWhatIsWritten) {
  GpuResource* vb[2] = {};
  GpuResource* staging = nullptr;
  for (GpuResource*& b : vb)
    ASSERT_EQ(device->CreateBuffer({16, kGpuUsageDynamic, kGpuBindVertexBuffer, kGpuCpuWrite}, nullptr, &b), kGpuOk);
  ASSERT_EQ(device->CreateBuffer({16, kGpuUsageStaging, 0, kGpuCpuRead}, nullptr, &staging), kGpuOk);
  // Copies the buffer into the shared staging buffer and returns its 16 bytes. They are copied out
  // before the unmap, because the mapped pointer is not valid after it.
  const auto contents = [&](GpuResource* b) {
    device->CopyResource(staging, b);
    GpuMapped mapped;
    EXPECT_EQ(device->Map(staging, 0, kGpuMapRead, &mapped), kGpuOk);
    const auto* out = static_cast<const uint8_t*>(mapped.data);
    std::vector<uint8_t> bytes(out, out + 16);
    device->Unmap(staging, 0);
    return bytes;
  };
  GpuMapped first, second;
  ASSERT_EQ(device->Map(vb[0], 0, kGpuMapWriteDiscard, &first), kGpuOk);
  EXPECT_EQ(device->Map(vb[0], 0, kGpuMapWriteDiscard, &second), kGpuErrInvalidArg);  // already mapped
  ASSERT_EQ(device->Map(vb[1], 0, kGpuMapWriteDiscard, &second), kGpuOk);
  // Both buffers are written while both are mapped. Distinct patterns, 1 to 16 against 0x55, would
  // show if the two maps shared memory.
  for (uint8_t i = 0; i < 16; ++i) static_cast<uint8_t*>(first.data)[i] = uint8_t(i + 1);
  std::memset(second.data, 0x55, 16);
  device->Unmap(vb[0], 0);
  device->Unmap(vb[1], 0);
  EXPECT_EQ(contents(vb[0]), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(contents(vb[1]), std::vector<uint8_t>(16, 0x55));
  ASSERT_EQ(device->Map(vb[0], 0, kGpuMapWriteNoOverwrite, &first), kGpuOk);
  // Writes bytes 8 to 11 only; the comparison below expects the other twelve from the first map.
  std::memset(static_cast<uint8_t*>(first.data) + 8, 0xAA, 4);
  device->Unmap(vb[0], 0);
  EXPECT_EQ(contents(vb[0]), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xAA, 0xAA, 0xAA, 13, 14, 15, 16}));
  // The buffer has CPU write access only, so it cannot be mapped for reading, which is why
  // contents goes through staging.
  EXPECT_EQ(device->Map(vb[0], 0, kGpuMapRead, &first), kGpuErrInvalidArg);
  for (GpuResource* b : {vb[0], vb[1], staging}) b->Release();
}

// GetBuffer hands the caller a reference, and the chain refuses to resize until that is released.
// The accepted size has a different height from the refused one, so the 48 read afterwards can
// only come from the second call.
TEST_P(GpuPixels, SwapChainPresentsAndRefusesResizeWhileTheBufferIsHeld) {
  GpuSwapChainDesc desc;
  desc.width = 32;
  desc.height = 16;
  desc.window = window.window;
  GpuSwapChain* chain = nullptr;
  ASSERT_EQ(device->CreateSwapChain(desc, &chain), kGpuOk);
  GpuResource* back = nullptr;
  ASSERT_EQ(chain->GetBuffer(&back), kGpuOk);
  EXPECT_EQ(back->textureDesc.width, 32u);
  EXPECT_EQ(chain->ResizeBuffers(2, 64, 64, kGpuFormatB8G8R8A8Unorm), kGpuErrInvalidCall);
  back->Release();
  EXPECT_EQ(chain->ResizeBuffers(2, 64, 48, kGpuFormatB8G8R8A8Unorm), kGpuOk);
  ASSERT_EQ(chain->GetBuffer(&back), kGpuOk);
  EXPECT_EQ(back->textureDesc.height, 48u);
  back->Release();
  EXPECT_EQ(chain->Present(0), kGpuOk);
  EXPECT_EQ(chain->Present(1), kGpuOk);
  // Sync intervals 0 and 1 are accepted above; 5 is out of range and counts as an invalid call.
  EXPECT_EQ(chain->Present(5), kGpuErrInvalidCall);
  EXPECT_EQ(chain->GetContainingOutput(), kGpuErrUnsupported);
  // Removal reaches the swap chain as well as the device. TearDown clears the injection for the
  // tests that follow.
  Gpu_InjectDeviceRemoval(kGpuErrDeviceRemoved);
  EXPECT_EQ(chain->Present(1), kGpuErrDeviceRemoved);
  chain->Release();
}

// Instantiated for the OpenGL device only, as these tests compare pixels and bytes that were
// really drawn or copied.
INSTANTIATE_TEST_SUITE_P(Forms, GpuPixels, ::testing::Values(true), [](const auto&) { return "OpenGL"; });

}  // namespace
