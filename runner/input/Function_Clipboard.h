// Function_Clipboard: window_handle, window_device and the clipboard builtins (a part of the misc
// group, registered after its other builtins).
#pragma once

void InitClipboardFunctions();
