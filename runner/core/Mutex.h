// Mutex: the runner's one lock primitive, a re-entrant lock held through a slot.
#pragma once

namespace plat {
struct NativeMutex;
}

// The slot is owned by the user of the lock; the lock itself lives on the C
// heap so that the memory manager can use locks too. The label only documents
// the lock at its creation site and is not stored.
struct Mutex {
  plat::NativeMutex* native = nullptr;
};

bool Mutex_Create(Mutex* slot, const char* label);
Mutex* Mutex_CreateNamed(Mutex* slot, const char* label);
// Creates the lock on first use; safe when several threads race to it.
Mutex* Mutex_EnsureCreated(Mutex* slot, const char* label);
bool Mutex_Lock(Mutex* slot);
void Mutex_Unlock(Mutex* slot);
void Mutex_Destroy(Mutex* slot);

// Scoped hold of a Mutex.
class MutexLock {
 public:
  explicit MutexLock(Mutex* m) : m_(m) { Mutex_Lock(m_); }
  ~MutexLock() { Mutex_Unlock(m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* m_;
};
