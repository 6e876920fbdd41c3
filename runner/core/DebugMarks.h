// DebugMarks: how the engine below the profiler and the debug overlay marks its work: the
// profiler's collecting flag with its block begin and end, the overlay's timing markers, and the
// per-frame counters the overlay shows. The profiler and the overlay fill the entries at start-up;
// until then (and in tests of the lower folders) a mark does nothing. An idle profiler costs each
// mark site one test of the collecting flag.
#pragma once
#include <cstdint>

// Kinds of profiler blocks; a block's item key is kind << 28 | id.
constexpr uint32_t kProfilerKindBuiltin = 0;  // id: the builtin's index
constexpr uint32_t kProfilerKindCode = 1;     // id: the code entry's code index
constexpr uint32_t kProfilerKindPhase = 6;    // id: a ProfilerPhase

// Engine phases the profiler names in its report ("[DoAStep]"); the numbers are the ids the
// debugger link sends.
enum ProfilerPhase : uint32_t {
  kPhaseHandleCollision = 0,
  kPhaseCollisionInstance = 1,
  kPhaseComputeBoundingBox = 2,
  kPhasePreciseCollision = 3,
  kPhaseHandleStep = 4,
  kPhaseHandleInstanceMovement = 5,
  kPhasePhysicsWorldUpdate = 6,
  kPhaseUpdateActiveLists = 7,
  kPhaseHandleAlarm = 8,
  kPhaseHandleMouse = 9,
  kPhaseHandleOther = 10,
  kPhaseParticleSystemUpdateAll = 11,
  kPhaseDrawRoom = 12,
  kPhaseDrawTheRoom = 13,
  kPhaseGraphicsFlush = 14,
  kPhaseSpriteDraw = 15,
  kPhaseSpriteDrawSimple = 16,
  kPhaseSoundTick = 17,
  kPhaseProcessMessages = 18,
  kPhaseMainloopProcess = 19,
  kPhaseRoomSpeedSync = 20,
  kPhaseDoAStep = 21,
  kPhaseRoundTrip = 22,
  kPhaseProfileCode = 23,
  kPhaseTickDebugger = 24,
  kPhaseStartFrame = 25,
  kPhaseEndFrame = 26,
  kPhaseCount = 27,
};

struct DebugMarks {
  // Set by the profiler from a frame begin that collects to that frame's end; begin and end are
  // filled whenever it is set.
  bool collecting = false;
  void (*begin)(uint32_t kind, uint32_t id) = nullptr;
  void (*end)() = nullptr;
  // The overlay's timing markers (null: none).
  void (*beginTiming)(uint32_t colour, const char* name) = nullptr;
  void (*endTiming)() = nullptr;
};
extern DebugMarks g_DebugMarks;

// Per-frame counters the overlay shows and clears at its frame begin: texture binds and vertex
// batches of the graphics device, and the microseconds the room's view clears took.
extern int32_t DebugOverlay_TextureSwaps;
extern int32_t DebugOverlay_VertexBatches;
extern int64_t DebugOverlay_ClearTime;

// A profiler block around a scope while the profiler collects; an exception leaving the scope
// closes it too. A block the profiler stopped collecting in is left alone.
class ProfilerMark {
 public:
  ProfilerMark(uint32_t kind, uint32_t id) : m_open(g_DebugMarks.collecting) {
    if (m_open) g_DebugMarks.begin(kind, id);
  }
  ~ProfilerMark() {
    if (m_open && g_DebugMarks.collecting) g_DebugMarks.end();
  }
  ProfilerMark(const ProfilerMark&) = delete;
  ProfilerMark& operator=(const ProfilerMark&) = delete;

 private:
  bool m_open;
};

// An engine phase's profiler block around a scope.
class ProfilerPhaseMark : public ProfilerMark {
 public:
  explicit ProfilerPhaseMark(ProfilerPhase phase) : ProfilerMark(kProfilerKindPhase, phase) {}
};

// An overlay timing marker around a scope; the name must outlive the frame (a literal).
class TimingMark {
 public:
  TimingMark(uint32_t colour, const char* name) {
    if (g_DebugMarks.beginTiming != nullptr) g_DebugMarks.beginTiming(colour, name);
  }
  ~TimingMark() {
    if (g_DebugMarks.endTiming != nullptr) g_DebugMarks.endTiming();
  }
  TimingMark(const TimingMark&) = delete;
  TimingMark& operator=(const TimingMark&) = delete;
};

// The overlay's flags: which windows show. The command line ("-debug", "-audiodebug"), options.ini
// ("Debug"), show_debug_overlay, audio_debug, audio_sync_group_debug and texture_debug_messages
// write it.
extern uint32_t DebugOverlayFlags;
constexpr uint32_t kDebugOverlayOn = 0x40000000;
constexpr uint32_t kDebugOverlayFPSWindow = 0x2;
constexpr uint32_t kDebugOverlayAudioWindow = 0x10;
constexpr uint32_t kDebugOverlaySyncGroups = 0x20;     // the audio engine's sync-group display
constexpr uint32_t kDebugOverlayTextureGroups = 0x80;  // the texture-group information display
