// Variable_BuiltIn_Input: the builtin global variables over the keyboard and mouse tables
// (mouse_x .. keyboard_string).
#pragma once

// Adds mouse_x, mouse_y, mouse_button, mouse_lastbutton, keyboard_key, keyboard_lastkey,
// keyboard_lastchar and keyboard_string, in that order, at their place among the global variables.
void BuiltinVar_AddInputVariables();
