// VectorWriter: vector sprite blocks (the body of a vector sprite record, or a ".tds" file) from
// their items, frames and masks, in formats 4 to 8.
#include <cstring>

#include "datapack/Chunks.h"

namespace datapack {

namespace {

// Serializes a vector sprite block into a run of 4-byte words, with byte data padded by zeros to a
// multiple of 4. WriteVectorBlock puts out the header, the items, the frames and the masks in a
// fixed order, and WriteItem calls WriteFill and WriteMesh for shapes; they append to one shared
// Words object. The version is passed down because fields appear or vanish with it. PackVectorMask
// works on its own and turns rows of text into run bytes.
constexpr uint32_t kVersionFlag = 0x80000000u;
// The lowest version with each change: 5 adds the fillAA lists, 6 the lineAA lists, and 8 puts a
// tpeIndex in place of an item's bitmap bytes and adds one to gradient fills.
constexpr uint32_t kAntiAliasVersion = 5;
constexpr uint32_t kLineAntiAliasVersion = 6;
constexpr uint32_t kPagedVersion = 8;
constexpr uint8_t kRunSet = 0x80;
constexpr int32_t kLongestRun = 128;  // a run byte holds 1..128 pixels

// Values are copied in the host's byte order. Each public method leaves out at a multiple of 4
// bytes, so the next field starts aligned.
class Words {
 public:
  void U32(uint32_t v) { Put(&v, 4); }
  void S32(int32_t v) { Put(&v, 4); }
  void F32(float v) { Put(&v, 4); }
  // Bytes, then zeros up to a multiple of 4.
  void Padded(const std::vector<uint8_t>& b) {
    out.insert(out.end(), b.begin(), b.end());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  void Floats(const std::vector<float>& v) {
    for (float f : v) F32(f);
  }
  void Indexes(const std::vector<uint16_t>& v) {
    // A 16-bit index takes a whole word.
    for (uint16_t i : v) U32(i);
  }
  void Matrix(const std::array<float, 9>& m) {
    for (float f : m) F32(f);
  }
  std::vector<uint8_t> out;

 private:
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
};

// A type other than 1, 2 or 3 is written as its type word alone.
void WriteFill(Words& w, uint32_t version, const VectorFillInfo& f) {
  w.S32(f.type);
  if (f.type == 1) {
    w.U32(f.colour);
  } else if (f.type == 2) {
    w.S32(f.gradientKind);
    if (version >= kPagedVersion) w.S32(f.tpeIndex);
    w.Matrix(f.matrix);
    w.U32(uint32_t(f.stops.size()));
    for (const auto& [ratio, colour] : f.stops) {
      w.S32(ratio);
      w.U32(colour);
    }
  } else if (f.type == 3) {
    w.S32(f.bitmapKind);
    w.S32(f.bitmapId);
    w.Matrix(f.matrix);
  }
}

void WriteMesh(Words& w, uint32_t version, const VectorMeshInfo& m) {
  for (int32_t s : m.styles) w.S32(s);
  // Counts are in elements, not stored numbers: two values to a point, edge or pair, three to a
  // triangle, so 12 fillTriangles values are written as 4. The counts all precede the lists, so
  // the version tests come twice and have to agree.
  w.U32(uint32_t(m.fillPoints.size() / 2));
  w.U32(uint32_t(m.fillEdges.size() / 2));
  w.U32(uint32_t(m.fillTriangles.size() / 3));
  w.U32(uint32_t(m.linePoints.size() / 2));
  w.U32(uint32_t(m.lineTriangles.size() / 3));
  if (version >= kAntiAliasVersion) {
    w.U32(uint32_t(m.fillAAPairs.size() / 2));
    w.U32(uint32_t(m.fillAAOffsets.size() / 2));
  }
  if (version >= kLineAntiAliasVersion) {
    w.U32(uint32_t(m.lineAAPairs.size() / 2));
    w.U32(uint32_t(m.lineAAOffsets.size() / 2));
  }
  w.Floats(m.fillPoints);
  w.Indexes(m.fillEdges);
  w.Indexes(m.fillTriangles);
  w.Floats(m.linePoints);
  w.Indexes(m.lineTriangles);
  if (version >= kAntiAliasVersion) {
    w.Indexes(m.fillAAPairs);
    w.Floats(m.fillAAOffsets);
  }
  if (version >= kLineAntiAliasVersion) {
    w.Indexes(m.lineAAPairs);
    w.Floats(m.lineAAOffsets);
  }
}

void WriteItem(Words& w, uint32_t version, const VectorItemInfo& item) {
  w.S32(item.type);
  w.S32(item.id);
  if (item.type == 1) {
    for (float b : item.bounds) w.F32(b);
    w.U32(uint32_t(item.subshapes.size()));
    for (const VectorSubshapeInfo& s : item.subshapes) {
      w.U32(uint32_t(s.fills.size()));
      w.U32(uint32_t(s.lineColours.size()));
      w.U32(uint32_t(s.meshes.size()));
      for (const VectorFillInfo& f : s.fills) WriteFill(w, version, f);
      for (uint32_t c : s.lineColours) w.U32(c);
      for (const VectorMeshInfo& m : s.meshes) WriteMesh(w, version, m);
    }
  } else if (item.type == 2) {
    w.S32(item.bitmapKind);
    w.S32(item.bitmapWidth);
    w.S32(item.bitmapHeight);
    if (version >= kPagedVersion) {
      w.S32(item.tpeIndex);
    } else {
      w.U32(uint32_t(item.data.size()));
      w.U32(uint32_t(item.alpha.size()));
      w.U32(uint32_t(item.palette.size()));
      // The three parts are joined before padding, so zeros follow only the last one: 5 + 2 + 4
      // bytes take 12. The unpadded lengths above tell where each part ends.
      std::vector<uint8_t> all = item.data;
      all.insert(all.end(), item.alpha.begin(), item.alpha.end());
      all.insert(all.end(), item.palette.begin(), item.palette.end());
      w.Padded(all);
    }
  }
}

}  // namespace

std::vector<uint8_t> WriteVectorBlock(const VectorBlockInfo& b) {
  Words w;
  const auto tables = uint32_t(b.jpegTables.size());
  // Version 4 has no version word and starts with the plain table length. Later versions set the
  // top bit of that word and add the version: 16 table bytes in version 5 give 0x80000010, then 5.
  if (b.version == 4) {
    w.U32(tables);
  } else {
    w.U32(kVersionFlag | tables);
    w.U32(b.version);
  }
  if (tables > 0) w.Padded(b.jpegTables);
  w.U32(uint32_t(b.items.size()));
  for (const VectorItemInfo& item : b.items) WriteItem(w, b.version, item);
  w.U32(b.held);
  w.U32(uint32_t(b.frames.size()));
  for (float f : b.bounds) w.F32(f);
  w.U32(uint32_t(b.masks.size()));
  w.S32(b.width);
  w.S32(b.height);
  for (const VectorFrameInfo& f : b.frames) {
    w.U32(uint32_t(f.instances.size()));
    for (float v : f.bounds) w.F32(v);
    for (const VectorInstanceInfo& in : f.instances) {
      w.S32(in.present);
      w.S32(in.item);
      w.S32(in.depth);
      w.S32(in.clipDepth);
      for (int32_t c : in.colour) w.S32(c);
      for (float h : in.held) w.F32(h);
      w.Matrix(in.matrix);
    }
  }
  for (const std::vector<uint8_t>& mask : b.masks) {
    w.U32(uint32_t(mask.size()));
    w.Padded(mask);
  }
  return w.out;
}

std::vector<uint8_t> PackVectorMask(const std::vector<std::string>& rows) {
  std::string all;
  // The rows are joined first, so a run can go on from one row into the next. A run byte holds the
  // set flag in its top bit and the length less one below it: "##..." gives 0x81, 0x02, and 130
  // set pixels split into 0xFF, 0x81.
  for (const std::string& r : rows) all += r;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < all.size();) {
    const bool set = all[i] == '#';
    size_t n = 1;
    while (i + n < all.size() && (all[i + n] == '#') == set && n < size_t(kLongestRun)) ++n;
    out.push_back(uint8_t((set ? kRunSet : 0) | (n - 1)));
    i += n;
  }
  return out;
}

}  // namespace datapack
