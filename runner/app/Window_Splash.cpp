// Window_Splash: the splash image's texture, its fitting into the back buffer and the pause
// between the start-up's splash frames.
#include "app/Window_Splash.h"

#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"

namespace {

constexpr const char* kSplashName = "splash.png";
constexpr int64_t kSplashPauseMicros = 500000;
constexpr uint32_t kWhite = 0xFFFFFF;

int32_t g_texture = -1;  // the splash's texture, -1 before the first frame and after frame -1

bool LoadTexture() {
  if (g_texture >= 0) return true;
  int32_t size = 0;
  void* data = LoadSave_ReadBundleFile(kSplashName, &size);
  if (data == nullptr) return false;
  g_texture = size > 0 ? GR_Texture_CreateFromBlob(data, size_t(size)) : -1;
  MemoryManager::Free(data);
  return g_texture >= 0;
}

}  // namespace

bool Splash_Exists() { return LoadSave_BundleFileExists(kSplashName); }

bool Splash_Draw(int32_t frame) {
  if (frame < 0) {
    if (g_texture >= 0) GR_Texture_Free(g_texture);
    g_texture = -1;
    return true;
  }
  if (!LoadTexture()) return false;
  const TextureEntry* entry = GR_Texture_GetEntry(g_texture);
  const float w = float(g_Display.backBufferWidth), h = float(g_Display.backBufferHeight);
  if (entry == nullptr || entry->width <= 0 || entry->height <= 0 || w <= 0 || h <= 0) return false;
  // The image spans the full height with bars left and right when the screen is wider than the
  // image, else the full width with bars above and below.
  const float screenAspect = w / h, imageAspect = float(entry->width) / float(entry->height);
  float x1 = 0, y1 = 0, x2 = w, y2 = h;
  if (screenAspect > imageAspect) {
    const float margin = (1 - imageAspect / screenAspect) / 2;
    x1 = w * margin;
    x2 = w * (1 - margin);
  } else if (screenAspect < imageAspect) {
    const float margin = (1 - screenAspect / imageAspect) / 2;
    y1 = h * margin;
    y2 = h * (1 - margin);
  }
  GR_SetViewport(0, 0, int32_t(w), int32_t(h));
  GR_SetView(0, 0, w, h, 0);
  GR_Texture_DrawExt(g_texture, 0, 0, x1, y1, (x2 - x1) / float(entry->width), (y2 - y1) / float(entry->height), 0,
                     kWhite, 1);
  if (frame > 0) Timing_Sleep(kSplashPauseMicros, false);
  return true;
}
