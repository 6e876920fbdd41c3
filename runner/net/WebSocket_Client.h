// WebSocket_Client: the RFC 6455 client of ws/wss script sockets over the platform socket layer
// (and its TLS layer for wss), with the parsers of the server's answer and frames it runs on.
//
// The client is a non-blocking state machine driven from the main thread by PollConnect,
// WaitForConnect, Send and Receive; nothing runs behind the caller's back. A connection goes
// through the proxy the environment names for it (WebSocket_FindProxy), by an HTTP CONNECT
// tunnel; TLS for wss then runs inside the tunnel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/WebSocket_Frames.h"

// The largest message the client assembles from a server's fragments.
constexpr int64_t kMaxWebSocketClientMessage = 16 * 1024 * 1024;
// The longest answer head (status line and headers) the client waits for.
constexpr int32_t kMaxWebSocketResponseHead = 16384;
// The most of a refused upgrade's body the client reads and prints.
constexpr int32_t kMaxWebSocketErrorBody = 65536;

// The Sec-WebSocket-Accept value of a key.
std::string WebSocket_AcceptFor(const std::string& key);

struct WebSocketResponseHead {
  int32_t status = 0;
  bool upgrade = false;         // "Upgrade: websocket"
  bool connectionUpgrade = false;  // "Connection" lists "upgrade"
  bool acceptMatches = false;   // Sec-WebSocket-Accept answers the key
  int64_t contentLength = -1;   // -1: not given
};
// Parses the answer head at the start of bytes: its length through the blank line when it is
// complete, 0 while it is not, -1 when it is malformed or longer than the limit.
int32_t WebSocket_ParseResponseHead(const uint8_t* bytes, int32_t length, const std::string& key,
                                    WebSocketResponseHead* out);

// Whole messages out of a server's frames: fragments reassembled, control frames reported.
class WebSocketMessageReader {
 public:
  enum Event : int32_t { kNeedMore, kMessage, kPing, kPong, kClose, kError };
  // The next event of the bytes from *offset, which it advances past what it used. A message
  // or ping's bytes stay valid until the next call or until the bytes move.
  Event Next(const uint8_t* data, int64_t length, int64_t* offset, const uint8_t** bytes, int64_t* count, bool* text);
  const char* Error() const { return m_error; }

 private:
  std::vector<uint8_t> m_fragments;
  bool m_inMessage = false;
  bool m_text = false;
  bool m_handedFragments = false;
  const char* m_error = "";
};

// The proxy of a ws (secure false) or wss connection to host, from the environment as the HTTP
// client's transfer library reads it: "no_proxy" (else "NO_PROXY") lists hosts that go direct,
// "*" alone meaning every host (entries are comma or space separated; an entry matches the host
// itself and the names below it, "example.com" and ".example.com" alike, and an IPv4 entry with
// "/bits" the addresses it covers); else wss takes "https_proxy" (else "HTTPS_PROXY"), ws takes
// "http_proxy" (only lower case), and both fall back to "all_proxy" (else "ALL_PROXY"). Empty
// variables count as unset. A proxy is "[http://][user:password@]host[:port][/]", port 1080 when
// not given; other schemes are not taken (error says why).
struct WebSocketProxy {
  bool use = false;        // the connection goes through host:port
  std::string host;
  uint16_t port = 0;
  std::string authorization;  // "Basic ..." for the user and password the setting names, or empty
  std::string variable;       // the variable it came from
  std::string error;          // not empty: the setting cannot be used, and the connection fails
};
WebSocketProxy WebSocket_FindProxy(bool secure, const std::string& host);

// Makes the client of a ws/wss socket; the connection starts at once. Never null.
WebSocketClient* WebSocketClient_Create(int32_t socketIndex, const WebSocketURL& url, const char* protocol);
