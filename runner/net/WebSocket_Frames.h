// WebSocket_Frames: the parsed WebSocket URL, the frame encoder of server-side sockets and the
// client interface that ws/wss sockets connect through.
#pragma once
#include <cstdint>
#include <string>

struct WebSocketURL {
  int32_t secure = 0;  // 0 "ws", 1 "wss"
  std::string host;
  uint16_t port = 80;
  std::string path = "/";  // always begins with '/'; query text kept

  // Fills the record from the URL's bytes or throws std::invalid_argument whose text is
  // "Invalid WebSocket URL '<url>'". Without a scheme, secure is defaultSecure.
  static WebSocketURL Parse(const char* url, bool defaultSecure);
};

// One RFC 6455 data frame (FIN, opcode 1 text or 2 binary) carrying the whole payload. When
// *capacity is below the size needed nothing is written, *capacity becomes that size and the
// result is false; otherwise *capacity becomes the bytes written. A mask key, when asked for,
// is random (a client's frames).
bool WebSocket_EncodeFrame(uint8_t* out, int64_t* capacity, const uint8_t* payload, int64_t length, bool mask,
                           bool text);

// A client connection of a ws/wss socket; whole messages in, whole messages out.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  virtual int32_t PollConnect() = 0;  // 1 connected, 0 still connecting, 2 failed
  virtual int32_t WaitForConnect(int32_t timeoutMs) = 0;
  virtual bool Send(const uint8_t* bytes, int32_t length, bool text) = 0;
  // One complete message; the bytes stay valid until the next call.
  virtual bool Receive(const uint8_t** bytes, int32_t* length, bool* text) = 0;
  virtual bool IsClosed() = 0;
};

