// The jam test game's login object and the test callback: the object forwards its Step event to
// nolt_oauth2_keepalive, its Async HTTP event to nolt_oauth2_http and then nolt_leaderboards_http,
// and its Async Networking event to nolt_oauth2_networking, as the game's login screen does, and
// notes each HTTP event; the callback notes what it was given.
#include "jam/jam_harness.h"

QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_real);
QVL_FUNCTION(is_string);
QVL_FUNCTION(variable_struct_names_count);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(is_array);
QVL_FUNCTION(array_length);
QVL_VARIABLE(async_load);

namespace testing_jam {
std::vector<CallbackCall>& Callbacks() {
  static std::vector<CallbackCall> calls;
  return calls;
}
std::vector<HttpEvent>& HttpEvents() {
  static std::vector<HttpEvent> events;
  return events;
}
}  // namespace testing_jam

QVL_EVENT(obj_jam_login, Step, 0) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_keepalive, self, other);
}

QVL_EVENT(obj_jam_login, Other, 62) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_http, self, other);
  script::CallScript(qvl_Script_nolt_leaderboards_http, self, other);
  const script::Value load = script::Builtin(self, var_async_load).Get();
  testing_jam::HttpEvent event;
  event.id = script::Call(self, other, fn_ds_map_find_value, load, "id").Real();
  event.status = script::Call(self, other, fn_ds_map_find_value, load, "status").Real();
  event.time = double(Timing_GetMicroseconds() / 1000);
  testing_jam::HttpEvents().push_back(event);
}

QVL_EVENT(obj_jam_login, Other, 68) {
  QVL_FRAME;
  script::CallScript(qvl_Script_nolt_oauth2_networking, self, other);
}

namespace {

// Notes one call of a test callback; `which` tells the two callbacks apart.
void NoteCallback(TdObjectBase* self, TdObjectBase* other, int32_t argc, RValue** argv, char which) {
  testing_jam::CallbackCall call;
  call.which = which;
  call.argc = argc;
  const script::Value& first = script::Arg(argc, argv, 0);
  call.isStruct = script::Call(self, other, fn_is_struct, first).Bool();
  if (call.isStruct) {
    call.members = script::Call(self, other, fn_variable_struct_names_count, first).Real();
    const script::Value token = script::Call(self, other, fn_variable_struct_get, first, "access_token");
    if (script::Call(self, other, fn_is_string, token).Bool()) call.accessToken = token.Text();
    const script::Value data = script::Call(self, other, fn_variable_struct_get, first, "data");
    if (script::Call(self, other, fn_is_struct, data).Bool()) {
      const script::Value scores = script::Call(self, other, fn_variable_struct_get, data, "scores");
      if (script::Call(self, other, fn_is_array, scores).Bool())
        call.scores = script::Call(self, other, fn_array_length, scores).Real();
    }
  } else if (script::Call(self, other, fn_is_real, first).Bool()) {
    call.first = first.Real();
  }
  if (argc > 1) call.second = script::Arg(argc, argv, 1).Real();
  if (argc > 2 && script::Arg(argc, argv, 2).Kind() == kKindString) call.third = script::Arg(argc, argv, 2).Text();
  testing_jam::Callbacks().push_back(call);
}

}  // namespace

QVL_SCRIPT(jam_test_callback) {
  QVL_FRAME;
  NoteCallback(self, other, argc, argv, 'a');
  return result;
}

QVL_SCRIPT(jam_test_other_callback) {
  QVL_FRAME;
  NoteCallback(self, other, argc, argv, 'b');
  return result;
}
