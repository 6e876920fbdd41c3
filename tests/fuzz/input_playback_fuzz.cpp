// Fuzz target: arbitrary bytes as a scripted input recording (kzc_input_playback's load, then
// frames played through IO_Update until the playback ends, bounded) and as a "-playback" file of
// frame records read by IO_Update until it is used up. After every frame the keyboard string is
// read back as the builtin variable reads it.
//
// Seeds: the target writes recordings of its own (flags 7, 4 and 3, and one of zero frames) and a
// two-frame "-playback" file into the first corpus folder it is given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Console.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "input/IO_InputPlayback.h"
#include "input/IO_InputRecord.h"
#include "input/IO_Main.h"
#include "platform/window.h"
#include "seed_folder.h"

namespace {

namespace fs = std::filesystem;

// A recording whose frames hold nothing never ends on its own; the replay stops here.
constexpr int kMaxFrames = 2000;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;
fs::path g_root;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    bytes.resize(size_t(fs::file_size(path)));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  return bytes;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// One frame of input as the window procedure would have left it, then the merge.
void Play(int frame) {
  IO_OnKeyDown(65 + frame % 3, false);
  IO_OnChar(uint32_t('a' + frame % 26));
  IO_OnMouseMove(frame, 2 * frame);
  if (frame % 2 == 0) IO_OnMouseDown(1, frame, 2 * frame);
  else IO_OnMouseUp(1, frame, 2 * frame);
  IO_Update();
}

void WriteSeeds(const char* folder) {
  const fs::path out(folder);
  fs::create_directories(out);
  int n = 0;
  for (int32_t flags : {7, 4, 3, 0}) {
    InputPlayback_StartRecording(flags);
    for (int frame = 0; frame < (flags == 0 ? 0 : 3); ++frame) Play(frame);
    InputPlayback_Save("seed.rec");
    const std::vector<uint8_t> bytes = ReadFile(g_root / "xdg" / "InputFuzz" / "seed.rec");
    WriteFile(out / ("seed-" + std::to_string(n++) + ".rec"), bytes.data(), bytes.size());
  }
  IO_InputRecordSetOptions(true, false, (out / "seed-cli.rec").c_str());
  IO_InputRecordOpen();
  Play(0);
  Play(1);
  IO_InputRecordClose();
  IO_InputRecordSetOptions(false, false, nullptr);
}

void Setup(const char* seedFolder) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  plat::Window_SetOps(&plat::Window_NullOps());
  g_root = fs::temp_directory_path() / ("input-playback-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(g_root / "bundle");
  fs::create_directories(g_root / "xdg" / "InputFuzz");
  setenv("XDG_DATA_HOME", (g_root / "xdg").c_str(), 1);
  GameFolders_SetGameFile((g_root / "bundle" / "data.win").c_str());
  GameFolders_SetSaveName("InputFuzz", false);
  IO_Init();
  std::atexit([] {
    IO_End();
    Async_ClearList();
    fs::remove_all(g_root);
  });
  if (seedFolder != nullptr) WriteSeeds(seedFolder);
}

void Drain() {
  Async_ProcessList([](int32_t, int32_t) {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As a scripted recording in the save area, loaded and played to its end.
  WriteFile(g_root / "xdg" / "InputFuzz" / "input.rec", data, size);
  InputPlayback_Reset();
  InputPlayback_Load("input.rec");
  InputPlayback_Start();
  for (int frame = 0; frame < kMaxFrames && InputPlayback_Playing() && InputPlayback_PlayBuffer() >= 0; ++frame) {
    IO_Update();
    (void)IO_GetKeyboardString();
  }
  InputPlayback_Reset();
  Drain();

  // As a "-playback" file, read frame by frame until it is used up.
  const fs::path file = g_root / "input.cli";
  WriteFile(file, data, size);
  IO_InputRecordSetOptions(false, true, file.c_str());
  IO_InputRecordOpen();
  for (size_t frame = 0; frame <= size / size_t(kInputRecordFrameSize) + 1; ++frame) {
    IO_Update();
    (void)IO_GetKeyboardString();
  }
  IO_InputRecordClose();
  IO_InputRecordSetOptions(false, false, nullptr);
  IO_Clear();
  return 0;
}
