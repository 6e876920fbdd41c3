// libFuzzer target: bytes as a video clip through the player: opened from a file (the platform
// layer's demux and decoders), played on a clock that runs a thousand times faster than real time
// (decode, pacing, the BT.601 conversion, audio resampling), the frame copied out as video_draw
// does, then closed and shut down through the per-frame step. Seeds: the target writes clips of its
// own (video with and without audio, audio only, two containers) into the corpus folder.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/Http_Request.h"
#include "input/Video_Player.h"
#include "platform/clock.h"
#include "platform/video.h"
#include "seed_folder.h"

namespace {

// A wall-clock bound on each input: past it the video is asked to close.
constexpr auto kPlayFor = std::chrono::milliseconds(40);
constexpr int64_t kClockSpeedUp = 1000;

int64_t FastCounter() { return plat::Clock_RealOps().counter() * kClockSpeedUp; }
const plat::ClockOps kFastClock = {plat::Clock_RealOps().frequency, FastCounter, plat::Clock_RealOps().tickMs,
                                   plat::Clock_RealOps().waitMicros};

std::string g_path;

void WriteSeeds(const char* folder) {
  const struct {
    const char* name;
    const char* format;
    int32_t w, h, frames, audio;
  } seeds[] = {{"seed-av.nut", "nut", 8, 4, 6, 9600},
               {"seed-video.avi", "avi", 6, 3, 4, 0},
               {"seed-audio.nut", "nut", 2, 2, 0, 4800},
               {"seed-odd.nut", "nut", 5, 3, 3, 0}};
  for (const auto& s : seeds) {
    std::vector<uint8_t> frames(size_t(s.w) * 2 * size_t(s.h) * size_t(s.frames));
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i * 37 + 11);
    const std::string path = std::string(folder) + "/" + s.name;
    plat::Video_WriteClip(path.c_str(), s.format, s.w, s.h, s.frames, 25, frames.data(), s.audio, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plat::Clock_SetOps(&kFastClock);
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  g_path = "/tmp/video_fuzz_" + std::to_string(getpid()) + ".bin";
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Video_Open(("file:" + g_path).c_str());
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> frame;
  while (Video_HasPlayer() && Video_GetState() != kVideoShutDown) {
    Video_Update();
    uint32_t w = 0, h = 0;
    Video_GetSize(&w, &h);
    frame.resize(size_t(w) * h * 4);
    Video_CopyFrame(frame.data(), w, h);
    if (std::chrono::steady_clock::now() - start > kPlayFor) Video_Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Video_Free();
  Async_ClearList();
  return 0;
}
