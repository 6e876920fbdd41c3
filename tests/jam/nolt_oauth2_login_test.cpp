// The browser login through the compiled scripts: nolt_oauth2_authorize opens the loopback listener
// and the authorisation page in the make-believe browser, which takes the service's redirect to
// 127.0.0.1:8888 while frames run; the listener's requests are read by name and answered on their
// own connection, and anything but the running flow's redirect is refused while the flow waits.
#include <atomic>
#include <thread>

#include "net/Function_Network.h"
#include "net/Network_Server.h"

#include "jam/jam_harness.h"

namespace {
namespace login_test {

using script::Value;
using testing_jam::Callbacks;
using testing_jam::FakeBrowser;
using testing_jam::FakeJamService;
using testing_jam::JamTest;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

constexpr int64_t kIdle = 0, kAuthorizing = 1, kAuthorized = 3;

class LoginTest : public JamTest {
 protected:
  void SetUp() override {
    JamTest::SetUp();
    if (!testing_jam::ListenerPortFree()) GTEST_SKIP() << "another program holds 127.0.0.1:8888";
    FakeBrowser::urls.clear();
    plat::Process_SetOps(&FakeBrowser::Ops());
  }
  void TearDown() override {
    plat::Process_SetOps(nullptr);
    JamTest::TearDown();
  }
  // Starts the login and gives the URL the browser was asked to open.
  std::string Authorize() {
    Lib(qvl_Script_nolt_oauth2_authorize, CallbackScript(), Value::Undefined());
    return FakeBrowser::urls.empty() ? "" : FakeBrowser::urls.back();
  }
  // Runs `browser` on a thread of its own while frames run, until it is done and `until` holds
  // (30 s at most).
  template <class Until>
  static void WhileFramesRun(std::function<void()> browser, Until until) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      browser();
      done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && !(done && until())) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.join();
  }
  // The redirect request the browser sends to the listener for `location`.
  static std::string RedirectRequest(const std::string& location) {
    return "GET " + location.substr(location.find("8888") + 4) +
           " HTTP/1.1\r\nHost: localhost:8888\r\nUser-Agent: browser\r\nAccept: text/html\r\n\r\n";
  }
  std::string Expected301(const FakeJamService& service) const {
    return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + service.BaseUrl() +
           "/oauth/authorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
};

TEST_F(LoginTest, TheAuthorisationUrlKeepsItsFieldsInOrderEachEncoded) {
  FakeJamService service;
  Init(service);
  const std::string url = Authorize();
  const std::string prefix = service.BaseUrl() + "/oauth/authorize?";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string nonce = GlobalGet("nolt_oauth2_nonce").Text();
  EXPECT_EQ(url.substr(prefix.size()),
            "client_id=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0&redirect_uri=http%3A%2F%2Flocalhost%3A8888%2F"
            "&response_type=code&scope=me%20leaderboards&state=" + nonce);
  EXPECT_EQ(nonce.size(), 64u);
  EXPECT_EQ(State(), kAuthorizing);
  EXPECT_EQ(GlobalGet("nolt_oauth2_expires").Real(), CurrentTime() + 600000);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_authorize); }), "nolt-oauth2-qvs2: Cannot request access token again");
}

TEST_F(LoginTest, TheRedirectLeadsToTheExchangeTheTokensAndTheCompletionPage) {
  FakeJamService service;
  Init(service);
  const std::string url = Authorize();
  std::string answer;
  WhileFramesRun(
      [&] {
        const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
        const int s = testing_jam::ConnectLoopback(8888);
        testing_jam::SendText(s, RedirectRequest(location));
        answer = testing_jam::ReadToEnd(s);
        close(s);
      },
      [&] { return State() == kAuthorized; });
  EXPECT_EQ(answer, Expected301(service));
  ASSERT_EQ(State(), kAuthorized);
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(2));
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].accessToken, FakeJamService::AccessToken(2));
  const std::vector<testing_jam::ServiceRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Field("code"), FakeJamService::Code()) << "the code is decoded from the redirect";
  EXPECT_EQ(GlobalGet("nolt_oauth2_localhost_server").Real(), -1);
  EXPECT_EQ(testing_jam::ConnectLoopback(8888), -1) << "the listener is gone";
  for (const std::string& line : console.Texts()) EXPECT_EQ(line.find("-secret"), std::string::npos) << line;
}

// The redirect in one write, cut in two writes, after an idle second connection, after a favicon
// request on its own connection, and with its parameters in another order.
TEST_F(LoginTest, TheRedirectIsReadWhateverItsShapeOrCompany) {
  enum Shape { OneWrite, TwoWrites, IdleConnectionFirst, FaviconFirst, Reordered };
  for (Shape shape : {OneWrite, TwoWrites, IdleConnectionFirst, FaviconFirst, Reordered}) {
    SCOPED_TRACE(shape);
    FakeJamService service;
    Init(service);
    Callbacks().clear();
    const std::string url = Authorize();
    std::string answer, favicon;
    WhileFramesRun(
        [&] {
          const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
          int idle = -1;
          if (shape == IdleConnectionFirst) idle = testing_jam::ConnectLoopback(8888);
          if (shape == FaviconFirst) {
            const int f = testing_jam::ConnectLoopback(8888);
            testing_jam::SendText(f, "GET /favicon.ico HTTP/1.1\r\nHost: localhost:8888\r\n\r\n");
            favicon = testing_jam::ReadToEnd(f);
            close(f);
          }
          std::string request = RedirectRequest(location);
          if (shape == Reordered) {
            const size_t code = request.find("code="), state = request.find("&state=");
            const size_t end = request.find(' ', state);
            request = request.substr(0, code) + request.substr(state + 1, end - state - 1) + "&" +
                      request.substr(code, state - code) + request.substr(end);
          }
          const int s = testing_jam::ConnectLoopback(8888);
          if (shape == TwoWrites) {
            testing_jam::SendText(s, request.substr(0, 20));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            testing_jam::SendText(s, request.substr(20));
          } else {
            testing_jam::SendText(s, request);
          }
          answer = testing_jam::ReadToEnd(s);
          close(s);
          if (idle >= 0) close(idle);
        },
        [&] { return State() == kAuthorized; });
    EXPECT_EQ(answer, Expected301(service));
    EXPECT_EQ(State(), kAuthorized);
    EXPECT_EQ(Callbacks().size(), 1u);
    if (shape == FaviconFirst) {
      EXPECT_EQ(favicon.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << favicon;
    }
    Lib(qvl_Script_nolt_oauth2_reset);
  }
}

TEST_F(LoginTest, AWrongStateAndAStrayRequestGet400WhileTheLoginCompletes) {
  FakeJamService service;
  Init(service);
  const std::string url = Authorize();
  std::string wrong, stray, answer;
  WhileFramesRun(
      [&] {
        const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
        for (auto [text, out] : {std::pair<std::string, std::string*>{"GET /?code=abc&state=" + std::string(64, 'x') +
                                                                          " HTTP/1.1\r\n\r\n", &wrong},
                                 std::pair<std::string, std::string*>{"POST / HTTP/1.1\r\n\r\n", &stray}}) {
          const int s = testing_jam::ConnectLoopback(8888);
          testing_jam::SendText(s, text);
          *out = testing_jam::ReadToEnd(s);
          close(s);
        }
        const int s = testing_jam::ConnectLoopback(8888);
        testing_jam::SendText(s, RedirectRequest(location));
        answer = testing_jam::ReadToEnd(s);
        close(s);
      },
      [&] { return State() == kAuthorized; });
  EXPECT_EQ(wrong.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << wrong;
  EXPECT_EQ(stray.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << stray;
  EXPECT_EQ(answer, Expected301(service));
  EXPECT_EQ(State(), kAuthorized);
}

// Connections that bring no request are closed after a few seconds: ten of them (as many as the
// listener takes) do not keep the browser's redirect out.
TEST_F(LoginTest, IdleConnectionsDoNotKeepTheRedirectOut) {
  FakeJamService service;
  Init(service);
  const std::string url = Authorize();
  std::string answer;
  int closedByListener = 0;
  WhileFramesRun(
      [&] {
        const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
        std::vector<int> idle;
        for (int i = 0; i < 10; ++i) idle.push_back(testing_jam::ConnectLoopback(8888));
        for (const int s : idle) {
          // Each ends from the listener's side (the reads wait 5 s at a time, 30 s in all).
          char byte;
          for (int tries = 0; tries < 6; ++tries) {
            const ssize_t n = recv(s, &byte, 1, 0);
            if (n == 0) ++closedByListener;
            if (n >= 0) break;
          }
          close(s);
        }
        const int s = testing_jam::ConnectLoopback(8888);
        testing_jam::SendText(s, RedirectRequest(location));
        answer = testing_jam::ReadToEnd(s);
        close(s);
      },
      [&] { return State() == kAuthorized; });
  EXPECT_EQ(closedByListener, 10);
  EXPECT_EQ(answer, Expected301(service));
  EXPECT_EQ(State(), kAuthorized);
}

TEST_F(LoginTest, ADeniedLoginEndsTheFlow) {
  FakeJamService service;
  service.SetAuthorizeMode(testing_jam::AuthorizeMode::Deny);
  Init(service);
  const std::string url = Authorize();
  std::string answer;
  WhileFramesRun(
      [&] {
        const int s = testing_jam::ConnectLoopback(8888);
        testing_jam::SendText(s, RedirectRequest(FakeBrowser::Location(FakeBrowser::Get(url))));
        answer = testing_jam::ReadToEnd(s);
        close(s);
      },
      [&] { return State() == kIdle; });
  EXPECT_EQ(State(), kIdle);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].argc, 1) << "told as a reset tells it";
  EXPECT_EQ(testing_jam::ConnectLoopback(8888), -1);
  EXPECT_EQ(service.Requests().size(), 1u) << "no exchange";
}

TEST_F(LoginTest, AHeldPortRefusesTheLoginAndOpensNoPage) {
  FakeJamService service;
  Init(service);
  const int held = testing_jam::BindListenerPort();  // past the earlier tests' connections that wait out their close
  ASSERT_GE(held, 0);
  listen(held, 1);
  EXPECT_EQ(ErrorOf([this] { Authorize(); }), "nolt-oauth2-qvs2: Localhost server could not be created");
  close(held);
  EXPECT_TRUE(FakeBrowser::urls.empty());
  EXPECT_EQ(State(), kIdle);
  bool logged = false;
  for (const std::string& line : console.Texts()) logged |= line == "nolt: Failed to create raw TCP server on port 8888";
  EXPECT_TRUE(logged);
}

TEST_F(LoginTest, AfterAResetANewLoginOpensANewListener) {
  FakeJamService service;
  Init(service);
  Authorize();
  const int first = testing_jam::ConnectLoopback(8888);
  EXPECT_GE(first, 0);
  close(first);
  SetCurrentTime(GlobalGet("nolt_oauth2_expires").Real() + 1);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kIdle);
  EXPECT_EQ(testing_jam::ConnectLoopback(8888), -1);
  console.lines.clear();
  Authorize();
  EXPECT_EQ(console.Texts()[0].rfind("nolt: Created server ", 0), 0u);
  const int s = testing_jam::ConnectLoopback(8888);
  EXPECT_GE(s, 0);
  close(s);
}

// With every place of the listener held (ten idle connections), the browser's redirect is answered
// in HTTP (503 and a short page) rather than with the refusal bytes the runner's own clients read;
// once the places free, the redirect completes the login.
TEST_F(LoginTest, AFullListenerAnswersTheBrowserWith503AndTheLoginGoesOnAfter) {
  FakeJamService service;
  Init(service);
  const std::string url = Authorize();
  // The listener's clients, as the frames leave them (read on this thread only).
  std::atomic<int> clients{-1};
  const auto held = [&] {
    const int32_t slot = int32_t(GlobalGet("nolt_oauth2_localhost_server").Real());
    const SocketSlot* s = slot >= 0 ? SocketTable_Slot(slot) : nullptr;
    return s != nullptr && s->server != nullptr ? s->server->m_clientCount : -1;
  };
  const auto waitFor = [&](int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clients != count && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::string busy, answer;
  std::atomic<bool> done{false};
  std::thread browser([&] {
    const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(testing_jam::ConnectLoopback(8888));
    waitFor(10);  // the listener took them all
    int s = testing_jam::ConnectLoopback(8888);
    testing_jam::SendText(s, RedirectRequest(location));
    busy = testing_jam::ReadToEnd(s);
    close(s);
    for (int fd : idle) close(fd);
    waitFor(0);  // the listener let them go
    s = testing_jam::ConnectLoopback(8888);
    testing_jam::SendText(s, RedirectRequest(location));
    answer = testing_jam::ReadToEnd(s);
    close(s);
    done = true;
  });
  // Frames at their real pace: the listener closes connections idle for 5 s of the game's clock,
  // and connects past its short backlog may take a second to be retried.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit && !(done && State() == kAuthorized)) {
    Frame();
    if (!done) clients = held();
    std::this_thread::sleep_for(std::chrono::microseconds(testing_textlib::kFrameMicros));
  }
  browser.join();
  EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
  const size_t body = busy.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(busy.find("Content-Length: " + std::to_string(busy.size() - body - 4) + "\r\n"), std::string::npos) << busy;
  EXPECT_NE(busy.find("<html>"), std::string::npos) << busy;
  EXPECT_EQ(answer, Expected301(service));
  EXPECT_EQ(State(), kAuthorized);
}

}  // namespace login_test
}  // namespace
