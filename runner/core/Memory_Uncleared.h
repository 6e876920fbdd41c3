// UnclearedAllocator: a standard allocator over the memory manager whose blocks are not cleared.
#pragma once
#include <cstddef>
#include <new>
#include <vector>

#include "core/Memory_Manager.h"

// The global new of the runner clears every block. Containers that write every element before
// it is read (reserve, then push_back or emplace_back, or resize and then write) can skip that
// pass over their memory: the blocks, their sizes and the memory figures are those the global
// new gives. resize default-initialises the new elements: plain numbers are left as they are,
// members with initialisers get them.
template <class T>
struct UnclearedAllocator {
  using value_type = T;
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = MemoryManager::Alloc(bytes ? bytes : 1, MemoryManager::kGlobalNewSource,
                                   MemoryManager::kGlobalNewLine, false);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { MemoryManager::Free(p); }
  // Elements made without arguments (resize) are default-initialised, not value-initialised.
  template <class U>
  void construct(U* p) noexcept(noexcept(U())) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const UnclearedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using UnclearedVector = std::vector<T, UnclearedAllocator<T>>;
