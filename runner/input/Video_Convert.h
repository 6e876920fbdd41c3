// Video_Convert: YUY2 (YUYV422) samples to RGBA frames with the ITU-R BT.601 studio-range
// integer conversion the video player uses for every frame.
#pragma once
#include <cstddef>
#include <cstdint>

// Converts `height` rows of the sample (each row `stride` bytes after the previous one) into
// width x height RGBA pixels, rows with no gap. Each row holds width / 2 groups (Y0, U, Y1, V), each
// written as two pixels; the conversion stops at the first group that would end beyond `length`,
// leaving the rest of the frame as it was. C = Y - 16, D = U - 128, E = V - 128;
// R = (298 C + 409 E + 128) / 256, G = (298 C - 100 D - 208 E + 128) / 256, B = (298 C + 516 D + 128) / 256,
// each clamped to 0..255; A = 255.
void Video_ConvertYUY2(const uint8_t* sample, size_t length, size_t stride, uint32_t width, uint32_t height,
                       uint8_t* rgba);
