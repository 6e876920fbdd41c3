// Physics_Object: fixture definitions, instance bodies and their binding.
#include "physics/Physics_Object.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "draw/Sprite_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"
#include "physics/Physics_Joint.h"
#include "room/Room_Class.h"

namespace {

// Turns fixture definitions into Box2D fixtures and binds them to instances as bodies. A
// definition gathers a shape and its points, FinishShape checks them at bind, and
// CPhysicsWorld_CreateBody then makes the instance's body or adds to the one it already has. Box2D
// asserts on bad geometry and on a mass without inertia, so the same sums are taken here
// beforehand and a failure becomes a reported error or a returned reason. Each library fixture
// owns a heap-allocated filter, reached through its user data, which has to be freed along with
// it.
constexpr float kPi = 3.1415927f;
constexpr int32_t kShapePoints = 8;
// Each default-constructed definition takes the next number, and so does the temporary one in
// Physics_CreateObjectBody, so the ids that appear in reports can skip numbers.
int32_t g_nextFixtureId = 1;

const char* ObjectName(const CInstance* instance) {
  const CObjectDef* o = instance != nullptr ? instance->m_pObject : nullptr;
  return o != nullptr && o->m_name != nullptr ? o->m_name : "<undefined>";
}

// Coordinates beyond the world's range are refused.
constexpr float kFarthest = kPhysicsWorldRange;

// NaN fails both comparisons, so a point that is not a number is not near either.
bool Near(const b2Vec2& p) { return std::fabs(p.x) < kFarthest && std::fabs(p.y) < kFarthest; }

// Why points (metres) cannot be handed to the library, as the end of a report; null when they can.
const char* ReachFault(const b2Vec2* points, int32_t count) {
  // All points are searched for NaN before the range is looked at, so NaN is named even when an
  // earlier point is too large. An infinite coordinate passes this loop and is reported as too
  // large.
  for (int32_t i = 0; i < count; ++i)
    if (std::isnan(points[i].x) || std::isnan(points[i].y)) return "is not a number";
  for (int32_t i = 0; i < count; ++i)
    if (!Near(points[i])) return "is too large";
  return nullptr;
}

// Whether the library's mass computation of this polygon keeps an area above its epsilon, as it
// asserts: the same triangle fan from the first vertex, summed in the same order.
bool PolygonAreaFits(const b2PolygonShape& p) {
  if (p.m_count < 3) return false;
  const b2Vec2 s = p.m_vertices[0];
  float area = 0;
  for (int32_t i = 0; i < p.m_count; ++i) {
    const b2Vec2 e1 = p.m_vertices[i] - s;
    // The last vertex pairs with the first again. For a box of 1 by 1 the four terms are 0, 0.5,
    // 0.5 and 0, which makes an area of 1.
    const b2Vec2 e2 = i + 1 < p.m_count ? p.m_vertices[i + 1] - s : p.m_vertices[0] - s;
    area += 0.5f * b2Cross(e1, e2);
  }
  // The epsilon is that of a float, about 1.2e-7: a box with half sizes of 0.0001 has an area of
  // 4e-8 and fails. A NaN area fails as well.
  return area > b2_epsilon;
}

// What the library would assert on when it builds a polygon from these points: it welds points closer
// than half its linear slop, wraps the rest in a hull (which must keep 3 to 8 points with edges of some
// length) and needs an area above its epsilon. The same steps are taken here, in the same order.
bool PolygonFits(const b2Vec2* points, int32_t count) {
  if (count < 3 || count > b2_maxPolygonVertices) return false;
  b2Vec2 ps[b2_maxPolygonVertices];
  int32_t n = 0;
  // Squared, to compare with squared distances. With the library's usual slop of 0.005, points
  // nearer than 0.0025 to one already kept are dropped.
  const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
  for (int32_t i = 0; i < count; ++i) {
    if (!Near(points[i])) return false;  // also NaN
    bool unique = true;
    for (int32_t j = 0; j < n && unique; ++j) unique = b2DistanceSquared(points[i], ps[j]) >= weld;
    if (unique) ps[n++] = points[i];
  }
  if (n < 3) return false;
  // The rightmost point, and the lowest y among equals, is certain to lie on the hull, so the wrap
  // can start from it and end on reaching it again.
  int32_t i0 = 0;
  for (int32_t i = 1; i < n; ++i)
    if (ps[i].x > ps[i0].x || (ps[i].x == ps[i0].x && ps[i].y < ps[i0].y)) i0 = i;
  int32_t hull[b2_maxPolygonVertices];
  int32_t m = 0;
  for (int32_t ih = i0;;) {
    // Rounding can keep the wrap from coming back to its start; this stops it before it writes
    // past the end of hull.
    if (m >= b2_maxPolygonVertices) return false;
    hull[m] = ih;
    int32_t ie = 0;
    for (int32_t j = 1; j < n; ++j) {
      // While the candidate is the current point itself, r would be zero and every cross product
      // 0, so the next point is taken without a comparison.
      if (ie == ih) {
        ie = j;
        continue;
      }
      const b2Vec2 r = ps[ie] - ps[hull[m]];
      const b2Vec2 v = ps[j] - ps[hull[m]];
      const float c = b2Cross(r, v);
      // A negative cross product puts j to the right of the line to the candidate, so j lies
      // further out. On a tie the farther point wins, which leaves points in the middle of an edge
      // off the hull: from (2,0), the point (2,1) loses to (2,2).
      if (c < 0.0f) ie = j;
      if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
    }
    ++m;
    ih = ie;
    if (ie == i0) break;
  }
  // Points on one line wrap into a hull of two.
  if (m < 3) return false;
  float area = 0;
  const b2Vec2 origin = ps[hull[0]];
  for (int32_t i = 0; i < m; ++i) {
    const b2Vec2 edge = ps[hull[(i + 1) % m]] - ps[hull[i]];
    if (!(edge.LengthSquared() > b2_epsilon * b2_epsilon)) return false;
    area += 0.5f * b2Cross(ps[hull[i]] - origin, ps[hull[(i + 1) % m]] - origin);
  }
  return area > b2_epsilon;
}

// Whether a body of this mass keeps finite numbers in the library's step: its weight (mass times
// the world's gravity) is added to its force there, and an infinite one turns its position into NaN.
bool WeightFits(float mass, b2Vec2 gravity) {
  // The products are tested as well as the mass: 1e38 kg is a float, but under a gravity of 10 its
  // weight of 1e39 is not.
  return std::isfinite(mass) && std::isfinite(mass * gravity.x) && std::isfinite(mass * gravity.y);
}

// Whether the library can take a body of this mass (or rotational inertia about its centre): no
// heavier than the heaviest, and, above 0, with an inverse that is a float (a mass below about 3e-39
// kg has none, and its speed becomes not a number at the first push).
bool MassFits(float mass) { return mass <= kPhysicsHeaviest && (!(mass > 0) || std::isfinite(1.0f / mass)); }
// An inertia of 0 or less passes here; MassFault and MassPropertiesFault test for above 0
// themselves, before they ask this.
bool InertiaFits(float inertia) { return !(inertia > 0) || std::isfinite(1.0f / inertia); }

// Why b2Body::ResetMassData would go wrong with `extra` (a shape at extraDensity) put in front of the
// body's fixtures, or with fixture `changed` at changedDensity; null when it would not. It asserts
// that the rotational inertia about the centre of mass stays above 0, and a mass or inertia beyond a
// float (or a weight beyond one) poisons the body's position from the next step. The library's sums
// are taken in its order.
const char* MassFault(const b2Body* body, const b2Shape* extra, float extraDensity, const b2Fixture* changed,
                      float changedDensity) {
  // The library works out mass and inertia from the fixtures for dynamic bodies only, so the other
  // types have nothing to go wrong.
  if (body->GetType() != b2_dynamicBody) return nullptr;
  float mass = 0, inertia = 0;
  b2Vec2 centre(0, 0);
  bool fits = true;
  auto add = [&](const b2Shape* shape, float density) {
    // A shape without density adds no mass and the library leaves it out, so its area is not
    // tested here either. RemoveFixture relies on this: it passes density 0 for a fixture to see
    // the body without it.
    if (density == 0.0f) return;
    // A polygon moved far off the body's origin can lose its area to rounding: the library's mass
    // computation asserts on it.
    if (shape->GetType() == b2Shape::e_polygon && !PolygonAreaFits(*static_cast<const b2PolygonShape*>(shape))) {
      // The lambda cannot return from MassFault itself, so the flag carries the fault out to the
      // test after the sums.
      fits = false;
      return;
    }
    b2MassData data;
    shape->ComputeMass(&data, density);
    mass += data.mass;
    // Until the division by the total mass further down, this holds the sum of the centres
    // weighted by mass, not a position.
    centre += data.mass * data.center;
    inertia += data.I;
  };
  // A new fixture goes to the head of the body's list, so the extra shape has to be summed first:
  // float sums change with their order.
  if (extra != nullptr) add(extra, extraDensity);
  for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
    add(f->GetShape(), f == changed ? changedDensity : f->GetDensity());
  if (!fits) return "leaves its body without rotational inertia";
  // Tested before the fixed-rotation exit, because a body that cannot turn still has a mass and a
  // weight.
  if (!WeightFits(mass, body->GetWorld()->GetGravity()) || !MassFits(mass) || !std::isfinite(inertia) ||
      !centre.IsValid())
    return "gives its body a mass the physics library cannot hold";
  // With fixed rotation the library sets the inertia to 0 and does not reach its assertion.
  if (body->IsFixedRotation()) return nullptr;
  if (mass > 0.0f) centre *= 1.0f / mass;
  // The summed inertia is about the body's origin; taking off mass times the squared distance
  // moves it to the centre of mass. With 2 kg centred at (3,0) and a sum of 20, 20 - 2 * 9 leaves
  // 2. Far from the origin the small remainder drowns in rounding: a 1 kg box of 1 m at a distance
  // of 10000 m adds about 0.17 to 1e8, where floats lie 8 apart.
  const float aboutCentre = inertia - mass * b2Dot(centre, centre);
  const bool keepsInertia = !(inertia > 0.0f) || (aboutCentre > 0.0f && InertiaFits(aboutCentre));
  return keepsInertia ? nullptr : "leaves its body without rotational inertia";
}

}  // namespace

bool Physics_PolygonFits(const b2Vec2* points, int32_t count) { return PolygonFits(points, count); }

// Judges the definition's shape alone, before it is placed; MassFault later judges it together
// with the rest of its body. A chain has no single shape and passes, as does a density of 0 or
// less, or NaN.
bool Physics_FixtureDensityFits(const CPhysicsFixture* fixture, float density) {
  const b2Shape* shape = fixture->Shape();
  if (shape == nullptr || !(density > 0)) return true;
  if (shape->GetType() == b2Shape::e_polygon && !PolygonAreaFits(*static_cast<const b2PolygonShape*>(shape)))
    return true;  // refused at bind, for its area
  b2MassData data;
  shape->ComputeMass(&data, density);
  return MassFits(data.mass) && std::isfinite(data.I);
}

bool Physics_BoxFits(float halfWidth, float halfHeight) {
  b2PolygonShape box;
  // The signs are dropped as in SetBoxShape, so both give the same answer for a mirrored size.
  box.SetAsBox(std::fabs(halfWidth), std::fabs(halfHeight));
  return PolygonAreaFits(box);
}

// Returns false in every case, so that a check can report and fail in one return statement. An
// argument of 0 or less leaves the number out of the message. With name "density", argument 2 and
// the text "-1 must not be negative", the report ends in "The density (argument 2) -1 must not be
// negative".
bool Physics_Refuse(const char* what, const char* name, int32_t argument, const char* format, ...) {
  // A longer text is cut to 255 characters by vsnprintf.
  char why[256];
  va_list list;
  va_start(list, format);
  std::vsnprintf(why, sizeof why, format, list);
  va_end(list);
  if (argument > 0)
    Code_ReportError("%s: The %s (argument %d) %s", what, name, argument, why);
  else
    Code_ReportError("%s: The %s %s", what, name, why);
  return false;
}

namespace {

// The fewest digits, six at least (so that 100000 reads as it does in "%g" and not as 1e+05), that
// read back as the same number.
template <typename Number>
PhysicsNumberText NumberText(Number value) {
  constexpr int32_t kMostDigits = std::numeric_limits<Number>::max_digits10;
  PhysicsNumberText t;
  // One character is held back for the terminating zero, which to_chars does not write.
  char* const end = t.text + sizeof t.text - 1;
  // The float nearest to a third fails to read back from 0.333333 and from 0.3333333, and stops at
  // eight digits with 0.33333334, while 0.1 is done at the first try.
  for (int32_t digits = 6;; ++digits) {
    char* last = std::to_chars(t.text, end, value, std::chars_format::general, digits).ptr;
    *last = 0;
    Number back = 0;
    // An infinite value or NaN stops at the first round, since NaN would never compare equal to
    // what was read back. Otherwise the loop ends at 9 digits for a float and 17 for a double at
    // the latest, where reading back is certain.
    if (digits >= kMostDigits || !std::isfinite(value) || (std::from_chars(t.text, last, back).ptr == last && back == value))
      break;
  }
  return t;
}

}  // namespace

PhysicsNumberText Physics_Given(double value) { return NumberText(value); }
PhysicsNumberText Physics_Converted(float value) { return NumberText(value); }
PhysicsNumberText Physics_Worked(double value) {
  // A result is shown as the float it becomes, unless only the narrowing makes it infinite: 1e39
  // is then written from the double, as 1e+39, and not as inf. A value that was already infinite
  // or NaN keeps that name.
  if (std::isfinite(float(value)) || !std::isfinite(value)) return NumberText(float(value));
  PhysicsNumberText t;
  std::snprintf(t.text, sizeof t.text, "%.8g", value);
  return t;
}

// Takes both the float to be used and the number the script gave, to tell two mistakes apart: a
// given 1e39 is finite but overflows the float, whereas a given infinity or NaN was never usable.
bool Physics_CheckFinite(const char* what, const char* name, int32_t argument, float value, double given) {
  if (std::isfinite(value)) [[likely]]
    return true;
  if (std::isfinite(given))
    return Physics_Refuse(what, name, argument, "%s is beyond what a float holds", Physics_Given(given).text);
  return Physics_Refuse(what, name, argument, "must be a finite number, not %s", Physics_Given(given).text);
}

bool Physics_CheckReach(const char* what, const char* name, int32_t argument, float metres, double given) {
  // NaN fails this comparison too, so it needs no test of its own.
  if (std::fabs(metres) < kPhysicsWorldRange) [[likely]]
    return true;
  if (!std::isfinite(given))
    return Physics_Refuse(what, name, argument, "must be a finite number, not %s", Physics_Given(given).text);
  // The range is in metres while the script may have given pixels, so the message shows both
  // numbers.
  return Physics_Refuse(what, name, argument, "must lie within the world's range of %g metres, not %s (%s metres)",
                        double(kPhysicsWorldRange), Physics_Given(given).text,
                        Physics_Converted(metres).text);
}

bool Physics_CheckProduct(const char* what, const char* name, int32_t argument, double given, float product,
                          const char* productName) {
  if (std::isfinite(product)) [[likely]]
    return true;
  return Physics_Refuse(what, name, argument, "%s gives %s beyond what a float holds", Physics_Given(given).text,
                        productName);
}

bool Physics_CheckNotNegative(const char* what, const char* name, int32_t argument, double given) {
  // Written as a negation, this lets NaN through; finding NaN is the work of Physics_CheckFinite.
  if (!(given < 0)) [[likely]]
    return true;
  return Physics_Refuse(what, name, argument, "%s must not be negative", Physics_Given(given).text);
}

bool Physics_CheckAngle(const char* what, const char* name, int32_t argument, double given) {
  const float radians = float(given) * kPi / 180.0f;
  if (!Physics_CheckFinite(what, name, argument, float(given), given)) return false;
  // The way back to degrees is tested too, so that the angle can be read again later. 2e38 degrees
  // is still a float, but its product with pi is about 6.3e38 and overflows before the division by
  // 180.
  if (std::isfinite(radians) && std::isfinite(radians * 180.0f / kPi)) [[likely]]
    return true;
  return Physics_Refuse(what, name, argument, "%s gives an angle in radians beyond what a float holds",
                        Physics_Given(given).text);
}

// The answer holds for the gravity the world has at the moment of the call.
bool Physics_WeightFits(const CPhysicsWorld* world, float mass) {
  return WeightFits(mass, world->m_world->GetGravity());
}

// ---- fixture definitions ----

CPhysicsFixture::CPhysicsFixture() : m_id(g_nextFixtureId++) {
  m_def.friction = 0.2f;
  m_def.restitution = 0;
  // Density also chooses the type of body at bind: only a value above 0 makes it dynamic, so a
  // definition left as it is makes a static body.
  m_def.density = 0;
  m_def.isSensor = false;
}

// The points come from realloc, so they go back through free and not delete.
CPhysicsFixture::~CPhysicsFixture() { std::free(m_points); }

// Every shape setter starts here, so a definition holds one shape at a time. The circle, polygon
// and edge members keep their old contents, but Shape() hands none of them out while m_shapeReady
// is false. Density, friction and the other settings are untouched.
void CPhysicsFixture::ClearShape() {
  std::free(m_points);
  m_points = nullptr;
  m_pointCount = m_pointCapacity = 0;
  m_shape = PhysicsShape::None;
  m_shapeReady = false;
}

void CPhysicsFixture::ReservePoints(int32_t capacity) {
  // The first call passes null, which makes realloc allocate; later calls keep the points already
  // stored but may move them, so a pointer into m_points does not survive this.
  m_points = static_cast<b2Vec2*>(std::realloc(m_points, sizeof(b2Vec2) * size_t(capacity)));
  m_pointCapacity = capacity;
}

void CPhysicsFixture::SetCircleShape(float radius) {
  ClearShape();
  m_shape = PhysicsShape::Circle;
  // The circle sits at the origin here; the offset is added to a copy in MakeFixtures.
  m_circle.m_p.SetZero();
  m_circle.m_radius = radius;
  // The radius goes in as a point, to get the same NaN and range tests as the other shapes.
  const b2Vec2 extent(radius, radius);
  const char* fault = ReachFault(&extent, 1);
  if (fault == nullptr && !(radius > 0)) fault = "is not above 0";
  // The shape stays a circle even when its radius is refused. CPhysicsWorld_CreateBody then
  // returns -1 without a second report.
  m_shapeReady = fault == nullptr;
  if (!m_shapeReady)
    Code_ReportError("Physics circle radius %s for fixture %d %s", Physics_Converted(radius).text, m_id, fault);
}

// A negative half-size (a sprite's size under a mirroring scale) makes the same box: the library's
// box takes its winding from the signs and would have a negative area.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
  ClearShape();
  m_shape = PhysicsShape::Box;
  halfWidth = std::fabs(halfWidth);
  halfHeight = std::fabs(halfHeight);
  const b2Vec2 extent(halfWidth, halfHeight);
  const char* fault = ReachFault(&extent, 1);
  // The box is built only from sizes within reach, and its area is tested on the vertices the
  // library made.
  if (fault == nullptr) {
    m_polygon.SetAsBox(halfWidth, halfHeight);
    if (!PolygonAreaFits(m_polygon)) fault = "has no area";
  }
  m_shapeReady = fault == nullptr;
  // The report gives the full width and height, twice the halves held here.
  if (!m_shapeReady)
    Code_ReportError("Physics box %s x %s for fixture %d %s", Physics_Converted(halfWidth * 2).text,
                     Physics_Converted(halfHeight * 2).text, m_id, fault);
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
  ClearShape();
  m_shape = PhysicsShape::Edge;
  ReservePoints(2);
  m_points[0].Set(x1, y1);
  m_points[1].Set(x2, y2);
  m_pointCount = 2;
  // Filled before the points are tested; a refused edge is kept from use by m_shapeReady, which
  // both Shape() and the bind go by.
  m_edge.SetTwoSided(m_points[0], m_points[1]);
  const char* fault = ReachFault(m_points, 2);
  m_shapeReady = fault == nullptr;
  if (!m_shapeReady) Code_ReportError("Physics edge for fixture %d %s", m_id, fault);
}

// The shape is not ready after this: points come in through AddPoint, and FinishShape builds the
// polygon at bind.
void CPhysicsFixture::SetPolygonShape() {
  ClearShape();
  m_shape = PhysicsShape::Polygon;
  ReservePoints(kShapePoints);
}

void CPhysicsFixture::SetChainShape(bool loop) {
  ClearShape();
  m_shape = PhysicsShape::Chain;
  m_chainLoop = loop;
  ReservePoints(kShapePoints);
}

bool CPhysicsFixture::AddPoint(float x, float y) {
  switch (m_shape) {
    case PhysicsShape::None:
      Code_ReportError("physics_fixture_add_point called without shape having been set");
      return false;
    case PhysicsShape::Polygon: {
      // The array was reserved for exactly this many points, so a ninth is turned away, without a
      // report.
      if (m_pointCount >= kShapePoints) return false;
      m_points[m_pointCount++].Set(x, y);
      const int32_t n = m_pointCount;
      if (n < 3) return true;
      // Each edge is tested against every other point after each new point, with the last point
      // joined to the first. The polygon therefore has to be convex at every stage from three
      // points on, not just when complete.
      for (int32_t i = 0; i < n; ++i) {
        const b2Vec2& pi = m_points[i];
        const b2Vec2& pn = m_points[(i + 1) % n];
        for (int32_t j = 0; j < n; ++j) {
          if (j == i || j == (i + 1) % n) continue;
          const b2Vec2& pj = m_points[j];
          // Positive when pj lies on the inner side of the edge from pi to pn, for points that run
          // clockwise with y downwards. For (0,0), (1,0), (1,1) the first edge gives 1 * 1 - 1 * 0
          // = 1; with the last two swapped it gives 0 * 1 - 1 * 1 = -1 and is refused.
          const float cross = (pj.y - pi.y) * (pn.x - pi.x) - (pj.x - pi.x) * (pn.y - pi.y);
          // The small tolerance lets points on one straight line pass despite rounding.
          if (cross <= -0.00001f) {
            Code_ReportError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
            return false;
          }
        }
      }
      return true;
    }
    case PhysicsShape::Chain:
      // Growth never stalls: capacity 0 or 1 times 3/2 would not grow.
      if (m_pointCount >= m_pointCapacity) ReservePoints(std::max(m_pointCount * 3 / 2, m_pointCount + 1));
      m_points[m_pointCount++].Set(x, y);
      return true;
    // Circles, boxes and edges are complete once set and take no points.
    default:
      return false;
  }
}

// Only polygons and chains have work left here; the other shapes return the answer their setter
// found. It runs at every bind, so points added since an earlier bind are taken in.
bool CPhysicsFixture::FinishShape(const CInstance* instance) {
  if (m_shape == PhysicsShape::Polygon) {
    // Cleared first, so that a polygon finished earlier does not stay in use when the new points
    // fail.
    m_shapeReady = false;
    if (m_pointCount < 3) {
      Code_ReportError("Too few vertices in polygon shape fixture for %s", ObjectName(instance));
      return false;
    }
    if (const char* fault = ReachFault(m_points, m_pointCount)) {
      Code_ReportError("Polygon shape fixture for %s %s", ObjectName(instance), fault);
      return false;
    }
    if (!PolygonFits(m_points, m_pointCount)) {
      Code_ReportError("Polygon shape fixture for %s has no area or points too close together", ObjectName(instance));
      return false;
    }
    // Has to come after PolygonFits, because Set asserts on the points that it refuses.
    m_polygon.Set(m_points, m_pointCount);
    m_shapeReady = true;
  } else if (m_shape == PhysicsShape::Chain) {
    m_shapeReady = m_pointCount >= 2;
    if (!m_shapeReady) {
      Code_ReportError("Too few vertices in chain shape fixture for %s", ObjectName(instance));
    } else if (const char* fault = ReachFault(m_points, m_pointCount)) {
      m_shapeReady = false;
      Code_ReportError("Chain shape fixture for %s %s", ObjectName(instance), fault);
    }
  }
  return m_shapeReady;
}

// Null for a chain even when it is ready: it has no single library shape, and MakeFixtures makes
// its edges from the points. The pointer leads into the definition and lasts no longer than it, or
// than its present shape.
const b2Shape* CPhysicsFixture::Shape() const {
  if (!m_shapeReady) return nullptr;
  switch (m_shape) {
    case PhysicsShape::Circle: return &m_circle;
    case PhysicsShape::Box:
    case PhysicsShape::Polygon: return &m_polygon;
    case PhysicsShape::Edge: return &m_edge;
    default: return nullptr;
  }
}

// ---- instance bodies ----

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, int32_t slot)
    : m_world(world), m_body(body), m_scale(world->m_scale), m_offsetX(offsetX), m_offsetY(offsetY), m_prevX(body->GetPosition().x),
      m_prevY(body->GetPosition().y), m_slot(slot) {
  world->Register(this);
}

CPhysicsObject::~CPhysicsObject() {
  // The order matters: the joints have to go while the body they hold still exists, and the
  // contact records are cleared while the fixture pointers are still valid. DestroyBody comes last
  // and frees the fixtures and the body.
  m_world->Unregister(this);
  PhysicsJoint_DeleteBodyJoints(m_body);  // through the table, gears first
  for (b2Fixture* f = m_body->GetFixtureList(); f != nullptr; f = f->GetNext()) m_world->ForgetFixtureContacts(f);
  m_world->m_world->DestroyBody(m_body);  // its fixtures' filters go through the destruction listener
}

void Physics_FreeObject(CPhysicsObject* object) { delete object; }

int32_t CPhysicsObject::AddFixture(b2Fixture* first, b2Fixture* last) {
  // These ids are counted for each object and are separate from the m_id of the definition.
  const int32_t id = m_nextFixtureId++;
  std::vector<b2Fixture*>& run = m_fixtures[id];
  // The body lists its newest fixture first: from `last` (newest) back to `first`.
  for (b2Fixture* f = last; f != nullptr; f = f->GetNext()) {
    // Inserting at the front turns the order round. For three chain segments A, B and C the body
    // lists C, B, A and the run becomes A, B, C, so that FindFixture returns the first segment.
    run.insert(run.begin(), f);
    if (f == first) break;
  }
  return id;
}

b2Fixture* CPhysicsObject::FindFixture(int32_t id) const {
  auto it = m_fixtures.find(id);
  return it != m_fixtures.end() && !it->second.empty() ? it->second.front() : nullptr;
}

bool CPhysicsObject::RemoveFixture(int32_t id) {
  auto it = m_fixtures.find(id);
  if (it == m_fixtures.end()) return false;
  // The library recomputes the mass of what is left, and asserts as it does on a new fixture.
  for (b2Fixture* f : it->second)
    if (const char* fault = MassFault(m_body, nullptr, 0, f, 0)) {
      // The density of 0 in the test takes the fixture out of the sums. Nothing has been destroyed
      // at this point, so a refusal leaves the body as it was.
      Code_ReportError("Removing physics fixture %d %s", id, fault);
      return false;
    }
  for (b2Fixture* f : it->second) {
    m_world->ForgetFixtureContacts(f);
    // The library calls its destruction listener when a whole body goes, not for DestroyFixture,
    // so the filter is deleted by hand here. It has to be fetched from the fixture before that is
    // destroyed.
    delete Physics_FixtureFilter(f);
    m_body->DestroyFixture(f);
  }
  m_fixtures.erase(it);
  return true;
}

void CPhysicsObject::SetPosition(float x, float y) {
  m_body->SetTransform(b2Vec2(x, y), m_body->GetAngle());
  // A sleeping body is left out of the step, so it is woken after the move; the other setters of
  // motion do the same.
  Physics_Wake(m_body);
}

void CPhysicsObject::SetRotation(float degrees) {
  // Degrees become radians without a change of sign, unlike i_imageangle at bind.
  m_body->SetTransform(m_body->GetPosition(), degrees * kPi / 180.0f);
  Physics_Wake(m_body);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  // A static body cannot move, so a velocity other than 0 turns it kinematic for good. A velocity
  // of 0 leaves it static and is then not passed on.
  if (vx * vx + vy * vy > 0 && m_body->GetType() == b2_staticBody) m_body->SetType(b2_kinematicBody);
  if (m_body->GetType() != b2_staticBody) m_body->SetLinearVelocity(b2Vec2(vx, vy));
  Physics_Wake(m_body);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
  // A spin, unlike a linear velocity, does not change the type: a static body ignores it.
  if (m_body->GetType() != b2_staticBody) m_body->SetAngularVelocity(degreesPerSecond * kPi / 180.0f);
  Physics_Wake(m_body);
}

// Returns null when SetMassProperties can take the values. Otherwise *argument is set to the
// position of the value at fault, counted from 1 in the order mass, centre x, centre y, inertia;
// it is left alone when there is no fault.
const char* CPhysicsObject::MassPropertiesFault(float mass, float centreX, float centreY, float inertia,
                                                int32_t* argument) const {
  if (m_body->GetType() != b2_dynamicBody) return nullptr;
  if (!WeightFits(mass, m_body->GetWorld()->GetGravity())) {
    *argument = 1;
    return "gives its body a weight under the world's gravity beyond what a float holds";
  }
  if (!MassFits(mass)) {
    *argument = 1;
    return "gives its body a mass the physics library cannot hold";
  }
  // The library asserts that the inertia about the centre of mass stays above 0 (a mass of 0 or less
  // counts as 1 there).
  const float effectiveMass = mass > 0 ? mass : 1;
  const b2Vec2 centre(centreX, centreY);
  // For a mass of 0, a centre of (2,0) and an inertia of 3, the mass counts as 1 and 3 - 1 * 4
  // gives -1, so the inertia is refused as argument 4. An inertia of 0 or less is not tested,
  // because the library then gives the body none.
  const float aboutCentre = inertia - effectiveMass * b2Dot(centre, centre);
  if (!m_body->IsFixedRotation() && inertia > 0 && !(aboutCentre > 0 && InertiaFits(aboutCentre))) {
    *argument = 4;
    return "is too small for the mass about that centre";
  }
  return nullptr;
}

// MassPropertiesFault has to be asked first, since SetMassData asserts on inertias that it
// refuses. The values last only until the mass is next worked out from the fixtures, as SetDensity
// and RemoveFixture cause.
void CPhysicsObject::SetMassProperties(float mass, float centreX, float centreY, float inertia) {
  b2MassData data;
  data.mass = mass;
  data.center.Set(centreX, centreY);
  data.I = inertia;
  m_body->SetMassData(&data);
}

// Every library fixture under an id (a chain has several): the property reads take the first.
float CPhysicsObject::GetDensity(int32_t id) const {
  const b2Fixture* f = FindFixture(id);
  // An unknown id reads as 0, which a caller cannot tell from a real density of 0; friction and
  // restitution do likewise.
  return f != nullptr ? f->GetDensity() : 0;
}

float CPhysicsObject::GetFriction(int32_t id) const {
  const b2Fixture* f = FindFixture(id);
  return f != nullptr ? f->GetFriction() : 0;
}

float CPhysicsObject::GetRestitution(int32_t id) const {
  const b2Fixture* f = FindFixture(id);
  return f != nullptr ? f->GetRestitution() : 0;
}

const char* CPhysicsObject::SetDensity(int32_t id, float value) {
  auto it = m_fixtures.find(id);
  // An unknown id counts as no fault: null here means only that there is nothing to report.
  if (it == m_fixtures.end()) return nullptr;
  if (value < 0) return "must not be negative";  // the library asserts on it
  for (b2Fixture* f : it->second)
    if (const char* fault = MassFault(m_body, nullptr, 0, f, value)) return fault;
  // Runs only after every fixture of the run has passed, so a refused density changes none of
  // them.
  for (b2Fixture* f : it->second) f->SetDensity(value);
  // Setting a fixture's density does not touch the body's mass in the library; without this call
  // the old mass would stay in force.
  m_body->ResetMassData();
  return nullptr;
}

// Contacts that already exist keep the friction they were given when they began; the new value
// counts for later ones.
void CPhysicsObject::SetFriction(int32_t id, float value) {
  auto it = m_fixtures.find(id);
  if (it != m_fixtures.end())
    for (b2Fixture* f : it->second) f->SetFriction(value);
}

void CPhysicsObject::SetRestitution(int32_t id, float value) {
  auto it = m_fixtures.find(id);
  if (it != m_fixtures.end())
    for (b2Fixture* f : it->second) f->SetRestitution(value);
}

// Works out beforehand what a force or an impulse would do to the body and changes nothing.
// Returns 0 when it can be applied, else 3 or 4 for the x or y part of the push, with *product
// naming the quantity that overflows.
int32_t CPhysicsObject::PushFault(float x, float y, float vx, float vy, bool local, bool impulse,
                                  const char** product) const {
  if (m_body->GetType() != b2_dynamicBody) return 0;
  // A local push is judged in world terms, as ApplyLocalForce and ApplyLocalImpulse apply it: the
  // point is turned and moved, the vector only turned.
  const b2Vec2 p = local ? m_body->GetWorldPoint(b2Vec2(x, y)) : b2Vec2(x, y);
  const b2Vec2 v = local ? m_body->GetWorldVector(b2Vec2(vx, vy)) : b2Vec2(vx, vy);
  const b2Vec2 r = p - m_body->GetWorldCenter();
  // The torque is the cross product of the arm and the push, kept in two parts so that the blame
  // can be placed: a comes from vy and b from vx. An arm of (2,1) and a push of (3,5) give a = 10,
  // b = 3 and a turn of 7, with vy as the larger share.
  const float a = r.x * v.y, b = r.y * v.x, turn = a - b;
  const int32_t larger = std::fabs(b) >= std::fabs(a) ? 3 : 4;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(turn)) {
    *product = impulse ? "an angular impulse beyond what a float holds" : "a torque beyond what a float holds";
    // An infinite part blames the component it was made from. When both parts are finite and only
    // their difference overflows, the larger component is blamed.
    return !std::isfinite(a) ? 4 : !std::isfinite(b) ? 3 : std::fabs(vx) >= std::fabs(vy) ? 3 : 4;
  }
  // For a force these are accelerations, for an impulse changes of speed. A force therefore only
  // has to stay finite, while an impulse is added to the present speed and held to a limit.
  const b2Vec2 speed = InverseMass() * v;
  const float spin = InverseInertia() * turn;
  if (!impulse) {
    if (!std::isfinite(speed.x) || !std::isfinite(speed.y)) {
      *product = "an acceleration beyond what a float holds";
      return !std::isfinite(speed.x) ? 3 : 4;
    }
    if (!std::isfinite(spin)) {
      *product = "an angular acceleration beyond what a float holds";
      return larger;
    }
    return 0;
  }
  const b2Vec2 now = m_body->GetLinearVelocity() + speed;
  const bool slowX = std::fabs(now.x) <= kPhysicsFastest, slowY = std::fabs(now.y) <= kPhysicsFastest;
  if (!slowX || !slowY) {
    *product = "a speed beyond the world's range a second";
    return !slowX ? 3 : 4;
  }
  // The negated comparison also catches a NaN sum.
  if (!(std::fabs(m_body->GetAngularVelocity() + spin) <= kPhysicsFastest)) {
    *product = "an angular speed beyond the world's range in radians a second";
    return larger;
  }
  return 0;
}

void CPhysicsObject::ApplyImpulse(float x, float y, float ix, float iy) {
  if (m_body->GetType() != b2_dynamicBody) return;
  Physics_Wake(m_body);
  m_body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
}

void CPhysicsObject::ApplyLocalForce(float x, float y, float fx, float fy) {
  // The vector is only turned, while the point is turned and moved. On a body at (10,0) turned by
  // 90 degrees, a force of (1,0) at the local point (1,0) becomes (0,1) at (10,1).
  const b2Vec2 force = m_body->GetWorldVector(b2Vec2(fx, fy));
  const b2Vec2 point = m_body->GetWorldPoint(b2Vec2(x, y));
  ApplyForce(point.x, point.y, force.x, force.y);
}

void CPhysicsObject::ApplyLocalImpulse(float x, float y, float ix, float iy) {
  const b2Vec2 impulse = m_body->GetWorldVector(b2Vec2(ix, iy));
  const b2Vec2 point = m_body->GetWorldPoint(b2Vec2(x, y));
  ApplyImpulse(point.x, point.y, impulse.x, impulse.y);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (m_body->GetType() != b2_dynamicBody) return;
  Physics_Wake(m_body);
  m_body->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::ApplyTorque(float torque) {
  if (m_body->GetType() != b2_dynamicBody) return;
  Physics_Wake(m_body);
  m_body->ApplyTorque(torque, true);
}

// Tests whether a would touch b if its body stood at x, y (metres) and angle (radians), without
// moving it; b is taken where it stands. One touching pair of fixtures is enough, and an instance
// without a physics object touches nothing.
bool Physics_TestOverlap(const CInstance* a, const CInstance* b, float x, float y, float angle) {
  if (a == nullptr || b == nullptr || a->m_pPhysicsObject == nullptr || b->m_pPhysicsObject == nullptr) return false;
  const b2Body* bodyA = a->m_pPhysicsObject->m_body;
  const b2Body* bodyB = b->m_pPhysicsObject->m_body;
  const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
  for (const b2Fixture* fa = bodyA->GetFixtureList(); fa != nullptr; fa = fa->GetNext())
    for (const b2Fixture* fb = bodyB->GetFixtureList(); fb != nullptr; fb = fb->GetNext())
      if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, bodyB->GetTransform())) return true;
  return false;
}

// ---- binding ----

namespace {

b2Vec2 Rotated(float x, float y, float angle) {
  if (x == 0 && y == 0) return b2Vec2(0, 0);
  const float c = std::cos(angle), s = std::sin(angle);
  return b2Vec2(x * c - y * s, x * s + y * c);
}

b2Vec2 Moved(b2Vec2 p, b2Vec2 d) { return b2Vec2(p.x + d.x, p.y + d.y); }

// Makes the definition's fixtures on a body at offset d (metres); returns the first and last made. False
// when none was made, with *refusal saying why when the library would have asserted on the fixture: a
// polygon whose area is lost to rounding far off the body's origin (its density may change later), or
// a mass that leaves the body without rotational inertia.
bool MakeFixtures(CPhysicsFixture* f, b2Body* body, b2Vec2 d, const PhysicsFilter& filter, b2Fixture** first,
                  b2Fixture** last, const char** refusal) {
  // A copy, because the shape and user data are filled in anew for each fixture while the
  // definition can be bound again.
  b2FixtureDef def = f->m_def;
  const char* refused = nullptr;
  auto make = [&](const b2Shape* shape) {
    if (refused == nullptr && shape->GetType() == b2Shape::e_polygon &&
        !PolygonAreaFits(*static_cast<const b2PolygonShape*>(shape)))
      refused = "has no area where it is placed on its body";
    if (refused == nullptr) refused = MassFault(body, shape, def.density, nullptr, 0);
    if (refused != nullptr) return;
    def.shape = shape;
    // Each library fixture gets its own filter, so a chain of five segments has five.
    // RemoveFixture or the destruction listener frees it.
    def.userData.pointer = reinterpret_cast<uintptr_t>(new PhysicsFilter(filter));
    b2Fixture* made = body->CreateFixture(&def);
    if (*first == nullptr) *first = made;
    *last = made;
  };
  *first = *last = nullptr;
  switch (f->m_shape) {
    case PhysicsShape::Circle: {
      b2CircleShape c = f->m_circle;
      c.m_p = Moved(c.m_p, d);
      make(&c);
      break;
    }
    case PhysicsShape::Box:
    case PhysicsShape::Polygon: {
      b2PolygonShape p = f->m_polygon;
      // A shift leaves the edge normals as they are, so only the vertices and the centroid have to
      // move with the offset.
      for (int32_t i = 0; i < p.m_count; ++i) p.m_vertices[i] = Moved(p.m_vertices[i], d);
      p.m_centroid = Moved(p.m_centroid, d);
      make(&p);
      break;
    }
    case PhysicsShape::Edge: {
      b2EdgeShape e;
      e.SetTwoSided(Moved(f->m_edge.m_vertex1, d), Moved(f->m_edge.m_vertex2, d));
      make(&e);
      break;
    }
    case PhysicsShape::Chain: {
      // Two-sided edges, one per segment, closing the loop when asked.
      const int32_t n = f->m_pointCount;
      // Four points make three segments, or four when closed, the last from point 3 back to point
      // 0. Two points are never closed, as that would lay the same segment down twice.
      const int32_t segments = f->m_chainLoop && n > 2 ? n : n - 1;
      for (int32_t i = 0; i < segments; ++i) {
        b2EdgeShape e;
        e.SetTwoSided(Moved(f->m_points[i], d), Moved(f->m_points[(i + 1) % n], d));
        make(&e);
      }
      break;
    }
    default: break;
  }
  *refusal = refused;
  return *first != nullptr;
}

// What the library asserts on when it makes a body and a fixture.
bool BodyFits(const CPhysicsFixture* f, const CInstance* i, float ox, float oy, float scale) {
  auto finite = [](float v) { return std::isfinite(v); };
  auto measure = [&](float v) { return finite(v) && v >= 0; };
  return measure(f->m_def.density) && measure(f->m_def.friction) && finite(f->m_def.restitution) &&
         measure(f->m_linearDamping) && measure(f->m_angularDamping) && finite(-i->i_imageangle * kPi / 180.0f) &&
         Near(b2Vec2(i->i_x * scale, i->i_y * scale)) && Near(b2Vec2(ox * scale, oy * scale));
}

// A refusal names the fixture a script made (objectDefined false), which the object's name alone does
// not: the object's own physics settings are not what was refused.
void ReportRefusal(const CPhysicsFixture* f, const CInstance* instance, bool objectDefined, const char* refusal) {
  if (refusal == nullptr) return;
  if (objectDefined)
    Code_ReportError("Physics fixture for %s %s", ObjectName(instance), refusal);
  else
    Code_ReportError("Physics fixture %d for %s %s", f->m_id, ObjectName(instance), refusal);
}

// Brings the filter of each fixture in the world into line with the category and mask now in its
// instance's slot. Bodies without an instance, a physics object or a slot keep what they have.
void RefreshFilters(CPhysicsWorld* world) {
  for (b2Body* b = world->m_world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    auto* i = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    if (i == nullptr || i->m_pPhysicsObject == nullptr || i->m_pPhysicsObject->m_slot < 0) continue;
    const CollisionCategorySlot& slot = world->m_categories[i->m_pPhysicsObject->m_slot];
    for (b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      PhysicsFilter* filter = Physics_FixtureFilter(f);
      // Fixtures already in line are passed over, so the library reconsiders contacts only where
      // something changed.
      if (filter == nullptr || (filter->category == slot.categoryBits && filter->mask == slot.maskBits)) continue;
      filter->category = slot.categoryBits;
      filter->mask = slot.maskBits;
      // The library looks at the filter of existing contacts again only when told to.
      f->Refilter();
    }
  }
}

}  // namespace

int32_t CPhysicsWorld_CreateBody(CPhysicsWorld* world, CPhysicsFixture* f, CInstance* instance, float ox, float oy,
                                 bool objectDefined) {
  // Has to come before the readiness test: polygons and chains only become ready here.
  f->FinishShape(instance);
  if (!f->m_shapeReady && f->m_shape != PhysicsShape::Chain) {
    // The one case without a report so far; the shape setters and FinishShape have already given
    // the reason for the others.
    if (f->m_shape == PhysicsShape::None) Code_ReportError("No fixture shape data present for %s\n", ObjectName(instance));
    return -1;
  }
  if (!f->m_shapeReady) return -1;
  if (!BodyFits(f, instance, ox, oy, world->m_scale)) {
    constexpr const char* kRanges = "density, damping and friction must be finite and not negative, restitution and "
                                    "angle finite, position and offset within reach";
    if (objectDefined)
      Code_ReportError("Physics settings for %s out of range: %s", ObjectName(instance), kRanges);
    else
      Code_ReportError("Physics settings of fixture %d for %s out of range: %s", f->m_id, ObjectName(instance), kRanges);
    return -1;
  }
  const int32_t slot = world->AssignCollisionCategory(instance->i_objectindex);
  PhysicsFilter filter;
  // The group comes from the definition, the category and mask from the world's slot for the
  // object. With a negative slot the filter keeps its default bits.
  filter.group = f->m_filter.group;
  if (slot >= 0) {
    filter.category = world->m_categories[slot].categoryBits;
    filter.mask = world->m_categories[slot].maskBits;
  }
  // Density goes before the kinematic flag: a definition with both makes a dynamic body.
  const b2BodyType type = f->m_def.density > 0 ? b2_dynamicBody : f->m_kinematic ? b2_kinematicBody : b2_staticBody;
  // With y running downwards a positive body angle turns clockwise, the opposite way to
  // i_imageangle: 90 degrees becomes -pi/2.
  const float angle = -instance->i_imageangle * kPi / 180.0f;
  const float scale = world->m_scale;
  b2Fixture* first = nullptr;
  b2Fixture* last = nullptr;
  if (CPhysicsObject* p = instance->m_pPhysicsObject) {
    // The type follows the new definition only when the body has no fixtures left. The damping and
    // awake settings of the definition are not applied to a body that already exists.
    if (p->m_body->GetFixtureList() == nullptr) p->m_body->SetType(type);
    const char* refusal = nullptr;
    if (!MakeFixtures(f, p->m_body, Rotated(ox * scale, oy * scale, angle), filter, &first, &last, &refusal)) {
      ReportRefusal(f, instance, objectDefined, refusal);
      return -1;
    }
    return p->AddFixture(first, last);
  }
  b2BodyDef def;
  def.type = type;
  def.angle = angle;
  def.linearDamping = f->m_linearDamping;
  def.angularDamping = f->m_angularDamping;
  def.allowSleep = true;
  def.awake = f->m_awake;
  def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
  // An object's own offset moves the body, a script's offset moves the fixture on it. At i_x 100,
  // angle 0 and 0.1 metres to the pixel, an object offset of -16 puts the body at (100 + 16) * 0.1
  // = 11.6 m with its fixture at the centre; a script offset of 16 leaves the body at 10 m and
  // sets the fixture 1.6 m along.
  const b2Vec2 b = objectDefined ? Rotated(ox, oy, angle) : b2Vec2(0, 0);
  def.position.Set((instance->i_x - b.x) * scale, (instance->i_y - b.y) * scale);
  b2Body* body = world->m_world->CreateBody(&def);
  const b2Vec2 d = objectDefined ? b2Vec2(0, 0) : Rotated(ox * scale, oy * scale, angle);
  const char* refusal = nullptr;
  if (!MakeFixtures(f, body, d, filter, &first, &last, &refusal)) {
    // No fixture was made and the instance does not point to the body yet, so destroying it undoes
    // everything.
    world->m_world->DestroyBody(body);
    ReportRefusal(f, instance, objectDefined, refusal);
    return -1;
  }
  auto* object = new CPhysicsObject(world, body, objectDefined ? ox : 0, objectDefined ? oy : 0, slot);
  // Has to be set before RefreshFilters, which finds a body's slot through this pointer.
  instance->m_pPhysicsObject = object;
  const int32_t id = object->AddFixture(first, last);
  RefreshFilters(world);
  return id;
}

void Physics_CreateObjectBody(CInstance* instance, CRoom* room) {
  CPhysicsWorld* world = room != nullptr ? room->m_pPhysicsWorld : nullptr;
  const CObjectDef* o = instance->m_pObject;
  if (world == nullptr || o == nullptr || !o->m_usesPhysics || !Sprite_Exists(instance->i_spriteindex)) return;
  if (o->m_vertexCount < 1 || o->m_physicsVertices == nullptr) {
    DebugConsole->Output("Physics data with no vertices found for %s, ignoring\n", ObjectName(instance));
    return;
  }
  const float s = world->m_scale;
  const float sx = instance->i_imagescalex, sy = instance->i_imagescaley;
  // Lives only for this call: the library clones each shape it is given, so the finished body does
  // not refer back to the definition.
  CPhysicsFixture f;
  float ox = 0, oy = 0;
  if (o->m_shape == 0) {
    if (o->m_vertexCount < 2) {
      Code_ReportError("Corrupt shape data for %s\n", ObjectName(instance));
      return;
    }
    // A circle cannot be stretched into an ellipse, so both scales must agree. The negated
    // comparison refuses NaN as well.
    if (!(std::fabs(sx - sy) < 0.0001f)) {
      Code_ReportError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                       ObjectName(instance));
      return;
    }
    // Vertex 0 holds the centre and vertex 1 the radius in its x. A radius of 16 at 0.1 metres to
    // the pixel and a scale of 2 gives 3.2 m.
    f.SetCircleShape(s * o->m_physicsVertices[1].x * sx);
    if (!f.m_shapeReady) return;
    // Negative because CPhysicsWorld_CreateBody subtracts the offset from the instance's position,
    // which puts the body at the circle's centre. It stays in pixels; the bind scales it.
    ox = -o->m_physicsVertices[0].x * sx;
    oy = -o->m_physicsVertices[0].y * sx;
  } else if (o->m_shape == 1 || o->m_shape == 2) {
    f.SetPolygonShape();
    // One negative scale reverses the winding, and AddPoint refuses anti-clockwise points, so the
    // vertices are then walked backwards. Two negative scales make a half turn and keep the order.
    const bool mirrored = sx * sy < 0;
    for (int32_t k = 0; k < o->m_vertexCount; ++k) {
      const PhysicsVertex& v = o->m_physicsVertices[mirrored ? o->m_vertexCount - 1 - k : k];
      if (!f.AddPoint(s * v.x * sx, s * v.y * sy)) break;
    }
  }
  f.m_linearDamping = o->m_linearDamping;
  f.m_angularDamping = o->m_angularDamping;
  f.m_def.isSensor = o->m_sensor;
  f.m_filter.group = int16_t(o->m_group);
  f.m_def.density = o->m_density;
  f.m_def.restitution = o->m_restitution;
  f.m_def.friction = o->m_friction;
  f.m_awake = o->m_awake;
  if (o->m_kinematic) f.m_kinematic = true;
  CPhysicsWorld_CreateBody(world, &f, instance, ox, oy, true);
}
