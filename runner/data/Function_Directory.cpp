// Function_Directory: folder, file-search, file-name, command-line parameter and environment builtins.
#include <cstdint>
#include <string>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "data/File_Directory.h"
#include "data/Function_File.h"
#include "data/Support.h"
#include "data/Support_FileM.h"

namespace {

using builtins::SetReal;

// Used for helpers that return a std::string. The c_str() pointer lasts only as long as `text`, so
// Code_SetString must be finished with it by the time it returns.
void SetText(RValue* result, const std::string& text) { Code_SetString(result, text.c_str()); }

// Takes a memory-manager string from the name utilities; null gives the empty string.
void SetOwnedText(RValue* result, char* text) {
  // The result is set before the buffer is released, because Code_SetString reads from that same
  // buffer. The empty literal did not come from the memory manager, which is why the free below is
  // skipped for null.
  Code_SetString(result, text != nullptr ? text : "");
  if (text != nullptr) QV_FREE(text);
}

// A string value that carries no text at all (as opposed to the empty text).
bool IsTextless(const RValue* arg) { return RValue_GetKind(arg) == kKindString && RValue_StringText(arg) == nullptr; }

}  // namespace

// ---- folders ----

void F_DirectoryExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Script results are numbers, so the bool is turned into 1.0 or 0.0 here. The create builtin
  // below follows the same convention.
  SetReal(result, Directory_ExistsInAreas(Code_GetArgString(args, 0)) ? 1.0 : 0.0);
}

void F_DirectoryCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, Directory_CreateInSave(Code_GetArgString(args, 0)) ? 1.0 : 0.0);
}

// Gives the script no outcome: `result` is left unnamed and stays undefined, as it arrived,
// whether or not the folder was removed.
void F_DirectoryDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  Directory_DestroyInSave(Code_GetArgString(args, 0));
}

// ---- file search ----

void F_FileFindFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* pattern = Code_GetArgString(args, 0);
  // The cast keeps the bit pattern, so a script mask of -1 becomes 0xFFFFFFFF with every attribute
  // bit set.
  uint32_t mask = static_cast<uint32_t>(Code_GetArgInt32(args, 1));
  SetText(result, FileFind_First(pattern, mask));
}

// Takes no arguments, so the pattern and mask must already be held behind the FileFind_ functions
// from file_find_first. With no handle to tell searches apart, a script can step through just one
// current search.
void F_FileFindNext(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetText(result, FileFind_Next()); }

void F_FileFindClose(RValue*, CInstance*, CInstance*, int32_t, RValue*) { FileFind_Close(); }

void F_FileAttributes(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = Code_GetArgString(args, 0);
  uint32_t mask = static_cast<uint32_t>(Code_GetArgInt32(args, 1));
  // Only the attribute bits that are also in the mask survive, and they come back as a number
  // rather than a yes or no. Attributes 3 with mask 1 give 1.0; attributes 2 with mask 1 give 0.0.
  SetReal(result, File_GetAttributes(name) & mask);
}

// ---- file names ----

void F_FilenameName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Filename_GetName hands over a memory-manager string, so it must go through SetOwnedText, which
  // frees it. SetText would leak it.
  SetOwnedText(result, Filename_GetName(Code_GetArgString(args, 0)));
}

void F_FilenamePath(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // This test must come before Code_GetArgString. It catches only a string value with a null text
  // pointer; the empty text "" passes and is handled as an ordinary path. On a match the result
  // stays undefined.
  if (IsTextless(&args[0])) {
    Code_ReportText("null string passed to filename_path");
    return;
  }
  SetText(result, Filename_Path(Code_GetArgString(args, 0)));
}

void F_FilenameDir(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Same guard as in filename_path, with its own message so that the report names the right
  // builtin.
  if (IsTextless(&args[0])) {
    Code_ReportText("null string passed to filename_dir");
    return;
  }
  SetText(result, Filename_Dir(Code_GetArgString(args, 0)));
}

void F_FilenameDrive(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetOwnedText(result, Filename_GetDrive(Code_GetArgString(args, 0)));
}

void F_FilenameExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetOwnedText(result, Filename_GetExtension(Code_GetArgString(args, 0)));
}

// Both arguments are fetched into locals first, which fixes their order: C++ does not define the
// order in which the arguments of one call are evaluated.
void F_FilenameChangeExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* path = Code_GetArgString(args, 0);
  const char* extension = Code_GetArgString(args, 1);
  SetText(result, Filename_ChangeExt(path, extension));
}

// ---- parameters and environment ----

void F_ParameterCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, CommandLine_ParamCount());
}

// The index goes to CommandLine_GetParam without a range check here. A null answer becomes the
// empty string through SetOwnedText.
void F_ParameterString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetOwnedText(result, CommandLine_GetParam(Code_GetArgInt32(args, 0)));
}

// The value arrives as a std::string, so unlike parameter_string there is nothing to free.
void F_EnvironmentGetVariable(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetText(result, Environment_GetVariable(Code_GetArgString(args, 0)));
}

// ---- registrar ----

void InitDirectoryFunctions() {
  // The number in each entry is the argument count. The handlers ignore argc and index `args`
  // directly, so the count must cover the highest index read: file_find_first reads args[0] and
  // args[1] and is registered with 2.
  Function_Add("directory_exists", F_DirectoryExists, 1, true);
  Function_Add("directory_create", F_DirectoryCreate, 1, true);
  Function_Add("directory_destroy", F_DirectoryDestroy, 1, true);
  Function_Add("file_find_first", F_FileFindFirst, 2, true);
  Function_Add("file_find_next", F_FileFindNext, 0, true);
  Function_Add("file_find_close", F_FileFindClose, 0, true);
  Function_Add("file_attributes", F_FileAttributes, 2, true);
  Function_Add("filename_name", F_FilenameName, 1, true);
  Function_Add("filename_path", F_FilenamePath, 1, true);
  Function_Add("filename_dir", F_FilenameDir, 1, true);
  Function_Add("filename_drive", F_FilenameDrive, 1, true);
  Function_Add("filename_ext", F_FilenameExt, 1, true);
  Function_Add("filename_change_ext", F_FilenameChangeExt, 2, true);
  Function_Add("parameter_count", F_ParameterCount, 0, true);
  Function_Add("parameter_string", F_ParameterString, 1, true);
  Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1, true);
}
