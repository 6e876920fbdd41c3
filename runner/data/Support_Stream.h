// Support_Stream: ByteStream, a growable little-endian byte stream with one cursor (the text forms of
// the data structures, hexadecimal text) and the inflation of zlib blocks into a stream.
//
// Reads never pass the capacity: a fixed-size read with fewer bytes left than it needs gives 0 and
// leaves the cursor where it was.
#pragma once
#include <cstdint>

class ByteStream {
 public:
  ByteStream() = default;
  ~ByteStream() { Free(); }
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  void Init(int64_t capacity);
  // A stream over someone else's bytes: never freed or grown (writes past the end then fail).
  void View(const void* bytes, int64_t size);
  void Free();
  void FromHex(const char* text);
  // The bytes before the cursor as upper-case hex in a new memory-manager text; null at cursor 0.
  char* ToHex() const;
  int64_t WriteBytes(const void* bytes, int64_t count);
  void WriteInt(uint32_t v);
  void WriteInt64(uint64_t v);
  void WriteDouble(double v);
  void WriteString(const char* text);
  int64_t ReadBytes(void* target, int64_t count);
  uint32_t ReadInt();
  uint64_t ReadInt64();
  double ReadDouble();
  // A new memory-manager text, or null for length 0.
  char* ReadString();
  int64_t Seek(int64_t offset, int32_t origin);
  // zlib-inflates from the cursor into target (appending); 0 at the end of the stream, else the
  // zlib error (-3 data, -4 memory). Output beyond `limit` bytes is a data error.
  int32_t Inflate(ByteStream* target, int64_t limit);

  bool m_notOwner = false;
  int64_t m_capacity = 0;
  int64_t m_cursor = 0;
  uint8_t* m_data = nullptr;

 private:
  bool Reserve(int64_t n);  // room for n bytes at the cursor
  void WriteFixed(const void* bytes, int32_t n);
  bool ReadFixed(void* out, int32_t n);
};

// Inflates the block at the source's cursor (u32 length, then that many bytes; length 0: the whole
// source) into a new stream with the cursor at 0, which the caller deletes; null on an error.
ByteStream* ZDecompressStream(ByteStream* source);
