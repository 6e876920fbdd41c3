// nolt_oauth2_library: the jam service client's OAuth2 library file: the shared support (debug lines,
// credentials, the request registry, random strings, splitting and trimming), the client's
// configuration, state and loopback listener, and its token requests and their answers.
#include <cstdint>
#include <string>
#include <vector>

#include "jam/nolt.h"
#include "net/Function_Network.h"
#include "platform/socket.h"
#include "platform/tls.h"

using nolt::IsUndefined;
using nolt::kRedacted;
using nolt::PercentDecode;
using nolt::PercentEncode;
using script::Arg;
using script::Builtin;
using script::Call;
using script::CallScript;
using script::Global;
using script::Return;
using script::Value;

QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(show_error);
QVL_FUNCTION(string);
QVL_FUNCTION(string_length);
QVL_FUNCTION(string_pos);
QVL_FUNCTION(string_copy);
QVL_FUNCTION(string_char_at);
QVL_FUNCTION(ord);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_add);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_find_first);
QVL_FUNCTION(ds_map_find_next);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_size);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(ds_list_create);
QVL_FUNCTION(ds_list_add);
QVL_FUNCTION(ds_exists);
QVL_FUNCTION(variable_global_exists);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(script_exists);
QVL_FUNCTION(script_execute);
QVL_FUNCTION(network_destroy);
QVL_FUNCTION(json_parse);
QVL_FUNCTION(code_is_compiled);
QVL_FUNCTION(ini_open);
QVL_FUNCTION(ini_read_string);
QVL_FUNCTION(ini_close);
QVL_FUNCTION(url_open);
QVL_FUNCTION(buffer_create);
QVL_FUNCTION(buffer_write);
QVL_FUNCTION(buffer_read);
QVL_FUNCTION(buffer_delete);
QVL_FUNCTION(string_byte_length);
QVL_FUNCTION(network_send_raw);
QVL_FUNCTION(ds_list_size);
QVL_FUNCTION(ds_list_find_value);
QVL_FUNCTION(ds_list_destroy);

QVL_VARIABLE(debug_mode);
QVL_VARIABLE(current_time);
QVL_VARIABLE(async_load);
QVL_VARIABLE(game_display_name);

QVL_GLOBAL_VARIABLE(nolt_game_api_token);
QVL_GLOBAL_VARIABLE(nolt_oauth2_access_token);
QVL_GLOBAL_VARIABLE(nolt_oauth2_requests);
QVL_GLOBAL_VARIABLE(nolt_oauth2_client_id);
QVL_GLOBAL_VARIABLE(nolt_oauth2_client_secret);
QVL_GLOBAL_VARIABLE(nolt_oauth2_state);
QVL_GLOBAL_VARIABLE(nolt_oauth2_callback);
QVL_GLOBAL_VARIABLE(nolt_oauth2_localhost_server);
QVL_GLOBAL_VARIABLE(nolt_oauth2_scope);
QVL_GLOBAL_VARIABLE(nolt_oauth2_nonce);
QVL_GLOBAL_VARIABLE(nolt_oauth2_expires);
QVL_GLOBAL_VARIABLE(nolt_oauth2_auth_code);
QVL_GLOBAL_VARIABLE(nolt_oauth2_token_type);
QVL_GLOBAL_VARIABLE(nolt_oauth2_refresh_token);
QVL_GLOBAL_VARIABLE(nolt_oauth2_out_socket);
// The bytes each connection of the listener sent so far (socket to text), while the listener lives.
QVL_GLOBAL_VARIABLE(nolt_oauth2_listener_requests);
// When each connection of the listener came (socket to current_time), until its request is read.
QVL_GLOBAL_VARIABLE(nolt_oauth2_listener_since);
// The jam service's base address (scheme, host, any port), read from the game's jam.ini by
// nolt_oauth2_init; undefined while no usable address was read, and then nothing is sent.
QVL_GLOBAL_VARIABLE(nolt_service_base_url);
// The running login's authorisation address when url_open could not open it (no opener on this
// desktop), so that the game can show it for the player to open by hand; undefined otherwise.
QVL_GLOBAL_VARIABLE(nolt_oauth2_unopened_url);
// The running login's authorisation address, opened or not: the opener may fail after url_open has
// returned, so a game shows it for the player to open by hand; undefined while no login runs.
QVL_GLOBAL_VARIABLE(nolt_oauth2_login_url);
// Why the last login or refresh came to nothing, in words a game shows the player (the HTTP status
// and the service's error word at most, never a code, a token or a secret); undefined until one did.
QVL_GLOBAL_VARIABLE(nolt_oauth2_failure);

QVL_GLOBAL_VARIABLE(nolt_debug);
QVL_GLOBAL_VARIABLE(nolt_set_game_api_token);
QVL_GLOBAL_VARIABLE(nolt_get_game_api_token);
QVL_GLOBAL_VARIABLE(nolt_isset_game_api_token);
QVL_GLOBAL_VARIABLE(nolt_set_oauth2_access_token);
QVL_GLOBAL_VARIABLE(nolt_get_oauth2_access_token);
QVL_GLOBAL_VARIABLE(nolt_isset_oauth2_access_token);
QVL_GLOBAL_VARIABLE(nolt_add_oauth2_request);
QVL_GLOBAL_VARIABLE(nolt_get_oauth2_request);
QVL_GLOBAL_VARIABLE(nolt_string_random);
QVL_GLOBAL_VARIABLE(nolt_nonce);
QVL_GLOBAL_VARIABLE(qvlsnippets_string_parse);
QVL_GLOBAL_VARIABLE(qvlsnippets_string_trim);
QVL_GLOBAL_VARIABLE(nolt_oauth2_init);
QVL_GLOBAL_VARIABLE(nolt_oauth2_enums);
QVL_GLOBAL_VARIABLE(nolt_oauth2_macros);
QVL_GLOBAL_VARIABLE(nolt_oauth2_globals);
QVL_GLOBAL_VARIABLE(nolt_oauth2_reset);
QVL_GLOBAL_VARIABLE(nolt_oauth2_localhost_create);
QVL_GLOBAL_VARIABLE(nolt_oauth2_localhost_destroy);
QVL_GLOBAL_VARIABLE(nolt_oauth2_authenticated_user);
QVL_GLOBAL_VARIABLE(nolt_oauth2_exchange_auth_code);
QVL_GLOBAL_VARIABLE(nolt_oauth2_refresh_access_token);
QVL_GLOBAL_VARIABLE(nolt_oauth2_http);
QVL_GLOBAL_VARIABLE(nolt_oauth2_keepalive);
QVL_GLOBAL_VARIABLE(nolt_oauth2_authorize);
QVL_GLOBAL_VARIABLE(nolt_oauth2_networking);

namespace {

// ---- the client's constants ----
constexpr double kPort = 8888;              // nolt_oauth2_port: the loopback listener, part of the redirect URI
constexpr double kMaxClients = 10;          // nolt_oauth2_max_clients
constexpr double kFlowLifetime = 600000;    // nolt_oauth2_flow_lifetime: ms from authorize to the exchange's answer
constexpr double kTokenLifetimeFactor = 900;  // ms of local lifetime per second of "expires_in" (90 %)
// The shortest "expires_in" taken, in seconds: a service answering 1 would otherwise be asked for a
// new token every second.
constexpr double kMinTokenLifetimeSeconds = 60;
// A refresh that got no answer, or a server error, is tried again this many ms later with the same
// tokens: the service or the network faltering ends no login; only a refused refresh token does.
constexpr double kRefreshRetryMs = 30000;
constexpr double kSocketTcp = 0;
constexpr double kDsMap = 1;
constexpr const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kAlphabetLength = 62;
// Random bytes at or above this are drawn again, so that every character is equally likely.
constexpr int kUniformBytes = 256 - 256 % kAlphabetLength;
constexpr const char kUserAgentVersion[] = "1.0.0.0";
constexpr const char kRedirectUri[] = "http://localhost:8888/";
constexpr const char kDefaultScope[] = "me leaderboards";  // nolt_oauth2_default_scope
constexpr double kBufferFixed = 0;
constexpr double kBufferText = 13;    // the text's bytes, without a zero byte
constexpr double kBufferString = 11;  // read: up to the first zero byte or the end
constexpr double kNetworkConnect = 1, kNetworkDisconnect = 2, kNetworkData = 3;
// The most a connection may send before its request head must have ended.
constexpr size_t kMaxRedirectRequest = 8192;
// A connection of the listener that has not brought its whole request head within this many ms is
// closed: idle connections would otherwise hold the listener's few places, and the browser's
// redirect would find none.
constexpr double kListenerIdleMs = 5000;

Value Debug(TdObjectBase* self, TdObjectBase* other, std::initializer_list<Value> values) {
  std::vector<const RValue*> pointers;
  for (const Value& v : values) pointers.push_back(v.Raw());
  Value result = Value::Undefined();
  qvl_Script_nolt_debug(self, other, result.Raw(), int32_t(pointers.size()), const_cast<RValue**>(pointers.data()));
  return result;
}

bool IsWhitespace(const Value& code) {
  const double c = code.Real();
  return (c >= 9 && c <= 13) || c == 32;
}

// callback(arguments...) when it is set and names an existing script.
template <class... A>
void RunCallback(TdObjectBase* self, TdObjectBase* other, const Value& callback, const A&... args) {
  if (!IsUndefined(callback) && Call(self, other, fn_script_exists, callback).Bool())
    Call(self, other, fn_script_execute, callback, args...);
}

// The token endpoint's request, the same for both kinds: headers, request, filed record. The
// state moves to `next`. Nothing is sent (-1) without a usable service address.
Value SendTokenRequest(TdObjectBase* self, TdObjectBase* other, const Value& body, const Value& next) {
  const Value base = Global(global_nolt_service_base_url).Get();
  if (IsUndefined(base)) return -1;
  const Value url = base + "/oauth/token";
  const Value headers = Call(self, other, fn_ds_map_create);
  Call(self, other, fn_ds_map_set, headers, "User-Agent",
       Value("quorvel:") + Builtin(self, var_game_display_name).Get() + ":" + kUserAgentVersion);
  Call(self, other, fn_ds_map_set, headers, "Content-Type", "application/x-www-form-urlencoded");
  Call(self, other, fn_ds_map_set, headers, "Accept", "application/json");
  const Value id = nolt::ServiceRequest(url, "POST", headers, body, nolt::kMaxTokenAnswerBytes);
  const Value record = Call(self, other, fn_ds_map_create);
  Call(self, other, fn_ds_map_set, record, "url", url);
  Call(self, other, fn_ds_map_set, record, "headers", headers);
  Call(self, other, fn_ds_map_set, record, "body", body);
  Call(self, other, fn_ds_map_set, record, "method", "POST");
  CallScript(qvl_Script_nolt_add_oauth2_request, self, other, id, record);
  Global(global_nolt_oauth2_state) = next;
  return id;
}

// The client is logged out: a game reads no stale token as a login (nolt_isset_oauth2_access_token
// is false) and sends none to the service.
void ForgetTokens() {
  Global(global_nolt_oauth2_access_token) = Value::Undefined();
  Global(global_nolt_oauth2_token_type) = Value::Undefined();
  Global(global_nolt_oauth2_refresh_token) = Value::Undefined();
  Global(global_nolt_oauth2_expires) = Value::Undefined();
}

// A request's record goes after its final event: it holds the body, client secret included.
void DropRecord(TdObjectBase* self, TdObjectBase* other, const Value& id, const Value& record) {
  Call(self, other, fn_ds_map_destroy, record);
  Call(self, other, fn_ds_map_delete, Global(global_nolt_oauth2_requests).Get(), id);
}

// The token answer as a struct, or undefined when it is no JSON object or lacks a string
// access_token and token_type or a positive expires_in.
Value TokenAnswer(TdObjectBase* self, TdObjectBase* other, const Value& result) {
  Value parsed = Value::Undefined();
  if (!Call(self, other, fn_is_string, result).Bool()) return parsed;
  script::TryCatch([&] { parsed = Call(self, other, fn_json_parse, result); },
                   [&](const Value&) { parsed = Value::Undefined(); });
  if (!Call(self, other, fn_is_struct, parsed).Bool()) return Value::Undefined();
  const Value expires = Call(self, other, fn_variable_struct_get, parsed, "expires_in");
  if (!Call(self, other, fn_is_string, Call(self, other, fn_variable_struct_get, parsed, "access_token")).Bool() ||
      !Call(self, other, fn_is_string, Call(self, other, fn_variable_struct_get, parsed, "token_type")).Bool() ||
      !Call(self, other, fn_is_numeric, expires).Bool() || !(expires > 0))
    return Value::Undefined();
  return parsed;
}

// The service's error word of a refused token request (the "error" member of its JSON answer, as
// OAuth2 services give it: "invalid_grant", "invalid_client"), or "" when the answer has none that
// is a short word of letters, digits and "_.-" (nothing else of an answer is ever printed).
std::string ErrorWord(TdObjectBase* self, TdObjectBase* other, const Value& answer) {
  if (!Call(self, other, fn_is_string, answer).Bool()) return "";
  Value parsed = Value::Undefined();
  script::TryCatch([&] { parsed = Call(self, other, fn_json_parse, answer); },
                   [&](const Value&) { parsed = Value::Undefined(); });
  if (!Call(self, other, fn_is_struct, parsed).Bool()) return "";
  const Value error = Call(self, other, fn_variable_struct_get, parsed, "error");
  if (!Call(self, other, fn_is_string, error).Bool()) return "";
  const std::string word = error.Text() != nullptr ? error.Text() : "";
  constexpr size_t kMaxWord = 64;
  if (word.empty() || word.size() > kMaxWord) return "";
  for (const char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'))
      return "";
  return word;
}

// Why a token request came to nothing, printed whatever the debug setting, so that a login that
// fails says why on the console: the HTTP status and the service's error word, never a code, a
// token, a secret or the raw answer.
std::string TokenFailure(TdObjectBase* self, TdObjectBase* other, const Value& load) {
  const Value httpStatus = Call(self, other, fn_ds_map_find_value, load, "http_status");
  const Value status = Call(self, other, fn_ds_map_find_value, load, "status");
  const Value answer = Call(self, other, fn_ds_map_find_value, load, "result");
  std::string text;
  if (httpStatus <= 0) {
    text += nolt::NoAnswerWhy(Call(self, other, fn_ds_map_find_value, load, "error"));
  } else if (!(httpStatus >= 200 && httpStatus < 300)) {
    text += "the jam service refused it (HTTP " + std::string(Call(self, other, fn_string, httpStatus).Text());
    const std::string word = ErrorWord(self, other, answer);
    if (!word.empty()) text += ", error " + word;
    text += ")";
  } else if (status < 0) {
    text += "the jam service's answer did not arrive whole";
  } else {
    text += "the jam service's answer holds no usable access token";
  }
  return text;
}

// Whether a refresh's failure leaves the refresh token usable: no answer, a server error (5xx) or an
// answer the client could not use. Any other status (4xx) is the service refusing the token.
bool RefreshMayBeRetried(TdObjectBase* self, TdObjectBase* other, const Value& load) {
  const Value httpStatus = Call(self, other, fn_ds_map_find_value, load, "http_status");
  const Value status = Call(self, other, fn_ds_map_find_value, load, "status");
  return httpStatus <= 0 || status < 0 || httpStatus >= 500 || (httpStatus >= 200 && httpStatus < 300);
}

// The redirect request's query parameters by name, decoded: code, state and error.
struct RedirectQuery {
  Value code = Value::Undefined(), state = Value::Undefined(), error = Value::Undefined();
};

// The request line's query of a GET, split at "&" (in any order; a name given twice keeps its
// first value); false when the head is no GET request.
bool ReadRedirectQuery(TdObjectBase* self, TdObjectBase* other, const std::string& head, RedirectQuery* query) {
  const std::string line = head.substr(0, head.find_first_of("\r\n"));
  if (line.rfind("GET ", 0) != 0) return false;
  const std::string target = line.substr(4, line.find(' ', 4) == std::string::npos ? std::string::npos : line.find(' ', 4) - 4);
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return true;
  const Value pieces =
      CallScript(qvl_Script_qvlsnippets_string_parse, self, other, target.substr(mark + 1).c_str(), "&", true);
  const int32_t count = Call(self, other, fn_ds_list_size, pieces).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const std::string piece = Call(self, other, fn_ds_list_find_value, pieces, i).Text();
    const size_t eq = piece.find('=');
    const std::string name = piece.substr(0, eq);
    const Value value = PercentDecode(Value(eq == std::string::npos ? "" : piece.substr(eq + 1).c_str()));
    Value* slot = name == "code" ? &query->code : name == "state" ? &query->state : name == "error" ? &query->error : nullptr;
    if (slot != nullptr && IsUndefined(*slot)) *slot = value;
  }
  Call(self, other, fn_ds_list_destroy, pieces);
  return true;
}

// Sends the answer's bytes (no zero byte) on the socket.
void SendRaw(TdObjectBase* self, TdObjectBase* other, const Value& socket, const Value& answer) {
  const Value size = Call(self, other, fn_string_byte_length, answer);
  const Value buffer = Call(self, other, fn_buffer_create, size, kBufferFixed, 1);
  Call(self, other, fn_buffer_write, buffer, kBufferText, answer);
  Call(self, other, fn_network_send_raw, socket, buffer, size);
  Call(self, other, fn_buffer_delete, buffer);
}

// A request the listener refuses: 400, and the connection is closed; the flow keeps waiting.
void Refuse(TdObjectBase* self, TdObjectBase* other, const Value& socket, const char* why) {
  CallScript(qvl_Script_nolt_debug, self, other, Value("Refused a request on the loopback listener: ") + why);
  SendRaw(self, other, socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  Call(self, other, fn_network_destroy, socket);
}

// The listener's bookkeeping of a connection goes (its request was read, or it closed).
void ForgetConnection(TdObjectBase* self, TdObjectBase* other, const Value& socket) {
  Call(self, other, fn_ds_map_delete, Global(global_nolt_oauth2_listener_requests).Get(), socket);
  Call(self, other, fn_ds_map_delete, Global(global_nolt_oauth2_listener_since).Get(), socket);
}

// Closes the listener's connections that came more than kListenerIdleMs ago and have not brought
// their request.
void CloseIdleConnections(TdObjectBase* self, TdObjectBase* other) {
  const Value since = Global(global_nolt_oauth2_listener_since).Get();
  if (IsUndefined(since) || Call(self, other, fn_ds_map_size, since) == 0) return;
  const Value now = Builtin(self, var_current_time).Get();
  std::vector<Value> idle;
  for (Value socket = Call(self, other, fn_ds_map_find_first, since); !IsUndefined(socket);
       socket = Call(self, other, fn_ds_map_find_next, since, socket))
    if (now - Call(self, other, fn_ds_map_find_value, since, socket) > kListenerIdleMs) idle.push_back(socket);
  for (const Value& socket : idle) {
    CallScript(qvl_Script_nolt_debug, self, other, "Closed an idle connection of the loopback listener");
    ForgetConnection(self, other, socket);
    Call(self, other, fn_network_destroy, socket);
  }
}

}  // namespace

// ---- log ----

QVL_SCRIPT(nolt_debug) {
  QVL_FRAME;
  if (!Builtin(self, var_debug_mode).Get().Bool()) return Return(result, -1);
  if (argc == 1) {
    Call(self, other, fn_show_debug_message, Value("nolt: ") + Call(self, other, fn_string, Arg(argc, argv, 0)));
    return result;
  }
  Value text = "nolt:\n";
  for (int32_t i = 0; i < argc; ++i)
    text += Value("(") + Call(self, other, fn_string, i) + ") " + Call(self, other, fn_string, Arg(argc, argv, i)) + "\n";
  Call(self, other, fn_show_debug_message, text);
  return result;
}

// ---- credentials ----

QVL_SCRIPT(nolt_set_game_api_token) {
  QVL_FRAME;
  Global(global_nolt_game_api_token) = Call(self, other, fn_string, Arg(argc, argv, 0));
  return result;
}

QVL_SCRIPT(nolt_get_game_api_token) {
  QVL_FRAME;
  return Return(result, Global(global_nolt_game_api_token).Get());
}

QVL_SCRIPT(nolt_isset_game_api_token) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_is_string, Global(global_nolt_game_api_token).Get()));
}

QVL_SCRIPT(nolt_set_oauth2_access_token) {
  QVL_FRAME;
  Global(global_nolt_oauth2_access_token) = Call(self, other, fn_string, Arg(argc, argv, 0));
  return result;
}

QVL_SCRIPT(nolt_get_oauth2_access_token) {
  QVL_FRAME;
  return Return(result, Global(global_nolt_oauth2_access_token).Get());
}

QVL_SCRIPT(nolt_isset_oauth2_access_token) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_is_string, Global(global_nolt_oauth2_access_token).Get()));
}

// ---- request registry ----

QVL_SCRIPT(nolt_add_oauth2_request) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_ds_map_add, Global(global_nolt_oauth2_requests).Get(), Arg(argc, argv, 0),
                             Arg(argc, argv, 1)));
}

QVL_SCRIPT(nolt_get_oauth2_request) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_ds_map_find_value, Global(global_nolt_oauth2_requests).Get(),
                             Arg(argc, argv, 0)));
}

// ---- random strings ----

// The characters come from the platform's strong random bytes: the string is the login's state
// value, which the script generator (seeded from the clock) would make guessable.
QVL_SCRIPT(nolt_string_random) {
  QVL_FRAME;
  const Value& length = Arg(argc, argv, 0);
  std::string text;
  for (int64_t i = 0; Value(double(i)) < length; ++i) {
    unsigned char byte = 255;
    while (byte >= kUniformBytes)
      if (!plat::Tls_RandomBytes(&byte, 1)) {
        Call(self, other, fn_show_error, "nolt-oauth2-qvs2: No strong random bytes for the state value", true);
        return result;
      }
    text += kAlphabet[byte % kAlphabetLength];
  }
  return Return(result, text.c_str());
}

QVL_SCRIPT(nolt_nonce) {
  QVL_FRAME;
  return Return(result, CallScript(qvl_Script_nolt_string_random, self, other, 64));
}

// ---- string utilities ----

QVL_SCRIPT(qvlsnippets_string_parse) {
  QVL_FRAME;
  Value text = Arg(argc, argv, 0);
  const Value& token = Arg(argc, argv, 1);
  const Value& ignore = Arg(argc, argv, 2);
  const Value list = Call(self, other, fn_ds_list_create);
  const Value tokenLength = Call(self, other, fn_string_length, token);
  // An empty token would be found at the front of every text: the text is one piece.
  if (tokenLength == 0) {
    if (Call(self, other, fn_string_length, text) != 0) Call(self, other, fn_ds_list_add, list, text);
    return Return(result, list);
  }
  while (Call(self, other, fn_string_length, text) != 0) {
    const Value position = Call(self, other, fn_string_pos, token, text);
    if (position != 0) {
      if (!(position == 1 && ignore.Bool()))
        Call(self, other, fn_ds_list_add, list, Call(self, other, fn_string_copy, text, 1, position - 1));
      text = Call(self, other, fn_string_copy, text, position + tokenLength, Call(self, other, fn_string_length, text));
    } else {
      Call(self, other, fn_ds_list_add, list, text);
      text = "";
    }
  }
  return Return(result, list);
}

QVL_SCRIPT(qvlsnippets_string_trim) {
  QVL_FRAME;
  const Value& text = Arg(argc, argv, 0);
  Value left = 1;
  Value right = Call(self, other, fn_string_length, text);
  for (Value i = 0; i < right; ++i) {
    if (IsWhitespace(Call(self, other, fn_ord, Call(self, other, fn_string_char_at, text, left))))
      left += 1;
    else
      break;
  }
  const Value count = right - left;
  for (Value i = 0; i < count; ++i) {
    if (IsWhitespace(Call(self, other, fn_ord, Call(self, other, fn_string_char_at, text, right))))
      right -= 1;
    else
      break;
  }
  return Return(result, Call(self, other, fn_string_copy, text, left, right - left + 1));
}

// ---- configuration and state ----

QVL_SCRIPT(nolt_oauth2_init) {
  QVL_FRAME;
  CallScript(qvl_Script_nolt_oauth2_enums, self, other);
  CallScript(qvl_Script_nolt_oauth2_macros, self, other);
  // A listener of an earlier init is closed before its handle is forgotten (it would hold the port).
  if (Call(self, other, fn_variable_global_exists, "nolt_oauth2_localhost_server").Bool())
    CallScript(qvl_Script_nolt_oauth2_localhost_destroy, self, other);
  CallScript(qvl_Script_nolt_oauth2_globals, self, other);
  // Both are needed by every token request: a missing or non-text one is refused here.
  if (argc == 0 || !Call(self, other, fn_is_string, Arg(argc, argv, 0)).Bool() ||
      !Call(self, other, fn_is_string, Arg(argc, argv, 1)).Bool())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: The Client ID and Client Secret arguments must be filled", true);
  Global(global_nolt_oauth2_client_id) = Arg(argc, argv, 0);
  Global(global_nolt_oauth2_client_secret) = Arg(argc, argv, 1);

  // The service's address is the game's setting (jam.ini, section jam, key base_url).
  Call(self, other, fn_ini_open, "jam.ini");
  const Value base = Call(self, other, fn_ini_read_string, "jam", "base_url", "");
  Call(self, other, fn_ini_close);
  std::string address = base.Text() != nullptr ? base.Text() : "";
  while (!address.empty() && address.back() == '/') address.pop_back();
  const std::string refusal = nolt::AddressRefusal(address);
  if (refusal.empty()) {
    Global(global_nolt_service_base_url) = address.c_str();
  } else {
    Global(global_nolt_service_base_url) = Value::Undefined();
    Call(self, other, fn_show_debug_message, ("nolt: no request is sent to the jam service: " + refusal).c_str());
  }
  CallScript(qvl_Script_nolt_debug, self, other, "OAuth2 functionality initialized.");
  return result;
}

QVL_SCRIPT(nolt_oauth2_enums) {
  QVL_FRAME;
  return result;
}

QVL_SCRIPT(nolt_oauth2_macros) {
  QVL_FRAME;
  return result;
}

QVL_SCRIPT(nolt_oauth2_globals) {
  QVL_FRAME;
  Global(global_nolt_oauth2_state) = nolt::StateIdle();
  Global(global_nolt_oauth2_callback) = -1;
  Global(global_nolt_oauth2_localhost_server) = -1;
  Global(global_nolt_oauth2_scope) = "";
  Global(global_nolt_oauth2_nonce) = -1;
  Global(global_nolt_oauth2_requests) = Call(self, other, fn_ds_map_create);
  Global(global_nolt_oauth2_unopened_url) = Value::Undefined();
  Global(global_nolt_oauth2_login_url) = Value::Undefined();
  Global(global_nolt_oauth2_failure) = Value::Undefined();
  return result;
}

QVL_SCRIPT(nolt_oauth2_reset) {
  QVL_FRAME;
  CallScript(qvl_Script_nolt_oauth2_localhost_destroy, self, other);
  Global(global_nolt_oauth2_state) = nolt::StateIdle();
  Global(global_nolt_oauth2_expires) = Value::Undefined();
  Global(global_nolt_oauth2_nonce) = Value::Undefined();
  Global(global_nolt_oauth2_unopened_url) = Value::Undefined();
  Global(global_nolt_oauth2_login_url) = Value::Undefined();
  const Value map = Call(self, other, fn_ds_map_create);
  RunCallback(self, other, Global(global_nolt_oauth2_callback).Get(), map);
  Call(self, other, fn_ds_map_destroy, map);
  Global(global_nolt_oauth2_callback) = Value::Undefined();
  return result;
}

// The listener takes connections on 127.0.0.1 alone: only a program of this machine can bring
// the redirect, and no other machine can reach the port.
QVL_SCRIPT(nolt_oauth2_localhost_create) {
  QVL_FRAME;
  if (Global(global_nolt_oauth2_localhost_server).Get() < 0)
    Global(global_nolt_oauth2_localhost_server) =
        double(Network_CreateServer(int32_t(kSocketTcp), int32_t(kPort), int32_t(kMaxClients), true,
                                    plat::kSocketLoopbackAddress));
  const Value server = Global(global_nolt_oauth2_localhost_server).Get();
  if (server < 0) {
    CallScript(qvl_Script_nolt_debug, self, other,
               Value("Failed to create raw TCP server on port ") + Call(self, other, fn_string, kPort));
    return Return(result, false);
  }
  if (IsUndefined(Global(global_nolt_oauth2_listener_requests).Get())) {
    Global(global_nolt_oauth2_listener_requests) = Call(self, other, fn_ds_map_create);
    Global(global_nolt_oauth2_listener_since) = Call(self, other, fn_ds_map_create);
  }
  CallScript(qvl_Script_nolt_debug, self, other,
             Value("Created server ") + Call(self, other, fn_string, server) + " on port " +
                 Call(self, other, fn_string, kPort));
  return Return(result, true);
}

QVL_SCRIPT(nolt_oauth2_localhost_destroy) {
  QVL_FRAME;
  if (Global(global_nolt_oauth2_localhost_server).Get() >= 0) {
    CallScript(qvl_Script_nolt_debug, self, other, "Destroying server");
    Call(self, other, fn_network_destroy, Global(global_nolt_oauth2_localhost_server).Get());
    Global(global_nolt_oauth2_localhost_server) = -1;
  }
  if (!IsUndefined(Global(global_nolt_oauth2_listener_requests).Get())) {
    Call(self, other, fn_ds_map_destroy, Global(global_nolt_oauth2_listener_requests).Get());
    Call(self, other, fn_ds_map_destroy, Global(global_nolt_oauth2_listener_since).Get());
    Global(global_nolt_oauth2_listener_requests) = Value::Undefined();
    Global(global_nolt_oauth2_listener_since) = Value::Undefined();
  }
  return result;
}

QVL_SCRIPT(nolt_oauth2_authenticated_user) {
  QVL_FRAME;
  return result;
}

// ---- authorisation and the loopback redirect ----

QVL_SCRIPT(nolt_oauth2_authorize) {
  QVL_FRAME;
  const Value& callback = Arg(argc, argv, 0);
  const Value& scope = Arg(argc, argv, 1);
  if (Global(global_nolt_oauth2_state).Get() != nolt::StateIdle())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: Cannot request access token again", true);
  // Without a usable service address nothing is opened (init said why on the console).
  const Value base = Global(global_nolt_service_base_url).Get();
  if (IsUndefined(base)) return result;
  if (!CallScript(qvl_Script_nolt_oauth2_localhost_create, self, other).Bool())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: Localhost server could not be created", true);
  Global(global_nolt_oauth2_scope) = kDefaultScope;
  if (!IsUndefined(scope)) Global(global_nolt_oauth2_scope) = scope;
  Global(global_nolt_oauth2_nonce) = CallScript(qvl_Script_nolt_nonce, self, other);
  // Each value percent-encoded: the scope's blank, or a "&" in the id, cannot change the fields.
  const Value url = base + "/oauth/authorize" + "?client_id=" + PercentEncode(Global(global_nolt_oauth2_client_id).Get()) +
                    "&redirect_uri=" + PercentEncode(kRedirectUri) + "&response_type=code" + "&scope=" +
                    PercentEncode(Global(global_nolt_oauth2_scope).Get()) + "&state=" +
                    PercentEncode(Global(global_nolt_oauth2_nonce).Get());
  // url_open answers 0 once the opener has started; otherwise the login still waits, for the
  // address opened by hand.
  const Value opened = Call(self, other, fn_url_open, url);
  Global(global_nolt_oauth2_unopened_url) = opened == 0 ? Value::Undefined() : url;
  Global(global_nolt_oauth2_login_url) = url;
  Global(global_nolt_oauth2_failure) = Value::Undefined();
  Global(global_nolt_oauth2_callback) = Value::Undefined();
  if (!IsUndefined(callback)) Global(global_nolt_oauth2_callback) = callback;
  Global(global_nolt_oauth2_state) = nolt::StateAuthorizing();
  Global(global_nolt_oauth2_expires) = Builtin(self, var_current_time).Get() + kFlowLifetime;
  return result;
}

// Each connection's bytes are gathered up to the blank line that ends the request head; the
// request is read by parameter name and answered on its own connection. Only the redirect of the
// running flow, with its state value, goes on to the exchange: anything else gets 400 and its
// connection is closed while the flow keeps waiting (a favicon request, a stray local program, a
// second connection). An error with the right state value ends the flow as a reset does.
QVL_SCRIPT(nolt_oauth2_networking) {
  QVL_FRAME;
  const Value load = Builtin(self, var_async_load).Get();
  const Value type = Call(self, other, fn_ds_map_find_value, load, "type");
  const Value pending = Global(global_nolt_oauth2_listener_requests).Get();
  if (type == kNetworkConnect) {
    Global(global_nolt_oauth2_out_socket) = Call(self, other, fn_ds_map_find_value, load, "socket");
    Debug(self, other, {"New connection on socket ", Global(global_nolt_oauth2_out_socket).Get()});
    if (!IsUndefined(pending))
      Call(self, other, fn_ds_map_set, Global(global_nolt_oauth2_listener_since).Get(),
           Global(global_nolt_oauth2_out_socket).Get(), Builtin(self, var_current_time).Get());
    return result;
  }
  if (type == kNetworkDisconnect) {
    if (!IsUndefined(pending)) ForgetConnection(self, other, Call(self, other, fn_ds_map_find_value, load, "socket"));
    return result;
  }
  if (type != kNetworkData) return result;
  const Value buffer = Call(self, other, fn_ds_map_find_value, load, "buffer");
  if (IsUndefined(buffer) || IsUndefined(pending)) return result;
  const Value socket = Call(self, other, fn_ds_map_find_value, load, "id");
  Value text = Call(self, other, fn_ds_map_find_value, pending, socket);
  if (IsUndefined(text)) text = "";
  text += Call(self, other, fn_buffer_read, buffer, kBufferString);
  std::string head = text.Text() != nullptr ? text.Text() : "";
  size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) end = head.find("\n\n");
  if (end == std::string::npos) {
    if (head.size() > kMaxRedirectRequest) {
      ForgetConnection(self, other, socket);
      Refuse(self, other, socket, "request head too long");
    } else {
      Call(self, other, fn_ds_map_set, pending, socket, text);
    }
    return result;
  }
  ForgetConnection(self, other, socket);
  RedirectQuery query;
  if (!ReadRedirectQuery(self, other, head.substr(0, end), &query)) {
    Refuse(self, other, socket, "not a GET request");
    return result;
  }
  const bool stateMatches = !IsUndefined(query.state) && Global(global_nolt_oauth2_state).Get() == nolt::StateAuthorizing() &&
                            Call(self, other, fn_is_string, Global(global_nolt_oauth2_nonce).Get()).Bool() &&
                            std::string(query.state.Text()) == Global(global_nolt_oauth2_nonce).Get().Text();
  if (!stateMatches) {
    Refuse(self, other, socket, "no redirect of the running flow");
    return result;
  }
  if (!IsUndefined(query.error)) {
    Debug(self, other, {"Authorization was refused", query.error});
    Global(global_nolt_oauth2_failure) = "the login was refused in the browser";
    SendRaw(self, other, socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n"
                                 "Connection: close\r\n\r\nThe login did not take place.\n");
    Call(self, other, fn_network_destroy, socket);
    CallScript(qvl_Script_nolt_oauth2_reset, self, other);
    return result;
  }
  if (IsUndefined(query.code)) {
    Refuse(self, other, socket, "no code");
    return result;
  }
  Global(global_nolt_oauth2_auth_code) = query.code;
  Debug(self, other, {"Received authorization code", kRedacted});
  CallScript(qvl_Script_nolt_oauth2_exchange_auth_code, self, other);
  if (Global(global_nolt_oauth2_localhost_server).Get() >= 0) {
    CallScript(qvl_Script_nolt_debug, self, other, "Sending raw HTTP response");
    SendRaw(self, other, socket,
            Value("HTTP/1.1 301 Moved Permanently\r\nLocation: ") + Global(global_nolt_service_base_url).Get() +
                "/oauth/authorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  Call(self, other, fn_network_destroy, socket);
  CallScript(qvl_Script_nolt_oauth2_localhost_destroy, self, other);
  return result;
}

// ---- token requests ----

QVL_SCRIPT(nolt_oauth2_exchange_auth_code) {
  QVL_FRAME;
  if (Global(global_nolt_oauth2_state).Get() != nolt::StateAuthorizing())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: Cannot exchange authorization code at this time", true);
  CallScript(qvl_Script_nolt_debug, self, other, "Exchanging authorization code for access token");
  // Each value is percent-encoded: a "&" in one would add fields.
  const Value body = Value("grant_type=authorization_code") + "&client_id=" +
                     PercentEncode(Global(global_nolt_oauth2_client_id).Get()) + "&client_secret=" +
                     PercentEncode(Global(global_nolt_oauth2_client_secret).Get()) +
                     "&redirect_uri=" + PercentEncode(kRedirectUri) + "&code=" +
                     PercentEncode(Global(global_nolt_oauth2_auth_code).Get());
  return Return(result, SendTokenRequest(self, other, body, nolt::StateExchanging()));
}

QVL_SCRIPT(nolt_oauth2_refresh_access_token) {
  QVL_FRAME;
  if (Global(global_nolt_oauth2_state).Get() != nolt::StateAuthorized())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: Cannot refresh access token right now", true);
  CallScript(qvl_Script_nolt_debug, self, other, "Refreshing access token");
  const Value body = Value("grant_type=refresh_token") + "&refresh_token=" +
                     PercentEncode(Global(global_nolt_oauth2_refresh_token).Get()) + "&client_id=" +
                     PercentEncode(Global(global_nolt_oauth2_client_id).Get()) + "&client_secret=" +
                     PercentEncode(Global(global_nolt_oauth2_client_secret).Get()) + "&scope=" +
                     PercentEncode(Global(global_nolt_oauth2_scope).Get());
  const Value id = SendTokenRequest(self, other, body, nolt::StateRefreshing());
  Global(global_nolt_oauth2_callback) = Value::Undefined();
  return Return(result, id);
}

// Answers are judged by their status first: a failed request, an HTTP status outside 200-299, a
// body that is no JSON object and an answer without its tokens all end the request as
// non-successful (state idle, callbacks told with an empty struct, listener closed). A refresh is
// the exception where the service or the network faltered (no answer, a server error, an answer
// it could not use): the old tokens are kept, as they are on every failed refresh, and the login
// goes on with the refresh tried again later. A refresh the service refuses (4xx) logs the client
// out (its tokens forgotten) rather than leaving the expired token to be sent.
// Debug lines never show the code, a token or a raw answer.
QVL_SCRIPT(nolt_oauth2_http) {
  QVL_FRAME;
  const Value load = Builtin(self, var_async_load).Get();
  const Value id = Call(self, other, fn_ds_map_find_value, load, "id");
  const Value requests = Global(global_nolt_oauth2_requests).Get();
  if (!Call(self, other, fn_ds_exists, requests, kDsMap).Bool())
    Call(self, other, fn_show_error, "nolt-oauth2-qvs2: Requests ds_map doesn't exist.", true);
  if (Call(self, other, fn_ds_map_size, requests) == 0) {
    Debug(self, other, {"HTTP request is not of OAuth2 variant.", id});
    return result;
  }
  const Value record = CallScript(qvl_Script_nolt_get_oauth2_request, self, other, id);
  if (IsUndefined(record)) {
    Debug(self, other, {"HTTP request is not of OAuth2 variant.", id});
    return result;
  }
  const Value httpStatus = Call(self, other, fn_ds_map_find_value, load, "http_status");
  const Value status = Call(self, other, fn_ds_map_find_value, load, "status");
  const Value body = Call(self, other, fn_ds_map_find_value, load, "result");
  if (status == 1) {
    Debug(self, other, {"Content is being downloaded.", httpStatus, status, kRedacted});
    return result;
  }
  Value parsed = Value::Undefined();
  if (status < 0)
    Debug(self, other, {"Something went wrong with request.", httpStatus, status, kRedacted});
  else if (httpStatus >= 200 && httpStatus < 300)
    parsed = TokenAnswer(self, other, body);
  if (IsUndefined(parsed)) {
    Debug(self, other, {"Non-successful response.", httpStatus, status, kRedacted});
    const Value failedState = Global(global_nolt_oauth2_state).Get();
    const bool refreshing = failedState == nolt::StateRefreshing();
    if (failedState == nolt::StateExchanging() || refreshing) {
      const std::string why = TokenFailure(self, other, load);
      Global(global_nolt_oauth2_failure) = why.c_str();
      // The old tokens stay; the login goes on and the refresh is tried again later.
      if (refreshing && RefreshMayBeRetried(self, other, load)) {
        Call(self, other, fn_show_debug_message,
             ("nolt: the token refresh failed: " + why + "; the login is kept and the refresh is tried again in " +
              std::to_string(int(kRefreshRetryMs / 1000)) + " s")
                 .c_str());
        Global(global_nolt_oauth2_state) = nolt::StateAuthorized();
        Global(global_nolt_oauth2_expires) = Builtin(self, var_current_time).Get() + kRefreshRetryMs;
        DropRecord(self, other, id, record);
        return result;
      }
      Call(self, other, fn_show_debug_message,
           ((refreshing ? "nolt: the token refresh failed: " : "nolt: the code exchange failed: ") + why +
            (refreshing ? "; the login has ended" : ""))
               .c_str());
    }
    if (refreshing) ForgetTokens();
    Global(global_nolt_oauth2_state) = nolt::StateIdle();
    RunCallback(self, other, Call(self, other, fn_ds_map_find_value, record, "callback"), script::NewStruct(), id);
    RunCallback(self, other, Global(global_nolt_oauth2_callback).Get(), script::NewStruct(), id);
    CallScript(qvl_Script_nolt_oauth2_localhost_destroy, self, other);
    DropRecord(self, other, id, record);
    return result;
  }
  Debug(self, other, {"Successful response received.", httpStatus, kRedacted, kRedacted});

  const Value state = Global(global_nolt_oauth2_state).Get();
  const bool exchanging = state == nolt::StateExchanging();
  if (exchanging || state == nolt::StateRefreshing()) {
    if (exchanging) Global(global_nolt_oauth2_auth_code) = "";
    Global(global_nolt_oauth2_access_token) = Call(self, other, fn_variable_struct_get, parsed, "access_token");
    Global(global_nolt_oauth2_token_type) = Call(self, other, fn_variable_struct_get, parsed, "token_type");
    const Value lifetime = Call(self, other, fn_variable_struct_get, parsed, "expires_in");
    Global(global_nolt_oauth2_expires) =
        Builtin(self, var_current_time).Get() +
        (lifetime < kMinTokenLifetimeSeconds ? Value(kMinTokenLifetimeSeconds) : lifetime) * kTokenLifetimeFactor;
    // An exchange answer without a refresh token leaves none; a refresh answer's one replaces the
    // stored one (a service that rotates them refuses the old one next time).
    const Value refresh = Call(self, other, fn_variable_struct_get, parsed, "refresh_token");
    if (exchanging || Call(self, other, fn_is_string, refresh).Bool())
      Global(global_nolt_oauth2_refresh_token) =
          Call(self, other, fn_is_string, refresh).Bool() ? refresh : Value::Undefined();
    Debug(self, other,
          {exchanging ? "Received access token \"" : "Received refreshed access token \"", kRedacted, "\", expires ",
           Global(global_nolt_oauth2_expires).Get()});
    CallScript(qvl_Script_nolt_debug, self, other, "Ready to make requests!");
    Global(global_nolt_oauth2_state) = nolt::StateAuthorized();
  } else {
    CallScript(qvl_Script_nolt_debug, self, other, "Warning: Unexpected Async HTTP event received");
  }
  RunCallback(self, other, Call(self, other, fn_ds_map_find_value, record, "callback"), parsed, id);
  RunCallback(self, other, Global(global_nolt_oauth2_callback).Get(), parsed, id);
  DropRecord(self, other, id, record);
  return result;
}

// Runs every step: the state is read once and told apart as the integer it is.
QVL_SCRIPT(nolt_oauth2_keepalive) {
  QVL_FRAME;
  if (!(Call(self, other, fn_code_is_compiled).Bool() || Builtin(self, var_debug_mode).Get().Bool()))
    Call(self, other, fn_show_error,
         "nolt-oauth2-qvs2: You must compile your game using TDC (Tandry Compiler) as otherwise the sensitive Client "
         "ID and Client Secret values can be reverse-engineered and extracted from your game's executable file.",
         true);
  switch (nolt::StateOf(Global(global_nolt_oauth2_state).Get())) {
    case nolt::kAuthorizing:
    case nolt::kExchanging:
      CloseIdleConnections(self, other);
      if (Builtin(self, var_current_time).Get() > Global(global_nolt_oauth2_expires).Get()) {
        CallScript(qvl_Script_nolt_debug, self, other, "Authorization flow expired");
        Global(global_nolt_oauth2_failure) = "the login was not completed within 10 minutes";
        CallScript(qvl_Script_nolt_oauth2_reset, self, other);
      }
      break;
    case nolt::kAuthorized:
      if (Builtin(self, var_current_time).Get() > Global(global_nolt_oauth2_expires).Get()) {
        if (IsUndefined(Global(global_nolt_oauth2_refresh_token).Get())) {
          // The expired token goes with the login: nothing sends it again.
          CallScript(qvl_Script_nolt_debug, self, other, "Access token has expired.");
          ForgetTokens();
          CallScript(qvl_Script_nolt_oauth2_reset, self, other);
        } else {
          CallScript(qvl_Script_nolt_oauth2_refresh_access_token, self, other);
        }
      }
      break;
    default:  // idle, refreshing: nothing
      break;
  }
  return result;
}

// ---- the file's global script: each function as a global function value ----

QVL_GLOBAL_SCRIPT(nolt_oauth2_library) {
  QVL_FRAME;
  const struct {
    const script::GlobalVariable& global;
    CompiledFunction function;
  } functions[] = {
      {global_nolt_debug, qvl_Script_nolt_debug},
      {global_nolt_set_game_api_token, qvl_Script_nolt_set_game_api_token},
      {global_nolt_get_game_api_token, qvl_Script_nolt_get_game_api_token},
      {global_nolt_isset_game_api_token, qvl_Script_nolt_isset_game_api_token},
      {global_nolt_set_oauth2_access_token, qvl_Script_nolt_set_oauth2_access_token},
      {global_nolt_get_oauth2_access_token, qvl_Script_nolt_get_oauth2_access_token},
      {global_nolt_isset_oauth2_access_token, qvl_Script_nolt_isset_oauth2_access_token},
      {global_nolt_add_oauth2_request, qvl_Script_nolt_add_oauth2_request},
      {global_nolt_get_oauth2_request, qvl_Script_nolt_get_oauth2_request},
      {global_nolt_string_random, qvl_Script_nolt_string_random},
      {global_nolt_nonce, qvl_Script_nolt_nonce},
      {global_qvlsnippets_string_parse, qvl_Script_qvlsnippets_string_parse},
      {global_qvlsnippets_string_trim, qvl_Script_qvlsnippets_string_trim},
      {global_nolt_oauth2_init, qvl_Script_nolt_oauth2_init},
      {global_nolt_oauth2_enums, qvl_Script_nolt_oauth2_enums},
      {global_nolt_oauth2_macros, qvl_Script_nolt_oauth2_macros},
      {global_nolt_oauth2_globals, qvl_Script_nolt_oauth2_globals},
      {global_nolt_oauth2_reset, qvl_Script_nolt_oauth2_reset},
      {global_nolt_oauth2_localhost_create, qvl_Script_nolt_oauth2_localhost_create},
      {global_nolt_oauth2_localhost_destroy, qvl_Script_nolt_oauth2_localhost_destroy},
      {global_nolt_oauth2_authenticated_user, qvl_Script_nolt_oauth2_authenticated_user},
      {global_nolt_oauth2_exchange_auth_code, qvl_Script_nolt_oauth2_exchange_auth_code},
      {global_nolt_oauth2_refresh_access_token, qvl_Script_nolt_oauth2_refresh_access_token},
      {global_nolt_oauth2_http, qvl_Script_nolt_oauth2_http},
      {global_nolt_oauth2_keepalive, qvl_Script_nolt_oauth2_keepalive},
      {global_nolt_oauth2_authorize, qvl_Script_nolt_oauth2_authorize},
      {global_nolt_oauth2_networking, qvl_Script_nolt_oauth2_networking},
  };
  for (const auto& f : functions) Global(f.global) = script::Method(f.function, GC_GetGlobalObject());
  return result;
}
