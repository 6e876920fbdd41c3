// Function_Collision: collision_*, instance_place/position, place_*, position_*, the motion commands
// and the geometry builtins.
#include "app/Function_Collision.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value_Compare.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Collision_Query.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"

namespace {

using builtins::SetBool;
using builtins::SetReal;

// Negative object arguments with a special meaning. MapSelfOther resolves only the first two to
// instance ids; kAll is the default of place_empty, and kNoone doubles as the "nothing found"
// answer.
constexpr int32_t kSelf = -1;
constexpr int32_t kOther = -2;
constexpr int32_t kAll = -3;
constexpr int32_t kNoone = -4;
// Distance reported when there is nothing to measure against. It also starts the minimum in
// distance_to_object, so a larger real distance is never returned there.
constexpr float kFarAway = 1000000.0f;
// Square root of one half. A unit direction plus an equally long perpendicular has length root 2,
// and this factor scales the first diagonal slide of MoveAndCollide back to one step.
constexpr float kHalfRoot2 = 0.70710677f;

// The caller as an instance; a struct or no self reports the message and gives null.
CInstance* Caller(CInstance* self, const char* message = "current self is not an instance") {
  CInstance* i = Collision_AsInstance(self);
  if (i == nullptr) Code_ReportError("%s", message);
  return i;
}

// -1 and -2 as the caller's and the other instance's ids (place_meeting, position_meeting,
// move_and_collide); -4 when that one is not an instance.
int32_t MapSelfOther(int32_t obj, CInstance* self, CInstance* other) {
  // Every other value passes through unchanged, so object indices, instance ids and kAll reach the
  // queries as the script gave them.
  if (obj != kSelf && obj != kOther) return obj;
  CInstance* i = Collision_AsInstance(obj == kSelf ? self : other);
  return i != nullptr ? i->m_id : kNoone;
}

// The kind of the result depends on the outcome: the plain number -4 when nothing was found, an
// instance reference otherwise.
void SetFound(RValue* result, CInstance* found) {
  if (found == nullptr) SetReal(result, kNoone);
  else Collision_SetInstanceRef(result, found->m_id);
}

// The list forms: the list handle checked first, the query into a fresh vector, then the copy.
template <typename Query>
void ListForm(RValue* result, const RValue* args, int32_t listArg, float ox, float oy, Query query) {
  // With no list behind the handle the function returns before the query runs and leaves the
  // result untouched, so errors the query would report do not appear either.
  CDS_List* list = DsList_Get(Code_GetArgInt32(args, listArg));
  if (list == nullptr) return;
  // The ordered flag is read from the slot right behind the list handle, which every list builtin
  // must keep in its argument layout.
  const bool ordered = Code_GetArgBool(args, listArg + 1);
  std::vector<CInstance*> found;
  query(&found);
  SetReal(result, Collision_CopyToList(found, list, ox, oy, ordered));
}

// ---- queries ----

void F_CollisionPoint(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  SetFound(result, Command_CollisionPoint(self, Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1),
                                          Code_GetArgInt32(args, 2), Code_GetArgBool(args, 3),
                                          Code_GetArgBool(args, 4), nullptr));
}

void F_CollisionPointList(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  // The tested point is also the origin from which an ordered result is sorted.
  ListForm(result, args, 5, x, y, [&](std::vector<CInstance*>* found) {
    Command_CollisionPoint(self, x, y, Code_GetArgInt32(args, 2), Code_GetArgBool(args, 3), Code_GetArgBool(args, 4),
                           found);
  });
}

using BoxCommand = CInstance* (*)(CInstance*, float, float, float, float, int32_t, bool, bool,
                                  std::vector<CInstance*>*);

// collision_rectangle/ellipse/line and their lists: x1, y1, x2, y2, obj, prec, notme [, list, ordered].
void BoxQuery(RValue* result, CInstance* self, const RValue* args, BoxCommand command, bool list, bool lineOrder) {
  const float x1 = Code_GetArgFloat(args, 0), y1 = Code_GetArgFloat(args, 1);
  const float x2 = Code_GetArgFloat(args, 2), y2 = Code_GetArgFloat(args, 3);
  const int32_t obj = Code_GetArgInt32(args, 4);
  const bool prec = Code_GetArgBool(args, 5), notme = Code_GetArgBool(args, 6);
  if (!list) {
    SetFound(result, command(self, x1, y1, x2, y2, obj, prec, notme, nullptr));
    return;
  }
  // The origin for sorting an ordered list: a line uses its first end, so hits come in order from
  // there, while rectangles and ellipses use their centre. A box from (0, 0) to (10, 4) sorts from
  // (5, 2).
  const float ox = lineOrder ? x1 : (x1 + x2) / 2, oy = lineOrder ? y1 : (y1 + y2) / 2;
  ListForm(result, args, 7, ox, oy, [&](std::vector<CInstance*>* found) {
    command(self, x1, y1, x2, y2, obj, prec, notme, found);
  });
}

void F_CollisionRectangle(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionRectangle, false, false);
}
void F_CollisionRectangleList(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionRectangle, true, false);
}
void F_CollisionEllipse(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionEllipse, false, false);
}
void F_CollisionEllipseList(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionEllipse, true, false);
}
void F_CollisionLine(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionLine, false, true);
}
void F_CollisionLineList(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) {
  BoxQuery(r, s, a, Command_CollisionLine, true, true);
}

// A circle is an ellipse query on its bounding square: centre (10, 10) with radius 5 asks for (5,
// 5) to (15, 15). It takes one argument fewer than the box forms, so its list handle sits at index
// 6, not 7.
void CircleQuery(RValue* result, CInstance* self, const RValue* args, bool list) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1), r = Code_GetArgFloat(args, 2);
  const int32_t obj = Code_GetArgInt32(args, 3);
  const bool prec = Code_GetArgBool(args, 4), notme = Code_GetArgBool(args, 5);
  if (!list) {
    SetFound(result, Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, obj, prec, notme, nullptr));
    return;
  }
  ListForm(result, args, 6, x, y, [&](std::vector<CInstance*>* found) {
    Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, obj, prec, notme, found);
  });
}
void F_CollisionCircle(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) { CircleQuery(r, s, a, false); }
void F_CollisionCircleList(RValue* r, CInstance* s, CInstance*, int32_t, RValue* a) { CircleQuery(r, s, a, true); }

// Without a calling instance the message is reported and the result stays as it came in; it is not
// set to -4.
void F_InstancePlace(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) return;
  SetFound(result, i->InstancePlace(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgInt32(args, 2),
                                    nullptr));
}

void F_InstancePlaceList(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  ListForm(result, args, 3, x, y, [&](std::vector<CInstance*>* found) {
    // The caller is checked inside the query, after the list handle. When it is no instance the
    // message is reported, nothing is collected and the builtin returns 0.
    if (CInstance* i = Caller(self)) i->InstancePlace(x, y, Code_GetArgInt32(args, 2), found);
  });
}

void F_InstancePosition(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetFound(result, Command_InstancePosition(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1),
                                            Code_GetArgInt32(args, 2), nullptr));
}

void F_InstancePositionList(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  ListForm(result, args, 3, x, y, [&](std::vector<CInstance*>* found) {
    Command_InstancePosition(x, y, Code_GetArgInt32(args, 2), found);
  });
}

void F_PlaceFree(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  // A caller that is no instance counts as free: after the message the answer is 1. The null test
  // must come first, since it keeps the call on i from running.
  SetReal(result, i == nullptr || i->PlaceFree(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1)) ? 1 : 0);
}

void F_PlaceEmpty(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  CInstance* i = Caller(self);
  // The third argument is optional; without it the place must be empty of all instances.
  const int32_t obj = argc >= 3 ? Code_GetArgInt32(args, 2) : kAll;
  SetReal(result, i == nullptr || i->PlaceEmpty(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), obj) ? 1 : 0);
}

void F_PlaceMeeting(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) {
    SetReal(result, 0);
    return;
  }
  const int32_t obj = MapSelfOther(Code_GetArgInt32(args, 2), self, other);
  // A self or other that did not resolve to an instance arrives as kNoone and answers 0 without a
  // query.
  SetReal(result, obj != kNoone && i->PlaceMeeting(obj, Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1)) ? 1 : 0);
}

// The command tells whether the point is occupied, so its answer is inverted here.
void F_PositionEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, Command_PositionOccupied(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), kAll) ? 0 : 1);
}

// Needs no calling instance: self and other serve only to resolve -1 and -2. Unlike place_meeting
// it sets a boolean rather than a number.
void F_PositionMeeting(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  SetBool(result, false);
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  const int32_t obj = MapSelfOther(Code_GetArgInt32(args, 2), self, other);
  SetBool(result, Command_PositionMeeting(x, y, obj));
}

// ---- motion commands ----

void F_MotionSet(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) return;
  i->SetDirection(Code_GetArgFloat(args, 0));
  i->SetSpeed(Code_GetArgFloat(args, 1));
}

void F_MotionAdd(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->AddMotion(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

void F_MoveTowardsPoint(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self))
    i->MoveTowardsPoint(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}

void F_MoveSnap(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->MoveSnap(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

void F_MoveWrap(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self))
    i->MoveWrap(Code_GetArgBool(args, 0), Code_GetArgBool(args, 1), Code_GetArgFloat(args, 2));
}

void F_MoveRandom(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->MoveRandom(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}

// One body serves a pair of builtins: the false instance is registered under the "_solid" name and
// the true one under "_all". The template argument gives each a plain function of the handler
// signature.
template <bool kAllInstances>
void F_MoveContact(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->MoveContact(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), kAllInstances);
}

template <bool kAllInstances>
void F_MoveOutside(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->MoveOutside(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), kAllInstances);
}

template <bool kAllInstances>
void F_MoveBounce(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  if (CInstance* i = Caller(self)) i->MoveBounce(Code_GetArgBool(args, 0), kAllInstances);
}

// An optional argument: present when passed and not undefined.
bool Passed(int32_t argc, const RValue* args, int32_t i) {
  // The index is compared with argc first, so no slot behind the passed arguments is read.
  // Accepting undefined lets a script skip an option: passing undefined for the iterations and
  // then a slide vector keeps the default of 4.
  return i < argc && RValue_GetKind(&args[i]) != kKindUndefined;
}

// The sliding move: steps of length / iterations toward (dx, dy); a blocked step tries slides to
// either side (or along the given slide vector), wider with each try.
void MoveAndCollide(CInstance* self, CInstance* other, int32_t argc, const RValue* args,
                    std::vector<CInstance*>* met) {
  const float dx = Code_GetArgFloat(args, 0), dy = Code_GetArgFloat(args, 1);
  const int32_t obj = MapSelfOther(Code_GetArgInt32(args, 2), self, other);
  if (obj == kNoone) return;
  const int32_t iterations = Passed(argc, args, 3) ? Code_GetArgInt32(args, 3) : 4;
  // A negative maximum means no limit on that axis. Zero is a real limit and pins the axis to its
  // starting coordinate.
  float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
  if (Passed(argc, args, 4)) xoff = Code_GetArgFloat(args, 4);
  if (Passed(argc, args, 5)) yoff = Code_GetArgFloat(args, 5);
  if (Passed(argc, args, 6)) maxX = Code_GetArgFloat(args, 6);
  if (Passed(argc, args, 7)) maxY = Code_GetArgFloat(args, 7);

  // A caller that already overlaps obj does not move at all, and the overlapped instance is not
  // noted, so the script gets an empty array.
  if (self->InstancePlace(self->i_x, self->i_y, obj, nullptr) != nullptr) return;
  // Only a move that is tiny on both axes is dropped. With a positive epsilon this also keeps
  // length, the divisor below, away from zero.
  if (std::fabs(dx) < g_CompareEpsilon && std::fabs(dy) < g_CompareEpsilon) return;
  if (iterations < 1) return;
  // Either component is enough to select the given slide, which also ensures that the length
  // divided by below comes from a nonzero vector. Only the direction of the vector counts: (0, 5)
  // and (0, 1) slide alike.
  const bool slideGiven = xoff != 0 || yoff != 0;
  float sx = 0, sy = 0;
  if (slideGiven) {
    const float l = std::sqrt(xoff * xoff + yoff * yoff);
    sx = xoff / l;
    sy = yoff / l;
  }
  const float length = std::sqrt(dx * dx + dy * dy);
  const float tx = dx / length, ty = dy / length;
  float remaining = length;
  // Example: a move of (3, 4) in 5 iterations has length 5, direction (0.6, 0.8) and steps of
  // length 1.
  const float step = length / float(iterations);
  // The start is captured before the first step because the limits apply to the whole move, not to
  // each step. With x0 = 10 and maxX = 2, x stays within 8 to 12 throughout.
  const float x0 = self->i_x, y0 = self->i_y;
  auto clampX = [&](float x) { return maxX >= 0 ? std::clamp(x, x0 - maxX, x0 + maxX) : x; };
  auto clampY = [&](float y) { return maxY >= 0 ? std::clamp(y, y0 - maxY, y0 + maxY) : y; };
  // The linear search keeps each instance once, in the order of first contact, however many tries
  // run into it.
  auto note = [met](CInstance* i) {
    if (std::find(met->begin(), met->end(), i) == met->end()) met->push_back(i);
  };
  // Moves there when nothing of obj is met, else notes what was met.
  auto tryMove = [&](float x, float y) {
    // Clamping comes before the test so that the position tested is exactly the position taken.
    x = clampX(x);
    y = clampY(y);
    // InstancePlace hands back a single instance here, so one try notes at most one, even where
    // several overlap.
    if (CInstance* m = self->InstancePlace(x, y, obj, nullptr)) {
      note(m);
      return false;
    }
    self->SetPosition(x, y);
    return true;
  };

  for (int32_t k = 0; k < iterations; ++k) {
    if (remaining <= 0) return;
    // The iterations left also cap the number of slide widths. Out of 4 iterations, a block in the
    // first may try widths 1 to 4, a block in the last only width 1.
    const int32_t n = iterations - k;
    // The last step is cut to what remains, so straight steps do not overshoot the requested
    // length.
    const float s = step > remaining ? remaining : step;
    // The free way ahead costs one step of the remaining length, even if the limits cut the actual
    // movement short.
    if (tryMove(self->i_x + s * tx, self->i_y + s * ty)) {
      remaining -= s;
      continue;
    }
    bool moved = false;
    for (int32_t j = 1; j <= n && !moved; ++j) {
      // Each try widens the sideways part: with step s the offset is h forward and j times h
      // sideways. For j = 1 that is a diagonal of length s, for j = 2 about 1.58 s.
      const float fj = float(j), h = kHalfRoot2 * s;
      const float cx = self->i_x, cy = self->i_y;
      if (slideGiven) {
        moved = tryMove(cx + h * (tx + fj * sx), cy + h * (ty + fj * sy));
      } else {
        // Without a slide vector both perpendiculars are tried, the second only if the first is
        // blocked. Moving right with s = 1, the first try is about (0.71, -0.71) and the second
        // (0.71, 0.71).
        moved = tryMove(cx + h * (tx + fj * ty), cy + h * (ty - fj * tx)) ||
                tryMove(cx + h * (tx - fj * ty), cy + h * (ty + fj * tx));
      }
      // A wider slide uses up more of the move: width j costs j steps, not the distance covered.
      // With 4 steps left, a slide of width 2 leaves 2. The remainder may fall below zero, which
      // the check at the top of the loop catches.
      if (moved) remaining -= fj * s;
    }
    // When every slide width is blocked the whole move ends; trying the remaining iterations from
    // the same spot would gain nothing.
    if (!moved) return;
  }
}

// The result is an array of references to the instances met, in order of first contact, and empty
// when the way was free. Without a calling instance the result is left untouched.
void F_MoveAndCollide(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  CInstance* i = Caller(self, "Error:: move_and_collide::current self is not an instance");
  if (i == nullptr) return;
  std::vector<CInstance*> met;
  MoveAndCollide(i, other, argc, args, &met);
  builtins::SetUndefined(result);
  RValue_MakeArray(result);
  for (size_t k = 0; k < met.size(); ++k) {
    RValue ref;
    Collision_SetInstanceRef(&ref, met[k]->m_id);
    Code_ArraySetElement(result, &ref, reinterpret_cast<TdObjectBase*>(self), int32_t(k));
  }
}

// ---- distances and geometry ----

void F_DistanceToPoint(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) return;
  const double x = Code_GetArgReal(args, 0), y = Code_GetArgReal(args, 1);
  // This call must come before i_bbox is read. The box is then used as left, top, right, bottom.
  i->EnsureBoundingBox(true);
  const double l = i->i_bbox[0], t = i->i_bbox[1], r = i->i_bbox[2], b = i->i_bbox[3];
  // Each axis contributes only the distance beyond the nearer edge, and 0 within the box. For a
  // box from (0, 0) to (10, 10) and the point (13, 14) that gives 3 and 4, a distance of 5.
  const double dx = x < l ? x - l : x > r ? x - r : 0;
  const double dy = y < t ? y - t : y > b ? y - b : 0;
  SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) return;
  // This value is the result when nothing matches. The caller itself does not pull the minimum to
  // 0, because Collision_BoxDistance gives kFarAway for an instance against itself.
  float best = kFarAway;
  InstanceIterator it;
  it.Init(Code_GetArgInt32(args, 0), reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other),
          false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    // The iterator can yield other kinds of object, so the kind is checked before the downcast
    // below.
    if (o->m_kind != kObjInstance) continue;
    best = std::min(best, Collision_BoxDistance(i, static_cast<CInstance*>(o)));
  }
  SetReal(result, best);
}

void F_PlaceSnapped(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = Caller(self);
  if (i == nullptr) return;
  const double h = Code_GetArgReal(args, 0), v = Code_GetArgReal(args, 1);
  // A grid size of zero or less leaves that axis unchecked and avoids the division. Position 33 on
  // a grid of 16 rounds to 32 and is off by 1; 32.0005 lies within the tolerance and counts as
  // snapped.
  auto off = [](double p, double snap) { return snap > 0 && std::fabs(p - std::nearbyint(p / snap) * snap) >= 0.001; };
  SetReal(result, off(i->i_x, h) || off(i->i_y, v) ? 0 : 1);
}

float Arg(const RValue* args, int32_t i) { return Code_GetArgFloat(args, i); }

void F_PointInRectangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  const float px = Arg(a, 0), py = Arg(a, 1);
  // The edges belong to the rectangle. The corners are not sorted, so one given with its right
  // side before its left contains no point.
  SetReal(result, Arg(a, 2) <= px && px <= Arg(a, 4) && Arg(a, 3) <= py && py <= Arg(a, 5) ? 1 : 0);
}

void F_PointInTriangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(result, Geometry_PointInTriangle(Arg(a, 0), Arg(a, 1), Arg(a, 2), Arg(a, 3), Arg(a, 4), Arg(a, 5), Arg(a, 6),
                                           Arg(a, 7)) ? 1 : 0);
}

void F_PointInCircle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  const float dx = Arg(a, 0) - Arg(a, 2), dy = Arg(a, 1) - Arg(a, 3);
  SetReal(result, std::sqrt(dx * dx + dy * dy) <= Arg(a, 4) ? 1 : 0);
}

void F_RectangleInRectangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  // Both rectangles are sorted first, so their corners may be given in either order.
  const float sx1 = std::min(Arg(a, 0), Arg(a, 2)), sx2 = std::max(Arg(a, 0), Arg(a, 2));
  const float sy1 = std::min(Arg(a, 1), Arg(a, 3)), sy2 = std::max(Arg(a, 1), Arg(a, 3));
  const float dx1 = std::min(Arg(a, 4), Arg(a, 6)), dx2 = std::max(Arg(a, 4), Arg(a, 6));
  const float dy1 = std::min(Arg(a, 5), Arg(a, 7)), dy2 = std::max(Arg(a, 5), Arg(a, 7));
  // 2 is partial overlap, 1 the first rectangle wholly inside the second, 0 apart. Against 0 to 10
  // on both axes, 2 to 4 gives 1, 8 to 12 gives 2 and 11 to 12 gives 0. Shared edges count as
  // overlap, and so does a first rectangle that encloses the second.
  int32_t r = 2;
  if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2) r = 1;
  else if (sx2 < dx1 || sx1 > dx2 || sy2 < dy1 || sy1 > dy2) r = 0;
  SetReal(result, r);
}

void F_RectangleInTriangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  const float sx1 = Arg(a, 0), sy1 = Arg(a, 1), sx2 = Arg(a, 2), sy2 = Arg(a, 3);
  const float t[6] = {Arg(a, 4), Arg(a, 5), Arg(a, 6), Arg(a, 7), Arg(a, 8), Arg(a, 9)};
  const float c[8] = {sx1, sy1, sx2, sy1, sx2, sy2, sx1, sy2};
  int32_t inside = 0;
  for (int32_t k = 0; k < 4; ++k)
    inside += Geometry_PointInTriangle(c[2 * k], c[2 * k + 1], t[0], t[1], t[2], t[3], t[4], t[5]) ? 1 : 0;
  // Corners inside settle the answer at once: all four mean containment, since a triangle is
  // convex, and fewer mean overlap. With none inside the shapes can still cross, or the triangle
  // can lie within the rectangle, so the axis test follows.
  if (inside > 0) {
    SetReal(result, inside == 4 ? 1 : 2);
    return;
  }
  // Separating axis test: two convex shapes are apart exactly when their projections are disjoint
  // on some edge normal. These are the rectangle's two normals and the triangle's three. They need
  // no unit length, because both shapes are projected on the same axis before comparison.
  const float axes[10] = {0, 1, 1, 0, t[1] - t[3], t[2] - t[0], t[3] - t[5], t[4] - t[2], t[5] - t[1], t[0] - t[4]};
  for (int32_t k = 0; k < 5; ++k) {
    const float ax = axes[2 * k], ay = axes[2 * k + 1];
    float tmin = t[0] * ax + t[1] * ay, tmax = tmin;
    for (int32_t p = 1; p < 3; ++p) {
      const float d = t[2 * p] * ax + t[2 * p + 1] * ay;
      tmin = std::min(tmin, d);
      tmax = std::max(tmax, d);
    }
    float rmin = c[0] * ax + c[1] * ay, rmax = rmin;
    for (int32_t p = 1; p < 4; ++p) {
      const float d = c[2 * p] * ax + c[2 * p + 1] * ay;
      rmin = std::min(rmin, d);
      rmax = std::max(rmax, d);
    }
    // Projections that merely touch count as separated, so contact along an edge gives 0 here,
    // unlike in rectangle_in_rectangle.
    if (tmin >= rmax || rmin >= tmax) {
      SetReal(result, 0);
      return;
    }
  }
  SetReal(result, 2);
}

void F_RectangleInCircle(RValue* result, CInstance*, CInstance*, int32_t, RValue* a) {
  const float sx1 = Arg(a, 0), sy1 = Arg(a, 1), sx2 = Arg(a, 2), sy2 = Arg(a, 3);
  const float cx = Arg(a, 4), cy = Arg(a, 5), r = Arg(a, 6);
  // Comparing squares saves the roots; it also makes a negative radius act like its positive
  // value.
  const float r2 = r * r;
  auto d2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
  // Clamping the centre to the rectangle gives its nearest point, provided the first corner is the
  // smaller one. For (0, 0) to (10, 10) and a circle at (13, 14) with radius 5 that point is (10,
  // 10): squared distance 25 is not greater than 25, so touching counts as overlap.
  if (d2(std::min(sx2, std::max(sx1, cx)), std::min(sy2, std::max(sy1, cy))) > r2) {
    SetReal(result, 0);
    return;
  }
  // A circle is convex, so four corners inside it put the whole rectangle inside.
  const bool all = d2(sx1, sy1) <= r2 && d2(sx2, sy1) <= r2 && d2(sx2, sy2) <= r2 && d2(sx1, sy2) <= r2;
  SetReal(result, all ? 1 : 2);
}

}  // namespace

void Collision_SetInstanceRef(RValue* value, int32_t id) {
  // The id fills the low half under a fixed high half. The cast to uint32_t matters: a negative id
  // would otherwise sign-extend and overwrite the high bits. Id 100001 becomes 0x7FF80000000186A1.
  value->v64 = (int64_t(0x7FF80000) << 32) | uint32_t(id);
  value->flags = 0;
  value->kind = kKindRef;
}

// Appends to the list without clearing it and returns the number added. A null entry is stored as
// id -1 at distance 0, so it sorts to the front.
int32_t Collision_CopyToList(const std::vector<CInstance*>& found, CDS_List* list, float x, float y, bool ordered) {
  std::vector<std::pair<int32_t, float>> order;
  order.reserve(found.size());
  for (CInstance* i : found) {
    const int32_t id = i != nullptr ? i->m_id : -1;
    float d = 0;
    if (i != nullptr) {
      const float dx = i->i_x - x, dy = i->i_y - y;
      // The squared distance gives the same order as the true one. It is measured to the
      // instance's position, not to its bounding box.
      d = dx * dx + dy * dy;
    }
    order.emplace_back(id, d);
  }
  // Unordered results keep the order the query found them in. The sort is not stable, so instances
  // at equal distance may come in any order.
  if (ordered)
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [id, d] : order) {
    RValue ref;
    Collision_SetInstanceRef(&ref, id);
    list->Add(&ref);
  }
  return int32_t(found.size());
}

// Expresses the point as the first corner plus v times the first edge and u times the second. For
// (0, 0), (4, 0), (0, 4) the point (1, 1) has u = v = 0.25 and is inside. The winding of the
// corners does not matter.
bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
  const float ax = x2 - x1, ay = y2 - y1, bx = x3 - x1, by = y3 - y1, wx = px - x1, wy = py - y1;
  const float d11 = ax * ax + ay * ay, d22 = bx * bx + by * by, d12 = ax * bx + ay * by;
  const float b1 = wx * ax + wy * ay, b2 = wx * bx + wy * by;
  const float det = d11 * d22 - d12 * d12;
  if (det == 0) return false;  // a degenerate triangle contains nothing
  const float inv = 1.0f / det;
  const float u = (d11 * b2 - b1 * d12) * inv, v = (b1 * d22 - b2 * d12) * inv;
  // The edges through the first corner belong to the triangle, the edge opposite it does not. In
  // the triangle above, (2, 2) gives u + v = 1 and is outside.
  return u >= 0 && v >= 0 && u + v < 1;
}

float Collision_BoxDistance(CInstance* instance, CInstance* other) {
  // The null tests stand before the IsAbsent calls that dereference both pointers.
  if (instance == nullptr || other == nullptr || instance == other || instance->IsAbsent() || other->IsAbsent())
    return kFarAway;
  instance->EnsureBoundingBox(true);
  other->EnsureBoundingBox(true);
  const float* a = instance->i_bbox;
  const float* b = other->i_bbox;
  // The gap between the facing edges, or 0 when the spans overlap or touch. Its sign varies with
  // the side but vanishes in the square, so overlapping boxes have distance 0.
  const float dx = a[0] > b[2] ? b[2] - a[0] : b[0] > a[2] ? b[0] - a[2] : 0;
  const float dy = a[1] > b[3] ? b[3] - a[1] : b[1] > a[3] ? b[1] - a[3] : 0;
  return std::sqrt(dx * dx + dy * dy);
}

// Each list form is registered with two arguments more than its plain form, for the list handle
// and the ordered flag, as ListForm reads them.
void InitCollisionFunctions() {
  Function_Add("collision_point", F_CollisionPoint, 5, true);
  Function_Add("collision_point_list", F_CollisionPointList, 7, true);
  Function_Add("collision_rectangle", F_CollisionRectangle, 7, true);
  Function_Add("collision_rectangle_list", F_CollisionRectangleList, 9, true);
  Function_Add("collision_circle", F_CollisionCircle, 6, true);
  Function_Add("collision_circle_list", F_CollisionCircleList, 8, true);
  Function_Add("collision_ellipse", F_CollisionEllipse, 7, true);
  Function_Add("collision_ellipse_list", F_CollisionEllipseList, 9, true);
  Function_Add("collision_line", F_CollisionLine, 7, true);
  Function_Add("collision_line_list", F_CollisionLineList, 9, true);
  Function_Add("instance_place", F_InstancePlace, 3, true);
  Function_Add("instance_place_list", F_InstancePlaceList, 5, true);
  Function_Add("instance_position", F_InstancePosition, 3, true);
  Function_Add("instance_position_list", F_InstancePositionList, 5, true);
  Function_Add("place_free", F_PlaceFree, 2, true);
  Function_Add("place_empty", F_PlaceEmpty, 2, true);
  Function_Add("place_meeting", F_PlaceMeeting, 3, true);
  Function_Add("position_empty", F_PositionEmpty, 2, true);
  Function_Add("position_meeting", F_PositionMeeting, 3, true);
}

void InitMoveFunctions() {
  Function_Add("motion_set", F_MotionSet, 2, true);
  Function_Add("motion_add", F_MotionAdd, 2, true);
  Function_Add("move_towards_point", F_MoveTowardsPoint, 3, true);
  Function_Add("move_snap", F_MoveSnap, 2, true);
  Function_Add("move_wrap", F_MoveWrap, 3, true);
  Function_Add("move_random", F_MoveRandom, 2, true);
  Function_Add("move_contact_solid", F_MoveContact<false>, 2, true);
  Function_Add("move_contact_all", F_MoveContact<true>, 2, true);
  Function_Add("move_outside_solid", F_MoveOutside<false>, 2, true);
  Function_Add("move_outside_all", F_MoveOutside<true>, 2, true);
  Function_Add("move_bounce_solid", F_MoveBounce<false>, 1, true);
  Function_Add("move_bounce_all", F_MoveBounce<true>, 1, true);
  Function_Add("move_and_collide", F_MoveAndCollide, 5, true);
}

// The number beside each handler equals the count of arguments it reads, 10 for
// rectangle_in_triangle for example, so the two must change together.
void InitGeometryFunctions() {
  Function_Add("distance_to_point", F_DistanceToPoint, 2, true);
  Function_Add("distance_to_object", F_DistanceToObject, 1, true);
  Function_Add("place_snapped", F_PlaceSnapped, 2, true);
  Function_Add("point_in_rectangle", F_PointInRectangle, 6, true);
  Function_Add("point_in_triangle", F_PointInTriangle, 8, true);
  Function_Add("point_in_circle", F_PointInCircle, 5, true);
  Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8, true);
  Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10, true);
  Function_Add("rectangle_in_circle", F_RectangleInCircle, 7, true);
}
