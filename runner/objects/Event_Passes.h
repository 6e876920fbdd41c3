// Event_Passes: the per-frame event passes of objects: Step (begin, normal, end), alarms, the
// other-event checks (outside room, intersect boundary, outside and boundary of views), the
// asynchronous pass with its async_load map, and the legacy joystick pass.
//
// Every pass takes one stamp from the event-pass counter and skips instances created after it,
// and instances that are removed, deactivated or marked for destroy. No pass runs without a
// current room (Run_Room).
#pragma once
#include <cstdint>

class CInstance;

constexpr int32_t kRoomViewCount = 8;

// What the passes read of the current room: its size and its eight views.
struct EventRoomView {
  bool visible = false;
  float x = 0, y = 0, w = 0, h = 0;
  float angle = 0;
  int32_t cameraId = -1;
};
struct EventRoomInfo {
  int32_t width = 0, height = 0;
  bool viewsEnabled = false;
  EventRoomView views[kRoomViewCount];
};

// What the passes need of neighbours that live above objects (rooms, cameras, joysticks,
// sequences). Each entry may be null: no room information, no cameras, no joysticks.
struct EventPassNeighbours {
  // The rooms module fills the current room's size and views; false when there is none.
  bool (*readRoom)(EventRoomInfo* out);
  // Second-generation views: the inverse view-projection matrix (16 floats, row-vector layout)
  // of the camera with that id, updated first when it needs it; false when there is no camera.
  bool (*cameraInverseViewProjection)(int32_t cameraId, float out[16]);
  // Whether joystick n (0 or 1) is present, and its position and buttons; false when it cannot be
  // read. The window layer fills them; none by default.
  bool (*joystickPresent)(int32_t n);
  bool (*joystickRead)(int32_t n, int32_t* x, int32_t* y, uint32_t* buttons);
  // Sequences receive the asynchronous event before the instances (type 7, the sub-event).
  void (*sequencesAsync)(int32_t subevent);
};
extern EventPassNeighbours g_EventPassNeighbours;

// Second-generation mode (views follow cameras); set from the header at load.
extern bool g_EventPassesSecondGeneration;
// "-nodirectinput": the joystick pass does nothing.
extern bool g_EventPassesNoDirectInput;

// async_load: the map of the asynchronous event being delivered, -1 outside a delivery.
extern int32_t g_AsyncLoad;
// event_data: the map of the gesture (or sequence) event being run; -1 outside one.
extern int32_t g_EventData;

void Events_Step(int32_t subtype);
void Events_Alarms();
void Events_OtherChecks();
// The asynchronous pass: every finished record of the asynchronous list is delivered.
void Events_Http();
// Raises one asynchronous Other event (60 to 80 except 65 and 76 to 79) on every instance that has it.
void Events_Async(int32_t subevent);
void Events_Joystick();
// Re-reads which joysticks are present (device-change message), when some object has joystick events.
void Joystick_Probe();
// Mouse event n on every instance that has it (the joystick pass raises mouse subtypes).
void IO_RaiseMouseEvent(int32_t subtype);
// Forgets the cached joystick answer and presence (game end).
void Events_ResetJoystick();
