// The leaderboard library file through its compiled scripts against the make-believe service: the
// score form, the three endpoints and their headers, the answers by status, the callbacks and their
// order, and the registry.
#include "data/Http_Request.h"
#include "jam/jam_harness.h"
#include "objects/Event_Passes.h"
#include "platform/http.h"

namespace {
namespace leaderboards_test {

using script::Value;
using testing_jam::Callbacks;
using testing_jam::FakeJamService;
using testing_jam::JamTest;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

class LeaderboardsTest : public JamTest {
 protected:
  // The client set up as the game sets it up: the service's address, the player's token, the
  // game's API token, the leaderboards with no callback.
  void SetUpClient(const FakeJamService& service) {
    Init(service);
    Lib(qvl_Script_nolt_set_oauth2_access_token, FakeJamService::AccessToken(1).c_str());
    Lib(qvl_Script_nolt_set_game_api_token, FakeJamService::GameToken().c_str());
    Lib(qvl_Script_nolt_leaderboards_init, Value::Undefined());
    console.lines.clear();
  }
  // A synthetic answer to a filed request, delivered as the runner delivers HTTP results.
  static void Answer(double id, double status, double httpStatus, const char* body) {
    const Value map = Call("ds_map_create");
    Call("ds_map_add", {map, "id", id});
    Call("ds_map_add", {map, "status", status});
    Call("ds_map_add", {map, "http_status", httpStatus});
    Call("ds_map_add", {map, "result", body});
    Async_PostEvent(map.ToInt32(), kEventHttp);
    Frame();
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : console.Texts())
      if (line == text) return true;
    return false;
  }
};

TEST_F(LeaderboardsTest, TheScoreFormCarriesTheValueAndTheMetaEncoded) {
  FakeJamService service;
  SetUpClient(service);
  const Value map = Call("ds_map_create");
  Call("ds_map_add", {map, "level", "a&b"});
  enum Meta { None, Struct, Map };
  struct Case {
    Value value;
    Meta meta;
    std::string field, metaField;
  };
  const Case cases[] = {
      {12, None, "12", ""},
      {2.5, None, "2.5", ""},
      {"ab&c=d", None, "ab&c=d", ""},
      {12, Struct, "12", R"({"ship":"x=1+2%"})"},
      {12, Map, "12", R"({ "level": "a&b" })"},
  };
  for (const Case& c : cases) {
    // The struct is made just before the call: the collector sees no C++ local across frames.
    const Value meta = c.meta == Struct ? Call("json_parse", {R"({"ship": "x=1+2%"})"})
                       : c.meta == Map  ? map
                                        : Value::Undefined();
    const Value id = Lib(qvl_Script_nolt_leaderboards_add_score, 38, c.value, meta, Value::Undefined());
    ASSERT_NE(FramesUntilHandled(id), nullptr);
    const testing_jam::ServiceRequest r = service.Requests().back();
    EXPECT_EQ(r.Field("value"), c.field);
    EXPECT_EQ(r.form.count("meta"), c.metaField.empty() ? 0u : 1u);
    EXPECT_EQ(r.form.size(), c.metaField.empty() ? 1u : 2u) << r.body;
    if (!c.metaField.empty()) {
      const Value parsedBack = Call("json_parse", {r.Field("meta").c_str()});
      EXPECT_EQ(std::string(Call("json_stringify", {parsedBack}).Text()),
                std::string(Call("json_stringify", {Call("json_parse", {c.metaField.c_str()})}).Text()));
    }
  }
  EXPECT_FALSE(Call("ds_exists", {map, 1}).Bool()) << "a map given as meta is consumed";
}

TEST_F(LeaderboardsTest, TheEndpointsAndTheirHeaders) {
  FakeJamService service;
  SetUpClient(service);
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_add_score, 38, 5, Value::Undefined(), Value::Undefined())),
            nullptr);
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_my_scores, 38, Value::Undefined())), nullptr);
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, Value::Undefined())), nullptr);
  const std::vector<testing_jam::ServiceRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"POST", "/api/v4/leaderboards/38/scores"}, {"GET", "/api/v4/leaderboards/38/me"}, {"GET", "/api/v4/leaderboards/38"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const testing_jam::ServiceRequest& r = requests[i];
    EXPECT_EQ(r.method, expected[i].first);
    EXPECT_EQ(r.path, expected[i].second);
    EXPECT_EQ(r.Header("User-Agent"), "quorvel:Jam Test:1.0.0.0");
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + FakeJamService::AccessToken(1));
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Game-Token"), FakeJamService::GameToken());
    EXPECT_EQ(r.Header("Content-Type"), i == 0 ? "application/x-www-form-urlencoded" : "");
    if (i > 0) { EXPECT_EQ(r.body, ""); }
  }
}

TEST_F(LeaderboardsTest, ScoresComeToTheCallbackWithTheirRows) {
  for (int rows : {0, 3, 30}) {
    SCOPED_TRACE(rows);
    FakeJamService service;
    service.SetRows(rows);
    SetUpClient(service);
    Callbacks().clear();
    const Value id = Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript());
    ASSERT_NE(FramesUntilHandled(id), nullptr);
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(Callbacks()[0].scores, rows);
    EXPECT_EQ(Callbacks()[0].second, id.Real());
    EXPECT_EQ(Lib(qvl_Script_nolt_get_leaderboards_request, id).Kind(), uint32_t(kKindUndefined)) << "record dropped";
  }
}

// Every callback the client takes runs whatever form the game gives it in: a score answered 204
// tells the success callback, a refused read the failure callback, and an answered read the
// request's callback and then the one set by the init.
TEST_F(LeaderboardsTest, CallbacksRunGivenAsAScriptIndexOrAMethod) {
  FakeJamService service;
  SetUpClient(service);
  const auto success = CallbackForms(CallbackScript()), failure = CallbackForms(OtherCallbackScript());
  for (size_t f = 0; f < success.size(); ++f) {
    SCOPED_TRACE(success[f].first);
    const Value& ok = success[f].second;
    const Value& failed = failure[f].second;
    Callbacks().clear();
    service.SetLeaderboardAnswer(204, "");
    const Value added = Lib(qvl_Script_nolt_leaderboards_add_score, 38, 5, Value::Undefined(), ok, failed);
    ASSERT_NE(FramesUntilHandled(added), nullptr);
    service.SetLeaderboardAnswer(500, "{}");
    const Value refused = Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, ok, failed);
    ASSERT_NE(FramesUntilHandled(refused), nullptr);
    ASSERT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(Callbacks()[0].which, 'a');
    EXPECT_EQ(Callbacks()[0].second, added.Real());
    EXPECT_EQ(Callbacks()[1].which, 'b');
    EXPECT_EQ(Callbacks()[1].first, 500);
    Callbacks().clear();
    service.SetLeaderboardAnswer(0, "");
    service.SetRows(3);
    Lib(qvl_Script_nolt_leaderboards_init, failed);
    ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, ok)), nullptr);
    ASSERT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(Callbacks()[0].which, 'a');
    EXPECT_EQ(Callbacks()[1].which, 'b');
    EXPECT_EQ(Callbacks()[1].scores, 3);
    Lib(qvl_Script_nolt_leaderboards_init, Value::Undefined());
  }
}

// The service's refusals (bad bearer, bad game token, no such board), an HTML page with 200, and
// statuses at the edges of 2xx: only 200 to 299 with JSON tell the callbacks.
TEST_F(LeaderboardsTest, OnlyA2xxJsonAnswerTellsTheCallbacks) {
  struct Case {
    int status;
    const char* body;
    bool told;
  };
  const Case cases[] = {{199, "{}", false}, {200, "{}", true},  {299, "{}", true},
                        {300, "{}", false}, {404, "{\"error\": \"x\"}", false}, {200, "<html>proxy</html>", false}};
  FakeJamService service;
  SetUpClient(service);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Callbacks().clear();
    console.lines.clear();
    const Value record = Call("ds_map_create");
    Call("ds_map_add", {record, "callback", CallbackScript()});
    Lib(qvl_Script_nolt_add_leaderboards_request, -7, record);
    Answer(-7, 0, c.status, c.body);
    EXPECT_EQ(Callbacks().size(), c.told ? 1u : 0u);
    EXPECT_EQ(Logged("(0) Non-successful response."), !c.told);
    EXPECT_EQ(Lib(qvl_Script_nolt_get_leaderboards_request, -7).Kind(), uint32_t(kKindUndefined));
  }
  // The real service's refusals.
  Lib(qvl_Script_nolt_set_game_api_token, "wrong");
  Callbacks().clear();
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript())), nullptr);
  Lib(qvl_Script_nolt_set_game_api_token, FakeJamService::GameToken().c_str());
  Lib(qvl_Script_nolt_set_oauth2_access_token, "stale");
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript())), nullptr);
  Lib(qvl_Script_nolt_set_oauth2_access_token, FakeJamService::AccessToken(1).c_str());
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 37, CallbackScript())), nullptr);
  EXPECT_TRUE(Callbacks().empty());
}

// Every way a leaderboard request can end without a usable answer tells the request's failure
// callback, with the HTTP status (0 when none came), the request id and why, and the success
// callback not at all: the game-over screen learns that the score was lost (the expired token's 401
// first). A usable answer tells the success callback alone, a 2xx answer without a body too (its
// parsed value undefined), although the runner's "status" reads -1 for it.
TEST_F(LeaderboardsTest, AFailedRequestTellsItsFailureCallback) {
  struct Case {
    const char* what;
    int status;       // the service's answer (0: its own, by the token)
    const char* body;
    const char* token;
    double told;      // the HTTP status the failure callback gets, -1 for the success callback
    const char* why;  // what the failure callback is told
  };
  const Case cases[] = {
      {"no body: 204", 204, "", nullptr, -1, ""},
      {"no body: 201", 201, "", nullptr, -1, ""},
      {"expired token", 0, "", "stale", 401, "the jam service answered 401"},
      {"server error", 500, "{}", nullptr, 500, "the jam service answered 500"},
      {"server error without a body", 500, "", nullptr, 500, "the jam service answered 500"},
      {"no JSON", 200, "<html>proxy</html>", nullptr, 200, "the jam service's answer is not JSON"},
      {"no such board", 404, "{\"error\": \"x\"}", nullptr, 404, "the jam service answered 404"},
      {"too large", 200, nullptr, nullptr, 200, "the jam service's answer did not arrive whole"},
      {"taken", 0, "", nullptr, -1, ""},
  };
  FakeJamService service;
  SetUpClient(service);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.SetLeaderboardAnswer(c.status, c.body != nullptr ? c.body : std::string((4 << 20) + 16, ' '));
    Lib(qvl_Script_nolt_set_oauth2_access_token,
        c.token != nullptr ? c.token : FakeJamService::AccessToken(1).c_str());
    for (int which = 0; which < 2; ++which) {
      Callbacks().clear();
      const Value id = which == 0 ? Lib(qvl_Script_nolt_leaderboards_add_score, 38, 5, Value::Undefined(),
                                        CallbackScript(), OtherCallbackScript())
                                  : Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript(),
                                        OtherCallbackScript());
      ASSERT_NE(FramesUntilHandled(id), nullptr);
      ASSERT_EQ(Callbacks().size(), 1u);
      EXPECT_EQ(Callbacks()[0].which, c.told < 0 ? 'a' : 'b');
      if (c.told >= 0) { EXPECT_EQ(Callbacks()[0].first, c.told); }
      EXPECT_EQ(Callbacks()[0].second, id.Real());
      EXPECT_EQ(Callbacks()[0].third, c.why);
      if (c.told < 0 && *c.body == '\0' && c.status != 0) {
        EXPECT_FALSE(Callbacks()[0].isStruct) << "undefined";
      }
    }
  }
  // A request the runner gives up waiting for (the stall limit 1 s in place of 60) was too slow,
  // not unreachable.
  service.SetLeaderboardAnswer(0, "");
  Lib(qvl_Script_nolt_set_oauth2_access_token, FakeJamService::AccessToken(1).c_str());
  plat::Http_SetStallLimitForTest(1);
  service.HoldNextScoreAnswer();
  Callbacks().clear();
  const Value slow = Lib(qvl_Script_nolt_leaderboards_add_score, 38, 5, Value::Undefined(), CallbackScript(),
                         OtherCallbackScript());
  const bool handled = FramesUntilHandled(slow) != nullptr;
  plat::Http_SetStallLimitForTest(0);
  service.ReleaseHeld();
  ASSERT_TRUE(handled);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].which, 'b');
  EXPECT_EQ(Callbacks()[0].first, 0);
  EXPECT_EQ(Callbacks()[0].third, "the jam service took too long to answer (given up)");
  // A service that cannot be reached (a loopback port nobody listens on).
  {
    FakeJamService gone;
    WriteJamIni(gone.BaseUrl().c_str());
  }
  Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
  Callbacks().clear();
  ASSERT_NE(FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript(),
                                   OtherCallbackScript())),
            nullptr);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].which, 'b');
  EXPECT_EQ(Callbacks()[0].first, 0);
  EXPECT_EQ(Callbacks()[0].third, "the jam service could not be reached");
  // Without a usable service address nothing is sent, and the failure callback is told at once.
  WriteJamIni("ftp://example.com");
  Lib(qvl_Script_nolt_oauth2_init, "id", "secret");
  Callbacks().clear();
  EXPECT_EQ(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript(), OtherCallbackScript()).Real(), -1);
  ASSERT_EQ(Callbacks().size(), 1u);
  EXPECT_EQ(Callbacks()[0].which, 'b');
  EXPECT_EQ(Callbacks()[0].first, 0);
  EXPECT_EQ(Callbacks()[0].second, -1);
  EXPECT_EQ(Callbacks()[0].third, "jam.ini names no usable jam service address");
}

// A leaderboard is a few hundred rows: an answer past 4 MB fails as it arrives and tells no
// callback; one just under it is taken.
TEST_F(LeaderboardsTest, ALeaderboardAnswerPast4MBIsAFailedRequest) {
  const auto board = [](size_t bytes) {
    std::string rows;
    for (int i = 0; rows.size() < bytes; ++i)
      rows += std::string(i > 0 ? ", " : "") + R"({"player": "player )" + std::to_string(i) + R"(", "value": 1})";
    return R"({"data": {"scores": [)" + rows + "]}}";
  };
  FakeJamService service;
  SetUpClient(service);
  for (const auto& [bytes, told] : {std::pair<size_t, bool>{(4u << 20) + 1, false}, {(4u << 20) - 4096, true}}) {
    SCOPED_TRACE(bytes);
    service.SetLeaderboardAnswer(200, board(bytes));
    Callbacks().clear();
    console.lines.clear();
    const testing_jam::HttpEvent* event =
        FramesUntilHandled(Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript()));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->status < 0, !told);
    EXPECT_EQ(Callbacks().size(), told ? 1u : 0u);
    EXPECT_EQ(Logged("(0) Something went wrong with request."), !told);
  }
}

TEST_F(LeaderboardsTest, ProgressWaitsForTheFinalAnswerAndBothCallbacksRunInOrder) {
  FakeJamService service;
  SetUpClient(service);
  Lib(qvl_Script_nolt_leaderboards_init, OtherCallbackScript());
  const Value record = Call("ds_map_create");
  Call("ds_map_add", {record, "callback", CallbackScript()});
  Lib(qvl_Script_nolt_add_leaderboards_request, -8, record);
  console.lines.clear();
  Answer(-8, 1, 200, "");
  EXPECT_TRUE(Callbacks().empty());
  EXPECT_TRUE(Logged("(0) Content is being downloaded."));
  Answer(-8, 0, 200, R"({"data": {"scores": []}})");
  ASSERT_EQ(Callbacks().size(), 2u);
  EXPECT_EQ(Callbacks()[0].which, 'a');
  EXPECT_EQ(Callbacks()[1].which, 'b');
  EXPECT_EQ(Callbacks()[0].second, -8);
  EXPECT_EQ(Callbacks()[1].scores, 0);
}

TEST_F(LeaderboardsTest, ASecondInitDropsAPendingRequest) {
  FakeJamService service;
  SetUpClient(service);
  const Value id = Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, CallbackScript());
  Lib(qvl_Script_nolt_leaderboards_init, Value::Undefined());
  console.lines.clear();
  ASSERT_NE(FramesUntilHandled(id), nullptr);
  EXPECT_TRUE(Callbacks().empty());
  EXPECT_TRUE(Logged("(0) HTTP request is not of Leaderboards variant."));
}

TEST_F(LeaderboardsTest, MissingCredentialsAndAWrongMetaSendNothing) {
  FakeJamService service;
  SetUpClient(service);
  Lib(qvl_Script_nolt_set_game_api_token, 5);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_leaderboards_add_score, 38, 1, "meta", Value::Undefined()); }),
            "nolt-leaderboards-qvs2: Meta data is wrong data type. It must be a struct or ds_map.");
  GlobalSet("nolt_game_api_token", -1);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_leaderboards_get_my_scores, 38, Value::Undefined()); }),
            "nolt-leaderboards-qvs2: Game API Token is required.");
  GlobalSet("nolt_oauth2_access_token", -1);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_leaderboards_get_all_scores, 38, Value::Undefined()); }),
            "nolt-leaderboards-qvs2: OAuth2 Access token is required.");
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_TRUE(service.Requests().empty());
}

}  // namespace leaderboards_test
}  // namespace

namespace {
namespace registry_test {

using script::Value;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;

class RegistryTest : public testing_jam::JamTest {};

// A registry map that is gone when an answer arrives is reported by both halves' handlers.
TEST_F(RegistryTest, AnAnswerWithoutItsRegistryIsReported) {
  const Value map = Call("ds_map_create");
  Call("ds_map_add", {map, "id", 5});
  Call("ds_map_add", {map, "status", 0});
  g_AsyncLoad = map.ToInt32();
  Lib(qvl_Script_nolt_oauth2_globals);
  Call("ds_map_destroy", {GlobalGet("nolt_oauth2_requests")});
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_oauth2_http); }), "nolt-oauth2-qvs2: Requests ds_map doesn't exist.");
  Call("ds_map_destroy", {GlobalGet("nolt_leaderboards_requests")});
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_nolt_leaderboards_http); }),
            "nolt-leaderboards-qvs2: Requests ds_map doesn't exist.");
  g_AsyncLoad = -1;
  Call("ds_map_destroy", {map});
  Lib(qvl_Script_nolt_oauth2_globals);
  Lib(qvl_Script_nolt_leaderboards_globals);
}

}  // namespace registry_test
}  // namespace
