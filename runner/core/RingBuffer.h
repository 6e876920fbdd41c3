// RingBuffer: the byte ring that carries captured audio from the capture thread to the
// audio builtins; one writer and one reader, serialised by the ring's lock.
//
// Invariant: one byte always stays free, so readable + writable = size - 1.
#pragma once
#include <cstdint>

#include "core/Mutex.h"

class RingBuffer {
 public:
  bool Create(uint64_t size);
  void Destroy();
  int32_t GetReadable();
  int32_t GetWritable();
  // Copy at most count bytes; return the number copied.
  int32_t Read(void* out, int32_t count);
  int32_t Write(const void* in, int32_t count);

 private:
  int32_t ReadableLocked() const;
  int32_t WritableLocked() const;

  Mutex m_lock;  // "TdRingBufferMutex"
  uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
  int32_t m_read = 0;
  int32_t m_write = 0;
};
