// The runner's start-up with sequences and animation curves: a packed manifest's sequences and curves
// reach their tables, a sprite's own sequence gives its origin, speed, "frame_info" and "messages" to
// sprite_get_info, and a file whose SEQN chunk names a track type the runner does not know fails the
// load with the reader's message. Rooms show the sequences of their own list on a "Sequence" layer
// and keep their layers' sequence elements; a room list that runs past the file fails the load, and
// so does a sequence whose nested tree would build more tracks or instances than a sequence may.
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
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "draw/Sprite_Class.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace sequences_load_test {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({
  "header": { "version": 17, "name": "sequences_load" },
  "rooms": [{ "name": "rm_start" }],
  "sprites": [{ "name": "spr_walk", "width": 4, "height": 4, "frames": 3, "layout": 2, "sequence": "seq_walk" }],
  "animCurves": [{ "name": "curve_fade", "channels": [{ "name": "alpha", "points": [[0, 1], [1, 0]] }] }],
  "sequences": [
    { "name": "seq_intro", "length": 30, "tracks": [
        { "type": "GraphicTrack", "name": "logo", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sprite": 0 }] }] },
        { "type": "RealTrack", "name": "image_alpha", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "curve": "curve_fade" }] }] }] },
    { "name": "seq_outro" },
    { "name": "seq_walk", "playbackSpeed": 12, "playbackSpeedType": 1, "xorigin": 2, "yorigin": 3,
      "messages": [{ "key": 2, "channels": [{ "channel": 0, "messages": ["stomp", "dust"] }] }],
      "tracks": [{ "type": "SpriteFramesTrack", "keyframes": [
        { "key": 0, "length": 2, "channels": [{ "channel": 0, "image": 2 }] },
        { "key": 2, "length": 1, "channels": [{ "channel": 0, "image": 0 }] }] }] }
  ]
})";

// The game data written to a new file of the temporary folder; its path.
std::string WriteGame(const std::vector<uint8_t>& image, const char* stem) {
  const fs::path path = fs::temp_directory_path() / (stem + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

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
  return WriteGame(image, "sequences_load_");
}

double Number(TdObjectBase* object, const char* name) { return RValue_ToReal(object->GetOrAddMemberByName(name)); }

// sprite_get_info(0) as a script calls it: speed, origin, the frame keys and the messages.
std::string SpriteInfoText() {
  int32_t id = -1;
  if (!Function_Find("sprite_get_info", &id)) return "no sprite_get_info";
  RValue arg, info;
  RValue_InitReal(&arg, 0);
  RValue_InitUndefined(&info);
  RValue* args[] = {&arg};
  Code_CallBuiltin(nullptr, nullptr, &info, 1, id, args);
  if (RValue_GetKind(&info) != kKindStruct) return "no info";
  char text[256];
  std::snprintf(text, sizeof(text), "speed=%g/%g origin=%g,%g", Number(info.pObj, "frame_speed"),
                Number(info.pObj, "frame_type"), Number(info.pObj, "xoffset"), Number(info.pObj, "yoffset"));
  std::string out = text;
  const RValue* frames = info.pObj->GetOrAddMemberByName("frame_info");
  for (int32_t i = 0; RValue_GetKind(frames) == kKindArray && i < frames->pRefArray->m_length; ++i) {
    TdObjectBase* f = frames->pRefArray->m_items[i].pObj;
    std::snprintf(text, sizeof(text), " key=%g+%g:%g", Number(f, "frame"), Number(f, "duration"), Number(f, "image_index"));
    out += text;
  }
  const RValue* messages = info.pObj->GetOrAddMemberByName("messages");
  for (int32_t i = 0; RValue_GetKind(messages) == kKindArray && i < messages->pRefArray->m_length; ++i) {
    TdObjectBase* m = messages->pRefArray->m_items[i].pObj;
    out += " " + std::to_string(int(Number(m, "frame"))) + ":" + RValue_GetStringText(m->GetOrAddMemberByName("message"));
  }
  RValue_FreeIfManaged(&info);
  return out;
}

const char* Named(const char* name) { return name != nullptr ? name : "(none)"; }

void StartAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  const CSequence* intro = CSequenceManager::GetSequence(0);
  int32_t tracks = 0;
  for (const CSequenceBaseTrack* t = intro != nullptr ? intro->m_tracksHead : nullptr; t != nullptr; t = t->m_next) ++tracks;
  const std::string spriteInfo = started ? SpriteInfoText() : "";
  std::fprintf(stderr, "started=%d sequences=%d names=%s,%s tracks=%d curves=%d curve=%s sprite=[%s] load error=[%s]\n",
               int(started), CSequenceManager::Count(), Named(Sequence_GetName(0)), Named(Sequence_GetName(1)), tracks,
               CAnimCurveManager::Count(), Named(AnimCurve_GetName(0)), spriteInfo.c_str(),
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(SequencesLoadDeathTest, PackedSequencesLoadAndAnUnknownTrackTypeIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Pack(false);
  EXPECT_EXIT(StartAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 sequences=3 names=seq_intro,seq_outro tracks=2 curves=1 curve=curve_fade sprite=\\[speed=12/1 "
              "origin=2,3 key=0\\+2:2 key=2\\+1:0 2:stomp 2:dust\\] load error=\\[\\]");
  const std::string damaged = Pack(true);
  EXPECT_EXIT(StartAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nSEQN chunk: unknown track type \"QVGraphicTrick\"\\]");
  fs::remove(good);
  fs::remove(damaged);
}

// A game of `curves` animation curves, the first one channel of `points` points and `iterations`
// iterations (cubic), the others one point each; shared, every ACRV entry names the first record.
std::string PackCurves(int curves, int points, int iterations, bool shared) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(R"({ "header": { "version": 17, "name": "curves" }, "rooms": [{ "name": "rm" }] })",
                                      &game, &error))
      << error;
  game.animCurves.emplace();
  for (int c = 0; c < curves; ++c) {
    datapack::CurveChannelInfo channel;
    channel.name = "value";
    channel.type = 2;
    channel.iterations = c == 0 ? iterations : 16;
    for (int p = 0; p < (c == 0 ? points : 1); ++p) channel.points.push_back({float(p) / float(points), 1});
    game.animCurves->push_back({"curve_" + std::to_string(c), {channel}});
  }
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  for (size_t pos = 8; shared && pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4)) {
    if (std::memcmp(image.data() + pos, "ACRV", 4) != 0) continue;
    const uint32_t first = GameData_ReadU32(image.data() + pos + 16);
    for (int c = 1; c < curves; ++c) std::memcpy(image.data() + pos + 16 + 4 * c, &first, 4);
  }
  return WriteGame(image, "curves_");
}

// Curves that would build far more samples than any game draws with, or a record of many points
// that every entry names, are refused with the ACRV chunk named, before anything is built.
TEST(SequencesLoadDeathTest, CurvesThatWouldTakeGigabytesAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::string file;
    int exitCode;
    const char* expect;
  } cases[] = {
      {"a channel of many points and iterations", PackCurves(1, 2000, 65536, false), 3,
       "load error=\\[Error on load\nACRV chunk: curve channel \"value\" of 2000 points and 65536 iterations "
       "would build 262012929 samples, more than 1048576"},
      {"one record named by every entry", PackCurves(40, 20000, 1, true), 3,
       "load error=\\[Error on load\nACRV chunk: 20000 curve points: the records read so far, counted each time they are "
       "named, hold more than the game data has room for"},
      {"the same curves, each record its own", PackCurves(40, 20000, 1, false), 0, "started=1 .*curves=40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(StartAndReport(c.file), ::testing::ExitedWithCode(c.exitCode), c.expect);
    fs::remove(c.file);
  }
}

// A game of `sprites` sprites whose own sequences each hold a track curve of `points` points; shared,
// every sprite's sequence offset names the first sprite's record (the others are written with a
// small sequence of their own).
std::string PackSpriteCurves(int sprites, int points, bool shared) {
  std::string curve = R"({ "channels": [{ "name": "v", "iterations": 1, "points": [)";
  for (int p = 0; p < points; ++p) curve += (p ? ",[" : "[") + std::to_string(p) + ",1]";
  curve += "] }] }";
  std::string manifest = R"({ "header": { "version": 17, "name": "sprite_curves" }, "rooms": [{ "name": "rm" }],
    "sequences": [{ "name": "seq_big", "tracks": [{ "type": "RealTrack", "name": "v", "curves": [)" + curve +
                         R"(] }] }, { "name": "seq_small" }], "sprites": [)";
  for (int i = 0; i < sprites; ++i)
    manifest += std::string(i ? "," : "") + R"({ "name": "spr_)" + std::to_string(i) +
                R"(", "width": 1, "height": 1, "layout": 2, "sequence": ")" + (i == 0 || !shared ? "seq_big" : "seq_small") + "\" }";
  manifest += "] }";
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(manifest, &game, &error)) << error;
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  // A sprite record's sequence offset follows its 14 fixed words and 5 words of the extended layout.
  constexpr size_t kSequenceWord = 19 * 4;
  for (size_t pos = 8; shared && pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4)) {
    if (std::memcmp(image.data() + pos, "SPRT", 4) != 0) continue;
    const uint32_t first = GameData_ReadU32(image.data() + GameData_ReadU32(image.data() + pos + 12) + kSequenceWord);
    EXPECT_NE(first, 0u);
    for (int i = 1; i < sprites; ++i)
      std::memcpy(image.data() + GameData_ReadU32(image.data() + pos + 12 + 4 * i) + kSequenceWord, &first, 4);
  }
  return WriteGame(image, "sprite_curves_");
}

// Sprites read their sequences one by one, but the sprites of one chunk share one budget: many
// sprites naming one long record are refused, the same sprites each with a record of their own load.
TEST(SequencesLoadDeathTest, SpritesNamingOneLongSequenceShareTheChunksBudget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::string file;
    int exitCode;
    const char* expect;
  } cases[] = {
      {"every sprite names the first one's record", PackSpriteCurves(60, 4000, true), 3,
       "load error=\\[Error on load\nSPRT chunk: 4000 curve points: the records read so far, counted each time they are "
       "named, hold more than the game data has room for"},
      {"each sprite its own record", PackSpriteCurves(60, 4000, false), 0, "started=1 .*load error=\\[\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(StartAndReport(c.file), ::testing::ExitedWithCode(c.exitCode), c.expect);
    fs::remove(c.file);
  }
}

constexpr const char* kRoomManifest = R"({
  "header": { "version": 17, "name": "room_sequences" },
  "sequences": [{ "name": "seq_a", "length": 10 }, { "name": "seq_b", "length": 5 }],
  "rooms": [
    { "name": "rm_start", "sequences": ["seq_b", 7, "seq_a", -1], "layers": [
      { "name": "shows", "id": 5, "type": "assets", "depth": 10, "assets": { "sequences": [
        { "name": "intro", "sequence": "seq_a", "x": 3, "y": 4, "xscale": 2, "colour": 2164260863, "speedScale": 0.5,
          "speedType": 1, "headPosition": 1.5, "angle": 90 },
        { "sequence": 1 }] } }] },
    { "name": "rm_empty", "format": 3 }
  ]
})";

// The packed room game; damaged, the first room's sequence list claims 2^30 entries.
std::string PackRooms(bool damaged) {
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(kRoomManifest, &game, &error)) << error;
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  if (damaged) {
    for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + GameData_ReadU32(image.data() + pos + 4)) {
      if (std::memcmp(image.data() + pos, "ROOM", 4) != 0) continue;
      const uint32_t record = GameData_ReadU32(image.data() + pos + 12);
      const uint32_t list = GameData_ReadU32(image.data() + record + 23 * 4);
      const uint32_t count = 1u << 30;
      std::memcpy(image.data() + list, &count, 4);
    }
  }
  return WriteGame(image, "room_sequences_");
}

// "<layer>@<depth>:" then each sequence element as its sequence index with what differs from the
// defaults, per layer of the room asset.
std::string DescribeLayers(const CRoom* room) {
  std::string out;
  for (const CLayer* layer = room != nullptr ? room->m_layers.first : nullptr; layer != nullptr; layer = layer->next) {
    out += std::string(" ") + (layer->name != nullptr ? layer->name : "?") + "@" + std::to_string(layer->depth) + ":";
    for (const CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
      if (e->type != eLayerElementType_Sequence) continue;
      const auto* s = static_cast<const CLayerSequenceElement*>(e);
      char text[160];
      std::snprintf(text, sizeof(text), " %d", s->sequenceIndex);
      out += text;
      if (s->x != 0 || s->y != 0 || s->xScale != 1 || s->speedScale != 1 || s->headPosition != 0 || s->angle != 0) {
        std::snprintf(text, sizeof(text), "(%s at %g,%g x%g blend=%x alpha=%.2f speed=%g/%d head=%g angle=%g)",
                      s->name != nullptr ? s->name : "", s->x, s->y, s->xScale, unsigned(s->blend), s->alpha,
                      s->speedScale, s->speedType, s->headPosition, s->angle);
        out += text;
      }
      if (s->instanceId != -1) out += "!";
    }
  }
  return out;
}

void StartRoomsAndReport(const std::string& file) {
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  std::fprintf(stderr, "started=%d rm_start=[%s] rm_empty=[%s] load error=[%s]\n", int(started),
               started ? DescribeLayers(Room_Get(0)).c_str() : "", started ? DescribeLayers(Room_Get(1)).c_str() : "",
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(SequencesLoadDeathTest, RoomsShowTheirSequenceListsAndLayerElements) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = PackRooms(false);
  // The list's 7 and -1 name no sequence; a room whose list is empty gets no "Sequence" layer. Each
  // element added goes to the front of its layer's list, as a layer's loaded elements do.
  EXPECT_EXIT(StartRoomsAndReport(good), ::testing::ExitedWithCode(0),
              "started=1 rm_start=\\[ Sequence@0: 0 1 shows@10: 1 0\\(intro at 3,4 x2 blend=ffffff alpha=0.50 speed=0.5/1 "
              "head=1.5 angle=90\\)\\] rm_empty=\\[\\] load error=\\[\\]");
  const std::string damaged = PackRooms(true);
  EXPECT_EXIT(StartRoomsAndReport(damaged), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nROOM chunk: room sequence list of 1073741824 entries runs past "
              "the file\\]");
  fs::remove(good);
  fs::remove(damaged);
}

// A game whose sequences seq_0 .. seq_<levels - 1> each show the next twice (two sequence tracks of
// one key each) and whose last, seq_<levels>, holds an instance track of leafKeys keys; the first
// is placed in the room. selfShows > 0 adds seq_self, which shows itself through that many tracks.
std::string PackNested(int levels, int leafKeys, int selfShows) {
  std::string sequences;
  for (int k = 0; k < levels; ++k) {
    const std::string next = "seq_" + std::to_string(k + 1);
    const std::string track = R"({ "type": "SequenceTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "sequence": ")" + next + R"(" }] }] })";
    sequences += R"({ "name": "seq_)" + std::to_string(k) + R"(", "length": 10, "tracks": [)" + track + "," + track + "] },";
  }
  std::string keys;
  for (int i = 0; i < leafKeys; ++i)
    keys += std::string(i ? "," : "") + R"({ "key": )" + std::to_string(i) + R"(, "channels": [{ "channel": 0, "object": "obj_leaf" }] })";
  sequences += R"({ "name": "seq_)" + std::to_string(levels) + R"(", "length": 10, "tracks": [{ "type": "InstanceTrack",
    "keyframes": [)" + keys + "] }] }";
  if (selfShows > 0) {
    sequences += R"(, { "name": "seq_self", "length": 10, "tracks": [)";
    for (int i = 0; i < selfShows; ++i)
      sequences += std::string(i ? "," : "") + R"({ "type": "SequenceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_self" }] }] })";
    sequences += "] }";
  }
  const std::string manifest = R"({ "header": { "version": 17, "name": "nested" }, "objects": [{ "name": "obj_leaf" }],
    "sequences": [)" + sequences + R"(],
    "rooms": [{ "name": "rm_start", "format": 2, "layers": [{ "name": "shows", "id": 1, "type": "assets", "depth": 0,
      "assets": { "sequences": [{ "sequence": "seq_0" }] } }] }] })";
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(manifest, &game, &error)) << error;
  return WriteGame(datapack::BuildGameData(game), "nested_sequences_");
}

// A placed sequence builds its whole tree: the sequences its tracks show, each time they are shown.
// Nesting is bounded in depth, so a file whose levels each show the next twice builds 2^levels of
// the last: the load refuses a sequence whose tree is past the bound, naming it and what it would
// build, however it gets there (by levels, or by showing itself twice down to the nesting limit),
// while a tree of a few levels, or a sequence that shows itself once, loads.
TEST(SequencesLoadDeathTest, SequencesWhoseNestedTreeMultipliesAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string refused = "started=0 .*load error=\\[Error on load\nSEQN chunk: sequence ";
  const std::string tail = " audio emitters where it is placed \\(the sequences its tracks show counted each time they "
                           "are shown\\), more than the 16384 of each a sequence may build\\]";
  const struct {
    int levels, leafKeys, selfShows, exitCode;
    std::string expect;
  } cases[] = {
      // Sequence tracks 2 + 4 + ... + 2^16, and 2^16 instance tracks of one instance each.
      {16, 1, 0, 3, refused + "0 \\(seq_0\\) would build 196606 tracks, 65536 instances and 0" + tail},
      {13, 1, 0, 3, refused + "0 \\(seq_0\\) would build 24574 tracks, 8192 instances and 0" + tail},
      {12, 1, 0, 0, "started=1 .*load error=\\[\\]"},
      // Few tracks, but each of the 16 leaves makes 1,100 instances.
      {4, 1100, 0, 3, refused + "0 \\(seq_0\\) would build 46 tracks, 17600 instances and 0" + tail},
      {4, 1000, 0, 0, "started=1 .*load error=\\[\\]"},
      // Shown twice at every depth to the limit of 32: 2 + 4 + ... + 2^33 tracks.
      {1, 1, 2, 3, refused + "2 \\(seq_self\\) would build 17179869182 tracks, 0 instances and 0" + tail},
      {1, 1, 1, 0, "started=1 .*load error=\\[\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, " + std::to_string(c.leafKeys) + " leaf keys, " +
                 std::to_string(c.selfShows) + " self shows");
    const std::string file = PackNested(c.levels, c.leafKeys, c.selfShows);
    EXPECT_EXIT(StartRoomsAndReport(file), ::testing::ExitedWithCode(c.exitCode), c.expect);
    fs::remove(file);
  }
}

}  // namespace sequences_load_test
}  // namespace
