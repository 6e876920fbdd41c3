// View_Port: port records, the window-to-room mappings, the display rectangle and the monitor choice.
#include "room/View_Port.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/GameData_Header.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"

// Once a frame View_UpdateAll stores the window and surface sizes, moves the visible views and
// writes a port record for each. The mappings then work from those records and g_ViewFrame: window
// pixels lose their letterbox and scale in SurfacePoint, become port pixels, and turn into room
// coordinates through the camera matrix or the legacy view rectangle. Search tries the views from
// the highest index down and serves both point lookups. Results are therefore as fresh as the last
// update, which has to run before the mappings mean anything. The display rectangle shares the
// letterbox arithmetic, while the monitor choice uses none of this state.
ViewPortRecord g_ViewPorts[kViewPortRecords];
ViewMappingFrame g_ViewFrame;
int32_t g_ViewCurrent = 0;

namespace {

// Chooses between camera-based views and the legacy rectangles wherever the two differ in this
// unit.
bool SecondGeneration() { return GameData_Header().secondGeneration; }

// Halves go to the even number in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double d) { return int32_t(std::nearbyint(d)); }

// The letterbox offsets of the application surface inside the back buffer.
void Offsets(float* ox, float* oy) {
  *ox = 0;
  *oy = 0;
  const ViewMappingFrame& f = g_ViewFrame;
  // Without aspect keeping, without the surface or with an empty surface, both offsets stay 0 and
  // the aspect division is never reached.
  if (!f.keepAspect || !f.appSurfaceEnabled || f.appWidth <= 0 || f.appHeight <= 0) return;
  const float aspect = float(f.appWidth) / float(f.appHeight);
  // A back buffer taller than the surface's shape gets bars above and below, otherwise at the
  // sides. A 640 by 480 surface in 1920 by 1080 fills 1440 across, so ox is (1920 - 1440) / 2 =
  // 240.
  if (float(f.backHeight) > float(f.backWidth) / aspect)
    *oy = std::trunc((float(f.backHeight) - float(f.appHeight) / float(f.appWidth) * float(f.backWidth)) * 0.5f);
  else
    *ox = std::trunc((float(f.backWidth) - aspect * float(f.backHeight)) * 0.5f);
}

// The window point in application-surface pixels divided by the port scale; false for a window
// (less its letterbox), surface or port scale of no size, where the mapping has nothing to divide by.
bool SurfacePoint(int32_t wx, int32_t wy, float* px, float* py) {
  const ViewMappingFrame& f = g_ViewFrame;
  float ox, oy;
  Offsets(&ox, &oy);
  // The offset is taken off twice, once for the bar on each side, leaving the part of the window
  // that shows the surface.
  const float ww = float(f.windowWidth) - 2 * ox, wh = float(f.windowHeight) - 2 * oy;
  // The port scale brings the point to the units of xport and wport. With window and surface both
  // 640 wide and ports spanning 320, the scale is 2 and window x 300 becomes 150.
  if (ww <= 0 || wh <= 0 || f.appWidth <= 0 || f.appHeight <= 0 || f.portScaleX == 0 || f.portScaleY == 0)
    return false;
  *px = float(f.appWidth) / ww / f.portScaleX * (float(wx) - ox);
  *py = (float(wy) - oy) * (float(f.appHeight) / wh / f.portScaleY);
  return true;
}

// Whether a view may take a window point: registered, still visible and with surface id -1. It
// reads Run_Room unchecked, so the callers of Search test for a room first.
bool Suitable(int32_t v) {
  const ViewPortRecord& r = g_ViewPorts[v];
  const CView& view = Run_Room->m_views[v];
  return r.registered && view.visible && view.surfaceId == -1;
}

// Whether view v holds the point: its port (second-generation) or its room rectangle (legacy).
bool Holds(int32_t v, int32_t wx, int32_t wy, int32_t rx, int32_t ry) {
  const ViewPortRecord& r = g_ViewPorts[v];
  if (SecondGeneration()) {
    float px, py;
    if (!SurfacePoint(wx, wy, &px, &py)) return false;
    // Truncated as in View_WindowToRoom, so both agree on the pixel. The ranges include the left
    // and top edges but not the right and bottom: a port at 0 of width 320 holds 319 and not 320,
    // so of two ports side by side only one takes the point.
    px = std::trunc(px);
    py = std::trunc(py);
    return r.portX <= px && px < r.portX + r.portWidth && r.portY <= py && py < r.portY + r.portHeight;
  }
  // Legacy views test the mapped room point against the unrotated view rectangle, even when the
  // view has an angle.
  return r.viewX <= float(rx) && float(rx) < r.viewX + r.viewWidth && r.viewY <= float(ry) &&
         float(ry) < r.viewY + r.viewHeight;
}

// The search of View_WindowToRoomPoint; the view taken, or -1 (with the mapping through the last
// view tried in the outputs, when there was one).
int32_t Search(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry, bool* anySuitable) {
  *anySuitable = false;
  // Counts down so that where ports overlap the highest index wins.
  for (int32_t v = kRoomViews - 1; v >= 0; --v) {
    if (!Suitable(v)) continue;
    *anySuitable = true;
    // The mapping has to come before Holds, which reads the room point in legacy mode.
    View_WindowToRoom(v, wx, wy, rx, ry);
    if (Holds(v, wx, wy, *rx, *ry)) return v;
  }
  return -1;
}

// The legacy follow of a view's own rectangle by its object, border and speed.
float FollowAxis(float pos, float size, float border, float target, float roomSize, float speed) {
  float n = pos;
  // Borders that meet or cross leave no free zone, so the view centres on the target. Otherwise it
  // moves just enough to keep the border: position 0, size 320, border 32 and target 400 give 400
  // + 32 - 320 = 112.
  if (2 * border >= size) n = target - size / 2;
  else if (pos > target - border) n = target - border;
  else if (target + border > pos + size) n = target + border - size;
  // The far edge is applied after the near one, so it wins when the view is larger than the room:
  // size 1000 in a room of 800 gives -200.
  n = std::max(0.0f, n);
  if (n + size > roomSize) n = roomSize - size;
  // A negative speed means no limit and the view jumps. Speed 4 turns a move from 0 to 112 into 4,
  // and speed 0 holds the view still.
  if (speed >= 0) {
    if (pos > n && pos - n > speed) n = pos - speed;
    if (n > pos && n - pos > speed) n = pos + speed;
  }
  return n;
}

// Values from 100000 up are taken as instance ids, lower ones as object indexes, where the first
// usable instance in the object's list is followed. With no usable target the view stays where it
// is.
void FollowLegacy(CView* view) {
  if (view->object < 0) return;
  constexpr uint32_t kSkip = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy;
  CInstance* target = nullptr;
  if (view->object >= 100000) {
    target = Instance_FindById(view->object);
    if (target != nullptr && (target->m_Instflags & kSkip)) target = nullptr;
  } else if (CObjectDef* object = Object_Get(view->object)) {
    for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr; n = n->next)
      if ((n->item->m_Instflags & kSkip) == 0) {
        target = n->item;
        break;
      }
  }
  if (target == nullptr) return;
  if (target->m_Instflags & kInstBBoxDirty) target->ComputeBoundingBox(true);
  // The target position is floored first, so an instance at 10.7 is followed as if at 10 and its
  // fractions do not shift the view.
  view->xview = FollowAxis(view->xview, view->wview, float(view->hborder), std::floor(target->i_x),
                           float(Run_Room->m_width), float(view->hspeed));
  view->yview = FollowAxis(view->yview, view->hview, float(view->vborder), std::floor(target->i_y),
                           float(Run_Room->m_height), float(view->vspeed));
}

}  // namespace

void View_UpdateAll(int32_t windowWidth, int32_t windowHeight, int32_t appWidth, int32_t appHeight, bool appInUse,
                    bool keepAspect) {
  ViewMappingFrame& f = g_ViewFrame;
  f.windowWidth = f.backWidth = windowWidth;
  f.windowHeight = f.backHeight = windowHeight;
  f.appWidth = appWidth;
  f.appHeight = appHeight;
  f.appSurfaceEnabled = appInUse;
  f.keepAspect = keepAspect;
  // Reset first, so the early returns below leave a neutral scale and not that of an earlier
  // frame.
  f.portScaleX = f.portScaleY = 1;
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  if (!room->m_enableViews) {
    // With no port registered, Search finds nothing suitable and window points map across the
    // whole room.
    for (int32_t v = 0; v < kRoomViews; ++v) View_UnregisterPort(v);
    return;
  }
  // Reversed extremes: if no view is visible, right stays below left and the scale keeps its 1.
  float left = 999999, top = 999999, right = -999999, bottom = -999999;
  for (int32_t v = 0; v < kRoomViews; ++v) {
    CView& view = room->m_views[v];
    View_UnregisterPort(v);
    if (!view.visible) continue;
    // Set before the view is moved, so view_current reads this index during the step; it returns
    // to 0 after the loop.
    g_ViewCurrent = v;
    if (SecondGeneration()) {
      if (CCamera* camera = g_CM.GetCamera(view.cameraId)) camera->Update();
    } else {
      FollowLegacy(&view);
    }
    // Registered after the follow step, so a legacy record holds the rectangle as just moved. In
    // camera mode the mappings use only the camera id and port from it.
    View_RegisterPort(v, float(view.xport), float(view.yport), float(view.wport), float(view.hport), view.xview,
                      view.yview, view.wview, view.hview, view.angle, view.surfaceId, view.cameraId);
    left = std::min(left, float(view.xport));
    top = std::min(top, float(view.yport));
    right = std::max(right, float(view.xport + view.wport));
    bottom = std::max(bottom, float(view.yport + view.hport));
  }
  g_ViewCurrent = 0;
  // Ports of no extent leave the scale at 1: nothing is divided by zero.
  if (right > left) f.portScaleX = float(appWidth) / (right - left);
  if (bottom > top) f.portScaleY = float(appHeight) / (bottom - top);
}

void View_ResetPorts() {
  // Only the flag is cleared; the other fields keep old values, so readers must test registered
  // first.
  for (ViewPortRecord& r : g_ViewPorts) r.registered = false;
  g_ViewFrame.appSurfaceEnabled = true;
}

void View_RegisterPort(int32_t index, float portX, float portY, float portWidth, float portHeight, float viewX,
                       float viewY, float viewWidth, float viewHeight, float angle, int32_t surfaceId,
                       int32_t cameraId) {
  if (index < 0 || index >= kViewPortRecords) return;
  // The record lists the view rectangle before the port, the reverse of the parameters, so the
  // values are reordered here. Keep this in step with the field order of ViewPortRecord.
  g_ViewPorts[index] = {true, viewX, viewY, viewWidth, viewHeight, portX, portY, portWidth, portHeight,
                        angle, surfaceId, cameraId};
}

void View_UnregisterPort(int32_t index) {
  if (index >= 0 && index < kViewPortRecords) g_ViewPorts[index].registered = false;
}

void View_WindowToRoom(int32_t index, int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY) {
  if (index < 0 || index >= kViewPortRecords) return;
  const ViewPortRecord& r = g_ViewPorts[index];
  if (!r.registered || r.portWidth == 0 || r.portHeight == 0) return;
  float px, py;
  if (!SurfacePoint(wx, wy, &px, &py)) return;
  // Both terms are truncated before subtracting, which gives whole pixels from the port's corner:
  // 100.7 and 20.5 give 100 - 20 = 80.
  const int32_t x = int32_t(std::trunc(px)) - int32_t(std::trunc(r.portX));
  const int32_t y = int32_t(std::trunc(py)) - int32_t(std::trunc(r.portY));
  *roomX = x;
  *roomY = y;
  if (SecondGeneration()) {
    CCamera* camera = g_CM.GetCamera(r.cameraId);
    // Without a camera the port-relative pixel written above stays as the result.
    if (camera == nullptr) return;
    // The inverse matrix is read just below, so a changed camera must rebuild it first.
    if (camera->IsDirty()) camera->BuildMatrices();
    // Maps the port to -1..1 on each axis: x 160 in a port 320 wide gives 0.
    const float nx = 2.0f * float(x) / r.portWidth - 1, ny = 2.0f * float(y) / r.portHeight - 1;
    const float* m = camera->InvViewProjMatrix();
    *roomX = int32_t(std::trunc(m[0] * nx + m[4] * ny + m[12] + 0.5f));
    *roomY = int32_t(std::trunc(m[1] * nx + m[5] * ny + m[13] + 0.5f));
    return;
  }
  // From port pixels to view units: x 100 in a port 320 wide showing a view 640 wide gives 200.
  const double sx = double(x) * r.viewWidth / r.portWidth, sy = double(y) * r.viewHeight / r.portHeight;
  if (std::fabs(r.angle) < 0.0001f) {
    *roomX = RoundEven(r.viewX + sx);
    *roomY = RoundEven(sy + r.viewY);
    return;
  }
  // The angle is negated to undo the rotation that View_RoomToPort applies. Both turn about the
  // centre, hence the half sizes taken off before and added back after.
  const double a = -double(r.angle) * 3.1415927 / 180;
  const double hx = sx - r.viewWidth / 2.0, hy = sy - r.viewHeight / 2.0;
  *roomX = RoundEven(std::cos(a) * hx + r.viewX + r.viewWidth / 2.0 + std::sin(a) * hy);
  *roomY = RoundEven(r.viewY + r.viewHeight / 2.0 - std::sin(a) * hx + std::cos(a) * hy);
}

void View_WindowToRoomPoint(int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY) {
  float ox, oy;
  Offsets(&ox, &oy);
  // Without a room there is no view or room size to scale by, so only the letterbox is taken off.
  if (Run_Room == nullptr) {
    *roomX = int32_t(std::trunc(float(wx) - ox));
    *roomY = int32_t(std::trunc(float(wy) - oy));
    return;
  }
  bool any = false;
  Search(wx, wy, roomX, roomY, &any);
  if (any) return;  // taken, or mapped through the lowest-index suitable view
  const float ww = float(g_ViewFrame.windowWidth) - 2 * ox, wh = float(g_ViewFrame.windowHeight) - 2 * oy;
  if (ww <= 0 || wh <= 0) return;  // a minimised window: nothing to scale by
  *roomX = int32_t(std::trunc((float(wx) - ox) * float(Run_Room->m_width) / ww));
  *roomY = int32_t(std::trunc((float(wy) - oy) * float(Run_Room->m_height) / wh));
}

int32_t View_FindPortAtWindowPoint(int32_t wx, int32_t wy) {
  if (Run_Room == nullptr) return -1;
  // Start at 0 because View_WindowToRoom may leave them unwritten, and Search passes them on to
  // Holds.
  int32_t rx = 0, ry = 0;
  bool any = false;
  return Search(wx, wy, &rx, &ry, &any);
}

// The rounded room point is written first, so each early return below leaves it as the result.
void View_RoomToPort(int32_t index, float rx, float ry, int32_t* portX, int32_t* portY) {
  *portX = RoundEven(rx);
  *portY = RoundEven(ry);
  if (index < 0 || index >= kViewPortRecords) return;
  const ViewPortRecord& r = g_ViewPorts[index];
  if (!r.registered || r.viewWidth == 0 || r.viewHeight == 0) return;
  if (SecondGeneration()) {
    const CCamera* camera = g_CM.GetCamera(r.cameraId);
    if (camera == nullptr) return;
    float v[16];
    camera->GetViewProjMatrix(v);
    // The homogeneous w for a point at depth 0; dividing by it gives -1..1, which is then scaled
    // to the port. A result of 0 lands in the middle: port x 10 and width 320 give 170.
    const float w = v[3] * rx + v[7] * ry + v[15];
    if (w == 0) return;  // a point on the eye plane has no place in the port
    *portX = int32_t(std::trunc(((v[0] * rx + v[4] * ry + v[12]) / w * 0.5f + 0.5f) * r.portWidth + r.portX));
    *portY = int32_t(std::trunc(((v[1] * rx + v[5] * ry + v[13]) / w * 0.5f + 0.5f) * r.portHeight + r.portY));
    return;
  }
  // The reverse of the legacy scaling: room x 300 with the view at 100, 640 wide, in a port of 320
  // gives 200 * 320 / 640 = 100 from the port's edge.
  const double sx = (double(rx) - r.viewX) * r.portWidth / r.viewWidth;
  const double sy = (double(ry) - r.viewY) * r.portHeight / r.viewHeight;
  if (std::fabs(r.angle) < 0.01f) {
    *portX = RoundEven(r.portX + sx);
    *portY = RoundEven(sy + r.portY);
    return;
  }
  const double a = double(r.angle) * 3.1415927 / 180;
  const double hx = sx - r.portWidth / 2.0, hy = sy - r.portHeight / 2.0;
  *portX = RoundEven(std::cos(a) * hx + r.portWidth / 2.0 + r.portX + std::sin(a) * hy);
  *portY = RoundEven(r.portHeight / 2.0 + r.portY - std::sin(a) * hx + std::cos(a) * hy);
}

// Starts from the whole back buffer and keeps it when no letterbox applies. A 640 by 480 surface
// in 1920 by 1080 gives left 240 and right 1680, matching Offsets.
void AppSurface_GetDisplayRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  const ViewMappingFrame& f = g_ViewFrame;
  *x0 = 0;
  *y0 = 0;
  *x1 = f.backWidth;
  *y1 = f.backHeight;
  if (!f.keepAspect || !f.appSurfaceEnabled || f.appWidth <= 0 || f.appHeight <= 0) return;
  const float aspect = float(f.appWidth) / float(f.appHeight);
  if (float(f.backHeight) > float(f.backWidth) / aspect) {
    const float h = float(f.appHeight) / float(f.appWidth) * float(f.backWidth);
    *y0 = int32_t(std::trunc((float(f.backHeight) - h) * 0.5f));
    *y1 = int32_t(std::trunc(h + float(*y0)));
  } else {
    *x0 = int32_t(std::trunc((float(f.backWidth) - aspect * float(f.backHeight)) * 0.5f));
    *x1 = int32_t(std::trunc(aspect * float(f.backHeight) + float(*x0)));
  }
}

int32_t Display_FindBestMonitor(int32_t x, int32_t y, int32_t width, int32_t height, int32_t count,
                                const double* monitors, bool allowNearest) {
  // Widened to double before adding, so a large position plus size cannot overflow an integer.
  const double l = x, t = y, r = double(x) + width, b = double(y) + height;
  int32_t best = -1;
  double bestArea = -1;
  for (int32_t i = 0; i < count; ++i) {
    const double* m = monitors + 8 * i;
    // Touching edges are not skipped, and as bestArea starts at -1 even an overlap of area 0 is
    // accepted. On equal areas the earlier monitor stays.
    if (r < m[4] || l > m[6] || b < m[5] || t > m[7]) continue;
    const double area = (std::min(r, m[6]) - std::max(l, m[4])) * (std::min(b, m[7]) - std::max(t, m[5]));
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (best >= 0 || !allowNearest) return best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < count; ++i) {
    const double* m = monitors + 8 * i;
    // The gap on each axis, 0 where the ranges overlap; gaps of 30 and 40 make a distance of 50.
    const double dx = l > m[6] ? l - m[6] : (m[4] > r ? m[4] - r : 0);
    const double dy = t > m[7] ? t - m[7] : (m[5] > b ? m[5] - b : 0);
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}
