// Physics_ParticlePairs: the links between particles and what they hold: spring pairs keep their rest
// distance, elastic triads keep their rest shape, barrier pairs keep other groups' particles from passing
// between them, and solid groups push other groups' particles out by how deep they came in.
//
// Invariants between steps:
// - every pair and triad names live particles (zombies are dropped before the buffers are compacted, and
//   the indexes follow every reordering);
// - m_linkFlagsSeen[i] (where it exists) holds particle i's linking flags as the last step saw them, so a
//   particle that gained one since (made, its flags set, or its group joined) is linked anew; pairs and
//   triads are kept while one of their particles still carries their flag;
// - no particle carries the reactive flag after a step: a reactive particle is linked anew at the step,
//   with the particles of any group it touches, and the step then takes the flag off every particle;
// - a solid group's particles have their depth in m_depth while no group asks for it to be recomputed.
#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/Physics_Particles.h"

namespace {

constexpr uint32_t kPairFlags = kParticleSpring | kParticleBarrier;
constexpr uint32_t kTriadFlags = kParticleElastic;
constexpr uint32_t kLinkFlags = kPairFlags | kTriadFlags;
// Marks a particle whose group changed: it is linked anew whatever its flags.
constexpr uint32_t kRelink = 1u << 31;
// Fraction of a spring's or a triad's error taken back per step: stiff enough that a jelly holds under
// gravity, soft enough that the velocity change never overshoots.
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.25f;
// Fraction of its depth per step at which a particle inside a solid group is pushed back out.
constexpr float kEjectionStrength = 0.5f;
// A solid group's particle whose summed contact weight within its group stays under this lies on its
// surface: inside a resting group every particle has about 1.
constexpr float kSurfaceWeight = 0.8f;
// Relaxation passes bound for a solid group's depth: deeper than this many diameters counts as this deep.
constexpr int32_t kDepthPasses = 256;
// A triad's side is at most this many diameters: stretched neighbours make no rest shape.
constexpr float kMaxTriadSide = 2.0f;

// Calls visit for every proxy of the step's sorted grid (cells one diameter wide) within a diameter of p.
template <class Proxy, class Visit>
void ForEachNear(const std::vector<Proxy>& proxies, const b2Vec2& p, float diameter, Visit visit) {
  const float inverse = 1.0f / diameter;
  const Proxy* begin = proxies.data();
  const Proxy* end = begin + proxies.size();
  const int32_t column = ParticleGridCell(p.x, inverse), row = ParticleGridCell(p.y, inverse);
  for (int32_t r = row - 1; r <= row + 1; ++r) {
    const uint64_t first = ParticleGridKey(column - 1, r), last = ParticleGridKey(column + 1, r);
    const Proxy* x = std::lower_bound(begin, end, first, [](const Proxy& q, uint64_t key) { return q.key < key; });
    for (; x != end && x->key <= last; ++x)
      if ((x->position - p).LengthSquared() < diameter * diameter) visit(*x);
  }
}

// Whether a reactive particle may link the particle to one of another group (or to a loose one): it carries
// a linking flag or the wall flag, or its group moves as one body.
bool Connectable(const ParticleGroup* g, uint32_t f) {
  return (f & (kLinkFlags | kParticleWall)) != 0 || (g != nullptr && g->IsRigid());
}

bool Linkable(const ParticleGroup* ga, const ParticleGroup* gb, uint32_t fa, uint32_t fb, uint32_t kinds) {
  // Particles of one group link when either carries the flag; loose particles only when both do; across
  // groups only through a reactive particle, when either carries the flag and both can be linked.
  if (ga == gb && ga != nullptr) return ((fa | fb) & kinds) != 0;
  if ((fa | fb) & kParticleReactive) return ((fa | fb) & kinds) != 0 && Connectable(ga, fa) && Connectable(gb, fb);
  if (ga != gb) return false;
  return (fa & fb & kinds) != 0;
}

// The same for a triangle of three particles.
bool Linkable(const ParticleGroup* ga, const ParticleGroup* gb, const ParticleGroup* gc, uint32_t fa, uint32_t fb,
              uint32_t fc, uint32_t kinds) {
  const uint32_t any = fa | fb | fc;
  if (ga == gb && gb == gc && ga != nullptr) return (any & kinds) != 0;
  if (any & kParticleReactive)
    return (any & kinds) != 0 && Connectable(ga, fa) && Connectable(gb, fb) && Connectable(gc, fc);
  if (ga != gb || gb != gc) return false;
  return (fa & fb & fc & kinds) != 0;
}

// A set of link keys by open addressing over slots the caller keeps between steps, sized for the most keys
// it will hold so that it never grows: a step that links every particle anew allocates nothing per key.
// A key's first slot lies in its lowest particle's share of the table, so that links made and looked up
// in particle order walk the table in order instead of missing the cache at every key.
class KeySet {
 public:
  // ownerShift: where the lowest particle index sits in a key; count: the particle count.
  KeySet(std::vector<uint64_t>& slots, size_t most, int32_t ownerShift, int32_t count)
      : m_slots(slots), m_ownerShift(ownerShift) {
    size_t n = 16;
    while (n < 2 * most) n *= 2;
    m_slots.assign(n, kEmpty);
    m_mask = n - 1;
    m_share = (uint64_t(n) << 16) / uint64_t(std::max(count, 1));
    m_jitter = 1;
    while (m_jitter * 2 <= (m_share >> 16) && m_jitter < 64) m_jitter *= 2;
  }
  // False when the key was there already.
  bool Insert(uint64_t key) {
    const uint64_t base = ((key >> m_ownerShift) * m_share) >> 16;
    const uint64_t jitter = ((key * 0x9E3779B97F4A7C15ull) >> 40) & (m_jitter - 1);
    for (size_t slot = size_t(base + jitter) & m_mask;; slot = (slot + 1) & m_mask) {
      if (m_slots[slot] == key) return false;
      if (m_slots[slot] == kEmpty) {
        m_slots[slot] = key;
        return true;
      }
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};  // no pair or triad key: indexes stay below 2^21
  std::vector<uint64_t>& m_slots;
  int32_t m_ownerShift;
  size_t m_mask;
  uint64_t m_share;   // slots per particle, 16 bits of fraction
  uint64_t m_jitter;  // a power of two no more than the share, where a particle's keys start
};

// A number that orders directions as their angle does, from just above -pi to pi (as atan2 counts them),
// without trigonometry: the run along the diamond |x| + |y| = 1, from -2 to 2.
float PseudoAngle(const b2Vec2& d) {
  const float sum = std::fabs(d.x) + std::fabs(d.y);
  if (!(sum > 0)) return 0;  // no direction (and NaN): where atan2 puts it
  const float p = d.y / sum;
  if (d.x >= 0) return p;            // -1 to 1: from straight down to straight up through +x
  return d.y >= 0 ? 2 - p : -2 - p;  // 1 to 2 on the upper left, -2 to -1 on the lower left
}

// Where a triad's key keeps its lowest particle index.
constexpr int32_t kTriadOwnerShift = 42;

uint64_t TriadKey(int32_t a, int32_t b, int32_t c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return (uint64_t(uint32_t(a)) << kTriadOwnerShift) | (uint64_t(uint32_t(b)) << 21) | uint64_t(uint32_t(c));
}

// The earliest time in [0, 1] at which c + t·dc lies on the line through a + t·da and b + t·db, and the
// place along a-b (0 at a, 1 at b) where it meets it; false when it does not cross within the step.
bool Crossing(const b2Vec2& a, const b2Vec2& da, const b2Vec2& b, const b2Vec2& db, const b2Vec2& c, const b2Vec2& dc,
              float* along) {
  const b2Vec2 e0 = b - a, e1 = db - da, q0 = c - a, q1 = dc - da;
  // cross(e0 + t e1, q0 + t q1) = k0 + k1 t + k2 t^2
  const float k0 = b2Cross(e0, q0);
  const float k1 = b2Cross(e0, q1) + b2Cross(e1, q0);
  const float k2 = b2Cross(e1, q1);
  float roots[2];
  int32_t n = 0;
  const float scale = std::max({std::fabs(k0), std::fabs(k1), std::fabs(k2)});
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  if (std::fabs(k2) <= 1e-6f * scale) {
    if (std::fabs(k1) <= 1e-6f * scale) return false;
    roots[n++] = -k0 / k1;
  } else {
    const float disc = k1 * k1 - 4 * k2 * k0;
    if (disc < 0) return false;
    const float root = std::sqrt(disc);
    // The stable form of the two roots.
    const float q = -0.5f * (k1 + (k1 >= 0 ? root : -root));
    roots[n++] = q / k2;
    if (q != 0) roots[n++] = k0 / q;
    if (n == 2 && roots[1] < roots[0]) std::swap(roots[0], roots[1]);
  }
  for (int32_t i = 0; i < n; ++i) {
    const float t = roots[i];
    if (!(t >= 0 && t <= 1)) continue;
    const b2Vec2 e = e0 + t * e1, q = q0 + t * q1;
    const float len2 = e.LengthSquared();
    if (!(len2 > 0)) continue;
    const float s = b2Dot(q, e) / len2;
    if (s >= 0 && s <= 1) {
      *along = s;
      return true;
    }
  }
  return false;
}

}  // namespace

void ParticleGroup::SetGroupFlags(uint32_t flags) {
  uint32_t next = (flags & ~kParticleGroupInternal) | (m_groupFlags & kParticleGroupInternal);
  if ((next & kParticleGroupSolid) && !(m_groupFlags & kParticleGroupSolid)) next |= kParticleGroupNeedsUpdateDepth;
  if ((next & kParticleGroupRigid) && !(m_groupFlags & kParticleGroupRigid)) m_shapeKnown = false;
  m_groupFlags = next;
}

// ---- keeping the links on their particles ----

void ParticleSystem::RotateLinks(int32_t start, int32_t mid, int32_t end) {
  m_linkFlagsSeen.resize(size_t(m_count));
  std::rotate(m_linkFlagsSeen.begin() + start, m_linkFlagsSeen.begin() + mid, m_linkFlagsSeen.begin() + end);
  const int32_t up = end - mid, down = mid - start;
  const auto moved = [&](int32_t& i) {
    if (i >= start && i < mid)
      i += up;
    else if (i >= mid && i < end)
      i -= down;
  };
  for (Pair& p : m_pairs) {
    moved(p.a);
    moved(p.b);
  }
  for (Triad& t : m_triads) {
    moved(t.a);
    moved(t.b);
    moved(t.c);
  }
  for (auto& g : m_groups)
    if (g->IsSolid()) g->m_groupFlags |= kParticleGroupNeedsUpdateDepth;
}

void ParticleSystem::RemoveZombieLinks() {
  m_linkFlagsSeen.resize(size_t(m_count));
  m_remap.resize(size_t(m_count));
  int32_t kept = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_flags[size_t(i)] & kParticleZombie) {
      m_remap[size_t(i)] = -1;
      continue;
    }
    m_linkFlagsSeen[size_t(kept)] = m_linkFlagsSeen[size_t(i)];
    m_remap[size_t(i)] = kept++;
  }
  if (kept == m_count) return;
  m_linkFlagsSeen.resize(size_t(kept));
  const int32_t* to = m_remap.data();
  m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(),
                               [&](Pair& p) {
                                 p.a = to[p.a];
                                 p.b = to[p.b];
                                 return p.a < 0 || p.b < 0;
                               }),
                m_pairs.end());
  m_triads.erase(std::remove_if(m_triads.begin(), m_triads.end(),
                                [&](Triad& t) {
                                  t.a = to[t.a];
                                  t.b = to[t.b];
                                  t.c = to[t.c];
                                  return t.a < 0 || t.b < 0 || t.c < 0;
                                }),
                 m_triads.end());
  for (auto& g : m_groups)
    if (g->IsSolid()) g->m_groupFlags |= kParticleGroupNeedsUpdateDepth;
}

void ParticleSystem::RelinkJoined(ParticleGroup* a, int32_t first, int32_t last) {
  m_linkFlagsSeen.resize(size_t(m_count));
  for (int32_t i = first; i < last; ++i) m_linkFlagsSeen[size_t(i)] |= kRelink;
  a->m_groupFlags |= kParticleGroupNeedsUpdateDepth;
}

// ---- making and dropping links ----

void ParticleSystem::UpdatePairsAndTriads() {
  m_linkFlagsSeen.resize(size_t(m_count));
  bool gained = false, lost = false;
  uint32_t all = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const uint32_t now = m_flags[size_t(i)] & kLinkFlags;
    const uint32_t seen = m_linkFlagsSeen[size_t(i)];
    all |= m_flags[size_t(i)];
    if ((now & ~seen) != 0 || (seen & kRelink) != 0) gained = true;
    if ((seen & ~now & kLinkFlags) != 0) lost = true;
  }
  if (all & kParticleReactive) gained = true;
  if (lost) {
    const uint32_t* f = m_flags.data();
    m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(),
                                 [&](const Pair& p) { return ((f[p.a] | f[p.b]) & kPairFlags) == 0; }),
                  m_pairs.end());
    m_triads.erase(std::remove_if(m_triads.begin(), m_triads.end(),
                                  [&](const Triad& t) { return ((f[t.a] | f[t.b] | f[t.c]) & kTriadFlags) == 0; }),
                   m_triads.end());
  }
  if (gained) {
    // fresh[i]: the flags particle i is linked anew for (all of them after a join, and for a reactive
    // particle, which is linked with whatever it touches).
    std::vector<uint32_t> fresh(static_cast<size_t>(m_count));
    for (int32_t i = 0; i < m_count; ++i) {
      const uint32_t flags = m_flags[size_t(i)];
      const uint32_t now = flags & kLinkFlags;
      const uint32_t seen = m_linkFlagsSeen[size_t(i)];
      fresh[size_t(i)] = (seen & kRelink) ? (now | kRelink) : (now & ~seen);
      fresh[size_t(i)] |= flags & kParticleReactive;
    }
    const auto isFresh = [&](int32_t i) { return fresh[size_t(i)] != 0; };
    // A group's strength as a fraction of the full correction per step: more would overshoot and shake
    // the links apart, and a strength that is no number takes the definition's default of 1.
    const auto groupStrength = [&](int32_t i) {
      const ParticleGroup* g = m_groupOf[size_t(i)];
      const float strength = g != nullptr ? g->m_strength : 1.0f;
      return std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
    };
    // Touching neighbours: the step's contacts, and the wall particles next to a fresh wall particle (the
    // step finds no contacts between walls, which never push each other).
    std::vector<std::pair<int32_t, int32_t>> near;
    near.reserve(m_contacts.size());
    for (const Contact& c : m_contacts) near.push_back({c.a, c.b});
    const float d = Diameter();
    for (int32_t a = 0; a < m_count; ++a) {
      if (!isFresh(a) || !(m_flags[size_t(a)] & kParticleWall)) continue;
      ForEachNear(m_proxies, m_positions[size_t(a)], d, [&](const Proxy& x) {
        const int32_t b = x.index;
        if (b != a && x.wall && !(isFresh(b) && b < a)) near.push_back({a, b});
      });
    }
    // Pairs: touching neighbours, one of them fresh, not already paired. The pairs made before with a
    // fresh particle are listed under their lower particle and each neighbour pair is looked for there;
    // the neighbour pairs are distinct (the step's contacts meet each pair once, and never two walls,
    // which the wall pairs above are), so the pairs made now need no looking for among themselves.
    std::vector<int32_t>& partnerStart = m_partnerStart;
    std::vector<int32_t>& partners = m_partners;
    partnerStart.assign(size_t(m_count) + 1, 0);
    for (const Pair& p : m_pairs)
      if (isFresh(p.a) || isFresh(p.b)) ++partnerStart[size_t(std::min(p.a, p.b)) + 1];
    for (int32_t i = 0; i < m_count; ++i) partnerStart[size_t(i) + 1] += partnerStart[size_t(i)];
    partners.resize(size_t(partnerStart[size_t(m_count)]));
    for (const Pair& p : m_pairs)
      if (isFresh(p.a) || isFresh(p.b))
        partners[size_t(partnerStart[size_t(std::min(p.a, p.b))]++)] = std::max(p.a, p.b);
    // Each start was moved on to the next one's: back by one place.
    for (int32_t i = m_count; i > 0; --i) partnerStart[size_t(i)] = partnerStart[size_t(i) - 1];
    partnerStart[0] = 0;
    const auto paired = [&](int32_t a, int32_t b) {
      const int32_t lo = std::min(a, b), hi = std::max(a, b);
      for (int32_t k = partnerStart[size_t(lo)]; k < partnerStart[size_t(lo) + 1]; ++k)
        if (partners[size_t(k)] == hi) return true;
      return false;
    };
    for (const auto& [a, b] : near) {
      if (!isFresh(a) && !isFresh(b)) continue;
      const uint32_t fa = m_flags[size_t(a)], fb = m_flags[size_t(b)];
      if (!Linkable(m_groupOf[size_t(a)], m_groupOf[size_t(b)], fa, fb, kPairFlags)) continue;
      if (paired(a, b)) continue;
      const float distance = (m_positions[size_t(b)] - m_positions[size_t(a)]).Length();
      m_pairs.push_back({a, b, std::min(groupStrength(a), groupStrength(b)), distance});
    }
    // Triads: around each particle, its neighbours in turn by angle; each two next to each other with the
    // particle make a triangle, and every triangle with a fresh corner is kept once.
    bool anyElastic = false;
    for (int32_t i = 0; i < m_count && !anyElastic && (all & kTriadFlags); ++i)
      anyElastic = (fresh[size_t(i)] & (kTriadFlags | kRelink | kParticleReactive)) != 0;
    if (anyElastic) {
      std::vector<int32_t> start(size_t(m_count) + 1, 0), next;
      for (const auto& [a, b] : near) {
        ++start[size_t(a) + 1];
        ++start[size_t(b) + 1];
      }
      for (int32_t i = 0; i < m_count; ++i) start[size_t(i) + 1] += start[size_t(i)];
      std::vector<int32_t> around(size_t(start.back()));
      std::vector<int32_t> fill(start.begin(), start.end() - 1);
      for (const auto& [a, b] : near) {
        around[size_t(fill[size_t(a)]++)] = b;
        around[size_t(fill[size_t(b)]++)] = a;
      }
      KeySet haveTriad(m_linkKeys, m_triads.size() + around.size(), kTriadOwnerShift, m_count);
      for (const Triad& t : m_triads)
        if (isFresh(t.a) || isFresh(t.b) || isFresh(t.c)) haveTriad.Insert(TriadKey(t.a, t.b, t.c));
      const float maxSide2 = (kMaxTriadSide * d) * (kMaxTriadSide * d);
      std::vector<std::pair<float, int32_t>> ring;
      for (int32_t a = 0; a < m_count; ++a) {
        // Only a fresh particle or a neighbour of one can be a corner of a new triangle.
        bool near = isFresh(a);
        for (int32_t k = start[size_t(a)]; k < start[size_t(a) + 1] && !near; ++k) near = isFresh(around[size_t(k)]);
        if (!near) continue;
        const b2Vec2 pa = m_positions[size_t(a)];
        const ParticleGroup* ga = m_groupOf[size_t(a)];
        const uint32_t fa = m_flags[size_t(a)];
        // Its own group's neighbours, and those of other groups that a reactive one of the two can link.
        const bool connectable = Connectable(ga, fa);
        ring.clear();
        for (int32_t k = start[size_t(a)]; k < start[size_t(a) + 1]; ++k) {
          const int32_t b = around[size_t(k)];
          const ParticleGroup* gb = m_groupOf[size_t(b)];
          const uint32_t fb = m_flags[size_t(b)];
          if (gb != ga && !(connectable && ((fa | fb) & kParticleReactive) && Connectable(gb, fb))) continue;
          const b2Vec2 d = m_positions[size_t(b)] - pa;
          ring.push_back({PseudoAngle(d), b});
        }
        if (ring.size() < 2) continue;
        std::sort(ring.begin(), ring.end());
        for (size_t k = 0; k < ring.size(); ++k) {
          const int32_t b = ring[k].second, c = ring[(k + 1) % ring.size()].second;
          if (b == c || (!isFresh(a) && !isFresh(b) && !isFresh(c))) continue;
          const b2Vec2 pb = m_positions[size_t(b)], pc = m_positions[size_t(c)];
          // Counter-clockwise and less than a half turn apart: a real corner of a.
          if (!(b2Cross(pb - pa, pc - pa) > 0) || (pc - pb).LengthSquared() > maxSide2) continue;
          if (!Linkable(ga, m_groupOf[size_t(b)], m_groupOf[size_t(c)], fa, m_flags[size_t(b)], m_flags[size_t(c)],
                        kTriadFlags))
            continue;
          if (!haveTriad.Insert(TriadKey(a, b, c))) continue;
          const b2Vec2 mid = (1.0f / 3) * (pa + pb + pc);
          const float strength = std::min({groupStrength(a), groupStrength(b), groupStrength(c)});
          m_triads.push_back({a, b, c, strength, pa - mid, pb - mid, pc - mid});
        }
      }
    }
  }
  for (int32_t i = 0; i < m_count; ++i) m_linkFlagsSeen[size_t(i)] = m_flags[size_t(i)] & kLinkFlags;
  // A reactive particle links once, with what it touches now: the flag is spent.
  if (all & kParticleReactive)
    for (int32_t i = 0; i < m_count; ++i) m_flags[size_t(i)] &= ~kParticleReactive;
}

// ---- solving ----

void ParticleSystem::SolveSprings(float dt) {
  if (m_pairs.empty()) return;
  const float k = kSpringStrength / dt;
  const b2Vec2* p = m_positions.data();
  b2Vec2* v = m_velocities.data();
  const uint32_t* f = m_flags.data();
  for (const Pair& pair : m_pairs) {
    if (!((f[pair.a] | f[pair.b]) & kParticleSpring)) continue;
    const b2Vec2 d = (p[pair.b] + dt * v[pair.b]) - (p[pair.a] + dt * v[pair.a]);
    const float length = d.Length();
    if (!(length > b2_epsilon)) continue;
    const b2Vec2 push = (k * pair.strength * (pair.distance - length) / length) * d;
    v[pair.a] -= push;
    v[pair.b] += push;
  }
}

void ParticleSystem::SolveElastic(float dt) {
  if (m_triads.empty()) return;
  const float k = kElasticStrength / dt;
  const b2Vec2* p = m_positions.data();
  b2Vec2* v = m_velocities.data();
  for (const Triad& t : m_triads) {
    // Where the corners are going, about their centre, and the turn that best lays the rest shape on them.
    b2Vec2 a = p[t.a] + dt * v[t.a], b = p[t.b] + dt * v[t.b], c = p[t.c] + dt * v[t.c];
    const b2Vec2 mid = (1.0f / 3) * (a + b + c);
    a -= mid;
    b -= mid;
    c -= mid;
    const float s = b2Cross(t.pa, a) + b2Cross(t.pb, b) + b2Cross(t.pc, c);
    const float co = b2Dot(t.pa, a) + b2Dot(t.pb, b) + b2Dot(t.pc, c);
    const float len = std::sqrt(s * s + co * co);
    if (!(len > 0) || !std::isfinite(len)) continue;
    b2Rot r;
    r.s = s / len;
    r.c = co / len;
    const float strength = k * t.strength;
    v[t.a] += strength * (b2Mul(r, t.pa) - a);
    v[t.b] += strength * (b2Mul(r, t.pb) - b);
    v[t.c] += strength * (b2Mul(r, t.pc) - c);
  }
}

void ParticleSystem::UpdateDepth() {
  m_depth.assign(size_t(m_count), 0.0f);
  // Each solid group's touching neighbours within it, walls too (the step has no contacts between walls).
  const float d = Diameter(), inverse = 1.0f / d;
  std::vector<Contact>& inner = m_solidContacts;
  inner.clear();
  for (auto& g : m_groups) {
    if (!g->IsSolid()) continue;
    for (int32_t a = g->m_first; a < g->m_last; ++a)
      ForEachNear(m_proxies, m_positions[size_t(a)], d, [&](const Proxy& x) {
        if (x.index > a && m_groupOf[size_t(x.index)] == g.get())
          inner.push_back({a, x.index, 1 - (x.position - m_positions[size_t(a)]).Length() * inverse, b2Vec2(0, 0)});
      });
  }
  std::vector<float>& weight = m_weights;
  weight.assign(size_t(m_count), 0.0f);
  for (const Contact& c : inner) {
    weight[size_t(c.a)] += c.weight;
    weight[size_t(c.b)] += c.weight;
  }
  const float far = std::numeric_limits<float>::infinity();
  for (auto& g : m_groups) {
    if (!g->IsSolid()) continue;
    for (int32_t i = g->m_first; i < g->m_last; ++i) m_depth[size_t(i)] = weight[size_t(i)] < kSurfaceWeight ? 0 : far;
  }
  // Distances from the surface spread through the group's own neighbours until nothing shortens.
  for (int32_t pass = 0; pass < kDepthPasses; ++pass) {
    bool changed = false;
    for (const Contact& c : inner) {
      const float step = (1 - c.weight) * d;
      float& da = m_depth[size_t(c.a)];
      float& db = m_depth[size_t(c.b)];
      if (da + step < db) {
        db = da + step;
        changed = true;
      } else if (db + step < da) {
        da = db + step;
        changed = true;
      }
    }
    if (!changed) break;
  }
  // A particle no surface reaches (a group too deep to measure) counts as the deepest.
  const float deepest = float(kDepthPasses) * d;
  for (float& x : m_depth)
    if (!(x < deepest)) x = deepest;
  for (auto& g : m_groups) g->m_groupFlags &= ~kParticleGroupNeedsUpdateDepth;
}

void ParticleSystem::SolveSolid(float dt) {
  bool any = false, stale = m_depth.size() != size_t(m_count);
  for (auto& g : m_groups) {
    if (!g->IsSolid()) continue;
    any = true;
    if (g->m_groupFlags & kParticleGroupNeedsUpdateDepth) stale = true;
  }
  if (!any) return;
  if (stale) UpdateDepth();
  // Between particles of different groups, a pair pushed apart by how deep they are in a solid group.
  const float k = kEjectionStrength / dt;
  b2Vec2* v = m_velocities.data();
  for (const Contact& c : m_contacts) {
    if (m_groupOf[size_t(c.a)] == m_groupOf[size_t(c.b)]) continue;
    const float h = m_depth[size_t(c.a)] + m_depth[size_t(c.b)];
    if (!(h > 0)) continue;
    const b2Vec2 push = (k * h * c.weight) * c.normal;
    v[c.a] -= push;
    v[c.b] += push;
  }
}

void ParticleSystem::SolveBarrier(float dt) {
  const uint32_t* f = m_flags.data();
  bool any = false;
  for (const Pair& pair : m_pairs)
    if ((f[pair.a] | f[pair.b]) & kParticleBarrier) {
      any = true;
      break;
    }
  if (!any || m_proxies.empty()) return;
  // The cells of the step's grid in a hash table (open addressing, twice as many slots as cells at
  // least), each with what a barrier needs to know to pass it over.
  constexpr uint64_t kEmpty = ~uint64_t{0};
  size_t cells = 1;
  for (size_t k = 1; k < m_proxies.size(); ++k) cells += m_proxies[k].key != m_proxies[k - 1].key;
  size_t slots = 16;
  while (slots < 2 * cells) slots *= 2;
  const size_t mask = slots - 1;
  const auto slotOf = [&](uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; };
  m_cellTable.assign(slots, CellRun{kEmpty, 0, 0, nullptr, false});
  for (int32_t k = 0; k < int32_t(m_proxies.size());) {
    const uint64_t key = m_proxies[size_t(k)].key;
    CellRun run{key, k, k, nullptr, false};
    bool mixed = false;
    for (; run.end < int32_t(m_proxies.size()) && m_proxies[size_t(run.end)].key == key; ++run.end) {
      const int32_t i = m_proxies[size_t(run.end)].index;
      if (f[i] & kParticleWall) continue;
      const ParticleGroup* g = m_groupOf[size_t(i)];
      if (!run.moves)
        run.only = g;
      else if (run.only != g)
        mixed = true;
      run.moves = true;
    }
    if (mixed) run.only = nullptr;
    size_t slot = slotOf(key);
    while (m_cellTable[slot].key != kEmpty) slot = (slot + 1) & mask;
    m_cellTable[slot] = run;
    k = run.end;
  }
  const auto find = [&](uint64_t key) -> const CellRun* {
    for (size_t slot = slotOf(key);; slot = (slot + 1) & mask) {
      const CellRun& run = m_cellTable[slot];
      if (run.key == key) return &run;
      if (run.key == kEmpty) return nullptr;
    }
  };
  const b2Vec2* p = m_positions.data();
  b2Vec2* v = m_velocities.data();
  const float d = Diameter();
  const float inverse = 1.0f / d;
  // How far any particle goes this step: one that meets a segment starts within that of its sweep.
  float fastest2 = 0;
  for (int32_t i = 0; i < m_count; ++i)
    if (!(f[i] & kParticleWall)) fastest2 = std::max(fastest2, v[i].LengthSquared());
  const float reach = std::min(dt * std::sqrt(fastest2), d) + b2_linearSlop;
  for (const Pair& pair : m_pairs) {
    if (!((f[pair.a] | f[pair.b]) & kParticleBarrier)) continue;
    const int32_t a = pair.a, b = pair.b;
    const b2Vec2 pa = p[a], pb = p[b], da = dt * v[a], db = dt * v[b];
    // A pair a reactive particle made across two groups lets the particles of both pass.
    const ParticleGroup* group = m_groupOf[size_t(a)];
    const ParticleGroup* other = m_groupOf[size_t(b)];
    const auto own = [&](const ParticleGroup* g) { return g != nullptr && (g == group || g == other); };
    // Every particle that could meet the segment this step: within a step's travel of where it sweeps.
    const b2Vec2 lo = b2Min(b2Min(pa, pb), b2Min(pa + da, pb + db)) - b2Vec2(reach, reach);
    const b2Vec2 hi = b2Max(b2Max(pa, pb), b2Max(pa + da, pb + db)) + b2Vec2(reach, reach);
    if (!std::isfinite(lo.x) || !std::isfinite(lo.y) || !std::isfinite(hi.x) || !std::isfinite(hi.y)) continue;
    const int32_t c0 = ParticleGridCell(lo.x, inverse), c1 = ParticleGridCell(hi.x, inverse);
    const int32_t r0 = ParticleGridCell(lo.y, inverse), r1 = ParticleGridCell(hi.y, inverse);
    const auto meet = [&](int32_t c) {
      if (c == a || c == b || (f[c] & kParticleWall)) return;
      // A barrier holds back the particles of other groups (and loose particles, whose group is none).
      if (own(m_groupOf[size_t(c)])) return;
      float along;
      if (!Crossing(pa, da, pb, db, p[c], dt * v[c], &along)) return;
      // It moves with the barrier where it would have crossed, so it stays on its side.
      v[c] = v[a] + along * (v[b] - v[a]);
    };
    // A pair stretched over more cells than there are particles is checked against every particle.
    if ((int64_t(r1) - r0 + 1) * (int64_t(c1) - c0 + 1) > int64_t(m_count)) {
      for (int32_t c = 0; c < m_count; ++c)
        if (p[c].x >= lo.x && p[c].x <= hi.x && p[c].y >= lo.y && p[c].y <= hi.y) meet(c);
      continue;
    }
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t col = c0; col <= c1; ++col) {
        const CellRun* run = find(ParticleGridKey(col, r));
        // Cells of walls alone, or of the barrier's own group (or groups) alone, hold nothing it stops.
        if (run == nullptr || !run->moves || own(run->only)) continue;
        for (int32_t k = run->begin; k < run->end; ++k) meet(m_proxies[size_t(k)].index);
      }
  }
}
