// Physics_Particles: the particle solver's buffers, creation and deletion, and its step.
#include "physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace {

// Spacing of a group's particles as a fraction of the diameter: neighbours start just inside each
// other's reach, so a resting fluid has a weight of about 1 per particle.
constexpr float kSpacing = 0.75f;
// Pressure starts above this summed contact weight and is capped at this fraction of the critical one.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxPressure = 0.25f;
// Pressure per unit of weight above the minimum, as a fraction of the critical pressure (the pressure
// that moves a particle one diameter per step).
constexpr float kPressureStrength = 0.1f;
// Fraction of the velocity difference of touching neighbours (and of a particle against a fixture it
// touches) taken away per step at full contact weight: sloshing dies down and a poured fluid comes to
// rest instead of trembling.
constexpr float kViscosity = 1.0f;
// A group's shape is scanned over at most this many grid points: a thin shape over a vast box would
// otherwise test points for minutes while finding few inside.
constexpr int64_t kMaxScanPoints = int64_t{1} << 22;
// The scan needs finite bounds within the library's reach (metres).
constexpr float kFarthest = 100000.0f;

bool Finite(const b2Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The closest point to p on the segment a-b.
b2Vec2 ClosestOnSegment(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b) {
  const b2Vec2 e = b - a;
  const float len2 = e.LengthSquared();
  float t = len2 > 0 ? b2Dot(p - a, e) / len2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  return a + t * e;
}

// Distance from a local point to a segment with a skin; the normal points away from the segment.
bool SegmentDistance(const b2Vec2& a, const b2Vec2& b, float radius, const b2Vec2& p, float* distance, b2Vec2* normal) {
  const b2Vec2 q = ClosestOnSegment(p, a, b);
  b2Vec2 d = p - q;
  const float len = d.Length();
  if (len > b2_epsilon) {
    *normal = (1.0f / len) * d;
  } else {
    b2Vec2 e = b - a;
    e.Normalize();
    *normal = b2Vec2(e.y, -e.x);
  }
  *distance = len - radius;
  return true;
}

}  // namespace

bool Particle_ShapeDistance(const b2Shape& shape, int32_t child, const b2Transform& xf, const b2Vec2& point,
                            float* distance, b2Vec2* normal) {
  const b2Vec2 p = b2MulT(xf, point);
  b2Vec2 n(0, -1);
  float d = 0;
  switch (shape.GetType()) {
    case b2Shape::e_circle: {
      const auto& c = static_cast<const b2CircleShape&>(shape);
      const b2Vec2 v = p - c.m_p;
      const float len = v.Length();
      if (len > b2_epsilon) n = (1.0f / len) * v;
      d = len - c.m_radius;
      break;
    }
    case b2Shape::e_polygon: {
      const auto& poly = static_cast<const b2PolygonShape&>(shape);
      if (poly.m_count < 3) return false;
      float most = -b2_maxFloat;
      int32_t face = 0;
      for (int32_t i = 0; i < poly.m_count; ++i) {
        const float s = b2Dot(poly.m_normals[i], p - poly.m_vertices[i]);
        if (s > most) {
          most = s;
          face = i;
        }
      }
      if (most <= 0) {
        // Inside: out through the nearest face.
        d = most - poly.m_radius;
        n = poly.m_normals[face];
        break;
      }
      // Outside: the nearest point lies on an edge the point is in front of.
      float best = b2_maxFloat;
      for (int32_t i = 0; i < poly.m_count; ++i) {
        if (b2Dot(poly.m_normals[i], p - poly.m_vertices[i]) <= 0) continue;
        float di;
        b2Vec2 ni;
        SegmentDistance(poly.m_vertices[i], poly.m_vertices[(i + 1) % poly.m_count], poly.m_radius, p, &di, &ni);
        if (di < best) {
          best = di;
          n = ni;
        }
      }
      d = best;
      break;
    }
    case b2Shape::e_edge: {
      const auto& e = static_cast<const b2EdgeShape&>(shape);
      SegmentDistance(e.m_vertex1, e.m_vertex2, e.m_radius, p, &d, &n);
      break;
    }
    case b2Shape::e_chain: {
      const auto& chain = static_cast<const b2ChainShape&>(shape);
      if (child < 0 || child >= chain.GetChildCount()) return false;
      b2EdgeShape e;
      chain.GetChildEdge(&e, child);
      SegmentDistance(e.m_vertex1, e.m_vertex2, e.m_radius, p, &d, &n);
      break;
    }
    default: return false;
  }
  *distance = d;
  *normal = b2Mul(xf.q, n);
  return std::isfinite(d);
}

// ---- groups ----

ParticleGroup::Stats ParticleGroup::Statistics() const {
  Stats s;
  const int32_t n = m_last - m_first;
  if (m_system == nullptr || n <= 0) return s;
  const float m = m_system->GetParticleMass();
  const b2Vec2* p = m_system->m_positions.data();
  const b2Vec2* v = m_system->m_velocities.data();
  b2Vec2 c(0, 0), lv(0, 0);
  for (int32_t i = m_first; i < m_last; ++i) {
    c += p[i];
    lv += v[i];
  }
  s.mass = m * float(n);
  s.center = (1.0f / float(n)) * c;
  s.linearVelocity = (1.0f / float(n)) * lv;
  float inertia = 0, spin = 0;
  for (int32_t i = m_first; i < m_last; ++i) {
    const b2Vec2 r = p[i] - s.center;
    inertia += m * b2Dot(r, r);
    spin += m * b2Cross(r, v[i] - s.linearVelocity);
  }
  s.inertia = inertia;
  s.angularVelocity = inertia > 0 ? spin / inertia : 0;
  return s;
}

// ---- the system ----

ParticleSystem::ParticleSystem(b2World* world) : m_world(world) {}

ParticleSystem::~ParticleSystem() = default;

float ParticleSystem::GetParticleMass() const {
  const float stride = kSpacing * Diameter();
  return m_density * stride * stride;
}

void ParticleSystem::SetRadius(float radius) {
  // The grid divides by the diameter: a radius that is not a positive finite length keeps the old one.
  if (radius > 0 && std::isfinite(radius)) m_radius = radius;
}

void ParticleSystem::SetDensity(float density) {
  if (density > 0 && std::isfinite(density)) m_density = density;
}

void ParticleSystem::Resize(int32_t count) {
  m_flags.resize(size_t(count));
  m_positions.resize(size_t(count));
  m_velocities.resize(size_t(count));
  if (!m_colours.empty()) m_colours.resize(size_t(count));
  m_userData.resize(size_t(count));
  m_groupOf.resize(size_t(count));
  m_local.resize(size_t(count));
}

void ParticleSystem::SetColour(int32_t index, const ParticleColour& colour) {
  if (m_colours.empty()) {
    if (colour.IsZero()) return;
    m_colours.resize(size_t(m_count));
  }
  m_colours[size_t(index)] = colour;
}

int32_t ParticleSystem::AddParticle(const ParticleDef& def, ParticleGroup* group) {
  if (m_count >= CountLimit()) return -1;
  const int32_t i = m_count++;
  Resize(m_count);
  m_flags[size_t(i)] = def.flags;
  m_positions[size_t(i)] = def.position;
  m_velocities[size_t(i)] = def.velocity;
  m_userData[size_t(i)] = def.userData;
  m_groupOf[size_t(i)] = group;
  m_local[size_t(i)].SetZero();
  SetColour(i, def.colour);
  return i;
}

int32_t ParticleSystem::CreateParticle(const ParticleDef& def) { return AddParticle(def, nullptr); }

ParticleGroup* ParticleSystem::CreateParticleGroup(const ParticleGroupDef& def) {
  auto made = std::make_unique<ParticleGroup>();
  ParticleGroup* group = made.get();
  group->m_system = this;
  group->SetGroupFlags(def.groupFlags);
  group->m_strength = def.strength;
  group->m_destroyAutomatically = def.destroyAutomatically;
  group->m_userData = def.userData;
  group->m_position = def.position;
  group->m_angle = def.angle;
  group->m_first = group->m_last = m_count;
  group->m_shapeKnown = true;  // its particles are placed in its frame as they are made
  m_groups.push_back(std::move(made));
  if (def.shape == nullptr) return group;
  b2Transform identity;
  identity.SetIdentity();
  b2AABB box;
  def.shape->ComputeAABB(&box, identity, 0);
  if (!Finite(box.lowerBound) || !Finite(box.upperBound) || std::fabs(box.lowerBound.x) > kFarthest ||
      std::fabs(box.lowerBound.y) > kFarthest || std::fabs(box.upperBound.x) > kFarthest ||
      std::fabs(box.upperBound.y) > kFarthest)
    return group;
  const float stride = kSpacing * Diameter();
  const b2Transform xf(def.position, b2Rot(def.angle));
  ParticleDef pd;
  pd.flags = def.flags;
  pd.colour = def.colour;
  pd.userData = def.userData;
  int64_t scanned = 0;
  const float y0 = std::floor(box.lowerBound.y / stride) * stride;
  const float x0 = std::floor(box.lowerBound.x / stride) * stride;
  // Rows and columns are counted, not summed, so that large coordinates do not stall the loop.
  for (int64_t row = 0;; ++row) {
    const float y = y0 + float(row) * stride;
    if (!(y < box.upperBound.y)) break;
    for (int64_t col = 0;; ++col) {
      const float x = x0 + float(col) * stride;
      if (!(x < box.upperBound.x)) break;
      if (++scanned > kMaxScanPoints || m_count >= CountLimit()) return group;
      const b2Vec2 local(x, y);
      if (!def.shape->TestPoint(identity, local)) continue;
      pd.position = b2Mul(xf, local);
      pd.velocity = def.linearVelocity + b2Cross(def.angularVelocity, pd.position - def.position);
      const int32_t made = AddParticle(pd, group);
      if (made < 0) continue;
      group->m_last = m_count;
      m_local[size_t(made)] = local;
    }
  }
  return group;
}

void ParticleSystem::RotateRange(int32_t start, int32_t mid, int32_t end) {
  if (start >= mid || mid >= end) return;
  m_proxiesValid = false;
  RotateLinks(start, mid, end);
  const auto rotate = [&](auto& buffer) {
    if (!buffer.empty()) std::rotate(buffer.begin() + start, buffer.begin() + mid, buffer.begin() + end);
  };
  rotate(m_flags);
  rotate(m_positions);
  rotate(m_velocities);
  rotate(m_colours);
  rotate(m_userData);
  rotate(m_groupOf);
  rotate(m_local);
}

void ParticleSystem::RecomputeGroupRanges() {
  for (auto& g : m_groups) {
    g->m_first = m_count;
    g->m_last = -1;
  }
  for (int32_t i = 0; i < m_count; ++i) {
    ParticleGroup* g = m_groupOf[size_t(i)];
    if (g == nullptr) continue;
    if (i < g->m_first) g->m_first = i;
    g->m_last = i + 1;
  }
  for (auto& g : m_groups)
    if (g->m_last < 0) g->m_first = g->m_last = 0;
}

void ParticleSystem::DestroyGroup(ParticleGroup* group) {
  for (int32_t i = group->m_first; i < group->m_last; ++i) m_groupOf[size_t(i)] = nullptr;
  if (onGroupDestroyed != nullptr) onGroupDestroyed(onGroupDestroyedUser, group);
  for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
    if (it->get() == group) {
      m_groups.erase(it);
      break;
    }
}

void ParticleSystem::JoinParticleGroups(ParticleGroup* a, ParticleGroup* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  // b to the end, then a up against it: both ranges stay whole and meet.
  RotateRange(b->m_first, b->m_last, m_count);
  RecomputeGroupRanges();
  RotateRange(a->m_first, a->m_last, b->m_first);
  RecomputeGroupRanges();
  for (int32_t i = b->m_first; i < b->m_last; ++i) m_groupOf[size_t(i)] = a;
  RelinkJoined(a, b->m_first, b->m_last);
  a->m_shapeKnown = false;
  if (a->GetParticleCount() == 0) a->m_first = b->m_first;
  if (b->GetParticleCount() > 0) a->m_last = b->m_last;
  a->m_groupFlags |= b->m_groupFlags & ~kParticleGroupWillBeDestroyed;
  b->m_first = b->m_last = 0;
  DestroyGroup(b);
}

void ParticleSystem::DestroyParticle(int32_t index) {
  if (index >= 0 && index < m_count) m_flags[size_t(index)] |= kParticleZombie;
}

int32_t ParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& transform) {
  int32_t n = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_flags[size_t(i)] & kParticleZombie) continue;
    if (!shape.TestPoint(transform, m_positions[size_t(i)])) continue;
    m_flags[size_t(i)] |= kParticleZombie;
    ++n;
  }
  return n;
}

void ParticleSystem::DestroyParticlesInGroup(ParticleGroup* group) {
  if (group == nullptr) return;
  for (int32_t i = group->m_first; i < group->m_last; ++i) m_flags[size_t(i)] |= kParticleZombie;
  group->m_groupFlags |= kParticleGroupWillBeDestroyed;
}

void ParticleSystem::RemoveZombies() {
  RemoveZombieLinks();
  int32_t kept = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_flags[size_t(i)] & kParticleZombie) continue;
    if (kept != i) {
      m_flags[size_t(kept)] = m_flags[size_t(i)];
      m_positions[size_t(kept)] = m_positions[size_t(i)];
      m_velocities[size_t(kept)] = m_velocities[size_t(i)];
      if (!m_colours.empty()) m_colours[size_t(kept)] = m_colours[size_t(i)];
      m_userData[size_t(kept)] = m_userData[size_t(i)];
      m_groupOf[size_t(kept)] = m_groupOf[size_t(i)];
      m_local[size_t(kept)] = m_local[size_t(i)];
    }
    ++kept;
  }
  if (kept != m_count) {
    m_count = kept;
    Resize(m_count);
    m_proxiesValid = false;
  }
  RecomputeGroupRanges();
  // Emptied groups made to go by themselves (unless they may be empty) and emptied groups whose
  // particles were destroyed with them are let go of, oldest first, in one pass.
  size_t kept2 = 0;
  for (size_t k = 0; k < m_groups.size(); ++k) {
    ParticleGroup* g = m_groups[k].get();
    const uint32_t gf = g->m_groupFlags;
    if (g->GetParticleCount() == 0 && ((gf & kParticleGroupWillBeDestroyed) ||
                                       (g->m_destroyAutomatically && !(gf & kParticleGroupCanBeEmpty)))) {
      if (onGroupDestroyed != nullptr) onGroupDestroyed(onGroupDestroyedUser, g);
      m_groups[k].reset();
      continue;
    }
    if (kept2 != k) m_groups[kept2] = std::move(m_groups[k]);
    ++kept2;
  }
  m_groups.resize(kept2);
}

// ---- the step ----

void ParticleSystem::BuildProxies() {
  const float inverse = 1.0f / Diameter();
  // Between steps particles move little, so last step's order is nearly sorted: it is kept and
  // insertion-sorted while the particles stay the same ones; a scene in turmoil falls back to a full sort.
  const bool reuse = m_proxiesValid && m_proxies.size() == size_t(m_count);
  if (!reuse) {
    m_proxies.resize(size_t(m_count));
    for (int32_t i = 0; i < m_count; ++i) m_proxies[size_t(i)].index = i;
  }
  for (Proxy& x : m_proxies) {
    const b2Vec2& p = m_positions[size_t(x.index)];
    x.key = ParticleGridKey(ParticleGridCell(p.x, inverse), ParticleGridCell(p.y, inverse));
    x.position = p;
    x.wall = m_flags[size_t(x.index)] & kParticleWall;
  }
  m_proxiesValid = true;
  if (reuse) {
    int64_t budget = 8 * int64_t(m_count) + 64;
    Proxy* data = m_proxies.data();
    for (int32_t i = 1; i < m_count && budget >= 0; ++i) {
      const Proxy x = data[i];
      int32_t j = i;
      for (; j > 0 && x < data[j - 1]; --j, --budget) data[j] = data[j - 1];
      data[j] = x;
    }
    if (budget >= 0) return;
  }
  std::sort(m_proxies.begin(), m_proxies.end());
}

void ParticleSystem::FindContacts() {
  m_contacts.clear();
  const float d = Diameter();
  const float d2 = d * d;
  const float inverseD = 1.0f / d;
  const Proxy* begin = m_proxies.data();
  const Proxy* end = begin + m_proxies.size();
  const auto pair = [&](const Proxy& a, const Proxy& b) {
    const b2Vec2 delta = b.position - a.position;
    const float dist2 = delta.LengthSquared();
    if (!(dist2 < d2) || (a.wall & b.wall) != 0) return;
    const float dist = std::sqrt(dist2);
    const b2Vec2 n = dist > b2_epsilon ? (1.0f / dist) * delta : b2Vec2(0, 0);
    m_contacts.push_back({a.index, b.index, 1 - dist * inverseD, n});
  };
  // The row below is walked with one cursor: its first cell of interest only moves on.
  const Proxy* below = begin;
  for (const Proxy* run = begin; run != end;) {
    const uint64_t key = run->key;
    const Proxy* runEnd = run;
    while (runEnd != end && runEnd->key == key) ++runEnd;
    const uint32_t column = uint32_t(key);
    const uint32_t row = uint32_t(key >> 32);
    // Within the cell, then the cell to the right and the three below, all of which sort after it.
    for (const Proxy* a = run; a != runEnd; ++a)
      for (const Proxy* b = a + 1; b != runEnd; ++b) pair(*a, *b);
    if (column != 0xFFFFFFFFu)
      for (const Proxy* b = runEnd; b != end && b->key == key + 1; ++b)
        for (const Proxy* a = run; a != runEnd; ++a) pair(*a, *b);
    if (row != 0xFFFFFFFFu) {
      const uint64_t next = uint64_t(row + 1) << 32;
      const uint64_t low = next | (column == 0 ? 0 : column - 1);
      const uint64_t high = next | (column == 0xFFFFFFFFu ? column : column + 1);
      while (below != end && below->key < low) ++below;
      for (const Proxy* b = below; b != end && b->key <= high; ++b)
        for (const Proxy* a = run; a != runEnd; ++a) pair(*a, *b);
    }
    run = runEnd;
  }
}

void ParticleSystem::FindBodyContacts() {
  m_bodyContacts.clear();
  m_candidates.clear();
  const float d = Diameter();
  b2AABB all;
  all.lowerBound.Set(b2_maxFloat, b2_maxFloat);
  all.upperBound.Set(-b2_maxFloat, -b2_maxFloat);
  bool any = false;
  for (int32_t i = 0; i < m_count; ++i) {
    const b2Vec2& p = m_positions[size_t(i)];
    if (!Finite(p)) continue;
    all.lowerBound = b2Min(all.lowerBound, p);
    all.upperBound = b2Max(all.upperBound, p);
    any = true;
  }
  if (!any) return;
  all.lowerBound -= b2Vec2(d, d);
  all.upperBound += b2Vec2(d, d);
  struct Query : b2QueryCallback {
    std::vector<b2Fixture*> fixtures;
    bool ReportFixture(b2Fixture* f) override {
      if (!f->IsSensor()) fixtures.push_back(f);
      return true;
    }
  } query;
  m_world->QueryAABB(&query, all);
  const float inverse = 1.0f / d;
  const int32_t firstRow = int32_t(uint32_t(m_proxies.front().key >> 32) ^ 0x80000000u);
  const int32_t lastRow = int32_t(uint32_t(m_proxies.back().key >> 32) ^ 0x80000000u);
  std::vector<const Proxy*>& visit = m_visit;
  for (b2Fixture* f : query.fixtures) {
    b2Body* body = f->GetBody();
    const b2Transform& xf = body->GetTransform();
    const b2Shape* shape = f->GetShape();
    for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
      b2AABB box;
      shape->ComputeAABB(&box, xf, child);
      box.lowerBound -= b2Vec2(d, d);
      box.upperBound += b2Vec2(d, d);
      if (!b2TestOverlap(box, all)) continue;
      const int32_t c0 = ParticleGridCell(box.lowerBound.x, inverse);
      const int32_t c1 = ParticleGridCell(box.upperBound.x, inverse);
      const int32_t r0 = ParticleGridCell(box.lowerBound.y, inverse);
      const int32_t r1 = ParticleGridCell(box.upperBound.y, inverse);
      visit.clear();
      // Rows of the grid between the box's and the particles' own, each found by a search; a box
      // spanning more rows than a search per row is worth is gone through particle by particle.
      const int64_t from = std::max<int64_t>(r0, firstRow), to = std::min<int64_t>(r1, lastRow);
      if (to - from + 1 > int64_t(m_count) / 8 + 1) {
        for (const Proxy& p : m_proxies) {
          const int32_t row = int32_t(uint32_t(p.key >> 32) ^ 0x80000000u);
          const int32_t column = int32_t(uint32_t(p.key) ^ 0x80000000u);
          if (row >= r0 && row <= r1 && column >= c0 && column <= c1) visit.push_back(&p);
        }
      } else {
        for (int64_t r = from; r <= to; ++r) {
          const Proxy* lo = std::lower_bound(m_proxies.data(), m_proxies.data() + m_proxies.size(),
                                             Proxy{ParticleGridKey(c0, int32_t(r)), INT32_MIN});
          const uint64_t last = ParticleGridKey(c1, int32_t(r));
          for (const Proxy* p = lo; p != m_proxies.data() + m_proxies.size() && p->key <= last; ++p)
            visit.push_back(p);
        }
      }
      for (const Proxy* p : visit) {
        const int32_t i = p->index;
        if (m_flags[size_t(i)] & kParticleWall) continue;
        b2Vec2& pos = m_positions[size_t(i)];
        if (pos.x < box.lowerBound.x || pos.x > box.upperBound.x || pos.y < box.lowerBound.y ||
            pos.y > box.upperBound.y)
          continue;
        m_candidates.push_back({i, f, child});
        float dist;
        b2Vec2 out;
        if (!Particle_ShapeDistance(*shape, child, xf, pos, &dist, &out)) continue;
        if (dist >= d) continue;
        if (dist < 0) {
          // The centre is inside the shape (the body moved onto it): back to the surface, without the
          // velocity that would take it further in.
          pos += (-dist + b2_linearSlop) * out;
          const b2Vec2 rel = m_velocities[size_t(i)] - body->GetLinearVelocityFromWorldPoint(pos);
          const float vn = b2Dot(rel, out);
          if (vn < 0) m_velocities[size_t(i)] -= vn * out;
          dist = 0;
        }
        m_bodyContacts.push_back({i, body, 1 - dist * inverse, -out});
      }
    }
  }
}

void ParticleSystem::SolvePressure(float dt) {
  const float d = Diameter();
  const float criticalVelocity = d / dt;
  const float criticalPressure = m_density * criticalVelocity * criticalVelocity;
  const float pressurePerWeight = kPressureStrength * criticalPressure;
  const float maxPressure = kMaxPressure * criticalPressure;
  const float velocityPerPressure = dt / (m_density * d);
  const float mass = GetParticleMass();
  m_weights.assign(size_t(m_count), 0.0f);
  for (const Contact& c : m_contacts) {
    m_weights[size_t(c.a)] += c.weight;
    m_weights[size_t(c.b)] += c.weight;
  }
  for (const BodyContact& c : m_bodyContacts) m_weights[size_t(c.index)] += c.weight;
  SolveFlagForces(dt);
  // The weights become pressures in place.
  for (int32_t i = 0; i < m_count; ++i) {
    const float h = pressurePerWeight * std::max(0.0f, m_weights[size_t(i)] - kMinWeight);
    m_weights[size_t(i)] = std::min(h, maxPressure);
  }
  AdjustFlagPressures();
  b2Vec2* v = m_velocities.data();
  for (const BodyContact& c : m_bodyContacts) {
    const float h = m_weights[size_t(c.index)] + pressurePerWeight * c.weight;
    const b2Vec2 dv = velocityPerPressure * c.weight * h * c.normal;
    v[c.index] -= dv;
    if (c.body->GetType() == b2_dynamicBody)
      c.body->ApplyLinearImpulse(mass * dv, m_positions[size_t(c.index)], true);
  }
  for (const Contact& c : m_contacts) {
    const float h = m_weights[size_t(c.a)] + m_weights[size_t(c.b)];
    const b2Vec2 dv = velocityPerPressure * c.weight * h * c.normal;
    v[c.a] -= dv;
    v[c.b] += dv;
  }
}

void ParticleSystem::SolveDamping(float dt) {
  // Fast approaches are damped more, up to half the approach per step.
  const float quadratic = dt / Diameter();
  const float mass = GetParticleMass();
  const float inverseMass = 1.0f / mass;
  b2Vec2* v = m_velocities.data();
  for (const BodyContact& c : m_bodyContacts) {
    b2Body* body = c.body;
    const b2Vec2& p = m_positions[size_t(c.index)];
    const b2Vec2 rel = body->GetLinearVelocityFromWorldPoint(p) - v[c.index];
    const float vn = b2Dot(rel, c.normal);
    if (vn >= 0) continue;
    // The pair's effective mass along the normal: the particle against the body's mass and turning.
    float inverseBody = 0;
    if (body->GetType() == b2_dynamicBody && body->GetMass() > 0) {
      const float rn = b2Cross(p - body->GetWorldCenter(), c.normal);
      inverseBody = 1.0f / body->GetMass() + (body->GetInertia() > 0 ? rn * rn / body->GetInertia() : 0);
    }
    const float m = 1.0f / (inverseMass + inverseBody);
    const float damping = std::min(std::max(m_damping * c.weight, quadratic * std::fabs(vn)), 0.5f);
    const b2Vec2 f = damping * m * vn * c.normal;
    v[c.index] += inverseMass * f;
    if (inverseBody > 0) body->ApplyLinearImpulse(-f, p, true);
  }
  for (const Contact& c : m_contacts) {
    const float vn = b2Dot(v[c.b] - v[c.a], c.normal);
    const bool wallA = (m_flags[size_t(c.a)] & kParticleWall) != 0;
    const bool wallB = (m_flags[size_t(c.b)] & kParticleWall) != 0;
    // Approaches and separations alike: the pressure between neighbours is a spring, and damping only
    // one way would let a compressed fluid spring back with all its energy.
    const float damping = std::min(std::max(m_damping * c.weight, quadratic * std::fabs(vn)), 0.5f);
    // Equal masses share the change; against a wall the other takes all of it.
    const float share = wallA || wallB ? 1.0f : 0.5f;
    const b2Vec2 f = damping * share * vn * c.normal;
    if (!wallA) v[c.a] += f;
    if (!wallB) v[c.b] -= f;
  }
}

void ParticleSystem::SolveViscosity() {
  const float k = kViscosity;
  const float mass = GetParticleMass();
  b2Vec2* v = m_velocities.data();
  for (const BodyContact& c : m_bodyContacts) {
    const b2Vec2& p = m_positions[size_t(c.index)];
    const b2Vec2 dv = std::min(k * c.weight, 0.5f) * (c.body->GetLinearVelocityFromWorldPoint(p) - v[c.index]);
    v[c.index] += dv;
    if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-mass * dv, p, true);
  }
  for (const Contact& c : m_contacts) {
    const bool wallA = (m_flags[size_t(c.a)] & kParticleWall) != 0;
    const bool wallB = (m_flags[size_t(c.b)] & kParticleWall) != 0;
    const float share = wallA || wallB ? 1.0f : 0.5f;
    const b2Vec2 f = (std::min(k * c.weight, 0.5f) * share) * (v[c.b] - v[c.a]);
    if (!wallA) v[c.a] += f;
    if (!wallB) v[c.b] -= f;
  }
}

void ParticleSystem::SolveRigid(float dt) {
  for (auto& owned : m_groups) {
    ParticleGroup* g = owned.get();
    if (!g->IsRigid() || g->GetParticleCount() == 0) continue;
    const ParticleGroup::Stats s = g->Statistics();
    const b2Rot rotation(dt * s.angularVelocity);
    const b2Vec2 moved = s.center + dt * s.linearVelocity;
    for (int32_t i = g->m_first; i < g->m_last; ++i) {
      const b2Vec2& p = m_positions[size_t(i)];
      const b2Vec2 target = moved + b2Mul(rotation, p - s.center);
      m_velocities[size_t(i)] = (1.0f / dt) * (target - p);
    }
  }
}

void ParticleSystem::CaptureRigidShapes() {
  for (auto& owned : m_groups) {
    ParticleGroup* g = owned.get();
    if (!g->IsRigid() || g->m_shapeKnown) continue;
    const b2Transform frame(g->m_position, b2Rot(g->m_angle));
    for (int32_t i = g->m_first; i < g->m_last; ++i) m_local[size_t(i)] = b2MulT(frame, m_positions[size_t(i)]);
    g->m_shapeKnown = true;
  }
}

void ParticleSystem::FitRigidGroups() {
  // The candidates of rigid groups' particles, by particle: each group finds its own run at once.
  m_rigidCandidates.clear();
  for (const Candidate& c : m_candidates) {
    const ParticleGroup* g = m_groupOf[size_t(c.index)];
    if (g != nullptr && g->IsRigid()) m_rigidCandidates.push_back(c);
  }
  std::sort(m_rigidCandidates.begin(), m_rigidCandidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
  for (auto& owned : m_groups) {
    ParticleGroup* g = owned.get();
    const int32_t n = g->GetParticleCount();
    if (!g->IsRigid() || n == 0 || !g->m_shapeKnown) continue;
    // The rotation and translation that carry the local places closest to the particles (least
    // squares): the centroids matched, the angle from the summed cross and dot products about them.
    b2Vec2 localCentre(0, 0), centre(0, 0);
    for (int32_t i = g->m_first; i < g->m_last; ++i) {
      localCentre += m_local[size_t(i)];
      centre += m_positions[size_t(i)];
    }
    localCentre *= 1.0f / float(n);
    centre *= 1.0f / float(n);
    float cross = 0, dot = 0;
    for (int32_t i = g->m_first; i < g->m_last; ++i) {
      const b2Vec2 a = m_local[size_t(i)] - localCentre, b = m_positions[size_t(i)] - centre;
      cross += b2Cross(a, b);
      dot += b2Dot(a, b);
    }
    // One particle (or all in one place) has no angle of its own: the group keeps its turn.
    float angle = cross != 0 || dot != 0 ? std::atan2(cross, dot) : g->m_angle;
    // The angle counts whole turns on, as the group turns.
    angle = g->m_angle + std::remainder(angle - g->m_angle, 2 * b2_pi);
    const b2Rot rotation(angle);
    const b2Vec2 position = centre - b2Mul(rotation, localCentre);
    if (!Finite(position) || !std::isfinite(angle)) continue;
    g->m_position = position;
    g->m_angle = angle;
    for (int32_t i = g->m_first; i < g->m_last; ++i)
      m_positions[size_t(i)] = position + b2Mul(rotation, m_local[size_t(i)]);
    const auto from = std::partition_point(m_rigidCandidates.begin(), m_rigidCandidates.end(),
                                           [&](const Candidate& c) { return c.index < g->m_first; });
    const auto to = std::partition_point(from, m_rigidCandidates.end(),
                                         [&](const Candidate& c) { return c.index < g->m_last; });
    if (from != to) SeparateRigidGroup(g, &*from, int32_t(to - from));
  }
}

void ParticleSystem::SeparateRigidGroup(ParticleGroup* g, const Candidate* near, int32_t count) {
  // `near`: the fixtures near the group's particles, as the step found them before they moved (they
  // move at most a diameter a step, the margin the search kept).
  const Candidate* const nearEnd = near + count;
  // Out of the fixtures: the deepest overlap (a particle's centre closer than the slop to a surface)
  // moves the whole group out along its normal, a few times over for corners.
  constexpr int32_t kPasses = 8;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    float deepest = 0;
    b2Vec2 out(0, 0);
    for (const Candidate& c : std::span(near, nearEnd)) {
      float dist;
      b2Vec2 normal;
      const b2Fixture* f = c.fixture;
      if (!Particle_ShapeDistance(*f->GetShape(), c.child, f->GetBody()->GetTransform(), m_positions[size_t(c.index)],
                                  &dist, &normal))
        continue;
      const float depth = b2_linearSlop - dist;
      if (depth > deepest) deepest = depth, out = normal;
    }
    if (deepest <= 0) break;
    const b2Vec2 shift = deepest * out;
    g->m_position += shift;
    for (int32_t i = g->m_first; i < g->m_last; ++i) m_positions[size_t(i)] += shift;
  }
  // The group's motion into what it touches taken away, as one body: impulses at its contacts on
  // the group's mass and turning, solved together (each contact's sum kept pushing, never pulling) so
  // that a flat landing stays flat; a dynamic body takes the opposite of each.
  const ParticleGroup::Stats s = g->Statistics();
  if (!(s.mass > 0)) return;
  std::vector<Touch>& touches = m_touches;
  touches.clear();
  constexpr float kTouching = 2 * b2_linearSlop;
  for (const Candidate& c : std::span(near, nearEnd)) {
    float dist;
    b2Vec2 normal;
    b2Fixture* f = c.fixture;
    b2Body* body = f->GetBody();
    const b2Vec2& p = m_positions[size_t(c.index)];
    if (!Particle_ShapeDistance(*f->GetShape(), c.child, body->GetTransform(), p, &dist, &normal) || dist > kTouching)
      continue;
    const b2Vec2 r = p - s.center;
    const float rn = b2Cross(r, normal);
    touches.push_back({r, normal, p, body, 1.0f / s.mass + (s.inertia > 0 ? rn * rn / s.inertia : 0), 0});
  }
  b2Vec2 v = s.linearVelocity;
  float w = s.angularVelocity;
  constexpr int32_t kIterations = 16;
  for (int32_t pass = 0; pass < kIterations && !touches.empty(); ++pass) {
    for (Touch& t : touches) {
      const float vn = b2Dot(v + b2Cross(w, t.r) - t.body->GetLinearVelocityFromWorldPoint(t.point), t.normal);
      const float sum = std::max(t.sum - vn / t.k, 0.0f);
      const float j = sum - t.sum;
      t.sum = sum;
      v += (j / s.mass) * t.normal;
      if (s.inertia > 0) w += b2Cross(t.r, t.normal) * j / s.inertia;
    }
  }
  for (const Touch& t : touches)
    if (t.sum > 0 && t.body->GetType() == b2_dynamicBody) t.body->ApplyLinearImpulse(-t.sum * t.normal, t.point, true);
  if (!Finite(v) || !std::isfinite(w)) return;
  for (int32_t i = g->m_first; i < g->m_last; ++i)
    m_velocities[size_t(i)] = v + b2Cross(w, m_positions[size_t(i)] - s.center);
}

void ParticleSystem::SolveCollision(float dt) {
  const float mass = GetParticleMass();
  const float inverseDt = 1.0f / dt;
  for (const Candidate& c : m_candidates) {
    b2Vec2& v = m_velocities[size_t(c.index)];
    const b2Vec2& p = m_positions[size_t(c.index)];
    b2RayCastInput in;
    in.p1 = p;
    in.p2 = p + dt * v;
    in.maxFraction = 1;
    if (!Finite(in.p2) || (in.p2 - in.p1).LengthSquared() < b2_epsilon * b2_epsilon) continue;
    b2RayCastOutput out;
    if (!c.fixture->RayCast(&out, in, c.child)) continue;
    // Stop at the surface, just outside it; the body takes the momentum the particle lost.
    const b2Vec2 stop = (1 - out.fraction) * in.p1 + out.fraction * in.p2 + b2_linearSlop * out.normal;
    const b2Vec2 nv = inverseDt * (stop - p);
    b2Body* body = c.fixture->GetBody();
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(mass * (v - nv), stop, true);
    v = nv;
  }
}

void ParticleSystem::LimitVelocity(float dt) {
  const float limit = Diameter() / dt;
  const float limit2 = limit * limit;
  for (int32_t i = 0; i < m_count; ++i) {
    b2Vec2& v = m_velocities[size_t(i)];
    const float s2 = v.LengthSquared();
    // In double: the square of a speed beyond 1.8e19 is no float, and would stop the particle dead.
    if (s2 > limit2) v *= float(limit / std::hypot(double(v.x), double(v.y)));
  }
}

void ParticleSystem::Step(float dt) {
  RemoveZombies();
  if (m_count == 0 || !(dt > 0)) return;
  CaptureRigidShapes();
  const b2Vec2 gravity = dt * m_gravityScale * m_world->GetGravity();
  for (int32_t i = 0; i < m_count; ++i)
    if (!(m_flags[size_t(i)] & kParticleWall)) m_velocities[size_t(i)] += gravity;
  LimitVelocity(dt);
  BuildProxies();
  FindContacts();
  UpdatePairsAndTriads();
  FindBodyContacts();
  SolvePressure(dt);
  SolveDamping(dt);
  SolveViscosity();
  // After the damping, which would take back most of a push out of a solid group.
  SolveSolid(dt);
  SolveElastic(dt);
  SolveSprings(dt);
  SolveRigid(dt);
  for (int32_t i = 0; i < m_count; ++i)
    if (m_flags[size_t(i)] & kParticleWall) m_velocities[size_t(i)].SetZero();
  LimitVelocity(dt);
  SolveBarrier(dt);
  SolveCollision(dt);
  // A collision stops single particles: a rigid group shares what its particles met, then moves as
  // one body, kept out of what it meets.
  SolveRigid(dt);
  for (int32_t i = 0; i < m_count; ++i) m_positions[size_t(i)] += dt * m_velocities[size_t(i)];
  FitRigidGroups();
}
