// The arena's login and game-over screens played on the null devices with the test clock, against
// the make-believe jam service on loopback and a make-believe browser, the keys played from
// "-playback" files: the prompt's keys, the browser login reaching the title and the arena, the
// refusals that leave the player logged out, the score sent at game over, the leaderboard read
// back into the game-over screen, what the screen says of each answer the service gives, and 'Z'
// restarting the arena with its music going on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

#include "arena/arena_harness.h"
#include "jam/fake_jam_service.h"
#include "jam/loopback_peers.h"
#include "objects/Event_Class.h"
#include "platform/http.h"
#include "textlib/zavadizi.h"

namespace {
namespace login_test {

using script::Builtin;
using script::Member;
using script::Target;
using script::Value;
using testing_arena::ArenaTest;
using testing_arena::Call;
using testing_jam::FakeBrowser;
using testing_jam::FakeJamService;
namespace fs = std::filesystem;

QVL_VARIABLE(room);
QVL_VARIABLE(logged);
QVL_VARIABLE(waiting_response);
QVL_VARIABLE(login_failed);
QVL_VARIABLE(score_line);
QVL_VARIABLE(board_line);
QVL_VARIABLE(board_request);
QVL_VARIABLE(board_read);
QVL_VARIABLE(login_url);
QVL_VARIABLE(leaderboard);
QVL_VARIABLE(game_save_id);
QVL_VARIABLE(lives);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(wave);
QVL_VARIABLE(alarm);
QVL_VARIABLE(debug_mode);

constexpr int32_t kKeyZ = 90, kKeyX = 88;

class ArenaLoginTest : public ArenaTest {
 protected:
  void SetUp() override {
    ArenaTest::SetUp();
    if (!testing_jam::ListenerPortFree()) GTEST_SKIP() << "another program holds 127.0.0.1:8888";
    FakeBrowser::urls.clear();
    plat::Process_SetOps(&FakeBrowser::Ops());
    service_ = std::make_unique<FakeJamService>();
    // Each test starts on the login screen with one login object, whose Create reads this jam.ini.
    WriteCredentials("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "s3cr3t", FakeJamService::GameToken());
    BackToThePrompt();
  }
  // The login screen asking again, logged out, with one login object.
  void BackToThePrompt() {
    if (Builtin(Global(), var_room).Get().Real() != 0) EnterRoom(0);
    while (Count(arena::kObjOauth) > 1) Call("instance_destroy", {Call("instance_find", {arena::kObjOauth, 1})});
    Call("variable_global_set", {"nolt_oauth2_access_token", Value::Undefined()});
    RunCreate();
    Frames(1);
  }
  void TearDown() override {
    // The listener of a login left waiting is closed with a fresh start of the client.
    if (service_ != nullptr) {
      WriteJamIni({});
      RunCreate();
      Frames(1);
    }
    fs::remove(JamIni());
    service_.reset();
    plat::Process_SetOps(nullptr);
    ArenaTest::TearDown();
  }
  static TdObjectBase* Global() { return GC_GetGlobalObject(); }
  static std::string JamIni() { return Builtin(Global(), var_game_save_id).Get().Text() + std::string("jam.ini"); }
  // jam.ini, written as a game writes it: the service's address and the given settings (key and
  // value pairs).
  void WriteJamIni(std::initializer_list<std::pair<const char*, std::string>> settings) {
    fs::remove(JamIni());
    Call("ini_open", {"jam.ini"});
    Call("ini_write_string", {"jam", "base_url", service_->BaseUrl().c_str()});
    for (const auto& [key, value] : settings) Call("ini_write_string", {"jam", key, value.c_str()});
    Call("ini_close");
  }
  void WriteCredentials(const std::string& id, const std::string& secret, const std::string& token) {
    WriteJamIni({{"client_id", id}, {"client_secret", secret}, {"game_token", token}});
  }
  static CInstance* Oauth() { return Find(arena::kObjOauth); }
  static void RunCreate() { Event_Perform(Oauth(), Oauth(), 0, 0); }
  static double Room() { return Builtin(Global(), var_room).Get().Real(); }
  static bool Logged() { return Member(Oauth(), var_logged).Get().Bool(); }
  static bool Waiting() { return Member(Oauth(), var_waiting_response).Get().Bool(); }
  static bool Failed() { return Member(Oauth(), var_login_failed).Get().Bool(); }
  // What the game-over screen says of its score and of its board.
  static std::string ScoreLine() {
    const Value text = Member(Find(arena::kObjGameOver), var_score_line).Get();
    return text.Text() != nullptr ? text.Text() : "";
  }
  static std::string BoardLine() {
    const Value text = Member(Find(arena::kObjGameOver), var_board_line).Get();
    return text.Text() != nullptr ? text.Text() : "";
  }
  static bool BoardRead() { return Member(Find(arena::kObjGameOver), var_board_read).Get().Bool(); }
  // The texts the screens drew with draw_text_zavadizi in the last frames (the text library keeps
  // each one's element under its text and the drawing shortcuts' id).
  static std::vector<std::string> DrawnTexts() {
    const Value state = script::CallScript(qvl_Script___zavadizi_get_cache_state, Global(), Global());
    const Value names = Call("ds_map_keys_to_array", {Call("variable_struct_get", {state, "__ecache_dict"})});
    std::vector<std::string> texts;
    const std::string id = ":__draw_text_zavadizi__";
    for (int32_t i = 0, n = Call("array_length", {names}).ToInt32(); i < n; ++i) {
      Value copy = names;
      const std::string name = script::At(copy, i).Get().Text();
      if (name.size() > id.size() && name.compare(name.size() - id.size(), id.size(), id) == 0)
        texts.push_back(name.substr(0, name.size() - id.size()));
    }
    return texts;
  }
  static bool Drawn(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  // What the instance's draw event (Draw, or Draw GUI for 64) draws now: its texts alone, the text
  // library's cache emptied first. The null device's frames draw nothing, so the event is run here.
  static std::vector<std::string> DrawnBy(CInstance* instance, int32_t subtype) {
    script::CallScript(qvl_Script_zavadizi_flush_everything, Global(), Global());
    Event_Perform(instance, instance, kDrawEvent, subtype);
    return DrawnTexts();
  }
  static constexpr int32_t kDrawEvent = 8;
  // The game-over requests all answered: none left in the client's registry, the board's sent.
  static bool JamRequestsDone() {
    return Builtin(Find(arena::kObjGameOver), var_alarm)[0].Get().Real() == -1 &&
           Call("ds_map_size", {Call("variable_global_get", {"nolt_leaderboards_requests"})}).Real() == 0;
  }
  // The keys held down together for one frame and let go in the next, played from a "-playback"
  // file.
  static void Press(std::initializer_list<int32_t> keys) { Playback({keys, {}}); }
  // Frames run (each after a short real pause for the loopback peers) until `until` holds, 20 s at
  // most.
  static bool FramesUntil(const std::function<bool()>& until) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (until()) return true;
      Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return until();
  }
  // The browser follows the authorisation page's redirect to the listener while frames run, and
  // frames go on until `until` holds.
  bool BrowserLogsIn(const std::function<bool()>& until) {
    if (FakeBrowser::urls.empty()) return false;
    const std::string url = FakeBrowser::urls.back();
    std::atomic<bool> done{false};
    std::thread browser([&] {
      const std::string location = FakeBrowser::Location(FakeBrowser::Get(url));
      if (!location.empty()) FakeBrowser::Get(location);
      done = true;
    });
    const bool reached = FramesUntil([&] { return done && until(); });
    browser.join();
    return reached;
  }
  // The player logs in from the prompt and reaches the title.
  void LogIn() {
    Press({kKeyZ});
    ASSERT_TRUE(Waiting());
    ASSERT_TRUE(BrowserLogsIn([] { return Room() == 1; })) << console.text;
    ASSERT_TRUE(Logged());
  }
  // The last life goes in the arena in the given wave.
  void LoseLastLife(double wave) {
    EnterRoom(arena::kRoomArena);
    CInstance* player = Find(arena::kObjPlayer);
    Target(arena::kObjGame, var_wave) = wave;
    Builtin(player, var_lives) = 1;
    Member(player, var_invul_time) = 0;
    script::CallScript(qvl_Script_damage_player, Global(), Global());
    ASSERT_EQ(Count(arena::kObjGameOver), 1);
  }
  // The game-over screen's rows as "name=value" texts.
  static std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    const Member board(Find(arena::kObjGameOver), var_leaderboard);
    const int32_t n = Call("array_length", {board.Get()}).ToInt32();
    for (int32_t i = 0; i < n; ++i)
      rows.push_back(std::string(board[i][0].Get().Text()) + "=" + Call("string", {board[i][1].Get()}).Text());
    return rows;
  }
  std::vector<testing_jam::ServiceRequest> BoardRequests() const {
    std::vector<testing_jam::ServiceRequest> board;
    for (const testing_jam::ServiceRequest& r : service_->Requests())
      if (r.path.rfind("/api/v4/leaderboards/", 0) == 0) board.push_back(r);
    return board;
  }

  std::unique_ptr<FakeJamService> service_;
};

TEST_F(ArenaLoginTest, ZLogsInThroughTheBrowserAndGoesToTheTitle) {
  EXPECT_FALSE(Waiting());
  Press({kKeyZ});
  ASSERT_EQ(FakeBrowser::urls.size(), 1u) << console.text;
  EXPECT_EQ(FakeBrowser::urls[0].rfind(service_->BaseUrl() + "/oauth/authorize?client_id=0f1e2d3c-", 0), 0u)
      << FakeBrowser::urls[0];
  EXPECT_TRUE(Waiting());
  EXPECT_EQ(Room(), 0);
  // A second 'Z' while waiting starts nothing.
  Press({kKeyZ});
  EXPECT_EQ(FakeBrowser::urls.size(), 1u);
  ASSERT_TRUE(BrowserLogsIn([] { return Room() == 1; })) << console.text;
  EXPECT_TRUE(Logged());
  EXPECT_EQ(console.text.find("s3cr3t"), std::string::npos);
  // The title goes on to the arena by itself.
  for (int i = 0; i < 400 && Room() != arena::kRoomArena; ++i) Frames(1);
  EXPECT_EQ(Room(), arena::kRoomArena);
  EXPECT_TRUE(Logged());
}

// The arena is packed as a released game, with the header's quiet flag set: debug_mode reads false,
// so the jam client writes none of its log lines on the requests and refreshes of a login, and the
// client's check that a game outside debug mode is compiled code lets the login run to the title.
TEST_F(ArenaLoginTest, TheReleasedGameLogsInWithoutTheClientsLog) {
  EXPECT_FALSE(Builtin(Global(), var_debug_mode).Get().Bool());
  LogIn();
  Frames(60);
  EXPECT_TRUE(Logged());
  EXPECT_EQ(console.text.find("nolt"), std::string::npos) << console.text;
}

// 'Z' through the real process layer, as a player's desktop starts the browser: the opener is
// looked for on PATH, here an opener script in a folder of the test's own that writes down the
// address it was given, and the waiting screen names 'X' to skip. With an opener that starts and
// fails (xdg-open ends with 3 where no browser is set up), or with none on PATH, the screen says so
// and shows the address (as does the console); 'X' still skips there. In every case the address,
// opened in the browser, logs the player in.
TEST_F(ArenaLoginTest, ZOpensTheLoginWithTheOpenerOnPathOrWritesItsAddressOnTheConsole) {
  plat::Process_SetOps(nullptr);
  const fs::path withOpener = testing_arena::Folder() / "path_with_opener", without = testing_arena::Folder() / "path_empty";
  const fs::path failing = testing_arena::Folder() / "path_failing_opener";
  const fs::path opened = testing_arena::Folder() / "opened_url";
  fs::create_directories(withOpener);
  fs::create_directories(without);
  fs::create_directories(failing);
  // Written aside and moved in place, so that the file is never seen half written.
  std::ofstream(withOpener / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".part' && mv '"
                                        << opened.string() << ".part' '" << opened.string() << "'\n";
  std::ofstream(failing / "xdg-open") << "#!/bin/sh\nexit 3\n";
  for (const fs::path& folder : {withOpener, failing}) fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  std::string path;
  const bool hadPath = plat::Env_Get("PATH", &path);
  // The debug console, captured for the test's length.
  struct DebugCapture {
    DebugCapture() : saved(DebugConsole) { DebugConsole = &console; }
    ~DebugCapture() { DebugConsole = saved; }
    testing_core::CaptureConsole console;
    tagIConsole* saved;
  } capture;
  std::string& debug = capture.console.text;
  struct Case {
    const fs::path& folder;
    bool opener;              // the opener hands the address on
    const char* whyUnopened;  // else the console's reason
  };
  for (const Case& c : {Case{failing, false, "OpenURL: the opener failed (exit status 3)."},
                        Case{without, false, "OpenURL: the opener could not be started (error 2)."},
                        Case{withOpener, true, ""}}) {
    SCOPED_TRACE(c.folder.string());
    BackToThePrompt();
    fs::remove(opened);
    debug.clear();
    setenv("PATH", (c.folder.string() + (c.folder != without && hadPath ? ":" + path : "")).c_str(), 1);
    Press({kKeyZ});
    hadPath ? setenv("PATH", path.c_str(), 1) : unsetenv("PATH");
    EXPECT_TRUE(Waiting());
    std::string url;
    if (c.opener) {
      ASSERT_TRUE(FramesUntil([&] { return fs::exists(opened); })) << debug;
      std::ifstream in(opened);
      url.assign(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(debug.find("OpenURL"), std::string::npos) << debug;
      EXPECT_EQ(Member(Oauth(), var_login_url).Get().Kind(), uint32_t(kKindUndefined));
      // The address under the waiting text all the same: the browser may not show.
      EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0),
                        "[fnt_game][fa_middle][fa_center]Waiting for response. Please check your browser.\nIf no "
                        "browser opened, open this address in one to log in:\n\n" +
                            url.substr(0, 48) + "\n"))
          << ::testing::PrintToString(DrawnBy(Oauth(), 0));
    } else if (c.folder == failing) {
      // The opener is not waited for: it fails later, the console says so with the address, which
      // the screen has shown under the waiting text all along.
      const std::string prefix = "Open this address in a web browser: ";
      ASSERT_TRUE(FramesUntil([&] { return debug.find(prefix) != std::string::npos; })) << debug;
      EXPECT_NE(debug.find(c.whyUnopened), std::string::npos) << debug;
      const size_t at = debug.find(prefix);
      url = debug.substr(at + prefix.size(), debug.find('\n', at) - at - prefix.size());
      EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), url.substr(0, 48) + "\n" + url.substr(48, 48) + "\n"))
          << ::testing::PrintToString(DrawnBy(Oauth(), 0));
    } else {
      const std::string prefix = "Open this address in a web browser: ";
      const size_t at = debug.find(prefix);
      ASSERT_NE(at, std::string::npos) << debug;
      EXPECT_NE(debug.find(c.whyUnopened), std::string::npos) << debug;
      url = debug.substr(at + prefix.size(), debug.find('\n', at) - at - prefix.size());
      ASSERT_GT(url.size(), 128u);
      EXPECT_EQ(std::string(Member(Oauth(), var_login_url).Get().Text()), url);
      // The address in lines of 48 characters, between the two lines saying why and 'X' to skip.
      const std::vector<std::string> drawn = DrawnBy(Oauth(), 0);
      EXPECT_TRUE(Drawn(drawn, "No web browser could be started.\nOpen this address in a web browser to log in:\n\n" +
                                   url.substr(0, 48) + "\n" + url.substr(48, 48) + "\n"))
          << ::testing::PrintToString(drawn);
      EXPECT_TRUE(Drawn(drawn, url.substr(url.size() - url.size() % 48) + "\n\nX-Skip"));
      Press({kKeyX});
      Frames(1);
      EXPECT_EQ(Room(), 1) << "'X' skips from the address's screen";
      EXPECT_FALSE(Logged());
    }
    EXPECT_EQ(url.rfind(service_->BaseUrl() + "/oauth/authorize?client_id=0f1e2d3c-", 0), 0u) << url;
    EXPECT_EQ(url.find("s3cr3t"), std::string::npos);
    FakeBrowser::urls = {url};
    ASSERT_TRUE(BrowserLogsIn([] { return Logged(); })) << console.text;
    EXPECT_GE(Room(), 1);
  }
}

// An opener that fails only after the game has run on (here once the test lets it): 'Z' does not
// wait for it, the address is on the screen from the start, and its failure, whenever it comes, is
// said on the console with the address while the screen keeps showing it.
TEST_F(ArenaLoginTest, AnOpenerThatFailsLateLeavesTheAddressOnScreenAndTheFramesGoOn) {
  plat::Process_SetOps(nullptr);
  const fs::path folder = testing_arena::Folder() / "path_late_opener";
  const fs::path started = folder / "started", release = folder / "release";
  fs::create_directories(folder);
  fs::remove(started);
  fs::remove(release);
  std::ofstream(folder / "xdg-open") << "#!/bin/sh\ntouch '" << started.string() << "'\nwhile [ ! -e '" << release.string()
                                     << "' ]; do sleep 0.01; done\nexit 3\n";
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  struct DebugCapture {
    DebugCapture() : saved(DebugConsole) { DebugConsole = &console; }
    ~DebugCapture() { DebugConsole = saved; }
    testing_core::CaptureConsole console;
    tagIConsole* saved;
  } capture;
  std::string path;
  const bool hadPath = plat::Env_Get("PATH", &path);
  setenv("PATH", (folder.string() + (hadPath ? ":" + path : "")).c_str(), 1);
  Press({kKeyZ});
  hadPath ? setenv("PATH", path.c_str(), 1) : unsetenv("PATH");
  ASSERT_TRUE(Waiting());
  const Value address = Call("variable_global_get", {"nolt_oauth2_login_url"});
  ASSERT_EQ(address.Kind(), uint32_t(kKindString));
  const std::string url = address.Text();
  const std::string shown = "Waiting for response. Please check your browser.\nIf no browser opened, open this address "
                            "in one to log in:\n\n" + url.substr(0, 48) + "\n";
  // The opener has started and still runs: the frames go on meanwhile.
  ASSERT_TRUE(FramesUntil([&] { return fs::exists(started); }));
  Frames(30);
  EXPECT_EQ(capture.console.text.find("OpenURL"), std::string::npos) << capture.console.text;
  EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), shown)) << ::testing::PrintToString(DrawnBy(Oauth(), 0));
  std::ofstream(release) << "";
  ASSERT_TRUE(FramesUntil([&] { return capture.console.text.find("OpenURL: the opener failed (exit status 3).") !=
                                       std::string::npos; }))
      << capture.console.text;
  EXPECT_NE(capture.console.text.find("Open this address in a web browser: " + url + "\n"), std::string::npos);
  EXPECT_TRUE(Waiting());
  EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), shown));
  FakeBrowser::urls = {url};
  ASSERT_TRUE(BrowserLogsIn([] { return Logged(); })) << console.text;
}

// A refresh the jam service answers with a server error while the arena runs: the login is kept
// (the client tries again later), and the game over sends the score.
TEST_F(ArenaLoginTest, ARefreshAnsweredWithAServerErrorKeepsTheLogin) {
  LogIn();
  service_->SetMode(testing_jam::TokenMode::HtmlBadGateway);
  testing_arena::ArenaClock::counter +=
      int64_t(Call("variable_global_get", {"nolt_oauth2_expires"}).Real() + 1000) * 1000;
  Frames(1);
  ASSERT_EQ(Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64(), 4) << "refreshing";
  ASSERT_TRUE(FramesUntil([] { return Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64() != 4; }));
  EXPECT_EQ(Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64(), 3) << "still authorised";
  EXPECT_EQ(Call("variable_global_get", {"nolt_oauth2_access_token"}).Kind(), uint32_t(kKindString));
  service_->SetMode(testing_jam::TokenMode::Tokens);
  LoseLastLife(4);
  ASSERT_TRUE(FramesUntil([] { return ScoreLine() != "Score: sending..."; }));
  EXPECT_EQ(ScoreLine(), "Score: sent");
}

TEST_F(ArenaLoginTest, XSkipsAndZWinsWhenBothArePressedInOneStep) {
  Press({kKeyZ, kKeyX});
  EXPECT_TRUE(Waiting());
  EXPECT_EQ(FakeBrowser::urls.size(), 1u);
  Frames(1);
  EXPECT_EQ(Room(), 0) << "'Z' wins over 'X' in the same step";
  // 'X' still leaves while waiting; the login completed later counts the player in but leaves the
  // arena running.
  Press({kKeyX});
  Frames(1);
  EXPECT_EQ(Room(), 1);
  EXPECT_FALSE(Logged());
  EnterRoom(arena::kRoomArena);
  ASSERT_TRUE(BrowserLogsIn([] { return Logged(); })) << console.text;
  Frames(2);
  EXPECT_EQ(Room(), arena::kRoomArena);
}

// The service refusing the code (400 invalid_grant), refusing the client (401 invalid_client: a
// wrong client secret) and a token request that gets no answer (the connection closed unanswered):
// the waiting text gives way to the failed login's prompt, the console says why although the
// released game's quiet flag silences the client's log (the status and the service's error word,
// never the secret or the code), the player stays logged out, a second 'Z' starts a new login, and
// the game over sends nothing.
TEST_F(ArenaLoginTest, ARefusedOrUnansweredExchangeSaysTheLoginFailedAndGameOverSendsNothing) {
  ASSERT_FALSE(Builtin(Global(), var_debug_mode).Get().Bool());
  struct Case {
    testing_jam::TokenMode mode;
    const char* why;  // on the console after "nolt: the code exchange failed: ", and on the screen
  } cases[] = {
      {testing_jam::TokenMode::BadRequest, "the jam service refused it (HTTP 400, error invalid_grant)"},
      {testing_jam::TokenMode::Unauthorized, "the jam service refused it (HTTP 401, error invalid_client)"},
      {testing_jam::TokenMode::Drop, "the jam service could not be reached"},
  };
  for (const Case& c : cases) {
    const testing_jam::TokenMode mode = c.mode;
    SCOPED_TRACE(int(mode));
    console.text.clear();
    if (mode != testing_jam::TokenMode::BadRequest) {
      EnterRoom(0);
      while (Count(arena::kObjOauth) > 1) Call("instance_destroy", {Call("instance_find", {arena::kObjOauth, 1})});
      RunCreate();
    }
    service_->SetMode(mode);
    const size_t before = service_->Requests().size();
    Press({kKeyZ});
    ASSERT_TRUE(BrowserLogsIn([this, before] {
      const std::vector<testing_jam::ServiceRequest> requests = service_->Requests();
      for (size_t i = before; i < requests.size(); ++i)
        if (requests[i].path == "/oauth/token") return true;
      return false;
    }));
    ASSERT_TRUE(FramesUntil([] { return Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64() == 0; }));
    Frames(2);
    EXPECT_FALSE(Logged());
    EXPECT_FALSE(Waiting());
    EXPECT_TRUE(Failed());
    EXPECT_EQ(Room(), 0);
    EXPECT_NE(console.text.find(std::string("nolt: the code exchange failed: ") + c.why), std::string::npos)
        << console.text;
    // The screen says why, under its first line.
    EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), std::string("[fnt_game][fa_middle][fa_center]The login failed.\n") + c.why +
                                               "\nWould you like to try again?\n\nZ-Yes     X-No"))
        << ::testing::PrintToString(DrawnBy(Oauth(), 0));
    EXPECT_EQ(console.text.find("s3cr3t"), std::string::npos) << console.text;
    EXPECT_EQ(console.text.find("c0de"), std::string::npos) << console.text;
    const size_t opened = FakeBrowser::urls.size();
    Press({kKeyZ});
    EXPECT_EQ(FakeBrowser::urls.size(), opened + 1) << "a new login";
    EXPECT_TRUE(Waiting());
    EXPECT_FALSE(Failed());
    LoseLastLife(3);
    Frames(70);
    EXPECT_TRUE(BoardRequests().empty());
    EXPECT_EQ(Builtin(Find(arena::kObjGameOver), var_alarm)[0].Get().Real(), -1);
  }
}

// A browser login never completed: the client abandons it when its ten minutes are over, and the
// screen says that the login failed; 'X' skips as on the prompt.
TEST_F(ArenaLoginTest, AnExpiredLoginSaysItFailedAndXSkips) {
  Press({kKeyZ});
  ASSERT_TRUE(Waiting());
  testing_arena::ArenaClock::counter += int64_t(601) * 1000000;
  Frames(2);
  EXPECT_EQ(Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64(), 0);
  EXPECT_FALSE(Logged());
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Failed());
  EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), "The login failed.\nthe login was not completed within 10 minutes\n"));
  Press({kKeyX});
  Frames(1);
  EXPECT_EQ(Room(), 1);
  EXPECT_FALSE(Logged());
  LoseLastLife(2);
  Frames(70);
  EXPECT_TRUE(BoardRequests().empty());
}

// What the README says of a game without the service's settings: 'Z' says so on the console and
// the screen says that the login failed, with the prompt's keys.
TEST_F(ArenaLoginTest, WithoutTheSettingsOrWithTheListenerPortHeldZSaysTheLoginFailed) {
  // No client id, secret or game token: one console line per press.
  WriteJamIni({});
  RunCreate();
  console.text.clear();
  Press({kKeyZ});
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Failed());
  EXPECT_TRUE(FakeBrowser::urls.empty());
  EXPECT_NE(console.text.find("jam.ini names no client_id"), std::string::npos) << console.text;
  EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0),
                    "[fnt_game][fa_middle][fa_center]The login failed.\njam.ini names no client_id, client_secret and "
                    "game_token\nWould you like to try again?\n\nZ-Yes     X-No"));
  // Settings but no usable service address: nothing opens and the login fails.
  WriteCredentials("a", "b", "c");
  Call("ini_open", {"jam.ini"});
  Call("ini_write_string", {"jam", "base_url", "ftp://example.com"});
  Call("ini_close");
  RunCreate();
  Press({kKeyZ});
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Failed());
  EXPECT_TRUE(FakeBrowser::urls.empty());
  // The listener's port held by another program: the client's error is written, the game goes on.
  WriteCredentials("a", "b", "c");
  RunCreate();
  const int holder = testing_jam::BindListenerPort();
  ASSERT_GE(holder, 0);
  listen(holder, 1);
  console.text.clear();
  Press({kKeyZ});
  close(holder);
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Failed());
  EXPECT_EQ(Room(), 0);
  EXPECT_NE(console.text.find("Localhost server could not be created"), std::string::npos) << console.text;
  EXPECT_TRUE(Drawn(DrawnBy(Oauth(), 0), "The login failed.\nnolt-oauth2-qvs2: Localhost server could not be created"))
      << ::testing::PrintToString(DrawnBy(Oauth(), 0));
}

TEST_F(ArenaLoginTest, GameOverSendsTheWaveAndShowsTheBoardAMinuteOfStepsLater) {
  LogIn();
  service_->SetRows(30);
  LoseLastLife(7);
  const Builtin alarm(Find(arena::kObjGameOver), var_alarm);
  EXPECT_EQ(alarm[0].Get().Real(), 60);
  // Frames run until the score's POST arrives, but not up to the alarm's last step: on a busy
  // machine the request's thread may take longer than the 60 steps take here.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (BoardRequests().empty() && std::chrono::steady_clock::now() < limit) {
    if (alarm[0].Get().Real() > 2) Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(BoardRequests().empty());
  const testing_jam::ServiceRequest post = BoardRequests()[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/api/v4/leaderboards/38/scores");
  EXPECT_EQ(post.body, "value=7");
  EXPECT_EQ(post.Header("Authorization").rfind("Bearer at-", 0), 0u);
  EXPECT_EQ(post.Header("Game-Token"), FakeJamService::GameToken());
  EXPECT_TRUE(Rows().empty());
  // Nothing more is asked before the alarm goes off, 60 steps after the game over.
  if (alarm[0].Get().Real() > 1) {
    while (alarm[0].Get().Real() > 1) Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(BoardRequests().size(), 1u);
  }
  ASSERT_TRUE(FramesUntil([] { return Rows().size() == 30; }));
  const std::vector<testing_jam::ServiceRequest> board = BoardRequests();
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[1].method, "GET");
  EXPECT_EQ(board[1].path, "/api/v4/leaderboards/38");
  EXPECT_EQ(Rows()[0], "player 1=100");
  EXPECT_EQ(Rows()[29], "player 30=71");
  // The table draws (12 rows of the 30) without an error, and 'Z' starts the arena again with its
  // music going on: no second fade-in.
  Frames(2);
  ASSERT_TRUE(Call("audio_is_playing", {arena::kSndMusic}).Bool());
  Press({kKeyZ});
  Frames(1);
  EXPECT_EQ(Count(arena::kObjGameOver), 0);
  EXPECT_EQ(Room(), arena::kRoomArena);
  EXPECT_EQ(Count(arena::kObjPlayer), 1);
  EXPECT_TRUE(Call("audio_is_playing", {arena::kSndMusic}).Bool());
  EXPECT_EQ(Count(arena::kObjGameTransition), 0);
}

// A login that the jam client lost before the game over, and a score or board the service
// refuses: the game-over screen says what was not done, and the game goes on.
TEST_F(ArenaLoginTest, GameOverSaysWhatTheServiceDidNotTake) {
  // The refresh refused while the arena runs: the client forgets the token, and the game over
  // sends nothing and says that the login ended.
  LogIn();
  service_->SetMode(testing_jam::TokenMode::Unauthorized);
  testing_arena::ArenaClock::counter +=
      int64_t(Call("variable_global_get", {"nolt_oauth2_expires"}).Real() + 1000) * 1000;
  Frames(1);
  ASSERT_EQ(Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64(), 4) << "refreshing";
  ASSERT_TRUE(FramesUntil([] { return Call("variable_global_get", {"nolt_oauth2_state"}).ToInt64() == 0; }));
  EXPECT_EQ(Call("variable_global_get", {"nolt_oauth2_access_token"}).Kind(), uint32_t(kKindUndefined));
  LoseLastLife(4);
  Frames(70);
  EXPECT_TRUE(BoardRequests().empty());
  EXPECT_EQ(ScoreLine(), "Score not sent: the login to the jam service has ended");
  // The score refused (the expired token's 401), then the board: the score's line stays.
  service_->SetMode(testing_jam::TokenMode::Tokens);
  BackToThePrompt();
  LogIn();
  service_->SetLeaderboardAnswer(401, "{\"error\": \"unauthorized\"}");
  LoseLastLife(5);
  ASSERT_TRUE(FramesUntil(
      [this] { return BoardRequests().size() == 2 && Rows().empty() && ScoreLine() != "Score: sending..."; }));
  Frames(70);
  EXPECT_EQ(BoardRequests().size(), 2u);
  EXPECT_EQ(ScoreLine(), "Score not sent: the jam service answered 401");
  EXPECT_EQ(BoardLine(), "Leaderboard not read: the jam service answered 401");
  EXPECT_FALSE(BoardRead());
  // The score taken and the board refused: the board's request waits until the score's answer is
  // in.
  service_->SetLeaderboardAnswer(0, "");
  LoseLastLife(6);
  const Builtin alarm(Find(arena::kObjGameOver), var_alarm);
  alarm[0] = 100000;
  ASSERT_TRUE(FramesUntil([this] {
    return BoardRequests().size() == 3 &&
           Call("ds_map_size", {Call("variable_global_get", {"nolt_leaderboards_requests"})}).Real() == 0;
  }));
  EXPECT_EQ(ScoreLine(), "Score: sent");
  service_->SetLeaderboardAnswer(500, "{}");
  alarm[0] = 1;
  ASSERT_TRUE(FramesUntil([] { return BoardLine() != "" && BoardLine() != "Leaderboard: reading..."; }));
  EXPECT_EQ(BoardLine(), "Leaderboard not read: the jam service answered 500");
  EXPECT_EQ(ScoreLine(), "Score: sent");
  EXPECT_TRUE(Rows().empty());
  service_->SetLeaderboardAnswer(0, "");
}

// A score whose answer comes late: each screen says what became of its own score and board while
// it waits ("sending", "reading") and once it knows; an earlier game's score refused while the next
// game's screen shows is not that screen's (it read its own board and sent its own score), and a
// request the runner gave up waiting for says that the service was too slow.
TEST_F(ArenaLoginTest, LateAnswersGoToTheScreenThatAsked) {
  LogIn();
  service_->SetRows(3);
  // The first game's score is held; its board is read.
  service_->HoldNextScoreAnswer();
  LoseLastLife(3);
  EXPECT_EQ(ScoreLine(), "Score: sending...");
  Frames(1);
  EXPECT_TRUE(Drawn(DrawnBy(Find(arena::kObjGameOver), 64), "[fnt_game][fa_center]Score: sending..."));
  const Builtin alarm(Find(arena::kObjGameOver), var_alarm);
  alarm[0] = 1;
  Frames(1);
  EXPECT_EQ(BoardLine(), "Leaderboard: reading...");
  ASSERT_TRUE(FramesUntil([] { return Rows().size() == 3; }));
  EXPECT_EQ(BoardLine(), "");
  EXPECT_EQ(ScoreLine(), "Score: sending...");
  // The next game's screen sends and reads its own; then the first score is refused.
  Press({kKeyZ});
  Frames(1);
  LoseLastLife(4);
  Builtin(Find(arena::kObjGameOver), var_alarm)[0] = 1;
  ASSERT_TRUE(FramesUntil([] { return Rows().size() == 3 && ScoreLine() == "Score: sent"; }));
  service_->SetScoreAnswer(500, "{}");
  console.text.clear();
  service_->ReleaseHeld();
  ASSERT_TRUE(FramesUntil([] { return JamRequestsDone(); }));
  Frames(1);
  EXPECT_EQ(ScoreLine(), "Score: sent");
  EXPECT_EQ(BoardLine(), "");
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_NE(console.text.find("A leaderboard request of an earlier game over failed: the jam service answered 500"),
            std::string::npos)
      << console.text;
  service_->SetScoreAnswer(0, "");
  // A score the runner gives up waiting for (a stall limit of 1 s in place of 60).
  plat::Http_SetStallLimitForTest(1);
  service_->HoldNextScoreAnswer();
  LoseLastLife(5);
  ASSERT_TRUE(FramesUntil([] { return ScoreLine() != "Score: sending..."; }));
  plat::Http_SetStallLimitForTest(0);
  service_->ReleaseHeld();
  EXPECT_EQ(ScoreLine(), "Score not sent: the jam service took too long to answer (given up)");
}

// Each answer the service may give to the score and to the board, and what the game-over screen
// says of it: one line for the score (above "Press Z to restart") and one for the board (in the
// table's place), the table shown only for a board read. A 2xx answer without a body is a taken
// score although the runner's "status" reads -1 for it.
TEST_F(ArenaLoginTest, GameOverSaysWhatEachAnswerMeant) {
  struct Answer {
    int status;  // 0: the service's own answer
    const char* body;
  };
  struct Case {
    const char* what;
    Answer score, board;
    bool unreachable;
    const char* scoreLine;
    const char* boardLine;
  };
  // The service's own answers (the score's acknowledgement, the board's three rows); an answer
  // given to the board is given to the score too unless the score has its own.
  constexpr Answer kOwn{0, ""}, kStored{200, R"({"data": {"stored": true}})"};
  const Case cases[] = {
      {"score 204", {204, ""}, kOwn, false, "Score: sent", ""},
      {"score 201 without a body", {201, ""}, kOwn, false, "Score: sent", ""},
      {"board 200 not JSON", kStored, {200, "<html>proxy</html>"}, false, "Score: sent",
       "Leaderboard not read: the jam service's answer is not JSON"},
      {"board of the wrong shape", kStored, {200, R"({"error": "x"})"}, false, "Score: sent",
       "Leaderboard not read: the jam service's answer holds no scores"},
      {"board 204", kStored, {204, ""}, false, "Score: sent",
       "Leaderboard not read: the jam service's answer holds no scores"},
      {"unreachable", kOwn, kOwn, true, "Score not sent: the jam service could not be reached",
       "Leaderboard not read: the jam service could not be reached"},
      {"500", {500, "{}"}, {500, ""}, false, "Score not sent: the jam service answered 500",
       "Leaderboard not read: the jam service answered 500"},
      {"score 200 not JSON", {200, "ok"}, kOwn, false, "Score sent, but the jam service's answer is not JSON", ""},
  };
  LogIn();
  service_->SetRows(3);
  // A loopback port nobody listens on.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  close(closed);
  double wave = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_->SetScoreAnswer(c.score.status, c.score.body);
    service_->SetLeaderboardAnswer(c.board.status, c.board.body);
    if (c.unreachable) Call("variable_global_set", {"nolt_service_base_url", nowhere.c_str()});
    const size_t before = BoardRequests().size();
    LoseLastLife(++wave);
    ASSERT_TRUE(FramesUntil([] { return JamRequestsDone(); })) << console.text;
    Frames(1);
    Call("variable_global_set", {"nolt_service_base_url", service_->BaseUrl().c_str()});
    EXPECT_EQ(BoardRequests().size(), before + (c.unreachable ? 0 : 2));
    EXPECT_EQ(ScoreLine(), c.scoreLine);
    EXPECT_EQ(BoardLine(), c.boardLine);
    const bool table = std::string(c.boardLine).empty();
    EXPECT_EQ(BoardRead(), table);
    EXPECT_EQ(Rows().size(), table ? 3u : 0u);
    // Drawn: the header with a table only, each line that says something.
    const std::vector<std::string> drawn = DrawnBy(Find(arena::kObjGameOver), 64);
    EXPECT_EQ(Drawn(drawn, ":[fnt_game]WAVE"), table) << ::testing::PrintToString(drawn);
    for (const char* line : {c.scoreLine, c.boardLine}) {
      if (*line != '\0') {
        EXPECT_TRUE(Drawn(drawn, std::string("[fnt_game][fa_center]") + line)) << line;
      }
    }
    EXPECT_TRUE(Logged());
  }
  service_->SetScoreAnswer(0, "");
  service_->SetLeaderboardAnswer(0, "");
}

// The answers get_leaderboard is given, and the rows it keeps.
TEST_F(ArenaLoginTest, TheLeaderboardKeepsOnlyRowsWithATextNameAndANumber) {
  struct Case {
    const char* json;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {R"({"data": {"scores": [{"player": "a", "value": 3}, {"player": "[scale,40]x", "value": 2}]}})",
       {"a=3", "[scale,40]x=2"}},
      {R"({"data": {"scores": [{"player": 5, "value": 3}, {"player": "b", "value": "9"}, 4,)"
       R"( {"player": "c", "value": 1}]}})",
       {"c=1"}},
      {R"({"data": {"scores": {"player": "a", "value": 3}}})", {}},
      {R"({"data": {"total": 3}})", {}},
      {R"({"other": 1})", {}},
      {R"({"data": 7})", {}},
      {"[1, 2]", {}},
  };
  LoseLastLife(1);
  // The answers of the screen's own board request (the client passes the request's id).
  constexpr double kId = 7;
  Member(Find(arena::kObjGameOver), var_board_request) = kId;
  for (const Case& c : cases) {
    const Value answer = Call("json_parse", {c.json});
    Member(Find(arena::kObjGameOver), var_leaderboard) = Call("array_create", {0});
    script::CallScript(qvl_Script_get_leaderboard, Global(), Global(), answer, kId);
    EXPECT_EQ(Rows(), c.rows) << c.json;
  }
  script::CallScript(qvl_Script_get_leaderboard, Global(), Global(), Value::Undefined(), kId);
  // Another request's board fills nothing.
  script::CallScript(qvl_Script_get_leaderboard, Global(), Global(), Call("json_parse", {cases[0].json}), kId + 1);
  EXPECT_TRUE(Rows().empty());
  // A name with a tag of the text library draws as written, with the table shown.
  Target(arena::kObjOauth, var_logged) = true;
  Builtin(Find(arena::kObjGameOver), var_alarm)[0] = -1;
  script::CallScript(qvl_Script_get_leaderboard, Global(), Global(), Call("json_parse", {cases[0].json}), kId);
  console.text.clear();
  Frames(2);
  EXPECT_EQ(console.text.find("ERROR"), std::string::npos) << console.text;
  Target(arena::kObjOauth, var_logged) = false;
}

}  // namespace login_test
}  // namespace
