// Gesture_Main: touch gestures. Once per frame Gesture_Update turns the touches of mouse devices
// 0..9 (button 1 the contact, the device's window position the point) into tap, double tap, drag
// and flick, pinch and rotate recognisers, which post Gesture (13) events with an event_data map;
// the events run on the instances under the gesture, then as global events.
//
// Distances are inches of screen (the display's DPI), times microseconds of the runner's clock.
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

enum GestureKind : int32_t {
  kGestureUnknown = 0,
  kGestureTap = 1,
  kGestureDoubleTap = 2,
  kGestureDrag = 3,
  kGesturePinch = 4,
  kGestureRotate = 5,
};

// Event subtypes of type 13; the global events are 64 + kind.
enum GestureEvent : int32_t {
  kGestureEventTap = 0,
  kGestureEventDoubleTap = 1,
  kGestureEventDragStart = 2,
  kGestureEventDragging = 3,
  kGestureEventDragEnd = 4,
  kGestureEventFlick = 5,
  kGestureEventPinchStart = 6,
  kGestureEventPinchIn = 7,
  kGestureEventPinchOut = 8,
  kGestureEventPinchEnd = 9,
  kGestureEventRotateStart = 10,
  kGestureEventRotating = 11,
  kGestureEventRotateEnd = 12,
};
constexpr int32_t kGestureEventCount = 13;
constexpr int32_t kGestureGlobalBase = 64;
// The kind, or 64 + kind for the global event; -1 for a kind above 12.
int32_t Gesture_EventSubtype(int32_t kind, bool global);

// The recognisers' thresholds (gesture_* builtins). Times in whole microseconds.
struct GestureSettings {
  int64_t dragTime = 160000;
  float dragDistance = 0.1f;  // inches
  float flickSpeed = 2.0f;    // inches per second
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45.0f;  // degrees
  float pinchAngleAway = 45.0f;
  int64_t rotateTime = 160000;
  float rotateAngle = 5.0f;  // degrees
  bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// The per-frame step, at the start of the mouse pass.
void Gesture_Update();
// Deletes every recogniser and touch history, frees the pending events with their maps and
// forgets the count of objects with gesture events (taken again by the next update).
void Gesture_Shutdown();
// sqrt((dx / dpi x)^2 + (dy / dpi y)^2) in inches.
float Gesture_InchDistance(int32_t dx, int32_t dy);

// One posted event: the map and the targets held by its recogniser when it was posted.
struct GestureEventRecord {
  int32_t kind;
  int32_t map;
  std::vector<int32_t> targets;
};
// The events posted by this frame's update; freed by the next one.
const std::vector<GestureEventRecord>& Gesture_PendingEvents();
// Active recognisers, for tests and the benchmark.
int32_t Gesture_ActiveCount();

// The 11 setters, then the 11 getters.
void Gesture_RegisterBuiltins();
