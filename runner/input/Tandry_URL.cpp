// Tandry_URL: url_open and its forms, and url_get_domain. A URL goes, with the slashes of its path
// tidied and as one argument, to the desktop's opener, which starts the program the desktop keeps
// for its scheme; url_open answers 0 only when the opener did not fail.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Value.h"
#include "data/LoadSave.h"
#include "input/Tandry_Functions.h"
#include "platform/process.h"

namespace {

// The desktop's opener: it starts the program the desktop keeps for the URL's scheme, the user's
// browser for web addresses.
constexpr const char* kOpener = "xdg-open";

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// The opener takes a text without a scheme for a path on this machine, and a file address (in any
// spelling the tidying below turns into one, "file:\\" among them) opens what it names with the
// program the desktop keeps for that file, a launcher among them: neither is taken from a script.
// The game's own files are opened by their place in its areas instead.
bool KeptFromTheOpener(const char* url) {
  const char* colon = std::strchr(url, ':');
  if (colon == nullptr || colon == url || !std::isalpha(static_cast<unsigned char>(url[0]))) return true;
  for (const char* c = url; c != colon; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '+' && *c != '-' && *c != '.') return true;
  return StartsWithNoCase(url, "file:");
}

// A full path as a file URL, with every byte outside the unreserved set and '/' escaped. The path
// follows "file:" directly ("file:/home/..."): it keeps no doubled slash for the tidying to change.
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Backslashes become '/', then each pair of slashes loses its first one, except a pair right after
// a ':' (a scheme's "//" stays, a third slash there goes); a pair at the very start becomes one.
// Only the address up to its query ('?') or fragment ('#') is tidied: what follows is the page's
// own (a query's value may hold an address, a fragment any text) and goes on as it was given.
std::string TidySlashes(const char* url) {
  std::string text = url;
  const size_t tail = std::min(text.find('?'), text.find('#'));
  std::string path = text.substr(0, tail);
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t at = 0;
  while ((at = path.find("//", at)) != std::string::npos) {
    if (at > 0 && path[at - 1] == ':')
      ++at;
    else
      path.erase(at, 1);
  }
  return tail == std::string::npos ? path : path + text.substr(tail);
}

// The opener hands the address to the program that shows it and ends, with a failing status when
// it found none (xdg-open ends with 3 where no browser is set up). url_open does not wait for it:
// the game's frames go on while it starts the browser, and an opener that has not ended by the
// time it is started is watched from the frame loop (Tandry_CheckOpeners), which says on the
// console, with the address, when it fails however late.
struct PendingOpener {
  const plat::ProcessOps* ops;
  plat::ProcessHandle* process;
  std::string url;
};
std::vector<PendingOpener> g_pendingOpeners;

void SayOpenerFailed(int status, const std::string& url) {
  DebugConsole->Output("OpenURL: the opener failed (exit status %d).\nOpen this address in a web browser: %s\n", status,
                       url.c_str());
}

void F_UrlOpen(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue_InitReal(result, 0);
  if (argc != 1) {
    Code_ReportError("Illegal argument count");
    return;
  }
  if (RValue_GetKind(&args[0]) != kKindString) {
    Code_ReportError("Illegal argument type");
    return;
  }
  const char* text = RValue_GetStringText(&args[0]);
  if (text == nullptr) text = "";
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || colon == text + 1) {
    // A file name: the save area's copy first, then the bundle's.
    std::string path;
    if (LoadSave_SaveFileExists(text)) {
      path = LoadSave_ResolvedSave(text);
    } else if (LoadSave_BundleFileExists(text)) {
      path = LoadSave_ResolvedBundle(text);
    } else {
      Code_ReportError(
          "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
          "file.");
      return;
    }
    if (!path.empty()) {
      RValue_InitReal(result, OpenURL(FileUrl(path).c_str()));
      return;
    }
  }
  if (StartsWithNoCase(text, "file:/") || StartsWithNoCase(text, "javascript:")) {
    Code_ReportError("Requested URI protocol is not supported.");
    return;
  }
  if (KeptFromTheOpener(text)) {
    DebugConsole->Output("url_open: \"%s\" is not opened: a file address, or a text without a scheme, is not handed "
                         "to the browser.\n",
                         text);
    RValue_InitReal(result, 1);
    return;
  }
  RValue_InitReal(result, OpenURL(text));
}

// The target and options of other platforms are ignored.
void F_UrlOpenExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  F_UrlOpen(result, self, other, argc >= 1 ? 1 : argc, args);
}

void F_UrlGetDomain(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Code_InitString(result, "localhost"); }

}  // namespace

int32_t OpenURL(const char* url) {
  // As one argument of the opener's own, never through a shell.
  const std::vector<std::string> argv = {kOpener, TidySlashes(url != nullptr ? url : "")};
  int error = 0;
  plat::ProcessHandle* process = plat::Process_Ops().spawn(argv, "", &error);
  // Without an opener, or with one that could not hand the address on, the player can still open
  // the address by hand (a login's address holds its state and client id, nothing secret).
  if (process == nullptr) {
    DebugConsole->Output("OpenURL: the opener could not be started (error %d).\nOpen this address in a web browser: %s\n",
                         error, argv[1].c_str());
    return 1;
  }
  int status = 0;
  const plat::ProcessOps& ops = plat::Process_Ops();
  if (ops.running(process, &status)) {
    g_pendingOpeners.push_back({&ops, process, argv[1]});
    return 0;
  }
  ops.release(process);
  if (status != 0) {
    SayOpenerFailed(status, argv[1]);
    return 1;
  }
  return 0;
}

void Tandry_CheckOpeners() {
  for (size_t i = 0; i < g_pendingOpeners.size();) {
    PendingOpener& o = g_pendingOpeners[i];
    int status = 0;
    if (o.ops->running(o.process, &status)) {
      ++i;
      continue;
    }
    o.ops->release(o.process);
    if (status != 0) SayOpenerFailed(status, o.url);
    g_pendingOpeners.erase(g_pendingOpeners.begin() + std::ptrdiff_t(i));
  }
}

void Tandry_AddUrlFunctions() {
  Function_Add("url_open", F_UrlOpen, 1, true);
  Function_Add("Tandry_OpenURL", F_UrlOpen, 1, true);
  Function_Add("url_open_ext", F_UrlOpenExt, 2, true);
  Function_Add("Tandry_OpenURL_ext", F_UrlOpenExt, 2, true);
  Function_Add("url_open_full", F_UrlOpenExt, 3, true);
  Function_Add("Tandry_OpenURL_full", F_UrlOpenExt, 3, true);
  Function_Add("url_get_domain", F_UrlGetDomain, 1, true);
}
