// Function_Ini: the ini builtins over the scripts' one current IniFile.
#include <cstdio>
#include <cstdlib>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "data/Function_File.h"
#include "data/IniFile.h"

namespace {

using builtins::SetReal;

// The current ini, or null after raising the text for using none.
IniFile* CurrentOr(const char* error) {
  // Code_ReportText can return, so callers must still test for null before using the ini.
  IniFile* ini = Ini_Current();
  if (ini == nullptr) Code_ReportText(error);
  return ini;
}

// The three wrappers differ only in the error text, which tells the script whether a read, a write
// or a deletion lacked an open ini.
IniFile* ForReading() { return CurrentOr("Trying to read from undefined INI file"); }
IniFile* ForWriting() { return CurrentOr("Trying to write to undefined INI file"); }
IniFile* ForChanging() { return CurrentOr("Trying to change undefined INI file"); }

}  // namespace

void F_IniOpenFromString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // A string value without text counts as the empty text; other kinds give their text form.
  Ini_OpenFromString(Code_GetArgString(args, 0));
}

void F_IniOpen(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Ini_Open(Code_GetArgString(args, 0)); }

void F_IniClose(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  // The returned text belongs to this function and may be null, in which case the script gets "".
  // It is freed only after Code_SetString has read it.
  char* text = Ini_Close();
  Code_SetString(result, text != nullptr ? text : "");
  if (text != nullptr) QV_FREE(text);
}

void F_IniReadString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForReading();
  // Without an open ini the result is left as the caller set it; the script's default is not used.
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  // The default applies only when the key is not found. A key that exists without a value gives
  // the empty text.
  if (IniKey* found = ini->FindKey(section, key))
    Code_SetString(result, found->value != nullptr ? found->value : "");
  else
    Code_SetString(result, Code_GetArgString(args, 2));
}

void F_IniReadReal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  // The stored text goes through atof: "12.5abc" reads as 12.5, and "abc" as 0 rather than the
  // default, which is again kept for a missing key.
  if (IniKey* found = ini->FindKey(section, key))
    SetReal(result, found->value != nullptr ? std::atof(found->value) : 0.0);
  else
    SetReal(result, Code_GetArgReal(args, 2));
}

void F_IniWriteString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForWriting();
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  const char* value = Code_GetArgString(args, 2);
  ini->WriteString(section, key, value);
}

void F_IniWriteReal(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForWriting();
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  // "%f" of the largest doubles runs to 317 characters.
  char text[400];
  // The longest case is a minus sign, 309 digits, the point and 6 decimals, 317 in all, so the
  // buffer has room for the ending zero too. Six decimals are all that is kept: 0.1 is stored as
  // "0.100000" and 0.0000001 as "0.000000", which reads back as 0.
  std::snprintf(text, sizeof(text), "%f", Code_GetArgReal(args, 2));
  ini->WriteString(section, key, text);
}

void F_IniKeyExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  // Only the key's presence counts, so one with a null value still gives 1.
  SetReal(result, ini->FindKey(section, key) != nullptr ? 1.0 : 0.0);
}

void F_IniSectionExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForReading();
  if (ini == nullptr) return;
  SetReal(result, ini->FindSection(Code_GetArgString(args, 0)) != nullptr ? 1.0 : 0.0);
}

// Neither deletion builtin names its result parameter, so a script cannot learn from the call
// whether anything was removed.
void F_IniKeyDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForChanging();
  if (ini == nullptr) return;
  const char* section = Code_GetArgString(args, 0);
  const char* key = Code_GetArgString(args, 1);
  ini->DeleteKey(section, key);
}

void F_IniSectionDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  IniFile* ini = ForChanging();
  if (ini == nullptr) return;
  ini->DeleteSection(Code_GetArgString(args, 0));
}

// Each count matches the arguments its handler reads, and the handlers do not check it again:
// ini_read_real reads args 0 to 2, the last being the default, and so registers 3.
void InitIniFunctions() {
  Function_Add("ini_open_from_string", F_IniOpenFromString, 1, true);
  Function_Add("ini_open", F_IniOpen, 1, true);
  Function_Add("ini_close", F_IniClose, 0, true);
  Function_Add("ini_read_string", F_IniReadString, 3, true);
  Function_Add("ini_read_real", F_IniReadReal, 3, true);
  Function_Add("ini_write_string", F_IniWriteString, 3, true);
  Function_Add("ini_write_real", F_IniWriteReal, 3, true);
  Function_Add("ini_key_exists", F_IniKeyExists, 2, true);
  Function_Add("ini_section_exists", F_IniSectionExists, 1, true);
  Function_Add("ini_key_delete", F_IniKeyDelete, 2, true);
  Function_Add("ini_section_delete", F_IniSectionDelete, 1, true);
}
