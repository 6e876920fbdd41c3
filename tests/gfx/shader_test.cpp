// User shaders: uniform packing (arrays by register, type-1 matrix transpose, too little / too
// much data), lookups with the compiler's underscore, the pending shader taking uniforms before
// any draw, lone-part and compile failures reported when the shader becomes current, and the
// part blob reader refusing tables outside the blob.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/error_fixture.h"
#include "gfx/Shader.h"
#include "render_fixture.h"

namespace {

using testing_core::ErrorOf;

// Each part has exactly one buffer, cb0 in slot 0. The source can be any text, as these programs
// are made over the null device.
ShaderPart MakePart(std::vector<ShaderPart::Variable> vars, uint32_t cbSize, const char* source) {
  ShaderPart part;
  part.constantBuffers.push_back({"cb0", 0, cbSize});
  part.variables = std::move(vars);
  part.bytecode = source;
  return part;
}

// Redirects the output console for one test. Members are built in order, so savedOut is read once
// world exists, and the destructor restores it while world is still alive. Declared first in a
// test, it outlives the entries made after it.
struct ShaderWorld {
  gfx_test::RenderStateWorld world;
  tagIConsole* savedOut = OutputConsole;
  testing_core::CaptureConsole out;
  ShaderWorld() {
    testing_core::ResetErrorState();
    OutputConsole = &out;
  }
  ~ShaderWorld() {
    ShaderProgram_FreeAll();
    OutputConsole = savedOut;
  }
};

// An entry with a program over the null device.
std::unique_ptr<ShaderEntry> MakeEntry(const ShaderPart& vertex, const ShaderPart& pixel, int32_t type = 0) {
  // The entry keeps the addresses of the caller's parts, so both must outlive it; a rebuild after
  // a device reset reads them again.
  auto e = std::make_unique<ShaderEntry>();
  e->name = "sh";
  e->type = type;
  e->vertexPart = &vertex;
  e->pixelPart = &pixel;
  e->hasVertex = e->hasPixel = true;
  Shader_Prepare(e.get());
  return e;
}

// Reads the CPU copy of a constant buffer, so no device is needed to see what was packed. The
// index counts the vertex part's buffers first, then the pixel part's. The pointer is good only
// while the program keeps that buffer.
const float* Floats(const ShaderEntry& e, uint32_t buffer) {
  return reinterpret_cast<const float*>(ShaderProgram_Get(e.program)->constantBuffers[buffer].copy.data());
}

// A register holds four floats, and each array element starts a new one. The 60 bytes of v are
// therefore three full registers and the 12 bytes of the last float3, and s takes 16 + 4 = 20.
TEST(Shader, ArrayUniformsTakeOneRegisterPerElement) {
  ShaderWorld w;
  // float3 v[4] (60 bytes) at 0, float s[2] at 64.
  const ShaderPart vertex = MakePart({{"_v", 0, 0, 60, 3, 3, 1, 4}, {"s", 0, 64, 20, 3, 1, 1, 2}}, 96, "vs");
  const ShaderPart pixel = MakePart({}, 16, "ps");
  auto e = MakeEntry(vertex, pixel);
  ASSERT_GE(e->program, 0);
  Shader_SetPending(e.get());
  const int32_t v = Shader_GetUniformIndex(e.get(), "v");
  ASSERT_EQ(v, 0) << "the compiler's leading underscore is looked through";
  float twelve[12];
  for (int32_t i = 0; i < 12; ++i) twelve[i] = static_cast<float>(i + 1);
  // Twelve packed floats fill four elements: element 1 is 4, 5, 6 and lands at cb[4] to cb[6],
  // while cb[3] stays unused padding.
  Shader_SetUniformFArray(v, 12, twelve);
  const float* cb = Floats(*e, 0);
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(cb[i * 4 + k], twelve[i * 3 + k]) << i << "," << k;
  EXPECT_EQ(cb[3], 0.0f);
  EXPECT_EQ(Shader_Current(), e.get()) << "the pending shader was applied first";

  float fifteen[15] = {};
  // The 60 bytes passed equal v's size in the buffer, yet are too much: the padding is not part of
  // the data, so v takes 4 * 3 floats, 48 bytes.
  EXPECT_FALSE(ShaderProgram_SetUniformData(ShaderProgram_Get(e->program), 0, v, fifteen, sizeof fifteen));
  EXPECT_NE(w.out.text.find("Trying to set too much data for shader uniform _v..."), std::string::npos);
  EXPECT_EQ(cb[0], 1.0f) << "values kept";
  Shader_SetUniformFArray(v, 0, fifteen);
  EXPECT_NE(w.out.text.find("Trying to set too little data for shader uniform _v..."), std::string::npos);

  const int32_t s = Shader_GetUniformIndex(e.get(), "s");
  const float two[2] = {7, 8};
  // s begins at byte 64, which is float 16, and its second element one register later, at float
  // 20.
  Shader_SetUniformFArray(s, 2, two);
  EXPECT_EQ(cb[16], 7.0f);
  EXPECT_EQ(cb[20], 8.0f);
  // Three floats are 12 bytes, fewer than the 20 that s spans, so it is the element count of 2
  // that refuses them. Here the refusal is a raised error, not a console line.
  EXPECT_EQ(ErrorOf([&] { Shader_SetUniformFArray(s, 3, fifteen); }),
            "shader_set_uniform_f_array: Array too large for shader");
  EXPECT_EQ(Shader_GetUniformIndex(e.get(), "missing"), -1);
  // Handles out of range answer false, including the -1 that a failed lookup returns, so a script
  // may pass that on unchecked.
  EXPECT_FALSE(Shader_SetUniformF(99, 1, two));
  EXPECT_FALSE(Shader_SetUniformF(-1, 1, two));
}

TEST(Shader, MatricesAreTransposedForTypeOneOnly) {
  ShaderWorld w;
  const ShaderPart vertex = MakePart({{"m", 0, 0, 64, 5, 4, 4, 0}}, 64, "vs");
  const ShaderPart pixel = MakePart({}, 16, "ps");
  float m[16];
  // Each element holds its own index, so a swap shows: cb[1] is 1 for type 0 and 4, taken from
  // m[4], for type 1.
  for (int32_t i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
  for (int32_t type : {0, 1}) {
    auto e = MakeEntry(vertex, pixel, type);
    Shader_SetPending(e.get());
    Shader_SetUniformMatrices(0, 1, m);
    const float* cb = Floats(*e, 0);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(cb[r * 4 + c], type == 1 ? m[c * 4 + r] : m[r * 4 + c]) << type;
    // The entry is destroyed at the end of each pass, so it must stop being the current shader
    // first.
    Shader_ResetState();
  }
}

TEST(Shader, LonePartMessageIsRaisedWhenTheShaderBecomesCurrent) {
  ShaderWorld w;
  // The entry has a vertex stage with a stored message but no part to build from, so that message
  // becomes its error, with stage 0.
  ShaderEntry e;
  e.name = "broken";
  e.hasVertex = true;
  e.vertexMessage = "error X3000: syntax error";
  EXPECT_FALSE(Shader_Prepare(&e));
  EXPECT_TRUE(e.hasError);
  EXPECT_EQ(e.errorStage, 0);
  EXPECT_EQ(e.error, "error X3000: syntax error");
  Shader_SetPending(&e);
  const std::string error = ErrorOf([] { Shader_Apply(); });
  EXPECT_NE(error.find("broken"), std::string::npos);
  EXPECT_NE(error.find("error X3000: syntax error"), std::string::npos);
  // e dies before w does, so the state has to let go of it here.
  Shader_ResetState();
}

TEST(Shader, PartBlobWithTablesOutsideIsRefused) {
  // Header, one constant buffer at 52, its name at 72, source at 80.
  std::vector<uint8_t> blob(96, 0);
  auto put = [&](uint32_t at, uint32_t v) { std::memcpy(blob.data() + at, &v, 4); };
  // The word at 4 is the number of constant buffers, the one at 28 the offset of their table and
  // the one at 48 the offset of the source.
  put(4, 1), put(24, 10), put(28, 52), put(48, 80);
  // The table's entry takes the 20 bytes from 52 to 71: name offset at 52, slot at 56, size at 68.
  put(52, 72), put(56, 2), put(68, 32);
  std::memcpy(blob.data() + 72, "cbuf", 5);
  std::memcpy(blob.data() + 80, "void main", 9);
  ShaderPart part;
  ASSERT_TRUE(ShaderPart_Read(blob.data(), 96, &part));
  ASSERT_EQ(part.constantBuffers.size(), 1u);
  EXPECT_EQ(part.constantBuffers[0].name, "cbuf");
  EXPECT_EQ(part.constantBuffers[0].slot, 2u);
  EXPECT_EQ(part.constantBuffers[0].size, 32u);
  EXPECT_EQ(part.bytecode, "void main");
  // Each call changes one word in a fresh copy of the good blob, so a refusal can only be due to
  // that word.
  auto refused = [&](uint32_t at, uint32_t v) {
    std::vector<uint8_t> copy = blob;
    std::memcpy(copy.data() + at, &v, 4);
    ShaderPart p;
    return !ShaderPart_Read(copy.data(), 96, &p);
  };
  EXPECT_TRUE(refused(4, 0x10000000)) << "count past the blob";
  EXPECT_TRUE(refused(28, 90)) << "table past the blob";
  EXPECT_TRUE(refused(48, 0xFFFFFFF0)) << "source past the blob";
  EXPECT_TRUE(refused(52, 500)) << "name past the blob";
  // The blob itself is the good one; only the length given is short, and 40 ends before the source
  // offset at 48.
  EXPECT_FALSE(ShaderPart_Read(blob.data(), 40, &part)) << "short header";
}

}  // namespace

namespace {

TEST(Shader, DeviceResetRebuildsProgramsFromTheirParts) {
  ShaderWorld w;
  const ShaderPart vertex = MakePart({{"v", 0, 0, 16, 3, 4, 1, 0}}, 16, "vs");
  const ShaderPart pixel = MakePart({{"p", 0, 0, 16, 3, 4, 1, 0}}, 16, "ps");
  auto e = MakeEntry(vertex, pixel);
  // The pointer is held across release and rebuild: the program object stays in place and only its
  // contents go and come back.
  ShaderProgram* p = ShaderProgram_Get(e->program);
  ShaderProgram_ReleaseAll();
  EXPECT_EQ(p->vertexShader, nullptr);
  EXPECT_TRUE(p->uniforms.empty());
  ShaderProgram_RecreateAll();
  // The second call finds the programs already built and must not add to them: the counts of two
  // buffers and two uniforms below would otherwise double.
  ShaderProgram_RecreateAll();
  EXPECT_NE(p->vertexShader, nullptr);
  ASSERT_EQ(p->constantBuffers.size(), 2u);
  EXPECT_TRUE(p->constantBuffers[1].pixel);
  ASSERT_EQ(p->uniforms.size(), 2u);
  EXPECT_EQ(p->uniforms[1].buffer, 1u) << "pixel variables count after the vertex buffers";
}

}  // namespace
