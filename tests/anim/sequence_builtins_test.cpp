// The sequence_* builtins as compiled scripts call them: a script-built sequence through the setters,
// getters and the table, packed sequences' tracks and keyframes read back (keyframe maps of each track
// type), the objects a sequence shows, new tracks, keyframes and keys of every type, and every error
// text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Load.h"
#include "anim_builtins.h"
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Console.h"
#include "core/capture_console.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/objects_fixture.h"
#include "script/Script.h"

namespace {
namespace sequence_builtins_test {

using script::Value;
using testing_core::ErrorOf;

// The tests call the sequence builtins and struct members the way compiled scripts do and check
// results, error texts and the runtime objects behind them. Call packs a builtin's name, three
// argument slots and the real count for the seq_call script, which looks the name up and passes on
// just that many arguments. Get and Set reach members through member_get and member_set, which
// pick a name record by its position in kInstanceMembers. The fixture empties the sequence table
// around each test, and tests that need packed data first call LoadPacked, which builds an image
// from kGame and loads its curves, then its sequences. Many checks cast a struct value's pObj to
// its runtime class to see state that scripts cannot read.
QVL_FUNCTION(sequence_length);
QVL_FUNCTION(sequence_fps);
QVL_FUNCTION(sequence_loopmode);
QVL_FUNCTION(sequence_name);
QVL_FUNCTION(sequence_get_length);
QVL_FUNCTION(sequence_get_fps);
QVL_FUNCTION(sequence_get_loopmode);
QVL_FUNCTION(sequence_get_name);
QVL_FUNCTION(sequence_get_tracks);
QVL_FUNCTION(sequence_track_get_name);
QVL_FUNCTION(sequence_track_get_type);
QVL_FUNCTION(sequence_track_get_animcurves);
QVL_FUNCTION(sequence_track_get_numkeyframes);
QVL_FUNCTION(sequence_track_get_keyframe);
QVL_FUNCTION(sequence_track_get_tracks);
QVL_FUNCTION(sequence_create);
QVL_FUNCTION(sequence_destroy);
QVL_FUNCTION(sequence_get);
QVL_FUNCTION(sequence_exists);
QVL_FUNCTION(sequence_keyframe_new);
QVL_FUNCTION(sequence_keyframedata_new);
QVL_FUNCTION(sequence_track_new);
QVL_FUNCTION(sequence_get_objects);
QVL_FUNCTION(sequence_instance_override_object);

// seq_call(name, a, b, c, count): the builtin of that name with the first count arguments.
QVL_SCRIPT(seq_call) {
  QVL_FRAME;
  const std::string name = script::Arg(argc, argv, 0).Text();
  // All three slots are read whatever the count is; Call fills the unused ones with 0, so the
  // argument list has five entries: name, a, b, c, count.
  const Value a = script::Arg(argc, argv, 1), b = script::Arg(argc, argv, 2), c = script::Arg(argc, argv, 3);
  const int32_t count = int32_t(script::Arg(argc, argv, 4).Real());
  // Pairs a builtin's script name with the record that script::Call needs to reach it.
  struct Row {
    const char* name;
    const NameIdRecord* fn;
  };
  // A test can call a builtin through Call only if it has a row here as well as its QVL_FUNCTION
  // declaration above.
  static const Row rows[] = {
      {"sequence_length", &fn_sequence_length},
      {"sequence_fps", &fn_sequence_fps},
      {"sequence_loopmode", &fn_sequence_loopmode},
      {"sequence_name", &fn_sequence_name},
      {"sequence_get_length", &fn_sequence_get_length},
      {"sequence_get_fps", &fn_sequence_get_fps},
      {"sequence_get_loopmode", &fn_sequence_get_loopmode},
      {"sequence_get_name", &fn_sequence_get_name},
      {"sequence_get_tracks", &fn_sequence_get_tracks},
      {"sequence_track_get_name", &fn_sequence_track_get_name},
      {"sequence_track_get_type", &fn_sequence_track_get_type},
      {"sequence_track_get_animcurves", &fn_sequence_track_get_animcurves},
      {"sequence_track_get_numkeyframes", &fn_sequence_track_get_numkeyframes},
      {"sequence_track_get_keyframe", &fn_sequence_track_get_keyframe},
      {"sequence_track_get_tracks", &fn_sequence_track_get_tracks},
      {"sequence_create", &fn_sequence_create},
      {"sequence_destroy", &fn_sequence_destroy},
      {"sequence_get", &fn_sequence_get},
      {"sequence_exists", &fn_sequence_exists},
      {"sequence_keyframe_new", &fn_sequence_keyframe_new},
      {"sequence_keyframedata_new", &fn_sequence_keyframedata_new},
      {"sequence_track_new", &fn_sequence_track_new},
      {"sequence_get_objects", &fn_sequence_get_objects},
      {"sequence_instance_override_object", &fn_sequence_instance_override_object},
  };
  for (const Row& row : rows) {
    if (name != row.name) continue;
    // The count decides how many arguments the builtin sees, so the "wrong number of arguments"
    // cases really arrive short and not padded with zeros. Anything above 2 passes all three.
    switch (count) {
      case 0: return script::Return(result, script::Call(self, other, *row.fn));
      case 1: return script::Return(result, script::Call(self, other, *row.fn, a));
      case 2: return script::Return(result, script::Call(self, other, *row.fn, a, b));
      default: return script::Return(result, script::Call(self, other, *row.fn, a, b, c));
    }
  }
  // Reached when no row has the name. -99 stands apart from the -1 that these tests expect for a
  // missing thing, so a forgotten row shows up as a plain mismatch.
  return script::Return(result, Value(-99.0));
}

// The order of these declarations carries no meaning; the positions used by Get and Set come from
// kInstanceMembers below.
QVL_VARIABLE(sequence);
QVL_VARIABLE(headPosition);
QVL_VARIABLE(headDirection);
QVL_VARIABLE(speedScale);
QVL_VARIABLE(volume);
QVL_VARIABLE(paused);
QVL_VARIABLE(finished);
QVL_VARIABLE(activeTracks);
QVL_VARIABLE(elementID);
QVL_VARIABLE(async_load);
QVL_VARIABLE(event_data);

QVL_VARIABLE(name);
QVL_VARIABLE(loopmode);
QVL_VARIABLE(playbackSpeed);
QVL_VARIABLE(playbackSpeedType);
QVL_VARIABLE(length);
QVL_VARIABLE(xorigin);
QVL_VARIABLE(yorigin);
QVL_VARIABLE(messageEventKeyframes);
QVL_VARIABLE(momentKeyframes);
QVL_VARIABLE(tracks);
QVL_VARIABLE(type);
QVL_VARIABLE(subType);
QVL_VARIABLE(traits);
QVL_VARIABLE(visible);
QVL_VARIABLE(enabled);
QVL_VARIABLE(linked);
QVL_VARIABLE(linkedTrack);
QVL_VARIABLE(keyframes);
QVL_VARIABLE(mask);
QVL_VARIABLE(subject);
QVL_VARIABLE(interpolation);
QVL_VARIABLE(frame);
QVL_VARIABLE(stretch);
QVL_VARIABLE(disabled);
QVL_VARIABLE(channels);
QVL_VARIABLE(channel);
QVL_VARIABLE(soundIndex);
QVL_VARIABLE(emitterIndex);
QVL_VARIABLE(playbackMode);
QVL_VARIABLE(value);
QVL_VARIABLE(color);
QVL_VARIABLE(colour);
QVL_VARIABLE(curve);
QVL_VARIABLE(spriteIndex);
QVL_VARIABLE(objectIndex);
QVL_VARIABLE(events);
QVL_VARIABLE(particleSystemIndex);
QVL_VARIABLE(text);
QVL_VARIABLE(wrap);
QVL_VARIABLE(alignmentV);
QVL_VARIABLE(alignmentH);
QVL_VARIABLE(fontIndex);
QVL_VARIABLE(imageIndex);

// The members of sequence instances (0 to 10), then those of sequences (11 to 20; "volume" is 4), then
// those of tracks (21 to 31; "name" is 11, "tracks" 20), then those of keyframes and keys (32 to 36;
// "length" is 15, "keyframes" 28), then those of the channel key classes (37 to 53; "sequence" is 0).
const NameIdRecord* const kInstanceMembers[] = {
    &var_sequence,       &var_headPosition,  &var_headDirection, &var_speedScale,
    &var_volume,         &var_paused,        &var_finished,      &var_activeTracks,
    &var_elementID,      &var_async_load,    &var_event_data,    &var_name,
    &var_loopmode,       &var_playbackSpeed, &var_playbackSpeedType, &var_length,
    &var_xorigin,        &var_yorigin,       &var_messageEventKeyframes, &var_momentKeyframes,
    &var_tracks,         &var_type,          &var_subType,       &var_traits,
    &var_visible,        &var_enabled,       &var_linked,        &var_linkedTrack,
    &var_keyframes,      &var_mask,          &var_subject,       &var_interpolation,
    &var_frame,          &var_stretch,       &var_disabled,      &var_channels,
    &var_channel,        &var_soundIndex,    &var_emitterIndex,  &var_playbackMode,
    &var_value,          &var_color,         &var_colour,        &var_curve,
    &var_spriteIndex,    &var_objectIndex,   &var_events,        &var_particleSystemIndex,
    &var_text,           &var_wrap,          &var_alignmentV,    &var_alignmentH,
    &var_fontIndex,      &var_imageIndex};

// member_get(object, k, index) and member_set(object, k, value, index): member k of kInstanceMembers;
// index < 0 reads or writes the whole member.
QVL_SCRIPT(member_get) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  // k is not checked against the table, so callers must stay within 0 to 53. Both numbers arrive
  // as reals, because script arguments are values.
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real()), index = int32_t(script::Arg(argc, argv, 2).Real());
  // kNoArrayIndex asks for the member as a whole; an index of 0 or more makes it an indexed read,
  // which members that are not arrays refuse with an error.
  return script::Return(result, script::Target(o, *kInstanceMembers[k], index < 0 ? kNoArrayIndex : index).Get());
}
QVL_SCRIPT(member_set) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  // The index is argument 3 here, after the value in argument 2, whereas member_get has it in
  // argument 2. Set passes its arguments in this order.
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real()), index = int32_t(script::Arg(argc, argv, 3).Real());
  // Assigning to the target performs the member write, so the setter's error, if there is one, is
  // raised from this line.
  script::Target(o, *kInstanceMembers[k], index < 0 ? kNoArrayIndex : index) = script::Arg(argc, argv, 2);
  return script::Return(result, Value(0.0));
}

// Runs a compiled script with null self and other. The pointers refer to elements of args, which
// is this function's own copy and is not resized after they are taken, so they hold until the call
// returns.
Value RunScript(CompiledFunction f, std::vector<Value> args) {
  std::vector<RValue*> pointers;
  for (Value& a : args) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  f(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}
// k is a position in kInstanceMembers; the default index of -1 reads the whole member.
Value Get(const Value& o, int32_t k, int32_t index = -1) {
  return RunScript(qvl_Script_member_get, {o, Value(double(k)), Value(double(index))});
}
// Drops the script's result, which is a constant 0. Tests see the effect of a write by reading the
// member back or by catching its error.
void Set(const Value& o, int32_t k, const Value& v, int32_t index = -1) {
  RunScript(qvl_Script_member_set, {o, Value(double(k)), v, Value(double(index))});
}

// Calls a builtin by name through seq_call. Call("sequence_length", {x}) sends "sequence_length",
// x, 0, 0, 1: the zeros only fill the slots, and the last value tells seq_call to pass one
// argument.
Value Call(const char* name, std::vector<Value> args = {}) {
  std::vector<Value> all = {Value(name)};
  for (size_t i = 0; i < 3; ++i) all.push_back(i < args.size() ? args[i] : Value(0.0));
  all.push_back(Value(double(args.size())));
  // The pointers are taken only once all is complete, since a later push_back could move its
  // elements.
  std::vector<RValue*> pointers;
  for (Value& v : all) pointers.push_back(v.Raw());
  Value result = Value::Undefined();
  qvl_Script_seq_call(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}

// Reads an array of numbers into a vector. A value that is not an array gives an empty vector, so
// a builtin that returns -1 looks the same here as one that returns an empty list.
std::vector<double> Numbers(const Value& array) {
  std::vector<double> out;
  if (RValue_GetKind(array.Raw()) != kKindArray) return out;
  for (int32_t i = 0; i < array.Raw()->pRefArray->m_length; ++i) out.push_back(RValue_ToReal(&array.Raw()->pRefArray->m_items[i]));
  return out;
}

// "key=value" for each entry of the map, in the order given.
std::string MapText(const Value& handle, std::vector<const char*> keys) {
  CDS_Map* map = DsMap_Get(int32_t(handle.Real()));
  // Where no keyframe map was made, the handle finds nothing and the text becomes "no map", which
  // makes the comparison fail with a readable message.
  if (map == nullptr) return "no map";
  std::string out;
  for (const char* key : keys) {
    RValue k;
    Code_InitString(&k, key);
    DsMapEntry* e = map->Find(&k);
    // The key string was made only for the lookup and is released at once; the entry belongs to
    // the map and stays usable until the map is destroyed below.
    RValue_FreeIfManaged(&k);
    out += std::string(out.empty() ? "" : " ") + key + "=";
    // A missing key prints as "?", so it cannot be mistaken for a value of 0. Other numbers go
    // through int64_t and lose their fraction, so this suits whole values only.
    if (e == nullptr) out += "?";
    else if (RValue_GetKind(&e->value) == kKindString) out += RValue_GetStringText(&e->value);
    else out += std::to_string(int64_t(RValue_ToReal(&e->value)));
  }
  // The map is destroyed after reading, so a handle can be passed here once; the tests fetch a new
  // map for each comparison.
  DsMap_Destroy(int32_t(handle.Real()));
  return out;
}

// The packed game that the tests read back. Positions matter: seq_a is index 0, seq_b index 1 and
// curve_a curve 0, and tests use those numbers directly. Track "x" has a curve of its own as well
// as a keyframe that names curve_a, so the two can be told apart. The text alignment 513 is 2 *
// 256 + 1, which reads back as vertical 2 and horizontal 1.
constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "sequence_builtins" },
  "animCurves": [{ "name": "curve_a", "channels": [{ "name": "x", "points": [[0, 0], [1, 1]] }] }],
  "sequences": [
    { "name": "seq_a", "length": 30, "playbackSpeed": 24, "playbackMode": 2, "tracks": [
        { "type": "GraphicTrack", "name": "logo",
          "keyframes": [{ "key": 2, "length": 3, "stretch": true, "channels": [{ "channel": 0, "sprite": 4 }] },
                        { "key": 9, "channels": [{ "channel": 1, "sprite": 6 }] }] },
        { "type": "RealTrack", "name": "x", "curves": [{ "channels": [{ "name": "own", "points": [[0, 0], [1, 1]] }] }],
          "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 7, "curve": "curve_a" }] }] },
        { "type": "AudioTrack", "name": "sound",
          "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "sound": 3, "emitter": 2, "mode": 1 }] }] },
        { "type": "TextTrack", "name": "text",
          "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "text": "hi", "wrap": 1, "alignment": 513, "font": 2 }] }] },
        { "type": "StringTrack", "name": "string", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": "words" }] }] },
        { "type": "GroupTrack", "name": "group", "tracks": [
            { "type": "InstanceTrack", "name": "i5", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 5 }] }] },
            { "type": "InstanceTrack", "name": "i7", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 7 }] }] }] },
        { "type": "SequenceTrack", "name": "nested", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_b" }] }] }
      ] },
    { "name": "seq_b", "tracks": [
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 3 }] },
                                              { "key": 1, "channels": [{ "channel": 0, "object": 5 }] }] }] }
  ]
})";

// Adds the animation builtins and an empty sequence table to the objects fixture. Tests that load
// no packed data therefore start with no sequences at all.
class SequenceBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    testing_anim::RegisterAnimBuiltins();
    ObjectsTest::SetUp();
    // The sequence table is shared by the whole process, so it is emptied here as well as in
    // TearDown; the fixed indexes in the tests rely on that.
    Sequence_FreeAll();
  }
  void TearDown() override {
    // Sequences go first, while the state set up by ObjectsTest is still there.
    Sequence_FreeAll();
    ObjectsTest::TearDown();
  }
  // Turns kGame into a game image and loads its ACRV and SEQN chunks. A failed ASSERT leaves only
  // this helper, not the test that called it, so later failures in the same test may just follow
  // from the first.
  void LoadPacked() {
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(kGame, &game, &error)) << error;
    image_ = datapack::BuildGameData(game);
    const GameDataImage image{image_.data(), image_.size()};
    // ChunkAt fills in the size of the chunk it finds, and the same variable serves both chunks,
    // so each load has to come before the next lookup.
    uint32_t size = 0;
    uint8_t* acrv = testing_objects::ChunkAt(image_, "ACRV", &size);
    // Curves are loaded before sequences, so curve_a is already in the table when the keyframe of
    // track "x" that uses it is read.
    ASSERT_TRUE(AnimCurve_Load(acrv, size, image));
    uint8_t* seqn = testing_objects::ChunkAt(image_, "SEQN", &size);
    ASSERT_TRUE(Sequence_Load(seqn, size, image));
  }
  // The id of the track of seq_a with the name (top-level or in "group").
  static Value Track(const char* name) {
    // Searches through the builtins themselves and looks one level below the top, which is as deep
    // as kGame nests its tracks. The first match in list order wins.
    for (double id : Numbers(Call("sequence_get_tracks", {Value("seq_a")}))) {
      if (std::string(Call("sequence_track_get_name", {Value(id)}).Text()) == name) return Value(id);
      for (double sub : Numbers(Call("sequence_track_get_tracks", {Value(id)})))
        if (std::string(Call("sequence_track_get_name", {Value(sub)}).Text()) == name) return Value(sub);
    }
    // An unknown name gives -1, which is passed on to the builtin under test like any other track
    // id.
    return Value(-1.0);
  }

  // Holds the image bytes for the life of the fixture object, so the pointers handed to the
  // loaders stay valid until after TearDown has freed the sequences.
  std::vector<uint8_t> image_;
};

// The setters are given the sequence in turn as a struct, by name and by index, so all three ways
// of naming one are covered.
TEST_F(SequenceBuiltinsTest, AScriptBuiltSequenceThroughSettersGettersAndTheTable) {
  Value made = Call("sequence_create");
  ASSERT_EQ(RValue_GetKind(made.Raw()), kKindStruct);
  // The index is kept as a plain number because it is used again after the sequence has been
  // destroyed.
  const int32_t index = static_cast<CSequence*>(made.Raw()->pObj)->m_index;
  // The name has to be set first, since the next call finds the sequence by "walk".
  Call("sequence_name", {made, Value("walk")});
  Call("sequence_length", {Value("walk"), Value(12.7)});
  Call("sequence_fps", {Value(double(index)), Value(-5.0)});
  Call("sequence_loopmode", {made, Value(7.0)});
  EXPECT_EQ(Call("sequence_get_name", {made}).Text(), std::string("walk"));
  // 12.7 was stored as 12: lengths lose their fraction. The -4 written further down becomes 0.
  EXPECT_EQ(Call("sequence_get_length", {made}).Real(), 12.0);
  // A negative rate becomes 0, while 15.5 further down keeps its fraction, unlike a length.
  EXPECT_EQ(Call("sequence_get_fps", {made}).Real(), 0.0);
  // The builtin stores 7 as it is. The "loopmode" member is stricter: SequenceMembers shows it
  // refusing 3 and -1 with a console warning.
  EXPECT_EQ(Call("sequence_get_loopmode", {made}).Real(), 7.0);
  Call("sequence_length", {made, Value(-4.0)});
  Call("sequence_fps", {made, Value(15.5)});
  EXPECT_EQ(Call("sequence_get_length", {made}).Real(), 0.0);
  EXPECT_EQ(Call("sequence_get_fps", {made}).Real(), 15.5);
  EXPECT_TRUE(Numbers(Call("sequence_get_tracks", {made})).empty());
  EXPECT_TRUE(Call("sequence_get", {Value("walk")}) == made);
  EXPECT_TRUE(Call("sequence_get", {Value(double(index))}) == made);
  // sequence_exists takes structs and indexes, not names.
  EXPECT_EQ(Call("sequence_exists", {made}).Real(), 1.0);
  EXPECT_EQ(Call("sequence_exists", {Value(double(index))}).Real(), 1.0);
  Call("sequence_destroy", {made});
  // made still holds the struct after the destroy, yet the sequence no longer counts as existing,
  // whether asked by struct or by index.
  EXPECT_EQ(Call("sequence_exists", {made}).Real(), 0.0);
  EXPECT_EQ(Call("sequence_exists", {Value(double(index))}).Real(), 0.0);
  // Getters of a sequence that is gone give their preset quietly.
  EXPECT_EQ(Call("sequence_get_length", {Value(double(index))}).Real(), -1.0);
  // The free slot is taken again.
  Value next = Call("sequence_create");
  // The new sequence has the index of the destroyed one, so an index kept from before a destroy
  // can come to name a different sequence.
  EXPECT_EQ(static_cast<CSequence*>(next.Raw()->pObj)->m_index, index);
}

TEST_F(SequenceBuiltinsTest, PackedTracksAndKeyframesReadBack) {
  LoadPacked();
  // Tracks come in list order: the records' order reversed.
  std::vector<std::string> names;
  // sequence_get_tracks gives track ids, not structs; the other track builtins take those ids.
  for (double id : Numbers(Call("sequence_get_tracks", {Value("seq_a")})))
    names.push_back(Call("sequence_track_get_name", {Value(id)}).Text());
  EXPECT_EQ(names, (std::vector<std::string>{"nested", "group", "string", "text", "sound", "x", "logo"}));
  EXPECT_EQ(Call("sequence_get_fps", {Value("seq_a")}).Real(), 24.0);
  // Index 0 is seq_a, whose playbackMode in kGame is 2.
  EXPECT_EQ(Call("sequence_get_loopmode", {Value(0.0)}).Real(), 2.0);

  const Value logo = Track("logo");
  EXPECT_EQ(Call("sequence_track_get_type", {logo}).Real(), 1.0);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {logo}).Real(), 2.0);
  // The first keyframe sets all its fields in kGame except "disabled", which reads back as 0.
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {logo, Value(0.0)}), {"key", "length", "stretch", "disabled", "sprite_index"}),
            "key=2 length=3 stretch=1 disabled=0 sprite_index=4");
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {logo, Value(1.0)}), {"key", "sprite_index"}), "key=9 sprite_index=6");
  // logo has two keyframes, so 2 is the first index past the end. Both bad indexes give -1 and
  // raise no error.
  EXPECT_EQ(Call("sequence_track_get_keyframe", {logo, Value(2.0)}).Real(), -1.0);
  EXPECT_EQ(Call("sequence_track_get_keyframe", {logo, Value(-1.0)}).Real(), -1.0);
  // curve_index 0 is the place of curve_a in the curve table. The track's own curve is separate
  // and is counted by the next check.
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {Track("x"), Value(0.0)}), {"value", "curve_index"}),
            "value=7 curve_index=0");
  EXPECT_EQ(Numbers(Call("sequence_track_get_animcurves", {Track("x")})).size(), 1u);
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {Track("sound"), Value(0.0)}), {"sound_index", "emitter_index", "mode"}),
            "sound_index=3 emitter_index=2 mode=1");
  // The packed alignment 513 is 0x201: the high byte gives alignmentV=2 and the low byte
  // alignmentH=1.
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {Track("text"), Value(0.0)}),
                    {"text", "wrap", "alignmentV", "alignmentH", "font_index"}),
            "text=hi wrap=1 alignmentV=2 alignmentH=1 font_index=2");
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {Track("string"), Value(0.0)}), {"value"}), "value=words");
  EXPECT_EQ(MapText(Call("sequence_track_get_keyframe", {Track("i7"), Value(0.0)}), {"object_index"}), "object_index=7");
  // A group has no keyframes and gives no map; a track that is not there counts 0.
  const Value group = Track("group");
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {group}).Real(), 0.0);
  EXPECT_EQ(Call("sequence_track_get_keyframe", {group, Value(0.0)}).Real(), -1.0);
  EXPECT_EQ(Numbers(Call("sequence_track_get_tracks", {group})).size(), 2u);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Value(99999.0)}).Real(), 0.0);
  // For the same unknown id the name builtin gives -1 where the count builtin gives 0.
  EXPECT_EQ(Call("sequence_track_get_name", {Value(99999.0)}).Real(), -1.0);

  // The objects shown, nested sequences included, each once in the order met.
  EXPECT_EQ(Numbers(Call("sequence_get_objects", {Value("seq_a")})), (std::vector<double>{3, 5, 7}));
  // seq_b alone gives 3 and 5. In seq_a the "nested" track comes first in the list, so those two
  // lead there as well, and the group adds just 7 because 5 has already been met.
  EXPECT_EQ(Numbers(Call("sequence_get_objects", {Value("seq_b")})), (std::vector<double>{3, 5}));

  // Sequences from the game data stay.
  EXPECT_EQ(ErrorOf([] { Call("sequence_destroy", {Value("seq_b")}); }),
            "sequence_destroy() - can't delete a sequence loaded from the game data");
  // Index 1 is seq_b, still there after the refused destroy.
  EXPECT_EQ(Call("sequence_exists", {Value(1.0)}).Real(), 1.0);
}

TEST_F(SequenceBuiltinsTest, NewTracksKeyframesAndKeysOfEveryType) {
  // 12, 15 and 16 are left out. 12 is refused below, and 15 and 16 are used here for keyframes
  // only: the message and moment keyframes that a sequence holds directly.
  const int32_t trackTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18};
  for (int32_t type : trackTypes) {
    Value track = Call("sequence_track_new", {Value(double(type))});
    ASSERT_EQ(RValue_GetKind(track.Raw()), kKindStruct) << type;
    EXPECT_EQ(Call("sequence_track_get_type", {track}).Real(), double(type));
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {track}).Real(), 0.0);
  }
  // These are the types with keys of their own. 8 to 11, the clip mask, mask, subject and group
  // tracks, are absent, and 8 and 11 are checked as refused at the end.
  const int32_t keyTypes[] = {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18};
  for (int32_t type : keyTypes) {
    Value keyframe = Call("sequence_keyframe_new", {Value(double(type))});
    ASSERT_EQ(RValue_GetKind(keyframe.Raw()), kKindStruct) << type;
    EXPECT_EQ(keyframe.Raw()->pObj->m_kind, kObjKeyframe);
    Value key = Call("sequence_keyframedata_new", {Value(double(type))});
    ASSERT_EQ(RValue_GetKind(key.Raw()), kKindStruct) << type;
    EXPECT_EQ(key.Raw()->pObj->m_kind, kObjTrackKey);
    // A fresh key has channel -1, so a real channel must be written before the key is of use in a
    // keyframe.
    EXPECT_EQ(static_cast<CTrackKeyBase*>(key.Raw()->pObj)->m_channel, -1);
  }
  // 0 and 19 lie just outside the range of types, and 12 is a gap within it.
  for (double type : {0.0, 12.0, 19.0}) {
    EXPECT_EQ(ErrorOf([&] { Call("sequence_track_new", {Value(type)}); }), "Unsupported track type");
    EXPECT_EQ(ErrorOf([&] { Call("sequence_keyframe_new", {Value(type)}); }), "Unsupported keyframe type");
    EXPECT_EQ(ErrorOf([&] { Call("sequence_keyframedata_new", {Value(type)}); }), "Unsupported keyframe type");
  }
  // Both are valid track types, as the first loop shows, but keyframes cannot be made for them.
  for (double type : {8.0, 11.0})
    EXPECT_EQ(ErrorOf([&] { Call("sequence_keyframe_new", {Value(type)}); }), "Unsupported keyframe type");
}

TEST_F(SequenceBuiltinsTest, ErrorTexts) {
  // The size of args is the argument count that the builtin sees, so an empty list means a call
  // without arguments.
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;
  };
  // Index 40 and the name "nothing" match no sequence because the table is empty in this test. The
  // comparison is exact: the texts of the three *_new builtins spell the function name their own
  // way, for example "sequencetrack_new()".
  const Case cases[] = {
      {"sequence_length", {Value(0.0)}, "sequence_length() - wrong number of arguments"},
      {"sequence_fps", {}, "sequence_fps() - wrong number of arguments"},
      {"sequence_loopmode", {Value(0.0)}, "sequence_loopmode() - wrong number of arguments"},
      {"sequence_name", {Value(0.0)}, "sequence_name() - wrong number of arguments"},
      {"sequence_get_length", {}, "sequence_get_length() - wrong number of arguments"},
      {"sequence_get_fps", {}, "sequence_get_fps() - wrong number of arguments"},
      {"sequence_get_loopmode", {}, "sequence_get_loopmode() - wrong number of arguments"},
      {"sequence_get_name", {}, "sequence_get_name() - wrong number of arguments"},
      {"sequence_get_tracks", {}, "sequence_get_tracks() - wrong number of arguments"},
      {"sequence_get_objects", {}, "sequence_get_objects() - wrong number of arguments"},
      {"sequence_track_get_name", {}, "sequence_track_get_name() - wrong number of arguments"},
      {"sequence_track_get_type", {}, "sequence_track_get_type() - wrong number of arguments"},
      {"sequence_track_get_animcurves", {}, "sequence_track_get_animcurves() - wrong number of arguments"},
      {"sequence_track_get_numkeyframes", {}, "sequence_track_get_numkeyframes() - wrong number of arguments"},
      {"sequence_track_get_keyframe", {Value(0.0)}, "sequence_track_get_keyframe() - wrong number of arguments"},
      {"sequence_track_get_tracks", {}, "sequence_track_get_tracks() - wrong number of arguments"},
      {"sequence_destroy", {}, "sequence_destroy() - requires a sequence ID or object"},
      {"sequence_destroy", {Value(40.0)}, "sequence_destroy() - specified sequence not valid"},
      {"sequence_destroy", {Value("nothing")}, "sequence_destroy() - specified sequence not valid"},
      {"sequence_get", {}, "sequence_get() - requires a sequence ID"},
      {"sequence_get", {Value(40.0)}, "sequence_get() - specified sequence not valid"},
      {"sequence_exists", {}, "sequence_exists() - requires a sequence ID or struct"},
      {"sequence_keyframe_new", {}, "sequencekeyframe_new() - requires a type parameter"},
      {"sequence_keyframedata_new", {}, "sequencekeyframedata_new() - requires a type parameter"},
      {"sequence_track_new", {}, "sequencetrack_new() - requires a type parameter"},
      {"sequence_instance_override_object", {Value(0.0), Value(1.0)},
       "sequence_instance_override_object() - wrong number of arguments"},
      {"sequence_instance_override_object", {Value(0.0), Value(1.0), Value(2.0)},
       "sequence_instance_override_object() - specified sequence instance is not valid"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Call(c.name, c.args); }), c.error) << c.name;
  // A sequence struct is not a sequence instance.
  Value made = Call("sequence_create");
  // The argument is a live struct, so this shows that the kind of the object is checked and not
  // just that a struct was passed.
  EXPECT_EQ(ErrorOf([&] { Call("sequence_instance_override_object", {made, Value(1.0), Value(2.0)}); }),
            "sequence_instance_override_object() - specified sequence instance is not valid");
}

TEST_F(SequenceBuiltinsTest, OverridingAnInstanceWhoseSequenceIsGoneDoesNothing) {
  LoadPacked();
  CSequenceInstance* playing = Sequence_CreateInstance();
  // Only indexes 0 and 1 are filled after LoadPacked, so 40 names no sequence although the
  // instance itself is valid.
  playing->m_sequence = 40;
  Value instance = Value::Undefined();
  builtins::SetStruct(instance.Raw(), playing);
  // An empty text means that no error was raised, in contrast to the invalid instance in
  // ErrorTexts.
  EXPECT_EQ(ErrorOf([&] { Call("sequence_instance_override_object", {instance, Value(5.0), Value(7.0)}); }), "");
  EXPECT_EQ(playing->m_instanceBindings.Used(), 0);
  // With its sequence, the override binds every key naming the object to the replacement object.
  playing->m_sequence = Sequence_Find("seq_b");
  Call("sequence_instance_override_object", {instance, Value(5.0), Value(7.0)});
  int32_t replaced = 0;
  playing->m_instanceBindings.ForEach([&](const SeqPath&, InstanceBinding& b) { replaced += b.object == 7 && b.owned; });
  // seq_b has one key for object 3 and one for object 5, so replacing 5 with 7 binds exactly one
  // key. The binding must also be marked as owned to count.
  EXPECT_EQ(replaced, 1);
}

TEST_F(SequenceBuiltinsTest, SequenceInstanceMembers) {
  LoadPacked();
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  // DebugConsole is a global that now points at a local object, so it is put back at the end,
  // before debug goes away.
  DebugConsole = &debug;
  CSequenceInstance* playing = Sequence_CreateInstance();
  Value instance = Value::Undefined();
  builtins::SetStruct(instance.Raw(), playing);
  // The values follow from 0 the order of the first eleven entries of kInstanceMembers.
  enum { kSequence, kHead, kDirection, kSpeed, kVolume, kPaused, kFinished, kActive, kElement, kAsync, kEventData };
  // A new instance.
  EXPECT_EQ(Get(instance, kSequence).Real(), -1.0);
  EXPECT_EQ(Get(instance, kHead).Real(), 0.0);
  EXPECT_EQ(Get(instance, kDirection).Real(), 1.0);
  EXPECT_EQ(Get(instance, kSpeed).Real(), 1.0);
  EXPECT_EQ(Get(instance, kVolume).Real(), 1.0);
  EXPECT_EQ(Get(instance, kPaused).Real(), 0.0);
  EXPECT_EQ(Get(instance, kFinished).Real(), 0.0);
  EXPECT_EQ(Get(instance, kElement).Real(), -1.0);
  EXPECT_EQ(Get(instance, kAsync).Real(), -1.0);
  EXPECT_EQ(Get(instance, kEventData).Real(), -1.0);
  // The list of active tracks is an array from the start, empty rather than -1, so scripts can
  // take its length without a check.
  Value active = Get(instance, kActive);
  ASSERT_EQ(RValue_GetKind(active.Raw()), kKindArray);
  EXPECT_EQ(active.Raw()->pRefArray->m_length, 0);

  // The sequence by index or struct; one that does not exist, or an object that is no sequence, changes nothing.
  Set(instance, kSequence, Value(99.0));
  EXPECT_EQ(Get(instance, kSequence).Real(), -1.0);
  // With no sequence, the head has no top to be clamped to.
  Set(instance, kHead, Value(1000.0));
  EXPECT_EQ(Get(instance, kHead).Real(), 1000.0);
  // The number 0 selects seq_a. It is put in place so that the refused write below has a sequence
  // to leave alone.
  Set(instance, kSequence, Value(0.0));
  Value seqB = Call("sequence_get", {Value("seq_b")});
  Set(instance, kSequence, Call("sequence_keyframe_new", {Value(1.0)}));
  EXPECT_TRUE(Get(instance, kSequence) == Call("sequence_get", {Value(0.0)}));
  Set(instance, kSequence, seqB);
  EXPECT_TRUE(Get(instance, kSequence) == seqB);
  // Four writes gave these four lines in order: 99 was unknown, 0 was accepted, the keyframe
  // struct was refused, and seq_b was accepted as ID 1.
  EXPECT_EQ(debug.text,
            "sequence property - specified sequence does not exist\nsetting sequence ID 0!!!\n"
            "sequence property - specified object is not a sequence\nsetting sequence ID 1!!!\n");

  // The head is clamped to the sequence (seq_a is 30 long) and copied to the previous head.
  Set(instance, kSequence, Value(0.0));
  Set(instance, kHead, Value(1000.0));
  // 1000 is cut to the length of seq_a. The length itself is allowed, so the head can stand at the
  // very end.
  EXPECT_EQ(Get(instance, kHead).Real(), 30.0);
  Set(instance, kHead, Value(-3.0));
  EXPECT_EQ(Get(instance, kHead).Real(), 0.0);
  Set(instance, kHead, Value(12.5));
  // Writing the head also moves the previous head. 12.5 is exact in a float, so an equality check
  // is enough.
  EXPECT_EQ(playing->m_previousHeadPosition, 12.5f);
  // Directions by sign; 0 leaves it.
  Set(instance, kDirection, Value(-0.1));
  // Only the sign counts: -0.1 becomes -1 here, and 7 becomes 1 below.
  EXPECT_EQ(Get(instance, kDirection).Real(), -1.0);
  Set(instance, kDirection, Value(0.0));
  EXPECT_EQ(Get(instance, kDirection).Real(), -1.0);
  Set(instance, kDirection, Value(7.0));
  EXPECT_EQ(Get(instance, kDirection).Real(), 1.0);
  Set(instance, kSpeed, Value(-2.5));
  // The speed is taken as given, negative values included, while a negative volume is raised to 0.
  EXPECT_EQ(Get(instance, kSpeed).Real(), -2.5);
  Set(instance, kVolume, Value(-0.5));
  EXPECT_EQ(Get(instance, kVolume).Real(), 0.0);
  Set(instance, kVolume, Value(0.25));
  EXPECT_EQ(Get(instance, kVolume).Real(), 0.25);

  // Read-only members and indexes.
  for (int32_t k : {kPaused, kFinished, kActive, kElement, kAsync, kEventData})
    EXPECT_EQ(ErrorOf([&] { Set(instance, k, Value(1.0)); }), "Unable to set property") << k;
  EXPECT_EQ(ErrorOf([&] { Get(instance, kHead, 0); }), "trying to index a property which is not an array");
  EXPECT_EQ(ErrorOf([&] { Set(instance, kVolume, Value(1.0), 2); }), "trying to index a property which is not an array");
  // Paused through the C++ object, since the loop above shows that scripts cannot write the
  // member.
  playing->Pause();
  EXPECT_EQ(Get(instance, kPaused).Real(), 1.0);
  DebugConsole = saved;
}

// Builds a script array from the values. An empty list still gives an array, of length 0, which
// the tests use to clear lists; a value that is not an array is ignored by those setters instead.
Value ArrayOf(const std::vector<Value>& items) {
  Value array = Value::Undefined();
  RValue_MakeArray(array.Raw());
  for (size_t i = 0; i < items.size(); ++i) script::At(array, int32_t(i)) = items[i];
  return array;
}

TEST_F(SequenceBuiltinsTest, SequenceMembers) {
  LoadPacked();
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &debug;
  // Positions in kInstanceMembers: volume is shared with sequence instances at 4, and the rest run
  // from name at 11 to tracks at 20.
  enum { kVolume = 4, kName = 11, kLoopmode, kSpeed, kSpeedType, kLength, kX, kY, kMessages, kMoments, kTracks };
  Value seq = Call("sequence_create");
  EXPECT_EQ(Get(seq, kName).Text(), std::string(""));
  EXPECT_EQ(Get(seq, kSpeed).Real(), 30.0);
  EXPECT_EQ(Get(seq, kVolume).Real(), 1.0);
  Set(seq, kName, Value("made"));
  EXPECT_EQ(Get(seq, kName).Text(), std::string("made"));
  // Enumerations keep their value out of range, with a warning; 2.7 is stored as 2.
  Set(seq, kLoopmode, Value(3.0));
  Set(seq, kLoopmode, Value(-1.0));
  // Both refused writes left the fresh value 0 in place.
  EXPECT_EQ(Get(seq, kLoopmode).Real(), 0.0);
  Set(seq, kLoopmode, Value(2.7));
  EXPECT_EQ(Get(seq, kLoopmode).Real(), 2.0);
  Set(seq, kSpeedType, Value(1.0));
  Set(seq, kSpeedType, Value(2.0));
  // The 1 was accepted, and the refused 2 did not replace it.
  EXPECT_EQ(Get(seq, kSpeedType).Real(), 1.0);
  // The warnings print the number as it was written, before any truncation. The accepted 2.7 and 1
  // gave no text.
  EXPECT_EQ(debug.text,
            "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"
            "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"
            "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000\n");
  Set(seq, kLength, Value(-5.0));
  EXPECT_EQ(Get(seq, kLength).Real(), 0.0);
  Set(seq, kVolume, Value(-0.5));
  EXPECT_EQ(Get(seq, kVolume).Real(), 0.0);
  Set(seq, kX, Value(-3.5));
  Set(seq, kY, Value(8.0));
  // The origin keeps both sign and fraction, unlike the length, which is raised to 0 when
  // negative.
  EXPECT_EQ(Get(seq, kX).Real(), -3.5);
  EXPECT_EQ(Get(seq, kY).Real(), 8.0);

  // Tracks: written whole, read back in the same order; a bad entry is reported with its index, a
  // track named twice too; a number is ignored; an indexed read past the end is an error.
  Value a = Call("sequence_track_new", {Value(1.0)}), b = Call("sequence_track_new", {Value(14.0)});
  // b goes first although a was made first, so the checks below show the array's order and not the
  // order of creation.
  Set(seq, kTracks, ArrayOf({b, a}));
  EXPECT_TRUE(Get(seq, kTracks, 0) == b);
  EXPECT_TRUE(Get(seq, kTracks, 1) == a);
  EXPECT_EQ(ErrorOf([&] { Set(seq, kTracks, ArrayOf({a, Value(3.0)})); }), "Entry 1 in array passed to tracks property is not a track");
  // The second a, at index 2, is the entry reported, not the first one.
  EXPECT_EQ(ErrorOf([&] { Set(seq, kTracks, ArrayOf({a, b, a})); }), "Entry 2 in array passed to tracks property is not a track");
  Set(seq, kTracks, Value(5.0));
  // The list still holds two tracks, so neither the refused arrays nor the ignored number changed
  // it.
  EXPECT_EQ(ErrorOf([&] { Get(seq, kTracks, 7); }), "trying to access index 7 from an array with 2 elements");
  // The list read and written back unchanged keeps both tracks in their order, each linked once.
  Set(seq, kTracks, Get(seq, kTracks));
  Set(seq, kTracks, Get(seq, kTracks));
  const double idA = double(static_cast<CSequenceBaseTrack*>(a.Raw()->pObj)->m_trackId);
  const double idB = double(static_cast<CSequenceBaseTrack*>(b.Raw()->pObj)->m_trackId);
  EXPECT_EQ(Numbers(Call("sequence_get_tracks", {seq})), (std::vector<double>{idB, idA}));
  // The forward walk above cannot show a broken back link, so the tail and m_prev are checked
  // directly; a move or removal that relies on them needs both right.
  EXPECT_EQ(static_cast<CSequence*>(seq.Raw()->pObj)->m_tracksTail, a.Raw()->pObj);
  EXPECT_EQ(static_cast<CSequenceBaseTrack*>(a.Raw()->pObj)->m_prev, b.Raw()->pObj);
  EXPECT_EQ(ErrorOf([&] { Set(seq, kTracks, ArrayOf({a}), 0); }),
            "Can't currently set an individual element of the tracks property");
  // A track moved into another sequence leaves the first one's list.
  Value other = Call("sequence_create");
  Set(other, kTracks, ArrayOf({a}));
  EXPECT_EQ(Numbers(Call("sequence_get_tracks", {seq})),
            std::vector<double>{double(static_cast<CSequenceBaseTrack*>(b.Raw()->pObj)->m_trackId)});
  // An empty array clears the list, whereas the plain number written earlier was ignored.
  Set(seq, kTracks, ArrayOf({}));
  EXPECT_TRUE(Numbers(Call("sequence_get_tracks", {seq})).empty());

  // Message keyframes: whole arrays of message keyframes only, kept in time order.
  Value k1 = Call("sequence_keyframe_new", {Value(15.0)}), k2 = Call("sequence_keyframe_new", {Value(15.0)});
  // The frames are set straight in the objects while no store holds them yet, so nothing has to be
  // sorted again. 8 and 2 go in reversed order to show the sorting.
  static_cast<CKeyframe*>(k1.Raw()->pObj)->m_key = 8;
  static_cast<CKeyframe*>(k2.Raw()->pObj)->m_key = 2;
  Set(seq, kMessages, ArrayOf({k1, k2}));
  EXPECT_TRUE(Get(seq, kMessages, 0) == k2);
  EXPECT_TRUE(Get(seq, kMessages, 1) == k1);
  // Keyframes at the same frame keep the array's order among themselves.
  Value k3 = Call("sequence_keyframe_new", {Value(15.0)});
  static_cast<CKeyframe*>(k3.Raw()->pObj)->m_key = 8;
  Set(seq, kMessages, ArrayOf({k3, k1, k2}));
  EXPECT_TRUE(Get(seq, kMessages, 0) == k2);
  // k3 and k1 are both at frame 8 and k3 came first in the array, so it stays ahead of k1; k2 at
  // frame 2 leads both.
  EXPECT_TRUE(Get(seq, kMessages, 1) == k3);
  EXPECT_TRUE(Get(seq, kMessages, 2) == k1);
  // Brings the list back to two keyframes, so the count after the refused write below tells
  // whether anything changed.
  Set(seq, kMessages, ArrayOf({k1, k2}));
  Value moment = Call("sequence_keyframe_new", {Value(16.0)});
  EXPECT_EQ(ErrorOf([&] { Set(seq, kMessages, ArrayOf({k1, moment})); }),
            "Invalid value found in keyframe array passed to keyframes property");
  // The array is refused as a whole: its valid first entry k1 has not replaced the two keyframes
  // in the store.
  EXPECT_EQ(static_cast<CSequence*>(seq.Raw()->pObj)->m_messageEvents->GetKeyCount(), 2);
  Set(seq, kMoments, ArrayOf({moment}));
  EXPECT_TRUE(Get(seq, kMoments, 0) == moment);
  EXPECT_EQ(ErrorOf([&] { Set(seq, kMoments, ArrayOf({moment}), 0); }),
            "Can't currently set an individual element of the keyframes property");
  // A packed sequence's lists read back.
  Value packed = Call("sequence_get", {Value("seq_a")});
  Value tracks = Get(packed, kTracks);
  ASSERT_EQ(RValue_GetKind(tracks.Raw()), kKindArray);
  // The seven top-level tracks of seq_a. The two inside "group" are reached through that track.
  EXPECT_EQ(tracks.Raw()->pRefArray->m_length, 7);
  EXPECT_EQ(Get(packed, kName).Text(), std::string("seq_a"));
  DebugConsole = saved;
}

TEST_F(SequenceBuiltinsTest, TrackMembers) {
  LoadPacked();
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &debug;
  // Positions in kInstanceMembers: name and tracks are shared with sequences, and type to
  // interpolation run from 21 to 31.
  enum { kName = 11, kTracks = 20, kType, kSubType, kTraits, kVisible, kEnabled, kLinked, kLinkedTrack, kKeyframes,
         kMask, kSubject, kInterpolation };
  Value real = Call("sequence_track_new", {Value(3.0)});
  EXPECT_EQ(Get(real, kType).Real(), 3.0);
  // Names set the parameter kind, without regard to case.
  Set(real, kName, Value("IMAGE_ANGLE"));
  EXPECT_EQ(Get(real, kName).Text(), std::string("IMAGE_ANGLE"));
  // The subType follows from the name and cannot be written itself. A name such as "volume" sets
  // it back to 0, so the kind of an earlier name does not linger.
  EXPECT_EQ(Get(real, kSubType).Real(), 8.0);
  Set(real, kName, Value("volume"));
  EXPECT_EQ(Get(real, kSubType).Real(), 0.0);
  EXPECT_EQ(ErrorOf([&] { Set(real, kType, Value(1.0)); }), "Unable to set property");
  EXPECT_EQ(ErrorOf([&] { Set(real, kSubType, Value(1.0)); }), "Unable to set property");
  Set(real, kTraits, Value(5.9));
  EXPECT_EQ(Get(real, kTraits).Real(), 5.0);
  // Visible toggled twice; enabled once.
  EXPECT_EQ(Get(real, kVisible).Real(), 1.0);
  Set(real, kVisible, Value(0.0));
  EXPECT_EQ(Get(real, kVisible).Real(), 0.0);
  // A repeated write of 0 changes nothing: one write of 1 is enough to make the track visible
  // again.
  Set(real, kVisible, Value(0.0));
  Set(real, kVisible, Value(1.0));
  EXPECT_EQ(Get(real, kVisible).Real(), 1.0);
  Set(real, kEnabled, Value(false));
  EXPECT_EQ(Get(real, kEnabled).Real(), 0.0);
  // The flag read by scripts and the runtime's own answer have to agree.
  EXPECT_FALSE(static_cast<CSequenceBaseTrack*>(real.Raw()->pObj)->IsEnabled());
  // Interpolation 0 or 1 only.
  Set(real, kInterpolation, Value(1.0));
  Set(real, kInterpolation, Value(2.0));
  EXPECT_EQ(Get(real, kInterpolation).Real(), 1.0);
  EXPECT_EQ(debug.text, "Trying to set interpolation property of track to out-of-bounds value 2.000000\n");
  // Keyframes of the track's own class, in time order; a graphic keyframe is refused.
  Value k1 = Call("sequence_keyframe_new", {Value(3.0)}), k2 = Call("sequence_keyframe_new", {Value(3.0)});
  static_cast<CKeyframe*>(k1.Raw()->pObj)->m_key = 4;
  Set(real, kKeyframes, ArrayOf({k1, k2}));
  // k2 kept its fresh frame, which lies before 4, so it comes first although the array listed it
  // second.
  EXPECT_TRUE(Get(real, kKeyframes, 0) == k2);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {real}).Real(), 2.0);
  EXPECT_EQ(ErrorOf([&] { Set(real, kKeyframes, ArrayOf({Call("sequence_keyframe_new", {Value(1.0)})})); }),
            "Invalid value found in keyframe array passed to keyframes property");
  // A track linked to this one reads and writes its keyframes through this one's store.
  Value follower = Call("sequence_track_new", {Value(3.0)});
  EXPECT_EQ(Get(follower, kLinked).Real(), 0.0);
  EXPECT_EQ(Get(follower, kLinkedTrack).Real(), -1.0);
  // The link is made through the C++ object because both linked and linkedTrack are read-only for
  // scripts, as checked below. It refers to the other track by id and not by pointer.
  auto* link = new TrackTag();
  link->linkedTrackId = static_cast<CSequenceBaseTrack*>(real.Raw()->pObj)->m_trackId;
  static_cast<CSequenceBaseTrack*>(follower.Raw()->pObj)->SetTag(link);
  EXPECT_EQ(Get(follower, kLinked).Real(), 1.0);
  EXPECT_TRUE(Get(follower, kLinkedTrack) == real);
  EXPECT_TRUE(Get(follower, kKeyframes, 0) == k2);
  EXPECT_TRUE(Get(follower, kKeyframes, 1) == k1);
  Value k3 = Call("sequence_keyframe_new", {Value(3.0)});
  static_cast<CKeyframe*>(k3.Raw()->pObj)->m_key = 1;
  // k1 is at frame 4 and k3 at frame 1. The write lands in the store of real, which then reads k3
  // first.
  Set(follower, kKeyframes, ArrayOf({k1, k3}));
  EXPECT_TRUE(Get(real, kKeyframes, 0) == k3);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {real}).Real(), 2.0);
  // The follower's own store stays empty: a linked track neither copies nor fills keyframes of its
  // own.
  EXPECT_EQ(static_cast<CSequenceBaseTrack*>(follower.Raw()->pObj)->m_store->GetKeyCount(), 0);
  EXPECT_EQ(ErrorOf([&] { Set(follower, kLinked, Value(0.0)); }), "Unable to set property");
  EXPECT_EQ(ErrorOf([&] { Set(follower, kLinkedTrack, real); }), "Unable to set property");
  // A group has no store.
  Value group = Call("sequence_track_new", {Value(11.0)});
  // Reading a group's keyframes gives -1, while writing them is an error even with an empty array.
  EXPECT_EQ(Get(group, kKeyframes).Real(), -1.0);
  EXPECT_EQ(ErrorOf([&] { Set(group, kKeyframes, ArrayOf({})); }), "Track data is corrupted");
  // Sub-tracks name their parent; a track cannot hold itself.
  Set(group, kTracks, ArrayOf({real}));
  // The parent is set by the write to the group's tracks; nothing else in the test sets it.
  EXPECT_EQ(static_cast<CSequenceBaseTrack*>(real.Raw()->pObj)->m_parent, group.Raw()->pObj);
  EXPECT_TRUE(Get(group, kTracks, 0) == real);
  EXPECT_EQ(ErrorOf([&] { Set(group, kTracks, ArrayOf({group})); }), "Entry 0 in array passed to tracks property is not a track");

  // Clip masks take mask and subject tracks of their own types only.
  Value clip = Call("sequence_track_new", {Value(8.0)});
  EXPECT_EQ(Get(clip, kMask).Real(), -1.0);
  Value mask = Call("sequence_track_new", {Value(9.0)}), subject = Call("sequence_track_new", {Value(10.0)});
  Set(clip, kMask, mask);
  Set(clip, kSubject, subject);
  EXPECT_TRUE(Get(clip, kMask) == mask);
  EXPECT_TRUE(Get(clip, kSubject) == subject);
  // The subject is a real track but of type 10, and the mask slot takes type 9. The subject slot
  // likewise refuses a plain number.
  EXPECT_EQ(ErrorOf([&] { Set(clip, kMask, subject); }), "Attempting to set mask track to an invalid value");
  EXPECT_EQ(ErrorOf([&] { Set(clip, kSubject, Value(3.0)); }), "Attempting to set subject track to an invalid value");
  DebugConsole = saved;
}

TEST_F(SequenceBuiltinsTest, KeyframeAndStoreMembers) {
  LoadPacked();
  // Positions in kInstanceMembers: length, messageEventKeyframes and keyframes sit in the earlier
  // groups, and frame to channel run from 32 to 36.
  enum { kLength = 15, kMessages = 18, kKeyframes = 28, kFrame = 32, kStretch, kDisabled, kChannels, kChannel };
  Value keyframe = Call("sequence_keyframe_new", {Value(14.0)});
  Set(keyframe, kFrame, Value(6.5));
  Set(keyframe, kLength, Value(2.0));
  Set(keyframe, kStretch, Value(true));
  Set(keyframe, kDisabled, Value(1.0));
  // A frame may have a fraction: 6.5 comes back unchanged, unlike a sequence's length.
  EXPECT_EQ(Get(keyframe, kFrame).Real(), 6.5);
  EXPECT_EQ(Get(keyframe, kLength).Real(), 2.0);
  EXPECT_EQ(Get(keyframe, kStretch).Real(), 1.0);
  EXPECT_EQ(Get(keyframe, kDisabled).Real(), 1.0);
  // Channels 3, 0, 1 read as 0, 1, 3; keys of another class are refused.
  std::vector<Value> keys;
  for (double channel : {3.0, 0.0, 1.0}) {
    keys.push_back(Call("sequence_keyframedata_new", {Value(14.0)}));
    // The channel is set before the key is put into a keyframe, whose list comes back ordered by
    // it.
    static_cast<CTrackKeyBase*>(keys.back().Raw()->pObj)->m_channel = int32_t(channel);
  }
  Set(keyframe, kChannels, ArrayOf(keys));
  Value all = Get(keyframe, kChannels);
  ASSERT_EQ(RValue_GetKind(all.Raw()), kKindArray);
  ASSERT_EQ(all.Raw()->pRefArray->m_length, 3);
  std::vector<int32_t> channels;
  for (int32_t i = 0; i < 3; ++i) channels.push_back(static_cast<CTrackKeyBase*>(all.Raw()->pRefArray->m_items[i].pObj)->m_channel);
  EXPECT_EQ(channels, (std::vector<int32_t>{0, 1, 3}));
  // The key of type 1 has a different class from the keyframe's type 14; the error gives the index
  // of the entry at fault.
  EXPECT_EQ(ErrorOf([&] { Set(keyframe, kChannels, ArrayOf({keys[0], Call("sequence_keyframedata_new", {Value(1.0)})})); }),
            "Entry 1 in array passed to channels property is not an keyframe channel");
  EXPECT_EQ(ErrorOf([&] { Set(keyframe, kChannels, ArrayOf({keys[0]}), 0); }),
            "Can't currently set an individual element of the channels property");
  EXPECT_EQ(ErrorOf([&] { Get(keyframe, kChannels, 3); }), "trying to access index 3 from an array with 3 elements");

  // The store's own "keyframes": a packed sequence's message store read and written through it.
  Value seqA = Call("sequence_get", {Value("seq_a")});
  Value store = Value::Undefined();
  // Wraps the sequence's own store object in a value, so that its members can be reached without
  // going through the sequence.
  builtins::SetStruct(store.Raw(), static_cast<CSequence*>(seqA.Raw()->pObj)->m_messageEvents);
  Value message = Call("sequence_keyframe_new", {Value(15.0)});
  Set(store, kKeyframes, ArrayOf({message}));
  EXPECT_TRUE(Get(store, kKeyframes, 0) == message);
  // The sequence and its store show the same list, so a write through either one is seen by both.
  EXPECT_TRUE(Get(seqA, kMessages, 0) == message);
  EXPECT_EQ(ErrorOf([&] { Set(store, kKeyframes, ArrayOf({keyframe})); }),
            "Invalid value found in keyframe array passed to keyframes property");
  // A script-built instance keyframe put into a new instance track shows its object.
  Value track = Call("sequence_track_new", {Value(14.0)});
  // keys[1] is the key on channel 0. The other two keep the fresh object index of -1 and add
  // nothing to the list of objects, which ends up as just 6.
  static_cast<CInstanceTrackKey*>(keys[1].Raw()->pObj)->m_objectIndex = 6;
  Set(track, kKeyframes, ArrayOf({keyframe}));
  Value seq = Call("sequence_create");
  // 20 is the position of "tracks" in kInstanceMembers, which the enum in this test does not name.
  Set(seq, 20, ArrayOf({track}));
  EXPECT_EQ(Numbers(Call("sequence_get_objects", {seq})), std::vector<double>{6});
}

// Keyframe members written by a script after the track was looked up and evaluated: the store's lookups
// and the track's sample cache follow the new frame, length and stretch, and the store keeps time order.
TEST_F(SequenceBuiltinsTest, KeyframeWritesReachLookupsAndTheTrackCache) {
  enum { kLength = 15, kKeyframes = 28, kFrame = 32, kStretch, kDisabled, kChannels, kChannel, kValue = 40 };
  // A real track: value 1 at frame 0 and value 5 at frame 10, each one frame long.
  std::vector<Value> keys;
  // Makes a keyframe with one key on channel 0 and keeps the key, so keys[0] belongs to a and
  // keys[1] to b, and later writes can reach a key that is already in use.
  auto keyframe = [&](double frame, double value) {
    Value k = Call("sequence_keyframe_new", {Value(3.0)});
    Value key = Call("sequence_keyframedata_new", {Value(3.0)});
    keys.push_back(key);
    // A fresh key has channel -1, so it is given channel 0, the one valueAt evaluates, before it
    // goes into the keyframe.
    Set(key, kChannel, Value(0.0));
    Set(key, kValue, Value(value));
    Set(k, kChannels, ArrayOf({key}));
    Set(k, kFrame, Value(frame));
    Set(k, kLength, Value(1.0));
    return k;
  };
  Value a = keyframe(0, 1), b = keyframe(10, 5);
  Value trackValue = Call("sequence_track_new", {Value(3.0)});
  Set(trackValue, kKeyframes, ArrayOf({a, b}));
  auto* track = static_cast<CSequenceParameterTrack*>(trackValue.Raw()->pObj);
  IKeyframeStore* store = track->GetKeyframeStore();
  ASSERT_NE(store, nullptr);
  auto* ka = static_cast<CKeyframe*>(a.Raw()->pObj);
  auto* kb = static_cast<CKeyframe*>(b.Raw()->pObj);
  // Evaluates channel 0 for a sequence 30 frames long. Starting from -1, which no key here holds,
  // shows an output that was not written.
  auto valueAt = [&](float t) {
    float v = -1;
    EXPECT_TRUE(track->EvaluateChannel(0, t, 30, &v));
    return v;
  };
  // a spans [0, 1) and b [10, 11), so no keyframe covers 4.5. The value at 6 is still 1, since the
  // last keyframe passed holds its value beyond its end. These reads also fill the lookups and the
  // cache that the later writes must refresh.
  EXPECT_EQ(store->GetKeyIndexAtTime(4.5f, 30), -1);
  EXPECT_EQ(valueAt(6), 1.0f);

  Set(b, kFrame, Value(4.0));  // b now spans [4, 5)
  EXPECT_EQ(store->GetKeyIndexAtTime(4.5f, 30), 1);
  // b now comes before 6, so its 5 holds there; samples kept from before the write would still
  // give 1.
  EXPECT_EQ(valueAt(6), 5.0f);
  int32_t first = -1, last = -1;
  EXPECT_TRUE(store->GetKeyRange(3.5f, 4.5f, &first, &last, 1, false, 30));
  // The range 3.5 to 4.5 lies after the end of a at 1 and touches only b, at index 1.
  EXPECT_EQ(first, 1);

  Set(a, kFrame, Value(20.0));  // a now after b: the store re-sorts
  EXPECT_EQ(store->GetKeyIndexAtTime(20.5f, 30), 1);
  EXPECT_EQ(store->GetKeyframe(0), kb);
  EXPECT_EQ(store->GetKeyframe(1), ka);
  EXPECT_TRUE(Get(trackValue, kKeyframes, 0) == b);
  // The order is now b at 4 and a at 20, so 12 falls after b and before a, and 21 after both.
  EXPECT_EQ(valueAt(12), 5.0f);
  EXPECT_EQ(valueAt(21), 1.0f);
  Set(keys[1], kValue, Value(8.0));  // a key's own value
  // The frame and the list of keys did not change here, only the key's number, and the track's
  // samples must still follow.
  EXPECT_EQ(valueAt(12), 8.0f);

  Set(b, kLength, Value(3.0));  // b spans [4, 7)
  EXPECT_EQ(store->GetKeyIndexAtTime(6.5f, 30), 0);
  Set(b, kStretch, Value(true));  // b stretches up to a
  // With stretch, b covers the whole gap to a at 20, whatever its own length of 3 says.
  EXPECT_EQ(store->GetKeyIndexAtTime(19.5f, 30), 0);
  // b starts at 4 and a at 20, and the span is given as 15, although the lookup above still finds
  // b at 19.5.
  EXPECT_EQ(store->GetKeySpan(0, 30), 15.0f);
}

// A stretched last keyframe's curve spans up to the sequence's end: the track's samples are made again
// when the sequence is evaluated at another length.
TEST_F(SequenceBuiltinsTest, ATracksCacheFollowsTheSequenceLength) {
  LoadPacked();  // curve 0 rises from 0 to 1
  enum { kKeyframes = 28, kInterpolation = 31, kFrame, kStretch, kDisabled, kChannels, kChannel, kCurve = 43 };
  Value keyframe = Call("sequence_keyframe_new", {Value(3.0)});
  Value key = Call("sequence_keyframedata_new", {Value(3.0)});
  Set(key, kChannel, Value(0.0));
  // The number 0 picks curve_a from the table, so the curve must have been loaded first.
  Set(key, kCurve, Value(0.0));
  Set(keyframe, kChannels, ArrayOf({key}));
  // No keyframe follows this one, so its stretched span depends on the sequence length alone, and
  // that length is passed in with each evaluation.
  Set(keyframe, kStretch, Value(true));
  Value trackValue = Call("sequence_track_new", {Value(3.0)});
  Set(trackValue, kKeyframes, ArrayOf({keyframe}));
  Set(trackValue, kInterpolation, Value(1.0));
  auto* track = static_cast<CSequenceParameterTrack*>(trackValue.Raw()->pObj);
  float v = -1;
  ASSERT_TRUE(track->EvaluateChannel(0, 15.5f, 30, &v));
  EXPECT_NEAR(v, 0.5f, 0.07f);  // 15.5 of 31 frames
  // The time is the same and only the length differs. Samples kept from the first call would give
  // about 0.5 again, far outside the tolerance around 0.25.
  ASSERT_TRUE(track->EvaluateChannel(0, 15.5f, 61, &v));
  EXPECT_NEAR(v, 0.25f, 0.07f);  // 15.5 of 62 frames
}

// Positions of the key members in kInstanceMembers. sequence is shared with sequence instances at
// 0; from channel at 36 the values run on without a gap to imageIndex at 53, so a change in the
// table's order has to be made here too.
enum KeyMember {
  kKeySequence = 0, kKeyChannel = 36, kSoundIndex, kEmitterIndex, kPlaybackMode, kValue, kColor, kColour, kCurve,
  kSpriteIndex, kObjectIndex, kEvents, kParticleSystemIndex, kText, kWrap, kAlignmentV, kAlignmentH, kFontIndex,
  kImageIndex,
};

TEST_F(SequenceBuiltinsTest, ChannelKeyNumberMembers) {
  // Every key class reads and writes "channel" as an int32.
  for (double type : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 13.0, 14.0, 15.0, 16.0, 17.0, 18.0}) {
    Value key = Call("sequence_keyframedata_new", {Value(type)});
    Set(key, kKeyChannel, Value(3.7));
    EXPECT_EQ(Get(key, kKeyChannel).Real(), 3.0) << type;
    EXPECT_EQ(static_cast<CTrackKeyBase*>(key.Raw()->pObj)->m_channel, 3) << type;
  }
  // Number members: the fresh key's value, then a write and what reads back.
  struct Case {
    double type;
    int32_t member;
    double fresh, written, read;
  };
  // Where written and read differ, the field narrows the value: 4.9 becomes the integer 4, the 2
  // written to a type 5 value reads as 1, 0.1 is rounded to a float, and the alignments keep one
  // byte, so 0x1FF gives 0xFF and 0x102 gives 2.
  const Case cases[] = {
      {2, kSoundIndex, -1, 4.9, 4},       {2, kEmitterIndex, -1, 2, 2},     {2, kPlaybackMode, 0, 1, 1},
      {5, kValue, 0, 2, 1},               {1, kSpriteIndex, -1, 6, 6},      {14, kObjectIndex, -1, 7, 7},
      {18, kParticleSystemIndex, -1, 3, 3}, {3, kValue, 0, 0.1, double(0.1f)}, {13, kImageIndex, 0, 5, 5},
      {17, kWrap, 0, 1, 1},               {17, kFontIndex, -1, 2, 2},       {17, kAlignmentH, 0, 0x1FF, 0xFF},
      {17, kAlignmentV, 0, 0x102, 2},
  };
  for (const Case& c : cases) {
    Value key = Call("sequence_keyframedata_new", {Value(c.type)});
    EXPECT_EQ(Get(key, c.member).Real(), c.fresh) << c.type << " " << c.member;
    Set(key, c.member, Value(c.written));
    EXPECT_EQ(Get(key, c.member).Real(), c.read) << c.type << " " << c.member;
    EXPECT_EQ(ErrorOf([&] { Get(key, c.member, 0); }), "trying to index a property which is not an array") << c.member;
    EXPECT_EQ(ErrorOf([&] { Set(key, c.member, Value(9.0), 0); }), "trying to index a property which is not an array");
    // The refused indexed write of 9 left the earlier value in place.
    EXPECT_EQ(Get(key, c.member).Real(), c.read) << c.type << " " << c.member;
  }
  // The alignment halves keep each other: vertical goes to bits 8-15, horizontal stays.
  Value text = Call("sequence_keyframedata_new", {Value(17.0)});
  Set(text, kAlignmentH, Value(2.0));
  Set(text, kAlignmentV, Value(0x301 * 1.0));
  // 0x301 keeps its low byte, 0x01, which goes to bits 8 to 15; the horizontal 2 stays below it,
  // giving 0x102.
  EXPECT_EQ(static_cast<CTextTrackKey*>(text.Raw()->pObj)->m_alignment, 0x102);
  Set(text, kAlignmentH, Value(0x1FF * 1.0));
  // The 0x1FF written to the horizontal half is cut to 0xFF. Its ninth bit must not spill over,
  // and the vertical half still reads 1.
  EXPECT_EQ(Get(text, kAlignmentV).Real(), 1.0);
  EXPECT_EQ(Get(text, kAlignmentH).Real(), 255.0);
}

TEST_F(SequenceBuiltinsTest, ChannelKeyTextMembers) {
  struct Case {
    double type;
    int32_t member;
  };
  // Type 6 holds its text under "value" and type 17 under "text"; both are to behave alike.
  for (const Case& c : {Case{6, kValue}, Case{17, kText}}) {
    Value key = Call("sequence_keyframedata_new", {Value(c.type)});
    EXPECT_EQ(std::string(Get(key, c.member).Text()), "") << c.type;
    Set(key, c.member, Value("first"));
    // The second write replaces a text that is already held, not just the empty one of a fresh
    // key.
    Set(key, c.member, Value("words"));
    EXPECT_EQ(std::string(Get(key, c.member).Text()), "words") << c.type;
    // The refused text is let go with the error: only the caller's reference is left.
    const Value refused("x");
    EXPECT_EQ(ErrorOf([&] { Set(key, c.member, refused, 1); }), "trying to index a property which is not an array");
    EXPECT_EQ(refused.Raw()->pRefString->m_refCount, 1) << c.type;
    EXPECT_EQ(std::string(Get(key, c.member).Text()), "words") << c.type;
  }
}

TEST_F(SequenceBuiltinsTest, ChannelKeyColourAndCurve) {
  LoadPacked();
  Value key = Call("sequence_keyframedata_new", {Value(4.0)});
  EXPECT_EQ(Numbers(Get(key, kColour)), (std::vector<double>{1, 1, 1, 1}));
  // Alpha, red, green, blue: scaled by 255 and truncated.
  Set(key, kColor, ArrayOf({Value(0.5), Value(1.0), Value(0.0), Value(0.25)}));
  // 0.5 gives 127 (0x7F) in the top byte, then blue 0.25 gives 63 (0x3F), green 0x00 and red 0xFF
  // in the lowest byte. The stored order is therefore alpha, blue, green, red, while the array has
  // red before blue.
  EXPECT_EQ(static_cast<CColorTrackKey*>(key.Raw()->pObj)->m_colour, 0x7F3F00FFu);
  // Reading divides the bytes by 255, so 0.5 comes back as 127 / 255 and not as exactly 0.5.
  // "color" and "colour" name the same field.
  EXPECT_EQ(Numbers(Get(key, kColour)), (std::vector<double>{double(float(127 / 255.0)), 1, 0, double(float(63 / 255.0))}));
  EXPECT_EQ(Get(key, kColor, 3).Real(), double(float(63 / 255.0)));
  EXPECT_EQ(ErrorOf([&] { Get(key, kColor, 4); }), "trying to access index 4 from an array with 4 elements");
  // Out of range: 1.5 scales to 382, whose low byte is 126.
  Set(key, kColor, ArrayOf({Value(1.5), Value(1.0), Value(0.0), Value(0.25)}));
  EXPECT_EQ(static_cast<CColorTrackKey*>(key.Raw()->pObj)->m_colour >> 24, 126u);
  // Restores the earlier colour, so that the check after the two refused writes has a known value
  // to compare with.
  Set(key, kColor, ArrayOf({Value(0.5), Value(1.0), Value(0.0), Value(0.25)}));
  // The array must hold all four parts; three numbers are refused rather than given a default
  // alpha.
  EXPECT_EQ(ErrorOf([&] { Set(key, kColour, ArrayOf({Value(1.0), Value(1.0), Value(1.0)})); }),
            "Invalid array passed to color property");
  EXPECT_EQ(ErrorOf([&] { Set(key, kColour, Value(1.0), 0); }), "trying to index a property which is not an array");
  EXPECT_EQ(static_cast<CColorTrackKey*>(key.Raw()->pObj)->m_colour, 0x7F3F00FFu);

  // The curve: a table index, a table curve, a curve outside the table; a colour write drops it.
  const Value none = Get(key, kCurve);
  EXPECT_EQ(none.Real(), -1.0);
  Value tableCurve = Value::Undefined();
  builtins::SetStruct(tableCurve.Raw(), CAnimCurveManager::GetCurve(0));
  Set(key, kCurve, Value(0.0));
  EXPECT_TRUE(Get(key, kCurve) == tableCurve);
  // The table has no curve 5. -1, although it is what reads back when there is no curve, cannot be
  // written to remove one.
  EXPECT_EQ(ErrorOf([&] { Set(key, kCurve, Value(5.0)); }), "Invalid curve passed to curve property of keyframe channel");
  EXPECT_EQ(ErrorOf([&] { Set(key, kCurve, Value(-1.0)); }), "Invalid curve passed to curve property of keyframe channel");
  EXPECT_EQ(ErrorOf([&] { Get(key, kCurve, 0); }), "trying to index a property which is not an array");
  EXPECT_TRUE(Get(key, kCurve) == tableCurve);
  // A plain number is taken as the stored word itself: in 0x0000FF00 only the green byte is full,
  // so alpha, red and blue read 0.
  Set(key, kColour, Value(double(0x0000FF00)));
  EXPECT_EQ(Numbers(Get(key, kColor)), (std::vector<double>{0, 0, 1, 0}));
  // The colour write replaced the curve, so a key follows either its colour or its curve,
  // whichever was written last.
  EXPECT_EQ(Get(key, kCurve).Real(), -1.0);

  Value real = Call("sequence_keyframedata_new", {Value(3.0)});
  Value loose = Value::Undefined();
  builtins::SetStruct(loose.Raw(), new CAnimCurve());
  Set(real, kCurve, loose);
  EXPECT_TRUE(Get(real, kCurve) == loose);
  // A curve outside the table has no index, so the key holds it in m_embeddedCurve and its index
  // stays -1.
  EXPECT_EQ(static_cast<CRealTrackKey*>(real.Raw()->pObj)->m_curveIndex, -1);
  Set(real, kCurve, tableCurve);
  EXPECT_TRUE(Get(real, kCurve) == tableCurve);
  // Choosing a table curve drops the embedded one, so the two are not held side by side.
  EXPECT_EQ(static_cast<CRealTrackKey*>(real.Raw()->pObj)->m_embeddedCurve, nullptr);
  Set(real, kValue, Value(2.5));
  // A write to value drops the curve of a real key, just as a colour write does for a colour key.
  EXPECT_EQ(Get(real, kCurve).Real(), -1.0);
  EXPECT_EQ(Get(real, kValue).Real(), 2.5);
}

TEST_F(SequenceBuiltinsTest, ChannelKeySequenceAndEvents) {
  LoadPacked();
  Value key = Call("sequence_keyframedata_new", {Value(7.0)});
  EXPECT_EQ(Get(key, kKeySequence).Real(), -1.0);
  Value seqA = Call("sequence_get", {Value("seq_a")}), seqB = Call("sequence_get", {Value("seq_b")});
  Set(key, kKeySequence, seqB);
  EXPECT_TRUE(Get(key, kKeySequence) == seqB);
  // The key takes a table index as well as a struct and gives the struct back in either case.
  Set(key, kKeySequence, Value(double(static_cast<CSequence*>(seqA.Raw()->pObj)->m_index)));
  EXPECT_TRUE(Get(key, kKeySequence) == seqA);
  // An unknown index, -1 and a struct of another class all raise an error here, whereas the
  // "sequence" member of an instance only prints to the debug console.
  for (const Value& bad : {Value(99.0), Value(-1.0), Call("sequence_keyframedata_new", {Value(1.0)})})
    EXPECT_EQ(ErrorOf([&] { Set(key, kKeySequence, bad); }), "Invalid sequence passed to sequence property of keyframe channel");
  EXPECT_EQ(ErrorOf([&] { Set(key, kKeySequence, seqB, 0); }), "trying to index a property which is not an array");
  // None of the refused writes replaced seq_a.
  EXPECT_TRUE(Get(key, kKeySequence) == seqA);

  Value events = Call("sequence_keyframedata_new", {Value(15.0)});
  EXPECT_EQ(RValue_GetKind(Get(events, kEvents).Raw()), kKindArray);
  // A fresh key gives an empty array and not -1, so scripts can loop over it directly.
  EXPECT_EQ(Get(events, kEvents).Raw()->pRefArray->m_length, 0);
  Set(events, kEvents, ArrayOf({Value("open"), Value("close")}));
  Value all = Get(events, kEvents);
  ASSERT_EQ(all.Raw()->pRefArray->m_length, 2);
  EXPECT_STREQ(RValue_GetStringText(&all.Raw()->pRefArray->m_items[0]), "open");
  EXPECT_EQ(std::string(Get(events, kEvents, 1).Text()), "close");
  EXPECT_EQ(ErrorOf([&] { Get(events, kEvents, 2); }), "Trying to access entry 2 in an array with 2 elements");
  // One entry that is not a string refuses the whole array: the later read still finds "open" in
  // first place.
  EXPECT_EQ(ErrorOf([&] { Set(events, kEvents, ArrayOf({Value("a"), Value(3.0)})); }),
            "Entry 1 in array passed to events property is not a string");
  EXPECT_EQ(ErrorOf([&] { Set(events, kEvents, ArrayOf({Value("a")}), 0); }),
            "Can't currently set an individual element of the events property");
  // A number is ignored without an error and keeps the list, while the empty array below clears
  // it.
  Set(events, kEvents, Value(5.0));
  EXPECT_EQ(std::string(Get(events, kEvents, 0).Text()), "open");
  Set(events, kEvents, ArrayOf({}));
  EXPECT_EQ(static_cast<CMessageEventKey*>(events.Raw()->pObj)->m_messageCount, 0);
}

}  // namespace sequence_builtins_test
}  // namespace
