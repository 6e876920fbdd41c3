// Shared test set-up for code that reports runtime errors: a clean error state with
// exceptions on, no real dialogs, and helpers that catch the reported message.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Value_Seams.h"
#include "platform/dialog.h"

namespace testing_core {

struct DialogRecord {
  int calls = 0;
  std::string lastText;
  bool lastMayContinue = false;
  int answer = plat::kErrorDialogIgnore;
};
inline DialogRecord g_dialog;

inline void RecordMessageBox(const char*, const char*, bool) {}
inline int RecordErrorDialog(const char* text, bool mayContinue) {
  ++g_dialog.calls;
  g_dialog.lastText = text;
  g_dialog.lastMayContinue = mayContinue;
  return g_dialog.answer;
}
inline constexpr plat::DialogOps kRecordingDialogs = {RecordMessageBox, RecordErrorDialog};

// Resets every error switch; exceptions are on as they are while scripts run. The struct runtime's
// entries stay once it is installed, as they do in the runner: it is installed once per process (the
// first test's set-up), and without them a script's catch would receive undefined for a runtime
// error in every later test of the process.
inline void ResetErrorState() {
  g_bErrorsSuppressed = false;
  g_bErrorHappened = false;
  g_bErrorOccurred = false;
  g_bErrorAborting = false;
  g_bAbortOnEveryError = false;
  g_bShowErrorDialog = true;
  g_bDialogsDisabled = false;
  g_bExceptionsEnabled = true;
  g_ErrorContext = ErrorContext{};
  const ErrorNeighbours installed = g_ErrorNeighbours;
  g_ErrorNeighbours = ErrorNeighbours_Defaults();
  g_ErrorNeighbours.makeExceptionValue = installed.makeExceptionValue;
  g_ErrorNeighbours.runUnhandledHandler = installed.runUnhandledHandler;
  g_pStackTraceHead = nullptr;
  g_dialog = DialogRecord{};
  plat::Dialog_SetOps(&kRecordingDialogs);
}

// Tests may replace value seams; the table the object runtime installed comes back afterwards.
class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSeams_ = g_ValueSeams;
    ResetErrorState();
  }
  void TearDown() override {
    ResetErrorState();
    g_ValueSeams = savedSeams_;
    plat::Dialog_SetOps(nullptr);
  }

 private:
  ValueRuntimeSeams savedSeams_{};
};

// Runs f; returns the message of the runtime error it raised, or "" when none.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const TdQVLException& e) {
    return e.Details() != nullptr ? e.Details()->message : std::string("<value>");
  }
  return std::string();
}

}  // namespace testing_core
