// Function_Clipboard: the clipboard's text through the window layer, and the game window and the
// graphics device as pointer values.
#include "input/Function_Clipboard.h"

#include <string>

#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/Tandry_Functions.h"
#include "platform/window.h"

namespace {

void F_ClipboardGetText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  std::string text;
  plat::Window_Ops().getClipboardText(&text);
  Code_InitString(result, text.c_str());
}
void F_ClipboardHasText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_InitReal(result, plat::Window_Ops().hasClipboardText() ? 1 : 0);
}
// An argument that yields no text answers 0 and leaves the clipboard alone; "" empties it.
void F_ClipboardSetText(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const char* text = argc >= 1 ? Code_GetArgString(args, 0) : nullptr;
  if (text == nullptr) {
    RValue_InitReal(result, 0);
    return;
  }
  plat::Window_Ops().setClipboardText(text);
}
void F_WindowHandle(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_InitPointer(result, g_TandryNeighbours.gameWindow());
}
void F_WindowDevice(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_InitPointer(result, GR_D3D_Device);
}

}  // namespace

void InitClipboardFunctions() {
  Function_Add("window_handle", F_WindowHandle, 0, true);
  Function_Add("window_device", F_WindowDevice, 0, true);
  Function_Add("clipboard_has_text", F_ClipboardHasText, 0, true);
  Function_Add("clipboard_set_text", F_ClipboardSetText, 1, true);
  Function_Add("clipboard_get_text", F_ClipboardGetText, 0, true);
}
