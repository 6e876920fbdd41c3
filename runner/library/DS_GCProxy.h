// DS_GCProxy: the script object through which the collector sees the arrays, structs,
// methods and accessors held by a data structure.
//
// A proxy lives in the collector's engine-held container from its creation until its
// structure releases it; afterwards it walks nothing and the collector frees it like any
// unreachable object. A structure never frees its proxy itself.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"
#include "library/DS_Handles.h"

class DS_GCProxy : public TdObjectBase {
 public:
  DS_GCProxy(int32_t dsKind, void* structure);
  ~DS_GCProxy() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  // Detaches the proxy from its structure: kind -1 and out of the engine-held container.
  void Release();
  bool IsReleased() const { return m_dsKind < 0; }

  int32_t m_dsKind;     // DsType of the structure, -1 once released
  void* m_structure;    // the CDS_Map, CDS_List, ... that owns it
};

// Creates the slot's proxy when value needs one and there is none yet.
inline void DS_EnsureProxyFor(DS_GCProxy** slot, int32_t dsKind, void* structure, const RValue* value) {
  if (*slot == nullptr && DS_IsCollectable(value)) *slot = new DS_GCProxy(dsKind, structure);
}
// Releases and forgets the slot's proxy.
inline void DS_ReleaseProxy(DS_GCProxy** slot) {
  if (*slot != nullptr) {
    (*slot)->Release();
    *slot = nullptr;
  }
}
