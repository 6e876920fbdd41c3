// Physics_Joint: the joint table, the creation of each kind and the value codes.
#include "physics/Physics_Joint.h"

#include <cmath>
#include <map>
#include <unordered_map>

#include "core/Console.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegrees = 180.0f / kPi;
constexpr float kRadians = kPi / 180.0f;
constexpr float kLongest = 100000.0f * b2_lengthUnitsPerMeter;  // the library's own bound on lengths

// Ids start at 1 and are never given out again.
int32_t g_nextJointId = 1;
// Owns the records: an entry leaves this map only as its record is deleted. It holds the joints of
// all worlds together. g_jointIds is the way back from a library joint to its id, and the two must
// be filled and emptied together, or a lookup would start from a dangling address.
std::map<int32_t, CPhysicsJoint*> g_joints;
std::unordered_map<const b2Joint*, int32_t> g_jointIds;

// The one way into the tables for every Create function. Both bodies are woken because the library
// does not do so when it creates a joint, and a sleeping pair would not react to it. The
// definition has no field for frequency or damping ratio, so they are stored on the record first
// and ApplySpring then turns them into stiffness and damping. A frequency left at 0 means no
// spring.
int32_t Enter(CPhysicsWorld* world, const b2JointDef& def, int32_t kind, float frequency = 0, float ratio = 0) {
  Physics_Wake(def.bodyA);
  Physics_Wake(def.bodyB);
  b2Joint* joint = world->m_world->CreateJoint(&def);
  const int32_t id = g_nextJointId++;
  auto* record = new CPhysicsJoint(world, joint, id, kind);
  record->m_frequency = frequency;
  record->m_dampingRatio = ratio;
  g_joints[id] = record;
  g_jointIds[joint] = id;
  if (kind == kJointDistance || kind == kJointWheel || kind == kJointWeld) record->ApplySpring();
  return id;
}

// A speed of zero or less gives 0 instead of a division by zero. GetValue hands the result to the
// library, which multiplies its stored impulses by it, so the reaction and motor force codes then
// read 0.
float InverseStep(const CPhysicsWorld* world) {
  return world->m_updateSpeed > 0 ? 1.0f / float(world->m_updateSpeed) : 0.0f;
}

void WakeBodies(b2Joint* joint) {
  Physics_Wake(joint->GetBodyA());
  Physics_Wake(joint->GetBodyB());
}

}  // namespace

// ---- the table ----

CPhysicsJoint* PhysicsJoint_Find(int32_t id) {
  auto it = g_joints.find(id);
  return it != g_joints.end() ? it->second : nullptr;
}

// Gives null for a joint that was never entered or is already forgotten. The two loops that empty
// a body or a world rely on that to step over such joints.
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint) {
  auto it = g_jointIds.find(joint);
  return it != g_jointIds.end() ? PhysicsJoint_Find(it->second) : nullptr;
}

// Frees the record without calling DestroyJoint, so it suits a joint whose library side is
// destroyed by other means. An unknown joint is ignored, which makes a second call harmless.
void PhysicsJoint_Forget(const b2Joint* joint) {
  auto it = g_jointIds.find(joint);
  if (it == g_jointIds.end()) return;
  auto record = g_joints.find(it->second);
  if (record != g_joints.end()) {
    delete record->second;
    g_joints.erase(record);
  }
  g_jointIds.erase(it);
}

// Removes the joint from both tables, then from the library, then frees the record, which is
// needed until the end for its world pointer. Returns false for an unknown id.
bool PhysicsJoint_Delete(int32_t id) {
  CPhysicsJoint* record = PhysicsJoint_Find(id);
  if (record == nullptr) return false;
  // A gear joint holds the joints it couples: it goes before either of them.
  if (record->m_kind == kJointRevolute || record->m_kind == kJointPrismatic) {
    // The recursive call erases the map entry the inner loop stands on, so the loop breaks off and
    // the search restarts until a pass finds no gear. The recursion is one level deep, since a
    // gear is neither revolute nor prismatic and skips this block.
    for (bool found = true; found;) {
      found = false;
      for (auto& [gearId, gear] : g_joints) {
        if (gear->m_kind != kJointGear) continue;
        auto* g = static_cast<b2GearJoint*>(gear->m_joint);
        if (g->GetJoint1() != record->m_joint && g->GetJoint2() != record->m_joint) continue;
        PhysicsJoint_Delete(gearId);
        found = true;
        break;
      }
    }
  }
  b2Joint* joint = record->m_joint;
  g_jointIds.erase(joint);
  g_joints.erase(id);
  record->m_world->m_world->DestroyJoint(joint);
  delete record;
  return true;
}

void PhysicsJoint_DeleteBodyJoints(b2Body* body) {
  for (bool found = true; found;) {
    found = false;
    // The edge is stored inside the joint it belongs to, so after a deletion neither e nor e->next
    // may be read. Each restart follows at least one removal, so the outer loop ends.
    for (b2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
      if (CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(e->joint)) {
        PhysicsJoint_Delete(record->m_id);  // may take a gear off the list too: start again
        found = true;
        break;
      }
    }
  }
}

// Walks the world's own list because the id table mixes worlds. Deleting one joint can also
// destroy gears elsewhere in the list, so a saved next pointer could dangle; the walk restarts
// from the head instead.
void PhysicsJoint_DeleteWorldJoints(b2World* world) {
  for (bool found = true; found;) {
    found = false;
    for (b2Joint* j = world->GetJointList(); j != nullptr; j = j->GetNext()) {
      if (CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(j)) {
        PhysicsJoint_Delete(record->m_id);
        found = true;
        break;
      }
    }
  }
}

// ---- creation ----

int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                    bool collide) {
  // Anchors are world points, and Initialize measures the length between them: (0,0) and (3,4)
  // give 5. No frequency is passed, so the joint starts rigid and becomes a spring only when code
  // 18 is written.
  b2DistanceJointDef def;
  def.Initialize(a, b, anchorA, anchorB);
  def.minLength = def.maxLength = def.length;
  def.collideConnected = collide;
  return Enter(world, def, kJointDistance);
}

int32_t PhysicsJoint_CreateRope(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchorA, b2Vec2 anchorB,
                                float maxLength, bool collide) {
  // A rope is a library distance joint with no stiffness and a range from 0 to maxLength, so it
  // pulls only when taut. Its separate kind keeps it away from ApplySpring, which would pin both
  // ends of the range to one length.
  b2DistanceJointDef def;
  def.bodyA = a;
  def.bodyB = b;
  def.localAnchorA = a->GetLocalPoint(anchorA);
  def.localAnchorB = b->GetLocalPoint(anchorB);
  def.minLength = 0;
  def.maxLength = maxLength;
  def.length = maxLength;
  def.stiffness = 0;
  def.damping = 0;
  def.collideConnected = collide;
  return Enter(world, def, kJointRope);
}

int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float lower,
                                    float upper, bool limit, float maxTorque, float speed, bool motor, bool collide) {
  // The limits are in radians here, while codes 19 and 20 use degrees. They are measured from the
  // angle between the bodies at creation, which Initialize stores as the zero position, and lower
  // must not exceed upper.
  b2RevoluteJointDef def;
  def.Initialize(a, b, anchor);
  def.lowerAngle = lower;
  def.upperAngle = upper;
  def.enableLimit = limit;
  def.enableMotor = motor;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.collideConnected = collide;
  return Enter(world, def, kJointRevolute);
}

int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, b2Vec2 axis,
                                     float lower, float upper, bool limit, float maxForce, float speed, bool motor,
                                     bool collide) {
  // Anchor and axis are given in world space; Initialize converts them to the bodies' own frames,
  // so the axis turns with body a afterwards. Limits are in metres along it, from the starting
  // position.
  b2PrismaticJointDef def;
  def.Initialize(a, b, anchor, axis);
  def.lowerTranslation = lower;
  def.upperTranslation = upper;
  def.enableLimit = limit;
  def.enableMotor = motor;
  def.maxMotorForce = maxForce;
  def.motorSpeed = speed;
  def.collideConnected = collide;
  return Enter(world, def, kJointPrismatic);
}

int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 groundA, b2Vec2 groundB,
                                  b2Vec2 localA, b2Vec2 localB, float ratio, bool collide) {
  b2PulleyJointDef def;
  // Initialize expects world anchors, hence the conversion of the two local ones; the ground
  // points are world points already. The joint keeps lengthA + ratio * lengthB constant: with
  // ratio 2 and lengths 4 and 3 the sum is 10, so shortening A by 2 lets B grow by 1. The ratio
  // must be above zero.
  def.Initialize(a, b, groundA, groundB, a->GetWorldPoint(localA), b->GetWorldPoint(localB), ratio);
  def.collideConnected = collide;
  return Enter(world, def, kJointPulley);
}

int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, b2Vec2 axis, bool motor,
                                 float maxTorque, float speed, float frequency, float ratio, bool collide) {
  b2WheelJointDef def;
  def.Initialize(a, b, anchor, axis);
  def.enableMotor = motor;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.collideConnected = collide;
  // With frequency 0 the wheel has no suspension spring and slides freely along the axis, unlike
  // the distance and weld kinds, which become rigid.
  return Enter(world, def, kJointWheel, frequency, ratio);
}

int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float referenceAngle,
                                float frequency, float ratio, bool collide) {
  b2WeldJointDef def;
  def.Initialize(a, b, anchor);
  // Must come after Initialize, which fills in the bodies' current relative angle. The given
  // angle, in radians, replaces it, so bodies that stand at another angle are turned towards it.
  def.referenceAngle = referenceAngle;
  def.collideConnected = collide;
  return Enter(world, def, kJointWeld, frequency, ratio);
}

int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* world, b2Body* a, b2Body* b, b2Vec2 anchor, float maxForce,
                                    float maxTorque, bool collide) {
  b2FrictionJointDef def;
  def.Initialize(a, b, anchor);
  // The library takes neither a negative nor an unbounded maximum.
  def.maxForce = std::isfinite(maxForce) && maxForce > 0 ? maxForce : 0;
  def.maxTorque = std::isfinite(maxTorque) && maxTorque > 0 ? maxTorque : 0;
  def.collideConnected = collide;
  return Enter(world, def, kJointFriction);
}

int32_t PhysicsJoint_CreateGear(CPhysicsWorld* world, b2Body* a, b2Body* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                float ratio) {
  // The library can couple only these two kinds. The test comes before Enter, so a refusal wakes
  // nothing and uses up no id; -1 cannot be mistaken for an id, as those start at 1.
  auto coupled = [](const CPhysicsJoint* j) { return j->m_kind == kJointRevolute || j->m_kind == kJointPrismatic; };
  if (!coupled(j1) || !coupled(j2)) return -1;
  b2GearJointDef def;
  def.bodyA = a;
  def.bodyB = b;
  def.joint1 = j1->m_joint;
  def.joint2 = j2->m_joint;
  def.ratio = ratio;
  def.collideConnected = false;
  return Enter(world, def, kJointGear);
}

// ---- values ----

bool PhysicsJoint_SpringFits(int32_t kind, const b2Body* a, const b2Body* b, float frequency, float ratio,
                             bool* frequencyAtFault) {
  // Without a positive frequency, or for a kind that has no spring, there is nothing to compute.
  // The negated test also lets NaN through here, as ApplySpring treats it as no spring too.
  // frequencyAtFault is left unwritten on this path.
  if (!(frequency > 0) || (kind != kJointDistance && kind != kJointWheel && kind != kJointWeld)) return true;
  float stiffness = 0, damping = 0;
  if (kind == kJointWeld)
    b2AngularStiffness(stiffness, damping, frequency, ratio, a, b);
  else
    b2LinearStiffness(stiffness, damping, frequency, ratio, a, b);
  *frequencyAtFault = !std::isfinite(stiffness) || std::fabs(ratio) <= 1.0f;
  // Stiffness grows with the square of the frequency and damping with frequency times ratio, so
  // large inputs can overflow a float. For a mass of 1, frequency 1 and ratio 0.5, stiffness is
  // about 39.5 and damping about 6.28.
  return std::isfinite(stiffness) && std::isfinite(damping);
}

// Rebuilds the library's stiffness and damping from the stored frequency and ratio and the bodies'
// mass at the time of the call. It must run again after either stored value or a distance joint's
// length changes. It can be repeated freely, as it derives everything afresh.
void CPhysicsJoint::ApplySpring() {
  b2Body* a = m_joint->GetBodyA();
  b2Body* b = m_joint->GetBodyB();
  float stiffness = 0, damping = 0;
  switch (m_kind) {
    case kJointDistance: {
      auto* j = static_cast<b2DistanceJoint*>(m_joint);
      if (m_frequency > 0) b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
      j->SetStiffness(stiffness);
      j->SetDamping(damping);
      // A spring swings freely about its length; without one the joint holds the length exactly.
      j->SetMaxLength(kLongest);
      // The library clamps a new minimum to the current maximum, which is why the maximum was
      // raised first. Taking a rigid joint from length 2 to 5 without that would leave the minimum
      // at 2, and the joint would slide between 2 and 5.
      j->SetMinLength(m_frequency > 0 ? 0 : j->GetLength());
      j->SetMaxLength(m_frequency > 0 ? kLongest : j->GetLength());
      break;
    }
    case kJointWheel:
      if (m_frequency > 0) b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
      static_cast<b2WheelJoint*>(m_joint)->SetStiffness(stiffness);
      static_cast<b2WheelJoint*>(m_joint)->SetDamping(damping);
      break;
    case kJointWeld:
      // A weld's spring acts on the angle, so this uses rotational inertia where the other two use
      // mass. Zero stiffness makes the weld rigid.
      if (m_frequency > 0) b2AngularStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
      static_cast<b2WeldJoint*>(m_joint)->SetStiffness(stiffness);
      static_cast<b2WeldJoint*>(m_joint)->SetDamping(damping);
      break;
    default: break;
  }
}

void CPhysicsJoint::EnableMotor(bool enable) {
  switch (m_kind) {
    case kJointRevolute: WakeBodies(m_joint); static_cast<b2RevoluteJoint*>(m_joint)->EnableMotor(enable); break;
    case kJointPrismatic: WakeBodies(m_joint); static_cast<b2PrismaticJoint*>(m_joint)->EnableMotor(enable); break;
    case kJointWheel: WakeBodies(m_joint); static_cast<b2WheelJoint*>(m_joint)->EnableMotor(enable); break;
    default: break;
  }
}

// Reads one value by code; a code that does not apply to the joint's kind gives 0. Positions,
// lengths and translations are divided by the world scale, so at scale 0.1 a length of 2.5 metres
// reads as 25. Forces, torques and speeds stay in the library's units.
float CPhysicsJoint::GetValue(int32_t code) const {
  const float inverse = 1.0f / m_world->m_scale;
  const float invDt = InverseStep(m_world);
  // m_kind is the only check behind these casts, so it must match the type the joint was created
  // with. Each pointer is null for other kinds, and the cases below test it.
  auto* revolute = m_kind == kJointRevolute ? static_cast<b2RevoluteJoint*>(m_joint) : nullptr;
  auto* prismatic = m_kind == kJointPrismatic ? static_cast<b2PrismaticJoint*>(m_joint) : nullptr;
  auto* wheel = m_kind == kJointWheel ? static_cast<b2WheelJoint*>(m_joint) : nullptr;
  auto* distance =
      m_kind == kJointDistance || m_kind == kJointRope ? static_cast<b2DistanceJoint*>(m_joint) : nullptr;
  auto* pulley = m_kind == kJointPulley ? static_cast<b2PulleyJoint*>(m_joint) : nullptr;
  auto* friction = m_kind == kJointFriction ? static_cast<b2FrictionJoint*>(m_joint) : nullptr;
  const bool spring = m_kind == kJointDistance || m_kind == kJointWheel || m_kind == kJointWeld;
  switch (code) {
    case 0: return m_joint->GetAnchorA().x * inverse;
    case 1: return m_joint->GetAnchorA().y * inverse;
    case 2: return m_joint->GetAnchorB().x * inverse;
    case 3: return m_joint->GetAnchorB().y * inverse;
    case 4: return m_joint->GetReactionForce(invDt).x;
    case 5: return m_joint->GetReactionForce(invDt).y;
    case 6: return m_joint->GetReactionTorque(invDt);
    case 7:
      if (revolute) return revolute->GetMotorSpeed();
      if (prismatic) return prismatic->GetMotorSpeed();
      if (wheel) return wheel->GetMotorSpeed();
      return 0;
    case 8:
      // Returned in radians, while the limits in codes 19 and 20 are converted to degrees.
      if (revolute) return revolute->GetJointAngle();
      if (m_kind == kJointWeld) return static_cast<b2WeldJoint*>(m_joint)->GetReferenceAngle();
      return 0;
    case 9:
      if (revolute) return revolute->GetMotorTorque(invDt);
      if (wheel) return wheel->GetMotorTorque(invDt);
      return 0;
    case 10:
      if (revolute) return revolute->GetMaxMotorTorque();
      if (wheel) return wheel->GetMaxMotorTorque();
      return 0;
    case 11:
      if (prismatic) return prismatic->GetJointTranslation() * inverse;
      if (wheel) return wheel->GetJointTranslation() * inverse;
      return 0;
    case 12:
      if (prismatic) return prismatic->GetJointSpeed();
      if (wheel) return wheel->GetJointLinearSpeed();
      return 0;
    case 13: return prismatic ? prismatic->GetMotorForce(invDt) : 0;
    case 14: return prismatic ? prismatic->GetMaxMotorForce() : 0;
    case 15:
      // Tests the kind and not the pointer, because distance is also set for a rope, whose length
      // is read through code 22.
      if (m_kind == kJointDistance) return distance->GetLength() * inverse;
      if (pulley) return pulley->GetLengthA() * inverse;
      return 0;
    case 16: return pulley ? pulley->GetLengthB() * inverse : 0;
    // Read from the record, since the library keeps only the derived stiffness and damping.
    case 17: return spring ? m_dampingRatio : 0;
    case 18: return spring ? m_frequency : 0;
    case 19: return revolute ? revolute->GetLowerLimit() * kDegrees : 0;
    case 20: return revolute ? revolute->GetUpperLimit() * kDegrees : 0;
    case 21: return revolute && revolute->IsLimitEnabled() ? 1 : 0;
    case 22: return m_kind == kJointRope ? distance->GetMaxLength() * inverse : 0;
    case 23: return friction ? friction->GetMaxTorque() : 0;
    case 24: return friction ? friction->GetMaxForce() : 0;
    default: return 0;
  }
}

// Writes one value by code. Codes that only report state, such as anchors and reactions, and codes
// that do not fit the kind are ignored. The original double is kept beside the float so that a
// refusal can print what was given.
void CPhysicsJoint::SetValue(int32_t code, double given) {
  const float value = float(given);
  auto* revolute = m_kind == kJointRevolute ? static_cast<b2RevoluteJoint*>(m_joint) : nullptr;
  auto* prismatic = m_kind == kJointPrismatic ? static_cast<b2PrismaticJoint*>(m_joint) : nullptr;
  auto* wheel = m_kind == kJointWheel ? static_cast<b2WheelJoint*>(m_joint) : nullptr;
  auto* friction = m_kind == kJointFriction ? static_cast<b2FrictionJoint*>(m_joint) : nullptr;
  const bool spring = m_kind == kJointDistance || m_kind == kJointWheel || m_kind == kJointWeld;
  // The library asserts on limits in the wrong order and on negative friction maxima: such writes are
  // refused here.
  auto limits = [&](float lower, float upper) {
    // Written as a negation so that NaN is refused too. As each write is checked against the other
    // limit, order matters: to move from 0..45 to 90..180 degrees, set the upper limit first,
    // since a lower limit of 90 is refused while the upper is still 45.
    if (!(lower <= upper)) {
      // The limit set is said as given, the other as the joint holds it.
      DebugConsole->Output("Joint %d: lower angle limit %s above upper limit %s ignored\n", m_id,
                           (code == 19 ? Physics_Given(given) : Physics_Converted(lower * kDegrees)).text,
                           (code == 20 ? Physics_Given(given) : Physics_Converted(upper * kDegrees)).text);
      return;
    }
    revolute->SetLimits(lower, upper);
  };
  // An unusable friction maximum leaves the old one in place, whereas creation replaces it with 0.
  const bool usableMaximum = std::isfinite(value) && value >= 0;
  switch (code) {
    case 7:
      if (!revolute && !prismatic && !wheel) return;
      WakeBodies(m_joint);
      if (revolute) revolute->SetMotorSpeed(value);
      if (prismatic) prismatic->SetMotorSpeed(value);
      if (wheel) wheel->SetMotorSpeed(value);
      return;
    case 10:
      if (revolute) revolute->SetMaxMotorTorque(value);
      if (wheel) wheel->SetMaxMotorTorque(value);
      return;
    case 14:
      if (prismatic) prismatic->SetMaxMotorForce(value);
      return;
    case 15:
      if (m_kind != kJointDistance) return;
      static_cast<b2DistanceJoint*>(m_joint)->SetLength(value);  // metres, unconverted
      // A rigid joint holds its length through equal minimum and maximum, so both must be moved to
      // the new length.
      ApplySpring();
      return;
    case 17:
      if (!spring) return;
      m_dampingRatio = value;
      ApplySpring();
      return;
    case 18:
      if (!spring) return;
      m_frequency = value;
      ApplySpring();
      return;
    case 19:
      if (revolute) limits(value * kRadians, revolute->GetUpperLimit());
      return;
    case 20:
      if (revolute) limits(revolute->GetLowerLimit(), value * kRadians);
      return;
    case 21:
      if (revolute) revolute->EnableLimit(value > 0.5f);
      return;
    case 22:
      if (m_kind == kJointRope) static_cast<b2DistanceJoint*>(m_joint)->SetMaxLength(value);  // metres
      return;
    case 23:
      if (friction && usableMaximum) friction->SetMaxTorque(value);
      return;
    case 24:
      if (friction && usableMaximum) friction->SetMaxForce(value);
      return;
    default: return;
  }
}
