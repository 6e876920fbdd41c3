// RingBuffer: reads and writes that wrap at the end of the data.
#include "core/RingBuffer.h"

#include <cstring>

#include "core/Memory_Manager.h"

namespace {
// A circular byte buffer guarded by a mutex. m_read and m_write are offsets into the data: Write
// advances one, Read the other, and equal offsets mean empty. Neither call waits for data or room;
// each moves what it can and returns that count.
constexpr const char* kSourcePath = "core/RingBuffer.cpp";
}

bool RingBuffer::Create(uint64_t size) {
  m_data = static_cast<uint8_t*>(MemoryManager::Alloc(size, kSourcePath, __LINE__, true));
  m_size = size;
  m_read = m_write = 0;
  return Mutex_Create(&m_lock, "TdRingBufferMutex");
}

void RingBuffer::Destroy() {
  if (m_data != nullptr) MemoryManager::Free(m_data);
  m_data = nullptr;
  m_size = 0;
  m_read = m_write = 0;
  if (m_lock.native != nullptr) Mutex_Destroy(&m_lock);
}

int32_t RingBuffer::ReadableLocked() const {
  // An empty allocation holds nothing, and the modulo below would divide by zero.
  if (m_size == 0) return 0;
  // Adding m_size first keeps the unsigned difference from going below zero: size 16, write 2,
  // read 14 gives 4.
  return static_cast<int32_t>((m_size + static_cast<uint64_t>(m_write) - static_cast<uint64_t>(m_read)) % m_size);
}

int32_t RingBuffer::WritableLocked() const {
  if (m_size == 0) return 0;
  // One byte stays unused, or a full buffer would look empty. Size 16 holds at most 15 bytes.
  return static_cast<int32_t>((m_size + static_cast<uint64_t>(m_read) - static_cast<uint64_t>(m_write) - 1) % m_size);
}

int32_t RingBuffer::GetReadable() {
  MutexLock hold(&m_lock);
  return ReadableLocked();
}

int32_t RingBuffer::GetWritable() {
  MutexLock hold(&m_lock);
  return WritableLocked();
}

int32_t RingBuffer::Read(void* out, int32_t count) {
  int32_t n = GetReadable();
  if (count < n) n = count;
  if (n <= 0) return 0;
  MutexLock hold(&m_lock);
  auto* dst = static_cast<uint8_t*>(out);
  // With size 16, m_read 14 and n 6, two bytes come from the end and four from the start, leaving
  // m_read at 4.
  int32_t first = static_cast<int32_t>(m_size) - m_read;
  if (first > n) first = n;
  std::memcpy(dst, m_data + m_read, static_cast<size_t>(first));
  std::memcpy(dst + first, m_data, static_cast<size_t>(n - first));
  m_read = static_cast<int32_t>((static_cast<uint64_t>(m_read) + static_cast<uint64_t>(n)) % m_size);
  return n;
}

int32_t RingBuffer::Write(const void* in, int32_t count) {
  int32_t n = GetWritable();
  // Bytes beyond the free room are not taken, so the caller must check the returned count.
  if (count < n) n = count;
  if (n <= 0) return 0;
  MutexLock hold(&m_lock);
  const auto* src = static_cast<const uint8_t*>(in);
  int32_t first = static_cast<int32_t>(m_size) - m_write;
  if (first > n) first = n;
  std::memcpy(m_data + m_write, src, static_cast<size_t>(first));
  std::memcpy(m_data, src + first, static_cast<size_t>(n - first));
  m_write = static_cast<int32_t>((static_cast<uint64_t>(m_write) + static_cast<uint64_t>(n)) % m_size);
  return n;
}
