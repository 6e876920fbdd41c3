// Function_SpriteResource: the sprite_* builtins of the resource registrar: queries, origin, box
// and collision changes, sprites from files, URLs and surfaces, copies, merges, saving frames,
// moving texture pages onto and off the device, and nine-slice settings.
#include "draw/Function_SpriteResource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "data/GameData_Header.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_NineSlice.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/Image_Decode.h"
#include "gfx/Image_WritePNG.h"
#include "gfx/VertexBuilderM.h"

namespace {

// The old value is released before the new one is written, or a string or array held in the result
// would leak. A builtin may call this twice, first with a failure value and then with the real
// result.
void SetReal(RValue* result, double v) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, v);
}
// The format must hold one %d, which takes the value; MovePages builds such formats at run time.
void DebugLine(const char* format, int32_t value) { DebugConsole->Output(format, value); }

// Null when the index names no sprite, so callers test the pointer before they use it.
CSprite* Arg(const RValue* args, int32_t i) { return Sprite_Data(Code_GetArgInt32(args, i)); }
// A flag argument counts as set only above zero: 1 is true, while 0 and -1 are both false.
bool Set(const RValue* args, int32_t i) { return Code_GetArgInt32(args, i) > 0; }

// ---- queries ----

void F_SpriteExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, Sprite_Exists(Code_GetArgInt32(a, 0)) ? 1 : 0);
}
void F_SpriteGetName(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  RValue_FreeIfManaged(r);
  Code_InitString(r, Sprite_GetName(Code_GetArgInt32(a, 0)));
}
// The field is a template argument, so each instance has the plain builtin signature that
// Function_Add takes and one body serves all the simple getters. T is int32_t for sizes, origin
// and mode, and float for the box edges.
template <typename T, T CSprite::*Field>
void F_SpriteField(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CSprite* s = Arg(a, 0);
  // A missing sprite gives -1, which is also what an existing sprite with an origin or box edge of
  // -1 gives. Scripts that must tell the two apart have to ask sprite_exists.
  SetReal(r, s != nullptr ? double(s->*Field) : -1.0);
}

// Arguments: sprite, a flag, a frame number, the four box edges, the kind and the tolerance.
// Nothing is written to the result on any path.
void F_SpriteCollisionMask(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr || s->frameCount <= 0) return;
  // The test is for anything but a bitmap sprite, so skeleton sprites are turned away here as
  // well, with the same message.
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_collision_mask: not supported for vector sprites");
    return;
  }
  const SpriteBox box{float(Code_GetArgReal(a, 3)), float(Code_GetArgReal(a, 4)), float(Code_GetArgReal(a, 5)),
                      float(Code_GetArgReal(a, 6))};
  const int32_t kind = Code_GetArgInt32(a, 7);
  // The sprite itself remembers only box or precise: kind 1 is a box and every other number counts
  // as precise. SetCollisionMask still gets the number as the script passed it.
  s->collisionKind = kind == 1 ? kCollisionBox : kCollisionPrecise;
  // The last argument is shifted into the top byte of a 32-bit pixel, so 63 becomes 0x3F000000.
  // Only its low eight bits survive: 256 ends up as 0.
  s->SetCollisionMask(Set(a, 1), Code_GetArgInt32(a, 2), box, kind, uint32_t(Code_GetArgInt32(a, 8)) << 24);
}

// Shared by several registered names that have no effect here: it reads no argument and answers 0.
void F_SharedStub(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, 0); }

// The cull radius is worked out again once both origin fields are in place, and the instances are
// refreshed last so that they see the finished sprite. A new setter that touches the origin needs
// the same order.
void F_SpriteSetOffset(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr) return;
  s->xOrigin = Code_GetArgInt32(a, 1);
  s->yOrigin = Code_GetArgInt32(a, 2);
  s->ComputeCullRadius();
  Sprite_RefreshInstances(Code_GetArgInt32(a, 0));
}
void F_SpriteSetBBoxMode(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr) return;
  // The mode is changed before the refresh, since instances that use this sprite have to pick up
  // the box that results from it.
  s->SetBBoxMode(Code_GetArgInt32(a, 1));
  Sprite_RefreshInstances(Code_GetArgInt32(a, 0));
}
void F_SpriteSetBBox(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr) return;
  // The edges are passed on as floats in the order the script gave them; no sorting or clamping is
  // done at this level.
  s->SetBBox(Code_GetArgFloat(a, 1), Code_GetArgFloat(a, 2), Code_GetArgFloat(a, 3), Code_GetArgFloat(a, 4));
  Sprite_RefreshInstances(Code_GetArgInt32(a, 0));
}
// The first argument is the sprite that changes and the second the one the alpha comes from. Both
// must be bitmap sprites, and the destination is checked first, so with two unsuitable sprites
// only its message appears.
void F_SpriteSetAlphaFromSprite(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* d = Arg(a, 0);
  CSprite* s = Arg(a, 1);
  if (d == nullptr || s == nullptr) return;
  if (d->type != kSpriteBitmap) {
    Code_ReportError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency "
                     "from is a vector sprite");
    return;
  }
  d->SetAlphaFromSprite(s);
}

// ---- creation ----

void F_SpriteAdd(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const char* name = Code_GetArgString(a, 0);
  // The script supplies the name, frame count, two flags and the origin; the three constant false
  // arguments are fixed for this builtin. The new index, or whatever Sprite_Add returns on
  // failure, becomes the result.
  SetReal(r, Sprite_Add(name, Code_GetArgInt32(a, 1), false, Set(a, 2), Set(a, 3), false, Code_GetArgInt32(a, 4),
                        Code_GetArgInt32(a, 5), false));
}
void F_SpriteAddExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // The result holds -1 while the sprite is being added and is replaced by Sprite_AddExt's answer
  // afterwards.
  SetReal(r, -1);
  const char* name = Code_GetArgString(a, 0);
  SetReal(r, Sprite_AddExt(name, Code_GetArgInt32(a, 1), Code_GetArgInt32(a, 2), Code_GetArgInt32(a, 3),
                           Code_GetArgBool(a, 4)));
}
void F_SpriteCreateFromSurface(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // The sprite is created before the surface is read, and its index is already the result at that
  // point. When no pixels come back the script still receives this index, and the sprite stays as
  // Sprite_CreateNew left it.
  const int32_t index = Sprite_CreateNew();
  SetReal(r, index);
  CBitmap32* bitmap = GR_Surface_Screenshot_Part(Code_GetArgInt32(a, 0), Code_GetArgInt32(a, 1),
                                                 Code_GetArgInt32(a, 2), Code_GetArgInt32(a, 3), Code_GetArgInt32(a, 4));
  if (bitmap == nullptr) return;
  // The sprite is looked up by index again because Sprite_CreateNew returns only the number.
  // Argument 5 is used twice, once as it is and once negated as the last parameter.
  Sprite_Data(index)->CreateFromBitmap(bitmap, true, Set(a, 5), Set(a, 6), false, Code_GetArgInt32(a, 7),
                                       Code_GetArgInt32(a, 8), !Set(a, 5));
  // The screenshot belongs to this function, which deletes it once CreateFromBitmap has used it.
  delete bitmap;
}
void F_SpriteAddFromSurface(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr) return;
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // New frames are added to the bitmaps the sprite keeps in memory. A sprite with none,
  // bitmapCount 0, is refused before the surface is read, so there is no screenshot to release on
  // this path.
  if (s->bitmapCount == 0) {
    Code_ReportError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  CBitmap32* bitmap = GR_Surface_Screenshot_Part(Code_GetArgInt32(a, 1), Code_GetArgInt32(a, 2),
                                                 Code_GetArgInt32(a, 3), Code_GetArgInt32(a, 4), Code_GetArgInt32(a, 5));
  if (bitmap == nullptr) return;
  // As in sprite_create_from_surface, one flag goes in both plain and negated, and the bitmap is
  // deleted here after the call.
  s->AddFromSurface(bitmap, Set(a, 6), Set(a, 7), !Set(a, 6));
  delete bitmap;
}
// Three results are possible: -1 when the index names no sprite, 0 when the replacement failed and
// 1 when it succeeded.
void F_SpriteReplace(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, -1);
  const int32_t index = Code_GetArgInt32(a, 0);
  if (!Sprite_Exists(index)) return;
  const char* name = Code_GetArgString(a, 1);
  SetReal(r, Sprite_Replace(index, name, Code_GetArgInt32(a, 2), true, Set(a, 3), Set(a, 4), true,
                            Code_GetArgInt32(a, 5), Code_GetArgInt32(a, 6))
                 ? 1
                 : 0);
}

// ---- copies and deletion ----

void F_SpriteDelete(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // A missing sprite leaves this -1 in place, so scripts can tell it from a failed deletion, which
  // gives 0.
  SetReal(r, -1);
  const int32_t index = Code_GetArgInt32(a, 0);
  if (!Sprite_Exists(index)) return;
  SetReal(r, Sprite_Delete(index) ? 1 : 0);
}
// A missing sprite gives -1 without an error. Vector and skeleton sprites report an error instead
// and leave the result as the caller set it; otherwise the result is what Sprite_Duplicate
// returns.
void F_SpriteDuplicate(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const int32_t index = Code_GetArgInt32(a, 0);
  const CSprite* s = Sprite_Data(index);
  if (s == nullptr) {
    SetReal(r, -1);
    return;
  }
  if (s->type == kSpriteVector) {
    Code_ReportError("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (s->type == kSpriteSkeleton) {
    Code_ReportError("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  SetReal(r, Sprite_Duplicate(index));
}
// The checks shared by sprite_assign and sprite_merge, in their order; false after a report.
bool CheckPair(const char* op, const char* missing, const CSprite* d, const CSprite* s) {
  // This test has to come first because the later ones read the type through both pointers. The
  // caller's text goes in as an argument of "%s", so a percent sign in it would not be taken as a
  // format.
  if (d == nullptr || s == nullptr) {
    Code_ReportError("%s", missing);
    return false;
  }
  if (d->type == kSpriteVector) {
    Code_ReportError("%s: not supported for vector sprites - destination sprite is a vector sprite", op);
    return false;
  }
  // Both vector tests come before both skeleton tests. With a skeleton destination and a vector
  // source, the message is therefore about the vector source.
  if (s->type == kSpriteVector) {
    Code_ReportError("%s: not supported for vector sprites - source sprite is a vector sprite", op);
    return false;
  }
  if (d->type == kSpriteSkeleton) {
    Code_ReportError("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", op);
    return false;
  }
  if (s->type == kSpriteSkeleton) {
    Code_ReportError("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", op);
    return false;
  }
  return true;
}
// The pointers serve only for the shared checks; the assignment itself works on the two indices.
// CheckPair has already reported its own error when it returns false.
void F_SpriteAssign(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  const int32_t d = Code_GetArgInt32(a, 0), s = Code_GetArgInt32(a, 1);
  if (!CheckPair("sprite_assign", "Cannot assign to or from non-existing sprite", Sprite_Data(d), Sprite_Data(s)))
    return;
  if (!Sprite_Assign(d, s)) Code_ReportError("Error assigning a sprite.");
}
void F_SpriteMerge(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* d = Arg(a, 0);
  CSprite* s = Arg(a, 1);
  if (!CheckPair("sprite_merge", "Cannot merge to or from non-existing sprite", d, s)) return;
  // The source's frames go into the destination, and the source is passed only to be read from by
  // this builtin's contract with the script: the first argument is the sprite that grows.
  d->AddFromSprite(s);
}

// ---- saving ----

void F_SpriteSave(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  const char* name = Code_GetArgString(a, 2);
  const CSprite* s = Arg(a, 0);
  if (s == nullptr) return;
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_save: not supported for vector sprites");
    return;
  }
  // The frame bitmap is handed over to this function, which deletes it at the end whether or not a
  // file was written.
  TBitmap* bitmap = s->GetFrameBitmap(Code_GetArgInt32(a, 1));
  if (bitmap == nullptr) {
    DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  // The pixels start after the header at the front of the block. The size written to the PNG is
  // the sprite's, so the frame must hold width x height pixels of four bytes.
  const uint8_t* pixels = bitmap->Block() + kBitmapHeaderBytes;
  if (name != nullptr) write_png_file(name, pixels, s->width, s->height);
  delete bitmap;
}
void F_SpriteSaveStrip(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  const CSprite* s = Arg(a, 0);
  const char* name = Code_GetArgString(a, 1);
  if (s == nullptr || name == nullptr) return;
  if (s->type != kSpriteBitmap) {
    Code_ReportError("sprite_save_strip: not supported for vector sprites");
    return;
  }
  if (s->frameCount <= 0) return;
  // The product is taken in 64 bits: 50000 pixels times 50000 frames is 2,500,000,000, more than
  // an int32_t holds. The size check that follows must stay ahead of both the allocation and the
  // narrowing to int32_t in the final write.
  const int64_t stripWidth = int64_t(s->width) * s->frameCount;
  if (!Image_SizeAllowed(stripWidth, s->height)) return;
  // The strip starts as opaque black, so any part of a cell that a smaller frame bitmap doesn't
  // cover stays black with full alpha.
  std::vector<uint32_t> strip(size_t(stripWidth) * size_t(s->height), 0xFF000000u);
  for (int32_t i = 0; i < s->frameCount; ++i) {
    // One missing frame gives up the whole strip. The file is written only after the loop, so no
    // partial image is left on disk.
    if (s->bitmaps == nullptr || i >= s->bitmapCount || s->bitmaps[i] == nullptr) {
      DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
      return;
    }
    int32_t bytes = 0;
    const uint32_t* p = s->bitmaps[i]->GetData(&bytes);
    // The copy is clipped to the smaller of frame and sprite. A frame bitmap larger than the
    // sprite would otherwise run into the next cell or past the end of the strip.
    const int32_t w = std::min(s->bitmaps[i]->GetWidth(), s->width), h = std::min(s->bitmaps[i]->GetHeight(), s->height);
    // Source and strip have different row lengths, so rows are copied one at a time. With a width
    // of 32 and 3 frames the strip is 96 wide, and row 2 of frame 1 starts at pixel 2 x 96 + 32 =
    // 224.
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(&strip[size_t(y) * size_t(stripWidth) + size_t(i) * size_t(s->width)],
                  p + size_t(y) * size_t(s->bitmaps[i]->GetWidth()), size_t(w) * 4);
  }
  write_png_file(name, reinterpret_cast<const uint8_t*>(strip.data()), int32_t(stripWidth), s->height);
}

// ---- texture pages ----

// The texture id of a frame's handle: ids are -1 or at most the table's size; larger values are
// page entries.
int32_t FrameTexture(const CSprite* s, int32_t frame) {
  // The handle is 64 bits wide because it may carry the address of a page entry, whose tp is then
  // the texture id.
  const int64_t handle = s->GetFrameTPE(frame);
  if (handle == -1 || handle <= GR_Texture_Count()) return int32_t(handle);
  return reinterpret_cast<const TPageEntry*>(uintptr_t(handle))->tp;
}

// One sprite's pages onto (prefetch) or off (flush) the device; -1 for the sprite types that
// cannot, 0 otherwise. `what` begins the lines written.
int32_t MovePages(int32_t index, bool prefetch, const char* what, bool updateGroup) {
  const CSprite* s = Sprite_Data(index);
  char line[160];
  if (s == nullptr) {
    // The doubled percent sign leaves a %d in the finished line for DebugLine to fill, as in
    // "sprite_flush: Sprite id %d not found". The name passed in must therefore contain no percent
    // sign of its own.
    std::snprintf(line, sizeof line, "%s: Sprite id %%d not found\n", what);
    DebugLine(line, index);
    // A missing sprite counts as 0, not -1, so a multi call reports it and goes on to the next
    // element.
    return 0;
  }
  if (s->type == kSpriteVector) {
    std::snprintf(line, sizeof line, "%s: not supported for vector sprites (sprite id %%d)\n", what);
    DebugLine(line, index);
    return -1;
  }
  if (s->type == kSpriteSkeleton) {
    if (s->skeleton == nullptr) {
      std::snprintf(line, sizeof line, "%s: spine sprite does not have skeleton (sprite id %%d)\n", what);
      DebugLine(line, index);
      return -1;
    }
    // The group is that of the last page moved, and stays -1 when no page was.
    int32_t group = -1;
    const int32_t pages = g_SpriteNeighbours.skeletonPageCount(s->skeleton);
    for (int32_t n = 0; n < pages; ++n) {
      const int32_t id = g_SpriteNeighbours.skeletonPageTexture(s->skeleton, n);
      // An invalid atlas page is reported and skipped; the remaining pages are still moved.
      if (id == -1) {
        std::snprintf(line, sizeof line, "%s: spine sprite atlas texture not valid (sprite id %%d)\n", what);
        DebugLine(line, index);
        continue;
      }
      TextureEntry* e = prefetch ? GR_Texture_Get(id, true, true, false, false) : GR_Texture_GetEntry(id);
      // Borrowed textures are left where they are, as are entries that have no device object to
      // move.
      if (e == nullptr || e->object == nullptr || e->borrowed) continue;
      group = e->group;
      if (prefetch) Graphics::PrefetchTexture(e->object);
      else Graphics::FlushTexture(e->object);
    }
    if (updateGroup) TextureGroup_UpdateStatus(group);
    // This is -1 even after the pages have moved, and it is what makes MovePagesMulti stop at a
    // skeleton sprite.
    return -1;
  }
  int32_t group = -1;
  // Pages are visited by frame, so frames that share a texture page repeat the call for the same
  // texture.
  for (int32_t f = 0; f < s->frameCount; ++f) {
    const int32_t id = FrameTexture(s, f);
    TextureEntry* e = prefetch ? GR_Texture_Get(id, true, true, false, true) : GR_Texture_GetEntry(id);
    if (e == nullptr || e->object == nullptr || e->borrowed) continue;
    group = e->group;
    if (prefetch) Graphics::PrefetchTexture(e->object);
    else Graphics::FlushTexture(e->object);
  }
  // Only one group is updated per sprite, the one belonging to the last frame whose texture passed
  // the checks.
  if (updateGroup) TextureGroup_UpdateStatus(group);
  return 0;
}

void F_SpritePrefetch(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, -1);
  SetReal(r, MovePages(Code_GetArgInt32(a, 0), true, "sprite_prefetch", true));
}
void F_SpriteFlush(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, -1);
  // Pending vertices go out before the pages leave the device, because they may still refer to
  // those textures. For a missing sprite there is nothing to flush, and MovePages only writes its
  // line.
  if (Sprite_Exists(Code_GetArgInt32(a, 0))) VertexBuilder_Flush();
  SetReal(r, MovePages(Code_GetArgInt32(a, 0), false, "sprite_flush", false));
}
// The result is -1 from the start and becomes 0 only when the loop reaches the end. For a bitmap,
// a skeleton and another bitmap sprite, the first two are handled, the third is not, and the
// script gets -1. An empty array gives 0.
void MovePagesMulti(RValue* r, const RValue* a, bool prefetch) {
  SetReal(r, -1);
  const char* what = prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
  if (RValue_GetKind(&a[0]) != kKindArray) {
    DebugConsole->Output("%s: parameter should be array of sprite indices\n", what);
    return;
  }
  const RefDynamicArrayOfRValue* array = a[0].pRefArray;
  // Missing items are accepted only for an array of length 0, since the loop then never reads
  // them.
  if (array == nullptr || (array->m_length > 0 && array->m_items == nullptr)) {
    DebugConsole->Output("%s: array parameter invalid\n", what);
    return;
  }
  // One flush before the loop covers all the sprites, as nothing is drawn between them.
  if (!prefetch) VertexBuilder_Flush();
  for (int32_t i = 0; i < array->m_length; ++i) {
    const int32_t index = RValue_ToInt32(&array->m_items[i]);
    // Vector and skeleton sprites end the call; the elements after them are not visited.
    if (MovePages(index, prefetch, what, prefetch) < 0) return;
  }
  SetReal(r, 0);
}
void F_SpritePrefetchMulti(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { MovePagesMulti(r, a, true); }
void F_SpriteFlushMulti(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { MovePagesMulti(r, a, false); }

// ---- speed ----

void F_SpriteSetSpeed(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
  CSprite* s = Arg(a, 0);
  if (s == nullptr) {
    DebugLine("Sprite id %d not found\n", Code_GetArgInt32(a, 0));
    return;
  }
  s->playbackSpeed = Code_GetArgFloat(a, 1);
  s->playbackSpeedType = Code_GetArgInt32(a, 2);
  // A sprite with its own sequence keeps the speed in both places. PlaybackSpeed asks the sequence
  // afterwards, so without this call the getters could go on giving the old value.
  if (s->sequence != nullptr) g_SpriteNeighbours.setSequenceSpeed(s->sequence, s->playbackSpeed, s->playbackSpeedType);
}
// The sprite's playback speed and its type (its own sequence's when it has one); false, with the
// missing id reported, for no sprite.
bool PlaybackSpeed(RValue* a, float* speed, int32_t* type) {
  const CSprite* s = Arg(a, 0);
  if (s == nullptr) {
    DebugLine("Sprite id %d not found\n", Code_GetArgInt32(a, 0));
    return false;
  }
  *speed = s->playbackSpeed;
  *type = s->playbackSpeedType;
  // The sprite's own values are stored first and stand if the sequence's call leaves the outputs
  // alone.
  if (s->sequence != nullptr) g_SpriteNeighbours.sequenceSpeed(s->sequence, speed, type);
  return true;
}
void F_SpriteGetSpeedType(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, -1);
  float speed = 0;
  int32_t type = 0;
  // For a missing sprite PlaybackSpeed has already written the log line, and the -1 set above
  // remains the result.
  if (PlaybackSpeed(a, &speed, &type)) SetReal(r, type);
}
void F_SpriteGetSpeed(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, -1);
  float speed = 0;
  int32_t type = 0;
  if (PlaybackSpeed(a, &speed, &type)) SetReal(r, speed);
}

// ---- nine-slice ----

void SetObject(RValue* r, TdObjectBase* object) {
  // The old value must go before the pointer is overwritten. The object is stored as it is, not
  // copied, so the script and any other holder share it.
  RValue_FreeIfManaged(r);
  r->pObj = object;
  r->flags = 0;
  r->kind = kKindStruct;
}

void F_SpriteGetNineSlice(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
  if (argc != 1) {
    Code_ReportError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    SetReal(r, -1);
    return;
  }
  CSprite* s = Arg(a, 0);
  if (s == nullptr) {
    DebugLine("Sprite id %d not found\n", Code_GetArgInt32(a, 0));
    SetReal(r, -1);
    return;
  }
  // The settings are made on the first request and attached to the sprite. The script gets that
  // same object, so its later changes act on the sprite without a call to sprite_set_nineslice.
  if (s->nineSlice == nullptr) s->SetNineSlice(new CNineSliceData());
  SetObject(r, s->nineSlice);
}
void F_SpriteSetNineSlice(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
  // No path replaces this value, so the result is -1 after a successful change too.
  SetReal(r, -1);
  if (argc != 2) {
    Code_ReportError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  CSprite* s = Arg(a, 0);
  if (s == nullptr) {
    DebugLine("Sprite id %d not found\n", Code_GetArgInt32(a, 0));
    return;
  }
  const RValue* v = &a[1];
  // The kind is tested first so that a struct is never converted to a number. The number -1
  // detaches the sprite's settings.
  if (RValue_GetKind(v) != kKindStruct && RValue_ToInt32(v) == -1) {
    s->SetNineSlice(nullptr);
  } else if (RValue_GetKind(v) == kKindStruct && v->pObj != nullptr && v->pObj->m_kind == kObjNineSlice) {
    // The m_kind test in the condition is what makes this cast valid. Any other struct or value
    // falls through to the message, and the sprite keeps its settings.
    s->SetNineSlice(static_cast<CNineSliceData*>(v->pObj));
  } else {
    DebugConsole->Output(
        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  }
}
// The new object belongs to no sprite until a script passes it to sprite_set_nineslice.
void F_SpriteNineSliceCreate(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetObject(r, new CNineSliceData()); }

}  // namespace

void InitSpriteResourceFunctions() {
  // The generation is read once, here, so the game data header has to be loaded before
  // registration. Changing it later neither adds nor removes names.
  const bool second = GameData_Header().secondGeneration;
  // The number is the argument count of the builtin and must cover the highest index its function
  // reads: sprite_collision_mask reads 0 to 8 and is registered with 9.
  Function_Add("sprite_exists", F_SpriteExists, 1, true);
  Function_Add("sprite_get_name", F_SpriteGetName, 1, true);
  Function_Add("sprite_get_number", F_SpriteField<int32_t, &CSprite::frameCount>, 1, true);
  Function_Add("sprite_get_width", F_SpriteField<int32_t, &CSprite::width>, 1, true);
  Function_Add("sprite_get_height", F_SpriteField<int32_t, &CSprite::height>, 1, true);
  Function_Add("sprite_get_xoffset", F_SpriteField<int32_t, &CSprite::xOrigin>, 1, true);
  Function_Add("sprite_get_yoffset", F_SpriteField<int32_t, &CSprite::yOrigin>, 1, true);
  Function_Add("sprite_get_bbox_mode", F_SpriteField<int32_t, &CSprite::bboxMode>, 1, true);
  Function_Add("sprite_get_bbox_left", F_SpriteField<float, &CSprite::bboxLeft>, 1, true);
  Function_Add("sprite_get_bbox_right", F_SpriteField<float, &CSprite::bboxRight>, 1, true);
  Function_Add("sprite_get_bbox_top", F_SpriteField<float, &CSprite::bboxTop>, 1, true);
  Function_Add("sprite_get_bbox_bottom", F_SpriteField<float, &CSprite::bboxBottom>, 1, true);
  Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9, true);
  Function_Add("sprite_set_cache_size", F_SharedStub, 2, true);
  Function_Add("sprite_set_cache_size_ext", F_SharedStub, 3, true);
  Function_Add("font_set_cache_size", F_SharedStub, 2, true);
  Function_Add("sprite_get_tpe", F_SharedStub, 2, true);
  Function_Add("sprite_set_offset", F_SpriteSetOffset, 3, true);
  Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, true);
  Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5, true);
  Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, true);
  Function_Add("sprite_add", F_SpriteAdd, 6, true);
  Function_Add("sprite_add_ext", F_SpriteAddExt, 5, true);
  Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9, true);
  Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8, true);
  Function_Add("sprite_replace", F_SpriteReplace, 7, true);
  Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2, true);
  Function_Add("sprite_delete", F_SpriteDelete, 1, true);
  Function_Add("sprite_duplicate", F_SpriteDuplicate, 1, true);
  Function_Add("sprite_assign", F_SpriteAssign, 2, true);
  Function_Add("sprite_merge", F_SpriteMerge, 2, true);
  Function_Add("sprite_save", F_SpriteSave, 3, true);
  Function_Add("sprite_prefetch", F_SpritePrefetch, 1, true);
  Function_Add("sprite_prefetch_multi", F_SpritePrefetchMulti, 1, true);
  Function_Add("sprite_flush", F_SpriteFlush, 1, true);
  Function_Add("sprite_flush_multi", F_SpriteFlushMulti, 1, true);
  // For other game data these three names are not registered by this function, so a script can't
  // reach the speed functions through it.
  if (second) {
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3, true);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1, true);
    Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1, true);
  }
  Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1, true);
  Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2, true);
  Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0, true);
}
