// __zavadizi_effects_maps_initialize: fills the effects map (tag name to the effect's bit) and the
// slash map (closing tag to the same bit), each name in lower case and in capitals; 40 entries.
#include "textlib/zavadizi.h"

QVL_FUNCTION(ds_map_set);
QVL_GLOBAL_VARIABLE(__zavadizi_effects_maps_initialize);

namespace {

// The effects in the order of their bits, 1 to 10 (the parser's mask is 1 << bit; no effect has 0).
const char* const kEffects[] = {"wave", "shake", "rainbow", "wobble", "pulse", "wheel", "cycle", "jitter", "blink", "slant"};
const char* const kEffectsCapitals[] = {"WAVE", "SHAKE", "RAINBOW", "WOBBLE", "PULSE",
                                        "WHEEL", "CYCLE", "JITTER", "BLINK", "SLANT"};

}  // namespace

QVL_SCRIPT(__zavadizi_effects_maps_initialize) {
  QVL_FRAME;
  const script::Value effects = script::CallScript(qvl_Script___zavadizi_get_effects_map, self, other);
  const script::Value slash = script::CallScript(qvl_Script___zavadizi_get_effects_slash_map, self, other);
  for (const char* const* names : {kEffects, kEffectsCapitals}) {
    for (int32_t bit = 1; bit <= 10; ++bit)
      script::Call(self, other, fn_ds_map_set, effects, names[bit - 1], bit);
    for (int32_t bit = 1; bit <= 10; ++bit)
      script::Call(self, other, fn_ds_map_set, slash, script::Value("/") + names[bit - 1], bit);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_effects_maps_initialize) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_effects_maps_initialize, qvl_Script___zavadizi_effects_maps_initialize}});
  return result;
}
