// ShaderCompiler: GLSL stages compiled with glslang and reflected into SHDR part tables.
#include "datapack/ShaderCompiler.h"

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace datapack {

namespace {

// The device's limits per stage: constant-buffer slots and sampler slots.
constexpr size_t kMaxConstantBuffers = 14;
constexpr size_t kMaxSamplers = 16;
constexpr const char* kBaseTexture = "qv_BaseTexture";
// The #line directive restarts the numbering after the added line, so the compiler's log counts
// lines as they stand in the caller's source.
constexpr const char* kDefaultVersion = "#version 330 core\n#line 1\n";
// Semantics of the vertex formats, spelt as the runner names its attributes.
constexpr const char* kSemantics[] = {"POSITION", "COLOR",      "NORMAL",    "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                      "PSIZE",    "TANGENT",    "BINORMAL",  "TESSFACTOR", "POSITIONT", "FOG"};

// The function-local static runs glslang's process-wide setup on the first call; later calls, from
// other threads too, find it done.
void InitialiseOnce() {
  static const bool done = [] { return glslang::InitializeProcess(); }();
  (void)done;
}

// The log of a failed compile without its trailing blank lines.
std::string Log(const char* text) {
  // A null log becomes an empty string, since building a std::string from a null pointer is
  // undefined.
  std::string log = text != nullptr ? text : "";
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  return log;
}

// Returns false so that a failed check can store its reason and leave in one statement; error may
// be null.
bool Refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Accepts the name plain or behind the "sampler__" prefix, so that ReflectUniforms puts either
// spelling first.
bool IsBaseTexture(const std::string& name) { return name == kBaseTexture || name == std::string("sampler__") + kBaseTexture; }

// Bytes one element occupies from its offset: std140 keeps each matrix column (row, when
// row-major) in a 16-byte register; only the last one's tail is not part of the value.
uint32_t ElementBytes(const glslang::TType& t) {
  // For example a mat4 gives 3 * 16 + 16 = 64 and a mat3 2 * 16 + 12 = 44. A mat2x3 (two columns,
  // three rows) gives 16 + 12 = 28, or 2 * 16 + 8 = 40 when row-major.
  if (t.isMatrix()) {
    const bool rowMajor = t.getQualifier().layoutMatrix == glslang::ElmRowMajor;
    const uint32_t vectors = uint32_t(rowMajor ? t.getMatrixRows() : t.getMatrixCols());
    const uint32_t length = uint32_t(rowMajor ? t.getMatrixCols() : t.getMatrixRows());
    return (vectors - 1) * 16 + length * 4;
  }
  // A scalar counts as a vector of one. The factor 4 holds because TypeCode has already refused
  // types other than float, int, uint and bool.
  return uint32_t(t.getVectorSize()) * 4;
}

// On false *code is left as it was; structs, doubles and samplers end there.
bool TypeCode(const glslang::TType& t, uint32_t* code) {
  switch (t.getBasicType()) {
    case glslang::EbtFloat: *code = t.isMatrix() ? kShaderVarMatrix : kShaderVarFloat; return true;
    case glslang::EbtInt: *code = kShaderVarInt; return true;
    case glslang::EbtUint: *code = kShaderVarUint; return true;
    case glslang::EbtBool: *code = kShaderVarBool; return true;
    default: return false;
  }
}

// The slot of a buffer is its index in the reflection, and ReflectUniforms stores that same index
// as a variable's buffer, so this table must keep the reflection's order. As for sizes, a block
// whose last member ends at byte 68 gets 80, and one ending at 64 stays at 64.
bool ReflectBlocks(const glslang::TProgram& program, ShaderPartInfo* part, std::string* error) {
  const int blocks = program.getNumUniformBlocks();
  if (size_t(blocks) > kMaxConstantBuffers)
    return Refuse(error, std::to_string(blocks) + " uniform blocks, more than the " + std::to_string(kMaxConstantBuffers) +
                             " a stage can bind");
  for (int i = 0; i < blocks; ++i) {
    const glslang::TObjectReflection& b = program.getUniformBlock(i);
    if (b.name.find('[') != std::string::npos) return Refuse(error, "uniform block \"" + b.name + "\": arrays of blocks are not supported");
    // Without std140 the member offsets are left to each GL implementation, so offsets computed
    // here could differ from those used when drawing.
    if (b.getType() == nullptr || b.getType()->getQualifier().layoutPacking != glslang::ElpStd140)
      return Refuse(error, "uniform block \"" + b.name + "\" must be declared layout(std140)");
    // std140 rounds a block up to a whole register; the reflection gives the end of its last member.
    part->constantBuffers.push_back({b.name, uint32_t(i), (uint32_t(b.size) + 15) / 16 * 16});
  }
  return true;
}

// Sorts the reflected uniforms into two tables: those outside blocks must be samplers, and block
// members become variables with their place in the buffer.
bool ReflectUniforms(const glslang::TProgram& program, ShaderStage stage, ShaderPartInfo* part, std::string* error) {
  std::vector<ShaderPartInfo::Sampler> samplers;
  for (int i = 0; i < program.getNumUniformVariables(); ++i) {
    const glslang::TObjectReflection& u = program.getUniform(i);
    const glslang::TType& t = *u.getType();
    // A negative index marks a uniform outside any block. A plain value there has no constant
    // buffer to be written to.
    if (u.index < 0) {
      if (t.getBasicType() != glslang::EbtSampler)
        return Refuse(error, "uniform \"" + u.name + "\" must be declared in a layout(std140) uniform block");
      const glslang::TSampler& s = t.getSampler();
      if (t.isArray() || !s.isCombined() || s.dim != glslang::Esd2D || s.arrayed || s.shadow || s.ms ||
          s.type != glslang::EbtFloat)
        return Refuse(error, "sampler \"" + u.name + "\" must be a single sampler2D");
      // Texture stages bind to the pixel stage only: a vertex-stage sampler would never see its texture.
      if (stage == ShaderStage::Vertex)
        return Refuse(error, "sampler \"" + u.name + "\": textures can be sampled in the pixel stage only");
      // The slot 0 is provisional; the real one depends on the sorted order and is set after the
      // loop.
      samplers.push_back({u.name, 0});
      continue;
    }
    const std::string& block = program.getUniformBlock(u.index).name;
    std::string name = u.name;
    // A member "Light.colour" of block "Light" becomes "colour", while a name without that prefix
    // stays whole. The length test makes sure that something is left after the dot.
    if (name.size() > block.size() + 1 && name.compare(0, block.size() + 1, block + ".") == 0) name.erase(0, block.size() + 1);
    ShaderPartInfo::Variable v;
    v.name = name;
    v.buffer = uint32_t(u.index);
    v.offset = uint32_t(u.offset);
    if (!TypeCode(t, &v.type)) return Refuse(error, "uniform \"" + name + "\" has a type the runner cannot set");
    // A vec3 is stored as 3 columns by 1 row, a scalar as 1 by 1.
    v.columns = uint32_t(t.isMatrix() ? t.getMatrixCols() : t.getVectorSize());
    v.rows = uint32_t(t.isMatrix() ? t.getMatrixRows() : 1);
    // 0 means "not an array", which keeps an array of one element (1) distinct from a single
    // value.
    v.elements = t.isArray() ? uint32_t(std::max(t.getOuterArraySize(), 1)) : 0;
    const uint32_t element = ElementBytes(t);
    // The stride counts between elements but not after the last. A float[4] with the std140 stride
    // of 16 takes 3 * 16 + 4 = 52 bytes, not 64.
    v.size = v.elements > 1 ? (v.elements - 1) * uint32_t(u.arrayStride) + element : element;
    part->variables.push_back(std::move(v));
  }
  if (samplers.size() > kMaxSamplers)
    return Refuse(error, std::to_string(samplers.size()) + " samplers, more than the " + std::to_string(kMaxSamplers) +
                             " a stage can bind");
  // The base texture goes first and the rest by name, so slots do not depend on the order of
  // declaration: "zeta", "qv_BaseTexture", "alpha" get the slots 2, 0 and 1.
  std::sort(samplers.begin(), samplers.end(), [](const auto& a, const auto& b) {
    const bool baseA = IsBaseTexture(a.name), baseB = IsBaseTexture(b.name);
    return baseA != baseB ? baseA : a.name < b.name;
  });
  for (size_t i = 0; i < samplers.size(); ++i) samplers[i].slot = uint32_t(i);
  part->samplers = std::move(samplers);
  return true;
}

// "in_<SEMANTIC><index>" into its semantic and index.
bool ParseInput(const std::string& name, ShaderPartInfo::Input* in) {
  if (name.rfind("in_", 0) != 0) return false;
  // Walks back over the trailing digits, stopping after "in_". For "in_TEXCOORD1" digits ends at
  // 11, which leaves "TEXCOORD" and the index 1.
  size_t digits = name.size();
  while (digits > 3 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  // The index is required and has at most two digits, so "in_COLOR" is refused and std::stoul
  // below cannot fail or overflow.
  if (digits == name.size() || name.size() - digits > 2) return false;
  const std::string semantic = name.substr(3, digits - 3);
  // The match is exact and case-sensitive: "in_position0" is refused.
  for (const char* s : kSemantics) {
    if (semantic == s) {
      in->semantic = semantic;
      in->index = uint32_t(std::stoul(name.substr(digits)));
      return true;
    }
  }
  return false;
}

// Called for the vertex stage alone, as the pixel stage's inputs come from the vertex stage and
// follow no naming rule here.
bool ReflectInputs(const glslang::TProgram& program, ShaderPartInfo* part, std::string* error) {
  for (int i = 0; i < program.getNumPipeInputs(); ++i) {
    const std::string& name = program.getPipeInput(i).name;
    if (name.rfind("gl_", 0) == 0) continue;  // built-in inputs (gl_VertexID, ...)
    ShaderPartInfo::Input in;
    if (!ParseInput(name, &in)) {
      std::string known;
      for (const char* s : kSemantics) known += std::string(known.empty() ? "" : ", ") + s;
      return Refuse(error, "vertex input \"" + name + "\" must be named in_<SEMANTIC><index> (for example in_POSITION0), "
                           "SEMANTIC one of " + known);
    }
    part->inputs.push_back(std::move(in));
  }
  return true;
}

}  // namespace

// Parses, links, then reflects, since the tables can be read only from a linked program. On
// failure *part may be partly filled and must not be used.
bool CompileShaderPart(ShaderStage stage, const std::string& source, ShaderPartInfo* part, std::string* error) {
  InitialiseOnce();
  *part = ShaderPartInfo{};
  // The rfind from position 0 is a prefix test, so a #version line counts when it opens the source
  // at its first character.
  const std::string text = source.rfind("#version", 0) == 0 ? source : kDefaultVersion + source;
  // Declared before the program and therefore destroyed after it, as glslang requires of shaders
  // added to a program.
  glslang::TShader shader(stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment);
  // glslang keeps these pointers rather than copying the text, so text and both arrays must live
  // until parse has run.
  const char* strings[] = {text.c_str()};
  const int lengths[] = {int(text.size())};
  shader.setStringsWithLengths(strings, lengths, 1);
  if (!shader.parse(GetDefaultResources(), 330, false, EShMsgDefault))
    return Refuse(error, "does not compile:\n" + Log(shader.getInfoLog()));
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(EShMsgDefault)) return Refuse(error, "does not link:\n" + Log(program.getInfoLog()));
  // Every member of a block is listed, used or not: the block's layout is fixed by all of them.
  if (!program.buildReflection(EShReflectionAllBlockVariables)) return Refuse(error, "reflection failed");
  // The blocks are checked first, so the variables are computed from blocks known to be std140 and
  // not arrays.
  if (!ReflectBlocks(program, part, error) || !ReflectUniforms(program, stage, part, error)) return false;
  if (stage == ShaderStage::Vertex && !ReflectInputs(program, part, error)) return false;
  // The source is kept as it was given, without the version line that may have been added for
  // compiling.
  part->source = source;
  return true;
}

// The shader's name must already be set, as the errors quote it. Both stages are built in locals
// and moved in after the last check, so a failure leaves *shader untouched.
bool CompileShader(const std::string& vertexSource, const std::string& pixelSource, ShaderInfo* shader,
                   std::string* error) {
  const std::string who = "shader \"" + shader->name + "\"";
  ShaderPartInfo vertex, pixel;
  std::string why;
  if (!CompileShaderPart(ShaderStage::Vertex, vertexSource, &vertex, &why))
    return Refuse(error, who + ", vertex stage: " + why);
  if (!CompileShaderPart(ShaderStage::Pixel, pixelSource, &pixel, &why)) return Refuse(error, who + ", pixel stage: " + why);
  // One program holds both stages: a block of one name would be a single block there, bound to
  // one stage's buffer while the other stage's values went to a buffer nothing reads.
  for (const auto& v : vertex.constantBuffers)
    for (const auto& p : pixel.constantBuffers)
      if (v.name == p.name)
        return Refuse(error, who + ": uniform block \"" + v.name +
                                 "\" is declared in both stages; give each stage blocks of its own");
  shader->vertex = std::move(vertex);
  shader->pixel = std::move(pixel);
  // WriteShaders stores a message in place of an absent part; with both parts present, earlier
  // messages no longer apply.
  shader->vertexMessage.reset();
  shader->pixelMessage.reset();
  return true;
}

}  // namespace datapack
