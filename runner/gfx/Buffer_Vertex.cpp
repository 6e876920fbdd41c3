// Vertex buffers: the table, the checked and unchecked element writers, begin/end, submit,
// freeze and the conversions from byte buffers.
#include "gfx/Buffer_Vertex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "gfx/VertexFormat.h"

namespace {

constexpr const char* kSourcePath = "Files/Buffer/Buffer_Vertex.cpp";
constexpr int32_t kTableFirstSlots = 32;

std::vector<VertexBuffer*> g_table;

using builtins::SetReal;

VertexBuffer* Lookup(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < g_table.size() ? g_table[static_cast<size_t>(index)] : nullptr;
}

// Grows the data so that `need` bytes fit: capacity x 1.5 + one vertex, in 64 bits; false (and
// nothing changed) when that passes 32 bits or the memory is not there.
bool Grow(VertexBuffer* b, uint64_t need, uint32_t stride) {
  if (b->capacity >= need) return true;
  uint64_t size = uint64_t{b->capacity} + b->capacity / 2 + stride;
  size = std::max(size, need);
  if (size > UINT32_MAX) return false;
  void* grown = MemoryManager::Realloc(b->data, size, kSourcePath, __LINE__);
  if (grown == nullptr) return false;
  b->data = static_cast<uint8_t*>(grown);
  b->capacity = static_cast<uint32_t>(size);
  return true;
}

// ---- checked writers -----------------------------------------------------------------------------

// How a writer finds its element: by usage and type, or (vertex_float*, vertex_ubyte4) by type alone.
constexpr int32_t kAnyUsage = -1;

// Writes one element through every check; `name` names the builtin in the out-of-order warning.
// The count is checked before any argument is read.
bool CountOk(int32_t argc, int32_t wanted) {
  if (argc == wanted) return true;
  Code_ReportError("VERTEX BUILDER: Illegal argument count");
  return false;
}

void WriteChecked(const char* name, RValue* args, int32_t usage, int32_t type, const void* bytes) {
  VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr || b->frozen) {
    Code_ReportError("VERTEX BUILDER: Illegal vertex buffer specified.");
    return;
  }
  if (b->formatWriting == -1) {
    Code_ReportError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return;
  }
  // Resolved by id each time, so a format deleted during the fill is reported, not read.
  const VertexFormat* format = VertexFormat_Get(b->formatWriting);
  if (format == nullptr) {
    Code_ReportError("VERTEX BUILDER: vertex format invalid\n\n");
    return;
  }
  const auto stride = static_cast<uint32_t>(format->stride);
  const VertexFormatElement* found = nullptr;
  bool written = false;
  for (const VertexFormatElement& e : format->elements) {
    if (e.type != type || (usage != kAnyUsage && e.usage != usage)) continue;
    if ((b->writtenMask & e.bit) != 0) {
      written = true;
      continue;
    }
    found = &e;
    break;
  }
  if (found == nullptr) {
    Code_ReportError(written ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                             : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return;
  }
  if (b->writtenMask == 0 && !Grow(b, uint64_t{b->writePos} + stride, stride)) {
    Code_ReportError("VERTEX BUILDER: vertex buffer too large");
    return;
  }
  b->writtenMask |= found->bit;
  // Earlier elements of the format still unwritten: each is warned about, in the format's order.
  const uint32_t unwrittenBefore = format->bits & (found->bit - 1) & ~b->writtenMask;
  if (usage != kAnyUsage && unwrittenBefore != 0 && OutputConsole != nullptr) {
    for (uint32_t bit = 1; bit < found->bit; bit <<= 1) {
      if ((format->bits & bit) != 0 && (b->writtenMask & bit) == 0)
        OutputConsole->Output("warning - %s - vertex buffer is being filled out of order, should be filled in same order as format declaration\n",
                              name);
    }
  }
  std::memcpy(b->data + b->writePos + found->offset, bytes, static_cast<size_t>(VertexFormat_TypeSize(type)));
  if (b->writtenMask == format->bits) {
    b->writtenMask = 0;
    ++b->vertexCount;
    b->writePos += stride;
  }
}

uint32_t ColourWord(int32_t colour, double alpha) {
  const double scaled = alpha * 255.0;
  const uint32_t a = scaled > 255.0 ? 255u : scaled < 0.0 ? 0u : static_cast<uint32_t>(scaled);
  return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | a << 24;
}

#define ROUTINE(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

ROUTINE(F_VertexPosition) {
  SetReal(result, 0);
  if (!CountOk(argc, 3)) return;
  const float v[2] = {Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2)};
  WriteChecked("vertex_position", args, kVuPosition, kVtFloat2, v);
}
ROUTINE(F_VertexPosition3d) {
  SetReal(result, 0);
  if (!CountOk(argc, 4)) return;
  const float v[3] = {Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3)};
  WriteChecked("vertex_position_3d", args, kVuPosition, kVtFloat3, v);
}
ROUTINE(F_VertexColour) {
  SetReal(result, 0);
  if (!CountOk(argc, 3)) return;
  const uint32_t v = ColourWord(Code_GetArgInt32(args, 1), Code_GetArgReal(args, 2));
  WriteChecked("vertex_colour", args, kVuColour, kVtColour, &v);
}
ROUTINE(F_VertexArgb) {
  SetReal(result, 0);
  if (!CountOk(argc, 2)) return;
  const uint32_t v = Code_GetArgUInt32(args, 1);
  WriteChecked("vertex_argb", args, kVuColour, kVtColour, &v);
}
ROUTINE(F_VertexTexcoord) {
  SetReal(result, 0);
  if (!CountOk(argc, 3)) return;
  const float v[2] = {Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2)};
  WriteChecked("vertex_texcoord", args, kVuTexcoord, kVtFloat2, v);
}
ROUTINE(F_VertexNormal) {
  SetReal(result, 0);
  if (!CountOk(argc, 4)) return;
  const float v[3] = {Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3)};
  WriteChecked("vertex_normal", args, kVuNormal, kVtFloat3, v);
}
template <int N>
void WriteFloats(const char* name, RValue* result, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (!CountOk(argc, N + 1)) return;
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = Code_GetArgFloat(args, i + 1);
  WriteChecked(name, args, kAnyUsage, N, v);
}
ROUTINE(F_VertexFloat1) { WriteFloats<1>("vertex_float1", result, argc, args); }
ROUTINE(F_VertexFloat2) { WriteFloats<2>("vertex_float2", result, argc, args); }
ROUTINE(F_VertexFloat3) { WriteFloats<3>("vertex_float3", result, argc, args); }
ROUTINE(F_VertexFloat4) { WriteFloats<4>("vertex_float4", result, argc, args); }
ROUTINE(F_VertexUByte4) {
  SetReal(result, 0);
  if (!CountOk(argc, 5)) return;
  uint8_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(Code_GetArgInt32(args, i + 1) & 0xFF);
  WriteChecked("vertex_ubyte4", args, kAnyUsage, kVtUByte4, v);
}

// ---- unchecked writers ---------------------------------------------------------------------------

// Appends one element in the format's order. A buffer that is missing, frozen or not being
// written is left alone: that much is checked even here, as it costs one comparison.
void WriteUnchecked(int32_t index, const void* bytes, uint32_t size) {
  VertexBuffer* b = Lookup(index);
  if (b == nullptr || b->formatWriting == -1 || b->data == nullptr) return;
  const VertexFormat* format = VertexFormat_Get(b->formatWriting);
  if (format == nullptr) return;
  const auto stride = static_cast<uint32_t>(format->stride);
  if (b->capacity < uint64_t{b->writePos} + stride + size && !Grow(b, uint64_t{b->writePos} + stride + size, stride))
    return;
  std::memcpy(b->data + b->writePos, bytes, size);
  b->writePos += size;
  if (++b->elementIndex >= b->elementsPerVertex) {
    ++b->vertexCount;
    b->elementIndex = 0;
  }
}

template <int N>
void UncheckedFloats(RValue* result, RValue* args) {
  SetReal(result, 0);
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = Code_GetArgFloat(args, i + 1);
  WriteUnchecked(Code_GetArgInt32(args, 0), v, sizeof v);
}
ROUTINE(U_Float1) { UncheckedFloats<1>(result, args); }
ROUTINE(U_Float2) { UncheckedFloats<2>(result, args); }
ROUTINE(U_Float3) { UncheckedFloats<3>(result, args); }
ROUTINE(U_Float4) { UncheckedFloats<4>(result, args); }
ROUTINE(U_Colour) {
  SetReal(result, 0);
  const uint32_t v = ColourWord(Code_GetArgInt32(args, 1), Code_GetArgReal(args, 2));
  WriteUnchecked(Code_GetArgInt32(args, 0), &v, 4);
}
ROUTINE(U_Argb) {
  SetReal(result, 0);
  const uint32_t v = Code_GetArgUInt32(args, 1);
  WriteUnchecked(Code_GetArgInt32(args, 0), &v, 4);
}
ROUTINE(U_UByte4) {
  SetReal(result, 0);
  uint8_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(Code_GetArgInt32(args, i + 1) & 0xFF);
  WriteUnchecked(Code_GetArgInt32(args, 0), v, 4);
}

// ---- buffers -------------------------------------------------------------------------------------

bool BeginChecks(VertexBuffer* b, int32_t formatId, const char* missing) {
  if (b == nullptr || b->frozen) {
    Code_ReportError("%s", missing);
    return false;
  }
  VertexFormat* format = VertexFormat_Get(formatId);
  if (format == nullptr) {
    Code_ReportError("Illegal vertex format specified");
    return false;
  }
  b->writePos = 0;
  b->vertexCount = 0;
  b->elementIndex = 0;
  b->writtenMask = 0;
  b->elementsPerVertex = format->elementCount;
  b->formatWriting = formatId;
  b->format = format;
  return true;
}

void End(int32_t index) {
  VertexBuffer* b = Lookup(index);
  if (b == nullptr || b->frozen) {
    Code_ReportError("Illegal vertex buffer specified.");
    return;
  }
  if (b->writtenMask != 0) {
    Code_ReportError("Must finish writing vertex before end.");
    return;
  }
  b->committedFormat = b->formatWriting;
  b->formatWriting = -1;
  b->format = nullptr;
}

ROUTINE(F_VertexCreateBuffer) {
  (void)argc;
  (void)args;
  SetReal(result, VertexBuffer_Create(kVertexBufferDefaultBytes));
}
ROUTINE(F_VertexCreateBufferExt) {
  (void)argc;
  SetReal(result, VertexBuffer_Create(std::max(Code_GetArgUInt32(args, 0), kVertexBufferMinBytes)));
}
ROUTINE(F_VertexDeleteBuffer) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("vertex_delete_buffer: Illegal argument count");
    return;
  }
  const int32_t index = Code_GetArgInt32(args, 0);
  if (Lookup(index) == nullptr) {
    Code_ReportError("vertex_delete_buffer: Invalid vertex buffer specified");
    return;
  }
  VertexBuffer_Delete(index);
}
ROUTINE(F_VertexBegin) {
  (void)argc;
  SetReal(result, 0);
  BeginChecks(Lookup(Code_GetArgInt32(args, 0)), Code_GetArgInt32(args, 1), "Illegal vertex buffer specified");
}
ROUTINE(F_VertexEnd) {
  (void)argc;
  SetReal(result, 0);
  End(Code_GetArgInt32(args, 0));
}

ROUTINE(F_VertexSubmit) {
  SetReal(result, -1);
  if (argc != 3) {
    Code_ReportError("vertex_submit: Illegal argument count");
    return;
  }
  VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("vertex_submit: Illegal vertex buffer specified.");
    return;
  }
  if (b->committedFormat == -1) {
    Code_ReportError("vertex_submit: Must finish with vertex_end() before submitting.");
    return;
  }
  const int32_t primitive = Code_GetArgInt32(args, 1);
  if (primitive < kPrPointList || primitive > (b->frozen ? kPrTriangleStrip : kPrTriangleFan)) {
    Code_ReportError("vertex_submit: Primitive type error.");
    return;
  }
  // The texture: -1 none, else a texture the texture table has ready. Any other value is
  // refused rather than read as the address of a page entry.
  const int64_t value = Code_GetArgNumberOrPointer(args, 2);
  GRTexture* texture = nullptr;
  if (value != -1 && !g_VertexBuilderNeighbours.readyTexture(value, &texture)) {
    Code_ReportError("vertex_submit: Illegal texture specified.");
    return;
  }
  if (!b->frozen) {
    const VertexFormat* format = VertexFormat_Get(b->committedFormat);
    if (format == nullptr) {
      Code_ReportError("vertex_submit: vertex format invalid");
      return;
    }
    if (!g_VertexBuilderNeighbours.userShaderCurrent() && (format->usageMask & kUsageMaskColour) != kUsageMaskColour) {
      Code_ReportError(
          "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
      return;
    }
  }
  VertexBuffer_SubmitCore(b, primitive, texture);
}

ROUTINE(U_Submit) {
  SetReal(result, -1);
  (void)argc;
  VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr) return;
  GRTexture* texture = nullptr;
  const int64_t value = Code_GetArgNumberOrPointer(args, 2);
  if (value != -1 && !g_VertexBuilderNeighbours.readyTexture(value, &texture)) return;
  VertexBuffer_SubmitCore(b, Code_GetArgInt32(args, 1), texture);
}

ROUTINE(F_VertexFreeze) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("vertex_freeze: Illegal argument count");
    return;
  }
  VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr || b->frozen) {
    Code_ReportError("vertex_freeze: Illegal vertex buffer specified.");
    return;
  }
  if (b->formatWriting != -1) {
    Code_ReportError("vertex_freeze: must end the vertex builder first");
    return;
  }
  SetReal(result, VertexBuffer_Freeze(b));
}
ROUTINE(U_Freeze) {
  (void)argc;
  VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  SetReal(result, b != nullptr && !b->frozen ? VertexBuffer_Freeze(b) : -1);
}

ROUTINE(F_VertexGetNumber) {
  SetReal(result, 0);
  if (argc != 1) {
    Code_ReportError("vertex_get_number: Illegal argument count");
    return;
  }
  const VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("vertex_get_number: specified vertex buffer doesn't exists");
    return;
  }
  SetReal(result, b->vertexCount);
}
ROUTINE(F_VertexGetBufferSize) {
  (void)argc;
  SetReal(result, -1);
  const VertexBuffer* b = Lookup(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("Vertex Buffer index is out of range");
    return;
  }
  SetReal(result, b->capacity);
}

// Both conversions from byte buffers; ext reads a range of the byte buffer's full data.
void FromBuffer(RValue* result, int32_t argc, RValue* args, bool ext) {
  SetReal(result, -1);
  const char* prefix = ext ? "vertex_create_buffer_from_buffer_ext: " : "vertex_create_buffer_from_buffer: ";
  if (argc != (ext ? 4 : 2)) {
    Code_ReportError("%sIllegal argument count", prefix);
    return;
  }
  IBuffer* source = Buffer_Get(Code_GetArgInt32(args, 0));
  if (source == nullptr) {
    Code_ReportError("%sspecified buffer doesn't exists", prefix);
    return;
  }
  const int32_t formatId = Code_GetArgInt32(args, 1);
  const VertexFormat* format = VertexFormat_Get(formatId);
  if (format == nullptr) {
    Code_ReportError("%sspecified vertex format doesn't exist", prefix);
    return;
  }
  const auto stride = static_cast<uint64_t>(format->stride);
  uint64_t bytes = static_cast<uint64_t>(std::max(source->m_UsedSize, 0));
  int64_t offset = 0, count = 0;
  if (ext) {
    offset = Code_GetArgInt64(args, 2);
    count = Code_GetArgInt64(args, 3);
    // Counts and sizes are checked in 64 bits: a negative or overflowing range is refused
    // instead of wrapping into a small or huge allocation.
    if (count < 0 || offset < 0 || static_cast<uint64_t>(count) * stride > UINT32_MAX) {
      Code_ReportError("%sillegal vertex count or offset", prefix);
      return;
    }
    bytes = static_cast<uint64_t>(count) * stride;
  }
  const int32_t index = VertexBuffer_Create(static_cast<uint32_t>(ext ? bytes : std::max<uint64_t>(bytes, kVertexBufferMinBytes)));
  VertexBuffer* b = Lookup(index);
  if (b == nullptr) {
    Code_ReportError("%scould not create vertex buffer", prefix);
    return;
  }
  const uint8_t* data = source->m_pData;
  const auto size = static_cast<uint64_t>(std::max(source->m_Size, 0));
  if (!ext) {
    if (bytes > 0) std::memcpy(b->data, data, bytes);
    b->vertexCount = static_cast<int32_t>(bytes / stride);
  } else {
    // The range copy: wrapping round a wrap buffer, else clamped to the source's size.
    uint64_t at = static_cast<uint64_t>(offset);
    for (uint64_t i = 0; i < bytes && size > 0; ++i, ++at) {
      if (at >= size) {
        if (!source->IsWrap()) break;
        at %= size;
      }
      b->data[i] = data[at];
    }
    b->vertexCount = static_cast<int32_t>(count);
  }
  b->writePos = static_cast<uint32_t>(bytes);
  b->committedFormat = formatId;
  b->formatWriting = -1;
  SetReal(result, index);
}
ROUTINE(F_VertexFromBuffer) { FromBuffer(result, argc, args, false); }
ROUTINE(F_VertexFromBufferExt) { FromBuffer(result, argc, args, true); }

bool ReadForBuffers(int32_t index, BufferVertexBufferInfo* out) {
  const VertexBuffer* b = Lookup(index);
  if (b == nullptr) return false;
  const VertexFormat* format = VertexFormat_Get(b->committedFormat);
  out->frozen = b->frozen;
  out->hasFormat = format != nullptr;
  out->vertexCount = b->vertexCount;
  out->vertexSize = format != nullptr ? format->stride : 0;
  out->data = b->data;
  return true;
}

struct Writer {
  const char* name;
  BuiltinRoutine checked;
  BuiltinRoutine unchecked;
};
const Writer kWriters[] = {
    {"vertex_position", F_VertexPosition, U_Float2},     {"vertex_position_3d", F_VertexPosition3d, U_Float3},
    {"vertex_colour", F_VertexColour, U_Colour},         {"vertex_color", F_VertexColour, U_Colour},
    {"vertex_argb", F_VertexArgb, U_Argb},               {"vertex_texcoord", F_VertexTexcoord, U_Float2},
    {"vertex_normal", F_VertexNormal, U_Float3},         {"vertex_float1", F_VertexFloat1, U_Float1},
    {"vertex_float2", F_VertexFloat2, U_Float2},         {"vertex_float3", F_VertexFloat3, U_Float3},
    {"vertex_float4", F_VertexFloat4, U_Float4},         {"vertex_ubyte4", F_VertexUByte4, U_UByte4},
    {"vertex_submit", F_VertexSubmit, U_Submit},         {"vertex_freeze", F_VertexFreeze, U_Freeze},
};

}  // namespace

int32_t VertexBuffer_Create(uint32_t bytes) {
  auto* b = new VertexBuffer;
  b->data = static_cast<uint8_t*>(MemoryManager::Alloc(std::max<uint32_t>(bytes, 1), kSourcePath, __LINE__, true));
  if (b->data == nullptr) {
    delete b;
    return -1;
  }
  b->capacity = bytes;
  for (size_t i = 0; i < g_table.size(); ++i) {
    if (g_table[i] == nullptr) {
      g_table[i] = b;
      return static_cast<int32_t>(i);
    }
  }
  const size_t first = g_table.size();
  g_table.resize(first == 0 ? kTableFirstSlots : first * 2, nullptr);
  g_table[first] = b;
  return static_cast<int32_t>(first);
}

VertexBuffer* VertexBuffer_Get(int32_t index) { return Lookup(index); }

void VertexBuffer_Delete(int32_t index) {
  VertexBuffer* b = Lookup(index);
  if (b == nullptr) return;
  if (b->device != nullptr) {
    DeviceVertexBuffer_Release(b->device);
    delete b->device;
  }
  MemoryManager::Free(b->data);
  delete b;
  g_table[static_cast<size_t>(index)] = nullptr;
}

void VertexBuffer_FreeAll() {
  for (size_t i = 0; i < g_table.size(); ++i) VertexBuffer_Delete(static_cast<int32_t>(i));
  g_table.clear();
}

int32_t VertexBuffer_Freeze(VertexBuffer* b) {
  auto* device = new DeviceVertexBuffer;
  DeviceVertexBuffer_Create(device, b->committedFormat, static_cast<uint32_t>(std::max(b->vertexCount, 0)), 0);
  if (device->buffer == nullptr) {
    delete device;
    return -1;
  }
  DeviceVertexBuffer_Upload(device, b->data, b->writePos);
  delete b->device;
  b->device = device;
  b->frozen = true;
  MemoryManager::Free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  return 0;
}

void VertexBuffer_SubmitCore(VertexBuffer* b, int32_t primitive, GRTexture* texture) {
  if (b->frozen) {
    VertexBuilder_Flush();
    VertexBuilder_DrawBuffer(primitive, static_cast<uint32_t>(b->vertexCount), 0, b->committedFormat, texture, b->device);
    return;
  }
  if (b->data == nullptr || b->vertexCount <= 0) return;
  const uint32_t stride = VertexBuilder_Stride(b->committedFormat);
  const auto count = static_cast<uint32_t>(b->vertexCount);
  // Never more than the whole vertices hold: the unchecked writers may have left half a vertex.
  const uint64_t bytes = std::min<uint64_t>(b->writePos, uint64_t{count} * stride);
  if (uint64_t{count} * stride < kSubmitMaxBytes && count < kSubmitMaxVertices) {
    void* out = VertexBuilder_AllocVerts(primitive, texture, b->committedFormat, static_cast<int32_t>(count));
    if (out != nullptr) std::memcpy(out, b->data, bytes);
    return;
  }
  const uint32_t unit = primitive == kPrPointList ? 1 : primitive == kPrLineList ? 2 : primitive == kPrTriangleList ? 3 : 0;
  if (unit == 0) {
    if (DebugConsole != nullptr) DebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
    return;
  }
  uint32_t chunk = std::min(kSubmitMaxBytes / stride, kSubmitMaxVertices);
  chunk -= chunk % unit;
  if (chunk == 0) return;
  for (uint32_t first = 0; first < count; first += chunk) {
    const uint32_t n = std::min(chunk, count - first);
    const uint64_t from = uint64_t{first} * stride;
    const uint64_t copy = std::min<uint64_t>(uint64_t{n} * stride, bytes > from ? bytes - from : 0);
    void* out = VertexBuilder_AllocVerts(primitive, texture, b->committedFormat, static_cast<int32_t>(n));
    if (out != nullptr) std::memcpy(out, b->data + from, copy);
  }
}

void VertexBuffer_SetReleaseMode(bool checked) {
  for (const Writer& w : kWriters) Function_ReplaceRoutine(w.name, checked ? w.checked : w.unchecked);
}

void VertexBuffer_ReleaseDeviceCopies() {
  for (VertexBuffer* b : g_table)
    if (b != nullptr && b->device != nullptr) DeviceVertexBuffer_Release(b->device);
}

void VertexBuffer_BeginDirect(int32_t buffer, int32_t format) {
  BeginChecks(Lookup(buffer), format, "Illegal vertex buffer specified");
}
void VertexBuffer_EndDirect(int32_t buffer) { End(buffer); }
void VertexBuffer_PositionDirect(int32_t buffer, float x, float y) {
  const float v[2] = {x, y};
  WriteUnchecked(buffer, v, sizeof v);
}
void VertexBuffer_Position3dDirect(int32_t buffer, float x, float y, float z) {
  const float v[3] = {x, y, z};
  WriteUnchecked(buffer, v, sizeof v);
}
void VertexBuffer_ColourDirect(int32_t buffer, int32_t colour, double alpha) {
  const uint32_t v = ColourWord(colour, alpha);
  WriteUnchecked(buffer, &v, 4);
}
void VertexBuffer_ArgbDirect(int32_t buffer, uint32_t value) { WriteUnchecked(buffer, &value, 4); }

void InitVertexBufferFunctions() {
  Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0, true);
  Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1, true);
  Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1, true);
  Function_Add("vertex_begin", F_VertexBegin, 2, true);
  Function_Add("vertex_end", F_VertexEnd, 1, true);
  for (const Writer& w : kWriters) {
    const int32_t args = std::strcmp(w.name, "vertex_submit") == 0 ? 3
                         : std::strcmp(w.name, "vertex_freeze") == 0 ? 1
                         : std::strcmp(w.name, "vertex_position_3d") == 0 || std::strcmp(w.name, "vertex_normal") == 0 ||
                                   std::strcmp(w.name, "vertex_float3") == 0
                             ? 4
                         : std::strcmp(w.name, "vertex_argb") == 0 || std::strcmp(w.name, "vertex_float1") == 0 ? 2
                         : std::strcmp(w.name, "vertex_float4") == 0 || std::strcmp(w.name, "vertex_ubyte4") == 0 ? 5
                                                                                                                    : 3;
    Function_Add(w.name, w.checked, args, true);
  }
  Function_Add("vertex_get_number", F_VertexGetNumber, 1, true);
  Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1, true);
  Function_Add("vertex_create_buffer_from_buffer", F_VertexFromBuffer, 2, true);
  Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexFromBufferExt, 4, true);
  g_BufferNeighbours.vertexBuffer = ReadForBuffers;
}
