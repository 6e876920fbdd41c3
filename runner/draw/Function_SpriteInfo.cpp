// Function_SpriteInfo: the sprite and texture information builtins: sprite_get_info,
// sprite_get_uvs, sprite_get_texture and the texture_* queries and preparation.
#include <cmath>
#include <cstdint>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_Graphics_Internal.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Image_Decode.h"

using builtins::SetReal;
using graphics_builtins::Add;

namespace {

// num_subimages of a skeleton sprite.
constexpr double kSkeletonFrameCount = 2147483647.0;

// Does nothing, so a skeleton sprite's struct simply lacks the extra members until the hook is
// replaced.
void AddNoSkeletonMembers(const CSprite*, TdObjectBase*) {}
// Returns false without writing the outputs; F_SpriteGetInfo then reports its own fallback speed
// and type.
bool NoSequenceSpeed(const CSequence*, float*, int32_t*) { return false; }
// Gives the same two undefined members that F_SpriteGetInfo sets for a sprite without a sequence,
// so the struct has the same shape either way.
void SequenceMembersUndefined(const CSequence*, TdObjectBase* info) {
  RValue undefined;
  RValue_InitUndefined(&undefined);
  SpriteInfo_SetMember(info, "messages", &undefined);
  SpriteInfo_SetMember(info, "frame_info", &undefined);
}
constexpr SpriteInfoNeighbours kSpriteInfoDefaults = {AddNoSkeletonMembers, NoSequenceSpeed, SequenceMembersUndefined};

// The local value holds a plain number, so unlike the string and list members it needs no release
// after SpriteInfo_SetMember has copied it.
void SetNumber(TdObjectBase* info, const char* name, double d) {
  RValue v;
  RValue_InitReal(&v, d);
  SpriteInfo_SetMember(info, name, &v);
}
void SetBoolMember(TdObjectBase* info, const char* name, bool b) {
  RValue v;
  RValue_InitBool(&v, b);
  SpriteInfo_SetMember(info, name, &v);
}


// The frame of sprite_get_uvs and sprite_get_texture: a negative subimage is self's image index
// floored, then wrapped into the frames.
int32_t FrameOf(CInstance* self, const CSprite* s, int32_t subimage) {
  // Floored, not cut toward zero, so the frames stay evenly spaced below zero: an image index of
  // 2.7 gives 2, while -0.5 gives -1 and then wraps to the last frame.
  if (subimage < 0) subimage = int32_t(std::floor(graphics_builtins::ImageIndexOf(self)));
  // Without frames there is nothing to wrap into, and the remainder below would divide by zero.
  if (s->frameCount <= 0) return subimage;
  // The remainder keeps the sign of the subimage, hence the correction on the next line. With 4
  // frames, 9 gives 1, and -1 stays -1 and becomes 3.
  int32_t f = subimage % s->frameCount;
  return f < 0 ? f + s->frameCount : f;
}

#define INFO_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
#define UNUSED() (void)result, (void)self, (void)other, (void)argc, (void)args

INFO_BUILTIN(F_SpriteGetUVs) {
  UNUSED();
  CSprite* s = Sprite_Data(Code_GetArgInt32(args, 0));
  if (s == nullptr) {
    Code_ReportError("Trying to get texture from non-existing sprite.");
    return;
  }
  // Every type but a bitmap stops here, skeletons included, because only the page entries of
  // bitmap frames are read below.
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_get_uvs: not supported for vector sprites");
    return;
  }
  const int32_t frame = FrameOf(self, s, Code_GetArgInt32(args, 1));
  const TPageEntry* e = s->frameTpes != nullptr ? s->FrameEntry(frame) : nullptr;
  // The default stands in for three cases: the sprite has no frame table, the frame has no entry,
  // or the entry's page has no usable texture size.
  if (e == nullptr || !SpriteInfo_EntryUVs(result, e)) SpriteInfo_DefaultUVs(result);
}

INFO_BUILTIN(F_SpriteGetTexture) {
  UNUSED();
  CSprite* s = Sprite_Data(Code_GetArgInt32(args, 0));
  if (s == nullptr) {
    Code_ReportError("Trying to get texture from non-existing sprite.");
    return;
  }
  if (s->type == kSpriteVector || s->type == kSpriteSkeleton) {
    // The result is set to the pointer -1 before the error is reported, so it already holds a
    // definite value whatever the error routine does.
    RValue_InitPointer(result, reinterpret_cast<void*>(intptr_t{-1}));
    Code_ReportError(s->type == kSpriteVector ? "sprite_get_texture: not supported for vector sprites"
                                              : "sprite_get_texture: not supported for skeleton based sprites");
    return;
  }
  // The handle travels to the script as a pointer value; the texture_* builtins accept it because
  // they read their argument as a number or a pointer.
  const int64_t handle = s->GetFrameTPE(FrameOf(self, s, Code_GetArgInt32(args, 1)));
  builtins::SetUndefined(result);
  RValue_InitPointer(result, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
}

// The frames of a bitmap sprite: one struct per frame whose page entry the sprite has (a sprite
// made at run time owns entries for its built frames only).
void AddFrames(const CSprite* s, TdObjectBase* info) {
  int32_t count = s->frameTpes != nullptr ? s->frameCount : 0;
  // A sprite that owns its entries may have fewer of them than frames: with 5 frames and 3 entries
  // the list gets 3 structs, which keeps FrameEntry within the built ones.
  if (s->ownsTpes && count > s->tpeCount) count = s->tpeCount;
  RValue list;
  RValue_InitReal(&list, 0);  // a list without elements stays the number 0
  if (count > 0) {
    RValue_MakeArray(&list);
    // Until the list is stored in info only this local refers to it, so it is held while the loop
    // creates further objects.
    GCHolderScope hold(list.pRefArray);
    // When the array cannot grow, the count drops to 0 and the member becomes an empty array.
    if (!list.pRefArray->Grow(count)) count = 0;
    // Names and values are paired by position, so this list, the values array and the loop bound
    // of 11 must change together; the last pair is "texture" with the entry's tp.
    static const char* const kFields[] = {"x",        "y",           "w",           "h",
                                          "x_offset", "y_offset",    "crop_width",  "crop_height",
                                          "original_width", "original_height", "texture"};
    for (int32_t i = 0; i < count; ++i) {
      const TPageEntry* e = s->FrameEntry(i);
      RValue frame;
      RValue_InitUndefined(&frame);
      Code_CreateStruct(&frame);
      // A frame without an entry still gets a struct, only an empty one, so that an index in the
      // list stays equal to the frame number.
      if (e != nullptr) {
        const int16_t values[] = {e->x,          e->y,          e->w,      e->h,       e->xOffset, e->yOffset,
                                  e->cropWidth,  e->cropHeight, e->oWidth, e->oHeight, e->tp};
        for (int32_t k = 0; k < 11; ++k) SetNumber(frame.pObj, kFields[k], values[k]);
      }
      Code_ArraySetElement(&list, &frame, nullptr, i);
      RValue_FreeIfManaged(&frame);
    }
  }
  // SpriteInfo_SetMember stores its own copy, so the local reference is released afterwards.
  SpriteInfo_SetMember(info, "frames", &list);
  RValue_FreeIfManaged(&list);
}

INFO_BUILTIN(F_SpriteGetInfo) {
  UNUSED();
  const CSprite* s = Sprite_Data(Code_GetArgInt32(args, 0));
  if (s == nullptr) return;  // undefined, no message
  builtins::SetUndefined(result);
  Code_CreateStruct(result);
  TdObjectBase* info = result->pObj;
  // Holds the new struct while strings, arrays and frame structs are created for it.
  GCHolderScope hold(info);
  SetNumber(info, "width", s->width);
  SetNumber(info, "height", s->height);
  SetNumber(info, "xoffset", s->xOrigin);
  SetNumber(info, "yoffset", s->yOrigin);
  SetBoolMember(info, "transparent", s->transparent);
  SetBoolMember(info, "smooth", s->smooth);
  SetBoolMember(info, "preload", s->preload);
  SetNumber(info, "type", s->type);
  SetNumber(info, "bbox_left", s->bboxLeft);
  SetNumber(info, "bbox_top", s->bboxTop);
  SetNumber(info, "bbox_right", s->bboxRight);
  SetNumber(info, "bbox_bottom", s->bboxBottom);
  RValue name;
  // A sprite without a name reports an empty string. The string is local, and it is freed after
  // the member has taken its copy.
  Code_InitString(&name, s->name != nullptr ? s->name : "");
  SpriteInfo_SetMember(info, "name", &name);
  RValue_FreeIfManaged(&name);
  SetNumber(info, "num_subimages", s->type == kSpriteSkeleton ? kSkeletonFrameCount : double(s->frameCount));
  float speed = 1.0f;
  int32_t speedType = -1;
  // The fallback is written again because a hook that returns false may already have changed one
  // of the outputs.
  if (s->sequence == nullptr || !g_SpriteInfoNeighbours.sequenceSpeed(s->sequence, &speed, &speedType)) {
    speed = 1.0f;
    speedType = -1;
  }
  SetNumber(info, "frame_speed", speed);
  SetNumber(info, "frame_type", speedType);
  // Both flags come from the one collision kind, so a sprite with any other kind reports false for
  // both.
  SetBoolMember(info, "use_mask", s->collisionKind == kCollisionPrecise);
  SetBoolMember(info, "rotated_bounds", s->collisionKind == kCollisionRotatedBox);
  // The count comes from the mask array when there is one, else from the packed masks.
  SetNumber(info, "num_masks", s->masks != nullptr ? s->maskCount : s->packedMaskCount);
  // Only bitmap sprites get a "frames" member; for a vector sprite the struct has none.
  if (s->type == kSpriteBitmap)
    AddFrames(s, info);
  else if (s->type == kSpriteSkeleton && s->skeleton != nullptr)
    g_SpriteInfoNeighbours.addSkeletonMembers(s, info);
  RValue undefined;
  RValue_InitUndefined(&undefined);
  SpriteInfo_SetMember(info, "nineslice", &undefined);  // nine-slice settings come with the run-time sprites
  if (s->sequence != nullptr) {
    g_SpriteInfoNeighbours.addSequenceMembers(s->sequence, info);
  } else {
    // Set to undefined rather than left out, so a script can read both members without first
    // testing for them.
    SpriteInfo_SetMember(info, "frame_info", &undefined);
    SpriteInfo_SetMember(info, "messages", &undefined);
  }
}

INFO_BUILTIN(F_TextureGetWidth) {
  UNUSED();
  SetReal(result, GR_Texture_GetUVWidth(Code_GetArgNumberOrPointer(args, 0)));
}
INFO_BUILTIN(F_TextureGetHeight) {
  UNUSED();
  SetReal(result, GR_Texture_GetUVHeight(Code_GetArgNumberOrPointer(args, 0)));
}
INFO_BUILTIN(F_TextureGetUVs) {
  UNUSED();
  // A value that is no texture id is a page entry only when the texture table knows it as one.
  const TPageEntry* e = GR_Texture_FindPageEntry(Code_GetArgNumberOrPointer(args, 0));
  if (e == nullptr || !SpriteInfo_EntryUVs(result, e)) SpriteInfo_DefaultUVs(result);
}
INFO_BUILTIN(F_TexturePreload) {
  UNUSED();
  const int32_t id = GR_Texture_IdOfValue(Code_GetArgNumberOrPointer(args, 0));
  // A value that names no texture gives a negative id and is ignored without an error, here and in
  // F_TextureSetPriority.
  if (id >= 0) GR_Texture_Preload(id);
}
INFO_BUILTIN(F_TextureSetPriority) {
  UNUSED();
  const int32_t id = GR_Texture_IdOfValue(Code_GetArgNumberOrPointer(args, 0));
  const int32_t priority = Code_GetArgInt32(args, 1);
  if (id < 0) return;
  GR_Texture_Get(id, false, false, false, true);
  GR_Texture_SetPriority(id, priority);
}
INFO_BUILTIN(F_TextureGlobalScale) {
  UNUSED();
  const int32_t scale = Code_GetArgInt32(args, 0);
  // A power of two has a single bit set: 8 & 7 is 0 and passes, 6 & 5 is 4 and is refused. The
  // sign is tested first because 0 would pass the bit test as well.
  if (scale <= 0 || (scale & (scale - 1)) != 0) {
    Code_ReportError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  g_ImageTextureScale.store(scale);
}

#undef UNUSED
#undef INFO_BUILTIN

}  // namespace

// Writable copy of the constant defaults, on the same pattern as the tables in
// Function_Graphics.cpp.
SpriteInfoNeighbours g_SpriteInfoNeighbours = kSpriteInfoDefaults;
const SpriteInfoNeighbours& SpriteInfoNeighbours_Defaults() { return kSpriteInfoDefaults; }

// On false the result has not been touched, so the callers can follow with SpriteInfo_DefaultUVs.
bool SpriteInfo_EntryUVs(RValue* result, const TPageEntry* e) {
  TextureEntry* t = GR_Texture_Get(e->tp, false, false, false, true);
  // The size is checked here because it is divided by below.
  if (t == nullptr || t->createdWidth <= 0 || t->createdHeight <= 0) return false;
  const float iw = 1.0f / float(t->createdWidth), ih = 1.0f / float(t->createdHeight);
  // The first four numbers are the edges as fractions of the page, the next two are offsets in
  // pixels, and the last two are the stored size over the original size. On a 1024 by 1024 page,
  // an entry at 256, 128 with a crop of 128 by 64 gives 0.25, 0.125, 0.375, 0.1875; a w of 96 with
  // an original width of 128 gives 0.75. The casts to double are needed by the variable argument
  // list.
  Array_CreateReals(result, 8, double(float(e->x) * iw), double(float(e->y) * ih),
                    double(float(e->x + e->cropWidth) * iw), double(float(e->y + e->cropHeight) * ih),
                    double(e->xOffset), double(e->yOffset), double(e->w) / double(e->oWidth),
                    double(e->h) / double(e->oHeight));
  return true;
}
// Describes a whole texture, uncropped: edges 0 to 1, no offset, full size.
void SpriteInfo_DefaultUVs(RValue* result) { Array_CreateReals(result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0); }

// The caller keeps its value and must release it itself; the member holds a separate copy.
void SpriteInfo_SetMember(TdObjectBase* info, const char* name, const RValue* value) {
  RValue* slot = info->GetOrAddMemberByName(name);
  RValue copy;
  // Copied before the old content is freed, so setting a member to the value it already holds
  // cannot release that value first. The copy then passes to the slot and is not freed here.
  RValue_InitCopy(&copy, value);
  RValue_FreeIfManaged(slot);
  *slot = copy;
  // Only structs and arrays are reported to the collector as newly referenced by info; numbers and
  // strings need no barrier here.
  if (RValue_GetKind(&copy) == kKindStruct || RValue_GetKind(&copy) == kKindArray)
    GC_WriteBarrier(info, copy.pObj);
}

void graphics_builtins::AddSpriteUVs() { Add("sprite_get_uvs", F_SpriteGetUVs, 2); }
// Kept apart from sprite_get_uvs because the registrar places the first font block between them.
void graphics_builtins::AddSpriteTextureAndInfo() {
  Add("sprite_get_texture", F_SpriteGetTexture, 2);
  Add("sprite_get_info", F_SpriteGetInfo, 1);
}
// The rows follow the registrar's order, which is why texture_get_uvs stands last and not beside
// the size queries.
void graphics_builtins::AddTextureInfo() {
  Add("texture_get_width", F_TextureGetWidth, 1);
  Add("texture_get_height", F_TextureGetHeight, 1);
  Add("texture_preload", F_TexturePreload, 1);
  Add("texture_set_priority", F_TextureSetPriority, 2);
  Add("texture_global_scale", F_TextureGlobalScale, 1);
  Add("texture_get_uvs", F_TextureGetUVs, 1);
}
