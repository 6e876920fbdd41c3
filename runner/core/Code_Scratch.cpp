// Scratch memory: a bump allocator whose block grows to the largest per-frame need.
#include "core/Code_Scratch.h"

#include <cstdint>

#include "core/Memory_Manager.h"

namespace {

constexpr const char* kSourcePath = "core/Code_Scratch.cpp";
constexpr size_t kAlignment = 16;  // scratch values must be usable as RValues

struct OverflowBlock {
  OverflowBlock* next;
  size_t used;
  size_t size;
};

struct Scratch {
  char* block = nullptr;
  size_t blockSize = 0;
  size_t position = 0;
  size_t wanted = 0;
  OverflowBlock* overflow = nullptr;  // newest first
};
Scratch g_scratch;

size_t AlignUp(size_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }
char* DataOf(OverflowBlock* b) { return reinterpret_cast<char*>(b) + AlignUp(sizeof(OverflowBlock)); }

}  // namespace

void* ScratchMemory_Alloc(size_t size) {
  size = AlignUp(size ? size : 1);
  if (g_scratch.position + size <= g_scratch.blockSize) {
    void* p = g_scratch.block + g_scratch.position;
    g_scratch.position += size;
    return p;
  }
  OverflowBlock* top = g_scratch.overflow;
  if (top && top->used + size <= top->size) {
    void* p = DataOf(top) + top->used;
    top->used += size;
    return p;
  }
  // The wanted size grows by half each time a frame overflows, so the main
  // block converges on the largest need after a few frames.
  size_t wanted = g_scratch.wanted * 3 / 2;
  if (wanted < size * 3 / 2) wanted = size * 3 / 2;
  g_scratch.wanted = AlignUp(wanted);
  auto* block = static_cast<OverflowBlock*>(
      MemoryManager::Alloc(AlignUp(sizeof(OverflowBlock)) + g_scratch.wanted, kSourcePath, __LINE__, true));
  block->next = g_scratch.overflow;
  block->used = size;
  block->size = g_scratch.wanted;
  g_scratch.overflow = block;
  return DataOf(block);
}

void ScratchMemory_Reset() {
  while (OverflowBlock* b = g_scratch.overflow) {
    g_scratch.overflow = b->next;
    MemoryManager::Free(b);
  }
  if (g_scratch.wanted != g_scratch.blockSize) {
    MemoryManager::Free(g_scratch.block);
    g_scratch.block = static_cast<char*>(MemoryManager::Alloc(g_scratch.wanted, kSourcePath, __LINE__, false));
    g_scratch.blockSize = g_scratch.block ? g_scratch.wanted : 0;
  }
  g_scratch.position = 0;
}
