// Function_File: the script builtins of the file layer (text and binary files, folders, file search,
// file names, parameters, environment, ini files) and their registrars.
//
// Every routine has the builtin signature (result, self, other, argument count, arguments); the
// result arrives undefined. Numeric results are reals; failures give -1 or leave the result
// undefined, with the diagnostics on the debug console, and misuse of a slot or of the current
// ini raises a runtime error.
#pragma once
#include <cstdint>

#include "core/Value.h"

class CInstance;

#define QV_FILE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- binary files ----
QV_FILE_BUILTIN(F_FileBinOpen);
QV_FILE_BUILTIN(F_FileBinRewrite);
QV_FILE_BUILTIN(F_FileBinClose);
QV_FILE_BUILTIN(F_FileBinPosition);
QV_FILE_BUILTIN(F_FileBinSize);
QV_FILE_BUILTIN(F_FileBinSeek);
QV_FILE_BUILTIN(F_FileBinReadByte);
QV_FILE_BUILTIN(F_FileBinWriteByte);

// ---- text files ----
QV_FILE_BUILTIN(F_FileTextOpenFromString);
QV_FILE_BUILTIN(F_FileTextOpenRead);
QV_FILE_BUILTIN(F_FileTextOpenWrite);
QV_FILE_BUILTIN(F_FileTextOpenAppend);
QV_FILE_BUILTIN(F_FileTextClose);
QV_FILE_BUILTIN(F_FileTextReadString);
QV_FILE_BUILTIN(F_FileTextReadReal);
QV_FILE_BUILTIN(F_FileTextReadln);
QV_FILE_BUILTIN(F_FileTextEof);
QV_FILE_BUILTIN(F_FileTextEoln);
QV_FILE_BUILTIN(F_FileTextWriteString);
QV_FILE_BUILTIN(F_FileTextWriteReal);
QV_FILE_BUILTIN(F_FileTextWriteln);

// ---- whole files ----
QV_FILE_BUILTIN(F_FileExists);
QV_FILE_BUILTIN(F_FileDelete);
QV_FILE_BUILTIN(F_FileRename);
QV_FILE_BUILTIN(F_FileCopy);

// ---- folders, search, file names, parameters, environment ----
QV_FILE_BUILTIN(F_DirectoryExists);
QV_FILE_BUILTIN(F_DirectoryCreate);
QV_FILE_BUILTIN(F_DirectoryDestroy);
QV_FILE_BUILTIN(F_FileFindFirst);
QV_FILE_BUILTIN(F_FileFindNext);
QV_FILE_BUILTIN(F_FileFindClose);
QV_FILE_BUILTIN(F_FileAttributes);
QV_FILE_BUILTIN(F_FilenameName);
QV_FILE_BUILTIN(F_FilenamePath);
QV_FILE_BUILTIN(F_FilenameDir);
QV_FILE_BUILTIN(F_FilenameDrive);
QV_FILE_BUILTIN(F_FilenameExt);
QV_FILE_BUILTIN(F_FilenameChangeExt);
QV_FILE_BUILTIN(F_ParameterCount);
QV_FILE_BUILTIN(F_ParameterString);
QV_FILE_BUILTIN(F_EnvironmentGetVariable);

// ---- ini files (the one current ini) ----
QV_FILE_BUILTIN(F_IniOpenFromString);
QV_FILE_BUILTIN(F_IniOpen);
QV_FILE_BUILTIN(F_IniClose);
QV_FILE_BUILTIN(F_IniReadString);
QV_FILE_BUILTIN(F_IniReadReal);
QV_FILE_BUILTIN(F_IniWriteString);
QV_FILE_BUILTIN(F_IniWriteReal);
QV_FILE_BUILTIN(F_IniKeyExists);
QV_FILE_BUILTIN(F_IniSectionExists);
QV_FILE_BUILTIN(F_IniKeyDelete);
QV_FILE_BUILTIN(F_IniSectionDelete);

#undef QV_FILE_BUILTIN

// The registrar of the "File.." group that start-up calls: empties both file slot tables, registers
// the file builtins, then runs InitDirectoryFunctions and InitIniFunctions, so the whole group keeps
// its fixed order. Start-up calls this one only.
void InitFileFunctions();
// Folder, search, file-name, parameter and environment builtins (called by InitFileFunctions).
void InitDirectoryFunctions();
// Ini builtins (called by InitFileFunctions).
void InitIniFunctions();
