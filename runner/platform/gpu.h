// Platform graphics device: a device and immediate context shaped after the Direct3D 11 calls
// the graphics code makes (same operations, same results and failure codes), implemented over
// OpenGL 3.3 core (libepoxy, context from the window layer), plus a null device on which every
// call succeeds and nothing is drawn.
//
// Conventions of the OpenGL form:
// - Every render target texture is drawn "flipped": clip-space y is negated and the depth range
//   0..1 is kept, so rows are stored top-first and viewports, scissors, uploads and read-backs use
//   top-left origins as on the caller's side. A back buffer of the window's size is the window's
//   own framebuffer, drawn unflipped (its rows turned over for viewports, scissors and
//   read-backs); with depth and stencil of its own, those go with it as a depth-stencil buffer.
// - Clears ignore the scissor rectangle and the colour, depth and stencil write masks.
// - Shaders are GLSL 330 core source texts. Vertex inputs are attributes named (gpu_attributes.h)
//   "in_<SEMANTIC><index>" (in_POSITION0, in_COLOR0, in_TEXCOORD0, ...); constant buffers are
//   std140 uniform blocks and textures are sampler2D uniforms, bound to their slots by the names
//   given with the shader (default names "cb<slot>" and "tex<slot>").
// - A dynamic buffer's Map hands out OpenGL's own mapping of it, so what is written there is all
//   that reaches the buffer: after write-discard its earlier contents are undefined, and a
//   write-no-overwrite map does not wait for draws (the caller leaves what they read alone).
//   Several buffers may be mapped at once; a mapped buffer is not drawn from.
// - Waiting for the vertical blank is reported unsupported (GetContainingOutput fails with
//   kGpuErrUnsupported), so frame pacing takes the sleep path; Present is a buffer swap.
// - Gpu_InjectDeviceRemoval makes the device removed (tests): from then on the calls that
//   report device loss return kGpuErrDeviceRemoved until a new device is created.
#pragma once
#include <cstdint>

namespace plat {

struct PlatWindow;

// Result codes (the values of their Direct3D/DXGI counterparts).
constexpr int32_t kGpuOk = 0;
constexpr int32_t kGpuFalse = 1;
constexpr int32_t kGpuErrInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kGpuErrOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kGpuErrFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kGpuErrInvalidCall = static_cast<int32_t>(0x887A0001u);
constexpr int32_t kGpuErrNotFound = static_cast<int32_t>(0x887A0002u);
constexpr int32_t kGpuErrUnsupported = static_cast<int32_t>(0x887A0004u);
constexpr int32_t kGpuErrDeviceRemoved = static_cast<int32_t>(0x887A0005u);
constexpr int32_t kGpuErrDeviceHung = static_cast<int32_t>(0x887A0006u);
constexpr int32_t kGpuErrDeviceReset = static_cast<int32_t>(0x887A0007u);
constexpr int32_t kGpuErrNotCurrentlyAvailable = static_cast<int32_t>(0x887A0022u);
constexpr int32_t kGpuStatusOccluded = 0x087A0001;

// Feature levels.
constexpr int32_t kGpuLevel9_1 = 0x9100, kGpuLevel9_2 = 0x9200, kGpuLevel9_3 = 0x9300;
constexpr int32_t kGpuLevel10_0 = 0xA000, kGpuLevel10_1 = 0xA100, kGpuLevel11_0 = 0xB000, kGpuLevel11_1 = 0xB100;

enum GpuDriverType : int32_t { kGpuDriverHardware = 1, kGpuDriverReference = 2, kGpuDriverNull = 3, kGpuDriverWarp = 5 };
constexpr uint32_t kGpuCreateBgraSupport = 0x20;

// Formats (numbered as their DXGI counterparts).
enum GpuFormat : int32_t {
  kGpuFormatUnknown = 0,
  kGpuFormatR32G32B32A32Float = 2,
  kGpuFormatR32G32B32Float = 6,
  kGpuFormatR16G16B16A16Float = 10,
  kGpuFormatR32G32Float = 16,
  kGpuFormatR8G8B8A8Unorm = 28,
  kGpuFormatR8G8Unorm = 49,
  kGpuFormatR16Float = 54,
  kGpuFormatR8G8B8A8Uint = 30,
  kGpuFormatR32Float = 41,
  kGpuFormatD24UnormS8Uint = 45,
  kGpuFormatR16Uint = 57,
  kGpuFormatR8Unorm = 61,
  kGpuFormatR32Uint = 42,
  kGpuFormatB8G8R8A8Unorm = 87,
  kGpuFormatB4G4R4A4Unorm = 115,  // 16 bits: blue in the lowest four, alpha in the highest
};

enum GpuUsage : int32_t { kGpuUsageDefault = 0, kGpuUsageImmutable = 1, kGpuUsageDynamic = 2, kGpuUsageStaging = 3 };
enum GpuBind : uint32_t {
  kGpuBindVertexBuffer = 0x1, kGpuBindIndexBuffer = 0x2, kGpuBindConstantBuffer = 0x4,
  kGpuBindShaderResource = 0x8, kGpuBindRenderTarget = 0x20, kGpuBindDepthStencil = 0x40,
};
enum GpuCpuAccess : uint32_t { kGpuCpuWrite = 0x10000, kGpuCpuRead = 0x20000 };
constexpr uint32_t kGpuMiscGenerateMips = 0x1;
enum GpuMap : int32_t { kGpuMapRead = 1, kGpuMapWrite = 2, kGpuMapReadWrite = 3, kGpuMapWriteDiscard = 4, kGpuMapWriteNoOverwrite = 5 };
// Format support bits.
enum GpuFormatSupport : uint32_t {
  kGpuSupportTexture2D = 0x20, kGpuSupportShaderSample = 0x200, kGpuSupportMipAutogen = 0x400, kGpuSupportRenderTarget = 0x4000,
  kGpuSupportBlendable = 0x8000, kGpuSupportDepthStencil = 0x10000, kGpuSupportMultisampleResolve = 0x40000,
  kGpuSupportMultisampleRenderTarget = 0x200000,
};
enum GpuClear : uint32_t { kGpuClearDepth = 1, kGpuClearStencil = 2 };
enum GpuTopology : int32_t { kGpuTopologyPointList = 1, kGpuTopologyLineList = 2, kGpuTopologyLineStrip = 3,
                             kGpuTopologyTriangleList = 4, kGpuTopologyTriangleStrip = 5 };

struct GpuBufferDesc {
  uint32_t byteWidth = 0;
  GpuUsage usage = kGpuUsageDefault;
  uint32_t bindFlags = 0;
  uint32_t cpuAccess = 0;
};

struct GpuTexture2DDesc {
  uint32_t width = 0, height = 0;
  uint32_t mipLevels = 1;  // 0: the full chain down to 1 x 1
  uint32_t arraySize = 1;
  GpuFormat format = kGpuFormatUnknown;
  uint32_t sampleCount = 1, sampleQuality = 0;
  GpuUsage usage = kGpuUsageDefault;
  uint32_t bindFlags = 0;
  uint32_t cpuAccess = 0;
  uint32_t miscFlags = 0;
};

struct GpuSubresourceData {
  const void* data = nullptr;
  uint32_t rowPitch = 0;
};

struct GpuMapped {
  void* data = nullptr;
  uint32_t rowPitch = 0;
};

struct GpuViewport {
  float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};
struct GpuRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct GpuBox {
  uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

enum GpuBlend : int32_t { kGpuBlendZero = 1, kGpuBlendOne = 2, kGpuBlendSrcColor = 3, kGpuBlendInvSrcColor = 4,
                          kGpuBlendSrcAlpha = 5, kGpuBlendInvSrcAlpha = 6, kGpuBlendDestAlpha = 7,
                          kGpuBlendInvDestAlpha = 8, kGpuBlendDestColor = 9, kGpuBlendInvDestColor = 10,
                          kGpuBlendSrcAlphaSat = 11, kGpuBlendFactor = 14, kGpuBlendInvFactor = 15 };
enum GpuBlendOp : int32_t { kGpuBlendOpAdd = 1, kGpuBlendOpSubtract = 2, kGpuBlendOpRevSubtract = 3,
                            kGpuBlendOpMin = 4, kGpuBlendOpMax = 5 };
struct GpuBlendDesc {
  bool blendEnable = false;
  GpuBlend srcBlend = kGpuBlendOne, destBlend = kGpuBlendZero;
  GpuBlendOp blendOp = kGpuBlendOpAdd;
  GpuBlend srcBlendAlpha = kGpuBlendOne, destBlendAlpha = kGpuBlendZero;
  GpuBlendOp blendOpAlpha = kGpuBlendOpAdd;
  uint8_t writeMask = 0xF;  // 1 red, 2 green, 4 blue, 8 alpha
};

enum GpuComparison : int32_t { kGpuCmpNever = 1, kGpuCmpLess = 2, kGpuCmpEqual = 3, kGpuCmpLessEqual = 4,
                               kGpuCmpGreater = 5, kGpuCmpNotEqual = 6, kGpuCmpGreaterEqual = 7, kGpuCmpAlways = 8 };
enum GpuStencilOp : int32_t { kGpuStencilKeep = 1, kGpuStencilZero = 2, kGpuStencilReplace = 3, kGpuStencilIncrSat = 4,
                              kGpuStencilDecrSat = 5, kGpuStencilInvert = 6, kGpuStencilIncr = 7, kGpuStencilDecr = 8 };
struct GpuStencilFace {
  GpuStencilOp failOp = kGpuStencilKeep, depthFailOp = kGpuStencilKeep, passOp = kGpuStencilKeep;
  GpuComparison func = kGpuCmpAlways;
};
struct GpuDepthStencilDesc {
  bool depthEnable = true;
  bool depthWrite = true;
  GpuComparison depthFunc = kGpuCmpLess;
  bool stencilEnable = false;
  uint8_t stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
  GpuStencilFace front, back;
};

enum GpuFill : int32_t { kGpuFillWireframe = 2, kGpuFillSolid = 3 };
enum GpuCull : int32_t { kGpuCullNone = 1, kGpuCullFront = 2, kGpuCullBack = 3 };
struct GpuRasterizerDesc {
  GpuFill fill = kGpuFillSolid;
  GpuCull cull = kGpuCullBack;
  bool frontCounterClockwise = false;
  int32_t depthBias = 0;
  float slopeScaledDepthBias = 0;
  bool depthClip = true;
  bool scissorEnable = false;
  bool multisample = false;
};

// A filter is the sum of its linear parts (0: point everywhere), or anisotropic.
enum GpuFilter : int32_t { kGpuFilterPoint = 0, kGpuFilterMipLinear = 0x1, kGpuFilterMagLinear = 0x4,
                           kGpuFilterMinLinear = 0x10, kGpuFilterLinear = 0x15, kGpuFilterAnisotropic = 0x55 };
enum GpuAddress : int32_t { kGpuAddressWrap = 1, kGpuAddressMirror = 2, kGpuAddressClamp = 3, kGpuAddressBorder = 4 };
struct GpuSamplerDesc {
  GpuFilter filter = kGpuFilterLinear;
  GpuAddress addressU = kGpuAddressClamp, addressV = kGpuAddressClamp, addressW = kGpuAddressClamp;
  float mipLodBias = 0;
  uint32_t maxAnisotropy = 1;
  float borderColor[4] = {1, 1, 1, 1};
  float minLod = -3.402823466e+38f, maxLod = 3.402823466e+38f;
};

struct GpuInputElement {
  const char* semantic = "";
  uint32_t semanticIndex = 0;
  GpuFormat format = kGpuFormatUnknown;  // R32G32(B32(A32))Float, R8G8B8A8Unorm (normalised bytes), R8G8B8A8Uint
  uint32_t slot = 0;
  uint32_t offset = 0;
};

// Names of a shader's constant-buffer blocks and sampler uniforms by slot (null: default names).
struct GpuShaderBindings {
  const char* const* constantBuffers = nullptr;
  uint32_t constantBufferCount = 0;
  const char* const* samplers = nullptr;
  uint32_t samplerCount = 0;
};

struct GpuSwapChainDesc {
  uint32_t width = 0, height = 0;
  GpuFormat format = kGpuFormatB8G8R8A8Unorm;
  uint32_t bufferCount = 1;
  PlatWindow* window = nullptr;
  bool windowed = true;
};

struct GpuOutputDesc {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // desktop coordinates
};

struct GpuAdapterDesc {
  char description[128] = {};
  uint32_t vendorId = 0, deviceId = 0;
  uint64_t dedicatedVideoMemory = 0;
};

// Every object is reference counted; Release drops the caller's reference.
class GpuObject {
 public:
  void AddRef() { ++m_refs; }
  void Release() {
    if (--m_refs == 0) delete this;
  }
  int32_t RefCount() const { return m_refs; }
 protected:
  GpuObject() = default;
  virtual ~GpuObject() = default;
 private:
  int32_t m_refs = 1;
};

class GpuResource : public GpuObject {
 public:
  bool isTexture = false;
  GpuBufferDesc bufferDesc;
  GpuTexture2DDesc textureDesc;
};
class GpuView : public GpuObject {
 public:
  ~GpuView() override {
    if (resource != nullptr) resource->Release();
  }
  GpuResource* resource = nullptr;  // referenced by the view
  uint32_t mostDetailedMip = 0, mipLevels = 0;
};
class GpuStateObject : public GpuObject {
 public:
  GpuBlendDesc blend;
  GpuDepthStencilDesc depthStencil;
  GpuRasterizerDesc rasterizer;
  GpuSamplerDesc sampler;
};
class GpuShader : public GpuObject {
 public:
  bool pixel = false;
};
class GpuInputLayout : public GpuObject {};

class GpuSwapChain;

// Direct3D 11's constant buffers hold at most 4096 registers of 16 bytes; CreateBuffer refuses larger ones.
constexpr uint32_t kGpuMaxConstantBufferBytes = 4096 * 16;

class GpuDevice : public GpuObject {
 public:
  virtual int32_t FeatureLevel() const = 0;
  virtual bool IsNull() const = 0;
  virtual void GetAdapterDesc(GpuAdapterDesc* desc) = 0;
  virtual int32_t GetDeviceRemovedReason() = 0;

  // Device.
  virtual int32_t CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuResource** out) = 0;
  // initial: one entry per mip level (or null).
  virtual int32_t CreateTexture2D(const GpuTexture2DDesc& desc, const GpuSubresourceData* initial, GpuResource** out) = 0;
  // mipLevels 0 in the views means all levels from mostDetailedMip.
  virtual int32_t CreateShaderResourceView(GpuResource* resource, uint32_t mostDetailedMip, uint32_t mipLevels, GpuView** out) = 0;
  virtual int32_t CreateRenderTargetView(GpuResource* resource, uint32_t mipSlice, GpuView** out) = 0;
  virtual int32_t CreateDepthStencilView(GpuResource* resource, GpuView** out) = 0;
  virtual int32_t CreateBlendState(const GpuBlendDesc& desc, GpuStateObject** out) = 0;
  virtual int32_t CreateDepthStencilState(const GpuDepthStencilDesc& desc, GpuStateObject** out) = 0;
  virtual int32_t CreateRasterizerState(const GpuRasterizerDesc& desc, GpuStateObject** out) = 0;
  virtual int32_t CreateSamplerState(const GpuSamplerDesc& desc, GpuStateObject** out) = 0;
  virtual int32_t CreateVertexShader(const char* source, const GpuShaderBindings* bindings, GpuShader** out) = 0;
  virtual int32_t CreatePixelShader(const char* source, const GpuShaderBindings* bindings, GpuShader** out) = 0;
  virtual int32_t CreateInputLayout(const GpuInputElement* elements, uint32_t count, GpuShader* vertexShader,
                                    GpuInputLayout** out) = 0;
  virtual int32_t CheckMultisampleQualityLevels(GpuFormat format, uint32_t sampleCount, uint32_t* levels) = 0;
  virtual int32_t CheckFormatSupport(GpuFormat format, uint32_t* support) = 0;
  // Largest 2D texture side of the feature level.
  uint32_t MaxTexture2DSize() const;
  // Largest constant buffer the device binds, in bytes (at most kGpuMaxConstantBufferBytes).
  virtual uint32_t MaxConstantBufferBytes() const = 0;

  // Immediate context.
  virtual void OMSetRenderTargets(uint32_t count, GpuView* const* targets, GpuView* depth) = 0;
  virtual void OMSetBlendState(GpuStateObject* state, const float factor[4]) = 0;
  virtual void OMSetDepthStencilState(GpuStateObject* state, uint32_t stencilRef) = 0;
  virtual void RSSetState(GpuStateObject* state) = 0;
  virtual void RSSetViewports(uint32_t count, const GpuViewport* viewports) = 0;
  virtual void RSSetScissorRects(uint32_t count, const GpuRect* rects) = 0;
  virtual void ClearRenderTargetView(GpuView* target, const float colour[4]) = 0;
  virtual void ClearDepthStencilView(GpuView* depth, uint32_t flags, float value, uint8_t stencil) = 0;
  virtual void VSSetShader(GpuShader* shader) = 0;
  virtual void PSSetShader(GpuShader* shader) = 0;
  virtual void VSSetConstantBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers) = 0;
  virtual void PSSetConstantBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers) = 0;
  virtual void PSSetShaderResources(uint32_t slot, uint32_t count, GpuView* const* views) = 0;
  virtual void PSSetSamplers(uint32_t slot, uint32_t count, GpuStateObject* const* samplers) = 0;
  virtual void IASetInputLayout(GpuInputLayout* layout) = 0;
  virtual void IASetVertexBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers, const uint32_t* strides,
                                  const uint32_t* offsets) = 0;
  virtual void IASetIndexBuffer(GpuResource* buffer, GpuFormat format, uint32_t offset) = 0;
  virtual void IASetPrimitiveTopology(GpuTopology topology) = 0;
  virtual void Draw(uint32_t vertexCount, uint32_t startVertex) = 0;
  virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;
  virtual void UpdateSubresource(GpuResource* resource, uint32_t subresource, const GpuBox* box, const void* data,
                                 uint32_t rowPitch) = 0;
  virtual int32_t Map(GpuResource* resource, uint32_t subresource, GpuMap type, GpuMapped* mapped) = 0;
  virtual void Unmap(GpuResource* resource, uint32_t subresource) = 0;
  virtual void CopyResource(GpuResource* destination, GpuResource* source) = 0;
  virtual void ResolveSubresource(GpuResource* destination, GpuResource* source, GpuFormat format) = 0;
  virtual void GenerateMips(GpuView* view) = 0;
  virtual void Flush() = 0;

  // Swap chain on a window (one per device).
  virtual int32_t CreateSwapChain(const GpuSwapChainDesc& desc, GpuSwapChain** out) = 0;
  // Desktop rectangle of output n of the adapter; kGpuErrNotFound past the last.
  virtual int32_t EnumOutput(uint32_t index, GpuOutputDesc* desc) = 0;
};

class GpuSwapChain : public GpuObject {
 public:
  virtual int32_t GetBuffer(GpuResource** out) = 0;
  virtual int32_t ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, GpuFormat format) = 0;
  virtual int32_t SetFullscreenState(bool fullscreen) = 0;
  virtual int32_t Present(uint32_t syncInterval) = 0;
  // The output's vertical-blank wait: always kGpuErrUnsupported here.
  virtual int32_t GetContainingOutput() = 0;
  // Whether the back buffer keeps its pixels from one Present to the next (a window drawn into
  // directly whose swap leaves its contents in place); false unless the layer has found it so.
  virtual bool KeepsContents() const { return false; }
  // A new reference to the depth-stencil buffer that goes with the back buffer (D24S8, the back
  // buffer's size), when the back buffer has one; kGpuErrNotFound otherwise.
  virtual int32_t GetDepthBuffer(GpuResource** out) {
    *out = nullptr;
    return kGpuErrNotFound;
  }
};

struct GpuOps {
  // Creates a device for a driver type with the first supported level of the list.
  int32_t (*createDevice)(PlatWindow* window, GpuDriverType driver, uint32_t flags, const int32_t* levels,
                          uint32_t levelCount, GpuDevice** device, int32_t* level);
};
const GpuOps& Gpu_RealOps();  // OpenGL on the window's context
const GpuOps& Gpu_NullOps();  // every call succeeds, nothing is drawn
void Gpu_SetOps(const GpuOps* ops);  // null restores the real form
const GpuOps& Gpu_Ops();

// The compiler's (or linker's) log of the last shader that failed to build ("" for none).
const char* Gpu_LastShaderLog();

// Test hook: the current device is removed with this reason (kGpuErrDeviceHung, ...).
void Gpu_InjectDeviceRemoval(int32_t reason);
// Test hook: device creation for a driver type fails with a result (0 clears it).
void Gpu_InjectCreateFailure(GpuDriverType driver, int32_t result);

}  // namespace plat
