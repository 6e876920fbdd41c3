// Motion_Planning: the linear and potential-field planners, their settings and the free test.
#include "objects/Motion_Planning.h"

#include <algorithm>
#include <cmath>

#include "core/Object_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Path_Class.h"

namespace {

// Moves an instance toward a goal in straight or direction-searching steps, or runs such steps in
// a loop to fill a path. The step methods compute a candidate point, ask Motion_PlaceIsFree about
// it, and move the instance through its setters when it is free. The path forms step the real
// instance, record where it lands, and rely on SavedPlace to put it back on return. The direction
// search and Motion_TryDirection share g_settings, so a settings change affects later potential
// steps and potential paths but not the linear ones.
constexpr double kPi = 3.141592653589793;
constexpr float kPathPointSpeed = 100;
constexpr int32_t kMaxIdleIterations = 100;  // a potential path that stops growing for longer fails

MotionPotentialSettings g_settings;

double Distance(float x1, float y1, float x2, float y2) {
  const double dx = double(x2) - x1;
  const double dy = double(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

float Wrap360(float d) {
  float w = std::fmod(d, 360.0f);
  // fmod keeps the sign of its input, so -30 stays -30 and becomes 330 here.
  if (w < 0) w += 360.0f;
  return w;
}

// The straight, open path a planner records into, starting at the instance.
void StartRecording(CPath* path, const CInstance* instance) {
  path->Clear();
  path->SetKind(CPath::kStraight);
  path->SetClosed(false);
  path->AddPoint(instance->i_x, instance->i_y, kPathPointSpeed);
}

// The instance's position and direction, put back through the setters when a path form ends.
struct SavedPlace {
  explicit SavedPlace(CInstance* i) : instance(i), x(i->i_x), y(i->i_y), direction(i->i_direction) {}
  // Runs at each return of a path form, failures included, so the moves made while planning do not
  // outlast the call.
  ~SavedPlace() {
    instance->SetPosition(x, y);
    instance->SetDirection(direction);
  }
  CInstance* instance;
  float x, y, direction;
};

// The direction search of a potential step: fanning out from the goal's direction; with no direction
// free, a turn on the spot when the settings ask for it.
void PotentialSearch(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t avoid, bool checkall) {
  const float g = Motion_PointDirection(instance->i_x, instance->i_y, xGoal, yGoal);
  // With a goal direction of 90 and rotstep 10 the order is 90, 80, 100, 70, 110 and so on. The
  // first free direction wins, so the smallest detour is taken, and on a tie the smaller angle.
  for (float k = 0; k < 180; k += g_settings.rotstep) {
    if (Motion_TryDirection(g - k, instance, stepSize, avoid, checkall)) return;
    if (Motion_TryDirection(g + k, instance, stepSize, avoid, checkall)) return;
  }
  // The instance stays where it is, but the new direction shifts the range that maxrot allows, so
  // the next step can reach directions refused now.
  if (g_settings.onspot) instance->SetDirection(instance->i_direction + g_settings.maxrot);
}

bool AtGoal(const CInstance* instance, float xGoal, float yGoal) { return instance->i_x == xGoal && instance->i_y == yGoal; }

}  // namespace

const MotionPotentialSettings& Motion_GetPotentialSettings() { return g_settings; }

void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot) {
  // fmax also turns a NaN into 1, which keeps the direction search finite.
  g_settings.maxrot = std::fmax(maxrot, 1.0f);
  g_settings.rotstep = std::fmax(rotstep, 1.0f);
  g_settings.ahead = std::fmax(ahead, 1.0f);
  g_settings.onspot = onspot;
}

void Motion_ResetPotentialSettings() { g_settings = MotionPotentialSettings{}; }

float Motion_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  // Handles vertical lines and equal points without atan2: down the screen is 270, up is 90, the
  // same point is 0.
  if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
  const float a = float(std::atan2(double(dy), double(dx)) * 180.0 / kPi);
  // Screen y grows downward, so the atan2 sign is flipped: from (0, 0) to (1, -1) it gives -45 and
  // the result is 45; to (1, 1) it gives 45 and the result is 315.
  return a <= 0 ? -a : 360.0f - a;
}

bool CInstance::MotionLinearStep(float xGoal, float yGoal, float stepSize, int32_t avoid, bool checkall) {
  if (AtGoal(this, xGoal, yGoal)) return true;
  const double d = Distance(i_x, i_y, xGoal, yGoal);
  float tx = xGoal, ty = yGoal;
  const bool reaches = d <= stepSize;
  if (!reaches) {
    // The step is scaled along the line: from (0, 0) to (30, 40) with stepSize 10, d is 50 and the
    // target is (6, 8). d is not zero here, since the goal test above has returned for equal
    // points.
    tx = float(i_x + (double(xGoal) - i_x) * stepSize / d);
    ty = float(i_y + (double(yGoal) - i_y) * stepSize / d);
  }
  if (Motion_PlaceIsFree(this, tx, ty, avoid, checkall)) {
    SetDirection(Motion_PointDirection(i_x, i_y, tx, ty));
    SetPosition(tx, ty);
  }
  // True means the goal lay within one step, even when it was not free and the instance stayed
  // put.
  return reaches;
}

bool Motion_LinearPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, int32_t avoid,
                       bool checkall) {
  // Written as a negated comparison so that a NaN step size is refused along with zero and
  // negative ones.
  if (path == nullptr || !(stepSize > 0)) return false;
  SavedPlace saved(instance);
  StartRecording(path, instance);
  for (;;) {
    if (AtGoal(instance, xGoal, yGoal)) break;
    const float x = instance->i_x, y = instance->i_y;
    if (instance->MotionLinearStep(xGoal, yGoal, stepSize, avoid, checkall)) break;
    // A blocked step leaves the position unchanged, and repeating it would loop for ever, so
    // planning fails here.
    if (instance->i_x == x && instance->i_y == y) return false;
    path->AddPoint(instance->i_x, instance->i_y, kPathPointSpeed);
  }
  path->AddPoint(xGoal, yGoal, kPathPointSpeed);
  return true;
}

bool Motion_TryDirection(float direction, CInstance* instance, float stepSize, int32_t avoid, bool checkall) {
  const float d = Wrap360(direction);
  float turn = std::fabs(d - Wrap360(instance->i_direction));
  // Takes the shorter way round: from 10 to 350 the difference is 340, which becomes a turn of 20.
  if (turn > 180) turn = 360 - turn;
  if (turn > g_settings.maxrot) return false;
  const double r = double(direction) * kPi / 180.0;
  const float c = float(std::cos(r)), s = float(std::sin(r));
  // The look-ahead point is tested before the landing point; with stepSize 4 and ahead 3 it lies
  // 12 units away. Points in between are not tested.
  const float ax = instance->i_x + c * stepSize * g_settings.ahead;
  const float ay = instance->i_y - s * stepSize * g_settings.ahead;
  if (!Motion_PlaceIsFree(instance, ax, ay, avoid, checkall)) return false;
  const float sx = instance->i_x + c * stepSize;
  const float sy = instance->i_y - s * stepSize;
  if (!Motion_PlaceIsFree(instance, sx, sy, avoid, checkall)) return false;
  instance->SetDirection(direction);
  instance->SetPosition(sx, sy);
  return true;
}

bool CInstance::MotionPotentialStep(float xGoal, float yGoal, float stepSize, int32_t avoid, bool checkall) {
  if (AtGoal(this, xGoal, yGoal)) return true;
  // The last hop goes straight to the goal and is not held to maxrot.
  if (Distance(i_x, i_y, xGoal, yGoal) <= stepSize) {
    if (Motion_PlaceIsFree(this, xGoal, yGoal, avoid, checkall)) {
      SetDirection(Motion_PointDirection(i_x, i_y, xGoal, yGoal));
      SetPosition(xGoal, yGoal);
    }
    return true;
  }
  PotentialSearch(this, xGoal, yGoal, stepSize, avoid, checkall);
  return false;
}

bool CInstance::MotionPotentialPath(CPath* path, float xGoal, float yGoal, float stepSize, float factor, int32_t avoid,
                                    bool checkall) {
  if (path == nullptr || !(factor >= 1) || !(stepSize > 0)) return false;
  // Measured from the start, before any step: a distance of 50 with factor 4 lets the path grow to
  // 200 before it fails.
  const double limit = double(factor) * Distance(i_x, i_y, xGoal, yGoal);
  SavedPlace saved(this);
  StartRecording(path, this);
  float previousLength = path->GetLength();
  int32_t idle = 0;
  for (;;) {
    if (AtGoal(this, xGoal, yGoal)) break;
    if (Distance(i_x, i_y, xGoal, yGoal) <= stepSize) {
      if (Motion_PlaceIsFree(this, xGoal, yGoal, avoid, checkall)) {
        SetDirection(Motion_PointDirection(i_x, i_y, xGoal, yGoal));
        SetPosition(xGoal, yGoal);
      }
      break;
    }
    PotentialSearch(this, xGoal, yGoal, stepSize, avoid, checkall);
    path->AddPoint(i_x, i_y, kPathPointSpeed);
    const float length = path->GetLength();
    if (length > limit) return false;
    // A search that finds no free direction records the same point again, so the length stands
    // still. The 101st such step in a row fails; one that adds length restarts the count.
    if (length == previousLength) {
      if (++idle > kMaxIdleIterations) return false;
    } else {
      idle = 0;
    }
    previousLength = length;
  }
  path->AddPoint(xGoal, yGoal, kPathPointSpeed);
  return true;
}

bool Motion_PlaceIsFree(CInstance* instance, float x, float y, int32_t avoid, bool checkall) {
  // Only this combination looks at solid instances alone; with checkall, the -3 goes on to
  // PlaceEmpty as the object to look for.
  if (avoid == kMotionAvoidAll && !checkall) return instance->PlaceFree(x, y);
  return instance->PlaceEmpty(x, y, avoid);
}
