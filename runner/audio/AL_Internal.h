// AL_Internal: what the AL layer's files share: the scoped hold of the current context's lock.
#pragma once
#include "audio/AL.h"

namespace al {

// Holds the current context's lock ("ALC") for its scope; empty (false) without a context.
class ContextLock {
 public:
  ContextLock() : m_context(CurrentALContext()) {
    if (m_context != nullptr) Mutex_Lock(&m_context->lock);
  }
  ~ContextLock() {
    if (m_context != nullptr) Mutex_Unlock(&m_context->lock);
  }
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;
  explicit operator bool() const { return m_context != nullptr; }
  ALCcontext* operator->() const { return m_context; }
  ALCcontext* get() const { return m_context; }

 private:
  ALCcontext* m_context;
};

// A frame count from seconds or samples, truncated toward zero: negatives and NaN read as the
// largest count, as an unsigned 32-bit conversion of them would.
inline uint32_t FramesFrom(double value) {
  if (!(value >= 0)) return 0xFFFFFFFFu;
  return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace al
