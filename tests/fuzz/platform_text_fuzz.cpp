// Fuzz target: arbitrary text through the platform group's text readers, as compiled scripts
// reach them. The first byte chooses the reader: base64_decode (and its round trip through
// base64_encode), the locale names of the environment, get_integer's number reader on a dialog
// answer, the Dialog events of every asynchronous dialog answered with the text (split at the
// first '\n' into two fields), and the 16-bit unit digests of the text read as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Value.h"
#include "data/Http_Request.h"
#include "input/Function_Interaction.h"
#include "input/InputQuery.h"
#include "input/Tandry_Functions.h"
#include "library/Function_Data_Structures.h"
#include "platform/dialog.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Strings and maps made here are collector objects and data structures: a full collection now and
// then frees what nothing holds.
constexpr int kInputsPerCollection = 512;

BuiltinRoutine Routine(const char* name) {
  int32_t id = -1;
  const char* n = nullptr;
  BuiltinRoutine r = nullptr;
  int32_t count = 0;
  if (Function_Find(name, &id)) Function_Get(id, &n, &r, &count);
  if (r == nullptr) __builtin_trap();
  return r;
}

struct Builtins {
  BuiltinRoutine base64Decode, base64Encode, getInteger, md5Unicode, sha1Unicode;
  BuiltinRoutine stringAsync, questionAsync, messageAsync, loginAsync;
};
Builtins g_b;

bool Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);
  InitDSFunctions();
  InitInteractionFunctions();
  InitTandryFunctions();
  plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
  g_b = {Routine("base64_decode"),    Routine("base64_encode"),       Routine("get_integer"),
         Routine("md5_string_unicode"), Routine("sha1_string_unicode"), Routine("get_string_async"),
         Routine("show_question_async"), Routine("show_message_async"), Routine("get_login_async")};
  return true;
}

// Calls a routine with string arguments; the result's text, "" when it is not a string.
std::string Call(BuiltinRoutine routine, const std::string& a, const std::string& b = "", RValue* out = nullptr) {
  RValue args[2];
  Code_InitString(&args[0], a.c_str());
  Code_InitString(&args[1], b.c_str());
  RValue result;
  RValue_InitUndefined(&result);
  routine(&result, nullptr, nullptr, 2, args);
  std::string text;
  if (RValue_GetKind(&result) == kKindString && RValue_GetStringText(&result) != nullptr)
    text = RValue_GetStringText(&result);
  if (out != nullptr) *out = result;
  else RValue_Free(&result);
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);
  return text;
}

void NoDelivery(int32_t, int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  static int inputs = 0;
  (void)ready;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  // Script strings end at their first zero byte.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  switch (selector % 5) {
    case 0: {
      const std::string decoded = Call(g_b.base64Decode, text);
      const std::string again = Call(g_b.base64Decode, Call(g_b.base64Encode, decoded));
      if (again != decoded) __builtin_trap();
      break;
    }
    case 1: {
      std::string language, region;
      OS_ParseLocale(text.c_str(), &language, &region);
      if (language.size() > 15 || region.size() > 15 || language.empty()) __builtin_trap();
      break;
    }
    case 2: {
      plat::DialogAnswer a;
      a.ok = (selector & 0x80) == 0;
      a.text = text;
      plat::Dialog_ScriptAnswer(a);
      RValue result;
      Call(g_b.getInteger, "How many?", text, &result);
      RValue_Free(&result);
      break;
    }
    case 3: {
      const size_t split = text.find('\n');
      plat::DialogAnswer a;
      a.ok = (selector & 0x80) == 0;
      a.text = text.substr(0, split);
      a.second = split == std::string::npos ? "" : text.substr(split + 1);
      const BuiltinRoutine kinds[] = {g_b.stringAsync, g_b.questionAsync, g_b.messageAsync, g_b.loginAsync};
      Call(kinds[(selector >> 3) & 3], a.text, a.second);
      plat::Dialog_ScriptAnswer(a);
      Async_ProcessList(NoDelivery);
      if (InputQuery_Pending() != 0) __builtin_trap();
      plat::Dialog_ScriptedReset();
      break;
    }
    case 4: {
      const std::string md5 = Call(g_b.md5Unicode, text);
      const std::string sha1 = Call(g_b.sha1Unicode, text);
      if (md5.size() != 32 || sha1.size() != 40) __builtin_trap();
      break;
    }
  }
  if (++inputs % kInputsPerCollection == 0) {
    plat::Dialog_ScriptedReset();
    GC_Collect(4);
  }
  return 0;
}
