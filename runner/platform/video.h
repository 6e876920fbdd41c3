// Platform video playback: a media session that plays one file or URL on a thread of its own,
// behind a table of operations.
//
// The session demuxes the input, decodes its first audio and video streams (others are skipped),
// paces the decoded frames by their timestamps against its own presentation clock and hands them
// to the sink: video frames as packed YUYV422 rows at the video's size, audio as interleaved
// floats. Requests (start, pause, close) are answered with events on the session's thread, in
// the order a media session reports them. The real form runs over libavformat, libavcodec,
// libswscale and libswresample; the null form opens nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Session events, numbered as the player's event table knows them.
enum VideoEventType : int32_t {
  kVideoEventError = 1,                // demux or decode failure; the session waits for close
  kVideoEventStarted = 103,            // playing (first start, resume, seek, restart)
  kVideoEventPaused = 104,
  kVideoEventStopped = 105,
  kVideoEventClosed = 106,             // the thread has ended; release the session
  kVideoEventCapabilities = 110,       // value: the capability bits
  kVideoEventEndOfPresentation = 211,  // the clock passed the last frame
};

// Capability bits: the input can seek.
constexpr uint32_t kVideoCanSeek = 2;
// The largest frame side the session decodes; a stream larger than this does not open.
constexpr int32_t kVideoMaxSide = 8192;
// Audio reaches the sink at this rate, in two channels.
constexpr int32_t kVideoAudioRate = 48000;
constexpr int32_t kVideoAudioChannels = 2;

struct VideoInfo {
  int64_t duration = 0;  // 100-ns units; 0 when the input does not tell
  int32_t width = 0;     // 0 without a video stream
  int32_t height = 0;
  int32_t stride = 0;    // bytes per row of a delivered frame (2 x width)
  bool hasAudio = false;
  uint32_t capabilities = 0;
};

// Called on the session's thread.
struct VideoSink {
  void* user = nullptr;
  void (*event)(void* user, int32_t type, uint32_t value) = nullptr;
  // One frame: info.height rows of info.stride bytes (Y0 U Y1 V groups).
  void (*frame)(void* user, const uint8_t* yuyv, size_t bytes) = nullptr;
  // Interleaved float samples at kVideoAudioRate in kVideoAudioChannels channels.
  void (*audio)(void* user, const float* samples, int32_t frames) = nullptr;
  // Asked on the opening thread while open() waits (an address that does not answer, a named pipe
  // whose writer has not come): true ends the wait, and the open fails.
  bool (*openEnds)(void* user) = nullptr;
};

struct VideoSession;

struct VideoOps {
  // Opens and probes the input (only the protocols file, http, https, tcp and tls); null with an
  // error text when it cannot be played. A local input that is no regular file is refused, except a
  // named pipe, which is read without waiting on its writer: the open waits a short while for its
  // first bytes. The session waits for its first start.
  VideoSession* (*open)(const char* url, const VideoSink& sink, VideoInfo* info, std::string* error);
  // Starts at `position` (100 ns) or, when it is negative, from where the clock stands. 0 or an error.
  int32_t (*start)(VideoSession* session, int64_t position);
  int32_t (*pause)(VideoSession* session);
  // The presentation clock in 100-ns units; -1 when it cannot tell.
  int64_t (*time)(VideoSession* session);
  // Asks the session to close: it stops decoding and posts kVideoEventClosed.
  void (*close)(VideoSession* session);
  // Waits for the thread and frees the session (after close).
  void (*release)(VideoSession* session);
};

const VideoOps& Video_RealOps();
const VideoOps& Video_NullOps();
void Video_SetOps(const VideoOps* ops);  // null restores the real form
const VideoOps& Video_Ops();

// ---- test and benchmark support ----

// A clip for tests and fuzz seeds: `frames` raw YUYV422 frames of width x height (each frame's
// bytes from `yuyv`, frame after frame) at `fps`, and, when audioFrames > 0, a 16-bit PCM track
// of that many stereo sample frames at 48 kHz; muxed as the container `format` ("avi", "nut").
bool Video_WriteClip(const char* path, const char* format, int32_t width, int32_t height, int32_t frames,
                     int32_t fps, const uint8_t* yuyv, int32_t audioFrames, std::string* error);
// The scaler's own YUYV422-to-RGBA conversion of one frame (the benchmark's reference).
struct VideoScaler;
VideoScaler* Video_ScalerNew(int32_t width, int32_t height);
void Video_ScalerRun(VideoScaler* scaler, const uint8_t* yuyv, uint8_t* rgba);
void Video_ScalerFree(VideoScaler* scaler);

}  // namespace plat
