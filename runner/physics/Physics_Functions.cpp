// Physics_Functions: the physics builtins over the current room's world.
#include "physics/Physics_Functions.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <map>
#include <memory>
#include <string_view>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Value.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_DebugDraw.h"
#include "physics/Physics_Joint.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Variables.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadians = kPi / 180.0f;
constexpr uint32_t kSkipped = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy;

constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";

std::map<int32_t, std::unique_ptr<CPhysicsFixture>> g_fixtures;

#define PHYSICS_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args)

void SetReal(RValue* result, double value) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, value);
}

// Physics_CurrentWorld, here where the builtins' common path can inline it.
CPhysicsWorld* World() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

// The world, or null after report W.
CPhysicsWorld* NeedWorld() {
  CPhysicsWorld* world = World();
  if (world == nullptr) Code_ReportError("%s", kNoWorld);
  return world;
}

// The room's world, or null after report R (no room) or W (no world).
CPhysicsWorld* NeedRoomWorld() {
  if (Run_Room == nullptr) {
    Code_ReportError("%s", kNoRoom);
    return nullptr;
  }
  return NeedWorld();
}

CInstance* AsInstance(TdObjectBase* o) {
  return o != nullptr && o->m_kind == kObjInstance ? static_cast<CInstance*>(o) : nullptr;
}

// The caller's body: none when the caller is not an instance (a struct's method, a with-block
// over a struct), which has no body field to read.
inline CPhysicsObject* BodyOfSelf(CInstance* self) {
  CInstance* instance = AsInstance(self);
  return instance != nullptr ? instance->m_pPhysicsObject : nullptr;
}

// The calling instance's body, or null after report I (then W when the room has no world).
CPhysicsObject* NeedBody(CInstance* self, bool needWorld = true) {
  CPhysicsObject* body = BodyOfSelf(self);
  if (body == nullptr) {
    Code_ReportError("%s", kNoBody);
    return nullptr;
  }
  if (needWorld && NeedWorld() == nullptr) return nullptr;
  return body;
}

CPhysicsFixture* NeedFixture(RValue* args) {
  CPhysicsFixture* f = PhysicsFixture_Find(Code_GetArgInt32(args, 0));
  if (f == nullptr) Code_ReportError("%s", kNoFixture);
  return f;
}

CPhysicsJoint* NeedJoint(RValue* args) {
  CPhysicsJoint* j = PhysicsJoint_Find(Code_GetArgInt32(args, 0));
  if (j == nullptr) Code_ReportError("%s", kNoJoint);
  return j;
}

// Calls visit for every instance the target names that is neither destroyed, deactivated nor marked.
template <class Visit>
void ForTargets(int32_t target, CInstance* self, CInstance* other, Visit&& visit) {
  InstanceIterator it;
  it.Init(target, self, other, false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    CInstance* i = AsInstance(o);
    if (i != nullptr && !(i->m_Instflags & kSkipped)) visit(i);
  }
}

// -1 the caller, -2 its other, below 100000 an object's first instance, else an instance id.
CInstance* FindInstance(int32_t value, CInstance* self, CInstance* other) {
  if (value == -1) return AsInstance(self);
  if (value == -2) return AsInstance(other);
  if (value >= 100000) return Instance_FindById(value);
  if (value < 0) return nullptr;
  CInstance* found = nullptr;
  InstanceIterator it;
  it.Init(value, self, other, false);
  for (TdObjectBase* o = it.Current(); o != nullptr && found == nullptr; it.Next(), o = it.Current())
    found = AsInstance(o);
  return found;
}

// ---- world ----

PHYSICS_BUILTIN(F_PhysicsWorldCreate) {
  if (Run_Room == nullptr) {
    Code_ReportError("%s", kNoRoom);
    return;
  }
  const double scale = Code_GetArgReal(args, 0);
  const int32_t speed = Physics_GameSpeed();
  if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
    world->SetScale(scale);
    world->m_updateSpeed = speed;
    return;
  }
  Run_Room->m_pPhysicsWorld = new CPhysicsWorld(scale, speed);
}

// A gravity that would give a body an infinite weight is refused with the first such body named.
PHYSICS_BUILTIN(F_PhysicsWorldGravity) {
  CPhysicsWorld* world = NeedRoomWorld();
  if (world == nullptr) return;
  const float x = Code_GetArgFloat(args, 0), y = Code_GetArgFloat(args, 1);
  if (!Physics_CheckFinite("physics_world_gravity", "x", 1, x, Code_GetArgReal(args, 0)) ||
      !Physics_CheckFinite("physics_world_gravity", "y", 2, y, Code_GetArgReal(args, 1)))
    return;
  for (b2Body* b = world->m_world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    if (b->GetType() != b2_dynamicBody) continue;
    const float mass = b->GetMass();
    if (std::isfinite(mass * x) && std::isfinite(mass * y)) continue;
    const CInstance* i = reinterpret_cast<const CInstance*>(b->GetUserData().pointer);
    const CObjectDef* o = i != nullptr ? i->m_pObject : nullptr;
    Code_ReportError("physics_world_gravity: Gravity (%s, %s) gives the body of %s (mass %s) a weight the physics "
                     "library cannot hold",
                     Physics_Given(Code_GetArgReal(args, 0)).text, Physics_Given(Code_GetArgReal(args, 1)).text,
                     o != nullptr && o->m_name != nullptr ? o->m_name : "<undefined>", Physics_Converted(mass).text);
    return;
  }
  world->SetGravity(x, y);
}

PHYSICS_BUILTIN(F_PhysicsWorldUpdateSpeed) {
  if (CPhysicsWorld* world = NeedRoomWorld()) world->m_updateSpeed = Code_GetArgInt32(args, 0);
}

// A larger count is cut to the most, with a line on the console: each of a step's velocity and position
// iterations visits every contact and joint, so a count in the billions stalls the game on the first
// two bodies that touch. A count below one (or a NaN, read as 0) is refused: a step without an iteration
// resolves no contact, and resting bodies fall through the floor.
PHYSICS_BUILTIN(F_PhysicsWorldUpdateIterations) {
  CPhysicsWorld* world = NeedRoomWorld();
  if (world == nullptr) return;
  const double given = Code_GetArgReal(args, 0);
  if (!(given >= 1)) {
    if (std::isnan(given))
      Physics_Refuse("physics_world_update_iterations", "iterations", 1, "must be a number, not %s",
                     Physics_Given(given).text);
    else
      Physics_Refuse("physics_world_update_iterations", "iterations", 1, "%s must be at least 1",
                     Physics_Given(given).text);
    return;
  }
  if (given > double(kPhysicsMostIterations)) {
    DebugConsole->Output("physics_world_update_iterations: %s iterations capped at %d\n", Physics_Given(given).text,
                         kPhysicsMostIterations);
    world->m_iterations = kPhysicsMostIterations;
    return;
  }
  world->m_iterations = Code_GetArgInt32(args, 0);
}

PHYSICS_BUILTIN(F_PhysicsWorldDrawDebug) {
  if (CPhysicsWorld* world = NeedWorld()) Physics_DrawWorldDebug(world, Code_GetArgUInt32(args, 0));
}

PHYSICS_BUILTIN(F_PhysicsPauseEnable) {
  CPhysicsWorld* world = World();
  if (world == nullptr) {
    Code_ReportError("physics_pause_enable() %s", kNoWorld);
    return;
  }
  world->m_paused = Code_GetArgBool(args, 0);
}

// ---- fixture definitions ----

PHYSICS_BUILTIN(F_PhysicsFixtureCreate) { SetReal(result, PhysicsFixture_Create()->m_id); }

PHYSICS_BUILTIN(F_PhysicsFixtureSetKinematic) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->m_kinematic = true;
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetAwake) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->m_awake = Code_GetArgBool(args, 1);
}

// Whether a fixture's friction or restitution (argument 2) keeps the products the library's contacts
// form with it floats: it mixes two fixtures' frictions by their product, and gives a restitution's
// fixture a rebound speed of the restitution times the speed the bodies meet at, here at its
// largest: two bodies at the fastest a script may set.
bool ContactNumberFits(const char* builtin, const char* name, double given, float value) {
  if (std::string_view(name) == "friction") return Physics_CheckProduct(builtin, name, 2, given, value * value, "a mixed friction");
  if (std::string_view(name) == "restitution")
    return Physics_CheckProduct(builtin, name, 2, given, value * (2 * kPhysicsFastest), "a rebound speed");
  return true;
}

// A fixture definition's number, refused by name when it is not finite (a NaN friction would
// otherwise become 0 here, and the others would be refused only when the definition is bound), and a
// density or damping when it is negative (the library asserts on a negative density, and a negative
// damping grows the speeds without bound).
float* FixtureNumber(const char* builtin, const char* name, RValue* args, float* slot, float* value) {
  *value = Code_GetArgFloat(args, 1);
  const double given = Code_GetArgReal(args, 1);
  const bool measure = std::string_view(name) == "density" || std::string_view(name) == "damping";
  return Physics_CheckFinite(builtin, name, 2, *value, given) && ContactNumberFits(builtin, name, given, *value) &&
                 (!measure || Physics_CheckNotNegative(builtin, name, 2, given))
             ? slot
             : nullptr;
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetDensity) {
  float value;
  constexpr const char* kName = "physics_fixture_set_density";
  if (CPhysicsFixture* f = NeedFixture(args))
    if (float* slot = FixtureNumber(kName, "density", args, &f->m_def.density, &value)) {
      if (!Physics_FixtureDensityFits(f, value)) {
        Physics_Refuse(kName, "density", 2, "%s gives its body a mass the physics library cannot hold",
                       Physics_Given(Code_GetArgReal(args, 1)).text);
        return;
      }
      *slot = value;
    }
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetRestitution) {
  float value;
  if (CPhysicsFixture* f = NeedFixture(args))
    if (float* slot = FixtureNumber("physics_fixture_set_restitution", "restitution", args, &f->m_def.restitution, &value))
      *slot = value;
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetFriction) {
  float value;
  if (CPhysicsFixture* f = NeedFixture(args))
    if (float* slot = FixtureNumber("physics_fixture_set_friction", "friction", args, &f->m_def.friction, &value))
      *slot = std::max(0.0f, value);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetCollisionGroup) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->m_filter.group = int16_t(Code_GetArgInt32(args, 1));
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetSensor) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->m_def.isSensor = Code_GetArgBool(args, 1);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetLinearDamping) {
  float value;
  if (CPhysicsFixture* f = NeedFixture(args))
    if (float* slot = FixtureNumber("physics_fixture_set_linear_damping", "damping", args, &f->m_linearDamping, &value))
      *slot = value;
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetAngularDamping) {
  float value;
  if (CPhysicsFixture* f = NeedFixture(args))
    if (float* slot = FixtureNumber("physics_fixture_set_angular_damping", "damping", args, &f->m_angularDamping, &value))
      *slot = value;
}

// A size or place of a shape a script gives (argument index, in pixels), converted to metres and
// refused by name when it is not finite or beyond the world's range; false then.
bool ShapeNumber(const char* builtin, const char* name, RValue* args, int32_t index, float scale, float* metres) {
  *metres = Code_GetArgFloat(args, index) * scale;
  return Physics_CheckReach(builtin, name, index + 1, *metres, Code_GetArgReal(args, index));
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetCircleShape) {
  CPhysicsFixture* f = NeedFixture(args);
  CPhysicsWorld* world = f != nullptr ? NeedWorld() : nullptr;
  if (world == nullptr) return;
  constexpr const char* kName = "physics_fixture_set_circle_shape";
  float radius;
  if (!ShapeNumber(kName, "radius", args, 1, world->m_scale, &radius)) return;
  if (!(radius > 0)) {
    Physics_Refuse(kName, "radius", 2, "must be above 0, not %s", Physics_Given(Code_GetArgReal(args, 1)).text);
    return;
  }
  f->SetCircleShape(radius);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetBoxShape) {
  CPhysicsFixture* f = NeedFixture(args);
  CPhysicsWorld* world = f != nullptr ? NeedWorld() : nullptr;
  if (world == nullptr) return;
  constexpr const char* kName = "physics_fixture_set_box_shape";
  float w, h;
  if (!ShapeNumber(kName, "half width", args, 1, world->m_scale, &w) ||
      !ShapeNumber(kName, "half height", args, 2, world->m_scale, &h))
    return;
  if (!Physics_BoxFits(w, h)) {
    const bool narrow = std::fabs(w) <= std::fabs(h);
    Physics_Refuse(kName, narrow ? "half width" : "half height", narrow ? 2 : 3, "%s leaves the box without area",
                   Physics_Given(Code_GetArgReal(args, narrow ? 1 : 2)).text);
    return;
  }
  f->SetBoxShape(w, h);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetEdgeShape) {
  CPhysicsFixture* f = NeedFixture(args);
  CPhysicsWorld* world = f != nullptr ? NeedWorld() : nullptr;
  if (world == nullptr) return;
  constexpr const char* kName = "physics_fixture_set_edge_shape";
  float v[4];
  static constexpr const char* kNames[] = {"x1", "y1", "x2", "y2"};
  for (int32_t k = 0; k < 4; ++k)
    if (!ShapeNumber(kName, kNames[k], args, k + 1, world->m_scale, &v[k])) return;
  f->SetEdgeShape(v[0], v[1], v[2], v[3]);
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetPolygonShape) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->SetPolygonShape();
}

PHYSICS_BUILTIN(F_PhysicsFixtureSetChainShape) {
  if (CPhysicsFixture* f = NeedFixture(args)) f->SetChainShape(Code_GetArgBool(args, 1));
}

PHYSICS_BUILTIN(F_PhysicsFixtureAddPoint) {
  CPhysicsFixture* f = NeedFixture(args);
  CPhysicsWorld* world = f != nullptr ? NeedWorld() : nullptr;
  if (world == nullptr) return;
  float x, y;
  if (!ShapeNumber("physics_fixture_add_point", "x", args, 1, world->m_scale, &x) ||
      !ShapeNumber("physics_fixture_add_point", "y", args, 2, world->m_scale, &y))
    return;
  if (!f->AddPoint(x, y))
    Code_ReportError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// physics_fixture_bind_ext checks its offsets (arguments 3 and 4) once the fixture and the world are
// found: `offsets` is then its arguments.
void BindFixture(RValue* result, CInstance* self, CInstance* other, int32_t fixture, int32_t target, float ox,
                 float oy, RValue* offsets = nullptr) {
  SetReal(result, -1);
  CPhysicsFixture* f = PhysicsFixture_Find(fixture);
  if (f == nullptr) {
    Code_ReportError("%s", kNoFixture);
    return;
  }
  CPhysicsWorld* world = World();
  if (world == nullptr) {
    Code_ReportError("Cannot bind a fixture if no physics world exists for the current room");
    return;
  }
  float metres;
  if (offsets != nullptr && (!ShapeNumber("physics_fixture_bind_ext", "x offset", offsets, 2, world->m_scale, &metres) ||
                             !ShapeNumber("physics_fixture_bind_ext", "y offset", offsets, 3, world->m_scale, &metres)))
    return;
  int32_t id = -1;
  ForTargets(target, self, other, [&](CInstance* i) { id = CPhysicsWorld_CreateBody(world, f, i, ox, oy, false); });
  SetReal(result, id);
}

PHYSICS_BUILTIN(F_PhysicsFixtureBind) {
  BindFixture(result, self, other, Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), 0, 0);
}

PHYSICS_BUILTIN(F_PhysicsFixtureBindExt) {
  BindFixture(result, self, other, Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgFloat(args, 2),
              Code_GetArgFloat(args, 3), args);
}

PHYSICS_BUILTIN(F_PhysicsFixtureDelete) { PhysicsFixture_Delete(Code_GetArgInt32(args, 0)); }

// ---- the calling instance's body ----

// A force or impulse at a point: the point converted to metres, the vector as it is.
// Scripts call these many times a frame: each builtin has a number entry (compiled scripts passing
// four numbers call it directly) that its routine calls too once it has read the four arguments.

// No body or no world: report I, else W.
[[gnu::noinline, gnu::cold]] void ReportNoBody(CInstance* self) { NeedBody(self); }

// A builtin's name and its four arguments' names, for the report of one that is not finite.
struct PointArgs {
  const char* builtin;
  const char* names[4];
  bool local;    // the point and the vector are the body's own
  bool impulse;  // an impulse, not a force
};
constexpr PointArgs kForce{"physics_apply_force", {"x", "y", "force x", "force y"}, false, false};
constexpr PointArgs kImpulse{"physics_apply_impulse", {"x", "y", "impulse x", "impulse y"}, false, true};
constexpr PointArgs kLocalForce{"physics_apply_local_force", {"local x", "local y", "force x", "force y"}, true, false};
constexpr PointArgs kLocalImpulse{
    "physics_apply_local_impulse", {"local x", "local y", "impulse x", "impulse y"}, true, true};

// Reports the first of the four converted values that is not finite, or the first coordinate beyond
// the world's range.
template <const PointArgs& Names>
[[gnu::noinline, gnu::cold]] void ReportRefused(const float (&values)[4], const double (&given)[4]) {
  // A point's number that leaves a float only in metres is said by its reach, below.
  for (int32_t k = 0; k < 4; ++k)
    if ((k >= 2 || !std::isfinite(given[k])) && !Physics_CheckFinite(Names.builtin, Names.names[k], k + 1, values[k], given[k]))
      return;
  if (Physics_CheckReach(Names.builtin, Names.names[0], 1, values[0], given[0]))
    Physics_CheckReach(Names.builtin, Names.names[1], 2, values[1], given[1]);
}

// A push that is not plainly taken: refused when the library cannot carry it (with what it would
// give), else applied.
template <void (CPhysicsObject::*Apply)(float, float, float, float), const PointArgs& Names>
[[gnu::noinline, gnu::cold]] void ApplyChecked(CPhysicsObject* p, const float (&values)[4], const double (&given)[4]) {
  const char* product = nullptr;
  if (const int32_t k = p->PushFault(values[0], values[1], values[2], values[3], Names.local, Names.impulse, &product)) {
    Physics_Refuse(Names.builtin, Names.names[k - 1], k, "%s gives %s", Physics_Given(given[k - 1]).text, product);
    return;
  }
  (p->*Apply)(values[0], values[1], values[2], values[3]);
}

// The number entry. The common case (a body, a world, finite numbers within the world's range and a
// plain push) calls nothing else, so that it needs no frame of its own.
template <void (CPhysicsObject::*Apply)(float, float, float, float), const PointArgs& Names>
void ApplyAtPointNumbers(RValue*, CInstance* self, CInstance*, double x, double y, double vx, double vy) {
  CPhysicsObject* p = BodyOfSelf(self);
  if (p == nullptr || World() == nullptr) [[unlikely]] {
    ReportNoBody(self);
    return;
  }
  const float s = p->m_scale;
  const float values[4] = {static_cast<float>(x) * s, static_cast<float>(y) * s, static_cast<float>(vx),
                           static_cast<float>(vy)};
  if (!(std::fabs(values[0]) < kPhysicsWorldRange && std::fabs(values[1]) < kPhysicsWorldRange &&
        std::isfinite(values[2]) && std::isfinite(values[3]))) [[unlikely]] {
    ReportRefused<Names>(values, {x, y, vx, vy});
    return;
  }
  if (!p->PushIsPlain(values[0], values[1], values[2], values[3], Names.local, Names.impulse)) [[unlikely]] {
    ApplyChecked<Apply, Names>(p, values, {x, y, vx, vy});
    return;
  }
  (p->*Apply)(values[0], values[1], values[2], values[3]);
}

// An argument that is not a real: no body or no world is reported first; then each argument is
// read with its own conversion or type report, in order (a float passes through a double unchanged).
template <void (CPhysicsObject::*Apply)(float, float, float, float), const PointArgs& Names>
[[gnu::noinline, gnu::cold]] void ApplyAtPointAny(RValue* result, CInstance* self, CInstance* other, RValue* args) {
  if (NeedBody(self) == nullptr) return;
  const float x = Code_GetArgFloat(args, 0);
  const float y = Code_GetArgFloat(args, 1);
  const float vx = Code_GetArgFloat(args, 2);
  const float vy = Code_GetArgFloat(args, 3);
  ApplyAtPointNumbers<Apply, Names>(result, self, other, x, y, vx, vy);
}

// The four arguments are reals, their kinds tested together.
inline bool FourReals(const RValue* args) {
  static_assert(kKindNumber == 0);
  return ((args[0].kind | args[1].kind | args[2].kind | args[3].kind) & kRValueKindMask) == 0;
}

template <void (CPhysicsObject::*Apply)(float, float, float, float), const PointArgs& Names>
void ApplyAtPoint(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  if (!FourReals(args)) [[unlikely]] {
    ApplyAtPointAny<Apply, Names>(result, self, other, args);
    return;
  }
  ApplyAtPointNumbers<Apply, Names>(result, self, other, args[0].val, args[1].val, args[2].val, args[3].val);
}

PHYSICS_BUILTIN(F_PhysicsApplyAngularImpulse) {
  CPhysicsObject* p = NeedBody(self);
  if (p == nullptr) return;
  const float impulse = Code_GetArgFloat(args, 0);
  constexpr const char* kName = "physics_apply_angular_impulse";
  if (!Physics_CheckFinite(kName, "impulse", 1, impulse, Code_GetArgReal(args, 0))) return;
  if (!p->TurnFits(impulse, true)) {
    Physics_Refuse(kName, "impulse", 1, "%s gives an angular speed beyond the world's range in radians a second",
                   Physics_Given(Code_GetArgReal(args, 0)).text);
    return;
  }
  p->ApplyAngularImpulse(impulse);
}

PHYSICS_BUILTIN(F_PhysicsApplyTorque) {
  CPhysicsObject* p = NeedBody(self, false);
  if (p == nullptr) return;
  const float torque = Code_GetArgFloat(args, 0);
  if (!Physics_CheckFinite("physics_apply_torque", "torque", 1, torque, Code_GetArgReal(args, 0))) return;
  if (!p->TurnFits(torque, false)) {
    Physics_Refuse("physics_apply_torque", "torque", 1, "%s gives an angular acceleration beyond what a float holds",
                   Physics_Given(Code_GetArgReal(args, 0)).text);
    return;
  }
  p->ApplyTorque(torque);
}

PHYSICS_BUILTIN(F_PhysicsMassProperties) {
  CPhysicsObject* p = NeedBody(self);
  if (p == nullptr) return;
  const float s = p->m_world->m_scale;
  const float mass = Code_GetArgFloat(args, 0), x = Code_GetArgFloat(args, 1) * s, y = Code_GetArgFloat(args, 2) * s,
              inertia = Code_GetArgFloat(args, 3);
  constexpr const char* kName = "physics_mass_properties";
  const double givenMass = Code_GetArgReal(args, 0), givenInertia = Code_GetArgReal(args, 3);
  if (!Physics_CheckFinite(kName, "mass", 1, mass, givenMass) ||
      !Physics_CheckReach(kName, "local centre x", 2, x, Code_GetArgReal(args, 1)) ||
      !Physics_CheckReach(kName, "local centre y", 3, y, Code_GetArgReal(args, 2)) ||
      !Physics_CheckFinite(kName, "inertia", 4, inertia, givenInertia))
    return;
  int32_t argument = 0;
  if (const char* fault = p->MassPropertiesFault(mass, x, y, inertia, &argument)) {
    if (argument == 1)
      Physics_Refuse(kName, "mass", 1, "%s %s", Physics_Given(givenMass).text, fault);
    else
      Physics_Refuse(kName, "inertia", 4, "%s %s: mass %s about a centre at (%s, %s) metres",
                     Physics_Given(givenInertia).text, fault, Physics_Given(givenMass).text,
                     Physics_Converted(x).text, Physics_Converted(y).text);
    return;
  }
  p->SetMassProperties(mass, x, y, inertia);
}

// ---- other instance builtins ----

PHYSICS_BUILTIN(F_PhysicsDrawDebug) {
  CPhysicsWorld* world = NeedWorld();
  if (CPhysicsObject* body = BodyOfSelf(self); world != nullptr && body != nullptr)
    Physics_DrawObjectDebug(world, body);
}

PHYSICS_BUILTIN(F_PhysicsTestOverlap) {
  SetReal(result, 0);
  if (NeedBody(self) == nullptr) return;
  const float s = World()->m_scale;
  const float x = Code_GetArgFloat(args, 0) * s;
  const float y = Code_GetArgFloat(args, 1) * s;
  const float angle = Code_GetArgFloat(args, 2) * kRadians;
  int32_t target = Code_GetArgInt32(args, 3);
  if (target == -1 && self != nullptr) target = self->m_id;
  bool overlap = false;
  ForTargets(target, self, other, [&](CInstance* i) {
    if (!overlap) overlap = Physics_TestOverlap(self, i, x, y, angle);
  });
  SetReal(result, overlap ? 1 : 0);
}

PHYSICS_BUILTIN(F_PhysicsRemoveFixture) {
  SetReal(result, -1);
  if (NeedWorld() == nullptr) return;
  const int32_t id = Code_GetArgInt32(args, 1);
  ForTargets(Code_GetArgInt32(args, 0), self, other, [&](CInstance* i) {
    if (i->m_pPhysicsObject != nullptr) SetReal(result, i->m_pPhysicsObject->RemoveFixture(id) ? 1 : 0);
  });
}

template <float (CPhysicsObject::*Get)(int32_t) const>
void GetFixtureProperty(RValue* result, CInstance* self, RValue* args) {
  SetReal(result, -1);
  CPhysicsObject* p = NeedBody(self, false);
  if (p != nullptr) SetReal(result, (p->*Get)(Code_GetArgInt32(args, 0)));
}

PHYSICS_BUILTIN(F_PhysicsGetFriction) { GetFixtureProperty<&CPhysicsObject::GetFriction>(result, self, args); }
PHYSICS_BUILTIN(F_PhysicsGetDensity) { GetFixtureProperty<&CPhysicsObject::GetDensity>(result, self, args); }
PHYSICS_BUILTIN(F_PhysicsGetRestitution) { GetFixtureProperty<&CPhysicsObject::GetRestitution>(result, self, args); }

// A NaN friction or restitution reaches every contact of the fixture and its body's velocity.
template <void (CPhysicsObject::*Set)(int32_t, float)>
void SetFixtureProperty(RValue* result, CInstance* self, RValue* args, bool noNegative, const char* builtin,
                        const char* name) {
  CPhysicsObject* p = NeedBody(self, false);
  if (p == nullptr) return;
  const float value = Code_GetArgFloat(args, 1);
  const double given = Code_GetArgReal(args, 1);
  if (!Physics_CheckFinite(builtin, name, 2, value, given) || !ContactNumberFits(builtin, name, given, value)) return;
  (p->*Set)(Code_GetArgInt32(args, 0), noNegative && value < 0 ? 0 : value);
  SetReal(result, 0);
}

PHYSICS_BUILTIN(F_PhysicsSetFriction) {
  SetFixtureProperty<&CPhysicsObject::SetFriction>(result, self, args, true, "physics_set_friction", "friction");
}
PHYSICS_BUILTIN(F_PhysicsSetDensity) {
  CPhysicsObject* p = NeedBody(self, false);
  if (p == nullptr) return;
  const float value = Code_GetArgFloat(args, 1);
  const double given = Code_GetArgReal(args, 1);
  if (!Physics_CheckFinite("physics_set_density", "density", 2, value, given)) return;
  if (const char* fault = p->SetDensity(Code_GetArgInt32(args, 0), value)) {
    Physics_Refuse("physics_set_density", "density", 2, "%s %s", Physics_Given(given).text, fault);
    return;
  }
  SetReal(result, 0);
}
PHYSICS_BUILTIN(F_PhysicsSetRestitution) {
  SetFixtureProperty<&CPhysicsObject::SetRestitution>(result, self, args, false, "physics_set_restitution",
                                                      "restitution");
}

// ---- joints ----

// The two instances' bodies for a joint builtin, with its reports in order; false after a report.
bool JointBodies(const char* name, CInstance* self, CInstance* other, RValue* args, b2Body** a, b2Body** b,
                 CPhysicsWorld** world) {
  const int32_t first = Code_GetArgInt32(args, 0);
  const int32_t second = Code_GetArgInt32(args, 1);
  CInstance* i1 = FindInstance(first, self, other);
  CInstance* i2 = FindInstance(second, self, other);
  if (i1 == nullptr || i2 == nullptr) {
    Code_ReportError("Unable to find instance: %d", i1 == nullptr ? first : second);
    return false;
  }
  *world = World();
  if (i1->m_pPhysicsObject == nullptr || i2->m_pPhysicsObject == nullptr) {
    if (*world != nullptr) Code_ReportError("%s: An instance does not have an associated physics representation", name);
    else Code_ReportError("%s", kNoWorld);
    return false;
  }
  if (*world == nullptr) {
    Code_ReportError("%s", kNoWorld);
    return false;
  }
  // A body left in another room's world cannot be joined to this one's: the library's step would
  // then walk an island across two worlds.
  if (i1->m_pPhysicsObject->m_world != *world || i2->m_pPhysicsObject->m_world != *world) {
    Code_ReportError("%s: An instance's physics body is not in the current room's physics world", name);
    return false;
  }
  *a = i1->m_pPhysicsObject->m_body;
  *b = i2->m_pPhysicsObject->m_body;
  // The library cannot join a body to itself.
  if (*a == *b) {
    Code_ReportError("%s: A joint needs two different physics bodies", name);
    return false;
  }
  return true;
}

// A joint argument the library cannot take: every number of a joint (anchors, axes, limits, motor
// speeds, forces, torques, lengths, ratios, spring settings) must be finite, and places and lengths
// (in pixels, or in metres where the builtin takes metres) within the world's range. Reported with the
// builtin's and the argument's names; false then.
enum class JointUnit { kPlain, kPixels, kMetres };
struct JointArg {
  int32_t index;
  const char* name;
  JointUnit unit = JointUnit::kPlain;
};
constexpr JointUnit kPx = JointUnit::kPixels, kM = JointUnit::kMetres;
bool FiniteArgs(const char* builtin, RValue* args, std::initializer_list<JointArg> list, float scale = 1) {
  for (const JointArg& a : list) {
    const float value = Code_GetArgFloat(args, a.index);
    if (a.unit == JointUnit::kPlain ? !Physics_CheckFinite(builtin, a.name, a.index + 1, value,
                                                           Code_GetArgReal(args, a.index))
                                    : !Physics_CheckReach(builtin, a.name, a.index + 1,
                                                          a.unit == kPx ? value * scale : value,
                                                          Code_GetArgReal(args, a.index)))
      return false;
  }
  return true;
}

// What the library forms with a joint's numbers, each given as argument `index` named `name`; false
// after the report when beyond a float. (A motor's or a friction joint's maximum only bounds the
// impulse the library works out, so a finite one is taken whatever its size.)
// A wheel's or a prismatic joint's axis (arguments `index` and `index + 1`), in any length, made a
// unit axis here in double precision: the wheel joint takes its axis as it is (one of another length
// scales its constraint, spring and motor out of true), and the float square of a huge one leaves a
// float. False after the report when it has no direction.
bool UnitAxis(const char* builtin, RValue* args, int32_t index, b2Vec2* axis) {
  const double x = Code_GetArgReal(args, index), y = Code_GetArgReal(args, index + 1);
  if (!Physics_CheckFinite(builtin, "axis x", index + 1, float(x), x) ||
      !Physics_CheckFinite(builtin, "axis y", index + 2, float(y), y))
    return false;
  const double length = std::hypot(x, y);
  if (!(length > 0))
    return Physics_Refuse(builtin, "axis", index + 1, "(%s, %s) has no direction", Physics_Given(x).text,
                          Physics_Given(y).text);
  axis->Set(float(x / length), float(y / length));
  return true;
}

// A pulley's or a gear's ratio: the library weighs the second side's inverse masses by its square.
bool RatioFits(const char* builtin, RValue* args, int32_t index, const b2Body* a, const b2Body* b) {
  const float ratio = Code_GetArgFloat(args, index);
  const float inverse = Physics_InverseMass(a) + Physics_InverseInertia(a) + Physics_InverseMass(b) +
                        Physics_InverseInertia(b);
  return Physics_CheckProduct(builtin, "ratio", index + 1, Code_GetArgReal(args, index), ratio * ratio * inverse,
                              "a joint mass");
}

// A spring's frequency and damping ratio (the arguments at these indexes): neither negative (a
// negative damping ratio turns the library's soft constraint into one that adds energy), and the
// stiffness and damping they give the library floats. A joint value names the one it sets (`blame`: 1 the frequency, 2 the damping ratio, 0 either).
bool SpringFits(const char* builtin, int32_t kind, const b2Body* a, const b2Body* b, float frequency, float ratio,
                RValue* args, int32_t frequencyIndex, int32_t ratioIndex, int32_t blame = 0) {
  if ((blame != 2 && !Physics_CheckNotNegative(builtin, "frequency", frequencyIndex + 1,
                                               Code_GetArgReal(args, frequencyIndex))) ||
      (blame != 1 &&
       !Physics_CheckNotNegative(builtin, "damping ratio", ratioIndex + 1, Code_GetArgReal(args, ratioIndex))))
    return false;
  bool frequencyAtFault = true;
  if (PhysicsJoint_SpringFits(kind, a, b, frequency, ratio, &frequencyAtFault)) return true;
  if (blame != 0) frequencyAtFault = blame == 1;
  if (frequencyAtFault)
    return Physics_CheckProduct(builtin, "frequency", frequencyIndex + 1, Code_GetArgReal(args, frequencyIndex),
                                INFINITY, "a spring stiffness");
  return Physics_CheckProduct(builtin, "damping ratio", ratioIndex + 1, Code_GetArgReal(args, ratioIndex), INFINITY,
                              "a spring damping");
}

b2Vec2 Point(RValue* args, int32_t index, float scale) {
  return b2Vec2(Code_GetArgFloat(args, index) * scale, Code_GetArgFloat(args, index + 1) * scale);
}

PHYSICS_BUILTIN(F_PhysicsJointDistanceCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_distance_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_distance_create", args,
                  {{2, "anchor 1 x", kPx}, {3, "anchor 1 y", kPx}, {4, "anchor 2 x", kPx}, {5, "anchor 2 y", kPx}},
                  w->m_scale))
    return;
  const float s = w->m_scale;
  SetReal(result, PhysicsJoint_CreateDistance(w, a, b, Point(args, 2, s), Point(args, 4, s), Code_GetArgBool(args, 6)));
}

PHYSICS_BUILTIN(F_PhysicsJointRopeCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_rope_distance_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_rope_create", args,
                  {{2, "anchor 1 x", kPx}, {3, "anchor 1 y", kPx}, {4, "anchor 2 x", kPx}, {5, "anchor 2 y", kPx},
                   {6, "maximum length", kPx}},
                  w->m_scale))
    return;
  const float s = w->m_scale;
  SetReal(result, PhysicsJoint_CreateRope(w, a, b, Point(args, 2, s), Point(args, 4, s), Code_GetArgFloat(args, 6) * s,
                                          Code_GetArgBool(args, 7)));
}

PHYSICS_BUILTIN(F_PhysicsJointRevoluteCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_revolute_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_revolute_create", args,
                  {{2, "anchor x", kPx}, {3, "anchor y", kPx}, {4, "lower angle"}, {5, "upper angle"},
                   {7, "maximum motor torque"}, {8, "motor speed"}},
                  w->m_scale))
    return;
  const float s = w->m_scale;
  float lower = Code_GetArgFloat(args, 4) * kRadians;
  float upper = Code_GetArgFloat(args, 5) * kRadians;
  if (lower > upper) std::swap(lower, upper);  // the library asserts on the other order
  SetReal(result, PhysicsJoint_CreateRevolute(w, a, b, Point(args, 2, s), lower, upper, Code_GetArgBool(args, 6),
                                              Code_GetArgFloat(args, 7), Code_GetArgFloat(args, 8),
                                              Code_GetArgBool(args, 9), Code_GetArgBool(args, 10)));
}

PHYSICS_BUILTIN(F_PhysicsJointPrismaticCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_prismatic_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_prismatic_create", args,
                  {{2, "anchor x", kPx}, {3, "anchor y", kPx}, {6, "lower translation", kPx},
                   {7, "upper translation", kPx}, {9, "maximum motor force"}, {10, "motor speed"}},
                  w->m_scale))
    return;
  b2Vec2 axis;
  if (!UnitAxis("physics_joint_prismatic_create", args, 4, &axis)) return;
  const float s = w->m_scale;
  float lower = Code_GetArgFloat(args, 6) * s;
  float upper = Code_GetArgFloat(args, 7) * s;
  if (lower > upper) std::swap(lower, upper);
  SetReal(result, PhysicsJoint_CreatePrismatic(w, a, b, Point(args, 2, s), axis, lower, upper,
                                               Code_GetArgBool(args, 8), Code_GetArgFloat(args, 9),
                                               Code_GetArgFloat(args, 10), Code_GetArgBool(args, 11),
                                               Code_GetArgBool(args, 12)));
}

PHYSICS_BUILTIN(F_PhysicsJointPulleyCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_pulley_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_pulley_create", args,
                  {{2, "ground anchor 1 x", kPx}, {3, "ground anchor 1 y", kPx}, {4, "ground anchor 2 x", kPx},
                   {5, "ground anchor 2 y", kPx}, {6, "local anchor 1 x", kM}, {7, "local anchor 1 y", kM},
                   {8, "local anchor 2 x", kM}, {9, "local anchor 2 y", kM}, {10, "ratio"}},
                  w->m_scale) ||
      !RatioFits("physics_joint_pulley_create", args, 10, a, b))
    return;
  const float s = w->m_scale;
  const float ratio = Code_GetArgFloat(args, 10);
  if (!(ratio > b2_epsilon)) {
    Code_ReportError("physics_joint_pulley_create: The ratio must be above 0");
    return;
  }
  // The body-local anchors are metres.
  SetReal(result, PhysicsJoint_CreatePulley(w, a, b, Point(args, 2, s), Point(args, 4, s), Point(args, 6, 1),
                                            Point(args, 8, 1), ratio, Code_GetArgBool(args, 11)));
}

PHYSICS_BUILTIN(F_PhysicsJointWheelCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_wheel_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_wheel_create", args,
                  {{2, "anchor x", kPx}, {3, "anchor y", kPx}, {7, "maximum motor torque"}, {8, "motor speed"},
                   {9, "frequency"}, {10, "damping ratio"}},
                  w->m_scale))
    return;
  b2Vec2 axis;
  if (!UnitAxis("physics_joint_wheel_create", args, 4, &axis) ||
      !SpringFits("physics_joint_wheel_create", kJointWheel, a, b, Code_GetArgFloat(args, 9), Code_GetArgFloat(args, 10),
                  args, 9, 10))
    return;
  const float s = w->m_scale;
  SetReal(result, PhysicsJoint_CreateWheel(w, a, b, Point(args, 2, s), axis, Code_GetArgBool(args, 6),
                                           Code_GetArgFloat(args, 7), Code_GetArgFloat(args, 8),
                                           Code_GetArgFloat(args, 9), Code_GetArgFloat(args, 10),
                                           Code_GetArgBool(args, 11)));
}

PHYSICS_BUILTIN(F_PhysicsJointGearCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_gear_create", self, other, args, &a, &b, &w)) return;
  CPhysicsJoint* j1 = PhysicsJoint_Find(Code_GetArgInt32(args, 2));
  CPhysicsJoint* j2 = PhysicsJoint_Find(Code_GetArgInt32(args, 3));
  if (j1 == nullptr || j2 == nullptr) {
    Code_ReportError("%s", kNoJoint);
    return;
  }
  if (j1->m_world != w || j2->m_world != w) {
    Code_ReportError("physics_joint_gear_create: A joint is not in the current room's physics world");
    return;
  }
  if (!FiniteArgs("physics_joint_gear_create", args, {{4, "ratio"}}) ||
      !RatioFits("physics_joint_gear_create", args, 4, a, b))
    return;
  SetReal(result, PhysicsJoint_CreateGear(w, a, b, j1, j2, Code_GetArgFloat(args, 4)));
}

PHYSICS_BUILTIN(F_PhysicsJointWeldCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_weld_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_weld_create", args,
                  {{2, "anchor x", kPx}, {3, "anchor y", kPx}, {4, "reference angle"}, {5, "frequency"},
                   {6, "damping ratio"}},
                  w->m_scale) ||
      !SpringFits("physics_joint_weld_create", kJointWeld, a, b, Code_GetArgFloat(args, 5), Code_GetArgFloat(args, 6),
                  args, 5, 6))
    return;
  const float s = w->m_scale;
  SetReal(result, PhysicsJoint_CreateWeld(w, a, b, Point(args, 2, s), -Code_GetArgFloat(args, 4) * kRadians,
                                          Code_GetArgFloat(args, 5), Code_GetArgFloat(args, 6),
                                          Code_GetArgBool(args, 7)));
}

PHYSICS_BUILTIN(F_PhysicsJointFrictionCreate) {
  SetReal(result, -1);
  b2Body *a, *b;
  CPhysicsWorld* w;
  if (!JointBodies("physics_joint_friction_create", self, other, args, &a, &b, &w)) return;
  if (!FiniteArgs("physics_joint_friction_create", args,
                  {{2, "anchor x", kPx}, {3, "anchor y", kPx}, {4, "maximum force"}, {5, "maximum torque"}}, w->m_scale))
    return;
  const float s = w->m_scale;
  SetReal(result, PhysicsJoint_CreateFriction(w, a, b, Point(args, 2, s), Code_GetArgFloat(args, 4),
                                              Code_GetArgFloat(args, 5), Code_GetArgBool(args, 6)));
}

PHYSICS_BUILTIN(F_PhysicsJointEnableMotor) {
  if (CPhysicsJoint* j = NeedJoint(args)) j->EnableMotor(Code_GetArgBool(args, 1));
}

PHYSICS_BUILTIN(F_PhysicsJointGetValue) {
  if (CPhysicsJoint* j = NeedJoint(args)) SetReal(result, j->GetValue(Code_GetArgInt32(args, 1)));
}

// What the library forms with a joint value a script sets, by the code's kind of number.
bool JointValueFits(const CPhysicsJoint* j, int32_t code, RValue* args) {
  constexpr const char* kName = "physics_joint_set_value";
  const float value = Code_GetArgFloat(args, 2);
  const b2Body* a = j->m_joint->GetBodyA();
  const b2Body* b = j->m_joint->GetBodyB();
  const int32_t kind = j->m_kind;
  const bool spring = kind == kJointDistance || kind == kJointWheel || kind == kJointWeld;
  switch (code) {
    case 15:  // lengths in metres
      return kind != kJointDistance || FiniteArgs(kName, args, {{2, "value", kM}});
    case 22:
      return kind != kJointRope || FiniteArgs(kName, args, {{2, "value", kM}});
    case 17:  // a spring's numbers, on the kinds that have one
      return !spring || SpringFits(kName, kind, a, b, j->m_frequency, value, args, 2, 2, 2);
    case 18:
      return !spring || SpringFits(kName, kind, a, b, value, j->m_dampingRatio, args, 2, 2, 1);
    default: return true;
  }
}

PHYSICS_BUILTIN(F_PhysicsJointSetValue) {
  CPhysicsJoint* j = NeedJoint(args);
  if (j == nullptr || !FiniteArgs("physics_joint_set_value", args, {{2, "value"}})) return;
  const int32_t code = Code_GetArgInt32(args, 1);
  if (JointValueFits(j, code, args)) j->SetValue(code, Code_GetArgReal(args, 2));
}

PHYSICS_BUILTIN(F_PhysicsJointDelete) {
  if (NeedWorld() != nullptr) PhysicsJoint_Delete(Code_GetArgInt32(args, 0));
}

#undef PHYSICS_BUILTIN

using FourNumbers = NumberRoutine<double, double, double, double>;
struct Row {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
  FourNumbers numbers = nullptr;  // the number entry of a builtin of four numbers
};
constexpr Row kRows[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_apply_force", ApplyAtPoint<&CPhysicsObject::ApplyForce, kForce>, 4,
     ApplyAtPointNumbers<&CPhysicsObject::ApplyForce, kForce>},
    {"physics_apply_impulse", ApplyAtPoint<&CPhysicsObject::ApplyImpulse, kImpulse>, 4,
     ApplyAtPointNumbers<&CPhysicsObject::ApplyImpulse, kImpulse>},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_local_force", ApplyAtPoint<&CPhysicsObject::ApplyLocalForce, kLocalForce>, 4,
     ApplyAtPointNumbers<&CPhysicsObject::ApplyLocalForce, kLocalForce>},
    {"physics_apply_local_impulse", ApplyAtPoint<&CPhysicsObject::ApplyLocalImpulse, kLocalImpulse>, 4,
     ApplyAtPointNumbers<&CPhysicsObject::ApplyLocalImpulse, kLocalImpulse>},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
};

}  // namespace

CPhysicsFixture* PhysicsFixture_Create() {
  auto fixture = std::make_unique<CPhysicsFixture>();
  CPhysicsFixture* made = fixture.get();
  g_fixtures[made->m_id] = std::move(fixture);
  return made;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id) {
  auto it = g_fixtures.find(id);
  return it != g_fixtures.end() ? it->second.get() : nullptr;
}

bool PhysicsFixture_Delete(int32_t id) { return g_fixtures.erase(id) > 0; }

void Physics_RegisterBuiltins() {
  for (const Row& row : kRows) {
    if (row.numbers != nullptr)
      Function_AddWithNumbers(row.name, row.routine, row.numbers);
    else
      Function_Add(row.name, row.routine, row.argc, true);
  }
  Physics_RegisterParticleBuiltins();
}
