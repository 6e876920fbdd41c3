// EndOfPlayback: the end-of-playback manager and its Audio Playback Ended events.
#include "audio/EndOfPlayback.h"

#include <algorithm>

#include "audio/Audio_Main.h"
#include "data/Http_Request.h"
#include "library/DS_Map.h"

EndOfPlaybackManager& EndOfPlayback() {
  static EndOfPlaybackManager manager;
  return manager;
}

EndOfPlaybackManager::EndOfPlaybackManager() { Mutex_Create(&m_lock, "EndOfPlaybackManager Mutex"); }
EndOfPlaybackManager::~EndOfPlaybackManager() { Mutex_Destroy(&m_lock); }

int32_t EndOfPlaybackManager::EndedCount(uint32_t name) const {
  return static_cast<int32_t>(std::count(m_ended.begin(), m_ended.end(), name));
}

void EndOfPlaybackManager::AddPlayback(int32_t sourceIndex, int32_t voiceId, int32_t soundId, bool streamFed) {
  const uint32_t name = Audio_GetSourceName(sourceIndex);
  MutexLock hold(&m_lock);
  m_playbacks[name].push_back({voiceId, soundId, 0, uint8_t(streamFed ? 1 : 0)});
}

void EndOfPlaybackManager::StreamEnded(int32_t sourceIndex) {
  const uint32_t name = Audio_GetSourceName(sourceIndex);
  MutexLock hold(&m_lock);
  if (EndedCount(name) < static_cast<int32_t>(m_playbacks[name].size())) m_ended.push_back(name);
}

void EndOfPlaybackManager::MarkStopped(int32_t sourceIndex) {
  const uint32_t name = Audio_GetSourceName(sourceIndex);
  MutexLock hold(&m_lock);
  std::deque<EndOfPlaybackEntry>& queue = m_playbacks[name];
  // Older playbacks of the source already have their ends queued: only the newest can be this one.
  if (EndedCount(name) < static_cast<int32_t>(queue.size())) {
    queue.back().wasStopped = 1;
    m_ended.push_back(name);
  }
}

void EndOfPlaybackManager::SourcesEnded(const std::vector<uint32_t>& sourceNames) {
  MutexLock hold(&m_lock);
  for (uint32_t name : sourceNames) {
    // A stop already counted this end, or the source has no playback (a queue voice). A source
    // that runs dry while its stream plays on has not ended: the stream player reports its end.
    const std::deque<EndOfPlaybackEntry>& queue = m_playbacks[name];
    const int32_t ended = EndedCount(name);
    if (ended < static_cast<int32_t>(queue.size()) && !queue[size_t(ended)].streamFed) m_ended.push_back(name);
  }
}

void EndOfPlaybackManager::Update() {
  {
    MutexLock hold(&m_lock);
    while (!m_ended.empty()) {
      std::deque<EndOfPlaybackEntry>& queue = m_playbacks[m_ended.front()];
      m_finished.push_back(queue.front());
      queue.pop_front();
      m_ended.pop_front();
    }
  }
  while (!m_finished.empty()) {
    const EndOfPlaybackEntry e = m_finished.front();
    const int32_t map = DsMap_CreateFromPairs(3, "sound_id", static_cast<double>(e.voiceId), nullptr, "asset_id",
                                              static_cast<double>(e.soundId), nullptr, "was_stopped",
                                              static_cast<double>(e.wasStopped), nullptr);
    Async_PostEvent(map, kEventAudioPlaybackEnded);
    m_finished.pop_front();
  }
}

void EndOfPlaybackManager::Clear() {
  MutexLock hold(&m_lock);
  for (auto& [name, queue] : m_playbacks) {
    for (EndOfPlaybackEntry& e : queue) {
      e.wasStopped = 1;
      m_finished.push_back(e);
    }
  }
  m_playbacks.clear();
  m_ended.clear();
}
