// Sprite_Collision: the sprite side of collisions: an instance's box from its sprite, and the per-pixel
// tests of a sprite's masks against another sprite, a point, a rectangle, an ellipse and a line.
#include <cmath>
#include <utility>

#include "core/Value_Compare.h"
#include "core/DebugMarks.h"
#include "data/Options_Main.h"
#include "draw/Sprite_Class.h"

namespace {

constexpr float kPi = 3.1415927f;
// Used through Flat by the point, rectangle and ellipse tests; the two sprite-against-sprite tests
// compare angles with g_CompareEpsilon instead.
constexpr float kFlatAngle = 0.0001f;  // below this the shape tests treat an angle as 0
// Sample bounds: floor and ceiling by truncation of a shifted value, exact within +-32768.
constexpr float kSampleShift = 32768.0f;

// A frame coordinate as an integer; values far outside any frame become -1 instead of overflowing.
int32_t Pixel(float v) { return v > -1.0f && v < 1.0e9f ? int32_t(v) : -1; }

// A room coordinate truncated to an integer, held inside a range no room reaches.
int32_t Whole(float v) { return int32_t(std::trunc(std::fmax(-1.0e9f, std::fmin(1.0e9f, v)))); }

bool CompatMode() { return Options_Get().collisionCompatibility; }
float Epsilon() { return float(g_CompareEpsilon); }

// Cosine and sine of the negated angle; the defaults stand for no rotation.
struct Rotation {
  float c = 1;
  float s = 0;
};
// Takes degrees and negates them because room y grows downwards. At 90 degrees c is 0 and s is -1,
// so a room point 10 above the origin (dy = -10) gets u = dy * s = 10: the frame's x axis points
// up the screen.
Rotation RotationOf(float angle) {
  const float theta = -angle * kPi / 180.0f;
  return {std::cos(theta), std::sin(theta)};
}

// A set mask bit of pixel (lx, ly), which must lie in the frame.
bool SolidAt(const CSprite* sprite, const uint8_t* mask, int32_t lx, int32_t ly) {
  // GetMaskBit does no range check of its own, so this test must come first. With a null mask
  // every pixel inside the frame counts as set.
  if (lx < 0 || ly < 0 || lx >= sprite->width || ly >= sprite->height) return false;
  return sprite->GetMaskBit(lx, ly, mask);
}

// One side of the default sprite-against-sprite test.
struct SampleSide {
  const CSprite* sprite;
  const uint8_t* mask;
  float left, top, right, bottom;  // sampling box in frame pixels, right and bottom exclusive
  float x, y, invSx, invSy;
  bool rotated;
  Rotation rot;

  // Works out once per test what Hit needs for every sample. Both scales must be nonzero because
  // their reciprocals are taken here; CollisionSprite returns before this for a zero scale.
  SampleSide(const CSprite* s, int32_t frame, float px, float py, float sx, float sy, float angle)
      : sprite(s), mask(s->GetFrameMask(frame)), x(px), y(py), invSx(1.0f / sx), invSy(1.0f / sy) {
    left = s->bboxLeft;
    top = s->bboxTop;
    // The sprite's box edges are inclusive pixel numbers, so one is added to make them exclusive:
    // a box of 0 to 15 is sampled over 0 <= u < 16.
    right = s->bboxRight + 1;
    bottom = s->bboxBottom + 1;
    // Only the precise kind is clipped to the image. Other kinds keep their whole box, which a
    // manual setting may have made larger than the frame.
    if (s->collisionKind == kCollisionPrecise) {
      left = std::fmax(left, 0.0f);
      top = std::fmax(top, 0.0f);
      right = std::fmin(right, float(s->width));
      bottom = std::fmin(bottom, float(s->height));
    }
    const float eps = Epsilon();
    rotated = angle < -eps || angle > eps;
    rot = RotationOf(angle);
  }

  // Takes a room point back into the frame: subtracts the position, undoes the rotation, then the
  // scale, and adds the origin. The rotation has to go before the scale, since the scale applies
  // along the frame's own axes.
  bool Hit(float X, float Y) const {
    const float dx = X - x;
    const float dy = Y - y;
    float u, v;
    if (rotated) {
      u = (dx * rot.c + dy * rot.s) * invSx + float(sprite->xOrigin);
      v = (dy * rot.c - dx * rot.s) * invSy + float(sprite->yOrigin);
    } else {
      u = dx * invSx + float(sprite->xOrigin);
      v = dy * invSy + float(sprite->yOrigin);
    }
    // Written as a negated conjunction so that a NaN coordinate is rejected too, before any
    // conversion to an integer.
    if (!(u >= left && u < right && v >= top && v < bottom)) return false;
    // Without a mask the whole sampling box is solid, including parts beyond the image, which
    // SolidAt would refuse.
    if (mask == nullptr) return true;
    // A sampling box wider than the image (a manual box) never reads outside the mask.
    return SolidAt(sprite, mask, int32_t(u), int32_t(v));
  }
};

// One side of the compatibility test.
struct CompatSide {
  const CSprite* sprite;
  const uint8_t* mask;
  float x, y, sx, sy;
  bool rotated;
  Rotation rot;

  // Tests one integer room pixel. `plain` must be the same for both sides of a pair, and may be
  // set only when scales are 1 and angles 0, because that path ignores both.
  bool Hit(int32_t X, int32_t Y, bool plain) const {
    const int32_t w = sprite->width;
    const int32_t h = sprite->height;
    if (plain) {
      // With x = 10, an origin of 4 and X = 12 this reads column 6. In the default rounding mode
      // nearbyint takes halves to the even neighbour, so 10.5 also becomes 10.
      const int32_t lx = X - Whole(std::nearbyint(x)) + sprite->xOrigin;
      const int32_t ly = Y - Whole(std::nearbyint(y)) + sprite->yOrigin;
      return SolidAt(sprite, mask, lx, ly);
    }
    // A mirrored frame extends to the left of its position, so its first column lies one pixel
    // before x. With x = 10, sx = -1 and origin 0, room pixel 9 must read column 0; without the
    // shift it would read column 1.
    const float xs = sx < 0 ? x - 1 : x;
    const float ys = sy < 0 ? y - 1 : y;
    if (!rotated) {
      const float fx = (float(X) - xs) * (1.0f / sx) + float(sprite->xOrigin);
      const float fy = (float(Y) - ys) * (1.0f / sy) + float(sprite->yOrigin);
      return SolidAt(sprite, mask, Pixel(fx), Pixel(fy));
    }
    const float dx = float(X) - xs;
    const float dy = float(Y) - ys;
    const float u = (dy * rot.s + dx * rot.c) * (1.0f / sx) + float(sprite->xOrigin);
    const float v = (dy * rot.c - dx * rot.s) * (1.0f / sy) + float(sprite->yOrigin);
    // Checked as floats because truncation would otherwise turn a value such as -0.4 into column
    // 0.
    if (!(u >= 0 && u < float(w) && v >= 0 && v < float(h))) return false;
    return SolidAt(sprite, mask, int32_t(u), int32_t(v));
  }
};

// The frame pixel under room point (X, Y) for the point, rectangle, ellipse and line tests.
struct FloorTransform {
  // Shifting the position back by half a pixel makes integer room coordinates sample pixel
  // centres, which also works for mirrored sprites. With x = 10 and origin 0, X = 11 at scale 2
  // gives 0.75, column 0, and X = 9 at scale -1 gives 0.5, again column 0.
  float x0, y0, sx, sy, xo, yo;
  Rotation rot;
  FloorTransform(const CSprite* s, float x, float y, float psx, float psy, float angle)
      : x0(x - 0.5f), y0(y - 0.5f), sx(psx), sy(psy), xo(float(s->xOrigin)), yo(float(s->yOrigin)),
        rot(RotationOf(angle)) {}
  // Floors before Pixel so that -0.5 becomes -1, outside the frame, and not column 0. A zero scale
  // yields an infinity or NaN, which Pixel also turns into -1, so SolidAt then reports no hit.
  void Map(float X, float Y, int32_t* lx, int32_t* ly) const {
    const float dx = X - x0;
    const float dy = Y - y0;
    *lx = Pixel(std::floor((dy * rot.s + dx * rot.c) / sx + xo));
    *ly = Pixel(std::floor((dy * rot.c - dx * rot.s) / sy + yo));
  }
};

bool Flat(float angle) { return std::fabs(angle) < kFlatAngle; }

}  // namespace

// Scales by magnitude first, then flips each mirrored axis and reorders its edges, so left <=
// right holds for either sign. With box columns 2 to 5, origin 0 and sx = -2, the edges 4 and 12
// become -12 and -4.
SpriteBox CSprite::ComputeBoundingBox(float sx, float sy) const {
  const float e = CompatMode() ? 1.0f : 0.0f;
  const float l = bboxLeft, t = bboxTop, r = bboxRight + 1, b = bboxBottom + 1;
  const float ax = std::fabs(sx), ay = std::fabs(sy);
  SpriteBox box{(l - float(xOrigin)) * ax, (t - float(yOrigin)) * ay, (r - float(xOrigin)) * ax,
                (b - float(yOrigin)) * ay};
  if (sx < 0) {
    box.left = -box.left;
    box.right = -box.right;
  }
  if (sy < 0) {
    box.top = -box.top;
    box.bottom = -box.bottom;
  }
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.top > box.bottom) std::swap(box.top, box.bottom);
  // Compatibility mode makes the far edges inclusive, to suit the `<=` loops of
  // CollisionSpriteCompat. This must follow the swaps so that it is the larger edge that shrinks:
  // -4 becomes -5 in the example above.
  box.right -= e;
  box.bottom -= e;
  return box;
}

// Walks the centres of the room pixels in the overlap of the two boxes and stops at the first one
// solid in both sprites. Rotation and scale are handled by mapping each centre back into either
// frame.
bool CSprite::CollisionSprite(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                              const CSprite* other, int32_t otherFrame, const SpriteBox& otherBox, float ox, float oy,
                              float osx, float osy, float oangle) const {
  const ProfilerPhaseMark mark(kPhasePreciseCollision);
  if (other == nullptr || sx == 0 || sy == 0 || osx == 0 || osy == 0) return false;
  const SampleSide a(this, frame, x, y, sx, sy, angle);
  const SampleSide b(other, otherFrame, ox, oy, osx, osy, oangle);
  // Floor plus half a pixel for the start, ceiling for the end. An overlap from 10.3 to 12.2 gives
  // 10.5 and 13, so the samples are 10.5, 11.5 and 12.5. The shift keeps the truncated value
  // positive, so -2.5 floors to -3.
  const float x0 = std::trunc(std::fmax(box.left, otherBox.left) + kSampleShift) - kSampleShift + 0.5f;
  const float xEnd = kSampleShift - std::trunc(kSampleShift - std::fmin(box.right, otherBox.right));
  const float y0 = std::trunc(std::fmax(box.top, otherBox.top) + kSampleShift) - kSampleShift + 0.5f;
  const float yEnd = kSampleShift - std::trunc(kSampleShift - std::fmin(box.bottom, otherBox.bottom));
  for (float X = x0; X < xEnd; X += 1.0f)
    for (float Y = y0; Y < yEnd; Y += 1.0f)
      if (a.Hit(X, Y) && b.Hit(X, Y)) return true;
  return false;
}

// Steps over whole room pixels with both far edges included, unlike CollisionSprite, which samples
// centres up to an exclusive edge.
bool CSprite::CollisionSpriteCompat(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy,
                                    float angle, const CSprite* other, int32_t otherFrame, const SpriteBox& otherBox,
                                    float ox, float oy, float osx, float osy, float oangle) const {
  const ProfilerPhaseMark mark(kPhasePreciseCollision);
  if (other == nullptr || frameCount <= 0 || other->frameCount <= 0) return false;
  if (sx == 0 || sy == 0 || osx == 0 || osy == 0) return false;
  const float eps = Epsilon();
  auto one = [eps](float s) { return s >= 1 - eps && s <= 1 + eps; };
  auto flat = [eps](float a) { return a >= -eps && a <= eps; };
  // All six values must qualify, since one flag drives both sides: a single scaled or turned
  // sprite sends both through the general mapping.
  const bool plain = one(sx) && one(sy) && one(osx) && one(osy) && flat(angle) && flat(oangle);
  const CompatSide a{this, GetFrameMask(frame), x, y, sx, sy, !flat(angle), RotationOf(angle)};
  const CompatSide b{other, other->GetFrameMask(otherFrame), ox, oy, osx, osy, !flat(oangle), RotationOf(oangle)};
  const int32_t x0 = Whole(std::fmax(box.left, otherBox.left));
  const int32_t x1 = Whole(std::fmin(box.right, otherBox.right));
  const int32_t y0 = Whole(std::fmax(box.top, otherBox.top));
  const int32_t y1 = Whole(std::fmin(box.bottom, otherBox.bottom));
  for (int32_t X = x0; X <= x1; ++X)
    for (int32_t Y = y0; Y <= y1; ++Y)
      if (a.Hit(X, Y, plain) && b.Hit(X, Y, plain)) return true;
  return false;
}

// Ignores the instance box and decides from the frame alone. Without a mask, a point anywhere
// inside the frame is a hit.
bool CSprite::CollisionPoint(int32_t frame, const SpriteBox&, float x, float y, float sx, float sy, float angle,
                             float px, float py) const {
  if (frameCount <= 0) return false;
  const float dx = px - (x - 0.5f);
  const float dy = py - (y - 0.5f);
  float u, v;
  if (Flat(angle)) {
    u = dx;
    v = dy / sy;
  } else {
    const Rotation rot = RotationOf(angle);
    u = dy * rot.s + dx * rot.c;
    v = (dy * rot.c - dx * rot.s) / sy;
  }
  // Only u still needs its scale here; v was divided above. With x = 10, sx = 2, origin 3 and px =
  // 11, u is 1.5 and the column is floor(3.75) = 3.
  const int32_t lx = Pixel(std::floor(u / sx + float(xOrigin)));
  const int32_t ly = Pixel(std::floor(float(yOrigin) + v));
  if (lx < 0 || ly < 0 || lx >= width || ly >= height) return false;
  return GetMaskBit(lx, ly, GetFrameMask(frame));
}

bool CSprite::CollisionRectangle(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy,
                                 float angle, const SpriteBox& rect) const {
  if (frameCount <= 0) return false;
  const uint8_t* mask = GetFrameMask(frame);
  // Answers without comparing the box with the rectangle, so the caller must already know that
  // they meet.
  if (mask == nullptr) return true;
  const int32_t x0 = Whole(std::fmax(box.left, rect.left));
  const int32_t x1 = Whole(std::fmin(box.right, rect.right));
  const int32_t y0 = Whole(std::fmax(box.top, rect.top));
  const int32_t y1 = Whole(std::fmin(box.bottom, rect.bottom));
  const bool plain = sx == 1.0f && sy == 1.0f && Flat(angle);
  const FloorTransform t(this, x, y, sx, sy, angle);
  for (int32_t X = x0; X <= x1; ++X) {
    for (int32_t Y = y0; Y <= y1; ++Y) {
      int32_t lx, ly;
      if (plain) {
        // The same half-pixel mapping as Map, without rotation or division: x = 10, origin 4 and X
        // = 12 give 6.5, column 6.
        const float fx = float(X) - (x - 0.5f) + float(xOrigin);
        const float fy = float(Y) - (y - 0.5f) + float(yOrigin);
        lx = Pixel(fx);
        ly = Pixel(fy);
      } else {
        t.Map(float(X), float(Y), &lx, &ly);
      }
      if (SolidAt(this, mask, lx, ly)) return true;
    }
  }
  return false;
}

// Scans the overlap of the instance box and the ellipse's bounding rectangle, skipping pixels
// outside the ellipse before reading the mask.
bool CSprite::CollisionEllipse(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                               const SpriteBox& rect) const {
  if (frameCount <= 0) return false;
  const uint8_t* mask = GetFrameMask(frame);
  if (mask == nullptr) return true;
  const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
  const float rx = (rect.right - rect.left) / 2, ry = (rect.bottom - rect.top) / 2;
  const int32_t x0 = Whole(std::fmax(box.left, rect.left));
  const int32_t x1 = Whole(std::fmin(box.right, rect.right));
  const int32_t y0 = Whole(std::fmax(box.top, rect.top));
  const int32_t y1 = Whole(std::fmin(box.bottom, rect.bottom));
  const bool plain = sx == 1.0f && sy == 1.0f && Flat(angle);
  const FloorTransform t(this, x, y, sx, sy, angle);
  for (int32_t X = x0; X <= x1; ++X) {
    for (int32_t Y = y0; Y <= y1; ++Y) {
      // Scales the ellipse to a unit circle, whose edge counts as inside. For a rectangle of 0 to
      // 10 by 0 to 4, (5, 0) gives 1 and is tested, while (0, 0) gives 2 and is skipped. If the
      // width is zero, a column exactly at cx gives NaN, which is not above 1, so it is still
      // tested.
      const float ex = (float(X) - cx) / rx, ey = (float(Y) - cy) / ry;
      if (ey * ey + ex * ex > 1) continue;
      int32_t lx, ly;
      if (plain) {
        // Truncating x and y loses nothing as long as the caller has rounded them, as the header
        // asks.
        lx = X + xOrigin - Whole(x);
        ly = Y + yOrigin - Whole(y);
      } else {
        t.Map(float(X), float(Y), &lx, &ly);
      }
      if (SolidAt(this, mask, lx, ly)) return true;
    }
  }
  return false;
}

bool CSprite::CollisionLine(int32_t frame, const SpriteBox& box, float x, float y, float sx, float sy, float angle,
                            float x1, float y1, float x2, float y2) const {
  if (frameCount <= 0) return false;
  const uint8_t* mask = GetFrameMask(frame);
  if (mask == nullptr) return true;
  // Horizontal and vertical lines, and single points, are rectangles without thickness. Handling
  // them here also keeps both slope divisions below from dividing by zero. The ends are sorted
  // because the rectangle's loops run upwards only.
  if (x1 == x2 || y1 == y2)
    return CollisionRectangle(frame, box, x, y, sx, sy, angle,
                              SpriteBox{std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2)});
  const FloorTransform t(this, x, y, sx, sy, angle);
  auto solid = [&](float X, float Y) {
    int32_t lx, ly;
    t.Map(X, Y, &lx, &ly);
    return SolidAt(this, mask, lx, ly);
  };
  // Steps along the longer axis so that consecutive samples leave no gaps. From (0, 0) to (2, 10)
  // the slope is 0.2, and row 5 samples X = 1.
  if (std::fabs(x2 - x1) < std::fabs(y2 - y1)) {
    const float ax = y1 < y2 ? x1 : x2, ay = std::fmin(y1, y2);
    const float slope = (x2 - x1) / (y2 - y1);
    // The box limits only the stepping axis; where the line lies beside the sprite, SolidAt
    // rejects the sample.
    const int32_t from = Whole(std::fmax(box.top, ay));
    const int32_t to = Whole(std::fmin(box.bottom, std::fmax(y1, y2)));
    for (int32_t Y = from; Y <= to; ++Y)
      if (solid(ax + (float(Y) - ay) * slope, float(Y))) return true;
  } else {
    // Starts from the end with the smaller x, whichever way the line was given; 45-degree lines
    // come here too. From (10, 5) to (0, 10) the start is (0, 10) and the slope -0.5, so X = 4
    // samples Y = 8.
    const float ay = x1 < x2 ? y1 : y2, ax = std::fmin(x1, x2);
    const float slope = (y2 - y1) / (x2 - x1);
    const int32_t from = Whole(std::fmax(box.left, ax));
    const int32_t to = Whole(std::fmin(box.right, std::fmax(x1, x2)));
    for (int32_t X = from; X <= to; ++X)
      if (solid(float(X), ay + (float(X) - ax) * slope)) return true;
  }
  return false;
}
