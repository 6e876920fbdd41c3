// Buffer_Manager: the buffer table, its locks, the runner-level buffer entry points, the buffer
// builtins and the registrar of the buffer group.
#include "data/Buffer_Manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Free_Slots.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_FastPaths.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"

// Keeps the table of buffers that scripts address by index and implements the buffer builtins over
// it. A new buffer takes two steps: Buffer_FindFreeSlot claims a slot with the reserved marker,
// and Fill then stores the buffer or gives the slot back. Single slots change through SetSlot
// under the allocation lock, which keeps the table and the set of free slots in step, while
// Buffer_Get reads without taking that lock. Many builtins turn argument 0 into a buffer through
// Arg and leave the actual work to the IBuffer. InitBufferFunctions registers them together with
// the asynchronous ones.
BufferTable g_BufferTable;
Buffer_Standard g_BufferReservedMarker(nullptr, 0, false, eBuffer_Fixed, 1);

namespace {

using builtins::SetReal;

constexpr const char* kSourcePath = "data/Buffer_Manager.cpp";

// ---- neighbours as if there were no surface, no vertex buffer and no map library ----
bool NoSurface(int32_t, BufferSurfaceInfo*) { return false; }
void* NoPixels(int32_t) { return nullptr; }
void NoPixelWrite(int32_t, const void*) {}
bool NoVertexBuffer(int32_t, BufferVertexBufferInfo*) { return false; }
int32_t NoMap(int32_t, int32_t, int32_t) { return -1; }

// While these stand in g_BufferNeighbours, the surface builtins report a surface that does not
// exist and the vertex-buffer builtins a missing vertex buffer, so neither goes on to touch any
// pixels or vertices.
constexpr BufferNeighbours kDefaults = {NoSurface, NoPixels, NoPixelWrite, NoVertexBuffer,
                                        NoMap};

// The table (see Buffer_FastPaths.h): slots hold a buffer, null (free) or the reserved marker
// while being filled.
IBuffer**& g_table = g_BufferTable.slots;
int32_t& g_capacity = g_BufferTable.capacity;
IBuffer* const kReserved = BufferTable_Reserved();
Mutex g_allocLock;
Mutex g_frameLock;  // "g_pBufferMutex": held by the frame loop while a frame runs

// The free slots of the table (under the allocation lock): a new buffer takes the lowest without
// a walk over the table.
FreeSlots g_freeSlots;

Mutex* AllocLock() { return Mutex_EnsureCreated(&g_allocLock, "Buffer_Alloc"); }

// Stores into a slot (the caller holds the allocation lock); null frees it.
void SetSlot(int32_t index, IBuffer* buffer) {
  // The old pointer is overwritten, not deleted, so a caller that replaces a live buffer has to
  // delete it first. The reserved marker is not null and therefore counts as taken, which keeps a
  // slot being filled from being handed out twice.
  g_table[index] = buffer;
  if (buffer == nullptr)
    g_freeSlots.Free(index);
  else
    g_freeSlots.Take(index);
}

// The second half of making a buffer: index must come from Buffer_FindFreeSlot. Passing null
// returns the slot to the free ones, as Buffer_Create does for a bad type.
void Fill(int32_t index, IBuffer* buffer) {
  MutexLock lock(AllocLock());
  SetSlot(index, buffer);
}

// Only the fast type has a class of its own; the other types share Buffer_Standard and are told
// apart by the type passed to it.
IBuffer* NewBuffer(int32_t size, int32_t type, int32_t alignment) {
  if (type == eBuffer_Fast) return new Buffer_Fast(size, type, alignment);
  return new Buffer_Standard(size, type, alignment);
}

// A buffer argument: reports "Illegal Buffer Index %d" for a bad index.
IBuffer* Arg(const RValue* args, int32_t i) {
  const int32_t index = Code_GetArgInt32(args, i);
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) Code_ReportError("Illegal Buffer Index %d", index);
  return b;
}

// The index of a value of the kinds buffer_exists accepts; false for any other kind.
bool QuietIndex(const RValue* v, int32_t* index) {
  // Other kinds, undefined for example, never reach the argument reader: buffer_exists then
  // answers false, and buffer_get_type and buffer_get_alignment answer -1.
  switch (RValue_GetKind(v)) {
    case kKindNumber:
    case kKindString:
    case kKindInt32:
    case kKindInt64:
    case kKindBool:
    case kKindRef:
      *index = Code_GetArgInt32(v, 0);
      return true;
    default:
      return false;
  }
}

// A new buffer over a compressed or inflated block; the block is taken over (or freed).
int32_t AdoptBlock(uint8_t* block, int32_t size, const IBuffer* like) {
  // A null block or a size of zero or less means there is nothing to wrap; the caller's script
  // then gets -1.
  if (block == nullptr || size <= 0) {
    MemoryManager::Free(block);
    return -1;
  }
  // A fast buffer copies the bytes into storage of its own, so the block has to be freed here. The
  // other types keep the block itself, which is why they are given ownership and nothing is freed.
  if (like->m_Type == eBuffer_Fast) {
    const int32_t index = Buffer_CreateFromData(block, size, false, like->m_Type, like->m_Alignment);
    MemoryManager::Free(block);
    return index;
  }
  return Buffer_CreateFromData(block, size, true, like->m_Type, like->m_Alignment);
}

}  // namespace

BufferNeighbours g_BufferNeighbours = kDefaults;
const BufferNeighbours& BufferNeighbours_Defaults() { return kDefaults; }

// ---- the table ----

Mutex* Buffer_FrameMutex() { return Mutex_EnsureCreated(&g_frameLock, "g_pBufferMutex"); }

// Claims the lowest free index and leaves the reserved marker in it, so no other thread can take
// the slot once the lock is dropped, and Buffer_Get answers null for it until Fill. A caller that
// gives up has to release the slot with Fill and null.
int32_t Buffer_FindFreeSlot() {
  MutexLock lock(AllocLock());
  const int32_t lowest = g_freeSlots.Lowest();
  if (lowest >= 0) {
    SetSlot(lowest, kReserved);
    return lowest;
  }
  // No slot free: the table doubles, and the new slots past the first are free.
  const int32_t index = g_capacity;
  // Say the capacity is 8 and all slots are taken: index is 8, the table grows to 16, slots 9 to
  // 15 become free and slot 8 is claimed for the caller.
  const int32_t capacity = g_capacity == 0 ? kBufferTableFirstCapacity : g_capacity * 2;
  g_table = static_cast<IBuffer**>(
      MemoryManager::Realloc(g_table, sizeof(IBuffer*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  // The added part of a reallocated block has no defined contents. Buffer_Get and Buffer_FreeAll
  // rely on unused slots being null.
  std::fill(g_table + g_capacity, g_table + capacity, nullptr);
  for (int32_t i = capacity - 1; i > index; --i) g_freeSlots.Free(i);
  g_capacity = capacity;
  SetSlot(index, kReserved);
  return index;
}

// Size and alignment are not checked here; F_BUFFER_Create checks them for scripts, and other
// callers must pass sensible values. The result is -1 only for an unknown type.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
  const int32_t index = Buffer_FindFreeSlot();
  if (type < eBuffer_Fixed || type > eBuffer_VBuffer) {
    // The slot was claimed before the type was looked at, so it must be given back or it would
    // stay reserved.
    Fill(index, nullptr);
    Code_ReportError(
        "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return -1;
  }
  Fill(index, NewBuffer(size, type, alignment));
  return index;
}

// A fast buffer copies the bytes and ignores owns, so the block stays the caller's to free. The
// other types are built over the block itself, and owns says whether it becomes theirs. A refusal
// returns -1 without touching the bytes and without an error report.
int32_t Buffer_CreateFromData(void* bytes, int32_t size, bool owns, int32_t type, int32_t alignment) {
  if (type < eBuffer_Fixed || type > eBuffer_VBuffer || size < 0) return -1;
  IBuffer* b;
  if (type == eBuffer_Fast) {
    b = new Buffer_Fast(size, type, alignment);
    // The test matters for an empty block: memcpy must not be given a null pointer, even for zero
    // bytes.
    if (size > 0) std::memcpy(b->m_pData, bytes, static_cast<size_t>(size));
    // A fast buffer made from data starts with its position just after the copied bytes.
    b->m_Position = size;
  } else {
    b = new Buffer_Standard(bytes, size, owns, type, alignment);
  }
  b->m_UsedSize = size;
  const int32_t index = Buffer_FindFreeSlot();
  Fill(index, b);
  return index;
}

// Answers null for a negative index, one at or past the capacity, a free slot and a reserved one.
// It raises no error, so callers add a report of their own where the script should see one.
IBuffer* Buffer_Get(int32_t index) {
  if (index < 0 || index >= g_capacity) return nullptr;
  IBuffer* b = g_table[index];
  return b == kReserved ? nullptr : b;
}

// Does not look at m_InUse or m_SoundRefs, unlike F_BUFFER_Delete: the caller must know that no
// pending load and no sound still needs the buffer. An unknown index is ignored.
void Buffer_Delete(int32_t index) {
  MutexLock lock(AllocLock());
  if (Buffer_Get(index) == nullptr) return;
  delete g_table[index];
  SetSlot(index, nullptr);
}

void Buffer_FreeAll() {
  BufferAsync_Reset();
  // Records still in the asynchronous list may hold buffers: they go first.
  Async_ClearList();
  {
    MutexLock lock(AllocLock());
    // The reserved marker is a global object and must not be deleted; deleting the null of a free
    // slot does nothing.
    for (int32_t i = 0; i < g_capacity; ++i)
      if (g_table[i] != kReserved) delete g_table[i];
    MemoryManager::Free(g_table);
    // With the capacity back at 0 the next Buffer_FindFreeSlot builds a new table from the first
    // capacity.
    g_table = nullptr;
    g_capacity = 0;
    g_freeSlots.Clear();
  }
}

int32_t Buffer_Write(int32_t index, int32_t type, const RValue* value) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Code_ReportError("Illegal Buffer Index %d", index);
    return -1;
  }
  return b->Write(type, value);
}

int32_t Buffer_WriteBytes(int32_t index, const void* bytes, int32_t count) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Code_ReportError("Illegal Buffer Index %d", index);
    return -1;
  }
  return b->WriteBytes(1, bytes, count);
}

// Reserved slots are not counted, and highest stays -1 when there are no buffers. Buffers at 0 and
// 3 in a table of 8 slots give live 2, highest 3 and capacity 8.
void Buffer_Count(int32_t* live, int32_t* highest, int32_t* capacity) {
  *live = 0;
  *highest = -1;
  for (int32_t i = 0; i < g_capacity; ++i)
    if (Buffer_Get(i) != nullptr) {
      ++*live;
      *highest = i;
    }
  *capacity = g_capacity;
}

// ---- builtins ----

void F_BUFFER_Create(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  const int32_t size = Code_GetArgInt32(args, 0);
  const int32_t type = Code_GetArgInt32(args, 1);
  const int32_t alignment = Code_GetArgInt32(args, 2);
  if (size < 0) {
    Code_ReportError("buffer_create: Illegal size %d", size);
    return;
  }
  // The type is left to Buffer_Create, which reports an unknown one itself.
  if (alignment < 1 || alignment > kBufferMaxAlignment) {
    Code_ReportError("buffer_create: Illegal alignment size %d", alignment);
    return;
  }
  SetReal(result, Buffer_Create(size, type, alignment));
}

void F_BUFFER_Delete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  int32_t users = 0;
  {
    // The use counts are read and the buffer deleted under one lock, so the slot cannot change
    // hands in between.
    MutexLock lock(AllocLock());
    IBuffer* b = Buffer_Get(index);
    // A buffer that does not exist is passed over silently here, where the builtins that use Arg
    // report it.
    if (b == nullptr) return;
    // Pending asynchronous loads count in m_InUse and sounds in m_SoundRefs; two loads and one
    // sound make the report say 3.
    users = b->m_InUse + b->m_SoundRefs;
    if (users <= 0) {
      delete b;
      SetSlot(index, nullptr);
    }
  }
  // Reported after the block above has released the allocation lock, so error handling does not
  // run while holding it.
  if (users > 0) Code_ReportError("Cannot delete buffer, it's in use by %d others", users);
}

// buffer_write and buffer_read take their inline paths first (Buffer_WriteValue and
// Buffer_ReadValue, which compiled scripts call directly); everything else, errors included, goes
// through the full routines below.
namespace {

// The data types' names as scripts write them, by type number.
constexpr const char* kTypeNames[] = {"",           "buffer_u8",  "buffer_s8",  "buffer_u16",  "buffer_s16",
                                      "buffer_u32", "buffer_s32", "buffer_f16", "buffer_f32",  "buffer_f64",
                                      "buffer_bool", "buffer_string", "buffer_u64", "buffer_text"};

// A read that would end past the buffer's last byte reads nothing: the error names the buffer, its
// size, where the read began and what it asked for.
[[gnu::noinline]] void ReportReadPastEnd(int32_t index, const IBuffer& b, int32_t type, int32_t at) {
  // The unsigned cast turns a negative type into a huge number, so one comparison guards both ends
  // of the table. Types past its last entry, 13, get no name.
  const char* name = static_cast<uint32_t>(type) < std::size(kTypeNames) ? kTypeNames[type] : "";
  const int32_t bytes = Buffer_SizeOf(type);
  char what[48];
  // Type 5 reads "buffer_u32 (4 bytes)", while a type without a fixed size shows its name alone.
  if (bytes > 0)
    std::snprintf(what, sizeof what, "%s (%d byte%s)", name, bytes, bytes == 1 ? "" : "s");
  else
    std::snprintf(what, sizeof what, "%s", name);
  Code_ReportError("buffer_read: buffer %d holds %d bytes, and a %s read at offset %d would go past its end: nothing "
                   "is read",
                   index, b.m_Size, what, at);
}

// Evaluates to -1 for an illegal buffer, after Arg has reported it; otherwise the result is
// whatever code the buffer's Write returns.
[[gnu::noinline]] void WriteFull(RValue* result, const RValue* args) {
  SetReal(result, -1);
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t type = Code_GetArgInt32(args, 1);
  SetReal(result, b->Write(type, &args[2]));
}

[[gnu::noinline]] void ReadFull(RValue* result, const RValue* args) {
  SetReal(result, 0);
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t type = Code_GetArgInt32(args, 1);
  // Read may move the position, so the starting offset is kept for the error text.
  const int32_t at = b->m_Position;
  const int32_t rc = b->Read(type, result);
  // Read leaves its past-the-end code in the result as an ordinary number. The return code is
  // tested as well, since a successful read may find that same number in the data, and it must
  // then reach the script unchanged.
  if (rc != 0 && RValue_GetKind(result) == kKindNumber && result->val == kBufferReadPastEnd) {
    SetReal(result, 0);
    ReportReadPastEnd(Code_GetArgInt32(args, 0), *b, type, at);
  }
}

}  // namespace

double Buffer_WriteValueFull(RValue buffer, RValue type, RValue value) {
  const RValue args[3] = {buffer, type, value};
  RValue out;
  // Gives out a defined kind before the routine below assigns to it.
  RValue_InitUndefined(&out);
  WriteFull(&out, args);
  return out.val;  // always a number
}

RValue Buffer_ReadValueFull(RValue buffer, RValue type) {
  const RValue args[2] = {buffer, type};
  RValue out;
  RValue_InitUndefined(&out);
  ReadFull(&out, args);
  return out;
}

// The value may be a string, so it is converted first and released afterwards; the number does not
// depend on the released value.
double Buffer_ReadRealFull(RValue buffer, RValue type) {
  RValue value = Buffer_ReadValueFull(buffer, type);
  const double d = RValue_AsReal(&value);
  RValue_FreeIfManaged(&value);
  return d;
}

// The result is set last, so a result that is also an argument stays alive through the call.
void F_BUFFER_Write(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The inline path answers kBufferOk for a plain number that fits; otherwise the number comes
  // from WriteFull, so both routes end in a real result.
  const double rc = Buffer_WriteValue(&args[0], &args[1], &args[2]);
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, rc);
}

void F_BUFFER_Read(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The value is read completely before the old result is released, because the result may be the
  // same RValue as an argument.
  const RValue value = Buffer_ReadValue(&args[0], &args[1]);
  RValue_FreeIfManaged(result);
  *result = value;
}

// The entry for calls whose arguments are plain doubles. It wraps them as RValues and follows the
// same path as F_BUFFER_Read, so both give the same values and errors. The wrapped numbers own
// nothing and need no release.
void F_BUFFER_ReadNumbers(RValue* result, CInstance*, CInstance*, double buffer, double type) {
  RValue args[2];
  RValue_InitReal(&args[0], buffer);
  RValue_InitReal(&args[1], type);
  const RValue value = Buffer_ReadValue(&args[0], &args[1]);
  RValue_FreeIfManaged(result);
  *result = value;
}

// A number of a plain buffer with the whole value inside is decoded here; everything else
// (fast buffers, text types, wrapping, bad arguments and their reports) takes the builtin.
void F_BUFFER_PeekNumbers(RValue* result, CInstance* self, CInstance* other, double buffer, double offset,
                          double type) {
  RValue args[3];
  RValue_InitReal(&args[0], buffer);
  RValue_InitReal(&args[1], offset);
  RValue_InitReal(&args[2], type);
  int32_t t = 0;
  // The type is argument 2 here and the offset argument 1, unlike buffer_read. When null comes
  // back, t is still 0 and n goes unused, as b is tested first below.
  const IBuffer* b = Buffer_NumberArgs(&args[0], &args[2], &t);
  const int32_t n = Buffer_SizeOf(t);
  // Inside the buffer the 64-bit truncation is the offset the argument reader makes.
  const int64_t at = buffer_codec::TruncToInt64(offset);
  // In a buffer of 10 bytes a 4-byte value at offset 6 passes, as 6 + 4 is 10, while offset 7 goes
  // to the builtin. The reserved marker has size 0 and so fails the range test for any type with a
  // size.
  if (b != nullptr && n != 0 && b->m_Type != eBuffer_Fast && at >= 0 && at + n <= b->m_Size) {
    // Releasing the result before decoding is fine here: the arguments arrived as doubles, so none
    // of them can be the result.
    RValue_FreeIfManaged(result);
    buffer_codec::Decode(t, b->m_pData + at, result);
    return;
  }
  F_BUFFER_Peek(result, self, other, 3, args);
}

void F_BUFFER_Poke(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  b->Poke(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &args[3]);
}

void F_BUFFER_Peek(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetUndefined(result);
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  b->Peek(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), result);
}

void F_BUFFER_Seek(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  SetReal(result, b->Seek(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2)));
}

void F_BUFFER_Tell(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (IBuffer* b = Arg(args, 0)) SetReal(result, b->m_Position);
}

void F_BUFFER_Get_Size(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (IBuffer* b = Arg(args, 0)) SetReal(result, b->m_Size);
}

// Unlike buffer_get_size this raises no error: an unsuitable value and a missing buffer both give
// -1. F_BUFFER_Get_Alignment does the same.
void F_BUFFER_Get_Type(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  int32_t index = -1;
  if (!QuietIndex(&args[0], &index)) return;
  if (IBuffer* b = Buffer_Get(index)) SetReal(result, b->m_Type);
}

void F_BUFFER_Get_Alignment(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  int32_t index = -1;
  if (!QuietIndex(&args[0], &index)) return;
  if (IBuffer* b = Buffer_Get(index)) SetReal(result, b->m_Alignment);
}

void F_BUFFER_Exists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetBool(result, false);
  int32_t index = -1;
  if (QuietIndex(&args[0], &index)) builtins::SetBool(result, Buffer_Get(index) != nullptr);
}

void F_BUFFER_Sizeof(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, Buffer_SizeOf(Code_GetArgInt32(args, 0)));
}

void F_BUFFER_Get_Address(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetUndefined(result);
  // The pointer is the buffer's current storage and is not tracked afterwards, so a resize that
  // moves the bytes leaves the script holding a stale address.
  if (IBuffer* b = Arg(args, 0)) RValue_InitPointer(result, b->m_pData);
}

void F_BUFFER_Resize(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  // A sound plays the bytes where they are: moving them would leave it reading freed memory.
  if (b->m_SoundRefs > 0) {
    Code_ReportError("Cannot resize buffer, it's in use by %d sounds", b->m_SoundRefs);
    return;
  }
  b->Resize(Code_GetArgInt32(args, 1));
}

void F_BUFFER_Set_Used_Size(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t size = Code_GetArgInt32(args, 1);
  if (size < 0) {
    Code_ReportError("Illegal size passed to buffer_set_used_size %d", size);
    return;
  }
  // The used size can only grow here, and never past the buffer's size. With 40 of 64 bytes used,
  // asking for 10 leaves 40, asking for 50 gives 50 and asking for 100 gives 64.
  b->m_UsedSize = std::min(std::max(b->m_UsedSize, size), b->m_Size);
}

void F_BUFFER_Fill(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t offset = Code_GetArgInt32(args, 1);
  const int32_t type = Code_GetArgInt32(args, 2);
  const int32_t size = Code_GetArgInt32(args, 4);
  // Scripts pass offset, type, value and size, while Fill takes the size before the type; the
  // value stays an RValue so that Fill can convert it for the type.
  b->Fill(offset, size, type, &args[3], -1, true);
}

void F_BUFFER_Copy(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t source = Code_GetArgInt32(args, 0);
  const int32_t dest = Code_GetArgInt32(args, 3);
  // Uses Buffer_Get instead of Arg, so that the error can say which of the two indexes is wrong.
  IBuffer* s = Buffer_Get(source);
  IBuffer* d = Buffer_Get(dest);
  if (s == nullptr) {
    Code_ReportError("Illegal Source Buffer Index %d", source);
    return;
  }
  if (d == nullptr) {
    Code_ReportError("Illegal Destination Buffer Index %d", dest);
    return;
  }
  // Refusing a copy within one buffer also means that IBuffer::Copy is not handed overlapping
  // ranges of the same buffer from here.
  if (s == d) {
    Code_ReportError("Source and Destination buffers can't be the same");
    return;
  }
  s->Copy(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), d, Code_GetArgInt32(args, 4));
}

void F_BUFFER_Save(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  if (IBuffer* b = Arg(args, 0)) b->Save(Code_GetArgString(args, 1), 0, -1);
}

void F_BUFFER_Save_Ext(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0))
    b->Save(Code_GetArgString(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3));
}

void F_BUFFER_Load(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  const char* name = Code_GetArgString(args, 0);
  // The buffer is made and loaded before a slot is claimed, so a file that cannot be read leaves
  // nothing reserved in the table. The failure goes to the console only, and the script sees -1.
  auto* b = new Buffer_Standard();
  if (b->Load(name, 0, -1, 0) == 0) {
    delete b;
    DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
    return;
  }
  const int32_t index = Buffer_FindFreeSlot();
  Fill(index, b);
  SetReal(result, index);
}

void F_BUFFER_Load_Ext(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->Load(Code_GetArgString(args, 1), 0, -1, Code_GetArgInt32(args, 2));
}

void F_BUFFER_Load_Partial(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The middle arguments choose the part of the file and the last one the place in the buffer;
  // buffer_load_ext fixes the part at 0 and -1.
  if (IBuffer* b = Arg(args, 0))
    b->Load(Code_GetArgString(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
            Code_GetArgInt32(args, 4));
}

void F_BUFFER_MD5(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->MD5(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

void F_BUFFER_SHA1(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->SHA1(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

void F_BUFFER_CRC32(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->CRC32(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

void F_BUFFER_Base64_Encode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->Base64Encode(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

void F_BUFFER_Base64_Decode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  const char* text = Code_GetArgString(args, 0);
  auto* b = new Buffer_Standard();
  // As in F_BUFFER_Load, the slot is claimed only after decoding has worked. Text that cannot be
  // decoded gives -1 without an error report.
  if (!b->Base64Decode(text, 0, -1)) {
    delete b;
    return;
  }
  const int32_t index = Buffer_FindFreeSlot();
  Fill(index, b);
  SetReal(result, index);
}

void F_BUFFER_Base64_Decode_Ext(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (IBuffer* b = Arg(args, 0)) b->Base64Decode(Code_GetArgString(args, 1), Code_GetArgInt32(args, 2), -1);
}

void F_BUFFER_Compress(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  IBuffer* b = Buffer_Get(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("Error in buffer_compress(): Illegal Buffer Index");
    return;
  }
  int32_t size = 0;
  uint8_t* block = b->Compress(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &size);
  // The new buffer takes its type and alignment from the source. A failed compression arrives as a
  // null block or a size of 0, and the script gets -1.
  SetReal(result, AdoptBlock(block, size, b));
}

void F_BUFFER_Decompress(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  IBuffer* b = Buffer_Get(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("Error in buffer_decompress(): Illegal Buffer Index");
    return;
  }
  int32_t size = 0;
  uint8_t* block = b->Decompress(&size);
  // AdoptBlock takes over the inflated block, so it must not be freed here whether or not a buffer
  // comes of it.
  SetReal(result, AdoptBlock(block, size, b));
}

void F_BUFFER_Get_Surface(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t surface = Code_GetArgInt32(args, 1);
  BufferSurfaceInfo info;
  // Checked before the seek, so that a missing surface leaves the buffer's position where it was.
  if (!g_BufferNeighbours.surfaceInfo(surface, &info)) {
    Code_ReportError("surface does not exist %d", surface);
    return;
  }
  // GetSurface is given no offset, so the script's offset is passed on as the buffer's position,
  // and the builtin therefore moves it.
  b->Seek(0, Code_GetArgInt32(args, 2));
  b->GetSurface(surface);
}

void F_BUFFER_Set_Surface(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* b = Arg(args, 0);
  if (b == nullptr) return;
  const int32_t surface = Code_GetArgInt32(args, 1);
  BufferSurfaceInfo info;
  if (!g_BufferNeighbours.surfaceInfo(surface, &info)) {
    Code_ReportError("surface does not exist %d", surface);
    return;
  }
  // SetSurface takes the offset as an argument, so no seek is made first.
  b->SetSurface(surface, Code_GetArgInt32(args, 2));
}

namespace {

// The common checks of the vertex-buffer builtins; the texts carry the builtin's name.
bool CheckVertexBuffer(const char* name, int32_t index, BufferVertexBufferInfo* vb, const char* missing,
                       const char* frozenVerb) {
  // Fills *vb, which the callers use only after true. Frozen vertex buffers are refused, so the
  // code after this check deals only with ones that are not frozen.
  if (!g_BufferNeighbours.vertexBuffer(index, vb)) {
    Code_ReportError("%s: %s", name, missing);
    return false;
  }
  if (vb->frozen) {
    Code_ReportError("%s: Can't %s frozen vertex buffer.", name, frozenVerb);
    return false;
  }
  return true;
}

// Vertices start..start+count-1 limited to the buffer: byte offset and length in *from, *bytes,
// and in *written how many of those bytes were written (the rest reads as zeros).
void VertexRange(const BufferVertexBufferInfo& vb, int32_t start, int32_t count, int64_t* from, int64_t* bytes,
                 int64_t* written) {
  // With 10 vertices of 12 bytes, 100 data bytes, start 6 and count 8: n is 4, from is 72, bytes
  // is 48 and written is 28, leaving 20 unwritten. Start must be below vertexCount; past it bytes
  // would be negative and the clamp's bounds reversed, which std::clamp does not allow.
  const int64_t n = std::min<int64_t>(count, int64_t{vb.vertexCount} - start);
  *from = int64_t{start} * vb.vertexSize;
  *bytes = n * vb.vertexSize;
  *written = std::clamp<int64_t>(vb.dataBytes - *from, 0, *bytes);
}

// A new buffer holding the given vertex bytes; -1 when it cannot be made.
int32_t CreateFromVertices(const BufferVertexBufferInfo& vb, int64_t from, int64_t bytes, int64_t written,
                           int32_t type, int32_t alignment) {
  // Buffer sizes are 32-bit, so a larger byte count is refused here before the cast below could
  // cut it.
  if (bytes > INT32_MAX) {
    Code_ReportError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    return -1;
  }
  const int32_t index = Buffer_Create(static_cast<int32_t>(bytes), type, alignment);
  // Buffer_Create returns -1 for an unknown type, and Buffer_Get answers null for that, so this
  // one test covers the failure.
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Code_ReportError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    return -1;
  }
  // Only the bytes that were written are copied; reading on to the full length would run past the
  // vertex data.
  if (written > 0) std::memcpy(b->m_pData, vb.data + from, static_cast<size_t>(written));
  // Marks the whole range as used, including the tail that was never written, so a later save or
  // copy takes all the vertices.
  b->UpdateUsed(bytes);
  return index;
}

// The checks both vertex-buffer copies make before their own: a known, non-empty vertex buffer with
// a format, and a legal alignment (argument 2).
bool ReadVertexSource(const char* name, RValue* args, BufferVertexBufferInfo* vb, int32_t* alignment) {
  if (!CheckVertexBuffer(name, Code_GetArgInt32(args, 0), vb, "Specified vertex buffer doesn't exist.",
                         "create buffer from"))
    return false;
  if (vb->vertexCount <= 0 || !vb->hasFormat) {
    Code_ReportError("%s: Can't create buffer from empty vertex buffer.", name);
    return false;
  }
  *alignment = Code_GetArgInt32(args, 2);
  if (*alignment < 1 || *alignment > kBufferMaxAlignment) {
    Code_ReportError("%s: Illegal alignment size", name);
    return false;
  }
  return true;
}

}  // namespace

void F_BUFFER_Create_From_Vertex_Buffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  BufferVertexBufferInfo vb;
  int32_t alignment = 0;
  if (!ReadVertexSource("buffer_create_from_vertex_buffer", args, &vb, &alignment)) return;
  const int32_t type = Code_GetArgInt32(args, 1);
  int64_t from = 0, bytes = 0, written = 0;
  // Start 0 with the full vertex count covers the whole vertex buffer, so VertexRange trims
  // nothing.
  VertexRange(vb, 0, vb.vertexCount, &from, &bytes, &written);
  SetReal(result, CreateFromVertices(vb, from, bytes, written, type, alignment));
}

void F_BUFFER_Create_From_Vertex_Buffer_Ext(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  const char* name = "buffer_create_from_vertex_buffer_ext";
  BufferVertexBufferInfo vb;
  int32_t alignment = 0;
  if (!ReadVertexSource(name, args, &vb, &alignment)) return;
  const int32_t type = Code_GetArgInt32(args, 1);
  const int32_t start = Code_GetArgInt32(args, 3);
  const int32_t count = Code_GetArgInt32(args, 4);
  // Only a count of zero or less is an error. One that runs past the last vertex is cut by
  // VertexRange: start 6 and count 8 of 10 vertices take 4.
  if (count <= 0) {
    Code_ReportError("%s: Specified number of verts invalid.", name);
    return;
  }
  // This check also keeps VertexRange's precondition that start lies inside the vertex buffer.
  if (start < 0 || start >= vb.vertexCount) {
    Code_ReportError("%s: Specified start vertex out of range.", name);
    return;
  }
  if (!vb.hasFormat) {
    Code_ReportError("%s: vertex format is invalid.", name);
    return;
  }
  int64_t from = 0, bytes = 0, written = 0;
  VertexRange(vb, start, count, &from, &bytes, &written);
  SetReal(result, CreateFromVertices(vb, from, bytes, written, type, alignment));
}

void F_BUFFER_Copy_From_Vertex_Buffer(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = "buffer_copy_from_vertex_buffer";
  BufferVertexBufferInfo vb;
  // Makes its own checks instead of calling ReadVertexSource, because argument 2 is the vertex
  // count here and not an alignment.
  if (!CheckVertexBuffer(name, Code_GetArgInt32(args, 0), &vb, "Illegal Vertex Buffer Index", "copy from")) return;
  if (vb.vertexCount <= 0) {
    Code_ReportError("%s: Can't copy from empty vertex buffer.", name);
    return;
  }
  const int32_t start = Code_GetArgInt32(args, 1);
  const int32_t count = Code_GetArgInt32(args, 2);
  if (count <= 0) {
    Code_ReportError("%s: Specified number of verts invalid.", name);
    return;
  }
  if (start < 0 || start >= vb.vertexCount) {
    Code_ReportError("%s: Specified start vertex out of range.", name);
    return;
  }
  if (!vb.hasFormat) {
    Code_ReportError("%s: vertex format is invalid.", name);
    return;
  }
  IBuffer* dest = Buffer_Get(Code_GetArgInt32(args, 3));
  if (dest == nullptr) {
    Code_ReportError("%s: Illegal Destination Buffer Index", name);
    return;
  }
  int64_t from = 0, bytes = 0, written = 0;
  VertexRange(vb, start, count, &from, &bytes, &written);
  // Ends without a report when there is nothing to copy or when the range ends past what 32-bit
  // sizes can hold; the casts below rely on this.
  if (bytes <= 0 || from + bytes > INT32_MAX) return;
  const uint8_t* source = vb.data + from;
  std::vector<uint8_t> padded;  // the unwritten tail as zeros
  if (written < bytes) {
    padded.assign(static_cast<size_t>(bytes), 0);
    // When none of the range was written, source may lie past the end of the vertex data, so it is
    // not read at all.
    if (written > 0) std::memcpy(padded.data(), source, static_cast<size_t>(written));
    // From here source points into padded, which is declared outside this block so that it lives
    // until the copy below is done.
    source = padded.data();
  }
  // The two type tests fit the flags to the destination: the first is true for a grow buffer or
  // one of size 0, the second only for a wrap buffer.
  Buffer_CopyMemory(dest, source, static_cast<int32_t>(bytes), 0, static_cast<int32_t>(bytes),
                    Code_GetArgInt32(args, 4), dest->m_Type == eBuffer_Grow || dest->m_Size == 0,
                    dest->m_Type == eBuffer_Wrap, false);
}

// ---- registrar ----

void InitBufferFunctions() {
  // This call and the next are made only for their effect: they create both named mutexes before
  // any builtin can run.
  AllocLock();
  Buffer_FrameMutex();
  Function_Add("buffer_create", F_BUFFER_Create, 3, true);
  Function_Add("buffer_delete", F_BUFFER_Delete, 1, true);
  Function_Add("buffer_write", F_BUFFER_Write, 3, true);
  // Registers a second entry taking plain doubles next to the usual one, as buffer_peek does
  // below. Both entries must give the same results and errors, so a change to one has to be
  // carried over to the other.
  Function_AddWithNumbers("buffer_read", F_BUFFER_Read, F_BUFFER_ReadNumbers);
  Function_Add("buffer_poke", F_BUFFER_Poke, 4, true);
  Function_AddWithNumbers("buffer_peek", F_BUFFER_Peek, F_BUFFER_PeekNumbers);
  Function_Add("buffer_seek", F_BUFFER_Seek, 3, true);
  Function_Add("buffer_tell", F_BUFFER_Tell, 1, true);
  Function_Add("buffer_get_size", F_BUFFER_Get_Size, 1, true);
  Function_Add("buffer_get_type", F_BUFFER_Get_Type, 1, true);
  Function_Add("buffer_get_alignment", F_BUFFER_Get_Alignment, 1, true);
  Function_Add("buffer_exists", F_BUFFER_Exists, 1, true);
  Function_Add("buffer_sizeof", F_BUFFER_Sizeof, 1, true);
  Function_Add("buffer_get_address", F_BUFFER_Get_Address, 1, true);
  Function_Add("buffer_resize", F_BUFFER_Resize, 2, true);
  Function_Add("buffer_set_used_size", F_BUFFER_Set_Used_Size, 2, true);
  Function_Add("buffer_fill", F_BUFFER_Fill, 5, true);
  Function_Add("buffer_copy", F_BUFFER_Copy, 5, true);
  Function_Add("buffer_save", F_BUFFER_Save, 2, true);
  Function_Add("buffer_save_ext", F_BUFFER_Save_Ext, 4, true);
  Function_Add("buffer_load", F_BUFFER_Load, 1, true);
  Function_Add("buffer_load_ext", F_BUFFER_Load_Ext, 3, true);
  Function_Add("buffer_load_partial", F_BUFFER_Load_Partial, 5, true);
  // The five asynchronous builtins from here are implemented in Buffer_Async.cpp and share its
  // group state.
  Function_Add("buffer_save_async", F_BUFFER_Save_Async, 4, true);
  Function_Add("buffer_load_async", F_BUFFER_Load_Async, 4, true);
  Function_Add("buffer_async_group_begin", F_BUFFER_Async_Group_Begin, 1, true);
  Function_Add("buffer_async_group_end", F_BUFFER_Async_Group_End, 0, true);
  Function_Add("buffer_async_group_option", F_BUFFER_Async_Group_Option, 2, true);
  Function_Add("buffer_md5", F_BUFFER_MD5, 3, true);
  Function_Add("buffer_sha1", F_BUFFER_SHA1, 3, true);
  Function_Add("buffer_crc32", F_BUFFER_CRC32, 3, true);
  Function_Add("buffer_base64_encode", F_BUFFER_Base64_Encode, 3, true);
  Function_Add("buffer_base64_decode", F_BUFFER_Base64_Decode, 1, true);
  Function_Add("buffer_base64_decode_ext", F_BUFFER_Base64_Decode_Ext, 3, true);
  Function_Add("buffer_compress", F_BUFFER_Compress, 3, true);
  Function_Add("buffer_decompress", F_BUFFER_Decompress, 1, true);
  Function_Add("buffer_get_surface", F_BUFFER_Get_Surface, 3, true);
  Function_Add("buffer_set_surface", F_BUFFER_Set_Surface, 3, true);
  Function_Add("buffer_create_from_vertex_buffer", F_BUFFER_Create_From_Vertex_Buffer, 3, true);
  Function_Add("buffer_create_from_vertex_buffer_ext", F_BUFFER_Create_From_Vertex_Buffer_Ext, 5, true);
  Function_Add("buffer_copy_from_vertex_buffer", F_BUFFER_Copy_From_Vertex_Buffer, 5, true);
}
