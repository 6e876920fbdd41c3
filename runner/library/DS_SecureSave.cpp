// DS_SecureSave: the machine signature, the block layout and the save-area files.
#include "library/DS_SecureSave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "core/OS_MachineId.h"
#include "core/Sha1.h"
#include "core/Value.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "library/Json_DsMap.h"

namespace {

// Turns a ds_map into one text block, signature first and then content, and turns such a block
// back into a map. The script functions fetch arguments and move the block to or from a save file
// or a buffer; both routes share the same encoder and decoder. Decoding checks the signature, then
// the form of the Base64, then the place of the NUL, and only after that builds a map, so a block
// rejected by these checks creates none.
constexpr const char* kSourcePath = "library/DS_SecureSave.cpp";
// JSON of a handle that names no map.
constexpr const char* kEmptyMapJson = "{ }";
// The signature is compared in this many pieces of 8 characters.
constexpr int32_t kSignaturePieces = 10;

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The byte count of well-formed Base64 text (length a multiple of 4, alphabet only, at
// most two '=' and only at the end), else -1.
int32_t StrictDecodedLength(const char* text, int32_t length) {
  // A length that passes is at least 4, so the two looks at the last characters stay inside the
  // text. For "QUI=" padding is 1 and the result is 4 / 4 * 3 - 1 = 2.
  if (length <= 0 || length % 4 != 0) return -1;
  int32_t padding = 0;
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  for (int32_t i = 0; i < length - padding; ++i)
    if (!IsBase64Char(text[i])) return -1;
  return length / 4 * 3 - padding;
}

}  // namespace

void DsMap_SecureSignatureFor(const char* machineId, char out[kDsSecureSignatureChars + 1]) {
  // Where the three-digit code goes and what it is both follow from the identifier's bytes.
  const std::string id = machineId != nullptr ? machineId : "";
  // Weighting each byte by its place makes the order of the characters count. For "AB" sum is 65 *
  // 1 + 66 * 2 = 197; with size + 1 = 3, position is 2 and code is 65, so the salted text is
  // "AB065" and the position text "000002". The remainder is at most size, which substr accepts,
  // and an empty identifier still gives a divisor of 1.
  uint32_t sum = 0;
  for (size_t i = 0; i < id.size(); ++i) sum += static_cast<unsigned char>(id[i]) * static_cast<uint32_t>(i + 1);
  const uint32_t position = sum % static_cast<uint32_t>(id.size() + 1);
  const uint32_t code = (sum / static_cast<uint32_t>(id.size() + 1)) % 1000;
  char codeText[8];
  std::snprintf(codeText, sizeof codeText, "%03u", code);
  const std::string salted = id.substr(0, position) + codeText + id.substr(position);
  char positionText[16];
  std::snprintf(positionText, sizeof positionText, "%06u", position);

  Sha1Context a, b;
  Sha1_Reset(&a);
  Sha1_Update(&a, salted.data(), static_cast<uint32_t>(salted.size()));
  Sha1_Final(&a);
  Sha1_Reset(&b);
  Sha1_Update(&b, positionText, static_cast<uint32_t>(std::strlen(positionText)));
  Sha1_Final(&b);
  // Each round writes 16 digits, one word of each hash, and a NUL that the next round overwrites;
  // the last NUL lands at index 80. Another order of words would no longer match blocks already
  // saved.
  for (int k = 0; k < 5; ++k) std::snprintf(out + 16 * k, 17, "%08x%08x", a.hash[k], b.hash[k]);
}

char* DsMap_SecureSignature() {
  auto* out = static_cast<char*>(MemoryManager::Alloc(kDsSecureSignatureChars + 1, kSourcePath, __LINE__, true));
  char* id = OS_GetMachineId();
  DsMap_SecureSignatureFor(id, out);
  MemoryManager::Free(id);
  return out;
}

// stored needs 80 readable characters, because all pieces are compared even after a mismatch. A
// NUL among them counts as a mismatch, since the expected digits contain none.
bool DsMap_SecureSignatureMatches(const char* stored) {
  char* expected = DsMap_SecureSignature();
  bool match = true;
  for (int32_t piece = 0; piece < kSignaturePieces; ++piece)
    if (std::strncmp(stored + 8 * piece, expected + 8 * piece, 8) != 0) match = false;
  MemoryManager::Free(expected);
  return match;
}

char* DsMap_SecureEncode(int32_t handle, int32_t* length) {
  char* json = nullptr;
  Json_EncodeDsMap(handle, &json);
  const char* text = json != nullptr ? json : kEmptyMapJson;
  const int32_t jsonBytes = static_cast<int32_t>(std::strlen(text)) + 1;  // with its NUL
  // Each started group of 3 bytes becomes 4 characters. The empty map text with its NUL is 4
  // bytes, which gives 8 characters and a total of 88. The terminator gets a byte of its own that
  // *length leaves out.
  const int32_t base64Chars = (jsonBytes + 2) / 3 * 4;
  const int32_t total = kDsSecureSignatureChars + base64Chars;
  auto* block = static_cast<char*>(MemoryManager::Alloc(static_cast<uint64_t>(total) + 1, kSourcePath, __LINE__, false));
  char* signature = DsMap_SecureSignature();
  std::memcpy(block, signature, kDsSecureSignatureChars);
  MemoryManager::Free(signature);
  Base64_Encode(text, jsonBytes, block + kDsSecureSignatureChars, base64Chars + 1);
  MemoryManager::Free(json);
  *length = total;
  return block;
}

int32_t DsMap_SecureDecode(const void* bytes, int32_t length) {
  const auto* p = static_cast<const char*>(bytes);
  // The zero fill makes the missing characters of a block shorter than 80 bytes fail the match. A
  // block of exactly 80 bytes can match but has no content, hence the length test.
  char signature[kDsSecureSignatureChars + 1] = {};
  std::memcpy(signature, p, static_cast<size_t>(std::min(length, kDsSecureSignatureChars)));
  if (!DsMap_SecureSignatureMatches(signature) || length <= kDsSecureSignatureChars) return -1;

  const int32_t textChars = length - kDsSecureSignatureChars;
  std::string text(p + kDsSecureSignatureChars, static_cast<size_t>(textChars));
  const int32_t decodedBytes = StrictDecodedLength(text.c_str(), textChars);
  if (decodedBytes <= 0) return -1;
  // The spare zero byte ends the text even when the decoded bytes hold no NUL, so strlen below
  // stays inside the vector.
  std::vector<char> decoded(static_cast<size_t>(decodedBytes) + 1, '\0');
  if (Base64_Decode(text.c_str(), decodedBytes + 1, decoded.data(), true) != decodedBytes) return -1;
  // The JSON text was saved with its NUL: a block without it at the very end, or with one
  // before it, was cut short or changed.
  if (decoded[decodedBytes - 1] != '\0' || std::strlen(decoded.data()) != static_cast<size_t>(decodedBytes - 1))
    return -1;
  return Json_DecodeToDsMap(decoded.data(), -1);
}

void F_DsMapSecureSave(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  int32_t length = 0;
  char* block = DsMap_SecureEncode(handle, &length);
  LoadSave_WriteSaveFile(name, block, length);
  MemoryManager::Free(block);
  RValue_Free(result);
  RValue_InitReal(result, 0.0);
}

void F_DsMapSecureLoad(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = Code_GetArgString(args, 0);
  int32_t size = 0;
  void* bytes = LoadSave_ReadSaveFile(name, &size);
  // A file that cannot be read gives null bytes and so the same -1 as a rejected block.
  const int32_t handle = bytes != nullptr ? DsMap_SecureDecode(bytes, size) : -1;
  MemoryManager::Free(bytes);
  RValue_Free(result);
  RValue_InitReal(result, handle);
}

void F_DsMapSecureSaveBuffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  const int32_t buffer = Code_GetArgInt32(args, 1);
  RValue_Free(result);
  // Set before the encoding and the write, so the result already holds -1 if an error leaves the
  // function early.
  RValue_InitReal(result, -1.0);
  int32_t length = 0;
  char* block = DsMap_SecureEncode(handle, &length);
  RValue text;
  Code_InitString(&text, block);
  MemoryManager::Free(block);
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } release{&text};
  RValue_InitReal(result, Buffer_Write(buffer, eBuffer_Text, &text));
}

void F_DsMapSecureLoadBuffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  IBuffer* buffer = Buffer_Get(Code_GetArgInt32(args, 0));
  int32_t handle = -1;
  if (buffer != nullptr) {
    RValue text;
    RValue_InitUndefined(&text);
    if (buffer->Read(eBuffer_Text, &text) == kBufferOk && RValue_StringText(&text) != nullptr) {
      const char* t = RValue_StringText(&text);
      handle = DsMap_SecureDecode(t, static_cast<int32_t>(std::strlen(t)));
    }
    RValue_Free(&text);
  }
  RValue_Free(result);
  RValue_InitReal(result, handle);
}
