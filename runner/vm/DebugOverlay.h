// DebugOverlay: the debug overlay's flags word and the half of it that runs every frame: the
// frame's coloured timing markers, the per-frame counters and the frame rate fps_real reports.
// The overlay's input feed and windows are in vm/overlay; the frame begin and end run them.
//
// Within a frame: record 0 is "Total", opened by the frame begin; the records are filled in
// order and the stack holds the ones still open, innermost last. A frame's records live until the
// next frame begins.
#pragma once
#include <cstdint>

#include "core/DebugMarks.h"  // the flags word

// Records of one frame; markers past this many are not recorded, and their ends close outer
// markers early.
constexpr int32_t kDebugOverlayMarkers = 1024;

struct DebugOverlayMarker {
  int64_t start;
  int64_t end;
  uint32_t colour;   // 0xAARRGGBB
  const char* name;  // the caller's text, not copied
};

// Marker colours of the frame loop (text drawing uses 0x00ffff00).
constexpr uint32_t kTimingTotal = 0xff000080;
constexpr uint32_t kTimingCollector = 0xffff0000;
constexpr uint32_t kTimingIO = 0xff00ff00;
constexpr uint32_t kTimingUpdate = 0xff0000ff;
constexpr uint32_t kTimingDraw = 0xff00ffff;
constexpr uint32_t kTimingScroll = 0xff008080;
constexpr uint32_t kTimingWait = 0xff804040;

// Once per frame from the graphics device's frame begin (and from the two below when no frame
// has begun): clears the markers and counters and opens "Total".
void DebugOverlay_BeginFrame();
// From the graphics device's frame end, before the last batch is drawn and the frame presented:
// closes what is open and takes the frame rate from "Total".
void DebugOverlay_EndFrame();
void DebugOverlay_BeginTiming(uint32_t colour, const char* name);
// Closes the innermost open marker.
void DebugOverlay_EndTiming();

// The frame rate of the last finished frame: 1,000,000 / the microseconds of its "Total".
float DebugOverlay_GetFrameRate();
// The microseconds the room's view clears took in the current frame.
int64_t DebugOverlay_GetClearTime();
// This frame's records (the FPS window and tests).
int32_t DebugOverlay_MarkerCount();
const DebugOverlayMarker* DebugOverlay_Markers();

// Fills g_DebugMarks' timing entries (the start-up does it).
void DebugOverlay_InstallMarks();
// Forgets the frame, the markers and the frame rate (a new run; tests).
void DebugOverlay_Reset();
