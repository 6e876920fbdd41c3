// Camera_Function: the camera_* and view_* builtins.
#pragma once

// Registers the 34 camera and 14 view builtins; the runner's early initialisation calls it once,
// before the game data is read.
void Camera_RegisterBuiltins();
