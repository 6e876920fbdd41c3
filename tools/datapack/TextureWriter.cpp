// TextureWriter: the TPAG chunk (page regions), the TXTR chunk (page records and their images),
// the EMBI chunk (named regions) and the TGIN chunk (texture groups).
#include "datapack/Chunks.h"

namespace datapack {

// Writes texture regions, texture pages, embedded images and texture groups into chunks. Regions,
// pages and groups share one pattern: a count, a reserved slot for each record, then the records,
// each patching its slot with its offset once that is known. The labels returned for the region
// records are what WriteEmbeddedImages takes to point at regions, so the regions have to be
// written first. labels[i] belongs to entries[i], and a region record is eleven 16-bit values, 22
// bytes.
std::vector<Label> WriteTPageEntries(Chunk& c, const std::vector<TPageEntryInfo>& entries) {
  c.U32(uint32_t(entries.size()));
  std::vector<uint32_t> slots;
  std::vector<Label> labels;
  for (size_t i = 0; i < entries.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TPageEntryInfo& e = entries[i];
    labels.push_back(c.Here());
    c.PatchOffset(slots[i], c.Here());
    for (int16_t v : {e.x, e.y, e.width, e.height, e.targetX, e.targetY, e.targetWidth, e.targetHeight,
                      e.frameWidth, e.frameHeight, e.page})
      c.U16(uint16_t(v));
  }
  return labels;
}

// The records come first and the images after them, so each record reserves a second slot for its
// image's offset, filled in the later pass.
void WriteTexturePages(Chunk& c, const std::vector<TexturePageInfo>& pages) {
  c.U32(uint32_t(pages.size()));
  std::vector<uint32_t> slots, blobSlots;
  for (size_t i = 0; i < pages.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < pages.size(); ++i) {
    const TexturePageInfo& p = pages[i];
    c.PatchOffset(slots[i], c.Here());
    c.U32(p.flags);
    c.U32(p.mipLevels);
    c.U32(uint32_t(p.image.size()));
    c.U32(p.width);
    c.U32(p.height);
    c.U32(p.indexWithinGroup);
    blobSlots.push_back(c.Reserve32());
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    // A page without image bytes keeps its reserved slot unpatched and adds no padding.
    if (pages[i].image.empty()) continue;
    while (c.Size() % 16 != 0) c.U8(0);
    c.PatchOffset(blobSlots[i], c.Here());
    c.Bytes(pages[i].image.data(), pages[i].image.size());
  }
}

void WriteEmbeddedImages(Chunk& c, const std::vector<EmbeddedImageInfo>& images, const std::vector<Label>& entries,
                         uint32_t version) {
  c.U32(version);
  c.U32(uint32_t(images.size()));
  for (const EmbeddedImageInfo& image : images) {
    c.StringOrNull(image.name);
    // An index that is negative or past the region list is written as 0 instead of an offset.
    if (image.entry >= 0 && size_t(image.entry) < entries.size()) c.Offset(entries[size_t(image.entry)]);
    else c.U32(0);
  }
}

void WriteTextureGroups(Chunk& c, const std::vector<TextureGroupInfoRecord>& groups, uint32_t version) {
  c.U32(version);
  c.U32(uint32_t(groups.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < groups.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < groups.size(); ++i) {
    const TextureGroupInfoRecord& g = groups[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(g.name);
    c.StringOrNull(g.directory);
    c.String(g.extension);
    c.U32(g.loadType);
    uint32_t lists[4];
    // The four slots stand together ahead of the lists, so the order of items below decides which
    // slot means which list.
    for (uint32_t& l : lists) l = c.Reserve32();
    const std::vector<uint32_t>* items[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
    for (int l = 0; l < 4; ++l) {
      c.PatchOffset(lists[l], c.Here());
      c.U32(uint32_t(items[l]->size()));
      for (uint32_t v : *items[l]) c.U32(v);
    }
  }
}

}  // namespace datapack
