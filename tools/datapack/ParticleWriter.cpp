// ParticleWriter: the PSEM chunk (emitter templates with their particle types, 192 bytes each) and the
// PSYS chunk (particle-system assets listing their templates).
#include "datapack/Chunks.h"

namespace datapack {

namespace {

constexpr uint32_t kParticleChunkVersion = 1;  // the word the runner skips

// Writes no count, so the caller must pass an array of at least n floats and the reader must know
// n.
void Floats(Chunk& c, const float* values, int n) {
  for (int k = 0; k < n; ++k) c.F32(values[k]);
}

}  // namespace

// Flattens the emitters of all systems into one list, system by system. WriteParticleSystems
// numbers them by the same walk, so both functions must get the same systems in the same order.
void WriteParticleEmitters(Chunk& c, const std::vector<ParticleSystemInfo>& systems) {
  std::vector<const ParticleEmitterInfo*> all;
  for (const ParticleSystemInfo& s : systems)
    for (const ParticleEmitterInfo& e : s.emitters) all.push_back(&e);
  c.U32(kParticleChunkVersion);
  c.U32(uint32_t(all.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < all.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < all.size(); ++i) {
    const ParticleEmitterInfo& e = *all[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(e.name);
    c.U32(e.enabled ? 1 : 0);
    c.S32(e.mode);
    c.S32(e.number);
    c.S32(e.distribution);
    c.S32(e.shape);
    c.F32(e.x);
    c.F32(e.y);
    c.F32(e.width);
    c.F32(e.height);
    // This word still has to be written, because the fields after it are found by position.
    c.U32(0);  // not read
    c.S32(e.sprite);
    c.S32(e.particleShape);
    c.F32(e.frame);
    c.U32(e.animate ? 1 : 0);
    c.U32(e.stretch ? 1 : 0);
    c.U32(e.random ? 1 : 0);
    // No colour count is written, so the number of colours decides the record size. The other
    // fields take 45 words with the name as one, which leaves three colours for a 192-byte record.
    for (uint32_t colour : e.colours) c.U32(colour);
    c.U32(e.additive ? 1 : 0);
    Floats(c, e.life, 2);
    Floats(c, e.scale, 2);
    Floats(c, e.size, 4);
    Floats(c, e.speed, 4);
    Floats(c, e.gravity, 2);
    Floats(c, e.direction, 4);
    Floats(c, e.orientation, 4);
    c.U32(e.relative ? 1 : 0);
    c.S32(e.deathType);
    c.S32(e.deathNumber);
    c.S32(e.stepType);
    c.S32(e.stepNumber);
  }
}

void WriteParticleSystems(Chunk& c, const std::vector<ParticleSystemInfo>& systems) {
  c.U32(kParticleChunkVersion);
  c.U32(uint32_t(systems.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < systems.size(); ++i) slots.push_back(c.Reserve32());
  int32_t next = 0;  // the systems' templates follow each other in PSEM
  for (size_t i = 0; i < systems.size(); ++i) {
    const ParticleSystemInfo& s = systems[i];
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(s.name);
    c.S32(s.xOrigin);
    c.S32(s.yOrigin);
    // Stored inverted: oldToNew writes 0, and its opposite writes 1.
    c.S32(s.oldToNew ? 0 : 1);
    c.S32(int32_t(s.emitters.size()));
    // The counter runs on across systems. With 2, 0 and 3 emitters, the systems list 0 and 1,
    // nothing, then 2, 3 and 4.
    for (size_t k = 0; k < s.emitters.size(); ++k) c.S32(next++);
  }
}

}  // namespace datapack
