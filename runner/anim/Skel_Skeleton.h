// Skel_Skeleton: one posed skeleton over shared skeleton data: bones with local, applied and world
// transforms, slots with colours and attachments, draw order and skin; and the kit's global
// y-down switch.
//
// World transforms: a bone's local transform is translate(x, y) * rotate(rotation degrees,
// counter-clockwise with y up) * scale(scaleX, scaleY); its world matrix [a b; c d] with origin
// (worldX, worldY) is the parent's times the local one. The root's parent is the skeleton:
// translate(skeleton x, y) * scale(skeleton scaleX, scaleY), with y negated when the y-down
// switch is on. There is no shear and no other inheritance rule.
#pragma once
#include "anim/Skel_Data.h"
#include "anim/Skel_Hooks.h"

// Off until turned on: world y grows upwards. On: world y grows downwards (screen space).
void Skel_SetYDown(bool down);
bool Skel_IsYDown();

struct SkelBone {
  SkelBoneData* data = nullptr;
  SkelBone* parent = nullptr;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;          // local, set by animations and hosts
  float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1;     // local values of the last world update
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;          // world transform
};

// World rotation of the bone's x and y axes in degrees, and the world lengths of those axes.
float Skel_BoneWorldRotationX(const SkelBone& bone);
float Skel_BoneWorldRotationY(const SkelBone& bone);
float Skel_BoneWorldScaleX(const SkelBone& bone);
float Skel_BoneWorldScaleY(const SkelBone& bone);
// A world point in the bone's local space (the point stays put when the transform is singular).
void Skel_BoneWorldToLocal(const SkelBone& bone, float worldX, float worldY, float* localX, float* localY);
void Skel_BoneLocalToWorld(const SkelBone& bone, float localX, float localY, float* worldX, float* worldY);

struct SkelSlot {
  SkelSlotData* data = nullptr;
  SkelBone* bone = nullptr;
  float r = 1, g = 1, b = 1, a = 1;
  bool hasDarkColour = false;
  float darkR = 0, darkG = 0, darkB = 0;
  SkelAttachment* attachment = nullptr;  // shown; not held (skins and hosts hold attachments)
};

struct SkelSkeleton {
  SkelSkeletonData* data = nullptr;  // not owned
  SkelVector<SkelBone> bones;        // as the data's
  SkelVector<SkelSlot> slots;        // as the data's
  SkelVector<SkelSlot*> drawOrder;
  SkelSkin* skin = nullptr;          // not owned
  float r = 1, g = 1, b = 1, a = 1;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;
};

SkelSkeleton* Skel_NewSkeleton(SkelSkeletonData* data);  // in the setup pose, no skin
void Skel_DisposeSkeleton(SkelSkeleton* skeleton);

void Skel_UpdateWorldTransform(SkelSkeleton* skeleton);
void Skel_SetToSetupPose(SkelSkeleton* skeleton);
void Skel_SetBonesToSetupPose(SkelSkeleton* skeleton);
// Colours, attachments (setup attachment by name through the skin) and draw order.
void Skel_SetSlotsToSetupPose(SkelSkeleton* skeleton);

// Shows skin (none allowed). Slots that show an attachment of the old skin get the new skin's
// attachment of the same name when it has one; without an old skin, slots with a setup
// attachment get the new skin's attachment of that name when it has one.
void Skel_SetSkin(SkelSkeleton* skeleton, SkelSkin* skin);
// False (nothing changed) when the data has no skin of that name; a null name shows none.
bool Skel_SetSkinByName(SkelSkeleton* skeleton, const char* name);

// The attachment of that name for the slot: the skin's, else the data's default skin's.
SkelAttachment* Skel_GetAttachment(const SkelSkeleton* skeleton, int slotIndex, const char* name);
// Shows the named attachment (null name: none) on the named slot; false when either is missing.
bool Skel_SetAttachment(SkelSkeleton* skeleton, const char* slotName, const char* attachmentName);
void Skel_SlotSetAttachment(SkelSlot* slot, SkelAttachment* attachment);

SkelBone* Skel_FindBone(SkelSkeleton* skeleton, const char* name);
SkelSlot* Skel_FindSlot(SkelSkeleton* skeleton, const char* name);
