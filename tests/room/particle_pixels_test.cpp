// A packed room with particle systems on its layers, drawn on llvmpipe and read back: a red disk-shape
// particle over the room colour, and a green additive one drawn above it adding up to yellow where
// both cover.
#include <gtest/gtest.h>

#include <vector>

#include "anim/Particle_Main.h"
#include "app/Run_Main.h"
#include "datapack/FormWriter.h"
#include "gfx/EmbeddedImage.h"
#include "room/Room_Draw.h"
#include "room/room_gl_fixture.h"

namespace {
namespace particle_pixels_test {

constexpr int32_t kSide = 64;
constexpr uint32_t kRed = 0xFF0000FFu, kYellow = 0xFF00FFFFu, kBlue = 0xFFFF0000u;

class ParticlePixelsGl : public testing_rooms::RoomGlTest {
 protected:
  void SetUp() override {
    SetUpGl(kSide, kSide, kSide, kSide);
    if (world_ == nullptr) return;
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) { *w = *h = kSide; };
    Particle_Install();
    Particle_Startup();
    EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
    Particle_CreateShapeTextures();
  }
  void TearDown() override {
    if (world_ != nullptr) Particle_Shutdown();
    RoomGlTest::TearDown();
  }
  // System 0: one red disk of radius 16 at the room's centre; system 1 the same in green, additive.
  void ReadSystems() {
    std::vector<datapack::ParticleSystemInfo> systems(2);
    for (int k = 0; k < 2; ++k) {
      systems[size_t(k)].name = k == 0 ? "ps_red" : "ps_green";
      datapack::ParticleEmitterInfo e;
      e.mode = 1;
      e.number = 1;
      e.x = e.y = kSide / 2;
      e.particleShape = 1;
      e.size[0] = e.size[1] = 0.5f;
      for (uint32_t& c : e.colours) c = k == 0 ? kRed : 0xFF00FF00u;
      e.additive = k == 1;
      systems[size_t(k)].emitters = {e};
    }
    datapack::FormWriter form;
    datapack::WriteParticleEmitters(form.Add("PSEM"), systems);
    datapack::WriteParticleSystems(form.Add("PSYS"), systems);
    form.AddStrings();
    image_ = form.Build();
    uint32_t size = 0;
    const GameDataImage whole{image_.data(), image_.size()};
    uint8_t* psem = testing_objects::ChunkAt(image_, "PSEM", &size);
    ASSERT_TRUE(ParticleEmitter_Load(psem, size, whole));
    uint8_t* psys = testing_objects::ChunkAt(image_, "PSYS", &size);
    ASSERT_TRUE(ParticleSystem_Load(psys, size, whole));
  }
  std::vector<uint8_t> image_;
};

TEST_F(ParticlePixelsGl, ADiskAndAnAdditiveDiskOnTheRoomLayers) {
  if (world_ == nullptr) return;
  ReadSystems();
  datapack::RoomInfo room = Room("rm_fx");
  room.width = room.height = kSide;
  room.format = 2;
  room.colour = 0xFF0000;  // blue
  datapack::RoomLayerInfo below, above;
  below.name = "below";
  below.id = 1;
  below.type = 3;
  below.depth = 10;
  below.particles.push_back({});
  below.particles.back().system = 0;
  above = below;
  above.name = "above";
  above.id = 2;
  above.depth = 5;
  above.particles.back().system = 1;
  room.layers = {below, above};
  ASSERT_TRUE(Load({Object("obj_fx")}, {room}, {0}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);
  ASSERT_EQ(ParticleSystem_CountParticles(0), 1);
  ASSERT_EQ(ParticleSystem_CountParticles(1), 1);

  DrawRoom();
  const std::vector<uint32_t> p = Read(g_ApplicationSurface, kSide, kSide);
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kSide + x)]; };
  EXPECT_EQ(at(32, 32), kYellow);  // red, plus green added
  EXPECT_EQ(at(40, 30), kYellow);
  EXPECT_EQ(at(2, 2), kBlue);  // outside both disks
  EXPECT_EQ(at(60, 32), kBlue);
  // Without the additive system's drawing: the red disk alone.
  const int32_t green = ParticleSystem_Get(0)->emitters[0]->particles[0].colour == 0xFF ? 1 : 0;
  ParticleSystem_SetAutomaticDraw(green, false);
  DrawRoom();
  const std::vector<uint32_t> q = Read(g_ApplicationSurface, kSide, kSide);
  EXPECT_EQ(q[size_t(32 * kSide + 32)], kRed);
  EXPECT_EQ(q[size_t(2 * kSide + 2)], kBlue);
}

}  // namespace particle_pixels_test
}  // namespace
