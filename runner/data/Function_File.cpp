// Function_File: text and binary file builtins, whole-file builtins and the registrar of the file group.
#include "core/Builtin_Results.h"
#include "data/Function_File.h"
#include "data/Function_Http.h"
#include "data/Zip_Archive.h"
#include "data/Zip_Extract.h"
#include "data/Support_CSV.h"

#include <string>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "data/File_Slots.h"

namespace {

using builtins::SetReal;

// The slot functions return temporaries, which live until the whole call expression ends.
// Code_SetString must therefore not hold on to this pointer.
void SetText(RValue* result, const std::string& text) { Code_SetString(result, text.c_str()); }

// The slot functions hand back the text of an error that must be raised; the result is set
// first so that a suppressed error still leaves the documented fallback.
void RaiseIf(const char* error) {
  // Null means that nothing went wrong. Callers must start their `error` local at null, since the
  // slot functions store a text only on failure and an unset pointer would be reported as an
  // error.
  if (error != nullptr) Code_ReportText(error);
}

// Text and binary files have separate slot tables, so the same number can be open in both at once.
// Slot 1 from file_bin_open and slot 1 from file_text_open_read are different files, and only the
// builtin called decides which table is meant.
int32_t Slot(const RValue* args) { return Code_GetArgInt32(args, 0); }

}  // namespace

// ---- binary files ----

void F_FileBinOpen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = Code_GetArgString(args, 0);
  // The mode is passed on unchecked: 0 reads, 1 writes and any other number, such as 2 or 7, opens
  // for both.
  int32_t mode = Code_GetArgInt32(args, 1);
  const char* error = nullptr;
  // This is the pattern for the slot builtins that return a value: the result is stored first and
  // the error raised after it. Swapping the two would lose the fallback value when the error is
  // suppressed.
  SetReal(result, FileBin_Open(name, mode, &error));
  RaiseIf(error);
}

// Builtins without a value, like this one, leave `result` untouched, so the raised error is the
// only sign of failure the script gets.
void F_FileBinRewrite(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  FileBin_Rewrite(Slot(args), &error);
  RaiseIf(error);
}

void F_FileBinClose(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  FileBin_Close(Slot(args), &error);
  RaiseIf(error);
}

void F_FileBinPosition(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  // Positions and sizes are int32_t, so the largest that can be reported is 2147483647. A double
  // holds every int32_t exactly, so nothing is rounded on the way to the script.
  SetReal(result, FileBin_Position(Slot(args), &error));
  RaiseIf(error);
}

void F_FileBinSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileBin_Size(Slot(args), &error));
  RaiseIf(error);
}

void F_FileBinSeek(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Slot and position are read in separate statements to keep the conversions in script order;
  // inside one call C++ could evaluate them either way round. The write builtins do the same.
  int32_t slot = Slot(args);
  int32_t position = Code_GetArgInt32(args, 1);
  const char* error = nullptr;
  FileBin_Seek(slot, position, &error);
  RaiseIf(error);
}

void F_FileBinReadByte(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileBin_ReadByte(Slot(args), &error));
  RaiseIf(error);
}

void F_FileBinWriteByte(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  int32_t slot = Slot(args);
  // The full int32_t goes to FileBin_WriteByte with no range check here, so a script value of 300
  // arrives there as 300.
  int32_t value = Code_GetArgInt32(args, 1);
  const char* error = nullptr;
  FileBin_WriteByte(slot, value, &error);
  RaiseIf(error);
}

// ---- text files ----

void F_FileTextOpenFromString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Set before the type check so that the early return below still gives the script -1, the usual
  // answer of a failed open.
  SetReal(result, -1.0);
  // Only a real string is accepted, with no conversion from numbers. The code below reads
  // pRefString directly, which is valid only for a value of this kind.
  if (RValue_GetKind(&args[0]) != kKindString) {
    DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  // The string's bytes as stored: a text holding NUL bytes is read whole.
  const RefString* record = args[0].pRefString;
  const char* text = record != nullptr ? record->Text() : nullptr;
  // The length is taken only when there is text, so a null record or null text is opened as an
  // empty file: "" with length 0, not an error.
  int32_t length = text != nullptr ? record->Length() : 0;
  const char* error = nullptr;
  SetReal(result, FileText_OpenFromString(text != nullptr ? text : "", length, &error));
  RaiseIf(error);
}

void F_FileTextOpenRead(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileText_OpenRead(Code_GetArgString(args, 0), &error));
  RaiseIf(error);
}

void F_FileTextOpenWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  // The file gets a slot here, and its text must still be written back by file_text_close or, at
  // game end, by TextFiles_CloseAll. FileSlots_Reset would drop it unwritten.
  SetReal(result, FileText_OpenWrite(Code_GetArgString(args, 0), &error));
  RaiseIf(error);
}

void F_FileTextOpenAppend(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileText_OpenAppend(Code_GetArgString(args, 0), &error));
  RaiseIf(error);
}

void F_FileTextClose(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  // Text slots have their own close error text, so a text slot must not be sent to FileBin_Close,
  // which would look in the other table.
  FileText_Close(Slot(args), &error);
  RaiseIf(error);
}

void F_FileTextReadString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetText(result, FileText_ReadString(Slot(args), &error));
  RaiseIf(error);
}

void F_FileTextReadReal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileText_ReadReal(Slot(args), &error));
  RaiseIf(error);
}

void F_FileTextReadln(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetText(result, FileText_ReadLn(Slot(args), &error));
  RaiseIf(error);
}

void F_FileTextEof(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  // The slot function answers with a bool even when it fails, so the script always has a number to
  // test if the raised error is suppressed.
  SetReal(result, FileText_Eof(Slot(args), &error) ? 1.0 : 0.0);
  RaiseIf(error);
}

void F_FileTextEoln(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  SetReal(result, FileText_Eoln(Slot(args), &error) ? 1.0 : 0.0);
  RaiseIf(error);
}

void F_FileTextWriteString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  int32_t slot = Slot(args);
  const char* text = Code_GetArgString(args, 1);
  const char* error = nullptr;
  FileText_WriteString(slot, text, &error);
  RaiseIf(error);
}

void F_FileTextWriteReal(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  int32_t slot = Slot(args);
  // Fetched as a double, not through Code_GetArgInt32 as in file_bin_write_byte, so fractions
  // reach the slot function.
  double value = Code_GetArgReal(args, 1);
  const char* error = nullptr;
  FileText_WriteReal(slot, value, &error);
  RaiseIf(error);
}

void F_FileTextWriteln(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* error = nullptr;
  FileText_WriteLn(Slot(args), &error);
  RaiseIf(error);
}

// ---- whole files ----

void F_FileExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Looks more widely than file_delete and file_rename, which work on save-area files only. A file
  // outside the save area can therefore exist for this builtin and still give 0 from file_delete.
  SetReal(result, File_ExistsInAreas(Code_GetArgString(args, 0)) ? 1.0 : 0.0);
}

void F_FileDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, File_DeleteInSave(Code_GetArgString(args, 0)) ? 1.0 : 0.0);
}

void F_FileRename(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* from = Code_GetArgString(args, 0);
  const char* to = Code_GetArgString(args, 1);
  // Kept as an int because there are three outcomes: 1, 0 and -1. As a bool, -1 would turn into
  // true and pass for a successful rename.
  int renamed = File_RenameInSave(from, to);
  // An old file outside the save area leaves the result undefined.
  if (renamed >= 0) SetReal(result, renamed);
}

void F_FileCopy(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* from = Code_GetArgString(args, 0);
  const char* to = Code_GetArgString(args, 1);
  // Success is 0 and failure -1, the reverse of the truth values used by file_exists and
  // file_delete. A script must compare with 0 and not test the result as a condition.
  SetReal(result, File_CopyToSave(from, to));
}

// ---- registrar ----

void InitFileFunctions() {
  // Belongs to start-up only. Running it again while files are open would empty both tables and
  // lose text that has not been written back.
  FileSlots_Reset();
  Function_Add("file_bin_open", F_FileBinOpen, 2, true);
  Function_Add("file_bin_rewrite", F_FileBinRewrite, 1, true);
  Function_Add("file_bin_close", F_FileBinClose, 1, true);
  Function_Add("file_bin_position", F_FileBinPosition, 1, true);
  Function_Add("file_bin_size", F_FileBinSize, 1, true);
  Function_Add("file_bin_seek", F_FileBinSeek, 2, true);
  Function_Add("file_bin_read_byte", F_FileBinReadByte, 1, true);
  Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2, true);
  Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1, true);
  Function_Add("file_text_open_read", F_FileTextOpenRead, 1, true);
  Function_Add("file_text_open_write", F_FileTextOpenWrite, 1, true);
  Function_Add("file_text_open_append", F_FileTextOpenAppend, 1, true);
  Function_Add("file_text_close", F_FileTextClose, 1, true);
  Function_Add("file_text_read_string", F_FileTextReadString, 1, true);
  Function_Add("file_text_read_real", F_FileTextReadReal, 1, true);
  Function_Add("file_text_readln", F_FileTextReadln, 1, true);
  Function_Add("file_text_eof", F_FileTextEof, 1, true);
  Function_Add("file_text_eoln", F_FileTextEoln, 1, true);
  Function_Add("file_text_write_string", F_FileTextWriteString, 2, true);
  Function_Add("file_text_write_real", F_FileTextWriteReal, 2, true);
  Function_Add("file_text_writeln", F_FileTextWriteln, 1, true);
  Function_Add("file_exists", F_FileExists, 1, true);
  Function_Add("file_delete", F_FileDelete, 1, true);
  Function_Add("file_rename", F_FileRename, 2, true);
  Function_Add("file_copy", F_FileCopy, 2, true);
  // The sub-registrars run at this point to keep the group's fixed registration order. Start-up
  // calls only InitFileFunctions, so removing one of these calls would leave its builtins
  // unregistered.
  InitDirectoryFunctions();
  InitIniFunctions();
  InitHttpFunctions();
  InitZipUnzipFunctions();
  InitZipArchiveFunctions();
  // Comes after the sub-registrars and so is the last entry of the group; a new builtin added
  // above it shifts its place in the order.
  Function_Add("load_csv", F_LoadCSV, 1, true);
}
