// The skeleton builtins of skins, attachments, bones, slots, lists, bounds, slot search and the
// draw_skeleton family, and sprite_get_info's skeleton members, called as compiled scripts call
// them, with their results, texts and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Skin.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Data.h"
#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "anim/Skel_Hooks.h"
#include <cstdlib>
#include "core/Object_Types.h"
#include "core/Variable_Names.h"
#include "core/capture_console.h"
#include "core/error_fixture.h"
#include "gfx/Graphics_Texture.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "skeleton_fixture.h"

namespace {
namespace skeleton_builtins_test {

using script::Value;
using testing_skeleton::SkeletonTest;

// Each line declares fn_ followed by the name, the object that kBuiltins points to.
QVL_FUNCTION(skeleton_skin_set);
QVL_FUNCTION(skeleton_skin_get);
QVL_FUNCTION(skeleton_skin_create);
QVL_FUNCTION(skeleton_attachment_set);
QVL_FUNCTION(skeleton_attachment_get);
QVL_FUNCTION(skeleton_attachment_create);
QVL_FUNCTION(skeleton_attachment_create_colour);
QVL_FUNCTION(skeleton_attachment_replace);
QVL_FUNCTION(skeleton_attachment_destroy);
QVL_FUNCTION(skeleton_attachment_exists);
QVL_FUNCTION(skeleton_bone_data_get);
QVL_FUNCTION(skeleton_bone_data_set);
QVL_FUNCTION(skeleton_bone_state_get);
QVL_FUNCTION(skeleton_bone_state_set);
QVL_FUNCTION(skeleton_slot_colour_set);
QVL_FUNCTION(skeleton_slot_color_get);
QVL_FUNCTION(skeleton_slot_alpha_get);
QVL_FUNCTION(skeleton_slot_data_instance);
QVL_FUNCTION(skeleton_collision_draw_set);
QVL_FUNCTION(skeleton_find_slot);
QVL_FUNCTION(skeleton_animation_list);
QVL_FUNCTION(skeleton_skin_list);
QVL_FUNCTION(skeleton_bone_list);
QVL_FUNCTION(skeleton_slot_list);
QVL_FUNCTION(skeleton_slot_data);
QVL_FUNCTION(skeleton_get_minmax);
QVL_FUNCTION(skeleton_get_num_bounds);
QVL_FUNCTION(skeleton_get_bounds);
QVL_FUNCTION(draw_skeleton);
QVL_FUNCTION(draw_skeleton_time);
QVL_FUNCTION(draw_skeleton_instance);
QVL_FUNCTION(draw_skeleton_collision);
QVL_FUNCTION(draw_enable_skeleton_blendmodes);
QVL_FUNCTION(draw_get_enable_skeleton_blendmodes);
QVL_FUNCTION(sprite_get_info);

// Indexed by Builtin, so both lists have to keep the same order: entry 6, for one, is
// skeleton_attachment_create_colour here and kAttachmentCreateColour there. Adding a builtin means
// adding it at the same place in both.
const script::Function* const kBuiltins[] = {
    &fn_skeleton_skin_set,         &fn_skeleton_skin_get,           &fn_skeleton_skin_create,
    &fn_skeleton_attachment_set,   &fn_skeleton_attachment_get,     &fn_skeleton_attachment_create,
    &fn_skeleton_attachment_create_colour, &fn_skeleton_attachment_replace, &fn_skeleton_attachment_destroy,
    &fn_skeleton_attachment_exists, &fn_skeleton_bone_data_get,     &fn_skeleton_bone_data_set,
    &fn_skeleton_bone_state_get,   &fn_skeleton_bone_state_set,     &fn_skeleton_slot_colour_set,
    &fn_skeleton_slot_color_get,   &fn_skeleton_slot_alpha_get,     &fn_skeleton_slot_data_instance,
    &fn_skeleton_collision_draw_set, &fn_skeleton_find_slot,        &fn_skeleton_animation_list,
    &fn_skeleton_skin_list,        &fn_skeleton_bone_list,          &fn_skeleton_slot_list,
    &fn_skeleton_slot_data,        &fn_skeleton_get_minmax,         &fn_skeleton_get_num_bounds,
    &fn_skeleton_get_bounds,       &fn_draw_skeleton,               &fn_draw_skeleton_time,
    &fn_draw_skeleton_instance,    &fn_draw_skeleton_collision,     &fn_draw_enable_skeleton_blendmodes,
    &fn_draw_get_enable_skeleton_blendmodes, &fn_sprite_get_info,
};
// Positions in kBuiltins, counted from 0. The value travels to the script as an ordinary number.
enum Builtin {
  kSkinSet, kSkinGet, kSkinCreate, kAttachmentSet, kAttachmentGet, kAttachmentCreate, kAttachmentCreateColour,
  kAttachmentReplace, kAttachmentDestroy, kAttachmentExists, kBoneDataGet, kBoneDataSet, kBoneStateGet,
  kBoneStateSet, kSlotColourSet, kSlotColourGet, kSlotAlphaGet, kSlotDataInstance, kCollisionDrawSet, kFindSlot,
  kAnimationList, kSkinList, kBoneList, kSlotList, kSlotData, kGetMinMax, kGetNumBounds, kGetBounds, kDrawSkeleton,
  kDrawSkeletonTime, kDrawSkeletonInstance, kDrawSkeletonCollision, kEnableBlendModes, kGetBlendModes, kSpriteGetInfo,
};

// skeleton_builtin(k, ...): builtin k with the rest of the arguments.
QVL_SCRIPT(skeleton_builtin) {
  QVL_FRAME;
  const int32_t k = int32_t(script::Arg(argc, argv, 0).Real());
  const script::Function& f = *kBuiltins[k];
  // Eleven is the largest count passed on below, used by the draw_skeleton calls.
  Value a[11];
  for (int32_t i = 0; i < 11; ++i) a[i] = script::Arg(argc, argv, i + 1);
  // argc includes k itself, so argc - 1 is the builtin's own count. Each count has its own call so
  // that the builtin sees exactly as many arguments as the test gave. Counts of 4 to 7 have no
  // case and return undefined without calling anything, so a test that needs one has to add it
  // first.
  switch (argc - 1) {
    case 0: return script::Return(result, script::Call(self, other, f));
    case 1: return script::Return(result, script::Call(self, other, f, a[0]));
    case 2: return script::Return(result, script::Call(self, other, f, a[0], a[1]));
    case 3: return script::Return(result, script::Call(self, other, f, a[0], a[1], a[2]));
    case 8: return script::Return(result, script::Call(self, other, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
    case 9:
      return script::Return(result, script::Call(self, other, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]));
    case 10:
      return script::Return(result,
                            script::Call(self, other, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
    case 11:
      return script::Return(
          result, script::Call(self, other, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]));
    default: return script::Return(result, Value::Undefined());
  }
}

// Writes a value as one line of text so results of different kinds compare as strings. Strings are
// quoted, which keeps "1" apart from the number 1, and arrays are written item by item through the
// same function.
std::string Text(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case kKindString: return std::string("\"") + RValue_GetStringText(v) + "\"";
    case kKindBool: return v->val != 0 ? "true" : "false";
    case kKindUndefined: return "undefined";
    case kKindStruct: return "struct";
    case kKindArray: {
      std::string text = "[";
      for (int32_t i = 0; i < v->pRefArray->m_length; ++i) text += (i ? ", " : "") + Text(v->pRefArray->GetItem(i));
      return text + "]";
    }
    default: {
      char text[32];
      // Ten digits keep values such as 4294967295 whole instead of turning them into an exponent.
      std::snprintf(text, sizeof text, "%.10g", RValue_ToReal(v));
      return text;
    }
  }
}

// An array of the texts; with a number last when asked.
Value Strings(const std::vector<const char*>& texts, bool numberLast = false) {
  RValue r;
  RValue_MakeArray(&r);
  // The array gets its size first, so that GetItem has places to fill.
  r.pRefArray->Grow(int32_t(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    // The number takes the place of the last text: {"hat", ""} becomes ["hat", 3], an array with
    // one item of the wrong kind.
    if (numberLast && i + 1 == texts.size()) RValue_InitReal(r.pRefArray->GetItem(int32_t(i)), 3);
    else Code_InitString(r.pRefArray->GetItem(int32_t(i)), texts[i]);
  }
  // The result takes over the array, which is why r is not freed here.
  return Value::Adopt(r);
}

// A member of a struct value; unset when it has none.
const RValue* Member(const RValue* v, const char* name) {
  // Static so that the pointer stays good after the return. It is set to unset again on each call,
  // since callers share it.
  static RValue unset;
  RValue_InitUnset(&unset);
  // Member names map to ids shared by all structs; a negative id means the name is not known at
  // all.
  const int32_t id = Variable_FindSlot(name);
  if (RValue_GetKind(v) != kKindStruct || id < 0) return &unset;
  // Points into the struct itself, so it is good only while the caller keeps the struct alive and
  // must not be freed.
  const RValue* slot = v->pObj->GetSlot(id);
  return slot != nullptr ? slot : &unset;
}

// Adds console capture and helpers to the skeleton fixture. Tests call builtins through Run or
// Call, which go by way of the script above, then compare the returned text, the console text and
// the state of the instance.
class SkeletonRowsTest : public SkeletonTest {
 protected:
  void SetUp() override {
    SkeletonTest::SetUp();
    // The consoles are global pointers, so the old ones are kept and put back; otherwise they
    // would point into a test object that is gone.
    savedDebug_ = DebugConsole;
    savedOutput_ = OutputConsole;
    DebugConsole = &debug_;
    OutputConsole = &outputConsole_;
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    OutputConsole = savedOutput_;
    // GiveMaskFrames makes sprite 1 point at an array inside this test object. The link is cut
    // before the fixture tears the sprites down.
    if (Sprite_Data(1) != nullptr) Sprite_Data(1)->frameTpes = nullptr;
    SkeletonTest::TearDown();
  }
  // Calls the builtin from a script with the instance as both self and other. The index goes first
  // and the test's arguments follow.
  template <typename... A>
  Value Run(CInstance* self, Builtin k, const A&... args) {
    return script::CallScript(qvl_Script_skeleton_builtin, self, self, Value(double(k)), args...);
  }
  template <typename... A>
  std::string Call(CInstance* self, Builtin k, const A&... args) {
    // Kept in a variable because the text is read through a pointer into the value.
    const Value v = Run(self, k, args...);
    return Text(v.Raw());
  }
  // Lists and maps are reached under the lock, here and in the helpers below.
  int32_t NewList() {
    DsLock lock;
    return DsList_Create();
  }
  int32_t NewMap() {
    DsLock lock;
    return DsMap_Create(0);
  }
  // A list that does not exist reads as "[]", the same as an empty one.
  std::string ListText(int32_t list) {
    DsLock lock;
    CDS_List* l = DsList_Find(list);
    std::string text = "[";
    for (int32_t i = 0; l != nullptr && i < l->Size(); ++i) text += (i ? ", " : "") + Text(l->GetItem(i));
    return text + "]";
  }
  // Shows only the keys asked for, in that order, with "-" for a key the map lacks, so "parent=-"
  // differs from an empty parent. The map itself has to exist.
  std::string MapText(int32_t map, const std::vector<const char*>& keys) {
    DsLock lock;
    CDS_Map* m = DsMap_Get(map);
    std::string text;
    for (const char* key : keys) {
      RValue k;
      // The key is a value made for the search and freed after it; the entry found still belongs
      // to the map.
      Code_InitStringConst(&k, key);
      DsMapEntry* e = m->Find(&k);
      RValue_FreeIfManaged(&k);
      text += std::string(text.empty() ? "" : " ") + key + "=" + (e != nullptr ? Text(&e->value) : "-");
    }
    return text;
  }
  // Frame entries of the mask sprite on the rig's page: 4 x 4 at (8, 16); the second cropped.
  void GiveMaskFrames() {
    // The page number is asked of the loaded rig, since it is known only once its texture exists.
    const int16_t page = int16_t(rig_->GetAtlasPageTexture(0));
    // The 1, 2 after the size is the picture's offset, which the attachment test sees subtracted
    // from its origin. The second entry is 3 wide where the full picture is 4, and that is what
    // makes it cropped.
    entries_[0] = TPageEntry{8, 16, 4, 4, 1, 2, 4, 4, 4, 4, page};
    entries_[1] = TPageEntry{8, 16, 3, 4, 0, 0, 3, 4, 4, 4, page};
    pointers_[0] = &entries_[0];
    pointers_[1] = &entries_[1];
    Sprite_Data(1)->frameTpes = pointers_;
    // Two frames make the wrapping visible: subimage 2 comes back to frame 0 and -1 to frame 1.
    Sprite_Data(1)->frameCount = 2;
  }
  // An instance without a sprite.
  CInstance* Plain() {
    // Made with the rig sprite and then stripped of it, so builtins that need a skeleton take
    // their other path. It can still ask about sprites by index.
    CInstance* inst = Create(0);
    inst->SetSpriteIndex(-1);
    return inst;
  }
  // The instance has to have a skeleton, since the result is used at once.
  SkelSlot* Slot(CInstance* inst, const char* name) { return Skel_FindSlot(inst->GetSkeletonInstance()->skeleton, name); }

  // Stand in for the two global consoles during a test; a test clears their text before it
  // compares the whole of it.
  testing_core::CaptureConsole debug_, outputConsole_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedOutput_ = nullptr;
  // Live in the test object because the sprite keeps only a pointer to them.
  TPageEntry entries_[2] = {};
  TPageEntry* pointers_[2] = {};
};

TEST_F(SkeletonRowsTest, SkinsByNameAndAsObjects) {
  CInstance* plain = Plain();
  CInstance* rig = Rig(100, 100);
  CInstance* twin = Rig(100, 100);
  // Without a skeleton these calls raise no error; each gives its own neutral result: -1, an empty
  // string or undefined.
  EXPECT_EQ(Call(plain, kSkinSet, "hat"), "-1");
  EXPECT_EQ(Call(plain, kSkinGet), "\"\"");
  EXPECT_EQ(Call(plain, kSkinCreate, "mix", Strings({"hat"})), "undefined");
  EXPECT_EQ(Call(rig, kSkinGet), "\"default\"");
  EXPECT_EQ(Call(rig, kSkinSet, "hat"), "1");
  EXPECT_EQ(Call(rig, kSkinGet), "\"hat\"");

  // The message is checked on both sides of the brackets, leaving out the name of the type between
  // them.
  const std::string notArray = testing_core::ErrorOf([&] { Call(rig, kSkinCreate, "x", 5); });
  EXPECT_NE(notArray.find("skeleton_skin_create argument 2 incorrect type ("), std::string::npos) << notArray;
  EXPECT_NE(notArray.find(") expecting an Array"), std::string::npos) << notArray;

  debug_.text.clear();
  // Arguments count from 1 and array elements from 0, so the number in second place is argument 2,
  // element 1.
  const std::string notText = testing_core::ErrorOf([&] { Call(rig, kSkinCreate, "x", Strings({"hat", ""}, true)); });
  EXPECT_NE(notText.find("skeleton_skin_create argument 2 [array element 1] incorrect type ("), std::string::npos)
      << notText;
  debug_.text.clear();
  // An unknown name is reported and left out, and the skin is still made from the names that
  // exist.
  const Value mix = Run(rig, kSkinCreate, "mix", Strings({"hat", "none"}));
  ASSERT_EQ(mix.Kind(), kKindStruct);
  EXPECT_EQ(mix.Raw()->pObj->m_kind, kObjSkeletonSkin);
  EXPECT_EQ(debug_.text, "Skin none not found in skeleton\n");
  EXPECT_EQ(Call(rig, kSkinGet), "\"hat\"") << "the instance is not changed";

  // Held by two instances, then by none: the object container keeps it only meanwhile.
  auto* skin = static_cast<CSkeletonSkin*>(mix.Raw()->pObj);
  // Setting by object returns -1 even when it works, while setting by name returns 1, so the
  // result alone does not show success.
  EXPECT_EQ(Call(rig, kSkinSet, mix), "-1");
  EXPECT_EQ(Call(twin, kSkinSet, mix), "-1");
  // Counts the skeletons that hold the skin, not script variables: mix refers to it too and is not
  // included.
  EXPECT_EQ(skin->references, 2);
  EXPECT_TRUE(GCObjectContainer::Contains(skin));
  EXPECT_EQ(Call(rig, kSkinGet), "\"mix\"");
  // The mix holds "hat" for the body slot.
  EXPECT_EQ(Call(rig, kAttachmentSet, "body", "hat"), "1");
  EXPECT_EQ(Call(rig, kAttachmentGet, "body"), "\"hat\"");
  // instance_copy keeps the skin object.
  CInstance* copy = Create(0);
  // The copy's own id is kept aside and put back, so two instances do not end up with one id.
  const int32_t id = copy->m_id;
  copy->CopyFrom(rig, false);
  copy->m_id = id;
  ASSERT_NE(copy->m_pSkeleton, nullptr);
  EXPECT_EQ(copy->m_pSkeleton->skinObject, skin);
  EXPECT_EQ(skin->references, 3);
  EXPECT_EQ(Call(copy, kAttachmentGet, "body"), "\"hat\"");
  // Each switch to a named skin gives up one hold. The count goes from 3 to 0, and only then does
  // the object container drop the skin.
  for (CInstance* i : {rig, twin, copy}) EXPECT_EQ(Call(i, kSkinSet, "default"), "1");
  EXPECT_EQ(skin->references, 0);
  EXPECT_FALSE(GCObjectContainer::Contains(skin));
  EXPECT_NE(skin->skin, nullptr) << "disposed only when the collector frees the object";
}

// Live blocks of the kit, counted through its memory hooks.
int64_t g_kitBlocks = 0;
// The hooks that were in place before counting; the counting functions pass each request on to
// them.
SkelHooks g_hostHooks;
void* CountedAllocate(size_t bytes) {
  ++g_kitBlocks;
  // An unset hook falls back to malloc, and release falls back to free in the same way. Blocks
  // made before the counting hooks went in can therefore still be released through them.
  return g_hostHooks.allocate != nullptr ? g_hostHooks.allocate(bytes) : std::malloc(bytes);
}
void CountedRelease(void* block) {
  // Blocks made before counting began also count down here, so the total may fall below zero and
  // only differences mean anything.
  if (block != nullptr) --g_kitBlocks;
  if (g_hostHooks.release != nullptr) g_hostHooks.release(block);
  else std::free(block);
}

TEST_F(SkeletonRowsTest, ASkinObjectDisposesItsSkinWhenTheCollectorFreesItAfterItsLastHolder) {
  const SkelHooks saved = Skel_GetHooks();
  // Has to be set before the counting hooks are installed, because those read it on each call.
  g_hostHooks = saved;
  // A copy of the saved hooks, so the other callbacks keep working and only the memory functions
  // change.
  SkelHooks counted = saved;
  counted.allocate = CountedAllocate;
  counted.release = CountedRelease;
  Skel_SetHooks(counted);
  CInstance* rig = Rig(100, 100);
  CInstance* twin = Rig(0, 0);
  const char* names[] = {"hat", "cape"};
  ASSERT_NE(rig->GetSkeletonInstance(), nullptr);
  ASSERT_NE(twin->GetSkeletonInstance(), nullptr);
  GC_Collect(4);  // what earlier tests left
  const int64_t before = g_kitBlocks;
  // The growth across this call is what one skin costs in kit blocks, and the last check expects
  // exactly that number back.
  CSkeletonSkin* skin = rig->GetSkeletonInstance()->CreateSkin("mix", names, 2);
  const int64_t made = g_kitBlocks;
  EXPECT_GT(made, before);
  const int64_t skinBlocks = made - before;
  rig->GetSkeletonInstance()->SetSkin(skin);
  twin->GetSkeletonInstance()->SetSkin(skin);
  // Read again after the skins are set, because switching may use blocks of its own. What is
  // compared is then only what the collector did.
  int64_t live = g_kitBlocks;
  GC_Collect(4);
  EXPECT_EQ(g_kitBlocks, live) << "held by two skeletons";
  // One of two holders lets go, so the collector must still leave the skin alone.
  rig->GetSkeletonInstance()->SetSkinByName("default");
  live = g_kitBlocks;
  GC_Collect(4);
  EXPECT_EQ(g_kitBlocks, live) << "held by one";
  twin->GetSkeletonInstance()->SetSkinByName("default");
  live = g_kitBlocks;
  GC_Collect(4);
  EXPECT_EQ(g_kitBlocks, live - skinBlocks) << "freed with its last holder gone: its kit skin is disposed";
  // The count is over, so the earlier hooks return before the fixture tears down.
  Skel_SetHooks(saved);
}

// The collector deletes the skin objects it frees: skins made, shown and dropped again and again
// leave the memory in use (heap blocks less the pools' free elements) where it was.
TEST_F(SkeletonRowsTest, SkinObjectsTheCollectorFreesGiveTheirMemoryBack) {
  CInstance* rig = Rig(100, 100);
  ASSERT_NE(rig->GetSkeletonInstance(), nullptr);
  const char* names[] = {"hat", "cape"};
  // Many skins, so that a leak of one object each stands far above the small changes of normal
  // use.
  constexpr int32_t kSkins = 500;
  const auto round = [&] {
    for (int32_t k = 0; k < kSkins; ++k) {
      // Each skin is shown at once and dropped by the next line, so at the end of a round none has
      // a holder.
      rig->GetSkeletonInstance()->SetSkin(rig->GetSkeletonInstance()->CreateSkin("mix", names, 2));
      rig->GetSkeletonInstance()->SetSkinByName("default");
    }
    GC_Collect(4);
  };
  const auto inUse = [] {
    // Memory freed into a pool stays part of the heap figure, so the pools' free bytes are taken
    // off. Without that, freed objects would still look used.
    return int64_t(MemoryManager::GetHeapFigures().bytes) - int64_t(MemoryManager::GetPoolFreeBytes());
  };
  // A first round is run only to let tables grow; the second is the one measured.
  round();  // the collector's and pools' tables reach their size
  const int64_t before = inUse();
  round();
  // Allows growth of 125 objects' worth for 500 skins. Losing each object would cost at least four
  // times that.
  EXPECT_LT(inUse() - before, kSkins * int64_t(sizeof(CSkeletonSkin)) / 4);
}

TEST_F(SkeletonRowsTest, CustomAttachmentsFromSprites) {
  CInstance* rig = Rig(100, 100);
  // Sprite 1 has no frame entries yet. That is printed, but the call still returns 1, so the
  // result does not say whether an attachment was made.
  EXPECT_EQ(Call(rig, kAttachmentCreate, "patch", 1, 0, 2, 2, 1, 1, 0), "1") << "made or not";
  EXPECT_EQ(outputConsole_.text, "ERROR: Sprite 'spr_mask' is not valid for use as an attachment\n");
  outputConsole_.text.clear();
  // Sprite 0 is the skeleton sprite itself, which gets its own message and -1.
  EXPECT_EQ(Call(rig, kAttachmentCreate, "patch", 0, 0, 2, 2, 1, 1, 0), "-1");
  EXPECT_EQ(outputConsole_.text, "ERROR: Sprite 'spr_rig' is not valid for use as an attachment (must be a bitmap)\n");
  outputConsole_.text.clear();
  GiveMaskFrames();
  // The builtin turns down a negative subimage before anything is made, unlike the method called
  // directly further down.
  EXPECT_EQ(Call(rig, kAttachmentCreate, "patch", 1, -1, 2, 2, 1, 1, 0), "-1");
  EXPECT_EQ(Call(rig, kAttachmentExists, "patch"), "false");
  EXPECT_EQ(outputConsole_.text + debug_.text, "") << "a negative subimage prints nothing";

  // Subimage 2 of 2 frames wraps to frame 0. The colour keeps red in its low byte, so 0x0000FF
  // gives r = 1 and g = 0.
  EXPECT_EQ(Call(rig, kAttachmentCreateColour, "patch", 1, 2, 2, 2, 1, 1, 0, 0x0000FF, 0.5), "1");
  EXPECT_EQ(Call(rig, kAttachmentExists, "patch"), "true");
  CSkeletonInstance* k = rig->GetSkeletonInstance();
  ASSERT_EQ(k->customAttachments.size(), 1u);
  const SkelRegionAttachment* patch = k->customAttachments[0];
  // The origin 2, 2 less the entry's offset 1, 2 leaves 1, 0.
  EXPECT_FLOAT_EQ(patch->x, 1) << "less the entry's offset";
  EXPECT_FLOAT_EQ(patch->y, 0);
  EXPECT_FLOAT_EQ(patch->r, 1);
  EXPECT_FLOAT_EQ(patch->g, 0);
  EXPECT_FLOAT_EQ(patch->a, 0.5f);
  EXPECT_FLOAT_EQ(patch->region->u, 8.0f / 64);
  EXPECT_FLOAT_EQ(patch->region->v, 16.0f / 64);
  // 8 + 4 = 12 over the page's 64; frame 1 is 3 wide and would end at 11.
  EXPECT_FLOAT_EQ(patch->region->u2, 12.0f / 64);
  EXPECT_FLOAT_EQ(patch->region->v2, 20.0f / 64);

  // A name can be taken only once. Creating it again is a script error and not a replacement.
  const std::string twice = testing_core::ErrorOf([&] { Call(rig, kAttachmentCreate, "patch", 1, 0, 0, 0, 1, 1, 0); });
  EXPECT_NE(twice.find("Custom attachment with name 'patch' already exists"), std::string::npos) << twice;

  // Shown on three slots, a custom name found though custom only is off; replaced on all three.
  for (const char* slot : {"body", "arm", "glow"}) EXPECT_EQ(Call(rig, kAttachmentSet, slot, "patch"), "1");
  EXPECT_EQ(Call(rig, kAttachmentGet, "arm"), "\"patch\"");
  // Frame 1 is the cropped one: it brings a warning, but the replacement goes ahead.
  EXPECT_EQ(Call(rig, kAttachmentReplace, "patch", 1, 1, 0, 0, 2, 2, 0), "1");
  EXPECT_NE(debug_.text.find("WARNING: Sprite 'spr_mask' is cropped, sprites used as skeleton attachments must be "
                             "uncropped\n"),
            std::string::npos)
      << debug_.text;
  ASSERT_EQ(k->customAttachments.size(), 1u);
  // Slots hold pointers to attachments, so replacing has to move each slot that showed the old one
  // over to the new.
  for (const char* slot : {"body", "arm", "glow"}) EXPECT_EQ(Slot(rig, slot)->attachment, k->customAttachments[0]) << slot;

  // instance_copy keeps the custom attachments, and the slots show the copies.
  CInstance* copy = Create(0);
  const int32_t id = copy->m_id;
  copy->CopyFrom(rig, false);
  copy->m_id = id;
  // The copy has its own attachment under the same name. Its slots must point at that one, since
  // the rig may destroy or replace the original.
  ASSERT_EQ(copy->m_pSkeleton->customAttachments.size(), 1u);
  EXPECT_EQ(Slot(copy, "arm")->attachment, copy->m_pSkeleton->customAttachments[0]);

  // draw_skeleton_instance shows the source's custom attachments: the three patched slots draw.
  Drawn();
  EXPECT_EQ(Call(rig, kDrawSkeletonInstance, rig->m_id, "walk", "default", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  // Counts vertices whose texture coordinates fall in the patch's part of the page, u from 8/64 to
  // 12/64 and v from 16/64, with a little room for rounding. Three quads of two triangles give 3 *
  // 6 = 18.
  size_t patched = 0;
  for (const auto& shape : Drawn())
    for (const auto& v : shape.vertices) patched += v.u >= 8.0f / 64 - 1e-6f && v.u <= 12.0f / 64 + 1e-6f && v.v >= 0.25f - 1e-6f;
  EXPECT_GE(patched, 18u) << "three quads of the replacement's picture (the arm's clipped into more)";

  // A negative frame of the operation takes the non-negative remainder: frame -1 of 2 is the
  // cropped frame 1.
  debug_.text.clear();
  k->CreateAttachmentFromSprite("last", Sprite_Data(1), -1, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false);
  EXPECT_NE(debug_.text.find("is cropped"), std::string::npos) << debug_.text;
  // Taken away again so that the count of 2 below means the patch and the sprite's attachment.
  EXPECT_TRUE(k->RemoveCustomAttachment("last"));

  // A sprite id names the attachment after the sprite, made at once when nothing has that name.
  EXPECT_EQ(Call(rig, kAttachmentSet, "clip", 1), "1");
  EXPECT_EQ(Call(rig, kAttachmentGet, "clip"), "\"spr_mask\"");
  EXPECT_EQ(k->customAttachments.size(), 2u);

  // Earlier warnings are cleared because the text below is compared whole.
  debug_.text.clear();
  // Undefined comes back whether or not the name existed; only the printed line tells the two
  // apart.
  EXPECT_EQ(Call(rig, kAttachmentDestroy, "patch"), "undefined");
  EXPECT_EQ(Call(rig, kAttachmentGet, "body"), "\"\"") << "its slots show none";
  EXPECT_EQ(Call(rig, kAttachmentDestroy, "patch"), "undefined");
  EXPECT_EQ(debug_.text, "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'patch'\n");
  // A missing slot or attachment changes nothing; a missing skin is reported.
  EXPECT_EQ(Call(rig, kAttachmentSet, "nope", "hat"), "1");
  EXPECT_EQ(Call(rig, kAttachmentSet, "glow", "nothing"), "1");
  // Set through the kit itself, since the case needs a skeleton that has no skin at all.
  Skel_SetSkin(k->skeleton, nullptr);
  debug_.text.clear();
  EXPECT_EQ(Call(rig, kAttachmentSet, "glow", "glow"), "1");
  EXPECT_EQ(debug_.text, "Skeleton instance has no skin set so cannot set attachment \"glow\" on slot \"glow\"\n");
}

TEST_F(SkeletonRowsTest, BonesAndSlots) {
  CInstance* plain = Plain();
  CInstance* rig = Rig(100, 100);
  CInstance* twin = Rig(0, 0);
  const int32_t map = NewMap();
  // Three outcomes: -1 without a skeleton, 0 when the bone or the map is missing, 1 when the map
  // was filled.
  EXPECT_EQ(Call(plain, kBoneDataGet, "arm", map), "-1");
  EXPECT_EQ(Call(rig, kBoneDataGet, "nope", map), "0");
  EXPECT_EQ(Call(rig, kBoneDataGet, "arm", 999), "0");
  EXPECT_EQ(Call(rig, kBoneDataGet, "arm", map), "1");
  EXPECT_EQ(MapText(map, {"length", "x", "y", "angle", "xscale", "yscale", "parent"}),
            "length=0 x=10 y=0 angle=0 xscale=1 yscale=1 parent=\"root\"");
  EXPECT_EQ(Call(rig, kBoneDataGet, "root", map), "1");
  EXPECT_EQ(MapText(map, {"x", "parent"}), "x=0 parent=\"\"");
  // Setup data is the sprite's: the twin's arm moves too.
  {
    DsLock lock;
    // Cleared first so that "x" is the only value handed to the setter.
    DsMap_Get(map)->Clear();
    DsMap_Get(map)->AddNamed("x", 20, nullptr);
  }
  EXPECT_EQ(Call(rig, kBoneDataSet, "arm", map), "1");
  EXPECT_EQ(Call(twin, kBoneDataGet, "arm", map), "1");
  EXPECT_EQ(MapText(map, {"x", "angle"}), "x=20 angle=0");

  // The state after a pose at (100, 100): the local x stays as the pose left it (the animation
  // keys no translation), the arm's world point is (110, 100).
  CSkeletonInstance* k = rig->GetSkeletonInstance();
  // Set before the pose, which is what works out the world values read below.
  Skel_SetYDown(true);
  k->dirty = true;
  k->UpdatePose(0, 100, 100, 1, 1, 0, nullptr, nullptr);
  EXPECT_EQ(Call(rig, kBoneStateGet, "arm", map), "1");
  EXPECT_EQ(MapText(map, {"x", "worldX", "worldY", "worldScaleX", "parent"}),
            "x=10 worldX=110 worldY=100 worldScaleX=1 parent=\"root\"");
  EXPECT_EQ(Call(rig, kBoneStateGet, "root", map), "1");
  // The map still held parent="root" from the call before, so the missing key also shows that the
  // builtin empties the map before filling it.
  EXPECT_EQ(MapText(map, {"parent"}), "parent=-") << "no parent member for the root";
  // World point within 0.01 of the bone's: "x" sets the local x.
  {
    DsLock lock;
    CDS_Map* m = DsMap_Get(map);
    m->Clear();
    // 0.005 from the bone's world x of 110, so it counts as not moved and "x" decides.
    m->AddNamed("worldX", 110.005, nullptr);
    m->AddNamed("worldY", 100, nullptr);
    m->AddNamed("x", 7, nullptr);
  }
  EXPECT_EQ(Call(rig, kBoneStateSet, "arm", map), "1");
  EXPECT_FLOAT_EQ(Skel_FindBone(k->skeleton, "arm")->x, 7);
  // Moved by 5: the world point goes into the root's space and "x" is ignored.
  {
    DsLock lock;
    CDS_Map* m = DsMap_Get(map);
    m->Clear();
    m->AddNamed("worldX", 115, nullptr);
    m->AddNamed("worldY", 100, nullptr);
    m->AddNamed("x", 3, nullptr);
  }
  EXPECT_EQ(Call(rig, kBoneStateSet, "arm", map), "1");
  // 115 less the root's 100. The "x" of 3 in the map loses to the world point.
  EXPECT_FLOAT_EQ(Skel_FindBone(k->skeleton, "arm")->x, 15);

  // Slot colours: "clip" is pure red; a missing slot and a white one read 4294967295.
  EXPECT_EQ(Call(rig, kSlotColourGet, "clip"), "4278190335");
  EXPECT_EQ(Call(rig, kSlotColourGet, "nope"), "4294967295");
  EXPECT_EQ(Call(rig, kSlotColourGet, "body"), "4294967295");
  EXPECT_EQ(Call(rig, kSlotColourSet, "body", 0x00FF00, 0.5), "1");
  // 0xFF00FF00: the top byte stays full although alpha was set to 0.5, so alpha has to be read
  // through its own builtin. That one gives 1 for a missing slot.
  EXPECT_EQ(Call(rig, kSlotColourGet, "body"), "4278255360");
  EXPECT_EQ(Call(rig, kSlotAlphaGet, "body"), "0.5");
  EXPECT_EQ(Call(rig, kSlotAlphaGet, "nope"), "1");
  // Setting the colour of a missing slot is passed over in silence and still returns 1.
  EXPECT_EQ(Call(rig, kSlotColourSet, "nope", 0, 0), "1");

  const int32_t list = NewList();
  // Adds one map per slot, six for this rig.
  EXPECT_EQ(Call(rig, kSlotDataInstance, list), "1");
  {
    DsLock lock;
    ASSERT_EQ(DsList_Find(list)->Size(), 6);
  }
  // The list items are map ids stored as numbers, which is why the value is turned back into an
  // id.
  EXPECT_EQ(MapText(int32_t(DsList_Find(list)->GetItem(1)->val), {"name", "bone", "attachment"}),
            "name=\"clip\" bone=\"arm\" attachment=\"clip\"");
  // A missing list is a script error, whereas a missing map in the bone calls above only returned
  // 0.
  const std::string missing = testing_core::ErrorOf([&] { Call(rig, kSlotDataInstance, 999); });
  EXPECT_NE(missing.find("Data structure with index does not exist."), std::string::npos) << missing;
}

TEST_F(SkeletonRowsTest, ListsOfTheSprite) {
  CInstance* plain = Plain();
  // One builtin with the items expected in the sprite's own order and the message for a sprite
  // that has no skeleton.
  struct Row {
    Builtin k;
    std::string items;
    const char* notSkeleton;
  } rows[] = {
      {kAnimationList, "[\"walk\", \"still\"]", "skeleton_animation_list: Sprite is not a Skeleton"},
      {kSkinList, "[\"default\", \"hat\", \"cape\"]", "skeleton_skin_list: Sprite is not a Skeleton"},
      {kBoneList, "[\"root\", \"arm\"]", "skeleton_bone_list: Sprite is not a Skeleton"},
      {kSlotList, "[\"body\", \"clip\", \"arm\", \"glow\", \"hit\", \"spot\"]",
       "skeleton_slot_list: Sprite is not a Skeleton"},
  };
  for (const Row& r : rows) {
    const int32_t list = NewList();
    // These builtins take a sprite index, so an instance without a skeleton can call them. They
    // return -1 even though the list was filled.
    EXPECT_EQ(Call(plain, r.k, 0, list), "-1");
    EXPECT_EQ(ListText(list), r.items);
    // Sprite 1 is a bitmap, which is an error here, not an empty list.
    const std::string error = testing_core::ErrorOf([&] { Call(plain, r.k, 1, list); });
    EXPECT_NE(error.find(r.notSkeleton), std::string::npos) << error;
    const std::string noList = testing_core::ErrorOf([&] { Call(plain, r.k, 0, 999); });
    EXPECT_NE(noList.find("Data structure with index does not exist."), std::string::npos) << noList;
  }
  const int32_t list = NewList();
  // Returns 1, unlike the four lists above, and its items are maps instead of names.
  EXPECT_EQ(Call(plain, kSlotData, 0, list), "1");
  EXPECT_EQ(MapText(int32_t(DsList_Find(list)->GetItem(4)->val), {"name", "bone", "attachment"}),
            "name=\"hit\" bone=\"root\" attachment=\"hit\"");
  const std::string error = testing_core::ErrorOf([&] { Call(plain, kSlotData, 1, list); });
  // The text to look for starts with skeleton_slot_map, not with the name of the builtin called.
  EXPECT_NE(error.find("skeleton_slot_map: Sprite is not a Skeleton"), std::string::npos) << error;
}

TEST_F(SkeletonRowsTest, BoundsSlotSearchAndDrawing) {
  CInstance* plain = Plain();
  CInstance* rig = Rig(100, 100);
  // Without a skeleton the results keep their usual shape, so a script can read them without
  // checking first.
  EXPECT_EQ(Call(plain, kGetNumBounds), "0");
  EXPECT_EQ(Call(plain, kGetMinMax), "[0, 0, 0, 0]");
  EXPECT_EQ(Call(plain, kGetBounds, 0), "[0, \"\"]");
  Skel_SetYDown(true);
  // Bounds are those of the last pose, so the rig is posed at (100, 100) before they are read.
  rig->GetSkeletonInstance()->UpdatePose(0, 100, 100, 1, 1, 0, nullptr, nullptr);
  EXPECT_EQ(Call(rig, kGetNumBounds), "2");
  EXPECT_EQ(Call(rig, kGetMinMax), "[90, 95, 132, 105]");
  // The number of points, the attachment's name, then x and y for each point: 2 + 4 * 2 = 10
  // items.
  EXPECT_EQ(Call(rig, kGetBounds, 1), "[4, \"spot\", 128, 102, 128, 98, 132, 98, 132, 102]");
  EXPECT_EQ(Call(rig, kGetBounds, 2), "[0, \"\"]") << "an index at the count";
  EXPECT_EQ(Call(rig, kGetBounds, 99), "[0, \"\"]");

  const int32_t list = NewList();
  Call(rig, kFindSlot, 100, 100, list);
  // The later slot comes first: "hit" is fifth in the slot list and "body" is first, so the search
  // runs from the front of the picture to the back.
  EXPECT_EQ(ListText(list), "[\"hit\", \"body\"]");
  const std::string noList = testing_core::ErrorOf([&] { Call(rig, kFindSlot, 100, 100, 999); });
  EXPECT_NE(noList.find("Data structure with index does not exist."), std::string::npos) << noList;
  EXPECT_EQ(Call(rig, kCollisionDrawSet, true), "1");
  EXPECT_TRUE(rig->GetSkeletonInstance()->drawCollision);
  EXPECT_EQ(Call(plain, kCollisionDrawSet, true), "-1");

  // One switch for the whole runtime: an instance without a skeleton can set it, and the value
  // reads as a number, not as a bool. It is turned off again below so that it does not reach other
  // tests.
  EXPECT_EQ(Call(plain, kGetBlendModes), "0");
  EXPECT_EQ(Call(plain, kEnableBlendModes, true), "-1");
  EXPECT_EQ(Call(plain, kGetBlendModes), "1");
  EXPECT_EQ(Call(plain, kEnableBlendModes, false), "-1");

  // draw_skeleton_instance: a missing instance, one without skeleton state, and one drawn.
  debug_.text.clear();
  // Each failure prints a line and draws nothing, without a script error. The result is -1 for a
  // successful draw as well, so the tests look at the text or the shapes.
  EXPECT_EQ(Call(plain, kDrawSkeletonInstance, -5, "walk", "default", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_EQ(Call(plain, kDrawSkeletonInstance, 987654, "walk", "default", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_EQ(Call(plain, kDrawSkeletonInstance, plain->m_id, "walk", "default", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_EQ(debug_.text, "skeleton_draw_instance: could not find specified instance -5\n"
                         "skeleton_draw_instance: could not find specified instance 987654\n"
                         "skeleton_draw_instance: specified instance " +
                             std::to_string(plain->m_id) + " does not have skeleton data\n");
  Drawn();
  // The caller has no skeleton; the one drawn belongs to the instance named in the arguments.
  EXPECT_EQ(Call(plain, kDrawSkeletonInstance, rig->m_id, "walk", "default", 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1), "-1");
  size_t vertices = 0;
  for (const auto& s : Drawn()) vertices += s.vertices.size();
  // Room for at least three quads of six vertices; clipping may add more.
  EXPECT_GE(vertices, 18u);
  // draw_skeleton of a bitmap sprite draws nothing; of the rig with a name and a skin.
  EXPECT_EQ(Call(plain, kDrawSkeleton, 1, "walk", "hat", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Call(plain, kDrawSkeleton, 0, "walk", "hat", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_FALSE(Drawn().empty());
  // Undefined is accepted as the skin, and the fourth argument is a time where draw_skeleton takes
  // a frame.
  EXPECT_EQ(Call(plain, kDrawSkeletonTime, 0, "walk", Value::Undefined(), 0.5, 0, 0, 1, 1, 0, 0xFFFFFF, 1), "-1");
  EXPECT_FALSE(Drawn().empty());
  // Takes neither a skin nor an alpha, so nine arguments instead of eleven.
  EXPECT_EQ(Call(plain, kDrawSkeletonCollision, 0, "walk", 0, 0, 0, 1, 1, 0, 0xFFFFFF), "-1");
  EXPECT_FALSE(Drawn().empty());
}

TEST_F(SkeletonRowsTest, SpriteInfoOfASkeletonSprite) {
  CInstance* plain = Plain();
  // Kept for the whole test because the pointers from Member lead into this struct.
  const Value info = Run(plain, kSpriteGetInfo, 0);
  ASSERT_EQ(info.Kind(), kKindStruct);
  const RValue* v = info.Raw();
  // The largest 32-bit signed number: a skeleton sprite reports no real frame count.
  EXPECT_EQ(Text(Member(v, "num_subimages")), "2147483647");
  EXPECT_EQ(Text(Member(v, "num_atlas")), "1");
  // Built at run time because the texture's number depends on what was loaded before.
  EXPECT_EQ(Text(Member(v, "atlas_textures")), "[" + std::to_string(rig_->GetAtlasPageTexture(0)) + "]");
  EXPECT_EQ(Text(Member(v, "premultiplied")), "false");
  EXPECT_EQ(Text(Member(v, "animation_names")), "[\"walk\", \"still\"]");
  EXPECT_EQ(Text(Member(v, "skin_names")), "[\"default\", \"hat\", \"cape\"]");
  // Unset is what Member gives for a member that is not there, which differs from a member holding
  // undefined, such as the root's parent below.
  EXPECT_EQ(RValue_GetKind(Member(v, "frames")), uint32_t(kKindUnset)) << "no frames member";
  const RValue* bones = Member(v, "bones");
  ASSERT_EQ(RValue_GetKind(bones), uint32_t(kKindArray));
  // Undefined for the root here, while skeleton_bone_data_get writes an empty string.
  EXPECT_EQ(Text(Member(bones->pRefArray->GetItem(0), "parent")), "undefined");
  EXPECT_EQ(Text(Member(bones->pRefArray->GetItem(1), "parent")), "\"root\"");
  // The setup value. BonesAndSlots changes the same one to 20 in its sprite, so the 10 relies on
  // this test having freshly loaded data.
  EXPECT_EQ(Text(Member(bones->pRefArray->GetItem(1), "x")), "10");
  const RValue* slots = Member(v, "slots");
  ASSERT_EQ(RValue_GetKind(slots), uint32_t(kKindArray));
  const RValue* body = slots->pRefArray->GetItem(0);
  // Gathered over the skins: "hat" is there for body although the default skin shows "body".
  EXPECT_EQ(Text(Member(body, "attachments")), "[\"body\", \"hat\"]");
  // The dark colour members exist only for a slot that has such a colour, as the arm slot does.
  EXPECT_EQ(RValue_GetKind(Member(body, "dark_red")), uint32_t(kKindUnset)) << "no dark colour";
  const RValue* arm = slots->pRefArray->GetItem(2);
  EXPECT_EQ(Text(Member(arm, "dark_red")), "0.5");
  EXPECT_EQ(Text(Member(slots->pRefArray->GetItem(3), "blend_mode")), "1");
  EXPECT_EQ(Text(Member(slots->pRefArray->GetItem(1), "red")), "1");
  EXPECT_EQ(Text(Member(slots->pRefArray->GetItem(1), "green")), "0");
}

}  // namespace skeleton_builtins_test
}  // namespace
