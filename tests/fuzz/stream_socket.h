// Fuzz helper: a socket layer with one make-believe TCP connection whose reads serve the fuzz
// bytes in chunks of a chosen size, then "would block" (or the peer's close). Writes are taken
// whole and kept for the target to look at; connects succeed at once; every wait returns ready.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace fuzz_stream {

struct StreamState {
  std::string input;        // what the peer sends
  size_t at = 0;
  size_t chunk = 1;         // bytes per read
  bool closeAtEnd = false;  // after the input: the peer's close instead of "would block"
  std::string written;      // everything the runner sent
  int32_t lastError = 0;
};
inline StreamState g_stream;

constexpr plat::SocketHandle kHandle = 7;

inline const plat::SocketOps& StreamOps() {
  static const plat::SocketOps ops = [] {
    plat::SocketOps o = plat::Socket_NullOps();
    o.create = [](bool datagram) -> plat::SocketHandle { return datagram ? plat::kInvalidSocket : kHandle; };
    o.close = [](plat::SocketHandle) {};
    o.setOption = [](plat::SocketHandle, plat::SocketOption, bool) -> int32_t { return 0; };
    o.setLinger = [](plat::SocketHandle, bool, int32_t) -> int32_t { return 0; };
    o.setTimeout = [](plat::SocketHandle, bool, uint32_t) -> int32_t { return 0; };
    o.setNonBlocking = [](plat::SocketHandle, bool) -> int32_t { return 0; };
    o.connect = [](plat::SocketHandle, uint32_t, uint16_t) -> int32_t { return 0; };
    o.poll = [](plat::SocketPoll* entries, int32_t count, int32_t) -> int32_t {
      for (int32_t i = 0; i < count; ++i) entries[i].ready = entries[i].wanted;
      return count;
    };
    o.pendingError = [](plat::SocketHandle) -> int32_t { return 0; };
    o.bytesAvailable = [](plat::SocketHandle, int32_t* count) -> int32_t {
      const size_t left = g_stream.input.size() - g_stream.at;
      *count = static_cast<int32_t>(left < g_stream.chunk ? left : g_stream.chunk);
      return 0;
    };
    o.recv = [](plat::SocketHandle, void* buffer, int32_t size) -> int32_t {
      size_t n = g_stream.input.size() - g_stream.at;
      if (n == 0) {
        if (g_stream.closeAtEnd) return 0;
        g_stream.lastError = plat::kWsaEWOULDBLOCK;
        return -1;
      }
      if (n > g_stream.chunk) n = g_stream.chunk;
      if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
      std::memcpy(buffer, g_stream.input.data() + g_stream.at, n);
      g_stream.at += n;
      return static_cast<int32_t>(n);
    };
    o.send = [](plat::SocketHandle, const void* data, int32_t size) -> int32_t {
      g_stream.written.append(static_cast<const char*>(data), static_cast<size_t>(size));
      return size;
    };
    o.sendWithin = [](plat::SocketHandle, const void* data, int32_t size, int32_t) -> int32_t {
      g_stream.written.append(static_cast<const char*>(data), static_cast<size_t>(size));
      return size;
    };
    o.lastError = []() -> int32_t { return g_stream.lastError; };
    return o;
  }();
  return ops;
}

// Starts a stream: the first byte of the data picks the read size (its low six bits plus one)
// and whether the peer closes at the end (bit 6); the rest is the input.
inline void Begin(const uint8_t* data, size_t size) {
  g_stream = StreamState{};
  if (size > 0) {
    g_stream.chunk = size_t(data[0] & 0x3F) + 1;
    g_stream.closeAtEnd = (data[0] & 0x40) != 0;
    g_stream.input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  plat::Socket_SetOps(&StreamOps());
}
inline bool Exhausted() { return g_stream.at >= g_stream.input.size(); }

}  // namespace fuzz_stream
