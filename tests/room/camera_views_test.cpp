// Views and cameras through room loading, room start and end, persistence and room_duplicate.
#include <gtest/gtest.h>

#include "app/Run_Room.h"
#include "app/room_fixture.h"
#include "room/Camera_Class.h"
#include "room/Room_Main.h"
#include "room/Room_Run.h"

namespace {

class CameraViewsTest : public testing_rooms::RoomTest {
 protected:
  static datapack::RoomInfo Room(const char* name, bool persistent) {
    datapack::RoomInfo r;
    r.name = name;
    r.format = 2;
    r.persistent = persistent;
    r.enableViews = true;
    r.views.resize(8);
    r.views[0].visible = true;
    r.views[0].xview = 10;
    r.views[0].wview = 320;
    r.views[0].hview = 240;
    r.views[0].hspeed = 4;
    r.views[1].visible = false;  // not enabled: still a camera
    return r;
  }
  void SetUp() override {
    RoomTest::SetUp();
    ASSERT_TRUE(Load({Object("obj_cv")}, {Room("rm_plain", false), Room("rm_kept", true)}, {0, 1}));
  }
};

TEST_F(CameraViewsTest, LoadStartEndAndDuplicate) {
  const CRoom* plain = Room_Get(0);
  ASSERT_NE(plain, nullptr);
  for (const CView& v : plain->m_views) ASSERT_NE(g_CM.GetCamera(v.cameraId), nullptr);
  const CCamera* asset = g_CM.GetCamera(plain->m_views[0].cameraId);
  EXPECT_EQ(asset->GetViewX(), 10);
  EXPECT_EQ(asset->m_speedX, 4);
  EXPECT_FALSE(asset->m_createdForView);

  // Room start: clones, bound for the fast lookups; room end of a plain room destroys them.
  Run_StartRoom(0, false);
  const int32_t clone = Run_Room->m_views[0].cameraId;
  ASSERT_NE(clone, plain->m_views[0].cameraId);
  ASSERT_NE(g_CM.GetCamera(clone), nullptr);
  EXPECT_TRUE(g_CM.GetCamera(clone)->m_createdForView);
  EXPECT_EQ(g_CM.m_boundCameras[1], g_CM.GetCamera(clone));
  EXPECT_NE(g_CM.ScriptRunner(), nullptr);
  Run_EndRoom(false);
  EXPECT_EQ(g_CM.GetCamera(clone), nullptr);
  EXPECT_NE(g_CM.GetCamera(plain->m_views[0].cameraId), nullptr);

  // A persistent room keeps its view cameras across room changes.
  Run_StartRoom(1, false);
  const int32_t kept = Run_Room->m_views[0].cameraId;
  Run_EndRoom(false);
  ASSERT_NE(g_CM.GetCamera(kept), nullptr);
  EXPECT_TRUE(g_CM.GetCamera(kept)->m_keptWithRoom);
  Run_StartRoom(1, false);
  EXPECT_EQ(Run_Room->m_views[0].cameraId, kept);
  Run_EndRoom(false);

  // A duplicate's cameras are not created-for-view: they survive room ends.
  const int32_t dup = Room_Duplicate(0);
  const int32_t dupCamera = Room_Get(dup)->m_views[0].cameraId;
  ASSERT_NE(g_CM.GetCamera(dupCamera), nullptr);
  EXPECT_FALSE(g_CM.GetCamera(dupCamera)->m_createdForView);
  Run_StartRoom(0, false);
  Run_EndRoom(false);
  EXPECT_NE(g_CM.GetCamera(dupCamera), nullptr);
}

}  // namespace

#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"

namespace {

TEST_F(CameraViewsTest, SurfaceStackForgetsADestroyedCamera) {
  gfx_test::RenderStateWorld world;
  Camera_InstallNeighbours();
  CCamera* c = g_CM.CreateCamera();
  c->m_viewWidth = 64;
  c->m_viewHeight = 64;
  g_CM.m_activeCamera = c;
  const int32_t surface = GR_Surface_Create(8, 8, -1, 0);
  // The push remembers the active camera and points the surface-view camera at the surface.
  ASSERT_TRUE(GR_Surface_PushTarget(0, surface));
  ASSERT_EQ(GR_Surface_StackCount(), 1);
  EXPECT_EQ(GR_Surface_StackEntry(0)->cameraId, c->GetID());
  g_CM.DestroyCamera(c->GetID());
  EXPECT_EQ(GR_Surface_StackEntry(0)->cameraId, -2);
  GR_Surface_PopTarget();
  GR_Surface_FreeAll();
  GR_Texture_FreeAll();
}

}  // namespace
