// Function_Event: the event builtins scripts use to run handlers by number: event_perform,
// event_perform_object, event_user and event_inherited; event_perform_async posts an
// asynchronous event from script code.
#pragma once

void InitEventFunctions();
