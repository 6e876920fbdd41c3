// obj_oauth: the login screen and the game's link to the jam service. It lives through the whole
// game: it keeps the login alive every step, forwards the asynchronous HTTP and Networking events
// to the jam client and holds `logged`, which the game-over screen reads. It asks and draws only in
// the login room.
#include <string>

#include "arena/arena.h"
#include "jam/nolt.h"
#include "textlib/zavadizi.h"

using script::Builtin;
using script::Call;
using script::CallScript;
using script::Member;
using script::Value;

QVL_FUNCTION(ini_open);
QVL_FUNCTION(ini_read_string);
QVL_FUNCTION(ini_close);
QVL_FUNCTION(keyboard_check_pressed);
QVL_FUNCTION(room_goto);
QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(string);

QVL_VARIABLE(logged);
QVL_VARIABLE(waiting_response);
QVL_VARIABLE(login_failed);
QVL_VARIABLE(jam_configured);
QVL_VARIABLE(login_url);
QVL_VARIABLE(login_failure);
QVL_VARIABLE(login_address);
QVL_VARIABLE(room);
QVL_VARIABLE(room_width);
QVL_VARIABLE(room_height);
QVL_GLOBAL_VARIABLE(nolt_oauth2_state);
QVL_GLOBAL_VARIABLE(nolt_oauth2_unopened_url);
QVL_GLOBAL_VARIABLE(nolt_oauth2_login_url);

namespace {

constexpr double kKeyZ = 90, kKeyX = 88;
constexpr const char kPrompt[] =
    "[fnt_game][fa_middle][fa_center]You must authenticate to nolt in order to\nsend scores and view leaderboards "
    "in-game.\nWould you like to authenticate?\n\nZ-Yes     X-No";
// The waiting text, with the login's address under it: the browser may never open (an opener that
// fails late says so only on the console), and the player can open it by hand.
constexpr const char kWaiting[] =
    "[fnt_game][fa_middle][fa_center]Waiting for response. Please check your browser.\nIf no browser opened, open "
    "this address in one to log in:\n\n";
// The waiting text when no browser could be started: the login's address, for the player to open by
// hand, in lines of kAddressLineLength characters.
constexpr const char kUnopened[] =
    "[fnt_game][fa_middle][fa_center]No web browser could be started.\nOpen this address in a web browser to log "
    "in:\n\n";
constexpr const char kSkip[] = "\n\nX-Skip";
constexpr size_t kAddressLineLength = 48;
// The prompt again after a login that did not complete, with the same keys; why it failed, when
// known, on the line under the first.
constexpr const char kFailed[] = "[fnt_game][fa_middle][fa_center]The login failed.";
constexpr const char kFailedKeys[] = "\nWould you like to try again?\n\nZ-Yes     X-No";

// The game's jam service settings (the client id and secret and the game API token the service
// issued for this game) are read from jam.ini, section jam, beside the service's address: the game
// data holds no credential.
Value ReadSetting(TdObjectBase* self, TdObjectBase* other, const char* key) {
  return Call(self, other, fn_ini_read_string, "jam", key, "");
}

bool Filled(const Value& v) { return v.Text() != nullptr && v.Text()[0] != '\0'; }

// A text drawn as written: each "[" doubled (the text library's escape), never read as a tag.
Value Escaped(const Value& value) {
  const char* text = value.Text();
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    out += *p;
    if (*p == '[') out += '[';
  }
  return Value(out.c_str());
}

// The address in lines of kAddressLineLength characters, each "[" doubled (the text library's
// escape): an address holding "[::1]" is drawn as written, never read as a tag.
Value AddressLines(const Value& url) {
  const std::string text = url.Text() != nullptr ? url.Text() : "";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % kAddressLineLength == 0) out += '\n';
    out += text[i];
    if (text[i] == '[') out += '[';
  }
  return Value(out.c_str());
}

// The message of a caught error: the runner's exception struct's, or the thrown value as text.
Value MessageOf(TdObjectBase* self, TdObjectBase* other, const Value& thrown) {
  if (Call(self, other, fn_is_struct, thrown).Bool())
    return Call(self, other, fn_variable_struct_get, thrown, "message");
  return Call(self, other, fn_string, thrown);
}

}  // namespace

QVL_EVENT(obj_oauth, Create, 0) {
  QVL_FRAME;
  Member(self, var_logged) = false;
  Member(self, var_waiting_response) = false;
  Member(self, var_login_failed) = false;
  Member(self, var_login_url) = Value::Undefined();
  Member(self, var_login_failure) = Value::Undefined();
  Call(self, other, fn_ini_open, "jam.ini");
  const Value client_id = ReadSetting(self, other, "client_id");
  const Value client_secret = ReadSetting(self, other, "client_secret");
  const Value game_token = ReadSetting(self, other, "game_token");
  Call(self, other, fn_ini_close);
  Member(self, var_jam_configured) = Filled(client_id) && Filled(client_secret) && Filled(game_token);
  CallScript(qvl_Script_nolt_oauth2_init, self, other, client_id, client_secret);
  CallScript(qvl_Script_nolt_set_game_api_token, self, other, game_token);
  CallScript(qvl_Script_nolt_leaderboards_init, self, other, Value::Undefined());
}

QVL_EVENT(obj_oauth, Step, 0) {
  QVL_FRAME;
  CallScript(qvl_Script_nolt_oauth2_keepalive, self, other);
  if (Builtin(self, var_room) == 0) {
    const Member waiting_response(self, var_waiting_response);
    if (Call(self, other, fn_keyboard_check_pressed, kKeyZ).Bool() && waiting_response == false) {
      // Without the service's settings no login can start: the screen says that the login failed
      // and the console says why, once per press. A login the client refuses to start (its
      // listener's port taken, a flow still going) is reported the same way instead of ending the
      // game.
      const Member login_failed(self, var_login_failed);
      if (!Member(self, var_jam_configured).Get().Bool()) {
        Call(self, other, fn_show_debug_message,
             "nolt: no login: jam.ini names no client_id, client_secret and game_token in its section jam");
        login_failed = true;
        Member(self, var_login_failure) = "jam.ini names no client_id, client_secret and game_token";
      } else {
        // The callback goes as a method of the script (method(undefined, auth_success)).
        const Value callback = script::Method(qvl_Script_auth_success);
        bool started = true;
        script::TryCatch(
            [&] { CallScript(qvl_Script_nolt_oauth2_authorize, self, other, callback, Value::Undefined()); },
            [&](const Value& thrown) {
              started = false;
              const Value message = MessageOf(self, other, thrown);
              Call(self, other, fn_show_debug_message, message);
              Member(self, var_login_failure) = message;
            });
        // A client without a usable service address opens nothing (it said why at start-up): the
        // prompt stays rather than waiting for a browser that was never asked.
        if (started && nolt::StateOf(script::Global(global_nolt_oauth2_state).Get()) == nolt::kAuthorizing)
          waiting_response = true;
        login_failed = waiting_response == false;
        // A client without a usable service address said why at start-up, on the console.
        if (started && waiting_response == false)
          Member(self, var_login_failure) = "no usable jam service address in jam.ini (see the console)";
        // Without a program to open the browser with, the client keeps the address for the screen.
        Member(self, var_login_url) =
            started ? script::Global(global_nolt_oauth2_unopened_url).Get() : Value::Undefined();
        Member(self, var_login_address) = started ? script::Global(global_nolt_oauth2_login_url).Get() : Value::Undefined();
      }
    } else if (Call(self, other, fn_keyboard_check_pressed, kKeyX).Bool()) {
      Member(self, var_logged) = false;
      Call(self, other, fn_room_goto, 1);
    }
  }
}

QVL_EVENT(obj_oauth, Draw, 0) {
  QVL_FRAME;
  if (Builtin(self, var_room) == 0) {
    const Value url = Member(self, var_login_url).Get();
    const Value address = Member(self, var_login_address).Get();
    const bool unopened = url.Kind() == kKindString;
    const Value failure = Member(self, var_login_failure).Get();
    Value waiting = kWaiting;
    if (unopened) waiting = Value(kUnopened) + AddressLines(url) + kSkip;
    else if (address.Kind() == kKindString) waiting = Value(kWaiting) + AddressLines(address) + kSkip;
    else waiting = Value("[fnt_game][fa_middle][fa_center]Waiting for response. Please check your browser.") + kSkip;
    const Value failed = failure.Kind() == kKindString
                             ? Value(kFailed) + "\n" + Escaped(Call(self, other, fn_string, failure)) + kFailedKeys
                             : Value(kFailed) + kFailedKeys;
    const Value text = Member(self, var_waiting_response).Get().Bool() ? waiting
                       : Member(self, var_login_failed).Get().Bool()    ? failed
                                                                        : Value(kPrompt);
    CallScript(qvl_Script_draw_text_zavadizi, self, other, Builtin(self, var_room_width) / 2,
               Builtin(self, var_room_height) / 2, text, Value::Undefined());
  }
}

QVL_EVENT(obj_oauth, Other, 62) {
  QVL_FRAME;
  CallScript(qvl_Script_nolt_oauth2_http, self, other);
  CallScript(qvl_Script_nolt_leaderboards_http, self, other);
}

QVL_EVENT(obj_oauth, Other, 68) {
  QVL_FRAME;
  CallScript(qvl_Script_nolt_oauth2_networking, self, other);
}
