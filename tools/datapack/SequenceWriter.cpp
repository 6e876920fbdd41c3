// SequenceWriter: the ACRV chunk's curve records and the SEQN chunk's sequence records with their nested
// tracks, keyframes and curve bodies.
#include "anim/Sequence_Format.h"
#include "datapack/Chunks.h"

#include <stdexcept>

namespace datapack {

namespace {

// Writes a curve inline, without its name or any offsets. The three users put different things in
// front: the name in ACRV, a resource type string for curves owned by a track, and a flag and
// index for curves embedded in a key.
void WriteCurveBody(Chunk& c, const AnimCurveInfo& curve) {
  c.U32(0);  // reserved
  c.U32(uint32_t(curve.channels.size()));
  for (const CurveChannelInfo& channel : curve.channels) {
    c.StringOrNull(channel.name);
    c.S32(channel.type);
    c.S32(channel.iterations);
    c.U32(uint32_t(channel.points.size()));
    for (const CurvePointInfo& p : channel.points)
      for (float f : {p.x, p.value, p.inX, p.inY, p.outX, p.outY}) c.F32(f);
  }
}

// Ends with the channel count, so the caller must follow it with exactly one entry for each of
// k.channels.
void WriteKeyframeHeader(Chunk& c, const SequenceKeyframeInfo& k) {
  c.F32(k.key);
  c.F32(k.length);
  c.U32(k.stretch ? 1 : 0);
  c.U32(k.disabled ? 1 : 0);
  c.U32(uint32_t(k.channels.size()));
}

void WriteCurveKeyTail(Chunk& c, const SequenceKeyInfo& key) {
  c.U32(key.embeddedCurve ? 1 : 0);
  // The curve index is written even when an embedded curve follows, so the tail has the same two
  // leading words in both cases.
  c.S32(key.curve);
  if (key.embeddedCurve) WriteCurveBody(c, *key.embeddedCurve);
}

// The type is that of the enclosing track and is not stored with the key, so a reader has to take
// the layout from the track header.
void WriteKey(Chunk& c, int32_t type, const SequenceKeyInfo& key) {
  c.S32(key.channel);
  switch (type) {
    case 2:  // audio
      c.S32(key.index);
      c.S32(key.emitter);
      c.S32(key.mode);
      break;
    case 3:  // real
      c.F32(key.value);
      WriteCurveKeyTail(c, key);
      break;
    case 4:  // colour
      c.U32(key.colour);
      WriteCurveKeyTail(c, key);
      break;
    case 6: c.StringOrNull(key.text); break;
    case 17:
      c.StringOrNull(key.text);
      c.S32(key.wrap);
      c.S32(key.alignment);
      c.S32(key.index);
      break;
    default: c.S32(key.index); break;  // graphic, bool, sequence, sprite frames, instance, particle
  }
}

// Writes a track depth first: header, three counts, tags, owned curves, nested tracks by
// recursion, and last its own keyframes. The counts stand together ahead of their data, so they
// must match the three loops in order.
void WriteTrack(Chunk& c, const SequenceTrackInfo& t) {
  const int32_t type = SeqTrack_TypeFromName(t.type.c_str());
  // The check comes before this track writes anything, but a bad nested track throws after its
  // parents are partly written, leaving an incomplete chunk.
  if (type == 0) throw std::invalid_argument("sequence track type \"" + t.type + "\" is not a track type");
  c.String(std::string(kSeqTrackTypePrefix) + t.type);
  c.StringOrNull(t.name);
  c.S32(t.parameterKind);
  c.S32(t.traits);
  c.U32(t.creationFlag ? 1 : 0);
  c.U32(uint32_t(t.tags.size()));
  c.U32(uint32_t(t.ownedCurves.size()));
  c.U32(uint32_t(t.tracks.size()));
  for (const SequenceTagInfo& tag : t.tags) {
    c.U32(tag.kind);
    // Tags of other kinds consist of the kind word alone.
    if (tag.kind == 0) c.S32(tag.linkedTrack);
  }
  for (const AnimCurveInfo& curve : t.ownedCurves) {
    c.String(kAnimCurveResourceType);
    WriteCurveBody(c, curve);
  }
  for (const SequenceTrackInfo& sub : t.tracks) WriteTrack(c, sub);
  if (type >= 8 && type <= 11) return;  // clip-mask, mask, subject and group tracks have no keyframes
  // Keyframe data starts on a four-byte boundary. Track types 8 to 11 have already returned, so
  // they get neither the padding nor a keyframe count.
  c.Align4();
  // Real and colour tracks have this extra word before the keyframe count.
  if (type == 3 || type == 4) c.U32(uint32_t(t.interpolation));
  c.U32(uint32_t(t.keyframes.size()));
  for (const SequenceKeyframeInfo& k : t.keyframes) {
    WriteKeyframeHeader(c, k);
    for (const SequenceKeyInfo& key : k.channels) WriteKey(c, type, key);
  }
}

}  // namespace

void WriteAnimCurves(Chunk& c, const std::vector<AnimCurveInfo>& curves) {
  c.RequireWordAlignedBase();
  c.U32(1);  // version
  c.U32(uint32_t(curves.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < curves.size(); ++i) slots.push_back(c.Reserve32());
  // Curves are not optional here, so each slot gets patched.
  for (size_t i = 0; i < curves.size(); ++i) {
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(curves[i].name);
    WriteCurveBody(c, curves[i]);
  }
}

// Writes one sequence inline at the current position: fixed fields, then messages, tracks, events
// and moments, each led by its count. Since no offsets lead to these parts, a reader must walk
// them in this order.
void WriteSequenceRecord(Chunk& c, const SequenceInfo& s) {
  c.StringOrNull(s.name);
  c.U32(s.playbackMode);
  c.F32(s.playbackSpeed);
  c.U32(s.playbackSpeedType);
  c.F32(s.length);
  c.S32(s.xOrigin);
  c.S32(s.yOrigin);
  c.F32(s.volume);
  c.U32(uint32_t(s.messages.size()));
  for (const SequenceKeyframeInfo& k : s.messages) {
    WriteKeyframeHeader(c, k);
    for (const SequenceKeyInfo& key : k.channels) {
      // Message keys have their own layout and bypass WriteKey: the channel, a string count, then
      // the strings.
      c.S32(key.channel);
      c.U32(uint32_t(key.messages.size()));
      for (const std::string& m : key.messages) c.StringOrNull(m);
    }
  }
  c.U32(uint32_t(s.tracks.size()));
  for (const SequenceTrackInfo& t : s.tracks) WriteTrack(c, t);
  c.U32(uint32_t(s.events.size()));
  for (const SequenceEventInfo& e : s.events) {
    c.S32(e.event);
    c.StringOrNull(e.function);
  }
  c.U32(uint32_t(s.moments.size()));
  for (const SequenceKeyframeInfo& k : s.moments) {
    WriteKeyframeHeader(c, k);
    for (const SequenceKeyInfo& key : k.channels) {
      c.S32(key.channel);
      // The word acts as a count of 0 or 1. With an empty function name the key ends here and no
      // string is written.
      c.U32(key.function.empty() ? 0 : 1);
      if (!key.function.empty()) c.String(key.function);
    }
  }
}

void WriteSequences(Chunk& c, const std::vector<std::optional<SequenceInfo>>& sequences) {
  c.RequireWordAlignedBase();
  c.U32(1);  // version
  c.U32(uint32_t(sequences.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < sequences.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < sequences.size(); ++i) {
    // A missing sequence keeps its slot, so the sequence indices used elsewhere in the data still
    // line up.
    if (!sequences[i]) continue;
    c.PatchOffset(slots[i], c.Here());
    WriteSequenceRecord(c, *sequences[i]);
  }
}

}  // namespace datapack
