// The sprite_* resource builtins called by index as compiled scripts call them: queries of missing
// sprites, box and collision changes, copies and merges refused by type, surfaces and saving with
// their messages, texture pages moved on and off the device, and the nine-slice object with its
// members as scripts read and write them.
#include <gtest/gtest.h>

#include "core/capture_console.h"
#include "draw/Function_SpriteResource.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "library/struct_builtins_fixture.h"

namespace {
namespace sprite_builtins_test {

using script::Value;
using testing_core::ErrorOf;

// Each use declares one function object from a bare name: FN(sprite_exists) becomes
// script::Function f_sprite_exists("sprite_exists"). The variable and the name it calls by
// therefore cannot drift apart.
#define FN(name) script::Function f_##name(#name)
FN(sprite_exists);
FN(sprite_get_name);
FN(sprite_get_width);
FN(sprite_get_number);
FN(sprite_get_bbox_left);
FN(sprite_get_bbox_mode);
FN(sprite_collision_mask);
FN(sprite_set_bbox);
FN(sprite_set_bbox_mode);
FN(sprite_set_offset);
FN(sprite_get_xoffset);
FN(sprite_set_cache_size);
FN(sprite_duplicate);
FN(sprite_assign);
FN(sprite_merge);
FN(sprite_delete);
FN(sprite_replace);
FN(sprite_add_from_surface);
FN(sprite_create_from_surface);
FN(sprite_save);
FN(sprite_prefetch);
FN(sprite_flush);
FN(sprite_flush_multi);
FN(sprite_prefetch_multi);
FN(sprite_get_nineslice);
FN(sprite_set_nineslice);
FN(sprite_nineslice_create);
FN(sprite_set_alpha_from_sprite);
#undef FN
// Member names of the nine-slice object, handed to script::Target to read or assign a member the
// way a script does.
script::Variable v_left("left");
script::Variable v_enabled("enabled");
script::Variable v_tilemode("tilemode");

// The sprite builtins exist before any test of the executable binds the test scripts' names.
class RegisterSpriteBuiltins : public ::testing::Environment {
 public:
  // GoogleTest runs an environment's SetUp once per run, ahead of the SetUp of the first test, so
  // the registration is not repeated for each fixture.
  void SetUp() override { InitSpriteResourceFunctions(); }
};
// The call has to happen during static initialisation, before the tests are started; the variable
// exists to trigger it and is not read again, hence maybe_unused. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_registration =
    ::testing::AddGlobalTestEnvironment(new RegisterSpriteBuiltins);

class SpriteBuiltins : public testing_library::StructBuiltinsTest {
 protected:
  // The base fixture goes first. The texture table and the sprites are then reset before a test
  // creates its own, because the tests treat indices such as 7 and 99 as missing. The console is
  // swapped last and the old pointer kept for TearDown.
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    Sprite_Init();
    saved_ = DebugConsole;
    DebugConsole = &console_;
  }
  // The console pointer is restored first, since console_ dies with the fixture while DebugConsole
  // is global. Sprites are reset before the textures are freed, and the base fixture, set up
  // first, is torn down last.
  void TearDown() override {
    DebugConsole = saved_;
    Sprite_Init();
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
    StructBuiltinsTest::TearDown();
  }
  // A run-time sprite of `frames` opaque w x h frames.
  int32_t Owned(int32_t w, int32_t h, int32_t frames = 1) {
    // The first frame comes from CreateFromBitmap and the others are appended by AddFromSurface
    // from the same bitmap, so the frames are equal in content. For frames = 2 the loop runs once,
    // for the default of 1 not at all.
    const int32_t index = Sprite_CreateNew();
    // Four bytes per pixel, all 0xFF. Casting w to size_t first makes the whole product size_t
    // instead of int32_t.
    std::vector<uint8_t> px(size_t(w) * h * 4, 0xFF);
    CBitmap32* b = Sprite_BitmapOfPixels(px.data(), w, h);
    Sprite_Data(index)->CreateFromBitmap(b, true, false, false, false, 0, 0, true);
    for (int32_t f = 1; f < frames; ++f) Sprite_Data(index)->AddFromSurface(b, false, false, true);
    // The bitmap is the source of each appended frame, so it can be released only after the loop.
    delete b;
    return index;
  }
  int32_t OfType(int32_t type) {
    // The sprite is built as a normal 4 x 4 bitmap sprite and just its type is overwritten. It
    // still has a frame, so a refusal in the tests comes from the type and not from missing
    // pixels.
    const int32_t index = Owned(4, 4);
    Sprite_Data(index)->type = type;
    return index;
  }
  Value C(const script::Function& f, std::initializer_list<Value> args) { return Call(f, args); }
  // Gives the message of the error the call raises; the call's own result is dropped.
  std::string Error(const script::Function& f, std::initializer_list<Value> args) {
    return ErrorOf([&] { C(f, args); });
  }

  gfx_test::RenderStateWorld world_;
  testing_core::CaptureConsole console_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SpriteBuiltins, QueriesAndChangesOfBoxesAndOrigins) {
  // A missing sprite is answered differently by each query: -1 for the width, a placeholder text
  // for the name, 0 for existence. None of them raises an error.
  EXPECT_EQ(C(f_sprite_get_width, {7}).ToInt32(), -1);
  EXPECT_EQ(Text(C(f_sprite_get_name, {7})), "<undefined>");
  EXPECT_EQ(C(f_sprite_exists, {7}).ToInt32(), 0);
  EXPECT_EQ(C(f_sprite_set_cache_size, {0, 1}).ToInt32(), 0);
  const int32_t s = Owned(8, 6, 2);
  EXPECT_EQ(C(f_sprite_get_number, {s}).ToInt32(), 2);
  EXPECT_EQ(C(f_sprite_get_width, {s}).ToInt32(), 8);
  // The box only changes in manual mode; other modes than 0..2 change nothing.
  C(f_sprite_set_bbox, {s, 2, 2, 3, 3});
  // The new sprite is in mode 0, so the call above left the edge at 0. The same call after the
  // switch to mode 2 below moves it to 2.
  EXPECT_EQ(C(f_sprite_get_bbox_left, {s}).ToInt32(), 0);
  // 3 and -1 lie directly outside the two ends of the range 0..2.
  for (int bad : {3, -1}) C(f_sprite_set_bbox_mode, {s, bad});
  EXPECT_EQ(C(f_sprite_get_bbox_mode, {s}).ToInt32(), 0);
  C(f_sprite_set_bbox_mode, {s, 2});
  C(f_sprite_set_bbox, {s, 2, 2, 3, 3});
  EXPECT_EQ(C(f_sprite_get_bbox_left, {s}).ToInt32(), 2);
  C(f_sprite_set_offset, {s, 4, 3});
  EXPECT_EQ(C(f_sprite_get_xoffset, {s}).ToInt32(), 4);
  // The radius follows the new origin: from (4, 3) in an 8 x 6 sprite a corner is sqrt(4^2 + 3^2)
  // = 5 away. A stale radius would make the drawing code cull by the old origin.
  EXPECT_EQ(Sprite_Data(s)->cullRadius, 5);
  // Collision kinds: 1 is a rectangle, the others precise; a sprite without frames is left alone.
  C(f_sprite_collision_mask, {s, 0, 0, 0, 0, 7, 5, 1, 0});
  EXPECT_EQ(Sprite_Data(s)->collisionKind, kCollisionBox);
  // A rectangle needs no pixel masks, so none remain; the precise kind below builds one for each
  // of the 2 frames.
  EXPECT_EQ(Sprite_Data(s)->maskCount, 0);
  C(f_sprite_collision_mask, {s, 1, 1, 0, 0, 7, 5, 2, 0});
  EXPECT_EQ(Sprite_Data(s)->collisionKind, kCollisionPrecise);
  EXPECT_EQ(Sprite_Data(s)->maskCount, 2);
  const int32_t empty = Sprite_CreateNew();
  C(f_sprite_collision_mask, {empty, 0, 0, 0, 0, 7, 5, 1, 0});
  // Kind 1 was asked for, yet the sprite keeps the precise kind.
  EXPECT_EQ(Sprite_Data(empty)->collisionKind, kCollisionPrecise);
  EXPECT_EQ(Error(f_sprite_collision_mask, {OfType(kSpriteVector), 0, 0, 0, 0, 7, 5, 1, 0}),
            "sprite_collision_mask: not supported for vector sprites");
}

TEST_F(SpriteBuiltins, CopiesAndMergesRefuseWhatTheyCannotCopy) {
  const int32_t bitmap = Owned(4, 4), vector = OfType(kSpriteVector), skeleton = OfType(kSpriteSkeleton);
  // Here a is the destination and b the source. Each row has one unusable operand, so the message
  // also proves which side was found at fault.
  struct Case {
    const script::Function* f;
    int32_t a, b;
    const char* error;
  };
  const Case cases[] = {
      {&f_sprite_assign, bitmap, 99, "Cannot assign to or from non-existing sprite"},
      {&f_sprite_assign, vector, bitmap, "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
      {&f_sprite_assign, bitmap, vector, "sprite_assign: not supported for vector sprites - source sprite is a vector sprite"},
      {&f_sprite_assign, skeleton, bitmap, "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
      {&f_sprite_assign, bitmap, skeleton, "sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
      {&f_sprite_merge, 99, bitmap, "Cannot merge to or from non-existing sprite"},
      {&f_sprite_merge, vector, bitmap, "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite"},
      {&f_sprite_merge, bitmap, skeleton, "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
      {&f_sprite_set_alpha_from_sprite, vector, bitmap, "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(*c.f, {c.a, c.b}), c.error);
  EXPECT_EQ(Error(f_sprite_duplicate, {vector}), "sprite_duplicate: not supported for vector sprites");
  EXPECT_EQ(Error(f_sprite_duplicate, {skeleton}), "sprite_duplicate: not supported for skeleton based sprites");
  // Duplicating a missing sprite returns -1, whereas assigning or merging with one raises an
  // error.
  EXPECT_EQ(C(f_sprite_duplicate, {99}).ToInt32(), -1);
  const int32_t copy = C(f_sprite_duplicate, {bitmap}).ToInt32();
  // The copy lands in a new slot behind the sprites made so far. This is an assertion because the
  // lines below dereference Sprite_Data(copy).
  ASSERT_GT(copy, skeleton);
  EXPECT_EQ(Sprite_Data(copy)->bitmapCount, 1);
  EXPECT_NE(Sprite_Data(copy)->textures[0], Sprite_Data(bitmap)->textures[0]) << "the copy owns its frames";
  C(f_sprite_merge, {copy, bitmap});
  // Merging appends the source's frames to the first argument: 1 + 1 = 2.
  EXPECT_EQ(Sprite_Data(copy)->frameCount, 2);
  EXPECT_EQ(C(f_sprite_delete, {copy}).ToInt32(), 1);
  // The slot is empty after the first delete, so the second reports -1, and so does replacing the
  // deleted sprite.
  EXPECT_EQ(C(f_sprite_delete, {copy}).ToInt32(), -1);
  EXPECT_EQ(C(f_sprite_replace, {copy, "x.png", 1, 0, 0, 0, 0}).ToInt32(), -1);
}

TEST_F(SpriteBuiltins, SurfacesAndSavingReportMissingPixels) {
  // No surface has the id 12345. The call still returns a usable index, so a caller cannot take a
  // valid index as proof that there is a frame.
  const int32_t fresh = C(f_sprite_create_from_surface, {12345, 0, 0, 4, 4, 0, 0, 0, 0}).ToInt32();
  ASSERT_TRUE(Sprite_Exists(fresh)) << "the sprite exists even when the surface copy failed";
  EXPECT_EQ(Sprite_Data(fresh)->frameCount, 0);
  // A sprite without pixel copies (frames in the game data) cannot take a surface frame.
  const int32_t shared = Sprite_CreateNew();
  // Sets a frame count with no bitmap behind it, which is the state the builtin refuses.
  Sprite_Data(shared)->frameCount = 1;
  EXPECT_EQ(Error(f_sprite_add_from_surface, {shared, 0, 0, 0, 4, 4, 0, 0}),
            "sprite_add_from_surface() requires the destination sprite to have been duplicated");
  EXPECT_EQ(Error(f_sprite_add_from_surface, {OfType(kSpriteVector), 0, 0, 0, 4, 4, 0, 0}),
            "sprite_add_from_surface: not supported with vector sprites");
  const int32_t two = Owned(4, 4, 2);
  // The surface calls above may have written to the console too; clearing it lets the exact
  // comparison see the save alone.
  console_.text.clear();
  // Frames 0 and 1 exist, so index 2 is one past the end. It is reported on the console, not
  // wrapped to frame 0 and not raised as an error.
  C(f_sprite_save, {two, 2, "frame.png"});
  EXPECT_EQ(console_.text, "sprite_save() failed - no bitmap data available\n");
  EXPECT_EQ(Error(f_sprite_save, {OfType(kSpriteSkeleton), 0, "f.png"}), "sprite_save: not supported for vector sprites");
}

TEST_F(SpriteBuiltins, PagesMoveOnAndOffTheDeviceBySpriteType) {
  const int32_t bitmap = Owned(4, 4), vector = OfType(kSpriteVector), other = Owned(2, 2);
  console_.text.clear();
  EXPECT_EQ(C(f_sprite_prefetch, {99}).ToInt32(), 0);
  EXPECT_EQ(C(f_sprite_flush, {99}).ToInt32(), 0);
  EXPECT_EQ(console_.text, "sprite_prefetch: Sprite id 99 not found\nsprite_flush: Sprite id 99 not found\n");
  EXPECT_EQ(C(f_sprite_prefetch, {bitmap}).ToInt32(), 0);
  // A vector sprite gives -1, while a missing one gives 0 and a console line.
  EXPECT_EQ(C(f_sprite_flush, {vector}).ToInt32(), -1);
  console_.text.clear();
  // The vector sprite ends the walk: the last element is not visited.
  EXPECT_EQ(C(f_sprite_flush_multi, {Array({99, bitmap, vector, other})}).ToInt32(), -1);
  // Two lines are expected: the missing id 99 is reported without ending the walk, and the vector
  // sprite is reported as the walk returns -1.
  EXPECT_EQ(console_.text, "sprite_flush_multi: Sprite id 99 not found\n"
                           "sprite_flush_multi: not supported for vector sprites (sprite id " +
                               std::to_string(vector) + ")\n");
  // An empty array counts as success, unlike an argument that is not an array at all.
  EXPECT_EQ(C(f_sprite_prefetch_multi, {Array({})}).ToInt32(), 0);
  console_.text.clear();
  EXPECT_EQ(C(f_sprite_prefetch_multi, {5}).ToInt32(), -1);
  EXPECT_EQ(console_.text, "sprite_prefetch_multi: parameter should be array of sprite indices\n");
}

TEST_F(SpriteBuiltins, NineSliceObjectsAndTheirMembers) {
  const int32_t s = Owned(48, 48);
  Value n = C(f_sprite_get_nineslice, {s});
  ASSERT_EQ(RValue_GetKind(n.Raw()), kKindStruct);
  EXPECT_EQ(C(f_sprite_get_nineslice, {s}).Raw()->pObj, n.Raw()->pObj) << "a second call gives the same object";
  TdObjectBase* object = n.Raw()->pObj;
  // The cast holds because the object came from sprite_get_nineslice. It lets the test compare the
  // stored fields with what scripts see.
  auto* data = static_cast<CNineSliceData*>(object);
  // A new object: slices 0, enabled read as the number 0, modes all stretch.
  EXPECT_EQ(Text(script::Target(n, v_left)), "0");
  EXPECT_EQ(RValue_GetKind(script::Target(n, v_enabled).Get().Raw()), kKindNumber);
  EXPECT_EQ(ErrorOf([&] { script::Target(n, v_left, 0).Get(); }), "trying to index a property which is not an array");
  EXPECT_EQ(ErrorOf([&] { script::Target(n, v_tilemode, 5).Get(); }),
            "trying to access index 5 from an array with 5 elements");
  EXPECT_EQ(Text(script::Target(n, v_tilemode)), "[ 0,0,0,0,0 ]");
  // Cleared by hand, so that the next write alone decides the flag.
  data->changed = false;
  script::Target(n, v_enabled) = true;
  EXPECT_FALSE(data->changed) << "the switch is not part of the cached geometry";
  EXPECT_EQ(Text(script::Target(n, v_enabled)), "1");
  script::Target(n, v_left) = 16.7;
  // The fraction is cut off: 16.7 becomes 16, where rounding would give 17.
  EXPECT_EQ(data->left, 16);
  EXPECT_TRUE(data->changed);
  console_.text.clear();
  script::Target(n, v_tilemode) = Array({0, 1, 2, 3, 7});
  EXPECT_EQ(console_.text, "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n");
  // Assigning a whole array checks its elements: the 7 is replaced by 0, while the valid 2 is
  // kept.
  EXPECT_EQ(data->tileModes[4], 0);
  EXPECT_EQ(data->tileModes[2], 2);
  console_.text.clear();
  script::Target(n, v_tilemode, 2) = 7;  // an index writes without a range check or message
  EXPECT_EQ(data->tileModes[2], 7);
  EXPECT_EQ(console_.text, "");
  EXPECT_EQ(ErrorOf([&] { script::Target(n, v_tilemode) = Array({1, 2}); }),
            "Array passed to tilemode property is too small - should have 5 elements");
  EXPECT_TRUE(Sprite_Data(s)->HasNineSlice());
  // Attaching and detaching.
  console_.text.clear();
  EXPECT_EQ(C(f_sprite_set_nineslice, {s, 5}).ToInt32(), -1);
  EXPECT_EQ(console_.text, "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  // -1 is the value that detaches. The result is -1 here as well as for the bad argument above, so
  // the pointer has to show the difference.
  EXPECT_EQ(C(f_sprite_set_nineslice, {s, -1}).ToInt32(), -1);
  EXPECT_EQ(Sprite_Data(s)->nineSlice, nullptr);
  Value fresh = C(f_sprite_nineslice_create, {});
  C(f_sprite_set_nineslice, {s, fresh});
  // The sprite refers to the very object the script holds, not to a copy of it.
  EXPECT_EQ(Sprite_Data(s)->nineSlice, fresh.Raw()->pObj);
  EXPECT_EQ(Error(f_sprite_set_nineslice, {s}),
            "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
  EXPECT_EQ(Error(f_sprite_get_nineslice, {}),
            "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
  // Copies carry their own settings.
  const int32_t copy = C(f_sprite_duplicate, {s}).ToInt32();
  // Needed before the next check, which a null pointer would pass as well.
  ASSERT_NE(Sprite_Data(copy)->nineSlice, nullptr);
  EXPECT_NE(Sprite_Data(copy)->nineSlice, Sprite_Data(s)->nineSlice);
}

}  // namespace sprite_builtins_test
}  // namespace
