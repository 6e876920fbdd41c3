// The runner's start-up with sequences and animation curves: a packed manifest's sequences and curves
// reach their tables, and a file whose SEQN chunk names a track type the runner does not know fails
// the load with the reader's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace sequences_load_test {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "sequences_load" },
  "rooms": [{ "name": "rm_start" }],
  "animCurves": [{ "name": "curve_fade", "channels": [{ "name": "alpha", "points": [[0, 1], [1, 0]] }] }],
  "sequences": [
    { "name": "seq_intro", "length": 30, "tracks": [
        { "type": "GraphicTrack", "name": "logo", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sprite": 0 }] }] },
        { "type": "RealTrack", "name": "image_alpha", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "curve": "curve_fade" }] }] }] },
    { "name": "seq_outro" }
  ]
})";

// The packed file; damaged, its graphic track's type name reads "QVGraphicTrick".
std::string Pack(bool damaged) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kManifest, &game, &error)) << error;
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  if (damaged) {
    const std::string name = "QVGraphicTrack";
    auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
    EXPECT_NE(at, image.end());
    if (at != image.end()) std::memcpy(&*at + name.size() - 5, "Trick", 5);
  }
  const fs::path path =
      fs::temp_directory_path() / ("sequences_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CSequence* intro = CSequenceManager::GetSequence(0);
  int32_t tracks = 0;
  for (const CSequenceBaseTrack* t = intro != nullptr ? intro->m_tracksHead : nullptr; t != nullptr; t = t->m_next) ++tracks;
  std::fprintf(stderr, "started=%d sequences=%d names=%s,%s tracks=%d curves=%d curve=%s load error=[%s]\n", int(started),
               CSequenceManager::Count(), Sequence_GetName(0), Sequence_GetName(1), tracks, CAnimCurveManager::Count(),
               AnimCurve_GetName(0), GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(SequencesLoadDeathTest, PackedSequencesLoadAndAnUnknownTrackTypeIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Pack(false);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 sequences=2 names=seq_intro,seq_outro tracks=2 curves=1 curve=curve_fade load error=\\[\\]");
  const std::string damaged = Pack(true);
  EXPECT_EXIT(StartAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nSEQN chunk: unknown track type \"QVGraphicTrick\"\\]");
  fs::remove(good);
  fs::remove(damaged);
}

}  // namespace sequences_load_test
}  // namespace
