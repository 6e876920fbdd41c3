// Physics_WorldParticles: the world's particle operations in room units: creation, the pending group
// definition and the group table, deletion, flags, particle data written into buffers and drawing.
#include <algorithm>
#include <cmath>

#include "core/Console.h"
#include "data/IBuffer.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadians = kPi / 180.0f;
constexpr int32_t kBatchParticles = kParticleBatchVertices / 6;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The low byte of alpha x 255 truncated to an integer (0 for values an integer cannot hold).
uint8_t AlphaByte(float alpha) {
  // Only the low byte is kept, so alpha outside 0 to 1 wraps and is not clamped: 0.5 gives 127,
  // 2.0 gives 510 and so 254.
  const double a = std::trunc(double(alpha) * 255.0);
  // Written as a negated comparison so that NaN fails it too. The limit lies just below 2^63,
  // which keeps the int64_t conversion defined.
  if (!(std::fabs(a) < 9.0e18)) return 0;
  return uint8_t(int64_t(a) & 0xFF);
}

// Takes the colour's three low bytes, lowest first. Its top byte is ignored because alpha comes
// separately.
ParticleColour ColourOf(uint32_t colour, float alpha) {
  return {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF), AlphaByte(alpha)};
}

// 4-byte values a particle writes for these fields.
int32_t WordsPerParticle(uint32_t fields) {
  // Must count exactly what WriteParticleData writes per particle, as the space check there relies
  // on it. All five fields give 7; bits outside them count nothing.
  return ((fields & kParticleDataFlags) ? 1 : 0) + ((fields & kParticleDataPosition) ? 2 : 0) +
         ((fields & kParticleDataVelocity) ? 2 : 0) + ((fields & kParticleDataColour) ? 1 : 0) +
         ((fields & kParticleDataCategory) ? 1 : 0);
}

}  // namespace

// ---- creation ----

int32_t CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour,
                                      float alpha, int32_t category) {
  // Positions and velocities are both multiplied by metres per pixel: at a scale of 0.1, x = 50
  // becomes 5. The category is stored as the particle's user data, which the category flags and
  // the drawing compare later.
  const float s = m_scale;
  ParticleDef def;
  def.flags = flags;
  def.position.Set(x * s, y * s);
  def.velocity.Set(vx * s, vy * s);
  def.colour = ColourOf(colour, alpha);
  def.userData = category;
  return m_particles->CreateParticle(def);
}

// Sets everything but the shape, so shape calls may come before or after it. A shape left from an
// earlier group stays in use until another shape call replaces it.
void CPhysicsWorld::SetParticleGroupDef(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                                        float vy, float angularVelocity, uint32_t colour, float alpha,
                                        float strength, int32_t category) {
  const float s = m_scale;
  ParticleGroupDef& d = m_groupDef.def;
  d.flags = flags;
  d.groupFlags = groupFlags;
  d.position.Set(x * s, y * s);
  // Degrees become radians with the sign turned, so 90 gives about -1.571. The angular velocity
  // below is converted with its sign kept.
  d.angle = -angle * kPi / 180.0f;
  d.linearVelocity.Set(vx * s, vy * s);
  d.angularVelocity = angularVelocity * kPi / 180.0f;
  d.colour = ColourOf(colour, alpha);
  d.strength = strength;
  d.userData = category;
  d.destroyAutomatically = true;
}

// A negative radius gives the same circle as its positive value. The point count is cleared, and
// AddParticleGroupPoint ignores points while the shape is a circle.
void CPhysicsWorld::SetParticleGroupCircle(float radius) {
  m_groupDef.shape = ParticleShapeKind::Circle;
  m_groupDef.radius = std::fabs(radius * m_scale);
  m_groupDef.pointCount = 0;
}

void CPhysicsWorld::SetParticleGroupBox(float halfWidth, float halfHeight) {
  // An exact zero becomes one pixel before scaling, so the box keeps an area.
  if (halfWidth == 0) halfWidth = 1;
  if (halfHeight == 0) halfHeight = 1;
  const float w = halfWidth * m_scale, h = halfHeight * m_scale;
  // The box's polygon, as the library lays it out: later points may still be added to it.
  m_groupDef.shape = ParticleShapeKind::Polygon;
  // The four corners take half of the eight point slots, which leaves room for four added points.
  m_groupDef.points[0].Set(-w, -h);
  m_groupDef.points[1].Set(w, -h);
  m_groupDef.points[2].Set(w, h);
  m_groupDef.points[3].Set(-w, h);
  m_groupDef.pointCount = 4;
}

// Starts an empty polygon and drops earlier points; AddParticleGroupPoint then fills it in call
// order.
void CPhysicsWorld::SetParticleGroupPolygon() {
  m_groupDef.shape = ParticleShapeKind::Polygon;
  m_groupDef.pointCount = 0;
}

void CPhysicsWorld::AddParticleGroupPoint(float x, float y) {
  // Points are dropped silently when no polygon has been started, and from the ninth on, since the
  // array holds eight.
  if (m_groupDef.shape != ParticleShapeKind::Polygon || m_groupDef.pointCount >= kParticleGroupPoints) return;
  m_groupDef.points[m_groupDef.pointCount++].Set(x * m_scale, y * m_scale);
}

int32_t CPhysicsWorld::EndParticleGroup() {
  // The shape pointer is set on a copy. It points at a local of this function, so storing it in
  // m_groupDef, which outlives the call, would leave it dangling.
  ParticleGroupDef def = m_groupDef.def;
  // Both shapes are declared at function level because def.shape must still point at a living one
  // when the group is created below.
  b2CircleShape circle;
  b2PolygonShape polygon;
  def.shape = nullptr;
  if (m_groupDef.shape == ParticleShapeKind::Circle) {
    circle.m_radius = m_groupDef.radius;
    def.shape = &circle;
  } else if (m_groupDef.shape == ParticleShapeKind::Polygon) {
    // Points the library cannot make a polygon of give a group without particles.
    if (Physics_PolygonFits(m_groupDef.points, m_groupDef.pointCount)) {
      polygon.Set(m_groupDef.points, m_groupDef.pointCount);
      def.shape = &polygon;
    } else {
      DebugConsole->Output("physics_particle_group_end(): the group's %d points make no convex polygon\n",
                           m_groupDef.pointCount);
    }
  }
  // A definition whose shape was never chosen arrives here with a null shape too, just like a
  // refused polygon.
  ParticleGroup* group = m_particles->CreateParticleGroup(def);
  int32_t handle = -1;
  // The lowest free entry is taken first, so the handle of a deleted group can later name a new
  // one.
  for (int32_t h = 0; h < m_particleGroupCount && handle < 0; ++h)
    if (m_particleGroups[h] == nullptr) handle = h;
  if (handle < 0) {
    const int32_t n = m_particleGroupCount;
    // Integer division gives the growing steps: 6 entries become 21 / 2 = 10, and an empty table
    // gets 1. The result is larger than n for every n from 0, so entry n exists afterwards.
    const int32_t grown = (3 * n + 3) / 2;
    // The trailing parentheses set the new entries to null, which is what marks them free.
    auto** table = new ParticleGroup*[size_t(grown)]();
    std::copy(m_particleGroups, m_particleGroups + n, table);
    delete[] m_particleGroups;
    m_particleGroups = table;
    m_particleGroupCount = grown;
    handle = n;
  }
  m_particleGroups[handle] = group;
  return handle;
}

// ---- deletion ----

void CPhysicsWorld::DeleteParticle(int32_t index) {
  // The range is checked against the current count, so an index past the living particles does
  // nothing.
  if (index >= 0 && index < m_particles->GetParticleCount()) m_particles->DestroyParticle(index);
}

int32_t CPhysicsWorld::DeleteParticlesInCircle(float x, float y, float radius) {
  // The circle stays centred on its own origin and the transform moves it to the room position.
  b2CircleShape circle;
  circle.m_radius = radius * m_scale;
  return m_particles->DestroyParticlesInShape(circle, b2Transform(b2Vec2(x * m_scale, y * m_scale), b2Rot(0)));
}

int32_t CPhysicsWorld::DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight) {
  const b2Vec2 h(halfWidth * m_scale, halfHeight * m_scale);
  // These corners serve only the test below: a box that makes no polygon, such as one of zero
  // size, deletes nothing. SetAsBox builds the real shape from the same half sizes.
  const b2Vec2 corners[4] = {{-h.x, -h.y}, {h.x, -h.y}, {h.x, h.y}, {-h.x, h.y}};
  if (!Physics_PolygonFits(corners, 4)) return 0;
  b2PolygonShape box;
  box.SetAsBox(h.x, h.y);
  return m_particles->DestroyParticlesInShape(box, b2Transform(b2Vec2(x * m_scale, y * m_scale), b2Rot(0)));
}

int32_t CPhysicsWorld::DeleteParticlesInPolygon(const float* xy, int32_t count) {
  b2Vec2 points[b2_maxPolygonVertices];
  // xy holds x and y in turn, so it needs 2 x count floats. Points beyond the library's vertex
  // limit are ignored.
  const int32_t n = std::min(count, int32_t(b2_maxPolygonVertices));
  for (int32_t i = 0; i < n; ++i) points[i].Set(xy[2 * i] * m_scale, xy[2 * i + 1] * m_scale);
  if (!Physics_PolygonFits(points, n)) return 0;
  b2PolygonShape polygon;
  polygon.Set(points, n);
  // The points are already room positions in metres, so nothing is left for a transform to move.
  b2Transform identity;
  identity.SetIdentity();
  return m_particles->DestroyParticlesInShape(polygon, identity);
}

ParticleGroup* CPhysicsWorld::ParticleGroupAt(int32_t handle) const {
  // Null covers a handle out of range as well as a free entry, so callers need one test only. An
  // empty table is not read at all.
  return handle >= 0 && handle < m_particleGroupCount ? m_particleGroups[handle] : nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int32_t handle) {
  ParticleGroup* group = ParticleGroupAt(handle);
  if (group == nullptr) return;
  m_particles->DestroyParticlesInGroup(group);
  // Clearing the entry frees the handle for the next EndParticleGroup.
  m_particleGroups[handle] = nullptr;
}

void CPhysicsWorld::JoinParticleGroups(int32_t to, int32_t from) {
  ParticleGroup* a = ParticleGroupAt(to);
  ParticleGroup* b = ParticleGroupAt(from);
  // Joining a group to itself is refused here; otherwise its own entry would be cleared below
  // while its handle is still in use.
  if (a == nullptr || b == nullptr || a == b) return;
  m_particles->JoinParticleGroups(a, b);  // frees b's entry through the solver's notice
  // From here on only the handle `to` names the joined particles.
  m_particleGroups[from] = nullptr;
}

// ---- flags ----

void CPhysicsWorld::SetParticleFlags(int32_t index, uint32_t flags) {
  // The whole flag word is replaced. To add one flag, the caller must pass the old ones along with
  // it.
  if (index >= 0 && index < m_particles->GetParticleCount()) m_particles->GetFlagsBuffer()[index] = flags;
}

// Category 0 selects every particle, so particles whose own category is 0 cannot be picked out
// alone. The flags are replaced, not merged.
void CPhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags) {
  const int32_t n = m_particles->GetParticleCount();
  uint32_t* f = m_particles->GetFlagsBuffer();
  const int32_t* user = m_particles->GetUserDataBuffer();
  for (int32_t i = 0; i < n; ++i)
    if (category == 0 || user[i] == category) f[i] = flags;
}

void CPhysicsWorld::SetParticleGroupFlags(int32_t handle, uint32_t flags) {
  if (ParticleGroup* g = ParticleGroupAt(handle)) g->SetGroupFlags(flags);
}

uint32_t CPhysicsWorld::GetParticleGroupFlags(int32_t handle) const {
  const ParticleGroup* g = ParticleGroupAt(handle);
  // An unknown handle gives 0, the same answer as a group without flags.
  return g != nullptr ? g->GetGroupFlags() : 0;
}

// ---- data into buffers ----

bool CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t fields, int32_t first, int32_t end) {
  const int32_t count = m_particles->GetParticleCount();
  // A missing buffer or a span outside the particles returns true with nothing written; false is
  // kept for data that does not fit.
  if (buffer == nullptr || !(first >= 0 && first < count && first <= end && end <= count)) return true;
  const int32_t words = WordsPerParticle(fields);
  if (words == 0) return true;
  // Kept so that the position can be put back after the writing.
  const int32_t start = buffer->m_Position;
  // The whole span is checked before the first byte: a buffer that neither grows nor wraps and cannot
  // hold it is left as it was. Every value is 4 bytes and aligned on its own.
  if (!buffer->IsWrap()) {
    // An alignment below 1 counts as 1, which also keeps the division below from dividing by zero.
    const int64_t align = std::max(buffer->m_Alignment, 1);
    // Rounds the start up to the alignment: position 5 with alignment 4 gives 8.
    const int64_t at = (int64_t{std::max(start, 0)} + align - 1) / align * align;
    const int64_t values = int64_t{end - first} * words;
    // Distance between the starts of two values: 4 bytes for alignments 1, 2 and 4, but 8 for
    // alignment 8, where padding follows each value.
    const int64_t step = std::max<int64_t>(4, align);
    // End of the last value, without padding after it. Ten positions are 20 values; from 8 in
    // steps of 4 they end at 8 + 19 * 4 + 4 = 88.
    const int64_t last = at + (values - 1) * step + 4;
    // Applies to growing buffers as well, since buffer positions are 32-bit. The sums above are
    // 64-bit so that they cannot overflow before this test.
    if (last > INT32_MAX) return false;
    if (last > buffer->m_Size && !buffer->IsGrow()) return false;
  }
  const float inverse = 1.0f / m_scale;
  const uint32_t* flags = m_particles->GetFlagsBuffer();
  const b2Vec2* position = m_particles->GetPositionBuffer();
  const b2Vec2* velocity = m_particles->GetVelocityBuffer();
  const ParticleColour* colour = m_particles->GetColorBuffer();
  const int32_t* category = m_particles->GetUserDataBuffer();
  for (int32_t i = first; i < end; ++i) {
    if (fields & kParticleDataFlags) buffer->WriteNumber(eBuffer_U32, double(flags[i]));
    if (fields & kParticleDataPosition) {
      buffer->WriteNumber(eBuffer_F32, double(position[i].x * inverse));
      buffer->WriteNumber(eBuffer_F32, double(position[i].y * inverse));
    }
    if (fields & kParticleDataVelocity) {
      buffer->WriteNumber(eBuffer_F32, double(velocity[i].x * inverse));
      buffer->WriteNumber(eBuffer_F32, double(velocity[i].y * inverse));
    }
    if (fields & kParticleDataColour) {
      // Particles never given a colour read as 0.
      const ParticleColour c = colour != nullptr ? colour[i] : ParticleColour{};
      // Alpha is in the top byte, then red, green and blue, so opaque red is 0xFFFF0000.
      // DrawParticleQuads packs red lowest instead; the two orders must not be mixed up.
      buffer->WriteNumber(eBuffer_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
    }
    if (fields & kParticleDataCategory) buffer->WriteNumber(eBuffer_S32, double(category[i]));
  }
  // Goes back to where the writing began, so the data can be read at once. A second write without
  // moving the position lands on the same place.
  buffer->Seek(0, start);
  return true;
}

bool CPhysicsWorld::GetParticleData(IBuffer* buffer, uint32_t fields) {
  // Without particles the span is empty and WriteParticleData returns true, leaving the buffer
  // alone.
  return WriteParticleData(buffer, fields, 0, m_particles->GetParticleCount());
}

bool CPhysicsWorld::GetParticleDataParticle(int32_t index, IBuffer* buffer, uint32_t fields) {
  // Tested before the call so that index + 1 cannot overflow.
  if (index < 0 || index >= m_particles->GetParticleCount()) return true;
  return WriteParticleData(buffer, fields, index, index + 1);
}

bool CPhysicsWorld::GetParticleGroupData(int32_t handle, IBuffer* buffer, uint32_t fields) {
  const ParticleGroup* g = ParticleGroupAt(handle);
  if (g == nullptr) return true;
  // Relies on a group's particles lying side by side in the system's buffers, so that one span
  // covers them.
  return WriteParticleData(buffer, fields, g->GetBufferIndex(), g->GetBufferIndex() + g->GetParticleCount());
}

// ---- drawing ----

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage) {
  // With extended false the particles' own colours are used, and the scale, angle, colour and
  // alpha given here have no effect.
  DrawParticleQuads(false, typeMask, category, sprite, subimage, 1, 1, 0, 0, 1);
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage,
                                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  DrawParticleQuads(true, typeMask, category, sprite, subimage, xscale, yscale, angle, colour, alpha);
}

void CPhysicsWorld::DrawParticleQuads(bool extended, uint32_t typeMask, int32_t category, int32_t sprite,
                                      int32_t subimage, float xscale, float yscale, float angle, uint32_t colour,
                                      float alpha) {
  const CSprite* s = Sprite_Data(sprite);
  if (s == nullptr || s->frameCount <= 0) return;
  // The remainder keeps the sign of subimage, hence the correction below: with 4 frames, 5 gives 1
  // and -1 gives 3.
  int32_t frame = subimage % s->frameCount;
  if (frame < 0) frame += s->frameCount;
  const TPageEntry* shared = s->FrameEntry(frame);
  if (shared == nullptr) return;
  TextureEntry* texture = GR_Texture_Get(shared->tp);
  if (texture == nullptr || texture->object == nullptr) return;
  // A copy: an empty target size is drawn as 1 without changing the sprite's own entry.
  TPageEntry e = *shared;
  if (e.cropWidth == 0) e.cropWidth = 1;
  if (e.cropHeight == 0) e.cropHeight = 1;

  const int32_t count = m_particles->GetParticleCount();
  const uint32_t* flags = m_particles->GetFlagsBuffer();
  const int32_t* user = m_particles->GetUserDataBuffer();
  // A particle without flags passes every type mask, and category 0 accepts every category. The
  // count and the drawing loop must use this same test.
  const auto matches = [&](int32_t i) {
    return (flags[i] == 0 || (flags[i] & typeMask) != 0) && (category == 0 || user[i] == category);
  };
  int32_t matching = 0;
  for (int32_t i = 0; i < count; ++i) matching += matches(i) ? 1 : 0;
  if (matching == 0) return;

  const float uL = float(e.x) * texture->texelWidth, vT = float(e.y) * texture->texelHeight;
  const float uR = float(e.x + e.w) * texture->texelWidth, vB = float(e.y + e.h) * texture->texelHeight;
  // Corners in pixels relative to the sprite's origin, which lands on the particle. With an origin
  // of 16, an offset of 4 and a width of 20, left is -12 and right is 8.
  float left = float(e.xOffset - s->xOrigin), top = float(e.yOffset - s->yOrigin);
  float right = left + float(e.cropWidth), bottom = top + float(e.cropHeight);
  if (extended) {
    // Scaling happens before the rotation and about the origin; a negative factor mirrors the
    // quad.
    left *= xscale;
    right *= xscale;
    top *= yscale;
    bottom *= yscale;
  }
  const QuadCorner offsets[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  const bool rotated = extended && !(std::fabs(angle) < 0.001f);
  const float c = rotated ? std::cos(angle) : 1, sn = rotated ? std::sin(angle) : 0;
  // One colour for all particles of an extended draw; the top byte of the colour is replaced by
  // alpha.
  const uint32_t single = GR_AlphaTruncated(alpha) << 24 | (colour & 0xFFFFFFu);
  const ParticleColour* colours = m_particles->GetColorBuffer();
  const b2Vec2* position = m_particles->GetPositionBuffer();
  const float inverse = 1.0f / m_scale;
  const float z = g_TextureDrawNeighbours.depth();

  // Declared outside the batch loop so that each batch goes on at the particle after the last one
  // drawn.
  int32_t i = 0;
  // 3,000 matching particles make a batch of 2,730 and one of 270.
  for (int32_t remaining = matching, batch = 0; remaining > 0; ++batch) {
    const int32_t n = std::min(remaining, kBatchParticles);
    // Each batch is drawn on its own.
    if (batch > 0) VertexBuilder_Flush();
    auto* out = static_cast<uint8_t*>(VertexBuilder_AllocVerts(kPrTriangleList, texture->object,
                                                               kVertexFormatTextured, n * 6));
    if (out == nullptr) return;
    // k advances only when a quad is written, so exactly the n * 6 requested vertices are filled.
    // i needs no bound of its own, because the same test counted the matches beforehand.
    for (int32_t k = 0; k < n; ++i) {
      if (!matches(i)) continue;
      const float px = position[i].x * inverse, py = position[i].y * inverse;
      uint32_t word = single;
      if (!extended) {
        // Particles never given a colour are white.
        word = kWhite;
        if (colours != nullptr) {
          const ParticleColour& pc = colours[i];
          word = uint32_t(pc.a) << 24 | uint32_t(pc.b) << 16 | uint32_t(pc.g) << 8 | pc.r;
        }
      }
      QuadCorner q[4];
      for (int32_t k2 = 0; k2 < 4; ++k2) {
        const float dx = offsets[k2].x, dy = offsets[k2].y;
        // Rotates about the particle. With c = 0 and sn = 1 the offset (10, 0) becomes (0, -10),
        // which is counter-clockwise on a screen whose y runs down.
        q[k2] = rotated ? QuadCorner{px + c * dx + sn * dy, py - sn * dx + c * dy} : QuadCorner{px + dx, py + dy};
      }
      const uint32_t corners[4] = {word, word, word, word};
      GR_Quad_Put(out, q, uL, vT, uR, vB, corners, z);
      // out counts bytes, and kVertexFormatTextured serves here as the size of one vertex; a quad
      // takes six, as two triangles.
      out += 6 * kVertexFormatTextured;
      ++k;
    }
    remaining -= n;
  }
}
