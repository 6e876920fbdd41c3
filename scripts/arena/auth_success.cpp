// auth_success: the jam service's login callback; its statements come with the login screen.
#include "arena/arena.h"

QVL_GLOBAL_VARIABLE(auth_success);

QVL_SCRIPT(auth_success) { return result; }

QVL_GLOBAL_SCRIPT(auth_success) {
  QVL_FRAME;
  arena::Publish(global_auth_success, qvl_Script_auth_success);
  return result;
}
