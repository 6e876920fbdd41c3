// Function_Http: http_get, http_get_file, http_post_string, http_request and their results.
#include "data/Function_Http.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/Buffer_Manager.h"
#include "data/LoadSave.h"

namespace {

// Stands in for all four converters, so a call through the table gives undefined, not a jump
// through a null pointer.
void NoJson(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { builtins::SetUndefined(result); }
const JsonBuiltins kNoJson = {NoJson, NoJson, NoJson, NoJson};

bool SchemeAllowed(const char* url) {
  return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// An unchecked downcast: it holds only as long as each context handed to these callbacks really is
// an HTTP_REQ_CONTEXT_FULL.
HTTP_REQ_CONTEXT_FULL* Full(HTTP_REQ_CONTEXT* r) { return static_cast<HTTP_REQ_CONTEXT_FULL*>(r); }

// A request that failed (no response, refused, cut short) never reads as a success.
bool Failed(HTTP_REQ_CONTEXT* r) { return Full(r)->m_failed; }

// Builds the part of the async map that the three result callbacks share and returns its id; the
// caller then adds "result" and "status" itself.
int32_t CommonMap(HTTP_REQ_CONTEXT* r) {
  const int32_t map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addReal(map, "id", r->m_id);
  g_AsyncNeighbours.addString(map, "url", r->m_url != nullptr ? r->m_url : "");
  g_AsyncNeighbours.addReal(map, "http_status", r->m_httpStatus.load());
  g_AsyncNeighbours.addReal(map, "response_headers", r->m_responseHeaders);
  // A failed exchange also says why, as the "HttpError:" console line does ("<operation>: <why>").
  const char* error = Full(r)->m_errorText;
  if (Failed(r) && error != nullptr) {
    // Trimming works on a copy, which leaves the context's own text as it was: "get: timed out\n"
    // becomes "get: timed out" in the map.
    std::string text = error;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    g_AsyncNeighbours.addString(map, "error", text.c_str());
  }
  return map;
}

int32_t HttpResult_Text(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  *map = CommonMap(r);
  // The count is read before the body is taken out of the context, because the status below still
  // needs it.
  const int32_t received = r->m_received.load();
  // The body's block becomes the result text as it is: a large body is not copied again.
  int32_t length = 0;
  if (char* body = HttpContext_TakeBodyText(Full(r), &length))
    g_AsyncNeighbours.addStringOwned(*map, "result", body, length);
  else
    g_AsyncNeighbours.addString(*map, "result", "");
  // Status 0 needs at least one received byte and no failure. An exchange that went well with an
  // empty body therefore reports -1, and only "http_status" tells it from a failed one.
  g_AsyncNeighbours.addReal(*map, "status", received > 0 && !Failed(r) ? 0 : -1);
  // Any user pointer paired with this callback must come from MemoryManager; the requests in this
  // file pass null. Clearing m_user keeps the context from holding a freed pointer.
  MemoryManager::Free(user);
  r->m_user = nullptr;
  return kEventHttp;
}

// The file of http_get_file: written on the request's thread, as soon as the body is whole, so a
// large body holds up no frame.
struct FileTarget {
  char* name;  // the resolved path in the save area
  // Set by HttpFile_Write and read by HttpResult_File; it stays false when the write fails or does
  // not take place, which gives status -1.
  bool written = false;
};

void HttpFile_Write(HTTP_REQ_CONTEXT_FULL* r, void* user) {
  auto* target = static_cast<FileTarget*>(user);
  // The && keeps a failed request from touching the file. The received count is not tested, so a
  // successful empty reply is still handed on as a write of zero bytes.
  target->written = !r->m_failed && LoadSave_WriteSaveFile(target->name, r->m_data, r->m_received.load());
}

// Frees the name before the struct that holds it. The cleared m_user makes a second call return at
// once.
void HttpFile_Cleanup(HTTP_REQ_CONTEXT* r) {
  auto* target = static_cast<FileTarget*>(r->m_user);
  if (target == nullptr) return;
  MemoryManager::Free(target->name);
  delete target;
  r->m_user = nullptr;
}

int32_t HttpResult_File(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  *map = CommonMap(r);
  const auto* target = static_cast<const FileTarget*>(user);
  // Scripts get the resolved path here, not the name they passed. The target is only read;
  // HttpFile_Cleanup frees it, so it must run after this callback.
  g_AsyncNeighbours.addString(*map, "result", target->name);
  g_AsyncNeighbours.addReal(*map, "status", target->written ? 0 : -1);
  return kEventHttp;
}

int32_t HttpResult_Buffer(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  *map = CommonMap(r);
  // For this callback the user value is a buffer index stored in a pointer: it must be neither
  // dereferenced nor freed.
  const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
  const int32_t received = r->m_received.load();
  double position = -1;
  // The buffer is looked up again by index when the reply arrives; if there is none, the body is
  // dropped and "result" stays -1.
  if (IBuffer* b = Buffer_Get(index)) {
    if (received > 0)
      Buffer_CopyMemory(b, r->m_data, received, 0, received, b->m_Position, true, false, false);
    // With nothing received the position does not move, and "result" reports it unchanged.
    b->m_Position += received;
    position = b->m_Position;
    // Gives back the use that RequestFromArgs counted when it chose this buffer as the target.
    if (--b->m_InUse < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
  }
  g_AsyncNeighbours.addReal(*map, "result", position);
  // Both sizes are the bytes received, not the value of the reply's Content-Length header.
  g_AsyncNeighbours.addReal(*map, "contentLength", received);
  g_AsyncNeighbours.addReal(*map, "sizeDownloaded", received);
  g_AsyncNeighbours.addReal(*map, "status", received > 0 && !Failed(r) ? 0 : -1);
  return kEventHttp;
}

void F_HttpGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Http_SetReporting(true);
  const char* url = Code_GetArgString(args, 0);
  builtins::SetReal(result, SchemeAllowed(url) ? HttpGet(url, HttpResult_Text, nullptr, nullptr) : -1);
}

void F_HttpPostString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Http_SetReporting(true);
  const char* url = Code_GetArgString(args, 0);
  const char* body = Code_GetArgString(args, 1);
  builtins::SetReal(result, SchemeAllowed(url) ? HttpPost(url, body, HttpResult_Text, nullptr, nullptr) : -1);
}

void F_HttpGetFile(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  Http_SetReporting(true);
  const char* url = Code_GetArgString(args, 0);
  const char* name = Code_GetArgString(args, 1);
  // Set first, so that both early returns below leave -1 as the answer.
  builtins::SetReal(result, -1);
  if (!SchemeAllowed(url)) return;
  const std::string resolved = LoadSave_ResolvedSave(name);
  if (resolved.empty()) return;  // a name outside the save area gets no request
  // The folder is made before the request starts, since HttpFile_Write runs on the request's
  // thread and only writes the file.
  LoadSave_CreateFolderOf(resolved.c_str());
  auto* target = new FileTarget{String_Duplicate(resolved.c_str())};
  const int32_t id = HttpGet(url, HttpResult_File, HttpFile_Cleanup, target, HttpFile_Write);
  // A negative id means no request took over the target, so it is released here; otherwise
  // HttpFile_Cleanup owns that step.
  if (id < 0) {
    MemoryManager::Free(target->name);
    delete target;
  }
  builtins::SetReal(result, id);
}

struct HeaderText {
  std::string text;
  // -1 means the map had no Content-Length entry; 0 is a real value and cuts a buffer body to
  // nothing.
  int64_t announced = -1;
  bool noCookies = false;
};

bool HasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// Runs once per entry of the header map and collects into the HeaderText behind user. Entries
// whose key is not a string are still sent as headers, but are not compared with the special
// names.
void AddHeader(void* user, const char* name, bool nameIsString, const char* value) {
  auto* h = static_cast<HeaderText*>(user);
  // A line break would let a name or value start a header (or a body) of its own.
  if (HasLineBreak(name) || HasLineBreak(value)) {
    DebugConsole->Output("http_request: header %s refused: names and values may not hold line breaks\n", name);
    return;
  }
  if (nameIsString && strcasecmp(name, "Content-Length") == 0) {
    h->announced = std::atol(value);
    return;  // the length sent is always the body's
  }
  // The Cookie header itself is still appended below; the flag only travels on to HttpRequest.
  if (nameIsString && strcasecmp(name, "Cookie") == 0) h->noCookies = true;
  h->text += std::string(name) + ": " + value + "\r\n";
}

// The fourth argument decides the exchange: a string is the body, a buffer with data is the body,
// an empty buffer receives the reply, and anything else sends no body.
int32_t RequestFromArgs(RValue* args, const HttpRequestLimits& limits) {
  Http_SetReporting(true);
  const char* url = Code_GetArgString(args, 0);
  const char* method = Code_GetArgString(args, 1);
  HeaderText headers;
  g_AsyncNeighbours.forEachEntry(Code_GetArgInt32(args, 2), AddHeader, &headers);
  const void* body = nullptr;
  int32_t length = 0;
  HttpProcessCallback process = HttpResult_Text;
  void* user = nullptr;
  IBuffer* target = nullptr;
  if (RValue_GetKind(&args[3]) == kKindString && RValue_GetStringText(&args[3]) != nullptr) {
    body = RValue_GetStringText(&args[3]);
    // A string body ends at its first zero byte; binary data has to come in a buffer.
    length = static_cast<int32_t>(std::strlen(static_cast<const char*>(body)));
  } else if (IBuffer* b = Buffer_Get(Code_GetArgInt32(args, 3))) {
    if (b->m_UsedSize > 0) {
      body = b->m_pData;
      length = b->m_UsedSize;
      // Content-Length can shorten a buffer body but not lengthen it: with 100 used bytes, 40
      // sends 40 and 200 still sends 100.
      if (headers.announced >= 0 && headers.announced < length) length = static_cast<int32_t>(headers.announced);
    } else {
      target = b;
      process = HttpResult_Buffer;
      user = reinterpret_cast<void*>(static_cast<intptr_t>(Code_GetArgInt32(args, 3)));
    }
  }
  // Checked before the use count is raised, so a refused URL leaves the buffer's count alone.
  if (!SchemeAllowed(url)) return -1;
  if (target != nullptr) ++target->m_InUse;
  return HttpRequest(url, method != nullptr ? method : "GET", headers.text.c_str(), body, process, nullptr, user,
                     body != nullptr ? length : 0, headers.noCookies, limits);
}

void F_HttpRequest(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetReal(result, RequestFromArgs(args, {}));
}

void F_HttpGetRequestCrossorigin(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  Code_InitString(result, "");
}
void F_HttpSetRequestCrossorigin(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// The four wrappers read the table at each call, so converters filled in after registration still
// take effect.
void F_JsonEncode(RValue* r, CInstance* s, CInstance* o, int32_t n, RValue* a) { g_JsonBuiltins.encode(r, s, o, n, a); }
void F_JsonDecode(RValue* r, CInstance* s, CInstance* o, int32_t n, RValue* a) { g_JsonBuiltins.decode(r, s, o, n, a); }
void F_JsonStringify(RValue* r, CInstance* s, CInstance* o, int32_t n, RValue* a) {
  g_JsonBuiltins.stringify(r, s, o, n, a);
}
void F_JsonParse(RValue* r, CInstance* s, CInstance* o, int32_t n, RValue* a) { g_JsonBuiltins.parse(r, s, o, n, a); }

}  // namespace

int32_t Http_RequestLimited(RValue* args, const HttpRequestLimits& limits) { return RequestFromArgs(args, limits); }

// A copy, so filling it leaves kNoJson intact for JsonBuiltins_Defaults.
JsonBuiltins g_JsonBuiltins = kNoJson;
const JsonBuiltins& JsonBuiltins_Defaults() { return kNoJson; }

// The handlers read their arguments without checking the count, so each number must cover the
// highest index used: F_HttpRequest reads args 0 to 3 and registers 4.
void InitHttpFunctions() {
  Function_Add("http_post_string", F_HttpPostString, 2, true);
  Function_Add("http_get", F_HttpGet, 1, true);
  Function_Add("http_get_file", F_HttpGetFile, 2, true);
  Function_Add("http_request", F_HttpRequest, 4, true);
  Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0, true);
  Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1, true);
  Function_Add("json_encode", F_JsonEncode, -1, true);
  Function_Add("json_decode", F_JsonDecode, 1, true);
  Function_Add("json_stringify", F_JsonStringify, -1, true);
  Function_Add("json_parse", F_JsonParse, 1, true);
}
