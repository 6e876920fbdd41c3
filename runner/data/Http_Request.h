// Http_Request: the asynchronous record every producer of script events fills, the single
// asynchronous list under "HttpMutex", posted ready events, and HTTP requests that run on threads
// of their own (eight at most; later ones wait and start in the order they were made).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// The Other event number of HTTP results and progress reports.
constexpr int32_t kEventHttp = 62;

enum HttpRequestState : int32_t {
  kHttpStateCreated = 1,
  kHttpStateReceiving = 3,
  kHttpStateSendingGet = 5,
  kHttpStateSendingPost = 6,
  kHttpStateFinished = 7,
  kHttpStateWaitingPost = 8,
  kHttpStateWaitingGet = 9,
  kHttpStateWaitingRequest = 10,
};

class HTTP_REQ_CONTEXT;
struct Mutex;
// Gives the async_load map and returns the event number (below 60: no event).
using HttpProcessCallback = int32_t (*)(HTTP_REQ_CONTEXT* record, void* user, int32_t* map);
using HttpCleanupCallback = void (*)(HTTP_REQ_CONTEXT* record);
using HttpPerFrameCallback = void (*)(HTTP_REQ_CONTEXT* record);
class HTTP_REQ_CONTEXT_FULL;
// Runs on the request's thread once the exchange ended (failed or not) and the body is whole, before
// the record is finished: work on the body that must not hold up a frame (writing it to a file).
using HttpThreadCallback = void (*)(HTTP_REQ_CONTEXT_FULL* record, void* user);

// What the list needs of ds_maps. The data-structure registrar fills the entries. Defaults behave
// as if there were no maps (-1).
struct AsyncNeighbours {
  int32_t (*createMap)();
  void (*addReal)(int32_t map, const char* key, double value);
  // Adds a string entry unless the key is already in the map.
  void (*addString)(int32_t map, const char* key, const char* value);
  // The same with a text that the map takes over (a memory-manager block of `length` bytes and a
  // NUL); the block is freed when it is not added.
  void (*addStringOwned)(int32_t map, const char* key, char* value, int32_t length);
  void (*destroyMap)(int32_t map);
  // Visits every entry in bucket order with its key and value in text form; false for no map.
  bool (*forEachEntry)(int32_t map, void (*visit)(void* user, const char* key, bool keyIsString, const char* value),
                       void* user);
  // Take and leave the lock of the map table ("DsMutex"), held after "HttpMutex" while events are
  // delivered.
  void (*lockMaps)();
  void (*unlockMaps)();
};
extern AsyncNeighbours g_AsyncNeighbours;
const AsyncNeighbours& AsyncNeighbours_Defaults();

class HTTP_REQ_CONTEXT {
 public:
  HTTP_REQ_CONTEXT(const char* url, int32_t size, HttpProcessCallback process, HttpCleanupCallback cleanup, void* user,
                   bool append);
  virtual ~HTTP_REQ_CONTEXT();
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

  // The list links (under "HttpMutex"); m_linked while the record is in the list.
  HTTP_REQ_CONTEXT* m_next = nullptr;
  HTTP_REQ_CONTEXT* m_prev = nullptr;
  bool m_linked = false;
  uint8_t* m_data = nullptr;  // body received (request threads write it; read once they ended)
  void* m_user = nullptr;
  char* m_url = nullptr;
  HttpProcessCallback m_process = nullptr;
  HttpCleanupCallback m_cleanup = nullptr;
  HttpPerFrameCallback m_perFrame = nullptr;
  bool m_active = true;
  // Shared with request threads: read by the main thread for progress reports.
  std::atomic<int32_t> m_state{kHttpStateCreated};
  int32_t m_id = 0;
  std::atomic<int32_t> m_httpStatus{200};
  int32_t m_responseHeaders = -1;
  int32_t m_capacity = 0;
  std::atomic<int32_t> m_received{0};
  std::atomic<int32_t> m_contentLength{-1};
};

// The most body bytes a request keeps (2 GiB less two: the body and its NUL fit a 32-bit size),
// counted after the transfer codings are undone: a response that goes past it stops there and fails
// as a cut exchange does.
constexpr int32_t kHttpMaxBodyBytes = 0x7FFFFFFE;

// A request made by HttpGet, HttpPost or HttpRequest.
class HTTP_REQ_CONTEXT_FULL : public HTTP_REQ_CONTEXT {
 public:
  enum Kind : int32_t { kGet, kPost, kGeneral };
  HTTP_REQ_CONTEXT_FULL(const char* url, HttpProcessCallback process, HttpCleanupCallback cleanup, void* user);
  ~HTTP_REQ_CONTEXT_FULL() override;

  Kind m_kind = kGet;
  int32_t m_bodyLength = 0;
  bool m_hasBody = false;
  char* m_method = nullptr;
  char* m_headers = nullptr;
  bool m_noCookies = false;
  bool m_followRedirects = true;
  int32_t m_bodyLimit = kHttpMaxBodyBytes;  // the most body bytes this request keeps
  HttpThreadCallback m_onThread = nullptr;
  // Written by the request thread before m_threadDone is set.
  char* m_errorText = nullptr;
  std::string m_rawHeaders;
  int32_t m_textLength = 0;  // of the body read as text: up to its first NUL
  bool m_failed = false;
  std::atomic<bool> m_threadDone{false};
  // Set when the game ends: the exchange stops and the thread ends.
  std::atomic<bool> m_cancel{false};
};

// Posts a ready event (delivered in posting order); with a buffer index, the buffer is deleted
// after delivery. Safe from any thread.
HTTP_REQ_CONTEXT* Async_PostEvent(int32_t map, int32_t event);
HTTP_REQ_CONTEXT* Async_PostEventWithBuffer(int32_t map, int32_t buffer, int32_t event);
// Removes the record from the list and deletes it (nothing when it is not in the list).
void HttpContext_Unlink(HTTP_REQ_CONTEXT* record);

// An id from the asynchronous request counter for a request that makes no record here (the cloud
// builtins): the counter advances, so no later request of any kind answers with the same id.
int32_t Http_TakeId();
// The counter itself, which native extensions are handed so that their own requests take ids from it.
std::atomic<int32_t>* Http_NextIdCounter();

// Start requests; the result is the id the record took, -1 when no request was made (no session
// could be opened, no room for the body): the caller still owns `user` then.
int32_t HttpGet(const char* url, HttpProcessCallback process, HttpCleanupCallback cleanup, void* user,
                HttpThreadCallback onThread = nullptr);
int32_t HttpPost(const char* url, const char* body, HttpProcessCallback process, HttpCleanupCallback cleanup,
                 void* user);
// What one request may do, for callers that send credentials: whether it follows redirects (the
// platform layer's rules hold when it does), and the most body bytes it keeps (at most
// kHttpMaxBodyBytes; a longer answer fails as one past that limit does).
struct HttpRequestLimits {
  bool followRedirects = true;
  int32_t maxBodyBytes = kHttpMaxBodyBytes;
};
int32_t HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                    HttpProcessCallback process, HttpCleanupCallback cleanup, void* user, int32_t bodyLength,
                    bool noCookies, const HttpRequestLimits& limits = {});

// Main thread, at the start of every asynchronous pass: finishes records whose thread ended and
// starts waiting ones while there is room.
void HttpThreads_Poll();
// The asynchronous pass's walk of the list, under "HttpMutex" and then the maps' lock: the poll,
// then for every active record in list order its per-frame callback, a progress report (event 62)
// for a receiving record, and delivery of a finished one (unlinked, process, `deliver`, map
// destroyed, cleanup, delete). Each record is visited at most once a pass; records posted during
// it are delivered in it, and records put at the head during it (requests) wait for the next pass.
// `deliver` raises the event with async_load set to the map.
using AsyncDeliver = void (*)(int32_t event, int32_t map);
void Async_ProcessList(AsyncDeliver deliver);
// Game end: stops the running exchanges, waits for their threads and deletes every record.
void Async_ClearList();
// The received body of a finished request as text: the record's block (the body and a NUL after
// it), which the caller then owns and frees; null when no byte arrived. *length is the text's
// length, up to its first NUL.
char* HttpContext_TakeBodyText(HTTP_REQ_CONTEXT_FULL* record, int32_t* length);

// Errors of finished requests are printed ("HttpError:%s\n") once an HTTP builtin ran.
void Http_SetReporting(bool on);
// The list's lock, created on first use.
Mutex* Http_Mutex();
// Number of request threads running (for tests and the debug overlay).
int32_t HttpThreads_Running();
// Tests: make the next thread starts fail as if the system refused to create a thread.
void HttpThreads_FailStartsForTest(bool fail);
// Tests: a smaller body limit than kHttpMaxBodyBytes; 0 restores it.
void HttpThreads_SetBodyLimitForTest(int32_t bytes);
