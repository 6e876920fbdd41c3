// WebSocket_Frames: WebSocketURL::Parse and WebSocket_EncodeFrame.
#include "net/WebSocket_Frames.h"

#include <cstring>
#include <stdexcept>

#include "platform/tls.h"

namespace {

// Turns a ws/wss URL into host, port, path and a secure flag, and packs one whole payload into a
// single WebSocket frame. The two functions share no state. Parsing walks the text from left to
// right, and a step that fails throws through one helper that quotes the URL. Encoding works out
// the exact size first, so a short buffer is reported before a byte is written.
constexpr int32_t kMaxPort = 65535;
constexpr int64_t kShortLength = 125;     // carried in the second header byte itself
constexpr int64_t kMediumLimit = 65536;   // below it, a 16-bit length follows

[[noreturn]] void Invalid(const char* url) {
  throw std::invalid_argument(std::string("Invalid WebSocket URL '") + url + "'");
}

}  // namespace

WebSocketURL WebSocketURL::Parse(const char* url, bool defaultSecure) {
  if (url == nullptr) url = "";
  const std::string u(url);
  const size_t n = u.size();
  WebSocketURL out;
  out.host.clear();
  out.path.clear();
  size_t hostStart = 0;
  const size_t scheme = n >= 3 ? u.find("://") : std::string::npos;
  if (scheme != std::string::npos) {
    const std::string name = u.substr(0, scheme);
    if (name == "ws")
      out.secure = 0;
    else if (name == "wss")
      out.secure = 1;
    else
      Invalid(url);
    hostStart = scheme + 2;
    while (hostStart < n && u[hostStart] == '/') ++hostStart;
  } else {
    out.secure = defaultSecure ? 1 : 0;
  }
  if (hostStart >= n) Invalid(url);
  size_t hostEnd = u.find_first_of(":/", hostStart);
  if (hostEnd == std::string::npos) hostEnd = n;
  if (hostEnd == hostStart) Invalid(url);
  out.host = u.substr(hostStart, hostEnd - hostStart);
  size_t rest = hostEnd;
  if (rest < n && u[rest] == ':') {
    size_t p = rest + 1;
    int64_t port = 0;
    while (p < n && u[p] >= '0' && u[p] <= '9') {
      port = port * 10 + (u[p] - '0');
      // Checked per digit, so a long run of digits can't overflow and the cast below can't
      // truncate: 65536 is refused at its last digit.
      if (port > kMaxPort) Invalid(url);
      ++p;
    }
    if (p == rest + 1) Invalid(url);
    out.port = static_cast<uint16_t>(port);
    rest = p;
  } else {
    out.port = out.secure ? 443 : 80;
  }
  if (rest < n && u[rest] != '/') Invalid(url);
  out.path = rest < n ? u.substr(rest) : std::string(1, '/');
  return out;
}

bool WebSocket_EncodeFrame(uint8_t* out, int64_t* capacity, const uint8_t* payload, int64_t length, bool mask,
                           bool text) {
  // A 125-byte payload needs 2 header bytes, 126 needs 4 and 65536 needs 10; a mask key adds 4
  // more.
  const int64_t header = (length <= kShortLength ? 2 : length < kMediumLimit ? 4 : 10) + (mask ? 4 : 0);
  const int64_t required = header + length;
  if (*capacity < required) {
    *capacity = required;
    return false;
  }
  uint8_t* p = out;
  *p++ = text ? 0x81 : 0x82;
  const uint8_t maskBit = mask ? 0x80 : 0;
  if (length <= kShortLength) {
    *p++ = static_cast<uint8_t>(maskBit | length);
  } else if (length < kMediumLimit) {
    *p++ = maskBit | 126;
    *p++ = static_cast<uint8_t>(length >> 8);
    *p++ = static_cast<uint8_t>(length);
  } else {
    *p++ = maskBit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift);
  }
  uint8_t key[4] = {0, 0, 0, 0};
  if (mask) {
    // RFC 6455 asks for unpredictable keys, so that a client's bytes cannot be chosen to
    // look like another protocol to a proxy on the way.
    plat::Tls_RandomBytes(key, 4);
    std::memcpy(p, key, 4);
    p += 4;
  }
  if (length > 0) std::memcpy(p, payload, static_cast<size_t>(length));
  // XORs the copy in out, so the caller's payload stays unchanged; the 4 key bytes repeat along
  // it.
  if (mask)
    for (int64_t i = 0; i < length; ++i) p[i] ^= key[i & 3];
  *capacity = required;
  return true;
}
