// The jam client's OAuth2 library file through its compiled scripts, with the test clock and the
// make-believe jam service: the shared support (debug lines, credentials, registry, state values,
// splitting and trimming), initialisation and the service address, the loopback listener, the code
// exchange and the refresh with their answers, and the deadlines.
#include <ifaddrs.h>

#include "jam/jam_harness.h"

namespace {
namespace oauth2_test {

using script::Value;
using testing_jam::Callbacks;
using testing_jam::FakeJamService;
using testing_jam::HttpEvents;
using testing_jam::JamTest;
using testing_jam::TokenMode;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

// The numbers State() is compared with. A login runs 0, 1, 2, 3; a refresh goes from 3 to 4 and
// back to 3. A failed exchange falls from 2 to 0, and a refused refresh from 4 to 0.
constexpr int64_t kIdle = 0, kAuthorizing = 1, kExchanging = 2, kAuthorized = 3, kRefreshing = 4;
// The signs &, =, + and % all have a meaning in a form-encoded body. Sent as it stands, the secret
// would break into "client" and a second field "secret", so the tests that compare the decoded
// form with this text also prove that the client encodes it.
constexpr const char kClientSecret[] = "client&secret=1+2%";

class SupportTest : public JamTest {};

TEST_F(SupportTest, DebugLinesAreWrittenInDebugModeOnly) {
  struct Case {
    std::vector<Value> args;
    std::vector<std::string> lines;
  };
  // One argument goes on the prefix's own line. Two or none give a bare prefix, a numbered line
  // for each argument and a closing empty line, so two arguments make four lines. Later tests rely
  // on this layout when they read Texts()[1] for the "(0)" line.
  const Case cases[] = {
      {{"x"}, {"nolt: x"}},
      {{"A", 5}, {"nolt:", "(0) A", "(1) 5", ""}},
      {{}, {"nolt:", ""}},
  };
  for (const Case& c : cases) {
    console.lines.clear();
    std::vector<RValue*> pointers;
    // The pointers refer to the values inside the case itself, not to copies, so they hold as long
    // as the table does. The cast is there because the script takes its arguments as non-const.
    for (const Value& v : c.args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result = Value::Undefined();
    TdObjectBase* global = GC_GetGlobalObject();
    // Called directly, as the number of arguments comes from the table and is known only at run
    // time.
    qvl_Script_nolt_debug(global, global, result.Raw(), int32_t(pointers.size()), pointers.data());
    EXPECT_EQ(console.Texts(), c.lines);
    EXPECT_EQ(result.Kind(), uint32_t(kKindUndefined));
  }
  testing_jam::SetDebugMode(false);
  console.lines.clear();
  // With debug mode off the script also returns something else: -1 in place of undefined.
  EXPECT_EQ(Lib(qvl_Script_nolt_debug, "x").Real(), -1);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(SupportTest, CredentialsCountAsSetOnlyAsText) {
  // A number does not count as a credential, yet the getter still hands it back as it is. The
  // setter turns its argument into text, so the number 5 becomes "5" and then counts as set.
  GlobalSet("nolt_game_api_token", -1);
  EXPECT_FALSE(Lib(qvl_Script_nolt_isset_game_api_token).Bool());
  EXPECT_EQ(Lib(qvl_Script_nolt_get_game_api_token).Real(), -1);
  Lib(qvl_Script_nolt_set_game_api_token, 5);
  EXPECT_TRUE(Lib(qvl_Script_nolt_isset_game_api_token).Bool());
  EXPECT_STREQ(Lib(qvl_Script_nolt_get_game_api_token).Text(), "5");

  // Undefined counts as not set either, just like the number above.
  GlobalSet("nolt_oauth2_access_token", Value::Undefined());
  EXPECT_FALSE(Lib(qvl_Script_nolt_isset_oauth2_access_token).Bool());
  Lib(qvl_Script_nolt_set_oauth2_access_token, "token");
  EXPECT_TRUE(Lib(qvl_Script_nolt_isset_oauth2_access_token).Bool());
  EXPECT_STREQ(Lib(qvl_Script_nolt_get_oauth2_access_token).Text(), "token");
}

TEST_F(SupportTest, TheRegistryKeepsTheFirstRecordOfAnId) {
  Lib(qvl_Script_nolt_oauth2_globals);
  // Adding answers 1 when the record was filed and 0 when the id was taken. The second add leaves
  // 100 in place instead of replacing it with 200, and an unknown id reads as undefined.
  EXPECT_EQ(Lib(qvl_Script_nolt_add_oauth2_request, 7, 100).Real(), 1);
  EXPECT_EQ(Lib(qvl_Script_nolt_add_oauth2_request, 7, 200).Real(), 0);
  EXPECT_EQ(Lib(qvl_Script_nolt_get_oauth2_request, 7).Real(), 100);
  EXPECT_EQ(Lib(qvl_Script_nolt_get_oauth2_request, 8).Kind(), uint32_t(kKindUndefined));
}

TEST_F(SupportTest, StateValuesAre64AlphabetCharactersAndDiffer) {
  const std::string a = Lib(qvl_Script_nolt_nonce).Text(), b = Lib(qvl_Script_nolt_nonce).Text();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  // Two runs of 64 draws from 62 characters have practically no chance of being equal, so equal
  // values would mean that the generator repeats itself.
  EXPECT_NE(a, b);
  EXPECT_STREQ(Lib(qvl_Script_nolt_string_random, 0).Text(), "");
  // Every character of the alphabet turns up over enough draws (each is equally likely).
  const std::string many = Lib(qvl_Script_nolt_string_random, 4000).Text();
  // With 4000 draws each of the 62 characters is expected about 64 times. The chance that one
  // given character is missing is (61/62)^4000, roughly 1 in 10^28, so this check does not fail by
  // bad luck.
  for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
    EXPECT_NE(many.find(c), std::string::npos) << c;
}

TEST_F(SupportTest, SplittingGivesThePiecesInOrder) {
  struct Case {
    const char* text;
    const char* token;
    bool ignore;
    std::vector<std::string> pieces;
  };
  // A separator at the end adds no empty last piece: "&a&&b&" gives four pieces, the empty ones
  // coming from the start and the middle. With the ignore flag the empty pieces are dropped, which
  // leaves "a" and "b". An empty text gives no piece at all, whatever the token.
  const Case cases[] = {
      {"a&b&c", "&", false, {"a", "b", "c"}},
      {"&a&&b&", "&", false, {"", "a", "", "b"}},
      {"&a&&b&", "&", true, {"a", "b"}},
      {"abc", "&", false, {"abc"}},
      {"", "&", false, {}},
      {"xabyab", "ab", false, {"x", "y"}},
      {"a&b", "", false, {"a&b"}},  // an empty token: the text is one piece (and the split ends)
      {"", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.token);
    // The script hands back a new list that belongs to the caller, so each case destroys its own
    // after reading it.
    const Value list = Lib(qvl_Script_qvlsnippets_string_parse, c.text, c.token, c.ignore);
    std::vector<std::string> pieces;
    for (int i = 0; i < Call("ds_list_size", {list}).Real(); ++i)
      pieces.push_back(Call("ds_list_find_value", {list, i}).Text());
    EXPECT_EQ(pieces, c.pieces);
    Call("ds_list_destroy", {list});
  }
}

TEST_F(SupportTest, TrimmingTakesOnlyTheSixWhitespaceCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"\t word \r\n", "word"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" a b ", "a b"},
      {"\v\fz\v\f", "z"},       {"\xC2\xA0z", "\xC2\xA0z"},  // the non-breaking space stays
  };
  // Only the ends are trimmed: " a b " keeps its inner space. A text of nothing but whitespace
  // becomes empty.
  for (const auto& [in, out] : cases) EXPECT_STREQ(Lib(qvl_Script_qvlsnippets_string_trim, in).Text(), out) << in;
}

class InitTest : public JamTest {};

TEST_F(InitTest, MissingOrNonTextCredentialsAreRefused) {
  const std::string message = "nolt-oauth2-qvs2: The Client ID and Client Secret arguments must be filled";
  // ErrorOf gives the text of the error a call raised, or an empty text when there was none, as in
  // the last line. A number is refused here and not turned into text, unlike in the setter for the
  // game's token.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_init); }), message);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_init, "id"); }), message);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_init, "id", 5); }), message);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_init, Value::Undefined(), "secret"); }), message);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_init, "id", "secret"); }), "");
}

TEST_F(InitTest, TheServiceAddressIsHttpsOrHttpOnALoopbackHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://jam.example", true},       {"https://jam.example/", true},    {"http://127.0.0.1:4000", true},
      {"http://localhost", true},          {"http://[::1]:8080/", true},      {"", false},
      {"http://jam.example", false},       {"ftp://127.0.0.1", false},        {"http://127.0.0.1:80@jam.example", false},
      {"http://localhost.jam.example", false}, {"https://", false},
  };
  for (const auto& [url, usable] : cases) {
    SCOPED_TRACE(url);
    // The address has to be written before the init call, which is where it is read, judged and
    // put into the global.
    WriteJamIni(url);
    console.lines.clear();
    Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
    const Value base = GlobalGet("nolt_service_base_url");
    int refusals = 0;
    // rfind with position 0 matches at the start of the line only, so this counts the lines that
    // begin with the refusal. An unusable address must be reported exactly once.
    for (const std::string& line : console.Texts()) refusals += line.rfind("nolt: no request is sent", 0) == 0;
    EXPECT_EQ(refusals, usable ? 0 : 1);
    if (usable) {
      ASSERT_EQ(base.Kind(), uint32_t(kKindString));
      // A slash at the end of the configured address is taken off, so that a path such as
      // "/oauth/token" can be appended without doubling it.
      EXPECT_EQ(std::string(base.Text()).back() != '/', true);
    } else {
      EXPECT_EQ(base.Kind(), uint32_t(kKindUndefined));
    }
  }
}

TEST_F(InitTest, WithoutAUsableAddressNothingIsSent) {
  FakeJamService service;
  WriteJamIni("http://jam.example:" + service.BaseUrl().substr(service.BaseUrl().rfind(':') + 1));
  Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
  Authorizing("code");
  // The exchange answers -1 where a request id would be, and the state stays at authorizing
  // because nothing is on its way.
  EXPECT_EQ(Lib(qvl_Script_nolt_oauth2_exchange_auth_code).Real(), -1);
  EXPECT_EQ(State(), kAuthorizing);
  // A few frames give a request that was queued in spite of the refusal the time to show up.
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(InitTest, ASecondInitClosesTheListenerAndForgetsTheRegistry) {
  // The listener's port is fixed, so a port held by another program says nothing about the client,
  // and the test is skipped instead of failing.
  if (!testing_jam::ListenerPortFree()) GTEST_SKIP() << "another program holds 127.0.0.1:8888";
  FakeJamService service;
  Init(service);
  // Kept to show further down that the second init makes a new registry and does not go on with
  // the old one.
  const Value firstRegistry = GlobalGet("nolt_oauth2_requests");
  ASSERT_TRUE(Lib(qvl_Script_nolt_oauth2_localhost_create).Bool());
  EXPECT_GE(GlobalGet("nolt_oauth2_localhost_server").Real(), 0);
  EXPECT_TRUE(testing_jam::Connects(plat::kSocketLoopbackAddress, 8888));

  Authorizing("code");
  // This request is still open when the second init runs, so its answer arrives in a client that
  // has no record of it.
  const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
  Init(service);
  EXPECT_EQ(GlobalGet("nolt_oauth2_localhost_server").Real(), -1);
  EXPECT_FALSE(testing_jam::Connects(plat::kSocketLoopbackAddress, 8888)) << "the port is free again";
  EXPECT_NE(GlobalGet("nolt_oauth2_requests"), firstRegistry);
  EXPECT_EQ(State(), kIdle);

  console.lines.clear();
  // The old answer is still delivered, but its id is not in the new registry. The handler logs
  // that and goes no further: the state stays idle and no callback runs.
  ASSERT_NE(FramesUntilHandled(id), nullptr);
  EXPECT_EQ(console.Texts()[1], "(0) HTTP request is not of OAuth2 variant.");
  EXPECT_EQ(State(), kIdle);
  EXPECT_TRUE(Callbacks().empty());
}

// The listener accepts on 127.0.0.1 alone: an address of the machine's own network interfaces
// gets no connection.
TEST_F(InitTest, TheListenerIsNotReachableOnOtherAddressesOfTheMachine) {
  if (!testing_jam::ListenerPortFree()) GTEST_SKIP() << "another program holds 127.0.0.1:8888";
  uint32_t outside = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    // Stops at the first IPv4 address outside 127.x.x.x; 0 stands for "none found yet". An
    // interface without an address has a null ifa_addr, which must be tested before the family is
    // read.
    for (ifaddrs* i = list; i != nullptr && outside == 0; i = i->ifa_next)
      if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
        const uint32_t a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(a) >> 24) != 127) outside = a;
      }
    // The address found is a copied number, so the list can go before it is used.
    freeifaddrs(list);
  }
  if (outside == 0) GTEST_SKIP() << "the machine has no IPv4 address besides loopback";
  Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
  ASSERT_TRUE(Lib(qvl_Script_nolt_oauth2_localhost_create).Bool());
  EXPECT_FALSE(testing_jam::Connects(outside, 8888));
  // Shows that the listener was up, as the failed connection above would otherwise prove nothing.
  EXPECT_TRUE(testing_jam::Connects(plat::kSocketLoopbackAddress, 8888));
  Lib(qvl_Script_nolt_oauth2_localhost_destroy);
  EXPECT_FALSE(testing_jam::Connects(plat::kSocketLoopbackAddress, 8888));
}

TEST_F(InitTest, AResetTellsTheCallbackWithAMapThatIsGoneAfterwards) {
  Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
  GlobalSet("nolt_oauth2_access_token", "kept");
  GlobalSet("nolt_oauth2_callback", CallbackScript());
  // The reset passes one argument, a map that it destroys once the callback has returned; a
  // callback that keeps the id is left with nothing behind it. The flow's callback, deadline and
  // nonce are cleared, while the access token stays.
  Lib(qvl_Script_nolt_oauth2_reset);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].argc, 1);
  EXPECT_FALSE(Call("ds_exists", {Callbacks()[0].first, 1}).Bool());
  for (const char* name : {"nolt_oauth2_callback", "nolt_oauth2_expires", "nolt_oauth2_nonce"})
    EXPECT_EQ(GlobalGet(name).Kind(), uint32_t(kKindUndefined)) << name;
  EXPECT_STREQ(GlobalGet("nolt_oauth2_access_token").Text(), "kept");
  // The first reset has cleared the callback, so a second one in a row has nobody to tell.
  Lib(qvl_Script_nolt_oauth2_reset);
  EXPECT_EQ(Callbacks().size(), 1u) << "no callback is set any more";
}

// The token endpoint's answers that bring no usable tokens, each with its name.
constexpr std::pair<TokenMode, const char*> kAnswersWithoutTokens[] = {
    {TokenMode::BadRequest, "400"},       {TokenMode::Unauthorized, "401"},
    {TokenMode::HtmlBadGateway, "502 HTML"}, {TokenMode::Drop, "dropped connection"},
    {TokenMode::MissingAccessToken, "no access_token"}, {TokenMode::ZeroExpiry, "expires_in 0"},
};

// Most of these tests take the same path: Init points the client at the service, Authorizing puts
// it in the state with a code, the exchange sends the request and returns its id, and
// FramesUntilHandled runs frames until the answer with that id was handled. The globals and the
// recorded callbacks then show the outcome.
class TokenTest : public JamTest {
 protected:
  // The texts that no console line may hold: the code, the secret and every token.
  void ExpectNothingSecretOnTheConsole() {
    // Looks only at the lines still held, so a test that clears the console in between leaves the
    // earlier lines out of this check.
    for (const std::string& line : console.Texts()) {
      for (const std::string& secret : {std::string("code&x=1"), std::string("client&secret"), std::string("-secret"),
                                        FakeJamService::AccessToken(1), FakeJamService::RefreshToken(1)})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
};

TEST_F(TokenTest, TheExchangeStoresTheTokensAndTellsTheCallbackOnce) {
  FakeJamService service;
  Init(service);
  Authorizing("code&x=1");
  const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
  EXPECT_EQ(State(), kExchanging);
  const testing_jam::HttpEvent* event = FramesUntilHandled(id);
  ASSERT_NE(event, nullptr);
  // The token's lifetime is counted from the answer's arrival and not from the moment the request
  // was sent, so this time is the base of the deadline below.
  const double answeredAt = event->time;

  EXPECT_EQ(State(), kAuthorized);
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(1));
  EXPECT_STREQ(GlobalGet("nolt_oauth2_token_type").Text(), "Bearer");
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_refresh_token").Text()), FakeJamService::RefreshToken(1));
  // The code is spent once it has been exchanged, and is cleared to an empty text instead of
  // undefined.
  EXPECT_STREQ(GlobalGet("nolt_oauth2_auth_code").Text(), "");
  // Each second of the lifetime counts as 900 ms, which puts the refresh at nine tenths of it:
  // 3600 s give 3,240,000 ms, or 54 minutes, six minutes before the token really ends.
  EXPECT_EQ(GlobalGet("nolt_oauth2_expires").Real(), answeredAt + 3600 * 900);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].accessToken, FakeJamService::AccessToken(1));
  EXPECT_EQ(Callbacks()[0].second, id.Real());
  EXPECT_EQ(Lib(qvl_Script_nolt_get_oauth2_request, id).Kind(), uint32_t(kKindUndefined)) << "record dropped";

  // The request as the service saw it.
  const std::vector<testing_jam::ServiceRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const testing_jam::ServiceRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/oauth/token");
  EXPECT_EQ(r.Header("User-Agent"), "quorvel:Jam Test:1.0.0.0");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  // Checks the order of the first fields, which the comparison of the decoded form cannot see
  // because a multimap sorts by name.
  EXPECT_EQ(r.body.rfind("grant_type=authorization_code&client_id=", 0), 0u);
  // These are the decoded fields. The code "code&x=1" arrives whole only if its & and = were
  // encoded; otherwise there would be a field "x" of its own.
  const std::multimap<std::string, std::string> expected = {
      {"grant_type", "authorization_code"}, {"client_id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"client_secret", kClientSecret},     {"redirect_uri", "http://localhost:8888/"},
      {"code", "code&x=1"}};
  EXPECT_EQ(r.form, expected);
  ExpectNothingSecretOnTheConsole();
}

// The login's callback runs given as the script's index or as a method of it.
TEST_F(TokenTest, TheLoginCallbackRunsGivenAsAScriptIndexOrAMethod) {
  FakeJamService service;
  Init(service);
  for (const auto& [form, callback] : CallbackForms(CallbackScript())) {
    SCOPED_TRACE(form);
    Callbacks().clear();
    // The round before ended as authorized, where an exchange is refused, so every round has to go
    // back to authorizing first.
    Authorizing("code");
    // Set after Authorizing and again in every round, so that the exchange finds exactly the form
    // under test.
    GlobalSet("nolt_oauth2_callback", callback);
    const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
    ASSERT_NE(FramesUntilHandled(id), nullptr);
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(Callbacks()[0].second, id.Real());
  }
}

TEST_F(TokenTest, TheRefreshComesStrictlyAfterTheDeadlineAndTellsNoCallback) {
  FakeJamService service;
  // In this mode the answer to a refresh brings a new refresh token, which has to replace the
  // stored one.
  service.SetMode(TokenMode::Rotation);
  Init(service);
  Authorizing("code&x=1");
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code)), nullptr);
  ASSERT_EQ(State(), kAuthorized);
  // Drops the call made for the exchange, so that the list can show at the end that the refresh
  // made none.
  Callbacks().clear();

  const double deadline = GlobalGet("nolt_oauth2_expires").Real();
  // The comparison is a strict "later than": at the deadline itself keepalive leaves the state
  // alone, and one millisecond later it sends the refresh.
  SetCurrentTime(deadline);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kAuthorized) << "nothing at the deadline itself";
  SetCurrentTime(deadline + 1);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kRefreshing);
  EXPECT_EQ(GlobalGet("nolt_oauth2_callback").Kind(), uint32_t(kKindUndefined));

  // A refresh's answer rotates the refresh token.
  EXPECT_EQ(Call("ds_map_size", {GlobalGet("nolt_oauth2_requests")}).Real(), 1);
  // Without this the exchange's own final event would be taken for the refresh's answer in the
  // loop below.
  HttpEvents().clear();
  const testing_jam::HttpEvent* event = nullptr;
  // Keepalive does not hand out the refresh's id here, so the loop waits for any event that is not
  // a progress report (status 1). 15000 rounds of 2 ms bound the wait at 30 s or a little more.
  for (int i = 0; i < 15000 && event == nullptr; ++i) {
    Frame();
    // The pointer refers into the event list. The outer loop ends as soon as it is set, so no
    // further frame adds to the list while it is in use.
    for (const testing_jam::HttpEvent& e : HttpEvents())
      if (e.status != 1) event = &e;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(State(), kAuthorized);
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(2));
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_refresh_token").Text()), FakeJamService::RefreshToken(2));
  EXPECT_EQ(GlobalGet("nolt_oauth2_expires").Real(), event->time + 3600 * 900);
  EXPECT_TRUE(Callbacks().empty());
  const std::vector<testing_jam::ServiceRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The scope is sent although it is empty, and the refresh token is the one from the exchange,
  // not yet the rotated one.
  const std::multimap<std::string, std::string> expected = {
      {"grant_type", "refresh_token"}, {"refresh_token", FakeJamService::RefreshToken(1)},
      {"client_id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}, {"client_secret", kClientSecret}, {"scope", ""}};
  EXPECT_EQ(requests.back().form, expected);
  EXPECT_EQ(requests.back().body.rfind("grant_type=refresh_token&refresh_token=", 0), 0u);
  ExpectNothingSecretOnTheConsole();
}

TEST_F(TokenTest, ARefreshAnswerWithoutARefreshTokenKeepsTheStoredOne) {
  FakeJamService service;
  Init(service);
  Authorizing("code");
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code)), nullptr);
  SetCurrentTime(GlobalGet("nolt_oauth2_expires").Real() + 1);
  // Cleared before keepalive sends the refresh, so that only the refresh's events can end the wait
  // below.
  HttpEvents().clear();
  Lib(qvl_Script_nolt_oauth2_keepalive);
  ASSERT_EQ(State(), kRefreshing);
  // Until the refresh's final answer (a progress report may come first).
  const auto answered = [] {
    for (const testing_jam::HttpEvent& e : HttpEvents())
      if (e.status != 1) return true;
    return false;
  };
  for (int i = 0; i < 15000 && !answered(); ++i) {
    Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(State(), kAuthorized);
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(2));
  // The second access token proves that the answer was taken, while the first refresh token is
  // still there. Were it overwritten with nothing, the next expiry would find no refresh token and
  // end the login.
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_refresh_token").Text()), FakeJamService::RefreshToken(1));
}

TEST_F(TokenTest, AnExpiredTokenWithoutARefreshTokenResets) {
  FakeJamService service;
  Init(service);
  Authorizing("code");
  // The logged-in state is set by hand, without an exchange, so the service must have seen no
  // request at the end.
  GlobalSet("nolt_oauth2_state", Value::Int64(kAuthorized));
  GlobalSet("nolt_oauth2_refresh_token", Value::Undefined());
  // The deadline is put at the present moment and the clock then moved on by 1 ms, the smallest
  // step that counts as expired.
  GlobalSet("nolt_oauth2_expires", CurrentTime());
  SetCurrentTime(CurrentTime() + 1);
  console.lines.clear();
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kIdle);
  EXPECT_EQ(console.Texts()[0], "nolt: Access token has expired.");
  ASSERT_EQ(Callbacks().size(), 1u);
  // One argument marks the reset's call with its map; an answered exchange passes the request's id
  // as a second one.
  EXPECT_EQ(Callbacks()[0].argc, 1);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_FALSE(Lib(qvl_Script_nolt_isset_oauth2_access_token).Bool()) << "the expired token is not sent again";
}

// A refresh the service refuses (400, 401: the refresh token is no good) logs the client out: the
// expired access token and the refresh token go, so a game reads that it is no longer logged in
// instead of sending its score with a token the service refuses. A refresh the service or the
// network fails (a server error, no answer, an answer without its tokens) keeps the old tokens and
// the login, and the refresh is tried again 30 s later, which a service that has recovered answers.
// No callback runs.
TEST_F(TokenTest, ARefusedRefreshEndsTheLoginAndAFailedOneIsTriedAgain) {
  for (const auto& [mode, name] : kAnswersWithoutTokens) {
    SCOPED_TRACE(name);
    // Only 400 and 401 are the service's own refusal of the refresh token. The other four cases
    // say nothing about it and must not cost the player the login.
    const bool refused = mode == TokenMode::BadRequest || mode == TokenMode::Unauthorized;
    FakeJamService service;
    // Each round has a service of its own, so the client has to be set up again with the new
    // address.
    Init(service);
    Authorizing("code");
    ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code)), nullptr);
    ASSERT_TRUE(Lib(qvl_Script_nolt_isset_oauth2_access_token).Bool());
    // Switched only now, because the exchange before it has to succeed for there to be a login to
    // refresh.
    service.SetMode(mode);
    Callbacks().clear();
    console.lines.clear();
    SetCurrentTime(GlobalGet("nolt_oauth2_expires").Real() + 1);
    Lib(qvl_Script_nolt_oauth2_keepalive);
    ASSERT_EQ(State(), kRefreshing);
    for (int i = 0; i < 15000 && State() == kRefreshing; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Callbacks().empty());
    // Stays empty when no such line was written, and the searches below then fail as they should.
    std::string said;
    for (const std::string& line : console.Texts())
      if (line.rfind("nolt: the token refresh failed: ", 0) == 0) said = line;
    if (refused) {
      EXPECT_EQ(State(), kIdle);
      EXPECT_FALSE(Lib(qvl_Script_nolt_isset_oauth2_access_token).Bool());
      for (const char* global : {"nolt_oauth2_access_token", "nolt_oauth2_refresh_token", "nolt_oauth2_token_type",
                                 "nolt_oauth2_expires"})
        EXPECT_EQ(GlobalGet(global).Kind(), uint32_t(kKindUndefined)) << global;
      EXPECT_NE(said.find("; the login has ended"), std::string::npos) << said;
      Lib(qvl_Script_nolt_oauth2_keepalive);
      // The two requests are the exchange and the refused refresh. The client is idle now, so
      // another keepalive sends nothing.
      EXPECT_EQ(service.Requests().size(), 2u) << "no further refresh";
      continue;
    }
    EXPECT_EQ(State(), kAuthorized);
    EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(1));
    EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_refresh_token").Text()), FakeJamService::RefreshToken(1));
    EXPECT_NE(said.find("; the login is kept and the refresh is tried again in 30 s"), std::string::npos) << said;
    // The deadline's global also holds the time of the next try, so the wait of 30 s follows the
    // same strict rule as an ordinary expiry: nothing at the time itself, the refresh 1 ms later.
    const double retry = GlobalGet("nolt_oauth2_expires").Real();
    EXPECT_EQ(retry, CurrentTime() + 30000);
    // Not before the retry's time; then again, answered this time.
    service.SetMode(TokenMode::Tokens);
    SetCurrentTime(retry);
    Lib(qvl_Script_nolt_oauth2_keepalive);
    EXPECT_EQ(State(), kAuthorized);
    SetCurrentTime(retry + 1);
    Lib(qvl_Script_nolt_oauth2_keepalive);
    ASSERT_EQ(State(), kRefreshing);
    for (int i = 0; i < 15000 && State() == kRefreshing; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(State(), kAuthorized);
    // The exchange, the failed refresh and its repetition. The keepalive at the exact time of the
    // retry added none.
    EXPECT_EQ(service.Requests().size(), 3u);
    EXPECT_NE(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(1))
        << "the new token";
  }
}

// An "expires_in" below a minute is taken as a minute: a service answering 1 s would otherwise be
// asked for a new token every second.
TEST_F(TokenTest, AShortExpiresInIsTakenAsAMinute) {
  // The deadline is nine tenths of the lifetime taken: 1, 59 and 60 s all give 54,000 ms, and 61
  // s, the first value above the floor, gives 54,900 ms.
  for (const auto& [seconds, taken] : {std::pair<int, double>{1, 60}, {59, 60}, {60, 60}, {61, 61}}) {
    SCOPED_TRACE(seconds);
    FakeJamService service;
    service.SetExpiresIn(seconds);
    Init(service);
    Authorizing("code");
    const testing_jam::HttpEvent* event = FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code));
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(State(), kAuthorized);
    EXPECT_EQ(GlobalGet("nolt_oauth2_expires").Real(), event->time + taken * 900);
    // Taken as it is, a lifetime of 1 s would put the deadline at 900 ms, and the keepalive at
    // 1001 ms would already send a refresh.
    SetCurrentTime(event->time + 1001);
    Lib(qvl_Script_nolt_oauth2_keepalive);
    EXPECT_EQ(State(), kAuthorized) << "no refresh a second later";
  }
}

// Every answer that brings no usable tokens ends the request as non-successful: the state goes
// idle, the callback gets an empty struct and the id, nothing is stored, the listener closes.
TEST_F(TokenTest, AnswersWithoutTokensEndTheFlowAsNonSuccessful) {
  for (const auto& [mode, name] : kAnswersWithoutTokens) {
    SCOPED_TRACE(name);
    FakeJamService service;
    service.SetMode(mode);
    Init(service);
    // Tokens of an earlier login are put in to show that a failed exchange leaves them as they
    // were, whereas a refused refresh removes them.
    GlobalSet("nolt_oauth2_access_token", "old");
    GlobalSet("nolt_oauth2_refresh_token", "old-refresh");
    Authorizing("code");
    Callbacks().clear();
    console.lines.clear();
    const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
    ASSERT_NE(FramesUntilHandled(id), nullptr);
    EXPECT_EQ(State(), kIdle);
    EXPECT_STREQ(GlobalGet("nolt_oauth2_access_token").Text(), "old");
    EXPECT_STREQ(GlobalGet("nolt_oauth2_refresh_token").Text(), "old-refresh");
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_TRUE(Callbacks()[0].isStruct);
    // The callback tells failure from success by this: the struct has no members, while the id
    // still says which request it was.
    EXPECT_EQ(Callbacks()[0].members, 0);
    EXPECT_EQ(Callbacks()[0].second, id.Real());
    EXPECT_EQ(Lib(qvl_Script_nolt_get_oauth2_request, id).Kind(), uint32_t(kKindUndefined));
    bool logged = false;
    for (const std::string& line : console.Texts()) logged |= line == "(0) Non-successful response.";
    EXPECT_TRUE(logged);
    ExpectNothingSecretOnTheConsole();
  }
}

TEST_F(TokenTest, ProgressReportsAreLoggedAndTheFinalAnswerIsHandled) {
  FakeJamService service;
  service.SetMode(TokenMode::Chunked);
  Init(service);
  Authorizing("code");
  const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
  // Frames until the half-sent body is reported as downloading; then the rest comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Bounded by the real clock, since the time the scripts see is set by the tests. The second half
  // of the body is held back until it is released, so the first event can only be a progress
  // report.
  while (HttpEvents().empty() && std::chrono::steady_clock::now() < until) {
    Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  service.ReleaseSecondHalf();
  // The progress report must leave the request's record in place, or the final answer would no
  // longer be recognised as the client's own.
  ASSERT_NE(FramesUntilHandled(id), nullptr);
  ASSERT_GE(HttpEvents().size(), 2u);
  EXPECT_EQ(HttpEvents().front().status, 1);
  bool downloading = false;
  for (const std::string& line : console.Texts()) downloading |= line == "(0) Content is being downloaded.";
  EXPECT_TRUE(downloading);
  EXPECT_EQ(State(), kAuthorized);
  EXPECT_EQ(std::string(GlobalGet("nolt_oauth2_access_token").Text()), FakeJamService::AccessToken(1));
  EXPECT_EQ(Callbacks().size(), 1u);
}

TEST_F(TokenTest, AFlowIsResetAfterItsLifetimeAndItsLateAnswerIgnored) {
  FakeJamService service;
  Init(service);
  GlobalSet("nolt_oauth2_access_token", "old");
  Authorizing("code");
  const double started = CurrentTime();
  // While a login is under way the same global holds the flow's own deadline, here ten minutes
  // after its start.
  GlobalSet("nolt_oauth2_expires", started + 600000);
  const Value id = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
  SetCurrentTime(started + 600000);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  // At the deadline itself the flow still runs; only the keepalive 1 ms later resets it.
  EXPECT_EQ(State(), kExchanging);
  console.lines.clear();
  SetCurrentTime(started + 600001);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kIdle);
  EXPECT_EQ(console.Texts()[0], "nolt: Authorization flow expired");
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].argc, 1) << "the reset's map";

  // The request was not cancelled by the reset, so its answer still comes. It finds the client
  // idle: a warning is logged, the old token stays and the callback is not told a second time.
  ASSERT_NE(FramesUntilHandled(id), nullptr);
  EXPECT_EQ(State(), kIdle);
  EXPECT_STREQ(GlobalGet("nolt_oauth2_access_token").Text(), "old");
  bool warned = false;
  for (const std::string& line : console.Texts()) warned |= line == "nolt: Warning: Unexpected Async HTTP event received";
  EXPECT_TRUE(warned);
  EXPECT_EQ(Callbacks().size(), 1u);
}

TEST_F(TokenTest, ResultsOfOtherRequestsAreLeftAlone) {
  FakeJamService service;
  Init(service);
  // With the registry empty, then with a record filed under another id.
  const Value first = Call("http_request", {(service.BaseUrl() + "/api/v4/leaderboards/38").c_str(), "GET",
                                            Call("ds_map_create"), ""});
  ASSERT_NE(FramesUntilHandled(first), nullptr);
  Authorizing("code");
  GlobalSet("nolt_oauth2_state", Value::Int64(kAuthorizing));
  // A record under an id that is not the second request's makes the registry non-empty, so the
  // lookup has to miss by id and not merely because there is nothing to search.
  Lib(qvl_Script_nolt_add_oauth2_request, -5, Call("ds_map_create"));
  console.lines.clear();
  const Value second = Call("http_request", {(service.BaseUrl() + "/api/v4/leaderboards/38").c_str(), "GET",
                                             Call("ds_map_create"), ""});
  ASSERT_NE(FramesUntilHandled(second), nullptr);
  EXPECT_EQ(console.Texts()[1], "(0) HTTP request is not of OAuth2 variant.");
  // The line after the message names the id of the request that was passed over.
  EXPECT_EQ(console.Texts()[2], "(1) " + std::to_string(int(second.Real())));
  EXPECT_EQ(State(), kAuthorizing);
  EXPECT_TRUE(Callbacks().empty());
}

// The client's requests carry the secret, the code and the tokens: a redirect to another host is a
// failed request and nothing reaches that host, whatever the status.
TEST_F(TokenTest, RedirectsOfTheServiceAreNotFollowed) {
  // A second host on the loopback network that lives through all three rounds, so the one check at
  // the end covers every status.
  FakeJamService elsewhere("127.0.0.2");
  // Clients that follow a 302 usually turn a POST into a GET, but 307 and 308 keep the method and
  // the body, so following those would hand the form with the secret to the other host.
  for (const int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    FakeJamService service;
    service.SetRedirect(status, elsewhere.BaseUrl());
    Init(service);
    GlobalSet("nolt_oauth2_access_token", "old");
    Authorizing("code");
    Callbacks().clear();
    const Value exchange = Lib(qvl_Script_nolt_oauth2_exchange_auth_code);
    const testing_jam::HttpEvent* event = FramesUntilHandled(exchange);
    ASSERT_NE(event, nullptr);
    EXPECT_LT(event->status, 0) << "a redirect is a failed request";
    EXPECT_EQ(State(), kIdle);
    EXPECT_STREQ(GlobalGet("nolt_oauth2_access_token").Text(), "old");
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(Callbacks()[0].members, 0);

    // The leaderboard requests carry the access token and the game's token.
    Lib(qvl_Script_nolt_set_game_api_token, FakeJamService::GameToken().c_str());
    Lib(qvl_Script_nolt_leaderboards_init, CallbackScript());
    Callbacks().clear();
    // The braced list is built before the loop starts, so both requests are already sent when the
    // first one is waited for, and their answers may come in either order.
    for (const Value& id : {Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, Value::Undefined()),
                            Lib(qvl_Script_nolt_leaderboards_add_score, 38, 12, Value::Undefined(), Value::Undefined())}) {
      const testing_jam::HttpEvent* answered = FramesUntilHandled(id);
      ASSERT_NE(answered, nullptr);
      EXPECT_LT(answered->status, 0);
    }
    EXPECT_TRUE(Callbacks().empty());
    // The exchange and the two leaderboard requests each reached the service itself once; it is
    // only the redirect that was not followed.
    EXPECT_EQ(service.Requests().size(), 3u);
    ExpectNothingSecretOnTheConsole();
  }
  // The message is put together only when the check fails, so reading the first request is never
  // done on an empty list.
  EXPECT_TRUE(elsewhere.Requests().empty()) << elsewhere.Requests()[0].method << " " << elsewhere.Requests()[0].path;
  // Takes the leaderboard callback out again, so that it does not outlast this test.
  Lib(qvl_Script_nolt_leaderboards_init, Value::Undefined());
}

// A token answer is a few hundred bytes: one past 64 KB fails as it arrives, however it is sent.
TEST_F(TokenTest, ATokenAnswerPast64KBIsAFailedRequest) {
  FakeJamService service;
  // The padding alone is 65,537 bytes, one more than the bound, so the answer is too long whatever
  // its other fields take up.
  service.SetTokenPadding((64 << 10) + 1);
  Init(service);
  GlobalSet("nolt_oauth2_access_token", "old");
  Authorizing("code");
  const testing_jam::HttpEvent* event = FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code));
  ASSERT_NE(event, nullptr);
  EXPECT_LT(event->status, 0);
  EXPECT_EQ(State(), kIdle);
  EXPECT_STREQ(GlobalGet("nolt_oauth2_access_token").Text(), "old");

  // Just under the bound, the same answer is taken.
  service.SetTokenPadding((64 << 10) - 1024);
  // The failed request has put the client back to idle, so it needs a new code before it can
  // exchange again.
  Authorizing("code");
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_oauth2_exchange_auth_code)), nullptr);
  EXPECT_EQ(State(), kAuthorized);
}

TEST_F(TokenTest, TokenRequestsInTheWrongStateAreRefused) {
  FakeJamService service;
  Init(service);
  // After Init the client is idle: there is no code to exchange and no login to refresh. Both
  // calls raise an error, where an unusable service address only makes the exchange return -1.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_exchange_auth_code); }),
            "nolt-oauth2-qvs2: Cannot exchange authorization code at this time");
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_refresh_access_token); }),
            "nolt-oauth2-qvs2: Cannot refresh access token right now");
  // Gives a request that was sent in spite of the error a few frames to reach the service.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(TokenTest, KeepaliveInIdleDoesNothing) {
  FakeJamService service;
  Init(service);
  console.lines.clear();
  // A billion milliseconds, more than eleven days, is past every deadline used here, so it is the
  // idle state alone that keeps keepalive from acting.
  SetCurrentTime(CurrentTime() + 1e9);
  Lib(qvl_Script_nolt_oauth2_keepalive);
  EXPECT_EQ(State(), kIdle);
  EXPECT_TRUE(console.lines.empty());
}

}  // namespace oauth2_test
}  // namespace
