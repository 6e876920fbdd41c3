// Particle_Structs: the records of particle systems, their emitters, particles and particle types.
//
// Invariants between calls: a system's emitters are reached by index through pointers that stay put
// while the system lives (emitter 0 may be appended to while another emitter's particles are aged);
// an emitter's particles [0, count) are its live and not-yet-compacted records, stored contiguously,
// copied forward when dead ones are removed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum ParticleColourMode : int32_t {
  kColourOne = 0, kColourTwo = 1, kColourThree = 2, kColourRGB = 3, kColourHSV = 4, kColourMix = 5,
};
enum ParticleDistribution : int32_t { kDistLinear = 0, kDistGaussian = 1, kDistInvGaussian = 2 };
enum ParticleEmitterShape : int32_t { kRegionRectangle = 0, kRegionEllipse = 1, kRegionDiamond = 2, kRegionLine = 3 };
constexpr int32_t kParticleShapeCount = 14;  // pixel .. snow

struct CParticle {
  bool alive = false;
  int32_t type = 0;
  int32_t age = 0;
  int32_t lifetime = 0;
  float x = 0, y = 0, xprevious = 0, yprevious = 0;
  float speed = 0, direction = 0, orientation = 0;
  uint32_t colour = 0;  // 0xBBGGRR
  float alpha = 0, size = 0;
  int32_t startFrame = 0;
  int32_t seed = 0;  // 0..99,999: offsets the wiggles' triangle waves
};

struct CParticleType {
  int32_t sprite = -1;  // -1: the shape is drawn
  int32_t startFrame = 0;
  bool animate = true, stretch = false, randomFrame = false;
  int32_t shape = 0;
  float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;
  float xScale = 1, yScale = 1;
  int32_t lifeMin = 100, lifeMax = 100;
  int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
  float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
  float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
  float gravAmount = 0, gravDir = 270;
  float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
  bool angRelative = false;
  int32_t colourMode = kColourOne;
  uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
  float alpha[3] = {1, 1, 1};  // at birth, half life and death
  bool additive = false;       // kept by ParticleType_Clear
};

struct CParticleEmitter {
  std::vector<CParticle> particles;  // size() is the particle count
  bool alive = false, draining = false;
  const char* name = nullptr;  // borrowed from an asset's template
  bool enabled = true;
  int32_t mode = -1;  // 1 burst, anything else streams
  int32_t number = 0;
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int32_t distribution = 0, shape = 0;
  int32_t type = 0;
  // Templates of the PSEM chunk own the type they were read with.
};

struct CParticleSystem {
  std::vector<CParticleEmitter*> emitters;
  bool oldToNew = true;
  float depth = 0;
  float x = 0, y = 0;
  bool automaticUpdate = true, automaticDraw = true;
  int32_t elementId = -1;
  bool ownedByRoom = false;
  bool capReported = false;  // the live-particle cap has been reported once
};

struct CParticleSystemAsset {
  std::string name;  // a copy; empty when the entry has none
  int32_t xOrigin = 0, yOrigin = 0;
  int32_t drawOrder = 0;  // 0: old to new
  int32_t index = 0;
  std::vector<int32_t> emitters;  // emitter-template indexes
};
