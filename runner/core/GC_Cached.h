// GC_Cached: collector objects that the runtime keeps in C++ statics (shared prototypes), held alive by the
// object container and forgotten when the collector shuts down.
//
// Invariant: a cell hands out its object only while the collector's table still holds that very object
// (same slot entry, same creation stamp), so an object that was freed, recycled or set aside is never
// returned; GC_Shutdown empties every cell before the next full collection frees what they held.
#pragma once
#include <cstdint>

class TdObjectBase;

// True when the object is registered with the collector (its slot's table entry is the object).
// The object must not have been deleted: plain structs, whose memory the free lists keep, are safe.
bool GC_HoldsObject(const TdObjectBase* object);

class GCCachedObject {
 public:
  constexpr GCCachedObject() = default;
  GCCachedObject(const GCCachedObject&) = delete;
  GCCachedObject& operator=(const GCCachedObject&) = delete;

  // The cached object, or null when there is none or the collector no longer holds it.
  TdObjectBase* Get() const;
  // Caches a plain struct, adds it to the object container (when one exists) and arms the
  // shut-down hook that forgets every cell.
  void Keep(TdObjectBase* object);
  void Forget() { m_object = nullptr; }

 private:
  static void ForgetAll();  // the shut-down hook

  TdObjectBase* m_object = nullptr;
  uint32_t m_stamp = 0;
  GCCachedObject* m_next = nullptr;  // list of cells that have ever held an object
  bool m_listed = false;
};
