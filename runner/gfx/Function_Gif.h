// Function_Gif: the GIF recording builtins (gif_open, gif_add_surface, gif_save,
// gif_save_buffer) over the recorder, which record animated GIF files from surfaces.
#pragma once

// Registers the four builtins; second-generation games only.
void InitGifFunctions(bool secondGeneration);
