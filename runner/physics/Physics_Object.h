// Physics_Object: fixture definitions (CPhysicsFixture), the body of one instance (CPhysicsObject),
// and the binding of a definition to an instance (CPhysicsWorld_CreateBody).
#pragma once
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "physics/Physics_World.h"

class CInstance;

// The world's range: positions, anchors, offsets, lengths and shape sizes a script gives further than
// this many metres from the world's origin are refused. It is the library's own bound on lengths, and
// keeps the products it forms with them (a lever times a force) within a float.
constexpr float kPhysicsWorldRange = 100000.0f;
// Speeds a script gives (directly or by an impulse), and the speed two bodies meet at when a
// restitution's rebound is weighed, are held to the world's range a second.
constexpr float kPhysicsFastest = kPhysicsWorldRange;
// The heaviest body a script can make, in kilograms. The library's solvers invert small matrices built
// from the bodies' inverse masses: a contact's two-point block (its determinant goes as the square of
// an inverse mass) and a weld's three-by-three one (as the cube). At 4e20 kg the square is no longer a
// normal float, its inverse is infinite, and a box resting on its floor turns both to not a number;
// at this bound the cube is still a normal float.
constexpr float kPhysicsHeaviest = 1e9f;

enum class PhysicsShape { None, Circle, Box, Edge, Polygon, Chain };

class CPhysicsFixture {
 public:
  CPhysicsFixture();
  ~CPhysicsFixture();
  CPhysicsFixture(const CPhysicsFixture&) = delete;
  CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

  void SetCircleShape(float radius);
  void SetBoxShape(float halfWidth, float halfHeight);
  void SetEdgeShape(float x1, float y1, float x2, float y2);
  void SetPolygonShape();
  void SetChainShape(bool loop);
  bool AddPoint(float x, float y);  // metres
  // Turns the collected points into the library shape; false when they make none (reported).
  bool FinishShape(const CInstance* instance);
  const b2Shape* Shape() const;

  float m_linearDamping = 0;
  float m_angularDamping = 0;
  bool m_awake = true;
  bool m_kinematic = false;
  bool m_chainLoop = false;
  int32_t m_id = 0;
  PhysicsShape m_shape = PhysicsShape::None;
  b2Vec2* m_points = nullptr;
  int32_t m_pointCount = 0;
  int32_t m_pointCapacity = 0;
  b2FixtureDef m_def;
  PhysicsFilter m_filter;  // the group is the one the definition carries to its fixtures
  b2CircleShape m_circle;
  b2PolygonShape m_polygon;
  b2EdgeShape m_edge;
  bool m_shapeReady = false;  // the library shape is built

 private:
  void ClearShape();
  void ReservePoints(int32_t capacity);
};

// Fixtures made from the definition at offset (dx, dy) metres on the body: one, or for a chain one
// two-sided edge per segment (the library's chains collide from one side only).
// Wakes a body that sleeps (awake flag set, sleep time reset by the library).
inline void Physics_Wake(b2Body* body) {
  if (!body->IsAwake()) body->SetAwake(true);
}

// The inverses the library keeps of a body's mass and of its inertia about its centre of mass (0 for
// a body that does not move or turn).
inline float Physics_InverseMass(const b2Body* body) {
  const float mass = body->GetMass();
  return body->GetType() == b2_dynamicBody && mass > 0 ? 1.0f / mass : 0.0f;
}
inline float Physics_InverseInertia(const b2Body* body) {
  if (body->GetType() != b2_dynamicBody || body->IsFixedRotation()) return 0;
  const b2Vec2 c = body->GetLocalCenter();
  const float inertia = body->GetInertia() - body->GetMass() * b2Dot(c, c);
  return inertia > 0 ? 1.0f / inertia : 0.0f;
}

class CPhysicsObject {
 public:
  CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, int32_t slot);
  // Destroys the body (with its fixtures) when the world still exists.
  ~CPhysicsObject();
  CPhysicsObject(const CPhysicsObject&) = delete;
  CPhysicsObject& operator=(const CPhysicsObject&) = delete;

  int32_t AddFixture(b2Fixture* first, b2Fixture* last);  // a run of the body's newest fixtures
  bool RemoveFixture(int32_t id);
  b2Fixture* FindFixture(int32_t id) const;

  // Body control: metres, degrees as given (no sign change).
  void SetPosition(float x, float y);
  void SetRotation(float degrees);
  void SetLinearVelocity(float vx, float vy);
  void SetAngularVelocity(float degreesPerSecond);
  // Why the library cannot take these mass properties (metres) on this body, with the argument of
  // physics_mass_properties at fault (1 mass, 4 inertia); null when it can.
  const char* MassPropertiesFault(float mass, float centreX, float centreY, float inertia, int32_t* argument) const;
  void SetMassProperties(float mass, float centreX, float centreY, float inertia);

  // Fixture properties by instance fixture id: 0 and nothing done when the id is not the body's.
  float GetDensity(int32_t id) const;
  float GetFriction(int32_t id) const;
  float GetRestitution(int32_t id) const;
  // Null when set (or the id is not the body's), else why the density was refused.
  const char* SetDensity(int32_t id, float value);
  void SetFriction(int32_t id, float value);
  void SetRestitution(int32_t id, float value);

  // Forces, impulses and torques act on dynamic bodies only (woken first); points in metres, world or
  // body-local as named.
  // Inline: scripts call it many times a frame. The library's own call does the rest: only a dynamic
  // body, woken first.
  void ApplyForce(float x, float y, float fx, float fy) { m_body->ApplyForce(b2Vec2(fx, fy), b2Vec2(x, y), true); }
  void ApplyImpulse(float x, float y, float ix, float iy);
  void ApplyLocalForce(float x, float y, float fx, float fy);
  void ApplyLocalImpulse(float x, float y, float ix, float iy);
  void ApplyAngularImpulse(float impulse);
  void ApplyTorque(float torque);

  // What a push makes the library form beyond what it can carry: a force or an impulse (vx, vy) at a
  // point (x, y), in metres, world or body-local as given. Gives the argument at fault (3 for the x
  // part, 4 for the y part) and says what it gives (`product`), or 0 when it can. The lever times the
  // push (the torque or angular impulse) must be a float, and so must what a force gives the speeds in
  // the step (over the mass and the inertia); the speeds an impulse leaves the body with are held to
  // the world's range a second, as a speed set directly is, and its angular speed to that many radians
  // a second.
  int32_t PushFault(float x, float y, float vx, float vy, bool local, bool impulse, const char** product) const;
  // The common case of PushFault, without a division; false does not refuse, PushFault then decides.
  // A force: its torque is a float and neither it nor its torque is a float's largest times the mass
  // (the inertia) about the centre. An impulse: within the speeds' slack times the mass (the inertia).
  // A body that does not turn takes any finite torque.
  bool PushIsPlain(float x, float y, float vx, float vy, bool local, bool impulse) const {
    constexpr float kLargest = 3.0e38f;
    if (m_body->GetType() != b2_dynamicBody) [[unlikely]]
      return true;
    const b2Vec2 p = local ? m_body->GetWorldPoint(b2Vec2(x, y)) : b2Vec2(x, y);
    const b2Vec2 v = local ? m_body->GetWorldVector(b2Vec2(vx, vy)) : b2Vec2(vx, vy);
    const b2Vec2 r = p - m_body->GetWorldCenter();
    const float turn = r.x * v.y - r.y * v.x;
    const float mass = m_body->GetMass();
    const b2Vec2 c = m_body->GetLocalCenter();
    const float inertia = m_body->GetInertia() - mass * b2Dot(c, c);
    float slack = kLargest, spin = kLargest;
    if (impulse) {
      const b2Vec2 speed = m_body->GetLinearVelocity();
      slack = kPhysicsFastest - std::max(std::fabs(speed.x), std::fabs(speed.y));
      spin = kPhysicsFastest - std::fabs(m_body->GetAngularVelocity());
    }
    return std::isfinite(turn) && std::fabs(v.x) <= slack * mass && std::fabs(v.y) <= slack * mass &&
           (std::fabs(turn) <= spin * inertia || m_body->IsFixedRotation());
  }
  // Whether a torque keeps what it gives the angular speed in the step (over the inertia) a float, and
  // an angular impulse the angular speed it leaves within the world's range in radians a second.
  bool TurnFits(float value, bool impulse) const {
    if (m_body->GetType() != b2_dynamicBody) return true;
    const float spin = InverseInertia() * value;
    return impulse ? std::fabs(m_body->GetAngularVelocity() + spin) <= kPhysicsFastest : std::isfinite(spin);
  }
  float InverseMass() const { return Physics_InverseMass(m_body); }
  float InverseInertia() const { return Physics_InverseInertia(m_body); }

  CPhysicsWorld* m_world;
  b2Body* m_body;
  // The world's scale (metres per pixel), kept here by CPhysicsWorld::SetScale: the builtins that
  // scripts call many times a frame read it beside the body, not through the world.
  float m_scale;
  float m_offsetX;
  float m_offsetY;
  float m_prevX;
  float m_prevY;
  int32_t m_slot;
  int32_t m_nextFixtureId = 0;
  // Script fixture id to its library fixtures (more than one for a chain).
  std::map<int32_t, std::vector<b2Fixture*>> m_fixtures;
  bool m_reportedNotFinite = false;  // the step has said once that the body is not a number
  CPhysicsObject* m_next = nullptr;  // the world's list
  CPhysicsObject* m_prev = nullptr;
};

// Whether A's fixtures placed at (x, y) metres and angle radians overlap B's where B is; false when
// either has no body. Only the first child of a chain takes part.
bool Physics_TestOverlap(const CInstance* a, const CInstance* b, float x, float y, float angle);


// Binds a fixture definition to an instance in a world (ox, oy in pixels); the instance fixture id,
// or -1 when nothing was bound (reported).
int32_t CPhysicsWorld_CreateBody(CPhysicsWorld* world, CPhysicsFixture* fixture, CInstance* instance, float ox,
                                 float oy, bool objectDefined);

// The instance's body from its object's physics settings (nothing without a world or a sprite).
void Physics_CreateObjectBody(CInstance* instance, CRoom* room);
void Physics_FreeObject(CPhysicsObject* object);
// Whether a box of these half-sizes (metres, either sign) keeps an area the library accepts.
bool Physics_BoxFits(float halfWidth, float halfHeight);
// Whether the library can build a convex polygon from these points (metres) without asserting.
bool Physics_PolygonFits(const b2Vec2* points, int32_t count);
// The checks of the numbers a script gives, each as the library receives it (converted to its units).
// A refusal is reported as "<what>: The <name> (argument <argument>) <why>" (no argument number when
// argument is 0: a phy_* variable) and the check gives false.
//
// Reports "<what>: The <name> (argument <argument>) " followed by the formatted text; false.
bool Physics_Refuse(const char* what, const char* name, int32_t argument, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A number as a refusal prints it (with "%s"). What the script gave is printed as the double it is, in
// the fewest digits (six at least) that read back as it: 1000001 stays 1000001 and 1e300 stays
// 1e+300, where "%g" of the float it became would say 1e+06 and inf. What the runner worked out from
// it (metres, radians, a mass) is said as that float, in the same way.
struct PhysicsNumberText {
  char text[32];
};
PhysicsNumberText Physics_Given(double value);
PhysicsNumberText Physics_Converted(float value);
// What the runner worked out in double from floats (a speed in radians, a pull): as the float it is
// when it is one, else in a float's eight digits (1e+38 pixels a step is 6.0000002e+38 metres a
// second, not inf).
PhysicsNumberText Physics_Worked(double value);
// A number (given: the script's double; value: the float the library receives) that is not finite: a
// NaN or an infinity reaching a body turns its position into NaN from the next step.
bool Physics_CheckFinite(const char* what, const char* name, int32_t argument, float value, double given);
// A place or length in metres (given: the script's number) within the world's range.
bool Physics_CheckReach(const char* what, const char* name, int32_t argument, float metres, double given);
// A finite number (given: the script's double) whose product with the library's own numbers
// (`product`, named by `productName`) goes beyond a float.
bool Physics_CheckProduct(const char* what, const char* name, int32_t argument, double given, float product,
                          const char* productName);
// A number that must not be negative (a damping, a density, a spring's frequency or damping ratio).
bool Physics_CheckNotNegative(const char* what, const char* name, int32_t argument, double given);
// An angle in degrees that becomes radians (degrees x pi / 180, in single precision, as the bodies
// take it) and reads back in degrees: both must stay floats.
bool Physics_CheckAngle(const char* what, const char* name, int32_t argument, double given);
// Whether the fixture's shape (when it has one) at this density gives a body a mass the library can
// hold; a shape set later is weighed when the fixture is bound.
bool Physics_FixtureDensityFits(const CPhysicsFixture* fixture, float density);
// Whether a dynamic body of this mass keeps a finite weight under the world's gravity.
bool Physics_WeightFits(const CPhysicsWorld* world, float mass);
