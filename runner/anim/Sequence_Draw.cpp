// Sequence_Draw: sequence elements drawn from their evaluation nodes, one renderer per track type.
#include "anim/Sequence_Draw.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/Particle_Main.h"
#include "anim/Sequence_Binding.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Playback.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "draw/Draw_Primitives.h"
#include "draw/Graphics_Text.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

int32_t ClipMaskDepth = 0;

namespace {

// Render states and their values (the device's numbering).
enum : int32_t {
  kStateDepthWrite = 4,
  kStateAlphaTest = 5,
  kStateAlphaRef = 10,
  kStateAlphaFunc = 11,
  kStateColourWrite = 24,
  kStateStencil = 25,
  kStateStencilPass = 28,
  kStateStencilFunc = 29,
  kStateStencilRef = 30,
};
enum : uint32_t { kCmpLessEqual = 4, kCmpGreater = 5, kCmpEqual = 3 };
enum : uint32_t { kOpKeep = 1, kOpZero = 2, kOpReplace = 3, kOpIncrement = 7, kOpDecrement = 8 };
constexpr int32_t kWorld = 2;
constexpr int32_t kTriangleStrip = 5;
// The stencil is 8 bits and every clip-mask level raises it by one: a level beyond this would wrap it,
// so deeper clip masks draw their subject without a mask of their own.
constexpr int32_t kMaxClipMaskDepth = 254;
constexpr uint32_t kTimingText = 0x00ffff00;
constexpr uint32_t kUnset = 0xcafebabeu;
constexpr int32_t kDrawEvent = 8;
// Instance flags the instance renderer reads: drawn by its sequence, and of removed, deactivated,
// visible and marked-for-destroy only visible.
constexpr uint32_t kInstanceStateMask = kInstRemoved | kInstDeactivated | kInstVisible | kInstMarkedForDestroy;

bool IsParameterTrack(const CSequenceBaseTrack* t) {
  return t->m_type >= kSeqTrackReal && t->m_type <= kSeqTrackString;
}

void SetState(int32_t s, uint32_t v) { g_RenderStateManager.SetRenderState(s, v); }
uint32_t GetState(int32_t s) { return g_RenderStateManager.GetRenderState(uint32_t(s)); }

// Only pixels with alpha above 0 pass (they alone reach the stencil).
void AlphaTestOn() {
  SetState(kStateAlphaTest, 1);
  SetState(kStateAlphaRef, 0);
  SetState(kStateAlphaFunc, kCmpGreater);
}

// A translation still to be applied before the world matrix: the element and node translations that
// graphic tracks take as a move of their sprite instead of a matrix change (world = T(pending) · W).
float g_pending[2] = {0, 0};

// The world matrix (and the pending translation) kept at construction and put back at destruction
// when a change was made. The matrix is read at the first change (or Saved): every change comes
// before anything else in the scope draws, so it is the matrix of the construction, and a scope
// that only translates reads none.
class WorldScope {
 public:
  WorldScope() : m_pending{g_pending[0], g_pending[1]} {}
  ~WorldScope() {
    if (m_changed) GR_SetMatrix(kWorld, m_saved);
    g_pending[0] = m_pending[0];
    g_pending[1] = m_pending[1];
  }
  const float* Saved() {
    if (!m_read) {
      GR_GetMatrix(kWorld, m_saved);
      m_read = true;
    }
    return m_saved;
  }
  // world = m; the pending translation is taken as applied.
  void Set(const float* m) {
    Saved();
    GR_SetMatrix(kWorld, m);
    m_changed = true;
    g_pending[0] = g_pending[1] = 0;
  }
  // world = m · T(pending) · saved.
  void Compose(const float* m) {
    const float* saved = Saved();
    float out[16];
    if (m_pending[0] != 0 || m_pending[1] != 0) {
      float moved[16];
      std::memcpy(moved, m, sizeof moved);
      for (int32_t r = 0; r < 4; ++r) {
        moved[r * 4 + 0] += m[r * 4 + 3] * m_pending[0];
        moved[r * 4 + 1] += m[r * 4 + 3] * m_pending[1];
      }
      Matrix_Multiply(out, moved, saved);
    } else {
      Matrix_Multiply(out, m, saved);
    }
    Set(out);
  }
  // world = T(x, y) · current, kept as a pending translation.
  void Translate(float x, float y) {
    g_pending[0] += x;
    g_pending[1] += y;
  }

 private:
  float m_saved[16];
  float m_pending[2];
  bool m_read = false;
  bool m_changed = false;
};

// The evaluation stack entry for a scope.
class Pushed {
 public:
  explicit Pushed(TdObjectBase* o) { SeqEval_PushObject(o); }
  ~Pushed() { SeqEval_PopObject(); }
  Pushed(const Pushed&) = delete;
  Pushed& operator=(const Pushed&) = delete;
};

// Four floats compared at once (a lane of the comparison is -1 where equal, 0 where not).
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// The tint rule: (multiply + add) of the node times the element's colour byte per channel, 0..255;
// alpha the same with the element's alpha, at most 1.
[[gnu::noinline]] uint32_t TintColourOf(const TrackEvalNode* node, uint32_t blend) {
  uint32_t out = 0;
  for (int32_t c = 0; c < 3; ++c) {
    float v = (node->m_colourMultiply[c] + node->m_colourAdd[c]) * float((blend >> (8 * c)) & 0xFF);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    out |= (uint32_t(v) & 0xFF) << (8 * c);
  }
  return out;
}
// The colour and alpha by the tint rule. The rule reads multiply + add alone: where that is 1 for red,
// green and blue (the usual case) each byte of the element's colour comes back unchanged.
[[gnu::always_inline]] inline uint32_t Tint(const TrackEvalNode* node, const CLayerSequenceElement* element,
                                            float* alpha) {
  const uint32_t blend = element != nullptr ? uint32_t(element->blend) : 0xFFFFFFu;
  Float4 multiply, add;
  std::memcpy(&multiply, node->m_colourMultiply, sizeof multiply);
  std::memcpy(&add, node->m_colourAdd, sizeof add);
  const Float4 sum = multiply + add;
  const float a = sum[3] * (element != nullptr ? element->alpha : 1.0f);
  *alpha = a > 1 ? 1 : a;
  const Int4 one = sum == Float4{1, 1, 1, 1};
  if ((one[0] & one[1] & one[2]) != 0) [[likely]] return blend & 0xFFFFFFu;
  return TintColourOf(node, blend);
}
uint32_t TintColour(const TrackEvalNode* node, const CLayerSequenceElement* element) {
  float alpha;
  return Tint(node, element, &alpha);
}
float TintAlpha(const TrackEvalNode* node, const CLayerSequenceElement* element) {
  float alpha;
  Tint(node, element, &alpha);
  return alpha;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The keyframe of track at head, and its first channel key; false when none. Inline: every graphic
// track looks its key up each frame.
[[gnu::always_inline]] inline bool KeyAt(CSequenceBaseTrack* track, const CSequence* sequence, float head, CKeyframe** keyframe, CTrackKeyBase** key,
           int32_t* index = nullptr, IKeyframeStore** storeOut = nullptr) {
  IKeyframeStore* store = track->GetKeyframeStore();
  if (store == nullptr) return false;
  if (storeOut != nullptr) *storeOut = store;
  const int32_t k = store->GetKeyIndexAtTime(head, sequence->m_length);
  CKeyframe* f = store->GetKeyframe(k);
  if (f == nullptr) return false;
  *keyframe = f;
  *key = Keyframe_GetFirstChannelKey(f);
  if (index != nullptr) *index = k;
  return true;
}

// KeyAt for a graphic track through its node's kept key (TrackEvalNode::DrawKey): a head inside the
// kept key's span, with no change since it was found, skips the search.
[[gnu::always_inline]] inline bool GraphicKeyAt(TrackEvalNode* node, CSequenceBaseTrack* track,
                                                const CSequence* sequence, float head, CTrackKeyBase** key,
                                                int32_t* index, IKeyframeStore** storeOut) {
  IKeyframeStore* store = track->GetKeyframeStore();
  TrackEvalNode::DrawKey& kept = node->m_drawKey;
  if (kept.store == store && kept.check == Sequence_ChangeCounter() && head >= kept.from && head < kept.to) {
    *key = kept.key;
    *index = kept.index;
    *storeOut = store;
    return true;
  }
  CKeyframe* keyframe = nullptr;
  if (!KeyAt(track, sequence, head, &keyframe, key, index, storeOut)) return false;
  // Kept only when found inside the keyframe's span: the latest keyframe starting at or before the
  // head, up to the next one's start (the lookup's other case, the sequence's end, is looked up again).
  const int32_t k = *index;
  const float end = store->SpanEnd(k);
  const float next = k + 1 < store->GetKeyCount() ? store->m_times[k + 1] : end;
  const float from = store->m_times[k], to = next < end ? next : end;
  if (head >= from && head < to) kept = {store, Sequence_ChangeCounter(), from, to, k, *key};
  return true;
}

void DrawTracks(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head, float previousHead,
                float direction, CSequenceBaseTrack* first, CSequence* sequence);
void DrawComposedTrack(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,
                       float previousHead, float direction, CSequenceBaseTrack* t, CSequence* sequence);

// ---- graphic tracks ----

// The frame a graphic track shows of sprite at head (keyframe k of store).
float GraphicFrame(const TrackEvalNode* node, IKeyframeStore* store, int32_t k, const CSprite* sprite,
                   const CSequence* sequence, float head, float previousHead) {
  const int32_t count = sprite->frameCount;
  if (count < 2) return 0;
  const float start = store->GetKeyframe(k)->m_key;
  const float elapsed = Clamp(head, start, start + store->GetKeySpan(k, sequence->m_length)) - start;
  const CSequence* own = sprite->sequence;
  const float rate = sequence->m_playbackSpeed;
  float d = 0;
  if (own != nullptr) {
    if (rate != 0)
      d = own->m_playbackSpeedType != 0 ? float(double(own->m_playbackSpeed) * Sequence_TargetFps() / rate)
                                        : own->m_playbackSpeed / rate;
  } else {
    d = sprite->playbackSpeed != 0 ? sprite->playbackSpeed : 1;
    // A sequence that does not advance shows the key's first frame.
    if (sprite->playbackSpeedType == 0) d = rate != 0 ? d / rate : 0;
  }
  float e = d * elapsed;
  if ((node->m_nodeFlags & 4) != 0 && node->m_imagePosition >= 0) e = node->m_imagePosition * d;
  if ((node->m_nodeFlags & 8) != 0) return Clamp(std::trunc(node->m_imageIndex), 0, float(count - 1));
  if (own != nullptr) {
    float dir = previousHead > head ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(own, &e, &dir, &finished, &wrapped);
    const CSequenceBaseTrack* frames = own->m_tracksHead;
    if (frames == nullptr || frames->m_type != kSeqTrackSpriteFrames || frames->m_store == nullptr ||
        frames->m_store->GetKeyCount() == 0)
      return 0;
    const auto* key = static_cast<const CSpriteFramesTrackKey*>(Keyframe_GetFirstChannelKey(
        frames->m_store->GetKeyframe(frames->m_store->GetKeyIndexAtTime(e, own->m_length))));
    return key != nullptr ? float(key->m_imageIndex) : -1;
  }
  if (!std::isfinite(e)) return 0;
  double f = std::trunc(double(e));
  if (f < 0) f = std::fmod(f, double(count)) + (std::fmod(f, double(count)) != 0 ? count : 0);
  else if (f >= count) f = std::fmod(f, double(count));
  return float(f);
}

// A nine-slice sprite at (x, y) before the world matrix's scale: the slices stretch instead of
// scaling, so the scale leaves the matrix (kept and put back) for the draw's own scale.
[[gnu::noinline]] void DrawNineSlice(CSprite* sprite, float frame, float lx, float ly, float tx, float ty,
                                     uint32_t colour, float alpha) {
  WorldScope world;
  const float* w = world.Saved();
  float h = 1, g = 1;
  const float rh = std::sqrt(w[0] * w[0] + w[1] * w[1]), rg = std::sqrt(w[4] * w[4] + w[5] * w[5]);
  if ((rh < 0.999f || rh > 1.001f || rg < 0.999f || rg > 1.001f) && rh != 0 && rg != 0) {
    float m[16];
    std::memcpy(m, w, sizeof m);
    for (int32_t i = 0; i < 4; ++i) {
      m[i] /= rh;
      m[4 + i] /= rg;
    }
    world.Set(m);
    h = rh;
    g = rg;
  }
  sprite->DrawExt(frame, float(sprite->xOrigin) * h + lx + tx * h, float(sprite->yOrigin) * g + ly + ty * g, h, g, 0,
                  colour, alpha);
}

// (tx, ty): a translation of the node drawn by moving the sprite instead of the world matrix. Inline:
// the translation path draws most tracks.
[[gnu::always_inline]] inline void DrawGraphicTrack(CLayer* layer, CLayerSequenceElement* element,
                                                    TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                                                    float previousHead, CSequence* sequence, float tx = 0,
                                                    float ty = 0) {
  CTrackKeyBase* key = nullptr;
  int32_t k = -1;
  IKeyframeStore* store = nullptr;
  if (!GraphicKeyAt(node, track, sequence, head, &key, &k, &store) || key == nullptr) return;
  CSprite* sprite = Sprite_Data(static_cast<CGraphicTrackKey*>(key)->m_spriteIndex);
  if (sprite == nullptr) return;
  // A sprite of one frame shows it (the frame rule's first test, here where it needs no call).
  const float frame = sprite->frameCount < 2 ? 0 : GraphicFrame(node, store, k, sprite, sequence, head, previousHead);
  float alpha;
  const uint32_t colour = Tint(node, element, &alpha);
  alpha = Clamp(alpha, 0, 1);
  const float lx = layer != nullptr ? layer->xOffset : 0, ly = layer != nullptr ? layer->yOffset : 0;
  // A sprite without slice data needs no call to know it has none.
  if (sprite->nineSlice != nullptr && sprite->HasNineSlice()) [[unlikely]] {
    DrawNineSlice(sprite, frame, lx, ly, tx, ty, colour, alpha);
    return;
  }
  sprite->DrawExt(frame, float(sprite->xOrigin) + lx + tx, float(sprite->yOrigin) + ly + ty, 1, 1, 0, colour, alpha);
}

// ---- sequence tracks ----

void DrawSequenceTrack(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, CSequenceBaseTrack* track,
                       float head, float previousHead, CSequence* sequence) {
  CKeyframe* keyframe = nullptr;
  CTrackKeyBase* key = nullptr;
  int32_t k = -1;
  if (!KeyAt(track, sequence, head, &keyframe, &key, &k) || key == nullptr) return;
  CSequence* nested = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(key)->m_sequenceIndex);
  if (nested == nullptr) return;
  Pushed p1(keyframe), p2(key), p3(nested);
  float span = keyframe->m_length;
  if (keyframe->m_stretch) {
    const CKeyframe* next = track->GetKeyframeStore()->GetKeyframe(k + 1);
    span = (next != nullptr ? next->m_key : sequence->m_length) - keyframe->m_key;
  }
  const float time = keyframe->m_key;
  const float whole = std::trunc(head);
  if (!(time <= whole && whole < time + span)) return;
  // One frame inside the key: the nested sequence never shows the frame its key ends on.
  float nestedHead = Clamp(head, time, time + span - 1) - time;
  float nestedPrevious = Clamp(previousHead, time, time + span - 1) - time;
  float d = 1;
  if (sequence->m_playbackSpeed != 0) {
    d = nested->m_playbackSpeed;
    if (sequence->m_playbackSpeedType == 0) d /= sequence->m_playbackSpeed;
  }
  if ((node->m_nodeFlags & 4) != 0) d *= node->m_imageSpeed;
  nestedHead *= d;
  nestedPrevious *= d;
  float dir = head < previousHead ? -1.0f : 1.0f;
  bool finished = false, wrapped = false;
  Sequence_WrapHeadPosition(nested, &nestedHead, &dir, &finished, &wrapped);
  Sequence_DrawInstance(layer, element, node->m_firstChild, nestedHead, nestedPrevious, dir, nested, true);
}

// ---- clip masks ----

void DrawClipMaskTrack(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, CSequenceBaseTrack* track,
                       float head, float previousHead, float direction, CSequence* sequence) {
  CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
  TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
  TrackEvalNode* n = node->m_firstChild;
  for (CSequenceBaseTrack* s = track->m_subTracksHead; s != nullptr && n != nullptr; s = s->m_next) {
    if (IsParameterTrack(s) || !s->IsEnabled()) continue;  // no node of their own
    if (s->m_type == kSeqTrackClipMaskMask && mask == nullptr) {
      mask = s;
      maskNode = n;
    } else if (s->m_type == kSeqTrackClipMaskSubject && subject == nullptr) {
      subject = s;
      subjectNode = n;
    }
    if (mask != nullptr && subject != nullptr) break;
    n = n->m_next;
  }
  // Both passes address the mask and the subject: without either nothing is drawn.
  if (mask == nullptr || subject == nullptr) return;
  auto drawOf = [&](CSequenceBaseTrack* t, TrackEvalNode* tn) {
    Pushed pushed(t);
    DrawTracks(layer, element, tn->m_firstChild, head, previousHead, direction, t->m_subTracksHead, sequence);
  };
  const int32_t level = ClipMaskDepth;
  if (level >= kMaxClipMaskDepth) {
    static bool reported = false;
    if (!reported) {
      DebugConsole->Output("Clip masks nest more than %d deep: the deeper subjects are drawn unmasked\n",
                           kMaxClipMaskDepth);
      reported = true;
    }
    drawOf(subject, subjectNode);
    return;
  }
  RenderStateManager& rs = g_RenderStateManager;
  if (level == 0) rs.PushState();
  // Mask pass: covered pixels go from this level to the next.
  AlphaTestOn();
  SetState(kStateStencil, 1);
  SetState(kStateStencilFunc, kCmpEqual);
  SetState(kStateColourWrite, 0);
  SetState(kStateDepthWrite, 0);
  SetState(kStateStencilRef, uint32_t(level));
  SetState(kStateStencilPass, kOpIncrement);
  ClipMaskDepth = level + 1;
  drawOf(mask, maskNode);
  // Subject pass, where the stencil holds the next level. The level stays raised while the subject
  // draws, so that a clip mask inside the subject counts from it (counting from this level again, an
  // inner mask would mark the pixels this mask did not cover).
  auto restoreOuter = [&] {
    for (int32_t s : {kStateColourWrite, kStateDepthWrite, kStateAlphaTest, kStateAlphaRef, kStateAlphaFunc})
      SetState(s, rs.PeekPrevState(uint32_t(s)));
  };
  restoreOuter();
  SetState(kStateStencilRef, uint32_t(level + 1));
  SetState(kStateStencilPass, kOpKeep);
  SetState(kStateStencilFunc, kCmpEqual);
  drawOf(subject, subjectNode);
  // Clearing pass: the covered pixels back to this level.
  SetState(kStateStencilRef, uint32_t(level + 1));
  SetState(kStateStencilFunc, kCmpEqual);
  SetState(kStateStencilPass, kOpDecrement);
  SetState(kStateColourWrite, 0);
  SetState(kStateDepthWrite, 0);
  AlphaTestOn();
  drawOf(mask, maskNode);
  ClipMaskDepth = level;
  if (level == 0) {
    rs.PopState(false);
  } else {
    // Back to the enclosing subject pass.
    restoreOuter();
    SetState(kStateStencilRef, uint32_t(level));
    SetState(kStateStencilPass, kOpKeep);
  }
}

// ---- instance tracks ----

void DrawInstanceTrack(CLayerSequenceElement* element, CSequenceBaseTrack* track, float head, CSequence* sequence) {
  CKeyframe* keyframe = nullptr;
  CTrackKeyBase* key = nullptr;
  if (!KeyAt(track, sequence, head, &keyframe, &key)) return;
  Pushed pushed(keyframe);
  CSequenceInstance* instance = element != nullptr ? Sequence_GetInstance(element->instanceId) : nullptr;
  if (instance == nullptr) return;
  // Instances carry their own transform.
  WorldScope world;
  float identity[16];
  Matrix_Identity(identity);
  world.Set(identity);
  keyframe->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
    const InstanceBinding* b = nullptr;
    {
      Pushed channel(e.value);
      b = instance->m_instanceBindings.Get(SeqEval_CurrentPath());
    }
    CInstance* p = b != nullptr && b->instanceId >= 0 ? Instance_FindById(b->instanceId) : nullptr;
    if (p == nullptr || (p->m_Instflags & kInstDrawnBySequence) == 0 ||
        (p->m_Instflags & kInstanceStateMask) != kInstVisible)
      return;
    const CObjectDef* object = Object_Get(p->i_objectindex);
    if (object != nullptr && object->HasEvent(kDrawEvent, 0)) {
      CInstance* kept = g_DrawingInstance;
      g_DrawingInstance = p;
      Event_Perform(p, p, kDrawEvent, 0);
      g_DrawingInstance = kept;
    } else if (CSprite* s = Sprite_Data(p->i_spriteindex)) {
      if ((p->m_Instflags & kInstUntransformed) != 0) s->DrawForInstanceSimple(p);
      else s->DrawForInstance(p);
    }
  });
}

// ---- text tracks ----

// Nine render-state values (states 30, 25, 29, 28, 24, 4, 5, 10, 11), each kUnset when not set.
struct TextClipState {
  static constexpr int32_t kStates[9] = {kStateStencilRef,  kStateStencil,   kStateStencilFunc,
                                         kStateStencilPass, kStateColourWrite, kStateDepthWrite,
                                         kStateAlphaTest,   kStateAlphaRef,  kStateAlphaFunc};
  uint32_t values[9] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  void Set(int32_t state, uint32_t v) {
    for (int32_t i = 0; i < 9; ++i)
      if (kStates[i] == state) values[i] = v;
  }
  uint32_t Get(int32_t state) const {
    for (int32_t i = 0; i < 9; ++i)
      if (kStates[i] == state) return values[i];
    return kUnset;
  }
  void Apply() const {
    for (int32_t i = 0; i < 9; ++i)
      if (values[i] != kUnset) SetState(kStates[i], values[i]);
  }
};

// The text clips in progress and the states saved when the first began.
struct TextClipStack {
  std::vector<TextClipState> records;
  TextClipState saved;
};
TextClipStack g_textClips;

// The frame rectangle (0, 0)-(w + 1, h + 1) in node space at the current depth.
void DrawFrameRectangle(float w, float h) {
  struct Vertex {
    float x, y, z;
    uint32_t colour;
  };
  auto* v = static_cast<Vertex*>(VertexBuilder_AllocVerts(kTriangleStrip, GR_WhiteTexture, kVertexFormatColour, 4));
  if (v == nullptr) return;
  const float z = GR_GetCurrentDepth();
  v[0] = {0, 0, z, 0xFFFFFFFFu};
  v[1] = {0, h + 1, z, 0xFFFFFFFFu};
  v[2] = {w + 1, 0, z, 0xFFFFFFFFu};
  v[3] = {w + 1, h + 1, z, 0xFFFFFFFFu};
  VertexBuilder_Flush();
}

void DrawClippedText(TStringList* lines, float w, float h, float characterSpacing) {
  TextClipStack& stack = g_textClips;
  if (stack.records.empty()) {
    stack.saved = TextClipState();
    for (int32_t s : TextClipState::kStates) stack.saved.Set(s, GetState(s));
    SetState(kStateStencil, 1);
  }
  TextClipState record;
  record.Set(kStateStencilRef, uint32_t(stack.records.size() + 1));
  record.Set(kStateStencilFunc, kCmpGreater);
  record.Set(kStateStencilPass, kOpReplace);
  record.Set(kStateColourWrite, 0);
  record.Set(kStateDepthWrite, 0);
  stack.records.push_back(record);
  record.Apply();
  const size_t count = stack.records.size();
  const bool savedAlphaOff = stack.saved.Get(kStateAlphaTest) == 0;
  if (savedAlphaOff) AlphaTestOn();
  DrawFrameRectangle(w, h);
  SetState(kStateStencilPass, kOpIncrement);
  SetState(kStateStencilFunc, count < 2 ? kCmpLessEqual : kCmpEqual);
  SetState(kStateColourWrite, count <= 1 ? stack.saved.Get(kStateColourWrite) : 0);
  SetState(kStateDepthWrite, count <= 1 ? stack.saved.Get(kStateDepthWrite) : 0);
  if (savedAlphaOff) {
    SetState(kStateAlphaTest, 0);
    SetState(kStateAlphaRef, stack.saved.Get(kStateAlphaRef));
    SetState(kStateAlphaFunc, stack.saved.Get(kStateAlphaFunc));
  }
  GR_Text_DrawBlock(0, 0, lines, characterSpacing);
  VertexBuilder_Flush();
  if (savedAlphaOff) AlphaTestOn();
  // Clearing: the text raised its pixels above the clip's level, so every level from it up goes back
  // to 0 (clearing the clip's level alone would leave the glyphs' pixels marked for the next clip).
  SetState(kStateStencilPass, kOpZero);
  SetState(kStateStencilFunc, kCmpLessEqual);
  SetState(kStateColourWrite, 0);
  SetState(kStateDepthWrite, 0);
  DrawFrameRectangle(w, h);
  const TextClipState first = stack.records.front();
  stack.records.erase(stack.records.begin());
  first.Apply();
  if (stack.records.empty()) stack.saved.Apply();
}

void DrawTextTrack(CLayerSequenceElement* element, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                   CSequence* sequence) {
  CKeyframe* keyframe = nullptr;
  CTrackKeyBase* base = nullptr;
  // A keyframe without channel keys has no text, wrap flag, alignment or font: nothing to draw.
  if (!KeyAt(track, sequence, head, &keyframe, &base) || base == nullptr) return;
  const auto* key = static_cast<const CTextTrackKey*>(base);
  if (key->m_text == nullptr) return;
  const int32_t keptFont = GR_Text_GetFont();
  const uint32_t keptColour = Draw_GetColour();
  const float keptAlpha = Draw_GetAlpha();
  GR_Text_SetFont(key->m_fontIndex);
  Draw_SetColour(TintColour(node, element));
  Draw_SetAlpha(TintAlpha(node, element));
  const int32_t flags = node->m_paramFlags;
  float w = -1, h = -1;
  if ((flags & 0x100000) != 0) {
    w = node->m_frameSizeX;
    h = node->m_frameSizeY;
  }
  const float characterSpacing = (flags & 0x200000) != 0 ? node->m_characterSpacing : 0;
  const float lineSpacing = (flags & 0x400000) != 0 ? node->m_lineSpacing : 0;
  const float paragraphSpacing = (flags & 0x800000) != 0 ? node->m_paragraphSpacing : 0;
  {
    const TimingMark mark(kTimingText, "Text");
    GR_Text_SelectFont();
    TStringList lines;
    float width = 0, height = 0;
    GR_Text_LayoutBlock(key->m_text, &lines, int32_t(w), int32_t(h), key->m_alignment, key->m_wrap, characterSpacing,
                        lineSpacing, paragraphSpacing, &width, &height);
    if (key->m_wrap && (width > w + 2 || height > h + 2)) DrawClippedText(&lines, w, h, characterSpacing);
    else GR_Text_DrawBlock(0, 0, &lines, characterSpacing);
  }
  GR_Text_SetFont(keptFont);
  Draw_SetColourWord(keptColour);
  Draw_SetAlpha(keptAlpha);
}

// ---- particle tracks ----

void DrawParticleTrack(CLayerSequenceElement* element, TrackEvalNode* node, CSequenceBaseTrack* track, float head,
                       CSequence* sequence) {
  CKeyframe* keyframe = nullptr;
  CTrackKeyBase* base = nullptr;
  const CParticleTrackKey* q = nullptr;
  if (KeyAt(track, sequence, head, &keyframe, &base)) q = static_cast<const CParticleTrackKey*>(base);
  CSequenceInstance* instance = element != nullptr ? Sequence_GetInstance(element->instanceId) : nullptr;
  if (instance == nullptr) return;
  const int32_t id = track->m_trackId;
  auto setSystem = [&](int32_t system) {
    for (auto& e : instance->m_particleSystems)
      if (e.first == id) {
        e.second = system;
        return;
      }
    instance->m_particleSystems.emplace_back(id, system);
  };
  auto setKey = [&] {
    for (auto& e : instance->m_particleKeys)
      if (e.first == id) {
        e.second = q;
        return;
      }
    instance->m_particleKeys.emplace_back(id, q);
  };
  for (const auto& e : instance->m_particleKeys)
    if (e.first == id && e.second != q) {
      const int32_t old = instance->ParticleSystemOf(id);
      if (old >= 0) ParticleSystem_Destroy(old);
      setSystem(-1);
    }
  int32_t system = instance->ParticleSystemOf(id);
  if (system < 0) {
    if (q == nullptr || q->m_particleSystemIndex == -1) {
      setKey();
      return;
    }
    system = ParticleSystem_CreateFromAsset(q->m_particleSystemIndex, -1, true, nullptr);
    if (system == -1) {
      setKey();
      return;
    }
    ParticleSystem_SetAutomaticDraw(system, false);
    ParticleSystem_SetAutomaticUpdate(system, false);
    setSystem(system);
  }
  ParticleSystem_Draw(system, TintColour(node, element), TintAlpha(node, element));
  setKey();
}

// Whether m only translates (x and y): every element but 12 and 13 equal to the identity's, the
// four rows compared at once.
bool IsTranslation(const float* m) {
  Float4 r0, r1, r2, r3;
  std::memcpy(&r0, m, sizeof r0);
  std::memcpy(&r1, m + 4, sizeof r1);
  std::memcpy(&r2, m + 8, sizeof r2);
  std::memcpy(&r3, m + 12, sizeof r3);
  const Int4 same = (r0 == Float4{1, 0, 0, 0}) & (r1 == Float4{0, 1, 0, 0}) & (r2 == Float4{0, 0, 1, 0}) &
                    ((r3 == Float4{0, 0, 0, 1}) | Int4{-1, -1, 0, 0});
  // Every lane -1: the four lanes' sign bits all set.
  return __builtin_ia32_movmskps(reinterpret_cast<Float4>(same)) == 0xF;
}

// Whether a sub-track of t draws anything of its own (parameter tracks do not).
bool HasDrawnSubTracks(const CSequenceBaseTrack* t) {
  for (const CSequenceBaseTrack* s = t->m_subTracksHead; s != nullptr; s = s->m_next)
    if (!IsParameterTrack(s)) return true;
  return false;
}

void DrawTracks(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head, float previousHead,
                float direction, CSequenceBaseTrack* first, CSequence* sequence) {
  if (sequence == nullptr) return;
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_next) {
    if (IsParameterTrack(t) || !t->IsEnabled()) continue;
    // An invisible track keeps its node: the node list moves on past it.
    if (t->IsVisible()) {
      if (t->m_type == kSeqTrackGraphic && node != nullptr && IsTranslation(node->m_matrix) && !HasDrawnSubTracks(t)) {
        // A sprite moved by its node alone: the same picture as under the composed matrix, without
        // two matrix changes (and the batch flushes they bring) per track. Nothing it draws reads
        // the evaluation stack, so the track is not pushed.
        DrawGraphicTrack(layer, element, node, t, head, previousHead, sequence, node->m_matrix[12] + g_pending[0],
                         node->m_matrix[13] + g_pending[1]);
      } else if (t->m_type != kSeqTrackClipMaskMask && t->m_type != kSeqTrackClipMaskSubject && node != nullptr) {
        DrawComposedTrack(layer, element, node, head, previousHead, direction, t, sequence);
      }
    }
    if (node != nullptr) node = node->m_next;
  }
}

// A track drawn under its node's matrix composed onto the world matrix, then its sub-tracks.
[[gnu::noinline]] void DrawComposedTrack(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,
                                         float previousHead, float direction, CSequenceBaseTrack* t,
                                         CSequence* sequence) {
  Pushed pushed(t);
  WorldScope world;
  world.Compose(node->m_matrix);
  switch (t->m_type) {
    case kSeqTrackGraphic: DrawGraphicTrack(layer, element, node, t, head, previousHead, sequence); break;
    case kSeqTrackSequence: DrawSequenceTrack(layer, element, node, t, head, previousHead, sequence); break;
    case kSeqTrackClipMask: DrawClipMaskTrack(layer, element, node, t, head, previousHead, direction, sequence); break;
    case kSeqTrackInstance: DrawInstanceTrack(element, t, head, sequence); break;
    case kSeqTrackText: DrawTextTrack(element, node, t, head, sequence); break;
    case kSeqTrackParticle: DrawParticleTrack(element, node, t, head, sequence); break;
    default: break;
  }
  if (t->m_subTracksHead != nullptr)
    DrawTracks(layer, element, node->m_firstChild, head, previousHead, direction, t->m_subTracksHead, sequence);
}

}  // namespace

void Sequence_DrawInstance(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* nodes, float head,
                           float previousHead, float direction, CSequence* sequence, bool nested) {
  if (sequence == nullptr) return;
  WorldScope world;
  if (!nested && (sequence->m_xOrigin != 0 || sequence->m_yOrigin != 0)) {
    float t[16];
    Matrix_Identity(t);
    t[12] = -sequence->m_xOrigin;
    t[13] = -sequence->m_yOrigin;
    world.Compose(t);
  }
  DrawTracks(layer, element, nodes, head, previousHead, direction, sequence->m_tracksHead, sequence);
}

void Sequence_DrawElement(const DrawViewRect&, CLayer* layer, CLayerSequenceElement* element) {
  Sequence_UpdateInstance(element, true);
  CSequenceInstance* instance = element != nullptr ? Sequence_GetInstance(element->instanceId) : nullptr;
  if (instance == nullptr || instance->m_activeTracks == nullptr) return;
  CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
  if (sequence == nullptr) return;
  WorldScope world;
  if (element->angle == 0 && element->xScale == 1 && element->yScale == 1) {
    world.Translate(element->x, element->y);
  } else {
    // Scale, then rotation, placed at the element's position.
    float s[16], r[16], e[16];
    Matrix_Identity(s);
    s[0] = element->xScale;
    s[5] = element->yScale;
    Matrix_BuildRotationZ(r, element->angle);
    Matrix_Multiply(e, s, r);
    e[12] = element->x;
    e[13] = element->y;
    world.Compose(e);
  }
  Pushed pushed(sequence);
  Sequence_DrawInstance(layer, element, instance->m_activeTracks, instance->m_headPosition,
                        instance->m_previousHeadPosition, instance->m_headDirection, sequence, false);
}

void Sequence_InstallDrawing() { g_RoomDrawNeighbours.drawSequence = Sequence_DrawElement; }
