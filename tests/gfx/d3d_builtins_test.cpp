// The matrix, GPU-state and light builtins called by index as compiled scripts call them:
// exact matrix elements, the script-side matrix stack and its limits, every getter and setter
// with its default result and message, gpu_get_state / gpu_set_state over every key, the flush
// commands and the lights.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/gc_builtin_results.h"
#include "gfx/Function_D3D.h"
#include "gfx/VertexBuilderM.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "gfx_builtins_fixture.h"
#include "library/struct_builtins_fixture.h"
#include "render_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// Drives the matrix, render-state, flush and light builtins as a script would, then checks the
// returned value and the engine globals behind it. The FN lines make script::Function handles that
// the tests pass to C() with plain values; array arguments come from Numbers() and array results
// are flattened by Reals(). The results live in shared globals such as g_Matrices,
// g_RenderStateManager, g_ViewRecord and g_Lights, so a call's effect carries over to the next
// line of the same test. Error cases run a call under ErrorOf for its message and, where the
// result matters, again with g_bErrorsSuppressed set.
#define FN(name) script::Function f_##name(#name)
FN(matrix_get);
FN(matrix_set);
FN(matrix_build_identity);
FN(matrix_build);
FN(matrix_build_lookat);
FN(matrix_build_projection_ortho);
FN(matrix_build_projection_perspective);
FN(matrix_build_projection_perspective_fov);
FN(matrix_multiply);
FN(matrix_transform_vertex);
FN(matrix_stack_push);
FN(matrix_stack_pop);
FN(matrix_stack_set);
FN(matrix_stack_clear);
FN(matrix_stack_top);
FN(matrix_stack_is_empty);
FN(draw_flush);
FN(draw_texture_flush);
FN(gpu_get_blendmode);
FN(gpu_set_blendmode);
FN(gpu_set_blendmode_ext);
FN(gpu_set_blendmode_ext_sepalpha);
FN(gpu_get_blendmode_ext_sepalpha);
FN(gpu_get_fog);
FN(gpu_set_fog);
FN(gpu_set_colourwriteenable);
FN(gpu_get_colorwriteenable);
FN(gpu_set_zwriteenable);
FN(gpu_get_zwriteenable);
FN(gpu_set_cullmode);
FN(gpu_get_cullmode);
FN(gpu_set_tex_max_aniso);
FN(gpu_set_tex_max_aniso_ext);
FN(gpu_get_tex_max_aniso_ext);
FN(gpu_set_tex_filter_ext);
FN(gpu_get_texfilter_ext);
FN(gpu_get_tex_mip_bias_ext);
FN(gpu_set_tex_mip_bias);
FN(gpu_get_tex_mip_bias);
FN(gpu_set_texrepeat);
FN(gpu_get_tex_repeat);
FN(gpu_push_state);
FN(gpu_pop_state);
FN(gpu_get_state);
FN(gpu_set_state);
FN(draw_light_define_ambient);
FN(draw_light_define_direction);
FN(draw_light_define_point);
FN(draw_light_enable);
FN(draw_set_lighting);
FN(draw_light_get_ambient);
FN(draw_light_get);
FN(draw_get_lighting);
#undef FN

// GoogleTest builds a new fixture for each test, so world_ is constructed before SetUp runs and
// destroyed after TearDown.
class D3DBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  void Load() override {
    gfx_test::RegisterGfxBuiltins();
    testing_library::LoadLibraryScripts();
  }
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    // The stack outlives a single test, and later checks count its depth from zero, so entries
    // left by an earlier test must go.
    MatrixStack_Clear();
  }

  Value C(const script::Function& f, std::initializer_list<Value> args) { return Call(f, args); }
  // Builds a script array of reals in the order given. An empty list gives an array with no
  // elements, which the error test uses as an invalid matrix.
  static Value Numbers(std::initializer_list<double> items) {
    Value array = Value::Undefined();
    RValue_MakeArray(array.Raw());
    int32_t i = 0;
    for (double d : items) {
      RValue item;
      RValue_InitReal(&item, d);
      Code_ArraySetElement(array.Raw(), &item, nullptr, i++);
    }
    return array;
  }
  // A value that is not an array gives an empty vector, so a builtin that returned undefined fails
  // the size check in ExpectReals instead of having its payload read as an array pointer.
  static std::vector<double> Reals(const Value& v) {
    std::vector<double> out;
    if (v.Kind() != kKindArray) return out;
    for (int32_t i = 0; i < v.Raw()->pRefArray->m_length; ++i) out.push_back(RValue_ToReal(&v.Raw()->pRefArray->m_items[i]));
    return out;
  }
  // A size mismatch leaves only this helper, and the calling test goes on. A tolerance of 0
  // demands equality; the default 1e-6 absorbs the rounding of float sines and cosines.
  static void ExpectReals(const Value& v, const std::vector<double>& expected, double tolerance = 1e-6) {
    const std::vector<double> actual = Reals(v);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
  }
  // The result a builtin leaves when its error is suppressed.
  Value Suppressed(const script::Function& f, std::initializer_list<Value> args) {
    // The flag is global and has to be false again before the next ErrorOf, which needs the error
    // to be raised.
    g_bErrorsSuppressed = true;
    Value v = C(f, args);
    g_bErrorsSuppressed = false;
    return v;
  }

  // Its console collects what the builtins print; StateGettersAndSetters reads the anisotropy
  // message from there.
  gfx_test::RenderStateWorld world_;
};

TEST_F(D3DBuiltinsTest, MatrixBuildersGiveExactElements) {
  ExpectReals(C(f_matrix_build_identity, {}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
  // A quarter turn about z puts -1 in element 1 and 1 in element 4. The default tolerance is
  // needed because the cosine of a rounded pi/2 is not exactly zero.
  ExpectReals(C(f_matrix_build, {0, 0, 0, 0, 0, 90, 1, 1, 1}), {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ExpectReals(C(f_matrix_build, {0, 0, 0, 0, 0, 0, 2, 3, 4}), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}, 0);
  // 30 degrees about x: s1 = sin(-30) = -0.5, c1 = cos(-30); scale multiplies the columns.
  const double c30 = std::cos(30 * M_PI / 180);
  // The y scale of 2 reaches elements 5 and 9 but not the y translation in element 13, which stays
  // 2: scale and rotation come before the move.
  ExpectReals(C(f_matrix_build, {1, 2, 3, 30, 0, 0, 1, 2, 1}),
              {1, 0, 0, 0, 0, 2 * c30, -0.5, 0, 0, 2 * 0.5, c30, 0, 1, 2, 3, 1});
  // 90 degrees about y: s2 = -1, c2 = 0.
  ExpectReals(C(f_matrix_build, {0, 0, 0, 0, 90, 0, 1, 1, 1}), {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1});

  // The expected fractions are float divisions on purpose. At tolerance 0 the double 2.0 / 480
  // would differ from the stored float. Depth uses 1 / (100 - 1) and 1 / (1 - 100).
  ExpectReals(C(f_matrix_build_projection_ortho, {640, 480, 1, 100}),
              {2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, 1.0f / 99, 0, 0, 0, 1.0f / -99, 1}, 0);
  // A zero width gives the identity and no error here, unlike the perspective builders, which
  // report it.
  ExpectReals(C(f_matrix_build_projection_ortho, {0, 480, 1, 100}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
  // Width 4, height 2, near 1, far 3: 2 * 1 / 4 = 0.5, 2 * 1 / 2 = 1, 3 / (3 - 1) = 1.5 and -1 * 3
  // / (3 - 1) = -1.5. The 1 in element 11 carries z into w for the perspective divide.
  ExpectReals(C(f_matrix_build_projection_perspective, {4, 2, 1, 3}), {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0}, 0);
  // A 90 degree field of view gives a y scale of 1 / tan(45) = 1, and the aspect of 2 halves it
  // for x, so the matrix equals the one above. The tangent is rounded, hence the default
  // tolerance.
  ExpectReals(C(f_matrix_build_projection_perspective_fov, {90, 2, 1, 3}),
              {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0});
  // The camera looks straight along +z with y up, so the axes are the identity and only the
  // negated eye position remains in the last row.
  ExpectReals(C(f_matrix_build_lookat, {1, 2, 3, 1, 2, 10, 0, 1, 0}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1});

  const Value m = C(f_matrix_build, {5, 6, 7, 10, 20, 30, 1, 2, 3});
  ExpectReals(C(f_matrix_multiply, {m, C(f_matrix_build_identity, {})}), Reals(m), 0);
  const Value t = Numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
  // With no w the vertex counts as a point (w = 1) and three elements come back. A given w scales
  // the translation and is returned as a fourth element: 0 drops it, and 2 gives 1 + 2 * 10 = 21.
  ExpectReals(C(f_matrix_transform_vertex, {t, 1, 2, 3}), {11, 22, 33}, 0);
  ExpectReals(C(f_matrix_transform_vertex, {t, 1, 2, 3, 0}), {1, 2, 3, 0}, 0);
  ExpectReals(C(f_matrix_transform_vertex, {t, 1, 2, 3, 2}), {21, 42, 63, 2}, 0);

  // Elements that are not numbers read as their numbers: a bool and a numeric string.
  const Value mixed = Numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // The items are overwritten in place, so this one array holds a bool, a string and reals
  // together.
  RValue_InitBool(&mixed.Raw()->pRefArray->m_items[0], true);
  Code_InitString(&mixed.Raw()->pRefArray->m_items[12], "2.5");
  const Value scale = C(f_matrix_build, {0, 0, 0, 0, 0, 0, 2, 2, 2});
  // The string "2.5" in element 12 is multiplied by the scale of 2 and gives 5; the bool in
  // element 0 gives 1 * 2 = 2.
  ExpectReals(C(f_matrix_multiply, {mixed, scale}), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 0, 0, 1}, 0);
  C(f_matrix_set, {2, mixed});
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixWorld][0], 1);
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixWorld][12], 2.5f);
}

TEST_F(D3DBuiltinsTest, MatrixGetSetReachTheBlock) {
  // Index 2 is the world matrix. The translation sits in the last row, so y = 2 must appear in
  // element 13.
  const Value world = C(f_matrix_build, {1, 2, 3, 0, 0, 0, 1, 1, 1});
  C(f_matrix_set, {2, world});
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixWorld][13], 2);
  ExpectReals(C(f_matrix_get, {2}), Reals(world), 0);
  // Comparing with the whole mask requires all its bits to be set, where a plain non-zero test
  // would pass with one.
  EXPECT_EQ(g_StateManager.dirty & kStateDirtyMatrices, kStateDirtyMatrices);

  // A view and a projection set from scripts give back the 2D view record.
  GR_SetView(0, 0, 100, 50, 0);
  const Value view = C(f_matrix_get, {0});
  const Value projection = C(f_matrix_get, {1});
  // The record is wiped so that the 100 by 50 found afterwards can only have been worked out by
  // matrix_set. The projection is still in the block from GR_SetView, so setting the view is
  // enough.
  g_ViewRecord = GR_ViewRecord{};
  C(f_matrix_set, {0, view});
  EXPECT_NEAR(g_ViewRecord.width, 100, 0.01);
  EXPECT_NEAR(g_ViewRecord.height, 50, 0.01);
  EXPECT_NEAR(g_ViewRecord.angle, 0, 0.01);
  C(f_matrix_set, {1, C(f_matrix_build_projection_perspective, {4, 3, 1, 10})});
  EXPECT_FLOAT_EQ(g_ViewRecord.width, 1);  // perspective without an applied camera
  (void)projection;
}

// A matrix a builtin returns lives exactly while an older struct holds it (see the check's header).
TEST_F(D3DBuiltinsTest, MatrixResultsLiveExactlyWhileAnOlderStructHoldsThem) {
  const std::vector<double> translation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  auto check = [&](const Value& kept) { ExpectReals(kept, translation, 0); };
  struct Case {
    const char* name;
    // Takes the object to act as self and passes it to the nested calls too, so the argument
    // matrices are made under the same self as the result.
    std::function<Value(TdObjectBase*)> make;
  } cases[] = {
      {"matrix_build", [](TdObjectBase* self) { return CallAs(self, f_matrix_build, {5, 6, 7, 0, 0, 0, 1, 1, 1}); }},
      {"matrix_multiply",
       [](TdObjectBase* self) {
         return CallAs(self, f_matrix_multiply,
                       {CallAs(self, f_matrix_build_identity, {}), CallAs(self, f_matrix_build, {5, 6, 7, 0, 0, 0, 1, 1, 1})});
       }},
      {"matrix_get", [](TdObjectBase* self) {
         // The world matrix is set inside the maker, so the getter returns this translation
         // whatever an earlier case left in the block.
         CallAs(self, f_matrix_set, {2, CallAs(self, f_matrix_build, {5, 6, 7, 0, 0, 0, 1, 1, 1})});
         return CallAs(self, f_matrix_get, {2});
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures reported from inside the shared helper or the check lambda.
    SCOPED_TRACE(c.name);
    testing_core::ExpectResultArraysLiveWhileHeld(c.make, check);
  }
}

TEST_F(D3DBuiltinsTest, MatrixErrorsNameTheirCheck) {
  // A valid matrix for the arguments that are not under test, so that the message comes from the
  // intended check.
  const Value m = C(f_matrix_build_identity, {});
  const Value shortArray = Numbers({1, 2, 3});
  const Value empty = Numbers({});
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  // Messages are compared in full, so a changed wording fails here. The row with a short array and
  // a valid second matrix shows that an extra argument does not hide the error in the first.
  const Case cases[] = {
      {"get kind 3", [&] { C(f_matrix_get, {3}); }, "Illegal matrix type"},
      {"set kind -1", [&] { C(f_matrix_set, {-1, m}); }, "Illegal matrix type"},
      {"set a number", [&] { C(f_matrix_set, {0, 5}); }, "Illegal argument type, expecting matrix"},
      {"set short", [&] { C(f_matrix_set, {2, shortArray}); }, "Illegal matrix"},
      {"build 8", [&] { C(f_matrix_build, {0, 0, 0, 0, 0, 0, 1, 1}); }, "Illegal argument count or type"},
      {"perspective", [&] { C(f_matrix_build_projection_perspective, {0, 1, 1, 2}); },
       "matrix_build_projection_perspective() - can't have width or height of zero"},
      {"fov", [&] { C(f_matrix_build_projection_perspective_fov, {60, 0, 1, 2}); },
       "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
      {"multiply 3", [&] { C(f_matrix_multiply, {m, m, m}); }, "Illegal argument count expected 2 got 3"},
      {"multiply number", [&] { C(f_matrix_multiply, {m, 1}); }, "Illegal argument type expected array"},
      {"multiply short", [&] { C(f_matrix_multiply, {m, shortArray}); }, "Illegal matrix expected array with 16 elements"},
      {"transform number", [&] { C(f_matrix_transform_vertex, {1, 1, 2, 3}); }, "Illegal argument type"},
      {"transform short", [&] { C(f_matrix_transform_vertex, {shortArray, 1, 2, 3}); },
       "matrix_transform_vertex() - matrix not valid (needs 16 elements)"},
      {"push number", [&] { C(f_matrix_stack_push, {7}); }, "matrix_stack_push() - argument must be matrix"},
      {"push empty", [&] { C(f_matrix_stack_push, {empty}); }, "matrix_stack_push() - matrix not valid"},
      {"push short, two arguments", [&] { C(f_matrix_stack_push, {shortArray, m}); }, "matrix_stack_push() - matrix not valid"},
      {"stack set none", [&] { C(f_matrix_stack_set, {}); }, "matrix_stack_set() - expects matrix"},
      {"stack set number", [&] { C(f_matrix_stack_set, {3}); }, "matrix_stack_set() - expects matrix"},
      {"stack set short", [&] { C(f_matrix_stack_set, {shortArray}); }, "matrix_stack_set() - Illegal matrix"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.run), c.message) << c.what;
  EXPECT_EQ(MatrixStack_Depth(), 0);  // rejected pushes leave the stack
  // A wrong argument count leaves the result undefined, not an identity or a partly filled array.
  EXPECT_EQ(Suppressed(f_matrix_build, {1}).Kind(), kKindUndefined);
}

TEST_F(D3DBuiltinsTest, MatrixStackFillsAndEmpties) {
  EXPECT_TRUE(C(f_matrix_stack_is_empty, {}).Bool());
  C(f_matrix_stack_push, {C(f_matrix_build, {1, 0, 0, 0, 0, 0, 1, 1, 1})});
  C(f_matrix_stack_push, {C(f_matrix_build, {0, 0, 0, 0, 0, 0, 2, 2, 2})});
  // The new top is m x the old top: scale first, then the translation (scaled by nothing).
  ExpectReals(C(f_matrix_stack_top, {}), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1}, 0);
  // A push without an argument is legal and still adds a level, from 2 to 3. The fill loop below
  // depends on that.
  C(f_matrix_stack_push, {});
  EXPECT_EQ(MatrixStack_Depth(), 3);
  // The top must then be the argument exactly as given, not a product as after a push.
  C(f_matrix_stack_set, {C(f_matrix_build_identity, {})});
  ExpectReals(C(f_matrix_stack_top, {}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
  // Starts the count from zero, so that the loop fills the stack to exactly 50 and the next push
  // is the first one refused.
  C(f_matrix_stack_clear, {});
  for (int i = 0; i < 50; ++i) C(f_matrix_stack_push, {});
  EXPECT_EQ(MatrixStack_Depth(), 50);
  EXPECT_FALSE(C(f_matrix_stack_is_empty, {}).Bool());
  EXPECT_EQ(ErrorOf([&] { C(f_matrix_stack_push, {}); }), "matrix_stack_push() - stack is full");
  EXPECT_EQ(MatrixStack_Depth(), 50);
  // Two pops more than there are entries: popping an empty stack must leave the depth at 0 rather
  // than take it to -2. The top of an empty stack then reads as the identity.
  for (int i = 0; i < 52; ++i) C(f_matrix_stack_pop, {});
  EXPECT_EQ(MatrixStack_Depth(), 0);
  ExpectReals(C(f_matrix_stack_top, {}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
}

TEST_F(D3DBuiltinsTest, StateGettersAndSetters) {
  RenderStateManager& m = g_RenderStateManager;
  // Mode 7 does not read back as 7: the factors are 5 and 6, which the getter reports as mode 0.
  EXPECT_EQ(C(f_gpu_set_blendmode, {7}).Real(), -1);
  EXPECT_EQ(m.GetRenderState(kRsSrcBlend), 5u);
  EXPECT_EQ(m.GetRenderState(kRsDestBlend), 6u);
  EXPECT_EQ(C(f_gpu_get_blendmode, {}).Real(), 0);
  C(f_gpu_set_blendmode, {3});
  EXPECT_EQ(C(f_gpu_get_blendmode, {}).Real(), 3);
  // The colour factors 5 and 6 alone would read as mode 0, but with separate alpha factors no
  // simple mode describes the state, so the getter gives -1.
  C(f_gpu_set_blendmode_ext_sepalpha, {5, 6, 1, 1});
  EXPECT_EQ(m.GetRenderState(kRsSepAlphaEnable), 1u);
  EXPECT_EQ(C(f_gpu_get_blendmode, {}).Real(), -1);
  ExpectReals(C(f_gpu_get_blendmode_ext_sepalpha, {}), {5, 6, 1, 1}, 0);
  // The third element, 9, is ignored. The pair 2, 4 is written for both colour and alpha, and
  // separate alpha is switched off again.
  C(f_gpu_set_blendmode_ext, {Numbers({2, 4, 9})});  // an array of at least two
  ExpectReals(C(f_gpu_get_blendmode_ext_sepalpha, {}), {2, 4, 2, 4}, 0);
  EXPECT_EQ(m.GetRenderState(kRsSepAlphaEnable), 0u);

  // The stored colour gets full alpha, so 0x112233 comes back as 0xFF112233, read as an unsigned
  // number.
  C(f_gpu_set_fog, {1, 0x112233, 10, 200});
  ExpectReals(C(f_gpu_get_fog, {}), {1, 0xFF112233u, 10, 200}, 0);
  C(f_gpu_set_fog, {Numbers({0, 0x445566, 1, 2})});  // disabling changes only the enable state
  ExpectReals(C(f_gpu_get_fog, {}), {0, 0xFF112233u, 10, 200}, 0);

  // The four flags pack into bits with red lowest: red 1 plus blue 4 gives 5. Bools and numbers
  // are accepted side by side.
  C(f_gpu_set_colourwriteenable, {true, false, 1, 0});
  EXPECT_EQ(m.GetRenderState(kRsColourWriteEnable), 5u);
  ExpectReals(C(f_gpu_get_colorwriteenable, {}), {1, 0, 1, 0}, 0);
  // 0.7 counts as true and is stored as 1; cutting it to an integer would give 0.
  C(f_gpu_set_zwriteenable, {0.7});
  EXPECT_EQ(C(f_gpu_get_zwriteenable, {}).Real(), 1);
  C(f_gpu_set_cullmode, {2});
  EXPECT_EQ(C(f_gpu_get_cullmode, {}).Real(), 2);

  // Samplers: plain forms on all stages, ext forms on one, defaults outside 0..7.
  C(f_gpu_set_tex_max_aniso_ext, {3, 8});
  EXPECT_EQ(C(f_gpu_get_tex_max_aniso_ext, {3}).Real(), 8);
  // Emptied so that the comparison sees this message alone. A bad anisotropy value is printed to
  // the console instead of raising a script error.
  world_.console.text.clear();
  C(f_gpu_set_tex_max_aniso, {0});
  EXPECT_EQ(world_.console.text, "gpu_set_tex_max_aniso() - value must be between 1 and 16");
  C(f_gpu_set_tex_max_aniso_ext, {99, 17});  // the value is checked before the stage
  EXPECT_EQ(C(f_gpu_get_tex_max_aniso_ext, {3}).Real(), 8);
  // Stage 0 still holds 16, so the rejected calls wrote nothing and the earlier call for stage 3
  // touched no other stage checked here.
  EXPECT_EQ(C(f_gpu_get_tex_max_aniso_ext, {0}).Real(), 16);
  C(f_gpu_set_tex_filter_ext, {2, false});
  EXPECT_EQ(C(f_gpu_get_texfilter_ext, {2}).Real(), 0);
  EXPECT_EQ(C(f_gpu_get_texfilter_ext, {1}).Real(), 1);
  // Stage 9 does not exist, and each getter has its own answer for that: 0 for the filter, -1 for
  // the mip bias.
  EXPECT_EQ(C(f_gpu_get_texfilter_ext, {9}).Real(), 0);
  EXPECT_EQ(C(f_gpu_get_tex_mip_bias_ext, {9}).Real(), -1);
  C(f_gpu_set_tex_mip_bias, {-0.5});
  EXPECT_EQ(C(f_gpu_get_tex_mip_bias, {}).Real(), -0.5);
  // Reading stage 7 shows that the plain setter reached the last stage as well.
  EXPECT_EQ(C(f_gpu_get_tex_mip_bias_ext, {7}).Real(), -0.5);
  C(f_gpu_set_texrepeat, {true});
  EXPECT_EQ(C(f_gpu_get_tex_repeat, {}).Real(), 1);
  // Repeat on is stored as address mode 0, so the stored state is not simply the bool passed in.
  EXPECT_EQ(m.GetSamplerState(6, kSsAddressV), 0u);

  // Snapshots through the builtins.
  C(f_gpu_push_state, {});
  // The change made between push and pop must be undone: the cull mode returns to the 2 set
  // earlier.
  C(f_gpu_set_cullmode, {1});
  C(f_gpu_pop_state, {});
  EXPECT_EQ(m.GetRenderState(kRsCullMode), 2u);
}

TEST_F(D3DBuiltinsTest, StateBuiltinMessagesAndDefaults) {
  struct Case {
    const script::Function* f;
    // The argument count differs from row to row, so the arguments sit in a vector and the loop
    // calls Code_CallBuiltin directly instead of C(), which takes a braced list.
    std::vector<Value> args;
    const char* message;
    double fallback;  // NaN: no result checked
  };
  // NaN marks rows without a result check. It never equals itself, so the loop has to test it with
  // isnan.
  const double none = std::nan("");
  // Texts are matched character by character, including those that name the function differently
  // from the builtin called. The zwriteenable text is split after \x0c because the following "a"
  // is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {&f_gpu_get_blendmode, {1}, "gpu_get_blendmode() - shouldn't take any arguments", -1},
      {&f_gpu_get_cullmode, {1}, "gpu_get_cullmode() - shouldn't take any arguments", 0},
      {&f_gpu_get_colorwriteenable, {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments", none},
      {&f_gpu_get_texfilter_ext, {}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", 0},
      {&f_gpu_get_tex_mip_bias, {1}, "gpu_get_texmipbias() - shouldn't take any parameters", -1},
      {&f_gpu_set_zwriteenable, {},
       "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\x0c" "alse parameter)", -1},
      {&f_gpu_set_cullmode, {1, 2}, "gpu_set_cullmode() - should be passed a single parameter", -1},
      {&f_gpu_set_fog, {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))", -1},
      {&f_gpu_set_fog, {Numbers({1, 2, 3})}, "gpu_set_fog() - invalid array (must be 4 values)", -1},
      {&f_gpu_set_blendmode_ext, {Numbers({1})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)", -1},
      {&f_gpu_set_blendmode_ext, {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters", -1},
      {&f_gpu_set_blendmode_ext_sepalpha, {1}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters", -1},
      {&f_gpu_set_colourwriteenable, {Numbers({1, 1, 1, 1, 1})},
       "gpu_set_colourwriteenable() - invalid array (must be 4 values)", -1},
      {&f_gpu_set_tex_max_aniso_ext, {1}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", -1},
      {&f_gpu_set_tex_filter_ext, {1}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", -1},
      {&f_gpu_set_state, {}, "gpu_set_state() - wrong number of arguments - should take ds_map", none},
      {&f_gpu_set_state, {999}, "gpu_set_state() - ds_map index is invalid", none},
      {&f_draw_light_define_point, {8, 0, 0, 0, 1, 0}, "Light index out of range - must be between 0 and 7 (inclusive)", none},
      {&f_draw_light_define_direction, {-1, 0, 0, 1, 0}, "Light index out of range - must be between 0 and 7 (inclusive)", none},
      {&f_draw_light_enable, {8, true}, "Light index out of range - must be between 0 and 7 (inclusive)", none},
      {&f_draw_light_get, {}, "draw_light_get() - wrong number of arguments - should take light index", none},
      {&f_draw_light_get, {8}, "draw_light_get() - light index out of range", none},
  };
  for (const Case& c : cases) {
    auto run = [&] {
      // The pointers refer to the values held in the case table, which outlives the call. They are
      // rebuilt on each run because the lambda may run twice.
      std::vector<const RValue*> pointers;
      for (const Value& a : c.args) pointers.push_back(a.Raw());
      Value result = Value::Undefined();
      Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), c.f->Id(),
                       const_cast<RValue**>(pointers.data()));
      return result;
    };
    EXPECT_EQ(ErrorOf(run), c.message) << c.message;
    if (!std::isnan(c.fallback)) {
      // The second run, with errors suppressed, lets the builtin return so that its fallback
      // result can be read.
      g_bErrorsSuppressed = true;
      EXPECT_EQ(run().Real(), c.fallback) << c.message;
      g_bErrorsSuppressed = false;
    }
  }
  // Rejected calls changed nothing.
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRsCullMode), 0u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRsFogEnable), 0u);
  EXPECT_EQ(g_Lights.script[0].type, 0);
}

TEST_F(D3DBuiltinsTest, StateMapRoundTripsEveryKey) {
  RenderStateManager& m = g_RenderStateManager;
  // Give every named state and sampler a value of its own.
  const int32_t named[] = {12, 1, 9, 4, 13, 15, 17, 18, 8, 6, 7, 34, 35, 33, 24, 5, 10, 11};
  // State number plus 100 is different for each state, so two keys swapped in the map would show:
  // "blendenable" must hold 112, that is state 12.
  for (int32_t s : named) m.SetRenderState(s, static_cast<uint32_t>(s + 100));
  // Fog distances are kept as float bits, so they go through the float setter, and the map must
  // give back 2.5 rather than the bit pattern.
  m.SetRenderStateFloat(kRsFogStart, 2.5f);
  m.SetRenderStateFloat(kRsFogEnd, 7.25f);
  for (uint32_t stage = 0; stage < 8; ++stage) {
    for (uint32_t kind = 0; kind < 10; ++kind) {
      // These three kinds hold floats. The others get stage * 10 + kind, so "maxaniso7" is 7 * 10
      // + 8 = 78, while "mipbias3" is 3 + 7 * 0.5 = 6.5.
      const bool isFloat = kind == kSsMinMip || kind == kSsMaxMip || kind == kSsMipBias;
      m.SetSamplerState(stage, kind, isFloat ? RenderState_FloatBits(stage + kind * 0.5f) : stage * 10 + kind);
    }
  }
  // A copy, not a reference: the live block is reset below and the saved values are still needed
  // for comparison.
  const RenderStateBlock saved = m.Current();
  const Value handle = C(f_gpu_get_state, {});
  CDS_Map* map = DsMap_Get(handle.ToInt32());
  ASSERT_NE(map, nullptr);
  std::map<std::string, double> entries;
  // Equal keys would merge here, so the size check also proves that the names are distinct: 18
  // render states plus 8 stages of 10 sampler kinds.
  map->ForEachEntry([&](DsMapEntry* e) { entries[RValue_GetStringText(&e->key)] = RValue_ToReal(&e->value); });
  EXPECT_EQ(entries.size(), 18u + 80u);
  EXPECT_EQ(entries["blendenable"], 112);
  EXPECT_EQ(entries["fogstart"], 2.5);
  EXPECT_EQ(entries["magfilter0"], 0);
  EXPECT_EQ(entries["maxaniso7"], 78);
  EXPECT_EQ(entries["mipbias3"], 3 + 7 * 0.5);

  // Moves the live state away from the saved one, so that matching values afterwards must have
  // come from the map.
  m.SetDefaults();
  // 77 is a value the fill above never gave this state, so an entry that is not restored fails the
  // sampler loop below.
  for (uint32_t stage = 0; stage < 8; ++stage) m.SetSamplerState(stage, kSsMipEnable, 77);
  C(f_gpu_set_state, {handle});
  for (int32_t s : named) EXPECT_EQ(m.GetRenderState(static_cast<uint32_t>(s)), saved.render[s]) << s;
  for (int32_t j = 0; j < 80; ++j) EXPECT_EQ(m.Current().sampler[j], saved.sampler[j]) << j;

  // Keys naming no state are skipped; a sampler key without a stage number means stage 0, and a
  // stage outside 0..7 is ignored.
  m.SetDefaults();
  // The leading 4 has to match the number of key, number and null triples. "zfuncs" is a near
  // miss: the depth function must stay 4 and not become 3.
  const int32_t own = DsMap_CreateFromPairs(4, "magfilter", 0.0, nullptr, "minfilter12", 0.0, nullptr, "nonsense", 5.0,
                                            nullptr, "zfuncs", 3.0, nullptr);
  RValue key, value;
  // An entry whose key is a number rather than text must also be passed over.
  RValue_InitReal(&key, 5);
  RValue_InitReal(&value, 1);
  DsMap_Get(own)->Add(&key, &value);
  C(f_gpu_set_state, {own});
  EXPECT_EQ(m.GetSamplerState(0, kSsMagFilter), 0u);
  // Stage 1 keeps its default, so the key without a number did not spread to other stages.
  EXPECT_EQ(m.GetSamplerState(1, kSsMagFilter), 1u);
  EXPECT_EQ(m.GetRenderState(kRsZFunc), 4u);
  DsMap_Destroy(own);
  DsMap_Destroy(handle.ToInt32());
}

TEST_F(D3DBuiltinsTest, FlushCommands) {
  // Static so that the hooks below, lambdas without captures, can write to them. The counter is
  // reset because a static keeps its value if the test is run again in the same process.
  static int textureFlushes = 0;
  static std::string event;
  textureFlushes = 0;
  // Each flush command draws the open batch.
  VertexRecorder recorder;
  // The recorder is a local object, so the sink is set back to null before it goes out of scope.
  VertexBuilder_SetSink(&recorder);
  g_RenderStateManager.Apply();
  g_RenderNeighbours.flushTextures = [] { ++textureFlushes; };
  // Kept so that the debugger hooks replaced here can be put back after the two commands.
  const DebugOutputNeighbours savedDebug = g_DebugOutputNeighbours;
  g_DebugOutputNeighbours.debuggerRecordsEvents = [] { return true; };
  g_DebugOutputNeighbours.addDebuggerEvent = [](int32_t kind, const char* text) {
    event = std::to_string(kind) + ":" + text;
  };
  // Three vertices leave one triangle waiting in an open batch. The second allocation uses the
  // same type, texture and format, so two separate records show that the first command closed its
  // batch.
  VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 3);
  EXPECT_EQ(C(f_draw_flush, {}).Real(), 0);
  VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatColour, 3);
  EXPECT_EQ(C(f_draw_texture_flush, {}).Real(), 0);
  g_DebugOutputNeighbours = savedDebug;
  VertexBuilder_SetSink(nullptr);
  EXPECT_EQ(recorder.records.size(), 2u);
  // Only draw_texture_flush may reach the texture hook; a count of 2 would mean that draw_flush
  // calls it too.
  EXPECT_EQ(textureFlushes, 1);
  EXPECT_EQ(event, "4:Flushed all textures");
}

TEST_F(D3DBuiltinsTest, Lights) {
  // The default ambient colour is 0xFFFFFFFF, read as an unsigned number.
  EXPECT_EQ(C(f_draw_light_get_ambient, {}).Real(), 4294967295.0);
  // The seven elements are the enabled flag, type, x, y, z, range and colour; a light never
  // defined reads as all zeros.
  ExpectReals(C(f_draw_light_get, {0}), {0, 0, 0, 0, 0, 0, 0}, 0);
  C(f_draw_light_define_point, {0, 1, 2, 3, 50, 0x0000FF});
  // Defining a light does not switch it on, so element 0 stays 0 until draw_light_enable. The
  // colour 0x0000FF gains full alpha: 0xFF0000FF is 4278190335.
  ExpectReals(C(f_draw_light_get, {0}), {0, 1, 1, 2, 3, 50, 4278190335.0}, 0);
  C(f_draw_light_enable, {0, true});
  EXPECT_EQ(Reals(C(f_draw_light_get, {0}))[0], 1);
  // The direction (0, 0, 10) is reduced to unit length. The getter reports z as -1, while the
  // device record holds +1.
  C(f_draw_light_define_direction, {1, 0, 0, 10, 0xFFFFFF});
  ExpectReals(C(f_draw_light_get, {1}), {0, 0, 0, 0, -1, 1, 4294967295.0}, 0);
  EXPECT_FLOAT_EQ(g_Lights.device[1].vector[2], 1.0f);
  C(f_draw_light_define_ambient, {0x102030});
  // Unlike the light colours, the ambient colour reads back as given, with no alpha added.
  EXPECT_EQ(C(f_draw_light_get_ambient, {}).Real(), 0x102030);
  EXPECT_EQ(C(f_draw_get_lighting, {}).Real(), 0);
  C(f_draw_set_lighting, {true});
  EXPECT_EQ(C(f_draw_get_lighting, {}).Real(), 1);
  // The lighting switch must also land in the render state, not only in the value the getter
  // reports.
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRsLighting), 1u);
}

}  // namespace
