// Skel_Data: a skeleton's shared description as read from its file: bone and slot setup values,
// skins, event data and animations, with lookups by name. Bone setup values may be changed at
// run time; every skeleton made from the data sees them.
#pragma once
#include <cstdint>
#include <map>
#include <utility>

#include "anim/Skel_Attachment.h"
#include "anim/Skel_Hooks.h"

struct SkelAnimation;

struct SkelBoneData {
  int index = 0;
  SkelString name;
  SkelBoneData* parent = nullptr;  // always listed before its children
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

enum class SkelBlendMode { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct SkelSlotData {
  int index = 0;
  SkelString name;
  SkelBoneData* boneData = nullptr;
  SkelString attachmentName;  // empty: none in the setup pose
  SkelBlendMode blendMode = SkelBlendMode::Normal;
  float r = 1, g = 1, b = 1, a = 1;
  bool hasDarkColour = false;
  float darkR = 0, darkG = 0, darkB = 0;
};

// A skin holds attachments by (slot index, attachment name). Entries keep the order they were
// added in; adding under a key that is taken replaces the attachment there.
struct SkelSkinEntry {
  int slotIndex;
  SkelString name;
  SkelAttachment* attachment;
};
struct SkelSkin {
  SkelString name;
  SkelVector<SkelSkinEntry> entries;
  std::map<std::pair<int, SkelString>, size_t, std::less<>,
           SkelAllocator<std::pair<const std::pair<int, SkelString>, size_t>>>
      index;
};

SkelSkin* Skel_NewSkin(const char* name);
void Skel_DisposeSkin(SkelSkin* skin);  // releases its attachments
// Holds the attachment (one more reference) under the key, releasing one it replaces.
void Skel_SkinSetAttachment(SkelSkin* skin, int slotIndex, const char* name, SkelAttachment* attachment);
SkelAttachment* Skel_SkinGetAttachment(const SkelSkin* skin, int slotIndex, const char* name);
// Every entry of other is set on skin (attachments shared, not copied).
void Skel_SkinAddSkin(SkelSkin* skin, const SkelSkin* other);

struct SkelEventData {
  SkelString name;
  int intValue = 0;
  float floatValue = 0;
  SkelString stringValue;
};

struct SkelSkeletonData {
  SkelString name;
  SkelVector<SkelBoneData*> bones;  // parents before children
  SkelVector<SkelSlotData*> slots;  // setup draw order
  SkelVector<SkelSkin*> skins;
  SkelSkin* defaultSkin = nullptr;  // one of skins, or none
  SkelVector<SkelEventData*> events;
  SkelVector<SkelAnimation*> animations;
};

void Skel_DisposeSkeletonData(SkelSkeletonData* data);
SkelBoneData* Skel_FindBoneData(const SkelSkeletonData* data, const char* name);
SkelSlotData* Skel_FindSlotData(const SkelSkeletonData* data, const char* name);
SkelSkin* Skel_FindSkin(const SkelSkeletonData* data, const char* name);
SkelEventData* Skel_FindEventData(const SkelSkeletonData* data, const char* name);
SkelAnimation* Skel_FindAnimation(const SkelSkeletonData* data, const char* name);
int Skel_FindBoneIndex(const SkelSkeletonData* data, const char* name);  // -1 when none
int Skel_FindSlotIndex(const SkelSkeletonData* data, const char* name);
