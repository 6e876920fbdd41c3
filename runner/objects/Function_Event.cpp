// Function_Event: event_perform, event_perform_object, event_user, event_inherited and
// event_perform_async, with their registrar.
#include "objects/Function_Event.h"

#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Object_Class.h"
#include "data/Http_Request.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"

namespace {

// Runs object event handlers on behalf of scripts. Each wrapper clears its result to undefined,
// reads its numbers from the argument array and passes them on with the calling instance and the
// other one. The immediate forms go straight to the event runner, while the asynchronous form only
// posts a request.
TdObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TdObjectBase*>(instance); }

void F_EventPerform(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  Event_Perform(self, AsObject(other), Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}

void F_EventPerformObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  PerformEvent(AsObject(self), AsObject(other), Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1),
               Code_GetArgInt32(args, 2));
}

void F_EventUser(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  // The script gives an offset, not a sub-event: argument 3 runs sub-event kOtherUser0 + 3 of
  // kEventOther.
  Event_Perform(self, AsObject(other), kEventOther, kOtherUser0 + Code_GetArgInt32(args, 0));
}

void F_EventInherited(RValue* result, CInstance* self, CInstance* other, int32_t, RValue*) {
  RValue_InitUndefined(result);
  Event_Inherited(AsObject(self), AsObject(other));
}

// event_perform_async(sub-event, map): the map becomes async_load of the asynchronous event at
// the next asynchronous pass, which destroys it afterwards.
void F_EventPerformAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  // The two arguments cross over here: scripts pass the sub-event first, the post call takes the
  // map first.
  Async_PostEvent(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 0));
}

}  // namespace

void InitEventFunctions() {
  // The wrappers ignore the argument count they receive, so the number here must cover the highest
  // index each one reads.
  Function_Add("event_perform", F_EventPerform, 2, true);
  Function_Add("event_perform_object", F_EventPerformObject, 3, true);
  Function_Add("event_user", F_EventUser, 1, true);
  Function_Add("event_inherited", F_EventInherited, 0, true);
  Function_Add("event_perform_async", F_EventPerformAsync, 2, true);
}
