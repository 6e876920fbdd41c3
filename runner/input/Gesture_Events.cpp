// Gesture_Events: gesture settings and their builtins, target collection, the event_data maps,
// and the pending event list with its dispatch.
#include "input/Gesture_Events.h"

#include <cmath>

#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/Event_Class.h"
#include "objects/Event_ForEach.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/View_Port.h"

// Keeps the settings that scripts write and the recognisers compare against, and carries gesture
// events from recogniser to instance. A recogniser collects target ids at a window point, builds
// an event_data map and posts both under an event kind; the record then waits in g_pending until
// the dispatch performs it on the targets and on the global handlers. Dispatching does not empty
// the list, so the maps outlive their events until Gesture_FreeEventList runs, which
// Gesture_Update does at the start of a step. Settings are read in place, so a change by a script
// also reaches recognisers already running.
GestureSettings g_GestureSettings;

namespace {

constexpr double kMicrosPerSecond = 1000000.0;

// Each record holds the handle of its map, so dropping a record without destroying the map would
// leak it. Targets are ids, not pointers, because an instance may be gone by the time of the
// dispatch.
std::vector<GestureEventRecord> g_pending;

void Add(int32_t map, const char* key, double value) { DsMap_TryAddReal(map, key, value); }

// ---- the builtins ----
// Seconds to whole microseconds, truncated; beyond the int64 range the nearest end (NaN: 0).
int64_t Micros(double seconds) {
  // For example 0.25 seconds gives 250000; any fraction of a microsecond is lost here and does not
  // come back through the getter.
  const double us = seconds * kMicrosPerSecond;
  // NaN fails both range tests below, so it has to be caught before the cast, whose result would
  // be undefined.
  if (std::isnan(us)) return 0;
  // As a double this literal rounds up to 2^63, which int64 cannot hold, so the test needs >= and
  // not >.
  if (us >= 9223372036854775807.0) return INT64_MAX;
  if (us <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(us);
}
void Seconds(RValue* result, int64_t micros) { RValue_InitReal(result, double(micros) / kMicrosPerSecond); }

// Each use of the macro defines a setter and getter pair for one field. Times are stored in
// microseconds because the recognisers compare them with differences of Timing_GetMicroseconds.
#define GESTURE_TIME(setter, getter, field)                                                     \
  void setter(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {                        \
    g_GestureSettings.field = Micros(Code_GetArgReal(args, 0));                                \
  }                                                                                            \
  void getter(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Seconds(result, g_GestureSettings.field); }
#define GESTURE_FLOAT(setter, getter, field)                                                    \
  void setter(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {                        \
    g_GestureSettings.field = Code_GetArgFloat(args, 0);                                       \
  }                                                                                            \
  void getter(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {                      \
    RValue_InitReal(result, double(g_GestureSettings.field));                                  \
  }
// Distances are compared in inches, the flick speed in inches per second and the angles are
// converted from degrees, so scripts pass those units.
GESTURE_TIME(F_GestureDragTime, F_GestureGetDragTime, dragTime)
GESTURE_FLOAT(F_GestureDragDistance, F_GestureGetDragDistance, dragDistance)
GESTURE_FLOAT(F_GestureFlickSpeed, F_GestureGetFlickSpeed, flickSpeed)
GESTURE_TIME(F_GestureDoubleTapTime, F_GestureGetDoubleTapTime, doubleTapTime)
GESTURE_FLOAT(F_GestureDoubleTapDistance, F_GestureGetDoubleTapDistance, doubleTapDistance)
GESTURE_FLOAT(F_GesturePinchDistance, F_GestureGetPinchDistance, pinchDistance)
GESTURE_FLOAT(F_GesturePinchAngleTowards, F_GestureGetPinchAngleTowards, pinchAngleTowards)
GESTURE_FLOAT(F_GesturePinchAngleAway, F_GestureGetPinchAngleAway, pinchAngleAway)
GESTURE_TIME(F_GestureRotateTime, F_GestureGetRotateTime, rotateTime)
GESTURE_FLOAT(F_GestureRotateAngle, F_GestureGetRotateAngle, rotateAngle)
#undef GESTURE_TIME
#undef GESTURE_FLOAT
void F_GestureTapCount(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // A waiting tap reads this flag at each of its updates, so switching it takes effect in the
  // middle of a tap sequence.
  g_GestureSettings.tapCount = Code_GetArgBool(args, 0);
}
void F_GestureGetTapCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_InitReal(result, g_GestureSettings.tapCount ? 1.0 : 0.0);
}

}  // namespace


// Turns an event kind into the subtype the event lists use: the kind itself for instance events,
// shifted by kGestureGlobalBase for global ones. A kind out of range gives -1.
int32_t Gesture_EventSubtype(int32_t kind, bool global) {
  if (kind < 0 || kind >= kGestureEventCount) return -1;
  return global ? kGestureGlobalBase + kind : kind;
}

void Gesture_CollectTargets(int32_t subtype, int32_t x, int32_t y, std::vector<int32_t>* targets, bool append) {
  if (!append) targets->clear();
  // Taken before the walk because the vector grows inside it. With {7, 9} held and a pass that
  // hits 9 and 12, the list ends as {7, 9, 12}.
  const size_t held = targets->size();
  // A mapping that cannot scale (no frame drawn yet, a minimised window) leaves the window point.
  int32_t rx = x, ry = y;
  View_WindowToRoomPoint(x, y, &rx, &ry);
  const int64_t pass = Event_TakePassStamp();
  Event_ForEachInList(kEventGesture, subtype, pass, [&](CInstance* i) {
    // The mask test runs in room coordinates, so the point must have been mapped before the walk
    // begins.
    if (!i->Collision_Point(float(rx), float(ry), true)) return;
    for (size_t k = 0; k < held; ++k)
      if ((*targets)[k] == i->m_id) return;
    targets->push_back(i->m_id);
  });
}

GesturePoint Gesture_MapPoint(int32_t view, int32_t x, int32_t y) {
  // All three positions start as the window point, so a mapping that leaves its outputs alone
  // yields window coordinates and not uninitialised values.
  GesturePoint p{x, y, x, y, float(x), float(y)};
  // A view number keeps successive points in one coordinate system even when the finger leaves
  // that view's port. With a negative number each point finds its own view.
  if (view < 0) View_WindowToRoomPoint(x, y, &p.roomX, &p.roomY);
  else View_WindowToRoom(view, x, y, &p.roomX, &p.roomY);
  IO_WindowToGUI(float(x), float(y), &p.guiX, &p.guiY);
  return p;
}

// Maps the three points through the same view first and subtracts afterwards. The caller receives
// the map's handle and passes it on by posting it.
int32_t Gesture_MakeOneFingerMap(const GestureOneFingerMap& m) {
  const GesturePoint at = Gesture_MapPoint(m.view, m.x, m.y);
  const GesturePoint prev = Gesture_MapPoint(m.view, m.prevX, m.prevY);
  const GesturePoint start = Gesture_MapPoint(m.view, m.startX, m.startY);
  const int32_t map = DsMap_CreateFromPairs(0);
  Add(map, "gesture", m.id);
  Add(map, "touch", m.touch);
  Add(map, "posX", at.roomX);
  Add(map, "posY", at.roomY);
  Add(map, "rawposX", at.rawX);
  Add(map, "rawposY", at.rawY);
  Add(map, "guiposX", at.guiX);
  Add(map, "guiposY", at.guiY);
  // These are differences of mapped positions, not mapped differences: if window x 100 and 110 map
  // to room x 200 and 220, diffX is 20 while rawdiffX is 10.
  Add(map, "diffX", at.roomX - prev.roomX);
  Add(map, "diffY", at.roomY - prev.roomY);
  Add(map, "rawdiffX", at.rawX - prev.rawX);
  Add(map, "rawdiffY", at.rawY - prev.rawY);
  Add(map, "guidiffX", at.guiX - prev.guiX);
  Add(map, "guidiffY", at.guiY - prev.guiY);
  Add(map, "rawstartposX", start.rawX);
  Add(map, "rawstartposY", start.rawY);
  Add(map, "guistartposX", start.guiX);
  Add(map, "guistartposY", start.guiY);
  // Despite the key's name, the value is the start point in room coordinates.
  Add(map, "viewstartposX", start.roomX);
  Add(map, "viewstartposY", start.roomY);
  return map;
}

int32_t Gesture_MakeTwoFingerMap(const GestureTwoFingerMap& m) {
  const GesturePoint a = Gesture_MapPoint(m.view, m.x1, m.y1);
  const GesturePoint b = Gesture_MapPoint(m.view, m.x2, m.y2);
  // The room mapping takes whole pixels, so a centre of 100.5 is looked up at 100.
  const GesturePoint c = Gesture_MapPoint(m.view, int32_t(m.centreX), int32_t(m.centreY));
  const int32_t map = DsMap_CreateFromPairs(0);
  Add(map, "gesture", m.id);
  Add(map, "touch1", m.touch1);
  Add(map, "touch2", m.touch2);
  Add(map, "posX1", a.roomX);
  Add(map, "posY1", a.roomY);
  Add(map, "posX2", b.roomX);
  Add(map, "posY2", b.roomY);
  Add(map, "rawposX1", a.rawX);
  Add(map, "rawposY1", a.rawY);
  Add(map, "rawposX2", b.rawX);
  Add(map, "rawposY2", b.rawY);
  Add(map, "guiposX1", a.guiX);
  Add(map, "guiposY1", a.guiY);
  Add(map, "guiposX2", b.guiX);
  Add(map, "guiposY2", b.guiY);
  // The centre keeps its fraction in window pixels; room and GUI positions come from its pixel.
  Add(map, m.rotate ? "pivotX" : "midpointX", c.roomX);
  Add(map, m.rotate ? "pivotY" : "midpointY", c.roomY);
  Add(map, m.rotate ? "rawpivotX" : "rawmidpointX", m.centreX);
  Add(map, m.rotate ? "rawpivotY" : "rawmidpointY", m.centreY);
  float gx = 0, gy = 0;
  // Mapped from the fractional centre itself, not from c, whose point was truncated to a pixel.
  IO_WindowToGUI(m.centreX, m.centreY, &gx, &gy);
  Add(map, m.rotate ? "guipivotX" : "guimidpointX", gx);
  Add(map, m.rotate ? "guipivotY" : "guimidpointY", gy);
  // The same two values serve both kinds: first the change since the previous event, then the
  // change since the gesture began.
  Add(map, m.rotate ? "relativeangle" : "relativescale", m.value1);
  Add(map, m.rotate ? "absoluteangle" : "absolutescale", m.value2);
  return map;
}

// Copies the target list, so a recogniser may extend its own list afterwards, as a drag does
// between its end and its flick, without changing a record already posted. The map belongs to the
// list from here on.
void Gesture_Post(int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
  g_pending.push_back(GestureEventRecord{kind, map, targets});
}

const std::vector<GestureEventRecord>& Gesture_PendingEvents() { return g_pending; }

void Gesture_DispatchEvents() {
  // By index: an event may not post, but the list must not be walked by iterators that a
  // reallocation would invalidate.
  for (size_t r = 0; r < g_pending.size(); ++r) {
    const int32_t kind = g_pending[r].kind;
    // One stamp per record: an instance created by a handler of this record has a higher counter
    // and is skipped for this record, but may still receive a later one.
    const int64_t pass = Event_TakePassStamp();
    // Handlers read the current record's map through this variable, so it must be set before the
    // first event and cleared after the last.
    g_EventData = g_pending[r].map;
    const std::vector<int32_t> targets = g_pending[r].targets;
    for (int32_t id : targets) {
      CInstance* i = Instance_FindById(id);
      // Handlers run between collection and this point and may have destroyed or deactivated a
      // target, so every id is looked up and tested again.
      if (i == nullptr || i->IsAbsent() || i->m_creationCounter > pass || i->m_pObject == nullptr) continue;
      // Targets are gathered over several related events, so an instance with just a drag end
      // event is also listed for dragging records. This test keeps it from being sent an event it
      // lacks.
      if (i->m_pObject->HasEvent(kEventGesture, kind)) Event_Perform(i, i, kEventGesture, kind);
    }
    // Global handlers follow the targets, with no test of position, and share the record's map and
    // stamp.
    Event_ForEachInList(kEventGesture, kGestureGlobalBase + kind, pass,
                    [kind](CInstance* i) { Event_Perform(i, i, kEventGesture, kGestureGlobalBase + kind); });
    g_EventData = -1;
  }
}

void Gesture_FreeEventList() {
  // Held over the whole loop, so the test that a map still exists and its destruction fall under
  // one lock.
  DsLock lock;
  for (const GestureEventRecord& r : g_pending)
    if (r.map >= 0 && DsMap_Get(r.map) != nullptr) DsMap_DestroyHandle(r.map);
  g_pending.clear();
}

// Setters are registered with one argument, which their bodies read as argument 0, and getters
// with none.
void Gesture_RegisterBuiltins() {
  Function_Add("gesture_drag_time", F_GestureDragTime, 1, true);
  Function_Add("gesture_drag_distance", F_GestureDragDistance, 1, true);
  Function_Add("gesture_flick_speed", F_GestureFlickSpeed, 1, true);
  Function_Add("gesture_double_tap_time", F_GestureDoubleTapTime, 1, true);
  Function_Add("gesture_double_tap_distance", F_GestureDoubleTapDistance, 1, true);
  Function_Add("gesture_pinch_distance", F_GesturePinchDistance, 1, true);
  Function_Add("gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1, true);
  Function_Add("gesture_pinch_angle_away", F_GesturePinchAngleAway, 1, true);
  Function_Add("gesture_rotate_time", F_GestureRotateTime, 1, true);
  Function_Add("gesture_rotate_angle", F_GestureRotateAngle, 1, true);
  Function_Add("gesture_tap_count", F_GestureTapCount, 1, true);
  Function_Add("gesture_get_drag_time", F_GestureGetDragTime, 0, true);
  Function_Add("gesture_get_drag_distance", F_GestureGetDragDistance, 0, true);
  Function_Add("gesture_get_flick_speed", F_GestureGetFlickSpeed, 0, true);
  Function_Add("gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0, true);
  Function_Add("gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0, true);
  Function_Add("gesture_get_pinch_distance", F_GestureGetPinchDistance, 0, true);
  Function_Add("gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0, true);
  Function_Add("gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0, true);
  Function_Add("gesture_get_rotate_time", F_GestureGetRotateTime, 0, true);
  Function_Add("gesture_get_rotate_angle", F_GestureGetRotateAngle, 0, true);
  Function_Add("gesture_get_tap_count", F_GestureGetTapCount, 0, true);
}
