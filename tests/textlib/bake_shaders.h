// The library's font bake shaders in the text library's test game, at the shader indexes the bakes
// draw with (0 the four-direction outline, 1 the shadow, 3 the eight-direction outline, 6 the
// two-pixel outline), and the pass-through bake shader after them, at kPassThroughShader.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "datapack/Manifest.h"
#include "datapack/ShaderCompiler.h"

namespace testing_textlib {

inline constexpr int kPassThroughShader = 7;

// Called after the text shaders (indexes 0 to 5) are in place.
inline void AddBakeShaders(datapack::GameDescription& game) {
  auto source = [](const std::string& file) {
    std::ifstream in(std::string(QVL_SOURCE_DIR) + "/scripts/textlib/shaders/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const struct {
    int index;
    const char* name;
    const char* pixel;
  } bakes[] = {{0, "shd_zavadizi_outline_4dir", "zavadizi_bake_outline_4dir.fsh"},
               {1, "shd_zavadizi_shadow", "zavadizi_bake_shadow.fsh"},
               {3, "shd_zavadizi_outline_8dir", "zavadizi_bake_outline_8dir.fsh"},
               {6, "shd_zavadizi_outline_8dir_2px", "zavadizi_bake_outline_8dir_2px.fsh"},
               {kPassThroughShader, "shd_zavadizi_bake_passthrough", "zavadizi_bake_passthrough.fsh"}};
  for (const auto& bake : bakes) {
    datapack::ShaderInfo shader;
    shader.name = bake.name;
    std::string error;
    EXPECT_TRUE(datapack::CompileShader(source("zavadizi_bake.vsh"), source(bake.pixel), &shader, &error)) << error;
    if (size_t(bake.index) < game.shaders->size())
      (*game.shaders)[size_t(bake.index)] = std::move(shader);
    else
      game.shaders->push_back(std::move(shader));
  }
}

}  // namespace testing_textlib
