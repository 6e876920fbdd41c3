// SkeletonAnimation_Function: the skeleton builtins of the graphics registrar, and the skeleton
// entries of the sprite, instance, drawing and graphics neighbour tables.
#pragma once

// Registers the skeleton builtins at their place in the graphics registrar (through its
// neighbour table).
void Skeleton_RegisterBuiltins();
// Fills the skeleton entries of the neighbour tables and the kit's page callbacks (the runner's
// start-up).
void Skeleton_InstallNeighbours();

// sprite_get_info's skeleton members (the sprite-info neighbour entry).
class CSprite;
class TdObjectBase;
void Skeleton_AddInfoMembers(const CSprite* sprite, TdObjectBase* info);
