// DS_GCProxy: registration, marking of the values a list or map holds, and release.
#include "library/DS_GCProxy.h"

#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "library/DS_Grid.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"

DS_GCProxy::DS_GCProxy(int32_t dsKind, void* structure)
    : TdObjectBase(0, kKindUnset), m_dsKind(dsKind), m_structure(structure) {
  // The object is registered first, then gets its container kind, then enters the engine-held
  // container, which keeps it alive although no script value refers to it.
  Register();
  m_kind = kObjContainer;
  GCObjectContainer::Add(this);
}

DS_GCProxy::~DS_GCProxy() = default;

// Nothing is deleted here. Kind -1 sends a later Mark to the default case, so the cleared pointer
// is never followed, and leaving the container lets the collector free the proxy.
void DS_GCProxy::Release() {
  m_dsKind = -1;
  m_structure = nullptr;
  GCObjectContainer::Remove(this);
}

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  // A false from the base class ends the walk before the structure is touched.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  switch (m_dsKind) {
    case kDsMap: {
      auto* map = static_cast<CDS_Map*>(m_structure);
      map->ForEachEntry([this](DsMapEntry* e) {
        GC_MarkValue(&e->key, this);
        GC_MarkValue(&e->value, this);
      });
      break;
    }
    case kDsList: {
      auto* list = static_cast<CDS_List*>(m_structure);
      // Only the first m_count items are in use; slots beyond them are not walked.
      for (int32_t i = 0; i < list->m_count; ++i) GC_MarkValue(&list->m_items[i], this);
      break;
    }
    case kDsStack: {
      auto* stack = static_cast<CDS_Stack*>(m_structure);
      for (int32_t i = 0; i < stack->m_count; ++i) GC_MarkValue(&stack->m_items[i], this);
      break;
    }
    case kDsQueue: {
      // Dequeued slots keep their values until overwritten: every slot is walked.
      auto* queue = static_cast<CDS_Queue*>(m_structure);
      for (int32_t i = 0; i < queue->m_capacity; ++i) GC_MarkValue(&queue->m_items[i], this);
      break;
    }
    case kDsGrid: {
      auto* grid = static_cast<CDS_Grid*>(m_structure);
      // A grid with a zero or negative side has no cells, yet its proxy still counts as marked.
      if (grid->m_cells == nullptr) break;
      const int64_t cells = int64_t(grid->m_width) * grid->m_height;
      for (int64_t i = 0; i < cells; ++i) GC_MarkValue(&grid->m_cells[i], this);
      break;
    }
    case kDsPriority: {
      auto* priority = static_cast<CDS_Priority*>(m_structure);
      for (int32_t i = 0; i < priority->m_count; ++i) {
        // Values and priorities lie in two parallel arrays, and one index serves both.
        GC_MarkValue(&priority->m_values[i], this);
        GC_MarkValue(&priority->m_priorities[i], this);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void DS_GCProxy::Free(bool keepMap) {
  // Weak references are dropped while the object is still whole, then its members, and the delete
  // comes last. The structure itself is left alone, as the proxy does not own it.
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void DS_GCProxy::ThreadFree(bool keepMap, GCReleaseList* list) {
  // Unlike Free, this hands the caller's release list on to FreeMembers.
  FreeMembers(this, keepMap, list);
  delete this;
}
