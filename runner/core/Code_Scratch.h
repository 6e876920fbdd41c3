// Scratch memory: a per-frame bump allocator for temporary texts and values, reset at the end of each frame.
#pragma once
#include <cstddef>

// Memory valid until the next ScratchMemory_Reset. Main thread only.
void* ScratchMemory_Alloc(size_t size);
void ScratchMemory_Reset();
