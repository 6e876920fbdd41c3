// Physics_ParticleFunctions: the physics_particle_* builtins over the current room's world.
#include <algorithm>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "data/Buffer_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Instance_Lists.h"
#include "physics/Physics_Functions.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kBadBuffer = "Illegal Buffer Index";

#define PARTICLE_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t, RValue* args)

void SetReal(RValue* result, double value) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, value);
}

// The world, or null after the builtin's own report ("name() The current room ...").
CPhysicsWorld* NeedWorld(const char* name) {
  CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (world == nullptr) Code_ReportError("%s %s", name, kNoWorld);
  return world;
}

// The world, or null after the plain report.
CPhysicsWorld* NeedWorldPlain() {
  CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (world == nullptr) Code_ReportError("%s", kNoWorld);
  return world;
}

// The world and the buffer of a data builtin; the result is -1 whatever happens.
bool NeedWorldAndBuffer(const char* name, RValue* result, RValue* args, int32_t bufferArg, CPhysicsWorld** world,
                        IBuffer** buffer) {
  SetReal(result, -1);
  *world = NeedWorld(name);
  if (*world == nullptr) return false;
  *buffer = Buffer_Get(Code_GetArgInt32(args, bufferArg));
  if (*buffer == nullptr) {
    Code_ReportError("%s", kBadBuffer);
    return false;
  }
  return true;
}

// A buffer that neither grows nor wraps and is too small is left untouched, with a report.
void ReportShortBuffer(const char* name, bool written) {
  if (!written) Code_ReportError("%s The buffer is too small for the particle data", name);
}

// ---- particles ----

PARTICLE_BUILTIN(F_PhysicsParticleCreate) {
  SetReal(result, -1);
  CPhysicsWorld* w = NeedWorld("physics_particle_create()");
  if (w == nullptr) return;
  SetReal(result, w->CreateParticle(Code_GetArgUInt32(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                    Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4),
                                    uint32_t(Code_GetArgInt32(args, 5)), Code_GetArgFloat(args, 6),
                                    Code_GetArgInt32(args, 7)));
}

PARTICLE_BUILTIN(F_PhysicsParticleDelete) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_delete()")) w->DeleteParticle(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionCircle) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_circle()"))
    w->DeleteParticlesInCircle(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionBox) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_box()"))
    w->DeleteParticlesInBox(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                            Code_GetArgFloat(args, 3));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionPoly) {
  CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_poly()");
  if (w == nullptr) return;
  CDS_List* list = DsList_Get(Code_GetArgInt32(args, 0));
  if (list == nullptr) return;
  // Items in (x, y) pairs; an odd last item is ignored; only the first 8 points count.
  const int32_t points = std::min(list->Size() / 2, int32_t(b2_maxPolygonVertices));
  if (points == 0) return;
  float xy[2 * b2_maxPolygonVertices];
  for (int32_t i = 0; i < 2 * points; ++i) xy[i] = float(RValue_AsReal(list->GetItem(i)));
  w->DeleteParticlesInPolygon(xy, points);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetFlags) {
  if (CPhysicsWorld* w = NeedWorldPlain()) w->SetParticleFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetCategoryFlags) {
  if (CPhysicsWorld* w = NeedWorldPlain())
    w->SetParticleCategoryFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleDraw) {
  if (CPhysicsWorld* w = NeedWorld("physics_particles_draw()"))
    w->DrawParticles(Code_GetArgUInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2),
                     Code_GetArgInt32(args, 3));
}

PARTICLE_BUILTIN(F_PhysicsParticleDrawExt) {
  if (CPhysicsWorld* w = NeedWorld("physics_particles_draw()"))
    w->DrawParticlesExt(Code_GetArgUInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2),
                        Code_GetArgInt32(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5),
                        Code_GetArgFloat(args, 6) * kPi / 180.0f, uint32_t(Code_GetArgInt32(args, 7)),
                        Code_GetArgFloat(args, 8));
}

PARTICLE_BUILTIN(F_PhysicsParticleCount) {
  SetReal(result, -1);
  if (CPhysicsWorld* w = NeedWorld("physics_particle_count()")) SetReal(result, w->m_particles->GetParticleCount());
}

PARTICLE_BUILTIN(F_PhysicsParticleGetData) {
  CPhysicsWorld* w;
  IBuffer* b;
  if (!NeedWorldAndBuffer("physics_particle_data()", result, args, 0, &w, &b)) return;
  ReportShortBuffer("physics_particle_data()", w->GetParticleData(b, Code_GetArgUInt32(args, 1)));
}

PARTICLE_BUILTIN(F_PhysicsParticleGetDataParticle) {
  CPhysicsWorld* w;
  IBuffer* b;
  if (!NeedWorldAndBuffer("physics_particle_get_data_particle()", result, args, 1, &w, &b)) return;
  ReportShortBuffer("physics_particle_get_data_particle()",
                    w->GetParticleDataParticle(Code_GetArgInt32(args, 0), b, Code_GetArgUInt32(args, 2)));
}

// ---- groups ----

PARTICLE_BUILTIN(F_PhysicsParticleGroupBegin) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_begin()"))
    w->SetParticleGroupDef(Code_GetArgUInt32(args, 0), Code_GetArgUInt32(args, 1), Code_GetArgFloat(args, 2),
                           Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5),
                           Code_GetArgFloat(args, 6), Code_GetArgFloat(args, 7), uint32_t(Code_GetArgInt32(args, 8)),
                           Code_GetArgFloat(args, 9), Code_GetArgFloat(args, 10), Code_GetArgInt32(args, 11));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupCircle) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_circle()")) w->SetParticleGroupCircle(Code_GetArgFloat(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupBox) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_box()"))
    w->SetParticleGroupBox(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupPolygon) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_polygon()")) w->SetParticleGroupPolygon();
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupAddPoint) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_add_point()"))
    w->AddParticleGroupPoint(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupEnd) {
  SetReal(result, -1);
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_end()")) SetReal(result, w->EndParticleGroup());
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupJoin) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_join()"))
    w->JoinParticleGroups(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupDelete) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_delete()")) w->DeleteParticleGroup(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupGetData) {
  CPhysicsWorld* w;
  IBuffer* b;
  if (!NeedWorldAndBuffer("physics_particle_group_get_data()", result, args, 1, &w, &b)) return;
  ReportShortBuffer("physics_particle_group_get_data()",
                    w->GetParticleGroupData(Code_GetArgInt32(args, 0), b, Code_GetArgUInt32(args, 2)));
}

// A group query: -1 after the report, 0 for a free or unknown handle, else the value.
template <double (*Value)(const ParticleGroup&, float inverseScale)>
void GroupQuery(const char* name, RValue* result, RValue* args) {
  SetReal(result, -1);
  CPhysicsWorld* w = name != nullptr ? NeedWorld(name) : NeedWorldPlain();
  if (w == nullptr) return;
  const ParticleGroup* g = w->ParticleGroupAt(Code_GetArgInt32(args, 0));
  SetReal(result, g != nullptr ? Value(*g, 1.0f / w->m_scale) : 0);
}

double GroupCount(const ParticleGroup& g, float) { return g.GetParticleCount(); }
double GroupMass(const ParticleGroup& g, float) { return g.GetMass(); }
double GroupInertia(const ParticleGroup& g, float) { return g.GetInertia(); }
double GroupCentreX(const ParticleGroup& g, float k) { return g.GetCenter().x * k; }
double GroupCentreY(const ParticleGroup& g, float k) { return g.GetCenter().y * k; }
double GroupVelX(const ParticleGroup& g, float k) { return g.GetLinearVelocity().x * k; }
double GroupVelY(const ParticleGroup& g, float k) { return g.GetLinearVelocity().y * k; }
double GroupAngVel(const ParticleGroup& g, float) { return g.GetAngularVelocity() * 180.0f / kPi; }
double GroupX(const ParticleGroup& g, float k) { return g.GetPosition().x * k; }
double GroupY(const ParticleGroup& g, float k) { return g.GetPosition().y * k; }
double GroupAngle(const ParticleGroup& g, float) { return g.GetAngle() * 180.0f / kPi; }
double GroupFlags(const ParticleGroup& g, float) { return g.GetGroupFlags(); }

#define GROUP_QUERY(builtin, value, name) \
  PARTICLE_BUILTIN(builtin) { GroupQuery<value>(name, result, args); }
GROUP_QUERY(F_PhysicsParticleGroupCount, GroupCount, "physics_particle_group_count()")
GROUP_QUERY(F_PhysicsParticleGroupGetMass, GroupMass, "physics_particle_group_get_mass()")
GROUP_QUERY(F_PhysicsParticleGroupGetInertia, GroupInertia, "physics_particle_group_get_inertia()")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreX, GroupCentreX, "physics_particle_group_get_centre_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreY, GroupCentreY, "physics_particle_group_get_centre_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetVelX, GroupVelX, "physics_particle_group_get_vel_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetVelY, GroupVelY, "physics_particle_group_get_vel_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetAngVel, GroupAngVel, nullptr)
GROUP_QUERY(F_PhysicsParticleGroupGetX, GroupX, "physics_particle_group_get_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetY, GroupY, "physics_particle_group_get_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetAngle, GroupAngle, "physics_particle_group_get_angle()")
GROUP_QUERY(F_PhysicsParticleGetGroupFlags, GroupFlags, nullptr)
#undef GROUP_QUERY

PARTICLE_BUILTIN(F_PhysicsParticleSetGroupFlags) {
  if (CPhysicsWorld* w = NeedWorldPlain())
    w->SetParticleGroupFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

// ---- system parameters ----

template <double (*Value)(const CPhysicsWorld&)>
void ParameterQuery(const char* name, RValue* result) {
  SetReal(result, -1);
  if (CPhysicsWorld* w = NeedWorld(name)) SetReal(result, Value(*w));
}

double MaxCount(const CPhysicsWorld& w) { return w.m_particles->GetMaxParticleCount(); }
double Radius(const CPhysicsWorld& w) { return w.m_particles->GetRadius() * (1.0f / w.m_scale); }
double Density(const CPhysicsWorld& w) { return w.m_particles->GetDensity(); }
double Damping(const CPhysicsWorld& w) { return w.m_particles->GetDamping(); }
double GravityScale(const CPhysicsWorld& w) { return w.m_particles->GetGravityScale(); }

PARTICLE_BUILTIN(F_PhysicsParticleGetMaxCount) { ParameterQuery<MaxCount>("physics_particle_max_count()", result); }
PARTICLE_BUILTIN(F_PhysicsParticleGetRadius) { ParameterQuery<Radius>("physics_particle_radius()", result); }
PARTICLE_BUILTIN(F_PhysicsParticleGetDensity) { ParameterQuery<Density>("physics_particle_density()", result); }
PARTICLE_BUILTIN(F_PhysicsParticleGetDamping) { ParameterQuery<Damping>("physics_particle_damping()", result); }
PARTICLE_BUILTIN(F_PhysicsParticleGetGravityScale) {
  ParameterQuery<GravityScale>("physics_particle_gravity_scale()", result);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetMaxCount) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_set_max_count()"))
    w->m_particles->SetMaxParticleCount(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetRadius) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_set_radius()"))
    w->m_particles->SetRadius(Code_GetArgFloat(args, 0) * w->m_scale);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetDensity) {
  if (CPhysicsWorld* w = NeedWorldPlain()) w->m_particles->SetDensity(Code_GetArgFloat(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetDamping) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_set_damping()"))
    w->m_particles->SetDamping(Code_GetArgFloat(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetGravityScale) {
  if (CPhysicsWorld* w = NeedWorld("physics_particle_set_gravity_scale()"))
    w->m_particles->SetGravityScale(Code_GetArgFloat(args, 0));
}

#undef PARTICLE_BUILTIN

struct Row {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};
constexpr Row kRows[] = {
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};

}  // namespace

void Physics_RegisterParticleBuiltins() {
  for (const Row& row : kRows) Function_Add(row.name, row.routine, row.argc, true);
}
