// Collision_Query: which instances of the current room meet a point, rectangle, ellipse or line, and
// the lazy filling of the collision tree those queries search.
//
// A target (obj) is -3 for every instance, an id (100000 or more) for one instance, or an object
// index for the instances of the object and its descendants; other values find nothing. Queries see
// live instances only. With a list, every match is appended and the answer is null; without one the
// first match is the answer.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;
class CObjectDef;

// How a query on target is searched: -1 nothing can match, 1 through the tree, 2 by a linear scan.
// Objects (and with -3 all objects) enter the tree on their first query.
constexpr int32_t kPrepareNone = -1;
constexpr int32_t kPrepareTree = 1;
constexpr int32_t kPrepareLinear = 2;
int32_t CollisionTree_Prepare(int32_t target, CObjectDef** object);

// True when the instance is of the target (-3 any, an id, else the object or a descendant).
bool Collision_MatchesTarget(const CInstance* instance, int32_t target);

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t obj, bool prec, bool notme,
                                  std::vector<CInstance*>* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                      bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                    bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                 bool notme, std::vector<CInstance*>* list);
// The instances whose mask holds the point (precise test), by a linear scan.
CInstance* Command_InstancePosition(float x, float y, int32_t obj, std::vector<CInstance*>* list);
bool Command_PositionOccupied(float x, float y, int32_t obj);
// position_meeting: through the tree when the target allows it (searched at the point truncated toward
// zero in the legacy collision mode, tested at the exact point).
bool Command_PositionMeeting(float x, float y, int32_t obj);

// The self argument of a builtin as an instance: null (nothing reported) for a struct or no self.
CInstance* Collision_AsInstance(CInstance* self);
