// The camera and view builtins as compiled scripts call them: argument counts, missing cameras,
// matrices, scripts, copies, targets as references, and view indexes outside 0..7.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/room_fixture.h"
#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "core/error_fixture.h"
#include "room/Camera_Class.h"
#include "room/Camera_Function.h"
#include "script/Script.h"

namespace {
namespace camera_builtins_test {

using script::Value;

// Each line provides the handle fn_<name> through which the tests below call that builtin by its
// script name.
QVL_FUNCTION(camera_create);
QVL_FUNCTION(camera_create_view);
QVL_FUNCTION(camera_destroy);
QVL_FUNCTION(camera_apply);
QVL_FUNCTION(camera_copy_transforms);
QVL_FUNCTION(camera_get_active);
QVL_FUNCTION(camera_get_default);
QVL_FUNCTION(camera_set_default);
QVL_FUNCTION(camera_set_view_mat);
QVL_FUNCTION(camera_set_proj_mat);
QVL_FUNCTION(camera_set_update_script);
QVL_FUNCTION(camera_get_update_script);
QVL_FUNCTION(camera_set_view_pos);
QVL_FUNCTION(camera_set_view_size);
QVL_FUNCTION(camera_set_view_speed);
QVL_FUNCTION(camera_set_view_border);
QVL_FUNCTION(camera_set_view_angle);
QVL_FUNCTION(camera_set_view_target);
QVL_FUNCTION(camera_get_view_mat);
QVL_FUNCTION(camera_get_proj_mat);
QVL_FUNCTION(camera_get_view_x);
QVL_FUNCTION(camera_get_view_y);
QVL_FUNCTION(camera_get_view_width);
QVL_FUNCTION(camera_get_view_speed_x);
QVL_FUNCTION(camera_get_view_border_x);
QVL_FUNCTION(camera_get_view_angle);
QVL_FUNCTION(camera_get_view_target);
QVL_FUNCTION(view_get_xport);
QVL_FUNCTION(view_set_xport);
QVL_FUNCTION(view_get_camera);
QVL_FUNCTION(view_set_camera);
QVL_FUNCTION(view_get_visible);
QVL_FUNCTION(view_set_visible);

// The builtins are in the table before any test binds the names (once per process).
class Registration : public testing::Environment {
 public:
  void SetUp() override {
    // The builtins are registered only if the table lacks them, so a program that has already done
    // so does not register them twice.
    if (int32_t id; !Function_Find("camera_create", &id)) Camera_RegisterBuiltins();
  }
};
// The variable exists for its initializer, which runs before main and adds the environment ahead
// of the first test. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const kRegistration = testing::AddGlobalTestEnvironment(new Registration);

// Calls the builtins through script::Call, with arguments and results passed as script values.
// Array() and Items() convert matrices to and from plain vectors, and Err() turns a raised error
// into text that can be compared.
class CameraBuiltinsTest : public testing_rooms::RoomTest {
 protected:
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...);
  }
  static double N(const Value& v) { return v.Real(); }
  template <class... A>
  static std::string Err(const script::Function& f, const A&... args) {
    // The result is the message raised by the call, or an empty string when it raised none. The
    // builtin's return value is dropped.
    return testing_core::ErrorOf([&] { B(f, args...); });
  }
  static Value Array(std::vector<double> items) {
    RValue v;
    RValue_MakeArray(&v);
    // The array must have its length before the loop, which writes straight into m_items.
    v.pRefArray->Grow(int64_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) RValue_InitReal(&v.pRefArray->m_items[i], items[i]);
    return Value::Adopt(v);
  }
  static std::vector<double> Items(const Value& v) {
    std::vector<double> out;
    // A result that is no array, such as the -1 for a missing camera, becomes an empty vector, so
    // the size checks in the tests fail before an item is read.
    if (v.Kind() != kKindArray) return out;
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->m_length; ++i) out.push_back(RValue_ToReal(&a->m_items[i]));
    return out;
  }
};

TEST_F(CameraBuiltinsTest, WrongCountsAndMissingCameras) {
  EXPECT_EQ(Err(fn_camera_create, 1.0), "camera_create() - doesn't take any arguments");
  // Three arguments are one short of x, y, width and height.
  EXPECT_EQ(Err(fn_camera_create_view, 0.0, 0.0, 1.0), "camera_create_view() - must have at least 4 arguments");
  struct Case {
    const script::Function* f;
    const char* message;
  };
  const Case cases[] = {
      {&fn_camera_destroy, "camera_destroy() - wrong number of arguments"},
      {&fn_camera_set_view_pos, "camera_set_view_pos() - wrong number of arguments"},
      {&fn_camera_get_view_x, "camera_get_view_x() - wrong number of arguments"},
      {&fn_camera_set_view_mat, "camera_set_view_mat() - wrong number of arguments"},
      {&fn_camera_copy_transforms, "camera_copy_transforms() - wrong number of arguments"},
  };
  // Each builtin is called with no arguments at all, so the count is refused before a camera is
  // looked up.
  for (const Case& c : cases) EXPECT_EQ(Err(*c.f), c.message);
  // Missing cameras and -1: default results, no message.
  for (double id : {-1.0, 7.0, 1e6}) {
    EXPECT_EQ(Err(fn_camera_set_view_pos, id, 1.0, 2.0), "");
    // For a missing camera the getters return -1, while the setter, destroy and apply calls do
    // nothing.
    EXPECT_EQ(N(B(fn_camera_get_view_x, id)), -1);
    EXPECT_EQ(N(B(fn_camera_get_view_mat, id)), -1);
    EXPECT_EQ(N(B(fn_camera_get_update_script, id)), -1);
    EXPECT_EQ(Err(fn_camera_destroy, id), "");
    EXPECT_EQ(Err(fn_camera_apply, id), "");
  }
  const double a = N(B(fn_camera_create));
  // The destination is the first argument and the source the second, so 99 in either place gives a
  // different message.
  EXPECT_EQ(Err(fn_camera_copy_transforms, 99.0, a), "camera_copy_transforms() - camera to copy to doesn't exist");
  EXPECT_EQ(Err(fn_camera_copy_transforms, a, 99.0), "camera_copy_transforms() - camera to copy from doesn't exist");
  EXPECT_EQ(Err(fn_camera_copy_transforms, a, a), "camera_copy_transforms() - source and destination cameras are the same");
}

TEST_F(CameraBuiltinsTest, CreateViewMatricesAndCopies) {
  const double c = N(B(fn_camera_create_view, 0.0, 0.0, 320.0, 240.0));
  ASSERT_GE(c, 0);
  EXPECT_EQ(N(B(fn_camera_get_view_speed_x, c)), -1);
  EXPECT_EQ(N(B(fn_camera_get_view_border_x, c)), 0);
  EXPECT_EQ(N(B(fn_camera_get_view_angle, c)), 0);
  EXPECT_EQ(N(B(fn_camera_get_view_target, c)), -1);
  const std::vector<double> proj = Items(B(fn_camera_get_proj_mat, c));
  ASSERT_EQ(proj.size(), 16u);
  // The projection maps the width of 320 to a range of 2, giving 2 / 320 = 0.00625. The height
  // term is negative because y grows downwards in the room.
  EXPECT_FLOAT_EQ(float(proj[0]), 2.0f / 320);
  EXPECT_FLOAT_EQ(float(proj[5]), -2.0f / 240);

  // A moved camera's view matrix is rebuilt for the new position.
  B(fn_camera_set_view_pos, c, 100.0, 50.0);
  std::vector<double> view = Items(B(fn_camera_get_view_mat, c));
  ASSERT_EQ(view.size(), 16u);
  // The view matrix moves the centre of the rectangle to the origin: -(100 + 320 / 2) = -260 and
  // -(50 + 240 / 2) = -170.
  EXPECT_FLOAT_EQ(float(view[12]), -260);
  EXPECT_FLOAT_EQ(float(view[13]), -170);

  // 15 items change nothing; 16 set the matrix; a non-array is refused.
  std::vector<double> items(15, 0.0);
  EXPECT_EQ(Err(fn_camera_set_view_mat, c, Array(items)), "camera_set_view_mat() - must be 16 entries in array");
  EXPECT_EQ(Err(fn_camera_set_proj_mat, c, 3.0), "camera_set_proj_mat() - array invalid (has it been created properly?)");
  // Comparing with the matrix read earlier shows that the refused calls left the camera as it was.
  EXPECT_EQ(Items(B(fn_camera_get_view_mat, c)), view);
  // A rotation about the x axis with cosine 0.8 and sine 0.6, followed by the translation 5, 6, 7.
  // The tilt out of the plane is what makes Is2D() false below.
  items = {1, 0, 0, 0, 0, 0.8, 0.6, 0, 0, -0.6, 0.8, 0, 5, 6, 7, 1};
  B(fn_camera_set_view_mat, c, Array(items));
  view = Items(B(fn_camera_get_view_mat, c));
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(float(view[i]), float(items[i])) << i;
  EXPECT_FALSE(g_CM.GetCamera(int32_t(c))->Is2D());

  // Copies: rectangle, speeds, borders, angle and matrices, not the target.
  const double d = N(B(fn_camera_create));
  // The target is set on the destination before the copy, so finding it there afterwards proves
  // that the copy left it alone.
  B(fn_camera_set_view_target, d, 100005.0);
  B(fn_camera_set_view_speed, c, 3.0, 4.0);
  B(fn_camera_set_view_angle, c, 15.0);
  EXPECT_EQ(Err(fn_camera_copy_transforms, d, c), "");
  // The position still reads 100 although the view matrix was set by hand: the rectangle is kept
  // apart from the matrix.
  EXPECT_EQ(N(B(fn_camera_get_view_x, d)), 100);
  EXPECT_EQ(N(B(fn_camera_get_view_speed_x, d)), 3);
  EXPECT_EQ(N(B(fn_camera_get_view_angle, d)), 15);
  const Value target = B(fn_camera_get_view_target, d);
  EXPECT_EQ(target.Kind(), uint32_t(kKindRef));
  // The low 32 bits of the reference hold the instance id; the inner cast drops the rest before
  // the comparison.
  EXPECT_EQ(int32_t(uint32_t(target.Raw()->v64)), 100005);

  // Default and active cameras.
  EXPECT_EQ(N(B(fn_camera_get_default)), -1);
  // No camera has this id, so the default stays at -1.
  B(fn_camera_set_default, 12345.0);
  EXPECT_EQ(N(B(fn_camera_get_default)), -1);
  B(fn_camera_set_default, d);
  EXPECT_EQ(N(B(fn_camera_get_default)), d);
  g_CM.SetActiveCamera(int32_t(d));
  EXPECT_EQ(N(B(fn_camera_get_active)), d);
  B(fn_camera_destroy, d);
  // Destroying the active camera also clears it as the active one, so no id of a dead camera is
  // handed out.
  EXPECT_EQ(N(B(fn_camera_get_active)), -1);
  EXPECT_EQ(N(B(fn_camera_get_view_x, d)), -1);

  // Scripts: numbers kept, anything else refused.
  B(fn_camera_set_update_script, c, 4.0);
  EXPECT_EQ(N(B(fn_camera_get_update_script, c)), 4);
  EXPECT_EQ(Err(fn_camera_set_update_script, c, Value::Const("x")), "camera_set_update_script :: invalid script reference");
  // The refused string leaves the number stored before it in place.
  EXPECT_EQ(N(B(fn_camera_get_update_script, c)), 4);
}

TEST_F(CameraBuiltinsTest, ViewsByIndexWithAndWithoutARoom) {
  EXPECT_EQ(N(B(fn_view_get_xport, 0.0)), -1);
  // Without a room the getters differ: the x port reads -1 but the camera reads 0.
  EXPECT_EQ(N(B(fn_view_get_camera, 0.0)), 0);
  B(fn_view_set_xport, 0.0, 5.0);  // nothing without a room
  datapack::RoomInfo room;
  room.name = "rm_views";
  room.format = 2;
  // Eight views fill the indexes 0 to 7, which makes 8 and -1 the nearest ones outside.
  room.views.resize(8);
  ASSERT_TRUE(Load({Object("obj_v")}, {room}, {0}));
  Run_StartRoom(0, false);
  B(fn_view_set_xport, 0.0, 40.5);  // halves to even
  EXPECT_EQ(N(B(fn_view_get_xport, 0.0)), 40);
  // An index outside the range reads view 0 and is not clamped to the nearest view. Only view 0
  // has been set to 40 here, so index 8 cannot have reached view 7.
  EXPECT_EQ(N(B(fn_view_get_xport, 8.0)), 40);
  EXPECT_EQ(N(B(fn_view_get_xport, -1.0)), 40);
  B(fn_view_set_xport, 3.0, 7.0);
  EXPECT_EQ(N(B(fn_view_get_xport, 3.0)), 7);
  // 0.6 counts as visible; cutting off the fraction would have given 0.
  B(fn_view_set_visible, 2.0, 0.6);
  EXPECT_EQ(N(B(fn_view_get_visible, 2.0)), 1);
  const double c = N(B(fn_camera_create));
  B(fn_view_set_camera, 1.0, c);
  EXPECT_EQ(N(B(fn_view_get_camera, 1.0)), c);
  Run_EndRoom(false);
}

}  // namespace camera_builtins_test
}  // namespace
