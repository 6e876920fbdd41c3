// Sequential u8, u32 and f64 writes and reads through the buffer routines, beside the same values
// appended to and read from a std::vector in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "data/IBuffer.h"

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
void BM_BufferWrite(benchmark::State& state) {
  for (auto _ : state) {
    Buffer_Standard b(0, eBuffer_Grow, 1);
    RValue v;
    for (int i = 0; i < kValues; ++i) {
      RValue_InitReal(&v, i & 0xFF);
      b.Write(Type, &v);
    }
    benchmark::DoNotOptimize(b.m_pData);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type>
void BM_VectorWrite(benchmark::State& state) {
  using T = typename Native<Type>::T;
  for (auto _ : state) {
    std::vector<T> out;
    for (int i = 0; i < kValues; ++i) out.push_back(static_cast<T>(i & 0xFF));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type>
void BM_BufferRead(benchmark::State& state) {
  Buffer_Standard b(kValues * 8, eBuffer_Fixed, 1);
  int64_t sum = 0;
  for (auto _ : state) {
    b.Seek(0, 0);
    RValue v;
    RValue_InitUndefined(&v);
    for (int i = 0; i < kValues; ++i) {
      b.Read(Type, &v);
      sum += v.v64;  // the payload as a consumer takes it
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <int32_t Type>
void BM_VectorRead(benchmark::State& state) {
  using T = typename Native<Type>::T;
  std::vector<T> in(kValues);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      benchmark::DoNotOptimize(in.data());
      T x = in[i];
      int64_t bits = 0;
      std::memcpy(&bits, &x, sizeof x);
      sum += bits;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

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

BENCHMARK_MAIN();
