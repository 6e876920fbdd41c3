// User shader programs and uniforms: see Shader.h.
#include "gfx/Shader.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/Code_Error.h"
#include "core/Console.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Lights.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"

using plat::GpuResource;
using plat::GpuShader;

namespace {

// Turns shader blobs into programs, tracks which shader the script has chosen and delivers uniform
// values to the GPU. ShaderPart_Read parses a blob, Shader_Prepare makes a program from two parts,
// and an entry then refers to it by its index in g_programs. Choosing a shader only marks it
// pending; Shader_Apply makes it current, and the uniform setters call that first when the two
// differ. Values are written to a CPU copy of each constant buffer and reach the device when
// Shader_BindForDraw binds the program. Device objects can be dropped and rebuilt from the stored
// parts without changing program indices.
std::vector<ShaderProgram*> g_programs;
ShaderEntry* g_current = nullptr;
ShaderEntry* g_pending = nullptr;
// True while g_pending and g_current are different entries; whoever changes either pointer must
// keep this in step.
bool g_differ = false;
uint32_t g_baseStage = 0;

constexpr uint32_t kTypeMatrix = 5;
constexpr const char* kBaseTexture = "qv_BaseTexture";

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A NUL-terminated name at offset o of the blob ("" for 0); false when it runs past the end.
bool ReadName(const uint8_t* blob, uint32_t size, uint32_t o, std::string* out) {
  out->clear();
  if (o == 0) return true;
  if (o >= size) return false;
  // The search stops at the end of the blob, so a name without a terminator is rejected instead of
  // being read past the data.
  const void* end = std::memchr(blob + o, 0, size - o);
  if (end == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(blob + o));
  return true;
}

// True when count entries of `bytes` each fit at offset o.
bool TableFits(uint32_t size, uint32_t o, uint32_t count, uint32_t bytes) {
  // The sum is taken in 64 bits: 0x20000000 entries of 32 bytes would wrap to 0 in 32 bits and
  // appear to fit. An empty table passes whatever its offset, since no entry of it is read.
  return count == 0 || (uint64_t{o} + uint64_t{count} * bytes <= size);
}

// Gives the 1-based position in the list, ignoring case: "COLOR" is 2 and "TEXCOORD" is 4. An
// unknown semantic is treated as TEXCOORD.
int32_t Usage(const std::string& semantic) {
  static const char* const kNames[] = {"POSITION", "COLOR",     "NORMAL",     "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                       "PSIZE",    "TANGENT",   "BINORMAL",   "TESSFACTOR", "POSITIONT", "FOG"};
  for (int32_t i = 0; i < 12; ++i)
    if (strcasecmp(semantic.c_str(), kNames[i]) == 0) return i + 1;
  return 4;
}

// Names by slot for the gpu layer's bindings.
struct Bindings {
  std::vector<const char*> cbs, samplers;
  plat::GpuShaderBindings b;
  // The arrays are indexed by slot, with null for unused ones: buffers in slots 0 and 2 give three
  // entries, the middle one null. The names point into the part's strings and b points into this
  // object's vectors, so both the part and this object must outlive the use of b.
  explicit Bindings(const ShaderPart& part) {
    for (const auto& cb : part.constantBuffers) {
      if (cb.slot >= 14) continue;
      if (cbs.size() <= cb.slot) cbs.resize(cb.slot + 1, nullptr);
      cbs[cb.slot] = cb.name.c_str();
    }
    for (const auto& s : part.samplers) {
      if (s.slot >= 16) continue;
      if (samplers.size() <= s.slot) samplers.resize(s.slot + 1, nullptr);
      samplers[s.slot] = s.name.c_str();
    }
    b.constantBuffers = cbs.data();
    b.constantBufferCount = static_cast<uint32_t>(cbs.size());
    b.samplers = samplers.data();
    b.samplerCount = static_cast<uint32_t>(samplers.size());
  }
};

// Rounds up to whole 16-byte registers: 20 becomes 32, 16 stays 16 and 0 stays 0.
size_t RegisterBytes(uint32_t size) { return (size_t{size} + 15) / 16 * 16; }

// Leaves vertexPart and pixelPart alone, as CreateDeviceObjects needs them to build everything
// again. Pointers are nulled and lists emptied, so a second call does no harm.
void ReleaseDeviceObjects(ShaderProgram* p) {
  if (p->vertexShader != nullptr) p->vertexShader->Release();
  if (p->pixelShader != nullptr) p->pixelShader->Release();
  p->vertexShader = p->pixelShader = nullptr;
  for (auto& cb : p->constantBuffers)
    if (cb.buffer != nullptr) cb.buffer->Release();
  p->constantBuffers.clear();
  p->samplers.clear();
  p->uniforms.clear();
  p->inputs.clear();
  p->layouts.Release();
}

// Shaders, constant buffers and lists of a program from its parts: 0, -1 (vertex) or -2 (pixel).
int32_t CreateDeviceObjects(ShaderProgram* p, std::string* log) {
  const ShaderPart* parts[2] = {&p->vertexPart, &p->pixelPart};
  // Vertex buffers go in first and pixel buffers after them; the variable loop below relies on
  // that order. Each copy starts as zeros and dirty, so the first bind uploads it even if no
  // uniform was set.
  for (int32_t stage = 0; stage < 2; ++stage)
    for (const auto& cb : parts[stage]->constantBuffers)
      // The device buffer is a whole number of 16-byte registers and each upload copies all of
      // it: the CPU copy has that size too, whatever size the part gives.
      p->constantBuffers.push_back({cb.slot, cb.size, stage == 1, std::vector<uint8_t>(RegisterBytes(cb.size), 0), nullptr, true});
  // Without a device the lists are still built, so uniforms can be looked up and set, but the
  // shader pointers stay null and BindUserShader refuses the program.
  if (GR_D3D_Device != nullptr) {
    Bindings vb(p->vertexPart), pb(p->pixelPart);
    if (GR_D3D_Device->CreateVertexShader(p->vertexPart.bytecode.c_str(), &vb.b, &p->vertexShader) != plat::kGpuOk) {
      if (log != nullptr) *log = plat::Gpu_LastShaderLog();
      ReleaseDeviceObjects(p);
      return -1;
    }
    if (GR_D3D_Device->CreatePixelShader(p->pixelPart.bytecode.c_str(), &pb.b, &p->pixelShader) != plat::kGpuOk) {
      if (log != nullptr) *log = plat::Gpu_LastShaderLog();
      ReleaseDeviceObjects(p);
      return -2;
    }
    for (auto& cb : p->constantBuffers) {
      plat::GpuBufferDesc desc;
      desc.byteWidth = static_cast<uint32_t>(cb.copy.size());
      desc.bindFlags = plat::kGpuBindConstantBuffer;
      // A buffer of no bytes gets no device object; ShaderProgram_ApplyConstantBuffers skips
      // entries whose buffer is null.
      if (desc.byteWidth == 0) continue;
      const int32_t hr = GR_D3D_Device->CreateBuffer(desc, nullptr, &cb.buffer);
      // A failed buffer is reported but does not fail the program; its uniforms still accept
      // values, which are then not uploaded.
      if (hr != plat::kGpuOk) {
        Code_ReportError("Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                         static_cast<uint32_t>(hr), "GR_D3D_Device->CreateBuffer", __LINE__, "Shader.cpp");
        cb.buffer = nullptr;
      }
    }
  }
  const uint32_t vertexBuffers = static_cast<uint32_t>(p->vertexPart.constantBuffers.size());
  for (int32_t stage = 0; stage < 2; ++stage) {
    for (const auto& s : parts[stage]->samplers) p->samplers.push_back({s.name, s.slot, stage == 1});
  }
  for (int32_t stage = 0; stage < 2; ++stage) {
    const ShaderPart& part = *parts[stage];
    for (const auto& v : part.variables) {
      // The buffer number comes straight from the blob and is checked only here. A uniform's
      // handle is its position in the resulting list, after such variables have been left out.
      if (v.buffer >= part.constantBuffers.size()) continue;
      // A part numbers its buffers from 0, so pixel numbers are shifted past the vertex ones: with
      // 2 vertex buffers, pixel buffer 0 is entry 2.
      const uint32_t buffer = v.buffer + (stage == 1 ? vertexBuffers : 0);
      // A variable reaching past its buffer keeps only the bytes inside it.
      const uint32_t cbSize = p->constantBuffers[buffer].size;
      // This test must come before the subtraction, which would wrap for an offset past the end.
      // In a 32-byte buffer, a 16-byte variable at offset 24 keeps 8 bytes.
      if (v.offset > cbSize) continue;
      const uint32_t size = std::min(v.size, cbSize - v.offset);
      p->uniforms.push_back({v.name, buffer, v.offset, size, v.type, v.columns, v.rows, v.elements});
    }
  }
  for (const auto& in : p->vertexPart.inputs) p->inputs.push_back({Usage(in.semantic), in.index});
  return 0;
}

// Null without a user shader and also for an entry whose preparation failed, as its program stays
// at -1.
ShaderProgram* CurrentProgram() {
  if (g_current == nullptr || g_current->program < 0) return nullptr;
  return ShaderProgram_Get(g_current->program);
}

// Applies a pending shader first so values reach the shader the script set last.
ShaderProgram* TargetProgram(int32_t handle, const ShaderProgram::Uniform** uniform) {
  if (g_differ) Shader_Apply();
  ShaderProgram* p = CurrentProgram();
  // A handle of -1, the answer for a name that was not found, ends here without an error. A
  // non-null result also means g_current is set, which the callers rely on when they read its
  // type.
  if (handle < 0 || p == nullptr || static_cast<size_t>(handle) >= p->uniforms.size()) return nullptr;
  *uniform = &p->uniforms[handle];
  return p;
}

void UploadBuiltIns(ShaderEntry* e) {
  ShaderProgram* p = ShaderProgram_Get(e->program);
  if (p == nullptr) return;
  // An index of -1 means the shader does not declare that uniform. The sizes passed are those of
  // the full data; where the plain copy applies, a shorter uniform takes just the part that fits.
  if (e->uMatrices >= 0) ShaderProgram_SetUniformData(p, e->type, e->uMatrices, g_Matrices, sizeof g_Matrices);
  if (e->uAmbient >= 0) ShaderProgram_SetUniformData(p, e->type, e->uAmbient, g_Lights.deviceAmbient, 16);
  float dir[8][4], pos[8][4], col[8][4];
  for (int32_t i = 0; i < 8; ++i) {
    const ScriptLight& l = g_Lights.script[i];
    std::memcpy(dir[i], l.direction, 16);
    std::memcpy(pos[i], l.position, 16);
    // Multiplying by enabled turns a disabled light's colour into zeros, so its slot in the array
    // stays in place but adds no colour.
    for (int32_t k = 0; k < 4; ++k) col[i][k] = l.colour[k] * l.enabled;
  }
  if (e->uLightsDirection >= 0) ShaderProgram_SetUniformData(p, e->type, e->uLightsDirection, dir, sizeof dir);
  if (e->uLightsPosRange >= 0) ShaderProgram_SetUniformData(p, e->type, e->uLightsPosRange, pos, sizeof pos);
  if (e->uLightsColour >= 0) ShaderProgram_SetUniformData(p, e->type, e->uLightsColour, col, sizeof col);
  const int32_t on = g_Lights.lighting ? 1 : 0;
  if (e->uLightingEnabled >= 0) ShaderProgram_SetUniformData(p, e->type, e->uLightingEnabled, &on, 4);
}

bool UserShaderCurrent() { return g_current != nullptr; }

bool BindUserShader(int32_t format) {
  ShaderProgram* p = CurrentProgram();
  // All checks come before the first context call, so a false answer leaves the bound state as it
  // was. Testing the vertex shader is enough: when the pixel shader cannot be created,
  // CreateDeviceObjects releases the vertex shader too.
  if (p == nullptr || GR_D3D_Context == nullptr || p->vertexShader == nullptr) return false;
  plat::GpuInputLayout* layout = Shader_CreateInputLayout(format, &p->layouts, p->inputs.data(),
                                                          static_cast<uint32_t>(p->inputs.size()), p->vertexShader);
  if (layout == nullptr) return false;
  GR_D3D_Context->IASetInputLayout(layout);
  GR_D3D_Context->VSSetShader(p->vertexShader);
  GR_D3D_Context->PSSetShader(p->pixelShader);
  ShaderProgram_ApplyConstantBuffers(p);
  return true;
}

}  // namespace

bool Shader_UserShaderCurrent() { return UserShaderCurrent(); }
bool Shader_BindForDraw(int32_t format) { return BindUserShader(format); }

// Fills out from the blob's header and tables. On false, out may hold the entries read so far and
// must not be used.
bool ShaderPart_Read(const uint8_t* blob, uint32_t size, ShaderPart* out) {
  *out = ShaderPart{};
  if (blob == nullptr || size < 52) return false;
  out->word0 = U32(blob);
  const uint32_t cbCount = U32(blob + 4), varCount = U32(blob + 8), samplerCount = U32(blob + 12);
  const uint32_t inputCount = U32(blob + 20), codeSize = U32(blob + 24);
  const uint32_t cbOff = U32(blob + 28), varOff = U32(blob + 32), samplerOff = U32(blob + 36);
  const uint32_t inputOff = U32(blob + 44), codeOff = U32(blob + 48);
  // Once all four tables and the code are known to lie inside the blob, the loops below can read
  // their entries without further checks; only the name offsets still need one each.
  if (!TableFits(size, cbOff, cbCount, 20) || !TableFits(size, varOff, varCount, 32) ||
      !TableFits(size, samplerOff, samplerCount, 12) || !TableFits(size, inputOff, inputCount, 20) ||
      uint64_t{codeOff} + codeSize > size)
    return false;
  for (uint32_t i = 0; i < cbCount; ++i) {
    const uint8_t* e = blob + cbOff + i * 20;
    ShaderPart::ConstantBuffer cb;
    if (!ReadName(blob, size, U32(e), &cb.name)) return false;
    cb.slot = U32(e + 4);
    cb.size = U32(e + 16);
    out->constantBuffers.push_back(std::move(cb));
  }
  for (uint32_t i = 0; i < varCount; ++i) {
    const uint8_t* e = blob + varOff + i * 32;
    ShaderPart::Variable v;
    if (!ReadName(blob, size, U32(e), &v.name)) return false;
    v.buffer = U32(e + 4), v.offset = U32(e + 8), v.size = U32(e + 12), v.type = U32(e + 16);
    v.columns = U32(e + 20), v.rows = U32(e + 24), v.elements = U32(e + 28);
    out->variables.push_back(std::move(v));
  }
  for (uint32_t i = 0; i < samplerCount; ++i) {
    const uint8_t* e = blob + samplerOff + i * 12;
    ShaderPart::Sampler s;
    if (!ReadName(blob, size, U32(e), &s.name)) return false;
    s.slot = U32(e + 4);
    out->samplers.push_back(std::move(s));
  }
  for (uint32_t i = 0; i < inputCount; ++i) {
    const uint8_t* e = blob + inputOff + i * 20;
    ShaderPart::Input in;
    if (!ReadName(blob, size, U32(e), &in.semantic)) return false;
    in.index = U32(e + 4);
    out->inputs.push_back(std::move(in));
  }
  const char* code = reinterpret_cast<const char*>(blob + codeOff);
  // The code ends at its first NUL or after codeSize bytes, whichever comes first, so it needs no
  // terminator in the blob.
  out->bytecode.assign(code, strnlen(code, codeSize));
  return true;
}

// Keeps its own copies of both parts, so the caller's may go away and ShaderProgram_RecreateAll
// can still rebuild. Answers the program's index, or the negative stage code with nothing added to
// the list.
int32_t ShaderProgram_Create(const ShaderPart& vertex, const ShaderPart& pixel, std::string* log) {
  auto* p = new ShaderProgram;
  p->vertexPart = vertex;
  p->pixelPart = pixel;
  const int32_t r = CreateDeviceObjects(p, log);
  if (r != 0) {
    // CreateDeviceObjects has already released what it made, so only the record itself is left to
    // delete.
    delete p;
    return r;
  }
  g_programs.push_back(p);
  return static_cast<int32_t>(g_programs.size() - 1);
}

// The list keeps ownership of the program. An index stays good until ShaderProgram_FreeAll,
// because programs are only ever appended.
ShaderProgram* ShaderProgram_Get(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < g_programs.size() ? g_programs[index] : nullptr;
}

bool Shader_Prepare(ShaderEntry* e) {
  // Set first so that each failing return below leaves the entry without a program.
  e->program = -1;
  if (e->hasVertex != e->hasPixel) {
    e->hasError = true;
    e->error = e->hasVertex ? e->vertexMessage : e->pixelMessage;
    e->errorStage = e->hasVertex ? 0 : 1;
    return false;
  }
  // A shader with neither stage is not reported as an error: hasError stays as it was and the
  // entry just has no program.
  if (!e->hasVertex || e->vertexPart == nullptr || e->pixelPart == nullptr) return false;
  std::string log;
  const int32_t r = ShaderProgram_Create(*e->vertexPart, *e->pixelPart, &log);
  if (r < 0) {
    e->hasError = true;
    e->errorStage = r == -1 ? 0 : 1;
    e->error = r == -1 ? "Vertex shader not compatible with this device" : "Pixel shader not compatible with this device";
    if (!log.empty()) e->error += "\n" + log;
    return false;
  }
  // Must be stored before the lookups below, since Shader_GetUniformIndex finds the uniforms
  // through this index.
  e->program = r;
  const ShaderProgram* p = g_programs[r];
  const std::string prefixed = std::string("sampler__") + kBaseTexture;
  // The first match wins, and vertex samplers are listed before pixel ones. With no match
  // baseTextureSlot keeps its earlier value.
  for (const auto& s : p->samplers) {
    if (s.name == kBaseTexture || s.name == prefixed) {
      e->baseTextureSlot = static_cast<int32_t>(s.slot);
      break;
    }
  }
  e->uMatrices = Shader_GetUniformIndex(e, "qv_Matrices");
  e->uLightsDirection = Shader_GetUniformIndex(e, "qv_Lights_Direction");
  e->uLightsPosRange = Shader_GetUniformIndex(e, "qv_Lights_PosRange");
  e->uLightsColour = Shader_GetUniformIndex(e, "qv_Lights_Colour");
  e->uAmbient = Shader_GetUniformIndex(e, "qv_AmbientColour");
  e->uLightingEnabled = Shader_GetUniformIndex(e, "qv_LightingEnabled");
  return true;
}

// Accepts the name with or without a leading underscore. When both stages declare it, the vertex
// uniform is found, because it comes first in the list.
int32_t Shader_GetUniformIndex(const ShaderEntry* e, const char* name) {
  if (e == nullptr || name == nullptr) return -1;
  const ShaderProgram* p = ShaderProgram_Get(e->program);
  if (p == nullptr) return -1;
  const std::string under = std::string("_") + name;
  for (size_t i = 0; i < p->uniforms.size(); ++i)
    if (p->uniforms[i].name == name || p->uniforms[i].name == under) return static_cast<int32_t>(i);
  return -1;
}

// Answers the texture slot and not a position in the list, unlike Shader_GetUniformIndex.
int32_t Shader_GetSamplerIndex(const ShaderEntry* e, const char* name) {
  if (e == nullptr || name == nullptr) return -1;
  const ShaderProgram* p = ShaderProgram_Get(e->program);
  if (p == nullptr) return -1;
  const std::string prefixed = std::string("sampler__") + name;
  for (const auto& s : p->samplers)
    if (s.name == name || s.name == prefixed) return static_cast<int32_t>(s.slot);
  return -1;
}

namespace {

// Writes the transpose of the 4 x 4 float matrix at src to dst (either may be unaligned). Rows go
// in and out whole: a row written a float at a time and read back as one would wait on its stores.
void TransposeMatrix(uint8_t* dst, const uint8_t* src) {
#if defined(__SSE2__)
  // All four rows are loaded before the first store, so dst may be the same memory as src. The
  // float at index 1 ends up at index 4.
  __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(src));
  __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(src + 16));
  __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(src + 32));
  __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float*>(src + 48));
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(reinterpret_cast<float*>(dst), r0);
  _mm_storeu_ps(reinterpret_cast<float*>(dst + 16), r1);
  _mm_storeu_ps(reinterpret_cast<float*>(dst + 32), r2);
  _mm_storeu_ps(reinterpret_cast<float*>(dst + 48), r3);
#else
  float in[16], out[16];
  std::memcpy(in, src, 64);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) out[r * 4 + c] = in[c * 4 + r];
  std::memcpy(dst, out, 64);
#endif
}

}  // namespace

// Writes b bytes of data into the CPU copy and marks the buffer for upload; nothing reaches the
// device here. The data is laid out in one of three ways, depending on the uniform's shape.
bool ShaderProgram_SetUniformData(ShaderProgram* p, int32_t type, uint32_t index, const void* data, uint32_t b) {
  if (p == nullptr || index >= p->uniforms.size()) return false;
  const ShaderProgram::Uniform& u = p->uniforms[index];
  ShaderProgram::ConstantBuffer& cb = p->constantBuffers[u.buffer];
  uint8_t* dst = cb.copy.data() + u.offset;
  const auto* src = static_cast<const uint8_t*>(data);
  // Elements of an array each start on a 16-byte register, while the caller's values are packed,
  // so narrow ones are spread out. For a three-column array, per is 12 and element 1 moves from
  // byte 12 to byte 16.
  if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
    const uint32_t per = u.columns * 4;
    const uint32_t n = per == 0 ? 0 : b / per;
    if (n < 1) {
      if (OutputConsole != nullptr) OutputConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    // The last element needs only its own bytes and no padding: four elements of 12 bytes need 4 *
    // 16 - 16 + 12 = 60.
    if (uint64_t{n} * 16 - 16 + per > u.size) {
      if (OutputConsole != nullptr) OutputConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) std::memcpy(dst + 16 * i, src + per * i, per);
    const uint32_t rest = b - n * per;
    // Leftover values start one more, incomplete element. Five floats for a two-column array of
    // three fill two elements and put the last 4 bytes at offset 32.
    if (rest > 0 && n * 16 < u.size) std::memcpy(dst + 16 * n, src + per * n, std::min(rest, u.size - n * 16));
  } else if (u.columns == 4 && u.rows == 4 && u.type == kTypeMatrix && type == 1) {
    // Whole matrices only, limited by both the data and the uniform; a trailing part of a matrix
    // is ignored.
    const uint32_t count = std::min(b / 64, u.size / 64);
    for (uint32_t m = 0; m < count; ++m) TransposeMatrix(dst + 64 * m, src + 64 * m);
  } else {
    std::memcpy(dst, src, std::min(b, u.size));
  }
  cb.dirty = true;
  return true;
}

void ShaderProgram_ApplyConstantBuffers(ShaderProgram* p) {
  if (p == nullptr || GR_D3D_Context == nullptr) return;
  for (auto& cb : p->constantBuffers) {
    if (cb.buffer == nullptr) continue;
    // Binding happens on each call, but the upload only after a change. It sends the whole copy,
    // which has the same rounded size as the device buffer.
    if (cb.dirty) {
      GR_D3D_Context->UpdateSubresource(cb.buffer, 0, nullptr, cb.copy.data(), 0);
      cb.dirty = false;
    }
    if (cb.pixel) GR_D3D_Context->PSSetConstantBuffers(cb.slot, 1, &cb.buffer);
    else GR_D3D_Context->VSSetConstantBuffers(cb.slot, 1, &cb.buffer);
  }
}

// The programs stay in the list with their parts, so indices held by entries remain good. Until
// ShaderProgram_RecreateAll runs, the uniform lists are empty and setters find no target.
void ShaderProgram_ReleaseAll() {
  for (ShaderProgram* p : g_programs) ReleaseDeviceObjects(p);
}

// The lists are rebuilt from the same parts in the same order, so uniform handles given out
// earlier still fit. Values do not survive: each copy starts from zeros again. A program that
// fails stays at its index, empty.
void ShaderProgram_RecreateAll() {
  for (ShaderProgram* p : g_programs) {
    ReleaseDeviceObjects(p);
    if (CreateDeviceObjects(p, nullptr) != 0) ReleaseDeviceObjects(p);
  }
}

void ShaderProgram_FreeAll() {
  for (ShaderProgram* p : g_programs) {
    ReleaseDeviceObjects(p);
    delete p;
  }
  g_programs.clear();
  // Forgets the chosen entries, whose program indices no longer lead to anything.
  Shader_ResetState();
}

bool Shader_SetUniformF(int32_t handle, int32_t count, const float* values) {
  const ShaderProgram::Uniform* u = nullptr;
  ShaderProgram* p = TargetProgram(handle, &u);
  if (p == nullptr) return false;
  // Callers may pass any count; it is cut to the range 0 to 4, the floats of a single register.
  // True means a target uniform was found, even if the data was then refused.
  count = std::clamp(count, 0, 4);
  ShaderProgram_SetUniformData(p, g_current->type, handle, values, count * 4);
  return true;
}

bool Shader_SetUniformI(int32_t handle, int32_t count, const int32_t* values) {
  const ShaderProgram::Uniform* u = nullptr;
  ShaderProgram* p = TargetProgram(handle, &u);
  if (p == nullptr) return false;
  count = std::clamp(count, 0, 4);
  ShaderProgram_SetUniformData(p, g_current->type, handle, values, count * 4);
  return true;
}

namespace {
void SetArray(int32_t handle, int32_t count, const void* values, const char* builtin) {
  const ShaderProgram::Uniform* u = nullptr;
  ShaderProgram* p = TargetProgram(handle, &u);
  if (p == nullptr || count < 0) return;
  // Compares numbers, not bytes: a 1 x 3 uniform of 4 elements takes up to 12 values and refuses
  // 13. Elements of 0 marks a uniform that is no array and counts as 1.
  if (uint64_t{u->rows} * u->columns * std::max(u->elements, 1u) < static_cast<uint64_t>(count)) {
    Code_ReportError("%s: Array too large for shader", builtin);
    return;
  }
  ShaderProgram_SetUniformData(p, g_current->type, handle, values, static_cast<uint32_t>(count) * 4);
}
}  // namespace

void Shader_SetUniformFArray(int32_t handle, int32_t count, const float* values) {
  SetArray(handle, count, values, "shader_set_uniform_f_array");
}
void Shader_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values) {
  SetArray(handle, count, values, "shader_set_uniform_i_array");
}

void Shader_SetUniformMatrices(int32_t handle, int32_t n, const float* values) {
  const ShaderProgram::Uniform* u = nullptr;
  ShaderProgram* p = TargetProgram(handle, &u);
  if (p == nullptr || n < 0) return;
  // Each matrix is 16 floats, 64 bytes. More matrices than the uniform holds are cut off in
  // ShaderProgram_SetUniformData.
  ShaderProgram_SetUniformData(p, g_current->type, handle, values, static_cast<uint32_t>(n) * 64);
}

void Shader_SetPending(ShaderEntry* s) {
  if (s == g_pending) return;
  g_pending = s;
  // Going back to the current shader before anything was applied clears the flag: with A current,
  // choosing B and then A leaves nothing to apply, so the vertex batch need not be flushed.
  g_differ = s != g_current;
}

void Shader_Apply() {
  // Has to come before g_current changes, so that vertices collected so far are flushed while the
  // old shader is still current.
  VertexBuilder_Flush();
  g_current = g_pending;
  g_differ = false;
  if (g_current == nullptr) {
    g_baseStage = 0;
    return;
  }
  // Reported each time the shader is applied, and the entry still becomes current. With no program
  // behind it, UploadBuiltIns does nothing and BindUserShader answers false.
  if (g_current->hasError) {
    Code_ReportError("Shader %s (%s stage): %s", g_current->name.c_str(), g_current->errorStage == 0 ? "vertex" : "pixel",
                     g_current->error.c_str());
  }
  g_baseStage = g_current->baseTextureSlot >= 0 ? static_cast<uint32_t>(g_current->baseTextureSlot) : 0;
  UploadBuiltIns(g_current);
}

ShaderEntry* Shader_Current() { return g_current; }
ShaderEntry* Shader_Pending() { return g_pending; }
bool Shader_PendingDiffers() { return g_differ; }
uint32_t Shader_BaseTextureStage() { return g_current != nullptr ? g_baseStage : 0; }

// Refreshes only the CPU copy of the current shader's matrices; the next bind sends it to the
// device. Built-in values are otherwise written only when a shader is applied.
void Shader_UploadMatrices() {
  if (g_current == nullptr || g_current->uMatrices < 0) return;
  if (ShaderProgram* p = ShaderProgram_Get(g_current->program))
    ShaderProgram_SetUniformData(p, g_current->type, g_current->uMatrices, g_Matrices, sizeof g_Matrices);
}

// Drops both entries without flushing the vertex builder, unlike Shader_Apply.
void Shader_ResetState() {
  g_current = g_pending = nullptr;
  g_differ = false;
  g_baseStage = 0;
}
