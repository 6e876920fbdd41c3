// EndOfPlayback: joins what the play path, the stop path and the mixer know about the end of each
// playback, and turns every registered playback into exactly one Audio Playback Ended event.
//
// Invariant (under "EndOfPlaybackManager Mutex"): for every source name, its occurrences in the
// ended list are at most the length of its playbacks queue; each occurrence stands for the oldest
// playbacks of that source, in order.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "core/Mutex.h"

// The asynchronous event of an ended playback.
constexpr int32_t kEventAudioPlaybackEnded = 80;

struct EndOfPlaybackEntry {
  int32_t voiceId;
  int32_t soundId;
  uint8_t wasStopped;
  uint8_t streamFed;  // its source is fed by a stream: the stream's end, not a dry-out, ends it
};

class EndOfPlaybackManager {
 public:
  EndOfPlaybackManager();
  ~EndOfPlaybackManager();
  EndOfPlaybackManager(const EndOfPlaybackManager&) = delete;
  EndOfPlaybackManager& operator=(const EndOfPlaybackManager&) = delete;

  // Main thread: a voice started on the source of that index.
  void AddPlayback(int32_t sourceIndex, int32_t voiceId, int32_t soundId, bool streamFed = false);
  // Main thread: the newest playback of the source was stopped (unless its end is known already).
  void MarkStopped(int32_t sourceIndex);
  // Device thread, after the mixer released its lock: sources that ran out and stopped.
  void SourcesEnded(const std::vector<uint32_t>& sourceNames);
  // Main thread: the stream feeding the source's oldest unreported playback has ended.
  void StreamEnded(int32_t sourceIndex);
  // Main thread, first thing every audio frame: posts one event per finished playback.
  void Update();
  // Main thread, when the sources are rebuilt: every playback not yet reported ends as stopped.
  void Clear();

 private:
  int32_t EndedCount(uint32_t name) const;

  std::map<uint32_t, std::deque<EndOfPlaybackEntry>> m_playbacks;
  std::deque<uint32_t> m_ended;
  std::deque<EndOfPlaybackEntry> m_finished;  // main thread only
  Mutex m_lock;                               // "EndOfPlaybackManager Mutex"
};

// The one manager of the process.
EndOfPlaybackManager& EndOfPlayback();
