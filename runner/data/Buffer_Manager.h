// Buffer_Manager: the buffer table that scripts index, its locks, the runner-level entry points,
// the buffer builtins and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;
class IBuffer;
class ASYNC_SAVE_LOAD_REQ_CONTEXT;
struct Mutex;

struct BufferSurfaceInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  bool hasTexture = false;  // a device texture exists behind the surface
};

struct BufferVertexBufferInfo {
  bool frozen = false;
  bool hasFormat = false;
  int32_t vertexCount = 0;
  int32_t vertexSize = 0;  // bytes per vertex of its format
  const uint8_t* data = nullptr;
  // Bytes written into data: release-mode writes of elements smaller than the format's leave
  // fewer than vertexCount * vertexSize.
  int64_t dataBytes = 0;
};

// What buffers need of surfaces, vertex buffers and ds_maps. The graphics device fills the surface
// and vertex-buffer entries, the data-structure library the map entry; until then every entry
// behaves as if there were none. Asynchronous saves and loads go into the list of Http_Request.
struct BufferNeighbours {
  // False when the surface does not exist.
  bool (*surfaceInfo)(int32_t surface, BufferSurfaceInfo* out);
  // The whole surface, rows top first, in a memory-manager block the caller frees; null on failure.
  void* (*surfaceReadPixels)(int32_t surface);
  void (*surfaceWritePixels)(int32_t surface, const void* bytes);
  // False when no vertex buffer has the index.
  bool (*vertexBuffer)(int32_t index, BufferVertexBufferInfo* out);
  // A new ds_map {"id", "status", "error"} (numbers); -1 without the map library.
  int32_t (*createResultMap)(int32_t id, int32_t status, int32_t error);
};
extern BufferNeighbours g_BufferNeighbours;
const BufferNeighbours& BufferNeighbours_Defaults();

// Table capacity on first growth; it doubles afterwards.
constexpr int32_t kBufferTableFirstCapacity = 32;

int32_t Buffer_FindFreeSlot();
// Creates a Buffer_Standard (types 0, 1, 2, 4) or Buffer_Fast (3); -1 for another type.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// Over given bytes: type 3 copies them (position at the end), others wrap them (owned when told).
int32_t Buffer_CreateFromData(void* bytes, int32_t size, bool owns, int32_t type, int32_t alignment);
IBuffer* Buffer_Get(int32_t index);
void Buffer_Delete(int32_t index);
void Buffer_FreeAll();
int32_t Buffer_Write(int32_t index, int32_t type, const RValue* value);
int32_t Buffer_WriteBytes(int32_t index, const void* bytes, int32_t count);
// Live buffers, highest live index (-1 when none) and capacity.
void Buffer_Count(int32_t* live, int32_t* highest, int32_t* capacity);
bool Buffer_AsyncGroupActive();
// "g_pBufferMutex": the frame loop holds it while it runs a frame; other threads take it to touch buffers.
Mutex* Buffer_FrameMutex();
int32_t Buffer_SurfaceFormatSize(int32_t format);

// The registrar of the "Buffers.." group: creates the locks and registers the 41 buffer builtins.
void InitBufferFunctions();

#define QV_BUFFER_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QV_BUFFER_BUILTIN(F_BUFFER_Create);
QV_BUFFER_BUILTIN(F_BUFFER_Delete);
QV_BUFFER_BUILTIN(F_BUFFER_Write);
QV_BUFFER_BUILTIN(F_BUFFER_Read);
QV_BUFFER_BUILTIN(F_BUFFER_Poke);
QV_BUFFER_BUILTIN(F_BUFFER_Peek);
QV_BUFFER_BUILTIN(F_BUFFER_Seek);
QV_BUFFER_BUILTIN(F_BUFFER_Tell);
QV_BUFFER_BUILTIN(F_BUFFER_Get_Size);
QV_BUFFER_BUILTIN(F_BUFFER_Get_Type);
QV_BUFFER_BUILTIN(F_BUFFER_Get_Alignment);
QV_BUFFER_BUILTIN(F_BUFFER_Exists);
QV_BUFFER_BUILTIN(F_BUFFER_Sizeof);
QV_BUFFER_BUILTIN(F_BUFFER_Get_Address);
QV_BUFFER_BUILTIN(F_BUFFER_Resize);
QV_BUFFER_BUILTIN(F_BUFFER_Set_Used_Size);
QV_BUFFER_BUILTIN(F_BUFFER_Fill);
QV_BUFFER_BUILTIN(F_BUFFER_Copy);
QV_BUFFER_BUILTIN(F_BUFFER_Save);
QV_BUFFER_BUILTIN(F_BUFFER_Save_Ext);
QV_BUFFER_BUILTIN(F_BUFFER_Load);
QV_BUFFER_BUILTIN(F_BUFFER_Load_Ext);
QV_BUFFER_BUILTIN(F_BUFFER_Load_Partial);
QV_BUFFER_BUILTIN(F_BUFFER_Save_Async);
QV_BUFFER_BUILTIN(F_BUFFER_Load_Async);
QV_BUFFER_BUILTIN(F_BUFFER_Async_Group_Begin);
QV_BUFFER_BUILTIN(F_BUFFER_Async_Group_End);
QV_BUFFER_BUILTIN(F_BUFFER_Async_Group_Option);
QV_BUFFER_BUILTIN(F_BUFFER_MD5);
QV_BUFFER_BUILTIN(F_BUFFER_SHA1);
QV_BUFFER_BUILTIN(F_BUFFER_CRC32);
QV_BUFFER_BUILTIN(F_BUFFER_Base64_Encode);
QV_BUFFER_BUILTIN(F_BUFFER_Base64_Decode);
QV_BUFFER_BUILTIN(F_BUFFER_Base64_Decode_Ext);
QV_BUFFER_BUILTIN(F_BUFFER_Compress);
QV_BUFFER_BUILTIN(F_BUFFER_Decompress);
QV_BUFFER_BUILTIN(F_BUFFER_Get_Surface);
QV_BUFFER_BUILTIN(F_BUFFER_Set_Surface);
QV_BUFFER_BUILTIN(F_BUFFER_Create_From_Vertex_Buffer);
QV_BUFFER_BUILTIN(F_BUFFER_Create_From_Vertex_Buffer_Ext);
QV_BUFFER_BUILTIN(F_BUFFER_Copy_From_Vertex_Buffer);
#undef QV_BUFFER_BUILTIN
// The number entries of buffer_read and buffer_peek: compiled calls passing only numbers reach
// them without an argument array. Results and reports are the builtins' own.
void F_BUFFER_ReadNumbers(RValue* result, CInstance* self, CInstance* other, double buffer, double type);
void F_BUFFER_PeekNumbers(RValue* result, CInstance* self, CInstance* other, double buffer, double offset,
                          double type);
