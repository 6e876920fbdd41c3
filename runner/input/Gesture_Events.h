// Gesture_Events: what the recognisers post and who receives it: target collection under a
// window point, the event_data maps of one- and two-finger gestures, the pending event list and
// its dispatch to instances and global events.
#pragma once
#include <cstdint>
#include <vector>

#include "input/Gesture_Main.h"

// Fills (or, with append, extends) a target list with the ids of the instances whose object has
// the gesture event s and whose mask holds the window point mapped into the room. In append mode
// an id the list held when the call began is not added again.
void Gesture_CollectTargets(int32_t subtype, int32_t x, int32_t y, std::vector<int32_t>* targets, bool append);

// Room and GUI coordinates of a window point: through the view when it is 0 or more and maps
// the point, else through the topmost view under the point.
struct GesturePoint {
  int32_t rawX, rawY;
  int32_t roomX, roomY;
  float guiX, guiY;
};
GesturePoint Gesture_MapPoint(int32_t view, int32_t x, int32_t y);

// The 20 keys of a one-finger event (position, previous position and start position).
struct GestureOneFingerMap {
  int32_t id, touch, view;
  int32_t x, y, prevX, prevY, startX, startY;
};
int32_t Gesture_MakeOneFingerMap(const GestureOneFingerMap& m);
// The 23 keys of a two-finger event; centre is the pinch midpoint or the rotate pivot.
struct GestureTwoFingerMap {
  int32_t id, touch1, touch2, view;
  int32_t x1, y1, x2, y2;
  float centreX, centreY;
  bool rotate;
  double value1, value2;  // relative and absolute scale, or relative and absolute angle
};
int32_t Gesture_MakeTwoFingerMap(const GestureTwoFingerMap& m);

// Appends a record to the pending list.
void Gesture_Post(int32_t kind, int32_t map, const std::vector<int32_t>& targets);
// Delivers the pending records in posting order.
void Gesture_DispatchEvents();
// Frees the pending records and destroys their maps (a map a script destroyed already is left).
void Gesture_FreeEventList();
