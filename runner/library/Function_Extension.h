// Function_Extension: the extension_* builtins over the game's extension packages and their
// options, the external_* builtins over native functions, the option look-ups by name that native
// extensions are handed, and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Native functions: at most this many arguments; more than kDLLMaxMixedArguments must all be
// numbers. Argument and result types of a definition.
constexpr int32_t kDLLMaxArguments = 16;
constexpr int32_t kDLLMaxMixedArguments = 4;
constexpr int32_t kDLLTypeNumber = 0;
constexpr int32_t kDLLTypeText = 1;

class CInstance;

// Option types of a package.
constexpr int32_t kExtensionOptionBool = 0;
constexpr int32_t kExtensionOptionReal = 1;
constexpr int32_t kExtensionOptionString = 2;

struct ExtensionOption {
  const char* name;
  int32_t type;
  const char* base64Value;  // the stored text, base64
};

// What the builtins need of the extension packages of the game data. The extension loader fills
// this when it lands; until then the game has no packages.
struct ExtensionNeighbours {
  // Extension_Find: the package of exactly that name (case-sensitive, first in order), else -1.
  int32_t (*find)(const char* name);
  const char* (*version)(int32_t package);
  int32_t (*optionCount)(int32_t package);
  // Option i of the package in stored order; false outside the list.
  bool (*option)(int32_t package, int32_t index, ExtensionOption* out);
  // The native functions (the extension loader's DLL_Define, Extension_CallDLL and DLL_Free):
  // without the loader nothing defines (-1), a call gives 0 and a free does nothing.
  int32_t (*defineFunction)(const char* library, const char* function, int32_t callType, int32_t argc,
                            const int32_t* types, bool resultIsText);
  void (*callFunction)(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
  void (*freeLibrary)(const char* library);
};
extern ExtensionNeighbours g_ExtensionNeighbours;
const ExtensionNeighbours& ExtensionNeighbours_Defaults();

// The value of an option: a bool that is true exactly for the decoded text "True", a real parsed
// as a 32-bit float, or a string; undefined for a missing package or option. out is raw storage.
void Extension_GetOptionValue(RValue* out, int32_t package, const char* optionName);
void Extension_GetOptionValueByName(RValue* out, const char* extension, const char* optionName);
double Extension_GetOptionReal(const char* extension, const char* optionName);
// The option's text form, valid until the current frame ends.
const char* Extension_GetOptionString(const char* extension, const char* optionName);

// Registers extension_exists, extension_get_version, extension_get_options,
// extension_get_option_count, extension_get_option_names, extension_get_option_value,
// external_define, external_call and external_free, in that order.
void InitExtensionFunctions();
