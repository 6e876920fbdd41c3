// Instance_Path: path following of an instance: starting and ending a path, and the per-step
// advance with the end actions.
#include <algorithm>
#include <cmath>

#include "objects/Instance_Class.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"

namespace {

constexpr double kPi = 3.141592653589793;

// End actions (path_endaction).
constexpr int32_t kPathEndStop = 0;
constexpr int32_t kPathEndRestart = 1;
constexpr int32_t kPathEndContinue = 2;
constexpr int32_t kPathEndReverse = 3;

}  // namespace

void CInstance::StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction) {
  PathTimelineData* d = PathData();
  d->i_pathindex = path;
  if (path < 0) return;
  const CPath* p = Path_Find(path);
  if (p == nullptr || !(p->GetLength() > 0)) {
    d->i_pathindex = -1;
    return;
  }
  d->i_pathspeed = speed;
  d->i_pathposition = speed >= 0 ? 0.0f : 1.0f;
  d->i_pathpositionprevious = d->i_pathposition;
  d->i_pathscale = scale;
  if (scale < 0) {
    d->i_pathindex = -1;
    return;
  }
  d->i_pathorientation = orientation;
  d->i_pathend = endAction;
  if (relative) {
    d->i_pathxstart = i_x;
    d->i_pathystart = i_y;
  } else {
    const float t = speed < 0 ? 1.0f : 0.0f;
    SetPosition(p->GetX(t), p->GetY(t));
    d->i_pathxstart = p->GetX(0);
    d->i_pathystart = p->GetY(0);
  }
}

bool CInstance::AdvancePath() {
  PathTimelineData* d = pPath;
  if (d == nullptr) return false;
  const CPath* p = Path_Find(d->i_pathindex);
  if (p == nullptr) return false;
  const float length = p->GetLength();
  if (!(length > 0)) return false;

  const double o = double(d->i_pathorientation) * kPi / 180.0;
  const float factor = p->GetSpeed(d->i_pathposition) / (d->i_pathscale * 100.0f);
  float step = factor * d->i_pathspeed / length;
  // A path scale of 0 makes the factor infinite: with a speed the step covers the whole path (and
  // is clamped to its end); without one, 0 x infinity is NaN, which moves nothing instead of
  // leaving a NaN position behind.
  if (std::isnan(step)) step = 0;
  const float moved = d->i_pathposition + step;
  float pos = std::isnan(moved) ? d->i_pathposition : std::clamp(moved, 0.0f, 1.0f);

  bool result = false;
  if (pos >= 1 || pos <= 0) {
    result = d->i_pathspeed != 0;
    const bool atStart = pos < 0 || (pos == 0 && d->i_pathspeed < 0);
    const bool atFinish = pos > 1 || (pos == 1 && d->i_pathspeed > 0);
    if (atStart || atFinish) {
      switch (d->i_pathend) {
        case kPathEndStop:
          pos = atStart ? 0.0f : 1.0f;
          d->i_pathindex = -1;
          break;
        case kPathEndRestart:
          pos += atStart ? 1.0f : -1.0f;
          break;
        case kPathEndContinue: {
          const float dx = p->GetX(1) - p->GetX(0);
          const float dy = p->GetY(1) - p->GetY(0);
          const float c = float(std::cos(o));
          const float s = float(std::sin(o));
          const float rx = (c * dx + s * dy) * d->i_pathscale;
          const float ry = (c * dy - s * dx) * d->i_pathscale;
          if (atStart) {
            d->i_pathxstart -= rx;
            d->i_pathystart -= ry;
            pos += 1;
          } else {
            d->i_pathxstart += rx;
            d->i_pathystart += ry;
            pos -= 1;
          }
          break;
        }
        case kPathEndReverse:
          if (atStart) {
            d->i_pathspeed = std::fabs(d->i_pathspeed);
            pos = -pos;
          } else {
            d->i_pathspeed = -std::fabs(d->i_pathspeed);
            pos = 2 - pos;
          }
          break;
        default:
          pos = 1;
          d->i_pathindex = -1;
          break;
      }
    }
  }
  d->i_pathposition = pos;

  // The target: the path point relative to its start, rotated counter-clockwise on screen, scaled
  // and placed at the origin.
  float px, py, ps;
  p->GetPosition(pos, &px, &py, &ps);
  px -= p->GetX(0);
  py -= p->GetY(0);
  const float c = float(std::cos(o));
  const float s = float(std::sin(o));
  const float tx = (c * px + s * py) * d->i_pathscale + d->i_pathxstart;
  const float ty = (c * py - s * px) * d->i_pathscale + d->i_pathystart;

  SetHspeed(tx - i_x);
  SetVspeed(ty - i_y);
  if (i_speed != 0) SetSpeed(0);
  SetPosition(tx, ty);
  return result;
}
