// The two text shaders: both compile under the packer's rules, their reflection tables name every
// uniform that the library looks up, they read the 44-byte text vertex, and the test game carries
// them at shader indexes 2 and 5.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "datapack/ShaderCompiler.h"
#include "textlib_harness.h"

namespace {
namespace model_shaders_test {

using testing_textlib::LibraryTest;

std::string Source(const char* file) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + "/scripts/textlib/shaders/" + file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Names(const datapack::ShaderInfo& shader) {
  std::set<std::string> names;
  for (const auto* part : {&*shader.vertex, &*shader.pixel})
    for (const auto& v : part->variables) names.insert(v.name);
  return names;
}

// The uniforms both text shaders receive from the element and the typist.
const char* const kCommon[] = {"u_fTime", "u_vColourBlend", "u_fBlinkState", "u_vGradient", "u_vSkew", "u_vFlash",
                               "u_vRegionActive", "u_vRegionColour", "u_aDataFields", "u_aBezier",
                               "u_iTypewriterUseLines", "u_iTypewriterMethod", "u_iTypewriterCharMax",
                               "u_fTypewriterWindowArray", "u_fTypewriterSmoothness", "u_vTypewriterStartPos",
                               "u_vTypewriterStartScale", "u_fTypewriterStartRotation",
                               "u_fTypewriterAlphaDuration"};
// Only the MSDF shader's: the element's five and the page's four.
const char* const kMsdf[] = {"u_vShadowOffsetAndSoftness", "u_vShadowColour", "u_vBorderColour", "u_fBorderThickness",
                             "u_vOutputSize", "u_vTexel", "u_fMSDFRange", "u_fMSDFThicknessOffset",
                             "u_fSecondDraw"};

TEST(TextShadersTest, BothCompileAndNameEveryUniformTheLibraryLooksUp) {
  const std::string vertex = Source("zavadizi_text.vsh");
  ASSERT_FALSE(vertex.empty());
  datapack::ShaderInfo standard, msdf;
  std::string error;
  ASSERT_TRUE(datapack::CompileShader(vertex, Source("zavadizi_text.fsh"), &standard, &error)) << error;
  ASSERT_TRUE(datapack::CompileShader(vertex, Source("zavadizi_text_msdf.fsh"), &msdf, &error)) << error;
  const std::set<std::string> standardNames = Names(standard), msdfNames = Names(msdf);
  for (const char* name : kCommon) {
    EXPECT_TRUE(standardNames.count(name)) << name;
    EXPECT_TRUE(msdfNames.count(name)) << name;
  }
  for (const char* name : kMsdf) EXPECT_TRUE(msdfNames.count(name)) << name;

  // Float arrays are sent packed: four floats a 16-byte element, room for all of them.
  for (const auto& v : standard.vertex->variables) {
    if (v.name == "u_aDataFields") {
      EXPECT_GE(v.columns * v.elements, 21u);
    }
    if (v.name == "u_aBezier" || v.name == "u_fTypewriterWindowArray") {
      EXPECT_GE(v.columns * v.elements, 6u);
    }
  }

  // The text vertex: position, normal, colour, texture coordinate and the custom pair (a second colour).
  std::set<std::string> inputs;
  for (const auto& in : standard.vertex->inputs) inputs.insert(in.semantic + std::to_string(in.index));
  EXPECT_EQ(inputs, (std::set<std::string>{"POSITION0", "NORMAL0", "COLOR0", "TEXCOORD0", "COLOR1"}));
  ASSERT_EQ(standard.pixel->samplers.size(), 1u);
  EXPECT_EQ(standard.pixel->samplers[0].name, "qv_BaseTexture");
}

class TextShadersInGameTest : public LibraryTest {};

TEST_F(TextShadersInGameTest, TheGameCarriesThemAtIndexesTwoAndFive) {
  EXPECT_EQ(std::string(Call("shader_get_name", {2}).Text()), "shd_zavadizi_text");
  EXPECT_EQ(std::string(Call("shader_get_name", {5}).Text()), "shd_zavadizi_text_msdf");
  for (int shader : {2, 5}) {
    ASSERT_TRUE(Call("shader_is_compiled", {shader}).Bool()) << testing_textlib::ErrorOf([&] {
      Call("shader_set", {shader});
      Call("draw_rectangle", {0, 0, 4, 4, false});
      Call("shader_reset");
    });
  }
  for (const char* name : kCommon) {
    EXPECT_GE(Call("shader_get_uniform", {2, name}).Real(), 0) << name;
    EXPECT_GE(Call("shader_get_uniform", {5, name}).Real(), 0) << name;
  }
  for (const char* name : kMsdf) EXPECT_GE(Call("shader_get_uniform", {5, name}).Real(), 0) << name;
}

}  // namespace model_shaders_test
}  // namespace
