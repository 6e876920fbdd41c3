// Sequences playing on the layers of a running room: the head's steps and playback modes, the
// messages and moments it crosses dispatched as Broadcast Message events and moment calls, the
// sequences' event members in the frame's passes, track evaluation into nodes and instances, and the
// layer_sequence builtins as compiled scripts call them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/Particle_Main.h"
#include "anim/Particle_Structs.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "anim_builtins.h"
#include "app/room_fixture.h"
#include "audio/Audio_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "data/GameData_Image.h"
#include "data/Options_Main.h"
#include "datapack/Manifest.h"
#include "datapack/SoundWriter.h"
#include "draw/Sprite_Class.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Function_Method.h"
#include "objects/Event_Passes.h"
#include "platform/audio_device.h"
#include "room/Layer_Functions.h"
#include "room/Room_Layers.h"

namespace {
namespace sequence_playback_test {

using script::Value;
using testing_core::ErrorOf;
using testing_rooms::g_log;
using testing_rooms::Log;

enum : int32_t { kListen, kActor, kStepper };

// seq_play: messages, a moment and every event member; seq_move: an instance track of obj_sp_actor
// placed by a position track; seq_tree: a graphic parent with origin and colour over children;
// seq_outer shows seq_inner from 20 to 50; seq_self shows itself; seq_once places its actor once.
constexpr const char* kSequences = R"({
  "header": { "version": 17, "name": "sequence_playback" },
  "sequences": [
    { "name": "seq_play", "length": 10, "playbackSpeed": 30,
      "messages": [{ "key": 0.2, "channels": [{ "channel": 0, "messages": ["early"] }] },
                   { "key": 3 },
                   { "key": 9.9, "channels": [{ "channel": 0, "messages": ["first", "second"] }] }],
      "moments": [{ "key": 5, "channels": [{ "channel": 0, "function": "seqtest_moment" }] }, { "key": 7 }],
      "events": [{ "event": 0, "function": "seqtest_create" }, { "event": 1, "function": "seqtest_destroy" },
                 { "event": 2, "function": "seqtest_clean_up" }, { "event": 3, "function": "seqtest_step" },
                 { "event": 4, "function": "seqtest_step_begin" }, { "event": 5, "function": "seqtest_step_end" },
                 { "event": 6, "function": "seqtest_async_system" }] },
    { "name": "seq_move", "length": 60, "playbackMode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "tracks": [
        { "type": "InstanceTrack", "name": "actor", "keyframes": [{ "key": 0, "length": 40, "channels": [{ "channel": 0, "object": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 5 }, { "channel": 1, "value": 7 }] }] },
                     { "type": "ColourTrack", "name": "blend_multiply", "parameterKind": 10,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4294902015 }] }] }] }] },
    { "name": "seq_tree", "length": 60, "playbackMode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "tracks": [
        { "type": "GraphicTrack", "name": "parent", "tracks": [
          { "type": "RealTrack", "name": "origin", "parameterKind": 16,
            "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 10 }, { "channel": 1, "value": 10 }] }] },
          { "type": "ColourTrack", "name": "blend_multiply", "parameterKind": 10,
            "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4286611584 }] }] },
          { "type": "GraphicTrack", "name": "plain" },
          { "type": "GraphicTrack", "name": "red", "tracks": [
            { "type": "ColourTrack", "name": "blend_multiply", "parameterKind": 10,
              "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4278190335 }] }] }] }] }] },
    { "name": "seq_inner", "length": 100, "playbackSpeed": 60, "xorigin": 4 },
    { "name": "seq_outer", "length": 100, "playbackSpeed": 30, "tracks": [
        { "type": "SequenceTrack", "keyframes": [{ "key": 20, "length": 30, "channels": [{ "channel": 0, "sequence": "seq_inner" }] }] }] },
    { "name": "seq_self", "length": 10, "playbackSpeed": 30, "tracks": [
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "sequence": "seq_self" }] }] }] },
    { "name": "seq_once", "length": 60, "playbackMode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "tracks": [
        { "type": "InstanceTrack", "name": "actor", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "object": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14, "creationFlag": true,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 30 }, { "channel": 1, "value": 40 }] }] }] }] },
    { "name": "seq_sound", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "AudioTrack", "keyframes": [{ "key": 10, "length": 30, "channels": [{ "channel": 0, "sound": 0 }] }] }] },
    { "name": "seq_particles", "length": 10, "playbackMode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "tracks": [
        { "type": "ParticleTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "particleSystem": 0 }] }] }] },
    { "name": "seq_frames", "length": 3, "playbackMode": 1, "playbackSpeed": 1,
      "messages": [{ "key": 2, "channels": [{ "channel": 0, "messages": ["frame two"] }] }],
      "tracks": [{ "type": "SpriteFramesTrack", "keyframes": [
          { "key": 0, "channels": [{ "channel": 0, "image": 0 }] }, { "key": 1, "channels": [{ "channel": 0, "image": 1 }] },
          { "key": 2, "channels": [{ "channel": 0, "image": 2 }] }] }] },
    { "name": "seq_sprite", "length": 20, "playbackMode": 1, "playbackSpeed": 1, "playbackSpeedType": 1, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 20, "channels": [{ "channel": 0, "sprite": 0 }] }] }] }
  ]
})";
enum : int32_t { kSeqPlay, kSeqMove, kSeqTree, kSeqInner, kSeqOuter, kSeqSelf, kSeqOnce, kSeqSound, kSeqParticles, kSeqFrames, kSeqSprite };

// A builtin by name through the compiled scripts' call.
Value Call(const char* name, std::initializer_list<Value> args, TdObjectBase* self = nullptr) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result;
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// The text or number under key in the map.
std::string MapValue(int32_t map, const char* key) {
  CDS_Map* m = DsMap_Get(map);
  if (m == nullptr) return "<no map>";
  const Value k(key);
  DsMapEntry* e = m->Find(k.Raw());
  if (e == nullptr) return "<none>";
  if (RValue_GetKind(&e->value) == kKindString) return RValue_GetStringText(&e->value);
  return std::to_string(int(RValue_ToReal(&e->value)));
}

// The sequence instance's id (members and moments run with it as self).
std::string SeqSelf(CInstance* self) {
  auto* o = reinterpret_cast<TdObjectBase*>(self);
  return o != nullptr && o->m_kind == kObjSequenceInstance ? "seq" + std::to_string(static_cast<CSequenceInstance*>(o)->m_id)
                                                            : "?";
}

// Set by a test: what the Broadcast Message handler does besides logging.
int32_t g_createInHandler = 0;  // instances of obj_sp_listen it still creates
bool g_replaceMap = false;      // destroys async_load and makes a map that takes its slot
int32_t g_replacedMap = -1;

QVL_EVENT(obj_sp_listen, Other, 76) {
  Log(self, "bm " + MapValue(g_AsyncLoad, "message") + " " + MapValue(g_AsyncLoad, "element_id") + " " +
                MapValue(g_AsyncLoad, "event_type"));
  if (g_createInHandler > 0) {
    --g_createInHandler;
    Command_InstanceCreateDepth(kListen, 0, 0, 0, nullptr, nullptr);
  }
  if (g_replaceMap) {
    g_replaceMap = false;
    DsMap_DestroyHandle(g_AsyncLoad);
    g_replacedMap = DsMap_Create(0);
  }
}
QVL_EVENT(obj_sp_stepper, Step, 1) { Log(self, "begin step"); }
QVL_EVENT(obj_sp_stepper, Step, 0) { Log(self, "step"); }
QVL_EVENT(obj_sp_stepper, Step, 2) { Log(self, "end step"); }

QVL_VARIABLE(activeTracks);
QVL_VARIABLE(elementID);
QVL_VARIABLE(length);
QVL_VARIABLE(playbackSpeed);
QVL_VARIABLE(playbackSpeedType);
QVL_VARIABLE(loopmode);
QVL_VARIABLE(tracks);
QVL_VARIABLE(keyframes);
QVL_VARIABLE(frame);
QVL_VARIABLE(channels);
QVL_VARIABLE(objectIndex);

// A script array of the values.
Value ArrayOf(std::initializer_list<Value> items) {
  Value list;
  RValue_MakeArray(list.Raw());
  int32_t n = 0;
  for (const Value& v : items) Code_ArraySetElement(list.Raw(), const_cast<RValue*>(v.Raw()), nullptr, n++);
  return list;
}

void Member(const char* what, CInstance* self) { g_log.push_back(what + std::string("@") + SeqSelf(self)); }

class SequencePlaybackTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    static const bool registered = [] {
      Layer_RegisterBuiltins();
#define MEMBER(name)                                                                                     \
  Function_Add("seqtest_" #name, [](RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {     \
    RValue_InitUndefined(result);                                                                        \
    Member(#name, self);                                                                                 \
  }, 0, false)
      MEMBER(create);
      MEMBER(destroy);
      MEMBER(clean_up);
      MEMBER(step);
      MEMBER(step_begin);
      MEMBER(step_end);
      MEMBER(moment);
      MEMBER(broadcast);
      MEMBER(async_system);
#undef MEMBER
      testing_anim::RegisterAnimBuiltins();
      return true;
    }();
    (void)registered;
    Sequence_FreeAll();
    savedLayer_ = g_LayerNeighbours;
    savedPasses_ = g_EventPassNeighbours;
    savedInstances_ = g_SequenceInstanceNeighbours;
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    g_SequenceInstanceNeighbours = {Command_InstanceCreateLayerId, Command_InstanceCreateDepth, Instance_Destroy};
    Sequence_InstallPlayback();
    FramePacer::SetFPS(&g_GamePacer, 60);
    g_createInHandler = 0;
    g_replaceMap = false;
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(kSequences, &game, &error)) << error;
    sequences_ = datapack::BuildGameData(game);
    uint32_t size = 0;
    uint8_t* seqn = testing_objects::ChunkAt(sequences_, "SEQN", &size);
    ASSERT_TRUE(Sequence_Load(seqn, size, GameDataImage{sequences_.data(), sequences_.size()}));
    ASSERT_TRUE(Sequence_Prepare());
  }
  void TearDown() override {
    Run_FreeRunningRooms();
    Sequence_FreeAll();
    FramePacer::SetFPS(&g_GamePacer, 0);
    g_LayerNeighbours = savedLayer_;
    g_EventPassNeighbours = savedPasses_;
    g_SequenceInstanceNeighbours = savedInstances_;
    DebugConsole = savedDebug_;
    RoomTest::TearDown();
  }

  // A room whose "seq" layer (id 3) shows the sequences in order; the room runs.
  void Start(std::vector<int32_t> shown, std::vector<datapack::RoomInstanceInfo> placed = {}) {
    using testing_objects::Handler;
    datapack::RoomInfo room = Room("rm_seq", std::move(placed));
    room.format = 2;
    datapack::RoomLayerInfo layer;
    layer.name = "seq";
    layer.id = 3;
    layer.type = 3;
    layer.depth = 10;
    for (int32_t s : shown) {
      datapack::RoomLayerSequenceInfo e;
      e.sequence = s;
      layer.sequences.push_back(e);
    }
    datapack::RoomLayerInfo actors;
    actors.name = "actors";
    actors.id = 4;
    actors.depth = 20;
    room.layers = {layer, actors};
    std::vector<std::optional<datapack::ObjectInfo>> objects = {
        Object("obj_sp_listen", -1, {Handler(kEventOther, 76, "qvl_Object_obj_sp_listen_Other_76")}),
        Object("obj_sp_actor"),
        Object("obj_sp_stepper", -1,
               {Handler(kEventStep, 1, "qvl_Object_obj_sp_stepper_Step_1"), Handler(kEventStep, 0, "qvl_Object_obj_sp_stepper_Step_0"),
                Handler(kEventStep, 2, "qvl_Object_obj_sp_stepper_Step_2")})};
    ASSERT_TRUE(Load(objects, {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    ASSERT_EQ(Run_Room->m_sequenceElements.size(), shown.size());
  }
  static CLayerSequenceElement* Element(size_t n) {
    return static_cast<CLayerSequenceElement*>(Layer_FindElement(Run_Room, Run_Room->m_sequenceElements[n]));
  }
  static int32_t ElementId(size_t n) { return Run_Room->m_sequenceElements[n]; }
  static CSequenceInstance* Playing(size_t n) { return Sequence_GetInstance(Element(n)->instanceId); }
  static CSequence* Seq(int32_t index) { return CSequenceManager::GetSequence(index); }
  // The live instances of the object, in list order.
  static std::vector<CInstance*> Of(int32_t object) {
    std::vector<CInstance*> out;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (i->i_objectindex == object && !i->IsAbsent()) out.push_back(i);
    return out;
  }
  static void Update() { Sequence_UpdateRoomSequences(Run_Room); }
  static std::string Logged() {
    std::string out;
    for (const std::string& s : g_log) out += s + "; ";
    return out;
  }

  LayerNeighbours savedLayer_{};
  EventPassNeighbours savedPasses_{};
  SequenceInstanceNeighbours savedInstances_{};
  tagIConsole* savedDebug_ = nullptr;
  testing_core::CaptureConsole debug_;
  std::vector<uint8_t> sequences_;
};

TEST_F(SequencePlaybackTest, TheHeadStepsByTheSpeedAndWrapsByThePlaybackMode) {
  struct Case {
    const char* name;
    int32_t mode, speedType;
    float length, speed, speedScale, head, direction;
    float headAfter, directionAfter;
    bool finished, wrapped;
    const char* messages;  // the texts dispatched, in order (null: not looked at)
  };
  const Case cases[] = {
      {"per second at game speed 60", 1, 0, 100, 30, 1, 4, 1, 4.5f, 1, false, false, ""},
      // Crosses the moment at 5 and the one at 7 that has no key (passed over).
      {"per update", 1, 1, 100, 30, 1, 4, 1, 34, 1, false, false, "first second "},
      {"speed scale 0 stands still", 1, 1, 100, 30, 0, 4, 1, 4, 1, false, false, ""},
      {"one-shot runs into its end", 0, 1, 10, 0.5f, 1, 9.8f, 1, 10, 1, true, true, "first second "},
      {"one-shot at its start heading out", 0, 1, 10, 0.5f, 1, 0, -1, 0, -1, true, true, ""},
      {"loop over the end", 1, 1, 10, 1, 1, 9.5f, 1, 0.5f, 1, false, true, "first second early "},
      // The bounce crosses the keyframe at 9.9 on the way out and on the way back.
      {"ping-pong bounce", 2, 1, 10, 1, 1, 9.5f, 1, 9.5f, -1, false, true, "first second first second "},
      {"loop backwards over the start", 1, 1, 10, 0.5f, 1, 0.2f, -1, 9.7f, -1, false, true, "early first second "},
      // Nowhere to wrap into: the sequence ends where it stands.
      {"loop of length 0", 1, 1, 0, 1, 1, 0, 1, 1, 1, true, true, nullptr},
  };
  Start({kSeqPlay}, {Place(kListen, 100500)});
  CSequence* sequence = Seq(kSeqPlay);
  CSequenceInstance* playing = Playing(0);
  ASSERT_NE(playing, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequence->m_playbackMode = c.mode;
    sequence->m_playbackSpeedType = c.speedType;
    sequence->m_length = c.length;
    sequence->m_playbackSpeed = c.speed;
    playing->m_speedScale = c.speedScale;
    playing->m_headPosition = c.head;
    playing->m_headDirection = c.direction;
    playing->m_finished = false;
    // A sound left playing by the instance stops when it finishes.
    playing->m_audioBindings.Clear();
    TdObjectBase* items[1] = {sequence};
    AudioBinding sound;
    sound.sound = 123;
    playing->m_audioBindings.Insert(SeqPath{1, items}, sound);
    g_log.clear();
    Update();
    EXPECT_NEAR(playing->m_headPosition, c.headAfter, 1e-4);
    EXPECT_EQ(playing->m_headDirection, c.directionAfter);
    EXPECT_EQ(playing->m_finished, c.finished);
    EXPECT_EQ(playing->m_wrappedThisFrame, c.wrapped);
    EXPECT_EQ(playing->m_previousHeadPosition, c.head);
    EXPECT_EQ(playing->m_audioBindings.Get(SeqPath{1, items})->sound, c.finished ? -1 : 123);
    std::string texts;
    for (const std::string& line : g_log)
      if (line.rfind("bm ", 0) == 0) texts += line.substr(3, line.find(' ', 3) - 3) + " ";
    if (c.messages != nullptr) {
      EXPECT_EQ(texts, c.messages);
    }
  }
  // A finished instance is passed over until a script changes its element; that update leaves it
  // finished while the head still sits at the end it ran into.
  sequence->m_playbackMode = 0;
  sequence->m_length = 10;
  playing->m_headPosition = 10;
  playing->m_headDirection = 1;
  playing->m_finished = true;
  Update();
  EXPECT_EQ(playing->m_headPosition, 10);
  Call("layer_sequence_x", {Value(ElementId(0)), Value(3.0)});
  EXPECT_NE(Element(0)->changedFlags, 0);
  Update();
  EXPECT_TRUE(playing->m_finished);
  EXPECT_EQ(Element(0)->changedFlags, 0);
}

TEST_F(SequencePlaybackTest, MessagesAreDispatchedInTextAndElementOrderAndSkipNewInstances) {
  Start({kSeqPlay, kSeqPlay}, {Place(kListen, 100500)});
  // Looping, so that both stay playing (finished instances get no members).
  Seq(kSeqPlay)->m_playbackMode = 1;
  Seq(kSeqPlay)->m_playbackSpeedType = 1;
  Seq(kSeqPlay)->m_playbackSpeed = 0.1f;
  for (size_t n = 0; n < 2; ++n) Playing(n)->m_headPosition = 9.85f;
  // The sequence's own member for broadcast messages, set by a script.
  int32_t fn = -1;
  ASSERT_TRUE(Function_Find("seqtest_broadcast", &fn));
  RValue method;
  Method_FromFunctionIndex(&method, nullptr, nullptr, fn);
  RValue* slot = Seq(kSeqPlay)->GetOrAddMemberByName("event_broadcast_message");
  RValue_FreeIfManaged(slot);
  *slot = method;
  g_createInHandler = 1;
  g_log.clear();
  Update();
  const std::string a = std::to_string(ElementId(0)), b = std::to_string(ElementId(1));
  ASSERT_EQ(Of(kListen).size(), 2u);
  const std::string made = std::to_string(Of(kListen)[1]->m_id);
  // Each text: the room's sequences' members (both elements), then the instances; the instance made
  // during the first pass is in the later passes only.
  EXPECT_EQ(Logged(), "broadcast@seq0; broadcast@seq1; bm first " + a + " sequence event@100500; "
                      "broadcast@seq0; broadcast@seq1; bm second " + a + " sequence event@100500; bm second " + a +
                      " sequence event@" + made + "; "
                      "broadcast@seq0; broadcast@seq1; bm first " + b + " sequence event@100500; bm first " + b +
                      " sequence event@" + made + "; "
                      "broadcast@seq0; broadcast@seq1; bm second " + b + " sequence event@100500; bm second " + b +
                      " sequence event@" + made + "; ");
  // Every map went with its event; async_load is back to -1.
  EXPECT_EQ(g_AsyncLoad, -1);
  for (int32_t h = 0; h < DS_MapTable().Count(); ++h) EXPECT_EQ(DsMap_Get(h), nullptr) << h;
}

TEST_F(SequencePlaybackTest, AMapAScriptReplacedIsKeptAndKeylessMessagesAreSkipped) {
  Start({kSeqPlay}, {Place(kListen, 100500)});
  Seq(kSeqPlay)->m_playbackSpeedType = 1;
  Seq(kSeqPlay)->m_playbackSpeed = 1;
  // Crosses the keyframe at 3 that has no key, then nothing.
  Playing(0)->m_headPosition = 2.5f;
  g_log.clear();
  Update();
  EXPECT_EQ(Logged(), "");
  // The handler destroys the map and makes one in its slot: the new one outlives the dispatch.
  Playing(0)->m_headPosition = 9.5f;
  g_replaceMap = true;
  Update();
  ASSERT_GE(g_replacedMap, 0);
  EXPECT_NE(DsMap_Get(g_replacedMap), nullptr);
  DsMap_DestroyHandle(g_replacedMap);
}

TEST_F(SequencePlaybackTest, MembersRunInTheFramePassesAndMomentsAfterTheUpdate) {
  Start({kSeqPlay}, {Place(kStepper, 100001)});
  EXPECT_EQ(Logged(), "create@seq0; ");
  Seq(kSeqPlay)->m_playbackSpeedType = 1;
  Seq(kSeqPlay)->m_playbackSpeed = 1;
  Playing(0)->m_headPosition = 4.5f;
  g_log.clear();
  Run_Update();
  EXPECT_EQ(Logged(), "step_begin@seq0; begin step@100001; moment@seq0; step@seq0; step@100001; step_end@seq0; end step@100001; ");
  // The asynchronous pass reaches the sequences first.
  g_log.clear();
  Events_Async(75);
  EXPECT_EQ(Logged(), "async_system@seq0; ");
  // Paused, the members stop and the head stays.
  Call("layer_sequence_pause", {Value(ElementId(0))});
  g_log.clear();
  Run_Update();
  EXPECT_EQ(Logged(), "begin step@100001; step@100001; end step@100001; ");
  EXPECT_EQ(Playing(0)->m_headPosition, 5.5f);
  // Destroyed: "event_destroy" by the builtin, then the clean-up with the element's removal.
  g_log.clear();
  Call("layer_sequence_destroy", {Value(ElementId(0))});
  EXPECT_EQ(Logged(), "destroy@seq0; clean_up@seq0; ");
  EXPECT_TRUE(Run_Room->m_sequenceElements.empty());
  EXPECT_EQ(Sequence_InstanceCount(), 0);
}

TEST_F(SequencePlaybackTest, SpriteMessagesWaitForTheirDispatchAndNeedNoFrameRate) {
  Start({}, {Place(kListen, 100500)});
  g_log.clear();
  // A measured frame rate of 0 (the game's first second) still collects what the head crossed.
  Sequence_CollectMessageEvents(Seq(kSeqPlay), 42, 0, 1, 1, 9, 10);
  EXPECT_EQ(Logged(), "");
  Sequence_DispatchSpriteMessages();
  Sequence_ClearSpriteMessages();
  EXPECT_EQ(Logged(), "bm first 42 sprite event@100500; bm second 42 sprite event@100500; ");
  g_log.clear();
  Sequence_DispatchSpriteMessages();
  EXPECT_EQ(Logged(), "");
}

TEST_F(SequencePlaybackTest, AnInstanceTrackPlacesItsInstanceThroughTheElementAndLayer) {
  Start({kSeqMove});
  CLayerSequenceElement* e = Element(0);
  e->x = 200;
  e->y = 100;
  Update();
  ASSERT_EQ(Of(kActor).size(), 1u);
  CInstance* actor = Of(kActor)[0];
  EXPECT_EQ(actor->m_layerId, 3);
  EXPECT_EQ(actor->m_pSequenceInstance, Playing(0));
  EXPECT_TRUE(actor->m_Instflags & kInstVisible);
  EXPECT_FLOAT_EQ(actor->i_x, 205);
  EXPECT_FLOAT_EQ(actor->i_y, 107);
  const TrackEvalNode* node = Playing(0)->m_activeTracks;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_instanceId, actor->m_id);
  EXPECT_FLOAT_EQ(node->m_matrix[12], 5);
  EXPECT_FLOAT_EQ(node->m_matrix[13], 7);
  // The colour track's multiply (magenta) as the instance's blend.
  EXPECT_EQ(actor->i_imageblend, 0xFF00FFu);
  EXPECT_FLOAT_EQ(actor->i_imagealpha, 1);
  // The element's colour and alpha multiply it; the layer's offset moves it.
  e->blend = int32_t(0xFF0000FF);  // red only
  e->alpha = 0.5f;
  Run_Room->m_layers.first->xOffset = 10;
  Update();
  EXPECT_EQ(actor->i_imageblend, 0x0000FFu);
  EXPECT_FLOAT_EQ(actor->i_imagealpha, 0.5f);
  EXPECT_FLOAT_EQ(actor->i_x, 215);
  Run_Room->m_layers.first->xOffset = 0;
  e->blend = -1;
  e->alpha = 1;

  // Paused and moved by a script: evaluated again without a step; the flags go back to 0.
  Call("layer_sequence_pause", {Value(ElementId(0))});
  Update();
  const float head = Playing(0)->m_headPosition;
  Call("layer_sequence_x", {Value(ElementId(0)), Value(300.0)});
  EXPECT_EQ(Element(0)->changedFlags, 0x4000);
  Update();
  EXPECT_EQ(Playing(0)->m_headPosition, head);
  EXPECT_EQ(Element(0)->changedFlags, 0);
  EXPECT_FLOAT_EQ(actor->i_x, 305);

  // Past its keyframe the instance stays, hidden and no longer moved.
  Call("layer_sequence_play", {Value(ElementId(0))});
  Playing(0)->m_headPosition = 45;
  actor->SetPosition(1, 1);
  Update();
  EXPECT_FALSE(actor->m_Instflags & kInstVisible);
  EXPECT_FLOAT_EQ(actor->i_x, 1);
}

TEST_F(SequencePlaybackTest, ScriptsSeeTheNodesAndElementAndOverridesTakeEffectOnTheNextUpdate) {
  Start({kSeqTree, kSeqMove});
  const Value instance = Call("layer_sequence_get_instance", {Value(ElementId(1))});
  ASSERT_EQ(instance.Object(), Playing(1));
  EXPECT_EQ(script::Target(instance, var_elementID).Get().Real(), ElementId(1));
  // No nodes before the first update; then one per top-level track.
  Value nodes = script::Target(instance, var_activeTracks).Get();
  ASSERT_EQ(nodes.Kind(), uint32_t(kKindArray));
  EXPECT_EQ(nodes.Raw()->pRefArray->m_length, 0);
  Update();
  nodes = script::Target(instance, var_activeTracks).Get();
  ASSERT_EQ(nodes.Raw()->pRefArray->m_length, 1);
  EXPECT_EQ(nodes.Raw()->pRefArray->GetItem(0)->pObj, Playing(1)->m_activeTracks);
  EXPECT_EQ(nodes.Raw()->pRefArray->GetItem(0)->pObj->m_kind, kObjTrackEvalNode);
  // The nodes live as long as their instance: a collection keeps the whole tree.
  nodes = Value();
  const TrackEvalNode* kept = Playing(0)->m_activeTracks;
  GC_SetEnabled(true);
  GC_CollectNow();
  Update();
  EXPECT_EQ(Playing(0)->m_activeTracks, kept);
  EXPECT_EQ(kept->m_firstChild->m_parent, kept);

  // The actor overridden by a stepper while playing: the stepper appears on the element's layer at
  // the next update and is driven where the actor was.
  ASSERT_EQ(Of(kActor).size(), 1u);
  EXPECT_EQ(ErrorOf([&] { Call("sequence_instance_override_object", {instance, Value(double(kActor)), Value(double(kStepper))}); }), "");
  EXPECT_TRUE(Of(kActor).empty());
  Update();
  ASSERT_EQ(Of(kStepper).size(), 1u);
  CInstance* stepper = Of(kStepper)[0];
  EXPECT_EQ(stepper->m_layerId, 3);
  EXPECT_FLOAT_EQ(stepper->i_x, 5);
  EXPECT_FLOAT_EQ(stepper->i_y, 7);
}

TEST_F(SequencePlaybackTest, AScriptBuiltSequencePlaysOnALayer) {
  Start({});
  // An instance track of one keyframe (frames 0 to 20) showing obj_sp_actor, as a script builds it.
  const Value sequence = Call("sequence_create", {});
  const Value track = Call("sequence_track_new", {Value(14.0)});
  const Value keyframe = Call("sequence_keyframe_new", {Value(14.0)});
  const Value key = Call("sequence_keyframedata_new", {Value(14.0)});
  ASSERT_EQ(sequence.Kind(), uint32_t(kKindStruct));
  script::Target(key, var_objectIndex) = Value(double(kActor));
  script::Target(keyframe, var_frame) = Value(0.0);
  script::Target(keyframe, var_length) = Value(20.0);
  script::Target(keyframe, var_channels) = ArrayOf({key});
  script::Target(track, var_keyframes) = ArrayOf({keyframe});
  script::Target(sequence, var_tracks) = ArrayOf({track});
  script::Target(sequence, var_length) = Value(30.0);
  script::Target(sequence, var_loopmode) = Value(1.0);
  script::Target(sequence, var_playbackSpeed) = Value(1.0);
  script::Target(sequence, var_playbackSpeedType) = Value(1.0);

  const int32_t e = int32_t(Call("layer_sequence_create", {Value("seq"), Value(100.0), Value(50.0), sequence}).Real());
  EXPECT_EQ(Call("layer_sequence_get_length", {Value(e)}).Real(), 30);
  Update();
  ASSERT_EQ(Of(kActor).size(), 1u);
  CInstance* actor = Of(kActor)[0];
  EXPECT_TRUE(actor->m_Instflags & kInstVisible);
  EXPECT_EQ(actor->m_pSequenceInstance, Playing(0));
  Call("layer_sequence_x", {Value(e), Value(120.0)});
  Update();
  EXPECT_FLOAT_EQ(actor->i_x, 120);
  EXPECT_FLOAT_EQ(actor->i_y, 50);
  // The loop comes round: past frame 20 hidden, at the start shown again.
  for (int i = 0; i < 20; ++i) Update();
  EXPECT_FALSE(actor->m_Instflags & kInstVisible);
  for (int i = 0; i < 10; ++i) Update();
  EXPECT_TRUE(actor->m_Instflags & kInstVisible);
}

TEST_F(SequencePlaybackTest, AMirroredElementTurnsItsInstancesHalfARound) {
  Start({kSeqMove});
  Update();
  CInstance* actor = Of(kActor)[0];
  Call("layer_sequence_xscale", {Value(ElementId(0)), Value(-1.0)});
  Call("layer_sequence_angle", {Value(ElementId(0)), Value(0.0)});
  Update();
  EXPECT_FLOAT_EQ(actor->i_imagescalex, -1);
  EXPECT_FLOAT_EQ(actor->i_imagescaley, 1);
  EXPECT_NEAR(actor->i_imageangle, -360, 1e-3);
}

TEST_F(SequencePlaybackTest, ACreationFlagPositionPlacesTheInstanceOnce) {
  Start({kSeqOnce});
  Update();
  CInstance* actor = Of(kActor)[0];
  EXPECT_FLOAT_EQ(actor->i_x, 30);
  EXPECT_FLOAT_EQ(actor->i_y, 40);
  actor->SetPosition(70, 80);
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_FLOAT_EQ(actor->i_x, 70);
  EXPECT_FLOAT_EQ(actor->i_y, 80);
}

TEST_F(SequencePlaybackTest, ChildrenInheritOriginAndColourFromTheirParent) {
  Start({kSeqTree});
  Update();
  const TrackEvalNode* parent = Playing(0)->m_activeTracks;
  ASSERT_NE(parent, nullptr);
  // The children in list order: the sub-track list runs from the last added.
  const TrackEvalNode* first = parent->m_firstChild;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->m_next, nullptr);
  const TrackEvalNode* red = std::string(first->m_track->m_name) == "red" ? first : first->m_next;
  const TrackEvalNode* plain = red == first ? first->m_next : first;
  const float half = 128.0f / 255.0f;
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(plain->m_colourMultiply[c], half);
  EXPECT_FLOAT_EQ(plain->m_colourMultiply[3], 1);
  EXPECT_FLOAT_EQ(red->m_colourMultiply[0], half);
  EXPECT_FLOAT_EQ(red->m_colourMultiply[1], 0);
  EXPECT_FLOAT_EQ(red->m_colourMultiply[2], 0);
  EXPECT_FLOAT_EQ(red->m_colourMultiply[3], 1);
  // Without traits bit 0 the children end with the parent's origin as a translation.
  EXPECT_FLOAT_EQ(plain->m_matrix[12], 10);
  EXPECT_FLOAT_EQ(plain->m_matrix[13], 10);
  // With it they do not.
  CSequenceBaseTrack* parentTrack = Seq(kSeqTree)->m_tracksHead;
  parentTrack->m_traits = 1;
  Update();
  EXPECT_FLOAT_EQ(plain->m_matrix[12], 0);
  EXPECT_FLOAT_EQ(plain->m_matrix[13], 0);
  // A head that stands still re-reads nothing and keeps the parent's origin as it was.
  Call("layer_sequence_pause", {Value(ElementId(0))});
  for (int i = 0; i < 3; ++i) {
    Call("layer_sequence_y", {Value(ElementId(0)), Value(double(i))});
    Update();
  }
  EXPECT_FLOAT_EQ(parent->m_originX, 10);
}

TEST_F(SequencePlaybackTest, NestedSequencesRunAtTheirOwnSpeedAndStopNesting) {
  Start({kSeqOuter, kSeqSelf});
  Playing(0)->m_headPosition = 24.5f;
  Seq(kSeqOuter)->m_playbackSpeedType = 1;
  Seq(kSeqOuter)->m_playbackSpeed = 0.5f;
  Update();
  // Speed type 1 reads the nested speed as it stands: f = 60 frames of seq_inner per frame.
  const TrackEvalNode* node = Playing(0)->m_activeTracks;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_nestedSequence, Seq(kSeqInner));
  // Per second at speeds 60 over 30: the nested head at parent head 25 is 10.
  Seq(kSeqOuter)->m_playbackSpeedType = 0;
  Seq(kSeqOuter)->m_playbackSpeed = 30;
  Playing(0)->m_headPosition = 24.5f;  // + 0.5 at speed 30 and game speed 60
  auto* track = static_cast<CSequenceBaseTrack*>(Sequence_NewTrack(kSeqTrackGroup));
  GCHolderScope hold(track);
  Seq(kSeqInner)->m_tracksHead = Seq(kSeqInner)->m_tracksTail = track;
  Update();
  ASSERT_NE(node->m_firstChild, nullptr);
  EXPECT_FLOAT_EQ(node->m_firstChild->m_lastEvaluatedHead, 10);
  EXPECT_FLOAT_EQ(node->m_originX, 4);
  // A head standing still (speed scale 0) re-reads nothing: the node keeps the nested origin once
  // rather than gaining it again on every update.
  Playing(0)->m_speedScale = 0;
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_FLOAT_EQ(node->m_originX, 4);
  Seq(kSeqInner)->m_tracksHead = Seq(kSeqInner)->m_tracksTail = nullptr;

  // A sequence showing itself: the walk stops 32 levels down.
  Playing(1)->m_headPosition = 1;
  Update();
  int32_t depth = 0;
  for (const TrackEvalNode* n = Playing(1)->m_activeTracks; n != nullptr; n = n->m_firstChild) ++depth;
  EXPECT_EQ(depth, 33);
  EXPECT_EQ(SeqEval_Depth(), 0);
}

TEST_F(SequencePlaybackTest, ASoundPlaysWhileTheHeadIsInItsKeyAndRestartsWhenItTurns) {
  plat::AudioDevice_SetOps(&plat::AudioDevice_NullOps());
  const bool groups = Options_Get().audioGroupsEnabled;
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  // Sound 0: one second.
  std::vector<std::optional<datapack::SoundInfo>> sounds(1);
  sounds[0] = datapack::SoundInfo{"snd_seq", "seq.wav",
                                  datapack::MakeWav(1, 16, 48000, std::vector<int16_t>(48000, int16_t(1000)))};
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "sounds";
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::Chunk& sond = form.Add("SOND");
  datapack::WriteSounds(sond, form.Add("AUDO"), sounds);
  form.AddStrings();
  std::vector<uint8_t> image = form.Build();
  uint32_t size = 0;
  const GameDataImage view{image.data(), image.size()};
  uint8_t* chunk = testing_objects::ChunkAt(image, "SOND", &size);
  ASSERT_TRUE(Audio_Load(chunk, size, view));
  chunk = testing_objects::ChunkAt(image, "AUDO", &size);
  ASSERT_TRUE(Audio_WAVs(chunk, size, view, 0));
  Audio_PrepareSounds();

  Start({kSeqSound});
  CSequenceInstance* playing = Playing(0);
  AudioBinding* binding = nullptr;
  auto bound = [&] {
    Update();
    binding = nullptr;
    playing->m_audioBindings.ForEach([&](const SeqPath&, AudioBinding& b) { binding = &b; });
    ASSERT_NE(binding, nullptr);
  };
  // Before its key: nothing plays. Entering at 12.5 (0.5 frames a step at speed 30 and game speed
  // 60) starts it 2.5 frames in, at 30 frames a second.
  playing->m_headPosition = 9;
  bound();
  EXPECT_EQ(binding->sound, -1);
  playing->m_headPosition = 12;
  bound();
  const int32_t first = binding->sound;
  ASSERT_NE(first, -1) << debug_.text << " head " << playing->m_headPosition;
  EXPECT_NEAR(Audio_GetTrackPosition(first), 2.5 / 30, 1e-3);
  EXPECT_EQ(playing->m_activeTracks->m_soundIndex, first);
  // Still forwards: the same voice.
  bound();
  EXPECT_EQ(binding->sound, first);
  // Turned: a new voice at 10 + 30 - 1 - head frames.
  Call("layer_sequence_headdir", {Value(ElementId(0)), Value(-1.0)});
  bound();
  EXPECT_NE(binding->sound, first);
  EXPECT_NE(binding->sound, -1);
  EXPECT_NEAR(Audio_GetTrackPosition(binding->sound), (10 + 30 - 1 - playing->m_headPosition) / 30, 1e-3);
  // Out of the key: stopped.
  playing->m_headPosition = 45;
  bound();
  EXPECT_EQ(binding->sound, -1);
  Run_FreeRunningRooms();
  Audio_Shutdown();
  Options_Get().audioGroupsEnabled = groups;
  plat::AudioDevice_SetOps(nullptr);
}

TEST_F(SequencePlaybackTest, AParticleTrackUpdatesItsSystemAndBurstsWhenTheHeadWraps) {
  Start({kSeqParticles});
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t emitter = ParticleEmitter_Create(system);
  const int32_t type = ParticleType_Create();
  CParticleEmitter* e = ParticleSystem_Get(system)->emitters[size_t(emitter)];
  e->mode = 1;
  e->number = 5;
  e->type = type;
  CSequenceInstance* playing = Playing(0);
  playing->m_particleSystems.push_back({Seq(kSeqParticles)->m_tracksHead->m_trackId, system});
  Update();
  EXPECT_EQ(ParticleSystem_CountParticles(system), 0);
  playing->m_headPosition = 9.5f;
  Update();
  EXPECT_TRUE(playing->m_wrappedThisFrame);
  EXPECT_EQ(ParticleSystem_CountParticles(system), 5);
  // The system goes with the instance.
  Call("layer_sequence_destroy", {Value(ElementId(0))});
  EXPECT_FALSE(ParticleSystem_Exists(system));
  Particle_Startup();  // the particle type goes with the tables
}

TEST_F(SequencePlaybackTest, AGraphicTrackTakesItsSpritesOriginAndQueuesTheSpritesMessages) {
  Start({kSeqSprite}, {Place(kListen, 100500)});
  // A sprite of three frames, origin (6, 8), played by seq_frames at the graphic track's pace.
  const int32_t index = Sprite_CreateNew();
  CSprite* sprite = Sprite_Data(index);
  ASSERT_NE(sprite, nullptr);
  sprite->xOrigin = 6;
  sprite->yOrigin = 8;
  sprite->frameCount = 3;
  sprite->sequence = Seq(kSeqFrames);
  CTrackKeyBase* key = Keyframe_GetFirstChannelKey(Seq(kSeqSprite)->m_tracksHead->m_store->GetKeyframe(0));
  static_cast<CGraphicTrackKey*>(key)->m_spriteIndex = index;
  Playing(0)->m_headPosition = 1.5f;
  g_log.clear();
  Update();
  const TrackEvalNode* node = Playing(0)->m_activeTracks;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_spriteIndex, index);
  EXPECT_FLOAT_EQ(node->m_originX, 6);
  EXPECT_FLOAT_EQ(node->m_originY, 8);
  EXPECT_FLOAT_EQ(node->m_matrix[12], -6);
  EXPECT_FLOAT_EQ(node->m_matrix[13], -8);
  // The head went from 1.5 to 2.5 over the sprite's message at 2: it waits for the sprite dispatch.
  EXPECT_EQ(Logged(), "");
  Sequence_DispatchSpriteMessages();
  Sequence_ClearSpriteMessages();
  EXPECT_EQ(Logged(), "bm frame two " + std::to_string(Playing(0)->m_id) + " sprite event@100500; ");
  // Standing still, the node keeps the sprite's origin once.
  Playing(0)->m_speedScale = 0;
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_FLOAT_EQ(node->m_originX, 6);
  sprite->sequence = nullptr;  // not the sprite's own: the table frees it
}

// ---- the builtins ----

TEST_F(SequencePlaybackTest, ElementBuiltinsReadAndChangeTheElementAndItsInstance) {
  Start({}, {Place(kListen, 100500)});
  const Value id = Call("layer_sequence_create", {Value("seq"), Value(100.0), Value(50.0), Value("seq_play")});
  const int32_t e = int32_t(id.Real());
  EXPECT_EQ(Logged(), "create@seq0; ");
  struct Get {
    const char* name;
    double value;
  };
  for (const Get& g : {Get{"layer_sequence_get_x", 100}, Get{"layer_sequence_get_y", 50}, Get{"layer_sequence_get_xscale", 1},
                       Get{"layer_sequence_get_yscale", 1}, Get{"layer_sequence_get_angle", 0},
                       Get{"layer_sequence_get_headpos", 0}, Get{"layer_sequence_get_headdir", 1},
                       Get{"layer_sequence_get_speedscale", 1}, Get{"layer_sequence_is_paused", 0},
                       Get{"layer_sequence_is_finished", 0}, Get{"layer_sequence_get_length", 10}})
    EXPECT_EQ(Call(g.name, {Value(e)}).Real(), g.value) << g.name;
  EXPECT_EQ(Call("layer_sequence_exists", {Value("seq"), Value(e)}).Real(), 1);
  EXPECT_EQ(Call("layer_sequence_exists", {Value("actors"), Value(e)}).Real(), 0);
  EXPECT_EQ(Call("layer_sequence_exists", {Value("nowhere"), Value(e)}).Real(), 0);
  EXPECT_EQ(Call("layer_sequence_get_instance", {Value(e)}).Object(), Playing(0));
  EXPECT_EQ(Call("layer_sequence_get_sequence", {Value(e)}).Object(), Seq(kSeqPlay));
  const Value exists = Call("sequence_instance_exists", {Value(double(kSeqPlay))});
  EXPECT_EQ(exists.Kind(), uint32_t(kKindBool));
  EXPECT_TRUE(exists.Real());
  EXPECT_FALSE(Call("sequence_instance_exists", {Value(double(kSeqMove))}).Real());

  // Setters and their changed bits.
  struct Set {
    const char* setter;
    double value;
    const char* getter;
    int32_t bit;
  };
  for (const Set& s : {Set{"layer_sequence_x", 7, "layer_sequence_get_x", 0x4000}, Set{"layer_sequence_y", 8, "layer_sequence_get_y", 0x4000},
                       Set{"layer_sequence_xscale", 2, "layer_sequence_get_xscale", 0x8000},
                       Set{"layer_sequence_yscale", 3, "layer_sequence_get_yscale", 0x8000},
                       Set{"layer_sequence_angle", 45, "layer_sequence_get_angle", 0x100},
                       Set{"layer_sequence_speedscale", 0.5, "layer_sequence_get_speedscale", 0}}) {
    Element(0)->changedFlags = 0;
    EXPECT_EQ(Call(s.setter, {Value(e), Value(s.value)}).Real(), -1) << s.setter;
    EXPECT_EQ(Call(s.getter, {Value(e)}).Real(), s.value) << s.setter;
    EXPECT_EQ(Element(0)->changedFlags, s.bit) << s.setter;
  }
  // The head is clamped to 0..length; the same value again changes no flag.
  Element(0)->changedFlags = 0;
  Call("layer_sequence_headpos", {Value(e), Value(-5.0)});
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), 0);
  EXPECT_EQ(Element(0)->changedFlags, 0);
  Call("layer_sequence_headpos", {Value(e), Value(25.0)});
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), 10);
  EXPECT_EQ(Element(0)->changedFlags, 0x4000000);
  Element(0)->changedFlags = 0;
  Call("layer_sequence_headpos", {Value(e), Value(10.0)});
  EXPECT_EQ(Element(0)->changedFlags, 0);
  // The direction takes a sign; 0 leaves it.
  Call("layer_sequence_headdir", {Value(e), Value(-3.0)});
  EXPECT_EQ(Call("layer_sequence_get_headdir", {Value(e)}).Real(), -1);
  Call("layer_sequence_headdir", {Value(e), Value(0.0)});
  EXPECT_EQ(Call("layer_sequence_get_headdir", {Value(e)}).Real(), -1);
  // Pause and play; play restarts a finished instance from the end it plays away from.
  Call("layer_sequence_pause", {Value(e)});
  EXPECT_EQ(Call("layer_sequence_is_paused", {Value(e)}).Real(), 1);
  Playing(0)->m_finished = true;
  Call("layer_sequence_play", {Value(e)});
  EXPECT_EQ(Call("layer_sequence_is_paused", {Value(e)}).Real(), 0);
  EXPECT_EQ(Call("layer_sequence_is_finished", {Value(e)}).Real(), 0);
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), 9);
  Call("layer_sequence_headdir", {Value(e), Value(1.0)});
  Playing(0)->m_finished = true;
  Call("layer_sequence_play", {Value(e)});
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), 0);

  // A sprite element's id: the placement setters say so on the debug console, the rest are silent.
  const int32_t sprite = int32_t(Call("layer_sprite_create", {Value("seq"), Value(0.0), Value(0.0), Value(0.0)}).Real());
  debug_.text.clear();
  for (const char* setter : {"layer_sequence_x", "layer_sequence_y", "layer_sequence_xscale", "layer_sequence_yscale",
                             "layer_sequence_angle"})
    EXPECT_EQ(Call(setter, {Value(sprite), Value(1.0)}).Real(), -1);
  EXPECT_EQ(debug_.text,
            "layer_sequence_x() - invalid sequence element specifiedlayer_sequence_y() - invalid sequence element specified"
            "layer_sequence_xscale() - invalid sequence element specifiedlayer_sequence_yscale() - invalid sequence element "
            "specifiedlayer_sequence_angle() - invalid sequence element specified");
  debug_.text.clear();
  Call("layer_sequence_headpos", {Value(sprite), Value(1.0)});
  Call("layer_sequence_pause", {Value(sprite)});
  EXPECT_EQ(debug_.text, "");
  // Missing elements: each getter's missing value.
  for (const Get& g : {Get{"layer_sequence_get_x", -1}, Get{"layer_sequence_get_headpos", -1}, Get{"layer_sequence_get_headdir", 1},
                       Get{"layer_sequence_is_paused", -1}, Get{"layer_sequence_is_finished", -1},
                       Get{"layer_sequence_get_length", -1}, Get{"layer_sequence_get_instance", -1},
                       Get{"layer_sequence_get_sequence", -1}, Get{"layer_sequence_get_speedscale", -1}})
    EXPECT_EQ(Call(g.name, {Value(sprite)}).Real(), g.value) << g.name;

  // Destroyed: gone from the room's sequences.
  EXPECT_EQ(Call("layer_sequence_destroy", {Value(e)}).Real(), -1);
  EXPECT_FALSE(Call("sequence_instance_exists", {Value(double(kSeqPlay))}).Real());
  EXPECT_EQ(Call("layer_sequence_get_x", {Value(e)}).Real(), -1);
}

TEST_F(SequencePlaybackTest, ElementBuiltinsReportWrongCountsAndMissingLayersAndSequences) {
  Start({});
  EXPECT_EQ(ErrorOf([] { Call("layer_sequence_create", {Value("nowhere"), Value(0.0), Value(0.0), Value("seq_play")}); }),
            "layer_sequence_create() - could not find specified layer in current room");
  // Names compare exactly.
  EXPECT_EQ(ErrorOf([] { Call("layer_sequence_create", {Value("seq"), Value(0.0), Value(0.0), Value("SEQ_PLAY")}); }),
            "layer_sequence_create() - couldn't find specified sequence\n");
  EXPECT_EQ(ErrorOf([] { Call("layer_sequence_create", {Value("seq"), Value(0.0), Value(0.0), Value(99.0)}); }),
            "layer_sequence_create() - couldn't find specified sequence\n");
  // A sequence struct and an index name it too.
  Value sequence;
  RValue_FreeIfManaged(sequence.Raw());
  sequence.Raw()->pObj = Seq(kSeqMove);
  sequence.Raw()->flags = 0;
  sequence.Raw()->kind = kKindStruct;
  const int32_t byStruct = int32_t(Call("layer_sequence_create", {Value("seq"), Value(0.0), Value(0.0), sequence}).Real());
  const int32_t byIndex = int32_t(Call("layer_sequence_create", {Value(3.0), Value(0.0), Value(0.0), Value(double(kSeqTree))}).Real());
  EXPECT_EQ(static_cast<CLayerSequenceElement*>(Layer_FindElement(Run_Room, byStruct))->sequenceIndex, kSeqMove);
  EXPECT_EQ(static_cast<CLayerSequenceElement*>(Layer_FindElement(Run_Room, byIndex))->sequenceIndex, kSeqTree);

  struct Wrong {
    const char* name;
    int32_t count;  // a wrong one
    double result;
  };
  const Wrong wrong[] = {
      {"layer_sequence_create", 3, -1},         {"layer_sequence_destroy", 0, -1},
      {"layer_sequence_exists", 1, 0},          {"layer_sequence_x", 1, -1},
      {"layer_sequence_y", 3, -1},              {"layer_sequence_xscale", 1, -1},
      {"layer_sequence_yscale", 1, -1},         {"layer_sequence_angle", 1, -1},
      {"layer_sequence_headpos", 1, -1},        {"layer_sequence_headdir", 1, -1},
      {"layer_sequence_speedscale", 1, -1},     {"layer_sequence_pause", 2, -1},
      {"layer_sequence_play", 0, -1},           {"layer_sequence_is_paused", 0, -1},
      {"layer_sequence_is_finished", 0, -1},    {"layer_sequence_get_x", 0, -1},
      {"layer_sequence_get_y", 0, -1},          {"layer_sequence_get_xscale", 0, -1},
      {"layer_sequence_get_yscale", 0, -1},     {"layer_sequence_get_angle", 0, -1},
      {"layer_sequence_get_headpos", 0, -1},    {"layer_sequence_get_headdir", 0, 1},
      {"layer_sequence_get_speedscale", 0, -1}, {"layer_sequence_get_length", 0, -1},
      {"layer_sequence_get_instance", 0, -1},   {"layer_sequence_get_sequence", 0, -1},
      {"sequence_instance_exists", 0, 0},
  };
  for (const Wrong& w : wrong) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(w.name, &id)) << w.name;
    std::vector<Value> args(size_t(w.count), Value(byIndex));
    std::vector<RValue*> pointers;
    for (Value& v : args) pointers.push_back(v.Raw());
    Value result;
    EXPECT_EQ(ErrorOf([&] { Code_CallBuiltin(nullptr, nullptr, result.Raw(), w.count, id, pointers.data()); }),
              std::string(w.name) + "() - wrong number of arguments")
        << w.name;
    EXPECT_EQ(result.Real(), w.result) << w.name;
  }
}

TEST_F(SequencePlaybackTest, AnElementMadeForAnotherRoomGetsItsInstanceWhenThatRoomRuns) {
  // Two rooms: the second is the target while the first runs.
  datapack::RoomInfo first = Room("rm_first"), second = Room("rm_second");
  for (datapack::RoomInfo* r : {&first, &second}) {
    r->format = 2;
    datapack::RoomLayerInfo layer;
    layer.name = "seq";
    layer.id = 3;
    layer.type = 3;
    r->layers = {layer};
  }
  ASSERT_TRUE(Load({Object("obj_sp_listen")}, {first, second}, {0, 1}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  Call("layer_set_target_room", {Value(1.0)});
  const int32_t e = int32_t(Call("layer_sequence_create", {Value("seq"), Value(4.0), Value(5.0), Value("seq_move")}).Real());
  EXPECT_GE(e, 0);
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), -1);
  EXPECT_EQ(Call("layer_sequence_get_x", {Value(e)}).Real(), 4);
  EXPECT_FALSE(Call("sequence_instance_exists", {Value(double(kSeqMove))}).Real());
  Call("layer_reset_target_room", {});
  Run_StartRoom(1, false);
  EXPECT_EQ(Call("layer_sequence_get_headpos", {Value(e)}).Real(), 0);
  EXPECT_TRUE(Call("sequence_instance_exists", {Value(double(kSeqMove))}).Real());
}

}  // namespace sequence_playback_test
}  // namespace
