// Function_Interaction: the interaction builtins: keyboard and mouse queries over the visible
// input state, key mapping, injection and clearing, the thin builtins over the message, question,
// input and file dialogs, and the high-score table with its drawing.
#pragma once
#include <cstdint>
#include <string>

// What the builtins need of neighbours above the input code. Every entry has a stand-in;
// Interaction_Neighbours_Defaults gives them back.
struct InteractionNeighbours {
  // The plain message box of the window (the window module fills it; the stand-in uses the
  // platform dialog layer).
  void (*showMessageBox)(const char* caption, const char* text);
  // The debugger link (the debugger fills them; none by default).
  bool (*debuggerConnected)();
  void (*debuggerAddEvent)(int32_t kind, const char* text);
  void (*debuggerStartDialogThread)();
  void (*debuggerStopDialogThread)();
};
extern InteractionNeighbours g_InteractionNeighbours;
const InteractionNeighbours& Interaction_Neighbours_Defaults();

// The caption of every dialog shown here (the display name at registration; the window caption
// replaces it).
void Interaction_SetDialogCaption(const char* caption);
const char* Interaction_DialogCaption();
// device_mouse_dbclick_enable's flag (true at start; nothing reads it).
bool Interaction_DoubleClickEnabled();

// The 46 builtins in their fixed order (four only in second-generation mode).
void InitInteractionFunctions();
