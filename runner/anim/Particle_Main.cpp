// Particle_Main: the particle-system and particle-type tables, the update and draw passes, and the
// frame and room hooks of particle systems.
#include "anim/Particle_Main.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "anim/Particle_Effects.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Random.h"
#include "data/GameData_Header.h"
#include "draw/Draw_Colour.h"
#include "draw/Sprite_Class.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

namespace {

// Indexed by system id. A null slot is a freed system, and TakeSlot hands its index to the next
// one created. The table owns the records: FreeSystem deletes them.
std::vector<CParticleSystem*> g_systems;
// Indexed by type id, with null for a destroyed type. Particles store the index and not a pointer,
// so they look their type up here and must cope with null.
std::vector<CParticleType*> g_types;
int32_t g_liveEmitters = 0;
// Systems whose depth changed since the last flush, without duplicates.
std::vector<int32_t> g_pendingDepth;
// Per system: the name of the layer it was on when the last room ended (RoomEnd to RoomStart).
std::vector<std::string> g_rememberedLayer;
// Runs parallel to g_rememberedLayer. A separate flag is needed because an empty string could
// itself be a layer's name.
std::vector<bool> g_hasRememberedLayer;

constexpr int32_t kParticleArrayStep = 100;  // the pointer array's growth while adding particles

bool SecondGeneration() { return GameData_Header().secondGeneration; }

// Gives the lowest free index before growing the table, so the id of a destroyed record comes back
// into use. With {A, null, B} the new record gets 1, with {A, B} it gets 2.
template <class T>
int32_t TakeSlot(std::vector<T*>& table, T* record) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == nullptr) {
      table[i] = record;
      return int32_t(i);
    }
  table.push_back(record);
  return int32_t(table.size() - 1);
}

// For {A, null, B, null} this gives count 2, maxIndex 2 and tableSize 4. A table without records
// gives maxIndex -1, though its size may still be above 0.
template <class T>
void CountTable(const std::vector<T*>& table, int32_t* count, int32_t* maxIndex, int32_t* tableSize) {
  *count = 0;
  *maxIndex = -1;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] != nullptr) {
      ++*count;
      *maxIndex = int32_t(i);
    }
  *tableSize = int32_t(table.size());
}

// A destroyed emitter that is still draining counts as missing here, so calls by id no longer
// reach it while its particles live on.
CParticleEmitter* LiveEmitter(CParticleSystem* s, int32_t emitter) {
  if (s == nullptr || emitter < 0 || emitter >= int32_t(s->emitters.size())) return nullptr;
  CParticleEmitter* e = s->emitters[size_t(emitter)];
  return e != nullptr && e->alive ? e : nullptr;
}

// R: a draw in [0, 1).
double R() { return Random_Random(1.0); }
// U(min, max): a maximum at or below the minimum always gives the minimum.
double U(double min, double max) { return max - min > 0 ? R() * (max - min) + min : min; }

// A negative spawn number -n gives one particle once in n; -2^31 counts as once in 2^31.
int32_t SpawnCount(int32_t number) {
  if (number >= 0) return number;
  // Negated as a double because 2^31 does not fit an int32_t. For -4 the product lies in [0, 4)
  // and truncates to 0 in one draw out of four.
  const double n = -double(number);
  return int64_t(R() * n) == 0 ? 1 : 0;
}

// The triangle wave of the wiggles: w in [0, 4) folded to [-1, 1].
// (w above 2 becomes 4 - w, the smaller of the two, without a branch on the seed.)
float Fold(float w) { return std::min(w, 4 - w) - 1; }

// Works in two phases. At age 0, from Setup, it picks the birth colour and may draw random
// numbers. Later, from Evolve, it blends by age for the two and three colour modes and otherwise
// hands back the colour the particle already has.
uint32_t ComputeColour(const CParticleType& t, const CParticle& p) {
  if (p.age > 0 && p.lifetime > 0) {
    if (t.colourMode == kColourTwo) {
      // The share of life used up: age 10 of 40 gives 0.25, a quarter of the way from the first
      // colour to the second.
      const float f = std::min(1.0f, float(p.age) / float(p.lifetime));
      return Colour_Merge(t.colour[0], t.colour[1], f);
    }
    if (t.colourMode == kColourThree) {
      // Runs from 0 to 2 so that each half of the life covers one pair of colours. Age 30 of 40
      // gives 1.5, halfway between the second and the third.
      const float f = std::min(2.0f, 2.0f * float(p.age) / float(p.lifetime));
      return f < 1 ? Colour_Merge(t.colour[0], t.colour[1], f) : Colour_Merge(t.colour[1], t.colour[2], f - 1);
    }
    return p.colour;
  }
  switch (t.colourMode) {
    case kColourRGB: {
      // The range ends are signed numbers kept in unsigned fields, so they are cast back before
      // use. Truncation leaves the upper end out: 0 to 255 yields 0 to 254.
      const int32_t r = int32_t(U(double(int32_t(t.colour[0])), double(int32_t(t.colour[1]))));
      const int32_t g = int32_t(U(double(int32_t(t.colour[2])), double(int32_t(t.colour[3]))));
      const int32_t b = int32_t(U(double(int32_t(t.colour[4])), double(int32_t(t.colour[5]))));
      // Red sits in the lowest byte. Values outside a byte wrap and are not clamped: 300 becomes
      // 44.
      return (uint32_t(b & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(r & 0xFF);
    }
    case kColourHSV: {
      const int32_t h = int32_t(U(double(int32_t(t.colour[0])), double(int32_t(t.colour[1]))));
      const int32_t s = int32_t(U(double(int32_t(t.colour[2])), double(int32_t(t.colour[3]))));
      const int32_t v = int32_t(U(double(int32_t(t.colour[4])), double(int32_t(t.colour[5]))));
      // Unlike the RGB mode, parts outside 0 to 255 are clamped here and do not wrap.
      return ColourHSV(float(std::clamp(h, 0, 255)), float(std::clamp(s, 0, 255)), float(std::clamp(v, 0, 255)))
          .ToRGB();
    }
    case kColourMix:
      return Colour_Merge(t.colour[0], t.colour[1], float(R()));
    case kColourOne:
    case kColourTwo:
    case kColourThree:
      return t.colour[0];
    default:
      return p.colour;
  }
}

// Fills in a new particle from its type. Each U call with a real range consumes a random number,
// so changing the order of these lines changes what a given random seed produces.
void Setup(float x, float y, int32_t typeIndex, const CParticleType& t, CParticle* p) {
  p->alive = true;
  p->type = typeIndex;
  p->x = p->xprevious = x;
  p->y = p->yprevious = y;
  p->speed = float(U(t.speedMin, t.speedMax));
  p->direction = float(U(t.dirMin, t.dirMax));
  p->orientation = float(U(t.angMin, t.angMax));
  p->lifetime = int32_t(U(t.lifeMin, t.lifeMax));
  p->age = 0;
  // Must come after lifetime and age are set, since ComputeColour reads both. Age 0 selects the
  // birth colour.
  p->colour = ComputeColour(t, *p);
  p->alpha = t.alpha[0];
  p->size = float(U(t.sizeMin, t.sizeMax));
  // The random start is not reduced to the sprite's frame count here; the sprite may not even be
  // the one drawn later.
  p->startFrame = t.randomFrame ? Random_IRandom(10000) : t.startFrame;
  // Shifts the phase of the wiggle waves in MoveParticles and DrawOne, so particles born together
  // do not swing in step.
  p->seed = Random_IRandom(100000);
}

// Sums in 64 bits and clamps, and includes emitters that are draining, whose particles still take
// up room under the cap.
int32_t CountParticles(const CParticleSystem* s) {
  int64_t n = 0;
  for (const CParticleEmitter* e : s->emitters)
    if (e != nullptr) n += int64_t(e->particles.size());
  return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// How many of `wanted` new particles the system takes under its cap; reports a cut once.
int32_t RoomUnderCap(CParticleSystem* s, int32_t wanted) {
  // The cap is shared by all emitters of the system. The maximum with 0 keeps the result usable as
  // a count.
  const int32_t room = std::max(0, kMaxParticlesPerSystem - CountParticles(s));
  if (wanted <= room) return wanted;
  if (!s->capReported) {
    s->capReported = true;
    DebugConsole->Output("particle system holds %d particles, the most it keeps: new particles are dropped\n",
                         kMaxParticlesPerSystem);
  }
  return room;
}

// The array grows by at least a step and by half its size, so that a long run of small spawns into
// a full array copies it a logarithmic number of times, not once every step.
void Grow(CParticleEmitter* e, size_t need) {
  const size_t have = e->particles.capacity();
  // From an empty array a need of 1 reserves 100. From 100 a need of 101 reserves 200, and from
  // 400 a need of 401 reserves 600, where the half overtakes the step.
  if (have < need) e->particles.reserve(std::max({need, have + kParticleArrayStep, have + have / 2}));
}

// Appends count particles at one point. The array is reserved up front, so the loop itself does
// not reallocate.
void AddParticles(CParticleSystem* s, CParticleEmitter* e, float x, float y, int32_t typeIndex, int32_t count,
                  bool replaceColour, uint32_t colour) {
  const CParticleType* t = ParticleType_Get(typeIndex);
  if (t == nullptr || count <= 0) return;
  count = RoomUnderCap(s, count);
  Grow(e, e->particles.size() + size_t(count));
  for (int32_t k = 0; k < count; ++k) {
    CParticle& p = e->particles.emplace_back();
    Setup(x, y, typeIndex, *t, &p);
    // Setup has already chosen a colour, so the random numbers used are the same with and without
    // a replacement. In the two and three colour modes Evolve overwrites this colour at the next
    // update.
    if (replaceColour) p.colour = colour;
  }
}

// Directly created particles have no emitter of their own and are stored in emitter 0 of the
// system.
void CreateParticlesIn(int32_t system, float x, float y, int32_t type, int32_t count, bool replace, uint32_t colour) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) {
    DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
    return;
  }
  if (!ParticleType_Exists(type)) {
    DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
    return;
  }
  // A system that has no emitter yet gets one on demand. It is an ordinary emitter that counts as
  // live, so the next one created gets index 1.
  if (s->emitters.empty()) ParticleEmitter_Create(system);
  if (s->emitters.empty() || s->emitters[0] == nullptr) return;
  AddParticles(s, s->emitters[0], x, y, type, count, replace, colour);
}

// Ages the particles, lets them spawn others and marks the dead, then removes the dead in one pass
// at the end. Removing them inside the loop would shift the indices it is walking over.
void AgeParticles(int32_t system, int32_t emitterIndex) {
  CParticleSystem* s = g_systems[size_t(system)];
  // Spawns go to emitter 0, which may be this one: the record is re-read after each particle.
  size_t dead = 0;
  // The size is read again each turn: particles spawned into emitter 0 while emitter 0 is being
  // walked are aged in this same pass. Those spawned from a later emitter wait for the next
  // update.
  for (size_t i = 0; i < s->emitters[size_t(emitterIndex)]->particles.size(); ++i) {
    CParticle& p = s->emitters[size_t(emitterIndex)]->particles[i];
    p.age += 1;
    const CParticleType* t = ParticleType_Get(p.type);
    // Spawn numbers of 0 draw nothing: most particles only age.
    if (p.age < p.lifetime && (t == nullptr || t->stepNumber == 0)) continue;
    // Copied out because a spawn into this same array may reallocate it, which leaves p dangling.
    // Nothing below may use p after a spawn.
    const float x = p.x, y = p.y;
    const int32_t own = p.type;
    if (p.age >= p.lifetime) {
      // Set before the spawn for the same reason. The flag is what the compaction below goes by.
      p.alive = false;
      ++dead;
      // A particle whose type was destroyed still ages and dies, but spawns nothing.
      if (t != nullptr) {
        const int32_t n = SpawnCount(t->deathNumber);
        if (n > 0) ParticleSystem_CreateParticles(system, x, y, t->deathType, n);
      }
    } else if (t != nullptr) {
      const int32_t n = SpawnCount(t->stepNumber);
      if (n > 0) {
        // Only the step spawn refuses its own type, where each particle would keep adding more of
        // its kind during its life. The death spawn has no such test.
        if (t->stepType == own) Code_ReportError("Error: a particle cannot spawn another of the same type");
        else ParticleSystem_CreateParticles(system, x, y, t->stepType, n);
      }
    }
  }
  if (dead == 0) return;
  // Compacts in place and keeps the order, which drawing relies on for age order. With A, C and E
  // alive in A B C D E, kept ends at 3 and the list is A C E.
  std::vector<CParticle>& list = s->emitters[size_t(emitterIndex)]->particles;
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].alive) {
      if (kept != i) list[kept] = list[i];
      ++kept;
    }
  list.resize(kept);
}

constexpr double kDegToRadD = 3.14159265358979323846 / 180.0;

// Applies the increments, then gravity, then the wiggled step. Neighbours often share a type, so
// the lookup is repeated only when the index changes. A particle without a type stays where it is.
void MoveParticles(CParticleEmitter* e) {
  const CParticleType* last = nullptr;
  int32_t lastIndex = -1;
  for (CParticle& p : e->particles) {
    if (p.type != lastIndex) {
      lastIndex = p.type;
      last = ParticleType_Get(p.type);
    }
    const CParticleType* t = last;
    if (t == nullptr) continue;
    p.xprevious = p.x;
    p.yprevious = p.y;
    p.speed += t->speedIncr;
    // A negative increment slows a particle to a stop and does not turn it back.
    if (p.speed < 0) p.speed = 0;
    p.direction += t->dirIncr;
    p.orientation += t->angIncr;
    // Gravity is added as a vector to the velocity, and the sum is turned back into the particle's
    // own direction and speed, so its effect builds up from update to update.
    if (t->gravAmount != 0) {
      // Angles are in degrees and run counter-clockwise while y grows downwards, hence the minus
      // signs on both sines.
      const double a = double(p.direction) * kDegToRadD, b = double(t->gravDir) * kDegToRadD;
      const double vx = std::cos(a) * p.speed + std::cos(b) * t->gravAmount;
      const double vy = -std::sin(a) * p.speed - std::sin(b) * t->gravAmount;
      double dir;
      if (vx == 0 && vy == 0) dir = p.direction;  // no velocity: the direction is kept
      else if (vx == 0) dir = vy > 0 ? 270 : 90;
      else {
        // atan2 sees y pointing down, so the angle is mirrored. A velocity of (1, -1), up and
        // right, gives r = -45 and direction 45; (1, 1) gives r = 45 and direction 315.
        const double r = std::atan2(vy, vx) / kDegToRadD;
        dir = r <= 0 ? -r : 360 - r;
      }
      // Brings the direction into 0 to 360, which matters for the case that kept the old one: -30
      // becomes -30 + 360 = 330.
      dir -= 360 * std::floor(dir / 360);
      p.direction = float(dir);
      p.speed = float(std::sqrt(vx * vx + vy * vy));
    }
    // The wave repeats every 24 updates. A remainder of 12 gives 12 / 6 = 2 and folds to 1, the
    // top; 0 gives -1 and 18 gives 0.
    const float wd = t->dirWiggle != 0 ? Fold(float((p.age + 3 * p.seed) % 24) / 6.0f) : 0;
    // This wave has a period of 20 and another multiple of the seed, so speed and direction do not
    // swing together.
    const float ws = t->speedWiggle != 0 ? Fold(float((p.age + 4 * p.seed) % 20) / 5.0f) : 0;
    const double m = double(p.direction + wd * t->dirWiggle) * kDegToRadD;
    // The wiggle applies to this step alone and is not stored. It is added after the clamp at
    // zero, so speed 1 with a wiggle of 3 can give -2, a step backwards.
    const double sp = double(p.speed + ws * t->speedWiggle);
    p.x += float(std::cos(m) * sp);
    p.y -= float(std::sin(m) * sp);
  }
}

// Runs after AgeParticles, so size, colour and alpha match the new age. Particles without a type
// keep the values they had.
void Evolve(CParticleEmitter* e) {
  const CParticleType* t = nullptr;
  int32_t typeIndex = -1;
  for (CParticle& p : e->particles) {
    if (p.type != typeIndex) {
      typeIndex = p.type;
      t = ParticleType_Get(p.type);
    }
    if (t == nullptr) continue;
    p.size += t->sizeIncr;
    if (p.size < 0) p.size = 0;
    // One colour, or a range drawn at birth: nothing changes with age.
    if (t->colourMode == kColourTwo || t->colourMode == kColourThree || p.age <= 0 || p.lifetime <= 0)
      p.colour = ComputeColour(*t, p);
    // f runs from 0 to 2 over the life. Age 10 of 40 gives 0.5, the mean of the first two alphas;
    // age 30 gives 1.5, the mean of the last two. Without a lifetime it is 1, the middle alpha.
    const float f = p.lifetime > 0 ? 2.0f * float(p.age) / float(p.lifetime) : 1.0f;
    p.alpha = f < 1 ? (1 - f) * t->alpha[0] + f * t->alpha[1] : (f - 1) * t->alpha[2] + (2 - f) * t->alpha[1];
  }
}

// ---- drawing ----
GRTexture* g_shapeTextures[kParticleShapeCount + 1] = {};
// Borrowed entries, found by name in Particle_FindShapeImages. They are set to null at shutdown
// but not freed, unlike the textures.
TPageEntry* g_shapeImages[kParticleShapeCount] = {};
// The position in this list is the shape number, so the order must stay in step with the shape
// textures.
constexpr const char* kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};
constexpr float kShapeHalf = 32;  // shape images and textures are 64 x 64, drawn about their centre

// Holds the four blend factors in force before an emitter is drawn, so that leaving additive mode
// goes back to the caller's own blending and not to a default.
struct SavedBlend {
  uint32_t s[4];
  void Save() {
    const RenderStateManager& m = g_RenderStateManager;
    s[0] = m.GetRenderState(kRsSrcBlend);
    s[1] = m.GetRenderState(kRsDestBlend);
    s[2] = m.GetRenderState(kRsSrcBlendAlpha);
    s[3] = m.GetRenderState(kRsDestBlendAlpha);
  }
  void Restore() const {
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(kRsSrcBlend, s[0]);
    m.SetRenderState(kRsDestBlend, s[1]);
    m.SetRenderState(kRsSrcBlendAlpha, s[2]);
    m.SetRenderState(kRsDestBlendAlpha, s[3]);
  }
};

// Multiplies channel by channel, where 255 leaves a channel unchanged: 200 tinted by 128 gives
// 25600 / 255 = 100. The top byte of the colour is dropped.
uint32_t Tint(uint32_t c, uint32_t tint) {
  const uint32_t r = (c & 0xFF) * (tint & 0xFF) / 255, g = ((c >> 8) & 0xFF) * ((tint >> 8) & 0xFF) / 255,
                 b = ((c >> 16) & 0xFF) * ((tint >> 16) & 0xFF) / 255;
  return (b << 16) | (g << 8) | r;
}

// What drawing keeps from one particle to the next: the corner colours of the last colour and alpha,
// and the current drawing depth.
struct DrawCache {
  uint32_t colour = 0;
  // Lies outside the usual 0 to 1, so the first particle does not match the empty cache.
  float alpha = -1;
  uint32_t corners[4] = {};
  float depth = 0;
  const uint32_t* Corners(uint32_t c, float a) {
    if (c != colour || a != alpha) {
      const uint32_t* got = Draw_GetCornerColours(c, a);
      // Copied, so that the cache does not depend on the returned array keeping its contents.
      for (int k = 0; k < 4; ++k) corners[k] = got[k];
      colour = c;
      alpha = a;
    }
    return corners;
  }
};

// Draws one particle by the first source it has: the sprite, then the shape's page image, then a
// quad with the shape's own texture. The wiggles are worked out from the age at each draw and not
// stored, so drawing twice changes nothing.
void DrawOne(const CParticleSystem* s, const CParticle& p, const CParticleType& t, CSprite* sprite, TPageEntry* image,
             GRTexture* texture, uint32_t tint, float alpha, DrawCache* cache) {
  // Without a wiggle amount the wave adds nothing.
  const float wa = t.angWiggle != 0 ? Fold(float((p.age + 2 * p.seed) % 16) * 0.25f) : 0;
  // Uses the seed once where the angle wave uses it twice, which keeps the two waves out of step
  // although both have a period of 16.
  const float wz = t.sizeWiggle != 0 ? Fold(float((p.age + p.seed) % 16) * 0.25f) : 0;
  const float angle = p.orientation + (t.angRelative ? p.direction : 0) + wa * t.angWiggle;
  const float size = p.size + wz * t.sizeWiggle;
  // White leaves each channel as it is, so the multiplications are skipped.
  const uint32_t colour = tint == 0xFFFFFF ? (p.colour & 0xFFFFFF) : Tint(p.colour, tint);
  const float a = alpha * p.alpha;
  const float x = s->x + p.x, y = s->y + p.y;
  const float xs = size * t.xScale, ys = size * t.yScale;
  if (sprite != nullptr) {
    // A start frame read from the game data may lie near the int range's end: the sum is 64-bit.
    int64_t frame = p.startFrame;
    if (t.animate) {
      // Spreads the whole animation over the life: 8 frames at age 10 of 40 add 2. The division
      // needs a lifetime above 0, which DrawEmitter has checked.
      if (t.stretch) frame += int64_t(sprite->frameCount) * p.age / p.lifetime;
      else frame += p.age;
    }
    sprite->DrawExt(float(frame), x, y, xs, ys, angle, colour, a);
  } else if (image != nullptr) {
    // Takes the angle in radians, while the sprite call above takes degrees.
    GR_TPE_DrawExt(image, kShapeHalf, kShapeHalf, x, y, xs, ys, angle * kDegToRad, colour, a);
  } else {
    // The centre is cut to whole pixels, while the corner offsets keep their fractions.
    const float cx = std::trunc(x), cy = std::trunc(y);
    const float dx = kShapeHalf * xs, dy = kShapeHalf * ys;
    // Corner offsets in the order top left, top right, bottom right, bottom left; GR_Quad_Put gets
    // positions and colours in this same order.
    float px[4] = {-dx, dx, dx, -dx}, py[4] = {-dy, -dy, dy, dy};
    // An angle of practically zero skips the sine, the cosine and the rotation.
    if (std::fabs(angle) >= 0.0001f) {
      const float rad = angle * kDegToRad, c = std::cos(rad), sn = std::sin(rad);
      for (int k = 0; k < 4; ++k) {
        const float ox = px[k], oy = py[k];
        // Turns counter-clockwise on a screen with y down: at 90 degrees the offset (32, 0)
        // becomes (0, -32), straight up. Both old values are saved first because each new one
        // needs them.
        px[k] = c * ox + sn * oy;
        py[k] = -sn * ox + c * oy;
      }
    }
    const uint32_t* cc = cache->Corners(colour, a);
    const QuadCorner q[4] = {{cx + px[0], cy + py[0]}, {cx + px[1], cy + py[1]}, {cx + px[2], cy + py[2]},
                             {cx + px[3], cy + py[3]}};
    const uint32_t c4[4] = {cc[0], cc[1], cc[2], cc[3]};
    // Two triangles make six vertices. If no vertices can be had, the particle is left out.
    if (void* v = VertexBuilder_AllocVerts(kPrTriangleList, texture, kVertexFormatTextured, 6))
      GR_Quad_Put(v, q, 0, 0, 1, 1, c4, cache->depth);
  }
}

// Draws the particles of one emitter in a single pass, carrying the type's image, the blend state
// and the corner colours from one particle to the next.
void DrawEmitter(const CParticleSystem* s, const CParticleEmitter* e, uint32_t tint, float alpha) {
  SavedBlend saved;
  saved.Save();
  bool additive = false;
  DrawCache cache;
  cache.depth = g_TextureDrawNeighbours.depth();
  // The image of the last type seen: particles of one type follow each other.
  int32_t typeIndex = -1;
  const CParticleType* t = nullptr;
  CSprite* sprite = nullptr;
  TPageEntry* image = nullptr;
  GRTexture* texture = nullptr;
  const size_t n = e->particles.size();
  for (size_t k = 0; k < n; ++k) {
    // New particles are appended at the end, so index order is age order. Later draws cover
    // earlier ones: oldToNew puts the newest on top, otherwise the oldest.
    const CParticle& p = e->particles[s->oldToNew ? k : n - 1 - k];
    // Tested before DrawOne, which may divide by the lifetime.
    if (p.lifetime <= 0) break;
    if (p.type != typeIndex) {
      typeIndex = p.type;
      t = ParticleType_Get(p.type);
      if (t != nullptr) {
        // A sprite takes precedence over a shape. If the lookup gives null, the type's shape is
        // used instead.
        sprite = t->sprite >= 0 ? Sprite_Data(t->sprite) : nullptr;
        image = nullptr;
        texture = nullptr;
        if (sprite != nullptr) {
          if (sprite->frameCount <= 0) break;
        } else {
          // Guards the two shape arrays, since ParticleType_SetShape stores any number it is
          // given.
          if (t->shape < 0 || t->shape >= kParticleShapeCount) break;
          image = g_shapeImages[t->shape];
          texture = g_shapeTextures[t->shape];
        }
      }
    }
    if (t == nullptr) continue;
    if (sprite == nullptr && image == nullptr && texture == nullptr) continue;
    // The blend state is touched only where neighbouring particles differ, not once per particle.
    if (t->additive != additive) {
      additive = t->additive;
      if (additive) GR_SetBlendMode(1);
      else saved.Restore();
    }
    DrawOne(s, p, *t, sprite, image, texture, tint, alpha, &cache);
  }
  // Leaves the blending as the caller had it when the last particle drawn was additive.
  if (additive) saved.Restore();
}

// ---- layers ----
CLayerParticleElement* NewElement(int32_t system) {
  auto* e = static_cast<CLayerParticleElement*>(Layer_NewElement(eLayerElementType_ParticleSystem));
  if (e != nullptr) e->systemId = system;
  return e;
}

// Safe to call without an element. The id is forgotten even when there is no room, so the system
// then counts as unplaced and the next room start can place it.
void RemoveElement(CParticleSystem* s) {
  if (s->elementId != -1 && Run_Room != nullptr) Layer_RemoveElement(Run_Room, s->elementId, true, false);
  s->elementId = -1;
}

// A new element for the system on a managed layer of the current room at the depth.
void PlaceAtDepth(int32_t system, CParticleSystem* s, int32_t depth) {
  // Overwrites the id, so a caller must have removed the old element first. Should placing fail,
  // the system stays at -1: it is still updated but has no place on a layer.
  s->elementId = -1;
  if (Run_Room == nullptr) return;
  CLayerParticleElement* e = NewElement(system);
  if (e == nullptr) return;
  const int32_t id = Layer_AddElementAtDepth(Run_Room, depth, e, true, true);
  if (id == -1) Layer_FreeElementRecord(e);
  s->elementId = id;
}

// Looks the element up by id at each call and keeps no pointer, so an element that has gone from
// the room shows as null. The type is checked before the cast.
CLayerParticleElement* ElementOf(const CParticleSystem* s, CLayer** layer) {
  if (s->elementId == -1 || Run_Room == nullptr) return nullptr;
  CLayerElement* e = Layer_FindElement(Run_Room, s->elementId, layer);
  return e != nullptr && e->type == eLayerElementType_ParticleSystem ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

// Does not touch the layer element; callers deal with that first. The emitters must go before the
// slot is cleared, because ParticleEmitter_DestroyAll finds the system through the table.
void FreeSystem(int32_t system) {
  CParticleSystem* s = g_systems[size_t(system)];
  ParticleEmitter_DestroyAll(system);
  delete s;
  g_systems[size_t(system)] = nullptr;
  // Without this, a new system that takes over the index would be moved by the old one's depth
  // change.
  g_pendingDepth.erase(std::remove(g_pendingDepth.begin(), g_pendingDepth.end(), system), g_pendingDepth.end());
}

}  // namespace

// ---- systems ----

CParticleSystem* ParticleSystem_Get(int32_t system) {
  return system >= 0 && system < int32_t(g_systems.size()) ? g_systems[size_t(system)] : nullptr;
}
bool ParticleSystem_Exists(int32_t system) { return ParticleSystem_Get(system) != nullptr; }

// Ties system and element together in both directions: the element learns the index and the system
// the element's id. The element must already be in the room, because its id is read here.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element) {
  auto* s = new CParticleSystem();
  const int32_t index = TakeSlot(g_systems, s);
  s->elementId = -1;
  if (element != nullptr) {
    element->systemId = index;
    s->elementId = element->id;
  }
  s->ownedByRoom = !persistent;
  // The depth comes from the layer that holds the element, not from layerId, which only says
  // whether to look.
  if (layerId != -1 && element != nullptr && Run_Room != nullptr) {
    CLayer* layer = nullptr;
    if (Layer_FindElement(Run_Room, element->id, &layer) != nullptr && layer != nullptr) s->depth = float(layer->depth);
  }
  return index;
}

// The element is made and placed before the system, so a failure needs only the element freed and
// uses up no system index.
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent) {
  if (!SecondGeneration()) return -1;
  if (layerId == -1) {
    // Without a room the system waits without an element: the next room start places it.
    if (Run_Room == nullptr) return ParticleSystem_Create(-1, persistent, nullptr);
    // The index is not known yet, so -1 stands in until ParticleSystem_Create fills it in.
    CLayerParticleElement* e = NewElement(-1);
    if (e == nullptr || Layer_AddElementAtDepth(Run_Room, 0, e, true, true) == -1) {
      if (e != nullptr) Layer_FreeElementRecord(e);
      return -1;
    }
    return ParticleSystem_Create(-1, persistent, e);
  }
  CRoom* target = Layer_GetTargetRoom();
  CLayer* layer = target != nullptr ? Layer_Find(target, layerId) : nullptr;
  if (layer == nullptr || Run_Room == nullptr) return -1;
  CLayerParticleElement* e = NewElement(-1);
  if (e == nullptr) return -1;
  if (target == Run_Room) {
    if (Layer_AddElement(Run_Room, layer, e, true) == -1) {
      Layer_FreeElementRecord(e);
      return -1;
    }
    return ParticleSystem_Create(layerId, persistent, e);
  }
  // A layer of another room: the system goes to depth 0 of the current room.
  if (Layer_AddElementAtDepth(Run_Room, 0, e, true, true) == -1) {
    Layer_FreeElementRecord(e);
    return -1;
  }
  return ParticleSystem_Create(-1, persistent, e);
}

void ParticleSystem_Destroy(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  // Comes first because the element's id is stored in the record about to be deleted.
  RemoveElement(s);
  FreeSystem(system);
}

void ParticleSystem_DestroyAll() {
  for (size_t i = 0; i < g_systems.size(); ++i)
    if (g_systems[i] != nullptr) FreeSystem(int32_t(i));
  // With the table emptied, and not just its slots set to null, new systems count from 0 again.
  g_systems.clear();
  g_pendingDepth.clear();
}

// Destroys the emitters too, so ids of emitters held by the game no longer name anything. Whether
// the system belongs to the room is left as it was.
void ParticleSystem_Reset(int32_t system, bool rehome) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  ParticleEmitter_DestroyAll(system);
  s->oldToNew = true;
  s->depth = 0;
  s->x = s->y = 0;
  s->automaticUpdate = s->automaticDraw = true;
  if (!rehome) return;
  CLayer* layer = nullptr;
  // Already on a layer of depth 0: the system keeps its place there and is not moved to another
  // layer of the same depth.
  if (ElementOf(s, &layer) != nullptr && layer != nullptr && layer->depth == 0) return;
  RemoveElement(s);
  PlaceAtDepth(system, s, 0);
}

void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew) {
  if (CParticleSystem* s = ParticleSystem_Get(system)) s->oldToNew = oldToNew;
}
void ParticleSystem_SetPosition(int32_t system, float x, float y) {
  if (CParticleSystem* s = ParticleSystem_Get(system)) {
    s->x = x;
    s->y = y;
  }
}
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on) {
  if (CParticleSystem* s = ParticleSystem_Get(system)) s->automaticUpdate = on;
}
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on) {
  if (CParticleSystem* s = ParticleSystem_Get(system)) s->automaticDraw = on;
}

// Only notes the new depth. The move between layers waits for ParticleSystem_ApplyPendingDepths,
// so several changes before it cost one move and the last one counts.
void ParticleSystem_SetDepth(int32_t system, float depth) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  s->depth = depth;
  if (std::find(g_pendingDepth.begin(), g_pendingDepth.end(), system) == g_pendingDepth.end())
    g_pendingDepth.push_back(system);
}

void ParticleSystem_ApplyDepth(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  RemoveElement(s);
  // Layers have whole depths, so the fraction is cut towards zero: 10.7 goes to 10 and -0.5 to 0.
  PlaceAtDepth(system, s, int32_t(s->depth));
}

void ParticleSystem_ApplyPendingDepths() {
  // Entries added while applying are applied in the same call.
  for (size_t k = 0; k < g_pendingDepth.size(); ++k) ParticleSystem_ApplyDepth(g_pendingDepth[k]);
  g_pendingDepth.clear();
}

// Reports where the element is now, so a depth change that is still pending does not show. Without
// an element the answer is -1.
int32_t ParticleSystem_GetLayer(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  CLayer* layer = nullptr;
  if (s == nullptr || ElementOf(s, &layer) == nullptr || layer == nullptr) return -1;
  return layer->id;
}

void ParticleSystem_MoveToLayer(int32_t system, int32_t layerId) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  RemoveElement(s);
  CRoom* target = Layer_GetTargetRoom();
  CLayer* layer = target != nullptr ? Layer_Find(target, layerId) : nullptr;
  if (layer == nullptr || target != Run_Room) return;  // stays without an element: updated, not drawn
  CLayerParticleElement* e = NewElement(system);
  if (e == nullptr) return;
  s->elementId = Layer_AddElement(Run_Room, layer, e, true);
  if (s->elementId == -1) Layer_FreeElementRecord(e);
  else s->depth = float(layer->depth);
  // If the layer refused the element, the system falls back to a managed layer at the depth it
  // had.
  if (s->elementId == -1) PlaceAtDepth(system, s, int32_t(s->depth));
}

// Per emitter the order is age, move, evolve, then emit. Streamed particles therefore appear at
// their birth position and first move at the next update.
void ParticleSystem_Update(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  for (size_t i = 0; i < s->emitters.size(); ++i) {
    CParticleEmitter* e = s->emitters[i];
    // A disabled emitter is frozen: its particles neither age nor move until it is enabled again.
    if (e == nullptr || !e->enabled || !(e->alive || e->draining)) continue;
    AgeParticles(system, int32_t(i));
    // Read again because ageing can spawn particles through calls that work on the system's
    // tables.
    s = g_systems[size_t(system)];
    e = s->emitters[i];
    MoveParticles(e);
    Evolve(e);
    // A draining emitter adds nothing here, because ParticleSystem_Emit accepts live ones only.
    if (e->mode != 1 && e->number != 0) ParticleSystem_Emit(system, int32_t(i), e->type, e->number);
    // The last particle is gone, so ParticleEmitter_Create may now reuse the slot.
    if (e->particles.empty()) e->draining = false;
  }
}

void ParticleSystem_UpdateAll() {
  for (size_t i = 0; i < g_systems.size(); ++i)
    if (g_systems[i] != nullptr && g_systems[i]->automaticUpdate) ParticleSystem_Update(int32_t(i));
}

// Emitters are drawn one after another in index order, so the draw order setting sorts particles
// within an emitter and not across the system. Draining emitters are still drawn.
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha) {
  const CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  for (const CParticleEmitter* e : s->emitters)
    if (e != nullptr && e->enabled && !e->particles.empty()) DrawEmitter(s, e, colour & 0xFFFFFF, alpha);
}

void ParticleSystem_ClearParticles(int32_t system) {
  // Swapping with an empty array also gives the memory back, which clear() would not. The emitters
  // and their settings stay.
  if (CParticleSystem* s = ParticleSystem_Get(system))
    for (CParticleEmitter* e : s->emitters)
      if (e != nullptr) std::vector<CParticle>().swap(e->particles);
}

int32_t ParticleSystem_CountParticles(int32_t system) {
  const CParticleSystem* s = ParticleSystem_Get(system);
  return s != nullptr ? CountParticles(s) : 0;
}

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t count) {
  CreateParticlesIn(system, x, y, type, count, false, 0);
}
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour,
                                          int32_t count) {
  CreateParticlesIn(system, x, y, type, count, true, colour);
}

// Scatters new particles over the emitter's region. Points are drawn in a unit square, thrown away
// if outside the shape, then stretched to the region's bounds.
void ParticleSystem_Emit(int32_t system, int32_t emitter, int32_t type, int32_t number) {
  CParticleSystem* s = ParticleSystem_Get(system);
  CParticleEmitter* e = LiveEmitter(s, emitter);
  if (e == nullptr) return;
  if (number < 0) number = Random_IRandom(number) == 0 ? 1 : 0;
  const CParticleType* t = ParticleType_Get(type);
  if (number <= 0 || t == nullptr) return;
  number = RoomUnderCap(s, number);
  Grow(e, e->particles.size() + size_t(number));
  for (int32_t k = 0; k < number; ++k) {
    double c, d;
    for (;;) {
      c = Particle_RandomInRange(0, 1, e->distribution);
      d = Particle_RandomInRange(0, 1, e->distribution);
      // Two inverse values would gather the particles in the four corners. Making one of them
      // uniform, chosen at random, spreads them along all four edges.
      if (e->distribution == kDistInvGaussian && e->shape != kRegionLine) {
        if (R() < 0.5) c = R();
        else d = R();
      }
      // Keeps the circle of radius 0.5 about the centre. The point (0.9, 0.7) gives 0.16 + 0.04 =
      // 0.2 and stays, while the diamond test below gives 0.4 + 0.2 = 0.6 and rejects it.
      if (e->shape == kRegionEllipse && (c - 0.5) * (c - 0.5) + (d - 0.5) * (d - 0.5) > 0.25) continue;
      if (e->shape == kRegionDiamond && std::fabs(c - 0.5) + std::fabs(d - 0.5) > 0.5) continue;
      break;
    }
    const float x = float(e->xmin + (e->xmax - e->xmin) * c);
    // A line uses the same fraction for both axes, which puts each point on the diagonal from
    // (xmin, ymin) to (xmax, ymax).
    const float y = float(e->ymin + (e->ymax - e->ymin) * (e->shape == kRegionLine ? c : d));
    CParticle& p = e->particles.emplace_back();
    Setup(x, y, type, *t, &p);
  }
}

void ParticleSystem_CountLive(int32_t* count, int32_t* maxIndex, int32_t* tableSize) {
  CountTable(g_systems, count, maxIndex, tableSize);
}

// An empty or reversed range gives min without a random draw. The two bell-shaped distributions
// use rejection, so the number of draws they consume varies.
double Particle_RandomInRange(double min, double max, int32_t distribution) {
  const double range = max - min;
  if (range <= 0) return min;
  if (distribution == kDistGaussian || distribution == kDistInvGaussian) {
    float x;
    for (;;) {
      // A candidate between -3 and 3, kept with a probability equal to the height of the bell
      // curve at that point.
      x = float((R() - 0.5) * 6);
      const double y = std::exp(-double(x) * x / 2);
      if (y > R()) break;
    }
    // Moves the peak to 3, the middle of the range. The inverse case adds 6 to the negative half
    // instead, so the peak falls at both ends: -0.5 becomes 5.5, about 0.92 of the range, and 0.5
    // about 0.08.
    if (distribution == kDistGaussian) x += 3;
    else if (x < 0) x += 6;
    return x * (1.0 / 6) * range + min;
  }
  return R() * range + min;
}

// ---- emitters ----

int32_t ParticleEmitter_Create(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return -1;
  int32_t index = -1;
  // A slot is reused only once its emitter is neither alive nor draining, so a new emitter does
  // not take over particles still living out their time.
  for (size_t i = 0; i < s->emitters.size(); ++i)
    if (!s->emitters[i]->alive && !s->emitters[i]->draining) {
      index = int32_t(i);
      break;
    }
  if (index == -1) {
    s->emitters.push_back(new CParticleEmitter());
    index = int32_t(s->emitters.size() - 1);
  }
  // Must come before ParticleEmitter_Clear, which ignores emitters that are not alive.
  s->emitters[size_t(index)]->alive = true;
  ParticleEmitter_Clear(system, index);
  ++g_liveEmitters;
  return index;
}

// Resets the settings but not the particles, which carry on under their own types. With number 0
// nothing is streamed.
void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
  CParticleEmitter* e = LiveEmitter(ParticleSystem_Get(system), emitter);
  if (e == nullptr) return;
  e->draining = false;
  e->name = nullptr;
  e->enabled = true;
  e->number = 0;
  e->type = 0;
  e->xmin = e->xmax = e->ymin = e->ymax = 0;
  e->shape = 0;
  e->distribution = 0;
  e->mode = -1;
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
  CParticleEmitter* e = LiveEmitter(ParticleSystem_Get(system), emitter);
  if (e == nullptr) return;
  // The id is invalid from here on, yet the particles already born are updated and drawn until
  // they die. The record stays in its slot, so the other emitters keep their indices.
  e->alive = false;
  e->draining = true;
  --g_liveEmitters;
}

void ParticleEmitter_DestroyAll(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return;
  for (CParticleEmitter* e : s->emitters) {
    // ParticleEmitter_Destroy has already taken draining emitters off the count.
    if (e->alive) --g_liveEmitters;
    delete e;
  }
  s->emitters.clear();
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) {
  return LiveEmitter(ParticleSystem_Get(system), emitter) != nullptr;
}

// Affects particles emitted from now on; those already in flight keep their positions.
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution) {
  CParticleEmitter* e = LiveEmitter(ParticleSystem_Get(system), emitter);
  if (e == nullptr) return;
  e->xmin = xmin;
  e->xmax = xmax;
  e->ymin = ymin;
  e->ymax = ymax;
  e->shape = shape;
  e->distribution = distribution;
}

// Only stores what to emit: the particles come from ParticleSystem_Update, at each update while
// the number is not 0.
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) {
    DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
    return;
  }
  if (emitter < 0 || emitter >= int32_t(s->emitters.size())) {
    DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
    return;
  }
  s->emitters[size_t(emitter)]->number = number;
  s->emitters[size_t(emitter)]->type = type;
}

int32_t ParticleEmitter_LiveCount() { return g_liveEmitters; }

// ---- types ----

CParticleType* ParticleType_Get(int32_t type) {
  return type >= 0 && type < int32_t(g_types.size()) ? g_types[size_t(type)] : nullptr;
}
bool ParticleType_Exists(int32_t type) { return ParticleType_Get(type) != nullptr; }

int32_t ParticleType_Create() { return TakeSlot(g_types, new CParticleType()); }

void ParticleType_Clear(int32_t type) {
  if (CParticleType* t = ParticleType_Get(type)) {
    const bool additive = t->additive;
    *t = CParticleType();
    // The blend setting survives a clear, while the other fields return to their defaults.
    t->additive = additive;
  }
}

// Particles of the type are not removed. They age without moving or being drawn, and a new type
// that takes the same index takes them over too.
void ParticleType_Destroy(int32_t type) {
  if (CParticleType* t = ParticleType_Get(type)) {
    delete t;
    g_types[size_t(type)] = nullptr;
  }
}

void ParticleType_DestroyAll() {
  for (CParticleType* t : g_types) delete t;
  g_types.clear();
  // Called once the table is empty, since a type index kept from before would now name nothing or
  // a different type.
  Effect_ForgetTypes();
}

void ParticleType_CountLive(int32_t* count, int32_t* maxIndex, int32_t* tableSize) {
  CountTable(g_types, count, maxIndex, tableSize);
}

// The setters act on an existing type only.
#define PARTICLE_TYPE_SET(...)               \
  CParticleType* t = ParticleType_Get(type); \
  if (t == nullptr) return;                  \
  __VA_ARGS__

void ParticleType_SetShape(int32_t type, int32_t shape) {
  // The sprite is taken away because DrawEmitter prefers a sprite and would not show the shape.
  PARTICLE_TYPE_SET(t->shape = shape; t->sprite = -1;)
}
void ParticleType_SetSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random) {
  PARTICLE_TYPE_SET(t->sprite = sprite; t->animate = animate; t->stretch = stretch; t->randomFrame = random;)
}
void ParticleType_SetSize(int32_t type, float min, float max, float incr, float wiggle) {
  PARTICLE_TYPE_SET(t->sizeMin = min; t->sizeMax = max; t->sizeIncr = incr; t->sizeWiggle = wiggle;)
}
void ParticleType_SetScale(int32_t type, float x, float y) { PARTICLE_TYPE_SET(t->xScale = x; t->yScale = y;) }
void ParticleType_SetLife(int32_t type, int32_t min, int32_t max) {
  // The lifetime is cut to a whole number when drawn, so 10 to 20 yields 10 to 19 updates. Equal
  // ends give exactly that number.
  PARTICLE_TYPE_SET(t->lifeMin = min; t->lifeMax = max;)
}
void ParticleType_SetStep(int32_t type, int32_t number, int32_t stepType) {
  // A negative number means a chance: -5 gives one particle in about five updates. Living
  // particles follow a change at their next update.
  PARTICLE_TYPE_SET(t->stepNumber = number; t->stepType = stepType;)
}
void ParticleType_SetDeath(int32_t type, int32_t number, int32_t deathType) {
  PARTICLE_TYPE_SET(t->deathNumber = number; t->deathType = deathType;)
}
void ParticleType_SetSpeed(int32_t type, float min, float max, float incr, float wiggle) {
  PARTICLE_TYPE_SET(t->speedMin = min; t->speedMax = max; t->speedIncr = incr; t->speedWiggle = wiggle;)
}
void ParticleType_SetDirection(int32_t type, float min, float max, float incr, float wiggle) {
  PARTICLE_TYPE_SET(t->dirMin = min; t->dirMax = max; t->dirIncr = incr; t->dirWiggle = wiggle;)
}
void ParticleType_SetOrientation(int32_t type, float min, float max, float incr, float wiggle, bool relative) {
  // With relative set, the direction of travel is added at draw time, so the image turns with the
  // path.
  PARTICLE_TYPE_SET(t->angMin = min; t->angMax = max; t->angIncr = incr; t->angWiggle = wiggle;
                    t->angRelative = relative;)
}
void ParticleType_SetGravity(int32_t type, float amount, float direction) {
  PARTICLE_TYPE_SET(t->gravAmount = amount; t->gravDir = direction;)
}
// Reaches newly born particles only, since Evolve does not recompute the colour in this mode. The
// two and three colour modes change living particles as well.
void ParticleType_SetColour1(int32_t type, uint32_t c1) { PARTICLE_TYPE_SET(t->colourMode = kColourOne; t->colour[0] = c1;) }
void ParticleType_SetColour2(int32_t type, uint32_t c1, uint32_t c2) {
  PARTICLE_TYPE_SET(t->colourMode = kColourTwo; t->colour[0] = c1; t->colour[1] = c2;)
}
void ParticleType_SetColour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3) {
  PARTICLE_TYPE_SET(t->colourMode = kColourThree; t->colour[0] = c1; t->colour[1] = c2; t->colour[2] = c3;)
}
void ParticleType_SetColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                               int32_t bmax) {
  // The ends go in as signed numbers and ComputeColour casts them back, so a negative end survives
  // the unsigned field.
  PARTICLE_TYPE_SET(t->colourMode = kColourRGB; const int32_t w[6] = {rmin, rmax, gmin, gmax, bmin, bmax};
                    for (int k = 0; k < 6; ++k) t->colour[k] = uint32_t(w[k]);)
}
void ParticleType_SetColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                               int32_t vmax) {
  PARTICLE_TYPE_SET(t->colourMode = kColourHSV; const int32_t w[6] = {hmin, hmax, smin, smax, vmin, vmax};
                    for (int k = 0; k < 6; ++k) t->colour[k] = uint32_t(w[k]);)
}
void ParticleType_SetColourMix(int32_t type, uint32_t c1, uint32_t c2) {
  PARTICLE_TYPE_SET(t->colourMode = kColourMix; t->colour[0] = c1; t->colour[1] = c2;)
}
void ParticleType_SetAlpha1(int32_t type, float a) { PARTICLE_TYPE_SET(t->alpha[0] = t->alpha[1] = t->alpha[2] = a;) }
void ParticleType_SetAlpha2(int32_t type, float a1, float a2) {
  // The middle alpha is the mean, which makes the two halves of the fade in Evolve one straight
  // line: 1 and 0 are stored as 1, 0.5, 0.
  PARTICLE_TYPE_SET(t->alpha[0] = a1; t->alpha[1] = (a1 + a2) / 2; t->alpha[2] = a2;)
}
void ParticleType_SetAlpha3(int32_t type, float a1, float a2, float a3) {
  PARTICLE_TYPE_SET(t->alpha[0] = a1; t->alpha[1] = a2; t->alpha[2] = a3;)
}
void ParticleType_SetBlend(int32_t type, bool additive) { PARTICLE_TYPE_SET(t->additive = additive;) }

#undef PARTICLE_TYPE_SET

// ---- hooks ----

void Particle_Startup() {
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
  Effect_Reset();
}

void Particle_Shutdown() {
  for (size_t i = 0; i < g_systems.size(); ++i)
    if (g_systems[i] != nullptr) ParticleEmitter_DestroyAll(int32_t(i));
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
  ParticleAsset_FreeAll();
  Effect_Reset();
  // The textures were created here and are freed here, with the pointers set to null so that a
  // second shutdown or a new creation does not free them again.
  for (GRTexture*& t : g_shapeTextures) {
    if (t != nullptr) Graphics::FreeTexture(t);
    t = nullptr;
  }
  for (TPageEntry*& i : g_shapeImages) i = nullptr;
}

void Particle_CreateShapeTextures() {
  // Frees earlier textures first, so the function can be called again without leaking them.
  for (GRTexture*& t : g_shapeTextures) {
    if (t != nullptr) Graphics::FreeTexture(t);
    t = nullptr;
  }
  for (int32_t i = 0; i < kParticleShapeCount; ++i)
    g_shapeTextures[i] = EmbeddedImage_CreateTexture(kEmbeddedImageFirstShape + i);
  // A 64 x 64 opaque white raw image: "RAW ", width, height, a zero word, then the pixels.
  constexpr int32_t kSide = 64;
  // 16 header bytes plus 64 * 64 * 4 = 16384 pixel bytes. Filling with 0xFF makes each pixel
  // opaque white, so only the header remains to be written.
  std::vector<uint8_t> raw(16 + size_t(kSide) * kSide * 4, 0xFF);
  std::memcpy(raw.data(), "RAW ", 4);
  const uint32_t header[3] = {uint32_t(kSide), uint32_t(kSide), 0};
  std::memcpy(raw.data() + 4, header, sizeof header);
  ImageInfo info;
  // Stored in the extra slot after the last shape.
  g_shapeTextures[kParticleShapeCount] = Graphics::CreateTextureFromImage(raw.data(), raw.size(), &info, 0, true, true);
}

void Particle_FindShapeImages() {
  for (int32_t i = 0; i < kParticleShapeCount; ++i) {
    const EmbeddedImage* found = EmbeddedImage_Find(kShapeNames[i], true);
    // A shape without an image stays null, and DrawOne then uses its texture.
    g_shapeImages[i] = found != nullptr ? found->tpe : nullptr;
  }
}

GRTexture* Particle_ShapeTexture(int32_t index) {
  // The upper bound is inclusive here, because the white texture sits at kParticleShapeCount;
  // Particle_ShapeImage has no such extra entry.
  return index >= 0 && index <= kParticleShapeCount ? g_shapeTextures[index] : nullptr;
}
TPageEntry* Particle_ShapeImage(int32_t shape) {
  return shape >= 0 && shape < kParticleShapeCount ? g_shapeImages[shape] : nullptr;
}

// Detaches each placed system from the ending room. Those owned by the room are freed, and
// persistent ones wait without an element for ParticleSystem_RoomStart.
void ParticleSystem_RoomEnd() {
  if (!SecondGeneration()) return;
  g_rememberedLayer.assign(g_systems.size(), std::string());
  g_hasRememberedLayer.assign(g_systems.size(), false);
  for (size_t i = 0; i < g_systems.size(); ++i) {
    CParticleSystem* s = g_systems[i];
    if (s == nullptr || s->elementId == -1) continue;
    CLayer* layer = nullptr;
    ElementOf(s, &layer);
    // The layer is remembered by name, since the next room has layers of its own. Systems on
    // dynamic or unnamed layers are placed by depth instead.
    if (!s->ownedByRoom && layer != nullptr && !layer->dynamic && layer->name != nullptr) {
      g_rememberedLayer[i] = layer->name;
      g_hasRememberedLayer[i] = true;
    }
    // Comes after the name is copied, because removing the element loses the link to the layer.
    RemoveElement(s);
    if (s->ownedByRoom) FreeSystem(int32_t(i));
  }
}

void ParticleSystem_RoomStart() {
  if (!SecondGeneration() || Run_Room == nullptr) return;
  for (size_t i = 0; i < g_systems.size(); ++i) {
    CParticleSystem* s = g_systems[i];
    // A system that already has an element in the new room is left where it is.
    if (s == nullptr || s->elementId != -1) continue;
    if (i < g_hasRememberedLayer.size() && g_hasRememberedLayer[i]) {
      const char* name = g_rememberedLayer[i].c_str();
      CLayer* layer = Layer_FindByName(Run_Room, name);
      // The new room lacks a layer of that name, so one is made at the system's depth.
      if (layer == nullptr) layer = Layer_Create(Run_Room, int32_t(s->depth), name);
      if (layer != nullptr) {
        CLayerParticleElement* e = NewElement(int32_t(i));
        if (e != nullptr) {
          s->elementId = Layer_AddElement(Run_Room, layer, e, true);
          if (s->elementId == -1) Layer_FreeElementRecord(e);
        }
      }
    }
    // Catches systems with no remembered layer as well as those whose layer could not be made or
    // joined.
    if (s->elementId == -1) PlaceAtDepth(int32_t(i), s, int32_t(s->depth));
  }
  // The names hold for one room change only; a stale entry could send a new system with the same
  // index to an old layer.
  g_rememberedLayer.clear();
  g_hasRememberedLayer.clear();
}
