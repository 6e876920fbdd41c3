// Graphics_Surface: surfaces (render-target textures scripts draw into and with), their table, the
// surface stack that surface_set_target pushes and surface_reset_target pops, and surface drawing.
//
// Between calls: every record in the table names a texture id whose object is a render target, or
// -1 while it has none; the stack holds at most kSurfaceStackSize entries, each saving the four
// target ids, viewport, view and camera that were current when it was pushed.
#pragma once
#include <cstdint>

class CBitmap32;

// The application surface id that means "none".
constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);
// Entries the surface stack holds (a push is refused once 17 are saved).
constexpr int32_t kSurfaceStackSize = 17;

struct Surface {
  int32_t id = 0;
  int32_t texture = -1;
  int32_t width = 0;
  int32_t height = 0;
};

struct SurfaceStackEntry {
  int32_t viewportX, viewportY, viewportW, viewportH;
  float viewX, viewY, viewW, viewH, viewAngle;
  float projection[16];
  float view[16];
  int32_t cameraId;  // -1 none, -2 destroyed
  uint8_t cullingDisabled;
  int32_t targets[4];
};

// What the surfaces need of the camera system and room drawing (layers). Each entry may be null:
// no camera system, no application-surface drawing.
struct SurfaceNeighbours {
  // The camera system is active.
  bool (*camerasActive)();
  // The current camera: its view rectangle and angle, projection and view matrices and id; false
  // when there is none.
  bool (*currentCamera)(float view[5], float projection[16], float viewMatrix[16], int32_t* id);
  // A 2D view through the camera system.
  void (*setCameraView)(float x, float y, float width, float height, float angle);
  // Makes an existing camera (other than the surface-view camera) current with its matrices; false
  // when the id names none or names the surface-view camera.
  bool (*restoreCamera)(int32_t id, const float projection[16], const float viewMatrix[16]);
  // Gives the current camera (when there is one) the saved matrices and rebuilds its products.
  void (*restoreCurrentCameraMatrices)(const float projection[16], const float viewMatrix[16]);
  // Room drawing is drawing into the application surface.
  bool (*drawingApplicationSurface)();
  // Restores room drawing's application-surface view.
  void (*restoreApplicationSurfaceView)();
  // While the GUI events run: sets the GUI's view over the window again and answers true.
  bool (*restoreGuiView)();
};
extern SurfaceNeighbours g_SurfaceNeighbours;

// The 2D culling switch of sprite drawing (saved and restored by the stack).
extern uint8_t g_CullingDisabled;
// Surface depth buffers (surface_depth_disable clears it): new surfaces get a depth buffer.
extern bool g_SurfaceDepthBuffers;
extern int32_t g_ApplicationSurface;
extern int32_t g_ApplicationSurfaceWidth, g_ApplicationSurfaceHeight;
// surface_resize of the application surface: the size the next room drawing gives it, whether or not
// the surface exists yet (a Create event resizes it before the first frame makes it).
struct ApplicationSurfaceResize {
  bool pending = false;
  int32_t width = 0, height = 0;
};
extern ApplicationSurfaceResize g_ApplicationSurfaceResize;
// Set by room drawing around the creation of the application surface: the surface being made has
// no id in g_ApplicationSurface yet, but its asked-for size is the application surface's.
extern bool g_CreatingApplicationSurface;
extern int32_t GR_CurrentTargets[4];

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
// Drops every record without touching textures (the texture table's shut-down frees those).
void GR_Surface_ClearTable();
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
bool GR_Surface_Exists(int32_t id);
Surface* GR_Surface_Get(int32_t id);
// Calls fn with every record of the surface table, in the table's order.
void GR_Surface_ForEach(void (*fn)(const Surface& surface, void* data), void* data);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
bool GR_Surface_IsInUse(int32_t id);
Surface* GR_Surface_ReleaseTexture(int32_t id);
const char* GR_Surface_FormatName(int32_t format);
bool GR_Surface_IsValidFormat(int32_t format);
bool GR_Surface_FormatSupported(int32_t format);
CBitmap32* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

bool GR_Surface_PushTarget(int32_t slot, int32_t id);
bool GR_Surface_PopTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
void GR_Surface_ForgetCamera(int32_t cameraId);
int32_t GR_Surface_StackCount();
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index);

void GR_Surface_Draw(int32_t id, float x, float y);
void GR_Surface_DrawExt(int32_t id, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha);
void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                         float ys, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                            float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xs, float ys, bool htiled, bool vtiled, float left,
                          float top, float width, float height, uint32_t colour, float alpha);

// The surface builtins (surface_create ... surface_get_target_ext); the graphics registrar calls it.
void InitSurfaceFunctions();
