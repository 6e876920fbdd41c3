// Window_Splash: the start-up splash, "splash.png" of the game's folder fitted into the back
// buffer with its aspect kept (black bars where the aspects differ).
#pragma once
#include <cstdint>

// Whether the game's folder holds "splash.png".
bool Splash_Exists();
// Draws splash frame `frame` (0 on) into the current frame: the first call reads the image and
// makes its texture; from the second frame on it waits 500 ms after drawing, so that the start-up's
// five frames show the splash for about two seconds. False when the image cannot be read or
// decoded. Frame -1 frees the image's texture.
bool Splash_Draw(int32_t frame);
