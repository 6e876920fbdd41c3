// SkeletonAnimation_Skin: what scripts change of a skeleton instance: skins (skin objects made at
// run time among them), attachments (custom ones from sprites among them), bones and slot
// colours, and the lists of the skeleton data.
#include "anim/SkeletonAnimation_Skin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Animation.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Skeleton.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Object_Types.h"
#include "core/Value.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"

// ---- the skin object ----

CSkeletonSkin::CSkeletonSkin(SkelSkin* kitSkin, bool ownsSkin) : TdObjectBase(0, kKindUnset), skin(kitSkin), owns(ownsSkin) {
  Register();
  m_kind = kObjSkeletonSkin;
}

CSkeletonSkin::~CSkeletonSkin() {
  if (owns && skin != nullptr) Skel_DisposeSkin(skin);
  skin = nullptr;
}

void CSkeletonSkin::FreeWeakRefs() {
  TdObjectBase::FreeWeakRefs();
  if (owns && skin != nullptr) Skel_DisposeSkin(skin);
  skin = nullptr;
}

void CSkeletonSkin::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// The collector thread gets the object after its weak references (and the kit skin with them)
// were let go on the main thread.
void CSkeletonSkin::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The held skin object lets go: the skeleton shows no skin, the count drops, and the object
// container lets go of it with its last holder.
void ReleaseHeldSkin(CSkeletonInstance* record) {
  CSkeletonSkin* held = record->skinObject;
  if (held == nullptr) return;
  if (record->skeleton != nullptr) Skel_SetSkin(record->skeleton, nullptr);
  record->skinObject = nullptr;
  if (--held->references == 0) GCObjectContainer::Remove(held);
}

SkeletonPageTexture* PageOf(const SkelRegionAttachment* a) {
  return a->region != nullptr && a->region->page != nullptr
             ? static_cast<SkeletonPageTexture*>(a->region->page->rendererObject)
             : nullptr;
}

// A private atlas goes with the page object made for it; the texture is someone else's.
void DisposeCustomAtlas(SkelAtlas* atlas) {
  if (atlas == nullptr) return;
  for (SkelAtlasPage* page : atlas->pages) {
    delete static_cast<SkeletonPageTexture*>(page->rendererObject);
    page->rendererObject = nullptr;
  }
  Skel_DisposeAtlas(atlas);
}

void AppendString(CDS_List* list, const char* text) {
  RValue v;
  Code_InitString(&v, text);
  list->Add(&v);
  RValue_Free(&v);
}

// The list under the data-structure lock, or null (nothing to do).
CDS_List* ListOf(int32_t list) { return DsList_Get(list); }

void AppendSlotMap(CDS_List* out, const SkelSlotData* slot, const char* attachment) {
  const int32_t map =
      DsMap_CreateFromPairs(3, "name", 0.0, slot->name.c_str(), "bone", 0.0,
                            slot->boneData != nullptr ? slot->boneData->name.c_str() : "", "attachment", 0.0,
                            attachment != nullptr && attachment[0] != '\0' ? attachment : "(none)");
  RValue v;
  RValue_InitReal(&v, map);
  out->Add(&v);
}

// A map entry's real value; false when the key is absent.
bool MapReal(CDS_Map* map, const char* key, float* out) {
  RValue k;
  Code_InitStringConst(&k, key);
  DsMapEntry* e = map->Find(&k);
  RValue_FreeIfManaged(&k);
  if (e == nullptr) return false;
  *out = float(RValue_ToReal(&e->value));
  return true;
}

}  // namespace

// ---- skins ----

void CSkeletonInstance::ReleaseSkin() { ReleaseHeldSkin(this); }

CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const char* const* names, int32_t count) {
  SkelSkin* skin = Skel_NewSkin(OrEmpty(name));
  for (int32_t i = 0; i < count; ++i) {
    const SkelSkin* part = data != nullptr ? Skel_FindSkin(data, OrEmpty(names[i])) : nullptr;
    if (part == nullptr) {
      DebugConsole->Output("Skin %s not found in skeleton\n", OrEmpty(names[i]));
      continue;
    }
    Skel_SkinAddSkin(skin, part);
  }
  return new CSkeletonSkin(skin, true);
}

void CSkeletonInstance::SetSkin(CSkeletonSkin* object) {
  if (skeleton == nullptr || object == nullptr) return;
  if (object->skin != nullptr && skeleton->skin == object->skin) return;
  ReleaseHeldSkin(this);
  if (object->references++ == 0) GCObjectContainer::Add(object);
  skinObject = object;
  Skel_SetSkin(skeleton, object->skin);
  Skel_SetSlotsToSetupPose(skeleton);
}

// ---- custom attachments ----

void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                            int32_t height, float left, float top, float right, float bottom, float x,
                                            float y, float xscale, float yscale, float rotation,
                                            const float colour[4], bool replace) {
  const TextureEntry* entry = GR_Texture_Get(texture);
  int32_t replaced = -1;
  for (size_t i = 0; i < customAttachments.size(); ++i) {
    if (customAttachments[i]->name != OrEmpty(name)) continue;
    if (replace) {
      replaced = int32_t(i);
    } else {
      Code_ReportError("Custom attachment with name '%s' already exists", OrEmpty(name));
    }
    break;
  }
  SkelAtlasPage page;
  page.name = OrEmpty(pageName);
  page.width = entry != nullptr ? entry->width : 0;
  page.height = entry != nullptr ? entry->height : 0;
  page.rendererObject = new SkeletonPageTexture{nullptr, texture, true};
  SkelAtlasRegion region;
  region.name = OrEmpty(name);
  region.width = region.originalWidth = width;
  region.height = region.originalHeight = height;
  region.u = left, region.v = top, region.u2 = right, region.v2 = bottom;
  region.index = 0;
  SkelAtlas* atlas = Skel_MakeAtlas(page, region);
  SkelAtlasAttachmentLoader* loader = Skel_NewAttachmentLoader(atlas);
  SkelRegionAttachment* a = Skel_NewRegionAttachment(loader, OrEmpty(name), OrEmpty(name));
  Skel_DisposeAttachmentLoader(loader);
  if (a == nullptr) {
    DisposeCustomAtlas(atlas);
    return;
  }
  Skel_RetainAttachment(a);
  a->x = x, a->y = y, a->scaleX = xscale, a->scaleY = yscale, a->rotation = rotation;
  a->width = float(width), a->height = float(height);
  a->r = colour[0], a->g = colour[1], a->b = colour[2], a->a = colour[3];
  Skel_UpdateRegionOffsets(a);
  if (replaced >= 0) {
    SkelRegionAttachment* old = customAttachments[size_t(replaced)];
    ReplaceSlotAttachment(old, a);
    SkelAtlas* oldAtlas = customAtlases[size_t(replaced)];
    customAttachments[size_t(replaced)] = a;
    customAtlases[size_t(replaced)] = atlas;
    Skel_ReleaseAttachment(old);
    DisposeCustomAtlas(oldAtlas);
  } else {
    customAttachments.push_back(a);
    customAtlases.push_back(atlas);
  }
}

void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, float x,
                                                   float y, float xscale, float yscale, float rotation,
                                                   uint32_t colour, float alpha, bool replace) {
  const int32_t entries = sprite != nullptr ? (sprite->type == kSpriteSkeleton ? sprite->tpeCount : sprite->frameCount) : 0;
  // A negative frame takes the non-negative remainder.
  int32_t index = entries > 0 ? frame % entries : 0;
  if (index < 0) index += entries;
  const TPageEntry* e = sprite != nullptr && sprite->frameTpes != nullptr && entries > 0 ? sprite->frameTpes[index] : nullptr;
  if (e == nullptr) {
    OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                          sprite != nullptr ? OrEmpty(sprite->name) : "");
    return;
  }
  const TextureEntry* page = GR_Texture_GetEntry(e->tp);
  const float tw = page != nullptr && page->width > 0 ? 1.0f / float(page->width) : 0.0f;
  const float th = page != nullptr && page->height > 0 ? 1.0f / float(page->height) : 0.0f;
  const float left = float(e->x) * tw, top = float(e->y) * th;
  const float right = float(e->x + e->w) * tw, bottom = float(e->y + e->h) * th;
  if (e->w != e->oWidth || e->h != e->oHeight)
    DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used as skeleton attachments must be uncropped\n",
                         OrEmpty(sprite->name));
  const float c[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                      float((colour >> 16) & 0xFF) / 255.0f, alpha};
  AddCustomAttachment(name, sprite->name, e->tp, e->w, e->h, left, top, right, bottom, x - float(e->xOffset),
                      y - float(e->yOffset), xscale, yscale, rotation, c, replace);
}

bool CSkeletonInstance::RemoveCustomAttachment(const char* name) {
  for (size_t i = 0; i < customAttachments.size(); ++i) {
    SkelRegionAttachment* a = customAttachments[i];
    if (a->name != OrEmpty(name)) continue;
    ReplaceSlotAttachment(a, nullptr);
    SkelAtlas* atlas = customAtlases[i];
    customAttachments.erase(customAttachments.begin() + std::ptrdiff_t(i));
    customAtlases.erase(customAtlases.begin() + std::ptrdiff_t(i));
    Skel_ReleaseAttachment(a);
    DisposeCustomAtlas(atlas);
    return true;
  }
  return false;
}

void CSkeletonInstance::ReplaceSlotAttachment(const SkelAttachment* shown, SkelAttachment* replacement) {
  if (skeleton == nullptr) return;
  for (SkelSlot& slot : skeleton->slots)
    if (slot.attachment == shown) Skel_SlotSetAttachment(&slot, replacement);
}

void CSkeletonInstance::DisposeCustomAttachments() {
  if (skeleton != nullptr)
    for (SkelRegionAttachment* a : customAttachments) ReplaceSlotAttachment(a, nullptr);
  for (SkelRegionAttachment* a : customAttachments) Skel_ReleaseAttachment(a);
  for (SkelAtlas* atlas : customAtlases) DisposeCustomAtlas(atlas);
  customAttachments.clear();
  customAtlases.clear();
}

void CSkeletonInstance::CopyCustomAttachments(const CSkeletonInstance* source) {
  for (const SkelRegionAttachment* a : source->customAttachments) {
    const SkeletonPageTexture* page = PageOf(a);
    const SkelAtlasRegion* r = a->region;
    const float colour[4] = {a->r, a->g, a->b, a->a};
    AddCustomAttachment(a->name.c_str(), r != nullptr && r->page != nullptr ? r->page->name.c_str() : "",
                        page != nullptr ? page->textureId : -1, r != nullptr ? r->width : 0,
                        r != nullptr ? r->height : 0, r != nullptr ? r->u : 0, r != nullptr ? r->v : 0,
                        r != nullptr ? r->u2 : 0, r != nullptr ? r->v2 : 0, a->x, a->y, a->scaleX, a->scaleY,
                        a->rotation, colour, false);
  }
}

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
                         OrEmpty(name), OrEmpty(slotName));
    return;
  }
  if (skeleton->skin == nullptr) {
    DebugConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                         OrEmpty(name), OrEmpty(slotName));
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

bool CSkeletonInstance::FindAttachment(const char* slotName, const char* name, bool customOnly) const {
  if (name == nullptr) return false;
  if (!customOnly && data != nullptr) {
    const int index = skeleton != nullptr && slotName != nullptr ? Skel_FindSlotIndex(data, slotName) : -1;
    for (const SkelSkin* skin : data->skins)
      if (Skel_SkinGetAttachment(skin, index, name) != nullptr) return true;
  }
  return FindCustomAttachment(name) != nullptr;
}

const char* CSkeletonInstance::GetSlotAttachmentName(const char* slotName) const {
  const SkelSlot* slot = skeleton != nullptr && slotName != nullptr ? Skel_FindSlot(skeleton, slotName) : nullptr;
  return slot != nullptr && slot->attachment != nullptr ? slot->attachment->name.c_str() : "";
}

// ---- bones ----

bool CSkeletonInstance::GetBoneData(const char* name, int32_t id) {
  SkelBone* bone = skeleton != nullptr && name != nullptr ? Skel_FindBone(skeleton, name) : nullptr;
  if (bone == nullptr) return false;
  DsLock lock;
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return false;
  map->Clear();
  const SkelBoneData* d = bone->data;
  map->AddNamed("length", d->length, nullptr);
  map->AddNamed("x", d->x, nullptr);
  map->AddNamed("y", d->y, nullptr);
  map->AddNamed("angle", d->rotation, nullptr);
  map->AddNamed("xscale", d->scaleX, nullptr);
  map->AddNamed("yscale", d->scaleY, nullptr);
  map->AddNamed("parent", 0, d->parent != nullptr ? d->parent->name.c_str() : "");
  return true;
}

bool CSkeletonInstance::GetBoneState(const char* name, int32_t id) {
  SkelBone* bone = skeleton != nullptr && name != nullptr ? Skel_FindBone(skeleton, name) : nullptr;
  if (bone == nullptr) return false;
  DsLock lock;
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return false;
  map->Clear();
  map->AddNamed("x", bone->x, nullptr);
  map->AddNamed("y", bone->y, nullptr);
  map->AddNamed("angle", bone->rotation, nullptr);
  map->AddNamed("xscale", bone->scaleX, nullptr);
  map->AddNamed("yscale", bone->scaleY, nullptr);
  map->AddNamed("worldX", bone->worldX, nullptr);
  map->AddNamed("worldY", bone->worldY, nullptr);
  map->AddNamed("worldAngleX", Skel_BoneWorldRotationX(*bone), nullptr);
  map->AddNamed("worldAngleY", Skel_BoneWorldRotationY(*bone), nullptr);
  map->AddNamed("worldScaleX", Skel_BoneWorldScaleX(*bone), nullptr);
  map->AddNamed("worldScaleY", Skel_BoneWorldScaleY(*bone), nullptr);
  map->AddNamed("appliedAngle", bone->arotation, nullptr);
  if (bone->parent != nullptr) map->AddNamed("parent", 0, bone->parent->data->name.c_str());
  return true;
}

bool CSkeletonInstance::SetBoneData(const char* name, int32_t id) {
  SkelBone* bone = skeleton != nullptr && name != nullptr ? Skel_FindBone(skeleton, name) : nullptr;
  if (bone == nullptr) return false;
  DsLock lock;
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return false;
  SkelBoneData* d = bone->data;
  MapReal(map, "length", &d->length);
  MapReal(map, "x", &d->x);
  MapReal(map, "y", &d->y);
  MapReal(map, "angle", &d->rotation);
  MapReal(map, "xscale", &d->scaleX);
  MapReal(map, "yscale", &d->scaleY);
  return true;
}

bool CSkeletonInstance::SetBoneState(const char* name, int32_t id) {
  SkelBone* bone = skeleton != nullptr && name != nullptr ? Skel_FindBone(skeleton, name) : nullptr;
  if (bone == nullptr) return false;
  DsLock lock;
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return false;
  MapReal(map, "angle", &bone->rotation);
  MapReal(map, "xscale", &bone->scaleX);
  MapReal(map, "yscale", &bone->scaleY);
  float worldX = bone->worldX, worldY = bone->worldY;
  MapReal(map, "worldX", &worldX);
  MapReal(map, "worldY", &worldY);
  constexpr float kSamePoint = 0.01f;
  if (std::fabs(worldX - bone->worldX) <= kSamePoint && std::fabs(worldY - bone->worldY) <= kSamePoint) {
    MapReal(map, "x", &bone->x);
    MapReal(map, "y", &bone->y);
  } else {
    const SkelBone& space = bone->parent != nullptr ? *bone->parent : *bone;
    Skel_BoneWorldToLocal(space, worldX, worldY, &bone->x, &bone->y);
  }
  return true;
}

// ---- slots ----

int64_t CSkeletonInstance::GetSlotColour(const char* name) const {
  const SkelSlot* slot = skeleton != nullptr && name != nullptr ? Skel_FindSlot(skeleton, name) : nullptr;
  if (slot == nullptr) return -1;
  auto channel = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return int64_t(0xFF000000u | channel(slot->b) << 16 | channel(slot->g) << 8 | channel(slot->r));
}

float CSkeletonInstance::GetSlotAlpha(const char* name) const {
  const SkelSlot* slot = skeleton != nullptr && name != nullptr ? Skel_FindSlot(skeleton, name) : nullptr;
  return slot != nullptr ? slot->a : 1.0f;
}

void CSkeletonInstance::SetSlotColour(const char* name, uint32_t colour) {
  SkelSlot* slot = skeleton != nullptr && name != nullptr ? Skel_FindSlot(skeleton, name) : nullptr;
  if (slot == nullptr) return;
  slot->r = float(colour & 0xFF) / 255.0f;
  slot->g = float((colour >> 8) & 0xFF) / 255.0f;
  slot->b = float((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* name, float alpha) {
  SkelSlot* slot = skeleton != nullptr && name != nullptr ? Skel_FindSlot(skeleton, name) : nullptr;
  if (slot != nullptr) slot->a = alpha;
}

void CSkeletonInstance::ListSlotData(int32_t list) const {
  if (skeleton == nullptr) return;
  DsLock lock;
  CDS_List* out = ListOf(list);
  if (out == nullptr) return;
  for (const SkelSlot& slot : skeleton->slots)
    AppendSlotMap(out, slot.data, slot.attachment != nullptr ? slot.attachment->name.c_str() : nullptr);
}

// ---- lists of the data ----

namespace {
// The names of the kit's records, appended to a list.
template <class Records>
void ListNames(int32_t list, const Records& records) {
  DsLock lock;
  if (CDS_List* out = ListOf(list))
    for (const auto* r : records) AppendString(out, r->name.c_str());
}
}  // namespace

void CSkeletonSprite::ListAnimations(int32_t list) const {
  if (data != nullptr) ListNames(list, data->animations);
}

void CSkeletonSprite::ListSkins(int32_t list) const {
  if (data != nullptr) ListNames(list, data->skins);
}

void CSkeletonSprite::ListBones(int32_t list) const {
  if (data != nullptr) ListNames(list, data->bones);
}

void CSkeletonSprite::ListSlots(int32_t list) const {
  if (data != nullptr) ListNames(list, data->slots);
}

void CSkeletonSprite::ListSlotData(int32_t list) const {
  if (data == nullptr) return;
  DsLock lock;
  if (CDS_List* out = ListOf(list))
    for (const SkelSlotData* s : data->slots) AppendSlotMap(out, s, s->attachmentName.c_str());
}

std::vector<std::string> CSkeletonSprite::ListSlotAttachments(const char* slot) const {
  std::vector<std::string> names;
  const int index = data != nullptr && slot != nullptr ? Skel_FindSlotIndex(data, slot) : -1;
  if (index < 0) return names;
  for (const SkelSkin* skin : data->skins)
    for (const SkelSkinEntry& e : skin->entries)
      if (e.slotIndex == index) names.emplace_back(e.name.c_str());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}
