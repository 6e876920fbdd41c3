// sha1_file and md5_file on a 64 MiB file in the save area, called as compiled scripts call them,
// and beside them the anchor: libcrypto's SHA-1 and MD5 over the same file read in the same
// pieces. After the runs the ratio builtin / libcrypto of each digest is printed (goal: at most
// 1.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "data/GameFolders.h"
#include "input/Tandry_Functions.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = size_t{64} << 20;
constexpr size_t kPiece = 2048;  // the builtins' read size

// Swallows console output, so printing by the runtime neither mixes with the benchmark table nor
// adds to the timings.
class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

struct World {
  fs::path root, file;
  BuiltinRoutine sha1 = nullptr, md5 = nullptr;
  // The world is a static, so this runs at process exit and deletes the temporary tree. The
  // error_code overload reports failure without throwing, which a destructor must not do.
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Gives null when the name is not registered, since r is then left untouched.
BuiltinRoutine Routine(const char* name) {
  const char* n = nullptr;
  BuiltinRoutine r = nullptr;
  int32_t count = 0;
  int32_t id = -1;
  if (Function_Find(name, &id)) Function_Get(id, &n, &r, &count);
  return r;
}

World& Get() {
  static World w;
  if (w.sha1 != nullptr) return w;
  MemoryManager::Start();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  GC_InitGlobals(0);
  // Comes before the lookups below, which find the routines by name.
  InitTandryFunctions();
  w.sha1 = Routine("sha1_file");
  w.md5 = Routine("md5_file");
  w.root = fs::temp_directory_path() / ("bench_file_digest_" + std::to_string(::getpid()));
  fs::create_directories(w.root / "bundle");
  fs::create_directories(w.root / "xdg" / "DigestBench");
  // Set before the save name is chosen, so that the save area falls inside the temporary tree and
  // the bare name "big.bin" resolves to w.file.
  setenv("XDG_DATA_HOME", (w.root / "xdg").c_str(), 1);
  GameFolders_SetGameFile((w.root / "bundle" / "data.win").c_str());
  GameFolders_SetWorkingDirectory((w.root / "bundle").string().append("/").c_str());
  GameFolders_SetSaveName("DigestBench", false);
  w.file = w.root / "xdg" / "DigestBench" / "big.bin";
  std::vector<char> bytes(kFileBytes);
  // A xorshift generator with a fixed seed gives the same bytes in every run. The seed must not be
  // zero, because the shifts and xors would then yield zero for ever.
  uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = char(x);
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anything reads the file.
  std::ofstream(w.file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return w;
}

// The member pointer picks which routine to time; the file name argument is built once and reused
// by each iteration.
void Builtin(benchmark::State& state, BuiltinRoutine World::*which) {
  World& w = Get();
  RValue name;
  Code_InitString(&name, "big.bin");
  for (auto _ : state) {
    RValue result;
    RValue_InitUndefined(&result);
    (w.*which)(&result, nullptr, nullptr, 1, &name);
    if (RValue_GetStringText(&result) == nullptr || RValue_GetStringText(&result)[0] == 0)
      state.SkipWithError("no digest");
    // Each call leaves a new string in result, so it is released inside the loop to keep memory
    // from growing with the iterations.
    RValue_Free(&result);
  }
  RValue_Free(&name);
  // Widened to 64 bits because 32 iterations of 67,108,864 bytes already make 2,147,483,648, one
  // more than a signed 32-bit integer holds.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void Crypto(benchmark::State& state, const EVP_MD* md) {
  World& w = Get();
  std::vector<unsigned char> piece(kPiece);
  for (auto _ : state) {
    // Opening and closing the file is part of the timed work, as the builtin also starts from a
    // name.
    std::FILE* f = std::fopen(w.file.c_str(), "rb");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    // A full pass makes 32,768 reads of 2,048 bytes; the read that returns 0 ends the loop.
    for (size_t got; (got = std::fread(piece.data(), 1, kPiece, f)) > 0;) EVP_DigestUpdate(ctx, piece.data(), got);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_Sha1File(benchmark::State& s) { Builtin(s, &World::sha1); }
void BM_Md5File(benchmark::State& s) { Builtin(s, &World::md5); }
void BM_CryptoSha1(benchmark::State& s) { Crypto(s, EVP_sha1()); }
void BM_CryptoMd5(benchmark::State& s) { Crypto(s, EVP_md5()); }
BENCHMARK(BM_Sha1File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptoMd5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [builtin, anchor] : {std::pair<const char*, const char*>{"BM_Sha1File", "BM_CryptoSha1"},
                                        {"BM_Md5File", "BM_CryptoMd5"}}) {
    // A pair is printed only if the reporter has a ratio for it, so a run filtered to other rows
    // prints nothing here.
    if (const auto ratio = reporter.Ratio(builtin, anchor))
      PrintRatio(std::string(builtin) + " / " + anchor, *ratio, 1.5);
  }
  benchmark::Shutdown();
  return 0;
}
