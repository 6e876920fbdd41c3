// Cameras: the matrices of both builds, the 2D test, the follow rule, the camera table's slots,
// lookups and destruction, and the saved camera block.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Script_Main.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "gfx/Graphics_Matrix.h"
#include "objects/objects_fixture.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "script/Script.h"

namespace {
int32_t g_cameraScriptRuns = 0;
// Written by the script and only compared with ScriptRunner() afterwards, so it is never followed
// once the runner is gone.
TdObjectBase* g_cameraScriptSelf = nullptr;
}  // namespace

// A camera script given by its index: counts its runs and keeps the instance it runs as.
QVL_SCRIPT(camera_note_runner) {
  QVL_FRAME;
  ++g_cameraScriptRuns;
  g_cameraScriptSelf = self;
  return result;
}

namespace {

// Every test here shares the global camera manager, so the table is emptied and the default camera
// id put back to -1 before each one. Otherwise slot numbers such as 0 and 1, which the tests state
// outright, would depend on what ran earlier.
class CameraTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    g_CM.Clear();
    g_DefaultCameraId = -1;
  }
  void TearDown() override {
    // Cameras and buffers go before the base fixture takes down the object world they were made
    // in.
    g_CM.Clear();
    Buffer_FreeAll();
    ObjectsTest::TearDown();
  }
};

TEST(CameraMatrices, OrthographicAndPerspectiveElements) {
  CCamera c;
  c.m_viewX = 10;
  c.m_viewY = 20;
  c.m_viewWidth = 320;
  c.m_viewHeight = 240;
  c.BuildMatrices();
  // Both pointers are taken once and read again after each later rebuild, so the camera has to
  // rebuild its matrices in place.
  const float* p = c.ProjMatrix();
  const float* v = c.ViewMatrix();
  EXPECT_FLOAT_EQ(p[0], 2.0f / 320);
  EXPECT_FLOAT_EQ(p[5], 2.0f / 240);
  EXPECT_FLOAT_EQ(p[10], 1.0f / 32000);
  EXPECT_EQ(p[11], 0);
  EXPECT_EQ(p[14], 0);
  EXPECT_EQ(p[15], 1);
  // The centre is 10 + 320 / 2 = 170 across and 20 + 240 / 2 = 140 down, the same point handed
  // directly to the builders below.
  EXPECT_FLOAT_EQ(v[12], -170);  // -(centreX)
  EXPECT_FLOAT_EQ(v[13], -140);  // -(centreY)
  EXPECT_FLOAT_EQ(v[14], 16000);
  EXPECT_TRUE(c.Is2D());
  EXPECT_FALSE(c.IsDirty());

  // Rotated by 90 degrees: rows (cos a, -sin a), (sin a, cos a); translation as written out.
  c.m_angle = 90;
  c.BuildOrthographic(170, 140);
  EXPECT_NEAR(v[0], 0, 1e-6);
  EXPECT_NEAR(v[1], -1, 1e-6);
  EXPECT_NEAR(v[4], 1, 1e-6);
  EXPECT_NEAR(v[12], -140, 1e-3);  // -(cx cos a + cy sin a)
  EXPECT_NEAR(v[13], 170, 1e-3);   // cx sin a - cy cos a
  EXPECT_TRUE(c.Is2D());

  c.m_angle = 0;
  c.BuildPerspective(170, 140);
  EXPECT_FLOAT_EQ(p[0], 2);
  EXPECT_FLOAT_EQ(p[5], -2.0f * 320 / 240);
  // Depth runs from 1 to 32000. At z = 1 the two terms cancel to 0; at z = 32000 they give 32000,
  // which the division by w = z turns into 1.
  EXPECT_FLOAT_EQ(p[10], 32000.0f / 31999);
  EXPECT_EQ(p[11], 1);
  EXPECT_FLOAT_EQ(p[14], -32000.0f / 31999);
  EXPECT_EQ(p[15], 0);
  EXPECT_FLOAT_EQ(v[14], 320);  // the eye at z = -viewWidth
  EXPECT_FALSE(c.Is2D());
  // A perspective camera stays perspective when rebuilt.
  c.m_dirty = true;
  c.BuildMatrices();
  EXPECT_EQ(p[11], 1);

  // The products and inverses follow every store.
  float product[16], inverse[16];
  // The order matters: view first, then projection. Matrix_Invert works in place, so product holds
  // the expected inverse afterwards.
  Matrix_Multiply(product, v, p);
  c.GetInvViewProjMatrix(inverse);
  Matrix_Invert(product);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], inverse[i], 1e-3) << i;

  // With no view size set there is nothing to scale by, and the projection is expected to be
  // exactly the identity rather than the result of a division.
  CCamera empty;
  empty.BuildMatrices();
  float identity[16];
  Matrix_Identity(identity);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(empty.ProjMatrix()[i], identity[i]);
}

// The test for 2D must look at the view matrix as well as the projection: the tilt puts sin 0.3,
// about 0.296, into view[6] of a camera that was orthographic. Rebuilding from the rectangle
// discards the tilt.
TEST(CameraMatrices, Is2DFalseAfterRotatedViewMatrix) {
  CCamera c;
  c.m_viewWidth = 64;
  c.m_viewHeight = 64;
  c.BuildMatrices();
  EXPECT_TRUE(c.Is2D());
  float r[16];
  Matrix_Identity(r);
  const float a = 0.3f;  // about the x axis: view[6] becomes non-zero
  r[5] = std::cos(a);
  r[6] = std::sin(a);
  r[9] = -std::sin(a);
  r[10] = std::cos(a);
  c.SetViewMatrix(r);
  EXPECT_FALSE(c.Is2D());
  c.BuildMatrices();
  EXPECT_TRUE(c.Is2D());
}

TEST_F(CameraTest, FollowRule) {
  ASSERT_TRUE(LoadObjects({Object("obj_cam")}));
  // The room size supplies the limits for the clamping cases below: a view 100 wide can start no
  // further right than 640 - 100 = 540.
  room_->m_width = 640;
  room_->m_height = 480;
  struct Case {
    const char* name;
    float viewX, width, border, speed, targetX, expected;
  };
  // Only x is checked. A view at 0, 100 wide with border 20, lets the target reach 80: at 150 it
  // is pushed by 70, at 300 by 220, or by just 5 when the speed is 5. With border 50 the view is
  // centred, 300 - 50 = 250. Target 630 asks for 550 and is held at 540; target 5 asks for -15 and
  // is held at 0. A view of 800 in a room of 640 ends at 640 - 800 = -160, so the right limit wins
  // over the left one.
  const Case cases[] = {
      {"centred when width <= 2 border", 0, 100, 50, -1, 300, 250},
      {"10.7 followed as 10", 200, 100, 0, -1, 10.7f, 10},
      {"right edge pushes", 0, 100, 20, -1, 150, 70},
      {"inside the borders stays", 40, 100, 20, -1, 90, 40},
      {"speed 0 never moves", 0, 100, 20, 0, 300, 0},
      {"speed -1 jumps", 0, 100, 20, -1, 300, 220},
      {"speed 5 limits", 0, 100, 20, 5, 300, 5},
      {"clamped at the room's left", 100, 100, 20, -1, 5, 0},
      {"clamped at the room's right", 0, 100, 20, -1, 630, 540},
      {"wider than the room", 0, 800, 0, -1, 300, -160},
  };
  CInstance* target = Create(0, 0, 10);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CCamera c;
    c.m_viewX = k.viewX;
    c.m_viewWidth = k.width;
    c.m_viewHeight = 50;
    c.m_borderX = k.border;
    c.m_speedX = k.speed;
    c.m_speedY = -1;
    c.m_target = 0;  // by object
    target->SetPosition(k.targetX, 10);
    c.Update();
    EXPECT_FLOAT_EQ(c.GetViewX(), k.expected);
    // Followed by instance id too, with the matrices rebuilt around the new rectangle.
    c.m_viewX = k.viewX;
    c.m_target = target->m_id;
    c.Update();
    EXPECT_FLOAT_EQ(c.GetViewX(), k.expected);
    // The first case ends at 250 with width 100, so the translation must be -(250 + 50) = -300.
    EXPECT_FLOAT_EQ(c.ViewMatrix()[12], -(k.expected + k.width / 2));
  }
  // Missing, deactivated and destroyed targets are not followed.
  CCamera c;
  c.m_viewX = 33;
  c.m_viewWidth = 100;
  c.m_viewHeight = 50;
  c.m_speedX = -1;
  // 0 comes last because its turn deactivates the only instance for good. That instance still
  // stands at x = 300, outside a view covering 33 to 133, so following it would visibly move the
  // camera.
  for (int32_t t : {999999, 5, 0}) {
    if (t == 0) target->m_Instflags |= kInstDeactivated;
    c.m_target = t;
    c.Update();
    EXPECT_EQ(c.GetViewX(), 33) << t;
  }
}

TEST_F(CameraTest, SlotsLookupsAndDestruction) {
  CCameraManager m;  // a table of its own: the slot counts start from 1
  EXPECT_EQ(m.SlotCount(), 1);
  CCamera* a = m.CreateCamera();
  CCamera* b = m.CreateCamera();
  CCamera* c = m.CreateCamera();
  EXPECT_EQ(a->GetID(), 0);
  EXPECT_EQ(b->GetID(), 1);
  EXPECT_EQ(c->GetID(), 2);
  // The first camera fills the only slot, the second grows the table to 2 and the third to 4. Slot
  // 3 exists but is empty, which is why looking it up gives null just like an id outside the
  // table.
  EXPECT_EQ(m.SlotCount(), 4);  // doubled twice
  EXPECT_EQ(m.GetCamera(1), b);
  EXPECT_EQ(m.GetCamera(-1), nullptr);
  EXPECT_EQ(m.GetCamera(3), nullptr);
  EXPECT_EQ(m.FindIndex(2), 2);

  // Beyond twice the table: index + 16; within: doubled; negative: nothing.
  auto* far = new CCamera();
  m.AddCamera(far, 40);
  // 40 lies beyond 2 * 4 = 8, so the table becomes 40 + 16 = 56. The next id, 60, is below 2 * 56
  // and only doubles it to 112.
  EXPECT_EQ(m.SlotCount(), 56);
  EXPECT_EQ(m.GetCamera(40), far);
  auto* near = new CCamera();
  m.AddCamera(near, 60);
  EXPECT_EQ(m.SlotCount(), 112);
  auto* lost = new CCamera();
  m.AddCamera(lost, -5);
  EXPECT_EQ(lost->GetID(), -1);
  // A refused camera was never taken into the table, so it still belongs to the caller. The
  // cameras placed above belong to the manager and must not be deleted here.
  delete lost;

  // A taken slot: the previous camera is destroyed, with the active camera cleared.
  m.SetActiveCamera(1);
  EXPECT_EQ(m.m_activeCamera, b);
  auto* replacement = new CCamera();
  // From here b points at a destroyed camera and must not be used again.
  m.AddCamera(replacement, 1);
  EXPECT_EQ(m.GetCamera(1), replacement);
  EXPECT_EQ(m.m_activeCamera, nullptr);

  m.SetActiveCamera(2);
  m.DestroyCamera(2);
  EXPECT_EQ(m.m_activeCamera, nullptr);
  EXPECT_EQ(m.GetCamera(2), nullptr);
  m.DestroyCamera(2);   // again: nothing
  m.DestroyCamera(-1);  // nothing
  EXPECT_EQ(m.CreateCamera()->GetID(), 2);  // the first empty slot again

  CCamera* fallback = m.GetFallbackCamera();
  EXPECT_EQ(m.GetFallbackCamera(), fallback);
  m.DestroyCamera(fallback->GetID());
  // Only non-null is asked for, since a new camera may well be allocated at the old address.
  EXPECT_NE(m.GetFallbackCamera(), nullptr);
}

TEST_F(CameraTest, ViewCamerasBindCloneAndRoomEnd) {
  CView view;
  view.xview = 16;
  view.wview = 320;
  view.hview = 240;
  view.hborder = 8;
  view.hspeed = 3;
  view.object = 4;
  const int32_t def = g_CM.CreateCameraForViewDef(view);
  CCamera* d = g_CM.GetCamera(def);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetViewX(), 16);
  EXPECT_EQ(d->m_borderX, 8);
  EXPECT_EQ(d->m_speedX, 3);
  EXPECT_EQ(d->m_target, 4);
  EXPECT_FLOAT_EQ(d->ProjMatrix()[0], 2.0f / 320);
  const int32_t clone = g_CM.CloneCamera(def);
  // Both clones are alike until one is flagged as kept, so the flag alone explains why they fare
  // differently at RoomEnd.
  const int32_t kept = g_CM.CloneCamera(def);
  EXPECT_EQ(g_CM.CloneCamera(77), -1);
  ASSERT_NE(g_CM.GetCamera(clone), nullptr);
  EXPECT_TRUE(g_CM.GetCamera(clone)->m_createdForView);
  EXPECT_FALSE(d->m_createdForView);
  EXPECT_EQ(g_CM.GetCamera(clone)->m_target, 4);
  g_CM.GetCamera(kept)->m_keptWithRoom = true;

  room_->m_views[0].cameraId = clone;
  // No camera has id 99, so this view must bind to null instead of failing.
  room_->m_views[3].cameraId = 99;
  g_DefaultCameraId = def;
  g_CM.RoomStart();
  EXPECT_NE(g_CM.ScriptRunner(), nullptr);
  // Slot 0 holds the default camera and view i sits in slot i + 1, so view 0 is found in slot 1
  // and view 3 in slot 4.
  EXPECT_EQ(g_CM.m_boundCameras[0], d);
  EXPECT_EQ(g_CM.m_boundCameras[1], g_CM.GetCamera(clone));
  EXPECT_EQ(g_CM.m_boundCameras[4], nullptr);
  // RoomEnd destroys cameras created for a view unless they are kept with the room. The clone
  // goes; the kept clone and the definition's camera, which is not marked as created for a view,
  // stay.
  g_CM.RoomEnd();
  EXPECT_EQ(g_CM.ScriptRunner(), nullptr);
  EXPECT_EQ(g_CM.GetCamera(clone), nullptr);
  EXPECT_NE(g_CM.GetCamera(kept), nullptr);
  EXPECT_NE(g_CM.GetCamera(def), nullptr);
  for (CCamera* bound : g_CM.m_boundCameras) EXPECT_EQ(bound, nullptr);
}

TEST_F(CameraTest, SaveLoadRoundTripAndDamagedBlocks) {
  CCamera* a = g_CM.CreateCamera();
  a->m_viewX = 12;
  a->m_viewWidth = 320;
  a->m_viewHeight = 200;
  a->m_speedX = -1;
  a->m_target = 100123;
  a->BuildMatrices();
  RValue script;
  RValue_InitReal(&script, 7);
  ASSERT_TRUE(a->SetBeginScript(&script));
  g_CM.CreateCamera();
  g_CM.DestroyCamera(1);
  CCamera* c = g_CM.CreateCamera();  // slot 1 again
  c->m_angle = 30;
  c->m_dirty = true;
  auto* far = new CCamera();
  // Slots 2 to 4 stay empty, so the saved block has to record gaps and bring each camera back
  // under its own id.
  g_CM.AddCamera(far, 5);

  const int32_t index = Buffer_Create(64, eBuffer_Grow, 1);
  IBuffer* buffer = Buffer_Get(index);
  g_CM.Save(buffer);
  const int32_t size = buffer->m_UsedSize;
  float proj[16];
  // Copied out before loading, so the comparison below does not depend on the old camera object.
  a->GetProjMatrix(proj);

  buffer->Seek(0, 0);
  ASSERT_TRUE(g_CM.Load(buffer));
  EXPECT_GE(g_CM.SlotCount(), 6);  // the saved table holds slot 5
  CCamera* la = g_CM.GetCamera(0);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(la->GetViewX(), 12);
  EXPECT_EQ(la->m_speedX, -1);
  EXPECT_EQ(la->m_target, 100123);
  EXPECT_EQ(RValue_ToInt32(&la->m_beginScript), 7);
  // A script that was never set must come back as -1, the value that runs nothing.
  EXPECT_EQ(RValue_ToInt32(&la->m_updateScript), -1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(la->ProjMatrix()[i], proj[i]);
  ASSERT_NE(g_CM.GetCamera(1), nullptr);
  EXPECT_EQ(g_CM.GetCamera(1)->GetViewAngle(), 30);
  // The pending rebuild is saved too; losing it would leave the angle of 30 out of the matrices.
  EXPECT_TRUE(g_CM.GetCamera(1)->IsDirty());
  EXPECT_NE(g_CM.GetCamera(5), nullptr);
  EXPECT_EQ(g_CM.GetCamera(3), nullptr);

  // Damage: a cut block, a slot count beyond the bytes, a negative id, an id outside the table.
  struct Damage {
    const char* name;
    int32_t offset;  // byte to overwrite with value, or -1 to cut the block short
    int32_t value;
  };
  const Damage damages[] = {
      {"cut short", -1, 0}, {"huge slot count", 0, 0x7fffffff}, {"negative slot count", 0, -3},
      {"negative id", 8, -4}, {"id outside the table", 8, 1000000},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // Emptying the table first means that a camera found in slot 0 afterwards could only come from
    // the failed load.
    g_CM.Clear();
    buffer->Seek(0, 0);
    ASSERT_EQ(buffer->m_UsedSize, size);
    // Each case damages its own copy, so the good block stays intact for the next one.
    std::vector<uint8_t> bytes(buffer->m_pData, buffer->m_pData + size);
    const int32_t other = Buffer_Create(64, eBuffer_Grow, 1);
    IBuffer* copy = Buffer_Get(other);
    // The cut case writes only the first half of the bytes; the others write them all and then
    // overwrite one 32-bit value.
    copy->WriteData(bytes.data(), 1, d.offset < 0 ? size / 2 : size);
    if (d.offset >= 0) {
      RValue v;
      RValue_InitReal(&v, d.value);
      copy->Poke(d.offset, eBuffer_S32, &v);
    }
    copy->Seek(0, 0);
    EXPECT_FALSE(g_CM.Load(copy));
    EXPECT_EQ(g_CM.GetCamera(0), nullptr);
    Buffer_Delete(other);
  }
}

int g_methodRuns = 0;
RValue* CountingMethod(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue**) {
  ++g_methodRuns;
  return result;
}

TEST_F(CameraTest, MethodScriptRunsAndComesBackFromASaveAsMinusOne) {
  CCamera* c = g_CM.CreateCamera();
  c->m_viewWidth = 10;
  c->m_viewHeight = 10;
  {
    // The inner scope ends this handle before Update runs, so the camera must keep the method
    // alive by itself.
    const script::Value method = script::Method(CountingMethod);
    ASSERT_TRUE(c->SetUpdateScript(method.Raw()));
  }
  EXPECT_NE(c->m_proxy, nullptr);
  g_methodRuns = 0;
  c->Update();
  EXPECT_EQ(g_methodRuns, 1);
  const int32_t index = Buffer_Create(64, eBuffer_Grow, 1);
  IBuffer* buffer = Buffer_Get(index);
  g_CM.Save(buffer);
  buffer->Seek(0, 0);
  ASSERT_TRUE(g_CM.Load(buffer));
  CCamera* loaded = g_CM.GetCamera(0);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(RValue_GetKind(&loaded->m_updateScript), uint32_t(kKindNumber));
  EXPECT_EQ(RValue_ToInt32(&loaded->m_updateScript), -1);
  // The count stays at 1: the method was not carried through the save, and the -1 left in its
  // place runs nothing.
  loaded->Update();
  EXPECT_EQ(g_methodRuns, 1);
}

TEST_F(CameraTest, ScriptValuesAreCheckedAndRun) {
  CCamera* c = g_CM.CreateCamera();
  RValue bad;
  // A pointer is no script reference, and the error must name the builtin that scripts call rather
  // than the C++ method.
  RValue_InitPointer(&bad, nullptr);
  EXPECT_EQ(testing_core::ErrorOf([&] { c->SetUpdateScript(&bad); }),
            "camera_set_update_script :: invalid script reference");
  RValue none;
  RValue_InitReal(&none, -1);
  EXPECT_FALSE(c->RunScript(none));
  RValue unset;
  RValue_InitUndefined(&unset);
  EXPECT_FALSE(c->RunScript(unset));
  RValue flag;
  // A bool is accepted as a script value; this checks only the storing and does not run it.
  RValue_InitBool(&flag, true);
  EXPECT_TRUE(c->SetEndScript(&flag));
  // A script index runs the script, without arguments, as the manager's script runner.
  g_CM.RoomStart();
  ASSERT_NE(g_CM.ScriptRunner(), nullptr);
  RValue script;
  // The lookup takes the full compiled name, with the prefix qvl_Script_ before the name given to
  // the macro.
  RValue_InitReal(&script, Script_FindIndex("qvl_Script_camera_note_runner"));
  g_cameraScriptRuns = 0;
  EXPECT_TRUE(c->RunScript(script));
  EXPECT_EQ(g_cameraScriptRuns, 1);
  EXPECT_EQ(g_cameraScriptSelf, g_CM.ScriptRunner());
}

}  // namespace
