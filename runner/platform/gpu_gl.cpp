// Platform graphics device over OpenGL 3.3 core (libepoxy) on the window layer's context.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gpu_attributes.h"
#include "platform/gpu_internal.h"
#include "platform/window.h"

namespace plat::gpu_detail {
namespace {

// The context every object of one device lives in; objects outliving their device (after a
// reset) find it dead and leave their GL names alone.
struct GlCore {
  PlatWindow* window = nullptr;
  void* context = nullptr;
  // Turned false by the GlDevice destructor just before the context is deleted. The destructors of
  // GlResource, GlState and GlShader read it before any glDelete call, because GL names mean
  // nothing once their context is gone.
  bool alive = true;
};
using CorePtr = std::shared_ptr<GlCore>;

// The three values OpenGL needs for one texture format: how the texture is stored, and the channel
// order and component type of the pixels passed in and out.
struct GlFormat {
  GLenum internal = 0, format = 0, type = 0;
};

// Maps a device format to its storage and transfer formats. A format missing here yields three
// zeros, which are no usable texture format, so callers validate the description first. Adding a
// texture format means adding a case here, since both uploads and read-backs look it up.
GlFormat FormatOf(GpuFormat f) {
  switch (f) {
    case kGpuFormatR32G32B32A32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case kGpuFormatR16G16B16A16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case kGpuFormatR8G8B8A8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    // The storage is the same as for R8G8B8A8; just the transfer order differs. OpenGL swaps red
    // and blue while loading or reading pixels, so shaders see the channels in their usual places.
    case kGpuFormatB8G8R8A8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case kGpuFormatR32Float: return {GL_R32F, GL_RED, GL_FLOAT};
    case kGpuFormatR8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case kGpuFormatR16Float: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case kGpuFormatR8G8Unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    // The REV type puts the first named component in the lowest bits, so blue takes bits 0 to 3
    // and alpha bits 12 to 15. The value 0x8F00 therefore reads as alpha 8, red 15, green 0 and
    // blue 0.
    case kGpuFormatB4G4R4A4Unorm: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case kGpuFormatD24UnormS8Uint: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    default: return {};
  }
}

// One class stands for every kind of buffer and texture. A staging resource lives in memory and
// has no GL name, other buffers and textures have one GL name, and the window's own colour or
// depth buffer has neither. Code that takes a resource tells these apart by buffer, texture,
// window and memory, so a new path has to handle each combination it can meet.
class GlResource final : public GpuResource {
 public:
  explicit GlResource(CorePtr core) : core(std::move(core)) {}
  ~GlResource() override {
    if (!core->alive) return;
    if (buffer != 0) glDeleteBuffers(1, &buffer);
    if (texture != 0) glDeleteTextures(1, &texture);
  }
  CorePtr core;
  // Zero means there is no GL object. At most one of the two is set, and both are deleted with the
  // resource if the context still lives.
  GLuint buffer = 0, texture = 0;
  GLenum target = GL_TEXTURE_2D;
  // The swap chain's back buffer when it is the window's own framebuffer (no texture of its own):
  // drawn unflipped, read back with its rows turned over, presented by the swap alone.
  bool window = false;
  // A depth-stencil clear not made yet (kGpuClearDepth, kGpuClearStencil bits) and its values: it
  // is made when something first reads or tests the buffer, so a frame whose depth nobody uses
  // does not pay for clearing it.
  uint32_t pendingClear = 0;
  float pendingDepth = 1;
  uint8_t pendingStencil = 0;
  std::vector<uint8_t> memory;  // staging contents, or the write area of a mapped dynamic texture
  bool bufferMapped = false;    // a dynamic buffer mapped through OpenGL, until its Unmap
  // Each level halves the size, rounded down, and stops at 1. A width of 5 gives 5, 2, 1, 1.
  uint32_t MipWidth(uint32_t mip) const { return std::max(1u, textureDesc.width >> mip); }
  uint32_t MipHeight(uint32_t mip) const { return std::max(1u, textureDesc.height >> mip); }
  // Byte offset of a level in memory, where levels lie one after another with no padding between
  // rows or levels. For a 4x4 texture of 4-byte pixels, level 1 starts at 64 and level 2 at 64 +
  // 16 = 80. Passing the level count gives the size of the whole chain, which is how
  // CreateTexture2D sizes staging memory.
  size_t MipOffset(uint32_t mip) const {
    size_t offset = 0;
    for (uint32_t m = 0; m < mip; ++m) offset += size_t{MipWidth(m)} * MipHeight(m) * FormatBytes(textureDesc.format);
    return offset;
  }
};

class GlView final : public GpuView {
 public:
  // The unchecked cast holds because MakeView creates the views and the resources it receives come
  // from this same device layer. A resource of another backend must not reach it.
  GlResource* Res() const { return static_cast<GlResource*>(resource); }
};

// Holds any of the four kinds of state. Blend, depth-stencil and rasterizer states are plain
// descriptions that the device copies when they are set; a sampler state also owns a GL sampler
// object, which is deleted with it.
class GlState final : public GpuStateObject {
 public:
  explicit GlState(CorePtr core) : core(std::move(core)) {}
  ~GlState() override {
    if (core->alive && glSampler != 0) glDeleteSamplers(1, &glSampler);
  }
  CorePtr core;
  GLuint glSampler = 0;
};

// A compiled stage, together with the block and sampler names that ProgramFor looks up after
// linking. The names are kept per slot because a GL 3.3 shader cannot fix its own binding numbers,
// so slots are matched to names when a program is made.
class GlShader final : public GpuShader {
 public:
  explicit GlShader(CorePtr core) : core(std::move(core)) {}
  ~GlShader() override {
    if (core->alive && shader != 0) glDeleteShader(shader);
  }
  CorePtr core;
  GLuint shader = 0;
  // Counts up from 1 within a device and is not reused. The program cache is keyed by it, since
  // OpenGL may give the name of a deleted shader to a new one and a cache keyed by GL names could
  // then return the wrong program.
  uint64_t id = 0;
  std::vector<std::string> cbNames, samplerNames;
};

// A list of attributes with the GLSL name already built. It holds no GL object: locations differ
// from program to program, so PrepareDraw looks the names up for the program in use.
class GlLayout final : public GpuInputLayout {
 public:
  struct Element {
    std::string name;
    GpuFormat format;
    uint32_t slot, offset;
  };
  std::vector<Element> elements;
};

// Translates a blend factor. The return after the switch is reached just by a value outside the
// enum, and yields GL_ONE.
GLenum BlendOf(GpuBlend b) {
  switch (b) {
    case kGpuBlendZero: return GL_ZERO;
    case kGpuBlendOne: return GL_ONE;
    case kGpuBlendSrcColor: return GL_SRC_COLOR;
    case kGpuBlendInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case kGpuBlendSrcAlpha: return GL_SRC_ALPHA;
    case kGpuBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kGpuBlendDestAlpha: return GL_DST_ALPHA;
    case kGpuBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kGpuBlendDestColor: return GL_DST_COLOR;
    case kGpuBlendInvDestColor: return GL_ONE_MINUS_DST_COLOR;
    case kGpuBlendSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case kGpuBlendFactor: return GL_CONSTANT_COLOR;
    case kGpuBlendInvFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}
GLenum BlendOpOf(GpuBlendOp op) {
  switch (op) {
    case kGpuBlendOpAdd: return GL_FUNC_ADD;
    case kGpuBlendOpSubtract: return GL_FUNC_SUBTRACT;
    case kGpuBlendOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case kGpuBlendOpMin: return GL_MIN;
    case kGpuBlendOpMax: return GL_MAX;
  }
  return GL_FUNC_ADD;
}
// Relies on the comparisons being numbered in OpenGL's order: never, less, equal, less-equal,
// greater, not-equal, greater-equal, always. A value two steps after never becomes GL_NEVER + 2,
// which is GL_EQUAL. Reordering the enum would silently change every depth and stencil test.
GLenum CmpOf(GpuComparison c) { return GL_NEVER + static_cast<GLenum>(c - kGpuCmpNever); }
GLenum StencilOpOf(GpuStencilOp op) {
  switch (op) {
    case kGpuStencilKeep: return GL_KEEP;
    case kGpuStencilZero: return GL_ZERO;
    case kGpuStencilReplace: return GL_REPLACE;
    // OpenGL's plain INCR and DECR stop at the ends of the range, and the WRAP forms go round. The
    // enum here names them the other way: Sat for stopping, the plain name for wrapping.
    case kGpuStencilIncrSat: return GL_INCR;
    case kGpuStencilDecrSat: return GL_DECR;
    case kGpuStencilInvert: return GL_INVERT;
    case kGpuStencilIncr: return GL_INCR_WRAP;
    case kGpuStencilDecr: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}
GLenum AddressOf(GpuAddress a) {
  switch (a) {
    case kGpuAddressWrap: return GL_REPEAT;
    case kGpuAddressMirror: return GL_MIRRORED_REPEAT;
    case kGpuAddressClamp: return GL_CLAMP_TO_EDGE;
    case kGpuAddressBorder: return GL_CLAMP_TO_BORDER;
  }
  return GL_CLAMP_TO_EDGE;
}

class GlDevice;

// Presents one back buffer, which is either the window's own framebuffer or a texture copied onto
// the window; Init decides which each time it runs. The chain owns one reference to the back
// buffer and one to the device. The device reference is taken in CreateSwapChain, not in the
// constructor, and given back in the destructor.
class GlSwapChain final : public GpuSwapChain {
 public:
  GlSwapChain(GlDevice* device, const GpuSwapChainDesc& desc) : m_device(device), m_desc(desc) {}
  ~GlSwapChain() override;
  int32_t Init();
  // The caller receives a reference of its own and must release it before ResizeBuffers, which
  // refuses to run while anyone else holds the back buffer.
  int32_t GetBuffer(GpuResource** out) override {
    m_back->AddRef();
    *out = m_back;
    return kGpuOk;
  }
  int32_t ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, GpuFormat format) override;
  int32_t SetFullscreenState(bool fullscreen) override;
  int32_t Present(uint32_t syncInterval) override;
  int32_t GetContainingOutput() override { return kGpuErrUnsupported; }
  bool KeepsContents() const override { return m_keeps; }
  int32_t GetDepthBuffer(GpuResource** out) override;

 private:
  GlDevice* m_device;
  GpuSwapChainDesc m_desc;
  GpuResource* m_back = nullptr;
  bool m_keeps = false;       // the window's pixels stay from one swap to the next
  bool m_hasDepth = false;    // the window's framebuffer has 24-bit depth and 8-bit stencil
};

// Device and drawing context in one. The setters mostly just record what is bound; PrepareDraw
// turns the records into GL calls right before a draw. Framebuffer and fixed state are sent when
// their dirty flags are raised, while the program, vertex arrays, constant buffers, textures and
// samplers are set again for each draw, so uploads may disturb those bindings freely.
class GlDevice final : public GpuDevice {
 public:
  GlDevice(CorePtr core, int32_t level) : m_core(std::move(core)), m_level(level) {
    // Three framebuffers keep jobs apart: m_drawFbo carries the bound render targets, m_scratchFbo
    // is the destination of clears and blits, and m_readFbo is the source of copies and
    // read-backs. A clear or copy thus leaves the attachments of m_drawFbo as they were.
    glGenFramebuffers(1, &m_drawFbo);
    glGenFramebuffers(1, &m_scratchFbo);
    glGenFramebuffers(1, &m_readFbo);
    glGenVertexArrays(1, &m_vao);
    // The core profile refuses vertex attribute setup and draws without a vertex array object, so
    // a single one is made and set up afresh for each draw.
    glBindVertexArray(m_vao);
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &m_maxColourSamples);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &m_maxDepthSamples);
    // A uniform block is a constant buffer: the smaller of the two limits holds.
    GLint block = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &block);
    // Rounded down to whole 16-byte registers: a limit of 16390 gives 16390 / 16 * 16 = 16384. If
    // the query reports less than 16, the default of m_maxConstantBytes stays.
    if (block >= 16) m_maxConstantBytes = std::min<uint32_t>(kGpuMaxConstantBufferBytes, uint32_t(block) / 16 * 16);
    // Memory images here have rows without padding, while OpenGL expects rows to start at
    // multiples of 4 bytes by default. A one-byte texture 3 pixels wide has 3-byte rows, which the
    // default would step over by 4, skewing the picture.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_PROGRAM_POINT_SIZE);
    GLint buffer = GL_BACK;
    // Asked while the window's framebuffer is still bound, so this is the buffer the window itself
    // uses: back with double buffering, front without. Later code names this buffer each time it
    // binds the window.
    glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    m_windowBuffer = static_cast<GLenum>(buffer);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer != nullptr ? renderer : "OpenGL";
    ApplyDefaults();
  }
  // The order matters. GL objects are deleted and bindings released while the context is alive, so
  // resources whose last reference was a binding still delete their GL names. Only then is the
  // core marked dead, for objects the caller still holds, and the context unset and deleted.
  ~GlDevice() override {
    for (auto& entry : m_programs) glDeleteProgram(entry.second.program);
    glDeleteFramebuffers(1, &m_drawFbo);
    glDeleteFramebuffers(1, &m_scratchFbo);
    glDeleteFramebuffers(1, &m_readFbo);
    glDeleteVertexArrays(1, &m_vao);
    UnbindAll();
    m_core->alive = false;
    Window_Ops().makeCurrent(m_core->window, nullptr);
    Window_Ops().deleteGLContext(m_core->context);
  }

  int32_t FeatureLevel() const override { return m_level; }
  uint32_t MaxConstantBufferBytes() const override { return m_maxConstantBytes; }
  bool IsNull() const override { return false; }
  void GetAdapterDesc(GpuAdapterDesc* desc) override {
    *desc = GpuAdapterDesc{};
    std::snprintf(desc->description, sizeof desc->description, "%s", m_renderer.c_str());
  }
  int32_t GetDeviceRemovedReason() override { return g_removedReason; }
  PlatWindow* Window() const { return m_core->window; }
  const CorePtr& Core() const { return m_core; }

  int32_t CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuResource** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (const int32_t r = ValidateBuffer(desc, initial, MaxConstantBufferBytes()); r != kGpuOk) return r;
    auto* res = new GlResource(m_core);
    res->bufferDesc = desc;
    // A staging buffer is plain memory, zeroed first, which Map can hand out directly. Other
    // buffers go to OpenGL, where a null initial pointer reserves the size and leaves the contents
    // undefined.
    if (desc.usage == kGpuUsageStaging) {
      res->memory.assign(desc.byteWidth, 0);
      if (initial != nullptr) std::memcpy(res->memory.data(), initial, desc.byteWidth);
    } else {
      glGenBuffers(1, &res->buffer);
      // Uploads use the copy-write binding point, which no draw reads, so the vertex and index
      // bindings are left alone.
      glBindBuffer(GL_COPY_WRITE_BUFFER, res->buffer);
      glBufferData(GL_COPY_WRITE_BUFFER, desc.byteWidth, initial,
                   desc.usage == kGpuUsageDynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    }
    *out = res;
    return kGpuOk;
  }

  // Makes a staging texture in memory or a GL texture with storage for all its levels.
  // ValidateTexture also reports the real level count, which replaces the requested one in the
  // stored description, so later code can rely on textureDesc.mipLevels.
  int32_t CreateTexture2D(const GpuTexture2DDesc& desc, const GpuSubresourceData* initial, GpuResource** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    uint32_t mips = 0;
    // Colour and depth textures have separate sample limits in OpenGL. At least 1 is allowed, so
    // an ordinary texture passes whatever the driver reports.
    const uint32_t maxSamples = static_cast<uint32_t>(
        std::max(1, IsDepthFormat(desc.format) ? m_maxDepthSamples : m_maxColourSamples));
    if (const int32_t r = ValidateTexture(desc, initial, MaxTexture2DSize(), maxSamples, &mips); r != kGpuOk) return r;
    auto* res = new GlResource(m_core);
    res->isTexture = true;
    res->textureDesc = desc;
    res->textureDesc.mipLevels = mips;
    const uint32_t bytes = FormatBytes(desc.format);
    if (desc.usage == kGpuUsageStaging) {
      res->memory.assign(res->MipOffset(mips), 0);
      for (uint32_t m = 0; initial != nullptr && m < mips; ++m) CopyRows(res, m, initial[m]);
      *out = res;
      return kGpuOk;
    }
    const GlFormat f = FormatOf(desc.format);
    glGenTextures(1, &res->texture);
    if (desc.sampleCount > 1) {
      res->target = GL_TEXTURE_2D_MULTISAMPLE;
      glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, res->texture);
      // GL_TRUE asks for fixed sample positions. Multisample textures attached to one framebuffer
      // must agree on this setting, or the framebuffer is incomplete.
      glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLsizei>(desc.sampleCount), f.internal,
                              static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height), GL_TRUE);
    } else {
      glBindTexture(GL_TEXTURE_2D, res->texture);
      // The default highest level is 1000, and a texture without all the levels up to there counts
      // as incomplete and samples as black with a mipmap filter. Naming the real last level makes
      // a short chain, or a single level, usable.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mips - 1));
      for (uint32_t m = 0; m < mips; ++m) {
        const void* data = initial != nullptr ? initial[m].data : nullptr;
        const uint32_t pitch = initial != nullptr ? initial[m].rowPitch : 0;
        // OpenGL takes the row length in pixels, not bytes: a pitch of 1024 with 4-byte pixels
        // becomes 256. Zero means rows as wide as the level. The value is global upload state, so
        // it is put back to 0 after the loop; otherwise the next upload would read its rows with
        // this stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, data != nullptr && pitch != 0 ? static_cast<GLint>(pitch / bytes) : 0);
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(m), static_cast<GLint>(f.internal),
                     static_cast<GLsizei>(res->MipWidth(m)), static_cast<GLsizei>(res->MipHeight(m)), 0, f.format, f.type,
                     data);
      }
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      // MipOffset(1) is the size of level 0. Map hands this area to the caller and Unmap uploads
      // it, so a dynamic texture keeps a full copy in memory beside the GL one.
      if (desc.usage == kGpuUsageDynamic) res->memory.assign(res->MipOffset(1), 0);
    }
    // Storage failure shows up just as a GL error. Releasing the sole reference deletes the
    // texture name as well, and the caller's pointer is left untouched.
    if (glGetError() == GL_OUT_OF_MEMORY) {
      res->Release();
      return kGpuErrOutOfMemory;
    }
    *out = res;
    return kGpuOk;
  }

  // Shared by the three kinds of view; bind names the use the resource must have been created for.
  // The view takes a reference to the resource. A level count of 0 means all the rest: from level
  // 2 of a 6-level texture that is 6 - 2 = 4 levels.
  int32_t MakeView(GpuResource* resource, uint32_t bind, uint32_t mip, uint32_t levels, GpuView** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (const int32_t r = ValidateView(resource, bind); r != kGpuOk) return r;
    if (mip >= resource->textureDesc.mipLevels) return kGpuErrInvalidArg;
    auto* view = new GlView;
    resource->AddRef();
    view->resource = resource;
    view->mostDetailedMip = mip;
    view->mipLevels = levels == 0 ? resource->textureDesc.mipLevels - mip : levels;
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

  int32_t MakeState(GlState** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    *out = new GlState(m_core);
    return kGpuOk;
  }
  int32_t CreateBlendState(const GpuBlendDesc& d, GpuStateObject** out) override {
    GlState* s = nullptr;
    if (const int32_t r = MakeState(&s); r != kGpuOk) return r;
    s->blend = d;
    *out = s;
    return kGpuOk;
  }
  int32_t CreateDepthStencilState(const GpuDepthStencilDesc& d, GpuStateObject** out) override {
    GlState* s = nullptr;
    if (const int32_t r = MakeState(&s); r != kGpuOk) return r;
    s->depthStencil = d;
    *out = s;
    return kGpuOk;
  }
  int32_t CreateRasterizerState(const GpuRasterizerDesc& d, GpuStateObject** out) override {
    GlState* s = nullptr;
    if (const int32_t r = MakeState(&s); r != kGpuOk) return r;
    s->rasterizer = d;
    *out = s;
    return kGpuOk;
  }
  int32_t CreateSamplerState(const GpuSamplerDesc& d, GpuStateObject** out) override {
    // The range is checked for all filters, so even a point sampler has to pass an anisotropy of
    // at least 1.
    if (d.maxAnisotropy < 1 || d.maxAnisotropy > 16) return kGpuErrInvalidArg;
    GlState* s = nullptr;
    if (const int32_t r = MakeState(&s); r != kGpuOk) return r;
    glGenSamplers(1, &s->glSampler);
    // Anisotropic filtering is a filter value of its own rather than a set of linear bits, so it
    // is compared whole and turns all three linear choices on.
    const bool anisotropic = d.filter == kGpuFilterAnisotropic;
    const bool minLinear = anisotropic || (d.filter & kGpuFilterMinLinear) != 0;
    const bool magLinear = anisotropic || (d.filter & kGpuFilterMagLinear) != 0;
    const bool mipLinear = anisotropic || (d.filter & kGpuFilterMipLinear) != 0;
    // OpenGL packs two choices into one value: how pixels are picked within a level and how levels
    // are combined. Linear minification with point mips gives GL_LINEAR_MIPMAP_NEAREST. Every
    // outcome uses mipmaps, which is why textures must have their last level set to count as
    // complete.
    const GLint minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                      : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(s->glSampler, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameteri(s->glSampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    // Anisotropy is an extension in OpenGL 3.3. Without it the sampler remains trilinear, and
    // creation still succeeds.
    if (anisotropic && epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
      glSamplerParameterf(s->glSampler, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(d.maxAnisotropy));
    glSamplerParameteri(s->glSampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressOf(d.addressU)));
    glSamplerParameteri(s->glSampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressOf(d.addressV)));
    glSamplerParameteri(s->glSampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressOf(d.addressW)));
    glSamplerParameterfv(s->glSampler, GL_TEXTURE_BORDER_COLOR, d.borderColor);
    glSamplerParameterf(s->glSampler, GL_TEXTURE_LOD_BIAS, d.mipLodBias);
    // The limits are cut to -1000 and 1000, OpenGL's own default range, so a caller's very large
    // value meaning no limit stays within it.
    glSamplerParameterf(s->glSampler, GL_TEXTURE_MIN_LOD, std::max(d.minLod, -1000.0f));
    glSamplerParameterf(s->glSampler, GL_TEXTURE_MAX_LOD, std::min(d.maxLod, 1000.0f));
    s->sampler = d;
    *out = s;
    return kGpuOk;
  }

  // Builds the final GLSL text, compiles it and stores the names ProgramFor will need. A vertex
  // shader is wrapped so that its clip coordinates suit OpenGL; a pixel shader is compiled as
  // given. Compile errors end up in g_lastShaderLog and return kGpuErrInvalidArg, and the output
  // pointer is then not written.
  int32_t MakeShader(const char* source, const GpuShaderBindings* bindings, bool pixel, GpuShader** out) {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (source == nullptr || *source == '\0') return kGpuErrInvalidArg;
    std::string text = source;
    std::string head = "#version 330 core\n";
    // GLSL wants the version line before anything else, so it is cut off and put ahead of the
    // wrapper. A source without one gets version 330. If the source is nothing but a version line
    // without a newline, one is added so the following text does not run into it.
    if (text.rfind("#version", 0) == 0) {
      const size_t eol = text.find('\n');
      head = text.substr(0, eol == std::string::npos ? text.size() : eol + 1);
      text = eol == std::string::npos ? std::string() : text.substr(eol + 1);
      if (head.back() != '\n') head += '\n';
    }
    std::string full;
    if (pixel) {
      full = head + text;
    } else {
      // Render targets are drawn flipped (rows top-first) with depth 0..1 kept.
      // The window's own framebuffer is drawn unflipped (gpu_unflipped set to 1 while it is the target).
      full = head + "#define main gpu_user_main\n#line 1\n" + text +
             "\n#undef main\nuniform float gpu_unflipped;\nvoid main() {\n  gpu_user_main();\n"
             "  gl_Position.y = gpu_unflipped != 0.0 ? gl_Position.y : -gl_Position.y;\n"
             "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
    }
    const GLuint shader = glCreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const char* ptr = full.c_str();
    glShaderSource(shader, 1, &ptr, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      // The message is cut at 1023 characters. The failed shader object is deleted here because no
      // GlShader exists yet to own it.
      char log[1024] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      m_shaderLog = log;
      g_lastShaderLog = log;
      glDeleteShader(shader);
      return kGpuErrInvalidArg;
    }
    auto* s = new GlShader(m_core);
    s->pixel = pixel;
    s->shader = shader;
    s->id = ++m_nextShaderId;
    // All 14 slots get a name: the one given in the bindings, or cb0, cb1 and so on. A name the
    // shader does not use does no harm, as ProgramFor skips names it cannot find. Samplers work
    // alike with 16 slots and tex0, tex1.
    for (uint32_t i = 0; i < 14; ++i) {
      const bool named = bindings != nullptr && i < bindings->constantBufferCount && bindings->constantBuffers[i] != nullptr;
      s->cbNames.push_back(named ? bindings->constantBuffers[i] : "cb" + std::to_string(i));
    }
    for (uint32_t i = 0; i < 16; ++i) {
      const bool named = bindings != nullptr && i < bindings->samplerCount && bindings->samplers[i] != nullptr;
      s->samplerNames.push_back(named ? bindings->samplers[i] : "tex" + std::to_string(i));
    }
    *out = s;
    return kGpuOk;
  }
  int32_t CreateVertexShader(const char* s, const GpuShaderBindings* b, GpuShader** out) override {
    return MakeShader(s, b, false, out);
  }
  int32_t CreatePixelShader(const char* s, const GpuShaderBindings* b, GpuShader** out) override {
    return MakeShader(s, b, true, out);
  }
  // Checks the elements and builds their attribute names. The vertex shader is only required to be
  // one and is not kept, so a layout works with any program that declares the same names; an
  // attribute the program lacks is skipped at draw time.
  int32_t CreateInputLayout(const GpuInputElement* elements, uint32_t count, GpuShader* vs, GpuInputLayout** out) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    if (elements == nullptr || count == 0 || vs == nullptr || vs->pixel) return kGpuErrInvalidArg;
    auto* layout = new GlLayout;
    for (uint32_t i = 0; i < count; ++i) {
      const GpuFormat f = elements[i].format;
      // These are the formats PrepareDraw can set up. Its default case treats whatever it does not
      // name as floats, so a format added here that is not made of floats needs its own case there
      // too.
      if (f != kGpuFormatR32G32B32A32Float && f != kGpuFormatR32G32B32Float && f != kGpuFormatR32G32Float &&
          f != kGpuFormatR32Float && f != kGpuFormatR8G8B8A8Unorm && f != kGpuFormatB8G8R8A8Unorm &&
          f != kGpuFormatR8G8B8A8Uint) {
        delete layout;
        return kGpuErrInvalidArg;
      }
      layout->elements.push_back({std::string(kGpuAttributePrefix) + elements[i].semantic + std::to_string(elements[i].semanticIndex),
                                  f, elements[i].slot, elements[i].offset});
    }
    *out = layout;
    return kGpuOk;
  }

  int32_t CheckMultisampleQualityLevels(GpuFormat format, uint32_t count, uint32_t* levels) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    *levels = 0;
    // An unusable format or count is no error: the answer is zero levels. The mask test lets just
    // powers of two through: 4 & 3 is 0, while 6 & 5 is 4 and is turned down.
    if (!IsTextureFormat(format) || count == 0 || count > 32 || (count & (count - 1)) != 0) return kGpuOk;
    const GLint max = IsDepthFormat(format) ? m_maxDepthSamples : m_maxColourSamples;
    if (static_cast<GLint>(count) <= std::max(1, max)) *levels = 1;
    return kGpuOk;
  }
  // Depends only on whether the format is a colour or a depth one; the driver is not asked. An
  // unknown format reports no support and a failure.
  int32_t CheckFormatSupport(GpuFormat format, uint32_t* support) override {
    *support = 0;
    if (!IsTextureFormat(format)) return kGpuErrFail;
    if (IsDepthFormat(format)) {
      *support = kGpuSupportTexture2D | kGpuSupportDepthStencil;
    } else {
      *support = kGpuSupportTexture2D | kGpuSupportShaderSample | kGpuSupportRenderTarget | kGpuSupportBlendable | kGpuSupportMipAutogen |
                 kGpuSupportMultisampleRenderTarget | kGpuSupportMultisampleResolve;
    }
    return kGpuOk;
  }

  // --- context ---------------------------------------------------------------------------------

  void OMSetRenderTargets(uint32_t count, GpuView* const* targets, GpuView* depth) override {
    // All four slots are written on every call, so targets left over from an earlier call with a
    // larger count are let go.
    for (uint32_t i = 0; i < 4; ++i) Hold(m_targets[i], i < count && targets != nullptr ? targets[i] : nullptr);
    Hold(m_depth, depth);
    m_targetsDirty = true;
  }
  void OMSetBlendState(GpuStateObject* state, const float factor[4]) override {
    // The description is copied, so the caller may release the state object right after this call.
    // A null state stands for the defaults, and a null factor for all ones.
    m_blend = state != nullptr ? state->blend : GpuBlendDesc{};
    if (factor != nullptr) std::copy(factor, factor + 4, m_blendFactor);
    else std::fill(m_blendFactor, m_blendFactor + 4, 1.0f);
    m_stateDirty = true;
  }
  void OMSetDepthStencilState(GpuStateObject* state, uint32_t ref) override {
    m_depthStencil = state != nullptr ? state->depthStencil : GpuDepthStencilDesc{};
    m_stencilRef = ref;
    m_stateDirty = true;
  }
  void RSSetState(GpuStateObject* state) override {
    m_raster = state != nullptr ? state->rasterizer : GpuRasterizerDesc{};
    m_stateDirty = true;
  }
  void RSSetViewports(uint32_t count, const GpuViewport* viewports) override {
    // Just the first viewport is used. An empty call keeps the one set before instead of clearing
    // it; RSSetScissorRects does the same.
    if (count == 0 || viewports == nullptr) return;
    m_viewport = viewports[0];
    m_stateDirty = true;
  }
  void RSSetScissorRects(uint32_t count, const GpuRect* rects) override {
    if (count == 0 || rects == nullptr) return;
    m_scissor = rects[0];
    m_stateDirty = true;
  }

  // Clears ignore scissor and write masks: both are lifted for the clear and restored on the next draw.
  void ClearRenderTargetView(GpuView* target, const float colour[4]) override {
    if (target == nullptr) return;
    if (static_cast<GlView*>(target)->Res()->window) {
      BindWindow(GL_DRAW_FRAMEBUFFER);
    } else {
      BindScratch(GL_DRAW_FRAMEBUFFER, m_scratchFbo, static_cast<GlView*>(target), GL_COLOR_ATTACHMENT0);
    }
    LiftMasks();
    if (static_cast<GlView*>(target)->Res()->window) {
      // glClearBufferfv does not reach the window's framebuffer on every driver (Mesa's swrast
      // after a second context on the window): the window is cleared the classic way.
      glClearColor(colour[0], colour[1], colour[2], colour[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    } else {
      glClearBufferfv(GL_COLOR, 0, colour);
    }
    // The clear has bound another framebuffer and lifted the masks, so the next draw has to bind
    // the targets and send the state again.
    m_targetsDirty = m_stateDirty = true;
  }
  // Kept on the resource until the buffer is next tested, sampled or copied (ClearPending).
  void ClearDepthStencilView(GpuView* depth, uint32_t flags, float value, uint8_t stencil) override {
    if (depth == nullptr) return;
    GlResource* res = static_cast<GlView*>(depth)->Res();
    // The window's depth buffer has no texture name, so the window flag is tested first. A
    // resource with neither has nothing to clear.
    if (!res->window && res->texture == 0) return;
    if ((flags & kGpuClearDepth) != 0) res->pendingDepth = value;
    if ((flags & kGpuClearStencil) != 0) res->pendingStencil = stencil;
    // Flags add up, so a depth clear and a later stencil clear merge into one GL clear. If the
    // same part is cleared twice before use, the later value wins and the first clear costs
    // nothing.
    res->pendingClear |= flags & (kGpuClearDepth | kGpuClearStencil);
  }

  void VSSetShader(GpuShader* shader) override { Hold(m_vs, shader); }
  void PSSetShader(GpuShader* shader) override { Hold(m_ps, shader); }
  void VSSetConstantBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers) override {
    // Slots beyond the 14th are silently dropped, and a null array unbinds the range. The setters
    // for shader resources, samplers and vertex buffers follow the same pattern with 16 slots.
    for (uint32_t i = 0; i < count && slot + i < 14; ++i) Hold(m_vsCb[slot + i], buffers != nullptr ? buffers[i] : nullptr);
  }
  void PSSetConstantBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers) override {
    for (uint32_t i = 0; i < count && slot + i < 14; ++i) Hold(m_psCb[slot + i], buffers != nullptr ? buffers[i] : nullptr);
  }
  void PSSetShaderResources(uint32_t slot, uint32_t count, GpuView* const* views) override {
    for (uint32_t i = 0; i < count && slot + i < 16; ++i) Hold(m_srv[slot + i], views != nullptr ? views[i] : nullptr);
  }
  void PSSetSamplers(uint32_t slot, uint32_t count, GpuStateObject* const* samplers) override {
    for (uint32_t i = 0; i < count && slot + i < 16; ++i) Hold(m_samplers[slot + i], samplers != nullptr ? samplers[i] : nullptr);
  }
  void IASetInputLayout(GpuInputLayout* layout) override { Hold(m_layout, layout); }
  void IASetVertexBuffers(uint32_t slot, uint32_t count, GpuResource* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override {
    for (uint32_t i = 0; i < count && slot + i < 16; ++i) {
      Hold(m_vb[slot + i], buffers != nullptr ? buffers[i] : nullptr);
      m_vbStride[slot + i] = strides != nullptr ? strides[i] : 0;
      m_vbOffset[slot + i] = offsets != nullptr ? offsets[i] : 0;
    }
  }
  void IASetIndexBuffer(GpuResource* buffer, GpuFormat format, uint32_t offset) override {
    Hold(m_ib, buffer);
    m_ibFormat = format;
    m_ibOffset = offset;
  }
  void IASetPrimitiveTopology(GpuTopology topology) override { m_topology = topology; }

  void Draw(uint32_t vertexCount, uint32_t startVertex) override {
    if (!PrepareDraw()) return;
    glDrawArrays(Mode(), static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
  }
  void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override {
    if (m_ib == nullptr || !PrepareDraw()) return;
    // Bound after PrepareDraw because the index buffer binding is part of the vertex array object,
    // which PrepareDraw binds.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GlResource*>(m_ib)->buffer);
    const bool wide = m_ibFormat == kGpuFormatR32Uint;
    // With a buffer bound, OpenGL takes a byte offset in the pointer argument. Starting at 16-bit
    // index 6 with a buffer offset of 64 gives 64 + 6 * 2 = 76.
    const uintptr_t offset = m_ibOffset + size_t{startIndex} * (wide ? 4 : 2);
    glDrawElementsBaseVertex(Mode(), static_cast<GLsizei>(indexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(offset), baseVertex);
  }

  void UpdateSubresource(GpuResource* resource, uint32_t subresource, const GpuBox* box, const void* data,
                         uint32_t rowPitch) override {
    auto* res = static_cast<GlResource*>(resource);
    if (res == nullptr || data == nullptr || res->textureDesc.usage == kGpuUsageImmutable) return;
    if (!res->isTexture) {
      // For a buffer the box counts bytes: left 16 and right 48 replace 32 bytes starting at 16.
      // An empty range or one past the end is ignored rather than cut short.
      const uint32_t left = box != nullptr ? box->left : 0;
      const uint32_t right = box != nullptr ? box->right : res->bufferDesc.byteWidth;
      if (right <= left || right > res->bufferDesc.byteWidth) return;
      if (!res->memory.empty()) std::memcpy(res->memory.data() + left, data, right - left);
      if (res->buffer != 0) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, res->buffer);
        glBufferSubData(GL_COPY_WRITE_BUFFER, left, right - left, data);
      }
      return;
    }
    if (res->texture == 0 || res->target != GL_TEXTURE_2D || subresource >= res->textureDesc.mipLevels) return;
    // A clear still pending is made first. If it were left for later it would wipe out the pixels
    // written here.
    ClearPending(res);
    const uint32_t w = res->MipWidth(subresource), h = res->MipHeight(subresource);
    GpuBox b = box != nullptr ? *box : GpuBox{0, 0, 0, w, h, 1};
    if (b.right > w || b.bottom > h || b.right <= b.left || b.bottom <= b.top) return;
    const GlFormat f = FormatOf(res->textureDesc.format);
    glBindTexture(GL_TEXTURE_2D, res->texture);
    // Row length is in pixels, so the byte pitch is divided by the pixel size; 0 stands for rows
    // as wide as the box. Unmap and CopyMip pass 0 for their unpadded memory.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch != 0 ? static_cast<GLint>(rowPitch / FormatBytes(res->textureDesc.format)) : 0);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                    static_cast<GLsizei>(b.right - b.left), static_cast<GLsizei>(b.bottom - b.top), f.format, f.type, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  // Dynamic buffers are mapped by OpenGL; everything else hands out a pointer into memory. A
  // resource with no memory, such as a default-usage texture, cannot be mapped. Staging data is
  // already there, because CopyResource reads pixels back at once, so a read does not wait here.
  int32_t Map(GpuResource* resource, uint32_t subresource, GpuMap type, GpuMapped* mapped) override {
    if (g_removedReason != 0) return kGpuErrDeviceRemoved;
    auto* res = static_cast<GlResource*>(resource);
    if (res == nullptr || mapped == nullptr) return kGpuErrInvalidArg;
    if (!res->isTexture && res->bufferDesc.usage == kGpuUsageDynamic) return MapDynamicBuffer(res, type, mapped);
    if (res->memory.empty()) return kGpuErrInvalidArg;
    const GpuUsage usage = res->isTexture ? res->textureDesc.usage : res->bufferDesc.usage;
    const uint32_t access = res->isTexture ? res->textureDesc.cpuAccess : res->bufferDesc.cpuAccess;
    const bool reads = type == kGpuMapRead || type == kGpuMapReadWrite;
    // Dynamic resources are only written, by discard or no-overwrite, and staging ones take the
    // plain read and write kinds. On top of that, the resource must have been created with the
    // matching CPU access.
    if (usage == kGpuUsageDynamic && type != kGpuMapWriteDiscard && type != kGpuMapWriteNoOverwrite) return kGpuErrInvalidArg;
    if (usage == kGpuUsageStaging && (type == kGpuMapWriteDiscard || type == kGpuMapWriteNoOverwrite)) return kGpuErrInvalidArg;
    if ((reads && (access & kGpuCpuRead) == 0) || (!reads && (access & kGpuCpuWrite) == 0)) return kGpuErrInvalidArg;
    if (res->isTexture) {
      if (subresource >= res->textureDesc.mipLevels) return kGpuErrInvalidArg;
      mapped->data = res->memory.data() + res->MipOffset(subresource);
      // Rows are unpadded: a level 100 pixels wide with 4-byte pixels has a pitch of 400. Callers
      // should still step by the returned pitch.
      mapped->rowPitch = res->MipWidth(subresource) * FormatBytes(res->textureDesc.format);
    } else {
      mapped->data = res->memory.data();
      mapped->rowPitch = res->bufferDesc.byteWidth;
    }
    m_mapped = res;
    return kGpuOk;
  }
  void Unmap(GpuResource* resource, uint32_t subresource) override {
    auto* res = static_cast<GlResource*>(resource);
    // Buffers mapped by OpenGL are recognised by their own flag and need no upload, since the
    // caller wrote into the buffer itself.
    if (res != nullptr && res->bufferMapped) {
      res->bufferMapped = false;
      glBindBuffer(GL_COPY_WRITE_BUFFER, res->buffer);
      glUnmapBuffer(GL_COPY_WRITE_BUFFER);
      return;
    }
    if (res == nullptr || res != m_mapped) return;
    m_mapped = nullptr;
    // A dynamic texture is uploaded as a whole level from its memory copy, which is why writes
    // made in an earlier map stay in place. Staging resources need no step here.
    if (res->isTexture && res->textureDesc.usage == kGpuUsageDynamic)
      UpdateSubresource(res, subresource, nullptr, res->memory.data(), 0);
  }

  // A dynamic buffer is mapped straight from OpenGL, so only what the caller writes reaches it
  // (no copy of the whole buffer at Unmap). Write-discard invalidates the old contents (the driver
  // keeps them for draws still reading them); write-no-overwrite maps unsynchronised: the caller
  // promises not to touch what queued draws read, so the map never waits for them.
  int32_t MapDynamicBuffer(GlResource* res, GpuMap type, GpuMapped* mapped) {
    if (type != kGpuMapWriteDiscard && type != kGpuMapWriteNoOverwrite) return kGpuErrInvalidArg;
    // OpenGL allows one mapping per buffer at a time, so a second Map before Unmap is refused.
    if ((res->bufferDesc.cpuAccess & kGpuCpuWrite) == 0 || res->bufferMapped) return kGpuErrInvalidArg;
    const GLsizeiptr size = res->bufferDesc.byteWidth;
    glBindBuffer(GL_COPY_WRITE_BUFFER, res->buffer);
    void* data = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, size, GL_MAP_WRITE_BIT | (type == kGpuMapWriteDiscard ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT));
    if (data == nullptr) return kGpuErrOutOfMemory;
    res->bufferMapped = true;
    mapped->data = data;
    mapped->rowPitch = res->bufferDesc.byteWidth;
    return kGpuOk;
  }

  // Copies a whole resource. Mismatched kinds, sizes, level counts, sample counts or pixel sizes
  // make it return without copying or reporting. Buffers go one of four ways, depending on which
  // side is a GL buffer and which is staging memory; textures are copied level by level in
  // CopyMip.
  void CopyResource(GpuResource* destination, GpuResource* source) override {
    auto* dst = static_cast<GlResource*>(destination);
    auto* src = static_cast<GlResource*>(source);
    if (dst == nullptr || src == nullptr || dst == src || dst->isTexture != src->isTexture) return;
    // The source's pending clear must be made so the copy sees the cleared values, and the
    // destination's so that it does not run later over the copied data.
    ClearPending(src);
    ClearPending(dst);
    if (!dst->isTexture) {
      if (dst->bufferDesc.byteWidth != src->bufferDesc.byteWidth) return;
      const uint32_t n = dst->bufferDesc.byteWidth;
      if (src->buffer != 0 && dst->buffer != 0) {
        glBindBuffer(GL_COPY_READ_BUFFER, src->buffer);
        glBindBuffer(GL_COPY_WRITE_BUFFER, dst->buffer);
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, n);
      } else if (src->buffer != 0) {
        glBindBuffer(GL_COPY_READ_BUFFER, src->buffer);
        // This read makes the CPU wait until the GPU has finished writing the source, which is
        // what lets a later Map return at once.
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, n, dst->memory.data());
      } else if (dst->buffer != 0) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, dst->buffer);
        glBufferSubData(GL_COPY_WRITE_BUFFER, 0, n, src->memory.data());
      } else {
        dst->memory = src->memory;
      }
      return;
    }
    const GpuTexture2DDesc& a = dst->textureDesc;
    const GpuTexture2DDesc& b = src->textureDesc;
    if (a.width != b.width || a.height != b.height || a.mipLevels != b.mipLevels || a.sampleCount != b.sampleCount ||
        FormatBytes(a.format) != FormatBytes(b.format) || IsDepthFormat(a.format) != IsDepthFormat(b.format))
      return;
    for (uint32_t m = 0; m < a.mipLevels; ++m) CopyMip(dst, src, m);
  }

  void ResolveSubresource(GpuResource* destination, GpuResource* source, GpuFormat) override {
    auto* dst = static_cast<GlResource*>(destination);
    auto* src = static_cast<GlResource*>(source);
    // The source must be multisampled and the destination a single-sampled texture of the same
    // size. Anything else is ignored.
    if (dst == nullptr || src == nullptr || !dst->isTexture || !src->isTexture || src->textureDesc.sampleCount <= 1 ||
        dst->textureDesc.sampleCount != 1 || dst->texture == 0 || dst->textureDesc.width != src->textureDesc.width ||
        dst->textureDesc.height != src->textureDesc.height)
      return;
    ClearPending(src);
    BlitTextures(dst, 0, src, 0, false);
  }

  void GenerateMips(GpuView* view) override {
    auto* v = static_cast<GlView*>(view);
    if (v == nullptr || v->Res()->texture == 0 || v->Res()->target != GL_TEXTURE_2D) return;
    glBindTexture(GL_TEXTURE_2D, v->Res()->texture);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
  void Flush() override { glFlush(); }

  int32_t CreateSwapChain(const GpuSwapChainDesc& desc, GpuSwapChain** out) override;
  int32_t EnumOutput(uint32_t index, GpuOutputDesc* desc) override {
    if (index > 0) return kGpuErrNotFound;
    int32_t w = 0, h = 0;
    // One output is reported, placed at the origin with the size of the monitor the window system
    // gives for this window.
    Window_Ops().getMonitorSize(m_core->window, &w, &h);
    *desc = GpuOutputDesc{0, 0, w, h};
    return kGpuOk;
  }

  // Whether the window's framebuffer has alpha (the screen's alpha is kept and blended with),
  // 24-bit depth and 8-bit stencil.
  bool WindowHasDepthStencil() {
    GLint alpha = 0, depth = 0, stencil = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The window's framebuffer names its colour buffers by side, front-left or back-left, unlike
    // the GL_FRONT and GL_BACK used to select a draw buffer.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, m_windowBuffer == GL_FRONT ? GL_FRONT_LEFT : GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil);
    // Errors from the queries are emptied out here. A leftover one would be returned by the next
    // glGetError, and CreateTexture2D could then miss an out-of-memory error.
    while (glGetError() != GL_NO_ERROR) {
    }
    m_targetsDirty = true;
    return alpha == 8 && depth == 24 && stencil == 8;
  }

  // Whether the window's pixels, alpha included, stay from one swap to the next: three colours
  // are cleared and swapped in turn and each must be read back after its swap (a window whose
  // swap hands over another buffer shows an older colour or undefined pixels).
  bool WindowKeepsContents() {
    static constexpr float kColours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    static constexpr uint8_t kBytes[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    // Waiting for the display is switched off so the three test swaps do not hold up start-up. The
    // new interval is recorded, so the next Present sets its own if it differs.
    if (m_swapInterval != 0) {
      Window_Ops().setSwapInterval(0);
      m_swapInterval = 0;
    }
    bool keeps = true;
    // The test clears must reach every pixel and all four channels, whatever scissor or colour
    // mask the last draw left on.
    LiftMasks();
    for (int i = 0; i < 3 && keeps; ++i) {
      BindWindow(GL_DRAW_FRAMEBUFFER);
      glClearColor(kColours[i][0], kColours[i][1], kColours[i][2], kColours[i][3]);
      glClear(GL_COLOR_BUFFER_BIT);
      Window_Ops().swapBuffers(m_core->window);
      BindWindow(GL_READ_FRAMEBUFFER);
      uint8_t pixel[4] = {};
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
      // The comparison is exact and takes in alpha: the second and third colours have alpha 0, so
      // a window that forces alpha to 255 fails. The loop ends at the first mismatch.
      keeps = std::memcmp(pixel, kBytes[i], 4) == 0;
    }
    // The window starts as a new texture would: all zero.
    BindWindow(GL_DRAW_FRAMEBUFFER);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    while (glGetError() != GL_NO_ERROR) {
    }
    m_targetsDirty = m_stateDirty = true;
    return keeps;
  }

  // Copies a whole render-target texture onto the window's framebuffer, unflipped, and swaps.
  void PresentTexture(GlResource* back, uint32_t syncInterval) {
    // When the back buffer is the window itself the picture is already in place and the swap
    // suffices.
    if (!back->window) CopyToWindow(back);
    // The interval is passed on just when it changes from the one last set.
    if (syncInterval != m_swapInterval) {
      Window_Ops().setSwapInterval(static_cast<int32_t>(syncInterval));
      m_swapInterval = syncInterval;
    }
    Window_Ops().swapBuffers(m_core->window);
    m_targetsDirty = m_stateDirty = true;
  }

  // A back buffer of another size than the window's drawable is a texture, stretched onto it.
  void CopyToWindow(GlResource* back) {
    int32_t w = 0, h = 0;
    Window_Ops().getDrawableSize(m_core->window, &w, &h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, back->texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // The destination runs from h down to 0, which turns the picture over: texture row 0 is the
    // top of the picture, while the window's row 0 is its bottom. Linear filtering smooths the
    // stretch when the sizes differ. The scissor test is off because it would crop the blit.
    glBlitFramebuffer(0, 0, static_cast<GLint>(back->textureDesc.width), static_cast<GLint>(back->textureDesc.height),
                      0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }

  // A back buffer that is the window's framebuffer when the window's drawable has its size.
  bool DrawableIs(PlatWindow* window, uint32_t width, uint32_t height) const {
    int32_t w = 0, h = 0;
    Window_Ops().getDrawableSize(window, &w, &h);
    // A zero size does not count as a match, so a window without a visible area gets a texture as
    // its back buffer.
    return w > 0 && h > 0 && uint32_t(w) == width && uint32_t(h) == height;
  }

 private:
  template <typename T>
  static void Hold(T*& slot, T* object) {
    if (slot == object) return;
    if (object != nullptr) object->AddRef();
    if (slot != nullptr) slot->Release();
    slot = object;
  }

  void UnbindAll() {
    for (auto& t : m_targets) Hold(t, static_cast<GpuView*>(nullptr));
    Hold(m_depth, static_cast<GpuView*>(nullptr));
    for (auto& s : m_srv) Hold(s, static_cast<GpuView*>(nullptr));
    for (auto& s : m_samplers) Hold(s, static_cast<GpuStateObject*>(nullptr));
    for (auto& b : m_vsCb) Hold(b, static_cast<GpuResource*>(nullptr));
    for (auto& b : m_psCb) Hold(b, static_cast<GpuResource*>(nullptr));
    for (auto& b : m_vb) Hold(b, static_cast<GpuResource*>(nullptr));
    Hold(m_ib, static_cast<GpuResource*>(nullptr));
    Hold(m_vs, static_cast<GpuShader*>(nullptr));
    Hold(m_ps, static_cast<GpuShader*>(nullptr));
    Hold(m_layout, static_cast<GpuInputLayout*>(nullptr));
  }

  // Copies one level of initial data into staging memory, dropping any padding in the source rows.
  // A zero pitch means the source is unpadded as well.
  void CopyRows(GlResource* res, uint32_t mip, const GpuSubresourceData& data) {
    if (data.data == nullptr) return;
    const uint32_t row = res->MipWidth(mip) * FormatBytes(res->textureDesc.format);
    const uint32_t pitch = data.rowPitch != 0 ? data.rowPitch : row;
    uint8_t* out = res->memory.data() + res->MipOffset(mip);
    for (uint32_t y = 0; y < res->MipHeight(mip); ++y)
      std::memcpy(out + size_t{y} * row, static_cast<const uint8_t*>(data.data) + size_t{y} * pitch, row);
  }

  static GLenum AttachmentOf(const GlResource* res) {
    return IsDepthFormat(res->textureDesc.format) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
  }

  void AttachTexture(GLenum fboTarget, GLenum attachment, GlResource* res, uint32_t mip) {
    // Multisample textures have a single level, and OpenGL accepts only level 0 for them.
    glFramebufferTexture2D(fboTarget, attachment, res->target, res->texture,
                           res->target == GL_TEXTURE_2D ? static_cast<GLint>(mip) : 0);
  }

  // Binds a scratch framebuffer with one texture as its only attachment.
  void AttachAlone(GLenum target, GLuint fbo, GlResource* res, uint32_t mip, GLenum attachment) {
    glBindFramebuffer(target, fbo);
    // Both attachment points are emptied first. The scratch framebuffers are shared, and a texture
    // left from earlier use with another size or sample count would shrink the usable area or make
    // the framebuffer incomplete.
    glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    AttachTexture(target, attachment, res, mip);
  }

  void BindScratch(GLenum target, GLuint fbo, GlView* view, GLenum attachment) {
    AttachAlone(target, fbo, view->Res(), view->mostDetailedMip, attachment);
    if (attachment == GL_COLOR_ATTACHMENT0) glDrawBuffer(GL_COLOR_ATTACHMENT0);
  }

  void BindWindow(GLenum target) {
    glBindFramebuffer(target, 0);
    // The buffer selection belongs to the framebuffer bound at the moment, so it follows the bind.
    if (target == GL_DRAW_FRAMEBUFFER) glDrawBuffer(m_windowBuffer);
    else glReadBuffer(m_windowBuffer);
  }

  // Makes a depth-stencil clear that ClearDepthStencilView left pending.
  void ClearPending(GlResource* res) {
    if (res == nullptr || res->pendingClear == 0) return;
    if (res->window) BindWindow(GL_DRAW_FRAMEBUFFER);
    else AttachAlone(GL_DRAW_FRAMEBUFFER, m_scratchFbo, res, 0, GL_DEPTH_STENCIL_ATTACHMENT);
    LiftMasks();
    const uint32_t flags = res->pendingClear;
    // The flags are taken and reset before the clear, so each pending clear is made once.
    res->pendingClear = 0;
    // Depth and stencil share one buffer. When both are pending they are cleared in one call;
    // otherwise just the marked part is touched and the other keeps its contents.
    if ((flags & (kGpuClearDepth | kGpuClearStencil)) == (kGpuClearDepth | kGpuClearStencil)) {
      glClearBufferfi(GL_DEPTH_STENCIL, 0, res->pendingDepth, res->pendingStencil);
    } else if ((flags & kGpuClearDepth) != 0) {
      glClearBufferfv(GL_DEPTH, 0, &res->pendingDepth);
    } else {
      const GLint st = res->pendingStencil;
      glClearBufferiv(GL_STENCIL, 0, &st);
    }
    m_targetsDirty = m_stateDirty = true;
  }

  // OpenGL clears obey the scissor and the colour, depth and stencil masks, so these are opened
  // first. This changes GL state behind the recorded one: callers must raise m_stateDirty
  // afterwards so ApplyState puts the masks back.
  void LiftMasks() {
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
  }

  // Copies one level between two images on the GPU, either of which may be the window. The
  // attachment comes from the source and is used for both sides, so both must be colour or both
  // depth-stencil.
  void BlitTextures(GlResource* dst, uint32_t dstMip, GlResource* src, uint32_t srcMip, bool) {
    const GLenum attachment = AttachmentOf(src);
    if (src->window) {
      BindWindow(GL_READ_FRAMEBUFFER);
    } else {
      AttachAlone(GL_READ_FRAMEBUFFER, m_readFbo, src, srcMip, attachment);
    }
    if (dst->window) {
      BindWindow(GL_DRAW_FRAMEBUFFER);
    } else {
      AttachAlone(GL_DRAW_FRAMEBUFFER, m_scratchFbo, dst, dstMip, attachment);
    }
    glDisable(GL_SCISSOR_TEST);
    const GLint w = static_cast<GLint>(src->MipWidth(srcMip)), h = static_cast<GLint>(src->MipHeight(srcMip));
    const GLbitfield mask = attachment == GL_COLOR_ATTACHMENT0 ? GL_COLOR_BUFFER_BIT : GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    // The window's rows run bottom-first, a texture's top-first.
    const bool turn = src->window != dst->window;
    // Swapped destination rows turn the picture over when just one side is the window: with a
    // height of 720, row 0 lands at the far edge, 720. Nearest filtering is required for depth and
    // stencil, and is enough because the sizes match.
    glBlitFramebuffer(0, 0, w, h, 0, turn ? h : 0, w, turn ? 0 : h, mask, GL_NEAREST);
    m_targetsDirty = m_stateDirty = true;
  }

  // Picks the way to copy by where each side lives: window to memory, GPU to GPU, texture to
  // memory, or memory to texture.
  void CopyMip(GlResource* dst, GlResource* src, uint32_t mip) {
    const uint32_t w = src->MipWidth(mip), h = src->MipHeight(mip);
    const GlFormat f = FormatOf(dst->textureDesc.format);
    if (src->window && dst->texture == 0 && !dst->window) {
      // Read-back of the window: its rows come bottom-first and are turned over.
      BindWindow(GL_READ_FRAMEBUFFER);
      const size_t row = size_t{w} * FormatBytes(dst->textureDesc.format);
      std::vector<uint8_t> rows(row * h);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.format, f.type, rows.data());
      uint8_t* out = dst->memory.data() + dst->MipOffset(mip);
      // Row y comes from row h - 1 - y of the read-back: with 720 rows, row 0 is taken from row
      // 719.
      for (uint32_t y = 0; y < h; ++y) std::memcpy(out + y * row, rows.data() + (h - 1 - y) * row, row);
    } else if ((src->window || src->texture != 0) && (dst->window || dst->texture != 0)) {
      BlitTextures(dst, mip, src, mip, false);
    } else if (src->texture != 0) {
      // Read-back into a staging texture: rows come out top-first.
      AttachAlone(GL_READ_FRAMEBUFFER, m_readFbo, src, mip, AttachmentOf(src));
      if (AttachmentOf(src) == GL_COLOR_ATTACHMENT0) glReadBuffer(GL_COLOR_ATTACHMENT0);
      // Reads straight into the staging memory. The pack alignment of 1 set in the constructor
      // makes the rows unpadded, as MipOffset expects.
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.format, f.type,
                   dst->memory.data() + dst->MipOffset(mip));
    } else if (dst->texture != 0) {
      UpdateSubresource(dst, mip, nullptr, src->memory.data() + src->MipOffset(mip), 0);
    } else {
      std::memcpy(dst->memory.data() + dst->MipOffset(mip), src->memory.data() + src->MipOffset(mip),
                  size_t{w} * h * FormatBytes(src->textureDesc.format));
    }
  }

  void ApplyDefaults() {
    m_blend = GpuBlendDesc{};
    m_depthStencil = GpuDepthStencilDesc{};
    m_raster = GpuRasterizerDesc{};
    m_stateDirty = true;
  }

  GLenum Mode() const {
    switch (m_topology) {
      case kGpuTopologyPointList: return GL_POINTS;
      case kGpuTopologyLineList: return GL_LINES;
      case kGpuTopologyLineStrip: return GL_LINE_STRIP;
      case kGpuTopologyTriangleStrip: return GL_TRIANGLE_STRIP;
      default: return GL_TRIANGLES;
    }
  }

  // A linked pair of shaders. A fresh program has all its uniforms at zero, so the starting value
  // of unflipped matches what OpenGL holds and no first upload is needed for texture targets.
  struct Program {
    GLuint program = 0;
    GLint unflippedLocation = -1;  // gpu_unflipped of the vertex stage
    float unflipped = 0;           // its value in the program
  };

  // Finds or links the program for a pair of shaders. Programs stay in the map until the device is
  // destroyed; they go on working after their shader objects are deleted. References into a
  // std::map stay valid as it grows, so the returned pointer may be used through the draw.
  Program* ProgramFor(GlShader* vs, GlShader* ps) {
    const auto key = std::make_pair(vs->id, ps->id);
    auto it = m_programs.find(key);
    if (it != m_programs.end()) return &it->second;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs->shader);
    glAttachShader(program, ps->shader);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      m_shaderLog = log;
      g_lastShaderLog = log;
      glDeleteProgram(program);
      // The failure is stored as program 0, so a pair that does not link is not tried again at
      // every draw. PrepareDraw sees the 0 and skips the draw.
      m_programs[key].program = 0;
      return &m_programs[key];
    }
    // Vertex-stage constant buffers take bindings 0..13, pixel-stage ones 16..29; a block both
    // stages declare is bound as the vertex stage's.
    for (uint32_t i = 0; i < 14; ++i) {
      const GLuint ps_index = glGetUniformBlockIndex(program, ps->cbNames[i].c_str());
      if (ps_index != GL_INVALID_INDEX) glUniformBlockBinding(program, ps_index, 16 + i);
    }
    for (uint32_t i = 0; i < 14; ++i) {
      const GLuint vs_index = glGetUniformBlockIndex(program, vs->cbNames[i].c_str());
      if (vs_index == GL_INVALID_INDEX) continue;
      GLint referenced = 0;
      glGetActiveUniformBlockiv(program, vs_index, GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER, &referenced);
      // A name from the vertex shader's list can also match a block that only the pixel stage
      // uses, for example the default cb0. Checking that the vertex stage refers to it keeps such
      // a block on its pixel binding.
      if (referenced != 0) glUniformBlockBinding(program, vs_index, i);
    }
    // Sampler uniforms are set on the program in use, so it is made current first. Slot i reads
    // texture unit i from then on, so this is done once per program.
    glUseProgram(program);
    for (uint32_t i = 0; i < 16; ++i) {
      const GLint location = glGetUniformLocation(program, ps->samplerNames[i].c_str());
      if (location >= 0) glUniform1i(location, static_cast<GLint>(i));
    }
    Program& entry = m_programs[key];
    entry.program = program;
    entry.unflippedLocation = glGetUniformLocation(program, "gpu_unflipped");
    return &entry;
  }

  // Binds the recorded targets and sets m_windowTarget, which ApplyState needs for its flips; it
  // must therefore run before ApplyState.
  void ApplyTargets() {
    auto* first = static_cast<GlView*>(m_targets[0]);
    const bool window = first != nullptr && first->Res()->window;
    // Switching between the window and textures changes the winding, viewport and scissor, so the
    // fixed state has to be sent again.
    if (window != m_windowTarget) m_stateDirty = true;
    m_windowTarget = window;
    if (window) {
      // The window's framebuffer takes no other target and no depth-stencil texture.
      m_windowHeight = static_cast<GLint>(first->Res()->textureDesc.height);
      BindWindow(GL_DRAW_FRAMEBUFFER);
      m_targetsDirty = false;
      return;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
    GLenum buffers[4];
    for (uint32_t i = 0; i < 4; ++i) {
      auto* v = static_cast<GlView*>(m_targets[i]);
      if (v != nullptr) {
        AttachTexture(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, v->Res(), v->mostDetailedMip);
      } else {
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
      }
      // An empty slot is mapped to GL_NONE, so shader output i still goes to slot i when there are
      // gaps between the targets.
      buffers[i] = v != nullptr ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    glDrawBuffers(4, buffers);
    auto* d = static_cast<GlView*>(m_depth);
    if (d != nullptr) AttachTexture(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, d->Res(), 0);
    else glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    m_targetsDirty = false;
  }

  void ApplyState() {
    const GpuBlendDesc& b = m_blend;
    if (b.blendEnable) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    glBlendFuncSeparate(BlendOf(b.srcBlend), BlendOf(b.destBlend), BlendOf(b.srcBlendAlpha), BlendOf(b.destBlendAlpha));
    glBlendEquationSeparate(BlendOpOf(b.blendOp), BlendOpOf(b.blendOpAlpha));
    glBlendColor(m_blendFactor[0], m_blendFactor[1], m_blendFactor[2], m_blendFactor[3]);
    // The mask bits are red 1, green 2, blue 4 and alpha 8, so a mask of 7 writes colour and
    // leaves alpha as it is.
    glColorMask((b.writeMask & 1) != 0, (b.writeMask & 2) != 0, (b.writeMask & 4) != 0, (b.writeMask & 8) != 0);
    const GpuDepthStencilDesc& d = m_depthStencil;
    // A depth-stencil buffer works with colour targets of its own kind: the window's with the
    // window, a texture with textures.
    const bool hasDepth = m_depth != nullptr && static_cast<GlView*>(m_depth)->Res()->window == m_windowTarget;
    if (d.depthEnable && hasDepth) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
    glDepthMask(d.depthWrite && hasDepth ? GL_TRUE : GL_FALSE);
    glDepthFunc(CmpOf(d.depthFunc));
    if (d.stencilEnable && hasDepth) glEnable(GL_STENCIL_TEST);
    else glDisable(GL_STENCIL_TEST);
    glStencilFuncSeparate(GL_FRONT, CmpOf(d.front.func), static_cast<GLint>(m_stencilRef), d.stencilReadMask);
    glStencilFuncSeparate(GL_BACK, CmpOf(d.back.func), static_cast<GLint>(m_stencilRef), d.stencilReadMask);
    glStencilOpSeparate(GL_FRONT, StencilOpOf(d.front.failOp), StencilOpOf(d.front.depthFailOp), StencilOpOf(d.front.passOp));
    glStencilOpSeparate(GL_BACK, StencilOpOf(d.back.failOp), StencilOpOf(d.back.depthFailOp), StencilOpOf(d.back.passOp));
    glStencilMask(d.stencilWriteMask);
    const GpuRasterizerDesc& r = m_raster;
    glPolygonMode(GL_FRONT_AND_BACK, r.fill == kGpuFillWireframe ? GL_LINE : GL_FILL);
    if (r.cull == kGpuCullNone) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(r.cull == kGpuCullFront ? GL_FRONT : GL_BACK);
    }
    // Flipped drawing turns the winding over: a clockwise front face is counter-clockwise there.
    glFrontFace(r.frontCounterClockwise != m_windowTarget ? GL_CW : GL_CCW);
    if (r.depthBias != 0 || r.slopeScaledDepthBias != 0) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(r.slopeScaledDepthBias, static_cast<float>(r.depthBias));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // With clipping off, depth is clamped to the viewport's range instead of cutting geometry at
    // the near and far planes.
    if (r.depthClip) glDisable(GL_DEPTH_CLAMP);
    else glEnable(GL_DEPTH_CLAMP);
    // The window's rows run bottom-first: rectangles given top-first are turned over for it.
    if (r.scissorEnable) {
      glEnable(GL_SCISSOR_TEST);
      // With a window 720 high, a rectangle from top 10 to bottom 110 starts at 720 - 110 = 610
      // and is 100 high. Inverted rectangles become empty, since a negative size is a GL error.
      const GLint top = m_windowTarget ? m_windowHeight - m_scissor.bottom : m_scissor.top;
      glScissor(m_scissor.left, top, std::max(0, m_scissor.right - m_scissor.left),
                std::max(0, m_scissor.bottom - m_scissor.top));
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    const auto vx = static_cast<GLint>(m_viewport.x), vy = static_cast<GLint>(m_viewport.y);
    const auto vw = static_cast<GLsizei>(m_viewport.width), vh = static_cast<GLsizei>(m_viewport.height);
    // The same turn for the viewport: y 0 and height 480 in a window 720 high start at 720 - 0 -
    // 480 = 240.
    glViewport(vx, m_windowTarget ? m_windowHeight - vy - vh : vy, vw, vh);
    glDepthRange(m_viewport.minDepth, m_viewport.maxDepth);
    m_stateDirty = false;
  }

  // Brings OpenGL in line with the recorded bindings before a draw. It returns false, and the draw
  // is dropped, when a shader is missing or the pair does not link.
  bool PrepareDraw() {
    auto* vs = static_cast<GlShader*>(m_vs);
    auto* ps = static_cast<GlShader*>(m_ps);
    auto* layout = static_cast<GlLayout*>(m_layout);
    if (vs == nullptr || ps == nullptr) return false;
    Program* entry = ProgramFor(vs, ps);
    const GLuint program = entry->program;
    if (program == 0) return false;
    // Depth-stencil clears left pending are made before a draw that tests the buffer or samples it.
    const bool windowTarget = m_targets[0] != nullptr && static_cast<GlView*>(m_targets[0])->Res()->window;
    if (m_depth != nullptr && windowTarget == static_cast<GlView*>(m_depth)->Res()->window &&
        (m_depthStencil.depthEnable || m_depthStencil.stencilEnable))
      ClearPending(static_cast<GlView*>(m_depth)->Res());
    for (GpuView* view : m_srv)
      if (view != nullptr) ClearPending(static_cast<GlView*>(view)->Res());
    // This order is needed: ClearPending binds another framebuffer and raises both flags,
    // ApplyTargets settles m_windowTarget, and ApplyState then reads it.
    if (m_targetsDirty) ApplyTargets();
    if (m_stateDirty) ApplyState();
    glUseProgram(program);
    const float unflipped = m_windowTarget ? 1.0f : 0.0f;
    // The uniform is set on the program now in use, so this comes after glUseProgram. The value is
    // remembered per program and sent again just when the kind of target changes.
    if (entry->unflippedLocation >= 0 && entry->unflipped != unflipped) {
      glUniform1f(entry->unflippedLocation, unflipped);
      entry->unflipped = unflipped;
    }
    glBindVertexArray(m_vao);
    // Arrays enabled for an earlier draw would otherwise still be read, possibly from a buffer
    // that has since been deleted or is too short.
    for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
    if (layout != nullptr) {
      for (const auto& e : layout->elements) {
        const GLint location = glGetAttribLocation(program, e.name.c_str());
        // The mask keeps the slot inside the 16 entries of the arrays.
        auto* vb = static_cast<GlResource*>(m_vb[e.slot & 15]);
        if (location < 0 || vb == nullptr || vb->buffer == 0) continue;
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer);
        const uintptr_t offset = m_vbOffset[e.slot & 15] + e.offset;
        const GLsizei stride = static_cast<GLsizei>(m_vbStride[e.slot & 15]);
        const auto loc = static_cast<GLuint>(location);
        glEnableVertexAttribArray(loc);
        switch (e.format) {
          case kGpuFormatR8G8B8A8Unorm:
            glVertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(offset));
            break;
          case kGpuFormatR8G8B8A8Uint:
            // The integer form of the call keeps the bytes as whole numbers for an integer input;
            // the plain form would turn them into floats.
            glVertexAttribIPointer(loc, 4, GL_UNSIGNED_BYTE, stride, reinterpret_cast<const void*>(offset));
            break;
          case kGpuFormatB8G8R8A8Unorm:
            // GL_BGRA in place of the component count swaps red and blue on the way in. OpenGL
            // allows it here because the bytes are normalised.
            glVertexAttribPointer(loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(offset));
            break;
          default: {
            const GLint n = e.format == kGpuFormatR32Float ? 1 : e.format == kGpuFormatR32G32Float ? 2
                            : e.format == kGpuFormatR32G32B32Float ? 3 : 4;
            glVertexAttribPointer(loc, n, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
          }
        }
      }
    }
    for (GLuint i = 0; i < 14; ++i) {
      auto* v = static_cast<GlResource*>(m_vsCb[i]);
      auto* p = static_cast<GlResource*>(m_psCb[i]);
      // Pixel-stage buffers start at binding 16, matching the numbers ProgramFor gave the blocks.
      // Empty slots are bound to 0, so no buffer from an earlier draw stays attached.
      glBindBufferBase(GL_UNIFORM_BUFFER, i, v != nullptr ? v->buffer : 0);
      glBindBufferBase(GL_UNIFORM_BUFFER, 16 + i, p != nullptr ? p->buffer : 0);
    }
    for (GLuint i = 0; i < 16; ++i) {
      auto* view = static_cast<GlView*>(m_srv[i]);
      glActiveTexture(GL_TEXTURE0 + i);
      if (view != nullptr && view->Res()->texture != 0 && view->Res()->target == GL_TEXTURE_2D) {
        glBindTexture(GL_TEXTURE_2D, view->Res()->texture);
        // A texture view is expressed through the texture's own level range: a view of 3 levels
        // from level 2 sets 2 and 2 + 3 - 1 = 4. The range is stored on the texture, so it is set
        // again at each draw in case another view used the same texture.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(view->mostDetailedMip));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(view->mostDetailedMip + view->mipLevels - 1));
      } else {
        glBindTexture(GL_TEXTURE_2D, 0);
      }
      auto* sampler = static_cast<GlState*>(m_samplers[i]);
      glBindSampler(i, sampler != nullptr ? sampler->glSampler : 0);
    }
    // Uploads and mip generation bind to the active unit, so they work on unit 0 between draws.
    // That needs no undoing, as each draw binds all 16 units again.
    glActiveTexture(GL_TEXTURE0);
    return true;
  }

  CorePtr m_core;
  int32_t m_level;
  std::string m_renderer, m_shaderLog;
  GLuint m_drawFbo = 0, m_scratchFbo = 0, m_readFbo = 0, m_vao = 0;
  GLint m_maxColourSamples = 1, m_maxDepthSamples = 1;
  uint32_t m_maxConstantBytes = kGpuMaxConstantBufferBytes;
  // Present accepts 0 to 4, so 99 matches no request and the first one is sure to set the
  // interval.
  uint32_t m_swapInterval = 99;
  uint64_t m_nextShaderId = 0;
  std::map<std::pair<uint64_t, uint64_t>, Program> m_programs;
  // From here to m_layout, each object pointer owns a reference taken by Hold and given up in
  // UnbindAll. A new binding field has to be added to UnbindAll too.
  GpuView* m_targets[4] = {};
  GpuView* m_depth = nullptr;
  GpuView* m_srv[16] = {};
  GpuStateObject* m_samplers[16] = {};
  GpuResource* m_vsCb[14] = {};
  GpuResource* m_psCb[14] = {};
  GpuResource* m_vb[16] = {};
  uint32_t m_vbStride[16] = {}, m_vbOffset[16] = {};
  GpuResource* m_ib = nullptr;
  GpuFormat m_ibFormat = kGpuFormatR16Uint;
  uint32_t m_ibOffset = 0;
  GpuShader* m_vs = nullptr;
  GpuShader* m_ps = nullptr;
  GpuInputLayout* m_layout = nullptr;
  GpuTopology m_topology = kGpuTopologyTriangleList;
  GpuBlendDesc m_blend;
  float m_blendFactor[4] = {1, 1, 1, 1};
  GpuDepthStencilDesc m_depthStencil;
  uint32_t m_stencilRef = 0;
  GpuRasterizerDesc m_raster;
  GpuViewport m_viewport;
  GpuRect m_scissor;
  // Both start raised so the first draw sends everything. Code that binds another draw framebuffer
  // raises the first, and code that changes masks, scissor or other fixed state directly raises
  // the second.
  bool m_targetsDirty = true, m_stateDirty = true;
  bool m_windowTarget = false;  // the window's framebuffer is the draw target
  GLint m_windowHeight = 0;
  GLenum m_windowBuffer = GL_BACK;  // the window framebuffer's draw and read buffer
  GlResource* m_mapped = nullptr;
};

GlSwapChain::~GlSwapChain() {
  // The back buffer goes before the device, because this may be the last reference to the device
  // and a texture's GL name can be deleted only while the context lives.
  if (m_back != nullptr) m_back->Release();
  m_device->Release();
}

int32_t GlSwapChain::Init() {
  GpuTexture2DDesc desc;
  desc.width = m_desc.width;
  desc.height = m_desc.height;
  desc.format = m_desc.format;
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  // Drawing straight into the window needs an 8-bit RGBA or BGRA format and a drawable of exactly
  // the requested size. Otherwise a texture is used, which PresentTexture stretches onto the
  // window.
  if ((desc.format == kGpuFormatB8G8R8A8Unorm || desc.format == kGpuFormatR8G8B8A8Unorm) &&
      m_device->DrawableIs(m_desc.window, desc.width, desc.height)) {
    // Drawn straight into the window: Present is the swap alone, with no copy of the picture.
    auto* back = new GlResource(m_device->Core());
    back->isTexture = true;
    back->window = true;
    // Without a texture behind it the back buffer cannot be sampled, so it is offered as a render
    // target alone; the texture below can be both.
    desc.bindFlags = kGpuBindRenderTarget;
    back->textureDesc = desc;
    m_back = back;
    m_hasDepth = m_device->WindowHasDepthStencil();
    m_keeps = m_device->WindowKeepsContents();
    return kGpuOk;
  }
  desc.bindFlags = kGpuBindRenderTarget | kGpuBindShaderResource;
  const int32_t r = m_device->CreateTexture2D(desc, nullptr, &m_back);
  if (r != kGpuOk) m_back = nullptr;
  return r;
}

// Returns a resource standing for the window's own depth-stencil buffer, for use with the window
// as colour target. It owns no GL name, takes its size from the back buffer, and belongs to the
// caller. When the back buffer is a texture, or the window lacks the right depth, kGpuErrNotFound
// tells the caller to make a depth texture instead.
int32_t GlSwapChain::GetDepthBuffer(GpuResource** out) {
  *out = nullptr;
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  if (m_back == nullptr || !static_cast<GlResource*>(m_back)->window || !m_hasDepth) return kGpuErrNotFound;
  auto* depth = new GlResource(m_device->Core());
  depth->isTexture = true;
  depth->window = true;
  depth->textureDesc = m_back->textureDesc;
  depth->textureDesc.format = kGpuFormatD24UnormS8Uint;
  depth->textureDesc.bindFlags = kGpuBindDepthStencil;
  *out = depth;
  return kGpuOk;
}

int32_t GlSwapChain::ResizeBuffers(uint32_t, uint32_t width, uint32_t height, GpuFormat format) {
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  // Every outside reference to the back buffer must be gone.
  if (m_back != nullptr && m_back->RefCount() > 1) return kGpuErrInvalidCall;
  // A zero in either dimension takes both from the window's client area.
  if (width == 0 || height == 0) Window_Ops().getClientSize(m_desc.window, reinterpret_cast<int32_t*>(&width),
                                                           reinterpret_cast<int32_t*>(&height));
  GpuSwapChainDesc next = m_desc;
  next.width = width;
  next.height = height;
  if (format != kGpuFormatUnknown) next.format = format;
  // The old back buffer is kept until Init has made the new one, so a failure can put it back.
  GpuResource* old = m_back;
  m_desc = next;
  if (const int32_t r = Init(); r != kGpuOk) {
    m_back = old;
    return r;
  }
  if (old != nullptr) old->Release();
  return kGpuOk;
}

int32_t GlSwapChain::SetFullscreenState(bool fullscreen) {
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  if (!Window_Ops().setFullscreen(m_desc.window, fullscreen)) return kGpuErrNotCurrentlyAvailable;
  return kGpuOk;
}

int32_t GlSwapChain::Present(uint32_t syncInterval) {
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  if (syncInterval > 4) return kGpuErrInvalidCall;
  m_device->PresentTexture(static_cast<GlResource*>(m_back), syncInterval);
  return kGpuOk;
}

int32_t GlDevice::CreateSwapChain(const GpuSwapChainDesc& desc, GpuSwapChain** out) {
  if (g_removedReason != 0) return kGpuErrDeviceRemoved;
  // A device draws on the one window its context was made for, so a chain for another window is
  // refused.
  if (desc.window != m_core->window || desc.width == 0 || desc.height == 0) return kGpuErrInvalidArg;
  auto* chain = new GlSwapChain(this, desc);
  // The chain's reference to the device is taken before Init, because a failed Init releases the
  // chain and its destructor gives that reference back.
  AddRef();
  if (const int32_t r = chain->Init(); r != kGpuOk) {
    chain->Release();
    return r;
  }
  int32_t status = kGpuOk;
  // A failed switch to fullscreen is a status, not an error: the chain is still handed out and can
  // be used.
  if (!desc.windowed && !Window_Ops().setFullscreen(desc.window, true)) status = kGpuStatusOccluded;
  *out = chain;
  return status;
}

}  // namespace

// Creates the context, checks its version, picks a feature level and hands the context over to a
// new device. Until that last step this function owns the context, so each way out after its
// creation has to delete it. The output pointer is null on every failure.
int32_t GlCreateDevice(PlatWindow* window, GpuDriverType driver, uint32_t, const int32_t* levels, uint32_t count,
                       GpuDevice** device, int32_t* level) {
  *device = nullptr;
  if (driver != kGpuDriverHardware && driver != kGpuDriverWarp) return kGpuErrInvalidArg;
  if (const int32_t r = InjectedCreateFailure(driver, levels, count); r != kGpuOk) return r;
  if (window == nullptr) return kGpuErrInvalidArg;
  void* context = Window_Ops().createGLContext(window);
  if (context == nullptr) return kGpuErrUnsupported;
  // The version is ten times the major number plus the minor, so 33 means OpenGL 3.3. The query
  // needs a current context, so createGLContext must leave the new one current.
  if (epoxy_gl_version() < 33) {
    Window_Ops().deleteGLContext(context);
    return kGpuErrUnsupported;
  }
  // OpenGL 4.x with 16k textures stands for level 11_0; 3.3 for 10_1.
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  // Both conditions are needed for the higher level: version 4.6 with 16384-pixel textures gives
  // 11_0, but with 8192 it gives 10_1, as does any 3.3 context.
  const int32_t highest = epoxy_gl_version() >= 40 && maxTexture >= 16384 ? kGpuLevel11_0 : kGpuLevel10_1;
  int32_t picked = 0;
  if (const int32_t r = PickLevel(levels, count, highest, &picked); r != kGpuOk) {
    Window_Ops().makeCurrent(window, nullptr);
    Window_Ops().deleteGLContext(context);
    return r;
  }
  // A new device starts with the removed state cleared. The flag is shared by all devices here,
  // and while it is set their creating and mapping calls fail.
  g_removedReason = 0;
  auto core = std::make_shared<GlCore>();
  core->window = window;
  core->context = context;
  *device = new GlDevice(core, picked);
  if (level != nullptr) *level = picked;
  return kGpuOk;
}

}  // namespace plat::gpu_detail
