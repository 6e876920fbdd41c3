// Gesture_Main: the touch histories, the recogniser family and the per-frame gesture step.
//
// Between updates: every active recogniser has state 0, 1 or 2 (finished ones are deleted at the
// end of the step that finished them); each history belongs to one touch number, is not ended
// unless its touch was found released by the last update, and keeps 1 to 63 samples.
#include "input/Gesture_Main.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "input/Gesture_Events.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"
#include "library/DS_Map.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "room/View_Port.h"

namespace {

// Turns touch input into gesture events once a frame. Gesture_Update samples the touches into
// histories, updates the active recognisers, dispatches what they posted, removes the finished
// ones and then starts new recognisers on unclaimed touches and finger pairs. One-finger
// recognisers read the live touch and hand over by appending a successor to g_active: an unknown
// touch becomes a drag or a tap, and a tap can lead to a double tap or a drag. Two-finger
// recognisers take positions from the histories, found by id, so the histories must be updated
// first. The lists and counters are shared by the whole file and reset by Gesture_Shutdown.
constexpr int32_t kTouches = kIOMouseDevices;  // touch i is mouse device i
// One slot stays free, so that write meeting read right after an addition means the ring is full.
constexpr int32_t kRing = 64;                  // samples of a history's ring; 63 kept
constexpr float kStandardDpi = 96.0f;
constexpr float kStill = 0.001f;               // inches below which a touch counts as not moved
constexpr double kPinchOpposition = 45.0;      // degrees: pinch fingers move roughly opposite
constexpr double kPi = std::numbers::pi;
// The constructors of both finger families move a recogniser from building to new. Higher states
// belong to each class: 1 is started, and 2 is a counted tap whose finger is down again.
constexpr int32_t kStateBuilding = -2, kStateNew = 0, kStateFinished = -1;

// A touch that went down and up between two frames counts as down in the frame that sees it.
bool TouchDown(int32_t touch) { return IO_MouseButtonContact(1, touch); }
int32_t TouchX(int32_t touch) { return IO_GetMouseX(touch); }
int32_t TouchY(int32_t touch) { return IO_GetMouseY(touch); }

// A DPI of 0, negative or not a number counts as the standard 96 (distances divide by it).
float Dpi(float (*query)()) {
  const float d = query();
  // An infinite DPI is refused too, since dividing by it would make every distance 0.
  return d > 0.0f && std::isfinite(d) ? d : kStandardDpi;
}

double Radians(double degrees) { return degrees * kPi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / kPi; }
// Brings a difference of two angles to the shorter way round. From 350 to 10 degrees the raw
// difference is -340, which becomes 20.
double Wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a < -kPi) a += 2 * kPi;
  return a;
}

struct TouchSample {
  int64_t time;
  int32_t x, y;
  float ix, iy;  // inches
};

// One press of one touch, from down to up. Touch numbers are reused by later presses but ids are
// not, which is why the two-finger recognisers hold ids.
struct TouchHistory {
  int32_t touch = 0;
  int32_t id = 0;
  // Kept apart from the ring, which drops its oldest samples during a long press, while pinch
  // detection still needs the first position.
  TouchSample start{};
  TouchSample samples[kRing]{};
  // The kept samples run from read up to, but not including, write.
  int32_t write = 0, read = 0;
  // A released touch keeps its history for the rest of that step, so recognisers can see the flag
  // and report an end at the last position. The next update erases it.
  bool ended = false;

  void AddSample(int64_t now, int32_t x, int32_t y, float dpiX, float dpiY) {
    samples[write] = TouchSample{now, x, y, float(x) / dpiX, float(y) / dpiY};
    write = (write + 1) % kRing;
    // With read at 0 and a sample just put in slot 63, write wraps to 0 and read moves to 1,
    // leaving slots 1 to 63.
    if (write == read) read = (read + 1) % kRing;  // the ring is full: the oldest goes
  }
  // Adding kRing keeps the operand from going negative: write at 0 gives slot 63. The history must
  // already hold a sample.
  int32_t LatestIndex() const { return (write + kRing - 1) % kRing; }
  const TouchSample& Latest() const { return samples[LatestIndex()]; }
  // The sample before slot k, or -1 when k is the oldest kept.
  int32_t Before(int32_t k) const { return k == read ? -1 : (k + kRing - 1) % kRing; }
};

// Held through pointers so that a TouchHistory stays at its address while the vector grows.
std::vector<std::unique_ptr<TouchHistory>> g_histories;
int32_t g_nextHistoryId = 0;
int32_t g_nextGestureId = 0;
int32_t g_gestureObjects = -1;  // objects with gesture events; -1 until counted
// Refreshed at each step before sampling; the samples convert with these values, whereas
// Gesture_InchDistance asks the display itself.
float g_dpiX = kStandardDpi, g_dpiY = kStandardDpi;

// The result is null once the history is erased, and a pointer should not be kept past the next
// Gesture_UpdateTouches.
TouchHistory* FindHistory(int32_t id) {
  for (auto& h : g_histories)
    if (h->id == id) return h.get();
  return nullptr;
}

// ---- the recogniser family ----

class CGesture {
 public:
  explicit CGesture(GestureKind kind) : m_id(g_nextGestureId++), m_kind(kind) {}
  virtual ~CGesture() = default;
  // Runs once per step. It may append other recognisers but must not remove itself; it sets the
  // finished state and Gesture_Update erases it after the dispatch.
  virtual void Update(int64_t now) = 0;
  virtual bool UsesTouch(int32_t touch) const = 0;
  virtual bool UsesHistory(int32_t id) const = 0;
  virtual int32_t TouchCount() const = 0;

  int32_t m_id;
  GestureKind m_kind;
  // Kept between events, so instances chosen when a gesture starts go on receiving it after the
  // fingers have left them.
  std::vector<int32_t> m_targets;
  int32_t m_state = kStateBuilding;
  int64_t m_startTime = 0;
  // Written by Gesture_Update after Update returns, so inside Update it still holds the time of
  // the previous step.
  int64_t m_lastUpdate = 0;

 protected:
  void Post(int32_t event, int32_t map) { Gesture_Post(event, map, m_targets); }
};

std::vector<std::unique_ptr<CGesture>> g_active;
// Takes ownership. It is called from inside Update, so g_active may reallocate there; the
// recognisers themselves stay where they are.
void Append(CGesture* g) { g_active.emplace_back(g); }

class CSingleFingerGesture : public CGesture {
 public:
  // The previous position starts equal to the current one. The start is passed separately because
  // a tap begins at the release but still refers to where the finger went down.
  CSingleFingerGesture(GestureKind kind, int32_t touch, int64_t now, int32_t x, int32_t y, int32_t startX,
                       int32_t startY)
      : CGesture(kind), m_touch(touch), m_x(x), m_y(y), m_prevX(x), m_prevY(y), m_startX(startX), m_startY(startY) {
    m_state = kStateNew;
    m_startTime = m_lastUpdate = now;
  }
  bool UsesTouch(int32_t touch) const override { return touch == m_touch; }
  // Pair detection looks just at two-finger recognisers, so a one-finger gesture does not stop a
  // pinch or rotate from starting.
  bool UsesHistory(int32_t) const override { return false; }
  int32_t TouchCount() const override { return 1; }

 protected:
  bool Down() const { return TouchDown(m_touch); }
  void Track(int64_t) {
    // After a release the last position and step difference stay as they were; the drag computes
    // its flick speed from them.
    if (Down()) {
      m_prevX = m_x;
      m_prevY = m_y;
      m_x = TouchX(m_touch);
      m_y = TouchY(m_touch);
      m_dx = m_x - m_prevX;
      m_dy = m_y - m_prevY;
    }
    // The view is looked up once and then kept, so all events of the gesture are expressed through
    // the same view.
    if (!m_viewKnown) {
      m_view = View_FindPortAtWindowPoint(m_x, m_y);
      m_viewKnown = true;
    }
  }
  int32_t MakeEventMap(int32_t x, int32_t y, int32_t prevX, int32_t prevY) const {
    return Gesture_MakeOneFingerMap({m_id, m_touch, m_view, x, y, prevX, prevY, m_startX, m_startY});
  }
  // Measures the movement of the last step, not the whole path. At 96 DPI a step of 12 pixels is
  // 0.125 inches, which passes a limit of 0.1; a slower drag is recognised by HeldLong.
  bool MovedFar() const { return Gesture_InchDistance(m_dx, m_dy) > g_GestureSettings.dragDistance; }
  bool HeldLong(int64_t now) const { return now - m_startTime > g_GestureSettings.dragTime; }
  // Adds the key "tapcount" to the usual one-finger map before posting it.
  void PostTap(int32_t x, int32_t y, int32_t prevX, int32_t prevY, int32_t count) {
    const int32_t map = MakeEventMap(x, y, prevX, prevY);
    DsMap_TryAddReal(map, "tapcount", count);
    Post(kGestureEventTap, map);
  }

  int32_t m_touch;
  int32_t m_view = -1;
  bool m_viewKnown = false;
  int32_t m_x, m_y, m_prevX, m_prevY, m_startX, m_startY;
  int32_t m_dx = 0, m_dy = 0;
};

// Reports a drag from its start to its release. Targets are chosen where the finger went down, not
// where the drag was recognised.
class CGestureDrag : public CSingleFingerGesture {
 public:
  CGestureDrag(int32_t touch, int64_t now, int32_t x, int32_t y)
      : CSingleFingerGesture(kGestureDrag, touch, now, x, y, x, y) {}
  void Update(int64_t now) override {
    Track(now);
    if (m_state == kStateNew) {
      Gesture_CollectTargets(kGestureEventDragStart, m_startX, m_startY, &m_targets, false);
      // Instances with any of the drag events join at the start; each later record is filtered by
      // event at dispatch.
      for (int32_t s : {kGestureEventDragging, kGestureEventDragEnd, kGestureEventFlick})
        Gesture_CollectTargets(s, m_startX, m_startY, &m_targets, true);
      Post(kGestureEventDragStart, MakeEventMap(m_startX, m_startY, m_startX, m_startY));
      m_state = 1;
      return;
    }
    if (Down()) {
      // A finger that rests produces no event but keeps the drag alive.
      if (m_dx != 0 || m_dy != 0) Post(kGestureEventDragging, MakeEventMap(m_x, m_y, m_prevX, m_prevY));
      return;
    }
    // A release seen with no time since the last update has no speed (rather than dividing by 0).
    const double seconds = double(now - m_lastUpdate) / 1000000.0;
    float speed = 0.0f;
    // For example, 30 pixels with 0.02 seconds since the last update is 1500 pixels a second,
    // about 15.6 inches a second at 96 DPI.
    if (seconds > 0) speed = Gesture_InchDistance(int32_t(m_dx / seconds), int32_t(m_dy / seconds));
    const bool flick = speed > g_GestureSettings.flickSpeed;
    const int32_t map = MakeEventMap(m_x, m_y, m_prevX, m_prevY);
    DsMap_TryAddReal(map, "isflick", flick ? 1 : 0);
    Post(kGestureEventDragEnd, map);
    if (flick) {
      // Instances under the release point are added to those from the start, so both can receive
      // the flick.
      Gesture_CollectTargets(kGestureEventFlick, m_x, m_y, &m_targets, true);
      Post(kGestureEventFlick, MakeEventMap(m_x, m_y, m_prevX, m_prevY));
    }
    m_state = kStateFinished;
  }
};

// Waits, after a release, for the same touch to come down again. Its start time is the release, so
// the double tap limit counts from there.
class CGestureTap : public CSingleFingerGesture {
 public:
  CGestureTap(int32_t touch, int64_t now, int32_t x, int32_t y, int32_t startX, int32_t startY)
      : CSingleFingerGesture(kGestureTap, touch, now, x, y, startX, startY) {}
  void Update(int64_t now) override;

 protected:
  CGestureTap(GestureKind kind, int32_t touch, int64_t now, int32_t x, int32_t y)
      : CSingleFingerGesture(kind, touch, now, x, y, x, y) {}
  // Compares the new press with the point where the first press began, not with where it was
  // released.
  bool NearStart() const {
    return Gesture_InchDistance(m_x - m_startX, m_y - m_startY) < g_GestureSettings.doubleTapDistance;
  }
  int32_t m_tapCount = 0;
};

// Follows the second press, starting while the finger is down. A quick release makes it a double
// tap; holding or moving turns it into something else.
class CGestureDoubleTap : public CGestureTap {
 public:
  CGestureDoubleTap(int32_t touch, int64_t now, int32_t x, int32_t y)
      : CGestureTap(kGestureDoubleTap, touch, now, x, y) {}
  void Update(int64_t now) override {
    Track(now);
    if (Down()) {
      if (!HeldLong(now) && !MovedFar()) return;
      // With counting on, the CGestureTap that appended this one has already posted the tap and
      // starts the drag itself, so doing either here would double it.
      if (!g_GestureSettings.tapCount) {
        // Without tap counting the first tap was never reported: it is, before the drag.
        Gesture_CollectTargets(kGestureEventTap, m_startX, m_startY, &m_targets, false);
        PostTap(m_startX, m_startY, m_startX, m_startY, 1);
        Append(new CGestureDrag(m_touch, now, m_startX, m_startY));
      }
      m_state = kStateFinished;
      return;
    }
    Gesture_CollectTargets(kGestureEventDoubleTap, m_x, m_y, &m_targets, false);
    Post(kGestureEventDoubleTap, MakeEventMap(m_x, m_y, m_prevX, m_prevY));
    m_state = kStateFinished;
  }
};

// Works in two ways. Without counting, a tap is held back until it is certain that no double tap
// follows; with counting, each tap is posted at once with its number.
void CGestureTap::Update(int64_t now) {
  Track(now);
  const GestureSettings& s = g_GestureSettings;
  if (!s.tapCount) {
    // With a limit of 200000 and a release at 1000000, the single tap is reported at the first
    // update later than 1200000.
    if (now - m_startTime > s.doubleTapTime) {
      Gesture_CollectTargets(kGestureEventTap, m_x, m_y, &m_targets, false);
      PostTap(m_x, m_y, m_prevX, m_prevY, 1);
      m_state = kStateFinished;
    } else if (Down()) {
      if (NearStart()) {
        Append(new CGestureDoubleTap(m_touch, now, m_x, m_y));
      } else {
        Gesture_CollectTargets(kGestureEventTap, m_x, m_y, &m_targets, false);
        PostTap(m_x, m_y, m_prevX, m_prevY, 1);
      }
      // If the new press was too far away, nothing claims the touch any more, so Gesture_Update
      // gives it a fresh CGestureUnknown in the same step.
      m_state = kStateFinished;
    }
    return;
  }
  switch (m_state) {
    case kStateNew:
      m_tapCount = 1;
      Gesture_CollectTargets(kGestureEventTap, m_x, m_y, &m_targets, false);
      PostTap(m_x, m_y, m_prevX, m_prevY, m_tapCount);
      // Restarts the wait, so the limit applies to the gap between one tap and the next press, not
      // to the whole series.
      m_startTime = now;
      m_state = 1;
      break;
    case 1:
      if (now - m_startTime > s.doubleTapTime) {
        // Ends silently, because every tap of the series has been posted already.
        m_state = kStateFinished;
      } else if (Down()) {
        if (NearStart()) {
          m_state = 2;
          m_startTime = now;
          // Just the second press of a series gets a double tap recogniser; later presses only
          // raise the count.
          if (m_tapCount == 1) Append(new CGestureDoubleTap(m_touch, now, m_x, m_y));
        } else {
          m_state = kStateFinished;
        }
      }
      break;
    case 2:
      if (Down()) {
        if (HeldLong(now) || MovedFar()) {
          Append(new CGestureDrag(m_touch, now, m_startX, m_startY));
          m_state = kStateFinished;
        }
      } else {
        // Three quick taps post counts 1, 2 and 3. The double tap event comes in the same step as
        // count 2 and after it, since its recogniser stands later in g_active.
        ++m_tapCount;
        Gesture_CollectTargets(kGestureEventTap, m_x, m_y, &m_targets, false);
        PostTap(m_x, m_y, m_prevX, m_prevY, m_tapCount);
        m_startTime = now;
        m_state = 1;
      }
      break;
    default:
      break;
  }
}

// First stage of every unclaimed touch: it posts nothing and decides between drag and tap.
class CGestureUnknown : public CSingleFingerGesture {
 public:
  CGestureUnknown(int32_t touch, int64_t now, int32_t x, int32_t y)
      : CSingleFingerGesture(kGestureUnknown, touch, now, x, y, x, y) {}
  void Update(int64_t now) override {
    Track(now);
    if (Down()) {
      if (HeldLong(now) || MovedFar()) {
        Append(new CGestureDrag(m_touch, now, m_startX, m_startY));
        m_state = kStateFinished;
      }
      return;
    }
    // The tap is appended during the update loop, so it is updated in this same step and, with
    // counting on, posts its first tap without delay.
    Append(new CGestureTap(m_touch, now, m_x, m_y, m_startX, m_startY));
    m_state = kStateFinished;
  }
};

// The two-finger recognisers follow two histories by id.
class CTwoFingerGesture : public CGesture {
 public:
  CTwoFingerGesture(GestureKind kind, int32_t a, int32_t b, int64_t now) : CGesture(kind), m_a(a), m_b(b) {
    m_state = kStateNew;
    m_startTime = m_lastUpdate = now;
  }
  // Keeps Gesture_Update from starting a one-finger recogniser on a touch that a pinch or rotate
  // is using. A history that is gone claims nothing.
  bool UsesTouch(int32_t touch) const override {
    const TouchHistory* a = FindHistory(m_a);
    const TouchHistory* b = FindHistory(m_b);
    return (a != nullptr && a->touch == touch) || (b != nullptr && b->touch == touch);
  }
  bool UsesHistory(int32_t id) const override { return id == m_a || id == m_b; }
  int32_t TouchCount() const override { return 2; }

 protected:
  // Both histories, or false when either has gone (the gesture then counts as ended).
  bool Find(const TouchHistory** a, const TouchHistory** b) const {
    *a = FindHistory(m_a);
    *b = FindHistory(m_b);
    return *a != nullptr && *b != nullptr;
  }
  // Fills in everything but the two values, which stay 0 until the caller sets its scales or
  // angles.
  GestureTwoFingerMap MapOf(const TouchHistory& a, const TouchHistory& b, float cx, float cy, bool rotate) const {
    const TouchSample& sa = a.Latest();
    const TouchSample& sb = b.Latest();
    return GestureTwoFingerMap{m_id, a.touch, b.touch, m_view, sa.x, sa.y, sb.x, sb.y, cx, cy, rotate, 0.0, 0.0};
  }
  int32_t m_a, m_b;
  int32_t m_view = -1;
};

// Compares the two newest samples; a history with a single sample counts as unchanged.
bool ChangedSinceBefore(const TouchHistory& h) {
  const int32_t before = h.Before(h.LatestIndex());
  if (before < 0) return false;
  const TouchSample& now = h.Latest();
  return now.x != h.samples[before].x || now.y != h.samples[before].y;
}

// The angle of the line from a to b in inches, 0 to 2 pi; false when the points coincide.
bool LineAngle(const TouchSample& a, const TouchSample& b, double* angle) {
  const double dx = double(b.ix) - a.ix, dy = double(b.iy) - a.iy;
  const double length = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a length that is not a number fails as well.
  if (!(length > 0)) return false;
  // The angle is measured from the positive y axis. The clamp guards acos against a quotient that
  // rounding has pushed just past 1.
  double theta = std::acos(std::clamp(dy / length, -1.0, 1.0));
  // acos covers half a turn, so the other half is mirrored: dx 1, dy 0 gives pi/2, and dx -1, dy 0
  // gives 3 pi/2.
  if (dx < 0) theta = 2 * kPi - theta;
  *angle = theta;
  return true;
}

// Follows the distance between two fingers. The midpoint, view and targets are fixed on the first
// update, so later events keep the same midpoint even if both fingers wander.
class CGesturePinch : public CTwoFingerGesture {
 public:
  CGesturePinch(int32_t a, int32_t b, int64_t now) : CTwoFingerGesture(kGesturePinch, a, b, now) {}
  void Update(int64_t) override {
    const TouchHistory *a = nullptr, *b = nullptr;
    const bool present = Find(&a, &b);
    if (m_state == kStateNew) {
      if (!present) {  // nothing was started, so nothing ends
        m_state = kStateFinished;
        return;
      }
      const TouchSample& sa = a->Latest();
      const TouchSample& sb = b->Latest();
      m_midX = (float(sa.x) + float(sb.x)) / 2;
      m_midY = (float(sa.y) + float(sb.y)) / 2;
      const int32_t mx = int32_t(m_midX), my = int32_t(m_midY);
      Gesture_CollectTargets(kGestureEventPinchIn, mx, my, &m_targets, false);
      for (int32_t s : {kGestureEventPinchOut, kGestureEventPinchStart, kGestureEventPinchEnd})
        Gesture_CollectTargets(s, mx, my, &m_targets, true);
      m_startDistance = m_lastDistance = Gesture_InchDistance(sb.x - sa.x, sb.y - sa.y);
      m_view = View_FindPortAtWindowPoint(mx, my);
      PostScales(kGestureEventPinchStart, *a, *b, 1.0, 1.0);
      m_state = 1;
      return;
    }
    // A history that disappeared leaves no positions to report: the pinch just finishes.
    if (!present || a->ended || b->ended) {
      // An ended history still holds its last samples, so the end event has positions; its scales
      // are fixed at 1.
      if (present) PostScales(kGestureEventPinchEnd, *a, *b, 1.0, 1.0);
      m_state = kStateFinished;
      return;
    }
    // With both fingers still there is no new distance, so no event is posted.
    if (!ChangedSinceBefore(*a) && !ChangedSinceBefore(*b)) return;
    const TouchSample& sa = a->Latest();
    const TouchSample& sb = b->Latest();
    const float d = Gesture_InchDistance(sb.x - sa.x, sb.y - sa.y);
    if (!(m_lastDistance > 0)) return;
    const double relative = double(d) / m_lastDistance;
    // Starting at 2.0 inches, with 2.5 at the last event and 3.0 now, the relative scale is 1.2
    // and the absolute 1.5, so a pinch out is posted.
    const double absolute = m_startDistance > 0 ? double(d) / m_startDistance : 1.0;
    m_lastDistance = d;
    // A ratio of exactly 1, as when both fingers move in parallel, posts nothing.
    if (relative > 1) PostScales(kGestureEventPinchOut, *a, *b, relative, absolute);
    else if (relative < 1) PostScales(kGestureEventPinchIn, *a, *b, relative, absolute);
  }

 private:
  void PostScales(int32_t event, const TouchHistory& a, const TouchHistory& b, double relative, double absolute) {
    GestureTwoFingerMap m = MapOf(a, b, m_midX, m_midY, false);
    m.value1 = relative;
    m.value2 = absolute;
    Post(event, Gesture_MakeTwoFingerMap(m));
  }
  float m_midX = 0, m_midY = 0;
  float m_startDistance = 0, m_lastDistance = 0;
};

// Follows the angle of the line between two fingers around a pivot that is fixed at the start,
// like the midpoint of a pinch.
class CGestureRotate : public CTwoFingerGesture {
 public:
  CGestureRotate(int32_t a, int32_t b, int64_t now) : CTwoFingerGesture(kGestureRotate, a, b, now) {}
  void Update(int64_t) override {
    const TouchHistory *a = nullptr, *b = nullptr;
    const bool present = Find(&a, &b);
    if (m_state == kStateNew) {
      if (!present) {
        m_state = kStateFinished;
        return;
      }
      const TouchSample& sa = a->Latest();
      const TouchSample& sb = b->Latest();
      m_pivotX = (float(sa.x) + float(sb.x)) / 2;
      m_pivotY = (float(sa.y) + float(sb.y)) / 2;
      const int32_t px = int32_t(m_pivotX), py = int32_t(m_pivotY);
      Gesture_CollectTargets(kGestureEventRotating, px, py, &m_targets, false);
      for (int32_t s : {kGestureEventRotateStart, kGestureEventRotateEnd})
        Gesture_CollectTargets(s, px, py, &m_targets, true);
      double angle = 0;
      if (LineAngle(sa, sb, &angle)) m_lastAngle = float(angle);
      m_view = View_FindPortAtWindowPoint(px, py);
      PostAngles(kGestureEventRotateStart, *a, *b, 0.0, 0.0);
      m_state = 1;
      return;
    }
    if (!present || a->ended || b->ended) {
      // Unlike a pinch, the end reports the total turn, with a relative change of 0.
      if (present) PostAngles(kGestureEventRotateEnd, *a, *b, 0.0, Degrees(m_total));
      m_state = kStateFinished;
      return;
    }
    double angle = 0;
    // When the fingers coincide the last angle is kept, so the next usable one is measured against
    // it.
    if (!LineAngle(a->Latest(), b->Latest(), &angle)) return;
    // Compared as float because that is how the last angle was stored; against the double, an
    // unchanged angle could look different.
    if (float(angle) == m_lastAngle) return;
    const double change = Wrap(angle - double(m_lastAngle));
    // The sum is not wrapped, so one and a half turns the same way report 540 degrees and not 180.
    m_total = float(m_total + change);
    PostAngles(kGestureEventRotating, *a, *b, Degrees(change), Degrees(m_total));
    m_lastAngle = float(angle);
  }

 private:
  void PostAngles(int32_t event, const TouchHistory& a, const TouchHistory& b, double relative, double absolute) {
    GestureTwoFingerMap m = MapOf(a, b, m_pivotX, m_pivotY, true);
    m.value1 = relative;
    m.value2 = absolute;
    Post(event, Gesture_MakeTwoFingerMap(m));
  }
  float m_pivotX = 0, m_pivotY = 0;
  float m_lastAngle = 0, m_total = 0;
};

// ---- the steps ----

void Gesture_UpdateTouches(int64_t now) {
  // Erased before sampling, so recognisers had the whole previous step to notice the end.
  std::erase_if(g_histories, [](const std::unique_ptr<TouchHistory>& h) { return h->ended; });
  for (auto& h : g_histories) {
    if (TouchDown(h->touch)) h->AddSample(now, TouchX(h->touch), TouchY(h->touch), g_dpiX, g_dpiY);
    else h->ended = true;
  }
  for (int32_t t = 0; t < kTouches; ++t) {
    if (!TouchDown(t)) continue;
    bool has = false;
    for (auto& h : g_histories) has = has || h->touch == t;
    if (has) continue;
    auto h = std::make_unique<TouchHistory>();
    h->touch = t;
    h->id = g_nextHistoryId++;
    // The first sample has to exist before Latest is read and before the history joins the list.
    h->AddSample(now, TouchX(t), TouchY(t), g_dpiX, g_dpiY);
    h->start = h->Latest();
    g_histories.push_back(std::move(h));
  }
}

// Whether a pinch (or rotate) may start on the pair: none of that kind uses both, and no
// two-finger recogniser uses just one of them.
bool PairFree(const TouchHistory& a, const TouchHistory& b, GestureKind kind) {
  for (const auto& g : g_active) {
    if (g->TouchCount() != 2) continue;
    const bool ua = g->UsesHistory(a.id), ub = g->UsesHistory(b.id);
    // If fingers 1 and 2 are pinching, the pair 1 and 3 is refused. A pinch and a rotate on the
    // same two fingers may run together.
    if (ua != ub) return false;
    if (ua && ub && g->m_kind == kind) return false;
  }
  return true;
}

// Visits each pair once: three live touches give (0,1), (0,2) and (1,2). A recogniser appended for
// an early pair is already seen by PairFree for the later ones.
template <typename Visit>
void ForEachPair(Visit visit) {
  // By index: a visit appends recognisers, not histories, but stays clear of iterator rules.
  for (size_t i = 0; i < g_histories.size(); ++i)
    for (size_t j = i + 1; j < g_histories.size(); ++j) {
      TouchHistory& a = *g_histories[i];
      TouchHistory& b = *g_histories[j];
      if (!a.ended && !b.ended) visit(a, b);
    }
}

// Starts a pinch when a finger has moved far enough since its press, along the line between the
// two.
void Gesture_DetectPinch(int64_t now) {
  const GestureSettings& s = g_GestureSettings;
  // Angles are compared through their cosines, so a smaller angle means a larger value: 45 degrees
  // becomes about 0.707.
  const double towards = std::cos(Radians(s.pinchAngleTowards));
  const double away = std::cos(Radians(s.pinchAngleAway));
  const double opposite = -std::cos(Radians(kPinchOpposition));
  ForEachPair([&](TouchHistory& a, TouchHistory& b) {
    if (!PairFree(a, b, kGesturePinch)) return;
    const TouchSample& la = a.Latest();
    const TouchSample& lb = b.Latest();
    const double max = double(la.ix) - a.start.ix, may = double(la.iy) - a.start.iy;
    const double mbx = double(lb.ix) - b.start.ix, mby = double(lb.iy) - b.start.iy;
    const double na = std::sqrt(max * max + may * may), nb = std::sqrt(mbx * mbx + mby * mby);
    if (!(na > s.pinchDistance) && !(nb > s.pinchDistance)) return;
    double ux = double(lb.ix) - la.ix, uy = double(lb.iy) - la.iy;
    const double nu = std::sqrt(ux * ux + uy * uy);
    if (nu > 0) {
      ux /= nu;
      uy /= nu;
    } else {
      // Coincident fingers give no direction; the zero vector makes both cosines below 0, so
      // neither counts as approaching.
      ux = uy = 0;
    }
    // Both are positive for a finger approaching the other, which is why the one for b is negated.
    // With b to the right of a, a moving right gives 1, and so does b moving left.
    const double ca = na > 0 ? (max * ux + may * uy) / na : 0.0;
    const double cb = nb > 0 ? -(mbx * ux + mby * uy) / nb : 0.0;
    const bool passA = ca > towards || ca < -away;
    const bool passB = cb > towards || cb < -away;
    bool start = false;
    // A resting finger has no direction worth testing, so the moving one decides alone. When both
    // move, their paths must also be more than 135 degrees apart.
    if (nb < kStill) start = passA;
    else if (na < kStill) start = passB;
    else start = (max * mbx + may * mby) / (na * nb) < opposite && (passA || passB);
    if (start) Append(new CGesturePinch(a.id, b.id, now));
  });
}

// Walks both histories back from the newest samples and adds up the turn of the line between them.
void Gesture_DetectRotate(int64_t now) {
  const GestureSettings& s = g_GestureSettings;
  const int64_t horizon = now - s.rotateTime;
  const double threshold = Radians(s.rotateAngle);
  ForEachPair([&](TouchHistory& a, TouchHistory& b) {
    if (!PairFree(a, b, kGestureRotate)) return;
    int32_t ka = a.LatestIndex(), kb = b.LatestIndex();
    bool haveReference = false;
    double previous = 0, sum = 0;
    int64_t reached = now;  // the older sample time of the last pair examined
    for (;;) {
      const TouchSample& sa = a.samples[ka];
      const TouchSample& sb = b.samples[kb];
      double angle = 0;
      // Coincident touches have no line between them: such a pair is passed over.
      if (LineAngle(sa, sb, &angle)) {
        if (!haveReference) {
          haveReference = true;
        } else {
          // The walk goes back in time, so the sign is opposite to the real turn; the final test
          // uses the size alone.
          const double change = Wrap(angle - previous);
          const double next = sum + change;
          // A sum that crosses zero means the turn changed direction, and older samples no longer
          // count: 5 degrees followed by -8 stops, while 5 followed by -3 goes on with 2.
          if ((sum > 0 && next < 0) || (sum < 0 && next > 0)) break;
          sum = next;
        }
        previous = angle;
      }
      reached = std::min(sa.time, sb.time);
      if (sa.time < horizon && sb.time < horizon) break;
      const int32_t pa = a.Before(ka), pb = b.Before(kb);
      if (pa < 0 || pb < 0) break;
      // The newer sample steps back, or both when their times are equal, so the two stay close in
      // time: with a at 90 and b at 70, just a moves.
      if (sa.time >= sb.time) ka = pa;
      if (sb.time >= sa.time) kb = pb;
    }
    // The samples must reach back over the whole rotate time, so fingers put down a moment ago
    // cannot start a rotate however far they turn.
    if (reached <= horizon && std::fabs(sum) > threshold) Append(new CGestureRotate(a.id, b.id, now));
  });
}

// Sums the instance and global lists of every gesture event. An object with several events counts
// several times, which does no harm as the caller tests for 0.
int32_t CountGestureObjects() {
  int32_t n = 0;
  for (int32_t k = 0; k < kGestureEventCount; ++k)
    n += Event_GetList(kEventGesture, k).count + Event_GetList(kEventGesture, kGestureGlobalBase + k).count;
  return n;
}

}  // namespace

// Each axis uses its own DPI. At 96 on both, 72 by 96 pixels is 0.75 by 1 inches, a distance of
// 1.25.
float Gesture_InchDistance(int32_t dx, int32_t dy) {
  const float x = float(dx) / Dpi(Display_GetDPIX);
  const float y = float(dy) / Dpi(Display_GetDPIY);
  return std::sqrt(x * x + y * y);
}

void Gesture_Update() {
  if (!GameData_Header().secondGeneration) return;
  // Counted at the first step and then cached until Gesture_Shutdown; with a count of 0 no touch
  // is followed at all.
  if (g_gestureObjects < 0) g_gestureObjects = CountGestureObjects();
  if (g_gestureObjects == 0) return;
  // Frees the maps of the previous step, which must happen before this step's recognisers post new
  // ones.
  Gesture_FreeEventList();
  const int64_t now = Timing_GetMicroseconds();
  g_dpiX = Dpi(Display_GetDPIX);
  g_dpiY = Dpi(Display_GetDPIY);
  Gesture_UpdateTouches(now);
  std::vector<size_t> finished;
  for (size_t k = 0; k < g_active.size(); ++k) {  // recognisers appended here are updated too
    CGesture* g = g_active[k].get();
    g->Update(now);
    // Indexed again because Update may have appended and so moved the vector's storage.
    g_active[k]->m_lastUpdate = now;
    if (g_active[k]->m_state == kStateFinished) finished.push_back(k);
  }
  // Runs before the removal, but the records carry their own copies of the targets and do not
  // depend on the recognisers.
  Gesture_DispatchEvents();
  // From the back, so the remaining indices stay right: with 1 and 3 finished, erasing 1 first
  // would shift 3 to 2.
  for (size_t n = finished.size(); n-- > 0;) g_active.erase(g_active.begin() + std::ptrdiff_t(finished[n]));
  // Comes after the removal, so a touch whose recogniser just finished while it is still down can
  // be claimed again.
  for (int32_t t = 0; t < kTouches; ++t) {
    if (!TouchDown(t)) continue;
    bool used = false;
    for (const auto& g : g_active) used = used || g->UsesTouch(t);
    if (!used) Append(new CGestureUnknown(t, now, TouchX(t), TouchY(t)));
  }
  // New pinches and rotates are appended after the update loop, so their start events are posted
  // in the next step.
  Gesture_DetectPinch(now);
  Gesture_DetectRotate(now);
}

void Gesture_Shutdown() {
  g_active.clear();
  g_histories.clear();
  Gesture_FreeEventList();
  // Forces a new count, since the next game data may have other objects with gesture events.
  g_gestureObjects = -1;
  g_nextGestureId = 0;
  g_nextHistoryId = 0;
}

int32_t Gesture_ActiveCount() { return int32_t(g_active.size()); }
