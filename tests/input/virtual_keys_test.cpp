// Virtual keys through their builtins: handles and slot reuse, bad handles, touches through the
// GUI matrix turning into pressed, down and released keys and buttons, every slot hit (not only
// the first 32), overlapping and hidden keys, codes that name nothing, and the drawn quads as
// the vertex builder receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "input_fixture.h"

namespace {
namespace virtual_keys_test {

using plat::WindowMessageKind;
using script::Value;
using testing_input::InputTest;

QVL_FUNCTION(virtual_key_add);
QVL_FUNCTION(virtual_key_delete);
QVL_FUNCTION(virtual_key_show);
QVL_FUNCTION(virtual_key_hide);
QVL_FUNCTION(Tandry_AddVirtualKey);

int32_t g_begins = 0, g_ends = 0;

class VirtualKeysTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    g_begins = g_ends = 0;
  }
  void TearDown() override {
    g_Display.clientWidth = g_Display.clientHeight = 0;
    InputTest::TearDown();
  }
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...);
  }
  static int32_t Add(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key) {
    return int32_t(B(fn_virtual_key_add, x, y, w, h, key).Real());
  }
  // One frame of the runner: the messages, the main loop's copy of the touch table, the merge.
  static void TouchFrame(const std::vector<plat::WindowMessage>& messages = {}) {
    for (const plat::WindowMessage& m : messages) MainWindowProc(m);
    IO_CopyTouchFrame();
    IO_Update();
  }
  static std::string Flags(int32_t key) {
    return std::string(IO_KeyDown(key) ? "d" : "") + (IO_KeyPressed(key) ? "p" : "") + (IO_KeyReleased(key) ? "r" : "");
  }
};

TEST_F(VirtualKeysTest, HandlesStartAtOneAndFreedSlotsAreReused) {
  EXPECT_EQ(Add(0, 0, 10, 10, 65), 1);
  EXPECT_EQ(Add(0, 0, 10, 10, 66), 2);
  EXPECT_EQ(int32_t(B(fn_Tandry_AddVirtualKey, 0, 0, 1, 1, 67).Real()), 3) << "the second name, the same routine";
  B(fn_virtual_key_delete, 1);
  EXPECT_EQ(Add(5, 5, 1, 1, 68), 1);
  const VirtualKeyRecord* k = IO_GetVirtualKey(0);
  EXPECT_EQ(k->right, 6);
  EXPECT_EQ(k->bottom, 6);
  EXPECT_EQ(k->flags, kVirtualKeyInUse);
  B(fn_virtual_key_show, 1);
  EXPECT_EQ(k->flags, kVirtualKeyInUse | kVirtualKeyShown);
  B(fn_virtual_key_hide, 1);
  EXPECT_EQ(k->flags, kVirtualKeyInUse);
  for (int32_t n = 3; n < kVirtualKeySlots; ++n) Add(0, 0, 1, 1, 70);
  EXPECT_EQ(Add(0, 0, 1, 1, 70), -1) << "no free slot";
  for (int32_t bad : {0, -1, kVirtualKeySlots + 1}) {
    try {
      B(fn_virtual_key_show, bad);
      ADD_FAILURE() << bad << ": no error";
    } catch (const TdQVLException& e) {
      EXPECT_EQ(e.Details()->message, "Illegal virtual key handle") << bad;
    }
  }
}

TEST_F(VirtualKeysTest, TouchesPressHoldAndReleaseKeysThroughTheGuiMatrix) {
  // GUI = window / 2 + (10, 0).
  g_InputNeighbours.guiMatrix = [](float m[16]) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = 0.5f;
    m[10] = m[15] = 1.0f;
    m[12] = 10.0f;
  };
  const int32_t a = Add(20, 20, 10, 10, 65);   // GUI 20..29 x 20..29: window 20..39 x 40..59
  const int32_t b = Add(25, 20, 10, 10, 66);   // overlaps a
  const int32_t hidden = Add(20, 20, 10, 10, 0);  // key code 0: a mouse button...
  IO_GetVirtualKey(hidden - 1)->button = 3;       // ...of device 0
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 2);
  // Fill slots up to 40 and put a key there: every slot can be hit.
  while (Add(500, 500, 1, 1, 90) < 40) {
  }
  ASSERT_EQ(Add(0, 0, 5, 5, 67), 41);  // slot 40, GUI 0..4
  // The first touch is record 0, the primary touch, which also moves the system mouse.
  TouchFrame({Touch(WindowMessageKind::kTouchDown, 1, 35, 45), Move(35, 45)});  // GUI (27, 22): a and b
  EXPECT_EQ(Flags(65) + "," + Flags(66), "p,p") << "the first frame reads pressed, not down";
  EXPECT_TRUE(IO_MouseButtonPressed(3, 0));
  EXPECT_EQ(IO_GetKeyboardKey(), 0) << "keyboard_key is not touched";
  TouchFrame();
  EXPECT_EQ(Flags(65) + "," + Flags(66), "d,d");
  EXPECT_TRUE(IO_MouseButtonDown(3, 0));
  TouchFrame();
  EXPECT_EQ(Flags(65), "d");
  TouchFrame({Touch(WindowMessageKind::kTouchUp, 1, 35, 45)});
  EXPECT_EQ(Flags(65) + "," + Flags(66), "r,r");
  EXPECT_TRUE(IO_MouseButtonReleased(3, 0));
  TouchFrame();
  EXPECT_EQ(Flags(65), "");
  // Slot 40 reacts (mended: the hit mask covered slots 0..31 only).
  g_InputNeighbours.guiMatrix = IO_Neighbours_Defaults().guiMatrix;
  TouchFrame({Touch(WindowMessageKind::kTouchDown, 2, 2, 2), Move(2, 2)});
  EXPECT_EQ(Flags(67), "p");
  TouchFrame({Touch(WindowMessageKind::kTouchUp, 2, 2, 2)});
  EXPECT_EQ(Flags(67), "r");
}

TEST_F(VirtualKeysTest, CodesThatNameNothingTouchNothing) {
  // A code-0 key as virtual_key_add makes it (button 0), codes outside 0..255: nothing is set
  // (mended: the tables were written at index -1 and past their end).
  Add(0, 0, 10, 10, 0);
  Add(0, 0, 10, 10, 300);
  Add(0, 0, 10, 10, -5);
  const IOVisibleState before = g_IO;
  TouchFrame({Touch(WindowMessageKind::kTouchDown, 1, 1, 1)});
  EXPECT_EQ(std::memcmp(before.keyDown, g_IO.keyDown, sizeof g_IO.keyDown), 0);
  EXPECT_EQ(std::memcmp(before.keyPressed, g_IO.keyPressed, sizeof g_IO.keyPressed), 0);
  EXPECT_FALSE(IO_MouseCheckButtonPressed(-1, 0)) << "the touch's own mouse state aside, no button";
}

TEST_F(VirtualKeysTest, ShownKeysAreWhiteQuadsInWindowPixels) {
  gfx_test::RenderStateWorld world;
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  g_InputNeighbours.debugDrawBegin = [] { ++g_begins; };
  g_InputNeighbours.debugDrawEnd = [] {
    ++g_ends;
    VertexBuilder_Flush();
  };
  g_Display.clientWidth = 200;
  g_Display.clientHeight = 100;
  IO_DrawVirtualKeys();
  EXPECT_EQ(g_begins, 0) << "nothing shown: no drawing at all";
  const int32_t a = Add(10, 20, 30, 10, 65);
  Add(0, 0, 5, 5, 66);  // in use, never shown: not drawn
  B(fn_virtual_key_show, a);
  // GUI 100 x 50 over a letterbox of 10 px left and right, 5 px top and bottom.
  g_AppSurface.guiWidth = 100;
  g_AppSurface.guiHeight = 50;
  g_InputNeighbours.appSurfaceRect = [](int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = 10;
    *y0 = 5;
    *x1 = 190;
    *y1 = 95;
  };
  IO_DrawVirtualKeys();
  EXPECT_EQ(g_begins, 1);
  EXPECT_EQ(g_ends, 1);
  ASSERT_EQ(recorder.records.size(), 1u);
  const VertexRecorder::Record& r = recorder.records[0];
  EXPECT_EQ(r.primitive, kPrTriangleList);
  EXPECT_EQ(r.format, kVertexFormatTextured);
  EXPECT_EQ(r.texture, nullptr);
  ASSERT_EQ(r.vertexCount, 6u);
  struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  std::vector<V> v(6);
  std::memcpy(v.data(), r.bytes.data(), 6 * sizeof(V));
  // X = x / 100 * 180 + 10, Y = y / 50 * 90 + 5.
  const float X0 = 28, X1 = 82, Y0 = 41, Y1 = 59;
  const float want[6][2] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X1, Y1}, {X0, Y1}, {X0, Y0}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_FLOAT_EQ(v[k].x, want[k][0]) << k;
    EXPECT_FLOAT_EQ(v[k].y, want[k][1]) << k;
    EXPECT_EQ(v[k].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[k].z, 0.5f);
    EXPECT_EQ(v[k].u, 0.0f);
  }
  // A GUI of size 0 draws nothing (mended: it divided by zero).
  recorder.records.clear();
  g_AppSurface.guiWidth = 0;
  IO_DrawVirtualKeys();
  VertexBuilder_Flush();
  EXPECT_TRUE(recorder.records.empty());
  VertexBuilder_SetSink(nullptr);
}

TEST_F(VirtualKeysTest, TheSavedBlockRoundTripsAndRefusesCountsPastTheTable) {
  Add(1, 2, 3, 4, 65);
  B(fn_virtual_key_show, Add(5, 6, 7, 8, 0));
  IBuffer buffer(64, eBuffer_Grow, 1);
  IO_SaveVirtualKeys(&buffer);
  EXPECT_EQ(buffer.m_Position, 8 + kVirtualKeySlots * 44);
  IO_ResetVirtualKeys();
  buffer.m_Position = 0;
  ASSERT_TRUE(IO_LoadVirtualKeys(&buffer));
  EXPECT_EQ(IO_GetVirtualKey(0)->keyCode, 65);
  EXPECT_EQ(IO_GetVirtualKey(0)->bottom, 6);
  EXPECT_EQ(IO_GetVirtualKey(1)->flags, kVirtualKeyInUse | kVirtualKeyShown);
  const struct {
    const char* what;
    int32_t at, value;
  } bad[] = {{"mark", 0, 851}, {"count 129", 4, 129}, {"negative count", 4, -1}};
  for (const auto& c : bad) {
    IBuffer copy(64, eBuffer_Grow, 1);
    copy.WriteBytes(1, buffer.m_pData, buffer.m_UsedSize);
    std::memcpy(copy.m_pData + c.at, &c.value, 4);
    copy.m_Position = 0;
    IO_GetVirtualKey(0)->keyCode = 77;
    EXPECT_FALSE(IO_LoadVirtualKeys(&copy)) << c.what;
    EXPECT_EQ(IO_GetVirtualKey(0)->keyCode, 77) << c.what << ": the table stays as it was";
  }
  // A block cut short is refused whole too; a smaller count becomes the table's count.
  IBuffer cut(64, eBuffer_Grow, 1);
  cut.WriteBytes(1, buffer.m_pData, 8 + 44 + 20);
  cut.m_Position = 0;
  EXPECT_FALSE(IO_LoadVirtualKeys(&cut));
  IBuffer two(64, eBuffer_Grow, 1);
  const int32_t count = 2;
  two.WriteBytes(1, buffer.m_pData, 8 + 2 * 44);
  std::memcpy(two.m_pData + 4, &count, 4);
  two.m_Position = 0;
  ASSERT_TRUE(IO_LoadVirtualKeys(&two));
  EXPECT_EQ(IO_VirtualKeyCount(), 2);
  EXPECT_EQ(IO_GetVirtualKey(2), nullptr);
  EXPECT_EQ(Add(0, 0, 1, 1, 1), -1) << "both slots in use";
}

}  // namespace virtual_keys_test
}  // namespace
