// Physics_Object: fixture definitions (CPhysicsFixture), the body of one instance (CPhysicsObject),
// and the binding of a definition to an instance (CPhysicsWorld_CreateBody).
#pragma once
#include <box2d/box2d.h>

#include <cstdint>
#include <map>
#include <vector>

#include "physics/Physics_World.h"

class CInstance;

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
  void SetMassProperties(float mass, float centreX, float centreY, float inertia);

  // Fixture properties by instance fixture id: 0 and nothing done when the id is not the body's.
  float GetDensity(int32_t id) const;
  float GetFriction(int32_t id) const;
  float GetRestitution(int32_t id) const;
  void SetDensity(int32_t id, float value);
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
// Whether the library can build a convex polygon from these points (metres) without asserting.
bool Physics_PolygonFits(const b2Vec2* points, int32_t count);
// Whether a number a script gave, as the library receives it (converted to its units), is finite:
// a NaN or an infinity reaching a body turns its position into NaN from the next step. When it is
// not, reports "<what>: The <name> (argument <argument>) must be a finite number, not <value>" (no
// argument number when argument is 0) and gives false.
bool Physics_CheckFinite(const char* what, const char* name, int32_t argument, float value);
// Whether a dynamic body of this mass keeps a finite weight under the world's gravity.
bool Physics_WeightFits(const CPhysicsWorld* world, float mass);
