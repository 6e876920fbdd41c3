// Particle_Effects: the twelve preset effects of effect_create_above and effect_create_below, drawn by
// two persistent systems (above and below the instances) with a fixed set of particle types.
#pragma once
#include <cstdint>

// Kinds 0..11: explosion, ring, ellipse, firework, smoke, rising smoke, star, spark, flare, cloud,
// rain, snow. Size 0 small, 2 large, anything else medium. A kind outside 0..11 draws nothing (the
// systems and types are still made).
void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Clears the particles of both systems (every room start).
void Effect_Clear();
// The speed factor e: 30 over the target speed while the game keeps up with it, else 30 over the
// measured rate, both only above 30 frames a second; 1 otherwise.
double Effect_SpeedFactor();
// The measured frame rate of the last second (the frame loop's fps); 0 until it is set.
void Effect_SetFpsSource(int32_t (*fps)());
// Forgets the types (ParticleType_DestroyAll has freed them): the next effect makes fresh ones.
void Effect_ForgetTypes();
// Both systems and the types forgotten (start-up and shut-down).
void Effect_Reset();
// The below and above systems (-1 until the first effect).
int32_t Effect_System(bool below);
// The type of the kind's size (0 small, 1 medium, 2 large) as made by the effects; -1 before.
int32_t Effect_Type(int32_t kind, int32_t sizeIndex, bool smoke);
