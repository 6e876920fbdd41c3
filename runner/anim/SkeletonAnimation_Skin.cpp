// SkeletonAnimation_Skin: what scripts change of a skeleton instance: skins, attachments (custom
// ones from sprites among them), bones and slot colours, and the lists of the skeleton data.
#include <cstring>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Skeleton.h"
#include "core/Console.h"

// ---- skins ----

void CSkeletonInstance::ReleaseSkin() {}

// ---- attachments ----

SkelRegionAttachment* CSkeletonInstance::FindCustomAttachment(const char* name) const {
  if (name == nullptr) return nullptr;
  for (SkelRegionAttachment* a : customAttachments)
    if (a->name == name) return a;
  return nullptr;
}

void CSkeletonInstance::SetSlotAttachment(const char* slotName, const char* name, bool customOnly) {
  if (skeleton == nullptr) {
    DebugConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                         name != nullptr ? name : "", slotName != nullptr ? slotName : "");
    return;
  }
  if (skeleton->skin == nullptr) {
    DebugConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                         name != nullptr ? name : "", slotName != nullptr ? slotName : "");
    return;
  }
  SkelSlot* slot = slotName != nullptr ? Skel_FindSlot(skeleton, slotName) : nullptr;
  if (slot == nullptr) return;
  if (name == nullptr) {
    Skel_SlotSetAttachment(slot, nullptr);
    return;
  }
  if (!customOnly) {
    const int index = slot->data->index;
    SkelAttachment* found = Skel_SkinGetAttachment(skeleton->skin, index, name);
    for (size_t k = 0; found == nullptr && k < data->skins.size(); ++k)
      if (data->skins[k] != skeleton->skin) found = Skel_SkinGetAttachment(data->skins[k], index, name);
    if (found != nullptr) {
      Skel_SlotSetAttachment(slot, found);
      return;
    }
  }
  if (SkelRegionAttachment* custom = FindCustomAttachment(name)) Skel_SlotSetAttachment(slot, custom);
}
