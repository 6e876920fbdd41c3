// A small HTTP/1.1 server for tests: 127.0.0.1 on an ephemeral port, one thread per connection,
// every wait bounded by a time-out. Routes are fixed (see Serve()) or added by the test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_http {

// Gives HTTP client tests a real server inside the test process. The constructor binds, learns its
// port and starts the accept thread, which hands each connection to a worker running Serve(). A
// worker reads one request, records it, answers from the added raw or endless routes, then the
// added bodies, then the fixed paths, and closes the socket. Routes and the request record are
// shared under m_lock, while the stop and release flags are atomics polled by the waiting loops.
// Destruction raises both flags before joining, so holding workers end early.
class TestServer {
 public:
  // On another loopback address (127.0.0.2) for a host of its own.
  explicit TestServer(const char* address = "127.0.0.1") : m_address(address) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind() pick a free one; getsockname()
    // below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 32);
    socklen_t n = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    // Started last: the thread uses m_listen at once, and by now the socket listens and all
    // members are constructed.
    m_accept = std::thread([this] { AcceptLoop(); });
  }
  ~TestServer() {
    // Both flags go up before any join. The accept thread is joined first because it alone appends
    // to m_workers; the listening socket is closed once nobody polls it.
    m_stop = true;
    m_release = true;
    m_accept.join();
    for (std::thread& t : m_workers) t.join();
    close(m_listen);
  }
  std::string Url(const std::string& path) const { return "http://" + m_address + ":" + std::to_string(m_port) + path; }
  // A port nobody listens on.
  static std::string RefusedUrl() {
    // Binding to port 0 yields a port that was free a moment ago; with no listen() and the socket
    // closed, a connection there is refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  }
  // Stays in force: the flag is not lowered again, so later holds on this server return at once.
  void Release() { m_release = true; }
  // Serves `body` with status 200 at `path` (checked before the fixed routes).
  void AddRoute(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> l(m_lock);
    m_routes.emplace_back(path, body);
  }
  // Sends `raw` as it stands (status line, headers and body) at `path`; with holdOpen the
  // connection then stays open, silent, until Release() or the 10 s bound.
  void AddRawRoute(const std::string& path, const std::string& raw, bool holdOpen) {
    std::lock_guard<std::mutex> l(m_lock);
    m_rawRoutes.push_back({path, raw, holdOpen});
  }
  // Sends `head`, then `repeat` over and over until the client stops reading or 10 s passed.
  void AddEndlessRoute(const std::string& path, const std::string& head, const std::string& repeat) {
    std::lock_guard<std::mutex> l(m_lock);
    m_endlessRoutes.push_back({path, head, repeat});
  }
  // Of the endless routes served so far: bytes sent, and whether the client went away first.
  int64_t EndlessBytesSent() const { return m_endlessSent.load(); }
  bool EndlessClientLeft() const { return m_endlessClientLeft.load(); }
  std::vector<std::string> Arrivals() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_arrivals;
  }
  std::string LastRequest() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_lastRequest;
  }
  // Must stay a multiple of 10: /slow announces this length and sends ten parts of kSlowBytes /
  // 10, here 20000 bytes.
  static constexpr int kSlowBytes = 200000;

 private:
  void AcceptLoop() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      // Waits at most 50 ms at a time, so a raised m_stop is noticed instead of the thread
      // blocking in accept().
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(m_listen, nullptr, nullptr);
      if (c < 0) continue;
      m_workers.emplace_back([this, c] { Serve(c); });
    }
  }
  // Reads one request (headers and Content-Length body) with a 5 s bound.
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
        const size_t at = in.find("Content-Length: ");
        // The at < end test ignores such text inside the body. 16 is the length of the name, colon
        // and space; with headers ending at 50 and a length of 5, need is 50 + 4 + 5 = 59.
        if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
        need = end + 4 + length;
      }
    }
    return in;
  }
  // False when the client went away.
  static bool Send(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
      // end the test process. send() may take part of the data, hence the loop.
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Hold() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_release && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ServeSpecial(int c, const std::string& path) {
    RawRoute raw;
    EndlessRoute endless;
    bool isRaw = false, isEndless = false;
    {
      // The route is copied out so that the lock is not held while sending or holding. A raw route
      // wins over an endless one of the same path.
      std::lock_guard<std::mutex> l(m_lock);
      for (const RawRoute& r : m_rawRoutes)
        if (r.path == path) raw = r, isRaw = true;
      for (const EndlessRoute& r : m_endlessRoutes)
        if (r.path == path) endless = r, isEndless = true;
    }
    if (isRaw) {
      Send(c, raw.raw);
      if (raw.holdOpen) Hold();
      return true;
    }
    if (!isEndless) return false;
    bool sent = Send(c, endless.head);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent && !m_stop && std::chrono::steady_clock::now() < until) {
      sent = Send(c, endless.repeat);
      // Counts whole repeats; the head and a repeat that failed part-way are left out.
      if (sent) m_endlessSent += static_cast<int64_t>(endless.repeat.size());
    }
    if (!sent) m_endlessClientLeft = true;
    return true;
  }
  // `extra` is empty or complete header lines, each ending in CRLF, because the blank line follows
  // directly.
  static std::string Response(const char* status, const std::string& extra, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }
  void Serve(int c) {
    const std::string request = ReadRequest(c);
    // Takes the text between the first two spaces: in "GET /ok HTTP/1.1" they are at 3 and 7, so 3
    // characters from 4, "/ok". An empty request yields an empty path.
    const std::string path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_arrivals.push_back(path);
      m_lastRequest = request;
    }
    if (ServeSpecial(c, path)) {
      close(c);
      return;
    }
    std::string routed;
    bool found = false;
    {
      // The loop does not stop at a match, so when a path was added twice the last body wins.
      std::lock_guard<std::mutex> l(m_lock);
      for (const auto& [p, body] : m_routes)
        if (p == path) {
          routed = body;
          found = true;
        }
    }
    if (found) {
      Send(c, Response("200 OK", "", routed));
    } else if (path == "/ok") {
      Send(c, Response("200 OK", "", "hello"));
    } else if (path == "/missing") {
      Send(c, Response("404 Not Found", "", "not here"));
    } else if (path == "/redirect") {
      Send(c, Response("302 Found", "Location: /ok\r\n", ""));
    } else if (path == "/twice") {
      Send(c, Response("200 OK", "X-Twice: first\r\nX-Twice: second\r\n", "two"));
    } else if (path == "/echo") {
      Send(c, Response("200 OK", "", request.substr(request.find("\r\n\r\n") + 4)));
    } else if (path == "/slow") {
      Send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSlowBytes) + "\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 10 && !m_stop; ++i) {
        Send(c, std::string(kSlowBytes / 10, static_cast<char>('a' + i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    } else if (path.rfind("/hold", 0) == 0) {
      // Any path starting with /hold waits here; the path comes back as the body, which tells
      // parallel requests apart.
      Hold();
      Send(c, Response("200 OK", "", path));
    } else {
      Send(c, Response("500 Internal Server Error", "", ""));
    }
    close(c);
  }

  std::string m_address;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_release{false};
  std::thread m_accept;
  std::vector<std::thread> m_workers;  // touched by the accept thread only until it is joined
  std::mutex m_lock;
  std::vector<std::string> m_arrivals;
  std::string m_lastRequest;
  std::vector<std::pair<std::string, std::string>> m_routes;
  struct RawRoute {
    std::string path, raw;
    bool holdOpen = false;
  };
  struct EndlessRoute {
    std::string path, head, repeat;
  };
  std::vector<RawRoute> m_rawRoutes;
  std::vector<EndlessRoute> m_endlessRoutes;
  std::atomic<int64_t> m_endlessSent{0};
  std::atomic<bool> m_endlessClientLeft{false};
};

}  // namespace testing_http
