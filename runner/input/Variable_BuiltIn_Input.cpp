// Variable_BuiltIn_Input: getters and setters of the input variables, over IO_Main's tables.
#include "input/Variable_BuiltIn_Input.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/Value.h"
#include "core/Variable_BuiltIn.h"
#include "input/IO_Main.h"
#include "library/UTF8_Text.h"

namespace {

constexpr int32_t kMouseDevice = 0;     // the variables read the first mouse
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool Number(RValue* result, double d) {
  RValue_InitReal(result, d);
  return true;
}
// Halves to even, as the default rounding mode does.
int32_t Rounded(const RValue* v) { return static_cast<int32_t>(std::nearbyint(RValue_AsReal(v))); }

// The mouse's room position: device 0 mapped through the views.
bool GV_MouseX(CInstance*, int32_t, RValue* result) { return Number(result, Mouse_GetRoomX(0)); }
bool GV_MouseY(CInstance*, int32_t, RValue* result) { return Number(result, Mouse_GetRoomY(0)); }

// Buttons other than 1 to 5 are not stored (IO_SetMouseButton keeps the one held).
bool GV_MouseButton(CInstance*, int32_t, RValue* result) { return Number(result, IO_GetMouseButton(kMouseDevice)); }
bool SV_MouseButton(CInstance*, int32_t, RValue* value) {
  IO_SetMouseButton(Rounded(value), kMouseDevice);
  return true;
}
bool GV_MouseLastbutton(CInstance*, int32_t, RValue* result) {
  return Number(result, IO_GetMouseLastButton(kMouseDevice));
}
bool SV_MouseLastbutton(CInstance*, int32_t, RValue* value) {
  IO_SetMouseLastButton(Rounded(value), kMouseDevice);
  return true;
}

// Codes of 256 and more leave the held key as it was.
bool GV_KeyboardKey(CInstance*, int32_t, RValue* result) { return Number(result, IO_GetKeyboardKey()); }
bool SV_KeyboardKey(CInstance*, int32_t, RValue* value) {
  IO_SetKeyboardKey(Rounded(value));
  return true;
}
bool GV_KeyboardLastkey(CInstance*, int32_t, RValue* result) { return Number(result, IO_GetLastKey()); }
bool SV_KeyboardLastkey(CInstance*, int32_t, RValue* value) {
  IO_SetLastKey(Rounded(value));
  return true;
}

// One character as UTF-8 (the empty string for code 0 or a value that names no character).
bool GV_KeyboardLastchar(CInstance*, int32_t, RValue* result) {
  const uint32_t code = IO_GetLastChar();
  char text[8] = {};
  if (code > 0 && code <= kMaxCodePoint) {
    char* cursor = text;
    UTF8_PutChar(&cursor, code);
    *cursor = 0;
  }
  Code_InitString(result, text);
  return true;
}
// A string's first character becomes the last character (a whole code point, not its first
// byte: a byte of a longer character names no character); other kinds are ignored.
bool SV_KeyboardLastchar(CInstance*, int32_t, RValue* value) {
  if (RValue_GetKind(value) != kKindString) return true;
  const char* text = RValue_GetStringText(value);
  IO_SetLastChar(text != nullptr && *text != 0 ? UTF8_GetChar(&text) : 0);
  return true;
}

bool GV_KeyboardString(CInstance*, int32_t, RValue* result) {
  Code_InitString(result, IO_GetKeyboardString());
  return true;
}
// A written text keeps its first kIOKeyboardStringMax characters; other kinds empty it.
bool SV_KeyboardString(CInstance*, int32_t, RValue* value) {
  IO_SetKeyboardString(RValue_GetKind(value) == kKindString ? RValue_StringText(value) : nullptr);
  return true;
}

}  // namespace

void BuiltinVar_AddInputVariables() {
  BuiltinVar_Add("mouse_x", GV_MouseX, nullptr, false);
  BuiltinVar_Add("mouse_y", GV_MouseY, nullptr, false);
  BuiltinVar_Add("mouse_button", GV_MouseButton, SV_MouseButton, false);
  BuiltinVar_Add("mouse_lastbutton", GV_MouseLastbutton, SV_MouseLastbutton, false);
  BuiltinVar_Add("keyboard_key", GV_KeyboardKey, SV_KeyboardKey, false);
  BuiltinVar_Add("keyboard_lastkey", GV_KeyboardLastkey, SV_KeyboardLastkey, false);
  BuiltinVar_Add("keyboard_lastchar", GV_KeyboardLastchar, SV_KeyboardLastchar, false);
  BuiltinVar_Add("keyboard_string", GV_KeyboardString, SV_KeyboardString, false);
}
