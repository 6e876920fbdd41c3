// MemoryManager: every allocation of the runner: size-class pools, guarded heap blocks, figures.
#pragma once
#include <cstddef>
#include <cstdint>

class CBucketBase;

namespace MemoryManager {

// Requests of 1..512 bytes and of exactly 16,384 bytes come from pools once
// the manager is started; everything else is a heap block with a 32-byte
// guarded header in front of the caller's memory.
constexpr uint32_t kGuardWord1 = 0xdeadc0de;
constexpr uint32_t kGuardWord2 = 0xbaadb00b;
constexpr uint32_t kAlignedMarker = 0x1234abcd;
constexpr size_t kHeaderBytes = 32;
constexpr int kPoolClassCount = 8;
// The largest block: heap block headers keep a 32-bit size, so larger requests fail.
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFull;
// The most elements of elementBytes each that one block holds, and never more than the int32
// counts of the containers: callers refuse a larger count before they size any storage.
constexpr int64_t MaxBlockElements(uint64_t elementBytes) {
  const uint64_t n = kMaxBlockBytes / elementBytes;
  return n < 0x7FFFFFFFull ? static_cast<int64_t>(n) : 0x7FFFFFFF;
}

void Start();
bool IsStarted();

// Where the global new tags its blocks in the allocation figures and report.
inline constexpr const char* kGlobalNewSource = "core/Memory_Manager.cpp";
inline constexpr int kGlobalNewLine = 1856;

void* Alloc(uint64_t size, const char* file, int line, bool clear);
// A pool's block: like Alloc with clear, but carved from memory that is never given back.
void* AllocPoolBlock(uint64_t size, const char* file, int line);
void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
void Free(void* p);
void* Realloc(void* p, uint64_t size, const char* file, int line);
void* ReallocSlot(void** slot, uint64_t size, const char* file, int line);
// Realloc for a caller that handles a failure itself and fills what the block gains (a body that
// grows as it arrives): a heap block is resized where it lies when the C runtime can (a large one
// is remapped, not copied); other blocks move. The bytes gained are not cleared. Null when no
// memory was had, with no out-of-memory report: the block is then left as it was.
void* ResizeQuiet(void* p, uint64_t size);
bool IsBlock(const void* p);

// The owning pool of a pool element, or null.
CBucketBase* FindPool(const void* p);
void RegisterPoolBlock(void* first, void* last);
// Pool of size class i (0 → 8 bytes ... 6 → 512 bytes, 7 → 16,384 bytes); null before the pools exist.
CBucketBase* GetPool(int classIndex);
uint64_t GetPoolFreeBytes();

struct HeapFigures {
  uint64_t bytes;   // requested bytes held in live heap blocks
  uint64_t blocks;  // live heap blocks
  uint64_t peak;    // highest byte figure since start
};
HeapFigures GetHeapFigures();

using StatsCallback = void (*)(void* user, const char* name, int64_t value);
void ReportStats(StatsCallback callback, void* user, bool quiet);
void LogEvent(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Called with (message, 1) when an allocation fails; start-up installs one that
// raises a runtime error.
using OutOfMemoryHandlerFn = void (*)(const char* message, int flag);
void SetOutOfMemoryHandler(OutOfMemoryHandlerFn handler);
OutOfMemoryHandlerFn GetOutOfMemoryHandler();

// Extra free bytes held by pools outside the manager (the interpreter's stacks).
void SetExternalPoolFreeBytes(uint64_t (*source)());

// C-style entry points.
void* Malloc(size_t size);
void* Calloc(size_t count, size_t size);
void* ReallocPlain(void* p, size_t size);
char* StrDup(const char* text);

}  // namespace MemoryManager

// Memory figures as the debug tools report them: total used, pool free bytes, peak.
void Debug_GetMemoryUsage(int64_t* used, int64_t* free, int64_t* peak);

// The inline forms of the header pass this header's own lines.
#define QV_ALLOC(size) MemoryManager::Alloc((size), "core/Memory_Manager.h", 72, false)
#define QV_CALLOC(size) MemoryManager::Alloc((size), "core/Memory_Manager.h", 72, true)
#define QV_REALLOC(p, size) MemoryManager::Realloc((p), (size), "core/Memory_Manager.h", 76)
#define QV_FREE(p) MemoryManager::Free(p)
