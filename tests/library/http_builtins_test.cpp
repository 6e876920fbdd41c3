// HTTP builtins against a server on 127.0.0.1: results, error statuses, redirects, repeated
// headers, progress of a slow body, refused connections, the eight-thread limit, header safety,
// posted events of the asynchronous list, and hostile servers: large and endless bodies, silent
// servers, exchanges stopped at game end, and HEAD requests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/Buffer_Manager.h"
#include "data/Function_Http.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/builtin_fixture.h"
#include "http_test_server.h"
#include "platform/http.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Function_Data_Structures.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace http_builtins_test {

// Where the asynchronous pass delivers events in these tests.
AsyncDeliver g_httpDeliver = nullptr;

using Entries = std::map<std::string, std::string>;
struct Event {
  int32_t event;
  Entries map;
  Entries headers;  // the response header map named by "response_headers"
};
std::vector<Event> g_events;

Entries MapEntries(int32_t map) {
  Entries out;
  g_AsyncNeighbours.forEachEntry(
      map, [](void* user, const char* k, bool, const char* v) { (*static_cast<Entries*>(user))[k] = v; }, &out);
  return out;
}

class HttpTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitDSFunctions();
    InitBufferFunctions();
    g_events.clear();
    g_httpDeliver = [](int32_t event, int32_t map) {
      Event e{event, MapEntries(map), {}};
      if (e.map.count("response_headers")) e.headers = MapEntries(std::stoi(e.map["response_headers"]));
      g_events.push_back(e);
    };
  }
  void TearDown() override {
    Async_ClearList();
    Buffer_FreeAll();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_JsonBuiltins = JsonBuiltins_Defaults();
    HttpThreads_FailStartsForTest(false);
    HttpThreads_SetBodyLimitForTest(0);
    plat::Http_SetStallLimitForTest(0);
    FileBuiltinTest::TearDown();
  }
  // Runs passes until `count` final (non-progress) events arrived or a minute passed (far above what
  // a busy machine takes).
  static void PassUntil(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Finals().size() < count && std::chrono::steady_clock::now() < until) {
      Async_ProcessList(g_httpDeliver);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static std::vector<Event> Finals() {
    std::vector<Event> out;
    for (const Event& e : g_events)
      if (e.map.at("status") != "1") out.push_back(e);
    return out;
  }
  static int Id(const FileVal& v) { return static_cast<int>(v.Real()); }
  testing_http::TestServer server;
};

TEST_F(HttpTest, ResponsesAreDeliveredAsHttpEvents) {
  struct Case {
    const char* path;
    const char* httpStatus;
    const char* body;
    const char* status;
  };
  const Case cases[] = {
      {"/ok", "200", "hello", "0"},
      {"/missing", "404", "not here", "0"},  // an error status is delivered like a success
      {"/redirect", "200", "hello", "0"},    // redirects are followed
  };
  for (const Case& c : cases) {
    g_events.clear();
    const int id = Id(Call("http_get", {server.Url(c.path)}));
    PassUntil(1);
    ASSERT_EQ(Finals().size(), 1u) << c.path;
    Event e = Finals()[0];
    EXPECT_EQ(e.event, kEventHttp);
    EXPECT_EQ(e.map["id"], std::to_string(id));
    EXPECT_EQ(e.map["url"], server.Url(c.path));
    EXPECT_EQ(e.map["http_status"], c.httpStatus) << c.path;
    EXPECT_EQ(e.map["result"], c.body) << c.path;
    EXPECT_EQ(e.map["status"], c.status) << c.path;
  }
}

TEST_F(HttpTest, RepeatedResponseHeadersKeepTheFirstValue) {
  Call("http_get", {server.Url("/twice")});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].headers["X-Twice"], "first");
  EXPECT_EQ(Finals()[0].headers["Content-Length"], "3");
}

TEST_F(HttpTest, SlowBodyReportsProgressBeforeTheResult) {
  Call("http_get", {server.Url("/slow")});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  std::vector<Event> progress;
  for (const Event& e : g_events)
    if (e.map.at("status") == "1") progress.push_back(e);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(g_events.back().map["status"], "0") << "the result comes last";
  int last = -1;
  for (Event& e : progress) {
    EXPECT_EQ(e.event, kEventHttp);
    EXPECT_EQ(e.map["contentLength"], std::to_string(testing_http::TestServer::kSlowBytes));
    const int size = std::stoi(e.map["sizeDownloaded"]);
    EXPECT_GE(size, last);
    last = size;
  }
  EXPECT_EQ(Finals()[0].map["result"].size(), static_cast<size_t>(testing_http::TestServer::kSlowBytes));
}

TEST_F(HttpTest, FailedRequestsSayTheyFailed) {
  Call("http_get", {testing_http::TestServer::RefusedUrl()});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["status"], "-1");
  EXPECT_NE(Finals()[0].map["http_status"], "200");

  // A thread that cannot start still ends in an event.
  g_events.clear();
  HttpThreads_FailStartsForTest(true);
  const int id = Id(Call("http_get", {server.Url("/ok")}));
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["id"], std::to_string(id));
  EXPECT_EQ(Finals()[0].map["status"], "-1");
  EXPECT_EQ(Finals()[0].map["http_status"], "0");
}

TEST_F(HttpTest, UrlsWithoutAnHttpSchemeAreRefused) {
  for (const char* url : {"ftp://127.0.0.1/", "HTTP://127.0.0.1/", "file:///etc/passwd", ""})
    EXPECT_EQ(Call("http_get", {url}).Real(), -1) << url;
  EXPECT_EQ(HttpThreads_Running(), 0);
}

TEST_F(HttpTest, NinthRequestWaitsForAFreeThread) {
  std::vector<int> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(Id(Call("http_get", {server.Url("/hold" + std::to_string(i))})));
  Async_ProcessList(g_httpDeliver);
  EXPECT_EQ(HttpThreads_Running(), 8);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.Arrivals().size() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Arrivals().size(), 8u) << "the ninth has not started";
  server.Release();
  PassUntil(9);
  ASSERT_EQ(Finals().size(), 9u);
  EXPECT_EQ(server.Arrivals().back(), "/hold8") << "the ninth starts after a thread is free";
  for (const Event& e : Finals()) EXPECT_EQ(e.map.at("status"), "0");
}

TEST_F(HttpTest, RequestHeadersAndBodies) {
  // A Content-Length in the map never makes the announced length differ from the body sent.
  const int32_t headers = DsMap_Create(CDS_Map::kDefaultBuckets);
  auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(headers));
  map->AddNamed("Content-Length", 3, nullptr);
  map->AddNamed("X-Name", 0, "value");
  map->AddNamed("X-Evil", 0, "a\r\nX-Injected: yes");
  map->AddNamed("X-Bad\nName", 0, "b");
  Call("http_request", {server.Url("/echo"), "PUT", headers, "whole body"});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["result"], "whole body");
  std::string request = server.LastRequest();
  EXPECT_EQ(request.rfind("PUT /echo", 0), 0u);
  EXPECT_NE(request.find("X-Name: value\r\n"), std::string::npos);
  EXPECT_NE(request.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(request.find("X-Injected"), std::string::npos);
  EXPECT_EQ(request.find("X-Bad"), std::string::npos);

  // A buffer body is cut to the announced length, which is then what is announced.
  g_events.clear();
  const int32_t b = static_cast<int32_t>(Call("buffer_create", {0, eBuffer_Grow, 1}).Real());
  Call("buffer_write", {b, eBuffer_Text, "abcdef"});
  Call("http_request", {server.Url("/echo"), "POST", headers, b});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["result"], "abc");
  EXPECT_NE(server.LastRequest().find("Content-Length: 3\r\n"), std::string::npos);

  // An empty buffer receives the response at its position.
  g_events.clear();
  const int32_t target = static_cast<int32_t>(Call("buffer_create", {0, eBuffer_Grow, 1}).Real());
  Call("http_request", {server.Url("/ok"), "GET", -1, target});
  EXPECT_EQ(Buffer_Get(target)->m_InUse, 1);
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["result"], "5");
  EXPECT_EQ(Finals()[0].map["sizeDownloaded"], "5");
  EXPECT_EQ(Buffer_Get(target)->m_InUse, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(target)->m_pData), 5), "hello");
}

// A redirect to another host (127.0.0.2) gets neither the request's header lines nor its body: it
// goes on as a GET. On the same host a 307 keeps both, and a 302 after a POST goes on as a GET.
TEST_F(HttpTest, RedirectsToAnotherHostCarryNoCredentialsOrBody) {
  testing_http::TestServer elsewhere("127.0.0.2");
  const auto redirect = [](const char* status, const std::string& to) {
    return std::string("HTTP/1.1 ") + status + "\r\nLocation: " + to + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmove";
  };
  server.AddRawRoute("/away307", redirect("307 Temporary Redirect", elsewhere.Url("/echo")), false);
  server.AddRawRoute("/away302", redirect("302 Found", elsewhere.Url("/echo")), false);
  server.AddRawRoute("/here307", redirect("307 Temporary Redirect", "/echo"), false);
  server.AddRawRoute("/here302", redirect("302 Found", "/echo"), false);
  const int32_t headers = DsMap_Create(CDS_Map::kDefaultBuckets);
  auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(headers));
  map->AddNamed("Authorization", 0, "Bearer hidden-token");
  map->AddNamed("Game-Token", 0, "hidden-game");
  struct Case {
    const char* path;
    bool sameHost, keepsBody;
  };
  for (const Case& c : {Case{"/away307", false, false}, Case{"/away302", false, false}, Case{"/here307", true, true},
                        Case{"/here302", true, false}}) {
    SCOPED_TRACE(c.path);
    g_events.clear();
    Call("http_request", {server.Url(c.path), "POST", headers, "secret=hidden-body"});
    PassUntil(1);
    ASSERT_EQ(Finals().size(), 1u);
    EXPECT_EQ(Finals()[0].map["http_status"], "200");
    // The echo of a GET is empty, which reads as status -1 as any empty answer does.
    EXPECT_EQ(Finals()[0].map["status"], c.keepsBody ? "0" : "-1");
    EXPECT_EQ(Finals()[0].map["result"], c.keepsBody ? "secret=hidden-body" : "");
    const std::string arrived = c.sameHost ? server.LastRequest() : elsewhere.LastRequest();
    EXPECT_EQ(arrived.rfind(c.keepsBody ? "POST /echo" : "GET /echo", 0), 0u) << arrived;
    EXPECT_EQ(arrived.find("hidden-body") != std::string::npos, c.keepsBody) << arrived;
    EXPECT_EQ(arrived.find("hidden-token") != std::string::npos, c.sameHost) << arrived;
    EXPECT_EQ(arrived.find("hidden-game") != std::string::npos, c.sameHost) << arrived;
  }
}

TEST_F(HttpTest, PostAndFileDownloads) {
  Call("http_post_string", {server.Url("/echo"), "a=1&b=2"});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["result"], "a=1&b=2");
  EXPECT_NE(server.LastRequest().find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);

  g_events.clear();
  Call("http_get_file", {server.Url("/missing"), "down/page.txt"});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["status"], "0");
  EXPECT_EQ(Read(save / "down" / "page.txt"), "not here") << "an error page is written too";
  EXPECT_EQ(Call("http_get_file", {server.Url("/ok"), "../outside.txt"}).Real(), -1);
}

// http_get_file writes the body on the request's thread: the file is there before any pass
// delivers the event. Without a session no request is made and the builtins say -1.
TEST_F(HttpTest, FilesAreWrittenBeforeTheirEventIsDelivered) {
  server.AddRoute("/file", "file body");
  Call("http_get_file", {server.Url("/file"), "early/file.txt"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(save / "early" / "file.txt") != "file body" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Read(save / "early" / "file.txt"), "file body") << "written with no asynchronous pass run";
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["status"], "0");

  static const plat::HttpOps kNoSession = {[] { return false; }, plat::Http_NullOps().perform};
  plat::Http_SetOps(&kNoSession);
  EXPECT_EQ(Call("http_get_file", {server.Url("/file"), "early/again.txt"}).Real(), -1);
  EXPECT_EQ(Call("http_get", {server.Url("/file")}).Real(), -1);
  plat::Http_SetOps(nullptr);
  EXPECT_NE(console.text.find("InternetOpen: the HTTP session could not be opened"), std::string::npos);
}

TEST_F(HttpTest, PostedEventsArriveInPostingOrder) {
  for (int i = 0; i < 3; ++i) {
    const int32_t map = g_AsyncNeighbours.createMap();
    g_AsyncNeighbours.addReal(map, "n", i);
    Async_PostEvent(map, 70 + i);
  }
  Async_ProcessList(g_httpDeliver);
  ASSERT_EQ(g_events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_events[i].event, 70 + i);
    EXPECT_EQ(g_events[i].map["n"], std::to_string(i));
  }
}

// A body that outgrows the first block and arrives in many reads is delivered whole, with its
// length announced and without (the body then runs to the end of the connection).
TEST_F(HttpTest, LargeBodiesArriveWhole) {
  std::string body(5 * (1 << 20) + 12345, 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  server.AddRawRoute("/announced",
                     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body,
                     false);
  server.AddRawRoute("/unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false);
  for (const char* path : {"/announced", "/unannounced"}) {
    g_events.clear();
    Call("http_get", {server.Url(path)});
    PassUntil(1);
    ASSERT_EQ(Finals().size(), 1u) << path;
    EXPECT_EQ(Finals()[0].map["status"], "0") << path;
    EXPECT_TRUE(Finals()[0].map["result"] == body) << path << ": " << Finals()[0].map["result"].size() << " bytes";
  }
}

// The process's resident peak, in kB, from /proc; 0 when it cannot be read.
int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n);
  return 0;
}
// Sets the resident peak back to the resident size now; false when the system does not allow it.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}
int64_t g_peakAtDelivery = 0;

// A gzip transfer coding that inflates without end: the body limit counts the decoded bytes, and
// reaching it stops the exchange (the server sees the client leave) and fails the request. The
// process holds the body about once on its way to the script: its block grows where it lies and
// is never copied (the resident peak, reset before the request, is read as the event is
// delivered, before anything copies the result).
TEST_F(HttpTest, EndlessCompressedBodyStopsAtTheLimit) {
  // After a full flush the compressor starts afresh, so every further megabyte of zeros compresses
  // to the same bytes: the gzip header and one block, then that block for ever.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  const auto block = [&] {
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string first = block(), repeat = block();
  ASSERT_EQ(block(), repeat);
  deflateEnd(&z);
  // Far more than the socket buffers between the server and the client hold.
  constexpr int32_t kLimit = 96 << 20;
  HttpThreads_SetBodyLimitForTest(kLimit);
  server.AddEndlessRoute("/bomb", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + first,
                         repeat);
  g_httpDeliver = [](int32_t event, int32_t map) {
    g_peakAtDelivery = StatusKb("VmHWM:");  // the last, the result, is read before its copy
    Event e{event, MapEntries(map), {}};
    g_events.push_back(e);
  };
  g_peakAtDelivery = 0;
  // A large block given back raises the C runtime's threshold for blocks of their own, so that
  // smaller ones come from its heaps, as they do in a game that has run a while.
  std::free(std::malloc(8 << 20));
  [[maybe_unused]] const bool peakReset = ResetPeak();
  [[maybe_unused]] const int64_t before = StatusKb("VmRSS:");
  Call("http_get", {server.Url("/bomb")});
  PassUntil(1, std::chrono::seconds(60));  // 96 MB decoded: slow on a busy machine
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps what is given back for a while
  if (peakReset && before > 0) {
    const int64_t grown = g_peakAtDelivery - before;
    // The decoded bytes and 48 MB for the rest (the first block's bytes, curl, zlib, the test's
    // own server); the body held twice would be 96 MB more.
    EXPECT_LT(grown, ((kLimit + (48 << 20)) >> 10)) << "resident growth in kB";
  }
#endif
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["status"], "-1");
  EXPECT_LE(Finals()[0].map["result"].size(), static_cast<size_t>(kLimit));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!server.EndlessClientLeft() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(server.EndlessClientLeft()) << "the exchange went on after the limit";
  // A megabyte of zeros is about a kilobyte on the wire: had the limit counted the wire's bytes,
  // the client would have read all of kLimit before it left.
  EXPECT_LT(server.EndlessBytesSent(), kLimit) << "the limit counts decoded bytes";
  EXPECT_NE(console.text.find("HttpError:InternetReadFile: the response is too large"), std::string::npos);
}

// Servers that accept and never answer fail their requests after the stall limit, so they cannot
// hold the eight request threads: a ninth request still gets its answer.
TEST_F(HttpTest, SilentServersFailAfterTheStallLimit) {
  plat::Http_SetStallLimitForTest(1);
  for (int i = 0; i < 8; ++i) Call("http_get", {server.Url("/hold" + std::to_string(i))});
  server.AddRoute("/after", "answered");
  const int last = Id(Call("http_get", {server.Url("/after")}));
  PassUntil(9);
  ASSERT_EQ(Finals().size(), 9u);
  for (const Event& e : Finals()) {
    if (e.map.at("id") == std::to_string(last)) {
      EXPECT_EQ(e.map.at("status"), "0");
      EXPECT_EQ(e.map.at("result"), "answered");
      EXPECT_EQ(e.map.count("error"), 0u) << "an answered request has no error";
    } else {
      EXPECT_EQ(e.map.at("status"), "-1") << e.map.at("url");
      // The event says why, the time-out in a fixed phrase that callers can tell apart.
      ASSERT_EQ(e.map.count("error"), 1u);
      EXPECT_EQ(e.map.at("error").rfind("InternetReadFile: the operation timed out (", 0), 0u) << e.map.at("error");
    }
  }
  EXPECT_NE(console.text.find("HttpError:InternetReadFile: the operation timed out ("), std::string::npos);
}

// At game end the running exchanges are stopped, not waited for; waiting requests never start.
TEST_F(HttpTest, GameEndStopsRunningExchanges) {
  for (int i = 0; i < 9; ++i) Call("http_get", {server.Url("/hold" + std::to_string(i))});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.Arrivals().size() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(HttpThreads_Running(), 8);
  const auto start = std::chrono::steady_clock::now();
  Async_ClearList();
  // The server holds every answer for 10 s; the exchanges notice the stop within about a second,
  // well before any answer (a busy machine may stretch the second).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_EQ(HttpThreads_Running(), 0);
  Async_ProcessList(g_httpDeliver);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(server.Arrivals().size(), 8u);
}

// HEAD with an empty body goes out as HEAD, so the answer's headers end the exchange at once even
// when the server keeps the connection open; a body never comes, so "status" is -1.
TEST_F(HttpTest, HeadWithAnEmptyBodyIsAHeadRequest) {
  server.AddRawRoute("/head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Head: yes\r\n\r\n", true);
  Call("http_request", {server.Url("/head"), "HEAD", -1, ""});
  const auto start = std::chrono::steady_clock::now();
  PassUntil(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9)) << "the server holds for 10 s";
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(Finals()[0].map["http_status"], "200");
  EXPECT_EQ(Finals()[0].map["status"], "-1");
  EXPECT_EQ(Finals()[0].headers["X-Head"], "yes");
  const std::string request = server.LastRequest();
  EXPECT_EQ(request.rfind("HEAD /head ", 0), 0u) << request;
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;

  // Any other method with an empty body sends no body either.
  g_events.clear();
  Call("http_request", {server.Url("/echo"), "DELETE", -1, ""});
  PassUntil(1);
  ASSERT_EQ(Finals().size(), 1u);
  EXPECT_EQ(server.LastRequest().rfind("DELETE /echo ", 0), 0u);
  EXPECT_EQ(server.LastRequest().find("Content-Length"), std::string::npos);
}

// A request sends the header lines the request names, its Host, the agent and the length of a body,
// and of the library's own lines only "Accept: */*" for a method other than GET: no Accept for a
// GET, no Content-Type that the request does not give (http_post_string gives its own).
TEST_F(HttpTest, RequestsSendTheirOwnHeaderLinesAndNoOthers) {
  const auto map = [](std::initializer_list<std::pair<const char*, const char*>> lines) {
    const int32_t m = DsMap_Create(CDS_Map::kDefaultBuckets);
    for (const auto& [name, value] : lines) static_cast<CDS_Map*>(DS_MapTable().Get(m))->AddNamed(name, 0, value);
    return m;
  };
  // The request's header lines, sorted; the Host line by its name only.
  const auto sent = [&] {
    std::string request = server.LastRequest();
    request = request.substr(request.find("\r\n") + 2, request.find("\r\n\r\n") - request.find("\r\n") - 2);
    std::vector<std::string> lines;
    for (size_t at = 0; at <= request.size();) {
      const size_t end = std::min(request.find("\r\n", at), request.size());
      std::string line = request.substr(at, end - at);
      if (line.rfind("Host:", 0) == 0) line = "Host";
      lines.push_back(line);
      at = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : " | ") + l;
    return out;
  };
  const std::string agent = "User-Agent: Quorvel HTTP";
  const struct {
    const char* what;
    std::function<void()> start;
    std::string lines;
  } rows[] = {
      {"http_request PUT without a Content-Type",
       [&] { Call("http_request", {server.Url("/echo"), "PUT", map({{"X-Name", "value"}}), "abc"}); },
       "Accept: */* | Content-Length: 3 | Host | " + agent + " | X-Name: value"},
      {"http_request GET", [&] { Call("http_request", {server.Url("/ok"), "GET", -1, ""}); }, "Host | " + agent},
      {"http_get", [&] { Call("http_get", {server.Url("/ok")}); }, "Host | " + agent},
      {"http_post_string",
       [&] { Call("http_post_string", {server.Url("/echo"), "a=1"}); },
       "Accept: */* | Content-Length: 3 | Content-Type: application/x-www-form-urlencoded | Host | " + agent},
      {"http_request POST with its own Content-Type",
       [&] { Call("http_request", {server.Url("/echo"), "POST", map({{"Content-Type", "text/plain"}}), "abc"}); },
       "Accept: */* | Content-Length: 3 | Content-Type: text/plain | Host | " + agent},
      {"http_request GET with its own Accept",
       [&] { Call("http_request", {server.Url("/ok"), "GET", map({{"Accept", "text/plain"}}), ""}); },
       "Accept: text/plain | Host | " + agent},
      {"http_request DELETE", [&] { Call("http_request", {server.Url("/echo"), "DELETE", -1, ""}); },
       "Accept: */* | Host | " + agent},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_events.clear();
    row.start();
    PassUntil(1);
    ASSERT_EQ(Finals().size(), 1u);
    EXPECT_EQ(sent(), row.lines);
  }
}

}  // namespace http_builtins_test
}  // namespace
