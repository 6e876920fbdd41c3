// Event_Names: Event_GetName and the key, mouse, other and asynchronous names it joins.
#include "input/Event_Names.h"

#include <cstdio>
#include <iterator>

#include "core/Code_Error.h"

namespace {

// Turns an event's type and subtype numbers into readable text. Event_GetName picks the wording by
// type and, for keyboard, mouse, other and asynchronous events, asks one of the helpers to name
// the subtype. Fixed names are returned as string literals, while numbered or joined ones are
// written into static buffers that later calls overwrite. The helpers' buffers are separate from
// g_name, because their results are still being read while the full name is written.
constexpr int32_t kAsyncFirst = 60;
// Longer text, such as a collision with a very long object name, is cut to fit by snprintf and
// still ends in a null.
char g_name[512];  // Event_GetName's answer
char g_key[64];    // Event_KeyName's answer for letters, digits, keypad and function keys
// Shared by Event_MouseName and Event_OtherName, so a numbered name from either replaces the
// previous one from both.
char g_other[32];  // numbered other and mouse names

// Looks up a table that may have gaps: a null entry and an index outside the table both give
// "<unknown>", so callers need no range check.
const char* Named(const char* const* table, int32_t count, int32_t index) {
  return index >= 0 && index < count && table[index] != nullptr ? table[index] : "<unknown>";
}

}  // namespace

// Codes with a fixed name return a literal and leave g_key alone; only the ranges after the switch
// write to it.
const char* Event_KeyName(int32_t key) {
  switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  // These ranges are the ASCII codes of the digits and capital letters, so the code itself is
  // printed as the character: 65 gives "A-key".
  if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
    std::snprintf(g_key, sizeof g_key, "%c-key", char(key));
  } else if (key >= 96 && key <= 105) {
    // 96 is keypad 0, so 99 gives "Keypad-3".
    std::snprintf(g_key, sizeof g_key, "Keypad-%d", key - 96);
  } else if (key >= 112 && key <= 123) {
    // 112 gives "F1" and 123 gives "F12".
    std::snprintf(g_key, sizeof g_key, "F%d", key - 111);
  } else {
    return "<unknown>";
  }
  return g_key;
}

// The table is indexed directly by subtype, and its null entries keep the later names in place:
// "Joystick 1 Left" must stay at 16 and "Joystick 2 Left" at 31.
const char* Event_MouseName(int32_t subtype) {
  static const char* const kNames[] = {
      "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
      "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
      nullptr, nullptr, nullptr, nullptr, "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
      "Joystick 1 Down", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up", "Joystick 2 Down"};
  // Buttons count from 1, so 21 gives button 1 and 28 gives button 8. These subtypes are null in
  // the table and have to be caught before the lookup.
  if (subtype >= 21 && subtype <= 28) {
    std::snprintf(g_other, sizeof g_other, "Joystick 1 Button %d", subtype - 20);
    return g_other;
  }
  if (subtype >= 36 && subtype <= 43) {
    std::snprintf(g_other, sizeof g_other, "Joystick 2 Button %d", subtype - 35);
    return g_other;
  }
  // Indexed by subtype minus 50. The null entry stands for 59 and keeps the wheel names at 60 and
  // 61.
  static const char* const kGlobal[] = {"Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
                                        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
                                        "Glob Left Released", "Glob Right Released", "Glob Middle Released",
                                        nullptr,              "Mouse Wheel Up",      "Mouse Wheel Down"};
  if (subtype >= 50) return Named(kGlobal, int32_t(std::size(kGlobal)), subtype - 50);
  return Named(kNames, int32_t(std::size(kNames)), subtype);
}

const char* Event_OtherName(int32_t subtype) {
  static const char* const kNames[] = {"Outside Room", "Intersect Boundary", "Game Start",    "Game End",
                                       "Room Start",   "Room End",           "No More Lives", "Animation End",
                                       "End Of Path",  "No More Health"};
  // User events count from 0, unlike the joystick buttons: 10 gives "User Defined 0" and 25 gives
  // "User Defined 15".
  if (subtype >= 10 && subtype <= 25) {
    std::snprintf(g_other, sizeof g_other, "User Defined %d", subtype - 10);
    return g_other;
  }
  if (subtype == 30) return "Close Button";
  // Views count from 0 as well, here and for the boundary names: 40 and 50 both stand for view 0.
  if (subtype >= 40 && subtype <= 47) {
    std::snprintf(g_other, sizeof g_other, "Outside View %d", subtype - 40);
    return g_other;
  }
  if (subtype >= 50 && subtype <= 57) {
    std::snprintf(g_other, sizeof g_other, "Boundary View %d", subtype - 50);
    return g_other;
  }
  if (subtype == 58) return "Animation Update";
  // Only 0 to 9 are in the table, so gaps between the ranges above, such as 26, come out as
  // "<unknown>".
  return Named(kNames, int32_t(std::size(kNames)), subtype);
}

const char* Event_AsyncName(int32_t subtype) {
  switch (subtype) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}

// Cases that build text break out of the switch and return g_name at the end, while fixed names
// return at once. A type without a case, such as 11, gives "<Unknown Event>".
const char* Event_GetName(int32_t type, int32_t subtype) {
  switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(g_name, sizeof g_name, "Alarm Event for alarm %d", subtype); break;
    // Lends g_name to the step-name routine, so this answer is also overwritten by the next call.
    case 3: return Error_StepEventName(subtype, g_name, sizeof g_name);
    case 4: {
      // The subtype of a collision event is the other object's index.
      const char* other = g_ErrorNeighbours.objectName(subtype);
      // The lookup can yield null for an index, and null must not reach %s, so a placeholder is
      // printed instead.
      std::snprintf(g_name, sizeof g_name, "Collision Event with %s", other != nullptr ? other : "<undefined>");
      break;
    }
    // The key name is inserted as it stands: 13 gives "Keyboard Event for <Enter> Key" and 65
    // gives "Keyboard Event for A-key Key".
    case 5: std::snprintf(g_name, sizeof g_name, "%s%s%s", "Keyboard Event for ", Event_KeyName(subtype), " Key"); break;
    case 6: std::snprintf(g_name, sizeof g_name, "%s%s", "Mouse Event for ", Event_MouseName(subtype)); break;
    case 7:
      // Type 7 covers two groups of subtypes, split at 60: 58 gives "Other Event: Animation
      // Update" and 62 gives "Async Event: HTTP".
      if (subtype >= kAsyncFirst)
        std::snprintf(g_name, sizeof g_name, "Async Event: %s", Event_AsyncName(subtype));
      else
        std::snprintf(g_name, sizeof g_name, "%s%s", "Other Event: ", Event_OtherName(subtype));
      break;
    case 8: return "Draw Event";
    case 9: std::snprintf(g_name, sizeof g_name, "%s%s%s", "Key Press Event for ", Event_KeyName(subtype), " Key"); break;
    case 10:
      std::snprintf(g_name, sizeof g_name, "%s%s%s", "Key Release Event for ", Event_KeyName(subtype), " Key");
      break;
    // An error in these events names them, as it does every other event.
    case 12: return "Clean Up Event";
    case 13: return "Gesture Event";
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
  }
  return g_name;
}
