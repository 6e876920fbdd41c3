// The video layer over libav: clips written here with the encoders play back frame for frame in
// YUYV422 with their audio, end, restart at 0, pause, report a seekable file (and an unseekable
// named pipe), refuse the protocols outside the whitelist and damaged input, and close while
// playing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video.h"

namespace {
namespace video_test {

using plat::Video_Ops;

// Frame i of a test clip: every pixel pair (Y0 U Y1 V) = (16 + 40 i, 90, 200 - 10 i, 160).
std::vector<uint8_t> Frames(int32_t w, int32_t h, int32_t n) {
  // Two bytes per pixel: 8 x 4 pixels make 64 bytes a frame, and five frames 320. Widening w first
  // keeps the product out of 32-bit arithmetic.
  std::vector<uint8_t> bytes(size_t(w) * 2 * h * n);
  for (int32_t i = 0; i < n; ++i)
    for (size_t k = 0; k < size_t(w) * 2 * h; k += 4) {
      uint8_t* p = &bytes[size_t(w) * 2 * h * i + k];
      // The luma values change with i, so a repeated, lost or swapped frame shows up in a
      // comparison: frame 0 has 16 and 200, frame 4 has 176 and 160. In longer clips the casts
      // wrap modulo 256.
      p[0] = uint8_t(16 + 40 * i), p[1] = 90, p[2] = uint8_t(200 - 10 * i), p[3] = 160;
    }
  return bytes;
}

// Collects what a session delivers. The callbacks arrive while the test thread sleeps in WaitFor,
// so they and the readers share one lock.
struct Recorder {
  std::mutex lock;
  std::vector<int32_t> events;
  std::vector<std::vector<uint8_t>> frames;
  int64_t audioFrames = 0;
  float peak = 0;
  plat::VideoSink Sink() {
    plat::VideoSink s;
    // The sink keeps a bare pointer to this object, so a Recorder must stay in place until its
    // session is released. The lambdas capture nothing and find the object again through this
    // pointer.
    s.user = this;
    s.event = [](void* u, int32_t type, uint32_t) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard<std::mutex> hold(r->lock);
      r->events.push_back(type);
    };
    s.frame = [](void* u, const uint8_t* bytes, size_t n) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard<std::mutex> hold(r->lock);
      // Stores a copy of the bytes, so the comparison later does not depend on the caller's
      // buffer.
      r->frames.emplace_back(bytes, bytes + n);
    };
    s.audio = [](void* u, const float* samples, int32_t frames) {
      auto* r = static_cast<Recorder*>(u);
      std::lock_guard<std::mutex> hold(r->lock);
      r->audioFrames += frames;
      // One audio frame holds a sample for each channel, hence the product as the loop's bound.
      for (int32_t i = 0; i < frames * plat::kVideoAudioChannels; ++i) r->peak = std::max(r->peak, std::abs(samples[i]));
    };
    return s;
  }
  // Takes the lock, which is not recursive, so neither this nor WaitFor may be called by a thread
  // that already holds it.
  int32_t Count(int32_t type) {
    std::lock_guard<std::mutex> hold(lock);
    return int32_t(std::count(events.begin(), events.end(), type));
  }
  // Counts events since the Recorder was made, not since the call: waiting for a second end of the
  // clip needs a count of 2. It polls every 2 ms and gives up once the limit has passed.
  bool WaitFor(int32_t type, int32_t count = 1, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Count(type) < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

class VideoLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's directory, which TearDown removes whole.
    dir_ = std::filesystem::temp_directory_path() /
           ("video_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the Frames pattern at 25 frames a second, so five frames last 0.2 s. The last argument
  // is the number of audio frames, with 0 for a clip without sound. A failed write is reported,
  // but the path is returned all the same.
  std::string Clip(const char* name, const char* format, int32_t w, int32_t h, int32_t frames, int32_t audio) {
    const std::string path = (dir_ / name).string();
    std::string error;
    const std::vector<uint8_t> bytes = Frames(w, h, frames);
    EXPECT_TRUE(plat::Video_WriteClip(path.c_str(), format, w, h, frames, 25, bytes.data(), audio, &error)) << error;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(VideoLayerTest, PlaysEveryFrameExactlyWithItsAudioThenEnds) {
  for (const char* format : {"nut", "avi"}) {
    SCOPED_TRACE(format);
    const std::string path = Clip((std::string("clip.") + format).c_str(), format, 8, 4, 5, 9600);
    Recorder r;
    plat::VideoInfo info;
    std::string error;
    plat::VideoSession* s = Video_Ops().open(path.c_str(), r.Sink(), &info, &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(info.width, 8);
    EXPECT_EQ(info.height, 4);
    // Eight pixels of two bytes each.
    EXPECT_EQ(info.stride, 16);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.capabilities & plat::kVideoCanSeek, plat::kVideoCanSeek);
    // Times count in units of 100 ns, so 0.2 s is 2000000; the check admits 1700000 to 2100000.
    EXPECT_NEAR(double(info.duration), 1900000.0, 200000.0) << "0.2 s";
    EXPECT_TRUE(r.WaitFor(plat::kVideoEventCapabilities));
    // The capabilities event has already been waited for here, so the session has been delivering
    // events and a premature start could have shown.
    EXPECT_EQ(r.Count(plat::kVideoEventStarted), 0) << "nothing plays before the first start";
    Video_Ops().start(s, 0);
    ASSERT_TRUE(r.WaitFor(plat::kVideoEventEndOfPresentation));
    EXPECT_GE(Video_Ops().time(s), 1900000);
    {
      // The lock is held for the direct reads only; the block has to end before the next WaitFor,
      // which takes the same lock.
      std::lock_guard<std::mutex> hold(r.lock);
      EXPECT_EQ(r.events.front(), plat::kVideoEventCapabilities);
      EXPECT_EQ(r.events[1], plat::kVideoEventStarted);
      const std::vector<uint8_t> expected = Frames(8, 4, 5);
      ASSERT_EQ(r.frames.size(), 5u);
      for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(r.frames[i], std::vector<uint8_t>(expected.begin() + 64 * i, expected.begin() + 64 * (i + 1)));
      EXPECT_EQ(r.audioFrames, 9600);
      // The expected peak is about 0.244, a 16-bit amplitude of 8000 on the float scale.
      EXPECT_NEAR(r.peak, 8000.0 / 32768.0, 0.01);
    }
    // A start at 0 after the end plays the clip again.
    Video_Ops().start(s, 0);
    // The end event of the first run is still in the list, so only a count of 2 proves that the
    // second run ended.
    ASSERT_TRUE(r.WaitFor(plat::kVideoEventEndOfPresentation, 2));
    EXPECT_EQ(r.Count(plat::kVideoEventStarted), 2);
    EXPECT_EQ(r.frames.size(), 10u);
    Video_Ops().close(s);
    EXPECT_TRUE(r.WaitFor(plat::kVideoEventClosed));
    Video_Ops().release(s);
  }
}

TEST_F(VideoLayerTest, PauseFreezesTheClockAndSeekSkipsEarlierFrames) {
  const std::string path = Clip("long.nut", "nut", 4, 2, 50, 0);
  Recorder r;
  plat::VideoInfo info;
  plat::VideoSession* s = Video_Ops().open(path.c_str(), r.Sink(), &info, nullptr);
  ASSERT_NE(s, nullptr);
  Video_Ops().start(s, 0);
  ASSERT_TRUE(r.WaitFor(plat::kVideoEventStarted));
  Video_Ops().pause(s);
  ASSERT_TRUE(r.WaitFor(plat::kVideoEventPaused));
  // The clock is read only after the paused event, since the pause call alone does not show that
  // playback has stopped.
  const int64_t at = Video_Ops().time(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(Video_Ops().time(s), at);
  // Taken while paused, so the difference further down counts only frames delivered after the
  // seek.
  const size_t shown = r.frames.size();
  // Frame 45 of 50 onwards: five frames from 1.8 s.
  Video_Ops().start(s, 18000000);
  ASSERT_TRUE(r.WaitFor(plat::kVideoEventEndOfPresentation));
  EXPECT_EQ(r.frames.size() - shown, 5u);
  EXPECT_EQ(r.Count(plat::kVideoEventStarted), 2);
  Video_Ops().release(s);
}

TEST_F(VideoLayerTest, ClosesWhilePlaying) {
  // 250 frames last 10 s, far beyond the one second allowed for closing, so an end of presentation
  // cannot come about by itself.
  const std::string path = Clip("long.nut", "nut", 4, 2, 250, 0);
  Recorder r;
  plat::VideoInfo info;
  plat::VideoSession* s = Video_Ops().open(path.c_str(), r.Sink(), &info, nullptr);
  ASSERT_NE(s, nullptr);
  Video_Ops().start(s, 0);
  ASSERT_TRUE(r.WaitFor(plat::kVideoEventStarted));
  Video_Ops().close(s);
  ASSERT_TRUE(r.WaitFor(plat::kVideoEventClosed, 1, 1000));
  EXPECT_EQ(r.Count(plat::kVideoEventEndOfPresentation), 0);
  Video_Ops().release(s);
}

TEST_F(VideoLayerTest, RefusesOtherProtocolsDamagedInputAndOversizedFrames) {
  const std::string good = Clip("good.nut", "nut", 4, 2, 2, 0);
  const std::string damaged = (dir_ / "damaged.nut").string();
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // XOR with a nonzero value changes each byte it touches, and the first one is at offset 0, so
    // the container's signature is hit as well.
    for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = char(bytes[i] ^ 0x5A);
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  // Only the width breaks the limit, by two pixels; the writer still produces the clip, so the
  // refusal has to come from open.
  const std::string huge = Clip("huge.nut", "nut", plat::kVideoMaxSide + 2, 1, 1, 0);
  for (const std::string& url : {"concat:" + good + "|" + good, "subfile:,start,0,end,0,:" + good,
                                 std::string("pipe:0"), std::string("data:,abc"), damaged, huge,
                                 (dir_ / "missing.nut").string()}) {
    SCOPED_TRACE(url);
    Recorder r;
    plat::VideoInfo info;
    std::string error;
    EXPECT_EQ(Video_Ops().open(url.c_str(), r.Sink(), &info, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  Recorder r;
  plat::VideoInfo info;
  // The same good clip opens with the explicit file protocol, so the refusal of the concat form is
  // not due to its content.
  plat::VideoSession* s = Video_Ops().open(("file:" + good).c_str(), r.Sink(), &info, nullptr);
  EXPECT_NE(s, nullptr);
  Video_Ops().release(s);
  std::string error;
  EXPECT_EQ(plat::Video_NullOps().open(good.c_str(), r.Sink(), &info, &error), nullptr);
  EXPECT_EQ(error, "no video support");
}

TEST_F(VideoLayerTest, ANamedPipeCannotSeek) {
  const std::string clip = Clip("clip.nut", "nut", 4, 2, 3, 0);
  const std::string fifo = (dir_ / "pipe.nut").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ifstream in(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Opening a named pipe for writing blocks until a reader opens it, so this needs a thread of its
  // own beside the session's open.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!write(fd, bytes.data(), bytes.size());
    // Closing the write end is what gives the reader its end of file.
    close(fd);
  });
  Recorder r;
  plat::VideoInfo info;
  plat::VideoSession* s = Video_Ops().open(fifo.c_str(), r.Sink(), &info, nullptr);
  // Joined before the assertion: a return with the thread still joinable would terminate the
  // process. The thread also uses local variables by reference.
  writer.join();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(info.capabilities & plat::kVideoCanSeek, 0u);
  Video_Ops().start(s, 0);
  EXPECT_TRUE(r.WaitFor(plat::kVideoEventEndOfPresentation));
  EXPECT_EQ(r.frames.size(), 3u);
  Video_Ops().release(s);
}

}  // namespace video_test
}  // namespace
