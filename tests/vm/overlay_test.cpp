// The debug overlay's windows and drawing: the key table, the debug font's metrics, typed
// characters and held keys from the window procedure, the flags the windows keep in step with
// (through clicks fed as the runner's input), the renderer's clip rectangles and vertex offsets in a
// vertex recorder, the FPS histories on the test clock, the Log window's text, and on the offscreen
// llvmpipe device the runner's overlay over a packed room and a minimised window that shows none.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Args.h"
#include "core/Console.h"
#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "data/Options_Main.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "input/IO_Main.h"
#include "library/Function_Debug.h"
#include "platform/window.h"
#include "vm/DebugOverlay.h"
#include "vm/overlay/DebugOverlay_Backend.h"
#include "vm/overlay/DebugOverlay_Windows.h"
#include "testing/test_clock.h"
#include "script/Script.h"

// The packed room's probe: a console line before the Log window opens, the Log opened from frame 3,
// the windows spread at frame 8, and at frame 14 the screen texture (the last frame's image with
// the overlay over the room) read back and judged; the verdict goes to stderr and the process ends.
namespace {
// Counts the probe object's Step events. Step increments it before comparing, so the first Step is
// frame 1 and the verdict comes in the fourteenth.
int g_probeFrame = 0;
// The rectangle is half open and clamped to the image, so a part outside it adds nothing to the
// count. The pixel's top byte is masked off before comparing, so room must be passed with its own
// top byte clear or every pixel would count as covered.
int32_t CountCovered(const uint32_t* px, int32_t width, int32_t height, uint32_t room, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1) {
  int32_t n = 0;
  for (int32_t y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x) n += (px[size_t(y * width + x)] & 0xffffffu) != room;
  return n;
}
}  // namespace

QVL_EVENT(obj_ovpix, Create, 0) { OutputConsole->Output("a line before the log opened\n"); }

QVL_EVENT(obj_ovpix, Step, 0) {
  ++g_probeFrame;
  // The ImGui calls below act on the current context, so the overlay's must be selected before any
  // window is looked up or moved.
  ImGui::SetCurrentContext(DebugOverlay_Context());
  if (g_probeFrame == 3) DebugOverlay_Windows()->next->visible = true;
  // These rectangles are the ones judged at frame 14: the FPS window, for example, at (0, 30) with
  // size 300 x 330 is sampled as 0..300 by 30..360. Move one and the other must follow. ImGui
  // ignores a position set by name for a window that does not exist yet, so this has to wait until
  // the windows have been shown.
  if (g_probeFrame == 8) {
    ImGui::SetWindowPos("###FPS", ImVec2(0, 30));
    ImGui::SetWindowSize("###FPS", ImVec2(300, 330));
    ImGui::SetWindowPos("console", ImVec2(320, 30));
    ImGui::SetWindowSize("console", ImVec2(300, 200));
    ImGui::SetWindowPos("Audio", ImVec2(320, 250));
    ImGui::SetWindowSize("Audio", ImVec2(300, 200));
  }
  if (g_probeFrame < 14) return;
  const int32_t w = g_Display.clientWidth, h = g_Display.clientHeight;
  auto* px = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(GR_ScreenTexture, 0, 0, w, h));
  // 640 x 480 covers every fixed rectangle sampled below. This exit also has code 0, so it is the
  // differing message that makes the death test fail.
  if (px == nullptr || w < 640 || h < 480) {
    std::fprintf(stderr, "overlay pixels: no screen (%d x %d)\n", w, h);
    std::_Exit(0);
  }
  // The reference colour comes from near the bottom left corner, at least at y 475, which is below
  // the FPS window's end at 360.
  const uint32_t room = px[size_t((h - 5) * w + 5)] & 0xffffffu;
  const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  // The fallback of 1 just gives the band a height; with no bar the band verdict is already 0
  // through the null check in the print.
  const int32_t band = bar != nullptr ? int32_t(bar->Size.y) : 1;
  const ImGuiWindow* log = ImGui::FindWindowByName("console");
  // The log's text is drawn in a child window, so the brightness count is limited to the first
  // child's rectangle and leaves out the title bar and the buttons.
  const ImGuiWindow* child = log != nullptr && !log->DC.ChildWindows.empty() ? log->DC.ChildWindows[0] : nullptr;
  int32_t bright = 0;
  if (child != nullptr)
    for (int32_t y = int32_t(child->Pos.y); y < int32_t(child->Pos.y + child->Size.y); ++y)
      for (int32_t x = int32_t(child->Pos.x); x < int32_t(child->Pos.x + child->Size.x); ++x) {
        const uint32_t c = px[size_t(y * w + x)];
        // All three colour bytes must be above 200, which near-white text passes and the room's
        // green, with its highest byte at 192, does not.
        bright += (c & 0xff) > 200 && ((c >> 8) & 0xff) > 200 && ((c >> 16) & 0xff) > 200;
      }
  // Passes when more than nine tenths of the rectangle differs from the room. For the FPS window
  // that is over 89100 of its 99000 pixels.
  const auto mostly = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return CountCovered(px, w, h, room, x0, y0, x1, y1) > (x1 - x0) * (y1 - y0) * 9 / 10 ? 1 : 0;
  };
  // The death test matches this line word for word, so the format and the expected text must
  // change together. The band has to be covered on every pixel, while the strip below the FPS
  // window, y 380 to 470, has to show the bare room, which proves that the overlay does not simply
  // paint everything.
  std::fprintf(stderr, "overlay pixels: room=%d band=%d fps=%d log=%d audio=%d clear=%d logtext=%d\n",
               room == 0x00c000u, bar != nullptr && CountCovered(px, w, h, room, 0, 0, w, band) == w * band,
               mostly(0, 30, 300, 360), mostly(320, 30, 620, 230), mostly(320, 250, 620, 450),
               CountCovered(px, w, h, room, 0, 380, 300, 470) == 0, bright > 50);
  // Ends the process at once, without exit handlers or static destructors, with the code 0 that
  // the death test expects.
  std::_Exit(0);
}

namespace {
namespace overlay_test {

using testing_clock::TestClock;

// Mirrors the 24 bytes of a recorded vertex. Recorder bytes are copied straight into it, so the
// order and size of the fields must match what the vertex builder writes.
struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

constexpr int32_t kWidth = 640, kHeight = 480;
// The test clock's step for an ordinary frame: 16 ms, or 62.5 frames a second.
constexpr int64_t kFrameMicros = 16000;

// The cast is unchecked and relies on the list's order: the FPS window first, then the Log, then
// the Audio window.
QVFPSWindow* FPS() { return static_cast<QVFPSWindow*>(DebugOverlay_Windows()); }
QVDebugWindowBase* LogWindow() { return DebugOverlay_Windows()->next; }
QVDebugWindowBase* AudioWindow() { return DebugOverlay_Windows()->next->next; }

// Puts the FPS window's accumulated state back to its start and hides all three windows. Tests
// such as the one on the Y maximum count on highestY starting at 0.
void ResetWindows() {
  QVFPSWindow* f = FPS();
  f->histories.clear();
  f->highestY = 0;
  f->timeAxis = 0;
  f->skip = 0;
  f->markerCount = 0;
  f->colourMapFPS = f->colourMapBar = -1;
  f->colours.clear();
  f->visible = false;
  LogWindow()->visible = false;
  AudioWindow()->visible = false;
}

// The overlay on a device (null unless given) with a window of kWidth x kHeight and the test clock.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::Install();
    // A derived fixture may have built the world on its own device before calling this, and that
    // one must be kept.
    if (world_ == nullptr) world_ = std::make_unique<gfx_test::RenderStateWorld>();
    EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
    g_Display.clientWidth = kWidth;
    g_Display.clientHeight = kHeight;
    DebugOverlay_Reset();
    DebugOverlay_Init();
    ImGui::SetCurrentContext(DebugOverlay_Context());
    ResetWindows();
    DebugOverlayFlags = 0;
  }
  void TearDown() override {
    // Close what the test left open, so the next test starts its own ImGui frame.
    if (DebugOverlay_FrameOpen()) DebugOverlay_RenderFrame();
    VertexBuilder_SetSink(nullptr);
    // The overlay's textures go with the device; the next test's start makes them again.
    GR_Texture_FreeAll();
    // The context is dropped and the textures are freed while the world still stands; the world
    // and then the clock go last.
    ImGui::SetCurrentContext(nullptr);
    DebugOverlayFlags = 0;
    g_Display.clientWidth = g_Display.clientHeight = 0;
    world_.reset();
    TestClock::Uninstall();
  }

  // The clock moves between begin and end, so the frame measures 16 ms. Without the step it would
  // have no length, and its rate would read as infinite.
  static void Frame() {
    DebugOverlay_BeginFrame();
    TestClock::Advance(kFrameMicros);
    DebugOverlay_EndFrame();
  }
  // A click of the left button at window pixel (x, y), as the window procedure reports it: the
  // press and the release each reach ImGui in a frame of their own.
  static void Click(float x, float y) {
    // Each step reports the event, merges it with IO_Update and then runs a frame that passes it
    // on. The move has a frame of its own, so the pointer already rests on the widget when the
    // press arrives.
    IO_OnMouseMove(int32_t(x), int32_t(y));
    IO_Update();
    Frame();
    IO_OnMouseDown(1, int32_t(x), int32_t(y));
    IO_Update();
    Frame();
    IO_OnMouseUp(1, int32_t(x), int32_t(y));
    IO_Update();
    Frame();
  }
  // A click whose press and release fall between two frames: ImGui still sees the button down for
  // one frame and up in the next.
  static void ShortClick(float x, float y) {
    IO_OnMouseMove(int32_t(x), int32_t(y));
    IO_Update();
    Frame();
    IO_OnMouseDown(1, int32_t(x), int32_t(y));
    IO_OnMouseUp(1, int32_t(x), int32_t(y));
    IO_Update();
    Frame();
    IO_Update();
    Frame();
  }
  static ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
  // Joins the recorded vertices in drawing order, so that every three in a row form a triangle. It
  // sees just what has reached the recorder, which is why tests that draw text flush the builder
  // first.
  static std::vector<Vertex> Vertices(const VertexRecorder& recorder) {
    std::vector<Vertex> out;
    for (const VertexRecorder::Record& r : recorder.records) {
      // Records of another vertex size cannot be read as Vertex and are left out.
      if (r.stride != sizeof(Vertex)) continue;
      const size_t n = r.bytes.size() / sizeof(Vertex);
      const size_t at = out.size();
      out.resize(at + n);
      std::memcpy(out.data() + at, r.bytes.data(), n * sizeof(Vertex));
    }
    return out;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

TEST(OverlayKeysTest, EveryNamedKeyHasItsValueAndEveryOtherCodeNone) {
  std::map<int32_t, int32_t> expected = {
      {8, 523},   {9, 512},   {13, 525},  {19, 599},  {27, 526},  {32, 524},  {33, 517},  {34, 518},  {35, 520},
      {36, 519},  {37, 513},  {38, 515},  {39, 514},  {40, 516},  {44, 598},  {45, 521},  {46, 522},  {91, 530},
      {92, 534},  {106, 612}, {107, 614}, {109, 613}, {110, 610}, {111, 611}, {160, 528}, {161, 532}, {162, 527},
      {163, 531}, {164, 529}, {165, 533}, {186, 589}, {187, 590}, {188, 585}, {189, 586}, {190, 587}, {191, 588},
      {192, 594}, {219, 591}, {220, 592}, {221, 593}, {222, 584}};
  // The four runs map in step with the key code: 'C' is 67, so it gives 546 + 2 = 548. The digits
  // end at 545, right before the letters.
  for (int32_t k = 0; k < 10; ++k) expected[48 + k] = 536 + k;
  for (int32_t k = 0; k < 26; ++k) expected[65 + k] = 546 + k;
  for (int32_t k = 0; k < 10; ++k) expected[96 + k] = 600 + k;
  for (int32_t k = 0; k < 12; ++k) expected[112 + k] = 572 + k;
  // Runs one past the byte range at both ends, so -1 and 256 are checked to give 0 like any
  // unlisted code.
  for (int32_t vk = -1; vk <= 256; ++vk) {
    const auto it = expected.find(vk);
    EXPECT_EQ(DebugOverlay_VirtualKeyToImGuiKey(vk), it != expected.end() ? it->second : 0) << "key " << vk;
  }
}

TEST_F(OverlayTest, TheDebugFontsMetricsTabsSpacesAndCharacterLimits) {
  EXPECT_EQ(DebugText_LineHeight, 15) << "'@' is 13 high";
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  // a, tab, b: 'a' at 0 advancing 9, the tab to 64, 'b' there.
  EXPECT_EQ(Debug_DrawText(0.7f, 3.9f, 1, 1, 0xff0000ff, "a\tb", 100), 73);
  VertexBuilder_Flush();
  std::vector<Vertex> v = Vertices(recorder);
  ASSERT_EQ(v.size(), 12u) << "two glyphs, the tab draws nothing";
  const uint8_t* a = EmbeddedImage_DebugFontGlyph('a');
  // The left edge 0.7 is truncated to 0 as well. Vertices 0 and 2 are opposite corners of the
  // first glyph: 9 wide, and 13 high from 3 to 16.
  EXPECT_EQ(v[0].x, 0.0f);
  EXPECT_EQ(v[0].y, 3.0f) << "the top truncated";
  EXPECT_EQ(v[2].x, 9.0f);
  EXPECT_EQ(v[2].y, 16.0f);
  // The first two bytes of a glyph's entry are its texel position, and the divisors scale it to a
  // font texture of 256 x 128.
  EXPECT_EQ(v[0].u, float(a[0]) / 256.0f);
  EXPECT_EQ(v[0].v, float(a[1]) / 128.0f);
  EXPECT_EQ(v[0].z, 0.7f);
  EXPECT_EQ(v[0].colour, 0xff0000ffu);
  // The second glyph starts at vertex 6, as each takes two triangles. It begins at the tab stop,
  // and 64 + 9 gives the 73 returned above.
  EXPECT_EQ(v[6].x, 64.0f);
  EXPECT_EQ(v[8].x, 73.0f);

  // A visible glyph advances 9 and costs 6 vertices, so three letters give width 27 and 18
  // vertices. The last row checks that a maximum of 0 yields no width and no drawing.
  const struct {
    const char* text;
    float scaleX;
    int32_t maximum;
    int32_t width;
    size_t vertices;
  } cases[] = {
      {" ", 1, 10, 7, 0},              // a space advances 7 and draws nothing
      {"  ", 2, 10, 28, 0},            // scaled
      {"abcdefghij", 1, 3, 27, 18},    // the maximum cuts the text
      {"abc", 1, 100, 27, 18},         // a maximum past the end stops at the end
      {"a b", 2, 100, 50, 12},         // 18 + 14 + 18
      {"abc", 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, so the vertex count belongs to that case alone.
    recorder.records.clear();
    EXPECT_EQ(Debug_DrawText(0, 0, c.scaleX, 1, 0xffffffff, c.text, c.maximum), c.width);
    VertexBuilder_Flush();
    EXPECT_EQ(Vertices(recorder).size(), c.vertices);
  }
  // Measuring follows the same advances as drawing: 4 x 9 = 36 here, and 9 + 7 + 9 = 25 with the
  // space.
  EXPECT_EQ(Debug_TextWidth("abcdefghij", 4), 36);
  EXPECT_EQ(Debug_TextWidth("a b", 100), 25);
  recorder.records.clear();
  // The format gives "12ab", four glyphs or 36 wide, and the outlined text returns 2 more than
  // that. The null format after it returns 0 and adds no vertices to the total checked below.
  EXPECT_EQ(Debug_DrawTextOutlined(10, 10, 0xff000000, 0xffffffff, "%d%s", 12, "ab"), 38);
  EXPECT_EQ(Debug_DrawTextOutlined(10, 10, 0xff000000, 0xffffffff, nullptr), 0);
  VertexBuilder_Flush();
  EXPECT_EQ(Vertices(recorder).size(), 5u * 4u * 6u) << "four outline copies and the text";
}

TEST_F(OverlayTest, TypedCharactersAndHeldKeysReachTheContextThroughTheWindowProcedure) {
  IO_Init();
  IO_Update();  // the frame loop's first merge, before any key
  DebugOverlay_InstallNeighbours();
  // ImGui empties its queue of typed characters when a frame ends, so an open frame is closed
  // before the character is sent; otherwise it would be gone before it could be checked.
  if (DebugOverlay_FrameOpen()) DebugOverlay_RenderFrame();
  IO_OnChar('q');
  ImGuiIO& io = ImGui::GetIO();
  ASSERT_EQ(io.InputQueueCharacters.Size, 1);
  EXPECT_EQ(io.InputQueueCharacters[0], ImWchar('q'));
  // 9 is Tab and 162 the left control key, which must show up as the KeyCtrl modifier too.
  IO_OnKeyDown(9, false);
  IO_OnKeyDown(162, false);
  IO_Update();
  ASSERT_TRUE(IO_KeyDown(9));
  ASSERT_FALSE(DebugOverlay_FrameOpen());
  DebugOverlay_NewFrame();
  ASSERT_TRUE(DebugOverlay_FrameOpen());
  // KeysDown is indexed by the runner's own key codes, and KeyMap tells ImGui which code stands
  // for each of its named keys.
  EXPECT_TRUE(io.KeysDown[9]);
  EXPECT_FALSE(io.KeysDown[13]);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], 9);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], 13);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Z], 'Z');
  EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], -1) << "no runner key gives it";
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyShift);
  // Input state and the neighbour table are global, so the keys are released and the defaults put
  // back for the tests that follow.
  IO_OnKeyUp(9);
  IO_OnKeyUp(162);
  IO_Update();
  IO_Clear();
  g_InputNeighbours = IO_Neighbours_Defaults();
}

TEST_F(OverlayTest, ShowDebugOverlayFalseAfterTrueKeepsTheOverlayOnAndHidesFPS) {
  RValue on{}, off{};
  on.kind = off.kind = kKindBool;
  on.val = 1;
  off.val = 0;
  // True sets the overlay's bit 0x40000000 and the FPS bit 0x2 together. False clears just the
  // 0x2, and the frame afterwards hides the FPS window to match.
  F_ShowDebugOverlay(nullptr, nullptr, nullptr, 1, &on);
  EXPECT_EQ(DebugOverlayFlags, 0x40000002u);
  F_ShowDebugOverlay(nullptr, nullptr, nullptr, 1, &off);
  EXPECT_EQ(DebugOverlayFlags, 0x40000000u);
  Frame();
  EXPECT_FALSE(FPS()->visible);
  EXPECT_NE(Window("##MainMenuBar"), nullptr) << "the menu bar keeps showing";
  EXPECT_EQ(DebugOverlayFlags, 0x40000000u);
}

TEST(OverlayMenuTest, TheGameVersionFollowsTheRunnersWheneverAHeaderIsLoaded) {
  GameData_ResetHeader();
  Options_Reset();
  // Two parts are set and the others stay 0 after the reset. The revision is printed third, hence
  // 2.0.7.0.
  Options_Get().versionMajor = 2;
  Options_Get().versionRevision = 7;
  EXPECT_EQ(DebugOverlay_GameVersionText(), "") << "no header yet";
  for (const char* name : {"", "beta"}) {
    SCOPED_TRACE(name);
    datapack::HeaderInfo info;
    info.version = 17;
    info.versionName = name;  // "" is written as no text at all
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), info);
    std::vector<uint8_t> image = form.Build();
    // FORM, its size, GEN8, its size, then the chunk's data.
    uint32_t size = 0;
    std::memcpy(&size, image.data() + 12, 4);
    const GameDataImage whole{image.data(), image.size()};
    ASSERT_TRUE(GameData_HeaderFirstPass(ChunkData(GameData_Tag("GEN8"), image.data() + 16, size, whole)));
    EXPECT_EQ(DebugOverlay_GameVersionText(), std::string(" - v2.0.7.0 ") + name);
  }
  // Header and options are global, so the version loaded here must not stay for later tests.
  GameData_ResetHeader();
  Options_Reset();
}

TEST_F(OverlayTest, TheTextureGroupBitDrawsTheGroupInformation) {
  // With no groups loaded, the headings are the whole of the group information, which makes the
  // glyph count exact.
  TextureGroup_FreeAll();
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  Frame();
  VertexBuilder_Flush();
  EXPECT_TRUE(Vertices(recorder).empty()) << "nothing while no bit is set";
  // As texturegroup_set_mode's debug argument sets it.
  DebugOverlayFlags = kDebugOverlayTextureGroups;
  Frame();
  VertexBuilder_Flush();
  // "Texture Group Info", "Name:" and "Status:": 28 glyphs (spaces draw nothing), each drawn as
  // four outline copies and the text, two triangles each; below the menu bar that the overlay's
  // bit brings.
  size_t below = 0;
  // Starting at y 90 keeps the menu bar's vertices out of the count. The headings have 16 + 5 + 7
  // = 28 visible glyphs, so 840 vertices are expected.
  for (const Vertex& v : Vertices(recorder)) below += v.y >= 90;
  EXPECT_EQ(below, 28u * 5u * 6u);
}

TEST_F(OverlayTest, TheCloseBoxDropsTheFPSBitAndTheMenuTickSetsItAgain) {
  DebugOverlayFlags = 0x40000002;
  for (int i = 0; i < 3; ++i) Frame();
  ImGuiWindow* fps = Window("###FPS");
  ASSERT_NE(fps, nullptr);
  ASSERT_TRUE(fps->Active || fps->WasActive);
  // The close box sits at the right end of the title bar, a font size square.
  const float size = ImGui::GetFontSize();
  // Aims at the middle of the box: in from the right edge by the frame padding and half a font
  // size, and down by half a font size.
  Click(fps->Pos.x + fps->Size.x - ImGui::GetStyle().FramePadding.x - size / 2, fps->Pos.y + size / 2);
  EXPECT_EQ(DebugOverlayFlags, 0x40000000u);
  EXPECT_FALSE(FPS()->visible);

  // "Debug" is the menu bar's first menu; "FPS" its first item.
  ImGuiWindow* bar = Window("##MainMenuBar");
  ASSERT_NE(bar, nullptr);
  Click(bar->Pos.x + ImGui::GetStyle().ItemSpacing.x + 10, bar->Pos.y + bar->Size.y / 2);
  // ImGui names an open menu's window by its nesting depth, so the first level is "##Menu_00".
  ImGuiWindow* menu = Window("##Menu_00");
  ASSERT_NE(menu, nullptr);
  Click(menu->Pos.x + 20, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + 5);
  EXPECT_EQ(DebugOverlayFlags, 0x40000002u);
  EXPECT_TRUE(FPS()->visible);

  // A click shorter than a frame closes it as well.
  for (int i = 0; i < 2; ++i) Frame();
  // The window has been closed and opened again, so it is looked up afresh and its present
  // position is used for the click.
  fps = Window("###FPS");
  ASSERT_NE(fps, nullptr);
  ShortClick(fps->Pos.x + fps->Size.x - ImGui::GetStyle().FramePadding.x - size / 2, fps->Pos.y + size / 2);
  EXPECT_EQ(DebugOverlayFlags, 0x40000000u);
  EXPECT_FALSE(FPS()->visible);
}

TEST_F(OverlayTest, AClipRectangleOfNoWidthDrawsNothingAndKeepsTheScissor) {
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  // The list is filled by hand to control each command's clip rectangle. Its three points lie on
  // one line, which does no harm because the recorder counts vertices, not pixels.
  ImDrawList list(ImGui::GetDrawListSharedData());
  for (int i = 0; i < 3; ++i) {
    ImDrawVert v{};
    v.pos = ImVec2(float(10 * i), float(20 * i));
    v.col = 0xff00ff00;
    list.VtxBuffer.push_back(v);
    list.IdxBuffer.push_back(ImDrawIdx(i));
  }
  // Static because the draw command's callback is a plain function pointer, and a lambda that
  // captured a local could not be stored in it.
  static GR_Rect seen;
  ImDrawCmd drawn;
  // A clip rectangle holds left, top, right and bottom, so this one becomes a scissor at (20, 30)
  // of size 60 - 20 = 40 by 90 - 30 = 60.
  drawn.ClipRect = ImVec4(20, 30, 60, 90);
  drawn.ElemCount = 3;
  // The copies keep the element count of 3, so the clip rectangle is the one reason they may draw
  // nothing: left equals right here, and top equals bottom in the next.
  ImDrawCmd empty = drawn;
  empty.ClipRect = ImVec4(40, 30, 40, 90);
  ImDrawCmd flat = drawn;
  flat.ClipRect = ImVec4(20, 50, 60, 50);
  ImDrawCmd probe;
  // Runs as the last command and notes the scissor then in force. It must still be the first
  // command's, which shows that the two empty ones did not touch it.
  probe.UserCallback = [](const ImDrawList*, const ImDrawCmd*) { seen = g_CurrentScissor; };
  for (const ImDrawCmd& c : {drawn, empty, flat, probe}) list.CmdBuffer.push_back(c);
  ImDrawList* lists[] = {&list};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = 3;
  data.TotalIdxCount = 3;
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(kWidth, kHeight);
  data.FramebufferScale = ImVec2(1, 1);
  DebugOverlay_RenderDrawData(&data);
  // No flush is needed here, since the vertices are in the recorder by the time the call returns.
  EXPECT_EQ(Vertices(recorder).size(), 3u) << "only the first command draws";
  EXPECT_EQ(seen.x, 20);
  EXPECT_EQ(seen.y, 30);
  EXPECT_EQ(seen.w, 40);
  EXPECT_EQ(seen.h, 60);
  EXPECT_EQ(g_CurrentScissor.w, kWidth) << "the whole window after the draw data";
  EXPECT_EQ(g_CurrentScissor.h, kHeight);

  // A display of no size draws nothing.
  recorder.records.clear();
  data.DisplaySize = ImVec2(0, 0);
  DebugOverlay_RenderDrawData(&data);
  EXPECT_TRUE(recorder.records.empty());
}

TEST_F(OverlayTest, ADrawListPastSixteenBitIndexesDrawsEveryTriangleOnce) {
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  DebugOverlay_NewFrame();
  // 17,500 rectangles of 4 vertices: 70,000 vertices in one list; each rectangle's colour names it.
  constexpr int32_t kRects = 17500;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  for (int32_t i = 0; i < kRects; ++i) {
    // A grid of 160 columns, 4 pixels apart, with squares of 3: rectangle 161 goes to column 1,
    // row 1, from (4, 4) to (7, 7). The last row starts at y 436, so all of them lie inside the
    // window.
    const float x = float(i % 160) * 4, y = float(i / 160) * 4;
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 3), 0xff000000u | uint32_t(i));
  }
  // Makes sure the list really goes beyond what a 16-bit index can reach by itself, or the test
  // would prove nothing.
  ASSERT_GT(list->VtxBuffer.Size, 65535);
  DebugOverlay_RenderFrame();
  const std::vector<Vertex> v = Vertices(recorder);
  std::map<uint32_t, int32_t> triangles;
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    // Leaves out the overlay's other triangles, whose colour is not one of the rectangle numbers
    // at full alpha.
    if ((v[t].colour & 0xff000000u) != 0xff000000u || v[t].colour >= 0xff000000u + kRects) continue;
    ASSERT_EQ(v[t].colour, v[t + 1].colour) << "triangle " << t / 3 << " mixes rectangles";
    ASSERT_EQ(v[t].colour, v[t + 2].colour) << "triangle " << t / 3 << " mixes rectangles";
    const uint32_t i = v[t].colour & 0xffffffu;
    const float x = float(i % 160) * 4, y = float(i / 160) * 4;
    // The colour says which rectangle a triangle belongs to, so its place can be checked, with a
    // pixel of slack. An index read with the wrong vertex offset would mix colours or give the
    // wrong count of triangles.
    ASSERT_GE(v[t].x, x - 1);
    ASSERT_LE(v[t].x, x + 4);
    ASSERT_GE(v[t].y, y - 1);
    ASSERT_LE(v[t].y, y + 4);
    ++triangles[i];
  }
  ASSERT_EQ(int32_t(triangles.size()), kRects);
  for (const auto& [i, n] : triangles) ASSERT_EQ(n, 2) << "rectangle " << i;
}

TEST_F(OverlayTest, AFrameOfMarkersGivesHistoriesWhoseStackedTopIsTheSum) {
  DebugOverlay_BeginFrame();
  // These 100 microseconds fall before the first phase, so they count in Total alone: 100 + 700 +
  // 1200 + 500 = 2500 for Total against 2400 for the phases.
  TestClock::Advance(100);
  DebugOverlay_BeginTiming(kTimingUpdate, "Update");
  TestClock::Advance(700);
  DebugOverlay_EndTiming();
  DebugOverlay_BeginTiming(kTimingDraw, "Draw");
  TestClock::Advance(1200);
  DebugOverlay_EndTiming();
  DebugOverlay_BeginTiming(kTimingWait, "TimingWait");
  TestClock::Advance(500);
  DebugOverlay_EndTiming();
  DebugOverlay_EndFrame();
  ASSERT_EQ(DebugOverlay_MarkerCount(), 4);
  EXPECT_STREQ(DebugOverlay_Markers()[0].name, "Total");
  DebugOverlay_AddFrameToHistories(FPS(), 0.5f);
  const QVFPSWindow& f = *FPS();
  ASSERT_EQ(f.histories.size(), 4u);
  // Total keeps its own length and is not part of the stack. Above Update's 0.0007, Draw plots at
  // 0.0007 + 0.0012 = 0.0019 and the wait at 0.0019 + 0.0005 = 0.0024.
  EXPECT_FLOAT_EQ(f.histories[0].At(0).y, 0.0025f);
  EXPECT_FLOAT_EQ(f.histories[1].At(0).y, 0.0007f);
  EXPECT_FLOAT_EQ(f.histories[2].At(0).y, 0.0019f);
  EXPECT_FLOAT_EQ(f.histories[3].At(0).y, 0.0024f) << "the stacked top is the sum of the phases";
  EXPECT_FLOAT_EQ(f.histories[3].At(0).x, 0.5f);
  EXPECT_EQ(f.highestY, 0.01) << "the next power of ten";
  // The colour map: white at both ends, the markers' colours with red and blue swapped between.
  EXPECT_EQ(f.colours[0], 0xFFFFFFFFu);
  EXPECT_EQ(f.colours[1], 0xffff0000u) << "Update's 0xff0000ff";
  EXPECT_EQ(f.colours[2], 0xffffff00u) << "Draw's 0xff00ffff";
  EXPECT_EQ(f.colours[3], 0xFFFFFFFFu);
}

TEST_F(OverlayTest, FramesSlowerThanAThirtiethOfASecondNeverRaiseTheYMaximum) {
  const auto frame = [](int64_t micros) {
    DebugOverlay_BeginFrame();
    DebugOverlay_BeginTiming(kTimingUpdate, "Update");
    TestClock::Advance(micros);
    DebugOverlay_EndTiming();
    DebugOverlay_EndFrame();
    DebugOverlay_AddFrameToHistories(FPS(), 0.016f);
  };
  // 40 ms is over the limit of about 33.3 ms, so the maximum stays 0 until the 5 ms frame below
  // raises it to 0.01.
  for (int i = 0; i < 3; ++i) frame(40000);
  EXPECT_EQ(FPS()->highestY, 0.0) << "0 at first, and slow frames leave it";
  frame(5000);
  EXPECT_EQ(FPS()->highestY, 0.01);
  // 34 ms is just past the limit. If it counted, the next power of ten would be 0.1, and 1 for the
  // 200 ms frame.
  frame(34000);
  frame(200000);
  EXPECT_EQ(FPS()->highestY, 0.01);
  frame(0);
  EXPECT_EQ(FPS()->highestY, 0.01) << "a frame of no length has no power of ten";
}

TEST_F(OverlayTest, AFrameOfNoLengthReadsInfAndPlotsAtTheTop) {
  DebugOverlayFlags = 0x40000002;
  // An ordinary frame comes first, so the window exists before the one without length.
  Frame();
  DebugOverlay_BeginFrame();
  DebugOverlay_EndFrame();  // the test clock did not move
  ImGuiWindow* fps = Window("###FPS");
  ASSERT_NE(fps, nullptr);
  // ImGui takes a window's identity from "###" onwards, so the title can change every frame while
  // lookups by "###FPS" still find it.
  EXPECT_NE(std::string(FPS()->title).find(", inffps###FPS"), std::string::npos) << FPS()->title;
  EXPECT_EQ(Plot_MapY(std::numeric_limits<double>::infinity(), 0, 1, 10, 110), 10.0f);
  EXPECT_EQ(Plot_MapY(std::numeric_limits<double>::quiet_NaN(), 0, 1, 10, 110), 10.0f);
  EXPECT_EQ(Plot_MapY(2.0, 0, 1, 10, 110), 10.0f) << "above the range: at the top";
  // Halfway through the range 0 to 1 lands halfway between the top at 10 and the bottom at 110,
  // which is 60.
  EXPECT_EQ(Plot_MapY(0.5, 0, 1, 10, 110), 60.0f);
}

TEST_F(OverlayTest, TheLogShowsConsoleTextFromBeforeItOpenedAndKeepsTheNewestMebibyte) {
  OutputConsole->Output("written before the log window opened\n");
  DebugOverlayFlags = 0x40000000;
  LogWindow()->visible = true;
  Frame();
  ImGuiWindow* log = Window("console");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(log->Active || log->WasActive);
  std::string text;
  // The callback gets the text as a begin and end pointer, with the last argument handed through,
  // and copies it into the string before the call returns.
  DebugOverlay_WithLog([](const char* b, const char* e, void* out) { static_cast<std::string*>(out)->assign(b, e); },
                       &text);
  EXPECT_NE(text.find("written before the log window opened\n"), std::string::npos);

  const std::string line(1000, 'x');
  // About 1.2 million bytes in all, more than the 1048576 of a mebibyte, so the oldest lines have
  // to be dropped.
  for (int i = 0; i < 1200; ++i) DebugOverlay_AppendLog((line + std::to_string(i) + "\n").c_str());
  DebugOverlay_WithLog([](const char* b, const char* e, void* out) { static_cast<std::string*>(out)->assign(b, e); },
                       &text);
  // Trimming leaves between 1 MiB and 64 KiB above it: the log may overrun the mebibyte a little,
  // but does not fall below it.
  EXPECT_LE(text.size(), (size_t{1} << 20) + (size_t{64} << 10));
  EXPECT_GE(text.size(), size_t{1} << 20);
  EXPECT_EQ(text.compare(0, 1000, line), 0) << "the kept text starts at a line";
  EXPECT_NE(text.find(line + "1199\n"), std::string::npos);
  EXPECT_EQ(text.find("written before"), std::string::npos);
  DebugOverlay_ClearLog();
}

TEST_F(OverlayTest, TheLogsCopyPutsItsTextOnTheClipboardAndClearEmptiesIt) {
  DebugOverlay_ClearLog();
  DebugOverlay_AppendLog("first line\nsecond line\n");
  plat::Window_SetOps(&plat::Window_NullOps());  // the null window's clipboard of its own
  // Emptied first, so any text found later must have come from the Copy button.
  plat::Window_Ops().setClipboardText("");
  DebugOverlayFlags = 0x40000000;
  LogWindow()->visible = true;
  Frame();
  ImGuiWindow* log = Window("console");
  ASSERT_NE(log, nullptr);
  // The buttons' row follows the header line.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = log->DC.CursorStartPos.y + ImGui::GetTextLineHeight() + style.ItemSpacing.y;
  const float clearWidth = ImGui::CalcTextSize("Clear").x + style.FramePadding.x * 2;
  // Clear is the first button in the row and Copy the second, so this steps over Clear's width and
  // the item spacing, then 8 pixels into the button.
  Click(log->DC.CursorStartPos.x + clearWidth + style.ItemSpacing.x + 8, row + style.FramePadding.y + 4);
  std::string clipboard;
  ASSERT_TRUE(plat::Window_Ops().getClipboardText(&clipboard));
  EXPECT_NE(clipboard.find("first line"), std::string::npos) << clipboard;
  EXPECT_NE(clipboard.find("second line"), std::string::npos) << clipboard;
  Click(log->DC.CursorStartPos.x + 8, row + style.FramePadding.y + 4);
  // Starts as a non-empty string, so the check for "" passes only if the callback ran and assigned
  // an empty range.
  std::string text = "?";
  DebugOverlay_WithLog([](const char* b, const char* e, void* out) { static_cast<std::string*>(out)->assign(b, e); },
                       &text);
  EXPECT_EQ(text, "");
  plat::Window_SetOps(nullptr);
}

// ---- on the offscreen device ----------------------------------------------------------------------

constexpr uint32_t kRoomColour = 0xff00c000u;  // 0xAABBGGRR: the room's green

class OverlayPixelsTest : public OverlayTest {
 protected:
  void SetUp() override {
    int32_t level = 0;
    // Skipping leaves SetUp here, but gtest still runs TearDown, which is why that checks world_
    // and device_ for null.
    if (const std::string skip = gpu_test::OpenOffscreenDevice(8, 8, &window_, &device_, &level); !skip.empty())
      GTEST_SKIP() << skip;
    // Built on the real device before the base SetUp, which then keeps it instead of making one
    // without a device.
    world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
    g_Display.deviceGeneration = 1;
    VertexBuilder_CreateDefaultShaders();
    OverlayTest::SetUp();
    target_ = GR_Texture_CreateTarget(kWidth, kHeight, true, 0, 6);
    ASSERT_GE(target_, 0);
    Graphics::SetRenderTarget(0, GR_Texture_GetObject(target_));
    GR_D3D_SetViewportRect(0, 0, kWidth, kHeight);
  }
  void TearDown() override {
    if (world_ != nullptr && device_ != nullptr) {
      // The open frame and any pending vertices go out while the target is still bound. The target
      // is unbound next, because the base TearDown frees the textures.
      if (DebugOverlay_FrameOpen()) DebugOverlay_RenderFrame();
      VertexBuilder_Flush();
      Graphics::SetRenderTarget(0, nullptr);
    }
    OverlayTest::TearDown();
    g_Display.deviceGeneration = 0;
    if (device_ != nullptr) device_->Release();
  }
  // The room: the target cleared to its colour.
  void DrawRoom() {
    Graphics::Clear(kRoomColour, 1.0f, 0, 1);
  }
  std::vector<uint32_t> Read() {
    // Drawing is batched, so what is pending must reach the target before its pixels are read.
    VertexBuilder_Flush();
    auto* p = reinterpret_cast<uint32_t*>(GR_Texture_ReadPixels(GR_Texture_GetObject(target_), 0, 0, kWidth, kHeight));
    EXPECT_NE(p, nullptr);
    // A failed read gives an empty vector from an empty range. The check above is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<uint32_t> out(p, p + (p != nullptr ? kWidth * kHeight : 0));
    // The pixel buffer belongs to the caller and is returned through the runner's own allocator.
    Code_Free(p);
    return out;
  }
  // Pixels of the rectangle that are not the room's colour.
  static int32_t Covered(const std::vector<uint32_t>& px, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
      for (int32_t x = std::max(0, x0); x < std::min(kWidth, x1); ++x) n += (px[size_t(y * kWidth + x)] & 0xffffffu) != (kRoomColour & 0xffffffu);
    return n;
  }

  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  // Held by raw pointer and released in TearDown after everything made on it is gone; it stays
  // null when no device could be opened.
  plat::GpuDevice* device_ = nullptr;
  int32_t target_ = -1;
};

TEST_F(OverlayPixelsTest, AMinimisedWindowDrawsNoOverlay) {
  DebugOverlayFlags = 0x40000012;
  LogWindow()->visible = true;
  DrawRoom();
  Frame();
  g_Display.clientWidth = g_Display.clientHeight = 0;
  // The first frame ran at full size and may have drawn windows. Clearing again wipes them, so any
  // covered pixel must come from the two frames with a client size of 0.
  DrawRoom();
  Frame();
  Frame();
  const std::vector<uint32_t> px = Read();
  EXPECT_EQ(Covered(px, 0, 0, kWidth, kHeight), 0);
}

class OverlayRunnerTest : public testing_runner::RunnerFolderTest {
 protected:
  OverlayRunnerTest() : RunnerFolderTest("overlay_runner_test_") {}
};
using OverlayRunnerDeathTest = OverlayRunnerTest;

// The runner on a packed one-room game in a window of the offscreen driver, started with "-debug"
// and "-audiodebug": the overlay over the room.
TEST_F(OverlayRunnerDeathTest, TheOverlayOverAPackedRoomShowsTheMenuBarAndTheThreeWindows) {
  {
    // This block just finds out whether the device can be opened. The device and its window are
    // gone again before the runner starts.
    std::unique_ptr<gpu_test::OffscreenWindow> window;
    plat::GpuDevice* device = nullptr;
    int32_t level = 0;
    if (const std::string skip = gpu_test::OpenOffscreenDevice(8, 8, &window, &device, &level); !skip.empty())
      GTEST_SKIP() << skip;
    device->Release();
  }
  // In this style gtest starts the test program afresh for the child instead of only forking, so
  // the child runs this test from its beginning, including the device check and the writing of the
  // game.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "overlay.win", testing_runner::OneObjectGame("overlay_pixels",
                                                   testing_runner::HandlerObject("obj_ovpix", {{kEventCreate, 0},
                                                                                               {kEventStep, 0}}),
                                                   [](datapack::GameDescription& g) {
                                                     // The window size meets the minimum the probe checks
                                                     // for and holds all the rectangles it samples.
                                                     g.header.windowWidth = 640;
                                                     g.header.windowHeight = 480;
                                                     (*g.rooms)[0]->colour = 0x00c000;  // green
                                                   }));
  const auto run = [&] {
    // "-debug" counts only before the game is named.
    std::vector<std::string> args = {"runner", "-debug", "-audiodebug", "-game", game};
    // The pointers refer into the strings of args, so args must not change after this point.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  // Both of the probe's exits use code 0, so the matched line is what tells a full pass from a
  // missing screen or a failed verdict.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "overlay pixels: room=1 band=1 fps=1 log=1 audio=1 clear=1 logtext=1\n");
}

}  // namespace overlay_test
}  // namespace
