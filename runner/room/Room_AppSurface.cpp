// Room_AppSurface: the application surface, the screen size at room start and the GUI transform.
#include "room/Room_AppSurface.h"

#include <algorithm>
#include <cmath>

#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"

// Keeps the application surface made and sized, draws it to the window, works out the screen size
// a room needs and builds the matrices for GUI drawing. AppSurface_Reset restores the default
// state, and AppSurface_Upkeep then creates, resizes or frees the surface and reports whether it
// is in use. AppSurface_DisplayRect is the geometry shared by the drawing, the GUI transform and
// the shown rectangle, so the three agree on where the picture lies. The state is split between
// this record and the g_ApplicationSurface globals.
AppSurfaceState g_AppSurface;

namespace {

// The smallest screen a room with views asks for.
constexpr int32_t kMinScreenSide = 8;

// A nonnegative id is not enough, since the surface behind it may be gone; the upkeep then makes a
// new one.
bool SurfaceExists() { return g_ApplicationSurface >= 0 && GR_Surface_Exists(g_ApplicationSurface); }

}  // namespace

void AppSurface_Reset(int32_t windowWidth, int32_t windowHeight) {
  g_AppSurface = AppSurfaceState{};
  // A resize still waiting from before the reset is dropped too. The surface itself is not freed
  // here; AppSurface_Free does that.
  g_ApplicationSurfaceResize = {};
  g_AppSurface.requestedWidth = windowWidth;
  g_AppSurface.requestedHeight = windowHeight;
}

bool AppSurface_Upkeep(int32_t windowWidth, int32_t windowHeight) {
  AppSurfaceState& s = g_AppSurface;
  if (s.requestedWidth < 1 || s.requestedHeight < 1) {
    s.requestedWidth = windowWidth;
    s.requestedHeight = windowHeight;
  }
  if (s.enabled) {
    // inUse still holds the previous call's answer here, so the remembered size is taken up only
    // when the surface comes back into use, not on each call.
    if (!s.inUse && s.rememberedWidth > 0 && s.rememberedHeight > 0) {
      s.requestedWidth = s.rememberedWidth;
      s.requestedHeight = s.rememberedHeight;
    }
    if (!SurfaceExists()) {
      // No larger than the device's largest texture (a game's own size may be beyond it).
      if (const int32_t side = GR_DisplayMaximumSide(); side > 0) {
        // Each side is bounded alone, so the proportions may change: 20000 by 1000 with a limit of
        // 16384 becomes 16384 by 1000.
        s.requestedWidth = std::min(s.requestedWidth, side);
        s.requestedHeight = std::min(s.requestedHeight, side);
      }
      g_ApplicationSurface = -1;
      // The creating flag lets the surface table record the new surface's size as the application
      // surface's (surface_get_width/height answer it) before its id is known.
      g_CreatingApplicationSurface = true;
      const int32_t id = GR_Surface_Create(s.requestedWidth, s.requestedHeight, -1, kSurfaceRGBA8);
      g_CreatingApplicationSurface = false;
      g_ApplicationSurface = id;
      // The base size follows a successful creation only. After a failure the id stays negative,
      // so the next upkeep tries again.
      if (id >= 0) {
        s.baseWidth = s.requestedWidth;
        s.baseHeight = s.requestedHeight;
      }
    }
    // surface_resize on the application surface waits for this point, also when the surface was
    // only made just now (a resize from a Create event of the first room); it is bounded as when it
    // is made.
    if (g_ApplicationSurfaceResize.pending && SurfaceExists()) {
      g_ApplicationSurfaceResize.pending = false;
      int32_t w = g_ApplicationSurfaceResize.width, h = g_ApplicationSurfaceResize.height;
      if (const int32_t side = GR_DisplayMaximumSide(); side > 0) {
        // The global size is rewritten with the bounded value so that it agrees with the real
        // surface.
        w = g_ApplicationSurfaceWidth = std::min(w, side);
        h = g_ApplicationSurfaceHeight = std::min(h, side);
      }
      if (const Surface* surface = GR_Surface_Get(g_ApplicationSurface); surface->width != w || surface->height != h)
        GR_Surface_Resize(g_ApplicationSurface, w, h);
      // The requested size follows the resize, so a surface that has to be made again later gets
      // this size and not the old one.
      s.requestedWidth = w;
      s.requestedHeight = h;
    }
  } else {
    // While the surface is disabled the requested size tracks the window, ready for when it is
    // enabled again.
    s.requestedWidth = windowWidth;
    s.requestedHeight = windowHeight;
    if (SurfaceExists()) GR_Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
  }
  s.inUse = s.enabled && SurfaceExists();
  return s.inUse;
}

void AppSurface_Free() {
  if (SurfaceExists()) GR_Surface_Free(g_ApplicationSurface, true);
  g_ApplicationSurface = kNoApplicationSurface;
}

// Fits a picture of sw by sh into the given rectangle, centred with bars if the proportions are
// kept, stretched otherwise. A 320x240 picture in 1920x1080 becomes 1440 wide with 240 left free
// on each side, so x runs from 240 to 1680. In 600x800 it becomes 450 high and y runs from 175 to
// 625. An empty source is stretched, which avoids dividing by zero.
void AppSurface_DisplayRect(int32_t sw, int32_t sh, float x, float y, float w, float h, bool keepAspect, float* x0,
                            float* y0, float* x1, float* y1) {
  float dw = w, dh = h, ox = 0, oy = 0;
  if (keepAspect && sw > 0 && sh > 0) {
    const float r = float(sw) / float(sh);
    if (h > w / r) {
      dh = float(sh) / float(sw) * w;
      oy = (h - dh) / 2;
    } else if (w / r > h) {
      dw = r * h;
      ox = (w - dw) / 2;
    }
  }
  *x0 = x + ox;
  *y0 = y + oy;
  *x1 = *x0 + dw;
  *y1 = *y0 + dh;
}

void Draw_ApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool resetStates) {
  // What is already queued has to be drawn under the states it was queued with, before they change
  // below.
  VertexBuilder_Flush();
  const Surface* record = GR_Surface_Get(surface);
  if (record == nullptr || record->texture < 0) return;
  ShaderEntry* shader = nullptr;
  if (resetStates) {
    // The copy is plain whatever a script left set: the states go straight to the device state
    // block (the manager's copy keeps the script's values) and no shader draws it.
    for (int32_t state : {kRsCullMode, kRsZEnable, kRsLighting, kRsFogEnable, kRsBlendEnable, kRsAlphaTestEnable,
                          kRsStencilEnable})
      StateBlock_SetRenderState(state, 0);
    shader = Shader_Current();
    Shader_SetPending(nullptr);
    if (Shader_PendingDiffers()) Shader_Apply();
  }
  float x0, y0, x1, y1;
  AppSurface_DisplayRect(record->width, record->height, x, y, w, h, keepAspect, &x0, &y0, &x1, &y1);
  GR_Surface_DrawStretched(surface, x0, y0, x1 - x0, y1 - y0, 0xFFFFFF, 1.0f);
  // The copy must leave the queue while the plain states still hold; flushed later, it would be
  // drawn with the script's states and shader.
  VertexBuilder_Flush();
  if (resetStates) {
    // The manager's copy was left alone above, so applying all of it undoes the direct writes.
    g_RenderStateManager.ApplyAll();
    Shader_SetPending(shader);
    if (Shader_PendingDiffers()) Shader_Apply();
  }
}

void Room_ScreenSize(const CRoom* room, int32_t* width, int32_t* height) {
  if (!room->m_enableViews) {
    *width = room->m_width;
    *height = room->m_height;
    return;
  }
  // The screen must reach the far edge of each visible view's port: ports of 640x480 at 0,0 and
  // 320x480 at 640,0 give 960x480. With no visible view the size stays 8x8.
  int32_t w = kMinScreenSide, h = kMinScreenSide;
  for (int32_t v = 0; v < kRoomViews; ++v) {
    const CView& view = room->m_views[v];
    if (!view.visible) continue;
    w = std::max(w, view.xport + view.wport);
    h = std::max(h, view.yport + view.hport);
  }
  *width = w;
  *height = h;
}

void Room_SetScreenSize() {
  if (Run_Room == nullptr) return;
  int32_t w = 0, h = 0;
  Room_ScreenSize(Run_Room, &w, &h);
  // Bounded in the same way as the surface, so an oversized room does not differ from the base
  // size merely because the surface was cut down.
  if (const int32_t side = GR_DisplayMaximumSide(); side > 0) {
    w = std::min(w, side);
    h = std::min(h, side);
  }
  if (w != g_AppSurface.baseWidth || h != g_AppSurface.baseHeight) GR_SetScreenSize(w, h);
}

GuiTransform Draw_BuildGUITransform(int32_t windowWidth, int32_t windowHeight) {
  const AppSurfaceState& s = g_AppSurface;
  const bool surface = g_ApplicationSurface != kNoApplicationSurface && SurfaceExists();
  const Surface* record = surface ? GR_Surface_Get(g_ApplicationSurface) : nullptr;
  const int32_t sw = record != nullptr ? record->width : windowWidth;
  const int32_t sh = record != nullptr ? record->height : windowHeight;
  // A negative GUI size means none was set, and the surface's size is used, or the window's
  // without a surface. 0 counts as set and is dealt with below.
  const float gw = float(s.guiWidth >= 0 ? s.guiWidth : sw);
  const float gh = float(s.guiHeight >= 0 ? s.guiHeight : sh);
  const float W = float(windowWidth), H = float(windowHeight);
  float x0 = 0, y0 = 0, x1 = W, y1 = H;
  if (record != nullptr) AppSurface_DisplayRect(sw, sh, 0, 0, W, H, s.keepAspect, &x0, &y0, &x1, &y1);
  const float dw = x1 - x0, dh = y1 - y0;
  GuiTransform t{};
  if (!s.maximise) {
    // A GUI size of 0 or an empty display rectangle gives scale 1, never an infinite one.
    t.xScale = gw > 0 && dw > 0 ? dw / gw : 1;
    t.yScale = gh > 0 && dh > 0 ? dh / gh : 1;
    // The origin is the middle of the window, so the GUI starts half a display rectangle before
    // it. A 320x240 surface and GUI in a 1920x1080 window with proportions kept give scale 4.5 and
    // offsets -720 and -540.
    t.xOffset = -dw / 2;
    t.yOffset = -dh / 2;
  } else {
    // A scale of 0 counts as 1, which also keeps the divisions below finite.
    t.xScale = s.maximiseXScale != 0 ? s.maximiseXScale : 1;
    t.yScale = s.maximiseYScale != 0 ? s.maximiseYScale : 1;
    const double ox = s.maximiseXOffset == 2147483648.0 ? 0 : s.maximiseXOffset;
    const double oy = s.maximiseYOffset == 2147483648.0 ? 0 : s.maximiseYOffset;
    // Script offsets count from the window's corner; taking off half the window, rounded down,
    // moves them to the centred origin.
    t.xOffset = float(ox - std::floor(W / 2));
    t.yOffset = float(oy - std::floor(H / 2));
  }
  const float m[16] = {t.xScale, 0, 0, 0, 0, t.yScale, 0, 0, 0, 0, 1, 0, t.xOffset, t.yOffset, 16000, 1};
  // Not the plain inverse of the matrix above: half the window is added, so it takes pixels
  // counted from the window's corner. In the example, pixel 240 maps to 240 / 4.5 - 53.33 = 0, the
  // GUI's left edge.
  const float inv[16] = {1 / t.xScale, 0, 0, 0, 0, 1 / t.yScale, 0, 0, 0, 0, 1, 0,
                         -(W / 2 + t.xOffset) / t.xScale, -(H / 2 + t.yOffset) / t.yScale, -1, 1};
  std::copy(m, m + 16, t.matrix);
  std::copy(inv, inv + 16, t.inverse);
  // The GUI range that covers the whole window, bars included, rounded outwards so no edge is cut
  // off. The example gives left -54 and right 374 for a GUI 320 wide.
  t.left = std::floor((-W / 2 - t.xOffset) / t.xScale);
  t.right = std::ceil((W / 2 - t.xOffset) / t.xScale);
  t.top = std::floor((-H / 2 - t.yOffset) / t.yScale);
  t.bottom = std::ceil((H / 2 - t.yOffset) / t.yScale);
  return t;
}

// Copies the inverse last stored in the state. Draw_BuildGUITransform only returns its result, so
// the caller has to store it there first.
void AppSurface_GuiInverse(float out[16]) { std::copy(g_AppSurface.inverseGui, g_AppSurface.inverseGui + 16, out); }

// The raw settings, which can be negative when no GUI size was set.
void AppSurface_GuiSize(int32_t* width, int32_t* height) {
  *width = g_AppSurface.guiWidth;
  *height = g_AppSurface.guiHeight;
}

// Both sizes become 0 when there is no surface, so the outputs are written either way.
bool AppSurface_Size(int32_t* width, int32_t* height) {
  const Surface* record = SurfaceExists() ? GR_Surface_Get(g_ApplicationSurface) : nullptr;
  *width = record != nullptr ? record->width : 0;
  *height = record != nullptr ? record->height : 0;
  return record != nullptr;
}

// The size asked for, which can differ from AppSurface_Size until the next upkeep has acted on it.
void AppSurface_RequestedSize(int32_t* width, int32_t* height) {
  *width = g_AppSurface.requestedWidth;
  *height = g_AppSurface.requestedHeight;
}

// Without a surface the whole client area is reported. Edges are cut to whole pixels towards zero,
// so 33.33 gives 33 and 966.67 gives 966.
void AppSurface_ShownRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  const float W = float(g_Display.clientWidth), H = float(g_Display.clientHeight);
  float fx0 = 0, fy0 = 0, fx1 = W, fy1 = H;
  if (const Surface* record = SurfaceExists() ? GR_Surface_Get(g_ApplicationSurface) : nullptr)
    AppSurface_DisplayRect(record->width, record->height, 0, 0, W, H, g_AppSurface.keepAspect, &fx0, &fy0, &fx1, &fy1);
  *x0 = int32_t(fx0);
  *y0 = int32_t(fy0);
  *x1 = int32_t(fx1);
  *y1 = int32_t(fy1);
}
