// IO_InputPlayback: the scripted input recorder (kzc_record_input_playback,
// kzc_save_input_playback, kzc_input_playback). A recording is a byte buffer: a header with the
// version 20817 and the random generator's state, then one frame per step of signed 32-bit values
// (the chosen mouse devices, the keyboard), saved zlib-compressed into the save area. Playing it
// back restores the random state first, so the replay draws the same numbers.
//
// Idle, recording (from StartRecording until Save) or playing (from Start until the data ends).
#pragma once
#include <cstdint>

constexpr int32_t kInputPlaybackVersion = 20817;
// Flags of a recording: what each frame holds.
constexpr int32_t kInputPlaybackDevice0 = 1;
constexpr int32_t kInputPlaybackAllDevices = 2;  // wins over device 0
constexpr int32_t kInputPlaybackKeyboard = 4;

void InputPlayback_StartRecording(int32_t flags);
void InputPlayback_RecordFrame();
void InputPlayback_Save(const char* name);
void InputPlayback_Load(const char* name);
void InputPlayback_Start();
void InputPlayback_PlayFrame();
// From IO_Update after the merge: records or plays one frame.
void InputPlayback_Update();
// Frees the buffers and goes back to idle (the runner's end, tests).
void InputPlayback_Reset();

bool InputPlayback_Playing();
bool InputPlayback_Recording();
int32_t InputPlayback_FrameCount();
int32_t InputPlayback_PlayBuffer();    // buffer index, -1 when none
int32_t InputPlayback_RecordBuffer();  // buffer index, -1 when none

// kzc_record_input_playback, kzc_save_input_playback, kzc_input_playback.
void InitInputPlaybackFunctions();
