// Vertex formats: building them element by element, the id store, and input layouts by semantic.
#include "gfx/VertexFormat.h"

#include <unordered_map>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/VertexBuilderM.h"

using namespace plat;

namespace {

// Lets scripts build vertex formats one element at a time, keeps the finished ones by id, and
// matches them with a vertex shader's inputs to create device input layouts. A format under
// construction lives in g_building until vertex_format_end gives it an id and moves it into this
// map, which then owns it. Shader_CreateInputLayout resolves ids through VertexFormat_Get and
// remembers its result in the caller's cache. Both ways of deleting formats flush the vertex batch
// first, clear the lookup memo where it points at a deleted format, and raise
// g_VertexFormatDeletions so that holders of format pointers can notice.
std::unordered_map<int32_t, VertexFormat*> g_formats;
// Result of the latest lookup, tried before the map. It must be cleared before its format is
// deleted, or VertexFormat_Get would read freed memory.
VertexFormat* g_lastFound = nullptr;
// Non-null only between vertex_format_begin and vertex_format_end.
VertexFormat* g_building = nullptr;
// Single bit for the next element. The shift after the 32nd element pushes it out of the word and
// leaves 0, which AddNamed takes as "full".
uint32_t g_nextBit = 0;
int32_t g_nextFormat = 0;

// Indexed by usage number, so the order is fixed; 15 entries cover usages 0 to 14.
constexpr const char* kSemantics[] = {"INVALID",  "POSITION",   "COLOR",      "NORMAL", "TEXCOORD",
                                      "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                      "TESSFACTOR", "POSITIONT", "FOG",       "DEPTH",  "SAMPLE"};

// The two byte types have the same size but reach the shader differently: kVtColour as floats from
// 0 to 1, kVtUByte4 as whole integers.
GpuFormat DeviceFormat(int32_t type) {
  switch (type) {
    case kVtFloat1: return kGpuFormatR32Float;
    case kVtFloat2: return kGpuFormatR32G32Float;
    case kVtFloat3: return kGpuFormatR32G32B32Float;
    case kVtFloat4: return kGpuFormatR32G32B32A32Float;
    case kVtColour: return kGpuFormatR8G8B8A8Unorm;
    case kVtUByte4: return kGpuFormatR8G8B8A8Uint;
    default: return kGpuFormatUnknown;
  }
}

void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

// The named add builtins: each reports under its own name.
void AddNamed(const char* name, int32_t type, int32_t usage) {
  if (g_building == nullptr) {
    Code_ReportError("%s(): haven't started a new format.", name);
    return;
  }
  if (g_nextBit == 0) {
    Code_ReportError("%s(): Too many elements", name);
    return;
  }
  VertexFormat_AddElement(g_building, type, usage, g_nextBit);
  g_nextBit <<= 1;
}

// Returns -1 even on success, because the id is only assigned by vertex_format_end. A second begin
// reports an error and leaves the format under construction as it was.
void F_FormatBegin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
  builtins::SetReal(result, -1);
  if (argc != 0) {
    Code_ReportError("vertex_format_begin(): Illegal argument count");
    return;
  }
  if (g_building != nullptr) {
    Code_ReportError("vertex_format_begin(): Can't start a new format, still creating another one.");
    return;
  }
  g_building = new VertexFormat;
  g_nextBit = 1;
}
void F_AddPosition(RValue*, CInstance*, CInstance*, int32_t, RValue*) { AddNamed("vertex_format_add_position", kVtFloat2, kVuPosition); }
void F_AddPosition3d(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  AddNamed("vertex_format_add_position_3d", kVtFloat3, kVuPosition);
}
void F_AddColour(RValue*, CInstance*, CInstance*, int32_t, RValue*) { AddNamed("vertex_format_add_colour", kVtColour, kVuColour); }
void F_AddNormal(RValue*, CInstance*, CInstance*, int32_t, RValue*) { AddNamed("vertex_format_add_normal", kVtFloat3, kVuNormal); }
void F_AddTexcoord(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  AddNamed("vertex_format_add_textcoord", kVtFloat2, kVuTexcoord);
}
void F_AddCustom(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t type = Code_GetArgInt32(args, 0);
  int32_t usage = Code_GetArgInt32(args, 1);
  // Keeps out types for which VertexFormat_TypeSize would answer 0, which would place two elements
  // at the same offset.
  if (type < 1 || type > 6) {
    Code_ReportError("vertex_format_add_custom(): illegal types");
    return;
  }
  // The upper bound matches the last entry of kSemantics and keeps the 1u << usage shift of
  // VertexFormat_AddElement within 32 bits.
  if (usage < 1 || usage > 14) {
    Code_ReportError("vertex_format_add_custom(): illegal usage");
    return;
  }
  // Blend data is stored as further texture coordinates and shares their numbering: a texcoord
  // followed by a blend weight becomes TEXCOORD0 and TEXCOORD1. The vertex shader's inputs have to
  // be numbered the same way.
  if (usage == kVuBlendWeight || usage == kVuBlendIndices) usage = kVuTexcoord;
  // Without a format under construction (or past 32 elements) this reports like the named
  // add builtins instead of writing through a missing record.
  AddNamed("vertex_format_add_custom", type, usage);
}
void F_FormatEnd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  builtins::SetReal(result, -1);
  if (g_building == nullptr) {
    Code_ReportError("vertex_format_end(): Can't end format, you haven't started one yet.");
    return;
  }
  VertexFormat* format = g_building;
  g_building = nullptr;
  // The first format gets 0x1000000 (16777216), the next 16777217. The high bit is what
  // Shader_CreateInputLayout uses to tell custom formats from the built-in ones.
  format->id = kVertexFormatCustomBit + g_nextFormat++;
  g_formats[format->id] = format;
  VertexFormat_BuildInputElements(format);
  builtins::SetReal(result, format->id);
}
void F_FormatDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Comes before the lookup and the delete, so that vertices still batched are drawn while their
  // format exists.
  VertexBuilder_Flush();
  const int32_t id = Code_GetArgInt32(args, 0);
  auto it = g_formats.find(id);
  if (it == g_formats.end()) return;
  VertexFormat* format = it->second;
  VertexFormat_FreeInputElements(format);
  if (g_lastFound == format) g_lastFound = nullptr;
  g_formats.erase(it);
  delete format;
  ++g_VertexFormatDeletions;
}

}  // namespace

uint32_t g_VertexFormatDeletions = 0;

// Must agree with the sizes of the device formats in DeviceFormat, since the offsets are summed
// from these values.
int32_t VertexFormat_TypeSize(int32_t type) {
  switch (type) {
    case kVtFloat1: return 4;
    case kVtFloat2: return 8;
    case kVtFloat3: return 12;
    case kVtFloat4: return 16;
    case kVtColour:
    case kVtUByte4: return 4;
    default: return 0;
  }
}

const char* VertexFormat_SemanticName(int32_t usage) { return usage >= 0 && usage <= 14 ? kSemantics[usage] : "INVALID"; }

// A miss overwrites the memo with null. The store keeps ownership, so callers must not delete the
// result.
VertexFormat* VertexFormat_Get(int32_t id) {
  if (g_lastFound != nullptr && g_lastFound->id == id) return g_lastFound;
  auto it = g_formats.find(id);
  g_lastFound = it != g_formats.end() ? it->second : nullptr;
  return g_lastFound;
}

// Appends an element at the current end of the vertex and extends the write steps to match.
// Position 3D, colour and texcoord get offsets 0, 12 and 16, a stride of 24 and, with bits 1, 2
// and 4, the written mask 7. Their usage mask is 2 + 4 + 16 = 22, which is kUsageMaskTextured.
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, uint32_t bit) {
  format->elements.push_back({format->stride, type, usage, bit});
  ++format->elementCount;
  format->bits |= bit;
  // Only the last step may carry a stride, as that is what closes a vertex, so the former last
  // step gives its stride up.
  if (!format->steps.empty()) format->steps.back().stride = 0;
  // Reads format->stride before it grows, as the element's offset, and format->bits after the new
  // bit was added, as maskAfter.
  format->steps.push_back({VertexWriteKey(type, usage), static_cast<uint32_t>(format->stride), format->bits,
                           static_cast<uint32_t>(format->steps.size()), 0});
  format->stride += VertexFormat_TypeSize(type);
  format->steps.back().stride = static_cast<uint32_t>(format->stride);
  format->usageMask |= 1u << usage;
}

// Numbers elements of the same usage in the order they were added, by counting the earlier ones.
// inputElements stays parallel to elements, and Shader_CreateInputLayout relies on index i meaning
// the same element in both.
void VertexFormat_BuildInputElements(VertexFormat* format) {
  format->inputElements.clear();
  for (size_t i = 0; i < format->elements.size(); ++i) {
    const VertexFormatElement& e = format->elements[i];
    uint32_t index = 0;
    for (size_t j = 0; j < i; ++j) index += format->elements[j].usage == e.usage ? 1 : 0;
    format->inputElements.push_back({VertexFormat_SemanticName(e.usage), index, DeviceFormat(e.type), 0,
                                     static_cast<uint32_t>(e.offset)});
  }
}

void VertexFormat_FreeInputElements(VertexFormat* format) { format->inputElements.clear(); }

// The memo has to be cleared here too, because the restarted counter hands out the same ids again
// and an old pointer could otherwise match.
void VertexFormat_FreeAll() {
  VertexBuilder_Flush();
  for (auto& [id, format] : g_formats) delete format;
  g_formats.clear();
  delete g_building;
  g_building = nullptr;
  g_lastFound = nullptr;
  g_nextFormat = 0;
  ++g_VertexFormatDeletions;
}

// Drops the cache's reference to each layout. Resetting lastHit matters as much as the clear: an
// old index would point into the emptied list.
void InputLayoutCache::Release() {
  for (Entry& e : entries)
    if (e.layout != nullptr) e.layout->Release();
  entries.clear();
  lastHit = -1;
}

// Tries the last hit, then searches the cache, and only then builds a layout. The cache owns what
// is returned, so the caller must not release it. Null means that no layout could be made for this
// pair.
GpuInputLayout* Shader_CreateInputLayout(int32_t formatId, InputLayoutCache* cache, const ShaderInput* inputs,
                                         uint32_t inputCount, GpuShader* vertexShader) {
  if (cache->lastHit >= 0 && cache->entries[static_cast<size_t>(cache->lastHit)].formatId == formatId)
    return cache->entries[static_cast<size_t>(cache->lastHit)].layout;
  for (size_t i = 0; i < cache->entries.size(); ++i) {
    if (cache->entries[i].formatId == formatId) {
      cache->lastHit = static_cast<int32_t>(i);
      return cache->entries[i].layout;
    }
  }
  std::vector<GpuInputElement> list;
  if ((formatId & kVertexFormatCustomBit) != 0) {
    if (const VertexFormat* format = VertexFormat_Get(formatId)) {
      // Walks the shader's inputs rather than the format's elements, so the list comes out in
      // shader order and elements the shader does not read are left out. An input without a
      // matching element is skipped, and the device decides whether the shorter list is
      // acceptable.
      for (uint32_t k = 0; k < inputCount; ++k) {
        for (size_t i = 0; i < format->elements.size(); ++i) {
          if (format->elements[i].usage == inputs[k].usage && format->inputElements[i].semanticIndex == inputs[k].index) {
            list.push_back(format->inputElements[i]);
            break;
          }
        }
      }
    }
  } else {
    // The built-in layouts: {usage, format, offset} of formats 16, 24 and 36.
    struct Fixed {
      int32_t usage;
      GpuFormat format;
      uint32_t offset;
    };
    static constexpr Fixed k16[] = {{1, kGpuFormatR32G32B32Float, 0}, {2, kGpuFormatR8G8B8A8Unorm, 12}};
    // Offsets run without gaps and each format number equals its vertex size: here 8 bytes of
    // texture coordinate, 4 of colour and 12 of position make 24.
    static constexpr Fixed k24[] = {{1, kGpuFormatR32G32B32Float, 12}, {2, kGpuFormatR8G8B8A8Unorm, 8},
                                    {4, kGpuFormatR32G32Float, 0}};
    static constexpr Fixed k36[] = {{1, kGpuFormatR32G32B32Float, 0}, {3, kGpuFormatR32G32B32Float, 12},
                                    {2, kGpuFormatR8G8B8A8Unorm, 24}, {4, kGpuFormatR32G32Float, 28}};
    // Any other id without the custom bit gets no table, so the list stays empty and a null layout
    // is cached for it.
    const Fixed* table = formatId == 16 ? k16 : formatId == 24 ? k24 : formatId == 36 ? k36 : nullptr;
    const size_t n = formatId == 16 ? 2 : formatId == 24 ? 3 : formatId == 36 ? 4 : 0;
    for (uint32_t k = 0; k < inputCount && table != nullptr; ++k) {
      for (size_t i = 0; i < n; ++i) {
        // Usage alone is enough here, since no table holds the same usage twice; the semantic
        // index is taken from the shader's input.
        if (table[i].usage == inputs[k].usage) {
          list.push_back({VertexFormat_SemanticName(table[i].usage), inputs[k].index, table[i].format, 0, table[i].offset});
          break;
        }
      }
    }
  }
  GpuInputLayout* layout = nullptr;
  if (!list.empty() && GR_D3D_Device != nullptr) {
    const int32_t r =
        GR_D3D_Device->CreateInputLayout(list.data(), static_cast<uint32_t>(list.size()), vertexShader, &layout);
    if (r < 0) {
      layout = nullptr;
      Trace("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    }
  }
  cache->entries.push_back({formatId, layout});
  cache->lastHit = static_cast<int32_t>(cache->entries.size()) - 1;
  return layout;
}

// The counts 2 and 1 for the custom add and the delete match the arguments those functions read.
// Colour and texcoord are registered under two spellings that share one function.
void InitVertexFormatFunctions() {
  Function_Add("vertex_format_begin", F_FormatBegin, 0, true);
  Function_Add("vertex_format_add_position", F_AddPosition, 0, true);
  Function_Add("vertex_format_add_position_3d", F_AddPosition3d, 0, true);
  Function_Add("vertex_format_add_colour", F_AddColour, 0, true);
  Function_Add("vertex_format_add_color", F_AddColour, 0, true);
  Function_Add("vertex_format_add_normal", F_AddNormal, 0, true);
  Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0, true);
  Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0, true);
  Function_Add("vertex_format_add_custom", F_AddCustom, 2, true);
  Function_Add("vertex_format_end", F_FormatEnd, 0, true);
  Function_Add("vertex_format_delete", F_FormatDelete, 1, true);
}
