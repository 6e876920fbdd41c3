// Sequence_Load: reads SEQN and ACRV records into sequences, tracks, keyframe stores, keys and curves.
#include "anim/Sequence_Load.h"

#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Format.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "draw/Sprite_Class.h"
#include "library/Function_Method.h"

namespace {

// A function name of a sequence that binds to nothing (game data the packer did not check): said once
// while the game loads, since the event or moment then does nothing.
void TellUnbound(const CSequence* sequence, const char* what, double at, const char* function) {
  OutputConsole->Output("sequence %s: %s %g names %s, which is no script, builtin or extension function of this game: "
                        "it does nothing\n",
                        sequence->m_name != nullptr ? sequence->m_name : "?", what, at, function);
}

// Fewest bytes of each counted item, so that a count is checked against the image before anything
// is made for it.
constexpr uint64_t kKeyframeHeaderBytes = 20;
constexpr uint64_t kChannelKeyBytes = 8;       // s32 channel and one word at least
constexpr uint64_t kTrackRecordBytes = 32;     // the fixed part of a track record
constexpr uint64_t kCurveChannelBytes = 16;    // name, type, iterations, point count
constexpr uint64_t kCurvePointBytes = 24;      // six floats
constexpr uint64_t kEventEntryBytes = 8;
// A channel builds (iterations + 1) samples between two points: beyond this the file is damaged.
constexpr int32_t kMaxCurveIterations = 1 << 16;
// The samples one channel may build at its first evaluation (a bezier channel builds twice its
// iterations between two points), 8 bytes each; and what all the channels of one chunk may build.
// A curve far past these is no curve a game draws with, and a small file could ask for gigabytes.
constexpr uint64_t kMaxChannelSamples = uint64_t(1) << 20;
constexpr uint64_t kMaxChunkSamples = uint64_t(1) << 22;

// What the channels of the chunk being read may still build at their first evaluation. Records
// may be shared: many entries (or many sprites) may name one long curve. (Bytes read are charged to
// the load pass's budget, shared across every chunk.) A chunk's budget is drawn once: SEQN and ACRV
// are read in one call each, while a sprite's sequence is read sprite by sprite, so the sprites of
// one SPRT chunk draw on the budget its first one drew.
struct ReadBudget {
  const uint8_t* image = nullptr;  // the image the budget was drawn for
  uint64_t samples = 0;
};
std::unordered_map<uint32_t, ReadBudget> g_budgets;  // by chunk tag; emptied when the game's sequences are
ReadBudget* g_budget = nullptr;                      // the chunk being read

// Makes tag's budget the one reads charge; drawn afresh for a new chunk (fresh) or a new image.
void UseBudget(uint32_t tag, const GameDataImage& image, bool fresh) {
  ReadBudget& budget = g_budgets[tag];
  if (fresh || budget.image != image.base) budget = {image.base, kMaxChunkSamples};
  g_budget = &budget;
}

// What a placed sequence may build at once, of tracks (an evaluation node each), of instances and of
// audio emitters: a scene of hundreds of tracks nesting a few levels stays far below it, while levels
// that each show the next twice pass it by the fourteenth (32 levels would build billions).
constexpr uint64_t kMaxPlacedTree = 16384;

// Keys of message and moment keyframes whose time falls this close below the length snap to it.
constexpr float kKeySnap = 0.0002f;

// A cursor over records reached through file offsets: every read is checked against the image and
// a failed check reports the chunk's load error.
class RecordReader {
 public:
  RecordReader(const ChunkData& chunk, uint64_t pos, int32_t trackIdBase)
      : m_chunk(chunk), m_image(chunk.image()), m_pos(pos), m_trackIdBase(trackIdBase) {}
  // Link tags name tracks by their place in the chunk's read order; this is the id of its first.
  int32_t trackIdBase() const { return m_trackIdBase; }

  bool Fail(const char* what) const { return m_chunk.Fail("%s at %llu runs past the file", what, (unsigned long long)m_pos); }
  bool U32(uint32_t* v, const char* what) {
    if (!m_image.Holds(m_pos, 4)) return Fail(what);
    *v = GameData_ReadU32(m_image.base + m_pos);
    m_pos += 4;
    return true;
  }
  bool S32(int32_t* v, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    *v = int32_t(u);
    return true;
  }
  bool F32(float* v, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  bool Bool(bool* v, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    *v = u != 0;
    return true;
  }
  bool Text(const char** text, const char* what) {
    uint32_t ref = 0;
    return U32(&ref, what) && m_chunk.Text(ref, what, text);
  }
  // A count of items of at least itemBytes each, which must fit in what is left of the image.
  // Charges the items to the load pass's budget.
  bool Count(uint32_t* count, uint64_t itemBytes, const char* what) {
    if (!U32(count, what)) return false;
    const uint64_t bytes = uint64_t(*count) * itemBytes;
    if (m_pos > m_image.size || bytes > m_image.size - m_pos)
      return m_chunk.Fail("%u %s do not fit the file", *count, what);
    if (!GameData_ChargeRead(m_image, bytes))
      return m_chunk.Fail("%u %s: the records read so far, counted each time they are named, hold more than the game data has room for",
                          *count, what);
    return true;
  }
  // Up to the next multiple of 4 counted from the start of the file.
  void Align() { m_pos = (m_pos + 3) & ~uint64_t(3); }
  const ChunkData& chunk() const { return m_chunk; }

 private:
  const ChunkData& m_chunk;
  const GameDataImage& m_image;
  uint64_t m_pos;
  int32_t m_trackIdBase;
};

char* CopyText(const char* text) { return text != nullptr ? MemoryManager::StrDup(text) : nullptr; }

// A curve body: reserved word, channels with their points. Registered curves go into the curve table.
CAnimCurve* LoadCurveBody(RecordReader& r, bool registered) {
  uint32_t reserved = 0, channelCount = 0;
  if (!r.U32(&reserved, "curve body") || !r.Count(&channelCount, kCurveChannelBytes, "curve channels")) return nullptr;
  CAnimCurve* curve = registered ? CAnimCurveManager::CreateCurve() : new CAnimCurve();
  std::vector<CAnimCurveChannel*> channels;
  for (uint32_t c = 0; c < channelCount; ++c) {
    const char* name = nullptr;
    int32_t type = 0, iterations = 0;
    uint32_t pointCount = 0;
    if (!r.Text(&name, "curve channel name") || !r.S32(&type, "curve channel type") ||
        !r.S32(&iterations, "curve channel iterations") || !r.Count(&pointCount, kCurvePointBytes, "curve points"))
      return nullptr;
    if (iterations < 0 || iterations > kMaxCurveIterations) {
      r.chunk().Fail("curve channel of %d iterations", iterations);
      return nullptr;
    }
    const uint64_t samples = uint64_t(pointCount > 0 ? pointCount - 1 : 0) * 2 * uint64_t(iterations) + 1;
    if (samples > kMaxChannelSamples) {
      r.chunk().Fail("curve channel \"%s\" of %u points and %d iterations would build %llu samples, more than %llu",
                     name != nullptr ? name : "", pointCount, iterations, (unsigned long long)samples,
                     (unsigned long long)kMaxChannelSamples);
      return nullptr;
    }
    if (samples > g_budget->samples) {
      r.chunk().Fail("curve channel \"%s\": the chunk's curves would build more samples than the game data has room for",
                     name != nullptr ? name : "");
      return nullptr;
    }
    g_budget->samples -= samples;
    auto* channel = new CAnimCurveChannel();
    channel->SetName(name);
    channel->m_type = type;
    channel->m_iterations = iterations;
    std::vector<CCurvePoint*> points;
    for (uint32_t p = 0; p < pointCount; ++p) {
      auto* point = new CCurvePoint();
      float* fields[] = {&point->m_posx, &point->m_value, &point->m_inX, &point->m_inY, &point->m_outX, &point->m_outY};
      points.push_back(point);
      for (float* f : fields)
        if (!r.F32(f, "curve point")) return nullptr;
      point->MarkChanged();
    }
    channel->SetPoints(points.data(), int32_t(points.size()));
    channels.push_back(channel);
  }
  curve->SetChannels(channels.data(), int32_t(channels.size()));
  return curve;
}

// Reads one keyframe header; the channel count is checked against the file.
struct KeyframeHeader {
  float key = 0, length = 0;
  bool stretch = false, disabled = false;
  uint32_t channels = 0;
};
bool ReadKeyframeHeader(RecordReader& r, KeyframeHeader* h) {
  return r.F32(&h->key, "keyframe") && r.F32(&h->length, "keyframe") && r.Bool(&h->stretch, "keyframe") &&
         r.Bool(&h->disabled, "keyframe") && r.Count(&h->channels, kChannelKeyBytes, "channel keys");
}

// The key of the track type with its fields read; null (the error reported) when the record is cut.
CTrackKeyBase* ReadTrackKey(RecordReader& r, int32_t type) {
  int32_t channel = 0;
  if (!r.S32(&channel, "channel key")) return nullptr;
  CTrackKeyBase* made = nullptr;
  bool ok = true;
  auto curveTail = [&](CCurveTrackKey* key) {
    uint32_t flag = 0;
    ok = r.U32(&flag, "channel key") && r.S32(&key->m_curveIndex, "channel key");
    key->m_embeddedCurveFlag = flag != 0 ? 1 : 0;
    if (ok && flag != 0) {
      key->m_embeddedCurve = LoadCurveBody(r, false);
      ok = key->m_embeddedCurve != nullptr;
      if (ok) GC_WriteBarrier(key, key->m_embeddedCurve);
    }
  };
  switch (type) {
    case kSeqTrackGraphic: {
      auto* key = new CGraphicTrackKey();
      made = key, ok = r.S32(&key->m_spriteIndex, "channel key");
      break;
    }
    case kSeqTrackAudio: {
      auto* key = new CAudioTrackKey();
      made = key, ok = r.S32(&key->m_soundIndex, "channel key") && r.S32(&key->m_emitterIndex, "channel key") &&
                       r.S32(&key->m_playbackMode, "channel key");
      break;
    }
    case kSeqTrackReal: {
      auto* key = new CRealTrackKey();
      made = key, ok = r.F32(&key->m_value, "channel key");
      if (ok) curveTail(key);
      break;
    }
    case kSeqTrackColour: {
      auto* key = new CColorTrackKey();
      made = key, ok = r.U32(&key->m_colour, "channel key");
      if (ok) curveTail(key);
      break;
    }
    case kSeqTrackBool: {
      auto* key = new CBoolTrackKey();
      made = key, ok = r.S32(&key->m_value, "channel key");
      break;
    }
    case kSeqTrackString: {
      auto* key = new CStringTrackKey();
      const char* text = nullptr;
      made = key, ok = r.Text(&text, "string key");
      key->m_value = CopyText(text);
      break;
    }
    case kSeqTrackSequence: {
      auto* key = new CSequenceTrackKey();
      made = key, ok = r.S32(&key->m_sequenceIndex, "channel key");
      break;
    }
    case kSeqTrackSpriteFrames: {
      auto* key = new CSpriteFramesTrackKey();
      made = key, ok = r.S32(&key->m_imageIndex, "channel key");
      break;
    }
    case kSeqTrackInstance: {
      auto* key = new CInstanceTrackKey();
      made = key, ok = r.S32(&key->m_objectIndex, "channel key");
      break;
    }
    case kSeqTrackText: {
      auto* key = new CTextTrackKey();
      const char* text = nullptr;
      int32_t wrap = 0;
      made = key, ok = r.Text(&text, "text key") && r.S32(&wrap, "text key") && r.S32(&key->m_alignment, "text key") &&
                       r.S32(&key->m_fontIndex, "text key");
      key->m_text = CopyText(text);
      key->m_wrap = wrap == 1;
      break;
    }
    default: {
      auto* key = new CParticleTrackKey();
      made = key, ok = r.S32(&key->m_particleSystemIndex, "channel key");
      break;
    }
  }
  made->m_channel = channel;
  return ok ? made : nullptr;
}

// The keyframe block of a typed track, into its effective store.
bool LoadTrackKeyframes(RecordReader& r, CSequenceBaseTrack* track) {
  r.Align();
  IKeyframeStore* store = track->GetKeyframeStore();
  if (track->m_type == kSeqTrackReal || track->m_type == kSeqTrackColour) {
    uint32_t interpolation = 0;
    if (!r.U32(&interpolation, "track interpolation")) return false;
    static_cast<CSequenceParameterTrack*>(track)->m_interpolation = int32_t(interpolation);
  }
  uint32_t count = 0;
  if (!r.Count(&count, kKeyframeHeaderBytes, "keyframes")) return false;
  for (uint32_t k = 0; k < count; ++k) {
    KeyframeHeader h;
    if (!ReadKeyframeHeader(r, &h)) return false;
    KeyChannelMap* map = Keyframe_NewChannelMap();
    for (uint32_t c = 0; c < h.channels; ++c) {
      CTrackKeyBase* key = ReadTrackKey(r, track->m_type);
      if (key == nullptr) {
        Keyframe_FreeChannelMap(map);
        return false;
      }
      Keyframe_SetChannelKey(map, key);
    }
    if (!store->AddKeyframe(h.key, h.length, h.stretch, h.disabled, map)) {
      Keyframe_FreeChannelMap(map);
      continue;
    }
    if (track->m_type != kSeqTrackReal) continue;
    map->ForEach([&](KeyChannelMap::Entry& e) {
      CAnimCurve* named = CAnimCurveManager::GetCurve(static_cast<CRealTrackKey*>(e.value)->m_curveIndex);
      if (named != nullptr) GC_WriteBarrier(store, named);
    });
  }
  return true;
}

CSequenceBaseTrack* LoadTrack(RecordReader& r, int32_t depth);

// Puts sub at the head of the list [head, tail].
void LinkAtHead(TdObjectBase* holder, CSequenceBaseTrack** head, CSequenceBaseTrack** tail, CSequenceBaseTrack* track) {
  track->m_prev = nullptr;
  track->m_next = *head;
  if (*head != nullptr) (*head)->m_prev = track;
  else *tail = track;
  *head = track;
  GC_WriteBarrier(holder, track);
}

CSequenceBaseTrack* LoadTrack(RecordReader& r, int32_t depth) {
  if (depth >= kSeqMaxTrackDepth) {
    r.chunk().Fail("track records nest more than %d deep", kSeqMaxTrackDepth);
    return nullptr;
  }
  const char* typeName = nullptr;
  const char* name = nullptr;
  int32_t parameterKind = 0, traits = 0;
  bool creation = false;
  uint32_t tagCount = 0, resourceCount = 0, subCount = 0;
  if (!r.Text(&typeName, "track type name") || !r.Text(&name, "track name") || !r.S32(&parameterKind, "track") ||
      !r.S32(&traits, "track") || !r.Bool(&creation, "track") || !r.Count(&tagCount, 4, "track tags") ||
      !r.Count(&resourceCount, 4, "track resources") || !r.Count(&subCount, kTrackRecordBytes, "sub-tracks"))
    return nullptr;
  // A track of no known type has no layout to read past: the chunk is damaged.
  const int32_t type = typeName != nullptr && std::strlen(typeName) >= kSeqTrackTypePrefixLength
                           ? SeqTrack_TypeFromName(typeName + kSeqTrackTypePrefixLength)
                           : 0;
  if (type == 0) {
    r.chunk().Fail("unknown track type \"%s\"", typeName != nullptr ? typeName : "");
    return nullptr;
  }
  CSequenceBaseTrack* track = Sequence_NewTrack(type);
  track->m_name = CopyText(name);  // the kind comes from the record, not from the name
  track->m_parameterKind = parameterKind;
  track->m_traits = traits;
  track->m_creationFlag = creation;
  for (uint32_t t = 0; t < tagCount; ++t) {
    uint32_t kind = 0;
    if (!r.U32(&kind, "track tag")) return nullptr;
    if (kind > kTrackTagDisable) continue;
    auto* tag = new TrackTag();
    tag->kind = int32_t(kind);
    if (kind == kTrackTagLink) {
      if (!r.S32(&tag->linkedTrackId, "track link")) {
        delete tag;
        return nullptr;
      }
      tag->linkedTrackId += r.trackIdBase();
    }
    track->SetTag(tag);
  }
  for (uint32_t i = 0; i < resourceCount; ++i) {
    const char* resourceType = nullptr;
    if (!r.Text(&resourceType, "track resource type")) return nullptr;
    if (resourceType == nullptr || std::strcmp(resourceType, kAnimCurveResourceType) != 0) continue;
    CAnimCurve* curve = LoadCurveBody(r, true);
    if (curve == nullptr) return nullptr;
    track->AddOwnedCurve(curve);
  }
  for (uint32_t i = 0; i < subCount; ++i) {
    CSequenceBaseTrack* sub = LoadTrack(r, depth + 1);
    if (sub == nullptr) return nullptr;
    sub->m_parent = track;
    LinkAtHead(track, &track->m_subTracksHead, &track->m_subTracksTail, sub);
  }
  if (track->m_store != nullptr && !LoadTrackKeyframes(r, track)) return nullptr;
  return track;
}

// Message or moment keyframes of a sequence record; `readKey` reads one channel's key.
template <class ReadKey>
bool LoadEventKeyframes(RecordReader& r, const CSequence* sequence, IKeyframeStore* store, const char* what,
                        ReadKey readKey) {
  uint32_t count = 0;
  if (!r.Count(&count, kKeyframeHeaderBytes, what)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    KeyframeHeader h;
    if (!ReadKeyframeHeader(r, &h)) return false;
    if (h.key > sequence->m_length - kKeySnap && h.key < sequence->m_length) h.key = sequence->m_length;
    KeyChannelMap* map = Keyframe_NewChannelMap();
    for (uint32_t c = 0; c < h.channels; ++c) {
      CTrackKeyBase* key = readKey();
      if (key == nullptr) {
        Keyframe_FreeChannelMap(map);
        return false;
      }
      Keyframe_SetChannelKey(map, key);
    }
    if (!store->AddKeyframe(h.key, 0, h.stretch, h.disabled, map)) Keyframe_FreeChannelMap(map);
  }
  return true;
}

bool LoadRecord(RecordReader& r, CSequence* s) {
  const char* name = nullptr;
  uint32_t mode = 0, speedType = 0;
  int32_t x = 0, y = 0;
  if (!r.Text(&name, "sequence name") || !r.U32(&mode, "sequence") || !r.F32(&s->m_playbackSpeed, "sequence") ||
      !r.U32(&speedType, "sequence") || !r.F32(&s->m_length, "sequence") || !r.S32(&x, "sequence") ||
      !r.S32(&y, "sequence") || !r.F32(&s->m_volume, "sequence"))
    return false;
  MemoryManager::Free(s->m_name);
  s->m_name = CopyText(name);
  s->m_playbackMode = int32_t(mode);
  s->m_playbackSpeedType = int32_t(speedType);
  s->m_xOrigin = float(x), s->m_yOrigin = float(y);

  const bool messages = LoadEventKeyframes(r, s, s->m_messageEvents, "message keyframes", [&]() -> CTrackKeyBase* {
    int32_t channel = 0;
    uint32_t count = 0;
    if (!r.S32(&channel, "message key") || !r.Count(&count, 4, "messages")) return nullptr;
    auto* key = new CMessageEventKey();
    key->m_channel = channel;
    key->m_messages = count > 0 ? static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * count, __FILE__, __LINE__, true))
                                : nullptr;
    key->m_messageCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
      const char* text = nullptr;
      if (!r.Text(&text, "message")) return nullptr;
      key->m_messages[i] = CopyText(text);
    }
    return key;
  });
  if (!messages) return false;

  uint32_t trackCount = 0;
  if (!r.Count(&trackCount, kTrackRecordBytes, "tracks")) return false;
  for (uint32_t t = 0; t < trackCount; ++t) {
    CSequenceBaseTrack* track = LoadTrack(r, 0);
    if (track == nullptr) return false;
    LinkAtHead(s, &s->m_tracksHead, &s->m_tracksTail, track);
  }

  uint32_t eventCount = 0;
  if (!r.Count(&eventCount, kEventEntryBytes, "event entries")) return false;
  for (uint32_t e = 0; e < eventCount; ++e) {
    int32_t event = 0;
    const char* function = nullptr;
    if (!r.S32(&event, "event entry") || !r.Text(&function, "event function name")) return false;
    if (function == nullptr || function[0] == '\0') continue;
    ++s->m_eventFunctionCount;
    int32_t id = -1;
    if (event == -1) continue;
    if (Function_Find(function, &id)) s->m_eventFunctions->Insert(event, new int32_t(id));
    else TellUnbound(s, "event", event, function);
  }

  return LoadEventKeyframes(r, s, s->m_moments, "moment keyframes", [&]() -> CTrackKeyBase* {
    int32_t channel = 0;
    uint32_t names = 0;
    if (!r.S32(&channel, "moment key") || !r.U32(&names, "moment key")) return nullptr;
    auto* key = new CMomentEventKey();
    key->m_channel = channel;
    const char* function = nullptr;
    if (names > 0) {
      if (!r.Text(&function, "moment function name")) return nullptr;
      key->m_eventFunction = CopyText(function);
    }
    return key;
  });
}

}  // namespace

bool Sequence_LoadRecord(CSequence* sequence, uint32_t record, uint32_t tag, uint8_t* data, uint32_t size,
                         const GameDataImage& image) {
  if (sequence == nullptr || record == 0) return true;
  const ChunkData chunk(tag, data, size, image);
  UseBudget(tag, image, false);
  RecordReader r(chunk, record, Sequence_NextTrackId());
  return LoadRecord(r, sequence);
}

bool Sequence_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("SEQN"), data, size, image);
  UseBudget(chunk.tag(), image, true);
  uint32_t count = 0;
  if (!chunk.Count(4, 4, "sequence entry", &count)) return false;
  const int32_t trackIdBase = Sequence_NextTrackId();
  for (uint32_t i = 0; i < count; ++i) {
    CSequence* sequence = CSequenceManager::CreateSequence();
    const uint32_t record = chunk.U32(8 + uint64_t(i) * 4);
    if (record != 0) {
      RecordReader r(chunk, record, trackIdBase);
      if (!LoadRecord(r, sequence)) return false;
    }
    // The table is emptied before the chunks, so the sequence's slot is its entry number.
    sequence->m_fromGameData = true;
  }
  // Every sequence can be placed (by a room or a script): one whose tree is past the bound is
  // refused here, before a placement builds it.
  const std::vector<SequenceTreeSize> sizes = Sequence_TreeSizes();
  for (uint32_t i = 0; i < count && i < sizes.size(); ++i) {
    const SequenceTreeSize& size = sizes[i];
    if (size.tracks <= kMaxPlacedTree && size.instances <= kMaxPlacedTree && size.emitters <= kMaxPlacedTree) continue;
    const CSequence* sequence = CSequenceManager::GetSequence(int32_t(i));
    return chunk.Fail("sequence %u (%s) would build %llu tracks, %llu instances and %llu audio emitters where it is placed "
                      "(the sequences its tracks show counted each time they are shown), more than the %llu of each "
                      "a sequence may build",
                      i, sequence != nullptr && sequence->m_name != nullptr ? sequence->m_name : "no name",
                      (unsigned long long)size.tracks, (unsigned long long)size.instances,
                      (unsigned long long)size.emitters, (unsigned long long)kMaxPlacedTree);
  }
  return true;
}

bool AnimCurve_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("ACRV"), data, size, image);
  UseBudget(chunk.tag(), image, true);
  uint32_t count = 0;
  if (!chunk.Count(4, 4, "curve entry", &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = chunk.U32(8 + uint64_t(i) * 4);
    if (record == 0) return chunk.Fail("curve entry %u has no record", i);
    RecordReader r(chunk, record, 0);
    const char* name = nullptr;
    if (!r.Text(&name, "curve name")) return false;
    CAnimCurve* curve = LoadCurveBody(r, true);
    if (curve == nullptr) return false;
    // The table is emptied before the chunks and ACRV is written before SEQN (whose tracks' own
    // curves join the table too), so the curve's slot is its entry number.
    curve->SetName(name);
    curve->m_fromGameData = true;
  }
  return true;
}

void Sequence_ResetReadBudgets() {
  g_budgets.clear();
  g_budget = nullptr;
}

void Sequence_InstallLoader() {
  GameData_SetChunkReader(GameData_Tag("SEQN"), Sequence_Load);
  GameData_SetChunkReader(GameData_Tag("ACRV"), AnimCurve_Load);
}

namespace {

constexpr const char* kEventMembers[] = {"event_create",     "event_destroy",  "event_clean_up",   "event_step",
                                         "event_step_begin", "event_step_end", "event_async_system"};

// The value the method builtin makes of (undefined, id) into the object's member name.
bool SetMethodMember(TdObjectBase* object, const char* name, int32_t functionId) {
  RValue method;
  Method_FromFunctionIndex(&method, nullptr, nullptr, functionId);
  RValue* slot = object->GetOrAddMemberByName(name);
  const bool made = RValue_GetKind(&method) == kKindStruct && slot != nullptr;
  if (made) {
    RValue_FreeIfManaged(slot);
    *slot = method;
    GC_WriteBarrier(object, method.pObj);
  } else {
    RValue_FreeIfManaged(&method);
  }
  return made;
}

// Each moment key's function name becomes its "event" member, a method of that function.
void BindMoments(CSequence* sequence) {
  IKeyframeStore* moments = sequence->m_moments;
  for (int32_t k = 0; k < moments->GetKeyCount(); ++k) {
    KeyChannelMap* channels = moments->GetKeyframe(k)->m_channels;
    CMomentEventKey* key = nullptr;
    channels->ForEach([&](KeyChannelMap::Entry& e) {
      if (key == nullptr) key = static_cast<CMomentEventKey*>(e.value);
    });
    // A moment keyframe without a key has nothing to bind.
    if (key == nullptr || key->m_eventFunction == nullptr) continue;
    int32_t id = -1;
    if (Function_Find(key->m_eventFunction, &id)) SetMethodMember(key, "event", id);
    else TellUnbound(sequence, "the moment at frame", moments->GetKeyframe(k)->m_key, key->m_eventFunction);
    MemoryManager::Free(key->m_eventFunction);
    key->m_eventFunction = nullptr;
  }
}

}  // namespace

bool Sequence_Prepare() {
  for (int32_t i = 0; i < CSequenceManager::Capacity(); ++i) {
    CSequence* sequence = CSequenceManager::GetSequence(i);
    if (sequence == nullptr) continue;
    // Event numbers name members 0..6; others have no member and are skipped.
    sequence->m_eventFunctions->ForEach([&](auto& e) {
      if (e.key >= 0 && e.key < int32_t(std::size(kEventMembers))) SetMethodMember(sequence, kEventMembers[e.key], *e.value);
    });
    BindMoments(sequence);
  }
  // A sprite's own sequence is in no table: its moments run on the instances it animates.
  for (int32_t i = 0; i < Sprite_Count(); ++i)
    if (const CSprite* sprite = Sprite_Data(i); sprite != nullptr && sprite->sequence != nullptr)
      BindMoments(sprite->sequence);
  return true;
}
