// Sprite_Runtime: sprites added, replaced, duplicated and copied at run time: from image files,
// vector sprite files (".tds") and web addresses, synchronously or through the texture-load
// manager, with the Image Loaded event telling the script how a background load ended.
#pragma once
#include <cstdint>

class CBitmap32;
class HTTP_REQ_CONTEXT;

// One download of sprite_add or sprite_replace (the HTTP client deletes it after the completion).
struct SpriteAddRequest {
  int32_t spriteIndex = -1;
  int32_t frameCount = 0;
  int32_t xOrigin = 0, yOrigin = 0;
  int32_t flags = 0;  // kSpriteAddPrecise | kSpriteAddRemoveBack | kSpriteAddSmooth | kSpriteAddPreload
};
constexpr int32_t kSpriteAddPrecise = 1, kSpriteAddRemoveBack = 2, kSpriteAddSmooth = 4, kSpriteAddPreload = 8;

// The new sprite's index, or -1 (no name, a file in neither area, or a file that does not load). A
// web address gives the slot at once; it is filled when the download ends.
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBackground, bool smooth, bool preload,
                   int32_t xo, int32_t yo, bool placeholder);
// The background load: the slot at once, the frames and an Image Loaded event later; -1 with an event
// of status -3 for a missing file and -4 for one that cannot be read.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xo, int32_t yo, bool prefetch);
// Reloads a slot in place from a file (the result of the load) or an address (false at once; the
// download fills it).
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBackground, bool smooth,
                    bool preload, int32_t xo, int32_t yo);
// A copy in a new slot (frames read back into bitmaps when the texture pages allow it); -1 when
// there is no such sprite.
int32_t Sprite_Duplicate(int32_t index);
// Copies the source into the destination slot (an empty slot gets a sprite); false when either
// index is outside the table or the source slot is empty.
bool Sprite_Assign(int32_t destination, int32_t source);
// The instances of the current room using the sprite get their boxes recomputed.
void Sprite_RefreshInstances(int32_t sprite);
// Fills the slot with a 64 x 64 disc in the draw colour (nothing when no surface can be drawn to).
int32_t Sprite_MakePlaceholder(int32_t index);

// Completions handed to the HTTP client: the Image Loaded map for sprite_add downloads (event 60;
// status -1 when the reply is not 200 or does not decode), and the placeholder form, which fills
// the slot with the placeholder instead of posting when the reply is not 200.
int32_t Sprite_Add_HttpCallback(HTTP_REQ_CONTEXT* record, void* request, int32_t* map);
int32_t Sprite_Add_HttpCallbackPlaceholder(HTTP_REQ_CONTEXT* record, void* request, int32_t* map);

// The builder of background loads: the request's decoded image becomes the sprite's frames.
void Sprite_InstallRuntimeLoads();

// A bitmap holding a copy of width x height RGBA pixels; null for a size that cannot be held.
CBitmap32* Sprite_BitmapOfPixels(const uint8_t* rgba, int32_t width, int32_t height);
