// Platform dialogs: the table of operations, its null implementation on stderr and the scripted
// form of the tests.
#include "platform/dialog.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/process.h"

namespace plat {
namespace {

void NullMessageBox(const char* caption, const char* text, bool /*topmost*/) {
  std::fprintf(stderr, "%s\n%s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  std::fflush(stderr);
}

// Nobody can press a button: an error that may continue is ignored, any other aborts.
int NullErrorDialog(const char* text, bool mayContinue) {
  NullMessageBox("Code Error", text, true);
  return mayContinue ? kErrorDialogIgnore : kErrorDialogAbort;
}

// Nobody can answer: every dialog is cancelled at once.
void NullModal(const DialogRequest& request, DialogAnswer* answer) {
  NullMessageBox(request.caption.c_str(), request.prompt.c_str(), true);
  *answer = DialogAnswer{};
}
void NullOpenAsync(const DialogRequest& request) { NullMessageBox(request.caption.c_str(), request.prompt.c_str(), true); }
bool NullPollAsync(DialogAnswer* answer) {
  *answer = DialogAnswer{};
  return true;
}
bool NullFileName(bool, const char*, const char*, const char*, const char*, std::string*) { return false; }

constexpr DialogOps kNullOps = {NullMessageBox, NullErrorDialog, NullModal, NullOpenAsync, NullPollAsync, NullFileName};
std::atomic<const DialogOps*> g_ops{&kNullOps};

// ---- scripted ----
std::deque<DialogAnswer> g_answers;
std::deque<int> g_errorAnswers;
std::vector<ScriptedDialogShown> g_shown;
bool g_asyncOpen = false;

DialogAnswer NextAnswer() {
  if (g_answers.empty()) return DialogAnswer{};
  DialogAnswer a = g_answers.front();
  g_answers.pop_front();
  return a;
}
void ScriptedBox(const char* caption, const char* text, bool) {
  ScriptedDialogShown s;
  s.what = "box";
  s.request.caption = caption != nullptr ? caption : "";
  s.request.prompt = text != nullptr ? text : "";
  g_shown.push_back(s);
}
int ScriptedError(const char* text, bool mayContinue) {
  ScriptedDialogShown s;
  s.what = "error";
  s.request.prompt = text != nullptr ? text : "";
  s.mayContinue = mayContinue;
  g_shown.push_back(s);
  int result = mayContinue ? kErrorDialogIgnore : kErrorDialogAbort;
  if (!g_errorAnswers.empty()) {
    result = g_errorAnswers.front();
    g_errorAnswers.pop_front();
  }
  // Ignore is not offered to an error that always aborts.
  return mayContinue ? result : kErrorDialogAbort;
}
void ScriptedModal(const DialogRequest& request, DialogAnswer* answer) {
  ScriptedDialogShown s;
  s.what = "modal";
  s.request = request;
  g_shown.push_back(s);
  *answer = NextAnswer();
}
void ScriptedOpenAsync(const DialogRequest& request) {
  ScriptedDialogShown s;
  s.what = "async";
  s.request = request;
  g_shown.push_back(s);
  g_asyncOpen = true;
}
// An asynchronous dialog waits until the test queues its answer.
bool ScriptedPollAsync(DialogAnswer* answer) {
  if (!g_asyncOpen || g_answers.empty()) return false;
  *answer = NextAnswer();
  g_asyncOpen = false;
  return true;
}
bool ScriptedFileName(bool save, const char* filter, const char* name, const char* folder, const char* title,
                      std::string* path) {
  ScriptedDialogShown s;
  s.what = "file";
  s.save = save;
  s.request.text = name != nullptr ? name : "";
  s.filter = filter != nullptr ? filter : "(null)";
  s.folder = folder != nullptr ? folder : "(null)";
  s.title = title != nullptr ? title : "(null)";
  g_shown.push_back(s);
  const DialogAnswer a = NextAnswer();
  if (!a.ok) return false;
  *path = a.text;
  return true;
}
constexpr DialogOps kScriptedOps = {ScriptedBox,       ScriptedError,     ScriptedModal,
                                    ScriptedOpenAsync, ScriptedPollAsync, ScriptedFileName};

}  // namespace

const DialogOps& Dialog_NullOps() { return kNullOps; }
void Dialog_SetOps(const DialogOps* ops) {
  // The table is copied, entries it leaves out taken from the null form, into the copy not in
  // use, which then becomes the current one.
  static DialogOps copies[2] = {kNullOps, kNullOps};
  static int next = 0;
  if (ops == nullptr) {
    g_ops.store(&kNullOps, std::memory_order_release);
    return;
  }
  DialogOps& c = copies[next];
  next ^= 1;
  c = *ops;
  if (c.modal == nullptr) c.modal = kNullOps.modal;
  if (c.openAsync == nullptr) c.openAsync = kNullOps.openAsync;
  if (c.pollAsync == nullptr) c.pollAsync = kNullOps.pollAsync;
  if (c.fileName == nullptr) c.fileName = kNullOps.fileName;
  g_ops.store(&c, std::memory_order_release);
}
namespace {

// Every dialog goes through this table to the installed one; while one waits for the user the
// process counts as blocked, so that a stop signal ends it at once (see Process_InstallStopSignals).
const DialogOps& Installed() { return *g_ops.load(std::memory_order_acquire); }
void GuardedBox(const char* caption, const char* text, bool topmost) {
  BlockingScope blocked;
  Installed().messageBox(caption, text, topmost);
}
int GuardedError(const char* text, bool mayContinue) {
  BlockingScope blocked;
  return Installed().errorDialog(text, mayContinue);
}
void GuardedModal(const DialogRequest& request, DialogAnswer* answer) {
  BlockingScope blocked;
  Installed().modal(request, answer);
}
void GuardedOpenAsync(const DialogRequest& request) { Installed().openAsync(request); }
bool GuardedPollAsync(DialogAnswer* answer) { return Installed().pollAsync(answer); }
bool GuardedFileName(bool save, const char* filter, const char* name, const char* folder, const char* title,
                     std::string* path) {
  BlockingScope blocked;
  return Installed().fileName(save, filter, name, folder, title, path);
}
constexpr DialogOps kGuardedOps = {GuardedBox,       GuardedError,     GuardedModal,
                                   GuardedOpenAsync, GuardedPollAsync, GuardedFileName};

}  // namespace

const DialogOps& Dialog_Ops() { return kGuardedOps; }

namespace {
std::atomic<bool> g_breakOnError{false};
}  // namespace

bool Dialog_IsTraced() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "TracerPid:", 10) == 0) tracer = std::strtol(line + 10, nullptr, 10);
  std::fclose(f);
  return tracer != 0;
}

void Dialog_SetBreakOnError(bool on) { g_breakOnError.store(on); }
bool Dialog_BreakOnError() { return g_breakOnError.load(); }

int Dialog_ShowErrorDialog(const char* text, bool mayContinue) {
  // Without a debugger the trap would end the process: it is raised only when one is there.
  if (g_breakOnError.load() && Dialog_IsTraced()) std::raise(SIGTRAP);
  return Dialog_Ops().errorDialog(text, mayContinue);
}

const DialogOps& Dialog_ScriptedOps() { return kScriptedOps; }
void Dialog_ScriptAnswer(const DialogAnswer& answer) { g_answers.push_back(answer); }
void Dialog_ScriptErrorAnswer(int result) { g_errorAnswers.push_back(result); }
const std::vector<ScriptedDialogShown>& Dialog_ScriptedShown() { return g_shown; }
void Dialog_ScriptedReset() {
  g_answers.clear();
  g_errorAnswers.clear();
  g_shown.clear();
  g_asyncOpen = false;
}

}  // namespace plat
