// Skel_Hooks: the skeleton kit's only tie to its host: memory allocation and the atlas-page
// texture callbacks. Every Skel_* file includes this and the standard library, nothing else.
#pragma once
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct SkelAtlasPage;

struct SkelHooks {
  // Every block of the kit (its records and the storage of its lists and names) comes from here.
  void* (*allocate)(size_t bytes) = nullptr;
  void (*release)(void* block) = nullptr;
  // Called for every page while an atlas text is read (path = page folder + page name) and for
  // every page when an atlas is disposed; either may be left empty.
  void (*createPageTexture)(SkelAtlasPage* page, const char* path) = nullptr;
  void (*disposePageTexture)(SkelAtlasPage* page) = nullptr;
};

// Until a host sets its own, the kit allocates with malloc and free and makes no page textures.
// Set the hooks before the kit allocates anything: blocks go back through the hooks in force.
void Skel_SetHooks(const SkelHooks& hooks);
const SkelHooks& Skel_GetHooks();

void* Skel_Allocate(size_t bytes);  // throws std::bad_alloc when the hook gives nothing
void Skel_Release(void* block);

// Standard containers over the hooks.
template <class T>
struct SkelAllocator {
  using value_type = T;
  SkelAllocator() = default;
  template <class U>
  SkelAllocator(const SkelAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(Skel_Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { Skel_Release(p); }
  template <class U>
  bool operator==(const SkelAllocator<U>&) const { return true; }
};
template <class T>
using SkelVector = std::vector<T, SkelAllocator<T>>;
using SkelString = std::basic_string<char, std::char_traits<char>, SkelAllocator<char>>;

// Records of the kit are made and destroyed through the hooks.
template <class T, class... A>
T* Skel_New(A&&... args) {
  void* block = Skel_Allocate(sizeof(T));
  try {
    return new (block) T(std::forward<A>(args)...);
  } catch (...) {
    Skel_Release(block);
    throw;
  }
}
template <class T>
void Skel_Delete(T* p) {
  if (!p) return;
  p->~T();
  Skel_Release(p);
}
