// Code_Error: report, raise, show and the uncaught-exception exit of runtime errors.
#include "core/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/Code_Frames.h"
#include "core/Console.h"
#include "core/Value_Seams.h"
#include "platform/dialog.h"

bool g_bErrorsSuppressed = false;
bool g_bErrorHappened = false;
bool g_bErrorOccurred = false;
RefString* g_pErrorLast = nullptr;
bool g_bErrorAborting = false;
bool g_bAbortOnEveryError = false;
bool g_bShowErrorDialog = true;
bool g_bDialogsDisabled = false;
bool g_bExceptionsEnabled = false;
ErrorContext g_ErrorContext;

namespace {

constexpr const char* kUndefinedName = "<undefined>";
constexpr int kCompiledActionNumber = 1;

std::thread::id g_mainThread = std::this_thread::get_id();

// Event display names as the input subsystem gives them, with key, mouse and other-event
// names shown as numbers until that subsystem supplies its own.
const char* DefaultEventDisplayName(int32_t type, int32_t subtype) {
  static char name[512];
  switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(name, sizeof(name), "Alarm Event for alarm %d", subtype); break;
    case 3: return Error_StepEventName(subtype, name, sizeof(name));
    case 4: std::snprintf(name, sizeof(name), "Collision Event with %s", g_ErrorNeighbours.objectName(subtype)); break;
    case 5: std::snprintf(name, sizeof(name), "Keyboard Event for %d Key", subtype); break;
    case 6: std::snprintf(name, sizeof(name), "Mouse Event for %d", subtype); break;
    case 7:
      if (subtype < 60)
        std::snprintf(name, sizeof(name), "Other Event: %d", subtype);
      else
        std::snprintf(name, sizeof(name), "Async Event: %d", subtype);
      break;
    case 8: return "Draw Event";
    case 9: std::snprintf(name, sizeof(name), "Key Press Event for %d Key", subtype); break;
    case 10: std::snprintf(name, sizeof(name), "Key Release Event for %d Key", subtype); break;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
  }
  return name;
}
const char* DefaultName(int32_t) { return kUndefinedName; }
void DoNothing() {}
void NoDebugger(const char*) {}
void NoExceptionValue(RValue* out, const TdQVLExceptionDetails&) { RValue_InitUndefined(out); }
bool NoHandler(const RValue*, RValue*) { return false; }
void ExitNow(int code) { std::exit(code); }
bool NoBytecode(BytecodeErrorSite*) { return false; }
void CompiledFramesOnly(FrameWalk* walk) { Error_AddCompiledFrames(g_pStackTraceHead, nullptr, walk); }

constexpr ErrorNeighbours kDefaultNeighbours = {
    DefaultEventDisplayName, DefaultName, DefaultName, DefaultName, DoNothing, DoNothing, NoDebugger,
    NoExceptionValue,        NoHandler, ExitNow,   NoBytecode, CompiledFramesOnly,
};

// The action number of bytecode with debug information: the digits that end an event's code name
// ("qvl_Object_<object>_<event>_<n>"); 1 for any other name.
int ActionNumberOf(const std::string& name) {
  static const char kEventPrefix[] = "qvl_Object_";
  if (name.rfind(kEventPrefix, 0) != 0) return kCompiledActionNumber;
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == name.size() || name.size() - start > 9) return kCompiledActionNumber;
  return std::atoi(name.c_str() + start);
}

std::string FormatBounded(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string FormatBounded(size_t limit, const char* fmt, ...) {
  std::string out(limit, '\0');
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(out.data(), limit, fmt, ap);
  va_end(ap);
  out.resize(n < 0 ? 0 : (static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit - 1));
  return out;
}

// Off the main thread an error is only logged: nothing is thrown, shown or aborted.
void LogFromWorker(const char* text) { OutputConsole->Output("ERROR!!! :: %s\n", text); }

void SetErrorLast(const char* text) {
  RefString* fresh = RefString_New(text);
  RefString* old = g_pErrorLast;
  g_pErrorLast = fresh;
  if (old != nullptr) RefString::Release(old);
}

}  // namespace

ErrorNeighbours g_ErrorNeighbours = kDefaultNeighbours;

const char* Error_StepEventName(int32_t subtype, char* out, size_t size) {
  switch (subtype) {
    case 0: return "Step Event";
    case 1: return "Begin Step Event";
    case 2: return "End Step Event";
    default: std::snprintf(out, size, "Step Event %d", subtype); return out;
  }
}
const ErrorNeighbours& ErrorNeighbours_Defaults() { return kDefaultNeighbours; }

void Error_SetMainThread() { g_mainThread = std::this_thread::get_id(); }
bool Error_OnMainThread() { return std::this_thread::get_id() == g_mainThread; }

// ---- TdQVLException ----

TdQVLException::TdQVLException(std::shared_ptr<const TdQVLExceptionDetails> details) : m_details(std::move(details)) {
  RValue_InitUndefined(&m_value);
  if (m_details != nullptr) g_ErrorNeighbours.makeExceptionValue(&m_value, *m_details);
}

TdQVLException::TdQVLException(const RValue* value, std::shared_ptr<const TdQVLExceptionDetails> details)
    : m_details(std::move(details)) {
  RValue_InitCopy(&m_value, value);
}

TdQVLException::TdQVLException(const TdQVLException& other) : std::exception(other), m_details(other.m_details) {
  RValue_InitCopy(&m_value, &other.m_value);
}

TdQVLException& TdQVLException::operator=(const TdQVLException& other) {
  RValue_Assign(&m_value, &other.m_value);
  m_details = other.m_details;
  return *this;
}

TdQVLException::~TdQVLException() { RValue_FreeIfManaged(&m_value); }

const char* TdQVLException::what() const noexcept {
  return m_details != nullptr ? m_details->longMessage.c_str() : "TdQVLException";
}

// ---- report and raise ----

void Code_ReportError(const char* fmt, ...) {
  bool mainThread = Error_OnMainThread();
  if (mainThread && g_bErrorsSuppressed) {
    g_bErrorHappened = true;
    return;
  }
  char message[kErrorMessageBytes];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof(message), fmt, ap);
  va_end(ap);
  if (!mainThread) {
    LogFromWorker(message);
    return;
  }
  if (!g_bErrorsSuppressed) Code_RaiseError(message, true, false);
}

void Code_ReportText(const char* text) { Code_ReportError("%s", text != nullptr ? text : ""); }

void Code_ReportLoadError(const char* text) {
  if (text == nullptr) text = "";
  if (g_bExceptionsEnabled || !Error_OnMainThread() || g_bErrorsSuppressed) {
    Code_ReportText(text);
    return;
  }
  TErrStreamConsole report;
  report.Output("%s\n", text);
  Error_Show(report.Text(), true);
}

void Error_AddCompiledFrames(const StackTraceFrame* from, const StackTraceFrame* until, FrameWalk* walk) {
  for (const StackTraceFrame* f = from; f != nullptr && f != until && !walk->Done(); f = f->next)
    walk->AddCompiled(f->name, f->line);
}

// ---- the walk of the running frames ----

void FrameWalk::AddCompiled(const char* name, int32_t line) { Add(Entry{name, line, nullptr, 0, nullptr}); }

void FrameWalk::AddBytecode(const char* name, const void* buffer, int32_t offset, LineOf lineOf) {
  Add(Entry{name, -1, buffer, offset, lineOf});
}

void FrameWalk::Add(const Entry& e) {
  if (int32_t(m_kept.size()) < m_inner) {
    m_kept.push_back(e);
    return;
  }
  if (m_outer == 0) {
    ++m_leftOut;
    return;
  }
  if (int32_t(m_ring.size()) < m_outer) {
    m_ring.push_back(e);
    return;
  }
  // The oldest of the outer frames seen so far is not among the outermost after all.
  m_ring[m_ringStart] = e;
  m_ringStart = (m_ringStart + 1) % m_ring.size();
  ++m_leftOut;
}

void FrameWalk::Skip(int64_t n) {
  // The frames after the skip fill the outer part again: those seen before it lie between.
  m_leftOut += n + int64_t(m_ring.size());
  m_ring.clear();
  m_ringStart = 0;
}

ScriptFrame FrameWalk::Resolve(const Entry& e) {
  ScriptFrame frame;
  frame.name = e.name != nullptr ? e.name : "";
  if (e.lineOf != nullptr) {
    frame.line = frame.callstackLine = e.lineOf(e.buffer, e.offset);
  } else {
    // A compiled frame's line is the one it runs; debug_get_callstack names the next.
    frame.line = e.line >= 0 ? e.line : -1;
    frame.callstackLine = e.line >= 0 ? e.line + 1 : -1;
  }
  return frame;
}

std::vector<ScriptFrame> FrameWalk::Frames() const {
  std::vector<ScriptFrame> frames;
  frames.reserve(m_kept.size() + m_ring.size() + 1);
  for (const Entry& e : m_kept) frames.push_back(Resolve(e));
  if (m_leftOut > 0 && m_outer > 0) {
    ScriptFrame gap;
    gap.name = "... " + std::to_string(m_leftOut) + (m_leftOut == 1 ? " frame" : " frames") + " left out ...";
    frames.push_back(std::move(gap));
  }
  for (size_t i = 0; i < m_ring.size(); ++i) frames.push_back(Resolve(m_ring[(m_ringStart + i) % m_ring.size()]));
  return frames;
}

std::vector<ScriptFrame> Error_CollectFrames() {
  FrameWalk walk(kShownInnerFrames, kShownOuterFrames);
  g_ErrorNeighbours.collectFrames(&walk);
  return walk.Frames();
}

std::vector<ScriptFrame> Error_CollectInnerFrames(int32_t count) {
  FrameWalk walk(std::max(count, 0), 0);
  g_ErrorNeighbours.collectFrames(&walk);
  return walk.Frames();
}

std::vector<std::string> Error_CollectStackLines() { return Error_StackLines(Error_CollectFrames()); }

std::vector<std::string> Error_StackLines(const std::vector<ScriptFrame>& frames) {
  std::vector<std::string> lines;
  for (const ScriptFrame& f : frames)
    lines.push_back(f.line >= 0 ? f.name + " (line " + std::to_string(f.line) + ")" : f.name);
  return lines;
}

std::vector<std::string> Error_CallstackLines() { return Error_CallstackLines(Error_CollectFrames()); }

std::vector<std::string> Error_CallstackLines(const std::vector<ScriptFrame>& frames) {
  std::vector<std::string> lines;
  for (const ScriptFrame& f : frames)
    lines.push_back(f.callstackLine >= 0 ? f.name + ":" + std::to_string(f.callstackLine) : f.name);
  return lines;
}

std::string Error_BuildHeader(const char* message, int actionNumber) {
  const char* msg = message != nullptr ? message : "";
  const ErrorContext& ctx = g_ErrorContext;
  switch (ctx.eventType) {
    case kErrorEventRoomCreation:
      return FormatBounded(kErrorHeaderBytes, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                           g_ErrorNeighbours.roomName(ctx.room), msg);
    case kErrorEventTimeline:
      return FormatBounded(kErrorHeaderBytes, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "",
                           actionNumber, ctx.eventSubtype, g_ErrorNeighbours.timelineName(ctx.objectIndex), msg);
    case kErrorEventGlobalScript:
      return FormatBounded(kErrorHeaderBytes, "%sERROR in\naction number %d\nof global script %s:\n\n\n%s", "",
                           actionNumber, ctx.scriptName != nullptr ? ctx.scriptName : "", msg);
    case kErrorEventShader:
      return FormatBounded(kErrorHeaderBytes, "%s%s\n\n\n%s\n",
                           ctx.fragmentShader ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                              : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                           ctx.shaderName != nullptr ? ctx.shaderName : "", msg);
    default:
      return FormatBounded(kErrorHeaderBytes, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "",
                           actionNumber, g_ErrorNeighbours.eventDisplayName(ctx.eventType, ctx.eventSubtype),
                           g_ErrorNeighbours.objectName(ctx.objectIndex), msg);
  }
}

namespace {
// An error about an undefined value raised while a frame that read an argument it was not given
// runs: the message with that argument named (the likely cause); otherwise the message.
std::string WithMissingArgument(const char* message) {
  std::string text = message != nullptr ? message : "";
  const MissingArgumentNote note = g_MissingArgument;
  if (note.frame == nullptr || text.find("undefined") == std::string::npos) return text;
  const StackTraceFrame* f = g_pStackTraceHead;
  while (f != nullptr && f != note.frame) f = f->next;
  if (f == nullptr) return text;
  const char* name = f->name != nullptr ? f->name : "?";
  const char* plural = note.given == 1 ? "" : "s";
  if (note.highest == note.given)
    text += FormatBounded(kErrorMessageBytes, "\n(%s was called with %d argument%s: argument%d was not given and reads as undefined)",
                          name, note.given, plural, note.highest);
  else
    text += FormatBounded(kErrorMessageBytes,
                          "\n(%s was called with %d argument%s: argument%d to argument%d were not given and read as undefined)",
                          name, note.given, plural, note.given, note.highest);
  return text;
}
}  // namespace

std::string Error_DescribeWhere() {
  const ErrorContext& ctx = g_ErrorContext;
  std::string where;
  switch (ctx.eventType) {
    case kErrorEventRoomCreation:
      where = FormatBounded(kErrorMessageBytes, "in the creation code of room %s", g_ErrorNeighbours.roomName(ctx.room));
      break;
    case kErrorEventTimeline:
      where = FormatBounded(kErrorMessageBytes, "at time step %d of time line %s", ctx.eventSubtype,
                            g_ErrorNeighbours.timelineName(ctx.objectIndex));
      break;
    case kErrorEventGlobalScript:
      where = FormatBounded(kErrorMessageBytes, "in global script %s", ctx.scriptName != nullptr ? ctx.scriptName : "");
      break;
    case kErrorEventShader:
      break;
    default:
      // No object: no event runs (a builtin called from outside the game's events).
      if (ctx.objectIndex >= 0)
        where = FormatBounded(kErrorMessageBytes, "in %s of object %s",
                              g_ErrorNeighbours.eventDisplayName(ctx.eventType, ctx.eventSubtype),
                              g_ErrorNeighbours.objectName(ctx.objectIndex));
      break;
  }
  BytecodeErrorSite site;
  std::string code;
  int32_t line = -1;
  if (g_ErrorNeighbours.bytecodeSite(&site)) {
    code = site.name;
    line = site.line;
  } else if (g_pStackTraceHead != nullptr && g_pStackTraceHead->name != nullptr) {
    code = g_pStackTraceHead->name;
    line = g_pStackTraceHead->line;
  }
  if (!code.empty()) {
    where += where.empty() ? "at " : ", at ";
    where += code;
    if (line >= 0) where += FormatBounded(kErrorMessageBytes, " (line %d)", line);
  }
  return where;
}

void Code_RaiseError(const char* rawMessage, bool abort, bool noThrow) {
  if (!Error_OnMainThread()) {
    LogFromWorker(Error_BuildHeader(rawMessage).c_str());
    return;
  }
  const std::string noted = WithMissingArgument(rawMessage);
  const char* message = noted.c_str();
  // Bytecode with debug information names its code, line and the line's text; without it, its code.
  BytecodeErrorSite site;
  const bool bytecode = g_ErrorNeighbours.bytecodeSite(&site);
  const bool lined = bytecode && site.line >= 0;
  const std::string header = Error_BuildHeader(message, lined ? ActionNumberOf(site.name) : kCompiledActionNumber);
  std::string report = header + "\n";
  if (lined)
    report += FormatBounded(kErrorHeaderBytes, " at %s (line %d) - %s\n", site.name.c_str(), site.line, site.sourceLine.c_str());
  else if (bytecode)
    report += FormatBounded(kErrorHeaderBytes, "at %s\n", site.name.c_str());
  if (!noThrow && g_bExceptionsEnabled) {
    auto details = std::make_shared<TdQVLExceptionDetails>();
    details->message = message != nullptr ? message : "";
    details->longMessage = bytecode ? report : header;
    // The bytecode that raised the error, else the innermost frame of the walk.
    const std::vector<ScriptFrame> frames = Error_CollectFrames();
    if (lined)
      details->script = site.name;
    else
      details->script = !frames.empty() && !frames[0].name.empty() ? frames[0].name : "unknown";
    details->line = lined ? site.line : 0;
    details->stacktrace = Error_StackLines(frames);
    throw TdQVLException(std::move(details));
  }
  TErrStreamConsole stream;
  stream.Output("%s", report.c_str());
  Error_Show(stream.Text(), abort);
}

// ---- show ----

void Error_Show(const char* text, bool abort) {
  if (text == nullptr) text = "";
  if (!Error_OnMainThread()) {
    LogFromWorker(text);
    return;
  }
  if (g_bErrorAborting) return;
  bool effectiveAbort = abort || g_bAbortOnEveryError;
  if (!g_bDialogsDisabled && g_bShowErrorDialog) {
    if (effectiveAbort)
      Error_ShowDialog(text, false);
    else
      effectiveAbort = Error_ShowDialog(text, true);
  }
  g_ErrorNeighbours.clearInput();
  SetErrorLast(text);
  if (!g_bErrorsSuppressed) OutputConsole->Output("ERROR!!! :: %s\n", text);
  g_bErrorOccurred = true;
  if (effectiveAbort) {
    g_bErrorAborting = true;
    g_ErrorNeighbours.stopGame();
  }
}

std::string Error_LayoutDialogText(const char* text) {
  std::string out;
  out.reserve(2 * std::strlen(text) + 256);
  out += "\r\n";
  out.append(kDialogRuleWidth, '_');
  out += "\r\n";
  for (const char* p = text; *p != 0; ++p) {
    char c = *p;
    if (c == '\t') {
      out.append(kDialogTabSpaces, ' ');
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (p[1] == '\r' || p[1] == '\n') ++p;
    } else {
      out += c;
    }
  }
  return out;
}

bool Error_ShowDialog(const char* text, bool mayContinue) {
  std::string laidOut = Error_LayoutDialogText(text != nullptr ? text : "");
  if (Console_DebuggerConnected()) {
    g_ErrorNeighbours.debuggerPausedLoop(laidOut.c_str());
    return false;
  }
  return plat::Dialog_ShowErrorDialog(laidOut.c_str(), mayContinue) == plat::kErrorDialogAbort;
}

// ---- uncaught exceptions ----

std::string Error_BuildUncaughtReport(const TdQVLException& exception) {
  TErrStreamConsole report;
  if (const TdQVLExceptionDetails* d = exception.Details()) {
    std::string rule(kUnhandledFrameWidth, '#');
    report.Output("%s\n", rule.c_str());
    report.Output("%s", d->longMessage.c_str());
    // The header carries no line break of its own; without one the closing
    // rule would run on from the message's last line.
    if (d->longMessage.empty() || d->longMessage.back() != '\n') report.Output("\n");
    report.Output("%s\n", rule.c_str());
    for (const std::string& line : d->stacktrace) report.Output("%s\n", line.c_str());
  } else {
    RValue text;
    RValue_InitUndefined(&text);
    g_ValueSeams.toString(&text, &exception.Value());
    report.Output("%s\n", RValue_GetStringText(&text));
    RValue_FreeIfManaged(&text);
  }
  return std::string(report.Text(), report.Length());
}

int Error_HandleUncaught(const TdQVLException& exception) {
  RValue result;
  RValue_InitReal(&result, 1.0);
  if (g_ErrorNeighbours.runUnhandledHandler(&exception.Value(), &result)) {
    g_bErrorsSuppressed = true;  // for good: the handler has had its say
    int code = RValue_ToInt32(&result);
    RValue_FreeIfManaged(&result);
    return code;
  }
  RValue_FreeIfManaged(&result);
  std::string report = Error_BuildUncaughtReport(exception);
  Error_Show(report.c_str(), true);
  return 1;
}

void Code_UnhandledException(const TdQVLException& exception) {
  int code = Error_HandleUncaught(exception);
  g_ErrorNeighbours.exitProcess(code);
  std::exit(code);  // not reached
}
