// Physics_Main: the physics module's start-up: fills the rooms' and instances' physics seams.
#pragma once

// The "Physics.." registrar group: installs the world and body entries of the room and instance
// neighbour tables.
void InitPhysicsFunctions();
