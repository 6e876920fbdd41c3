// obj_living: the parent of everything that walks: a velocity of its own, and the wall rule that
// moves a mover by it once a step, stopping it flush against walls (object 14); the charges slide by
// the same rule.
#include <cmath>

#include "arena/arena.h"

using script::Builtin;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(place_meeting);
QVL_FUNCTION(sign);
QVL_FUNCTION(floor);

QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

namespace {

// One axis of the wall rule: when the move along it would touch a wall, put the mover on the whole
// pixel on the side it comes from, walk it a pixel at a time up to the wall and stop it on that
// axis. `touches(p)` tests the mover at coordinate p of the axis.
//
// The approach is skipped when the speed is 0 (a mover that already overlaps a wall could not
// advance and would loop for ever) and takes at most the speed plus two pixels, the farthest a
// mover can be from the wall it was about to touch.
template <class Touches>
void StopAtWall(TdObjectBase* self, TdObjectBase* other, const Builtin& pos, const Member& spd, Touches touches) {
  if (!touches(pos + spd)) return;
  const Value s = Call(self, other, fn_sign, spd);
  pos = s < 0 ? Call(self, other, fn_floor, pos) + 1 : Call(self, other, fn_floor, pos);
  if (s != 0) {
    const double bound = std::fabs(spd.Get().Real()) + 2;
    for (double steps = 0; steps < bound && !touches(pos + s); ++steps) pos += s;
  }
  spd = 0;
}

}  // namespace

QVL_EVENT(obj_living, Create, 0) {
  QVL_FRAME;
  Member(self, var_xspd) = 0;
  Member(self, var_yspd) = 0;
}

void arena::MoveAgainstWalls(TdObjectBase* self, TdObjectBase* other) {
  const Builtin x(self, var_x), y(self, var_y);
  const Member xspd(self, var_xspd), yspd(self, var_yspd);
  StopAtWall(self, other, x, xspd,
             [&](const Value& at) { return Call(self, other, fn_place_meeting, at, y, arena::kObjWall).Bool(); });
  StopAtWall(self, other, y, yspd,
             [&](const Value& at) { return Call(self, other, fn_place_meeting, x, at, arena::kObjWall).Bool(); });
  x += xspd;
  y += yspd;
}

QVL_EVENT(obj_living, Step, 0) {
  QVL_FRAME;
  arena::MoveAgainstWalls(self, other);
}
