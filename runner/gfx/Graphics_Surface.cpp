// Graphics_Surface: the surface table, the surface stack and surface drawing.
#include "gfx/Graphics_Surface.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Hash.h"
#include "core/Memory_Manager.h"
#include "gfx/Bitmap.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"

// Keeps surfaces as records in a hash table, each naming a render-target texture, and lets them be
// created, resized, freed, read back, drawn and set as render targets. The draw functions look up
// the record and pass its texture on to the texture drawing code. Setting a surface on slot 0
// saves the viewport, view, matrices, culling flag and all four target slots on a fixed stack, and
// popping restores from that entry, so each successful push on slot 0 needs one pop. Slots 1 to 3
// get no entry of their own. Batched vertices are flushed before a target changes or a surface is
// freed or resized.
SurfaceNeighbours g_SurfaceNeighbours = {};
uint8_t g_CullingDisabled = 0;
bool g_SurfaceDepthBuffers = true;
int32_t g_ApplicationSurface = kNoApplicationSurface;
// Kept apart from the surface's record: the size getters answer with these for the application
// surface, even while it has no record.
int32_t g_ApplicationSurfaceWidth = -1, g_ApplicationSurfaceHeight = -1;
// Lets GR_Surface_Create note the application surface's size before g_ApplicationSurface holds the
// new id.
bool g_CreatingApplicationSurface = false;
ApplicationSurfaceResize g_ApplicationSurfaceResize;
// Surface ids by slot; -1 means that no surface is bound there.
int32_t GR_CurrentTargets[4] = {-1, -1, -1, -1};

namespace {

constexpr int32_t kSurfaceBuckets = 128;
// Surface angles come in degrees and the texture drawing takes radians: 90 becomes about 1.5708.
constexpr float kSurfaceDegToRad = 0.017453292f;

// The table owns its records (allocated with new, keyed by id).
CChainedHashMap<Surface>& Table() {
  // Made on first use and never deleted, so other static initialisers can use it and no destructor
  // runs on it at exit.
  static auto* table = new CChainedHashMap<Surface>(kSurfaceBuckets);
  return *table;
}
// Where the search for a free id starts. It moves on even when a creation fails: if id 5 gets no
// texture, the next surface is 6.
int32_t g_nextId = 0;
SurfaceStackEntry g_stack[kSurfaceStackSize];
int32_t g_stackCount = 0;

bool IsApplicationSurface(int32_t id) { return id == g_ApplicationSurface; }

void RemoveRecord(int32_t id) {
  if (auto* node = Table().Find(id); node != nullptr) {
    delete node->entry;
    Table().Remove(node);
  }
}

bool CamerasActive() { return g_SurfaceNeighbours.camerasActive != nullptr && g_SurfaceNeighbours.camerasActive(); }

// With cameras active the view has to go through the camera, so every view change of the target
// stack that can meet a camera comes through here.
void SetView2D(float x, float y, float w, float h, float angle) {
  if (CamerasActive() && g_SurfaceNeighbours.setCameraView != nullptr)
    g_SurfaceNeighbours.setCameraView(x, y, w, h, angle);
  else
    GR_SetView(x, y, w, h, angle);
}

}  // namespace

// An id of -1 makes a new record; any other id must already have one, which is filled again. Its
// old texture index is overwritten, so the texture must have been released first, as
// GR_Surface_Resize does.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
  Surface* record = nullptr;
  if (id == -1) {
    id = g_nextId;
    while (Table().Find(id) != nullptr) ++id;
    record = new Surface;
    record->id = id;
    Table().Insert(id, record);
    g_nextId = id + 1;
  } else {
    record = Table().Get(id);
    if (record == nullptr) return -1;
  }
  const bool application = g_CreatingApplicationSurface || IsApplicationSurface(id);
  const int32_t texture = GR_Texture_CreateTarget(width, height, true, 0, format);
  // An index of 0 or more is not enough: the entry must also hold a device object, and the size
  // must be positive.
  if (texture >= 0 && GR_Texture_GetEntry(texture) != nullptr && GR_Texture_GetEntry(texture)->object != nullptr &&
      width > 0 && height > 0) {
    record->texture = texture;
    record->width = width;
    record->height = height;
    if (application) {
      g_ApplicationSurfaceWidth = width;
      g_ApplicationSurfaceHeight = height;
    }
    return id;
  }
  // A target that cannot be made (no size) leaves no record and no texture entry behind.
  if (texture >= 0) GR_Texture_Free(texture);
  if (application) g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = 1;
  // This also removes a record that existed before the call, so a failed resize loses the surface
  // and its id no longer exists.
  RemoveRecord(id);
  return -1;
}

// Frees only the texture. The returned record still holds the old texture index, so the caller
// must remove the record or fill it again before it is drawn.
Surface* GR_Surface_ReleaseTexture(int32_t id) {
  Surface* record = Table().Get(id);
  if (record == nullptr) return nullptr;
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (GR_CurrentTargets[slot] != id) continue;
    // A surface bound without a saved state (slots 1 to 3 on an empty stack) has nothing to pop:
    // its slot is unbound instead, so that its texture can go (no unbalanced-stack error).
    if (g_stackCount > 0) {
      GR_Surface_PopTarget();
      break;
    }
    GR_CurrentTargets[slot] = -1;
    Graphics::SetRenderTarget(static_cast<uint32_t>(slot), nullptr);
  }
  GR_Texture_Free(record->texture);
  return record;
}

// The application surface is spared unless force is set. The flush comes first because batched
// vertices may still draw from the texture that is about to go.
void GR_Surface_Free(int32_t id, bool force) {
  if (!force && IsApplicationSurface(id)) return;
  VertexBuilder_Flush();
  GR_Surface_ReleaseTexture(id);
  RemoveRecord(id);
}

void GR_Surface_FreeAll() {
  // The ids are gathered first, so that no texture is freed and no target popped while the table
  // is being walked.
  std::vector<int32_t> ids;
  Table().ForEach([&](CChainedHashMap<Surface>::Node* n) { ids.push_back(n->entry->id); });
  for (int32_t id : ids) GR_Surface_ReleaseTexture(id);
  GR_Surface_ClearTable();
  g_ApplicationSurface = kNoApplicationSurface;
}

// Deletes the records but not their textures, which is why GR_Surface_FreeAll releases those
// beforehand. g_nextId keeps its value, so new surfaces do not start again from id 0.
void GR_Surface_ClearTable() {
  Table().Clear([](Surface* s) { delete s; });
}

// The saved entries count as well as the bound slots. After pushing A and then B, the slots name
// B, while A stands only in the entry saved by the second push; resizing A would pull the texture
// from under the later pop.
bool GR_Surface_IsInUse(int32_t id) {
  for (int32_t i = 0; i < g_stackCount; ++i)
    for (int32_t t : g_stack[i].targets)
      if (t == id) return true;
  for (int32_t t : GR_CurrentTargets)
    if (t == id) return true;
  return false;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
  if (GR_Surface_IsInUse(id)) {
    Code_ReportError(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.");
    return false;
  }
  VertexBuilder_Flush();
  Surface* record = GR_Surface_ReleaseTexture(id);
  if (record == nullptr) return false;
  // The released index must not stay in the record while the new target is made. The application
  // surface likewise counts as 1 x 1 until GR_Surface_Create sets its new size.
  record->texture = -1;
  record->width = 0;
  if (IsApplicationSurface(id)) g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = 1;
  // The new target has format kSurfaceRGBA8 whatever the old one had, and its contents start anew,
  // as the old texture is already freed.
  return GR_Surface_Create(width, height, id, kSurfaceRGBA8) >= 0;
}

bool GR_Surface_Exists(int32_t id) { return Table().Get(id) != nullptr; }
Surface* GR_Surface_Get(int32_t id) { return Table().Get(id); }

// The callback runs inside the walk of the table, so it must not create or free surfaces.
void GR_Surface_ForEach(void (*fn)(const Surface& surface, void* data), void* data) {
  Table().ForEach([&](CChainedHashMap<Surface>::Node* n) {
    if (n->entry != nullptr) fn(*n->entry, data);
  });
}

int32_t GR_Surface_GetWidth(int32_t id) {
  if (IsApplicationSurface(id)) return g_ApplicationSurfaceWidth;
  const Surface* s = Table().Get(id);
  return s != nullptr ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
  if (IsApplicationSurface(id)) return g_ApplicationSurfaceHeight;
  const Surface* s = Table().Get(id);
  return s != nullptr ? s->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
  const Surface* s = Table().Get(id);
  return s != nullptr ? s->texture : -1;
}

// Gives 0 both for an unknown surface and for one whose texture has no object.
int32_t GR_Surface_GetFormat(int32_t id) {
  const Surface* s = Table().Get(id);
  if (s == nullptr) return 0;
  const GRTexture* t = GR_Texture_GetObject(s->texture);
  return t != nullptr ? t->format : 0;
}

const char* GR_Surface_FormatName(int32_t format) {
  switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

// 7 and 8 are not surface formats, though they lie between the accepted numbers.
bool GR_Surface_IsValidFormat(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }
bool GR_Surface_FormatSupported(int32_t format) { return GR_FormatIsRenderable(format); }

// Returns a new bitmap that the caller owns, or null without a device, surface, texture object or
// positive size. The flush puts pending drawing into the surface before it is read.
CBitmap32* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (GR_D3D_Device == nullptr) return nullptr;
  VertexBuilder_Flush();
  const Surface* s = Table().Get(id);
  if (s == nullptr) return nullptr;
  GRTexture* t = GR_Texture_GetObject(s->texture);
  if (t == nullptr || width <= 0 || height <= 0) return nullptr;
  // The copying below counts 4 bytes to a pixel, so other formats are turned away.
  if (t->format != kSurfaceRGBA8) {
    DebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                         GR_Surface_FormatName(t->format), "surface_rgba8unorm");
    return nullptr;
  }
  uint32_t* buffer = nullptr;
  // The far edges in 64 bits: x + width can pass the int32 range.
  int64_t right = int64_t{x} + width, bottom = int64_t{y} + height;
  const bool outside = x < 0 || y < 0 || right > s->width || bottom > s->height;
  if (outside) {
    DebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                         width, height);
    // What is cleared is bounded by the surface: a grab is at most twice the surface's size a side,
    // so that no more is cleared beside the surface than the surface holds (a region of a billion
    // pixels a side would ask for exabytes).
    const int32_t maxWidth = int32_t(std::min<int64_t>(INT32_MAX, 2 * int64_t{s->width}));
    const int32_t maxHeight = int32_t(std::min<int64_t>(INT32_MAX, 2 * int64_t{s->height}));
    if (width > maxWidth || height > maxHeight) {
      width = std::min(width, maxWidth);
      height = std::min(height, maxHeight);
      // The far edges came from the uncut size and must follow it. On a surface 100 wide, a grab
      // at x = -20 of width 1000 is cut to 200, and right goes from 980 to 180.
      right = int64_t{x} + width;
      bottom = int64_t{y} + height;
      DebugConsole->Output("The grab is cut to twice the surface's size: %d x %d\n", width, height);
    }
  }
  if (outside) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    buffer = static_cast<uint32_t*>(MemoryManager::Alloc(count * 4, __FILE__, __LINE__, true));
    // The part inside the surface, and where it lands in the grab (offsets up to 2^31 wide).
    const int64_t cx = std::max<int64_t>(0, x), cy = std::max<int64_t>(0, y);
    const int64_t cw = std::min<int64_t>(right, s->width) - cx, ch = std::min<int64_t>(bottom, s->height) - cy;
    // A region wholly beside the surface gives a size of 0 or less and skips the read: on a
    // surface 100 wide, x = 150 gives cw = 100 - 150 = -50. The grab is then returned blank.
    if (cw > 0 && ch > 0) {
      auto* part = reinterpret_cast<uint32_t*>(
          GR_Texture_ReadPixels(t, int32_t(cx), int32_t(cy), int32_t(cw), int32_t(ch)));
      // A failed read here leaves the grab blank, while a failed read of a region wholly inside
      // returns null.
      if (part != nullptr) {
        for (int64_t row = 0; row < ch; ++row) {
          // Rows of part are cw pixels long and rows of the grab width pixels, so they are copied
          // one at a time. With a grab at (-20, -10) and width 200, the surface's first pixel
          // lands at 10 * 200 + 20 = 2020.
          uint32_t* to = buffer + static_cast<size_t>(cy - y + row) * static_cast<size_t>(width) + (cx - x);
          std::memcpy(to, part + row * cw, static_cast<size_t>(cw) * 4);
        }
        Code_Free(part);
      }
    }
  } else {
    buffer = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(t, x, y, width, height));
    if (buffer == nullptr) return nullptr;
  }
  auto* bitmap = new CBitmap32(width, height, 0);
  int32_t bytes = 0;
  uint32_t* pixels = bitmap->GetData(&bytes);
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(pixels + static_cast<size_t>(row) * width, buffer + static_cast<size_t>(row) * width,
                static_cast<size_t>(width) * 4);
  Code_Free(buffer);
  return bitmap;
}

// ---- the target stack ----

bool GR_Surface_PushTarget(int32_t slot, int32_t id) {
  if (slot < 0 || slot > 3) return false;
  const bool changed = id != GR_CurrentTargets[slot];
  if (changed) {
    if (GR_D3D_Device == nullptr) return false;
    VertexBuilder_Flush();
  }
  const Surface* s = Table().Get(id);
  if (s == nullptr) {
    Code_ReportError("Trying to set a surface target that does not exist.");
    return false;
  }
  GRTexture* object = GR_Texture_GetObject(s->texture);
  if (object == nullptr) return false;
  // Slots 1 to 3 are refused on a full stack too, although they would add no entry.
  if (g_stackCount >= kSurfaceStackSize) {
    Code_ReportError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  // The next pop puts these slots back from the entry saved at the slot 0 push. If that push saved
  // -1 in all four and slot 1 was bound later, the pop unbinds slot 1 as well.
  if (slot != 0) {
    if (!changed) return true;
    GR_CurrentTargets[slot] = id;
    return Graphics::SetRenderTarget(static_cast<uint32_t>(slot), object);
  }

  SurfaceStackEntry& e = g_stack[g_stackCount];
  e.viewportX = g_CurrentViewport.x;
  e.viewportY = g_CurrentViewport.y;
  e.viewportW = g_CurrentViewport.w;
  e.viewportH = g_CurrentViewport.h;
  float camView[5] = {};
  int32_t cameraId = -1;
  // With a current camera, its view and matrices are saved together with its id. Otherwise the
  // global view record and matrices are saved, with the id -1, which tells the pop that there is
  // no camera to restore.
  if (CamerasActive() && g_SurfaceNeighbours.currentCamera != nullptr &&
      g_SurfaceNeighbours.currentCamera(camView, e.projection, e.view, &cameraId)) {
    e.viewX = camView[0];
    e.viewY = camView[1];
    e.viewW = camView[2];
    e.viewH = camView[3];
    e.viewAngle = camView[4];
    e.cameraId = cameraId;
  } else {
    e.viewX = g_ViewRecord.x;
    e.viewY = g_ViewRecord.y;
    e.viewW = g_ViewRecord.width;
    e.viewH = g_ViewRecord.height;
    e.viewAngle = g_ViewRecord.angle;
    std::copy(g_Matrices[kMatrixProjection], g_Matrices[kMatrixProjection] + 16, e.projection);
    std::copy(g_Matrices[kMatrixView], g_Matrices[kMatrixView] + 16, e.view);
    e.cameraId = -1;
  }
  e.cullingDisabled = g_CullingDisabled;
  // Saved before slot 0 changes below; the pop compares these with the bound slots to see whether
  // the device has to be switched back.
  std::copy(GR_CurrentTargets, GR_CurrentTargets + 4, e.targets);
  ++g_stackCount;

  if (changed) {
    if (!Graphics::PushRenderTarget()) {
      --g_stackCount;  // a refused push leaves the stack as it was
      Code_ReportError(
          "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
      return false;
    }
    if (!Graphics::SetRenderTarget(0, object)) return false;
    GR_SetViewport(0, 0, s->width, s->height);
    // The view covers the surface from (0, 0) without rotation, so one drawing unit is one pixel
    // of the surface.
    SetView2D(0, 0, static_cast<float>(s->width), static_cast<float>(s->height), 0);
    GR_CurrentTargets[0] = id;
  }
  return true;
}

bool GR_Surface_PopTarget() {
  if (g_stackCount <= 0) {
    Code_ReportError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const SurfaceStackEntry& e = g_stack[g_stackCount - 1];
  bool changed = false;
  for (int32_t i = 0; i < 4; ++i) changed = changed || e.targets[i] != GR_CurrentTargets[i];
  // Both failures return before the count drops, so the entry stays on the stack and the pop can
  // be tried again.
  if (changed) {
    if (GR_D3D_Device == nullptr) return false;
    VertexBuilder_Flush();
    if (!Graphics::PopRenderTarget()) return false;
  }
  // The entry stays readable through e because the stack is a fixed array, but only until the next
  // push writes over it, so the hooks called below must not push a target.
  --g_stackCount;
  std::copy(e.targets, e.targets + 4, GR_CurrentTargets);
  g_CullingDisabled = e.cullingDisabled;
  // When the last entry goes while the application surface is being drawn, its own view is wanted;
  // the viewport and view saved at the push are not used.
  if (g_stackCount == 0 && g_SurfaceNeighbours.drawingApplicationSurface != nullptr &&
      g_SurfaceNeighbours.drawingApplicationSurface()) {
    if (g_SurfaceNeighbours.restoreApplicationSurfaceView != nullptr)
      g_SurfaceNeighbours.restoreApplicationSurfaceView();
    return true;
  }
  // Back on the window during the GUI events: the GUI's view, not the one saved at the push.
  if (g_stackCount == 0 && changed && g_SurfaceNeighbours.restoreGuiView != nullptr &&
      g_SurfaceNeighbours.restoreGuiView())
    return true;
  if (!changed) return true;
  GR_SetViewport(e.viewportX, e.viewportY, e.viewportW, e.viewportH);
  if (CamerasActive()) {
    const bool restored = e.cameraId >= 0 && g_SurfaceNeighbours.restoreCamera != nullptr &&
                          g_SurfaceNeighbours.restoreCamera(e.cameraId, e.projection, e.view);
    // This is reached when no camera was saved, when GR_Surface_ForgetCamera has struck out its
    // id, or when the camera refuses. The plain view is set first and the saved matrices are
    // handed over last, so that they have the final word.
    if (!restored) {
      SetView2D(e.viewX, e.viewY, e.viewW, e.viewH, e.viewAngle);
      if (g_SurfaceNeighbours.restoreCurrentCameraMatrices != nullptr)
        g_SurfaceNeighbours.restoreCurrentCameraMatrices(e.projection, e.view);
    }
  } else {
    // Without cameras the view is set again from its five saved numbers; the saved matrices serve
    // only the camera path.
    GR_SetView(e.viewX, e.viewY, e.viewW, e.viewH, e.viewAngle);
  }
  return true;
}

int32_t GR_Surface_GetTarget() { return GR_CurrentTargets[0]; }
int32_t GR_Surface_GetTargetExt(int32_t slot) { return slot >= 0 && slot <= 3 ? GR_CurrentTargets[slot] : -1; }

// Marks the camera's saved entries with -2, so that a pop does not ask for a camera that is gone,
// or for a later one with the same id. The entry's view numbers and matrices remain for the
// fallback.
void GR_Surface_ForgetCamera(int32_t cameraId) {
  for (int32_t i = 0; i < g_stackCount; ++i)
    if (g_stack[i].cameraId == cameraId) g_stack[i].cameraId = -2;
}

int32_t GR_Surface_StackCount() { return g_stackCount; }
// Index 0 is the oldest entry. The pointer leads into the stack itself, so its contents last only
// until the entry is popped and a later push reuses the place.
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index) {
  return index >= 0 && index < g_stackCount ? &g_stack[index] : nullptr;
}

// ---- drawing ----

void GR_Surface_Draw(int32_t id, float x, float y) {
  if (const Surface* s = Table().Get(id)) GR_Texture_DrawSimple(s->texture, x, y);
}

void GR_Surface_DrawExt(int32_t id, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha) {
  if (const Surface* s = Table().Get(id))
    GR_Texture_DrawExt(s->texture, 0, 0, x, y, xs, ys, angle * kSurfaceDegToRad, colour, alpha);
}

void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
  const Surface* s = Table().Get(id);
  // Sizes of 0 or less draw nothing, which also keeps the divisions below from dividing by zero.
  // The wanted size becomes a scale: a surface 64 wide drawn at width 160 gets 2.5.
  if (s == nullptr || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return;
  GR_Texture_DrawExt(s->texture, 0, 0, x, y, width / static_cast<float>(s->width),
                     height / static_cast<float>(s->height), 0, colour, alpha);
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                         float ys, uint32_t colour, float alpha) {
  const Surface* s = Table().Get(id);
  // Unlike the other draw functions, which silently skip a missing surface, this one reports an
  // error and returns false.
  if (s == nullptr) {
    Code_ReportError("Trying to use non-existing surface.");
    return false;
  }
  return GR_Texture_DrawPart(s->texture, left, top, width, height, x, y, xs, ys, 0, colour, alpha);
}

void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                            float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  // The angle is turned into radians here, while the four colours and the source rectangle are
  // passed on unchanged.
  if (const Surface* s = Table().Get(id))
    GR_Texture_DrawGeneral(s->texture, left, top, width, height, x, y, xs, ys, angle * kSurfaceDegToRad, c1, c2, c3, c4,
                           alpha);
}

void GR_Surface_DrawTiled(int32_t id, float x, float y, float xs, float ys, bool htiled, bool vtiled, float left,
                          float top, float width, float height, uint32_t colour, float alpha) {
  if (const Surface* s = Table().Get(id))
    GR_Texture_DrawTiled(s->texture, 0, 0, x, y, xs, ys, htiled, vtiled, left, top, width, height, colour, alpha);
}
