// Vertex formats: the layouts scripts build with vertex_format_*, the store that resolves their
// ids, and the input-layout caches that pair a format with a vertex shader's inputs.
//
// Custom ids are 0x1000000 + n, never reused; the built-in formats 16, 24 and 36 are no records
// here (their layouts are fixed tables of the vertex builder). Elements are packed back to back.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gpu.h"

constexpr int32_t kVertexFormatCustomBit = 0x1000000;
constexpr int32_t kVertexFormatMaxElements = 32;

// Element types and usages as scripts number them.
enum VertexElementType : int32_t { kVtFloat1 = 1, kVtFloat2 = 2, kVtFloat3 = 3, kVtFloat4 = 4, kVtColour = 5, kVtUByte4 = 6 };
enum VertexUsage : int32_t { kVuPosition = 1, kVuColour = 2, kVuNormal = 3, kVuTexcoord = 4, kVuBlendWeight = 5,
                             kVuBlendIndices = 6 };
// Usage masks the built-in shader pairs read.
constexpr uint32_t kUsageMaskColour = 6, kUsageMaskTextured = 22, kUsageMaskFull = 30;

struct VertexFormatElement {
  int32_t offset;
  int32_t type;
  int32_t usage;
  uint32_t bit;
};

// One element of a vertex written in the format's order: what the writers check and where they
// store, one step per element. The writer that takes step k of a vertex whose first k elements are
// written stores at `offset`, leaves `maskAfter` written and goes on with step k + 1, or, on the
// last step (`stride` set, 0 on the others), closes the vertex and starts the next at step 0.
struct VertexWriteStep {
  uint32_t key;  // VertexWriteKey(type, usage) of the element
  uint32_t offset;
  uint32_t maskAfter;
  uint32_t index;
  uint32_t stride;
};
constexpr uint32_t VertexWriteKey(int32_t type, int32_t usage) {
  return static_cast<uint32_t>(type) | static_cast<uint32_t>(usage) << 8;
}

struct VertexFormat {
  int32_t id = -1;
  int32_t elementCount = 0;
  std::vector<VertexFormatElement> elements;
  std::vector<VertexWriteStep> steps;  // one per element, kept by VertexFormat_AddElement
  std::vector<plat::GpuInputElement> inputElements;  // built at vertex_format_end
  uint32_t bits = 0;
  int32_t stride = 0;
  uint32_t usageMask = 0;
};

int32_t VertexFormat_TypeSize(int32_t type);
const char* VertexFormat_SemanticName(int32_t usage);
VertexFormat* VertexFormat_Get(int32_t id);
// Counts format deletions (vertex_format_delete and VertexFormat_FreeAll): a format pointer held
// since the count last changed still points at a live format.
extern uint32_t g_VertexFormatDeletions;
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, uint32_t bit);
void VertexFormat_BuildInputElements(VertexFormat* format);
void VertexFormat_FreeInputElements(VertexFormat* format);
// Flushes the batch and deletes every format; the id counter restarts (shut-down and tests).
void VertexFormat_FreeAll();

// Input-layout cache: one per vertex shader; failed pairs are kept as null so they are not retried.
struct InputLayoutCache {
  struct Entry {
    int32_t formatId;
    plat::GpuInputLayout* layout;
  };
  std::vector<Entry> entries;
  int32_t lastHit = -1;
  void Release();
};
// One input of a vertex shader: {usage, semantic index}, in the shader's input order.
struct ShaderInput {
  int32_t usage;
  uint32_t index;
};
plat::GpuInputLayout* Shader_CreateInputLayout(int32_t formatId, InputLayoutCache* cache, const ShaderInput* inputs,
                                               uint32_t inputCount, plat::GpuShader* vertexShader);

// Registers vertex_format_begin .. vertex_format_delete.
void InitVertexFormatFunctions();
