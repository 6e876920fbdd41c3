// Particle_Main: the particle-system, particle-type and asset tables, the update and draw passes,
// the frame and room hooks, and the PSEM and PSYS readers.
#pragma once
#include <cstdint>

#include "anim/Particle_Structs.h"

struct CLayerParticleElement;
struct GameDataImage;
struct GRTexture;
struct TPageEntry;

// A system holds at most this many particles: bursts, streams and spawns past it are dropped (two
// types that spawn each other would otherwise grow without bound), reported once a system.
constexpr int32_t kMaxParticlesPerSystem = 100000;

// ---- module hooks ----
void Particle_Startup();
void Particle_Shutdown();
void Particle_CreateShapeTextures();
void Particle_FindShapeImages();
// Installs the PSEM and PSYS readers and the layer, draw and resource neighbours.
void Particle_Install();
// Installs only the PSEM and PSYS chunk readers (Particle_Install does too).
void Particle_InstallReaders();
void ParticleSystem_UpdateAll();
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
// Moves every system whose depth changed since the last call (Run_FlushPendingLists).
void ParticleSystem_ApplyPendingDepths();
void ParticleSystem_ApplyDepth(int32_t system);

// ---- systems ----
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent);
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, CLayerParticleElement* element);
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element);
bool ParticleSystem_Exists(int32_t system);
CParticleSystem* ParticleSystem_Get(int32_t system);  // null for an invalid handle
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
void ParticleSystem_Reset(int32_t system, bool rehome);
void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew);
void ParticleSystem_SetPosition(int32_t system, float x, float y);
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on);
void ParticleSystem_SetDepth(int32_t system, float depth);
int32_t ParticleSystem_GetLayer(int32_t system);
void ParticleSystem_MoveToLayer(int32_t system, int32_t layerId);
void ParticleSystem_Update(int32_t system);
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_CountParticles(int32_t system);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t count);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t count);
void ParticleSystem_Emit(int32_t system, int32_t emitter, int32_t type, int32_t number);
// Non-empty slots, the highest non-empty index or -1, and the table size.
void ParticleSystem_CountLive(int32_t* count, int32_t* maxIndex, int32_t* tableSize);

// ---- emitters ----
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number);
int32_t ParticleEmitter_LiveCount();

// ---- types ----
int32_t ParticleType_Create();
void ParticleType_Clear(int32_t type);
void ParticleType_Destroy(int32_t type);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t type);
CParticleType* ParticleType_Get(int32_t type);  // null for an invalid handle
void ParticleType_CountLive(int32_t* count, int32_t* maxIndex, int32_t* tableSize);
void ParticleType_SetShape(int32_t type, int32_t shape);
void ParticleType_SetSprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSize(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t type, float x, float y);
void ParticleType_SetLife(int32_t type, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t type, int32_t number, int32_t stepType);
void ParticleType_SetDeath(int32_t type, int32_t number, int32_t deathType);
void ParticleType_SetSpeed(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t type, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t type, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t type, float amount, float direction);
void ParticleType_SetColour1(int32_t type, uint32_t c1);
void ParticleType_SetColour2(int32_t type, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                               int32_t bmax);
void ParticleType_SetColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                               int32_t vmax);
void ParticleType_SetColourMix(int32_t type, uint32_t c1, uint32_t c2);
void ParticleType_SetAlpha1(int32_t type, float a);
void ParticleType_SetAlpha2(int32_t type, float a1, float a2);
void ParticleType_SetAlpha3(int32_t type, float a1, float a2, float a3);
void ParticleType_SetBlend(int32_t type, bool additive);

// ---- the pieces of the passes (tests check them against golden tables) ----
double Particle_RandomInRange(double min, double max, int32_t distribution);

// ---- assets (PSEM and PSYS) ----
bool ParticleEmitter_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
bool ParticleSystem_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
int32_t ParticleAsset_Count();
const CParticleSystemAsset* ParticleAsset_Get(int32_t asset);  // null outside the table
int32_t ParticleAsset_Find(const char* name);                  // the first exact match, or -1
const CParticleEmitter* ParticleTemplate_Get(int32_t index);   // null outside the table
void ParticleAsset_FreeAll();
// Weighs what each room's particle systems (the asset layers' particle elements, and the systems
// the particle tracks of its sequence elements make) will hold and draw against what the load
// pass's budget of computed data has left: a system made from an asset holds its bursts and what
// its streams keep alive, at most a system's cap. Rooms are weighed one by one (one lives at a
// time), each with the persistent rooms, which are weighed together. False, with a load error
// naming the room, when one does not fit. Called once the ROOM, SEQN, PSEM and PSYS chunks are
// read, inside the pass (the after seam).
bool Particle_ChargeRoomSystems();

// ---- shape images ----
GRTexture* Particle_ShapeTexture(int32_t index);  // 0..14, null when not made
TPageEntry* Particle_ShapeImage(int32_t shape);   // null when the game data gives none
