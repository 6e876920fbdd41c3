// Sequences and curves from the game data: packer-made SEQN and ACRV chunks read back through every
// track type, tags and links, owned and embedded curves, message and moment keyframes, event entries
// and their binding at preparation; damaged chunks refused with the chunk's load error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Format.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Load.h"
#include "core/Code_Function.h"
#include "core/capture_console.h"
#include "core/Console.h"
#include "core/gc_fixture.h"
#include "data/GameData_Image.h"
#include "datapack/Manifest.h"

namespace {
namespace sequence_load_test {

// Packs a JSON manifest into a game image, hands its curve and sequence chunks to the engine's
// loaders, and compares the objects they build with the numbers in the manifest. Pack makes the
// bytes, Load walks the chunks, and Tracks and KeyOf reach into the result. The damage cases write
// raw chunk bytes instead but go through the same Load, so they expect false and a text from
// LoadError. Sequences, load errors and the output console are process-wide state, which the
// fixture or the test itself puts back. Expected indices, ids and counts in the tests come from
// record positions in this manifest, so adding or moving a record shifts them.
constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "sequence_load" },
  "animCurves": [
    { "name": "curve_a", "channels": [{ "name": "x", "points": [[0, 0], [1, 10]] }] },
    { "name": "curve_b", "channels": [{ "name": "y", "type": 2, "iterations": 4,
                                        "points": [[0, 1, 0, 0, 0.1, 0], [1, 2, -0.1, 0, 0, 0]] }, { "name": "z" }] }
  ],
  "sequences": [
    { "name": "seq_a", "length": 60, "playbackMode": 1, "playbackSpeed": 24, "playbackSpeedType": 1,
      "xorigin": -3, "yorigin": 7, "volume": 0.5,
      "messages": [{ "key": 59.9999, "length": 5, "channels": [{ "channel": 0, "messages": ["hello", "there"] }] },
                   { "key": 59.9, "channels": [{ "channel": 1, "messages": ["late"] }] }],
      "moments": [{ "key": 3, "channels": [{ "channel": 0, "function": "sequence_load_fn" }] },
                  { "key": 4, "channels": [{ "channel": 0, "function": "no_such_function" }] }],
      "events": [{ "event": 3, "function": "sequence_load_fn" }, { "event": -1, "function": "sequence_load_fn" },
                 { "event": 1 }],
      "tracks": [
        { "type": "GraphicTrack", "name": "A", "traits": 5, "creationFlag": true, "tags": [{ "kind": "invisible" }],
          "keyframes": [{ "key": 0, "length": 10, "stretch": true, "channels": [{ "channel": 0, "sprite": 2 }] }] },
        { "type": "RealTrack", "name": "rotation", "parameterKind": 3, "interpolation": 1,
          "curves": [{ "channels": [{ "name": "own", "points": [[0, 0], [1, 1]] }] }],
          "keyframes": [
            { "key": 0, "channels": [{ "channel": 0, "value": 1, "curve": "curve_b" }, { "channel": 0, "value": 2, "curve": 2 }] },
            { "key": 5, "channels": [{ "channel": 1, "value": 3, "embeddedCurve": { "channels": [{ "name": "e", "points": [[0, 5], [1, 6]] }] } },
                                     { "channel": 2, "value": 4 }] },
            { "key": 5, "channels": [{ "channel": 0, "value": 9 }] }] },
        { "type": "GroupTrack", "name": "group", "tracks": [
            { "type": "BoolTrack", "name": "sub_a", "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "value": 1 }] }] },
            { "type": "ClipMaskTrack", "name": "sub_b", "tracks": [{ "type": "ClipMask_Mask" }, { "type": "ClipMask_Subject" }] }] },
        { "type": "AudioTrack", "keyframes": [{ "key": 2, "channels": [{ "channel": 0, "sound": 4, "emitter": 5, "mode": 1 }] }] },
        { "type": "ColourTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4278190335, "embeddedCurve": { "channels": [] } }] }] },
        { "type": "StringTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": "words" }, { "channel": 1 }] }] },
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_b" }] }] },
        { "type": "SpriteFramesTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "image": 3 }] }] },
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 7 }] }] },
        { "type": "TextTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "text": "hi", "wrap": 2, "alignment": 513, "font": 1 },
                                                                      { "channel": 1, "wrap": 1 }] }] },
        { "type": "ParticleTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "particleSystem": 6 }] }] }
      ] },
    null,
    { "name": "seq_b", "tracks": [
        // Ids count over the whole chunk: seq_a's fifteen tracks are 0 to 14.
        { "type": "RealTrack", "name": "first", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 1 }] }] },
        { "type": "RealTrack", "name": "second", "tags": [{ "kind": "link", "track": 15 }],
          "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "value": 2 }] }] },
        { "type": "GraphicTrack", "name": "early", "tags": [{ "kind": "link", "track": 18 }],
          "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "sprite": 1 }] }] },
        { "type": "GraphicTrack", "name": "later" },
        { "type": "BoolTrack", "name": "other type", "tags": [{ "kind": "link", "track": 15 }],
          "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "value": 1 }] }] }
    ] }
  ]
})";

// Gives the manifest a function name that can be bound. The tests check the binding and not a
// call, so the body just sets a defined result.
void FunctionForEvents(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitUndefined(result); }

class SequenceLoadTest : public testing_core::GCTest {
 protected:
  void SetUp() override {
    testing_core::GCTest::SetUp();
    // A function-local static runs its initializer once per process, so the name is added once
    // however many tests use this fixture.
    static const bool registered = [] {
      Function_Add("sequence_load_fn", FunctionForEvents, 0, false);
      return true;
    }();
    (void)registered;
    // The tests name sequences by literal index, seq_b as 2 for example, so the table must be
    // empty before each load. Clearing the errors keeps LoadError from reporting a refusal left by
    // an earlier test.
    Sequence_FreeAll();
    GameData_ClearLoadErrors();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the sequences go first, while the base fixture is still up.
    Sequence_FreeAll();
    testing_core::GCTest::TearDown();
  }

  // Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and cannot stand
  // in a function that returns one. A manifest that fails to parse is therefore reported here, and
  // building goes on with whatever was parsed.
  static std::vector<uint8_t> Pack(const char* manifest) {
    datapack::GameDescription game;
    std::string error;
    EXPECT_TRUE(datapack::ParseManifest(manifest, &game, &error)) << error;
    return datapack::BuildGameData(game);
  }
  // Hands the image's ACRV and SEQN chunks to their readers, in file order; false when one refuses.
  bool Load(std::vector<uint8_t>* image) {
    // The view and the chunk pointers refer to this member copy, so the bytes stay in place after
    // Load returns, for as long as the test runs.
    image_ = *image;
    const GameDataImage view{image_.data(), image_.size()};
    // The first 8 bytes are the outer header. Each chunk is a 4-byte tag, a 4-byte size and then
    // that many bytes, so a chunk of size 4 at position 8 puts the next one at 20. The condition
    // makes sure that the tag and size can be read.
    for (size_t pos = 8; pos + 8 <= image_.size();) {
      const uint32_t size = GameData_ReadU32(image_.data() + pos + 4);
      uint8_t* data = image_.data() + pos + 8;
      // A refusal ends the walk at once, so the last load error belongs to the chunk that was
      // refused. Tags that match neither reader are stepped over.
      if (std::memcmp(image_.data() + pos, "ACRV", 4) == 0 && !AnimCurve_Load(data, size, view)) return false;
      if (std::memcmp(image_.data() + pos, "SEQN", 4) == 0 && !Sequence_Load(data, size, view)) return false;
      pos += 8 + size;
    }
    return true;
  }
  // A null error becomes an empty string, since a std::string must not be built from a null
  // pointer.
  static std::string LoadError() { return GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : ""; }

  // Follows siblings only. Sub-tracks need a call of their own with the parent's m_subTracksHead.
  static std::vector<CSequenceBaseTrack*> Tracks(CSequenceBaseTrack* head) {
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = head; t != nullptr; t = t->m_next) out.push_back(t);
    return out;
  }
  // The cast is unchecked, so Key must be the key class of that track's type. The keyframe
  // argument is an index in time order, not a time, and the lookup uses the track's own m_store
  // without following a link.
  template <class Key>
  static Key* KeyOf(CSequenceBaseTrack* track, int32_t keyframe, int32_t channel) {
    CKeyframe* k = track->m_store->GetKeyframe(keyframe);
    return k != nullptr ? static_cast<Key*>(k->m_channels->Get(channel)) : nullptr;
  }
  // A bound function shows as kind kKindStruct, while an unbound member reads as the number -1,
  // which the tests check with RValue_ToReal.
  static uint32_t KindOf(TdObjectBase* object, const char* member) {
    return RValue_GetKind(object->GetOrAddMemberByName(member));
  }

  std::vector<uint8_t> image_;
};

TEST_F(SequenceLoadTest, EveryTrackTypeKeyAndCurveRoundTrips) {
  std::vector<uint8_t> image = Pack(kGame);
  ASSERT_TRUE(Load(&image)) << LoadError();

  // The null between the two sequences keeps its place: it counts towards the 3, pushes seq_b to
  // index 2, and gives a sequence without name or tracks at index 1.
  EXPECT_EQ(CSequenceManager::Count(), 3);
  EXPECT_EQ(Sequence_Find("seq_b"), 2);
  EXPECT_STREQ(Sequence_GetName(0), "seq_a");
  CSequence* empty = CSequenceManager::GetSequence(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->m_fromGameData);
  EXPECT_EQ(empty->m_name, nullptr);
  EXPECT_EQ(empty->m_tracksHead, nullptr);

  CSequence* a = CSequenceManager::GetSequence(0);
  EXPECT_TRUE(a->m_fromGameData);
  EXPECT_EQ(a->m_playbackMode, 1);
  EXPECT_FLOAT_EQ(a->m_playbackSpeed, 24);
  EXPECT_EQ(a->m_playbackSpeedType, 1);
  EXPECT_FLOAT_EQ(a->m_xOrigin, -3);
  EXPECT_FLOAT_EQ(a->m_yOrigin, 7);
  EXPECT_FLOAT_EQ(a->m_volume, 0.5f);

  // Messages: 59.9999 of 60 snaps to 60, 59.9 keeps its time; both lengths read as 0.
  ASSERT_EQ(a->m_messageEvents->GetKeyCount(), 2);
  // Keyframes are ordered by time, not by record: the one at 59.9 stands second in the manifest
  // and comes out at index 0.
  EXPECT_FLOAT_EQ(a->m_messageEvents->GetKeyframe(0)->m_key, 59.9f);
  CKeyframe* snapped = a->m_messageEvents->GetKeyframe(1);
  EXPECT_EQ(snapped->m_key, 60.0f);
  EXPECT_EQ(snapped->m_length, 0.0f);
  auto* message = static_cast<CMessageEventKey*>(snapped->m_channels->Get(0));
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->m_messageCount, 2);
  EXPECT_STREQ(message->m_messages[1], "there");

  // Tracks come out last record first.
  const std::vector<CSequenceBaseTrack*> tracks = Tracks(a->m_tracksHead);
  // The manifest's eleven top-level tracks in reverse, so record n is tracks[10 - n]: the graphic
  // track, record 0, is tracks[10] and the real track, record 1, is tracks[9]. The indices used
  // below all follow from this.
  const std::vector<int32_t> types = {18, 17, 14, 13, 7, 6, 4, 2, 11, 3, 1};
  ASSERT_EQ(tracks.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(tracks[i]->m_type, types[i]) << i;
  EXPECT_EQ(a->m_tracksTail, tracks.back());
  EXPECT_EQ(tracks[1]->m_prev, tracks[0]);

  CSequenceBaseTrack* graphic = tracks[10];
  EXPECT_STREQ(graphic->m_name, "A");
  EXPECT_EQ(graphic->m_traits, 5);
  EXPECT_TRUE(graphic->m_creationFlag);
  EXPECT_NE(graphic->GetTag(kTrackTagInvisible), nullptr);
  EXPECT_EQ(graphic->GetTag(kTrackTagLink), nullptr);
  CKeyframe* first = graphic->m_store->GetKeyframe(0);
  EXPECT_FLOAT_EQ(first->m_length, 10);
  EXPECT_TRUE(first->m_stretch);
  EXPECT_EQ(KeyOf<CGraphicTrackKey>(graphic, 0, 0)->m_spriteIndex, 2);

  // The real track: its kind from the record (not from its name), its own curve in the table after
  // the two of ACRV, two records for channel 0 keep the second, a second keyframe at 5 is refused.
  auto* real = static_cast<CSequenceParameterTrack*>(tracks[9]);
  EXPECT_EQ(real->m_parameterKind, 3);
  EXPECT_EQ(real->m_interpolation, 1);
  ASSERT_EQ(real->m_ownedCurveCount, 1);
  // Curves count from 0, so curve_a is 0 and curve_b is 1, which leaves 2 for this one.
  EXPECT_EQ(real->m_ownedCurves[0]->m_index, 2);
  EXPECT_EQ(CAnimCurveManager::GetCurve(2), real->m_ownedCurves[0]);
  ASSERT_EQ(real->m_store->GetKeyCount(), 2);
  EXPECT_EQ(real->m_store->GetKeyframe(0)->m_channels->Used(), 1);
  EXPECT_FLOAT_EQ(KeyOf<CRealTrackKey>(real, 0, 0)->m_value, 2);
  // Had the first record for channel 0 won, the value would be 1 and the index 1, the place of
  // curve_b.
  EXPECT_EQ(KeyOf<CRealTrackKey>(real, 0, 0)->m_curveIndex, 2);
  CRealTrackKey* embedded = KeyOf<CRealTrackKey>(real, 1, 1);
  ASSERT_NE(embedded->m_embeddedCurve, nullptr);
  // An embedded curve belongs to its key alone: it has no index and cannot be found through the
  // manager.
  EXPECT_EQ(embedded->m_embeddedCurve->m_index, -1);
  EXPECT_FALSE(CAnimCurveManager::ContainsCurve(embedded->m_embeddedCurve));
  // Halfway between the points (0, 5) and (1, 6).
  EXPECT_FLOAT_EQ(embedded->m_embeddedCurve->m_channels[0]->Evaluate(0.5f), 5.5f);
  // The key after the embedded curve's body starts right after it.
  EXPECT_FLOAT_EQ(KeyOf<CRealTrackKey>(real, 1, 2)->m_value, 4);
  // curve_a, curve_b and the real track's own curve make 3. The embedded curves of the real and
  // colour tracks add nothing.
  EXPECT_EQ(CAnimCurveManager::Count(), 3);

  // Sub-tracks: last record first, each with its parent.
  CSequenceBaseTrack* group = tracks[8];
  const std::vector<CSequenceBaseTrack*> subs = Tracks(group->m_subTracksHead);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_STREQ(subs[0]->m_name, "sub_b");
  EXPECT_EQ(subs[0]->m_type, kSeqTrackClipMask);
  EXPECT_EQ(subs[0]->m_parent, group);
  EXPECT_EQ(subs[1]->m_parent, group);
  EXPECT_EQ(KeyOf<CBoolTrackKey>(subs[1], 0, 0)->m_value, 1);
  const std::vector<CSequenceBaseTrack*> masks = Tracks(subs[0]->m_subTracksHead);
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[0]->m_type, kSeqTrackClipMaskSubject);
  EXPECT_EQ(masks[1]->m_type, kSeqTrackClipMaskMask);
  // Ids count in read order, a track before its sub-tracks.
  EXPECT_EQ(real->m_trackId, graphic->m_trackId + 1);
  // The lists are reversed but the ids are not: sub_a was read right after the group, yet sits at
  // subs[1]. Counted from the graphic track as 0, the group is 2, sub_a 3, sub_b 4 and its mask 5.
  EXPECT_EQ(subs[1]->m_trackId, group->m_trackId + 1);
  EXPECT_EQ(masks[1]->m_trackId, subs[0]->m_trackId + 1);

  CAudioTrackKey* audio = KeyOf<CAudioTrackKey>(tracks[7], 0, 0);
  EXPECT_EQ(audio->m_soundIndex, 4);
  EXPECT_EQ(audio->m_emitterIndex, 5);
  EXPECT_EQ(audio->m_playbackMode, 1);
  CColorTrackKey* colour = KeyOf<CColorTrackKey>(tracks[6], 0, 0);
  // The manifest writes this in decimal, 4278190335, as JSON has no hexadecimal numbers.
  EXPECT_EQ(colour->m_colour, 0xFF0000FFu);
  // An embedded curve with an empty channel list is still a curve, with 0 channels, and differs
  // from a key that has none.
  ASSERT_NE(colour->m_embeddedCurve, nullptr);
  EXPECT_EQ(colour->m_embeddedCurve->m_channelCount, 0);
  EXPECT_STREQ(KeyOf<CStringTrackKey>(tracks[5], 0, 0)->m_value, "words");
  // A key without a value gives a null pointer, not an empty string, so code that reads m_value
  // has to allow for null.
  EXPECT_EQ(KeyOf<CStringTrackKey>(tracks[5], 0, 1)->m_value, nullptr);
  EXPECT_EQ(KeyOf<CSequenceTrackKey>(tracks[4], 0, 0)->m_sequenceIndex, 2);
  EXPECT_EQ(KeyOf<CSpriteFramesTrackKey>(tracks[3], 0, 0)->m_imageIndex, 3);
  EXPECT_EQ(KeyOf<CInstanceTrackKey>(tracks[2], 0, 0)->m_objectIndex, 7);
  CTextTrackKey* text = KeyOf<CTextTrackKey>(tracks[1], 0, 0);
  EXPECT_STREQ(text->m_text, "hi");
  EXPECT_FALSE(text->m_wrap);  // only 1 wraps
  EXPECT_EQ(text->m_alignment, 513);
  EXPECT_EQ(text->m_fontIndex, 1);
  EXPECT_TRUE(KeyOf<CTextTrackKey>(tracks[1], 0, 1)->m_wrap);
  EXPECT_EQ(KeyOf<CParticleTrackKey>(tracks[0], 0, 0)->m_particleSystemIndex, 6);

  // ACRV's curves, with their channels and points.
  EXPECT_EQ(AnimCurve_Find("curve_b"), 1);
  CAnimCurve* b = CAnimCurveManager::GetCurve(1);
  EXPECT_TRUE(b->m_fromGameData);
  ASSERT_EQ(b->m_channelCount, 2);
  CAnimCurveChannel* y = b->m_channels[0];
  EXPECT_STREQ(y->m_name, "y");
  EXPECT_EQ(y->m_type, kAnimCurveBezier);
  EXPECT_EQ(y->m_iterations, 4);
  ASSERT_EQ(y->m_pointCount, 2);
  // In a six-number point the third number is the incoming x and the fifth the outgoing x: [0, 1,
  // 0, 0, 0.1, 0] leaves with 0.1 and [1, 2, -0.1, 0, 0, 0] arrives with -0.1.
  EXPECT_FLOAT_EQ(y->m_points[0]->m_outX, 0.1f);
  EXPECT_FLOAT_EQ(y->m_points[1]->m_inX, -0.1f);
  // A quarter of the way from (0, 0) to (1, 10).
  EXPECT_FLOAT_EQ(CAnimCurveManager::GetCurve(0)->m_channels[0]->Evaluate(0.25f), 2.5f);
}

TEST_F(SequenceLoadTest, LinkedTracksReadTheirKeysIntoTheStoreAtTheEndOfTheChain) {
  std::vector<uint8_t> image = Pack(kGame);
  ASSERT_TRUE(Load(&image)) << LoadError();
  const std::vector<CSequenceBaseTrack*> tracks = Tracks(CSequenceManager::GetSequence(2)->m_tracksHead);
  ASSERT_EQ(tracks.size(), 5u);
  // Reversed again: "first" has id 15, "second" 16, "early" 17, "later" 18 and "other type" 19,
  // which are the numbers the link tags use.
  CSequenceBaseTrack *first = tracks[4], *second = tracks[3], *early = tracks[2], *later = tracks[1], *other = tracks[0];
  // "second" links to "first", read before it: its keyframe went to first's store.
  EXPECT_EQ(second->GetLinkedTrack(), first);
  EXPECT_EQ(second->GetKeyframeStore(), first->m_store);
  // Its own keyframe at 0 and the one at 1 from "second".
  EXPECT_EQ(first->m_store->GetKeyCount(), 2);
  EXPECT_EQ(second->m_store->GetKeyCount(), 0);
  // "early" links to a track not yet read: its keys stay in its own store; once read, the link resolves.
  EXPECT_EQ(early->m_store->GetKeyCount(), 1);
  // Where a key was put is settled while reading, but GetKeyframeStore follows the link at the
  // time of the call. After the load it gives the store of "later", while the key of "early"
  // remains in early->m_store.
  EXPECT_EQ(early->GetKeyframeStore(), later->m_store);
  // A link to a track of another type keeps the track's own store.
  EXPECT_EQ(other->GetLinkedTrack(), first);
  // GetLinkedTrack resolves the link whatever the types are; it is GetKeyframeStore that turns
  // down a real track's store for a bool track.
  EXPECT_EQ(other->GetKeyframeStore(), other->m_store);
  EXPECT_EQ(other->m_store->GetKeyCount(), 1);
  // Two tracks linking each other read as unlinked.
  auto* tag = new TrackTag();
  // Closes a ring, 15 to 16 and back to 15. No kind is set on the tag, so this relies on a link
  // being the default.
  tag->linkedTrackId = second->m_trackId;
  first->SetTag(tag);
  EXPECT_EQ(first->GetKeyframeStore(), first->m_store);
  // The same call gave first->m_store above. Once the ring exists it falls back to the track's own
  // store, so following the links has to end rather than go round.
  EXPECT_EQ(second->GetKeyframeStore(), second->m_store);
  GC_CollectNow();
  EXPECT_EQ(Sequence_FindTrack(first->m_trackId), first);
}

TEST_F(SequenceLoadTest, PreparationBindsEventsAndMomentsByFunctionName) {
  std::vector<uint8_t> image = Pack(kGame);
  ASSERT_TRUE(Load(&image)) << LoadError();
  CSequence* a = CSequenceManager::GetSequence(0);
  EXPECT_EQ(a->m_eventFunctionCount, 2);  // the entry without a name does not count
  // A name that binds to nothing is said once, while the game loads.
  testing_core::CaptureConsole said;
  tagIConsole* const saved = OutputConsole;
  OutputConsole = &said;
  // The result is kept in a variable so that the console is put back before the ASSERT. A failing
  // ASSERT leaves the test at once, and OutputConsole would then point at a local that no longer
  // exists.
  const bool prepared = Sequence_Prepare();
  OutputConsole = saved;
  ASSERT_TRUE(prepared);
  // Comparing the whole text also shows that the bound moment and the event entries print nothing.
  EXPECT_EQ(said.text,
            "sequence seq_a: the moment at frame 4 names no_such_function, which is no script, builtin or extension "
            "function of this game: it does nothing\n");
  // The entry for event 3 lands in event_step. Neither the entry for event -1 nor the nameless one
  // for event 1 sets event_create or event_destroy, which read as -1.
  EXPECT_EQ(KindOf(a, "event_step"), uint32_t(kKindStruct));
  EXPECT_EQ(RValue_ToReal(a->GetOrAddMemberByName("event_destroy")), -1);
  EXPECT_EQ(RValue_ToReal(a->GetOrAddMemberByName("event_create")), -1);
  ASSERT_EQ(a->m_moments->GetKeyCount(), 2);
  auto* bound = static_cast<CMomentEventKey*>(a->m_moments->GetKeyframe(0)->m_channels->Get(0));
  auto* unknown = static_cast<CMomentEventKey*>(a->m_moments->GetKeyframe(1)->m_channels->Get(0));
  EXPECT_EQ(KindOf(bound, "event"), uint32_t(kKindStruct));
  EXPECT_EQ(RValue_ToReal(unknown->GetOrAddMemberByName("event")), -1);
  // The outcome of binding shows in the "event" member; m_eventFunction stays null whether the
  // name was found or not.
  EXPECT_EQ(bound->m_eventFunction, nullptr);
  EXPECT_EQ(unknown->m_eventFunction, nullptr);
  // The bound function must survive a collection through the sequence that holds it.
  GC_CollectNow();
  EXPECT_EQ(KindOf(a, "event_step"), uint32_t(kKindStruct));
}

// Damaged chunks, written by hand: each gives the chunk's load error.
struct DamageCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*write)(datapack::Chunk& c);
  const char* tag;
  // Matched as a part of the load error, so a case may give just the beginning of the message.
  const char* error;
};

// One entry whose record follows it.
void OneEntry(datapack::Chunk& c) {
  c.U32(1);
  c.U32(1);
  // The second word is the number of entries, and each entry is an offset to its record. The slot
  // is reserved first and patched once the position after it is known.
  const uint32_t slot = c.Reserve32();
  c.PatchOffset(slot, c.Here());
}
// Ends at the message count. When that is 0, the callers' next word is the number of tracks.
void RecordStart(datapack::Chunk& c, uint32_t messages) {
  c.U32(0);
  for (int i = 0; i < 7; ++i) c.U32(0);
  c.U32(messages);
}
// Ends at the sub-track count. With 0 sub-tracks, the next word of a graphic track is its keyframe
// count; otherwise the first sub-track's record follows.
void TrackFixed(datapack::Chunk& c, const char* type, uint32_t subTracks) {
  c.String(type);
  c.U32(0);
  for (int i = 0; i < 4; ++i) c.U32(0);
  c.U32(0);
  c.U32(subTracks);
}

const DamageCase kDamage[] = {
    {"EntriesPastTheChunk", [](datapack::Chunk& c) { c.U32(1), c.U32(1000); }, "SEQN", "SEQN chunk:"},
    {"UnknownTrackType",
     [](datapack::Chunk& c) {
       OneEntry(c);
       RecordStart(c, 0);
       c.U32(1);
       TrackFixed(c, "QVNoSuchTrack", 0);
       // Filler after the type name, so that the record is refused for its type and not for
       // running out of bytes.
       c.Zeros(64);
     },
     "SEQN", "SEQN chunk: unknown track type \"QVNoSuchTrack\""},
    {"TypeNameShorterThanItsPrefix",
     [](datapack::Chunk& c) {
       OneEntry(c);
       RecordStart(c, 0);
       c.U32(1);
       // One letter is less than the QV that the other type names start with; skipping two
       // characters here would land beyond the end of the string.
       TrackFixed(c, "Q", 0);
       c.Zeros(64);
     },
     "SEQN", "SEQN chunk: unknown track type \"Q\""},
    {"KeyframeCountPastTheFile",
     [](datapack::Chunk& c) {
       OneEntry(c);
       RecordStart(c, 0);
       c.U32(1);
       TrackFixed(c, "QVGraphicTrack", 0);
       // This count is 2 to the power 28. Multiplied by 16 it reaches 2 to the power 32, which is
       // 0 in 32-bit arithmetic, so the size check must not wrap.
       c.U32(0x10000000);
     },
     "SEQN", "SEQN chunk: 268435456 keyframes do not fit the file"},
    {"MessageRecordCutShort",
     [](datapack::Chunk& c) {
       OneEntry(c);
       RecordStart(c, 1);
       // One keyframe with one channel that announces 3 messages, followed by only two words: 12
       // bytes are needed and 8 were written.
       c.F32(0), c.F32(0), c.U32(0), c.U32(0), c.U32(1), c.S32(0), c.U32(3), c.U32(0), c.U32(0);
     },
     "SEQN", "SEQN chunk: 3 messages do not fit the file"},
    {"TracksNestedTooDeep",
     [](datapack::Chunk& c) {
       OneEntry(c);
       RecordStart(c, 0);
       c.U32(1);
       // Each record announces one sub-track, so the next record becomes its child. This makes 65
       // levels, one more than the limit.
       for (int i = 0; i < kSeqMaxTrackDepth + 1; ++i) TrackFixed(c, "QVGroupTrack", 1);
       c.Zeros(64);
     },
     "SEQN", "SEQN chunk: track records nest more than 64 deep"},
    {"CurveEntryWithoutRecord", [](datapack::Chunk& c) { c.U32(1), c.U32(2), c.U32(0), c.U32(0); }, "ACRV",
     "ACRV chunk: curve entry 0 has no record"},
    {"CurveOfTooManyIterations",
     [](datapack::Chunk& c) {
       OneEntry(c);
       c.U32(0), c.U32(0), c.U32(1);
       // The channel has no points, so its iteration count, 1048576, is the only thing to refuse.
       c.U32(0), c.S32(1), c.S32(1 << 20), c.U32(0);
     },
     "ACRV", "ACRV chunk: curve channel of 1048576 iterations"},
    {"CurvePointsPastTheFile",
     [](datapack::Chunk& c) {
       OneEntry(c);
       c.U32(0), c.U32(0), c.U32(1);
       // The iteration count of 16 is acceptable here; the fault lies in announcing 5 points and
       // writing a single float.
       c.U32(0), c.S32(0), c.S32(16), c.U32(5), c.F32(0);
     },
     "ACRV", "ACRV chunk: 5 curve points do not fit the file"},
};

// Deriving from the loading fixture gives each case the same Load and an error list cleared
// beforehand.
class SequenceDamageTest : public SequenceLoadTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(SequenceDamageTest, IsRefusedWithTheChunksLoadError) {
  datapack::FormWriter form;
  // Load steps over this chunk, so the damaged one is reached through the chunk walk and is not
  // the first in the image.
  form.Add("GEN8").U32(0);
  // Only the first letter of the tag is looked at: S gives SEQN and anything else ACRV. A case for
  // a third kind of chunk would need more than a new tag in the table.
  GetParam().write(form.Add(GetParam().tag[0] == 'S' ? "SEQN" : "ACRV"));
  std::vector<uint8_t> image = form.Build();
  EXPECT_FALSE(Load(&image));
  EXPECT_NE(LoadError().find(GetParam().error), std::string::npos) << LoadError();
  // A refused load may leave objects half built, and a collection has to get through them.
  GC_CollectNow();
}

// gtest builds the test names from this field, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, SequenceDamageTest, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace sequence_load_test
}  // namespace
