// Platform dialogs: the table of operations and its null implementation on stderr.
#include "platform/dialog.h"

#include <atomic>
#include <cstdio>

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

constexpr DialogOps kNullOps = {NullMessageBox, NullErrorDialog};
std::atomic<const DialogOps*> g_ops{&kNullOps};

}  // namespace

const DialogOps& Dialog_NullOps() { return kNullOps; }
void Dialog_SetOps(const DialogOps* ops) { g_ops.store(ops != nullptr ? ops : &kNullOps, std::memory_order_release); }
const DialogOps& Dialog_Ops() { return *g_ops.load(std::memory_order_acquire); }

}  // namespace plat
