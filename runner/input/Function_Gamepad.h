// Function_Gamepad: the gamepad builtins (gamepad_*): pad queries and settings by slot number,
// the mapping builtins over the controller-mapping database, and their registrar.
#pragma once

// Registers the 29 builtins, then loads the mapping database and starts the controller support.
void Gamepad_RegisterBuiltins();
// The two halves: the builtins alone, and the mapping database's load with the controller support.
void Gamepad_AddBuiltins();
void Gamepad_StartSupport();
