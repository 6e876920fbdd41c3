// Video playback through the video builtins, as compiled scripts call them, over clips written in
// the test with the libav encoders into the game's bundle folder: the frame surface on llvmpipe
// holds the BT.601 conversion of every colour, the Social events "video_start" and "video_end",
// a refused second open, looping, closing a starting or paused video, the draw results before the
// first frame and after shut-down, a volume asked for before the sound stream exists, seeking
// without the capability (a named pipe), damaged clips, refused paths, an error mid-play, and the
// runner playing a clip from a packed game. The converter itself is checked against the formula.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "data/Buffer_Manager.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "datapack/Manifest.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "input/Video_Convert.h"
#include "input/Video_Functions.h"
#include "input/Video_Player.h"
#include "library/Function_Data_Structures.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "objects/objects_fixture.h"
#include "platform/gpu_device.h"
#include "platform/video.h"
#include "platform/window.h"

namespace {
namespace video_test {

namespace fs = std::filesystem;

// The formula, written out: integer division truncating toward zero, then the clamp.
uint8_t Channel(int32_t sum) { return uint8_t(std::clamp(sum / 256, 0, 255)); }
std::vector<uint8_t> Bt601(const std::vector<uint8_t>& yuyv, int32_t width, int32_t height) {
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (int32_t row = 0; row < height; ++row)
    for (int32_t g = 0; g < width / 2; ++g) {
      const uint8_t* p = &yuyv[size_t(row) * width * 2 + 4 * g];
      const int32_t D = p[1] - 128, E = p[3] - 128;
      for (int32_t k = 0; k < 2; ++k) {
        const int32_t C = p[2 * k] - 16;
        uint8_t* o = &out[(size_t(row) * width + 2 * g + k) * 4];
        o[0] = Channel(298 * C + 409 * E + 128);
        o[1] = Channel(298 * C - 100 * D - 208 * E + 128);
        o[2] = Channel(298 * C + 516 * D + 128);
        o[3] = 255;
      }
    }
  return out;
}

// A frame of many colours: every group a different (Y0, U, Y1, V), the extremes included.
std::vector<uint8_t> Colours(int32_t width, int32_t height) {
  std::vector<uint8_t> bytes(size_t(width) * 2 * height);
  const uint8_t edges[] = {0, 15, 16, 17, 127, 128, 129, 235, 240, 255};
  uint32_t seed = 12345;
  for (size_t i = 0; i < bytes.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = i < 4 * 10 * 10 ? edges[(i % 4 == 0 ? i / 40 : i / 4 % 10) % 10] : uint8_t(seed >> 16);
  }
  return bytes;
}

TEST(VideoConvert, EveryGroupMatchesTheFormulaAndAShortSampleStopsTheConversion) {
  const int32_t w = 64, h = 8;
  const std::vector<uint8_t> yuyv = Colours(w, h);
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0xAB);
  Video_ConvertYUY2(yuyv.data(), yuyv.size(), size_t(w) * 2, w, h, rgba.data());
  EXPECT_EQ(rgba, Bt601(yuyv, w, h));

  // A sample that ends inside row 3's fifth group: rows 0-2 and four groups of row 3 are written.
  std::vector<uint8_t> part(size_t(w) * h * 4, 0xAB);
  Video_ConvertYUY2(yuyv.data(), size_t(w) * 2 * 3 + 4 * 4 + 3, size_t(w) * 2, w, h, part.data());
  const size_t written = (size_t(w) * 3 + 8) * 4;
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + written, rgba.begin()));
  EXPECT_TRUE(std::all_of(part.begin() + written, part.end(), [](uint8_t b) { return b == 0xAB; }));

  // An odd width converts width / 2 groups a row; a stride wider than the row skips its padding.
  const int32_t ow = 5, stride = 16;
  std::vector<uint8_t> padded(size_t(stride) * 2, 0);
  for (size_t i = 0; i < padded.size(); ++i) padded[i] = uint8_t(30 + 7 * i);
  std::vector<uint8_t> odd(size_t(ow) * 2 * 4, 0xAB);
  Video_ConvertYUY2(padded.data(), padded.size(), stride, ow, 2, odd.data());
  for (int32_t row = 0; row < 2; ++row) {
    std::vector<uint8_t> rowBytes(padded.begin() + stride * row, padded.begin() + stride * row + 8);
    const std::vector<uint8_t> want = Bt601(rowBytes, 4, 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), odd.begin() + ow * 4 * row)) << row;
    EXPECT_EQ(odd[ow * 4 * row + 16], 0xAB) << "the fifth pixel is not written";
  }
}

// ---- the builtins ----

std::vector<std::string> g_notes;  // the "type" of every Social event, in order
std::mutex g_notesLock;

void VideoNote(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  std::lock_guard<std::mutex> hold(g_notesLock);
  g_notes.push_back(RValue_GetKind(&args[0]) == kKindString ? RValue_GetStringText(&args[0]) : "<not a string>");
}

script::Function fn_video_note("video_note");
script::Function fn_ds_map_find_value("ds_map_find_value");

// Notes the type of every Social event.
QVL_EVENT(obj_video, Other, 70) {
  QVL_FRAME;
  script::Value load = script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")});
  script::Call(self, other, fn_video_note, script::Call(self, other, fn_ds_map_find_value, load, "type"));
}

// A script value that releases itself.
struct Arg {
  RValue v;
  Arg(double d) { RValue_InitReal(&v, d); }                      // NOLINT
  Arg(int d) { RValue_InitReal(&v, d); }                         // NOLINT
  Arg(const char* s) { Code_InitString(&v, s); }                 // NOLINT
  Arg(const std::string& s) { Code_InitString(&v, s.c_str()); }  // NOLINT
  Arg(const Arg& o) { RValue_InitCopy(&v, &o.v); }
  ~Arg() { RValue_Free(&v); }
};

// A fake sound engine: a stream opens once `allow` is set; the peak of the samples queued last.
// The first block takes a while to queue, as on a busy machine, so that the volume is applied while
// that block is on its way.
std::atomic<bool> g_allowStream{false};
std::atomic<int32_t> g_streamsOpened{0};
std::atomic<int32_t> g_blocksQueued{0};
std::atomic<float> g_lastPeak{0};
std::atomic<float> g_firstPeak{0};  // of the first block queued
const VideoAudioNeighbours kFakeAudio = {
    [](int32_t rate, int32_t channels) -> int32_t {
      if (!g_allowStream.load() || rate != plat::kVideoAudioRate || channels != 2) return -1;
      ++g_streamsOpened;
      return 7;
    },
    [](int32_t stream, const float* samples, int32_t frames) {
      float peak = 0;
      for (int32_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::abs(samples[i]));
      if (g_blocksQueued++ == 0) {
        g_firstPeak = peak;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      g_lastPeak = peak;
    },
    [](int32_t) {}};

// The builtins the test scripts call, registered before any test binds the scripts' names (the
// names are bound once per process, by the first test that loads the scripts).
class VideoBuiltins : public ::testing::Environment {
 public:
  void SetUp() override {
    static const bool registered = [] {
      // Other fixtures of this suite register some of these groups too: each group once.
      int32_t id;
      if (!Function_Find("ds_map_find_value", &id)) InitDSFunctions();
      if (!Function_Find("buffer_create", &id)) InitBufferFunctions();
      if (!Function_Find("surface_create", &id)) InitSurfaceFunctions();
      if (!Function_Find("video_open", &id)) InitVideoFunctions();
      BuiltinVar_RegisterInstanceVariables();
      Function_Add("video_note", VideoNote, 1, false);
      return true;
    }();
    (void)registered;
  }
};
::testing::Environment* const g_videoBuiltins = ::testing::AddGlobalTestEnvironment(new VideoBuiltins);

class VideoTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
    root_ = fs::temp_directory_path() / ("video_builtins_" + std::to_string(getpid()));
    bundle_ = root_ / "bundle";
    fs::create_directories(bundle_);
    bundle_ = fs::canonical(bundle_);
    savedCwd_ = fs::current_path();
    fs::current_path(bundle_);
    GameFolders_SetGameFile((bundle_ / "data.win").c_str());
    GameFolders_SetWorkingDirectory((bundle_.string() + "/").c_str());
    LoadSave_UnrestrictedFiles = false;
    LoadSave_ClearAllowLists();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    // Surfaces on llvmpipe when an offscreen context opens, else on the null device.
    int32_t level = 0;
    if (gpu_test::OpenOffscreenDevice(8, 8, &window_, &device_, &level).empty()) {
      world_ = std::make_unique<gfx_test::RenderStateWorld>(device_);
      g_Display.deviceGeneration = 1;
    } else {
      window_.reset();
      device_ = nullptr;
      world_ = std::make_unique<gfx_test::RenderStateWorld>();
    }
    DebugConsole = &debug_;
    g_SurfaceDepthBuffers = true;
    ASSERT_TRUE(LoadObjects({Object("obj_video", -1,
                                    {testing_objects::Handler(kEventOther, 70, "qvl_Object_obj_video_Other_70")})}));
    Object_BuildEventLists();
    Create(0);
    g_notes.clear();
    g_allowStream = false;
    g_streamsOpened = 0;
    g_blocksQueued = 0;
    g_lastPeak = 0;
    g_firstPeak = 0;
  }
  void TearDown() override {
    Video_End();
    plat::Video_SetOps(nullptr);
    g_VideoAudioNeighbours = VideoAudioNeighbours_Defaults();
    Async_ClearList();
    Buffer_FreeAll();
    GR_Surface_FreeAll();
    GR_Texture_FreeAll();
    world_.reset();
    g_Display.deviceGeneration = 0;
    if (device_ != nullptr) device_->Release();
    window_.reset();
    DebugConsole = savedDebug_;
    fs::current_path(savedCwd_);
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
    ObjectsTest::TearDown();
  }

  bool OnLlvmpipe() const { return device_ != nullptr; }

  // A clip in the bundle: `frames` copies of `frame` (w x h YUYV) at 25 frames a second, and
  // audioFrames of 48 kHz stereo PCM.
  std::string Clip(const char* name, int32_t w, int32_t h, int32_t frames, const std::vector<uint8_t>& frame,
                   int32_t audioFrames = 0) {
    std::vector<uint8_t> all;
    for (int32_t i = 0; i < frames; ++i) all.insert(all.end(), frame.begin(), frame.end());
    std::string error;
    EXPECT_TRUE(plat::Video_WriteClip((bundle_ / name).c_str(), "nut", w, h, frames, 25, all.data(), audioFrames,
                                      &error))
        << error;
    return name;
  }
  std::string GreyClip(const char* name, int32_t frames, int32_t audioFrames = 0) {
    return Clip(name, 4, 2, frames, std::vector<uint8_t>(16, 128), audioFrames);
  }

  static RValue CallValue(const char* name, std::vector<Arg>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (Arg& a : args) pointers.push_back(&a.v);
    RValue result;
    RValue_InitUndefined(&result);
    Code_CallBuiltin(nullptr, nullptr, &result, static_cast<int32_t>(pointers.size()), id, pointers.data());
    return result;
  }
  static double Call(const char* name, std::vector<Arg> args = {}) {
    RValue r = CallValue(name, args);
    const double d = RValue_GetKind(&r) == kKindString ? -999 : r.val;
    RValue_Free(&r);
    return d;
  }
  // video_draw's three numbers.
  static std::vector<double> Draw() {
    std::vector<Arg> none;
    RValue r = CallValue("video_draw", none);
    std::vector<double> out;
    if (RValue_GetKind(&r) == kKindArray)
      for (int32_t i = 0; i < r.pRefArray->GetLength(); ++i) out.push_back(r.pRefArray->GetItem(i)->val);
    RValue_Free(&r);
    return out;
  }
  static int Status() { return int(Call("video_get_status")); }

  // One frame: the asynchronous pass of the update, then the "Scroll" phase's video step.
  void Frame() {
    Run_Update();
    Video_Update();
  }
  bool FramesUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Frame();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> hold(g_notesLock);
    return g_notes;
  }
  static int Count(const char* type) {
    const std::vector<std::string> n = Notes();
    return int(std::count(n.begin(), n.end(), type));
  }
  bool NotesUntil(const char* type, int count = 1, int timeoutMs = 5000) {
    return FramesUntil([&] { return Count(type) >= count; }, timeoutMs);
  }
  bool Printed(const std::string& text) const { return debug_.text.find(text) != std::string::npos; }

  fs::path root_, bundle_, savedCwd_;
  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  std::unique_ptr<gpu_test::OffscreenWindow> window_;
  plat::GpuDevice* device_ = nullptr;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

TEST_F(VideoTest, AClipStartsItsFrameSurfaceHoldsTheConversionAndItEnds) {
  const int32_t w = 64, h = 16;
  const std::vector<uint8_t> frame = Colours(w, h);
  const std::string clip = Clip("colours.nut", w, h, 3, frame);
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1})) << "no player";
  EXPECT_EQ(Call("video_get_duration"), 0);
  EXPECT_EQ(Call("video_get_volume"), 1);
  EXPECT_EQ(Call("video_open", {clip}), 0);
  EXPECT_GE(Status(), 1) << "starting or playing";
  EXPECT_EQ(Call("video_get_format"), 0);
  EXPECT_NEAR(Call("video_get_duration"), 100, 20) << "three frames of 40 ms, as the container tells it";
  ASSERT_TRUE(NotesUntil("video_start"));
  EXPECT_EQ(Status(), 2);

  std::vector<double> drawn;
  ASSERT_TRUE(FramesUntil([&] {
    drawn = Draw();
    return drawn.size() == 3 && drawn[0] == 0 && Buffer_Get(0) != nullptr && Video_GetPositionMs() > 0;
  }));
  // The first frame has been converted (its alpha is set) before the surface is read.
  ASSERT_TRUE(FramesUntil([&] {
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    return Video_CopyFrame(pixels.data(), w, h) && pixels[3] == 255;
  }));
  drawn = Draw();
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], 0);
  EXPECT_EQ(drawn[2], -1);
  const int32_t surface = int32_t(drawn[1]);
  if (OnLlvmpipe()) {
    ASSERT_TRUE(GR_Surface_Exists(surface));
    EXPECT_EQ(GR_Surface_GetWidth(surface), w);
    EXPECT_EQ(GR_Surface_GetHeight(surface), h);
    EXPECT_EQ(GR_Texture_GetObject(GR_Surface_GetTexture(surface))->flags & kTexHasDepth, 0u) << "no depth buffer";
    const int32_t readBack = Buffer_Create(w * h * 4, 0, 1);
    Buffer_Get(readBack)->GetSurface(surface);
    const std::vector<uint8_t> got(Buffer_Get(readBack)->m_pData, Buffer_Get(readBack)->m_pData + w * h * 4);
    EXPECT_EQ(got, Bt601(frame, w, h));
    Buffer_Delete(readBack);
  }
  EXPECT_TRUE(g_SurfaceDepthBuffers) << "the depth setting is restored";

  ASSERT_TRUE(NotesUntil("video_end"));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  if (OnLlvmpipe()) {
    EXPECT_FALSE(GR_Surface_Exists(surface)) << "the frame surface is gone";
  }
}

TEST_F(VideoTest, ASecondOpenIsRefusedAndLoopingRestartsWithoutAnEnd) {
  const std::string clip = GreyClip("short.nut", 3);
  Call("video_open", {clip});
  Call("video_enable_loop", {1});
  EXPECT_EQ(Call("video_is_looping"), 1);
  Call("video_open", {clip});
  EXPECT_TRUE(Printed("Please close video player before attempting to play a new one\n"));
  ASSERT_TRUE(NotesUntil("video_start", 3));
  EXPECT_EQ(Count("video_end"), 0);
  EXPECT_EQ(Status(), 2);
  // A seek starts the session again: another "video_start".
  const int starts = Count("video_start");
  Call("video_seek_to", {40});
  ASSERT_TRUE(NotesUntil("video_start", starts + 1));
  EXPECT_FALSE(Printed("Error seeking video"));
  Call("video_enable_loop", {0.4});
  EXPECT_EQ(Call("video_is_looping"), 0);
  ASSERT_TRUE(NotesUntil("video_end"));
  // Shut down (9): a new video opens.
  Call("video_open", {clip});
  EXPECT_GE(Status(), 1) << "starting or playing";
}

// A session that starts only when the test says so (its events come on the test's thread).
plat::VideoSink g_fakeSink;
plat::VideoSession* FakeOpen(const char*, const plat::VideoSink& sink, plat::VideoInfo* info, std::string*) {
  g_fakeSink = sink;
  info->width = 2;
  info->height = 2;
  info->stride = 4;
  return reinterpret_cast<plat::VideoSession*>(&g_fakeSink);
}
void FakeEvent(int32_t type) { g_fakeSink.event(g_fakeSink.user, type, 0); }
const plat::VideoOps kManualSession = {
    FakeOpen, [](plat::VideoSession*, int64_t) -> int32_t { return 0; },
    [](plat::VideoSession*) -> int32_t { return 0; }, [](plat::VideoSession*) -> int64_t { return -1; },
    [](plat::VideoSession*) { FakeEvent(plat::kVideoEventClosed); }, [](plat::VideoSession*) {}};

// A starting, a paused and a stopped video close too: video_end comes and a new video opens.
TEST_F(VideoTest, CloseEndsAStartingPausedOrStoppedVideo) {
  plat::Video_SetOps(&kManualSession);
  Call("video_open", {"starting.nut"});
  ASSERT_EQ(Status(), 1);
  Call("video_close");
  FakeEvent(plat::kVideoEventStarted);  // a start that comes after the close
  ASSERT_TRUE(NotesUntil("video_end"));
  EXPECT_EQ(Count("video_start"), 0) << "a start after the close is not reported";

  g_notes.clear();
  Call("video_open", {"stopped.nut"});
  FakeEvent(plat::kVideoEventStarted);
  FakeEvent(plat::kVideoEventStopped);
  EXPECT_EQ(Video_GetState(), kVideoStopped);
  EXPECT_EQ(Status(), 0);
  Call("video_close");
  ASSERT_TRUE(NotesUntil("video_end"));

  plat::Video_SetOps(nullptr);
  const std::string clip = GreyClip("long.nut", 250);
  g_notes.clear();
  Call("video_open", {clip});
  ASSERT_TRUE(NotesUntil("video_start"));
  Call("video_pause");
  ASSERT_TRUE(FramesUntil([] { return Status() == 3; }));
  const double at = Call("video_get_position");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Call("video_get_position"), at) << "the clock stands while paused";
  Call("video_resume");
  ASSERT_TRUE(NotesUntil("video_start", 2));
  Call("video_pause");
  ASSERT_TRUE(FramesUntil([] { return Status() == 3; }));
  Call("video_close");
  ASSERT_TRUE(NotesUntil("video_end"));
  EXPECT_EQ(Status(), 0);
  Call("video_open", {clip});
  EXPECT_GE(Status(), 1) << "starting or playing";
}

// Audio only: the frame surface has the default size before any frame; the volume asked for
// before the sound stream exists is applied once it does.
TEST_F(VideoTest, AudioOnlyClipDrawsTheDefaultSizeAndTheVolumeWaitsForTheStream) {
  g_VideoAudioNeighbours = kFakeAudio;
  // Ten seconds, so that the clip is still playing at the end on a busy machine.
  const std::string clip = GreyClip("audio.nut", 0, 48000 * 10);
  Call("video_open", {clip});
  const std::vector<double> drawn = Draw();
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], 0);
  if (OnLlvmpipe()) {
    EXPECT_EQ(GR_Surface_GetWidth(int32_t(drawn[1])), 1280);
    EXPECT_EQ(GR_Surface_GetHeight(int32_t(drawn[1])), 720);
  }
  Call("video_set_volume", {0.5});
  ASSERT_TRUE(NotesUntil("video_start"));
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Call("video_get_volume"), 1) << "no volume service yet";
  EXPECT_EQ(g_streamsOpened.load(), 0);
  g_allowStream = true;
  ASSERT_TRUE(FramesUntil([] { return Call("video_get_volume") == 0.5; }));
  EXPECT_EQ(g_streamsOpened.load(), 1);
  // The first block, delivered before the frame step applied the volume, carries it already.
  EXPECT_NEAR(g_firstPeak.load(), 0.5 * 8000.0 / 32768.0, 0.01);
  // Samples queued from now on carry the volume, the block that was on its way when the volume
  // was applied included: the tone's peak of 8000 / 32768, halved.
  g_lastPeak = 0;
  ASSERT_TRUE(FramesUntil([] { return g_lastPeak.load() > 0; }));
  EXPECT_NEAR(g_lastPeak.load(), 0.5 * 8000.0 / 32768.0, 0.01);
  Call("video_set_volume", {0.25});
  EXPECT_EQ(Call("video_get_volume"), 0.25) << "applied at once with the service";
}

TEST_F(VideoTest, SeekingANamedPipePrintsTheMissingCapability) {
  const std::string clip = GreyClip("clip.nut", 100);
  std::ifstream in(bundle_ / clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path fifo = bundle_ / "pipe.nut";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Every reader that opens the pipe gets the clip once (the bundle's existence test opens it too);
  // nothing here blocks, so the writer ends as soon as it is told.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) {  // no reader yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      size_t done = 0;
      while (!stop.load() && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += size_t(n);
        else if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else break;
      }
      // Until this reader has gone: a write end polls as an error once the read end is closed.
      pollfd p{fd, 0, 0};
      while (!stop.load() && done == bytes.size() && (poll(&p, 1, 1) == 0 || (p.revents & POLLERR) == 0)) {
      }
      close(fd);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~Join() {
      stop = true;
      writer.join();
    }
  } join{stop, writer};
  Call("video_open", {"pipe.nut"});
  EXPECT_GE(Status(), 1);
  ASSERT_TRUE(NotesUntil("video_start"));
  Call("video_seek_to", {0});
  EXPECT_TRUE(Printed("Error seeking video (No capability)\n"));
  EXPECT_EQ(Count("video_start"), 1) << "nothing changed";
  Call("video_close");
  ASSERT_TRUE(NotesUntil("video_end"));
}

// A named pipe that no program writes, or whose writer stays silent: video_open gives up after a
// short wait for the first bytes (the main thread is not held for ever) and frees the player.
TEST_F(VideoTest, ANamedPipeNobodyWritesIsGivenUp) {
  const fs::path fifo = bundle_ / "silent.nut";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool silentWriter : {false, true}) {
    SCOPED_TRACE(silentWriter);
    // Read and write at once: a writer that never writes (opening so never waits).
    const int writer = silentWriter ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
    debug_.text.clear();
    Call("video_open", {"silent.nut"});
    EXPECT_TRUE(Printed("cannot be played: nothing came from the named pipe")) << debug_.text;
    EXPECT_TRUE(Printed("Video player being freed\n")) << debug_.text;
    EXPECT_EQ(Status(), 0);
    EXPECT_FALSE(Video_HasPlayer());
    if (writer >= 0) close(writer);
  }
}

TEST_F(VideoTest, DamagedClipsAndRefusedPathsFailThenAGoodClipOpens) {
  const std::string good = GreyClip("good.nut", 3);
  std::ifstream in(bundle_ / good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = char(bytes[i] ^ 0x5A);
  std::ofstream(bundle_ / "damaged.nut", std::ios::binary) << bytes;
  std::ofstream(root_ / "outside.nut", std::ios::binary) << bytes;

  // A frame side past the cap: the frame would not fit the sizes the player computes.
  Clip("huge.nut", plat::kVideoMaxSide + 2, 1, 1, std::vector<uint8_t>(size_t(plat::kVideoMaxSide + 2) * 2, 128));
  for (const std::string& name : {std::string("damaged.nut"), std::string("missing.nut"), std::string("huge.nut"),
                                  "concat:" + good + "|" + good}) {
    SCOPED_TRACE(name);
    debug_.text.clear();
    Call("video_open", {name});
    EXPECT_TRUE(Printed("Video player being freed\n")) << debug_.text;
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  }
  // Outside the bundle and not allowed: refused like the file builtins refuse it.
  debug_.text.clear();
  const std::string outside = (root_ / "outside.nut").string();
  Call("video_open", {outside});
  EXPECT_TRUE(Printed("Error! not allowing file operation with filename '" + outside + "'.")) << debug_.text;
  EXPECT_FALSE(Video_HasPlayer());
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Count("video_start") + Count("video_end"), 0) << "failed opens post nothing";

  Call("video_open", {good});
  EXPECT_GE(Status(), 1);
  EXPECT_TRUE(NotesUntil("video_end"));
}

// A session that reports an error while playing: the player shuts down (state 9) with
// "video_end", and the next video_open is not refused.
const plat::VideoOps kFailingSession = {
    FakeOpen,
    [](plat::VideoSession*, int64_t) -> int32_t {
      FakeEvent(plat::kVideoEventStarted);
      return 0;
    },
    [](plat::VideoSession*) -> int32_t { return 0; }, [](plat::VideoSession*) -> int64_t { return -1; },
    [](plat::VideoSession*) { FakeEvent(plat::kVideoEventClosed); }, [](plat::VideoSession*) {}};

TEST_F(VideoTest, AnErrorWhilePlayingShutsThePlayerDownAndANewOpenWorks) {
  plat::Video_SetOps(&kFailingSession);
  Call("video_open", {"anything.nut"});
  ASSERT_TRUE(NotesUntil("video_start"));
  EXPECT_EQ(Call("video_get_position"), 0) << "the clock cannot tell";
  FakeEvent(plat::kVideoEventError);
  ASSERT_TRUE(NotesUntil("video_end"));
  EXPECT_EQ(Video_GetState(), kVideoShutDown);
  Call("video_open", {"anything.nut"});
  EXPECT_FALSE(Printed("Please close video player"));
  EXPECT_TRUE(NotesUntil("video_start", 2));
}

// ---- the runner on a packed game ----

std::string g_runLog;
script::Function fn_video_open("video_open");
script::Function fn_video_draw("video_draw");
script::Function fn_game_end("game_end");

// Opens the clip when created, draws it every step, and ends the game at "video_end".
QVL_EVENT(obj_video_game, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_video_open, "game_clip.nut");
}
QVL_EVENT(obj_video_game, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_video_draw);
}
QVL_EVENT(obj_video_game, Other, 70) {
  QVL_FRAME;
  script::Value load = script::Builtin(self, NameIdRecord{"async_load", BuiltinVar_Find("async_load")});
  script::Value type = script::Call(self, other, fn_ds_map_find_value, load, "type");
  g_runLog += std::string(RValue_GetKind(type.Raw()) == kKindString ? RValue_GetStringText(type.Raw()) : "?") + " ";
  if (type == "video_end") script::Call(self, other, fn_game_end);
}

TEST(VideoRunnerDeathTest, TheRunnerPlaysAClipFromAPackedGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fs::temp_directory_path() / ("video_runner_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string error;
  std::vector<uint8_t> frames(4 * 2 * 2 * 3, 128);
  ASSERT_TRUE(plat::Video_WriteClip((dir / "game_clip.nut").c_str(), "nut", 4, 2, 3, 25, frames.data(), 4800, &error))
      << error;

  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "video_game";
  game.header.roomOrder = {0};
  datapack::CodeInfo code;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = compiled.scripts[i].functionName;
    code.entries.push_back(entry);
  }
  game.code = code;
  datapack::ObjectInfo object;
  object.name = "obj_video_game";
  for (const auto& [type, subtype, name] :
       {std::tuple{kEventCreate, 0, "qvl_Object_obj_video_game_Create_0"},
        std::tuple{kEventStep, 0, "qvl_Object_obj_video_game_Step_0"},
        std::tuple{kEventOther, 70, "qvl_Object_obj_video_game_Other_70"}})
    object.events.push_back(datapack::ObjectEventInfo{type, subtype, uint32_t(CompiledCode_FindCodeIndex(name)), true});
  game.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_video";
  room.speed = 60;
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const std::string path = (dir / "game.win").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  const auto run = [&] {
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    std::vector<std::string> args = {"runner", "-game", path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "events: %s\n", g_runLog.c_str());
    std::exit(code);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "events: video_start video_end \n");
  fs::remove_all(dir);
}

}  // namespace video_test
}  // namespace
