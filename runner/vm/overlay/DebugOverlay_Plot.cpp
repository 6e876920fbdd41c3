// DebugOverlay_Plot: line, stacked-area and bar plots over ImGui's draw lists.
#include "vm/overlay/DebugOverlay_Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kPadding = 4.0f;
constexpr float kTickLength = 4.0f;
constexpr int32_t kTargetTicks = 5;  // about this many ticks an axis
constexpr float kLegendSwatch = 8.0f;
constexpr ImU32 kBackground = IM_COL32(20, 20, 24, 255);
constexpr ImU32 kFrame = IM_COL32(110, 110, 128, 255);
constexpr ImU32 kGrid = IM_COL32(60, 60, 70, 255);
constexpr ImU32 kText = IM_COL32(230, 230, 230, 255);

// A tick step of 1, 2 or 5 times a power of ten giving about kTargetTicks ticks over the span.
double TickStep(double span) {
  // The negated test also catches NaN. A step of 0 tells the callers to draw no ticks, which keeps
  // their loops from running without end.
  if (!(span > 0) || !std::isfinite(span)) return 0;
  const double raw = span / kTargetTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  // A span of 100 gives raw 20, power 10 and f 2, so a step of 20. A span of 30 gives raw 6, power
  // 1 and f 6, so a step of 5.
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

float MapX(double x, double xMin, double xMax, float left, float right) {
  // An empty or reversed range would divide by zero or flip the axis, so it maps to the left edge.
  // Otherwise values outside the range are clamped to the nearer edge.
  if (!(xMax > xMin)) return left;
  const double t = std::clamp((x - xMin) / (xMax - xMin), 0.0, 1.0);
  return left + float(t) * (right - left);
}

ImVec2 PlotSize(ImVec2 size) {
  // A width of zero or less means the rest of the window's content width. Both sides end up at
  // least 1, because ImGui does not accept an invisible button of zero size.
  if (size.x <= 0) size.x = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  size.y = std::max(1.0f, size.y);
  return size;
}

// Names side by side at the upper right inside the plot, each after a swatch of its colour.
void DrawLegend(ImDrawList* draw, const ImVec2& max, const float top, const char* const* names, const ImU32* colours,
                int32_t count) {
  float width = 0;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Measures the whole row first so that it can be right-aligned. The drawing loop below advances
  // by the same amounts, so a spacing change must be made in both.
  for (int32_t i = 0; i < count; ++i) width += kLegendSwatch + 3 + ImGui::CalcTextSize(names[i]).x + gap;
  float x = max.x - kPadding - width;
  const float lineHeight = ImGui::GetTextLineHeight();
  draw->AddRectFilled(ImVec2(x - 2, top + 2), ImVec2(max.x - kPadding + 2, top + 4 + lineHeight),
                      IM_COL32(0, 0, 0, 160));
  for (int32_t i = 0; i < count; ++i) {
    const float y = top + 3 + (lineHeight - kLegendSwatch) / 2;
    draw->AddRectFilled(ImVec2(x, y), ImVec2(x + kLegendSwatch, y + kLegendSwatch), colours[i]);
    x += kLegendSwatch + 3;
    draw->AddText(ImVec2(x, top + 3), kText, names[i]);
    x += ImGui::CalcTextSize(names[i]).x + gap;
  }
}

}  // namespace

float Plot_MapY(double value, double yMin, double yMax, float top, float bottom) {
  // Values that are not finite, and an empty range, map to the top. Otherwise the result is
  // flipped, as screen y grows downwards: 25 in 0 to 100, between top 10 and bottom 210, gives
  // 160.
  if (!std::isfinite(value) || !(yMax > yMin)) return top;
  const double t = std::clamp((value - yMin) / (yMax - yMin), 0.0, 1.0);
  return bottom - float(t) * (bottom - top);
}

void Plot_Lines(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax,
                const PlotSeries* series, int32_t count, bool stacked) {
  size = PlotSize(size);
  // Taken before the invisible button, which moves the cursor on. The button draws nothing; it
  // reserves the layout space and reports hovering.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The plot area leaves room for the y labels on the left and the x labels below.
  const float lineHeight = ImGui::GetTextLineHeight();
  const float left = min.x + kPadding + ImGui::CalcTextSize("0.0000").x + kTickLength;
  const float right = max.x - kPadding, top = min.y + kPadding, bottom = max.y - kPadding - lineHeight - kTickLength;
  draw->AddRectFilled(min, max, kBackground);
  // Returns before any clip rectangle is pushed, so pushes and pops stay matched.
  if (right <= left || bottom <= top) return;
  draw->PushClipRect(min, max, true);
  char label[32];
  if (const double step = TickStep(yMax - yMin); step > 0) {
    // Starts at the first multiple of the step inside the range: from 3 with step 5, that is 5.
    // The small allowance at the end keeps rounding in the repeated additions from losing a tick
    // that falls on the upper limit.
    for (double v = std::ceil(yMin / step) * step; v <= yMax + step * 1e-6; v += step) {
      const float y = Plot_MapY(v, yMin, yMax, top, bottom);
      draw->AddLine(ImVec2(left, y), ImVec2(right, y), kGrid);
      std::snprintf(label, sizeof label, "%g", v);
      draw->AddText(ImVec2(left - kTickLength - ImGui::CalcTextSize(label).x, y - lineHeight / 2), kText, label);
    }
  }
  if (const double step = TickStep(xMax - xMin); step > 0) {
    for (double v = std::ceil(xMin / step) * step; v <= xMax + step * 1e-6; v += step) {
      const float x = MapX(v, xMin, xMax, left, right);
      draw->AddLine(ImVec2(x, bottom), ImVec2(x, bottom + kTickLength), kFrame);
      std::snprintf(label, sizeof label, "%g", v);
      draw->AddText(ImVec2(x - ImGui::CalcTextSize(label).x / 2, bottom + kTickLength), kText, label);
    }
  }
  // Narrows the clipping to the axes for the curves. Tick labels lie outside this area, so they
  // are drawn before it.
  draw->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);
  for (int32_t s = 0; s < count; ++s) {
    const ScrollingBuffer& p = *series[s].points;
    const ScrollingBuffer* below = stacked && s > 0 ? series[s - 1].points : nullptr;
    // Keeps the series' colour and replaces its alpha byte with 0x60, 96 of 255, so that the grid
    // shows through the band.
    const ImU32 fill = (series[s].colour & 0x00FFFFFFu) | 0x60000000u;
    // Starts at 1 because a segment needs two points; a series with fewer draws nothing here.
    for (int32_t k = 1; k < p.data.Size; ++k) {
      const ImVec2 &a = p.At(k - 1), &b = p.At(k);
      const ImVec2 pa(MapX(a.x, xMin, xMax, left, right), Plot_MapY(a.y, yMin, yMax, top, bottom));
      const ImVec2 pb(MapX(b.x, xMin, xMax, left, right), Plot_MapY(b.y, yMin, yMax, top, bottom));
      // The y values are drawn as they are and not summed here, so stacked series must already
      // hold running totals, each including those before it.
      if (stacked) {
        // The band down to the series before (its points were written in the same frames).
        float ya = bottom, yb = bottom;
        // Points are paired by index, which works when both buffers hold the same number.
        // Otherwise the band reaches down to the bottom of the plot.
        if (below != nullptr && below->data.Size == p.data.Size) {
          ya = Plot_MapY(below->At(k - 1).y, yMin, yMax, top, bottom);
          yb = Plot_MapY(below->At(k).y, yMin, yMax, top, bottom);
        }
        draw->AddQuadFilled(pa, pb, ImVec2(pb.x, yb), ImVec2(pa.x, ya), fill);
      }
      draw->AddLine(pa, pb, series[s].colour);
    }
  }
  draw->PopClipRect();
  draw->AddRect(ImVec2(left, top), ImVec2(right, bottom), kFrame);
  if (count > 0) {
    const char* names[64];
    ImU32 colours[64];
    // The limit matches the two local arrays and affects the legend alone; curves and read-out
    // still cover the full count.
    const int32_t shown = std::min(count, 64);
    for (int32_t s = 0; s < shown; ++s) {
      names[s] = series[s].name;
      colours[s] = series[s].colour;
    }
    DrawLegend(draw, max, top, names, colours, shown);
  }
  draw->PopClipRect();
  // The read-out: each series' point nearest the mouse's x.
  if (hovered && xMax > xMin) {
    const float mouseX = ImGui::GetIO().MousePos.x;
    // The reverse of MapX. A mouse over the labels or the padding is clamped to the nearest end of
    // the range.
    const double x = xMin + (xMax - xMin) * double(std::clamp((mouseX - left) / (right - left), 0.0f, 1.0f));
    draw->AddLine(ImVec2(std::clamp(mouseX, left, right), top), ImVec2(std::clamp(mouseX, left, right), bottom), kFrame);
    ImGui::BeginTooltip();
    ImGui::Text("x %.3f", x);
    for (int32_t s = 0; s < count; ++s) {
      const ScrollingBuffer& p = *series[s].points;
      // An empty buffer has no point 0 to start the search from. In the search below, the strict
      // comparison keeps the earlier of two equally near points.
      if (p.data.Size == 0) continue;
      int32_t best = 0;
      for (int32_t k = 1; k < p.data.Size; ++k)
        if (std::fabs(p.At(k).x - x) < std::fabs(p.At(best).x - x)) best = k;
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(series[s].colour), "%s: %g", series[s].name, p.At(best).y);
    }
    ImGui::EndTooltip();
  }
}

void Plot_StackedBars(const char* id, ImVec2 size, double xMax, const char* const* names, const double* values,
                      const ImU32* colours, int32_t count) {
  size = PlotSize(size);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, kBackground);
  const float left = min.x + kPadding, right = max.x - kPadding;
  // Leaves a text line above the bar for the legend, which is drawn from the top of the widget.
  const float top = min.y + kPadding + ImGui::GetTextLineHeight() + 4, bottom = max.y - kPadding;
  if (right <= left || bottom <= top) return;
  draw->PushClipRect(min, max, true);
  double at = 0;
  int32_t under = -1;
  const float mouseX = ImGui::GetIO().MousePos.x;
  for (int32_t i = 0; i < count; ++i) {
    // Negative and non-finite values count as 0, so one bad value cannot disturb the running sum
    // that places the following segments.
    const double v = std::isfinite(values[i]) && values[i] > 0 ? values[i] : 0;
    // With xMax 0.016 and values 0.004 and 0.008, the second segment runs from 25% to 75% of the
    // bar. Anything beyond xMax is clamped to the right edge.
    const float x0 = MapX(at, 0, xMax, left, right), x1 = MapX(at + v, 0, xMax, left, right);
    draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), colours[i]);
    // The right edge is excluded, so a shared edge belongs to one segment, and a segment of no
    // width cannot be picked.
    if (hovered && mouseX >= x0 && mouseX < x1) under = i;
    at += v;
  }
  draw->AddRect(ImVec2(left, top), ImVec2(right, bottom), kFrame);
  DrawLegend(draw, max, min.y, names, colours, count);
  draw->PopClipRect();
  // Values are in seconds and shown in milliseconds: 0.004 reads 4.000 ms.
  if (under >= 0) ImGui::SetTooltip("%s: %.3f ms", names[under], values[under] * 1000.0);
}
