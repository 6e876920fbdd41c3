// SkeletonAnimation_Function: the skeleton builtins and the animation subsystem's skeleton entries in
// the sprite, instance, drawing and graphics neighbour tables.
#include "anim/SkeletonAnimation_Function.h"

#include <algorithm>
#include <cmath>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Animation.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Hooks.h"
#include "anim/SkeletonAnimation_Skin.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include <string>
#include <vector>
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_SpriteInfo.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_TextureGroups.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"

namespace {

using builtins::SetBool;
using builtins::SetReal;

// ---- neighbour entries ----

CSkeletonSprite* CreateSkeleton(const SpriteSkeletonBlock& block, CSprite* sprite) {
  // The new record is checked with IsValid after loading and deleted if that fails, so the caller
  // gets either a usable record or null. On success the caller owns it and gives it back through
  // FreeSkeleton.
  auto* record = new CSkeletonSprite();
  constexpr uint32_t kPageImageVersion = 1;  // up to here one page image follows the texts
  // The block's version picks the reader. Version 1 or lower goes to LoadFromData, while version 2
  // and up goes to LoadFromDataPages, which is also given the sprite.
  if (block.version <= kPageImageVersion) CSkeletonSprite::LoadFromData(record, block);
  else CSkeletonSprite::LoadFromDataPages(record, block, sprite);
  if (record->IsValid()) return record;
  delete record;
  return nullptr;
}
// Instances' records of the skeleton go empty first: they pose over the sprite's data.
void FreeSkeleton(CSkeletonSprite* skeleton) {
  // The release needs skeleton->data, so it has to come before the delete. The null test guards
  // that read; deleting a null pointer does nothing, so null is accepted as a whole.
  if (skeleton != nullptr) Skeleton_ReleaseInstancesOf(skeleton->data);
  delete skeleton;
}
CSkeletonSprite* LoadSkeletonFile(const char* path) {
  // Same contract as CreateSkeleton, but reading from a path: a record that is not valid after
  // Load is deleted here and null is returned.
  auto* record = new CSkeletonSprite();
  CSkeletonSprite::Load(record, path);
  if (record->IsValid()) return record;
  delete record;
  return nullptr;
}

// Starts a skeleton load tied to a sprite load request. True means that the request exists and has
// its record, not that the skeleton turned out valid; that is tested later in TakeLoadedSkeleton.
bool StartSkeletonLoad(const char* path, int32_t sprite, int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  const int32_t id = SpriteLoad_StartSkeleton(path, sprite, xOrigin, yOrigin, prefetch);
  // A negative id means no request was started, so this returns before a record is allocated and
  // there is nothing to undo.
  if (id < 0) return false;
  auto* record = new CSkeletonSprite();
  {
    // The lock covers finding the request and storing the record in it, because the pointer
    // returned by FindSpriteRequest belongs to the shared manager. It is released at the end of
    // this block, before Load runs.
    MutexLock lock(g_TextureLoadManager->Lock());
    SpriteLoadRequest* r = g_TextureLoadManager->FindSpriteRequest(id);
    // The request may no longer be found by its id. Nothing else holds the record at that point,
    // so it has to be deleted here or it would leak.
    if (r == nullptr) {
      delete record;
      return false;
    }
    // From here the request holds the record. It leaves either through TakeLoadedSkeleton, which
    // clears this field, or through FreeRequestSkeleton, so this function must not delete it any
    // more.
    r->skeleton = record;
  }
  // Passing the request id is what sets this call apart from the one in LoadSkeletonFile; it links
  // the loading to the request registered above. An invalid outcome is not handled here, since the
  // request already holds the record.
  CSkeletonSprite::Load(record, path, id);
  return true;
}
// Moves a finished record out of its request to the caller. On null the request keeps whatever it
// held, and the caller has gained nothing to free.
CSkeletonSprite* TakeLoadedSkeleton(SpriteLoadRequest* r) {
  auto* record = static_cast<CSkeletonSprite*>(r->skeleton);
  // The page textures are created first, and the record is looked at only if that worked. Because
  // the tests are joined with ||, swapping them would skip the texture step for a missing or
  // invalid record.
  if (!SkeletonSprite_CreatePageTextures(r->id) || record == nullptr || !record->IsValid()) return nullptr;
  // Clearing the field completes the handover. If it stayed set, freeing the request through
  // FreeRequestSkeleton would delete a record that the caller now uses.
  r->skeleton = nullptr;
  return record;
}
int32_t PageCount(const CSkeletonSprite* skeleton) { return skeleton->GetAtlasPageCount(); }
int32_t PageTexture(const CSkeletonSprite* skeleton, int32_t n) { return skeleton->GetAtlasPageTexture(n); }
// The request stores its skeleton as an untyped pointer, so the cast is needed for delete to run
// the CSkeletonSprite destructor.
void FreeRequestSkeleton(void* skeleton) { delete static_cast<CSkeletonSprite*>(skeleton); }

// Builds the per-instance skeleton for a sprite index, or returns null if the index has no sprite,
// the sprite is of another type, or its record is missing or invalid. The result is freed through
// FreeInstanceSkeleton.
CSkeletonInstance* CreateInstanceSkeleton(CInstance*, int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Data(spriteIndex);
  if (sprite == nullptr || sprite->type != kSpriteSkeleton || sprite->skeleton == nullptr ||
      !sprite->skeleton->IsValid())
    return nullptr;
  return new CSkeletonInstance(sprite->skeleton);
}
// The instance's frame count is that of track 0, the same track that ResetToFrameZero rewinds
// together with the image index.
float InstanceFrameCount(CSkeletonInstance* skeleton, int32_t sprite) {
  return skeleton->GetTrackFrameCount(Sprite_Data(sprite), 0);
}
void ScaleInstanceFrame(CSkeletonInstance* skeleton, float ratio) { skeleton->ScaleFrame(ratio); }
void FreeInstanceSkeleton(CSkeletonInstance* skeleton) { delete skeleton; }
// The copy starts from an instance built on no sprite skeleton, and CopyFrom fills it from the
// source. What CopyFrom returns is handed to the caller.
CSkeletonInstance* CopyInstanceSkeleton(const CSkeletonInstance* source) {
  return (new CSkeletonInstance(nullptr))->CopyFrom(source);
}

// Draws nothing, without an error, when the sprite has no record or an invalid one, so callers
// need not test for it.
void DrawSpriteSkeleton(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, float alpha) {
  if (sprite->skeleton != nullptr && sprite->skeleton->IsValid())
    sprite->skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
}

// Length of the sprite's first animation in frames: its duration times the sprite's rate. A
// duration of 1.5 at a rate of 30 gives 45. It is 0 if there is no sprite, record, data or
// animation, and the tests run in that order so that each pointer is known before it is followed.
float FirstAnimationFrames(const CSprite* sprite) {
  if (sprite == nullptr || sprite->skeleton == nullptr || sprite->skeleton->data == nullptr ||
      sprite->skeleton->data->animations.empty())
    return 0;
  return float(sprite->skeleton->data->animations[0]->duration * Skeleton_SpriteRate(sprite));
}

// ---- builtins ----

CInstance* SelfInstance(CInstance* self) {
  // The self pointer of a builtin may refer to another kind of object than an instance, so it is
  // viewed as the common base and its kind is read first. Any other kind, or null, becomes null
  // and must not be used as a CInstance.
  auto* object = reinterpret_cast<TdObjectBase*>(self);
  return object != nullptr && object->m_kind == kObjInstance ? self : nullptr;
}
// The gate for the builtins that act on the calling instance. A non-null result also proves that
// self is a real instance, which is why SelfSprite can read self->i_spriteindex without a test.
// Call SelfSprite only after this has succeeded.
CSkeletonInstance* SelfSkeleton(CInstance* self) {
  CInstance* instance = SelfInstance(self);
  return instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
}
// The sprite whose rate the instance's skeleton frames are counted in.
const CSprite* SelfSprite(CInstance* self) { return Sprite_Data(self->i_spriteindex); }
// Reads a string argument and turns a null text into an empty one, so the skeleton methods get a
// real string. Use NameOrNull where a missing name has to differ from an empty one.
const char* Text(const RValue* args, int32_t i) {
  const char* text = Code_GetArgString(args, i);
  return text != nullptr ? text : "";
}
int32_t Int(const RValue* args, int32_t i) { return RValue_ToInt32(&args[i]); }
float Float(const RValue* args, int32_t i) { return float(RValue_ToReal(&args[i])); }

// An animation that could not be set on track 0 leaves the instance at frame 0.
void ResetToFrameZero(CInstance* self, CSkeletonInstance* skeleton) {
  // The instance's image index and the frame of track 0 are set together; changing just one would
  // leave the two disagreeing.
  self->i_imageindex = 0;
  skeleton->SetTrackFrame(SelfSprite(self), 0, 0);
}

void F_SkeletonAnimationSet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  // The result tells whether the caller has a skeleton. An animation name that cannot be set still
  // gives 1 and shows itself through the reset to frame 0.
  SetReal(result, skeleton != nullptr ? 1 : 0);
  if (skeleton == nullptr) return;
  // The loop flag is optional and defaults to true. The argc test comes first so that args[1] is
  // not read when it was not passed.
  const bool loop = argc < 2 || RValue_ToBool(&args[1]);
  if (!skeleton->SetAnimation(Text(args, 0), loop, self)) ResetToFrameZero(self, skeleton);
}

// skeleton_animation_get and skeleton_animation_get_ext: the track is read only from one argument.
void F_SkeletonAnimationGet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  // Both builtins share this handler. skeleton_animation_get is registered with 0 arguments and so
  // reports track 0, while the _ext form passes one argument, the track number.
  const int32_t track = argc == 1 ? Int(args, 0) : 0;
  // Without a skeleton the result is an empty string, so scripts get a string in both cases.
  Code_InitString(result, skeleton != nullptr ? skeleton->GetTrackAnimationName(track) : "");
}

void F_SkeletonAnimationMix(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  // The result starts at -1 and becomes 1 once the skeleton has been found and the mix set. Many
  // handlers below use the same pattern, with -1 standing for a caller that has no skeleton.
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->SetMix(Text(args, 0), Text(args, 1), Float(args, 2));
  SetReal(result, 1);
}

void F_SkeletonAnimationSetExt(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t track = Int(args, 1);
  // Loop is the third argument here, after name and track, so the default of true applies below
  // three arguments.
  const bool loop = argc < 3 || RValue_ToBool(&args[2]);
  // A failure resets the instance only for track 0, because the image index is tied to that track.
  // A failed set on track 2, for example, leaves the image index and track 0 alone. The result is
  // 1 in either case.
  if (!skeleton->SetAnimationExt(Text(args, 0), track, loop, self) && track == 0) ResetToFrameZero(self, skeleton);
  SetReal(result, 1);
}

void F_SkeletonAnimationGetDuration(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  // This is the duration as the skeleton reports it. GetAnimationFrames below is also given the
  // sprite, because a frame count depends on the sprite's rate. Both give 0 without a skeleton.
  SetReal(result, skeleton != nullptr ? skeleton->GetAnimationDuration(Text(args, 0)) : 0);
}

void F_SkeletonAnimationGetFrames(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetReal(result, skeleton != nullptr ? skeleton->GetAnimationFrames(SelfSprite(self), Text(args, 0)) : 0);
}

void F_SkeletonAnimationClear(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->ClearTrack(Int(args, 0));
  // Success is 0 here and -1 means no skeleton, unlike the set and mix handlers, which report 1.
  // SkeletonAnimationSetFrame follows the same convention.
  SetReal(result, 0);
}

void F_SkeletonAnimationGetFrame(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  // The sprite is passed along because the frame is counted at its rate. -1 stays as the result
  // when the caller has no skeleton.
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    SetReal(result, skeleton->GetTrackFrame(SelfSprite(self), Int(args, 0)));
}

void F_SkeletonAnimationSetFrame(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->SetTrackFrame(SelfSprite(self), Int(args, 0), Float(args, 1));
  SetReal(result, 0);
}

void F_SkeletonAnimationIsLooping(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  // Without a skeleton this is false, so a script cannot tell that case from a track that does not
  // loop.
  SetBool(result, skeleton != nullptr && skeleton->IsTrackLooping(Int(args, 0)));
}

void F_SkeletonAnimationIsFinished(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  // Three outcomes are possible: the real -1 without a skeleton, otherwise a boolean true or
  // false.
  if (CSkeletonInstance* skeleton = SelfSkeleton(self)) SetBool(result, skeleton->IsTrackFinished(Int(args, 0)));
}

void F_SkeletonAnimationGetPosition(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t track = Int(args, 0);
  const CSprite* sprite = SelfSprite(self);
  // Count and frame are both cut to whole frames before dividing, so the position moves in steps
  // of 1/n. With a count of 30.4 and a frame of 15.7 the result is 15 / 30 = 0.5.
  const double n = std::trunc(skeleton->GetTrackFrameCount(sprite, track));
  // A track with less than one whole frame has no position. Returning here keeps the -1 and avoids
  // dividing by zero.
  if (n == 0) return;
  const double f = std::trunc(skeleton->GetTrackFrame(sprite, track));
  // The clamp keeps the position within 0 to 1 even if the track reports a frame beyond its count.
  SetReal(result, std::clamp(f / n, 0.0, 1.0));
}

void F_SkeletonAnimationSetPosition(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const double position = RValue_ToReal(&args[1]);
  // Only the fractional part counts, so positions wrap around: 1.25 becomes 0.25, and 1.0 becomes
  // 0, the start rather than the end. trunc rounds toward zero, so -0.25 stays negative and the
  // next line lifts it to 0.75.
  double fraction = position - std::trunc(position);
  if (fraction < 0) fraction += 1;
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t track = Int(args, 0);
  const CSprite* sprite = SelfSprite(self);
  const double n = std::trunc(skeleton->GetTrackFrameCount(sprite, track));
  if (n == 0) return;
  // Turns the fraction into a whole frame from 0 to n - 1: with 30 frames, 0.75 gives trunc(22.5)
  // = 22. The upper limit matters for a tiny negative position, where adding 1 can round to
  // exactly 1.0 and would otherwise give frame n.
  const double frame = std::clamp(std::trunc(n * fraction), 0.0, n - 1);
  skeleton->SetTrackFrame(sprite, track, float(frame));
}

void F_SkeletonAnimationGetEventFrames(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  // Count and pointer start out empty, so a caller without a skeleton takes the same path as an
  // animation without matching events.
  int32_t count = 0;
  float* frames = nullptr;
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    frames = skeleton->GetEventFrames(SelfSprite(self), Text(args, 0), Text(args, 1), &count);
  RValue_MakeArray(result);
  // The array has at least one element. With no events it holds a single -1, so scripts must check
  // the first value before using it as a frame.
  const int32_t n = count > 0 ? count : 1;
  // The frames are copied into the script array only if it could grow. When count is 0 the
  // conditional picks -1 and frames, which may be null, is not read.
  if (result->pRefArray->Grow(n))
    for (int32_t i = 0; i < n; ++i) RValue_InitReal(result->pRefArray->GetItem(i), count > 0 ? frames[i] : -1.0);
  // GetEventFrames hands over an array that has to be released here, after the copy. This line
  // also runs when Grow fails, and deleting null is harmless.
  delete[] frames;
}

// ---- skins and attachments ----

const char* NameOrNull(const RValue* args, int32_t argc, int32_t i) {
  // An argument that was not passed, or is not a string, means no name, so a script can pass a
  // number such as -1 to leave a name out. The index test comes first because args[i] may not
  // exist.
  if (i >= argc || RValue_GetKind(&args[i]) != kKindString) return nullptr;
  return Code_GetArgString(args, i);
}

void F_SkeletonSkinSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  // The argument may be a skin object, as returned by skeleton_skin_create, or a skin name. The
  // object's kind is checked before the cast, since other objects can be passed too; those fall
  // through to the lookup by name.
  TdObjectBase* object = builtins::ObjectOf(&args[0]);
  if (object != nullptr && object->m_kind == kObjSkeletonSkin) {
    skeleton->SetSkin(static_cast<CSkeletonSkin*>(object));
    return;
  }
  skeleton->SetSkinByName(Text(args, 0));
  SetReal(result, 1);
}

void F_SkeletonSkinGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  Code_InitString(result, skeleton != nullptr ? skeleton->GetSkinName() : "");
}

void F_SkeletonSkinCreate(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  // The result stays undefined unless a skin is created, so a script can test for failure.
  RValue_InitUndefined(result);
  if (RValue_GetKind(&args[1]) != kKindArray) {
    Code_ReportError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                     RValue_KindName(&args[1]));
    return;
  }
  RefDynamicArrayOfRValue* array = args[1].pRefArray;
  std::vector<std::string> names;
  // An array value without storage counts as empty. The call then goes on with an empty list of
  // names.
  const int32_t n = array != nullptr ? array->m_length : 0;
  for (int32_t i = 0; i < n; ++i) {
    const RValue* item = array->GetItem(i);
    if (RValue_GetKind(item) != kKindString) {
      Code_ReportError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                       RValue_KindName(item));
      // A wrong element is reported and left out while the loop goes on. With "a", 5, "b" the skin
      // is made from "a" and "b".
      continue;
    }
    names.emplace_back(RValue_GetStringText(item));
  }
  // The skeleton is looked up after the arguments have been checked, so type errors are reported
  // even when the caller has no skeleton.
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  // The pointers are collected in a second pass, once names is complete. Taking them while names
  // still grows would be an error: a reallocation moves the strings, and short ones keep their
  // text inside the string object. names must also outlive the CreateSkin call.
  std::vector<const char*> texts;
  for (const std::string& name : names) texts.push_back(name.c_str());
  builtins::SetStruct(result, skeleton->CreateSkin(Text(args, 0), texts.data(), int32_t(texts.size())));
}

void F_SkeletonAttachmentSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const char* slot = Text(args, 0);
  std::string name;
  bool none = false;
  // The second argument has three forms: a string names the attachment, the index of an existing
  // sprite stands for an attachment with that sprite's name, and any other index empties the slot.
  if (RValue_GetKind(&args[1]) == kKindString) {
    name = Text(args, 1);
  } else if (const CSprite* sprite = Sprite_Data(Int(args, 1))) {
    name = sprite->name != nullptr ? sprite->name : "";
    // The attachment is created from the sprite only if the slot has none by that name, so
    // repeated calls with one sprite reuse it. It takes frame 0 and the sprite's own origin, with
    // scale 1, no rotation and full alpha.
    if (!skeleton->FindAttachment(slot, name.c_str(), false))
      skeleton->CreateAttachmentFromSprite(name.c_str(), sprite, 0, float(sprite->xOrigin), float(sprite->yOrigin), 1,
                                           1, 0, 0xFFFFFFFF, 1, false);
  } else {
    none = true;
  }
  // Null is passed for an emptied slot, which differs from an empty string: a sprite without a
  // name still sends "".
  skeleton->SetSlotAttachment(slot, none ? nullptr : name.c_str(), false);
  SetReal(result, 1);
}

void F_SkeletonAttachmentGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  Code_InitString(result, skeleton != nullptr ? skeleton->GetSlotAttachmentName(Text(args, 0)) : "");
}

// skeleton_attachment_create and _replace, plain and with a colour.
void AttachmentCreate(RValue* result, CInstance* self, RValue* args, bool coloured, bool replace) {
  // Shared body of the four create and replace builtins. coloured says whether arguments 8 and 9
  // exist, and replace is passed through to CreateAttachmentFromSprite.
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  const int32_t spriteIndex = Int(args, 1), frame = Int(args, 2);
  // Sprite_Exists is tested before Sprite_Data, so the sprite pointer below is used without a null
  // test. A negative frame is refused here as well, and the result stays -1.
  if (skeleton == nullptr || !Sprite_Exists(spriteIndex) || frame < 0) return;
  const CSprite* sprite = Sprite_Data(spriteIndex);
  // Attachments are made from bitmap sprites only. Other types, skeleton sprites included, are
  // reported on the console by name and leave -1.
  if (sprite->type != kSpriteBitmap) {
    OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                          sprite->name != nullptr ? sprite->name : "");
    return;
  }
  // The plain forms are registered with 8 arguments, indexes 0 to 7, so indexes 8 and 9 may be
  // read only when coloured is set. Otherwise all colour bits are set and alpha is 1.
  const uint32_t colour = coloured ? uint32_t(RValue_ToInt32(&args[8])) : 0xFFFFFFFFu;
  const float alpha = coloured ? Float(args, 9) : 1.0f;
  skeleton->CreateAttachmentFromSprite(Text(args, 0), sprite, frame, Float(args, 3), Float(args, 4), Float(args, 5),
                                       Float(args, 6), Float(args, 7), colour, alpha, replace);
  SetReal(result, 1);
}
void F_SkeletonAttachmentCreate(RValue* r, CInstance* self, CInstance*, int32_t, RValue* a) {
  AttachmentCreate(r, self, a, false, false);
}
void F_SkeletonAttachmentCreateColour(RValue* r, CInstance* self, CInstance*, int32_t, RValue* a) {
  AttachmentCreate(r, self, a, true, false);
}
void F_SkeletonAttachmentReplace(RValue* r, CInstance* self, CInstance*, int32_t, RValue* a) {
  AttachmentCreate(r, self, a, false, true);
}
void F_SkeletonAttachmentReplaceColour(RValue* r, CInstance* self, CInstance*, int32_t, RValue* a) {
  AttachmentCreate(r, self, a, true, true);
}

void F_SkeletonAttachmentDestroy(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  // Trying to destroy an unknown attachment only writes to the debug console. The result is
  // undefined either way, so the script sees no difference.
  if (!skeleton->RemoveCustomAttachment(Text(args, 0)))
    DebugConsole->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                         Text(args, 0));
}

void F_SkeletonAttachmentExists(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  // The lookup passes no slot name, unlike the one in F_SkeletonAttachmentSet. Undefined means the
  // caller has no skeleton, while false means the attachment was not found.
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    SetBool(result, skeleton->FindAttachment(nullptr, Text(args, 0), true));
}

// ---- bones and slots ----

template <bool (CSkeletonInstance::*Op)(const char*, int32_t)>
void F_SkeletonBone(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  // Op is the member function chosen when the builtin is registered, so one handler serves all
  // four bone builtins. The result is -1 without a skeleton, 0 if the operation fails and 1 if it
  // succeeds.
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    SetReal(result, (skeleton->*Op)(Text(args, 0), Int(args, 1)) ? 1 : 0);
}

void F_SkeletonSlotColourSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  // Colour and alpha are stored by separate calls, matching the separate getters below. Neither
  // outcome is checked: 1 means that the caller had a skeleton.
  skeleton->SetSlotColour(Text(args, 0), uint32_t(RValue_ToInt32(&args[1])));
  skeleton->SetSlotAlpha(Text(args, 0), Float(args, 2));
  SetReal(result, 1);
}

void F_SkeletonSlotColourGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (CSkeletonInstance* skeleton = SelfSkeleton(self)) {
    // The value is read as 64 bits so that a negative one can mean no colour without clashing with
    // any 32-bit colour. That case is returned as 4294967295, which is 0xFFFFFFFF, so it differs
    // from the -1 given without a skeleton.
    const int64_t colour = skeleton->GetSlotColour(Text(args, 0));
    SetReal(result, colour < 0 ? 4294967295.0 : double(colour));
  }
}

void F_SkeletonSlotAlphaGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (CSkeletonInstance* skeleton = SelfSkeleton(self)) SetReal(result, skeleton->GetSlotAlpha(Text(args, 0)));
}

void F_SkeletonSlotDataInstance(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->ListSlotData(Int(args, 0));
  SetReal(result, 1);
}

void F_SkeletonCollisionDrawSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  // The flag belongs to this instance's skeleton, so other instances with the same sprite are not
  // affected.
  skeleton->drawCollision = RValue_ToBool(&args[0]);
  SetReal(result, 1);
}

void F_SkeletonFindSlot(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t list = Int(args, 2);
  {
    // The lock covers just the test that the list exists and is released at the end of the block.
    // The list pointer is therefore not kept; the search below gets the list's id instead.
    DsLock lock;
    if (DsList_Get(list) == nullptr) return;
  }
  CSprite* sprite = Sprite_Data(self->i_spriteindex);
  if (sprite == nullptr || sprite->skeleton == nullptr) return;
  // The search uses the instance's own pose, meaning its frame, position, scale and angle, so the
  // point in arguments 0 and 1 is tested against the skeleton as that instance shows it. What is
  // found goes to the list, and the builtin's result stays undefined.
  const CSkeletonInstance::Pose pose = Skeleton_InstancePose(self, skeleton);
  sprite->skeleton->FindSlotsAtPoint(self, nullptr, nullptr, pose.frame, pose.x, pose.y, pose.xscale, pose.yscale,
                                     pose.angle, Float(args, 0), Float(args, 1), list);
}

// ---- lists of a skeleton sprite ----

const CSkeletonSprite* SkeletonOf(const RValue* args, const char* builtin) {
  // Used by the builtins that take a sprite as their first argument and do not depend on the
  // calling instance. Unlike DrawnSkeleton, which gives null silently, it reports an error under
  // the builtin's name.
  const CSprite* sprite = Sprite_Data(RValue_ToInt32(&args[0]));
  if (sprite == nullptr || sprite->type != kSpriteSkeleton || sprite->skeleton == nullptr) {
    Code_ReportError("%s: Sprite is not a Skeleton", builtin);
    return nullptr;
  }
  return sprite->skeleton;
}

template <void (CSkeletonSprite::*List)(int32_t) const>
void ListBuiltin(RValue* result, RValue* args, const char* name) {
  // The result is -1 whether or not the sprite has a skeleton, so scripts have to look at the list
  // itself. List is the member function that fills it, fixed at compile time by each wrapper
  // below.
  SetReal(result, -1);
  if (const CSkeletonSprite* skeleton = SkeletonOf(args, name)) (skeleton->*List)(Int(args, 1));
}
void F_SkeletonAnimationList(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  ListBuiltin<&CSkeletonSprite::ListAnimations>(r, a, "skeleton_animation_list");
}
void F_SkeletonSkinList(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  ListBuiltin<&CSkeletonSprite::ListSkins>(r, a, "skeleton_skin_list");
}
void F_SkeletonBoneList(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  ListBuiltin<&CSkeletonSprite::ListBones>(r, a, "skeleton_bone_list");
}
void F_SkeletonSlotList(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  ListBuiltin<&CSkeletonSprite::ListSlots>(r, a, "skeleton_slot_list");
}
void F_SkeletonSlotData(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  const CSkeletonSprite* skeleton = SkeletonOf(args, "skeleton_slot_map");
  if (skeleton == nullptr) return;
  {
    // As in F_SkeletonFindSlot, the list is tested under the lock and then passed on by id. A
    // missing list gives -1, and 1 is returned once ListSlotData has run.
    DsLock lock;
    if (DsList_Get(Int(args, 1)) == nullptr) return;
  }
  skeleton->ListSlotData(Int(args, 1));
  SetReal(result, 1);
}

// ---- bounds ----

void RealArray(RValue* result, const double* values, int32_t n) {
  // The result becomes an array first and is then filled. If Grow fails, the script still gets an
  // array value, without the numbers.
  RValue_MakeArray(result);
  if (result->pRefArray->Grow(n))
    for (int32_t i = 0; i < n; ++i) RValue_InitReal(result->pRefArray->GetItem(i), values[i]);
}

void F_SkeletonGetMinMax(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  // The box starts as zeros, so the script gets four numbers in the order min x, min y, max x, max
  // y even without a skeleton or bounds.
  double box[4] = {0, 0, 0, 0};
  // These have no value until GetBoundsMinMax returns true, which is why they are copied into box
  // only inside that test.
  float minX, minY, maxX, maxY;
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    if (skeleton->GetBoundsMinMax(&minX, &minY, &maxX, &maxY)) box[0] = minX, box[1] = minY, box[2] = maxX, box[3] = maxY;
  RealArray(result, box, 4);
}

void F_SkeletonGetNumBounds(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetReal(result, skeleton != nullptr ? skeleton->GetBoundsCount() : 0);
}

void F_SkeletonGetBounds(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const char* name = "";
  int32_t n = 0;
  // Points at the coordinates found by GetBoundsPolygon. Unlike the event frames above, they are
  // not released here.
  const float* values = nullptr;
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  const bool found = skeleton != nullptr && skeleton->GetBoundsPolygon(Int(args, 0), &name, &n, &values);
  RValue_MakeArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  // A failed lookup is treated as zero points whatever the call left in n, so values, which may
  // still be null, is not read below.
  if (!found) n = 0;
  // The layout is the point count, the name, then x and y for each point. Four points take 2 + 2 *
  // 4 = 10 elements; with nothing found the array is 0 and an empty string.
  if (!array->Grow(2 + 2 * n)) return;
  RValue_InitReal(array->GetItem(0), n);
  Code_InitString(array->GetItem(1), found ? name : "");
  for (int32_t i = 0; i < 2 * n; ++i) RValue_InitReal(array->GetItem(2 + i), values[i]);
}

// ---- drawing ----

CSkeletonSprite* DrawnSkeleton(const RValue* args) {
  // Finds the record to draw from the sprite index in argument 0. Anything that is not a skeleton
  // sprite with a valid record gives null, and the draw builtins then do nothing.
  CSprite* sprite = Sprite_Data(RValue_ToInt32(&args[0]));
  if (sprite == nullptr || sprite->type != kSpriteSkeleton || sprite->skeleton == nullptr ||
      !sprite->skeleton->IsValid())
    return nullptr;
  return sprite->skeleton;
}

void F_DrawSkeleton(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CSkeletonSprite* skeleton = DrawnSkeleton(args);
  if (skeleton == nullptr) return;
  CInstance* instance = SelfInstance(self);
  // The calling instance is passed on only when its own sprite is the one being drawn. An instance
  // with sprite 5 that draws sprite 7 passes null, so its state is not applied to a foreign
  // skeleton.
  if (instance != nullptr && instance->i_spriteindex != Int(args, 0)) instance = nullptr;
  // The two names may be null, either because they were left out or because they are not strings.
  // The result stays -1 after drawing too, as in the other draw builtins.
  skeleton->DrawAnimation(NameOrNull(args, argc, 1), NameOrNull(args, argc, 2), Float(args, 3), Float(args, 4),
                          Float(args, 5), Float(args, 6), Float(args, 7), Float(args, 8),
                          uint32_t(RValue_ToInt32(&args[9])), Float(args, 10), instance, Sprite_Data(Int(args, 0)));
}

void F_DrawSkeletonTime(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // Takes the same argument positions as draw_skeleton, but no instance is passed, so the drawing
  // does not depend on who calls it.
  if (CSkeletonSprite* skeleton = DrawnSkeleton(args))
    skeleton->DrawTime(NameOrNull(args, argc, 1), NameOrNull(args, argc, 2), Float(args, 3), Float(args, 4),
                       Float(args, 5), Float(args, 6), Float(args, 7), Float(args, 8),
                       uint32_t(RValue_ToInt32(&args[9])), Float(args, 10), Sprite_Data(Int(args, 0)));
}

void F_DrawSkeletonInstance(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  const int32_t id = Int(args, 0);
  // A negative id is not looked up at all and ends in the same message as an id that is not found.
  CInstance* instance = id >= 0 ? Instance_FindById(id) : nullptr;
  if (instance == nullptr) {
    DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  CSkeletonInstance* source = instance->GetSkeletonInstance();
  if (source == nullptr) {
    DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
    return;
  }
  CSprite* sprite = Sprite_Data(instance->i_spriteindex);
  // The instance has a skeleton, but its current sprite index is looked up separately and may be
  // missing or of another type, so it is tested before its record is used.
  if (sprite == nullptr || sprite->type != kSpriteSkeleton || sprite->skeleton == nullptr) return;
  // The sprite's record does the drawing while source, the other instance's skeleton, supplies the
  // state. Position, scale, angle, colour and alpha come from the arguments, not from that
  // instance.
  sprite->skeleton->DrawInstance(source, NameOrNull(args, argc, 1), NameOrNull(args, argc, 2), Float(args, 3),
                                 Float(args, 4), Float(args, 5), Float(args, 6), Float(args, 7), Float(args, 8),
                                 uint32_t(RValue_ToInt32(&args[9])), Float(args, 10), sprite);
}

void F_DrawSkeletonCollision(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // This builtin takes one name instead of two, so every later argument sits one place earlier
  // than in draw_skeleton: the numbers start at index 2 and the colour is at 8, the last of nine.
  if (CSkeletonSprite* skeleton = DrawnSkeleton(args))
    skeleton->DrawCollision(NameOrNull(args, argc, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                            Float(args, 5), Float(args, 6), Float(args, 7), uint32_t(RValue_ToInt32(&args[8])),
                            Sprite_Data(Int(args, 0)));
}

void F_DrawEnableSkeletonBlendmodes(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  // The switch is global, so it applies to all skeletons rather than to the calling instance. It
  // is read back by the getter below.
  g_SkeletonBlendModes = RValue_ToBool(&args[0]);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, g_SkeletonBlendModes ? 1 : 0);
}

}  // namespace

// Ties the script names to the handlers. The number is the argument count and has to cover the
// indexes a handler reads without testing argc: draw_skeleton reads up to args[10] and so is
// registered with 11.
void Skeleton_RegisterBuiltins() {
  // Registered with 1 although the handler also accepts a loop flag, which it reads only if argc
  // shows that it was passed. skeleton_animation_set_ext treats its third argument the same way.
  Function_Add("skeleton_animation_set", F_SkeletonAnimationSet, 1, true);
  Function_Add("skeleton_animation_get", F_SkeletonAnimationGet, 0, true);
  Function_Add("skeleton_animation_mix", F_SkeletonAnimationMix, 3, true);
  Function_Add("skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2, true);
  // Shares its handler with skeleton_animation_get. The registered counts, 0 and 1, are what lets
  // that handler tell the two apart.
  Function_Add("skeleton_animation_get_ext", F_SkeletonAnimationGet, 1, true);
  Function_Add("skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1, true);
  Function_Add("skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1, true);
  Function_Add("skeleton_animation_clear", F_SkeletonAnimationClear, 1, true);
  Function_Add("skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1, true);
  Function_Add("skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2, true);
  Function_Add("skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1, true);
  Function_Add("skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1, true);
  Function_Add("skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1, true);
  Function_Add("skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2, true);
  Function_Add("skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2, true);
  Function_Add("skeleton_skin_set", F_SkeletonSkinSet, 2, true);
  Function_Add("skeleton_skin_get", F_SkeletonSkinGet, 2, true);
  Function_Add("skeleton_skin_create", F_SkeletonSkinCreate, 2, true);
  Function_Add("skeleton_attachment_set", F_SkeletonAttachmentSet, 2, true);
  Function_Add("skeleton_attachment_get", F_SkeletonAttachmentGet, 2, true);
  Function_Add("skeleton_attachment_create", F_SkeletonAttachmentCreate, 8, true);
  Function_Add("skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10, true);
  // The two spellings, colour and color, share one handler. Keep the argument counts of such a
  // pair equal, since the handler cannot tell which name was called.
  Function_Add("skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10, true);
  Function_Add("skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8, true);
  Function_Add("skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10, true);
  Function_Add("skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10, true);
  Function_Add("skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1, true);
  Function_Add("skeleton_attachment_exists", F_SkeletonAttachmentExists, 1, true);
  // The template argument selects the operation, so each of these four lines creates its own
  // handler function.
  Function_Add("skeleton_bone_data_get", F_SkeletonBone<&CSkeletonInstance::GetBoneData>, 2, true);
  Function_Add("skeleton_bone_data_set", F_SkeletonBone<&CSkeletonInstance::SetBoneData>, 2, true);
  Function_Add("skeleton_bone_state_get", F_SkeletonBone<&CSkeletonInstance::GetBoneState>, 2, true);
  Function_Add("skeleton_bone_state_set", F_SkeletonBone<&CSkeletonInstance::SetBoneState>, 2, true);
  Function_Add("skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3, true);
  Function_Add("skeleton_slot_color_set", F_SkeletonSlotColourSet, 3, true);
  Function_Add("skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1, true);
  Function_Add("skeleton_slot_color_get", F_SkeletonSlotColourGet, 1, true);
  Function_Add("skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1, true);
  Function_Add("skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1, true);
  Function_Add("skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1, true);
  Function_Add("skeleton_find_slot", F_SkeletonFindSlot, 3, true);
  Function_Add("skeleton_animation_list", F_SkeletonAnimationList, 2, true);
  Function_Add("skeleton_skin_list", F_SkeletonSkinList, 2, true);
  Function_Add("skeleton_bone_list", F_SkeletonBoneList, 2, true);
  Function_Add("skeleton_slot_list", F_SkeletonSlotList, 2, true);
  Function_Add("skeleton_slot_data", F_SkeletonSlotData, 2, true);
  Function_Add("skeleton_get_minmax", F_SkeletonGetMinMax, 0, true);
  Function_Add("skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0, true);
  Function_Add("skeleton_get_bounds", F_SkeletonGetBounds, 1, true);
  Function_Add("draw_skeleton", F_DrawSkeleton, 11, true);
  Function_Add("draw_skeleton_time", F_DrawSkeletonTime, 11, true);
  Function_Add("draw_skeleton_instance", F_DrawSkeletonInstance, 11, true);
  Function_Add("draw_skeleton_collision", F_DrawSkeletonCollision, 9, true);
  Function_Add("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1, true);
  Function_Add("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0, true);
}

// Fills the function tables through which the sprite, loading, instance, drawing, graphics and
// sprite info code reaches the skeleton code. It must run before those entries are called, as they
// do not lead here until then.
void Skeleton_InstallNeighbours() {
  // The current hooks are read, two are replaced and the whole set is written back. Starting from
  // an empty SkelHooks would drop the other hooks already installed.
  SkelHooks hooks = Skel_GetHooks();
  hooks.createPageTexture = Skeleton_CreatePageTexture;
  hooks.disposePageTexture = Skeleton_DisposePageTexture;
  Skel_SetHooks(hooks);
  g_SpriteNeighbours.createSkeleton = CreateSkeleton;
  g_SpriteNeighbours.freeSkeleton = FreeSkeleton;
  g_SpriteNeighbours.loadSkeletonFile = LoadSkeletonFile;
  g_SpriteNeighbours.startSkeletonLoad = StartSkeletonLoad;
  g_SpriteNeighbours.takeLoadedSkeleton = TakeLoadedSkeleton;
  g_SpriteNeighbours.skeletonPageCount = PageCount;
  g_SpriteNeighbours.skeletonPageTexture = PageTexture;
  g_SpriteLoadNeighbours.readSkeletonPages = Skeleton_ReadPages;
  g_SpriteLoadNeighbours.decodeSkeletonPages = Skeleton_DecodePages;
  // Not the same as the sprite table's freeSkeleton: this one frees a record still held by a load
  // request and does not release any instances, whereas FreeSkeleton does that first.
  g_SpriteLoadNeighbours.freeSkeleton = FreeRequestSkeleton;
  g_SpriteNeighbours.skeletonError = Skeleton_LastError;
  g_SpriteNeighbours.setSkeletonError = Skeleton_SetLastError;
  g_InstanceNeighbours.createSkeleton = CreateInstanceSkeleton;
  g_InstanceNeighbours.skeletonFrameCount = InstanceFrameCount;
  g_InstanceNeighbours.scaleSkeletonFrame = ScaleInstanceFrame;
  g_InstanceNeighbours.freeSkeleton = FreeInstanceSkeleton;
  g_InstanceNeighbours.copySkeleton = CopyInstanceSkeleton;
  g_InstanceNeighbours.skeletonBounds = Skeleton_InstanceBounds;
  g_InstanceNeighbours.skeletonBoundsChanged = Skeleton_InstanceBoundsChanged;
  g_InstanceNeighbours.skeletonCollideShape = Skeleton_InstanceCollideShape;
  g_InstanceNeighbours.skeletonCollideSkeleton = Skeleton_InstanceCollideSkeleton;
  g_InstanceNeighbours.skeletonCollideSprite = Skeleton_InstanceCollideSprite;
  g_SpriteDrawNeighbours.skeletonAnimationFrames = FirstAnimationFrames;
  g_SpriteDrawNeighbours.drawSkeleton = DrawSpriteSkeleton;
  // Only the function's address is stored here. The builtins are registered when this entry is
  // called, not during this setup.
  g_GraphicsNeighbours.addSkeletonBuiltins = Skeleton_RegisterBuiltins;
  g_SpriteInfoNeighbours.addSkeletonMembers = Skeleton_AddInfoMembers;
}
