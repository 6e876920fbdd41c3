// The packer's shader compiler: reflection tables computed from GLSL std140 uniform blocks
// (offsets, tight sizes of arrays and matrices, type codes, struct members), samplers with the
// base texture first, vertex inputs by the attribute-naming convention, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datapack/ShaderCompiler.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace shader_compiler_test {

using datapack::CompileShaderPart;
using datapack::ShaderPartInfo;
using datapack::ShaderStage;

// Compiles short GLSL sources and compares the resulting reflection tables, or the error text,
// with values worked out by hand. This shader feeds the first test: it mixes arrays, matrices, a
// struct and scalars so that each std140 padding rule moves some offset. It reads only a few of
// the members, yet the tables must list them all. The later tests cover vertex inputs, refused
// sources and the pairing of two stages into one shader.
constexpr const char* kPixel = R"(struct Light { vec3 colour; float range; };
layout(std140) uniform Material {
  vec3 v[4];
  float f;
  mat4 m;
  layout(row_major) mat3 r;
  Light lights[2];
  int count;
  bool on;
  uvec2 flags;
  float weights[3];
  mat4 bones[2];
} material;
layout(std140) uniform Other { vec4 tint; float last; };
uniform sampler2D zeta;
uniform sampler2D sampler__qv_BaseTexture;
uniform sampler2D alpha;
out vec4 c;
void main() {
  c = tint + vec4(material.v[1], material.f) + texture(zeta, vec2(0.0)) + texture(alpha, vec2(0.0)) +
      texture(sampler__qv_BaseTexture, vec2(0.0));
}
)";

TEST(ShaderCompiler, Std140BlocksGiveBuffersAndVariables) {
  ShaderPartInfo part;
  std::string error;
  ASSERT_TRUE(CompileShaderPart(ShaderStage::Pixel, kPixel, &part, &error)) << error;
  EXPECT_EQ(part.source, kPixel) << "the source is kept as written";
  ASSERT_EQ(part.constantBuffers.size(), 2u);
  // Finds a block's index by name, because the test does not fix the order of the blocks; -1 means
  // it is missing.
  auto buffer = [&](const std::string& name) {
    for (size_t i = 0; i < part.constantBuffers.size(); ++i)
      if (part.constantBuffers[i].name == name) return int32_t(i);
    return -1;
  };
  const int32_t material = buffer("Material"), other = buffer("Other");
  // Both indices must be checked before they are used below, where -1 would read outside the
  // vector.
  ASSERT_GE(material, 0);
  ASSERT_GE(other, 0);
  // A block's slot is its position in the list, whichever order the blocks come in.
  for (size_t i = 0; i < part.constantBuffers.size(); ++i) EXPECT_EQ(part.constantBuffers[i].slot, i);
  // The last member, bones, starts at 288 and takes two matrices of 64 bytes: 288 + 128 = 416.
  EXPECT_EQ(part.constantBuffers[material].size, 416u);
  EXPECT_EQ(part.constantBuffers[other].size, 32u) << "a block's size is a whole number of registers";

  struct Want {
    const char* name;
    int32_t buffer;
    // The size leaves out padding after the last value: v has four vec3 in 16-byte steps, 3 * 16 +
    // 12 = 60, and the mat3 r takes 2 * 16 + 12 = 44. In the rows below, type is 1 for bool, 2 for
    // int, 3 for float, 4 for unsigned and 5 for a matrix. An elements value of 0 marks a member
    // that is no array, and a struct array is spread out into one row per member.
    uint32_t offset, size, type, columns, rows, elements;
  };
  const Want want[] = {
      // Arrays take a 16-byte register an element; their size ends with the last element's value.
      {"v", material, 0, 60, 3, 3, 1, 4},
      {"f", material, 64, 4, 3, 1, 1, 0},
      {"m", material, 80, 64, 5, 4, 4, 0},
      {"r", material, 144, 44, 5, 3, 3, 0},
      {"lights[0].colour", material, 192, 12, 3, 3, 1, 0},
      {"lights[0].range", material, 204, 4, 3, 1, 1, 0},
      {"lights[1].colour", material, 208, 12, 3, 3, 1, 0},
      {"lights[1].range", material, 220, 4, 3, 1, 1, 0},
      {"count", material, 224, 4, 2, 1, 1, 0},
      {"on", material, 228, 4, 1, 1, 1, 0},
      {"flags", material, 232, 8, 4, 2, 1, 0},
      {"weights", material, 240, 36, 3, 1, 1, 3},
      {"bones", material, 288, 128, 5, 4, 4, 2},
      {"tint", other, 0, 16, 3, 4, 1, 0},
      {"last", other, 16, 4, 3, 1, 1, 0},
  };
  // The equal count, together with finding each distinct name below, proves that there are no
  // extra variables.
  ASSERT_EQ(part.variables.size(), std::size(want));
  for (const Want& w : want) {
    const auto v = std::find_if(part.variables.begin(), part.variables.end(), [&](const auto& x) { return x.name == w.name; });
    ASSERT_NE(v, part.variables.end()) << w.name;
    // All seven numbers are compared as one vector, so a failure prints the whole row.
    EXPECT_EQ(std::vector<uint32_t>({v->buffer, v->offset, v->size, v->type, v->columns, v->rows, v->elements}),
              std::vector<uint32_t>({uint32_t(w.buffer), w.offset, w.size, w.type, w.columns, w.rows, w.elements}))
        << w.name;
  }

  ASSERT_EQ(part.samplers.size(), 3u);
  // The base texture comes first although the shader declares it second; the other two follow by
  // name, alpha before zeta, against their order in the source.
  EXPECT_EQ(part.samplers[0].name, "sampler__qv_BaseTexture");
  EXPECT_EQ(part.samplers[1].name, "alpha");
  EXPECT_EQ(part.samplers[2].name, "zeta");
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(part.samplers[i].slot, i);
  EXPECT_TRUE(part.inputs.empty()) << "a pixel stage lists no vertex inputs";
}

TEST(ShaderCompiler, VertexInputsFollowTheAttributeNames) {
  // This source has its own #version line while the others here go without one; both kinds must
  // compile.
  const char* source = R"(#version 330 core
in vec3 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD1;
in vec3 in_NORMAL0;
void main() { gl_Position = vec4(in_POSITION0, 1.0) * in_COLOR0.a * in_TEXCOORD1.x + float(gl_VertexID); }
)";
  ShaderPartInfo part;
  std::string error;
  ASSERT_TRUE(CompileShaderPart(ShaderStage::Vertex, source, &part, &error)) << error;
  std::vector<std::string> inputs;
  // Joins the two halves of the parsed name again: in_TEXCOORD1 is stored as TEXCOORD and 1.
  for (const auto& in : part.inputs) inputs.push_back(in.semantic + std::to_string(in.index));
  // Sorted because the order of the inputs is not part of what is checked.
  std::sort(inputs.begin(), inputs.end());
  // Inputs the shader never reads (in_NORMAL0) and built-in ones are not listed.
  EXPECT_EQ(inputs, (std::vector<std::string>{"COLOR0", "POSITION0", "TEXCOORD1"}));
  EXPECT_TRUE(part.constantBuffers.empty());
}

TEST(ShaderCompiler, RefusesWhatTheRunnerCannotFeed) {
  const struct {
    ShaderStage stage;
    const char* source;
    // The start of the expected message; more text may follow it, such as the rest of a compile
    // log.
    const char* error;
  } cases[] = {
      {ShaderStage::Pixel, "uniform vec4 loose;\nout vec4 c;\nvoid main() { c = loose; }\n",
       "uniform \"loose\" must be declared in a layout(std140) uniform block"},
      {ShaderStage::Pixel, "uniform Shared { vec4 x; };\nout vec4 c;\nvoid main() { c = x; }\n",
       "uniform block \"Shared\" must be declared layout(std140)"},
      {ShaderStage::Pixel, "uniform samplerCube sky;\nout vec4 c;\nvoid main() { c = texture(sky, vec3(1.0)); }\n",
       "sampler \"sky\" must be a single sampler2D"},
      {ShaderStage::Pixel, "uniform sampler2D pair[2];\nout vec4 c;\nvoid main() { c = texture(pair[1], vec2(0.0)); }\n",
       "sampler \"pair\" must be a single sampler2D"},
      {ShaderStage::Vertex,
       "uniform sampler2D height;\nin vec3 in_POSITION0;\n"
       "void main() { gl_Position = vec4(in_POSITION0, texture(height, vec2(0.0)).r); }\n",
       "sampler \"height\": textures can be sampled in the pixel stage only"},
      {ShaderStage::Vertex, "in vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n",
       "vertex input \"in_Position\" must be named in_<SEMANTIC><index> (for example in_POSITION0), SEMANTIC one of "
       "POSITION, COLOR, NORMAL, TEXCOORD, BLENDWEIGHT, BLENDINDICES, PSIZE, TANGENT, BINORMAL, TESSFACTOR, POSITIONT, FOG"},
      // The log's lines are the source file's own.
      {ShaderStage::Pixel, "out vec4 c;\nvoid main() { c = undefinedThing; }\n",
       "does not compile:\nERROR: 0:2: 'undefinedThing' : undeclared identifier \n"},
  };
  for (const auto& c : cases) {
    ShaderPartInfo part;
    std::string error;
    EXPECT_FALSE(CompileShaderPart(c.stage, c.source, &part, &error)) << c.source;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(ShaderCompiler, ShaderNamesTheFailingStageAndRefusesABlockSharedByBothStages) {
  // Both stages are valid by themselves and declare the same Globals block, so the refusal can
  // come only from looking at the two together.
  const std::string vertex = "in vec3 in_POSITION0;\nlayout(std140) uniform Globals { vec4 a; };\n"
                             "void main() { gl_Position = vec4(in_POSITION0, 1.0) + a; }\n";
  const std::string pixel = "layout(std140) uniform Globals { vec4 a; };\nout vec4 c;\nvoid main() { c = a; }\n";
  datapack::ShaderInfo shader;
  shader.name = "glow";
  std::string error;
  EXPECT_FALSE(datapack::CompileShader(vertex, pixel, &shader, &error));
  EXPECT_EQ(error, "shader \"glow\": uniform block \"Globals\" is declared in both stages; give each stage blocks of its own");
  // The vertex source is the good one from above, so the message must name the pixel stage.
  EXPECT_FALSE(datapack::CompileShader(vertex, "void main() { nothing(); }", &shader, &error));
  EXPECT_EQ(error.rfind("shader \"glow\", pixel stage: does not compile:\nERROR: 0:1: 'nothing'", 0), 0u) << error;
  // The same ShaderInfo went through both failed calls, and the vertex stage compiled, yet no
  // vertex part may be left in it: a failure must not hand back half a shader.
  EXPECT_FALSE(shader.vertex.has_value());
}

}  // namespace shader_compiler_test
}  // namespace
