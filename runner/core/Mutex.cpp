// Mutex over the platform's recursive lock.
#include "core/Mutex.h"

#include <atomic>

#include "platform/thread.h"

// Thin layer that keeps a platform lock in a slot owned by the caller; the slot must be filled
// before Mutex_Lock is called on it.
bool Mutex_Create(Mutex* slot, const char* /*label*/) {
  slot->native = plat::Mutex_New();
  return slot->native != nullptr;
}

Mutex* Mutex_CreateNamed(Mutex* slot, const char* label) {
  Mutex_Create(slot, label);
  return slot;
}

Mutex* Mutex_EnsureCreated(Mutex* slot, const char* /*label*/) {
  std::atomic_ref<plat::NativeMutex*> ref(slot->native);
  if (ref.load(std::memory_order_acquire) == nullptr) {
    plat::NativeMutex* fresh = plat::Mutex_New();
    plat::NativeMutex* expected = nullptr;
    // If two threads both saw null, one exchange wins and the loser deletes its own lock, so both
    // return with one shared lock.
    if (!ref.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) plat::Mutex_Delete(fresh);
  }
  return slot;
}

bool Mutex_Lock(Mutex* slot) {
  plat::Mutex_Enter(slot->native);
  return true;
}

void Mutex_Unlock(Mutex* slot) { plat::Mutex_Leave(slot->native); }

void Mutex_Destroy(Mutex* slot) {
  plat::Mutex_Delete(slot->native);
  slot->native = nullptr;
}
