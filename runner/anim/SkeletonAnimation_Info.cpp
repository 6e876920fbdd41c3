// SkeletonAnimation_Info: the skeleton members of sprite_get_info: atlas pages, premultiplied
// alpha, and the data's animations, skins, bones and slots.
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/Skel_Animation.h"
#include "anim/Skel_Data.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Value.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Sprite_Class.h"

namespace {

// A real holds no reference, so unlike SetText there is nothing to free after the call.
void SetNumber(TdObjectBase* o, const char* name, double d) {
  RValue v;
  RValue_InitReal(&v, d);
  SpriteInfo_SetMember(o, name, &v);
}
// The string made here is released by this function once the member is set, so the caller keeps
// ownership of text alone.
void SetText(TdObjectBase* o, const char* name, const char* text) {
  RValue v;
  Code_InitString(&v, text);
  SpriteInfo_SetMember(o, name, &v);
  RValue_FreeIfManaged(&v);
}

// A list member: the number 0 without elements, else an array of them written from the last to
// the first. make(i, out) fills element i.
template <typename Make>
void SetList(TdObjectBase* o, const char* name, int32_t count, Make make) {
  // An empty list reaches the script as the number 0, so a script has to test for an array before
  // it indexes the member.
  RValue list;
  RValue_InitReal(&list, 0);
  if (count > 0) {
    RValue_MakeArray(&list);
    // The hold spans the loop because make may create strings and structs while this local is the
    // one place that refers to the array.
    GCHolderScope hold(list.pRefArray);
    // If the array cannot grow, no element is written and the member is still set, as an array and
    // not as 0.
    if (!list.pRefArray->Grow(count)) count = 0;
    // The test reads i before the decrement: a count of 3 visits 2, 1, 0.
    for (int32_t i = count; i-- > 0;) {
      RValue element;
      RValue_InitUndefined(&element);
      make(i, &element);
      Code_ArraySetElement(&list, &element, nullptr, i);
      RValue_FreeIfManaged(&element);
    }
  }
  SpriteInfo_SetMember(o, name, &list);
  RValue_FreeIfManaged(&list);
}

}  // namespace

// Works in two stages. The page and alpha members come from the sprite's skeleton object, the rest
// from its data. A sprite without a skeleton leaves info untouched; one without data stops after
// "premultiplied".
void Skeleton_AddInfoMembers(const CSprite* sprite, TdObjectBase* info) {
  const CSkeletonSprite* k = sprite->skeleton;
  if (k == nullptr) return;
  const int32_t pages = k->GetAtlasPageCount();
  SetNumber(info, "num_atlas", pages);
  SetList(info, "atlas_textures", pages, [&](int32_t i, RValue* out) { RValue_InitReal(out, k->GetAtlasPageTexture(i)); });
  RValue premultiplied;
  RValue_InitBool(&premultiplied, k->IsPremultiplied());
  SpriteInfo_SetMember(info, "premultiplied", &premultiplied);
  const SkelSkeletonData* d = k->data;
  if (d == nullptr) return;
  SetList(info, "animation_names", int32_t(d->animations.size()),
          [&](int32_t i, RValue* out) { Code_InitString(out, d->animations[size_t(i)]->name.c_str()); });
  SetList(info, "skin_names", int32_t(d->skins.size()),
          [&](int32_t i, RValue* out) { Code_InitString(out, d->skins[size_t(i)]->name.c_str()); });
  SetList(info, "bones", int32_t(d->bones.size()), [&](int32_t i, RValue* out) {
    Code_CreateStruct(out);
    // The new struct joins the array after this function returns, so it is held while its own
    // members are created.
    GCHolderScope hold(out->pObj);
    const SkelBoneData* b = d->bones[size_t(i)];
    // A root bone still gets a "parent" member, holding undefined, so scripts can read it on every
    // bone.
    if (b->parent != nullptr) {
      SetText(out->pObj, "parent", b->parent->name.c_str());
    } else {
      RValue undefined;
      RValue_InitUndefined(&undefined);
      SpriteInfo_SetMember(out->pObj, "parent", &undefined);
    }
    SetText(out->pObj, "name", b->name.c_str());
    SetNumber(out->pObj, "index", b->index);
    SetNumber(out->pObj, "length", b->length);
    SetNumber(out->pObj, "x", b->x);
    SetNumber(out->pObj, "y", b->y);
    SetNumber(out->pObj, "rotation", b->rotation);
    SetNumber(out->pObj, "scale_x", b->scaleX);
    SetNumber(out->pObj, "scale_y", b->scaleY);
    SetNumber(out->pObj, "shear_x", 0);  // the kit's bones have no shear
    SetNumber(out->pObj, "shear_y", 0);
    SetNumber(out->pObj, "transform_mode", 0);  // every bone inherits its parent's whole transform
  });
  SetList(info, "slots", int32_t(d->slots.size()), [&](int32_t i, RValue* out) {
    Code_CreateStruct(out);
    TdObjectBase* o = out->pObj;
    GCHolderScope hold(o);
    const SkelSlotData* s = d->slots[size_t(i)];
    SetText(o, "name", s->name.c_str());
    SetNumber(o, "index", s->index);
    // A missing bone is given as the text "(none)" here, unlike a root bone's parent, which is
    // undefined.
    SetText(o, "bone", s->boneData != nullptr ? s->boneData->name.c_str() : "(none)");
    SetText(o, "attachment", s->attachmentName.c_str());
    SetNumber(o, "red", s->r);
    SetNumber(o, "green", s->g);
    SetNumber(o, "blue", s->b);
    SetNumber(o, "alpha", s->a);
    SetNumber(o, "blend_mode", int32_t(s->blendMode));
    // The dark members exist just for slots with a dark colour, so their presence is what tells a
    // script that there is one.
    if (s->hasDarkColour) {
      SetNumber(o, "dark_red", s->darkR);
      SetNumber(o, "dark_green", s->darkG);
      SetNumber(o, "dark_blue", s->darkB);
      SetNumber(o, "dark_alpha", 1);  // dark colours carry no alpha of their own
    }
    // The names are asked of the sprite's skeleton by slot name. The result is an array even when
    // there are none, unlike the lists SetList makes.
    const std::vector<std::string> names = k->ListSlotAttachments(s->name.c_str());
    RValue attachments;
    RValue_MakeArray(&attachments);
    GCHolderScope holdList(attachments.pRefArray);
    for (size_t n = 0; n < names.size(); ++n) {
      RValue text;
      Code_InitString(&text, names[n].c_str());
      Code_ArraySetElement(&attachments, &text, nullptr, int32_t(n));
      RValue_FreeIfManaged(&text);
    }
    SpriteInfo_SetMember(o, "attachments", &attachments);
    RValue_FreeIfManaged(&attachments);
  });
}
