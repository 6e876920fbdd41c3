// Global operator new and delete routed through the memory manager.
#include <new>

#include "core/Memory_Manager.h"

namespace {
// Replaces the global allocation and deallocation functions, so that new and delete expressions
// draw on MemoryManager. The throwing forms turn a null answer into std::bad_alloc, while the
// nothrow forms hand the null to the caller. Aligned requests go through AllocAligned but come
// back through the same Free as plain ones, so Free has to accept blocks from both.
constexpr const char* kSourcePath = MemoryManager::kGlobalNewSource;
constexpr int kNewLine = MemoryManager::kGlobalNewLine;
constexpr int kNewArrayLine = 1868;

// C++ requires a unique non-null pointer even for zero bytes, which the
// manager answers with null; ask for one byte instead.
void* NewOrThrow(std::size_t size, int line) {
  void* p = MemoryManager::Alloc(size ? size : 1, kSourcePath, line, true);
  if (!p) throw std::bad_alloc();
  return p;
}

// Returns null on failure instead of throwing, so the nothrow operators can pass its answer on and
// the throwing ones test it themselves.
void* NewAligned(std::size_t size, std::align_val_t align, int line) {
  return MemoryManager::AllocAligned(size ? size : 1, static_cast<std::size_t>(align), kSourcePath, line, true);
}
}  // namespace

void* operator new(std::size_t size) { return NewOrThrow(size, kNewLine); }
void* operator new[](std::size_t size) { return NewOrThrow(size, kNewArrayLine); }
// Calls Alloc directly rather than NewOrThrow: an exception leaving a noexcept function would end
// the program through std::terminate.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return MemoryManager::Alloc(size ? size : 1, kSourcePath, kNewLine, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return MemoryManager::Alloc(size ? size : 1, kSourcePath, kNewArrayLine, true);
}
void* operator new(std::size_t size, std::align_val_t align) {
  void* p = NewAligned(size, align, kNewLine);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) {
  void* p = NewAligned(size, align, kNewArrayLine);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAligned(size, align, kNewLine);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAligned(size, align, kNewArrayLine);
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
// The size is ignored, since Free takes only the pointer; the sized and unsized forms can
// therefore release the same block.
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
// A new expression calls the nothrow forms of delete when a constructor throws after the matching
// nothrow new, so the block does not leak.
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
