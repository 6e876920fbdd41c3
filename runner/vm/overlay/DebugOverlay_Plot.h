// DebugOverlay_Plot: the overlay's plots, drawn with ImGui's draw lists: line and stacked-area
// plots over fixed axis ranges with ticks, a horizontal legend at the upper right and a read-out
// of the nearest points under the mouse, and a row of stacked horizontal bars. The ranges are the
// caller's: the plots cannot be zoomed or panned.
#pragma once
#include <imgui.h>

#include <cstdint>

// A point history: at most `capacity` points, a ring once full whose write offset marks the oldest.
struct ScrollingBuffer {
  int32_t capacity = 2000;
  int32_t offset = 0;
  ImVector<ImVec2> data;
  ScrollingBuffer() { data.reserve(capacity); }
  void AddPoint(float x, float y) {
    if (data.Size < capacity) {
      data.push_back(ImVec2(x, y));
    } else {
      data[offset] = ImVec2(x, y);
      offset = (offset + 1) % capacity;
    }
  }
  // Point k in the order written (0 the oldest).
  const ImVec2& At(int32_t k) const { return data[(offset + k) % data.Size]; }
};

struct PlotSeries {
  const char* name;
  const ScrollingBuffer* points;
  ImU32 colour;
};

// Maps a value to a plot row between top (at yMax) and bottom (at yMin). Values above the range and
// values that are not finite sit at the top, values below it at the bottom.
float Plot_MapY(double value, double yMin, double yMax, float top, float bottom);
// Lines of the series over x in [xMin, xMax] and y in [yMin, yMax]; with `stacked`, the band
// between each series and the one before it (the first: down to yMin) is filled in its colour.
// Width <= 0 takes the whole content width.
void Plot_Lines(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax,
                const PlotSeries* series, int32_t count, bool stacked);
// One row of horizontal bars laid end to end from 0, the x axis over [0, xMax], labelled in the
// legend; no tick labels.
void Plot_StackedBars(const char* id, ImVec2 size, double xMax, const char* const* names, const double* values,
                      const ImU32* colours, int32_t count);
