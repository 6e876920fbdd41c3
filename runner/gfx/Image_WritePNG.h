// Image_WritePNG: a block of RGBA pixels saved as an 8-bit RGBA PNG file in the save area.
#pragma once
#include <cstdint>

// Pixels are width x height x 4 bytes, rows from the top, each pixel R, G, B, A. The folder
// of the name is created. 1 when the file was written, 0 otherwise.
int write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
