// Sequential u8, u32 and f64 writes and reads beside the same values appended to and read from a
// std::vector in the same run, two ways:
// - the buffer's number routines (WriteNumber and ReadNumber on a buffer, as the runner's saves and
//   value records use them), against a vector whose reads give the values as numbers too;
// - as a compiled script makes them: Buffer_WriteValue and Buffer_ReadValue with script values for
//   the buffer, the type constant and the value, the value read adopted by a script value; every
//   call looks the buffer up in the table and checks its arguments.
// Before timing, each pair is run once and compared: the same bytes written, the same sum read.
// The empty builtin routine called through a routine pointer shows what a builtin call alone costs.
// Decompression: about 64 KB of zlib that inflates to 64 MB (the most a stream of that size gives)
// through IBuffer::Decompress, which grows its block as it goes, beside zlib's uncompress into a
// block of the whole size made before the run; checked once for the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_FastPaths.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

constexpr int kValues = 4096;

template <int32_t Type>
struct Native;
template <>
struct Native<eBuffer_U8> {
  using T = uint8_t;
};
template <>
struct Native<eBuffer_U32> {
  using T = uint32_t;
};
template <>
struct Native<eBuffer_F64> {
  using T = double;
};

template <int32_t Type>
using Values = std::vector<typename Native<Type>::T>;

void Setup() {
  static const bool started = [] {
    MemoryManager::Start();
    return true;
  }();
  (void)started;
}

int Value(int i) { return i & 0xFF; }

// One pass of buffer_write calls into the buffer at `index`, as the statement
// `buffer_write(b, type, i & 255)` compiles: its number result is dropped.
template <int32_t Type>
void WritePass(int32_t index) {
  const script::Value buffer = index;
  for (int i = 0; i < kValues; ++i)
    Buffer_WriteValue(buffer.Raw(), script::Value(Type).Raw(), script::Value(Value(i)).Raw());
}

template <int32_t Type>
void VectorWritePass(std::vector<typename Native<Type>::T>* out) {
  using T = typename Native<Type>::T;
  for (int i = 0; i < kValues; ++i) out->push_back(static_cast<T>(Value(i)));
}

// One pass of buffer_read calls from the start of the buffer at `index`, as `x = buffer_read(b, type)`
// compiles; the sum of the payloads.
template <int32_t Type>
int64_t ReadPass(int32_t index) {
  Buffer_Get(index)->Seek(0, 0);
  const script::Value buffer = index;
  int64_t sum = 0;
  for (int i = 0; i < kValues; ++i) {
    const script::Value x = script::Value::Adopt(Buffer_ReadValue(buffer.Raw(), script::Value(Type).Raw()));
    sum += x.Raw()->v64;  // the payload as a consumer takes it
  }
  return sum;
}

template <int32_t Type>
int64_t VectorReadPass(const std::vector<typename Native<Type>::T>& in) {
  using T = typename Native<Type>::T;
  int64_t sum = 0;
  for (int i = 0; i < kValues; ++i) {
    benchmark::DoNotOptimize(in.data());
    T x = in[i];
    int64_t bits = 0;
    std::memcpy(&bits, &x, sizeof x);
    sum += bits;
  }
  return sum;
}

// A fixed buffer holding the values written by `Pass`, and the same values in a vector; false
// when they differ.
template <int32_t Type, void (*Pass)(int32_t) = WritePass<Type>>
bool Filled(int32_t* index, std::vector<typename Native<Type>::T>* values) {
  using T = typename Native<Type>::T;
  *index = Buffer_Create(kValues * static_cast<int32_t>(sizeof(T)), eBuffer_Fixed, 1);
  Pass(*index);
  VectorWritePass<Type>(values);
  const IBuffer* b = Buffer_Get(*index);
  return b->m_UsedSize == kValues * static_cast<int32_t>(sizeof(T)) &&
         std::memcmp(b->m_pData, values->data(), sizeof(T) * kValues) == 0;
}

// Writes by `Ours` into a new grow buffer at an index each iteration; checked once against the
// vector's bytes.
template <int32_t Type, void (*Ours)(int32_t)>
void WriteBench(benchmark::State& state) {
  Setup();
  int32_t check = -1;
  std::vector<typename Native<Type>::T> expected;
  if (!Filled<Type, Ours>(&check, &expected)) state.SkipWithError("buffer and vector bytes differ");
  Buffer_Delete(check);
  for (auto _ : state) {
    const int32_t index = Buffer_Create(0, eBuffer_Grow, 1);
    Ours(index);
    benchmark::DoNotOptimize(Buffer_Get(index)->m_pData);
    Buffer_Delete(index);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type>
void BM_BufferWrite(benchmark::State& state) {
  WriteBench<Type, WritePass<Type>>(state);
}

template <int32_t Type>
void BM_VectorWrite(benchmark::State& state) {
  using T = typename Native<Type>::T;
  for (auto _ : state) {
    std::vector<T> out;
    VectorWritePass<Type>(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Reads of the buffer at an index by `Ours`, checked once against `Anchor` over the same values.
template <int32_t Type, int64_t (*Ours)(int32_t), int64_t (*Anchor)(const Values<Type>&)>
void ReadBench(benchmark::State& state) {
  Setup();
  int32_t index = -1;
  Values<Type> values;
  if (!Filled<Type>(&index, &values) || Ours(index) != Anchor(values))
    state.SkipWithError("buffer and vector reads differ");
  int64_t sum = 0;
  for (auto _ : state) sum += Ours(index);
  benchmark::DoNotOptimize(sum);
  Buffer_Delete(index);
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type, int64_t (*Anchor)(const Values<Type>&)>
void VectorReadBench(benchmark::State& state) {
  Values<Type> in;
  VectorWritePass<Type>(&in);
  int64_t sum = 0;
  for (auto _ : state) sum += Anchor(in);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type>
void BM_BufferRead(benchmark::State& state) {
  ReadBench<Type, ReadPass<Type>, VectorReadPass<Type>>(state);
}
template <int32_t Type>
void BM_VectorRead(benchmark::State& state) {
  VectorReadBench<Type, VectorReadPass<Type>>(state);
}

// ---- the number routines ----

template <int32_t Type>
void RoutineWritePass(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  for (int i = 0; i < kValues; ++i) b->WriteNumber(Type, Value(i));
}

// The bits of each number read, summed (a consumer of the number takes all of it).
int64_t Bits(double d) {
  int64_t bits = 0;
  std::memcpy(&bits, &d, sizeof d);
  return bits;
}

template <int32_t Type>
int64_t RoutineReadPass(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  b->Seek(0, 0);
  int64_t sum = 0;
  for (int i = 0; i < kValues; ++i) sum += Bits(b->ReadNumber(Type));
  return sum;
}

template <int32_t Type>
int64_t VectorReadNumberPass(const std::vector<typename Native<Type>::T>& in) {
  int64_t sum = 0;
  for (int i = 0; i < kValues; ++i) {
    benchmark::DoNotOptimize(in.data());
    sum += Bits(static_cast<double>(in[i]));
  }
  return sum;
}

template <int32_t Type>
void BM_RoutineWrite(benchmark::State& state) {
  WriteBench<Type, RoutineWritePass<Type>>(state);
}

template <int32_t Type>
void BM_RoutineRead(benchmark::State& state) {
  ReadBench<Type, RoutineReadPass<Type>, VectorReadNumberPass<Type>>(state);
}
template <int32_t Type>
void BM_VectorReadNumber(benchmark::State& state) {
  VectorReadBench<Type, VectorReadNumberPass<Type>>(state);
}

// The floor of any builtin: the empty routine called the same way, with the same arguments.
void BM_EmptyRoutine(benchmark::State& state) {
  BuiltinRoutine volatile opaque = Code_NoOp;
  const BuiltinRoutine routine = opaque;
  RValue args[3];
  RValue_InitReal(&args[0], 0);
  RValue_InitReal(&args[1], eBuffer_U8);
  RValue result;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      RValue_InitReal(&args[2], Value(i));
      RValue_InitUndefined(&result);
      routine(&result, nullptr, nullptr, 3, args);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
// ---- decompression ----

constexpr size_t kInflatedBytes = size_t{64} << 20;

// 64 MB of zeros at the best level.
const std::vector<uint8_t>& Deflated() {
  static const std::vector<uint8_t> deflated = [] {
    const std::vector<uint8_t> zeros(kInflatedBytes, 0);
    uLongf size = compressBound(zeros.size());
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, zeros.data(), zeros.size(), Z_BEST_COMPRESSION) != Z_OK) out.clear();
    out.resize(size);
    return out;
  }();
  return deflated;
}

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void BM_BufferDecompress64MB(benchmark::State& state) {
  Setup();
  const std::vector<uint8_t>& deflated = Deflated();
  const int32_t index = Buffer_Create(static_cast<int32_t>(deflated.size()), eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(index);
  b->WriteBytes(1, deflated.data(), static_cast<int32_t>(deflated.size()));
  int32_t size = 0;
  uint8_t* out = b->Decompress(&size);
  if (out == nullptr || static_cast<size_t>(size) != kInflatedBytes || !AllZero(out, kInflatedBytes))
    state.SkipWithError("the buffer's inflated bytes differ");
  MemoryManager::Free(out);
  for (auto _ : state) {
    out = b->Decompress(&size);
    benchmark::DoNotOptimize(out);
    MemoryManager::Free(out);
  }
  Buffer_Delete(index);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInflatedBytes));
}

void BM_ZlibUncompress64MB(benchmark::State& state) {
  const std::vector<uint8_t>& deflated = Deflated();
  std::vector<uint8_t> out(kInflatedBytes, 1);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, deflated.data(), deflated.size()) != Z_OK || size != kInflatedBytes ||
      !AllZero(out.data(), kInflatedBytes))
    state.SkipWithError("zlib's inflated bytes differ");
  for (auto _ : state) {
    size = out.size();
    uncompress(out.data(), &size, deflated.data(), deflated.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInflatedBytes));
}

BENCHMARK(BM_BufferDecompress64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress64MB)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RoutineWrite, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_RoutineWrite, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_RoutineWrite, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_RoutineRead, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_VectorReadNumber, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_RoutineRead, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_VectorReadNumber, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_RoutineRead, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_VectorReadNumber, eBuffer_F64);
BENCHMARK(BM_EmptyRoutine);
BENCHMARK_TEMPLATE(BM_BufferWrite, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_BufferWrite, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_BufferWrite, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_VectorWrite, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_BufferRead, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_VectorRead, eBuffer_U8);
BENCHMARK_TEMPLATE(BM_BufferRead, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_VectorRead, eBuffer_U32);
BENCHMARK_TEMPLATE(BM_BufferRead, eBuffer_F64);
BENCHMARK_TEMPLATE(BM_VectorRead, eBuffer_F64);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"buffer_decompress of 64 MB / zlib uncompress", "BM_BufferDecompress64MB", "BM_ZlibUncompress64MB"},
      {"u32 writes: buffer routine / std::vector", "BM_RoutineWrite<eBuffer_U32>", "BM_VectorWrite<eBuffer_U32>"},
      {"u32 reads: buffer routine / std::vector", "BM_RoutineRead<eBuffer_U32>", "BM_VectorReadNumber<eBuffer_U32>"},
      {"f64 writes as scripts make them / std::vector", "BM_BufferWrite<eBuffer_F64>", "BM_VectorWrite<eBuffer_F64>"},
      {"f64 reads as scripts make them / std::vector", "BM_BufferRead<eBuffer_F64>", "BM_VectorRead<eBuffer_F64>"},
  });
}
