// DebugOverlay_Windows: the overlay's menu bar and its three windows: FPS (the frame's markers as
// a time history, stacked by phase), Log (all console text) and Audio (the mix buffers and the
// sources). Each window is tied to bits of DebugOverlayFlags: SyncFromFlags reads its visible flag
// from them before the frame's drawing, SyncToFlags writes it back after (so a close box or a menu
// tick reaches the flags).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/Graphics_TextureGroups.h"
#include "vm/overlay/DebugOverlay_Plot.h"

struct QVDebugWindowBase {
  virtual void SyncFromFlags();
  virtual void Draw() = 0;
  virtual void SyncToFlags();

  QVDebugWindowBase* next = nullptr;
  const char* name = "";
  bool visible = false;
  uint32_t flagMask = 0;  // 0: not tied to the flags
};

struct QVFPSWindow : QVDebugWindowBase {
  QVFPSWindow();
  void Draw() override;

  std::vector<ScrollingBuffer> histories;
  double highestY = 0;
  float timeAxis = 0;
  float historySeconds = 10;
  bool stacked = false;
  int32_t skip = 5;  // the first calls draw nothing
  int32_t markerCount = 0;
  int32_t colourMapFPS = -1, colourMapBar = -1;
  std::vector<uint32_t> colours;  // the colour map, ImGui's 0xAABBGGRR order
  char title[256] = "";           // the last title shown
};

struct QVLogWindow : QVDebugWindowBase {
  QVLogWindow();
  void Draw() override;
  bool scrollToEnd = true;
};

struct QVAudioWindow : QVDebugWindowBase {
  QVAudioWindow();
  void Draw() override;
  float minimum;
  float maximum;
  int32_t channel = 0;
};

// Creates the windows once, linked FPS, Log, Audio.
void DebugOverlay_CreateWindows();
QVDebugWindowBase* DebugOverlay_Windows();
// The end of frame's drawing while the ImGui context is ready and the flags are not 0: the flags
// into the windows, the menu bar, the visible windows, ImGui's output drawn, the windows back into
// the flags. Then the 2D debug displays the flags ask for.
void DebugOverlay_DrawWindows();
// The debug font's outlined text, as the texture-group display draws with it.
TextureGroupInfoText DebugOverlay_GroupInfoText();
// The menu bar's game part after the runner's version: " - v" with the game's four version numbers
// and the header's version name, whenever a header is loaded; "" before.
std::string DebugOverlay_GameVersionText();
// The FPS window's step for one frame of markers (its histories, the y maximum), without drawing.
void DebugOverlay_AddFrameToHistories(QVFPSWindow* window, float deltaTime);

// The runner's own version, shown on the menu bar.
constexpr int32_t kRunnerVersion[4] = {1, 0, 0, 0};
