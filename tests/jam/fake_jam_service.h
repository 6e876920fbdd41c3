// A make-believe jam service for the client's tests: 127.0.0.1 on an ephemeral port, one thread per
// connection, every wait bounded. It records every request (method, path, query, headers, body and
// the body's form fields decoded) and answers the token endpoint in JSON with Content-Length, in
// the mode the test sets, and /oauth/authorize with a redirect to the loopback listener: the tokens, 400, 401, an HTML 502 page, a dropped connection, an answer
// without access_token, a short expires_in, a new refresh token on every refresh, or chunked.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_jam {

// Percent-decoding of a form value or query value ("+" is a blank).
inline std::string FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// name=value pairs joined by "&", decoded; a name given twice keeps every value in order.
inline std::multimap<std::string, std::string> FormFields(const std::string& text) {
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    fields.emplace(FormDecode(pair.substr(0, eq)), eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return fields;
}

struct ServiceRequest {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::multimap<std::string, std::string> form;               // the body's fields, decoded

  // The header's value ("" without it); names compare without regard to case.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  std::string Field(const std::string& name) const {
    auto it = form.find(name);
    return it == form.end() ? "" : it->second;
  }
};

enum class TokenMode { Tokens, BadRequest, Unauthorized, HtmlBadGateway, Drop, MissingAccessToken, ZeroExpiry,
                       Rotation, Chunked };

// How /oauth/authorize answers: a redirect with a code and the request's state, a redirect with
// error=access_denied, a redirect with another state value, or a page without a redirect.
enum class AuthorizeMode { Grant, Deny, WrongState, NoRedirect };

class FakeJamService {
 public:
  // On another loopback address (127.0.0.2) for a host of its own.
  explicit FakeJamService(const char* address = "127.0.0.1") : m_address(address) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 32);
    socklen_t n = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    m_accept = std::thread([this] { AcceptLoop(); });
  }
  ~FakeJamService() {
    m_stop = true;
    m_accept.join();
    for (std::thread& t : m_workers) t.join();
    close(m_listen);
  }
  FakeJamService(const FakeJamService&) = delete;
  FakeJamService& operator=(const FakeJamService&) = delete;

  std::string BaseUrl() const { return "http://" + m_address + ":" + std::to_string(m_port); }
  // Every answer becomes a redirect with this status (302, 307, 308...) to `base` followed by the
  // request's path; status 0 ends it.
  void SetRedirect(int status, const std::string& base) {
    std::lock_guard<std::mutex> l(m_lock);
    m_redirectStatus = status;
    m_redirectBase = base;
  }
  void SetMode(TokenMode mode) { m_mode = mode; }
  // A chunked token answer sends its second half (TokenMode::Chunked).
  void ReleaseSecondHalf() { m_secondHalf = true; }
  void SetExpiresIn(int seconds) { m_expiresIn = seconds; }
  void SetAuthorizeMode(AuthorizeMode mode) { m_authorizeMode = mode; }
  // Token answers carry a "padding" member that makes them this many bytes long or more (0: none).
  void SetTokenPadding(int bytes) { m_tokenPadding = bytes; }
  // The leaderboard endpoints' rows of board 38, and an answer that replaces theirs (status and
  // body; status 0 for none).
  void SetRows(int rows) { m_rows = rows; }
  void SetLeaderboardAnswer(int status, const std::string& body) {
    std::lock_guard<std::mutex> l(m_lock);
    m_boardStatus = status;
    m_boardBody = body;
  }
  // An answer to a sent score alone (status and body; status 0 for none), before the one above.
  void SetScoreAnswer(int status, const std::string& body) {
    std::lock_guard<std::mutex> l(m_lock);
    m_scoreStatus = status;
    m_scoreBody = body;
  }
  // The next score sent is answered only once ReleaseHeld is called (or the service stops, or 60 s
  // have passed): an answer that comes late, or one the client gives up waiting for. Other requests
  // are answered meanwhile.
  void HoldNextScoreAnswer() { m_holdNext = true; }
  void ReleaseHeld() { m_releaseHeld = true; }
  static std::string GameToken() { return "game-token-secret"; }
  // The code /oauth/authorize grants (percent-encoded in the redirect).
  static std::string Code() { return "c0de+/=&x-secret"; }
  std::vector<ServiceRequest> Requests() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_requests;
  }
  // The access and refresh tokens of the n-th token answer (from 1).
  static std::string AccessToken(int n) { return "at-" + std::to_string(n) + "-secret"; }
  static std::string RefreshToken(int n) { return "rt-" + std::to_string(n) + "-secret"; }

 private:
  void AcceptLoop() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(m_listen, nullptr, nullptr);
      if (c < 0) continue;
      m_workers.emplace_back([this, c] { Serve(c); });
    }
  }
  // Reads one request (head and Content-Length body) with a 5 s bound.
  static std::string ReadRequest(int c) {
    std::string in;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t need = std::string::npos;
    while (std::chrono::steady_clock::now() < until) {
      if (need != std::string::npos && in.size() >= need) break;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t length = 0;
        for (size_t line = in.find("\r\n") + 2; line < end; line = in.find("\r\n", line) + 2)
          if (strncasecmp(in.c_str() + line, "Content-Length:", 15) == 0) length = std::stoul(in.substr(line + 15));
        need = end + 4 + length;
      }
    }
    return in;
  }
  static ServiceRequest Parse(const std::string& raw) {
    ServiceRequest r;
    const size_t headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    r.method = line.substr(0, line.find(' '));
    std::string target = line.substr(r.method.size() + 1);
    target = target.substr(0, target.find(' '));
    r.path = target.substr(0, target.find('?'));
    if (target.find('?') != std::string::npos) r.query = target.substr(target.find('?') + 1);
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      const size_t start = at + 2;
      const size_t end = head.find("\r\n", start);
      const std::string h = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const size_t colon = h.find(':');
      if (colon != std::string::npos) {
        size_t value = colon + 1;
        while (value < h.size() && h[value] == ' ') ++value;
        r.headers.emplace_back(h.substr(0, colon), h.substr(value));
      }
      at = end;
    }
    r.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
    r.form = FormFields(r.body);
    return r;
  }
  static void Send(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  static std::string Response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // The JSON of the n-th token answer; the refresh token goes with code exchanges, and with
  // refreshes only in rotation mode.
  std::string Tokens(int n, bool exchange, bool withAccessToken) const {
    const int expires = m_mode == TokenMode::ZeroExpiry ? 0 : m_expiresIn.load();
    std::string json = "{";
    if (withAccessToken) json += "\"access_token\": \"" + AccessToken(n) + "\", ";
    json += "\"token_type\": \"Bearer\", \"expires_in\": " + std::to_string(expires);
    if (exchange || m_mode == TokenMode::Rotation) json += ", \"refresh_token\": \"" + RefreshToken(n) + "\"";
    if (m_tokenPadding > 0) json += ", \"padding\": \"" + std::string(size_t(m_tokenPadding.load()), 'p') + "\"";
    return json + ", \"scope\": \"me leaderboards\"}";
  }
  std::string AuthorizeAnswer(const ServiceRequest& request) const {
    const std::multimap<std::string, std::string> query = FormFields(request.query);
    const auto state = query.find("state");
    const std::string sent = state == query.end() ? "" : state->second;
    std::string location = "http://localhost:8888/?";
    switch (m_authorizeMode.load()) {
      case AuthorizeMode::Grant: location += "code=c0de%2B%2F%3D%26x-secret&state=" + sent; break;
      case AuthorizeMode::Deny: location += "error=access_denied&state=" + sent; break;
      case AuthorizeMode::WrongState: location += "code=c0de&state=" + std::string(64, 'x'); break;
      case AuthorizeMode::NoRedirect: return Response("200 OK", "text/html", "<html><body>Log in</body></html>");
    }
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  // Bearer and Game-Token checked (401, 403 as JSON), board 38 alone exists (404 as JSON); its
  // scores, the player's, or the sent score's acknowledgement.
  std::string LeaderboardAnswer(const ServiceRequest& request) {
    {
      std::lock_guard<std::mutex> l(m_lock);
      if (m_scoreStatus != 0 && request.method == "POST") {
        const std::string status = std::to_string(m_scoreStatus) + " Status";
        return Response(status.c_str(), "application/json", m_scoreBody);
      }
      if (m_boardStatus != 0) {
        const std::string status = std::to_string(m_boardStatus) + " Status";
        return Response(status.c_str(), "application/json", m_boardBody);
      }
    }
    if (request.Header("Authorization").rfind("Bearer at-", 0) != 0)
      return Response("401 Unauthorized", "application/json", "{\"error\": \"unauthorized\"}");
    if (request.Header("Game-Token") != GameToken())
      return Response("403 Forbidden", "application/json", "{\"error\": \"forbidden\"}");
    const std::string rest = request.path.substr(21);
    const std::string board = rest.substr(0, rest.find('/'));
    const std::string tail = rest.substr(board.size());
    if (board != "38") return Response("404 Not Found", "application/json", "{\"error\": \"no such leaderboard\"}");
    if (request.method == "POST" && tail == "/scores")
      return Response("200 OK", "application/json", "{\"data\": {\"stored\": true}}");
    if (request.method != "GET" || (tail != "" && tail != "/me"))
      return Response("404 Not Found", "application/json", "{\"error\": \"no such endpoint\"}");
    std::string scores;
    for (int i = 0; i < (tail == "/me" ? std::min(m_rows.load(), 1) : m_rows.load()); ++i)
      scores += std::string(i > 0 ? ", " : "") + "{\"player\": \"player " + std::to_string(i + 1) +
                "\", \"value\": " + std::to_string(100 - i) + "}";
    return Response("200 OK", "application/json", "{\"data\": {\"scores\": [" + scores + "]}}");
  }
  void Serve(int c) {
    const ServiceRequest request = Parse(ReadRequest(c));
    int n;
    std::string redirect;
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_requests.push_back(request);
      n = static_cast<int>(m_requests.size());
      if (m_redirectStatus != 0)
        redirect = "HTTP/1.1 " + std::to_string(m_redirectStatus) + " Moved\r\nLocation: " + m_redirectBase +
                   request.path + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    if (!redirect.empty()) {
      Send(c, redirect);
    } else if (request.path == "/oauth/authorize" && request.method == "GET") {
      Send(c, AuthorizeAnswer(request));
    } else if (request.path == "/oauth/authorized" && request.method == "GET") {
      Send(c, Response("200 OK", "text/html", "<html><body>You are logged in.</body></html>"));
    } else if (request.path.rfind("/api/v4/leaderboards/", 0) == 0) {
      if (request.method == "POST" && m_holdNext.exchange(false)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_releaseHeld && !m_stop && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_releaseHeld = false;
      }
      Send(c, LeaderboardAnswer(request));
    } else if (request.path != "/oauth/token" || request.method != "POST") {
      Send(c, Response("404 Not Found", "application/json", "{\"error\": \"not_found\"}"));
    } else {
      const bool exchange = request.Field("grant_type") == "authorization_code";
      switch (m_mode.load()) {
        case TokenMode::BadRequest:
          Send(c, Response("400 Bad Request", "application/json", "{\"error\": \"invalid_grant\"}"));
          break;
        case TokenMode::Unauthorized:
          Send(c, Response("401 Unauthorized", "application/json", "{\"error\": \"invalid_client\"}"));
          break;
        case TokenMode::HtmlBadGateway:
          Send(c, Response("502 Bad Gateway", "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>"));
          break;
        case TokenMode::Drop:
          break;
        case TokenMode::MissingAccessToken:
          Send(c, Response("200 OK", "application/json", Tokens(n, exchange, false)));
          break;
        case TokenMode::Chunked: {
          const std::string body = Tokens(n, exchange, true);
          const size_t half = body.size() / 2;
          char size1[20], size2[20];  // up to 16 hexadecimal digits and the end
          std::snprintf(size1, sizeof size1, "%zx", half);
          std::snprintf(size2, sizeof size2, "%zx", body.size() - half);
          // The second half once the test has seen the body downloading (ReleaseSecondHalf), or after
          // 30 s: a busy machine's frames may come later than any fixed pause.
          Send(c, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n") +
                      size1 + "\r\n" + body.substr(0, half) + "\r\n");
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!m_secondHalf && !m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          Send(c, size2 + std::string("\r\n") + body.substr(half) + "\r\n0\r\n\r\n");
          break;
        }
        default:
          Send(c, Response("200 OK", "application/json", Tokens(n, exchange, true)));
      }
    }
    close(c);
  }

  std::string m_address;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<TokenMode> m_mode{TokenMode::Tokens};
  std::atomic<bool> m_secondHalf{false};
  std::atomic<bool> m_holdNext{false}, m_releaseHeld{false};
  std::atomic<int> m_expiresIn{3600};
  std::atomic<AuthorizeMode> m_authorizeMode{AuthorizeMode::Grant};
  std::atomic<int> m_rows{3};
  std::atomic<int> m_tokenPadding{0};
  int m_boardStatus = 0;  // under m_lock, with m_boardBody
  std::string m_boardBody;
  int m_scoreStatus = 0;  // under m_lock, with m_scoreBody
  std::string m_scoreBody;
  int m_redirectStatus = 0;  // under m_lock, with m_redirectBase
  std::string m_redirectBase;
  std::thread m_accept;
  std::vector<std::thread> m_workers;  // touched by the accept thread only until it is joined
  std::mutex m_lock;
  std::vector<ServiceRequest> m_requests;
};

}  // namespace testing_jam
