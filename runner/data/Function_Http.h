// Function_Http: the HTTP builtins and their result maps, and the JSON builtins of the file group,
// whose converters live with the data-structure library (it fills g_JsonBuiltins).
#pragma once
#include <cstdint>

#include "core/Value.h"
#include "data/Http_Request.h"

class CInstance;
using JsonBuiltin = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
struct JsonBuiltins {
  JsonBuiltin encode, decode, stringify, parse;
};
// Until the data-structure registrar ran, every entry leaves the result undefined.
extern JsonBuiltins g_JsonBuiltins;
const JsonBuiltins& JsonBuiltins_Defaults();

// Registers the HTTP and JSON builtins in their group order (called by the file registrar).
void InitHttpFunctions();

// http_request (url, method, header map, body: the four arguments at args) with limits of the
// caller's own, for the runner's compiled clients that send credentials; the request id, or -1
// when no request was made.
int32_t Http_RequestLimited(RValue* args, const HttpRequestLimits& limits);
