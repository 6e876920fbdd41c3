// Skel_Bounds: the world polygons of the bounding-box attachments a skeleton shows, their
// axis-aligned box, and point and segment tests against them.
#pragma once
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Hooks.h"

struct SkelSkeleton;

struct SkelPolygon {
  SkelVector<float> vertices;  // x, y pairs; writable (hosts may turn them, then recompute the box)
};

struct SkelBounds {
  SkelVector<SkelBoundingBoxAttachment*> boxes;  // one per polygon, in slot order
  SkelVector<SkelPolygon> polygons;
  int count = 0;  // polygons in use
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

SkelBounds* Skel_NewBounds();
void Skel_DisposeBounds(SkelBounds* bounds);
// From the skeleton's world transforms; the box is recomputed when updateBox is set.
void Skel_UpdateBounds(SkelBounds* bounds, const SkelSkeleton* skeleton, bool updateBox);
// The box around every vertex of the polygons in use (left as it was when there is none).
void Skel_UpdateBoundsBox(SkelBounds* bounds);
bool Skel_BoundsBoxContainsPoint(const SkelBounds* bounds, float x, float y);
// Inside any polygon (even-odd rule); the first polygon's box attachment that holds it, or null.
SkelBoundingBoxAttachment* Skel_BoundsContainsPoint(const SkelBounds* bounds, float x, float y);
bool Skel_PolygonContainsPoint(const SkelPolygon& polygon, float x, float y);
// The segment crosses an edge of any polygon (closing edge included).
SkelBoundingBoxAttachment* Skel_BoundsIntersectsSegment(const SkelBounds* bounds, float x1, float y1, float x2,
                                                        float y2);
bool Skel_PolygonIntersectsSegment(const SkelPolygon& polygon, float x1, float y1, float x2, float y2);
