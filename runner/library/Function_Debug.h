// Function_Debug: the debug-output builtins (show_debug_message, show_debug_message_ext,
// show_debug_overlay), the line writer they share, and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

#define QVL_DEBUG_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

QVL_DEBUG_BUILTIN(F_ShowDebugMessage);
QVL_DEBUG_BUILTIN(F_ShowDebugMessageExt);
QVL_DEBUG_BUILTIN(F_ShowDebugOverlay);

#undef QVL_DEBUG_BUILTIN

// The output console's formatting buffer holds 1,024 bytes: a longer line goes out in pieces of
// 1,023 bytes and a last piece that carries the line break.
constexpr int32_t kDebugMessageLineBytes = 1024;
constexpr int32_t kDebugMessagePieceBytes = 1023;
constexpr int32_t kDebugMessageTextStartBytes = 256;  // first size of the text-form buffer

// Writes one value as a line on the output console (a string as its text, anything else in its text
// form) and hands the text to the debugger's event list when the debugger records events.
void DebugMessage_Output(const RValue* value);

// What the debug-output builtins need of the debugger link. Until it fills it, no debugger events
// are recorded.
struct DebugOutputNeighbours {
  // True for second-generation game data whose header debug byte is 0.
  bool (*debuggerRecordsEvents)();
  // Debug_AddEvent (kind, "%s", text): kind 1 is a user message.
  void (*addDebuggerEvent)(int32_t kind, const char* text);
};
extern DebugOutputNeighbours g_DebugOutputNeighbours;
const DebugOutputNeighbours& DebugOutputNeighbours_Defaults();

// Registers show_debug_message, show_debug_message_ext and show_debug_overlay, in that order
// (a part of the misc group's registrar).
void InitDebugOutputFunctions();
