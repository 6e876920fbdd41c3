// Event_Names: the display names of events that error headers print ("Create Event", "Alarm Event
// for alarm 3", "Keyboard Event for <Enter> Key").
#pragma once
#include <cstdint>

// Valid until the next call (one buffer per routine, main thread only).
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_KeyName(int32_t key);
const char* Event_MouseName(int32_t subtype);
const char* Event_OtherName(int32_t subtype);  // subtypes below 60
const char* Event_AsyncName(int32_t subtype);  // subtypes 60 and up
