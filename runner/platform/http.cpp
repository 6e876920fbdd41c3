// Platform HTTP over libcurl: one easy handle per exchange, a shared cookie store for the session.
#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace {

constexpr const char* kAgent = "Quorvel HTTP";
constexpr long kMaxRedirects = 10;
// How long reaching the server may take, the TLS handshake included.
constexpr long kConnectTimeoutSeconds = 30;
// An exchange that sends or receives no byte for this long fails, as a browser gives up on a
// silent server: it bounds how long a silent peer holds one of the few request threads.
constexpr long kStallSeconds = 60;
std::atomic<long> g_stallSeconds{kStallSeconds};

std::once_flag g_sessionOnce;
bool g_sessionOpen = false;
CURLSH* g_share = nullptr;
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void*) { g_shareLocks[data].lock(); }
void ShareUnlock(CURL*, curl_lock_data data, void*) { g_shareLocks[data].unlock(); }

bool OpenSessionReal() {
  std::call_once(g_sessionOnce, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    g_share = curl_share_init();
    if (g_share == nullptr) return;
    curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, ShareLock);
    curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
    curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    g_sessionOpen = true;
  });
  return g_sessionOpen;
}

struct Transfer {
  HttpSink* sink;
  std::string headers;  // the header block of the response being received
  int64_t contentLength = -1;
  bool headersDone = false;
  CURL* curl;
  const std::atomic<bool>* cancel = nullptr;
  bool location = false;      // the response being received names a Location
  bool redirecting = false;   // it is a redirect: its headers and body are not the answer's
};

// A 3xx answer with a Location is a redirect (304 is an answer of its own).
bool IsRedirect(long code) { return code >= 300 && code < 400 && code != 304; }

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (an interim one came before)
    t->headers.clear();
    t->contentLength = -1;
    t->headersDone = false;
    t->location = false;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->redirecting = IsRedirect(code) && t->location;
    // Interim and redirect responses are not the final one; the sink sees the last block only.
    if (code >= 200 && !t->redirecting) {
      t->headersDone = true;
      t->sink->OnHeaders(static_cast<int32_t>(code), t->headers, t->contentLength);
    }
    return n;
  }
  if (strncasecmp(line.c_str(), "content-length:", 15) == 0) t->contentLength = std::atoll(line.c_str() + 15);
  if (strncasecmp(line.c_str(), "location:", 9) == 0) t->location = true;
  t->headers += line;
  return n;
}

size_t OnBodyBlock(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirecting) return n;  // a redirect's page is nobody's answer
  if (!t->headersDone) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->headersDone = true;
    t->sink->OnHeaders(static_cast<int32_t>(code), t->headers, t->contentLength);
  }
  // Anything but n stops the transfer.
  return t->sink->OnBody(reinterpret_cast<const uint8_t*>(data), n) ? n : 0;
}

// Called while the transfer runs, at least once a second while no byte moves (the stall check
// keeps a timer): a set cancel flag stops it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const Transfer*>(user);
  return t->cancel != nullptr && t->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// Scheme, host and port of a URL, lower case, the port filled in from the scheme; false when the
// URL cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
bool OriginOf(const char* url, Origin* origin) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const auto part = [u](CURLUPart which, unsigned flags, std::string* out) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return false;
    *out = text;
    curl_free(text);
    for (char& c : *out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  };
  const bool ok = curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && part(CURLUPART_SCHEME, 0, &origin->scheme) &&
                  part(CURLUPART_HOST, 0, &origin->host) && part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &origin->port);
  curl_url_cleanup(u);
  return ok;
}

// The request one hop sends: its method, whether it carries the body and the caller's header lines.
struct Hop {
  std::string url;
  std::string method;
  bool body = false;
  bool headers = true;
};

// The caller's header lines, and which of the headers the library would add on its own they name.
struct CallerHeaders {
  std::vector<std::string> lines;
  bool accept = false;
  bool contentType = false;
};

bool Names(const std::string& line, const char* name) {
  const size_t n = std::strlen(name);
  return line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':';
}

CallerHeaders ReadCallerHeaders(const char* text) {
  CallerHeaders h;
  // Header lines arrive CR-LF separated; curl wants them one by one.
  const char* p = text != nullptr ? text : "";
  while (*p) {
    const char* end = std::strstr(p, "\r\n");
    std::string line = end ? std::string(p, end) : std::string(p);
    if (!line.empty() && !Names(line, "content-length")) {
      h.accept = h.accept || Names(line, "accept");
      h.contentType = h.contentType || Names(line, "content-type");
      h.lines.push_back(std::move(line));
    }
    if (!end) break;
    p = end + 2;
  }
  return h;
}

// A hop sends the header lines its request names and no others of the library's making: a GET
// accepts no particular types (other methods send "Accept: */*", curl's own line), and a body goes
// without a Content-Type unless the request gives one (http_post_string's is among its lines).
// "Name:" with no value stops curl from adding that header.
curl_slist* HopHeaders(const Hop& hop, const CallerHeaders& caller) {
  curl_slist* list = nullptr;
  if (hop.headers)
    for (const std::string& line : caller.lines) list = curl_slist_append(list, line.c_str());
  list = curl_slist_append(list, "Expect:");
  if (hop.method == "GET" && !(hop.headers && caller.accept)) list = curl_slist_append(list, "Accept:");
  if (!(hop.headers && caller.contentType)) list = curl_slist_append(list, "Content-Type:");
  return list;
}

void SetHop(CURL* curl, const Hop& hop, const HttpExchange& r, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (hop.method == "HEAD") {
    // The answer to HEAD has headers only; sent as anything else the exchange would wait for a
    // body that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (hop.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodyLength));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.bodyLength > 0 ? reinterpret_cast<const char*>(r.body) : "");
    if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

// Where a redirect answer leads next; false with *why set when it is not followed. A redirect to
// another origin than the request's first one sends neither the caller's header lines (they may
// hold its credentials) nor the body; a 303, and a 301 or 302 after a POST, go on as a GET (what
// browsers do).
bool NextHop(const Origin& first, const Hop& current, long code, const char* location, Hop* next, std::string* why) {
  Origin from, to;
  if (!OriginOf(current.url.c_str(), &from) || !OriginOf(location, &to) || (to.scheme != "http" && to.scheme != "https")) {
    *why = "the answer redirects to an address that is not http or https";
    return false;
  }
  if (from.scheme == "https" && to.scheme == "http") {
    *why = "the answer redirects from https to http";
    return false;
  }
  *next = current;
  next->url = location;
  if (next->method != "HEAD" && (code == 303 || ((code == 301 || code == 302) && next->method == "POST"))) {
    next->method = "GET";
    next->body = false;
  }
  if (!(to == first)) {
    next->headers = false;
    next->body = false;
    if (next->method != "HEAD") next->method = "GET";
  }
  return true;
}

bool PerformReal(const HttpExchange& r, HttpSink* sink, int32_t* status, std::string* error) {
  *status = 0;
  if (!OpenSessionReal()) {
    *error = "InternetOpen: the HTTP session could not be opened";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    *error = "InternetConnect: out of memory";
    return false;
  }
  Transfer t{sink, {}, -1, false, curl, r.cancel};
  char errorText[CURL_ERROR_SIZE] = {0};
  const CallerHeaders caller = ReadCallerHeaders(r.headers);
  curl_slist* headers = nullptr;  // the current hop's
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are followed here, hop by hop, so that each hop's request is this layer's choice.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Less than one byte a second over the stall limit: the peer is silent.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyBlock);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (!r.noCookies) {
    curl_easy_setopt(curl, CURLOPT_SHARE, g_share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, kept in memory
  }
  Hop hop{r.url != nullptr ? r.url : "", r.method != nullptr ? r.method : "GET", r.hasBody, true};
  Origin first;
  const bool firstKnown = OriginOf(hop.url.c_str(), &first);
  CURLcode rc = CURLE_OK;
  std::string refused;  // why a redirect was not followed
  long code = 0;
  for (long hops = 0;; ++hops) {
    curl_slist_free_all(headers);
    headers = HopHeaders(hop, caller);
    SetHop(curl, hop, r, headers);
    t.headers.clear();
    t.contentLength = -1;
    t.headersDone = t.location = t.redirecting = false;
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (rc != CURLE_OK || !t.redirecting || location == nullptr) break;
    Hop next;
    if (!r.followRedirects)
      refused = "the answer is a redirect (" + std::to_string(code) + "), which this request does not follow";
    else if (hops == kMaxRedirects)
      refused = "more than " + std::to_string(kMaxRedirects) + " redirects";
    else if (!firstKnown)
      refused = "the request's address cannot be read";
    else
      NextHop(first, hop, code, location, &next, &refused);
    if (!refused.empty()) break;
    if (r.cancel != nullptr && r.cancel->load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    hop = std::move(next);
  }
  *status = static_cast<int32_t>(code);
  if (rc == CURLE_OK && refused.empty() && !t.headersDone) sink->OnHeaders(*status, t.headers, t.contentLength);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (!refused.empty()) {
    *error = "HttpSendRequest: " + refused + "\n";
    return false;
  }
  if (rc != CURLE_OK) {
    const char* op = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ? "InternetConnect"
                     : rc == CURLE_SEND_ERROR                                         ? "HttpSendRequest"
                                                                                      : "InternetReadFile";
    const std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
    // A connection or an answer that did not come within its limit is told apart in a fixed
    // phrase: callers say "too slow" rather than "unreachable".
    const std::string why = rc == CURLE_ABORTED_BY_CALLBACK   ? std::string("the request was cancelled")
                            : rc == CURLE_OPERATION_TIMEDOUT ? "the operation timed out (" + detail + ")"
                                                             : detail;
    *error = std::string(op) + ": " + why + "\n";
    return false;
  }
  return true;
}

bool OpenSessionNull() { return true; }
bool PerformNull(const HttpExchange&, HttpSink*, int32_t* status, std::string* error) {
  *status = 0;
  *error = "InternetConnect: no network\n";
  return false;
}

const HttpOps kReal = {OpenSessionReal, PerformReal};
const HttpOps kNull = {OpenSessionNull, PerformNull};
const HttpOps* g_ops = &kReal;

}  // namespace

const HttpOps& Http_RealOps() { return kReal; }
const HttpOps& Http_NullOps() { return kNull; }
void Http_SetOps(const HttpOps* ops) { g_ops = ops != nullptr ? ops : &kReal; }
const HttpOps& Http_Ops() { return *g_ops; }
void Http_SetStallLimitForTest(long seconds) { g_stallSeconds.store(seconds > 0 ? seconds : kStallSeconds); }

}  // namespace plat
