// Ogg Vorbis sound tests: the sound fixture with a game folder of its own, Ogg files made by the
// generator program (tools/ogg_gen, over the reference encoder, which cannot share an executable
// with the runner's decoder) and, unless a test asks for real ones, threads that cannot start.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/GameFolders.h"
#include "platform/thread.h"
#include "sound_fixture.h"

namespace testing_ogg {

namespace fs = std::filesystem;

// Thread creation that always fails, as on a system out of threads: the stream player polls.
inline plat::NativeThread* FailCreate(plat::ThreadEntry, void*, const char*, int* error) {
  *error = 11;
  return nullptr;
}
inline const plat::ThreadOps kFailingThreads = {FailCreate, plat::Thread_RealOps().setPriority, plat::Thread_RealOps().join,
                                         plat::Thread_RealOps().id};

// Sound kinds of Ogg Vorbis data.
enum : int32_t { kStreamed = 1, kCompressed = 102, kDecoded = 103 };

class OggTest : public testing_sound::SoundTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ogg_stream_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    GameFolders_SetGameFile((folder_ / "data.win").c_str());
    GameFolders_SetWorkingDirectory((folder_.string() + "/").c_str());
    if (!RealThreads()) plat::Thread_SetOps(&kFailingThreads);
    SoundTest::SetUp();
  }
  void TearDown() override {
    SoundTest::TearDown();
    plat::Thread_SetOps(nullptr);
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory("");
    fs::remove_all(folder_);
  }
  virtual bool RealThreads() const { return false; }

  // An Ogg Vorbis image of generated tones (amplitude of full scale) from the generator program.
  std::vector<uint8_t> MakeOgg(int channels, int rate, int frames, double amplitude = 0.5) {
    const fs::path out = folder_ / ("gen" + std::to_string(serial_++) + ".ogg");
    const std::string command = std::string(QVL_MAKE_OGG) + " " + out.string() + " " + std::to_string(channels) + " " +
                                std::to_string(rate) + " " + std::to_string(frames) + " 0.4 " + std::to_string(amplitude);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A sound of the kind on the bytes: a streamed sound's bytes go to a file beside the game.
  datapack::SoundInfo Sound(const std::string& name, int32_t kind, const std::vector<uint8_t>& bytes) {
    datapack::SoundInfo s{name, name + ".ogg", {}};
    s.kind = kind;
    if (kind == kStreamed) WriteFile(name + ".ogg", bytes);
    else s.data = bytes;
    return s;
  }

  fs::path folder_;
  int serial_ = 0;
};

}  // namespace testing_ogg
