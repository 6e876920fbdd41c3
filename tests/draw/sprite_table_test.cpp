// The sprite table: names found through the name map (colliding hashes included), sprites made
// and deleted at run time, counts, and the textures and owned page entries of run-time frames.
#include "core/Hash_Names.h"
#include "core/Memory_Manager.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "sprite_fixture.h"

namespace {
namespace table_test {

using testing_draw::SpriteTest;

// Two names whose MurmurHash3 values agree in their low 31 bits.
constexpr const char kCollidingA[] = "spr_64232";
constexpr const char kCollidingB[] = "spr_73307";

// Gives a sprite n run-time frames of w x h (as sprite loading does) and their textures.
void GiveFrames(CSprite* s, int32_t n, int32_t w, int32_t h) {
  // Any array the sprite already holds is overwritten here, not freed, so call this only on a
  // sprite without frames, such as one fresh from Sprite_CreateNew.
  s->bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(n), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < n; ++i) s->bitmaps[i] = new CBitmap32(w, h, 0x0000FF);
  s->bitmapCount = n;
  s->frameCount = n;
  s->width = w;
  s->height = h;
}

// The empty slot 1 keeps slot numbers and sprite numbers apart: four slots, three sprites, and the
// second colliding name sits in slot 2.
TEST_F(SpriteTest, NamesAreFoundByTextEvenWhenTheirHashesCollide) {
  // If the hash function changed and these two stopped colliding, the lookups below would still
  // pass without testing a collision, so the test stops here first.
  ASSERT_EQ(NameIdMap::HashOf(kCollidingA), NameIdMap::HashOf(kCollidingB));
  ASSERT_TRUE(Load({Sprite(kCollidingA, 2, 2), std::nullopt, Sprite(kCollidingB, 2, 2), Sprite("spr_c", 2, 2)}));
  EXPECT_EQ(Sprite_Find(kCollidingA), 0);
  EXPECT_EQ(Sprite_Find(kCollidingB), 2) << "the second of two colliding names is its own sprite";
  EXPECT_EQ(Sprite_Find("spr_c"), 3);
  EXPECT_EQ(Sprite_Find("spr_d"), -1);
  EXPECT_EQ(Sprite_Find(nullptr), -1);
  EXPECT_EQ(Sprite_CountExisting(), 3);
  EXPECT_EQ(Sprite_Count(), 4);

  // Deleting one of them leaves the other found.
  EXPECT_TRUE(Sprite_Delete(0));
  EXPECT_EQ(Sprite_Find(kCollidingA), -1);
  EXPECT_EQ(Sprite_Find(kCollidingB), 2);
  // A new table forgets the old names.
  ASSERT_TRUE(Load({Sprite("spr_other", 2, 2)}));
  EXPECT_EQ(Sprite_Find(kCollidingB), -1);
  EXPECT_EQ(Sprite_Find("spr_other"), 0);
}

TEST_F(SpriteTest, RunTimeSpritesAreNamedByTheirSlotAndSlotsAreNeverReused) {
  ASSERT_TRUE(Load({Sprite("spr_a", 2, 2), std::nullopt, Sprite("spr_b", 2, 2)}));
  // Slot 1 is empty, yet the new sprite goes to the end of the table, at 3, and takes its name
  // from that number.
  const int32_t made = Sprite_CreateNew();
  EXPECT_EQ(made, 3);
  EXPECT_STREQ(Sprite_GetName(made), "__newsprite3");
  EXPECT_EQ(Sprite_Find("__newsprite3"), 3);
  const CSprite* s = Sprite_Data(made);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index, 3);
  EXPECT_STREQ(s->name, "__newsprite3");
  EXPECT_EQ(s->frameCount, 0);
  EXPECT_EQ(s->width, 1);
  EXPECT_EQ(s->collisionKind, kCollisionPrecise);
  EXPECT_EQ(Sprite_CountExisting(), 3);

  EXPECT_TRUE(Sprite_Delete(2));
  EXPECT_FALSE(Sprite_Exists(2));
  EXPECT_STREQ(Sprite_GetName(2), "<undefined>");
  EXPECT_EQ(Sprite_Find("spr_b"), -1);
  // Slots 0 and 3 still hold sprites. Sprite_Count stays 4 because it counts slots, including the
  // empty 1 and 2.
  EXPECT_EQ(Sprite_CountExisting(), 2);
  EXPECT_EQ(Sprite_Count(), 4);
  // Slot 2 was just deleted, 1 was empty from the load, -1 and 99 lie outside the table, and 4 is
  // the first index past its end.
  for (int32_t index : {2, 1, -1, 4, 99}) EXPECT_FALSE(Sprite_Delete(index)) << index;
  EXPECT_EQ(Sprite_CreateNew(), 4) << "a deleted slot is not given out again";
  EXPECT_STREQ(Sprite_GetName(4), "__newsprite4");
}

TEST_F(SpriteTest, DeletingASpriteCancelsItsLoads) {
  TextureLoadManager manager;
  manager.Init();
  // The manager lives on this function's stack, so the global must point back to the saved one
  // before the function returns.
  TextureLoadManager* saved = g_TextureLoadManager;
  g_TextureLoadManager = &manager;
  const int32_t kept = Sprite_CreateNew(), deleted = Sprite_CreateNew();
  // The files need not exist, because only the cancelled flag of each request is looked at.
  const int32_t keptLoad = SpriteLoad_StartFile("/no/such/kept.png", kept, 1, 0, 0, false);
  const int32_t deletedLoad = SpriteLoad_StartFile("/no/such/deleted.png", deleted, 1, 0, 0, false);
  ASSERT_GE(keptLoad, 0);
  ASSERT_GE(deletedLoad, 0);
  EXPECT_TRUE(Sprite_Delete(deleted));
  EXPECT_TRUE(manager.FindSpriteRequest(deletedLoad)->cancelled);
  EXPECT_FALSE(manager.FindSpriteRequest(keptLoad)->cancelled);
  g_TextureLoadManager = saved;
}

TEST_F(SpriteTest, RunTimeFramesGetTexturesAndOwnedEntriesUntilTheSpriteGoes) {
  // The count of 3 further down holds only if no textures are left from earlier work.
  GR_Texture_ClearTable();
  datapack::SpriteInfo shared = Sprite("spr_shared", 4, 4, 1, 1);
  shared.frameEntries = {0};
  ASSERT_TRUE(Load({shared}, 2, 1));
  const int32_t index = Sprite_CreateNew();
  CSprite* s = Sprite_Data(index);
  GiveFrames(s, 3, 6, 5);
  // The call takes no sprite, so one pass covers both the loaded sprite 0 and the run-time one.
  Sprite_InitTextures();

  // The game data's sprite keeps its shared entry and makes no texture.
  const CSprite* g = Sprite_Data(0);
  EXPECT_FALSE(g->ownsTpes);
  EXPECT_EQ(g->textureCount, 0);
  ASSERT_NE(g->frameTpes, nullptr);

  ASSERT_EQ(s->textureCount, 3);
  ASSERT_TRUE(s->ownsTpes);
  EXPECT_EQ(s->tpeCount, 3);
  std::vector<const TPageEntry*> entries;
  for (int32_t f = 0; f < 3; ++f) {
    ASSERT_GE(s->textures[f], 0) << f;
    const TextureEntry* t = GR_Texture_GetEntry(s->textures[f]);
    ASSERT_NE(t, nullptr) << f;
    EXPECT_EQ(t->width, 6);
    const int64_t handle = s->GetFrameTPE(f);
    const TPageEntry* e = GR_Texture_FindPageEntry(handle);
    ASSERT_NE(e, nullptr) << "owned entries are page entries the texture table knows";
    EXPECT_EQ(e->tp, s->textures[f]);
    // The entry spans its whole texture: source at 0, 0 of size 6 x 5, no offset, and crop and
    // original sizes equal to the frame.
    EXPECT_EQ(std::vector<int16_t>({e->x, e->y, e->w, e->h, e->xOffset, e->yOffset, e->cropWidth, e->cropHeight,
                                    e->oWidth, e->oHeight}),
              std::vector<int16_t>({0, 0, 6, 5, 0, 0, 6, 5, 6, 5}));
    entries.push_back(e);
  }
  // Frame -1 wraps to the last of the three frames, index 2.
  EXPECT_EQ(GR_Texture_FindPageEntry(s->GetFrameTPE(-1)), entries[2]);

  // Building again replaces textures and entries; the old entries are no longer known.
  Sprite_InitTextures();
  EXPECT_EQ(GR_Texture_Count(), 3) << "the old textures were freed";
  // The old pointers are only compared, never followed, as their entries may be gone. The
  // allocator may also give a new entry an old address, which is then rightly known, so such
  // addresses are left out.
  for (const TPageEntry* e : entries)
    if (e != s->frameTpes[0] && e != s->frameTpes[1] && e != s->frameTpes[2]) {
      EXPECT_EQ(GR_Texture_FindPageEntry(int64_t(reinterpret_cast<uintptr_t>(e))), nullptr);
    }

  // Both values are copied out first, because s must not be used once the sprite is deleted.
  const int64_t handle = s->GetFrameTPE(1);
  const int32_t texture = s->textures[1];
  ASSERT_TRUE(Sprite_Delete(index));
  EXPECT_EQ(GR_Texture_FindPageEntry(handle), nullptr) << "a freed entry is no page entry";
  EXPECT_EQ(GR_Texture_GetEntry(texture), nullptr) << "its textures are freed";
  GR_Texture_FreeAll();
}

}  // namespace table_test
}  // namespace
