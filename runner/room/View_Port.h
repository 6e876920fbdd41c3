// View_Port: the per-frame port records the view update leaves behind, and the mappings between
// window pixels and room coordinates through them: one view, the topmost view under a point, the
// reverse mapping to a port; where the application surface is shown; the monitor a window is on.
#pragma once
#include <cstdint>

constexpr int32_t kViewPortRecords = 32;

struct ViewPortRecord {
  bool registered = false;
  float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
  float angle = 0;
  int32_t surfaceId = -1;
  int32_t cameraId = -1;
};
extern ViewPortRecord g_ViewPorts[kViewPortRecords];

// What the mappings read of the frame: the application surface and back buffer sizes, the
// window's client size, the port scale of the view update and the letterbox switches.
struct ViewMappingFrame {
  int32_t appWidth = 0, appHeight = 0;
  int32_t backWidth = 0, backHeight = 0;
  int32_t windowWidth = 0, windowHeight = 0;
  float portScaleX = 1, portScaleY = 1;
  bool keepAspect = false;
  bool appSurfaceEnabled = true;
};
// The frame the mappings use: the view update refreshes the sizes and the port scale each frame.
extern ViewMappingFrame g_ViewFrame;

// Unregisters every record; the application surface counts as enabled.
void View_ResetPorts();
void View_RegisterPort(int32_t index, float portX, float portY, float portWidth, float portHeight, float viewX,
                       float viewY, float viewWidth, float viewHeight, float angle, int32_t surfaceId,
                       int32_t cameraId);
void View_UnregisterPort(int32_t index);
// The per-frame view update of room drawing: cameras follow (second-generation mode) or the legacy
// views follow their objects, the records are registered anew and the port scale recomputed. The
// frame's sizes: the window (whose client area the back buffer fills) and the application surface,
// with whether the room is drawn through it.
void View_UpdateAll(int32_t windowWidth, int32_t windowHeight, int32_t appWidth, int32_t appHeight, bool appInUse,
                    bool keepAspect);
// The index of the view being updated or drawn (view_current); 0 outside the view loop.
extern int32_t g_ViewCurrent;

// Through one registered view. The outputs are left as they were for an index above 31, an
// unregistered record, or a zero-sized window, port or application surface.
void View_WindowToRoom(int32_t index, int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
// Through the topmost suitable view under the point (see the source for the rules).
void View_WindowToRoomPoint(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY);
// The view whose port holds the point, or -1.
int32_t View_FindPortAtWindowPoint(int32_t windowX, int32_t windowY);
// A room point in the port of view index: the rounded point itself when the record is not
// registered or its view is zero-sized.
void View_RoomToPort(int32_t index, float roomX, float roomY, int32_t* portX, int32_t* portY);
// Where the application surface is shown in the back buffer: left, top, right and bottom edges.
void AppSurface_GetDisplayRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
// The monitor a window rectangle is on: the largest overlap, else (allowNearest) the nearest; -1
// when none. Each monitor is eight doubles, of which 4..7 are left, top, right and bottom.
int32_t Display_FindBestMonitor(int32_t x, int32_t y, int32_t width, int32_t height, int32_t count,
                                const double* monitors, bool allowNearest);
