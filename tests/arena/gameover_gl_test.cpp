// The login prompt and the game-over screen's leaderboard on the offscreen llvmpipe device, saved
// with screen_save and read back: the prompt's lines, the waiting text and the login's address in
// their place, the rows the table shows for answers of 30, 3 and no entries, an answer without
// scores said in the table's place, and a name holding a tag of the text library drawn as written.
// Runs when the process's first arena start is this test's (ctest runs each test in a process of its
// own).
#include "arena/arena_screen.h"

namespace {
namespace gameover_gl_test {

using script::Builtin;
using script::Member;
using script::Target;
using script::Value;
using testing_arena::ArenaScreenTest;
using testing_arena::Call;

QVL_VARIABLE(logged);
QVL_VARIABLE(lives);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(leaderboard);
QVL_VARIABLE(alarm);
QVL_VARIABLE(waiting_response);
QVL_VARIABLE(login_failed);
QVL_VARIABLE(score_line);
QVL_VARIABLE(board_request);
QVL_VARIABLE(login_url);

class ArenaGameOverFrameTest : public ArenaScreenTest {
 protected:
  // The count of near-white pixels of the window over the GUI rectangle [x0, x1) x [y0, y1) (the
  // 640 x 360 GUI fills the window); walls and floor are darker.
  static int Bright(const datapack::PackImage& screen, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int sy = y0 * screen.height / 360; sy < y1 * screen.height / 360; ++sy)
      for (int sx = x0 * screen.width / 640; sx < x1 * screen.width / 640; ++sx)
        n += testing_arena::NearWhite(testing_arena::PixelAt(screen, sx, sy));
    return n;
  }
  // Table row i's number cell (x 200, y 64 + 20 i, one line of fnt_game).
  static int RowInk(const datapack::PackImage& screen, int i) {
    return Bright(screen, 200, 64 + 20 * i, 222, 64 + 20 * i + 16);
  }
  // The game over in the arena, with the table shown (the login's flag set and the request sent)
  // and the answer given to get_leaderboard.
  static void GameOverWith(const std::string& answer) {
    Target(arena::kObjOauth, var_logged) = false;  // nothing is sent: there is no access token
    CInstance* player = Find(arena::kObjPlayer);
    Builtin(player, var_lives) = 1;
    Member(player, var_invul_time) = 0;
    script::CallScript(qvl_Script_damage_player, GC_GetGlobalObject(), GC_GetGlobalObject());
    CInstance* gameover = Find(arena::kObjGameOver);
    ASSERT_NE(gameover, nullptr);
    Target(arena::kObjOauth, var_logged) = true;
    Builtin(gameover, var_alarm)[0] = -1;
    // The answer to the screen's own board request.
    Member(gameover, var_board_request) = 1;
    script::CallScript(qvl_Script_get_leaderboard, GC_GetGlobalObject(), GC_GetGlobalObject(),
                       Call("json_parse", {answer.c_str()}), 1);
  }
  static std::string Answer(int rows, const char* firstName = "player 1") {
    std::string scores;
    for (int i = 0; i < rows; ++i)
      scores += std::string(i > 0 ? ", " : "") + "{\"player\": \"" + (i == 0 ? firstName : "p" + std::to_string(i)) +
                "\", \"value\": " + std::to_string(100 - i) + "}";
    return "{\"data\": {\"scores\": [" + scores + "]}}";
  }
  void TearDown() override {
    if (Find(arena::kObjOauth) != nullptr) Target(arena::kObjOauth, var_logged) = false;
    ArenaScreenTest::TearDown();
  }
};

// The prompt: five lines (the fourth empty) centred on the room's middle, (320, 180); the waiting
// text: three there (its line, an empty one and "X-Skip"); the login's address, when no browser
// could be started: all its lines inside the room's width, centred there too.
TEST_F(ArenaGameOverFrameTest, TheLoginRoomShowsThePromptAndThenTheWaitingText) {
  EnterRoom(0);
  CInstance* oauth = Find(arena::kObjOauth);
  Member(oauth, var_waiting_response) = false;
  const datapack::PackImage prompt = Screen("arena_prompt.png");
  ASSERT_GT(prompt.width, 0);
  Member(oauth, var_waiting_response) = true;
  const datapack::PackImage waiting = Screen("arena_waiting.png");
  // An address as long as the login's (client id, redirect, scope and a 64-character state).
  Member(oauth, var_login_url) =
      "http://[::1]:8080/oauth/authorize?client_id=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0&redirect_uri=http%3A%2F%2F"
      "localhost%3A8888%2F&response_type=code&scope=me%20leaderboards&state="
      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  const datapack::PackImage address = Screen("arena_login_address.png");
  Member(oauth, var_login_url) = Value::Undefined();
  Member(oauth, var_waiting_response) = false;
  // Rows of ink: the first and last text rows of each.
  const auto rows = [](const datapack::PackImage& screen) {
    std::vector<int> inked;
    for (int y = 0; y < 360; ++y)
      if (Bright(screen, 0, y, 640, y + 1) > 0) inked.push_back(y);
    return inked;
  };
  const std::vector<int> p = rows(prompt), w = rows(waiting), a = rows(address);
  ASSERT_FALSE(p.empty());
  ASSERT_FALSE(w.empty());
  ASSERT_FALSE(a.empty());
  EXPECT_NEAR((p.front() + p.back()) / 2.0, 180, 8) << p.front() << ".." << p.back();
  EXPECT_NEAR((w.front() + w.back()) / 2.0, 180, 8) << w.front() << ".." << w.back();
  EXPECT_NEAR((a.front() + a.back()) / 2.0, 180, 8) << a.front() << ".." << a.back();
  EXPECT_GT(p.back() - p.front(), w.back() - w.front()) << "five lines against three";
  EXPECT_GT(a.back() - a.front(), p.back() - p.front()) << "ten lines against five";
  // The waiting text's empty second line: a gap of a line's height at least.
  int widest = 0;
  for (size_t i = 1; i < w.size(); ++i) widest = std::max(widest, w[i] - w[i - 1]);
  EXPECT_GT(widest, 10);
  // Every line of the address inside the window.
  EXPECT_EQ(Bright(address, 0, 0, 4, 360), 0);
  EXPECT_EQ(Bright(address, 636, 0, 640, 360), 0);
  // The empty fourth line: a gap between "Would you like to authenticate?" and "Z-Yes     X-No"
  // taller than the gaps between the lines above.
  std::vector<int> gaps;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] - p[i - 1] > 1) gaps.push_back(p[i] - p[i - 1]);
  ASSERT_GE(gaps.size(), 3u);
  EXPECT_GT(gaps.back(), *std::max_element(gaps.begin(), gaps.end() - 1));
  // Both centred across the room.
  int left = 640, right = 0;
  for (int x = 0; x < 640; ++x)
    if (Bright(waiting, x, 160, x + 1, 200) > 0) left = std::min(left, x), right = std::max(right, x);
  EXPECT_NEAR((left + right) / 2.0, 320, 4) << left << ".." << right;
}

TEST_F(ArenaGameOverFrameTest, TheTableShowsAtMostTwelveRowsAndHeadersAlone) {
  struct Case {
    std::string answer;
    int rows;
    bool table;  // else a line in the table's place says that the answer holds no scores
  };
  const Case cases[] = {
      {Answer(30), 12, true}, {Answer(3), 3, true}, {Answer(0), 0, true}, {"{\"data\": {}}", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 60));
    EnterRoom(arena::kRoomArena);
    Frames(15);  // the arena's fade-in from black is over
    GameOverWith(c.answer);
    const datapack::PackImage screen = Screen("arena_gameover.png");
    ASSERT_GT(screen.width, 0);
    EXPECT_GT(Bright(screen, 200, 50, 222, 64), 0) << "the header N., or the line";
    EXPECT_GT(Bright(screen, 400, 50, 440, 64), 0) << "the header WAVE, or the line";
    // Left of the table's first column only the centred line reaches.
    EXPECT_EQ(Bright(screen, 140, 50, 196, 64) > 0, !c.table);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(RowInk(screen, i) > 0, i < c.rows) << "row " << i;
    EXPECT_GT(Bright(screen, 280, 0, 360, 20), 0) << "Game over!";
  }
}

TEST_F(ArenaGameOverFrameTest, ANameWithATagIsDrawnAsWritten) {
  EnterRoom(arena::kRoomArena);
  Frames(15);
  GameOverWith(Answer(1, "[scale,40]x"));
  const datapack::PackImage screen = Screen("arena_gameover_tag.png");
  ASSERT_GT(screen.width, 0);
  // Eleven characters at fnt_game's size reach past x 260; the tag taken as a tag would leave one
  // "x" (or a glyph forty times as large reaching far below the row).
  EXPECT_GT(Bright(screen, 260, 64, 290, 80), 0);
  EXPECT_EQ(Bright(screen, 224, 84, 300, 160), 0);
}

// A name of 300 characters stays in its column: ink from the name's x up to the WAVE column, none
// beyond the screen's row past it but the wave itself, and the wave's cell as it is for a short
// name.
TEST_F(ArenaGameOverFrameTest, ALongNameStaysInItsColumn) {
  EnterRoom(arena::kRoomArena);
  Frames(15);
  GameOverWith(Answer(1, std::string(300, 'W').c_str()));
  const datapack::PackImage screen = Screen("arena_gameover_long_name.png");
  ASSERT_GT(screen.width, 0);
  EXPECT_GT(Bright(screen, 224, 64, 380, 80), 0) << "the name";
  EXPECT_EQ(Bright(screen, 392, 64, 400, 80), 0) << "a gap before the wave";
  EXPECT_GT(Bright(screen, 400, 64, 430, 80), 0) << "the wave";
  EXPECT_EQ(Bright(screen, 440, 64, 640, 80), 0) << "nothing past the wave";
}

// What the jam service did not take is said on screen, each against the same screen without it:
// a failed login puts its own lines in the prompt's place, and a score not sent a line above
// "Press Z to restart" on the game-over screen.
TEST_F(ArenaGameOverFrameTest, AFailedLoginAndAScoreNotSentAreSaidOnScreen) {
  EnterRoom(0);
  CInstance* oauth = Find(arena::kObjOauth);
  Member(oauth, var_waiting_response) = false;
  const datapack::PackImage prompt = Screen("arena_prompt.png");
  Member(oauth, var_login_failed) = true;
  const datapack::PackImage failed = Screen("arena_login_failed.png");
  Member(oauth, var_login_failed) = false;
  ASSERT_GT(failed.width, 0);
  // The first line ("The login failed.") is shorter than the prompt's first line, and the text is
  // still centred on the room's middle.
  const auto inkRows = [](const datapack::PackImage& screen) {
    std::vector<int> inked;
    for (int y = 0; y < 360; ++y)
      if (Bright(screen, 0, y, 640, y + 1) > 0) inked.push_back(y);
    return inked;
  };
  const std::vector<int> p = inkRows(prompt), f = inkRows(failed);
  ASSERT_FALSE(f.empty());
  EXPECT_NEAR((f.front() + f.back()) / 2.0, 180, 12) << f.front() << ".." << f.back();
  EXPECT_NE(Bright(prompt, 0, p.front(), 640, p.front() + 12), Bright(failed, 0, f.front(), 640, f.front() + 12));

  EnterRoom(arena::kRoomArena);
  Frames(15);
  GameOverWith(Answer(0));
  CInstance* gameover = Find(arena::kObjGameOver);
  const datapack::PackImage without = Screen("arena_gameover_plain.png");
  Member(gameover, var_score_line) = "Score not sent: the jam service answered 401";
  const datapack::PackImage with = Screen("arena_gameover_jam_error.png");
  ASSERT_GT(with.width, 0);
  EXPECT_EQ(Bright(without, 100, 300, 540, 322), 0);
  EXPECT_GT(Bright(with, 100, 300, 540, 322), 0);
}

}  // namespace gameover_gl_test
}  // namespace
