// Skel_Hooks: the kit's allocation and page-texture hooks, malloc and free until a host sets its own.
#include "anim/Skel_Hooks.h"

#include <cstdlib>

namespace {
void* MallocBlock(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void FreeBlock(void* block) { std::free(block); }

SkelHooks DefaultHooks() {
  SkelHooks h;
  h.allocate = MallocBlock;
  h.release = FreeBlock;
  return h;
}
SkelHooks g_hooks = DefaultHooks();
}  // namespace

void Skel_SetHooks(const SkelHooks& hooks) {
  g_hooks = hooks;
  // An allocator without its release (or the reverse) would lose or misplace blocks.
  if (!g_hooks.allocate || !g_hooks.release) {
    g_hooks.allocate = MallocBlock;
    g_hooks.release = FreeBlock;
  }
}

const SkelHooks& Skel_GetHooks() { return g_hooks; }

void* Skel_Allocate(size_t bytes) {
  void* p = g_hooks.allocate(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void Skel_Release(void* block) {
  if (block) g_hooks.release(block);
}
