// Video_Player: the video player's states, session events, frame conversion, volume, seeking and
// per-frame close.
//
// Between calls: a player exists from the first successful video_open until Video_Free (or a
// failed open); it has a session from its open until the step that takes it from state 8 to 9.
// Once a close has been requested (6 or later) no start, pause or stop event moves the state back.
#include "input/Video_Player.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/Code_Budget.h"
#include "core/Console.h"
#include "core/Mutex.h"
#include "data/Http_Request.h"
#include "input/Video_Convert.h"
#include "library/DS_Map.h"
#include "platform/video.h"

namespace {

const VideoAudioNeighbours kAudioDefaults = {nullptr, nullptr, nullptr};

// Guards the frame buffer and its size.
Mutex g_videoMutex;
Mutex* VideoMutex() { return Mutex_EnsureCreated(&g_videoMutex, "VIDEOMutex"); }

// Held while a block of samples is scaled and queued, and while the volume changes: once a volume
// change returns, no block scaled by the old volume is still on its way to the sound stream.
Mutex g_volumeMutex;
Mutex* VolumeMutex() { return Mutex_EnsureCreated(&g_volumeMutex, "VIDEOVolumeMutex"); }

void PostSocial(const char* type) {
  Async_PostEvent(DsMap_CreateFromPairs(1, "type", 0.0, type), kEventSocial);
}

class VideoPlayer {
 public:
  VideoPlayer() = default;
  ~VideoPlayer() {
    if (DebugConsole != nullptr) DebugConsole->Output("Video player being freed\n");
  }

  std::atomic<int32_t> state{kVideoCreated};
  plat::VideoSession* session = nullptr;
  int64_t duration = 0;
  std::atomic<bool> loop{false};
  double volume = -1;
  double requestedVolume = 1;
  uint32_t width = kVideoDefaultWidth, height = kVideoDefaultHeight;
  size_t stride = 0;
  std::atomic<uint32_t> capabilities{0};

  // The frame source: present from the open until the shut-down.
  bool frameSource = false;
  std::vector<uint8_t> frame;  // under VIDEOMutex
  size_t frameSize = 0;        // under VIDEOMutex

  // The sound stream of the audio track (-1 until the audio engine gives one) and the volume its
  // samples are scaled by: together they are the volume service.
  std::atomic<int32_t> audioStream{-1};
  std::atomic<float> channelVolume{1.0f};
  std::vector<float> scaled;  // session thread only

  bool Open(const char* url);
  void Invoke(int32_t type, uint32_t value);
  void OnProcessSample(const uint8_t* bytes, size_t length);
  void OnAudio(const float* samples, int32_t frames);
  bool VolumeService() const { return session != nullptr && audioStream.load() >= 0; }
  bool ApplyVolume(double v);
  void RequestVolume(double v);
  void Update();
  void Release();

  // Moves to `to` unless a close was requested already; true when it moved.
  bool Enter(int32_t to) {
    int32_t current = state.load();
    while (current < kVideoCloseRequested)
      if (state.compare_exchange_weak(current, to)) return true;
    return false;
  }
};

VideoPlayer* g_player = nullptr;

plat::VideoSink SinkOf(VideoPlayer* p) {
  plat::VideoSink s;
  s.user = p;
  s.event = [](void* user, int32_t type, uint32_t value) { static_cast<VideoPlayer*>(user)->Invoke(type, value); };
  s.frame = [](void* user, const uint8_t* bytes, size_t length) {
    static_cast<VideoPlayer*>(user)->OnProcessSample(bytes, length);
  };
  s.audio = [](void* user, const float* samples, int32_t frames) {
    static_cast<VideoPlayer*>(user)->OnAudio(samples, frames);
  };
  // The open's waits (an address that does not answer, a named pipe's writer) end at a stop signal
  // and, inside the debugger's code, at its budget, as sleep's do.
  s.openEnds = [](void*) { return Code_BudgetWaitSlice(1) <= 0; };
  return s;
}

bool VideoPlayer::Open(const char* url) {
  frameSource = true;
  plat::VideoInfo info;
  std::string error;
  session = plat::Video_Ops().open(url, SinkOf(this), &info, &error);
  if (session == nullptr) {
    if (!error.empty()) DebugConsole->Output("video_open: %s cannot be played: %s\n", url, error.c_str());
    return false;
  }
  duration = info.duration;
  if (info.width > 0 && info.height > 0) {
    width = uint32_t(info.width);
    height = uint32_t(info.height);
    stride = size_t(info.stride);
  }
  // The session reports its capabilities again as an event before it starts.
  capabilities = info.capabilities;
  // Starting before the request: the session may report the start before start() returns.
  state = kVideoStarting;
  return plat::Video_Ops().start(session, 0) == 0;
}

void VideoPlayer::Invoke(int32_t type, uint32_t value) {
  switch (type) {
    case plat::kVideoEventError:
      Enter(kVideoCloseRequested);
      break;
    case plat::kVideoEventStarted:
      if (Enter(kVideoPlaying)) PostSocial("video_start");
      break;
    case plat::kVideoEventPaused:
      Enter(kVideoPaused);
      break;
    case plat::kVideoEventStopped:
      Enter(kVideoStopped);
      break;
    case plat::kVideoEventClosed:
      state = kVideoClosed;
      break;
    case plat::kVideoEventCapabilities:
      capabilities = value;
      break;
    case plat::kVideoEventEndOfPresentation:
      if (loop.load() && state.load() < kVideoCloseRequested)
        plat::Video_Ops().start(session, 0);
      else
        Enter(kVideoCloseRequested);
      break;
    default:
      break;
  }
}

void VideoPlayer::OnProcessSample(const uint8_t* bytes, size_t length) {
  MutexLock hold(VideoMutex());
  // Each side is at most plat::kVideoMaxSide, so the size cannot overflow.
  const size_t size = size_t(width) * size_t(height) * 4;
  if (size != frameSize) {
    frame.assign(size, 0);
    frameSize = size;
  }
  Video_ConvertYUY2(bytes, length, stride, width, height, frame.data());
}

void VideoPlayer::OnAudio(const float* samples, int32_t frames) {
  if (audioStream.load() < 0) {
    if (g_VideoAudioNeighbours.openStream == nullptr) return;
    audioStream = g_VideoAudioNeighbours.openStream(plat::kVideoAudioRate, plat::kVideoAudioChannels);
    if (audioStream.load() < 0) return;
  }
  if (g_VideoAudioNeighbours.queue == nullptr) return;
  MutexLock hold(VolumeMutex());
  const float v = channelVolume.load();
  scaled.assign(samples, samples + size_t(frames) * plat::kVideoAudioChannels);
  for (float& s : scaled) s *= v;
  g_VideoAudioNeighbours.queue(audioStream.load(), scaled.data(), frames);
}

bool VideoPlayer::ApplyVolume(double v) {
  if (!VolumeService()) return false;
  volume = v;
  MutexLock hold(VolumeMutex());
  channelVolume = float(v);
  return true;
}

// Without the volume service the request waits for the per-frame step, but the samples the session
// delivers before then are scaled by it already: the first block plays at the volume asked for.
void VideoPlayer::RequestVolume(double v) {
  requestedVolume = v;
  if (ApplyVolume(v)) return;
  MutexLock hold(VolumeMutex());
  channelVolume = float(v);
}

// Releases the session (waiting for its thread), the sound stream and the frame source.
void VideoPlayer::Release() {
  if (session != nullptr) plat::Video_Ops().release(session);
  session = nullptr;
  const int32_t stream = audioStream.exchange(-1);
  if (stream >= 0 && g_VideoAudioNeighbours.closeStream != nullptr) g_VideoAudioNeighbours.closeStream(stream);
  MutexLock hold(VideoMutex());
  std::vector<uint8_t>().swap(frame);
  frameSize = 0;
  frameSource = false;
}

void VideoPlayer::Update() {
  if (requestedVolume != volume) ApplyVolume(requestedVolume);
  if (state.load() == kVideoCloseRequested && session != nullptr) {
    state = kVideoClosing;
    plat::Video_Ops().close(session);
  }
  if (state.load() == kVideoClosed) {
    state = kVideoShutDown;
    Release();
    PostSocial("video_end");
  }
}

}  // namespace

VideoAudioNeighbours g_VideoAudioNeighbours = kAudioDefaults;
const VideoAudioNeighbours& VideoAudioNeighbours_Defaults() { return kAudioDefaults; }

void Video_Open(const char* url) {
  if (g_player == nullptr) {
    g_player = new VideoPlayer;
  } else if (g_player->state.load() != kVideoShutDown) {
    DebugConsole->Output("Please close video player before attempting to play a new one\n");
    return;
  }
  g_player->volume = -1;
  g_player->RequestVolume(1);
  if (!g_player->Open(url != nullptr ? url : "")) {
    g_player->Release();
    delete g_player;
    g_player = nullptr;
  }
}

void Video_Update() {
  if (g_player != nullptr) g_player->Update();
}

void Video_SetVolume(double v) {
  if (g_player == nullptr || v == g_player->volume) return;
  g_player->RequestVolume(v);
}

void Video_SeekTo(double milliseconds) {
  if (g_player == nullptr || g_player->session == nullptr) return;
  if ((g_player->capabilities.load() & plat::kVideoCanSeek) == 0) {
    DebugConsole->Output("Error seeking video (No capability)\n");
    return;
  }
  // A negative position would read as "from where it stands": seek to the start instead.
  const int64_t position = std::max<int64_t>(0, int64_t(milliseconds * 10000.0));
  const int32_t r = plat::Video_Ops().start(g_player->session, position);
  if (r != 0) DebugConsole->Output("Error seeking video 0x%x\n", unsigned(r));
}

void Video_Close() {
  if (g_player == nullptr || g_player->session == nullptr) return;
  // Starting, paused and stopped videos close too (not only playing ones), so a paused video
  // can always be closed and a new one opened.
  int32_t current = g_player->state.load();
  while (current == kVideoStarting || current == kVideoPlaying || current == kVideoPaused || current == kVideoStopped)
    if (g_player->state.compare_exchange_weak(current, kVideoCloseRequested)) break;
}

void Video_Pause() {
  if (g_player != nullptr && g_player->session != nullptr) plat::Video_Ops().pause(g_player->session);
}

void Video_Resume() {
  if (g_player != nullptr && g_player->session != nullptr) plat::Video_Ops().start(g_player->session, -1);
}

void Video_EnableLoop(bool loop) {
  if (g_player != nullptr) g_player->loop = loop;
}

bool Video_CopyFrame(void* destination, uint32_t width, uint32_t height) {
  if (g_player == nullptr || !g_player->frameSource) return false;
  MutexLock hold(VideoMutex());
  const size_t n = std::min(size_t(width) * size_t(height) * 4, g_player->frameSize);
  if (n > 0) std::copy_n(g_player->frame.data(), n, static_cast<uint8_t*>(destination));
  return true;
}

bool Video_HasPlayer() { return g_player != nullptr; }
int32_t Video_GetState() { return g_player != nullptr ? g_player->state.load() : -1; }
void Video_GetSize(uint32_t* width, uint32_t* height) {
  *width = g_player != nullptr ? g_player->width : 0;
  *height = g_player != nullptr ? g_player->height : 0;
}
double Video_GetDurationMs() { return g_player != nullptr ? double(g_player->duration / 10000) : 0.0; }
double Video_GetPositionMs() {
  if (g_player == nullptr || g_player->session == nullptr) return 0.0;
  const int64_t t = plat::Video_Ops().time(g_player->session);
  return t < 0 ? 0.0 : double(t / 10000);
}
bool Video_IsLooping() { return g_player != nullptr && g_player->loop.load(); }
double Video_GetVolume() { return g_player != nullptr && g_player->VolumeService() ? g_player->channelVolume.load() : 1.0; }

void Video_Free() {
  if (g_player == nullptr) return;
  g_player->Release();
  delete g_player;
  g_player = nullptr;
}
