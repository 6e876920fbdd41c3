// Physics_World: a room's physics world over the Box2D library: the unit scale between room pixels
// and metres, the per-frame step in sub-steps, the 32 collision categories, the contacts recorded
// during the step and turned into collision events after it.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>

#include "physics/Physics_Particles.h"
#include <unordered_map>
#include <utility>

class CInstance;
class CRoom;
class CPhysicsObject;
class CPhysicsWorld;
class CPhysicsDebugRender;
class IBuffer;
class ParticleSystem;
class ParticleGroup;

// One fixture's collision filter: the library's own is 16 bits wide, ours is 32 (categories and masks)
// with a 16-bit signed group. Every fixture the runner makes carries one as its user data.
struct PhysicsFilter {
  uint32_t category = 0;
  uint32_t mask = 0;
  int16_t group = 0;
};
PhysicsFilter* Physics_FixtureFilter(const b2Fixture* fixture);
// Whether two fixtures may touch: same non-zero group decides by its sign, else both masks must meet.
bool Physics_ShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b);

struct CollisionCategorySlot {
  int32_t objectIndex = -1;  // -1: free
  uint32_t categoryBits = 0;
  uint32_t maskBits = 0;
};
constexpr int32_t kCollisionCategories = 32;

// The reports of one fixture pair within one frame.
constexpr int32_t kContactManifolds = 8;
struct PhysicsContact {
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;  // null once the fixture was removed before dispatch
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[kContactManifolds];
  b2WorldManifold worldManifolds[kContactManifolds];
};
struct PhysicsContactStack {
  PhysicsContact* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

class CRunnerContactListener : public b2ContactListener {
 public:
  explicit CRunnerContactListener(CPhysicsWorld* world) : m_world(world) {}
  void BeginContact(b2Contact* contact) override;
  void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

 private:
  CPhysicsWorld* m_world;
};

// The library's filter hook applying Physics_ShouldCollide to the fixtures' own filters.
class CRunnerContactFilter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// Frees the filter records of fixtures that the library destroys with their body, and the table
// records of joints it destroys with theirs.
class CRunnerDestructionListener : public b2DestructionListener {
 public:
  void SayGoodbye(b2Joint* joint) override;
  void SayGoodbye(b2Fixture* fixture) override;
};

// The group definition that physics_particle_group_begin and the shape builtins fill and
// physics_particle_group_end uses; it stays after a group is made. The shape is kept as its kind and
// points (metres) and built when the group is made.
enum class ParticleShapeKind : int32_t { None, Circle, Polygon };
constexpr int32_t kParticleGroupPoints = 8;
struct PhysicsParticleGroupDef {
  ParticleGroupDef def;
  ParticleShapeKind shape = ParticleShapeKind::None;
  float radius = 0;
  b2Vec2 points[kParticleGroupPoints];
  int32_t pointCount = 0;
};

// Fields of WriteParticleData, written in this order for each particle.
constexpr uint32_t kParticleDataFlags = 1, kParticleDataPosition = 2, kParticleDataVelocity = 4,
                   kParticleDataColour = 8, kParticleDataCategory = 16;
// Vertices per batch of particle drawing (2,730 particles).
constexpr int32_t kParticleBatchVertices = 16380;

class CPhysicsWorld {
 public:
  // scale: metres per room pixel (refused when not above 0, see Physics_CheckScale).
  CPhysicsWorld(double scale, int32_t updateSpeed);
  // The running copy of a room's world: speed, iterations, scale and current gravity; nothing else.
  explicit CPhysicsWorld(const CPhysicsWorld& source);
  ~CPhysicsWorld();
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  void SetGravity(float x, float y);
  void SetScale(double scale);  // refused values become 0.1 (Physics_CheckScale)

  // Contacts (filled by the listener during the step, emptied by the dispatch after it).
  void RecordContact(b2Contact* contact);
  PhysicsContact* PopContact();
  void ForgetFixtureContacts(const b2Fixture* fixture);
  int32_t GetCollisionPointCount(const CInstance* instance) const;
  bool GetCollisionPoint(const CInstance* instance, int32_t n, float* x, float* y) const;
  bool GetCollisionNormal(const CInstance* instance, int32_t n, float* x, float* y) const;

  // The category slot of an object (climbed to the ancestor sharing its collisions), -1 when it has
  // no collision partners or every slot is taken (reported).
  int32_t AssignCollisionCategory(int32_t objectIndex);

  // Particles (pixels, pixels per second and degrees in, library units kept).
  int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                         int32_t category);
  void SetParticleGroupDef(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx, float vy,
                           float angularVelocity, uint32_t colour, float alpha, float strength, int32_t category);
  void SetParticleGroupCircle(float radius);
  void SetParticleGroupBox(float halfWidth, float halfHeight);
  void SetParticleGroupPolygon();
  void AddParticleGroupPoint(float x, float y);
  int32_t EndParticleGroup();
  void DeleteParticle(int32_t index);
  int32_t DeleteParticlesInCircle(float x, float y, float radius);
  int32_t DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight);
  int32_t DeleteParticlesInPolygon(const float* xy, int32_t count);
  void DeleteParticleGroup(int32_t handle);
  void JoinParticleGroups(int32_t to, int32_t from);
  void SetParticleFlags(int32_t index, uint32_t flags);
  void SetParticleCategoryFlags(int32_t category, uint32_t flags);
  void SetParticleGroupFlags(int32_t handle, uint32_t flags);
  uint32_t GetParticleGroupFlags(int32_t handle) const;
  // The group of a used table entry, else null.
  ParticleGroup* ParticleGroupAt(int32_t handle) const;
  // Whole-span writes: false (nothing written) when a buffer that does not grow cannot hold the data.
  bool WriteParticleData(IBuffer* buffer, uint32_t fields, int32_t first, int32_t end);
  bool GetParticleData(IBuffer* buffer, uint32_t fields);
  bool GetParticleDataParticle(int32_t index, IBuffer* buffer, uint32_t fields);
  bool GetParticleGroupData(int32_t handle, IBuffer* buffer, uint32_t fields);
  void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage);
  void DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage, float xscale,
                        float yscale, float angle, uint32_t colour, float alpha);

  // Physics objects of this world, so that the world's teardown can clear every instance's link.
  void Register(CPhysicsObject* object);
  void Unregister(CPhysicsObject* object);

  PhysicsContactStack m_contacts;
  PhysicsContact* m_dispatching = nullptr;
  b2World* m_world = nullptr;
  CRunnerContactListener* m_listener = nullptr;
  CPhysicsDebugRender* m_debugRender = nullptr;
  CRunnerContactFilter m_filter;
  CRunnerDestructionListener m_destruction;
  int32_t m_updateSpeed = 0;
  int32_t m_iterations = 10;
  float m_scale = 0.1f;
  bool m_paused = false;
  CollisionCategorySlot m_categories[kCollisionCategories];
  CPhysicsObject* m_objects = nullptr;  // first of the registered physics objects
  ParticleSystem* m_particles = nullptr;
  PhysicsParticleGroupDef m_groupDef;
  // Group handles index this table; a null entry is free. It grows 1, 3, 6, 10, 16 ...
  ParticleGroup** m_particleGroups = nullptr;
  int32_t m_particleGroupCount = 0;
  // The record of each fixture pair on the stack (lower address first), so that a report finds its
  // pair's record without walking the stack; a record whose fixtures changed is not the pair's.
  struct PairHash {
    size_t operator()(const std::pair<const b2Fixture*, const b2Fixture*>& p) const {
      return std::hash<const void*>()(p.first) * 31 ^ std::hash<const void*>()(p.second);
    }
  };
  std::unordered_map<std::pair<const b2Fixture*, const b2Fixture*>, int32_t, PairHash> m_contactIndex;

 private:
  void Init();
  void DrawParticleQuads(bool extended, uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage,
                         float xscale, float yscale, float angle, uint32_t colour, float alpha);
};

// The most velocity and position iterations a library step takes (physics_world_update_iterations cuts
// a larger count to it). Far past where the solver's answer stops improving for any stack a game
// builds, and small enough that a frame of its most sub-steps over a few touching bodies stays within
// milliseconds, where a count in the billions took minutes.
constexpr int32_t kPhysicsMostIterations = 1000;

// A pixels-to-metres value the world can divide by: 0, negative and NaN give 0.1 with a console line.
float Physics_CheckScale(double scale);

// Sub-steps of one frame are capped: beyond this many the frame is simulated in longer steps.
constexpr int32_t kMaxSubSteps = 256;
// The lengths (seconds) of the library steps one frame makes at this update speed and frame rate;
// returns their count (at most kMaxSubSteps), writes up to `capacity` of them.
int32_t Physics_StepLengths(int32_t updateSpeed, int32_t fps, float* lengths, int32_t capacity);

// The frame's step: path following, the bodies of destroyed instances, the sub-steps, the instances
// moved to their bodies and the collision events. fps at or below 0: nothing.
void PhysicsWorldUpdate(CPhysicsWorld* world, int32_t fps);

// The world of the current room, or null.
CPhysicsWorld* Physics_CurrentWorld();
