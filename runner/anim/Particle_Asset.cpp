// Particle_Asset: the PSEM (emitter templates) and PSYS (particle-system assets) readers, systems made
// from an asset, and the particle module's entries in the neighbour tables of rooms and resources.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "anim/Particle_Effects.h"
#include "anim/Particle_Main.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "core/Value.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Image.h"
#include "objects/Instance_Lists.h"
#include "room/Function_Resource.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/VertexBuilderM.h"

namespace {

constexpr uint64_t kTemplateBytes = 192;  // one PSEM entry
constexpr uint64_t kAssetHeadBytes = 20;  // name, x origin, y origin, draw order, emitter count

std::vector<CParticleEmitter*> g_templates;
std::vector<CParticleSystemAsset*> g_assets;

float F32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
int32_t S32(const uint8_t* p) { return int32_t(GameData_ReadU32(p)); }
uint32_t U32(const uint8_t* p) { return GameData_ReadU32(p); }

// Offsets of the chunk's entries (a skipped word, a count, the offsets); each must hold `bytes`.
bool Entries(const ChunkData& chunk, uint64_t bytes, const char* what, std::vector<uint8_t*>* out) {
  uint32_t count = 0;
  if (!chunk.Has(0, 4, "version word") || !chunk.Count(4, 4, what, &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!chunk.Record(chunk.U32(8 + uint64_t(i) * 4), bytes, what, &(*out)[i])) return false;
  return true;
}

void FreeTemplates() {
  for (CParticleEmitter* e : g_templates) delete e;
  g_templates.clear();
}
void FreeAssets() {
  for (CParticleSystemAsset* a : g_assets) delete a;
  g_assets.clear();
}

int32_t CreateForElement(int32_t asset, CLayerParticleElement* element) {
  int32_t layerId = -1;
  CLayer* layer = nullptr;
  if (Run_Room != nullptr && Layer_FindElement(Run_Room, element->id, &layer) != nullptr && layer != nullptr)
    layerId = layer->id;
  return ParticleSystem_CreateFromAsset(asset, layerId, false, element);
}

// A room's particle element: the system under the element's transform, tinted by its colour.
void DrawForElement(int32_t system, float x, float y, float xScale, float yScale, float angle, int32_t blend,
                    float alpha) {
  const CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr || !s->automaticDraw) return;
  const bool identity = x == 0 && y == 0 && xScale == 1 && yScale == 1 && angle == 0;
  if (identity) {
    ParticleSystem_Draw(system, uint32_t(blend) & 0xFFFFFF, alpha);
    return;
  }
  float saved[16], scale[16], rotate[16], both[16], world[16];
  GR_GetMatrix(kMatrixWorld, saved);
  Matrix_Identity(scale);
  scale[0] = xScale;
  scale[5] = yScale;
  Matrix_BuildRotationZ(rotate, -angle);  // angles turn counter-clockwise on a y-down screen
  Matrix_Multiply(both, scale, rotate);
  both[12] += x;
  both[13] += y;
  Matrix_Multiply(world, both, saved);
  GR_SetMatrix(kMatrixWorld, world);
  ParticleSystem_Draw(system, uint32_t(blend) & 0xFFFFFF, alpha);
  GR_SetMatrix(kMatrixWorld, saved);
}

const char* AssetName(int32_t index) {
  const CParticleSystemAsset* a = ParticleAsset_Get(index);
  return a != nullptr ? a->name.c_str() : nullptr;
}

}  // namespace

bool ParticleEmitter_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("PSEM"), data, size, image);
  std::vector<uint8_t*> entries;
  if (!Entries(chunk, kTemplateBytes, "emitter template", &entries)) return false;
  for (uint8_t* r : entries) {
    const char* name = nullptr;
    if (!chunk.Text(U32(r), "emitter template name", &name)) return false;
    const int32_t typeIndex = ParticleType_Create();
    CParticleType* t = ParticleType_Get(typeIndex);
    auto* e = new CParticleEmitter();
    e->name = name;  // lies in the game data, which outlives the templates
    e->enabled = U32(r + 4) != 0;
    e->mode = S32(r + 8);
    e->number = S32(r + 12);
    e->distribution = S32(r + 16);
    e->shape = S32(r + 20);
    const float cx = F32(r + 24), cy = F32(r + 28), w = F32(r + 32), h = F32(r + 36);
    e->xmin = cx - w / 2;
    e->xmax = cx + w / 2;
    e->ymin = cy - h / 2;
    e->ymax = cy + h / 2;
    e->type = typeIndex;
    t->sprite = S32(r + 44);
    t->shape = S32(r + 48);
    // Frame and life are stored as floats: NaN and values past the int range convert as the
    // builtins' integer arguments do, never undefined.
    t->startFrame = Real_TruncToInt32(F32(r + 52));
    t->animate = U32(r + 56) != 0;
    t->stretch = U32(r + 60) != 0;
    t->randomFrame = U32(r + 64) != 0;
    for (int k = 0; k < 3; ++k) {
      t->colour[k] = U32(r + 68 + 4 * k);
      t->alpha[k] = float(t->colour[k] >> 24) / 255.0f;
    }
    t->additive = U32(r + 80) != 0;
    t->lifeMin = Real_TruncToInt32(F32(r + 84));
    t->lifeMax = Real_TruncToInt32(F32(r + 88));
    float* floats[] = {&t->xScale,    &t->yScale,     &t->sizeMin,    &t->sizeMax,     &t->sizeIncr,
                       &t->sizeWiggle, &t->speedMin,  &t->speedMax,   &t->speedIncr,   &t->speedWiggle,
                       &t->gravAmount, &t->gravDir,   &t->dirMin,     &t->dirMax,      &t->dirIncr,
                       &t->dirWiggle,  &t->angMin,    &t->angMax,     &t->angIncr,     &t->angWiggle};
    for (size_t k = 0; k < std::size(floats); ++k) *floats[k] = F32(r + 92 + 4 * k);
    t->angRelative = U32(r + 172) != 0;
    t->deathType = S32(r + 176);
    t->deathNumber = S32(r + 180);
    t->stepType = S32(r + 184);
    t->stepNumber = S32(r + 188);
    t->colourMode = kColourThree;
    g_templates.push_back(e);
  }
  return true;
}

bool ParticleSystem_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("PSYS"), data, size, image);
  std::vector<uint8_t*> entries;
  if (!Entries(chunk, kAssetHeadBytes, "particle system", &entries)) return false;
  for (uint8_t* r : entries) {
    const char* name = nullptr;
    if (!chunk.Text(U32(r), "particle system name", &name)) return false;
    const int32_t count = S32(r + 16);
    const uint64_t at = uint64_t(r - chunk.data());
    if (count < 0 || !chunk.Has(at + kAssetHeadBytes, uint64_t(count) * 4, "particle system emitter list"))
      return chunk.Fail("particle system %u: emitter count %d does not fit the chunk", unsigned(g_assets.size()),
                        count);
    auto* a = new CParticleSystemAsset();
    a->name = name != nullptr ? name : "";
    a->xOrigin = S32(r + 4);
    a->yOrigin = S32(r + 8);
    a->drawOrder = S32(r + 12);
    a->index = int32_t(g_assets.size());
    for (int32_t k = 0; k < count; ++k) {
      const int32_t t = S32(r + kAssetHeadBytes + 4 * uint64_t(k));
      if (t < 0 || t >= int32_t(g_templates.size())) {
        delete a;
        return chunk.Fail("particle system %u: emitter template %d is not in PSEM (%u templates)",
                          unsigned(g_assets.size()), t, unsigned(g_templates.size()));
      }
      a->emitters.push_back(t);
    }
    g_assets.push_back(a);
  }
  return true;
}

namespace {

// One particle's bytes: its record, and the six vertices of the quad that draws it each frame.
constexpr uint64_t kParticleBytes = sizeof(CParticle) + 6 * uint64_t(kVertexFormatTextured);

// The most particles a system made from the asset holds: each burst emitter's burst, made at once,
// and what each stream emitter keeps alive (a step's particles, one for a chance, times the longest
// life of its type), never past a system's cap.
int64_t MostParticles(const CParticleSystemAsset& asset) {
  int64_t most = 0;
  for (const int32_t index : asset.emitters) {
    const CParticleEmitter* e = ParticleTemplate_Get(index);
    if (e == nullptr || !e->enabled) continue;
    if (e->mode != 0) {
      most += std::max(0, e->number);
    } else {
      const CParticleType* type = ParticleType_Get(e->type);
      const int64_t life = type != nullptr ? std::max({1, type->lifeMin, type->lifeMax}) : 1;
      most += (e->number > 0 ? int64_t(e->number) : e->number < 0 ? 1 : 0) * life;
    }
    if (most >= kMaxParticlesPerSystem) return kMaxParticlesPerSystem;
  }
  return most;
}

}  // namespace

namespace {

// What one room's systems would hold at once: those of its particle elements, and those its
// sequences' particle tracks make (one per track and sequence element, from the key at the head).
struct RoomWeight {
  uint64_t particles = 0;
  uint64_t systems = 0;
  uint64_t bySequences = 0;  // of the systems
};

class RoomWeigher {
 public:
  RoomWeight Weigh(const CRoom& room) {
    RoomWeight w;
    for (const CLayer* layer = room.m_layers.first; layer != nullptr; layer = layer->next)
      for (const CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
        if (e->type == eLayerElementType_ParticleSystem) {
          const int64_t most = OfAsset(static_cast<const CLayerParticleElement*>(e)->assetIndex);
          if (most < 0) continue;  // makes no system
          w.particles += uint64_t(most);
          ++w.systems;
        } else if (e->type == eLayerElementType_Sequence) {
          const Weight& sequence = OfSequence(static_cast<const CLayerSequenceElement*>(e)->sequenceIndex);
          w.particles += sequence.particles;
          w.systems += sequence.systems;
          w.bySequences += sequence.systems;
        }
      }
    return w;
  }

 private:
  struct Weight {
    uint64_t particles = 0, systems = 0;
  };

  // MostParticles of the asset, once; -1 for an index that names no asset.
  int64_t OfAsset(int32_t asset) {
    if (ParticleAsset_Get(asset) == nullptr) return -1;
    int64_t& most = m_assets[size_t(asset)];
    if (most < 0) most = MostParticles(*g_assets[size_t(asset)]);
    return most;
  }

  // A sequence's particle tracks: each holds the system of its largest key at most.
  const Weight& OfSequence(int32_t index) {
    auto [slot, fresh] = m_sequences.try_emplace(index);
    if (!fresh) return slot->second;
    std::unordered_map<int32_t, int64_t> largest;  // by track id
    for (const auto& [track, asset] : Sequence_ParticleKeys(CSequenceManager::GetSequence(index))) {
      const int64_t most = OfAsset(asset);
      if (most < 0) continue;
      auto [at, added] = largest.try_emplace(track, most);
      if (!added) at->second = std::max(at->second, most);
    }
    for (const auto& entry : largest) {
      slot->second.particles += uint64_t(entry.second);
      ++slot->second.systems;
    }
    return slot->second;
  }

  std::vector<int64_t> m_assets = std::vector<int64_t>(g_assets.size(), -1);
  std::unordered_map<int32_t, Weight> m_sequences;
};

unsigned long long Ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// "its 3 particle systems (2 of them made by its sequences' particle tracks)"
std::string SystemsText(const RoomWeight& w) {
  std::string text = "its " + std::to_string(w.systems) + " particle systems";
  if (w.bySequences > 0) text += " (" + std::to_string(w.bySequences) + " of them made by its sequences' particle tracks)";
  return text;
}

}  // namespace

bool Particle_ChargeRoomSystems() {
  // One room's systems live at a time, with those of the persistent rooms, which live on beside
  // every room once visited: each room is weighed on its own against what the file's reads left of
  // its computed-data allowance, the persistent rooms together.
  const uint64_t room = GameData_ComputedRoom(GameData_State().image);
  const auto fits = [&](uint64_t particles) { return particles <= room / kParticleBytes; };
  RoomWeigher weigher;
  std::vector<RoomWeight> weights(size_t(std::max(0, Room_GetCount())));
  for (int32_t r = 0; r < Room_GetCount(); ++r)
    if (const CRoom* record = Room_Get(r)) weights[size_t(r)] = weigher.Weigh(*record);
  RoomWeight persistent;
  // Refuses room r, naming the persistent rooms' share when it has one ("before it" while the
  // persistent rooms are still being added up).
  const auto refuse = [&](int32_t r, const RoomWeight& w, const char* which) {
    if (persistent.particles == 0) {
      GameData_ReportLoadError(
          "Error on load\nroom %s: %s would hold up to %llu particles (%llu MB with their drawing), more than the game "
          "data has room for\n",
          Room_GetName(r), SystemsText(w).c_str(), Ull(w.particles), Ull(w.particles * kParticleBytes >> 20));
      return false;
    }
    const uint64_t all = persistent.particles + w.particles;
    GameData_ReportLoadError(
        "Error on load\nroom %s: %s would hold up to %llu particles, and with the %llu of the persistent rooms%s, "
        "which live on beside it, %llu particles (%llu MB with their drawing), more than the game data has room "
        "for\n",
        Room_GetName(r), SystemsText(w).c_str(), Ull(w.particles), Ull(persistent.systems), which, Ull(all),
        Ull(all * kParticleBytes >> 20));
    return false;
  };
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    const RoomWeight& w = weights[size_t(r)];
    if (w.particles == 0 || !Room_Get(r)->m_persistent) continue;
    if (!fits(persistent.particles + w.particles)) return refuse(r, w, " before it");
    persistent.particles += w.particles;
    persistent.systems += w.systems;
  }
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    const RoomWeight& w = weights[size_t(r)];
    if (w.particles == 0 || Room_Get(r)->m_persistent || fits(persistent.particles + w.particles)) continue;
    return refuse(r, w, "");
  }
  return true;
}

int32_t ParticleAsset_Count() { return int32_t(g_assets.size()); }
const CParticleSystemAsset* ParticleAsset_Get(int32_t asset) {
  return asset >= 0 && asset < int32_t(g_assets.size()) ? g_assets[size_t(asset)] : nullptr;
}
int32_t ParticleAsset_Find(const char* name) {
  if (name == nullptr) return -1;
  for (const CParticleSystemAsset* a : g_assets)
    if (a->name == name) return a->index;
  return -1;
}
const CParticleEmitter* ParticleTemplate_Get(int32_t index) {
  return index >= 0 && index < int32_t(g_templates.size()) ? g_templates[size_t(index)] : nullptr;
}
void ParticleAsset_FreeAll() {
  FreeTemplates();
  FreeAssets();
}

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent,
                                       CLayerParticleElement* element) {
  const CParticleSystemAsset* a = ParticleAsset_Get(asset);
  if (a == nullptr) return -1;
  const int32_t system = element == nullptr ? ParticleSystem_CreateOnLayer(layerId, persistent)
                                            : ParticleSystem_Create(layerId, persistent, element);
  CParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return -1;
  s->oldToNew = a->drawOrder == 0;
  // Last template first: the system's emitter 0 is made from the asset's last template.
  for (size_t k = a->emitters.size(); k-- > 0;) {
    const CParticleEmitter* t = ParticleTemplate_Get(a->emitters[k]);
    const int32_t index = ParticleEmitter_Create(system);
    CParticleEmitter* e = s->emitters[size_t(index)];
    e->name = t->name;
    e->enabled = t->enabled;
    e->mode = t->mode;
    e->number = t->number;
    e->xmin = t->xmin;
    e->xmax = t->xmax;
    e->ymin = t->ymin;
    e->ymax = t->ymax;
    e->distribution = t->distribution;
    e->shape = t->shape;
    e->type = t->type;
    if (!e->enabled) continue;
    if (e->mode != 0) ParticleSystem_Emit(system, index, t->type, t->number);
    else ParticleEmitter_SetStream(system, index, t->type, t->number);
  }
  return system;
}

void Particle_InstallReaders() {
  GameData_SetChunkReader(GameData_Tag("PSEM"), ParticleEmitter_Load);
  GameData_SetChunkReader(GameData_Tag("PSYS"), ParticleSystem_Load);
}

void Particle_Install() {
  Particle_InstallReaders();
  g_LayerNeighbours.createParticleSystem = CreateForElement;
  g_RoomDrawNeighbours.drawParticleSystem = DrawForElement;
  g_ResourceNeighbours.particleSystemFind = ParticleAsset_Find;
  g_ResourceNeighbours.particleSystemName = AssetName;
}
