// __zavadizi_font_add_all_from_project: converts the game data's fonts, from index 0 up to the first
// index without a font, except those tagged "zavadizi skip" (any case) and the fonts the engine made
// at run time ("__newfont..."); then the sprites tagged as MSDF fonts, in the order of the five tag
// forms.
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_name);
QVL_FUNCTION(asset_get_tags);
QVL_FUNCTION(array_length);
QVL_FUNCTION(string_lower);
QVL_FUNCTION(string_copy);
QVL_FUNCTION(tag_get_assets);
QVL_FUNCTION(array_copy);
QVL_FUNCTION(asset_get_type);
QVL_FUNCTION(asset_get_index);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_all_from_project);

namespace {

constexpr int32_t kMaximumFonts = 1000;
// Only these spellings of the MSDF tag are recognised, each matched exactly.
constexpr const char* kMsdfTags[] = {"Zavadizi MSDF", "zavadizi MSDF", "Zavadizi msdf", "zavadizi msdf", "zavadizimsdf"};

}  // namespace

QVL_SCRIPT(__zavadizi_font_add_all_from_project) {
  QVL_FRAME;
  for (int32_t i = 0; i < kMaximumFonts; ++i) {
    if (!Call(self, other, fn_font_exists, i)) break;
    Value tags = Call(self, other, fn_asset_get_tags, i, asset_font);
    const int32_t count = Call(self, other, fn_array_length, tags).ToInt32();
    bool skip = false;
    for (int32_t t = 0; t < count && !skip; ++t)
      skip = Call(self, other, fn_string_lower, script::At(tags, t).Get()) == "zavadizi skip";
    if (skip) continue;
    if (Call(self, other, fn_string_copy, Call(self, other, fn_font_get_name, i), 1, 9) == "__newfont") continue;
    script::CallScript(qvl_Script___zavadizi_font_add_from_project, self, other, i);
  }

  Value msdfAssets = zavadizi::EmptyArray();
  for (const char* tag : kMsdfTags) {
    Value assets = Call(self, other, fn_tag_get_assets, tag);
    Call(self, other, fn_array_copy, msdfAssets, Call(self, other, fn_array_length, msdfAssets), assets, 0,
         Call(self, other, fn_array_length, assets));
  }
  const int32_t msdfCount = Call(self, other, fn_array_length, msdfAssets).ToInt32();
  for (int32_t i = 0; i < msdfCount; ++i) {
    const Value name = script::At(msdfAssets, i);
    if (Call(self, other, fn_asset_get_type, name) != asset_sprite) {
      script::CallScript(qvl_Script___zavadizi_error, self, other,
                         "\"zavadizi msdf\" tag should only be applied to sprite assets (\"", name, "\" had the tag)");
    } else {
      script::CallScript(qvl_Script___zavadizi_font_add_msdf_from_project, self, other,
                         Call(self, other, fn_asset_get_index, name));
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_font_add_all_from_project) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_font_add_all_from_project, qvl_Script___zavadizi_font_add_all_from_project}});
  return result;
}
