// Room_LayersRoom: a room's layers over its life: read from the game data's room record, copied into
// the running room, built at room start and freed at room end, written to and read from saved games.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "data/IBuffer.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/Room_LayersRoom.h"

namespace {

// Every read of the layer records is checked against the image: a record that runs past it or a
// count that the rest cannot hold fails the load with a message, never a read outside the file.
class RecordReader {
 public:
  RecordReader(const ChunkData& chunk, uint32_t offset) : chunk_(chunk), image_(chunk.image()), pos_(offset) {}
  bool ok() const { return ok_; }
  uint32_t U32() {
    if (!ok_ || !image_.Holds(pos_, 4)) return Fail();
    const uint32_t v = GameData_ReadU32(image_.base + pos_);
    pos_ += 4;
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A text reference: null for 0; fails for a text outside the image.
  const char* Text() {
    const uint32_t ref = U32();
    const char* text = nullptr;
    if (ok_ && ref != 0 && !GameData_TextAt(image_, ref, &text)) Fail();
    return text;
  }
  // Room for count items of itemBytes from here; they are charged to the load's budget.
  bool Fits(int64_t count, uint64_t itemBytes) {
    if (!ok_ || count < 0 || !image_.Holds(pos_, uint64_t(count) * itemBytes)) {
      Fail();
    } else if (!chunk_.Charge(uint64_t(count) * itemBytes, "room layer records")) {
      ok_ = false;
      reported_ = true;
    }
    return ok_;
  }
  uint8_t* Here() const { return image_.base + pos_; }
  void Skip(uint64_t bytes) { pos_ += bytes; }
  void Seek(uint64_t pos) { pos_ = pos; }
  bool Report() const {
    if (reported_) return false;
    return chunk_.Fail("room layer record at %llu runs past the file", static_cast<unsigned long long>(failAt_));
  }

 private:
  uint32_t Fail() {
    if (ok_) failAt_ = pos_;
    ok_ = false;
    return 0;
  }
  const ChunkData& chunk_;
  const GameDataImage& image_;
  uint64_t pos_;
  bool ok_ = true;
  bool reported_ = false;  // the failure was reported where it happened
  uint64_t failAt_ = 0;
};

// The offsets of a list {count, count offsets}: an empty list for offset 0 or a count of 0 or less.
bool ReadOffsets(const ChunkData& chunk, uint32_t offset, std::vector<uint32_t>* out) {
  out->clear();
  if (offset == 0) return true;
  RecordReader r(chunk, offset);
  const int32_t count = r.S32();
  if (!r.ok()) return r.Report();
  if (count <= 0) return true;
  if (!r.Fits(count, 4)) return r.Report();
  for (int32_t k = 0; k < count; ++k) out->push_back(r.U32());
  return true;
}

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

template <class T>
T* CopyArray(const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  auto* out = static_cast<T*>(MemoryManager::Alloc(values.size() * sizeof(T), __FILE__, __LINE__, false));
  std::memcpy(out, values.data(), values.size() * sizeof(T));
  return out;
}

float AlphaOf(uint32_t colour) { return float(colour >> 24) / 255.0f; }

bool IsImageFile(const char* text) { return std::strstr(text, ".png") != nullptr || std::strstr(text, ".jpg") != nullptr; }

// A colour text "#AABBGGRR" as four floats red, green, blue, alpha; a text without '#' gives zeros.
void ColourValues(const char* text, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (text[0] != '#') return;
  std::string hex = "0x" + std::string(text + 1);
  if (hex.size() > 15) hex.resize(15);
  double n = 0;
  if (!String_ParseNumber(hex.c_str(), &n)) return;
  const uint64_t bits = uint64_t(int64_t(n));
  for (int k = 0; k < 4; ++k) out[k] = float((bits >> (8 * k)) & 0xFF) / 255.0f;
}

struct Property {
  int32_t type;
  uint32_t nameRef;
  const char* name;
  const char* value;
};

// The layer's effect parameters. The parameter array is sized in a first pass (a parameter per
// distinct name among the kept properties) and filled in a second; properties whose name ends a
// parameter and starts another already counted are gathered into no new parameter beyond the
// sized array, so badly ordered data never writes past it.
LayerEffectInfo* ReadEffect(const char* type, const std::vector<Property>& props) {
  auto* info = new LayerEffectInfo();
  info->effectType = CopyText(type);
  info->layerScoped = true;
  auto kept = [](const Property& p) {
    return p.value != nullptr && !IsImageFile(p.value) && p.type >= 0 && p.type <= 2;
  };
  int32_t count = 0;
  for (size_t k = 0; k < props.size(); ++k) {
    if (!kept(props[k])) continue;
    bool earlier = false;
    for (size_t j = 0; j < k && !earlier; ++j) earlier = props[j].nameRef == props[k].nameRef;
    if (!earlier) ++count;
  }
  if (count == 0) return info;
  info->params = static_cast<LayerEffectParam*>(MemoryManager::Alloc(sizeof(LayerEffectParam) * size_t(count), __FILE__, __LINE__, true));
  std::vector<float> floats;
  std::vector<char*> texts;
  int32_t current = -1;
  int32_t firstType = 0;
  uint32_t previousName = 0;
  auto finish = [&] {
    if (current < 0) return;
    LayerEffectParam& p = info->params[current];
    if (p.kind == 4) {
      p.valueCount = int32_t(texts.size());
      p.values = CopyArray(texts);
    } else {
      p.valueCount = int32_t(floats.size());
      p.values = CopyArray(floats);
    }
    floats.clear();
    texts.clear();
  };
  for (const Property& prop : props) {
    if (!kept(prop)) continue;
    if (current < 0 || prop.nameRef != previousName) {
      finish();
      if (current + 1 >= count) {  // more runs than names: the rest is dropped
        current = -1;
        break;
      }
      ++current;
      firstType = prop.type;
      info->params[current].name = CopyText(prop.name);
      info->params[current].kind = prop.type == 2 ? 4 : 1;
      info->paramCount = current + 1;
      previousName = prop.nameRef;
    }
    // Each property adds as many values as the parameter's first property does.
    if (firstType == 2) {
      texts.push_back(CopyText(prop.value));
    } else if (firstType == 1) {
      float rgba[4];
      if (prop.type == 1) ColourValues(prop.value, rgba);
      else rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
      floats.insert(floats.end(), rgba, rgba + 4);
    } else {
      double d = 0;
      String_ParseNumber(prop.value, &d);
      floats.push_back(float(d));
    }
  }
  finish();
  return info;
}

// Adds an element read from the game data: a new id, inserted, no run-time data.
void AddLoaded(CRoom* room, CLayer* layer, CLayerElement* e) {
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
}

constexpr uint32_t kTileRecordBytes = 12 * 4;
constexpr uint32_t kSpriteRecordBytes = 11 * 4;
constexpr uint32_t kSequenceRecordBytes = 11 * 4;
constexpr uint32_t kParticleRecordBytes = 8 * 4;

bool ReadAssets(const ChunkData& chunk, RecordReader& r, CRoom* room, CLayer* layer) {
  const uint32_t lists[4] = {r.U32(), r.U32(), r.U32(), r.U32()};
  if (!r.ok()) return r.Report();
  std::vector<uint32_t> records;
  const uint32_t bytes[4] = {kTileRecordBytes, kSpriteRecordBytes, kSequenceRecordBytes, kParticleRecordBytes};
  for (int list = 0; list < 4; ++list) {
    if (!ReadOffsets(chunk, lists[list], &records)) return false;
    for (uint32_t offset : records) {
      uint8_t* check = nullptr;
      if (!chunk.Record(offset, bytes[list], "room layer asset", &check)) return false;
      RecordReader e(chunk, offset);
      switch (list) {
        case 0: {
          auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(eLayerElementType_Tile));
          t->visible = true;
          t->x = float(e.S32());
          t->y = float(e.S32());
          t->spriteIndex = e.S32();
          t->left = e.S32();
          t->top = e.S32();
          t->width = e.S32();
          t->height = e.S32();
          e.S32();  // depth and tile id are not kept
          e.S32();
          t->xScale = e.F32();
          t->yScale = e.F32();
          const uint32_t colour = e.U32();
          t->blend = int32_t(colour & 0xFFFFFF);
          t->alpha = AlphaOf(colour);
          AddLoaded(room, layer, t);
          break;
        }
        case 1: {
          auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
          s->name = e.Text();
          s->spriteIndex = e.S32();
          s->x = float(e.S32());
          s->y = float(e.S32());
          s->xScale = e.F32();
          s->yScale = e.F32();
          const uint32_t colour = e.U32();
          s->blend = int32_t(colour & 0xFFFFFF);
          s->alpha = AlphaOf(colour);
          s->imageSpeed = e.F32();
          s->speedType = e.S32();
          s->imageIndex = s->sequenceHead = e.F32();
          s->angle = e.F32();
          AddLoaded(room, layer, s);
          break;
        }
        case 2: {
          auto* s = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLayerElementType_Sequence));
          s->name = e.Text();
          s->sequenceIndex = e.S32();
          s->x = float(e.S32());
          s->y = float(e.S32());
          s->xScale = e.F32();
          s->yScale = e.F32();
          const uint32_t colour = e.U32();
          s->blend = int32_t(colour & 0xFFFFFF);
          s->alpha = AlphaOf(colour);
          s->speedScale = e.F32();
          s->speedType = e.S32();
          s->headPosition = e.F32();
          s->angle = e.F32();
          AddLoaded(room, layer, s);
          break;
        }
        default: {
          auto* p = static_cast<CLayerParticleElement*>(Layer_NewElement(eLayerElementType_ParticleSystem));
          p->name = e.Text();
          p->assetIndex = e.S32();
          p->x = float(e.S32());
          p->y = float(e.S32());
          p->xScale = e.F32();
          p->yScale = e.F32();
          const uint32_t colour = e.U32();
          p->blend = int32_t(colour & 0xFFFFFF);
          p->alpha = AlphaOf(colour);
          p->angle = e.F32();
          AddLoaded(room, layer, p);
          break;
        }
      }
      if (!e.ok()) return e.Report();  // a name outside the file
    }
  }
  return true;
}

bool ReadLayer(const ChunkData& chunk, uint32_t offset, CRoom* room) {
  RecordReader r(chunk, offset);
  const char* name = r.Text();
  const int32_t id = r.S32();
  const int32_t type = r.S32();
  const int32_t depth = r.S32();
  if (!r.ok()) return r.Report();
  CLayer* layer = Layer_NewLayer();
  layer->name = name;
  // Every instance names its layer by id: a second layer of the room under an id already taken
  // would leave its instances' id pointing at the other layer, so it gets an id of its own.
  layer->id = Layer_Find(room, id) == nullptr ? id : Layer_NextLayerId();
  layer->depth = depth;
  layer->xOffset = r.F32();
  layer->yOffset = r.F32();
  layer->hSpeed = r.F32();
  layer->vSpeed = r.F32();
  layer->visible = r.U32() != 0;
  layer->effectEnabled = layer->effectToBeEnabled = r.U32() != 0;
  // Linked before anything else can fail, so that the room's teardown frees what was read.
  Layer_LinkIntoRoom(room, layer);
  const char* effectType = r.Text();
  const int32_t propertyCount = r.S32();
  if (!r.ok() || !r.Fits(propertyCount, 12)) return r.Report();
  std::vector<Property> props(static_cast<size_t>(propertyCount));
  for (Property& p : props) {
    p.type = r.S32();
    const uint8_t* at = r.Here();
    p.nameRef = GameData_ReadU32(at);
    p.name = r.Text();
    p.value = r.Text();
  }
  if (!r.ok()) return r.Report();
  if (effectType != nullptr) layer->effectInfo = ReadEffect(effectType, props);

  switch (type) {
    case 1: {
      auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
      e->name = layer->name;
      e->background = new LayerBackground();
      LayerBackground& b = *e->background;
      b.visible = r.U32() != 0;
      b.foreground = r.U32() != 0;
      b.spriteIndex = r.S32();
      b.hTiled = r.U32() != 0;
      b.vTiled = r.U32() != 0;
      b.stretch = r.U32() != 0;
      const uint32_t colour = r.U32();
      b.blend = int32_t(colour & 0xFFFFFF);
      b.alpha = AlphaOf(colour);
      b.imageIndex = r.F32();
      b.imageSpeed = r.F32();
      b.speedType = r.S32();
      AddLoaded(room, layer, e);  // freed with the room when the record was short
      if (!r.ok()) return r.Report();
      break;
    }
    case 2: {
      const int32_t count = r.S32();
      if (!r.Fits(count, 4)) return r.Report();
      for (int32_t k = 0; k < count; ++k) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
        e->instanceId = r.S32();
        AddLoaded(room, layer, e);
      }
      break;
    }
    case 3:
      if (!ReadAssets(chunk, r, room, layer)) return false;
      break;
    case 4: {
      const int32_t tileset = r.S32();
      const int32_t width = r.S32();
      const int32_t height = r.S32();
      if (!r.ok()) return r.Report();
      if (tileset < 0) break;
      if (width < 0 || height < 0 || !r.Fits(int64_t(width) * int64_t(height), 4)) return r.Report();
      auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
      e->name = layer->name;
      e->tilesetIndex = tileset;
      e->width = width;
      e->height = height;
      // Cells are read in place (the image is aligned to four bytes).
      e->cells = reinterpret_cast<uint32_t*>(r.Here());
      e->cellsInGameData = true;
      AddLoaded(room, layer, e);
      break;
    }
    case 6:
      if (layer->effectInfo != nullptr) layer->effectInfo->layerScoped = false;
      break;
    default:
      break;
  }
  return true;
}

// ---- copies ----

CLayerElement* CopyElement(const CLayerElement* s) {
  CLayerElement* e = Layer_NewElement(s->type);
  if (e == nullptr) return nullptr;
  switch (s->type) {
    case eLayerElementType_Background: {
      auto* to = static_cast<CLayerBackgroundElement*>(e);
      const auto* from = static_cast<const CLayerBackgroundElement*>(s);
      if (from->background != nullptr) to->background = new LayerBackground(*from->background);
      break;
    }
    case eLayerElementType_Instance:
      static_cast<CLayerInstanceElement*>(e)->instanceId = static_cast<const CLayerInstanceElement*>(s)->instanceId;
      break;
    case eLayerElementType_Sprite:
      *static_cast<CLayerSpriteElement*>(e) = *static_cast<const CLayerSpriteElement*>(s);
      static_cast<CLayerSpriteElement*>(e)->sequenceHead = static_cast<const CLayerSpriteElement*>(s)->imageIndex;
      static_cast<CLayerSpriteElement*>(e)->sequenceHeadDir = 1;
      break;
    case eLayerElementType_Tilemap: {
      auto* to = static_cast<CLayerTilemapElement*>(e);
      const auto* from = static_cast<const CLayerTilemapElement*>(s);
      *to = *from;
      to->mask = kTileDefaultMask;
      to->cells = nullptr;
      to->cellsInGameData = false;
      const size_t n = size_t(from->width) * size_t(from->height);
      if (n > 0 && from->cells != nullptr) {
        to->cells = static_cast<uint32_t*>(MemoryManager::Alloc(n * 4, __FILE__, __LINE__, false));
        std::memcpy(to->cells, from->cells, n * 4);
      }
      break;
    }
    case eLayerElementType_ParticleSystem:
      *static_cast<CLayerParticleElement*>(e) = *static_cast<const CLayerParticleElement*>(s);
      break;
    case eLayerElementType_Tile:
      *static_cast<CLayerTileElement*>(e) = *static_cast<const CLayerTileElement*>(s);
      break;
    case eLayerElementType_Sequence:
      *static_cast<CLayerSequenceElement*>(e) = *static_cast<const CLayerSequenceElement*>(s);
      break;
    case eLayerElementType_OldTilemap: {
      auto* to = static_cast<CLayerOldTilemapElement*>(e);
      const auto* from = static_cast<const CLayerOldTilemapElement*>(s);
      if (from->tileArrayCount > 0 && from->tiles != nullptr) {
        to->tiles = static_cast<OldTileRecord*>(
            MemoryManager::Alloc(sizeof(OldTileRecord) * size_t(from->tileArrayCount), __FILE__, __LINE__, false));
        std::memcpy(to->tiles, from->tiles, sizeof(OldTileRecord) * size_t(from->tileArrayCount));
        to->tileArrayCount = from->tileArrayCount;
      }
      break;
    }
    default:
      break;
  }
  // The header: same id and name, fresh links and no run-time data.
  e->type = s->type;
  e->id = s->id;
  e->name = s->name;
  e->runtimeBuilt = false;
  e->layer = nullptr;
  e->next = e->prev = nullptr;
  return e;
}

LayerEffectInfo* CopyEffectInfo(const LayerEffectInfo* s) {
  auto* info = new LayerEffectInfo();
  info->effectType = CopyText(s->effectType);
  info->layerScoped = s->layerScoped;
  info->paramCount = s->paramCount;
  if (s->paramCount > 0) {
    info->params = static_cast<LayerEffectParam*>(
        MemoryManager::Alloc(sizeof(LayerEffectParam) * size_t(s->paramCount), __FILE__, __LINE__, true));
    for (int32_t k = 0; k < s->paramCount; ++k) {
      const LayerEffectParam& from = s->params[k];
      LayerEffectParam& to = info->params[k];
      to.name = CopyText(from.name);
      to.kind = from.kind;
      to.valueCount = from.valueCount;
      if (from.values == nullptr || from.valueCount <= 0) continue;
      if (from.kind == 4) {
        auto* texts = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * size_t(from.valueCount), __FILE__, __LINE__, false));
        for (int32_t v = 0; v < from.valueCount; ++v) texts[v] = CopyText(static_cast<char**>(from.values)[v]);
        to.values = texts;
      } else {
        const size_t bytes = size_t(from.valueCount) * (from.kind == 3 ? 1 : 4);
        to.values = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
        std::memcpy(to.values, from.values, bytes);
      }
    }
  }
  return info;
}

}  // namespace

bool Layer_LoadFromGameData(CRoom* room, const ChunkData& chunk, uint32_t listOffset) {
  if (room == nullptr || listOffset == 0) return true;
  Layer_InitPools();
  std::vector<uint32_t> layers;
  if (!ReadOffsets(chunk, listOffset, &layers)) return false;
  // All the room's ids are known before any layer is read, so that an id handed to a layer whose
  // stored id is taken is above every stored id of the room.
  for (uint32_t offset : layers) {
    if (offset == 0) return chunk.Fail("room layer list names no layer record");
    RecordReader r(chunk, offset);
    r.Text();
    const int32_t id = r.S32();
    if (!r.ok()) return r.Report();
    Layer_SetMaxLoadedId(id);
  }
  for (uint32_t offset : layers)
    if (!ReadLayer(chunk, offset, room)) return false;
  return true;
}

void Layer_CopyRoomLayers(CRoom* room, const CRoom* asset) {
  if (room == nullptr || asset == nullptr) return;
  Layer_DestroyAll(room);
  room->ClearEffectLayers();
  for (const CLayer* s = asset->m_layers.first; s != nullptr; s = s->next) {
    CLayer* layer = Layer_NewLayer();
    layer->id = s->id;
    layer->depth = s->depth;
    layer->xOffset = s->xOffset;
    layer->yOffset = s->yOffset;
    layer->hSpeed = s->hSpeed;
    layer->vSpeed = s->vSpeed;
    layer->visible = s->visible;
    layer->SetScript(&CLayer::beginScript, &s->beginScript);
    layer->SetScript(&CLayer::endScript, &s->endScript);
    layer->effectEnabled = s->effectEnabled;
    layer->effectToBeEnabled = s->effectToBeEnabled;
    layer->SetEffect(&s->effect);  // an effect instance is shared, not duplicated
    if (RValue_GetKind(&s->effect) == kKindStruct && s->effect.pObj != nullptr &&
        s->effect.pObj->m_kind == kObjEffectInstance)
      room->AddEffectLayer(layer->id);
    layer->shaderId = s->shaderId;
    if (s->effectInfo != nullptr) layer->effectInfo = CopyEffectInfo(s->effectInfo);
    layer->ownsName = s->ownsName;
    layer->name = s->ownsName ? CopyText(s->name) : s->name;
    // Appended in the asset's order.
    Layer_AppendToRoom(room, layer);
    // The load put each element at the front; inserting the copies the same way turns the list back
    // into placement order, so later-placed instances and sprites draw on top.
    for (const CLayerElement* e = s->elements.first; e != nullptr; e = e->next)
      if (CLayerElement* copy = CopyElement(e)) Layer_InsertElement(room, layer, copy, false);
  }
}

void Layer_RoomStart(CRoom* room) {
  if (room == nullptr || !GameData_Header().secondGeneration) return;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    for (CLayerElement* e = l->elements.first; e != nullptr;) {
      CLayerElement* next = e->next;  // building an instance element may drop another one
      Layer_BuildElementRuntime(room, l, e);
      e = next;
    }
  for (RoomInstanceList* list : {&room->m_Active, &room->m_Deactive})
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (!(i->m_Instflags & kInstOnLayer)) Layer_AssignInstance(room, i);
  // Deactivated instances' elements go back to the end of their lists.
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next) {
    int32_t left = l->elements.count;
    for (CLayerElement* e = l->elements.last; e != nullptr && left > 0; --left) {
      CLayerElement* prev = e->prev;
      if (e->type == eLayerElementType_Instance) {
        CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        if (i != nullptr && (i->m_Instflags & kInstDeactivated)) Layer_MoveElementToEnd(l, e);
      }
      e = prev;
    }
  }
}

void Layer_RoomEnd(CRoom* room) {
  if (room == nullptr) return;
  for (CLayer* l = room->m_layers.first; l != nullptr; l = l->next)
    for (CLayerElement* e = l->elements.first; e != nullptr; e = e->next) Layer_FreeElementRuntime(room, e);
  Layer_FreeScriptRunner();
}

// ---- saved games ----

namespace {

void Put(IBuffer* b, int32_t type, double d) { b->WriteNumber(type, d); }
int32_t GetInt(IBuffer* b) { return b->ReadInt32Value(); }
double Get(IBuffer* b, int32_t type) {
  const double d = b->ReadNumber(type);
  return std::isnan(d) ? 0 : d;
}
float GetFloat(IBuffer* b) { return float(Get(b, eBuffer_F32)); }

int32_t ScriptWord(const RValue& v) {
  const uint32_t kind = RValue_GetKind(&v);
  if (kind == kKindStruct) return -1;  // methods are not saved
  if (kind == kKindNumber) return Real_TruncToInt32(v.val);
  if (kind == kKindInt32 || kind == kKindBool) return v.v32;
  if (kind == kKindInt64) return int32_t(v.v64);
  return -1;
}

template <class Fn>
void ForKind(const CLayer* layer, LayerElementType type, Fn&& fn) {
  for (const CLayerElement* e = layer->elements.first; e != nullptr; e = e->next)
    if (e->type == type) fn(e);
}

int32_t CountKind(const CLayer* layer, LayerElementType type) {
  int32_t n = 0;
  ForKind(layer, type, [&](const CLayerElement*) { ++n; });
  return n;
}

// Bytes of the fixed parts of a saved layer, of a saved element of each kind (the tilemap without
// its name and cells), checked before anything is built from a count.
constexpr int64_t kSavedBackgroundBytes = 13 * 4;
constexpr int64_t kSavedTilemapBytes = 7 * 4;  // without name, cells and mask
constexpr int64_t kSavedSpriteBytes = 10 * 4;
constexpr int64_t kSavedTileBytes = 13 * 4;

bool Fits(IBuffer* b, int64_t count, int64_t bytes) {
  return count >= 0 && count * bytes <= int64_t(b->m_UsedSize) - b->m_Position;
}

int32_t ReadCount(IBuffer* b, bool* ok) {
  if (!*ok || !b->SkipBytes(4)) {
    *ok = false;
    return 0;
  }
  b->m_Position -= 4;
  return b->ReadInt32Value();
}

}  // namespace

void Layer_Serialise(const CLayer* layer, IBuffer* b) {
  Put(b, eBuffer_S32, layer->id);
  // A layer without a name is written as the one-character text 0x04.
  b->WriteString(layer->name != nullptr ? layer->name : "\x04");
  Put(b, eBuffer_S32, layer->depth);
  for (float f : {layer->xOffset, layer->yOffset, layer->hSpeed, layer->vSpeed}) Put(b, eBuffer_F32, f);
  Put(b, eBuffer_S32, layer->visible);
  Put(b, eBuffer_S32, layer->dynamic);
  Put(b, eBuffer_S32, ScriptWord(layer->beginScript));
  Put(b, eBuffer_S32, ScriptWord(layer->endScript));
  Put(b, eBuffer_S32, RValue_GetKind(&layer->effect) == kKindUndefined ? -1 : ScriptWord(layer->effect));
  Put(b, eBuffer_S32, layer->shaderId);

  Put(b, eBuffer_S32, CountKind(layer, eLayerElementType_Background));
  ForKind(layer, eLayerElementType_Background, [&](const CLayerElement* e) {
    static const LayerBackground kNone{};
    const auto* be = static_cast<const CLayerBackgroundElement*>(e);
    const LayerBackground& g = be->background != nullptr ? *be->background : kNone;
    for (int32_t v : {int32_t(g.visible), int32_t(g.foreground), g.spriteIndex, int32_t(g.hTiled), int32_t(g.vTiled)})
      Put(b, eBuffer_S32, v);
    Put(b, eBuffer_F32, g.xScale);
    Put(b, eBuffer_F32, g.yScale);
    Put(b, eBuffer_S32, g.stretch);
    Put(b, eBuffer_S32, g.blend);
    for (float f : {g.alpha, g.imageIndex, g.imageSpeed}) Put(b, eBuffer_F32, f);
    Put(b, eBuffer_S32, g.speedType);
  });
  Put(b, eBuffer_S32, CountKind(layer, eLayerElementType_Tilemap));
  ForKind(layer, eLayerElementType_Tilemap, [&](const CLayerElement* e) {
    const auto* t = static_cast<const CLayerTilemapElement*>(e);
    Put(b, eBuffer_S32, t->tilesetIndex);
    b->WriteString(t->name != nullptr ? t->name : "");
    Put(b, eBuffer_F32, t->x);
    Put(b, eBuffer_F32, t->y);
    Put(b, eBuffer_S32, t->width);
    Put(b, eBuffer_S32, t->height);
    Put(b, eBuffer_F32, t->frame);
    const size_t n = t->cells != nullptr ? size_t(t->width) * size_t(t->height) : 0;
    for (size_t k = 0; k < size_t(t->width) * size_t(t->height); ++k) Put(b, eBuffer_U32, k < n ? t->cells[k] : 0);
    Put(b, eBuffer_U32, t->mask);
  });
  Put(b, eBuffer_S32, CountKind(layer, eLayerElementType_Sprite));
  ForKind(layer, eLayerElementType_Sprite, [&](const CLayerElement* e) {
    const auto* s = static_cast<const CLayerSpriteElement*>(e);
    Put(b, eBuffer_S32, s->spriteIndex);
    Put(b, eBuffer_F32, s->imageSpeed);
    Put(b, eBuffer_S32, s->speedType);
    for (float f : {s->xScale, s->yScale, s->angle}) Put(b, eBuffer_F32, f);
    Put(b, eBuffer_U32, uint32_t(s->blend));
    for (float f : {s->alpha, s->x, s->y}) Put(b, eBuffer_F32, f);
  });
  Put(b, eBuffer_S32, CountKind(layer, eLayerElementType_Tile));
  ForKind(layer, eLayerElementType_Tile, [&](const CLayerElement* e) {
    const auto* t = static_cast<const CLayerTileElement*>(e);
    Put(b, eBuffer_S32, t->visible);
    Put(b, eBuffer_S32, t->spriteIndex);
    Put(b, eBuffer_F32, t->x);
    Put(b, eBuffer_F32, t->y);
    Put(b, eBuffer_S32, t->width);
    Put(b, eBuffer_S32, t->height);
    for (float f : {t->xScale, t->yScale, t->unused}) Put(b, eBuffer_F32, f);
    Put(b, eBuffer_U32, uint32_t(t->blend));
    Put(b, eBuffer_F32, t->alpha);
    Put(b, eBuffer_S32, t->left);
    Put(b, eBuffer_S32, t->top);
  });
}

bool Layer_CheckSaved(IBuffer* b) {
  bool ok = true;  // ReadCount below reads a count after checking that its four bytes are there
  if (!b->SkipBytes(4) || !b->SkipText() || !b->SkipBytes(11 * 4)) return false;
  const int32_t backgrounds = ReadCount(b, &ok);
  if (!ok || !Fits(b, backgrounds, kSavedBackgroundBytes) || !b->SkipBytes(int64_t(backgrounds) * kSavedBackgroundBytes))
    return false;
  const int32_t tilemaps = ReadCount(b, &ok);
  if (!ok || !Fits(b, tilemaps, kSavedTilemapBytes)) return false;
  for (int32_t k = 0; k < tilemaps; ++k) {
    if (!b->SkipBytes(4) || !b->SkipText() || !b->SkipBytes(8)) return false;
    const int32_t w = ReadCount(b, &ok);
    const int32_t h = ReadCount(b, &ok);
    // The saved size must fit in the bytes that remain: the frame, the cells and the mask.
    if (!ok || w < 0 || h < 0 || !b->SkipBytes(4) || !Fits(b, int64_t(w) * int64_t(h) + 1, 4) ||
        !b->SkipBytes((int64_t(w) * int64_t(h) + 1) * 4))
      return false;
  }
  const int32_t sprites = ReadCount(b, &ok);
  if (!ok || !Fits(b, sprites, kSavedSpriteBytes) || !b->SkipBytes(int64_t(sprites) * kSavedSpriteBytes)) return false;
  const int32_t tiles = ReadCount(b, &ok);
  return ok && Fits(b, tiles, kSavedTileBytes) && b->SkipBytes(int64_t(tiles) * kSavedTileBytes);
}

CLayer* Layer_Deserialise(CRoom* room, IBuffer* b, bool buildRuntime) {
  Layer_InitPools();
  CLayer* layer = Layer_NewLayer();
  layer->id = GetInt(b);
  char* name = b->ReadString();  // ours to keep
  layer->name = name != nullptr ? name : CopyText("\x04");
  layer->ownsName = true;
  layer->depth = GetInt(b);
  for (float* f : {&layer->xOffset, &layer->yOffset, &layer->hSpeed, &layer->vSpeed}) *f = GetFloat(b);
  layer->visible = GetInt(b) != 0;
  layer->dynamic = GetInt(b) != 0;
  RValue_AssignReal(&layer->beginScript, GetInt(b));
  RValue_AssignReal(&layer->endScript, GetInt(b));
  const int32_t effect = GetInt(b);
  if (effect != -1) RValue_InitInt32(&layer->effect, effect);
  layer->shaderId = GetInt(b);
  // Restored ids raise the id counter, so that layers made afterwards never take one of them.
  Layer_SetMaxLoadedId(layer->id);
  if (room != nullptr) Layer_LinkIntoRoom(room, layer);
  auto add = [&](CLayerElement* e) {
    if (room == nullptr) {
      Layer_FreeElementRecord(e);
      return;
    }
    e->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, e, false);
    if (buildRuntime) Layer_BuildElementRuntime(room, layer, e);
  };
  const int32_t backgrounds = GetInt(b);
  for (int32_t k = 0; k < backgrounds; ++k) {
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
    e->name = layer->name;
    e->background = new LayerBackground();
    LayerBackground& g = *e->background;
    g.visible = GetInt(b) != 0;
    g.foreground = GetInt(b) != 0;
    g.spriteIndex = GetInt(b);
    g.hTiled = GetInt(b) != 0;
    g.vTiled = GetInt(b) != 0;
    g.xScale = GetFloat(b);
    g.yScale = GetFloat(b);
    g.stretch = GetInt(b) != 0;
    g.blend = GetInt(b);
    for (float* f : {&g.alpha, &g.imageIndex, &g.imageSpeed}) *f = GetFloat(b);
    g.speedType = GetInt(b);
    add(e);
  }
  const int32_t tilemaps = GetInt(b);
  for (int32_t k = 0; k < tilemaps; ++k) {
    auto* t = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
    t->tilesetIndex = GetInt(b);
    MemoryManager::Free(b->ReadString());  // the layer's name again
    t->name = layer->name;
    t->x = GetFloat(b);
    t->y = GetFloat(b);
    const int32_t w = GetInt(b), h = GetInt(b);
    t->frame = GetFloat(b);
    t->width = w;
    t->height = h;
    const size_t n = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
    if (n > 0) t->cells = static_cast<uint32_t*>(MemoryManager::Alloc(n * 4, __FILE__, __LINE__, true));
    for (size_t c = 0; c < n; ++c) t->cells[c] = uint32_t(Get(b, eBuffer_U32));
    t->mask = uint32_t(Get(b, eBuffer_U32));
    add(t);
  }
  const int32_t sprites = GetInt(b);
  for (int32_t k = 0; k < sprites; ++k) {
    auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
    s->spriteIndex = GetInt(b);
    s->imageSpeed = GetFloat(b);
    s->speedType = GetInt(b);
    for (float* f : {&s->xScale, &s->yScale, &s->angle}) *f = GetFloat(b);
    s->blend = int32_t(uint32_t(Get(b, eBuffer_U32)));
    for (float* f : {&s->alpha, &s->x, &s->y}) *f = GetFloat(b);
    add(s);
  }
  const int32_t tiles = GetInt(b);
  for (int32_t k = 0; k < tiles; ++k) {
    auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(eLayerElementType_Tile));
    t->visible = GetInt(b) != 0;
    t->spriteIndex = GetInt(b);
    t->x = GetFloat(b);
    t->y = GetFloat(b);
    t->width = GetInt(b);
    t->height = GetInt(b);
    for (float* f : {&t->xScale, &t->yScale, &t->unused}) *f = GetFloat(b);
    t->blend = int32_t(uint32_t(Get(b, eBuffer_U32)));
    t->alpha = GetFloat(b);
    t->left = GetInt(b);
    t->top = GetInt(b);
    add(t);
  }
  if (room == nullptr) {
    Layer_FreeLayerRecord(layer);
    return nullptr;
  }
  return layer;
}
