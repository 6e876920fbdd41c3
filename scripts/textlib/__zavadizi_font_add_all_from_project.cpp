// __zavadizi_font_add_all_from_project: converts the game data's fonts, from index 0 up to the first
// index without a font, except those tagged "zavadizi skip" (any case) and the fonts the engine made
// at run time ("__newfont..."). Sprites tagged as MSDF fonts are not loaded: the MSDF loader is not
// there yet.
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;

QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_name);
QVL_FUNCTION(asset_get_tags);
QVL_FUNCTION(array_length);
QVL_FUNCTION(string_lower);
QVL_FUNCTION(string_copy);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_all_from_project);

namespace {

constexpr int32_t kMaximumFonts = 1000;
constexpr double kAssetFont = 7;

}  // namespace

QVL_SCRIPT(__zavadizi_font_add_all_from_project) {
  QVL_FRAME;
  for (int32_t i = 0; i < kMaximumFonts; ++i) {
    if (!Call(self, other, fn_font_exists, i)) break;
    Value tags = Call(self, other, fn_asset_get_tags, i, kAssetFont);
    const int32_t count = Call(self, other, fn_array_length, tags).ToInt32();
    bool skip = false;
    for (int32_t t = 0; t < count && !skip; ++t)
      skip = Call(self, other, fn_string_lower, script::At(tags, t).Get()) == "zavadizi skip";
    if (skip) continue;
    if (Call(self, other, fn_string_copy, Call(self, other, fn_font_get_name, i), 1, 9) == "__newfont") continue;
    script::CallScript(qvl_Script___zavadizi_font_add_from_project, self, other, i);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_font_add_all_from_project) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_font_add_all_from_project, qvl_Script___zavadizi_font_add_all_from_project}});
  return result;
}
