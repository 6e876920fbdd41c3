// Skel_Skeleton: bone world transforms, setup pose, skins and slot attachments of one skeleton.
#include "anim/Skel_Skeleton.h"

#include <cmath>

namespace {
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;
// One flag for all skeletons. Skel_UpdateWorldTransform reads it, so matrices already computed
// keep their old direction until the next update.
bool g_yDown = false;

void SetBoneToSetup(SkelBone& b) {
  const SkelBoneData* d = b.data;
  b.x = d->x;
  b.y = d->y;
  b.rotation = d->rotation;
  b.scaleX = d->scaleX;
  b.scaleY = d->scaleY;
}
}  // namespace

void Skel_SetYDown(bool down) { g_yDown = down; }
bool Skel_IsYDown() { return g_yDown; }

// The columns of the world matrix are the bone's axes: (a, c) is local x, (b, d) is local y. An
// unmirrored bone turned 30 degrees under an identity root gives 30 here and 120 for Y.
float Skel_BoneWorldRotationX(const SkelBone& b) { return std::atan2(b.c, b.a) * kRadDeg; }
float Skel_BoneWorldRotationY(const SkelBone& b) { return std::atan2(b.d, b.b) * kRadDeg; }
// A column's length carries no sign, so a scale of -2 reads as 2.
float Skel_BoneWorldScaleX(const SkelBone& b) { return std::sqrt(b.a * b.a + b.c * b.c); }
float Skel_BoneWorldScaleY(const SkelBone& b) { return std::sqrt(b.b * b.b + b.d * b.d); }

void Skel_BoneWorldToLocal(const SkelBone& b, float worldX, float worldY, float* localX, float* localY) {
  const float det = b.a * b.d - b.b * b.c;
  const float x = worldX - b.worldX, y = worldY - b.worldY;
  // A bone scaled to 0 on an axis has no inverse. The result is then the plain offset from the
  // bone's origin, in world axes.
  if (det == 0 || !std::isfinite(det)) {
    *localX = x;
    *localY = y;
    return;
  }
  *localX = (x * b.d - y * b.b) / det;
  *localY = (y * b.a - x * b.c) / det;
}

void Skel_BoneLocalToWorld(const SkelBone& b, float localX, float localY, float* worldX, float* worldY) {
  *worldX = b.a * localX + b.b * localY + b.worldX;
  *worldY = b.c * localX + b.d * localY + b.worldY;
}

// The bones and slots hold pointers into s->bones, so that vector must not be resized afterwards.
// The data is kept by pointer and read again by later calls, so it must outlive the skeleton.
// World transforms are not computed here.
SkelSkeleton* Skel_NewSkeleton(SkelSkeletonData* data) {
  SkelSkeleton* s = Skel_New<SkelSkeleton>();
  try {
    s->data = data;
    s->bones.resize(data->bones.size());
    for (size_t k = 0; k < data->bones.size(); ++k) {
      SkelBone& b = s->bones[k];
      b.data = data->bones[k];
      b.parent = b.data->parent ? &s->bones[size_t(b.data->parent->index)] : nullptr;
    }
    s->slots.resize(data->slots.size());
    s->drawOrder.resize(data->slots.size());
    for (size_t k = 0; k < data->slots.size(); ++k) {
      s->slots[k].data = data->slots[k];
      s->slots[k].bone = &s->bones[size_t(data->slots[k]->boneData->index)];
    }
  } catch (...) {
    Skel_Delete(s);
    throw;
  }
  Skel_SetToSetupPose(s);
  return s;
}

void Skel_DisposeSkeleton(SkelSkeleton* skeleton) { Skel_Delete(skeleton); }

// One forward pass is enough only because parents come before their children: a child reads its
// parent's matrix from this same pass.
void Skel_UpdateWorldTransform(SkelSkeleton* s) {
  // The flip enters at the roots alone and reaches children through the parent matrix; applying it
  // per bone would undo it at every second level. The skeleton's own y is not negated: with y
  // down, scale 1, s->y 100 and a root at y 10, worldY is 90.
  const float sy = g_yDown ? -s->scaleY : s->scaleY;
  for (SkelBone& bone : s->bones) {
    // Records the local pose this world transform was built from; later changes to x, rotation or
    // scale leave it untouched until the next update.
    bone.ax = bone.x;
    bone.ay = bone.y;
    bone.arotation = bone.rotation;
    bone.ascaleX = bone.scaleX;
    bone.ascaleY = bone.scaleY;
    const float r = bone.rotation * kDegRad;
    const float cr = std::cos(r), sr = std::sin(r);
    const float la = cr * bone.scaleX, lb = -sr * bone.scaleY, lc = sr * bone.scaleX, ld = cr * bone.scaleY;
    if (const SkelBone* p = bone.parent) {
      bone.a = p->a * la + p->b * lc;
      bone.b = p->a * lb + p->b * ld;
      bone.c = p->c * la + p->d * lc;
      bone.d = p->c * lb + p->d * ld;
      bone.worldX = p->a * bone.x + p->b * bone.y + p->worldX;
      bone.worldY = p->c * bone.x + p->d * bone.y + p->worldY;
    } else {
      bone.a = s->scaleX * la;
      bone.b = s->scaleX * lb;
      bone.c = sy * lc;
      bone.d = sy * ld;
      bone.worldX = s->scaleX * bone.x + s->x;
      bone.worldY = sy * bone.y + s->y;
    }
  }
}

void Skel_SetToSetupPose(SkelSkeleton* s) {
  Skel_SetBonesToSetupPose(s);
  Skel_SetSlotsToSetupPose(s);
}

void Skel_SetBonesToSetupPose(SkelSkeleton* s) {
  for (SkelBone& b : s->bones) SetBoneToSetup(b);
}

void Skel_SetSlotsToSetupPose(SkelSkeleton* s) {
  for (size_t k = 0; k < s->slots.size(); ++k) {
    SkelSlot& slot = s->slots[k];
    const SkelSlotData* d = slot.data;
    // Also undoes any reordering, since slots are stored in setup draw order.
    s->drawOrder[k] = &slot;
    slot.r = d->r;
    slot.g = d->g;
    slot.b = d->b;
    slot.a = d->a;
    slot.hasDarkColour = d->hasDarkColour;
    slot.darkR = d->darkR;
    slot.darkG = d->darkG;
    slot.darkB = d->darkB;
    // The name is looked up through the current skin, so the result depends on which skin is set;
    // a name found in no skin leaves the slot empty.
    slot.attachment = d->attachmentName.empty() ? nullptr : Skel_GetAttachment(s, d->index, d->attachmentName.c_str());
  }
}

// Changes what slots show only where the new skin has a replacement. A null skin leaves every slot
// as it is.
void Skel_SetSkin(SkelSkeleton* s, SkelSkin* skin) {
  if (skin == s->skin) return;
  if (skin) {
    for (SkelSlot& slot : s->slots) {
      const int index = slot.data->index;
      if (s->skin) {
        // Keep what the slot shows when the old skin holds it: swap in the new skin's same-named one.
        if (!slot.attachment) continue;
        for (const SkelSkinEntry& e : s->skin->entries) {
          // A slot remembers its attachment but not the name it was found under, so the old skin's
          // entry supplies that name. Attachments that came from elsewhere, such as the default
          // skin, match nothing and stay.
          if (e.slotIndex != index || e.attachment != slot.attachment) continue;
          if (SkelAttachment* a = Skel_SkinGetAttachment(skin, index, e.name.c_str())) slot.attachment = a;
          break;
        }
      } else if (!slot.data->attachmentName.empty()) {
        // With no previous skin, the setup attachment's name is used, replacing whatever the slot
        // shows at the moment.
        if (SkelAttachment* a = Skel_SkinGetAttachment(skin, index, slot.data->attachmentName.c_str()))
          slot.attachment = a;
      }
    }
  }
  s->skin = skin;
}

// A null name clears the skin and succeeds; an unknown name returns false and keeps the current
// one.
bool Skel_SetSkinByName(SkelSkeleton* s, const char* name) {
  if (!name) {
    Skel_SetSkin(s, nullptr);
    return true;
  }
  SkelSkin* skin = Skel_FindSkin(s->data, name);
  if (!skin) return false;
  Skel_SetSkin(s, skin);
  return true;
}

SkelAttachment* Skel_GetAttachment(const SkelSkeleton* s, int slotIndex, const char* name) {
  if (!name) return nullptr;
  if (s->skin)
    if (SkelAttachment* a = Skel_SkinGetAttachment(s->skin, slotIndex, name)) return a;
  // The default skin is the fallback, skipped when it is the current skin and has just been
  // searched.
  if (s->data->defaultSkin && s->data->defaultSkin != s->skin)
    return Skel_SkinGetAttachment(s->data->defaultSkin, slotIndex, name);
  return nullptr;
}

void Skel_SlotSetAttachment(SkelSlot* slot, SkelAttachment* attachment) { slot->attachment = attachment; }

// A null attachment name empties the slot. An unknown slot or attachment returns false and changes
// nothing.
bool Skel_SetAttachment(SkelSkeleton* s, const char* slotName, const char* attachmentName) {
  SkelSlot* slot = Skel_FindSlot(s, slotName);
  if (!slot) return false;
  if (!attachmentName) {
    slot->attachment = nullptr;
    return true;
  }
  SkelAttachment* a = Skel_GetAttachment(s, slot->data->index, attachmentName);
  if (!a) return false;
  slot->attachment = a;
  return true;
}

SkelBone* Skel_FindBone(SkelSkeleton* s, const char* name) {
  // The data's index fits here because the skeleton's bones were built in the same order.
  const int k = Skel_FindBoneIndex(s->data, name);
  return k < 0 ? nullptr : &s->bones[size_t(k)];
}

SkelSlot* Skel_FindSlot(SkelSkeleton* s, const char* name) {
  const int k = Skel_FindSlotIndex(s->data, name);
  return k < 0 ? nullptr : &s->slots[size_t(k)];
}
