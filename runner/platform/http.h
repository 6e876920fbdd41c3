// Platform HTTP: one request/response exchange behind a table of operations.
//
// The real form runs over libcurl with TLS verification on, follows redirects (see HttpExchange)
// and keeps the cookies of one process-wide session (shared by every request that does not opt out). An
// exchange that moves no byte for the stall limit fails, and so does one whose cancel flag is
// set. The null form has no network: every exchange fails at once with an error text.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace plat {

struct HttpExchange {
  const char* url = nullptr;
  const char* method = "GET";
  // Request header lines, each "Name: value\r\n"; may be empty. A Content-Length line is never
  // sent from here: the length announced is always the body's.
  const char* headers = "";
  const uint8_t* body = nullptr;
  int64_t bodyLength = 0;
  bool hasBody = false;  // POST-like request with (possibly empty) body; a HEAD request never sends one
  bool noCookies = false;
  // Off: a redirect answer is not followed and the exchange fails with it. On: redirects are
  // followed, but one that leaves https for http fails the exchange, and one to another origin
  // (scheme, host or port) carries none of the request's header lines and no body (it is a GET).
  bool followRedirects = true;
  // Set by another thread to stop the exchange, which then fails; seen within about a second.
  const std::atomic<bool>* cancel = nullptr;
};

// Called on the request's own thread as the response arrives.
struct HttpSink {
  virtual ~HttpSink() = default;
  // The raw header block of the final response, CR-LF separated, once all its headers arrived.
  virtual void OnHeaders(int32_t status, const std::string& rawHeaders, int64_t contentLength) = 0;
  // A block of the body, as it is after the transfer codings are undone; false stops the exchange,
  // which then fails.
  virtual bool OnBody(const uint8_t* bytes, size_t count) = 0;
};

struct HttpOps {
  // Opens the session once per process; false when it cannot be opened.
  bool (*openSession)();
  // Runs the exchange to its end. False with an error text ("<operation>: <message>") when the
  // exchange failed (unreachable, refused, failed send or read); *status is the response's code,
  // 0 when none arrived.
  bool (*perform)(const HttpExchange& request, HttpSink* sink, int32_t* status, std::string* error);
};
const HttpOps& Http_RealOps();
const HttpOps& Http_NullOps();
void Http_SetOps(const HttpOps* ops);  // null restores the real implementation
const HttpOps& Http_Ops();

// Tests: the stall limit of the real form in seconds; 0 restores the default.
void Http_SetStallLimitForTest(long seconds);

}  // namespace plat
