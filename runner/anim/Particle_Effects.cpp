// Particle_Effects: the preset effects over two persistent particle systems and 35 particle types.
#include "anim/Particle_Effects.h"

#include <cmath>

#include "anim/Particle_Main.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"

namespace {

// Depths the two systems get when they are made. In GameMaker a larger depth is drawn earlier, so
// 50 lies behind instances of lower depth and -15000 in front of those of higher depth.
constexpr float kBelowDepth = 50, kAboveDepth = -15000;
// 6 explosion types, 9 kinds (ring to cloud) of three, and one each for rain and snow: 6 + 27 + 2
// = 35. A new kind must change this along with the bases.
constexpr int32_t kTypeCount = 35;
// Where each kind's types start in the table: 6 explosion types (fire, smoke per size), then three a
// kind, then rain and snow.
constexpr int32_t kExplosionBase = 0, kRingBase = 6, kEllipseBase = 9, kFireworkBase = 12, kSmokeBase = 15,
                  kRisingBase = 18, kStarBase = 21, kSparkBase = 24, kFlareBase = 27, kCloudBase = 30, kRain = 33,
                  kSnow = 34;
// Indexed by effect kind, so the order must match the case numbers in Effect_Create.
constexpr int32_t kBases[] = {kExplosionBase, kRingBase,  kEllipseBase, kFireworkBase, kSmokeBase, kRisingBase,
                              kStarBase,      kSparkBase, kFlareBase,   kCloudBase,    kRain,      kSnow};
// Shape numbers of the shapes the effects use.
constexpr int32_t kShapeLine = 3, kShapeStar = 4, kShapeRing = 6, kShapeFlare = 8, kShapeSpark = 9,
                  kShapeExplosion = 10, kShapeSnow = 13;

int32_t g_below = -1, g_above = -1;
// Says whether the entries of g_types may be used. It is kept apart from the system ids because
// the types can be freed while the systems live on.
bool g_typesMade = false;
int32_t g_types[kTypeCount];
int32_t (*g_fps)() = nullptr;

// a / e rounded to the nearest integer, ties to even.
int32_t Life(double a, double e) { return int32_t(std::nearbyint(a / e)); }

// Checked by existence rather than for -1, since a script can destroy the system by its id; the
// next effect then makes a new one. The depth is set only on creation, so a later change to a
// living system's depth stays.
void EnsureSystem(int32_t* system, float depth) {
  if (ParticleSystem_Exists(*system)) return;
  *system = ParticleSystem_CreateOnLayer(-1, true);
  ParticleSystem_SetDepth(*system, depth);
}

void EnsureSystemsAndTypes() {
  EnsureSystem(&g_below, kBelowDepth);
  EnsureSystem(&g_above, kAboveDepth);
  if (g_typesMade) return;
  // Types are made blank here. Each effect function sets up its own type just before it creates
  // particles from it.
  for (int32_t& t : g_types) t = ParticleType_Create();
  g_typesMade = true;
}

// Picks a random starting angle. Increment and wiggle are 0, so the particle then keeps that
// angle.
void Spin(int32_t t) { ParticleType_SetOrientation(t, 0, 360, 0, 0, false); }
void AllWays(int32_t t) { ParticleType_SetDirection(t, 0, 360, 0, 0); }

// The tables hold values per step at e = 1. Speeds and increments are multiplied by e and lives
// divided by it: for medium fire at e = 0.5, speed 4 becomes 2 and life 12 to 17 becomes 24 to 34
// steps. Growth per step times the number of steps stays the same, apart from rounding.
void Explosion(int32_t system, float x, float y, int32_t size, uint32_t colour, double e) {
  struct Row {
    float fSize, fIncr, fSpeed, fSpeedIncr;
    double fLifeMin, fLifeMax;
    float sSize, sIncr;
    double sLife;
  };
  static constexpr Row kRows[3] = {{0.1f, 0.05f, 2, -0.1f, 10, 15, 0.1f, 0.1f, 15},
                                   {0.3f, 0.1f, 4, -0.18f, 12, 17, 0.3f, 0.2f, 17},
                                   {0.4f, 0.2f, 7, -0.2f, 15, 20, 0.4f, 0.4f, 20}};
  const Row& r = kRows[size];
  // Fire and smoke alternate in the table: size 2 uses slots 4 and 5.
  const int32_t f = g_types[kExplosionBase + 2 * size], s = g_types[kExplosionBase + 2 * size + 1];
  const float ef = float(e);
  ParticleType_SetShape(f, kShapeExplosion);
  ParticleType_SetSize(f, r.fSize, r.fSize, r.fIncr * ef, 0);
  ParticleType_SetSpeed(f, r.fSpeed * ef, r.fSpeed * ef, r.fSpeedIncr * ef, 0);
  ParticleType_SetLife(f, Life(r.fLifeMin, e), Life(r.fLifeMax, e));
  Spin(f);
  AllWays(f);
  ParticleType_SetAlpha2(f, 0.6f, 0);
  ParticleSystem_CreateParticlesColour(system, x, y, f, colour, 20);
  ParticleType_SetShape(s, kShapeExplosion);
  ParticleType_SetSize(s, r.sSize, r.sSize, r.sIncr * ef, 0);
  ParticleType_SetLife(s, Life(r.sLife, e), Life(r.sLife, e));
  Spin(s);
  ParticleType_SetAlpha2(s, 0.8f, 0);
  // One smoke particle in colour 0, black, whatever colour the caller chose for the fire.
  ParticleSystem_CreateParticlesColour(system, x, y, s, 0, 1);
}

// Shortest and longest life per size, shared by ring and ellipse.
constexpr double kRingLife[3][2] = {{10, 12}, {13, 15}, {18, 20}};

void Ring(int32_t system, float x, float y, int32_t size, uint32_t colour, double e, bool ellipse) {
  static constexpr float kRingIncr[3] = {0.15f, 0.25f, 0.4f}, kEllipseIncr[3] = {0.2f, 0.35f, 0.6f};
  const int32_t t = g_types[(ellipse ? kEllipseBase : kRingBase) + size];
  ParticleType_SetShape(t, kShapeRing);
  ParticleType_SetAlpha2(t, 1, 0);
  // Starts at size 0 and only grows: a medium ellipse at e = 1 lives 13 to 15 steps and gains 0.35
  // in each, ending near 4.6 to 5.3.
  ParticleType_SetSize(t, 0, 0, (ellipse ? kEllipseIncr : kRingIncr)[size] * float(e), 0);
  if (ellipse) ParticleType_SetScale(t, 1, 0.5f);
  ParticleType_SetLife(t, Life(kRingLife[size][0], e), Life(kRingLife[size][1], e));
  ParticleSystem_CreateParticlesColour(system, x, y, t, colour, 1);
}

void Firework(int32_t system, float x, float y, int32_t size, uint32_t colour, double e) {
  static constexpr float kSpeedMax[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
  static constexpr double kLife[3][2] = {{15, 25}, {20, 30}, {30, 40}};
  static constexpr int32_t kCount[3] = {75, 150, 250};
  // This is slot 13. Because the sizes share it, each firework rewrites the speed, life and
  // gravity that the previous one set.
  const int32_t t = g_types[kFireworkBase + 1];  // one type for every size
  const float ef = float(e);
  ParticleType_SetShape(t, kShapeFlare);
  ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
  ParticleType_SetSpeed(t, 0.5f * ef, kSpeedMax[size] * ef, 0, 0);
  AllWays(t);
  ParticleType_SetAlpha2(t, 1, 0.4f);
  ParticleType_SetLife(t, Life(kLife[size][0], e), Life(kLife[size][1], e));
  // Direction 270 is straight down, so the sparks fly out in all directions and then fall.
  ParticleType_SetGravity(t, kGravity[size] * ef, 270);
  ParticleSystem_CreateParticlesColour(system, x, y, t, colour, kCount[size]);
}

void Smoke(int32_t system, float x, float y, int32_t size, uint32_t colour, double e, bool rising) {
  static constexpr float kSizes[3][2] = {{0.2f, 0.4f}, {0.4f, 0.7f}, {0.4f, 1}};
  static constexpr double kLife[3] = {25, 30, 50};
  static constexpr int32_t kCount[3] = {6, 11, 16}, kHalf[3] = {5, 15, 30}, kSpread[3] = {10, 30, 60};
  static constexpr float kSpeed[3][2] = {{3, 4}, {5, 6}, {6, 7}};
  const int32_t t = g_types[(rising ? kRisingBase : kSmokeBase) + size];
  const float ef = float(e);
  ParticleType_SetShape(t, kShapeExplosion);
  ParticleType_SetSize(t, kSizes[size][0], kSizes[size][1], -0.01f * ef, 0);
  ParticleType_SetAlpha2(t, 0.4f, 0);
  ParticleType_SetLife(t, Life(kLife[size], e), Life(kLife[size], e));
  // Plain smoke has its own slots, so the speed and direction set here do not reach it.
  if (rising) {
    ParticleType_SetSpeed(t, kSpeed[size][0] * ef, kSpeed[size][1] * ef, 0, 0);
    ParticleType_SetDirection(t, 90, 90, 0, 0);
  }
  // The spread is twice the half width, which centres the puffs: for a small one, a draw of 0
  // gives x - 5 and a draw of 10 gives x + 5.
  for (int32_t k = 0; k < kCount[size]; ++k) {
    // The y offset is drawn before the x offset, in separate statements, because C++ leaves the
    // order of evaluating call arguments open. Swapping them would change the pattern a given seed
    // produces.
    const int32_t b = Random_IRandom(kSpread[size]);
    const int32_t a = Random_IRandom(kSpread[size]);
    const float h = float(kHalf[size]);
    ParticleSystem_CreateParticlesColour(system, x - h + float(a), y - h + float(b), t, colour, 1);
  }
}

// Star, spark and flare: one shrinking spinning particle.
void Shrinking(int32_t system, float x, float y, int32_t size, uint32_t colour, double e, int32_t base, int32_t shape) {
  // The shrink rate uses up the starting size over the life: 0.4 - 0.02 * 20, 0.75 - 0.03 * 25 and
  // 1.2 - 0.04 * 30 are all 0. Change size, rate and life together.
  static constexpr float kMin[3] = {0.4f, 0.75f, 1.2f}, kIncr[3] = {-0.02f, -0.03f, -0.04f};
  static constexpr double kLife[3] = {20, 25, 30};
  const int32_t t = g_types[base + size];
  ParticleType_SetShape(t, shape);
  Spin(t);
  // The small star's maximum is below its minimum, so it always starts at the minimum.
  const float max = base == kStarBase && size == 0 ? 0.3f : kMin[size];
  ParticleType_SetSize(t, kMin[size], max, kIncr[size] * float(e), 0);
  ParticleType_SetLife(t, Life(kLife[size], e), Life(kLife[size], e));
  ParticleSystem_CreateParticlesColour(system, x, y, t, colour, 1);
}

void Cloud(int32_t system, float x, float y, int32_t size, uint32_t colour, double e) {
  static constexpr float kSize[3] = {2, 4, 8};
  const int32_t t = g_types[kCloudBase + size];
  ParticleType_SetShape(t, kShapeExplosion);
  ParticleType_SetSize(t, kSize[size], kSize[size], 0, 0);
  ParticleType_SetScale(t, 1, 0.5f);
  // Fades in from 0 to 0.3 and out again, so a cloud neither pops up nor vanishes abruptly.
  ParticleType_SetAlpha3(t, 0, 0.3f, 0);
  ParticleType_SetLife(t, Life(100, e), Life(100, e));
  ParticleSystem_CreateParticlesColour(system, x, y, t, colour, 1);
}

// Takes no position: the particles start above the top edge of the running room. One call makes 1
// to 9 of them, so lasting weather needs repeated calls.
void Weather(int32_t system, int32_t size, uint32_t colour, double e, bool snow) {
  if (Run_Room == nullptr) return;
  const float ef = float(e);
  const double width = Run_Room->m_width, height = Run_Room->m_height;
  const int32_t t = g_types[snow ? kSnow : kRain];
  int32_t count;
  if (snow) {
    ParticleType_SetShape(t, kShapeSnow);
    ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
    ParticleType_SetAlpha1(t, 0.6f);
    Spin(t);
    ParticleType_SetSpeed(t, 2.5f * ef, 3 * ef, 0, 0);
    ParticleType_SetDirection(t, 240, 300, 0, 20);
    // Long enough to cross the room: at e = 1 and height 768 this is 384 steps, and the slowest
    // flake, at 2.5 a step, travels 960.
    const int32_t life = Life(height * 0.5, e);
    ParticleType_SetLife(t, life, life);
    static constexpr int32_t kCount[3] = {1, 3, 7};
    count = kCount[size];
  } else {
    ParticleType_SetShape(t, kShapeLine);
    ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
    // The angle is relative to the direction of travel, so the line lies along the path of the
    // drop.
    ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
    ParticleType_SetSpeed(t, 7 * ef, 7 * ef, 0, 0);
    ParticleType_SetDirection(t, 260, 260, 0, 0);
    ParticleType_SetAlpha1(t, 0.4f);
    // At speed 7, a fifth of the height in steps covers 1.4 room heights.
    const int32_t life = Life(height * 0.2, e);
    ParticleType_SetLife(t, life, life);
    static constexpr int32_t kCount[3] = {2, 5, 9};
    count = kCount[size];
  }
  for (int32_t k = 0; k < count; ++k) {
    const double r = Random_Random(1);
    // For a room 1000 wide, rain starts at 0 to 1200 and snow at -60 to 1140. Rain falls at 260
    // degrees, slightly to the left, so drops from beyond the right edge drift into view.
    const float x = float(width * (r * 1.2) - (snow ? 60 : 0));
    const float y = float(Random_Random(20) - 30);
    ParticleSystem_CreateParticlesColour(system, x, y, t, colour, 1);
  }
}

}  // namespace

double Effect_SpeedFactor() {
  int32_t target;
  if (GameData_Header().secondGeneration) target = int32_t(FramePacer::GetFPS(&g_GamePacer));
  else if (Run_Room != nullptr) target = Run_Room->m_speed;
  else return 1;
  const int32_t fps = g_fps != nullptr ? g_fps() : 0;
  // With a target of 60, a measured 58 gives 30 / 60 = 0.5, while 45 falls behind by more than the
  // 1.2 ratio and gives 30 / 45 = 0.67. Both rates must exceed 30, which rules out a division by
  // zero and keeps the result above 0 and at most 1, as Life needs for its divisor.
  if (target > 30 && fps > 30) return double(target) / fps < 1.2 ? 30.0 / target : 30.0 / fps;
  return 1;
}

void Effect_SetFpsSource(int32_t (*fps)()) { g_fps = fps; }

void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
  EnsureSystemsAndTypes();
  const int32_t system = below ? g_below : g_above;
  // The size indexes three-entry tables, so every value other than 0 and 2 is folded to 1 here.
  const int32_t s = size == 0 ? 0 : size == 2 ? 2 : 1;
  if (kind < 0 || kind > 11) return;
  const double e = Effect_SpeedFactor();
  switch (kind) {
    case 0: Explosion(system, x, y, s, colour, e); break;
    case 1: Ring(system, x, y, s, colour, e, false); break;
    case 2: Ring(system, x, y, s, colour, e, true); break;
    case 3: Firework(system, x, y, s, colour, e); break;
    case 4: Smoke(system, x, y, s, colour, e, false); break;
    case 5: Smoke(system, x, y, s, colour, e, true); break;
    case 6: Shrinking(system, x, y, s, colour, e, kStarBase, kShapeStar); break;
    case 7: Shrinking(system, x, y, s, colour, e, kSparkBase, kShapeSpark); break;
    case 8: Shrinking(system, x, y, s, colour, e, kFlareBase, kShapeFlare); break;
    case 9: Cloud(system, x, y, s, colour, e); break;
    case 10: Weather(system, s, colour, e, false); break;
    case 11: Weather(system, s, colour, e, true); break;
  }
}

void Effect_Clear() {
  ParticleSystem_ClearParticles(g_below);
  ParticleSystem_ClearParticles(g_above);
}

void Effect_ForgetTypes() { g_typesMade = false; }

// Only drops the ids; no system or type is destroyed here.
void Effect_Reset() {
  g_below = g_above = -1;
  g_typesMade = false;
}

int32_t Effect_System(bool below) { return below ? g_below : g_above; }

// Slot examples: explosion smoke of size 2 is 0 + 4 + 1 = 5, and a medium cloud is 30 + 1 = 31.
// Rain, snow and firework have one type each, so a valid size makes no difference to them. Unlike
// Effect_Create, a size outside 0..2 is refused.
int32_t Effect_Type(int32_t kind, int32_t sizeIndex, bool smoke) {
  if (!g_typesMade || kind < 0 || kind > 11 || sizeIndex < 0 || sizeIndex > 2) return -1;
  if (kind == 0) return g_types[kExplosionBase + 2 * sizeIndex + (smoke ? 1 : 0)];
  if (kind >= 10) return g_types[kBases[kind]];
  if (kind == 3) return g_types[kFireworkBase + 1];
  return g_types[kBases[kind] + sizeIndex];
}
