// Physics_Main: the physics module's start-up: fills the rooms' and instances' physics seams.
#pragma once

// The world and body entries of the room and instance neighbour tables.
void Physics_InstallNeighbours();
// The "Physics.." registrar group: the neighbour entries, then the physics builtins.
void InitPhysicsFunctions();
