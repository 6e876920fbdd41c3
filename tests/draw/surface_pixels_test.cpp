// Surface and screen pixels through their builtins on the offscreen llvmpipe device: getpixel of
// rgba8 and float surfaces, PNG round trips of surfaces and of the screen, the clipped
// screen_save_part, surface_copy without blending, draw_getpixel, and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/error_fixture.h"
#include "data/data_fixture.h"
#include "draw/Function_Graphics.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Image_Decode.h"
#include "gfx/VertexBuilder_Shaders.h"
#include "gfx/render_fixture.h"
#include "graphics_builtins_fixture.h"
#include "objects/objects_fixture.h"

namespace {
namespace surface_pixels_test {

using script::Value;
using testing_core::ErrorOf;

// Makes a function object named after the builtin: FN(surface_copy) declares f_surface_copy and
// passes it the text "surface_copy".
#define FN(name) script::Function f_##name(#name)
FN(surface_create);
FN(surface_getpixel);
FN(surface_getpixel_ext);
FN(surface_save);
FN(surface_save_part);
FN(surface_copy);
FN(surface_copy_part);
FN(screen_save);
FN(screen_save_part);
FN(draw_getpixel);
FN(draw_getpixel_ext);
#undef FN

// The test scripts' names are bound as the objects tests bind them.
struct NameBinding : testing_objects::ObjectsTest {
  using ObjectsTest::LoadScripts;
};

// Calls a builtin by its id, the way a script would, with null for both instances, and returns
// what it wrote to the result.
Value Call(const script::Function& f, std::initializer_list<Value> args) {
  std::vector<const RValue*> pointers;
  // The loop takes references, so the pointers lead to the list's own values, which live until the
  // call is over. A copy made in each round would be gone before the builtin ran.
  for (const Value& v : args) pointers.push_back(v.Raw());
  Value result = Value::Undefined();
  Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), f.Id(),
                   const_cast<RValue**>(pointers.data()));
  return result;
}
std::vector<double> Reals(const Value& v) {
  std::vector<double> out;
  // Anything but an array gives an empty list, so a wrong kind of result fails the comparison and
  // is not read as an array. The items themselves are taken to be reals.
  if (v.Kind() != kKindArray) return out;
  for (int32_t i = 0; i < v.Raw()->pRefArray->GetLength(); ++i) out.push_back(v.Raw()->pRefArray->GetItem(i)->val);
  return out;
}

TEST(PixelToValue, Rgba4ChannelsWidenToTheRgba8Layout) {
  struct Case {
    uint16_t pixel;
    double value;
  } cases[] = {{0xF00F, 4294901760.0}, {0x0000, 0}, {0x1234, double(0x11443322u)}};
  // Each four-bit channel is doubled into a byte, so 4 becomes 0x44. The highest digit is alpha,
  // followed by red, green and blue: 0x1234 gives alpha 0x11, blue 0x44, green 0x33 and red 0x22,
  // which is 0x11443322.
  for (const Case& c : cases) {
    Value v = Value::Undefined();
    uint8_t bytes[2];
    std::memcpy(bytes, &c.pixel, 2);
    ASSERT_TRUE(Pixel_ToValue(v.Raw(), bytes, kSurfaceRGBA4));
    EXPECT_EQ(v.Real(), c.value) << std::hex << c.pixel;
  }
  Value v = Value::Undefined();
  uint8_t none[4] = {};
  // An unknown format returns false and still leaves a number, 0, in the value that began as
  // undefined.
  EXPECT_FALSE(Pixel_ToValue(v.Raw(), none, 7));
  EXPECT_EQ(v.Real(), 0);
}

// Fixture that opens a real offscreen device and runs the builtins against it, with a file area
// where saved images can be found again. Window, device and world depend on each other in that
// order and are taken down in reverse.
class SurfacePixelsTest : public FileAreaTest {
 protected:
  void SetUp() override {
    FileAreaTest::SetUp();
    NameBinding::LoadScripts();
    testing_core::ResetErrorState();
    int32_t level = 0;
    // Without a device the test is skipped at this point, before the world is made, so TearDown
    // also has to work with a null device and no world.
    if (const std::string skip = gpu_test::OpenOffscreenDevice(8, 8, &window_, &device_, &level); !skip.empty())
      GTEST_SKIP() << skip;
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.deviceGeneration = 1;
    VertexBuilder_CreateDefaultShaders();
  }
  void TearDown() override {
    while (GR_Surface_StackCount() > 0) GR_Surface_PopTarget();
    GR_Surface_FreeAll();
    GR_FreeDefaultTextures();
    GR_Texture_FreeAll();
    g_WindowServices = WindowServices_Defaults();
    g_GraphicsNeighbours = GraphicsNeighbours_Defaults();
    // Shaders are released and the world is dropped while the device still exists. The device goes
    // next and its window last.
    VertexBuilder_ReleaseAll();
    world_.reset();
    g_Display.deviceGeneration = 0;
    g_Display.backBufferWidth = g_Display.backBufferHeight = 0;
    if (device_ != nullptr) device_->Release();
    window_.reset();
    testing_core::ResetErrorState();
    plat::Dialog_SetOps(nullptr);
    FileAreaTest::TearDown();
  }
  // A surface whose device texture holds the pixels (rows top first, in its format).
  int32_t SurfaceWith(int32_t width, int32_t height, int32_t format, const void* pixels) {
    // Creates the surface through the builtin, so the tests use the same ids a script would get.
    const int32_t s = Call(f_surface_create, {width, height, format}).ToInt32();
    EXPECT_GE(s, 0);
    EXPECT_TRUE(GR_Surface_PushTarget(0, s));
    EXPECT_TRUE(GR_Surface_PopTarget());
    // Only a bare pointer is passed on, so the caller must supply width x height pixels in the
    // surface's own format.
    GR_Texture_WriteRect(static_cast<const uint8_t*>(pixels), GR_Texture_GetObject(GR_Surface_GetTexture(s)), 0, 0,
                         width, height);
    return s;
  }
  // The PNG in the save area as RGBA bytes; empty when there is none.
  std::vector<uint8_t> ReadPng(const char* name, int32_t* w, int32_t* h) {
    // A missing file returns before w and h are written, so callers check the size of the result
    // before trusting them.
    if (!std::filesystem::exists(save / name)) return {};
    const std::string file = Read(save / name);
    uint8_t* px = Image_DecodePNG(file.data(), file.size(), w, h, false);
    if (px == nullptr) return {};
    // The pixels are copied out, four bytes each, so that the decoder's buffer can be freed here.
    std::vector<uint8_t> out(px, px + size_t(*w) * size_t(*h) * 4);
    Code_Free(px);
    return out;
  }
  // The screen: a w x h screen texture holding the pixels.
  void Screen(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    // The back buffer size is set before the screen texture is made anew, and the pixels must fill
    // that size exactly.
    g_Display.backBufferWidth = w;
    g_Display.backBufferHeight = h;
    GR_FreeDefaultTextures();
    GR_CreateScreenTexture();
    GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(pixels.data()), GR_ScreenTexture, 0, 0, w, h);
    // The two callbacks outlive this function, so they read the size from statics and not from
    // locals. A later call to Screen changes what they report.
    static int32_t width, height;
    width = w;
    height = h;
    g_WindowServices.getClientWidth = [] { return width; };
    g_WindowServices.getClientHeight = [] { return height; };
  }

  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  plat::GpuDevice* device_ = nullptr;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

TEST_F(SurfacePixelsTest, GetPixelOfRgba8AndFloatSurfaces) {
  const uint32_t red = 0xFF0000FFu;
  const int32_t s = SurfaceWith(1, 1, kSurfaceRGBA8, &red);
  // The plain form drops alpha, so 0xFF0000FF gives 255, while the ext form keeps all 32 bits:
  // 4278190335.
  EXPECT_EQ(Call(f_surface_getpixel, {s, 0, 0}).Real(), 255);
  EXPECT_EQ(Call(f_surface_getpixel_ext, {s, 0, 0}).Real(), 4278190335.0);
  // These values are exact in binary, so they can be compared for equality. A float surface gives
  // an array, of three channels or, with ext, four.
  const float texel[4] = {0.5f, 0.25f, 1.0f, 0.75f};
  const int32_t f = SurfaceWith(1, 1, 15, texel);
  EXPECT_EQ(Reals(Call(f_surface_getpixel, {f, 0, 0})), (std::vector<double>{0.5, 0.25, 1.0}));
  EXPECT_EQ(Reals(Call(f_surface_getpixel_ext, {f, 0, 0})), (std::vector<double>{0.5, 0.25, 1.0, 0.75}));
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_getpixel, {f + 40, 0, 0}); }), "Trying to use non-existing surface.");
}

TEST_F(SurfacePixelsTest, SurfacesSaveAsPngAndReadBack) {
  // The alphas differ from pixel to pixel, so a save that multiplied colour by alpha or forced it
  // to 255 would not match.
  const uint32_t px[6] = {0x800000FFu, 0xFF00FF00u, 0x40FF0000u, 0xFFFFFFFFu, 0x01020304u, 0xFF000000u};
  const int32_t s = SurfaceWith(3, 2, kSurfaceRGBA8, px);
  Call(f_surface_save, {s, "shots/whole.png"});
  int32_t w = 0, h = 0;
  std::vector<uint8_t> whole = ReadPng("shots/whole.png", &w, &h);
  ASSERT_EQ(whole.size(), 24u);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::memcmp(whole.data(), px, 24), 0) << "alpha written unchanged";
  Call(f_surface_save_part, {s, "part.png", 1, 1, 2, 1});
  std::vector<uint8_t> part = ReadPng("part.png", &w, &h);
  ASSERT_EQ(part.size(), 8u);
  // The part starts at (1, 1) in rows of three pixels, which is pixel 1 x 3 + 1 = 4, and its two
  // pixels are 8 bytes.
  EXPECT_EQ(std::memcmp(part.data(), px + 4, 8), 0);

  const float texel[4] = {};
  const int32_t f = SurfaceWith(1, 1, 10, texel);
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_save, {f, "float.png"}); }),
            "F_SurfaceSave: surface format is surface_r32float but must be surface_rgba8unorm");
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_save_part, {f, "float.png", 0, 0, 1, 1}); }),
            "F_SurfaceSavePart: surface format is surface_r32float but must be surface_rgba8unorm");
  // The format is checked before anything is written, so neither call leaves a file behind.
  EXPECT_FALSE(std::filesystem::exists(save / "float.png"));
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_save, {f + 40, "none.png"}); }), "Trying to use non-existing surface.");
}

TEST_F(SurfacePixelsTest, CopiesReplaceThePixelsWithoutBlending) {
  const uint32_t green[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
  // With half alpha, a blended copy would mix the red with the green beneath it, so only a plain
  // replacement gives this exact value back.
  const uint32_t halfRed = 0x800000FFu;
  const int32_t destination = SurfaceWith(2, 2, kSurfaceRGBA8, green);
  const int32_t source = SurfaceWith(1, 1, kSurfaceRGBA8, &halfRed);
  Call(f_surface_copy, {destination, 1, 0, source});
  EXPECT_EQ(Call(f_surface_getpixel_ext, {destination, 1, 0}).Real(), double(halfRed)) << "a 1:1 copy";
  // The neighbouring pixel must stay green, which shows the copy kept to its one pixel.
  EXPECT_EQ(Call(f_surface_getpixel_ext, {destination, 0, 0}).Real(), double(green[0]));
  Call(f_surface_copy_part, {destination, 0, 1, source, 0, 0, 1, 1});
  EXPECT_EQ(Call(f_surface_getpixel_ext, {destination, 0, 1}).Real(), double(halfRed));
  EXPECT_EQ(GR_Surface_StackCount(), 0) << "the target is popped";
  EXPECT_EQ(ErrorOf([&] { Call(f_surface_copy, {destination, 0, 0, source + 40}); }),
            "Trying to use non-existing surface.");
}

TEST_F(SurfacePixelsTest, ScreenSavesAreOpaqueAndClipped) {
  std::vector<uint32_t> screen(64 * 64);
  // Every pixel holds its own position, x in the lowest byte and y in the next, so a saved pixel
  // tells where it came from. The alpha of 0x20 shows whether a save makes it opaque.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = 0x20000000u | uint32_t(i % 64) | uint32_t(i / 64) << 8;
  Screen(64, 64, screen);
  // A negative x shortens the width: 40 x 50 from x 0.
  Call(f_screen_save_part, {"part.png", -10, 0, 50, 50});
  int32_t w = 0, h = 0;
  std::vector<uint8_t> part = ReadPng("part.png", &w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 50);
  ASSERT_EQ(part.size(), 40u * 50u * 4u);
  uint32_t corner;
  // This is the last pixel, row 49 and column 39 of rows 40 wide. It still holds x 39, so the part
  // begins at the screen's left edge.
  std::memcpy(&corner, &part[(size_t(49) * 40 + 39) * 4], 4);
  EXPECT_EQ(corner, 0xFF000000u | 39u | 49u << 8) << "alpha forced to 255";
  // Nothing left after clipping: no file.
  Call(f_screen_save_part, {"none.png", 70, 0, 5, 5});
  // An x of 70 is past the 64-pixel width.
  EXPECT_FALSE(std::filesystem::exists(save / "none.png"));
  // screen_save takes where the application surface is shown.
  g_GraphicsNeighbours.appSurfaceDisplayRect = [](int32_t r[4]) {
    // The rectangle is left, top, right, bottom, so the saved image is 20 - 4 = 16 wide and 10 - 2
    // = 8 high.
    r[0] = 4;
    r[1] = 2;
    r[2] = 20;
    r[3] = 10;
  };
  Call(f_screen_save, {"screen.png"});
  std::vector<uint8_t> shown = ReadPng("screen.png", &w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  ASSERT_FALSE(shown.empty());
  std::memcpy(&corner, shown.data(), 4);
  // The image's first pixel comes from (4, 2) on the screen, the rectangle's top left corner.
  EXPECT_EQ(corner, 0xFF000000u | 4u | 2u << 8);
  // draw_getpixel reads the render target at the room point (the default view maps 1:1).
  EXPECT_EQ(Call(f_draw_getpixel_ext, {3.0, 5.0}).Real(), double(0x20000000u | 3u | 5u << 8));
  // The alpha of 0x20 is dropped here, while the ext form above returns it as stored, unlike the
  // saves, which force it to 255.
  EXPECT_EQ(Call(f_draw_getpixel, {3.0, 5.0}).Real(), double(3u | 5u << 8));
}

}  // namespace surface_pixels_test
}  // namespace
