// SkeletonAnimation_Skin: the script object that wraps a skin made at run time.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"

struct SkelSkin;

// Object kind 23. Counted by the skeleton records that show it: while any does, the object
// container keeps it; the kit skin is disposed when the collector frees the object.
class CSkeletonSkin : public TdObjectBase {
 public:
  CSkeletonSkin(SkelSkin* skin, bool owns);
  ~CSkeletonSkin() override;
  void FreeWeakRefs() override;
  // The collector's release of the object deletes it, on either thread.
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  SkelSkin* skin = nullptr;
  bool owns = false;
  int32_t references = 0;
};
