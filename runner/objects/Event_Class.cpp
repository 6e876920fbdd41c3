// Event_Class: handler records, the dispatcher with its nesting limit and gating, and its entry points.
#include "objects/Event_Class.h"

#include "room/Room_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

constexpr uint64_t kCodeIndexWord = 32;  // the word of the first action record that names the code
constexpr uint64_t kActionRecordBytes = kCodeIndexWord + 4;

int32_t g_depth = 0;

bool IsInstance(const TdObjectBase* object) { return object != nullptr && object->m_kind == kObjInstance; }

// Saves the current-event state and the depth on entry and puts both back on every exit.
class EventScope {
 public:
  EventScope(int32_t owner, int32_t type, int32_t subtype)
      : m_type(g_ErrorContext.eventType), m_subtype(g_ErrorContext.eventSubtype), m_object(g_ErrorContext.objectIndex) {
    g_ErrorContext.objectIndex = owner;
    g_ErrorContext.eventType = type;
    g_ErrorContext.eventSubtype = subtype;
  }
  ~EventScope() {
    g_ErrorContext.eventType = m_type;
    g_ErrorContext.eventSubtype = m_subtype;
    g_ErrorContext.objectIndex = m_object;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  int32_t m_type;
  int32_t m_subtype;
  int32_t m_object;
};

class DepthScope {
 public:
  DepthScope() { ++g_depth; }
  ~DepthScope() { --g_depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// Runs the handler's code entry with argument_relative cleared.
[[gnu::always_inline]] inline bool ExecuteHandler(CEvent* event, TdObjectBase* self, TdObjectBase* other) {
  struct RelativeFlag {
    bool saved = g_bArgumentRelative;
    ~RelativeFlag() { g_bArgumentRelative = saved; }
  } flag;
  g_bArgumentRelative = false;
  RValue result;
  RValue_InitUndefined(&result);
  const bool ok = Code_Execute(self, other, event->m_code, &result, 0);
  RValue_FreeIfManaged(&result);
  return ok;
}

// Steps 5 and 6 of the dispatcher: the nesting limit and the event state around the handler.
[[gnu::always_inline]] inline void Run(TdObjectBase* self, TdObjectBase* other, CEvent* event, int32_t type, int32_t subtype) {
  DepthScope depth;
  if (g_depth > kEventMaxDepth) {
    Code_ReportError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    return;
  }
  EventScope scope(event->m_owner, type, subtype);
  ExecuteHandler(event, self, other);
}

// Steps 4 to 6: the handler (own or inherited), then Run.
void Dispatch(TdObjectBase* self, TdObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  const CObjectDef* object = Object_Get(objectIndex);
  if (object == nullptr) return;
  if (CEvent* event = object->FindEvent(type, subtype)) Run(self, other, event, type, subtype);
}

// While a room change is pending only these events run, and only for persistent instances or rooms.
bool RunsDuringRoomChange(int32_t type) {
  return type == kEventCreate || type == kEventDestroy || type == kEventAlarm || type == kEventOther ||
         type == kEventPreCreate;
}

// Steps 2 and 3: a current room, and the gating by Clean Up and by a pending room change.
[[gnu::always_inline]] inline bool Gated(const CInstance* instance, int32_t type) {
  const CRoom* room = Run_Room;
  if (room == nullptr) return true;
  if (type == kEventCleanUp) return g_bErrorHappened;
  if (g_RoomChange == kRoomChangeNone) return false;
  return !RunsDuringRoomChange(type) || (!(instance->m_Instflags & kInstPersistent) && !room->m_persistent);
}

}  // namespace

bool g_bArgumentRelative = false;

bool CEvent::Load(const ChunkData& chunk, uint8_t* actionList) {
  const GameDataImage& image = chunk.image();
  const uint64_t at = uint64_t(actionList - image.base);
  if (!image.Holds(at, 4)) return chunk.Fail("action list runs past the file");
  const uint32_t actions = GameData_ReadU32(actionList);
  if (actions == 0) return true;
  if (!image.Holds(at + 4, uint64_t(actions) * 4)) return chunk.Fail("action list of %u actions runs past the file", actions);
  if (!chunk.Charge(uint64_t(actions) * 4, "action list")) return false;
  uint8_t* action = nullptr;
  if (!chunk.Record(GameData_ReadU32(actionList + 4), kActionRecordBytes, "action record", &action)) return false;
  m_code = new CCode(int32_t(GameData_ReadU32(action + kCodeIndexWord)), 0);
  return true;
}

bool CEvent::Execute(TdObjectBase* self, TdObjectBase* other) { return ExecuteHandler(this, self, other); }

void PerformEvent(TdObjectBase* self, TdObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  if (!IsInstance(self)) {
    Code_ReportError("Attempt to dispatch event on non-instance object");
    return;
  }
  // A destroyed instance still runs the events it is sent (the other half of a collision pair, an
  // event_user after its own instance_destroy) until the removal pass takes it out: games rely on
  // it. It is never freed while one of its events runs, since only that pass frees instances.
  if (Gated(static_cast<const CInstance*>(self), type)) return;
  Dispatch(self, other, objectIndex, type, subtype);
}

[[gnu::always_inline]] static inline void PerformHandler(CInstance* instance, CEvent* handler, int32_t type, int32_t subtype) {
  if (handler == nullptr || Gated(instance, type)) return;
  try {
    Run(instance, instance, handler, type, subtype);
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
}

void PerformEvent_Object(TdObjectBase* self, TdObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  Dispatch(self, other, objectIndex, type, subtype);
}

void Event_Perform(CInstance* instance, TdObjectBase* other, int32_t type, int32_t subtype) {
  if (instance == nullptr) return;
  // A struct self reaches the dispatcher's own report without its instance fields being read.
  TdObjectBase* self = instance;
  const int32_t objectIndex = self->m_kind == kObjInstance ? instance->i_objectindex : -1;
  try {
    PerformEvent(self, other, objectIndex, type, subtype);
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
}

void Event_PerformAll(int32_t type, int32_t subtype) {
  const CRoom* room = Run_Room;
  if (g_RoomChange != kRoomChangeNone || room == nullptr) return;
  for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
    CInstance* next = instance->m_pNextRoom;
    if (!instance->IsAbsent()) PerformEvent(instance, instance, instance->i_objectindex, type, subtype);
    instance = next;
  }
}

void Event_Inherited(TdObjectBase* self, TdObjectBase* other) {
  const CObjectDef* object = Object_Get(g_ErrorContext.objectIndex);
  if (object == nullptr) {
    Code_ReportError("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEvent(self, other, object->m_parentIndex, g_ErrorContext.eventType, g_ErrorContext.eventSubtype);
}

int32_t Event_Depth() { return g_depth; }

// The walk of every event pass; in this file so that the dispatch of each instance is inlined.
void Event_PerformList(int32_t type, int32_t subtype) {
  const int64_t stamp = Event_TakePassStamp();
  const EventObjectList list = Event_GetList(type, subtype);
  for (int32_t k = 0; k < list.count; ++k) {
    const CObjectDef* object = Object_Get(list.items[k]);
    if (object == nullptr) continue;
    // The handler is looked up once per object; a handler that changes the event tables (or an
    // instance whose object changed this frame) sends the rest through the full lookup.
    const uint32_t version = Object_EventTablesVersion();
    CEvent* handler = object->FindEvent(type, subtype);
    for (SLinkedListNode* n = object->m_exactInstances.first; n != nullptr;) {
      SLinkedListNode* next = n->next;
      CInstance* instance = n->item;
      // The walk chases pointers: ask for the next node's instance and the node after it early.
      if (next != nullptr) {
        __builtin_prefetch(next->item);
        __builtin_prefetch(&next->item->m_Instflags);
        if (next->next != nullptr) __builtin_prefetch(next->next);
      }
      if (!instance->IsAbsent() && instance->m_creationCounter <= stamp) {
        if (instance->m_pObject == object && Object_EventTablesVersion() == version)
          PerformHandler(instance, handler, type, subtype);
        else
          Event_Perform(instance, instance, type, subtype);
      }
      n = next;
    }
  }
}
