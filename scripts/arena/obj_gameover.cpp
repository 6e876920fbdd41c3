// obj_gameover: the game-over screen: the wave reached and the best wave, and for a player logged
// in to the jam service the score sent and, a second later, the service's leaderboard (its first
// 12 rows). The screen says what became of its own score (sending, sent, or not sent and why) and
// of its own board (being read, or not read and why), one line each: the board's in the table's
// place, as the table shows only once a board was read. Answers to another screen's requests (an
// earlier game's, come late) are not this screen's. 'Z' starts the arena again.
#include <string>
#include <unordered_map>

#include "arena/arena.h"
#include "jam/nolt.h"
#include "textlib/zavadizi.h"

using script::Builtin;
using script::Call;
using script::CallScript;
using script::Member;
using script::Target;
using script::Value;

QVL_FUNCTION(array_create);
QVL_FUNCTION(array_length);
QVL_FUNCTION(keyboard_check_pressed);
QVL_FUNCTION(room_restart);
QVL_FUNCTION(string);
QVL_FUNCTION(min);
QVL_FUNCTION(string_length);
QVL_FUNCTION(string_copy);
QVL_FUNCTION(string_width);
QVL_FUNCTION(draw_get_font);
QVL_FUNCTION(draw_set_font);

QVL_VARIABLE(leaderboard);
QVL_VARIABLE(score_request);
QVL_VARIABLE(board_request);
QVL_VARIABLE(score_line);
QVL_VARIABLE(board_line);
QVL_VARIABLE(board_read);
QVL_VARIABLE(best_wave);
QVL_VARIABLE(wave);
QVL_VARIABLE(logged);
QVL_VARIABLE(alarm);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);

namespace {

// The jam service's id of this game's leaderboard.
constexpr double kLeaderboardId = 38;
constexpr double kKeyZ = 90;
// The table: its columns, header row and row pitch in GUI pixels, and the rows shown.
constexpr double kColumnNumber = 200, kColumnName = 224, kColumnWave = 400, kHeaderY = 50, kFirstRowY = 64,
                 kRowPitch = 20, kMaxRows = 12;

void DrawText(TdObjectBase* self, TdObjectBase* other, const Value& x, const Value& y, const Value& text) {
  CallScript(qvl_Script_draw_text_zavadizi, self, other, x, y, text, Value::Undefined());
}

// A name as the service gave it, with every "[" doubled (the text library's escape): a name's
// brackets are drawn as written and never read as a font, colour or effect tag.
Value Escaped(const Value& name) {
  const char* text = name.Text();
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    out += *p;
    if (*p == '[') out += '[';
  }
  return Value(out.c_str());
}

// The widest a name may be drawn: up to the WAVE column, less a gap.
constexpr double kNameWidth = kColumnWave - kColumnName - 8;

// The name as drawn in the NAME column: whole when it fits, else its longest beginning that fits
// with "..." after it, measured in fnt_game, so that a long name neither runs off the screen nor
// over the waves.
Value Fitted(TdObjectBase* self, TdObjectBase* other, const Value& name) {
  const Value text = Call(self, other, fn_string, name);
  // The board is drawn every frame: each name is measured once. (Plain text only: the cache holds
  // no script value. Bounded: boards of new names every game do not grow it without end.)
  static std::unordered_map<std::string, std::string> fitted;
  constexpr size_t kMostFitted = 256;
  const std::string key = text.Text() != nullptr ? text.Text() : "";
  if (const auto found = fitted.find(key); found != fitted.end()) return Value(found->second.c_str());
  if (fitted.size() >= kMostFitted) fitted.clear();
  const Value font = Call(self, other, fn_draw_get_font);
  Call(self, other, fn_draw_set_font, arena::kFntGame);
  Value shown = text;
  if (Call(self, other, fn_string_width, text) > kNameWidth) {
    int32_t low = 0, high = Call(self, other, fn_string_length, text).ToInt32();
    while (low < high) {
      const int32_t mid = (low + high + 1) / 2;
      if (Call(self, other, fn_string_width, Call(self, other, fn_string_copy, text, 1, mid) + "...") <= kNameWidth)
        low = mid;
      else
        high = mid - 1;
    }
    shown = Call(self, other, fn_string_copy, text, 1, low) + "...";
  }
  Call(self, other, fn_draw_set_font, font);
  fitted.emplace(key, shown.Text() != nullptr ? shown.Text() : "");
  return shown;
}

// obj_oauth's `logged`; a game started past the login room has no obj_oauth and counts as not
// logged in.
bool Logged() {
  const Value logged = Target(arena::kObjOauth, var_logged).Get();
  return logged.Kind() != kKindUnset && logged.Kind() != kKindUndefined && logged.Bool();
}

// The jam client still holds the player's token: a refused refresh or an expired login leaves it
// none, and the leaderboard calls would stop the game without one.
bool HasToken(TdObjectBase* self, TdObjectBase* other) {
  return CallScript(qvl_Script_nolt_isset_oauth2_access_token, self, other).Bool();
}

}  // namespace

// The callbacks go as unbound methods of the scripts (method(undefined, score_sent)); the jam client
// checks them with script_exists. A request id is this screen's from before the call: a request the
// client cannot send fails at once, inside the call, with the id -1.
QVL_EVENT(obj_gameover, Create, 0) {
  QVL_FRAME;
  Member(self, var_leaderboard) = Call(self, other, fn_array_create, 0);
  Member(self, var_best_wave) = 0;
  Member(self, var_score_request) = Value::Undefined();
  Member(self, var_board_request) = Value::Undefined();
  Member(self, var_score_line) = "";
  Member(self, var_board_line) = "";
  Member(self, var_board_read) = false;
  if (Logged()) {
    if (!HasToken(self, other)) {
      Member(self, var_score_line) = "Score not sent: the login to the jam service has ended";
      return;
    }
    Member(self, var_score_line) = "Score: sending...";
    Member(self, var_score_request) = -1;
    Member(self, var_score_request) =
        CallScript(qvl_Script_nolt_leaderboards_add_score, self, other, kLeaderboardId,
                   Target(arena::kObjGame, var_wave).Get(), Value::Undefined(),
                   script::Method(qvl_Script_score_sent), script::Method(qvl_Script_leaderboard_failed));
    Builtin(self, var_alarm)[0] = 60;
  }
}

QVL_EVENT(obj_gameover, Alarm, 0) {
  QVL_FRAME;
  if (!HasToken(self, other)) {
    Member(self, var_board_line) = "Leaderboard not read: the login to the jam service has ended";
    return;
  }
  Member(self, var_board_line) = "Leaderboard: reading...";
  Member(self, var_board_request) = -1;
  Member(self, var_board_request) =
      CallScript(qvl_Script_nolt_leaderboards_get_all_scores, self, other, kLeaderboardId,
                 script::Method(qvl_Script_get_leaderboard), script::Method(qvl_Script_leaderboard_failed));
}

QVL_EVENT(obj_gameover, Step, 0) {
  QVL_FRAME;
  if (Call(self, other, fn_keyboard_check_pressed, kKeyZ).Bool()) Call(self, other, fn_room_restart);
}

QVL_EVENT(obj_gameover, Draw, 64) {
  QVL_FRAME;
  const Value centre = Builtin(self, var_room_width) / 2;
  DrawText(self, other, centre, 0, "[fnt_gameover][fa_center]Game over!");
  DrawText(self, other, centre, 20,
           Value("[fnt_game][fa_center]This wave: ") + Call(self, other, fn_string, Target(arena::kObjGame, var_wave)) +
               " - Best wave: " + Call(self, other, fn_string, Member(self, var_best_wave)));
  if (Logged() && Builtin(self, var_alarm)[0] == -1 && Member(self, var_board_read).Get().Bool()) {
    DrawText(self, other, kColumnNumber, kHeaderY, "[fnt_game]N.");
    DrawText(self, other, kColumnName, kHeaderY, "[fnt_game]NAME");
    DrawText(self, other, kColumnWave, kHeaderY, "[fnt_game]WAVE");
    const Member leaderboard(self, var_leaderboard);
    const int32_t rows =
        Call(self, other, fn_min, Call(self, other, fn_array_length, leaderboard), kMaxRows).ToInt32();
    for (int32_t i = 0; i < rows; ++i) {
      const Value y = kFirstRowY + i * kRowPitch;
      DrawText(self, other, kColumnNumber, y, Value("[fnt_game]") + Call(self, other, fn_string, i + 1));
      DrawText(self, other, kColumnName, y, Value("[fnt_game]") + Escaped(Fitted(self, other, leaderboard[i][0])));
      DrawText(self, other, kColumnWave, y, Value("[fnt_game]") + Call(self, other, fn_string, leaderboard[i][1]));
    }
  }
  const Value boardLine = Member(self, var_board_line).Get();
  if (boardLine.Kind() == kKindString && boardLine != "")
    DrawText(self, other, centre, kHeaderY, Value("[fnt_game][fa_center]") + boardLine);
  const Value scoreLine = Member(self, var_score_line).Get();
  if (scoreLine.Kind() == kKindString && scoreLine != "")
    DrawText(self, other, centre, Builtin(self, var_room_height) - 56, Value("[fnt_game][fa_center]") + scoreLine);
  DrawText(self, other, centre, Builtin(self, var_room_height) - 32, "[fnt_gameover][fa_center]Press Z to restart");
}
