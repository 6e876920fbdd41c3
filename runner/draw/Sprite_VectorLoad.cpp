// Sprite_VectorLoad: reads a vector sprite block (from a SPRT record or a ".tds" file) into the
// sprite's items and frame table, makes the gradient and embedded bitmap textures, and unpacks the
// run-length collision masks. The block is not trusted: every count, index and size is checked
// against the block, and a block that does not hold together is refused.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Vector.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Image_Decode.h"

namespace {

constexpr float kTwipsToPixels = 0.05f;     // frame bounds are stored in twentieths of a pixel
// Set in the block's first word when a version word follows; the other 31 bits are the length of
// the shared tables.
constexpr uint32_t kVersionFlag = 0x80000000u;
constexpr uint32_t kDefaultVersion = 4;
constexpr uint32_t kAntiAliasVersion = 5;   // fill anti-alias counts from here
constexpr uint32_t kLineAntiAliasVersion = 6;
constexpr uint32_t kPagedVersion = 8;       // gradient and bitmap regions on the sprite's frame entries
constexpr int32_t kLastBitmapKind = 9;
constexpr int32_t kLinearGradientWidth = 256;
// Matches the loops from -31 to 32 in MakeGradientTexture, which yield 64 texels each way.
constexpr int32_t kRadialGradientSide = 64;
constexpr uint64_t kMaxMaskBytes = uint64_t{256} << 20;  // all of a sprite's masks together

// The integer part of a size read as a float, at least 1 (and 1 for sizes no int32 holds).
int32_t WholePixels(float v) { return v >= 1.0f && v < 2147483520.0f ? int32_t(v) : 1; }

// Words of the block in order; any read past the end fails the reader for good.
class BlockReader {
 public:
  // The data is borrowed. Pointers returned by Bytes lead into the block and are good as long as
  // it is.
  BlockReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  uint64_t left() const { return ok_ ? size_ - pos_ : 0; }
  // Yields 0 once the reader has failed, so callers can read a group of words and test ok() once
  // after it. pos_ never passes size_, so the subtraction cannot wrap.
  uint32_t U32() {
    if (!ok_ || size_ - pos_ < 4) return Fail(), 0u;
    uint32_t v;
    std::memcpy(&v, data_ + pos_, 4);
    pos_ += 4;
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  // Copies the bits of the word; a failed read gives 0.0.
  float F32() {
    const uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // `bytes` bytes, then the padding to a multiple of 4; null when they do not fit.
  const uint8_t* Bytes(uint64_t bytes) {
    // Five bytes take up eight. The test of bytes against size_ below also catches lengths so
    // large that adding 3 would wrap round to a small number.
    const uint64_t padded = (bytes + 3) & ~uint64_t{3};
    if (!ok_ || bytes > size_ || padded > size_ - pos_) return Fail(), nullptr;
    const uint8_t* at = data_ + pos_;
    pos_ += padded;
    return at;
  }
  // A count of elements of at least `wordsEach` words each that the rest of the block could hold.
  bool Count(uint32_t n, uint32_t wordsEach) {
    // Called before a list is sized, so a huge count in a short block fails here instead of asking
    // for the memory. The product is taken in 64 bits.
    if (ok_ && uint64_t(n) * wordsEach * 4 <= left()) return true;
    return Fail(), false;
  }
  void Fail() { ok_ = false; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

// A stored 3 x 3 matrix (row by row, first two rows used) as the 4 x 4 row-vector matrix.
void ReadMatrix(BlockReader& r, float* m) {
  // All nine values are read to keep the position right, and the last three are dropped. The
  // stored rows become columns, with s[2] and s[5] as the translation, the layout that drawing's
  // Transform expects.
  float s[9];
  for (float& v : s) v = r.F32();
  const float out[16] = {s[0], s[3], 0, 0, s[1], s[4], 0, 0, 0, 0, 1, 0, s[2], s[5], 0, 1};
  std::memcpy(m, out, sizeof out);
}

// Here n counts points, so 2 * n floats are read.
bool ReadFloats(BlockReader& r, uint32_t n, std::vector<float>* out) {
  if (!r.Count(n, 2)) return false;
  out->resize(size_t(n) * 2);
  for (float& v : *out) v = r.F32();
  return true;
}

// n groups of `each` u16 indexes (one word each), every one below `limit`.
bool ReadIndexes(BlockReader& r, uint32_t n, uint32_t each, uint32_t limit, std::vector<uint16_t>* out) {
  if (!r.Count(n, each)) return false;
  out->resize(size_t(n) * each);
  for (uint16_t& v : *out) {
    // Just the low 16 bits of the word count, and the limit is tested on the value that is stored.
    // With a limit of 0, any index at all fails the block.
    v = uint16_t(r.U32() & 0xFFFF);
    if (v >= limit) return r.Fail(), false;
  }
  return true;
}

// Mixes each byte with t running from 0 (all c0) to 256 (all c1). The two shares are rounded down
// separately: 0 and 255 at t = 128 give 127, and 255 with 255 gives 254.
uint32_t Lerp(uint32_t c0, uint32_t c1, int32_t t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t b0 = (c0 >> shift) & 0xFF, b1 = (c1 >> shift) & 0xFF;
    out |= ((uint32_t(t) * b1 / 256 + uint32_t(256 - t) * b0 / 256) & 0xFF) << shift;
  }
  return out;
}

// A gradient kind other than 0 and 1 gets no texture, which leaves the id at -1. The texture
// belongs to the fill and is released by FreeVectorData.
void MakeGradientTexture(VectorFillStyle* fill) {
  std::vector<uint32_t> pixels;
  if (fill->gradientKind == 0) {
    // One texel for each ratio from 0 to 255.
    for (int32_t i = 0; i < kLinearGradientWidth; ++i) pixels.push_back(VectorGradient_ColourAt(fill, i));
    fill->texture = GR_Texture_CreateFromData(kLinearGradientWidth, 1, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
  } else if (fill->gradientKind == 1) {
    // The centre is at texel 31, 31. A distance of 31 gives ratio 255, and the far corner comes to
    // 372, which VectorGradient_ColourAt clamps to 255, so the corners take the outer colour.
    for (int32_t y = -31; y <= 32; ++y)
      for (int32_t x = -31; x <= 32; ++x)
        pixels.push_back(VectorGradient_ColourAt(fill, int32_t(std::sqrt(float(x * x + y * y)) / 31.0f * 255.0f)));
    fill->texture = GR_Texture_CreateFromData(kRadialGradientSide, kRadialGradientSide, pixels.data(),
                                              pixels.size() * 4, kSurfaceRGBA8);
  }
}

bool ReadFillStyle(BlockReader& r, uint32_t version, VectorFillStyle* fill) {
  fill->type = r.S32();
  if (fill->type == kVectorFillSolid) {
    fill->colour = r.U32();
  } else if (fill->type == kVectorFillGradient) {
    fill->gradientKind = r.S32();
    // Older blocks have no such word; reading it for them would shift everything that follows.
    fill->tpeIndex = version >= kPagedVersion ? r.S32() : -1;
    ReadMatrix(r, fill->matrix);
    const uint32_t stops = r.U32();
    // A stop takes two words, its ratio and its colour.
    if (!r.Count(stops, 2)) return false;
    for (uint32_t i = 0; i < stops; ++i) {
      const int32_t ratio = r.S32();
      fill->stops.push_back({ratio, r.U32()});
    }
    // Skipped after a failed read, when the stops may be partly zeros.
    if (r.ok()) MakeGradientTexture(fill);
  } else if (fill->type == kVectorFillBitmap) {
    fill->bitmapKind = r.S32();
    fill->bitmapId = r.S32();
    ReadMatrix(r, fill->matrix);
  } else {
    // A type not known here is taken as having no further words, and drawing emits nothing for it.
    fill->type = kVectorFillNone;
  }
  return r.ok();
}

// Reads the styles, then all the counts, then the lists in the order of the counts except that
// each list of points comes before the indexes into it. Style indexes are stored unchecked, so
// drawing tests them.
bool ReadMesh(BlockReader& r, uint32_t version, VectorMesh* m) {
  for (int32_t& s : m->styles) s = r.S32();
  // Counts that an older version does not store stay 0, and the matching lists are read as empty.
  uint32_t counts[9] = {};
  for (int i = 0; i < 5; ++i) counts[i] = r.U32();
  if (version >= kAntiAliasVersion) counts[5] = r.U32(), counts[6] = r.U32();
  if (version >= kLineAntiAliasVersion) counts[7] = r.U32(), counts[8] = r.U32();
  // The numbers of fill and line points, used below as the limits for the indexes into them.
  const uint32_t P = counts[0], Q = counts[3];
  // The chain stops at the first list that fails, and the reader keeps the failure.
  return ReadFloats(r, P, &m->fillPoints) && ReadIndexes(r, counts[1], 2, P, &m->fillEdges) &&
         ReadIndexes(r, counts[2], 3, P, &m->fillTriangles) && ReadFloats(r, Q, &m->linePoints) &&
         ReadIndexes(r, counts[4], 3, Q, &m->lineTriangles) && ReadIndexes(r, counts[5], 2, P, &m->fillAAPairs) &&
         ReadFloats(r, counts[6], &m->fillAAOffsets) && ReadIndexes(r, counts[7], 2, Q, &m->lineAAPairs) &&
         ReadFloats(r, counts[8], &m->lineAAOffsets);
}

bool ReadShape(BlockReader& r, uint32_t version, const std::vector<VectorItem>& earlier, VectorItem* item) {
  for (float& b : item->bounds) b = r.F32();
  const uint32_t subshapes = r.U32();
  // Three words is the least a subshape can take: its counts of fills, lines and meshes.
  if (!r.Count(subshapes, 3)) return false;
  item->subshapes.resize(subshapes);
  for (VectorSubshape& s : item->subshapes) {
    const uint32_t fills = r.U32(), lines = r.U32(), meshes = r.U32();
    if (!r.Count(fills, 1)) return false;
    s.fills.resize(fills);
    for (VectorFillStyle& f : s.fills) {
      if (!ReadFillStyle(r, version, &f)) return false;
      // Links the fill to its bitmap by id. The first match wins, and a bitmap that comes later in
      // the block is not found, which leaves the index at -1.
      if (f.type == kVectorFillBitmap) {
        for (size_t i = 0; i < earlier.size(); ++i)
          if (earlier[i].type == kVectorItemBitmap && earlier[i].id == f.bitmapId) {
            f.bitmapIndex = int32_t(i);
            break;
          }
      }
    }
    if (!r.Count(lines, 1)) return false;
    for (uint32_t i = 0; i < lines; ++i) s.lineColours.push_back(r.U32());
    // A mesh has at least eight words: three styles and five counts.
    if (!r.Count(meshes, 8)) return false;
    s.meshes.resize(meshes);
    for (VectorMesh& m : s.meshes)
      if (!ReadMesh(r, version, &m)) return false;
  }
  return r.ok();
}

// Embedded bitmaps of formats before 8, by kind; decoded sizes are capped as the image decoders
// cap them. A bitmap that does not decode stays without a texture; one whose sizes contradict its
// data refuses the block.
bool DecodeBitmap(VectorItem* item, int32_t kind, int32_t width, int32_t height, const uint8_t* data, uint32_t dataLength,
                  const uint8_t* alpha, uint32_t alphaLength, const uint8_t* palette, uint32_t paletteLength,
                  const uint8_t* tables, uint32_t tablesLength) {
  // An unknown kind leaves the item without a texture, and the rest of the block is still read.
  if (kind < 0 || kind > kLastBitmapKind) return true;
  uint8_t* pixels = nullptr;
  int32_t w = 0, h = 0;
  // Errors raised by a decoder are silenced for the time of decoding. Every way out below this
  // point has to put the flag back, including the early returns.
  const bool wasSuppressed = g_bErrorsSuppressed;
  g_bErrorsSuppressed = true;
  switch (kind) {
    case 0: {
      // The JPEG tables are stored once for the block, so they are put in front of each such
      // bitmap's own data to form one stream.
      std::vector<uint8_t> joined(tables, tables + tablesLength);
      joined.insert(joined.end(), data, data + dataLength);
      pixels = joined.empty() ? nullptr : ReadJPEG(joined.data(), joined.size(), &w, &h);
      break;
    }
    case 1:
    case 2:
      pixels = dataLength > 0 ? ReadJPEG(data, dataLength, &w, &h) : nullptr;
      if (pixels != nullptr && kind == 2) {
        std::vector<uint8_t> a(size_t(w) * size_t(h));
        uLongf n = uLongf(a.size());
        // The alpha plane is a zlib stream of one byte per pixel. It is applied if it unpacks to
        // exactly w * h bytes; otherwise the pixels keep the alpha they were decoded with.
        if (alphaLength > 0 && uncompress(a.data(), &n, alpha, alphaLength) == Z_OK && n == a.size())
          for (size_t i = 0; i < a.size(); ++i) pixels[i * 4 + 3] = a[i];
      }
      break;
    case 3: pixels = dataLength > 0 ? Image_DecodePNG(data, dataLength, &w, &h, false) : nullptr; break;
    case 4: pixels = dataLength > 0 ? ReadGIF(data, dataLength, &w, &h, 0, false) : nullptr; break;
    case 5:
    case 8: {
      if (width <= 0 || height <= 0 || !Image_SizeAllowed(width, height)) break;
      // Rows of palette indexes are padded to four bytes: a width of 5 takes 8 bytes a row.
      const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t{3};
      if (uint64_t(dataLength) < stride * uint64_t(height)) {
        g_bErrorsSuppressed = wasSuppressed;
        return false;
      }
      // Four bytes an entry; a remainder is ignored, so 10 bytes make 2 entries.
      const uint32_t entries = paletteLength / 4;
      w = width, h = height;
      pixels = static_cast<uint8_t*>(Code_Alloc(size_t(w) * size_t(h) * 4));
      for (int32_t y = 0; y < h && pixels != nullptr; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t index = data[uint64_t(y) * stride + uint64_t(x)];
          uint8_t* out = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
          // An index past the palette is transparent black.
          if (index < entries) std::memcpy(out, palette + size_t(index) * 4, 4);
          else std::memset(out, 0, 4);
        }
      break;
    }
    default: {  // 6, 7, 9: 32-bit pixels, R, G, B, A
      if (width <= 0 || height <= 0 || !Image_SizeAllowed(width, height)) break;
      // Compared in 64 bits before the copy below, which takes its length from the sizes and not
      // from the data.
      if (uint64_t(dataLength) < uint64_t(width) * uint64_t(height) * 4) {
        g_bErrorsSuppressed = wasSuppressed;
        return false;
      }
      w = width, h = height;
      pixels = static_cast<uint8_t*>(Code_Alloc(size_t(w) * size_t(h) * 4));
      std::memcpy(pixels, data, size_t(w) * size_t(h) * 4);
      break;
    }
  }
  g_bErrorsSuppressed = wasSuppressed;
  // A decoder's error must not stay noted for the running code, unless the caller had errors
  // suppressed already, in which case the flag is left to it.
  if (!wasSuppressed) g_bErrorHappened = false;
  if (pixels == nullptr) return true;
  item->texture = GR_Texture_CreateFromData(w, h, pixels, size_t(w) * size_t(h) * 4, kSurfaceRGBA8);
  // The decoded size replaces the stored one, because drawing divides bitmap coordinates by it.
  item->width = w, item->height = h;
  Code_Free(pixels);
  return true;
}

// From the paged version on, the item is a size and a frame entry with no pixels. Before that,
// three lengths are followed by data, alpha and palette back to back, padded once at the end.
bool ReadBitmapItem(BlockReader& r, uint32_t version, const uint8_t* tables, uint32_t tablesLength, VectorItem* item) {
  const int32_t kind = r.S32(), width = r.S32(), height = r.S32();
  if (version >= kPagedVersion) {
    item->tpeIndex = r.S32();
    item->width = width, item->height = height;
    return r.ok();
  }
  const uint32_t d = r.U32(), a = r.U32(), p = r.U32();
  // The sum is taken in 64 bits, as three large 32-bit lengths could wrap to a small one.
  if (!r.ok() || uint64_t(d) + a + p > r.left()) return r.Fail(), false;
  const uint8_t* all = r.Bytes(uint64_t(d) + a + p);
  if (all == nullptr) return false;
  if (!DecodeBitmap(item, kind, width, height, all, d, all + d, a, all + d + a, p, tables, tablesLength))
    return r.Fail(), false;
  return true;
}

// Takes 25 words: 4 for the placement, 8 for colour, 4 held and 9 for the matrix. LoadVectorShapes
// sizes its count check by this number.
bool ReadInstance(BlockReader& r, VectorShapeInstance* in) {
  in->present = r.S32();
  in->item = r.S32();
  in->depth = r.S32();
  in->clipDepth = r.S32();
  int32_t w[8];
  for (int32_t& v : w) v = r.S32();
  // The first and third stored words trade places to give the r, g, b, a order of the fields;
  // alpha stays last.
  const int32_t mult[4] = {w[2], w[1], w[0], w[3]}, add[4] = {w[6], w[5], w[4], w[7]};
  std::memcpy(in->multiplier, mult, sizeof mult);
  std::memcpy(in->bodyAdd, add, sizeof add);
  std::memcpy(in->fringeAdd, add, sizeof add);
  for (float& v : in->held) v = r.F32() * kTwipsToPixels;
  ReadMatrix(r, in->matrix);
  return r.ok();
}

// One run-length mask of width x height pixels into zeroed mask bytes; runs past the mask are cut.
void DecodeMask(const uint8_t* runs, uint32_t length, int32_t width, int32_t height, uint8_t* mask, int64_t stride) {
  const int64_t total = int64_t(width) * height;
  int64_t pixel = 0;
  // The top bit of a byte says set or clear and the low seven bits hold the length less one: 0x83
  // is 4 set pixels, 0x05 is 6 clear ones. Runs carry on from one row into the next.
  for (uint32_t i = 0; i < length && pixel < total; ++i) {
    const bool set = (runs[i] & 0x80) != 0;
    const int64_t run = std::min<int64_t>((runs[i] & 0x7F) + 1, total - pixel);
    if (set)
      for (int64_t k = pixel; k < pixel + run; ++k) {
        const int64_t y = k / width, x = k % width;
        // The leftmost pixel is the top bit: x = 10 is byte 1, bit 0x20. Clear runs write nothing,
        // so the mask has to start as zeros.
        mask[y * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
      }
    pixel += run;
  }
}

}  // namespace

// Takes the first stop at or past the value and blends from the one before it. Values before the
// first stop or after the last take that stop's colour.
uint32_t VectorGradient_ColourAt(const VectorFillStyle* fill, int32_t ratio) {
  if (fill == nullptr || fill->stops.empty()) return 0;
  const int32_t value = std::clamp(ratio, 0, 255);
  const std::vector<VectorGradientStop>& s = fill->stops;
  if (value < s[0].ratio) return s[0].colour;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i].ratio < value) continue;
    const int32_t r0 = s[i - 1].ratio, r1 = s[i].ratio;
    // Equal ratios would divide by zero, so they give the earlier colour. With stops at 0 and 255,
    // value 100 gives 25600 / 255 = 100 of 256. The 64-bit product holds for ratios anywhere in
    // the int32 range.
    const int32_t t = r1 == r0 ? 0 : int32_t((int64_t(value) - r0) * 256 / (int64_t(r1) - r0));
    return Lerp(s[i - 1].colour, s[i].colour, t);
  }
  return s.back().colour;
}

// Frees the textures before the items, as their ids are kept nowhere else. Page textures reached
// through a tpeIndex are not touched. The pointers end up null, so a second call does nothing.
void CSprite::FreeVectorData() {
  if (vectorItems != nullptr) {
    for (VectorItem& item : vectorItems->items) {
      if (item.texture >= 0) GR_Texture_Free(item.texture);
      for (VectorSubshape& s : item.subshapes)
        for (VectorFillStyle& f : s.fills)
          if (f.texture >= 0) GR_Texture_Free(f.texture);
    }
  }
  delete vectorItems;
  vectorItems = nullptr;
  vectorItemCount = 0;
  delete vectorFrames;
  vectorFrames = nullptr;
}

// Replaces the sprite's masks by unpacked copies of the runs. Width, height and collisionKind must
// be set first: they decide the mask size and whether masks are made at all.
void CSprite::LoadVectorMasks(const uint8_t* const* data, const uint32_t* lengths, int32_t count) {
  FreeMasks();
  masks = nullptr;
  maskCount = 0;
  if (collisionKind != kCollisionPrecise || count <= 0 || width <= 0 || height <= 0) return;
  masks = static_cast<SpriteMask*>(MemoryManager::Alloc(sizeof(SpriteMask) * size_t(count), __FILE__, __LINE__, true));
  maskCount = count;
  for (int32_t i = 0; i < count; ++i) {
    masks[i].size = int32_t(MaskBytes());
    masks[i].data = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(MaskBytes()), __FILE__, __LINE__, true));
    DecodeMask(data[i], lengths[i], width, height, masks[i].data, MaskStride());
  }
  ownsMasks = true;
}

// Reads items, then frames, then masks, with the reader carrying any failure to one test at the
// end. After that the sprite's size, bounding box and cull radius are derived. The caller's block
// is no longer needed on return.
bool CSprite::LoadVectorShapes(const uint8_t* block, uint64_t size, int32_t xo, int32_t yo) {
  if (block == nullptr) return false;
  FreeVectorData();
  BlockReader r(block, size);
  // Without the flag the word is just the length of the shared tables and the version is 4. A head
  // of 0x80000010 means 16 bytes of tables, with the version in the next word.
  const uint32_t head = r.U32();
  uint32_t tablesLength = head, version = kDefaultVersion;
  if ((head & kVersionFlag) != 0) tablesLength = head & ~kVersionFlag, version = r.U32();
  const uint8_t* tables = tablesLength > 0 ? r.Bytes(tablesLength) : nullptr;
  auto* items = new VectorItems;
  auto* table = new VectorFrameTable;
  const uint32_t itemCount = r.U32();
  if (r.Count(itemCount, 2)) {
    items->items.reserve(itemCount);
    for (uint32_t i = 0; i < itemCount && r.ok(); ++i) {
      VectorItem item;
      item.type = r.S32();
      item.id = r.S32();
      // The results can be ignored, since every failure in these two is also recorded in the
      // reader, which ends the loop.
      if (item.type == kVectorItemShape) ReadShape(r, version, items->items, &item);
      else if (item.type == kVectorItemBitmap) ReadBitmapItem(r, version, tables, tablesLength, &item);
      // Done even for an item that failed halfway, so that textures it has already made are found
      // and freed by FreeVectorData.
      items->items.push_back(std::move(item));
    }
  }
  table->held = r.U32();
  const uint32_t frames = r.U32();
  table->left = r.F32() * kTwipsToPixels, table->right = r.F32() * kTwipsToPixels;
  table->top = r.F32() * kTwipsToPixels, table->bottom = r.F32() * kTwipsToPixels;
  const uint32_t maskCountStored = r.U32();
  const int32_t frameWidth = r.S32(), frameHeight = r.S32();
  // A frame has at least five words: its instance count and four bounds.
  if (r.Count(frames, 5)) {
    table->frames.resize(frames);
    for (VectorFrame& f : table->frames) {
      const uint32_t instances = r.U32();
      f.left = r.F32() * kTwipsToPixels, f.right = r.F32() * kTwipsToPixels;
      f.top = r.F32() * kTwipsToPixels, f.bottom = r.F32() * kTwipsToPixels;
      if (!r.Count(instances, 25)) break;
      f.instances.resize(instances);
      for (VectorShapeInstance& in : f.instances)
        if (!ReadInstance(r, &in)) break;
      if (!r.ok()) break;
    }
  }
  // These point into the block and are unpacked by LoadVectorMasks before this function returns.
  std::vector<const uint8_t*> maskData;
  std::vector<uint32_t> maskLengths;
  if (r.Count(maskCountStored, 1)) {
    for (uint32_t i = 0; i < maskCountStored && r.ok(); ++i) {
      const uint32_t length = r.U32();
      const uint8_t* runs = r.Bytes(length);
      if (runs == nullptr) break;
      maskData.push_back(runs);
      maskLengths.push_back(length);
    }
  }
  // The sprite takes ownership before the test below, so one call of FreeVectorData cleans up a
  // refused block.
  vectorItems = items;
  vectorItemCount = int32_t(items->items.size());
  vectorFrames = table;
  if (!r.ok()) {
    // A refused block leaves no vector data behind.
    FreeVectorData();
    return false;
  }
  if (maskCountStored > 0) {
    // Masks are sized like decoded images, and all of them together are bounded as well.
    const uint64_t maskBytes = uint64_t(std::max(frameHeight, 0)) * ((uint64_t(std::max(frameWidth, 0)) + 7) / 8);
    if (frameWidth <= 0 || frameHeight <= 0 || !Image_SizeAllowed(frameWidth, frameHeight) ||
        maskBytes * maskData.size() > kMaxMaskBytes) {
      FreeVectorData();
      return false;
    }
    // Has to come before LoadVectorMasks, which takes the mask's size and row length from the
    // sprite.
    width = frameWidth, height = frameHeight;
    // A sprite from the game data keeps the collision kind it already has, and LoadVectorMasks
    // then makes masks just for the precise kind.
    if (!fromGameData) collisionKind = kCollisionPrecise;
    LoadVectorMasks(maskData.data(), maskLengths.data(), int32_t(maskData.size()));
  } else {
    // With no masks there is no stored pixel size in use, so the right and bottom bounds, cut to
    // whole pixels, give it.
    width = WholePixels(table->right), height = WholePixels(table->bottom);
    if (!fromGameData) collisionKind = kCollisionBox;
  }
  // A game data sprite with another collision kind keeps the bounding box and origin it came with.
  if (!fromGameData || collisionKind == kCollisionPrecise) {
    if (!fromGameData) preload = true, bboxMode = kBBoxAutomatic;
    bboxLeft = table->left, bboxTop = table->top, bboxRight = table->right, bboxBottom = table->bottom;
    xOrigin = xo, yOrigin = yo;
  }
  frameCount = int32_t(std::min<size_t>(table->frames.size(), INT32_MAX));
  transparent = true;
  // The distance from the origin to the farthest corner of the bounding box: a box from 0, 0 to
  // 30, 40 with its origin at 0, 0 gives 50.
  float radius = 0;
  for (const float cx : {bboxLeft, bboxRight})
    for (const float cy : {bboxTop, bboxBottom}) radius = std::max(radius, std::hypot(cx - float(xOrigin), cy - float(yOrigin)));
  // A radius too large for an int32 becomes INT32_MAX, as converting it directly would be
  // undefined.
  cullRadius = radius < 2147483647.0f ? int32_t(radius) : INT32_MAX;
  return true;
}
