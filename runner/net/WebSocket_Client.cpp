// WebSocket_Client: the ws/wss client state machine, its upgrade request and answer, and the
// server's frames turned into whole messages.
#include "net/WebSocket_Client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Sha1.h"
#include "core/Timing.h"
#include "net/Network_Socket.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace {

// WebSocket_AcceptFor hashes this text right after the key, as the protocol requires. If one
// character changes, acceptMatches stays false for a correct server and ReadHead refuses the
// upgrade.
constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr const char* kUserAgent = "Quorvel";
// Base64 turns these 16 bytes into 24 characters, which fit the 32-byte key buffer in BeginRequest
// with the NUL.
constexpr int32_t kKeyBytes = 16;           // the random nonce behind Sec-WebSocket-Key
constexpr int32_t kReadChunk = 65536;       // one read from the connection
constexpr int64_t kMaxControlPayload = 125;

// Values with bit 0x8 set are control frames. Next tests that bit, so control frames take a
// separate path from text, binary and continuation.
enum Opcode : uint8_t { kOpContinuation = 0, kOpText = 1, kOpBinary = 2, kOpClose = 8, kOpPing = 9, kOpPong = 10 };

// The lengths are compared first because a points into the middle of a header block and has no NUL
// of its own.
bool EqualNoCase(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Only text is lowered, so word must be passed in lower case or it can never match.
bool ContainsNoCase(const std::string& text, const char* word) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// A carriage return is stripped only at the end, where a header line cut at its '\n' still carries
// one.
std::string Trim(const char* p, size_t n) {
  while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) --n;
  return std::string(p, n);
}

}  // namespace

// The digest is taken over the key's Base64 text as it was sent, not over the 16 random bytes
// behind it. The same key string must therefore be used for the request and for checking the
// answer.
std::string WebSocket_AcceptFor(const std::string& key) {
  Sha1Context sha;
  Sha1_Reset(&sha);
  Sha1_Update(&sha, key.data(), static_cast<uint32_t>(key.size()));
  Sha1_Update(&sha, kWebSocketGuid, static_cast<uint32_t>(std::strlen(kWebSocketGuid)));
  Sha1_Final(&sha);
  uint8_t digest[20];
  // Each 32-bit hash word is written out high byte first, whatever the byte order of the machine:
  // word 0 fills digest[0] to digest[3], with its top byte in digest[0].
  for (int32_t w = 0; w < 5; ++w)
    for (int32_t b = 0; b < 4; ++b) digest[w * 4 + b] = static_cast<uint8_t>(sha.hash[w] >> (24 - 8 * b));
  // 20 bytes become 28 Base64 characters, so 32 leaves room for the NUL that the conversion to
  // std::string relies on.
  char accept[32];
  Base64_Encode(digest, 20, accept, sizeof accept);
  return accept;
}

// ---- the answer head ----

int32_t WebSocket_ParseResponseHead(const uint8_t* bytes, int32_t length, const std::string& key,
                                    WebSocketResponseHead* out) {
  *out = WebSocketResponseHead{};
  // The result is the head's size including the blank line, 0 when more bytes are needed, or -1
  // for a malformed or overlong head. A positive result says nothing about acceptance: the caller
  // still has to check status and the three upgrade flags.
  const char* text = reinterpret_cast<const char*>(bytes);
  const int32_t scan = length < kMaxWebSocketResponseHead ? length : kMaxWebSocketResponseHead;
  int32_t end = -1;
  for (int32_t i = 0; i + 3 < scan; ++i)
    if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
      end = i + 4;
      break;
    }
  // Without a blank line the head is just incomplete, until the bytes reach the limit. From then
  // on it can no longer become valid, so the caller stops reading instead of buffering on.
  if (end < 0) return length >= kMaxWebSocketResponseHead ? -1 : 0;
  // Status line: "HTTP/<version> <three digits>[ reason]".
  if (end < 12 || std::memcmp(text, "HTTP/", 5) != 0) return -1;
  int32_t i = 5;
  while (i < end && text[i] != ' ') ++i;
  // The space and three digits must lie inside the head. For "HTTP/1.1 101 ..." i is 8 and the
  // digits are read at 9, 10 and 11.
  if (i + 4 > end) return -1;
  int32_t status = 0;
  for (int32_t d = 1; d <= 3; ++d) {
    const char c = text[i + d];
    if (c < '0' || c > '9') return -1;
    status = status * 10 + (c - '0');
  }
  out->status = status;
  const std::string expected = WebSocket_AcceptFor(key);
  // Header lines up to the blank line.
  int32_t line = i;
  while (line < end && text[line] != '\n') ++line;
  ++line;
  // end - 2 is where the blank line's own "\r\n" starts, so the loop stops before it. A header
  // that appears twice overwrites the earlier result, except that a Content-Length with a
  // non-digit leaves contentLength as it was.
  while (line < end - 2) {
    int32_t e = line;
    while (e < end && text[e] != '\n') ++e;
    // A line without a colon is skipped and does not fail the head.
    const char* colon = static_cast<const char*>(std::memchr(text + line, ':', static_cast<size_t>(e - line)));
    if (colon != nullptr) {
      const size_t nameLength = static_cast<size_t>(colon - (text + line));
      const std::string value = Trim(colon + 1, static_cast<size_t>(text + e - colon - 1));
      const char* name = text + line;
      if (EqualNoCase(name, nameLength, "Upgrade")) {
        out->upgrade = EqualNoCase(value.data(), value.size(), "websocket");
      } else if (EqualNoCase(name, nameLength, "Connection")) {
        // Connection may list several values, such as "keep-alive, Upgrade", so a search is used
        // here, while Upgrade must equal "websocket" as a whole.
        out->connectionUpgrade = ContainsNoCase(value, "upgrade");
      } else if (EqualNoCase(name, nameLength, "Sec-WebSocket-Accept")) {
        // This comparison is case-sensitive, unlike the others, because upper and lower case are
        // different digits in Base64.
        out->acceptMatches = value == expected;
      } else if (EqualNoCase(name, nameLength, "Content-Length")) {
        int64_t n = 0;
        bool digits = !value.empty();
        for (char c : value) {
          if (c < '0' || c > '9') digits = false;
          else if (n <= kMaxWebSocketErrorBody) n = n * 10 + (c - '0');  // beyond the limit it only reads the limit
        }
        if (digits) out->contentLength = n;
      }
    }
    line = e + 1;
  }
  return end;
}

// ---- frames ----

WebSocketMessageReader::Event WebSocketMessageReader::Next(const uint8_t* data, int64_t length, int64_t* offset,
                                                           const uint8_t** bytes, int64_t* count, bool* text) {
  // Fragments handed out by the previous call are released only now, so the caller can use the
  // joined message until it calls Next again. Fragments of a message still in progress are kept,
  // even when a ping or pong was returned in between.
  if (m_handedFragments) {
    m_fragments.clear();
    m_handedFragments = false;
  }
  for (;;) {
    const uint8_t* p = data + *offset;
    const int64_t n = length - *offset;
    // On kNeedMore *offset stays at the start of the incomplete frame, and its header is parsed
    // again once more bytes are there. Earlier fragments may already have been consumed by the
    // same call, so the caller can drop everything before *offset.
    if (n < 2) return kNeedMore;
    const bool fin = (p[0] & 0x80) != 0;
    const uint8_t opcode = p[0] & 0x0F;
    // These bits belong to extensions. BeginRequest offers none, so a frame that sets one cannot
    // be interpreted.
    if ((p[0] & 0x70) != 0) {
      m_error = "reserved bits set";
      return kError;
    }
    if ((p[1] & 0x80) != 0) {
      m_error = "masked frame from the server";
      return kError;
    }
    int64_t header = 2;
    uint64_t payload = p[1] & 0x7F;
    // Length codes 126 and 127 announce a 2-byte or 8-byte big-endian length. The bytes 81 7E 01
    // 00 thus start a text frame with a 4-byte header and a payload of 256.
    if (payload == 126) {
      if (n < 4) return kNeedMore;
      payload = uint64_t(p[2]) << 8 | p[3];
      header = 4;
    } else if (payload == 127) {
      if (n < 10) return kNeedMore;
      payload = 0;
      for (int i = 2; i < 10; ++i) payload = payload << 8 | p[i];
      header = 10;
    }
    // Control frames may arrive between the fragments of a message, so this branch neither looks
    // at m_inMessage nor changes it.
    const bool control = (opcode & 0x8) != 0;
    if (control) {
      if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
        m_error = "unknown opcode";
        return kError;
      }
      if (!fin || payload > uint64_t(kMaxControlPayload)) {
        m_error = "fragmented or oversized control frame";
        return kError;
      }
    } else if (opcode != kOpContinuation && opcode != kOpText && opcode != kOpBinary) {
      m_error = "unknown opcode";
      return kError;
    } else if (opcode == kOpContinuation ? !m_inMessage : m_inMessage) {
      // A continuation needs a message already begun, and a new text or binary frame needs none
      // open. Without this check two messages could be joined into one.
      m_error = "fragments out of order";
      return kError;
    }
    // The limit is applied as soon as the header is known, so an oversized frame fails before its
    // body is buffered. The first test also keeps the sum in the second from wrapping and makes
    // the later casts to int64_t fit.
    if (payload > uint64_t(kMaxWebSocketClientMessage) ||
        (!control && m_fragments.size() + payload > uint64_t(kMaxWebSocketClientMessage))) {
      m_error = "message above the limit";
      return kError;
    }
    // Nothing has been consumed or stored for this frame yet, so returning here lets the next call
    // start it over.
    if (n - header < int64_t(payload)) return kNeedMore;
    const uint8_t* body = p + header;
    *offset += header + int64_t(payload);
    if (control) {
      *bytes = body;
      *count = int64_t(payload);
      return opcode == kOpClose ? kClose : opcode == kOpPing ? kPing : kPong;
    }
    // Continuation frames carry no type of their own, so m_text keeps the type given by the first
    // fragment.
    if (opcode != kOpContinuation) m_text = opcode == kOpText;
    if (fin && !m_inMessage) {  // a whole message in one frame: handed out where it lies
      *bytes = body;
      *count = int64_t(payload);
      *text = m_text;
      return kMessage;
    }
    m_inMessage = true;
    // Fragments are separated by frame headers in the input, and the caller may drop consumed
    // input between calls, so they are copied into one contiguous buffer.
    m_fragments.insert(m_fragments.end(), body, body + payload);
    if (fin) {
      m_inMessage = false;
      // The buffer must survive this return, so it is only marked here, and the next call empties
      // it.
      m_handedFragments = true;
      *bytes = m_fragments.data();
      *count = static_cast<int64_t>(m_fragments.size());
      *text = m_text;
      return kMessage;
    }
  }
}


// ---- the proxy ----

namespace {

// Used when a proxy setting names no port, and also when it ends in a bare colon such as "proxy:".
constexpr uint16_t kDefaultProxyPort = 1080;

// A variable's value; empty when it is unset or empty.
std::string EnvValue(const char* name) {
  std::string value;
  if (!plat::Env_Get(name, &value)) value.clear();
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether an IPv4 host lies in "a.b.c.d/bits".
bool InAddressRange(const std::string& host, const std::string& entry) {
  // The caller passes only entries that contain a slash. A host that is a name and not a dotted
  // address fails the parse and so lies in no range.
  const size_t slash = entry.find('/');
  uint32_t ip = 0, net = 0;
  if (!plat::Socket_ParseDotted(host.c_str(), &ip) || !plat::Socket_ParseDotted(entry.substr(0, slash).c_str(), &net))
    return false;
  const std::string bitsText = entry.substr(slash + 1);
  // At most two digits are let through, so std::stoi can neither throw nor overflow; values such
  // as "99" are turned away by the range check after it.
  if (bitsText.empty() || bitsText.size() > 2 ||
      !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int bits = std::stoi(bitsText);
  if (bits > 32) return false;
  const auto hostOrder = [](uint32_t a) {  // network byte order to a number
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (hostOrder(ip) & mask) == (hostOrder(net) & mask);
}

// Whether the no-proxy list sends host direct.
bool Bypassed(const std::string& list, std::string host) {
  // The star counts only when it is the entire list; as one entry among others it is compared like
  // a host name.
  if (list == "*") return true;
  host = Lower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(", \t", at);
    std::string entry = Lower(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry.find('/') != std::string::npos) {
      if (InAddressRange(host, entry)) return true;
      continue;
    }
    // A leading dot makes no difference: ".example.com" and "example.com" both cover the domain
    // itself and the names under it.
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (!entry.empty() && entry.back() == '.') entry.pop_back();
    // Skipping entries longer than the host also keeps the size subtractions below from wrapping.
    if (entry.empty() || entry.size() > host.size()) continue;
    // A shorter entry must match the end of the host and follow a dot. With "example.com",
    // "api.example.com" matches because index 3 is a dot, but "badexample.com" does not, since
    // index 2 is 'd'.
    if (entry.size() == host.size() ? entry == host
                                    : host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                                          host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// %XX escapes of a user name or password decoded.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hexadecimal escape is kept as it stands: "p%40ss" becomes "p@ss", while
    // "50%" and "%zz" are unchanged.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A proxy setting as the console may show it: a user and password in it become "***".
std::string WithoutCredentials(const std::string& setting) {
  const size_t scheme = setting.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = setting.rfind('@', setting.find('/', start));
  return at == std::string::npos || at < start ? setting : setting.substr(0, start) + "***" + setting.substr(at);
}

// Fills host, port and authorization from a proxy setting; false with error set when it is unusable.
bool ParseProxy(const std::string& setting, WebSocketProxy* out) {
  std::string rest = setting;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (Lower(rest.substr(0, scheme)) != "http") {
      out->error = "only http:// proxies are supported";
      return false;
    }
    rest.erase(0, scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  // The last '@' separates the credentials, so a password that contains a plain '@' still parses.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    rest.erase(0, at + 1);
    // The split comes before unescaping, so "%3A" in a user name does not count as the separator.
    // Without a colon the password is empty and the encoded pair still ends in ':'.
    const size_t colon = credentials.find(':');
    const std::string user = Unescape(credentials.substr(0, colon));
    const std::string password = colon == std::string::npos ? std::string() : Unescape(credentials.substr(colon + 1));
    const std::string pair = user + ":" + password;
    std::string encoded(pair.size() * 4 / 3 + 8, '\0');
    Base64_Encode(pair.data(), static_cast<int32_t>(pair.size()), encoded.data(), static_cast<int32_t>(encoded.size()));
    // The buffer is larger than the encoded text, so going through c_str() cuts it at the NUL and
    // keeps the padding bytes out of the header.
    out->authorization = "Basic " + std::string(encoded.c_str());
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {  // [address]:port
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      out->error = "no ']' after the address";
      return false;
    }
    out->host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        out->error = "text after the address";
        return false;
      }
      port = rest.substr(close + 2);
    }
  } else {
    const size_t colon = rest.find(':');
    out->host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (out->host.empty()) {
    out->error = "no host";
    return false;
  }
  out->port = kDefaultProxyPort;
  if (!port.empty()) {
    int32_t value = 0;
    for (char c : port) {
      // The bound is checked after each digit, so value is at most 65535 before it is multiplied
      // and cannot overflow, however long the port text is.
      if (c < '0' || c > '9' || (value = value * 10 + (c - '0')) > 65535) {
        out->error = "bad port";
        return false;
      }
    }
    if (value == 0) {
      out->error = "bad port";
      return false;
    }
    out->port = static_cast<uint16_t>(value);
  }
  return true;
}

}  // namespace

WebSocketProxy WebSocket_FindProxy(bool secure, const std::string& host) {
  WebSocketProxy proxy;
  std::string noProxy = EnvValue("no_proxy");
  if (noProxy.empty()) noProxy = EnvValue("NO_PROXY");
  // The no-proxy list is consulted before any proxy variable, so a matching host goes direct even
  // when the proxy setting is unusable.
  if (!noProxy.empty() && Bypassed(noProxy, host)) return proxy;
  // The upper-case form of http_proxy is never read: a CGI program's environment holds the
  // request's "Proxy:" header under that name.
  const char* const names[] = {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : nullptr, "all_proxy",
                               "ALL_PROXY"};
  for (const char* name : names) {
    if (name == nullptr) continue;
    // The first variable that is not empty decides. If it cannot be parsed, the later ones are not
    // tried and the error is returned, which makes Start fail instead of connecting directly.
    const std::string setting = EnvValue(name);
    if (setting.empty()) continue;
    proxy.variable = name;
    proxy.use = ParseProxy(setting, &proxy);
    if (!proxy.use) proxy.error = name + std::string(" (\"") + WithoutCredentials(setting) + "\"): " + proxy.error;
    return proxy;
  }
  return proxy;
}

// ---- the client ----

namespace {

const plat::SocketOps& Sockets() { return plat::Socket_Ops(); }
const plat::TlsOps& Tls() { return plat::Tls_Ops(); }

// Both are negative so that ReadMore can return them beside a byte count and 0 for a closed
// connection. Callers must test kIoWouldBlock before they treat r <= 0 as the end.
constexpr int32_t kIoWouldBlock = -1;
constexpr int32_t kIoFailed = -2;

// Invariant: m_in holds unread bytes of the connection from m_consumed on; m_out the bytes of
// whole frames (or the upgrade request) not yet written, from m_outSent on. A failed client has
// no handle and no TLS session.
class SocketWebSocketClient final : public WebSocketClient {
 public:
  // Start runs inside the constructor and reports no result. A connection that fails at once
  // leaves state kFailed, which the caller learns from PollConnect or WaitForConnect.
  SocketWebSocketClient(int32_t socketIndex, const WebSocketURL& url, const char* protocol)
      : m_index(socketIndex), m_url(url), m_protocol(protocol != nullptr ? protocol : "") {
    Start();
  }
  ~SocketWebSocketClient() override { CloseHandles(); }

  int32_t PollConnect() override {
    Step();
    return Result();
  }

  // A negative timeout waits without limit and 0 makes a single attempt. The result is that of
  // PollConnect, where 0 after a positive timeout means still connecting.
  int32_t WaitForConnect(int32_t timeoutMs) override {
    const int64_t deadline = Timing_GetMicroseconds() + int64_t(timeoutMs) * 1000;
    for (;;) {
      Step();
      const int32_t r = Result();
      if (r != 0 || timeoutMs == 0) return r;
      int32_t waitMs = -1;
      if (timeoutMs > 0) {
        const int64_t left = deadline - Timing_GetMicroseconds();
        if (left <= 0) return 0;
        // Rounding up keeps the last part of a millisecond from becoming a wait of 0, which would
        // spin: 1500 microseconds left wait 2 ms.
        waitMs = static_cast<int32_t>((left + 999) / 1000);
      }
      // m_wants was set by whichever step last stopped for lack of progress. Polling for the wrong
      // direction would sleep until the timeout although the connection could go on.
      plat::SocketPoll p{m_handle, m_wants, 0};
      Sockets().poll(&p, 1, waitMs);
    }
  }

  // True means the frame was accepted, not that it was fully written: what the connection does not
  // take stays in m_out and goes out with a later Send or Receive.
  bool Send(const uint8_t* bytes, int32_t length, bool text) override {
    if (m_closed) {
      DebugConsole->Output("Attempted to send packet on closed WebSocket\n");
      return false;
    }
    if (m_state != kOpen || length < 0) return false;
    QueueFrame(bytes, length, text ? kOpText : kOpBinary);
    return Flush();
  }

  // The returned bytes lie in m_in or in the reader's buffer and stay valid until the next
  // Receive; Send touches only m_out. False means either that no whole message is there yet or
  // that the connection is lost, and IsClosed tells which.
  bool Receive(const uint8_t** bytes, int32_t* length, bool* text) override {
    if (m_state != kOpen || m_closed) return false;
    // Receive also pushes out what an earlier Send left queued, so a program that only polls for
    // messages still finishes its writes.
    if (!Flush()) return false;
    // The message returned last time may lie in these bytes, so they are dropped only now. On the
    // first call after the upgrade this removes the answer head, which ReadHead marked as
    // consumed.
    if (m_consumed > 0) {
      m_in.erase(m_in.begin(), m_in.begin() + m_consumed);
      m_consumed = 0;
    }
    for (;;) {
      const uint8_t* payload = nullptr;
      int64_t count = 0;
      bool isText = false;
      switch (m_reader.Next(m_in.data(), static_cast<int64_t>(m_in.size()), &m_consumed, &payload, &count, &isText)) {
        case WebSocketMessageReader::kMessage:
          *bytes = payload;
          *length = static_cast<int32_t>(count);
          *text = isText;
          return true;
        case WebSocketMessageReader::kPing:
          // The pong repeats the ping's payload. QueueFrame copies it out of m_in, so the input
          // may change afterwards. Pings are answered only while the program keeps calling
          // Receive.
          QueueFrame(payload, static_cast<int32_t>(count), kOpPong);
          if (!Flush()) return false;
          continue;
        case WebSocketMessageReader::kPong:
          continue;
        case WebSocketMessageReader::kClose:
          LoseConnection();
          return false;
        case WebSocketMessageReader::kError:
          DebugConsole->Output("Socket(%d): WebSocket protocol error (%s)\n", m_index, m_reader.Error());
          LoseConnection();
          return false;
        case WebSocketMessageReader::kNeedMore:
          break;
      }
      // Bytes before m_consumed were all handed out already: drop them before reading more.
      if (m_consumed > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + m_consumed);
        m_consumed = 0;
      }
      const int32_t r = ReadMore();
      if (r == kIoWouldBlock) return false;
      // Reading happens only after Next has run out of whole frames, so messages that arrived
      // before the peer closed are delivered before the loss is noticed here.
      if (r <= 0) {
        LoseConnection();
        return false;
      }
    }
  }

  bool IsClosed() override { return m_closed; }

 private:
  // The states are passed in this order. Without a proxy the two tunnel states are left out, and
  // without TLS kTlsHandshake is. kReadingBody follows a refused upgrade and ends in kFailed,
  // never in kOpen.
  enum State { kConnecting, kTunnelRequest, kTunnelAnswer, kTlsHandshake, kSendingRequest, kReadingHead, kReadingBody, kOpen, kFailed };

  // 0 is still connecting, 1 open and 2 failed. A connection lost after opening keeps 1, because
  // LoseConnection sets m_closed and not the state.
  int32_t Result() const { return m_state == kOpen ? 1 : m_state == kFailed ? 2 : 0; }

  void Start() {
    m_proxy = WebSocket_FindProxy(m_url.secure != 0, m_url.host);
    if (!m_proxy.error.empty()) {
      DebugConsole->Output("Socket(%d): Error opening WebSocket connection (proxy setting %s)\n", m_index,
                           m_proxy.error.c_str());
      return Fail();
    }
    // Through a proxy only its name is resolved here: the proxy resolves the server's.
    const std::string& name = m_proxy.use ? m_proxy.host : m_url.host;
    uint32_t ip = 0;
    if (!Network_Resolve(name.c_str(), &ip)) {
      DebugConsole->Output("Socket(%d): Error opening WebSocket connection (cannot resolve %s%s)\n", m_index,
                           m_proxy.use ? "proxy " : "", name.c_str());
      return Fail();
    }
    m_handle = Sockets().create(false);
    if (m_handle == plat::kInvalidSocket) {
      DebugConsole->Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_index,
                           static_cast<unsigned>(Sockets().lastError()));
      return Fail();
    }
    // This must come before connect, which would otherwise block the caller. EWOULDBLOCK from
    // connect then means the attempt is under way, and Step finds out how it ended.
    Sockets().setNonBlocking(m_handle, true);
    Sockets().setOption(m_handle, plat::kSocketNoDelay, true);
    if (Sockets().connect(m_handle, ip, m_proxy.use ? m_proxy.port : m_url.port) != 0 &&
        Sockets().lastError() != plat::kWsaEWOULDBLOCK)
      return ConnectFailed();
    m_state = kConnecting;
    m_wants = plat::kPollWritable;
  }

  void ConnectFailed() {
    if (m_proxy.use)
      DebugConsole->Output("Socket(%d): WebSocket connection failed (proxy %s:%u from %s unreachable)\n", m_index,
                           m_proxy.host.c_str(), unsigned(m_proxy.port), m_proxy.variable.c_str());
    else
      DebugConsole->Output("Socket(%d): WebSocket connection failed\n", m_index);
    Fail();
  }

  // The server's end of the connection is reached (directly or through the tunnel).
  void Reached() {
    if (m_url.secure) {
      // The session is given the server's host name even when the socket leads to a proxy, since
      // the TLS handshake runs through the tunnel with the server.
      m_tls = Tls().client(m_handle, m_url.host.c_str());
      if (m_tls == nullptr) {
        DebugConsole->Output("Socket(%d): Error opening secure WebSocket connection to %s\n", m_index,
                             m_url.host.c_str());
        return Fail();
      }
      m_state = kTlsHandshake;
    } else {
      BeginRequest();
    }
  }

  // The port is written out even when it is the default, because CONNECT takes host and port, such
  // as "example.com:443". The Host header in BeginRequest leaves a default port out.
  std::string Target() const { return m_url.host + ":" + std::to_string(m_url.port); }

  // Plain ws connections use a tunnel through the proxy too, not only wss ones.
  void BeginTunnel() {
    std::string request = "CONNECT " + Target() + " HTTP/1.1\r\nHost: " + Target() + "\r\nUser-Agent: " + kUserAgent +
                          "\r\nProxy-Connection: Keep-Alive\r\n";
    if (!m_proxy.authorization.empty()) request += "Proxy-Authorization: " + m_proxy.authorization + "\r\n";
    request += "\r\n";
    m_out.assign(request.begin(), request.end());
    m_outSent = 0;
    m_state = kTunnelRequest;
    m_wants = plat::kPollWritable;
  }

  void TunnelFailed(const char* reason) {
    DebugConsole->Output("Socket(%d): Bad answer from proxy %s:%u (%s)\n", m_index, m_proxy.host.c_str(),
                         unsigned(m_proxy.port), reason);
    Fail();
  }

  // The proxy's answer to CONNECT: a 2xx status opens the tunnel; nothing may follow its head,
  // as the server has not been asked anything yet.
  void ReadTunnelAnswer() {
    for (;;) {
      const char* text = reinterpret_cast<const char*>(m_in.data());
      const std::string_view in(text, m_in.size());
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        if (m_in.size() >= size_t(kMaxWebSocketResponseHead))
          return TunnelFailed("answer head over 16384 bytes");
      } else if (end + 4 > size_t(kMaxWebSocketResponseHead)) {
        return TunnelFailed("answer head over 16384 bytes");
      } else {
        // "HTTP/1.x NNN[ reason]"
        if (end < 12 || in.compare(0, 7, "HTTP/1.") != 0 || in[8] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(in[9])) || !std::isdigit(static_cast<unsigned char>(in[10])) ||
            !std::isdigit(static_cast<unsigned char>(in[11])) || (end > 12 && in[12] != ' ' && in[12] != '\r'))
          return TunnelFailed("malformed HTTP answer");
        // The checks above fix the layout: in "HTTP/1.1 200 OK" index 8 is the space and 9 to 11
        // are the digits, giving 200.
        const unsigned status = unsigned(in[9] - '0') * 100 + unsigned(in[10] - '0') * 10 + unsigned(in[11] - '0');
        if (status < 200 || status > 299) {
          DebugConsole->Output("Socket(%d): Proxy %s:%u refused the tunnel to %s (HTTP %u)\n", m_index,
                               m_proxy.host.c_str(), unsigned(m_proxy.port), Target().c_str(), status);
          return Fail();
        }
        if (end + 4 != m_in.size()) return TunnelFailed("data after the answer");
        // ReadHead parses m_in from its first byte, so the proxy's answer has to be gone before
        // the server's arrives. m_tls is still null up to here, so this exchange with the proxy is
        // unencrypted.
        m_in.clear();
        DebugConsole->Output("Socket(%d): Tunnel to %s through proxy %s:%u\n", m_index, Target().c_str(),
                             m_proxy.host.c_str(), unsigned(m_proxy.port));
        return Reached();
      }
      const int32_t r = ReadMore();
      if (r == kIoWouldBlock) return;
      if (r <= 0) return TunnelFailed("connection closed before the answer");
    }
  }

  // Once what was queued is all sent, the connection waits for the answer in state next.
  bool SentAll(State next) {
    // When bytes are left, m_wants stays as FlushRaw set it and the state does not change, so the
    // next Step resumes the write.
    if (m_outSent < m_out.size()) return false;
    m_out.clear();
    m_outSent = 0;
    m_state = next;
    m_wants = plat::kPollReadable;
    return true;
  }

  // Advances the connection as far as it goes without waiting.
  void Step() {
    // The tests follow the order of the states and are not an else chain, so one call can pass
    // through several of them. After Fail the state is kFailed and none of the remaining tests
    // applies.
    if (m_state == kConnecting) {
      plat::SocketPoll p{m_handle, plat::kPollWritable, 0};
      if (Sockets().poll(&p, 1, 0) <= 0) return;
      // A socket can also become writable because its connect failed, so only the pending error
      // tells success from failure.
      if (Sockets().pendingError(m_handle) != 0) return ConnectFailed();
      if (m_proxy.use) BeginTunnel();
      else Reached();
    }
    if (m_state == kTunnelRequest) {
      if (!FlushRaw()) return TunnelFailed("connection closed before the answer");
      if (!SentAll(kTunnelAnswer)) return;
    }
    if (m_state == kTunnelAnswer) ReadTunnelAnswer();
    if (m_state == kTlsHandshake) {
      const int32_t h = Tls().handshake(m_tls);
      if (h == plat::kTlsWouldBlock) {
        // A handshake may have to wait for either direction, so the session is asked which one to
        // poll.
        m_wants = Tls().wants(m_tls);
        return;
      }
      if (h != 1) {
        DebugConsole->Output("Socket(%d): Secure connection to %s failed (%s)\n", m_index, m_url.host.c_str(),
                             Tls().error(m_tls));
        return Fail();
      }
      BeginRequest();
    }
    if (m_state == kSendingRequest) {
      if (!FlushRaw()) return Fail();
      if (!SentAll(kReadingHead)) return;
    }
    if (m_state == kReadingHead) ReadHead();
    if (m_state == kReadingBody) ReadBody();
  }

  void BeginRequest() {
    uint8_t nonce[kKeyBytes];
    // A fresh nonce for each connection ties the answer to this request: the server has to derive
    // its accept value from it. Without random bytes the connection is given up.
    if (!plat::Tls_RandomBytes(nonce, kKeyBytes)) {
      DebugConsole->Output("Socket(%d): Error opening WebSocket connection (no random source)\n", m_index);
      return Fail();
    }
    char key[32];
    Base64_Encode(nonce, kKeyBytes, key, sizeof key);
    m_key = key;
    // 443 is the default only for wss and 80 only for ws, so wss on port 8443 sends "Host:
    // example.com:8443" and wss on port 80 names its port as well.
    const bool defaultPort = m_url.port == (m_url.secure ? 443 : 80);
    std::string request = "GET " + m_url.path + " HTTP/1.1\r\nHost: " + m_url.host;
    if (!defaultPort) request += ":" + std::to_string(m_url.port);
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key +
               "\r\nSec-WebSocket-Version: 13\r\n";
    if (!m_protocol.empty()) request += "Sec-WebSocket-Protocol: " + m_protocol + "\r\n";
    request += std::string("User-Agent: ") + kUserAgent + "\r\n\r\n";
    m_out.assign(request.begin(), request.end());
    m_outSent = 0;
    m_state = kSendingRequest;
    m_wants = plat::kPollWritable;
  }

  void ReadHead() {
    for (;;) {
      WebSocketResponseHead head;
      // The whole of m_in is parsed again after each read. Nothing is removed from it before the
      // head is complete, so a head that arrives in pieces needs no state of its own.
      const int32_t used = WebSocket_ParseResponseHead(m_in.data(), static_cast<int32_t>(m_in.size()), m_key, &head);
      if (used < 0) {
        DebugConsole->Output("Socket(%d): Bad response (malformed HTTP answer)\n", m_index);
        return Fail();
      }
      if (used > 0) {
        if (head.status == 101) {
          if (!head.upgrade || !head.connectionUpgrade || !head.acceptMatches) {
            DebugConsole->Output("Socket(%d): WebSocket upgrade failed (the answer does not accept the key)\n", m_index);
            return Fail();
          }
          m_consumed = used;  // frames may follow the head in the same read
          m_state = kOpen;
          DebugConsole->Output("Socket(%d): WebSocket connection established\n", m_index);
          return;
        }
        DebugConsole->Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_index,
                             static_cast<unsigned>(head.status));
        // Only the body may remain in m_in, because ReadBody compares its size with the content
        // length.
        m_in.erase(m_in.begin(), m_in.begin() + used);
        m_bodyLength = head.contentLength;
        m_state = kReadingBody;
        return;
      }
      const int32_t r = ReadMore();
      if (r == kIoWouldBlock) return;
      if (r <= 0) {
        DebugConsole->Output("Socket(%d): Bad response (connection closed before the answer)\n", m_index);
        return Fail();
      }
    }
  }

  // The body of a refused upgrade: up to its length, the end of the connection or the limit.
  void ReadBody() {
    for (;;) {
      // A negative length means the answer gave no usable one. The size is tested before reading,
      // so a length of 0 never waits for data.
      const int64_t want = m_bodyLength >= 0 ? m_bodyLength : kMaxWebSocketErrorBody;
      if (static_cast<int64_t>(m_in.size()) >= want) break;
      const int32_t r = ReadMore();
      if (r == kIoWouldBlock) return;
      if (r <= 0) break;
    }
    // Reads come in chunks of up to 65536 bytes, so m_in can hold more than is wanted; the printed
    // text is cut here.
    const size_t shown = std::min(m_in.size(), static_cast<size_t>(kMaxWebSocketErrorBody));
    const std::string body(reinterpret_cast<const char*>(m_in.data()), shown);
    size_t start = 0;
    // Each line becomes a console message of its own. "a\r\nb\n" prints "a" and "b", and the final
    // newline adds no empty line, since start then equals the size.
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      DebugConsole->Output("Socket(%d): %s\n", m_index, line.c_str());
      start = end + 1;
    }
    // The connection is closed only after the body is printed, and a refused upgrade always ends
    // as failed.
    Fail();
  }

  // One read into m_in: the count, 0 when the peer closed, or kIoWouldBlock / kIoFailed.
  int32_t ReadMore() {
    const size_t at = m_in.size();
    // Growing m_in can move it, so no pointer into it may be in use across this call. Receive
    // keeps to that by reading only when it has no message to return.
    m_in.resize(at + kReadChunk);
    int32_t r;
    if (m_tls != nullptr) {
      r = Tls().read(m_tls, m_in.data() + at, kReadChunk);
      // TLS results are returned unchanged, so kIoWouldBlock has to equal plat::kTlsWouldBlock for
      // the callers' tests to hold.
      if (r == plat::kTlsWouldBlock) m_wants = Tls().wants(m_tls);
    } else {
      r = Sockets().recv(m_handle, m_in.data() + at, kReadChunk);
      if (r < 0) r = Sockets().lastError() == plat::kWsaEWOULDBLOCK ? kIoWouldBlock : kIoFailed;
      m_wants = plat::kPollReadable;
    }
    // The vector is cut back to what really arrived. Otherwise the unused part of the chunk would
    // be parsed as input.
    m_in.resize(at + static_cast<size_t>(r > 0 ? r : 0));
    return r;
  }

  // Writes what is queued as far as the connection takes it; false when the connection broke.
  bool FlushRaw() {
    while (m_outSent < m_out.size()) {
      // The cap of 2^30 bytes keeps the size within int32_t; the loop writes the rest.
      const int32_t size = static_cast<int32_t>(std::min(m_out.size() - m_outSent, size_t(1) << 30));
      int32_t w;
      if (m_tls != nullptr) {
        w = Tls().write(m_tls, m_out.data() + m_outSent, size);
        if (w == plat::kTlsWouldBlock) {
          m_wants = Tls().wants(m_tls);
          // True is returned with bytes still queued, so a caller that needs everything sent
          // compares m_outSent with m_out.size(), as SentAll and Flush do.
          return true;
        }
      } else {
        w = Sockets().send(m_handle, m_out.data() + m_outSent, size);
        if (w < 0 && Sockets().lastError() == plat::kWsaEWOULDBLOCK) {
          m_wants = plat::kPollWritable;
          return true;
        }
      }
      if (w <= 0) return false;
      m_outSent += static_cast<size_t>(w);
    }
    return true;
  }

  // For use once the connection is open: a broken write marks the connection as lost. The steps
  // before that call FlushRaw and end in Fail.
  bool Flush() {
    if (FlushRaw()) {
      if (m_outSent == m_out.size()) {
        m_out.clear();
        m_outSent = 0;
      }
      return true;
    }
    LoseConnection();
    return false;
  }

  // The frame is added behind whatever is still queued, so a partly written frame is completed
  // first and frames never mix on the wire.
  void QueueFrame(const uint8_t* payload, int32_t length, uint8_t opcode) {
    int64_t capacity = 0;
    // With no output buffer the call only reports the size needed in capacity; the second call
    // writes the frame.
    WebSocket_EncodeFrame(nullptr, &capacity, payload, length, true, true);
    const size_t at = m_out.size();
    m_out.resize(at + static_cast<size_t>(capacity));
    WebSocket_EncodeFrame(m_out.data() + at, &capacity, payload, length, true, opcode == kOpText);
    // The encoder is told only whether the payload is text, so the first byte is set here to carry
    // any opcode together with the final-frame bit: 81 for text, 82 for binary, 8A for pong.
    m_out[at] = static_cast<uint8_t>(0x80 | opcode);
  }

  void LoseConnection() {
    // Several paths can notice the same loss, and this keeps the message to one. The socket and
    // TLS session stay open until the destructor closes them.
    if (m_closed) return;
    DebugConsole->Output("Socket(%d) - Lost connection to %s\n", m_index, m_url.host.c_str());
    m_closed = true;
  }

  void Fail() {
    CloseHandles();
    m_state = kFailed;
  }

  void CloseHandles() {
    // The TLS session was made on this socket, so it is closed first. Resetting both members lets
    // the destructor call this again after Fail without closing anything twice.
    if (m_tls != nullptr) Tls().close(m_tls);
    m_tls = nullptr;
    if (m_handle != plat::kInvalidSocket) Sockets().close(m_handle);
    m_handle = plat::kInvalidSocket;
  }

  int32_t m_index;
  WebSocketURL m_url;
  std::string m_protocol;
  std::string m_key;
  WebSocketProxy m_proxy;
  State m_state = kFailed;
  bool m_closed = false;
  plat::SocketHandle m_handle = plat::kInvalidSocket;
  plat::TlsSession* m_tls = nullptr;
  // The direction WaitForConnect polls for, updated by each step that may have to wait.
  int16_t m_wants = plat::kPollReadable;
  std::vector<uint8_t> m_in;
  // An offset into m_in; ReadHead sets it past the answer head and the reader advances it past
  // whole frames.
  int64_t m_consumed = 0;
  int64_t m_bodyLength = -1;
  std::vector<uint8_t> m_out;
  size_t m_outSent = 0;
  WebSocketMessageReader m_reader;
};

}  // namespace

// The caller owns the returned object and must delete it, also when the connection failed at once,
// since a client is returned in that case too.
WebSocketClient* WebSocketClient_Create(int32_t socketIndex, const WebSocketURL& url, const char* protocol) {
  return new SocketWebSocketClient(socketIndex, url, protocol);
}
