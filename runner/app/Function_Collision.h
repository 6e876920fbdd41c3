// Function_Collision: the game group's collision and position queries, motion commands and geometry
// builtins, and the list copy the _list forms share.
#pragma once
#include <cstdint>
#include <vector>

class CDS_List;
class CInstance;
struct RValue;

// The collision and position queries (collision_point ... position_meeting), in their fixed order.
void InitCollisionFunctions();
// The motion commands from motion_set to move_and_collide, before the path builtins.
void InitMoveFunctions();
// The distance and geometry builtins (distance_to_point ... rectangle_in_circle).
void InitGeometryFunctions();

// An instance reference value for an id.
void Collision_SetInstanceRef(RValue* value, int32_t id);
// Appends a reference for every found instance to the list, in the order found or by squared distance
// from (x, y) to the instance's position; the number found.
int32_t Collision_CopyToList(const std::vector<CInstance*>& found, CDS_List* list, float x, float y, bool ordered);
// The point-in-triangle rule of point_in_triangle: edges from p1 inside, the edge p2-p3 outside.
bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// The gap between two instances' boxes; 1000000 for a missing, dead or identical instance.
float Collision_BoxDistance(CInstance* instance, CInstance* other);
