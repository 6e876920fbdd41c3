// Audio_SampleStream: sound streams that another thread feeds with float samples (a video's sound):
// the samples wait under a lock until the frame tick's stream pass queues them on the stream's
// sample queue, which plays them through the mixer.
#pragma once
#include <cstdint>

// A stream of interleaved float samples at `rate` in 1 or 2 channels; its handle, or -1 when audio
// is off. Any thread.
int32_t Audio_OpenSampleStream(int32_t rate, int32_t channels);
// Appends samples (copied) to the stream's waiting samples; more than kSampleStreamMaxWaitSeconds
// waiting are dropped (no frame tick takes them). Any thread.
void Audio_PushSamples(int32_t stream, const float* samples, int32_t frames);
// Stops the stream's sound and forgets the stream. Main thread.
void Audio_CloseSampleStream(int32_t stream);
// The frame tick's stream pass: waiting samples go to each stream's sample queue. Main thread.
void Audio_SampleStreamPass();
// Shut-down: every stream is forgotten (its queue goes with the queue table).
void Audio_ForgetSampleStreams();
