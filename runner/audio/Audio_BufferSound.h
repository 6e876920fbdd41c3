// Audio_BufferSound: sounds made at run time from the bytes of a byte buffer (played in place), and
// play queues that play such sounds one after another on one voice, reporting each finished buffer
// with an Audio Playback event.
#pragma once
#include <cstdint>

class CNoise;

constexpr int32_t kEventAudioPlayback = 74;

// Each returns its id, or -1 after printing (or raising, for format and channel values) why not.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
// 1, or 0 when there is no such buffer sound.
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
// The queue voice's id, or -1.
int32_t Audio_QueueSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length);
// 1, or 0 when there is no such queue.
int32_t Audio_FreePlayQueue(int32_t id);
// Unqueues the voice's processed buffers, frees their buffer sounds and posts one event for each.
void Audio_ProcessQueueBuffers(CNoise* voice, int32_t queueId, int32_t shutdown);
// Sample queues: play queues of blocks of float samples that the engine copies and owns (a video's
// sound), at `rate` (clamped to 1000..48000) in 1 or 2 channels. They play as soon as a block is
// queued (again after running dry), and a played block is deleted at the queue pass without an
// Audio Playback event. Audio_FreePlayQueue frees them too.
int32_t Audio_CreateSampleQueue(int32_t rate, int32_t channels);  // the queue id, or -1
// False when audio is off, the id is no sample queue's or no voice is free.
bool Audio_QueueSamples(int32_t queueId, const float* samples, int32_t frames);
// The queue pass of the frame tick.
void Audio_QueuePass();
// Shut-down: every buffer sound gives its byte buffer back before the tables are emptied.
void Audio_FreeAllBufferSounds();
