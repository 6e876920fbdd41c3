// Skel_Data: skins and the skeleton data's lookups and disposal.
#include "anim/Skel_Data.h"

#include "anim/Skel_Animation.h"

namespace {
// Keeps skins as tables of reference-counted attachments, finds named items and frees a whole
// skeleton description. A skin holds its entries in a list plus a map from (slot index, name) to
// the position in that list, so the two must change together. The name lookups scan a list from
// the front and give the first match, or null for a null name; the index lookups build on them.
template <class T>
T* FindByName(const SkelVector<T*>& list, const char* name) {
  if (!name) return nullptr;
  for (T* item : list)
    if (item->name == name) return item;
  return nullptr;
}
}  // namespace

SkelSkin* Skel_NewSkin(const char* name) {
  SkelSkin* skin = Skel_New<SkelSkin>();
  skin->name = name ? name : "";
  return skin;
}

void Skel_DisposeSkin(SkelSkin* skin) {
  if (!skin) return;
  for (SkelSkinEntry& e : skin->entries) Skel_ReleaseAttachment(e.attachment);
  Skel_Delete(skin);
}

void Skel_SkinSetAttachment(SkelSkin* skin, int slotIndex, const char* name, SkelAttachment* attachment) {
  if (!skin || !attachment || !name) return;
  // Retained before the release below: when the key already holds this same attachment, releasing
  // first could drop its last reference while it is still being stored.
  Skel_RetainAttachment(attachment);
  auto key = std::make_pair(slotIndex, SkelString(name));
  auto found = skin->index.find(key);
  if (found != skin->index.end()) {
    SkelSkinEntry& e = skin->entries[found->second];
    Skel_ReleaseAttachment(e.attachment);
    e.attachment = attachment;
    return;
  }
  // The entry copies the name before the key is moved into the map. Positions in the map stay
  // right because entries are appended or overwritten in place, not removed.
  skin->entries.push_back({slotIndex, key.second, attachment});
  skin->index.emplace(std::move(key), skin->entries.size() - 1);
}

SkelAttachment* Skel_SkinGetAttachment(const SkelSkin* skin, int slotIndex, const char* name) {
  if (!skin || !name) return nullptr;
  auto found = skin->index.find(std::make_pair(slotIndex, SkelString(name)));
  return found == skin->index.end() ? nullptr : skin->entries[found->second].attachment;
}

void Skel_SkinAddSkin(SkelSkin* skin, const SkelSkin* other) {
  if (!skin || !other || skin == other) return;
  for (const SkelSkinEntry& e : other->entries) Skel_SkinSetAttachment(skin, e.slotIndex, e.name.c_str(), e.attachment);
}

void Skel_DisposeSkeletonData(SkelSkeletonData* data) {
  if (!data) return;
  // Goes from what points to what is pointed at: animation event keys refer to event data, and
  // slots refer to bones. The JSON reader also calls this on half-read data.
  for (SkelAnimation* a : data->animations) Skel_DisposeAnimation(a);
  for (SkelSkin* s : data->skins) Skel_DisposeSkin(s);
  for (SkelEventData* e : data->events) Skel_Delete(e);
  for (SkelSlotData* s : data->slots) Skel_Delete(s);
  for (SkelBoneData* b : data->bones) Skel_Delete(b);
  Skel_Delete(data);
}

SkelBoneData* Skel_FindBoneData(const SkelSkeletonData* d, const char* name) { return FindByName(d->bones, name); }
SkelSlotData* Skel_FindSlotData(const SkelSkeletonData* d, const char* name) { return FindByName(d->slots, name); }
SkelSkin* Skel_FindSkin(const SkelSkeletonData* d, const char* name) { return FindByName(d->skins, name); }
SkelEventData* Skel_FindEventData(const SkelSkeletonData* d, const char* name) { return FindByName(d->events, name); }
SkelAnimation* Skel_FindAnimation(const SkelSkeletonData* d, const char* name) {
  return FindByName(d->animations, name);
}
int Skel_FindBoneIndex(const SkelSkeletonData* d, const char* name) {
  const SkelBoneData* b = Skel_FindBoneData(d, name);
  return b ? b->index : -1;
}
int Skel_FindSlotIndex(const SkelSkeletonData* d, const char* name) {
  const SkelSlotData* s = Skel_FindSlotData(d, name);
  return s ? s->index : -1;
}
