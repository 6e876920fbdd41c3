// Fuzz target: arbitrary bytes as a file loaded into buffers of every type, as typed reads, peeks,
// copies, fills and base64 text, as zlib data for buffer decompression and stream inflation, and
// as value records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Value.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "data/Support_Stream.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;
std::string g_file;

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  // Reports of bad arguments print and carry on instead of unwinding.
  g_bErrorsSuppressed = true;
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);
  LoadSave_UnrestrictedFiles = true;
  g_file = "/tmp/buffer_fuzz_" + std::to_string(::getpid()) + ".bin";
}

IBuffer* Make(int32_t size, int32_t type, int32_t alignment) {
  if (type == eBuffer_Fast) return new Buffer_Fast(size, type, alignment);
  return new Buffer_Standard(size, type, alignment);
}

// Typed operations driven by the bytes over a buffer holding them.
void Operate(IBuffer* b, const uint8_t* ops, size_t n) {
  RValue value, result;
  RValue_InitUndefined(&result);
  for (size_t i = 0; i + 3 < n && i < 256; i += 4) {
    const int32_t type = ops[i + 1] % 15;
    const int32_t arg = static_cast<int8_t>(ops[i + 2]) * (ops[i + 3] % 16 + 1);  // keeps growth small
    RValue_InitReal(&value, arg * 1.25);
    switch (ops[i] % 9) {
      case 0: b->Read(type, &result); break;
      case 1: b->Write(type, &value); break;
      case 2: b->Seek(ops[i + 1] % 4, arg); break;
      case 3: b->Peek(arg, type, &result); break;
      case 4: b->Poke(arg, type, &value); break;
      case 5: b->Fill(arg, ops[i + 3], type, &value, static_cast<int8_t>(ops[i + 1]), true); break;
      case 6: b->Resize(ops[i + 3]); break;
      case 7: {
        Buffer_Standard other(ops[i + 3], ops[i + 1] % 3, 1 << (ops[i + 2] % 5));
        b->Copy(arg, ops[i + 3] - 64, &other, arg / 3);
        other.Copy(arg, -1, b, ops[i + 2]);
        break;
      }
      case 8: {
        uint8_t raw[64];
        b->ReadData(raw, 1 + ops[i + 1] % 8, ops[i + 3] % 8);
        b->WriteData(raw, 1 + ops[i + 1] % 8, ops[i + 3] % 8);
        break;
      }
    }
    RValue_FreeIfManaged(&result);
    RValue_InitUndefined(&result);
  }
  b->MD5(&result, static_cast<int8_t>(ops[0]), -1);
  RValue_FreeIfManaged(&result);
  b->CRC32(&result, 3, 100);
  b->Base64Encode(&result, 1, -1);
  RValue_FreeIfManaged(&result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size > (1 << 20)) return 0;
  const int32_t n = static_cast<int32_t>(size);

  // Loading a file into buffers of every type at an offset taken from the data.
  if (FILE* f = std::fopen(g_file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const int32_t offset = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  for (int32_t type = eBuffer_Fixed; type <= eBuffer_VBuffer; ++type) {
    IBuffer* b = Make(size > 1 ? data[1] % 32 : 0, type, size > 2 ? 1 << (data[2] % 11) : 1);
    b->Load(g_file.c_str(), offset, n - 2, offset * 3);
    Operate(b, data, size);
    delete b;
  }
  Buffer_Standard empty;
  empty.Load(g_file.c_str(), 0, -1, 0);
  std::string text(reinterpret_cast<const char*>(data), size);
  empty.Base64Decode(text.c_str(), offset, -1);

  // Decompression of the bytes as they are.
  Buffer_Standard packed(const_cast<uint8_t*>(data), n, false, eBuffer_Fixed, 1);
  packed.m_UsedSize = n;
  int32_t outSize = 0;
  MemoryManager::Free(packed.Decompress(&outSize));
  ByteStream stream;
  stream.View(data, n);
  delete ZDecompressStream(&stream);
  stream.View(data, n);
  stream.Seek(4, 0);
  ByteStream inflated;
  inflated.Init(0);
  stream.Inflate(&inflated, Buffer_InflateLimit(n));

  // Value records, in a fixed and a wrap buffer.
  for (int32_t type : {eBuffer_Fixed, eBuffer_Wrap}) {
    Buffer_Standard records(const_cast<uint8_t*>(data), n, false, type, 1);
    records.m_UsedSize = n;
    for (int k = 0; k < 8; ++k) {
      RValue v;
      const bool ok = RValue_ReadFromBuffer(&v, &records);
      RValue_FreeIfManaged(&v);
      if (!ok) break;
    }
  }
  // Arrays made by the records belong to the collector; a collection now and then frees them.
  static int runs = 0;
  if (++runs % 256 == 0) GC_CollectNow();
  return 0;
}
