// Playing sequences: the head's playback modes, the instance table, and the instances and emitters
// bound to the keys of packed sequences along each evaluation path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/Sequence_Binding.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Load.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "audio/Audio_Main.h"
#include "platform/audio_device.h"
#include "core/Code_Calls.h"
#include "core/gc_fixture.h"
#include "data/GameData_Image.h"
#include "data/Options_Main.h"
#include "datapack/Manifest.h"

namespace {
namespace sequence_instance_test {

class SequenceInstanceTest : public testing_core::GCTest {
 protected:
  void SetUp() override {
    testing_core::GCTest::SetUp();
    Sequence_FreeAll();
  }
  void TearDown() override {
    Sequence_FreeAll();
    testing_core::GCTest::TearDown();
  }
};

TEST_F(SequenceInstanceTest, WrapHeadPositionAppliesEachPlaybackMode) {
  struct Case {
    int32_t mode;
    float length, head, direction;
    float headAfter, directionAfter;
    bool finished, wrapped;
  };
  const Case cases[] = {
      // One-shot: stops on the end it runs into, and only finishes heading out of the sequence.
      {0, 10, 10.3f, 1, 10, 1, true, true},
      {0, 10, 10.3f, -1, 10, -1, false, false},
      {0, 10, 0, -1, 0, -1, true, true},
      {0, 10, 0, 1, 0, 1, false, false},
      {0, 10, -0.5f, 1, 0, 1, false, false},
      {0, 10, 4.5f, 1, 4.5f, 1, false, false},
      // Loop: wraps into [0, length) both ways; never finishes.
      {1, 10, 10.5f, 1, 0.5f, 1, false, true},
      {1, 10, -0.3f, -1, 9.7f, -1, false, true},
      {1, 10, 10, 1, 0, 1, false, true},
      {1, 10, 9.5f, 1, 9.5f, 1, false, false},
      // Ping-pong: reflected with the direction written back on every bounce.
      {2, 10, 10.5f, 1, 9.5f, -1, false, true},
      {2, 10, -0.5f, -1, 0.5f, 1, false, true},
      {2, 10, 21, 1, 1, 1, false, true},
      {2, 10, 5, -1, 5, -1, false, false},
      // No length to wrap into: the head stays and the sequence ends.
      {1, 0, 0.5f, 1, 0.5f, 1, true, true},
      {2, -2, 3, 1, 3, 1, true, true},
      // Another mode leaves everything alone.
      {5, 10, 12, 1, 12, 1, false, false},
  };
  CSequence* sequence = CSequenceManager::CreateSequence();
  for (const Case& c : cases) {
    sequence->m_playbackMode = c.mode;
    sequence->m_length = c.length;
    float head = c.head, direction = c.direction;
    bool finished = true, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &head, &direction, &finished, &wrapped);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length << " head " << c.head);
    EXPECT_NEAR(head, c.headAfter, 1e-5);
    EXPECT_EQ(direction, c.directionAfter);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(wrapped, c.wrapped);
  }
  // wrapped is only ever raised.
  sequence->m_playbackMode = 1;
  float head = 3, direction = 1;
  bool finished = false, wrapped = true;
  Sequence_WrapHeadPosition(sequence, &head, &direction, &finished, &wrapped);
  EXPECT_TRUE(wrapped);
}

TEST(SequenceBindingTest, EvaluationStackAndPaths) {
  // Popping an empty stack leaves it empty.
  SeqEval_PopObject();
  EXPECT_EQ(SeqEval_Depth(), 0);
  std::vector<TdObjectBase*> objects(3);
  for (auto*& o : objects) o = reinterpret_cast<TdObjectBase*>(new char[16]);
  for (TdObjectBase* o : objects) SeqEval_PushObject(o);
  SeqPath path;
  SeqPath_Assign(&path, SeqEval_CurrentPath());
  EXPECT_EQ(path.count, 3);
  EXPECT_TRUE(SeqPath_Equals(path, SeqEval_CurrentPath()));
  SeqEval_PopObject();
  EXPECT_FALSE(SeqPath_Equals(path, SeqEval_CurrentPath()));
  SeqEval_PopObject();
  SeqEval_PopObject();
  EXPECT_EQ(SeqEval_Depth(), 0);

  // Many paths through one map: each found again, a replaced one keeps the count, an erased one goes
  // and leaves the others reachable (backward shift).
  InstanceBindingMap map;
  std::vector<SeqPath> paths(40);
  for (size_t i = 0; i < paths.size(); ++i) {
    TdObjectBase* items[2] = {objects[i % 3], reinterpret_cast<TdObjectBase*>(uintptr_t(0x1000 + 16 * i))};
    SeqPath_Assign(&paths[i], SeqPath{2, items});
    InstanceBinding b;
    b.object = int32_t(i);
    map.Insert(paths[i], b);
  }
  EXPECT_EQ(map.Used(), 40);
  EXPECT_GE(map.Capacity(), 64);
  InstanceBinding replaced;
  replaced.object = 1000;
  map.Insert(paths[7], replaced);
  EXPECT_EQ(map.Used(), 40);
  map.Erase(paths[3]);
  EXPECT_EQ(map.Used(), 39);
  EXPECT_EQ(map.Get(paths[3]), nullptr);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 3) continue;
    ASSERT_NE(map.Get(paths[i]), nullptr) << i;
    EXPECT_EQ(map.Get(paths[i])->object, i == 7 ? 1000 : int32_t(i));
  }
  // A path whose hash computes to 0 is still kept: the empty path hashes to 0.
  EXPECT_NE(SeqPath_Hash(SeqPath{}), 0u);
  map.Insert(SeqPath{}, replaced);
  EXPECT_NE(map.Get(SeqPath{}), nullptr);
  for (SeqPath& p : paths) SeqPath_Free(&p);
  SeqPath_Free(&path);
  for (TdObjectBase* o : objects) delete[] reinterpret_cast<char*>(o);
}

// seq_inner shows object 5 through an instance track; seq_outer shows seq_inner twice; seq_self shows
// itself beside object 7; seq_sound has an audio key.
constexpr const char* kSequences = R"({
  "header": { "version": 17, "name": "sequence_bindings" },
  "sequences": [
    { "name": "seq_inner", "length": 10, "tracks": [
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 5 }] }] }] },
    { "name": "seq_outer", "length": 10, "tracks": [
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_inner" }] }] },
        { "type": "GroupTrack", "tracks": [
          { "type": "SequenceTrack", "keyframes": [{ "key": 2, "channels": [{ "channel": 0, "sequence": "seq_inner" }] }] }] }] },
    { "name": "seq_self", "length": 10, "tracks": [
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 7 }] }] },
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_self" }] }] }] },
    { "name": "seq_sound", "length": 10, "tracks": [
        { "type": "AudioTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sound": 0 }, { "channel": 1 }] }] }] }
  ]
})";

class SequenceBindingRoomTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Sequence_FreeAll();
    saved_ = g_SequenceInstanceNeighbours;
    g_SequenceInstanceNeighbours = {Command_InstanceCreateLayerId, Command_InstanceCreateDepth, Instance_Destroy};
    std::vector<std::optional<datapack::ObjectInfo>> objects;
    for (int32_t i = 0; i < 8; ++i) objects.push_back(Object(("obj_" + std::to_string(i)).c_str()));
    datapack::RoomInfo room = Room("rm_a");
    room.format = 2;
    datapack::RoomLayerInfo layer;
    layer.name = "actors";
    layer.id = 3;
    layer.depth = 40;
    room.layers = {layer};
    ASSERT_TRUE(Load(objects, {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    // The sequences come from a packed SEQN chunk of their own.
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(kSequences, &game, &error)) << error;
    sequences_ = datapack::BuildGameData(game);
    uint32_t size = 0;
    uint8_t* seqn = testing_objects::ChunkAt(sequences_, "SEQN", &size);
    ASSERT_TRUE(Sequence_Load(seqn, size, GameDataImage{sequences_.data(), sequences_.size()}));
  }
  void TearDown() override {
    Sequence_FreeAll();
    g_SequenceInstanceNeighbours = saved_;
    RoomTest::TearDown();
  }

  // The sequence instance playing the sequence, its tracks walked as playback first walks them: the
  // sequence pushed beneath them.
  static CSequenceInstance* Play(const char* name) {
    CSequenceInstance* instance = Sequence_CreateInstance();
    instance->m_sequence = Sequence_Find(name);
    return instance;
  }
  static void Walk(CSequenceInstance* instance, int32_t replace = -1, int32_t replacement = -1, int32_t layer = -1) {
    CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
    SeqEval_PushObject(sequence);
    instance->SetupInstanceTracks(sequence->m_tracksHead, replace, replacement, layer);
    SeqEval_PopObject();
    EXPECT_EQ(SeqEval_Depth(), 0);
  }
  // The live instances of the object in the running room, as ids.
  static std::vector<int32_t> Of(int32_t object) {
    std::vector<int32_t> ids;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (i->i_objectindex == object && !(i->m_Instflags & kInstSkipMask)) ids.push_back(i->m_id);
    return ids;
  }

  SequenceInstanceNeighbours saved_{};
  std::vector<uint8_t> sequences_;
};

TEST_F(SequenceBindingRoomTest, OneKeyMakesOneInstanceOnItsLayerWhateverTheWalks) {
  CSequenceInstance* playing = Play("seq_inner");
  Walk(playing, -1, -1, 3);
  Walk(playing, -1, -1, 3);
  ASSERT_EQ(Of(5).size(), 1u);
  CInstance* made = Instance_FindById(Of(5)[0]);
  EXPECT_EQ(made->m_layerId, 3);
  EXPECT_EQ(made->m_pSequenceInstance, playing);
  EXPECT_EQ(playing->m_instanceBindings.Used(), 1);

  // Paused, the instance is let go; destroyed, the sequence instance destroys what it made.
  playing->Pause();
  EXPECT_EQ(made->m_pSequenceInstance, nullptr);
  EXPECT_FALSE(made->m_Instflags & kInstInSequence);
  playing->SetInstancesOwner(true);
  EXPECT_EQ(made->m_pSequenceInstance, playing);
  EXPECT_EQ(Sequence_InstanceCount(), 1);
  Sequence_DestroyInstance(playing);
  EXPECT_TRUE(Of(5).empty());
  EXPECT_EQ(Sequence_InstanceCount(), 0);
  EXPECT_EQ(Sequence_GetInstance(0), nullptr);
}

TEST_F(SequenceBindingRoomTest, ASequenceShownTwiceBindsItsKeyOncePerPath) {
  CSequenceInstance* playing = Play("seq_outer");
  Walk(playing);
  EXPECT_EQ(Of(5).size(), 2u);
  EXPECT_EQ(playing->m_instanceBindings.Used(), 2);
  Walk(playing);
  EXPECT_EQ(Of(5).size(), 2u);
}

TEST_F(SequenceBindingRoomTest, OverridesReplaceBindingsAndGivenInstancesOutliveTheRelease) {
  CSequenceInstance* playing = Play("seq_outer");
  Walk(playing);
  const std::vector<int32_t> made = Of(5);
  ASSERT_EQ(made.size(), 2u);
  CInstance* given = Command_InstanceCreateDepth(0, 10, 10, 0, nullptr, nullptr);
  ASSERT_NE(given, nullptr);

  // Object 5 overridden by an instance id: the owned instances go, the given one is bound unowned.
  Walk(playing, 5, given->m_id);
  EXPECT_TRUE(Of(5).empty());
  int32_t bound = 0;
  playing->m_instanceBindings.ForEach([&](const SeqPath&, InstanceBinding& b) {
    bound += b.instanceId == given->m_id && !b.owned && b.object == -1;
  });
  EXPECT_EQ(bound, 2);
  Sequence_DestroyInstance(playing);
  EXPECT_EQ(Of(0), std::vector<int32_t>{given->m_id});

  // -3 with object 7 replaces every key's binding; the next walk creates instances of 7.
  CSequenceInstance* again = Play("seq_outer");
  Walk(again);
  ASSERT_EQ(Of(5).size(), 2u);
  Walk(again, -3, 7);
  EXPECT_TRUE(Of(5).empty());
  EXPECT_TRUE(Of(7).empty());
  Walk(again);
  EXPECT_EQ(Of(7).size(), 2u);
  EXPECT_TRUE(Of(5).empty());
}

TEST_F(SequenceBindingRoomTest, AClipMaskWalksItsMaskAndSubject) {
  // A script-made clip mask whose mask is seq_inner's instance track and whose subject is seq_self's.
  CSequenceInstance* playing = Play("seq_inner");
  auto* clip = static_cast<CSequenceClipMaskTrack*>(Sequence_NewTrack(kSeqTrackClipMask));
  ASSERT_NE(clip, nullptr);
  clip->m_mask = CSequenceManager::GetSequence(Sequence_Find("seq_inner"))->m_tracksHead;
  // seq_self's tracks are its sequence track, then (in the list after it) its instance track: the
  // subject is the one track, not the list it stands in.
  CSequenceBaseTrack* selfTracks = CSequenceManager::GetSequence(Sequence_Find("seq_self"))->m_tracksHead;
  clip->m_subject = selfTracks->m_type == kSeqTrackInstance ? selfTracks : selfTracks->m_next;
  ASSERT_EQ(clip->m_subject->m_type, kSeqTrackInstance);
  GCHolderScope hold(clip);
  SeqEval_PushObject(clip);
  playing->SetupInstanceTracks(clip, -1, -1, -1);
  SeqEval_PopObject();
  EXPECT_EQ(Of(5).size(), 1u);
  EXPECT_EQ(Of(7).size(), 1u);
}

TEST_F(SequenceBindingRoomTest, ASequenceShowingItselfStopsNesting) {
  CSequenceInstance* playing = Play("seq_self");
  Walk(playing);
  // The sequence itself and 32 nested levels, one instance each.
  EXPECT_EQ(Of(7).size(), 33u);
}

TEST_F(SequenceBindingRoomTest, AudioKeysGetOneEmitterEachAndLoseThemWithTheInstance) {
  plat::AudioDevice_SetOps(&plat::AudioDevice_NullOps());
  const bool groups = Options_Get().audioGroupsEnabled;
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  CSequenceInstance* playing = Play("seq_sound");
  CSequence* sequence = CSequenceManager::GetSequence(playing->m_sequence);
  for (int pass = 0; pass < 2; ++pass) {
    SeqEval_PushObject(sequence);
    playing->CreateAudioEmitters(sequence->m_tracksHead);
    SeqEval_PopObject();
  }
  // The key without a sound gets none.
  ASSERT_EQ(playing->m_audioBindings.Used(), 1);
  int32_t emitter = -1;
  playing->m_audioBindings.ForEach([&](const SeqPath&, AudioBinding& b) { emitter = b.emitter; });
  EXPECT_TRUE(Audio_EmitterExists(emitter));
  Sequence_DestroyInstance(playing);
  EXPECT_FALSE(Audio_EmitterExists(emitter));
  Audio_Shutdown();
  Options_Get().audioGroupsEnabled = groups;
}

}  // namespace sequence_instance_test
}  // namespace
