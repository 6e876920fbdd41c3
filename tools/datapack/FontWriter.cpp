// FontWriter: the FONT chunk (font records with their glyph and kerning records) and the BGND chunk
// (background records with their tileset blocks).
#include "datapack/Chunks.h"

namespace datapack {

namespace {
// Serialises fonts and backgrounds into a chunk the caller supplies. Both writers use the same
// shape: a count, one reserved offset word per index, then the records, each patching its own slot
// just before its first field. An empty optional writes no record but keeps its slot, so later
// indexes don't shift. Names and offsets are only recorded here; FormWriter::Build turns them into
// file positions.
constexpr uint8_t kNewFontLayout = 17;  // bytecode versions from here write the longer record
constexpr int32_t kTilesetBlockVersion = 2;

// An index outside the list, such as the -1 of a font whose entry was not set, writes a plain 0
// instead of an offset fix-up.
void EntryOffset(Chunk& c, const std::vector<Label>& entries, int32_t index) {
  if (index >= 0 && size_t(index) < entries.size()) c.Offset(entries[size_t(index)]);
  else c.U32(0);
}
}  // namespace

void WriteFonts(Chunk& c, const std::vector<std::optional<FontInfo>>& fonts, uint8_t version,
                const std::vector<Label>& entries) {
  c.U32(uint32_t(fonts.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < fonts.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (!fonts[i]) continue;
    const FontInfo& f = *fonts[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(f.name);
    c.String(f.faceName);
    // The older layout drops the fraction, so 8.5 is stored as 8. Either form takes four bytes,
    // which keeps the following fields in place.
    if (version >= kNewFontLayout) c.F32(f.size);
    else c.S32(int32_t(f.size));
    c.U32(f.bold ? 1 : 0);
    c.U32(f.italic ? 1 : 0);
    c.U32(f.rangeWord);
    c.U32(f.last);
    EntryOffset(c, entries, f.entry);
    c.F32(f.xScale);
    c.F32(f.yScale);
    if (version >= kNewFontLayout) {
      c.S32(f.ascenderOffset);
      c.S32(f.ascender);
      c.S32(f.sdfSpread);
      c.S32(f.lineHeight);
    }
    c.U32(uint32_t(f.glyphs.size()));
    std::vector<uint32_t> glyphSlots;
    for (size_t g = 0; g < f.glyphs.size(); ++g) glyphSlots.push_back(c.Reserve32());
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
      const FontGlyphInfo& gl = f.glyphs[g];
      c.PatchOffset(glyphSlots[g], c.Here());
      c.U16(gl.character);
      // The cast keeps the bit pattern, so an offset of -1 is stored as 0xFFFF. A glyph record is
      // 16 bytes plus 4 per kerning pair: 24 bytes with two pairs.
      for (int16_t v : {gl.x, gl.y, gl.w, gl.h, gl.shift, gl.offset}) c.U16(uint16_t(v));
      c.U16(uint16_t(gl.kerning.size()));
      for (const auto& [ch, amount] : gl.kerning) {
        c.U16(uint16_t(ch));
        c.U16(uint16_t(amount));
      }
    }
  }
}

void WriteBackgrounds(Chunk& c, const std::vector<std::optional<BackgroundInfo>>& backgrounds, bool secondGeneration,
                      const std::vector<Label>& entries) {
  c.U32(uint32_t(backgrounds.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < backgrounds.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    if (!backgrounds[i]) continue;
    const BackgroundInfo& b = *backgrounds[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(b.name);
    c.U32(b.transparent ? 1 : 0);
    c.U32(b.smooth ? 1 : 0);
    c.U32(b.preload ? 1 : 0);
    EntryOffset(c, entries, b.entry);
    // First-generation records end after the entry offset, five words in all.
    if (!secondGeneration) continue;
    c.S32(b.blockVersion);
    // The version word is already written at this point, so a lower version leaves a record that
    // ends with it.
    if (b.blockVersion < kTilesetBlockVersion) continue;
    for (int32_t v : {b.tileWidth, b.tileHeight, b.separatorX, b.separatorY, b.columns, b.framesPerTile, b.tileCount})
      c.S32(v);
    c.U32(0);  // not read
    c.U64(uint64_t(b.frameLengthUs));
    for (uint32_t f : b.frames) c.U32(f);
  }
}

}  // namespace datapack
