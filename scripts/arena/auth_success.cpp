// auth_success: the jam service's login callback, run by the jam client inside obj_oauth's HTTP
// event. The client also calls it after a refused code exchange and when it abandons a login, so
// the player counts as logged in only while the client holds an access token: without one, the
// login screen stops waiting and says that the login failed, its keys working as on the prompt.
// Only the login room moves on to the title: a login completed later leaves a running arena alone.
#include "arena/arena.h"
#include "jam/nolt.h"

using script::Builtin;
using script::Call;
using script::CallScript;
using script::Member;

QVL_FUNCTION(room_goto);
QVL_VARIABLE(logged);
QVL_VARIABLE(waiting_response);
QVL_VARIABLE(login_failed);
QVL_VARIABLE(login_failure);
QVL_GLOBAL_VARIABLE(nolt_oauth2_failure);
QVL_VARIABLE(room);
QVL_GLOBAL_VARIABLE(auth_success);

QVL_SCRIPT(auth_success) {
  QVL_FRAME;
  if (!CallScript(qvl_Script_nolt_isset_oauth2_access_token, self, other).Bool()) {
    Member(self, var_logged) = false;
    if (Member(self, var_waiting_response).Get().Bool()) {
      Member(self, var_waiting_response) = false;
      Member(self, var_login_failed) = true;
      // Why, as the jam client puts it for the player (the console has it too).
      Member(self, var_login_failure) = script::Global(global_nolt_oauth2_failure).Get();
    }
    return result;
  }
  Member(self, var_logged) = true;
  if (Builtin(self, var_room) == 0) Call(self, other, fn_room_goto, 1);
  return result;
}

QVL_GLOBAL_SCRIPT(auth_success) {
  QVL_FRAME;
  arena::Publish(global_auth_success, qvl_Script_auth_success);
  return result;
}
