// Particle_Function: the particle registrar: particle types, systems, particles, emitters, the preset
// effects and particle_get_info.
#pragma once

// Registers the 62 particle builtins in their fixed order (the three layer builtins in
// second-generation games only). Called by the registrar groups.
void InitParticleFunctions();
