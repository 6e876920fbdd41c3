// Audio_Record: recording from capture devices: the device list, the recording slots, starting
// and stopping, and the recording pass that turns captured samples into Audio Recording events.
#pragma once
#include <cstdint>

constexpr int32_t kEventAudioRecording = 73;

// Enumerates the capture devices (the list stays empty until then) and returns their number.
int32_t Audio_GetRecorderCount();
// A new ds_map describing the device, or -1.
int32_t Audio_GetRecorderInfo(int32_t index);
// The recording slot's index, or -1.
int32_t Audio_StartRecording(int32_t index);
// 0, or -1 when the slot is not recording. Runs while audio is off too.
int32_t Audio_StopRecording(int32_t index);
// The recording pass of the frame tick.
void Audio_RecordingPass();
// Shut-down: every slot stopped, the table emptied.
void Audio_StopAllRecording();
