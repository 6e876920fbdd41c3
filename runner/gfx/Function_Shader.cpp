// Function_Shader: the SHDR chunk reader, the shader table and the shader builtins.
#include "gfx/Function_Shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/IBuffer.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"

using builtins::SetReal;

namespace {

// The fixed part of a record is these eleven 32-bit words, 44 bytes in all; the attribute name
// references follow from byte 44, then the extension words when the type word's top bit is set.
constexpr uint32_t kRecordWords = 11;  // name, type, six references, two parts, attribute count

// An entry and the parts it owns.
struct TableEntry {
  // ReadRecord points the entry's vertexPart and pixelPart at the two members below, so an entry
  // must not be copied or moved away from its TableEntry while those pointers are in use.
  ShaderEntry entry;
  ShaderPart vertex, pixel;
};
// A shader's handle is its position here. Each element is allocated on its own, so ShaderEntry
// pointers stay good while the vector grows during a load; they dangle once Shader_FreeAll clears
// it.
std::vector<std::unique_ptr<TableEntry>> g_table;

// True when `bytes` bytes at file offset `offset` lie inside the chunk.
bool InChunk(const ChunkData& chunk, uint64_t offset, uint64_t bytes) {
  const uint64_t start = chunk.FileOffset(0), end = start + chunk.size();
  // Offsets count from the start of the file, not of the chunk. Testing offset <= end first keeps
  // end - offset from wrapping, and comparing bytes with that remainder avoids an offset + bytes
  // sum that could overflow.
  return offset >= start && offset <= end && bytes <= end - offset;
}

// The compiler's message of a lone part: a NUL-terminated text inside the chunk.
bool LoneMessage(const ChunkData& chunk, uint32_t offset, const char* name, std::string* out) {
  const uint64_t end = chunk.FileOffset(0) + chunk.size();
  // The search length end - offset is only meaningful once InChunk has passed, hence the
  // conditional. The search stops at the chunk's end, so a text whose terminator lies beyond it is
  // refused rather than read on.
  const void* nul = InChunk(chunk, offset, 1) ? std::memchr(chunk.image().base + offset, 0, end - offset) : nullptr;
  if (nul == nullptr) return chunk.Fail("shader %s: its message at %u has no end inside the chunk", name, offset);
  *out = reinterpret_cast<const char*>(chunk.image().base + offset);
  return true;
}

// Every constant buffer of a program gets a zeroed copy of its size and a device buffer: a size
// past the end of the last variable the part places in it (rounded up to a 16-byte register), or
// past what the device binds, is refused before anything of that size is made.
bool CheckConstantBuffers(const ChunkData& chunk, const char* name, const ShaderPart& part) {
  // Holds, per constant buffer, the end in bytes of the furthest variable placed in it. A variable
  // naming a buffer the part doesn't have is passed over, and the 64-bit sum of offset and size
  // cannot wrap.
  std::vector<uint64_t> ends(part.constantBuffers.size(), 0);
  for (const ShaderPart::Variable& v : part.variables)
    if (v.buffer < ends.size()) ends[v.buffer] = std::max(ends[v.buffer], uint64_t{v.offset} + v.size);
  // Without a device yet, the platform's constant stands in for the device's own limit, so parts
  // can be checked before the device exists.
  const uint32_t limit = GR_D3D_Device != nullptr ? GR_D3D_Device->MaxConstantBufferBytes() : plat::kGpuMaxConstantBufferBytes;
  for (size_t i = 0; i < ends.size(); ++i) {
    const ShaderPart::ConstantBuffer& cb = part.constantBuffers[i];
    // Variables ending at byte 20 give (20 + 15) / 16 * 16 = 32, so a declared size of 32 passes
    // and 48 is refused. A buffer without variables has an end of 0 and passes only with size 0.
    const uint64_t covered = (ends[i] + 15) / 16 * 16;
    if (cb.size > covered)
      return chunk.Fail("shader %s: constant buffer \"%s\" of %u bytes reaches past its variables (%llu bytes)", name,
                        cb.name.c_str(), cb.size, static_cast<unsigned long long>(covered));
    if (cb.size > limit)
      return chunk.Fail("shader %s: constant buffer \"%s\" of %u bytes is larger than the device's %u", name,
                        cb.name.c_str(), cb.size, limit);
  }
  return true;
}

// A part blob at a file offset; its tables and source must lie inside the chunk.
bool ReadPart(const ChunkData& chunk, uint32_t offset, const char* name, ShaderPart* out) {
  const uint64_t end = chunk.FileOffset(0) + chunk.size();
  if (!InChunk(chunk, offset, 1)) return chunk.Fail("shader %s: part at %u lies outside the chunk", name, offset);
  // A blob's own length isn't known here, so the reader is given everything up to the chunk's end
  // as its bound. The subtraction relies on the InChunk test just before it.
  if (!ShaderPart_Read(chunk.image().base + offset, static_cast<uint32_t>(end - offset), out))
    return chunk.Fail("shader %s: a part's sizes or offsets leave the chunk", name);
  return CheckConstantBuffers(chunk, name, *out);
}

// A record, its attribute names and extension words lie inside the chunk, as do its parts.
bool ReadRecord(const ChunkData& chunk, uint32_t offset, TableEntry* t) {
  uint8_t* rec = nullptr;
  if (!chunk.Record(offset, kRecordWords * 4, "shader record", &rec)) return false;
  // The eleven fixed words are checked against this chunk's bounds before the first of them is
  // read through rec.
  if (!InChunk(chunk, offset, kRecordWords * 4)) return chunk.Fail("shader record at %u lies outside the chunk", offset);
  ShaderEntry& e = t->entry;
  const char* name = nullptr;
  if (!chunk.Text(GameData_ReadU32(rec), "shader name", &name)) return false;
  e.name = name != nullptr ? name : "";
  const uint32_t typeWord = GameData_ReadU32(rec + 4);
  // The top bit of this word only flags extension words and is masked off the type: 0x80000001 is
  // type 1 with an extension.
  e.type = static_cast<int32_t>(typeWord & 0x7FFFFFFFu);
  for (int32_t i = 0; i < 6; ++i) e.otherRefs[i] = GameData_ReadU32(rec + 8 + 4 * i);
  const uint32_t vertex = GameData_ReadU32(rec + 32), pixel = GameData_ReadU32(rec + 36);
  const uint32_t attributes = GameData_ReadU32(rec + 40);
  const bool extended = (typeWord & 0x80000000u) != 0;
  // Counted in 64 bits, so a huge attribute count from the file cannot wrap to a small size and
  // slip past the check. The extra 1 is the extension's version word, which must be inside the
  // chunk before it is read.
  const uint64_t words = kRecordWords + uint64_t{attributes} + (extended ? 1 : 0);
  if (!InChunk(chunk, offset, words * 4))
    return chunk.Fail("shader %s: %u attributes, more than its record holds", e.name.c_str(), attributes);
  for (uint32_t i = 0; i < attributes; ++i) {
    const char* a = nullptr;
    if (!chunk.Text(GameData_ReadU32(rec + 44 + 4 * uint64_t{i}), "shader attribute", &a)) return false;
    e.attributes.emplace_back(a != nullptr ? a : "");
  }
  if (extended) {
    const uint8_t* ext = rec + 44 + 4 * uint64_t{attributes};
    const uint32_t version = GameData_ReadU32(ext);
    // The words that follow the version word, by version. With 2 attributes and version 1, words
    // is 11 + 2 + 1 = 14, and the record must hold 14 + 8 = 22 words, or 88 bytes.
    const uint32_t extra = version >= 2 ? 12 : version >= 1 ? 8 : 0;
    if (!InChunk(chunk, offset, (words + extra) * 4))
      return chunk.Fail("shader %s: extension words outside the chunk", e.name.c_str());
    // Runs to extra inclusive because word 0 is the version itself: version 0 stores 1 word,
    // version 1 stores 9 and version 2 or later stores 13.
    for (uint32_t i = 0; i <= extra; ++i) e.extension.push_back(GameData_ReadU32(ext + 4 * i));
  }
  e.hasVertex = vertex != 0;
  e.hasPixel = pixel != 0;
  // What the two references mean depends on both being there. Together they lead to part blobs; a
  // lone one leads to a compiler message text instead, and must not be parsed as a part. With
  // neither, the record is still accepted and keeps its place in the table.
  if (e.hasVertex && e.hasPixel) {
    if (!ReadPart(chunk, vertex, e.name.c_str(), &t->vertex) || !ReadPart(chunk, pixel, e.name.c_str(), &t->pixel))
      return false;
    e.vertexPart = &t->vertex;
    e.pixelPart = &t->pixel;
  } else if (e.hasVertex) {
    if (!LoneMessage(chunk, vertex, e.name.c_str(), &e.vertexMessage)) return false;
  } else if (e.hasPixel) {
    if (!LoneMessage(chunk, pixel, e.name.c_str(), &e.pixelMessage)) return false;
  }
  return true;
}

// ---- builtins ------------------------------------------------------------------------------

int32_t Int(int32_t argc, RValue* args, int32_t i) { return i < argc ? Code_GetArgInt32(args, i) : 0; }

// True means the handle was bad and has been reported, so callers return at once; they set their
// result beforehand to have a defined value on that path.
bool IllegalHandle(int32_t h) {
  if (Shader_IsValid(h)) return false;
  Code_ReportError("Illegal shader handle");
  return true;
}

// Applies a pending shader after the batch is flushed, so values reach the shader set last.
void BeforeUniform() {
  VertexBuilder_Flush();
  if (Shader_PendingDiffers()) Shader_Apply();
}

// Selecting the shader that is already pending does nothing. Otherwise the new one becomes pending
// first, since Shader_PendingDiffers and Shader_Apply take no argument and work from that state.
// Null means no shader.
void Select(ShaderEntry* s) {
  if (s == Shader_Pending()) return;
  Shader_SetPending(s);
  if (Shader_PendingDiffers()) Shader_Apply();
}

void F_ShaderSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) { Shader_SetDirect(Int(argc, args, 0)); }

void F_ShaderReset(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Shader_ResetDirect(); }

void F_ShaderCurrent(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  // Answers with the pending shader, the one last selected, whether or not it has been applied; -1
  // when none is selected.
  SetReal(result, Shader_Pending() != nullptr ? Shader_Pending()->index : -1);
}

void F_ShaderGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t h = Int(argc, args, 0);
  if (!Shader_IsValid(h)) {
    Code_ReportError("Illegal shader index %d", h);
    return;
  }
  Code_SetString(result, Shader_GetName(h));
}

void F_ShaderIsCompiled(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  const int32_t h = Int(argc, args, 0);
  if (IllegalHandle(h)) return;
  SetReal(result, Shader_Get(h)->hasError ? 0 : 1);
}

void F_ShadersAreSupported(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, 1); }

// One body serves both the uniform and the sampler lookup, with the lookup function as template
// argument. The result is -1 for an illegal handle; a missing name argument reaches the lookup as
// null.
template <int32_t (*Lookup)(const ShaderEntry*, const char*)>
void F_Lookup(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  const int32_t h = Int(argc, args, 0);
  if (IllegalHandle(h)) return;
  const char* name = argc > 1 ? Code_GetArgString(args, 1) : nullptr;
  SetReal(result, Lookup(Shader_Get(h), name));
}

void F_SetUniformF(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) { Shader_SetUniformFDirect(argc, args); }
void F_SetUniformI(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) { Shader_SetUniformIDirect(argc, args); }

// The array argument, or null after its report.
RefDynamicArrayOfRValue* ArrayArg(int32_t argc, RValue* args, int32_t minimum) {
  if (argc < 2 || RValue_GetKind(&args[1]) != kKindArray || args[1].pRefArray == nullptr) {
    Code_ReportError("Illegal argument type");
    return nullptr;
  }
  RefDynamicArrayOfRValue* a = args[1].pRefArray;
  if (a->m_length < minimum) {
    Code_ReportError("Illegal array count");
    return nullptr;
  }
  return a;
}

void F_SetUniformFArray(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The minimum of 1 refuses an empty array, so the setter below gets at least one value. The
  // whole array is converted before BeforeUniform flushes and applies.
  RefDynamicArrayOfRValue* a = ArrayArg(argc, args, 1);
  if (a == nullptr) return;
  std::vector<float> v(a->m_length);
  for (int32_t i = 0; i < a->m_length; ++i) v[i] = static_cast<float>(Code_GetArgReal(a->m_items, i));
  BeforeUniform();
  Shader_SetUniformFArray(Int(argc, args, 0), a->m_length, v.data());
}

void F_SetUniformIArray(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* a = ArrayArg(argc, args, 1);
  if (a == nullptr) return;
  std::vector<int32_t> v(a->m_length);
  for (int32_t i = 0; i < a->m_length; ++i) v[i] = Code_GetArgInt32(a->m_items, i);
  BeforeUniform();
  Shader_SetUniformIArray(Int(argc, args, 0), a->m_length, v.data());
}

void F_SetUniformFBuffer(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t handle = Int(argc, args, 0), index = Int(argc, args, 1);
  const int32_t offset = Int(argc, args, 2), count = Int(argc, args, 3);
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) {
    Code_ReportError("Illegal Buffer Index %d", index);
    return;
  }
  if (offset < 0) {
    Code_ReportError("Illegal Buffer Offset %d", offset);
    return;
  }
  // The offset is in bytes but the count is in 4-byte floats. In a 16-byte buffer, offset 4 with
  // count 3 ends at 4 + 12 = 16 and passes, while count 4 ends at 20 and is refused. The 64-bit
  // sum keeps a large count from overflowing.
  if (count <= 0 || int64_t{offset} + int64_t{count} * 4 > buffer->m_Size) {
    Code_ReportError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  std::vector<float> v(count);
  // Copied rather than read through a float pointer, because the script's byte offset need not be
  // a multiple of 4.
  std::memcpy(v.data(), buffer->m_pData + offset, size_t(count) * 4);
  BeforeUniform();
  Shader_SetUniformFArray(handle, count, v.data());
}

void F_SetUniformMatrix(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  float m[16];
  // The script passes only the handle; the value sent is the world matrix as it stands at the time
  // of the call.
  GR_GetMatrix(kMatrixWorld, m);
  BeforeUniform();
  Shader_SetUniformMatrices(Int(argc, args, 0), 1, m);
}

void F_SetUniformMatrixArray(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* a = ArrayArg(argc, args, 16);
  if (a == nullptr) return;
  // Only whole matrices are sent: 40 values make n = 2, so 32 are used and the last 8 are ignored.
  // The minimum of 16 passed to ArrayArg guarantees n is at least 1.
  const int32_t n = a->m_length / 16;
  std::vector<float> v(size_t(n) * 16);
  for (int32_t i = 0; i < n * 16; ++i) v[i] = static_cast<float>(Code_GetArgReal(a->m_items, i));
  BeforeUniform();
  Shader_SetUniformMatrices(Int(argc, args, 0), n, v.data());
}

// ---- texture stages ----

// Sampler stages a script can bind (the device's texture stages).
constexpr int32_t kTextureStages = 8;

bool Ready(int32_t id) { return GR_Texture_Prepare(id, false, false, false, true); }

// A script's texture value: a table id, or a page entry of the game data (any other address is
// never read). *id is the texture to use, -1 for none; false when the value names a page entry
// whose texture is not ready.
bool TextureOfValue(int64_t value, int32_t* id) {
  *id = -1;
  // A table id that isn't ready still returns true with *id at -1, so texture_set_stage clears the
  // stage. This differs from a page entry that isn't ready, which returns false and leaves the
  // stage as it was.
  if (value >= 0 && value < GR_Texture_Count()) {
    if (Ready(static_cast<int32_t>(value))) *id = static_cast<int32_t>(value);
    return true;
  }
  const TPageEntry* page = GR_Texture_FindPageEntry(value);
  // Without a page entry, -1 and other negative values count as "no texture" and return true. A
  // value at or above the table count is unknown and returns false.
  if (page == nullptr) return value == -1 || value < GR_Texture_Count();
  if (!Ready(page->tp)) return false;
  *id = page->tp;
  return true;
}

void F_TextureSetStage(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t stage = Int(argc, args, 0);
  const int64_t value = argc > 1 ? Code_GetArgNumberOrPointer(args, 1) : -1;
  // Vertices already batched must be drawn with the texture they were queued under, so the flush
  // comes before the binding changes.
  VertexBuilder_Flush();
  // A stage outside the device's stages is ignored (it would index past the stage tables).
  if (stage < 0 || stage >= kTextureStages) return;
  int32_t id = -1;
  if (!TextureOfValue(value, &id)) return;
  // An id of -1 leaves e null, and the stage is then set to no texture; this is how a script
  // clears a stage.
  const TextureEntry* e = id >= 0 ? GR_Texture_Get(id, false, false, false, true) : nullptr;
  Graphics::SetTexture(static_cast<uint32_t>(stage), e != nullptr ? e->object : nullptr);
}

template <bool kWidth>
void F_TextureGetTexel(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The result stays 1 when there is no usable texture: no argument, a value that resolves to
  // none, or an entry that cannot be fetched.
  SetReal(result, 1);
  int32_t id = -1;
  if (argc < 1 || !TextureOfValue(Code_GetArgNumberOrPointer(args, 0), &id) || id < 0) return;
  const TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
  if (e != nullptr) SetReal(result, kWidth ? e->texelWidth : e->texelHeight);
}

}  // namespace

// Replaces the whole table. The old shaders are freed first, so a malformed record leaves the
// table empty rather than half filled. A shader that merely fails to prepare doesn't fail the
// load.
bool Shader_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  Shader_FreeAll();
  const ChunkData chunk(GameData_Tag("SHDR"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "shader", &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t{i} * 4);
    // A zero offset takes no handle, so handles stay dense: with offsets A, 0, B the shader at B
    // gets handle 1, not 2.
    if (offset == 0) continue;
    auto t = std::make_unique<TableEntry>();
    if (!ReadRecord(chunk, offset, t.get())) {
      Shader_FreeAll();
      return false;
    }
    t->entry.index = static_cast<int32_t>(g_table.size());
    g_table.push_back(std::move(t));
  }
  for (auto& t : g_table) {
    ShaderEntry& e = t->entry;
    // Runs once every record has been read. A failed shader stays in the table, so the handles
    // after it don't shift, and shader_is_compiled answers 0 for it. If hasError is already set,
    // the error text it came with is kept.
    if (!Shader_Prepare(&e) && !e.hasError) {
      if (DebugConsole != nullptr)
        DebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", e.name.c_str());
      e.hasError = true;
      e.error = "Invalid shader";
    }
  }
  return true;
}

void Shader_InstallLoader() { GameData_SetChunkReader(GameData_Tag("SHDR"), Shader_Load); }

// The table is cleared last because the pending shader is a pointer to an entry inside it; the
// state and the programs are dealt with while the entries still exist. Pointers from Shader_Get
// must not be kept across this call.
void Shader_FreeAll() {
  Shader_ResetState();
  ShaderProgram_FreeAll();
  g_table.clear();
}

int32_t Shader_Find(const char* name) {
  if (name == nullptr) return -1;
  // An exact, case-sensitive comparison in handle order; of two shaders with the same name, the
  // one with the lower handle is found.
  for (const auto& t : g_table)
    if (t->entry.name == name) return t->entry.index;
  return -1;
}

bool Shader_IsValid(int32_t h) { return h >= 0 && static_cast<size_t>(h) < g_table.size(); }
ShaderEntry* Shader_Get(int32_t h) { return Shader_IsValid(h) ? &g_table[h]->entry : nullptr; }
int32_t Shader_Count() { return static_cast<int32_t>(g_table.size()); }
// The text belongs to the table entry and lasts until the next Shader_FreeAll, so a caller that
// needs it longer must copy it.
const char* Shader_GetName(int32_t h) { return Shader_IsValid(h) ? g_table[h]->entry.name.c_str() : "<undefined>"; }

void Shader_SetDirect(int32_t h) {
  if (h != -1 && !Shader_IsValid(h)) {
    Code_ReportError("Illegal shader handle");
    return;
  }
  // For -1, the one invalid handle let through, Shader_Get returns null, and Select takes that as
  // deselecting the shader.
  Select(Shader_Get(h));
}

void Shader_ResetDirect() {
  VertexBuilder_Flush();
  Select(nullptr);
}

void Shader_SetUniformFDirect(int32_t argc, RValue* args) {
  if (argc < 1) return;
  const int32_t handle = Code_GetArgInt32(args, 0);
  float v[4] = {};
  // The handle takes the first argument, so argc 3 gives n = 2 values. More than four values are
  // cut to the four that v holds.
  const int32_t n = std::min(argc - 1, 4);
  for (int32_t i = 0; i < n; ++i) v[i] = static_cast<float>(Code_GetArgReal(args, i + 1));
  BeforeUniform();
  Shader_SetUniformF(handle, n, v);
}

void Shader_SetUniformIDirect(int32_t argc, RValue* args) {
  if (argc < 1) return;
  const int32_t handle = Code_GetArgInt32(args, 0);
  int32_t v[4] = {};
  const int32_t n = std::min(argc - 1, 4);
  for (int32_t i = 0; i < n; ++i) v[i] = Code_GetArgInt32(args, i + 1);
  // Must come after the arguments are read and before the setter, so that batched vertices are
  // drawn with the old values and the new ones reach the shader now selected.
  BeforeUniform();
  Shader_SetUniformI(handle, n, v);
}

void InitShaderFunctions() {
  Function_Add("shader_set", F_ShaderSet, 1, true);
  Function_Add("shader_reset", F_ShaderReset, 1, true);
  Function_Add("shader_current", F_ShaderCurrent, 0, true);
  Function_Add("shader_get_name", F_ShaderGetName, 1, true);
  Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1, true);
  Function_Add("shaders_are_supported", F_ShadersAreSupported, 0, true);
  Function_Add("shader_get_uniform", F_Lookup<Shader_GetUniformIndex>, 2, true);
  Function_Add("shader_get_sampler_index", F_Lookup<Shader_GetSamplerIndex>, 2, true);
  // This builtin and the integer one below are registered with -1 because they take a varying
  // number of values; their handlers go by argc.
  Function_Add("shader_set_uniform_f", F_SetUniformF, -1, true);
  Function_Add("shader_set_uniform_i", F_SetUniformI, -1, true);
  Function_Add("shader_set_uniform_f_array", F_SetUniformFArray, 2, true);
  Function_Add("shader_set_uniform_i_array", F_SetUniformIArray, 2, true);
  Function_Add("shader_set_uniform_f_buffer", F_SetUniformFBuffer, 4, true);
  Function_Add("shader_set_uniform_matrix", F_SetUniformMatrix, 1, true);
  Function_Add("shader_set_uniform_matrix_array", F_SetUniformMatrixArray, 2, true);
  Function_Add("texture_set_stage", F_TextureSetStage, 2, true);
  Function_Add("texture_get_texel_width", F_TextureGetTexel<true>, 1, true);
  Function_Add("texture_get_texel_height", F_TextureGetTexel<false>, 1, true);
}
