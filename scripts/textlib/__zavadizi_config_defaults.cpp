// __zavadizi_config_defaults: a configuration file of the text library. It holds only constants, which
// are folded into the functions that use them (textlib/zavadizi.h), so its global script does nothing.
#include "textlib/zavadizi.h"

QVL_GLOBAL_SCRIPT(__zavadizi_config_defaults) {
  QVL_FRAME;
  return result;
}
