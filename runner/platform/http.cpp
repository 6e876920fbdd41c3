// Platform HTTP over libcurl: one easy handle per exchange, a shared cookie store for the session.
#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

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
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or an interim one)
    t->headers.clear();
    t->contentLength = -1;
    t->headersDone = false;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim and redirect responses are not the final one; the sink sees the last block only.
    if (code >= 200 && !(code >= 300 && code < 400 && code != 304)) {
      t->headersDone = true;
      t->sink->OnHeaders(static_cast<int32_t>(code), t->headers, t->contentLength);
    }
    return n;
  }
  if (strncasecmp(line.c_str(), "content-length:", 15) == 0) t->contentLength = std::atoll(line.c_str() + 15);
  t->headers += line;
  return n;
}

size_t OnBodyBlock(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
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
  curl_slist* lines = nullptr;
  // Header lines arrive CR-LF separated; curl wants them one by one.
  const char* p = r.headers != nullptr ? r.headers : "";
  while (*p) {
    const char* end = std::strstr(p, "\r\n");
    std::string line = end ? std::string(p, end) : std::string(p);
    if (!line.empty() && strncasecmp(line.c_str(), "content-length:", 15) != 0)
      lines = curl_slist_append(lines, line.c_str());
    if (!end) break;
    p = end + 2;
  }
  lines = curl_slist_append(lines, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, r.url);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
  if (!r.noCookies) {
    curl_easy_setopt(curl, CURLOPT_SHARE, g_share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, kept in memory
  }
  const char* method = r.method != nullptr ? r.method : "GET";
  if (std::strcmp(method, "HEAD") == 0) {
    // The answer to HEAD has headers only; sent as anything else the exchange would wait for a
    // body that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (r.hasBody) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodyLength));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.bodyLength > 0 ? reinterpret_cast<const char*>(r.body) : "");
    if (std::strcmp(method, "POST") != 0) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  } else if (std::strcmp(method, "GET") != 0) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  *status = static_cast<int32_t>(code);
  if (rc == CURLE_OK && !t.headersDone) sink->OnHeaders(*status, t.headers, t.contentLength);
  curl_slist_free_all(lines);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    const char* op = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ? "InternetConnect"
                     : rc == CURLE_SEND_ERROR                                         ? "HttpSendRequest"
                                                                                      : "InternetReadFile";
    const char* why = rc == CURLE_ABORTED_BY_CALLBACK ? "the request was cancelled"
                      : errorText[0]                  ? errorText
                                                      : curl_easy_strerror(rc);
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
