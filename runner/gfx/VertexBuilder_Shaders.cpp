// The built-in shader sources.
#include "gfx/VertexBuilder_Shaders.h"

#include "platform/gpu_attributes.h"

// Assembles the GLSL text of four vertex and pixel shader pairs at compile time, by joining shared
// macro text with one short body per shader, and hands a pair out by index. The vertex text
// declares the matrix and material blocks and the outputs v_colour, v_uv and v_fog; the pixel text
// takes these in and passes its colour through Finish. Each pair has two pixel variants that
// differ in their Finish. The names in the arrays here must stay spelled as the GLSL declares
// them, since text and arrays are joined by name alone.
const char* const kBuiltInVertexBlocks[3] = {"ModelViewProjectionConstantBuffer", "MaterialConstantBuffer",
                                             "LightingConstantBuffer"};
// Only the variants built on PIXEL_BLOCKS declare this block; the plain ones have no uniform
// block.
const char* const kBuiltInPixelBlocks[1] = {"PixelMaterialConstantBuffer"};
// The textured pixel shaders declare this sampler; the colour ones have none.
const char* const kBuiltInSamplers[1] = {"simpleTexture"};

namespace {

// The matrices are declared row_major and used as p * M, with the point as a row vector, so a
// translation sits in the fourth row. Changing either the layout or the multiplication order alone
// would transpose every transform. FogFactor is linear in view depth: with fogstart 100 and
// rcpfogrange 0.01, depth 150 gives 0.5. It is left unclamped so that it interpolates correctly
// across a triangle; Finish clamps it per pixel.
#define VERTEX_BLOCKS                                                                                   \
  "layout(std140, row_major) uniform ModelViewProjectionConstantBuffer {\n"                             \
  "  mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat;\n"                                        \
  "} mvp;\n"                                                                                            \
  "layout(std140) uniform MaterialConstantBuffer {\n"                                                   \
  "  int lightingenable; int fogenable; float fogstart; float rcpfogrange;\n"                           \
  "} vmat;\n"                                                                                           \
  "out vec4 v_colour;\n"                                                                                \
  "out vec2 v_uv;\n"                                                                                    \
  "out float v_fog;\n"                                                                                  \
  "float FogFactor(vec4 p) {\n"                                                                         \
  "  return vmat.fogenable != 0 ? ((p * mvp.worldviewmat).z - vmat.fogstart) * vmat.rcpfogrange : 0.0;\n" \
  "}\n"

// Fog blends towards the fog colour by the (clamped) factor; the alpha test keeps a pixel only
// when its alpha is greater than the reference.
#define PIXEL_BLOCKS                                                                    \
  "layout(std140) uniform PixelMaterialConstantBuffer {\n"                              \
  "  int fogenable; float fogcol_r, fogcol_g, fogcol_b; int alphatestenable; float alpharef;\n" \
  "} pmat;\n"                                                                           \
  "in vec4 v_colour;\n"                                                                 \
  "in vec2 v_uv;\n"                                                                     \
  "in float v_fog;\n"                                                                   \
  "out vec4 fragColour;\n"                                                              \
  "vec4 Finish(vec4 c) {\n"                                                             \
  "  if (pmat.alphatestenable != 0 && !(c.a > pmat.alpharef)) discard;\n"               \
  "  if (pmat.fogenable != 0)\n"                                                        \
  "    c.rgb = mix(c.rgb, vec3(pmat.fogcol_r, pmat.fogcol_g, pmat.fogcol_b), clamp(v_fog, 0.0, 1.0));\n" \
  "  return c;\n"                                                                       \
  "}\n"

// The body reads in_POSITION0 and in_COLOR0, so GPU_ATTRIBUTE has to produce exactly those names
// from semantic and index. v_uv has no source in this format and is set to zero so that the shared
// output is still defined.
constexpr const char* kColourVertex = VERTEX_BLOCKS
    "in vec3 " GPU_ATTRIBUTE("POSITION", 0) ";\n"
    "in vec4 " GPU_ATTRIBUTE("COLOR", 0) ";\n"
    "void main() {\n"
    "  vec4 p = vec4(in_POSITION0, 1.0);\n"
    "  gl_Position = p * mvp.worldviewprojmat;\n"
    "  v_colour = in_COLOR0;\n"
    "  v_uv = vec2(0.0);\n"
    "  v_fog = FogFactor(p);\n"
    "}\n";
// Declaration order need not follow memory order: the built-in layout of format 24 stores the
// texture coordinate first and the position last, and attributes are matched by semantic.
constexpr const char* kTexturedVertex = VERTEX_BLOCKS
    "in vec3 " GPU_ATTRIBUTE("POSITION", 0) ";\n"
    "in vec4 " GPU_ATTRIBUTE("COLOR", 0) ";\n"
    "in vec2 " GPU_ATTRIBUTE("TEXCOORD", 0) ";\n"
    "void main() {\n"
    "  vec4 p = vec4(in_POSITION0, 1.0);\n"
    "  gl_Position = p * mvp.worldviewprojmat;\n"
    "  v_colour = in_COLOR0;\n"
    "  v_uv = in_TEXCOORD0;\n"
    "  v_fog = FogFactor(p);\n"
    "}\n";
// The normal is read but feeds no output, so the result is the same as that of kTexturedVertex:
// with lighting off the vertex colour passes through unchanged.
constexpr const char* kFullVertex = VERTEX_BLOCKS
    "in vec3 " GPU_ATTRIBUTE("POSITION", 0) ";\n"
    "in vec3 " GPU_ATTRIBUTE("NORMAL", 0) ";\n"
    "in vec4 " GPU_ATTRIBUTE("COLOR", 0) ";\n"
    "in vec2 " GPU_ATTRIBUTE("TEXCOORD", 0) ";\n"
    "void main() {\n"
    "  vec4 p = vec4(in_POSITION0, 1.0);\n"
    "  gl_Position = p * mvp.worldviewprojmat;\n"
    "  v_colour = in_COLOR0;\n"
    "  v_uv = in_TEXCOORD0;\n"
    "  v_fog = FogFactor(p);\n"
    "  vec3 unused = in_NORMAL0;\n"
    "}\n";
// Lights per vertex in world space. The normal gets w = 0 to drop the translation, and is
// normalised to undo scaling; a zero normal stays zero, which avoids a division by zero and leaves
// only the ambient term. posdir is a direction for dirlights and a position for pointlights, whose
// strength falls linearly: range 100 at distance 25 gives 0.75. A point light with range 0 adds
// nothing. The sum is capped at 1 before it scales the colour, and alpha comes from the vertex
// alone.
constexpr const char* kFullLitVertex = VERTEX_BLOCKS
    "struct Light { vec3 posdir; float range; vec4 diffusecol; };\n"
    "layout(std140) uniform LightingConstantBuffer {\n"
    "  vec4 ambientcol; Light dirlights[8]; Light pointlights[8];\n"
    "} lights;\n"
    "in vec3 " GPU_ATTRIBUTE("POSITION", 0) ";\n"
    "in vec3 " GPU_ATTRIBUTE("NORMAL", 0) ";\n"
    "in vec4 " GPU_ATTRIBUTE("COLOR", 0) ";\n"
    "in vec2 " GPU_ATTRIBUTE("TEXCOORD", 0) ";\n"
    "void main() {\n"
    "  vec4 p = vec4(in_POSITION0, 1.0);\n"
    "  gl_Position = p * mvp.worldviewprojmat;\n"
    "  vec3 n = (vec4(in_NORMAL0, 0.0) * mvp.worldmat).xyz;\n"
    "  float len = length(n);\n"
    "  n = len > 0.0 ? n / len : n;\n"
    "  vec3 wp = (p * mvp.worldmat).xyz;\n"
    "  vec4 sum = lights.ambientcol;\n"
    "  for (int i = 0; i < 8; ++i) {\n"
    "    sum += max(0.0, dot(n, -lights.dirlights[i].posdir)) * lights.dirlights[i].diffusecol;\n"
    "    vec3 l = lights.pointlights[i].posdir - wp;\n"
    "    float d = length(l);\n"
    "    float range = lights.pointlights[i].range;\n"
    "    if (d > 0.0 && range > 0.0)\n"
    "      sum += max(0.0, dot(n, l / d)) * max(0.0, 1.0 - d / range) * lights.pointlights[i].diffusecol;\n"
    "  }\n"
    "  v_colour = vec4(in_COLOR0.rgb * min(sum.rgb, vec3(1.0)), in_COLOR0.a);\n"
    "  v_uv = in_TEXCOORD0;\n"
    "  v_fog = FogFactor(p);\n"
    "}\n";

// The plain pixel shaders are the same with alpha test and fog both off: Finish returns its colour
// unchanged. With no discard in them, a rasteriser need not allow for pixels that drop out.
#define PIXEL_BLOCKS_PLAIN \
  "in vec4 v_colour;\n"    \
  "in vec2 v_uv;\n"        \
  "out vec4 fragColour;\n" \
  "vec4 Finish(vec4 c) { return c; }\n"

// Calls Finish, so it must follow one of the two pixel block macros, which define it.
#define COLOUR_PIXEL_MAIN "void main() { fragColour = Finish(v_colour); }\n"
#define TEXTURED_PIXEL_MAIN                  \
  "uniform sampler2D simpleTexture;\n"       \
  "void main() { fragColour = Finish(texture(simpleTexture, v_uv) * v_colour); }\n"

constexpr const char* kColourPixel = PIXEL_BLOCKS COLOUR_PIXEL_MAIN;
constexpr const char* kTexturedPixel = PIXEL_BLOCKS TEXTURED_PIXEL_MAIN;
// The plain variants do not declare v_fog although the vertex shaders write it; GLSL lets a vertex
// output go unread by the next stage.
constexpr const char* kColourPixelPlain = PIXEL_BLOCKS_PLAIN COLOUR_PIXEL_MAIN;
constexpr const char* kTexturedPixelPlain = PIXEL_BLOCKS_PLAIN TEXTURED_PIXEL_MAIN;

// Rows follow the order of BuiltInShaderPair, which is used as the index. The last three pairs
// share their pixel shaders because they differ only in the vertex stage.
constexpr BuiltInShaderSource kSources[kBuiltInShaderPairs] = {
    {kColourVertex, kColourPixel, kColourPixelPlain},
    {kTexturedVertex, kTexturedPixel, kTexturedPixelPlain},
    {kFullVertex, kTexturedPixel, kTexturedPixelPlain},
    {kFullLitVertex, kTexturedPixel, kTexturedPixelPlain},
};

}  // namespace

// The mask keeps the index within the table for any input: 4 wraps to 0 and -1 to 3. It works
// because the number of pairs is a power of two; a fifth pair would need another check.
const BuiltInShaderSource& BuiltInShader_Source(int32_t pair) { return kSources[pair & 3]; }
