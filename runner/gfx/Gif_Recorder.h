// Gif_Recorder: animated GIF recordings built frame by frame from 32-bit pixels, each frame
// with its own 256-colour palette (NeuQuant, or the fixed 8 x 8 x 4 palette) and the loop
// block, written out at once when the recording is finished.
#pragma once
#include <cstddef>
#include <cstdint>

// Fixed palette index of a colour: (R >> 5) x 32 + (G >> 5) x 4 + (B >> 6).
int GifRecorder_FixedIndex(uint8_t red, uint8_t green, uint8_t blue);
// Fixed palette colour of an index.
void GifRecorder_FixedColour(int index, uint8_t* red, uint8_t* green, uint8_t* blue);

// A new recording of width x height (1 to 65535 each); the background is a 0xBBGGRR colour
// when given. Returns its slot, or -1.
int32_t GifRecorder_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background);

// Whether the slot holds an open recording.
bool GifRecorder_Exists(int32_t gif);

// Quantisation: 0 the fixed palette; 1 NeuQuant sampling 1 pixel in 30; 3 every pixel;
// anything else 1 in 10.
constexpr int32_t kGifDefaultQuantisation = 2;
// Appends a frame showing the pixels (words with red in bits 0-7, green 8-15, blue 16-23)
// from (x, y) of a surface of the given size at the frame's top-left corner; the delay is
// in hundredths of a second. -1 for an unknown recording or a frame that cannot be built;
// 0 otherwise, also when there are no pixels (no frame is added then). NeuQuant frames of
// fewer than 503 pixels raise the runtime error "Gif too small".
int32_t GifRecorder_AddFrame(int32_t gif, const uint32_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight,
                             int32_t delay, int32_t x, int32_t y, int32_t quantisation);

// Writes the whole file and frees the recording. The bytes (memory manager) belong to the
// caller. False for an unknown recording.
bool GifRecorder_Finish(int32_t gif, uint8_t** bytes, size_t* size);
// Finishes the recording into a file of the save area: 0, or -1 for an unknown recording
// or a file that could not be written.
int32_t GifRecorder_Save(int32_t gif, const char* name);

// Slots in the recorder table (free ones included).
int32_t GifRecorder_SlotCount();
