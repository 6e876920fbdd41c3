// Variable_BuiltIn_Instance: the builtin variables that read and write an instance's own state
// (position, motion, alarms, flags, image, path and timeline fields).
#pragma once

// Adds the instance variables to the builtin-variable table, in their fixed order.
void BuiltinVar_RegisterInstanceVariables();
