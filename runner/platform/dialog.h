// Platform dialogs: message boxes and the "Code Error" dialog behind one table of operations.
//
// The window layer installs a real implementation once it has a display; until then (and
// with no display or under "-headless") the null implementation writes the text to stderr
// and returns at once, never waiting for a user.
#pragma once

namespace plat {

// Results of the "Code Error" dialog.
enum ErrorDialogResult : int { kErrorDialogIgnore = 0, kErrorDialogAbort = 1 };

struct DialogOps {
  // A message box with a caption and a text (topmost when asked).
  void (*messageBox)(const char* caption, const char* text, bool topmost);
  // The "Code Error" dialog: the text in a read-only box, "Abort", "Ignore" (only when the
  // error may continue), "Copy" and "Clear"; returns kErrorDialogAbort or kErrorDialogIgnore.
  int (*errorDialog)(const char* text, bool mayContinue);
};
const DialogOps& Dialog_NullOps();
void Dialog_SetOps(const DialogOps* ops);  // null restores the null implementation
const DialogOps& Dialog_Ops();

}  // namespace plat
