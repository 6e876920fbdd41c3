// Platform dialogs: message boxes, the "Code Error" dialog, the runner's question, input, login
// and message dialogs and the file dialogs, behind one table of operations.
//
// The window layer installs a real implementation once it has a display; until then (and
// with no display or under "-headless") the null implementation writes the texts to stderr
// and answers at once as the player pressing Cancel (No for a question), never waiting for a
// user. The scripted form answers from a queue that tests fill, and keeps what it was shown.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Results of the "Code Error" dialog.
enum ErrorDialogResult : int { kErrorDialogIgnore = 0, kErrorDialogAbort = 1 };

enum class DialogKind : int32_t { kInput = 0, kQuestion = 1, kMessage = 2, kLogin = 3 };

struct DialogRequest {
  DialogKind kind = DialogKind::kMessage;
  std::string caption;  // window title
  std::string prompt;   // prompt, question or message
  std::string text;     // input: the default text; login: the default user name
  std::string second;   // login: the default password
};

struct DialogAnswer {
  bool ok = false;      // OK or Yes; false for Cancel, No, Escape or the close box
  std::string text;     // input: the text entered; login: the user name
  std::string second;   // login: the password
};

struct DialogOps {
  // A message box with a caption and a text (topmost when asked).
  void (*messageBox)(const char* caption, const char* text, bool topmost);
  // The "Code Error" dialog: the text in a read-only box, "Abort", "Ignore" (only when the
  // error may continue), "Copy" and "Clear"; returns kErrorDialogAbort or kErrorDialogIgnore.
  int (*errorDialog)(const char* text, bool mayContinue);
  // A modal question, input, message or login dialog: returns once it is answered.
  // (Tables that leave the entries below out get the null form's at installation.)
  void (*modal)(const DialogRequest& request, DialogAnswer* answer) = nullptr;
  // The asynchronous dialog: one on screen at a time. open shows it; poll, called once a frame,
  // gives true (and closes it) once it has been answered.
  void (*openAsync)(const DialogRequest& request) = nullptr;
  bool (*pollAsync)(DialogAnswer* answer) = nullptr;
  // The open or save file dialog: filter "description|pattern|..." (null: none), default name,
  // initial folder and title (null for the defaults); false when cancelled.
  bool (*fileName)(bool save, const char* filter, const char* name, const char* folder, const char* title,
                   std::string* path) = nullptr;
};
const DialogOps& Dialog_NullOps();

// The error dialog as errors show it: with the break-on-error switch on and a debugger tracing
// the process, the debugger is stopped here first (with none tracing it, nothing happens).
int Dialog_ShowErrorDialog(const char* text, bool mayContinue);
void Dialog_SetBreakOnError(bool on);
bool Dialog_BreakOnError();
// A debugger traces this process.
bool Dialog_IsTraced();
void Dialog_SetOps(const DialogOps* ops);  // null restores the null implementation
// The table to call: it forwards to the installed one, each waiting dialog inside a BlockingScope
// (process.h), so that a stop signal (SIGINT, SIGTERM, SIGHUP) ends the process while it is up.
const DialogOps& Dialog_Ops();

// ---- the scripted form (tests) ----
const DialogOps& Dialog_ScriptedOps();
// Queues the answer of the next dialog (modal, asynchronous or file: its text is the path).
void Dialog_ScriptAnswer(const DialogAnswer& answer);
// Queues the error dialog's next answer (an empty queue answers Ignore when allowed, else Abort).
void Dialog_ScriptErrorAnswer(int result);
// Everything the scripted form was asked to show, in order: "modal", "async", "file", "error" or
// "box" followed by the request; cleared with the queues.
struct ScriptedDialogShown {
  std::string what;
  DialogRequest request;
  bool mayContinue = false;  // error dialogs
  bool save = false;         // file dialogs
  std::string filter, folder, title;
};
const std::vector<ScriptedDialogShown>& Dialog_ScriptedShown();
void Dialog_ScriptedReset();

}  // namespace plat
