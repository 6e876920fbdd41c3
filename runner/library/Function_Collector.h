// Function_Collector: the gc_* builtins that steer and observe the collector, debug_event with its
// diagnostic commands and resource counts, and their registrar.
#pragma once
#include <cstdint>

// The resource kinds whose live counts debug_event("ResourceCounts") reports, in report order.
enum class ResourceKind : int32_t {
  kDsList, kDsMap, kDsQueue, kDsGrid, kDsPriority, kDsStack, kMPGrid, kBuffer, kSurface, kAudioEmitter,
  kPartSystem, kPartEmitter, kPartType, kTimeSource, kSprite, kPath, kFont, kRoom, kTimeline,
};

// The counters of one kind: live structures, the highest live handle (-1 when none) and the
// handles handed out so far.
struct ResourceCount {
  int32_t live = 0;
  int32_t maxIndex = -1;
  int32_t allocated = 0;
};

// What debug_event needs of the subsystems above this library whose switches and tables it reads:
// the interpreter (trace and bad-reference policy), the error report (break on error), the
// current room and the tables of surfaces, audio emitters, particle systems, emitters and types,
// sprites, fonts and rooms. The runner's start-up fills it; until then the switches are flags of
// this module and those kinds count nothing.
struct DebugEventNeighbours {
  void (*setVMTrace)(bool on);
  void (*setBadRefsIgnore)(bool ignore);
  void (*setBreakOnError)(bool on);
  // Asked only for the kinds above this library (the others are counted here).
  ResourceCount (*countResources)(ResourceKind kind);
  // The instance count of the current room; false when there is no room.
  bool (*currentRoomInstances)(int32_t* count);
};
extern DebugEventNeighbours g_DebugEventNeighbours;
const DebugEventNeighbours& DebugEventNeighbours_Defaults();

// The stand-in switches of the default neighbours, for tests.
struct DebugEventSwitches {
  bool vmTrace = false;
  bool badRefsIgnore = false;
  bool breakOnError = false;
};
DebugEventSwitches& DebugEvent_DefaultSwitches();

// The counters debug_event("ResourceCounts") reports for a kind: the data structures, motion
// grids, buffers, time sources, paths and timelines from their own tables, the rest through the
// neighbours.
ResourceCount DebugEvent_CountResource(ResourceKind kind);

// Registers the six gc_* builtins (only for second-generation game data) and debug_event, in that
// order (a part of the misc group's registrar).
void InitCollectorFunctions(bool secondGeneration);
