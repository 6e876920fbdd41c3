// Function_Graphics: the graphics builtins' registrar, the display and window builtins, the
// routines that build script arrays for array-returning builtins, and the neighbours the graphics
// builtins reach through tables: the window services, the running room, paths and the views.
#pragma once
#include <cstdint>

#include "core/Value.h"

class RefDynamicArrayOfRValue;

// Puts the graphics builtins into the builtin table, in their fixed order (InitQVLFunctions' graphics group).
void InitGraphicsFunctions();

// ---- script arrays ----
// The result becomes a new array of the n reals that follow n.
void Array_CreateReals(RValue* result, int32_t n, ...);
// The result becomes a new array of n elements given as n (double, const char*) pairs: element i is a
// new string copied from the text when it is not null, else the number.
void Array_CreateFromPairs(RValue* result, int32_t n, ...);
// Appends a copy of value (references counted) when arrayValue is an array value holding an array.
void Array_AppendValue(RValue* arrayValue, const RValue* value);
// The same on an array object (native extensions).
void Array_AppendToArray(RefDynamicArrayOfRValue* array, const RValue* value);
// The length of an array value; -1 when the value is no array or holds none.
int32_t Array_GetLength(const RValue* value);

// One pixel of a surface format as a script value (see the surface builtins); false, with the
// result the number 0, for a format it cannot convert.
bool Pixel_ToValue(RValue* result, const uint8_t* pixel, int32_t format);

// ---- display settings the builtins write ----
// The window-visible flag; nothing clears it.
extern bool g_WindowVisible;

// ---- window services ----
// The window and mouse services of the window builtins: the runner's start-up fills every entry
// with its window's (Runner_InstallWindowServices); until then there is no window, requests do
// nothing and queries answer 0, "" or false (the border: shown).
struct WindowServices {
  void (*setFullscreen)(bool full);
  bool (*getFullscreen)();
  void (*setShowBorder)(bool show);
  bool (*getShowBorder)();
  void (*setCaption)(const char* caption);
  const char* (*getCaption)();
  void (*setCursor)(int32_t cursor);
  int32_t (*getCursor)();
  void (*setColour)(int32_t colour);
  int32_t (*getColour)();  // 0xBBGGRR
  void (*setMinWidth)(int32_t value);
  void (*setMaxWidth)(int32_t value);
  void (*setMinHeight)(int32_t value);
  void (*setMaxHeight)(int32_t value);
  void (*setPosition)(int32_t x, int32_t y);
  void (*setSize)(int32_t width, int32_t height);
  void (*setRectangle)(int32_t x, int32_t y, int32_t width, int32_t height);
  void (*center)();
  int32_t (*getX)();
  int32_t (*getY)();
  int32_t (*getClientWidth)();
  int32_t (*getClientHeight)();
  int32_t (*mouseGetX)();  // client pixels
  int32_t (*mouseGetY)();
  void (*mouseSet)(int32_t x, int32_t y);
  // Eight numbers per monitor into a new block (Code_Free): the part of the rectangle on it (zeros
  // when none) and its rectangle, left, top, right, bottom; returns the number of monitors.
  int32_t (*getVisibleRects)(double x1, double y1, double x2, double y2, double** out);
};
extern WindowServices g_WindowServices;
const WindowServices& WindowServices_Defaults();

// ---- rooms, paths and views ----
struct GraphicsNeighbours {
  // The running room's size; false when no room runs (the rooms fill it).
  bool (*roomSize)(int32_t* width, int32_t* height);
  // Draws a path at its own place (absolute) or moved to start at (x, y); false when there is no
  // such path (the paths of the objects subsystem fill it with Path_Draw when the object table is
  // set up; the default, before that, knows no paths).
  bool (*drawPath)(int32_t path, float x, float y, bool absolute);
  // The window mouse through a view into the room; the views through which device 0 reaches the
  // room; a room point to a pixel of the current render target through the current view; the window
  // rectangle (x0, y0, x1, y1) where the application surface is shown (the cameras and views fill
  // them; the defaults take the window and the room as one).
  void (*viewMouse)(int32_t view, float* x, float* y);
  void (*roomMouse)(float* x, float* y);
  void (*roomToTarget)(float x, float y, float* px, float* py);
  void (*appSurfaceDisplayRect)(int32_t rect[4]);
  // The frame's draw-event switch (the frame loop fills it; the default keeps nothing).
  void (*setDrawEvent)(bool enabled);
  // Registers the skeleton builtins at their place in the registrar (the animation subsystem fills
  // it; the default registers none).
  void (*addSkeletonBuiltins)();
};
extern GraphicsNeighbours g_GraphicsNeighbours;
const GraphicsNeighbours& GraphicsNeighbours_Defaults();

// Vector anti-aliasing switches of the draw builtins, read by vector sprite drawing.
extern bool g_VectorAAEnabled;  // draw_enable_swf_aa
extern float g_VectorAALevel;   // draw_set_swf_aa_level, 0..1 (1 at start)
