// The vertex builder: staging, batching, the ring of dynamic device buffers, and the draw with
// the built-in shader pairs.
#include "gfx/VertexBuilderM.h"

#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/DebugMarks.h"
#include "core/Memory_Manager.h"
#include "data/Support.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilder_Shaders.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexFormat.h"
#include "platform/gpu.h"

using namespace plat;

// Gathers vertices into batches and issues a batch as one draw, on the device or on a sink.
// VertexBuilder_AllocVerts extends the open batch or flushes it and opens another, in a mapped
// ring node or else the staging array. VertexBuilder_Flush unmaps or copies the vertices, binds
// the texture and calls VertexBuilder_Draw, which picks shaders and layout. The open batch, ring
// and sink are shared state without locking, so calls must not overlap.
// VertexBuilder_CreateDefaultShaders must precede built-in draws, and VertexBuilder_EndFrame must
// follow the frame's last flush.
VertexBuilderStats g_VertexBuilderStats;
// Starts at 1 because a new ring node carries stamp 0, so a node that was never mapped already
// counts as belonging to an earlier frame.
uint64_t g_VertexBuilderFrame = 1;

namespace {

constexpr const char* kSourcePath = "Files/Graphics_API/WinMetro/VertexBuilderM.cpp";
// Dirty flags of the built-in constant buffers (matrices, both materials, lights), set after a
// user shader's draw so that they are uploaded again for the next built-in draw.
constexpr uint32_t kBuiltInConstantsDirty = 0x7001;

// A script's texture value (table id or page entry) to the object to draw with.
bool ReadyTexture(int64_t value, GRTexture** out) {
  // The output is written on failure too: it becomes null, so a caller never keeps an old pointer.
  const TextureEntry* entry = GR_Texture_Get(GR_Texture_IdOfValue(value), false, false, false, true);
  *out = entry != nullptr ? entry->object : nullptr;
  return *out != nullptr;
}
constexpr VertexBuilderNeighbours kDefaults = {Shader_UserShaderCurrent, Shader_BindForDraw, Shader_BaseTextureStage,
                                               ReadyTexture};

// The single open batch. Primitive, texture and format form its key; closing resets only the
// primitive and the count, so the other fields keep old values until the next batch opens.
struct Batch {
  int32_t primitive = -1;
  GRTexture* texture = nullptr;
  int32_t format = 0;
  uint32_t stride = 1;
  uint32_t count = 0;
  // Set for strips and fans, whose vertices depend on their neighbours: joining two requests would
  // draw triangles or lines between them.
  bool oneRequest = false;
  // Kept from batch to batch and only ever grown, so its size follows the largest staged request
  // so far.
  uint8_t* staging = nullptr;
  uint64_t stagingBytes = 0;
  uint32_t capacity = 0;  // vertices of the current stride that fit where the batch is written
  uint8_t* out = nullptr;  // where the batch is written: the staging array or the mapped node
  DeviceVertexBuffer* mapped = nullptr;  // the ring node the batch is written into, mapped
};
Batch g_batch;

// A list linked through next, with new nodes added at the tail. It is treated as a circle by
// stepping from the tail back to the head. The ring owns its nodes.
struct Ring {
  DeviceVertexBuffer* head = nullptr;
  DeviceVertexBuffer* tail = nullptr;
  // The node that took the latest batch. Searches for room begin here, so nodes are reused roughly
  // in the order they were filled.
  DeviceVertexBuffer* current = nullptr;
  uint32_t count = 0;
};
Ring g_ring;
uint64_t g_frameVertices = 0;

// A batch drawn: the builder's totals, the frame's vertices and the overlay's batch count.
void CountBatch(uint32_t vertices) {
  ++g_VertexBuilderStats.batches;
  ++DebugOverlay_VertexBatches;
  g_VertexBuilderStats.vertices += vertices;
  g_frameVertices += vertices;
}

// Reused between flushes to save allocations. A sink gets a pointer into it, valid only during its
// Draw call.
std::vector<uint8_t> g_expanded;  // a fan turned into a list, for the sink
// Not owned. Null means batches go to the device.
VertexSink* g_sink = nullptr;

struct BuiltInPair {
  GpuShader* vs = nullptr;
  GpuShader* ps = nullptr;
  GpuShader* psPlain = nullptr;  // picked while alpha test and fog are both off
  InputLayoutCache cache;  // custom formats
};
BuiltInPair g_pairs[kBuiltInShaderPairs];
// VertexBuilder_Draw picks these by index, so the order must match kLayouts in
// VertexBuilder_CreateDefaultShaders.
GpuInputLayout* g_layouts[3] = {};  // formats 16, 24, 36

constexpr ShaderInput kColourInputs[] = {{kVuPosition, 0}, {kVuColour, 0}};
constexpr ShaderInput kTexturedInputs[] = {{kVuPosition, 0}, {kVuColour, 0}, {kVuTexcoord, 0}};
constexpr ShaderInput kFullInputs[] = {{kVuPosition, 0}, {kVuNormal, 0}, {kVuColour, 0}, {kVuTexcoord, 0}};

void Trace(const char* text) {
  if (DebugConsole != nullptr) DebugConsole->Output("%s", text);
}

// Clearing the pointer makes a repeated release do nothing, which VertexBuilder_ReleaseAll relies
// on when it runs before any object exists.
template <typename T>
void ReleaseObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

bool OneRequest(int32_t primitive) {
  return primitive == kPrLineStrip || primitive == kPrTriangleStrip || primitive == kPrTriangleFan;
}

GpuTopology Topology(int32_t primitive) {
  switch (primitive) {
    case kPrLineList: return kGpuTopologyLineList;
    case kPrLineStrip: return kGpuTopologyLineStrip;
    case kPrTriangleList:
    // The flush has already expanded a fan into separate triangles, so it is drawn as a list.
    case kPrTriangleFan: return kGpuTopologyTriangleList;
    case kPrTriangleStrip: return kGpuTopologyTriangleStrip;
    default: return kGpuTopologyPointList;
  }
}

// Copies a fan of c vertices as the triangles (0, i, i + 1).
void ExpandFan(uint8_t* out, const uint8_t* in, uint32_t c, uint32_t stride) {
  // Five vertices give (0,1,2), (0,2,3), (0,3,4): nine vertices written, so the output needs (c -
  // 2) * 3 * stride bytes. The test i + 1 < c writes nothing for fewer than three.
  for (uint32_t i = 1; i + 1 < c; ++i) {
    std::memcpy(out, in, stride);
    // Vertices i and i + 1 are adjacent in the input, so one copy takes both.
    std::memcpy(out + stride, in + size_t{i} * stride, size_t{stride} * 2);
    out += size_t{stride} * 3;
  }
}

// Lets go of the mapped node of a batch written in place (its vertices are not drawn).
void Unmap() {
  if (g_batch.mapped == nullptr) return;
  // After the device context or the buffer has gone there is nothing to unmap, and only the
  // pointer is dropped.
  if (GR_D3D_Context != nullptr && g_batch.mapped->buffer != nullptr) GR_D3D_Context->Unmap(g_batch.mapped->buffer, 0);
  g_batch.mapped = nullptr;
}

// Discards the batch's vertices without drawing them; the flush calls it after its draw. The
// node's used count is left alone, so the next batch overwrites whatever was not drawn.
void CloseBatch() {
  Unmap();
  g_batch.primitive = -1;
  g_batch.count = 0;
}

// The ring node that takes b more bytes (with its used bytes set where they go), or null when
// no node can be made.
DeviceVertexBuffer* ChooseNode(uint32_t b, uint32_t stride) {
  if (DeviceVertexBuffer* node = g_ring.current) {
    // Rounds the used bytes up to a multiple of the new stride, as batches of different strides
    // share a node. With 48 bytes used and stride 36, (48 + 35) / 36 * 36 = 72.
    const uint64_t used = (uint64_t{node->used} + stride - 1) / stride * stride;
    if (used + b <= node->size) {
      node->used = static_cast<uint32_t>(used);
      return node;
    }
    uint32_t searched = 0;
    // Starts after the current node and reaches the current node last, so a ring of one node can
    // still be rewound once its frame has passed.
    for (DeviceVertexBuffer* n = node->next != nullptr ? node->next : g_ring.head;; n = n->next != nullptr ? n->next : g_ring.head) {
      ++searched;
      // A node mapped in this frame is skipped, since its earlier vertices belong to draws of the
      // same frame. Setting used to 0 makes the caller map it with discard.
      if (n->size >= b && n->frameStamp < g_VertexBuilderFrame) {
        n->used = 0;
        g_ring.current = n;
        g_VertexBuilderStats.longestRingSearch = std::max(g_VertexBuilderStats.longestRingSearch, searched);
        return n;
      }
      if (n == node) break;
    }
  }
  auto* node = new DeviceVertexBuffer;
  // Rounds down to whole vertices. Stride 36 gives 589,824 / 36 = 16,384; stride 20 gives 29,491
  // vertices, or 589,820 bytes. Callers pass b as a multiple of the stride, so a larger request
  // still fits exactly.
  const uint32_t capacity = std::max(b, kRingNodeBytes) / stride;
  // The format comes from the batch, so callers must have set it before asking for a node.
  DeviceVertexBuffer_Create(node, g_batch.format, capacity, kDeviceVertexBufferDynamic);
  if (g_ring.tail != nullptr) g_ring.tail->next = node;
  else g_ring.head = node;
  g_ring.tail = node;
  g_ring.current = node;
  ++g_ring.count;
  g_VertexBuilderStats.ringNodes = g_ring.count;
  return node;
}

// A batch drawn on the device is written straight into its ring node, mapped while the batch is
// open, rather than staged and copied at the flush: fans (expanded at the flush) and batches for
// a sink are staged. False when the node cannot be had or mapped: the batch is staged.
bool MapNode(int32_t primitive, uint64_t bytes, uint32_t stride) {
  if (g_sink != nullptr || GR_D3D_Device == nullptr || GR_D3D_Context == nullptr || primitive == kPrTriangleFan ||
      bytes > UINT32_MAX)
    return false;
  DeviceVertexBuffer* node = ChooseNode(static_cast<uint32_t>(bytes), stride);
  GpuMapped mapped;
  // Discard gives fresh storage and suits an empty node. Once a node holds vertices that earlier
  // draws may still read, it is mapped with no-overwrite and written only past its used bytes.
  const GpuMap type = node->used != 0 ? kGpuMapWriteNoOverwrite : kGpuMapWriteDiscard;
  if (node->buffer == nullptr || GR_D3D_Context->Map(node->buffer, 0, type, &mapped) < 0) return false;
  node->frameStamp = g_VertexBuilderFrame;
  g_batch.mapped = node;
  g_batch.out = static_cast<uint8_t*>(mapped.data) + node->used;
  // The batch may fill the whole rest of the node, not just the bytes asked for, so later requests
  // can join. An empty node of 589,824 bytes takes 24,576 vertices of stride 24.
  g_batch.capacity = (node->size - node->used) / stride;
  return true;
}

// Makes or finds the layout of a custom format. The cache sits with the pair because a layout is
// built against that pair's vertex shader. The count must equal the length of the chosen input
// table; both full pairs, lit and unlit, share the four-input one.
GpuInputLayout* BuiltInLayout(int32_t pair, int32_t format) {
  BuiltInPair& p = g_pairs[pair];
  const ShaderInput* inputs = pair == kShaderColour ? kColourInputs : pair == kShaderTextured ? kTexturedInputs : kFullInputs;
  const uint32_t n = pair == kShaderColour ? 2 : pair == kShaderTextured ? 3 : 4;
  return Shader_CreateInputLayout(format, &p.cache, inputs, n, p.vs);
}

}  // namespace

VertexBuilderNeighbours g_VertexBuilderNeighbours = kDefaults;
const VertexBuilderNeighbours& VertexBuilderNeighbours_Defaults() { return kDefaults; }

// Copies the vertices, because the builder reuses the memory behind the pointer after the call.
// Null bytes mark a frozen-buffer draw, for which only the counts are kept.
void VertexRecorder::Draw(int32_t primitive, int32_t format, GRTexture* texture, const uint8_t* bytes,
                          uint32_t vertexCount, uint32_t stride) {
  Record r{primitive, format, texture, vertexCount, stride, bytes == nullptr, {}};
  if (bytes != nullptr) r.bytes.assign(bytes, bytes + size_t{vertexCount} * stride);
  records.push_back(std::move(r));
}

// A staged batch stays open across the change and goes to whichever target is set when it is
// flushed.
void VertexBuilder_SetSink(VertexSink* sink) {
  // A batch already written into a device buffer is drawn there.
  if (g_batch.mapped != nullptr) VertexBuilder_Flush();
  g_sink = sink;
}

void VertexBuilder_ForgetTexture(GRTexture* texture) {
  // The batch keeps its texture pointer after closing, so this can match with no batch open; the
  // flush then only applies render state and the pointer is cleared.
  if (texture == nullptr || g_batch.texture != texture) return;
  VertexBuilder_Flush();
  g_batch.texture = nullptr;
}

uint32_t VertexBuilder_Stride(int32_t format) {
  if ((format & kVertexFormatCustomBit) != 0) {
    // The result is at least 1 on every path, because callers divide by it to find capacities and
    // offsets.
    if (const VertexFormat* f = VertexFormat_Get(format); f != nullptr && f->stride > 0) return static_cast<uint32_t>(f->stride);
    if (DebugConsole != nullptr) DebugConsole->Output("Invalid vertex format: 0x%x\n", static_cast<uint32_t>(format));
    return 1;
  }
  return format > 0 ? static_cast<uint32_t>(format) : 1;
}

void* VertexBuilder_AllocVerts(int32_t primitive, GRTexture* texture, int32_t format, int32_t count) {
  if (count < 0) return nullptr;
  Batch& b = g_batch;
  const auto n = static_cast<uint32_t>(count);
  ++g_VertexBuilderStats.requests;
  // Pending render state blocks joining, since vertices queued earlier must be drawn before the
  // change takes effect. The sum is taken in 64 bits so that a huge count cannot wrap and seem to
  // fit.
  const bool joins = primitive == b.primitive && texture == b.texture && format == b.format &&
                     g_RenderStateManager.AnyDirty() == 0 && !b.oneRequest && uint64_t{b.count} + n <= b.capacity;
  if (!joins) {
    const uint32_t c0 = b.count;
    // Taken before the flush, which resets the count.
    const bool overflowed = uint64_t{c0} + n > b.capacity;
    VertexBuilder_Flush();
    const uint32_t stride = VertexBuilder_Stride(format);
    // The growth hint: a batch that ended for want of room asks for room for itself again.
    uint64_t hint = overflowed ? c0 : 0;
    // Suppose 1,000 vertices are open and 6 more do not fit: room for 1,006 is requested, 24,144
    // bytes at stride 24. If the sum passes 16,384 vertices, only the 6 are asked for.
    if (hint + n > kBatchHintVertices) hint = 0;
    const uint64_t bytes = (hint + n) * stride;
    // The limit applies to the request without the hint. The previous batch has already been
    // flushed, so a refusal leaves no batch open.
    if (uint64_t{n} * stride > kMaxStagingBytes) {
      Trace("VertexBuilder: request too large\n");
      return nullptr;
    }
    // The key is set before MapNode, which may create a ring node in the batch's format.
    b.primitive = primitive;
    b.texture = texture;
    b.format = format;
    b.stride = stride;
    b.oneRequest = OneRequest(primitive);
    if (MapNode(primitive, bytes, stride)) {
      uint8_t* out = b.out;
      b.count = n;
      return out;
    }
    if (bytes > b.stagingBytes) {
      const uint64_t size = Support_NextPowerOfTwo(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
      void* grown = MemoryManager::Realloc(b.staging, size, kSourcePath, __LINE__);
      if (grown == nullptr) {
        // The key is already written, so the batch has to be closed again or the next request
        // could join one that has no room. The old array and its size stay as they were.
        CloseBatch();
        return nullptr;
      }
      b.staging = static_cast<uint8_t*>(grown);
      b.stagingBytes = size;
    }
    b.capacity = static_cast<uint32_t>(b.stagingBytes / stride);
    b.out = b.staging;
  }
  // For a batch just opened the count is 0 and this is the start of the staging array; for a
  // joining request it is the first free vertex, staged or mapped.
  uint8_t* out = b.out + size_t{b.count} * b.stride;
  b.count += n;
  return out;
}

void VertexBuilder_DropVerts(int32_t n) {
  if (n <= 0) return;
  // Takes vertices off the end of the open batch, for callers that asked for more than they wrote.
  // It stops at zero, and the batch stays open, so the next joining request writes over the
  // dropped ones.
  g_batch.count -= std::min(g_batch.count, static_cast<uint32_t>(n));
}

void VertexBuilder_Flush() {
  Batch& b = g_batch;
  if (b.primitive == -1) {
    // Render state is applied even with no batch open, so a flush leaves no change waiting. On the
    // other paths this comes after the draw, so queued vertices are drawn with the state they were
    // queued under.
    g_RenderStateManager.Apply();
    return;
  }
  if (DeviceVertexBuffer* node = b.mapped) {
    // Written in place: the node is let go of and drawn from where the batch began.
    Unmap();
    const uint32_t vertices = b.count;
    if (vertices != 0) {
      CountBatch(vertices);
      g_VertexBuilderStats.largestBatch = std::max(g_VertexBuilderStats.largestBatch, vertices);
      g_RenderNeighbours.bindStageTexture(g_VertexBuilderNeighbours.baseTextureStage(), b.texture);
      // The used count still marks where this batch began, as it was not moved while the batch was
      // open. It serves as the draw offset and advances only afterwards.
      VertexBuilder_Draw(b.primitive, vertices, node->used, b.format, node->buffer);
      node->used += vertices * b.stride;
    }
    CloseBatch();
    g_RenderStateManager.Apply();
    return;
  }
  uint32_t vertices = b.count;
  const bool fan = b.primitive == kPrTriangleFan;
  // Five fan vertices become (5 - 2) * 3 = 9. The test for fewer than three also keeps the
  // unsigned subtraction from wrapping.
  if (fan) vertices = b.count < 3 ? 0 : (b.count - 2) * 3;
  if (vertices == 0) {
    CloseBatch();
    g_RenderStateManager.Apply();
    return;
  }
  const uint64_t bytes64 = uint64_t{vertices} * b.stride;
  const uint32_t stage = g_VertexBuilderNeighbours.baseTextureStage();
  CountBatch(vertices);
  g_VertexBuilderStats.largestBatch = std::max(g_VertexBuilderStats.largestBatch, vertices);
  if (g_sink != nullptr) {
    const uint8_t* data = b.staging;
    if (fan) {
      g_expanded.resize(bytes64);
      ExpandFan(g_expanded.data(), b.staging, b.count, b.stride);
      data = g_expanded.data();
    }
    // A fan is passed on with its fan primitive type although its vertices are already separate
    // triangles.
    g_sink->Draw(b.primitive, b.format, b.texture, data, vertices, b.stride);
  } else if (GR_D3D_Device != nullptr && bytes64 <= UINT32_MAX) {
    const auto bytes = static_cast<uint32_t>(bytes64);
    DeviceVertexBuffer* node = ChooseNode(bytes, b.stride);
    GpuMapped mapped;
    const GpuMap type = node->used != 0 ? kGpuMapWriteNoOverwrite : kGpuMapWriteDiscard;
    node->frameStamp = g_VertexBuilderFrame;
    if (node->buffer != nullptr && GR_D3D_Context->Map(node->buffer, 0, type, &mapped) >= 0) {
      uint8_t* out = static_cast<uint8_t*>(mapped.data) + node->used;
      // The expansion writes directly into the mapped node, so the device path does not need the
      // scratch vector.
      if (fan) ExpandFan(out, b.staging, b.count, b.stride);
      else std::memcpy(out, b.staging, bytes);
      GR_D3D_Context->Unmap(node->buffer, 0);
      g_RenderNeighbours.bindStageTexture(stage, b.texture);
      VertexBuilder_Draw(b.primitive, vertices, node->used, b.format, node->buffer);
    }
    node->used += bytes;
  }
  CloseBatch();
  g_RenderStateManager.Apply();
}

// Expects the texture to be bound already. A missing layout stops the draw with a trace message,
// and the caller carries on.
void VertexBuilder_Draw(int32_t primitive, uint32_t vertexCount, uint32_t byteOffset, int32_t format, GpuResource* buffer) {
  if (GR_D3D_Context == nullptr) return;
  const uint32_t stride = VertexBuilder_Stride(format);
  GpuInputLayout* layout = nullptr;
  bool builtIn = true;
  int32_t pair = kShaderColour;
  if (g_VertexBuilderNeighbours.userShaderCurrent()) {
    builtIn = false;
    StateBlock_MarkDirty(kBuiltInConstantsDirty);
    if (!g_VertexBuilderNeighbours.bindUserShader(format)) {
      Trace("Draw failed due to invalid input layout\n");
      return;
    }
  } else {
    if (format == kVertexFormatColour) {
      pair = kShaderColour, layout = g_layouts[0];
    } else if (format == kVertexFormatTextured) {
      pair = kShaderTextured, layout = g_layouts[1];
    } else if (format == kVertexFormatFull) {
      // Both full pairs use the one fixed layout, so their vertex shaders must take the same
      // inputs.
      pair = g_StateLighting ? kShaderFullLit : kShaderFull, layout = g_layouts[2];
    } else {
      const VertexFormat* f = (format & kVertexFormatCustomBit) != 0 ? VertexFormat_Get(format) : nullptr;
      const uint32_t mask = f != nullptr ? f->usageMask : 0;
      if (mask == kUsageMaskColour) pair = kShaderColour;
      else if (mask == kUsageMaskTextured) pair = kShaderTextured;
      else if (mask == kUsageMaskFull) pair = g_StateLighting ? kShaderFullLit : kShaderFull;
      // Any other format: layout 36 with the colour pair, as the device would be given it.
      layout = f != nullptr && (mask == kUsageMaskColour || mask == kUsageMaskTextured || mask == kUsageMaskFull)
                   ? BuiltInLayout(pair, format)
                   : g_layouts[2];
    }
    if (layout == nullptr) {
      Trace("Draw failed due to invalid input layout\n");
      return;
    }
  }
  // The offset is part of the buffer binding, which is why the draw call below starts at vertex 0.
  GR_D3D_Context->IASetVertexBuffers(0, 1, &buffer, &stride, &byteOffset);
  GR_D3D_Context->IASetPrimitiveTopology(Topology(primitive));
  if (builtIn) {
    GR_D3D_Context->IASetInputLayout(layout);
    GR_D3D_Context->VSSetShader(g_pairs[pair].vs);
    // The plain variant draws the same pixels when neither the alpha test nor fog is on.
    const bool plain = g_StateBlock.alphaTestEnable == 0 && g_StateBlock.fogEnable == 0 && g_pairs[pair].psPlain != nullptr;
    GR_D3D_Context->PSSetShader(plain ? g_pairs[pair].psPlain : g_pairs[pair].ps);
  }
  // Runs after the shaders are chosen and directly before the draw, so changes made up to this
  // point reach it.
  StateManager_Apply(builtIn);
  GR_D3D_Context->Draw(vertexCount, 0);
}

void VertexBuilder_DrawBuffer(int32_t primitive, uint32_t vertexCount, uint32_t byteOffset, int32_t format,
                              GRTexture* texture, DeviceVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  // Vertices queued earlier must appear first, and pending render state has to be in place for
  // this draw.
  VertexBuilder_Flush();
  CountBatch(vertexCount);
  if (g_sink != nullptr) {
    g_sink->Draw(primitive, format, texture, nullptr, vertexCount, VertexBuilder_Stride(format));
    return;
  }
  if (buffer->buffer == nullptr) return;
  g_RenderNeighbours.bindStageTexture(g_VertexBuilderNeighbours.baseTextureStage(), texture);
  VertexBuilder_Draw(primitive, vertexCount, byteOffset, format, buffer->buffer);
}

// Returns true even when no buffer was made: with no device, a size of zero or above 32 bits, or a
// failed creation, the buffer stays null and callers must test it. An existing buffer pointer is
// overwritten without a release, so the record must not hold one.
bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, int32_t format, uint32_t vertexCount, uint32_t flags) {
  record->format = format;
  record->stride = VertexBuilder_Stride(format);
  const uint64_t size = uint64_t{vertexCount} * record->stride;
  record->size = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
  record->flags = flags;
  record->used = 0;
  record->buffer = nullptr;
  if (GR_D3D_Device == nullptr || record->size == 0) return true;
  GpuBufferDesc desc;
  desc.byteWidth = record->size;
  desc.bindFlags = kGpuBindVertexBuffer;
  if (flags == kDeviceVertexBufferDynamic) {
    desc.usage = kGpuUsageDynamic;
    desc.cpuAccess = kGpuCpuWrite;
  } else {
    desc.usage = kGpuUsageDefault;
  }
  const int32_t r = GR_D3D_Device->CreateBuffer(desc, nullptr, &record->buffer);
  if (r < 0) record->buffer = nullptr;
  GR_D3D_CheckResult(r, "GR_D3D_Device->CreateBuffer", kSourcePath, __LINE__);
  return true;
}

void DeviceVertexBuffer_Upload(DeviceVertexBuffer* record, const void* bytes, uint32_t length) {
  if (record->buffer == nullptr || GR_D3D_Context == nullptr) return;
  // Bytes beyond the buffer's size are cut off. The box below then covers bytes 0 to n in a single
  // row and slice.
  const uint32_t n = std::min(length, record->size);
  if (n == 0) return;
  const GpuBox box{0, 0, 0, n, 1, 1};
  GR_D3D_Context->UpdateSubresource(record->buffer, 0, &box, bytes, 0);
}

void DeviceVertexBuffer_Release(DeviceVertexBuffer* record) {
  if (record != nullptr) ReleaseObject(record->buffer);
}

void VertexBuilder_CreateDefaultShaders() {
  // Releases everything first, so this can be called again for a new device. The ring nodes go
  // too, and an open batch is lost.
  VertexBuilder_ReleaseAll();
  if (GR_D3D_Device == nullptr) return;
  const GpuShaderBindings vertexBindings{kBuiltInVertexBlocks, 3, nullptr, 0};
  const GpuShaderBindings pixelBindings{kBuiltInPixelBlocks, 1, kBuiltInSamplers, 1};
  for (int32_t i = 0; i < kBuiltInShaderPairs; ++i) {
    const BuiltInShaderSource& source = BuiltInShader_Source(i);
    int32_t r = GR_D3D_Device->CreateVertexShader(source.vertex, &vertexBindings, &g_pairs[i].vs);
    if (r < 0) g_pairs[i].vs = nullptr;
    GR_D3D_CheckResult(r, "", kSourcePath, __LINE__);
    r = GR_D3D_Device->CreatePixelShader(source.pixel, &pixelBindings, &g_pairs[i].ps);
    if (r < 0) g_pairs[i].ps = nullptr;
    GR_D3D_CheckResult(r, "", kSourcePath, __LINE__);
    // If this fails, the pointer stays null and VertexBuilder_Draw uses the full pixel shader
    // instead.
    r = GR_D3D_Device->CreatePixelShader(source.pixelPlain, &pixelBindings, &g_pairs[i].psPlain);
    if (r < 0) g_pairs[i].psPlain = nullptr;
    GR_D3D_CheckResult(r, "", kSourcePath, __LINE__);
  }
  struct Fixed {
    int32_t format;
    int32_t pair;
    GpuInputElement elements[4];
    uint32_t count;
  };
  // Offsets add up to the stride: in format 24 the texcoord takes bytes 0 to 7, colour 8 to 11 and
  // position 12 to 23. The order of elements differs between formats, so code writing vertices
  // must follow the offsets.
  static const Fixed kLayouts[3] = {
      {16, kShaderColour, {{"POSITION", 0, kGpuFormatR32G32B32Float, 0, 0}, {"COLOR", 0, kGpuFormatR8G8B8A8Unorm, 0, 12}}, 2},
      {24, kShaderTextured,
       {{"POSITION", 0, kGpuFormatR32G32B32Float, 0, 12}, {"COLOR", 0, kGpuFormatR8G8B8A8Unorm, 0, 8},
        {"TEXCOORD", 0, kGpuFormatR32G32Float, 0, 0}},
       3},
      {36, kShaderFull,
       {{"POSITION", 0, kGpuFormatR32G32B32Float, 0, 0}, {"NORMAL", 0, kGpuFormatR32G32B32Float, 0, 12},
        {"COLOR", 0, kGpuFormatR8G8B8A8Unorm, 0, 24}, {"TEXCOORD", 0, kGpuFormatR32G32Float, 0, 28}},
       4},
  };
  // Must come after the shader loop, as each layout is created against its pair's vertex shader.
  for (int32_t i = 0; i < 3; ++i) {
    const Fixed& f = kLayouts[i];
    const int32_t r = GR_D3D_Device->CreateInputLayout(f.elements, f.count, g_pairs[f.pair].vs, &g_layouts[i]);
    if (r < 0) g_layouts[i] = nullptr;
    GR_D3D_CheckResult(r, "GR_D3D_Device->CreateInputLayout", kSourcePath, __LINE__);
  }
}

void VertexBuilder_ReleaseAll() {
  CloseBatch();  // before its node goes
  for (DeviceVertexBuffer* n = g_ring.head; n != nullptr;) {
    // Read before the delete, since the link is stored in the node itself.
    DeviceVertexBuffer* next = n->next;
    DeviceVertexBuffer_Release(n);
    delete n;
    n = next;
  }
  // Clears head, tail and current together, so the next ChooseNode starts a new ring. The staging
  // array is host memory and is kept.
  g_ring = Ring{};
  g_VertexBuilderStats.ringNodes = 0;
  for (GpuInputLayout*& l : g_layouts) ReleaseObject(l);
  for (BuiltInPair& p : g_pairs) {
    ReleaseObject(p.vs);
    ReleaseObject(p.ps);
    ReleaseObject(p.psPlain);
    p.cache.Release();
  }
  CloseBatch();
}

void VertexBuilder_EndFrame() {
  // Makes nodes stamped during the finished frame available for rewinding: a node stamped 7 can be
  // reused once the counter reads 8.
  ++g_VertexBuilderFrame;
  g_VertexBuilderStats.frameVertices = g_frameVertices;
  g_frameVertices = 0;
  // Vertices still in an open batch are dropped here, not drawn, so a caller that wants them on
  // screen must flush first.
  CloseBatch();
}

int32_t VertexBuilder_OpenPrimitive() { return g_batch.primitive; }
uint32_t VertexBuilder_OpenCount() { return g_batch.count; }

std::vector<uint32_t> VertexBuilder_RingSizes() {
  std::vector<uint32_t> sizes;
  for (const DeviceVertexBuffer* n = g_ring.head; n != nullptr; n = n->next) sizes.push_back(n->size);
  return sizes;
}
