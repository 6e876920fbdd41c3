// The loopback peers of the jam client's listener and of the make-believe service: the listener's
// port (free, or held by a socket of the test's own), connections to 127.0.0.1 and their texts, and
// the make-believe browser that url_open launches.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace testing_jam {

// A socket bound to 127.0.0.1:8888, the listener's port (bound past the connections of an earlier
// listener that wait out their close); -1 (the socket closed) when another program holds it.
inline int BindListenerPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(8888);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

// False when another program holds 127.0.0.1:8888, the listener's port (connections of an earlier
// listener that wait out their close do not count, as the listener binds past them).
inline bool ListenerPortFree() {
  const int s = BindListenerPort();
  if (s >= 0) close(s);
  return s >= 0;
}

// True when a TCP connection to address:port is accepted (address in network byte order).
inline bool Connects(uint32_t address, uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A socket connected to 127.0.0.1:port (-1 when refused), with a 5 s bound on its reads.
inline int ConnectLoopback(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval t{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return s;
}
inline void SendText(int s, const std::string& text) { send(s, text.data(), text.size(), MSG_NOSIGNAL); }
// Everything the peer sends until it closes (or 5 s of silence).
inline std::string ReadToEnd(int s) {
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) in.append(buf, size_t(n));
  return in;
}

// The make-believe browser: url_open's launch of the opener is recorded, nothing is started.
struct FakeBrowser {
  static inline std::vector<std::string> urls;
  static plat::ProcessHandle* Spawn(const std::vector<std::string>& argv, const std::string&, int*) {
    urls.push_back(argv.back());
    return reinterpret_cast<plat::ProcessHandle*>(&urls);
  }
  static bool Running(plat::ProcessHandle*, int* exitCode) {
    *exitCode = 0;
    return false;
  }
  static void Release(plat::ProcessHandle*) {}
  static const plat::ProcessOps& Ops() {
    static const plat::ProcessOps ops = {Spawn, Running, Release};
    return ops;
  }
  // The service's answer to a GET of the page `url` (an http URL on 127.0.0.1), not followed.
  static std::string Get(const std::string& url) {
    const size_t hostStart = url.find("://") + 3;
    const size_t pathStart = url.find('/', hostStart);
    const std::string host = url.substr(hostStart, pathStart - hostStart);
    const int s = ConnectLoopback(uint16_t(std::stoi(host.substr(host.find(':') + 1))));
    if (s < 0) return "";
    SendText(s, "GET " + url.substr(pathStart) + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    const std::string answer = ReadToEnd(s);
    close(s);
    return answer;
  }
  // The Location of a redirect answer ("" without one).
  static std::string Location(const std::string& answer) {
    const size_t at = answer.find("Location: ");
    if (at == std::string::npos) return "";
    return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
  }
};

}  // namespace testing_jam
