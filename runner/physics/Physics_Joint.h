// Physics_Joint: joints between two instances' bodies, kept in one global table by script id, and
// their value codes.
//
// The library has no rope joint: a rope is a distance joint with minimum length 0 and maximum length
// the rope's, recorded as kind 10. Distance, wheel and weld joints take a stiffness and damping in
// place of a frequency and damping ratio: the record keeps the script's frequency and ratio (codes 18
// and 17) and turns them into the library's values on every change. A distance joint without a
// frequency is rigid (its minimum and maximum lengths are its length).
//
// Kept as scripts expect them: code 15 reads in pixels but writes metres, code 22 likewise, pulley
// local anchors are taken in metres, and joint angle limits take no sign change while body angles do.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;
class CPhysicsObject;

enum PhysicsJointKind : int32_t {
  kJointRevolute = 1,
  kJointPrismatic = 2,
  kJointDistance = 3,
  kJointPulley = 4,
  kJointGear = 6,
  kJointWheel = 7,
  kJointWeld = 8,
  kJointFriction = 9,
  kJointRope = 10,
};

class CPhysicsJoint {
 public:
  CPhysicsJoint(CPhysicsWorld* world, b2Joint* joint, int32_t id, int32_t kind)
      : m_world(world), m_joint(joint), m_id(id), m_kind(kind) {}

  void EnableMotor(bool enable);
  float GetValue(int32_t code) const;
  void SetValue(int32_t code, double given);  // the script's number, a float from here on
  // The library's stiffness and damping (and a distance joint's limits) from the kept frequency,
  // ratio and length.
  void ApplySpring();

  CPhysicsWorld* m_world;
  b2Joint* m_joint;
  int32_t m_id;
  int32_t m_kind;
  float m_frequency = 0;
  float m_dampingRatio = 0;
};

// The record of a script id, or null.
CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint);
// Destroys the joint (and first any gear joint built on it) and frees its record; false without one.
bool PhysicsJoint_Delete(int32_t id);
// Every joint attached to the body, through the table.
void PhysicsJoint_DeleteBodyJoints(b2Body* body);
// Every joint of the library world, through the table.
void PhysicsJoint_DeleteWorldJoints(b2World* world);
// The library destroyed the joint itself: its record goes, its id then names no joint.
void PhysicsJoint_Forget(const b2Joint* joint);

// Creation on the world (both bodies woken, the joint entered into the table); the new id. Positions
// are metres, angles radians. The bodies must be distinct (the callers check).
int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                    bool collide);
int32_t PhysicsJoint_CreateRope(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                float maxLength, bool collide);
int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float lower,
                                    float upper, bool limit, float maxTorque, float speed, bool motor, bool collide);
int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, b2Vec2 axis,
                                     float lower, float upper, bool limit, float maxForce, float speed, bool motor,
                                     bool collide);
int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 groundA, b2Vec2 groundB,
                                  b2Vec2 localA, b2Vec2 localB, float ratio, bool collide);
int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, b2Vec2 axis, bool motor,
                                 float maxTorque, float speed, float frequency, float ratio, bool collide);
int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float referenceAngle,
                                float frequency, float ratio, bool collide);
int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float maxForce,
                                    float maxTorque, bool collide);
// -1 when either joint is not revolute or prismatic.
int32_t PhysicsJoint_CreateGear(CPhysicsWorld* world, b2Body* a, b2Body* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                float ratio);

// Whether a spring of this frequency and damping ratio on a joint of this kind between the two bodies
// keeps the stiffness and damping the library is given (ApplySpring) floats; when not, *frequency
// says whether the frequency (else the damping ratio) is at fault.
bool PhysicsJoint_SpringFits(int32_t kind, const b2Body* a, const b2Body* b, float frequency, float ratio,
                             bool* frequencyAtFault);
