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
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "draw/Function_Graphics.h"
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
  auto* record = new CSkeletonSprite();
  constexpr uint32_t kPageImageVersion = 1;  // up to here one page image follows the texts
  if (block.version <= kPageImageVersion) CSkeletonSprite::LoadFromData(record, block);
  else CSkeletonSprite::LoadFromDataPages(record, block, sprite);
  if (record->IsValid()) return record;
  delete record;
  return nullptr;
}
// Instances' records of the skeleton go empty first: they pose over the sprite's data.
void FreeSkeleton(CSkeletonSprite* skeleton) {
  if (skeleton != nullptr) Skeleton_ReleaseInstancesOf(skeleton->data);
  delete skeleton;
}
CSkeletonSprite* LoadSkeletonFile(const char* path) {
  auto* record = new CSkeletonSprite();
  CSkeletonSprite::Load(record, path);
  if (record->IsValid()) return record;
  delete record;
  return nullptr;
}

bool StartSkeletonLoad(const char* path, int32_t sprite, int32_t xOrigin, int32_t yOrigin, bool prefetch) {
  const int32_t id = SpriteLoad_StartSkeleton(path, sprite, xOrigin, yOrigin, prefetch);
  if (id < 0) return false;
  auto* record = new CSkeletonSprite();
  {
    MutexLock lock(g_TextureLoadManager->Lock());
    SpriteLoadRequest* r = g_TextureLoadManager->FindSpriteRequest(id);
    if (r == nullptr) {
      delete record;
      return false;
    }
    r->skeleton = record;
  }
  CSkeletonSprite::Load(record, path, id);
  return true;
}
CSkeletonSprite* TakeLoadedSkeleton(SpriteLoadRequest* r) {
  auto* record = static_cast<CSkeletonSprite*>(r->skeleton);
  if (!SkeletonSprite_CreatePageTextures(r->id) || record == nullptr || !record->IsValid()) return nullptr;
  r->skeleton = nullptr;
  return record;
}
int32_t PageCount(const CSkeletonSprite* skeleton) { return skeleton->GetAtlasPageCount(); }
int32_t PageTexture(const CSkeletonSprite* skeleton, int32_t n) { return skeleton->GetAtlasPageTexture(n); }
void FreeRequestSkeleton(void* skeleton) { delete static_cast<CSkeletonSprite*>(skeleton); }

CSkeletonInstance* CreateInstanceSkeleton(CInstance*, int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Data(spriteIndex);
  if (sprite == nullptr || sprite->type != kSpriteSkeleton || sprite->skeleton == nullptr ||
      !sprite->skeleton->IsValid())
    return nullptr;
  return new CSkeletonInstance(sprite->skeleton);
}
float InstanceFrameCount(CSkeletonInstance* skeleton, int32_t sprite) {
  return skeleton->GetTrackFrameCount(Sprite_Data(sprite), 0);
}
void ScaleInstanceFrame(CSkeletonInstance* skeleton, float ratio) { skeleton->ScaleFrame(ratio); }
void FreeInstanceSkeleton(CSkeletonInstance* skeleton) { delete skeleton; }
CSkeletonInstance* CopyInstanceSkeleton(const CSkeletonInstance* source) {
  return (new CSkeletonInstance(nullptr))->CopyFrom(source);
}

void DrawSpriteSkeleton(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, float alpha) {
  if (sprite->skeleton != nullptr && sprite->skeleton->IsValid())
    sprite->skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

float FirstAnimationFrames(const CSprite* sprite) {
  if (sprite == nullptr || sprite->skeleton == nullptr || sprite->skeleton->data == nullptr ||
      sprite->skeleton->data->animations.empty())
    return 0;
  return float(sprite->skeleton->data->animations[0]->duration * Skeleton_SpriteRate(sprite));
}

// ---- builtins ----

CInstance* SelfInstance(CInstance* self) {
  auto* object = reinterpret_cast<TdObjectBase*>(self);
  return object != nullptr && object->m_kind == kObjInstance ? self : nullptr;
}
CSkeletonInstance* SelfSkeleton(CInstance* self) {
  CInstance* instance = SelfInstance(self);
  return instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
}
const char* Text(const RValue* args, int32_t i) {
  const char* text = Code_GetArgString(args, i);
  return text != nullptr ? text : "";
}
int32_t Int(const RValue* args, int32_t i) { return RValue_ToInt32(&args[i]); }
float Float(const RValue* args, int32_t i) { return float(RValue_ToReal(&args[i])); }

// An animation that could not be set on track 0 leaves the instance at frame 0.
void ResetToFrameZero(CInstance* self, CSkeletonInstance* skeleton) {
  self->i_imageindex = 0;
  skeleton->SetTrackFrame(0, 0);
}

void F_SkeletonAnimationSet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetReal(result, skeleton != nullptr ? 1 : 0);
  if (skeleton == nullptr) return;
  const bool loop = argc < 2 || RValue_ToBool(&args[1]);
  if (!skeleton->SetAnimation(Text(args, 0), loop, self)) ResetToFrameZero(self, skeleton);
}

// skeleton_animation_get and skeleton_animation_get_ext: the track is read only from one argument.
void F_SkeletonAnimationGet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  const int32_t track = argc == 1 ? Int(args, 0) : 0;
  Code_InitString(result, skeleton != nullptr ? skeleton->GetTrackAnimationName(track) : "");
}

void F_SkeletonAnimationMix(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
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
  const bool loop = argc < 3 || RValue_ToBool(&args[2]);
  if (!skeleton->SetAnimationExt(Text(args, 0), track, loop, self) && track == 0) ResetToFrameZero(self, skeleton);
  SetReal(result, 1);
}

void F_SkeletonAnimationGetDuration(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetReal(result, skeleton != nullptr ? skeleton->GetAnimationDuration(Text(args, 0)) : 0);
}

void F_SkeletonAnimationGetFrames(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetReal(result, skeleton != nullptr ? skeleton->GetAnimationFrames(Text(args, 0)) : 0);
}

void F_SkeletonAnimationClear(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->ClearTrack(Int(args, 0));
  SetReal(result, 0);
}

void F_SkeletonAnimationGetFrame(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (CSkeletonInstance* skeleton = SelfSkeleton(self)) SetReal(result, skeleton->GetTrackFrame(Int(args, 0)));
}

void F_SkeletonAnimationSetFrame(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  skeleton->SetTrackFrame(Int(args, 0), Float(args, 1));
  SetReal(result, 0);
}

void F_SkeletonAnimationIsLooping(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  SetBool(result, skeleton != nullptr && skeleton->IsTrackLooping(Int(args, 0)));
}

void F_SkeletonAnimationIsFinished(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (CSkeletonInstance* skeleton = SelfSkeleton(self)) SetBool(result, skeleton->IsTrackFinished(Int(args, 0)));
}

void F_SkeletonAnimationGetPosition(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t track = Int(args, 0);
  const double n = std::trunc(skeleton->GetTrackFrameCount(Sprite_Data(self->i_spriteindex), track));
  if (n == 0) return;
  const double f = std::trunc(skeleton->GetTrackFrame(track));
  SetReal(result, std::clamp(f / n, 0.0, 1.0));
}

void F_SkeletonAnimationSetPosition(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const double position = RValue_ToReal(&args[1]);
  double fraction = position - std::trunc(position);
  if (fraction < 0) fraction += 1;
  CSkeletonInstance* skeleton = SelfSkeleton(self);
  if (skeleton == nullptr) return;
  const int32_t track = Int(args, 0);
  const double n = std::trunc(skeleton->GetTrackFrameCount(Sprite_Data(self->i_spriteindex), track));
  if (n == 0) return;
  const double frame = std::clamp(std::trunc(n * fraction), 0.0, n - 1);
  skeleton->SetTrackFrame(track, float(frame));
}

void F_SkeletonAnimationGetEventFrames(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  int32_t count = 0;
  float* frames = nullptr;
  if (CSkeletonInstance* skeleton = SelfSkeleton(self))
    frames = skeleton->GetEventFrames(Text(args, 0), Text(args, 1), &count);
  RValue_MakeArray(result);
  const int32_t n = count > 0 ? count : 1;
  if (result->pRefArray->Grow(n))
    for (int32_t i = 0; i < n; ++i) RValue_InitReal(result->pRefArray->GetItem(i), count > 0 ? frames[i] : -1.0);
  delete[] frames;
}

}  // namespace

void Skeleton_RegisterBuiltins() {
  Function_Add("skeleton_animation_set", F_SkeletonAnimationSet, 1, true);
  Function_Add("skeleton_animation_get", F_SkeletonAnimationGet, 0, true);
  Function_Add("skeleton_animation_mix", F_SkeletonAnimationMix, 3, true);
  Function_Add("skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2, true);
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
}

void Skeleton_InstallNeighbours() {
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
  g_GraphicsNeighbours.addSkeletonBuiltins = Skeleton_RegisterBuiltins;
}
