// Skel_Bounds: bounding polygons of a posed skeleton and their hit tests.
#include "anim/Skel_Bounds.h"

#include <algorithm>

#include "anim/Skel_Skeleton.h"

// Turns the bounding-box attachments that a posed skeleton shows into world polygons and answers
// point and segment queries on them. Skel_UpdateBounds has to run after the bones' world
// transforms are set; the tests read what it stored, so they answer for that pose until it runs
// again. boxes[k] and polygons[k] belong together for k below count, and a hit returns the box of
// the first polygon that passes.
SkelBounds* Skel_NewBounds() { return Skel_New<SkelBounds>(); }
void Skel_DisposeBounds(SkelBounds* bounds) { Skel_Delete(bounds); }

void Skel_UpdateBounds(SkelBounds* b, const SkelSkeleton* s, bool updateBox) {
  b->boxes.clear();
  b->count = 0;
  for (const SkelSlot& slot : s->slots) {
    const SkelAttachment* a = slot.attachment;
    if (!a || a->kind != SkelAttachmentKind::BoundingBox) continue;
    auto* box = static_cast<SkelBoundingBoxAttachment*>(const_cast<SkelAttachment*>(a));
    // The polygon list grows but is not shrunk here, so vertex storage serves again from update to
    // update. After five boxes and then two, three old polygons remain past count and must not be
    // read.
    if (b->polygons.size() <= size_t(b->count)) b->polygons.emplace_back();
    SkelPolygon& p = b->polygons[size_t(b->count)];
    p.vertices.resize(box->vertices.size());
    Skel_VertexWorldVertices(box, *slot.bone, p.vertices.data(), 0, 2);
    b->boxes.push_back(box);
    ++b->count;
  }
  if (updateBox) Skel_UpdateBoundsBox(b);
}

void Skel_UpdateBoundsBox(SkelBounds* b) {
  bool any = false;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int k = 0; k < b->count; ++k) {
    const SkelVector<float>& v = b->polygons[size_t(k)].vertices;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      // The first vertex seeds both ends; starting from 0 would pull the origin into a box that
      // lies away from it.
      if (!any) {
        minX = maxX = v[i];
        minY = maxY = v[i + 1];
        any = true;
        continue;
      }
      minX = std::min(minX, v[i]);
      maxX = std::max(maxX, v[i]);
      minY = std::min(minY, v[i + 1]);
      maxY = std::max(maxY, v[i + 1]);
    }
  }
  if (!any) return;
  b->minX = minX;
  b->minY = minY;
  b->maxX = maxX;
  b->maxY = maxY;
}

bool Skel_BoundsBoxContainsPoint(const SkelBounds* b, float x, float y) {
  return x >= b->minX && x <= b->maxX && y >= b->minY && y <= b->maxY;
}

bool Skel_PolygonContainsPoint(const SkelPolygon& p, float x, float y) {
  const SkelVector<float>& v = p.vertices;
  const size_t n = v.size() / 2;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
    // Level edges fail the first test, so yj - yi is not zero in the division. In the square (0,0)
    // (4,0) (4,4) (0,4), the point (1,1) has one edge to its right, x = 4: one flip, inside.
    if ((yi > y) != (yj > y) && x < xi + (y - yi) / (yj - yi) * (xj - xi)) inside = !inside;
  }
  return inside;
}

SkelBoundingBoxAttachment* Skel_BoundsContainsPoint(const SkelBounds* b, float x, float y) {
  for (int k = 0; k < b->count; ++k)
    if (Skel_PolygonContainsPoint(b->polygons[size_t(k)], x, y)) return b->boxes[size_t(k)];
  return nullptr;
}

bool Skel_PolygonIntersectsSegment(const SkelPolygon& p, float x1, float y1, float x2, float y2) {
  const SkelVector<float>& v = p.vertices;
  const size_t n = v.size() / 2;
  if (n < 2) return false;
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const double ax = v[2 * i], ay = v[2 * i + 1];
    const double ex = double(v[2 * j]) - ax, ey = double(v[2 * j + 1]) - ay;
    // Solves start + t * d = a + u * e by cross products. Segment (0,0)-(4,0) and edge
    // (2,-1)-(2,1) give denom 8, t = 4 / 8 and u = 4 / 8: a crossing. A segment wholly inside the
    // polygon meets no edge and gives false.
    const double denom = dx * ey - dy * ex;
    if (denom == 0) continue;  // parallel: touching along a line counts as no crossing
    const double wx = ax - x1, wy = ay - y1;
    const double t = (wx * ey - wy * ex) / denom;  // along the segment
    const double u = (wx * dy - wy * dx) / denom;  // along the edge
    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
  }
  return false;
}

SkelBoundingBoxAttachment* Skel_BoundsIntersectsSegment(const SkelBounds* b, float x1, float y1, float x2, float y2) {
  for (int k = 0; k < b->count; ++k)
    if (Skel_PolygonIntersectsSegment(b->polygons[size_t(k)], x1, y1, x2, y2)) return b->boxes[size_t(k)];
  return nullptr;
}
