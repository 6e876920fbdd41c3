// Font_Main: the font table (FONT chunk, run-time fonts), FreeType fonts with their glyph cache,
// sprite fonts, and the SDF shader around the drawing of distance-field fonts.
//
// Invariants between calls: the table's count never shrinks; a deleted slot stays empty (null font,
// no name) and new fonts are appended.
#pragma once
#include <cstdint>

#include "draw/Font_Class.h"

struct GameDataImage;

// The FONT chunk reader; refuses records, glyphs and kerning tables that do not fit the game data.
bool Font_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Makes Font_Load the reader of FONT chunks.
void Font_InstallLoader();
// At game-data load, before the chunks: deletes every font, (re)initialises FreeType and reads the
// renderer's spread. Font_InitSDFShader after the chunks; Font_Reset at shutdown.
void Font_InitFreeType();
void Font_InitSDFShader();
void Font_Reset();

CFontQV* Font_Data(int32_t index);
inline bool Font_Exists(int32_t index) { return Font_Data(index) != nullptr; }
const char* Font_GetName(int32_t index);  // "<undefined>" for an empty or out-of-range slot
int32_t Font_Find(const char* name);      // -1 when none
int32_t Font_Count();                     // slots holding a font
int32_t Font_SlotCount();                 // slots, empty ones included

// Run-time fonts: the new index, or -1 (the table as before).
int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation);
bool Font_Delete(int32_t index);

// font_add's antialias switch (on at start).
void Font_SetAntialias(bool on);
bool Font_GetAntialias();
// The initial side of a FreeType font's cache texture.
constexpr int32_t kFontCacheTextureSize = 1024;
// Spread limits of font_sdf_spread.
constexpr int32_t kMinSDFSpread = 2, kMaxSDFSpread = 32;

// Around the drawing of an SDF font.
void Font_BeginSDF(CFontQV* font);
void Font_EndSDF();

