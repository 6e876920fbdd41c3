// A room test on the offscreen llvmpipe device: the device, its render-state world, the default
// shaders and textures, the draw state, sprites, layers and an application surface of the given
// size at set-up, and all of it released at tear-down; an 8 x 8 run-time sprite maker and texture
// read-back for pixel tests of rooms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Bitmap.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

namespace testing_rooms {

class RoomGlTest : public RoomTest {
 protected:
  // Opens the device and prepares drawing with an application surface of width x height in a
  // window of windowWidth x windowHeight; without an offscreen device the test is skipped and
  // world_ stays null.
  void SetUpGl(int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight) {
    RoomTest::SetUp();
    int32_t level = 0;
    if (const std::string skip = gpu_test::OpenOffscreenDevice(8, 8, &window_, &device_, &level); !skip.empty()) {
      GTEST_SKIP() << skip;
    }
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.deviceGeneration = 1;
    VertexBuilder_CreateDefaultShaders();
    GR_CreateWhiteTexture();
    Draw_InitState();
    Sprite_Init();
    Layer_ResetIds();
    AppSurface_Reset(width, height);
    windowWidth_ = windowWidth;
    windowHeight_ = windowHeight;
  }
  void TearDown() override {
    if (world_ != nullptr) {
      g_AppSurface.enabled = false;
      AppSurface_Upkeep(windowWidth_, windowHeight_);
      AppSurface_Reset(-1, -1);
      while (GR_Surface_StackCount() > 0) GR_Surface_PopTarget();
      GR_Surface_FreeAll();
      Run_FreeRunningRooms();
      Shader_FreeAll();
      Sprite_Init();
      GR_Texture_FreeAll();
      GR_FreeDefaultTextures();
      g_RoomDrawNeighbours = RoomDrawNeighbours_Defaults();
      g_RunnerGlobals.cursorSprite = -1;
      g_RunnerGlobals.cursorImage = 0;
      g_DrawEnabled = true;
      Graphics::SetRenderTarget(0, nullptr);
      g_Display.backBufferWidth = g_Display.backBufferHeight = 0;
      world_.reset();
      g_Display.deviceGeneration = 0;
      if (device_ != nullptr) device_->Release();
    }
    RoomTest::TearDown();
  }

  // An 8 x 8 run-time sprite, index 0, one frame of each colour.
  static void MakeSprite(const std::vector<uint32_t>& frames) {
    const int32_t index = Sprite_CreateNew();
    ASSERT_EQ(index, 0);
    CSprite* s = Sprite_Data(index);
    const int32_t n = int32_t(frames.size());
    s->bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(n), __FILE__, __LINE__, true));
    for (int32_t f = 0; f < n; ++f) {
      auto* bitmap = new CBitmap32(8, 8, 0);
      int32_t bytes = 0;
      uint32_t* px = bitmap->GetData(&bytes);
      for (int32_t k = 0; k < 64; ++k) px[k] = frames[size_t(f)];
      s->bitmaps[f] = bitmap;
    }
    s->bitmapCount = s->frameCount = n;
    s->width = s->height = 8;
    s->ComputeCullRadius();
    Sprite_InitTextures();
  }

  // The top-left w x h pixels of a surface or texture (0xAABBGGRR), after flushing the batch.
  std::vector<uint32_t> Read(int32_t surface, int32_t w, int32_t h) {
    return ReadTexture(GR_Texture_GetObject(GR_Surface_GetTexture(surface)), w, h);
  }
  std::vector<uint32_t> ReadTexture(GRTexture* texture, int32_t w, int32_t h) {
    VertexBuilder_Flush();
    auto* p = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(texture, 0, 0, w, h));
    EXPECT_NE(p, nullptr);
    std::vector<uint32_t> out(p, p + (p != nullptr ? w * h : 0));
    Code_Free(p);
    return out;
  }

  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  plat::GpuDevice* device_ = nullptr;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;

 private:
  int32_t windowWidth_ = 0, windowHeight_ = 0;
};

}  // namespace testing_rooms
