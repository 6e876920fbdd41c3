// Instance_Collision: the oriented box of an instance's mask and the separating-axis tests on it; the
// instance's bounding box and shape tests are CInstance members (Instance_Class.h).
#pragma once
#include <cstdint>

// The four corners of a mask rectangle in room coordinates: P0 the local top-left, P1 top-right,
// P2 bottom-right, P3 bottom-left, as x, y pairs.
struct OrientedBox {
  float p[8];

  float X(int32_t i) const { return p[2 * i]; }
  float Y(int32_t i) const { return p[2 * i + 1]; }
  // Touching counts as separated in all four tests.
  static bool Overlaps(const OrientedBox& a, const OrientedBox& b);
  static bool OverlapsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry);
  static bool OverlapsLine(const OrientedBox& box, float x1, float y1, float x2, float y2);
  static bool ContainsPoint(const OrientedBox& box, float px, float py);
};

// The collision compatibility mode: integer pixel boxes whose right and bottom name the last pixel.
bool Collision_CompatibilityMode();
