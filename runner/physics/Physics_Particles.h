// Physics_Particles: the particle solver that runs beside the Box2D world: particles and groups kept in
// per-particle buffers, their creation, deletion and joining, and the step that moves them after each
// library step (gravity, damping, pressure between neighbours, collision with the world's fixtures,
// rigid groups; spring pairs, elastic triads, barriers and solid groups in Physics_ParticlePairs.cpp).
//
// Invariants between calls:
// - the buffers hold `count` particles, index order is creation order as compacted by the step;
// - every group owns one contiguous index range [first, last); particles outside every group have a
//   null group entry, and a group's particles all name it;
// - a particle marked with the zombie flag stays until the next step, which removes it and closes the
//   gap (later indexes move down by the number removed before them);
// - count never exceeds the maximum count (0 standing for kParticleCountLimit).
#pragma once
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Particle flags (the bits scripts pass through); 0 is the plain water particle.
constexpr uint32_t kParticleZombie = 1u << 1;               // removed at the next step
constexpr uint32_t kParticleWall = 1u << 2;                 // never moves
constexpr uint32_t kParticleSpring = 1u << 3;               // pairs keep their distance
constexpr uint32_t kParticleElastic = 1u << 4;              // triads keep their shape
constexpr uint32_t kParticleViscous = 1u << 5;              // neighbours share velocity
constexpr uint32_t kParticlePowder = 1u << 6;               // pushed apart, no cohesion
constexpr uint32_t kParticleTensile = 1u << 7;              // surface tension
constexpr uint32_t kParticleColourMixing = 1u << 8;         // touching particles blend colours
constexpr uint32_t kParticleDestructionListener = 1u << 9;  // removal told to a listener (the world keeps none)
constexpr uint32_t kParticleBarrier = 1u << 10;             // other groups do not pass between barriers
constexpr uint32_t kParticleStaticPressure = 1u << 11;      // pressure solved to rest
constexpr uint32_t kParticleReactive = 1u << 12;            // links once with what it touches, any group
constexpr uint32_t kParticleRepulsive = 1u << 13;           // pushes other groups away
// Group flags.
constexpr uint32_t kParticleGroupSolid = 1u << 0;               // other groups' particles stay out
constexpr uint32_t kParticleGroupRigid = 1u << 1;               // moves as one body
constexpr uint32_t kParticleGroupCanBeEmpty = 1u << 2;          // kept when its last particle goes
constexpr uint32_t kParticleGroupWillBeDestroyed = 1u << 3;     // let go at the next step
constexpr uint32_t kParticleGroupNeedsUpdateDepth = 1u << 4;    // depth recomputed at the next step
// The solver's own group bits: a script's flag word neither reads nor writes them.
constexpr uint32_t kParticleGroupInternal = kParticleGroupWillBeDestroyed | kParticleGroupNeedsUpdateDepth;
// The particle count when the maximum is 0: bounds the memory a loop of creations can take.
constexpr int32_t kParticleCountLimit = 65536;

// The solver's grid. A coordinate's cell at `inverse` cells a metre: cells beyond 1e9 from the origin
// share the outermost row or column (and NaN the lowest), so far or broken particles still sort and
// only meet fewer neighbours.
inline int32_t ParticleGridCell(float v, float inverse) {
  constexpr float kFarCell = 1.0e9f;
  float c = std::floor(v * inverse);
  if (!(c > -kFarCell)) c = -kFarCell;
  if (!(c < kFarCell)) c = kFarCell;
  return int32_t(c);
}
// A cell's sort key: row, then column, both biased to unsigned.
inline uint64_t ParticleGridKey(int32_t column, int32_t row) {
  return (uint64_t(uint32_t(row) ^ 0x80000000u) << 32) | uint64_t(uint32_t(column) ^ 0x80000000u);
}

struct ParticleColour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool IsZero() const { return r == 0 && g == 0 && b == 0 && a == 0; }
};

struct ParticleDef {
  uint32_t flags = 0;
  b2Vec2 position{0, 0};
  b2Vec2 velocity{0, 0};
  ParticleColour colour;
  int32_t userData = 0;
};

// The definition of a group: its particles fill the shape at the particle spacing.
struct ParticleGroupDef {
  uint32_t flags = 0;
  uint32_t groupFlags = 0;
  b2Vec2 position{0, 0};
  float angle = 0;
  b2Vec2 linearVelocity{0, 0};
  float angularVelocity = 0;
  ParticleColour colour;
  float strength = 1;
  const b2Shape* shape = nullptr;
  bool destroyAutomatically = true;
  int32_t userData = 0;
};

class ParticleSystem;

class ParticleGroup {
 public:
  int32_t GetBufferIndex() const { return m_first; }
  int32_t GetParticleCount() const { return m_last - m_first; }
  uint32_t GetGroupFlags() const { return m_groupFlags & ~kParticleGroupInternal; }
  // Keeps the internal bits; a group made solid has its depth computed at the next step.
  void SetGroupFlags(uint32_t flags);
  // Mass-weighted values of the particles, computed when asked.
  float GetMass() const { return Statistics().mass; }
  float GetInertia() const { return Statistics().inertia; }
  b2Vec2 GetCenter() const { return Statistics().center; }
  b2Vec2 GetLinearVelocity() const { return Statistics().linearVelocity; }
  float GetAngularVelocity() const { return Statistics().angularVelocity; }
  b2Vec2 GetPosition() const { return m_position; }
  float GetAngle() const { return m_angle; }
  bool IsRigid() const { return (m_groupFlags & kParticleGroupRigid) != 0; }
  bool IsSolid() const { return (m_groupFlags & kParticleGroupSolid) != 0; }

 private:
  friend class ParticleSystem;
  struct Stats {
    float mass = 0, inertia = 0, angularVelocity = 0;
    b2Vec2 center{0, 0}, linearVelocity{0, 0};
  };
  Stats Statistics() const;

  ParticleSystem* m_system = nullptr;
  int32_t m_first = 0;
  int32_t m_last = 0;
  uint32_t m_groupFlags = 0;
  float m_strength = 1;
  bool m_destroyAutomatically = true;
  int32_t m_userData = 0;
  b2Vec2 m_position{0, 0};  // the group's transform: moved only for rigid groups
  float m_angle = 0;
  // A rigid group's particles keep their places in the group's frame (the particles' local
  // positions); false when they are to be taken from where the particles are at the next step (the
  // group was made rigid, or was joined).
  bool m_shapeKnown = false;
};

class ParticleSystem {
 public:
  explicit ParticleSystem(b2World* world);
  ~ParticleSystem();
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;

  // The new particle's index, or -1 when the system is full.
  int32_t CreateParticle(const ParticleDef& def);
  // A group filled from the definition's shape (null shape: an empty group); particles past the
  // maximum count are left out.
  ParticleGroup* CreateParticleGroup(const ParticleGroupDef& def);
  // Moves b's particles into a (both stay contiguous); b is destroyed.
  void JoinParticleGroups(ParticleGroup* a, ParticleGroup* b);
  // Marks the particle for removal at the next step.
  void DestroyParticle(int32_t index);
  // Marks every particle whose centre lies inside the shape placed by the transform; their number.
  int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& transform);
  // Marks every particle of the group; the emptied group goes at the next step, even one that may be
  // empty.
  void DestroyParticlesInGroup(ParticleGroup* group);

  // The simulation of dt seconds, run after each library step.
  void Step(float dt);

  int32_t GetParticleCount() const { return m_count; }
  int32_t GetMaxParticleCount() const { return m_maxCount; }
  void SetMaxParticleCount(int32_t count) { m_maxCount = count < 0 ? 0 : count; }
  // The count creation stops at.
  int32_t CountLimit() const { return m_maxCount > 0 && m_maxCount < kParticleCountLimit ? m_maxCount : kParticleCountLimit; }
  float GetRadius() const { return m_radius; }
  void SetRadius(float radius);
  float GetDensity() const { return m_density; }
  void SetDensity(float density);
  float GetDamping() const { return m_damping; }
  void SetDamping(float damping) { m_damping = damping; }
  float GetGravityScale() const { return m_gravityScale; }
  void SetGravityScale(float scale) { m_gravityScale = scale; }
  float GetParticleMass() const;

  uint32_t* GetFlagsBuffer() { return m_flags.data(); }
  const b2Vec2* GetPositionBuffer() const { return m_positions.data(); }
  b2Vec2* GetPositionBuffer() { return m_positions.data(); }
  b2Vec2* GetVelocityBuffer() { return m_velocities.data(); }
  const b2Vec2* GetVelocityBuffer() const { return m_velocities.data(); }
  // Null until a particle or group was given a colour other than all zeros.
  const ParticleColour* GetColorBuffer() const { return m_colours.empty() ? nullptr : m_colours.data(); }
  const int32_t* GetUserDataBuffer() const { return m_userData.data(); }
  ParticleGroup* GetParticleGroup(int32_t index) const { return m_groupOf[size_t(index)]; }

  // Called when a group is destroyed (joined into another, or emptied and let go by the step), so
  // that whoever keeps its address can forget it.
  void (*onGroupDestroyed)(void* user, ParticleGroup* group) = nullptr;
  void* onGroupDestroyedUser = nullptr;

 private:
  friend class ParticleGroup;
  struct Contact {
    int32_t a, b;
    float weight;
    b2Vec2 normal;  // from a towards b
  };
  struct BodyContact {
    int32_t index;
    b2Body* body;
    float weight;
    b2Vec2 normal;  // from the particle towards the body
  };
  struct Candidate {  // a particle near a fixture's child shape
    int32_t index;
    b2Fixture* fixture;
    int32_t child;
  };

  void SetColour(int32_t index, const ParticleColour& colour);
  void Resize(int32_t count);
  int32_t AddParticle(const ParticleDef& def, ParticleGroup* group);
  void RotateRange(int32_t start, int32_t mid, int32_t end);
  void RecomputeGroupRanges();
  void DestroyGroup(ParticleGroup* group);
  void RemoveZombies();
  void BuildProxies();
  void FindContacts();
  void FindBodyContacts();
  void SolvePressure(float dt);
  // The per-particle force flags (Physics_ParticleForces.cpp): viscous, repulsive, powder, tensile,
  // colour mixing and static pressure, run by the pressure solve once it has summed the contact
  // weights and before it pushes; then the pressure of tensile particles (which push by their own
  // rule) dropped and the solved static pressure added.
  void SolveFlagForces(float dt);
  void AdjustFlagPressures();
  void SolveStaticPressure(float dt);
  void SolveViscous();
  void SolveRepulsive(float dt);
  void SolvePowder(float dt);
  void SolveTensile(float dt);
  void SolveColourMixing();
  void SolveDamping(float dt);
  void SolveViscosity();
  // Rigid groups' particles given one motion: the group's momentum and spin.
  void SolveRigid(float dt);
  // After the particles moved: each rigid group's transform fitted to its particles, the particles put
  // back on their places in it, and the group as one body kept out of the fixtures it met (moved out
  // along the deepest overlap, its motion into them taken away by impulses at the contacts).
  void CaptureRigidShapes();
  void FitRigidGroups();
  void SeparateRigidGroup(ParticleGroup* group, const Candidate* near, int32_t count);
  void SolveCollision(float dt);
  void LimitVelocity(float dt);
  float Diameter() const { return 2 * m_radius; }

  // Pairs, triads, barriers and solid groups (Physics_ParticlePairs.cpp).
  struct Pair {
    int32_t a, b;
    float strength;
    float distance;  // the rest distance
  };
  struct Triad {
    int32_t a, b, c;
    float strength;
    b2Vec2 pa, pb, pc;  // the rest shape, about its centre
  };
  // Pairs and triads made for particles that gained a linking flag or joined a group, and for reactive
  // particles with what they touch (then the reactive flag is taken off); dropped when none of their
  // particles keeps the flag.
  void UpdatePairsAndTriads();
  // The links follow the particles when [start, mid) and [mid, end) swap places.
  void RotateLinks(int32_t start, int32_t mid, int32_t end);
  // The links lose the zombie particles and follow the survivors, before the buffers are compacted.
  void RemoveZombieLinks();
  // b's particles, just joined to a, are linked anew at the next step.
  void RelinkJoined(ParticleGroup* a, int32_t first, int32_t last);
  void SolveSolid(float dt);
  void SolveSprings(float dt);
  void SolveElastic(float dt);
  void SolveBarrier(float dt);
  void UpdateDepth();

  b2World* m_world;
  int32_t m_count = 0;
  int32_t m_maxCount = 0;
  float m_radius = 1;
  float m_density = 1;
  float m_damping = 1;
  float m_gravityScale = 1;

  std::vector<uint32_t> m_flags;
  std::vector<b2Vec2> m_positions;
  std::vector<b2Vec2> m_velocities;
  std::vector<ParticleColour> m_colours;  // empty until a colour is set
  std::vector<int32_t> m_userData;
  std::vector<ParticleGroup*> m_groupOf;
  std::vector<b2Vec2> m_local;  // a rigid group's particle: its place in the group's frame
  std::vector<std::unique_ptr<ParticleGroup>> m_groups;

  // Per-step scratch kept between steps so that a steady scene allocates nothing.
  struct Proxy {
    uint64_t key;  // cell row << 32 | cell column, both biased to unsigned
    int32_t index;
    uint32_t wall = 0;  // the particle's wall flag
    b2Vec2 position{0, 0};
    bool operator<(const Proxy& o) const { return key < o.key || (key == o.key && index < o.index); }
  };
  std::vector<Proxy> m_proxies;  // sorted by cell, then index
  bool m_proxiesValid = false;   // m_proxies names the current particles (order aside)
  // Scratch of the force flags: every flag of this step's particles, the static pressures, their
  // neighbours' sums, and the tensile particles' summed contact normals.
  uint32_t m_stepFlags = 0;
  std::vector<float> m_staticPressures;
  std::vector<float> m_staticSums;
  std::vector<b2Vec2> m_tensileNormals;
  std::vector<Contact> m_contacts;
  std::vector<BodyContact> m_bodyContacts;
  std::vector<Candidate> m_candidates;
  std::vector<float> m_weights;
  std::vector<const Proxy*> m_visit;

  std::vector<Pair> m_pairs;
  std::vector<Triad> m_triads;
  std::vector<uint32_t> m_linkFlagsSeen;  // each particle's linking flags at the last step
  std::vector<uint64_t> m_linkKeys;       // the slots of the step's set of triads made
  std::vector<int32_t> m_partnerStart;    // the step's pairs under their lower particle: where each starts
  std::vector<int32_t> m_partners;        // and the higher particles
  std::vector<float> m_depth;             // distance inside a solid group's surface (metres)
  std::vector<Contact> m_solidContacts;   // neighbours within solid groups, when their depth is computed
  struct CellRun {  // the proxies of one grid cell, found by hashing its key
    uint64_t key;
    int32_t begin, end;
    const ParticleGroup* only;  // the one group of its particles that move, null when mixed or loose
    bool moves;                 // any of its particles is not a wall
  };
  std::vector<CellRun> m_cellTable;
  struct Touch {  // a rigid group's contact with a fixture while it is kept out of it
    b2Vec2 r, normal, point;  // from the group's centre; out of the fixture; the particle's place
    b2Body* body;
    float k, sum;  // the inverse of the group's mass along the normal there; the impulse so far
  };
  std::vector<Touch> m_touches;
  std::vector<Candidate> m_rigidCandidates;  // the step's candidates of rigid groups, by particle
  std::vector<int32_t> m_remap;
};

// The signed distance from a point to one child of a fixture's shape (its skin radius included) and the
// surface's outward normal there; false for a shape kind without a surface to meet.
bool Particle_ShapeDistance(const b2Shape& shape, int32_t child, const b2Transform& transform, const b2Vec2& point,
                            float* distance, b2Vec2* normal);
