// Physics_World: the world's creation and teardown, the frame's step and the contact records.
#include "physics/Physics_World.h"

#include <cmath>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_DebugDraw.h"
#include "physics/Physics_Joint.h"
#include "physics/Physics_Object.h"
#include "room/Room_Class.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kContactGrowth = 10;
constexpr float kDefaultScale = 0.1f;

}  // namespace

// ---- filters ----

PhysicsFilter* Physics_FixtureFilter(const b2Fixture* fixture) {
  // The library keeps the user data as an integer, so a fixture with 0 there gives a null filter,
  // which ShouldCollide below treats as colliding with nothing.
  return reinterpret_cast<PhysicsFilter*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}

// A shared nonzero group decides alone: positive collides, negative does not, and the masks are
// not read. Otherwise both sides must accept each other: with category 1 and mask 2 against
// category 2 and mask 0, the first test passes, the second fails and the pair passes through.
bool Physics_ShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b) {
  if (a.group == b.group && a.group != 0) return a.group > 0;
  return (a.mask & b.category) != 0 && (b.mask & a.category) != 0;
}

bool CRunnerContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
  const PhysicsFilter* fa = Physics_FixtureFilter(a);
  const PhysicsFilter* fb = Physics_FixtureFilter(b);
  if (fa == nullptr || fb == nullptr) return false;
  return Physics_ShouldCollide(*fa, *fb);
}

// The library calls this for a joint it destroys along with one of its bodies, so that no record
// keeps a pointer to it.
void CRunnerDestructionListener::SayGoodbye(b2Joint* joint) { PhysicsJoint_Forget(joint); }

// The filter is a heap object owned by its fixture and freed here. Zeroing the pointer makes a
// second call delete null, which does nothing.
void CRunnerDestructionListener::SayGoodbye(b2Fixture* fixture) {
  delete Physics_FixtureFilter(fixture);
  fixture->GetUserData().pointer = 0;
}

// ---- the world ----

// The scale as given is said, not the float it became (1e300 is not inf, 1e-50 not 0).
float Physics_CheckScale(double scale) {
  // Tested after narrowing to float, because that is the value stored. NaN fails the comparison as
  // well, so m_scale is always positive and the divisions by it are not by zero.
  if (float(scale) > 0 && std::isfinite(float(scale))) return float(scale);
  DebugConsole->Output("Physics world scale %s refused: using %g pixels to metres\n", Physics_Given(scale).text,
                       double(kDefaultScale));
  return kDefaultScale;
}

CPhysicsWorld::CPhysicsWorld(double scale, int32_t updateSpeed)
    : m_updateSpeed(updateSpeed), m_scale(Physics_CheckScale(scale)) {
  m_world = new b2World(b2Vec2(0, 10));
  Init();
}

// Copies the settings and gravity only. The new world starts unpaused, with no bodies, contacts,
// particles or categories taken from the source.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : m_updateSpeed(source.m_updateSpeed), m_iterations(source.m_iterations), m_scale(source.m_scale) {
  m_world = new b2World(source.m_world->GetGravity());
  Init();
}

// Both constructors end here, and m_world must exist first: the listeners, the debug drawing and
// the particles all attach to it. The world keeps plain pointers to them, so they must outlive it
// or be detached.
void CPhysicsWorld::Init() {
  m_contacts.items = new PhysicsContact[kContactGrowth];
  m_contacts.capacity = kContactGrowth;
  m_paused = false;
  m_dispatching = nullptr;
  m_listener = new CRunnerContactListener(this);
  m_world->SetContactListener(m_listener);
  m_world->SetContactFilter(&m_filter);
  m_world->SetDestructionListener(&m_destruction);
  for (CollisionCategorySlot& s : m_categories) s = CollisionCategorySlot{};
  m_debugRender = new CPhysicsDebugRender(this);
  m_world->SetDebugDraw(m_debugRender);
  m_particles = new ParticleSystem(m_world);
  // A group the solver lets go of (joined or emptied) frees its table entry.
  m_particles->onGroupDestroyed = [](void* user, ParticleGroup* group) {
    auto* world = static_cast<CPhysicsWorld*>(user);
    // Only the entry is nulled and the table is not compacted, so the other groups keep their
    // indices.
    for (int32_t h = 0; h < world->m_particleGroupCount; ++h)
      if (world->m_particleGroups[h] == group) world->m_particleGroups[h] = nullptr;
  };
  m_particles->onGroupDestroyedUser = this;
}

// The order matters: the particle system was built on m_world and goes first, then the bodies with
// their objects, then joints and leftover filters, and the library's world after everything that
// refers to it.
CPhysicsWorld::~CPhysicsWorld() {
  for (int32_t h = 0; h < m_particleGroupCount; ++h) {
    if (m_particleGroups[h] != nullptr) m_particles->DestroyParticlesInGroup(m_particleGroups[h]);
    m_particleGroups[h] = nullptr;
  }
  delete[] m_particleGroups;
  delete m_particles;
  // Destroying a body ends its touching contacts, which the library reports to the contact
  // listener. Detaching it first keeps those calls off a deleted object.
  m_world->SetContactListener(nullptr);
  delete m_listener;
  // Every instance whose body is in this world loses its link, wherever the instance now is (a
  // persistent instance may already have left the room).
  while (m_objects != nullptr) {
    // Takes the head each time, so the loop relies on Physics_FreeObject removing the object from
    // m_objects. The instance is read from the body before that call frees it.
    CPhysicsObject* object = m_objects;
    auto* instance = reinterpret_cast<CInstance*>(object->m_body->GetUserData().pointer);
    // The link is cleared only if it still names this object; an instance may already hold a
    // different one.
    if (instance != nullptr && instance->m_pPhysicsObject == object) instance->m_pPhysicsObject = nullptr;
    Physics_FreeObject(object);
  }
  PhysicsJoint_DeleteWorldJoints(m_world);
  // Fixtures of bodies without an instance (none are made yet) keep filters too.
  for (b2Body* b = m_world->GetBodyList(); b != nullptr; b = b->GetNext())
    for (b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) m_destruction.SayGoodbye(f);
  // Deleting a b2World does not call the destruction listener, which is why the loop above hands
  // it the remaining fixtures itself.
  delete m_world;
  delete m_debugRender;
  delete[] m_contacts.items;
}

void CPhysicsWorld::SetGravity(float x, float y) {
  m_world->SetGravity(b2Vec2(x, y));
  // The library does not wake bodies when gravity changes, so a sleeping dynamic body would ignore
  // a new pull. With zero gravity there is no pull to respond to, and sleepers are left alone.
  if (x == 0 && y == 0) return;
  for (b2Body* b = m_world->GetBodyList(); b != nullptr; b = b->GetNext())
    if (b->GetType() == b2_dynamicBody) Physics_Wake(b);
}

// Each object holds its own copy of the scale, so all are updated together. Body positions stay in
// metres and are not converted: a body at 10 metres reads as pixel 100 at scale 0.1 and as pixel
// 50 at 0.2.
void CPhysicsWorld::SetScale(double scale) {
  m_scale = Physics_CheckScale(scale);
  for (CPhysicsObject* o = m_objects; o != nullptr; o = o->m_next) o->m_scale = m_scale;
}

// Pushes onto the front of the list. The object must not be listed already: registering the head
// again would make it its own successor.
void CPhysicsWorld::Register(CPhysicsObject* object) {
  object->m_prev = nullptr;
  object->m_next = m_objects;
  if (m_objects != nullptr) m_objects->m_prev = object;
  m_objects = object;
}

// An object without a predecessor is either the head or not listed, hence the test before moving
// m_objects. Both links are cleared at the end, so a second call changes nothing.
void CPhysicsWorld::Unregister(CPhysicsObject* object) {
  if (object->m_prev != nullptr) object->m_prev->m_next = object->m_next;
  else if (m_objects == object) m_objects = object->m_next;
  if (object->m_next != nullptr) object->m_next->m_prev = object->m_prev;
  object->m_next = object->m_prev = nullptr;
}

// ---- categories ----

namespace {

struct Partners {
  int32_t object;
  std::vector<int32_t> list;
};

// Lists what the object is paired with, whichever side of the pair it stands on. An object paired
// with itself is its own partner, and repeated pairs give repeated entries.
std::vector<int32_t> PartnersOf(int32_t object) {
  Partners p{object, {}};
  Collision_ForEachPair(
      [](int32_t a, int32_t b, void* user) {
        auto* p = static_cast<Partners*>(user);
        int32_t other = -1;
        if (a == p->object) other = b;
        else if (b == p->object) other = a;
        else return;
        if (other != -1) p->list.push_back(other);
      },
      &p);
  return p.list;
}

}  // namespace

// Returns the index of the object's category slot, or -1 when it has no collision pairs or no slot
// is free.
int32_t CPhysicsWorld::AssignCollisionCategory(int32_t objectIndex) {
  const std::vector<int32_t> partners = PartnersOf(objectIndex);
  if (partners.empty()) return -1;
  int32_t a = objectIndex;
  // Climbs to the furthest ancestor whose partner count stays the same, so that children share one
  // slot. Only the counts are compared, not the partners themselves. The guard ends the climb if
  // the parent links form a loop.
  for (int32_t guard = 0; guard < 10000; ++guard) {
    const CObjectDef* object = Object_Get(a);
    if (object == nullptr || object->m_parentIndex < 0 || !Object_Exists(object->m_parentIndex)) break;
    if (PartnersOf(object->m_parentIndex).size() != partners.size()) break;
    a = object->m_parentIndex;
  }
  int32_t slot = -1;
  // An existing slot is looked for before a free one is claimed, so an object does not take two.
  for (int32_t s = 0; s < kCollisionCategories && slot < 0; ++s)
    if (m_categories[s].objectIndex == a) slot = s;
  for (int32_t s = 0; s < kCollisionCategories && slot < 0; ++s) {
    if (m_categories[s].objectIndex != -1) continue;
    // Each slot owns one bit: slot 3 gets category 8. The mask starts empty and is filled from the
    // partners below.
    m_categories[s] = {a, 1u << s, 0};
    slot = s;
  }
  if (slot < 0) {
    const CObjectDef* object = Object_Get(a);
    Code_ReportError(
        "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
        "overheads where possible.",
        object != nullptr && object->m_name != nullptr ? object->m_name : "<undefined>");
    return -1;
  }
  // Both masks are widened because Physics_ShouldCollide needs both sides to agree: linking slots
  // 0 and 2 adds 4 to the first mask and 1 to the second. A partner holding no slot at this point
  // adds nothing.
  for (int32_t p : partners)
    for (CollisionCategorySlot& t : m_categories) {
      if (t.objectIndex != p) continue;
      m_categories[slot].maskBits |= t.categoryBits;
      t.maskBits |= m_categories[slot].categoryBits;
    }
  return slot;
}

// ---- contacts ----

void CRunnerContactListener::BeginContact(b2Contact* contact) {
  // The solver skips sensors, so they get no PostSolve and are recorded when they begin to touch.
  if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->RecordContact(contact);
}

// Runs for each solved contact in each sub-step, so one pair can gather several manifolds in a
// frame.
void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { m_world->RecordContact(contact); }

// Contacts are stored during the step and their events run later from DispatchContacts, because
// the world is locked while stepping and bodies cannot be created or destroyed then.
void CPhysicsWorld::RecordContact(b2Contact* contact) {
  b2WorldManifold world;
  contact->GetWorldManifold(&world);
  b2Fixture* a = contact->GetFixtureA();
  b2Fixture* b = contact->GetFixtureB();
  // Ordering the pair by address makes A with B and B with A find the same record.
  const std::pair<const b2Fixture*, const b2Fixture*> key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  // The index can outlive popped records, so an entry may point past the stack or at a place since
  // reused by another pair. The range test here and the fixture comparison below catch both.
  auto found = m_contactIndex.find(key);
  PhysicsContact* same = found != m_contactIndex.end() && found->second < m_contacts.count
                             ? &m_contacts.items[found->second]
                             : nullptr;
  if (same != nullptr && !((same->fixtureA == a && same->fixtureB == b) || (same->fixtureA == b && same->fixtureB == a)))
    same = nullptr;  // that record's fixture was removed: the pair starts a record of its own
  if (same != nullptr) {
    PhysicsContact& c = *same;
    if (c.manifoldCount >= kContactManifolds) {
      DebugConsole->Output("WARNING: Too many manifolds in collision\n");
      return;
    }
    c.manifolds[c.manifoldCount] = *contact->GetManifold();
    c.worldManifolds[c.manifoldCount] = world;
    ++c.manifoldCount;
    return;
  }
  m_contactIndex[key] = m_contacts.count;
  if (m_contacts.count == m_contacts.capacity) {
    auto* grown = new PhysicsContact[m_contacts.capacity + kContactGrowth];
    // Records move as raw bytes, so PhysicsContact must not gain members that own memory. Index
    // entries stay valid because they hold positions, not pointers.
    std::memcpy(static_cast<void*>(grown), m_contacts.items, sizeof(PhysicsContact) * size_t(m_contacts.count));
    delete[] m_contacts.items;
    m_contacts.items = grown;
    m_contacts.capacity += kContactGrowth;
  }
  PhysicsContact& c = m_contacts.items[m_contacts.count++];
  c.manifoldCount = 1;
  c.fixtureA = a;
  c.fixtureB = b;
  c.manifolds[0] = *contact->GetManifold();
  c.worldManifolds[0] = world;
}

// Hands out the newest record first. The pointer leads into the array itself and holds its
// contents only until the next RecordContact, which may overwrite that place or replace the array.
PhysicsContact* CPhysicsWorld::PopContact() {
  if (m_contacts.count <= 0) return nullptr;
  if (m_contacts.count == 1) m_contactIndex.clear();  // the last record: the index starts afresh
  return &m_contacts.items[--m_contacts.count];
}

// Nulls the pointers instead of removing the records, which would shift the positions held in
// m_contactIndex. DispatchContacts and SeesContact skip a record with a null fixture.
void CPhysicsWorld::ForgetFixtureContacts(const b2Fixture* fixture) {
  auto forget = [fixture](PhysicsContact& c) {
    if (c.fixtureA == fixture) c.fixtureA = nullptr;
    if (c.fixtureB == fixture) c.fixtureB = nullptr;
  };
  for (int32_t i = 0; i < m_contacts.count; ++i) forget(m_contacts.items[i]);
  // The record whose events run has already left the stack: the contact queries of its second event
  // must not reach a fixture the first one removed.
  if (m_dispatching != nullptr) forget(*m_dispatching);
}

namespace {

// The queries pass m_dispatching, which is null outside a collision event, so they find nothing
// there. During one, only the two instances of that contact get answers.
bool SeesContact(const PhysicsContact* c, const CInstance* instance) {
  if (c == nullptr || instance == nullptr || c->fixtureA == nullptr || c->fixtureB == nullptr) return false;
  return reinterpret_cast<const CInstance*>(c->fixtureA->GetBody()->GetUserData().pointer) == instance ||
         reinterpret_cast<const CInstance*>(c->fixtureB->GetBody()->GetUserData().pointer) == instance;
}

// The manifold holding point n and the point's index in it; -1 when there is none.
int32_t FindPoint(const PhysicsContact* c, int32_t n, int32_t* index) {
  if (n < 0) return -1;
  // n counts through the manifolds in turn. With 2 points and then 1, n = 2 becomes index 0 of the
  // second manifold, and n = 3 finds nothing.
  for (int32_t i = 0; i < c->manifoldCount; ++i) {
    if (n < c->manifolds[i].pointCount) {
      *index = n;
      return i;
    }
    n -= c->manifolds[i].pointCount;
  }
  return -1;
}

}  // namespace

int32_t CPhysicsWorld::GetCollisionPointCount(const CInstance* instance) const {
  if (!SeesContact(m_dispatching, instance)) return 0;
  int32_t n = 0;
  // Sums over the sub-steps recorded: a pair solved twice with two points each gives 4. A sensor
  // contact has no points and gives 0.
  for (int32_t i = 0; i < m_dispatching->manifoldCount; ++i) n += m_dispatching->manifolds[i].pointCount;
  return n;
}

bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t n, float* x, float* y) const {
  if (!SeesContact(m_dispatching, instance)) return false;
  int32_t index = 0;
  const int32_t m = FindPoint(m_dispatching, n, &index);
  if (m < 0) return false;
  // World points are in metres; at scale 0.1 they are multiplied by 10 to give room pixels.
  const float inverse = 1.0f / m_scale;
  *x = m_dispatching->worldManifolds[m].points[index].x * inverse;
  *y = m_dispatching->worldManifolds[m].points[index].y * inverse;
  return true;
}

// The normal is a direction and is not scaled. All points of a manifold share it, and it points
// from fixture A to fixture B whichever instance asks.
bool CPhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t n, float* x, float* y) const {
  if (!SeesContact(m_dispatching, instance)) return false;
  int32_t index = 0;
  const int32_t m = FindPoint(m_dispatching, n, &index);
  if (m < 0) return false;
  *x = m_dispatching->worldManifolds[m].normal.x;
  *y = m_dispatching->worldManifolds[m].normal.y;
  return true;
}

// ---- the step ----

int32_t Physics_StepLengths(int32_t updateSpeed, int32_t fps, float* lengths, int32_t capacity) {
  // Returns the number of steps needed, even if capacity is smaller and only the first lengths
  // were written.
  if (fps <= 0 || updateSpeed <= 0) return 0;
  float r = float(updateSpeed) / float(fps);
  int32_t count = 0;
  if (std::ceil(r) > float(kMaxSubSteps)) {
    static bool said = false;
    if (!said) {
      DebugConsole->Output("Physics: %d steps per frame capped at %d longer ones\n", int32_t(std::ceil(r)),
                           kMaxSubSteps);
      said = true;
    }
    // The capped steps still add up to one frame, 1 / fps.
    const float each = 1.0f / float(fps) / float(kMaxSubSteps);
    for (; count < kMaxSubSteps; ++count)
      if (count < capacity) lengths[count] = each;
    return count;
  }
  // Whole steps of 1 / updateSpeed, then the remainder: 60 updates at 40 fps give r = 1.5, so one
  // step of 1/60 and one of 1/120, together 1/40 of a second.
  for (; r > 0; r -= 1, ++count)
    if (count < capacity) lengths[count] = r > 1 ? 1.0f / float(updateSpeed) : r / float(updateSpeed);
  return count;
}

CPhysicsWorld* Physics_CurrentWorld() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

namespace {

void FollowPaths(CPhysicsWorld* world) {
  if (Run_Room == nullptr) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    if (i->pPath == nullptr || i->IsAbsent()) continue;
    const bool ended = i->AdvancePath();
    if (ended) Event_Perform(i, i, kEventOther, kOtherEndOfPath);
    // Read after the event, whose code may have changed the physics object. Dynamic bodies are
    // left to the solver; the others are placed on the path.
    CPhysicsObject* p = i->m_pPhysicsObject;
    if (p != nullptr && p->m_body->GetType() != b2_dynamicBody)
      p->SetPosition(i->i_x * world->m_scale, i->i_y * world->m_scale);
  }
}

// A body whose position, angle or speeds the step left not a number is said once on the console,
// naming its instance: a number no check of the builtins caught (forces summed past a float, a
// contact between bodies made huge) reached it, and it will not move sensibly again.
void ReportBodiesNotNumbers(CPhysicsWorld* world) {
  for (b2Body* b = world->m_world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    auto* i = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    CPhysicsObject* p = i != nullptr ? i->m_pPhysicsObject : nullptr;
    if (p == nullptr || p->m_reportedNotFinite) continue;
    if (b->GetPosition().IsValid() && std::isfinite(b->GetAngle()) && b->GetLinearVelocity().IsValid() &&
        std::isfinite(b->GetAngularVelocity())) [[likely]]
      continue;
    p->m_reportedNotFinite = true;
    const CObjectDef* o = i->m_pObject;
    DebugConsole->Output("Physics: the body of %s (instance %d) is not a number after the world's step\n",
                         o != nullptr && o->m_name != nullptr ? o->m_name : "<undefined>", i->m_id);
  }
}

void SyncInstances(CPhysicsWorld* world) {
  const float inverse = 1.0f / world->m_scale;
  for (b2Body* b = world->m_world->GetBodyList(); b != nullptr; b = b->GetNext()) {
    auto* i = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    if (i == nullptr || i->m_pPhysicsObject == nullptr) continue;
    const CPhysicsObject* p = i->m_pPhysicsObject;
    const float angle = b->GetAngle();
    float rx = 0, ry = 0;
    // The offset is in pixels, being added after the conversion from metres, and turns with the
    // body: (4, 0) at a quarter turn becomes (0, 4).
    if (p->m_offsetX != 0 || p->m_offsetY != 0) {
      const float c = std::cos(angle), s = std::sin(angle);
      rx = p->m_offsetX * c - p->m_offsetY * s;
      ry = p->m_offsetX * s + p->m_offsetY * c;
    }
    i->i_x = b->GetPosition().x * inverse + rx;
    i->i_y = b->GetPosition().y * inverse + ry;
    // Body angles are radians and run opposite to image angles, so a body at pi / 2 shows as -90
    // degrees.
    i->SetImageAngle(-angle * 180.0f / kPi);
    i->m_Instflags |= kInstBBoxDirty;
    i->UpdateCollisionTree();
  }
}

void DispatchContacts(CPhysicsWorld* world) {
  while (PhysicsContact* c = world->PopContact()) {
    // A fixture removed by an earlier event leaves no body to reach the instances through, so the
    // record is dropped.
    if (c->fixtureA == nullptr || c->fixtureB == nullptr) continue;
    auto* a = reinterpret_cast<CInstance*>(c->fixtureA->GetBody()->GetUserData().pointer);
    auto* b = reinterpret_cast<CInstance*>(c->fixtureB->GetBody()->GetUserData().pointer);
    // Set for the length of both events, so the collision point queries and ForgetFixtureContacts
    // can reach this popped record.
    world->m_dispatching = c;
    constexpr uint32_t kGone = kInstRemoved | kInstMarkedForDestroy;
    // The two instances are checked once: the second event of the pair runs even when the first
    // destroyed the other instance or removed a fixture of the record (the instances stay in memory
    // until the frame frees them).
    if (a != nullptr && b != nullptr && !(a->m_Instflags & kGone) && !(b->m_Instflags & kGone)) {
      Event_Perform(a, b, kEventCollision, b->i_objectindex);
      Event_Perform(b, a, kEventCollision, a->i_objectindex);
    }
    world->m_dispatching = nullptr;
  }
}

}  // namespace

void PhysicsWorldUpdate(CPhysicsWorld* world, int32_t fps) {
  if (world == nullptr || fps <= 0) return;
  const ProfilerPhaseMark mark(kPhasePhysicsWorldUpdate);
  // Comes before the pause test, so instances keep moving along their paths while the simulation
  // is paused.
  FollowPaths(world);
  if (world->m_paused) return;
  for (b2Body* b = world->m_world->GetBodyList(); b != nullptr;) {
    // Taken first, because freeing the physics object below may destroy this body.
    b2Body* next = b->GetNext();
    auto* i = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    if (i != nullptr && i->m_pPhysicsObject != nullptr) {
      if (i->m_Instflags & kInstRemoved) {
        CPhysicsObject* p = i->m_pPhysicsObject;
        i->m_pPhysicsObject = nullptr;
        Physics_FreeObject(p);
      } else {
        // Kept in metres from before the first sub-step; the previous-position variables divide by
        // the scale when read.
        i->m_pPhysicsObject->m_prevX = b->GetPosition().x;
        i->m_pPhysicsObject->m_prevY = b->GetPosition().y;
      }
    }
    b = next;
  }
  float lengths[kMaxSubSteps];
  const int32_t steps = Physics_StepLengths(world->m_updateSpeed, fps, lengths, kMaxSubSteps);
  for (int32_t s = 0; s < steps; ++s) {
    world->m_world->Step(lengths[s], world->m_iterations, world->m_iterations);
    world->m_particles->Step(lengths[s]);
  }
  // In a frame with no steps, forces applied so far would otherwise carry over and add up.
  world->m_world->ClearForces();
  ReportBodiesNotNumbers(world);
  // Instances are moved before the contacts are dispatched, so collision events see the positions
  // after the step.
  SyncInstances(world);
  DispatchContacts(world);
}
