// The vertex builder: every primitive the runner draws reaches the device through here. A
// caller asks for room for n vertices of one primitive type, texture and vertex format and
// writes them in place: straight into a mapped ring node on the device, or into the staging
// array (fans, which the flush expands, and draws for a sink). The room is only written, never
// read back (it may be device memory). Consecutive requests with the same key join one batch,
// drawn with one draw call when the key changes, the render-state manager holds pending
// changes, the batch's room is full, or anyone flushes.
//
// Invariants between calls:
// - no batch is open exactly when the primitive type is -1 (and the count is 0);
// - a ring node is mapped exactly while an open batch is written into it (from its used bytes);
// - an open batch's vertices all have the current format's stride and fit where it is written
//   (count <= capacity: the staging bytes or the node's free bytes over the stride);
// - line strips, triangle strips and fans are never joined: the one-request flag closes them;
// - ring nodes are never freed while the device lives; a node is rewound (write-discard) only
//   when it was last mapped in an earlier frame, else appended to with write-no-overwrite.
#pragma once
#include <cstdint>
#include <vector>

namespace plat {
class GpuResource;
}
struct GRTexture;

// Primitive types.
enum PrimitiveType : int32_t { kPrPointList = 1, kPrLineList = 2, kPrLineStrip = 3, kPrTriangleList = 4,
                               kPrTriangleStrip = 5, kPrTriangleFan = 6 };
// Built-in vertex formats, named by their stride.
constexpr int32_t kVertexFormatColour = 16, kVertexFormatTextured = 24, kVertexFormatFull = 36;
// Bytes of a new ring node unless a batch needs more.
constexpr uint32_t kRingNodeBytes = 0x90000;  // 589,824
// Requests past this many vertices drop the growth hint: the staging array grows for the
// request alone instead of for the batch it ends.
constexpr uint32_t kBatchHintVertices = 16384;
// The largest staging array a request may need; larger requests are refused (no allocation
// of gigabytes from a bad count).
constexpr uint64_t kMaxStagingBytes = uint64_t{1} << 30;

struct DeviceVertexBuffer {
  DeviceVertexBuffer* next = nullptr;
  uint32_t flags = 0;  // 2: dynamic
  plat::GpuResource* buffer = nullptr;
  int32_t format = 0;
  uint32_t stride = 0;
  uint32_t used = 0;
  uint32_t size = 0;
  uint64_t frameStamp = 0;
};
constexpr uint32_t kDeviceVertexBufferDynamic = 2;

// Diagnostics; they never steer drawing.
struct VertexBuilderStats {
  uint64_t requests = 0;
  uint64_t batches = 0;
  uint64_t vertices = 0;
  uint64_t frameVertices = 0;  // vertices of the last finished frame
  uint32_t largestBatch = 0;
  uint32_t longestRingSearch = 0;
  uint32_t ringNodes = 0;
};
extern VertexBuilderStats g_VertexBuilderStats;

// Receives what the builder would draw, in place of the device (tests and tools): every batch
// as the vertices the device would get (fans already expanded), and frozen-buffer draws with
// their vertex count and no bytes.
class VertexSink {
 public:
  virtual ~VertexSink() = default;
  virtual void Draw(int32_t primitive, int32_t format, GRTexture* texture, const uint8_t* bytes, uint32_t vertexCount,
                    uint32_t stride) = 0;
};
// A sink that keeps every draw.
class VertexRecorder final : public VertexSink {
 public:
  struct Record {
    int32_t primitive;
    int32_t format;
    GRTexture* texture;
    uint32_t vertexCount;
    uint32_t stride;
    bool frozen;
    std::vector<uint8_t> bytes;
  };
  void Draw(int32_t primitive, int32_t format, GRTexture* texture, const uint8_t* bytes, uint32_t vertexCount,
            uint32_t stride) override;
  std::vector<Record> records;
};
// Null restores drawing on the device.
void VertexBuilder_SetSink(VertexSink* sink);

// What the builder needs of user shaders (filled by the shader module); each entry has a default.
struct VertexBuilderNeighbours {
  // True when a user shader is current.
  bool (*userShaderCurrent)();
  // Binds the current user shader for a draw of this format (program, uploaded constant
  // buffers, its input layout); false when its layout for the format is missing.
  bool (*bindUserShader)(int32_t format);
  // The stage of the current shader's base-texture sampler (0 without a shader).
  uint32_t (*baseTextureStage)();
  // The texture object of a script's texture value when the texture table knows it and has it
  // (or a fallback) ready; false for any other value.
  bool (*readyTexture)(int64_t value, GRTexture** out);
};
extern VertexBuilderNeighbours g_VertexBuilderNeighbours;
const VertexBuilderNeighbours& VertexBuilderNeighbours_Defaults();

// Stride of a format id: 16, 24, 36, a custom format's stride, else 1 (an unknown custom id is
// reported on the debug console each time).
uint32_t VertexBuilder_Stride(int32_t format);
// Room for count vertices inside the open batch, to be written only, valid until the next call
// into the builder; null for a negative count or one whose bytes pass kMaxStagingBytes.
void* VertexBuilder_AllocVerts(int32_t primitive, GRTexture* texture, int32_t format, int32_t count);
void VertexBuilder_DropVerts(int32_t n);
void VertexBuilder_Flush();
// Draws what the open batch holds when it uses this texture, then lets go of the texture.
void VertexBuilder_ForgetTexture(GRTexture* texture);
void VertexBuilder_Draw(int32_t primitive, uint32_t vertexCount, uint32_t byteOffset, int32_t format,
                        plat::GpuResource* buffer);
void VertexBuilder_DrawBuffer(int32_t primitive, uint32_t vertexCount, uint32_t byteOffset, int32_t format,
                              GRTexture* texture, DeviceVertexBuffer* buffer);
bool DeviceVertexBuffer_Create(DeviceVertexBuffer* record, int32_t format, uint32_t vertexCount, uint32_t flags);
void DeviceVertexBuffer_Upload(DeviceVertexBuffer* record, const void* bytes, uint32_t length);
void DeviceVertexBuffer_Release(DeviceVertexBuffer* record);
void VertexBuilder_CreateDefaultShaders();
void VertexBuilder_ReleaseAll();
void VertexBuilder_EndFrame();
// The frame counter VertexBuilder_EndFrame advances (1 in the first frame): glyph cache cells are
// stamped with it on every glyph look-up, hence read inline. Only the builder writes it.
extern uint64_t g_VertexBuilderFrame;
inline uint64_t VertexBuilder_FrameNumber() { return g_VertexBuilderFrame; }
// The open batch (tests): primitive (-1 none) and vertex count.
int32_t VertexBuilder_OpenPrimitive();
uint32_t VertexBuilder_OpenCount();
// Sizes of the ring's nodes in ring order (tests and the debug overlay).
std::vector<uint32_t> VertexBuilder_RingSizes();
