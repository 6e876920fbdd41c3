// DebugOverlay: the flags word, the frame's timing markers, the per-frame counters and the frame
// rate.
#include "vm/DebugOverlay.h"

#include "core/DebugMarks.h"
#include "core/Timing.h"
#include "vm/overlay/DebugOverlay_Backend.h"
#include "vm/overlay/DebugOverlay_Windows.h"


namespace {

constexpr double kMicrosPerSecond = 1000000.0;

struct OverlayFrame {
  bool begun = false;
  int64_t start = 0;
  DebugOverlayMarker markers[kDebugOverlayMarkers] = {};
  int32_t count = 0;
  DebugOverlayMarker* open[kDebugOverlayMarkers] = {};
  int32_t top = 0;  // open markers
  float frameRate = 0.0f;
};

OverlayFrame g_frame;

void PushMarker(uint32_t colour, const char* name, int64_t now) {
  OverlayFrame& f = g_frame;
  if (f.count >= kDebugOverlayMarkers) return;
  DebugOverlayMarker* m = &f.markers[f.count++];
  *m = {now, now, colour, name};
  f.open[f.top++] = m;
}

void BeginIfNeeded() {
  if (!g_frame.begun) DebugOverlay_BeginFrame();
}

}  // namespace

void DebugOverlay_BeginFrame() {
  OverlayFrame& f = g_frame;
  const int64_t now = Timing_GetMicroseconds();
  f.begun = true;
  f.top = 0;
  f.start = now;
  f.count = 0;
  DebugOverlay_TextureSwaps = 0;
  DebugOverlay_VertexBatches = 0;
  DebugOverlay_ClearTime = 0;
  DebugOverlay_NewFrame();
  PushMarker(kTimingTotal, "Total", Timing_GetMicroseconds());
}

void DebugOverlay_BeginTiming(uint32_t colour, const char* name) {
  BeginIfNeeded();
  PushMarker(colour, name, Timing_GetMicroseconds());
}

void DebugOverlay_EndTiming() {
  OverlayFrame& f = g_frame;
  if (f.top > 0) f.open[--f.top]->end = Timing_GetMicroseconds();
}

void DebugOverlay_EndFrame() {
  BeginIfNeeded();
  OverlayFrame& f = g_frame;
  // Every marker still open ends with the frame (the records are reused: an unclosed one would
  // otherwise keep an earlier frame's time); when the phases were all closed that is "Total" alone.
  const int64_t now = Timing_GetMicroseconds();
  while (f.top > 0) f.open[--f.top]->end = now;
  const int64_t total = f.markers[0].end - f.markers[0].start;
  // A frame of no measurable length keeps the previous rate instead of an infinite one.
  if (total > 0) f.frameRate = float(kMicrosPerSecond / double(total));
  DebugOverlay_DrawWindows();
  f.begun = false;
}

float DebugOverlay_GetFrameRate() { return g_frame.frameRate; }
int64_t DebugOverlay_GetClearTime() { return DebugOverlay_ClearTime; }
int32_t DebugOverlay_MarkerCount() { return g_frame.count; }
const DebugOverlayMarker* DebugOverlay_Markers() { return g_frame.markers; }

void DebugOverlay_InstallMarks() {
  g_DebugMarks.beginTiming = DebugOverlay_BeginTiming;
  g_DebugMarks.endTiming = DebugOverlay_EndTiming;
}

void DebugOverlay_Reset() {
  g_frame.begun = false;
  g_frame.count = 0;
  g_frame.top = 0;
  g_frame.frameRate = 0.0f;
}
