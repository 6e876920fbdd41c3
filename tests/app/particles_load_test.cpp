// The runner's start-up with particle systems: a packed manifest's PSEM and PSYS reach the asset
// table and the first room's layer gets its system, bursting at once; a file whose PSYS entry names a
// template that PSEM does not hold, or whose PSEM entry runs past the chunk, fails the load naming the
// chunk; frame and life floats that are not numbers or lie past the int range load as the integer
// builtins read such values; a room whose systems (its sequences' particle tracks among them) would
// hold more particles than the file has room for is refused, naming the room: each room is weighed on
// its own, the persistent rooms, which live on beside every room, together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "anim/Particle_Main.h"
#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"

namespace {
namespace particles_load_test {

namespace fs = std::filesystem;

constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "particles_load" },
  "particleSystems": [
    { "name": "ps_sparks", "emitters": [
      { "name": "burst", "mode": 1, "number": 12, "region": { "x": 50, "y": 60, "width": 10, "height": 10 },
        "type": { "shape": 1, "life": [30, 40], "colours": [4278190335, 4278255360, 2147483903] } } ] }
  ],
  "rooms": [{ "name": "rm_start", "format": 2, "layers": [
    { "name": "fx", "id": 1, "type": "assets", "depth": 0,
      "assets": { "particles": [{ "name": "sparks", "system": "ps_sparks" }] } } ] }]
})";

std::string Write(const std::vector<uint8_t>& image) {
  const fs::path path = fs::temp_directory_path() / ("particles_load_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

std::vector<uint8_t> Pack() {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kGame, &game, &error)) << error;
  return datapack::BuildGameData(game);
}

void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  int32_t systems = 0, maxIndex = 0, size = 0;
  ParticleSystem_CountLive(&systems, &maxIndex, &size);
  std::fprintf(stderr, "started=%d assets=%d systems=%d particles=%d layer=%d load error=[%s]\n", int(started),
               ParticleAsset_Count(), systems, ParticleSystem_CountParticles(0), ParticleSystem_GetLayer(0),
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

// The offset of the chunk's data in the image.
uint32_t ChunkStart(const std::vector<uint8_t>& image, const char* tag) {
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t size;
    std::memcpy(&size, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, tag, 4) == 0) return uint32_t(pos + 8);
    pos += 8 + size;
  }
  return 0;
}

TEST(ParticlesLoadDeathTest, PackedSystemsLoadAndDamagedChunksAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> image = Pack();
  const std::string good = Write(image);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 assets=1 systems=1 particles=12 layer=1 load error=\\[\\]");

  // The system's one template index (after name, origins, draw order and count) names template 5.
  std::vector<uint8_t> badIndex = image;
  const uint32_t psys = ChunkStart(badIndex, "PSYS");
  uint32_t entry;
  std::memcpy(&entry, badIndex.data() + psys + 8, 4);
  const int32_t five = 5;
  std::memcpy(badIndex.data() + entry + 20, &five, 4);
  const std::string damaged = Write(badIndex);
  EXPECT_EXIT(StartAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nPSYS chunk: particle system 0: emitter template 5 is not in "
              "PSEM \\(1 templates\\)\\]");

  // The PSEM entry's offset points 100 bytes before the end of the file: its 192 bytes run past it.
  std::vector<uint8_t> cut = image;
  const uint32_t psem = ChunkStart(cut, "PSEM");
  const uint32_t late = uint32_t(cut.size() - 100);
  std::memcpy(cut.data() + psem + 8, &late, 4);
  const std::string truncated = Write(cut);
  EXPECT_EXIT(StartAndReport(truncated), ::testing::ExitedWithCode(3), "started=0 .*load error=\\[Error on load\nPSEM chunk: ");
  fs::remove(good);
  fs::remove(damaged);
  fs::remove(truncated);
}

// Starts the game and prints the first template's frame and life as its particle type holds them.
void StartAndReportTemplate(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CParticleEmitter* e = ParticleTemplate_Get(0);
  const CParticleType* t = e != nullptr ? ParticleType_Get(e->type) : nullptr;
  if (t != nullptr)
    std::fprintf(stderr, "started=%d particles=%d frame=%d life=%d,%d\n", int(started),
                 ParticleSystem_CountParticles(0), t->startFrame, t->lifeMin, t->lifeMax);
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(ParticlesLoadDeathTest, FrameAndLifePastTheIntRangeLoadAsTheLowestInt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The PSEM entry's frame (offset 52) and lives (84 and 88): values no int holds.
  struct Case {
    float frame, lifeMin, lifeMax;
  };
  const Case cases[] = {
      {std::nanf(""), 1e30f, -1e30f},
      {INFINITY, std::nanf(""), 2147483648.0f},
      {-INFINITY, -2147483904.0f, INFINITY},
  };
  const std::vector<uint8_t> image = Pack();
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = image;
    uint32_t entry;
    std::memcpy(&entry, bytes.data() + ChunkStart(bytes, "PSEM") + 8, 4);
    std::memcpy(bytes.data() + entry + 52, &c.frame, 4);
    std::memcpy(bytes.data() + entry + 84, &c.lifeMin, 4);
    std::memcpy(bytes.data() + entry + 88, &c.lifeMax, 4);
    const std::string file = Write(bytes);
    EXPECT_EXIT(StartAndReportTemplate(file), ::testing::ExitedWithCode(0),
                "started=1 particles=12 frame=-2147483648 life=-2147483648,-2147483648\n")
        << c.frame << " " << c.lifeMin << " " << c.lifeMax;
    fs::remove(file);
  }
  // Values inside the range truncate toward zero.
  std::vector<uint8_t> bytes = image;
  uint32_t entry;
  std::memcpy(&entry, bytes.data() + ChunkStart(bytes, "PSEM") + 8, 4);
  const float inside[3] = {2.9f, -7.5f, 2147483520.0f};
  std::memcpy(bytes.data() + entry + 52, &inside[0], 4);
  std::memcpy(bytes.data() + entry + 84, &inside[1], 4);
  std::memcpy(bytes.data() + entry + 88, &inside[2], 4);
  const std::string file = Write(bytes);
  EXPECT_EXIT(StartAndReportTemplate(file), ::testing::ExitedWithCode(0),
              "started=1 particles=12 frame=2 life=-7,2147483520\n");
  fs::remove(file);
}

// A room whose asset layers name systems that would hold more particles than the file has room
// for is refused before anything is made, naming the room; the bound is the file's, as for
// paths, so a room of ordinary systems starts. Each row: the system's emitter, how many times the
// room names it.
TEST(ParticlesLoadDeathTest, RoomsWhoseSystemsWouldHoldTooManyParticlesAreRefusedNamingTheRoom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* emitter;
    int elements;
    const char* expected;
  } cases[] = {
      // One system bursting 100,000 particles, named 1,000 and 10 times (a 76 KB and a 27 KB file).
      {R"("mode": 1, "number": 100000)", 1000,
       "started=0 .*load error=\\[Error on load\nroom rm_flood: its 1000 particle systems would hold up to "
       "100000000 particles \\([0-9]+ MB with their drawing\\), more than the game data has room for\n\\]"},
      {R"("mode": 1, "number": 100000)", 10,
       "started=0 .*load error=\\[Error on load\nroom rm_flood: its 10 particle systems would hold up to 1000000 "
       "particles"},
      // Streams keep a step's particles alive for their life, up to a system's cap.
      {R"("mode": 0, "number": 1000)", 10,
       "started=0 .*load error=\\[Error on load\nroom rm_flood: its 10 particle systems would hold up to 1000000 "
       "particles"},
      // Ordinary systems: the room starts, its systems bursting.
      {R"("mode": 1, "number": 500)", 20, "started=1 assets=1 systems=20 particles=500 layer=1 load error=\\[\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string particles;
    for (int i = 0; i < c.elements; ++i)
      particles += std::string(i == 0 ? "" : ",") + R"({ "name": "p)" + std::to_string(i) + R"(", "system": "ps_big" })";
    const std::string manifest = std::string(R"({
      "header": { "version": 17, "name": "particles_flood" },
      "particleSystems": [{ "name": "ps_big", "emitters": [{ "name": "e", )") + c.emitter + R"(,
        "region": { "x": 50, "y": 60, "width": 10, "height": 10 }, "type": { "shape": 1, "life": [30, 100] } }] }],
      "rooms": [{ "name": "rm_flood", "format": 2, "layers": [{ "name": "fx", "id": 1, "type": "assets", "depth": 0,
        "assets": { "particles": [)" + particles + "] } }] }] }";
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(manifest.c_str(), &game, &error)) << error;
    const std::string file = Write(datapack::BuildGameData(game));
    const bool starts = std::strncmp(c.expected, "started=1", 9) == 0;
    EXPECT_EXIT(StartAndReport(file), ::testing::ExitedWithCode(starts ? 0 : 3), c.expected);
    fs::remove(file);
  }
}

// A game of `rooms` rooms (the first `persistent` of them persistent), each with `elements` particle
// elements of `system`; `big` adds a last room, rm_big, of `big` elements of ps_burst. ps_rain
// keeps 12,000 particles alive (20 a step living 600 steps), ps_burst bursts 100,000.
std::string PackRooms(int rooms, int persistent, int elements, const char* system, int big) {
  std::string roomList;
  const auto room = [&](const std::string& name, bool kept, int count, const char* system) {
    std::string particles;
    for (int i = 0; i < count; ++i)
      particles += std::string(i ? "," : "") + R"({ "name": "p)" + std::to_string(i) + R"(", "system": ")" + system + "\" }";
    roomList += std::string(roomList.empty() ? "" : ",") + R"({ "name": ")" + name + R"(", "format": 2, "persistent": )" +
                (kept ? "true" : "false") + R"(, "layers": [{ "name": "fx", "id": 1, "type": "assets", "depth": 0,
      "assets": { "particles": [)" + particles + "] } }] }";
  };
  for (int r = 0; r < rooms; ++r) room("rm" + std::to_string(r), r < persistent, elements, system);
  if (big > 0) room("rm_big", false, big, "ps_burst");
  const std::string manifest = R"({ "header": { "version": 17, "name": "particle_rooms" },
    "particleSystems": [
      { "name": "ps_rain", "emitters": [{ "name": "rain", "mode": 0, "number": 20,
        "region": { "x": 0, "y": 0, "width": 300, "height": 10 }, "type": { "shape": 1, "life": [600, 600] } }] },
      { "name": "ps_burst", "emitters": [{ "name": "burst", "mode": 1, "number": 100000,
        "region": { "x": 50, "y": 60, "width": 10, "height": 10 }, "type": { "shape": 1, "life": [30, 100] } }] }],
    "rooms": [)" + roomList + "] }";
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(manifest.c_str(), &game, &error)) << error;
  return Write(datapack::BuildGameData(game));
}

// Only one room's systems live at a time, beside those of the persistent rooms: each room is weighed
// on its own, the persistent ones together, so a game of many rooms of modest systems starts while
// persistent rooms that together pass the allowance, or a room that passes it beside them, are
// refused, naming the room where it is passed. (A room too big alone: the test above.)
TEST(ParticlesLoadDeathTest, EachRoomIsWeighedOnItsOwnAndThePersistentRoomsTogether) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string persistentRefusal =
      "started=0 .*load error=\\[Error on load\nroom rm[0-9]+: its 1 particle systems would hold up to 12000 "
      "particles, and with the [0-9]+ of the persistent rooms before it, which live on beside it, [0-9]+ particles "
      "\\([0-9]+ MB with their drawing\\), more than the game data has room for\n\\]";
  const struct {
    int rooms, persistent, elements;
    const char* system;
    int big;
    std::string expected;
  } cases[] = {
      // Sixty rooms of one rain system each (about 2 MB): 120 MB in all, 2 MB at a time.
      {60, 0, 1, "ps_rain", 0, "started=1 assets=2 systems=1 particles=0 layer=1 load error=\\[\\]"},
      // Five rooms of one 100,000-particle burst each.
      {5, 0, 1, "ps_burst", 0, "started=1 assets=2 systems=1 particles=100000 layer=1 load error=\\[\\]"},
      // The same sixty rain rooms, persistent.
      {60, 60, 1, "ps_rain", 0, persistentRefusal},
      // Ten persistent rooms of rain fit beside a room of one burst; twenty (which fit together) do not.
      {10, 10, 1, "ps_rain", 1, "started=1 assets=2 systems=1 particles=0 layer=1 load error=\\[\\]"},
      {20, 20, 1, "ps_rain", 1,
       "started=0 .*load error=\\[Error on load\nroom rm_big: its 1 particle systems would hold up to 100000 particles, "
       "and with the 20 of the persistent rooms, which live on beside it, 340000 particles \\([0-9]+ MB with their "
       "drawing\\), more than the game data has room for\n\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string file = PackRooms(c.rooms, c.persistent, c.elements, c.system, c.big);
    const bool starts = c.expected.compare(0, 9, "started=1") == 0;
    EXPECT_EXIT(StartAndReport(file), ::testing::ExitedWithCode(starts ? 0 : 3), c.expected);
    fs::remove(file);
  }
}

// The particle tracks of a room's sequences make systems as its particle elements do (one per track
// and sequence element, however often the sequence is shown, from the key at the head): they are
// weighed with the room's. Each row: the sequences, the sequence its element shows.
TEST(ParticlesLoadDeathTest, TheSystemsOfARoomsSequencesAreWeighedWithItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // seq_rain: ten particle tracks of the 100,000-particle burst (system 1); a track of two keys
  // weighs its larger one.
  std::string tracks;
  for (int i = 0; i < 10; ++i)
    tracks += std::string(i ? "," : "") + R"({ "type": "ParticleTrack", "name": "t)" + std::to_string(i) + R"(", "keyframes": [
      { "key": 0, "length": 5, "channels": [{ "channel": 0, "particleSystem": 0 }] },
      { "key": 5, "length": 5, "channels": [{ "channel": 0, "particleSystem": 1 }] }] })";
  const std::string rain = R"({ "name": "seq_rain", "length": 10, "tracks": [)" + tracks + "] }";
  const std::string show = R"({ "type": "SequenceTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "sequence": "seq_rain" }] }] })";
  const std::string outer = R"({ "name": "seq_outer", "length": 10, "tracks": [)" + show + "," + show + "] }";
  const std::string small = R"({ "name": "seq_small", "length": 10, "tracks": [{ "type": "ParticleTrack", "keyframes": [
      { "key": 0, "channels": [{ "channel": 0, "particleSystem": 0 }] }] }] })";
  const std::string refusal =
      "started=0 .*load error=\\[Error on load\nroom rm_seq: its 11 particle systems \\(10 of them made by its "
      "sequences' particle tracks\\) would hold up to 1000500 particles \\([0-9]+ MB with their drawing\\), more "
      "than the game data has room for\n\\]";
  const struct {
    std::string sequences;
    const char* placed;
    std::string expected;
  } cases[] = {
      {rain, "seq_rain", refusal},
      // Shown through two sequence tracks of another sequence: still one system per track.
      {rain + "," + outer, "seq_outer", refusal},
      {small, "seq_small", "started=1 assets=2 .*load error=\\[\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placed);
    const std::string manifest = R"({ "header": { "version": 17, "name": "particle_sequences" },
      "particleSystems": [
        { "name": "ps_small", "emitters": [{ "name": "e", "mode": 1, "number": 500,
          "region": { "x": 50, "y": 60, "width": 10, "height": 10 }, "type": { "shape": 1, "life": [30, 100] } }] },
        { "name": "ps_big", "emitters": [{ "name": "e", "mode": 1, "number": 100000,
          "region": { "x": 50, "y": 60, "width": 10, "height": 10 }, "type": { "shape": 1, "life": [30, 100] } }] }],
      "sequences": [)" + c.sequences + R"(],
      "rooms": [{ "name": "rm_seq", "format": 2, "layers": [{ "name": "fx", "id": 1, "type": "assets", "depth": 0,
        "assets": { "particles": [{ "name": "p", "system": "ps_small" }], "sequences": [{ "sequence": ")" + c.placed + R"(" }] } }] }] })";
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(manifest.c_str(), &game, &error)) << error;
    const std::string file = Write(datapack::BuildGameData(game));
    const bool starts = c.expected.compare(0, 9, "started=1") == 0;
    EXPECT_EXIT(StartAndReport(file), ::testing::ExitedWithCode(starts ? 0 : 3), c.expected);
    fs::remove(file);
  }
}

}  // namespace particles_load_test
}  // namespace
