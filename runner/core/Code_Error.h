// Code_Error: runtime errors: the report routine every module calls, the report header and
// call stack, the script exception TdQVLException, the "Code Error" dialog and the
// uncaught-exception exit.
//
// Only the main thread raises or shows errors. An error reported on any other thread is
// written to the output console and the caller carries on with its fallback result.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"

struct StackTraceFrame;

constexpr size_t kErrorMessageBytes = 1024;   // a formatted message is cut to this
constexpr size_t kErrorHeaderBytes = 32768;   // a report header is cut to this
constexpr int kUnhandledFrameWidth = 92;      // '#' characters framing the uncaught-exception report
constexpr int kDialogRuleWidth = 43;          // underscores opening the dialog text
constexpr int kDialogTabSpaces = 7;           // a tab in the dialog text

// ---- error state (main thread) ----
extern bool g_bErrorsSuppressed;   // while set, reports only set g_bErrorHappened
extern bool g_bErrorHappened;      // a report arrived while suppressed; the suppressing caller clears it
extern bool g_bErrorOccurred;      // error_occurred: set by every shown error
extern RefString* g_pErrorLast;    // error_last: copy of the last shown text (null before any)
extern bool g_bErrorAborting;      // an error ended the game; later shown errors are ignored
extern bool g_bAbortOnEveryError;  // game option: every shown error aborts
extern bool g_bShowErrorDialog;    // on at start; "-noerrors" (and the debugger link) turn it off
extern bool g_bDialogsDisabled;    // "-headless"
extern bool g_bExceptionsEnabled;  // set once the variable-name table exists: errors are thrown

// Where the running code is, kept by event dispatch, room start, timelines and the shader compiler.
constexpr int32_t kErrorEventShader = -1;
constexpr int32_t kErrorEventRoomCreation = -2;
constexpr int32_t kErrorEventTimeline = 100000;
// A global script (a script file's global-init code) run while the game starts: no event, no object.
constexpr int32_t kErrorEventGlobalScript = -3;
struct ErrorContext {
  int32_t eventType = 0;       // event number 0..14, or one of the kErrorEvent values
  int32_t eventSubtype = 0;    // event subtype; the moment for a timeline
  int32_t objectIndex = -1;    // current object; the timeline for a timeline moment
  int32_t room = -1;           // current room
  const char* shaderName = nullptr;
  bool fragmentShader = false;
  const char* scriptName = nullptr;  // the global script's code entry
};
extern ErrorContext g_ErrorContext;

// ---- the exception of script errors ----
struct TdQVLExceptionDetails {
  std::string message;      // as given to Code_RaiseError
  std::string longMessage;  // the report header
  std::string script;       // innermost running script function, or "unknown"
  double line = 0;          // 0 for compiled scripts
  std::vector<std::string> stacktrace;  // innermost frame first
};

// Holds the script value that was thrown (the "TdQVLException" struct once the struct
// runtime builds it) and, for errors raised by the runner, the details it was built from.
// Copies share the details and copy the value with the usual reference rules.
class TdQVLException : public std::exception {
 public:
  explicit TdQVLException(std::shared_ptr<const TdQVLExceptionDetails> details);
  TdQVLException(const RValue* value, std::shared_ptr<const TdQVLExceptionDetails> details);
  TdQVLException(const TdQVLException& other);
  TdQVLException& operator=(const TdQVLException& other);
  ~TdQVLException() override;

  const RValue& Value() const { return m_value; }
  // Null when a script threw a value of its own.
  const TdQVLExceptionDetails* Details() const { return m_details.get(); }
  const char* what() const noexcept override;

 private:
  RValue m_value;
  std::shared_ptr<const TdQVLExceptionDetails> m_details;
};

// Where the innermost running code stands when it is bytecode.
struct BytecodeErrorSite {
  std::string name;        // the running code entry's name
  int32_t line = -1;       // its source line; -1 without debug information
  std::string sourceLine;  // the text of that line (with debug information)
};

// One running frame of script code, innermost first in a call stack: a compiled function, a
// bytecode activation (each of its in-VM calls), or an extension function a script called.
struct ScriptFrame {
  std::string name;
  int32_t line = -1;           // as an error's call stack prints it; negative: none
  int32_t callstackLine = -1;  // as debug_get_callstack prints it (a compiled frame's next line)
};

// The frames a call stack shows (an error's "stacktrace", its report, show_error, the crash
// report): the innermost and the outermost, with one line saying how many between were left out.
// A runaway recursion is millions of calls deep; a line for each would cost the error seconds and
// hundreds of megabytes to show a few of them.
constexpr int32_t kShownInnerFrames = 80;
constexpr int32_t kShownOuterFrames = 20;

// One walk of the running frames, innermost first, keeping only what is shown: the first `inner`
// frames and the last `outer`. A walker that knows how many frames lie between (an activation's
// in-VM calls) skips them without visiting them, so the walk costs what is kept, not the depth.
class FrameWalk {
 public:
  // Resolves a bytecode frame's line (offset into its buffer) for the frames kept.
  using LineOf = int32_t (*)(const void* buffer, int32_t offset);

  FrameWalk(int32_t inner, int32_t outer) : m_inner(inner), m_outer(outer) {}
  // No frame after this one can be kept: the walk may stop.
  bool Done() const { return m_outer == 0 && int32_t(m_kept.size()) >= m_inner; }
  // Frames still to take as the innermost ones.
  int32_t InnerLeft() const { return std::max<int32_t>(m_inner - int32_t(m_kept.size()), 0); }
  int32_t OuterCount() const { return m_outer; }
  void AddCompiled(const char* name, int32_t line);
  // A bytecode frame at offset of its code; its line is resolved through lineOf only if kept.
  void AddBytecode(const char* name, const void* buffer, int32_t offset, LineOf lineOf);
  // n frames between those added so far and the next, left out unseen; the walker calls it only
  // when at least OuterCount() frames follow.
  void Skip(int64_t n);
  // The frames kept, innermost first, with the line of those left out where they were.
  std::vector<ScriptFrame> Frames() const;

 private:
  struct Entry {
    const char* name;
    int32_t line;           // compiled: the frame's line; bytecode: resolved later
    const void* buffer;     // bytecode: its buffer, else null
    int32_t offset;
    LineOf lineOf;
  };
  void Add(const Entry& e);
  static ScriptFrame Resolve(const Entry& e);

  int32_t m_inner, m_outer;
  std::vector<Entry> m_kept;
  std::vector<Entry> m_ring;  // the last frames seen past the innermost, oldest at m_ringStart
  size_t m_ringStart = 0;
  int64_t m_leftOut = 0;
};

// ---- what errors need of the other subsystems; each entry has a stand-in default ----
struct ErrorNeighbours {
  const char* (*eventDisplayName)(int32_t type, int32_t subtype);  // Event_GetDisplayName
  const char* (*objectName)(int32_t objectIndex);                   // Object_GetName
  const char* (*roomName)(int32_t room);
  const char* (*timelineName)(int32_t timeline);
  void (*clearInput)();                                   // IO_Clear
  void (*stopGame)();                                     // room-change word -400 and the quit message
  void (*debuggerPausedLoop)(const char* text);           // the debugger holds the game on this error
  // Builds the "TdQVLException" struct value (out is raw storage); leaves it undefined when
  // there is no struct runtime.
  void (*makeExceptionValue)(RValue* out, const TdQVLExceptionDetails& details);
  // Runs the script's exception_unhandled_handler with the exception value (result preset to
  // the number 1); false when no callable handler is set.
  bool (*runUnhandledHandler)(const RValue* exception, RValue* result);
  // Ends the process with the code after an uncaught exception (std::exit by default); the runner
  // tears the game down first, as at any other end of a run. Never returns.
  void (*exitProcess)(int code);
  // Fills the site when the innermost running code is bytecode (the interpreter fills this);
  // false otherwise.
  bool (*bytecodeSite)(BytecodeErrorSite* site);
  // Walks the running frames, innermost first: the compiled frames and the bytecode activations
  // between them (the interpreter fills this; the default walks the compiled frames alone).
  void (*collectFrames)(FrameWalk* walk);
};
extern ErrorNeighbours g_ErrorNeighbours;
const ErrorNeighbours& ErrorNeighbours_Defaults();

// The name of a step event in reports ("Step Event", "Begin Step Event", "End Step Event"; another
// subtype as "Step Event N", formatted into out).
const char* Error_StepEventName(int32_t subtype, char* out, size_t size);

// ---- reporting ----
// Formats the message (1,024 bytes) and raises it; does not return when it is thrown.
void Code_ReportError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Reports a text that is not a format.
void Code_ReportText(const char* text);
// Reports a text that belongs to no event (a load error): until script errors are thrown, it is
// shown as it stands, without the header that names an event and an object; afterwards as
// Code_ReportText.
void Code_ReportLoadError(const char* text);
// Builds the report; throws a TdQVLException or shows the error.
void Code_RaiseError(const char* message, bool abort, bool noThrow);
void Error_Show(const char* text, bool abort);
// True when the user chose to abort.
bool Error_ShowDialog(const char* text, bool mayContinue);
// The dialog's text laid out for a multi-line edit box.
std::string Error_LayoutDialogText(const char* text);

// The report header for the current error context (events and timeline moments name the action
// number) and the running frames' call stack.
std::string Error_BuildHeader(const char* message, int actionNumber = 1);
// The one walk of the running frames (ErrorNeighbours::collectFrames) that the error value's
// "stacktrace", the uncaught-error report, show_error and the crash report take: the innermost
// and outermost frames shown (kShownInnerFrames, kShownOuterFrames) and the line of those left out.
std::vector<ScriptFrame> Error_CollectFrames();
// The innermost count frames alone (debug_get_callstack): the walk stops there.
std::vector<ScriptFrame> Error_CollectInnerFrames(int32_t count);
// The compiled frames alone, innermost first, from the frame given (the walk of code without an
// interpreter, and the compiled part of the interpreter's walk).
void Error_AddCompiledFrames(const StackTraceFrame* from, const StackTraceFrame* until, FrameWalk* walk);
// The error's call stack: "NAME (line N)", or the name alone for a frame without a line.
std::vector<std::string> Error_CollectStackLines();
std::vector<std::string> Error_StackLines(const std::vector<ScriptFrame>& frames);
// The stack as debug_get_callstack gives it: "NAME:N", or the name alone.
std::vector<std::string> Error_CallstackLines();
std::vector<std::string> Error_CallstackLines(const std::vector<ScriptFrame>& frames);
// Where the running code is, for a report that is not an error: "in Step Event of object obj_a, at
// qvl_Object_obj_a_Step_0 (line 12)" (the event or other context, then the innermost code and line).
std::string Error_DescribeWhere();

// The uncaught-exception path: runs the script's handler or shows the framed report and
// returns the exit code; Code_UnhandledException then ends the process with it.
int Error_HandleUncaught(const TdQVLException& exception);
std::string Error_BuildUncaughtReport(const TdQVLException& exception);
[[noreturn]] void Code_UnhandledException(const TdQVLException& exception);

// The thread that may raise errors: the one that ran the static initialisers, or the one
// process entry names.
void Error_SetMainThread();
bool Error_OnMainThread();
