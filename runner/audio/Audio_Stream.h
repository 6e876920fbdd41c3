// Audio_Stream: the stream player. Voices of Ogg Vorbis sounds (streamed from a file beside the
// game, or compressed in memory) are fed by stream channels that four "OggThread" workers refill;
// the same decoder decodes whole sounds and reads a stream's length and rate.
//
// Invariants: source s belongs to thread slot s mod 4 as its channel s div 4; sources from the
// channel total upwards have no channel. The main thread never decodes outside preparation and
// main-thread polling: it posts requests under a slot's lock and the slot's passes carry them out;
// a slot's passes never run on two threads at once (a slot whose worker started is left to it).
#pragma once
#include <cstdint>

class cAudio_Sound;
class CNoise;

class COggAudio {
 public:
  static constexpr int32_t kThreadCount = 4;

  // From Audio_CreateSources: thread slots for that many sources, none started.
  static void Init(int32_t threadCount, int32_t sourceCount);
  // Ends the workers, closes every channel and frees the slots.
  static void Shutdown();
  // Starts a voice of a stream-played sound (sync group -1: an ordinary voice). The channel number,
  // or -1 when the sound cannot play.
  static int32_t PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t syncGroup);
  static void StopChannel(int32_t sourceIndex);
  static void Pause(int32_t sourceIndex);
  static void Resume(int32_t sourceIndex, CNoise* voice);
  static void SetTrackPosition(int32_t sourceIndex, float seconds);
  static void SetLoopStart(int32_t sourceIndex, double seconds);
  static void SetLoopEnd(int32_t sourceIndex, double seconds);
  static void SetLoop(int32_t sourceIndex, bool loop);
  // The play position in seconds of a voice the stream player plays.
  static float GetTrackPosition(CNoise* voice);
  // Once per frame: prints the workers' errors, runs polled passes, ends the voices whose streams
  // ended and destroys the stream records whose destruction waited for their voices.
  static void Update();
  // Resolves a streamed sound's file and reads its length, rate and channels into the record.
  static void ReadSoundInfo(cAudio_Sound* sound);
  // Whether the stream player still feeds the source (a stream plays or a request waits).
  static bool SourceBusy(int32_t sourceIndex);
  // Whether passes run on the main thread (a worker could not start); once on, it stays on.
  static bool MainThreadPolling();

  // Sync groups: layered tracks mixed by the group's own worker onto one source.
  static int32_t CreateSyncGroup(bool loop);
  static void DestroySyncGroup(int32_t index);
  // The new track's index, or -1 (a full group, or one whose worker did not start).
  static int32_t AddSyncTrack(int32_t index, cAudio_Sound* sound);
  static void StartSyncGroup(int32_t index);
  static void StopSyncGroup(int32_t index);
  static void PauseSyncGroup(int32_t index);
  static void ResumeSyncGroup(int32_t index);
  static bool SyncGroupIsPlaying(int32_t index);
  static bool SyncGroupIsPaused(int32_t index);
  // Seconds, or -1 for a missing group or one that has not played.
  static float GetSyncGroupPosition(int32_t index);
  static void SetSyncDebugGroup(int32_t index);
  static void DrawSyncDebug();
  // From Update: prints the groups' errors and frees the groups whose worker failed.
  static void UpdateSyncGroups();
  // From Shutdown: stops and frees every group.
  static void ShutdownSyncGroups();
};

// The debug overlay's drawing, through which the sync debug display draws; the start-up fills it
// from the overlay (DebugOverlay_InstallNeighbours); the stand-ins draw nothing.
struct SyncDebugNeighbours {
  void (*drawTextOutlined)(float x, float y, const char* text, uint32_t colour, uint32_t outline);
  void (*drawRectangle)(float x1, float y1, float x2, float y2, uint32_t colour);
  float (*lineHeight)();
};
SyncDebugNeighbours SyncDebugNeighbours_Defaults();
extern SyncDebugNeighbours g_SyncDebugNeighbours;

void Ogg_ReadStreamInfo(cAudio_Sound* sound);
// The AL buffer holding the whole decoded sound (its in-memory Ogg data), or 0.
uint32_t DecompressOgg(cAudio_Sound* sound);
// The text of a decoder status code.
const char* Ogg_ErrorText(int32_t code);
