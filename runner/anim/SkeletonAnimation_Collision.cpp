// SkeletonAnimation_Collision: collisions of a posed skeleton's bounding polygons with points,
// lines, rectangles, ellipses, sprite masks and other skeletons; the bounds queries; and the
// instance module's skeleton collision entries.
//
// Shapes wholly inside one another touch no edge: each shape test that compares edges also tests
// one point of either shape inside the other.
#include <algorithm>
#include <cmath>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Skeleton.h"
#include "core/Value_Compare.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "objects/Instance_Class.h"

namespace {

// Callers ask this only after posing the record, since the polygons come from the pose. A null
// bounds object and one with no polygons both count as nothing to hit.
bool HasPolygons(const SkelBounds* bounds) { return bounds != nullptr && bounds->count > 0; }

// The corners may come in either order, because each pair goes through min and max: with left 50
// and right 10, an x of 30 is inside. Points on the border count as inside.
bool InsideRectangle(float x, float y, float left, float top, float right, float bottom) {
  return x >= std::min(left, right) && x <= std::max(left, right) && y >= std::min(top, bottom) &&
         y <= std::max(top, bottom);
}

// A polygon's first vertex; false for an empty polygon.
bool FirstVertex(const SkelBounds* bounds, int32_t i, float* x, float* y) {
  const SkelVector<float>& v = bounds->polygons[size_t(i)].vertices;
  // Vertices are stored as flat x, y floats, so fewer than two values means there is no point to
  // give. x and y are then left unset, and callers must check the result before reading them.
  if (v.size() < 2) return false;
  *x = v[0], *y = v[1];
  return true;
}

// Some vertex of the other's polygons is inside one of these polygons.
bool AnyPolygonInside(const SkelBounds* inner, const SkelBounds* outer) {
  // Only the first vertex of each inner polygon is tried. That is enough once the edge tests have
  // found no crossing: a polygon that crosses no edge lies wholly on one side, so one vertex
  // speaks for the rest.
  for (int32_t i = 0; i < inner->count; ++i) {
    float x, y;
    if (FirstVertex(inner, i, &x, &y) && Skel_BoundsContainsPoint(outer, x, y) != nullptr) return true;
  }
  return false;
}

}  // namespace

// Posing comes first because the bounds polygons must match p before anything is compared with
// them. The other shape tests follow the same order, so each of them leaves the record in the pose
// it was asked about.
bool CSkeletonInstance::CollisionPoint(const Pose& p, float px, float py) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  return HasPolygons(bounds) && Skel_BoundsContainsPoint(bounds, px, py) != nullptr;
}

bool CSkeletonInstance::CollisionLine(const Pose& p, float x1, float y1, float x2, float y2) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  // The emptiness check runs after the pose, never before: a record not yet posed has no polygons
  // and would be turned away too early.
  return HasPolygons(bounds) && Skel_BoundsIntersectsSegment(bounds, x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollisionRectangle(const Pose& p, float left, float top, float right, float bottom) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  if (!HasPolygons(bounds)) return false;
  // The first segment is the diagonal and the other four are the sides, each as x1, y1, x2, y2.
  // One hit on any of them settles the test.
  const float lines[5][4] = {{left, top, right, bottom},
                             {left, top, right, top},
                             {right, top, right, bottom},
                             {right, bottom, left, bottom},
                             {left, bottom, left, top}};
  for (const auto& l : lines)
    if (Skel_BoundsIntersectsSegment(bounds, l[0], l[1], l[2], l[3]) != nullptr) return true;
  // The rectangle inside a polygon, or a polygon inside the rectangle.
  if (Skel_BoundsContainsPoint(bounds, left, top) != nullptr) return true;
  // Reached only when no segment touched a polygon, so a polygon is now either wholly in the
  // rectangle or wholly out of it, and its first vertex decides.
  for (int32_t i = 0; i < bounds->count; ++i) {
    float x, y;
    if (FirstVertex(bounds, i, &x, &y) && InsideRectangle(x, y, left, top, right, bottom)) return true;
  }
  return false;
}

// Both records are posed, each by its own pose, and then every edge of the other's polygons is
// tested against this record's bounds. If no edges meet, one skeleton may still lie inside the
// other, so containment is tried in both directions.
bool CSkeletonInstance::CollisionSkeleton(const Pose& p, CSkeletonInstance* other, const Pose& q) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  if (other == nullptr) return false;
  other->UpdatePose(q.frame, q.x, q.y, q.xscale, q.yscale, q.angle, nullptr, q.sprite);
  if (!HasPolygons(bounds) || !HasPolygons(other->bounds)) return false;
  const SkelBounds* o = other->bounds;
  for (int32_t i = 0; i < o->count; ++i) {
    const SkelVector<float>& v = o->polygons[size_t(i)].vertices;
    const size_t n = v.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      // The modulo closes the outline: with four vertices, k = 3 pairs vertex 3 with vertex 0.
      const size_t next = (k + 1) % n;
      if (Skel_BoundsIntersectsSegment(bounds, v[2 * k], v[2 * k + 1], v[2 * next], v[2 * next + 1]) != nullptr)
        return true;
    }
  }
  return AnyPolygonInside(o, bounds) || AnyPolygonInside(bounds, o);
}

// Works by sampling: it walks the whole-number points shared by the ellipse's rectangle and the
// bounds' box, and reports a hit at the first one that lies in both the ellipse and a polygon.
bool CSkeletonInstance::CollisionEllipse(const Pose& p, float left, float top, float right, float bottom) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  if (!HasPolygons(bounds)) return false;
  const float cx = (left + right) / 2, cy = (top + bottom) / 2;
  const float rx = (right - left) / 2, ry = (bottom - top) / 2;
  // The radii are divisors below, so a flat ellipse is refused here. Corners given in reverse
  // order make a radius negative and also end here, and the negated comparison catches NaN as
  // well.
  if (!(rx > 0) || !(ry > 0)) return false;
  const int32_t x0 = int32_t(std::max(bounds->minX, left)), x1 = int32_t(std::min(bounds->maxX, right));
  const int32_t y0 = int32_t(std::max(bounds->minY, top)), y1 = int32_t(std::min(bounds->maxY, bottom));
  // The box check: the point inside the bounds' box. The polygons are already turned into world
  // space, so the point is compared with the box as it stands whatever the pose's scale and angle.
  const float boxW = bounds->maxX - bounds->minX, boxH = bounds->maxY - bounds->minY;
  const int32_t boxX = int32_t(bounds->minX - 0.5f), boxY = int32_t(bounds->minY - 0.5f);
  auto inBox = [&](float px, float py) {
    const float column = px - float(boxX), row = py - float(boxY);
    return column >= 0 && column < boxW && row >= 0 && row < boxH;
  };
  for (int32_t x = x0; x <= x1; ++x) {
    // Only the rows of this column inside the ellipse.
    const float t = (float(x) - cx) / rx;
    // Such a column misses the ellipse altogether, and the square root below would have no real
    // value for it.
    if (t * t > 1) continue;
    const float dy = ry * std::sqrt(std::max(0.0f, 1 - t * t));
    // For a rectangle from (0, 0) to (100, 60) the centre is (50, 30) and the radii are 50 and 30.
    // Column 50 has t = 0 and dy = 30, giving rows 0 to 60; column 100 has t = 1 and dy = 0,
    // leaving row 30 alone. The result is then cut to the shared rows.
    const int32_t from = std::max(y0, int32_t(std::ceil(cy - dy))), to = std::min(y1, int32_t(std::floor(cy + dy)));
    for (int32_t y = from; y <= to; ++y) {
      const float px = float(x), py = float(y);
      const float u = (px - cx) / rx, v = (py - cy) / ry;
      // The row range came from a rounded square root, so each point is checked once more against
      // the ellipse equation itself.
      if (u * u + v * v > 1) continue;
      if (inBox(px, py) && Skel_BoundsContainsPoint(bounds, px, py) != nullptr) return true;
    }
  }
  return false;
}

// Walks the whole-number points where the bounds' box and the other sprite's box overlap. Each
// point is carried back into the other sprite's mask, and it is a hit when its mask bit is set and
// a polygon contains it.
bool CSkeletonInstance::CollisionSprite(const Pose& p, const CSprite* other, const float box[4], int32_t frame,
                                        float ox, float oy, float oxscale, float oyscale, float oangle) {
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, p.sprite);
  if (other == nullptr || other->frameCount <= 0 || !HasPolygons(bounds)) return false;
  // The scales are divisors in the mapping below.
  if (oxscale == 0 || oyscale == 0) return false;
  const int32_t x0 = std::max(int32_t(bounds->minX), int32_t(box[0]));
  const int32_t x1 = std::min(int32_t(bounds->maxX), int32_t(box[2]));
  const int32_t y0 = std::max(int32_t(bounds->minY), int32_t(box[1]));
  const int32_t y1 = std::min(int32_t(bounds->maxY), int32_t(box[3]));
  // The angle is in degrees and negated because y grows downwards. This is the same convention
  // that DrawSkeleton turns by, so the formulas below are the inverse of that turn.
  const float b = -oangle * 0.017453292f, sb = std::sin(b), cb = std::cos(b);
  const uint8_t* mask = other->GetFrameMask(frame);
  for (int32_t x = x0; x <= x1; ++x) {
    for (int32_t y = y0; y <= y1; ++y) {
      const float px = float(x), py = float(y);
      // Undoes position, turn and scale, then adds the origin. Without a turn, with ox 100, scale
      // 2 and xOrigin 8, a point at x = 110 gives 10 / 2 + 8 = column 13.
      const int32_t column = int32_t(((py - oy) * sb + (px - ox) * cb) / oxscale + float(other->xOrigin));
      const int32_t row = int32_t(((py - oy) * cb - (px - ox) * sb) / oyscale + float(other->yOrigin));
      if (column < 0 || column >= other->width || row < 0 || row >= other->height) continue;
      // The mask bit is looked up before the polygons are searched, so clear pixels skip the
      // search.
      if (!other->GetMaskBit(column, row, mask)) continue;
      if (Skel_BoundsContainsPoint(bounds, px, py) != nullptr) return true;
    }
  }
  return false;
}

// Poses the record and gives its box as min x, min y, max x, max y. On false, out is left
// untouched.
bool CSkeletonInstance::GetBoundingBox(float out[4], const Pose& p) {
  if (bounds == nullptr || skeleton == nullptr) return false;
  const CSprite* sprite = p.sprite != nullptr            ? p.sprite
                          : g_DrawingInstance != nullptr ? Sprite_Data(g_DrawingInstance->i_spriteindex)
                                                         : nullptr;
  // Posed first: a record that was never posed has no polygons yet.
  UpdatePose(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, nullptr, sprite);
  // The pose and the serial are remembered for BoundingBoxStale. The serial must be read after
  // UpdatePose, and both are kept even when there are no polygons, so an empty skeleton is not
  // reported stale on that account.
  boxPose_ = p, boxSerial_ = poseSerial, boxKnown_ = true;
  if (bounds->count == 0) return false;
  out[0] = bounds->minX, out[1] = bounds->minY, out[2] = bounds->maxX, out[3] = bounds->maxY;
  return true;
}

// True when the box last taken by GetBoundingBox can no longer be relied on: none was taken, the
// record is dirty, its pose serial has moved on, or p differs. Frames are compared within the
// epsilon, while position, scale and angle must match exactly.
bool CSkeletonInstance::BoundingBoxStale(const Pose& p) const {
  const Pose& b = boxPose_;
  return !boxKnown_ || dirty || poseSerial != boxSerial_ ||
         std::fabs(double(b.frame) - double(p.frame)) > g_CompareEpsilon || p.x != b.x || p.y != b.y ||
         p.xscale != b.xscale || p.yscale != b.yscale || p.angle != b.angle;
}

int32_t CSkeletonInstance::GetBoundsCount() {
  // Brings the world transforms up to date before the bounds are read; the two queries below do
  // the same.
  UpdateWorld();
  return bounds != nullptr ? bounds->count : 0;
}

bool CSkeletonInstance::GetBoundsMinMax(float* minX, float* minY, float* maxX, float* maxY) {
  UpdateWorld();
  if (!HasPolygons(bounds)) return false;
  *minX = bounds->minX, *minY = bounds->minY, *maxX = bounds->maxX, *maxY = bounds->maxY;
  return true;
}

// Gives pointers into the record's own storage, not copies, so they should be used before the
// record is posed again or freed. vertexCount counts x, y pairs: eight floats are four vertices.
// An index out of range leaves the outputs untouched.
bool CSkeletonInstance::GetBoundsPolygon(int32_t i, const char** name, int32_t* vertexCount, const float** values) {
  UpdateWorld();
  if (i < 0 || bounds == nullptr || i >= bounds->count) return false;
  *name = bounds->boxes[size_t(i)]->name.c_str();
  const SkelVector<float>& v = bounds->polygons[size_t(i)].vertices;
  *vertexCount = int32_t(v.size() / 2);
  *values = v.data();
  return true;
}

// ---- the instance module's entries ----

CSkeletonInstance::Pose Skeleton_InstancePose(CInstance* instance, CSkeletonInstance* record) {
  const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
  // The image index is wrapped by the frame count of the animation on track 0, not by the sprite's
  // own number of frames. The sprite is passed because the count depends on its frame rate.
  const float frames = record->GetTrackFrameCount(sprite, 0);
  return CSkeletonInstance::Pose{WrapFloat(instance->i_imageindex, frames), instance->i_x, instance->i_y,
                                 instance->i_imagescalex, instance->i_imagescaley, instance->i_imageangle, sprite};
}

bool Skeleton_InstanceBounds(CInstance* instance, float box[4]) {
  CSkeletonInstance* record = instance->GetSkeletonInstance();
  return record != nullptr && record->GetBoundingBox(box, Skeleton_InstancePose(instance, record));
}

bool Skeleton_InstanceBoundsChanged(CInstance* instance) {
  CSkeletonInstance* record = instance->GetSkeletonInstance();
  // Without a skeleton GetBoundingBox can give no box either, so there is nothing to refresh.
  if (record == nullptr || record->skeleton == nullptr) return false;
  return record->BoundingBoxStale(Skeleton_InstancePose(instance, record));
}

// kind selects how c is read: 0 takes a point from the first two values, 1 a line as x1, y1, x2,
// y2, and 2 and 3 a rectangle or an ellipse as left, top, right, bottom. Other kinds never
// collide.
bool Skeleton_InstanceCollideShape(CInstance* instance, int32_t kind, const float c[4]) {
  CSkeletonInstance* record = instance->GetSkeletonInstance();
  if (record == nullptr) return false;
  const CSkeletonInstance::Pose p = Skeleton_InstancePose(instance, record);
  switch (kind) {
    case 0: return record->CollisionPoint(p, c[0], c[1]);
    case 1: return record->CollisionLine(p, c[0], c[1], c[2], c[3]);
    case 2: return record->CollisionRectangle(p, c[0], c[1], c[2], c[3]);
    case 3: return record->CollisionEllipse(p, c[0], c[1], c[2], c[3]);
    default: return false;
  }
}

bool Skeleton_InstanceCollideSkeleton(CInstance* skeletal, CInstance* other) {
  CSkeletonInstance* a = skeletal->GetSkeletonInstance();
  CSkeletonInstance* b = other->GetSkeletonInstance();
  if (a == nullptr || b == nullptr) return false;
  // Each pose is built with its own record, because the frame wrap depends on that record's track.
  return a->CollisionSkeleton(Skeleton_InstancePose(skeletal, a), b, Skeleton_InstancePose(other, b));
}

// Only the first instance needs a skeleton. The other takes part through its mask sprite and its
// stored i_bbox, which limits the area scanned.
bool Skeleton_InstanceCollideSprite(CInstance* skeletal, CInstance* other) {
  CSkeletonInstance* a = skeletal->GetSkeletonInstance();
  if (a == nullptr) return false;
  return a->CollisionSprite(Skeleton_InstancePose(skeletal, a), other->GetMaskSprite(), other->i_bbox,
                            other->CollisionFrame(), other->i_x, other->i_y, other->i_imagescalex,
                            other->i_imagescaley, other->i_imageangle);
}
