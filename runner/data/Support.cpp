// Support utilities over the platform environment and the memory manager.
#include "data/Support.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/Memory_Manager.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {
// Provides path, environment, rounding and text helpers, plus the stored command-line tokens.
// Functions returning char* hand the caller a new memory-manager block, mostly through CopyBytes,
// so later changes to the source do not affect it. The token list is one function-local static,
// created on first use and shared by the CommandLine functions.
std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

char* CopyBytes(const char* text, size_t n) {
  auto* copy = static_cast<char*>(QV_ALLOC(n + 1));
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}
}  // namespace

char* Support_GetEnv(const char* name) {
  std::string value;
  if (!plat::Env_Get(name, &value)) return nullptr;
  return CopyBytes(value.data(), value.size());
}

char* Support_GetDirectory(const char* path, bool keepSeparator) {
  if (!path) return CopyBytes("", 0);
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  if (!last) return CopyBytes("", 0);
  // "a/b/c.txt" gives "a/b/" with the separator and "a/b" without it.
  size_t n = static_cast<size_t>(last - path) + (keepSeparator ? 1 : 0);
  return CopyBytes(path, n);
}

std::string Support_FullPath(const char* name) {
  std::string in = name ? name : "";
  for (char& c : in)
    if (c == '\\') c = '/';
  if (in.empty() || in[0] != '/') {
    // An empty or null name becomes the current folder with a trailing separator.
    std::string cwd = plat::Fs_CurrentDirectory();
    in = cwd + "/" + in;
  }
  bool trailing = in.size() > 1 && in.back() == '/';
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < in.size()) {
    size_t end = in.find('/', at);
    if (end == std::string::npos) end = in.size();
    std::string part = in.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // Folding is purely textual: from "/g/run", "..\data\.\x.txt" becomes "/g/data/x.txt".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // Returning here keeps a root path such as "//" from gaining a second separator below.
  if (out.empty()) return "/";
  if (trailing) out += "/";
  return out;
}

uint32_t Support_NextPowerOfTwo(uint32_t n) {
  // Above 2^31 the shift would wrap p to 0 and the loop would never end. Otherwise 5 gives 8 and 8
  // stays 8.
  if (n == 0 || n > 0x80000000u) return 0;
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

char* Support_WideToNarrow(const uint16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  auto* out = static_cast<char*>(QV_ALLOC(n + 1));
  // Only the low byte survives: 0x0141 becomes 0x41, and 0x0100 becomes a NUL that ends the string
  // early for C callers.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  out[n] = 0;
  return out;
}

void CommandLine_SetParams(int count, const char* const* tokens) {
  Params().clear();
  // A null token is stored as "" so that later tokens keep their index.
  for (int i = 0; i < count; ++i) Params().emplace_back(tokens[i] ? tokens[i] : "");
}

int CommandLine_ParamCount() { return static_cast<int>(Params().size()); }

char* CommandLine_GetParam(int index) {
  if (index < 0 || index >= CommandLine_ParamCount()) return nullptr;
  const std::string& p = Params()[static_cast<size_t>(index)];
  return CopyBytes(p.data(), p.size());
}
