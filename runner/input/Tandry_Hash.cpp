// Tandry_Hash: base64_encode, base64_decode and the MD5 and SHA-1 digests of text and of files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Sha1.h"
#include "core/Value.h"
#include "data/LoadSave.h"
#include "input/Tandry_Functions.h"
#include "library/UTF8_Text.h"

namespace {

// Files are fed to the digests in pieces of this size.
constexpr size_t kFilePiece = 2048;
// The largest text the Base64 builtins take: its working buffer must fit an int32 size.
constexpr int64_t kBase64MaxText = int64_t{INT32_MAX} / 2;

const char* TextArg(RValue* args) {
  const char* text = Code_GetArgString(args, 0);
  return text != nullptr ? text : "";
}

// Working buffers live on the heap: on the stack a long string would overflow it.
std::unique_ptr<char[]> ZeroedBuffer(int64_t size) { return std::make_unique<char[]>(size_t(size)); }

void F_Base64Encode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* text = TextArg(args);
  const int64_t length = int64_t(std::strlen(text));
  if (length > kBase64MaxText) {
    Code_ReportError("base64_encode: string too long (%lld bytes)", static_cast<long long>(length));
    return;
  }
  const int64_t size = 4 * length / 3 + 4;
  auto buffer = ZeroedBuffer(size);
  Base64_Encode(text, int32_t(length), buffer.get(), int32_t(size));
  Code_InitString(result, buffer.get());
}

void F_Base64Decode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* text = TextArg(args);
  const int64_t length = int64_t(std::strlen(text));
  if (length > kBase64MaxText) {
    Code_ReportError("base64_decode: string too long (%lld bytes)", static_cast<long long>(length));
    return;
  }
  const int64_t size = 3 * length / 4 + 4;
  auto buffer = ZeroedBuffer(size);
  Base64_Decode(text, int32_t(size), buffer.get(), true);
  Code_InitString(result, buffer.get());  // up to the first zero byte
}

// The text as 16-bit little-endian units: a code point above 0xFFFF gives its low 16 bits and
// then its high 16 bits (not a surrogate pair), as the scripts of other platforms expect.
std::unique_ptr<uint8_t[]> Units(const char* text, size_t* bytes) {
  auto out = std::make_unique<uint8_t[]>(std::strlen(text) * 4 + 1);
  size_t n = 0;
  const char* p = text;
  while (*p != 0) {
    const uint32_t c = UTF8_GetChar(&p);
    out[n++] = uint8_t(c);
    out[n++] = uint8_t(c >> 8);
    if (c > 0xFFFF) {
      out[n++] = uint8_t(c >> 16);
      out[n++] = uint8_t(c >> 24);
    }
  }
  *bytes = n;
  return out;
}

struct Md5 {
  MD5Context ctx;
  Md5() { MD5_Init(&ctx); }
  void Update(const void* bytes, size_t n) { MD5_Update(&ctx, bytes, uint32_t(n)); }
  void Result(RValue* result) {
    MD5_Final(&ctx);
    char text[33];
    MD5_DigestText(&ctx, text);
    Code_InitString(result, text);
  }
};
struct Sha1 {
  Sha1Context ctx;
  Sha1() { Sha1_Reset(&ctx); }
  void Update(const void* bytes, size_t n) { Sha1_Update(&ctx, bytes, uint32_t(n)); }
  void Result(RValue* result) {
    Sha1_Final(&ctx);
    char text[41];
    Sha1_DigestText(&ctx, text);
    Code_InitString(result, text);
  }
};

template <class Digest>
void Utf8Digest(RValue* result, RValue* args) {
  const char* text = TextArg(args);
  Digest d;
  d.Update(text, std::strlen(text));
  d.Result(result);
}

template <class Digest>
void UnicodeDigest(RValue* result, RValue* args) {
  size_t n = 0;
  auto units = Units(TextArg(args), &n);
  Digest d;
  d.Update(units.get(), n);
  d.Result(result);
}

// The save area first, then the bundle; an empty string when the file is in neither.
template <class Digest>
void FileDigest(RValue* result, RValue* args) {
  const char* name = TextArg(args);
  Digest d;
  if (LoadSave_SaveFileExists(name)) {
    char path[kLoadSavePathMax];
    if (LoadSave_ResolveSavePath(path, sizeof path, name) != 0 || path[0] == 0) {
      Code_InitString(result, "");
      return;
    }
    std::FILE* f = LoadSave_OpenCrtFile(path, "rb");
    if (f == nullptr) {
      Code_InitString(result, "");
      return;
    }
    auto piece = std::make_unique<uint8_t[]>(kFilePiece);
    for (size_t got; (got = std::fread(piece.get(), 1, kFilePiece, f)) > 0;) d.Update(piece.get(), got);
    std::fclose(f);
  } else if (LoadSave_BundleFileExists(name)) {
    int32_t size = 0;
    void* bytes = LoadSave_ReadBundleFile(name, &size);
    if (bytes == nullptr) {
      Code_InitString(result, "");
      return;
    }
    d.Update(bytes, size_t(size));
    MemoryManager::Free(bytes);
  } else {
    Code_InitString(result, "");
    return;
  }
  d.Result(result);
}

void F_Md5Utf8(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Utf8Digest<Md5>(r, a); }
void F_Md5Unicode(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { UnicodeDigest<Md5>(r, a); }
void F_Md5File(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDigest<Md5>(r, a); }
void F_Sha1Utf8(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Utf8Digest<Sha1>(r, a); }
void F_Sha1Unicode(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { UnicodeDigest<Sha1>(r, a); }
void F_Sha1File(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { FileDigest<Sha1>(r, a); }

}  // namespace

void Tandry_AddHashFunctions() {
  Function_Add("base64_encode", F_Base64Encode, 1, true);
  Function_Add("base64_decode", F_Base64Decode, 1, true);
  Function_Add("md5_string_unicode", F_Md5Unicode, 1, true);
  Function_Add("md5_string_utf8", F_Md5Utf8, 1, true);
  Function_Add("md5_file", F_Md5File, 1, true);
  Function_Add("sha1_string_unicode", F_Sha1Unicode, 1, true);
  Function_Add("sha1_string_utf8", F_Sha1Utf8, 1, true);
  Function_Add("sha1_file", F_Sha1File, 1, true);
}
