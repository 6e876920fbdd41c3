// The runner's start-up with sequences and animation curves: a packed manifest's sequences and curves
// reach their tables, a sprite's own sequence gives its origin, speed, "frame_info" and "messages" to
// sprite_get_info, and a file whose SEQN chunk names a track type the runner does not know fails the
// load with the reader's message.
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
               int(started), CSequenceManager::Count(), Sequence_GetName(0), Sequence_GetName(1), tracks,
               CAnimCurveManager::Count(), AnimCurve_GetName(0), spriteInfo.c_str(),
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

}  // namespace sequences_load_test
}  // namespace
