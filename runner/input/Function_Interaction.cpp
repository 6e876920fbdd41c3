// Function_Interaction: InitInteractionFunctions and the routines of its 46 builtins.
#include "input/Function_Interaction.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Code_Args.h"
#include "core/Code_Budget.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Value_Text.h"
#include "data/GameData_Header.h"
#include "data/Highscore.h"
#include "data/LoadSave.h"
#include "draw/Graphics_Text.h"
#include "input/Gesture_Main.h"
#include "input/IO_Main.h"
#include "input/InputQuery.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

// Implements the script calls that talk to the player: dialogs, the high-score table, and the
// keyboard and mouse. Blocking message, question and input boxes run through Modal, which refuses
// them in the debugger's code, keeps the debugger link served and clears the input afterwards; the
// file dialogs make the same refusal and clearing themselves. Key and mouse queries read the
// shared input state, except the direct check, which asks the platform. Calls upward go through
// the g_InteractionNeighbours table, and the dialogs share one caption, set when
// InitInteractionFunctions registers everything.
constexpr int32_t kVKNumLock = 0x90;
// keyboard_check_direct (1) asks these codes.
constexpr int32_t kDirectFirst = 8, kDirectLast = 254;
// Both debugger events sent from here, for modal dialogs and for show_error, carry this kind.
constexpr int32_t kDebuggerEventKind = 1;
// Divides the height given to draw_highscore into rows. The drawing loop runs to kHighscorePlaces
// instead, so a change to either number has to keep the two in step or the rows no longer fit the
// box.
constexpr int32_t kHighscoreRows = 10;

// Shared by the dialogs here and replaced through Interaction_SetDialogCaption. It is read when a
// dialog opens, so a new caption applies from the next one.
std::string g_caption;
bool g_doubleClick = true;

// ---- stand-ins ----
void PlatformMessageBox(const char* caption, const char* text) { plat::Dialog_Ops().messageBox(caption, text, true); }
bool NotConnected() { return false; }
void NoEvent(int32_t, const char*) {}
void NoThread() {}
// Being constexpr, the table is ready before any run-time initialiser, and so is
// g_InteractionNeighbours, which starts as a copy of it. The entries follow the order of the
// struct's members.
constexpr InteractionNeighbours kDefaults = {PlatformMessageBox, NotConnected, NoEvent, NoThread, NoThread};

// Looks at the live table on each use, so an entry filled in later takes effect without
// registering the builtins again.
const InteractionNeighbours& N() { return g_InteractionNeighbours; }

void Number(RValue* result, double d) { RValue_InitReal(result, d); }

// Any value as the text it prints as.
std::string TextOf(const RValue* value) {
  // A string is taken as it is, with a null text read as empty. Other kinds need formatting, which
  // the lines below do.
  if (RValue_GetKind(value) == kKindString) return RValue_GetStringText(value) ? RValue_GetStringText(value) : "";
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  // RValue_AppendText allocates the buffer and moves pos to the end of the text, so the length is
  // pos minus start. The text is copied out before the buffer goes back to MemoryManager, which
  // must be the one to free it.
  RValue_AppendText(&pos, &start, &capacity, value);
  std::string out = start != nullptr ? std::string(start, size_t(pos - start)) : std::string();
  MemoryManager::Free(start);
  return out;
}

// The debugger events of the dialogs go out only in second-generation mode with debug output on.
bool DebuggerEventsWanted() {
  // The connection is asked first. A nonzero quiet in the header turns the events off even while
  // the debugger is connected.
  return N().debuggerConnected() && GameData_Header().secondGeneration && GameData_Header().quiet == 0;
}

// The debugger's own code (a watch, a breakpoint condition) opens no dialog: it runs while the
// link answers the debugger's request, so the box would hold the link (and the game) until somebody
// closes it, and the thread that serves the link while a box is up could not take it. The builtin
// fails instead, which the debugger's code answers as "Unable to evaluate", and the debugger's output
// says why.
bool RefusedInDebuggerCode(const char* builtin) {
  if (!Code_BudgetActive()) return false;
  // The refusal is told twice: the console line explains it to whoever reads the debugger's
  // output, and Code_ReportError makes the evaluation fail.
  OutputConsole->Output("%s: the debugger's code opens no dialog\n", builtin);
  Code_ReportError("%s: the debugger's code opens no dialog", builtin);
  return true;
}

// Runs a modal dialog with the debugger link served around it (recording the debugger's event for
// the message and question boxes), then clears the input so the keys and buttons used in the dialog
// do not reach the game. Nothing is shown when the debugger's code asked for it.
template <typename Dialog>
void Modal(const char* builtin, bool recordEvent, Dialog dialog) {
  // On a refusal the dialog callback never runs, so the variables it would fill keep the values
  // their callers gave them. Callers therefore start them with the answer meant for "no dialog".
  if (RefusedInDebuggerCode(builtin)) return;
  // The event is recorded before the box opens, because the call to dialog() does not return until
  // the box is closed.
  if (recordEvent && DebuggerEventsWanted()) N().debuggerAddEvent(kDebuggerEventKind, "Show modal dialog");
  // Asked once and remembered, so that the start and stop of the dialog thread stay paired even if
  // the link comes or goes while the box is open.
  const bool connected = N().debuggerConnected();
  if (connected) N().debuggerStartDialogThread();
  dialog();
  if (connected) N().debuggerStopDialogThread();
  // Must come after the dialog: clearing earlier would leave the key that closed the box visible
  // to the game as a press.
  IO_Clear();
}

// The longest leading decimal number of the text (sign, fraction and exponent optional, leading
// white space skipped); 0 when there is none.
double LeadingNumber(const std::string& text) {
  // Measures the number by hand before converting it. For " -12.5e3abc" the start is at the minus
  // sign, the digits end after 12, the fraction adds .5 and the exponent adds e3, so the result is
  // -12500.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const size_t start = i;
  // Gives the position after a run of digits starting at the given index. Getting the same index
  // back means there was no digit, which is how the checks below tell.
  auto digits = [&](size_t at) {
    size_t n = at;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    return n;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t end = digits(i);
  // Records whether a digit has been seen at all; a sign or a point alone is not a number.
  bool any = end > i;
  if (end < text.size() && text[end] == '.') {
    const size_t fraction = digits(end + 1);
    // A point counts when digits stand on at least one side of it: "3." gives 3 and ".5" gives
    // 0.5, while "." alone is left out and ends as 0.
    if (fraction > end + 1 || any) {
      any = any || fraction > end + 1;
      end = fraction;
    }
  }
  if (!any) return 0.0;
  // The exponent is taken only if digits follow it. In "2e" or "2e+" the end stays after the 2, so
  // the result is 2.
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exponent = digits(e);
    if (exponent > e) end = exponent;
  }
  // Only the measured piece is converted. Given the whole text, strtod would also accept forms
  // such as "inf" or "0x1F"; here the first gives 0 and the second stops after its leading 0.
  return std::strtod(text.substr(start, end - start).c_str(), nullptr);
}

// ---- dialogs ----

void F_ShowMessage(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string text = TextOf(&args[0]);
  // The argument was turned into text beforehand, so a number can be shown as well as a string.
  // The box itself comes from the neighbour table, so the window module can replace it.
  Modal("show_message", true, [&] { N().showMessageBox(g_caption.c_str(), text.c_str()); });
}
void F_ShowQuestion(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string text = TextOf(&args[0]);
  // 0 is also the answer when the debugger's code is refused the dialog.
  int32_t answer = 0;
  Modal("show_question", true, [&] { answer = InputQuery_ShowQuestion(g_caption.c_str(), text.c_str()); });
  Number(result, answer);
}
void F_ShowMessageAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The async calls do not go through Modal: there is no refusal, no debugger event and no dialog
  // thread. The script gets back the number InputQuery_MessageAsync returns.
  Number(result, InputQuery_MessageAsync(g_caption.c_str(), TextOf(&args[0]).c_str()));
  IO_Clear();
}
void F_ShowQuestionAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, InputQuery_QuestionAsync(g_caption.c_str(), TextOf(&args[0]).c_str()));
  IO_Clear();
}
void F_ShowError(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  (void)Code_GetArgBool(args, 1);  // abort: read, no further effect
  // The text is the message as it stands: never a format.
  Code_ReportText(Code_GetArgString(args, 0));
  // Unlike the dialogs' event, this one is recorded whether or not the debugger is connected yet.
  if (GameData_Header().secondGeneration && GameData_Header().quiet == 0)
    N().debuggerAddEvent(kDebuggerEventKind, "Show error");
}
void F_ShowInfo(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  DebugConsole->Output("show_info(str) not supported\n");
  // The input is cleared although nothing is shown, just as after a dialog that did open.
  IO_Clear();
}
void F_LoadInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  DebugConsole->Output("load_info(str) not supported\n");
  Number(result, 0);
}
void F_GetInteger(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The prompt is read as a string argument, while the starting value may be of any kind: a script
  // passing 5 sees "5" in the box.
  const std::string prompt = Code_GetArgString(args, 0), initial = TextOf(&args[1]);
  std::string answer;
  bool answered = false;
  Modal("get_integer", false, [&] { answered = InputQuery_GetString(g_caption.c_str(), prompt.c_str(), initial.c_str(), &answer); });
  // Only the leading number of the answer counts: "12 apples" gives 12 and "abc" gives 0. Without
  // an answer the result is left as the caller set it up.
  if (answered) Number(result, LeadingNumber(answer));
}
void F_GetString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string prompt = Code_GetArgString(args, 0), initial = TextOf(&args[1]);
  std::string answer;
  Modal("get_string", false, [&] {
    // When the query reports no answer, text it may have put into the string is thrown away, so
    // the script gets an empty string.
    if (!InputQuery_GetString(g_caption.c_str(), prompt.c_str(), initial.c_str(), &answer)) answer.clear();
  });
  Code_InitString(result, answer.c_str());
}
void F_GetAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string prompt = Code_GetArgString(args, 0), initial = TextOf(&args[1]);
  // Serves both get_integer_async and get_string_async; the two make the same request, with
  // nothing here to mark which kind of answer is expected.
  Number(result, InputQuery_GetStringAsync(g_caption.c_str(), prompt.c_str(), initial.c_str()));
}
void F_GetLoginAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string user = Code_GetArgString(args, 0), password = Code_GetArgString(args, 1);
  Number(result, InputQuery_GetLoginAsync(user.c_str(), password.c_str()));
}

// The file dialogs: a chosen path may then be read (open) or written (save) outside the areas.
void FileDialog(RValue* result, RValue* args, bool save, bool ext) {
  // The refusal is checked here because the file dialogs do not use Modal. The nested choice only
  // picks the builtin's name for the message, and the result is still set to an empty string.
  if (RefusedInDebuggerCode(save ? ext ? "get_save_filename_ext" : "get_save_filename"
                                 : ext ? "get_open_filename_ext" : "get_open_filename")) {
    Code_InitString(result, "");
    return;
  }
  const std::string filter = Code_GetArgString(args, 0), name = Code_GetArgString(args, 1);
  std::string folder, title;
  if (ext) {
    folder = Code_GetArgString(args, 2);
    title = Code_GetArgString(args, 3);
  }
  // The two-argument forms pass null for folder and title, which differs from the empty strings an
  // ext call may pass.
  const char* f = ext ? folder.c_str() : nullptr;
  const char* t = ext ? title.c_str() : nullptr;
  std::string path;
  const bool chosen = save ? Dialog_GetSaveFileName(filter.c_str(), name.c_str(), f, t, &path)
                           : Dialog_GetOpenFileName(filter.c_str(), name.c_str(), f, t, &path);
  // The path goes onto the list for the direction chosen, so a file picked for saving is not
  // opened for reading by this step. A dialog that reports success with an empty path is treated
  // like a cancelled one: nothing is added, and the script gets "".
  if (chosen && !path.empty())
    LoadSave_AllowPath(save ? &LoadSave_WriteAllowList : &LoadSave_ReadAllowList, path.c_str(), 0);
  else
    path.clear();
  Code_InitString(result, path.c_str());
  // As in Modal, clearing follows the dialog so that its keys and clicks do not reach the game.
  IO_Clear();
}
void F_GetOpenFilename(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDialog(r, a, false, false); }
void F_GetSaveFilename(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDialog(r, a, true, false); }
void F_GetOpenFilenameExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDialog(r, a, false, true); }
void F_GetSaveFilenameExt(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDialog(r, a, true, true); }

// ---- high scores ----

void F_HighscoreClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Highscore_Clear(); }
void F_HighscoreAdd(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The name is copied into a string of its own before the second argument is read.
  const std::string name = Code_GetArgString(args, 0);
  Highscore_Add(name.c_str(), Code_GetArgInt32(args, 1));
}
void F_HighscoreValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, Highscore_GetValue(Code_GetArgInt32(args, 0)));
}
void F_HighscoreName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Code_InitString(result, Highscore_GetName(Code_GetArgInt32(args, 0)));
}
void F_DrawHighscore(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t x1 = Code_GetArgInt32(args, 0), y1 = Code_GetArgInt32(args, 1);
  const int32_t x2 = Code_GetArgInt32(args, 2), y2 = Code_GetArgInt32(args, 3);
  // Whole-number division drops the remainder: y1 = 10 and y2 = 215 give a step of 20, so place 3
  // is drawn at 10 + 2 * 20 = 50.
  const int32_t step = (y2 - y1) / kHighscoreRows;
  for (int32_t place = 1; place <= kHighscorePlaces; ++place) {
    const float y = float(y1 + (place - 1) * step);
    GR_Text_Draw(float(x1), y, Highscore_GetName(place), -1, -1);
    // The longest 32-bit number, -2147483648, takes 11 characters and a terminator, so 16 are
    // enough.
    char score[16];
    std::snprintf(score, sizeof score, "%d", Highscore_GetValue(place));
    // The width is subtracted from x2 so that the scores line up on their right edge, whatever
    // their number of digits.
    GR_Text_Draw(float(x2 - GR_Text_Width(score, -1)), y, score, -1, -1);
  }
}

// ---- keyboard ----

bool NumLockOn() { return plat::Window_Ops().keyState(kVKNumLock) > 0; }

// Key presses go into this process's own event queue, never into the system's input.
void InjectKey(int32_t code, bool down) {
  // The message is posted without a window. Since it is queued, a script that presses a key and
  // checks it in the next statement should not count on seeing it yet.
  plat::WindowMessage m;
  m.kind = down ? plat::WindowMessageKind::kKeyDown : plat::WindowMessageKind::kKeyUp;
  m.key = code;
  plat::Window_Ops().postMessage(nullptr, m);
}

void F_KeyboardGetNumlock(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Number(result, NumLockOn()); }
void F_KeyboardSetNumlock(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const bool wanted = Code_GetArgBool(args, 0);
  // Without this return a call that changes nothing would still send the game a Num Lock press and
  // release.
  if (wanted == NumLockOn()) return;
  plat::Window_Ops().setNumLock(wanted);
  // The press is followed by a release so that the game's input sees a complete stroke and the key
  // is not left held.
  InjectKey(kVKNumLock, true);
  InjectKey(kVKNumLock, false);
}
void F_KeyboardKeyPress(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Posts only the down half. The up half is left to keyboard_key_release, so scripts have to pair
  // the two.
  InjectKey(Code_GetArgInt32(args, 0), true);
}
void F_KeyboardKeyRelease(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  InjectKey(Code_GetArgInt32(args, 0), false);
}
void F_KeyboardSetMap(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IO_SetKeyMap(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}
void F_KeyboardGetMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_GetKeyMap(Code_GetArgInt32(args, 0)));
}
void F_KeyboardUnsetMap(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  // Unsetting means mapping each key code to itself; no separate unmapped state is used.
  for (int32_t k = 0; k < kIOKeyCount; ++k) IO_SetKeyMap(k, k);
}
void F_KeyboardCheck(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_KeyboardCheck(Code_GetArgInt32(args, 0)));
}
void F_KeyboardCheckPressed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_KeyboardCheckPressed(Code_GetArgInt32(args, 0)));
}
void F_KeyboardCheckReleased(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_KeyboardCheckReleased(Code_GetArgInt32(args, 0)));
}
void F_KeyboardCheckDirect(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t key = Code_GetArgInt32(args, 0);
  bool down = false;
  if (key == kVKAnyKey) {
    // A negative state means the key is held. The loop stops at the first held key, and its range
    // leaves out codes below 8, where the Windows numbering has the mouse buttons.
    for (int32_t k = kDirectFirst; k <= kDirectLast && !down; ++k) down = plat::Window_Ops().keyState(k) < 0;
  } else if (key != kVKNoKey) {
    // Asks the platform for the named code directly, so the mapping made with keyboard_set_map is
    // not consulted here. For kVKNoKey neither branch runs and the answer is 0.
    down = plat::Window_Ops().keyState(key) < 0;
  }
  Number(result, down);
}

// ---- mouse ----

void F_MouseCheckButton(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_MouseCheckButton(Code_GetArgInt32(args, 0), 0));
}
void F_MouseCheckButtonPressed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_MouseCheckButtonPressed(Code_GetArgInt32(args, 0), 0));
}
void F_MouseCheckButtonReleased(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(result, IO_MouseCheckButtonReleased(Code_GetArgInt32(args, 0), 0));
}
void F_MouseWheelUp(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Number(result, IO_WheelUp(0)); }
void F_MouseWheelDown(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Number(result, IO_WheelDown(0)); }

// ---- clearing ----

void F_KeyboardClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t key = Code_GetArgInt32(args, 0);
  // Waiting messages are handled before the clearing. In the other order, a press still in the
  // queue would arrive afterwards and set the key again.
  g_InputNeighbours.processMessages();
  IO_KeyClear(key);
}
void F_MouseClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t button = Code_GetArgInt32(args, 0);
  g_InputNeighbours.processMessages();
  // -1 stands for all buttons, which are numbered from 1 to kIOMouseButtons, both included. Any
  // other number goes to the single clear as it is.
  if (button == -1) {
    for (int32_t b = 1; b <= kIOMouseButtons; ++b) IO_MouseClearButton(b, 0);
  } else {
    IO_MouseClearButton(button, 0);
  }
}
void F_IoClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  g_InputNeighbours.processMessages();
  // Clears the whole input state, after the queue has been emptied for the same reason as in
  // F_KeyboardClear.
  IO_Clear();
}
// Registered with no arguments: the flag is read only when a script passes one.
void F_DeviceMouseDbclickEnable(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc >= 1) g_doubleClick = Code_GetArgBool(args, 0);
}

}  // namespace

InteractionNeighbours g_InteractionNeighbours = kDefaults;
const InteractionNeighbours& Interaction_Neighbours_Defaults() { return kDefaults; }

// The text is copied, so the caller may free its own afterwards, and null becomes an empty
// caption.
void Interaction_SetDialogCaption(const char* caption) { g_caption = caption != nullptr ? caption : ""; }
// The pointer belongs to the stored caption and may stop being valid once
// Interaction_SetDialogCaption is called again.
const char* Interaction_DialogCaption() { return g_caption.c_str(); }
bool Interaction_DoubleClickEnabled() { return g_doubleClick; }

void InitInteractionFunctions() {
  // The header must already be loaded here, since both the caption and the choice of builtins
  // below come from it.
  Interaction_SetDialogCaption(GameData_Header().displayName);
  g_doubleClick = true;
  const bool secondGeneration = GameData_Header().secondGeneration;
  Function_Add("show_message", F_ShowMessage, 1, true);
  Function_Add("show_question", F_ShowQuestion, 1, true);
  Function_Add("show_message_async", F_ShowMessageAsync, 1, true);
  Function_Add("show_question_async", F_ShowQuestionAsync, 1, true);
  Function_Add("show_error", F_ShowError, 2, true);
  Function_Add("show_info", F_ShowInfo, 0, true);
  Function_Add("load_info", F_LoadInfo, 1, true);
  Function_Add("highscore_clear", F_HighscoreClear, 0, true);
  Function_Add("highscore_add", F_HighscoreAdd, 2, true);
  Function_Add("highscore_value", F_HighscoreValue, 1, true);
  Function_Add("highscore_name", F_HighscoreName, 1, true);
  Function_Add("draw_highscore", F_DrawHighscore, 4, true);
  Function_Add("get_integer", F_GetInteger, 2, true);
  Function_Add("get_integer_async", F_GetAsync, 2, true);
  Function_Add("get_string", F_GetString, 2, true);
  Function_Add("get_string_async", F_GetAsync, 2, true);
  Function_Add("get_login_async", F_GetLoginAsync, 2, true);
  Function_Add("get_open_filename", F_GetOpenFilename, 2, true);
  Function_Add("get_save_filename", F_GetSaveFilename, 2, true);
  Function_Add("get_open_filename_ext", F_GetOpenFilenameExt, 4, true);
  Function_Add("get_save_filename_ext", F_GetSaveFilenameExt, 4, true);
  Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0, true);
  Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1, true);
  Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1, true);
  Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1, true);
  Function_Add("keyboard_set_map", F_KeyboardSetMap, 2, true);
  Function_Add("keyboard_get_map", F_KeyboardGetMap, 1, true);
  Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0, true);
  Function_Add("keyboard_check", F_KeyboardCheck, 1, true);
  Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1, true);
  Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1, true);
  Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1, true);
  Function_Add("mouse_check_button", F_MouseCheckButton, 1, true);
  Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, true);
  Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1, true);
  Function_Add("mouse_wheel_up", F_MouseWheelUp, 0, true);
  Function_Add("mouse_wheel_down", F_MouseWheelDown, 0, true);
  // These names are registered so that scripts using them still resolve, though Code_NoOp does the
  // work for all four. They sit in the middle of the list, so the entries after them shift by four
  // between the two modes.
  if (secondGeneration) {
    Function_Add("keyboard_virtual_show", Code_NoOp, 4, true);
    Function_Add("keyboard_virtual_hide", Code_NoOp, 0, true);
    Function_Add("keyboard_virtual_status", Code_NoOp, 0, true);
    Function_Add("keyboard_virtual_height", Code_NoOp, 0, true);
  }
  Function_Add("keyboard_clear", F_KeyboardClear, 1, true);
  Function_Add("mouse_clear", F_MouseClear, 1, true);
  Function_Add("io_clear", F_IoClear, 0, true);
  Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0, true);
  Function_Add("browser_input_capture", Code_NoOp, 1, true);
  // The gesture builtins come after everything here, and likewise only in second-generation mode.
  if (secondGeneration) Gesture_RegisterBuiltins();
}
