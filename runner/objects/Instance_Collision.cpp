// Instance_Collision: an instance's bounding box from its mask sprite, scale and angle, and the tests of
// its mask against another instance, a point, a line, a rectangle and an ellipse. The tests reject in a
// fixed order, cheapest first: bounding box, flags, mask sprite, oriented box, then the pixels.
#include "objects/Instance_Collision.h"

#include <algorithm>
#include <cmath>

#include "data/Options_Main.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Tree.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "core/DebugMarks.h"

namespace {

constexpr float kPi = 3.1415927f;
// Far-edge offsets of the edge rule: exclusive edges for the point, line, ellipse and skeletal tests;
// the compatibility mode's boxes name their last pixel, so every far edge gains one.
constexpr float kExclusiveEdge = -0.00001f;
constexpr float kCompatEdge = 1.0f;

// Indexes into i_bbox, in the order that field is stored; the tests below read the box only
// through these names or by copying all four values.
enum Side { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

float Round(float v) { return std::nearbyint(v); }  // halves to even in the default rounding mode

// Narrower than kInstSkipMask: a deactivated instance is not refused here, so a caller that wants
// such instances left out must filter them itself.
bool Absent(const CInstance* i) { return (i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)) != 0; }

bool HasFrames(const CSprite* s) { return s != nullptr && s->frameCount > 0; }

// The overlap of [lo1, hi1) and [lo2, hi2) holds a pixel centre.
bool HoldsPixelCentre(float lo1, float hi1, float lo2, float hi2) {
  // Centres lie at n + 0.5, so the two floors differ once a centre lies between lo and hi. For 9.8
  // to 10.3 both give 10: no centre. For 0.4 to 0.6 they give 0 and 1: one centre. An empty range
  // gives false. Callers reject disjoint ranges first, because lo > hi could also give two
  // different floors.
  const float lo = std::max(lo1, lo2), hi = std::min(hi1, hi2);
  return std::floor(lo + 0.5f) != std::floor(hi + 0.5f);
}

// The instance's mask rectangle relative to its position, before rotation.
void LocalBox(const CInstance* i, const CSprite* s, float* l, float* t, float* r, float* b) {
  const float sx = i->i_imagescalex, sy = i->i_imagescaley;
  // A nine-slice sprite works out its own scaled box, so the scale must not be applied again here.
  if (s->HasNineSlice()) {
    const SpriteBox box = s->ComputeBoundingBox(sx, sy);
    *l = box.left;
    *t = box.top;
    *r = box.right;
    *b = box.bottom;
    return;
  }
  // The sprite's box names its last pixel, hence the + 1 for an exclusive far edge. With box
  // 0..15, origin 8 and scale 2, l is -16 and r is 2 * (15 - 8 + 1) = 16. A negative scale leaves
  // l greater than r; callers must take minima and maxima rather than rely on the order.
  const float ox = float(s->xOrigin), oy = float(s->yOrigin);
  *l = sx * (std::min(s->bboxLeft, s->bboxRight) - ox);
  *r = sx * (std::max(s->bboxLeft, s->bboxRight) - ox + 1);
  *t = sy * (std::min(s->bboxTop, s->bboxBottom) - oy);
  *b = sy * (std::max(s->bboxTop, s->bboxBottom) - oy + 1);
}

SpriteBox BoxOf(const CInstance* i) { return SpriteBox{i->i_bbox[kLeft], i->i_bbox[kTop], i->i_bbox[kRight], i->i_bbox[kBottom]}; }

// Range of the four corners projected on an axis.
void Project(const OrientedBox& box, float ax, float ay, float* lo, float* hi) {
  *lo = *hi = box.X(0) * ax + box.Y(0) * ay;
  // Corner 0 has seeded both ends, so the loop starts at 1 and the corners may come in any winding
  // or mirrored order.
  for (int32_t k = 1; k < 4; ++k) {
    const float d = box.X(k) * ax + box.Y(k) * ay;
    *lo = std::min(*lo, d);
    *hi = std::max(*hi, d);
  }
}

// The unit normal of edge P(k) -> P(k + 1).
bool Axis(const OrientedBox& box, int32_t k, float* ax, float* ay) {
  const float dx = box.X(k + 1) - box.X(k), dy = box.Y(k + 1) - box.Y(k);
  // Dividing by the length makes projections true distances, which OverlapsEllipse needs to
  // compare them with a radius.
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return false;  // a degenerate edge has no normal: no axis to separate on
  *ax = -dy / len;
  *ay = dx / len;
  return true;
}

// True when one of the two edge normals of axes shows a gap between a and b. Two edges are enough
// because the opposite sides of a rectangle are parallel.
bool SeparatedOnAxesOf(const OrientedBox& axes, const OrientedBox& a, const OrientedBox& b) {
  for (int32_t k = 0; k < 2; ++k) {
    float ax, ay;
    // A box of zero width or height still has its other axis, so the degenerate one is passed over
    // and does not count as a separation.
    if (!Axis(axes, k, &ax, &ay)) continue;
    float alo, ahi, blo, bhi;
    Project(a, ax, ay, &alo, &ahi);
    Project(b, ax, ay, &blo, &bhi);
    // Touching counts as separate: ranges 0..4 and 4..8 do not overlap.
    if (blo >= ahi || alo >= bhi) return true;
  }
  return false;
}

// The two points may be any opposite corners, since projection sorts the values itself.
OrientedBox RectangleBox(float x1, float y1, float x2, float y2) {
  // Corners in P0..P3 order so that both edges P0->P1 and P1->P2 are sides of the rectangle.
  return OrientedBox{{x1, y1, x2, y1, x2, y2, x1, y2}};
}

int32_t SkeletonSpriteKind(const CInstance* i) {
  const CSprite* s = Sprite_Data(i->i_spriteindex);
  return s != nullptr ? s->collisionKind : -1;
}

// Looks at sprite_index alone. A mask_index replaces the skeleton for collisions, so callers test
// i_maskindex < 0 as well.
bool IsSkeletal(const CInstance* i) {
  const CSprite* s = Sprite_Data(i->i_spriteindex);
  return s != nullptr && s->type == kSpriteSkeleton;
}

}  // namespace

bool Collision_CompatibilityMode() { return Options_Get().collisionCompatibility; }

// ---- oriented boxes ----

bool OrientedBox::Overlaps(const OrientedBox& a, const OrientedBox& b) {
  // Separating-axis test: the boxes overlap only if neither one's two normals show a gap, four
  // axes at most. The second call is skipped once the first finds a gap.
  return !SeparatedOnAxesOf(a, a, b) && !SeparatedOnAxesOf(b, a, b);
}

bool OrientedBox::OverlapsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry) {
  if (rx == 0) return false;
  // Stretching x by ry / rx turns the ellipse into a circle of radius ry, so its range on a unit
  // axis is simply centre plus or minus radius. With rx 10, ry 5 and cx 20, k is 0.5, the centre
  // moves to 10 and r is 5. The box's x coordinates are scaled alike, and its normals are taken
  // after that because scaling changes them. A zero rx is refused first to keep the division
  // valid.
  const float k = std::fabs(ry / rx);
  OrientedBox scaled = box;
  for (int32_t i = 0; i < 4; ++i) scaled.p[2 * i] *= k;
  const float scx = cx * k, r = std::fabs(ry);
  for (int32_t e = 0; e < 2; ++e) {
    float ax, ay;
    if (!Axis(scaled, e, &ax, &ay)) continue;
    float lo, hi;
    Project(scaled, ax, ay, &lo, &hi);
    const float c = scx * ax + cy * ay;
    if (c - r >= hi || lo >= c + r) return false;
  }
  return true;
}

bool OrientedBox::OverlapsLine(const OrientedBox& box, float x1, float y1, float x2, float y2) {
  // The segment is stored as a box without thickness, so Project and Axis work on it unchanged.
  // Edge 0 runs along the segment and its normal is the one extra axis needed; edge 1 has no
  // length and is not asked for.
  const OrientedBox line{{x1, y1, x2, y2, x2, y2, x1, y1}};
  auto separated = [&](float ax, float ay) {
    float blo, bhi, llo, lhi;
    Project(box, ax, ay, &blo, &bhi);
    Project(line, ax, ay, &llo, &lhi);
    return bhi <= llo || lhi <= blo;
  };
  for (int32_t k = 0; k < 2; ++k) {
    float ax, ay;
    if (Axis(box, k, &ax, &ay) && separated(ax, ay)) return false;
  }
  float ax, ay;
  // When both ends coincide there is no normal, and the box's own two axes have already decided
  // the matter.
  if (Axis(line, 0, &ax, &ay) && separated(ax, ay)) return false;
  return true;
}

bool OrientedBox::ContainsPoint(const OrientedBox& box, float px, float py) {
  for (int32_t k = 0; k < 2; ++k) {
    float ax, ay;
    // Unlike the overlap tests, a degenerate edge ends the test here: a box with no width or
    // height contains no point.
    if (!Axis(box, k, &ax, &ay)) return false;
    float lo, hi;
    Project(box, ax, ay, &lo, &hi);
    const float d = px * ax + py * ay;
    // Strictly inside on both axes. Written as a negated condition so that a NaN coordinate is
    // answered with false.
    if (!(d > lo && d < hi)) return false;
  }
  return true;
}

// ---- the bounding box ----

CSprite* CInstance::GetMaskSprite() const { return Sprite_Data(i_maskindex >= 0 ? i_maskindex : i_spriteindex); }

int32_t CInstance::CollisionFrame() const {
  const float f = std::trunc(i_imageindex);
  // The range check comes before the cast because converting an out-of-range float to an integer
  // is undefined in C++. A NaN fails both comparisons and gives frame 0. Otherwise 3.9 gives 3 and
  // -0.5 gives 0; the result is not wrapped to the sprite's frame count.
  return f > -2.0e9f && f < 2.0e9f ? int32_t(f) : 0;
}

// A mask_index always wins over the skeleton, so it is checked before the skeleton instance is
// asked for.
bool CInstance::UsesSkeletonBounds() {
  if (i_maskindex >= 0 || !IsSkeletal(this)) return false;
  return GetSkeletonInstance() != nullptr && SkeletonSpriteKind(this) == kCollisionSkeletonBounds;
}

// Takes one of four routes: bounds from the skeleton, a bare point when there is no mask sprite,
// an upright box, or the upright box around a rotated one. Each route clears the dirty flag and
// settles the precise flag, which the line, rectangle and ellipse tests read afterwards instead of
// asking the sprite.
void CInstance::ComputeBoundingBox(bool updateTree) {
  const ProfilerPhaseMark mark(kPhaseComputeBoundingBox);
  // Copied before anything is written, because CollisionTree_Move is handed the old box while the
  // instance already holds the new one.
  float oldBox[4] = {i_bbox[0], i_bbox[1], i_bbox[2], i_bbox[3]};
  const bool compat = Collision_CompatibilityMode();
  CSprite* s = GetMaskSprite();
  if (s != nullptr && UsesSkeletonBounds() && s->bboxMode == kBBoxAutomatic) {
    float box[4];
    if (g_InstanceNeighbours.skeletonBounds(this, box)) {
      for (int32_t k = 0; k < 4; ++k) i_bbox[k] = box[k];
      // Lets the line, rectangle and ellipse tests go past the box to the skeleton's own shape
      // test.
      m_Instflags |= kInstPrecise;
      m_Instflags &= ~kInstBBoxDirty;
      if (updateTree) CollisionTree_Move(this, oldBox);
    } else {
      // Without bounds the box shrinks to a zero-size one at the position, and the precise flag
      // goes so that no shape test follows.
      i_bbox[kLeft] = i_bbox[kRight] = i_x;
      i_bbox[kTop] = i_bbox[kBottom] = i_y;
      m_Instflags &= ~(kInstPrecise | kInstBBoxDirty);
    }
    return;
  }
  if (s == nullptr) {
    i_bbox[kLeft] = i_bbox[kRight] = i_x;
    i_bbox[kTop] = i_bbox[kBottom] = i_y;
    m_Instflags &= ~(kInstPrecise | kInstBBoxDirty);
    return;
  }
  const float sx = i_imagescalex, sy = i_imagescaley;
  // The sprite's box is relative to the origin and already scaled, so only the position is added;
  // compatibility mode does no rounding on this route.
  if (i_imageangle == 0.0f && s->HasNineSlice()) {
    const SpriteBox b = s->ComputeBoundingBox(sx, sy);
    i_bbox[kLeft] = i_x + b.left;
    i_bbox[kTop] = i_y + b.top;
    i_bbox[kRight] = i_x + b.right;
    i_bbox[kBottom] = i_y + b.bottom;
  } else if (i_imageangle == 0.0f) {
    // The far edge is built from the near one plus the scaled size. At x 100 with box 0..15,
    // origin 8 and scale 2, left is 84 and right is 2 * 16 + 84 = 116. With scale -1, left is 108
    // and right is 92, which the swap below puts in order.
    float left = (s->bboxLeft - float(s->xOrigin)) * sx + i_x;
    float right = sx * (s->bboxRight - s->bboxLeft + 1) + left;
    float top = (s->bboxTop - float(s->yOrigin)) * sy + i_y;
    float bottom = sy * (s->bboxBottom - s->bboxTop + 1) + top;
    if (compat) {
      left = Round(left);
      right = Round(right);
      top = Round(top);
      bottom = Round(bottom);
    }
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Must come after the swap: the pixel has to leave the larger edge. The mirrored box 108 and
    // 92 becomes 92..108 and then 92..107; subtracting earlier would have shortened the wrong
    // side.
    if (compat) {
      right -= 1;
      bottom -= 1;
    }
    i_bbox[kLeft] = left;
    i_bbox[kTop] = top;
    i_bbox[kRight] = right;
    i_bbox[kBottom] = bottom;
  } else {
    float l, t, r, b;
    LocalBox(this, s, &l, &t, &r, &b);
    // Widens the box before it is turned, which at small angles offsets the pixel taken off the
    // far edges below; the unrotated nine-slice route takes none off.
    if (compat && s->HasNineSlice()) {
      r += 1;
      b += 1;
    }
    const float a = i_imageangle * kPi / 180.0f;
    const float c = std::cos(a), sn = std::sin(a);
    // With y pointing down, a local point (u, v) lands at x + c * u + sn * v and y + c * v - sn *
    // u. The two terms vary independently, so each extreme is the sum of the terms' own extremes,
    // and mirrored scales need no swap. At 90 degrees a box of -16..16 by -4..4 reaches 4 to each
    // side and 16 up and down.
    float left = i_x + std::min(c * l, c * r) + std::min(sn * t, sn * b);
    float right = i_x + std::max(c * l, c * r) + std::max(sn * t, sn * b);
    float top = i_y + std::min(c * t, c * b) - std::max(sn * l, sn * r);
    float bottom = i_y + std::max(c * t, c * b) - std::min(sn * l, sn * r);
    if (compat) {
      left = Round(left);
      top = Round(top);
      right = Round(right) - 1;
      bottom = Round(bottom) - 1;
    }
    i_bbox[kLeft] = left;
    i_bbox[kTop] = top;
    i_bbox[kRight] = right;
    i_bbox[kBottom] = bottom;
  }
  if (s->collisionKind == kCollisionPrecise) m_Instflags |= kInstPrecise;
  else m_Instflags &= ~kInstPrecise;
  m_Instflags &= ~kInstBBoxDirty;
  // Comes last, when the new box is complete and the flag is cleared.
  if (updateTree) CollisionTree_Move(this, oldBox);
}

void CInstance::EnsureBoundingBox(bool updateTree) {
  if (m_Instflags & kInstBBoxDirty) {
    ComputeBoundingBox(updateTree);
    return;
  }
  // A skeleton's bounds can change without the dirty flag being set, so an instance that uses them
  // is asked each time. The cheap member checks stand first and spare other instances the call.
  if (i_maskindex < 0 && m_pSkeleton != nullptr && SkeletonSpriteKind(this) == kCollisionSkeletonBounds &&
      IsSkeletal(this) && g_InstanceNeighbours.skeletonBoundsChanged(this))
    ComputeBoundingBox(updateTree);
}

OrientedBox CInstance::GetOrientedBox() {
  float l = 0, t = 0, r = 0, b = 0;
  if (const CSprite* s = GetMaskSprite()) LocalBox(this, s, &l, &t, &r, &b);
  // The angle is negated because y points down; the corners then agree with the rotated route of
  // ComputeBoundingBox.
  const float a = -i_imageangle * kPi / 180.0f;
  const float c = std::cos(a), sn = std::sin(a);
  // The half-pixel shift makes whole coordinates stand for pixel centres. A 16-pixel mask at 0
  // spans -0.5 to 15.5, so pixel 0 is strictly inside and 16 is outside; unshifted, 0 would lie on
  // the edge and ContainsPoint would refuse it.
  const float x0 = i_x - 0.5f, y0 = i_y - 0.5f;
  auto corner = [&](float u, float v, float* out) {
    out[0] = x0 + c * u - sn * v;
    out[1] = y0 + sn * u + c * v;
  };
  // Corners go round the box, so that P0->P1 and P1->P2 are adjacent sides, as Axis needs for two
  // different normals.
  OrientedBox box;
  corner(l, t, &box.p[0]);
  corner(r, t, &box.p[2]);
  corner(r, b, &box.p[4]);
  corner(l, b, &box.p[6]);
  return box;
}

// ---- shape tests ----

bool CInstance::Collision_Instance(CInstance* other, bool refreshBoxes) {
  const ProfilerPhaseMark mark(kPhaseCollisionInstance);
  if (other == this || Absent(this) || Absent(other)) return false;
  // The skeletal side must be the one Collision_Precise is called on, so the roles are exchanged
  // below when only the other has a skeleton. That method brings both boxes up to date itself, so
  // refreshBoxes has no effect on this route.
  if (i_maskindex < 0 && IsSkeletal(this)) {
    GetSkeletonInstance();
    return Collision_Precise(other, true);
  }
  if (other->i_maskindex < 0 && IsSkeletal(other)) {
    other->GetSkeletonInstance();
    return other->Collision_Precise(this, true);
  }
  // With refreshBoxes false the stored boxes are used as they are; the caller must have brought
  // them up to date.
  if (refreshBoxes) {
    if (other->m_Instflags & kInstBBoxDirty) other->ComputeBoundingBox(true);
    if (m_Instflags & kInstBBoxDirty) ComputeBoundingBox(true);
  }
  const bool compat = Collision_CompatibilityMode();
  // In compatibility mode boxes name their last pixel: 0..15 and 16..31 are apart because 16 >= 15
  // + 1, while 0..15 and 15..30 meet. Otherwise far edges are already exclusive and nothing is
  // added.
  const float e = compat ? kCompatEdge : 0.0f;
  const float* a = i_bbox;
  const float* b = other->i_bbox;
  if (a[kLeft] >= b[kRight] + e || b[kLeft] >= a[kRight] + e || a[kTop] >= b[kBottom] + e ||
      b[kTop] >= a[kBottom] + e)
    return false;
  CSprite* s1 = GetMaskSprite();
  CSprite* s2 = other->GetMaskSprite();
  if (!HasFrames(s1) || !HasFrames(s2)) return false;
  const int32_t k1 = s1->collisionKind, k2 = s2->collisionKind;
  const bool precise = k1 == kCollisionPrecise || k2 == kCollisionPrecise;
  const bool rotated = i_imageangle != 0.0f || other->i_imageangle != 0.0f;
  // A turned mask fills only part of its upright box, so the oriented boxes can rule out a hit
  // before the pixels are read. A plain box mask is not tested this way when rotated: its upright
  // bounds are its shape.
  if (k1 == kCollisionRotatedBox || k2 == kCollisionRotatedBox || (precise && rotated)) {
    if (!OrientedBox::Overlaps(GetOrientedBox(), other->GetOrientedBox())) return false;
  }
  if (precise) {
    const SpriteBox box1 = BoxOf(this), box2 = BoxOf(other);
    if (compat)
      return s1->CollisionSpriteCompat(CollisionFrame(), box1, i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle,
                                       s2, other->CollisionFrame(), box2, other->i_x, other->i_y,
                                       other->i_imagescalex, other->i_imagescaley, other->i_imageangle);
    return s1->CollisionSprite(CollisionFrame(), box1, i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle, s2,
                               other->CollisionFrame(), box2, other->i_x, other->i_y, other->i_imagescalex,
                               other->i_imagescaley, other->i_imageangle);
  }
  if (compat) return true;
  // Fractional boxes may overlap and still share no pixel. For 0..10.3 and 9.8..20 the overlap
  // 9.8..10.3 holds no centre, so there is no hit. Both axes must hold one.
  return HoldsPixelCentre(a[kLeft], a[kRight], b[kLeft], b[kRight]) &&
         HoldsPixelCentre(a[kTop], a[kBottom], b[kTop], b[kBottom]);
}

bool CInstance::Collision_Point(float px, float py, bool precise) {
  EnsureBoundingBox(true);
  const float e = Collision_CompatibilityMode() ? kCompatEdge : kExclusiveEdge;
  // Near edges belong to the box and far ones do not: in a box of 84..116 the point 84 hits and
  // 116 misses. In compatibility mode the same box is stored as 84..115 and the added pixel gives
  // the same limit. The negated form also refuses NaN.
  if (!(px < i_bbox[kRight] + e && px >= i_bbox[kLeft] && py < i_bbox[kBottom] + e && py >= i_bbox[kTop]))
    return false;
  if (Absent(this)) return false;
  CSprite* s = GetMaskSprite();
  if (!HasFrames(s)) return false;
  if (s->collisionKind == kCollisionRotatedBox && !OrientedBox::ContainsPoint(GetOrientedBox(), px, py)) return false;
  if (!precise || s->collisionKind != kCollisionPrecise) return true;
  if (i_maskindex < 0 && IsSkeletal(this)) {
    // The skeleton call takes four coordinates for every shape, so the point is given twice. Its
    // second argument selects the shape: 0 point, 1 line, 2 rectangle, 3 ellipse.
    const float coords[4] = {px, py, px, py};
    return g_InstanceNeighbours.skeletonCollideShape(this, 0, coords);
  }
  return s->CollisionPoint(CollisionFrame(), BoxOf(this), Round(i_x), Round(i_y), i_imagescalex, i_imagescaley,
                           i_imageangle, Round(px), Round(py));
}

bool CInstance::Collision_Line(float x1, float y1, float x2, float y2, bool precise) {
  EnsureBoundingBox(true);
  const float e = Collision_CompatibilityMode() ? kCompatEdge : kExclusiveEdge;
  const float right = i_bbox[kRight] + e, bottom = i_bbox[kBottom] + e;
  if (std::min(x1, x2) >= right || std::max(x1, x2) < i_bbox[kLeft] || std::min(y1, y2) >= bottom ||
      std::max(y1, y2) < i_bbox[kTop])
    return false;
  if (Absent(this)) return false;
  // Both ends are swapped together, keeping the segment the same but running left to right, so
  // that only x1 can need clipping at the left and only x2 at the right.
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  // Slides the end along the line to the box's edge. For (0, 0) to (20, 10) and a left edge of 4,
  // y1 becomes 4 * 10 / 20 = 2. The divisor is above zero here, as the first rejection guarantees
  // that x2 reaches the left edge. The tests that follow use the clipped ends.
  if (i_bbox[kLeft] > x1) {
    y1 += (i_bbox[kLeft] - x1) * (y2 - y1) / (x2 - x1);
    x1 = i_bbox[kLeft];
  }
  if (x2 > right) {
    y2 += (right - x2) * (y2 - y1) / (x2 - x1);
    x2 = right;
  }
  // A slanting line can pass the first rejection and yet run wholly above or below the box within
  // its x range; only the clipped ends show that.
  if ((y1 < i_bbox[kTop] && y2 < i_bbox[kTop]) || (y1 >= bottom && y2 >= bottom)) return false;
  CSprite* s = GetMaskSprite();
  if (!HasFrames(s)) return false;
  if (s->collisionKind == kCollisionRotatedBox && !OrientedBox::OverlapsLine(GetOrientedBox(), x1, y1, x2, y2))
    return false;
  if (!precise || !(m_Instflags & kInstPrecise)) return true;
  if (UsesSkeletonBounds()) {
    const float coords[4] = {x1, y1, x2, y2};
    return g_InstanceNeighbours.skeletonCollideShape(this, 1, coords);
  }
  return s->CollisionLine(CollisionFrame(), BoxOf(this), Round(i_x), Round(i_y), i_imagescalex, i_imagescaley,
                          i_imageangle, Round(x1), Round(y1), Round(x2), Round(y2));
}

bool CInstance::Collision_Rectangle(float x1, float y1, float x2, float y2, bool precise) {
  EnsureBoundingBox(true);
  const bool compat = Collision_CompatibilityMode();
  const float e = compat ? kCompatEdge : 0.0f;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  // A rectangle that just touches the left or top edge gets past this line; outside compatibility
  // mode the pixel-centre test at the end refuses it if the mask is not precise.
  if (minX >= i_bbox[kRight] + e || maxX < i_bbox[kLeft] || minY >= i_bbox[kBottom] + e || maxY < i_bbox[kTop])
    return false;
  if (Absent(this)) return false;
  CSprite* s = GetMaskSprite();
  if (!HasFrames(s)) return false;
  if (s->collisionKind == kCollisionRotatedBox &&
      !OrientedBox::Overlaps(GetOrientedBox(), RectangleBox(x1, y1, x2, y2)))
    return false;
  if (precise && (m_Instflags & kInstPrecise)) {
    if (UsesSkeletonBounds()) {
      const float coords[4] = {x1, y1, x2, y2};
      return g_InstanceNeighbours.skeletonCollideShape(this, 2, coords);
    }
    SpriteBox rect{minX, minY, maxX, maxY};
    // Compatibility mode compares whole pixels, so the rectangle is rounded as the boxes were;
    // otherwise its fractions are passed on.
    if (compat) rect = SpriteBox{Round(minX), Round(minY), Round(maxX), Round(maxY)};
    return s->CollisionRectangle(CollisionFrame(), BoxOf(this), Round(i_x), Round(i_y), i_imagescalex, i_imagescaley,
                                 i_imageangle, rect);
  }
  if (compat) return true;
  // A thin rectangle between centres hits nothing: a width of 10.6..11.4 lies between 10.5 and
  // 11.5.
  return HoldsPixelCentre(minX, maxX, i_bbox[kLeft], i_bbox[kRight]) &&
         HoldsPixelCentre(minY, maxY, i_bbox[kTop], i_bbox[kBottom]);
}

bool CInstance::Collision_Ellipse(float x1, float y1, float x2, float y2, bool precise) {
  EnsureBoundingBox(true);
  const float e = Collision_CompatibilityMode() ? kCompatEdge : kExclusiveEdge;
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  if (minX >= i_bbox[kRight] + e || maxX < i_bbox[kLeft] || minY >= i_bbox[kBottom] + e || maxY < i_bbox[kTop])
    return false;
  if (Absent(this)) return false;
  // An ellipse that rounds to no width or height is tested as a rectangle. This must stay ahead of
  // the corner test, which divides by the rounded radii.
  if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return Collision_Rectangle(x1, y1, x2, y2, precise);
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // When the ellipse's centre lies within the box's span on either axis, the box crosses one of
  // the ellipse's centre lines, and the overlap already found is enough. Only a box off to a
  // diagonal needs the corner test.
  const bool crosses = (cx >= i_bbox[kLeft] && cx <= i_bbox[kRight]) || (cy >= i_bbox[kTop] && cy <= i_bbox[kBottom]);
  if (!crosses) {
    // The box lies diagonally off the ellipse: one of its corners must be inside it.
    const double rx1 = Round(x1), rx2 = Round(x2), ry1 = Round(y1), ry2 = Round(y2);
    const double ecx = (rx1 + rx2) / 2, ecy = (ry1 + ry2) / 2;
    const double erx = std::fabs(rx2 - rx1) / 2, ery = std::fabs(ry2 - ry1) / 2;
    const double corners[4][2] = {{i_bbox[kLeft], i_bbox[kTop]},
                                  {i_bbox[kLeft], i_bbox[kBottom]},
                                  {i_bbox[kRight], i_bbox[kTop]},
                                  {i_bbox[kRight], i_bbox[kBottom]}};
    bool inside = false;
    for (const auto& c : corners) {
      // Offsets are measured in radii, so inside means a squared sum of at most 1. For an ellipse
      // over 0..20 by 0..10, corner (16, 8) gives 0.36 + 0.36 = 0.72 and is inside, while (18, 9)
      // gives 1.28 and is not.
      const double dx = (c[0] - ecx) / erx, dy = (c[1] - ecy) / ery;
      if (dx * dx + dy * dy <= 1) {
        inside = true;
        break;
      }
    }
    if (!inside) return false;
  }
  CSprite* s = GetMaskSprite();
  if (!HasFrames(s)) return false;
  if (s->collisionKind == kCollisionRotatedBox &&
      !OrientedBox::OverlapsEllipse(GetOrientedBox(), cx, cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2))
    return false;
  if (!precise || !(m_Instflags & kInstPrecise)) return true;
  const SpriteBox rect{Round(minX), Round(minY), Round(maxX), Round(maxY)};
  if (UsesSkeletonBounds()) {
    const float coords[4] = {rect.left, rect.top, rect.right, rect.bottom};
    return g_InstanceNeighbours.skeletonCollideShape(this, 3, coords);
  }
  return s->CollisionEllipse(CollisionFrame(), BoxOf(this), Round(i_x), Round(i_y), i_imagescalex, i_imagescaley,
                             i_imageangle, rect);
}

bool CInstance::Collision_Precise(CInstance* other, bool precise) {
  EnsureBoundingBox(true);
  // Both boxes are refreshed here because Collision_Instance branches to this method before its
  // own refresh.
  other->EnsureBoundingBox(true);
  const float e = Collision_CompatibilityMode() ? kCompatEdge : kExclusiveEdge;
  const float* a = i_bbox;
  const float* b = other->i_bbox;
  // The other's far edges always gain one pixel, in both modes.
  if (b[kLeft] >= a[kRight] + e || a[kLeft] >= b[kRight] + 1 || b[kTop] >= a[kBottom] + e ||
      a[kTop] >= b[kBottom] + 1)
    return false;
  CSprite* s2 = other->GetMaskSprite();
  if (!HasFrames(s2)) return false;
  if (!precise) return true;
  // If neither side asks for precise collision, the overlap of the boxes is the answer. This
  // side's kind comes from sprite_index, since it has no mask_index.
  if (SkeletonSpriteKind(this) != kCollisionPrecise && s2->collisionKind != kCollisionPrecise) return true;
  // The pointer is tested first, so the other side counts as a skeleton only if it already has one
  // and uses its bounds; otherwise its mask sprite is tested against this skeleton.
  if (other->m_pSkeleton != nullptr && other->UsesSkeletonBounds())
    return g_InstanceNeighbours.skeletonCollideSkeleton(this, other);
  return g_InstanceNeighbours.skeletonCollideSprite(this, other);
}
