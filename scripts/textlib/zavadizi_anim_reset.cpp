// zavadizi_anim_reset: restores the animation properties and the blink timings to their defaults and
// marks the text shaders' copies out of date, skipping the rewrite while both copies hold the
// defaults already.
#include "textlib/zavadizi_anim.h"

using script::Member;
using script::Value;
using zavadizi::Static;

QVL_VARIABLE(__blink_on_duration);
QVL_VARIABLE(__blink_off_duration);
QVL_VARIABLE(__blink_time_offset);
QVL_GLOBAL_VARIABLE(zavadizi_anim_reset);

namespace {

const double kAnimDefaults[] = {
    4,   50,  0.2,  // wave
    2,   0.4,       // shake
    0.5, 0.01,      // rainbow
    40,  0.15,      // wobble
    0.4, 0.1,       // pulse
    1,   0.5, 0.2,  // wheel
    0.5, 180, 255,  // cycle
    0.7, 1.2, 0.4,  // jitter
    0.25,
};
static_assert(std::size(kAnimDefaults) == size_t(kAnimPropertyCount));
constexpr double kBlinkOnDefault = 50, kBlinkOffDefault = 50, kBlinkOffsetDefault = 0;

}  // namespace

QVL_SCRIPT(zavadizi_anim_reset) {
  QVL_FRAME;
  const Member state = Static(QVL_ENTRY(zavadizi_anim_reset), zavadizi::var_anim__zavadizi_state,
                              [&] { return script::CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const Member array = Static(QVL_ENTRY(zavadizi_anim_reset), zavadizi::var_anim__array,
                              [&] { return script::CallScript(qvl_Script___zavadizi_get_anim_properties, self, other); });
  const Value properties = array;
  QVL_WITH(state) {
    if (!Member(self, zavadizi::var_anim_standard_default).Get() || !Member(self, zavadizi::var_anim_msdf_default).Get()) {
      for (int32_t i = 0; i < int32_t(std::size(kAnimDefaults)); ++i)
        script::Call(self, other, zavadizi::fn_anim_array_set, properties, i, kAnimDefaults[i]);
      Member(self, var___blink_on_duration) = kBlinkOnDefault;
      Member(self, var___blink_off_duration) = kBlinkOffDefault;
      Member(self, var___blink_time_offset) = kBlinkOffsetDefault;
    }
    if (!Member(self, zavadizi::var_anim_standard_default).Get()) {
      Member(self, zavadizi::var_anim_standard_desync) = true;
      Member(self, zavadizi::var_anim_standard_desync_to_default) = true;
    }
    // The MSDF pair goes by its desync flag: a pending upload is left as it is.
    if (!Member(self, zavadizi::var_anim_msdf_desync).Get()) {
      Member(self, zavadizi::var_anim_msdf_desync) = true;
      Member(self, zavadizi::var_anim_msdf_desync_to_default) = true;
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_anim_reset) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_anim_reset, qvl_Script_zavadizi_anim_reset}});
  return result;
}
