// Room_Draw: one frame of the current room and the drawing of every layer element kind.
#include "room/Room_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/Script_Main.h"
#include "core/DebugMarks.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "draw/Background_Class.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room/Camera_Class.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Draw_Tile.h"
#include "room/Effect_Manager.h"
#include "room/View_Port.h"

bool g_LayerForceDepth = false;
float g_LayerForcedDepth = 0;

namespace {

// A tileset of the backgrounds table (false for a background without tiles, or none).
bool GameTileset(int32_t index, TilesetDrawInfo* out) {
  const CBackground* b = Background_Data(index);
  if (b == nullptr || b->tileWidth <= 0 || b->tileHeight <= 0) return false;
  out->tileWidth = b->tileWidth;
  out->tileHeight = b->tileHeight;
  out->hSeparator = b->tileSeparatorX;
  out->vSeparator = b->tileSeparatorY;
  out->columns = b->tileColumns;
  out->framesPerTile = b->framesPerTile > 0 ? b->framesPerTile : 1;
  out->tileCount = b->tileCount;
  out->frameTable = nullptr;
  out->background = b->frames != nullptr ? b : nullptr;
  out->frameLengthMicros = b->frameLength;
  out->page = b->pageEntry;
  out->textureId = b->pageEntry == nullptr ? b->ownTexture : -1;
  return true;
}
void GameTilesetPart(const TilesetDrawInfo& t, float left, float top, float width, float height, float x, float y,
                     float xScale, float yScale, float angle, uint32_t colour, float alpha) {
  if (t.background != nullptr)
    const_cast<CBackground*>(t.background)
        ->DrawGeneral(left, top, width, height, x, y, xScale, yScale, angle, colour, colour, colour, colour, alpha);
}
void NoParticles(int32_t, float, float, float, float, float, int32_t, float) {}
void NoSequence(const DrawViewRect&, CLayer*, CLayerSequenceElement*) {}
void NoWindow(int32_t* w, int32_t* h) { *w = *h = 0; }
uint32_t BlackWindow() { return 0xFF000000u; }
void NoFlush() {}
void NoMouse(int32_t* x, int32_t* y) { *x = *y = 0; }
constexpr RoomDrawNeighbours kDrawDefaults = {GameTileset, GameTilesetPart, NoParticles, NoSequence,
                                              NoWindow,    BlackWindow,     NoFlush,   NoMouse};

// The layer-script runner: a hidden instance (id 0, the internal object, in no object list) that
// runs layer scripts given as script indexes; made on first need, freed at room end.
CInstance* g_scriptRunner = nullptr;

// Instance flags: drawn when visible and neither removed, deactivated nor marked for destruction.
constexpr uint32_t kDrawMask = kInstRemoved | kInstDeactivated | kInstVisible | kInstMarkedForDestroy;
bool Drawable(const CInstance* i) { return (i->m_Instflags & kDrawMask) == kInstVisible; }

bool ObjectHasEvent(int32_t objectIndex, int32_t type, int32_t number) {
  const EventObjectList list = Event_GetList(type, number);
  return std::binary_search(list.items, list.items + list.count, objectIndex);
}

void Flush() { g_RoomDrawNeighbours.flushPendingLists(); }

void SetLayerDepth(const CLayer* layer) { SetCurrentDepth(g_LayerForceDepth ? g_LayerForcedDepth : float(layer->depth)); }

uint32_t WindowColour() { return g_RoomDrawNeighbours.windowColour(); }

// The steps before and after a layer's elements: its effect's "layer_begin", its shader and begin
// script; its end script, shader reset and its effect's "layer_end".
bool EffectApplies(const CLayer* layer) { return layer->effectEnabled && EffectInstance_IsValue(&layer->effect); }
// The layer's shader (layer_shader) is set as shader_set sets it, an id that names no shader
// reporting as shader_set does, and reset after the end script.
void LayerBegin(const CLayer* layer, int32_t type = kEventDraw, int32_t number = 0) {
  if (EffectApplies(layer)) EffectsManager::CallLayerEffect(layer, "layer_begin", type, number);
  if (layer->shaderId != -1) Shader_SetDirect(layer->shaderId);
  Layer_RunScript(layer->id, layer->beginScript, kEventDraw, 0);
}
void LayerEnd(const CLayer* layer, int32_t type = kEventDraw, int32_t number = 0) {
  Layer_RunScript(layer->id, layer->endScript, kEventDraw, 0);
  if (layer->shaderId != -1) Shader_ResetDirect();
  if (EffectApplies(layer)) EffectsManager::CallLayerEffect(layer, "layer_end", type, number);
}

bool MissesView(const DrawViewRect& v, float x, float y, float right, float bottom) {
  return !(v.right >= std::min(x, right) && v.bottom >= std::min(y, bottom) && std::max(x, right) >= v.left &&
           std::max(y, bottom) >= v.top);
}

void DrawTileLike(const DrawViewRect& rect, const CLayer* layer, int32_t sprite, float x, float y, int32_t left,
                  int32_t top, int32_t width, int32_t height, float xs, float ys, int32_t blend, float alpha) {
  CSprite* s = Sprite_Data(sprite);
  if (s == nullptr || MissesView(rect, x, y, x + float(width) * xs, y + float(height) * ys)) return;
  s->DrawPart(0, float(left), float(top), float(width), float(height), layer->xOffset + x, layer->yOffset + y, xs, ys,
              uint32_t(blend), alpha);
}

struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(ColourVertex) == kVertexFormatColour);

// Covers the view rectangle (the whole target of an unrotated view) with one colour.
void FillView(const DrawViewRect& r, uint32_t colour) {
  auto* v = static_cast<ColourVertex*>(VertexBuilder_AllocVerts(kPrTriangleList, GR_WhiteTexture, kVertexFormatColour, 6));
  if (v == nullptr) return;
  const float z = GR_GetCurrentDepth();
  v[0] = {r.left, r.top, z, colour};
  v[1] = {r.right, r.top, z, colour};
  v[2] = {r.left, r.bottom, z, colour};
  v[3] = {r.left, r.bottom, z, colour};
  v[4] = {r.right, r.top, z, colour};
  v[5] = {r.right, r.bottom, z, colour};
  VertexBuilder_Flush();
}

void SetViewRect(const DrawViewRect& r) { g_CullRect = {r.left, r.top, r.right, r.bottom}; }

void DrawBackground(const DrawViewRect& rect, const CLayer* layer, const CLayerBackgroundElement* e) {
  const LayerBackground* b = e->background;
  if (b == nullptr || !b->visible) return;
  CSprite* s = Sprite_Data(b->spriteIndex);
  if (s == nullptr) {
    // No sprite: the colour fills the whole target.
    const int32_t a = std::clamp(int32_t(b->alpha * 255.0f), 0, 255);
    FillView(rect, uint32_t(b->blend & 0xFFFFFF) | (uint32_t(a) << 24));
    return;
  }
  if (s->HasNineSlice()) {
    Code_ReportError("Background can't draw sprites that have nine-slice drawing enabled\n");
    return;
  }
  float xs = b->xScale, ys = b->yScale;
  if (b->stretch && Run_Room != nullptr) {
    xs = float(Run_Room->m_width) / float(s->width);
    ys = float(Run_Room->m_height) / float(s->height);
  }
  const int32_t ox = s->xOrigin, oy = s->yOrigin;
  s->xOrigin = s->yOrigin = 0;
  s->DrawTiled(int32_t(b->imageIndex), layer->xOffset, layer->yOffset, xs, ys, b->hTiled, b->vTiled, rect.left, rect.top,
               rect.right - rect.left, rect.bottom - rect.top, uint32_t(b->blend), b->alpha);
  s->xOrigin = ox;
  s->yOrigin = oy;
}

// False when the walk of the layer ends (a deactivated instance).
bool DrawInstanceElement(const CLayerInstanceElement* e) {
  CInstance* i = e->instance;
  if (i == nullptr) return true;
  if (i->m_Instflags & kInstDeactivated) return false;
  if (!Drawable(i) || (i->m_Instflags & (kInstOwnedBySequence | kInstDrawnBySequence)) ==
                          (kInstOwnedBySequence | kInstDrawnBySequence))
    return true;
  if (ObjectHasEvent(i->i_objectindex, kEventDraw, kDrawNormal)) {
    g_DrawingInstance = i;
    Event_Perform(i, i, kEventDraw, kDrawNormal);
    g_DrawingInstance = nullptr;
  } else if (CSprite* s = Sprite_Data(i->i_spriteindex)) {
    if (i->m_Instflags & kInstUntransformed) s->DrawForInstanceSimple(i);
    else s->DrawForInstance(i);
  }
  return true;
}

void DrawElements(const DrawViewRect& rect, CLayer* layer) {
  for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
    switch (e->type) {
      case eLayerElementType_Background:
        DrawBackground(rect, layer, static_cast<CLayerBackgroundElement*>(e));
        break;
      case eLayerElementType_Instance:
        if (!DrawInstanceElement(static_cast<CLayerInstanceElement*>(e))) return;
        break;
      case eLayerElementType_OldTilemap: {
        auto* t = static_cast<CLayerOldTilemapElement*>(e);
        for (OldTileBlock* b = t->firstBlock; b != nullptr; b = b->next)
          for (int32_t k = 0; k < b->used; ++k) {
            const LegacyTile& tile = b->tiles[k];
            if (tile.visible)
              DrawTileLike(rect, layer, tile.backgroundIndex, tile.x, tile.y, tile.left, tile.top, tile.width,
                           tile.height, tile.xScale, tile.yScale, tile.blend, tile.alpha);
          }
        break;
      }
      case eLayerElementType_Sprite: {
        auto* s = static_cast<CLayerSpriteElement*>(e);
        if (CSprite* sprite = Sprite_Data(s->spriteIndex))
          sprite->DrawExt(s->imageIndex, s->x + layer->xOffset, s->y + layer->yOffset, s->xScale, s->yScale, s->angle,
                          uint32_t(s->blend), s->alpha);
        break;
      }
      case eLayerElementType_Tilemap:
        Draw_LayerTilemap(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
        break;
      case eLayerElementType_ParticleSystem: {
        auto* p = static_cast<CLayerParticleElement*>(e);
        if (p->systemId >= 0)
          g_RoomDrawNeighbours.drawParticleSystem(p->systemId, p->x, p->y, p->xScale, p->yScale, p->angle, p->blend,
                                                  p->alpha);
        break;
      }
      case eLayerElementType_Tile: {
        auto* t = static_cast<CLayerTileElement*>(e);
        if (t->visible)
          DrawTileLike(rect, layer, t->spriteIndex, t->x, t->y, t->left, t->top, t->width, t->height, t->xScale,
                       t->yScale, t->blend, t->alpha);
        break;
      }
      case eLayerElementType_Sequence:
        g_RoomDrawNeighbours.drawSequence(rect, layer, static_cast<CLayerSequenceElement*>(e));
        break;
      default:
        break;
    }
  }
}

// Tiles a batch holds at most: the builder's batch hint in vertices, six per tile.
constexpr int32_t kTilesPerBatch = int32_t(kBatchHintVertices / 6);

// The frame-table entry of a cell (0: nothing drawn). A masked index not below the tile count or a
// frame outside the frames per tile draws nothing.
int32_t TileOf(const TilesetDrawInfo& t, const CLayerTilemapElement* map, uint32_t cell) {
  const uint32_t c = cell & map->mask & g_TileGlobalMask;
  const uint32_t index = c & kTileIndexMask;
  if (index == 0 || int64_t(index) >= t.tileCount || (t.frameTable == nullptr && t.background == nullptr)) return 0;
  const int32_t frame = int32_t(map->frame);
  if (frame < 0 || frame >= t.framesPerTile) return 0;
  const int64_t entry = int64_t(index) * t.framesPerTile + frame;
  return t.frameTable != nullptr ? t.frameTable[entry] : int32_t(t.background->Frame(entry));
}

void DrawTilemapSlow(const TilesetDrawInfo& t, const CLayerTilemapElement* map, float ox, float oy) {
  const TPageEntry& p = *t.page;
  if (p.oWidth <= 0 || p.oHeight <= 0) return;
  const float rx = float(p.cropWidth) / float(p.oWidth), ry = float(p.cropHeight) / float(p.oHeight);
  if (rx <= 0 || ry <= 0) return;
  for (int32_t row = 0; row < map->height; ++row)
    for (int32_t col = 0; col < map->width; ++col) {
      const uint32_t cell = map->cells[size_t(row) * size_t(map->width) + size_t(col)];
      const int32_t tile = TileOf(t, map, cell);
      if (tile == 0) continue;
      const int32_t tc = tile % t.columns, tr = tile / t.columns;
      const int32_t mirror = (cell & kTileMirror) ? 1 : 0, flip = (cell & kTileFlip) ? 1 : 0;
      const bool rotate = (cell & kTileRotate) != 0;
      const float left = (2 * t.hSeparator * rx + t.tileWidth * rx) * tc + t.hSeparator * rx;
      const float top = (2 * t.vSeparator * ry + t.tileHeight * ry) * tr + t.vSeparator * ry;
      const float dx = rotate ? float((1 - flip) * t.tileHeight) : float(mirror * t.tileWidth);
      const float dy = rotate ? float(mirror * t.tileWidth) : float(flip * t.tileHeight);
      g_RoomDrawNeighbours.drawTilesetPart(t, left, top, t.tileWidth * rx, t.tileHeight * ry,
                                           ox + float(col * t.tileWidth) + dx, oy + float(row * t.tileHeight) + dy,
                                           float(1 - 2 * mirror) / rx, float(1 - 2 * flip) / ry, rotate ? -90.0f : 0.0f,
                                           0xFFFFFFFF, 1.0f);
    }
}

}  // namespace

RoomDrawNeighbours g_RoomDrawNeighbours = kDrawDefaults;
const RoomDrawNeighbours& RoomDrawNeighbours_Defaults() { return kDrawDefaults; }

void Draw_LayerTilemap(const DrawViewRect& rect, const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                       float z) {
  TilesetDrawInfo t;
  if (map == nullptr || map->cells == nullptr || !g_RoomDrawNeighbours.tileset(map->tilesetIndex, &t)) return;
  // A tile size of 0 or no columns draws nothing (the culling divides by the tile size).
  if (t.tileWidth <= 0 || t.tileHeight <= 0 || t.columns <= 0 || t.framesPerTile <= 0) return;
  const float ox = layer != nullptr ? map->x + layer->xOffset : x;
  const float oy = layer != nullptr ? map->y + layer->yOffset : y;
  const float depth = layer != nullptr ? GR_GetCurrentDepth() : z;
  TileTexels tex;
  if (!Tile_Texels(t, &tex)) {
    DrawTilemapSlow(t, map, ox, oy);
    return;
  }
  if (tex.texture == nullptr) return;
  // Culled with the origin in whole pixels, drawn at the exact origin.
  const float cx = std::trunc(ox), cy = std::trunc(oy);
  const int32_t rowFirst = std::max(0, int32_t((rect.top - cy) / float(t.tileHeight)));
  const int32_t rowEnd = std::min(map->height, int32_t((rect.bottom - cy + float(t.tileHeight)) / float(t.tileHeight)));
  const int32_t colFirst = std::max(0, int32_t((rect.left - cx) / float(t.tileWidth)));
  const int32_t colEnd = std::min(map->width, int32_t((rect.right - cx + float(t.tileWidth)) / float(t.tileWidth)));
  if (rowFirst >= rowEnd || colFirst >= colEnd) return;
  int64_t left = int64_t(rowEnd - rowFirst) * int64_t(colEnd - colFirst);
  TileVertex* v = nullptr;
  int32_t room = 0;  // tiles still free in the current allocation
  for (int32_t row = rowFirst; row < rowEnd; ++row)
    for (int32_t col = colFirst; col < colEnd; ++col, --left) {
      const uint32_t cell = map->cells[size_t(row) * size_t(map->width) + size_t(col)];
      const int32_t tile = TileOf(t, map, cell);
      if (tile == 0) continue;
      if (room == 0) {
        room = int32_t(std::min<int64_t>(left, kTilesPerBatch));
        v = static_cast<TileVertex*>(VertexBuilder_AllocVerts(kPrTriangleList, tex.texture, kVertexFormatTextured, room * 6));
        if (v == nullptr) return;
      }
      Tile_WriteQuad(v, t, tex, tile, cell, ox + float(col * t.tileWidth), oy + float(row * t.tileHeight), depth,
                     0xFFFFFFFFu);
      v += 6;
      --room;
    }
  if (room > 0) VertexBuilder_DropVerts(room * 6);
}

void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t number) {
  const ErrorContext saved = g_ErrorContext;
  g_ErrorContext.objectIndex = layerId;
  g_ErrorContext.eventType = type;
  g_ErrorContext.eventSubtype = number;
  RValue result;
  RValue_InitUndefined(&result);
  const TdObjectBase* object = RValue_AsObject(&script);
  if (object != nullptr && object->IsMethod()) {
    Code_CallMethodValueAsSelf(g_CM.ScriptRunner(), &result, &script, 0, nullptr);
  } else {
    const int32_t index = RValue_GetKind(&script) == kKindNumber ? Real_TruncToInt32(script.val)
                          : RValue_GetKind(&script) == kKindInt32 ? script.v32
                                                                  : -1;
    if (index >= 0) {
      if (g_scriptRunner == nullptr) {
        g_scriptRunner = new CInstance(0, 0, 0, Object_InternalIndex(), false);
        GCObjectContainer::Add(g_scriptRunner);
      }
      g_scriptRunner->m_Instflags |= kInstOnLayer;
      g_scriptRunner->m_layerId = layerId;
      const ScriptArguments none{0, nullptr};
      Script_Execute(index, g_scriptRunner, g_scriptRunner, 0, &result, &none);
      g_scriptRunner->m_Instflags &= ~kInstOnLayer;
      g_scriptRunner->m_layerId = -1;
    }
  }
  RValue_FreeIfManaged(&result);
  g_ErrorContext.objectIndex = saved.objectIndex;
  g_ErrorContext.eventType = saved.eventType;
  g_ErrorContext.eventSubtype = saved.eventSubtype;
}

void Layer_FreeScriptRunner() {
  if (g_scriptRunner == nullptr) return;
  GCObjectContainer::Remove(g_scriptRunner);
  // It was never in its object's instance lists: the collector's release has nothing to unlink
  // there, and must not reach an object table freed before it runs.
  g_scriptRunner->m_pObject = nullptr;
  // Freed now without the collector, also out of the generations' sets that may still hold it.
  if (!GC_IsEnabled()) Room_FreeInstanceNow(g_scriptRunner);
  g_scriptRunner = nullptr;
}

namespace {

// The pass over the layers: begin steps, the leading instance elements, end steps.
bool EventPass(const DrawViewRect&, int32_t type, int32_t number, bool setDepth, bool clearFirst) {
  CRoom* room = Run_Room;
  if (room == nullptr) return false;
  bool cleared = false;
  auto run = [&](CInstance* i) {
    if (!Drawable(i) || !ObjectHasEvent(i->i_objectindex, type, number)) return;
    if (clearFirst && !cleared) {
      Draw_Clear(WindowColour());
      cleared = true;
    }
    Event_Perform(i, i, type, number);
  };
  // Shortcut: one object with the event and one live instance of it visits only that instance's
  // layer (the common case of a HUD object).
  if (g_scriptRunner == nullptr) {
    const EventObjectList list = Event_GetList(type, number);
    int32_t live = 0;
    CInstance* only = nullptr;
    bool single = true;
    for (int32_t k = 0; k < list.count; ++k) {
      CObjectDef* o = Object_Get(list.items[k]);
      SLinkedListNode* first = o != nullptr ? o->m_exactInstances.first : nullptr;
      if (first == nullptr) continue;
      CInstance* i = first->item;
      if (i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)) continue;
      ++live;
      only = i;
      single = first->next == nullptr;
    }
    if (live == 0) return false;
    if (live == 1 && list.count == 1 && single) {
      CLayer* layer = Layer_Find(room, only->m_layerId);
      if (layer == nullptr || !layer->visible) return false;
      LayerBegin(layer, type, number);
      if (Drawable(only) && ObjectHasEvent(only->i_objectindex, type, number)) {
        if (setDepth) SetLayerDepth(layer);
        run(only);
      }
      LayerEnd(layer, type, number);
      return cleared;
    }
  }
  for (CLayer* layer = room->m_layers.last; layer != nullptr; layer = layer->prev) {
    if (!layer->visible) continue;
    LayerBegin(layer, type, number);
    if (setDepth) SetLayerDepth(layer);
    for (CLayerElement* e = layer->elements.first; e != nullptr && e->type == eLayerElementType_Instance; e = e->next) {
      CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      if (i == nullptr) continue;
      if (i->m_Instflags & kInstDeactivated) break;
      run(i);
    }
    LayerEnd(layer, type, number);
  }
  return cleared;
}

}  // namespace

void Draw_EventPassByLayer(const DrawViewRect& rect, int32_t type, int32_t number) {
  SetViewRect(rect);
  EventPass(rect, type, number, true, false);
}

bool Draw_PreDrawPass(const DrawViewRect& rect, int32_t type, int32_t number, bool clearFirst) {
  SetViewRect(rect);
  return EventPass(rect, type, number, false, clearFirst);
}

void Draw_Layers(const DrawViewRect& rect) {
  CRoom* room = Run_Room;
  if (room != nullptr)
    for (CLayer* layer = room->m_layers.last; layer != nullptr; layer = layer->prev) {
      if (!layer->visible) continue;
      SetLayerDepth(layer);
      LayerBegin(layer);
      DrawElements(rect, layer);
      LayerEnd(layer);
    }
  VertexBuilder_Flush();
}

void DrawTheRoom(const DrawViewRect& rect) {
  const ProfilerPhaseMark mark(kPhaseDrawTheRoom);
  CRoom* room = Run_Room;
  SetViewRect(rect);
  uint32_t flags = 0;
  uint32_t colour = 0;
  if (room->m_clearDisplay) flags |= Graphics::kClearDepthStencil;
  if (room->m_showColour) {
    flags |= Graphics::kClearColour;
    colour = uint32_t(room->m_colour) | 0xFF000000u;
  }
  if (flags != 0) {
    VertexBuilder_Flush();
    // The debug overlay shows the frame's clear time.
    const int64_t before = Timing_GetMicroseconds();
    Graphics::Clear(colour, 1.0f, 0, flags | 6);
    DebugOverlay_ClearTime += Timing_GetMicroseconds() - before;
  }
  Draw_EventPassByLayer(rect, kEventDraw, kDrawBegin);
  Flush();
  Draw_Layers(rect);
  Flush();
  Draw_EventPassByLayer(rect, kEventDraw, kDrawEnd);
  Flush();
}

namespace {

// While the views draw into the application surface: the view that a surface stack popping back to
// the application surface gives back.
bool g_drawingAppSurface = false;
DrawViewRect g_currentView{};
float g_currentAngle = 0;

void SetRoomView(const DrawViewRect& r, float angle) {
  g_currentView = r;
  g_currentAngle = angle;
  GR_SetView(r.left, r.top, r.right - r.left, r.bottom - r.top, angle);
}

void BeginGui(int32_t w, int32_t h, DrawViewRect* visible) {
  const GuiTransform t = Draw_BuildGUITransform(w, h);
  std::copy(t.inverse, t.inverse + 16, g_AppSurface.inverseGui);
  GR_SetViewport(0, 0, w, h);
  // The window-centred projection (y down) with the GUI transform as the view: a GUI point lands
  // where the transform puts it in the window.
  float projection[16], upright[16];
  Matrix_BuildOrtho(projection, float(w), -float(h), 1, 32000);
  GR_SetMatrices(nullptr, t.matrix, projection);
  // The view record (the culling rectangle, and the view a surface target gives back) is derived
  // with y pointing up, as for any view set from matrices.
  Matrix_BuildOrtho(upright, float(w), float(h), 1, 32000);
  GR_SetViewFromMatrices(t.matrix, upright, nullptr, nullptr);
  *visible = {t.left, t.top, t.right, t.bottom};
}

}  // namespace

bool Room_DrawingApplicationSurface() { return g_drawingAppSurface; }

void Room_ApplyGuiTransform() {
  int32_t w = 0, h = 0;
  g_RoomDrawNeighbours.windowSize(&w, &h);
  DrawViewRect visible{};
  BeginGui(w, h, &visible);
}
void Room_RestoreApplicationSurfaceView() { SetRoomView(g_currentView, g_currentAngle); }
bool Room_RestoreGuiView() {
  if (!g_AppSurface.drawingGui) return false;
  Room_ApplyGuiTransform();
  return true;
}

namespace {

// Pushes a view's own surface as the target when it exists (its camera made active first, so that
// the push keeps it) and sets the viewport to the whole surface; the surface stack's depth after
// the push, 0 when the view draws into its port.
int32_t ViewSurfaceBegin(const CView& view, bool cameras) {
  if (view.surfaceId < 0 || !GR_Surface_Exists(view.surfaceId)) return 0;
  VertexBuilder_Flush();
  if (cameras) g_CM.SetActiveCamera(view.cameraId);
  if (!GR_Surface_PushTarget(0, view.surfaceId)) return 0;
  GR_SetViewport(0, 0, GR_Surface_GetWidth(view.surfaceId), GR_Surface_GetHeight(view.surfaceId));
  return GR_Surface_StackCount();
}

// The cursor sprite at the mouse's window position, over everything, unculled.
void DrawCursor(int32_t windowWidth, int32_t windowHeight) {
  CSprite* sprite = Sprite_Data(g_RunnerGlobals.cursorSprite);
  if (sprite == nullptr) return;
  float view[16];
  Matrix_Identity(view);
  view[12] = -float(windowWidth) / 2;
  view[13] = -float(windowHeight) / 2;
  view[14] = 16000;
  GR_SetMatrix(kMatrixView, view);
  int32_t x = 0, y = 0;
  g_RoomDrawNeighbours.mouseWindowPosition(&x, &y);
  const uint8_t culling = g_CullingDisabled;
  g_CullingDisabled = 1;
  sprite->DrawExt(float(g_RunnerGlobals.cursorImage), float(x), float(y), 1, 1, 0, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  g_CullingDisabled = culling;
}

}  // namespace

void DrawRoom() {
  const ProfilerPhaseMark mark(kPhaseDrawRoom);
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  int32_t w = 0, h = 0;
  g_RoomDrawNeighbours.windowSize(&w, &h);
  const DrawViewRect window{0, 0, float(w), float(h)};
  const bool inUse = AppSurface_Upkeep(w, h);
  const bool cameras = GameData_Header().secondGeneration;
  GR_SetViewport(0, 0, w, h);
  if (cameras) Draw_SetView2D(0, 0, float(w), float(h), 0);
  else GR_SetView(0, 0, float(w), float(h), 0);
  g_ViewFrame.portScaleX = g_ViewFrame.portScaleY = 1;
  const bool cleared = Draw_PreDrawPass(window, kEventDraw, kDrawPre, room->m_clearDisplay);
  bool deferredClear = false;
  if (room->m_clearDisplay && !cleared) {
    if (inUse) deferredClear = true;
    else Draw_Clear(WindowColour());
  }
  const int32_t sw = inUse ? g_AppSurface.requestedWidth : w, sh = inUse ? g_AppSurface.requestedHeight : h;
  if (inUse) {
    GR_Surface_PushTarget(0, g_ApplicationSurface);
    g_drawingAppSurface = true;
  }
  View_UpdateAll(w, h, sw, sh, inUse, g_AppSurface.keepAspect);
  if (room->m_enableViews) {
    if (room->m_clearWindow) Draw_Clear(WindowColour());
    for (int32_t v = 0; v < kRoomViews; ++v) {
      const CView& view = room->m_views[v];
      if (!view.visible) continue;
      g_ViewCurrent = v;
      const float scaleX = g_ViewFrame.portScaleX, scaleY = g_ViewFrame.portScaleY;
      // A view with a surface of its own draws into the whole surface; the others into their ports.
      const int32_t viewStack = ViewSurfaceBegin(view, cameras);
      if (viewStack == 0)
        GR_SetViewport(int32_t(float(view.xport) * scaleX), int32_t(float(view.yport) * scaleY),
                       int32_t(float(view.wport) * scaleX), int32_t(float(view.hport) * scaleY));
      DrawViewRect rect{view.xview, view.yview, view.xview + view.wview, view.yview + view.hview};
      CCamera* camera = nullptr;
      if (cameras) {
        g_CM.SetActiveCamera(view.cameraId);
        camera = g_CM.m_activeCamera;
      }
      if (camera != nullptr) {
        camera->RunBeginScript();
        camera->Apply();
        rect = {camera->GetViewX(), camera->GetViewY(), camera->GetViewX() + camera->GetViewWidth(),
                camera->GetViewY() + camera->GetViewHeight()};
        g_currentView = rect;
        g_currentAngle = camera->GetViewAngle();
      } else {
        SetRoomView(rect, view.angle);
      }
      DrawTheRoom(rect);
      if (cameras) {
        g_CM.SetActiveCamera(view.cameraId);
        if (g_CM.m_activeCamera != nullptr) g_CM.m_activeCamera->RunEndScript();
        g_CM.m_activeCamera = nullptr;
      }
      // A target a script left set stays on the stack: the frame's check reports it.
      if (viewStack > 0 && GR_Surface_StackCount() == viewStack) GR_Surface_PopTarget();
      g_ViewFrame.portScaleX = scaleX;
      g_ViewFrame.portScaleY = scaleY;
    }
    g_ViewCurrent = 0;
    VertexBuilder_Flush();
  } else {
    g_ViewCurrent = 0;
    VertexBuilder_Flush();
    GR_SetViewport(0, 0, sw, sh);
    const DrawViewRect rect{0, 0, float(room->m_width), float(room->m_height)};
    if (cameras) {
      Draw_SetView2D(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0);
      g_currentView = rect;
      g_currentAngle = 0;
      // The begin script may move the camera: it is applied after it.
      if (CCamera* camera = g_CM.m_activeCamera) {
        camera->RunBeginScript();
        camera->Apply();
      }
      DrawTheRoom(rect);
      // The end script is the default camera's, whichever camera the drawing left active.
      CCamera* camera = g_CM.GetCamera(g_DefaultCameraId);
      if (camera == nullptr) camera = g_CM.GetFallbackCamera();
      if (camera != nullptr) camera->RunEndScript();
      g_CM.m_activeCamera = nullptr;
    } else {
      SetRoomView(rect, 0);
      DrawTheRoom(rect);
    }
  }
  if (inUse) {
    g_drawingAppSurface = false;
    // A target a script left set stays on the stack: the check below reports it.
    if (GR_Surface_StackCount() == 1) GR_Surface_PopTarget();
  }
  GR_SetViewport(0, 0, w, h);
  GR_SetView(0, 0, float(w), float(h), 0);
  // The Post-Draw events map the mouse through the whole window: port scale 1 until they are done.
  const float portScaleX = g_ViewFrame.portScaleX, portScaleY = g_ViewFrame.portScaleY;
  g_ViewFrame.portScaleX = g_ViewFrame.portScaleY = 1;
  if (deferredClear) Draw_Clear(WindowColour());
  Draw_EventPassByLayer(window, kEventDraw, kDrawPost);
  Flush();
  if (GR_Surface_StackCount() > 0) {
    Code_ReportError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    return;
  }
  g_ViewFrame.portScaleX = portScaleX;
  g_ViewFrame.portScaleY = portScaleY;
  if (cameras) SetCurrentDepth(0);
  if (inUse && g_AppSurface.automaticDraw)
    Draw_ApplicationSurface(g_ApplicationSurface, 0, 0, float(w), float(h), g_AppSurface.keepAspect, true);
  // The GUI over the window, through the GUI transform.
  g_AppSurface.drawingGui = true;
  DrawViewRect visible{};
  BeginGui(w, h, &visible);
  for (int32_t number : {kDrawGuiBegin, kDrawGui, kDrawGuiEnd}) {
    Draw_EventPassByLayer(visible, kEventDraw, number);
    Flush();
  }
  g_AppSurface.drawingGui = false;
  VertexBuilder_Flush();
  DrawCursor(w, h);
}

void Cursor_AdvanceImage() {
  // Wraps rather than overflows: sprite drawing takes the index modulo the frame count anyway.
  int32_t& image = g_RunnerGlobals.cursorImage;
  image = image == INT32_MAX ? 0 : image + 1;
}

// ---- the room's layer update ----

namespace {

// Advances an image index by a sprite's playback speed and wraps it into 0..frames once.
float Animate(float index, const CSprite* s, float imageSpeed, double gameSpeed) {
  if (s == nullptr || s->frameCount <= 0) return index;
  double step = double(s->playbackSpeed) * imageSpeed;
  if (s->playbackSpeedType == 0) step = gameSpeed > 0 ? step / gameSpeed : 0;  // frames per second
  float next = index + float(step);
  const float frames = float(s->frameCount);
  if (next >= frames) next -= frames;
  else if (next < 0) next += frames;
  return next;
}

}  // namespace

void Layer_UpdateRoom(CRoom* room, double gameSpeed) {
  if (room == nullptr || !GameData_Header().secondGeneration) return;
  for (CLayer* layer = room->m_layers.first; layer != nullptr; layer = layer->next) {
    layer->xOffset += layer->hSpeed;
    layer->yOffset += layer->vSpeed;
    for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
      if (e->type == eLayerElementType_Instance) {
        const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        if (i != nullptr && (i->m_Instflags & kInstDeactivated)) break;
        continue;
      }
      if (e->type == eLayerElementType_Background) {
        LayerBackground* b = static_cast<CLayerBackgroundElement*>(e)->background;
        const CSprite* s = b != nullptr ? Sprite_Data(b->spriteIndex) : nullptr;
        if (s == nullptr || s->frameCount <= 0) continue;
        const float step = b->speedType == 1 ? b->imageSpeed : float(gameSpeed > 0 ? b->imageSpeed / gameSpeed : 0);
        float next = b->imageIndex + step;
        const float frames = float(s->frameCount);
        if (next >= frames) next -= frames;
        else if (next < 0) next += frames;
        b->imageIndex = next;
      } else if (e->type == eLayerElementType_Sprite) {
        // A sprite played by its own sequence takes its frame from the sequence's head.
        auto* s = static_cast<CLayerSpriteElement*>(e);
        float frame = 0;
        bool wrapped = false;
        if (g_LayerNeighbours.stepSpriteSequence(s->spriteIndex, s->imageSpeed, gameSpeed, s->id, &s->sequenceHead,
                                                 &s->sequenceHeadDir, &frame, &wrapped))
          s->imageIndex = frame;
        else
          s->imageIndex = Animate(s->imageIndex, Sprite_Data(s->spriteIndex), s->imageSpeed, gameSpeed);
      } else if (e->type == eLayerElementType_Tilemap) {
        auto* map = static_cast<CLayerTilemapElement*>(e);
        TilesetDrawInfo t;
        if (!g_RoomDrawNeighbours.tileset(map->tilesetIndex, &t) || t.frameLengthMicros <= 0 || t.framesPerTile <= 0 ||
            gameSpeed <= 0)
          continue;
        const double step = 1000000.0 / double(t.frameLengthMicros) / gameSpeed;
        map->frame = float(std::fmod(double(map->frame) + step, double(t.framesPerTile)));
      }
    }
  }
}
