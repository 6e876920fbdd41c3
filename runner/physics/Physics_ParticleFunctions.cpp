// Physics_ParticleFunctions: the physics_particle_* builtins over the current room's world.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "data/Buffer_Manager.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Instance_Lists.h"
#include "physics/Physics_Functions.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"

namespace {

// Gives scripts control of the particles in the current room's physics world: making, deleting,
// drawing, reading out and tuning them, singly or in groups. A builtin first finds the world, then
// checks its arguments, and only then converts them and calls the world or its particle system, so
// a refused argument changes nothing there. Builtins that return a number write -1 before anything
// can fail and overwrite it on success. Nothing is kept here between calls: a group is built up
// over several builtins whose settings stay in the world, from the begin builtin through the shape
// ones to the end builtin. Scripts reach the routines through one table of names, routines and
// argument counts, which the registration function walks.
constexpr float kPi = 3.1415927f;
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kBadBuffer = "Illegal Buffer Index";

// The two instances and the int32_t are left unnamed, so a body cannot use them. It reads args by
// fixed positions, which must stay below the argc given in the routine's row of kRows.
#define PARTICLE_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t, RValue* args)

// Lets go of what the slot holds before writing the number, so it can run twice on one result:
// builtins put -1 there first and the real answer later.
void SetReal(RValue* result, double value) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, value);
}

// The world, or null after the builtin's own report ("name() The current room ...").
CPhysicsWorld* NeedWorld(const char* name) {
  // A missing room and a room without a world both end as null here and so give the same report.
  CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (world == nullptr) Code_ReportError("%s %s", name, kNoWorld);
  return world;
}

// The world, or null after the plain report.
CPhysicsWorld* NeedWorldPlain() {
  // Same lookup as NeedWorld; only the report differs, as it carries no builtin name.
  CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (world == nullptr) Code_ReportError("%s", kNoWorld);
  return world;
}

// ---- the numbers a script gives ----
//
// Each number a particle builtin hands the solver is checked as the body builtins check theirs, in the
// solver's units: a place or size in pixels lies within the world's range once in metres, a speed
// within the world's range a second, an angle keeps its radians a float, the other numbers are finite
// and, where a negative one would grow the speeds (a damping), not negative (a group's strength of 0 or
// less only leaves its links slack, and a great one is bounded by the solver). A refusal names the
// builtin and the argument (numbered from 1) and the builtin does nothing more.

double Given(RValue* args, int32_t i) { return Code_GetArgReal(args, i); }

// Turns pixels into metres by multiplying with m_scale, after narrowing to float as the value will
// be when it is used. The number as the script gave it goes along beside the converted one.
// Positions i count from 0 in args, but a refusal counts from 1, hence i + 1.
bool CheckPlace(const char* builtin, const char* name, RValue* args, int32_t i, const CPhysicsWorld* w) {
  const double given = Given(args, i);
  return Physics_CheckReach(builtin, name, i + 1, float(given) * w->m_scale, given);
}

// Tests the number after it is narrowed to float, since a double such as 1e300 is finite but has
// no finite float.
bool CheckFinite(const char* builtin, const char* name, RValue* args, int32_t i) {
  const double given = Given(args, i);
  return Physics_CheckFinite(builtin, name, i + 1, float(given), given);
}

// The sign is looked at only once the number is known to be finite, so one bad argument gets at
// most one refusal.
bool CheckMeasure(const char* builtin, const char* name, RValue* args, int32_t i) {
  return CheckFinite(builtin, name, args, i) && Physics_CheckNotNegative(builtin, name, i + 1, Given(args, i));
}

// A speed in pixels a second (spin: degrees a second), within the world's range a second (in radians
// a second) once converted; worked out in double.
bool CheckSpeed(const char* builtin, const char* name, RValue* args, int32_t i, const CPhysicsWorld* w,
                bool spin = false) {
  // The unit is picked by spin: a spin of 180 degrees a second becomes about 3.14 radians a second
  // and ignores m_scale, while a straight speed of 200 pixels a second at 0.1 metres a pixel
  // becomes 20 metres a second.
  const double given = Given(args, i);
  // Must come before the range test, so that the speed worked out below comes from a finite float;
  // in double its product then has room to spare and can be printed in the refusal.
  if (!CheckFinite(builtin, name, args, i)) return false;
  const double speed = spin ? double(float(given)) * (3.14159265358979323846 / 180.0) : double(float(given)) * w->m_scale;
  // Only the size counts, so a speed to the left or upwards has the same limit as one to the right
  // or down.
  if (std::fabs(speed) <= kPhysicsFastest) [[likely]]
    return true;
  const char* unit = spin ? "radians" : "metres";
  return Physics_Refuse(builtin, name, i + 1, "must be at most the world's range %sa second (%g %s a second), not %s (%s %s a second)",
                        spin ? "in radians " : "", double(kPhysicsFastest), unit, Physics_Given(given).text,
                        Physics_Worked(speed).text, unit);
}

// The mass of one particle at this radius (metres) and density: above 0 with an inverse that is a
// float, as the solver divides by it, and the pressure it works out from the density a float.
bool CheckParticleMass(const char* builtin, const char* name, int32_t argument, double given, float radius,
                       float density) {
  // A particle is taken as a square whose side is three quarters of its diameter. With radius 0.5
  // and density 1 the side is 0.75 and the mass 0.5625; the pressure below is 1 * 60 * 60 = 3600.
  const float stride = 0.75f * 2 * radius;
  const float mass = density * stride * stride;
  const float pressure = density * (2 * radius * 60) * (2 * radius * 60);  // a diameter a step at 60 steps a second
  // Each test catches a different failure: a mass that underflowed to 0 or is NaN, a mass so small
  // that its inverse overflows, a mass that overflowed itself, and a pressure that overflowed
  // although the mass did not.
  if (mass > 0 && std::isfinite(1.0f / mass) && std::isfinite(mass) && std::isfinite(pressure)) [[likely]]
    return true;
  return Physics_Refuse(builtin, name, argument, "%s gives a particle mass the particle solver cannot hold",
                        Physics_Given(given).text);
}

// Looks at the double as given, before narrowing. A value such as 1e-60 passes here yet becomes 0
// as a float; the setters that use this check go on to CheckParticleMass, which refuses it because
// the mass is then 0.
bool CheckAbove0(const char* builtin, const char* name, RValue* args, int32_t i) {
  const double given = Given(args, i);
  // A NaN compares false and so is refused along with 0 and the negative numbers.
  if (given > 0) [[likely]]
    return true;
  return Physics_Refuse(builtin, name, i + 1, "%s must be above 0", Physics_Given(given).text);
}

// The whole numbers a builtin reads as 32-bit integers: a NaN, an infinity or a number past what the
// reading holds would become 0 or wrap, and a handle, an index or a buffer so read names the first
// particle, group or buffer (physics_particle_group_delete(NaN) would delete group 0). Fractions are
// read as their integer part, as every integer argument is.
constexpr double kLowestInt = -2147483648.0;
// Both upper limits are whole numbers that a double holds exactly, so the comparisons in
// CheckWhole have no rounding at the edge. A float could not hold them.
constexpr double kHighestInt = 2147483647.0;
constexpr double kHighestUInt = 4294967295.0;  // flags, masks and colours are read as unsigned bits

// The limits are inclusive and apply to the number before its fraction is dropped: 2147483647
// passes as an int, while 2147483647.5 is refused although its integer part would fit.
bool CheckWhole(const char* builtin, const char* name, RValue* args, int32_t i, double lowest, double highest) {
  const double given = Given(args, i);
  // A NaN fails both comparisons and falls through to the refusals.
  if (given >= lowest && given <= highest) [[likely]]
    return true;
  // Separates NaN and the infinities from finite numbers that are merely out of range, so that
  // each gets a wording that fits.
  if (!std::isfinite(given))
    return Physics_Refuse(builtin, name, i + 1, "must be a finite number, not %s", Physics_Given(given).text);
  return Physics_Refuse(builtin, name, i + 1, "must lie within %s to %s, not %s", Physics_Given(lowest).text,
                        Physics_Given(highest).text, Physics_Given(given).text);
}

// A particle index, a group handle, a category, a buffer, a list, a sprite or a subimage.
bool CheckInt(const char* builtin, const char* name, RValue* args, int32_t i) {
  // For numbers whose sign matters; CheckBits takes the wider range for bit patterns.
  return CheckWhole(builtin, name, args, i, kLowestInt, kHighestInt);
}

// Particle or group flags, a type mask, the fields of a data builtin or a colour.
bool CheckBits(const char* builtin, const char* name, RValue* args, int32_t i) {
  // Accepts the signed and the unsigned spelling of the same 32 bits: all bits set may come as -1
  // or as 4294967295.
  return CheckWhole(builtin, name, args, i, kLowestInt, kHighestUInt);
}

// The world and the buffer of a data builtin; the result is -1 whatever happens.
// The buffer's number and the fields after it are checked as whole numbers (builtin: the name a refusal
// gives).
bool NeedWorldAndBuffer(const char* name, const char* builtin, RValue* result, RValue* args, int32_t bufferArg,
                        CPhysicsWorld** world, IBuffer** buffer) {
  // Written before the first exit, so no path can leave the script an old value. Nothing later in
  // the data builtins writes the result again, which is why it is -1 on success too.
  SetReal(result, -1);
  *world = NeedWorld(name);
  // On this exit and on a refused argument *buffer has not been written, so a caller must not
  // touch its buffer pointer unless the function returned true.
  if (*world == nullptr) return false;
  // The fields are taken from the argument right after the buffer, so a builtin that uses this
  // helper has to keep those two side by side. Both are checked before the buffer's number is
  // converted and looked up.
  if (!CheckInt(builtin, "buffer", args, bufferArg) || !CheckBits(builtin, "fields", args, bufferArg + 1))
    return false;
  *buffer = Buffer_Get(Code_GetArgInt32(args, bufferArg));
  // A number that is a proper integer can still name no buffer; that gets its own report, without
  // the builtin's name.
  if (*buffer == nullptr) {
    Code_ReportError("%s", kBadBuffer);
    return false;
  }
  return true;
}

// A buffer that neither grows nor wraps and is too small is left untouched, with a report.
void ReportShortBuffer(const char* name, bool written) {
  // Takes the result of the world's write directly, so the callers wrap the write in this call and
  // the report can only follow the attempt.
  if (!written) Code_ReportError("%s The buffer is too small for the particle data", name);
}

// ---- particles ----

PARTICLE_BUILTIN(F_PhysicsParticleCreate) {
  // The value a script gets when there is no world or an argument is refused.
  SetReal(result, -1);
  CPhysicsWorld* w = NeedWorld("physics_particle_create()");
  if (w == nullptr) return;
  constexpr const char* kName = "physics_particle_create";
  // The chain stops at the first argument that fails, so a script sees one refusal per call and no
  // particle is made from a half-checked set.
  if (!CheckBits(kName, "flags", args, 0) || !CheckPlace(kName, "x", args, 1, w) ||
      !CheckPlace(kName, "y", args, 2, w) || !CheckSpeed(kName, "x velocity", args, 3, w) ||
      !CheckSpeed(kName, "y velocity", args, 4, w) || !CheckBits(kName, "colour", args, 5) ||
      !CheckFinite(kName, "alpha", args, 6) || !CheckInt(kName, "category", args, 7))
    return;
  // Positions and velocities are handed over as the script gave them, in pixels; the checks above
  // convert only to compare.
  SetReal(result, w->CreateParticle(Code_GetArgUInt32(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                    Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4),
                                    uint32_t(Code_GetArgInt32(args, 5)), Code_GetArgFloat(args, 6),
                                    Code_GetArgInt32(args, 7)));
}

PARTICLE_BUILTIN(F_PhysicsParticleDelete) {
  CPhysicsWorld* w = NeedWorld("physics_particle_delete()");
  // The index is checked before it is converted, because a NaN read as 0 would delete the first
  // particle.
  if (w != nullptr && CheckInt("physics_particle_delete", "index", args, 0))
    w->DeleteParticle(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionCircle) {
  constexpr const char* kName = "physics_particle_delete_region_circle";
  CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_circle()");
  // The radius goes through the same reach check as the centre, because it is a length in pixels
  // that must also fit the world once in metres.
  if (w != nullptr && CheckPlace(kName, "x", args, 0, w) && CheckPlace(kName, "y", args, 1, w) &&
      CheckPlace(kName, "radius", args, 2, w))
    w->DeleteParticlesInCircle(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionBox) {
  constexpr const char* kName = "physics_particle_delete_region_box";
  CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_box()");
  // The last two arguments are half sizes measured from the centre: a box 100 pixels wide is asked
  // for with a half width of 50.
  if (w != nullptr && CheckPlace(kName, "x", args, 0, w) && CheckPlace(kName, "y", args, 1, w) &&
      CheckPlace(kName, "half width", args, 2, w) && CheckPlace(kName, "half height", args, 3, w))
    w->DeleteParticlesInBox(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                            Code_GetArgFloat(args, 3));
}

PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionPoly) {
  CPhysicsWorld* w = NeedWorld("physics_particle_delete_region_poly()");
  if (w == nullptr || !CheckInt("physics_particle_delete_region_poly", "list", args, 0)) return;
  // The handle is looked up only after the integer check. A number that names no list ends the
  // call quietly, without a report.
  CDS_List* list = DsList_Get(Code_GetArgInt32(args, 0));
  if (list == nullptr) return;
  // Items in (x, y) pairs; an odd last item is ignored; only the first 8 points count.
  const int32_t points = std::min(list->Size() / 2, int32_t(b2_maxPolygonVertices));
  // A list of 0 or 1 items makes no point. With 5 items there are 2 points and the fifth item is
  // left out; with 20 there are 8 points and the last four items are not read.
  if (points == 0) return;
  // Sized for the largest number of points that the limit above lets through, so the loop cannot
  // write past its end.
  float xy[2 * b2_maxPolygonVertices];
  for (int32_t i = 0; i < 2 * points; ++i) {
    const double given = RValue_AsReal(list->GetItem(i));
    // The refusal's argument number stays 1, since the list is the builtin's only argument; this
    // text tells which item is wrong, counting from 0.
    const std::string name = "list's item " + std::to_string(i);
    // Returns in the middle of the copy when an item is refused. Nothing has been deleted by then,
    // as the world is called only after every coordinate used has passed.
    if (!Physics_CheckReach("physics_particle_delete_region_poly", name.c_str(), 1, float(given) * w->m_scale, given))
      return;
    xy[i] = float(given);
  }
  w->DeleteParticlesInPolygon(xy, points);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetFlags) {
  constexpr const char* kName = "physics_particle_set_flags";
  CPhysicsWorld* w = NeedWorldPlain();
  // The index must fit a signed int, while the flags may use all 32 bits, hence the two different
  // checks.
  if (w != nullptr && CheckInt(kName, "index", args, 0) && CheckBits(kName, "flags", args, 1))
    w->SetParticleFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetCategoryFlags) {
  constexpr const char* kName = "physics_particle_set_category_flags";
  CPhysicsWorld* w = NeedWorldPlain();
  // Takes a category where physics_particle_set_flags takes an index, so one call can address more
  // than a single particle.
  if (w != nullptr && CheckInt(kName, "category", args, 0) && CheckBits(kName, "flags", args, 1))
    w->SetParticleCategoryFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

// The type mask, category, sprite and subimage the two drawing builtins share.
bool CheckDrawn(const char* builtin, RValue* args) {
  // Fixes the first four positions for both drawing builtins; the extended one adds its own from
  // position 4 on.
  return CheckBits(builtin, "type mask", args, 0) && CheckInt(builtin, "category", args, 1) &&
         CheckInt(builtin, "sprite", args, 2) && CheckInt(builtin, "subimage", args, 3);
}

PARTICLE_BUILTIN(F_PhysicsParticleDraw) {
  CPhysicsWorld* w = NeedWorld("physics_particles_draw()");
  // Two names are in play here: the one given to NeedWorld appears only in the report of a missing
  // world, the one given to CheckDrawn only in refusals of an argument.
  if (w != nullptr && CheckDrawn("physics_particle_draw", args))
    w->DrawParticles(Code_GetArgUInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2),
                     Code_GetArgInt32(args, 3));
}

PARTICLE_BUILTIN(F_PhysicsParticleDrawExt) {
  constexpr const char* kName = "physics_particle_draw_ext";
  CPhysicsWorld* w = NeedWorld("physics_particles_draw()");
  // Physics_CheckAngle takes the argument's number from 1 and the value itself, unlike the helpers
  // here, so position 6 is passed as 7. The angle is given in degrees and turned to radians in the
  // call below: 90 becomes about 1.57.
  if (w != nullptr && CheckDrawn(kName, args) && CheckFinite(kName, "x scale", args, 4) &&
      CheckFinite(kName, "y scale", args, 5) && Physics_CheckAngle(kName, "angle", 7, Given(args, 6)) &&
      CheckBits(kName, "colour", args, 7) && CheckFinite(kName, "alpha", args, 8))
    w->DrawParticlesExt(Code_GetArgUInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2),
                        Code_GetArgInt32(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5),
                        Code_GetArgFloat(args, 6) * kPi / 180.0f, uint32_t(Code_GetArgInt32(args, 7)),
                        Code_GetArgFloat(args, 8));
}

PARTICLE_BUILTIN(F_PhysicsParticleCount) {
  SetReal(result, -1);
  // Reads straight from the particle system. The -1 stays only when there is no world, so a script
  // can tell that from a count of 0.
  if (CPhysicsWorld* w = NeedWorld("physics_particle_count()")) SetReal(result, w->m_particles->GetParticleCount());
}

PARTICLE_BUILTIN(F_PhysicsParticleGetData) {
  // Neither pointer has a value until NeedWorldAndBuffer returns true, so the early return has to
  // come before any use.
  CPhysicsWorld* w;
  IBuffer* b;
  if (!NeedWorldAndBuffer("physics_particle_data()", "physics_particle_get_data", result, args, 0, &w, &b)) return;
  ReportShortBuffer("physics_particle_data()", w->GetParticleData(b, Code_GetArgUInt32(args, 1)));
}

PARTICLE_BUILTIN(F_PhysicsParticleGetDataParticle) {
  CPhysicsWorld* w;
  IBuffer* b;
  constexpr const char* kName = "physics_particle_get_data_particle";
  // The buffer is argument 1 here, as the particle's index comes first, so the fields are argument
  // 2. The index is checked last: with several bad arguments the buffer or the fields are named
  // before it.
  if (!NeedWorldAndBuffer("physics_particle_get_data_particle()", kName, result, args, 1, &w, &b) ||
      !CheckInt(kName, "index", args, 0))
    return;
  ReportShortBuffer("physics_particle_get_data_particle()",
                    w->GetParticleDataParticle(Code_GetArgInt32(args, 0), b, Code_GetArgUInt32(args, 2)));
}

// ---- groups ----

PARTICLE_BUILTIN(F_PhysicsParticleGroupBegin) {
  constexpr const char* kName = "physics_particle_group_begin";
  CPhysicsWorld* w = NeedWorld("physics_particle_group_begin()");
  // The twelve values are checked as one set before any is stored, so a refusal leaves the world's
  // earlier group settings as they were. The final true marks the angular velocity as a spin,
  // checked in radians a second rather than scaled as a distance.
  if (w != nullptr && CheckBits(kName, "flags", args, 0) && CheckBits(kName, "group flags", args, 1) &&
      CheckPlace(kName, "x", args, 2, w) && CheckPlace(kName, "y", args, 3, w) &&
      Physics_CheckAngle(kName, "angle", 5, Given(args, 4)) && CheckSpeed(kName, "x velocity", args, 5, w) &&
      CheckSpeed(kName, "y velocity", args, 6, w) && CheckSpeed(kName, "angular velocity", args, 7, w, true) &&
      CheckBits(kName, "colour", args, 8) && CheckFinite(kName, "alpha", args, 9) &&
      CheckFinite(kName, "strength", args, 10) && CheckInt(kName, "category", args, 11))
    w->SetParticleGroupDef(Code_GetArgUInt32(args, 0), Code_GetArgUInt32(args, 1), Code_GetArgFloat(args, 2),
                           Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5),
                           Code_GetArgFloat(args, 6), Code_GetArgFloat(args, 7), uint32_t(Code_GetArgInt32(args, 8)),
                           Code_GetArgFloat(args, 9), Code_GetArgFloat(args, 10), Code_GetArgInt32(args, 11));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupCircle) {
  CPhysicsWorld* w = NeedWorld("physics_particle_group_circle()");
  // Sets only the shape; the place, speeds and look come from the values
  // physics_particle_group_begin handed to the world.
  if (w != nullptr && CheckPlace("physics_particle_group_circle", "radius", args, 0, w))
    w->SetParticleGroupCircle(Code_GetArgFloat(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupBox) {
  constexpr const char* kName = "physics_particle_group_box";
  CPhysicsWorld* w = NeedWorld("physics_particle_group_box()");
  // Half sizes, as for the box region delete.
  if (w != nullptr && CheckPlace(kName, "half width", args, 0, w) && CheckPlace(kName, "half height", args, 1, w))
    w->SetParticleGroupBox(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupPolygon) {
  // Takes no numbers: the outline comes one point at a time through
  // physics_particle_group_add_point.
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_polygon()")) w->SetParticleGroupPolygon();
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupAddPoint) {
  constexpr const char* kName = "physics_particle_group_add_point";
  CPhysicsWorld* w = NeedWorld("physics_particle_group_add_point()");
  // Both coordinates must pass before the point is added, so a refusal leaves out the whole point
  // and the outline goes on without it.
  if (w != nullptr && CheckPlace(kName, "x", args, 0, w) && CheckPlace(kName, "y", args, 1, w))
    w->AddParticleGroupPoint(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupEnd) {
  SetReal(result, -1);
  // Works without arguments: what it builds from was left in the world by the earlier group
  // builtins, so it has to come last. The number the world returns replaces the -1.
  if (CPhysicsWorld* w = NeedWorld("physics_particle_group_end()")) SetReal(result, w->EndParticleGroup());
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupJoin) {
  constexpr const char* kName = "physics_particle_group_join";
  CPhysicsWorld* w = NeedWorld("physics_particle_group_join()");
  // The order matters: the first handle is the group joined to, the second the one joined from.
  if (w != nullptr && CheckInt(kName, "to", args, 0) && CheckInt(kName, "from", args, 1))
    w->JoinParticleGroups(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupDelete) {
  CPhysicsWorld* w = NeedWorld("physics_particle_group_delete()");
  if (w != nullptr && CheckInt("physics_particle_group_delete", "group", args, 0))
    w->DeleteParticleGroup(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleGroupGetData) {
  CPhysicsWorld* w;
  IBuffer* b;
  constexpr const char* kName = "physics_particle_group_get_data";
  // The group comes first in the script's call but is checked last, after the world, the buffer
  // and the fields.
  if (!NeedWorldAndBuffer("physics_particle_group_get_data()", kName, result, args, 1, &w, &b) ||
      !CheckInt(kName, "group", args, 0))
    return;
  ReportShortBuffer("physics_particle_group_get_data()",
                    w->GetParticleGroupData(Code_GetArgInt32(args, 0), b, Code_GetArgUInt32(args, 2)));
}

// A group query: -1 after the report, 0 for a free or unknown handle, else the value.
template <double (*Value)(const ParticleGroup&, float inverseScale)>
void GroupQuery(const char* builtin, const char* name, RValue* result, RValue* args) {
  // Value is a template argument, not a parameter, so each query is compiled as its own function
  // and the routines made by the macro below stay plain functions that fit in kRows.
  SetReal(result, -1);
  // A null name selects the report without a builtin name; the name used in refusals is passed
  // apart and is needed in both cases.
  CPhysicsWorld* w = name != nullptr ? NeedWorld(name) : NeedWorldPlain();
  if (w == nullptr || !CheckInt(builtin, "group", args, 0)) return;
  const ParticleGroup* g = w->ParticleGroupAt(Code_GetArgInt32(args, 0));
  // The inverse scale turns metres back into pixels: at 0.1 metres a pixel it is 10, and a centre
  // at 3.2 metres reads as 32. A 0 can be a true value as well as an unknown group, so a script
  // cannot tell the two apart from this alone.
  SetReal(result, g != nullptr ? Value(*g, 1.0f / w->m_scale) : 0);
}

// The float goes unused in the queries that are not lengths, but must stay in the signature for
// GroupQuery to accept the function.
double GroupCount(const ParticleGroup& g, float) { return g.GetParticleCount(); }
// Mass and inertia are returned in the solver's own units, with no scaling to pixels.
double GroupMass(const ParticleGroup& g, float) { return g.GetMass(); }
double GroupInertia(const ParticleGroup& g, float) { return g.GetInertia(); }
double GroupCentreX(const ParticleGroup& g, float k) { return g.GetCenter().x * k; }
double GroupCentreY(const ParticleGroup& g, float k) { return g.GetCenter().y * k; }
double GroupVelX(const ParticleGroup& g, float k) { return g.GetLinearVelocity().x * k; }
double GroupVelY(const ParticleGroup& g, float k) { return g.GetLinearVelocity().y * k; }
// Radians to degrees, the reverse of the conversion in CheckSpeed: about 3.14 radians a second
// reads as 180.
double GroupAngVel(const ParticleGroup& g, float) { return g.GetAngularVelocity() * 180.0f / kPi; }
double GroupX(const ParticleGroup& g, float k) { return g.GetPosition().x * k; }
double GroupY(const ParticleGroup& g, float k) { return g.GetPosition().y * k; }
double GroupAngle(const ParticleGroup& g, float) { return g.GetAngle() * 180.0f / kPi; }
double GroupFlags(const ParticleGroup& g, float) { return g.GetGroupFlags(); }

// Ties a value function to a routine of the signature kRows needs. Passing nullptr as the last
// argument chooses the plain report of a missing world.
#define GROUP_QUERY(routine, value, builtin, name) \
  PARTICLE_BUILTIN(routine) { GroupQuery<value>(builtin, name, result, args); }
GROUP_QUERY(F_PhysicsParticleGroupCount, GroupCount, "physics_particle_group_count", "physics_particle_group_count()")
GROUP_QUERY(F_PhysicsParticleGroupGetMass, GroupMass, "physics_particle_group_get_mass",
            "physics_particle_group_get_mass()")
GROUP_QUERY(F_PhysicsParticleGroupGetInertia, GroupInertia, "physics_particle_group_get_inertia",
            "physics_particle_group_get_inertia()")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreX, GroupCentreX, "physics_particle_group_get_centre_x",
            "physics_particle_group_get_centre_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetCentreY, GroupCentreY, "physics_particle_group_get_centre_y",
            "physics_particle_group_get_centre_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetVelX, GroupVelX, "physics_particle_group_get_vel_x",
            "physics_particle_group_get_vel_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetVelY, GroupVelY, "physics_particle_group_get_vel_y",
            "physics_particle_group_get_vel_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetAngVel, GroupAngVel, "physics_particle_group_get_ang_vel", nullptr)
GROUP_QUERY(F_PhysicsParticleGroupGetX, GroupX, "physics_particle_group_get_x", "physics_particle_group_get_x()")
GROUP_QUERY(F_PhysicsParticleGroupGetY, GroupY, "physics_particle_group_get_y", "physics_particle_group_get_y()")
GROUP_QUERY(F_PhysicsParticleGroupGetAngle, GroupAngle, "physics_particle_group_get_angle",
            "physics_particle_group_get_angle()")
GROUP_QUERY(F_PhysicsParticleGetGroupFlags, GroupFlags, "physics_particle_get_group_flags", nullptr)
#undef GROUP_QUERY

PARTICLE_BUILTIN(F_PhysicsParticleSetGroupFlags) {
  constexpr const char* kName = "physics_particle_set_group_flags";
  CPhysicsWorld* w = NeedWorldPlain();
  // Replaces nothing unless both the handle and the flags pass.
  if (w != nullptr && CheckInt(kName, "group", args, 0) && CheckBits(kName, "group flags", args, 1))
    w->SetParticleGroupFlags(Code_GetArgInt32(args, 0), Code_GetArgUInt32(args, 1));
}

// ---- system parameters ----

template <double (*Value)(const CPhysicsWorld&)>
void ParameterQuery(const char* name, RValue* result) {
  // These builtins take no arguments, so a missing world is the only way to end with -1.
  SetReal(result, -1);
  if (CPhysicsWorld* w = NeedWorld(name)) SetReal(result, Value(*w));
}

double MaxCount(const CPhysicsWorld& w) { return w.m_particles->GetMaxParticleCount(); }
// Undoes the multiplication by m_scale in physics_particle_set_radius, so a script reads back
// pixels, up to float rounding.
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
  constexpr const char* kName = "physics_particle_set_max_count";
  CPhysicsWorld* w = NeedWorld("physics_particle_set_max_count()");
  // The sign is checked on the number as given, after the range check has ruled out NaN and values
  // too large for an int.
  if (w != nullptr && CheckWhole(kName, "count", args, 0, kLowestInt, kHighestInt) &&
      Physics_CheckNotNegative(kName, "count", 1, Given(args, 0)))
    w->m_particles->SetMaxParticleCount(Code_GetArgInt32(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetRadius) {
  constexpr const char* kName = "physics_particle_set_radius";
  CPhysicsWorld* w = NeedWorld("physics_particle_set_radius()");
  // Reach is checked first and sign second; the mass check below needs both, as it works with the
  // radius in metres.
  if (w == nullptr || !CheckPlace(kName, "radius", args, 0, w) || !CheckAbove0(kName, "radius", args, 0)) return;
  // Converted here because the value goes straight to the particle system, which holds its radius
  // in metres.
  const float radius = Code_GetArgFloat(args, 0) * w->m_scale;
  // The mass depends on radius and density together, so the new radius is judged with the density
  // now in force. When a script changes both, the order can matter: a radius may be refused with
  // the old density and accepted with the new one.
  if (CheckParticleMass(kName, "radius", 1, Given(args, 0), radius, w->m_particles->GetDensity()))
    w->m_particles->SetRadius(radius);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetDensity) {
  constexpr const char* kName = "physics_particle_set_density";
  CPhysicsWorld* w = NeedWorldPlain();
  // Density is not scaled, so a finite float above 0 is all that is asked before the mass check.
  if (w == nullptr || !CheckFinite(kName, "density", args, 0) || !CheckAbove0(kName, "density", args, 0)) return;
  const float density = Code_GetArgFloat(args, 0);
  // The mirror of the radius setter: the new density is tried with the present radius, already in
  // metres.
  if (CheckParticleMass(kName, "density", 1, Given(args, 0), w->m_particles->GetRadius(), density))
    w->m_particles->SetDensity(density);
}

PARTICLE_BUILTIN(F_PhysicsParticleSetDamping) {
  CPhysicsWorld* w = NeedWorld("physics_particle_set_damping()");
  // Zero is allowed, unlike for radius and density, because nothing here has to divide by it.
  if (w != nullptr && CheckMeasure("physics_particle_set_damping", "damping", args, 0))
    w->m_particles->SetDamping(Code_GetArgFloat(args, 0));
}

PARTICLE_BUILTIN(F_PhysicsParticleSetGravityScale) {
  constexpr const char* kName = "physics_particle_set_gravity_scale";
  CPhysicsWorld* w = NeedWorld("physics_particle_set_gravity_scale()");
  if (w == nullptr || !CheckFinite(kName, "gravity scale", args, 0)) return;
  // The world's gravity so scaled adds at most the world's range a second to a particle's speed each
  // second.
  const double given = Given(args, 0);
  // The size of the scale times the length of the gravity vector: a scale of -3 under a gravity of
  // 10 gives 30. It uses the gravity at the time of the call, so a later change of gravity is not
  // measured against this scale here.
  const double pull = std::fabs(double(float(given))) * double(w->m_world->GetGravity().Length());
  // Written as a negated comparison so that a NaN is refused as well; a plain greater-than test
  // would let it through.
  if (!(pull <= kPhysicsFastest)) {
    Physics_Refuse(kName, "gravity scale", 1, "%s gives the particles an acceleration beyond the world's range a "
                   "second each second (%s metres a second each second)", Physics_Given(given).text,
                   Physics_Worked(pull).text);
    return;
  }
  // Stores the same narrowed float that the pull was worked out from.
  w->m_particles->SetGravityScale(float(given));
}

#undef PARTICLE_BUILTIN

// One builtin as scripts see it. The argc has to cover the highest position its routine reads,
// since the routines do not look at the count themselves.
struct Row {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};
// A routine without a row here cannot be called by a script, so a new builtin needs both. The
// names are what scripts call, and they need not follow the routine's own name.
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

// The one function here visible to other files; the routines have internal linkage and are reached
// only through the pointers it hands over. The names are string literals and live as long as the
// program.
void Physics_RegisterParticleBuiltins() {
  for (const Row& row : kRows) Function_Add(row.name, row.routine, row.argc, true);
}
