// SpriteWriter: the SPRT chunk: sprite records in the basic or extended layout with their bitmap body
// (frame list and packed collision masks) or skeleton body, and the sprites' own sequence records.
#include "datapack/Chunks.h"

#include "anim/SkeletonAnimation_Scramble.h"

namespace datapack {

namespace {
// Stands where a basic record has its frame count, which is how the two layouts are told apart.
constexpr int32_t kExtendedLayout = -1;
constexpr uint32_t kSequenceVersion = 2;   // layout versions from here carry a sequence offset
constexpr uint32_t kNineSliceVersion = 3;  // and from here a nine-slice offset
constexpr int32_t kVectorType = 1;
constexpr int32_t kSkeletonType = 2;
constexpr uint32_t kPagedVectorFormat = 8;  // vector bodies from here list their frame entries
constexpr uint32_t kSkeletonPageImageVersion = 1;  // skeleton blocks up to here carry one page image

// Writes one word in either case: an index outside the list, such as -1, gives 0, so the fields
// behind it keep their places.
void EntryOffset(Chunk& c, const std::vector<Label>& entries, int32_t index) {
  if (index >= 0 && size_t(index) < entries.size()) c.Offset(entries[size_t(index)]);
  else c.U32(0);
}

// The counts and text lengths go first, then the texts, then the page data. The version decides
// twice, in the header and at the end, and both tests must agree on the form.
void WriteSkeleton(Chunk& c, const SpriteSkeletonInfo& k, const std::vector<Label>& entries) {
  c.U32(uint32_t(k.pages.size()));
  for (int32_t page : k.pages) EntryOffset(c, entries, page);
  c.U32(k.version);
  c.U32(0);  // reserved
  c.U32(uint32_t(k.json.size()));
  c.U32(uint32_t(k.atlas.size()));
  if (k.version <= kSkeletonPageImageVersion) {
    c.U32(k.imageWord);
    c.U32(k.imageWidth);
    c.U32(k.imageHeight);
  } else {
    c.U32(uint32_t(k.pageSizes.size()));
  }
  for (const std::string* text : {&k.json, &k.atlas}) {
    // The text is scrambled into a buffer of the same size, so the lengths written above hold and
    // the caller's text is unchanged.
    std::vector<uint8_t> stored(text->size());
    SkeletonText_Scramble(reinterpret_cast<const uint8_t*>(text->data()), stored.data(), stored.size());
    c.Bytes(stored.data(), stored.size());
  }
  if (k.version <= kSkeletonPageImageVersion) {
    c.Bytes(k.image.data(), k.image.size());
  } else {
    for (const auto& size : k.pageSizes)
      for (uint32_t word : size) c.U32(word);
  }
}
}  // namespace

// Packs '#' pixels one bit each, leftmost in the high bit, with rows starting on whole bytes. At
// width 10 a row takes 2 bytes, and x = 9 sets 0x40 in the second. Short rows are filled with
// clear bits and longer ones cut at width.
std::vector<uint8_t> PackMask(const std::vector<std::string>& rows, int32_t width) {
  const size_t stride = size_t(width + 7) / 8;
  std::vector<uint8_t> mask(stride * rows.size(), 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size() && x < size_t(width); ++x)
      if (rows[y][x] == '#') mask[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  return mask;
}

// Each record is a common head, a body chosen by layout and type, and then the optional sequence
// and nine-slice data, reached through offsets reserved in the head.
void WriteSprites(Chunk& c, const std::vector<std::optional<SpriteInfo>>& sprites, bool secondGeneration,
                  const std::vector<Label>& entries) {
  c.U32(uint32_t(sprites.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < sprites.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (!sprites[i]) continue;
    const SpriteInfo& s = *sprites[i];
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(s.name);
    c.S32(s.width);
    c.S32(s.height);
    c.S32(s.bboxLeft);
    c.S32(s.bboxRight);
    c.S32(s.bboxBottom);
    c.S32(s.bboxTop);
    c.U32(s.transparent ? 1 : 0);
    c.U32(s.smooth ? 1 : 0);
    c.U32(s.preload ? 1 : 0);
    c.S32(s.bboxMode);
    c.S32(s.collisionKind);
    c.S32(s.xOrigin);
    c.S32(s.yOrigin);
    // 0 means that no slot was reserved, which the tests after the body rely on.
    uint32_t sequenceSlot = 0;
    uint32_t nineSliceSlot = 0;
    if (s.extended) {
      c.S32(kExtendedLayout);
      c.U32(s.layoutVersion);
      c.S32(s.type);
      if (secondGeneration) {
        c.F32(s.playbackSpeed);
        c.S32(s.playbackSpeedType);
        // The order of these two reservations is the order of the words in the record; version 2
        // has the first, version 3 both.
        if (s.layoutVersion >= kSequenceVersion) sequenceSlot = c.Reserve32();
        if (s.layoutVersion >= kNineSliceVersion) nineSliceSlot = c.Reserve32();
      }
      // A skeleton sprite without skeleton data still gets a body, made from a default one.
      if (s.type == kSkeletonType) WriteSkeleton(c, s.skeleton.value_or(SpriteSkeletonInfo{}), entries);
      if (s.type == kVectorType) {
        c.U32(s.vectorFormat);
        if (s.vectorFormat >= kPagedVectorFormat) {
          c.U32(uint32_t(s.vectorEntries.size()));
          for (int32_t e : s.vectorEntries) EntryOffset(c, entries, e);
        }
        const std::vector<uint8_t> block = s.vectorBlock.empty() ? WriteVectorBlock({}) : s.vectorBlock;
        c.Bytes(block.data(), block.size());
      }
      if (s.type == 0 && secondGeneration) c.S32(s.frameCount);
    } else {
      // Second-generation data reads a frame count of 0 as "the count follows".
      const bool countFollows = secondGeneration && (s.countWord || s.frameCount == 0);
      // A count of 5 with countWord set is written as 0, 5, and a count of 0 as 0, 0.
      c.S32(countFollows ? 0 : s.frameCount);
      if (countFollows) c.S32(s.frameCount);
    }
    if (s.type == 0 || !s.extended) {
      // A basic record gets the bitmap body whatever its type. An extended first-generation record
      // had no frame count written above, so its frame list must be empty too.
      const int32_t frames = s.extended && !secondGeneration ? 0 : s.frameCount;
      // Runs to the declared count, not to the length of frameEntries: missing frames are written
      // as 0 so that the list matches the count.
      for (int32_t f = 0; f < frames; ++f)
        EntryOffset(c, entries, size_t(f) < s.frameEntries.size() ? s.frameEntries[size_t(f)] : -1);
      // The masks carry no length of their own, so their size must follow from the sprite, as
      // PackMask's does from width and rows.
      c.U32(uint32_t(s.masks.size()));
      for (const std::vector<uint8_t>& mask : s.masks) c.Bytes(mask.data(), mask.size());
    }
    // Data without a reserved slot, as in older layouts, is left out of the record.
    if (sequenceSlot != 0 && s.sequence) {
      // Must come before Here(), so that the offset patched in is taken after the alignment
      // requirement is made.
      c.RequireWordAlignedBase();
      c.PatchOffset(sequenceSlot, c.Here());
      c.U32(s.sequenceWord);
      WriteSequenceRecord(c, *s.sequence);
    }
    if (nineSliceSlot != 0 && s.nineSlice) {
      c.PatchOffset(nineSliceSlot, c.Here());
      const NineSliceInfo& n = *s.nineSlice;
      c.S32(n.left);
      c.S32(n.top);
      c.S32(n.right);
      c.S32(n.bottom);
      c.U32(n.enabled ? 1 : 0);
      for (int32_t mode : n.modes) c.S32(mode);
    }
  }
}

}  // namespace datapack
