// Extension_DLL: functions of native libraries defined at run time, their table, calls that
// marshal script values by the recorded signature, and unloading.
//
// Libraries load only from the game's own folder: a name is resolved inside the bundle folder and
// refused when it points anywhere else, so a script cannot make the runner run code from an
// arbitrary path.
#pragma once
#include <cstdint>
#include <string>

#include "core/Value.h"
#include "library/Function_Extension.h"  // the argument limits and types

class CInstance;
class IniFile;

// How a definition's export was found: under its plain (extern "C") name, or under the mangled
// name of a function of that name with the builtin routines' signature (then called as one).
constexpr int32_t kDLLExportPlain = 0;
constexpr int32_t kDLLExportBuiltin = 2;

// Defines a function: loads the library (reusing a loaded one), finds the export (plain name, then
// the builtin-signature name) and records the signature. A plain export whose name contains
// "RegisterCallbacks" is called at once, on every definition, with Async_PostEvent,
// DsMap_CreateFromPairs, DsMap_AddReal and DsMap_AddString. A library that does not load is reported
// with the loader's reason and what its file shows. Returns the function's index, or -1 (with a console message) when the signature is
// not allowed, the library does not load or has no such export. callType plays no part.
int32_t DLL_Define(const char* library, const char* function, int32_t callType, int32_t argc,
                   const int32_t* types, bool resultIsText);
// Loads the library of that name from the game folder (see DLL_Define); with reuse a library
// already loaded from the same path is handed back. path (when given) gets the resolved path.
// Null, with the failure and the file's diagnosis on the output console, when it does not load.
void* DLL_Load(const char* library, const char* function, bool reuse, std::string* path);
// The export of that name: the plain name (decoration kDLLExportPlain), then the builtin-signature
// name (kDLLExportBuiltin). Null when neither exists; with types (argc of them) that is reported.
void* DLL_FindFunction(void* handle, const std::string& path, const char* name, int32_t* decoration, int32_t argc,
                       const int32_t* types);
// A library's initialise entry, TdExtensionInitialise(const TdRunnerInterface*, unsigned long) under
// its C name or its C++ name (one mangled name whatever the result type), defined like any other
// function but without a message when the library has none. The record's index (entry gets the
// address), or -1.
constexpr const char* kDLLInitialiseName = "TdExtensionInitialise";
constexpr const char* kDLLInitialiseMangledName = "_Z21TdExtensionInitialisePK17TdRunnerInterfacem";
int32_t DLL_DefineInitialise(const char* library, void** entry);
// Loads the library afresh (the handle is not recorded) and calls its plain export function with
// the text as its one argument: 0, or -1 when the library does not load or has no such export.
int32_t DLL_CallInitFunction(const char* library, const char* function, const char* argument);
// The first library of the '|'-separated list that exists in the save area or the game folder gets
// its function called with the argument (DLL_CallInitFunction); when none exists the debug console
// says which were tried.
void Extension_CallPreGraphicsInit(const char* list, const char* function, const char* argument);
// For each section of "options.ini" with a "PreGraphicsInitFile" key, in file order: that list,
// "PreGraphicsInitialisation" and the section's "PreGraphicsInitArg" (empty when absent).
void Extension_PreGraphicsInit(IniFile& ini);
// Calls function id with the arguments: numbers pass as doubles, texts as pointers to the script
// string's UTF-8 (valid during the call; "" for a value that is no text). A builtin-signature
// export gets the result, self, other and the arguments as they are. The result becomes a number or a string; the number 0
// when the id has no function, its library was freed or the argument count differs.
void Extension_CallDLL(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// Unloads the library of that name (once) and clears the handle of every function that used it.
void DLL_Free(const char* library);
// Unloads everything and forgets every definition (shut-down and tests).
void DLL_FreeAll();
int32_t DLL_Count();
// The export kind of function id (-1 for no function).
int32_t DLL_Decoration(int32_t id);
// How many times a library that did not load was inspected (once per path in a row).
int32_t DLL_DiagnosisCount();
// With calls off (the command line's "-ext") every call gives the number 0 without calling.
void DLL_SetCallsOff(bool off);
