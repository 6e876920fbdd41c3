// DS_SecureSave: ds_map files and blocks bound to the machine: an 80-character signature
// derived from the machine identifier, then the Base64 text of the map's JSON and its NUL.
//
// The signature only ties a file to a machine; it is not a secret and does not cover the
// content. Loading therefore checks the content's form strictly: a block whose Base64 or
// JSON is damaged or cut short loads nothing rather than part of a map.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;

constexpr int32_t kDsSecureSignatureChars = 80;

// The signature of an identifier: 80 lower-case hex digits and a NUL.
void DsMap_SecureSignatureFor(const char* machineId, char out[kDsSecureSignatureChars + 1]);
// This machine's signature in a new 81-byte block that the caller frees.
char* DsMap_SecureSignature();
// Compares the first 80 characters with this machine's signature, in ten 8-character pieces.
bool DsMap_SecureSignatureMatches(const char* stored);

// The whole block for a map handle (a handle that names no map encodes "{ }") in
// memory-manager memory that the caller frees; *length receives its byte count.
char* DsMap_SecureEncode(int32_t handle, int32_t* length);
// A new map from a block, or -1 for a foreign, damaged or truncated one.
int32_t DsMap_SecureDecode(const void* bytes, int32_t length);

// ds_map_secure_save(map, filename) → 0; ds_map_secure_load(filename) → handle or -1.
void F_DsMapSecureSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSecureLoad(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// ds_map_secure_save_buffer(map, buffer) → the buffer write's result; the same block as text at the
// buffer's position. ds_map_secure_load_buffer(buffer) → handle, or -1 (also for a bad buffer).
void F_DsMapSecureSaveBuffer(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
