// Function_Gamepad: the gamepad builtins (gamepad_*): pad queries and settings by slot number,
// the mapping builtins over the controller-mapping database, and their registrar.
#pragma once

// Registers the 29 builtins, then loads the mapping database and starts the controller support.
void Gamepad_RegisterBuiltins();
