// nolt_leaderboards_library: the jam service client's leaderboard library file: scores sent to the
// service's leaderboards and fetched from them with the player's access token and the game's API
// token, each answer routed to the callbacks, and the file's request registry.
#include <string>
#include <vector>

#include "jam/nolt.h"

using nolt::IsUndefined;
using nolt::PercentEncode;
using script::Arg;
using script::Builtin;
using script::Call;
using script::CallScript;
using script::Global;
using script::Return;
using script::Value;

QVL_FUNCTION(show_error);
QVL_FUNCTION(string);
QVL_FUNCTION(floor);
QVL_FUNCTION(is_real);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(ds_exists);
QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_add);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_size);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(variable_global_exists);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(json_stringify);
QVL_FUNCTION(json_encode);
QVL_FUNCTION(json_parse);
QVL_FUNCTION(script_exists);
QVL_FUNCTION(script_execute);

QVL_VARIABLE(debug_mode);
QVL_VARIABLE(async_load);
QVL_VARIABLE(game_display_name);

QVL_GLOBAL_VARIABLE(nolt_leaderboards_callback);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_requests);
QVL_GLOBAL_VARIABLE(nolt_game_api_token);
QVL_GLOBAL_VARIABLE(nolt_service_base_url);

QVL_GLOBAL_VARIABLE(nolt_leaderboards_init);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_macros);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_globals);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_add_score);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_get_my_scores);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_get_all_scores);
QVL_GLOBAL_VARIABLE(nolt_leaderboards_http);
QVL_GLOBAL_VARIABLE(nolt_add_leaderboards_request);
QVL_GLOBAL_VARIABLE(nolt_get_leaderboards_request);

namespace {

constexpr double kDsMap = 1;
constexpr const char kLeaderboardsPath[] = "/api/v4/leaderboards/";

Value Debug(TdObjectBase* self, TdObjectBase* other, std::initializer_list<Value> values) {
  std::vector<const RValue*> pointers;
  for (const Value& v : values) pointers.push_back(v.Raw());
  Value result = Value::Undefined();
  qvl_Script_nolt_debug(self, other, result.Raw(), int32_t(pointers.size()), const_cast<RValue**>(pointers.data()));
  return result;
}

void CheckCredentials(TdObjectBase* self, TdObjectBase* other) {
  if (!CallScript(qvl_Script_nolt_isset_oauth2_access_token, self, other).Bool())
    Call(self, other, fn_show_error, "nolt-leaderboards-qvs2: OAuth2 Access token is required.", true);
  if (!CallScript(qvl_Script_nolt_isset_game_api_token, self, other).Bool())
    Call(self, other, fn_show_error, "nolt-leaderboards-qvs2: Game API Token is required.", true);
}

// The request headers in the order of the service's table; Content-Type for the POST only.
Value Headers(TdObjectBase* self, TdObjectBase* other, bool post) {
  const Value headers = Call(self, other, fn_ds_map_create);
  Call(self, other, fn_ds_map_set, headers, "User-Agent",
       Value("quorvel:") + Builtin(self, var_game_display_name).Get() + ":" + "1.0.0.0");
  Call(self, other, fn_ds_map_set, headers, "Authorization",
       Value("Bearer ") + CallScript(qvl_Script_nolt_get_oauth2_access_token, self, other));
  if (post) Call(self, other, fn_ds_map_set, headers, "Content-Type", "application/x-www-form-urlencoded");
  Call(self, other, fn_ds_map_set, headers, "Accept", "application/json");
  Call(self, other, fn_ds_map_set, headers, "Game-Token", CallScript(qvl_Script_nolt_get_game_api_token, self, other));
  return headers;
}

template <class... A>
void RunCallback(TdObjectBase* self, TdObjectBase* other, const Value& callback, const A&... args) {
  if (!IsUndefined(callback) && Call(self, other, fn_script_exists, callback).Bool())
    Call(self, other, fn_script_execute, callback, args...);
}

// Sends the request and files its record; -1 (nothing sent, the failure callback told at once with
// the HTTP status 0, the id -1 and why) without a usable service address.
Value Send(TdObjectBase* self, TdObjectBase* other, const Value& id, const char* tail, const char* method,
           const Value& body, const Value& callback, const Value& failure) {
  const Value base = Global(global_nolt_service_base_url).Get();
  if (IsUndefined(base)) {
    RunCallback(self, other, failure, 0, -1, "jam.ini names no usable jam service address");
    return -1;
  }
  const Value url = base + kLeaderboardsPath + Call(self, other, fn_string, id) + tail;
  const bool post = std::string(method) == "POST";
  const Value headers = Headers(self, other, post);
  const Value request =
      nolt::ServiceRequest(url, method, headers, post ? body : Value(""), nolt::kMaxLeaderboardAnswerBytes);
  const Value record = Call(self, other, fn_ds_map_create);
  Call(self, other, fn_ds_map_set, record, "url", url);
  Call(self, other, fn_ds_map_set, record, "headers", headers);
  Call(self, other, fn_ds_map_set, record, "body", post ? body : Value::Undefined());
  Call(self, other, fn_ds_map_set, record, "method", method);
  if (!IsUndefined(callback)) Call(self, other, fn_ds_map_set, record, "callback", callback);
  if (!IsUndefined(failure)) Call(self, other, fn_ds_map_set, record, "failure_callback", failure);
  CallScript(qvl_Script_nolt_add_leaderboards_request, self, other, request, record);
  if (post)
    Debug(self, other, {"Request sent to Leaderboards API", url, body});
  else
    Debug(self, other, {"Request sent to Leaderboards API", url});
  Call(self, other, fn_ds_map_destroy, headers);
  return request;
}

}  // namespace

QVL_SCRIPT(nolt_leaderboards_init) {
  QVL_FRAME;
  const Value& callback = Arg(argc, argv, 0);
  // The OAuth2 library's init script is named by its entry; any index, 0 included, counts.
  if (Call(self, other, fn_asset_get_index, "qvl_Script_nolt_oauth2_init") < 0 &&
      !Builtin(self, var_debug_mode).Get().Bool())
    Call(self, other, fn_show_error, "nolt-leaderboards-qvs2: OAuth2 Library is required.", true);
  CallScript(qvl_Script_nolt_leaderboards_globals, self, other);
  if (!IsUndefined(callback)) Global(global_nolt_leaderboards_callback) = callback;
  CallScript(qvl_Script_nolt_leaderboards_macros, self, other);
  CallScript(qvl_Script_nolt_debug, self, other, "Leaderboards functionality initialized.");
  return result;
}

QVL_SCRIPT(nolt_leaderboards_macros) {
  QVL_FRAME;
  return result;
}

QVL_SCRIPT(nolt_leaderboards_globals) {
  QVL_FRAME;
  Global(global_nolt_leaderboards_callback) = -1;
  Global(global_nolt_leaderboards_requests) = Call(self, other, fn_ds_map_create);
  if (!Call(self, other, fn_variable_global_exists, "nolt_game_api_token").Bool()) Global(global_nolt_game_api_token) = -1;
  return result;
}

// Each sender takes, after its callback, a failure callback: it runs with the HTTP status (0 when
// no answer came), the request id and why, in words ("the jam service answered 500"), whenever
// the request ends without a usable answer, so a game can say that a score was not sent or a
// board not read.
// The value and meta texts are percent-encoded: the form would otherwise take a "&", "=", "+" or
// "%" in them as its own.
QVL_SCRIPT(nolt_leaderboards_add_score) {
  QVL_FRAME;
  const Value& id = Arg(argc, argv, 0);
  const Value& value = Arg(argc, argv, 1);
  const Value& meta = Arg(argc, argv, 2);
  const Value& callback = Arg(argc, argv, 3);
  const Value& failure = Arg(argc, argv, 4);
  CheckCredentials(self, other);
  Value text = Call(self, other, fn_string, value);
  if (Call(self, other, fn_is_real, value).Bool() && Call(self, other, fn_floor, value) != value)
    text = Call(self, other, fn_json_stringify, value);
  Value body = Value("value=") + PercentEncode(text);
  if (!IsUndefined(meta)) {
    if (Call(self, other, fn_is_struct, meta).Bool()) {
      body += Value("&meta=") + PercentEncode(Call(self, other, fn_json_stringify, meta));
    } else if (Call(self, other, fn_is_real, meta).Bool() && Call(self, other, fn_ds_exists, meta, kDsMap).Bool()) {
      body += Value("&meta=") + PercentEncode(Call(self, other, fn_string, Call(self, other, fn_json_encode, meta)));
      Call(self, other, fn_ds_map_destroy, meta);
    } else {
      Call(self, other, fn_show_error,
           "nolt-leaderboards-qvs2: Meta data is wrong data type. It must be a struct or ds_map.", false);
    }
  }
  return Return(result, Send(self, other, id, "/scores", "POST", body, callback, failure));
}

QVL_SCRIPT(nolt_leaderboards_get_my_scores) {
  QVL_FRAME;
  CheckCredentials(self, other);
  return Return(result, Send(self, other, Arg(argc, argv, 0), "/me", "GET", Value::Undefined(), Arg(argc, argv, 1),
                             Arg(argc, argv, 2)));
}

QVL_SCRIPT(nolt_leaderboards_get_all_scores) {
  QVL_FRAME;
  CheckCredentials(self, other);
  return Return(result, Send(self, other, Arg(argc, argv, 0), "", "GET", Value::Undefined(), Arg(argc, argv, 1),
                             Arg(argc, argv, 2)));
}

// An answer is judged by its HTTP status: a 2xx answer without a body (204, or 201 with nothing
// after it) is a success whose parsed value is undefined, although the runner's "status" reads -1
// for every answer that brought no bytes; a 2xx body that is no JSON is logged as non-successful.
// A failed request and a non-successful answer tell the request's failure callback alone. A
// record goes after its final event.
QVL_SCRIPT(nolt_leaderboards_http) {
  QVL_FRAME;
  const Value load = Builtin(self, var_async_load).Get();
  const Value id = Call(self, other, fn_ds_map_find_value, load, "id");
  const Value requests = Global(global_nolt_leaderboards_requests).Get();
  if (!Call(self, other, fn_ds_exists, requests, kDsMap).Bool())
    Call(self, other, fn_show_error, "nolt-leaderboards-qvs2: Requests ds_map doesn't exist.", true);
  if (Call(self, other, fn_ds_map_size, requests) == 0) {
    Debug(self, other, {"HTTP request is not of Leaderboards variant.", id});
    return result;
  }
  const Value record = CallScript(qvl_Script_nolt_get_leaderboards_request, self, other, id);
  if (IsUndefined(record)) {
    Debug(self, other, {"HTTP request is not of Leaderboards variant.", id});
    return result;
  }
  const Value httpStatus = Call(self, other, fn_ds_map_find_value, load, "http_status");
  const Value status = Call(self, other, fn_ds_map_find_value, load, "status");
  const Value body = Call(self, other, fn_ds_map_find_value, load, "result");
  if (status == 1) {
    Debug(self, other, {"Content is being downloaded.", httpStatus, status, body});
    return result;
  }
  const auto drop = [&] {
    Call(self, other, fn_ds_map_destroy, record);
    Call(self, other, fn_ds_map_delete, requests, id);
  };
  // The failure callback gets the answer's HTTP status (0 for a request that brought none) and why.
  // It runs before the record goes: the record holds it (a method lives only as long as something
  // holds it).
  const auto fail = [&](const Value& why) {
    RunCallback(self, other, Call(self, other, fn_ds_map_find_value, record, "failure_callback"), httpStatus, id, why);
    drop();
  };
  const Value answered = Value("the jam service answered ") + Call(self, other, fn_string, httpStatus);
  const bool success = httpStatus >= 200 && httpStatus < 300;
  const bool empty = body.Kind() != kKindString || body == "";
  if (status < 0 && !(success && empty)) {
    Debug(self, other, {"Something went wrong with request.", httpStatus, status, body});
    fail(httpStatus <= 0 ? Value(nolt::NoAnswerWhy(Call(self, other, fn_ds_map_find_value, load, "error")))
         : success       ? Value("the jam service's answer did not arrive whole")
                         : answered);
    return result;
  }
  if (!success) {
    Debug(self, other, {"Non-successful response.", httpStatus, status, body});
    fail(answered);
    return result;
  }
  Value parsed = Value::Undefined();
  bool parsedOk = true;
  if (!empty)
    script::TryCatch([&] { parsed = Call(self, other, fn_json_parse, body); }, [&](const Value&) { parsedOk = false; });
  if (!parsedOk) {
    Debug(self, other, {"Non-successful response.", httpStatus, status, body});
    fail("the jam service's answer is not JSON");
    return result;
  }
  Debug(self, other, {"Successful response received.", httpStatus, body, parsed});
  RunCallback(self, other, Call(self, other, fn_ds_map_find_value, record, "callback"), parsed, id);
  RunCallback(self, other, Global(global_nolt_leaderboards_callback).Get(), parsed, id);
  drop();
  return result;
}

QVL_SCRIPT(nolt_add_leaderboards_request) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_ds_map_add, Global(global_nolt_leaderboards_requests).Get(),
                             Arg(argc, argv, 0), Arg(argc, argv, 1)));
}

QVL_SCRIPT(nolt_get_leaderboards_request) {
  QVL_FRAME;
  return Return(result, Call(self, other, fn_ds_map_find_value, Global(global_nolt_leaderboards_requests).Get(),
                             Arg(argc, argv, 0)));
}

QVL_GLOBAL_SCRIPT(nolt_leaderboards_library) {
  QVL_FRAME;
  const struct {
    const script::GlobalVariable& global;
    CompiledFunction function;
  } functions[] = {
      {global_nolt_leaderboards_init, qvl_Script_nolt_leaderboards_init},
      {global_nolt_leaderboards_macros, qvl_Script_nolt_leaderboards_macros},
      {global_nolt_leaderboards_globals, qvl_Script_nolt_leaderboards_globals},
      {global_nolt_leaderboards_add_score, qvl_Script_nolt_leaderboards_add_score},
      {global_nolt_leaderboards_get_my_scores, qvl_Script_nolt_leaderboards_get_my_scores},
      {global_nolt_leaderboards_get_all_scores, qvl_Script_nolt_leaderboards_get_all_scores},
      {global_nolt_leaderboards_http, qvl_Script_nolt_leaderboards_http},
      {global_nolt_add_leaderboards_request, qvl_Script_nolt_add_leaderboards_request},
      {global_nolt_get_leaderboards_request, qvl_Script_nolt_get_leaderboards_request},
  };
  for (const auto& f : functions) Global(f.global) = script::Method(f.function, GC_GetGlobalObject());
  return result;
}
