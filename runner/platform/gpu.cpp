// Platform graphics device: shared validation, the null device, and the table of operations.
// The OpenGL form is in gpu_gl.cpp.
#include "platform/gpu.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/gpu_internal.h"

namespace plat {

// Level codes rise numerically with capability, so testing from the highest down gives the first
// bracket that fits. Level 10_1 (0xA100) misses the 11_0 test and gets 8192, while 9_2 and 9_1
// fall through to 2048. Texture creation uses the result as the limit for both width and height.
uint32_t GpuDevice::MaxTexture2DSize() const {
  const int32_t level = FeatureLevel();
  if (level >= kGpuLevel11_0) return 16384;
  if (level >= kGpuLevel10_0) return 8192;
  if (level >= kGpuLevel9_3) return 4096;
  return 2048;
}

namespace gpu_detail {

// Zero means the device is present. The value is shared by the whole process rather than held per
// device, so a nonzero reason makes every live null device and its swap chains report removal.
int32_t g_removedReason = 0;
// Indexed by driver type masked to three bits, which keeps the index within the eight entries; 0
// means no failure is set.
int32_t g_createFailure[8] = {};
std::string g_lastShaderLog;

// Counts the levels until the longer side reaches 1, halving and rounding down. For 1024 x 768 the
// side is shifted ten times, giving 11 levels; for 5 x 3 it goes 5, 2, 1, giving 3. The shorter
// side needs no check because it reaches 1 no later.
uint32_t FullMipCount(uint32_t width, uint32_t height) {
  uint32_t count = 1;
  uint32_t side = std::max(width, height);
  while (side > 1) {
    side >>= 1;
    ++count;
  }
  return count;
}

// Bytes per texel or element, with 0 for a format that has no size here. A nonzero size doesn't
// make a format usable for textures: R32G32B32Float and R16Uint have sizes but IsTextureFormat
// refuses them.
uint32_t FormatBytes(GpuFormat format) {
  switch (format) {
    case kGpuFormatR32G32B32A32Float: return 16;
    case kGpuFormatR32G32B32Float: return 12;
    case kGpuFormatR16G16B16A16Float: return 8;
    case kGpuFormatR32G32Float: return 8;
    case kGpuFormatR8G8B8A8Unorm:
    case kGpuFormatB8G8R8A8Unorm:
    case kGpuFormatR32Float:
    case kGpuFormatR32Uint:
    case kGpuFormatD24UnormS8Uint: return 4;
    case kGpuFormatR16Uint:
    case kGpuFormatR16Float:
    case kGpuFormatR8G8Unorm:
    case kGpuFormatB4G4R4A4Unorm: return 2;
    case kGpuFormatR8Unorm: return 1;
    default: return 0;
  }
}

bool IsDepthFormat(GpuFormat format) { return format == kGpuFormatD24UnormS8Uint; }

// Every format accepted here also has a nonzero FormatBytes, so a mappable texture never ends up
// with empty memory. Keep the two lists in step when adding a format.
bool IsTextureFormat(GpuFormat format) {
  switch (format) {
    case kGpuFormatR32G32B32A32Float:
    case kGpuFormatR16G16B16A16Float:
    case kGpuFormatR8G8B8A8Unorm:
    case kGpuFormatB8G8R8A8Unorm:
    case kGpuFormatR32Float:
    case kGpuFormatR8Unorm:
    case kGpuFormatR16Float:
    case kGpuFormatR8G8Unorm:
    case kGpuFormatB4G4R4A4Unorm:
    case kGpuFormatD24UnormS8Uint: return true;
    default: return false;
  }
}

// Checks a description before anything is allocated.
int32_t ValidateBuffer(const GpuBufferDesc& desc, const void* initial, uint32_t maxConstantBytes) {
  if (desc.byteWidth == 0) return kGpuErrInvalidArg;
  if ((desc.bindFlags & kGpuBindConstantBuffer) != 0) {
    // Constant buffers are made of whole 16-byte registers and can't share their bind flags with
    // another use. With a limit of 65536, a width of 65536 passes, 65552 is too large and 100
    // isn't a multiple of 16.
    if (desc.byteWidth % 16 != 0 || desc.byteWidth > maxConstantBytes ||
        (desc.bindFlags & ~uint32_t{kGpuBindConstantBuffer}) != 0)
      return kGpuErrInvalidArg;
  }
  if (desc.usage == kGpuUsageImmutable && initial == nullptr) return kGpuErrInvalidArg;
  if (desc.usage == kGpuUsageStaging && desc.bindFlags != 0) return kGpuErrInvalidArg;
  if (desc.usage == kGpuUsageDynamic && (desc.cpuAccess & kGpuCpuWrite) == 0) return kGpuErrInvalidArg;
  return kGpuOk;
}

// Writes the resolved level count to mipCount only on success; after a failure the caller's value
// is unchanged.
int32_t ValidateTexture(const GpuTexture2DDesc& desc, const GpuSubresourceData* initial, uint32_t maxSize,
                        uint32_t maxSamples, uint32_t* mipCount) {
  if (desc.width == 0 || desc.height == 0 || desc.width > maxSize || desc.height > maxSize) return kGpuErrInvalidArg;
  if (desc.arraySize != 1 || !IsTextureFormat(desc.format)) return kGpuErrInvalidArg;
  const uint32_t full = FullMipCount(desc.width, desc.height);
  // Zero asks for the full chain, so it is resolved before the checks below that depend on the
  // real count.
  const uint32_t mips = desc.mipLevels == 0 ? full : desc.mipLevels;
  if (mips > full) return kGpuErrInvalidArg;
  const uint32_t samples = desc.sampleCount;
  // A power of two has a single bit set, so ANDing it with itself minus one gives 0: 4 & 3 is 0
  // and passes, 6 & 5 is 4 and fails. Zero would pass that test, so it is refused separately.
  if (samples == 0 || samples > maxSamples || (samples & (samples - 1)) != 0) return kGpuErrInvalidArg;
  // Multisampled textures have one level and no initial data. The resolved count is tested, so a
  // 256 x 256 texture asking for mipLevels 0 becomes 9 levels and is refused when it has more than
  // one sample.
  if (samples > 1 && (mips != 1 || desc.usage != kGpuUsageDefault || initial != nullptr || desc.sampleQuality != 0))
    return kGpuErrInvalidArg;
  if (IsDepthFormat(desc.format) && (desc.bindFlags & (kGpuBindShaderResource | kGpuBindRenderTarget)) != 0)
    return kGpuErrInvalidArg;
  if (!IsDepthFormat(desc.format) && (desc.bindFlags & kGpuBindDepthStencil) != 0) return kGpuErrInvalidArg;
  if (desc.usage == kGpuUsageStaging && (desc.bindFlags != 0 || desc.cpuAccess == 0)) return kGpuErrInvalidArg;
  if (desc.usage == kGpuUsageImmutable && initial == nullptr) return kGpuErrInvalidArg;
  // A dynamic texture has a single level, so its one block of mapped memory covers all of it.
  if (desc.usage == kGpuUsageDynamic && ((desc.cpuAccess & kGpuCpuWrite) == 0 || mips != 1)) return kGpuErrInvalidArg;
  // Generating mips reads one level and draws the next, so both bind flags must be present;
  // comparing with the combined mask refuses a texture that has just one.
  if ((desc.miscFlags & kGpuMiscGenerateMips) != 0 &&
      (desc.bindFlags & (kGpuBindRenderTarget | kGpuBindShaderResource)) != (kGpuBindRenderTarget | kGpuBindShaderResource))
    return kGpuErrInvalidArg;
  *mipCount = mips;
  return kGpuOk;
}

// The bind flag must have been given when the texture was created. Buffers are refused, and the
// mip range isn't looked at here.
int32_t ValidateView(GpuResource* resource, uint32_t bind) {
  if (resource == nullptr || !resource->isTexture) return kGpuErrInvalidArg;
  if ((resource->textureDesc.bindFlags & bind) == 0) return kGpuErrInvalidArg;
  return kGpuOk;
}

// The list is in order of preference, not sorted: the first entry not above highest wins, even if
// a later one is higher. With highest 11_0, the list {11_1, 10_0, 11_0} gives 10_0. The output is
// left alone when nothing fits.
int32_t PickLevel(const int32_t* levels, uint32_t count, int32_t highest, int32_t* level) {
  // Level 11_1 is absent, so a caller gets it only by listing it.
  static constexpr int32_t kDefault[] = {kGpuLevel11_0, kGpuLevel10_1, kGpuLevel10_0, kGpuLevel9_3, kGpuLevel9_2, kGpuLevel9_1};
  if (levels == nullptr || count == 0) {
    levels = kDefault;
    count = 6;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (levels[i] <= highest) {
      *level = levels[i];
      return kGpuOk;
    }
  }
  return kGpuErrUnsupported;
}

// Results other than invalid-argument fail every attempt for that driver type. Invalid-argument
// fails only lists containing 11_1, so {11_1, 11_0} fails and a retry with {11_0} goes through,
// which lets a test exercise the caller's fallback. A null list also goes through.
int32_t InjectedCreateFailure(GpuDriverType driver, const int32_t* levels, uint32_t count) {
  const int32_t result = g_createFailure[driver & 7];
  if (result == 0) return kGpuOk;
  if (result != kGpuErrInvalidArg) return result;
  // An invalid-argument failure stands for a runtime that does not know level 11_1.
  for (uint32_t i = 0; i < count && levels != nullptr; ++i) {
    if (levels[i] == kGpuLevel11_1) return result;
  }
  return kGpuOk;
}

}  // namespace gpu_detail

using namespace gpu_detail;

namespace {

// --- null device ----------------------------------------------------------------------------

class NullResource : public GpuResource {
 public:
  // Map treats empty memory as a resource that can't be mapped.
  std::vector<uint8_t> memory;  // mapped contents of staging and dynamic resources
};

class NullSwapChain final : public GpuSwapChain {
 public:
  // The device pointer takes no reference, so the device must outlive the swap chain.
  NullSwapChain(const GpuSwapChainDesc& desc, GpuDevice* device) : m_desc(desc), m_device(device) {}
  // Each call makes a new texture of the current size, owned by the caller, so two calls return
  // different objects. Going through CreateTexture2D applies the removal check and the size limit
  // of the feature level here too.
  int32_t GetBuffer(GpuResource** out) override {
    GpuTexture2DDesc desc;
    desc.width = m_desc.width;
    desc.height = m_desc.height;
    desc.format = m_desc.format;
    desc.bindFlags = kGpuBindRenderTarget;
    return m_device->CreateTexture2D(desc, nullptr, out);
  }
  // Only the stored size changes, and it takes effect at the next GetBuffer; textures handed out
  // earlier keep their old size.
  int32_t ResizeBuffers(uint32_t, uint32_t width, uint32_t height, GpuFormat) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    m_desc.width = width;
    m_desc.height = height;
    return kGpuOk;
  }
  int32_t SetFullscreenState(bool) override { return g_removedReason != 0 ? kGpuErrDeviceRemoved : kGpuOk; }
  int32_t Present(uint32_t) override { return g_removedReason != 0 ? kGpuErrDeviceRemoved : kGpuOk; }
  int32_t GetContainingOutput() override { return kGpuErrUnsupported; }

 private:
  GpuSwapChainDesc m_desc;
  GpuDevice* m_device;
};

// Creation calls validate and return real reference-counted objects, so callers' error paths and
// lifetimes behave as usual, while drawing calls do nothing.
class NullDevice final : public GpuDevice {
 public:
  explicit NullDevice(int32_t level) : m_level(level) {}
  int32_t FeatureLevel() const override { return m_level; }
  bool IsNull() const override { return true; }
  uint32_t MaxConstantBufferBytes() const override { return kGpuMaxConstantBufferBytes; }
  void GetAdapterDesc(GpuAdapterDesc* desc) override {
    *desc = GpuAdapterDesc{};
    // The description was just cleared, and the text fits well within its 128 characters.
    std::strcpy(desc->description, "Null device");
  }
  int32_t GetDeviceRemovedReason() override { return g_removedReason; }

  int32_t CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuResource** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    // Validation comes before the allocation, so a refused description leaves nothing to free and
    // out untouched.
    if (const int32_t r = ValidateBuffer(desc, initial, MaxConstantBufferBytes()); r != kGpuOk) return r;
    auto* buffer = new NullResource;
    buffer->bufferDesc = desc;
    // Every buffer gets zeroed memory whatever its usage, so Map works on any of them. Initial
    // data must supply the full byteWidth, as that many bytes are copied.
    buffer->memory.assign(desc.byteWidth, 0);
    if (initial != nullptr) std::memcpy(buffer->memory.data(), initial, desc.byteWidth);
    *out = buffer;
    return kGpuOk;
  }
  int32_t CreateTexture2D(const GpuTexture2DDesc& desc, const GpuSubresourceData*, GpuResource** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    uint32_t mips = 0;
    if (const int32_t r = ValidateTexture(desc, nullptr, MaxTexture2DSize(), 32, &mips); r != kGpuOk) return r;
    auto* texture = new NullResource;
    texture->isTexture = true;
    texture->textureDesc = desc;
    // Stores the resolved count, so a created texture's description never says 0 levels.
    texture->textureDesc.mipLevels = mips;
    // Only these usages get memory, sized for the top level. The multiplication is done in size_t
    // because a 16384 x 16384 texture of 16 bytes per texel needs 4294967296 bytes, which would
    // wrap to 0 in 32 bits.
    if (desc.usage == kGpuUsageStaging || desc.usage == kGpuUsageDynamic)
      texture->memory.assign(size_t{desc.width} * desc.height * FormatBytes(desc.format), 0);
    *out = texture;
    return kGpuOk;
  }
  // Shared by the three view calls, which differ in the bind flag they require. The mip range is
  // recorded as given, so a level count of 0 stays 0 in the view.
  int32_t MakeView(GpuResource* resource, uint32_t bind, uint32_t mip, uint32_t levels, GpuView** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (const int32_t r = ValidateView(resource, bind); r != kGpuOk) return r;
    auto* view = new GpuView;
    // The view's destructor releases this reference, so the resource stays alive after the caller
    // drops its own.
    resource->AddRef();
    view->resource = resource;
    view->mostDetailedMip = mip;
    view->mipLevels = levels;
    *out = view;
    return kGpuOk;
  }
  int32_t CreateShaderResourceView(GpuResource* r, uint32_t mip, uint32_t levels, GpuView** out) override {
    return MakeView(r, kGpuBindShaderResource, mip, levels, out);
  }
  int32_t CreateRenderTargetView(GpuResource* r, uint32_t mip, GpuView** out) override {
    return MakeView(r, kGpuBindRenderTarget, mip, 1, out);
  }
  int32_t CreateDepthStencilView(GpuResource* r, GpuView** out) override { return MakeView(r, kGpuBindDepthStencil, 0, 1, out); }
  // One object type serves all four kinds of state. Each caller fills in its own description and
  // leaves the other three at their defaults.
  int32_t MakeState(GpuStateObject** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    *out = new GpuStateObject;
    return kGpuOk;
  }
  int32_t CreateBlendState(const GpuBlendDesc& d, GpuStateObject** out) override {
    const int32_t r = MakeState(out);
    // On failure MakeState hasn't written out, so it may be dereferenced only after kGpuOk.
    if (r == kGpuOk) (*out)->blend = d;
    return r;
  }
  int32_t CreateDepthStencilState(const GpuDepthStencilDesc& d, GpuStateObject** out) override {
    const int32_t r = MakeState(out);
    if (r == kGpuOk) (*out)->depthStencil = d;
    return r;
  }
  int32_t CreateRasterizerState(const GpuRasterizerDesc& d, GpuStateObject** out) override {
    const int32_t r = MakeState(out);
    if (r == kGpuOk) (*out)->rasterizer = d;
    return r;
  }
  int32_t CreateSamplerState(const GpuSamplerDesc& d, GpuStateObject** out) override {
    const int32_t r = MakeState(out);
    if (r == kGpuOk) (*out)->sampler = d;
    return r;
  }
  // The source isn't compiled: any non-empty text is accepted. The pixel flag is what later lets
  // CreateInputLayout tell the two kinds apart.
  int32_t MakeShader(const char* source, bool pixel, GpuShader** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (source == nullptr || *source == '\0') return kGpuErrInvalidArg;
    *out = new GpuShader;
    (*out)->pixel = pixel;
    return kGpuOk;
  }
  int32_t CreateVertexShader(const char* s, const GpuShaderBindings*, GpuShader** out) override { return MakeShader(s, false, out); }
  int32_t CreatePixelShader(const char* s, const GpuShaderBindings*, GpuShader** out) override { return MakeShader(s, true, out); }
  int32_t CreateInputLayout(const GpuInputElement* elements, uint32_t count, GpuShader* vs, GpuInputLayout** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    // The null test must precede the read of the pixel flag; a layout is accepted only with a
    // vertex shader.
    if (elements == nullptr || count == 0 || vs == nullptr || vs->pixel) return kGpuErrInvalidArg;
    *out = new GpuInputLayout;
    return kGpuOk;
  }
  // An unusable combination is reported as 0 levels with kGpuOk, not as an error. For a texture
  // format, 8 samples gives 1 and 6 gives 0; the lower bound is needed because 0 would pass the
  // power-of-two test. The limit of 32 matches the one CreateTexture2D passes to validation.
  int32_t CheckMultisampleQualityLevels(GpuFormat format, uint32_t count, uint32_t* levels) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    *levels = (IsTextureFormat(format) && count >= 1 && count <= 32 && (count & (count - 1)) == 0) ? 1 : 0;
    return kGpuOk;
  }
  int32_t CheckFormatSupport(GpuFormat format, uint32_t* support) override {
    *support = 0;
    // The support bits have already been cleared, so a caller that ignores the failure sees no
    // support.
    if (!IsTextureFormat(format)) return kGpuErrFail;
    *support = IsDepthFormat(format) ? kGpuSupportTexture2D | kGpuSupportDepthStencil
                                     : kGpuSupportTexture2D | kGpuSupportShaderSample | kGpuSupportRenderTarget | kGpuSupportBlendable |
                                           kGpuSupportMipAutogen | kGpuSupportMultisampleRenderTarget |
                                           kGpuSupportMultisampleResolve;
    return kGpuOk;
  }

  // These context calls never touch their arguments, so null pointers and removed devices make no
  // difference to them.
  void OMSetRenderTargets(uint32_t, GpuView* const*, GpuView*) override {}
  void OMSetBlendState(GpuStateObject*, const float*) override {}
  void OMSetDepthStencilState(GpuStateObject*, uint32_t) override {}
  void RSSetState(GpuStateObject*) override {}
  void RSSetViewports(uint32_t, const GpuViewport*) override {}
  void RSSetScissorRects(uint32_t, const GpuRect*) override {}
  void ClearRenderTargetView(GpuView*, const float*) override {}
  void ClearDepthStencilView(GpuView*, uint32_t, float, uint8_t) override {}
  void VSSetShader(GpuShader*) override {}
  void PSSetShader(GpuShader*) override {}
  void VSSetConstantBuffers(uint32_t, uint32_t, GpuResource* const*) override {}
  void PSSetConstantBuffers(uint32_t, uint32_t, GpuResource* const*) override {}
  void PSSetShaderResources(uint32_t, uint32_t, GpuView* const*) override {}
  void PSSetSamplers(uint32_t, uint32_t, GpuStateObject* const*) override {}
  void IASetInputLayout(GpuInputLayout*) override {}
  void IASetVertexBuffers(uint32_t, uint32_t, GpuResource* const*, const uint32_t*, const uint32_t*) override {}
  void IASetIndexBuffer(GpuResource*, GpuFormat, uint32_t) override {}
  void IASetPrimitiveTopology(GpuTopology) override {}
  void Draw(uint32_t, uint32_t) override {}
  void DrawIndexed(uint32_t, uint32_t, int32_t) override {}
  // Resource memory isn't changed here or in CopyResource, so a later Map shows only the creation
  // contents and whatever was written through earlier maps.
  void UpdateSubresource(GpuResource*, uint32_t, const GpuBox*, const void*, uint32_t) override {}
  int32_t Map(GpuResource* resource, uint32_t, GpuMap, GpuMapped* mapped) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    // The cast relies on every resource passed in having been created by a null device, since only
    // NullResource has the memory.
    auto* r = static_cast<NullResource*>(resource);
    // Default-usage textures have no memory and are refused here.
    if (r == nullptr || r->memory.empty()) return kGpuErrInvalidArg;
    mapped->data = r->memory.data();
    // A texture's pitch is one tightly packed row, so 640 texels of R8G8B8A8Unorm give 2560; a
    // buffer counts as a single row of its full width. The map type is ignored, so even
    // write-discard returns the earlier contents.
    mapped->rowPitch = r->isTexture ? r->textureDesc.width * FormatBytes(r->textureDesc.format) : r->bufferDesc.byteWidth;
    return kGpuOk;
  }
  // The mapped pointer goes straight into the resource's own memory, so there is nothing to write
  // back.
  void Unmap(GpuResource*, uint32_t) override {}
  void CopyResource(GpuResource*, GpuResource*) override {}
  void ResolveSubresource(GpuResource*, GpuResource*, GpuFormat) override {}
  void GenerateMips(GpuView*) override {}
  void Flush() override {}
  int32_t CreateSwapChain(const GpuSwapChainDesc& desc, GpuSwapChain** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (desc.width == 0 || desc.height == 0) return kGpuErrInvalidArg;
    *out = new NullSwapChain(desc, this);
    return kGpuOk;
  }
  // Reports a single 1024 x 768 output, so a loop that runs until kGpuErrNotFound stops at index
  // 1.
  int32_t EnumOutput(uint32_t index, GpuOutputDesc* desc) override {
    if (index > 0) return kGpuErrNotFound;
    *desc = GpuOutputDesc{0, 0, 1024, 768};
    return kGpuOk;
  }

 private:
  int32_t m_level;
};

int32_t NullCreateDevice(PlatWindow*, GpuDriverType driver, uint32_t, const int32_t* levels, uint32_t count,
                         GpuDevice** device, int32_t* level) {
  *device = nullptr;
  // The injected failure is tested before a level is chosen, so it takes precedence over an
  // unsupported list. The device pointer was cleared first and stays null on either failure.
  if (const int32_t r = InjectedCreateFailure(driver, levels, count); r != kGpuOk) return r;
  int32_t picked = 0;
  // With 11_1 as the highest level, the first listed known level is taken; no list gives 11_0.
  if (const int32_t r = PickLevel(levels, count, kGpuLevel11_1, &picked); r != kGpuOk) return r;
  // Removal ends only once creation can no longer be refused, so a failed attempt leaves the old
  // device removed.
  g_removedReason = 0;
  *device = new NullDevice(picked);
  if (level != nullptr) *level = picked;
  return kGpuOk;
}

constexpr GpuOps kNullOps = {NullCreateDevice};
constexpr GpuOps kRealOps = {GlCreateDevice};
// Starts on the real table without needing a call to Gpu_SetOps. Both tables have static lifetime,
// so references to them stay valid after a switch.
std::atomic<const GpuOps*> g_ops{&kRealOps};

}  // namespace

const GpuOps& Gpu_RealOps() { return kRealOps; }
const GpuOps& Gpu_NullOps() { return kNullOps; }
// Stores the pointer without copying, so a custom table must live as long as it can be used. The
// release store pairs with the acquire load in Gpu_Ops, so another thread that sees the pointer
// also sees the table's contents. Existing devices are unaffected.
void Gpu_SetOps(const GpuOps* ops) { g_ops.store(ops != nullptr ? ops : &kRealOps, std::memory_order_release); }
const GpuOps& Gpu_Ops() { return *g_ops.load(std::memory_order_acquire); }

// The pointer belongs to the shared string and may dangle once the log changes; copy the text to
// keep it.
const char* Gpu_LastShaderLog() { return gpu_detail::g_lastShaderLog.c_str(); }

void Gpu_InjectDeviceRemoval(int32_t reason) { g_removedReason = reason; }
// The failure isn't used up by an attempt: it applies to each creation with this driver type until
// set back to 0.
void Gpu_InjectCreateFailure(GpuDriverType driver, int32_t result) { g_createFailure[driver & 7] = result; }

}  // namespace plat
