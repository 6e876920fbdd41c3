// Http_Request: the asynchronous list, posted events, the request-thread table and the request
// threads over the platform HTTP layer.
#include "data/Http_Request.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "data/Buffer_Manager.h"
#include "platform/http.h"

namespace {

constexpr const char* kSourcePath = "data/Http_Request.cpp";
constexpr int32_t kMaxThreads = 8;
constexpr int32_t kRequestBlockSize = 0x20000;
// The least block a body takes once it outgrows the record's block: above the largest block the C
// runtime serves from its heaps (32 MiB on 64-bit), so that the block is a mapping of its own. Its
// pages are taken only as bytes arrive in it, and the runtime grows it by moving its mapping, so
// the body is never copied as it grows.
constexpr int64_t kGrownBodyBytes = (32 << 20) + (64 << 10);
constexpr int32_t kErrorTextBytes = 512;

int32_t NoMap() { return -1; }
void NoAddReal(int32_t, const char*, double) {}
void NoAddString(int32_t, const char*, const char*) {}
void NoAddStringOwned(int32_t, const char*, char* value, int32_t) { MemoryManager::Free(value); }
void NoDestroy(int32_t) {}
bool NoForEach(int32_t, void (*)(void*, const char*, bool, const char*), void*) { return false; }
const AsyncNeighbours kDefaults = {NoMap, NoAddReal, NoAddString, NoAddStringOwned, NoDestroy, NoForEach, nullptr, nullptr};

Mutex g_httpMutex;
// The asynchronous list, under "HttpMutex": records from g_head to g_tail, linked both ways, so a
// record is posted at the tail and leaves from anywhere in constant time. While the asynchronous
// pass walks it, g_walkNext is the record the walk visits next: a record that leaves moves it on,
// and a record posted at the tail while the walk stands at the end becomes it.
HTTP_REQ_CONTEXT* g_head = nullptr;
HTTP_REQ_CONTEXT* g_tail = nullptr;
bool g_walking = false;
HTTP_REQ_CONTEXT* g_walkNext = nullptr;
// Requests in the list that wait for a thread: the poll looks for the oldest only when there is one.
int32_t g_waitingCount = 0;

bool IsWaiting(int32_t state) { return state >= kHttpStateWaitingPost && state <= kHttpStateWaitingRequest; }
std::atomic<int32_t> g_nextId{0};
std::atomic<bool> g_reporting{false};
bool g_failStarts = false;
std::atomic<int32_t> g_bodyLimit{kHttpMaxBodyBytes};

void LinkAtHead(HTTP_REQ_CONTEXT* r) {
  r->m_prev = nullptr;
  r->m_next = g_head;
  if (g_head != nullptr) g_head->m_prev = r;
  else g_tail = r;
  g_head = r;
  r->m_linked = true;
}

void LinkAtTail(HTTP_REQ_CONTEXT* r) {
  r->m_next = nullptr;
  r->m_prev = g_tail;
  if (g_tail != nullptr) g_tail->m_next = r;
  else g_head = r;
  g_tail = r;
  r->m_linked = true;
  if (g_walking && g_walkNext == nullptr) g_walkNext = r;
}

// False when the record is not in the list.
bool Unlink(HTTP_REQ_CONTEXT* r) {
  if (!r->m_linked) return false;
  if (IsWaiting(r->m_state.load())) --g_waitingCount;
  if (g_walkNext == r) g_walkNext = r->m_next;
  (r->m_prev != nullptr ? r->m_prev->m_next : g_head) = r->m_next;
  (r->m_next != nullptr ? r->m_next->m_prev : g_tail) = r->m_prev;
  r->m_next = r->m_prev = nullptr;
  r->m_linked = false;
  return true;
}

struct ThreadEntry {
  std::thread thread;
  HTTP_REQ_CONTEXT_FULL* record;
};
std::vector<ThreadEntry> g_threads;  // main thread only

struct AsyncPostedEvent {
  int32_t map;
  int32_t event;
  int32_t buffer;
};

int32_t ProcessPosted(HTTP_REQ_CONTEXT* record, void* user, int32_t* map) {
  auto* e = static_cast<AsyncPostedEvent*>(user);
  *map = e->map;
  e->map = -1;  // handed out: the pass destroys it after the event
  (void)record;
  return e->event;
}

void CleanupPosted(HTTP_REQ_CONTEXT* record) {
  auto* e = static_cast<AsyncPostedEvent*>(record->m_user);
  if (e == nullptr) return;
  if (e->map >= 0) g_AsyncNeighbours.destroyMap(e->map);
  if (e->buffer >= 0) Buffer_Delete(e->buffer);
  record->m_user = nullptr;
}

// A posted event's record carries its event inside itself: one allocation a post. The event is the
// record's user data, as for any producer.
class AsyncPostedRecord : public HTTP_REQ_CONTEXT {
 public:
  AsyncPostedRecord(int32_t map, int32_t event, int32_t buffer)
      : HTTP_REQ_CONTEXT(nullptr, 0, ProcessPosted, CleanupPosted, &m_event, true), m_event{map, event, buffer} {}

 private:
  AsyncPostedEvent m_event;
};

char* Copy(const char* s) { return s != nullptr ? String_Duplicate(s) : nullptr; }

void SetError(HTTP_REQ_CONTEXT_FULL* r, const std::string& text) {
  if (r->m_errorText == nullptr)
    r->m_errorText = static_cast<char*>(MemoryManager::Alloc(kErrorTextBytes, kSourcePath, __LINE__, true));
  std::snprintf(r->m_errorText, kErrorTextBytes, "%s", text.c_str());
  r->m_failed = true;
}

// Makes the record's block hold `size` bytes, keeping none of its contents (main thread, before the
// request's thread starts).
bool Resize(HTTP_REQ_CONTEXT* r, int32_t size) {
  if (size <= r->m_capacity) return true;
  void* p = MemoryManager::Alloc(static_cast<uint64_t>(size), kSourcePath, __LINE__, false);
  if (p == nullptr) return false;
  MemoryManager::Free(r->m_data);
  r->m_data = static_cast<uint8_t*>(p);
  r->m_capacity = size;
  return true;
}

// A block for the request thread. A failure is the request's (it fails), never a runtime error:
// the aligned form makes no out-of-memory report, and an alignment of 1 is the plain block.
void* AllocOnRequestThread(int64_t size) {
  return MemoryManager::AllocAligned(static_cast<uint64_t>(size), 1, kSourcePath, __LINE__, false);
}

// Receives the body on the request's thread, into the record's block: 128 KB, or the announced
// length and its NUL. A body that outgrows it is moved once into a block of its own mapping
// (kGrownBodyBytes at least) that then grows by half where it lies as bytes arrive, and is cut to the
// body when the exchange ends. So the body is held once, never copied but for the first block's
// bytes, and no large block is given back while it arrives: giving one back unmaps it, which holds
// up every other thread's page faults, the main thread's frames among them.
class RecordSink final : public plat::HttpSink {
 public:
  explicit RecordSink(HTTP_REQ_CONTEXT_FULL* r) : m_r(r) {}
  void OnHeaders(int32_t status, const std::string& raw, int64_t contentLength) override {
    m_r->m_httpStatus.store(status);
    m_r->m_rawHeaders = raw;
    if (contentLength >= 0) {
      m_r->m_contentLength.store(static_cast<int32_t>(std::min<int64_t>(contentLength, INT32_MAX)));
      // Room for the announced body and its NUL, so that an honest body is neither copied nor
      // grown. A large block is only reserved address space until bytes arrive in it, so a
      // length that lies costs no memory; a length past the limit reserves nothing, and when no
      // block is had the body grows from the record's block.
      if (contentLength >= m_r->m_capacity && contentLength <= BodyLimit() && m_r->m_received.load() == 0) {
        if (void* p = AllocOnRequestThread(contentLength + 1)) {
          MemoryManager::Free(m_r->m_data);
          m_r->m_data = static_cast<uint8_t*>(p);
          m_r->m_capacity = static_cast<int32_t>(contentLength + 1);
        }
      }
    }
    m_r->m_state.store(kHttpStateReceiving);
  }
  // Past the limit the exchange stops at once: a body that decodes to more than it says (a
  // compressed transfer coding) is cut off as it grows, not received to its end.
  bool OnBody(const uint8_t* bytes, size_t count) override {
    const int64_t at = m_r->m_received.load();
    const int64_t end = at + static_cast<int64_t>(count);
    if (end > BodyLimit() || (end >= m_r->m_capacity && !Grow(end + 1))) {
      m_tooLarge = true;
      return false;
    }
    std::memcpy(m_r->m_data + at, bytes, count);
    m_r->m_received.store(static_cast<int32_t>(end));
    return true;
  }
  // Once the exchange ended: the body in the record's block, a NUL after it, the block cut to them
  // when it grew (the cut gives back only pages no byte reached).
  void Finish() {
    const int32_t received = m_r->m_received.load();
    if (m_r->m_data == nullptr) return;
    m_r->m_data[received] = 0;
    if (m_grew && received + 1 < m_r->m_capacity) {
      if (void* p = MemoryManager::ResizeQuiet(m_r->m_data, static_cast<uint64_t>(received) + 1)) {
        m_r->m_data = static_cast<uint8_t*>(p);
        m_r->m_capacity = received + 1;
      }
    }
  }
  bool m_tooLarge = false;

 private:
  int64_t BodyLimit() const { return std::min(m_r->m_bodyLimit, g_bodyLimit.load()); }
  // Room for at least `needed` bytes (at most the limit and a NUL): 1.5 times the block, or the
  // least grown block; when that much cannot be had, exactly `needed`. False when not even that can.
  bool Grow(int64_t needed) {
    const int64_t most = BodyLimit() + 1;
    const int64_t wanted = std::min(most, std::max({needed, int64_t{m_r->m_capacity} * 3 / 2, kGrownBodyBytes}));
    for (const int64_t size : {wanted, needed}) {
      void* p = m_r->m_data != nullptr ? MemoryManager::ResizeQuiet(m_r->m_data, static_cast<uint64_t>(size))
                                       : AllocOnRequestThread(size);
      if (p != nullptr) {
        m_r->m_data = static_cast<uint8_t*>(p);
        m_r->m_capacity = static_cast<int32_t>(size);
        m_grew = true;
        return true;
      }
    }
    return false;
  }
  HTTP_REQ_CONTEXT_FULL* m_r;
  bool m_grew = false;
};

void RequestThread(HTTP_REQ_CONTEXT_FULL* r) {
  plat::HttpExchange x;
  x.url = r->m_url;
  x.method = r->m_kind == HTTP_REQ_CONTEXT_FULL::kGet ? "GET" : r->m_kind == HTTP_REQ_CONTEXT_FULL::kPost ? "POST"
                                                                                                          : r->m_method;
  std::string headers;
  if (r->m_kind == HTTP_REQ_CONTEXT_FULL::kPost) headers = "Content-Type: application/x-www-form-urlencoded\r\n";
  if (r->m_headers != nullptr) headers += r->m_headers;
  x.headers = headers.c_str();
  x.hasBody = r->m_hasBody;
  x.body = r->m_data;
  x.bodyLength = r->m_bodyLength;
  x.noCookies = r->m_noCookies;
  x.followRedirects = r->m_followRedirects;
  x.cancel = &r->m_cancel;
  if (r->m_kind == HTTP_REQ_CONTEXT_FULL::kGeneral) {
    if (std::strcmp(x.method, "POST") == 0) r->m_state.store(kHttpStateSendingPost);
    if (std::strcmp(x.method, "GET") == 0) r->m_state.store(kHttpStateSendingGet);
  } else {
    r->m_state.store(r->m_kind == HTTP_REQ_CONTEXT_FULL::kGet ? kHttpStateSendingGet : kHttpStateSendingPost);
  }
  // The body was copied into the block; the response overwrites it from the start.
  std::vector<uint8_t> body;
  if (x.hasBody && x.bodyLength > 0) {
    body.assign(r->m_data, r->m_data + x.bodyLength);
    x.body = body.data();
  }
  RecordSink sink(r);
  int32_t status = 0;
  std::string error;
  const bool ok = plat::Http_Ops().perform(x, &sink, &status, &error);
  sink.Finish();
  // Measured here, not in the frame that delivers the body.
  if (r->m_data != nullptr)
    r->m_textLength = static_cast<int32_t>(
        strnlen(reinterpret_cast<const char*>(r->m_data), static_cast<size_t>(r->m_received.load())));
  if (!ok) {
    SetError(r, sink.m_tooLarge ? std::string("InternetReadFile: the response is too large\n") : error);
    // No response, or one cut short: the status never reads as a success.
    r->m_httpStatus.store(status);
  }
  if (r->m_onThread != nullptr) r->m_onThread(r, r->m_user);
  r->m_threadDone.store(true);
}

// Starts the record's thread when there is room; false when the table is full.
bool ThreadStart(HTTP_REQ_CONTEXT_FULL* r) {
  if (static_cast<int32_t>(g_threads.size()) >= kMaxThreads) return false;
  try {
    if (g_failStarts) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    g_threads.push_back({std::thread(RequestThread, r), r});
  } catch (const std::system_error& e) {
    DebugConsole->Output("Create Http Thread: %s\n", e.what());
    // The request still finishes, as failed, so the script hears of it.
    SetError(r, std::string("Create Http Thread: ") + e.what() + "\n");
    r->m_httpStatus.store(0);
    r->m_threadDone.store(true);
    r->m_state.store(kHttpStateFinished);
  }
  return true;
}

int32_t WaitingState(HTTP_REQ_CONTEXT_FULL::Kind kind) {
  return kind == HTTP_REQ_CONTEXT_FULL::kGet    ? kHttpStateWaitingGet
         : kind == HTTP_REQ_CONTEXT_FULL::kPost ? kHttpStateWaitingPost
                                                : kHttpStateWaitingRequest;
}

// Parses "Name: value" lines into the map; the first of repeated names wins.
void ParseHeaders(const std::string& raw, int32_t map) {
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find_first_of("\r\n", at);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (line.empty() || colon == std::string::npos) continue;
    g_AsyncNeighbours.addString(map, line.substr(0, colon).c_str(), line.substr(colon + 2).c_str());
  }
}

int32_t Start(HTTP_REQ_CONTEXT_FULL::Kind kind, const char* url, const char* method, const char* headers,
              const void* body, int32_t bodyLength, bool hasBody, bool noCookies, HttpProcessCallback process,
              HttpCleanupCallback cleanup, void* user, HttpThreadCallback onThread = nullptr,
              const HttpRequestLimits& limits = {}) {
  if (!plat::Http_Ops().openSession()) {
    DebugConsole->Output("InternetOpen: the HTTP session could not be opened\n");
    return -1;
  }
  MutexLock lock(Http_Mutex());
  auto* r = new HTTP_REQ_CONTEXT_FULL(url, process, cleanup, user);
  r->m_kind = kind;
  r->m_method = Copy(method);
  r->m_headers = Copy(headers);
  r->m_noCookies = noCookies;
  r->m_followRedirects = limits.followRedirects;
  r->m_bodyLimit = std::clamp(limits.maxBodyBytes, 0, kHttpMaxBodyBytes);
  r->m_onThread = onThread;
  r->m_hasBody = hasBody;
  if (hasBody && bodyLength > 0) {
    if (!Resize(r, bodyLength)) {
      // No room for the body: the request is not made, as when no session could be opened.
      r->m_user = nullptr;  // the caller keeps it
      HttpContext_Unlink(r);
      return -1;
    }
    std::memcpy(r->m_data, body, static_cast<size_t>(bodyLength));
    r->m_bodyLength = bodyLength;
  }
  const int32_t id = r->m_id;
  if (!ThreadStart(r)) {
    r->m_state.store(WaitingState(kind));
    ++g_waitingCount;
  }
  return id;
}

}  // namespace

AsyncNeighbours g_AsyncNeighbours = kDefaults;
const AsyncNeighbours& AsyncNeighbours_Defaults() { return kDefaults; }

Mutex* Http_Mutex() { return Mutex_EnsureCreated(&g_httpMutex, "HttpMutex"); }
void Http_SetReporting(bool on) { g_reporting.store(on); }
int32_t HttpThreads_Running() { return static_cast<int32_t>(g_threads.size()); }
void HttpThreads_FailStartsForTest(bool fail) { g_failStarts = fail; }
void HttpThreads_SetBodyLimitForTest(int32_t bytes) { g_bodyLimit.store(bytes > 0 ? bytes : kHttpMaxBodyBytes); }

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t size, HttpProcessCallback process,
                                   HttpCleanupCallback cleanup, void* user, bool append) {
  MutexLock lock(Http_Mutex());
  if (size > 0) {
    m_data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(size), kSourcePath, __LINE__, false));
    std::memset(m_data, 0xFF, static_cast<size_t>(size));
  }
  m_capacity = size;
  if (append) LinkAtTail(this);
  else LinkAtHead(this);
  m_process = process;
  m_cleanup = cleanup;
  m_user = user;
  m_url = Copy(url);
  m_id = g_nextId.fetch_add(1);
  m_responseHeaders = g_AsyncNeighbours.createMap();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  MutexLock lock(Http_Mutex());
  MemoryManager::Free(m_data);
  MemoryManager::Free(m_url);
  if (m_responseHeaders >= 0) g_AsyncNeighbours.destroyMap(m_responseHeaders);
}

HTTP_REQ_CONTEXT_FULL::HTTP_REQ_CONTEXT_FULL(const char* url, HttpProcessCallback process,
                                             HttpCleanupCallback cleanup, void* user)
    : HTTP_REQ_CONTEXT(url, kRequestBlockSize, process, cleanup, user, false) {}

HTTP_REQ_CONTEXT_FULL::~HTTP_REQ_CONTEXT_FULL() {
  MemoryManager::Free(m_method);
  MemoryManager::Free(m_headers);
  MemoryManager::Free(m_errorText);
}

HTTP_REQ_CONTEXT* Async_PostEventWithBuffer(int32_t map, int32_t buffer, int32_t event) {
  MutexLock lock(Http_Mutex());
  auto* r = new AsyncPostedRecord(map, event, buffer);
  // No other thread sees the record before the lock is left, which publishes it.
  r->m_state.store(kHttpStateFinished, std::memory_order_relaxed);
  return r;
}

HTTP_REQ_CONTEXT* Async_PostEvent(int32_t map, int32_t event) { return Async_PostEventWithBuffer(map, -1, event); }

void HttpContext_Unlink(HTTP_REQ_CONTEXT* record) {
  MutexLock lock(Http_Mutex());
  if (record != nullptr && Unlink(record)) delete record;
}

int32_t Http_TakeId() { return g_nextId.fetch_add(1); }
std::atomic<int32_t>* Http_NextIdCounter() { return &g_nextId; }

int32_t HttpGet(const char* url, HttpProcessCallback process, HttpCleanupCallback cleanup, void* user,
                HttpThreadCallback onThread) {
  return Start(HTTP_REQ_CONTEXT_FULL::kGet, url, nullptr, nullptr, nullptr, 0, false, false, process, cleanup, user,
               onThread);
}

int32_t HttpPost(const char* url, const char* body, HttpProcessCallback process, HttpCleanupCallback cleanup,
                 void* user) {
  const int32_t length = body != nullptr ? static_cast<int32_t>(std::strlen(body)) : 0;
  return Start(HTTP_REQ_CONTEXT_FULL::kPost, url, nullptr, nullptr, body, length, true, false, process, cleanup,
               user);
}

int32_t HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                    HttpProcessCallback process, HttpCleanupCallback cleanup, void* user, int32_t bodyLength,
                    bool noCookies, const HttpRequestLimits& limits) {
  if (bodyLength < 0) bodyLength = body != nullptr ? static_cast<int32_t>(std::strlen(static_cast<const char*>(body))) : 0;
  // An empty body is no body: the request goes out with its own method and no length.
  const bool hasBody = body != nullptr && bodyLength > 0;
  return Start(HTTP_REQ_CONTEXT_FULL::kGeneral, url, method != nullptr ? method : "GET", headers, body, bodyLength,
               hasBody, noCookies, process, cleanup, user, nullptr, limits);
}

char* HttpContext_TakeBodyText(HTTP_REQ_CONTEXT_FULL* record, int32_t* length) {
  *length = 0;
  if (record->m_received.load() <= 0 || record->m_data == nullptr) return nullptr;
  auto* text = reinterpret_cast<char*>(record->m_data);
  *length = record->m_textLength;
  record->m_data = nullptr;
  record->m_capacity = 0;
  return text;
}

void HttpThreads_Poll() {
  MutexLock lock(Http_Mutex());
  for (size_t i = 0; i < g_threads.size();) {
    HTTP_REQ_CONTEXT_FULL* r = g_threads[i].record;
    if (!r->m_threadDone.load()) {
      ++i;
      continue;
    }
    g_threads[i].thread.join();
    if (r->m_errorText != nullptr && g_reporting.load()) DebugConsole->Output("HttpError:%s\n", r->m_errorText);
    if (r->m_responseHeaders >= 0) ParseHeaders(r->m_rawHeaders, r->m_responseHeaders);
    r->m_state.store(kHttpStateFinished);
    g_threads[i] = std::move(g_threads.back());
    g_threads.pop_back();
  }
  // Waiting records start oldest first (requests go in at the head) while there is room.
  while (g_waitingCount > 0 && static_cast<int32_t>(g_threads.size()) < kMaxThreads) {
    HTTP_REQ_CONTEXT_FULL* oldest = nullptr;
    for (HTTP_REQ_CONTEXT* r = g_tail; r != nullptr && oldest == nullptr; r = r->m_prev)
      if (r->m_active && IsWaiting(r->m_state.load())) oldest = static_cast<HTTP_REQ_CONTEXT_FULL*>(r);
    if (oldest == nullptr) break;
    oldest->m_state.store(kHttpStateCreated);
    --g_waitingCount;
    ThreadStart(oldest);
  }
}

void Async_ProcessList(AsyncDeliver deliver) {
  MutexLock lock(Http_Mutex());
  // The maps' lock is held across the events too, and released on every way out.
  struct MapsLock {
    void (*unlock)() = g_AsyncNeighbours.lockMaps != nullptr ? g_AsyncNeighbours.unlockMaps : nullptr;
    MapsLock() {
      if (unlock != nullptr) g_AsyncNeighbours.lockMaps();
    }
    ~MapsLock() {
      if (unlock != nullptr) unlock();
    }
  } maps;
  HttpThreads_Poll();
  // One walk in list order visits each record at most once a pass, so a receiving record reports
  // progress and runs its per-frame callback once a frame. The handlers may post, start and unlink
  // records while it runs: g_walkNext keeps the walk's place (see the list above).
  struct Walk {
    Walk() { g_walking = true; }
    ~Walk() {
      g_walking = false;
      g_walkNext = nullptr;
    }
  } walk;
  for (HTTP_REQ_CONTEXT* r = g_head; r != nullptr; r = g_walkNext) {
    g_walkNext = r->m_next;
    if (!r->m_active) continue;
    if (r->m_perFrame) r->m_perFrame(r);
    const int32_t state = r->m_state.load();
    if (state == kHttpStateReceiving && r->m_process != nullptr) {
      const int32_t map = g_AsyncNeighbours.createMap();
      g_AsyncNeighbours.addReal(map, "id", r->m_id);
      g_AsyncNeighbours.addReal(map, "status", 1);
      g_AsyncNeighbours.addString(map, "url", r->m_url != nullptr ? r->m_url : "");
      g_AsyncNeighbours.addReal(map, "contentLength", r->m_contentLength.load());
      g_AsyncNeighbours.addReal(map, "sizeDownloaded", r->m_received.load());
      deliver(kEventHttp, map);
      g_AsyncNeighbours.destroyMap(map);
    } else if (state == kHttpStateFinished) {
      // Unlinked first: the handlers may post or start records while the event runs.
      Unlink(r);
      int32_t map = -1;
      const int32_t event = r->m_process != nullptr ? r->m_process(r, r->m_user, &map) : -1;
      if (event >= 60) deliver(event, map);
      if (map >= 0) g_AsyncNeighbours.destroyMap(map);
      if (r->m_cleanup) r->m_cleanup(r);
      delete r;
    }
  }
}

void Async_ClearList() {
  MutexLock lock(Http_Mutex());
  // Every exchange is told to stop before the first is waited for, so they end together.
  for (ThreadEntry& t : g_threads) t.record->m_cancel.store(true);
  for (ThreadEntry& t : g_threads) t.thread.join();
  g_threads.clear();
  while (HTTP_REQ_CONTEXT* r = g_head) {
    Unlink(r);
    if (r->m_cleanup) r->m_cleanup(r);
    delete r;
  }
}
