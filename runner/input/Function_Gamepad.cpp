// Function_Gamepad: the gamepad builtins over the pad table, and their registrar, which then
// loads the controller-mapping database and starts the controller support.
#include "input/Function_Gamepad.h"

#include <string>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Value.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "input/Gamepad_Mapping.h"

namespace {

// Answers the gamepad script calls by turning the first argument into a slot, fetching that slot's
// record with Gamepad_Get and reading or changing it there. Where a slot has no record, the
// numeric reads give 0. Button and axis reads first pass the script's constant through the slot's
// mapping, and the record then applies its own threshold or dead zone. The mapping builtins work
// either on one pad's mapping or on the shared database. The registrars at the end add the
// functions first, then load the database, then start the controller support.
constexpr const char* kOutOfRange = "device index out of range";

void Number(RValue* result, double d) { RValue_InitReal(result, d); }

// The slot's record for the device argument, or null for a device number outside the table.
CGamepad* Pad(const RValue* args) { return Gamepad_Get(Code_GetArgInt32(args, 0)); }

// The option name only from a string argument; any other kind names no option.
const char* OptionName(const RValue* arg) {
  // The kind is tested before the text is read, so a number passed as a name is not taken for
  // text. The null returned instead matches no option in FindOption.
  return RValue_GetKind(arg) == kKindString ? RValue_GetStringText(arg) : nullptr;
}

void F_IsSupported(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Number(result, Gamepad_HasXInput() ? 1 : 0); }

void F_GetDeviceCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Number(result, g_GamepadCount); }

void F_IsConnected(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  // A slot outside the table and a slot without a record both read as not connected, since
  // Gamepad_Get gives null for either.
  Number(result, pad != nullptr && pad->IsConnected() ? 1 : 0);
}

void F_GetDescription(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Code_InitString(result, pad != nullptr ? pad->GetDescription() : "");
}

void F_GetButtonThreshold(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Number(result, pad != nullptr ? pad->m_buttonThreshold : 0.0);
}

void F_SetButtonThreshold(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The result is set before the checks so that the early returns below still hand the script a 0.
  Number(result, 0);
  CGamepad* pad = Pad(args);
  if (pad == nullptr) return;
  const double threshold = Code_GetArgReal(args, 1);
  // Both ends are accepted: 0 and 1 are stored, while 1.01 is reported and leaves the earlier
  // threshold in place.
  if (threshold < 0.0 || threshold > 1.0) {
    Code_ReportError("Button threshold is outside the accepted range");
    return;
  }
  pad->m_buttonThreshold = float(threshold);
}

void F_GetAxisDeadzone(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Number(result, pad != nullptr ? pad->m_axisDeadZone : 0.0);
}

void F_SetAxisDeadzone(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, 0);
  CGamepad* pad = Pad(args);
  if (pad == nullptr) return;
  const double deadZone = Code_GetArgReal(args, 1);
  // The range matches what GetAxisValue expects, which rescales by one minus this value and treats
  // a dead zone of 1 as a case of its own. A refused value leaves the earlier one in place.
  if (deadZone < 0.0 || deadZone > 1.0) {
    Code_ReportError("Axis dead zone is outside the accepted range");
    return;
  }
  pad->m_axisDeadZone = float(deadZone);
}

void F_ButtonCount(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Number(result, pad != nullptr ? pad->ButtonCount() : 0);
}

// The four button reads: the button argument through the slot's constant table.
template <double (*Read)(const CGamepad*, int32_t)>
void F_Button(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  const int32_t slot = Code_GetArgInt32(args, 0);
  const CGamepad* pad = Gamepad_Get(slot);
  // The mapping is kept per slot, so the slot number is needed here as well as the record. The
  // button argument is read only when the slot has a record.
  Number(result, pad != nullptr ? Read(pad, Gamepad_MapButton(slot, Code_GetArgInt32(args, 1))) : 0.0);
}
// These readers share one signature so that each can be the template argument of F_Button. The
// first three turn the record's yes or no into 1 or 0.
double ReadDown(const CGamepad* p, int32_t i) { return p->ButtonDown(i) ? 1 : 0; }
double ReadPressed(const CGamepad* p, int32_t i) { return p->ButtonPressed(i) ? 1 : 0; }
double ReadReleased(const CGamepad* p, int32_t i) { return p->ButtonReleased(i) ? 1 : 0; }
// Unlike the other three, this gives the analogue amount and ignores the button threshold: a
// trigger at 0.3 reads 0.3 even with a threshold of 0.5.
double ReadValue(const CGamepad* p, int32_t i) { return p->GetButtonValue(i); }

void F_AxisCount(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Number(result, pad != nullptr ? pad->AxisCount() : 0);
}

void F_AxisValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  const int32_t slot = Code_GetArgInt32(args, 0);
  const CGamepad* pad = Gamepad_Get(slot);
  // The mapped index is handed over whole, because GetAxisValue reads flag bits in it that can
  // select a button instead of an axis or flip the sign.
  Number(result, pad != nullptr ? pad->GetAxisValue(Gamepad_MapAxis(slot, Code_GetArgInt32(args, 1))) : 0.0);
}

void F_HatValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  const CGamepad* pad = Pad(args);
  // The hat bits pass through uint32_t so that a value with the top bit set reaches the script as
  // a positive number: -1 would become 4294967295. The hat index is not mapped; GetHatValue gives
  // 0 for one out of range.
  Number(result, pad != nullptr ? double(uint32_t(pad->GetHatValue(Code_GetArgInt32(args, 1)))) : 0.0);
}

void F_HatCount(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  Number(result, pad != nullptr ? pad->HatCount() : 0);
}

void F_RemoveMapping(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Only this pad lets go of its mapping. The result is not written.
  if (CGamepad* pad = Pad(args)) pad->RemoveMapping();
}

void F_TestMapping(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The text is tried on this pad alone and is not added to the database. If it does not parse,
  // the pad is left without a mapping, because TestMapping drops the old one first.
  if (CGamepad* pad = Pad(args)) pad->TestMapping(Code_GetArgString(args, 1));
}

void F_GetMapping(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  if (pad == nullptr) {
    Code_InitString(result, kOutOfRange);
    return;
  }
  // The string returned by GetMappingString is a temporary that lives until the end of this
  // statement, so its c_str() stays valid during the call. Splitting the expression would need a
  // named string.
  Code_InitString(result, pad->GetMapping() != nullptr ? pad->GetMappingString().c_str() : "no mapping");
}

void F_GetGuid(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CGamepad* pad = Pad(args);
  if (pad == nullptr) {
    Code_InitString(result, kOutOfRange);
    return;
  }
  // A pad without an identity answers "none", which a script can tell apart from the out of range
  // text above.
  Code_InitString(result, pad->GetGUID() != nullptr ? pad->GetGUID() : "none");
}

void F_SetVibration(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  Number(result, 0);
  // Values are passed as given, and SetVibration limits them to 0 to 1, so a script asking for 1.5
  // gets full strength.
  if (CGamepad* pad = Pad(args)) pad->SetVibration(float(Code_GetArgReal(args, 1)), float(Code_GetArgReal(args, 2)));
}

void F_AddMappingFromString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* text = Code_GetArgString(args, 0);
  // A parsed mapping is handed on to the database; a text that cannot be parsed changes nothing
  // there and is only reported. The null check protects the %s in the message.
  if (GamepadMapping* m = GamepadMapping_Parse(text)) GamepadMapping_Add(m);
  else OutputConsole->Output("Unable to parse mapping string - %s\n", text != nullptr ? text : "");
}

void F_AddMappingFromFile(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, GamepadMapping_LoadFile(Code_GetArgString(args, 0)));
}

void F_GetHardwareMappings(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  std::string all;
  // Walks the linked database from its head. Each mapping ends with a newline, the last one too,
  // and an empty database gives an empty string.
  for (const GamepadMapping* m = GamepadMapping_Database(); m != nullptr; m = m->next) {
    all += m->ToString();
    all += '\n';
  }
  Code_InitString(result, all.c_str());
}

// Pads of this platform have no light: the colour goes nowhere.
void SetPadColour(int32_t /*slot*/, uint32_t /*colour*/) {}

void F_SetColour(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  Number(result, 0);
  const int32_t slot = Code_GetArgInt32(args, 0);
  if (Gamepad_Get(slot) == nullptr) return;
  // Only the low 24 bits of the colour are kept and bit 24 is then set, so 0xFFFF8040 becomes
  // 0x1FF8040.
  SetPadColour(slot, (Code_GetArgUInt32(args, 1) & 0xFFFFFFu) | 0x1000000u);
}

void F_SetOption(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  const int32_t slot = Code_GetArgInt32(args, 0);
  CGamepad* pad = Gamepad_Get(slot);
  if (pad == nullptr) {
    // This builtin answers with a bool, unlike the other setters, which answer with the number 0.
    RValue_InitBool(result, false);
    return;
  }
  const char* name = OptionName(&args[1]);
  // The value argument is passed as an RValue, so an option can hold a value of whatever kind the
  // script gives. A name that is not a string arrives as null and makes SetOption return false.
  const bool set = pad->SetOption(name, &args[2]);
  if (!set) OutputConsole->Output("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "", slot);
  RValue_InitBool(result, set);
}

void F_GetOption(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Gamepad_WarnNoXInput();
  const int32_t slot = Code_GetArgInt32(args, 0);
  CGamepad* pad = Gamepad_Get(slot);
  // With no pad, as with an unknown option below, the result stays as the caller set it up.
  if (pad == nullptr) return;
  const char* name = OptionName(&args[1]);
  if (const GamepadOption* o = pad->FindOption(name)) {
    // The script gets a copy, and the pad keeps its own value, which SetOption frees when it is
    // replaced.
    RValue_InitCopy(result, &o->value);
    return;
  }
  OutputConsole->Output("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "", slot);
}

}  // namespace

void Gamepad_RegisterBuiltins() {
  // The functions go in before the support starts; callers that need something between the two
  // steps can call the halves themselves.
  Gamepad_AddBuiltins();
  Gamepad_StartSupport();
}

void Gamepad_AddBuiltins() {
  Function_Add("gamepad_is_supported", F_IsSupported, 0, true);
  Function_Add("gamepad_get_device_count", F_GetDeviceCount, 0, true);
  Function_Add("gamepad_is_connected", F_IsConnected, 1, true);
  Function_Add("gamepad_get_description", F_GetDescription, 1, true);
  Function_Add("gamepad_get_button_threshold", F_GetButtonThreshold, 1, true);
  Function_Add("gamepad_set_button_threshold", F_SetButtonThreshold, 2, true);
  Function_Add("gamepad_get_axis_deadzone", F_GetAxisDeadzone, 1, true);
  Function_Add("gamepad_set_axis_deadzone", F_SetAxisDeadzone, 2, true);
  Function_Add("gamepad_button_count", F_ButtonCount, 1, true);
  Function_Add("gamepad_button_check", F_Button<ReadDown>, 2, true);
  Function_Add("gamepad_button_check_pressed", F_Button<ReadPressed>, 2, true);
  Function_Add("gamepad_button_check_released", F_Button<ReadReleased>, 2, true);
  Function_Add("gamepad_button_value", F_Button<ReadValue>, 2, true);
  Function_Add("gamepad_axis_count", F_AxisCount, 1, true);
  Function_Add("gamepad_axis_value", F_AxisValue, 2, true);
  Function_Add("gamepad_hat_value", F_HatValue, 2, true);
  Function_Add("gamepad_hat_count", F_HatCount, 1, true);
  Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1, true);
  Function_Add("gamepad_test_mapping", F_TestMapping, 2, true);
  Function_Add("gamepad_get_mapping", F_GetMapping, 1, true);
  Function_Add("gamepad_get_guid", F_GetGuid, 1, true);
  Function_Add("gamepad_set_vibration", F_SetVibration, 3, true);
  Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1, true);
  Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1, true);
  Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0, true);
  Function_Add("gamepad_set_color", F_SetColour, 2, true);
  // Both spellings lead to the same routine.
  Function_Add("gamepad_set_colour", F_SetColour, 2, true);
  Function_Add("gamepad_set_option", F_SetOption, 3, true);
  Function_Add("gamepad_get_option", F_GetOption, 2, true);
}

void Gamepad_StartSupport() {
  // The database is loaded first because AssignGUID looks up a pad's mapping only once, when it is
  // called. A pad identified before the load would miss the mappings it brings.
  GamepadMapping_LoadAtStart();
  Gamepad_LoadXInput();
}
