// Room_AppSurface: the application surface the room is drawn into, its upkeep each frame and its copy
// to the window (letterboxed when the display keeps the aspect ratio), the room-start screen size,
// and the GUI transform that maps the GUI space onto the surface's place in the window.
#pragma once
#include <cstdint>

class CRoom;

struct AppSurfaceState {
  static constexpr double kNoGuiOffset = 2147483648.0;  // a maximise offset of 2^31 means none
  bool enabled = true;        // application_surface_enable
  bool inUse = true;          // what the last DrawRoom saw
  int32_t requestedWidth = -1, requestedHeight = -1;
  int32_t rememberedWidth = -1, rememberedHeight = -1;
  bool automaticDraw = true;  // application_surface_draw_enable
  bool keepAspect = false;
  int32_t baseWidth = 0, baseHeight = 0;
  // GUI: display_set_gui_size (-1: the surface's size) and display_set_gui_maximise.
  int32_t guiWidth = -1, guiHeight = -1;
  bool maximise = false;
  float maximiseXScale = 1, maximiseYScale = 1;
  double maximiseXOffset = kNoGuiOffset, maximiseYOffset = kNoGuiOffset;
  bool drawingGui = false;  // set around the Draw GUI events
  float inverseGui[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
extern AppSurfaceState g_AppSurface;

// Start values (the requested size: the game's window size).
void AppSurface_Reset(int32_t windowWidth, int32_t windowHeight);
// The upkeep at the start of each frame's room drawing: creates, resizes or frees the surface; true
// when the room is drawn through it this frame.
bool AppSurface_Upkeep(int32_t windowWidth, int32_t windowHeight);
// Frees the surface (the game's end); the next frame's upkeep makes it again.
void AppSurface_Free();
// Where a sw x sh surface is shown in a w x h area at (x, y): the whole area, or the letterbox.
void AppSurface_DisplayRect(int32_t sw, int32_t sh, float x, float y, float w, float h, bool keepAspect, float* x0,
                            float* y0, float* x1, float* y1);
// Copies the surface to the current target over (x, y, w, h); with resetStates, drawn with culling,
// depth test, lighting, fog, blending, alpha test and stencil off and no shader, the render states
// and shader being put back afterwards.
void Draw_ApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool resetStates);
// The room-start screen size: the ports' extent with views, else the room's size.
void Room_ScreenSize(const CRoom* room, int32_t* width, int32_t* height);
// Sizes the screen for the current room (room start and after a saved game is loaded): its screen
// size within the display maximum, set when it differs from the base size.
void Room_SetScreenSize();

struct GuiTransform {
  float matrix[16];
  float inverse[16];
  float xScale, yScale, xOffset, yOffset;
  float left, top, right, bottom;  // the visible GUI rectangle
};
// The GUI transform for a window of w x h pixels.
GuiTransform Draw_BuildGUITransform(int32_t windowWidth, int32_t windowHeight);

// What the input code reads: the inverse GUI transform of the last frame (window to GUI), the GUI
// size of display_set_gui_size (-1 where unset), and the window rectangle the application surface
// is shown in (the whole window without one).
void AppSurface_GuiInverse(float out[16]);
void AppSurface_GuiSize(int32_t* width, int32_t* height);
void AppSurface_ShownRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
// The application surface's size; false when there is none.
bool AppSurface_Size(int32_t* width, int32_t* height);
// The size asked for the application surface.
void AppSurface_RequestedSize(int32_t* width, int32_t* height);
// Rebuilds the GUI transform from the settings and applies it now (the GUI settings builtins call
// it while the Draw GUI events run).
void Room_ApplyGuiTransform();
