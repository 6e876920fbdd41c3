// Physics_Functions: the physics builtins (worlds, fixture definitions, instance bodies, joints) and
// the fixture-definition table they fill.
#pragma once
#include <cstdint>

class CPhysicsFixture;

// Adds the builtins in their registration order: worlds, fixtures, bodies, joints, then particles.
void Physics_RegisterBuiltins();
// The physics_particle_* builtins (Physics_ParticleFunctions.cpp), added last.
void Physics_RegisterParticleBuiltins();

// The fixture-definition table: ids from 1, never reused; shared by all rooms.
CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
