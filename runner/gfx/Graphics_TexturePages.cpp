// TXTR: the texture pages of the game data become table entries, and the page entries listed by
// TPAG get the texture ids of their pages.
#include <vector>

#include "core/Console.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Image.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"

namespace {

constexpr uint32_t kPageRecordBytes = 28;
constexpr uint32_t kTPageEntryBytes = 22;

// Indexed by a page's position in the chunk. A slot holds -1 until its page is loaded, so a load
// that stops early leaves -1 in the remaining slots.
std::vector<int32_t> g_pageTextureIds;

}  // namespace

const std::vector<int32_t>& GR_Texture_PageTextureIds() { return g_pageTextureIds; }

// Works in two passes: every page gets its texture id first, because a TPAG entry may refer to any
// page and its region is checked against that page's size.
bool TXTR_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("TXTR"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "texture page", &count)) return false;
  g_pageTextureIds.assign(count, -1);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* rec = nullptr;
    // The chunk starts with a u32 count, followed by one u32 record offset per page, so the offset
    // for page 2 is read at byte 12.
    if (!chunk.Record(chunk.U32(4 + uint64_t(i) * 4), kPageRecordBytes, "texture page", &rec)) return false;
    const uint32_t flags = GameData_ReadU32(rec), mips = GameData_ReadU32(rec + 4);
    const uint32_t blobSize = GameData_ReadU32(rec + 8), width = GameData_ReadU32(rec + 12),
                   height = GameData_ReadU32(rec + 16), inGroup = GameData_ReadU32(rec + 20),
                   blobOffset = GameData_ReadU32(rec + 24);
    uint8_t* blob = nullptr;
    // A zero offset means the record carries no image here; the page is then registered with a
    // null blob and size 0.
    if (blobOffset != 0 && !chunk.Record(blobOffset, blobSize, "texture page image", &blob)) return false;
    const int32_t id = GR_Texture_LoadPage(blob, blob != nullptr ? blobSize : 0, (flags & 1) != 0);
    g_pageTextureIds[i] = id;
    TextureEntry* e = GR_Texture_GetEntry(id);
    e->pageIndex = static_cast<int32_t>(i);
    e->indexWithinGroup = static_cast<int32_t>(inGroup);
    e->mipLevels = static_cast<int32_t>(mips);
    // Without a texture object the size comes from the record, which the bounds check below relies
    // on. A width of 2048 gives a texel width of 1/2048; a width of 0 gives 1.0 instead of
    // dividing by zero.
    if (e->object == nullptr) {
      e->width = e->createdWidth = static_cast<int16_t>(width & 0xFFFF);
      e->height = e->createdHeight = static_cast<int16_t>(height & 0xFFFF);
      e->texelWidth = e->width > 0 ? 1.0f / e->width : 1.0f;
      e->texelHeight = e->height > 0 ? 1.0f / e->height : 1.0f;
    } else if (mips != 0) {
      e->object->flags |= kTexMipmapped;
      e->object->mipLevels = static_cast<int32_t>(mips);
    }
  }

  // The groups list pages by index; their texture ids are known now.
  TextureGroup_MapTextureIds();
  TextureGroup_MarkEntries();
  uint8_t* tpag = GameData_TexturePages();
  // The TPAG table must already be available at this point; without it the load still succeeds,
  // but no entry is remapped or registered.
  if (tpag == nullptr) return true;
  const uint32_t entries = GameData_ReadU32(tpag);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t offset = GameData_ReadU32(tpag + 4 + uint64_t(i) * 4);
    auto* tpe = reinterpret_cast<TPageEntry*>(image.base + offset);  // checked by the TPAG reader
    const int32_t t = tpe->tp;
    // A bad page index only skips this entry, leaving it unregistered, whereas a region outside
    // its page fails the whole load.
    if (t < 0 || static_cast<uint32_t>(t) >= count) {
      DebugConsole->Output("what!!!!\n");
      continue;
    }
    // The region must lie on its page, or drawing would sample outside it.
    const TextureEntry* page = GR_Texture_GetEntry(g_pageTextureIds[static_cast<size_t>(t)]);
    // Touching the edge is allowed: on a 2048 wide page, x 1984 with w 64 passes and w 65 fails.
    if (tpe->x < 0 || tpe->y < 0 || tpe->w < 0 || tpe->h < 0 || tpe->x + tpe->w > page->width ||
        tpe->y + tpe->h > page->height) {
      return chunk.Fail("texture page entry %u (%d, %d, %d x %d) lies outside its %d x %d page %d", i, tpe->x,
                        tpe->y, tpe->w, tpe->h, page->width, page->height, t);
    }
    // Overwrites the page index in the game data itself with the texture id, so this loop must not
    // run twice over the same table: the ids would be taken for page indices.
    tpe->tp = static_cast<int16_t>(g_pageTextureIds[static_cast<size_t>(t)] & 0xFFFF);
    GR_Texture_RegisterPageEntry(tpe);
  }
  return true;
}

void Texture_InstallLoader() {
  // Only registers the readers, so this has to happen before the game data's chunks are read.
  GameData_SetChunkReader(GameData_Tag("TXTR"), TXTR_Load);
  GameData_SetChunkReader(GameData_Tag("EMBI"), EmbeddedImage_Load);
}
