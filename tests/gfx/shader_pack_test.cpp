// Shaders packed by the datapack command from GLSL files and loaded by the runner's SHDR reader:
// the reflection tables the packer computed come back field for field, and on llvmpipe a custom
// pixel shader draws a known pattern from its uniform block (a vec3 array packed by register, a
// 4 x 4 matrix transposed for type-1 shaders only, a float) and from a texture bound to its own
// sampler stage by script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "datapack/Command.h"
#include "datapack/ShaderCompiler.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx_builtins_fixture.h"
#include "library/struct_builtins_fixture.h"
#include "platform/gpu_device.h"
#include "render_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace shader_pack_test {

namespace fs = std::filesystem;
using script::Value;
using testing_core::ErrorOf;

// The fixture writes two GLSL files and a manifest to a temporary directory, runs the packer in
// this process and keeps the resulting file in image_; each test then sends those bytes through
// the normal chunk loading. One test compares the loaded tables with a direct compilation of the
// same sources and needs no device. The other creates an offscreen GL device first, then loads,
// sets uniforms through script calls, draws one quad and checks each pixel exactly. Teardown
// releases whatever part of this was reached.
#define FN(name) script::Function f_##name(#name)
FN(shader_set);
FN(shader_reset);
FN(shader_get_uniform);
FN(shader_get_sampler_index);
FN(shader_set_uniform_f);
FN(shader_set_uniform_f_array);
FN(shader_set_uniform_matrix_array);
FN(texture_set_stage);
#undef FN

// Eight columns make four bands of two pixels, one per array element or matrix column; ten rows
// hold the three zones of the pattern.
constexpr uint32_t kWidth = 8, kHeight = 10;

// Positions pass through unchanged as clip coordinates, so the drawing does not depend on the
// current matrices.
constexpr const char* kVertex = R"(in vec3 in_POSITION0;
in vec4 in_COLOR0;
out vec4 colour;
void main() { colour = in_COLOR0; gl_Position = vec4(in_POSITION0, 1.0); }
)";
// Rows 0-3: four bands of two columns, one per array element; rows 4-7: the matrix element
// m[column][row] at column 2 x column, row 4 + row, in red; rows 8-9: the extra texture's colour
// scaled.
constexpr const char* kPixel = R"(layout(std140) uniform Pattern {
  vec3 colours[4];
  mat4 m;
  float scale;
};
uniform sampler2D qv_BaseTexture;
uniform sampler2D extra;
in vec4 colour;
out vec4 fragColour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if (p.y < 4) fragColour = vec4(colours[p.x / 2], 1.0);
  else if (p.y < 8) fragColour = vec4(m[p.x / 2][p.y - 4], 0.0, 0.0, 1.0);
  else fragColour = vec4(texture(extra, vec2(0.5)).rgb * scale, 1.0) + 0.0 * texture(qv_BaseTexture, vec2(0.5));
}
)";

// The first entry gives no type and is expected to load as type 1. Both shaders use the same
// sources, so differences between them come from type and attributes alone. The null leaves them
// handles 0 and 1.
constexpr const char* kManifest = R"({
  "header": {"name": "shaders"},
  "shaders": [
    {"name": "pattern1", "vertex": "shaders/pattern.vsh", "pixel": "shaders/pattern.fsh", "attributes": ["in_POSITION0"]},
    null,
    {"name": "pattern0", "type": 0, "vertex": "shaders/pattern.vsh", "pixel": "shaders/pattern.fsh"}
  ]
})";

// Kept outside the fixture because the error handler is a plain function without a context
// argument. Messages are appended, so a failed load reports all it received since LoadPacked
// cleared the string.
std::string g_loadError;
void KeepLoadError(const char* message) { g_loadError += message; }

class ShaderPackTest : public testing_library::StructBuiltinsTest {
 protected:
  void Load() override {
    gfx_test::RegisterGfxBuiltins();
    testing_library::LoadLibraryScripts();
  }
  // A fatal failure in here skips the test body but still runs TearDown, which therefore has to
  // cope with members that were never filled.
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    dir_ = fs::temp_directory_path() / ("shader_pack_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "shaders");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the packer reads them. Binary mode keeps the line ends as they are, which
    // the exact source comparison in the table test relies on.
    std::ofstream(dir_ / "shaders/pattern.vsh", std::ios::binary) << kVertex;
    std::ofstream(dir_ / "shaders/pattern.fsh", std::ios::binary) << kPixel;
    std::ofstream(dir_ / "game.json", std::ios::binary) << kManifest;
    // Named strings, because argv keeps pointers into them until the command returns.
    const std::string out = (dir_ / "data.win").string(), in = (dir_ / "game.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = datapack::RunCommand(4, argv);
    // Ends the capture and drops the normal output; only the error text is kept, to explain a
    // nonzero exit code.
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0) << errors;
    std::ifstream file(out, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(file), {});
  }
  // Shaders, textures and the render state world go before the device they may have been created
  // on, then the view, its target, the device and finally the window. The null checks cover tests
  // that made no device or were skipped.
  void TearDown() override {
    Shader_FreeAll();
    GR_Texture_FreeAll();
    GameData_FreeLoadState();
    GameData_ResetChunkReaders();
    // Detaches KeepLoadError so that later loads elsewhere do not write into this file's string.
    GameData_SetLoadErrorHandler(nullptr);
    world_.reset();
    g_Display.deviceGeneration = 0;
    if (view_ != nullptr) view_->Release();
    if (target_ != nullptr) target_->Release();
    if (device_ != nullptr) device_->Release();
    window_.reset();
    fs::remove_all(dir_);
    StructBuiltinsTest::TearDown();
  }

  // Loads the packed file through the chunk dispatch with the SHDR reader installed.
  bool LoadPacked() {
    g_loadError.clear();
    GameData_SetLoadErrorHandler(KeepLoadError);
    // The reader must be in place before the chunks are processed. The second pass runs only if
    // the first accepted the file.
    Shader_InstallLoader();
    return GameData_FirstPass(image_.data(), image_.size()) && GameData_ProcessChunks(image_.data(), image_.size());
  }

  // A GL device drawing into a kWidth x kHeight target; false when there is none to be had.
  bool MakeGlDevice() {
    // On failure the window may already exist; TearDown resets it, so returning early is enough.
    window_ = std::make_unique<gpu_test::OffscreenWindow>(kWidth, kHeight);
    if (window_->window == nullptr) return false;
    int32_t level = 0;
    if (plat::Gpu_RealOps().createDevice(window_->window, plat::kGpuDriverHardware, 0, nullptr, 0, &device_, &level) !=
        plat::kGpuOk)
      return false;
    // Built on the new device, so it has to exist before the viewport and render state calls
    // below.
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.featureLevel = level;
    g_Display.deviceGeneration = 1;
    target_ = gpu_test::MakeTarget(device_, kWidth, kHeight);
    EXPECT_EQ(device_->CreateRenderTargetView(target_, 0, &view_), plat::kGpuOk);
    device_->OMSetRenderTargets(1, &view_, nullptr);
    GR_SetViewport(0, 0, kWidth, kHeight);
    // No depth buffer is bound, and with culling off the quad is drawn whichever way its triangles
    // wind. ApplyAll then passes on the states set here.
    g_RenderStateManager.SetRenderState(kRsZEnable, 0);
    g_RenderStateManager.SetRenderState(kRsCullMode, 0);
    g_RenderStateManager.ApplyAll();
    return true;
  }

  std::vector<uint8_t> DrawQuad() {
    const float black[4] = {0, 0, 0, 0};
    // Cleared to alpha 0, while each expected pixel has alpha 255, so a pixel the quad missed
    // cannot pass by accident.
    device_->ClearRenderTargetView(view_, black);
    // Mirrors the vertex format requested below: three floats and a packed colour, 16 bytes a
    // vertex and 96 for the six.
    struct V {
      float x, y, z;
      uint32_t colour;
    };
    const V quad[6] = {{-1, -1, 0, ~0u}, {-1, 1, 0, ~0u}, {1, -1, 0, ~0u}, {1, -1, 0, ~0u}, {-1, 1, 0, ~0u}, {1, 1, 0, ~0u}};
    void* room = VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 6);
    EXPECT_NE(room, nullptr);
    // The expectation above does not stop the function, so the copy needs its own guard against
    // null.
    if (room != nullptr) std::memcpy(room, quad, sizeof quad);
    // The vertices are only queued until this call; reading the target back without it would miss
    // the quad.
    VertexBuilder_Flush();
    return gpu_test::ReadBack(device_, target_);
  }

  fs::path dir_;
  std::vector<uint8_t> image_;
  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  plat::GpuDevice* device_ = nullptr;
  plat::GpuResource* target_ = nullptr;
  plat::GpuView* view_ = nullptr;
};

TEST_F(ShaderPackTest, PackedTablesComeBackAsTheCompilerReflectedThem) {
  // No device is passed, so this test also runs where no GL context can be had.
  world_ = std::make_unique<gfx_test::RenderStateWorld>();
  ASSERT_TRUE(LoadPacked()) << g_loadError;
  ASSERT_EQ(Shader_Count(), 2) << "the null entry takes no handle";
  datapack::ShaderPartInfo parts[2];
  std::string error;
  // Compiling the same sources directly gives the expected tables; any difference must then come
  // from writing or reading the file.
  ASSERT_TRUE(datapack::CompileShaderPart(datapack::ShaderStage::Vertex, kVertex, &parts[0], &error)) << error;
  ASSERT_TRUE(datapack::CompileShaderPart(datapack::ShaderStage::Pixel, kPixel, &parts[1], &error)) << error;
  for (int32_t h = 0; h < 2; ++h) {
    const ShaderEntry* e = Shader_Get(h);
    EXPECT_EQ(e->name, h == 0 ? "pattern1" : "pattern0");
    EXPECT_EQ(e->type, h == 0 ? 1 : 0);
    EXPECT_EQ(e->attributes, h == 0 ? std::vector<std::string>{"in_POSITION0"} : std::vector<std::string>{});
    // Stops here on a failed shader, since the parts read next are expected only in a good one.
    ASSERT_FALSE(e->hasError) << e->error;
    const ShaderPart* read[2] = {e->vertexPart, e->pixelPart};
    for (int32_t s = 0; s < 2; ++s) {
      const datapack::ShaderPartInfo& want = parts[s];
      const ShaderPart& got = *read[s];
      EXPECT_EQ(got.bytecode, want.source);
      // The sizes must match before the loop, which indexes both tables by the expected count.
      ASSERT_EQ(got.constantBuffers.size(), want.constantBuffers.size());
      for (size_t i = 0; i < want.constantBuffers.size(); ++i) {
        EXPECT_EQ(got.constantBuffers[i].name, want.constantBuffers[i].name);
        EXPECT_EQ(got.constantBuffers[i].slot, want.constantBuffers[i].slot);
        EXPECT_EQ(got.constantBuffers[i].size, want.constantBuffers[i].size);
      }
      ASSERT_EQ(got.variables.size(), want.variables.size());
      for (size_t i = 0; i < want.variables.size(); ++i) {
        const auto& g = got.variables[i];
        const auto& w = want.variables[i];
        EXPECT_EQ(g.name, w.name);
        // Compared as one list, so a failure prints all seven fields together with the variable's
        // name.
        EXPECT_EQ(std::vector<uint32_t>({g.buffer, g.offset, g.size, g.type, g.columns, g.rows, g.elements}),
                  std::vector<uint32_t>({w.buffer, w.offset, w.size, w.type, w.columns, w.rows, w.elements}))
            << w.name;
      }
      ASSERT_EQ(got.samplers.size(), want.samplers.size());
      for (size_t i = 0; i < want.samplers.size(); ++i) {
        EXPECT_EQ(got.samplers[i].name, want.samplers[i].name);
        EXPECT_EQ(got.samplers[i].slot, want.samplers[i].slot);
      }
      ASSERT_EQ(got.inputs.size(), want.inputs.size());
      for (size_t i = 0; i < want.inputs.size(); ++i) {
        EXPECT_EQ(got.inputs[i].semantic, want.inputs[i].semantic);
        EXPECT_EQ(got.inputs[i].index, want.inputs[i].index);
      }
    }
  }
  // What the scripts see of them.
  EXPECT_EQ(Call(f_shader_get_uniform, {0, "colours"}).ToInt32(), 0);
  // Uniform indices follow the block's order: colours 0, m 1 and scale 2.
  EXPECT_EQ(Call(f_shader_get_uniform, {0, "scale"}).ToInt32(), 2);
  EXPECT_EQ(Call(f_shader_get_sampler_index, {0, "qv_BaseTexture"}).ToInt32(), 0);
  // The samplers take slots in declaration order. The shader multiplies the base texture by 0.0,
  // so it is used without affecting the expected colours.
  EXPECT_EQ(Call(f_shader_get_sampler_index, {0, "extra"}).ToInt32(), 1);
  EXPECT_EQ(Shader_Get(0)->baseTextureSlot, 0);
}

TEST_F(ShaderPackTest, PackedPixelShaderDrawsItsPatternOnLlvmpipe) {
  if (!MakeGlDevice()) GTEST_SKIP() << "no OpenGL context on the offscreen driver";
  ASSERT_TRUE(LoadPacked()) << g_loadError;
  const uint8_t texel[4] = {200, 100, 50, 255};
  const int32_t texture = GR_Texture_CreateFromData(1, 1, texel, 4, kSurfaceRGBA8);
  ASSERT_GE(texture, 0);
  std::vector<Value> colours, matrix;
  // Twelve values in a flat list, three per element, while the block places each vec3 in its own
  // 16-byte register. Band 1 must read 70, 60, 200; a plain copy would start it one value late, at
  // 60, 200, 130.
  for (int32_t q = 0; q < 4; ++q)
    for (double c : {q * 60 + 10, q * 40 + 20, 250 - q * 50}) colours.push_back(c / 255.0);
  // Sixteen different reds from 8 to 248, so a misplaced matrix element is recognised by its
  // value.
  for (int32_t i = 0; i < 16; ++i) matrix.push_back((i * 16 + 8) / 255.0);
  auto list = [](const std::vector<Value>& values) {
    Value array = Array({});
    // Builds the script array one element at a time, growing it from empty.
    for (size_t i = 0; i < values.size(); ++i)
      Code_ArraySetElement(array.Raw(), const_cast<RValue*>(values[i].Raw()), nullptr, int32_t(i));
    return array;
  };
  // The type-1 shader is handle 0 and the type-0 shader handle 1. All uniforms are set again in
  // each round, because each shader keeps its own values.
  for (int32_t type : {1, 0}) {
    SCOPED_TRACE(type);
    const int32_t shader = type == 1 ? 0 : 1;
    Call(f_shader_set, {shader});
    const std::string raised = ErrorOf([&] {
      Call(f_shader_set_uniform_f_array, {Call(f_shader_get_uniform, {shader, "colours"}), list(colours)});
      Call(f_shader_set_uniform_matrix_array, {Call(f_shader_get_uniform, {shader, "m"}), list(matrix)});
      Call(f_shader_set_uniform_f, {Call(f_shader_get_uniform, {shader, "scale"}), 0.5});
      // The stage comes from the sampler lookup, so the texture lands on the slot of extra and not
      // on that of the base texture.
      Call(f_texture_set_stage, {Call(f_shader_get_sampler_index, {shader, "extra"}), texture});
    });
    ASSERT_EQ(raised, "");
    const std::vector<uint8_t> pixels = DrawQuad();
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);
    auto at = [&](uint32_t x, uint32_t y) {
      // Four bytes a pixel, row by row: pixel (3, 2) starts at (2 * 8 + 3) * 4 = 76.
      const uint8_t* p = &pixels[(size_t{y} * kWidth + x) * 4];
      return std::vector<int32_t>{p[0], p[1], p[2], p[3]};
    };
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        std::vector<int32_t> want;
        const int32_t q = int32_t(x / 2);
        if (y < 4) {
          want = {q * 60 + 10, q * 40 + 20, 250 - q * 50, 255};
        } else if (y < 8) {
          // m[column q][row r]: the given matrix's element (r, q) when transposed, (q, r) as given.
          const int32_t r = int32_t(y) - 4;
          // At pixel (2, 6), q is 1 and r is 2. Type 1 expects element 2 * 4 + 1 = 9, a red of
          // 152; type 0 expects 1 * 4 + 2 = 6, a red of 104.
          const int32_t i = type == 1 ? r * 4 + q : q * 4 + r;
          want = {i * 16 + 8, 0, 0, 255};
        } else {
          // The texel 200, 100, 50 times the scale of 0.5.
          want = {100, 50, 25, 255};
        }
        // No tolerance is needed: each input was a whole number over 255, which an 8-bit channel
        // stores as that number.
        EXPECT_EQ(at(x, y), want) << "pixel " << x << ", " << y;
      }
    }
  }
  Call(f_shader_reset, {});
  // Problems reported only as console text would not raise a script error, so the console must be
  // empty too.
  EXPECT_EQ(world_->console.text, "");
}

}  // namespace shader_pack_test
}  // namespace
