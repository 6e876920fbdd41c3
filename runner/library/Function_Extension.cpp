// Function_Extension: extension package queries, option values and the external_* builtins.
#include "library/Function_Extension.h"

#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Code_Scratch.h"
#include "core/JS_Property.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

// external_define's fixed arguments before the n argument types.
constexpr int32_t kDefineFixedArguments = 5;

// These seven functions fill the default table and behave as a game without packages. The -1 here
// is what the query builtins test for, so they answer undefined, or 0 for the existence test.
int32_t NoPackage(const char*) { return -1; }
const char* NoVersion(int32_t) { return nullptr; }
int32_t NoOptions(int32_t) { return 0; }
// False at index 0 already ends the option loops before their first turn, so the unfilled option
// is not read.
bool NoOption(int32_t, int32_t, ExtensionOption*) { return false; }
int32_t NoDefine(const char*, const char*, int32_t, int32_t, const int32_t*, bool) { return -1; }
// A call must still leave a value in result, so it writes 0. An id of -1 from NoDefine does not
// get this far, as CallExternal answers -1 for negative ids.
void NoCall(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) { SetReal(result, 0.0); }
void NoFree(const char*) {}

std::string DecodeBase64(const char* text) {
  if (text == nullptr) return std::string();
  const int32_t size = Base64_DecodedSize(text);
  // Covers empty text and a size that signals failure; both decode to an empty string.
  if (size <= 0) return std::string();
  // One byte of room beyond the decoded size, matched by the size + 1 given to the decoder as its
  // limit.
  std::vector<char> bytes(static_cast<size_t>(size) + 1);
  const int32_t n = Base64_Decode(text, size + 1, bytes.data(), true);
  // The string is built from the decoder's count, not from a terminator. A negative count is
  // turned into 0 first, since as a size_t it would become a huge length.
  return std::string(bytes.data(), static_cast<size_t>(n > 0 ? n : 0));
}

// The leading number of the text as strtof reads it in the C locale ('.' is the decimal point
// whatever the process's locale says); 0 when it has none.
float ParseFloat(const std::string& text) {
  // Created on the first call and kept for the life of the process, so later calls reuse it. If
  // creation fails, plain strtof is used and follows the process's locale.
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return c != static_cast<locale_t>(nullptr) ? strtof_l(text.c_str(), nullptr, c) : std::strtof(text.c_str(), nullptr);
}

// Writes out without releasing anything it held, so out must be raw storage or hold nothing that
// needs freeing.
void OptionValue(RValue* out, const ExtensionOption& option) {
  const std::string text = DecodeBase64(option.base64Value);
  switch (option.type) {
    case kExtensionOptionBool:
      // The comparison is exact and case-sensitive: "true" and "1" both give false.
      RValue_InitBool(out, text == "True");
      break;
    case kExtensionOptionReal:
      // Parsing as float first limits the precision: "0.1" comes back as about 0.100000001 once
      // widened to double.
      RValue_InitReal(out, static_cast<double>(ParseFloat(text)));
      break;
    case kExtensionOptionString:
      Code_InitString(out, text.c_str());
      break;
    default:
      RValue_InitUndefined(out);
      break;
  }
}

// The builtin's one argument, or the count error that names it.
bool OneArgument(int32_t argc, const char* name) {
  if (argc == 1) return true;
  Code_ReportError("%s() - requires one argument to be passed in", name);
  return false;
}

// Gives the package index, or a negative number when no package has that name; each caller tests
// the sign or passes it on to code that does.
int32_t PackageArg(RValue* args) { return g_ExtensionNeighbours.find(Code_GetArgString(args, 0)); }

void F_ExtensionExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Set first so that the return after a count error leaves undefined; the other queries below do
  // the same.
  SetUndefined(result);
  if (!OneArgument(argc, "extension_exists")) return;
  SetReal(result, PackageArg(args) >= 0 ? 1.0 : 0.0);
}
void F_ExtensionGetVersion(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  if (!OneArgument(argc, "extension_get_version")) return;
  const int32_t package = PackageArg(args);
  if (package < 0) return;
  const char* version = g_ExtensionNeighbours.version(package);
  // A package without a version text gives an empty string, which a script can tell from the
  // undefined given for a missing package.
  Code_SetString(result, version != nullptr ? version : "");
}
void F_ExtensionGetOptions(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  if (!OneArgument(argc, "extension_get_options")) return;
  const int32_t package = PackageArg(args);
  if (package < 0) return;
  JS_NewObject(result);
  TdObjectBase* s = result->pObj;
  ExtensionOption option;
  // Runs until option returns false instead of asking for the count, so the properties are added
  // in stored order.
  for (int32_t i = 0; g_ExtensionNeighbours.option(package, i, &option); ++i) {
    RValue value;
    OptionValue(&value, option);
    s->AddValue(option.name, &value, kPropAll);
    // Drops this turn's own reference once the object has been given the value; without it each
    // string option would leak.
    RValue_FreeIfManaged(&value);
  }
}
void F_ExtensionGetOptionCount(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  if (!OneArgument(argc, "extension_get_option_count")) return;
  const int32_t package = PackageArg(args);
  if (package >= 0) SetReal(result, g_ExtensionNeighbours.optionCount(package));
}
void F_ExtensionGetOptionNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  if (!OneArgument(argc, "extension_get_option_names")) return;
  const int32_t package = PackageArg(args);
  if (package < 0) return;
  // Only pointers are gathered in this pass. Knowing the total lets the array grow once, and the
  // texts are set into its items afterwards.
  std::vector<const char*> names;
  ExtensionOption option;
  for (int32_t i = 0; g_ExtensionNeighbours.option(package, i, &option); ++i) names.push_back(option.name);
  RValue_MakeArray(result);
  result->pRefArray->Grow(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i)
    Code_SetString(result->pRefArray->GetItem(static_cast<int32_t>(i)), names[i] != nullptr ? names[i] : "");
}
void F_ExtensionGetOptionValue(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  if (argc != 2) {
    Code_ReportError("extension_get_option_value() - requires two arguments to be passed in");
    return;
  }
  const int32_t package = PackageArg(args);
  const char* optionName = Code_GetArgString(args, 1);
  // A negative package or null name needs no test here, because the callee answers undefined for
  // both.
  Extension_GetOptionValue(result, package, optionName);
}

void F_ExternalDefine(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The answer for each early return below; a successful definition replaces it with the id.
  SetReal(result, -1.0);
  // Argument 4 is read only when there are at least five arguments; otherwise n is -1 and the next
  // test fails on the count.
  const int32_t n = argc >= kDefineFixedArguments ? Code_GetArgInt32(args, 4) : -1;
  // The count must match exactly: n = 2 needs 7 arguments. Past this test n equals argc - 5, so it
  // cannot be negative.
  if (argc < kDefineFixedArguments || argc != n + kDefineFixedArguments) {
    Code_ReportError("Wrong number of arguments to external_define()");
    return;
  }
  // Must come before the types are stored, because the array below has just kDLLMaxArguments
  // entries.
  if (n > kDLLMaxArguments) {
    Code_ReportError("DLL functions can have at most 16 arguments");
    return;
  }
  int32_t types[kDLLMaxArguments] = {};
  // A type number other than kDLLTypeText is taken as a number rather than refused.
  for (int32_t i = 0; i < n; ++i)
    types[i] = Code_GetArgInt32(args, kDefineFixedArguments + i) == kDLLTypeText ? kDLLTypeText : kDLLTypeNumber;
  // Four arguments may mix text and numbers; with five or more, a single text type refuses the
  // definition.
  if (n > kDLLMaxMixedArguments)
    for (int32_t i = 0; i < n; ++i)
      if (types[i] != kDLLTypeNumber) {
        Code_ReportError("DLL functions with more than 4 arguments cannot have string arguments");
        return;
      }
  const char* library = Code_GetArgString(args, 0);
  const char* function = Code_GetArgString(args, 1);
  const int32_t callType = Code_GetArgInt32(args, 2);
  const bool resultIsText = Code_GetArgInt32(args, 3) == kDLLTypeText;
  const int32_t id = g_ExtensionNeighbours.defineFunction(library, function, callType, n, types, resultIsText);
  SetReal(result, id);
  if (id == -1) Code_ReportError("Error defining an external function.");
}

// Native function id called with the arguments after the id; a negative id gives -1.
void CallExternal(RValue* result, CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args) {
  if (id < 0) return SetReal(result, -1.0);
  // The id is not passed on: with argc 3 the native function gets two arguments, starting at
  // args[1].
  g_ExtensionNeighbours.callFunction(self, other, id, argc - 1, args + 1, result);
}

// An id of any other kind than a real, or none, read out of line: the usual call, a real id, then
// keeps nothing of its own around the native call.
[[gnu::noinline]] void CallExternalByAnyId(RValue* result, CInstance* self, CInstance* other, int32_t argc,
                                           RValue* args) {
  // With no arguments the id becomes -1, so CallExternal returns before it uses argc - 1 or args +
  // 1.
  CallExternal(result, self, other, argc > 0 ? Code_GetArgInt32Any(args, 0) : -1, argc, args);
}

void F_ExternalCall(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  if (argc > 0 && Code_ArgIsReal(args, 0))
    return CallExternal(result, self, other, Code_GetArgInt32(args, 0), argc, args);
  CallExternalByAnyId(result, self, other, argc, args);
}

void F_ExternalFree(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetUndefined(result);
  // The library is named by its text, so a missing or non-string argument is ignored without an
  // error.
  if (argc > 0 && RValue_GetKind(&args[0]) == kKindString) g_ExtensionNeighbours.freeLibrary(RValue_GetStringText(&args[0]));
}

}  // namespace

// This is a copy of the defaults, so entries replaced here leave ExtensionNeighbours_Defaults
// unchanged.
ExtensionNeighbours g_ExtensionNeighbours = ExtensionNeighbours_Defaults();

const ExtensionNeighbours& ExtensionNeighbours_Defaults() {
  // Built on the first call, which lets the initializer above use it. The entries are positional
  // and must stay in the order of the struct's members.
  static const ExtensionNeighbours defaults = {NoPackage, NoVersion, NoOptions, NoOption, NoDefine, NoCall, NoFree};
  return defaults;
}

void Extension_GetOptionValue(RValue* out, int32_t package, const char* optionName) {
  RValue_FreeIfManaged(out);
  RValue_InitUndefined(out);
  if (package < 0 || optionName == nullptr) return;
  ExtensionOption option;
  // The first option with this exact name wins and nameless ones are skipped. If none matches, out
  // stays undefined as set above.
  for (int32_t i = 0; g_ExtensionNeighbours.option(package, i, &option); ++i)
    if (option.name != nullptr && std::strcmp(option.name, optionName) == 0) {
      OptionValue(out, option);
      return;
    }
}

void Extension_GetOptionValueByName(RValue* out, const char* extension, const char* optionName) {
  // Needed before the call below, which first frees what out holds; raw storage would otherwise be
  // freed as if it held a value.
  RValue_InitUndefined(out);
  // A null extension name becomes -1 here and is not passed to find.
  Extension_GetOptionValue(out, extension != nullptr ? g_ExtensionNeighbours.find(extension) : -1, optionName);
}

double Extension_GetOptionReal(const char* extension, const char* optionName) {
  RValue value;
  Extension_GetOptionValueByName(&value, extension, optionName);
  const double payload = value.val;  // meaningful for a real option
  RValue_FreeIfManaged(&value);
  return payload;
}

const char* Extension_GetOptionString(const char* extension, const char* optionName) {
  RValue value;
  Extension_GetOptionValueByName(&value, extension, optionName);
  // The single value is read as a one-element argument list. The text must be copied before the
  // value is freed below.
  const char* text = Code_GetArgString(&value, 0);
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(ScratchMemory_Alloc(n + 1));  // the value's own text dies with it
  // Copies n + 1 bytes so that the terminator goes along.
  std::memcpy(copy, text, n + 1);
  RValue_FreeIfManaged(&value);
  return copy;
}

void InitExtensionFunctions() {
  Function_Add("extension_exists", F_ExtensionExists, 1, true);
  Function_Add("extension_get_version", F_ExtensionGetVersion, 1, true);
  Function_Add("extension_get_options", F_ExtensionGetOptions, 1, true);
  Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1, true);
  Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1, true);
  Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2, true);
  // The argument count varies, five plus one for each type, so no fixed number fits and
  // F_ExternalDefine checks it.
  Function_Add("external_define", F_ExternalDefine, -1, true);
  Function_Add("external_call", F_ExternalCall, -1, true);
  Function_Add("external_free", F_ExternalFree, -1, true);
}
