// Sequence_Evaluate: evaluation nodes, parameter tracks read at the head, local and world matrices, and
// the per-type work of graphic, sequence, audio, instance and particle tracks.
#include "anim/Sequence_Evaluate.h"

#include <cmath>
#include <iterator>

#include "anim/Particle_Main.h"
#include "anim/Particle_Structs.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Playback.h"
#include "audio/Audio_Main.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_Matrix.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Layers.h"

namespace {

// Stands in until g_SequenceMeasuredFps is pointed at a real source, so the pointer can be called
// from the first frame on.
int32_t NoMeasuredFps() { return 0; }

// Sequences shown through sequence tracks nest at most this deep (a sequence showing itself would
// otherwise recurse without end).
constexpr int32_t kMaxNestedSequences = 32;
// Degrees per radian as the instance angles take them.
constexpr float kRadToDeg = 57.295776f;
// Links are followed at most this far (a longer chain, or a cycle, reads the track itself).
constexpr int32_t kMaxLinkChain = 64;

// Parameter kinds.
enum : int32_t {
  // The values double as bit positions in 32-bit masks, so a kind added here has to lie between 0
  // and 31.
  kParamGain = 5,
  kParamPitch = 6,
  kParamFalloff = 7,
  kParamRotation = 8,
  kParamBlendAdd = 9,
  kParamBlendMultiply = 10,
  kParamPosition = 14,
  kParamScale = 15,
  kParamOrigin = 16,
  kParamImageSpeed = 17,
  kParamImageIndex = 18,
  kParamFrameSize = 20,
  kParamCharacterSpacing = 21,
  kParamLineSpacing = 22,
  kParamParagraphSpacing = 23,
};
// Shifts an unsigned 1 so that kind 31 does not overflow a signed int. The caller guarantees 0 to
// 31; Sequence_EvaluateParameters checks a track's kind before it calls this.
constexpr int32_t Bit(int32_t kind) { return int32_t(1u << kind); }
// Kept out of the creation mask: the origin is zeroed on each parameter read, so a creation track
// for it must be read again each time.
constexpr int32_t kOriginBit = Bit(kParamOrigin);
// Instance properties a node or an element changed.
constexpr int32_t kRotationBit = Bit(kParamRotation);
// Stands for the multiply blend alone; DriveInstance does not pass the additive blend on to
// instances.
constexpr int32_t kColourBit = Bit(kParamBlendMultiply);
constexpr int32_t kPositionBit = Bit(kParamPosition);
constexpr int32_t kScaleBit = Bit(kParamScale);
constexpr int32_t kImageSpeedBit = Bit(kParamImageSpeed);
constexpr int32_t kImageIndexBit = Bit(kParamImageIndex);

// Relies on the real, colour, bool and string track types being consecutive in the track type
// enum.
bool IsParameterTrack(const CSequenceBaseTrack* t) { return t->m_type >= kSeqTrackReal && t->m_type <= kSeqTrackString; }

// The last track of p's link chain (p itself when it is not linked, the chain is too long or loops).
CSequenceBaseTrack* LinkEnd(CSequenceBaseTrack* p) {
  CSequenceBaseTrack* last = p;
  for (int32_t n = 0; n < kMaxLinkChain; ++n) {
    CSequenceBaseTrack* next = last->GetLinkedTrack();
    if (next == nullptr) return last;
    // Catches loops that come back to p. A loop further down, such as p to b to c to b, never
    // meets p again; the step limit ends it and p is returned below.
    if (next == p) return p;
    last = next;
  }
  return p;
}

// The track whose Evaluate reads p's channels, or null when it has none (bool and string tracks).
CSequenceParameterTrack* Reader(CSequenceBaseTrack* p) {
  // The type at the end of the link decides, not p's own type, because that is the track whose
  // channels are read.
  CSequenceBaseTrack* t = LinkEnd(p);
  return t->m_type == kSeqTrackReal || t->m_type == kSeqTrackColour ? static_cast<CSequenceParameterTrack*>(t) : nullptr;
}

// Without a reader the field keeps the value it had, so a bool or string track at the link's end
// leaves the node's last value standing.
void ReadReal(CSequenceBaseTrack* p, int32_t channel, float head, float length, float* field) {
  if (CSequenceParameterTrack* reader = Reader(p)) reader->EvaluateReal(channel, head, length, field);
}

// The preset is the neutral colour for the caller's blend: 0 for the additive one, opaque white
// for the multiplying one. It is used when the link ends in a track that is not a colour track, or
// when the colour evaluation reports failure. For example, the word 0x80FF4000 gives red 0, green
// 64/255 = 0.25, blue 1 and alpha 128/255 = 0.5.
void ReadColour(CSequenceBaseTrack* p, float head, float length, uint32_t preset, float* channels) {
  uint32_t word = preset;
  if (CSequenceParameterTrack* reader = Reader(p); reader != nullptr && reader->m_type == kSeqTrackColour)
    if (!reader->EvaluateColour(head, length, &word)) word = preset;
  // 0xAABBGGRR: red is the low byte.
  channels[0] = float(word & 0xFF) / 255.0f;
  channels[1] = float((word >> 8) & 0xFF) / 255.0f;
  channels[2] = float((word >> 16) & 0xFF) / 255.0f;
  channels[3] = float((word >> 24) & 0xFF) / 255.0f;
}

// The offset sits in elements 12 and 13, so points are row vectors and the left factor of a
// product acts first. The matrix code below depends on this order.
void Translation(float* m, float x, float y) {
  Matrix_Identity(m);
  m[12] = x;
  m[13] = y;
}

// m = m x b.
void MultiplyInto(float* m, const float* b) {
  // The product is built in a temporary because m is both an operand and the destination.
  float out[16];
  Matrix_Multiply(out, m, b);
  for (int32_t i = 0; i < 16; ++i) m[i] = out[i];
}

// Keys of a sprite sequence's playback at position p: one-shot clamps, loop wraps, ping-pong reflects.
float WrapSpritePosition(const CSequence* s, float p) {
  const float length = s->m_length;
  // With length 10 and position 13, one-shot holds at 10, loop hands 13 to WrapFloat, and
  // ping-pong counts one bounce with remainder 3 and gives 10 - 3 = 7. At position 23 there are
  // two bounces, so the remainder 3 is used as it is.
  switch (s->m_playbackMode) {
    case 0: return p < 0 ? 0 : p > length ? length : p;
    case 1: return p < 0 || p >= length ? WrapFloat(p, length) : p;
    case 2: {
      // The length test also keeps the division below from dividing by zero.
      if ((p >= 0 && p < length) || length <= 0) return p;
      const float h = std::fabs(p);
      const double bounces = std::trunc(double(h) / double(length));
      const float r = WrapFloat(h, length);
      return std::fmod(bounces, 2.0) != 0 ? length - r : r;
    }
    default: return p;
  }
}

// The rate by which a sprite sequence's frames follow the playing sequence's head.
float SpriteFactor(const CSequence* sprite, const CSequence* sequence) {
  // A sequence with speed 0 gives factor 0, which holds the sprite at position 0 and avoids the
  // division.
  if (sequence->m_playbackSpeed == 0) return 0;
  const double fps = Sequence_TargetFps();
  // A nonzero speed type counts sprite frames per game frame, so the target rate turns it into
  // frames per second first. Speed 1 at 60 fps in a sequence running at 30 gives 2 sprite frames
  // per sequence frame; a sprite with speed type 0 and speed 15 gives 0.5.
  if (sprite->m_playbackSpeedType != 0) return float(double(sprite->m_playbackSpeed) * fps / sequence->m_playbackSpeed);
  return sprite->m_playbackSpeed / sequence->m_playbackSpeed;
}

// ---- per-type work ----

void CollectSpriteTrackMessages(TrackEvalNode* node, IKeyframeStore* store, int32_t k, const CSprite* sprite,
                                CSequence* sequence, CSequenceInstance* instance, float direction, float previousHead,
                                float head) {
  const CSequence* own = sprite->sequence;
  // Flag 8 means an image index track sets the frame directly, so there is no sprite playback
  // whose messages could be collected.
  if (own == nullptr || (node->m_nodeFlags & 8) != 0 || sprite->frameCount < 2) return;
  const float start = store->GetKeyframe(k)->m_key;
  const float span = store->GetKeySpan(k, sequence->m_length);
  // The head is held inside the key's span, so the position never counts time from before or after
  // the key. For a key at 10 with span 20 and factor 0.5, head 18 gives position 4 and any head
  // past 30 gives 10, before wrapping.
  const float clamped = head < start ? start : head > start + span ? start + span : head;
  const float factor = SpriteFactor(own, sequence);
  float position = (clamped - start) * factor;
  // Flag 4 means an image speed track was read. Its integral since the key's start replaces the
  // plain elapsed time, so speed changes along the way count; -1 means there was nothing to
  // integrate.
  if ((node->m_nodeFlags & 4) != 0 && node->m_imagePosition >= 0) position = node->m_imagePosition * factor;
  position = WrapSpritePosition(own, position);
  const CSequenceBaseTrack* first = own->m_tracksHead;
  if (first == nullptr || first->m_type != kSeqTrackSpriteFrames) return;
  Sequence_CollectMessageEvents(const_cast<CSequence*>(own), instance->m_id, float(g_SequenceMeasuredFps()),
                                own->m_playbackSpeed, direction, previousHead, position);
}

void EvaluateGraphicTrack(TrackEvalNode* node, CSequenceBaseTrack* track, CSequenceInstance* instance, float direction,
                          float previousHead, float head, CSequence* sequence, bool evaluated) {
  // Cleared before the early returns, so a node whose head lies in no key does not keep the sprite
  // of an earlier visit.
  node->m_spriteIndex = -1;
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr) return;
  const int32_t k = store->GetKeyIndexAtTime(head, sequence->m_length);
  if (k < 0) return;
  const auto* key = static_cast<const CGraphicTrackKey*>(Keyframe_GetFirstChannelKey(store->GetKeyframe(k)));
  const CSprite* sprite = key != nullptr ? Sprite_Data(key->m_spriteIndex) : nullptr;
  if (sprite == nullptr) return;
  node->m_spriteIndex = key->m_spriteIndex;
  // The origin was reset by this visit's parameter read: it gains the sprite's origin once per read
  // (added on visits without a read, it would grow on every frame the head stands still).
  if (evaluated) {
    if ((node->m_nodeFlags & 1) == 0) node->m_originX += float(sprite->xOrigin);
    if ((node->m_nodeFlags & 2) == 0) node->m_originY += float(sprite->yOrigin);
  }
  CollectSpriteTrackMessages(node, store, k, sprite, sequence, instance, direction, previousHead, head);
}

// Runs twice per visit of a sequence track. With evaluate false it adds the nested sequence's
// origin, which must happen before the local matrix is built. With evaluate true it runs the
// nested tracks, which need the world matrix that already includes this node.
void EvaluateSequenceTrack(CLayerSequenceElement* element, TrackEvalNode* node, CSequenceBaseTrack* track,
                           CSequence* sequence, CSequenceInstance* instance, float* world, float head, float previousHead,
                           float direction, bool evaluate, bool evaluated, bool force, int32_t depth) {
  node->m_nestedSequence = nullptr;
  node->m_nestedIndex = -1;
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr) return;
  const float step = std::fabs(sequence->m_playbackSpeed);
  // The key query takes the speed as a magnitude, so a negative playback speed is folded into the
  // direction instead.
  const float d = sequence->m_playbackSpeed < 0 ? -direction : direction;
  // The query can report two separate key ranges; a negative start marks one that is not in use.
  int32_t starts[2], ends[2];
  if (!store->GetKeysInRange(sequence->m_playbackMode, step, sequence->m_length, previousHead, head, d, starts, ends,
                             false, false))
    return;
  for (int32_t r = 0; r < 2; ++r) {
    if (starts[r] < 0) continue;
    for (int32_t k = starts[r]; k <= ends[r]; ++k) {
      CKeyframe* keyframe = store->GetKeyframe(k);
      auto* key = static_cast<CSequenceTrackKey*>(Keyframe_GetFirstChannelKey(keyframe));
      CSequence* nested = key != nullptr ? CSequenceManager::GetSequence(key->m_sequenceIndex) : nullptr;
      if (nested == nullptr) continue;
      // Keyframe, key and nested sequence join the evaluation path, by which the audio and
      // instance bindings are looked up. The same sequence shown by two keys therefore has
      // separate paths. Skipped keys leave the loop before the pushes, so the three pops below
      // always match.
      SeqEval_PushObject(keyframe);
      SeqEval_PushObject(key);
      SeqEval_PushObject(nested);
      float span = keyframe->m_length;
      if (keyframe->m_stretch) {
        const CKeyframe* next = store->GetKeyframe(k + 1);
        // A stretched key lasts until the next key starts or, for the last one, until the sequence
        // ends; its own m_length is ignored.
        span = (next != nullptr ? next->m_key : sequence->m_length) - keyframe->m_key;
      }
      const float time = keyframe->m_key;
      // The head is compared as a whole frame. A key at 10 with span 5 is shown for head 14.9,
      // which counts as 14, and is over at 15.
      const float whole = std::trunc(head);
      if (time <= whole && whole < time + span) {
        if (!evaluate) {
          if (evaluated) {
            if ((node->m_nodeFlags & 1) == 0) node->m_originX += nested->m_xOrigin;
            if ((node->m_nodeFlags & 2) == 0) node->m_originY += nested->m_yOrigin;
          }
        } else if (depth < kMaxNestedSequences) {
          // Past the depth limit the node keeps the cleared values from the top of the function,
          // so a sequence that shows itself ends as an empty node.
          node->m_nestedIndex = nested->m_index;
          node->m_nestedSequence = nested;
          GC_WriteBarrier(node, nested);
          float f = 1;
          if (sequence->m_playbackSpeed != 0)
            f = sequence->m_playbackSpeedType == 0 ? nested->m_playbackSpeed / sequence->m_playbackSpeed : nested->m_playbackSpeed;
          // Both heads are clamped to the key's span. When the playing head goes from 8 to 14 over
          // a key at 10, the nested previous head is 0 and not a time before the nested sequence
          // began.
          auto clamp = [&](float h) { return h < time ? time : h > time + span ? time + span : h; };
          // For a nested speed of 60 in a sequence of speed 30 with speed type 0, f is 2, so head
          // 14 in a key at 10 gives a nested head of 8.
          float nestedHead = (clamp(head) - time) * f;
          const float nestedPrevious = (clamp(previousHead) - time) * f;
          float nestedDirection = previousHead > head ? -1.0f : 1.0f;
          const float length = nested->m_length;
          if (nested->m_playbackMode == 2 && (nestedHead < 0 || nestedHead >= length) && length > 0) {
            const float h = std::fabs(nestedHead);
            const double bounces = std::trunc(double(h) / double(length));
            const float rem = WrapFloat(h, length);
            const bool odd = std::fmod(bounces, 2.0) != 0;
            // An odd number of bounces means the nested sequence is on its way back. With length
            // 10, a nested head of 13 becomes 7 and the direction -1; 23 becomes 3 with direction
            // 1.
            nestedHead = odd ? length - rem : rem;
            nestedDirection = odd ? -1.0f : 1.0f;
          } else if (nested->m_playbackMode != 2) {
            nestedHead = WrapSpritePosition(nested, nestedHead);
          }
          // The nested tracks hang their nodes under this node and start from the world matrix
          // that already holds its transform.
          Sequence_EvaluateTracks(element, nested, instance, &node->m_firstChild, node, world, track, nested->m_tracksHead,
                                  nestedHead, nestedPrevious, nestedDirection, force, depth + 1);
        }
      }
      SeqEval_PopObject();
      SeqEval_PopObject();
      SeqEval_PopObject();
    }
  }
}

void EvaluateAudioTrack(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node, const float* world,
                        CSequenceBaseTrack* track, float head, float previousHead, float direction) {
  node->m_emitterIndex = -1;
  node->m_soundIndex = -1;
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr) return;
  const float gain = instance->m_volume * node->m_gain * sequence->m_volume;
  const float pitch = node->m_pitch;
  const float x = world[12], y = world[13];
  int32_t active = store->GetKeyIndexAtTime(head, sequence->m_length);
  // With no active key, the loop below stops each sound this track has bound, which is how
  // pausing, finishing or hiding the track silences it.
  if (instance->m_finished || instance->m_paused || !track->IsVisible()) active = -1;
  // Goes through the inactive keys too, because a sound started by a key the head has since left
  // has to be stopped here.
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) {
    CKeyframe* keyframe = store->GetKeyframe(i);
    SeqEval_PushObject(keyframe);
    keyframe->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
      auto* c = static_cast<CAudioTrackKey*>(e.value);
      // Returning from the lambda moves on to the next channel; it does not leave the track.
      if (c->m_soundIndex == -1) return;
      SeqEval_PushObject(c);
      // The path must include the key at the moment of the lookup. The pop follows at once so that
      // none of the returns below leaves the path unbalanced.
      AudioBinding* b = instance->m_audioBindings.Get(SeqEval_CurrentPath());
      SeqEval_PopObject();
      if (b == nullptr) return;
      if (i != active) {
        if (b->sound != -1) {
          Audio_StopSound(b->sound);
          b->sound = -1;
        }
        return;
      }
      // The binding's second word is the direction its sound was started in.
      if (b->sound != -1 && (float(b->state) * direction <= 0 || (head - previousHead) * float(b->state) <= 0)) {
        // Reached when the direction has flipped or the head has not advanced in the sound's own
        // direction. With a sound started forwards, a loop from 58 back to 2 gives -56 * 1, so the
        // sound is dropped and started again below at the new offset.
        Audio_StopSound(b->sound);
        b->sound = -1;
      }
      if (b->sound == -1) {
        b->state = int32_t(direction);
        AudioPlayParams params;
        params.InitOnEmitter(b->emitter, c->m_soundIndex, c->m_playbackMode == 0, 1);
        b->sound = Audio_Play(params);
        // Frames the sound should already have played. Forwards they count from the key's start;
        // backwards from its last frame, so a key at 10 with length 20 and the head at 25 gives 10
        // + 20 - 1 - 25 = 4.
        float offset = b->state > 0 ? head - keyframe->m_key
                                    : std::fmax(0.0f, keyframe->m_key + keyframe->m_length - 1 - head);
        const float rate = sequence->m_playbackSpeed * instance->m_speedScale;
        // Turns frames into playing time: 4 frames at a rate of 30 become about 0.13.
        if (rate > 0) offset /= rate;
        if (b->sound == -1) {
          // The sound did not start. The binding stays at -1, so a later visit with the head still
          // in this key tries again.
          node->m_emitterIndex = b->emitter;
          node->m_soundIndex = -1;
          return;
        }
        Audio_SetTrackPosition(b->sound, offset);
      }
      // Set on each visit and not just at the start, so that gain, pitch and movement changes
      // reach a sound that is already playing.
      if (Audio_EmitterExists(b->emitter)) {
        Audio_EmitterSetGain(b->emitter, gain);
        Audio_EmitterSetPitch(b->emitter, pitch);
        Audio_EmitterSetPosition(b->emitter, x, y, 0);
      }
      node->m_emitterIndex = b->emitter;
      node->m_soundIndex = b->sound;
    });
    SeqEval_PopObject();
  }
}

// The frame a sprite sequence's frames track shows at position; -1 when none.
float SpriteFrameAt(const CSequence* own, float position) {
  // Frames are looked up in the first track alone, which has to be the sprite frames track.
  const CSequenceBaseTrack* frames = own->m_tracksHead;
  if (frames == nullptr || frames->m_type != kSeqTrackSpriteFrames || frames->m_store == nullptr) return -1;
  const int32_t k = frames->m_store->GetKeyIndexAtTime(position, own->m_length);
  const auto* key = static_cast<const CSpriteFramesTrackKey*>(Keyframe_GetFirstChannelKey(frames->m_store->GetKeyframe(k)));
  return key != nullptr ? float(key->m_imageIndex) : -1;
}

// Writes a property to the instance only when a parameter track or the element changed it, so
// values that game code sets on the instance survive otherwise. The element may be null, in which
// case neutral blend and alpha are used.
void DriveInstance(CInstance* p, const TrackEvalNode* node, const CLayerSequenceElement* element, CSequence* sequence,
                   float angle, float xScale, float yScale, float x, float y) {
  p->m_Instflags |= kInstVisible;
  const int32_t changed = node->m_paramFlags | (element != nullptr ? element->changedFlags : 0);
  const CLayer* layer = element != nullptr ? element->layer : nullptr;
  // A layer offset moves the result even when no position was animated, so it forces the write as
  // well.
  if ((changed & kPositionBit) != 0 || (layer != nullptr && (layer->xOffset != 0 || layer->yOffset != 0))) p->SetPosition(x, y);
  if ((changed & kRotationBit) != 0) p->SetImageAngle(angle);
  if ((changed & kScaleBit) != 0) {
    p->SetImageXscale(xScale);
    p->SetImageYscale(yScale);
  }
  const uint32_t blend = element != nullptr ? uint32_t(element->blend) & 0xFFFFFF : 0xFFFFFF;
  const float alpha = element != nullptr ? element->alpha : 1;
  // White and alpha 1 on the element change nothing, so without a colour track the instance keeps
  // its own blend and alpha.
  if ((node->m_paramFlags & kColourBit) != 0 || blend != 0xFFFFFF || alpha != 1) {
    uint32_t bytes[3];
    for (int32_t c = 0; c < 3; ++c) {
      float v = node->m_colourMultiply[c];
      if (blend != 0xFFFFFF) v *= float((blend >> (8 * c)) & 0xFF) / 255.0f;
      // The fraction is cut off, not rounded: 0.5 * 255 = 127.5 is stored as 127. Channel 0 is red
      // and goes into the low byte of the blend.
      bytes[c] = uint32_t(int32_t(v * 255.0f)) & 0xFF;
    }
    p->i_imageblend = bytes[2] << 16 | bytes[1] << 8 | bytes[0];
    p->UpdateUntransformedFlag();
    p->i_imagealpha = alpha * node->m_colourMultiply[3];
    p->UpdateUntransformedFlag();
  }
  if ((node->m_paramFlags & kImageSpeedBit) != 0) {
    p->i_imagespeed = node->m_imageSpeed;
    // The frame is derived from the image speed only when no image index track gives it directly.
    if ((node->m_paramFlags & kImageIndexBit) == 0) {
      const CSprite* sprite = Sprite_Data(p->i_spriteindex);
      const CSequence* own = sprite != nullptr ? sprite->sequence : nullptr;
      if (own != nullptr && node->m_imagePosition >= 0) {
        const float position = WrapSpritePosition(own, node->m_imagePosition * SpriteFactor(own, sequence));
        const CSequenceBaseTrack* first = own->m_tracksHead;
        if (first != nullptr && first->m_type == kSeqTrackSpriteFrames) p->i_imageindex = SpriteFrameAt(own, position);
      }
    }
  }
  // Written last, so an animated image index wins over the frame derived from the speed.
  if ((node->m_paramFlags & kImageIndexBit) != 0) p->i_imageindex = node->m_imageIndex;
}

void EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                           TrackEvalNode* node, const float* w, CSequenceBaseTrack* track, float head) {
  // Stays at -4 unless the active key is bound to an instance that can be found.
  node->m_instanceId = -4;
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr) return;
  // Angle and scales are taken back out of the world matrix, so they include the transforms of the
  // parents and the element. The scales are row lengths and cannot be negative; a mirror has to be
  // recovered separately from the determinant's sign.
  float angle = -std::atan2(w[1], w[0]) * kRadToDeg;
  float xScale = std::sqrt(w[0] * w[0] + w[1] * w[1]);
  float yScale = std::sqrt(w[4] * w[4] + w[5] * w[5]);
  const float x = w[12], y = w[13];
  if (w[5] * w[0] - w[4] * w[1] < 0) {
    // A mirroring matrix: the mirror goes into the scale the rotation cannot express.
    if (std::fabs(angle - node->m_rotation) > 0.0001f) {
      // A horizontal flip with rotation 0 has w[0] = -1, which reads as a half turn. It differs
      // from the node's rotation, so another 180 is taken off, giving a full turn in effect, and
      // the flip goes into the x scale.
      angle -= 180;
      xScale = -xScale;
    } else {
      // The angle agrees with the node's own rotation, so the mirror is a vertical one and belongs
      // to the y scale.
      yScale = -yScale;
    }
  }
  const int32_t active = store->GetKeyIndexAtTime(head, sequence->m_length);
  // Visits the inactive keys as well, because their instances must be hidden once the head has
  // left them.
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) {
    CKeyframe* keyframe = store->GetKeyframe(i);
    SeqEval_PushObject(keyframe);
    keyframe->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
      SeqEval_PushObject(e.value);
      const InstanceBinding* b = instance->m_instanceBindings.Get(SeqEval_CurrentPath());
      SeqEval_PopObject();
      CInstance* p = b != nullptr && b->instanceId >= 0 ? Instance_FindById(b->instanceId) : nullptr;
      if (p == nullptr) return;
      // Claims the instance for this sequence even when its key is not active.
      p->m_Instflags |= kInstInSequence | kInstOwnedBySequence;
      p->m_pSequenceInstance = instance;
      GC_WriteBarrier(p, instance);
      if (i == active) {
        node->m_instanceId = p->m_id;
        DriveInstance(p, node, element, sequence, angle, xScale, yScale, x, y);
      } else {
        // Hides the instance but leaves its other properties as they were; DriveInstance shows it
        // again when its key becomes active.
        p->m_Instflags &= ~kInstVisible;
      }
    });
    SeqEval_PopObject();
  }
}

// Advances the track's particle system only while the head is inside a key, so the particles are
// not updated in the gaps between keys.
void EvaluateParticleTrack(CSequence* sequence, CSequenceInstance* instance, CSequenceBaseTrack* track, float head) {
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr || store->GetKeyCount() == 0) return;
  const int32_t k = store->GetKeyIndexAtTime(head, sequence->m_length);
  if (k < 0 || Keyframe_GetFirstChannelKey(store->GetKeyframe(k)) == nullptr) return;
  const int32_t ps = instance->ParticleSystemOf(track->m_trackId);
  if (ps < 0) return;
  // When the sequence has just wrapped, the live, enabled emitters of mode 1 emit their number
  // again, before the update below moves the system on.
  if (instance->m_wrappedThisFrame) {
    if (CParticleSystem* system = ParticleSystem_Get(ps))
      for (size_t j = 0; j < system->emitters.size(); ++j) {
        const CParticleEmitter* emitter = system->emitters[j];
        if (emitter != nullptr && emitter->enabled && emitter->alive && emitter->mode == 1 && emitter->number != 0)
          ParticleSystem_Emit(ps, int32_t(j), emitter->type, emitter->number);
      }
  }
  ParticleSystem_Update(ps);
}

// The parent object as a node; null for the sequence instance at the top level.
TrackEvalNode* NodeOf(TdObjectBase* self) {
  // The kind is tested before the cast because the parent of top-level tracks is the sequence
  // instance, which is not a node.
  return self != nullptr && self->m_kind == kObjTrackEvalNode ? static_cast<TrackEvalNode*>(self) : nullptr;
}

}  // namespace

// Called without a null check when sprite messages are collected, so it must always point at a
// function.
int32_t (*g_SequenceMeasuredFps)() = NoMeasuredFps;

double Sequence_TargetFps() { return FramePacer::GetFPS(&g_GamePacer); }

TrackEvalNode::TrackEvalNode() {
  // NodeOf recognises a node by this value.
  m_kind = kObjTrackEvalNode;
  SetupScriptProperties();
}

bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitCount) {
  // Nodes link to both parent and child, so the links form cycles; a false from the base ends the
  // walk here. An object reference added to the node must be pushed below and needs a write
  // barrier where it is stored.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  Sequence_PushMark(this, m_track);
  Sequence_PushMark(this, m_nestedSequence);
  Sequence_PushMark(this, m_next);
  Sequence_PushMark(this, m_parent);
  Sequence_PushMark(this, m_firstChild);
  return true;
}

// Reads the enabled parameter sub-tracks of a track into the node's fields. A creation track is
// read once and then left alone, so its value can be changed afterwards; m_creationMask remembers
// which kinds were taken that way. The caller's mask names the kinds whose memory may be kept, and
// a kind outside it is read again.
void Sequence_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node, int32_t mask) {
  int32_t e = node->m_creationMask & mask & ~kOriginBit;
  // The origin starts from 0 because the sprite's or nested sequence's origin is added after this
  // read. Other fields keep their values, which is what preserves a creation value on later reads.
  node->m_originX = node->m_originY = 0;
  node->m_paramFlags = 0;
  node->m_creationMask = e;
  node->m_nodeFlags = 0;
  for (CSequenceBaseTrack* p = track->m_subTracksHead; p != nullptr; p = p->m_next) {
    if (!IsParameterTrack(p) || !p->IsEnabled()) continue;
    const int32_t k = p->m_parameterKind;
    // Keeps the shift in Bit within 32 bits.
    if (k < 0 || k > 31) continue;
    const int32_t bit = Bit(k);
    if (p->m_creationFlag) {
      // Skips a creation track whose value was taken on an earlier read, or whose kind another
      // track has supplied in this one.
      if ((e & bit) != 0) continue;
      if ((node->m_paramFlags & bit) != 0) continue;
      e |= bit;
    } else {
      // An ordinary track is read each time and ends any creation value of its kind, even one read
      // earlier in this loop.
      e &= ~bit;
    }
    // Kinds that demand a real track skip the read otherwise and leave their flag clear, so the
    // node does not count as having that parameter.
    const bool real = p->m_type == kSeqTrackReal;
    bool read = true;
    switch (k) {
      case kParamGain: if (real) ReadReal(p, 0, head, length, &node->m_gain); else read = false; break;
      case kParamPitch: if (real) ReadReal(p, 0, head, length, &node->m_pitch); else read = false; break;
      case kParamFalloff: if (real) ReadReal(p, 0, head, length, &node->m_falloff); else read = false; break;
      case kParamRotation: ReadReal(p, 0, head, length, &node->m_rotation); break;
      case kParamBlendAdd: ReadColour(p, head, length, 0, node->m_colourAdd); break;
      case kParamBlendMultiply: ReadColour(p, head, length, 0xFFFFFFFFu, node->m_colourMultiply); break;
      case kParamPosition:
        ReadReal(p, 0, head, length, &node->m_posX);
        ReadReal(p, 1, head, length, &node->m_posY);
        break;
      case kParamScale:
        ReadReal(p, 0, head, length, &node->m_scaleX);
        ReadReal(p, 1, head, length, &node->m_scaleY);
        break;
      case kParamOrigin:
        ReadReal(p, 0, head, length, &node->m_originX);
        ReadReal(p, 1, head, length, &node->m_originY);
        break;
      case kParamImageSpeed: {
        if (!real) {
          read = false;
          break;
        }
        ReadReal(p, 0, head, length, &node->m_imageSpeed);
        node->m_nodeFlags |= 4;
        // -1 tells the users of the position that there is no integral, and they fall back to
        // their own handling.
        node->m_imagePosition = -1;
        if (track->m_type == kSeqTrackGraphic || track->m_type == kSeqTrackInstance) {
          IKeyframeStore* store = track->GetKeyframeStore();
          const int32_t key = store != nullptr ? store->GetKeyIndexAtTime(head, length) : -1;
          float integral = 0;
          // Integrates the speed from the start of the current key to the head. A steady speed of
          // 2 over 5 frames gives 10, and a speed that changes on the way is summed correctly,
          // which speed times elapsed time would not do.
          if (key >= 0 && Reader(p) != nullptr &&
              Reader(p)->IntegrateChannel(0, store->GetKeyframe(key)->m_key, head, &integral))
            node->m_imagePosition = integral;
        }
        break;
      }
      case kParamImageIndex:
        if (!real) {
          read = false;
          break;
        }
        ReadReal(p, 0, head, length, &node->m_imageIndex);
        // Makes the sprite message collection skip this node.
        node->m_nodeFlags |= 8;
        break;
      case kParamFrameSize:
        if (!real) {
          read = false;
          break;
        }
        ReadReal(p, 0, head, length, &node->m_frameSizeX);
        ReadReal(p, 1, head, length, &node->m_frameSizeY);
        break;
      case kParamCharacterSpacing: if (real) ReadReal(p, 0, head, length, &node->m_characterSpacing); else read = false; break;
      case kParamLineSpacing: if (real) ReadReal(p, 0, head, length, &node->m_lineSpacing); else read = false; break;
      case kParamParagraphSpacing: if (real) ReadReal(p, 0, head, length, &node->m_paragraphSpacing); else read = false; break;
      default: read = false; break;
    }
    if (read) node->m_paramFlags |= bit;
  }
  // The mask is applied again, so a creation kind read in this pass but outside the mask is not
  // remembered and will be read again next time.
  node->m_creationMask = mask & e & ~kOriginBit;
}

// Order matters: the origin is moved to 0 first, so scale and rotation turn around it, then the
// position is added. With origin 8, scale 2, rotation 0 and position 100, the point 8 lands on 100
// and the point 10 on 104.
void TrackEvalNode_BuildLocalMatrix(TrackEvalNode* node) {
  float* local = node->m_matrix;
  float m[16], t[16];
  if (node->m_originX != 0 || node->m_originY != 0) Translation(m, -node->m_originX, -node->m_originY);
  else Matrix_Identity(m);
  Matrix_Identity(t);
  t[0] = node->m_scaleX;
  t[5] = node->m_scaleY;
  MultiplyInto(m, t);
  Matrix_BuildRotationZ(t, node->m_rotation);
  MultiplyInto(m, t);
  Translation(t, node->m_posX, node->m_posY);
  MultiplyInto(m, t);
  // What the node's matrix held before acts last. The caller sets it to identity first; otherwise
  // transforms would pile up from read to read.
  MultiplyInto(m, local);
  for (int32_t i = 0; i < 16; ++i) local[i] = m[i];
}

namespace {

// The node takes the parent's values of the kinds only the parent has, and combines its own with the
// parent's for the kinds both have.
void CombineWithParent(TrackEvalNode* node, const TrackEvalNode* parent) {
  // Despite its name this is the union: kinds that the node or the parent has. A kind that the
  // node alone has passes through untouched.
  const int32_t both = node->m_paramFlags | parent->m_paramFlags;
  const int32_t parentOnly = parent->m_paramFlags & ~node->m_paramFlags;
  auto each = [&](int32_t kind, auto take, auto combine) {
    const int32_t bit = Bit(kind);
    if ((both & bit) == 0) return;
    if ((parentOnly & bit) != 0) take();
    else if ((parent->m_paramFlags & bit) != 0) combine();
  };
  // Factors multiply, while the additive colour and the image index add up. Position, rotation and
  // scale are absent because they already reach the child through the world matrix.
  each(kParamGain, [&] { node->m_gain = parent->m_gain; }, [&] { node->m_gain *= parent->m_gain; });
  each(kParamPitch, [&] { node->m_pitch = parent->m_pitch; }, [&] { node->m_pitch *= parent->m_pitch; });
  each(kParamFalloff, [&] { node->m_falloff = parent->m_falloff; }, [&] { node->m_falloff *= parent->m_falloff; });
  each(kParamBlendAdd, [&] { for (int32_t c = 0; c < 4; ++c) node->m_colourAdd[c] = parent->m_colourAdd[c]; },
       [&] { for (int32_t c = 0; c < 4; ++c) node->m_colourAdd[c] += parent->m_colourAdd[c]; });
  each(kParamBlendMultiply, [&] { for (int32_t c = 0; c < 4; ++c) node->m_colourMultiply[c] = parent->m_colourMultiply[c]; },
       [&] { for (int32_t c = 0; c < 4; ++c) node->m_colourMultiply[c] *= parent->m_colourMultiply[c]; });
  each(kParamImageSpeed, [&] { node->m_imageSpeed = parent->m_imageSpeed; }, [&] { node->m_imageSpeed *= parent->m_imageSpeed; });
  each(kParamImageIndex, [&] { node->m_imageIndex = parent->m_imageIndex; }, [&] { node->m_imageIndex += parent->m_imageIndex; });
  // Hands the parent's kinds on to the node's own children. It also carries kinds not combined
  // above, such as position, so DriveInstance moves an instance even when just a parent track is
  // animated.
  node->m_paramFlags = both;
}

}  // namespace

// Walks sibling tracks and their nodes side by side, creating nodes on the first visit and reusing
// them later. For each track the order is parameters, origin, local matrix, parent values, world
// matrix, the work of its type, and then its sub-tracks. The world matrix is changed in place and
// put back after each track.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** slot, TdObjectBase* parent, float* world, CSequenceBaseTrack* parentTrack,
                             CSequenceBaseTrack* first, float head, float previousHead, float direction, bool force,
                             int32_t depth) {
  TrackEvalNode* parentNode = NodeOf(parent);
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_next) {
    // Skipped tracks take no node and do not advance the slot, so nodes match the remaining tracks
    // by position.
    if (IsParameterTrack(t) || !t->IsEnabled()) continue;
    SeqEval_PushObject(t);
    TrackEvalNode* node = *slot;
    if (node == nullptr) {
      node = new TrackEvalNode();
      node->m_parent = parentNode;
      *slot = node;
      GC_WriteBarrier(parent, node);
    }
    node->m_track = t;
    GC_WriteBarrier(node, t);
    bool evaluated = false;
    // A head that stands still keeps the node's values and matrix; force overrides this when the
    // parent was read again.
    if (force || node->m_lastEvaluatedHead != head) {
      // A kind the parent gets from an ordinary track is left out of the mask, so the node reads
      // its creation track again before combining. With a creation gain of 0.5 under a parent gain
      // of 0.5, this gives 0.25 each time; without the new read the node would lack the flag and
      // take the parent's 0.5 as its own.
      const int32_t mask = parentNode == nullptr ? -1 : (~parentNode->m_paramFlags | parentNode->m_creationMask);
      Sequence_EvaluateParameters(t, head, sequence->m_length, node, mask);
      node->m_lastEvaluatedHead = head;
      evaluated = true;
    }
    // Has to run before the matrix is built, because it adds the sprite's or nested sequence's
    // origin to the node's origin.
    if (t->m_type == kSeqTrackGraphic)
      EvaluateGraphicTrack(node, t, instance, direction, previousHead, head, sequence, evaluated);
    else if (t->m_type == kSeqTrackSequence)
      EvaluateSequenceTrack(element, node, t, sequence, instance, world, head, previousHead, direction, false, evaluated,
                            force, depth);
    if (evaluated) {
      Matrix_Identity(node->m_matrix);
      TrackEvalNode_BuildLocalMatrix(node);
      if (parentNode != nullptr) {
        // The parent's matrix begins by subtracting its origin; adding it here cancels that, so a
        // child at 0 lands on the parent's position and not off by the origin. Bit 1 of the parent
        // track's traits leaves this out.
        if (parentTrack == nullptr || (parentTrack->m_traits & 1) == 0) {
          float t2[16];
          Translation(t2, parentNode->m_originX, parentNode->m_originY);
          MultiplyInto(node->m_matrix, t2);
        }
        CombineWithParent(node, parentNode);
      }
    }
    float saved[16];
    for (int32_t i = 0; i < 16; ++i) saved[i] = world[i];
    // The node's matrix is the left factor, so its transform acts first and the parent's after it.
    Matrix_Multiply(world, node->m_matrix, saved);
    // These read the world matrix or pass it on, so they come after the product.
    switch (t->m_type) {
      case kSeqTrackAudio: EvaluateAudioTrack(sequence, instance, node, world, t, head, previousHead, direction); break;
      case kSeqTrackSequence:
        EvaluateSequenceTrack(element, node, t, sequence, instance, world, head, previousHead, direction, true, evaluated,
                              force, depth);
        break;
      case kSeqTrackInstance: EvaluateInstanceTrack(element, sequence, instance, node, world, t, head); break;
      case kSeqTrackParticle: EvaluateParticleTrack(sequence, instance, t, head); break;
      default: break;
    }
    // Passes evaluated as force: once this node was read again, its children must be too, since
    // their values and matrices include the parent's.
    if (t->m_subTracksHead != nullptr)
      Sequence_EvaluateTracks(element, sequence, instance, &node->m_firstChild, node, world, t, t->m_subTracksHead, head,
                              previousHead, direction, evaluated, depth);
    // The next sibling must start from the parent's matrix, not from this track's.
    for (int32_t i = 0; i < 16; ++i) world[i] = saved[i];
    SeqEval_PopObject();
    slot = &node->m_next;
  }
}
