// GC_Cached: cells for runtime-held collector objects, validated against the collector's table.
#include "core/GC_Cached.h"

#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"

namespace {
GCCachedObject* g_cells = nullptr;  // main thread only
}  // namespace

bool GC_HoldsObject(const TdObjectBase* object) {
  return object != nullptr && object->m_gcSlot >= 0 && GC_ObjectAt(object->m_gcSlot) == object;
}

TdObjectBase* GCCachedObject::Get() const {
  // The stamp tells a recycled struct that happens to sit in the same place from the cached one.
  if (!GC_HoldsObject(m_object) || m_object->m_creationStamp != m_stamp) return nullptr;
  return m_object;
}

void GCCachedObject::Keep(TdObjectBase* object) {
  m_object = object;
  m_stamp = object != nullptr ? object->m_creationStamp : 0;
  if (object != nullptr) GCObjectContainer::Add(object);
  if (!m_listed) {
    m_listed = true;
    m_next = g_cells;
    g_cells = this;
    GC_AddShutdownHook(ForgetAll);
  }
}

void GCCachedObject::ForgetAll() {
  for (GCCachedObject* cell = g_cells; cell != nullptr; cell = cell->m_next) cell->Forget();
}
