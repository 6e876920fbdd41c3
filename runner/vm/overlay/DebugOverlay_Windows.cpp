// DebugOverlay_Windows: the menu bar and the FPS, Log and Audio windows.
#include "vm/overlay/DebugOverlay_Windows.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/AL.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_Main.h"
#include "core/DebugMarks.h"
#include "core/Mutex.h"
#include "data/GameData_Header.h"
#include "data/Options_Main.h"
#include "gfx/Graphics_TextureGroups.h"
#include "vm/DebugOverlay.h"
#include "vm/overlay/DebugOverlay_Backend.h"

namespace {

// Marker start and end are whole microseconds, so Seconds and the title's frame rate both divide
// by or into this.
constexpr double kMicrosPerSecond = 1000000.0;
// Frames slower than this never raise the FPS plot's y maximum.
constexpr double kSlowFrameSeconds = 1.0 / 30.0;
constexpr float kFPSWindowWidthShare = 0.8f;
constexpr float kFPSPlotHeight = 200.0f, kBarPlotHeight = 50.0f;
// Just above 1/30 s (0.0333), so the bars of a frame at 30 a second still end inside the axis.
constexpr double kBarAxisSeconds = 0.0334;
constexpr float kHistoryMin = 1.0f, kHistoryMax = 30.0f;
// The colour maps are declared with this many entries; the ones past the markers are white.
constexpr int32_t kColourMapEntries = 1024;
constexpr float kMenuVersionFromRight = 400.0f;
constexpr float kLogWidth = 500.0f, kLogHeight = 400.0f;
constexpr float kAudioWidth = 500.0f, kAudioHeight = 400.0f, kMixPlotHeight = 200.0f;
constexpr float kNarrowColumn = 50.0f, kWideColumn = 100.0f;
// OpenAL's source states. They are consecutive, so the Audio table can keep these three with one
// range test; a source that has not been played yet is in the initial state, 0x1011, and falls
// outside it.
constexpr int32_t kSourcePlaying = 0x1012, kSourcePaused = 0x1013, kSourceStopped = 0x1014;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Sizes both the colour table and the name array in the Audio window, so the channel count is
// clamped to it before either is indexed. Channels past the eighth are not plotted.
constexpr int32_t kMaxPlottedChannels = 8;
constexpr ImU32 kChannelColours[kMaxPlottedChannels] = {
    IM_COL32(90, 200, 255, 255), IM_COL32(255, 140, 60, 255), IM_COL32(120, 230, 120, 255), IM_COL32(230, 90, 200, 255),
    IM_COL32(240, 220, 80, 255), IM_COL32(160, 130, 255, 255), IM_COL32(80, 220, 200, 255), IM_COL32(255, 90, 90, 255)};

// Head of the window list, null until DebugOverlay_CreateWindows has run; the loops over it then
// do nothing.
QVDebugWindowBase* g_windows = nullptr;

// 0xAARRGGBB to ImGui's 0xAABBGGRR: red and blue swap places.
uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16); }

double Seconds(const DebugOverlayMarker& m) { return double(m.end - m.start) / kMicrosPerSecond; }

// The Log's text, copied into the window under the text's lock.
void ShowText(const char* begin, const char* end, void*) { ImGui::TextUnformatted(begin, end); }

}  // namespace

// ---- the base ------------------------------------------------------------------------------------

void QVDebugWindowBase::SyncFromFlags() {
  // The masks of the FPS and Audio windows hold the shared "on" bit as well as their own. It is
  // taken out before the test, or switching the overlay on would show both windows at once. A
  // window with mask 0, such as the Log, keeps whatever visible it had.
  if (flagMask != 0) visible = (flagMask & DebugOverlayFlags & ~kDebugOverlayOn) != 0;
}

// Showing a window sets its own bit and the shared "on" bit, but hiding it clears only its own.
// Closing one window therefore leaves the others and the menu bar up.
void QVDebugWindowBase::SyncToFlags() {
  if (flagMask == 0) return;
  if (visible) DebugOverlayFlags |= flagMask;
  else DebugOverlayFlags &= ~(flagMask & ~kDebugOverlayOn);
}

// ---- FPS -----------------------------------------------------------------------------------------

QVFPSWindow::QVFPSWindow() {
  name = "FPS";
  flagMask = kDebugOverlayOn | kDebugOverlayFPSWindow;
}

// Marker 0 spans the whole frame and the later ones its phases. History 0 gets the frame's length;
// history i gets the sum of phases 1 to i, which is the upper edge of that phase's band in the
// stacked plot.
void DebugOverlay_AddFrameToHistories(QVFPSWindow* w, float deltaTime) {
  const int32_t n = DebugOverlay_MarkerCount();
  const DebugOverlayMarker* markers = DebugOverlay_Markers();
  // Histories are matched to markers by index alone, so a changed count drops all points. The time
  // axis and the y maximum carry on.
  if (w->histories.empty() || n != w->markerCount) {
    w->histories.clear();  // resized, not assigned: ImGui's vector copies with memcpy even when empty
    w->histories.resize(size_t(n));
    w->markerCount = n;
    // At least 1024 entries, so the modulo by the table's size in Draw never divides by zero.
    // Entry 0 and the last marker's entry stay white: with 5 markers, only 1, 2 and 3 take their
    // marker's colour.
    std::vector<uint32_t> table(size_t(std::max(n, kColourMapEntries)), kWhite);
    for (int32_t i = 1; i < n - 1; ++i) table[size_t(i)] = SwapRedBlue(markers[i].colour);
    // Registered once: the maps keep the colours of their first build.
    if (w->colourMapFPS < 0) {
      w->colours = table;
      w->colourMapFPS = 0;
      w->colourMapBar = 1;
    }
  }
  // Without markers there is no history 0 to write to, and the time axis stands still.
  if (n == 0) return;
  w->timeAxis += deltaTime;
  w->histories[0].AddPoint(w->timeAxis, float(Seconds(markers[0])));
  double sum = 0;
  // Phases of 4, 6 and 2 ms store 0.004, 0.010 and 0.012. The sum left at the end, not marker 0's
  // length, is what may raise the y maximum below: 0.012 gives 0.1.
  for (int32_t i = 1; i < n; ++i) {
    sum += Seconds(markers[i]);
    w->histories[size_t(i)].AddPoint(w->timeAxis, float(sum));
  }
  // Only frames faster than the limit raise the axis, to the next power of ten (a frame of no
  // length has no power of ten and leaves it).
  if (sum > 0 && sum < kSlowFrameSeconds) w->highestY = std::max(w->highestY, std::pow(10.0, std::ceil(std::log10(sum))));
}

// Recording happens here too, and only visible windows are drawn, so frames that pass while the
// window is hidden add no points through this path and leave no gap on the time axis.
void QVFPSWindow::Draw() {
  if (skip > 0) {
    --skip;
    return;
  }
  DebugOverlay_AddFrameToHistories(this, ImGui::GetIO().DeltaTime);
  const int32_t n = markerCount;
  const DebugOverlayMarker* markers = DebugOverlay_Markers();
  // A height of 0 lets ImGui fit the window to its contents. The size is set once, so the user can
  // resize it afterwards.
  ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x * kFPSWindowWidthShare, 0), ImGuiCond_Once);
  // A frame of no measurable length has no finite rate: it reads "inf".
  const int64_t total = n > 0 ? markers[0].end - markers[0].start : 0;
  // ImGui takes the window's identity from the part from "###" on, so the figures can change each
  // frame without making a new window. The rate is cut to a whole number: 16667 microseconds reads
  // 59.
  if (total > 0)
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", DebugOverlay_TextureSwaps,
                  DebugOverlay_VertexBatches, int32_t(kMicrosPerSecond / double(total)), name);
  else
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, inffps###%s", DebugOverlay_TextureSwaps,
                  DebugOverlay_VertexBatches, name);
  if (ImGui::Begin(title, &visible)) {
    ImGui::Checkbox("Stacked", &stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    // A history holds 2000 points, one per recorded frame. At 60 frames a second that is about 33
    // s, more than the slider's maximum; at 120 it is about 17 s, and the ring rather than the
    // slider limits what is seen.
    ImGui::SliderFloat("History", &historySeconds, kHistoryMin, kHistoryMax, "%.1f s");
    std::vector<PlotSeries> series;
    if (stacked)
      for (int32_t i = 1; i < n; ++i)
        series.push_back({markers[i].name, &histories[size_t(i)], colours[size_t(i) % colours.size()]});
    // Comes last so that, when stacked, its white band lies between the top phase and the frame's
    // full length: the time that no phase accounts for.
    if (n > 0) series.push_back({"FPS", &histories[0], kWhite});
    // The x range slides with the newest point: at time 42 with a 10 s history it runs from 32 to
    // 42.
    Plot_Lines("##Scrolling", ImVec2(-1, kFPSPlotHeight), timeAxis - historySeconds, timeAxis, 0, highestY,
               series.data(), int32_t(series.size()), stacked);
    std::vector<const char*> names;
    std::vector<double> values;
    std::vector<ImU32> barColours;
    // Each bar gets the phase's own length, not the running sum of the histories, because the plot
    // itself lays the bars end to end.
    for (int32_t i = 1; i < n; ++i) {
      names.push_back(markers[i].name);
      values.push_back(Seconds(markers[i]));
      barColours.push_back(colours[size_t(i) % colours.size()]);
    }
    Plot_StackedBars("##BarGraph", ImVec2(-1, kBarPlotHeight), kBarAxisSeconds, names.data(), values.data(),
                     barColours.data(), int32_t(names.size()));
  }
  // ImGui wants End after every Begin, even when Begin returns false for a collapsed window.
  ImGui::End();
}

// ---- Log -----------------------------------------------------------------------------------------

QVLogWindow::QVLogWindow() { name = "Log"; }

void QVLogWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(kLogWidth, kLogHeight), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("console", &visible)) {
    ImGui::TextUnformatted("Console text since start-up (the newest 1 MiB is kept)");
    if (ImGui::Button("Clear")) DebugOverlay_ClearLog();
    ImGui::SameLine();
    // Only noted here; the capture starts right before the text, so the buttons' labels stay out
    // of the clipboard.
    const bool copy = ImGui::Button("Copy");
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
    if (copy) ImGui::LogToClipboard();
    DebugOverlay_WithLog(ShowText, nullptr);
    if (copy) ImGui::LogFinish();
    ImGui::PopStyleVar();
    // Has to follow the text, since it scrolls to the current cursor position. It is done once, so
    // later frames leave the user's scrolling alone.
    if (scrollToEnd) {
      ImGui::SetScrollHereY(1.0f);
      scrollToEnd = false;
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

// ---- Audio ---------------------------------------------------------------------------------------

QVAudioWindow::QVAudioWindow() : minimum(FLT_MAX), maximum(FLT_MIN) {
  name = "Audio";
  flagMask = kDebugOverlayOn | kDebugOverlayAudioWindow;
}

void QVAudioWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(kAudioWidth, kAudioHeight), ImGuiCond_Once);
  if (ImGui::Begin("Audio", &visible)) {
    ImGui::BeginChild("##Audio");
    if (g_pAudioBusManager != nullptr) {
      // The mixer's buffers: the final mix, then each bus's; read under the mixer's lock.
      AudioBusManager::Lock();
      std::vector<const AudioBuffer*> buffers{g_pAudioBusManager->GetMixBuffer()};
      // Null buses are skipped and take no number: with buses A, null, B the plots are mix0 for
      // the final mix, mix1 for A and mix2 for B.
      for (AudioBus* bus : g_pAudioBusManager->Buses())
        if (bus != nullptr) buffers.push_back(bus->GetBuffer());
      for (size_t number = 0; number < buffers.size(); ++number) {
        const AudioBuffer* mix = buffers[number];
        if (mix->data == nullptr || mix->frames == 0) continue;
        char label[32];
        std::snprintf(label, sizeof label, "mix%d", int32_t(number));
        if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) continue;
        const int32_t channels = int32_t(std::min<uint64_t>(mix->channels, kMaxPlottedChannels));
        // Sized up front and never grown, because the series keep pointers to its elements until
        // the plot is drawn.
        std::vector<ScrollingBuffer> lines{size_t(channels)};
        char names[kMaxPlottedChannels][16];  // "ch" and any int
        std::vector<PlotSeries> series;
        for (int32_t c = 0; c < channels; ++c) {
          // Room for the whole buffer, so the ring never wraps. With the default 2000, a buffer of
          // 4096 frames would keep only frames 2096 to 4095.
          lines[size_t(c)].capacity = int32_t(std::min<uint64_t>(mix->frames, 0x7FFFFFFF));
          for (uint64_t f = 0; f < mix->frames; ++f) {
            const float sample = mix->Get(uint64_t(c), f);
            // The range belongs to the window, not to the buffer: it only widens, over all open
            // plots and frames, so a loud passage keeps the scale wide afterwards. Collapsed plots
            // do not contribute.
            minimum = std::min(minimum, sample);
            maximum = std::max(maximum, sample);
            lines[size_t(c)].AddPoint(float(f), sample);
          }
          std::snprintf(names[c], sizeof names[c], "ch%d", c);
          series.push_back(PlotSeries{names[c], &lines[size_t(c)], kChannelColours[c]});
        }
        std::snprintf(label, sizeof label, "##mix%d", int32_t(number));
        Plot_Lines(label, ImVec2(-1, kMixPlotHeight), 0, double(mix->frames), minimum, maximum, series.data(),
                   int32_t(series.size()), false);
      }
      // The buffers are the mixer's own, so the lock is held until the last plot is done. Leave
      // the loop above only with continue or break, as a return would keep the mixer locked.
      AudioBusManager::Unlock();
    }
    ALCcontext* context = CurrentALContext();
    // Held for the whole walk over the source list. Without a context there is nothing to lock and
    // the table shows only its headers.
    if (context != nullptr) Mutex_Lock(&context->lock);
    if (ImGui::BeginTable("##AudioTable", 8)) {
      for (const char* header : {"source", "buffer", "numProcessed", "numQueued", "gain"})
        ImGui::TableSetupColumn(header, ImGuiTableColumnFlags_WidthFixed, kNarrowColumn);
      ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, kWideColumn);
      ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, kWideColumn);
      ImGui::TableHeadersRow();
      for (ALsource* s = context != nullptr ? context->sourceHead : nullptr; s != nullptr; s = s->next) {
        if (s->state < kSourcePlaying || s->state > kSourceStopped) continue;
        const ImVec4 colour = s->state == kSourcePlaying  ? ImVec4(1, 1, 1, 1)
                              : s->state == kSourcePaused ? ImVec4(1, 1, 0, 1)
                                                          : ImVec4(1, 0, 0, 1);
        const ALbuffer* b = s->currentBuffer;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%d", int32_t(s->id));
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%d", b != nullptr ? int32_t(b->id) : -1);
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%d", s->processed);
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%d", s->queued);
        ImGui::TableNextColumn();
        // Gain as 16.16 fixed point: 1.0 shows 65536 and 0.5 shows 32768.
        ImGui::TextColored(colour, "%d", int32_t(s->gain * 65536.0f));
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%-10s", b != nullptr && b->name != nullptr ? b->name : "none");
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%08x", s->playPosition);
      }
      ImGui::EndTable();
    }
    if (context != nullptr) Mutex_Unlock(&context->lock);
    ImGui::EndChild();
  }
  ImGui::End();
}

// ---- the list and the frame's drawing ------------------------------------------------------------

void DebugOverlay_CreateWindows() {
  if (g_windows != nullptr) return;
  auto* fps = new QVFPSWindow();
  auto* log = new QVLogWindow();
  auto* audio = new QVAudioWindow();
  fps->next = log;
  log->next = audio;
  g_windows = fps;
}

QVDebugWindowBase* DebugOverlay_Windows() { return g_windows; }

TextureGroupInfoText DebugOverlay_GroupInfoText() {
  TextureGroupInfoText text;
  // The text goes through "%s" so that a percent sign in it is drawn and not read as a format.
  text.draw = [](float x, float y, const char* t) { Debug_DrawTextOutlined(x, y, 0xff000000u, kWhite, "%s", t); };
  text.width = [](const char* t) { return Debug_TextWidth(t, INT32_MAX); };
  text.lineHeight = DebugText_LineHeight;
  return text;
}

std::string DebugOverlay_GameVersionText() {
  const GameHeader& header = GameData_Header();
  if (!header.loaded) return {};
  const GameOptions& o = Options_Get();
  char text[512];
  // A long version name is cut to fit the buffer, and a null one becomes "", since "%s" must not
  // be given null.
  std::snprintf(text, sizeof(text), " - v%d.%d.%d.%d %s", o.versionMajor, o.versionMinor, o.versionRevision,
                o.versionBuild, header.versionName != nullptr ? header.versionName : "");
  return text;
}

void DebugOverlay_DrawWindows() {
  if (DebugOverlay_Ready() && DebugOverlayFlags != 0 && DebugOverlay_FrameOpen()) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(DebugOverlay_Context());
    // Must come before the menu, which edits visible directly; read later, the flags would undo a
    // tick made in this frame.
    for (QVDebugWindowBase* w = g_windows; w != nullptr; w = w->next) w->SyncFromFlags();
    if (ImGui::BeginMainMenuBar()) {
      if (ImGui::BeginMenu("Debug")) {
        for (QVDebugWindowBase* w = g_windows; w != nullptr; w = w->next) ImGui::MenuItem(w->name, nullptr, &w->visible);
        ImGui::EndMenu();
      }
      ImGui::SameLine(ImGui::GetWindowWidth() - kMenuVersionFromRight);
      ImGui::Text("Quorvel v%d.%d.%d.%d", kRunnerVersion[0], kRunnerVersion[1], kRunnerVersion[2], kRunnerVersion[3]);
      const std::string game = DebugOverlay_GameVersionText();
      if (!game.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(game.c_str());
      }
      ImGui::EndMainMenuBar();
    }
    // A window just ticked in the menu is drawn in this same frame. One whose close box is pressed
    // during Draw is gone from the next.
    for (QVDebugWindowBase* w = g_windows; w != nullptr; w = w->next)
      if (w->visible) w->Draw();
    ImGui::SetCurrentContext(previous);
    DebugOverlay_RenderFrame();
    for (QVDebugWindowBase* w = g_windows; w != nullptr; w = w->next) w->SyncToFlags();
  }
  // Outside the block above, so these displays need no ImGui context, and the flags are read after
  // the windows have written theirs back.
  if ((DebugOverlayFlags & (kDebugOverlaySyncGroups | kDebugOverlayTextureGroups)) != 0) {
    DebugDraw_Begin();
    if ((DebugOverlayFlags & kDebugOverlaySyncGroups) != 0) Audio_SyncGroupDebugDraw();
    if ((DebugOverlayFlags & kDebugOverlayTextureGroups) != 0) TextureGroup_ShowInfo(DebugOverlay_GroupInfoText());
    DebugDraw_End();
  }
}
