// Video_Player: the one video player of the process over the platform video layer: its states,
// the session's events, the frame buffer that samples are converted into under "VIDEOMutex", the
// volume, seeking and the per-frame step that closes a finished video and posts "video_end".
//
// Threads: the builtins and Video_Update run on the main thread; the session's events, frames
// and audio arrive on the session's thread. The state changes by atomic exchanges; the frame
// buffer and its size change only under "VIDEOMutex".
#pragma once
#include <cstdint>

// Social, the asynchronous event of video starts and ends.
constexpr int32_t kEventSocial = 70;

enum VideoState : int32_t {
  kVideoCreated = 0,
  kVideoStarting = 1,
  kVideoPlaying = 2,
  kVideoStopped = 4,
  kVideoPaused = 5,
  kVideoCloseRequested = 6,
  kVideoClosing = 7,
  kVideoClosed = 8,
  kVideoShutDown = 9,  // everything released; a new video may be opened
};

// Default frame size until a video stream is found.
constexpr uint32_t kVideoDefaultWidth = 1280, kVideoDefaultHeight = 720;

// Where the decoded audio goes: a sample stream of the audio engine (audio/Audio_SampleStream.h,
// played through the mixer). The runner's start-up fills this table (Runner_InstallVideoAudio);
// until then every entry is null, no stream opens and the samples are dropped (so the volume stays
// requested, and video_get_volume answers 1), as when audio is off and no stream opens.
struct VideoAudioNeighbours {
  // A stream for interleaved float samples; its handle, or -1. Called on the session's thread.
  int32_t (*openStream)(int32_t rate, int32_t channels);
  // Queues samples (already scaled by the volume). Called on the session's thread.
  void (*queue)(int32_t stream, const float* samples, int32_t frames);
  // Ends the stream (main thread, after the session has stopped).
  void (*closeStream)(int32_t stream);
};
extern VideoAudioNeighbours g_VideoAudioNeighbours;
const VideoAudioNeighbours& VideoAudioNeighbours_Defaults();

// video_open's work: refused while a video is open (state other than 9); a failure to open frees
// the player. `url` goes to the platform layer as it is.
void Video_Open(const char* url);
// Per frame ("Scroll" phase): applies a pending volume, asks a finished video's session to close,
// and releases a closed one, posting "video_end".
void Video_Update();
void Video_SetVolume(double volume);
void Video_SeekTo(double milliseconds);
// video_close: a video that is starting, playing, paused or stopped is asked to close.
void Video_Close();
void Video_Pause();
void Video_Resume();
void Video_EnableLoop(bool loop);

// Copies min(width x height x 4, frame size) bytes of the latest frame; false without a player or
// frame source.
bool Video_CopyFrame(void* destination, uint32_t width, uint32_t height);

// Queries for the builtins (every one answers for "no player" as the builtins do).
bool Video_HasPlayer();
int32_t Video_GetState();  // -1 without a player
void Video_GetSize(uint32_t* width, uint32_t* height);
double Video_GetDurationMs();
double Video_GetPositionMs();
bool Video_IsLooping();
double Video_GetVolume();

// Game end and tests: stops a session at once and deletes the player, without events.
void Video_Free();
