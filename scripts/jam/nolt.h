// nolt: the jam service client's functions as its two script files call one another (directly, as
// compiled code calls a script), and the small text helpers of the client's compiled units.
#pragma once
#include <string>

#include "data/Function_Http.h"
#include "script/Script.h"

// ---- the OAuth2 library file's functions ----
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_debug);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_set_game_api_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_get_game_api_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_isset_game_api_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_set_oauth2_access_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_get_oauth2_access_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_isset_oauth2_access_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_add_oauth2_request);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_get_oauth2_request);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_string_random);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_nonce);
QVL_SCRIPT_SIGNATURE(qvl_Script_qvlsnippets_string_parse);
QVL_SCRIPT_SIGNATURE(qvl_Script_qvlsnippets_string_trim);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_init);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_enums);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_macros);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_globals);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_reset);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_localhost_create);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_localhost_destroy);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_authenticated_user);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_exchange_auth_code);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_refresh_access_token);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_http);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_keepalive);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_authorize);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_oauth2_networking);

// ---- the leaderboard library file's functions ----
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_init);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_macros);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_globals);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_add_score);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_get_my_scores);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_get_all_scores);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_leaderboards_http);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_add_leaderboards_request);
QVL_SCRIPT_SIGNATURE(qvl_Script_nolt_get_leaderboards_request);

namespace nolt {

using script::Value;

// The largest answers the client takes: a token answer is a few hundred bytes, a leaderboard a
// few hundred rows. A larger one is a failed request, refused as it arrives, before any parsing.
inline constexpr int32_t kMaxTokenAnswerBytes = 64 << 10;
inline constexpr int32_t kMaxLeaderboardAnswerBytes = 4 << 20;

// http_request (url, method, headers, body) as the client makes it: its requests carry the client
// secret, the code and the tokens, so they follow no redirect (a 3xx answer fails the request, as
// the service address's https rule would otherwise be left behind) and keep at most `maxAnswer`
// bytes of the answer. The request id, or -1 when none was made.
inline Value ServiceRequest(const Value& url, const char* method, const Value& headers, const Value& body,
                            int32_t maxAnswer) {
  Value args[4] = {url, Value(method), headers, body};
  return double(Http_RequestLimited(args[0].Raw(), {.followRedirects = false, .maxBodyBytes = maxAnswer}));
}

// The state enumeration (nolt_oauth2_state holds one of these 64-bit integers).
inline Value StateIdle() { return Value::Int64(0); }
inline Value StateAuthorizing() { return Value::Int64(1); }
inline Value StateExchanging() { return Value::Int64(2); }
inline Value StateAuthorized() { return Value::Int64(3); }
inline Value StateRefreshing() { return Value::Int64(4); }

// The state as its integer (-1 for a value that is no state number).
enum State : int64_t { kIdle = 0, kAuthorizing = 1, kExchanging = 2, kAuthorized = 3, kRefreshing = 4 };
inline int64_t StateOf(const Value& state) {
  const uint32_t kind = state.Kind();
  if (kind != kKindInt64 && kind != kKindNumber && kind != kKindInt32) return -1;
  return state.ToInt64();
}

// Why a request that brought no answer failed, told from the "error" of its HTTP event: a
// connection or an answer the runner gave up waiting for was too slow; anything else could not
// reach the service.
inline const char* NoAnswerWhy(const Value& error) {
  const char* text = error.Kind() == kKindString ? error.Text() : nullptr;
  return text != nullptr && std::string(text).find("timed out") != std::string::npos
             ? "the jam service took too long to answer (given up)"
             : "the jam service could not be reached";
}

// What the debug lines show in place of a code, a token or a raw token answer.
inline constexpr const char kRedacted[] = "<redacted>";

// A global never assigned reads as unset: the scripts count it as undefined.
inline bool IsUndefined(const Value& v) { return v.Kind() == kKindUndefined || v.Kind() == kKindUnset; }

// The value's text percent-encoded for a form field or a query (every byte but letters, digits and
// "-._~"), so that a "&", "=", "+" or "%" in it cannot change the fields around it.
inline Value PercentEncode(const Value& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* in = text.Text();
  std::string out;
  for (const char* p = in != nullptr ? in : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Value(out.c_str());
}

// A percent-encoded query value decoded ("+" is a blank); a "%" without two hex digits stays.
inline Value PercentDecode(const Value& text) {
  const char* in = text.Text();
  const std::string s = in != nullptr ? in : "";
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return Value(out.c_str());
}

// Why a jam service address is refused ("" when it is usable): requests carry the client secret
// and tokens, so they go over https, or over http only to this machine.
inline std::string AddressRefusal(const std::string& url) {
  if (url.empty()) return "jam.ini names no base_url in its section jam";
  if (url.rfind("https://", 0) == 0) return url.size() > 8 ? "" : "base_url names no host";
  if (url.rfind("http://", 0) != 0) return "base_url must begin with https://";
  // The authority up to the path; with user information in it the host would be another.
  std::string host = url.substr(7);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') == std::string::npos) {
    const size_t port = host.rfind(':');
    if (port != std::string::npos && host.find(']', port) == std::string::npos) host.resize(port);
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return "";
  }
  return "base_url must be https, or http on a loopback host (127.0.0.1, localhost, [::1])";
}

}  // namespace nolt
