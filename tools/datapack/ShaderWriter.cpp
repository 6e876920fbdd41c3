// ShaderWriter: the SHDR chunk (records and part blobs with their reflection tables).
#include <cstring>

#include "datapack/Chunks.h"

namespace datapack {

namespace {

// Overwrites four bytes in host byte order; the blob must already reach at + 4. The memcpy allows
// an offset that is not aligned.
void PutBlobU32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The blob of a part: header, tables, names and the source text (NUL-terminated).
std::vector<uint8_t> PartBlob(const ShaderPartInfo& p) {
  // The fixed-size tables follow the 52-byte header back to back, so their offsets are known
  // before anything is written. With one buffer, two variables, one sampler and one input, they
  // start at 52, 72, 136 and 148, and the names at 168.
  const uint32_t cbOff = 52, varOff = cbOff + 20 * uint32_t(p.constantBuffers.size());
  const uint32_t samplerOff = varOff + 32 * uint32_t(p.variables.size());
  const uint32_t inputOff = samplerOff + 12 * uint32_t(p.samplers.size());
  const uint32_t namesOff = inputOff + 20 * uint32_t(p.inputs.size());
  // Header and tables start as zeros, so words that are not patched below, such as those at 0 and
  // 16, stay 0.
  std::vector<uint8_t> b(namesOff, 0);
  // Appends a NUL-terminated name and returns its offset from the start of the blob. 0 can stand
  // for an empty name because the header lies there. Appending may move the buffer, so the tables
  // are written by offset and not through kept pointers.
  auto name = [&](const std::string& text) -> uint32_t {
    if (text.empty()) return 0;
    const uint32_t at = uint32_t(b.size());
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return at;
  };
  PutBlobU32(b, 4, uint32_t(p.constantBuffers.size()));
  PutBlobU32(b, 8, uint32_t(p.variables.size()));
  PutBlobU32(b, 12, uint32_t(p.samplers.size()));
  PutBlobU32(b, 20, uint32_t(p.inputs.size()));
  // The words at 36 and 40 both receive the sampler table's offset.
  PutBlobU32(b, 28, cbOff), PutBlobU32(b, 32, varOff), PutBlobU32(b, 36, samplerOff), PutBlobU32(b, 40, samplerOff);
  PutBlobU32(b, 44, inputOff);
  for (size_t i = 0; i < p.constantBuffers.size(); ++i) {
    const auto& cb = p.constantBuffers[i];
    const uint32_t at = cbOff + 20 * uint32_t(i);
    const uint32_t n = name(cb.name);
    PutBlobU32(b, at, n), PutBlobU32(b, at + 4, cb.slot), PutBlobU32(b, at + 16, cb.size);
  }
  for (size_t i = 0; i < p.variables.size(); ++i) {
    const auto& v = p.variables[i];
    const uint32_t at = varOff + 32 * uint32_t(i);
    const uint32_t n = name(v.name);
    // These eight words are the 32 bytes per variable counted in samplerOff; a change to one needs
    // a change to the other.
    const uint32_t words[8] = {n, v.buffer, v.offset, v.size, v.type, v.columns, v.rows, v.elements};
    for (uint32_t k = 0; k < 8; ++k) PutBlobU32(b, at + 4 * k, words[k]);
  }
  for (size_t i = 0; i < p.samplers.size(); ++i) {
    const uint32_t at = samplerOff + 12 * uint32_t(i);
    const uint32_t n = name(p.samplers[i].name);
    PutBlobU32(b, at, n), PutBlobU32(b, at + 4, p.samplers[i].slot);
  }
  for (size_t i = 0; i < p.inputs.size(); ++i) {
    const uint32_t at = inputOff + 20 * uint32_t(i);
    const uint32_t n = name(p.inputs[i].semantic);
    PutBlobU32(b, at, n), PutBlobU32(b, at + 4, p.inputs[i].index);
  }
  const uint32_t codeOff = uint32_t(b.size());
  b.insert(b.end(), p.source.begin(), p.source.end());
  b.push_back(0);
  // The length includes the terminating NUL but not the padding added below, so a three-character
  // source counts 4.
  PutBlobU32(b, 24, uint32_t(p.source.size() + 1));
  PutBlobU32(b, 48, codeOff);
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

}  // namespace

// Writes the count, the offset table and then the records. An empty shader keeps its slot in the
// table, so the indices of the others do not shift.
void WriteShaders(Chunk& c, const std::vector<std::optional<ShaderInfo>>& shaders) {
  c.U32(uint32_t(shaders.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < shaders.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < shaders.size(); ++i) {
    if (!shaders[i]) continue;
    const ShaderInfo& s = *shaders[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(s.name);
    // The top bit flags an extended record, which leaves the lower 31 bits for the type.
    c.U32(s.type | (s.extended ? 0x80000000u : 0));
    for (int k = 0; k < 6; ++k) c.U32(0);
    // The parts lie behind the attributes and the extension, so their offsets are reserved here
    // and patched by the stage lambda.
    const uint32_t vertexSlot = c.Reserve32(), pixelSlot = c.Reserve32();
    c.U32(uint32_t(s.attributes.size()));
    for (const std::string& a : s.attributes) c.String(a);
    if (s.extended) {
      c.U32(s.extensionVersion);
      // The number of zero words depends on the version: none for 0, 8 (32 bytes) for 1 and 12 (48
      // bytes) from 2 on.
      const uint32_t extra = s.extensionVersion >= 2 ? 12 : s.extensionVersion >= 1 ? 8 : 0;
      c.Zeros(size_t(extra) * 4);
    }
    // A part wins over a message, and with neither the slot is not patched. Both forms end padded
    // to four bytes, the part inside PartBlob.
    auto stage = [&](uint32_t slot, const std::optional<ShaderPartInfo>& part, const std::optional<std::string>& message) {
      if (part) {
        c.PatchOffset(slot, c.Here());
        const std::vector<uint8_t> blob = PartBlob(*part);
        c.Bytes(blob.data(), blob.size());
      } else if (message) {
        c.PatchOffset(slot, c.Here());
        c.Bytes(message->c_str(), message->size() + 1);
        while (c.Size() % 4 != 0) c.U8(0);
      }
    };
    stage(vertexSlot, s.vertex, s.vertexMessage);
    stage(pixelSlot, s.pixel, s.pixelMessage);
  }
}

}  // namespace datapack
