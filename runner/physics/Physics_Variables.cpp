// Physics_Variables: reads and writes of an instance's body in room pixels and degrees.
#include "physics/Physics_Variables.h"

#include <cmath>

#include "core/Code_Error.h"
#include "core/Timing.h"
#include "core/Value.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Header.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr double kPiDouble = 3.14159265358979323846;
constexpr int32_t kDefaultGameSpeed = 30;

bool IsInstance(CInstance* self) {
  return self != nullptr && reinterpret_cast<TdObjectBase*>(self)->m_kind == kObjInstance;
}

b2Body* BodyOf(CInstance* self) {
  return IsInstance(self) && self->m_pPhysicsObject != nullptr ? self->m_pPhysicsObject->m_body : nullptr;
}

// The scale of the current room's world; false (the read gives undefined) without one.
bool Scale(float* s) {
  const CPhysicsWorld* world = Physics_CurrentWorld();
  if (world == nullptr) return false;
  *s = world->m_scale;
  return true;
}

bool Number(RValue* result, double d) {
  RValue_InitReal(result, d);
  return true;
}

// A body read: undefined without a body.
template <typename Read>
bool BodyRead(CInstance* self, RValue* result, Read read) {
  b2Body* body = BodyOf(self);
  if (body == nullptr) {
    RValue_InitUndefined(result);
    return true;
  }
  return Number(result, read(body));
}

// A body read in room pixels: undefined without a body or a world.
template <typename Read>
bool ScaledRead(CInstance* self, RValue* result, Read read) {
  float s = 0;
  b2Body* body = BodyOf(self);
  if (body == nullptr || !Scale(&s)) {
    RValue_InitUndefined(result);
    return true;
  }
  return Number(result, read(body, s));
}

// The physics object a write goes to; null (the write reported, or for no room quietly ignored)
// when there is none. `scaled`: the row needs the world's scale.
CPhysicsObject* WriteTarget(CInstance* self, bool scaled, bool* ok) {
  *ok = false;
  if (!IsInstance(self)) {
    Code_ReportError("built in physics variables need an instance, not a struct");
    return nullptr;
  }
  if (scaled) {
    if (Run_Room == nullptr) {
      *ok = true;
      return nullptr;
    }
    if (Run_Room->m_pPhysicsWorld == nullptr) {
      Code_ReportError("Can not set any physics properties as physics has not been in this room.");
      return nullptr;
    }
  }
  if (self->m_pPhysicsObject == nullptr) {
    const CObjectDef* o = self->m_pObject;
    Code_ReportError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                     o != nullptr && o->m_name != nullptr ? o->m_name : "<undefined>");
    return nullptr;
  }
  *ok = true;
  return self->m_pPhysicsObject;
}

// What a written number must be once converted: any number (a switch), finite and not negative (a
// damping: a negative one grows the speed without bound), a place within the world's range, a speed
// of at most the world's range a second, an angle in degrees whose radians (and the degrees they read
// back as) are floats, or an angular speed in degrees a second of at most the world's range in
// radians a second (as an angular impulse may give).
enum class Accept { kAny, kMeasure, kPlace, kSpeed, kAngle, kSpin };

// A write to a body: `convert` takes the number and the world's scale to the library's units,
// `write` hands the converted number to the body. A converted number the library cannot take is
// refused, named by the variable.
template <typename Convert, typename Write>
bool BodyWrite(CInstance* self, RValue* value, bool scaled, const char* name, Accept accept, Convert convert,
               Write write) {
  bool ok = false;
  CPhysicsObject* p = WriteTarget(self, scaled, &ok);
  if (p == nullptr) return ok;
  const float s = scaled ? Run_Room->m_pPhysicsWorld->m_scale : 1.0f;
  const double given = RValue_ToReal(value);
  const float converted = convert(float(given), s);
  if (accept == Accept::kMeasure &&
      (!Physics_CheckFinite(name, "value", 0, converted, given) || !Physics_CheckNotNegative(name, "value", 0, given)))
    return false;
  if (accept == Accept::kPlace && !Physics_CheckReach(name, "value", 0, converted, given)) return false;
  if (accept == Accept::kAngle && !Physics_CheckAngle(name, "value", 0, given)) return false;
  if (accept == Accept::kSpeed || accept == Accept::kSpin) {
    const bool spin = accept == Accept::kSpin;
    // Radians a second (or metres a second), worked out in double from the float the script's number
    // becomes: degrees near the largest float give radians that are a float, but their product with pi
    // on the way is not, and a speed beyond a float is said as the number it is.
    const double exact = convert(double(float(given)), double(s));
    const double speed = spin ? exact * (kPiDouble / 180.0) : exact;
    if (!(std::fabs(speed) <= kPhysicsFastest)) {
      if (!std::isfinite(speed)) return Physics_CheckFinite(name, "value", 0, float(speed), given);
      return Physics_Refuse(name, "value", 0, "must be at most the world's range %sa second (%g %s a second), not %s "
                            "(%s %s a second)", spin ? "in radians " : "", double(kPhysicsFastest),
                            spin ? "radians" : "metres", Physics_Given(given).text, Physics_Worked(speed).text,
                            spin ? "radians" : "metres");
    }
  }
  write(p, converted);
  return true;
}

// The write of a number that keeps its unit.
template <typename Write>
bool PlainWrite(CInstance* self, RValue* value, const char* name, Accept accept, Write write) {
  return BodyWrite(self, value, false, name, accept, [](auto d, auto) { return d; }, write);
}

float GameSpeed() { return float(Physics_GameSpeed()); }

// The contact point and normal reads: the array index picks the point.
bool PointRead(CInstance* self, int32_t n, RValue* result, const char* name, bool normal, bool wantX) {
  if (Run_Room == nullptr) {
    RValue_InitUndefined(result);
    return true;
  }
  if (n == kNoArrayIndex) return BuiltinVar_ReportUnindexedRead(name);
  if (n < 0) {
    Code_ReportError("Invalid index passed to %s %d", name, n);
    return false;
  }
  const CPhysicsWorld* world = Run_Room->m_pPhysicsWorld;
  if (world == nullptr || !IsInstance(self)) {
    RValue_InitUndefined(result);
    return true;
  }
  float x = 0, y = 0;
  const bool found = normal ? world->GetCollisionNormal(self, n, &x, &y) : world->GetCollisionPoint(self, n, &x, &y);
  if (found) Number(result, wantX ? x : y);  // else it stays unset, as the table prepared it
  return true;
}

struct Row {
  const char* name;
  BuiltinVarGetter get;
  BuiltinVarSetter set;
};

const Row kRows[] = {
    {"phy_rotation",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->GetAngle() * 180.0f / kPi; }); },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_rotation", Accept::kAngle, [](CPhysicsObject* p, float d) { p->SetRotation(d); });
     }},
    {"phy_position_x",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetPosition().x / s; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_position_x", Accept::kPlace, [](float d, float s) { return d * s; },
                        [](CPhysicsObject* p, float d) { p->SetPosition(d, p->m_body->GetPosition().y); });
     }},
    {"phy_position_y",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetPosition().y / s; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_position_y", Accept::kPlace, [](float d, float s) { return d * s; },
                        [](CPhysicsObject* p, float d) { p->SetPosition(p->m_body->GetPosition().x, d); });
     }},
    {"phy_angular_velocity",
     [](CInstance* self, int32_t, RValue* r) {
       return BodyRead(self, r, [](b2Body* b) { return b->GetAngularVelocity() * 180.0f / kPi; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_angular_velocity", Accept::kSpin,
                         [](CPhysicsObject* p, float d) { p->SetAngularVelocity(d); });
     }},
    {"phy_linear_velocity_x",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetLinearVelocity().x / s; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_linear_velocity_x", Accept::kSpeed, [](auto d, auto s) { return d * s; },
                        [](CPhysicsObject* p, float d) { p->SetLinearVelocity(d, p->m_body->GetLinearVelocity().y); });
     }},
    {"phy_linear_velocity_y",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetLinearVelocity().y / s; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_linear_velocity_y", Accept::kSpeed, [](auto d, auto s) { return d * s; },
                        [](CPhysicsObject* p, float d) { p->SetLinearVelocity(p->m_body->GetLinearVelocity().x, d); });
     }},
    {"phy_speed_x",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetLinearVelocity().x / s / GameSpeed(); });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_speed_x", Accept::kSpeed,
                        [](auto d, auto s) { return d * s * decltype(d)(GameSpeed()); },
                        [](CPhysicsObject* p, float d) { p->SetLinearVelocity(d, p->m_body->GetLinearVelocity().y); });
     }},
    {"phy_speed_y",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetLinearVelocity().y / s / GameSpeed(); });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return BodyWrite(self, v, true, "phy_speed_y", Accept::kSpeed,
                        [](auto d, auto s) { return d * s * decltype(d)(GameSpeed()); },
                        [](CPhysicsObject* p, float d) { p->SetLinearVelocity(p->m_body->GetLinearVelocity().x, d); });
     }},
    {"phy_angular_damping",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->GetAngularDamping(); }); },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_angular_damping", Accept::kMeasure,
                         [](CPhysicsObject* p, float d) { p->m_body->SetAngularDamping(d); });
     }},
    {"phy_linear_damping",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->GetLinearDamping(); }); },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_linear_damping", Accept::kMeasure,
                         [](CPhysicsObject* p, float d) { p->m_body->SetLinearDamping(d); });
     }},
    {"phy_bullet",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->IsBullet() ? 1.0f : 0.0f; }); },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_bullet", Accept::kAny, [](CPhysicsObject* p, float d) { p->m_body->SetBullet(d > 0.5f); });
     }},
    {"phy_fixed_rotation",
     [](CInstance* self, int32_t, RValue* r) {
       return BodyRead(self, r, [](b2Body* b) { return b->IsFixedRotation() ? 1.0f : 0.0f; });
     },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_fixed_rotation", Accept::kAny,
                         [](CPhysicsObject* p, float d) { p->m_body->SetFixedRotation(d > 0.5f); });
     }},
    {"phy_active",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->IsEnabled() ? 1.0f : 0.0f; }); },
     [](CInstance* self, int32_t, RValue* v) {
       return PlainWrite(self, v, "phy_active", Accept::kAny, [](CPhysicsObject* p, float d) { p->m_body->SetEnabled(d > 0.5f); });
     }},
    {"phy_mass", [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->GetMass(); }); },
     nullptr},
    // About the body's origin: the library's own value already adds mass x (centre . centre).
    {"phy_inertia",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->GetInertia(); }); },
     nullptr},
    {"phy_com_x",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetWorldCenter().x / s; });
     },
     nullptr},
    {"phy_com_y",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) { return b->GetWorldCenter().y / s; });
     },
     nullptr},
    {"phy_speed",
     [](CInstance* self, int32_t, RValue* r) {
       return ScaledRead(self, r, [](b2Body* b, float s) {
         const float a = b->GetLinearVelocity().x / s / GameSpeed();
         const float c = b->GetLinearVelocity().y / s / GameSpeed();
         return std::sqrt(a * a + c * c);
       });
     },
     nullptr},
    {"phy_dynamic",
     [](CInstance* self, int32_t, RValue* r) {
       return BodyRead(self, r, [](b2Body* b) { return b->GetType() == b2_dynamicBody ? 1.0f : 0.0f; });
     },
     nullptr},
    {"phy_kinematic",
     [](CInstance* self, int32_t, RValue* r) {
       return BodyRead(self, r, [](b2Body* b) { return b->GetType() == b2_kinematicBody ? 1.0f : 0.0f; });
     },
     nullptr},
    {"phy_sleeping",
     [](CInstance* self, int32_t, RValue* r) { return BodyRead(self, r, [](b2Body* b) { return b->IsAwake() ? 0.0f : 1.0f; }); },
     nullptr},
    {"phy_position_xprevious",
     [](CInstance* self, int32_t, RValue* r) {
       float s = 0;
       if (BodyOf(self) == nullptr || !Scale(&s)) {
         RValue_InitUndefined(r);
         return true;
       }
       return Number(r, self->m_pPhysicsObject->m_prevX / s);
     },
     nullptr},
    {"phy_position_yprevious",
     [](CInstance* self, int32_t, RValue* r) {
       float s = 0;
       if (BodyOf(self) == nullptr || !Scale(&s)) {
         RValue_InitUndefined(r);
         return true;
       }
       return Number(r, self->m_pPhysicsObject->m_prevY / s);
     },
     nullptr},
    {"phy_collision_points",
     [](CInstance* self, int32_t, RValue* r) {
       const CPhysicsWorld* world = Physics_CurrentWorld();
       if (world == nullptr || !IsInstance(self)) {
         RValue_InitUndefined(r);
         return true;
       }
       return Number(r, world->GetCollisionPointCount(self));
     },
     nullptr},
    {"phy_collision_x",
     [](CInstance* self, int32_t n, RValue* r) { return PointRead(self, n, r, "phy_collision_x", false, true); }, nullptr},
    {"phy_collision_y",
     [](CInstance* self, int32_t n, RValue* r) { return PointRead(self, n, r, "phy_collision_y", false, false); }, nullptr},
    {"phy_col_normal_x",
     [](CInstance* self, int32_t n, RValue* r) { return PointRead(self, n, r, "phy_col_normal_x", true, true); }, nullptr},
    {"phy_col_normal_y",
     [](CInstance* self, int32_t n, RValue* r) { return PointRead(self, n, r, "phy_col_normal_y", true, false); }, nullptr},
};

}  // namespace

void Physics_AddVariables() {
  for (const Row& r : kRows) BuiltinVar_Add(r.name, r.get, r.set, false);
}

int32_t Physics_GameSpeed() {
  if (GameData_Header().word11 >= 2 && g_GamePacer.fps > 0.0) return int32_t(FramePacer::GetFPS(&g_GamePacer));
  return Run_Room != nullptr ? Run_Room->m_speed : kDefaultGameSpeed;
}
