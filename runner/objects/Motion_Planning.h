// Motion_Planning: the linear and potential-field planners that step an instance toward a goal
// around other instances, or record such steps into a path and put the instance back.
#pragma once
#include <cstdint>

class CInstance;
class CPath;

// The avoid argument that means "no object in particular": checkall picks between every instance
// and only solid ones.
constexpr int32_t kMotionAvoidAll = -3;

struct MotionPotentialSettings {
  float maxrot = 30;   // the largest turn from the current direction a step may take, in degrees
  float rotstep = 10;  // degrees between tried directions
  float ahead = 3;     // steps ahead the look-ahead test probes
  bool onspot = true;  // turn on the spot by maxrot when no direction works
};
const MotionPotentialSettings& Motion_GetPotentialSettings();
// Stores the three numbers each raised to at least 1.
void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot);
void Motion_ResetPotentialSettings();  // back to the defaults (a new game)

// Degrees counter-clockwise on screen (y down) from (x1, y1) toward (x2, y2); 0 for the same point.
float Motion_PointDirection(float x1, float y1, float x2, float y2);

// The planners' free test at a point: with avoid -3, no instance at all there (checkall) or no solid
// one; otherwise no instance of the object or id avoid there.
bool Motion_PlaceIsFree(CInstance* instance, float x, float y, int32_t avoid, bool checkall);

// The step and path forms of CInstance (MotionLinearStep, MotionPotentialStep, MotionPotentialPath)
// are declared with the instance; these are the planners' free functions.
bool Motion_LinearPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, int32_t avoid,
                       bool checkall);
// One potential step in a given direction; false when it turns too far or its points are not free.
bool Motion_TryDirection(float direction, CInstance* instance, float stepSize, int32_t avoid, bool checkall);
