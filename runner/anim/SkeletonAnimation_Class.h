// SkeletonAnimation_Class: skeleton sprites: the record a skeletal sprite owns (atlas, reader and
// skeleton data of the skeleton kit), filled from the game data's skeleton block or from a pair of
// files (".atlas" and ".json"), and the atlas pages' textures.
//
// A page's texture comes by one of three routes, chosen while the kit reads an atlas:
// - file route (no page table in use): the page's image file is read beside the atlas (save area
//   first, then the bundle) and decoded; the page takes the image's size;
// - table route (the game data's loaders fill the page table first): pages take the sprite's frame
//   entries and sizes in order, pages past the table reusing its last row; a block of version 0 or 1
//   has one page, whose image follows the atlas text and is decoded into a texture of its own.
// Page textures are freed only while the record frees its own atlas.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SkelAtlas;
struct SkelAtlasPage;
struct SkelJsonReader;
struct SkelSkeletonData;
struct SkelClipper;
struct TPageEntry;
struct SpriteSkeletonBlock;
struct SkelSkeleton;
struct SkelBounds;
class CSprite;
class CInstance;
class CSkeletonInstance;

// The renderer object of one atlas page.
struct SkeletonPageTexture {
  TPageEntry* entry = nullptr;  // the sprite's frame entry holding the page, or none
  int32_t textureId = -1;       // a texture of the texture table when there is no entry
  bool shared = false;          // the texture is someone else's: never freed with the page
};

class CSkeletonSprite {
 public:
  CSkeletonSprite() = default;
  ~CSkeletonSprite() { Free(); }
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  // Reads "<folder><base>.atlas" and "<folder><base>.json" for the path of the ".json" file (only
  // the last extension is dropped; a path without a separator reads from the current folder), at
  // once when request is -1, else in the background for that sprite-load request (which holds the
  // record). The result is valid when both files read.
  static CSkeletonSprite* Load(CSkeletonSprite* record, const char* path, int32_t request = -1);
  static bool LoadFiles(CSkeletonSprite* record, const char* folder, const char* name);
  // False when no request has that id.
  static bool LoadFilesAsync(const char* name, const char* folder, int32_t request);
  // The game data's skeleton block, versions 0 and 1 (one page) and 2 and 3 (page records paired
  // with the sprite's frame entries). The texts are unscrambled into a copy: the game data is
  // never written.
  static CSkeletonSprite* LoadFromData(CSkeletonSprite* record, const SpriteSkeletonBlock& block);
  static CSkeletonSprite* LoadFromDataPages(CSkeletonSprite* record, const SpriteSkeletonBlock& block,
                                            CSprite* sprite);

  void Free();
  bool IsValid() const { return reader != nullptr && data != nullptr && atlas != nullptr; }
  bool IsPremultiplied() const { return premultiplied; }
  int32_t GetAtlasPageCount() const;
  // Page n's texture (an entry's texture page, else the page's own texture); n <= 0 or past the
  // pages gives the first page; -1 without atlas or texture.
  int32_t GetAtlasPageTexture(int32_t n) const;

  // ---- drawing (SkeletonAnimation_Draw.cpp) ----
  // Every entry turns the kit's y-down switch on first. Colours are 0xBBGGRR.
  // Frames are counted at the rate of `sprite`, the sprite record drawn (see SkeletonAnimation_Instance.h).
  // The instance being drawn poses and draws its own record (and its bounds when its collision
  // drawing is on); otherwise a temporary record of this sprite at the frame of the first animation.
  void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
            const CSprite* sprite);
  // With no instance (or one without a record) a temporary record; null names: the first animation
  // and the default skin.
  void DrawAnimation(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, float alpha, CInstance* instance,
                     const CSprite* sprite);
  // The pose at a time in seconds of the animation (the first when null).
  void DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale,
                float angle, uint32_t colour, float alpha, const CSprite* sprite);
  // A temporary copy of the source record, re-posed, showing the source's custom attachments.
  void DrawInstance(const CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x,
                    float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                    const CSprite* sprite);
  // The bounds of a pose, in the current drawing colour (colour is not used).
  void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, const CSprite* sprite);
  // Triangles of every slot in draw order, turned by angle degrees about (ox, oy).
  void DrawSkeleton(SkelSkeleton* skeleton, uint32_t colour, float alpha, float angle, float ox, float oy);
  static void DrawBounds(const SkelBounds* bounds);
  static void DrawBoundsLine(float x1, float y1, float x2, float y2);
  // The slots under (px, py) into the ds_list, topmost first.
  void FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame, float x, float y,
                        float xscale, float yscale, float angle, float px, float py, int32_t list);

  // ---- lists of the data (SkeletonAnimation_Skin.cpp), appended to a ds_list ----
  void ListAnimations(int32_t list) const;
  void ListSkins(int32_t list) const;
  void ListBones(int32_t list) const;
  void ListSlots(int32_t list) const;
  void ListSlotData(int32_t list) const;  // one new ds_map per slot
  // Every attachment name the skins hold for the slot, once each, sorted by bytes.
  std::vector<std::string> ListSlotAttachments(const char* slot) const;

  SkelJsonReader* reader = nullptr;
  SkelSkeletonData* data = nullptr;
  SkelAtlas* atlas = nullptr;
  SkelClipper* clipper = nullptr;
  bool premultiplied = false;
};

// Slot blend modes choose the blend factors of skeleton drawing while this is set (off at start).
extern bool g_SkeletonBlendModes;
// The uniform that receives a slot's dark colour (tint black) when the current shader declares it.
constexpr const char kSkeletonTintBlackUniform[] = "u_tintBlack";
// One buffer for every world-vertex computation: room for at least count x, y pairs.
float* Skeleton_GetScratchVertices(int32_t count);

// The kit's page callbacks (installed by Skeleton_InstallNeighbours).
void Skeleton_CreatePageTexture(SkelAtlasPage* page, const char* path);
void Skeleton_DisposePageTexture(SkelAtlasPage* page);

// Asynchronous loads: the completion routines of the text and page reads and page decodes, the
// jobs that move the request on when they are done (2 texts read, 4 pages read with prefetch, 6
// ready; 12 no record, 13 failed), the page steps the load manager asks for, and the page
// textures made on the main thread when the request completes.
struct SpriteLoadRequest;
void Skeleton_OnAtlasFileRead(void* data, int32_t size, void* user);
void Skeleton_OnJsonFileRead(void* data, int32_t size, void* user);
void Skeleton_FinishAsyncLoad(void* requestId);
void Skeleton_OnPageFileRead(void* data, int32_t size, void* pageJob);
void Skeleton_FinishPageLoad(void* requestId);
void Skeleton_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* pageJob);
void Skeleton_FinishPageDecode(void* requestId);
void Skeleton_ReadPages(SpriteLoadRequest* request);
void Skeleton_DecodePages(SpriteLoadRequest* request);
bool SkeletonSprite_CreatePageTextures(int32_t request);

// The skeleton runtime's last error text (a failed load says why here).
const char* Skeleton_LastError();
void Skeleton_SetLastError(const char* text);
// Skeletons that failed to read since the last reset (the start-up reports them after the load).
int32_t Skeleton_ErrorCount();
void Skeleton_ResetErrorCount();
