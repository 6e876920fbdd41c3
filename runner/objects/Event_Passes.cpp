// Event_Passes: Step, alarm, other-check, asynchronous and joystick passes over the per-event lists.
#include "objects/Event_Passes.h"

#include <algorithm>
#include <cmath>

#include "data/Http_Request.h"
#include "draw/Sprite_Class.h"
#include "objects/Event_Class.h"
#include "objects/Event_ForEach.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "core/DebugMarks.h"

EventPassNeighbours g_EventPassNeighbours = {};
bool g_EventPassesSecondGeneration = false;
bool g_EventPassesNoDirectInput = false;
int32_t g_AsyncLoad = -1;
int32_t g_EventData = -1;

namespace {

// A view whose angle is at most this is taken as unrotated.
constexpr float kUnrotatedAngle = 0.0001f;
constexpr float kDegToRad = 0.017453292f;
// Joystick axes run 0..65535; these split them into low, centre and high.
constexpr int32_t kJoyLow = 20000;
constexpr int32_t kJoyHigh = 44000;
constexpr uint32_t kJoyProbeRequested = 1u << 16;

bool HasRoom() { return Run_Room != nullptr; }

// An instance has a box when its sprite or its mask names an existing sprite.
bool HasBox(const CInstance* instance) {
  return Sprite_Exists(instance->i_spriteindex) || Sprite_Exists(instance->i_maskindex);
}

// A box out of date is computed before it is read.
void FreshBox(CInstance* instance) {
  if ((instance->m_Instflags & kInstBBoxDirty) != 0) instance->ComputeBoundingBox(true);
}

struct Point {
  float x, y;
};

// The region of one view: integer limits and, for a rotated one, four corners in order.
struct ViewRegion {
  bool active = false;
  bool rotated = false;
  float minx = 0, miny = 0, maxx = 0, maxy = 0;
  Point corner[4] = {};

  float Side(int k, Point p) const {
    const Point a = corner[k], b = corner[(k + 1) % 4];
    return (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
  }
};

void LimitsFromCorners(ViewRegion* r) {
  float lx = r->corner[0].x, hx = lx, ly = r->corner[0].y, hy = ly;
  for (const Point& p : r->corner) {
    lx = std::min(lx, p.x);
    hx = std::max(hx, p.x);
    ly = std::min(ly, p.y);
    hy = std::max(hy, p.y);
  }
  r->minx = float(int32_t(lx));
  r->maxx = float(int32_t(hx));
  r->miny = float(int32_t(ly));
  r->maxy = float(int32_t(hy));
}

ViewRegion RegionOf(const EventRoomView& v) {
  ViewRegion r;
  r.active = true;
  if (g_EventPassesSecondGeneration) {
    float m[16];
    const auto inverse = g_EventPassNeighbours.cameraInverseViewProjection;
    if (inverse == nullptr || !inverse(v.cameraId, m)) return r;  // no camera: all limits 0, unrotated
    const Point clip[4] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int k = 0; k < 4; ++k)
      r.corner[k] = {clip[k].x * m[0] + clip[k].y * m[4] + m[12], clip[k].x * m[1] + clip[k].y * m[5] + m[13]};
    LimitsFromCorners(&r);
    r.rotated = true;
    return r;
  }
  if (v.angle <= kUnrotatedAngle) {
    r.minx = std::nearbyint(v.x);
    r.miny = std::nearbyint(v.y);
    r.maxx = std::nearbyint(v.x + v.w);
    r.maxy = std::nearbyint(v.y + v.h);
    r.corner[0] = {r.minx, r.miny};
    r.corner[1] = {r.maxx, r.miny};
    r.corner[2] = {r.maxx, r.maxy};
    r.corner[3] = {r.minx, r.maxy};
    return r;
  }
  const float theta = -v.angle * kDegToRad;
  const float c = std::cos(theta), s = std::sin(theta);
  const float hw = v.w * 0.5f, hh = v.h * 0.5f;
  const float cx = v.x + hw, cy = v.y + hh;
  const Point local[4] = {{-hw, hh}, {hw, hh}, {hw, -hh}, {-hw, -hh}};
  for (int k = 0; k < 4; ++k)
    r.corner[k] = {cx + local[k].x * c + local[k].y * s, cy - local[k].x * s + local[k].y * c};
  LimitsFromCorners(&r);
  r.rotated = true;
  return r;
}

bool BoxOutsideLimits(const CInstance* i, const ViewRegion& r) {
  const float* b = i->i_bbox;  // left, top, right, bottom
  return b[2] < r.minx || b[0] > r.maxx || b[3] < r.miny || b[1] > r.maxy;
}

void BoxCorners(const CInstance* i, Point out[4]) {
  const float* b = i->i_bbox;
  out[0] = {b[0], b[1]};
  out[1] = {b[2], b[1]};
  out[2] = {b[2], b[3]};
  out[3] = {b[0], b[3]};
}

bool OutsideView(CInstance* i, bool hasBox, const ViewRegion& r) {
  if (!hasBox) {
    const float x = i->i_x, y = i->i_y;
    if (x < r.minx || x > r.maxx || y < r.miny || y > r.maxy) return true;
    if (!r.rotated) return false;
    // A point inside the limits of a rotated region is outside when it is on the outer side of
    // some edge (the interior has every side negative).
    for (int k = 0; k < 4; ++k)
      if (r.Side(k, {x, y}) >= 0) return true;
    return false;
  }
  if (BoxOutsideLimits(i, r)) return true;
  if (!r.rotated) return false;
  Point corners[4];
  BoxCorners(i, corners);
  for (int k = 0; k < 4; ++k) {
    bool anyInside = false;
    for (const Point& p : corners) anyInside = anyInside || r.Side(k, p) < 0;
    if (!anyInside) return true;
  }
  return false;
}

bool OnViewBoundary(CInstance* i, const ViewRegion& r) {
  if (BoxOutsideLimits(i, r)) return false;
  const float* b = i->i_bbox;
  if (!r.rotated) return !(b[2] < r.maxx && b[0] > r.minx && b[3] < r.maxy && b[1] > r.miny);
  Point corners[4];
  BoxCorners(i, corners);
  bool anyOutside = false;
  for (int k = 0; k < 4; ++k) {
    bool anyInside = false;
    for (const Point& p : corners) {
      const float side = r.Side(k, p);
      anyInside = anyInside || side < 0;
      anyOutside = anyOutside || side > 0;
    }
    if (!anyInside) return false;
  }
  return anyOutside;
}

// Joystick state: presence bits 0 and 1, bit 16 asks for a probe.
uint32_t g_joystickPresence = kJoyProbeRequested;
int32_t g_joystickHandlers = -1;  // -1 not yet computed, else 0 or 1

bool AnyJoystickHandler() {
  if (g_joystickHandlers < 0) {
    int32_t total = 0;
    auto add = [&](int32_t from, int32_t to) {
      for (int32_t s = from; s <= to; ++s) total += Event_GetList(kEventMouse, s).count;
    };
    add(16, 19);
    add(21, 28);
    add(31, 34);
    add(36, 43);
    g_joystickHandlers = total > 0 ? 1 : 0;
  }
  return g_joystickHandlers == 1;
}

void ProbeJoysticks() {
  const auto present = g_EventPassNeighbours.joystickPresent;
  for (int32_t n = 0; n < 2; ++n) {
    if (present != nullptr && present(n)) g_joystickPresence |= 1u << n;
    else g_joystickPresence &= ~(1u << n);
  }
}

// The asynchronous pass's delivery of one event with its map.
void DeliverAsync(int32_t subevent, int32_t map) {
  g_AsyncLoad = map;
  Events_Async(subevent);
  g_AsyncLoad = -1;
}

}  // namespace

void Events_Step(int32_t subtype) {
  const ProfilerPhaseMark mark(kPhaseHandleStep);
  if (!HasRoom()) return;
  Event_PerformList(kEventStep, subtype);
}

void Events_Alarms() {
  const ProfilerPhaseMark mark(kPhaseHandleAlarm);
  if (!HasRoom()) return;
  const int64_t stamp = Event_TakePassStamp();
  for (int32_t alarm = 0; alarm < kAlarmCount; ++alarm) {
    Event_ForEachInList(kEventAlarm, alarm, stamp, [&](CInstance* instance) {
      int32_t& t = instance->timer[alarm];
      if (t < 0) return;
      --t;
      if (t == 0) Event_Perform(instance, instance, kEventAlarm, alarm);
    });
  }
}

void Events_OtherChecks() {
  const ProfilerPhaseMark mark(kPhaseHandleOther);
  if (!HasRoom()) return;
  EventRoomInfo room;
  if (g_EventPassNeighbours.readRoom == nullptr || !g_EventPassNeighbours.readRoom(&room)) room = EventRoomInfo{};
  const float width = float(room.width), height = float(room.height);

  Event_ForEachInList(kEventOther, kOtherOutsideRoom, Event_TakePassStamp(), [&](CInstance* i) {
    bool inside;
    if (HasBox(i)) {
      FreshBox(i);
      const float* b = i->i_bbox;
      inside = b[2] >= 0 && b[0] <= width && b[3] >= 0 && b[1] <= height;
    } else {
      inside = i->i_x >= 0 && i->i_x <= width && i->i_y >= 0 && i->i_y <= height;
    }
    if (inside) {
      i->m_Instflags &= ~kInstOutsideRoom;
      return;
    }
    if ((i->m_Instflags & kInstOutsideRoom) == 0) Event_Perform(i, i, kEventOther, kOtherOutsideRoom);
    i->m_Instflags |= kInstOutsideRoom;
  });

  Event_ForEachInList(kEventOther, kOtherIntersectBoundary, Event_TakePassStamp(), [&](CInstance* i) {
    bool crossing;
    if (HasBox(i)) {
      FreshBox(i);
      const float* b = i->i_bbox;
      crossing = b[0] < 0 || b[2] > width || b[1] < 0 || b[3] > height;
    } else {
      crossing = i->i_x < 0 || i->i_x > width || i->i_y < 0 || i->i_y > height;
    }
    if (crossing) Event_Perform(i, i, kEventOther, kOtherIntersectBoundary);
  });

  if (!room.viewsEnabled) return;
  ViewRegion regions[kRoomViewCount];
  for (int32_t j = 0; j < kRoomViewCount; ++j)
    if (room.views[j].visible) regions[j] = RegionOf(room.views[j]);

  const int64_t outsideStamp = Event_TakePassStamp();
  for (int32_t n = 0; n < kRoomViewCount; ++n) {
    if (!regions[n].active) continue;
    Event_ForEachInList(kEventOther, kOtherOutsideView0 + n, outsideStamp, [&](CInstance* i) {
      const bool box = HasBox(i);
      if (box) FreshBox(i);
      if (OutsideView(i, box, regions[n])) Event_Perform(i, i, kEventOther, kOtherOutsideView0 + n);
    });
  }
  const int64_t boundaryStamp = Event_TakePassStamp();
  for (int32_t n = 0; n < kRoomViewCount; ++n) {
    if (!regions[n].active) continue;
    Event_ForEachInList(kEventOther, kOtherBoundaryView0 + n, boundaryStamp, [&](CInstance* i) {
      if (!HasBox(i)) return;
      FreshBox(i);
      if (OnViewBoundary(i, regions[n])) Event_Perform(i, i, kEventOther, kOtherBoundaryView0 + n);
    });
  }
}

void Events_Http() {
  if (!HasRoom()) return;
  Async_ProcessList(DeliverAsync);
}

void Events_Async(int32_t subevent) {
  if (subevent < kOtherAsyncFirst || subevent > kOtherAsyncLast || subevent == 65 ||
      (subevent >= 76 && subevent <= 79))
    return;
  if (g_EventPassNeighbours.sequencesAsync != nullptr) g_EventPassNeighbours.sequencesAsync(subevent);
  if (!HasRoom()) return;
  Event_ForEachInList(kEventOther, subevent, Event_TakePassStamp(), [&](CInstance* i) {
    PerformEvent_Object(i, i, i->i_objectindex, kEventOther, subevent);
  });
}

void IO_RaiseMouseEvent(int32_t subtype) {
  if (!HasRoom()) return;
  Event_PerformList(kEventMouse, subtype);
}

void Events_Joystick() {
  if (g_EventPassesNoDirectInput || !HasRoom()) return;
  if (!AnyJoystickHandler()) return;
  if ((g_joystickPresence & kJoyProbeRequested) != 0) {
    g_joystickPresence &= ~kJoyProbeRequested;
    ProbeJoysticks();
  }
  if ((g_joystickPresence & 3u) == 0 || g_EventPassNeighbours.joystickRead == nullptr) return;
  struct Subtypes {
    int32_t left, right, up, down, buttonBase;
  };
  constexpr Subtypes kSubtypes[2] = {{16, 17, 18, 19, 20}, {31, 32, 33, 34, 35}};
  for (int32_t n = 0; n < 2; ++n) {
    if ((g_joystickPresence & (1u << n)) == 0) continue;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (!g_EventPassNeighbours.joystickRead(n, &x, &y, &buttons)) continue;
    const Subtypes& s = kSubtypes[n];
    if (x < kJoyLow) IO_RaiseMouseEvent(s.left);
    if (x > kJoyHigh) IO_RaiseMouseEvent(s.right);
    if (y < kJoyLow) IO_RaiseMouseEvent(s.up);
    if (y > kJoyHigh) IO_RaiseMouseEvent(s.down);
    for (int32_t k = 1; k <= 8; ++k)
      if ((buttons & (1u << (k - 1))) != 0) IO_RaiseMouseEvent(s.buttonBase + k);
  }
}

void Joystick_Probe() {
  if (!AnyJoystickHandler()) return;
  ProbeJoysticks();
}

void Events_ResetJoystick() {
  g_joystickPresence = kJoyProbeRequested;
  g_joystickHandlers = -1;
}
