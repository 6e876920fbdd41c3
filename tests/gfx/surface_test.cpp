// Surfaces through their builtins: the target stack's limit of 17 saved states and the
// render-target stack's own limit, unbalanced pops, resizing, freeing, the application surface,
// ids after a reset, creation errors; on llvmpipe the formats read back and a partial screenshot
// reaching outside the surface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Code_Args.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx_builtins_fixture.h"
#include "library/struct_builtins_fixture.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace surface_test {

using script::Value;
using testing_core::ErrorOf;

// The name is both pasted into the variable and turned into the string the builtin is looked up
// by, so the two can't drift apart.
#define FN(name) script::Function f_##name(#name)
FN(surface_create);
FN(surface_free);
FN(surface_exists);
FN(surface_resize);
FN(surface_get_width);
FN(surface_get_height);
FN(surface_get_format);
FN(surface_set_target);
FN(surface_set_target_ext);
FN(surface_reset_target);
FN(surface_get_target);
FN(surface_get_target_ext);
FN(surface_depth_disable);
FN(surface_format_is_supported);
#undef FN

// Brings the surface globals back to their starting values. Targets are popped before anything is
// freed, because a surface on the stack is still in use. The depth switch is restored as well,
// since surface_depth_disable changes it for every later surface.
void ResetSurfaces() {
  g_SurfaceDepthBuffers = true;
  while (GR_Surface_StackCount() > 0) GR_Surface_PopTarget();
  GR_Surface_FreeAll();
  GR_Texture_FreeAll();
  g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = -1;
}

// Runs the surface builtins the way a script calls them. The render state world is a member, so it
// is there before SetUp and goes only after TearDown, which empties the surfaces while the base
// fixture is still up.
class SurfaceTest : public testing_library::StructBuiltinsTest {
 protected:
  void Load() override {
    gfx_test::RegisterGfxBuiltins();
    testing_library::LoadLibraryScripts();
  }
  void TearDown() override {
    ResetSurfaces();
    StructBuiltinsTest::TearDown();
  }
  // Calls a builtin and takes its result as an integer, which suits ids, sizes and the 1 or 0 of
  // success.
  int C(const script::Function& f, std::initializer_list<Value> args) { return Call(f, args).ToInt32(); }

  gfx_test::RenderStateWorld world_;
};

TEST_F(SurfaceTest, SeventeenNestedTargetsFitAndTheEighteenthIsRefused) {
  const int s = C(f_surface_create, {8, 8});
  ASSERT_GE(s, 0);
  // The same surface is pushed each time. Every push saves a state on the surface stack, but the
  // render-target stack takes a level only when the target changes, so this loop reaches the first
  // limit without touching the second.
  for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_EQ(C(f_surface_set_target, {s}), 1) << i;
  EXPECT_EQ(Graphics::RenderTargetLevel(), 1) << "only the first push changes the target";
  const std::string raised = ErrorOf([&] { C(f_surface_set_target, {s}); });
  EXPECT_EQ(raised, "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // The refused push saved nothing, so exactly as many pops as successful pushes bring everything
  // back.
  EXPECT_EQ(GR_Surface_StackCount(), kSurfaceStackSize);
  for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_EQ(C(f_surface_reset_target, {}), 1) << i;
  EXPECT_EQ(Graphics::RenderTargetLevel(), 0);
  EXPECT_EQ(C(f_surface_get_target, {}), -1);
  EXPECT_EQ(ErrorOf([&] { C(f_surface_reset_target, {}); }),
            "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

// Two surfaces taking turns change the target at each push, so every push costs a render-target
// level. Eight levels run out long before the 17 saved states, and the error's text differs from
// the other limit's only in its small first letter.
TEST_F(SurfaceTest, AlternatingTargetsStopAtTheRenderTargetLevelsAndLeaveTheStackAsItWas) {
  const int a = C(f_surface_create, {4, 4}), b = C(f_surface_create, {4, 4});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(C(f_surface_set_target, {i % 2 == 0 ? a : b}), 1) << i;
  EXPECT_EQ(Graphics::RenderTargetLevel(), 8);
  EXPECT_EQ(ErrorOf([&] { C(f_surface_set_target, {a}); }),
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // The ninth push is refused by the second stack, so the state it saved on the first must be gone
  // again; otherwise the two would no longer pop in step.
  EXPECT_EQ(GR_Surface_StackCount(), 8);
  // The last push, i = 7, was odd and bound b; one pop leads back to a.
  EXPECT_EQ(C(f_surface_get_target, {}), b);
  EXPECT_EQ(C(f_surface_reset_target, {}), 1);
  EXPECT_EQ(C(f_surface_get_target, {}), a);
}

TEST_F(SurfaceTest, TargetSlotsAndMissingSurfaces) {
  const int s = C(f_surface_create, {4, 4});
  // Slots run from 0 to 3. Setting slot 4 answers 0 and asking for slot 7 answers -1, neither with
  // an error.
  EXPECT_EQ(C(f_surface_set_target_ext, {4, s}), 0);
  EXPECT_EQ(C(f_surface_set_target_ext, {2, s}), 1);
  EXPECT_EQ(C(f_surface_get_target_ext, {2}), s);
  EXPECT_EQ(C(f_surface_get_target_ext, {7}), -1);
  EXPECT_EQ(GR_Surface_StackCount(), 0) << "slots 1 to 3 save nothing";
  EXPECT_EQ(ErrorOf([&] { C(f_surface_set_target, {s + 50}); }), "Trying to set a surface target that does not exist.");
  // Being bound in slot 2 alone is enough to count as in use, even though the stack is empty.
  EXPECT_EQ(ErrorOf([&] { C(f_surface_resize, {s, 8, 8}); }),
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
            "surface stack.");
  EXPECT_EQ(ErrorOf([&] { C(f_surface_free, {s}); }),
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
            "surface stack.");
  EXPECT_TRUE(GR_Surface_Exists(s));
  // Freeing a surface bound only in slot 2 (nothing saved to pop) clears the slot.
  const int32_t texture = GR_Surface_GetTexture(s);
  // Calling the function directly passes by the check that the surface_free builtin makes for
  // surfaces in use.
  GR_Surface_Free(s, false);
  EXPECT_EQ(C(f_surface_get_target_ext, {2}), -1);
  EXPECT_FALSE(GR_Texture_Exists(texture)) << "its texture went with it";
  EXPECT_EQ(world_.console.text.find("Cannot free this surface"), std::string::npos);
}

TEST_F(SurfaceTest, ResizeKeepsTheIdAndMakesRgba8) {
  const int s = C(f_surface_create, {4, 4, 10});
  ASSERT_GE(s, 0);
  EXPECT_EQ(C(f_surface_get_format, {s}), 10);
  // A resize builds the surface anew in format 6 instead of keeping format 10; only the id is
  // carried over.
  EXPECT_EQ(C(f_surface_resize, {s, 10, 12}), 1);
  EXPECT_EQ(C(f_surface_get_width, {s}), 10);
  EXPECT_EQ(C(f_surface_get_height, {s}), 12);
  EXPECT_EQ(C(f_surface_get_format, {s}), 6);
  EXPECT_EQ(ErrorOf([&] { C(f_surface_resize, {s, 0, 12}); }), "Invalid surface dimensions");
  EXPECT_EQ(ErrorOf([&] { C(f_surface_resize, {s + 9, 4, 4}); }), "Surface does not exist");
}

TEST_F(SurfaceTest, CreationErrorsDepthSwitchAndIdsAfterAReset) {
  EXPECT_EQ(ErrorOf([&] { C(f_surface_create, {0, 4}); }),
            "Can't create a surface with either a width or height with a value less than or equal to zero");
  // The message ends in a line break, which is part of the text compared.
  EXPECT_EQ(ErrorOf([&] { C(f_surface_create, {4, 4, 7}); }), "Surface can't be created with format 7\n");
  EXPECT_EQ(C(f_surface_format_is_supported, {7}), 0);
  EXPECT_EQ(C(f_surface_format_is_supported, {11}), 1);
  EXPECT_EQ(C(f_surface_format_is_supported, {15}), 1);

  const int a = C(f_surface_create, {4, 4});
  EXPECT_NE(GR_Texture_GetObject(GR_Surface_GetTexture(a))->flags & kTexHasDepth, 0u);
  // The switch acts on surfaces made afterwards: a was made with depth and b is made without.
  Call(f_surface_depth_disable, {true});
  const int b = C(f_surface_create, {4, 4});
  EXPECT_EQ(GR_Texture_GetObject(GR_Surface_GetTexture(b))->flags & kTexHasDepth, 0u);

  GR_Surface_FreeAll();  // a device reset
  EXPECT_EQ(C(f_surface_exists, {a}), 0);
  EXPECT_EQ(C(f_surface_exists, {b}), 0);
  // Counting on from b means that an id kept from before the reset can't name a surface made after
  // it.
  EXPECT_EQ(C(f_surface_create, {4, 4}), b + 1) << "ids keep counting";
}

TEST_F(SurfaceTest, TheApplicationSurfaceIsFreedOnlyWithForce) {
  // No surface has the id 1000 yet, so the width comes from the stored application surface size,
  // which is -1 while none was asked for.
  g_ApplicationSurface = 1000;
  EXPECT_EQ(C(f_surface_get_width, {1000}), -1) << "the asked-for size before it exists";
  // Room drawing makes the application surface, then sizes it under its id.
  g_ApplicationSurface = C(f_surface_create, {2, 2});
  ASSERT_TRUE(GR_Surface_Resize(g_ApplicationSurface, 6, 5));
  EXPECT_EQ(C(f_surface_get_width, {g_ApplicationSurface}), 6);
  // For the application surface the builtin leaves the surface alone, as the next check shows;
  // only a direct call with force set frees it.
  Call(f_surface_free, {g_ApplicationSurface});
  EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurface));
  GR_Surface_Free(g_ApplicationSurface, true);
  EXPECT_FALSE(GR_Surface_Exists(g_ApplicationSurface));
  // ResetSurfaces does not touch this id, so the test has to put it back itself, or later tests
  // would take a stale number for the application surface.
  g_ApplicationSurface = kNoApplicationSurface;
}

// The same surfaces on a real offscreen device, called directly instead of through builtins. They
// are reset before the base class takes its world down.
class SurfaceGl : public gfx_test::OffscreenWorldTest {
 protected:
  void TearDown() override {
    ResetSurfaces();
    OffscreenWorldTest::TearDown();
  }
};

TEST_F(SurfaceGl, FormatsReadBackFromTheDeviceTextures) {
  for (int32_t format : {6, 9, 10, 11, 12, 13, 14, 15}) {
    ASSERT_TRUE(GR_Surface_FormatSupported(format)) << format;
    const int32_t s = GR_Surface_Create(4, 2, -1, format);
    ASSERT_GE(s, 0) << format;
    EXPECT_EQ(GR_Surface_GetFormat(s), format);
    // A new surface has no device resources until it is first bound, so the push has to come
    // before the texture is looked at.
    ASSERT_TRUE(GR_Surface_PushTarget(0, s)) << format;
    GRTexture* t = GR_Texture_GetObject(GR_Surface_GetTexture(s));
    ASSERT_NE(t->resources, nullptr) << "binding realises the target";
    EXPECT_EQ(t->resources->desc.format, GR_FormatToDXGI(format)) << format;
    EXPECT_EQ(t->resources->desc.width, 4u);
    EXPECT_NE(t->resources->depthView, nullptr) << "surfaces get a depth buffer";
    // The surface must be off the stack before it is freed.
    ASSERT_TRUE(GR_Surface_PopTarget());
    GR_Surface_Free(s, false);
  }
}

// The surface side of the buffers: a buffer's bytes go into the whole surface, rows top first,
// and come back out; a buffer one byte short copies nothing and answers the bytes it needed.
TEST_F(SurfaceGl, BuffersCopyIntoAndOutOfTheWholeSurface) {
  gfx_test::RegisterGfxBuiltins();
  const int32_t s = GR_Surface_Create(3, 2, -1, kSurfaceRGBA8);
  ASSERT_GE(s, 0);
  // 3 by 2 pixels of 4 bytes need 24 bytes; 23 is the largest size that must fail.
  const int32_t in = Buffer_Create(24, 0, 1), out = Buffer_Create(24, 0, 1), shortOne = Buffer_Create(23, 0, 1);
  // The values run from 3 to 233 without wrapping, so all 24 differ and a swapped row or channel
  // would show.
  for (int32_t i = 0; i < 24; ++i) Buffer_Get(in)->m_pData[i] = uint8_t(10 * i + 3);
  std::fill_n(Buffer_Get(shortOne)->m_pData, 23, uint8_t(0xEE));
  EXPECT_EQ(Buffer_Get(in)->SetSurface(s, 0), 0);
  // This follows the good copy on purpose: had any of its 0xEE bytes been written, the comparison
  // with the first buffer would fail.
  EXPECT_EQ(Buffer_Get(shortOne)->SetSurface(s, 0), 24);
  Buffer_Get(out)->GetSurface(s);
  EXPECT_EQ(std::vector<uint8_t>(Buffer_Get(out)->m_pData, Buffer_Get(out)->m_pData + 24),
            std::vector<uint8_t>(Buffer_Get(in)->m_pData, Buffer_Get(in)->m_pData + 24));
  for (int32_t b : {in, out, shortOne}) Buffer_Delete(b);
}

// The two-byte formats keep their bytes through the device: r16float halves, rgba4unorm's 4-bit
// channels (blue lowest) and rg8unorm's pairs.
TEST_F(SurfaceGl, TwoByteFormatsCopyTheirBytesBothWays) {
  gfx_test::RegisterGfxBuiltins();
  for (int32_t format : {9, 11, 13}) {
    const int32_t s = GR_Surface_Create(3, 2, -1, format);
    ASSERT_GE(s, 0) << format;
    const int32_t in = Buffer_Create(12, 0, 1), out = Buffer_Create(12, 0, 1);
    // Twelve bytes are 3 by 2 pixels of two. As halves the largest high byte is 113, or 0x71,
    // whose exponent is 28; infinities and NaNs, which might not keep their bits, need 31.
    for (int32_t i = 0; i < 12; ++i) Buffer_Get(in)->m_pData[i] = uint8_t(10 * i + 3);  // finite halves
    EXPECT_EQ(Buffer_Get(in)->SetSurface(s, 0), 0) << format;
    Buffer_Get(out)->GetSurface(s);
    EXPECT_EQ(std::vector<uint8_t>(Buffer_Get(out)->m_pData, Buffer_Get(out)->m_pData + 12),
              std::vector<uint8_t>(Buffer_Get(in)->m_pData, Buffer_Get(in)->m_pData + 12))
        << format;
    for (int32_t b : {in, out}) Buffer_Delete(b);
    GR_Surface_Free(s, false);
  }
}

TEST_F(SurfaceGl, ScreenshotOutsideTheSurfaceIsClearedAroundIt) {
  const int32_t s = GR_Surface_Create(2, 2, -1, kSurfaceRGBA8);
  // Bound and popped once only so that the device texture exists for the write below.
  ASSERT_TRUE(GR_Surface_PushTarget(0, s));
  ASSERT_TRUE(GR_Surface_PopTarget());
  GRTexture* t = GR_Texture_GetObject(GR_Surface_GetTexture(s));
  const uint32_t px[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(px), t, 0, 0, 2, 2);
  // The caller owns the bitmap. The grab covers x and y from -1 to 1, so surface pixel (0, 0)
  // lands at index 1 * 3 + 1 = 4 and the first row and column stay outside.
  std::unique_ptr<CBitmap32> shot(GR_Surface_Screenshot_Part(s, -1, -1, 3, 3));
  ASSERT_NE(shot, nullptr);
  EXPECT_NE(world_->console.text.find("Trying to grab data from outside surface bounds: x = -1, y = -1, w = 3, h = 3"),
            std::string::npos);
  int32_t bytes = 0;
  const uint32_t* out = shot->GetData(&bytes);
  const uint32_t want[9] = {0, 0, 0, 0, px[0], px[1], 0, px[2], px[3]};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;
  // Far edges past the int32 range are outside too: reported, and the grab is all cleared.
  for (const auto& [x, y] : {std::pair{INT32_MAX - 1, 0}, std::pair{0, INT32_MAX - 1}}) {
    // Emptied each time, so that the message found belongs to this grab and not to an earlier one.
    world_->console.text.clear();
    // x + w is here INT32_MAX - 1 + 3, two past the largest int32, so a sum kept in 32 bits could
    // wrap to a negative edge.
    std::unique_ptr<CBitmap32> far(GR_Surface_Screenshot_Part(s, x, y, 3, 3));
    ASSERT_NE(far, nullptr) << x << "," << y;
    EXPECT_NE(world_->console.text.find("Trying to grab data from outside surface bounds: x = " + std::to_string(x) +
                                        ", y = " + std::to_string(y) + ", w = 3, h = 3"),
              std::string::npos)
        << world_->console.text;
    const uint32_t* cleared = far->GetData(&bytes);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cleared[i], 0u) << i;
  }

  const int32_t f = GR_Surface_Create(2, 2, -1, 10);
  // The rectangle lies fully inside the surface, so the null result is due to the format alone.
  EXPECT_EQ(GR_Surface_Screenshot_Part(f, 0, 0, 1, 1), nullptr);
  EXPECT_NE(world_->console.text.find("can't add surface with format surface_r32float, must be surface_rgba8unorm"),
            std::string::npos);
}

}  // namespace surface_test
}  // namespace
