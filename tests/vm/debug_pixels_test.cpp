// The debugger's pixel request (command 18) on the offscreen llvmpipe device: a surface filled
// with a known colour comes back whole, asked by surface id and by its texture id; ids that name
// nothing, and a device that does not exist, answer -1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "net/Network_Socket.h"
#include "net/net_peer.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Request.h"

namespace {
namespace debug_pixels_test {

using testing_net::Words;

class DebugPixelsGl : public gfx_test::OffscreenWorldTest {
 protected:
  void TearDown() override {
    while (GR_Surface_StackCount() > 0) GR_Surface_PopTarget();
    GR_Surface_FreeAll();
    GR_Texture_FreeAll();
    OffscreenWorldTest::TearDown();
  }
  // The reply's payload to command 18 with the given entries, as the link writes it.
  static std::string Pixels(const std::vector<uint32_t>& entries) {
    std::string fields = Words({uint32_t(entries.size() / 2)});
    for (uint32_t w : entries) fields += Words({w});
    std::vector<uint8_t> reply;
    DebugReader request(reinterpret_cast<const uint8_t*>(fields.data()), int32_t(fields.size()));
    Debug_WriteRequestReply(18, reply, request);
    return std::string(reply.begin(), reply.end());
  }
};

TEST_F(DebugPixelsGl, ASurfaceComesBackWithItsPixels) {
  const int32_t s = GR_Surface_Create(3, 2, -1, kSurfaceRGBA8);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(GR_Surface_PushTarget(0, s));
  ASSERT_TRUE(GR_Surface_PopTarget());
  const int32_t texture = GR_Surface_GetTexture(s);
  const std::vector<uint32_t> colour(6, 0xFF3366CCu);
  GR_Texture_WriteRect(reinterpret_cast<const uint8_t*>(colour.data()), GR_Texture_GetObject(texture), 0, 0, 3, 2);
  std::string pixels(reinterpret_cast<const char*>(colour.data()), 24);
  const std::string whole = Words({3, 2, 24}) + pixels;
  EXPECT_EQ(Pixels({uint32_t(s), 0, uint32_t(texture), 1, 99, 0, uint32_t(-5), 1}),
            Words({4, uint32_t(texture), uint32_t(s)}) + whole + Words({uint32_t(texture), 0xFFFFFFFFu}) + whole +
                Words({0xFFFFFFFFu, 0xFFFFFFFFu}));
  // Without the graphics device nothing is read.
  plat::GpuDevice* device = GR_D3D_Device;
  GR_D3D_Device = nullptr;
  EXPECT_EQ(Pixels({uint32_t(s), 0}), Words({1, 0xFFFFFFFFu}));
  GR_D3D_Device = device;
  // A count the request cannot hold is cut to the entries it carries.
  const std::string fields = Words({1000000, uint32_t(s), 0});
  std::vector<uint8_t> reply;
  DebugReader request(reinterpret_cast<const uint8_t*>(fields.data()), int32_t(fields.size()));
  Debug_WriteRequestReply(18, reply, request);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), Words({1, uint32_t(texture), uint32_t(s)}) + whole);
}

}  // namespace debug_pixels_test
}  // namespace
