// Function_Debug: show_debug_message and its relatives: value texts, placeholder filling, the output
// console's piecewise writes and the overlay switch.
#include "library/Function_Debug.h"

#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "core/Builtin_Results.h"
#include "gfx/Function_D3D.h"
#include "library/String_Placeholders.h"
#include "core/DebugMarks.h"

namespace {

constexpr const char* kSourcePath = "library/Function_Debug.cpp";

bool NoDebuggerEvents() { return false; }
void NoDebuggerEvent(int32_t, const char*) {}
constexpr DebugOutputNeighbours kDefaults = {NoDebuggerEvents, NoDebuggerEvent};

// Texts of values in memory from the memory manager, freed together.
class TextList {
 public:
  explicit TextList(int32_t count)
      : m_texts(static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * static_cast<uint64_t>(count > 0 ? count : 1),
                                                         kSourcePath, __LINE__, true))),
        m_count(count) {}
  ~TextList() {
    for (int32_t i = 0; i < m_count; ++i) MemoryManager::Free(m_texts[i]);
    MemoryManager::Free(m_texts);
  }
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;
  // The text of a value as the argument readers give it (a string its text, other kinds their text
  // form); a type error names the argument at position index.
  void Set(int32_t i, const RValue* value, int32_t index) {
    m_texts[i] = String_Duplicate(Code_GetValueString(value, index));
  }
  const char* const* Texts() const { return m_texts; }

 private:
  char** m_texts;
  int32_t m_count;
};

// Fills the format and writes the result as one line.
void OutputFormatted(const char* format, const TextList& texts, int32_t count) {
  char* filled = String_FillPlaceholders(format, texts.Texts(), count);
  RValue line;
  Code_InitString(&line, filled);
  MemoryManager::Free(filled);
  DebugMessage_Output(&line);
  RValue_Free(&line);
}

}  // namespace

DebugOutputNeighbours g_DebugOutputNeighbours = kDefaults;
const DebugOutputNeighbours& DebugOutputNeighbours_Defaults() { return kDefaults; }

void DebugMessage_Output(const RValue* value) {
  char* buffer = nullptr;
  const char* text = nullptr;
  if (value->kind == kKindString) {
    text = RValue_GetStringText(value);
  } else {
    buffer = static_cast<char*>(MemoryManager::Alloc(kDebugMessageTextStartBytes, kSourcePath, __LINE__, false));
    buffer[0] = 0;
    char* pos = buffer;
    int32_t capacity = kDebugMessageTextStartBytes;
    struct FreeOnUnwind {
      char** p;
      bool armed = true;
      ~FreeOnUnwind() {
        if (armed) MemoryManager::Free(*p);
      }
    } guard{&buffer};
    RValue_AppendText(&pos, &buffer, &capacity, value);
    guard.armed = false;
    text = buffer;
  }
  const size_t n = std::strlen(text);
  if (n <= static_cast<size_t>(kDebugMessageLineBytes)) {
    OutputConsole->Output("%s\n", text);
  } else {
    const size_t pieces = (n - 1) / kDebugMessagePieceBytes;
    char piece[kDebugMessagePieceBytes + 1];
    const char* p = text;
    for (size_t i = 0; i < pieces; ++i, p += kDebugMessagePieceBytes) {
      std::memcpy(piece, p, kDebugMessagePieceBytes);
      piece[kDebugMessagePieceBytes] = 0;
      OutputConsole->Output("%s", piece);
    }
    OutputConsole->Output("%s\n", p);
  }
  if (g_DebugOutputNeighbours.debuggerRecordsEvents()) g_DebugOutputNeighbours.addDebuggerEvent(1, text);
  MemoryManager::Free(buffer);
}

void F_ShowDebugMessage(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Without an argument there is nothing to show but the line itself.
  if (argc <= 0) {
    OutputConsole->Output("\n");
    return;
  }
  if (args[0].kind == kKindString && argc >= 2) {
    const int32_t count = argc - 1;
    TextList texts(count);
    for (int32_t i = 0; i < count; ++i) texts.Set(i, &args[i + 1], i + 1);
    OutputFormatted(RValue_GetStringText(&args[0]), texts, count);
    return;
  }
  DebugMessage_Output(&args[0]);
}

void F_ShowDebugMessageExt(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* format = builtins::ArgOrUndefined(argc, args, 0);
  const RValue* values = builtins::ArgOrUndefined(argc, args, 1);
  // The messages name the string builtin whose formatting this is.
  if (RValue_GetKind(format) != kKindString) {
    Code_ReportError("string_build_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_GetKind(values) != kKindArray) {
    Code_ReportError("string_build_ext :: argument 1 is not an array");
    return;
  }
  RefDynamicArrayOfRValue* array = values->pRefArray;
  const int32_t count = array != nullptr ? array->m_length : 0;
  TextList texts(count);
  for (int32_t i = 0; i < count; ++i) {
    // A struct's text runs its toString, which may change the array: each element is read afresh and copied.
    if (i >= array->m_length) break;
    RValue element;
    RValue_InitCopy(&element, array->GetItem(i));
    struct Release {
      RValue* v;
      ~Release() { RValue_FreeIfManaged(v); }
    } release{&element};
    texts.Set(i, &element, 1);  // the elements are reported as the array argument
  }
  OutputFormatted(RValue_GetStringText(format), texts, count);
}

void F_ShowDebugOverlay(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const bool on = Code_GetArgBool(builtins::ArgOrUndefined(argc, args, 0), 0);
  // Off hides the FPS window only: the overlay stays on.
  if (on)
    DebugOverlayFlags |= kDebugOverlayOn | kDebugOverlayFPSWindow;
  else
    DebugOverlayFlags &= ~kDebugOverlayFPSWindow;
}

void InitDebugOutputFunctions() {
  // The graphics builtins record their events in the debugger's list through this module.
  g_D3DNeighbours.debuggerRecordsEvents = [] { return g_DebugOutputNeighbours.debuggerRecordsEvents(); };
  g_D3DNeighbours.addDebuggerEvent = [](int32_t kind, const char* text) {
    g_DebugOutputNeighbours.addDebuggerEvent(kind, text);
  };
  Function_Add("show_debug_message", F_ShowDebugMessage, -1, false);
  Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2, false);
  Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1, false);
}
