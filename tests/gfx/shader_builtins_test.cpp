// The shader builtins called by index as compiled scripts call them, over a SHDR chunk written
// by the datapack library: handles counting only present entries, type-1 records with their
// extension words, selection and the pending shader, uniform setters and their exact errors,
// and damaged records refused at load.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/Buffer_Manager.h"
#include "data/GameData_Image.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx_builtins_fixture.h"
#include "library/struct_builtins_fixture.h"
#include "render_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// Each test builds a small data file in memory, passes its SHDR chunk to Shader_Load and then
// drives the loaded shader table through script function objects, with Call as the entry point.
// Results are read back from the C++ side: the table entries, the render state's bound textures
// and the in-memory copies of the constant buffers, so nothing is drawn. Order matters throughout:
// shaders must be loaded before a handle is used, and a shader must be set before the uniform
// setters, because those carry no shader handle and write to the current one.
#define FN(name) script::Function f_##name(#name)
FN(shader_set);
FN(shader_reset);
FN(shader_current);
FN(shader_get_name);
FN(shader_is_compiled);
FN(shaders_are_supported);
FN(shader_get_uniform);
FN(shader_get_sampler_index);
FN(shader_set_uniform_f);
FN(shader_set_uniform_i);
FN(shader_set_uniform_f_array);
FN(shader_set_uniform_i_array);
FN(shader_set_uniform_f_buffer);
FN(shader_set_uniform_matrix);
FN(shader_set_uniform_matrix_array);
FN(buffer_create);
FN(texture_set_stage);
FN(texture_get_texel_width);
FN(texture_get_texel_height);
FN(matrix_set);
#undef FN

// Gives a part one constant buffer, one sampler and one input. The sampler sits at slot 3 rather
// than 0, so a slot that was really read from the record cannot be confused with a zero default.
datapack::ShaderPartInfo Part(std::vector<datapack::ShaderPartInfo::Variable> vars, uint32_t cbSize) {
  datapack::ShaderPartInfo p;
  p.constantBuffers.push_back({"cb0", 0, cbSize});
  p.variables = std::move(vars);
  p.samplers.push_back({"sampler__qv_BaseTexture", 3});
  p.inputs.push_back({"POSITION", 0});
  p.source = "void main() {}";
  return p;
}

// Both parts of the shader are filled in, so it loads as compiled; type and extended vary the
// record's form without changing the uniforms.
datapack::ShaderInfo Good(const char* name, uint32_t type = 1, bool extended = true) {
  datapack::ShaderInfo s;
  s.name = name;
  s.type = type;
  s.extended = extended;
  s.attributes = {"in_Position"};
  // Byte layout of the buffer: _colour takes 0 to 15, m 16 to 79 and f 80 to 99. The two elements
  // of f start one 16-byte register apart, at 80 and 96, which is why two floats have size 20. The
  // end at 100 rounds up to whole registers, giving 112.
  s.vertex = Part({{"_colour", 0, 0, 16, 3, 4, 1, 0}, {"m", 0, 16, 64, 5, 4, 4, 0}, {"f", 0, 80, 20, 3, 1, 1, 2}}, 112);
  s.pixel = Part({{"tint", 0, 0, 16, 3, 4, 1, 0}}, 16);  // a buffer is as large as its variables reach
  return s;
}

class ShaderBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  void Load() override {
    gfx_test::RegisterGfxBuiltins();
    testing_library::LoadLibraryScripts();
  }
  // The page entries registered by the texture test are locals of its body, already gone by now,
  // so their addresses must be dropped here before another test can look one up. The base fixture
  // goes last.
  void TearDown() override {
    Shader_FreeAll();
    GR_Texture_ClearPageEntries();
    GR_Texture_FreeAll();
    StructBuiltinsTest::TearDown();
  }

  // Builds a file from the entries, lets damage alter its bytes, and loads only the SHDR chunk.
  // True means that the loader accepted it and also counted no load error; the count is cleared
  // first, so errors from an earlier call do not leak in.
  bool LoadShaders(const std::vector<std::optional<datapack::ShaderInfo>>& shaders,
                   void (*damage)(std::vector<uint8_t>& image, uint32_t chunkPos) = nullptr) {
    datapack::FormWriter form;
    datapack::WriteShaders(form.Add("SHDR"), shaders);
    form.AddStrings();
    image_ = form.Build();
    uint32_t pos = 8, size = 0;
    // Chunks start after the 8-byte file header, each with a 4-byte tag and a 4-byte size before
    // its body. A first chunk of size 12 therefore puts the next one at 8 + 8 + 12 = 28. The break
    // leaves pos and size describing SHDR.
    for (; pos + 8 <= image_.size(); pos += 8 + size) {
      std::memcpy(&size, image_.data() + pos + 4, 4);
      if (std::memcmp(image_.data() + pos, "SHDR", 4) == 0) break;
    }
    // The callback receives the position of the chunk's body, so the chunk's size word is found
    // four bytes before it.
    if (damage) damage(image_, pos + 8);
    GameData_ClearLoadErrors();
    return Shader_Load(image_.data() + pos + 8, size, GameDataImage{image_.data(), image_.size()}) &&
           GameData_LoadErrorCount() == 0;
  }
  Value C(const script::Function& f, std::initializer_list<Value> args) { return Call(f, args); }
  // A view of the program's first constant buffer, which holds the vertex part's uniforms. Indices
  // are byte offsets divided by 4: m at byte 16 is float 4, f at byte 80 is float 20. Later writes
  // show through the same pointer, so a test fetches it once.
  const float* Floats(int32_t shader) {
    return reinterpret_cast<const float*>(ShaderProgram_Get(Shader_Get(shader)->program)->constantBuffers[0].copy.data());
  }

  gfx_test::RenderStateWorld world_;
  std::vector<uint8_t> image_;
};

TEST_F(ShaderBuiltinsTest, TableSelectionAndLookups) {
  datapack::ShaderInfo lone;
  lone.name = "lone";
  lone.extended = false;
  // With a message and no parts, the entry still takes a handle but counts as not compiled, and
  // the message becomes its error. The entry named none has neither, and gets the generic error
  // instead.
  lone.vertexMessage = "error: expected ';'";
  datapack::ShaderInfo none;
  none.name = "none";
  // The handles come out as a = 0, b = 1, lone = 2 and none = 3, since the nullopt between a and b
  // is skipped.
  ASSERT_TRUE(LoadShaders({Good("a"), std::nullopt, Good("b", 0, false), lone, none}));
  ASSERT_EQ(Shader_Count(), 4) << "absent entries take no handle";
  EXPECT_EQ(Shader_Get(0)->type, 1);
  EXPECT_EQ(Shader_Get(0)->extension.size(), 13u) << "version word and six pairs";
  EXPECT_EQ(Shader_Get(0)->attributes, std::vector<std::string>{"in_Position"});
  EXPECT_EQ(Shader_Find("b"), 1);
  EXPECT_EQ(Shader_Get(0)->baseTextureSlot, 3);
  EXPECT_EQ(Text(C(f_shader_get_name, {1})), "b");
  EXPECT_EQ(C(f_shader_is_compiled, {0}).ToInt32(), 1);
  EXPECT_EQ(C(f_shader_is_compiled, {2}).ToInt32(), 0);
  EXPECT_EQ(Shader_Get(2)->error, "error: expected ';'");
  EXPECT_EQ(Shader_Get(3)->error, "Invalid shader");
  EXPECT_EQ(C(f_shaders_are_supported, {}).ToInt32(), 1);
  // The record stores _colour and sampler__qv_BaseTexture, yet scripts find them without those
  // prefixes.
  EXPECT_EQ(C(f_shader_get_uniform, {0, "colour"}).ToInt32(), 0);
  EXPECT_EQ(C(f_shader_get_uniform, {0, "nothing"}).ToInt32(), -1);
  EXPECT_EQ(C(f_shader_get_sampler_index, {0, "qv_BaseTexture"}).ToInt32(), 3);

  EXPECT_EQ(C(f_shader_current, {}).ToInt32(), -1);
  C(f_shader_set, {1});
  EXPECT_EQ(C(f_shader_current, {}).ToInt32(), 1);
  EXPECT_EQ(Shader_BaseTextureStage(), 3u);
  C(f_shader_set, {-1});
  EXPECT_EQ(C(f_shader_current, {}).ToInt32(), -1);
  EXPECT_EQ(Shader_Current(), nullptr);
  C(f_shader_set, {0});
  C(f_shader_reset, {});
  EXPECT_EQ(Shader_Current(), nullptr);

  // Selecting a shader that failed to compile raises an error carrying both its stored message and
  // its name.
  const std::string raised = ErrorOf([&] { C(f_shader_set, {2}); });
  EXPECT_NE(raised.find("error: expected ';'"), std::string::npos) << raised;
  EXPECT_NE(raised.find("lone"), std::string::npos) << raised;
}

TEST_F(ShaderBuiltinsTest, UniformsReachTheShaderSetLast) {
  ASSERT_TRUE(LoadShaders({Good("a"), Good("b")}));
  // Two selections with no draw between them: the values below must land in shader 1 and leave
  // shader 0 at zero.
  C(f_shader_set, {0});
  C(f_shader_set, {1});
  // Five values are offered to a uniform of four floats; the checks read the first and the fourth.
  C(f_shader_set_uniform_f, {0, 1, 2, 3, 4, 5});
  const float* cb = Floats(1);
  EXPECT_EQ(cb[0], 1.0f);
  EXPECT_EQ(cb[3], 4.0f);
  EXPECT_EQ(Floats(0)[0], 0.0f);
  // The integer setter drops the fraction and stores integer bits, so the result is copied out as
  // an int32_t instead of being read as a float.
  C(f_shader_set_uniform_i, {0, 7.9});
  int32_t i0;
  std::memcpy(&i0, cb, 4);
  EXPECT_EQ(i0, 7);
  // Matrix array: 20 values set one matrix (transposed: type 1); the f array registers.
  std::vector<Value> twenty;
  Value array = Array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  C(f_shader_set_uniform_matrix_array, {1, array});
  // The matrix starts at float 4. Transposed, its second float takes source element 4 and its
  // fifth takes source element 1; an untransposed copy would give 1 and 4.
  EXPECT_EQ(cb[4 + 1], 4.0f);
  EXPECT_EQ(cb[4 + 4], 1.0f);
  C(f_shader_set_uniform_f_array, {2, Array({5, 6})});
  EXPECT_EQ(cb[20], 5.0f);
  EXPECT_EQ(cb[24], 6.0f);
  // Handles out of range and uniform misuse are silent.
  EXPECT_EQ(ErrorOf([&] { C(f_shader_set_uniform_f, {99, 1}); }), "");
  EXPECT_EQ(ErrorOf([&] { C(f_shader_set_uniform_f, {-5, 1}); }), "");

  // Eight bytes, room for exactly two floats, which fixes the limits that the buffer cases below
  // probe.
  const int32_t buffer = C(f_buffer_create, {8, 1, 1}).ToInt32();
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  // Shader 1 is still current and handles 0 and 1 are the valid ones, so 2 is the first illegal
  // handle. Three integers exceed the two elements of f, and 15 values are one short of a matrix.
  // In the 8-byte buffer, two floats from offset 4 would need bytes 4 to 11.
  const Case cases[] = {
      {[&] { C(f_shader_get_name, {9}); }, "Illegal shader index 9"},
      {[&] { C(f_shader_is_compiled, {9}); }, "Illegal shader handle"},
      {[&] { C(f_shader_get_uniform, {-2, "f"}); }, "Illegal shader handle"},
      {[&] { C(f_shader_get_sampler_index, {2, "f"}); }, "Illegal shader handle"},
      {[&] { C(f_shader_set, {2}); }, "Illegal shader handle"},
      {[&] { C(f_shader_set_uniform_f_array, {2, 5}); }, "Illegal argument type"},
      {[&] { C(f_shader_set_uniform_f_array, {2, Array({})}); }, "Illegal array count"},
      {[&] { C(f_shader_set_uniform_i_array, {2, Array({1, 2, 3})}); }, "shader_set_uniform_i_array: Array too large for shader"},
      {[&] { C(f_shader_set_uniform_matrix_array, {1, Array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}); },
       "Illegal array count"},
      {[&] { C(f_shader_set_uniform_f_buffer, {2, 999, 0, 1}); }, "Illegal Buffer Index 999"},
      {[&] { C(f_shader_set_uniform_f_buffer, {2, buffer, -4, 1}); }, "Illegal Buffer Offset -4"},
      {[&] { C(f_shader_set_uniform_f_buffer, {2, buffer, 4, 2}); },
       "Illegal Buffer Count 2. Trying to read outside of the buffer."},
      {[&] { C(f_shader_set_uniform_f_buffer, {2, buffer, 0, 0}); },
       "Illegal Buffer Count 0. Trying to read outside of the buffer."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.run), c.message) << c.message;
  // The boundary that must pass: two floats from offset 0 use all eight bytes.
  EXPECT_EQ(ErrorOf([&] { C(f_shader_set_uniform_f_buffer, {2, buffer, 0, 2}); }), "");
  // With no values given, the setter takes the current world matrix. The earlier array left 0 in
  // cb[4], so reading 1 there proves that this call wrote it.
  EXPECT_EQ(ErrorOf([&] { C(f_shader_set_uniform_matrix, {1}); }), "");
  EXPECT_EQ(cb[4], 1.0f) << "world matrix is the identity";
}

TEST_F(ShaderBuiltinsTest, AMatrixSetWhileAShaderIsCurrentReachesItsMatrices) {
  // qv_Matrices: view, projection, world, world-view, world-view-projection; a type-0 shader keeps
  // them as given.
  datapack::ShaderInfo s = Good("mx", 0, false);
  // Five matrices of 64 bytes make 320. Matrix k starts at float 16 * k, so the world matrix
  // begins at 32 and the last product at 64, with the translation in elements 12 and 13 of each.
  s.vertex = Part({{"qv_Matrices", 0, 0, 320, 5, 4, 4, 5}}, 320);
  ASSERT_TRUE(LoadShaders({s}));
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_SetMatrices(identity, identity, identity);
  C(f_shader_set, {0});
  const float* m = Floats(0);
  EXPECT_EQ(m[2 * 16 + 12], 0.0f) << "the world matrix when the shader was set";
  // The shader is not set again, so the new translation can only arrive through matrix_set itself.
  // View and projection are identities, hence the full product shows the same 7.
  C(f_matrix_set, {2.0, Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 0, 1})});
  EXPECT_EQ(m[2 * 16 + 12], 7.0f) << "world";
  EXPECT_EQ(m[2 * 16 + 13], 8.0f);
  EXPECT_EQ(m[4 * 16 + 12], 7.0f) << "world-view-projection";
  EXPECT_TRUE(ShaderProgram_Get(Shader_Get(0)->program)->constantBuffers[0].dirty);
  // Without a current shader the matrices stay where they were.
  C(f_shader_reset, {});
  C(f_matrix_set, {2.0, Array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1})});
  EXPECT_EQ(m[2 * 16 + 12], 7.0f);
  GR_SetMatrices(identity, identity, identity);
}

TEST_F(ShaderBuiltinsTest, DamagedRecordsAreRefusedAtLoad) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& image, uint32_t chunkPos);
  };
  // The chunk body opens with the entry count, followed by the record offsets. These count from
  // the start of the file, not of the chunk, so the result indexes the image directly.
  auto recordAt = [](std::vector<uint8_t>& image, uint32_t chunkPos) {
    uint32_t rec;
    std::memcpy(&rec, image.data() + chunkPos + 4, 4);
    return rec;
  };
  // The cases are stored as plain function pointers, so their lambdas may capture nothing. A
  // static local can be used without a capture, which makes the helper reachable from them.
  static uint32_t (*record)(std::vector<uint8_t>&, uint32_t) = recordAt;
  // Within a record, byte 32 holds the vertex part's offset and byte 40 the attribute count. The
  // first count, 0x40000000, times a 4-byte entry is 2^32, which wraps to 0 in 32-bit arithmetic,
  // so a bounds check must not multiply in that width.
  const Case cases[] = {
      {"attribute count past the file",
       [](std::vector<uint8_t>& im, uint32_t c) { uint32_t v = 0x40000000; std::memcpy(im.data() + record(im, c) + 40, &v, 4); }},
      {"vertex part outside the chunk",
       [](std::vector<uint8_t>& im, uint32_t c) { uint32_t v = 4; std::memcpy(im.data() + record(im, c) + 32, &v, 4); }},
      {"part table count past the chunk",
       [](std::vector<uint8_t>& im, uint32_t c) {
         uint32_t part;
         std::memcpy(&part, im.data() + record(im, c) + 32, 4);
         uint32_t v = 0x01000000;
         std::memcpy(im.data() + part + 8, &v, 4);
       }},
      {"record offset past the file",
       [](std::vector<uint8_t>& im, uint32_t c) { uint32_t v = 0x7FFFFFF0; std::memcpy(im.data() + c + 4, &v, 4); }},
      // Inside the file but running out of the chunk into the next one.
      {"record across the chunk's end",
       [](std::vector<uint8_t>& im, uint32_t c) {
         uint32_t size;
         std::memcpy(&size, im.data() + c - 4, 4);
         // Only eight bytes of the moved record lie inside the chunk, while its attribute count
         // alone ends at byte 44.
         const uint32_t v = c + size - 8;
         std::memcpy(im.data() + c + 4, &v, 4);
       }},
      {"attribute names past the chunk's end",
       [](std::vector<uint8_t>& im, uint32_t c) {
         uint32_t size;
         std::memcpy(&size, im.data() + c - 4, 4);
         // This many 4-byte names would fit if they began at the record's start, but they come
         // after the count at byte 40. With 200 bytes left, 50 names starting at byte 44 would run
         // to byte 243.
         const uint32_t v = (c + size - record(im, c)) / 4;
         std::memcpy(im.data() + record(im, c) + 40, &v, 4);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadShaders({Good("a")}, c.damage)) << c.what;
    // A refused chunk must leave no entry behind, not even a partly read one.
    EXPECT_EQ(Shader_Count(), 0) << c.what;
  }
  // The undamaged file loads after all those refusals, so the damage was the cause and no failure
  // lingers.
  EXPECT_TRUE(LoadShaders({Good("a")}));

  // A lone part's message must end inside the chunk (the chunk's last bytes are the message's).
  datapack::ShaderInfo lone;
  lone.name = "lone";
  lone.pixelMessage = "error: expected ';'";
  EXPECT_TRUE(LoadShaders({Good("a"), lone}));
  EXPECT_FALSE(LoadShaders({Good("a"), lone}, [](std::vector<uint8_t>& im, uint32_t c) {
    uint32_t size;
    std::memcpy(&size, im.data() + c - 4, 4);
    // Overwrites the message's terminating zero, so a search for the end of the string meets none
    // before the chunk stops.
    for (uint32_t i = c + size - 8; i < c + size; ++i) im[i] = 'x';
  }));
}

// Texture values are table ids or the game data's page entries; any other number is never read
// as an address. Stages outside the device's eight are ignored.
TEST_F(ShaderBuiltinsTest, TextureStagesAndTexelSizes) {
  // Eight pixels for a 4 x 2 texture, hence the texel sizes 1/4 = 0.25 and 1/2 = 0.5 expected
  // below.
  const std::vector<uint32_t> pixels(8, 0xFF0000FFu);
  const int32_t ready = GR_Texture_CreateFromData(4, 2, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
  ASSERT_GE(ready, 0);
  const int32_t missing = GR_Texture_LoadPage(nullptr, 0, false);  // an entry without its texture
  ASSERT_FALSE(GR_Texture_Prepare(missing, false, false, false, true));
  GRTexture* object = GR_Texture_GetObject(ready);
  ASSERT_NE(object, nullptr);
  TPageEntry readyPage{}, missingPage{};
  // A page entry refers to its texture by table id, held in 16 bits.
  readyPage.tp = int16_t(ready);
  missingPage.tp = int16_t(missing);
  GR_Texture_RegisterPageEntry(&readyPage);
  GR_Texture_RegisterPageEntry(&missingPage);
  const Value readyPtr = Raw(kKindPtr, int64_t(reinterpret_cast<intptr_t>(&readyPage)));
  const Value missingPtr = Raw(kKindPtr, int64_t(reinterpret_cast<intptr_t>(&missingPage)));
  // A real address that was not registered as a page entry. It must be told apart by lookup,
  // because reading a page entry through it would interpret unrelated memory.
  const Value strayPtr = Raw(kKindPtr, int64_t(reinterpret_cast<intptr_t>(&pixels)));

  // Whatever does not lead to a ready texture reports a texel size of 1 by 1.
  const struct {
    Value texture;
    double width, height;
  } texels[] = {{ready, 0.25, 0.5}, {readyPtr, 0.25, 0.5}, {-1, 1, 1}, {missing, 1, 1},
                {missingPtr, 1, 1}, {strayPtr, 1, 1}, {123456, 1, 1}};
  for (const auto& t : texels) {
    EXPECT_EQ(C(f_texture_get_texel_width, {t.texture}).Real(), t.width) << Text(t.texture);
    EXPECT_EQ(C(f_texture_get_texel_height, {t.texture}).Real(), t.height) << Text(t.texture);
  }

  auto stages = [] {
    std::vector<GRTexture*> bound;
    for (uint32_t s = 0; s < 8; ++s) bound.push_back(g_RenderStateManager.GetTexture(s));
    return bound;
  };
  C(f_texture_set_stage, {1, ready});
  EXPECT_EQ(g_RenderStateManager.GetTexture(1), object);
  C(f_texture_set_stage, {1, -1});
  EXPECT_EQ(g_RenderStateManager.GetTexture(1), nullptr);
  C(f_texture_set_stage, {2, readyPtr});
  EXPECT_EQ(g_RenderStateManager.GetTexture(2), object);
  C(f_texture_set_stage, {2, missing});
  EXPECT_EQ(g_RenderStateManager.GetTexture(2), nullptr) << "a table id that is not ready unbinds";
  // Bound again so that the loop can tell a stage left alone from one that was cleared.
  C(f_texture_set_stage, {2, ready});
  // A page entry whose texture is not ready, and values that are neither ids nor page entries,
  // leave the stage as it is.
  for (const Value& v : {missingPtr, strayPtr, Value(123456)}) {
    C(f_texture_set_stage, {2, v});
    EXPECT_EQ(g_RenderStateManager.GetTexture(2), object) << Text(v);
  }
  // All eight stages are compared, so a bad index that wrapped round onto a valid stage would show
  // as well.
  const std::vector<GRTexture*> before = stages();
  for (int32_t stage : {8, -1, 1 << 30}) EXPECT_EQ(ErrorOf([&] { C(f_texture_set_stage, {stage, ready}); }), "") << stage;
  EXPECT_EQ(stages(), before) << "stages outside 0..7 are ignored";
}

}  // namespace
