// Event_Class: event handlers (CEvent), the numbering of event types and subtypes, and the dispatcher
// with its entry points.
//
// The current-event state (event_type, event_number, event_object) is the event part of g_ErrorContext,
// which error reports read: the dispatcher sets it around every handler and restores it on every exit,
// also when a script error or exception unwinds the handler.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

class CCode;
class CInstance;
class TdObjectBase;

enum EventType : int32_t {
  kEventCreate = 0,
  kEventDestroy = 1,
  kEventAlarm = 2,
  kEventStep = 3,
  kEventCollision = 4,
  kEventKeyboard = 5,
  kEventMouse = 6,
  kEventOther = 7,
  kEventDraw = 8,
  kEventKeyPress = 9,
  kEventKeyRelease = 10,
  kEventCleanUp = 12,
  kEventGesture = 13,
  kEventPreCreate = 14,
};
constexpr int32_t kEventTypeCount = 15;

constexpr int32_t kStepNormal = 0;
constexpr int32_t kStepBegin = 1;
constexpr int32_t kStepEnd = 2;

enum OtherEvent : int32_t {
  kOtherOutsideRoom = 0,
  kOtherIntersectBoundary = 1,
  kOtherGameStart = 2,
  kOtherGameEnd = 3,
  kOtherRoomStart = 4,
  kOtherRoomEnd = 5,
  kOtherNoMoreLives = 6,
  kOtherAnimationEnd = 7,
  kOtherEndOfPath = 8,
  kOtherNoMoreHealth = 9,
  kOtherUser0 = 10,  // User Defined 0 to 15 are 10 to 25
  kOtherCloseButton = 30,
  kOtherOutsideView0 = 40,
  kOtherBoundaryView0 = 50,
  kOtherAnimationUpdate = 58,
  kOtherAsyncFirst = 60,
  kOtherAsyncLast = 80,
};

enum DrawEvent : int32_t {
  kDrawNormal = 0,
  kDrawGui = 64,
  kDrawBegin = 72,
  kDrawEnd = 73,
  kDrawGuiBegin = 74,
  kDrawGuiEnd = 75,
  kDrawPre = 76,
  kDrawPost = 77,
};

// At most this many handler executions nest through the dispatch entry points.
constexpr int32_t kEventMaxDepth = 32;

class CEvent {
 public:
  // Binds the code entry named by the word at +32 of the first action record (no action: no code).
  // The action list is {u32 count, count u32 offsets}; false for a damaged list.
  bool Load(const ChunkData& chunk, uint8_t* actionList);
  // Runs the code entry with argument_relative cleared; the flag comes back afterwards.
  bool Execute(TdObjectBase* self, TdObjectBase* other);

  CCode* m_code = nullptr;
  int32_t m_owner = -1;  // the object that defined the handler
};

// The argument_relative flag of the builtin variable of that name.
extern bool g_bArgumentRelative;

// The dispatcher: runs the object's handler (own or inherited) on self with other.
void PerformEvent(TdObjectBase* self, TdObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype);
// Without the instance check and the room-change and Clean Up gating (the asynchronous pass).
void PerformEvent_Object(TdObjectBase* self, TdObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype);
// The instance's own object's handler; a script exception that escapes ends in the unhandled-exception
// handler.
void Event_Perform(CInstance* instance, TdObjectBase* other, int32_t type, int32_t subtype);
// One pass over list (type, subtype): a new stamp; objects in list order, each object's exact list
// from first to last (the next node read before the event runs), skipping absent instances and those
// created during the pass; Event_Perform (instance, instance, type, subtype) on the rest.
void Event_PerformList(int32_t type, int32_t subtype);
// Every live instance of the current room's active list, when no room change is pending.
void Event_PerformAll(int32_t type, int32_t subtype);
// event_inherited: the parent of the current event object runs its handler of the current event.
void Event_Inherited(TdObjectBase* self, TdObjectBase* other);
// The nesting depth of running handlers.
int32_t Event_Depth();
