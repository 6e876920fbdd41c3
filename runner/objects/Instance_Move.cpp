// Instance_Move: the motion commands that move an instance by its place tests: toward a point,
// snapping, wrapping, random placement, contact, moving out and bouncing.
#include <cmath>
#include <limits>

#include "room/Room_Class.h"
#include "core/Code_Error.h"
#include "core/Random.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Query.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"

namespace {

// Moves an instance by testing places before or after changing its position. Most commands first
// check that self is an instance, then use IsFree, which selects the place test by the all flag,
// and write through SetPosition or the speed setters. Angles are in degrees and counter-clockwise
// while y grows downward, hence the negated sines. Contact and outside moves share the unit-step
// scheme of StepCount.
constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr int32_t kDefaultSteps = 1000;  // the unit steps of a contact or outside move without a limit
constexpr int32_t kRandomTries = 100;
constexpr int32_t kBounceAngles = 35;

bool IsFree(CInstance* i, float x, float y, bool all) { return all ? i->PlaceEmpty(x, y, -3) : i->PlaceFree(x, y); }

bool RequireInstance(CInstance* i) {
  if (Collision_AsInstance(i) != nullptr) return true;
  Code_ReportError("current self is not an instance");
  return false;
}

// A count from a float: NaN is 0 and values past the int32 range are clamped to it (the plain
// conversion is undefined there, and gave no steps at all).
int32_t ClampedInt32(float v) {
  if (std::isnan(v)) return 0;
  // 2147483648 is exactly representable as a float while the int32 maximum is not, so the test is
  // made against 2 to the 31st with >=.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// A distance of NaN counts as 0, that is no limit.
int32_t StepCount(float maxDistance) {
  // The negated comparison also catches NaN. Other distances are rounded to whole steps: 7.6 gives
  // 8, and 0.4 gives 0, so nothing moves.
  return !(maxDistance > 0) ? kDefaultSteps : ClampedInt32(std::rint(maxDistance));
}

// A random coordinate in [low, high); a range the box cannot fit in keeps the low end.
float RandomIn(float low, float high, int32_t snap) {
  float v = low;
  const int32_t range = ClampedInt32(high - low);
  if (range > 0) v = low + float(Random_IRandom(range));
  // Snaps downward to the grid after the draw: 37 with a snap of 16 becomes 32.
  if (snap > 0) v = float(snap) * std::floor(v / float(snap));
  return v;
}

}  // namespace

void CInstance::MoveTowardsPoint(float x, float y, float speed) {
  SetHspeed(x - i_x);
  SetVspeed(y - i_y);
  // Comes last because the two calls above loaded the whole offset to the point as velocity; this
  // replaces its length with the wanted speed.
  SetSpeed(speed);
}

void CInstance::MoveSnap(float hsnap, float vsnap) {
  if (!RequireInstance(this)) return;
  float x = i_x, y = i_y;
  // Rounds to the nearest grid line: 37 with a snap of 16 gives 32. A snap of 0 or less leaves
  // that axis alone and avoids a division by zero.
  if (hsnap > 0) x = hsnap * std::rint(x / hsnap);
  if (vsnap > 0) y = vsnap * std::rint(y / vsnap);
  SetPosition(x, y);
}

void CInstance::MoveWrap(bool horizontal, bool vertical, float margin) {
  if (Run_Room == nullptr) return;
  const float w = float(Run_Room->m_width), h = float(Run_Room->m_height);
  if (horizontal) {
    // Shifts by the room width plus both margins. With width 640 and margin 16, x = -20 becomes
    // 652, still inside the far limit of 656, so the next test does not send it back.
    if (i_x < -margin) SetPosition(w + i_x + 2 * margin, i_y);
    if (i_x > w + margin) SetPosition(i_x - w - 2 * margin, i_y);
  }
  if (vertical) {
    if (i_y < -margin) SetPosition(i_x, h + i_y + 2 * margin);
    if (i_y > h + margin) SetPosition(i_x, i_y - h - 2 * margin);
  }
}

void CInstance::MoveRandom(int32_t hsnap, int32_t vsnap) {
  if (Run_Room == nullptr) return;
  const float w = float(Run_Room->m_width), h = float(Run_Room->m_height);
  float xl = 0, xh = w, yl = 0, yh = h;
  if (Sprite_Exists(i_spriteindex) || Sprite_Exists(i_maskindex)) {
    EnsureBoundingBox(true);
    // The limits are for the origin, so that the box stays in the room: with x = 100 and a box
    // from 84 to 116, a 640 wide room allows 16 to 624.
    xl = std::rint(i_x - i_bbox[0]);
    xh = std::rint(w + i_x - i_bbox[2]);
    yl = std::rint(i_y - i_bbox[1]);
    yh = std::rint(h + i_y - i_bbox[3]);
  }
  // If every try is blocked, the instance stays where it was.
  for (int32_t t = 0; t < kRandomTries; ++t) {
    const float x = RandomIn(xl, xh, hsnap);
    const float y = RandomIn(yl, yh, vsnap);
    if (PlaceFree(x, y)) {
      SetPosition(x, y);
      return;
    }
  }
}

void CInstance::MoveContact(float direction, float maxDistance, bool all) {
  if (!RequireInstance(this)) return;
  if (!IsFree(this, i_x, i_y, all)) return;
  const float dx = std::cos(direction * kDegToRad), dy = -std::sin(direction * kDegToRad);
  const int32_t n = StepCount(maxDistance);
  for (int32_t k = 0; k < n; ++k) {
    const float x = i_x + dx, y = i_y + dy;
    // The place is tested before moving, so the instance stops at the last free position.
    if (!IsFree(this, x, y, all)) return;
    SetPosition(x, y);
  }
}

void CInstance::MoveOutside(float direction, float maxDistance, bool all) {
  if (!RequireInstance(this)) return;
  if (IsFree(this, i_x, i_y, all)) return;
  const float dx = std::cos(direction * kDegToRad), dy = -std::sin(direction * kDegToRad);
  const int32_t n = StepCount(maxDistance);
  for (int32_t k = 0; k < n; ++k) {
    // Moves first and tests afterwards; if the steps run out, the instance stays at the last
    // position reached.
    SetPosition(i_x + dx, i_y + dy);
    if (IsFree(this, i_x, i_y, all)) return;
  }
}

void CInstance::MoveBounce(bool advanced, bool all) {
  if (!RequireInstance(this)) return;
  bool blocked = false;
  if (!IsFree(this, i_x, i_y, all)) {
    SetPosition(i_xprevious, i_yprevious);
    blocked = true;
  }
  if (!advanced) {
    // All three places are tested before any speed changes, because the setters alter the values
    // being tested.
    const bool h = IsFree(this, i_x + i_hspeed, i_y, all);
    const bool v = IsFree(this, i_x, i_y + i_vspeed, all);
    const bool g = IsFree(this, i_x + i_hspeed, i_y + i_vspeed, all);
    if (!h) {
      SetHspeed(-i_hspeed);
      // Both axes blocked reverses both speeds. The next branch does the same for a corner, where
      // each axis alone is free but the diagonal is not.
      if (!v) SetVspeed(-i_vspeed);
    } else if (v && !g) {
      SetHspeed(-i_hspeed);
      SetVspeed(-i_vspeed);
    } else if (!v) {
      SetVspeed(-i_vspeed);
    }
    return;
  }
  const float f = std::rint(i_direction / 10.0f) * 10.0f;
  auto freeAt = [&](float angle) {
    return IsFree(this, i_x + i_speed * std::cos(angle * kDegToRad), i_y - i_speed * std::sin(angle * kDegToRad), all);
  };
  // Searches in steps of 10 degrees to each side of the rounded direction for the first free
  // angle; a and b then enclose the blocked arc.
  float a = f, b = f;
  for (int32_t k = 1; k <= kBounceAngles; ++k) {
    a = f - 10.0f * float(k);
    if (freeAt(a)) break;
    blocked = true;
  }
  bool bFree = false;
  for (int32_t k = 1; k <= kBounceAngles; ++k) {
    b = f + 10.0f * float(k);
    if ((bFree = freeAt(b))) break;
    blocked = true;
  }
  if (bFree && !blocked) return;
  // Mirrors the direction about the middle of the blocked arc. With f = 0, a = -30 and b = 90 the
  // result is 240. If no angle is free, a and b lie 350 to each side and cancel, leaving f + 180,
  // straight back.
  SetDirection(a + b + 180.0f - f);
}
