// Audio_SampleStream: float sample streams fed from another thread, queued at the frame tick.
//
// Between calls: a stream's queue exists from the first pass that had samples for it until it is
// closed; only the main thread touches queues, other threads only the waiting samples (under the lock).
#include "audio/Audio_SampleStream.h"

#include <memory>
#include <vector>

#include "audio/Audio_BufferSound.h"
#include "audio/Audio_Main.h"
#include "core/Mutex.h"

namespace {

// Bounds the samples kept while no frame tick queues them (a game that stopped ticking audio).
constexpr int32_t kSampleStreamMaxWaitSeconds = 2;

struct SampleStream {
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t queue = -1;          // main thread
  std::vector<float> waiting;  // under the lock
};

Mutex g_streamMutex;
Mutex* StreamMutex() { return Mutex_EnsureCreated(&g_streamMutex, "SampleStreamMutex"); }
std::vector<std::unique_ptr<SampleStream>> g_sampleStreams;  // a handle is an index; closed entries are null

}  // namespace

int32_t Audio_OpenSampleStream(int32_t rate, int32_t channels) {
  if (!Audio_IsOn() || rate <= 0 || (channels != 1 && channels != 2)) return -1;
  MutexLock hold(StreamMutex());
  auto stream = std::make_unique<SampleStream>();
  stream->rate = rate;
  stream->channels = channels;
  for (size_t i = 0; i < g_sampleStreams.size(); ++i)
    if (g_sampleStreams[i] == nullptr) {
      g_sampleStreams[i] = std::move(stream);
      return int32_t(i);
    }
  g_sampleStreams.push_back(std::move(stream));
  return int32_t(g_sampleStreams.size() - 1);
}

void Audio_PushSamples(int32_t stream, const float* samples, int32_t frames) {
  if (samples == nullptr || frames <= 0) return;
  MutexLock hold(StreamMutex());
  if (stream < 0 || size_t(stream) >= g_sampleStreams.size() || g_sampleStreams[size_t(stream)] == nullptr) return;
  SampleStream& s = *g_sampleStreams[size_t(stream)];
  const size_t limit = size_t(s.rate) * size_t(s.channels) * kSampleStreamMaxWaitSeconds;
  const size_t count = size_t(frames) * size_t(s.channels);
  if (s.waiting.size() + count > limit) return;
  s.waiting.insert(s.waiting.end(), samples, samples + count);
}

void Audio_CloseSampleStream(int32_t stream) {
  std::unique_ptr<SampleStream> closed;
  {
    MutexLock hold(StreamMutex());
    if (stream < 0 || size_t(stream) >= g_sampleStreams.size()) return;
    closed = std::move(g_sampleStreams[size_t(stream)]);
  }
  if (closed != nullptr && closed->queue >= 0) Audio_FreePlayQueue(closed->queue);
}

void Audio_SampleStreamPass() {
  std::vector<float> block;
  for (size_t i = 0;; ++i) {
    SampleStream* s = nullptr;
    {
      MutexLock hold(StreamMutex());
      if (i >= g_sampleStreams.size()) break;
      s = g_sampleStreams[i].get();
      if (s == nullptr || s->waiting.empty()) continue;
      block.swap(s->waiting);
      s->waiting.clear();
    }
    // Only the main thread closes streams, so s stays valid outside the lock.
    if (s->queue < 0) s->queue = Audio_CreateSampleQueue(s->rate, s->channels);
    if (s->queue >= 0) Audio_QueueSamples(s->queue, block.data(), int32_t(block.size() / size_t(s->channels)));
    block.clear();
  }
}

void Audio_ForgetSampleStreams() {
  MutexLock hold(StreamMutex());
  g_sampleStreams.clear();
}
